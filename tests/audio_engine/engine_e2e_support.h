#pragma once
// Helpers of the end-to-end tests on the private sound server: pactl calls,
// a game that plays into a sink, a recorder of a monitor, and the measurements.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zv::e2e {

inline constexpr std::uint32_t kRate = 48000;

// Waits until the ring is settled: `read_fill` (frames, polled every 50 ms) stayed within
// a quarter of the ring of its target (half the ring) for 40 polls in a row, 2 s, far
// longer than any passing reading of one callback can fake; a full or an empty ring
// reads outside. Answers the time it took, or nothing when it did not settle in `limit`.
std::optional<std::chrono::milliseconds> wait_until_settled(const std::function<std::uint64_t()>& read_fill,
                                                            std::uint64_t ring_frames, std::chrono::milliseconds limit);

// Silent stretches of a channel that should carry a steady tone of `amplitude`: runs of
// 1 ms blocks whose RMS is below a tenth of the tone's, from `from_s` on.
struct Gaps {
  std::size_t count = 0;
  double longest_ms = 0.0;
  // Each gap: where it starts and how long it is, in ms from the start of the stretch.
  std::vector<std::pair<double, double>> runs;
};
Gaps silent_gaps(const std::vector<float>& x, double amplitude, double from_s);

// Runs a command line (fixed texts of the test only) and returns its trimmed output.
std::string shell_output(const std::string& command);

// Interleaved stereo float samples.
struct Stereo {
  std::vector<float> left;
  std::vector<float> right;
};

// A sine of `hz` at `amplitude` on each side (0 Hz: silence) for `seconds`.
Stereo stereo_tones(double left_hz, double right_hz, double amplitude, double seconds);

// Noise bursts that correlate with nothing but their own copies.
Stereo noise_bursts(double seconds, std::uint32_t seed);

// Plays `sound` into `sink` (empty: the default playback device, as a game
// would) until it ends or the player is destroyed.
class Player {
 public:
  Player(const std::string& sink, Stereo sound);
  ~Player();
  Player(const Player&) = delete;

 private:
  struct State;
  State* state_;
};

// A recording of a source, with the steady-clock time (seconds) at which its
// first sample was captured, estimated from the server's latency reports.
struct Recording {
  Stereo sound;
  double first_sample_time_s = 0.0;
};

// Records `seconds` of `source` (a sink's monitor, say); blocks.
Recording record_from(const std::string& source, double seconds);

// Level in dBFS of the `hz` component of `x` over [from, to) seconds, by a
// direct single-bin DFT with a Hann window, scaled so a full-scale sine reads 0 dB.
double tone_level_db(const std::vector<float>& x, double hz, double from_s, double to_s);

// Level in dBFS of a channel that carries one sine over [from, to) seconds, from the
// median RMS of its 50 ms blocks, so neither a slight pitch shift by the drift control
// nor a short gap in the recording matters.
double sine_level_db(const std::vector<float>& x, double from_s, double to_s);

// The lag (in samples) at which `later` best matches `earlier`, searched over
// [-max_lag, max_lag], by cross-correlation: of 1 ms envelopes first, then of
// the samples themselves around the envelopes' best lag.
long best_lag(const std::vector<float>& earlier, const std::vector<float>& later, long max_lag);

}  // namespace zv::e2e
