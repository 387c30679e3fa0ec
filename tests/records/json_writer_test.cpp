/*
 * Pins the exact text produced for floats, strings, whole values and streamed output. The float
 * tests run tables through three formatters, then sweep a seeded range of bit patterns and read
 * each text back. The value tests build an Object or Array tree and pass it to write_compact_json,
 * while the last test drives Writer call by call into a string owned by the caller. The tests
 * share no state, so they can run in any order.
 */
#include "records/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <limits>

namespace zv::json {
namespace {

struct Float64Case {
  double value;
  const char* text;
};

TEST(FloatText, Float64Forms) {
  // The rows straddle the points where plain notation gives way to an exponent: 1e-5 stays plain
  // but 9.999e-6 does not, and 9999999999999998.0 stays plain but 1e16 does not. A plain whole
  // number keeps ".0", so it still reads as a float.
  const Float64Case cases[] = {
      {100.0, "100.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {0.25, "0.25"},
      {-2.5, "-2.5"},
      {48000.0, "48000.0"},
      {0.1, "0.1"},
      {1e16, "1e16"},
      {9999999999999998.0, "9999999999999998.0"},
      {1.5e-7, "1.5e-7"},
      {1e-5, "0.00001"},
      {1.25e-5, "0.0000125"},
      {9.999e-6, "9.999e-6"},
      {1e21, "1e21"},
      {1.234e33, "1.234e33"},
      {-1e300, "-1e300"},
      {123456.789, "123456.789"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {18446744073709551616.0, "1.8446744073709552e19"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(float64_text(c.value), c.text) << c.text;
  }
}

TEST(FloatText, Float32UsesItsOwnShortestDigits) {
  struct Case {
    float value;
    const char* text;
  };
  // Digits are chosen at float precision: 0.1f widened to double would need 0.10000000149011612.
  const Case cases[] = {
      {0.1f, "0.1"},
      {0.35f, "0.35"},
      {-3.5f, "-3.5"},
      {90.0f, "90.0"},
      {-0.0f, "-0.0"},
      {1e-7f, "1e-7"},
      {3.4028235e38f, "3.4028235e38"},
      {48000.0f, "48000.0"},
      {16777216.0f, "16777216.0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(float32_text(c.value), c.text) << c.text;
  }
}

TEST(FloatText, Float32PositionalForms) {
  struct Case {
    float value;
    const char* text;
  };
  const float overflowing = static_cast<float>(std::strtod("1e39", nullptr));
  // Unlike the two JSON formatters, this form adds no ".0" and spells out non-finite values. NaN
  // loses its sign, while infinity and zero keep theirs.
  const Case cases[] = {
      {0.0f, "0"},
      {-0.0f, "-0"},
      {90.0f, "90"},
      {0.35f, "0.35"},
      {-4.5f, "-4.5"},
      {1e-7f, "0.0000001"},
      {62.5f, "62.5"},
      {overflowing, "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<float>::quiet_NaN(), "NaN"},
      {16777216.0f, "16777216"},
      // The shortest digits padded with zeros, not the value's exact digits
      // (30000001024): both read back as the same float.
      {3e10f, "30000000000"},
      {std::numeric_limits<float>::denorm_min(), "0.000000000000000000000000000000000000000000001"},
      {std::numeric_limits<float>::max(), "340282350000000000000000000000000000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(float32_positional_text(c.value), c.text) << c.text;
  }
}

// Every text reads back as the same float, never carries an exponent, and has
// no more significant digits than the shortest "%.*e" text that reads back.
TEST(FloatText, Float32PositionalReadsBackWithTheShortestDigits) {
  // A fixed seed and unsigned wraparound repeat the same values on each run, so a failure can be
  // reproduced.
  std::uint32_t state = 12345;
  for (int i = 0; i < 20000; ++i) {
    state = state * 1664525u + 1013904223u;
    float value;
    std::memcpy(&value, &state, sizeof value);
    if (!std::isfinite(value)) continue;
    const std::string text = float32_positional_text(value);
    ASSERT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    const float back = std::strtof(text.c_str(), nullptr);
    // Comparing bytes tells -0.0 from 0.0, which == would treat as equal.
    ASSERT_EQ(std::memcmp(&back, &value, sizeof value), 0) << text;
    int shortest = 1;
    // Nine significant digits are enough for any float, so the loop breaks by then. The precision
    // is one less because "%e" prints one digit before the point.
    for (; shortest <= 9; ++shortest) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.*e", shortest - 1, static_cast<double>(value));
      const float again = std::strtof(buf, nullptr);
      if (std::memcmp(&again, &value, sizeof value) == 0) break;
    }
    std::string digits;
    for (char c : text) {
      if (c >= '0' && c <= '9') digits.push_back(c);
    }
    // Outer zeros are padding: "0.0000001" becomes "1" and "30000000000" becomes "3". Zero itself
    // has no first digit and counts as "0".
    const auto first = digits.find_first_not_of('0');
    digits = first == std::string::npos ? "0" : digits.substr(first);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    ASSERT_LE(static_cast<int>(digits.size()), shortest) << text;
  }
}

// JSON has no spelling for NaN or infinity, so both JSON formatters fall back to null.
TEST(FloatText, NonFiniteIsNull) {
  EXPECT_EQ(float64_text(std::numeric_limits<double>::quiet_NaN()), "null");
  EXPECT_EQ(float64_text(-std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(float32_text(std::numeric_limits<float>::infinity()), "null");
}

TEST(JsonWriter, StringEscapes) {
  struct Case {
    std::string in;
    const char* out;
  };
  // The explicit length 4 keeps the string from ending at its leading NUL. Bytes below 0x20 are
  // escaped, but 0x7f, "/" and UTF-8 bytes pass through.
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"澜岑", "\"澜岑\""},
      {"C:\\Program Files\\EqualizerAPO", "\"C:\\\\Program Files\\\\EqualizerAPO\""},
  };
  for (const auto& c : cases) {
    std::string out;
    append_string(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

TEST(JsonWriter, ValuesAreCompactWithSortedKeys) {
  Object o;
  o.insert_or_assign("b", Value(1));
  o.insert_or_assign("a", Value(Array{Value(-5), Value(2.5), Value(nullptr), Value(true)}));
  o.insert_or_assign("B", Value(Object{}));
  o.insert_or_assign("c", Value(std::numeric_limits<double>::quiet_NaN()));
  // Replaces the 1 stored earlier under "b". Output order is by byte, so "B" (0x42) precedes "a"
  // (0x61).
  o.insert_or_assign("b", Value("x"));
  EXPECT_EQ(write_compact_json(Value(std::move(o))), R"({"B":{},"a":[-5,2.5,null,true],"b":"x","c":null})");
  EXPECT_EQ(write_compact_json(Value(Array{})), "[]");
  // Going through double would round this to 18446744073709551616.
  EXPECT_EQ(write_compact_json(Value(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(write_compact_json(Value(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
}

TEST(JsonWriter, DeepValueDoesNotUseTheStack) {
  Value v;
  for (int i = 0; i < 200000; ++i) {
    Array a;
    a.push_back(std::move(v));
    v = Value(std::move(a));
  }
  const std::string text = write_compact_json(v);
  // 200000 opening and 200000 closing brackets surround the four letters of "null".
  EXPECT_EQ(text.size(), 200000u * 2 + 4);
  // Tear down iteratively as well: the value's own destructor recurses.
  while (v.is_array() && !v.as_array().empty()) {
    // The element lives inside v, so it moves to a local before v is overwritten.
    Value inner = std::move(v.as_array().front());
    v = std::move(inner);
  }
}

TEST(JsonWriter, WriterPlacesCommas) {
  std::string out;
  Writer w(out);
  w.begin_object();
  // A comma is due between siblings, but not after a key or before the first element.
  w.key("a").begin_array().float32(0.1f).float64(1e16).end_array();
  w.key("b").string_or_null(std::nullopt);
  w.key("c").begin_object().key("d").unsigned_or_null(7).end_object();
  w.key("e").boolean(false);
  w.end_object();
  EXPECT_EQ(out, R"({"a":[0.1,1e16],"b":null,"c":{"d":7},"e":false})");
}

}  // namespace
}  // namespace zv::json
