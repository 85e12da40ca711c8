// Services whose subsystems are not built yet answer through here: error -1 with an
// internal code of their own, and one line on standard output when the message level is
// not 0. Each code names one operation, so a test can pin it down until it is replaced.
#pragma once

namespace vdx::driver {

enum UnavailableCode : int {
  unavailable_direct_path = 901,     // analysis, factorization and solve of non-diagonal matrices
  // 902 (the iterative path) is retired: the bridge is built.
  // 903 (Schur complement extraction) and 904 (addition) are retired: both are built.
  // 905 (factor export) and 906 (inverse factor export) are retired: both are built.
  // 907 (selected inversion) is retired: phase -22 is built.
  unavailable_symmetric_matching = 908,     // matching modes of the symmetric indefinite kinds
  unavailable_saddle_point_matching = 909,  // matching modes 3 and 4
};

// Prints "[VANDRIX] <operation>: this operation is not available in this build" on standard
// output when msglvl is not 0, and returns the public code -1.
int report_unavailable(const char* operation, int msglvl);

}  // namespace vdx::driver
