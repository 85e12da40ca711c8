// The solver object of the iterative library, the method table, the stopping criteria, the
// termination hook of a host optimizer and the vector dump.
//
// Conventions of every method (SQMR, BiCGSTAB, GMRES, PCG, QMR, ...; SYMMLQ, MINRES, PCG2 and
// GS have forms of their own, told in their headers):
// - Method-table form: solve_<m>(A, x, b, P, maxiter, S, epsilon) -> the step counter.
// - Parameter form: solve_<m>_param(A, x, x_best, b, P, maxiter, tol, noimp, criterion, S)
//   (SQMR inserts an int* status before the criterion, GMRES the restart length after it).
//   x holds the start vector and ends
//   as the final iterate; x_best (optional) starts as a copy of the start vector and ends as
//   the best iterate; P is applied only through precon_solve (null: M = I); S (optional)
//   receives rel_residual and iterations at the end.
// - Stopping criteria (mork_sc_names): 0 relative residual e / beta_b < tol, 1 residual
//   e < tol, 2 residual reduction e < tol e_0; any other value never converges.
// - Best iterate: the smallest residual seen (starting at 1e32); a step that does not
//   improve it counts, and more than noimp such steps in a row end the run.
// - The termination hook IpoptFunction, when registered, is asked at every step of SQMR and
//   BiCGSTAB and ends the run when it answers nonzero.
// - Methods are written once over the value type; only SQMR runs complex vectors.
// - The exported entries catch the library's failure (a violated precondition, a refused
//   allocation): a method then returns -1 (-2 for memory) and writes its status so.
//
// Exported names of the methods, kinds and solver object (for the shared library's list):
//   solver_new solver_free solver_set_maxiter solver_set_epsilon solver_set_precon
//   solver_set_param solver_set_residual_history solver_set_method_by_name solver_solve
//   methods mork_sc_names IpoptFunction SetIpoptCallbackFunction ipopt_test_function_
//   ipopt_terminate_ vec_save_debug
//   solve_sqmr solve_sqmr_param solve_sqmr_param_drave solve_sqmr_right_param
//   solve_sqmr_lo_param solve_bicgstab solve_bicgstab_param solve_gmres solve_gmres_param
//   solve_pcg solve_pcg_param solve_pcg2 gs_iter gs_iter_from_to sgs_iter solve_gs solve_qmr
//   solve_qmr_param solve_qmrpack solve_symmlq solve_symmlq_shift solve_minres solve_gmresdr
//   solve_gmresdr_param
//   preconditioners precon_new_by_name precon_setup precon_solve precon_solve_trans
//   precon_free dummy_class precon_dummy_create precon_dummy precon_dummy_free diag_class
//   precon_diag_create precon_diag_setup precon_diag precon_diag_free sor_class
//   precon_sor_create precon_sor_create_param precon_sor_setup precon_sor precon_sor_free
#pragma once

#include <cstdint>

#include "iterative/precon/precon.h"
#include "iterative/linalg/smat.h"
#include "iterative/linalg/vec.h"

struct solver;

// The method-table form.
using solver_method_fn = int (*)(smat* A, vec* x, vec* b, precon* P, int maxiter, solver* S, double epsilon);

// The record, in this field order.
struct solver {
  solver_method_fn method;  // the chosen row's method
  std::int64_t param;       // set by solver_set_param; no method reads it
  const char* name;         // the chosen row's name
  ::precon* precon;         // handed to the method (not owned); null: none
  double epsilon;           // tolerance, 1e-8 after solver_new
  std::int32_t maxiter;     // step limit, 100 after solver_new
  double rel_residual;      // written by the method at its end
  std::int32_t iterations;  // written by the method at its end
  vec* residual_history;    // optional, owned
};

// A row of the method table.
struct solver_method_row {
  char name[32];
  solver_method_fn method;
};

inline constexpr int kSolverMethods = 11;
inline constexpr int kStoppingCriteria = 3;

// The host's termination function: (n, x, r, iter, norm_b, norm_r) -> nonzero to stop.
using ipopt_function_fn = int (*)(int n, double* x, double* r, int iter, double norm_b, double norm_r);

