#pragma once
// COM for the audio layer: every call that touches the audio system joins the
// multithreaded apartment for its own duration, whatever thread it runs on.

#include <mmdeviceapi.h>
#include <windows.h>
#include <wrl/client.h>

#include <string>
#include <string_view>

#include "platform/audio.h"

namespace zv::audio::wasapi {

using Microsoft::WRL::ComPtr;

class ComScope {
 public:
  ComScope();
  ~ComScope();
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  // S_OK or S_FALSE when this thread is in an apartment now, else the failure.
  HRESULT result() const { return result_; }

 private:
  HRESULT result_;
  bool joined_;
};

// A failure reads "{step}: {system text}".
zv::Expected<ComPtr<IMMDeviceEnumerator>, AudioError> device_enumerator(
    std::string_view step = "Failed to create the device enumerator");

EDataFlow data_flow_of(Direction direction);

// The endpoint's id, as the enumerator finds it again.
zv::Expected<std::wstring, AudioError> endpoint_id(IMMDevice& device);

}  // namespace zv::audio::wasapi
