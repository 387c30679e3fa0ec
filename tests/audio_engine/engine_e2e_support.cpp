/*
 * Generates test sounds, moves them through PulseAudio and reduces recordings to levels, gaps and
 * lags. A generated Stereo goes to a Player, whose own thread writes it to a sink, while
 * record_from blocks its caller and reads a source. Both streams use the same format at kRate, so
 * a sample index divided by kRate is a time in seconds throughout. The measuring functions take
 * one channel each and keep no state; the stop flag in Player::State is what the playing thread
 * and the player's owner share.
 */
#include "engine_e2e_support.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <stdexcept>
#include <thread>

#include "base/trim.h"

namespace zv::e2e {

// The first poll happens at once, so 40 good polls span 39 sleeps, about 1.95 s; a shorter limit
// cannot succeed.
std::optional<std::chrono::milliseconds> wait_until_settled(const std::function<std::uint64_t()>& read_fill,
                                                            std::uint64_t ring_frames,
                                                            std::chrono::milliseconds limit) {
  const auto started = std::chrono::steady_clock::now();
  int in_band = 0;
  while (std::chrono::steady_clock::now() - started < limit) {
    // Converted to double before subtracting, because an unsigned difference would wrap whenever
    // the fill is below half.
    const double fill = double(read_fill());
    const double half = 0.5 * double(ring_frames);
    // A single reading outside the band restarts the count. For a ring of 4800 frames the target
    // is 2400 and the band runs from 1200 to 3600, both ends included.
    in_band = std::fabs(fill - half) <= 0.25 * double(ring_frames) ? in_band + 1 : 0;
    if (in_band >= 40) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

Gaps silent_gaps(const std::vector<float>& x, double amplitude, double from_s) {
  constexpr std::size_t kBlock = kRate / 1000;
  // A sine's RMS is its amplitude over the square root of 2: amplitude 0.5 gives about 0.354, so
  // blocks below about 0.035 count as silent.
  const double floor = 0.1 * amplitude / std::sqrt(2.0);
  Gaps gaps;
  std::size_t run = 0;
  // Steps over whole 48-sample blocks; a shorter remainder at the end is not judged.
  for (std::size_t at = static_cast<std::size_t>(from_s * kRate); at + kBlock <= x.size(); at += kBlock) {
    double power = 0.0;
    for (std::size_t i = at; i < at + kBlock; ++i) power += double(x[i]) * x[i];
    if (std::sqrt(power / kBlock) < floor) {
      // The first silent block opens a gap and later ones extend it. Start times count from the
      // beginning of x, not from from_s: with from_s 1.0, a gap in the eleventh block starts at
      // 1010 ms. As a block lasts 1 ms, run is also the length in ms.
      if (run++ == 0) {
        ++gaps.count;
        gaps.runs.emplace_back(double(at) * 1000.0 / kRate, 0.0);
      }
      gaps.runs.back().second = double(run);
      gaps.longest_ms = std::max(gaps.longest_ms, double(run));
    } else {
      run = 0;
    }
  }
  return gaps;
}

std::string shell_output(const std::string& command) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen failed: " + command);
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return std::string(trim_white_space(out));
}

Stereo stereo_tones(double left_hz, double right_hz, double amplitude, double seconds) {
  const auto n = static_cast<std::size_t>(seconds * kRate);
  Stereo s{std::vector<float>(n), std::vector<float>(n)};
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / kRate;
    s.left[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * left_hz * t));
    s.right[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * right_hz * t));
  }
  return s;
}

Stereo noise_bursts(double seconds, std::uint32_t seed) {
  const auto n = static_cast<std::size_t>(seconds * kRate);
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-0.3f, 0.3f);
  // Gaps of 6000 to 24000 samples, 125 to 500 ms, both ends included.
  std::uniform_int_distribution<std::size_t> gap(kRate / 8, kRate / 2);
  Stereo s{std::vector<float>(n, 0.0f), std::vector<float>(n, 0.0f)};
  // 50 ms of noise after gaps of irregular length: one lag stands out, and no
  // other lag lines the bursts up again.
  for (std::size_t at = gap(random); at < n; at += kRate / 20 + gap(random)) {
    // The last burst is cut at the end of the sound. Left and right take separate draws, so the
    // two channels carry different noise within the same bursts.
    for (std::size_t i = at; i < std::min(n, at + kRate / 20); ++i) {
      s.left[i] = uniform(random);
      s.right[i] = uniform(random);
    }
  }
  return s;
}

