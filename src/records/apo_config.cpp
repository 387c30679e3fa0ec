#include "records/apo_config.h"

#include <array>

namespace zv {

namespace {

using json::FieldInfo;
using A = ApoConfig;

constexpr std::array<FieldInfo, 22> kFields{{
    {"compressorThresholdDb", false},
    {"compressorRatio", false},
    {"compressorKneeDb", false},
    {"compressorAttackMs", false},
    {"compressorReleaseMs", false},
    {"compressorSidechainHz", false},
    {"compressorAutoGain", false},
    {"compressorEnabled", false},
    {"compressorWetGainDb", false},
    {"compressorMix", false},
    {"eqGains", false},
    {"eqFrequencies", false},
    {"eqEnabled", false},
    {"preampDb", false},
    {"gateEnabled", false},
    {"gateThresholdDb", false},
    {"gateRangeDb", false},
    {"gateAttackMs", false},
    {"gateReleaseMs", false},
    {"gateHoldMs", false},
    {"outputGainEnabled", false},
    {"outputGainDb", false},
}};

const std::array<json::PlainMember<A>, 22> kMembers{{
    &A::compressor_threshold_db,
    &A::compressor_ratio,
    &A::compressor_knee_db,
    &A::compressor_attack_ms,
    &A::compressor_release_ms,
    &A::compressor_sidechain_hz,
    &A::compressor_auto_gain,
    &A::compressor_enabled,
    &A::compressor_wet_gain_db,
    &A::compressor_mix,
    &A::eq_gains,
    &A::eq_frequencies,
    &A::eq_enabled,
    &A::preamp_db,
    &A::gate_enabled,
    &A::gate_threshold_db,
    &A::gate_range_db,
    &A::gate_attack_ms,
    &A::gate_release_ms,
    &A::gate_hold_ms,
    &A::output_gain_enabled,
    &A::output_gain_db,
}};

constexpr json::RecordShape kShape{"ApoConfig", kFields};

json::DecodeStatus decode_member(A& a, std::size_t i, const json::Value& v) {
  return json::decode_plain_member(a, kMembers, i, v);
}

}  // namespace

json::Decoded<ApoConfig> decode_apo_config(const json::Value& object) {
  return json::decode_struct_object(object, kShape, A{}, decode_member);
}

json::Decoded<ApoConfig> decode_apo_config_array(const json::Value& array) {
  return json::decode_struct_array(array, kShape, json::SurplusText::fewer_elements_in_array, A{}, decode_member);
}

json::Decoded<ApoConfig> decode_apo_config_arg(const json::Value& value) {
  return json::decode_record_value<ApoConfig>(value, kShape.type_name, decode_apo_config, decode_apo_config_array);
}

}  // namespace zv
