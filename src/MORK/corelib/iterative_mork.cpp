// The iterative path's entry IterativeMorkScalar and its library-wide preconditioner.
#include "MORK/corelib/iterative_mork.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "MORK/corelib/mork_runtime.h"

struct precon;  // the preconditioner record
using precon_record = ::precon;

extern "C" {
// The current preconditioner of the iterative path (none at load).
VANDRIX_MORK_EXPORT precon_record* precon = nullptr;
}

namespace vdx::mork {

namespace {

// What the current preconditioner was built for: phases 22, 23 and 33 must pass the same.
struct CurrentBuild {
  bool built = false;  // a phase 11..23 built (or chose no) preconditioner
  int n = 0;
  int mtype = 0;
  int precon_type = 0;
};
CurrentBuild current;

// Restores the log level at every return.
class LogLevelForCall {
 public:
  explicit LogLevelForCall(int verbosity) noexcept : saved_(mork_debug_get_level()) {
    mork_debug_set_level(verbosity >= 1 ? 2 : 0);
  }
  ~LogLevelForCall() { mork_debug_set_level(saved_); }
  LogLevelForCall(const LogLevelForCall&) = delete;
  LogLevelForCall& operator=(const LogLevelForCall&) = delete;

 private:
  std::int32_t saved_;
};

bool served_phase(int phase) noexcept {
  switch (phase) {
    case -1: case 11: case 12: case 13: case 22: case 23: case 33: return true;
    default: return false;
  }
}

// Kinds served as their storage reads: real symmetric indefinite and real symmetric in the
// upper triangle, complex symmetric in the upper triangle, real unsymmetric in full storage.
bool served_kind(int mtype, int is_complex) noexcept {
  switch (mtype) {
    case -2: case 2: case 11: return is_complex == 0;
    case 6: return is_complex != 0;
    default: return false;
  }
}

// Preconditioner codes: built here, known and pending, or unknown.
bool precon_code_built(int code) noexcept { return code == 0 || code == 1; }
bool method_code_built(int code) noexcept { return code == 1 || code == 5; }

// The structure of 1-based CSR: ia(1) = 1, rows nondecreasing and at most n long, columns in
// 1..n strictly increasing in each row, none below the diagonal for upper storage.
bool structure_accepted(int n, const std::int32_t* ia, const std::int32_t* ja, bool upper) noexcept {
  if (!ia || ia[0] != 1) return false;
  for (int i = 0; i < n; ++i)
    if (ia[i + 1] < ia[i] || static_cast<std::int64_t>(ia[i + 1]) - ia[i] > n) return false;
  if (ia[n] - 1 > 0 && !ja) return false;
  for (int i = 0; i < n; ++i) {
    int previous = 0;
    for (std::int64_t p = ia[i] - 1; p < ia[i + 1] - 1; ++p) {
      const int j = ja[p];
      if (j < 1 || j > n || j <= previous || (upper && j < i + 1)) return false;
      previous = j;
    }
  }
  return true;
}

void refusal(int verbosity, const char* text) {
  if (verbosity != 0) {
    std::fputs(text, stdout);
    std::fflush(stdout);
  }
}

// Releases the current preconditioner (the kinds built so far hold none).
void release_current(int /*phase*/) {
  precon = nullptr;
  current = CurrentBuild{};
}

}  // namespace

std::recursive_mutex& iterative_path_mutex() noexcept {
  static std::recursive_mutex m;
  return m;
}

bool precon_code_pending(int code) noexcept {
  switch (code) {
    case 2: case 3: case 5: case 6: case 8: case 9: case 11: return true;
    default: return false;
  }
}

bool method_code_pending(int code) noexcept { return code == 0 || code == 2 || code == 3 || code == 4; }

// Validates a call completely; 0 when it may run, -1 (with its line) when refused.
static int check_iterative_call(const MorkPars& p, int n, int is_complex, int mtype, const std::int32_t* ia,
                         const std::int32_t* ja, const double* a, const double* b, int phase, int solution_over_b,
                         const double* x) {
  if (!served_phase(phase)) {
    refusal(p.verbosity, "\n IterativeMorkScalar: phase not served by the iterative path.\n");
    return -1;
  }
  if (phase == -1) return 0;
  if (n < 1 || !served_kind(mtype, is_complex)) {
    refusal(p.verbosity, "\n IterativeMorkScalar: matrix kind not served by the iterative path.\n");
    return -1;
  }
  if (!structure_accepted(n, ia, ja, mtype != 11) || !a || !b || !x || (solution_over_b != 0 && solution_over_b != 1)) {
    refusal(p.verbosity, "\n IterativeMorkScalar: Matrix not consistent!\n");
    return -1;
  }
  if (p.stop_criterion < 0 || p.stop_criterion > 2) {
    refusal(p.verbosity, "\n IterativeMorkScalar: Stopping criterion unknown.\n");
    return -1;
  }
  if (p.fill_max_mode != 0) {
    refusal(p.verbosity, "\n IterativeMorkScalar: fill_max_mode unknown.\n");
    return -1;
  }
  const bool builds = phase != 33;
  if (builds && !precon_code_built(p.precon_type) && !precon_code_pending(p.precon_type)) {
    refusal(p.verbosity, "\n IterativeMorkScalar: Preconditioner unfeasible for scalar iterative solver.\n");
    return -1;
  }
  const bool solves = phase == 13 || phase == 23 || phase == 33;
  if (solves && !method_code_built(p.method) && !method_code_pending(p.method)) {
    refusal(p.verbosity, "\n IterativeMorkScalar: Solver type unfeasible for scalar iterative solver.\n");
    return -1;
  }
  if (solves && is_complex != 0 && p.method != 5) {
    refusal(p.verbosity, "\n IterativeMorkScalar: complex systems are solved by SQMR only.\n");
    return -1;
  }
  if ((phase == 22 || phase == 23 || phase == 33) && current.built && (current.n != n || current.mtype != mtype)) {
    refusal(p.verbosity, "\n IterativeMorkScalar: the preconditioner was built for another matrix.\n");
    return -1;
  }
  if ((builds && precon_code_pending(p.precon_type)) || (solves && method_code_pending(p.method))) {
    refusal(p.verbosity, "\n IterativeMorkScalar: this preconditioner or method is not available in this build.\n");
    return -1;
  }
  return 0;
}

}  // namespace vdx::mork

