// The iterative path's bridge: checks, the morkPars mapping, the call and the results.
#include "driver/iterative_bridge.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>

#include "iterative/path/codes.h"
#include "iterative/path/iterative_mork.h"
#include "iterative/path/mork_pars.h"
#include "driver/control_block.h"
#include "driver/input_check.h"
#include "driver/unavailable.h"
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

}  // namespace

int iterative_bridge(const Call& c) {
  // Phase 0 releases a factor slot of the direct path: nothing of the iterative path.
  if (c.phase == 0) return 0;
  const mork::path::PhaseRow* phase = mork::path::find_phase(c.phase);
  if (!phase || !c.iparm || !c.dparm || !c.mtype) return VANDRIX_ERROR_INPUT;
  // A release reads no matrix; for a kind the path does not serve its record is filled as for
  // the symmetric kinds.
  const mork::path::ServedKind* kind = mork::path::find_kind(*c.mtype);
  if (!kind && phase->releases) kind = mork::path::find_kind(-2);
  if (!phase->releases) {
    if (!kind || !c.n || *c.n < 1) return VANDRIX_ERROR_INPUT;
    if (phase->solves && (!c.nrhs || *c.nrhs != 1 || !c.b || !c.x)) return VANDRIX_ERROR_INPUT;
    if (!c.a || check_structure(c.kind, *c.n, c.ia, c.ja) != 0) return VANDRIX_ERROR_INPUT;
  }
  const IterativeRequest r = read_request(c.iparm, c.dparm);

  const std::lock_guard<std::recursive_mutex> lock(mork::iterative_path_mutex());
  // The library's parallel regions run on the call's settled thread count, iparm(3).
  const mork::ThreadCount threads(settle_thread_count(c.iparm[2]));
  fill_pars(morkPars, *kind, r, c.msglvl, c.iparm, c.dparm);
  if (!phase->releases) {
    const mork::path::MethodCode* method = mork::path::find_method(morkPars.method);
    if (phase->solves && kind->complex_values && (!method || !method->serves_complex)) return VANDRIX_ERROR_INPUT;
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
  return error;
}

}  // namespace vdx::driver
