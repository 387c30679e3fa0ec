/*
 * Runs one float stream on a node: connect() finds the node, creates the stream and waits until
 * the daemon has set it up, start() activates it, and the destructor takes it down. Two threads
 * share the object. The main loop handles states, removals and connection errors with the loop's
 * lock held, while the data thread runs on_process(), which looks for missed cycles and then
 * renders or captures. Each hands work to the other through pw_loop_invoke: losses go to the data
 * thread to be reported, new period lengths to the main loop to be sent.
 */
#include "platform/linux/pipewire/pipewire_stream.h"

#include <spa/node/io.h>
#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/linux/pulse/adaptive_period.h"
#include "platform/linux/pipewire/pipewire_core.h"
#include "platform/linux/pulse/realtime_priority.h"

namespace zv::audio::pipewire {
namespace {

// How long a new stream may take to be set up by the daemon.
constexpr std::int64_t kConnectSeconds = 5;

// The table is cut to the channel count: 2 takes FL and FR, 6 stops at RR, 8 adds the side pair. A
// count such as 4 gets no positions, only the flag.
void set_positions(spa_audio_info_raw& info) {
  static constexpr std::uint32_t kSix[] = {SPA_AUDIO_CHANNEL_FL,  SPA_AUDIO_CHANNEL_FR, SPA_AUDIO_CHANNEL_FC,
                                           SPA_AUDIO_CHANNEL_LFE, SPA_AUDIO_CHANNEL_RL, SPA_AUDIO_CHANNEL_RR,
                                           SPA_AUDIO_CHANNEL_SL,  SPA_AUDIO_CHANNEL_SR};
  if (info.channels == 1) {
    info.position[0] = SPA_AUDIO_CHANNEL_MONO;
  } else if (info.channels == 2 || info.channels == 6 || info.channels == 8) {
    std::copy_n(kSix, info.channels, info.position);
  } else {
    // Channels without names are matched to the device's by their order.
    info.flags |= SPA_AUDIO_FLAG_UNPOSITIONED;
  }
}

class PipeWireStream : public Stream {
 public:
  // Only stores its arguments, and nothing is asked of the daemon before connect(). A channel
  // count or rate of 0 can get this far; connect() turns it down before anything divides by it.
  PipeWireStream(std::unique_ptr<PwCore> core, Direction direction, std::uint16_t channels, std::uint32_t rate,
                 InputCallback input, OutputCallback output, ErrorCallback error)
      : core_(std::move(core)),
        direction_(direction),
        frame_bytes_(sizeof(float) * channels),
        rate_(rate),
        input_(std::move(input)),
        output_(std::move(output)),
        error_(std::move(error)),
        period_(PeriodLimits{direction == Direction::Output ? kRenderPeriodMicroseconds : kCapturePeriodMicroseconds,
                             kPeriodStepMicroseconds, kPeriodCeilingMicroseconds, kPeriodSettleMicroseconds,
                             kPeriodQuietMicroseconds}) {}

  // Also runs after a connect() that stopped halfway, so each part is checked before it is
  // removed. The stream's hook goes before the disconnect, or on_state() would see the unconnected
  // state and take it for a loss. closing_ is set first so that on_report() and on_ask_period()
  // calls still queued do nothing.
  ~PipeWireStream() override {
    core_->lock();
    closing_ = true;
    if (stream_) {
      spa_hook_remove(&stream_listener_);
      pw_stream_disconnect(stream_);
      pw_stream_destroy(stream_);
      stream_ = nullptr;
    }
    if (registry_) {
      if (registry_listener_added_) spa_hook_remove(&registry_listener_);
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
      registry_ = nullptr;
    }
    if (core_listener_added_) spa_hook_remove(&core_listener_);
    // A report already handed to the data thread ends before the callbacks go.
    pw_loop_invoke(
        data_loop(), [](spa_loop*, bool, std::uint32_t, const void*, std::size_t, void*) { return 0; }, 0, nullptr, 0,
        true, nullptr);
    // The loop's thread needs this lock to finish its turn, so it is released before that thread
    // is joined. core_ is reset by hand because, as the first member, it would otherwise be
    // destroyed last, after the callbacks its threads may still be using.
    core_->unlock();
    // Stops the loops and joins their threads; the callbacks go with the members after it.
    core_.reset();
  }

