#pragma once
// Tells a stream's thread when the system reports an endpoint removed, disabled or
// unplugged and no default device of the stream's direction is left, or the default
// went away. The audio system calls it on threads of its own; all it does there is
// set the stream's event, so the stream reports the loss on its own thread.

#include <mmdeviceapi.h>
#include <windows.h>

#include <atomic>

namespace zv::audio::wasapi {

// COM objects end through Release, never through a pointer to the interface.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class EndpointWatch final : public IMMNotificationClient {
 public:
  // `lost` is set on each loss; the watch does not own it.
  EndpointWatch(EDataFlow flow, HANDLE lost) : flow_(flow), lost_(lost) {}

  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;

  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR id, DWORD state) override;
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR id) override;
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR id) override;
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }

 private:
  ~EndpointWatch() = default;
  // Sets the event when no default device of the direction is left now.
  void check_default();

  EDataFlow flow_;
  HANDLE lost_;
  std::atomic<ULONG> references_{1};
};
#pragma GCC diagnostic pop

}  // namespace zv::audio::wasapi
