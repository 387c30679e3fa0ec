#pragma once
// The two channels between a start command and its engine thread: the ready
// channel (one report) and the stop channel (empty messages). Dropping the last
// end of one side is seen by the other side, which is how a command that gave up
// and an engine thread that ended without a report find each other out.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace zv {

namespace engine_channel_detail {

template <class T>
struct Shared {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<T> messages;
  bool sender_alive = true;
  bool receiver_alive = true;
};

}  // namespace engine_channel_detail

enum class ReceiveOutcome { message, timed_out, disconnected };

template <class T>
class ChannelSender {
 public:
  explicit ChannelSender(std::shared_ptr<engine_channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  ChannelSender(ChannelSender&&) noexcept = default;
  ChannelSender& operator=(ChannelSender&& other) noexcept {
    if (this != &other) {
      close();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  ~ChannelSender() { close(); }

  // False when the receiver is gone; the message is then dropped.
  bool send(T message) {
    if (!shared_) return false;
    {
      std::lock_guard guard(shared_->lock);
      if (!shared_->receiver_alive) return false;
      shared_->messages.push_back(std::move(message));
    }
    shared_->changed.notify_all();
    return true;
  }

 private:
  void close() {
    if (!shared_) return;
    {
      std::lock_guard guard(shared_->lock);
      shared_->sender_alive = false;
    }
    shared_->changed.notify_all();
    shared_.reset();
  }

  std::shared_ptr<engine_channel_detail::Shared<T>> shared_;
};

template <class T>
class ChannelReceiver {
 public:
  explicit ChannelReceiver(std::shared_ptr<engine_channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&&) = delete;
  ~ChannelReceiver() {
    if (!shared_) return;
    std::lock_guard guard(shared_->lock);
    shared_->receiver_alive = false;
    shared_->messages.clear();
  }

  // Waits at most `limit` for a message. A message already sent is taken even
  // when the sender has gone since.
  ReceiveOutcome receive_for(std::chrono::milliseconds limit, std::optional<T>& out) {
    std::unique_lock guard(shared_->lock);
    const bool ready =
        shared_->changed.wait_for(guard, limit, [&] { return !shared_->messages.empty() || !shared_->sender_alive; });
    if (!shared_->messages.empty()) {
      out.emplace(std::move(shared_->messages.front()));
      shared_->messages.pop_front();
      return ReceiveOutcome::message;
    }
    return ready ? ReceiveOutcome::disconnected : ReceiveOutcome::timed_out;
  }

  // Waits until a message arrives or the sender is gone; both end the wait alike.
  void wait() {
    std::unique_lock guard(shared_->lock);
    shared_->changed.wait(guard, [&] { return !shared_->messages.empty() || !shared_->sender_alive; });
  }

 private:
  std::shared_ptr<engine_channel_detail::Shared<T>> shared_;
};

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel() {
  auto shared = std::make_shared<engine_channel_detail::Shared<T>>();
  return {ChannelSender<T>(shared), ChannelReceiver<T>(shared)};
}

}  // namespace zv
