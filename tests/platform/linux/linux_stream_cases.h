#pragma once
// The stream cases both Linux sound adapters must pass against their private server
// (tools/pulse/start.sh, tools/pipewire/start.sh): what a host's streams do, whichever
// server carries them.

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "../audio_host_support.h"
#include "platform/linux/pulse/realtime_priority.h"

namespace zv::audio {

// Plays a constant (L, R) into the cable and captures the cable's other side: no data
// callback before the start, whole frames only, every frame of the tone exact, and the
// drop ends the callbacks. Answers the most frames one render call was given.
inline std::size_t expect_loop_through_the_cable(Host& host) {
  using namespace std::chrono_literals;
  auto sink = by_name(host, Direction::Output, "CABLE Input (VB-Audio Virtual Cable)");
  auto source = by_name(host, Direction::Input, "CABLE Output (VB-Audio Virtual Cable)");
  EXPECT_TRUE(sink && source);
  if (!sink || !source) return 0;

  std::atomic<int> render_calls{0}, capture_calls{0};
  std::atomic<std::size_t> largest_render{0};
  std::mutex lock;
  std::vector<float> captured;
  auto render_gone = std::make_shared<std::atomic<bool>>(false);
  auto capture_gone = std::make_shared<std::atomic<bool>>(false);
  auto render = sink->build_output_stream(
      StreamRequest{2, 48000, std::nullopt},
      [&, w = Witness(render_gone)](std::span<float> out) {
        ++render_calls;
        largest_render = std::max(largest_render.load(), out.size() / 2);
        for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
          out[i] = 0.25f;
          out[i + 1] = -0.5f;
        }
      },
      nullptr);
  EXPECT_TRUE(render) << render.error().text();
  if (!render) return 0;
  auto capture = source->build_input_stream(
      StreamRequest{2, 48000, std::nullopt},
      [&, w = Witness(capture_gone)](std::span<const float> in) {
        ++capture_calls;
        EXPECT_EQ(in.size() % 2, 0u) << "whole frames only";
        std::scoped_lock guard(lock);
        if (captured.size() < 96000) captured.insert(captured.end(), in.begin(), in.end());
      },
      nullptr);
  EXPECT_TRUE(capture) << capture.error().text();
  if (!capture) return 0;
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(render_calls, 0) << "no data callback before the start";
  EXPECT_EQ(capture_calls, 0);

  EXPECT_TRUE((*capture)->start());
  EXPECT_TRUE((*render)->start());
  EXPECT_TRUE(eventually(
      [&] {
        std::scoped_lock guard(lock);
        return captured.size() >= 96000;
      },
      5000ms));
  render->reset();
  capture->reset();
  EXPECT_TRUE(*render_gone) << "the drop destroys the callbacks";
  EXPECT_TRUE(*capture_gone);
  const int calls_after_drop = capture_calls;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(capture_calls, calls_after_drop);

  std::size_t signal_frames = 0;
  for (std::size_t i = 0; i + 1 < captured.size(); i += 2) {
    if (captured[i] == 0.0f && captured[i + 1] == 0.0f) continue;  // silence before the tone arrived
    ++signal_frames;
    EXPECT_EQ(captured[i], 0.25f) << "frame " << i / 2;
    EXPECT_EQ(captured[i + 1], -0.5f) << "frame " << i / 2;
    if (captured[i] != 0.25f || captured[i + 1] != -0.5f) break;
  }
  EXPECT_GT(signal_frames, 24000u);
  return largest_render.load();
}

// Both stream threads run in real time where this process may have it (the adapter asks
// on the thread itself; the library may have set its own real-time policy first), and
// the test's own thread is never touched.
inline void expect_callbacks_in_real_time(Host& host) {
  using namespace std::chrono_literals;
  bool allowed = false;
  std::thread([&] { allowed = pulse::request_realtime_priority(); }).join();
  auto sink = by_name(host, Direction::Output, "Headphones");
  auto source = by_name(host, Direction::Input, "CABLE Output (VB-Audio Virtual Cable)");
  ASSERT_TRUE(sink && source);
  std::atomic<int> render_policy{-1}, capture_policy{-1};
  auto render = sink->build_output_stream(
      StreamRequest{2, 48000, std::nullopt},
      [&](std::span<float> out) {
        std::fill(out.begin(), out.end(), 0.0f);
        render_policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
      },
      nullptr);
  ASSERT_TRUE(render) << render.error().text();
  auto capture = source->build_input_stream(
      StreamRequest{2, 48000, std::nullopt},
      [&](std::span<const float>) { capture_policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK; }, nullptr);
  ASSERT_TRUE(capture) << capture.error().text();
  ASSERT_TRUE((*capture)->start());
  ASSERT_TRUE((*render)->start());
  ASSERT_TRUE(eventually([&] { return render_policy >= 0 && capture_policy >= 0; }, 5000ms));
  for (const int policy : {render_policy.load(), capture_policy.load()}) {
    if (allowed) {
      EXPECT_TRUE(policy == SCHED_RR || policy == SCHED_FIFO) << policy;
    } else {
      EXPECT_EQ(policy, SCHED_OTHER);
    }
  }
  EXPECT_EQ(sched_getscheduler(0) & ~SCHED_RESET_ON_FORK, SCHED_OTHER);
}

}  // namespace zv::audio
