#pragma once
// The program's version in the tests' expected texts, so that they follow the build's
// one home for it (the project line of CMakeLists.txt): "@VERSION@" in a text stands
// for that version.

#include <string>
#include <string_view>

#include "zorvelin/version.h"

namespace zv::test {

inline std::string versioned(std::string_view text) {
  constexpr std::string_view kMark = "@VERSION@";
  std::string out(text);
  for (auto at = out.find(kMark); at != std::string::npos; at = out.find(kMark, at + kAppVersion.size())) {
    out.replace(at, kMark.size(), kAppVersion);
  }
  return out;
}

}  // namespace zv::test
