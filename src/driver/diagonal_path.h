// The diagonal fast path: a matrix that stores exactly its diagonal needs no analysis and no
// factorization. The body of the solver entry asks diagonal_fast_path first; when the call is
// a diagonal one it is answered here and the handle is never set up or touched.
//
//   x(i, k) = b(i, k) / a(i)            solving phases, every right-hand side k
//   a(i)   := 1 / a(i)                  phase -22 (the inverse of a diagonal is its diagonal)
//   inertia = (#{a(i) > 0}, #{a(i) < 0}),  log|det A| = sum_i log|a(i)|   (real kinds)
//
// A zero, NaN or infinite diagonal entry makes the system unusable: the routines below report
// the first such row r as -r, and the entry turns that into error -7. A NaN or infinity in b
// is bad input (-1), one in the solution (an overflow of b(i) / a(i)) a failed solve (-4).
#pragma once

#include <cstdint>

namespace vdx::driver {

// One call of the diagonal solvers on diag(a(1..n)) with nrhs columns. Complex kinds store
// each value as a pair of doubles (real part first); b and x are n x nrhs, column-major.
struct DiagonalSystem {
  std::int64_t n = 0;
  std::int64_t nrhs = 1;
  const double* a = nullptr;
  const double* b = nullptr;
  double* x = nullptr;
  double* b_out = nullptr;  // receives a copy of the solution when iparm(6) = 1, else null
  bool solve = false;       // false: only the checks (and the inertia of the real kinds)
  int threads = 0;          // team size of the solve; below 1 the runtime's default
};

// Inertia and log-determinant of a real diagonal.
struct DiagonalInertia {
  int positive = 0;
  int negative = 0;
  double log_determinant = 0.0;
};

// True when rows 1..n hold exactly their diagonal entry: ia(i) = i for i = 1..n+1 and
// ja(i) = i for i = 1..n (1-based). Reads ja only after ia(1) = 1 and ia(n+1) = n+1 hold,
// so it never leaves the arrays of a well-formed CSR matrix. n must be at least 1.
bool is_diagonal_pattern(int n, const int* ia, const int* ja);

// Handles the diagonal branches of a call of the solver entry (steps 4 and 5 of its body).
// Returns true when the call was answered here (error set), false when the call must go on
// to the general driver. Never touches pt.
bool diagonal_fast_path(const int* mtype, const int* phase, const int* n, void* a, const int* ia,
                        const int* ja, const int* nrhs, int* iparm, const int* msglvl, void* b,
                        void* x, int* error, double* dparm);

}  // namespace vdx::driver

// The diagonal solvers and inverses. Each returns 0, or -r for the first row r whose entry is
// zero or not finite (nothing is then written). The solvers leave b and x alone when
// `solve` is false; the inverses overwrite a(1..n) with the reciprocals.
int diag_vandrix_(const vdx::driver::DiagonalSystem& system, vdx::driver::DiagonalInertia& inertia);
int c_diag_vandrix_(const vdx::driver::DiagonalSystem& system);
int diag_vandrix_inv_(std::int64_t n, double* a);
int c_diag_vandrix_inv_(std::int64_t n, double* a);
