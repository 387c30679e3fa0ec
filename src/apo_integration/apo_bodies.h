#pragma once
// The APO commands as the command layer calls them: the maker's APO (settings
// file, spectrum file, setup program) and Equalizer APO (configuration folder,
// device binding, installer download). The work below returns records or
// errors; this is the one place they become the page's answers. Equalizer
// APO's configuration folder is looked up afresh for every request.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "apo_integration/apo_paths.h"
#include "apo_integration/device_binding.h"
#include "apo_integration/eqapo_config_files.h"
#include "apo_integration/eqapo_config_dir.h"
#include "apo_integration/eqapo_download_folder.h"
#include "apo_integration/eqapo_installer_page.h"
#include "app/async_runtime.h"
#include "app/command_bodies.h"
#include "base/expected.h"
#include "platform/http.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace zv {

namespace eqapo {

// What the Equalizer APO configuration and binding commands are given by the program.
struct EqualizerApoParts {
  // The program's own file, or the system's error number. Empty: the running program's.
  std::function<Expected<std::filesystem::path, int>()> own_exe;
  // One line of standard error. Empty: standard error.
  ErrorLine error_line;
  // Searched after the resource folder for the bundled selector.
  std::optional<std::filesystem::path> development_dir = development_selector_dir();
  std::uint32_t binding_wait_limit_ms = kBindingWaitLimitMs;
};

// What the two installer commands are given by the program.
struct InstallerCommandParts {
  InstallerAddresses addresses = installer_addresses();
  std::function<DownloadFolderSources()> folders = download_folder_sources_from_system;
};

}  // namespace eqapo

class ApoBodies final : public app::ApoCommands {
 public:
  // `registry`: where Equalizer APO's installation is looked up; `http`: the
  // installer's download.
  ApoBodies(Processes& processes, Registry& registry, HttpClientFactory& http, app::AsyncRuntime& runtime,
            ApoPaths paths = {}, eqapo::EqualizerApoParts equalizer = {}, eqapo::InstallerCommandParts installer = {});

  // The maker's APO.
  app::Outcome set_apo_config(const ApoConfig& settings) override;
  app::Outcome get_apo_spectrum() override;
  void zorvelin_apo_status(app::App& app, std::optional<std::string> device, app::Completion done) override;
  void zorvelin_apo_details(app::App& app, std::optional<std::string> device, app::Completion done) override;
  void install_zorvelin_apo(app::App& app, std::optional<std::string> device, std::optional<std::string> mode,
                            app::Completion done) override;
  void uninstall_zorvelin_apo(app::App& app, std::optional<std::string> device, app::Completion done) override;
  void restart_audio_service(app::App& app, app::Completion done) override;

  // Equalizer APO: configuration and device binding.
  app::Outcome write_eq_config(const WriteEqConfigRequest& payload) override;
  app::Outcome check_equalizer_apo() override;
  app::Outcome verify_apo_installation() override;
  app::Outcome open_apo_device_selector(app::App& app) override;
  void launch_device_selector(app::Completion done) override;

  // Equalizer APO: installer download.
  app::Outcome open_installer_location() override;
  void download_apo_installer(app::App& app, app::Completion done) override;

 private:
  std::filesystem::path config_dir(eqapo::ConfigDirSource source = eqapo::ConfigDirSource::environment_first);

  Processes& processes_;
  Registry& registry_;
  HttpClientFactory& http_;
  app::AsyncRuntime& runtime_;
  ApoPaths paths_;
  eqapo::EqualizerApoParts equalizer_;
  eqapo::InstallerCommandParts installer_;
};

}  // namespace zv
