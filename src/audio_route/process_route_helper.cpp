/*
 * Finds the route program on disk, runs it through Processes and folds the outcome into one
 * result: trimmed standard output on exit code 0, otherwise a message to report. The folders are
 * searched again on each run, so a program that appears or moves between calls is picked up. The
 * first folder holding a regular file of the right name wins, which makes the order built by
 * route_helper_folders the order of preference.
 */
#include "audio_route/process_route_helper.h"

#include <system_error>
#include <utility>

#include "base/trim.h"
#include "base/utf.h"

namespace zv {

namespace {

std::string decoded_and_trimmed(const std::string& bytes) { return std::string(trim_white_space(utf8_lossy(bytes))); }

}  // namespace

ProcessRouteHelper::ProcessRouteHelper(Processes& processes, std::vector<std::filesystem::path> folders)
    : processes_(processes), folders_(std::move(folders)) {}

std::optional<std::filesystem::path> ProcessRouteHelper::find_program() const {
  for (const auto& folder : folders_) {
    auto candidate = folder / std::filesystem::path(std::string(kRouteHelperFileName));
    // With the error_code overload a missing or unreadable folder does not throw; it counts as no
    // match and the search goes on.
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

Expected<std::string, std::string> ProcessRouteHelper::run(const std::vector<std::string>& args) {
  auto program = find_program();
  if (!program) return unexpected(std::string("找不到音频路由助手 audio-route-helper.exe。"));
  auto ran = processes_.run_hidden(*program, args);
  if (!ran) return unexpected("无法启动音频路由助手：" + ran.error().message);
  if (ran->exit_code == 0) return decoded_and_trimmed(ran->stdout_bytes);
  auto error_text = decoded_and_trimmed(ran->stderr_bytes);
  // A program that fails without writing to standard error still yields a message that is not
  // empty.
  if (error_text.empty()) return unexpected(std::string("音频路由助手执行失败。"));
  return unexpected(std::move(error_text));
}

std::vector<std::filesystem::path> route_helper_folders(const std::optional<std::filesystem::path>& resource_folder) {
  std::vector<std::filesystem::path> folders;
  if (resource_folder) folders.push_back(*resource_folder);
#ifdef ZV_ROUTE_HELPER_DEV_DIR
  folders.emplace_back(ZV_ROUTE_HELPER_DEV_DIR);
#endif
  return folders;
}

}  // namespace zv
