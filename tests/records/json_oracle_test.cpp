// Our reader and writer checked against an independent JSON library and against
// the C library's correctly rounded number conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "base/utf.h"
#include "records/float_text.h"
#include "records/json_reader.h"
#include "records/json_writer.h"

namespace zv::json {
namespace {

using Oracle = nlohmann::json;

// Generates random JSON documents, strings and numbers from one seeded engine. Each draw advances
// the shared state, so adding or reordering a draw changes everything generated after it, while a
// fixed seed makes a failure repeatable.
class RandomDocument {
 public:
  explicit RandomDocument(std::uint32_t seed, bool with_floats) : rng_(seed), with_floats_(with_floats) {}

  Oracle value(int depth) {
    // Beyond depth 4 the two container kinds can no longer be picked, which bounds the recursion:
    // the deepest container sits at depth 4 and its children at depth 5 are scalars.
    const int kinds = depth > 4 ? 6 : 8;
    switch (pick(kinds)) {
      case 0:
        return nullptr;
      case 1:
        return pick(2) == 0;
      case 2:
        // Widening before the shift of 0 to 32 bits lets results reach the upper half of the
        // 64-bit range without losing bits.
        return static_cast<std::uint64_t>(rng_()) << pick(33);
      case 3:
        // Subtracting one keeps the value negative even when the shifted draw is 0, which gives
        // -1. Zero itself comes only from the unsigned branch.
        return -static_cast<std::int64_t>(rng_() >> pick(32)) - 1;
      case 4:
        return with_floats_ ? Oracle(random_double()) : Oracle(text());
      case 5:
        return text();
      case 6: {
        Oracle a = Oracle::array();
        for (int i = pick(5); i > 0; --i) a.push_back(value(depth + 1));
        return a;
      }
      default: {
        Oracle o = Oracle::object();
        // text() can repeat a key or return an empty one; a repeat overwrites the earlier value,
        // so an object may end up smaller than the number picked.
        for (int i = pick(5); i > 0; --i) o[text()] = value(depth + 1);
        return o;
      }
    }
  }

  // Quotes, backslashes, controls, the 7F..9F range, other planes.
  std::string text() {
    static const char32_t kSpecial[] = {U'"', U'\\', U'/', U'\b',  U'\f',  U'\n',   U'\r',    U'\t', 0,    0x1F,
                                        0x7F, 0x85,  0xE9, 0x6F9C, 0xFFFD, 0x1F600, 0x10FFFF, U'a',  U'Z', U' '};
    std::string s;
    for (int i = pick(8); i > 0; --i) {
      char32_t c = pick(3) == 0 ? static_cast<char32_t>(pick(0x80)) : kSpecial[pick(std::size(kSpecial))];
      zv::append_utf8(s, c);
    }
    return s;
  }

  // Random bit patterns reach every exponent, subnormals included, instead of clustering in a
  // numeric range. Infinities and NaNs are drawn again because JSON cannot hold them.
  double random_double() {
    for (;;) {
      std::uint64_t bits = (static_cast<std::uint64_t>(rng_()) << 32) | rng_();
      double d;
      std::memcpy(&d, &bits, sizeof d);
      if (std::isfinite(d)) return d;
    }
  }

  // The argument must not be zero, since it is the divisor. The slight bias of the remainder does
  // not matter for test data.
  int pick(std::size_t n) { return static_cast<int>(rng_() % n); }

