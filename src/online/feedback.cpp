/*
 * Checks and trims the user's feedback, then builds the POST that submits it. A message that is
 * too short is refused before an ApiCall exists, so the caller must test the result before passing
 * it to settle. Once sent, the status alone decides between true and a failure message.
 */
#include "online/feedback.h"

#include <string>

#include "base/trim.h"

namespace zv::online {
namespace {

// The unit is the byte of UTF-8: one Chinese character counts three.
constexpr std::size_t kShortestMessageBytes = 4;

}  // namespace

zv::Expected<ApiCall, std::string> submit_feedback_call(std::string_view message, std::string_view contact,
                                                        std::string_view category) {
  // Trimming comes before measuring, so surrounding blanks do not help a message pass: "好" has 3
  // bytes and is refused, "好的" has 6 and passes.
  const std::string_view trimmed = trim_white_space(message);
  if (trimmed.size() < kShortestMessageBytes) return zv::unexpected(std::string("反馈内容太短。"));

  json::Object body;
  // Category and contact have no minimum length; either is sent as an empty string when nothing
  // remains after trimming.
  body.insert_or_assign("category", std::string(trim_white_space(category)));
  body.insert_or_assign("contact", std::string(trim_white_space(contact)));
  body.insert_or_assign("message", std::string(trimmed));
  body.insert_or_assign("platform", "windows");
  body.insert_or_assign("version", std::string(kCurrentVersion));

  ApiCall call;
  call.request = {"POST", api_url("/api/feedback"), {}, json_body(std::move(body))};
  call.send_failed = [](std::string_view error) { return call_failed(failure_text("提交反馈", error)); };
  call.on_status = [](std::uint16_t status) -> std::optional<CallResult> {
    if (!is_success_status(status)) return call_failed(status_failure_text("提交反馈", status));
    return true_answer();
  };
  // The body is never read.
  call.read_failed = [](std::uint16_t, std::string_view) { return true_answer(); };
  call.on_body = [](std::uint16_t, std::string_view) { return true_answer(); };
  return call;
}

}  // namespace zv::online
