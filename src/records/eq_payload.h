#pragma once
// The argument of write_eq_config: the enabled flag, the equaliser curve for
// Equalizer APO (parametric or graphic bands, tagged by "kind") and the three
// quick-shaping amounts. Every key is required; values are not range-checked.

#include <span>
#include <variant>
#include <vector>

#include "records/decode.h"

namespace zv {

struct ParametricBandPayload {
  double frequency = 0;  // Hz
  double gain = 0;       // dB
  double q = 0;

  bool operator==(const ParametricBandPayload&) const = default;
};

struct GraphicBandPayload {
  double frequency = 0;  // Hz
  double gain = 0;       // dB

  bool operator==(const GraphicBandPayload&) const = default;
};

struct EqPayload {
  struct Parametric {
    std::vector<ParametricBandPayload> bands;
    bool operator==(const Parametric&) const = default;
  };
  struct Graphic {
    std::vector<GraphicBandPayload> bands;
    bool operator==(const Graphic&) const = default;
  };
  // The variant says which kind of curve it is; no separate tag is kept.
  std::variant<Parametric, Graphic> curve;

  bool operator==(const EqPayload&) const = default;
};

struct QuickShaping {
  double gunshot = 0;
  double footsteps = 0;
  double ambience = 0;

  bool operator==(const QuickShaping&) const = default;
};

struct WriteEqConfigRequest {
  bool enabled = false;
  EqPayload eq;
  QuickShaping quick_shaping;

  bool operator==(const WriteEqConfigRequest&) const = default;
};

enum class EqPayloadKind { parametric, graphic };

json::Decoded<WriteEqConfigRequest> decode_write_eq_config_request(const json::Value& object);
json::Decoded<WriteEqConfigRequest> decode_write_eq_config_request_array(const json::Value& array);
// Binder of write_eq_config: the value found under its key `payload`.
json::Decoded<WriteEqConfigRequest> decode_write_eq_config_arg(const json::Value& value);

// Any value: an object with the tag "kind" anywhere, or an array whose first
// element is the tag.
json::Decoded<EqPayload> decode_eq_payload(const json::Value& value);
json::Decoded<EqPayloadKind> read_eq_payload_tag(const json::Value& tag);

// The body of a variant: the object form (members besides the tag), or the
// elements after the tag in the positional form.
json::Decoded<EqPayload::Parametric> decode_parametric_bands(const json::Object& body);
json::Decoded<EqPayload::Parametric> decode_parametric_bands(std::span<const json::Value> body);
json::Decoded<EqPayload::Graphic> decode_graphic_bands(const json::Object& body);
json::Decoded<EqPayload::Graphic> decode_graphic_bands(std::span<const json::Value> body);

json::Decoded<ParametricBandPayload> decode_parametric_band(const json::Value& value);
json::Decoded<GraphicBandPayload> decode_graphic_band(const json::Value& value);

json::Decoded<QuickShaping> decode_quick_shaping(const json::Value& object);
json::Decoded<QuickShaping> decode_quick_shaping_array(const json::Value& array);

}  // namespace zv
