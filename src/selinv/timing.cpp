#include "selinv/timing.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vdx::selinv {

std::string timing_field(double t) {
  char buf[64];
  if (std::isfinite(t) && t >= 0.1 && t < 1e17) {
    // 17 significant digits: as many decimals as the integer part leaves. Rounding can carry
    // into one more integer digit (9.99... -> 10.0...), which the second pass corrects.
    int digits = t < 1.0 ? 0 : static_cast<int>(std::floor(std::log10(t))) + 1;
    int decimals = digits == 0 ? 17 : 17 - digits;
    std::snprintf(buf, sizeof buf, "%.*f", decimals < 0 ? 0 : decimals, t);
    const char* point = std::strchr(buf, '.');
    const int integer_digits = point ? static_cast<int>(point - buf) : static_cast<int>(std::strlen(buf));
    if (digits > 0 && integer_digits > digits && decimals > 0)
      std::snprintf(buf, sizeof buf, "%.*f", decimals - 1, t);
    char field[64];
    std::snprintf(field, sizeof field, "%20s     ", buf);
    return field;
  }
  // d.dddddddddddddddd followed by E, a sign and three exponent digits.
  std::snprintf(buf, sizeof buf, "%.16E", t);
  std::string s(buf);
  const auto e = s.find('E');
  if (e != std::string::npos && e + 2 < s.size()) {
    const char sign = s[e + 1];
    const int exponent = std::atoi(s.c_str() + e + 2);
    char tail[16];
    std::snprintf(tail, sizeof tail, "E%c%03d", sign, exponent);
    s = s.substr(0, e) + tail;
  }
  char field[64];
  std::snprintf(field, sizeof field, "%25s", s.c_str());
  return field;
}

std::string timing_line(const char* text, double seconds) {
  return std::string(" ") + text + " " + timing_field(seconds);
}

void print_timing_line(const char* text, double seconds) noexcept {
  try {
    const std::string line = timing_line(text, seconds);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  } catch (...) {
  }
}

}  // namespace vdx::selinv
