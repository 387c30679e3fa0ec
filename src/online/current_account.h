#pragma once
// The account a sign-in token belongs to, and giving the token up.

#include <string>

#include "online/api.h"

namespace zv::online {

// Null when the service rejects the token (401).
ApiCall auth_me_call(std::string token);
// True whatever the service or the network does.
ApiCall auth_logout_call(std::string token);

}  // namespace zv::online
