// The iterative path's entry IterativeMorkScalar and its library-wide preconditioner.
#include "iterative/path/iterative_mork.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "iterative/krylov/solver.h"
#include "iterative/linalg/product_twin.h"
#include "iterative/linalg/smat.h"
#include "iterative/linalg/vec.h"
#include "iterative/path/codes.h"
#include "iterative/precon/precon.h"
#include "iterative/runtime/mork_runtime.h"

using precon_record = ::precon;  // the record's type; from here on `precon` names the variable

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
  smat* A = nullptr;   // the private matrix the preconditioner was set up for (owned)
};
CurrentBuild current;

// What the last call did (last_call_summary).
CallSummary summary;

// Seconds since `start` on the steady clock.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Arms the step monitor for one run at message level 2 and above; disarms it at every return.
class StepMonitorForRun {
 public:
  StepMonitorForRun(int verbosity, const vec* b, const char* method) noexcept : armed_(verbosity >= 2) {
    if (armed_) arm_step_monitor(b, method);
  }
  ~StepMonitorForRun() {
    if (armed_) arm_step_monitor(nullptr, nullptr);
  }
  StepMonitorForRun(const StepMonitorForRun&) = delete;
  StepMonitorForRun& operator=(const StepMonitorForRun&) = delete;

 private:
  bool armed_;
};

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

// Releases the current preconditioner and the matrix it was set up for.
void release_current(int phase) {
  precon_record* P = ::precon;
  ::precon = nullptr;
  // A record discarded on phase 22 or 23 goes completely (a kind set up in place would keep
  // its record on those phases).
  if (P) precon_free(P, phase == 22 || phase == 23 ? -1 : phase);
  if (current.A) smat_free(current.A);
  current = CurrentBuild{};
}

// Rows of symmetric storage that store no diagonal (the check accepted the structure: the
// diagonal, when stored, is a row's first entry).
std::int64_t missing_diagonals(int n, const std::int32_t* ia, const std::int32_t* ja) noexcept {
  std::int64_t missing = 0;
  for (int i = 0; i < n; ++i)
    if (ia[i] == ia[i + 1] || ja[ia[i] - 1] != i + 1) ++missing;
  return missing;
}

// A private 0-based copy of the caller's matrix; symmetric storage gets every diagonal, an
// explicit zero where the caller stores none (the operator is the same).
smat* private_matrix(int n, const path::ServedKind& kind, const std::int32_t* ia, const std::int32_t* ja,
                     const double* a) {
  const bool upper = kind.upper_storage;
  const int w = kind.complex_values ? 2 : 1;
  const std::int64_t nnz = static_cast<std::int64_t>(ia[n]) - 1 + (upper ? missing_diagonals(n, ia, ja) : 0);
  smat* A = smat_new_nnz(static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(n),
                         static_cast<std::uint32_t>(nnz), kind.matrix_type);
  std::int32_t* cia = A->ia;
  std::int32_t* cja = A->ja;
  double* ca = A->a;
  std::int64_t q = 0;
  cia[0] = 0;
  for (int i = 0; i < n; ++i) {
    const std::int64_t p0 = ia[i] - 1, p1 = ia[i + 1] - 1;
    if (upper && (p0 == p1 || ja[p0] != i + 1)) {
      cja[q] = i;
      for (int k = 0; k < w; ++k) ca[w * q + k] = 0.0;
      ++q;
    }
    for (std::int64_t p = p0; p < p1; ++p, ++q) {
      cja[q] = ja[p] - 1;
      for (int k = 0; k < w; ++k) ca[w * q + k] = a[w * p + k];
    }
    cia[i + 1] = static_cast<std::int32_t>(q);
  }
  return A;
}

// The records of one call; whatever is still held at a return goes back.
struct CallRecords {
  smat* A = nullptr;     // the private matrix (unless it became the current build's)
  vec* b = nullptr;      // wraps the caller's b
  vec* x = nullptr;      // the method's iterate, started from the caller's x
  vec* best = nullptr;   // the best iterate
  vec* r = nullptr;      // the final residual
  vec* start = nullptr;  // wraps the caller's x, the start vector, until x is written
  CallRecords() = default;
  CallRecords(const CallRecords&) = delete;
  CallRecords& operator=(const CallRecords&) = delete;
  ~CallRecords() {
    if (A) smat_free(A);
    _mork_free(b);
    _mork_free(start);
    vec_release(x);
    vec_release(best);
    vec_release(r);
  }
};

