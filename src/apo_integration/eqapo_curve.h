#pragma once
// The text of delta_game.txt, the file Equalizer APO includes from config.txt:
// the preamp line, the equaliser lines of the page's curve and the
// quick-shaping filters, with every number in a fixed, locale-free form.

#include <string>
#include <vector>

#include "records/eq_payload.h"

namespace zv::eqapo {

// `value` with exactly `decimals` decimals, correctly rounded from the exact
// value of the double (an exact tie goes to the even digit), then trailing
// zeros and a trailing point removed; "-0" becomes "0".
std::string format_number(double value, int decimals);

// Appends "Filter: ON PK Fc …" unless |gain| is below 0.05 dB; not clamped.
void push_peak_filter(std::vector<std::string>& lines, double frequency, double gain, double q);

// "frequency gain" of every usable graphic band, clamped, in band order.
std::vector<std::string> graphic_eq_entries(const std::vector<GraphicBandPayload>& bands);

// The whole file, LF line ends, ending with one line feed.
std::string delta_game_text(const WriteEqConfigRequest& request);

// The lines that begin with "Filter:" or "GraphicEQ:".
std::uint64_t count_filter_lines(const std::string& text);

}  // namespace zv::eqapo
