// Fuzz target of the decoders of the equaliser's argument (write_eq_config) and of
// the curve file written from it. What decodes is written again by an independent JSON
// library, in a form the input picks (objects or positional arrays at each level), and
// decodes to the same request; the curve file names only finite numbers in the ranges
// Equalizer APO is given.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "apo_integration/eqapo_curve.h"
#include "common/fuzz_check.h"
#include "records/eq_payload.h"
#include "records/json_reader.h"

namespace {

using nlohmann::json;
using zv::fuzz::require;

// Which form each level is written in: one bit of the input's hash each.
class Forms {
 public:
  explicit Forms(std::string_view input) : bits_(std::hash<std::string_view>{}(input)) {}
  bool positional() {
    const bool bit = (bits_ & 1) != 0;
    bits_ = (bits_ >> 1) | (bits_ << 63);
    return bit;
  }

 private:
  std::uint64_t bits_;
};

json band_json(const zv::ParametricBandPayload& b, Forms& forms) {
  if (forms.positional()) return json::array({b.frequency, b.gain, b.q});
  return {{"frequency", b.frequency}, {"gain", b.gain}, {"q", b.q}};
}

json band_json(const zv::GraphicBandPayload& b, Forms& forms) {
  if (forms.positional()) return json::array({b.frequency, b.gain});
  return {{"frequency", b.frequency}, {"gain", b.gain}};
}

json payload_json(const zv::EqPayload& payload, Forms& forms) {
  json bands = json::array();
  std::string kind;
  std::visit(
      [&](const auto& curve) {
        using Curve = std::decay_t<decltype(curve)>;
        kind = std::is_same_v<Curve, zv::EqPayload::Parametric> ? "parametric" : "graphic";
        for (const auto& band : curve.bands) bands.push_back(band_json(band, forms));
      },
      payload.curve);
  if (forms.positional()) return json::array({kind, bands});
  return {{"kind", kind}, {"bands", bands}};
}

json request_json(const zv::WriteEqConfigRequest& request, Forms& forms) {
  const zv::QuickShaping& q = request.quick_shaping;
  const json quick = forms.positional()
                         ? json::array({q.gunshot, q.footsteps, q.ambience})
                         : json{{"gunshot", q.gunshot}, {"footsteps", q.footsteps}, {"ambience", q.ambience}};
  const json eq = payload_json(request.eq, forms);
  if (forms.positional()) return json::array({request.enabled, eq, quick});
  return {{"enabled", request.enabled}, {"eq", eq}, {"quickShaping", quick}};
}

template <class T, class Decode>
T decoded_again(const json& written, Decode decode) {
  auto value = zv::json::parse_json(written.dump());
  require(value.has_value());
  auto again = decode(*value);
  require(again.has_value());
  return *again;
}

bool in_range(std::string_view number, double low, double high) {
  const std::string text(number);
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  return !text.empty() && end == text.c_str() + text.size() && std::isfinite(value) && value >= low && value <= high &&
         text.find_first_of("eE") == std::string::npos;
}

// "Filter: ON PK Fc F Hz Gain G dB Q Q" with F, G and Q in range.
bool is_filter_line(std::string_view line) {
  constexpr std::string_view kHead = "Filter: ON PK Fc ";
  if (!line.starts_with(kHead)) return false;
  line.remove_prefix(kHead.size());
  const std::size_t hz = line.find(" Hz Gain ");
  const std::size_t db = line.find(" dB Q ");
  if (hz == std::string_view::npos || db == std::string_view::npos || db < hz) return false;
  return in_range(line.substr(0, hz), 20, 20000) && in_range(line.substr(hz + 9, db - hz - 9), -24, 24) &&
         in_range(line.substr(db + 6), 0.1, 10);
}

// "GraphicEQ: F G; F G; ..." with every F and G in range.
bool is_graphic_line(std::string_view line) {
  constexpr std::string_view kHead = "GraphicEQ: ";
  if (!line.starts_with(kHead)) return false;
  line.remove_prefix(kHead.size());
  while (true) {
    const std::size_t end = line.find("; ");
    const std::string_view entry = line.substr(0, end);
    const std::size_t space = entry.find(' ');
    if (space == std::string_view::npos) return false;
    if (!in_range(entry.substr(0, space), 20, 20000) || !in_range(entry.substr(space + 1), -24, 24)) return false;
    if (end == std::string_view::npos) return true;
    line.remove_prefix(end + 2);
  }
}

void check_curve_file(const zv::WriteEqConfigRequest& request) {
  const std::string text = zv::eqapo::delta_game_text(request);
  std::string_view rest = text;
  bool first = true;
  while (true) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    if (first) {
      require(line == (request.enabled ? "Preamp: 0 dB" : "Preamp: -inf dB"));
    } else if (!line.empty() && line.front() != '#') {
      require(is_filter_line(line) || is_graphic_line(line));
    }
    first = false;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = zv::json::parse_json(text);
  if (!value) return 0;
  Forms forms(text);

  if (const auto payload = zv::decode_eq_payload(*value)) {
    require(decoded_again<zv::EqPayload>(payload_json(*payload, forms), zv::decode_eq_payload) == *payload);
  }
  if (const auto request = zv::decode_write_eq_config_arg(*value)) {
    require(decoded_again<zv::WriteEqConfigRequest>(request_json(*request, forms), zv::decode_write_eq_config_arg) ==
            *request);
    check_curve_file(*request);
  }
  return 0;
}
