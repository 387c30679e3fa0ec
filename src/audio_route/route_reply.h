#pragma once
// The one-line reply of the route program: key "|" device id "|" device name.

#include <string>
#include <string_view>

#include "base/expected.h"

namespace zv {

struct RouteDevice {
  std::string id;
  std::string name;

  friend bool operator==(const RouteDevice&, const RouteDevice&) = default;
};

// The id and name after `expected_key`, or the message that says what is wrong
// with the reply. The name keeps every further "|".
Expected<RouteDevice, std::string> parse_route_reply(std::string_view expected_key, std::string_view reply);

}  // namespace zv
