/*
 * Decodes the argument of write_eq_config from a JSON value into a request, working from the
 * outside in. The request decoder hands each member on by its index; the curve decoder settles the
 * tag first, then passes the rest to the band list of that variant. Requests, curves, bands and
 * shaping amounts can each come as an object or as an array of positions. A failure at any level
 * is a message that is moved up unchanged through the callers. Field tables and member tables
 * share their index, so their orders must agree.
 */
#include "records/eq_payload.h"

#include <array>

namespace zv {

namespace {

using json::Decoded;
using json::DecodeStatus;
using json::FieldInfo;
using json::RecordShape;
using json::Value;

// Tag values are compared exactly, in lower case; the capitalised variant names further down are
// not accepted as tags.
constexpr std::string_view kTagKey = "kind";
constexpr std::string_view kParametric = "parametric";
constexpr std::string_view kGraphic = "graphic";

// Entry order is the case order of decode_request_member: 0 is enabled, 1 the curve, 2 the shaping
// amounts.
constexpr std::array<FieldInfo, 3> kRequestFields{{{"enabled", true}, {"eq", true}, {"quickShaping", true}}};
constexpr RecordShape kRequestShape{"WriteEqConfigRequest", kRequestFields};

// The tag is left out on purpose of this list: the decoder in bands_from_object treats each listed
// key as a band list.
constexpr std::array<FieldInfo, 1> kBodyFields{{{"bands", true}}};

constexpr std::array<FieldInfo, 3> kParametricBandFields{{{"frequency", true}, {"gain", true}, {"q", true}}};
constexpr RecordShape kParametricBandShape{"ParametricBandPayload", kParametricBandFields};
// Must keep the order of kParametricBandFields. All three members are double, so a swap in one
// table alone would still compile and would put, say, the gain into the frequency.
const std::array<json::PlainMember<ParametricBandPayload>, 3> kParametricBandMembers{
    {&ParametricBandPayload::frequency, &ParametricBandPayload::gain, &ParametricBandPayload::q}};

constexpr std::array<FieldInfo, 2> kGraphicBandFields{{{"frequency", true}, {"gain", true}}};
constexpr RecordShape kGraphicBandShape{"GraphicBandPayload", kGraphicBandFields};
const std::array<json::PlainMember<GraphicBandPayload>, 2> kGraphicBandMembers{
    {&GraphicBandPayload::frequency, &GraphicBandPayload::gain}};

constexpr std::array<FieldInfo, 3> kQuickShapingFields{{{"gunshot", true}, {"footsteps", true}, {"ambience", true}}};
constexpr RecordShape kQuickShapingShape{"QuickShaping", kQuickShapingFields};
const std::array<json::PlainMember<QuickShaping>, 3> kQuickShapingMembers{
    {&QuickShaping::gunshot, &QuickShaping::footsteps, &QuickShaping::ambience}};

DecodeStatus decode_parametric_band_member(ParametricBandPayload& b, std::size_t i, const Value& v) {
  return json::decode_plain_member(b, kParametricBandMembers, i, v);
}
DecodeStatus decode_graphic_band_member(GraphicBandPayload& b, std::size_t i, const Value& v) {
  return json::decode_plain_member(b, kGraphicBandMembers, i, v);
}
DecodeStatus decode_quick_shaping_member(QuickShaping& q, std::size_t i, const Value& v) {
  return json::decode_plain_member(q, kQuickShapingMembers, i, v);
}

template <class Variant, class DecodeBand>
Decoded<Variant> bands_from_object(const json::Object& body, std::string_view variant_name, DecodeBand decode_band) {
  Variant out;
  // The index is ignored because kBodyFields has a single entry; a second body key would have to
  // be told apart here.
  auto st = json::decode_object_form(
      body, RecordShape{variant_name, kBodyFields},
      [&](std::size_t, const Value& v) -> DecodeStatus { return json::decode_list(v, out.bands, decode_band); });
  if (!st) return json::decode_failure(std::move(st).error());
  return out;
}

// Reads the positional body, whose one element is the band list. The order of the checks decides
// which message wins: a missing list first, then a bad band, and a surplus element last. Lengths
// count only what follows the tag, so ["graphic", [], 1] is reported with length 2.
template <class Variant, class DecodeBand>
Decoded<Variant> bands_from_elements(std::span<const Value> body, std::string_view variant_name,
                                     DecodeBand decode_band) {
  if (body.empty()) {
    return json::decode_failure(
        json::length_message(0, "struct variant EqPayload::" + std::string(variant_name) + " with 1 element"));
  }
  Variant out;
  if (auto st = json::decode_list(body[0], out.bands, decode_band); !st) {
    return json::decode_failure(std::move(st).error());
  }
  if (body.size() > 1) return json::decode_failure(json::length_message(body.size(), "1 element in sequence"));
  return out;
}

// Rust-style variant names as they appear in messages.
constexpr std::string_view kParametricVariant = "Parametric";
constexpr std::string_view kGraphicVariant = "Graphic";

// `body` is the object form (json::Object) or the elements after the tag.
template <class Body>
Decoded<EqPayload> payload_from_body(EqPayloadKind kind, const Body& body) {
  // The type of body, object or span, picks the overload of the band decoder at compile time, so
  // this function serves both forms.
  if (kind == EqPayloadKind::parametric) {
    auto v = decode_parametric_bands(body);
    if (!v) return json::decode_failure(std::move(v).error());
    return EqPayload{std::move(*v)};
  }
  // Reached for graphic, the only other kind; a third enumerator would need its own branch before
  // this line.
  auto v = decode_graphic_bands(body);
  if (!v) return json::decode_failure(std::move(v).error());
  return EqPayload{std::move(*v)};
}

DecodeStatus decode_request_member(WriteEqConfigRequest& r, std::size_t i, const Value& v) {
  switch (i) {
    case 0:
      return json::decode_field(v, r.enabled);
    case 1: {
      // The curve does its own choice between object and array, because its tag has to be read
      // before the shape of the rest is known.
      auto eq = decode_eq_payload(v);
      if (!eq) return json::decode_failure(std::move(eq).error());
      r.eq = std::move(*eq);
      return {};
    }
    // Index 2, the shaping amounts; decode_record_value is given a decoder for each of the two
    // forms.
    default: {
      auto q = json::decode_record_value<QuickShaping>(v, kQuickShapingShape.type_name, decode_quick_shaping,
                                                       decode_quick_shaping_array);
      if (!q) return json::decode_failure(std::move(q).error());
      r.quick_shaping = *q;
      return {};
    }
  }
}

}  // namespace

// A tag that is no string gives a type message; a string that is neither name gives a message
// listing the two accepted ones.
Decoded<EqPayloadKind> read_eq_payload_tag(const Value& tag) {
  if (!tag.is_string()) return json::decode_failure(json::type_message(json::found_name(tag), "variant identifier"));
  const std::string& s = tag.as_string();
  if (s == kParametric) return EqPayloadKind::parametric;
  if (s == kGraphic) return EqPayloadKind::graphic;
  return json::decode_failure(json::variant_message(s, {kParametric, kGraphic}));
}

Decoded<EqPayload::Parametric> decode_parametric_bands(const json::Object& body) {
  return bands_from_object<EqPayload::Parametric>(body, kParametricVariant, decode_parametric_band);
}

// The span starts after the tag, so its element 0 is the band list.
Decoded<EqPayload::Parametric> decode_parametric_bands(std::span<const Value> body) {
  return bands_from_elements<EqPayload::Parametric>(body, kParametricVariant, decode_parametric_band);
}

Decoded<EqPayload::Graphic> decode_graphic_bands(const json::Object& body) {
  return bands_from_object<EqPayload::Graphic>(body, kGraphicVariant, decode_graphic_band);
}

Decoded<EqPayload::Graphic> decode_graphic_bands(std::span<const Value> body) {
  return bands_from_elements<EqPayload::Graphic>(body, kGraphicVariant, decode_graphic_band);
}

Decoded<EqPayload> decode_eq_payload(const Value& value) {
  if (value.is_object()) {
    // The tag is settled before any of the body is looked at. The body is every
    // other member; "kind" is no key of it, so the object itself can serve.
    const Value* tag = value.as_object().find(kTagKey);
    if (tag == nullptr) return json::decode_failure(json::missing_field_message(kTagKey));
    auto kind = read_eq_payload_tag(*tag);
    if (!kind) return json::decode_failure(std::move(kind).error());
    return payload_from_body(*kind, value.as_object());
  }
  if (value.is_array()) {
    const json::Array& a = value.as_array();
    // An empty array has no place for the tag and is reported like an object without the key.
    if (a.empty()) return json::decode_failure(json::missing_field_message(kTagKey));
    auto kind = read_eq_payload_tag(a[0]);
    if (!kind) return json::decode_failure(std::move(kind).error());
    // The span views the elements inside value and copies nothing. An array holding only the tag
    // leaves it empty, which bands_from_elements reports as length 0.
    return payload_from_body(*kind, std::span<const Value>(a).subspan(1));
  }
  return json::decode_failure(json::type_message(json::found_name(value), "internally tagged enum EqPayload"));
}

// An array is read by position, so [1000, 3.5, 0.7] gives frequency 1000, gain 3.5 and q 0.7.
// Everything else goes to the object decoder, including values that are no object, which are left
// to it to report.
Decoded<ParametricBandPayload> decode_parametric_band(const Value& value) {
  if (value.is_array()) {
    return json::decode_struct_array(value, kParametricBandShape, json::SurplusText::elements_in_sequence,
                                     ParametricBandPayload{}, decode_parametric_band_member);
  }
  return json::decode_struct_object(value, kParametricBandShape, ParametricBandPayload{},
                                    decode_parametric_band_member);
}

// Works as decode_parametric_band does but with two positions: [1000, -3] is a frequency of 1000
// and a gain of -3.
Decoded<GraphicBandPayload> decode_graphic_band(const Value& value) {
  if (value.is_array()) {
    return json::decode_struct_array(value, kGraphicBandShape, json::SurplusText::elements_in_sequence,
                                     GraphicBandPayload{}, decode_graphic_band_member);
  }
  return json::decode_struct_object(value, kGraphicBandShape, GraphicBandPayload{}, decode_graphic_band_member);
}

Decoded<QuickShaping> decode_quick_shaping(const Value& object) {
  return json::decode_struct_object(object, kQuickShapingShape, QuickShaping{}, decode_quick_shaping_member);
}

// Positions follow kQuickShapingFields: gunshot, footsteps, ambience.
Decoded<QuickShaping> decode_quick_shaping_array(const Value& array) {
  return json::decode_struct_array(array, kQuickShapingShape, json::SurplusText::fewer_elements_in_array,
                                   QuickShaping{}, decode_quick_shaping_member);
}

Decoded<WriteEqConfigRequest> decode_write_eq_config_request(const Value& object) {
  return json::decode_struct_object(object, kRequestShape, WriteEqConfigRequest{}, decode_request_member);
}

// Positional forms can nest: in [true, ["graphic", [[100, 3]]], [0, 0, 0]] the second element is a
// tagged curve with one band and the third the shaping amounts.
Decoded<WriteEqConfigRequest> decode_write_eq_config_request_array(const Value& array) {
  return json::decode_struct_array(array, kRequestShape, json::SurplusText::fewer_elements_in_array,
                                   WriteEqConfigRequest{}, decode_request_member);
}

Decoded<WriteEqConfigRequest> decode_write_eq_config_arg(const Value& value) {
  return json::decode_record_value<WriteEqConfigRequest>(value, kRequestShape.type_name, decode_write_eq_config_request,
                                                         decode_write_eq_config_request_array);
}

}  // namespace zv