  zv::Expected<void, AudioError> connect(const std::string& node_name, const StreamRequest& request) {
    // The position array in spa_audio_info_raw holds SPA_AUDIO_MAX_CHANNELS entries, hence the
    // upper bound. Zeros are refused because render() divides by the frame size and
    // latency_microseconds() by the rate.
    if (request.channels == 0 || request.channels > SPA_AUDIO_MAX_CHANNELS || request.sample_rate == 0 ||
        request.sample_rate > 384000) {
      return audio_error(ErrorKind::UnsupportedConfig, "Invalid stream configuration");
    }
    auto graph = core_->graph();
    if (!graph) return zv::Unexpected<AudioError>(graph.error());
    const Node* target = graph->find(direction_, node_name);
    if (!target) return zv::Unexpected<AudioError>(pipewire_error_value(-ENODEV, "Failed to connect stream"));
    // Kept so that on_global_remove() can tell this node's removal from any other.
    target_id_ = target->id;

    // A request that names its size keeps it; one that leaves it to the audio layer adapts.
    adapting_ = !request.buffer_frames;
    // A request for 300 frames becomes 512, 256 stays as it is and 0 becomes 1. Without a request,
    // 5000 microseconds at 48 kHz are 240 frames, rounded up to 256.
    period_frames_ = request.buffer_frames ? std::bit_ceil(std::max<std::uint32_t>(1, *request.buffer_frames))
                                           : frames_of(period_.target_us());
    asked_frames_.store(period_frames_, std::memory_order_relaxed);
    const std::string latency = latency_text(period_frames_);

    // The loop delivers no event until the wait further down lets go of this lock, so every
    // listener is in place before the first event arrives.
    core_->lock();
    core_events_.version = PW_VERSION_CORE_EVENTS;
    core_events_.error = on_core_error;
    pw_core_add_listener(core_->core(), &core_listener_, &core_events_, this);
    core_listener_added_ = true;
    registry_events_.version = PW_VERSION_REGISTRY_EVENTS;
    registry_events_.global_remove = on_global_remove;
    // Without a registry the stream still connects, but a removed node then shows up only through
    // the stream's state or a core error.
    registry_ = pw_core_get_registry(core_->core(), PW_VERSION_REGISTRY, 0);
    if (registry_) {
      pw_registry_add_listener(registry_, &registry_listener_, &registry_events_, this);
      registry_listener_added_ = true;
    }

    const bool output = direction_ == Direction::Output;
    pw_properties* props =
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, output ? "Playback" : "Capture",
                          PW_KEY_TARGET_OBJECT, node_name.c_str(), PW_KEY_NODE_LATENCY, latency.c_str(),
                          // Never follow the session manager to another device: a stream whose device goes away fails.
                          PW_KEY_NODE_DONT_RECONNECT, "true", nullptr);
    // pw_stream_new takes ownership of props, so they are not freed here.
    stream_ = pw_stream_new(core_->core(), output ? "playback" : "capture", props);
    if (!stream_) {
      // Read before unlock(), which may overwrite errno. The listeners added so far are left to
      // the destructor.
      const int code = errno;
      core_->unlock();
      return zv::Unexpected<AudioError>(pipewire_error_value(-(code ? code : ENOMEM), "Failed to create stream"));
    }
    stream_events_.version = PW_VERSION_STREAM_EVENTS;
    stream_events_.state_changed = on_state;
    stream_events_.process = on_process;
    stream_events_.io_changed = on_io_changed;
    pw_stream_add_listener(stream_, &stream_listener_, &stream_events_, this);

