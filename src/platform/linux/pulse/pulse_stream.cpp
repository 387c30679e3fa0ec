#include "platform/linux/pulse/pulse_stream.h"

#include <pulse/rtclock.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <mutex>

#include "platform/linux/pulse/pulse_connection.h"
#include "platform/linux/pulse/pulse_error.h"
#include "platform/linux/pulse/queue_reckoner.h"
#include "platform/linux/pulse/realtime_priority.h"

namespace zv::audio::pulse {
namespace {

std::uint64_t monotonic_microseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::uint64_t(now.tv_sec) * 1000000 + std::uint64_t(now.tv_nsec) / 1000;
}

class PulseStream;

// What a capture stream shares with the render stream that follows it: the connection
// whose main loop the follower's own connection runs on. `follower` is touched only with
// that loop's lock held.
struct Lead {
  std::weak_ptr<PulseConnection> connection;
  std::uint32_t rate = 0;
  PulseStream* follower = nullptr;
};

}  // namespace

class StreamPairing {
 public:
  std::shared_ptr<Lead> capture() {
    std::scoped_lock guard(mutex_);
    return capture_.lock();
  }
  void set_capture(const std::shared_ptr<Lead>& lead) {
    std::scoped_lock guard(mutex_);
    capture_ = lead;
  }

 private:
  std::mutex mutex_;
  std::weak_ptr<Lead> capture_;
};

std::shared_ptr<StreamPairing> new_stream_pairing() { return std::make_shared<StreamPairing>(); }

namespace {

class PulseStream : public Stream {
 public:
  PulseStream(std::shared_ptr<PulseConnection> connection, Direction direction, std::uint16_t channels,
              InputCallback input, OutputCallback output, ErrorCallback error, MicrosecondClock clock)
      : connection_(std::move(connection)),
        direction_(direction),
        frame_bytes_(sizeof(float) * channels),
        input_(std::move(input)),
        output_(std::move(output)),
        error_(std::move(error)),
        clock_(clock ? std::move(clock) : MicrosecondClock(monotonic_microseconds)) {}

  ~PulseStream() override {
    connection_->lock();
    if (lead_) {
      // A capture stream leaves its follower to its own timer; a follower leaves its
      // capture stream.
      if (direction_ == Direction::Input) {
        release_follower();
      } else if (lead_->follower == this) {
        lead_->follower = nullptr;
      }
    }
    if (pace_) {
      pa_threaded_mainloop_get_api(connection_->loop())->time_free(pace_);
      pace_ = nullptr;
    }
    if (stream_) {
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_set_write_callback(stream_, nullptr, nullptr);
      pa_stream_set_overflow_callback(stream_, nullptr, nullptr);
      pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
      pa_stream_set_latency_update_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    pa_context_set_state_callback(connection_->context(), nullptr, nullptr);
    connection_->unlock();
    lead_.reset();
    // The last connection on the main loop stops and joins its thread; the callbacks go
    // with the members after it.
    connection_.reset();
  }

  // lead: for a capture stream, what it offers a render stream built after it; for a
  // render stream, the capture stream it follows.
  zv::Expected<void, AudioError> connect(const std::string& device, const StreamRequest& request,
                                         std::shared_ptr<Lead> lead) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, request.sample_rate, static_cast<std::uint8_t>(request.channels)};
    if (request.channels == 0 || !pa_sample_spec_valid(&spec)) {
      return audio_error(ErrorKind::UnsupportedConfig, "Invalid stream configuration");
    }
    pa_channel_map map;
    pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    rate_ = request.sample_rate;
    const bool render = direction_ == Direction::Output;
    adapting_ = render && !request.buffer_frames;
    if (adapting_) target_us_.store(target_.microseconds(), std::memory_order_relaxed);
    lead_ = std::move(lead);
    following_ = render && lead_ && adapting_;
    reckoner_ = QueueReckoner(std::int64_t(rate_) * std::int64_t(frame_bytes_));
    if (render && !following_) lead_.reset();
    const std::uint32_t frames =
        request.buffer_frames.value_or(frames_of(render ? kRenderFloorMicroseconds : kCaptureFragmentMicroseconds));
    pa_buffer_attr attr = render ? render_attr(frames) : capture_attr(frames);

