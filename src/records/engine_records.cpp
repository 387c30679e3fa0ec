/*
 * Builds engine settings and start requests from JSON values, and writes status, device lists and
 * spectra as JSON text. Settings are decoded by table: the rows of engine_settings.inc become two
 * parallel arrays, one of keys and one of member pointers, and a shared index ties a key to the
 * member it fills. A start request takes its nested settings through the same entry point as a
 * bare settings argument, so both accept the same forms. The serializers append to one string
 * through a writer, and the order of the calls is the order of the keys in the text.
 */
#include "records/engine_records.h"

#include <array>

#include "records/json_writer.h"

namespace zv {

namespace {

using json::FieldInfo;
using json::PlainMember;
using json::RecordShape;
using S = AudioEngineSettings;

// The key, required flag and member of each setting, all three from its row.
struct SettingsRow {
  FieldInfo field;
  PlainMember<S> member;
};

// The key gives both the JSON name and the member pointer, so the two cannot drift apart. The
// header gives these macro names other bodies, so they must be undefined again by the time this
// line is reached.
#define ZV_SETTING_LIST(key, required) SettingsRow{{#key, required}, &S::key},
#define ZV_SETTING_FLAG(key, required, absent, fallback) ZV_SETTING_LIST(key, required)
#define ZV_SETTING_NUMBER(key, required, absent, fallback) ZV_SETTING_LIST(key, required)
#define ZV_SETTING_ENGINE_FLAG ZV_SETTING_FLAG
#define ZV_SETTING_ENGINE_NUMBER(key, required, absent, fallback, lowest, highest) ZV_SETTING_LIST(key, required)
constexpr auto kSettingsRows = std::to_array<SettingsRow>({
#include "records/engine_settings.inc"
});

// Copies one member of every row into an array of its own, keeping the row's index, so entry i of
// both columns describes the same setting.
template <class T>
constexpr std::array<T, kSettingsRows.size()> settings_column(T SettingsRow::*column) {
  std::array<T, kSettingsRows.size()> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = kSettingsRows[i].*column;
  return out;
}

constexpr auto kSettingsFields = settings_column(&SettingsRow::field);
constexpr auto kSettingsMembers = settings_column(&SettingsRow::member);

// A row added to or taken from engine_settings.inc stops the build here until the count is changed
// too.
static_assert(kSettingsFields.size() == 26);

constexpr RecordShape kSettingsShape{"AudioEngineSettings", kSettingsFields};

// The position of an entry is the index that decode_request_member switches on; a new order here
// needs the same new order there.
constexpr std::array<FieldInfo, 3> kRequestFields{{
    {"captureDevice", true},
    {"renderDevice", true},
    {"settings", true},
}};
constexpr RecordShape kRequestShape{"StartAudioEngineRequest", kRequestFields};

json::DecodeStatus decode_settings_member(S& s, std::size_t i, const json::Value& v) {
  return json::decode_plain_member(s, kSettingsMembers, i, v);
}

json::DecodeStatus decode_request_member(StartAudioEngineRequest& r, std::size_t i, const json::Value& v) {
  switch (i) {
    case 0:
      return json::decode_field(v, r.captureDevice);
    case 1:
      return json::decode_field(v, r.renderDevice);
    // Stands for index 2, the settings. A fourth field would land here too unless it gets a case
    // of its own.
    default: {
      auto settings = decode_engine_settings_arg(v);
      if (!settings) return json::decode_failure(std::move(settings).error());
      r.settings = std::move(*settings);
      return {};
    }
  }
}

void write_float32_list(json::Writer& w, const std::vector<float>& list) {
  w.begin_array();
  for (float f : list) w.float32(f);
  w.end_array();
}

void write_string_list(json::Writer& w, const std::vector<std::string>& list) {
  w.begin_array();
  for (const auto& s : list) w.string(s);
  w.end_array();
}

}  // namespace

// The S{} handed in carries the start values, so an optional key that is absent leaves its setting
// at the value of the field's initialiser.
json::Decoded<AudioEngineSettings> decode_audio_engine_settings(const json::Value& object) {
  return json::decode_struct_object(object, kSettingsShape, S{}, decode_settings_member);
}

// Elements are matched by position, so the row order of engine_settings.inc is part of the
// accepted input.
json::Decoded<AudioEngineSettings> decode_audio_engine_settings_array(const json::Value& array) {
  return json::decode_struct_array(array, kSettingsShape, json::SurplusText::fewer_elements_in_array, S{},
                                   decode_settings_member);
}

json::Decoded<StartAudioEngineRequest> decode_start_audio_engine_request(const json::Value& object) {
  return json::decode_struct_object(object, kRequestShape, StartAudioEngineRequest{}, decode_request_member);
}

json::Decoded<StartAudioEngineRequest> decode_start_audio_engine_request_array(const json::Value& array) {
  return json::decode_struct_array(array, kRequestShape, json::SurplusText::fewer_elements_in_array,
                                   StartAudioEngineRequest{}, decode_request_member);
}

json::Decoded<AudioEngineSettings> decode_engine_settings_arg(const json::Value& value) {
  return json::decode_record_value<AudioEngineSettings>(value, kSettingsShape.type_name, decode_audio_engine_settings,
                                                        decode_audio_engine_settings_array);
}

json::Decoded<StartAudioEngineRequest> decode_start_request_arg(const json::Value& value) {
  return json::decode_record_value<StartAudioEngineRequest>(
      value, kRequestShape.type_name, decode_start_audio_engine_request, decode_start_audio_engine_request_array);
}

// An empty optional is written as null instead of being left out, so the page finds the same keys
// in every status. The reserve only saves regrowth; a longer text still fits.
std::string serialize_audio_engine_status(AudioEngineStatus status) {
  std::string out;
  out.reserve(128);
  json::Writer w(out);
  w.begin_object();
  w.key("running").boolean(status.running);
  w.key("captureDevice").string_or_null(status.captureDevice);
  w.key("renderDevice").string_or_null(status.renderDevice);
  w.key("sampleRate").unsigned_or_null(status.sampleRate);
  w.key("channels").unsigned_or_null(status.channels);
  w.key("underruns").unsigned_integer(status.underruns);
  w.key("overruns").unsigned_integer(status.overruns);
  w.key("xruns").unsigned_integer(status.xruns);
  w.key("driftDrops").unsigned_integer(status.driftDrops);
  w.key("driftInserts").unsigned_integer(status.driftInserts);
  w.key("bufferFrames").unsigned_integer(status.bufferFrames);
  w.key("resampleRatio").float64(status.resampleRatio);
  w.key("gainReductionDb").float64(status.gainReductionDb);
  w.key("renderTargetMs");
  // The key is already written, so both branches have to write exactly one value.
  if (status.renderTargetMs) {
    w.float64(*status.renderTargetMs);
  } else {
    w.null();
  }
  w.key("error").string_or_null(status.error);
  w.end_object();
  return out;
}

std::string serialize_audio_device_list(AudioDeviceList list) {
  std::string out;
  out.reserve(128);
  json::Writer w(out);
  w.begin_object();
  w.key("inputs");
  write_string_list(w, list.inputs);
  w.key("outputs");
  write_string_list(w, list.outputs);
  w.key("defaultInput").string_or_null(list.defaultInput);
  w.key("defaultOutput").string_or_null(list.defaultOutput);
  w.end_object();
  return out;
}

// With 256 bands in each list the text far outgrows the reserved 128 bytes, and the string grows
// as needed.
std::string serialize_spectrum_snapshot(SpectrumSnapshot snapshot) {
  std::string out;
  out.reserve(128);
  json::Writer w(out);
  w.begin_object();
  w.key("running").boolean(snapshot.running);
  w.key("sampleRate").float32(snapshot.sampleRate);
  w.key("input");
  write_float32_list(w, snapshot.input);
  w.key("output");
  write_float32_list(w, snapshot.output);
  w.key("difference");
  write_float32_list(w, snapshot.difference);
  w.key("peakDb").float32(snapshot.peakDb);
  w.end_object();
  return out;
}

}  // namespace zv
