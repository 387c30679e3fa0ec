#pragma once
// The records that carry the audio engine across the page boundary: the settings
// and start request the page sends, and the status, device list and spectra the
// native side answers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/decode.h"

namespace zv {

// The 26 settings of the processing chain, made from the rows of
// engine_settings.inc: each field is named as its key and starts at the value an absent
// key takes. Values are carried unchecked: the engine validates and clamps them.
struct AudioEngineSettings {
#define ZV_SETTING_LIST(key, required) std::vector<float> key;
#define ZV_SETTING_FLAG(key, required, absent, fallback) bool key = absent;
#define ZV_SETTING_NUMBER(key, required, absent, fallback) float key = static_cast<float>(absent);
#define ZV_SETTING_ENGINE_FLAG ZV_SETTING_FLAG
#define ZV_SETTING_ENGINE_NUMBER(key, required, absent, fallback, lowest, highest) \
  ZV_SETTING_NUMBER(key, required, absent, fallback)
#include "records/engine_settings.inc"

  bool operator==(const AudioEngineSettings&) const = default;
};

struct StartAudioEngineRequest {
  std::string captureDevice;
  std::string renderDevice;
  AudioEngineSettings settings;

  bool operator==(const StartAudioEngineRequest&) const = default;
};

struct AudioEngineStatus {
  bool running = false;
  std::optional<std::string> captureDevice;
  std::optional<std::string> renderDevice;
  std::optional<std::uint32_t> sampleRate;
  std::optional<std::uint16_t> channels;
  std::uint64_t underruns = 0;
  std::uint64_t overruns = 0;
  std::uint64_t xruns = 0;
  std::uint64_t driftDrops = 0;
  std::uint64_t driftInserts = 0;
  std::uint64_t bufferFrames = 0;
  double resampleRatio = 1.0;
  double gainReductionDb = 0.0;
  // What the render stream keeps queued in the sound server now, where the audio layer
  // adapts it to underruns; null where not.
  std::optional<double> renderTargetMs;
  std::optional<std::string> error;
};

struct AudioDeviceList {
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  std::optional<std::string> defaultInput;
  std::optional<std::string> defaultOutput;
};

// dB per band; the analyser and the APO spectrum file fill 256 bands each.
struct SpectrumSnapshot {
  bool running = false;
  float sampleRate = 0;
  std::vector<float> input;
  std::vector<float> output;
  std::vector<float> difference;
  float peakDb = 0;
};

json::Decoded<AudioEngineSettings> decode_audio_engine_settings(const json::Value& object);
json::Decoded<AudioEngineSettings> decode_audio_engine_settings_array(const json::Value& array);
json::Decoded<StartAudioEngineRequest> decode_start_audio_engine_request(const json::Value& object);
json::Decoded<StartAudioEngineRequest> decode_start_audio_engine_request_array(const json::Value& array);

// Binders: the value found under the argument key (`settings` of
// update_audio_engine, `request` of start_audio_engine); an object goes to the
// object form, an array to the positional form.
json::Decoded<AudioEngineSettings> decode_engine_settings_arg(const json::Value& value);
json::Decoded<StartAudioEngineRequest> decode_start_request_arg(const json::Value& value);

std::string serialize_audio_engine_status(AudioEngineStatus status);
std::string serialize_audio_device_list(AudioDeviceList list);
std::string serialize_spectrum_snapshot(SpectrumSnapshot snapshot);

}  // namespace zv
