#include "online/announcements.h"

#include "records/web_version.h"

namespace zv::online {

ApiCall get_announcements_call() {
  ApiCall call;
  call.request = {"GET", api_url("/api/announcements?limit=10"), {}, {}};
  call.send_failed = [](std::string_view error) { return app::message_error(failure_text("读取公告", error)); };
  call.on_status = [](std::uint16_t status) -> std::optional<app::Outcome> {
    if (!is_success_status(status)) return app::json_result("[]");
    return std::nullopt;
  };
  call.read_failed = [](std::uint16_t, std::string_view error) {
    return app::message_error(failure_text("读取公告", error));
  };
  call.on_body = [](std::uint16_t, std::string_view text) {
    auto response = decode_announcements(text);
    if (!response) return app::message_error(failure_text("解析公告", response.error()));
    return app::json_result(serialize_announcement_list(response->announcements));
  };
  return call;
}

}  // namespace zv::online
