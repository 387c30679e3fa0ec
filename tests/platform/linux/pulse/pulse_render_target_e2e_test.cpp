// The render stream's adaptive target on the private server of tools/pulse/start.sh, its
// steps timed on a clock of the test's own: the grow step after a real underrun, none
// while the last change settles, and the step back after a quiet minute that takes no
// minute to pass.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "../../audio_host_support.h"
#include "platform/linux/pulse/pulse_stream.h"

namespace zv::audio::pulse {
namespace {

using namespace std::chrono_literals;

TEST(PulseRenderTarget, GrowsAfterAnUnderrunAndStepsBackAfterAQuietMinute) {
  std::atomic<std::uint64_t> now{3600ull * 1000000};
  std::atomic<int> calls{0}, xruns{0};
  std::atomic<bool> stall{false};
  auto stream = build_pulse_output_stream(
      "zorvelin-test", "headphones", StreamRequest{2, 48000, std::nullopt},
      [&](std::span<float> out) {
        std::fill(out.begin(), out.end(), 0.0f);
        ++calls;
        // Held up for longer than the queue lasts, as on a loaded machine.
        if (stall.exchange(false)) std::this_thread::sleep_for(80ms);
      },
      [&](AudioError e) {
        if (e.kind == ErrorKind::Xrun) ++xruns;
      },
      [&] { return now.load(); });
  ASSERT_TRUE(stream) << stream.error().text();
  ASSERT_TRUE((*stream)->start());
  ASSERT_TRUE(eventually([&] { return calls > 10; }, 5000ms));
  const auto target = [&] { return (*stream)->render_target_microseconds().value_or(0); };
  // A second on, past any step that an underrun of the start itself took on a loaded machine.
  now += 1000000;
  const std::uint32_t base = target();
  ASSERT_GE(base, kRenderFloorMicroseconds);
  ASSERT_LT(base, kRenderCeilingMicroseconds);

  const auto underrun = [&] {
    const int seen = xruns.load();
    stall = true;
    return eventually([&] { return xruns > seen; }, 5000ms);
  };
  const std::uint32_t grown = base + kRenderStepMicroseconds;
  ASSERT_TRUE(underrun());
  EXPECT_TRUE(eventually([&] { return target() == grown; }, 3000ms));
  // On the stream's clock no time has passed: the new target is still filling.
  ASSERT_TRUE(underrun());
  const int after_second = calls.load();
  ASSERT_TRUE(eventually([&] { return calls > after_second + 10; }, 5000ms));
  EXPECT_EQ(target(), grown);

  // Just short of a quiet minute since that underrun the target stays; at the minute the
  // next request for data brings it a step back. An underrun of the loaded machine's own
  // meanwhile starts the minute again: the round is then taken again.
  bool quiet_round = false;
  for (int round = 0; round < 5 && !quiet_round; ++round) {
    const int seen = xruns.load();
    const std::uint32_t before = target();
    now += 60ull * 1000000 - 1;
    const int before_minute = calls.load();
    ASSERT_TRUE(eventually([&] { return calls > before_minute + 10; }, 5000ms));
    const std::uint32_t short_of_it = target();
    now += 1;
    const bool stepped = eventually([&] { return target() == before - kRenderStepMicroseconds; }, 3000ms);
    if (xruns.load() != seen) continue;
    quiet_round = true;
    EXPECT_EQ(short_of_it, before);
    EXPECT_TRUE(stepped) << "target " << target();
  }
  EXPECT_TRUE(quiet_round) << "an underrun in every one of 5 rounds";
  // The stream plays on at the lower target.
  const int lowered = calls.load();
  EXPECT_TRUE(eventually([&] { return calls > lowered + 10; }, 5000ms));
}

}  // namespace
}  // namespace zv::audio::pulse
