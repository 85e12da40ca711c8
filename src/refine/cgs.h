// CGS and CG acceleration of the refinement: Krylov iterations on A x = b that start from the
// solution of the direct solve and use the factorization as the preconditioner M. Every
// application of M^-1 is a full solve with the current factor (a callback here, so the
// iteration does not depend on the solves); every product is the CSR product of
// refine/matvec.h with the caller's matrix (A^T throughout for a transposed solve). All
// right-hand sides iterate together; each has its own scalars.
//
// Convergence measure: the relative residual of the iterate x_k, the largest over the
// right-hand-side columns,
//   rel = sqrt( max_j ||b_j - A x_j||_2^2 / ||b_j||_2^2 ),
// computed from an explicit product with A (not from the recurrences), at the start and after
// every step; the iteration stops with success as soon as rel < tol, so the x it returns is
// the one measured. A column with b_j = 0 counts with 0 when its residual is 0 too, and as
// infinite otherwise. A column whose residual is below tol takes no more steps while the
// others go on. The iteration count is the number of steps (0 when the starting solution
// already meets the tolerance).
//
// Real members run CGS (|K| != 2) or CG (|K| = 2); the complex member runs CGS only, with the
// unconjugated bilinear form sum u_i w_i for rho and sigma and squared moduli for the norms.
//
// Result codes (iparm(20) is the count on success, result - 10 count on failure):
//        0  converged: rel < tol
//       -1  rel above the divergence bound, or not a finite number
//       -2  at the half-way check the best rel so far was above sqrt(tol)
//       -3  the iteration cap was reached
//       -4  the work array is too short (internal_error -2)
//       -6  a preconditioner solve failed (internal_error -3)
//        1  |rho| > 1e15 |rho_old|          2  |beta| < 1e-45
//        3  |rho| > 1e15 |sigma|, or sigma = 0 in the first step
//        4  |alpha| < 1e-10
//        5  CG breakdown: (p, A p) negligible against rho before convergence
//   -999990 CG asked of the complex member
// On every failure x is the best iterate seen (the one of the smallest relative residual, the
// starting solution included), never a diverged or NaN one, and the factor should be renewed
// before the next accelerated solve (refactor_needed). No allocation: all vectors live in the
// caller's work array.
#pragma once

#include <complex>
#include <functional>
#include <span>
#include <string>

#include "refine/matvec.h"

namespace vdx::refine {

// Applies M^-1 to all nrhs columns: solution := M^-1 rhs (distinct arrays, n x nrhs each;
// rhs is left alone). Returns false when the solve failed.
template <class T>
using Preconditioner = std::function<bool(const T* rhs, T* solution)>;

struct AccelerationOptions {
  int method = 1;                   // K: |K| = 2 CG, any other nonzero K CGS
  double tolerance = 1e-12;         // tol of rel, the relative residual
  int max_iter = 100;               // the iteration cap
  int check_iter = 51;              // the half-way check iteration
  double divergence_bound = 10000;  // rel above it is divergence
  int nproc = 1;                    // threads of the products and vector kernels
  int msglvl = 0;                   // trace records on standard output when >= 1
  bool copy_solution_to_b = false;  // on success b := x (solution written over b)
};

struct AccelerationResult {
  int result = 0;
  int iterations = 0;            // steps made
  int internal_error = 0;        // 0, -2 (work array), -3 (solve failed)
  bool refactor_needed = false;  // set on every failure; success leaves the caller's flag
};

inline constexpr int cgs_result_cg_complex = -999990;

// Length in elements of T of the work array both methods need:
//   7 n nrhs + 9 nrhs + 2 nproc nrhs
// (seven blocks of n nrhs: residual, product and residual of the iterate, direction, q,
// correction, shadow residual and the best iterate; the scalars of each right-hand side and
// the norms of b; the product's accumulators).
long cgs_work_length(int n, int nrhs, int nproc) noexcept;

// The acceleration. b is read, and written only on success with copy_solution_to_b; x is the
// starting solution and the result.
AccelerationResult pre_cgs_vandrix_(const CsrView<double>& A, int nrhs, double* b, double* x,
                                    std::span<double> work, const AccelerationOptions& options,
                                    const Preconditioner<double>& solve);
AccelerationResult c_pre_cgs_vandrix_(const CsrView<std::complex<double>>& A, int nrhs, std::complex<double>* b,
                                      std::complex<double>* x, std::span<std::complex<double>> work,
                                      const AccelerationOptions& options,
                                      const Preconditioner<std::complex<double>>& solve);

// Trace numbers as the library prints them: the count right-aligned in four characters with
// a trailing point ("  3."), a real as 0.ddd, E, the exponent sign and two digits,
// right-aligned in `width` characters ("   0.123E-05"); exponents beyond 99 drop the E
// ("0.123-100"), NaN and infinities are spelled out.
std::string format_count(int count);
std::string format_exponent(double value, int width = 12);

// The three trace records of the acceleration (written only when level >= 1), one line each:
//   init:       text, the count, two reals          " cgs-init:  0.   0.123E-05   0.100E-11"
//   iteration:  text, the count, one real
//   header:     text, two reals
enum class TraceRecord { init, iteration, header };
void wr_test_cgs_(TraceRecord record, const char* text, int count, const double* values, int level);

}  // namespace vdx::refine
