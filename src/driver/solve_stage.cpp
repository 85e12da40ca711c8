#include "driver/solve_stage.h"

#include <algorithm>
#include <cstdio>

#include "domain/out_of_core_files.h"
#include "driver/error_report.h"
#include "refine/refinement.h"
#include "solve/gather_scatter.h"
#include "solve/ldlt_solve.h"

namespace vdx::driver {

namespace {

// What the solves read, in one place: what the analysis decided from its record in the store,
// the call's options as its input check settled them, the settings that outlive the call that
// made them (partial solve, Schur block, tree-parallel solve, refinement tolerance) from the
// handle's settled options, and the state the earlier phases left (perturbed pivots, the CGS/CG
// cap, the factorization time) from the handle's carried state.
solve::SolveOptions solve_options_of(const control_block& cb, const AnalysisStore& store, const CallOptions& options) {
  const analysis::AnalysisDecisions& d = store.decided;
  solve::SolveOptions o;
  o.n = d.n;
  o.ndomains = d.ndomains;
  o.mpptest_mode = d.mpptest_mode;
  o.scaling = d.scaling;
  o.matching = d.matching;
  o.partial_rows[0] = d.partial_rows[0];
  o.partial_rows[1] = d.partial_rows[1];
  o.solve_phase_code = options.solve_phase;
  o.transposed_solve = d.symmetric_storage == 1 ? 0 : options.transposed;
  o.solution_target = options.solution_over_b;
  o.nproc = options.threads;
  o.ooc_level = options.ooc_level;
  o.bunch_kaufman = options.pivoting != 0;
  o.fixed_order = options.reproducible != 0;
  const SettledOptions& settled = cb.settled;
  o.partial_solve_mode = settled.partial_solve_mode;
  o.nschur = settled.nschur;
  o.tree_parallel_solve = settled.tree_parallel_solve != 0;
  const CarriedState& carried = cb.carried;
  o.perturbed_pivots = carried.perturbed_pivots;
  o.cgs_max_iter = carried.cgs_max_iter;
  o.factorization_time = carried.factorization_time;
  refine::RefinementOptions& r = o.refinement;
  r.method = refinement_selector(options);
  r.tolerance = settled.refine_tolerance;
  r.divergence_bound = settled.divergence_bound;
  r.schur_size = settled.nschur;
  r.nproc = std::max(options.threads, 1);
  r.trace = options.messages;
  r.max_steps = options.refinement.max_steps;
  r.partial_solve = options.partial_solve;
  r.reproducible = options.reproducible;
  return o;
}

// iparm(20) of an improvement.
int cg_iterations_word(const refine::RefinementOutcome& o) {
  using End = refine::RefinementOutcome::End;
  switch (o.end) {
    case End::pivots_only: return -34;
    case End::acceleration_skipped: return -5;
    case End::accelerated: return refine::acceleration_iparm20(o.result, o.iterations);
    case End::none: break;
  }
  return 0;
}

// Public code of a failure of the solves.
SolvePhaseResult solve_failure(int internal) {
  if (domain::out_of_core_file_code(internal)) return {VANDRIX_ERROR_OOC_FILE, internal};
  if (internal == solve::kSolveAllocationFailed) return {VANDRIX_ERROR_MEMORY, allocation_failure_code(mem_work_r0, 0)};
  if (internal == solve_code_refused || internal == solve_partial_split_refused ||
      internal == solve::kSolveSquareRootUnsupported || internal == solve::kSolveOutOfCore ||
      internal == solve::kSolveInvalidLayout)
    return {VANDRIX_ERROR_INPUT, internal};
  return {VANDRIX_ERROR_ZERO_PIVOT, internal};
}

// Above this relative residual after refinement steps, the warning line below is printed
// (with messages on).
constexpr double residual_warning_level = 1e-6;

// The warning of a solution whose refinement left a large residual: with perturbed pivots the
// factor is that of a nearby matrix, and more steps or a stronger matching bring x closer.
void warn_of_residual(const control_block& cb, const CallOptions& options, const refine::RefinementOutcome& o) {
  if (!options.messages || !(o.relative_residual > residual_warning_level)) return;
  std::printf("[VANDRIX] *** warning: relative residual %.2e after %d refinement steps, %d perturbed pivots "
              "(more steps: iparm(8); a stronger matching: iparm(11), iparm(13))\n",
              o.relative_residual, o.steps, cb.carried.perturbed_pivots);
  std::fflush(stdout);
}

// What the stage did, into the call's statistics and the control block, in one place;
// returns the phase's public and internal codes.
SolvePhaseResult write_back(const solve::SolveStageResult& r, const CallOptions& options, control_block& cb,
                            CallStatistics& stats) {
  if (r.solved) {
    cb.real_block[real_solve_time] = r.solve_time;
    cb.real_block[real_boundary_time] = r.solve_end;
  }
  if (r.improvement_begun) {
    stats.refine_steps = r.outcome.steps;
    cb.refine_steps = r.outcome.steps;
    stats.cg_iterations = cg_iterations_word(r.outcome);
    if (r.outcome.residual_measured) {
      stats.relative_residual = r.outcome.relative_residual;
      warn_of_residual(cb, options, r.outcome);
    }
  }
  if (r.cap_set) {
    cb.carried.cgs_max_iter = r.cap.max_iter;
    cb.cgs_max_iter = r.cap.max_iter;
    cb.cgs_check_iter = r.cap.check_iter;
  }
  if (r.refactor_needed) cb.refactor_needed = 1;
  if (r.refine_timed) {
    cb.real_block[real_refine_time] = r.refine_time;
    cb.real_block[real_boundary_time] = r.refine_end;
  }
  if (r.allocation_failed) return {VANDRIX_ERROR_MEMORY, allocation_failure_code(mem_cgs_arr, 0)};
  if (r.acceleration_failed) return {VANDRIX_ERROR_ZERO_PIVOT, internal_cgs_failed};
  if (r.internal != 0) return solve_failure(r.internal);
  return {};
}

}  // namespace

int solve_vandrix_(const AnalysisStore& store, const control_block& cb, const CallOptions& options,
                   const NumericFactor& factor, int nrhs, const void* b, void* x) {
  return solve::solve_substitutions(store, factor, cb.kind, solve_options_of(cb, store, options), nrhs, b, x);
}

SolvePhaseResult solve_phase_vandrix_(const SolvePhaseInput& in) {
  if (!in.store || !in.cb || !in.factor || !in.options || !in.stats || !in.b || !in.x)
    return {VANDRIX_ERROR_INPUT, structure_missing_array};
  control_block& cb = *in.cb;
  in.stats->refine_steps = 0;
  cb.refine_steps = 0;
  solve::SolveStageInput si;
  si.store = in.store;
  si.factor = in.factor;
  si.kind = cb.kind;
  si.options = solve_options_of(cb, *in.store, *in.options);
  si.options.reused_factor = in.reused_factor;
  si.options.phase = in.phase;
  si.vectors.nrhs = in.nrhs;
  si.vectors.rows = cb.settled.partial_solve_mode >= 2 ? in.store->decided.partial_rows[0] : in.store->decided.n;
  si.vectors.b = in.b;
  si.vectors.x = in.x;
  si.matrix = {in.ia, in.ja, in.a};
  return write_back(solve::run_solve_stage(si), *in.options, cb, *in.stats);
}

}  // namespace vdx::driver
