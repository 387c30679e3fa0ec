#pragma once
// get_announcements: the service's current announcements, passed on unchanged;
// a failure status is an empty list.

#include "online/api.h"

namespace zv::online {

ApiCall get_announcements_call();

}  // namespace zv::online
