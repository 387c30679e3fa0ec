/*
 * Runs one shared-mode audio stream on a thread of its own. `open` starts the thread and waits
 * until it has set up the audio client or failed; the thread then sleeps until `start` or the
 * destructor sets an event. After the start, `pump` waits for the buffer event and either fills
 * the render buffer or drains the captured packets, calling the user's callbacks from that thread.
 * Opening failures return through a promise, later ones through the error callback. The COM
 * objects are made, used and released on the stream's thread, so other threads steer it only
 * through events.
 */
#include "platform/windows/wasapi/wasapi_stream.h"

#include <audioclient.h>
#include <ksmedia.h>
#include <mmreg.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "platform/windows/wasapi/endpoint_watch.h"
#include "platform/windows/wasapi/mmcss.h"
#include "platform/windows/wasapi/render_fill.h"
#include "platform/windows/wasapi/wasapi_com.h"
#include "platform/windows/wasapi/wasapi_error.h"

namespace zv::audio::wasapi {
namespace {

// How long the stream's thread waits for the buffer event before it looks at the
// stream anyway: an endpoint that goes away may stop the events, and only a call
// on the stream then tells that it is gone.
constexpr DWORD kEventPatienceMilliseconds = 200;

// Gives the usual speaker layout for a channel count. Other counts, such as 3 or 5, get 0, which
// assigns the channels to no particular speakers.
DWORD channel_mask_for(std::uint16_t channels) {
  switch (channels) {
    case 1:
      return SPEAKER_FRONT_CENTER;
    case 2:
      return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
    case 4:
      return KSAUDIO_SPEAKER_QUAD;
    case 6:
      return KSAUDIO_SPEAKER_5POINT1;
    case 8:
      return KSAUDIO_SPEAKER_7POINT1_SURROUND;
    default:
      return 0;
  }
}

// Describes interleaved 32-bit float at the requested rate. For 2 channels at 48000 Hz a frame
// takes 8 bytes and a second 384000. `mix` may be null; the layout then comes from the table
// above.
WAVEFORMATEXTENSIBLE float_format(const StreamRequest& request, const WAVEFORMATEX* mix) {
  WAVEFORMATEXTENSIBLE format{};
  format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  format.Format.nChannels = request.channels;
  format.Format.nSamplesPerSec = request.sample_rate;
  format.Format.wBitsPerSample = 32;
  format.Format.nBlockAlign = static_cast<WORD>(sizeof(float) * request.channels);
  format.Format.nAvgBytesPerSec = format.Format.nBlockAlign * request.sample_rate;
  format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  format.Samples.wValidBitsPerSample = 32;
  format.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
  format.dwChannelMask = channel_mask_for(request.channels);
  // The endpoint's own speaker layout, when the stream has its channel count.
  if (mix != nullptr && mix->nChannels == request.channels && mix->wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
      mix->cbSize >= format.Format.cbSize) {
    // The size check before this makes the cast valid. Two layouts can share a channel count, so
    // the endpoint's own mask is better than the table's guess.
    format.dwChannelMask = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(mix)->dwChannelMask;
  }
  return format;
}

// Owns an event that starts unset. Creation can fail, and `get` then returns null, which users
// must check before waiting on it.
class Event {
 public:
  Event(bool manual_reset) : handle_(CreateEventW(nullptr, manual_reset, FALSE, nullptr)) {}
  ~Event() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// The callbacks run on `thread_` alone, so they never overlap each other, and a slow one delays
// the next buffer.
class WasapiStream : public Stream {
 public:
  WasapiStream(Direction direction, std::uint16_t channels, InputCallback input, OutputCallback output,
               ErrorCallback error)
      : direction_(direction),
        channels_(channels),
        input_(std::move(input)),
        output_(std::move(output)),
        error_(std::move(error)),
        stop_(true),
        start_(true) {}

  ~WasapiStream() override {
    // The join waits for a running callback to return. The stream must therefore not be destroyed
    // from one of its own callbacks, as a thread cannot join itself.
    if (stop_.get() != nullptr) SetEvent(stop_.get());
    if (thread_.joinable()) thread_.join();
    // The callbacks go with the members, after the thread.
  }

