/*
 * Asks the service for its latest version and compares it with the program's own, as the callbacks
 * of one ApiCall. A request that cannot be sent or a status other than success still gives a
 * normal result, whose message says that the server is unavailable; a body that cannot be read or
 * decoded gives an error instead.
 */
#include "online/update_check.h"

#include <string>

#include "base/trim.h"
#include "records/web_version.h"

namespace zv::online {
namespace {

// Only the current version and the message are set; the other fields keep their defaults, so no
// new version is claimed.
CallResult unreachable_answer() {
  UpdateInfo info;
  info.current_version = std::string(kCurrentVersion);
  info.message = "当前版本 " + std::string(kCurrentVersion) + "。更新服务器暂时不可用。";
  return json_answer(serialize_update_info(std::move(info)));
}

CallResult version_answer(const LatestVersion& latest) {
  UpdateInfo info;
  info.current_version = std::string(kCurrentVersion);
  info.latest_version = latest.version;
  // Any difference of the bytes is an update, an older version too.
  info.available = latest.version != kCurrentVersion;
  if (info.available) {
    info.message = "发现新版本 " + latest.version + "：" + std::string(trim_white_space(latest.notes));
  } else {
    info.message = "当前版本 " + std::string(kCurrentVersion) + " 已是最新版本。";
  }
  // An empty address leaves the field at its default instead of passing on an empty link.
  if (!latest.url.empty()) info.url = latest.url;
  return json_answer(serialize_update_info(std::move(info)));
}

}  // namespace

ApiCall check_for_updates_call() {
  ApiCall call;
  call.request = {"GET", api_url("/api/version/latest?channel=stable&platform=windows-x64"), {}, {}};
  call.send_failed = [](std::string_view) { return unreachable_answer(); };
  call.on_status = [](std::uint16_t status) -> std::optional<CallResult> {
    if (!is_success_status(status)) return unreachable_answer();
    // No result here leaves the answer to the body callbacks.
    return std::nullopt;
  };
  call.read_failed = [](std::uint16_t, std::string_view error) {
    return call_failed(failure_text("读取更新信息", error));
  };
  call.on_body = [](std::uint16_t, std::string_view text) {
    auto payload = decode_latest_version(text);
    if (!payload) return call_failed(failure_text("解析更新信息", payload.error()));
    return version_answer(payload->latest);
  };
  return call;
}

}  // namespace zv::online
