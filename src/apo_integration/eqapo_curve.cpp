/*
 * Builds the curve file as a list of lines and joins them at the end. delta_game_text writes the
 * preamp, then the parametric or graphic curve, then the quick-shaping peaks. Unusable bands are
 * dropped, the others are clamped, and the numbers of both go through format_number.
 * count_filter_lines reads the finished text back, so it depends on the prefixes written here.
 */
#include "apo_integration/eqapo_curve.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace zv::eqapo {

namespace {

// Usable band values beyond these limits are moved to the nearest bound; kMaxGain applies to both
// signs.
constexpr double kMinFrequency = 20, kMaxFrequency = 20000;
constexpr double kMaxGain = 24;
constexpr double kMinQ = 0.1, kMaxQ = 10;
constexpr double kMinPeakGain = 0.05;

// A finite amount, 0 to 100, as a strength 0 to 1.
double strength(double amount) { return std::isfinite(amount) ? std::clamp(amount, 0.0, 100.0) / 100 : 0; }

std::string filter_line(double frequency, double gain, double q) {
  return "Filter: ON PK Fc " + format_number(frequency, 1) + " Hz Gain " + format_number(gain, 2) + " dB Q " +
         format_number(q, 2);
}

}  // namespace

std::string format_number(double value, int decimals) {
  // Fixed notation of to_chars is exact and ignores the locale. The largest
  // double has 309 integer digits.
  std::array<char, 512> buffer{};
  const auto [end, failed] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, decimals);
  std::string text = failed == std::errc() ? std::string(buffer.data(), end) : std::string("0");
  // Zeros are stripped only after a point: "1000.0" becomes "1000", but "1000" printed with no
  // decimals must not shrink to "1". With two decimals, -0.001 prints as "-0.00", is cut to "-0"
  // and ends as "0".
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  if (text == "-0") text = "0";
  return text;
}

void push_peak_filter(std::vector<std::string>& lines, double frequency, double gain, double q) {
  // A footsteps amount of 0.5 gives a gain of 0.025 dB and no line; an amount of 2 gives 0.1 dB
  // and is written.
  if (std::abs(gain) < kMinPeakGain) return;
  lines.push_back(filter_line(frequency, gain, q));
}

std::vector<std::string> graphic_eq_entries(const std::vector<GraphicBandPayload>& bands) {
  std::vector<std::string> entries;
  for (const GraphicBandPayload& band : bands) {
    // Tested before clamping, because clamp passes NaN through and would turn an infinity into a
    // plausible bound.
    if (!std::isfinite(band.frequency) || !std::isfinite(band.gain)) continue;
    const double frequency = std::clamp(band.frequency, kMinFrequency, kMaxFrequency);
    const double gain = std::clamp(band.gain, -kMaxGain, kMaxGain);
    entries.push_back(format_number(frequency, 1) + " " + format_number(gain, 2));
  }
  return entries;
}

std::string delta_game_text(const WriteEqConfigRequest& request) {
  // `enabled` changes the preamp only; the filters below are written either way.
  std::vector<std::string> lines{request.enabled ? "Preamp: 0 dB" : "Preamp: -inf dB", "", "# === EQ SECTION ==="};
  if (const auto* parametric = std::get_if<EqPayload::Parametric>(&request.eq.curve)) {
    for (const ParametricBandPayload& band : parametric->bands) {
      // Zero or negative frequency and Q drop the band, whereas positive ones are clamped: 5 Hz
      // becomes 20 Hz, -5 Hz disappears.
      if (!std::isfinite(band.frequency) || !(band.frequency > 0) || !std::isfinite(band.gain) ||
          !std::isfinite(band.q) || !(band.q > 0)) {
        continue;
      }
      // Calls filter_line directly, so unlike the quick-shaping peaks a band with 0 dB gain keeps
      // its line.
      lines.push_back(filter_line(std::clamp(band.frequency, kMinFrequency, kMaxFrequency),
                                  std::clamp(band.gain, -kMaxGain, kMaxGain), std::clamp(band.q, kMinQ, kMaxQ)));
    }
  } else {
    const auto& graphic = std::get<EqPayload::Graphic>(request.eq.curve);
    const std::vector<std::string> entries = graphic_eq_entries(graphic.bands);
    if (!entries.empty()) {
      std::string line = "GraphicEQ: ";
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) line += "; ";
        line += entries[i];
      }
      lines.push_back(std::move(line));
    }
  }
  const QuickShaping& amounts = request.quick_shaping;
  // An amount of 50 gives a = 0.5, hence -2.25 dB at 180 Hz and -1.25 dB at 3500 Hz.
  if (const double a = strength(amounts.gunshot); a > 0) {
    push_peak_filter(lines, 180, -4.5 * a, 0.8);
    push_peak_filter(lines, 3500, -2.5 * a, 0.9);
  }
  if (const double a = strength(amounts.footsteps); a > 0) push_peak_filter(lines, 2200, 5 * a, 0.85);
  if (const double a = strength(amounts.ambience); a > 0) {
    push_peak_filter(lines, 80, -4 * a, 0.7);
    push_peak_filter(lines, 8000, -2.5 * a, 0.7);
  }
  // The last empty entry produces the final line feed, since the join below puts breaks only
  // between entries.
  lines.insert(lines.end(), {"", "# === VST SECTION ===", ""});
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

std::uint64_t count_filter_lines(const std::string& text) {
  std::uint64_t count = 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // A GraphicEQ line counts once, however many bands it carries.
    if (line.starts_with("Filter:") || line.starts_with("GraphicEQ:")) ++count;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return count;
}

}  // namespace zv::eqapo