extern "C" int IterativeMorkScalar(int /*reserved*/, MorkPars* pars, int n, int is_complex, int mtype,
                                   std::int32_t* ia, std::int32_t* ja, double* a, double* b, int phase,
                                   int solution_over_b, double* x, MorkInfo* info, int* expected_neg,
                                   int* n_perturbed, int* n_pos, int* n_neg, double* log_det, int* factor_nnz,
                                   double* rel_residual, int* iterations) {
  using namespace vdx::mork;
  if (!pars) return -1;
  const std::lock_guard<std::recursive_mutex> lock(iterative_path_mutex());
  const LogLevelForCall level(pars->verbosity);
  (void)info, (void)expected_neg, (void)n_perturbed, (void)n_pos, (void)n_neg, (void)log_det, (void)factor_nnz,
      (void)rel_residual, (void)iterations;
  if (const int refused = check_iterative_call(*pars, n, is_complex, mtype, ia, ja, a, b, phase, solution_over_b, x))
    return refused;
  if (phase == -1) {
    release_current(phase);
    return 0;
  }
  if (phase != 33) {
    // Phases 11..23 build the preconditioner of the selected code; 22 and 23 on a matrix of
    // the current build replace it too (a kind updated in place joins here with its code).
    release_current(phase);
    if (pars->precon_type != 0) {
      refusal(pars->verbosity, "\n IterativeMorkScalar: this preconditioner or method is not available in this build.\n");
      return -1;
    }
    current = CurrentBuild{true, n, mtype, pars->precon_type};
    if (phase == 11 || phase == 12 || phase == 22) return 0;
  }
  // The methods join the path here.
  refusal(pars->verbosity, "\n IterativeMorkScalar: this preconditioner or method is not available in this build.\n");
  return -1;
}
