#include "online/current_account.h"

#include <utility>

#include "records/web_account.h"

namespace zv::online {

ApiCall auth_me_call(std::string token) {
  ApiCall call;
  call.request = {"GET", api_url("/api/auth/me"), std::move(token), {}};
  call.send_failed = [](std::string_view error) { return app::message_error(failure_text("读取登录状态", error)); };
  call.on_status = [](std::uint16_t status) -> std::optional<app::Outcome> {
    if (status == 401) return app::null_result();
    if (!is_success_status(status)) return app::message_error(status_failure_text("读取登录状态", status));
    return std::nullopt;
  };
  call.read_failed = [](std::uint16_t, std::string_view error) { return app::message_error(error); };
  call.on_body = [](std::uint16_t, std::string_view text) {
    auto me = decode_me(text);
    if (!me) return app::message_error(failure_text("解析登录状态", me.error()));
    std::string out;
    serialize_auth_user(me->user, out);
    return app::json_result(std::move(out));
  };
  return call;
}

ApiCall auth_logout_call(std::string token) {
  ApiCall call;
  call.request = {"POST", api_url("/api/auth/logout"), std::move(token), {}};
  call.send_failed = [](std::string_view) { return app::bool_result(true); };
  call.on_status = [](std::uint16_t) -> std::optional<app::Outcome> { return app::bool_result(true); };
  call.read_failed = [](std::uint16_t, std::string_view) { return app::bool_result(true); };
  call.on_body = [](std::uint16_t, std::string_view) { return app::bool_result(true); };
  return call;
}

}  // namespace zv::online
