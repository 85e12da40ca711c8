// The iterative path's entry: IterativeMorkScalar builds the preconditioner chosen by code,
// runs the Krylov method chosen by code and reports iterations, residual and status. The
// current preconditioner is library-wide (exported as `precon`) and lives between calls.
//
// What the entry guarantees beyond the records' description:
// - everything the caller passes is checked before any work; a refused call returns -1 and
//   writes nothing (outputs, x, b and the current preconditioner unchanged);
// - the caller's ia, ja and a are never written: the call works on private 0-based copies
//   (with every diagonal of symmetric storage stored, a missing one as an explicit zero);
// - x (and b when solution_over_b is 1) receive the best iterate at every message level (on a
//   run that misses its test, the one of the method's best, its last and the start with the
//   smallest true residual), and rel_residual is ||b - A x|| / ||b|| of what x receives;
// - a run that does not meet its stopping test never returns 0; a NaN or infinity never does;
//   a refused allocation anywhere in the call returns -2;
// - one process-wide recursive mutex serialises the iterative path (iterative_path_mutex).
#pragma once

#include <cstdint>
#include <mutex>

#include "iterative/path/mork_pars.h"
#include "iterative/runtime/mork_runtime.h"  // ThreadCount: the bridge sets the call's count

struct precon;

extern "C" {

VANDRIX_MORK_EXPORT int IterativeMorkScalar(int reserved, MorkPars* pars, int n, int is_complex, int mtype,
                                            std::int32_t* ia, std::int32_t* ja, double* a, double* b, int phase,
                                            int solution_over_b, double* x, MorkInfo* info, int* expected_neg,
                                            int* n_perturbed, int* n_pos, int* n_neg, double* log_det,
                                            int* factor_nnz, double* rel_residual, int* iterations);

}  // extern "C"

namespace vdx::mork {

// The lock of the iterative path's library-wide records; the driver's bridge holds it from
// filling morkPars to reading the results. (Defined with the runtime, runtime/mork_runtime.h,
// which the saddle-point entries below the path also lock.)
std::recursive_mutex& iterative_path_mutex() noexcept;

// The codes, kinds and phases the entry serves are the rows of path/codes.h: a code the table
// does not hold is refused on every phase; one it holds as not available is refused where it
// would be built (phases 11..23) or run (13, 23, 33), with a "not available" line.

// Starts the iterative library's log (the driver's vandrixloginit).
void start_log() noexcept;

// What the entry's last call did, for the summary line the driver's bridge prints: whether
// it passed its checks and ran, whether it ran a method, the seconds of the preconditioner's
// set-up and of the method's run, the names of the preconditioner and the method it ran with,
// its steps and the true relative residual of the x it handed back.
struct CallSummary {
  bool ran = false;
  bool solved = false;
  double setup_seconds = 0.0;
  double solve_seconds = 0.0;
  const char* precon = "none";
  const char* method = "";
  int steps = 0;
  double rel_residual = 0.0;
};
// Read under iterative_path_mutex, after the call.
const CallSummary& last_call_summary() noexcept;

// The current preconditioner (the library-wide `precon`), or null.
const precon* current_preconditioner() noexcept;

}  // namespace vdx::mork
