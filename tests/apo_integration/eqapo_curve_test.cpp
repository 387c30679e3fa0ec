/*
 * Checks how an equalizer request becomes text and how that text reaches the folder. Number
 * formatting is tested alone; then whole requests are written into fresh folders and compared byte
 * for byte with the expected curve file. The remaining tests look at the file operation itself:
 * replacement under the old name, links and rights, a folder closed to new files, and errors. A
 * write needs an existing config.txt, puts the Include line there first and makes no curve file
 * when that step fails.
 */
#include "apo_integration/eqapo_curve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "apo_integration/eqapo_config_files.h"
#include "base/path_display.h"
#include "eqapo_test_support.h"
#ifndef _WIN32
#include "second_user.h"
#endif

namespace zv::eqapo {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::TempFolder;
using testing::write_bytes;

// NaN and the infinities stand in bands and in quick shaping amounts below; a band that holds one
// is left out, and an amount that is one adds no filter.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(FormatNumberTest, CorrectlyRoundedAndTrimmed) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  };
  // Zeros are trimmed only after the decimal point: 180 with one decimal gives "180", and 100 with
  // none stays "100". A value that rounds to zero loses its minus sign, as -0.001 does, and 1e21
  // is written out without an exponent.
  const std::vector<Case> cases = {
      {180, 1, "180"},      {0.8, 1, "0.8"},    {62.5, 1, "62.5"},
      {-3.456, 2, "-3.46"}, {0.125, 2, "0.12"},  // an exact tie goes to the even digit
      {0.375, 2, "0.38"},   {2.675, 2, "2.67"},  // the double lies just below 2.675
      {-0.005, 2, "-0.01"},                      // the double lies just beyond -0.005
      {-0.0, 2, "0"},       {-0.001, 2, "0"},   {24, 2, "24"},
      {0.05, 2, "0.05"},    {100, 0, "100"},    {2.5, 0, "2"},
      {3.5, 0, "4"},        {-0.4, 0, "0"},     {1e21, 1, "1000000000000000000000"},
      {20000, 1, "20000"},  {0.1, 2, "0.1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_number(c.value, c.decimals), c.text) << c.value << " with " << c.decimals;
  }
}

WriteEqConfigRequest parametric(bool enabled, std::vector<ParametricBandPayload> bands, QuickShaping amounts) {
  return {enabled, EqPayload{EqPayload::Parametric{std::move(bands)}}, amounts};
}

// A graphic band is a frequency and a gain, without the Q that a parametric band has as its third
// number.
WriteEqConfigRequest graphic(bool enabled, std::vector<GraphicBandPayload> bands, QuickShaping amounts) {
  return {enabled, EqPayload{EqPayload::Graphic{std::move(bands)}}, amounts};
}

// The filters field is the expected filter_count. Each parametric band and each quick shaping
// filter counts as one, but a whole GraphicEQ line also counts as one: the first case gives 4 + 3
// = 7, the second 1 + 2 = 3.
struct Golden {
  const char* name;
  WriteEqConfigRequest request;
  std::string text;
  std::uint64_t filters;
};

// Finite values out of range are clamped: {10, 30, 20} becomes 20 Hz, 24 dB, Q 10, and {30000,
// -30, 0.01} becomes 20000 Hz, -24 dB, Q 0.1. Parametric bands with a zero Q, a negative frequency
// or a non-finite number are dropped, which leaves four of the nine. The graphic band at 0 Hz is
// kept and moved to 20, and graphic bands stay in the order given, so 20 appears twice. Disabling
// a request changes only the preamp to -inf dB; its filters are still written.
std::vector<Golden> goldens() {
  return {
      {"parametric, clamped, with quick shaping",
       parametric(true,
                  {{10, 30, 20},
                   {1000, -3.456, 1.41},
                   {62.5, 2.675, 0.7071},
                   {500, 3, 0},
                   {kNaN, 1, 1},
                   {-5, 1, 1},
                   {300, kInf, 1},
                   {300, 1, kInf},
                   {30000, -30, 0.01}},
                  {100, 150, 1}),
       "Preamp: 0 dB\n"
       "\n"
       "# === EQ SECTION ===\n"
       "Filter: ON PK Fc 20 Hz Gain 24 dB Q 10\n"
       "Filter: ON PK Fc 1000 Hz Gain -3.46 dB Q 1.41\n"
       "Filter: ON PK Fc 62.5 Hz Gain 2.67 dB Q 0.71\n"
       "Filter: ON PK Fc 20000 Hz Gain -24 dB Q 0.1\n"
       "Filter: ON PK Fc 180 Hz Gain -4.5 dB Q 0.8\n"
       "Filter: ON PK Fc 3500 Hz Gain -2.5 dB Q 0.9\n"
       "Filter: ON PK Fc 2200 Hz Gain 5 dB Q 0.85\n"
       "\n"
       "# === VST SECTION ===\n",
       7},
      {"graphic, disabled",
       graphic(false, {{10, -30}, {1000, 2.675}, {kNaN, 1}, {0, 3}, {25000, 0.001}, {100, kInf}}, {-5, kNaN, 50}),
       "Preamp: -inf dB\n"
       "\n"
       "# === EQ SECTION ===\n"
       "GraphicEQ: 20 -24; 1000 2.67; 20 3; 20000 0\n"
       "Filter: ON PK Fc 80 Hz Gain -2 dB Q 0.7\n"
       "Filter: ON PK Fc 8000 Hz Gain -1.25 dB Q 0.7\n"
       "\n"
       "# === VST SECTION ===\n",
       3},
      {"empty", parametric(true, {}, {0, 0, 0}), "Preamp: 0 dB\n\n# === EQ SECTION ===\n\n# === VST SECTION ===\n", 0},
      {"graphic without a usable band, disabled", graphic(false, {{kNaN, 0}}, {kInf, -kInf, kNaN}),
       "Preamp: -inf dB\n\n# === EQ SECTION ===\n\n# === VST SECTION ===\n", 0},
  };
}

TEST(CurveFileTest, GoldenFiles) {
  for (const Golden& g : goldens()) {
    SCOPED_TRACE(g.name);
    TempFolder dir;
    // The CRLF here decides the line end expected after the added Include line, and the -3 dB must
    // survive: the preamp of the request belongs to the curve file alone.
    write_bytes(dir / "config.txt", "Preamp: -3 dB\r\n");
    write_bytes(dir / "delta_game.txt", std::string(4096, 'x'));  // a longer file before
    auto written = write_eq_config(dir.path(), g.request);
    ASSERT_TRUE(written) << written.error().message;
    // An exact match also shows that none of the 4096 old bytes remain behind the shorter new
    // text.
    EXPECT_EQ(read_bytes(dir / "delta_game.txt"), g.text);
    EXPECT_EQ(written->path, path_display(dir / "delta_game.txt"));
    EXPECT_EQ(written->preamp, g.request.enabled ? "0 dB" : "-inf dB");
    EXPECT_EQ(written->filter_count, g.filters);
    EXPECT_EQ(read_bytes(dir / "config.txt"), "Preamp: -3 dB\r\nInclude: delta_game.txt\r\n");
    // Nothing left beside the two files (no temporary file).
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 2u);
  }
}

