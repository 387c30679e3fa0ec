// The common rules of decoding parsed arguments, shown on the records that use
// them: kinds, null, undeclared keys, key order, positional forms, messages.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "records/apo_config.h"
#include "records/engine_records.h"
#include "records/eq_payload.h"
#include "test_support.h"

namespace zv {
namespace {

using test::json_of;
using test::message_of;

struct MessageCase {
  const char* argument;
  const char* message;
};

TEST(DecodeRules, ApoConfigArgumentMessages) {
  // The kind named in a message follows the spelling of the number: 1 is an integer, while 1.0 and
  // 1e21 are floating point. In the ill-formed string, E6 BE is a three-byte character cut short
  // by the b and gives one U+FFFD, while FF, C0 and 80 give one each. The long array holds 23
  // values for 22 fields, so its length is reported; with eight values the last one lands on
  // compressorEnabled and fails by kind.
  const MessageCase cases[] = {
      {R"({"preampDb":null})", "invalid type: null, expected f32"},
      {R"({"preampDb":"3"})", "invalid type: string \"3\", expected f32"},
      {R"({"preampDb":true})", "invalid type: boolean `true`, expected f32"},
      {R"({"preampDb":[]})", "invalid type: sequence, expected f32"},
      {R"({"preampDb":{}})", "invalid type: map, expected f32"},
      {R"({"compressorEnabled":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"compressorEnabled":-3})", "invalid type: integer `-3`, expected a boolean"},
      {R"({"compressorEnabled":1.0})", "invalid type: floating point `1.0`, expected a boolean"},
      {R"({"compressorEnabled":1e21})", "invalid type: floating point `1e21`, expected a boolean"},
      {R"({"compressorEnabled":-0.0})", "invalid type: floating point `-0.0`, expected a boolean"},
      {R"({"compressorEnabled":0.00025})", "invalid type: floating point `0.00025`, expected a boolean"},
      {R"({"compressorEnabled":"true"})", "invalid type: string \"true\", expected a boolean"},
      {R"({"eqGains":null})", "invalid type: null, expected a sequence"},
      {R"({"eqGains":[1,"2"]})", "invalid type: string \"2\", expected f32"},
      // The smaller key is reported, whatever order the page wrote them in.
      {R"({"gateRangeDb":"a","compressorMix":"b"})", "invalid type: string \"b\", expected f32"},
      {R"({"eqGains":"x","compressorMix":"y"})", "invalid type: string \"y\", expected f32"},
      {R"({"eqEnabled":0,"eqFrequencies":0,"eqGains":0})", "invalid type: integer `0`, expected a boolean"},
      {R"({"outputGainDb":"q\"b\\s\tt\rr\nn\u0001\u007f\u0085é"})",
       "invalid type: string \"q\\\"b\\\\s\\tt\\rr\\nn\\u{1}\\u{7f}\\u{85}é\", expected f32"},
      // Bytes that are no UTF-8 (the reader passes them through) still give a
      // message of valid text: one U+FFFD for each maximal ill-formed part.
      {"{\"outputGainDb\":\"a\xE6\xBE"
       "b\xFF\xC0\x80\"}",
       "invalid type: string \"a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\", expected f32"},
      {"null", "invalid type: null, expected struct ApoConfig"},
      {"\"settings\"", "invalid type: string \"settings\", expected struct ApoConfig"},
      {"7", "invalid type: integer `7`, expected struct ApoConfig"},
      {"[1,2,3,4,5,6,7,false,9,10,[],[],true,14,false,16,17,18,19,20,true,22,23]",
       "invalid length 23, expected fewer elements in array"},
      {"[1,2,3,4,5,6,7,8]", "invalid type: integer `8`, expected a boolean"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_of(decode_apo_config_arg(json_of(c.argument))), c.message) << c.argument;
  }
}

TEST(DecodeRules, UndeclaredMembersAreNeverInspected) {
  const ApoConfig plain = *decode_apo_config_arg(json_of(R"({"preampDb":-2})"));
  // Keys must match exactly. A different capital or a trailing space makes an undeclared key, so
  // its string, null or map causes no error and does not replace the real value.
  for (const char* text : {R"({"preampDb":-2,"bypass":true})", R"({"preampDb":-2,"bypass":null})",
                           R"({"preampDb":-2,"PreampDb":"x","preampdb":null,"preampDb ":{}})"}) {
    auto decoded = decode_apo_config_arg(json_of(text));
    ASSERT_TRUE(decoded) << text << ": " << decoded.error();
    EXPECT_EQ(*decoded, plain) << text;
  }
}

