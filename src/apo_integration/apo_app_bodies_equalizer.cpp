// Equalizer APO's configuration folder, its included file and the device binding.

#include "apo_integration/apo_app_bodies.h"

namespace zv {

// The outcome of `equalizer_` goes back unchanged, errors included.
app::Outcome ApoAppBodies::write_eq_config(const WriteEqConfigRequest& payload) {
  return equalizer_.write_eq_config(payload);
}

app::Outcome ApoAppBodies::check_equalizer_apo() { return equalizer_.check_equalizer_apo(); }

app::Outcome ApoAppBodies::verify_apo_installation() { return equalizer_.verify_apo_installation(); }

app::Outcome ApoAppBodies::open_apo_device_selector(app::App& app) {
  auto resources = apo_resource_folder(paths_, app);
  // A failed folder lookup does not end the command: its error text is dropped and `equalizer_`
  // gets an empty optional instead.
  return equalizer_.open_apo_device_selector(resources ? std::optional(*resources) : std::nullopt);
}

// `done` is moved on, so answering falls to `equalizer_` alone.
void ApoAppBodies::launch_device_selector(app::Completion done) { equalizer_.launch_device_selector(std::move(done)); }

}  // namespace zv
