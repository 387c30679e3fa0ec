#pragma once
// The one text form of floating-point numbers, for the writer and for messages:
// the shortest digits that read back as the same value, plain decimal from 1e-5
// up to below 1e16 with at least one digit after the point (100.0, 0.25),
// exponent form without a plus sign elsewhere (1e16, 1.5e-7), and "-0.0" for
// negative zero. A 32-bit value gets the shortest digits of its own width, so
// 0.1f is "0.1" and not the digits of the widened double.

#include <string>

namespace zv::json {

// Appends the text of a finite value; a value that is not finite appends "null".
void append_float64(std::string& out, double value);
void append_float32(std::string& out, float value);

std::string float64_text(double value);
std::string float32_text(float value);

// The same shortest 32-bit digits, always in plain positional form and without
// a decimal point for whole numbers (90, 0.35, -0, 0.0000001, 30000000000), and
// "inf", "-inf" and "NaN" for values that are not finite: the form of the
// maker's APO settings file, whose reader takes no exponent.
void append_float32_positional(std::string& out, float value);
std::string float32_positional_text(float value);

}  // namespace zv::json
