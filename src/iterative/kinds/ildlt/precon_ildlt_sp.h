// The tentative-pivoting incomplete LDL^T kind ILDLT_SP: the factorization of
// precon_ildlt_stpiv_factorize.h without pivot postponing and without a Schur part, applied as
// a symmetric preconditioner x = P^T L^-T D^-1 L^-1 P b (apply and transposed apply are one).
//
// Parameters: ipar[0] drop style (0), ipar[1] fill strategy (1), ipar[2] small-pivot mode (2),
// ipar[3] 2x2 mode (1), ipar[4] compensation (0); dpar[0] drop tolerance (1e-3), dpar[1] fill
// factor (10), dpar[2] 1x1 threshold (1e-8), dpar[3] 2x2 threshold (0.1); out: ipar[7] the slot
// count of L. A real set-up estimates by strategy 0, a complex one by strategy 3.
//
// A set-up is refused (result 0, an error line, nothing left allocated, the caller's matrix and
// permutation unchanged) for the modes the factorization refuses, for a target of the wrong
// length or with a zero entry, maximum dominance on a complex matrix, a matrix without a
// stored diagonal entry, a fill factor that is not a number, a factor holding a non-finite
// value, and a factor with a pivot the apply cannot invert (a zero pivot that the small-pivot
// mode did not replace: ignored, or delayed until no row followed it). A fill factor above the
// order limits nothing. create_param refuses (null) the modes it can check without a matrix.
#pragma once

#include "iterative/precon/precon.h"
#include "iterative/runtime/perm.h"

extern "C" {

// The template: name "ILDLT_STPIV", apply = transposed apply = precon_ildlt_stpiv_apply.
VANDRIX_MORK_API extern const precon ildlt_stpiv_class;

VANDRIX_MORK_API precon* precon_ildlt_stpiv_create();
// The five integers go to ipar[0], ipar[2], ipar[3], ipar[1], ipar[4], the four doubles to
// dpar[0], dpar[2], dpar[3], dpar[1]. compens_target and perm stay the caller's; a given perm
// is the starting order of the factorization, which reorders it in place.
VANDRIX_MORK_API precon* precon_ildlt_stpiv_create_param(int drop_style, int small_pivot_mode, int mode_2x2,
                                                         int max_fill_strat, int compensation, vec* compens_target,
                                                         double drop, double t1x1, double t2x2, double fill,
                                                         ::perm* perm, int is_complex);
// Factors A; returns the slot count of L (also in ipar[7]), or 0 for a refused set-up.
VANDRIX_MORK_API int precon_ildlt_stpiv_setup(precon* P, smat* A);
// x := P^T L^-T D^-1 L^-1 P b; a new vector of b's kind when x is null; null on a failure.
VANDRIX_MORK_API vec* precon_ildlt_stpiv_apply(vec* x, precon* P, vec* b);
VANDRIX_MORK_API void precon_ildlt_stpiv_free(precon* P, int phase);

}  // extern "C"

namespace vdx::mork::ildlt {

// The kind operations that the kinds on the incomplete LDL^T factorization share: the record
// (a zeroed ildlt_info), create_param's mode check, and the set-up with its refusals, which
// restores the caller's permutation and leaves nothing allocated.
struct KindOps {
  const precon* tmpl;  // the kind's template
  const char* label;   // the name in messages
  const char* unit;    // the unit in debug lines
  int variant;         // the factorization's variant (precon_ildlt_stpiv_factorize.h)
  int other_mode;      // the 2x2 mode accepted besides 1
  bool entries_count;  // the set-up returns L's entries (0 for a diagonal factor), else its slots
};
// The template of such a kind: its name and operations (apply serves both directions) with the
// defaults dpar = 1e-3, 10, 1e-8, 0.1 and ipar = 0, 1, 2, 1, 0.
constexpr precon kind_template(const char* name, precon_apply_fn apply, precon_create_fn create,
                               precon_setup_fn setup, precon_free_fn release) {
  precon p{};
  for (int i = 0; name[i] != '\0' && i + 1 < static_cast<int>(sizeof p.name); ++i) p.name[i] = name[i];
  p.apply = p.apply_trans = apply;
  p.create = create;
  p.setup = setup;
  p.free = release;
  p.dpar[0] = 1e-3;
  p.dpar[1] = 10.0;
  p.dpar[2] = 1e-8;
  p.dpar[3] = 0.1;
  p.ipar[1] = 1;
  p.ipar[2] = 2;
  p.ipar[3] = 1;
  return p;
}
precon* kind_create(const KindOps& k);
precon* kind_create_param(const KindOps& k, int drop_style, int small_pivot_mode, int mode_2x2, int max_fill_strat,
                          int compensation, vec* compens_target, double drop, double t1x1, double t2x2, double fill,
                          ::perm* perm, int is_complex);
int kind_setup(const KindOps& k, precon* P, smat* A);

}  // namespace vdx::mork::ildlt
