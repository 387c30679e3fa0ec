/*
 * Decodes equalizer curves and the write request around them from JSON, checking the resulting
 * values and the exact error messages. A curve carries a `kind` tag that selects the parametric or
 * graphic alternative of a variant, and its bands are then read with the fields of that
 * alternative. Requests, curves, bands and quick shaping may be objects or arrays, and the forms
 * may be mixed within one document. Curve failures are run both alone and inside a full request,
 * since the request passes the curve's message on unchanged.
 */
#include "records/eq_payload.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace zv {
namespace {

using test::json_of;
using test::message_of;

// Splices the curve text into an otherwise valid request without checking it, so malformed curves
// can be passed in and an error can only come from the curve.
std::string request_with_eq(const std::string& eq) {
  return R"({"enabled":true,"eq":)" + eq + R"(,"quickShaping":{"gunshot":-3,"footsteps":4,"ambience":-2}})";
}

// One band is an object and the next an array, which shows that the form is chosen per element.
// The array order is frequency, gain, q. The tag comes after the bands here, so it cannot be
// relied on to arrive first.
TEST(EqPayloadRecord, ParametricRequestDecodes) {
  auto r = decode_write_eq_config_arg(json_of(
      request_with_eq(R"({"bands":[{"frequency":100,"gain":-3,"q":1.41},[1000,2.5,0.7]],"kind":"parametric"})")));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->enabled);
  const auto* p = std::get_if<EqPayload::Parametric>(&r->eq.curve);
  // get_if yields null when the variant holds the other alternative; the assertion ends the test
  // before the pointer is used.
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->bands, (std::vector<ParametricBandPayload>{{100, -3, 1.41}, {1000, 2.5, 0.7}}));
  EXPECT_EQ(r->quick_shaping, (QuickShaping{-3, 4, -2}));
}

// Bands read before the tag have no known type yet, so the result must not depend on which key
// comes first. An unknown key beside them is ignored.
TEST(EqPayloadRecord, TagMayStandAnywhere) {
  auto bands_first = decode_eq_payload(json_of(R"({"bands":[[20,1]],"kind":"graphic"})"));
  auto kind_first = decode_eq_payload(json_of(R"({"kind":"graphic","bands":[[20,1]],"extra":null})"));
  ASSERT_TRUE(bands_first) << bands_first.error();
  ASSERT_TRUE(kind_first) << kind_first.error();
  EXPECT_EQ(*bands_first, *kind_first);
  EXPECT_EQ(std::get<EqPayload::Graphic>(kind_first->curve).bands, (std::vector<GraphicBandPayload>{{20, 1}}));
}

