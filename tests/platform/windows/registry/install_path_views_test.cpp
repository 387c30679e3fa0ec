// Equalizer APO's installation folder read through the real registry's two views.
// The values are written by the system's own reg tool with /reg:64 and /reg:32, so
// the view each lands in is the system's doing, not ours.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>

#include "apo_integration/eqapo_config_dir.h"
#include "base/path_display.h"
#include "platform/windows/process/windows_processes.h"
#include "platform/windows/registry/windows_registry.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

// The same key spelled twice: the reg tool wants the hive in the name, while RegDeleteKeyExW takes
// the hive as a handle. Change both together, or clear() no longer removes what seed() writes.
const std::string kKey = "HKLM\\SOFTWARE\\EqualizerAPO";
const wchar_t* const kWideKey = L"SOFTWARE\\EqualizerAPO";

struct Seed {
  std::string type;  // "REG_SZ", "REG_EXPAND_SZ", "REG_DWORD"; empty: the key alone
  std::string data;
};

fs::path reg_tool() {
  wchar_t folder[MAX_PATH];
  const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  return fs::path(std::wstring(folder, n)) / "reg.exe";
}

// Empty on success, otherwise a description of the failure, so comparing the result with "" prints
// the reason. args must hold at least the verb, since args[0] goes into the message.
std::string reg(const std::vector<std::string>& args) {
  WindowsProcesses processes;
  auto run = processes.run_hidden(reg_tool(), args);
  if (!run) return "reg could not start: " + run.error().message;
  if (run->exit_code != 0)
    return "reg " + args[0] + " exited " + std::to_string(run->exit_code) + ": " + run->stdout_bytes;
  return {};
}

class InstallPathViewsTest : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }

  static void clear() {
    // The result is ignored because a view without the key is a normal starting state.
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kWideKey, view, 0);
  }

  // No seed leaves the view without the key; a seed with an empty type creates the key without
  // InstallPath. A failed assertion returns from this function only, so the caller carries on.
  static void seed(const char* view, const std::optional<Seed>& seed) {
    if (!seed) return;
    // /f overwrites without asking; a prompt would wait for an answer nobody can give.
    std::vector<std::string> args = {"add", kKey, view, "/f"};
    if (!seed->type.empty()) args.insert(args.end(), {"/v", "InstallPath", "/t", seed->type, "/d", seed->data});
    ASSERT_EQ(reg(args), "") << view;
  }

  WindowsRegistry registry_;
};

TEST_F(InstallPathViewsTest, SixtyFourBitViewFirstThenThirtyTwo) {
  struct Case {
    const char* name;
    std::optional<Seed> view64;
    std::optional<Seed> view32;
    std::string folder;
  };
  const std::string fallback = "C:\\Program Files\\EqualizerAPO\\config";
  // Expected folders: surrounding quotes are dropped and config is appended, but a path ending in
  // config.txt gives its parent, so %ProgramFiles(x86)%\EqualizerAPO\config.txt becomes
  // %ProgramFiles(x86)%\EqualizerAPO.
  const Case cases[] = {
      {"both views: the 64-bit one", Seed{"REG_SZ", "D:\\EQ64"}, Seed{"REG_SZ", "D:\\EQ32"}, "D:\\EQ64\\config"},
      {"only the 32-bit view", std::nullopt, Seed{"REG_SZ", "\"C:\\Program Files (x86)\\EqualizerAPO\""},
       "C:\\Program Files (x86)\\EqualizerAPO\\config"},
      {"an expandable text stays as stored", std::nullopt,
       Seed{"REG_EXPAND_SZ", "%ProgramFiles(x86)%\\EqualizerAPO\\config.txt"}, "%ProgramFiles(x86)%\\EqualizerAPO"},
      {"expandable in the 64-bit view", Seed{"REG_EXPAND_SZ", "%ProgramFiles%\\EqualizerAPO"}, std::nullopt,
       "%ProgramFiles%\\EqualizerAPO\\config"},
      // A key that opens without the value does not lead to the other view.
      {"64-bit key without the value", Seed{"", ""}, Seed{"REG_SZ", "D:\\EQ32"}, fallback},
      {"a number is no path", Seed{"REG_DWORD", "7"}, Seed{"REG_SZ", "D:\\EQ32"}, fallback},
      {"no key in either view", std::nullopt, std::nullopt, fallback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole table, so without this the first row's D:\EQ64 would still
    // answer for the second row.
    clear();
    seed("/reg:64", c.view64);
    seed("/reg:32", c.view32);
    EXPECT_EQ(path_display(eqapo::apo_config_dir(registry_, eqapo::ConfigDirSource::registry_only)), c.folder);
  }
}

TEST_F(InstallPathViewsTest, TheAdapterHandsBackTheStoredTypeAndUnits) {
  seed("/reg:32", Seed{"REG_EXPAND_SZ", "%SystemRoot%\\x"});
  auto key = registry_.open_key(RegistryHive::local_machine, "SOFTWARE\\EqualizerAPO", RegistryAccess::read,
                                RegistryView::wow64_32);
  ASSERT_TRUE(key) << key.error().message;
  auto value = (*key)->get_value("InstallPath");
  ASSERT_TRUE(value && value->has_value());
  EXPECT_EQ((*value)->type, RegistryValueType::expand_string);
  const std::u16string text = u"%SystemRoot%\\x";
  std::vector<std::uint8_t> bytes;
  // Each ASCII character is one UTF-16 unit, low byte first: 14 units make 28 bytes, and the
  // terminator brings the expected data to 30.
  for (char16_t unit : text) bytes.insert(bytes.end(), {static_cast<std::uint8_t>(unit), 0});
  bytes.insert(bytes.end(), {0, 0});
  EXPECT_EQ((*value)->data, bytes);

  // Only the 32-bit view was seeded, so finding the key here would mean the requested view was not
  // honoured.
  auto other = registry_.open_key(RegistryHive::local_machine, "SOFTWARE\\EqualizerAPO", RegistryAccess::read,
                                  RegistryView::wow64_64);
  ASSERT_FALSE(other);
  EXPECT_TRUE(other.error().not_found) << other.error().message;
}

}  // namespace
}  // namespace zv