// The statistics a kind that reports them leaves in its record after a set-up.
struct BuildOutputs {
  int* n_perturbed;
  int* n_pos;
  int* n_neg;
  double* log_det;
  int* factor_nnz;
};

void report_factor(const precon_record* P, const BuildOutputs& out) {
  if (out.n_pos) *out.n_pos = P->ipar[10];
  if (out.n_neg) *out.n_neg = P->ipar[11];
  if (out.log_det) *out.log_det = P->dpar[32];
  if (out.n_perturbed) *out.n_perturbed = P->ipar[12];
  if (out.factor_nnz) *out.factor_nnz = P->ipar[8];
}

// Builds the preconditioner of the code's row for A (phases 11, 12, 13, 22, 23): 0 when done,
// -4 when the set-up failed. A row that builds nothing keeps the current preconditioner on
// phases 22 and 23 when its row says so; a kind set up in place on those phases sets the
// current record up again (with the record's new parameters) when it was built for the same
// code, and is built anew otherwise.
int build_preconditioner(const MorkPars& p, const path::PreconCode& code, const path::PhaseRow& phase, int n,
                         int mtype, CallRecords& call, const BuildOutputs& out) {
  const bool keep = phase.updates && current.built && code.on_update(phase.phase) == path::OnUpdate::keep;
  if (code.builds_nothing) {
    if (keep) return 0;
    release_current(phase.phase);
    current = CurrentBuild{true, n, mtype, p.precon_type, nullptr};
    return 0;
  }
  // A kind set up again in place on phases 22 and 23 keeps its record for the new matrix of
  // the same pattern; the earlier matrix goes once the set-up no longer needs it. A new record
  // on every other building phase.
  const bool in_place_kind = code.on_22 == path::OnUpdate::in_place || code.on_23 == path::OnUpdate::in_place;
  precon_record* P = nullptr;
  smat* earlier = nullptr;  // the matrix an in-place set-up replaces, released after it
  if (phase.updates && code.on_update(phase.phase) == path::OnUpdate::in_place && current.built && ::precon &&
      current.precon_type == p.precon_type) {
    P = ::precon;
    earlier = current.A;
    current.A = call.A;
    call.A = nullptr;  // the solve of this call runs on the new matrix, which the build now keeps
    if (code.update) code.update(P, p);
  } else {
    release_current(phase.phase);
    if (code.announce) code.announce(call.A);
    P = code.create(p);
    if (!P) throw Failure(FailureKind::memory, kStatusMemory, "IterativeMorkScalar: no preconditioner record");
    ::precon = P;
    current = CurrentBuild{true, n, mtype, p.precon_type, call.A};
    call.A = nullptr;  // the current build keeps the matrix its preconditioner refers to
  }
  if (in_place_kind) P->phase = phase.phase;
  forget_caught_failure();
  const int built = precon_setup(P, current.A);
  if (earlier) smat_free(earlier);
  if (built == 0) {
    _mork_print_error_msg("IterativeMorkScalar: the preconditioner's set-up failed.");
    release_current(phase.phase);
    // A set-up that failed on a refused allocation is a memory failure (-2), any other -4.
    if (memory_failure_caught())
      throw Failure(FailureKind::memory, kStatusMemory, "IterativeMorkScalar: the set-up's allocation was refused");
    return -4;
  }
  if (code.reports_factor) report_factor(P, out);
  return 0;
}

}  // namespace

void start_log() noexcept { mork_log_init(); }

const CallSummary& last_call_summary() noexcept { return summary; }

const precon_record* current_preconditioner() noexcept {
  const std::lock_guard<std::recursive_mutex> lock(iterative_path_mutex());
  return ::precon;
}

// The rows of the path's table a call runs with (a release has only its phase).
struct CallPlan {
  const path::PhaseRow* phase = nullptr;
  const path::ServedKind* kind = nullptr;
  const path::PreconCode* precon = nullptr;
  const path::MethodCode* method = nullptr;
};

// Whether the preconditioner the call runs its method with has a transposed solve: the
// current one on a phase that builds nothing or keeps it, else the one of the code's row.
static bool runs_with_transposed_solve(const CallPlan& plan) {
  const bool keeps = !plan.phase->builds || (plan.precon->builds_nothing && plan.phase->updates && current.built &&
                                             plan.precon->on_update(plan.phase->phase) == path::OnUpdate::keep);
  if (keeps) return !::precon || ::precon->apply_trans != nullptr;
  return plan.precon->transposed_solve;
}

