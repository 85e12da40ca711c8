// Smoothed aggregation SMAGGR: every level's variables (or bs x bs blocks of them) are grouped
// into aggregates by strength of coupling (aml_aggregation.h), the piecewise-constant
// tentative prolongation is smoothed by one damped Jacobi step of the thinned level matrix,
// R = P^T and the next level is R A P. The V-cycle smooths with symmetric Gauss-Seidel
// (sgs_iter) and solves the coarsest level with the library's own direct solver
// (direct_factorize / direct_solve / direct_free).
//
// Life cycle: smaggr_new (the defaults below), the caller adjusts the parameters, one
// smaggr_setup_matrix, any number of cycles (smaggr_solve_rec, smaggr_solve), smaggr_free. A
// second set-up on the same record replaces the hierarchy.
//
// Results. smaggr_setup_matrix returns 1 for a hierarchy built; everything else is a failed
// set-up that leaves no hierarchy (nlevels 0) and nothing allocated:
//    0  a refusal, after its error line: no record or matrix, a complex or non-square matrix,
//       a malformed one (index arrays) or one holding a non-finite value, max_levels < 1, a
//       block size < 1 or one that does not divide the order, a level to be coarsened with a
//       row that stores no diagonal or a zero one (the damped Jacobi step divides by it);
//   <0  the direct solver's error code for a failed factorization of the coarsest level
//       (-2 memory, -4 a failed factorization, ...), or -1 (-2 for memory) after the
//       library's failure inside.
// The cycles return -1 (-2 for memory) after the library's failure (a record that is not set
// up, vectors of another order, a failed coarsest solve, a non-finite residual in
// smaggr_solve), x then undefined.
#pragma once

#include <cstdint>

#include "iterative/linalg/smat.h"
#include "iterative/linalg/vec.h"
#include "iterative/precon/precon.h"

// One level of the hierarchy.
struct smaggr_level {
  smat* A;                       // level matrix (level 0: the caller's, or its full-storage copy)
  std::int32_t owns_A;           // 1 when A belongs to the hierarchy
  smat* P;                       // prolongation, m_k x m_{k+1} (not on the coarsest level)
  smat* R;                       // restriction P^T
  double eps;                    // the level's strength threshold
  direct_factorization* direct;  // the coarsest level's factorization, else null
};

// The hierarchy and its parameters (fields named as the multilevel parameter record names
// them).
struct smaggr {
  std::int32_t max_levels;      // levels at most (default 5)
  std::int32_t min_size;        // a level of this order or smaller is not coarsened (default 10000)
  double sparsify_fact;         // strength threshold of level 0 (default 0.08)
  double sparsify_base;         // eps_k = sparsify_fact sparsify_base^k (default 0.5)
  double omega;                 // damping of the prolongation smoothing (default 2/3)
  std::int32_t pre_smooth;      // symmetric Gauss-Seidel sweeps before the correction (default 2)
  std::int32_t pst_smooth;      // and after it (default 2)
  std::int32_t nlevels;         // levels built (0 before a set-up)
  std::int32_t bs;              // block size of the last set-up
  smaggr_level* levels;         // level_capacity records, the first nlevels in use
  std::int32_t level_capacity;  // records allocated by the last set-up
};

extern "C" {

// A new record with the defaults, or null when memory is refused.
VANDRIX_MORK_API smaggr* smaggr_new();
// Builds the hierarchy for the real square matrix A (general storage, or the upper triangle
// of symmetric storage, which the hierarchy copies to full storage); A must outlive the
// hierarchy. bs = 1 aggregates variables, bs > 1 blocks of bs consecutive variables. For
// k = 0, 1, ...: a level of order <= min_size, or level max_levels - 1, is the coarsest;
// else eps_k = sparsify_fact sparsify_base^k, the aggregation (of the block-condensed matrix
// when bs > 1), the tentative prolongation, P = (I - omega D^-1 A_eps) Pt, R = P^T and the
// next level R A P. The coarsest level is factorized by the direct solver. Returns 1, or the
// failed set-up's result (above).
VANDRIX_MORK_API int smaggr_setup_matrix(smaggr* ml, smat* A, int bs);
// One V-cycle from level k on x (start vector, result) with right-hand side b, both of level
// k's order: pre_smooth sweeps, the coarse correction x += P (cycle on R (b - A x)),
// pst_smooth sweeps; the coarsest level is solved directly. Returns ||b - A x||_2 after the
// pre-smoothing (0 on the coarsest level), or -1 (-2 for memory) after a failure.
VANDRIX_MORK_API double smaggr_solve_rec(smaggr* ml, int k, vec* x, vec* b);
// The stand-alone iteration from x: cycles until maxit cycles (at least one) or until the
// residual norm after a cycle's pre-smoothing is <= tol (an absolute bound). spare is not
// read. Returns the cycles run, or -1 (-2 for memory) after a failure.
VANDRIX_MORK_API int smaggr_solve(smaggr* ml, vec* x, vec* b, vec* spare, int maxit, double tol);
// Releases the record and everything it built (never the caller's matrix); null is ignored.
VANDRIX_MORK_API void smaggr_free(smaggr* ml);

}  // extern "C"
