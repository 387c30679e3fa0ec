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
    &A::compressorThresholdDb,
    &A::compressorRatio,
    &A::compressorKneeDb,
    &A::compressorAttackMs,
    &A::compressorReleaseMs,
    &A::compressorSidechainHz,
    &A::compressorAutoGain,
    &A::compressorEnabled,
    &A::compressorWetGainDb,
    &A::compressorMix,
    &A::eqGains,
    &A::eqFrequencies,
    &A::eqEnabled,
    &A::preampDb,
    &A::gateEnabled,
    &A::gateThresholdDb,
    &A::gateRangeDb,
    &A::gateAttackMs,
    &A::gateReleaseMs,
    &A::gateHoldMs,
    &A::outputGainEnabled,
    &A::outputGainDb,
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
