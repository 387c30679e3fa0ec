#pragma once
// The four commands around the program rather than its audio work: the autostart
// switch (the current user's Run value "Zorvelin"), opening the maker's web pages
// in the user's browser, and the restart with administrator rights.

#include <filesystem>
#include <string>
#include <string_view>

#include "app/command_bodies.h"
#include "base/move_function.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace zv::app {

inline constexpr std::string_view kRunKeyPath = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kAutostartValueName = "Zorvelin";
// The maker's web site and download site. The page's link to the site opens
// exactly the site origin, so the two must stay the same text.
inline constexpr std::string_view kSiteOrigin = "https://zorvelin.com";
inline constexpr std::string_view kDownloadOrigin = "https://download.zorvelin.com";

// Exactly the site, or an address below the site or the download site; compared
// as given, with no normalisation.
bool is_allowed_update_page(std::string_view url, std::string_view site_origin = kSiteOrigin,
                            std::string_view download_origin = kDownloadOrigin);

// The program's own file, or the system's error code.
using ExePathSource = zv::MoveFunction<zv::Expected<std::filesystem::path, int>()>;

class SystemShellCommands final : public ShellCommands {
 public:
  SystemShellCommands(Registry& registry, Processes& processes, ExePathSource exe_path);

  Outcome get_autostart() override;
  Outcome set_autostart(bool enabled) override;
  Outcome open_update_page(const std::string& url) override;
  Outcome relaunch_elevated(App& app) override;

 private:
  Registry& registry_;
  Processes& processes_;
  ExePathSource exe_path_;
};

}  // namespace zv::app
