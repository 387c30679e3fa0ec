/*
 * Builds the calls that list, save and delete a user's presets, each carrying the token as its
 * bearer token. Listing and saving share the same status rule and body-failure handler: a status
 * in 200..299 leads on to the body, which is decoded and serialized again as the answer. Deleting
 * is settled by the status alone. None of the builders sends anything; the returned ApiCall takes
 * effect when settle runs it.
 */
#include "online/cloud_presets.h"

#include <utility>

#include "records/web_account.h"

namespace zv::online {
namespace {

// The handler keeps only a view of the phrase and runs after this function has returned, so the
// phrase must outlive the ApiCall. The string literals passed here do.
std::function<CallResult(std::string_view)> send_failed_as(std::string_view phrase) {
  return [phrase](std::string_view error) { return call_failed(failure_text(phrase, error)); };
}

// Every status outside 200..299, 401 included, as the phrase's status message.
std::function<std::optional<CallResult>(std::uint16_t)> read_on_success(std::string_view phrase) {
  // As in send_failed_as, the captured view needs text that outlives the handler.
  return [phrase](std::uint16_t status) -> std::optional<CallResult> {
    if (!is_success_status(status)) return call_failed(status_failure_text(phrase, status));
    return std::nullopt;
  };
}

// A broken body is the client's error text alone.
CallResult bare_read_failure(std::uint16_t, std::string_view error) { return call_failed(error); }

}  // namespace

ApiCall cloud_list_presets_call(std::string token) {
  ApiCall call;
  call.request = {"GET", api_url("/api/presets"), std::move(token), {}};
  call.send_failed = send_failed_as("读取云端预设");
  call.on_status = read_on_success("读取云端预设");
  call.read_failed = bare_read_failure;
  call.on_body = [](std::uint16_t, std::string_view text) {
    auto list = decode_preset_list(text);
    // A success status does not guarantee a usable list, so text that fails to decode ends as a
    // parsing message, distinct from the reading message used for send and status failures.
    if (!list) return call_failed(failure_text("解析云端预设", list.error()));
    return json_answer(serialize_cloud_preset_list(list->presets));
  };
  return call;
}

ApiCall cloud_save_preset_call(std::string token, std::string name, json::Value payload) {
  json::Object body;
  body.insert_or_assign("name", std::move(name));
  body.insert_or_assign("payload", std::move(payload));
  ApiCall call;
  call.request = {"POST", api_url("/api/presets"), std::move(token), json_body(std::move(body))};
  call.send_failed = send_failed_as("保存云端预设");
  call.on_status = read_on_success("保存云端预设");
  call.read_failed = bare_read_failure;
  call.on_body = [](std::uint16_t, std::string_view text) {
    auto saved = decode_saved_preset(text);
    if (!saved) return call_failed(failure_text("解析云端预设", saved.error()));
    return json_answer(serialize_saved_preset(std::move(saved->preset)));
  };
  return call;
}

ApiCall cloud_delete_preset_call(std::string token, std::string_view id) {
  ApiCall call;
  // Encoding keeps the id inside one path segment: "a/b" becomes "a%2Fb" and so cannot address a
  // deeper path.
  call.request = {"DELETE", api_url("/api/presets/" + percent_encode_segment(id)), std::move(token), {}};
  call.send_failed = send_failed_as("删除云端预设");
  call.on_status = [](std::uint16_t status) -> std::optional<CallResult> {
    if (!is_success_status(status)) return call_failed(status_failure_text("删除云端预设", status));
    return true_answer();  // whatever the body holds
  };
  // The status handler returns a result for every status, so settle does not get as far as this
  // handler or the next; they agree with its success answer.
  call.read_failed = [](std::uint16_t, std::string_view) { return true_answer(); };
  call.on_body = [](std::uint16_t, std::string_view) { return true_answer(); };
  return call;
}

}  // namespace zv::online
