// The iterative path's bridge: checks, the morkPars mapping, the call and the results.
#include "driver/iterative_bridge.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "driver/control_block.h"
#include "driver/error_report.h"
#include "driver/input_check.h"
#include "driver/unavailable.h"
#include "iterative/path/codes.h"
#include "iterative/path/iterative_mork.h"
#include "iterative/path/mork_pars.h"
#include "vandrix.h"

namespace vdx::driver {

namespace {

// What the bridge reads of iparm and dparm, once.
struct IterativeRequest {
  int krylov = 0;           // iparm(42)
  int expected_neg = 0;     // iparm(48)
  int solution_target = 0;  // iparm(6)
  double max_iter = 0, tolerance = 0, min_level = 0, max_levels = 0, drop = 0, schur_drop = 0, fill = 0,
         kappa = 0, non_improvement = 0;  // dparm(1..9)
};

IterativeRequest read_request(const int* iparm, const double* dparm) {
  IterativeRequest r;
  r.krylov = iparm[VANDRIX_IPARM_KRYLOV - 1];
  r.expected_neg = iparm[VANDRIX_IPARM_NEG_EIGEN - 1];
  r.solution_target = iparm[5];
  r.max_iter = dparm[VANDRIX_DPARM_MAX_ITER - 1];
  r.tolerance = dparm[VANDRIX_DPARM_TOLERANCE - 1];
  r.min_level = dparm[VANDRIX_DPARM_MIN_LEVEL - 1];
  r.max_levels = dparm[VANDRIX_DPARM_MAX_LEVELS - 1];
  r.drop = dparm[VANDRIX_DPARM_DROP - 1];
  r.schur_drop = dparm[VANDRIX_DPARM_SCHUR_DROP - 1];
  r.fill = dparm[VANDRIX_DPARM_FILL - 1];
  r.kappa = dparm[VANDRIX_DPARM_KAPPA - 1];
  r.non_improvement = dparm[VANDRIX_DPARM_NON_IMPROVEMENT - 1];
  return r;
}

// Truncation towards zero that saturates at the int range (NaN gives 0).
int truncate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(v);
}

void fill_pars(MorkPars& p, const mork::path::ServedKind& kind, const IterativeRequest& r, int msglvl, int* iparm,
               double* dparm) {
  InitMorkPars(0, &p);
  p.precon_type = kind.default_precon;
  p.method = mork::path::requested_method(kind, r.krylov);
  p.max_iter = truncate(r.max_iter);
  p.tolerance = r.tolerance;
  p.min_level_size = truncate(r.min_level);
  p.max_levels = truncate(r.max_levels);
  p.drop = r.drop;
  p.schur_drop = std::min(r.drop, r.schur_drop);
  p.fill = static_cast<double>(truncate(r.fill));
  p.kappa = r.kappa;
  p.max_iters_no_improvement = truncate(r.non_improvement);
  p.verbosity = msglvl;
  p.iparm = iparm;
  p.dparm = dparm;
}

// The one line of a refused call at a message level other than 0: the direct path's
// input-check line of `internal` where one names the fault, else a line of the path's own.
struct Refusal {
  const Call& c;
  int refuse(int internal) const {
    if (c.msglvl == 0) return VANDRIX_ERROR_INPUT;
    ErrorReportInput in;
    in.internal = internal;
    in.msglvl = c.msglvl;
    in.mtype = c.mtype ? *c.mtype : 0;
    in.phase = c.phase;
    in.phase_executed = c.phase;
    in.n = c.n ? *c.n : 0;
    in.nrhs = c.nrhs ? *c.nrhs : 0;
    in.iparm = c.iparm;
    print_input_error_line(stdout, in);
    return VANDRIX_ERROR_INPUT;
  }
  int refuse(const char* fmt, int value) const {
    if (c.msglvl == 0) return VANDRIX_ERROR_INPUT;
    const LineValue values[] = {value};
    print_line(stdout, fmt, values);
    return VANDRIX_ERROR_INPUT;
  }
};

// The summary line of a solving phase that passed the path's checks.
void print_summary(const Call& c, int error) {
  const mork::CallSummary& s = mork::last_call_summary();
  std::printf(
      "[VANDRIX] iterative solve: kind %d, preconditioner %s, method %s, set-up %.3e s, solve %.3e s, steps %d, "
      "relative residual %.3e, status %d (%s)\n",
      *c.mtype, s.precon, s.method, s.setup_seconds, s.solve_seconds, s.steps, s.rel_residual, error,
      mork::path::status_text(error));
  std::fflush(stdout);
}

}  // namespace