namespace {

pa_sample_spec stereo_float() {
  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_FLOAT32LE;
  spec.rate = kRate;
  spec.channels = 2;
  return spec;
}

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

constexpr std::size_t kChunkFrames = 480;

}  // namespace

// Lives on the heap and is reached by pointer from both the player and its thread, so it has to
// outlive the thread.
struct Player::State {
  std::atomic<bool> stop{false};
  std::thread thread;
};

Player::Player(const std::string& sink, Stereo sound) : state_(new State) {
  state_->thread = std::thread([state = state_, sink, sound = std::move(sound)] {
    const auto spec = stereo_float();
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // 100 ms in the server: a game thread delayed by a loaded machine must not leave
    // gaps of its own in what the engine is measured by.
    attr.tlength = kChunkFrames * 4 * 2 * 10;
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    int error = 0;
    pa_simple* out = pa_simple_new(nullptr, "zorvelin-e2e-game", PA_STREAM_PLAYBACK,
                                   sink.empty() ? nullptr : sink.c_str(), "game", &spec, nullptr, &attr, &error);
    if (out == nullptr) throw std::runtime_error(std::string("player: ") + pa_strerror(error));
    std::vector<float> chunk(kChunkFrames * 2);
    // The write blocks once the server's buffer is full, which paces this loop to real time. The
    // stop flag is read once per 10 ms chunk, and the last chunk may be shorter, so n rather than
    // the chunk size sets the bytes written.
    for (std::size_t at = 0; at < sound.left.size() && !state->stop.load(); at += kChunkFrames) {
      const std::size_t n = std::min(kChunkFrames, sound.left.size() - at);
      for (std::size_t i = 0; i < n; ++i) {
        chunk[2 * i] = sound.left[at + i];
        chunk[2 * i + 1] = sound.right[at + i];
      }
      pa_simple_write(out, chunk.data(), n * 2 * sizeof(float), &error);
    }
    // Draining waits until the buffered tail has been heard; a stopped player skips it and ends
    // sooner.
    if (!state->stop.load()) pa_simple_drain(out, &error);
    pa_simple_free(out);
  });
}

// The order matters: the flag lets the loop end early, the join waits for the thread's last use of
// the state, and only then may it be deleted.
Player::~Player() {
  state_->stop.store(true);
  state_->thread.join();
  delete state_;
}

Recording record_from(const std::string& source, double seconds) {
  const auto spec = stereo_float();
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  // One chunk in bytes, 480 frames of 8 bytes, so data arrives in steps of about 10 ms.
  attr.fragsize = kChunkFrames * 8;
  int error = 0;
  pa_simple* in = pa_simple_new(nullptr, "zorvelin-e2e-recorder", PA_STREAM_RECORD, source.c_str(), "measure", &spec,
                                nullptr, &attr, &error);
  if (in == nullptr) throw std::runtime_error(std::string("recorder: ") + pa_strerror(error));
  Recording r;
  const auto total = static_cast<std::size_t>(seconds * kRate);
  std::vector<float> chunk(kChunkFrames * 2);
  double estimate_sum = 0.0;
  std::size_t estimates = 0;
  // Reads whole chunks, so the length is rounded up to a multiple of 480 frames; a failed read
  // ends the recording early with what has arrived.
  while (r.sound.left.size() < total) {
    if (pa_simple_read(in, chunk.data(), chunk.size() * sizeof(float), &error) < 0) break;
    // Taken right after the read returns, since any delay before it would shift the estimate.
    const double now = steady_seconds();
    for (std::size_t i = 0; i < kChunkFrames; ++i) {
      r.sound.left.push_back(chunk[2 * i]);
      r.sound.right.push_back(chunk[2 * i + 1]);
    }
    // The newest sample read was captured `latency` ago.
    const pa_usec_t latency = pa_simple_get_latency(in, &error);
    const double newest = now - static_cast<double>(latency) / 1e6;
    // Each chunk gives its own estimate of the first sample's time, and averaging them smooths
    // scheduling jitter. After one chunk with a latency of 20 ms, the first sample lies 20 ms plus
    // 479 sample periods before now.
    estimate_sum += newest - static_cast<double>(r.sound.left.size() - 1) / kRate;
    ++estimates;
  }
  pa_simple_free(in);
  r.first_sample_time_s = estimates ? estimate_sum / estimates : 0.0;
  return r;
}