// Validates a call completely and finds its rows; 0 when it may run, -1 (with its line) when
// refused.
static int check_iterative_call(const MorkPars& p, int n, int is_complex, int mtype, const std::int32_t* ia,
                                const std::int32_t* ja, const double* a, const double* b, int phase,
                                int solution_over_b, const double* x, CallPlan& plan) {
  plan.phase = path::find_phase(phase);
  if (!plan.phase) {
    refusal(p.verbosity, "\n IterativeMorkScalar: phase not served by the iterative path.\n");
    return -1;
  }
  if (plan.phase->releases) return 0;
  plan.kind = path::find_kind(mtype);
  if (n < 1 || !plan.kind || plan.kind->complex_values != (is_complex != 0)) {
    refusal(p.verbosity, "\n IterativeMorkScalar: matrix kind not served by the iterative path.\n");
    return -1;
  }
  const bool upper = plan.kind->upper_storage;
  if (!structure_accepted(n, ia, ja, upper) || !a || !b || !x || (solution_over_b != 0 && solution_over_b != 1)) {
    refusal(p.verbosity, "\n IterativeMorkScalar: Matrix not consistent!\n");
    return -1;
  }
  // The private copy (with the diagonals symmetric storage leaves out) must fit the record.
  const std::int64_t stored = static_cast<std::int64_t>(ia[n]) - 1 + (upper ? missing_diagonals(n, ia, ja) : 0);
  if (stored >= INT32_MAX) {
    refusal(p.verbosity, "\n IterativeMorkScalar: the matrix has too many entries for the iterative path.\n");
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
  // Every phase names a code the table holds; phase 33 builds nothing, so it does not need
  // the code to be available.
  plan.precon = path::find_precon(p.precon_type);
  if (!plan.precon) {
    refusal(p.verbosity, "\n IterativeMorkScalar: Preconditioner unfeasible for scalar iterative solver.\n");
    return -1;
  }
  // Every phase names a method the table holds, as it names a preconditioner.
  plan.method = path::find_method(p.method);
  if (!plan.method) {
    refusal(p.verbosity, "\n IterativeMorkScalar: Solver type unfeasible for scalar iterative solver.\n");
    return -1;
  }
  if (plan.phase->solves) {
    // The right-hand side is read: a NaN or an infinity in it is refused before anything is
    // built.
    const std::size_t doubles = static_cast<std::size_t>(n) * (is_complex != 0 ? 2 : 1);
    if (!std::all_of(b, b + doubles, [](double v) { return std::isfinite(v); })) {
      refusal(p.verbosity, "\n IterativeMorkScalar: the right-hand side holds a NaN or an infinity.\n");
      return -1;
    }
    // The stopping test needs a step limit of at least 1 and a positive tolerance (NaN is not).
    if (p.max_iter < 1) {
      refusal(p.verbosity, "\n IterativeMorkScalar: the step limit must be at least 1.\n");
      return -1;
    }
    if (!(p.tolerance > 0.0)) {
      refusal(p.verbosity, "\n IterativeMorkScalar: the tolerance must be a positive number.\n");
      return -1;
    }
    if (is_complex != 0 && !plan.method->serves_complex) {
      refusal(p.verbosity, "\n IterativeMorkScalar: complex systems are solved by SQMR only.\n");
      return -1;
    }
    if (plan.method->restarted && p.restart < 1) {
      refusal(p.verbosity, "\n IterativeMorkScalar: the restart length must be at least 1.\n");
      return -1;
    }
    if (plan.method->transposed_solve && !runs_with_transposed_solve(plan)) {
      refusal(p.verbosity, "\n IterativeMorkScalar: the method needs a preconditioner with a transposed solve.\n");
      return -1;
    }
  }
  if (plan.phase->builds && is_complex != 0 && !plan.precon->serves_complex) {
    refusal(p.verbosity, "\n IterativeMorkScalar: the preconditioner does not serve complex systems.\n");
    return -1;
  }
  if ((plan.phase->updates || !plan.phase->builds) && current.built && (current.n != n || current.mtype != mtype)) {
    refusal(p.verbosity, "\n IterativeMorkScalar: the preconditioner was built for another matrix.\n");
    return -1;
  }
  if (!plan.phase->builds && ::precon && current.built) {
    const path::PreconCode* built = path::find_precon(current.precon_type);
    if (built && built->ready && !built->ready(::precon)) {
      refusal(p.verbosity, "\n IterativeMorkScalar: the preconditioner is not factorized (phase 22 first).\n");
      return -1;
    }
  }
  if ((plan.phase->builds && !plan.precon->available()) || (plan.phase->solves && !plan.method->available())) {
    refusal(p.verbosity, "\n IterativeMorkScalar: this preconditioner or method is not available in this build.\n");
    return -1;
  }
  return 0;
}

}  // namespace vdx::mork