#ifndef _WIN32
// Equalizer APO reloads on every change: the new text must arrive as a new file
// under the old name, never as the old file emptied and filled again. A second
// name of the old file stands in for a reader that still has it open.
TEST(CurveFileTest, TheOldFileIsReplacedNotRewrittenInPlace) {
  TempFolder dir;
  write_bytes(dir / "config.txt", "Include: delta_game.txt\n");
  write_bytes(dir / "delta_game.txt", "Preamp: 0 dB\nold curve\n");
  // Both names lead to the same file, so writing in place would change the text under both.
  // Replacement leaves the old text under this one.
  fs::create_hard_link(dir / "delta_game.txt", dir / "held-by-a-reader");
  auto written = write_eq_config(dir.path(), parametric(true, {}, {0, 0, 0}));
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(read_bytes(dir / "delta_game.txt"), "Preamp: 0 dB\n\n# === EQ SECTION ===\n\n# === VST SECTION ===\n");
  EXPECT_EQ(read_bytes(dir / "held-by-a-reader"), "Preamp: 0 dB\nold curve\n");
  // A count of 1 shows that the curve name now leads to a new file that does not share its data
  // with the held one.
  EXPECT_EQ(fs::hard_link_count(dir / "delta_game.txt"), 1u);
}

// The curve file is written as the folder and the file allow: its rights and a
// link to it stay, a leftover of an interrupted write goes.
TEST(CurveFileTest, RightsLinksAndLeftoversOfTheCurveFile) {
  const std::string written_text = "Preamp: 0 dB\n\n# === EQ SECTION ===\n\n# === VST SECTION ===\n";
  TempFolder dir;
  write_bytes(dir / "config.txt", "Include: delta_game.txt\n");
  write_bytes(dir / "curve-elsewhere.txt", "old");
  // The target is read-only for everyone; the write must still succeed and the file must end up
  // with the same rights.
  fs::permissions(dir / "curve-elsewhere.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // The relative target is resolved from the folder that holds the link, so it means the file made
  // above.
  fs::create_symlink("curve-elsewhere.txt", dir / "delta_game.txt");
  // This is the curve file's own name with digits and .tmp added; a later write must recognise it
  // as a leftover and delete it.
  write_bytes(dir / "delta_game.txt.1765900000-3.tmp", "left by a killed write");
  auto written = write_eq_config(dir.path(), parametric(true, {}, {0, 0, 0}));
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_TRUE(fs::is_symlink(dir / "delta_game.txt"));
  EXPECT_EQ(read_bytes(dir / "curve-elsewhere.txt"), written_text);
  // fs::status follows the link, so these are the rights of the target, while is_symlink above
  // looks at the link itself.
  EXPECT_EQ(fs::status(dir / "curve-elsewhere.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  EXPECT_FALSE(fs::exists(dir / "delta_game.txt.1765900000-3.tmp"));
}

// A user who may write the curve file but not make files beside it (the folder
// is closed) still gets the curve written, in place.
TEST(CurveFileTest, AFolderThatTakesNoNewFileIsWrittenInPlace) {
  const std::string written_text = "Preamp: 0 dB\n\n# === EQ SECTION ===\n\n# === VST SECTION ===\n";
  // This test runs twice. The outer run, as root, prepares the folder and starts the test again as
  // the other user; that second run enters this branch, does only the write and returns.
  if (zv::testing::running_as_user()) {
    // The outer run passes this variable in its rerun_as call below.
    auto written = write_eq_config(std::getenv("ZV_CURVE_FOLDER"), parametric(true, {}, {0, 0, 0}));
    EXPECT_TRUE(written) << written.error().message;
    return;
  }
  const auto user = zv::testing::test_user("zv-tester");
  if (!user) GTEST_SKIP() << "needs root to act as another user";
  TempFolder dir;
  const fs::path folder = dir / "config";
  fs::create_directories(folder);
  write_bytes(folder / "config.txt", "Include: delta_game.txt\n");
  // 5000 bytes are more than the new text, so a write in place must also shorten the file or old
  // bytes would follow the curve.
  write_bytes(folder / "delta_game.txt", std::string(5000, 'x'));
  const auto rw = fs::perms::owner_read | fs::perms::owner_write;
  // Others get only the right to pass through, which the user needs to reach the config folder
  // inside.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec);
  zv::testing::give_to(*user, folder / "config.txt", rw);
  zv::testing::give_to(*user, folder / "delta_game.txt", rw);
  // Without the write right on the folder its owner can open the files in it but can neither add a
  // temporary file nor rename one over the curve file.
  zv::testing::give_to(*user, folder, fs::perms::owner_read | fs::perms::owner_exec);
  // An expectation that fails in the second run shows up here as a status other than 0.
  ASSERT_EQ(zv::testing::rerun_as(*user, {"ZV_CURVE_FOLDER=" + folder.string()}), 0);
  EXPECT_EQ(read_bytes(folder / "delta_game.txt"), written_text);
}
#endif

TEST(CurveFileTest, ErrorPaths) {
  // The one band is usable, so each failure below comes from the state of the folder and not from
  // the request.
  const WriteEqConfigRequest request = parametric(true, {{100, 1, 1}}, {0, 0, 0});
  {
    TempFolder dir;
    auto missing = write_eq_config(dir.path(), request);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, "notInstalled");
    EXPECT_EQ(missing.error().message, "未找到 Equalizer APO 配置文件：" + path_display(dir / "config.txt"));
    EXPECT_EQ(missing.error().path, path_display(dir / "config.txt"));
    EXPECT_FALSE(fs::exists(dir / "delta_game.txt"));
  }
  {
    TempFolder dir;
    // A folder under the name config.txt does not count as the configuration file and gives the
    // same code as a missing one.
    fs::create_directory(dir / "config.txt");
    auto folder = write_eq_config(dir.path(), request);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().code, "notInstalled");
    EXPECT_EQ(folder.error().path, path_display(dir / "config.txt"));
  }
  {
    // The Include line goes in first and stays when the curve file cannot be written.
    TempFolder dir;
    write_bytes(dir / "config.txt", "");
    // A folder in the place of the curve file blocks the write after config.txt has already been
    // changed.
    fs::create_directory(dir / "delta_game.txt");
    auto blocked = write_eq_config(dir.path(), request);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().path, path_display(dir / "delta_game.txt"));
    EXPECT_EQ(blocked.error().message.rfind("无法读写 " + path_display(dir / "delta_game.txt") + "：", 0), 0u)
        << blocked.error().message;
    EXPECT_EQ(read_bytes(dir / "config.txt"), "Include: delta_game.txt\n");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
    // The two entries are config.txt and the blocking folder, so the failed write left no
    // temporary file.
    EXPECT_EQ(entries, 2u);
  }
  {
    // config.txt in UTF-16 is answered before anything is written.
    TempFolder dir;
    write_bytes(dir / "config.txt", std::string("\xFF\xFEP\0", 4));
    auto refused = write_eq_config(dir.path(), request);
    ASSERT_FALSE(refused);
    // The file is there but cannot take the line, hence ioError and not the notInstalled of a
    // missing file.
    EXPECT_EQ(refused.error().code, "ioError");
    EXPECT_EQ(refused.error().path, path_display(dir / "config.txt"));
    EXPECT_FALSE(fs::exists(dir / "delta_game.txt"));
  }
}

}  // namespace
}  // namespace zv::eqapo