    // The builder writes the format into this array and params points into it, so it has to last
    // until pw_stream_connect returns.
    std::uint8_t pod[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(pod, sizeof pod);
    spa_audio_info_raw info{};
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = request.sample_rate;
    info.channels = request.channels;
    set_positions(info);
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    // INACTIVE leaves the stream paused until start(). MAP_BUFFERS makes the sample memory
    // readable through datas[0].data, and RT_PROCESS runs on_process() on the data thread instead
    // of the main loop.
    const auto flags =
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_INACTIVE | PW_STREAM_FLAG_MAP_BUFFERS |
                                     PW_STREAM_FLAG_RT_PROCESS | PW_STREAM_FLAG_DONT_RECONNECT);
    // PW_ID_ANY because the target is already named by the target.object property. A negative
    // result skips the wait below.
    int result =
        pw_stream_connect(stream_, output ? PW_DIRECTION_OUTPUT : PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1);
    timespec deadline{};
    // One absolute deadline for the whole wait, so repeated wake-ups do not extend it.
    pw_thread_loop_get_time(core_->loop(), &deadline, kConnectSeconds * SPA_NSEC_PER_SEC);
    pw_stream_state state = PW_STREAM_STATE_CONNECTING;
    while (result == 0) {
      state = pw_stream_get_state(stream_, nullptr);
      if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING || state == PW_STREAM_STATE_ERROR ||
          state == PW_STREAM_STATE_UNCONNECTED || core_lost_ || target_gone_) {
        break;
      }
      // The wait gives up the lock, which lets the loop run the event handlers that signal it. The
      // conditions are checked again after each wake-up, since a signal may be for a state that
      // settles nothing, such as connecting.
      if (pw_thread_loop_timed_wait_full(core_->loop(), &deadline) == -ETIMEDOUT) {
        result = -ETIMEDOUT;
      }
    }
    const bool ready = result == 0 && (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) &&
                       !core_lost_ && !target_gone_;
    // From here on lose() reports through the error callback. Earlier failures are returned by
    // this method and do not reach the callback.
    if (ready) ready_ = true;
    const bool gone = target_gone_;
    core_->unlock();
    if (ready) return {};
    // The vanished node is named first, even if the wait also timed out. A stream that ended in an
    // error state with result still 0 is returned as -EIO.
    if (gone) return zv::Unexpected<AudioError>(pipewire_error_value(-ENODEV, "Failed to connect stream"));
    return zv::Unexpected<AudioError>(pipewire_error_value(result < 0 ? result : -EIO, "Failed to connect stream"));
  }

  zv::Expected<void, AudioError> start() override {
    core_->lock();
    // A stream already lost is not activated; its loss has gone to the error callback, and this
    // call fails with -EPIPE. Cycles that run before started_ is set play silence or drop what was
    // captured.
    int result = lost_ ? -EPIPE : pw_stream_set_active(stream_, true);
    if (result == 0) started_.store(true, std::memory_order_release);
    core_->unlock();
    if (result < 0) return zv::Unexpected<AudioError>(pipewire_error_value(result, "Failed to start stream"));
    return {};
  }

  // Absent for capture and for a request that fixed its own size. 256 frames at 48 kHz give 5333
  // microseconds, cut down to a whole number.
  std::optional<std::uint32_t> render_target_microseconds() const override {
    if (!adapting_ || direction_ != Direction::Output) return std::nullopt;
    return std::uint32_t(std::uint64_t(asked_frames_.load(std::memory_order_relaxed)) * 1000000 / rate_);
  }

  std::optional<std::uint64_t> latency_microseconds() override {
    pw_time time{};
    core_->lock();
    // A failed query, a zero denominator or a negative delay makes the latency unknown, not zero.
    const bool known = ready_ && !lost_ && pw_stream_get_time_n(stream_, &time, sizeof time) == 0 &&
                       time.rate.denom != 0 && time.delay >= 0;
    core_->unlock();
    if (!known) return std::nullopt;
    // The graph's delay to the device in its ticks, then what waits in the stream itself;
    // a rendered period plays out over the cycle after the one that asked for it.
    const double delay_s = double(time.delay) * time.rate.num / time.rate.denom;
    // With a delay of 512 ticks of 1/48000 s, nothing waiting and 256 frames rendered at 48 kHz,
    // the result is 768/48000 s, or 16000 microseconds. A capture stream adds no rendered frames,
    // as only render() stores them.
    const double waiting_frames = double(time.buffered) + double(time.queued) / double(frame_bytes_) +
                                  double(rendered_frames_.load(std::memory_order_relaxed));
    return std::uint64_t(std::llround((delay_s + waiting_frames / double(rate_)) * 1e6));
  }

 private:
  pw_loop* data_loop() const { return pw_data_loop_get_loop(pw_context_get_data_loop(core_->context())); }

  // At 48 kHz 5000 microseconds give 256 frames and 10000 give 512.
  std::uint32_t frames_of(std::uint32_t microseconds) const { return period_frames(rate_, microseconds); }

  // The fraction of a second that node.latency is written as, for example 256/48000.
  std::string latency_text(std::uint32_t frames) const { return std::to_string(frames) + "/" + std::to_string(rate_); }

