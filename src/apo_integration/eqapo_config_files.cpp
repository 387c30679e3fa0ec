/*
 * Works on config.txt and the curve file inside a folder the caller has already resolved. Writing
 * and checking both test that config.txt is a regular file and then call ensure_delta_include, so
 * even a status check can change config.txt. Writing stops at the first error and returns it,
 * while checking records the problem in its result and returns what it has learnt so far.
 */
#include "apo_integration/eqapo_config_files.h"

#include <string>

#include "apo_integration/eqapo_curve.h"
#include "apo_integration/eqapo_include.h"
#include "base/file_replace.h"
#include "base/path_display.h"

namespace zv::eqapo {

namespace fs = std::filesystem;

// The Include line comes before the curve. If replacing the curve then fails, the line stays in
// config.txt, and the next call finds it and adds no second one.
Expected<EqWriteResult, CommandError> write_eq_config(const fs::path& config_dir, const WriteEqConfigRequest& request) {
  const fs::path config = config_dir / kConfigFileName;
  const fs::path curve = config_dir / kCurveFileName;
  std::error_code ec;
  const fs::file_status status = fs::status(config, ec);
  // A missing file may set ec as well; it is let through here so that it ends as "notInstalled"
  // below and not as an I/O error.
  if (ec && status.type() != fs::file_type::not_found) return unexpected(command_error_from_io(ec, config));
  if (!fs::is_regular_file(status)) {
    return unexpected(command_error("notInstalled", "未找到 Equalizer APO 配置文件：" + path_display(config), config));
  }
  if (auto included = ensure_delta_include(config); !included) return unexpected(included.error());

  const std::string text = delta_game_text(request);
  if (const std::error_code failed = replace_file(curve, text)) return unexpected(command_error_from_io(failed, curve));
  // Counted from the text just written, so bands that were skipped as unusable are not in the
  // number.
  return EqWriteResult{path_display(curve), request.enabled ? "0 dB" : "-inf dB", count_filter_lines(text)};
}

ApoCheckResult check_equalizer_apo(const fs::path& config_dir, bool is_elevated, const ErrorLine& error_line) {
  const fs::path config = config_dir / kConfigFileName;
  ApoCheckResult result;
  result.config_path = path_display(config);
  result.config_dir = path_display(config_dir);
  result.delta_game_path = path_display(config_dir / kCurveFileName);
  std::error_code ec;
  result.config_dir_exists = fs::is_directory(config_dir, ec);
  result.is_elevated = is_elevated;

  const fs::file_status status = fs::status(config, ec);
  // Tested before ec, because absence is an ordinary answer: config_exists stays false and no
  // error is set.
  if (status.type() == fs::file_type::not_found) return result;
  if (ec) {
    const CommandError error = command_error_from_io(ec, config);
    result.permission_denied = error.code == "permissionDenied";
    result.error = error.message;
    return result;
  }
  if (!fs::is_regular_file(status)) return result;

  // Set before the Include step, so a file that exists but cannot be changed is still reported as
  // existing.
  result.config_exists = true;
  auto included = ensure_delta_include(config);
  if (!included) {
    result.permission_denied = included.error().code == "permissionDenied";
    result.error = included.error().message;
    error_line("[澜岑] 无法准备 " + result.config_path + "：" + included.error().message);
    return result;
  }
  result.include_present = true;
  // True only when this call added the line; false means it was already there.
  result.include_injected = *included;
  if (*included) error_line("[澜岑] 已向 " + result.config_path + " 追加 " + std::string(kIncludeLine));
  return result;
}

Expected<ApoVerifyResult, CommandError> verify_apo_installation(const fs::path& config_dir) {
  std::error_code ec;
  // Looks at the folder alone, not at config.txt. A folder that cannot be queried counts as
  // absent, since is_directory gives false on an error.
  if (fs::is_directory(config_dir, ec)) return ApoVerifyResult{path_display(config_dir)};
  return unexpected(command_error(
      "notInstalled",
      "尚未检测到 Equalizer APO 配置目录 " + path_display(config_dir) + "。请完成安装向导并点击「完成」，然后重试。",
      config_dir));
}

}  // namespace zv::eqapo
