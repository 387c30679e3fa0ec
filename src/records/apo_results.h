#pragma once
// Results of the Equalizer APO and APO commands and the payload of the event
// "apo-download-progress". Written only; keys in the order of the fields.

#include <cstdint>
#include <optional>
#include <string>

namespace zv {

struct DownloadProgress {
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;  // null until the length is known
  double percent = 0;                  // 0 to 100
  std::string phase;                   // "resolving", "downloading" or "completed"
};

struct DownloadResult {
  std::string path;
  std::uint64_t bytes = 0;
  bool opened = false;
};

struct DeviceBindingResult {
  std::string config_path;
  bool include_present = false;
};

struct EqWriteResult {
  std::string path;
  std::string preamp;  // "0 dB" or "-inf dB"
  std::uint64_t filter_count = 0;
};

struct ApoCheckResult {
  std::string config_path;
  std::string config_dir;
  bool config_dir_exists = false;
  bool config_exists = false;
  std::string delta_game_path;
  bool include_present = false;
  bool include_injected = false;
  bool permission_denied = false;
  bool is_elevated = false;
  std::optional<std::string> error;
};

struct ApoVerifyResult {
  std::string config_dir;
};

struct ApoDetails {
  bool installed = false;
  bool pre = false;
  bool post = false;
  std::string mode;
};

std::string serialize_download_progress(const DownloadProgress& progress);
std::string serialize_download_result(const DownloadResult& result);
std::string serialize_device_binding_result(const DeviceBindingResult& result);
std::string serialize_eq_write_result(const EqWriteResult& result);
std::string serialize_apo_check_result(const ApoCheckResult& result);
std::string serialize_apo_verify_result(const ApoVerifyResult& result);
std::string serialize_apo_details(const ApoDetails& details);

}  // namespace zv
