// What every run of a method does first and how its exported form reports the library's
// failure, written once for all methods: the operand checks, the best iterate started as the
// start vector, the start line "[<METHOD> solving (<precon> prec.)...]" and the criterion's
// debug line, the run's timer; the closing line and the solver record's results; and the guard
// that turns a failure into the run's status.
#pragma once

#include <cstdint>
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

// The opening of a run: the operands checked, x_best := the start vector (so that it never
// holds other memory), the start line and the criterion's debug line (unit: the method's
// source unit), and the timer started.
inline void open_run(const char* unit, const char* method, const smat* A, vec* x, vec* x_best, const vec* b,
                     const precon* P, int criterion, timeval& timer, bool real_only = false) {
  check_operands(A, x, x_best, b, real_only);
  if (x_best) vec_copy(x_best, x);
  _mork_print_stat_msg("[%s solving (%s prec.)...]", method, precon_name(P));
  debug_line(unit, "     - Using %s stopping criterion.", criterion_name(criterion));
  start_timing(&timer);
}

// The closing of a run: the line "[<METHOD> took <s> secs., <steps> its., rel.res.: <r>]", and
// S (when given) receives the steps and the relative residual. Returns the steps.
inline int close_run(const char* method, const timeval& timer, int steps, double relres, solver* S) {
  _mork_print_stat_msg("[%s took %f secs., %3d its., rel.res.: %e]", method, get_time_span(&timer), steps, relres);
  if (S) {
    S->iterations = steps;
    S->rel_residual = relres;
  }
  return steps;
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

}  // namespace vdx::mork::krylov
