#pragma once
// The 22 settings of the maker's APO, as set_apo_config receives them. Every key
// is optional with a zero default, and keys it does not declare are ignored, so
// the page's whole engine settings object can be passed unchanged.

#include <vector>

#include "records/decode.h"

namespace zv {

// Made from the rows of apo_config.inc: each field is named as its key.
struct ApoConfig {
#define ZV_APO_SETTING(type, key) type key{};
#include "records/apo_config.inc"

  bool operator==(const ApoConfig&) const = default;
};

json::Decoded<ApoConfig> decode_apo_config(const json::Value& object);
json::Decoded<ApoConfig> decode_apo_config_array(const json::Value& array);
// Binder of set_apo_config: the value found under its key `settings`.
json::Decoded<ApoConfig> decode_apo_config_arg(const json::Value& value);

}  // namespace zv