  // Data thread: the daemon's position of this cycle. A cycle that began more than one and
  // a half of the last one's length after it means the graph ran a cycle without this
  // stream. The target in force then grows, or after a quiet spell shrinks.
  void watch_cycles() {
    // Without a position, or before start(), the history is dropped, so the first cycle watched
    // afterwards has nothing to be compared with and cannot count as missed.
    const spa_io_position* position = position_.load(std::memory_order_acquire);
    if (!position || !started_.load(std::memory_order_acquire)) {
      watching_ = false;
      return;
    }
    const std::uint64_t at = position->clock.position;
    const std::uint64_t duration = position->clock.duration;
    const std::uint32_t clock = position->clock.id;
    // After a cycle of 256 frames at position 10000, the next at 10256 is 256 on, below the limit
    // of 384. One at 10512 is 512 on and counts as missed. A different clock, or a position that
    // moved back, is not a miss, because the two positions cannot be compared.
    const bool missed = watching_ && clock == last_clock_ && at > last_position_ &&
                        at - last_position_ > last_duration_ + last_duration_ / 2;
    watching_ = true;
    last_position_ = at;
    last_duration_ = duration;
    last_clock_ = clock;
    // The cycle's start on the monotonic clock, as the graph stamps it: no clock read here.
    const std::uint64_t now = position->clock.nsec / 1000;
    bool changed = false;
    if (missed) {
      changed = adapting_ && period_.on_miss(now);
    } else if (adapting_) {
      changed = period_.on_quiet_check(now);
    }
    if (changed) {
      // Stored before the hand-over, since on_ask_period() reads the value when it runs. If two
      // changes are queued, both calls send the latest one.
      asked_frames_.store(frames_of(period_.target_us()), std::memory_order_relaxed);
      // Does not block: the main loop may be waiting for its lock, and the data thread must not
      // wait with it.
      pw_loop_invoke(pw_thread_loop_get_loop(core_->loop()), on_ask_period, 0, nullptr, 0, false, this);
    }
    // Reported for a fixed buffer size too; only the change of period depends on adapting_.
    if (missed && error_) error_(AudioError{ErrorKind::Xrun, std::nullopt});
  }

  // Main loop, lock held: what the daemon is told the stream asks for now.
  static int on_ask_period(spa_loop*, bool, std::uint32_t, const void*, std::size_t, void* user) {
    auto* self = static_cast<PipeWireStream*>(user);
    // The call may have been queued before the stream was lost or taken down.
    if (self->closing_ || !self->stream_ || self->lost_) return 0;
    const std::string latency = self->latency_text(self->asked_frames_.load(std::memory_order_relaxed));
    const spa_dict_item items[] = {SPA_DICT_ITEM_INIT(PW_KEY_NODE_LATENCY, latency.c_str())};
    const spa_dict dict = SPA_DICT_INIT(items, 1);
    pw_stream_update_properties(self->stream_, &dict);
    return 0;
  }

  static void on_io_changed(void* user, std::uint32_t id, void* area, std::uint32_t size) {
    auto* self = static_cast<PipeWireStream*>(user);
    // The area belongs to the daemon's side and can be replaced or withdrawn. A null or too small
    // one is stored as null, which makes watch_cycles() start over.
    if (id != SPA_IO_Position) return;
    self->position_.store(area && size >= sizeof(spa_io_position) ? static_cast<spa_io_position*>(area) : nullptr,
                          std::memory_order_release);
  }

  // Main loop, lock held: the first loss is reported once, on the data thread, so the
  // error callback never runs beside the data callback.
  void lose(AudioError error) {
    // Before ready_ is set, connect() is still waiting and returns the failure itself. Since lost_
    // lets one call through, pending_ is written once and is not touched here again after the
    // hand-over. A daemon that dies may raise a core error and a stream state, and only the first
    // is reported.
    if (lost_ || !ready_) return;
    lost_ = true;
    pending_ = std::move(error);
    pw_loop_invoke(data_loop(), on_report, 0, nullptr, 0, false, this);
  }

  static int on_report(spa_loop*, bool, std::uint32_t, const void*, std::size_t, void* user) {
    auto* self = static_cast<PipeWireStream*>(user);
    // Runs between cycles on the data thread, so it may move pending_ out without a lock.
    if (!self->closing_ && self->error_) self->error_(std::move(self->pending_));
    return 0;
  }

