/*
 * Ties COM to a scope and wraps the enumerator and endpoint calls so that their failures come back
 * as `AudioError`. A `ComScope` must be declared before the COM pointers used under it, so that
 * they are released first.
 */
#include "platform/windows/wasapi/wasapi_com.h"

#include <objbase.h>

#include "platform/windows/wasapi/wasapi_error.h"

namespace zv::audio::wasapi {

// `joined_` is fixed before the body rewrites `result_`: a changed-mode refusal then reads as
// S_FALSE, yet is not balanced with CoUninitialize.
ComScope::ComScope() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)), joined_(SUCCEEDED(result_)) {
  // A thread that already lives in a single-threaded apartment can still make
  // the calls; it keeps its apartment.
  if (result_ == RPC_E_CHANGED_MODE) result_ = S_FALSE;
}

ComScope::~ComScope() {
  if (joined_) CoUninitialize();
}

zv::Expected<ComPtr<IMMDeviceEnumerator>, AudioError> device_enumerator(std::string_view step) {
  ComPtr<IMMDeviceEnumerator> enumerator;
  const HRESULT hr =
      CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, IID_PPV_ARGS(enumerator.GetAddressOf()));
  if (FAILED(hr)) return wasapi_error(hr, step);
  return enumerator;
}

EDataFlow data_flow_of(Direction direction) { return direction == Direction::Input ? eCapture : eRender; }

zv::Expected<std::wstring, AudioError> endpoint_id(IMMDevice& device) {
  wchar_t* id = nullptr;
  const HRESULT hr = device.GetId(&id);
  // A success with a null id becomes E_POINTER, so that no error is built from a success code.
  if (FAILED(hr) || id == nullptr) return wasapi_error(FAILED(hr) ? hr : E_POINTER, "Failed to get the device id");
  std::wstring copy(id);
  CoTaskMemFree(id);
  return copy;
}

}  // namespace zv::audio::wasapi
