#pragma once
// check_for_updates: the latest stable version for 64-bit Windows against the
// program's own. An unreachable service is an answer, not a failure.

#include "online/api.h"

namespace zv::online {

ApiCall check_for_updates_call();

}  // namespace zv::online