// In array form the tag has to be the first element. The second band carries a `q`, which graphic
// bands do not have, and it is dropped like any other unknown key.
TEST(EqPayloadRecord, PositionalCurve) {
  auto g = decode_eq_payload(json_of(R"(["graphic",[[20,1],{"frequency":40,"gain":-1,"q":9}]])"));
  ASSERT_TRUE(g) << g.error();
  EXPECT_EQ(std::get<EqPayload::Graphic>(g->curve).bands, (std::vector<GraphicBandPayload>{{20, 1}, {40, -1}}));
  // A curve without bands is valid, so users of the decoded curve must handle an empty list.
  auto empty = decode_eq_payload(json_of(R"({"kind":"parametric","bands":[]})"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(std::get<EqPayload::Parametric>(empty->curve).bands.empty());
}

// The tag is judged before the bands wherever it stands: with bands 5 and kind "shelf", the
// unknown variant is reported, not the wrong type of the bands. Variant names are case-sensitive,
// so "Graphic" is refused.
TEST(EqPayloadRecord, CurveMessages) {
  struct Case {
    const char* eq;
    const char* message;
  };
  // When the array holds too few elements the tag is not counted, so ["graphic"] has length 0;
  // with one element too many, ["graphic",[],1] is reported as length 2. Elements are decoded
  // before the length is checked, which is why ["graphic",5,1] complains about the 5. Bands that
  // are too long say "in sequence", unlike the "in array" wording for quick shaping.
  const Case cases[] = {
      {R"({"kind":"Graphic","bands":[]})", "unknown variant `Graphic`, expected `parametric` or `graphic`"},
      {R"({"kind":1,"bands":[]})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"kind":null})", "invalid type: null, expected variant identifier"},
      {R"({"bands":[]})", "missing field `kind`"},
      {R"({"kind":"parametric"})", "missing field `bands`"},
      {R"({"kind":"shelf","bands":5})", "unknown variant `shelf`, expected `parametric` or `graphic`"},
      {R"({"bands":5,"kind":"shelf"})", "unknown variant `shelf`, expected `parametric` or `graphic`"},
      {R"({"kind":"graphic","bands":{}})", "invalid type: map, expected a sequence"},
      {R"({"kind":"parametric","bands":[{"frequency":100,"gain":1}]})", "missing field `q`"},
      {R"({"kind":"parametric","bands":[{"gain":1}]})", "missing field `frequency`"},
      {R"({"kind":"parametric","bands":[{"frequency":"100","gain":1,"q":1}]})",
       "invalid type: string \"100\", expected f64"},
      {R"({"kind":"parametric","bands":[[100,-3]]})",
       "invalid length 2, expected struct ParametricBandPayload with 3 elements"},
      {R"({"kind":"parametric","bands":[[100,-3,1,2]]})", "invalid length 4, expected 3 elements in sequence"},
      {R"({"kind":"graphic","bands":[[100,-3,1]]})", "invalid length 3, expected 2 elements in sequence"},
      {R"({"kind":"graphic","bands":[[100]]})", "invalid length 1, expected struct GraphicBandPayload with 2 elements"},
      {R"({"kind":"parametric","bands":[7]})", "invalid type: integer `7`, expected struct ParametricBandPayload"},
      {R"({"kind":"graphic","bands":[7]})", "invalid type: integer `7`, expected struct GraphicBandPayload"},
      {R"({"kind":"graphic","bands":[[1,2],true]})",
       "invalid type: boolean `true`, expected struct GraphicBandPayload"},
      {R"(["graphic"])", "invalid length 0, expected struct variant EqPayload::Graphic with 1 element"},
      {R"(["parametric"])", "invalid length 0, expected struct variant EqPayload::Parametric with 1 element"},
      {R"(["graphic",[],1])", "invalid length 2, expected 1 element in sequence"},
      {R"(["graphic",5,1])", "invalid type: integer `5`, expected a sequence"},
      {"[]", "missing field `kind`"},
      {"[5]", "invalid type: integer `5`, expected variant identifier"},
      {R"(["peak",[]])", "unknown variant `peak`, expected `parametric` or `graphic`"},
      {"5", "invalid type: integer `5`, expected internally tagged enum EqPayload"},
      {"\"graphic\"", "invalid type: string \"graphic\", expected internally tagged enum EqPayload"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_of(decode_eq_payload(json_of(c.eq))), c.message) << c.eq;
    // Inside the whole argument the curve's message is the request's.
    EXPECT_EQ(message_of(decode_write_eq_config_arg(json_of(request_with_eq(c.eq)))), c.message) << c.eq;
  }
}

// Decoding checks types but not ranges: a negative frequency, a zero q and gains of 1e300 pass
// unchanged. Code that computes with the bands has to apply its own limits. The values stay finite
// because band fields are doubles; a float would overflow to infinity.
TEST(EqPayloadRecord, BandsAcceptAnyNumbers) {
  auto r = decode_eq_payload(json_of(R"({"kind":"parametric","bands":[[-5,0,0],[1e300,-1e300,-1]]})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(std::get<EqPayload::Parametric>(r->curve).bands,
            (std::vector<ParametricBandPayload>{{-5, 0, 0}, {1e300, -1e300, -1}}));
}

// Covers the parts of the request around the curve, with a valid empty curve wherever the fault
// lies elsewhere.
TEST(EqPayloadRecord, QuickShapingAndRequestMessages) {
  const std::string good_eq = R"({"kind":"graphic","bands":[]})";
  struct Case {
    std::string argument;
    const char* message;
  };
  // Quick shaping is a required object or array, so null is an error. Missing values are named in
  // the order gunshot, footsteps, ambience: with only footsteps given, gunshot is reported
  // although ambience is absent too. A wrongly typed value is reported before any missing one. In
  // the last row `enabled` comes first in the text, so its error hides the bad curve.
  const Case cases[] = {
      {R"({"enabled":true,"eq":)" + good_eq + R"(,"quickShaping":null})",
       "invalid type: null, expected struct QuickShaping"},
      {R"({"enabled":true,"eq":)" + good_eq + R"(,"quickShaping":{"footsteps":1}})", "missing field `gunshot`"},
      {R"({"enabled":true,"eq":)" + good_eq + R"(,"quickShaping":{"gunshot":1,"footsteps":1}})",
       "missing field `ambience`"},
      {R"({"enabled":true,"eq":)" + good_eq + R"(,"quickShaping":{"ambience":"x"}})",
       "invalid type: string \"x\", expected f64"},
      {R"({"enabled":true,"eq":)" + good_eq + R"(,"quickShaping":[1,2]})",
       "invalid length 2, expected struct QuickShaping with 3 elements"},
      {R"({"enabled":true,"eq":)" + good_eq + R"(,"quickShaping":[1,2,3,4]})",
       "invalid length 4, expected fewer elements in array"},
      // Every problem of the curve comes before any of quickShaping.
      {R"({"enabled":true,"eq":{"kind":"x"},"quickShaping":null})",
       "unknown variant `x`, expected `parametric` or `graphic`"},
      {R"({"enabled":"true","eq":{"kind":"x"}})", "invalid type: string \"true\", expected a boolean"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_of(decode_write_eq_config_arg(json_of(c.argument))), c.message) << c.argument;
  }
  // Every level is an array here: the order is enabled, eq, quickShaping outside, and gunshot,
  // footsteps, ambience inside.
  auto positional = decode_write_eq_config_arg(json_of(R"([false,["parametric",[[100,1,2]]],[1,2,3]])"));
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_FALSE(positional->enabled);
  EXPECT_EQ(positional->quick_shaping, (QuickShaping{1, 2, 3}));
}

}  // namespace
}  // namespace zv
