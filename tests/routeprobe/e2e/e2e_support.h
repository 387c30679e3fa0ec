#pragma once
// What the end-to-end tests need around the private sound server: running
// routeprobe as a child process, playing and recording through the server,
// pactl, and measuring a tone's level.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zv::e2e {

struct Finished {
  int code = -1;
  std::string out;
  std::string err;
};

// A child process whose standard output and error go to files.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args,
        const std::vector<std::pair<std::string, std::string>>& env = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Waits at most `seconds` for `text` to show on standard output.
  bool wait_for_output(const std::string& text, double seconds) const;
  // Waits for the end (killing the child after `limit_seconds`).
  Finished finish(double limit_seconds);

 private:
  pid_t pid_ = -1;
  std::string out_path_;
  std::string err_path_;
};

Finished run(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::pair<std::string, std::string>>& env = {});

// pactl with these words; its standard output, or nothing when it failed.
std::optional<std::string> pactl(const std::vector<std::string>& args);

// The sample format the server itself reports for one sink ("s16le", "float32le"), or
// empty when it lists no such sink. PulseAudio keeps a 16-bit null sink 16-bit; PipeWire's
// PulseAudio service presents every sink as float.
std::string server_sink_format(const std::string& sink);

// Interleaved float samples from a source of the server, recorded for `seconds`.
std::vector<float> record(const std::string& source, int channels, double seconds);
void play(const std::string& sink, const std::vector<float>& interleaved, int channels);

// The amplitude of `frequency` in one channel of interleaved samples, over
// `count` frames from `start` (a one-bin DFT in double precision).
double amplitude_at(const std::vector<float>& samples, int channels, int channel, std::size_t start, std::size_t count,
                    double frequency, double fs);

// A dropout takes tone out of its 0.1 s window and smears the rest over the
// spectrum; it never adds tone. So a tone's level is read in the loudest
// quarter of the windows and what leaks of it onto a channel in the quietest:
// a loaded machine's dropouts spoil some windows, never the figure, while a
// wrong gain or a real leak shows in every window. In dB relative to `reference`.
double heard_level_db(const std::vector<float>& samples, int channels, int channel, std::size_t start,
                      std::size_t count, double frequency, double reference);
double leaked_level_db(const std::vector<float>& samples, int channels, int channel, std::size_t start,
                       std::size_t count, double frequency, double reference);

// The amplitude of `frequency` in each of the same windows, in dB relative to
// `reference`, lowest first.
std::vector<double> window_levels_db(const std::vector<float>& samples, int channels, int channel, std::size_t start,
                                     std::size_t count, double frequency, double reference);

// The first frame whose magnitude on any channel exceeds `threshold`.
std::optional<std::size_t> first_sound(const std::vector<float>& samples, int channels, float threshold);

std::string read_file(const std::string& path);

// The lines of a text, without their line breaks.
std::vector<std::string> lines_of(const std::string& text);

// Interleaved stereo at 48 kHz: each channel the sum of its own tones, `amplitude` each.
std::vector<float> tones(const std::vector<double>& left, const std::vector<double>& right, double amplitude,
                         double seconds);

double db(double x);

// Standard error without the overrun and underrun lines that a loaded machine may add.
std::string without_xruns(const std::string& err);

}  // namespace zv::e2e
