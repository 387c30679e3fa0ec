#pragma once
// Tells a stream's thread when the system reports an endpoint removed, disabled or
// unplugged, or the default of the stream's direction gone. The audio system calls it
// on threads of its own, holding locks of its own there: the reports only note what
// happened and set the stream's event. The stream's thread then asks `take_loss`,
// which looks for a default device of the direction with the stream's enumerator, so
// no call into the audio system and no release of a device happens inside a report.

#include <mmdeviceapi.h>
#include <windows.h>

#include <atomic>

namespace zv::audio::wasapi {

// COM objects end through Release, never through a pointer to the interface.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class EndpointWatch final : public IMMNotificationClient {
 public:
  // `wake` is set on each report that may be a loss; `enumerator` answers the look for
  // a default device in `take_loss`. The watch owns neither; both outlive it.
  EndpointWatch(EDataFlow flow, IMMDeviceEnumerator* enumerator, HANDLE wake)
      : flow_(flow), enumerator_(enumerator), wake_(wake) {}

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

  // On the stream's thread, after `wake`: whether the reports since the last call left
  // no default device of the direction. Clears what it has looked at.
  bool take_loss();

 private:
  ~EndpointWatch() = default;

  EDataFlow flow_;
  IMMDeviceEnumerator* enumerator_;
  HANDLE wake_;
  std::atomic<bool> default_gone_{false};
  std::atomic<bool> look_{false};
  std::atomic<ULONG> references_{1};
};
#pragma GCC diagnostic pop

}  // namespace zv::audio::wasapi
