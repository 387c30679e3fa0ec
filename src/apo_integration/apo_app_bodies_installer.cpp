// Equalizer APO's installer: download and the folder it lies in.

#include "apo_integration/apo_app_bodies.h"

namespace zv {

app::Outcome ApoAppBodies::open_installer_location() { return apo_not_built("open_installer_location"); }

void ApoAppBodies::download_apo_installer(app::App&, app::Completion done) {
  done(apo_not_built("download_apo_installer"));
}

}  // namespace zv
