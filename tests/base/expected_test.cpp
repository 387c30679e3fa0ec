/*
 * Checks both sides of Expected: how a value or an error gets in, how it is read or moved out, and
 * what happens when the wrong side is asked for. A small digit parser supplies both outcomes for
 * the first test, and the others build their objects directly. They go on to equal value and error
 * types, move-only values, converted errors, the void form and compile-time use.
 */
#include "base/expected.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zv {
namespace {

Expected<int, std::string> parse_digit(char c) {
  // The offending character is appended, so 'x' gives "not a digit: x".
  if (c < '0' || c > '9') return unexpected(std::string("not a digit: ") + c);
  return c - '0';
}

TEST(Expected, ValueAndErrorSides) {
  struct Row {
    char input;
    bool ok;
    int value;
    const char* error;
  };
  const Row rows[] = {{'7', true, 7, ""}, {'0', true, 0, ""}, {'x', false, 0, "not a digit: x"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    const auto r = parse_digit(row.input);
    EXPECT_EQ(r.has_value(), row.ok);
    EXPECT_EQ(static_cast<bool>(r), row.ok);
    if (row.ok) {
      EXPECT_EQ(r.value(), row.value);
      EXPECT_EQ(*r, row.value);
      EXPECT_EQ(r.value_or(-1), row.value);
    } else {
      EXPECT_EQ(r.error(), row.error);
      // No digit parses to -1, so this result can only be the fallback.
      EXPECT_EQ(r.value_or(-1), -1);
      EXPECT_THROW((void)r.value(), BadExpectedAccess);
    }
  }
}

TEST(Expected, SameValueAndErrorTypeStayDistinct) {
  Expected<std::string, std::string> good = std::string("fine");
  // Both sides are strings here, so only the unexpected() wrapper marks this one as an error.
  Expected<std::string, std::string> bad = unexpected(std::string("broken"));
  EXPECT_TRUE(good.has_value());
  EXPECT_EQ(*good, "fine");
  EXPECT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "broken");
  EXPECT_FALSE(good == bad);
  EXPECT_TRUE(bad == unexpected(std::string("broken")));
  // The text matches, but one side is a value and the other an error, so they are unequal.
  EXPECT_FALSE(good == unexpected(std::string("fine")));
}

TEST(Expected, MoveOnlyValueAndArrow) {
  Expected<std::unique_ptr<std::string>, int> r = std::make_unique<std::string>("abc");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)->size(), 3u);
  // A unique_ptr can't be copied, so r must be an rvalue for value() to give it up.
  std::unique_ptr<std::string> taken = std::move(r).value();
  EXPECT_EQ(*taken, "abc");

  Expected<std::string, int> s = std::string("xyz");
  EXPECT_EQ(s->size(), 3u);
  std::string moved = *std::move(s);
  EXPECT_EQ(moved, "xyz");
}

TEST(Expected, ErrorConvertsFromRelatedType) {
  // A const char* error converts into a std::string error, as std::expected allows.
  Expected<int, std::string> r = unexpected("no such device");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no such device");
  std::string e = std::move(r).error();
  EXPECT_EQ(e, "no such device");
}

TEST(Expected, VoidValue) {
  Expected<void, int> ok;
  Expected<void, int> failed = unexpected(5);
  EXPECT_TRUE(ok.has_value());
  EXPECT_NO_THROW(ok.value());
  EXPECT_FALSE(failed.has_value());
  EXPECT_FALSE(static_cast<bool>(failed));
  EXPECT_EQ(failed.error(), 5);
  EXPECT_THROW(failed.value(), BadExpectedAccess);
  // The extra parentheses keep the comma in the template arguments from splitting the macro's
  // argument.
  EXPECT_TRUE((ok == Expected<void, int>()));
  EXPECT_FALSE(ok == failed);
  EXPECT_TRUE(failed == unexpected(5));
}

TEST(Expected, UsableInConstantExpressions) {
  constexpr Expected<int, int> v = 3;
  constexpr Expected<int, int> e = Unexpected<int>(4);
  // Evaluated while compiling, so a member that stops being constexpr breaks the build, not the
  // run.
  static_assert(v.has_value() && *v == 3);
  static_assert(!e.has_value() && e.error() == 4);
  static_assert(e.value_or(9) == 9);
}

}  // namespace
}  // namespace zv