  static void on_state(void* user, pw_stream_state, pw_stream_state state, const char* message) {
    auto* self = static_cast<PipeWireStream*>(user);
    // Signalled for every state, as connect() waits for paused as well as for failure. Once
    // connected, nobody is waiting and the signal has no effect.
    pw_thread_loop_signal(self->core_->loop(), false);
    if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) {
      // A state with a message becomes a backend error carrying that text; one without is taken as
      // the device having gone away.
      self->lose(message ? AudioError{ErrorKind::BackendError, std::string("The stream failed: ") + message}
                         : AudioError{ErrorKind::DeviceNotAvailable, std::nullopt});
    }
  }

  static void on_global_remove(void* user, std::uint32_t id) {
    auto* self = static_cast<PipeWireStream*>(user);
    // The registry announces the removal of every kind of object, so all but the target are passed
    // over.
    if (id != self->target_id_) return;
    self->target_gone_ = true;
    pw_thread_loop_signal(self->core_->loop(), false);
    self->lose(AudioError{ErrorKind::DeviceNotAvailable, std::nullopt});
  }

  static void on_core_error(void* user, std::uint32_t id, int, int res, const char*) {
    auto* self = static_cast<PipeWireStream*>(user);
    // Errors on other objects of the connection also arrive here and do not mean that the
    // connection is gone.
    if (id != PW_ID_CORE) return;
    self->core_lost_ = true;
    pw_thread_loop_signal(self->core_->loop(), false);
    self->lose(pipewire_error_value(res < 0 ? res : -EPIPE, "Connection to the sound server was lost"));
  }

  // The data thread is this stream's alone; it asks for real time once, from inside.
  void ask_for_realtime() {
    if (realtime_asked_) return;
    realtime_asked_ = true;
    zv::audio::pulse::request_realtime_priority();
  }

  static void on_process(void* user) {
    auto* self = static_cast<PipeWireStream*>(user);
    self->ask_for_realtime();
    // Comes before the dequeue so that a cycle without a free buffer is still recorded. If it were
    // skipped, the next cycle would show a double gap and count as missed.
    self->watch_cycles();
    pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream_);
    if (!buffer) return;
    spa_buffer* spa = buffer->buffer;
    if (spa->n_datas > 0 && spa->datas[0].data && spa->datas[0].chunk) {
      if (self->direction_ == Direction::Output) {
        self->render(buffer, spa->datas[0]);
      } else {
        self->capture(spa->datas[0]);
      }
    }
    // Queued back even when it had no usable memory, as a buffer that is kept would be missing
    // from the stream's pool.
    pw_stream_queue_buffer(self->stream_, buffer);
  }

  void render(pw_buffer* buffer, spa_data& data) {
    // In whole frames: 8192 bytes of stereo float, 8 bytes a frame, have room for 1024.
    const std::uint32_t room = data.maxsize / std::uint32_t(frame_bytes_);
    // What the graph's cycle takes; a daemon that does not say gets one period.
    std::uint64_t frames = buffer->requested ? buffer->requested : period_frames_;
    // Capped to the memory mapped for this buffer, whatever was requested. 256 stereo frames give
    // the callback 512 floats and the chunk 2048 bytes.
    frames = std::min<std::uint64_t>(frames, room);
    std::span<float> out(static_cast<float*>(data.data), frames * frame_bytes_ / sizeof(float));
    // The chunk is filled either way, because whatever an untouched buffer held would be played.
    if (started_.load(std::memory_order_acquire) && output_) {
      output_(out);
    } else {
      std::fill(out.begin(), out.end(), 0.0f);
    }
    data.chunk->offset = 0;
    data.chunk->stride = std::int32_t(frame_bytes_);
    data.chunk->size = std::uint32_t(frames * frame_bytes_);
    // Read by latency_microseconds() on another thread, hence atomic; the number stands alone, so
    // relaxed order is enough.
    rendered_frames_.store(frames, std::memory_order_relaxed);
  }

  void capture(const spa_data& data) {
    // The offset is taken modulo the buffer's size, so 4096 in a 4096-byte buffer becomes 0. The
    // inner max avoids a modulo by zero when maxsize is 0.
    const std::uint32_t offset = std::min(data.chunk->offset % std::max<std::uint32_t>(data.maxsize, 1), data.maxsize);
    // The run stops at the end of the memory: offset 1024 and size 4096 in 4096 bytes leave 3072.
    std::uint32_t bytes = std::min(data.chunk->size, data.maxsize - offset);
    // Drops an incomplete last frame, so the callback gets whole frames: 2052 bytes of stereo
    // become 2048, or 512 floats.
    bytes -= bytes % std::uint32_t(frame_bytes_);
    if (bytes == 0 || !started_.load(std::memory_order_acquire) || !input_) return;
    const auto* samples = reinterpret_cast<const float*>(static_cast<const std::uint8_t*>(data.data) + offset);
    input_(std::span<const float>(samples, bytes / sizeof(float)));
  }

  std::unique_ptr<PwCore> core_;
  Direction direction_;
  std::size_t frame_bytes_;
  std::uint32_t rate_;
  // Set once in connect() and not changed by adapting; render() falls back on it when a buffer
  // names no size.
  std::uint32_t period_frames_ = 0;
  InputCallback input_;
  OutputCallback output_;
  ErrorCallback error_;
  pw_stream* stream_ = nullptr;
  pw_registry* registry_ = nullptr;
  spa_hook stream_listener_{};
  spa_hook registry_listener_{};
  spa_hook core_listener_{};
  pw_stream_events stream_events_{};
  pw_registry_events registry_events_{};
  pw_core_events core_events_{};
  bool core_listener_added_ = false;
  bool registry_listener_added_ = false;
  std::uint32_t target_id_ = SPA_ID_INVALID;
  // Touched only with the loop's lock held (and by on_report after the hand-over).
  bool ready_ = false;
  bool lost_ = false;
  bool core_lost_ = false;
  bool target_gone_ = false;
  AudioError pending_;
  // Atomic because the destructor sets it under the loop's lock while on_report() reads it on the
  // data thread without that lock.
  std::atomic<bool> closing_{false};
  std::atomic<bool> started_{false};
  std::atomic<std::uint64_t> rendered_frames_{0};  // in the latest render period
  bool adapting_ = false;                          // the request left the period to the audio layer
  // Written by connect() and then by the data thread, read by the main loop and by callers of
  // render_target_microseconds().
  std::atomic<std::uint32_t> asked_frames_{0};
  std::atomic<spa_io_position*> position_{nullptr};
  // Data thread only.
  bool realtime_asked_ = false;
  // connect() reads its first target before the stream exists; after that only watch_cycles() uses
  // it.
  AdaptivePeriod period_;
  bool watching_ = false;
  std::uint64_t last_position_ = 0;
  std::uint64_t last_duration_ = 0;
  std::uint32_t last_clock_ = 0;
};

