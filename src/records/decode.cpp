/*
 * Converts parsed JSON values to the plain field types of a record. The type of the output selects
 * the decode_field overload, which is how decode_plain_member reaches the right one through a
 * member pointer. A value of the wrong kind leaves the output untouched and returns a message
 * naming what was found and what was wanted.
 */
#include "records/decode.h"

#include <cmath>
#include <limits>

namespace zv::json {

namespace {

// Halfway between the largest float and 2^128: from here on, rounding to
// nearest gives infinity.
constexpr double kFloat32Overflow = 0x1.ffffffp127;

}  // namespace

// NaN is taken first because it fails both comparisons below. The bounds are inclusive, as a value
// exactly halfway also rounds to infinity; 1e39 gives infinity and -1e39 minus infinity.
float narrow_to_float32(double d) {
  if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
  if (d >= kFloat32Overflow) return std::numeric_limits<float>::infinity();
  if (d <= -kFloat32Overflow) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

DecodeStatus decode_field(const Value& v, float& out) {
  switch (v.kind()) {
    // An integer goes to float in one rounding, not through a double.
    case Kind::unsigned_integer:
      // For 2^60 + 2^36 + 1, a double would drop the final 1 and leave a tie that rounds down to
      // 2^60; the direct cast rounds up to 2^60 + 2^37.
      out = static_cast<float>(v.as_unsigned());
      return {};
    case Kind::signed_integer:
      out = static_cast<float>(v.as_signed());
      return {};
    case Kind::floating:
      out = narrow_to_float32(v.as_float());
      return {};
    default:
      return decode_failure(type_message(found_name(v), "f32"));
  }
}

DecodeStatus decode_field(const Value& v, double& out) {
  if (!v.is_number()) return decode_failure(type_message(found_name(v), "f64"));
  out = v.to_double();
  return {};
}

DecodeStatus decode_field(const Value& v, bool& out) {
  if (!v.is_bool()) return decode_failure(type_message(found_name(v), "a boolean"));
  out = v.as_bool();
  return {};
}

DecodeStatus decode_field(const Value& v, std::string& out) {
  if (!v.is_string()) return decode_failure(type_message(found_name(v), "a string"));
  out = v.as_string();
  return {};
}

// A failing element ends the list but keeps those before it: [1, "x"] returns the message for "x"
// with 1 already in out.
DecodeStatus decode_field(const Value& v, std::vector<float>& out) {
  return decode_list(v, out, [](const Value& e) -> Decoded<float> {
    float f = 0;
    if (auto st = decode_field(e, f); !st) return decode_failure(std::move(st).error());
    return f;
  });
}

}  // namespace zv::json
