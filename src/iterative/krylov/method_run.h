// What every run of a method does first and how its exported form reports the library's
// failure, written once for all methods: the operand checks, the best iterate started as the
// start vector, the start line "[<METHOD> solving (<precon> prec.)...]" and the criterion's
// debug line, the run's timer; the closing line and the solver record's results; and the guard
// that turns a failure into the run's status.
#pragma once

#include <cstdint>
#include <cstdio>
#include <new>

#include "iterative/krylov/solver.h"
#include "iterative/runtime/mork_runtime.h"

namespace vdx::mork::krylov {

// A square A with values, x and b of its order, of A's value type (real when real_only), and
// x_best, when given, like x.
inline void check_operands(const smat* A, const vec* x, const vec* x_best, const vec* b, bool real_only = false) {
  VANDRIX_MORK_CHECK(A);
  VANDRIX_MORK_CHECK(x);
  VANDRIX_MORK_CHECK(b);
  VANDRIX_MORK_CHECK(A->m == static_cast<std::uint32_t>(x->n));
  VANDRIX_MORK_CHECK(A->m == static_cast<std::uint32_t>(b->n));
  VANDRIX_MORK_CHECK(A->m == A->n);
  VANDRIX_MORK_CHECK(A->a != nullptr);
  VANDRIX_MORK_CHECK(x->is_complex == A->is_complex && b->is_complex == A->is_complex);
  if (real_only) VANDRIX_MORK_CHECK(A->is_complex == 0);
  if (x_best) {
    VANDRIX_MORK_CHECK(x_best->n == x->n);
    VANDRIX_MORK_CHECK(x_best->is_complex == x->is_complex);
  }
}

// The opening of a run with the method's own start line (already formatted): the operands
// checked, x_best := the start vector (so that it never holds other memory), the start line
// and the criterion's debug line (unit: the method's source unit), and the timer started.
inline void open_run_line(const char* unit, const char* start_line, const smat* A, vec* x, vec* x_best,
                          const vec* b, int criterion, timeval& timer, bool real_only = false) {
  check_operands(A, x, x_best, b, real_only);
  if (x_best) vec_copy(x_best, x);
  _mork_print_stat_msg("%s", start_line);
  debug_line(unit, "     - Using %s stopping criterion.", criterion_name(criterion));
  start_timing(&timer);
}

// The same with the start line "[<METHOD> solving (<precon> prec.)...]".
inline void open_run(const char* unit, const char* method, const smat* A, vec* x, vec* x_best, const vec* b,
                     const precon* P, int criterion, timeval& timer, bool real_only = false) {
  char line[128];
  std::snprintf(line, sizeof line, "[%s solving (%s prec.)...]", method, precon_name(P));
  open_run_line(unit, line, A, x, x_best, b, criterion, timer, real_only);
}

// The closing of a run: the line "[<METHOD> took <s> secs., <steps> its., <label> <r>]" (label
// "rel.res.:" unless the method names it otherwise), and S (when given) receives the steps and
// the relative residual. Returns the steps.
inline int close_run(const char* method, const timeval& timer, int steps, double relres, solver* S,
                     const char* label = "rel.res.:") {
  _mork_print_stat_msg("[%s took %f secs., %3d its., %s %e]", method, get_time_span(&timer), steps, label, relres);
  if (S) {
    S->iterations = steps;
    S->rel_residual = relres;
  }
  return steps;
}

// The closing of SYMMLQ and MINRES: their norm estimates, the text of the row they ended
// with, and the closing line with the label "rel. res.:".
inline int close_lanczos_run(const char* method, const timeval& timer, int steps, double relres, solver* S,
                             double anorm, double acond, double rnorm, double ynorm, const char* text) {
  _mork_print_stat_msg("A_norm: %e, A_cond: %e", anorm, acond);
  _mork_print_stat_msg("r_norm: %e, y_norm: %e", rnorm, ynorm);
  _mork_print_stat_msg(" %s: %s.", method, text);
  return close_run(method, timer, steps, relres, S, "rel. res.:");
}

// run(st) for an exported form: its result, or, after the library's failure (or any other
// exception), the failure's code (-1, -2 for memory) both as the result and in *status.
template <class Run>
int guarded_run(int* status, Run&& run) {
  int local = 0;
  int& st = status ? *status : local;
  try {
    return run(st);
  } catch (const Failure& f) {
    st = f.error_code();
  } catch (const std::bad_alloc&) {
    st = -2;
  } catch (...) {
    st = -1;
  }
  return st;
}

// A method's run for the iterative path: run(met) returns the steps and sets met when the
// stopping test ended the run; *status := 0 then, -100 for any other end, the failure's code
// (-1, -2) after the library's failure.
template <class Run>
int status_run(int* status, Run&& run) {
  return guarded_run(status, [&](int& st) {
    st = 0;
    bool met = false;
    const int steps = run(met);
    st = met ? 0 : -100;
    return steps;
  });
}

}  // namespace vdx::mork::krylov
