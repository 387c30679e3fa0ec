/*
 * Runs programs as child processes with their output caught in temporary files, plays and records
 * 48 kHz float audio through the sound server, and measures how strong a tone is in a recording. A
 * child starts in its constructor, can be watched through its output file while it runs, and is
 * reaped by finish(), or killed by the destructor if it was not reaped before. The level functions
 * share one single-frequency measurement over 0.1 s windows and differ in which of the sorted
 * windows they report. Playing and recording block until done and throw on failure.
 */
#include "e2e_support.h"

#include <fcntl.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zv::e2e {
namespace {

// The process id keeps test programs running side by side apart, and the counter keeps the files
// of one program apart.
std::string temp_path(const char* what) {
  static int counter = 0;
  return "/tmp/zv-e2e-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" + what;
}

// The caller owns the returned connection and must release it with pa_simple_free.
pa_simple* open_simple(const std::string& device, pa_stream_direction_t direction, int channels, double buffer_ms) {
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, static_cast<std::uint8_t>(channels)};
  pa_buffer_attr attr;
  // The cast comes before the multiplication, so the size is always whole frames: 10 ms of stereo
  // is 480 frames * 4 bytes * 2 channels = 3840 bytes.
  const auto bytes = static_cast<std::uint32_t>(48000 * buffer_ms / 1000.0) * 4u * static_cast<std::uint32_t>(channels);
  // The largest unsigned value asks the server for its own default. tlength matters for playback
  // and fragsize for recording; setting both lets one function serve either direction.
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = bytes;
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = bytes;
  int error = 0;
  pa_simple* simple =
      pa_simple_new(nullptr, "zorvelin-e2e", direction, device.c_str(), "e2e", &spec, nullptr, &attr, &error);
  if (!simple) throw std::runtime_error("pa_simple_new " + device + ": " + pa_strerror(error));
  return simple;
}

}  // namespace

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::pair<std::string, std::string>>& env)
    : out_path_(temp_path("out")), err_path_(temp_path("err")) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  // These pointers lead into the strings of `words`, which must stay unchanged until the spawn has
  // returned. The same holds for envp and `environment`.
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    bool replaced = false;
    // A prefix test: the "=" belongs to it, so that overriding one variable does not drop another
    // whose name merely begins the same way. Dropping the inherited entry first avoids having the
    // variable twice.
    for (const auto& [key, value] : env) replaced = replaced || entry.rfind(key + "=", 0) == 0;
    if (!replaced) environment.push_back(entry);
  }
  for (const auto& [key, value] : env) environment.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The id is not usable after a failed spawn. With -1, finish() returns at once with code -1 and
  // the destructor sends no signal.
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

Child::~Child() {
  // finish() sets the id to -1 once the child is reaped, so a number the system may have given to
  // another process is not killed here.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  std::remove(out_path_.c_str());
  std::remove(err_path_.c_str());
}

bool Child::wait_for_output(const std::string& text, double seconds) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    // The whole file is read again on each round, so text that arrives in pieces is still found. A
    // child that ends early does not cut the wait short.
    if (read_file(out_path_).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

Finished Child::finish(double limit_seconds) {
  Finished finished;
  if (pid_ <= 0) return finished;
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit_seconds);
  int status = 0;
  while (true) {
    // Polling without blocking is what makes the time limit possible. After the kill a blocking
    // wait is enough, since SIGKILL cannot be ignored.
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (std::chrono::steady_clock::now() > until) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_ = -1;
  // Follows the shell's convention: an exit code is passed on as it is, and a signal gives 128
  // plus its number, so a child killed at the limit reports 128 + 9 = 137.
  finished.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  finished.out = read_file(out_path_);
  finished.err = read_file(err_path_);
  return finished;
}

Finished run(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::pair<std::string, std::string>>& env) {
  Child child(program, args, env);
  // The texts are copied into the result before the child's destructor removes the files.
  return child.finish(60);
}

std::optional<std::string> pactl(const std::vector<std::string>& args) {
  Finished done = run("/usr/bin/pactl", args);
  if (done.code != 0) return std::nullopt;
  return done.out;
}

std::string server_sink_format(const std::string& sink) {
  // Lines of "index name driver format channels rate state", tab-separated.
  std::istringstream lines(pactl({"list", "short", "sinks"}).value_or(""));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string index, name, driver, format;
    // The name is compared before the later fields are read. The format ends at a blank rather
    // than a tab, because the channels and the rate follow it in the same field.
    if (std::getline(fields, index, '\t') && std::getline(fields, name, '\t') && name == sink &&
        std::getline(fields, driver, '\t') && std::getline(fields, format, ' ')) {
      return format;
    }
  }
  return "";
}

