// The audio layer's steps that wine cannot show: the system's endpoint reports, which
// wine never sends, and the order of the render side's first fill and the start, which
// wine's client does not mind. Small COM objects of the test's own stand in for the
// audio system's and record what the adapter asks of them.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/wasapi/endpoint_watch.h"
#include "platform/windows/wasapi/render_fill.h"
#include "platform/windows/wasapi/wasapi_com.h"

namespace zv::audio::wasapi {
namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// The IUnknown of an object that lives on the test's stack: counted nowhere, and asked
// for no other interface.
template <class Interface>
class StackObject : public Interface {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
};

// The default endpoint the enumerator hands out: notes the thread that drops its last
// reference, which must not be one of the system's report threads.
class CountedDevice final : public IMMDevice {
 public:
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) last_release_thread = GetCurrentThreadId();
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE Activate(REFIID, DWORD, PROPVARIANT*, void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD, IPropertyStore**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetId(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetState(DWORD*) override { return E_NOTIMPL; }
  std::atomic<DWORD> last_release_thread{0};

 private:
  std::atomic<ULONG> references_{0};
};

// An enumerator whose default-endpoint lookup needs `lock`, as the audio system's own
// lookup needs the locks it holds while it calls the reports. Entering the lookup sets
// `entered` first, so a lookup made while the lock is held shows instead of hanging.
class LockedEnumerator final : public StackObject<IMMDeviceEnumerator> {
 public:
  LockedEnumerator(HANDLE lock, HANDLE entered, bool default_left)
      : lock_(lock), entered_(entered), default_left_(default_left) {}
  HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow, DWORD, IMMDeviceCollection**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow, ERole, IMMDevice** device) override {
    SetEvent(entered_);
    WaitForSingleObject(lock_, INFINITE);
    ++lookups;
    ReleaseSemaphore(lock_, 1, nullptr);
    if (!default_left_) {
      *device = nullptr;
      return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    }
    device_.AddRef();
    *device = &device_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR, IMMDevice**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient*) override {
    return E_NOTIMPL;
  }
  int lookups = 0;
  CountedDevice device_;

 private:
  HANDLE lock_;
  HANDLE entered_;
  bool default_left_;
};

// The reports arrive on a thread of the system's that holds the lock the lookup needs:
// each returns without looking, and the stream's thread looks once the lock is free.
TEST(EndpointWatch, ReportsOnlySignalAndTheStreamsThreadLooks) {
  struct Case {
    const char* what;
    void (*report)(EndpointWatch&);
    bool default_left;
    bool lost;
  };
  const std::vector<Case> cases = {
      {"a removed endpoint, no default left", [](EndpointWatch& w) { w.OnDeviceRemoved(L"{gone}"); }, false, true},
      {"a removed endpoint, a default left", [](EndpointWatch& w) { w.OnDeviceRemoved(L"{gone}"); }, true, false},
      {"an unplugged endpoint, no default left",
       [](EndpointWatch& w) { w.OnDeviceStateChanged(L"{gone}", DEVICE_STATE_UNPLUGGED); }, false, true},
      {"a disabled endpoint, a default left",
       [](EndpointWatch& w) { w.OnDeviceStateChanged(L"{gone}", DEVICE_STATE_DISABLED); }, true, false},
      {"no console default of its direction left",
       [](EndpointWatch& w) { w.OnDefaultDeviceChanged(eRender, eConsole, nullptr); }, true, true},
  };
  for (const auto& c : cases) {
    HANDLE lock = CreateSemaphoreW(nullptr, 1, 1, nullptr);
    HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE returned = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(lock && entered && wake && returned);
    LockedEnumerator enumerator(lock, entered, c.default_left);
    ComPtr<EndpointWatch> watch;
    watch.Attach(new EndpointWatch(eRender, &enumerator, wake));

    ASSERT_EQ(WaitForSingleObject(lock, INFINITE), WAIT_OBJECT_0);
    std::thread system([&] {
      c.report(*watch.Get());
      SetEvent(returned);
    });
    const HANDLE either[] = {returned, entered};
    const DWORD first = WaitForMultipleObjects(2, either, FALSE, INFINITE);
    EXPECT_EQ(first, WAIT_OBJECT_0) << c.what << ": the report looked for a default inside the system's call";
    ReleaseSemaphore(lock, 1, nullptr);
    system.join();
    EXPECT_EQ(WaitForSingleObject(wake, 0), WAIT_OBJECT_0) << c.what << ": the stream's thread was not woken";

    // The stream's thread, with the lock free.
    EXPECT_EQ(watch->take_loss(), c.lost) << c.what;
    EXPECT_FALSE(watch->take_loss()) << c.what << ": a report is taken once";
    if (c.default_left && enumerator.lookups > 0) {
      EXPECT_EQ(enumerator.device_.last_release_thread, GetCurrentThreadId())
          << c.what << ": the default device was let go on another thread";
    }
    watch.Reset();
    for (HANDLE h : {lock, entered, wake, returned}) CloseHandle(h);
  }
}

// A render client over a buffer of the test's own that writes down each call, and a
// client whose Start writes down what the buffer held then.
class RecordingRender final : public StackObject<IAudioRenderClient> {
 public:
  HRESULT STDMETHODCALLTYPE GetBuffer(UINT32 frames, BYTE** data) override {
    calls->push_back("GetBuffer " + std::to_string(frames));
    pending.assign(std::size_t{frames} * 2, -1.0f);
    *data = reinterpret_cast<BYTE*>(pending.data());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames, DWORD) override {
    calls->push_back("ReleaseBuffer " + std::to_string(frames));
    queued.insert(queued.end(), pending.begin(), pending.end());
    return S_OK;
  }
  std::vector<std::string>* calls = nullptr;
  std::vector<float> pending;
  std::vector<float> queued;  // what the device would play, in order
};

class RecordingClient final : public StackObject<IAudioClient> {
 public:
  HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE, DWORD, REFERENCE_TIME, REFERENCE_TIME, const WAVEFORMATEX*,
                                       LPCGUID) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32* padding) override {
    calls->push_back("GetCurrentPadding");
    *padding = static_cast<UINT32>(render->queued.size() / 2);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE, const WAVEFORMATEX*, WAVEFORMATEX**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Start() override {
    calls->push_back("Start with " + std::to_string(render->queued.size() / 2) + " frames queued");
    return start_result;
  }
  HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reset() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetService(REFIID, void**) override { return E_NOTIMPL; }
  std::vector<std::string>* calls = nullptr;
  RecordingRender* render = nullptr;
  HRESULT start_result = S_OK;
};
#pragma GCC diagnostic pop

