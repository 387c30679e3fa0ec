#pragma once
// download_update: the installer from the address the update check reported,
// streamed to the temporary folder with progress events, checked whole and
// signed, then started.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "base/move_function.h"
#include "platform/code_signature.h"
#include "platform/process.h"

namespace zv::online {

inline constexpr std::string_view kInstallerFileName = "Zorvelin-Update.exe";
inline constexpr std::string_view kProgressEvent = "update-download-progress";
// No installer of the program comes near this; a body that goes on past it is no
// update, and without a length nothing else would stop it filling the temporary
// folder. A length announced above it is refused before anything is written.
inline constexpr std::uint64_t kUpdateBodyCap = 256 * 1024 * 1024;

// At least 8 bytes beginning with exactly "https://", in lower case.
bool is_update_address(std::string_view url);

// The progress events of one download: the first, one per 256 KiB of
// progress, one for the piece that completes a known length (never two for
// one piece), and the last.
class ProgressTracker {
 public:
  explicit ProgressTracker(std::uint64_t total) : total_(total) {}

  // {"downloaded":0,"percent":0,"total":T}
  std::string first_event() const;
  // Counts a piece; the event it gives, if any.
  std::optional<std::string> add_piece(std::uint64_t length);
  // {"downloaded":D,"percent":100,"total":T}
  std::string last_event() const;

  std::uint64_t downloaded() const { return downloaded_; }
  std::uint64_t total() const { return total_; }

 private:
  std::string event(double percent) const;

  std::uint64_t total_;
  std::uint64_t downloaded_ = 0;
  std::uint64_t last_emitted_ = 0;
};

struct DownloadHead {
  std::uint16_t status = 0;
  std::optional<std::uint64_t> content_length;
};

// The network side of one download, used once.
class Download {
 public:
  virtual ~Download() = default;
  // The client's error text when it cannot be built.
  virtual zv::Expected<void, std::string> build_client() = 0;
  // GET url: the response head, or the client's error text.
  virtual zv::Expected<DownloadHead, std::string> send(const std::string& url) = 0;
  // The next piece of the body (valid until the next call), none at the end,
  // or the client's error text.
  virtual zv::Expected<std::optional<std::string_view>, std::string> next_piece() = 0;
};

struct UpdateDownloadParts {
  Download* download = nullptr;
  // "Zorvelin-Update.exe" in the user's own temporary folder, or the system's
  // error code of a folder that could not be had.
  zv::Expected<std::filesystem::path, int> installer = std::filesystem::path();
  zv::MoveFunction<void(std::string payload_json)> emit_progress;  // failures ignored
  CodeSignature* signature = nullptr;
  Processes* processes = nullptr;
};

// The whole command after its arguments are bound: the started installer's
// path, or the message of the first failure. A download that fails before the
// file is whole removes what it wrote; a whole file that fails its check stays.
zv::Expected<std::filesystem::path, std::string> run_update_download(const std::string& url,
                                                                     UpdateDownloadParts& parts);

}  // namespace zv::online
