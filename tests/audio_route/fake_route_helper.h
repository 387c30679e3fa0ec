#pragma once
// A recording fake of the route program's protocol: each command word has one
// scripted answer, given to every call until it is replaced; every call is recorded.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "audio_route/route_helper.h"

namespace zv::testing {

class FakeRouteHelper final : public RouteHelper {
 public:
  using Answer = Expected<std::string, std::string>;

  void answer(const std::string& command, Answer reply) {
    std::lock_guard lock(mutex_);
    answers_.insert_or_assign(command, std::move(reply));
  }
  // Runs before the answer of `command` is given (to block or to throw).
  void on(const std::string& command, std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    hooks_[command] = std::move(hook);
  }

  Answer run(const std::vector<std::string>& args) override {
    std::function<void()> hook;
    Answer reply = unexpected(std::string("no scripted answer"));
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(args);
      const std::string command = args.empty() ? std::string() : args.front();
      if (auto found = hooks_.find(command); found != hooks_.end()) hook = found->second;
      if (auto found = answers_.find(command); found != answers_.end()) reply = found->second;
    }
    if (hook) hook();
    return reply;
  }

  std::vector<std::vector<std::string>> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, std::function<void()>> hooks_;
  std::vector<std::vector<std::string>> calls_;
};

}  // namespace zv::testing
