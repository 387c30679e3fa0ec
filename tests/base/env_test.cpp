/*
 * Plants variables through the platform's own calls, then reads them back through env_var and
 * env_var_path to pin down how each kind of value is reported. Text comes back as UTF-8, an empty
 * variable counts as present, and unset and undecodable ones give different errors. The variables
 * belong to the whole process and stay set after a test, so each case sets or clears its names
 * before reading.
 */
#include "base/env.h"

#include <gtest/gtest.h>

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <stdlib.h>
#endif

namespace zv {
namespace {

#ifdef _WIN32
void set_raw(const std::wstring& name, const std::wstring& value) {
  SetEnvironmentVariableW(name.c_str(), value.c_str());
}
void unset_raw(const std::wstring& name) { SetEnvironmentVariableW(name.c_str(), nullptr); }
// Pastes the L prefix on, so one narrow literal in a test also serves the wide Windows helpers.
#define ZV_ENV_NAME(s) L##s
#else
void set_raw(const std::string& name, const std::string& value) { setenv(name.c_str(), value.c_str(), 1); }
void unset_raw(const std::string& name) { unsetenv(name.c_str()); }
#define ZV_ENV_NAME(s) s
#endif

TEST(EnvVar, TellsUnsetEmptyAndNotUnicodeApart) {
  set_raw(ZV_ENV_NAME("ZV_TEST_VALUE"), ZV_ENV_NAME("C:\\x y"));
  set_raw(ZV_ENV_NAME("ZV_TEST_EMPTY"), ZV_ENV_NAME(""));
  unset_raw(ZV_ENV_NAME("ZV_TEST_UNSET"));
#ifdef _WIN32
  set_raw(L"ZV_TEST_UNICODE", L"\u6F9C\u5C91");
  // 0xD800 is a high surrogate, and without a low one after it the string has no valid UTF-8 form.
  set_raw(L"ZV_TEST_BAD", std::wstring{L'a', wchar_t(0xD800), L'b'});
#else
  set_raw("ZV_TEST_UNICODE", "\xE6\xBE\x9C\xE5\xB2\x91");
  // 0xFF occurs nowhere in valid UTF-8. The literal is split because "\xFFb" would read b as
  // another hex digit.
  set_raw("ZV_TEST_BAD",
          "a\xFF"
          "b");
#endif

  struct Row {
    const char* name;
    bool ok;
    std::string value;
    // Compared only when ok is false; the {} in the other rows is filler.
    EnvVarError error;
  };
  const Row rows[] = {
      {"ZV_TEST_VALUE", true, "C:\\x y", {}},
      {"ZV_TEST_EMPTY", true, "", {}},
      {"ZV_TEST_UNICODE", true, "\xE6\xBE\x9C\xE5\xB2\x91", {}},
      {"ZV_TEST_UNSET", false, "", EnvVarError::not_present},
      {"ZV_TEST_BAD", false, "", EnvVarError::not_unicode},
      {"", false, "", EnvVarError::not_present},
      {"ZV=TEST", false, "", EnvVarError::not_present},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto got = env_var(row.name);
    ASSERT_EQ(got.has_value(), row.ok);
    if (row.ok) {
      EXPECT_EQ(*got, row.value);
    } else {
      EXPECT_EQ(got.error(), row.error);
    }
  }

  // A folder may be named by a value that is not valid Unicode: the raw value stays usable.
  const auto bad = env_var_path("ZV_TEST_BAD");
  ASSERT_TRUE(bad.has_value());
#ifdef _WIN32
  EXPECT_EQ(bad->native(), (std::wstring{L'a', wchar_t(0xD800), L'b'}));
#else
  EXPECT_EQ(bad->native(),
            "a\xFF"
            "b");
#endif
  EXPECT_FALSE(env_var_path("ZV_TEST_UNSET").has_value());
  const auto empty = env_var_path("ZV_TEST_EMPTY");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

#ifdef _WIN32
TEST(EnvVar, LongValueGrowsTheBuffer) {
  const std::wstring long_value(5000, L'x');
  set_raw(L"ZV_TEST_LONG", long_value);
  const auto got = env_var("ZV_TEST_LONG");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, std::string(5000, 'x'));
}
#endif

}  // namespace
}  // namespace zv
