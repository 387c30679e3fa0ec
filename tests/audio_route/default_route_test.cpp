/*
 * Drives the switch to the virtual cable and the way back against a scripted route program,
 * checking its recorded calls, the saved device and the error texts. A switch asks for the current
 * default, looks up the cable, then sets it; a restore sets the saved device again and forgets it.
 * The fixture's helper and route state are shared by the steps of one test, so call counts add up
 * across them. The last two tests use hooks to block or throw inside a command and show which part
 * of a switch runs under the route lock.
 */
#include "audio_route/default_route.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "fake_route_helper.h"

namespace zv {
namespace {

using testing::FakeRouteHelper;
using Calls = std::vector<std::vector<std::string>>;

const char* const kCableReply = "FOUND|{cable-id}|CABLE Input (VB-Audio Virtual Cable)";

class DefaultRouteTest : public ::testing::Test {
 protected:
  // Answers stay in force until replaced, so the empty "set" reply, which counts as success,
  // serves both the switch to the cable and the later restore.
  void script_normal_switch() {
    helper_.answer("current", std::string("CURRENT|{speakers-id}|Speakers (Realtek Audio)"));
    helper_.answer("find-cable", std::string(kCableReply));
    helper_.answer("set", std::string());
  }
  // Returns a copy, and the route lock is released on return, so a following route call can take
  // it. The lock must not be poisoned here.
  std::optional<SavedDevice> saved() {
    auto held = route_.lock();
    EXPECT_TRUE(held);
    return held->saved();
  }

