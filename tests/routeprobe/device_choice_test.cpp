/*
 * Checks how a capture or render device is picked: by search text when one is given, otherwise by
 * a naming rule with the host's default device as the last resort. One helper turns a table row
 * into a fake host and another flattens the chosen handle or the error into a string, so that the
 * rows compare plain text. The remaining tests read the host's event log as well, which shows the
 * names that were read, the handles that were released and whether the default was asked for.
 */
#include "routeprobe/device_choice.h"

#include <gtest/gtest.h>

#include "probe_fixture.h"

namespace zv::routeprobe {
namespace {

using namespace zv::routeprobe::testing;
using audio::AudioError;
using audio::ErrorKind;

struct Named {
  std::string id;
  std::optional<std::string> name;  // absent: unreadable
};

// Devices are added in the order given, and the "first match" rows depend on that order. An absent
// name makes an unreadable device, while an empty one is still a readable name.
FakeHost host_with(Direction direction, const std::vector<Named>& devices, std::optional<std::string> default_id) {
  FakeHost host;
  for (const auto& d : devices) {
    host.add_device(d.name ? fake_device(d.id, direction, *d.name) : unreadable(d.id, direction));
  }
  host.set_default(direction, std::move(default_id));
  return host;
}

// Which device a choice gave: its name (read through the handle), or the error's plain text.
std::string outcome(ProbeResult<DevicePtr> chosen) {
  if (!chosen) return "error: " + plain_text(chosen.error());
  // The first star unwraps the result and the second the device pointer. A chosen device whose
  // name cannot be read is still a success, which the row expecting "unreadable" relies on.
  auto name = audio::device_name(**chosen);
  return name ? *name : "unreadable";
}

struct ChoiceCase {
  std::string what;
  std::vector<Named> devices;
  std::optional<std::string> default_id;
  // Absent means that the naming rule decides. An empty string is a real search, which matches the
  // first readable name.
  std::optional<std::string> text;
  std::string expected;
};

TEST(ChooseCaptureDevice, Rules) {
  // Without text, the first name containing "cable output" in any letter case wins, even over the
  // default; then comes the default under any name, then an error. Text replaces the rule
  // altogether: "zzz" fails although both a cable and a default are there.
  const std::vector<ChoiceCase> cases = {
      {"first cable output wins",
       {{"m", "Mic"}, {"c1", "CABLE Output A"}, {"c2", "Cable Output B"}},
       "m",
       {},
       "CABLE Output A"},
      {"any case", {{"m", "Mic"}, {"c", "my cAbLe OuTpUt"}}, "m", {}, "my cAbLe OuTpUt"},
      {"unreadable passed over", {{"u", std::nullopt}, {"c", "cable output"}}, {}, {}, "cable output"},
      {"default whatever its name", {{"m", "Mic"}, {"v", "VB-Audio thing"}}, "v", {}, "VB-Audio thing"},
      {"no match, no default", {{"m", "Mic"}}, {}, {}, "error: no input device found"},
      {"no devices at all", {}, {}, {}, "error: no input device found"},
      {"text chosen by name, not by rule", {{"c", "CABLE Output"}, {"m", "USB Mic"}}, {}, "usb", "USB Mic"},
      {"text that matches nothing ignores the cable and the default",
       {{"c", "CABLE Output"}},
       "c",
       "zzz",
       "error: no input device matching \"zzz\""},
      {"empty text takes the first readable", {{"u", std::nullopt}, {"m", "Mic"}}, {}, "", "Mic"},
  };
  for (const auto& c : cases) {
    FakeHost host = host_with(Direction::Input, c.devices, c.default_id);
    EXPECT_EQ(outcome(choose_capture_device(host, c.text)), c.expected) << c.what;
  }
}

TEST(ChooseRenderDevice, Rules) {
  // Without text, names containing "cable" or "vb-audio" are dropped, then the preferred name wins
  // over earlier candidates, then the first candidate. In the first row CABLE Input is dropped and
  // Speakers is taken, although Headphones is the default. The default counts only when no
  // candidate is left, and the exclusions do not apply to it.
  const std::vector<ChoiceCase> cases = {
      {"first candidate", {{"c", "CABLE Input"}, {"s", "Speakers"}, {"h", "Headphones"}}, "h", {}, "Speakers"},
      {"hyperx preferred over earlier candidates",
       {{"s", "Speakers"}, {"x1", "HYPERX Cloud"}, {"x2", "hyperx Alpha"}},
       "s",
       {},
       "HYPERX Cloud"},
      {"hyperx with cable excluded", {{"x", "HyperX CABLE"}, {"s", "Speakers"}}, {}, {}, "Speakers"},
      {"hyperx with vb-audio excluded", {{"x", "HyperX (VB-Audio)"}, {"s", "Speakers"}}, {}, {}, "Speakers"},
      {"all excluded: default even if a cable",
       {{"c", "CABLE Input"}, {"v", "VB-Audio Point"}},
       "c",
       {},
       "CABLE Input"},
      {"excluded hyperx as the only device and default", {{"x", "HyperX VB-Audio"}}, "x", {}, "HyperX VB-Audio"},
      {"unreadable names: the default", {{"u", std::nullopt}}, "u", {}, "unreadable"},
      {"nothing at all", {{"c", "cable"}}, {}, {}, "error: no output device found"},
      {"text: exclusions do not apply", {{"s", "Speakers"}, {"c", "CABLE Input"}}, {}, "cable", "CABLE Input"},
      {"text that matches nothing", {{"s", "Speakers"}}, "s", "x", "error: no output device matching \"x\""},
  };
  for (const auto& c : cases) {
    FakeHost host = host_with(Direction::Output, c.devices, c.default_id);
    EXPECT_EQ(outcome(choose_render_device(host, c.text)), c.expected) << c.what;
  }
}

TEST(DeviceChoice, EnumerationFailureHasNoDefaultFallback) {
  const AudioError failure{ErrorKind::BackendError, "Failed to get device count: x"};
  for (const auto direction : {Direction::Input, Direction::Output}) {
    // The host has a working default, so a wrong fallback would succeed and be noticed.
    FakeHost host = host_with(direction, {{"d", "Device"}}, "d");
    host.fail_enumeration(direction, failure);
    auto chosen = direction == Direction::Input ? choose_capture_device(host, std::nullopt)
                                                : choose_render_device(host, std::nullopt);
    ASSERT_FALSE(chosen);
    EXPECT_EQ(chosen.error(), ProbeError(failure));
    EXPECT_TRUE(events_with(host, "default ").empty()) << "the default is not asked for";
    // Empty text would match the readable device, so only the failed enumeration can make this
    // search fail.
    auto searched = find_device_by_name(host, "", direction == Direction::Input);
    ASSERT_FALSE(searched);
    EXPECT_EQ(searched.error(), ProbeError(failure));
  }
}

TEST(DeviceChoice, AllButTheChosenDeviceAreReleasedBeforeReturning) {
  FakeHost host = host_with(Direction::Output, {{"a", "A"}, {"b", "B"}, {"x", "HyperX"}, {"c", "D"}}, {});
  auto chosen = choose_render_device(host, std::nullopt);
  ASSERT_TRUE(chosen);
  // The chosen handle is still alive here, so "release x" must not be in the log yet.
  EXPECT_EQ(events_with(host, "release "), (std::vector<std::string>{"release a", "release b", "release c"}));
  EXPECT_EQ(events_with(host, "name "), (std::vector<std::string>{"name a", "name b", "name x", "name c"}))
      << "every name is read once, the whole enumeration before the preference";
}

struct SearchCase {
  std::string what;
  std::string name;
  std::string text;
  bool matches;
};

TEST(FindDeviceByName, UnicodeLowercasing) {
  // Both sides are lowercased on their own and then compared as substrings. A capital sigma at a
  // word end becomes the final form, so "ΟΔΟΣ" gives "οδος", which contains "ος" but not the "σ"
  // that a lone "Σ" gives. Inside "ΟΣΟ" the sigma keeps the inner form, so the text "ΟΣ",
  // lowercased to "ος", is not found.
  const std::vector<SearchCase> cases = {
      {"greek capitals match small letters", "ΟΔΟΣ Speaker", "οδος", true},
      {"final sigma at a word end", "ΟΔΟΣ Speaker", "οδοσ", false},
      {"a lone capital sigma lowercases to the inner form", "ΟΔΟΣ", "Σ", false},
      {"the letter before the sigma makes the text final too", "ΟΔΟΣ", "ΟΣ", true},
      {"sigma inside a word keeps the inner form", "ΟΣΟ", "ΟΣ", false},
      {"sigma inside a word against the inner form", "ΟΣΟ", "οσ", true},
      {"dotted capital I lowercases to two characters", "İstanbul Out", "i", true},
      {"dotted capital I contains i + combining dot", "İstanbul Out", "i\xcc\x87stanbul", true},
      {"A umlaut in the text matches a umlaut in the name", "Kopfhörer ä", "Ä", true},
      {"no normalisation", "Cafe\xcc\x81", "caf\xc3\xa9", false},
      {"blanks count", "Speakers", " speakers", false},
      {"at the end", "USB Speakers", "speakers", true},
      {"in the middle", "USB Speakers 2", "b sp", true},
      {"longer than the name", "Spk", "spkr", false},
      {"empty text matches an empty name", "", "", true},
  };
  for (const auto& c : cases) {
    FakeHost host = host_with(Direction::Output, {{"d", c.name}}, {});
    auto found = find_device_by_name(host, c.text, false);
    EXPECT_EQ(found.has_value(), c.matches) << c.what;
  }
}

TEST(FindDeviceByName, FirstMatchAndErrorTexts) {
  FakeHost host = host_with(Direction::Input, {{"u", std::nullopt}, {"a", "Line In 1"}, {"b", "Line In 2"}}, {});
  auto found = find_device_by_name(host, "LINE", true);
  // The log is checked before outcome() reads the name through the handle again, so that it holds
  // the reads of the search alone.
  EXPECT_EQ(events_with(host, "name "), (std::vector<std::string>{"name u", "name a"}))
      << "devices after the match are not read";
  EXPECT_EQ(outcome(std::move(found)), "Line In 1");
  FakeHost only_unreadable = host_with(Direction::Input, {{"u", std::nullopt}}, {});
  EXPECT_EQ(outcome(find_device_by_name(only_unreadable, "", true)), "error: no input device matching \"\"");
  FakeHost none;
  auto missing = find_device_by_name(none, "Say \"hi\" \\", false);
  ASSERT_FALSE(missing);
  // The message already escapes the search text once, and the debug form quotes and escapes the
  // whole message again: a quote in the text becomes \" in the message and \\\" here.
  EXPECT_EQ(debug_form(missing.error()), R"("no output device matching \"Say \\\"hi\\\" \\\\\"")");
}

}  // namespace
}  // namespace zv::routeprobe
