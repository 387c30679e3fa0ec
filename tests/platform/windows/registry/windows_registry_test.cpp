/*
 * Checks the registry adapter against a real scratch key under HKEY_CURRENT_USER. The fixture
 * creates that key with direct Win32 calls, because opening through the adapter must not create
 * one, and removes it after each test. Values go in through one handle and are read back through
 * another, then deletion and missing keys are checked for their not-found errors.
 */
#include "platform/windows/registry/windows_registry.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace zv {
namespace {

class WindowsRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time off each other's key.
    path_ = "Software\\ZorvelinTest-" + std::to_string(GetCurrentProcessId());
    HKEY key = nullptr;
    const std::wstring wide(path_.begin(), path_.end());
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, wide.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  void TearDown() override {
    const std::wstring wide(path_.begin(), path_.end());
    RegDeleteTreeW(HKEY_CURRENT_USER, wide.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, wide.c_str());
  }
  std::string path_;
  WindowsRegistry registry_;
};

TEST_F(WindowsRegistryTest, ValuesKeepTypeAndBytes) {
  // The string is "C:" with its quotes and terminator, 10 bytes in UTF-16; the last name checks
  // that non-ASCII names survive.
  const std::vector<std::pair<std::string, RegistryValue>> values = {
      {"Zorvelin", {RegistryValueType::string, {'"', 0, 'C', 0, ':', 0, '"', 0, 0, 0}}},
      {"Number", {RegistryValueType::dword, {0x2a, 0, 0, 0}}},
      {"澜岑", {RegistryValueType::binary, {1, 2, 3}}},
  };
  auto writer = registry_.open_key(RegistryHive::current_user, path_, RegistryAccess::set_value);
  ASSERT_TRUE(writer) << writer.error().message;
  for (const auto& [name, value] : values) ASSERT_TRUE((*writer)->set_value(name, value)) << name;
  auto reader = registry_.open_key(RegistryHive::current_user, path_, RegistryAccess::read);
  ASSERT_TRUE(reader);
  for (const auto& [name, value] : values) {
    auto read = (*reader)->get_value(name);
    ASSERT_TRUE(read && read->has_value()) << name;
    EXPECT_EQ(**read, value) << name;
  }
  // Reading an absent value succeeds with an empty optional, whereas deleting one is an error.
  auto missing = (*reader)->get_value("Missing");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());

  ASSERT_TRUE((*writer)->delete_value("Zorvelin"));
  auto again = (*writer)->delete_value("Zorvelin");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().not_found);
  EXPECT_NE(again.error().message.find("(os error 2)"), std::string::npos) << again.error().message;
}

TEST_F(WindowsRegistryTest, MissingKeyIsNotCreated) {
  auto opened = registry_.open_key(RegistryHive::current_user, path_ + "\\Nope", RegistryAccess::set_value);
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().not_found);
  // Had the first open created the key, this one would succeed.
  auto again =
      registry_.open_key(RegistryHive::current_user, path_ + "\\Nope", RegistryAccess::read, RegistryView::wow64_64);
  EXPECT_FALSE(again);
}

}  // namespace
}  // namespace zv
