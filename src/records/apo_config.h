#pragma once
// The 22 settings of the maker's APO, as set_apo_config receives them. Every key
// is optional with a zero default, and keys it does not declare are ignored, so
// the page's whole engine settings object can be passed unchanged.

#include <vector>

#include "records/decode.h"

namespace zv {

struct ApoConfig {
  float compressorThresholdDb = 0;
  float compressorRatio = 0;
  float compressorKneeDb = 0;
  float compressorAttackMs = 0;
  float compressorReleaseMs = 0;
  float compressorSidechainHz = 0;
  float compressorAutoGain = 0;
  bool compressorEnabled = false;
  float compressorWetGainDb = 0;
  float compressorMix = 0;
  std::vector<float> eqGains;
  std::vector<float> eqFrequencies;
  bool eqEnabled = false;
  float preampDb = 0;
  bool gateEnabled = false;
  float gateThresholdDb = 0;
  float gateRangeDb = 0;
  float gateAttackMs = 0;
  float gateReleaseMs = 0;
  float gateHoldMs = 0;
  bool outputGainEnabled = false;
  float outputGainDb = 0;

  bool operator==(const ApoConfig&) const = default;
};

json::Decoded<ApoConfig> decode_apo_config(const json::Value& object);
json::Decoded<ApoConfig> decode_apo_config_array(const json::Value& array);
// Binder of set_apo_config: the value found under its key `settings`.
json::Decoded<ApoConfig> decode_apo_config_arg(const json::Value& value);

}  // namespace zv
