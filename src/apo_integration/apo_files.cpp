/*
 * Turns an ApoConfig into key=value text and swaps it into the settings file and, in the other
 * direction, decodes the binary spectrum file into a SpectrumSnapshot. Writing has a fixed order:
 * find the folder through the environment, create it, build the whole text in memory, then replace
 * the file. Reading takes a bounded prefix of the file and hands it to the parser, which checks
 * the length before it decodes a field. Nothing is kept between calls, and the failures the
 * helpers report are passed up as text.
 */
#include "apo_integration/apo_files.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "base/env.h"
#include "base/file_write.h"
#include "base/os_error.h"
#include "base/path_display.h"
#include "base/shared_file_read.h"
#include "base/utf.h"
#include "records/float_text.h"

namespace zv {

namespace fs = std::filesystem;

namespace {

// Digits come out lowest first, so they are collected and then appended in reverse: 0x1B yields b,
// then 1, and is written as 1b. The test follows the body, so zero still gives one digit. Nothing
// is padded here.
void append_hex(std::string& out, unsigned value, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string reversed;
  do {
    reversed.push_back(digits[value % 16]);
    value /= 16;
  } while (value != 0);
  out.append(reversed.rbegin(), reversed.rend());
}

void append_escaped_code_point(std::string& out, char32_t c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\0':
      out += "\\0";
      return;
    default:
      break;
  }
  if (c < 0x20 || c == 0x7F) {
    out += "\\u{";
    append_hex(out, static_cast<unsigned>(c), false);
    out += "}";
    return;
  }
  append_utf8(out, c);
}

// The value of an environment variable that is not valid Unicode, quoted, with
// quotes, backslashes and control characters escaped, each byte that is not
// UTF-8 as \xHH and each lone surrogate as \u{hhhh}.
template <class NativeString>
std::string quoted_native(const NativeString& native) {
  std::string out = "\"";
  // The element type of the native text picks the branch at compile time: char text is walked as
  // bytes that may be broken UTF-8, other text as 16-bit units that may hold unpaired surrogates.
  if constexpr (std::is_same_v<typename NativeString::value_type, char>) {
    const std::string_view bytes(native);
    for (std::size_t pos = 0; pos < bytes.size();) {
      const Utf8Step step = decode_utf8_step(bytes, pos);
      if (step.valid) {
        append_escaped_code_point(out, step.code_point);
      } else {
        for (std::size_t i = 0; i < step.length; ++i) {
          out += "\\x";
          const auto byte = static_cast<unsigned char>(bytes[pos + i]);
          if (byte < 16) out.push_back('0');
          append_hex(out, byte, true);
        }
      }
      pos += step.length;
    }
  } else {
    for (std::size_t i = 0; i < native.size(); ++i) {
      const auto unit = static_cast<char32_t>(static_cast<std::uint16_t>(native[i]));
      if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < native.size()) {
        const auto next = static_cast<char32_t>(static_cast<std::uint16_t>(native[i + 1]));
        if (next >= 0xDC00 && next < 0xE000) {
          // A high and a low surrogate make one code point: 0xD83D 0xDE00 gives 0x10000 + (0x3D <<
          // 10) + 0x200 = 0x1F600. The extra step of i below skips the low half, which would
          // otherwise be written again as a lone surrogate.
          append_escaped_code_point(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
          ++i;
          continue;
        }
      }
      if (unit >= 0xD800 && unit < 0xE000) {
        out += "\\u{";
        append_hex(out, static_cast<unsigned>(unit), false);
        out += "}";
        continue;
      }
      append_escaped_code_point(out, unit);
    }
  }
  out += "\"";
  return out;
}

std::string quoted_raw_value(const fs::path& value) { return quoted_native(value.native()); }

void append_line(std::string& out, std::string_view key, std::string_view value) {
  out += key;
  out.push_back('=');
  out += value;
  out.push_back('\n');
}

void append_float_line(std::string& out, std::string_view key, float value) {
  append_line(out, key, json::float32_positional_text(value));
}

void append_flag_line(std::string& out, std::string_view key, bool value) { append_line(out, key, value ? "1" : "0"); }

// The comma goes before each value but the first, so none trails. An empty list still gives its
// line, with nothing after the equals sign.
void append_list_line(std::string& out, std::string_view key, const std::vector<float>& values) {
  std::string joined;
  const std::vector<std::string> texts = format_float_list(values);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i != 0) joined.push_back(',');
    joined += texts[i];
  }
  append_line(out, key, joined);
}

// Assembles the value byte by byte, so the result does not depend on the machine's own byte order:
// 00 00 80 3F becomes 0x3F800000, which is 1.0. The caller must ensure that offset + 4 bytes
// exist, as there is no check here.
float little_endian_float(std::string_view bytes, std::size_t offset) {
  std::uint32_t bits = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    // Without the cast to unsigned char, a byte such as 0x80 could be sign-extended where char is
    // signed and set all the higher bits.
    bits |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
  }
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

}  // namespace

