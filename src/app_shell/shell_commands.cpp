/*
 * Answers the autostart, update-page and elevation commands through the registry and process
 * adapters, turning their failures into error outcomes. Autostart has no cached state: it is the
 * presence of a text value under the Run key, read afresh on each query. Web addresses must pass
 * an allow-list check before the browser gets them. Elevation starts a second copy and ends this
 * one, releasing the single-instance guard in between, and its errors carry a code beside the
 * message.
 */
#include "app_shell/shell_commands.h"

#include "base/os_error.h"
#include "base/path_display.h"
#include "platform/registry_text.h"
#include "records/command_error.h"

namespace zv::app {
namespace {

const std::string kRefusedAddress = "不允许打开这个地址。";
const std::string kNoOwnPath = "无法定位澜岑程序：";
const std::string kElevationCancelled = "未能获得管理员权限；如果取消了 UAC 提示，可以稍后重试。";

Outcome command_error_outcome(std::string code, std::string message) {
  return json_error(serialize_command_error(command_error(std::move(code), std::move(message))));
}

// The slash right after the origin keeps longer host names out: for an origin ending in ".com",
// ".com/x" passes but ".com.example/x" fails, and so does the bare origin, which the caller
// compares separately.
bool below(std::string_view url, std::string_view origin) {
  return url.size() > origin.size() && url.substr(0, origin.size()) == origin && url[origin.size()] == '/';
}

}  // namespace

bool is_allowed_update_page(std::string_view url, std::string_view site_origin, std::string_view download_origin) {
  return url == site_origin || below(url, site_origin) || below(url, download_origin);
}

SystemShellCommands::SystemShellCommands(Registry& registry, Processes& processes, ExePathSource exe_path)
    : registry_(registry), processes_(processes), exe_path_(std::move(exe_path)) {}

Outcome SystemShellCommands::get_autostart() {
  auto key = registry_.open_key(RegistryHive::current_user, std::string(kRunKeyPath), RegistryAccess::read);
  if (!key) return message_error(key.error().message);
  auto value = (*key)->get_value(std::string(kAutostartValueName));
  // A missing value, a failed read and a non-text type all answer false; only a key that cannot be
  // opened is an error.
  return bool_result(value && value->has_value() && is_text_type((*value)->type));
}

Outcome SystemShellCommands::set_autostart(bool enabled) {
  auto key = registry_.open_key(RegistryHive::current_user, std::string(kRunKeyPath), RegistryAccess::set_value);
  if (!key) return message_error(key.error().message);
  if (enabled) {
    auto exe = exe_path_();
    if (!exe) return message_error(os_error_text(exe.error()));
    // The quotes keep a path with spaces together as one program name when Windows runs the
    // command.
    std::string quoted = path_display(*exe);
    quoted.insert(quoted.begin(), '"');
    quoted.push_back('"');
    auto written = (*key)->set_value(std::string(kAutostartValueName), registry_text(quoted));
    if (!written) return message_error(written.error().message);
    return null_result();
  }
  auto deleted = (*key)->delete_value(std::string(kAutostartValueName));
  // Switching off what is already off succeeds, so a missing value is not an error.
  if (!deleted && !deleted.error().not_found) return message_error(deleted.error().message);
  return null_result();
}

Outcome SystemShellCommands::open_update_page(const std::string& url) {
  if (!is_allowed_update_page(url)) return message_error(kRefusedAddress);
  auto opened = processes_.open_web_address(url);
  // This one message is the system's bare description, without its number.
  if (!opened) {
    const ProcessError& e = opened.error();
    return message_error(e.code != 0 ? os_error_description(e.code) : e.message);
  }
  return null_result();
}

Outcome SystemShellCommands::relaunch_elevated(App& app) {
  auto exe = exe_path_();
  if (!exe) {
    std::string message = kNoOwnPath;
    message += os_error_text(exe.error());
    return command_error_outcome("elevationFailed", std::move(message));
  }
  // The new copy must find the guard free, or it would hand over to this one and
  // end, and this one ends too: no copy would be left.
  (void)app.release_single_instance();
  // On failure this copy goes on running, so it takes the guard back before it answers.
  auto started = processes_.start_elevated(*exe, {});
  if (!started) {
    (void)app.reclaim_single_instance();
    return command_error_outcome("elevationCancelled", kElevationCancelled);
  }
  app.request_exit(0);
  return null_result();
}

}  // namespace zv::app
