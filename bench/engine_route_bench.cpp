// The engine end to end on the private sound server (bench/engine_route.sh starts it):
// a game plays into the default device, the engine routes the cable to the headphones,
// and the headphones' monitor is measured. Prints the settled added latency with where it
// goes and, for a 10 s tone, the ring's under- and overruns, the stream xruns and the
// silent gaps heard, beside how late a bare real-time thread woke meanwhile; then the
// same while other programs open recording streams on the headphones and the cable,
// with what the engine's streams and the server's threads did at each opening.

#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <future>
#include <optional>
#include <span>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "build_paths.h"
#include "audio_engine/engine_commands.h"
#include "audio_engine/engine_dsp_parts.h"
#include "audio_engine/engine_thread.h"
#include "audio_route/audio_route.h"
#include "base/unix_time.h"
#include "engine_e2e_support.h"
#include "platform/linux/process/posix_processes.h"
#include "platform/linux/audio_host/linux_audio_host.h"
#include "platform/linux/pulse/pulse_stream.h"

namespace zv {
namespace {

constexpr double kToneAmplitude = 0.25;

// Recordings of several sources made side by side, each with its own timestamp.
std::vector<e2e::Recording> record_together(const std::vector<std::string>& sources, double seconds) {
  std::vector<std::future<e2e::Recording>> pending;
  for (const auto& source : sources) {
    pending.push_back(std::async(std::launch::async, [source, seconds] { return e2e::record_from(source, seconds); }));
  }
  std::vector<e2e::Recording> recordings;
  for (auto& p : pending) recordings.push_back(p.get());
  return recordings;
}

// How much later the sound of `earlier` reaches `later`, in ms: the recorders' timestamps
// plus the lag of the sound between the two recordings.
double lag_ms(const e2e::Recording& earlier, const e2e::Recording& later) {
  const long lag = e2e::best_lag(earlier.sound.left, later.sound.left, 2 * e2e::kRate);
  return (later.first_sample_time_s - earlier.first_sample_time_s) * 1000.0 + lag * 1000.0 / e2e::kRate;
}

// The server's view of this program's render stream, summed over snapshots: its queue
// ahead of the device and what the device itself holds, both in ms.
struct ServerView {
  double render_queue_ms = 0.0;
  double render_device_ms = 0.0;
  int snapshots = 0;
  // What the server reports to the engine's own render stream, the device's share included.
  double stream_latency_ms = 0.0;
  int stream_snapshots = 0;
};

void add_snapshot(ServerView& view) {
  const std::string render = e2e::shell_output(
      "pactl list sink-inputs | awk '/^Sink Input/ {b=\"\"; s=\"\"} /Buffer Latency/ {b=$3} /Sink Latency/ {s=$3} "
      "/application.name = \"zorvelin-bench\"/ {print b, s}'");
  std::istringstream r(render);
  double queue_us = 0, device_us = 0;
  if (r >> queue_us >> device_us) {
    view.render_queue_ms += queue_us / 1000.0;
    view.render_device_ms += device_us / 1000.0;
    ++view.snapshots;
  }
}

// The latency the render device was configured to (its share of the render stream's
// target, which the monitor does not see: it hears a frame when the device takes it).
double configured_device_latency_ms(const std::string& sink) {
  const std::string line = e2e::shell_output("pactl list sinks | awk '/Name: " + sink +
                                             "$/ {found=1} found && /configured/ {print $(NF-1); exit}'");
  return std::atof(line.c_str()) / 1000.0;
}

// One thread of a process as the kernel schedules it.
struct TaskSchedule {
  long tid = 0;
  std::string name;
  int policy = SCHED_OTHER;
  int nice = 0;
  int rt_priority = 0;
  std::filesystem::path folder;
};

std::vector<TaskSchedule> task_schedules(long pid) {
  std::vector<TaskSchedule> out;
  std::error_code error;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream in(task.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::vector<std::string> fields;  // from the third field on
    for (std::string f; rest >> f;) fields.push_back(f);
    if (fields.size() < 39) continue;
    out.push_back({std::atol(task.path().filename().c_str()), line.substr(open + 1, close - open - 1),
                   std::atoi(fields[38].c_str()) & 0xff,  // field 41
                   std::atoi(fields[16].c_str()),         // field 19
                   std::atoi(fields[37].c_str()),         // field 40
                   task.path()});
  }
  return out;
}

bool realtime(const TaskSchedule& task) { return task.policy == SCHED_RR || task.policy == SCHED_FIFO; }

// Every thread of process `pid`: name, class (TS for normal time sharing with its nice
// value, RR or FIFO with its real-time priority), with a count where several share all three.
std::string thread_schedules(long pid) {
  std::map<std::string, int> seen;
  for (const auto& task : task_schedules(pid)) {
    std::string what = task.name + " ";
    if (realtime(task)) {
      what += (task.policy == SCHED_RR ? "RR " : "FIFO ") + std::to_string(task.rt_priority);
    } else {
      what += "TS nice " + std::to_string(task.nice);
    }
    ++seen[what];
  }
  std::string out;
  for (const auto& [what, count] : seen) {
    if (!out.empty()) out += ", ";
    out += what + (count > 1 ? " x" + std::to_string(count) : "");
  }
  return out.empty() ? "(not readable)" : out;
}

// Threads whose time on and off the processor is followed while recorders open: the
// sound server's, and this program's real-time ones (the engine's stream threads).
struct WatchedThread {
  std::string label;
  std::filesystem::path schedstat;
  bool own = false;  // one of this program's
};

std::vector<WatchedThread> threads_to_watch(long own_pid, const std::vector<long>& server_pids) {
  std::vector<WatchedThread> out;
  auto add = [&](long pid, bool realtime_only, const std::string& owner) {
    for (const auto& task : task_schedules(pid)) {
      if (realtime_only && !realtime(task)) continue;
      out.push_back({owner + task.name + (task.tid == pid ? " (main)" : " " + std::to_string(task.tid)),
                     task.folder / "schedstat", pid == own_pid});
    }
  };
  for (const long pid : server_pids) add(pid, false, "");
  add(own_pid, true, "this program's ");
  return out;
}

// Nanoseconds a thread has run and has waited, runnable, for a processor.
std::pair<std::uint64_t, std::uint64_t> run_and_wait_ns(const WatchedThread& thread) {
  std::ifstream in(thread.schedstat);
  std::uint64_t run = 0, wait = 0;
  in >> run >> wait;
  return {run, wait};
}

double tenths(double value) { return std::round(value * 10.0) / 10.0; }

// A bare thread at the engine's real-time priority, woken every 2 ms, and how late it
// woke: what the machine itself costs the audio threads while the figures are taken.
class WakeUpProbe {
 public:
  WakeUpProbe() {
    thread_ = std::thread([this] {
      sched_param param{};
      param.sched_priority = 4;
      realtime_ = pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0;
      timespec next{};
      clock_gettime(CLOCK_MONOTONIC, &next);
      while (!stop_.load()) {
        next.tv_nsec += 2000000;
        if (next.tv_nsec >= 1000000000) {
          next.tv_nsec -= 1000000000;
          ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const double late_ms = double(now.tv_sec - next.tv_sec) * 1e3 + double(now.tv_nsec - next.tv_nsec) / 1e6;
        longest_ms_ = std::max(longest_ms_, late_ms);
        if (late_ms >= 5.0) ++over_5ms_;
        // After a long stall the probe starts its period again instead of catching up.
        if (late_ms > 2.0) next = now;
      }
    });
  }
  ~WakeUpProbe() { stop(); }
  void stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  double longest_ms() const { return longest_ms_; }
  std::string summary() const {
    std::ostringstream out;
    out << (realtime_ ? "" : "(not real-time) ") << "longest " << longest_ms_ << " ms late, " << over_5ms_
        << " wake-ups 5 ms late or more";
    return out.str();
  }

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
  bool realtime_ = false;
  double longest_ms_ = 0.0;
  long over_5ms_ = 0;
};

// When each of the engine's stream calls and stream errors came, on the steady clock, so
// a gap heard can be laid beside what the streams did then: a render stream the server
// stopped asking, or one asked on time with nothing to give. Fixed room, filled from the
// streams' threads without a lock; events past the room are dropped.
class CallTrace {
 public:
  enum Kind : std::uint8_t { RenderCall, CaptureCall, RenderXrun };
  struct Event {
    std::int64_t ns;
    Kind kind;
  };
  CallTrace() : events_(1 << 18) {}
  static std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void note(Kind kind) noexcept {
    if (!on_.load(std::memory_order_relaxed)) return;
    const std::size_t at = next_.fetch_add(1, std::memory_order_relaxed);
    if (at < events_.size()) events_[at] = Event{now_ns(), kind};
  }
  void start() {
    next_.store(0);
    on_.store(true);
  }
  // Stops recording; the events so far, read once a thread that was inside note() has
  // long left it.
  std::vector<Event> stop() {
    on_.store(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::size_t n = std::min(next_.load(), events_.size());
    return {events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(n)};
  }

 private:
  std::vector<Event> events_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> on_{false};
};

// The pulse host, holding on to the render stream it builds so the bench can ask that
// stream what the server reports of its latency: the one figure PipeWire gives, where
// it reports the stream's queue as 0 to every other client; and tracing the calls of
// the streams it builds.
class RenderWatch {
 public:
  std::optional<std::uint64_t> latency_microseconds() {
    std::lock_guard lock(mutex_);
    return render_ ? render_->latency_microseconds() : std::nullopt;
  }
  std::optional<std::uint32_t> render_target_microseconds() {
    std::lock_guard lock(mutex_);
    return render_ ? render_->render_target_microseconds() : std::nullopt;
  }
  CallTrace trace;
  // A fixed render target for every render stream built, in frames (the bench's arm
  // without the adapter's own adaptation); none: the adapter's choice.
  std::optional<std::uint32_t> fixed_render_frames;
  // The same for the capture stream's fragment.
  std::optional<std::uint32_t> capture_fragment_frames;

