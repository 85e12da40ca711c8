#include "driver/diagonal_path.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <optional>

#include "core/matrix_kind.h"
#include "core/vector_kernels.h"
#include "driver/input_check.h"
#include "driver/options.h"
#include "driver/value_checks.h"
#include "vandrix.h"

namespace vdx::driver {
namespace {

using Complex = std::complex<double>;

// ---------------------------------------------------------------------------------------
// Scalar operations of the two value types.

bool usable(double v) { return v != 0.0 && std::isfinite(v); }
bool usable(const Complex& v) {
  return (v.real() != 0.0 || v.imag() != 0.0) && std::isfinite(v.real()) && std::isfinite(v.imag());
}

double divide(double num, double den) { return num / den; }

// Smith's division (core/scalar_traits.h).
Complex divide(const Complex& num, const Complex& den) {
  return vdx::core::smith_divide(num, den);
}

template <class T>
T reciprocal(const T& v) {
  return divide(T(1.0), v);
}

// Complex values arrive as pairs of doubles (real part first), the layout of std::complex.
template <class T>
const T* view(const double* p) {
  return reinterpret_cast<const T*>(p);
}
template <class T>
T* view(double* p) {
  return reinterpret_cast<T*>(p);
}

// -r for the first row r (1-based) whose entry is zero or not finite, else 0.
template <class T>
int first_unusable_row(std::int64_t n, const T* a) {
  for (std::int64_t i = 0; i < n; ++i)
    if (!usable(a[i])) return -static_cast<int>(i + 1);
  return 0;
}

// x(i, k) = b(i, k) / a(i) for every row i and column k; with b_out also b(i, k) := x(i, k).
// The rows are split into contiguous blocks (the static split of the vector kernels: thread t
// of T takes n div T rows, one more for the first n mod T threads); each thread writes only
// its own rows of x and b, so the copy over b needs no barrier. Every entry is divided, not
// multiplied by 1/a(i): a column's solution is then the same whatever nrhs is, and correctly
// rounded for the real kinds.
template <class T>
void solve_rows(const DiagonalSystem& s) {
  const std::int64_t n = s.n, nrhs = s.nrhs;
  const T* a = view<T>(s.a);
  const T* b = view<T>(s.b);
  T* x = view<T>(s.x);
  // A caller that passes one array as b and x already has the solution in b.
  T* b_out = s.b_out && s.b_out != s.x ? view<T>(s.b_out) : nullptr;
  // The call's thread count, settled as for every other call: a count the runtime cannot
  // start is the runtime's own.
  const int team = settle_thread_count(s.threads);
  core::for_each_block(n, team, core::grain_of<T>, [&](std::int64_t first, std::int64_t last) {
    for (std::int64_t k = 0; k < nrhs; ++k) {
      const T* bk = b + k * n;
      T* xk = x + k * n;
      for (std::int64_t i = first; i < last; ++i) xk[i] = divide(bk[i], a[i]);
      if (b_out) std::copy(xk + first, xk + last, b_out + k * n + first);
    }
  });
}

// a(i) := 1 / a(i) for every row, after all rows were found usable (a stays as it was
// otherwise).
template <class T>
int invert_in_place(std::int64_t n, double* values) {
  T* a = view<T>(values);
  if (const int bad = first_unusable_row(n, static_cast<const T*>(a))) return bad;
  for (std::int64_t i = 0; i < n; ++i) a[i] = reciprocal(a[i]);
  return 0;
}

// ---------------------------------------------------------------------------------------
// Reports of the entry.

bool answer(int* error, int code) {
  *error = code;
  return true;
}

bool missing_argument(int* error, int level, const char* name) {
  if (level != 0) std::printf("[VANDRIX] Argument %s is missing (null pointer)\n", name);
  return answer(error, VANDRIX_ERROR_INPUT);
}

// A result of the solvers or inverses: 0, or -r for an unusable row r (error -7).
bool solver_result(int* error, int level, int result) {
  if (result == 0) return answer(error, VANDRIX_OK);
  if (level != 0) std::printf("[VANDRIX] Diagonal entry of row %d is zero or not finite\n", -result);
  return answer(error, VANDRIX_ERROR_DIAGONAL);
}

// A solve's outcome: a NaN or infinity in the solution out of finite b and a (an overflow of
// b(i) / a(i)) is a failed solve, error -4.
bool solution_result(int* error, int level, const DiagonalSystem& s, const core::MatrixKind& kind) {
  if (vectors_finite(kind, s.n, s.nrhs, s.x)) return answer(error, VANDRIX_OK);
  if (level != 0) std::printf("[VANDRIX] The solution holds a NaN or infinite value\n");
  return answer(error, VANDRIX_ERROR_ZERO_PIVOT);
}

// The statistics of a diagonal matrix: n factor entries, no memory, no refinement, and the
// operation count n / 10^6 in millions.
void record_statistics(CallStatistics& stats, int n) {
  stats.factor_entries = n;
  for (auto& kb : stats.memory_kb) kb = 0;
  stats.cg_iterations = 0;
  stats.mflops = n / 1000000;
}

}  // namespace

bool is_diagonal_pattern(int n, const int* ia, const int* ja) {
  if (n < 1 || ia[0] != 1 || ia[n] != n + 1) return false;
  for (int i = 1; i < n; ++i)
    if (ia[i] != i + 1) return false;
  for (int i = 0; i < n; ++i)
    if (ja[i] != i + 1) return false;
  return true;
}

bool diagonal_fast_path(const int* mtype, const int* phase, const int* n, void* a, const int* ia, const int* ja,
                        const int* nrhs, int* iparm, const int* msglvl, void* b, void* x, int* error,
                        double* dparm) {
  // Positive phases are intercepted unless the caller chose the iterative path; phase -22
  // always. Everything else (the release phases) belongs to the front end.
  const int ph = *phase;
  const CallOptions options = read_call_options(iparm);
  // What the path produces for iparm and dparm, written back whichever way the call ends.
  CallStatistics stats;
  struct PublishAtEnd {
    const CallStatistics& stats;
    int* iparm;
    double* dparm;
    ~PublishAtEnd() { write_call_statistics(stats, iparm, dparm); }
  } publish_at_end{stats, iparm, dparm};
  const bool positive_phase = ph > 0 && options.iterative == 0;
  if (!positive_phase && ph != VANDRIX_PHASE_SELECTED_INVERSION) return false;
  const int level = msglvl ? *msglvl : 0;

  // Is the matrix diagonal? Decided without reading past ia(n+1) or ja(n).
  if (!mtype) return missing_argument(error, level, "mtype");
  if (!n) return missing_argument(error, level, "n");
  if (*n < 1) {
    if (level != 0) std::printf("[VANDRIX] The number of equations n = %d must be at least 1\n", *n);
    return answer(error, VANDRIX_ERROR_INPUT);
  }
  if (!ia) return missing_argument(error, level, "ia");
  if (ia[0] != 1 || ia[*n] != *n + 1) return false;
  if (!ja) return missing_argument(error, level, "ja");
  if (!is_diagonal_pattern(*n, ia, ja)) return false;

  // A diagonal matrix: the call ends here and the handle is never set up, which iparm(12) = -1
  // tells the release phases.
  if (positive_phase) {
    stats.transposed = -1;
    record_statistics(stats, *n);
  }
  const std::optional<core::MatrixKind> kind = core::MatrixKind::decode(*mtype);
  if (!kind) {
    if (level != 0) std::printf("[VANDRIX] Matrix type %d is not supported\n", *mtype);
    return answer(error, VANDRIX_ERROR_INPUT);
  }
  if (ph == VANDRIX_PHASE_ANALYSIS) return answer(error, VANDRIX_OK);  // nothing to analyse

  if (!a) return missing_argument(error, level, "a");
  const bool real = !kind->complex;
  auto* values = static_cast<double*>(a);

  // The inverse of a diagonal is the diagonal of reciprocals, formed in place.
  if (ph == VANDRIX_PHASE_SELECTED_INVERSION) {
    // A mode the call cannot honour is refused, as for a factor, with a unchanged.
    if (options.selinv_mode < 0 || options.selinv_mode > 2) {
      if (level != 0) std::printf("[VANDRIX] *** selected inversion: iparm(36) must be 0, 1 or 2\n");
      return answer(error, VANDRIX_ERROR_INPUT);
    }
    return solver_result(error, level, real ? diag_vandrix_inv_(*n, values) : c_diag_vandrix_inv_(*n, values));
  }

  DiagonalSystem system;
  system.n = *n;
  system.a = values;
  system.solve = ph % 10 == 3;
  if (system.solve) {
    if (!nrhs) return missing_argument(error, level, "nrhs");
    if (*nrhs < 1) {
      if (level != 0) std::printf("[VANDRIX] The number of right-hand sides nrhs = %d must be at least 1\n", *nrhs);
      return answer(error, VANDRIX_ERROR_INPUT);
    }
    if (!b) return missing_argument(error, level, "b");
    if (!x) return missing_argument(error, level, "x");
    if (!vectors_finite(*kind, *n, *nrhs, static_cast<const double*>(b))) {
      if (level != 0) std::printf("[VANDRIX] The right-hand side b holds a NaN or infinite value\n");
      return answer(error, VANDRIX_ERROR_INPUT);
    }
    system.nrhs = *nrhs;
    system.b = static_cast<const double*>(b);
    system.x = static_cast<double*>(x);
    if (options.solution_over_b == 1) system.b_out = static_cast<double*>(b);
    system.threads = options.threads;
  }

  int result = 0;
  if (real) {
    DiagonalInertia inertia;
    result = diag_vandrix_(system, inertia);
    if (result == 0) {
      stats.positive = inertia.positive;
      stats.negative = inertia.negative;
      stats.log_determinant = inertia.log_determinant;
    }
  } else {
    result = c_diag_vandrix_(system);
  }
  if (result == 0 && system.solve) return solution_result(error, level, system, *kind);
  return solver_result(error, level, result);
}

}  // namespace vdx::driver

