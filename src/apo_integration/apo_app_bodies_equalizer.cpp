// Equalizer APO's configuration folder, its included file and the device binding.

#include "apo_integration/apo_app_bodies.h"

namespace zv {

app::Outcome ApoAppBodies::write_eq_config(const WriteEqConfigRequest&) { return apo_not_built("write_eq_config"); }

app::Outcome ApoAppBodies::check_equalizer_apo() { return apo_not_built("check_equalizer_apo"); }

app::Outcome ApoAppBodies::verify_apo_installation() { return apo_not_built("verify_apo_installation"); }

app::Outcome ApoAppBodies::open_apo_device_selector(app::App&) { return apo_not_built("open_apo_device_selector"); }

void ApoAppBodies::launch_device_selector(app::Completion done) { done(apo_not_built("launch_device_selector")); }

}  // namespace zv
