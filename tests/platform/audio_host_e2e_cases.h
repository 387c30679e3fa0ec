#pragma once
// The round trip every audio host adapter passes against a real sound server: the
// private PulseAudio server or PipeWire session of its suite, or wine's PulseAudio
// driver speaking to one, each with the test cable. A test program includes this once
// and defines make_e2e_host for its adapter.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "audio_host_support.h"

namespace zv::audio {

// The host under test and what its server is known to do.
struct E2eHost {
  std::unique_ptr<Host> host;
  // How long the cable may take to bring the tone back (wine's driver starts slowly
  // and drops out now and then).
  std::chrono::milliseconds capture_limit{5000};
  // The frames the largest render call may be given, where the server fixes the period
  // (empty where it does not).
  std::vector<std::size_t> render_frames;
};

E2eHost make_e2e_host();

namespace {

class AudioHostE2e : public ::testing::Test {
 protected:
  E2eHost e2e_ = make_e2e_host();
  Host& host() { return *e2e_.host; }
};

// Plays a constant (L, R) into the cable and captures the cable's other side: no data
// callback before the start, callbacks on the streams' own threads, whole frames only,
// every frame of the tone exact, and the drop ends the callbacks.
TEST_F(AudioHostE2e, LoopThroughTheCableKeepsFramesWholeAndStartsOnlyWhenStarted) {
  using namespace std::chrono_literals;
  auto sink = by_name(host(), Direction::Output, "CABLE Input (VB-Audio Virtual Cable)");
  auto source = by_name(host(), Direction::Input, "CABLE Output (VB-Audio Virtual Cable)");
  ASSERT_TRUE(sink && source);

  std::atomic<int> render_calls{0}, capture_calls{0};
  std::atomic<std::size_t> largest_render{0};
  std::atomic<bool> render_on_caller{false}, capture_on_caller{false};
  const auto caller = std::this_thread::get_id();
  std::mutex lock;
  std::vector<float> captured;
  auto render_gone = std::make_shared<std::atomic<bool>>(false);
  auto capture_gone = std::make_shared<std::atomic<bool>>(false);
  auto render = sink->build_output_stream(
      StreamRequest{2, 48000, std::nullopt},
      [&, w = Witness(render_gone)](std::span<float> out) {
        ++render_calls;
        if (std::this_thread::get_id() == caller) render_on_caller = true;
        largest_render = std::max(largest_render.load(), out.size() / 2);
        for (std::size_t i = 0; i + 1 < out.size(); i += 2) {
          out[i] = 0.25f;
          out[i + 1] = -0.5f;
        }
      },
      nullptr);
  ASSERT_TRUE(render) << render.error().text();
  auto capture = source->build_input_stream(
      StreamRequest{2, 48000, std::nullopt},
      [&, w = Witness(capture_gone)](std::span<const float> in) {
        ++capture_calls;
        if (std::this_thread::get_id() == caller) capture_on_caller = true;
        EXPECT_EQ(in.size() % 2, 0u) << "whole frames only";
        std::scoped_lock guard(lock);
        if (captured.size() < 96000) captured.insert(captured.end(), in.begin(), in.end());
      },
      nullptr);
  ASSERT_TRUE(capture) << capture.error().text();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(render_calls, 0) << "no data callback before the start";
  EXPECT_EQ(capture_calls, 0);

  ASSERT_TRUE((*capture)->start());
  ASSERT_TRUE((*render)->start());
  EXPECT_TRUE(eventually(
      [&] {
        std::scoped_lock guard(lock);
        return captured.size() >= 96000;
      },
      e2e_.capture_limit));
  render->reset();
  capture->reset();
  EXPECT_TRUE(*render_gone) << "the drop destroys the callbacks";
  EXPECT_TRUE(*capture_gone);
  EXPECT_FALSE(render_on_caller) << "the callbacks run on the streams' own threads";
  EXPECT_FALSE(capture_on_caller);
  const int calls_after_drop = capture_calls;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(capture_calls, calls_after_drop);

  // Silence before the tone arrived, and wine's dropouts, leave frames of zeros; the
  // frames that came through are whole and unchanged.
  std::size_t signal_frames = 0;
  for (std::size_t i = 0; i + 1 < captured.size(); i += 2) {
    if (captured[i] == 0.0f && captured[i + 1] == 0.0f) continue;
    ++signal_frames;
    ASSERT_EQ(captured[i], 0.25f) << "frame " << i / 2;
    ASSERT_EQ(captured[i + 1], -0.5f) << "frame " << i / 2;
  }
  EXPECT_GT(signal_frames, 24000u);
  if (!e2e_.render_frames.empty()) {
    EXPECT_NE(std::find(e2e_.render_frames.begin(), e2e_.render_frames.end(), largest_render.load()),
              e2e_.render_frames.end())
        << largest_render.load();
  }
}

}  // namespace
}  // namespace zv::audio
