#pragma once
// The outside route program, seen as one call: arguments in, trimmed reply out.

#include <string>
#include <vector>

#include "base/expected.h"

namespace zv {

class RouteHelper {
 public:
  virtual ~RouteHelper() = default;

  // Runs the route program with `args` (each passed as one argument) and waits
  // for it without a time limit. Success is its decoded, trimmed standard
  // output (possibly empty); failure is the message to report.
  virtual Expected<std::string, std::string> run(const std::vector<std::string>& args) = 0;
};

}  // namespace zv