  zv::Expected<void, AudioError> open(const std::wstring& id, const StreamRequest& request) {
    if (stop_.get() == nullptr || start_.get() == nullptr) {
      return wasapi_error(HRESULT_FROM_WIN32(GetLastError()), "Failed to create event");
    }
    std::promise<std::optional<AudioError>> opened;
    auto outcome = opened.get_future();
    // The id and the request are copied into the thread, which goes on using its own copies after
    // this call has returned.
    thread_ = std::thread([this, id, request, opened = std::move(opened)]() mutable { run(id, request, opened); });
    // Blocks until `run` has set the promise, which it does once on either path. After a failure
    // the thread is already ending, and the destructor joins it.
    if (auto failure = outcome.get()) return zv::Unexpected<AudioError>(std::move(*failure));
    return {};
  }

  zv::Expected<void, AudioError> start() override {
    // The stream's thread starts the audio client; a refusal there reaches the error callback.
    SetEvent(start_.get());
    return {};
  }

 private:
  // What the thread holds while the stream is open. The two handles are borrowed from events in
  // `run`, which must outlive the session.
  struct Session {
    ComPtr<IMMDeviceEnumerator> enumerator;
    ComPtr<IAudioClient> client;
    ComPtr<IAudioCaptureClient> capture;
    ComPtr<IAudioRenderClient> render;
    ComPtr<EndpointWatch> watch;  // registered with the enumerator while the session lasts
    UINT32 buffer_frames = 0;
    HANDLE ready = nullptr;
    HANDLE lost = nullptr;

    ~Session() {
      // Unregistered before the members go, so that no report reaches the watch once the
      // enumerator and the event it points to are released.
      if (watch) enumerator->UnregisterEndpointNotificationCallback(watch.Get());
    }
  };

  void report(AudioError error) {
    if (error_) error_(std::move(error));
  }