 private:
  friend class WatchedStream;
  std::mutex mutex_;
  audio::Stream* render_ = nullptr;
};

class WatchedStream : public audio::Stream {
 public:
  WatchedStream(std::unique_ptr<audio::Stream> inner, std::shared_ptr<RenderWatch> watch)
      : inner_(std::move(inner)), watch_(std::move(watch)) {
    std::lock_guard lock(watch_->mutex_);
    watch_->render_ = inner_.get();
  }
  ~WatchedStream() override {
    std::lock_guard lock(watch_->mutex_);
    if (watch_->render_ == inner_.get()) watch_->render_ = nullptr;
  }
  zv::Expected<void, audio::AudioError> start() override { return inner_->start(); }
  std::optional<std::uint64_t> latency_microseconds() override { return inner_->latency_microseconds(); }
  std::optional<std::uint32_t> render_target_microseconds() const override {
    return inner_->render_target_microseconds();
  }

 private:
  std::unique_ptr<audio::Stream> inner_;
  std::shared_ptr<RenderWatch> watch_;
};

class WatchedDevice : public audio::Device {
 public:
  WatchedDevice(std::unique_ptr<audio::Device> inner, std::shared_ptr<RenderWatch> watch)
      : inner_(std::move(inner)), watch_(std::move(watch)) {}
  audio::Direction direction() const override { return inner_->direction(); }
  zv::Expected<std::string, audio::AudioError> name() const override { return inner_->name(); }
  zv::Expected<audio::StreamConfig, audio::AudioError> default_config(audio::Direction direction) const override {
    return inner_->default_config(direction);
  }
  zv::Expected<std::unique_ptr<audio::Stream>, audio::AudioError> build_input_stream(
      const audio::StreamRequest& request, audio::InputCallback data, audio::ErrorCallback error) override {
    CallTrace* trace = &watch_->trace;
    audio::StreamRequest asked = request;
    if (watch_->capture_fragment_frames) asked.buffer_frames = watch_->capture_fragment_frames;
    return inner_->build_input_stream(
        asked,
        [trace, data = std::move(data)](std::span<const float> samples) mutable {
          trace->note(CallTrace::CaptureCall);
          data(samples);
        },
        std::move(error));
  }
  zv::Expected<std::unique_ptr<audio::Stream>, audio::AudioError> build_output_stream(
      const audio::StreamRequest& request, audio::OutputCallback data, audio::ErrorCallback error) override {
    CallTrace* trace = &watch_->trace;
    audio::StreamRequest asked = request;
    if (watch_->fixed_render_frames) asked.buffer_frames = watch_->fixed_render_frames;
    auto built = inner_->build_output_stream(
        asked,
        [trace, data = std::move(data)](std::span<float> samples) mutable {
          trace->note(CallTrace::RenderCall);
          data(samples);
        },
        [trace, error = std::move(error)](audio::AudioError e) mutable {
          if (e.kind == audio::ErrorKind::Xrun) trace->note(CallTrace::RenderXrun);
          error(std::move(e));
        });
    if (!built) return built;
    return std::unique_ptr<audio::Stream>(std::make_unique<WatchedStream>(std::move(*built), watch_));
  }

