#include "records/apo_config.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace zv {
namespace {

using test::json_of;
using test::message_of;

TEST(ApoConfigRecord, EmptyObjectIsAllZero) {
  auto c = decode_apo_config_arg(json_of("{}"));
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, ApoConfig{});
  EXPECT_EQ(c->compressor_sidechain_hz, 0.0f);
  EXPECT_EQ(c->compressor_auto_gain, 0.0f);
  EXPECT_FALSE(c->eq_enabled);
  EXPECT_FALSE(c->output_gain_enabled);
  EXPECT_TRUE(c->eq_gains.empty() && c->eq_frequencies.empty());
}

TEST(ApoConfigRecord, OnlyPreamp) {
  auto c = decode_apo_config_arg(json_of(R"({"preampDb":-3.5})"));
  ASSERT_TRUE(c);
  ApoConfig expected;
  expected.preamp_db = -3.5f;
  EXPECT_EQ(*c, expected);
}

TEST(ApoConfigRecord, EngineSettingsObjectPassesUnchanged) {
  // The page's settings object: engine keys this record does not declare are ignored.
  auto c = decode_apo_config_arg(json_of(R"({
    "eqGains":[1,2,3],"eqFrequencies":[100,1000],"eqEnabled":true,"outputGainEnabled":true,
    "preampDb":-1,"bypass":"whatever","limiterEnabled":null,"limiterCeilingDb":[{}],
    "compressorDetectorMix":{"x":1},"compressorEnabled":true,"compressorThresholdDb":-20,
    "compressorRatio":4,"compressorKneeDb":6,"compressorAttackMs":5,"compressorReleaseMs":80,
    "compressorMix":0.5,"compressorWetGainDb":2,"gateEnabled":true,"gateThresholdDb":-50,
    "gateRangeDb":-30,"gateAttackMs":1,"gateHoldMs":20,"gateReleaseMs":100,"outputGainDb":3})"));
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->eq_gains, (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(c->eq_frequencies, (std::vector<float>{100, 1000}));
  EXPECT_TRUE(c->eq_enabled && c->output_gain_enabled && c->compressor_enabled && c->gate_enabled);
  EXPECT_EQ(c->compressor_sidechain_hz, 0.0f);
  EXPECT_EQ(c->compressor_auto_gain, 0.0f);
  EXPECT_EQ(c->compressor_mix, 0.5f);
  EXPECT_EQ(c->gate_hold_ms, 20.0f);
  EXPECT_EQ(c->output_gain_db, 3.0f);
}

TEST(ApoConfigRecord, Messages) {
  struct Case {
    const char* argument;
    const char* message;
  };
  const Case cases[] = {
      {R"({"eqGains":null})", "invalid type: null, expected a sequence"},
      {R"({"eqFrequencies":[100,"1000"]})", "invalid type: string \"1000\", expected f32"},
      {R"({"gateEnabled":0})", "invalid type: integer `0`, expected a boolean"},
      {R"({"outputGainEnabled":null})", "invalid type: null, expected a boolean"},
      {"[0,0,0,0,0,0,0,1]", "invalid type: integer `1`, expected a boolean"},
      {"[0,0,0,0,0,0,0,false,0,0,{}]", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_of(decode_apo_config_arg(json_of(c.argument))), c.message) << c.argument;
  }
}

TEST(ApoConfigRecord, ListsAndPositionalForm) {
  auto lists = decode_apo_config_arg(json_of(R"({"eqGains":[],"eqFrequencies":[1000]})"));
  ASSERT_TRUE(lists);
  EXPECT_TRUE(lists->eq_gains.empty());
  EXPECT_EQ(lists->eq_frequencies, std::vector<float>{1000.0f});

  auto seven = decode_apo_config_arg(json_of("[1,2,3,4,5,6,7]"));
  ASSERT_TRUE(seven);
  ApoConfig first_seven;
  first_seven.compressor_threshold_db = 1;
  first_seven.compressor_ratio = 2;
  first_seven.compressor_knee_db = 3;
  first_seven.compressor_attack_ms = 4;
  first_seven.compressor_release_ms = 5;
  first_seven.compressor_sidechain_hz = 6;
  first_seven.compressor_auto_gain = 7;
  EXPECT_EQ(*seven, first_seven);

  auto positional =
      decode_apo_config_arg(json_of("[1,2,3,4,5,6,7,true,9,10,[11],[12],true,14,true,16,17,18,19,20,true,22]"));
  auto keyed = decode_apo_config_arg(json_of(R"({
    "compressorThresholdDb":1,"compressorRatio":2,"compressorKneeDb":3,"compressorAttackMs":4,
    "compressorReleaseMs":5,"compressorSidechainHz":6,"compressorAutoGain":7,"compressorEnabled":true,
    "compressorWetGainDb":9,"compressorMix":10,"eqGains":[11],"eqFrequencies":[12],"eqEnabled":true,
    "preampDb":14,"gateEnabled":true,"gateThresholdDb":16,"gateRangeDb":17,"gateAttackMs":18,
    "gateReleaseMs":19,"gateHoldMs":20,"outputGainEnabled":true,"outputGainDb":22})"));
  ASSERT_TRUE(positional) << positional.error();
  ASSERT_TRUE(keyed) << keyed.error();
  // Each key lands in its own field, and each position in the field of the table.
  ApoConfig by_name;
  by_name.compressor_threshold_db = 1;
  by_name.compressor_ratio = 2;
  by_name.compressor_knee_db = 3;
  by_name.compressor_attack_ms = 4;
  by_name.compressor_release_ms = 5;
  by_name.compressor_sidechain_hz = 6;
  by_name.compressor_auto_gain = 7;
  by_name.compressor_enabled = true;
  by_name.compressor_wet_gain_db = 9;
  by_name.compressor_mix = 10;
  by_name.eq_gains = {11};
  by_name.eq_frequencies = {12};
  by_name.eq_enabled = true;
  by_name.preamp_db = 14;
  by_name.gate_enabled = true;
  by_name.gate_threshold_db = 16;
  by_name.gate_range_db = 17;
  by_name.gate_attack_ms = 18;
  by_name.gate_release_ms = 19;
  by_name.gate_hold_ms = 20;
  by_name.output_gain_enabled = true;
  by_name.output_gain_db = 22;
  EXPECT_EQ(*keyed, by_name);
  EXPECT_EQ(*positional, by_name);
}

}  // namespace
}  // namespace zv
