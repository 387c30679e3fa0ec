/*
 * Builds the calls that request a verification code, register and sign in; all of them POST a JSON
 * object and carry no bearer token. Registration and sign-in end alike, with the body decoded as a
 * session and serialized again, so they share the two helpers for that. Sending a code works the
 * other way round: success is settled by the status, and the body is read only to explain a
 * failure.
 */
#include "online/email_account.h"

#include <utility>

#include "records/web_account.h"

namespace zv::online {
namespace {

// Registration and sign-in both answer the sign-in result.
CallResult session_answer(std::string_view text) {
  auto session = decode_auth_session(text);
  // Both callers reach this only after a success status, so a failure here means the service
  // accepted the request but its answer could not be understood.
  if (!session) return call_failed(failure_text("解析登录结果", session.error()));
  return json_answer(serialize_auth_session(std::move(*session)));
}

CallResult session_read_failed(std::uint16_t, std::string_view error) {
  return call_failed(failure_text("读取登录结果", error));
}

}  // namespace

ApiCall email_send_code_call(std::string email) {
  json::Object body;
  body.insert_or_assign("email", std::move(email));
  ApiCall call;
  call.request = {"POST", api_url("/api/auth/email/send-code"), {}, json_body(std::move(body))};
  call.send_failed = [](std::string_view error) { return call_failed(failure_text("发送验证码", error)); };
  call.on_status = [](std::uint16_t status) -> std::optional<CallResult> {
    if (is_success_status(status)) return true_answer();
    return std::nullopt;  // the service's text goes into the message
  };
  // The text as received, after one blank; empty when it cannot be read.
  call.on_body = [](std::uint16_t status, std::string_view text) {
    // With status 429 and the text "slow down" the message is "发送验证码失败：HTTP 429 slow down".
    std::string message = status_failure_text("发送验证码", status);
    message.append(" ").append(text);
    return call_failed(message);
  };
  // The read error is dropped because the status is the more useful cause. The trailing blank
  // gives the same message as on_body with an empty text.
  call.read_failed = [](std::uint16_t status, std::string_view) {
    return call_failed(status_failure_text("发送验证码", status) + " ");
  };
  return call;
}

ApiCall email_register_call(std::string email, std::string code, std::string password) {
  json::Object body;
  body.insert_or_assign("code", std::move(code));
  body.insert_or_assign("email", std::move(email));
  body.insert_or_assign("password", std::move(password));
  ApiCall call;
  call.request = {"POST", api_url("/api/auth/register"), {}, json_body(std::move(body))};
  call.send_failed = [](std::string_view error) { return call_failed(failure_text("注册", error)); };
  call.on_status = [](std::uint16_t status) -> std::optional<CallResult> {
    if (!is_success_status(status)) return call_failed(status_failure_text("注册", status));
    return std::nullopt;
  };
  call.read_failed = session_read_failed;
  call.on_body = [](std::uint16_t, std::string_view text) { return session_answer(text); };
  return call;
}

ApiCall email_login_call(std::string email, std::string password) {
  json::Object body;
  body.insert_or_assign("email", std::move(email));
  body.insert_or_assign("password", std::move(password));
  ApiCall call;
  call.request = {"POST", api_url("/api/auth/login"), {}, json_body(std::move(body))};
  call.send_failed = [](std::string_view error) { return call_failed(failure_text("登录", error)); };
  call.on_status = [](std::uint16_t status) -> std::optional<CallResult> {
    // 401 gets its own wording and must come before the general check, which would otherwise
    // report it as "登录失败：HTTP 401".
    if (status == 401) return call_failed("账号或密码不正确。");
    if (!is_success_status(status)) return call_failed(status_failure_text("登录", status));
    return std::nullopt;
  };
  call.read_failed = session_read_failed;
  call.on_body = [](std::uint16_t, std::string_view text) { return session_answer(text); };
  return call;
}

}  // namespace zv::online