    // Never follow the server to another device: a stream whose device goes away fails.
    auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    // A follower reads what is queued from the server's timing reports and the time since
    // the last of them, without asking.
    if (following_) {
      flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_AUTO_TIMING_UPDATE);
      attr = following_attr();
    }

    connection_->lock();
    pa_context* context = connection_->context();
    stream_ = pa_stream_new(context, direction_ == Direction::Input ? "capture" : "playback", &spec, &map);
    if (!stream_) {
      const int code = pa_context_errno(context);
      connection_->unlock();
      return pulse_error(code, "Failed to create stream");
    }
    pa_stream_set_state_callback(stream_, on_state, this);
    if (direction_ == Direction::Input) {
      pa_stream_set_read_callback(stream_, on_read, this);
      pa_stream_set_overflow_callback(stream_, on_xrun, this);
    } else {
      pa_stream_set_write_callback(stream_, on_write, this);
      pa_stream_set_underflow_callback(stream_, on_xrun, this);
      if (following_) pa_stream_set_latency_update_callback(stream_, on_timing, this);
    }
    const int connected = direction_ == Direction::Input
                              ? pa_stream_connect_record(stream_, device.c_str(), &attr, flags)
                              : pa_stream_connect_playback(stream_, device.c_str(), &attr, flags, nullptr, nullptr);
    pa_stream_state_t state = PA_STREAM_UNCONNECTED;
    if (connected == 0) {
      while ((state = pa_stream_get_state(stream_)) != PA_STREAM_READY && PA_STREAM_IS_GOOD(state)) {
        pa_threaded_mainloop_wait(connection_->loop());
      }
    }
    const int code = pa_context_errno(context);
    if (state == PA_STREAM_READY) {
      pa_context_set_state_callback(context, on_context_state, this);
      ready_ = true;
      timed_ = following_;
      if (following_) {
        lead_->follower = this;
        pace_ = pa_context_rttime_new(context, pa_rtclock_now() + pace_microseconds(), on_pace, this);
      }
    }
    connection_->unlock();
    if (state != PA_STREAM_READY) return pulse_error(code, "Failed to connect stream");
    return {};
  }

  zv::Expected<void, AudioError> start() override {
    connection_->lock();
    started_ = true;
    int success = -1;
    struct Done {
      pa_threaded_mainloop* loop;
      int* success;
    } done{connection_->loop(), &success};
    pa_operation* op = pa_stream_cork(
        stream_, 0,
        [](pa_stream*, int ok, void* user) {
          auto* d = static_cast<Done*>(user);
          *d->success = ok;
          pa_threaded_mainloop_signal(d->loop, 0);
        },
        &done);
    const bool issued = op != nullptr;
    connection_->wait(op);
    const int code = pa_context_errno(connection_->context());
    if (!issued || success == 0) started_ = false;
    connection_->unlock();
    if (!issued || success == 0) return pulse_error(code, "Failed to start stream");
    return {};
  }

  std::optional<std::uint32_t> render_target_microseconds() const override {
    if (!adapting_) return std::nullopt;
    return target_us_.load(std::memory_order_relaxed);
  }

  std::optional<std::uint64_t> latency_microseconds() override {
    connection_->lock();
    // A fresh timing report, so the figure is the server's now and not the last one it sent.
    pa_operation* op = ready_ && !lost_
                           ? pa_stream_update_timing_info(
                                 stream_,
                                 [](pa_stream*, int, void* loop) {
                                   pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
                                 },
                                 connection_->loop())
                           : nullptr;
    const bool issued = op != nullptr;
    connection_->wait(op);
    pa_usec_t usec = 0;
    int negative = 0;
    const bool known = issued && pa_stream_get_latency(stream_, &usec, &negative) == 0 && !negative;
    connection_->unlock();
    if (!known) return std::nullopt;
    return std::uint64_t{usec};
  }

 private:
  std::uint32_t frames_of(std::uint32_t microseconds) const {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::uint64_t(rate_) * microseconds / 1000000));
  }

  // The render stream keeps `frames` queued; at the adapter's own target it asks for more
  // once half of them played, at a size the request fixed whenever the server likes.
  pa_buffer_attr render_attr(std::uint32_t frames) const {
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.tlength = frames * static_cast<std::uint32_t>(frame_bytes_);
    attr.minreq = adapting_ ? std::max<std::uint32_t>(1, frames / 2) * static_cast<std::uint32_t>(frame_bytes_)
                            : static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    return attr;
  }

  // The follower's requests come seldom, and what they ask is not what it writes (it tops
  // up to its target); the device's own buffer stays the least the server gives, as with
  // the render stream's own requests (the server sizes it from what the target leaves
  // over two requests), and playing starts once half the floor is queued.
  pa_buffer_attr following_attr() const {
    const auto bytes = [this](std::uint32_t microseconds) {
      return frames_of(microseconds) * static_cast<std::uint32_t>(frame_bytes_);
    };
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = bytes(2 * kFollowingRequestMicroseconds);
    attr.minreq = bytes(kFollowingRequestMicroseconds);
    attr.prebuf = bytes(kRenderFloorMicroseconds / 2);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    return attr;
  }

  pa_buffer_attr capture_attr(std::uint32_t frames) const {
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = frames * static_cast<std::uint32_t>(frame_bytes_);
    return attr;
  }

  // Loop thread, lock held: asks the server for a new render target; the answer is not
  // waited for (the loop's own thread cannot wait on itself).
  void set_target(std::uint32_t microseconds) {
    target_us_.store(microseconds, std::memory_order_relaxed);
    // A stream that tops up keeps the requests it was built with.
    if (timed_) return;
    const pa_buffer_attr attr = render_attr(frames_of(microseconds));
    if (pa_operation* op = pa_stream_set_buffer_attr(stream_, &attr, nullptr, nullptr)) pa_operation_unref(op);
  }

  void on_underrun() {
    if (!adapting_) return;
    if (const auto target = target_.on_underrun(clock_())) set_target(*target);
  }

  void maybe_lower_target() {
    if (!adapting_) return;
    if (const auto target = target_.on_request(clock_())) set_target(*target);
  }

  void report(AudioError error) {
    if (error_) error_(std::move(error));
  }

  static void on_state(pa_stream* stream, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    pa_threaded_mainloop_signal(self->connection_->loop(), 0);
    if (!self->ready_ || self->lost_) return;
    if (pa_stream_get_state(stream) == PA_STREAM_FAILED) {
      self->lost_ = true;
      if (self->direction_ == Direction::Input) self->release_follower();
      const int code = pa_context_errno(self->connection_->context());
      self->report(AudioError{error_kind_of(code), std::nullopt});
    }
  }

  static void on_context_state(pa_context* context, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    pa_threaded_mainloop_signal(self->connection_->loop(), 0);
    if (self->lost_ || PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) return;
    self->lost_ = true;
    if (self->direction_ == Direction::Input) self->release_follower();
    self->report(pulse_error_value(pa_context_errno(context), "Connection to the sound server was lost"));
  }

  static void on_xrun(pa_stream*, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    if (!self->started_) return;
    if (self->direction_ == Direction::Output) self->on_underrun();
    self->report(AudioError{ErrorKind::Xrun, std::nullopt});
  }

  // The loop's thread is this stream's alone; it asks for real time once, from inside.
  void ask_for_realtime() {
    if (realtime_asked_) return;
    realtime_asked_ = true;
    request_realtime_priority();
  }

  static void on_read(pa_stream* stream, std::size_t, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    self->ask_for_realtime();
    while (pa_stream_readable_size(stream) > 0) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0) {
        self->report(pulse_error_value(pa_context_errno(self->connection_->context()), "Failed to read captured data"));
        return;
      }
      if (bytes == 0) return;
      // A hole (no data) is a gap in the capture; it is dropped like data.
      if (data && self->started_) {
        const std::size_t whole = bytes - bytes % self->frame_bytes_;
        if (whole > 0 && self->input_) {
          self->input_(std::span<const float>(static_cast<const float*>(data), whole / sizeof(float)));
        }
      }
      pa_stream_drop(stream);
    }
    if (self->lead_ && self->lead_->follower) self->lead_->follower->top_up();
  }

  static void on_write(pa_stream*, std::size_t wanted, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    self->ask_for_realtime();
    if (self->timed_) {
      self->top_up();
      return;
    }
    if (self->started_) self->maybe_lower_target();
    self->write(wanted);
  }

  static void on_timing(pa_stream*, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    self->timing_arrived_us_ = monotonic_microseconds();
    self->timing_known_ = true;
  }

  // Loop thread, lock held: what waits in the server now (queue_reckoner.h), with the
  // device's own share; none while the report is missing. (A fresh report follows every
  // underrun and every start.)
  std::optional<std::uint64_t> queued_microseconds() {
    const pa_timing_info* timing = timing_known_ ? pa_stream_get_timing_info(stream_) : nullptr;
    if (!timing || timing->write_index_corrupt || timing->read_index_corrupt) return std::nullopt;
    const TimingReport report{timing->read_index, timing->write_index, timing->playing != 0,
                              timing_arrived_us_ - std::min<std::uint64_t>(timing_arrived_us_, timing->transport_usec)};
    const std::int64_t queued = reckoner_.queued(report, monotonic_microseconds());
    return std::uint64_t(queued) * 1000000 / (std::uint64_t(rate_) * frame_bytes_) + timing->sink_usec;
  }

  // Loop thread, lock held: the render queue brought up to the target. Without a timing
  // report yet, nothing: the next wake-up looks again.
  void top_up() {
    if (!ready_ || lost_) return;
    if (pace_) pa_context_rttime_restart(connection_->context(), pace_, pa_rtclock_now() + pace_microseconds());
    ask_for_realtime();
    if (started_) maybe_lower_target();
    const auto queued = queued_microseconds();
    if (!queued) return;
    const std::uint64_t have = *queued;
    const std::uint64_t target = target_us_.load(std::memory_order_relaxed);
    if (have >= target) return;
    write(std::size_t{frames_of(static_cast<std::uint32_t>(target - have))} * frame_bytes_);
  }

  // A capture stream going away or failing leaves its follower to top up on its timer
  // alone, every half target, as often as its own requests came before it followed. (Its
  // requests cannot simply be made frequent again: it has been asked for more than it
  // wrote, and a smaller target would leave the server owing it nothing until the queue
  // ran dry.)
  void release_follower() {
    PulseStream* follower = lead_ ? lead_->follower : nullptr;
    if (!follower) return;
    lead_->follower = nullptr;
    follower->following_ = false;
  }

  // A follower's timer fires only when its capture stream has brought nothing for three
  // quarters of the target (a late wake-up of a busy machine, a source that went quiet):
  // the queue is topped up all the same, and the render callback keeps its pace.
  std::uint64_t pace_microseconds() const {
    const std::uint64_t target = target_us_.load(std::memory_order_relaxed);
    return following_ ? target * 3 / 4 : target / 2;
  }

  static void on_pace(pa_mainloop_api*, pa_time_event*, const timeval*, void* user) {
    static_cast<PulseStream*>(user)->top_up();
  }

  // Loop thread, lock held: `wanted` bytes from the callback (silence before the start).
  void write(std::size_t wanted) {
    pa_stream* stream = stream_;
    while (wanted >= frame_bytes_) {
      void* data = nullptr;
      std::size_t bytes = wanted;
      if (pa_stream_begin_write(stream, &data, &bytes) < 0 || !data) {
        report(pulse_error_value(pa_context_errno(connection_->context()), "Failed to get the output buffer"));
        return;
      }
      bytes = std::min(bytes, wanted);
      bytes -= bytes % frame_bytes_;
      if (bytes == 0) {
        pa_stream_cancel_write(stream);
        return;
      }
      std::span<float> out(static_cast<float*>(data), bytes / sizeof(float));
      // Before the start the server is primed with silence; the callback's first call follows the start.
      if (started_ && output_) {
        output_(out);
      } else {
        std::fill(out.begin(), out.end(), 0.0f);
      }
      if (pa_stream_write(stream, data, bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
        report(pulse_error_value(pa_context_errno(connection_->context()), "Failed to write output data"));
        return;
      }
      wanted -= bytes;
    }
  }

  std::shared_ptr<PulseConnection> connection_;
  Direction direction_;
  std::size_t frame_bytes_;
  InputCallback input_;
  OutputCallback output_;
  ErrorCallback error_;
  MicrosecondClock clock_;
  pa_stream* stream_ = nullptr;
  // Touched only with the loop's lock held.
  bool ready_ = false;
  bool started_ = false;
  bool lost_ = false;
  bool realtime_asked_ = false;
  std::uint32_t rate_ = 0;
  bool adapting_ = false;  // a render stream whose request left the size to the adapter
  std::shared_ptr<Lead> lead_;
  bool following_ = false;         // written from its capture stream's wake-ups
  bool timed_ = false;             // tops up from timing reports, following or no longer
  pa_time_event* pace_ = nullptr;  // a follower's own top-ups, when its capture brings none
  bool timing_known_ = false;
  std::uint64_t timing_arrived_us_ = 0;  // when the last timing report came, on the monotonic clock
  QueueReckoner reckoner_{1};            // sized for the stream's rate when it connects
  RenderTarget target_;
  std::atomic<std::uint32_t> target_us_{0};  // target_'s figure, for the engine's thread
};