  void run(const std::wstring& id, const StreamRequest& request, std::promise<std::optional<AudioError>>& opened) {
    ComScope com;
    // These two reset themselves: each wake consumes one signal. The declaration order matters as
    // well, since the session must end before its events close, and the events before COM is left.
    Event ready(false);
    Event lost(false);
    Session session;
    session.ready = ready.get();
    session.lost = lost.get();
    if (auto failure = open_session(com, id, request, session)) {
      opened.set_value(std::move(failure));
      return;
    }
    opened.set_value(std::nullopt);

    // When both are set, the wait returns the lower index, so a stream destroyed right after
    // `start` leaves without playing anything.
    const HANDLE before_start[] = {stop_.get(), start_.get()};
    if (WaitForMultipleObjects(2, before_start, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
    // Joined only now, so an opened but unstarted stream waits at normal priority. The same thread
    // must leave the task, which happens below on success and failure alike.
    HANDLE task = join_pro_audio_task();
    if (auto failure = start_audio_client(*session.client.Get(), session.render.Get(), session.buffer_frames, channels_,
                                          output_)) {
      report(std::move(*failure));
    } else {
      pump(session);
      // Reached only after a successful start, whether `pump` ended by the stop or by a failure.
      session.client->Stop();
    }
    leave_pro_audio_task(task);
  }

  // Sets up the session step by step; the order is the audio client's, which answers no size,
  // event or service call before Initialize. An early return leaves the session half filled, and
  // its destructor copes because `watch` is set last.
  std::optional<AudioError> open_session(const ComScope& com, const std::wstring& id, const StreamRequest& request,
                                         Session& session) {
    if (FAILED(com.result())) return wasapi_error_value(com.result(), "Failed to initialize COM");
    // A rate of zero must be refused here, since the buffer duration below divides by it.
    if (request.channels == 0 || request.sample_rate == 0) {
      return AudioError{ErrorKind::UnsupportedConfig, "Invalid stream configuration"};
    }
    if (session.ready == nullptr || session.lost == nullptr) {
      return wasapi_error_value(HRESULT_FROM_WIN32(GetLastError()), "Failed to create event");
    }
    auto enumerator = device_enumerator();
    if (!enumerator) return enumerator.error();
    session.enumerator = std::move(*enumerator);
    ComPtr<IMMDevice> device;
    HRESULT hr = session.enumerator->GetDevice(id.c_str(), device.GetAddressOf());
    if (FAILED(hr)) return wasapi_error_value(hr, "Failed to open the device");
    hr = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                          reinterpret_cast<void**>(session.client.GetAddressOf()));
    if (FAILED(hr)) return wasapi_error_value(hr, "Failed to activate audio client");
    WAVEFORMATEX* mix = nullptr;
    // A missing mix format is no failure: it only supplies the speaker layout, and freeing the
    // null pointer afterwards does nothing.
    if (FAILED(session.client->GetMixFormat(&mix))) mix = nullptr;
    WAVEFORMATEXTENSIBLE format = float_format(request, mix);
    CoTaskMemFree(mix);
    // No buffer size asked for: the audio engine's own.
    const REFERENCE_TIME duration =
        request.buffer_frames ? static_cast<REFERENCE_TIME>(*request.buffer_frames) * 10000000 / request.sample_rate
                              : 0;
    // The duration counts units of 100 nanoseconds: 480 frames at 48000 Hz give 480 * 10000000 /
    // 48000 = 100000, or 10 ms. The widening cast comes before the multiplication, which would
    // overflow 32 bits.
    hr = session.client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, duration, 0,
                                    &format.Format, nullptr);
    if (FAILED(hr)) return wasapi_error_value(hr, "Failed to initialize audio client");
    // Must precede the start, because the client was initialized to signal an event.
    hr = session.client->SetEventHandle(session.ready);
    if (FAILED(hr)) return wasapi_error_value(hr, "Failed to set the audio event");
    // The engine may grant another size than the one asked for, so the filling and the silence
    // below go by this value.
    hr = session.client->GetBufferSize(&session.buffer_frames);
    if (FAILED(hr)) return wasapi_error_value(hr, "Failed to get buffer size");
    if (direction_ == Direction::Input) {
      hr = session.client->GetService(__uuidof(IAudioCaptureClient),
                                      reinterpret_cast<void**>(session.capture.GetAddressOf()));
      if (FAILED(hr)) return wasapi_error_value(hr, "Failed to get the capture client");
      // Sized for a whole buffer, for example 480 frames * 2 channels = 960 floats, so that a
      // silent packet normally needs no allocation while capturing.
      silence_.assign(std::size_t{session.buffer_frames} * channels_, 0.0f);
    } else {
      hr = session.client->GetService(__uuidof(IAudioRenderClient),
                                      reinterpret_cast<void**>(session.render.GetAddressOf()));
      if (FAILED(hr)) return wasapi_error_value(hr, "Failed to get the render client");
    }
    // Without the system's reports the stream still finds a gone endpoint by its calls.
    ComPtr<EndpointWatch> watch;
    // The watch is born with a reference count of 1. `Attach` takes over that reference without
    // adding another, so the last release deletes it.
    watch.Attach(new EndpointWatch(data_flow_of(direction_), session.enumerator.Get(), session.lost));
    // Kept only once registered, so the session's destructor never unregisters a watch the system
    // does not know. If this fails, the local pointer frees it.
    if (SUCCEEDED(session.enumerator->RegisterEndpointNotificationCallback(watch.Get()))) session.watch = watch;
    return std::nullopt;
  }

  // Runs until the stop or a failure that ends the stream.
  void pump(Session& session) {
    // The stop comes first because the lowest signalled index wins: a steady run of buffer events
    // cannot hold it back.
    const HANDLE waits[] = {stop_.get(), session.ready, session.lost};
    for (;;) {
      const DWORD woke = WaitForMultipleObjects(3, waits, FALSE, kEventPatienceMilliseconds);
      if (woke == WAIT_OBJECT_0) return;
      if (woke == WAIT_OBJECT_0 + 2) {
        // The stream may yet recover or fail by its own calls; it waits on.
        if (session.watch && session.watch->take_loss())
          report(AudioError{ErrorKind::DeviceNotAvailable, std::nullopt});
        continue;
      }
      // A timeout goes on like a buffer event: the calls below then fail if the endpoint has gone,
      // or find little or nothing to do. Any other result means the wait itself failed, and
      // repeating it could spin.
      if (woke != WAIT_OBJECT_0 + 1 && woke != WAIT_TIMEOUT) {
        report(AudioError{ErrorKind::BackendError, "Failed to wait for audio event"});
        return;
      }
      const bool go_on = direction_ == Direction::Input ? capture_packets(session) : render_packet(session);
      if (!go_on) return;
    }
  }

