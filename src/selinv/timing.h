// The timing lines of selected inversion: a blank, the text, a blank and the seconds in a
// 25-character field with 17 significant digits (fixed-point, right-justified in 20 characters
// and 5 blanks, for 0.1 <= t < 10^17; otherwise d.dddddddddddddddde+xxx right-justified).
#pragma once

#include <string>

namespace vdx::selinv {

// The 25-character field of t seconds.
std::string timing_field(double seconds);
// " " + text + " " + timing_field(seconds), without the line end.
std::string timing_line(const char* text, double seconds);
// Prints timing_line and a line end on standard output.
void print_timing_line(const char* text, double seconds) noexcept;

}  // namespace vdx::selinv