namespace vdx::mork {

namespace {

// What a solving call hands back.
struct SolveResult {
  int status = 0;
  int iterations = 0;
  double rel_residual = 0.0;
  double memory = 0.0;  // bytes
};

// The residual of v against the caller's b into call.r, and its norm.
double residual_norm(const smat* A, const vec* v, CallRecords& call) {
  call.r = smat_calc_residual(call.r, A, v, call.b);
  return vec_euclid_norm(call.r);
}

// Runs the selected method on A from the caller's x and forms the result; writes x (and b
// when solution_over_b is 1) with the iterate handed back. A refused allocation inside the
// method returns -2 with nothing written.
int solve(MorkPars& p, const path::MethodCode& method, int n, int is_complex, double* b, int solution_over_b,
          double* x, CallRecords& call, const smat* build_matrix, SolveResult& out) {
  smat* A = call.A ? call.A : const_cast<smat*>(build_matrix);
  // The products with A run over rows on several threads (built at the first product).
  const smat_detail::TwinForRun twin(A);
  const auto count = static_cast<std::uint32_t>(n);
  const std::size_t doubles = static_cast<std::size_t>(n) * (is_complex ? 2 : 1);
  call.b = is_complex ? vec_new_from_cpx(count, b) : vec_new_from(count, b);
  call.start = is_complex ? vec_new_from_cpx(count, x) : vec_new_from(count, x);
  call.x = is_complex ? vec_new_cpx(count) : vec_new(count);
  vec_copy_from(call.x, x);
  call.best = is_complex ? vec_new_cpx(count) : vec_new(count);
  vec_copy(call.best, call.x);
  // The residual reduction criterion is judged against the start vector's residual.
  double start_residual = 0.0;
  if (p.stop_criterion == 2) start_residual = residual_norm(A, call.start, call);

  out.memory = 32.0 * (n + 3.0);
  _mork_print_stat_msg("Inf norm of right hand side %e", vec_inf_norm(call.b));
  _mork_print_stat_msg("MaxItersNoImprovement is %d", p.max_iters_no_improvement);
  path::MethodCall run{A, call.x, call.best, call.b, ::precon, &p, 0};
  // A run the host's termination hook ends has met the host's own test (BiCGSTAB and SQMR ask it).
  vdx::mork::hook_ended_run() = false;
  int steps = 0;
  {
    const StepMonitorForRun monitor(p.verbosity, call.b, method.method);
    steps = method.run(run);
  }
  const bool by_hook = vdx::mork::hook_ended_run();
  int status = run.status;
  out.memory += method.memory(n, p) + static_cast<double>(twin.bytes());
  _mork_print_stat_msg("\n IterativeMorkScalar: status %d.", status);
  // A refused allocation inside the method (or the preconditioner's apply) is the call's
  // memory failure. Any other failure inside it comes after the build, on a call the checks
  // accepted: a run that did not reach its test (-100), judged below on what it left.
  if (status == -2) return status;
  if (status == -1) status = -100;

  // The residual of what the caller receives, against the caller's right-hand side.
  double nr = residual_norm(A, call.best, call);
  const double nb = vec_euclid_norm(call.b);
  // Success is the x returned meeting the caller's test, whatever the method's own estimate
  // said (a NaN meets none): the relative residual at or below the tolerance (criterion 0; the
  // residual itself for criterion 1, against the start vector's for criterion 2). A run that
  // ends above it keeps the method's own failure status, or -100.
  const auto relative = [nb](double r) { return nb > 0.0 ? r / nb : r; };
  const double bound = p.stop_criterion == 2 ? p.tolerance * start_residual : p.tolerance;
  if (status == 0 && !by_hook && !((p.stop_criterion == 0 ? relative(nr) : nr) <= bound)) status = -100;
  // A run that missed its test hands back the one of its best iterate, its last iterate and
  // the start vector with the smallest true residual (the first of them on a tie; a NaN
  // residual loses to any number).
  const vec* handed = call.best;
  if (status != 0) {
    for (const vec* other : {static_cast<const vec*>(call.x), static_cast<const vec*>(call.start)}) {
      const double r = residual_norm(A, other, call);
      if (r < nr || (std::isnan(nr) && !std::isnan(r))) {
        nr = r;
        handed = other;
      }
    }
  }
  const double rel = relative(nr);
  _mork_print_stat_msg("\nResidual against original matrix:  %e\n", rel);
  out.status = status;
  out.iterations = std::max(steps, 0);
  out.rel_residual = rel;
  if (handed->v != x) std::memcpy(x, handed->v, doubles * sizeof(double));
  if (solution_over_b == 1) std::memcpy(b, handed->v, doubles * sizeof(double));
  return 0;
}

int run_call(MorkPars& p, const CallPlan& plan, int n, int is_complex, int mtype, const std::int32_t* ia,
             const std::int32_t* ja, const double* a, double* b, int solution_over_b, double* x, MorkInfo* info,
             double* rel_residual, int* iterations, const BuildOutputs& outputs) {
  if (plan.phase->releases) {
    release_current(plan.phase->phase);
    return 0;
  }
  CallRecords call;
  call.A = private_matrix(n, *plan.kind, ia, ja, a);
  if (plan.phase->builds) {
    const auto start = std::chrono::steady_clock::now();
    const int failed = build_preconditioner(p, *plan.precon, *plan.phase, n, mtype, call, outputs);
    summary.setup_seconds = seconds_since(start);
    if (failed) return failed;
  }
  // The preconditioner's own term and results (of the code it was built with).
  const path::PreconCode* built = path::find_precon(current.precon_type);
  if (built && !built->builds_nothing && ::precon) summary.precon = built->kind;
  if (!plan.phase->solves) return 0;
  summary.method = plan.method->method;
  SolveResult result;
  const auto start = std::chrono::steady_clock::now();
  const int failed = solve(p, *plan.method, n, is_complex, b, solution_over_b, x, call, current.A, result);
  summary.solve_seconds = seconds_since(start);
  if (failed) return failed;
  summary.solved = true;
  summary.steps = result.iterations;
  summary.rel_residual = result.rel_residual;
  if (built && built->memory && ::precon) result.memory += built->memory(::precon);
  if (info && built && built->report && ::precon) built->report(::precon, *info);
  if (iterations) *iterations = result.iterations;
  if (rel_residual) *rel_residual = result.rel_residual;
  if (info) {
    info->iterations = result.iterations;
    info->rel_residual = result.rel_residual;
    info->reserved_word_1 = 0;
    info->reserved_word_2 = 0;
    info->memory_kb = result.memory / 1024.0;
  }
  return result.status;
}

}  // namespace

}  // namespace vdx::mork

