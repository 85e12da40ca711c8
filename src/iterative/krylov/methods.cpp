// The method table: one row per method by name. Adding a method is its file pair and its row
// here; a row whose method the library does not provide yet answers "not available".
#include <cstdint>

#include "iterative/krylov/solver.h"
#include "iterative/krylov/solver_bicgstab.h"
#include "iterative/krylov/solver_gmresdr.h"
#include "iterative/krylov/solver_sqmr.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

// A row whose method the library does not provide yet: x stays as it is.
int not_available(const char* method, solver* S) {
  _mork_print_error_msg("Method %s not available.", method);
  if (S) S->iterations = 0;
  return -1;
}

}  // namespace

extern "C" {

const solver_method_row methods[kSolverMethods] = {
    {"GS", solve_gs},         {"BICGSTAB", solve_bicgstab}, {"QMR", solve_qmr},     {"SQMR", solve_sqmr},
    {"QMRPACK", solve_qmrpack}, {"PCG", solve_pcg},         {"PCG2", solve_pcg2},   {"GMRES", solve_gmres},
    {"GMRESDR", solve_gmresdr}, {"SYMMLQ", solve_symmlq},   {"MINRES", solve_minres},
};

#define VANDRIX_MORK_NOT_AVAILABLE(fn, label)                                                             \
  int fn(smat* /*A*/, vec* /*x*/, vec* /*b*/, precon* /*P*/, int /*maxiter*/, solver* S, double /*eps*/) { \
    return not_available(label, S);                                                                        \
  }
VANDRIX_MORK_NOT_AVAILABLE(solve_gs, "GS")
VANDRIX_MORK_NOT_AVAILABLE(solve_qmr, "QMR")
VANDRIX_MORK_NOT_AVAILABLE(solve_qmrpack, "QMRPACK")
VANDRIX_MORK_NOT_AVAILABLE(solve_pcg, "PCG")
VANDRIX_MORK_NOT_AVAILABLE(solve_pcg2, "PCG2")
VANDRIX_MORK_NOT_AVAILABLE(solve_gmres, "GMRES")
VANDRIX_MORK_NOT_AVAILABLE(solve_symmlq, "SYMMLQ")
VANDRIX_MORK_NOT_AVAILABLE(solve_minres, "MINRES")
#undef VANDRIX_MORK_NOT_AVAILABLE

}  // extern "C"
