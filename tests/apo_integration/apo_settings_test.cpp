/*
 * Sends settings through the `set_apo_config` command and compares the resulting file byte by
 * byte, then checks the file replacement underneath it. The command tests go through the fixture's
 * dispatcher and find the target folder through the environment variable, so changing that
 * variable redirects or breaks the next call. The last two tests call `replace_file_contents`
 * directly, one with a competing reader thread and one with a rename that is refused.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "apo_fixture.h"
#include "apo_integration/apo_files.h"

namespace zv::testing {
namespace {

// What a request with no fields must produce: every key is still written in this order, with 0 for
// numbers and switches and nothing after the equals sign for the two lists.
constexpr const char* kAllZero =
    "threshold=0\nratio=0\nknee=0\nattack=0\nrelease=0\nsidechain=0\nautogain=0\nwet_gain=0\nmix=0\n"
    "compressor=0\neq=0\neqfreq=\neqgain=\ngate=0\ngate_threshold=0\ngate_range=0\ngate_attack=0\n"
    "gate_release=0\ngate_hold=0\npreamp=0\noutput_gain=0\noutput_gain_on=0\n";

class ApoSettingsTest : public ApoFixture {
 protected:
  // The fixture only names `program_data` and does not create it, so a first successful write also
  // has to make both folder levels.
  fs::path settings_file() const { return program_data / "Zorvelin3" / "apo-config.ini"; }
};

TEST_F(ApoSettingsTest, GoldenFiles) {
  struct Case {
    const char* arguments;
    const char* file;
  };
  // In the last case 1e39 is too large for a float and comes out as `inf`, 1e-7 is spelled out
  // without an exponent, negative zero keeps its sign, and `bypass` leaves no trace in the text.
  const Case cases[] = {
      {R"({"settings":{}})", kAllZero},
      {R"({"settings":{"compressorThresholdDb":-18,"compressorRatio":4,"compressorSidechainHz":90,
           "compressorAutoGain":0.35,"compressorEnabled":true,"eqFrequencies":[31,62.5]}})",
       "threshold=-18\nratio=4\nknee=0\nattack=0\nrelease=0\nsidechain=90\nautogain=0.35\nwet_gain=0\nmix=0\n"
       "compressor=1\neq=0\neqfreq=31,62.5\neqgain=\ngate=0\ngate_threshold=0\ngate_range=0\ngate_attack=0\n"
       "gate_release=0\ngate_hold=0\npreamp=0\noutput_gain=0\noutput_gain_on=0\n"},
      // Each field a value of its own, so a key taking another field's value shows.
      {R"({"settings":[1,2,3,4,5,6,7,true,9,10,[11,11.5],[12,-12.25],true,14,true,16,17,18,19,20,true,22]})",
       "threshold=1\nratio=2\nknee=3\nattack=4\nrelease=5\nsidechain=6\nautogain=7\nwet_gain=9\nmix=10\n"
       "compressor=1\neq=1\neqfreq=12,-12.25\neqgain=11,11.5\ngate=1\ngate_threshold=16\ngate_range=17\n"
       "gate_attack=18\ngate_release=19\ngate_hold=20\npreamp=14\noutput_gain=22\noutput_gain_on=1\n"},
      // Lists of different lengths are written as they are, values unchecked.
      {R"({"settings":{"eqGains":[-0.0,1e-7,3e10],"eqFrequencies":[1e39],"preampDb":-4.5,"bypass":true}})",
       "threshold=0\nratio=0\nknee=0\nattack=0\nrelease=0\nsidechain=0\nautogain=0\nwet_gain=0\nmix=0\n"
       "compressor=0\neq=0\neqfreq=inf\neqgain=-0,0.0000001,30000000000\ngate=0\ngate_threshold=0\n"
       "gate_range=0\ngate_attack=0\ngate_release=0\ngate_hold=0\npreamp=-4.5\noutput_gain=0\n"
       "output_gain_on=0\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call("set_apo_config", c.arguments), result("null")) << c.arguments;
    // All cases write to the same path, so each one after the first also has to displace the text
    // of the case before.
    EXPECT_EQ(read_bytes(settings_file()), c.file) << c.arguments;
  }
}

TEST_F(ApoSettingsTest, SecondWriteReplacesTheWholeFile) {
  ASSERT_EQ(call("set_apo_config", R"({"settings":{"compressorRatio":4,"eqGains":[1,2,3,4,5,6,7,8,9,10]}})"),
            result("null"));
  const std::string first = read_bytes(settings_file());
  ASSERT_EQ(call("set_apo_config", R"({"settings":{}})"), result("null"));
  const std::string second = read_bytes(settings_file());
  EXPECT_EQ(second, kAllZero);
  std::istringstream lines(first);
  for (std::string line; std::getline(lines, line);) {
    // Only lines that the second, empty request must have reset are looked for; a line such as
    // `knee=0` rightly occurs in both texts.
    if (line == "ratio=4" || line.starts_with("eqgain=1")) {
      EXPECT_EQ(second.find(line), std::string::npos) << line;
    }
  }
  // Nothing but the settings file is left in its folder.
  std::vector<fs::path> entries(fs::directory_iterator(program_data / "Zorvelin3"), fs::directory_iterator());
  EXPECT_EQ(entries, std::vector<fs::path>{settings_file()});
}

TEST_F(ApoSettingsTest, ProgramDataUnsetOrNotUnicode) {
  struct Case {
    const char* value;  // null: unset
    const char* message;
  };
  // The second text is escaped twice: the byte FF and the inner quotes are first shown as `\xFF`
  // and `\"`, then JSON doubles those backslashes.
  const Case cases[] = {
      {nullptr, "\"environment variable not found\""},
      {"/tmp/zv-\xff-\"q\"", R"("environment variable was not valid unicode: \"/tmp/zv-\\xFF-\\\"q\\\"\"")"},
  };
  for (const Case& c : cases) {
    if (c.value) {
      ::setenv(kProgramDataVariable, c.value, 1);
    } else {
      ::unsetenv(kProgramDataVariable);
    }
    EXPECT_EQ(call("set_apo_config", R"({"settings":{}})"), error(c.message));
    EXPECT_FALSE(fs::exists("/tmp/zv-\xff-\"q\""));
  }
  // Both failures come before any folder is made, even the one the fixture had first named.
  EXPECT_FALSE(fs::exists(program_data));
}

TEST_F(ApoSettingsTest, FolderOrFileThatCannotBeWrittenGivesTheSystemText) {
  // A file where the folder should be, then a folder where the file should be.
  write_bytes(program_data, "");
  EXPECT_EQ(call("set_apo_config", R"({"settings":{}})"), error("\"Not a directory (os error 20)\""));
  fs::remove(program_data);
  // Creates the whole path as folders, so `apo-config.ini` itself is a directory and its parent is
  // usable.
  fs::create_directories(settings_file());
  EXPECT_EQ(call("set_apo_config", R"({"settings":{}})"), error("\"Is a directory (os error 21)\""));
  // The failed writes leave no temporary file behind.
  std::vector<fs::path> entries(fs::directory_iterator(program_data / "Zorvelin3"), fs::directory_iterator());
  EXPECT_EQ(entries, std::vector<fs::path>{settings_file()});
}

TEST_F(ApoSettingsTest, ReaderNeverSeesAPartialFile) {
  ApoConfig small;
  ApoConfig large;
  // Four thousand values per list make a text of tens of kilobytes, which gives the reader a real
  // chance to catch a write halfway.
  large.eqGains.assign(4000, -12.345678f);
  large.eqFrequencies.assign(4000, 12345.678f);
  const std::string texts[] = {apo_settings_text(small), apo_settings_text(large)};
  const fs::path file = root / "apo-config.ini";
  // The file has to exist before the reader starts, since `read_bytes` returns an empty string for
  // a missing file and that would count as partial.
  ASSERT_TRUE(replace_file_contents(file, texts[0]));

  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::atomic<int> partial{0};
  std::thread reader([&] {
    while (!stop.load()) {
      const std::string seen = read_bytes(file);
      // Either complete text is fine, whichever write came last; a mix, a cut or an empty read is
      // not.
      if (seen != texts[0] && seen != texts[1]) partial.fetch_add(1);
      reads.fetch_add(1);
    }
  });
  // Keep writing until the reader has looked many times, however busy the machine.
  for (int i = 0; i < 200 || reads.load() < 200; ++i) {
    ASSERT_TRUE(replace_file_contents(file, texts[i % 2]));
  }
  stop = true;
  reader.join();
  EXPECT_EQ(partial.load(), 0);
}

TEST_F(ApoSettingsTest, RefusedRenameRewritesInPlace) {
  const fs::path file = root / "apo-config.ini";
  // The old content is longer than the new, so a rewrite that did not cut the file would leave a
  // tail of x.
  write_bytes(file, std::string(5000, 'x'));
  std::vector<fs::path> renamed;
  // Stands in for the rename step: it notes the temporary file's path and fails without moving
  // anything.
  auto refuse = [&](const fs::path& from, const fs::path&) {
    renamed.push_back(from);
    return std::make_error_code(std::errc::permission_denied);
  };
  ASSERT_TRUE(replace_file_contents(file, kAllZero, refuse));
  EXPECT_EQ(read_bytes(file), kAllZero);
  ASSERT_EQ(renamed.size(), 1u);
  // The temporary file sits beside its target, which keeps the rename within one folder, and it is
  // gone once the fallback has written the target.
  EXPECT_EQ(renamed[0].parent_path(), root);
  EXPECT_FALSE(fs::exists(renamed[0]));
}

}  // namespace
}  // namespace zv::testing
