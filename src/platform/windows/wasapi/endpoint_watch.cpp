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
  if (state != DEVICE_STATE_ACTIVE) check_default();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE EndpointWatch::OnDeviceRemoved(LPCWSTR) {
  check_default();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE EndpointWatch::OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR id) {
  if (flow == flow_ && role == eConsole && id == nullptr) SetEvent(lost_);
  return S_OK;
}

void EndpointWatch::check_default() {
  ComScope com;
  auto enumerator = device_enumerator();
  if (!enumerator) return;
  ComPtr<IMMDevice> device;
  const HRESULT hr = (*enumerator)->GetDefaultAudioEndpoint(flow_, eConsole, device.GetAddressOf());
  if (FAILED(hr) || !device) SetEvent(lost_);
}

}  // namespace zv::audio::wasapi
