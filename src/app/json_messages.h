#pragma once
// The JSON reader's type message for an argument of the wrong kind:
// "invalid type: " + what was found + ", expected " + what was wanted.

#include <string>
#include <string_view>

#include "records/json_value.h"

namespace zv::app {

std::string type_message(const json::Value& found, std::string_view wanted);

}  // namespace zv::app
