#include "records/float_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace zv::json {

namespace {

// The digits of a shortest scientific text of std::to_chars ("-d.ddde+XX"),
// without the point, and its exponent.
struct Scientific {
  std::string digits;
  int exponent = 0;
};

// Writes the sign of `sci` to `out` and answers the rest.
Scientific split_scientific(std::string& out, std::string_view sci) {
  if (!sci.empty() && sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const auto e_pos = sci.find('e');
  Scientific parts;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') parts.digits.push_back(c);
  }
  parts.exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  return parts;
}

// The digits written out in full around the point: zeros added where the
// exponent reaches beyond them, `whole_suffix` after a value with no fraction.
void place_point(std::string& out, const Scientific& parts, std::string_view whole_suffix) {
  const std::string& digits = parts.digits;
  const int exponent = parts.exponent;
  const int n = static_cast<int>(digits.size());
  if (exponent >= n - 1) {
    out += digits;
    out.append(static_cast<std::size_t>(exponent - (n - 1)), '0');
    out += whole_suffix;
  } else if (exponent >= 0) {
    out.append(digits, 0, static_cast<std::size_t>(exponent) + 1);
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(exponent) + 1);
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
}

// `sci` is the shortest scientific text of std::to_chars: "-d.ddde+XX".
void lay_out(std::string& out, std::string_view sci) {
  const Scientific parts = split_scientific(out, sci);
  if (parts.exponent >= -5 && parts.exponent < 16) {
    place_point(out, parts, ".0");
    return;
  }
  out.push_back(parts.digits[0]);
  if (parts.digits.size() > 1) {
    out.push_back('.');
    out.append(parts.digits, 1);
  }
  out.push_back('e');
  out += std::to_string(parts.exponent);
}

template <class F>
void append_shortest(std::string& out, F value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  lay_out(out, std::string_view(buf, static_cast<std::size_t>(result.ptr - buf)));
}

// `sci` as in lay_out, written out in full: every digit before the point, no
// point when nothing follows it. The shortest form of a value with a fraction
// never ends in zero, except for zero itself ("0e+00").
void lay_out_positional(std::string& out, std::string_view sci) { place_point(out, split_scientific(out, sci), ""); }

}  // namespace

void append_float32_positional(std::string& out, float value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  lay_out_positional(out, std::string_view(buf, static_cast<std::size_t>(result.ptr - buf)));
}

std::string float32_positional_text(float value) {
  std::string out;
  append_float32_positional(out, value);
  return out;
}

void append_float64(std::string& out, double value) { append_shortest(out, value); }
void append_float32(std::string& out, float value) { append_shortest(out, value); }

std::string float64_text(double value) {
  std::string out;
  append_float64(out, value);
  return out;
}

std::string float32_text(float value) {
  std::string out;
  append_float32(out, value);
  return out;
}

}  // namespace zv::json
