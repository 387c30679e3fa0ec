/*
 * Builds the call that asks whose token this is and the call that gives the token up. The first
 * tells a rejected token (null) from a real failure (a message) and otherwise answers the decoded
 * user. The second answers true at every step, so its caller cannot learn from the result whether
 * the service took part.
 */
#include "online/current_account.h"

#include <utility>

#include "records/web_account.h"

namespace zv::online {

ApiCall auth_me_call(std::string token) {
  ApiCall call;
  call.request = {"GET", api_url("/api/auth/me"), std::move(token), {}};
  call.send_failed = [](std::string_view error) { return call_failed(failure_text("读取登录状态", error)); };
  call.on_status = [](std::uint16_t status) -> std::optional<CallResult> {
    // 401 has to be tested before the general check, which would also match it and turn a
    // signed-out state into an error.
    if (status == 401) return null_answer();
    if (!is_success_status(status)) return call_failed(status_failure_text("读取登录状态", status));
    return std::nullopt;
  };
  call.read_failed = [](std::uint16_t, std::string_view error) { return call_failed(error); };
  call.on_body = [](std::uint16_t, std::string_view text) {
    auto me = decode_me(text);
    if (!me) return call_failed(failure_text("解析登录状态", me.error()));
    std::string out;
    serialize_auth_user(me->user, out);
    return json_answer(std::move(out));
  };
  return call;
}

ApiCall auth_logout_call(std::string token) {
  ApiCall call;
  call.request = {"POST", api_url("/api/auth/logout"), std::move(token), {}};
  call.send_failed = [](std::string_view) { return true_answer(); };
  // Answering for every status makes settle stop here, without reading the body.
  call.on_status = [](std::uint16_t) -> std::optional<CallResult> { return true_answer(); };
  call.read_failed = [](std::uint16_t, std::string_view) { return true_answer(); };
  call.on_body = [](std::uint16_t, std::string_view) { return true_answer(); };
  return call;
}

}  // namespace zv::online