 private:
  std::unique_ptr<audio::Device> inner_;
  std::shared_ptr<RenderWatch> watch_;
};

class WatchedHost : public audio::Host {
 public:
  WatchedHost(std::unique_ptr<audio::Host> inner, std::shared_ptr<RenderWatch> watch)
      : inner_(std::move(inner)), watch_(std::move(watch)) {}
  zv::Expected<audio::DeviceList, audio::AudioError> devices(audio::Direction direction) override {
    auto list = inner_->devices(direction);
    if (!list) return list;
    for (auto& device : *list) device = std::make_unique<WatchedDevice>(std::move(device), watch_);
    return list;
  }
  std::unique_ptr<audio::Device> default_device(audio::Direction direction) override {
    auto device = inner_->default_device(direction);
    if (!device) return device;
    return std::make_unique<WatchedDevice>(std::move(device), watch_);
  }

 private:
  std::unique_ptr<audio::Host> inner_;
  std::shared_ptr<RenderWatch> watch_;
};

// What one run measures and with which render target.
struct Options {
  std::optional<std::uint32_t> fixed_render_ms;  // none: the adapter's adaptive target
  std::optional<std::uint32_t> capture_ms;       // none: the adapter's own capture fragment
  bool route_only = false;                       // the settled latency and the tone, not the start-up or the recorders
};

// The first time the render stream's target left the one it started at, on the steady
// clock, polled every 5 ms while the engine runs: gaps after it are the ones the
// adaptation did not ride out.
class FirstAdjustment {
 public:
  explicit FirstAdjustment(std::shared_ptr<RenderWatch> watch)
      : watch_(std::move(watch)), started_ns_(CallTrace::now_ns()), thread_([this] {
          const std::optional<std::uint32_t> first = watch_->render_target_microseconds();
          while (!stop_.load()) {
            const std::optional<std::uint32_t> now = watch_->render_target_microseconds();
            if (now != first && at_ns_.load() == 0) at_ns_.store(CallTrace::now_ns());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  ~FirstAdjustment() {
    stop_.store(true);
    thread_.join();
  }
  // Steady-clock ns of the first change; none yet.
  std::optional<std::int64_t> at_ns() const {
    const std::int64_t at = at_ns_.load();
    return at ? std::optional<std::int64_t>(at) : std::nullopt;
  }
  std::string text() const {
    const auto at = at_ns();
    if (!at) return "no change of the render target";
    std::ostringstream out;
    out << "the render target first changed " << tenths(double(*at - started_ns_) / 1e9) << " s after the start";
    return out.str();
  }

 private:
  std::shared_ptr<RenderWatch> watch_;
  std::int64_t started_ns_;
  std::atomic<bool> stop_{false};
  std::atomic<std::int64_t> at_ns_{0};
  std::thread thread_;
};

// The ring's fill as a render call left it, the engine's counters and the watched
// threads' clocks, at one moment.
struct Poll {
  std::int64_t ns;
  std::uint64_t fill, underruns;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> clocks;  // per watched thread
};

// Opening `i`'s first 400 ms: its render xruns and the longest pause between two render
// calls, and over that pause what the ring held and what the threads did. A ring that
// kept frames through a pause it was not asked in, while the server's threads ran and
// the engine's own waited for nothing, points at the server.
void report_opening(std::size_t i, std::int64_t opened_ns, const std::vector<CallTrace::Event>& events,
                    const std::vector<Poll>& polled, const std::vector<WatchedThread>& watched, const e2e::Gaps& gaps,
                    std::int64_t heard_ns) {
  const auto ms = [](std::int64_t ns) { return double(ns) / 1e6; };
  const std::int64_t from = opened_ns, to = opened_ns + 400'000'000;
  std::int64_t last_render = 0, last_capture = 0, pause_from = 0, pause_to = 0, capture_pause = 0;
  int render_xruns = 0;
  for (const auto& e : events) {
    if (e.ns < from - 50'000'000 || e.ns > to) continue;
    if (e.kind == CallTrace::RenderCall) {
      if (last_render && e.ns >= from && e.ns - last_render > pause_to - pause_from) {
        pause_from = last_render;
        pause_to = e.ns;
      }
      last_render = e.ns;
    } else if (e.kind == CallTrace::CaptureCall) {
      if (last_capture && e.ns >= from) capture_pause = std::max(capture_pause, e.ns - last_capture);
      last_capture = e.ns;
    } else if (e.kind == CallTrace::RenderXrun && e.ns >= from) {
      ++render_xruns;
    }
  }
  // The polls that bound the pause.
  const Poll* first = nullptr;
  const Poll* last = nullptr;
  std::uint64_t lowest_fill = UINT64_MAX;
  for (const auto& p : polled) {
    if (p.ns < pause_from || p.ns > pause_to) continue;
    if (!first) first = &p;
    last = &p;
    lowest_fill = std::min(lowest_fill, p.fill);
  }
  // A server thread that neither ran nor waited to run a millisecond of the pause is
  // left out; this program's are all shown, idle ones too.
  std::ostringstream threads;
  if (first && last != first) {
    for (std::size_t t = 0; t < watched.size(); ++t) {
      const double ran = double(last->clocks[t].first - first->clocks[t].first) / 1e6;
      const double waited = double(last->clocks[t].second - first->clocks[t].second) / 1e6;
      if (ran + waited < 1.0 && !watched[t].own) continue;
      threads << "; " << watched[t].label << " ran " << tenths(ran) << " ms, waited " << tenths(waited) << " ms to run";
    }
  }
  int heard_gaps = 0;
  double heard_longest = 0.0;
  for (const auto& [start, length] : gaps.runs) {
    const std::int64_t at = heard_ns + std::int64_t(start * 1e6);
    if (at >= from && at <= to) {
      ++heard_gaps;
      heard_longest = std::max(heard_longest, length);
    }
  }
  std::cout << "  opening " << i + 1 << (i % 2 ? " (cable)" : " (headphones)") << ", its first 400 ms: " << render_xruns
            << " render xruns, " << heard_gaps << " gaps heard (longest " << heard_longest
            << " ms); the longest pause between render calls " << tenths(ms(pause_to - pause_from)) << " ms from "
            << tenths(std::abs(ms(pause_from - from))) << (pause_from < from ? " ms before" : " ms after")
            << " the opening (between capture calls " << tenths(ms(capture_pause)) << " ms)";
  if (first && last != first) {
    std::cout << ", over it the ring held at least " << tenths(double(lowest_fill) * 1000.0 / e2e::kRate)
              << " ms and lacked " << last->underruns - first->underruns << " frames" << threads.str();
  }
  std::cout << "\n";
}

// One run of the bench: the engine on the Linux host with its streams watched, and the
// figures each step leaves for the next and for the run's closing line.
struct RouteBench {
  explicit RouteBench(const Options& chosen)
      : options(chosen),
        helper{processes, {zv::build_paths::resource_dir}},
        render_watch(std::make_shared<RenderWatch>()),
        capture_fragment_us(options.capture_ms ? *options.capture_ms * 1000.0
                                               : double(audio::pulse::kCaptureFragmentMicroseconds)),
        context{std::make_unique<WatchedHost>(audio::new_linux_audio_host("zorvelin-bench"), render_watch),
                std::make_shared<EngineDspParts>(),
                helper,
                EngineLog::in_temp_folder(static_cast<std::uint64_t>(::getpid())),
                std::cerr,
                [] { return now_unix_ms(); }} {
    if (options.fixed_render_ms) render_watch->fixed_render_frames = *options.fixed_render_ms * e2e::kRate / 1000;
    if (options.capture_ms) render_watch->capture_fragment_frames = *options.capture_ms * e2e::kRate / 1000;
    settings.eqGains.assign(10, 0.0f);
  }

  AudioEngineStatus status_now() { return audio_engine_status(state, context.clock()); }

  bool start_engine() {
    auto started =
        start_audio_engine(context, state, route,
                           StartAudioEngineRequest{"CABLE Output (VB-Audio Virtual Cable)", "Headphones", settings});
    if (!started) std::cerr << "engine did not start: " << started.error() << "\n";
    return started.has_value();
  }

  // The measuring path alone: two recorders of one source should agree.
  void measuring_path() {
    e2e::Player bursts("cable_input", e2e::noise_bursts(5.0, 5));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto same = record_together({"cable_input.monitor", "cable_input.monitor"}, 3.0);
    std::cout << "measuring path: two recorders of one source differ by " << lag_ms(same[0], same[1]) << " ms\n";
  }

  // What the status shows right after a start with nothing playing yet, as a user's
  // first start looks: the start-up counts, before any settling.
  bool silent_start() {
    const auto at_start = std::chrono::steady_clock::now();
    if (!start_engine()) return false;
    const auto answered = std::chrono::steady_clock::now() - at_start;
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const auto early = status_now();
    std::cout << "a start with the cable silent: answered after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(answered).count() << " ms; 2.5 s later "
              << early.underruns << " underruns, " << early.overruns << " overruns, " << early.xruns
              << " stream xruns\n";
    stop_audio_engine(context, state, route);
    return true;
  }

  // Noise bursts through the settled route: the ring's settling, the added latency and
  // its budget.
  bool settled_route() {
    e2e::Player bursts("", e2e::noise_bursts(30.0, 7));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (!start_engine()) return false;
    first_adjustment.emplace(render_watch);
    const std::uint64_t ring_frames = engine_ring_capacity(e2e::kRate) / 2;
    const auto settled =
        e2e::wait_until_settled([&] { return status_now().bufferFrames; }, ring_frames, std::chrono::seconds(20));
    if (!settled) {
      std::cout << "ring: never stayed near half full for 2 s within 20 s\n";
      result = 1;
    } else {
      std::cout << "ring: settled " << settled->count() << " ms after the start\n";
    }
    // A stall shifts the ring's fill for seconds after it, while the drift control steers
    // it back, so what disturbed the route from the settling on is printed with the figure.
    const auto at_settling = status_now();
    WakeUpProbe probe;
    // While the three recorders run: the ring's fill as the render callback reads it, and
    // the server's view of the render stream.
    std::atomic<bool> measuring{true};
    auto fill_ms = std::async(std::launch::async, [&] {
      double sum = 0.0;
      long n = 0;
      while (measuring.load()) {
        sum += double(status_now().bufferFrames);
        ++n;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
      }
      return n ? sum / double(n) * 1000.0 / e2e::kRate : 0.0;
    });
    auto server = std::async(std::launch::async, [&] {
      ServerView view;
      while (measuring.load()) {
        add_snapshot(view);
        if (const auto us = render_watch->latency_microseconds()) {
          view.stream_latency_ms += double(*us) / 1000.0;
          ++view.stream_snapshots;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(97));
      }
      return view;
    });
    const auto heard = record_together({"cable_input.monitor", "cable_output", "headphones.monitor"}, 3.0);
    measuring.store(false);
    probe.stop();
    const auto measured = status_now();
    const double ring_ms = fill_ms.get();
    auto view = server.get();
    if (view.snapshots > 0) {
      view.render_queue_ms /= view.snapshots;
      view.render_device_ms /= view.snapshots;
    }
    if (view.stream_snapshots > 0) view.stream_latency_ms /= view.stream_snapshots;
    const double cable_ms = lag_ms(heard[0], heard[1]);
    const double engine_ms = lag_ms(heard[1], heard[2]);
    // The floor: half the ring, plus half a capture fragment (a frame waits that long on
    // average before it is handed over), plus the render target's floor less the device's
    // own share of it, which the monitor does not hear.
    const double device_ms = configured_device_latency_ms("headphones");
    const double floor_ms = double(ring_frames) / 2.0 * 1000.0 / e2e::kRate + capture_fragment_us / 2000.0 +
                            audio::pulse::kRenderFloorMicroseconds / 1000.0 - device_ms;
    std::cout << "render target in force: "
              << (measured.renderTargetMs ? std::to_string(*measured.renderTargetMs) + " ms" : std::string("none"))
              << "\n";
    route_ms = lag_ms(heard[0], heard[2]);
    settled_ms = engine_ms;
    std::cout << "added latency, settled, from the game's cable: " << route_ms << " ms = the cable's own " << cable_ms
              << " ms + the engine's " << engine_ms << " ms\n";
    std::cout << "added latency, settled: " << engine_ms << " ms (capture device to render device; floor " << floor_ms
              << " ms)\n";
    const double fragment_ms = capture_fragment_us / 2000.0;
    std::cout << "  budget: half a capture fragment " << fragment_ms << " ms (configured) + ring " << ring_ms
              << " ms (its mean fill as each render call reads it, the top of that call's cycle) + render queue "
              << view.render_queue_ms << " ms (the server's mean of " << view.snapshots
              << " snapshots) = " << fragment_ms + ring_ms + view.render_queue_ms << " ms; the render device holds "
              << view.render_device_ms << " ms more (configured " << device_ms
              << " ms), which its monitor does not hear\n";
    // The stream's own figure is the one both servers report; less the device's share, it
    // is what the monitor hears of the render side.
    const double render_heard_ms = view.stream_latency_ms - view.render_device_ms;
    std::cout << "  budget by the render stream's own latency: half a capture fragment " << fragment_ms << " ms + ring "
              << ring_ms << " ms + render stream " << render_heard_ms << " ms (the server's report "
              << "to the stream, mean of " << view.stream_snapshots << ", " << view.stream_latency_ms
              << " ms less the device's " << view.render_device_ms
              << " ms) = " << fragment_ms + ring_ms + render_heard_ms << " ms against the measured " << engine_ms
              << " ms\n";
    std::cout << "  from the settling to the end of the measurement: " << measured.underruns - at_settling.underruns
              << " underruns, " << measured.overruns - at_settling.overruns << " overruns, "
              << measured.xruns - at_settling.xruns
              << " stream xruns; a bare real-time thread beside it: " << probe.summary() << "\n";
    return true;
  }

  // A steady tone: the engine's own gaps, told from the cable's.
  void steady_tone() {
    e2e::Player tone("", e2e::stereo_tones(1000.0, 1000.0, kToneAmplitude, 14.0));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto before = status_now();
    WakeUpProbe probe;
    // The kernel's view of the engine's threads and the server's, halfway through the tone.
    auto schedules = std::async(std::launch::async, [] {
      std::this_thread::sleep_for(std::chrono::seconds(5));
      std::string servers;
      if (const char* pids = std::getenv("ZV_SERVER_PIDS")) {
        std::istringstream in(pids);
        for (long pid; in >> pid;) servers += (servers.empty() ? "" : "; ") + thread_schedules(pid);
      }
      return std::pair{thread_schedules(::getpid()), servers.empty() ? std::string("(unknown)") : servers};
    });
    const auto heard = record_together({"cable_input.monitor", "headphones.monitor"}, 10.0);
    probe.stop();
    const auto [own_threads, server_threads] = schedules.get();
    const auto after = status_now();
    const auto gaps = e2e::silent_gaps(heard[1].sound.left, kToneAmplitude, 0.0);
    const auto source_gaps = e2e::silent_gaps(heard[0].sound.left, kToneAmplitude, 0.0);
    std::cout << "10 s tone on the cable (what the game delivered): " << source_gaps.count << " silent gaps (longest "
              << source_gaps.longest_ms << " ms)\n";
    // A gap on the headphones is the engine's own when the cable had none where that
    // stretch of sound passed it, the route's latency earlier (10 ms either side).
    const double offset_ms = (heard[1].first_sample_time_s - heard[0].first_sample_time_s) * 1000.0 - route_ms;
    std::size_t engine_gaps = 0;
    double engine_longest_ms = 0.0;
    const std::optional<std::int64_t> adjusted_ns = first_adjustment->at_ns();
    const double heard_from_ns = heard[1].first_sample_time_s * 1e9;
    for (const auto& [start, length] : gaps.runs) {
      const double on_cable = start + offset_ms;
      bool explained = false;
      for (const auto& [cable_start, cable_length] : source_gaps.runs) {
        explained |= on_cable < cable_start + cable_length + 10.0 && on_cable + length > cable_start - 10.0;
      }
      if (!explained) {
        ++engine_gaps;
        engine_longest_ms = std::max(engine_longest_ms, length);
        if (!adjusted_ns || heard_from_ns + start * 1e6 >= double(*adjusted_ns)) ++late_gaps;
      }
    }
    tone_gaps = engine_gaps;
    std::cout << "10 s tone: " << after.underruns - before.underruns << " underruns, "
              << after.overruns - before.overruns << " overruns, " << after.xruns - before.xruns << " stream xruns, "
              << gaps.count << " silent gaps (longest " << gaps.longest_ms << " ms) on the headphones, of them "
              << engine_gaps << " not on the cable (longest " << engine_longest_ms << " ms): the engine's own\n";
    std::cout << "10 s tone: " << first_adjustment->text()
              << "; the engine's own gaps after it (or all, without one): " << late_gaps << "\n";
    std::cout << "10 s tone, a bare real-time thread beside it: " << probe.summary() << "\n";
    probe_late_ms = probe.longest_ms();
    std::cout << "  threads of this program (engine, recorders, probe): " << own_threads << "\n";
    std::cout << "  threads of the sound server: " << server_threads << "\n";
    std::cout << "since the start: " << after.underruns << " underruns, " << after.overruns << " overruns, "
              << after.xruns << " stream xruns\n";
    if (!after.running) {
      std::cout << "engine stopped running: " << after.error.value_or("") << "\n";
      result = 1;
    }
  }

  // Another program opening a recording stream while the engine plays (a recorder of
  // the headphones' monitor or of the cable): one recorder hears the headphones
  // throughout, and six more open and close in turn beside it.
  void recorder_openings() {
    e2e::Player tone("", e2e::stereo_tones(1000.0, 1000.0, kToneAmplitude, 14.0));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto before = status_now();
    render_watch->trace.start();
    // The ring's fill as the render calls leave it, the engine's counters and the watched
    // threads' clocks, every 2 ms.
    std::vector<long> server_pids;
    if (const char* pids = std::getenv("ZV_SERVER_PIDS")) {
      std::istringstream in(pids);
      for (long pid; in >> pid;) server_pids.push_back(pid);
    }
    const auto watched = threads_to_watch(::getpid(), server_pids);
    std::atomic<bool> polling{true};
    auto polls = std::async(std::launch::async, [&] {
      std::vector<Poll> out;
      out.reserve(8192);
      while (polling.load()) {
        const auto now = status_now();
        Poll poll{CallTrace::now_ns(), now.bufferFrames, now.underruns, {}};
        for (const auto& thread : watched) poll.clocks.push_back(run_and_wait_ns(thread));
        out.push_back(std::move(poll));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      return out;
    });
    auto openings = std::async(std::launch::async, [] {
      std::vector<std::int64_t> opened;
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      for (int i = 0; i < 6; ++i) {
        opened.push_back(CallTrace::now_ns());
        e2e::record_from(i % 2 ? "cable_input.monitor" : "headphones.monitor", 1.0);
      }
      return opened;
    });
    const auto heard = e2e::record_from("headphones.monitor", 10.0);
    const auto opened = openings.get();
    polling.store(false);
    const auto polled = polls.get();
    const auto events = render_watch->trace.stop();
    const auto after = status_now();
    const auto gaps = e2e::silent_gaps(heard.sound.left, kToneAmplitude, 1.0);
    std::cout << "six recorders opened in turn beside the tone: " << after.underruns - before.underruns
              << " underruns, " << after.overruns - before.overruns << " overruns, " << after.xruns - before.xruns
              << " stream xruns, " << gaps.count << " silent gaps (longest " << gaps.longest_ms
              << " ms) on the headphones\n";
    const std::int64_t heard_ns = std::int64_t(heard.first_sample_time_s * 1e9);
    for (std::size_t i = 0; i < opened.size(); ++i)
      report_opening(i, opened[i], events, polled, watched, gaps, heard_ns);
  }

  int run() {
    if (!options.route_only) measuring_path();
    if (!options.route_only && !silent_start()) return 1;
    if (!settled_route()) return 1;
    steady_tone();
    if (!options.route_only) recorder_openings();
    const auto end = status_now();
    first_adjustment.reset();
    stop_audio_engine(context, state, route);
    // One line for bench/engine_route.sh to gather runs from.
    std::cout << "run figures: latency_ms=" << settled_ms << " engine_gaps=" << tone_gaps
              << " gaps_after_adjustment=" << late_gaps << " probe_late_ms=" << tenths(probe_late_ms) << " target_ms="
              << (end.renderTargetMs ? *end.renderTargetMs : double(options.fixed_render_ms.value_or(0))) << "\n";
    return result;
    return result;
  }

  const Options options;
  PosixProcesses processes;
  ProcessRouteHelper helper;
  std::shared_ptr<RenderWatch> render_watch;
  const double capture_fragment_us;
  EngineContext context;
  AudioEngineState state;
  AudioRouteState route;
  AudioEngineSettings settings;
  int result = 0;
  double route_ms = 0.0;  // from the game's cable to the headphones, settled
  std::optional<FirstAdjustment> first_adjustment;
  double settled_ms = 0.0;     // the engine's own added latency, settled
  std::size_t tone_gaps = 0;   // the engine's own gaps in the tone
  std::size_t late_gaps = 0;   // of them, those after the first change of the render target
  double probe_late_ms = 0.0;  // the latest wake-up of a bare real-time thread in the tone
};

int run(const Options& options) { return RouteBench(options).run(); }

}  // namespace
}  // namespace zv

// --render-ms N: a fixed render target of N ms instead of the adaptive one; --capture-ms N:
// capture fragments of N ms instead of the adapter's; --route-only: the settled latency
// and the tone alone.
int main(int argc, char** argv) {
  zv::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--render-ms" && i + 1 < argc) {
      options.fixed_render_ms = static_cast<std::uint32_t>(std::atoi(argv[++i]));
    } else if (arg == "--capture-ms" && i + 1 < argc) {
      options.capture_ms = static_cast<std::uint32_t>(std::atoi(argv[++i]));
    } else if (arg == "--route-only") {
      options.route_only = true;
    } else {
      std::cerr << "usage: engine_route_bench [--render-ms N] [--capture-ms N] [--route-only]\n";
      return 2;
    }
  }
  return zv::run(options);
}
