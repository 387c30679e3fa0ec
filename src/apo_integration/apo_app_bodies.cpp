#include "apo_integration/apo_app_bodies.h"

#include <utility>

namespace zv {

app::Outcome apo_not_built(std::string_view command) {
  return app::message_error("命令 " + std::string(command) + " 尚未构建。");
}

ApoAppBodies::ApoAppBodies(Processes& processes, app::AsyncRuntime& runtime, ApoPaths paths,
                           eqapo::EqualizerApoParts equalizer)
    : processes_(processes), runtime_(runtime), paths_(std::move(paths)),
      equalizer_(processes, runtime, std::move(equalizer)) {}

// ---- The maker's APO: settings file and spectrum file ----------------------

app::Outcome ApoAppBodies::set_apo_config(const ApoConfig&) { return apo_not_built("set_apo_config"); }

app::Outcome ApoAppBodies::get_apo_spectrum() { return apo_not_built("get_apo_spectrum"); }

// ---- The maker's APO: its setup program ------------------------------------

void ApoAppBodies::zorvelin_apo_status(app::App&, std::optional<std::string>, app::Completion done) {
  done(apo_not_built("zorvelin_apo_status"));
}

void ApoAppBodies::zorvelin_apo_details(app::App&, std::optional<std::string>, app::Completion done) {
  done(apo_not_built("zorvelin_apo_details"));
}

void ApoAppBodies::install_zorvelin_apo(app::App&, std::optional<std::string>, std::optional<std::string>,
                                        app::Completion done) {
  done(apo_not_built("install_zorvelin_apo"));
}

void ApoAppBodies::uninstall_zorvelin_apo(app::App&, std::optional<std::string>, app::Completion done) {
  done(apo_not_built("uninstall_zorvelin_apo"));
}

void ApoAppBodies::restart_audio_service(app::App&, app::Completion done) {
  done(apo_not_built("restart_audio_service"));
}

}  // namespace zv
