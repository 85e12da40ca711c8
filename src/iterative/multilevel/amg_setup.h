// Classical algebraic multigrid AMG: the Ruge-Stueben C/F splitting of every level
// (aml_coarsen.h, on the block-condensed matrix for block size > 1), the F-first permutation,
// an interpolation W from the C- to the F-points (amg_interpolation.h), P = [W; I], R = P^T
// and the Galerkin product R A P for the next level; the coarsest level is factorized by the
// library's own direct solver (direct_factorize / direct_solve / direct_free). The V-cycle and
// the stand-alone iteration are in amg_solution.h.
//
// Life cycle: amg_new (the defaults below), the caller adjusts the parameters, one
// amg_setup_matrix, any number of cycles, amg_free. A second set-up on the same record
// replaces the hierarchy.
//
// Results. amg_setup_matrix returns 1 for a hierarchy built; everything else is a failed
// set-up that leaves no hierarchy (nlevels 0) and nothing allocated:
//    0  a refusal, after its error line: no record or matrix, a complex or non-square matrix,
//       a malformed one (index arrays), one holding a non-finite value or no nonzero value
//       (the smoothing's GMRES runs take no step on a zero operator), max_levels outside
//       1..64, a block size < 1 or one that does not divide the order (refused before anything
//       is built), an F row of the scalar interpolation whose diagonal is zero, a diagonal
//       block of the block interpolation that cannot be inverted;
//   <0  the direct solver's error code for a failed factorization of the coarsest level
//       (-2 memory, -4 a failed factorization, ...), or -1 (-2 for memory) after the
//       library's failure inside (for instance the splitting's priority check, which a
//       structurally unsymmetric pattern can violate).
// The cycles return -1 (-2 for memory) after the library's failure (a record that is not set
// up, vectors of another order, a failed smoothing or coarsest solve), x then undefined.
#pragma once

#include <cstdint>

#include "iterative/linalg/smat.h"
#include "iterative/linalg/vec.h"
#include "iterative/precon/precon.h"
#include "iterative/runtime/perm.h"

inline constexpr int kAmgMaxLevels = 64;

// One level of the hierarchy. Level k + 1's matrix is R_k (P A_k P^T) P_k, in the order of
// level k's coarse variables.
struct amg_level {
  smat* A;                       // level matrix in its own order (level 0: the caller's, or its full copy)
  std::int32_t owns_A;           // 1 when A belongs to the hierarchy
  smat* R;                       // restriction [W^T I], nc x m_k (not on the coarsest level)
  smat* P;                       // prolongation [W; I], m_k x nc
  std::uint32_t nc;              // coarse variables
  ::perm* perm;                  // the C/F permutation (p[old] = new): F first, in blocks of bs
  smat* A_ff;                    // F-F block of the permuted level matrix
  smat* A_fc;                    // F-C block
  direct_factorization* direct;  // the coarsest level's factorization, else null
};

// The hierarchy and its parameters.
struct amg {
  std::int32_t max_levels;  // levels at most, 1..64 (default 4)
  std::int32_t min_size;    // a level of order <= min_size bs is not coarsened (default 200)
  double strong_pos;        // strength threshold of positive couplings (default 0.5)
  double strong_neg;        // of negative couplings and of blocks (default 0.25)
  std::int32_t pre_smooth;  // stored, not read: the cycle smooths with five GMRES steps (default 2)
  std::int32_t pst_smooth;  // likewise (default 2)
  std::int32_t nlevels;     // levels built (0 before a set-up)
  std::int32_t bs;          // block size of the last set-up
  amg_level levels[kAmgMaxLevels];
};

extern "C" {

// A new record with the defaults, or null when memory is refused.
VANDRIX_MORK_API amg* amg_new();
// Builds the hierarchy for the real square matrix A (general storage, or the upper triangle
// of symmetric storage, which the hierarchy copies to full storage); A must outlive the
// hierarchy. bs = 1 splits variables, bs > 1 nodes of bs consecutive variables. Level k is
// the coarsest when max_levels is 1, when its order is <= min_size bs, or when it is level
// max_levels - 1. Returns 1, or the failed set-up's result (above).
VANDRIX_MORK_API int amg_setup_matrix(amg* ml, smat* A, int bs);
// Releases the record and everything it built (never the caller's matrix); null is ignored.
VANDRIX_MORK_API void amg_free(amg* ml);

}  // extern "C"

// The hook for a level matrix dump of the set-up: writes nothing.
void save_level_mat(const smat* S, const char* name_pattern, int level) noexcept;
