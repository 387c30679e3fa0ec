// The render queue reckoned between the server's timing reports, against a model of the
// server: a device that plays at its own clock's pace, stops when its queue runs dry and
// starts again once the queue holds its start threshold, and reports where it is at an
// interval, each report reaching the client a transport time later (and one at once
// after an underrun and after a start, as the server sends). The client tops the queue up to its target at
// every captured fragment, as a following render stream does.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "platform/linux/pulse/queue_reckoner.h"

namespace zv::audio::pulse {
namespace {

constexpr std::int64_t kBytesPerSecond = 48000 * 8;  // 48 kHz stereo float
constexpr std::int64_t bytes_of(double microseconds) {
  return std::int64_t(microseconds * double(kBytesPerSecond) / 1e6);
}

struct Case {
  const char* what;
  double device_ppm;              // how far the device's clock is from the client's
  std::uint64_t report_every_us;  // 10 ms at a stream's start, 1.5 s once settled
  std::uint64_t fragment_us;      // how often the capture brings a fragment
  std::uint64_t stall_at_us;      // 0: none; else an 80 ms stall of the client there
};

struct Outcome {
  int underruns = 0;
  std::int64_t most_after_settling = 0;  // the most queued once the start is over
  std::int64_t least_after_settling = 1 << 30;
  std::int64_t most_after_stall = 0;  // from the stall's end on
};

Outcome simulate(const Case& setup, std::uint64_t run_us) {
  constexpr std::uint64_t kStepUs = 50;
  constexpr std::uint64_t kTransportUs = 300;
  constexpr std::uint64_t kStallUs = 80000;
  // Past the start, and past the first span the device's pace is measured over.
  constexpr std::uint64_t kSettledUs = 3000000;
  const std::int64_t target = bytes_of(10000);
  const std::int64_t start_threshold = bytes_of(5000);
  QueueReckoner reckoner(kBytesPerSecond);
  std::int64_t written = 0, played = 0;
  double played_exact = 0;
  bool playing = false;
  TimingReport in_flight, known;
  std::uint64_t in_flight_arrives = 0;
  bool in_flight_pending = false;
  bool have_report = false;
  std::uint64_t next_report = 0, next_fragment = 0;
  Outcome out;
  const double speed = 1.0 + setup.device_ppm * 1e-6;
  // The client library asks for a report 10 ms after the last, then twice as long each
  // time up to the case's interval, and again from 10 ms after an underrun or a start.
  std::uint64_t interval = 10000;
  auto send_report = [&](std::uint64_t now, bool afresh) {
    in_flight = {played, written, playing, now};
    in_flight_arrives = now + kTransportUs;
    in_flight_pending = true;
    if (afresh) interval = 10000;
    next_report = now + interval;
    interval = std::min(interval * 2, setup.report_every_us);
  };
  for (std::uint64_t now = 0; now < run_us; now += kStepUs) {
    // The device.
    if (!playing && written - played >= start_threshold) {
      playing = true;
      send_report(now, true);
    }
    if (playing) {
      played_exact += double(kStepUs) * double(kBytesPerSecond) * speed / 1e6;
      played = std::int64_t(played_exact);
      if (played >= written) {
        played = written;
        played_exact = double(written);
        playing = false;
        if (now > kSettledUs) ++out.underruns;
        send_report(now, true);
      }
    }
    if (now >= next_report) send_report(now, false);
    // The client, held up for the stall; after it the fragments it missed come first,
    // one after another, and the report after them.
    const bool stalled = setup.stall_at_us && now >= setup.stall_at_us && now < setup.stall_at_us + kStallUs;
    if (!stalled && now >= next_fragment && have_report) {
      known.write_index = written;
      const std::int64_t queued = reckoner.queued(known, now);
      if (queued < target) written += target - queued;
      next_fragment += setup.fragment_us;
    } else if (!stalled && in_flight_pending && now >= in_flight_arrives) {
      known = in_flight;
      known.write_index = written;
      have_report = true;
      in_flight_pending = false;
    }
    const std::int64_t queued_now = written - played;
    if (now > kSettledUs) {
      out.most_after_settling = std::max(out.most_after_settling, queued_now);
      out.least_after_settling = std::min(out.least_after_settling, queued_now);
    }
    if (setup.stall_at_us && now >= setup.stall_at_us + kStallUs) {
      out.most_after_stall = std::max(out.most_after_stall, queued_now);
    }
  }
  return out;
}

TEST(QueueReckoner, KeepsTheQueueAtItsTargetWhateverTheDevicesClock) {
  const Case cases[] = {
      {"the device's clock the client's", 0, 1500000, 5000, 0},
      {"the device 0.2 per mille fast", 200, 1500000, 5000, 0},
      {"the device 0.2 per mille slow", -200, 1500000, 5000, 0},
      {"the device 2 per mille fast", 2000, 1500000, 5000, 0},
      {"the device 2 per mille slow", -2000, 1500000, 5000, 0},
      {"reports every 10 ms, the device fast", 2000, 10000, 5000, 0},
      {"fragments of 2.5 ms", 200, 1500000, 2500, 0},
  };
  const std::int64_t target = bytes_of(10000);
  for (const Case& setup : cases) {
    SCOPED_TRACE(setup.what);
    // Ten minutes: a clock the reckoning fell behind would have it a second adrift.
    const Outcome out = simulate(setup, 600ull * 1000000);
    EXPECT_EQ(out.underruns, 0);
    // Topped up to the target, less what plays until the next fragment; never more than
    // a few microseconds' worth above it (the transport time, the device's offset).
    EXPECT_LE(out.most_after_settling, target + bytes_of(1000));
    EXPECT_GE(out.least_after_settling, target - bytes_of(double(setup.fragment_us) * 1.01 + 1000));
  }
}

// A stall longer than the queue: one underrun, the device waits for more, and the
// fragments that come in a rush after it fill the queue to its target once, not once for
// every fragment's worth the old report has the device play through the pause.
TEST(QueueReckoner, AStallOfTheClientLeavesOneUnderrunAndNoOverfilledQueue) {
  const std::int64_t target = bytes_of(10000);
  for (const std::uint64_t report_every_us : {std::uint64_t{10000}, std::uint64_t{1500000}}) {
    SCOPED_TRACE(report_every_us);
    // The stall held the capture's fragments back; they come as the client wakes.
    const Outcome out = simulate({"a stall", 200, report_every_us, 5000, 4000000}, 10ull * 1000000);
    EXPECT_EQ(out.underruns, 1);
    EXPECT_LE(out.most_after_stall, target + bytes_of(1000));
  }
}

}  // namespace
}  // namespace zv::audio::pulse
