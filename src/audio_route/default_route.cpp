#include "audio_route/default_route.h"

#include "audio_route/route_names.h"
#include "audio_route/route_reply.h"

namespace zv {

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

  if (is_cable_or_own_device(current->name)) return {};

  auto cable_reply = helper.run({"find-cable"});
  if (!cable_reply) return unexpected(std::string(kCableNotFound));
  auto cable = parse_route_reply("FOUND", *cable_reply);
  if (!cable) return unexpected(cable.error());

  // The lock stays held while "set" runs, so a restore that comes meanwhile sees
  // the outcome of the switch rather than a half-made one.
  auto held = route.lock();
  if (!held) return unexpected(held.error());
  held->saved() = std::move(*current);
  auto set = helper.run({"set", cable->id});
  if (!set) {
    held->saved().reset();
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
  if (!set) return unexpected(set.error());
  return {};
}

void restore_route_on_exit(RouteHelper& helper, AudioRouteState& route, std::ostream& diagnostics) {
  auto restored = restore_default_route(helper, route);
  if (!restored) diagnostics << kRestoreFailedLine << restored.error() << '\n' << std::flush;
}

}  // namespace zv
