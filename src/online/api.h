#pragma once
// What the twelve online commands share: the web service's base address, the
// program's version, the request of one call, how the steps of one exchange
// (sent, status, body read) map to the call's result, and the shapes of the
// failure messages.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "records/json_value.h"
#include "zorvelin/version.h"

namespace zv::online {

// Base of every API address: scheme and host, no port, no path, no trailing
// slash. Compiled in; the tests reach their stand-in through the client's
// test-only connect option, so addresses and error texts stay these.
inline constexpr std::string_view kApiBaseUrl = "https://api.zorvelin.com";

// The program's own version, compared by the update check and sent with feedback.
inline constexpr std::string_view kCurrentVersion = zv::kAppVersion;

inline constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";

// One API request as the command builds it.
struct ApiRequest {
  std::string method;  // "GET", "POST", "DELETE"
  std::string url;
  // Sent as "authorization" "Bearer " + token, the token exactly as given.
  std::optional<std::string> bearer_token;
  // Sent as the body with the JSON content type; none: no body, no content type.
  std::optional<std::string> json_body;

  friend bool operator==(const ApiRequest&, const ApiRequest&) = default;
};

// What one call ends with: its answer as compact JSON text (a record or list
// written by its encoder, or a literal), or the message of its failure.
// OnlineBodies makes the page's reply of it.
using CallResult = zv::Expected<std::string, std::string>;

CallResult json_answer(std::string json_text);
CallResult true_answer();
CallResult null_answer();
CallResult call_failed(std::string_view message);

// How one call's exchange becomes its result. Each step decides, except a
// status that leaves the result to the body.
struct ApiCall {
  ApiRequest request;
  // The client could not be built or the request not sent: the client's error text.
  std::function<CallResult(std::string_view client_error)> send_failed;
  // The result the status decides alone; none: the body is read.
  std::function<std::optional<CallResult>(std::uint16_t status)> on_status;
  std::function<CallResult(std::uint16_t status, std::string_view text)> on_body;
  std::function<CallResult(std::uint16_t status, std::string_view client_error)> read_failed;
};

// The network side of one call: built per call, used once.
class Exchange {
 public:
  virtual ~Exchange() = default;
  // Builds the client and sends; the response's status, or the client's
  // error text when there is no response.
  virtual zv::Expected<std::uint16_t, std::string> send(const ApiRequest& request) = 0;
  // The whole body as text, or the client's error text.
  virtual zv::Expected<std::string, std::string> read_text() = 0;
};

// Runs the call over the exchange and gives its one result.
CallResult settle(const ApiCall& call, Exchange& exchange);

bool is_success_status(std::uint16_t status);

// phrase + "失败：" + cause
std::string failure_text(std::string_view phrase, std::string_view cause);
// phrase + "失败：HTTP " + status
std::string status_failure_text(std::string_view phrase, std::uint16_t status);

// kApiBaseUrl + path_and_query
std::string api_url(std::string_view path_and_query);

// A JSON object built in place, written compactly with its keys in ascending
// byte order at every depth.
std::string json_body(json::Object object);

// The id as one path segment: every byte but ASCII letters, digits, "-", "_"
// and "~" as "%" and two upper-case hexadecimal digits ("." too, so ".." can
// never step up).
std::string percent_encode_segment(std::string_view id);

}  // namespace zv::online
