/*
 * Checks how a parsed JSON argument becomes an ApoConfig, or an error message when a value has the
 * wrong kind. An argument may be an object, matched by key, or an array, matched by position, and
 * what it leaves out stays at zero, false or empty. Most tests decode a short JSON text and
 * compare the whole record, so a value that strays into another field is noticed as well.
 */
#include "records/apo_config.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace zv {
namespace {

using test::json_of;
using test::message_of;

TEST(ApoConfigRecord, EmptyObjectIsAllZero) {
  auto c = decode_apo_config_arg(json_of("{}"));
  // Stops the test here if decoding failed, since *c may be read only when there is a value.
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, ApoConfig{});
  EXPECT_EQ(c->compressorSidechainHz, 0.0f);
  EXPECT_EQ(c->compressorAutoGain, 0.0f);
  EXPECT_FALSE(c->eqEnabled);
  EXPECT_FALSE(c->outputGainEnabled);
  EXPECT_TRUE(c->eqGains.empty() && c->eqFrequencies.empty());
}

TEST(ApoConfigRecord, OnlyPreamp) {
  auto c = decode_apo_config_arg(json_of(R"({"preampDb":-3.5})"));
  ASSERT_TRUE(c);
  // Starting from a default record and setting one field also proves that the other fields were
  // left alone.
  ApoConfig expected;
  expected.preampDb = -3.5f;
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
  EXPECT_EQ(c->eqGains, (std::vector<float>{1, 2, 3}));
  // The two lists are decoded independently: three gains beside two frequencies are accepted at
  // this stage.
  EXPECT_EQ(c->eqFrequencies, (std::vector<float>{100, 1000}));
  EXPECT_TRUE(c->eqEnabled && c->outputGainEnabled && c->compressorEnabled && c->gateEnabled);
  // The page's object has no key for these two, so they keep their zero default.
  EXPECT_EQ(c->compressorSidechainHz, 0.0f);
  EXPECT_EQ(c->compressorAutoGain, 0.0f);
  EXPECT_EQ(c->compressorMix, 0.5f);
  EXPECT_EQ(c->gateHoldMs, 20.0f);
  EXPECT_EQ(c->outputGainDb, 3.0f);
}

TEST(ApoConfigRecord, Messages) {
  struct Case {
    const char* argument;
    const char* message;
  };
  // In the array cases the position decides the expected kind. Seven zeros fill the leading number
  // fields, so the eighth value, 1, meets compressorEnabled and is refused as a boolean. In the
  // last case the eleventh value, a map, meets eqGains.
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
  EXPECT_TRUE(lists->eqGains.empty());
  EXPECT_EQ(lists->eqFrequencies, std::vector<float>{1000.0f});

  // A short array is valid here: seven values fill the first seven positions and the remaining
  // fields keep their defaults.
  auto seven = decode_apo_config_arg(json_of("[1,2,3,4,5,6,7]"));
  ASSERT_TRUE(seven);
  ApoConfig first_seven;
  first_seven.compressorThresholdDb = 1;
  first_seven.compressorRatio = 2;
  first_seven.compressorKneeDb = 3;
  first_seven.compressorAttackMs = 4;
  first_seven.compressorReleaseMs = 5;
  first_seven.compressorSidechainHz = 6;
  first_seven.compressorAutoGain = 7;
  EXPECT_EQ(*seven, first_seven);

  // Numbers equal their own position counted from 1, so a value in the wrong field shows which
  // position it came from. Booleans stand at 8, 13, 15 and 21, and the lists at 11 and 12. Release
  // time comes before hold time, at 19 and 20.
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
  by_name.compressorThresholdDb = 1;
  by_name.compressorRatio = 2;
  by_name.compressorKneeDb = 3;
  by_name.compressorAttackMs = 4;
  by_name.compressorReleaseMs = 5;
  by_name.compressorSidechainHz = 6;
  by_name.compressorAutoGain = 7;
  by_name.compressorEnabled = true;
  by_name.compressorWetGainDb = 9;
  by_name.compressorMix = 10;
  by_name.eqGains = {11};
  by_name.eqFrequencies = {12};
  by_name.eqEnabled = true;
  by_name.preampDb = 14;
  by_name.gateEnabled = true;
  by_name.gateThresholdDb = 16;
  by_name.gateRangeDb = 17;
  by_name.gateAttackMs = 18;
  by_name.gateReleaseMs = 19;
  by_name.gateHoldMs = 20;
  by_name.outputGainEnabled = true;
  by_name.outputGainDb = 22;
  // Both forms are compared with a record filled in by field name, so a mistake shared by the two
  // decoders cannot hide behind their agreement.
  EXPECT_EQ(*keyed, by_name);
  EXPECT_EQ(*positional, by_name);
}

}  // namespace
}  // namespace zv
