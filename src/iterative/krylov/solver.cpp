// The solver object, the stopping criteria's names, the termination hook and the vector dump.
#include "iterative/krylov/solver.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "iterative/krylov/method_run.h"
#include "iterative/krylov/solver_kernels.h"
#include "iterative/krylov/solver_qmr.h"
#include "iterative/linalg/product_twin.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

// Lets solver_solve hold its copy of the start vector in a unique_ptr, released on each way out.
struct VecRelease {
  void operator()(vec* v) const noexcept { vec_release(v); }
};

// Returns a pointer into the methods table itself, which lets solver_set_method_by_name compute
// the row index by subtraction.
const solver_method_row* find_method(const char* name) {
  if (!name) return nullptr;
  for (const solver_method_row& row : methods)
    if (strcasecmp(row.name, name) == 0) return &row;
  return nullptr;
}

}  // namespace

extern "C" {

const char* const mork_sc_names[kStoppingCriteria] = {"relative residual", "residual", "residual reduction"};

// One pointer serves the whole process, whereas the record of a run ended by it is kept per thread
// (hook_ended_run).
ipopt_function_fn IpoptFunction = nullptr;

solver* solver_new(const char* method) {
  return vdx::mork::guarded<solver*>(nullptr, [&] {
    auto* S = static_cast<solver*>(_mork_calloc(1, sizeof(solver)));
    S->maxiter = 100;
    S->epsilon = 1e-8;
    const solver_method_row* row = find_method(method);
    if (!row) {
      _mork_print_error_msg("Solver `%s' unknown, using BICGSTAB!", method ? method : "(null)");
      // The fallback is chosen by position: row 1 must stay BICGSTAB when the table is reordered,
      // or the message above becomes untrue.
      row = &methods[1];
    }
    S->method = row->method;
    S->name = row->name;
    return S;
  });
}

// Only the history belongs to the record. The preconditioner set by solver_set_precon is not
// released here.
void solver_free(solver* S) {
  if (!S) return;
  vec_release(S->residual_history);
  _mork_free(S);
}

void solver_set_maxiter(solver* S, int maxiter) {
  if (S) S->maxiter = maxiter;
}
void solver_set_epsilon(solver* S, double epsilon) {
  if (S) S->epsilon = epsilon;
}
void solver_set_precon(solver* S, precon* P) {
  if (S) S->precon = P;
}
void solver_set_param(solver* S, std::int64_t param) {
  if (S) S->param = param;
}

// The length is maxiter at the time of this call; a later solver_set_maxiter does not resize the
// vector.
vec* solver_set_residual_history(solver* S) {
  return vdx::mork::guarded<vec*>(nullptr, [&] {
    VANDRIX_MORK_CHECK(S != nullptr);
    VANDRIX_MORK_CHECK(S->maxiter >= 0);
    vec_release(S->residual_history);
    // Cleared before the allocation, so a failure in vec_new leaves null and not a pointer to the
    // released vector, which solver_free would release again.
    S->residual_history = nullptr;
    S->residual_history = vec_new(static_cast<std::uint32_t>(S->maxiter));
    return S->residual_history;
  });
}

int solver_set_method_by_name(solver* S, const char* name) {
  if (!S) return 0;
  const solver_method_row* row = find_method(name);
  if (!row) return 0;
  S->method = row->method;
  S->name = row->name;
  return static_cast<int>(row - methods) + 1;
}

// Runs the method, then judges x by a recomputed residual. With epsilon 1e-8, a final residual of
// 3e-6 and a start residual of 1e-7, x is set back to the start vector, rel_residual becomes 1e-7
// and the result is -100.
int solver_solve(solver* S, smat* A, vec* x, vec* b) {
  if (!S || !S->method) return -1;
  // No residual compares as less than or equal to NaN, so such a tolerance could never be met.
  if (std::isnan(S->epsilon)) {
    _mork_print_error_msg("solver_solve: the tolerance is NaN.");
    return -1;
  }
  using namespace vdx::mork::krylov;
  // Turns true once the start vector has been copied. It guards the restore at the end, since
  // refused operands also give -1 while start is still null.
  bool ran = false;
  std::unique_ptr<vec, VecRelease> start;
  const int result = guarded_run(nullptr, [&](int&) {
    check_operands(A, x, nullptr, b);
    // The products with A run over rows on several threads (built at the first product).
    const vdx::mork::smat_detail::TwinForRun twin(A);
    start.reset(vec_new_zero(static_cast<std::uint32_t>(x->n), x->is_complex));
    vec_copy(start.get(), x);
    // The flag outlives a run, so a value left by an earlier solve on this thread would otherwise
    // pass for this run's.
    vdx::mork::hook_ended_run() = false;
    ran = true;
    const int steps = vdx::mork::solver_run(S, A, x, b);
    // The method's own failure (x restored below); QMRPACK's row runs nothing.
    if (steps < 0) return steps;
    const bool by_hook = vdx::mork::hook_ended_run();
    double rel = vdx::mork::true_relative_residual(A, x, b);
    _mork_print_stat_msg("Residual against original matrix:  %e", rel);
    S->rel_residual = rel;
    // A NaN residual fails this comparison and goes on to the fallback below.
    if (S->method == solve_qmrpack || by_hook || rel <= S->epsilon) return steps;
    // Missed: the start vector is the other candidate (its residual formed only here).
    const double rel0 = vdx::mork::true_relative_residual(A, start.get(), b);
    // The second test is needed because rel0 < NaN is false: a final iterate that broke down must
    // still lose to a start vector with a finite residual.
    if (rel0 < rel || (std::isnan(rel) && !std::isnan(rel0))) {
      vec_copy(x, start.get());
      rel = rel0;
      _mork_print_stat_msg("The start vector is kept: its relative residual %e is the smaller.", rel0);
    }
    S->rel_residual = rel;
    return -100;
  });
  // Covers both a code returned by the method and a failure caught by guarded_run; start is
  // declared outside the lambda so that it still exists here.
  if ((result == -1 || result == -2) && ran) vec_copy(x, start.get());
  return result;
}

void SetIpoptCallbackFunction(ipopt_function_fn fn) { IpoptFunction = fn; }

int ipopt_test_function_(int* flag) {
  if (flag) *flag = IpoptFunction ? 1 : 0;
  return 1;
}

// The pointer is copied once, so the test and the call use the same function. A null n, iter,
// norm_b or norm_r gives the answer 0, which means go on; x and r are passed on untested.
int ipopt_terminate_(int* n, double* x, double* r, int* iter, double* norm_b, double* norm_r, int* result) {
  const ipopt_function_fn fn = IpoptFunction;
  const int answer = fn && n && iter && norm_b && norm_r ? fn(*n, x, r, *iter, *norm_b, *norm_r) : 0;
  if (result) *result = answer;
  return 1;
}

int vec_save_debug(const vec* v, int is_complex, const char* path) {
  if (!v || !path || !v->v) return 0;
  // A complex dump reads 2 n doubles.
  if (is_complex != 0 && v->is_complex != 1) return 0;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    _mork_print_error_msg("Could not open %s. \n", path);
    return 0;
  }
  // From here the stream owns the descriptor and fclose closes both; only a failed fdopen leaves
  // it to be closed by hand.
  std::FILE* f = ::fdopen(fd, "w");
  if (!f) {
    ::close(fd);
    _mork_print_error_msg("Could not open %s. \n", path);
    return 0;
  }
  // Once a write fails, ok stays false and the && skips the remaining writes.
  bool ok = true;
  if (is_complex == 0) {
    for (std::int32_t k = 0; k < v->n; ++k) ok = ok && std::fprintf(f, "%24.16e\n", v->v[k]) > 0;
  } else {
    // Complex entries are interleaved: entry k has its real part at 2k and its imaginary part at
    // 2k + 1.
    for (std::int32_t k = 0; k < v->n; ++k) ok = ok && std::fprintf(f, "%24.16e\n", v->v[2 * k]) > 0;
    ok = ok && std::fprintf(f, " complex values \n") > 0;
    for (std::int32_t k = 0; k < v->n; ++k) ok = ok && std::fprintf(f, "%24.16e\n", v->v[2 * k + 1]) > 0;
  }
  // fclose stands first so that the stream is closed even after a failed write. Its own result
  // matters too, since buffered data may fail only when flushed.
  if (std::fclose(f) != 0 || !ok) {
    _mork_print_error_msg("Could not close %s.", path);
    return 0;
  }
  return 1;
}

}  // extern "C"

