/*
 * Parses JSON text and checks the values produced and the wording and position of faults.
 * parse_json builds a whole value under a nesting limit, while TextReader walks the text directly
 * and can skip a value of any depth or report a wrong type. Faults carry a line and column counted
 * from the bytes consumed so far, so the tables fix how far the reader got as well as why it
 * stopped. The writer is used to compare whole objects as compact text.
 */
#include "records/json_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "records/json_writer.h"

namespace zv::json {
namespace {

// Returns a marker when the text is accepted, so a missing fault appears as an ordinary mismatch
// in the tables instead of reading an error that does not exist.
std::string fault_of(std::string_view text) {
  auto v = parse_json(text);
  return v ? std::string("<accepted>") : v.error();
}

// The text is an owned string because some cases are built at run time from hundreds of repeated
// digits.
struct FaultCase {
  std::string text;
  const char* fault;
};

TEST(JsonReader, FaultsOfTheTextNameTheirPlace) {
  // Running out of text is told apart from a wrong byte, except in numbers, where "1e" and "1e+x"
  // are both invalid numbers. A trailing comma is reported at the closing bracket, not at the
  // comma. A number is out of range by its final value: 1 with 400 zeros and e-10 is still 1e390,
  // beyond double, and is reported after its 405 bytes.
  const FaultCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \t\r\n ", "EOF while parsing a value at line 2 column 1"},
      {"<html>", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"\f1", "expected value at line 1 column 1"},
      {"True", "expected value at line 1 column 1"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"fals3", "expected ident at line 1 column 5"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[,1]", "expected value at line 1 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\\", "EOF while parsing a string at line 1 column 2"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\U0041\"", "invalid escape at line 1 column 3"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud800\\ud800\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      // The text ending right after a leading surrogate is an unterminated string.
      {"\"\\ud800", "EOF while parsing a string at line 1 column 7"},
      {"\"\\ud800\\", "EOF while parsing a string at line 1 column 8"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "invalid number at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"1.", "invalid number at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "invalid number at line 1 column 2"},
      {"1e+", "invalid number at line 1 column 3"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"[1e400]", "number out of range at line 1 column 6"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"1e99999999999999999999999", "number out of range at line 1 column 25"},
      {"1" + std::string(400, '0') + "e-10", "number out of range at line 1 column 405"},
      {std::string(400, '9'), "number out of range at line 1 column 400"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}\n\n  x", "trailing characters at line 3 column 3"},
      {"[1]]", "trailing characters at line 1 column 4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fault_of(c.text), c.fault) << "text: " << c.text;
  }
}

// Integers without a sign are unsigned up to 2^64 - 1 and negative ones are signed down to -2^63;
// one step further in either direction they become floats. A fraction or an exponent also makes a
// float, even for a whole value such as 1E2. -0 is a float because an integer could not keep its
// sign.
TEST(JsonReader, NumbersKeepTheirKinds) {
  auto v = parse_json(
      "[0,5,-5,-0,2.50,1E2,18446744073709551615,18446744073709551616,"
      "-9223372036854775808,-9223372036854775809,1e-400,-1e-400,1.7976931348623157e308]");
  ASSERT_TRUE(v) << v.error();
  const Array& a = v->as_array();
  // The size is asserted before the elements are indexed by position below.
  ASSERT_EQ(a.size(), 13u);
  EXPECT_TRUE(a[0].is_unsigned() && a[0].as_unsigned() == 0);
  EXPECT_TRUE(a[1].is_unsigned() && a[1].as_unsigned() == 5);
  EXPECT_TRUE(a[2].is_signed() && a[2].as_signed() == -5);
  ASSERT_TRUE(a[3].is_float());
  EXPECT_TRUE(a[3].as_float() == 0.0 && std::signbit(a[3].as_float()));
  EXPECT_TRUE(a[4].is_float() && a[4].as_float() == 2.5);
  EXPECT_TRUE(a[5].is_float() && a[5].as_float() == 100.0);
  EXPECT_TRUE(a[6].is_unsigned() && a[6].as_unsigned() == std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(a[7].is_float() && a[7].as_float() == 18446744073709551616.0);
  EXPECT_TRUE(a[8].is_signed() && a[8].as_signed() == std::numeric_limits<std::int64_t>::min());
  // As a double this literal rounds to -2^63, the same value as the element before it, so the kind
  // is what separates the two.
  EXPECT_TRUE(a[9].is_float() && a[9].as_float() == -9223372036854775809.0);
  EXPECT_TRUE(a[10].is_float() && a[10].as_float() == 0.0 && !std::signbit(a[10].as_float()));
  EXPECT_TRUE(a[11].is_float() && a[11].as_float() == 0.0 && std::signbit(a[11].as_float()));
  EXPECT_TRUE(a[12].is_float() && a[12].as_float() == std::numeric_limits<double>::max());
}

// Underflow is accepted as zero although overflow is refused. The cases reach it through an
// exponent too long for an integer type, through a long fraction, and through 1 with 300 zeros and
// e-700, which amounts to 1e-400.
TEST(JsonReader, TinyNumbersBecomeZero) {
  const std::string texts[] = {"1e-400", "1e-99999999999999999999", "0.0" + std::string(400, '0') + "1",
                               "1" + std::string(300, '0') + "e-700"};
  for (const std::string& text : texts) {
    auto v = parse_json(text);
    ASSERT_TRUE(v) << text << ": " << v.error();
    EXPECT_TRUE(v->is_float() && v->as_float() == 0.0) << text;
  }
}

TEST(JsonReader, StringsResolveEscapes) {
  struct Case {
    const char* text;
    std::string value;
  };
  const Case cases[] = {
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u6F9C")", "A\xC3\xA9\xE6\xBE\x9C"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\u0000")", std::string(1, '\0')},
      {"\"澜岑 raw\"", "澜岑 raw"},
  };
  for (const auto& c : cases) {
    auto v = parse_json(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error();
    EXPECT_EQ(v->as_string(), c.value) << c.text;
  }
}

// Keys are ordered by byte value, so the empty key comes first and "B" precedes "a". Input order
// is not kept.
TEST(JsonReader, ObjectsSortKeysAndKeepTheLastOfRepeatedOnes) {
  auto v = parse_json(R"( {"b":1, "a":2, "a":3, "B":[], "":{}} )");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(write_compact_json(*v), R"({"":{},"B":[],"a":3,"b":1})");
}

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Up to 127 open containers are allowed, and the fault points at the bracket that opens the 128th.
// Scalars do not use the budget: 127 objects around a 1 pass, but the same objects around an empty
// one fail.
TEST(JsonReader, NestingBudget) {
  EXPECT_TRUE(parse_json(nested(127)));
  EXPECT_EQ(fault_of(nested(128)), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  for (int i = 0; i < 127; ++i) objects += "{\"k\":";
  EXPECT_TRUE(parse_json(objects + "1" + std::string(127, '}')));
  EXPECT_EQ(fault_of(objects + "{}" + std::string(127, '}')),
            "recursion limit exceeded at line 1 column " + std::to_string(objects.size() + 1));
  // The budget is given back when a container closes.
  std::string siblings(1, '[');
  // With the outer array each sibling reaches depth 127. If closing did not restore the budget,
  // the second one would fail.
  siblings += nested(126) + "," + nested(126) + "]";
  EXPECT_TRUE(parse_json(siblings));
}

// Skipping is not subject to the limit of 127 that applies to parsing. At a depth of 100000,
// recursion could exhaust the stack, so the open containers have to be tracked without it.
TEST(JsonReader, SkippingIsUnboundedAndIterative) {
  const std::string deep_text = nested(100000);
  TextReader deep(deep_text);
  EXPECT_TRUE(deep.skip_value());
  EXPECT_TRUE(deep.expect_end());

  // About a million unclosed brackets must end in an ordinary fault at the end of the text.
  const std::string open(1 << 20, '[');
  TextReader unterminated(open);
  auto st = unterminated.skip_value();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "EOF while parsing a list at line 1 column " + std::to_string(open.size()));

  // Skipping still checks that brackets match: the brace at column 11 meets an open array, so a
  // depth counter alone would not be enough.
  TextReader bad("[{\"a\":[1,2}]");
  auto bad_st = bad.skip_value();
  ASSERT_FALSE(bad_st);
  EXPECT_EQ(bad_st.error(), "expected `,` or `]` at line 1 column 11");
}

// A scalar is read completely, so the fault can quote it and the column lies after it. Containers
// are recognized from their opening bracket without consuming it, hence column 1 for " [1]" and
// column 0 for "{}". If the scalar is itself malformed, its syntax fault replaces the type
// message.
TEST(JsonReader, WrongTypeReadsTheScalarAndStopsBeforeContainers) {
  struct Case {
    const char* text;
    const char* fault;
  };
  // Values are quoted in normalized form: 1e2 appears as `100.0`, and the tab in the string is
  // escaped again.
  const Case cases[] = {
      {"  null", "invalid type: null, expected a string at line 1 column 6"},
      {"true", "invalid type: boolean `true`, expected a string at line 1 column 4"},
      {"-12", "invalid type: integer `-12`, expected a string at line 1 column 3"},
      {"1e2", "invalid type: floating point `100.0`, expected a string at line 1 column 3"},
      {"\"x\\ty\"", "invalid type: string \"x\\ty\", expected a string at line 1 column 6"},
      {" [1]", "invalid type: sequence, expected a string at line 1 column 1"},
      {"{}", "invalid type: map, expected a string at line 1 column 0"},
      {"?", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"01", "invalid number at line 1 column 2"},
  };
  for (const auto& c : cases) {
    TextReader in(c.text);
    EXPECT_EQ(in.wrong_type("a string").error(), c.fault) << c.text;
  }
}

}  // namespace
}  // namespace zv::json