std::vector<std::string> format_float_list(const std::vector<float>& values) {
  std::vector<std::string> texts;
  texts.reserve(values.size());
  for (float value : values) texts.push_back(json::float32_positional_text(value));
  return texts;
}

// All 22 lines are written on each call, in this order and without range checks, so the text
// replaces the old file completely and never patches it.
std::string apo_settings_text(const ApoConfig& s) {
  std::string out;
  out.reserve(512);
  append_float_line(out, "threshold", s.compressorThresholdDb);
  append_float_line(out, "ratio", s.compressorRatio);
  append_float_line(out, "knee", s.compressorKneeDb);
  append_float_line(out, "attack", s.compressorAttackMs);
  append_float_line(out, "release", s.compressorReleaseMs);
  append_float_line(out, "sidechain", s.compressorSidechainHz);
  append_float_line(out, "autogain", s.compressorAutoGain);
  append_float_line(out, "wet_gain", s.compressorWetGainDb);
  append_float_line(out, "mix", s.compressorMix);
  append_flag_line(out, "compressor", s.compressorEnabled);
  append_flag_line(out, "eq", s.eqEnabled);
  append_list_line(out, "eqfreq", s.eqFrequencies);
  append_list_line(out, "eqgain", s.eqGains);
  append_flag_line(out, "gate", s.gateEnabled);
  append_float_line(out, "gate_threshold", s.gateThresholdDb);
  append_float_line(out, "gate_range", s.gateRangeDb);
  append_float_line(out, "gate_attack", s.gateAttackMs);
  append_float_line(out, "gate_release", s.gateReleaseMs);
  append_float_line(out, "gate_hold", s.gateHoldMs);
  append_float_line(out, "preamp", s.preampDb);
  append_float_line(out, "output_gain", s.outputGainDb);
  append_flag_line(out, "output_gain_on", s.outputGainEnabled);
  return out;
}

Expected<void, std::string> replace_file_contents(const fs::path& file, std::string_view text,
                                                  const RenameFile& rename) {
  FileReplacement how;
  how.rename = rename;
  if (const std::error_code failed = replace_file(file, text, how)) return unexpected(os_error_text(failed));
  return {};
}

Expected<fs::path, std::string> apo_settings_folder(const ApoPaths& paths) {
  auto value = env_var(paths.program_data_variable);
  if (!value) {
    if (value.error() == EnvVarError::not_present) return unexpected(std::string("environment variable not found"));
    // The first read only says that the value is not valid Unicode, so it is fetched again in
    // native form to be quoted in the error. If that second read gives nothing, an empty pair of
    // quotes is shown.
    const auto raw = env_var_path(paths.program_data_variable);
    return unexpected("environment variable was not valid unicode: " + quoted_raw_value(raw ? *raw : fs::path()));
  }
  return path_from_utf8(*value) / kApoDataFolderName;
}

Expected<void, std::string> write_apo_settings(const ApoPaths& paths, const ApoConfig& settings,
                                               const RenameFile& rename) {
  auto folder = apo_settings_folder(paths);
  if (!folder) return unexpected(folder.error());
  // Must come before the replacement, which needs the folder to exist.
  if (const std::error_code failed = create_folders(*folder)) return unexpected(os_error_text(failed.value()));
  return replace_file_contents(*folder / kApoSettingsFileName, apo_settings_text(settings), rename);
}

Expected<SpectrumSnapshot, std::string> parse_apo_spectrum(std::string_view bytes) {
  if (bytes.size() < kApoSpectrumBytes) return unexpected(std::string("APO 频谱数据尚未就绪"));
  SpectrumSnapshot snapshot;
  snapshot.running = true;
  snapshot.sampleRate = little_endian_float(bytes, 4);
  // A peak of 1.0 gives 0 dB and 0.1 gives -20 dB; the floor below is 20 * log10(0.000001) = -120.
  const float peak = little_endian_float(bytes, 8);
  // fmax takes the number when the peak is not one, so silence, a negative
  // level and a broken value all read as -120 dB.
  snapshot.peakDb = 20.0f * std::log10(std::fmax(peak, 0.000001f));
  snapshot.input.reserve(256);
  // Band 255 starts at 16 + 4 * 255 = 1036 and ends with byte 1039, the last one the length check
  // guarantees. Changing the band count or the offset means changing kApoSpectrumBytes too.
  for (std::size_t band = 0; band < 256; ++band) snapshot.input.push_back(little_endian_float(bytes, 16 + 4 * band));
  // The file supplies a single spectrum, so input and output are equal and the difference is zero
  // in all 256 bands.
  snapshot.output = snapshot.input;
  snapshot.difference.assign(256, 0.0f);
  return snapshot;
}

Expected<SpectrumSnapshot, std::string> read_apo_spectrum(const ApoPaths& paths) {
  auto bytes = read_file_prefix_shared(paths.spectrum_file, kApoSpectrumBytes);
  // A failed read gives the system's text, while a file that was read but is too short gets the
  // parser's not-ready text.
  if (!bytes) return unexpected(os_error_text(bytes.error()));
  return parse_apo_spectrum(*bytes);
}

}  // namespace zv
