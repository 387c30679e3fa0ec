#pragma once
// Stand-in bodies for subsystems that have not landed: each command answers a
// plain message saying it is not built yet. The engine stand-in manages
// placeholder states so that `state` and `route` still bind.

#include <string_view>

#include "app/command_bodies.h"

namespace zv::app {

// The message a stand-in answers for `command`.
Outcome not_built(std::string_view command);

// `bodies` with every empty group filled by its stand-in.
CommandBodies with_not_built(CommandBodies bodies);

}  // namespace zv::app