// Both directions go through here. If connect() fails, the stream object is destroyed on return,
// and its destructor undoes whatever had been set up, including the connection.
zv::Expected<std::unique_ptr<Stream>, AudioError> build(const std::string& client_name, const std::string& node_name,
                                                        Direction direction, const StreamRequest& request,
                                                        InputCallback input, OutputCallback output,
                                                        ErrorCallback error) {
  auto core = PwCore::open(client_name);
  if (!core) return zv::Unexpected<AudioError>(core.error());
  auto stream = std::make_unique<PipeWireStream>(std::move(*core), direction, request.channels, request.sample_rate,
                                                 std::move(input), std::move(output), std::move(error));
  auto connected = stream->connect(node_name, request);
  if (!connected) return zv::Unexpected<AudioError>(connected.error());
  return std::unique_ptr<Stream>(std::move(stream));
}

}  // namespace

// Passes no output callback: with the Input direction on_process() goes to capture(), which uses
// only input_. The output builder is the mirror image.
zv::Expected<std::unique_ptr<Stream>, AudioError> build_pipewire_input_stream(const std::string& client_name,
                                                                              const std::string& node_name,
                                                                              const StreamRequest& request,
                                                                              InputCallback data, ErrorCallback error) {
  return build(client_name, node_name, Direction::Input, request, std::move(data), nullptr, std::move(error));
}

zv::Expected<std::unique_ptr<Stream>, AudioError> build_pipewire_output_stream(const std::string& client_name,
                                                                               const std::string& node_name,
                                                                               const StreamRequest& request,
                                                                               OutputCallback data,
                                                                               ErrorCallback error) {
  return build(client_name, node_name, Direction::Output, request, nullptr, std::move(data), std::move(error));
}

}  // namespace zv::audio::pipewire
