/*
 * Prepares one GET for the announcements and the handlers that turn its outcome into a result. A
 * failure status ends the call with an empty list before the body is read, while a failed send, a
 * broken body or undecodable text becomes a failure message.
 */
#include "online/announcements.h"

#include "records/web_version.h"

namespace zv::online {

ApiCall get_announcements_call() {
  ApiCall call;
  call.request = {"GET", api_url("/api/announcements?limit=10"), {}, {}};
  call.send_failed = [](std::string_view error) { return call_failed(failure_text("读取公告", error)); };
  call.on_status = [](std::uint16_t status) -> std::optional<CallResult> {
    if (!is_success_status(status)) return json_answer("[]");
    return std::nullopt;
  };
  call.read_failed = [](std::uint16_t, std::string_view error) { return call_failed(failure_text("读取公告", error)); };
  call.on_body = [](std::uint16_t, std::string_view text) {
    auto response = decode_announcements(text);
    if (!response) return call_failed(failure_text("解析公告", response.error()));
    return json_answer(serialize_announcement_list(response->announcements));
  };
  return call;
}

}  // namespace zv::online