std::vector<float> record(const std::string& source, int channels, double seconds) {
  pa_simple* simple = open_simple(source, PA_STREAM_RECORD, channels, 10);
  std::vector<float> samples(static_cast<std::size_t>(seconds * 48000) * static_cast<std::size_t>(channels));
  int error = 0;
  const bool ok = pa_simple_read(simple, samples.data(), samples.size() * sizeof(float), &error) == 0;
  // The connection is released before the throw; the error code was stored by the read and is
  // still valid afterwards.
  pa_simple_free(simple);
  if (!ok) throw std::runtime_error(std::string("pa_simple_read: ") + pa_strerror(error));
  return samples;
}

void play(const std::string& sink, const std::vector<float>& interleaved, int channels) {
  pa_simple* simple = open_simple(sink, PA_STREAM_PLAYBACK, channels, 50);
  int error = 0;
  bool ok = pa_simple_write(simple, interleaved.data(), interleaved.size() * sizeof(float), &error) == 0;
  // Without the drain, releasing the connection would cut off sound still waiting in the buffer.
  // It is skipped after a failed write, which keeps the write's error code.
  ok = ok && pa_simple_drain(simple, &error) == 0;
  pa_simple_free(simple);
  if (!ok) throw std::runtime_error(std::string("pa_simple_write: ") + pa_strerror(error));
}

double amplitude_at(const std::vector<float>& samples, int channels, int channel, std::size_t start, std::size_t count,
                    double frequency, double fs) {
  // Correlates the channel with a rotating unit vector. A real tone of amplitude A leaves A/2 per
  // frame, hence the factor 2 at the end. The result is exact when `count` holds whole cycles of
  // the tone. `count` must not be zero and the range must lie inside the samples, as neither is
  // checked.
  std::complex<double> sum = 0.0;
  for (std::size_t n = 0; n < count; ++n) {
    const double x = samples[(start + n) * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel)];
    sum += x * std::polar(1.0, -2.0 * std::numbers::pi * frequency * static_cast<double>(n) / fs);
  }
  return 2.0 * std::abs(sum) / static_cast<double>(count);
}

std::vector<double> window_levels_db(const std::vector<float>& samples, int channels, int channel, std::size_t start,
                                     std::size_t count, double frequency, double reference) {
  constexpr std::size_t kWindow = 4800;
  std::vector<double> levels;
  for (std::size_t at = start; at + kWindow <= start + count; at += kWindow) {
    // The small addend keeps the logarithm finite: pure silence reads -240 dB instead of minus
    // infinity.
    levels.push_back(
        20.0 * std::log10(amplitude_at(samples, channels, channel, at, kWindow, frequency, 48000) / reference + 1e-12));
  }
  std::sort(levels.begin(), levels.end());
  return levels;
}

double heard_level_db(const std::vector<float>& samples, int channels, int channel, std::size_t start,
                      std::size_t count, double frequency, double reference) {
  const auto levels = window_levels_db(samples, channels, channel, start, count, frequency, reference);
  // With no whole window the figure is absurdly low here and absurdly high in leaked_level_db, so
  // that the tests' comparisons fail rather than pass on no data.
  if (levels.empty()) return -999.0;
  // For 96000 frames there are 20 windows, and index 15 is the lowest of the loudest five. The
  // leak figure takes index 5, just above the quietest five.
  return levels[levels.size() * 3 / 4];
}

double leaked_level_db(const std::vector<float>& samples, int channels, int channel, std::size_t start,
                       std::size_t count, double frequency, double reference) {
  const auto levels = window_levels_db(samples, channels, channel, start, count, frequency, reference);
  if (levels.empty()) return 999.0;
  return levels[levels.size() / 4];
}

std::optional<std::size_t> first_sound(const std::vector<float>& samples, int channels, float threshold) {
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::fabs(samples[i]) > threshold) return i / static_cast<std::size_t>(channels);
  }
  return std::nullopt;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    // A final line break adds no empty line, so "a\nb\n" gives two lines, while empty lines in
    // between are kept.
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<float> tones(const std::vector<double>& left, const std::vector<double>& right, double amplitude,
                         double seconds) {
  const auto frames = static_cast<std::size_t>(seconds * 48000);
  std::vector<float> out(frames * 2);
  for (std::size_t n = 0; n < frames; ++n) {
    double l = 0, r = 0;
    // The tones add up without clipping: two tones of 0.2 can reach 0.4, so the caller has to keep
    // the sum within full scale.
    for (double f : left) l += amplitude * std::sin(2.0 * std::numbers::pi * f * static_cast<double>(n) / 48000.0);
    for (double f : right) r += amplitude * std::sin(2.0 * std::numbers::pi * f * static_cast<double>(n) / 48000.0);
    out[2 * n] = static_cast<float>(l);
    out[2 * n + 1] = static_cast<float>(r);
  }
  return out;
}

double db(double x) { return 20.0 * std::log10(x); }

std::string without_xruns(const std::string& err) {
  std::string kept;
  for (const auto& line : lines_of(err)) {
    // Each kept line gets a line break, even a last one that had none.
    if (line.find("stream error: A buffer underrun or overrun occurred.") == std::string::npos) kept += line + "\n";
  }
  return kept;
}

}  // namespace zv::e2e
