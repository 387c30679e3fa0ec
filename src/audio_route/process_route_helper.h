#pragma once
// The route program as a real outside program, found in the resource folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio_route/route_helper.h"
#include "base/expected.h"
#include "platform/process.h"

namespace zv {

// The route program's file name; outside programs drop ".exe" off Windows.
#ifdef _WIN32
inline constexpr std::string_view kRouteHelperFileName = "audio-route-helper.exe";
#else
inline constexpr std::string_view kRouteHelperFileName = "audio-route-helper";
#endif

class ProcessRouteHelper final : public RouteHelper {
 public:
  // `folders` are searched in order for a regular file named kRouteHelperFileName.
  ProcessRouteHelper(Processes& processes, std::vector<std::filesystem::path> folders);

  Expected<std::string, std::string> run(const std::vector<std::string>& args) override;

 private:
  std::optional<std::filesystem::path> find_program() const;

  Processes& processes_;
  std::vector<std::filesystem::path> folders_;
};

// The resource folder, when the shell knows it, then in debug builds only the
// development folder that holds the route program of the source tree.
std::vector<std::filesystem::path> route_helper_folders(const std::optional<std::filesystem::path>& resource_folder);

}  // namespace zv
