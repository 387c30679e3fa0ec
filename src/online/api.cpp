/*
 * Runs a prepared call over an exchange and supplies what its handlers are built from: answers,
 * failure messages, addresses and encoded text. The status handler gets the first say after a
 * successful send, and the body is read only when it returns nothing.
 */
#include "online/api.h"

#include <utility>

#include "records/json_writer.h"

namespace zv::online {

CallResult json_answer(std::string json_text) { return CallResult(std::move(json_text)); }

CallResult true_answer() { return json_answer("true"); }

CallResult null_answer() { return json_answer("null"); }

CallResult call_failed(std::string_view message) { return zv::unexpected(std::string(message)); }

// One handler's result is returned unchanged. A handler reached while unset would throw
// std::bad_function_call, so the builders fill all of them.
CallResult settle(const ApiCall& call, Exchange& exchange) {
  zv::Expected<std::uint16_t, std::string> status = exchange.send(call.request);
  if (!status) return call.send_failed(status.error());
  if (std::optional<CallResult> result = call.on_status(*status)) return std::move(*result);
  zv::Expected<std::string, std::string> text = exchange.read_text();
  if (!text) return call.read_failed(*status, text.error());
  return call.on_body(*status, *text);
}

bool is_success_status(std::uint16_t status) { return status >= 200 && status <= 299; }

std::string failure_text(std::string_view phrase, std::string_view cause) {
  std::string text(phrase);
  // "登录" with "HTTP 500" gives "登录失败：HTTP 500".
  text.append("失败：").append(cause);
  return text;
}

std::string status_failure_text(std::string_view phrase, std::uint16_t status) {
  return failure_text(phrase, "HTTP " + std::to_string(status));
}

std::string api_url(std::string_view path_and_query) {
  std::string url(kApiBaseUrl);
  url.append(path_and_query);
  return url;
}

std::string json_body(json::Object object) { return json::write_compact_json(json::Value(std::move(object))); }

std::string percent_encode_segment(std::string_view id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(id.size());
  for (const char c : id) {
    // Without the unsigned cast, a byte from 0x80 up could be negative and index outside kHex;
    // 0xE4 gives 0xE and 4, so "%E4".
    const auto byte = static_cast<unsigned char>(c);
    const bool kept = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                      byte == '-' || byte == '_' || byte == '~';
    if (kept) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

}  // namespace zv::online
