// The multilevel incomplete LDL^T kind MILDLT, the default preconditioner of the iterative
// path for the symmetric and complex symmetric kinds. Each incomplete level reorders and
// scales its matrix, factors it with the tentative-pivoting incomplete LDL^T of
// precon_ildlt_stpiv_factorize.h keeping the postponed rows as an approximate Schur
// complement, splits the factor (the factor of the leading nF rows, the coupling V = -L21^T)
// and thins the Schur complement into the next level's matrix. The last level (small enough,
// or the level budget spent) is factored by the library's own direct solver. The apply solves
// level by level, recursing into the next level for the delayed rows; apply and transposed
// apply are one. On more than one thread (mork_threads) a level's substitutions run by level
// sets, with the bits of the sequential sweeps.
//
// Parameters: ipar[0] drop style, ipar[1] small-pivot mode, ipar[2] fill strategy, ipar[3] 2x2
// mode, ipar[4] level preordering style (0 identity, 1 METIS + equilibration, 2 AMD +
// equilibration, 3 METIS + 2x2 matching + scaling, 4 AMD + 2x2 matching + scaling), ipar[5]
// maximum number of levels (coarse level included; at most 1: the whole matrix goes to the
// direct solver), ipar[6] minimum level size, ipar[7] compensation (0 none, 1 for the record's
// target or, when it has none, for the vector of ones; 2 and other values are refused);
// dpar[0] drop tolerance, dpar[1] 1x1 threshold, dpar[2] fill factor, dpar[3] kappa, dpar[4]
// Schur-complement drop tolerance, dpar[5] 2x2 threshold, dpar[7] estimate strategy. Outputs:
// ipar[8] entries of the factors, couplings and coarse factor, ipar[10], ipar[11] positive
// and negative eigenvalues, ipar[12] perturbed pivots of the coarse level, dpar[32] the
// log-determinant of the unscaled matrix.
//
// The record's phase field says what the set-up does with the coarse level: 11 analyses it
// only (the apply then fails: there is nothing to solve with); 0 (a record made by name or by
// create_param, set up outside the iterative path), 12, 13, 22 and 23 analyse and factorize
// it; a set-up on a record set up before (phases 22, 23) keeps level 0's
// permutation and scaling, builds every other level anew and re-analyses the coarse level only
// when its dimension or pattern changed. The caller's iparm and dparm are never written: the
// coarse level runs on the direct solver's own defaults and reports from its own state.
//
// A set-up fails (0, after its error line, the record left without levels) for a matrix not in
// symmetric storage, an unknown preordering style, a compensation mode other than 0 and 1, a
// target not of the matrix's length and kind, a refused level factorization, a failure of the
// direct solver on the coarse level and a refused allocation.
#pragma once

#include <cstdint>

#include "iterative/kinds/ildlt/precon_ildlt_stpiv.h"
#include "iterative/linalg/smat.h"
#include "iterative/linalg/vec.h"
#include "iterative/precon/precon.h"
#include "iterative/runtime/perm.h"

inline constexpr int kMildltMaxLevels = 32;

// The parts of a level's factor as the set-up checked them in full (column starts, 2x2
// blocks, every slot's row below its column): the apply substitutes without per-slot tests
// while the factor record still holds these very parts, and refuses it otherwise.
struct mildlt_checked_factor {
  const smat* L;
  const std::int32_t* ia;
  const std::int32_t* ja;
  const double* a;
  const double* D;
  const double* E;
  const std::uint32_t* bits;
  std::int64_t n;          // columns
  std::int64_t slots;      // slots in use, ia[n]
};

// The schedules of a level's substitutions on several threads (precon_mildlt.cpp): the level
// sets of the factor's two orders and, for the forward solve by rows, the factor by rows.
struct mildlt_sweeps;

// One level.
struct mildlt_level {
  ildlt_info* info;        // the factor of the leading nF rows; null on the coarse level
  smat* V;                 // nF x nC coupling -L21^T (general)
  smat* A;                 // the coarse level's matrix (kept for its solves); null elsewhere
  std::int32_t n;          // the level's dimension
  std::int32_t nF;         // rows factored on this level
  std::int32_t nC;         // rows delayed to the next level
  ::perm* perm;            // the level's symmetric permutation (p[old] = new)
  vec* scaling;            // the symmetric scaling s (S A S factored), or null
  direct_factorization* direct;  // the coarse level's factorization (P's); set there only
  vec* t;                  // work vectors of the apply, n entries of the level's kind
  vec* u;
  mildlt_checked_factor checked;  // info's factor as the set-up checked it
  mildlt_sweeps* sweeps;   // made by the set-up or first apply on more than one thread, or null
};

// Where the last set-up's time went, in seconds (read by the benchmark).
struct mildlt_times {
  double preorder;         // the levels' permutations and scalings, everything in them
  double matching;         // of which the matchings (styles 3 and 4)
  double ordering;         // of which the fill-reducing orders
  double levels;           // the incomplete factorizations, splits and Schur-complement thinning
  double coarse_analysis;  // the direct solver's analysis of the coarse level
  double coarse_factor;    // and its factorization
};

struct mildlt_data {
  mildlt_level levels[kMildltMaxLevels];
  std::int32_t nlevels;
  vec* compens_target;     // not owned
  std::int32_t set_up;     // 1 after a successful set-up (level 0's permutation may be kept)
  mildlt_times times;
};

extern "C" {

// The template: name "MILDLT", apply = transposed apply = precon_mildlt_apply.
VANDRIX_MORK_API extern const precon mildlt_class;

VANDRIX_MORK_API precon* precon_mildlt_create();
// The iterative path's argument list; iparm and dparm are kept in the record and never
// written.
VANDRIX_MORK_API precon* precon_mildlt_create_param(int drop_style, int preorder, int max_levels, int min_size,
                                                    int max_fill_strat, int compensation, double kappa, double fill,
                                                    double drop, double schur_drop, double t1x1, double t2x2,
                                                    vec* compens_target, int condest_strat, int small_pivot_mode,
                                                    int mode_2x2, int is_complex, std::int32_t* iparm,
                                                    double* dparm);
// Builds the levels; 1, or 0 for a failed set-up.
VANDRIX_MORK_API int precon_mildlt_setup(precon* P, smat* A);
// x := M^-1 b; a new vector of b's kind when x is null; null on a failure (a coarse level not
// factorized included).
VANDRIX_MORK_API vec* precon_mildlt_apply(vec* x, precon* P, vec* b);
// Releases the levels; phases 11, 12, 13 and -1 release the record too (and level 0's
// permutation and scaling), other phases keep it for a new set-up.
VANDRIX_MORK_API void precon_mildlt_free(precon* P, int phase);
// Byte size of the kind data plus one level record per level in use (no factor storage, and
// not the schedules of the threaded substitutions: mildlt_sweep_bytes).
VANDRIX_MORK_API double precon_mildlt_get_mem(const precon* P);
// 1 when P was set up on a phase other than 11 and its coarse level (if any) is factorized, so
// that the apply can run.
VANDRIX_MORK_API int precon_mildlt_ready(const precon* P);

}  // extern "C"

// Bytes the schedules of the threaded substitutions hold, with the copy of a factor by rows they
// keep for the forward solve (0 when the apply has run on one thread only).
double mildlt_sweep_bytes(const precon* P);
