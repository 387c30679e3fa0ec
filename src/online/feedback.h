#pragma once
// submit_feedback: the user's text, a way to reach them and a category, with
// the platform and the program's version.

#include <string>
#include <string_view>

#include "base/expected.h"
#include "online/api.h"

namespace zv::online {

// The call, or the message of a refusal before any request (a message too short).
zv::Expected<ApiCall, std::string> submit_feedback_call(std::string_view message, std::string_view contact,
                                                        std::string_view category);

}  // namespace zv::online
