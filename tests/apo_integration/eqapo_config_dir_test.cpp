/*
 * Pins down where apo_config_dir finds the configuration folder: in the environment variable if
 * asked to look there, then in InstallPath of the 64-bit registry view, then of the 32-bit view,
 * and failing these in a fixed default. A table feeds well-formed and broken registry values
 * through a fake with two views and compares the resulting path as text. The fake also notes the
 * views it was asked for, so the order of the search is tested along with its result.
 */
#include "apo_integration/eqapo_config_dir.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/path_display.h"
#include "eqapo_test_support.h"
#include "platform/fake/registry/fake_registry.h"
#include "registry_values.h"

namespace zv::eqapo {
namespace {

using testing::ScopedEnv;

// Two registry views of one machine, so a test can tell which one was read.
class TwoViewRegistry final : public Registry {
 public:
  // Filled separately by a test, so that a key can exist in one view and be missing in the other.
  FakeRegistry view64, view32;
  std::vector<RegistryView> opened;

  Expected<std::unique_ptr<RegistryKey>, RegistryError> open_key(RegistryHive hive, const std::string& path,
                                                                 RegistryAccess access, RegistryView view) override {
    // Noted before the key is looked for, so an attempt that finds no key counts too.
    opened.push_back(view);
    if (view == RegistryView::wow64_32) return view32.open_key(hive, path, access, view);
    if (view == RegistryView::wow64_64) return view64.open_key(hive, path, access, view);
    // A call that leaves the view open would depend on whether the program is a 32-bit or a 64-bit
    // one, so the fake answers it with an error.
    return unexpected(RegistryError{"this program names its view", true});
  }
};

using test::reg_sz;
using test::utf16le_with_nul;

#ifdef _WIN32
// Registry values are built from UTF-16 text and results compared as UTF-8, hence the same root
// and separator in both forms.
const std::u16string R = u"C:\\";
const std::u16string S = u"\\";
const std::string R8 = "C:\\", S8 = "\\";
#else
const std::u16string R = u"/";
const std::u16string S = u"/";
const std::string R8 = "/", S8 = "/";
#endif
// The same text on every system, also where it is not a usable path.
const std::string kDefault = "C:\\Program Files\\EqualizerAPO\\config";

// key64 and value64 together tell two situations apart: true without a value is a key that lacks
// InstallPath, false without a value is no key at all. A value32 brings its key along.
struct Case {
  const char* name;
  std::optional<RegistryValue> value64;  // under a 64-bit key that exists
  bool key64 = true;
  std::optional<RegistryValue> value32;  // under a 32-bit key, when given
  std::string expected;
};

TEST(ConfigDirTest, FromTheRegistry) {
  RegistryValue odd = reg_sz(R + u"Odd");
  odd.data.pop_back();  // an odd count: the last byte is ignored, the text ends there
  // A NUL written inside the literal would end the text when it is turned into a string, so it is
  // added as a string of length one.
  RegistryValue embedded_nul = reg_sz(R + u"Cut" + std::u16string(1, u'\0') + u"Rest");
  // D800 is the first half of a surrogate pair without its second. The value is dropped as a whole
  // instead of being repaired into some other path.
  RegistryValue lone_surrogate = reg_sz(R + u"Bad" + std::u16string(1, static_cast<char16_t>(0xD800)));

  // Blanks, the wide U+3000 among them, and quotes are taken off the ends first. Then "config" is
  // added unless the last component already is that in any case, whose spelling is kept: /APO
  // gives /APO/config, /APO/CONFIG stays. A last component config.txt is dropped and nothing
  // added, so /APO/Config.TXT gives /APO. A value of the wrong type, an empty one, a root or a
  // trailing ".." gives the default. A 64-bit key without the value also ends the search, even
  // when the 32-bit view has one.
  const std::vector<Case> cases = {
      {"64-bit view", reg_sz(R + u"Program Files" + S + u"EqualizerAPO"), true, std::nullopt,
       R8 + "Program Files" + S8 + "EqualizerAPO" + S8 + "config"},
      {"32-bit fallback when the 64-bit key is missing", std::nullopt, false, reg_sz(R + u"x86APO"),
       R8 + "x86APO" + S8 + "config"},
      {"a key without the value does not fall back", std::nullopt, true, reg_sz(R + u"x86APO"), kDefault},
      {"neither key", std::nullopt, false, std::nullopt, kDefault},
      {"wrong type", RegistryValue{RegistryValueType::binary, utf16le_with_nul(R + u"APO")}, true, std::nullopt,
       kDefault},
      {"a number", RegistryValue{RegistryValueType::dword, {1, 0, 0, 0}}, true, std::nullopt, kDefault},
      {"REG_EXPAND_SZ is not expanded", reg_sz(u"%ProgramFiles%" + S + u"APO", RegistryValueType::expand_string), true,
       std::nullopt, "%ProgramFiles%" + S8 + "APO" + S8 + "config"},
      {"quotes and blanks", reg_sz(u" \t\"" + R + u"Program Files" + S + u"EqualizerAPO\"\u3000 "), true, std::nullopt,
       R8 + "Program Files" + S8 + "EqualizerAPO" + S8 + "config"},
      {"nothing but quotes", reg_sz(u" \"\" "), true, std::nullopt, kDefault},
      {"empty", reg_sz(u""), true, std::nullopt, kDefault},
      {"ends in config", reg_sz(R + u"APO" + S + u"config"), true, std::nullopt, R8 + "APO" + S8 + "config"},
      {"ends in CONFIG", reg_sz(R + u"APO" + S + u"CONFIG"), true, std::nullopt, R8 + "APO" + S8 + "CONFIG"},
      {"ends in config.txt", reg_sz(R + u"APO" + S + u"Config.TXT"), true, std::nullopt, R8 + "APO"},
      {"a trailing separator", reg_sz(R + u"APO" + S), true, std::nullopt, R8 + "APO" + S8 + "config"},
      {"a root", reg_sz(R), true, std::nullopt, kDefault},
      {"a trailing ..", reg_sz(R + u"APO" + S + u".."), true, std::nullopt, kDefault},
      {"invalid UTF-16", lone_surrogate, true, std::nullopt, kDefault},
      {"an odd byte count", odd, true, std::nullopt, R8 + "Odd" + S8 + "config"},
      {"text ends at the first NUL", embedded_nul, true, std::nullopt, R8 + "Cut" + S8 + "config"},
  };
  // Removes the variable for the length of the test; one set on the machine would win over every
  // row of the table.
  ScopedEnv no_override(std::string(kConfigDirVariable), std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoViewRegistry registry;
    if (c.key64) registry.view64.add_key(RegistryHive::local_machine, "SOFTWARE\\EqualizerAPO");
    if (c.value64)
      registry.view64.put(RegistryHive::local_machine, "SOFTWARE\\EqualizerAPO", "InstallPath", *c.value64);
    if (c.value32) {
      registry.view32.add_key(RegistryHive::local_machine, "SOFTWARE\\EqualizerAPO");
      registry.view32.put(RegistryHive::local_machine, "SOFTWARE\\EqualizerAPO", "InstallPath", *c.value32);
    }
    EXPECT_EQ(path_display(apo_config_dir(registry, ConfigDirSource::environment_first)), c.expected);
    // front() below needs at least one entry, so an empty list has to end the test here.
    ASSERT_FALSE(registry.opened.empty());
    EXPECT_EQ(registry.opened.front(), RegistryView::wow64_64);
    // One look is enough when the 64-bit key exists, whatever its value is worth. The second
    // happens just when that key is missing.
    EXPECT_EQ(registry.opened.size(), c.key64 ? 1u : 2u);
  }
}

TEST(ConfigDirTest, TheEnvironmentOverridesUnlessEmptyOrNotAsked) {
  TwoViewRegistry registry;
  registry.view64.add_key(RegistryHive::local_machine, "SOFTWARE\\EqualizerAPO");
  registry.view64.put(RegistryHive::local_machine, "SOFTWARE\\EqualizerAPO", "InstallPath", reg_sz(R + u"Reg"));
  // Differs from both the variable's text and the default, so the result shows which source was
  // used.
  const std::string from_registry = R8 + "Reg" + S8 + "config";
  {
    // Taken unchanged: not trimmed, not checked.
    ScopedEnv set(std::string(kConfigDirVariable), std::string(" relative dir "));
    EXPECT_EQ(path_display(apo_config_dir(registry, ConfigDirSource::environment_first)), " relative dir ");
    // The variable is still set here; registry_only must pass it over.
    EXPECT_EQ(path_display(apo_config_dir(registry, ConfigDirSource::registry_only)), from_registry);
  }
  {
    // An empty variable counts as none. Taken as it is, it would give an empty path.
    ScopedEnv empty(std::string(kConfigDirVariable), std::string(""));
    EXPECT_EQ(path_display(apo_config_dir(registry, ConfigDirSource::environment_first)), from_registry);
  }
}

}  // namespace
}  // namespace zv::eqapo
