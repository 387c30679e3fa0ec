/*
 * Splits loss detection in two: the notifications set atomic flags and then the event, and
 * `take_loss` swaps the flags back to false and decides.
 */
#include "platform/windows/wasapi/endpoint_watch.h"

#include "platform/windows/wasapi/wasapi_com.h"

namespace zv::audio::wasapi {

HRESULT STDMETHODCALLTYPE EndpointWatch::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(IMMNotificationClient))) {
    *object = static_cast<IMMNotificationClient*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE EndpointWatch::OnDeviceStateChanged(LPCWSTR, DWORD state) {
  if (state != DEVICE_STATE_ACTIVE) {
    // Endpoints of both directions report here, so this is only a hint. The flag goes before the
    // event so that the woken thread finds it set.
    look_ = true;
    SetEvent(wake_);
  }
  return S_OK;
}

HRESULT STDMETHODCALLTYPE EndpointWatch::OnDeviceRemoved(LPCWSTR) {
  look_ = true;
  SetEvent(wake_);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE EndpointWatch::OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR id) {
  if (flow == flow_ && role == eConsole && id == nullptr) {
    default_gone_ = true;
    SetEvent(wake_);
  }
  return S_OK;
}

bool EndpointWatch::take_loss() {
  bool lost = default_gone_.exchange(false);
  // The exchange stands first so that `look_` is cleared even when `default_gone_` has settled the
  // answer; otherwise the next call would look again for old news.
  if (look_.exchange(false) && !lost) {
    ComPtr<IMMDevice> device;
    const HRESULT hr = enumerator_->GetDefaultAudioEndpoint(flow_, eConsole, device.GetAddressOf());
    lost = FAILED(hr) || !device;
  }
  return lost;
}

}  // namespace zv::audio::wasapi