extern "C" int IterativeMorkScalar(int /*reserved*/, MorkPars* pars, int n, int is_complex, int mtype,
                                   std::int32_t* ia, std::int32_t* ja, double* a, double* b, int phase,
                                   int solution_over_b, double* x, MorkInfo* info, int* expected_neg,
                                   int* n_perturbed, int* n_pos, int* n_neg, double* log_det, int* factor_nnz,
                                   double* rel_residual, int* iterations) {
  using namespace vdx::mork;
  if (!pars) return -1;
  int status = 0;
  const int failure = run_guarded([&] {
    const std::lock_guard<std::recursive_mutex> lock(iterative_path_mutex());
    const LogLevelForCall level(pars->verbosity);
    // The kinds that report inertia, log-determinant and factor size write them after their
    // set-up; the computed counts are returned as computed.
    (void)expected_neg;
    const BuildOutputs outputs{n_perturbed, n_pos, n_neg, log_det, factor_nnz};
    CallPlan plan;
    summary = CallSummary{};
    status = check_iterative_call(*pars, n, is_complex, mtype, ia, ja, a, b, phase, solution_over_b, x, plan);
    summary.ran = status == 0;
    if (status == 0)
      status = run_call(*pars, plan, n, is_complex, mtype, ia, ja, a, b, solution_over_b, x, info, rel_residual,
                        iterations, outputs);
  });
  return failure != 0 ? failure : status;
}
