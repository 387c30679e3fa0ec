/*
 * Lists endpoints, describes them and opens streams on them. The host hands out devices that carry
 * a direction and perhaps an endpoint id; each device call that needs the system joins COM, turns
 * the id or the current default into an interface through `resolve`, and drops that interface
 * before it returns. Building a stream passes on only an id, because the stream opens the endpoint
 * again on its own thread. In each such method the `ComScope` comes before the COM pointers, so
 * that they are released while the thread is still in its apartment.
 */
#include "platform/windows/wasapi/wasapi_host.h"

#include <audioclient.h>
// The property keys are defined here, not only declared.
#include <initguid.h>
// after initguid.h
#include <functiondiscoverykeys_devpkey.h>
#include <ksmedia.h>
#include <mmreg.h>
#include <propidl.h>

#include <optional>
#include <string>

#include "base/os_error.h"
#include "base/utf.h"
#include "base/wide_text.h"
#include "platform/windows/wasapi/wasapi_com.h"
#include "platform/windows/wasapi/wasapi_error.h"
#include "platform/windows/wasapi/wasapi_stream.h"

namespace zv::audio::wasapi {
namespace {

// The text of one property, or nothing when the device holds none as a text.
std::optional<std::string> text_property(IPropertyStore& store, const PROPERTYKEY& key) {
  PROPVARIANT value;
  PropVariantInit(&value);
  std::optional<std::string> text;
  // The type tag is checked before the union is read, as `pwszVal` means something only for
  // VT_LPWSTR. `narrow` runs before the clear below, which frees the wide string.
  if (SUCCEEDED(store.GetValue(key, &value)) && value.vt == VT_LPWSTR && value.pwszVal != nullptr) {
    text = narrow(value.pwszVal);
  }
  PropVariantClear(&value);
  return text;
}

// Reads the sample type from the plain tag or, for the extensible form, from the subformat. A
// float tag with 32 bits gives F32; a float tag with 16 bits matches nothing and ends in the error
// with "tag 3, 16 bits".
zv::Expected<SampleFormat, AudioError> sample_format_of(const WAVEFORMATEX& format) {
  bool is_float = format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
  bool is_pcm = format.wFormatTag == WAVE_FORMAT_PCM;
  // `cbSize` counts the bytes after the basic header. The cast below is valid only when they cover
  // the rest of the extensible structure, 22 bytes; a shorter one leaves both flags false and is
  // reported as unsupported.
  if (format.wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
      format.cbSize >= sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) {
    const auto& extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format);
    is_float = IsEqualGUID(extensible.SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
    is_pcm = IsEqualGUID(extensible.SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
  }
  if (is_float && format.wBitsPerSample == 32) return SampleFormat::F32;
  if (is_float && format.wBitsPerSample == 64) return SampleFormat::F64;
  if (is_pcm) {
    switch (format.wBitsPerSample) {
      case 8:
        return SampleFormat::U8;
      case 16:
        return SampleFormat::I16;
      case 24:
        return SampleFormat::I24;
      case 32:
        return SampleFormat::I32;
      default:
        break;
    }
  }
  return audio_error(ErrorKind::UnsupportedConfig, "Unsupported mix format: tag " + std::to_string(format.wFormatTag) +
                                                       ", " + std::to_string(format.wBitsPerSample) + " bits");
}

// One endpoint, or the moving default of one direction. It holds no COM state between calls, so
// each call may see a different default device or find the endpoint gone.
class WasapiDevice : public Device {
 public:
  // An enumerated device keeps its endpoint's id; a default handle (no id)
  // asks for the current default endpoint at every use.
  WasapiDevice(Direction direction, std::optional<std::wstring> id) : direction_(direction), id_(std::move(id)) {}

  Direction direction() const override { return direction_; }

  zv::Expected<std::string, AudioError> name() const override {
    ComScope com;
    auto device = resolve();
    if (!device) return zv::Unexpected<AudioError>(device.error());
    ComPtr<IPropertyStore> store;
    if (FAILED((*device)->OpenPropertyStore(STGM_READ, store.GetAddressOf()))) {
      return audio_error(ErrorKind::BackendError, "Failed to retrieve device name");
    }
    // The friendly name is preferred, and the plain description stands in when the device has no
    // friendly name stored as text.
    if (auto friendly = text_property(*store.Get(), PKEY_Device_FriendlyName)) return *friendly;
    if (auto description = text_property(*store.Get(), PKEY_Device_DeviceDesc)) return *description;
    return audio_error(ErrorKind::BackendError, "Failed to retrieve device name");
  }

  // Describes the engine's mix format for the device. The direction must be the device's own,
  // since an endpoint either captures or renders.
  zv::Expected<StreamConfig, AudioError> default_config(Direction direction) const override {
    if (direction != direction_) {
      return audio_error(ErrorKind::UnsupportedConfig, "The device does not serve this direction");
    }
    ComScope com;
    auto device = resolve();
    if (!device) return zv::Unexpected<AudioError>(device.error());
    ComPtr<IAudioClient> client;
    HRESULT hr = (*device)->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                     reinterpret_cast<void**>(client.GetAddressOf()));
    if (FAILED(hr)) return wasapi_error(hr, "Failed to activate audio client");
    WAVEFORMATEX* mix = nullptr;
    hr = client->GetMixFormat(&mix);
    if (FAILED(hr) || mix == nullptr) return wasapi_error(FAILED(hr) ? hr : E_POINTER, "Failed to get mix format");
    // Both the format and the config are copied out before the mix is freed. The F32 is a filler
    // for a failed `format`, and the error return after the free keeps it from reaching the
    // caller.
    auto format = sample_format_of(*mix);
    const StreamConfig config{mix->nChannels, static_cast<std::uint32_t>(mix->nSamplesPerSec), std::nullopt,
                              format ? *format : SampleFormat::F32};
    CoTaskMemFree(mix);
    if (!format) return zv::Unexpected<AudioError>(format.error());
    // Shared mode takes the size the audio engine chooses; it reports no range.
    return config;
  }

  zv::Expected<std::unique_ptr<Stream>, AudioError> build_input_stream(const StreamRequest& request, InputCallback data,
                                                                       ErrorCallback error) override {
    if (direction_ != Direction::Input) {
      return audio_error(ErrorKind::UnsupportedConfig, "The device does not serve this direction");
    }
    // A default handle is pinned to a concrete endpoint here. The stream stays on that endpoint
    // when the default changes later, while the next build from this same handle resolves anew.
    auto id = current_id();
    if (!id) return zv::Unexpected<AudioError>(id.error());
    return build_wasapi_stream(*id, Direction::Input, request, std::move(data), nullptr, std::move(error));
  }

  zv::Expected<std::unique_ptr<Stream>, AudioError> build_output_stream(const StreamRequest& request,
                                                                        OutputCallback data,
                                                                        ErrorCallback error) override {
    if (direction_ != Direction::Output) {
      return audio_error(ErrorKind::UnsupportedConfig, "The device does not serve this direction");
    }
    // As for input, the id is settled before the stream exists, so a missing default device is
    // reported without starting a thread.
    auto id = current_id();
    if (!id) return zv::Unexpected<AudioError>(id.error());
    return build_wasapi_stream(*id, Direction::Output, request, nullptr, std::move(data), std::move(error));
  }

 private:
  // Needs the caller's ComScope.
  zv::Expected<ComPtr<IMMDevice>, AudioError> resolve() const {
    auto enumerator = device_enumerator();
    if (!enumerator) return zv::Unexpected<AudioError>(enumerator.error());
    ComPtr<IMMDevice> device;
    if (id_) {
      // An id that no longer names a device fails here, and the error conversion turns that code
      // into DeviceNotAvailable without the step.
      const HRESULT hr = (*enumerator)->GetDevice(id_->c_str(), device.GetAddressOf());
      if (FAILED(hr)) return wasapi_error(hr, "Failed to open the device");
      return device;
    }
    const HRESULT hr =
        (*enumerator)->GetDefaultAudioEndpoint(data_flow_of(direction_), eConsole, device.GetAddressOf());
    // Any failure to find a default counts as an absent device, whatever the code; a null pointer
    // after a success is treated alike.
    if (FAILED(hr) || !device) return audio_error(ErrorKind::DeviceNotAvailable, "Default device not found");
    return device;
  }

  // A stored id is returned as it is, without touching COM. Otherwise the default is resolved
  // under a scope of its own and reduced to its id.
  zv::Expected<std::wstring, AudioError> current_id() const {
    if (id_) return *id_;
    ComScope com;
    auto device = resolve();
    if (!device) return zv::Unexpected<AudioError>(device.error());
    return endpoint_id(*device->Get());
  }

  // Fixed for the device's life: it selects the default endpoint and decides which kind of stream
  // may be built.
  Direction direction_;
  std::optional<std::wstring> id_;
};

// The enumeration's own failures keep their step in the message.
AudioError enumeration_error(HRESULT hr, std::string_view step) {
  // Unlike `wasapi_error_value`, this writes the text for the sentence-only codes as well: a
  // stopped audio service still gives DeviceNotAvailable, but with the step and the system's text
  // attached.
  return AudioError{error_kind_of(hr), std::string(step) + ": " + os_error_text(static_cast<int>(hr))};
}

class WasapiHost : public Host {
 public:
  // Lists the active endpoints of one direction. Only a failure of the enumeration as a whole is
  // an error; an endpoint that can't be read is left out, and an empty list is a valid answer.
  zv::Expected<DeviceList, AudioError> devices(Direction direction) override {
    constexpr std::string_view kEnumerating = "Failed to enumerate audio endpoints";
    ComScope com;
    if (FAILED(com.result())) return zv::Unexpected<AudioError>(enumeration_error(com.result(), kEnumerating));
    // Without the audio system's enumerator there is nothing to enumerate.
    auto enumerator = device_enumerator(kEnumerating);
    if (!enumerator) return zv::Unexpected<AudioError>(enumerator.error());
    // Both data flows in one enumeration, as the system orders them; each side keeps its own.
    ComPtr<IMMDeviceCollection> collection;
    HRESULT hr = (*enumerator)->EnumAudioEndpoints(eAll, DEVICE_STATE_ACTIVE, collection.GetAddressOf());
    if (FAILED(hr)) return zv::Unexpected<AudioError>(enumeration_error(hr, kEnumerating));
    UINT count = 0;
    hr = collection->GetCount(&count);
    if (FAILED(hr)) return zv::Unexpected<AudioError>(enumeration_error(hr, "Failed to get device count"));
    const EDataFlow wanted = data_flow_of(direction);
    DeviceList list;
    for (UINT i = 0; i < count; ++i) {
      ComPtr<IMMDevice> device;
      // An endpoint that went away since the count is simply not listed.
      if (FAILED(collection->Item(i, device.GetAddressOf()))) continue;
      ComPtr<IMMEndpoint> endpoint;
      // The flow is known only to the endpoint interface, hence the query. If 5 endpoints are
      // active and 2 of them capture, a request for inputs skips the other 3 here and keeps the
      // order of the rest.
      EDataFlow flow = eAll;
      if (FAILED(device.As(&endpoint)) || FAILED(endpoint->GetDataFlow(&flow)) || flow != wanted) continue;
      auto id = endpoint_id(*device.Get());
      // Without its id the device could not be found again later, and a missing id would turn the
      // handle into one for the default device.
      if (!id) continue;
      list.push_back(std::make_unique<WasapiDevice>(direction, std::move(*id)));
    }
    return list;
  }

  // Null means that no default could be found, for whatever reason; the caller gets no error text.
  std::unique_ptr<Device> default_device(Direction direction) override {
    ComScope com;
    auto enumerator = device_enumerator();
    if (!enumerator) return nullptr;
    ComPtr<IMMDevice> device;
    if (FAILED((*enumerator)->GetDefaultAudioEndpoint(data_flow_of(direction), eConsole, device.GetAddressOf())) ||
        !device) {
      return nullptr;
    }
    // The device just found serves only as proof that a default exists. The handle gets no id, so
    // it follows a later change of the default.
    return std::make_unique<WasapiDevice>(direction, std::nullopt);
  }
};

}  // namespace

std::unique_ptr<Host> new_wasapi_host() { return std::make_unique<WasapiHost>(); }

}  // namespace zv::audio::wasapi