  FakeRouteHelper helper_;
  AudioRouteState route_;
};

TEST_F(DefaultRouteTest, SwitchSavesTheDefaultAndStopSetsItBackOnce) {
  script_normal_switch();
  ASSERT_TRUE(route_to_cable(helper_, route_));
  // A second start while a device is saved asks the route program nothing.
  ASSERT_TRUE(route_to_cable(helper_, route_));
  // Three calls after two starts: the second start returned success because a device was already
  // saved, and so did not overwrite it with the cable.
  EXPECT_EQ(helper_.calls(), (Calls{{"current"}, {"find-cable"}, {"set", "{cable-id}"}}));
  EXPECT_EQ(saved(), (SavedDevice{"{speakers-id}", "Speakers (Realtek Audio)"}));

  ASSERT_TRUE(restore_default_route(helper_, route_));
  ASSERT_TRUE(restore_default_route(helper_, route_));
  EXPECT_EQ(helper_.calls(), (Calls{{"current"}, {"find-cable"}, {"set", "{cable-id}"}, {"set", "{speakers-id}"}}));
  EXPECT_EQ(saved(), std::nullopt);
}

// When the default is already a virtual device there is nothing worth saving, so the switch
// succeeds without looking up or setting anything.
TEST_F(DefaultRouteTest, CurrentCableOrOwnDeviceIsLeftAlone) {
  struct Case {
    const char* name;
    bool skipped;
  };
  // The match ignores ASCII case and accepts text around the name, as in "my cAbLe InPuT 16ch",
  // but the space counts: "CABLE-Input" is an ordinary device. The cable's output side is ordinary
  // too.
  const Case cases[] = {
      {"CABLE Input (VB-Audio Virtual Cable)", true},
      {"my cAbLe InPuT 16ch", true},
      {"澜岑 VB-CABLE", true},
      {"Headset (ZORVELIN Virtual)", true},
      {"CABLE Output (VB-Audio Virtual Cable)", false},
      {"CABLE-Input", false},
      {"Speakers", false},
      // U+0130 lower-cases to "i" and a combining dot, which breaks "input".
      {"CABLE \xC4\xB0NPUT", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh state per case is needed: a device saved by one case would make the next switch
    // return before asking anything.
    FakeRouteHelper helper;
    AudioRouteState route;
    helper.answer("current", "CURRENT|{id}|" + std::string(c.name));
    helper.answer("find-cable", std::string(kCableReply));
    helper.answer("set", std::string());
    ASSERT_TRUE(route_to_cable(helper, route));
    // One call is "current" alone; three are "current", "find-cable" and "set".
    EXPECT_EQ(helper.calls().size(), c.skipped ? 1u : 3u);
    EXPECT_EQ(route.lock()->saved().has_value(), !c.skipped);
  }
}

TEST_F(DefaultRouteTest, FailedSetLeavesNothingSaved) {
  helper_.answer("current", std::string("CURRENT|{speakers-id}|Speakers"));
  helper_.answer("find-cable", std::string(kCableReply));
  helper_.answer("set", unexpected(std::string("音频路由助手执行失败。")));
  auto routed = route_to_cable(helper_, route_);
  ASSERT_FALSE(routed);
  EXPECT_EQ(routed.error(), "音频路由助手执行失败。");
  EXPECT_EQ(saved(), std::nullopt);
  // Nothing saved: a stop runs no route program.
  ASSERT_TRUE(restore_default_route(helper_, route_));
  // The three calls are those of the failed switch, its "set" included; the restore added none.
  EXPECT_EQ(helper_.calls().size(), 3u);
}

TEST_F(DefaultRouteTest, StopWithNothingSavedRunsNothing) {
  ASSERT_TRUE(restore_default_route(helper_, route_));
  EXPECT_TRUE(helper_.calls().empty());
}

// A failure in either query ends the switch before "set", so the default stays as it was and
// nothing is saved. A reply that cannot be parsed counts as a failure as much as a failed run
// does.
TEST_F(DefaultRouteTest, FailuresBeforeTheSwitchChangeNothing) {
  struct Case {
    const char* label;
    FakeRouteHelper::Answer current;
    FakeRouteHelper::Answer find_cable;
    const char* error;
    size_t calls;
  };
  // Errors from "current" come through unchanged, while a failed "find-cable" has its own text,
  // here "no cable here", replaced by the fixed kCableNotFound message.
  const Case cases[] = {
      {"current fails", unexpected(std::string("找不到音频路由助手 audio-route-helper.exe。")),
       std::string(kCableReply), "找不到音频路由助手 audio-route-helper.exe。", 1},
      {"current reply has no name", std::string("CURRENT|{id}"), std::string(kCableReply),
       "音频路由助手没有返回设备名称", 1},
      {"find-cable fails", std::string("CURRENT|{id}|Speakers"), unexpected(std::string("no cable here")),
       kCableNotFound.data(), 2},
      {"find-cable answers another key", std::string("CURRENT|{id}|Speakers"), std::string("CURRENT|{id}|Speakers"),
       "音频路由助手返回了意外结果：CURRENT|{id}|Speakers", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeRouteHelper helper;
    AudioRouteState route;
    helper.answer("current", c.current);
    helper.answer("find-cable", c.find_cable);
    // "set" would succeed if it were reached, so the call count of 1 or 2 is what shows the switch
    // stopped earlier.
    helper.answer("set", std::string());
    auto routed = route_to_cable(helper, route);
    ASSERT_FALSE(routed);
    EXPECT_EQ(routed.error(), c.error);
    EXPECT_EQ(helper.calls().size(), c.calls);
    EXPECT_FALSE(route.lock()->saved().has_value());
  }
}

TEST_F(DefaultRouteTest, FailedRestoreForgetsTheDeviceAndIsNotRetried) {
  script_normal_switch();
  ASSERT_TRUE(route_to_cable(helper_, route_));
  // Replaced after the switch, so the cable was really set and just the restore meets the failure.
  helper_.answer("set", unexpected(std::string("device is gone")));
  auto restored = restore_default_route(helper_, route_);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error(), "device is gone");
  ASSERT_TRUE(restore_default_route(helper_, route_));
  // Four calls: three for the switch and one failed "set" for the first restore. The second
  // restore finds nothing saved and succeeds without a call.
  EXPECT_EQ(helper_.calls().size(), 4u);
}

TEST_F(DefaultRouteTest, ExitRestoreWritesOneLineOnlyOnFailure) {
  std::ostringstream nothing_saved;
  restore_route_on_exit(helper_, route_, nothing_saved);
  EXPECT_EQ(nothing_saved.str(), "");

  script_normal_switch();
  ASSERT_TRUE(route_to_cable(helper_, route_));
  std::ostringstream restored;
  restore_route_on_exit(helper_, route_, restored);
  EXPECT_EQ(restored.str(), "");

  // Switching again works because the restore before it cleared the saved device; otherwise there
  // would be no new switch to fail on.
  ASSERT_TRUE(route_to_cable(helper_, route_));
  helper_.answer("set", unexpected(std::string("音频路由助手执行失败。")));
  std::ostringstream failed;
  restore_route_on_exit(helper_, route_, failed);
  EXPECT_EQ(failed.str(), "[zorvelin] failed to restore default audio device: 音频路由助手执行失败。\n");
}

// The switch holds the route lock while "set" runs, so a stop arriving then must wait and
// afterwards undo the finished switch, rather than see nothing saved and leave the cable as
// default.
TEST_F(DefaultRouteTest, RestoreDuringTheSwitchWaitsForItsOutcome) {
  std::promise<void> set_entered;
  std::promise<void> release_set;
  auto release = release_set.get_future().share();
  script_normal_switch();
  std::atomic<bool> first_set{true};
  helper_.on("set", [&] {
    // The restore's own "set" runs this hook too. Letting it pass avoids a second set_value on the
    // promise, which would throw.
    if (!first_set.exchange(false)) return;
    set_entered.set_value();
    release.wait();
  });
  std::thread starter([&] { EXPECT_TRUE(route_to_cable(helper_, route_)); });
  // Waiting here makes sure the switch is inside "set", with the lock held, before the restore
  // begins.
  set_entered.get_future().wait();
  auto restorer = std::async(std::launch::async, [&] { return restore_default_route(helper_, route_); });
  EXPECT_EQ(restorer.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  release_set.set_value();
  starter.join();
  ASSERT_TRUE(restorer.get());
  // The last call names the speakers, so the restore saw the device the switch had saved.
  EXPECT_EQ(helper_.calls().back(), (std::vector<std::string>{"set", "{speakers-id}"}));
}

TEST_F(DefaultRouteTest, AnExceptionDuringTheSwitchPoisonsTheRouteLock) {
  // Thrown while "current" runs the lock is free: nothing is poisoned.
  helper_.on("current", [] { throw std::runtime_error("current"); });
  EXPECT_THROW((void)route_to_cable(helper_, route_), std::runtime_error);
  EXPECT_FALSE(route_.poisoned());

  // An empty hook takes the place of the throwing one, so this switch gets past "current" and
  // throws in "set", where the lock is held.
  helper_.on("current", [] {});
  helper_.on("set", [] { throw std::runtime_error("set"); });
  script_normal_switch();
  EXPECT_THROW((void)route_to_cable(helper_, route_), std::runtime_error);
  EXPECT_TRUE(route_.poisoned());
  const auto calls_before = helper_.calls().size();
  // Once poisoned, both operations return the error before running the route program, which the
  // unchanged call count below confirms.
  for (auto* op : {&route_to_cable, &restore_default_route}) {
    auto outcome = op(helper_, route_);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "音频路由状态被污染");
  }
  EXPECT_EQ(helper_.calls().size(), calls_before);
}

}  // namespace
}  // namespace zv
