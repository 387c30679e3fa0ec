#include "audio_route/process_route_helper.h"

#include <system_error>
#include <utility>

namespace zv {

ProcessRouteHelper::ProcessRouteHelper(HiddenRunner& runner,
                                       std::vector<std::filesystem::path> folders)
    : runner_(runner), folders_(std::move(folders)) {}

std::optional<std::filesystem::path> ProcessRouteHelper::find_program() const {
  for (const auto& folder : folders_) {
    auto candidate = folder / std::filesystem::path(std::string(kRouteHelperFileName));
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

Expected<std::string, std::string> ProcessRouteHelper::run(const std::vector<std::string>& args) {
  auto program = find_program();
  if (!program) return unexpected(std::string("找不到音频路由助手 audio-route-helper.exe。"));
  auto ran = runner_.run_hidden(*program, args);
  if (!ran) return unexpected("无法启动音频路由助手：" + ran.error());
  if (ran->exit_code == 0) return std::move(ran->standard_output);
  if (ran->standard_error.empty()) return unexpected(std::string("音频路由助手执行失败。"));
  return unexpected(std::move(ran->standard_error));
}

std::vector<std::filesystem::path> route_helper_folders(
    const std::optional<std::filesystem::path>& resource_folder) {
  std::vector<std::filesystem::path> folders;
  if (resource_folder) folders.push_back(*resource_folder);
#ifdef ZV_ROUTE_HELPER_DEV_DIR
  folders.emplace_back(ZV_ROUTE_HELPER_DEV_DIR);
#endif
  return folders;
}

}  // namespace zv