namespace vdx::mork {

int call_hook(int n, double* x, double* r, int iter, double norm_b, double norm_r) {
  int result = 0;
  ipopt_terminate_(&n, x, r, &iter, &norm_b, &norm_r, &result);
  return result;
}

namespace {
struct StepMonitor {
  const vec* b = nullptr;
  const char* method = "";
};
// Kept per thread, so solves running on different threads do not disturb each other's monitor.
// Only the address of b is held.
thread_local StepMonitor step_monitor;
}  // namespace

void arm_step_monitor(const vec* b, const char* method) noexcept { step_monitor = {b, method ? method : ""}; }

// The armed run is recognised by the address of b, not by its content. The flush makes each line
// appear while the run is still going.
void monitor_step(const vec* b, int step, double estimate) noexcept {
  if (!b || b != step_monitor.b) return;
  std::printf("[VANDRIX] %s step %d: relative residual estimate %.6e\n", step_monitor.method, step, estimate);
  std::fflush(stdout);
}

bool& hook_ended_run() {
  thread_local bool ended = false;
  return ended;
}

// The history is only ever shortened: with 100 entries and 37 iterations it ends with 37, and a
// count above its length leaves it alone. The resize has its own guard, so its failure does not
// replace the method's result.
int solver_run(solver* S, smat* A, vec* x, vec* b) {
  if (!S || !S->method) return -1;
  const int result = S->method(A, x, b, S->precon, S->maxiter, S, S->epsilon);
  if (S->residual_history) {
    const std::int32_t keep = S->iterations < 0 ? 0 : S->iterations;
    if (keep <= S->residual_history->n) {
      guarded(0, [&] {
        vec_resize(S->residual_history, static_cast<std::uint32_t>(keep));
        return 0;
      });
    }
  }
  return result;
}

double true_relative_residual(const smat* A, const vec* x, const vec* b) {
  krylov::Work r(x->n, x->is_complex != 0);
  smat_calc_residual(r, A, x, b);
  const double nr = vec_euclid_norm(r), nb = vec_euclid_norm(b);
  return nb > 0.0 ? nr / nb : nr;
}

}  // namespace vdx::mork
