#include "apo_integration/eqapo_curve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "apo_integration/eqapo_config_commands.h"
#include "base/path_display.h"
#include "eqapo_test_support.h"

namespace zv::eqapo {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;
using testing::TempFolder;
using testing::write_bytes;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(FormatNumberTest, CorrectlyRoundedAndTrimmed) {
  struct Case {
    double value;
    int decimals;
    const char* text;
  };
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

WriteEqConfigRequest graphic(bool enabled, std::vector<GraphicBandPayload> bands, QuickShaping amounts) {
  return {enabled, EqPayload{EqPayload::Graphic{std::move(bands)}}, amounts};
}

struct Golden {
  const char* name;
  WriteEqConfigRequest request;
  std::string text;
  std::uint64_t filters;
};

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
    write_bytes(dir / "config.txt", "Preamp: -3 dB\r\n");
    write_bytes(dir / "delta_game.txt", std::string(4096, 'x'));  // a longer file before
    auto written = write_eq_config(dir.path(), g.request);
    ASSERT_TRUE(written) << written.error().message;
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
  fs::create_hard_link(dir / "delta_game.txt", dir / "held-by-a-reader");
  auto written = write_eq_config(dir.path(), parametric(true, {}, {0, 0, 0}));
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(read_bytes(dir / "delta_game.txt"), "Preamp: 0 dB\n\n# === EQ SECTION ===\n\n# === VST SECTION ===\n");
  EXPECT_EQ(read_bytes(dir / "held-by-a-reader"), "Preamp: 0 dB\nold curve\n");
  EXPECT_EQ(fs::hard_link_count(dir / "delta_game.txt"), 1u);
}
#endif

TEST(CurveFileTest, ErrorPaths) {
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
    fs::create_directory(dir / "delta_game.txt");
    auto blocked = write_eq_config(dir.path(), request);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().path, path_display(dir / "delta_game.txt"));
    EXPECT_EQ(blocked.error().message.rfind("无法读写 " + path_display(dir / "delta_game.txt") + "：", 0), 0u)
        << blocked.error().message;
    EXPECT_EQ(read_bytes(dir / "config.txt"), "Include: delta_game.txt\n");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 2u);
  }
  {
    // config.txt in UTF-16 is answered before anything is written.
    TempFolder dir;
    write_bytes(dir / "config.txt", std::string("\xFF\xFEP\0", 4));
    auto refused = write_eq_config(dir.path(), request);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "ioError");
    EXPECT_EQ(refused.error().path, path_display(dir / "config.txt"));
    EXPECT_FALSE(fs::exists(dir / "delta_game.txt"));
  }
}

}  // namespace
}  // namespace zv::eqapo
