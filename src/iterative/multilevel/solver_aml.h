// The algebraic multilevel method AML: on every level the variables are split into an
// independent (fine) set F, eliminated approximately with the F-F block replaced by its
// diagonal D, and the coarse rest C; the next level's matrix is the Galerkin product with the
// prolongation P = [-D^-1 A_fc; I] or the Schur complement A_cc - A_cf D^-1 A_fc, thinned. One
// cycle permutes, smooths, restricts, recurses, corrects and smooths again, and ends on the
// coarsest level with a direct solve through the direct-solver client (direct_solver.h).
// The cycle is the shared V-cycle of multilevel_hierarchy.h, with AML's smoothing and
// correction. Log lines name the unit "src/MORK/corelib/solver_aml".
//
// Set-up refusals (aml_setup answers 0 after its error line, the structure holding no level
// beyond the caller's matrix, nothing else left allocated): a matrix that is not square, real
// and with values; a projection or F-F inversion method outside its listed values; a block
// independent set of blocks above 100 variables; on a level to be coarsened, a row without a
// stored diagonal entry (every coarse matrix keeps its diagonal), or a zero or non-finite
// diagonal entry of the F-F block; a failed ILUT smoother; a failed coarsest factorization. A
// violated condition or a refused allocation inside raises the library's failure, after which
// too nothing of the hierarchy is left; solve_aml turns it into -1 (-2 for memory).
#pragma once

#include <cstdint>

#include "iterative/linalg/smat.h"
#include "iterative/linalg/vec.h"
#include "iterative/precon/direct_solver.h"
#include "iterative/precon/precon.h"
#include "iterative/runtime/perm.h"

// The parameters, in this field order (the names aml_param_print prints).
struct aml_param {
  std::int32_t projection_method;     // 0 PROJECTION_GALERKIN, 1 PROJECTION_LEFT_SCHUR
  double sparsify_fact;               // drop threshold of the coarse matrices
  double sparsify_base;               // not used by AML
  double omega;                       // not used by AML
  double strong_pos;                  // not used by AML
  double strong_neg;                  // not used by AML
  std::int32_t coarsening_method;     // 0 COARSENING_IS_GREEDY, 1 COARSENING_BLOCK_IS
  std::int32_t coarsening_bis_bsize;  // block size of the block independent set
  std::int32_t aff_inversion_method;  // 0 AFF_INVERSION_DIAG
  std::int32_t smoothing_method;      // 0 SMOOTHING_NONE, 1 SMOOTHING_ILUT, 2 SMOOTHING_GS
  std::int32_t pre_smooth;            // smoothing steps before the coarse correction
  std::int32_t pst_smooth;            // and after it
  double ilut_thresh;                 // the ILUT smoother's drop tolerance
  std::int32_t ilut_fill;             // and fill
  std::int32_t correction_method;     // 0 CORRECTION_AMG, 1 CORRECTION_ML_LU
};

// One level: order m_k, nc coarse and nf = m_k - nc fine variables.
struct aml_level {
  smat* A;           // the level matrix, F first after the set-up (owned unless owns_A is 0)
  smat* R;           // restriction [-A_cf D^-1, I], nc x m_k
  smat* P;           // prolongation [-D^-1 A_fc; I], m_k x nc
  smat* Pf;          // -D^-1 A_fc, nf x nc
  precon* smoother;  // the ILUT smoother, or null
  std::uint32_t nc;
  ::perm* perm;  // the coarsening permutation, F first
  smat* A_ff;    // the four blocks of the permuted matrix
  smat* A_fc;
  smat* A_cf;
  smat* A_cc;
  smat* inv;                     // D^-1 as a diagonal matrix
  direct_factorization* direct;  // the coarsest level's factorization, else null
  aml_param* param;              // the shared parameters (not owned)
  std::int32_t owns_A;           // 1 when A belongs to the level
};

struct aml {
  aml_level** levels;        // max_levels records, made at creation
  std::int32_t nlevels;      // levels built
  std::int32_t max_levels;   // 5
  std::int32_t min_size;     // a level of this order or smaller is not coarsened (100)
  aml_param* param;          // owned
  std::int32_t levels_made;  // level records in the table (a set-up grows it to max_levels)
};

// The names of the enumerations' values, by value.
extern const char* const aml_projection_method_names[2];
extern const char* const aml_coarsening_method_names[2];
extern const char* const aml_aff_inversion_method_names[1];
extern const char* const aml_smoothing_method_names[3];
extern const char* const aml_correction_method_names[2];

// A new structure with max_levels (5) empty level records and the defaults: min_size 100,
// Galerkin projection, sparsify_fact 1e-4, greedy coarsening, block size 5, diagonal F-F
// inversion, ILUT smoothing, no smoothing steps, correction ML_LU; the other parameters 0.
aml* aml_new();
// Builds the hierarchy for A (not owned; kept as level 0 when it is the coarsest). 1 on
// success, 0 for a refusal (see above). A structure set up already is released and built
// again.
int aml_setup(aml* ml, smat* A);
// One cycle from level 0 (level k): x holds the start and receives the result, b the
// right-hand side; both are permuted in place during the cycle and restored at its end (not
// after a failure raised inside, which leaves x and b undefined). The cycle adds the block LU
// solve of the residual equation to x, so that from a zero start without pre-smoothing it is
// the block LU solve of A x = b with D in place of A_ff. An empty matrix's cycle does nothing.
void aml_solve(aml* ml, vec* x, vec* b);
void aml_solve_rec(aml* ml, std::int32_t k, vec* x, vec* b);
// steps smoothing steps on a level: ILUT (x += ILUT^-1 (b - A x)), Gauss-Seidel sweeps, or
// none.
void smoothing(aml_level* level, vec* x, vec* b, std::int32_t method, std::int32_t steps);
// Releases everything the structure built and the structure; null is ignored.
void aml_free(aml* ml) noexcept;
// The parameters at statistics level, one per line.
void aml_param_print(const aml* ml);

extern "C" {

// One AML cycle for x (the start, then the result) and b with max_levels 5, min_size 100,
// Galerkin projection, sparsify_fact 0.005, one Gauss-Seidel sweep before and after the
// correction, ILUT parameters 0.001 and 30, correction ML_LU. 1 after the cycle, 0 for a
// refused set-up (x unchanged), -1 (-2 for memory) after the library's failure.
VANDRIX_MORK_API int solve_aml(smat* A, vec* x, vec* b);

}  // extern "C"

namespace vdx::mork::aml_testing {
// The coarsest level's factorization (direct_factorize by default), replaceable by a test to
// make it fail; null restores the default.
using CoarseFactorize = direct_factorization* (*)(smat* A);
void set_coarse_factorize(CoarseFactorize f) noexcept;
}  // namespace vdx::mork::aml_testing
