#pragma once
// The APO commands as the command layer calls them. The maker's APO (settings
// file, spectrum file, setup program) lives in apo_app_bodies.cpp; Equalizer
// APO's configuration and device binding in apo_app_bodies_equalizer.cpp; its
// installer download in apo_app_bodies_installer.cpp.

#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"

#include "apo_integration/apo_paths.h"
#include "apo_integration/eqapo_bodies.h"
#include "apo_integration/eqapo_installer.h"
#include "app/async_runtime.h"
#include "app/command_bodies.h"
#include "platform/http.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace zv {

class ApoAppBodies final : public app::ApoCommands {
 public:
  // `registry`: where Equalizer APO's installation is looked up; `http`: the
  // installer's download.
  ApoAppBodies(Processes& processes, Registry& registry, HttpClientFactory& http, app::AsyncRuntime& runtime,
               ApoPaths paths = {}, eqapo::EqualizerApoParts equalizer = {},
               eqapo::InstallerCommandParts installer = {});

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
  Processes& processes_;
  HttpClientFactory& http_;
  app::AsyncRuntime& runtime_;
  ApoPaths paths_;
  eqapo::EqualizerApoBodies equalizer_;
  eqapo::InstallerCommandParts installer_;
};

}  // namespace zv
