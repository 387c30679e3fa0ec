#include "apo_integration/device_binding.h"

#include "apo_integration/eqapo_config_dir.h"
#include "apo_integration/eqapo_include.h"
#include "app/elevating_start.h"
#include "base/file_write.h"
#include "base/os_error.h"
#include "base/path_display.h"
#include "base/system_paths.h"

namespace zv::eqapo {

namespace fs = std::filesystem;

namespace {

bool regular_file_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The path without trailing separators, so its parent is the folder above the
// last component; a root stays as it is.
fs::path without_trailing_separators(fs::path path) {
  while (path.filename().empty() && !path.relative_path().empty()) path = path.parent_path();
  return path;
}

constexpr std::string_view kSelectorMissing = "未找到设备选择器：";

}  // namespace

fs::path device_selector_path(const fs::path& config_dir) {
  const fs::path folder = without_trailing_separators(config_dir);
  const fs::path parent = folder.relative_path().empty() ? fs::path() : folder.parent_path();
  if (parent.empty()) return path_from_utf8(kDefaultDeviceSelector);
  return parent / kDeviceSelectorName;
}

std::optional<fs::path> bundled_device_selector(const std::optional<fs::path>& resource_dir,
                                                const std::optional<fs::path>& development_dir) {
  for (const auto* folder : {&resource_dir, &development_dir}) {
    if (!*folder) continue;
    fs::path candidate = **folder / kDeviceSelectorName;
    if (regular_file_at(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> development_selector_dir() {
#if defined(ZV_DEVELOPMENT_SELECTOR_DIR) && !defined(NDEBUG)
  return path_from_utf8(ZV_DEVELOPMENT_SELECTOR_DIR);
#else
  return std::nullopt;
#endif
}

Expected<void, std::string> open_apo_device_selector(Processes& processes, const std::optional<fs::path>& selector) {
  if (!selector) return unexpected(std::string("未找到 Equalizer APO Device Selector。"));
  DetachedStart how;
  how.working_folder = selector->parent_path();
  auto started = app::start_detached_elevating(processes, *selector, {}, how);
  if (!started) return unexpected(started.error().message);
  return {};
}

CommandError elevated_run_error(const ElevatedRunError& error, const fs::path& program) {
  switch (error.failure) {
    case ElevatedRunFailure::cancelled:
      return command_error("uacCancelled", "已取消管理员授权。安装需要管理员权限，请重试。", program);
    case ElevatedRunFailure::start_failed:
      return command_error("elevationFailed",
                           "无法启动安装程序（Windows 错误 " + std::to_string(error.os_code) + "）。", program);
    case ElevatedRunFailure::no_process_handle:
      return command_error("elevationFailed", "安装程序已启动，但无法获取进程句柄。", program);
    case ElevatedRunFailure::timed_out:
      return command_error("processTimeout", "安装过程超时，请关闭安装程序后重试。", program);
    case ElevatedRunFailure::wait_failed:
      return command_error("installFailed", "等待安装程序结束时失败。", program);
    case ElevatedRunFailure::exit_code_unreadable:
      return command_error("installFailed", "安装程序已结束，但无法读取退出状态。", program);
  }
  return command_error("installFailed", "等待安装程序结束时失败。", program);
}

Expected<DeviceBindingResult, CommandError> finish_device_selector_setup(Processes& processes,
                                                                         const fs::path& config_dir,
                                                                         const Expected<fs::path, int>& own_exe,
                                                                         std::uint32_t limit_ms) {
  const fs::path selector = device_selector_path(config_dir);
  if (!regular_file_at(selector)) {
    return unexpected(command_error("setupFailed", std::string(kSelectorMissing) + path_display(selector), selector));
  }
  if (!own_exe) return unexpected(command_error("setupFailed", "无法定位澜岑程序：" + os_error_text(own_exe.error())));
  auto code = processes.run_elevated_and_wait(*own_exe, {"--finish-apo-setup"}, limit_ms);
  if (!code) return unexpected(elevated_run_error(code.error(), *own_exe));
  if (*code != 0) {
    return unexpected(
        command_error("setupFailed", "设备绑定或写入配置未完成。请重试，或检查 Equalizer APO 是否完整安装。"));
  }
  const fs::path config = config_dir / kConfigFileName;
  // Read lossily as everywhere else: a config.txt in a legacy code page is no failure.
  auto text = read_text_lossy(config);
  if (!text) return unexpected(text.error());
  if (config_includes_delta(*text)) return DeviceBindingResult{path_display(config), true};
  return unexpected(command_error("permissionDenied",
                                  "设备选择器已关闭，但无法写入 " + path_display(config) + "。请以管理员身份运行澜岑。",
                                  config));
}

namespace {

// The file error for the selector: a refused start reads as a refusal and a
// missing program as not found, like every other file operation.
CommandError selector_file_error(const ProcessError& error, const fs::path& selector) {
  if (error.code == 0) return command_error_from_io(error.message, selector);
  return command_error_from_io(std::error_code(error.code, std::system_category()), selector);
}

// An error about the file as reached through the opened folder, told with the
// file's own path.
CommandError told_by_path(CommandError error, const fs::path& reached, const fs::path& file) {
  const std::string from = path_display(reached);
  const std::string to = path_display(file);
  for (std::size_t at = error.message.find(from); at != std::string::npos;
       at = error.message.find(from, at + to.size())) {
    error.message.replace(at, from.size(), to);
  }
  if (error.path == from) error.path = to;
  return error;
}

Expected<void, CommandError> finish_steps(Registry& registry, Processes& processes) {
  const fs::path config_dir = apo_config_dir(registry, ConfigDirSource::registry_only);
  const fs::path config = config_dir / kConfigFileName;
  const fs::path selector = device_selector_path(config_dir);
  // A relative folder would be found from wherever the elevated copy happens to start.
  if (!config_dir.is_absolute() || !selector.is_absolute() || !regular_file_at(selector)) {
    return unexpected(command_error("setupFailed", std::string(kSelectorMissing) + path_display(selector), selector));
  }
  // It runs with administrator rights: a program that another user could
  // change, or put in its place, would run with them too. What runs is the
  // file that was checked, its links resolved.
  auto trusted = administrators_program(selector);
  if (!trusted) {
    return unexpected(command_error(
        "setupFailed",
        "拒绝以管理员身份运行设备选择器：" + path_display(selector) + "（" + os_error_text(trusted.error()) + "）",
        selector));
  }
  auto ran = processes.run_and_wait(*trusted, {}, trusted->parent_path());
  // Its exit status says nothing about the binding: only the folder and file below do.
  if (!ran) return unexpected(selector_file_error(ran.error(), selector));

  // Opened once: the Include line goes into this folder's config.txt even if
  // another folder is put at its name meanwhile, and never through a link.
  auto opened = OpenedFolder::open(config_dir);
  if (!opened) {
    return unexpected(
        command_error("setupFailed", "设备绑定后未找到配置目录：" + path_display(config_dir), config_dir));
  }
  const fs::path inside = opened->path() / kConfigFileName;
  if (regular_file_at(inside)) {
    auto included = ensure_delta_include(inside, LinkPolicy::refuse);
    if (!included) return unexpected(told_by_path(included.error(), inside, config));
    return {};
  }
  // Made only when nothing has the name: never through a link left in its place.
  if (std::error_code failed = create_new_file(inside, std::string(kIncludeLine) + "\r\n")) {
    return unexpected(command_error_from_io(failed, config));
  }
  return {};
}

}  // namespace

int finish_apo_setup_mode(Registry& registry, Processes& processes, const ErrorLine& error_line) {
  auto done = finish_steps(registry, processes);
  if (done) return 0;
  error_line("[澜岑] 完成设备绑定失败：" + done.error().message);
  return 1;
}

}  // namespace zv::eqapo
