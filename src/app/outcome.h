#pragma once
// What a command body ends with: a result or an error for the page, each
// already written as compact JSON text. Bodies build it with the helpers
// below; the dispatcher only sends it.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/expected.h"
#include "base/move_function.h"
#include "platform/shell.h"

namespace zv::app {

struct Outcome {
  shell::Reply::Kind kind = shell::Reply::Kind::result;
  std::string json;

  bool is_error() const { return kind == shell::Reply::Kind::error; }
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// Results.
Outcome null_result();
Outcome bool_result(bool value);
Outcome string_result(std::string_view text);
// A record or list already written by its encoder.
Outcome json_result(std::string json_text);

// Errors: a message becomes a JSON string; a structured error object comes
// written by its encoder.
Outcome message_error(std::string_view message);
Outcome json_error(std::string json_text);

// Sends `outcome` as the request's one answer.
void answer_with(shell::Answer& answer, Outcome outcome);

// The continuation of an asynchronous body: call it with the outcome, from
// any thread. Copies share one answer; the first call sends it and later
// calls do nothing. When the last copy goes uncalled, the request still
// settles with the unanswered error of its Answer.
class Completion {
 public:
  explicit Completion(shell::Answer answer);

  void operator()(Outcome outcome) const;
  bool pending() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace zv::app
