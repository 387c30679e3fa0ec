#include "audio_route/default_route.h"

#include "audio_route/route_names.h"
#include "audio_route/route_reply.h"

namespace zv {

namespace {

// The default is already the cable with nothing saved in this run: when the file
// names a device, an earlier run switched and never came back, and that device is
// the one a stop or exit must return to.
void take_over_kept_device(AudioRouteState& route) {
  const SavedDeviceFile* file = route.file();
  if (file == nullptr) return;
  auto kept = file->read();
  if (!kept || is_cable_or_own_device(kept->name)) return;
  auto held = route.lock();
  if (held && !held->saved()) held->saved() = std::move(*kept);
}

}  // namespace

Expected<void, std::string> route_to_cable(RouteHelper& helper, AudioRouteState& route) {
  {
    auto held = route.lock();
    if (!held) return unexpected(held.error());
    if (held->saved().has_value()) return {};
  }

  auto current_reply = helper.run({"current"});
  if (!current_reply) return unexpected(current_reply.error());
  auto current = parse_route_reply("CURRENT", *current_reply);
  if (!current) return unexpected(current.error());

  if (is_cable_or_own_device(current->name)) {
    take_over_kept_device(route);
    return {};
  }

  auto cable_reply = helper.run({"find-cable"});
  if (!cable_reply) return unexpected(std::string(kCableNotFound));
  auto cable = parse_route_reply("FOUND", *cable_reply);
  if (!cable) return unexpected(cable.error());

  // The lock stays held while "set" runs, so a restore that comes meanwhile sees
  // the outcome of the switch rather than a half-made one. The file is written
  // first: a crash during or after the switch still finds the way back.
  auto held = route.lock();
  if (!held) return unexpected(held.error());
  held->saved() = std::move(*current);
  if (const SavedDeviceFile* file = route.file()) file->keep(*held->saved());
  auto set = helper.run({"set", cable->id});
  if (!set) {
    held->saved().reset();
    if (const SavedDeviceFile* file = route.file()) file->forget();
    return unexpected(set.error());
  }
  return {};
}

Expected<void, std::string> restore_default_route(RouteHelper& helper, AudioRouteState& route) {
  std::optional<SavedDevice> saved;
  {
    auto held = route.lock();
    if (!held) return unexpected(held.error());
    saved.swap(held->saved());
  }
  if (!saved) return {};
  auto set = helper.run({"set", saved->id});
  // This run gives the device up either way, but the file goes only once it is back:
  // after a failure a later start, or the next engine start finding the cable still
  // the default, tries again. A start that saved another device meanwhile keeps the
  // file for its own switch.
  if (!set) return unexpected(set.error());
  if (const SavedDeviceFile* file = route.file()) {
    auto held = route.lock();
    if (held && !held->saved()) file->forget();
  }
  return {};
}

void restore_route_on_exit(RouteHelper& helper, AudioRouteState& route, std::ostream& diagnostics) {
  auto restored = restore_default_route(helper, route);
  if (!restored) diagnostics << kRestoreFailedLine << restored.error() << '\n' << std::flush;
}

Expected<void, std::string> restore_kept_route(RouteHelper& helper, AudioRouteState& route) {
  const SavedDeviceFile* file = route.file();
  if (file == nullptr) return {};
  auto kept = file->read();
  if (!kept) return {};
  {
    auto held = route.lock();
    if (!held) return unexpected(held.error());
    if (held->saved()) return {};
  }
  auto current_reply = helper.run({"current"});
  if (!current_reply) return unexpected(current_reply.error());
  auto current = parse_route_reply("CURRENT", *current_reply);
  if (!current) return unexpected(current.error());
  // The user has chosen another default since: that choice stands.
  if (!is_cable_or_own_device(current->name)) {
    file->forget();
    return {};
  }
  auto set = helper.run({"set", kept->id});
  if (!set) return unexpected(set.error());
  file->forget();
  return {};
}

void restore_kept_route_at_start(RouteHelper& helper, AudioRouteState& route, std::ostream& diagnostics) {
  auto restored = restore_kept_route(helper, route);
  if (!restored) diagnostics << kRestoreFailedLine << restored.error() << '\n' << std::flush;
}

}  // namespace zv