TEST(DecodeRules, Float32Conversions) {
  struct Case {
    const char* number;
    float value;
  };
  // A number too large for a float becomes infinity and one too small becomes zero; neither is an
  // error. A tie goes to the even neighbour, which at the top of the range means infinity. Between
  // 2^54 and 2^55 floats lie 2^31 apart and doubles 4 apart, which is why the final 1 in the last
  // two cases survives only a direct conversion.
  const Case cases[] = {
      {"3", 3.0f},
      {"-3", -3.0f},
      {"0.1", 0.1f},
      {"1e39", std::numeric_limits<float>::infinity()},
      {"-1e39", -std::numeric_limits<float>::infinity()},
      // Just below, and exactly at, the midpoint between the largest float and 2^128.
      {"3.4028235677973362e38", std::numeric_limits<float>::max()},
      {"3.4028235677973366e38", std::numeric_limits<float>::infinity()},
      {"1e-50", 0.0f},
      {"18446744073709551615", 18446744073709551616.0f},
      // 2^54 + 2^30 + 1: one rounding gives 2^54 + 2^31; rounding through a
      // double would lose the 1 and tie down to 2^54.
      {"18014399583223809", 18014400656965632.0f},
      {"-18014399583223809", -18014400656965632.0f},
  };
  for (const auto& c : cases) {
    // The number is spliced in as text, so its decimal digits reach the reader without being
    // rounded by a C++ literal first.
    auto decoded = decode_apo_config_arg(json_of(std::string(R"({"preampDb":)") + c.number + "}"));
    ASSERT_TRUE(decoded) << c.number;
    EXPECT_EQ(decoded->preampDb, c.value) << c.number;
  }
  auto negative_zero = decode_apo_config_arg(json_of(R"({"preampDb":-1e-50})"));
  ASSERT_TRUE(negative_zero);
  // Negative zero compares equal to zero, so only the sign bit can show that the sign survived.
  EXPECT_TRUE(std::signbit(negative_zero->preampDb));
}

TEST(DecodeRules, WriteEqConfigRequestOrderOfProblems) {
  // In an object, a present value of the wrong kind is reported before a missing field: {"eq":5}
  // names the 5 although enabled is absent too. Missing fields are then named in the order
  // enabled, eq, quickShaping. In an array the values are decoded from the front, so [5] fails on
  // its kind before its length matters, while [true] is valid as far as it goes and fails for
  // being too short.
  const MessageCase cases[] = {
      {R"({"eq":5})", "invalid type: integer `5`, expected internally tagged enum EqPayload"},
      {"{}", "missing field `enabled`"},
      {R"({"enabled":true})", "missing field `eq`"},
      {R"({"enabled":true,"eq":{"kind":"graphic","bands":[]}})", "missing field `quickShaping`"},
      {"[true]", "invalid length 1, expected struct WriteEqConfigRequest with 3 elements"},
      {"[]", "invalid length 0, expected struct WriteEqConfigRequest with 3 elements"},
      {R"([true,{"kind":"graphic","bands":[]},[1,2,3],4])", "invalid length 4, expected fewer elements in array"},
      {"[5]", "invalid type: integer `5`, expected a boolean"},
      {"false", "invalid type: boolean `false`, expected struct WriteEqConfigRequest"},
      {R"({"enabled":"true","eq":7})", "invalid type: string \"true\", expected a boolean"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_of(decode_write_eq_config_arg(json_of(c.argument))), c.message) << c.argument;
  }
}

TEST(DecodeRules, PositionalFormsFillDefaultsThenNameTheFirstRequiredPosition) {
  // An empty array is enough here because no position of this record is required.
  auto empty = decode_apo_config_arg(json_of("[]"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, ApoConfig{});

  // The length in the message is the index, counted from 0, of the first required position that
  // has no value. One element still gives 4, because positions 1 to 3 have defaults and position 4
  // does not. Supplying position 4 moves the report on to 5.
  const MessageCase cases[] = {
      {"[]", "invalid length 0, expected struct AudioEngineSettings with 26 elements"},
      {"[[]]", "invalid length 4, expected struct AudioEngineSettings with 26 elements"},
      {"[[],[],true,true]", "invalid length 4, expected struct AudioEngineSettings with 26 elements"},
      {"[[],[],true,true,0]", "invalid length 5, expected struct AudioEngineSettings with 26 elements"},
  };
  for (const auto& c : cases) {
    // The argument is added to the failure output, since several cases share the same message.
    EXPECT_EQ(message_of(decode_engine_settings_arg(json_of(c.argument))), c.message) << c.argument;
  }
}

}  // namespace
}  // namespace zv
