#include "dense/argument_errors.h"

#include <cstdio>
#include <cstring>

namespace vdx::dense {

void report_argument_error(const char* routine, int position) noexcept {
  const char* text = routine ? routine : "";
  const int length = static_cast<int>(strnlen(text, 64));
  // One call, so that lines of concurrent reports do not interleave.
  std::printf("** On entry to %6.*s, parameter number %2d had an illegal value\n", length, text, position);
  std::fflush(stdout);
}

}  // namespace vdx::dense
