/*
 * Builds one table of keys and member pointers from the settings list and decodes an ApoConfig
 * through it, from an object or from an array. The table is split into two parallel columns, so an
 * index means the same setting in both. The shared decoders match a key or a position against
 * kFields, then decode_member fills the member at that index of kMembers.
 */
#include "records/apo_config.h"

#include <array>

namespace zv {

namespace {

using json::FieldInfo;
using A = ApoConfig;

// The key and member of each setting, both from its row.
struct ApoRow {
  FieldInfo field;
  json::PlainMember<A> member;
};

#define ZV_APO_SETTING(type, key) ApoRow{{#key, false}, &A::key},
constexpr auto kRows = std::to_array<ApoRow>({
#include "records/apo_config.inc"
});

template <class T>
constexpr std::array<T, kRows.size()> column(T ApoRow::*which) {
  std::array<T, kRows.size()> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = kRows[i].*which;
  return out;
}

constexpr auto kFields = column(&ApoRow::field);
constexpr auto kMembers = column(&ApoRow::member);
// Adding or removing a setting stops the build until this count follows. Row order matters too: it
// fixes the positions of the array form.
static_assert(kRows.size() == 22);

constexpr json::RecordShape kShape{"ApoConfig", kFields};

json::DecodeStatus decode_member(A& a, std::size_t i, const json::Value& v) {
  return json::decode_plain_member(a, kMembers, i, v);
}

}  // namespace

json::Decoded<ApoConfig> decode_apo_config(const json::Value& object) {
  return json::decode_struct_object(object, kShape, A{}, decode_member);
}

// A shorter array leaves the remaining settings at zero. With 23 elements the first 22 are
// decoded, then the call fails with "invalid length 23, expected fewer elements in array".
json::Decoded<ApoConfig> decode_apo_config_array(const json::Value& array) {
  return json::decode_struct_array(array, kShape, json::SurplusText::fewer_elements_in_array, A{}, decode_member);
}

json::Decoded<ApoConfig> decode_apo_config_arg(const json::Value& value) {
  return json::decode_record_value<ApoConfig>(value, kShape.type_name, decode_apo_config, decode_apo_config_array);
}

}  // namespace zv
