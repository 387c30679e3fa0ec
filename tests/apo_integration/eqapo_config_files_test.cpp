// The file operations on a configuration folder: the status report (with the
// Include line it adds) and the test that the folder exists. Writing the curve
// file is in eqapo_curve_test.cpp.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "apo_integration/eqapo_config_files.h"
#include "apo_integration/eqapo_config_dir.h"
#include "apo_integration/eqapo_include.h"
#include "base/path_display.h"
#include "eqapo_test_support.h"
#include "records/apo_results.h"

namespace zv::eqapo {
namespace {

namespace fs = std::filesystem;
using testing::in_json;
using testing::read_bytes;
using testing::TempFolder;
using testing::write_bytes;

// Runs the status report and the folder test against real temporary folders and compares the
// records returned, the lines reported and the bytes left on disk. check() keeps one call's record
// together with its reported lines, so a case can test both. The blocks of the first test share
// one folder and depend on their order: the folder starts absent, then lacks config.txt, then
// holds one without the Include line, then the same file with the line added by the block before.
// Blocks that put something unusable there remove it when a later block needs the name free.
struct Check {
  ApoCheckResult result;
  std::vector<std::string> lines;
};

// The callback is handed a view, so each line is copied into a string that outlives the call. The
// elevated flag is passed straight on and comes back as isElevated.
Check check(const fs::path& dir, bool elevated = false) {
  Check c;
  c.result = check_equalizer_apo(dir, elevated, [&](std::string_view line) { c.lines.emplace_back(line); });
  return c;
}

TEST(CheckEqualizerApoTest, Outcomes) {
  TempFolder root;
  const fs::path dir = root / "config";
  const std::string config = path_display(dir / "config.txt");
  {
    SCOPED_TRACE("no folder");
    const Check c = check(dir, true);
    // Comparing the whole JSON text fixes the key names, their order and the null for no error.
    // The path of delta_game.txt is reported even though its folder does not exist yet.
    EXPECT_EQ(serialize_apo_check_result(c.result),
              "{\"configPath\":\"" + in_json(config) + "\",\"configDir\":\"" + in_json(path_display(dir)) +
                  "\",\"configDirExists\":false,\"configExists\":false,\"deltaGamePath\":\"" +
                  in_json(path_display(dir / "delta_game.txt")) +
                  "\",\"includePresent\":false,\"includeInjected\":false,\"permissionDenied\":false,"
                  "\"isElevated\":true,\"error\":null}");
    EXPECT_TRUE(c.lines.empty());
  }
  fs::create_directory(dir);
  {
    SCOPED_TRACE("folder without config.txt");
    const Check c = check(dir);
    EXPECT_TRUE(c.result.config_dir_exists);
    EXPECT_FALSE(c.result.config_exists);
    EXPECT_FALSE(c.result.error);
    // A missing config.txt is neither an error nor something the check creates.
    EXPECT_FALSE(fs::exists(dir / "config.txt"));
  }
  {
    SCOPED_TRACE("config.txt a folder");
    fs::create_directory(dir / "config.txt");
    const Check c = check(dir);
    EXPECT_FALSE(c.result.config_exists);
    EXPECT_FALSE(c.result.include_present);
    EXPECT_FALSE(c.result.error);
    // fs::remove takes only an empty folder and throws otherwise, so this also shows that nothing
    // was put inside it.
    fs::remove(dir / "config.txt");
  }
  {
    SCOPED_TRACE("without the line: appended and said so");
    write_bytes(dir / "config.txt", "Preamp: 0 dB\n");
    const Check c = check(dir);
    EXPECT_TRUE(c.result.config_exists);
    EXPECT_TRUE(c.result.include_present);
    EXPECT_TRUE(c.result.include_injected);
    EXPECT_FALSE(c.result.error);
    // Comparing the whole vector means exactly one line was reported, not just that this one is
    // among them.
    EXPECT_EQ(c.lines, std::vector<std::string>{"[澜岑] 已向 " + config + " 追加 Include: delta_game.txt"});
    EXPECT_EQ(read_bytes(dir / "config.txt"), "Preamp: 0 dB\nInclude: delta_game.txt\n");
    // The check adds the line that names the curve file but does not make the curve file itself.
    EXPECT_FALSE(fs::exists(dir / "delta_game.txt"));
  }
  {
    SCOPED_TRACE("with the line: nothing to say");
    const Check c = check(dir);
    EXPECT_TRUE(c.result.include_present);
    EXPECT_FALSE(c.result.include_injected);
    EXPECT_TRUE(c.lines.empty());
  }
  {
    SCOPED_TRACE("UTF-16: reported, not appended");
    // The length 4 keeps the final zero byte, where the literal alone would end: the bytes are FF
    // FE 50 00, a little-endian mark and the letter P.
    const std::string utf16("\xFF\xFEP\0", 4);
    write_bytes(dir / "config.txt", utf16);
    const Check c = check(dir);
    EXPECT_TRUE(c.result.config_exists);
    EXPECT_FALSE(c.result.include_present);
    EXPECT_FALSE(c.result.include_injected);
    EXPECT_FALSE(c.result.permission_denied);
    ASSERT_TRUE(c.result.error);
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // wording of the cause open.
    EXPECT_EQ(c.result.error->rfind("无法读写 " + config + "：", 0), 0u) << *c.result.error;
    EXPECT_EQ(c.lines, std::vector<std::string>{"[澜岑] 无法准备 " + config + "：" + *c.result.error});
    EXPECT_EQ(read_bytes(dir / "config.txt"), utf16);
    fs::remove(dir / "config.txt");
  }
  {
    SCOPED_TRACE("past the cap: reported, not appended");
    // The spaces fill the cap exactly and the line end makes the file one byte too long.
    const std::string big = std::string(kConfigReadCap, ' ') + "\n";
    write_bytes(dir / "config.txt", big);
    const Check c = check(dir);
    EXPECT_TRUE(c.result.config_exists);
    EXPECT_FALSE(c.result.include_present);
    ASSERT_TRUE(c.result.error);
    EXPECT_NE(c.result.error->find(std::string(kTooLargeCause)), std::string::npos) << *c.result.error;
    EXPECT_TRUE(read_bytes(dir / "config.txt") == big);
    fs::remove(dir / "config.txt");
  }
#ifndef _WIN32
  {
    SCOPED_TRACE("config.txt cannot be examined (a link to itself)");
    // Following this link never ends, so the system answers with an error instead of "absent". The
    // report must pass that error on and not treat the file as simply missing.
    fs::create_symlink(dir / "config.txt", dir / "config.txt");
    const Check c = check(dir);
    EXPECT_TRUE(c.result.config_dir_exists);
    EXPECT_FALSE(c.result.config_exists);
    EXPECT_FALSE(c.result.include_present);
    EXPECT_FALSE(c.result.include_injected);
    EXPECT_FALSE(c.result.permission_denied);
    ASSERT_TRUE(c.result.error);
    EXPECT_EQ(*c.result.error,
              command_error_from_io(std::make_error_code(std::errc::too_many_symbolic_link_levels), dir / "config.txt")
                  .message);
    // Unlike the UTF-16 case, this error is only in the record and no line is reported.
    EXPECT_TRUE(c.lines.empty());
  }
#endif
}

TEST(VerifyApoInstallationTest, Outcomes) {
  TempFolder root;
  // Nothing was put into this folder, so the folder alone is enough here and config.txt is not
  // asked for.
  auto found = verify_apo_installation(root.path());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->config_dir, path_display(root.path()));
  // A path that does not exist and a path to a regular file must give the same error.
  for (const fs::path& missing : {root / "absent", root / "a-file"}) {
    write_bytes(root / "a-file", "");
    auto not_there = verify_apo_installation(missing);
    ASSERT_FALSE(not_there);
    EXPECT_EQ(serialize_command_error(not_there.error()),
              "{\"code\":\"notInstalled\",\"message\":\"尚未检测到 Equalizer APO 配置目录 " +
                  in_json(path_display(missing)) + "。请完成安装向导并点击「完成」，然后重试。\",\"path\":\"" +
                  in_json(path_display(missing)) + "\"}");
  }
}

}  // namespace
}  // namespace zv::eqapo