// A client and its render client writing down their calls in one list.
struct Recording {
  Recording() {
    render.calls = &calls;
    client.calls = &calls;
    client.render = &render;
  }
  Recording(const Recording&) = delete;
  std::vector<std::string> calls;
  RecordingRender render;
  RecordingClient client;
};

// The device's first period is the callback's data, or silence without a callback: the
// whole buffer is filled and handed back before the clock starts.
TEST(RenderStart, FillsTheWholeBufferBeforeTheClientStarts) {
  struct Case {
    const char* what;
    bool with_callback;
    float expected;
  };
  const std::vector<Case> cases = {{"the callback's data", true, 0.25f}, {"silence without a callback", false, 0.0f}};
  for (const auto& c : cases) {
    Recording r;
    auto& [calls, render, client] = r;
    OutputCallback output;
    if (c.with_callback) output = [](std::span<float> out) { std::fill(out.begin(), out.end(), 0.25f); };
    EXPECT_FALSE(start_audio_client(client, &render, 480, 2, output)) << c.what;
    const std::vector<std::string> expected = {"GetCurrentPadding", "GetBuffer 480", "ReleaseBuffer 480",
                                               "Start with 480 frames queued"};
    EXPECT_EQ(calls, expected) << c.what;
    ASSERT_EQ(render.queued.size(), 960u) << c.what;
    for (float sample : render.queued) ASSERT_EQ(sample, c.expected) << c.what;
  }
}

TEST(RenderStart, ARefusedStartIsToldAfterTheFillAndACaptureClientIsOnlyStarted) {
  Recording r;
  auto& [calls, render, client] = r;
  client.start_result = AUDCLNT_E_NOT_INITIALIZED;
  OutputCallback none;
  const auto refused = start_audio_client(client, &render, 64, 2, none);
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->message && refused->message->starts_with("Failed to start audio client: ")) << refused->text();
  EXPECT_EQ(calls.back(), "Start with 64 frames queued");

  calls.clear();
  client.start_result = S_OK;
  EXPECT_FALSE(start_audio_client(client, nullptr, 64, 2, none));
  EXPECT_EQ(calls, std::vector<std::string>{"Start with 64 frames queued"});
}

}  // namespace
}  // namespace zv::audio::wasapi