double tone_level_db(const std::vector<float>& x, double hz, double from_s, double to_s) {
  const auto from = static_cast<std::size_t>(from_s * kRate);
  const auto to = std::min(x.size(), static_cast<std::size_t>(to_s * kRate));
  // Too few samples for a usable window, or a range past the end of the recording; -400 dB is also
  // what the 1e-20 floor below gives.
  if (to <= from + 16) return -400.0;
  const std::size_t n = to - from;
  double re = 0.0, im = 0.0, window_sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / (n - 1));
    const double phase = 2 * std::numbers::pi * hz * static_cast<double>(i) / kRate;
    re += w * x[from + i] * std::cos(phase);
    im -= w * x[from + i] * std::sin(phase);
    window_sum += w;
  }
  // A sine puts half its amplitude into this bin, hence the factor 2, and dividing by the window's
  // sum undoes the Hann weighting. Taking the magnitude makes the starting phase irrelevant.
  // Amplitude 0.5 reads about -6 dB.
  const double amplitude = 2.0 * std::hypot(re, im) / window_sum;
  return 20.0 * std::log10(std::max(amplitude, 1e-20));
}

double sine_level_db(const std::vector<float>& x, double from_s, double to_s) {
  const auto from = static_cast<std::size_t>(from_s * kRate);
  const auto to = std::min(x.size(), static_cast<std::size_t>(to_s * kRate));
  if (to <= from) return -400.0;
  const auto rms_of = [&](std::size_t begin, std::size_t end) {
    double power = 0.0;
    for (std::size_t i = begin; i < end; ++i) power += double(x[i]) * x[i];
    return std::sqrt(power / static_cast<double>(end - begin));
  };
  // The median of 50 ms blocks, whole periods of the tests' tones: a gap that a stalled
  // machine leaves in the recording lowers a block or two, not the level.
  constexpr std::size_t kBlock = kRate / 20;
  std::vector<double> blocks;
  for (std::size_t begin = from; begin + kBlock <= to; begin += kBlock) blocks.push_back(rms_of(begin, begin + kBlock));
  double rms = 0.0;
  // Under 150 ms there are too few blocks for a median to reject an outlier, so the whole range is
  // measured at once.
  if (blocks.size() < 3) {
    rms = rms_of(from, to);
  } else {
    std::nth_element(blocks.begin(), blocks.begin() + blocks.size() / 2, blocks.end());
    rms = blocks[blocks.size() / 2];
  }
  return 20.0 * std::log10(std::max(rms * std::sqrt(2.0), 1e-20));
}

namespace {

// A positive lag pairs a[i] with a later sample of b. For a negative one the start moves up, so at
// lag -3 the sum begins with a[3] and b[0] and no index falls below zero.
double correlation(const std::vector<float>& a, const std::vector<float>& b, long lag) {
  const long n = static_cast<long>(std::min(a.size(), b.size()));
  double score = 0.0;
  for (long i = std::max(0L, -lag); i < n && i + lag < n; ++i) score += double(a[i]) * b[i + lag];
  return score;
}

// The mean magnitude of each block of `block` samples.
std::vector<float> envelope(const std::vector<float>& x, std::size_t block) {
  std::vector<float> e(x.size() / block, 0.0f);
  for (std::size_t i = 0; i < e.size() * block; ++i) e[i / block] += std::fabs(x[i]) / block;
  return e;
}

}  // namespace

long best_lag(const std::vector<float>& earlier, const std::vector<float>& later, long max_lag) {
  // Coarse on 1 ms envelopes over the whole range, then sample by sample
  // around the coarse lag.
  constexpr long kBlock = kRate / 1000;
  const auto coarse_a = envelope(earlier, kBlock);
  const auto coarse_b = envelope(later, kBlock);
  long coarse = 0;
  double best_score = -1e300;
  // Envelopes have 48 times fewer samples and lags, which keeps the wide search cheap. A true lag
  // of 1000 samples lies nearest to 21 blocks, or 1008 samples.
  for (long lag = -max_lag / kBlock; lag <= max_lag / kBlock; ++lag) {
    const double score = correlation(coarse_a, coarse_b, lag);
    if (score > best_score) {
      best_score = score;
      coarse = lag;
    }
  }
  long best = coarse * kBlock;
  // Sample products and envelope products differ in scale, so the coarse score must not compete
  // with the fine ones.
  best_score = -1e300;
  // Two blocks, 96 samples, to each side cover the rounding of the coarse lag. On equal scores the
  // smallest lag wins, because a later one has to be strictly better.
  for (long lag = coarse * kBlock - 2 * kBlock; lag <= coarse * kBlock + 2 * kBlock; ++lag) {
    const double score = correlation(earlier, later, lag);
    if (score > best_score) {
      best_score = score;
      best = lag;
    }
  }
  return best;
}

}  // namespace zv::e2e
