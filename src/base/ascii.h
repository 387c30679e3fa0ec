#pragma once
// Protocol text (schemes, host names, header names) compares without ASCII case and
// never by the locale.

#include <string>
#include <string_view>

namespace zv {

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace zv