using vdx::driver::DiagonalInertia;
using vdx::driver::DiagonalSystem;

// Real diagonal: the rows are checked in order while the inertia and log|det| are summed, so
// both are the same for every thread count; then the solve.
int diag_vandrix_(const DiagonalSystem& system, DiagonalInertia& inertia) {
  inertia = DiagonalInertia{};
  DiagonalInertia counted;
  for (std::int64_t i = 0; i < system.n; ++i) {
    const double d = system.a[i];
    if (!vdx::driver::usable(d)) return -static_cast<int>(i + 1);
    counted.log_determinant += std::log(std::fabs(d));
    if (d > 0.0)
      ++counted.positive;
    else
      ++counted.negative;
  }
  inertia = counted;
  if (system.solve) vdx::driver::solve_rows<double>(system);
  return 0;
}

// Complex diagonal: the checks, then the solve by Smith's division.
int c_diag_vandrix_(const DiagonalSystem& system) {
  using vdx::driver::Complex;
  if (const int bad = vdx::driver::first_unusable_row(system.n, vdx::driver::view<Complex>(system.a))) return bad;
  if (system.solve) vdx::driver::solve_rows<Complex>(system);
  return 0;
}

int diag_vandrix_inv_(std::int64_t n, double* a) { return vdx::driver::invert_in_place<double>(n, a); }

int c_diag_vandrix_inv_(std::int64_t n, double* a) {
  return vdx::driver::invert_in_place<vdx::driver::Complex>(n, a);
}