 private:
  std::mt19937 rng_;
  bool with_floats_;
};

// Floats are left out because two libraries may spell the same float differently.
TEST(JsonOracle, DocumentsWithoutFloatsAreWrittenByteForByteLikeTheOracle) {
  RandomDocument gen(1234, false);
  for (int i = 0; i < 400; ++i) {
    const Oracle doc = gen.value(0);
    for (bool ascii : {false, true}) {
      const std::string text = doc.dump(-1, ' ', ascii);
      auto ours = parse_json(text);
      ASSERT_TRUE(ours) << text << ": " << ours.error();
      // Both write objects in byte order of keys and escape the same characters.
      EXPECT_EQ(write_compact_json(*ours), doc.dump()) << text;
    }
  }
}

TEST(JsonOracle, DocumentsWithFloatsRoundTrip) {
  RandomDocument gen(99, true);
  for (int i = 0; i < 400; ++i) {
    const Oracle doc = gen.value(0);
    const std::string text = doc.dump();
    auto ours = parse_json(text);
    ASSERT_TRUE(ours) << text << ": " << ours.error();
    const std::string written = write_compact_json(*ours);
    // Comparing parsed values rather than text ignores differences in float spelling but still
    // detects a lost bit or a changed number.
    EXPECT_EQ(Oracle::parse(written), doc) << text << "\nwritten: " << written;
  }
}

// Takes valid documents and damages them with one to three single-byte edits, so most inputs are
// close to valid JSON. The ASCII dump and the ASCII edit bytes keep the text valid UTF-8, which
// limits disagreements to JSON grammar.
TEST(JsonOracle, AcceptsExactlyWhatTheOracleAccepts) {
  RandomDocument gen(7, true);
  static const char kBytes[] = "{}[],:\"\\ \t\n0123456789.eE+-tfnulx/u\x01";
  int compared = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string text = gen.value(0).dump(-1, ' ', true);
    for (int k = gen.pick(3) + 1; k > 0; --k) {
      // The position may equal the length, so an insertion can append; erasing or replacing there
      // does nothing.
      const std::size_t at = text.empty() ? 0 : static_cast<std::size_t>(gen.pick(text.size() + 1));
      const char b = kBytes[gen.pick(sizeof kBytes - 1)];
      switch (gen.pick(3)) {
        case 0:
          text.insert(at, 1, b);
          break;
        case 1:
          if (at < text.size()) text.erase(at, 1);
          break;
        default:
          if (at < text.size()) text[at] = b;
      }
    }
    auto ours = parse_json(text);
    // The oracle keeps numbers beyond the float range; this reader refuses them.
    if (!ours && ours.error().rfind("number out of range", 0) == 0) continue;
    EXPECT_EQ(ours.has_value(), Oracle::accept(text)) << text << (ours ? "" : "\nours: " + ours.error());
    ++compared;
  }
  // Guards against the skip above hollowing out the test: at most 99 of the 3000 texts may be left
  // uncompared.
  EXPECT_GT(compared, 2900);
}

// The fewest significant digits that read back as `d`, by the C library.
int shortest_digits_by_printf(double d) {
  // The %e format prints one digit before the point, so precision p - 1 gives p significant
  // digits. Seventeen are enough for any double, and 0.1 already returns at 1.
  for (int p = 1; p <= 17; ++p) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*e", p - 1, d);
    if (std::strtod(buf, nullptr) == d) return p;
  }
  return 17;
}

int shortest_digits_by_printf(float f) {
  for (int p = 1; p <= 9; ++p) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*e", p - 1, static_cast<double>(f));
    // strtof rounds the text straight to float, so 0.35f needs only two digits, where its double
    // value would need many more.
    if (std::strtof(buf, nullptr) == f) return p;
  }
  return 9;
}

// Counts digits without the exponent, leading zeros or trailing zeros: "0.00150" gives "000150",
// then "150", and returns 2. Zero counts as one digit, matching the printf search.
int significant_digits(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (c == 'e') break;
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  const auto first = digits.find_first_not_of('0');
  if (first == std::string::npos) return 1;
  digits.erase(0, first);
  const auto last = digits.find_last_not_of('0');
  return static_cast<int>(last + 1);
}

bool plain_range(double magnitude) { return magnitude >= 1e-5 && magnitude < 1e16; }

TEST(JsonOracle, Float64TextIsShortestAndReadsBack) {
  RandomDocument gen(5, true);
  for (int i = 0; i < 20000; ++i) {
    double d = gen.random_double();
    // Random bit patterns rarely land in the range written without an exponent. Every fourth value
    // is a 20-bit integer scaled by 2^-60 to 2^19, which yields moderate magnitudes and sometimes
    // zero.
    if (i % 4 == 0) d = std::ldexp(static_cast<double>(gen.pick(1 << 20)), gen.pick(80) - 60);
    const std::string text = float64_text(d);
    const double back = std::strtod(text.c_str(), nullptr);
    // Comparing bytes tells -0.0 from 0.0, which == would treat as equal.
    ASSERT_EQ(std::memcmp(&back, &d, sizeof d), 0) << text;
    EXPECT_EQ(significant_digits(text), shortest_digits_by_printf(d)) << text;
    const bool exponent = text.find('e') != std::string::npos;
    // Zero lies below the plain range but is still written without an exponent, so it is excluded
    // here.
    EXPECT_EQ(exponent, d != 0 && !plain_range(std::fabs(d))) << text;
    if (!exponent) {
      EXPECT_NE(text.find('.'), std::string::npos) << text;
    }
    EXPECT_EQ(text.find('+'), std::string::npos) << text;
  }
}

// Float text is read back with strtof and compared by bits, so the shortest form is judged at
// float precision.
TEST(JsonOracle, Float32TextIsShortestAndReadsBack) {
  std::mt19937 rng(11);
  for (int i = 0; i < 20000; ++i) {
    const std::uint32_t bits = rng();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    if (!std::isfinite(f)) continue;
    const std::string text = float32_text(f);
    const float back = std::strtof(text.c_str(), nullptr);
    ASSERT_EQ(std::memcmp(&back, &f, sizeof f), 0) << text;
    EXPECT_EQ(significant_digits(text), shortest_digits_by_printf(f)) << text;
  }
}

}  // namespace
}  // namespace zv::json