extern "C" {

// The 11 methods by name, in search order: GS, BICGSTAB, QMR, SQMR, QMRPACK, PCG, PCG2,
// GMRES, GMRESDR, SYMMLQ, MINRES.
VANDRIX_MORK_API extern const solver_method_row methods[kSolverMethods];
// 0 "relative residual", 1 "residual", 2 "residual reduction".
VANDRIX_MORK_API extern const char* const mork_sc_names[kStoppingCriteria];
// The registered termination function, or null (the initial state).
VANDRIX_MORK_API extern ipopt_function_fn IpoptFunction;

// A zeroed record, maxiter 100, epsilon 1e-8, the first row whose name equals `method`
// ignoring case; no match: BICGSTAB, with the error "Solver `%s' unknown, using BICGSTAB!".
VANDRIX_MORK_API solver* solver_new(const char* method);
VANDRIX_MORK_API void solver_free(solver* S);
VANDRIX_MORK_API void solver_set_maxiter(solver* S, int maxiter);
VANDRIX_MORK_API void solver_set_epsilon(solver* S, double epsilon);
VANDRIX_MORK_API void solver_set_precon(solver* S, precon* P);
VANDRIX_MORK_API void solver_set_param(solver* S, std::int64_t param);
// residual_history := a new vector of maxiter entries (not initialised); returned.
VANDRIX_MORK_API vec* solver_set_residual_history(solver* S);
// The row index + 1 after choosing the row; 0 and S unchanged for no match.
VANDRIX_MORK_API int solver_set_method_by_name(solver* S, const char* name);
// The record's method with its precon, maxiter and epsilon from the start vector x; the history
// is cut to the step count. The answer is judged on the x returned, not on the method's own
// estimate: rel_residual := ||b - A x|| / ||b|| (||b - A x|| for b = 0), recomputed; the
// method's result when that meets epsilon (or the host's termination function ended the run),
// else -100 with x the better of the final iterate and the start vector by that residual. The
// row QMRPACK keeps its 1 and the start vector. -1 for refused operands or a NaN epsilon (x
// untouched), -1/-2 when the method fails (x restored to the start vector).
VANDRIX_MORK_API int solver_solve(solver* S, smat* A, vec* x, vec* b);

// IpoptFunction := fn (null clears it).
VANDRIX_MORK_API void SetIpoptCallbackFunction(ipopt_function_fn fn);
// *flag := 1 when a function is registered, else 0; returns 1.
VANDRIX_MORK_API int ipopt_test_function_(int* flag);
// *result := the registered function's answer (0 when none is registered); returns 1.
VANDRIX_MORK_API int ipopt_terminate_(int* n, double* x, double* r, int* iter, double* norm_b, double* norm_r,
                                      int* result);

// Writes v's entries one a line ("%24.16e"); complex: the real parts, " complex values ",
// the imaginary parts. The file is opened without following a symlink. Returns 1, or 0
// when the file cannot be opened, written or closed.
VANDRIX_MORK_API int vec_save_debug(const vec* v, int is_complex, const char* path);

// Every row's method is declared with its method (solver_<method>.h).

}  // extern "C"

namespace vdx::mork {

// The criterion test of every method: e the current residual norm, nb the reference norm
// of the right-hand side, e0 the initial residual norm. A NaN never passes.
inline bool criterion_met(int criterion, double tol, double e, double nb, double e0) {
  switch (criterion) {
    case 0: return e / nb < tol;
    case 1: return e < tol;
    case 2: return e < tol * e0;
    default: return false;
  }
}

// The criterion's name, "unknown" outside 0..2.
inline const char* criterion_name(int criterion) {
  return criterion >= 0 && criterion < kStoppingCriteria ? mork_sc_names[criterion] : "unknown";
}

// The hook's answer for the vectors' data (n entries of the iterate and of the residual).
int call_hook(int n, double* x, double* r, int iter, double norm_b, double norm_r);

// Whether the host's termination function ended the last BiCGSTAB or SQMR run on this thread:
// written by those methods at their end; a caller that judges a run clears it before the run
// and reads it after (a run the hook ended met the host's own test).
bool& hook_ended_run();

// The step monitor of the iterative path (message level 2 and above). arm_step_monitor arms it
// for the run whose right-hand side is b (null disarms it), so that solves inside a
// preconditioner stay silent; the methods call monitor_step at every step, which prints
// "[VANDRIX] <method> step <k>: relative residual estimate <e>" on standard output for the
// armed run only and does nothing else.
void arm_step_monitor(const vec* b, const char* method) noexcept;
void monitor_step(const vec* b, int step, double estimate) noexcept;

// The record's method as the method table gives it, the history cut to the step count: the
// method's own result, no judgement of x. The library's inner solves (smoothers, local
// systems) run through it.
int solver_run(solver* S, smat* A, vec* x, vec* b);

// ||b - A x|| / ||b|| (||b - A x|| for b = 0) of a square A and x, b of its order and kind.
double true_relative_residual(const smat* A, const vec* x, const vec* b);

}  // namespace vdx::mork
