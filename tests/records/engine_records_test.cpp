/*
 * Decodes engine settings and start requests from JSON and compares the resulting records and
 * error messages, then serializes status, device list and spectrum records and compares the exact
 * text. Input runs through json_of into a decode function, whose result holds either a record or
 * an error; message_of reduces it to the message for the failure tables. Settings and requests may
 * be written as objects keyed by name or as arrays keyed by position, so both forms are covered
 * and compared. The literal kRequiredOnly is the shared minimal input, and the start-request test
 * splices it in as nested settings.
 */
#include "records/engine_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_support.h"

namespace zv {
namespace {

using test::json_of;
using test::message_of;

// Holds the five keys that have no default; dropping one of them makes decoding fail with a
// missing-field message. The values are exactly representable as float, so equality comparisons
// need no tolerance.
constexpr const char* kRequiredOnly =
    R"({"eqGains":[1,-2.5],"preampDb":-3,"bypass":false,"limiterEnabled":true,"limiterCeilingDb":-1})";

// Fields left untouched in `expected` keep the values of the struct's own initializers, so the
// comparison ties the decoder's defaults to those of a freshly constructed AudioEngineSettings.
TEST(EngineRecords, RequiredKeysOnlyTakeTheDefaults) {
  auto s = decode_engine_settings_arg(json_of(kRequiredOnly));
  ASSERT_TRUE(s) << s.error();
  AudioEngineSettings expected;
  expected.eqGains = {1.0f, -2.5f};
  expected.preampDb = -3;
  expected.limiterEnabled = true;
  expected.limiterCeilingDb = -1;
  EXPECT_EQ(*s, expected);
  // Equality with a default-built record would still hold if a default changed in both places.
  // Spelling out the values here pins the defaults themselves, such as 90 Hz for the sidechain and
  // 0.35 for the automatic gain.
  EXPECT_TRUE(s->eqFrequencies.empty());
  EXPECT_TRUE(s->eqEnabled);
  EXPECT_TRUE(s->outputGainEnabled);
  EXPECT_FALSE(s->compressorEnabled);
  EXPECT_FALSE(s->gateEnabled);
  EXPECT_EQ(s->compressorRatio, 0.0f);
  EXPECT_EQ(s->compressorSidechainHz, 90.0f);
  EXPECT_EQ(s->compressorDetectorMix, 1.0f);
  EXPECT_EQ(s->compressorAutoGain, 0.35f);
}

// The numeric keys carry distinct values from 1 to 18, so two swapped keys or a key read into the
// wrong field show up as a mismatch. The last two keys, limiterLookaheadMs and presetName, belong
// to no field: unknown keys are ignored, whatever the type of their value, null included.
TEST(EngineRecords, EveryKeyIsTakenFromItsOwnName) {
  auto s = decode_audio_engine_settings(json_of(R"({
    "eqGains":[1],"eqFrequencies":[1000],"eqEnabled":false,"outputGainEnabled":false,"preampDb":1,
    "bypass":true,"limiterEnabled":true,"limiterCeilingDb":2,"compressorEnabled":true,
    "compressorThresholdDb":3,"compressorRatio":4,"compressorKneeDb":5,"compressorAttackMs":6,
    "compressorReleaseMs":7,"compressorMix":8,"compressorWetGainDb":9,"compressorSidechainHz":10,
    "compressorDetectorMix":11,"compressorAutoGain":12,"gateEnabled":true,"gateThresholdDb":13,
    "gateRangeDb":14,"gateAttackMs":15,"gateHoldMs":16,"gateReleaseMs":17,"outputGainDb":18,
    "limiterLookaheadMs":5,"presetName":null})"));
  ASSERT_TRUE(s) << s.error();
  // Listed by ascending expected value, which makes the position the check: index 0 is preampDb
  // with 1, index 9 is compressorSidechainHz with 10, and index 17 is outputGainDb with 18. A
  // field added here needs the next number in the JSON above and a larger loop bound.
  const float numbers[] = {s->preampDb,
                           s->limiterCeilingDb,
                           s->compressorThresholdDb,
                           s->compressorRatio,
                           s->compressorKneeDb,
                           s->compressorAttackMs,
                           s->compressorReleaseMs,
                           s->compressorMix,
                           s->compressorWetGainDb,
                           s->compressorSidechainHz,
                           s->compressorDetectorMix,
                           s->compressorAutoGain,
                           s->gateThresholdDb,
                           s->gateRangeDb,
                           s->gateAttackMs,
                           s->gateHoldMs,
                           s->gateReleaseMs,
                           s->outputGainDb};
  // The index is printed on failure because the value alone would not say which field was wrong.
  for (int i = 0; i < 18; ++i) EXPECT_EQ(numbers[i], static_cast<float>(i + 1)) << i;
  EXPECT_EQ(s->eqFrequencies, std::vector<float>{1000.0f});
  EXPECT_FALSE(s->eqEnabled);
  EXPECT_FALSE(s->outputGainEnabled);
  EXPECT_TRUE(s->bypass && s->limiterEnabled && s->compressorEnabled && s->gateEnabled);
}

// A value of the wrong type is reported as soon as it is read, while absent keys are looked for
// only after the object ends. That is why eqGains with a null eqFrequencies yields the type
// message although preampDb is absent too. When several required keys are absent, the first in
// field order is named.
TEST(EngineRecords, SettingsMessages) {
  struct Case {
    std::string argument;
    const char* message;
  };
  // A key with a default may be left out but may not be null: null is a wrong type, not a request
  // for the default. In the array rows, 27 elements are one more than the 26 fields, and the row
  // with 19 values before its last 0 puts a number in the twentieth place, where gateEnabled needs
  // a boolean.
  const Case cases[] = {
      {"{}", "missing field `eqGains`"},
      {R"({"eqGains":[]})", "missing field `preampDb`"},
      {R"({"eqGains":[],"preampDb":0,"limiterEnabled":true,"limiterCeilingDb":0})", "missing field `bypass`"},
      {R"({"eqGains":[],"preampDb":0,"bypass":true,"limiterEnabled":true})", "missing field `limiterCeilingDb`"},
      {R"({"eqGains":[],"eqFrequencies":null})", "invalid type: null, expected a sequence"},
      {R"({"eqGains":[],"eqEnabled":null})", "invalid type: null, expected a boolean"},
      {R"({"eqGains":[],"compressorSidechainHz":null})", "invalid type: null, expected f32"},
      {R"({"eqGains":{}})", "invalid type: map, expected a sequence"},
      {"[[],[],true,true,0,false,true,0,false,0,0,0,0,0,0,0,0,0,0,false,0,0,0,0,0,0,7]",
       "invalid length 27, expected fewer elements in array"},
      {"[[],[],true,true,0,false,true,0,false,0,0,0,0,0,0,0,0,0,0,0]", "invalid type: integer `0`, expected a boolean"},
      {"true", "invalid type: boolean `true`, expected struct AudioEngineSettings"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_of(decode_engine_settings_arg(json_of(c.argument))), c.message) << c.argument;
  }
}

// Trailing positions with defaults may be omitted. Eight elements are the shortest usable array,
// because the required limiterCeilingDb stands in the eighth place. The defaulted eqFrequencies,
// eqEnabled and outputGainEnabled come earlier and so must be written out, here with their default
// values.
TEST(EngineRecords, ArrayFormMatchesTheObjectForm) {
  auto from_array = decode_engine_settings_arg(json_of("[[1,-2.5],[],true,true,-3,false,true,-1]"));
  auto from_object = decode_engine_settings_arg(json_of(kRequiredOnly));
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(*from_array, *from_object);
}

// Array places follow a fixed field order that is part of the input format; moving a field changes
// the meaning of existing arrays. All 26 places are filled, with numbers 1 to 18 as in the named
// form.
TEST(EngineRecords, EveryPositionFillsTheFieldOfItsPlace) {
  auto s = decode_engine_settings_arg(
      json_of("[[1],[1000],false,false,1,true,true,2,true,3,4,5,6,7,8,9,10,11,12,true,13,14,15,16,17,18]"));
  ASSERT_TRUE(s) << s.error();
  AudioEngineSettings expected;
  expected.eqGains = {1};
  expected.eqFrequencies = {1000};
  // These two flags default to true and are therefore sent as false, while the compressor and gate
  // flags default to false and are sent as true. A place that was skipped would leave the default
  // behind and fail the comparison.
  expected.eqEnabled = false;
  expected.outputGainEnabled = false;
  expected.preampDb = 1;
  expected.bypass = true;
  expected.limiterEnabled = true;
  expected.limiterCeilingDb = 2;
  expected.compressorEnabled = true;
  expected.compressorThresholdDb = 3;
  expected.compressorRatio = 4;
  expected.compressorKneeDb = 5;
  expected.compressorAttackMs = 6;
  expected.compressorReleaseMs = 7;
  expected.compressorMix = 8;
  expected.compressorWetGainDb = 9;
  expected.compressorSidechainHz = 10;
  expected.compressorDetectorMix = 11;
  expected.compressorAutoGain = 12;
  expected.gateEnabled = true;
  expected.gateThresholdDb = 13;
  expected.gateRangeDb = 14;
  expected.gateAttackMs = 15;
  expected.gateHoldMs = 16;
  expected.gateReleaseMs = 17;
  expected.outputGainDb = 18;
  EXPECT_EQ(*s, expected);
}

// 1e39 fits a double but exceeds the largest float, about 3.4e38. Narrowing it gives infinity and
// decoding still succeeds, so code that uses preampDb cannot assume a finite value. A number too
// large even for double is a different case, refused while the text is parsed.
TEST(EngineRecords, PreampBeyondFloatRangeIsInfinite) {
  auto s = decode_engine_settings_arg(
      json_of(R"({"eqGains":[],"preampDb":1e39,"bypass":false,"limiterEnabled":true,"limiterCeilingDb":-1})"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->preampDb, std::numeric_limits<float>::infinity());
}

// Covers the request in both forms and then its failures. The nested settings are expected to
// decode exactly as they do on their own, so the settings rules hold inside a request as well.
TEST(EngineRecords, StartRequest) {
  const std::string settings = kRequiredOnly;
  // The raw string uses the delimiter j because the device name ends in a parenthesis followed by
  // a quote, which would close a plain raw string early.
  auto r = decode_start_request_arg(
      json_of(R"j({"renderDevice":"耳机 (USB)","captureDevice":"CABLE Output","settings":)j" + settings + "}"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->captureDevice, "CABLE Output");
  EXPECT_EQ(r->renderDevice, "耳机 (USB)");
  EXPECT_EQ(r->settings, *decode_engine_settings_arg(json_of(settings)));

  // By position the order is captureDevice, renderDevice, settings, so "b" is the render device.
  // The inner array is the eight-element short form of the settings.
  auto positional = decode_start_request_arg(json_of("[\"a\",\"b\",[[0,0],[],true,true,0,false,false,0]]"));
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->renderDevice, "b");
  EXPECT_EQ(positional->settings.eqGains.size(), 2u);

  struct Case {
    std::string argument;
    const char* message;
  };
  // Nested settings are decoded when their key is reached, so their errors win over names missing
  // from the request: the row with empty settings reports eqGains although captureDevice is absent
  // as well. For arrays, too few elements name the struct and its size, while too many give a
  // general message. An empty settings array counts as length 0 of 26, reported by the inner
  // record rather than the request.
  const Case cases[] = {
      {R"({"settings":5})", "invalid type: integer `5`, expected struct AudioEngineSettings"},
      {R"({"settings":null})", "invalid type: null, expected struct AudioEngineSettings"},
      {R"({"renderDevice":"b","settings":{}})", "missing field `eqGains`"},
      {R"({"renderDevice":"b","settings":)" + settings + "}", "missing field `captureDevice`"},
      {R"({"captureDevice":"a","settings":)" + settings + "}", "missing field `renderDevice`"},
      {R"({"captureDevice":"a","renderDevice":"b"})", "missing field `settings`"},
      {R"({"captureDevice":5})", "invalid type: integer `5`, expected a string"},
      {R"(["a"])", "invalid length 1, expected struct StartAudioEngineRequest with 3 elements"},
      {"[\"a\",\"b\"," + settings + ",1]", "invalid length 4, expected fewer elements in array"},
      {"[\"a\",\"b\",[]]", "invalid length 0, expected struct AudioEngineSettings with 26 elements"},
      {"\"a\"", "invalid type: string \"a\", expected struct StartAudioEngineRequest"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_of(decode_start_request_arg(json_of(c.argument))), c.message) << c.argument;
  }
}

// The whole text is compared, so key order, spacing and number spelling are all fixed. Changing
// any of them in the serializer breaks these expectations even if the JSON stays equivalent.
TEST(EngineRecords, StatusGoldens) {
  // Empty optionals are written as null instead of being left out, so the set of keys does not
  // depend on the state. Whole floating point values keep a decimal part, as in 1.0, whereas
  // counters are plain integers.
  EXPECT_EQ(serialize_audio_engine_status(AudioEngineStatus{}),
            R"({"running":false,"captureDevice":null,"renderDevice":null,"sampleRate":null,"channels":null,)"
            R"("underruns":0,"overruns":0,"xruns":0,"driftDrops":0,"driftInserts":0,"bufferFrames":0,)"
            R"("resampleRatio":1.0,"gainReductionDb":0.0,"renderTargetMs":null,"error":null})");

  AudioEngineStatus running;
  running.running = true;
  running.captureDevice = "CABLE Output (VB-Audio Virtual Cable)";
  running.renderDevice = "耳机 \"USB\"";
  running.sampleRate = 48000;
  running.channels = 2;
  running.underruns = 1;
  running.overruns = 2;
  running.xruns = 3;
  running.driftDrops = 4;
  running.driftInserts = 5;
  // The largest 64-bit unsigned value must be written from the integer itself. Passing through a
  // double would round it up to 18446744073709551616.
  running.bufferFrames = 18446744073709551615ull;
  // Seventeen significant digits show that the ratio is written in full, and the small gain
  // reduction below takes the exponent form without padding.
  running.resampleRatio = 1.0000208333333334;
  running.gainReductionDb = 1.5e-7;
  running.renderTargetMs = 15.0;
  EXPECT_EQ(serialize_audio_engine_status(running),
            R"j({"running":true,"captureDevice":"CABLE Output (VB-Audio Virtual Cable)",)j"
            R"("renderDevice":"耳机 \"USB\"","sampleRate":48000,"channels":2,"underruns":1,"overruns":2,)"
            R"("xruns":3,"driftDrops":4,"driftInserts":5,"bufferFrames":18446744073709551615,)"
            R"("resampleRatio":1.0000208333333334,"gainReductionDb":1.5e-7,"renderTargetMs":15.0,"error":null})");

  AudioEngineStatus failed;
  failed.resampleRatio = std::numeric_limits<double>::quiet_NaN();
  failed.gainReductionDb = -std::numeric_limits<double>::infinity();
  failed.error = "音频引擎超过 3 秒没有回调，设备可能已断开。";
  EXPECT_EQ(
      serialize_audio_engine_status(failed),
      R"({"running":false,"captureDevice":null,"renderDevice":null,"sampleRate":null,"channels":null,)"
      R"("underruns":0,"overruns":0,"xruns":0,"driftDrops":0,"driftInserts":0,"bufferFrames":0,)"
      R"("resampleRatio":null,"gainReductionDb":null,"renderTargetMs":null,"error":"音频引擎超过 3 秒没有回调，设备可能已断开。"})");
}

// Empty lists stay as empty arrays, while absent defaults become null, so a consumer can iterate
// over inputs and outputs without a null check.
TEST(EngineRecords, DeviceListGoldens) {
  EXPECT_EQ(serialize_audio_device_list(AudioDeviceList{}),
            R"({"inputs":[],"outputs":[],"defaultInput":null,"defaultOutput":null})");
  // The C++ literal "Mic\\1" holds a single backslash. The expected text is a raw string, so the
  // two backslashes there are the JSON escape for that one character.
  AudioDeviceList list{{"CABLE Output", "Mic\\1"}, {"Speakers"}, "CABLE Output", std::nullopt};
  EXPECT_EQ(serialize_audio_device_list(list),
            R"({"inputs":["CABLE Output","Mic\\1"],"outputs":["Speakers"],"defaultInput":"CABLE Output",)"
            R"("defaultOutput":null})");
}

// Samples are floats and must be formatted as floats. Widening 0.35f to double first would print
// 0.3499999940395355 instead of 0.35. Negative zero keeps its sign, 1e16 is large enough to take
// the exponent form, and a NaN sample becomes null in its place, so the array keeps its length.
TEST(EngineRecords, SpectrumGoldens) {
  SpectrumSnapshot s;
  s.running = true;
  s.sampleRate = 48000.0f;
  s.input = {0.35f, -100.0f, 0.1f};
  s.output = {1e16f, -0.0f};
  s.difference = {std::numeric_limits<float>::quiet_NaN()};
  s.peakDb = -6.02f;
  EXPECT_EQ(serialize_spectrum_snapshot(s),
            R"({"running":true,"sampleRate":48000.0,"input":[0.35,-100.0,0.1],"output":[1e16,-0.0],)"
            R"("difference":[null],"peakDb":-6.02})");
  EXPECT_EQ(serialize_spectrum_snapshot(SpectrumSnapshot{}),
            R"({"running":false,"sampleRate":0.0,"input":[],"output":[],"difference":[],"peakDb":0.0})");
}

}  // namespace
}  // namespace zv