zv::Expected<std::unique_ptr<Stream>, AudioError> build(const std::string& client_name, const std::string& device,
                                                        Direction direction, const StreamRequest& request,
                                                        InputCallback input, OutputCallback output, ErrorCallback error,
                                                        MicrosecondClock clock,
                                                        const std::shared_ptr<StreamPairing>& pairing) {
  std::shared_ptr<Lead> lead;
  std::shared_ptr<PulseConnection> capture_connection;
  if (pairing && direction == Direction::Output && !request.buffer_frames) {
    lead = pairing->capture();
    if (lead && lead->rate == request.sample_rate) capture_connection = lead->connection.lock();
    if (!capture_connection) lead.reset();
  }
  // A follower's blocks travel in its connection's messages (see PulseConnection::open),
  // on the capture connection's main loop.
  auto opened = PulseConnection::open(client_name, !capture_connection, capture_connection.get());
  if (!opened) return zv::Unexpected<AudioError>(opened.error());
  std::shared_ptr<PulseConnection> connection = std::move(*opened);
  // Only a capture stream at the adapter's own fragments wakes often enough to feed one.
  // PipeWire's PulseAudio service reports where its device stands in steps of 128 ms, too
  // coarse to top up by (the program runs PipeWire's own streams there).
  if (pairing && direction == Direction::Input && !request.buffer_frames) {
    const auto server = connection->server_name();
    if (server && server->find("on PipeWire") == std::string::npos) {
      lead = std::make_shared<Lead>(Lead{connection, request.sample_rate});
    }
  }
  auto stream = std::make_unique<PulseStream>(connection, direction, request.channels, std::move(input),
                                              std::move(output), std::move(error), std::move(clock));
  auto connected = stream->connect(device, request, lead);
  if (!connected) return zv::Unexpected<AudioError>(connected.error());
  if (lead && direction == Direction::Input) pairing->set_capture(lead);
  return std::unique_ptr<Stream>(std::move(stream));
}

}  // namespace

zv::Expected<std::unique_ptr<Stream>, AudioError> build_pulse_input_stream(const std::string& client_name,
                                                                           const std::string& source,
                                                                           const StreamRequest& request,
                                                                           InputCallback data, ErrorCallback error,
                                                                           std::shared_ptr<StreamPairing> pairing) {
  return build(client_name, source, Direction::Input, request, std::move(data), nullptr, std::move(error), {}, pairing);
}

zv::Expected<std::unique_ptr<Stream>, AudioError> build_pulse_output_stream(
    const std::string& client_name, const std::string& sink, const StreamRequest& request, OutputCallback data,
    ErrorCallback error, MicrosecondClock clock, std::shared_ptr<StreamPairing> pairing) {
  return build(client_name, sink, Direction::Output, request, nullptr, std::move(data), std::move(error),
               std::move(clock), pairing);
}

}  // namespace zv::audio::pulse