int iterative_bridge(const Call& c) {
  // Phase 0 releases a factor slot of the direct path: nothing of the iterative path.
  if (c.phase == 0) return 0;
  const Refusal refusal{c};
  const mork::path::PhaseRow* phase = mork::path::find_phase(c.phase);
  if (!phase) return refusal.refuse(internal_phase_out_of_range);
  if (!c.iparm || !c.dparm || !c.mtype) return refusal.refuse(structure_missing_array);
  // A release reads no matrix; for a kind the path does not serve its record is filled as for
  // the symmetric kinds.
  const mork::path::ServedKind* kind = mork::path::find_kind(*c.mtype);
  if (!kind && phase->releases) kind = mork::path::find_kind(-2);
  if (!phase->releases) {
    if (!kind)
      return refusal.refuse(
          "[VANDRIX] *** Input check: matrix_type %d is not served by the iterative path (iparam(32))", *c.mtype);
    if (!c.n) return refusal.refuse(structure_missing_array);
    if (*c.n < 1) return refusal.refuse(internal_n_below_one);
    if (phase->solves) {
      if (!c.nrhs || !c.b || !c.x) return refusal.refuse(structure_missing_array);
      if (*c.nrhs < 1) return refusal.refuse(internal_no_rhs);
      if (*c.nrhs != 1)
        return refusal.refuse("[VANDRIX] *** Input check: nb_new %d, the iterative path solves one right-hand side",
                              *c.nrhs);
    }
    if (const int fault = check_structure(c.kind, *c.n, c.ia, c.ja)) return refusal.refuse(fault);
    if (!c.a) return refusal.refuse(structure_missing_array);
  }
  const IterativeRequest r = read_request(c.iparm, c.dparm);

  const std::lock_guard<std::recursive_mutex> lock(mork::iterative_path_mutex());
  // The library's parallel regions run on the call's settled thread count, iparm(3).
  const mork::ThreadCount threads(settle_thread_count(c.iparm[2]));
  fill_pars(morkPars, *kind, r, c.msglvl, c.iparm, c.dparm);
  if (!phase->releases) {
    const mork::path::MethodCode* method = mork::path::find_method(morkPars.method);
    if (phase->solves && kind->complex_values && (!method || !method->serves_complex))
      return refusal.refuse("[VANDRIX] *** Input check: iparam(42) %d, complex systems are solved by SQMR only",
                            c.iparm[VANDRIX_IPARM_KRYLOV - 1]);
    // Phase 33 builds nothing: it solves with the current preconditioner (or none).
    const mork::path::PreconCode* precon = mork::path::find_precon(morkPars.precon_type);
    if (phase->builds && precon && !precon->available()) return report_unavailable(precon->title, c.msglvl);
  }

  int* iparm = c.iparm;
  double* dparm = c.dparm;
  // The outputs start as the caller's values, so that what the path does not write stays as
  // it was; the iteration count starts at a value no method returns.
  int expected_neg = r.expected_neg;
  int n_perturbed = iparm[13], n_pos = iparm[21], n_neg = iparm[22], factor_nnz = iparm[17];
  double log_det = dparm[VANDRIX_DPARM_LOGDET - 1], rel_residual = dparm[VANDRIX_DPARM_RESIDUAL - 1];
  constexpr int kNotWritten = INT_MIN;
  int iterations = kNotWritten;
  const int n = phase->releases ? 0 : *c.n;
  const int error = IterativeMorkScalar(
      3, &morkPars, n, kind->complex_values ? 1 : 0, *c.mtype, const_cast<int*>(c.ia), const_cast<int*>(c.ja),
      static_cast<double*>(c.a), static_cast<double*>(c.b), c.phase, r.solution_target, static_cast<double*>(c.x),
      &morkInfo, &expected_neg, &n_perturbed, &n_pos, &n_neg, &log_det, &factor_nnz, &rel_residual, &iterations);
  // The results go back whatever the status (a run that did not converge reports how far it
  // came); a refused call wrote none of them.
  if (iparm[VANDRIX_IPARM_ITERATIVE - 1] == 1 && !phase->releases) {
    iparm[13] = n_perturbed;
    iparm[21] = n_pos;
    iparm[22] = n_neg;
    iparm[17] = factor_nnz;
    dparm[VANDRIX_DPARM_LOGDET - 1] = log_det;
    dparm[VANDRIX_DPARM_RESIDUAL - 1] = rel_residual;
    if (iterations != kNotWritten) dparm[VANDRIX_DPARM_ITERATIONS - 1] = static_cast<double>(iterations);
  }
  if (c.msglvl != 0 && phase->solves && mork::last_call_summary().ran) print_summary(c, error);
  return error;
}

}  // namespace vdx::driver
