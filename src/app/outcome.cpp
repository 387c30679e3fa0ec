/*
 * Builds the outcomes that command bodies return, pairing a reply kind with JSON text, and
 * delivers them to the shell. Plain text and messages pass through the JSON encoder, while text an
 * encoder already wrote is moved in as it stands. Completion keeps the answer behind a mutex in a
 * block its copies share, so whichever call comes first takes it out and sends it.
 */
#include "app/outcome.h"

#include "records/json_writer.h"

namespace zv::app {

using json::json_string;

Outcome null_result() { return {shell::Reply::Kind::result, "null"}; }

Outcome bool_result(bool value) { return {shell::Reply::Kind::result, value ? "true" : "false"}; }

Outcome string_result(std::string_view text) { return {shell::Reply::Kind::result, json_string(text)}; }

Outcome json_result(std::string json_text) { return {shell::Reply::Kind::result, std::move(json_text)}; }

Outcome message_error(std::string_view message) { return {shell::Reply::Kind::error, json_string(message)}; }

Outcome json_error(std::string json_text) { return {shell::Reply::Kind::error, std::move(json_text)}; }

void answer_with(shell::Answer& answer, Outcome outcome) {
  if (outcome.is_error()) {
    answer.reject(std::move(outcome.json));
  } else {
    answer.resolve(std::move(outcome.json));
  }
}

struct Completion::Shared {
  std::mutex mutex;
  shell::Answer answer;
};

Completion::Completion(shell::Answer answer) : shared_(std::make_shared<Shared>()) {
  shared_->answer = std::move(answer);
}

void Completion::operator()(Outcome outcome) const {
  shell::Answer taken;
  {
    // Only a noexcept move under the lock; the reply is sent outside it.
    std::lock_guard lock(shared_->mutex);
    // A later call finds the answer already moved out, so it has nothing left to send.
    taken = std::move(shared_->answer);
  }
  answer_with(taken, std::move(outcome));
}

bool Completion::pending() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->answer.pending();
}

}  // namespace zv::app
