#pragma once
// What waits in the server for a render stream that tops up between the server's timing
// reports: the last report's read position, with what the device played since if it was
// playing, against what was written. The device's clock is not the client's: its pace is
// measured between reports at least half a second apart while it played throughout (the
// server reports every 1.5 s once a stream has settled, and a device a few parts in ten
// thousand off would otherwise leave the queue milliseconds off its target by the next
// report). A report from before an underrun, read after a stall, would have the device
// play on through the pause it made: the reckoned position never runs ahead of what was
// written, nor faster than a device whose clock is a hundredth fast would play.
// Positions are bytes of the stream, times microseconds on any steady clock the caller
// keeps; nothing here reads a clock.

#include <algorithm>
#include <cstdint>

namespace zv::audio::pulse {

struct TimingReport {
  std::int64_t read_index = 0;   // what the device had played
  std::int64_t write_index = 0;  // what was written, counting the writes since the report
  bool playing = false;
  std::uint64_t taken_us = 0;  // when it was current: its arrival less its transport time
};

class QueueReckoner {
 public:
  explicit QueueReckoner(std::int64_t bytes_per_second) : bytes_per_second_(bytes_per_second) {}

  // The bytes still queued at `now_us`, reckoned from `report`; never below 0.
  std::int64_t queued(const TimingReport& report, std::uint64_t now_us) {
    learn_pace(report);
    std::int64_t played = report.read_index;
    if (report.playing && now_us > report.taken_us) played += bytes_in(now_us - report.taken_us, pace_);
    if (known_) played = std::min(played, played_ + bytes_in(now_us - std::min(now_us, played_at_us_), kFastest));
    played = std::min(played, report.write_index);
    played_ = played;
    played_at_us_ = now_us;
    known_ = true;
    return report.write_index - played;
  }

 private:
  static constexpr double kFastest = 1.01;
  static constexpr std::uint64_t kPaceSpanUs = 500000;

  void learn_pace(const TimingReport& report) {
    if (anchored_ && report.taken_us == anchor_taken_us_) return;
    if (!report.playing) {
      anchored_ = false;
      return;
    }
    if (!anchored_ || report.taken_us < anchor_taken_us_) {
      anchored_ = true;
      anchor_taken_us_ = report.taken_us;
      anchor_read_ = report.read_index;
      return;
    }
    const std::uint64_t apart = report.taken_us - anchor_taken_us_;
    if (apart < kPaceSpanUs) return;
    const double expected = double(apart) * double(bytes_per_second_) / 1e6;
    pace_ = std::clamp(double(report.read_index - anchor_read_) / expected, 1.0 / kFastest, kFastest);
    anchor_taken_us_ = report.taken_us;
    anchor_read_ = report.read_index;
  }

  std::int64_t bytes_in(std::uint64_t microseconds, double speed) const {
    return std::int64_t(double(microseconds) * double(bytes_per_second_) * speed / 1e6);
  }

  std::int64_t bytes_per_second_;
  double pace_ = 1.0;      // the device's pace, its clock's against the caller's
  bool anchored_ = false;  // a report while playing, that the pace is measured from
  std::uint64_t anchor_taken_us_ = 0;
  std::int64_t anchor_read_ = 0;
  bool known_ = false;
  std::int64_t played_ = 0;
  std::uint64_t played_at_us_ = 0;
};

}  // namespace zv::audio::pulse
