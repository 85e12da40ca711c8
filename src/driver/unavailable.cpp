// The answer of the services that are not built yet.
#include "driver/unavailable.h"

#include <cstdio>

#include "vandrix.h"

namespace vdx::driver {

int report_unavailable(const char* operation, int msglvl) {
  if (msglvl != 0) {
    // The operation's name is printed as data, never used as a format.
    std::printf("[VANDRIX] %s: this operation is not available in this build\n",
                operation ? operation : "unnamed operation");
    std::fflush(stdout);
  }
  return VANDRIX_ERROR_INPUT;
}

}  // namespace vdx::driver