  bool render_packet(Session& session) {
    // May run without a buffer event, after a timeout; a full buffer then means no callback and no
    // error.
    if (auto failure = fill_render_buffer(*session.client.Get(), *session.render.Get(), session.buffer_frames,
                                          channels_, output_)) {
      report(std::move(*failure));
      return false;
    }
    return true;
  }

  // Drains the waiting packets, since one event may stand for several. True means that nothing is
  // left and the stream goes on; false means that the failure has been reported and the stream
  // ends.
  bool capture_packets(Session& session) {
    for (;;) {
      UINT32 next = 0;
      HRESULT hr = session.capture->GetNextPacketSize(&next);
      if (FAILED(hr)) {
        report(wasapi_error_value(hr, {}));
        return false;
      }
      if (next == 0) return true;
      BYTE* data = nullptr;
      UINT32 frames = 0;
      DWORD flags = 0;
      UINT64 position = 0;
      hr = session.capture->GetBuffer(&data, &frames, &flags, &position, nullptr);
      if (FAILED(hr)) {
        report(wasapi_error_value(hr, {}));
        return false;
      }
      // A success code, but with no packet behind it, so there is nothing to release.
      if (hr == AUDCLNT_S_BUFFER_EMPTY) return true;
      // The first packet of a stream is marked too; only a later one follows a gap.
      if ((flags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY) != 0 && position != 0) {
        // Lost input is only reported: the packet after the gap is still delivered below.
        report(AudioError{ErrorKind::Xrun, std::nullopt});
      }
      const std::size_t samples = std::size_t{frames} * channels_;
      const float* in = reinterpret_cast<const float*>(data);
      // With this flag the packet's bytes are not to be read as sound, so zeros of the same length
      // take their place and the callback still sees time pass.
      if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0) {
        if (silence_.size() < samples) silence_.assign(samples, 0.0f);
        in = silence_.data();
      }
      // The span points into the system's buffer or into `silence_` and holds only during the
      // call; a callback that needs the samples later must copy them.
      if (input_ && samples > 0) input_(std::span<const float>(in, samples));
      // Gives the packet back whole, even without a callback, or the next one could not be
      // fetched.
      hr = session.capture->ReleaseBuffer(frames);
      if (FAILED(hr)) {
        report(wasapi_error_value(hr, "Failed to release capture buffer"));
        return false;
      }
    }
  }

  Direction direction_;
  std::size_t channels_;
  InputCallback input_;
  OutputCallback output_;
  ErrorCallback error_;
  Event stop_;
  Event start_;
  std::vector<float> silence_;  // what a packet marked silent hands on; made with the stream
  // Declared last, so the members it uses are constructed before it; `open` assigns the running
  // thread later.
  std::thread thread_;
};

}  // namespace

zv::Expected<std::unique_ptr<Stream>, AudioError> build_wasapi_stream(const std::wstring& endpoint_id,
                                                                      Direction direction, const StreamRequest& request,
                                                                      InputCallback input, OutputCallback output,
                                                                      ErrorCallback error) {
  // The caller passes the callback for its direction and null for the other, which is never
  // called.
  auto stream = std::make_unique<WasapiStream>(direction, request.channels, std::move(input), std::move(output),
                                               std::move(error));
  auto opened = stream->open(endpoint_id, request);
  // Returning here destroys the stream, which joins its finished thread, so a failed build leaves
  // nothing running.
  if (!opened) return zv::Unexpected<AudioError>(opened.error());
  return std::unique_ptr<Stream>(std::move(stream));
}

}  // namespace zv::audio::wasapi
