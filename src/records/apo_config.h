#pragma once
// The 22 settings of the maker's APO, as set_apo_config receives them. Every key
// is optional with a zero default, and keys it does not declare are ignored, so
// the page's whole engine settings object can be passed unchanged.

#include <vector>

#include "records/decode.h"

namespace zv {

struct ApoConfig {
  float compressor_threshold_db = 0;
  float compressor_ratio = 0;
  float compressor_knee_db = 0;
  float compressor_attack_ms = 0;
  float compressor_release_ms = 0;
  float compressor_sidechain_hz = 0;
  float compressor_auto_gain = 0;
  bool compressor_enabled = false;
  float compressor_wet_gain_db = 0;
  float compressor_mix = 0;
  std::vector<float> eq_gains;
  std::vector<float> eq_frequencies;
  bool eq_enabled = false;
  float preamp_db = 0;
  bool gate_enabled = false;
  float gate_threshold_db = 0;
  float gate_range_db = 0;
  float gate_attack_ms = 0;
  float gate_release_ms = 0;
  float gate_hold_ms = 0;
  bool output_gain_enabled = false;
  float output_gain_db = 0;

  bool operator==(const ApoConfig&) const = default;
};

json::Decoded<ApoConfig> decode_apo_config(const json::Value& object);
json::Decoded<ApoConfig> decode_apo_config_array(const json::Value& array);
// Binder of set_apo_config: the value found under its key `settings`.
json::Decoded<ApoConfig> decode_apo_config_arg(const json::Value& value);

}  // namespace zv
