// Fuzz target of the strict JSON reader: any input either parses or fails with a
// placed fault; it accepts what an independent JSON library accepts (apart from
// the differences this reader has on purpose); what parses writes back to a text
// that parses to the same value; the record decoders of bodies and arguments
// never crash on any input.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/utf.h"
#include "common/fuzz_check.h"
#include "records/apo_config.h"
#include "records/engine_records.h"
#include "records/eq_payload.h"
#include "records/json_reader.h"
#include "records/json_writer.h"
#include "records/web_account.h"
#include "records/web_version.h"

namespace {

using zv::fuzz::require;

// Where the two readers differ on purpose: the other library reads a leading
// byte-order mark, ends the text at a NUL byte, keeps numbers beyond the float
// range, nests without limit and checks UTF-8, which this reader passes through.
bool comparable(std::string_view text, const zv::Expected<zv::json::Value, std::string>& ours) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF" || text.find('\0') != std::string_view::npos) return false;
  if (!ours &&
      (ours.error().rfind("number out of range", 0) == 0 || ours.error().rfind("recursion limit exceeded", 0) == 0)) {
    return false;
  }
  return zv::is_valid_utf8(text);
}

template <class R>
void require_placed_fault(const R& decoded) {
  if (!decoded) require(decoded.error().find(" at line ") != std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto value = zv::json::parse_json(text);
  require_placed_fault(value);
  if (comparable(text, value)) require(value.has_value() == nlohmann::json::accept(text.begin(), text.end()));
  if (value) {
    const std::string once = zv::json::write_compact_json(*value);
    auto again = zv::json::parse_json(once);
    require(again.has_value());
    require(*again == *value);
    require(zv::json::write_compact_json(*again) == once);
    (void)zv::decode_apo_config_arg(*value);
    (void)zv::decode_engine_settings_arg(*value);
    (void)zv::decode_start_request_arg(*value);
    (void)zv::decode_write_eq_config_arg(*value);
  }

  require_placed_fault(zv::decode_latest_version(text));
  require_placed_fault(zv::decode_announcements(text));
  require_placed_fault(zv::decode_auth_session(text));
  require_placed_fault(zv::decode_me(text));
  require_placed_fault(zv::decode_saved_preset(text));
  require_placed_fault(zv::decode_preset_list(text));
  return 0;
}
