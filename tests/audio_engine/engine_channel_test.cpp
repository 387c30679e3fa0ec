/*
 * Sends text, numbers and empty signals through a channel and checks how a wait ends: with a
 * message, with a timeout, or because the sender has gone. A side is made to disappear by moving
 * it into a local or a lambda that is then destroyed.
 */
#include "audio_engine/engine_channel.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>

namespace zv {
namespace {

using namespace std::chrono_literals;

TEST(EngineChannel, ReceiveTellsMessageTimeoutAndClosedSenderApart) {
  {
    auto [sender, receiver] = make_channel<std::string>();
    std::optional<std::string> got;
    EXPECT_EQ(receiver.receive_for(20ms, got), ReceiveOutcome::timed_out);
    EXPECT_TRUE(sender.send("ready"));
    EXPECT_EQ(receiver.receive_for(20ms, got), ReceiveOutcome::message);
    EXPECT_EQ(got, "ready");
  }
  {
    // By the time join returns, the thread's lambda and the sender in it are destroyed, so the
    // queued text must outlive its sender and come out before the disconnect is reported.
    auto [sender, receiver] = make_channel<std::string>();
    // A report sent just before the sender ended is still delivered.
    std::thread([s = std::move(sender)]() mutable { s.send("找不到捕获设备：X"); }).join();
    std::optional<std::string> got;
    EXPECT_EQ(receiver.receive_for(1000ms, got), ReceiveOutcome::message);
    EXPECT_EQ(got, "找不到捕获设备：X");
    EXPECT_EQ(receiver.receive_for(1000ms, got), ReceiveOutcome::disconnected);
  }
  {
    // The 60 s limit is far longer than the test should take: losing the sender has to wake the
    // waiting thread, or get() would block for a minute and then yield timed_out.
    auto [sender, receiver] = make_channel<int>();
    auto waiting = std::async(std::launch::async, [&, r = std::move(receiver)]() mutable {
      std::optional<int> got;
      return r.receive_for(60s, got);
    });
    { auto gone = std::move(sender); }
    EXPECT_EQ(waiting.get(), ReceiveOutcome::disconnected);
  }
}

TEST(EngineChannel, SendFailsOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_channel<int>();
  { auto gone = std::move(receiver); }
  EXPECT_FALSE(sender.send(1));
}

TEST(EngineChannel, StopWaitEndsOnAMessageOrOnTheLastSenderGone) {
  for (bool by_message : {true, false}) {
    auto [sender, receiver] = make_channel<std::monostate>();
    auto waiting = std::async(std::launch::async, [r = std::move(receiver)]() mutable { r.wait(); });
    if (by_message) {
      EXPECT_TRUE(sender.send({}));
      EXPECT_EQ(waiting.wait_for(10s), std::future_status::ready);
    } else {
      // The end passes through two moves, and the emptied objects stay in scope during the wait,
      // so moved-from senders must not count as live ones.
      auto gone = std::move(sender);
      { auto dropped = std::move(gone); }
      EXPECT_EQ(waiting.wait_for(10s), std::future_status::ready);
    }
  }
}

}  // namespace
}  // namespace zv
