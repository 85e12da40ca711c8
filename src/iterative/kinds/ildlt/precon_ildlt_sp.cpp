// The tentative-pivoting incomplete LDL^T kind ILDLT_SP.
#include "iterative/kinds/ildlt/precon_ildlt_sp.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "iterative/kinds/ildlt/precon_ildlt_stpiv.h"
#include "iterative/kinds/ildlt/precon_ildlt_stpiv_factorize.h"
#include "iterative/kinds/ildlt/precon_ildlt_stpiv_kernels.h"
#include "iterative/precon/preconditioners.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

// Runs the life of an incomplete LDL^T preconditioner: a zeroed record is created and filled with
// parameters, set-up factors a matrix into it, apply solves with the result, and free releases
// both. The kind_ functions are shared and take their differences from a KindOps table; the extern
// "C" functions bind them to ILDLT_STPIV. Set-up must succeed before an apply, and it may be
// repeated, each admitted run first discarding the earlier factor. A caller's permutation and
// compensation target are borrowed throughout and not freed here.
constexpr char kUnit[] = "src/MORK/corelib/precon_ildlt_stpiv";

// Accepts 2x2 modes 1 and 3; create_param refuses mode 3 for a complex record.
constexpr vdx::mork::ildlt::KindOps kStpiv{&ildlt_stpiv_class, "ILDLT_STPIV", kUnit, kIldltTentative, 3, false};

// Zeroed memory gives null parts and own_perm 0, so an apply before set-up is caught by its test
// of L.
ildlt_info* new_record() { return static_cast<ildlt_info*>(_mork_calloc(1, sizeof(ildlt_info))); }

// Releases what a factorization made, keeping the caller's permutation and target.
void clear_factor(ildlt_info* info) {
  vec_release(info->y);
  vec_release(info->w);
  vec_release(info->D);
  vec_release(info->E);
  if (info->L) smat_free(info->L);
  bitvec_release(info->is_2x2);
  // own_perm 1 means that the permutation belongs to the record; otherwise the pointer is the
  // caller's and stays in place.
  if (info->own_perm == 1) {
    perm_free(info->perm);
    info->perm = nullptr;
  }
  // The pointers are nulled because a failed set-up clears the record a second time and the free
  // releases the same members later.
  info->y = info->w = info->D = info->E = nullptr;
  info->L = nullptr;
  info->is_2x2 = nullptr;
  info->own_perm = 0;
  info->n_delayed = info->n_pos = info->n_neg = 0;
  info->log_det = 0.0;
}

bool finite_values(const vec* v) {
  // A complex value is two doubles side by side, so a complex vector with n = 3 is scanned over 6
  // doubles.
  const std::int64_t w = v->is_complex ? 2 : 1;
  for (std::int64_t i = 0; i < w * v->n; ++i)
    if (!std::isfinite(v->v[i])) return false;
  return true;
}

bool finite_factor(const ildlt_info* info) {
  if (!finite_values(info->D) || !finite_values(info->E)) return false;
  const smat* L = info->L;
  const std::int64_t w = L->is_complex ? 2 : 1;
  // The scan ends at ia[m], the end of the last column, and not at nnz, which set-up reports as
  // the slot count.
  for (std::int64_t i = 0; i < w * L->ia[L->m]; ++i)
    if (!std::isfinite(L->a[i])) return false;
  return true;
}

// The first pivot of the factor the apply cannot invert, or -1.
std::int64_t first_singular(const ildlt_info* info) {
  using namespace vdx::mork::ildlt;
  const std::int64_t n = info->L->m;
  // The value type must match the record, since it decides how the stored doubles are read as
  // pivots.
  if (info->L->is_complex)
    return first_singular_pivot(factor_of<std::complex<double>>(static_cast<const ildlt_short_info&>(*info)), 0, n);
  return first_singular_pivot(factor_of<double>(static_cast<const ildlt_short_info&>(*info)), 0, n);
}

// The scalar modes a record can be checked for without its matrix.
bool modes_ok(const ildlt_args& a, int other_mode) {
  // The small-pivot mode is not examined here. ILDLT_COLPIV passes other_mode 2 and so refuses
  // mode 3, while ILDLT_STPIV does the reverse.
  return a.max_fill_strat == MORK_FILL_MAX_AVERAGE && (a.drop_style == 0 || a.drop_style == 1) &&
         (a.mode_2x2 == 1 || a.mode_2x2 == other_mode) && a.compensation >= 0 && a.compensation <= 2;
}

ildlt_args args_of(const precon* P, const ildlt_info* info, int is_complex, int variant) {
  ildlt_args a;
  a.drop_style = P->ipar[0];
  a.max_fill_strat = P->ipar[1];
  a.small_pivot_mode = P->ipar[2];
  a.mode_2x2 = P->ipar[3];
  a.compensation = P->ipar[4];
  a.drop = P->dpar[0];
  a.fill = P->dpar[1];
  a.t1x1 = P->dpar[2];
  a.t2x2 = P->dpar[3];
  // Only a positive kappa postpones pivots, so -1 keeps every set-up through this path free of
  // delayed rows.
  a.kappa = -1.0;
  a.compens_target = info->compens_target;
  a.condest_strat = is_complex ? 3 : 0;
  a.schur_flag = 0;
  a.variant = variant;
  return a;
}

}  // namespace

namespace vdx::mork::ildlt {

precon* kind_create(const KindOps& k) {
  return vdx::mork::guarded<precon*>(nullptr, [&] {
    ildlt_info* info = new_record();
    precon* P = nullptr;
    try {
      P = vdx::mork::precon_from_template(*k.tmpl);
    } catch (...) {
      // The record is not attached to P yet, so nothing else would release it when copying the
      // template fails.
      _mork_free(info);
      throw;
    }
    P->M = info;
    vdx::mork::debug_line(k.unit, "%s preconditioner created.", k.label);
    return P;
  });
}

precon* kind_create_param(const KindOps& k, int drop_style, int small_pivot_mode, int mode_2x2, int max_fill_strat,
                          int compensation, vec* compens_target, double drop, double t1x1, double t2x2, double fill,
                          ::perm* perm, int is_complex) {
  return vdx::mork::guarded<precon*>(nullptr, [&]() -> precon* {
    ildlt_args a;
    a.drop_style = drop_style;
    a.small_pivot_mode = small_pivot_mode;
    a.mode_2x2 = mode_2x2;
    a.max_fill_strat = max_fill_strat;
    a.compensation = compensation;
    // Checked before anything is allocated, so a refusal has nothing to release.
    if (!modes_ok(a, k.other_mode) || (is_complex && mode_2x2 == 3)) {
      _mork_print_error_msg("%s: unsupported option (drop style %d, fill strategy %d, 2x2 mode %d, "
                            "compensation %d).",
                            k.label, drop_style, max_fill_strat, mode_2x2, compensation);
      return nullptr;
    }
    precon* P = kind_create(k);
    if (!P) return nullptr;
    // The slots do not follow the argument order. Doubles passed as drop 1e-3, t1x1 1e-8, t2x2 0.1
    // and fill 10 end up in dpar as 1e-3, 10, 1e-8, 0.1.
    P->ipar[0] = drop_style;
    P->ipar[2] = small_pivot_mode;
    P->ipar[3] = mode_2x2;
    P->ipar[1] = max_fill_strat;
    P->ipar[4] = compensation;
    P->dpar[0] = drop;
    P->dpar[2] = t1x1;
    P->dpar[3] = t2x2;
    P->dpar[1] = fill;
    auto* info = static_cast<ildlt_info*>(P->M);
    info->compens_target = compens_target;
    info->perm = perm;
    info->own_perm = 0;
    info->is_complex = is_complex ? 1 : 0;
    P->is_complex = info->is_complex;
    return P;
  });
}

int kind_setup(const KindOps& k, precon* P, smat* A) {
  if (!P || !P->M || !A) {
    _mork_print_error_msg("%s: set-up without a record or a matrix.", k.label);
    return 0;
  }
  // A refusal up to this point leaves an earlier factor usable; past it the old factor is gone
  // even if the new one fails.
  if (!setup_admits(P, A)) return 0;
  auto* info = static_cast<ildlt_info*>(P->M);
  // A caller's permutation is restored when the set-up fails.
  std::vector<std::int32_t> saved;
  ::perm* caller_perm = info->own_perm == 1 ? nullptr : info->perm;
  // Assumed until the last step, so that an early return and an exception both reach the clean-up
  // below.
  bool failed = true;
  const int result = vdx::mork::guarded(0, [&] {
    clear_factor(info);
    info->perm = caller_perm;
    if (caller_perm) {
      VANDRIX_MORK_CHECK(caller_perm->p != nullptr && caller_perm->n == A->m);
      // The factorization reorders the permutation in place, so the copy has to be taken first. It
      // stays empty if the check above fails, and then nothing is written back.
      saved.assign(caller_perm->p, caller_perm->p + caller_perm->n);
    }
    const ildlt_args a = args_of(P, info, A->is_complex, k.variant);
    if (precon_ildlt_stpiv_factorize_args(info, a, A) == 0) return 0;
    if (!finite_factor(info)) {
      _mork_print_error_msg("%s: the factor holds a non-finite value (zero or invalid pivot).", k.label);
      return 0;
    }
    // A zero pivot that no small-pivot mode replaced leaves a factor that applies infinities.
    const std::int64_t singular = first_singular(info);
    if (singular >= 0) {
      _mork_print_error_msg("%s: zero pivot at %d (the factor is singular).", k.label, static_cast<int>(singular));
      return 0;
    }
    // Entries and slots can differ: a diagonal factor has no entries below the diagonal but may
    // still have slots reserved.
    const std::int32_t slots = static_cast<std::int32_t>(k.entries_count ? info->L->ia[info->L->m] : info->L->nnz);
    P->ipar[7] = slots;
    P->A = A;
    P->is_complex = A->is_complex;
    info->is_complex = A->is_complex;
    failed = false;
    // Zero stands for a refusal where slots are returned, hence the minimum of 1. A kind that
    // counts entries may return 0 for a valid diagonal factor, which is why failure is tracked
    // separately in failed.
    return k.entries_count ? slots : std::max(slots, 1);
  });
  if (failed) {
    // Saved first because clear_factor sets own_perm to 0 and frees an owned permutation.
    const bool owned = info->own_perm == 1;
    clear_factor(info);
    info->perm = owned ? nullptr : caller_perm;
    if (caller_perm && !saved.empty()) std::memcpy(caller_perm->p, saved.data(), saved.size() * sizeof(std::int32_t));
  }
  return result;
}

}  // namespace vdx::mork::ildlt

extern "C" {

// Built at compile time, so the template is ready before any dynamic initialization runs.
constinit const precon ildlt_stpiv_class =
    vdx::mork::ildlt::kind_template("ILDLT_STPIV", precon_ildlt_stpiv_apply, precon_ildlt_stpiv_create,
                                    precon_ildlt_stpiv_setup, precon_ildlt_stpiv_free);

precon* precon_ildlt_stpiv_create() { return vdx::mork::ildlt::kind_create(kStpiv); }

precon* precon_ildlt_stpiv_create_param(int drop_style, int small_pivot_mode, int mode_2x2, int max_fill_strat,
                                        int compensation, vec* compens_target, double drop, double t1x1, double t2x2,
                                        double fill, ::perm* perm, int is_complex) {
  return vdx::mork::ildlt::kind_create_param(kStpiv, drop_style, small_pivot_mode, mode_2x2, max_fill_strat,
                                             compensation, compens_target, drop, t1x1, t2x2, fill, perm, is_complex);
}

int precon_ildlt_stpiv_setup(precon* P, smat* A) { return vdx::mork::ildlt::kind_setup(kStpiv, P, A); }

vec* precon_ildlt_stpiv_apply(vec* x, precon* P, vec* b) {
  return vdx::mork::guarded<vec*>(nullptr, [&] {
    VANDRIX_MORK_CHECK(P != nullptr && P->M != nullptr && b != nullptr);
    auto* info = static_cast<ildlt_info*>(P->M);
    VANDRIX_MORK_CHECK(info->L != nullptr);
    // Only the length is compared here; the solve itself checks that b and the output have the
    // factor's value type.
    VANDRIX_MORK_CHECK(info->L->m == static_cast<std::uint32_t>(b->n));  // info->L->m == x->n
    vec* out = x;
    if (!out) out = b->is_complex ? vec_new_cpx(static_cast<std::uint32_t>(b->n)) : vec_new(static_cast<std::uint32_t>(b->n));
    try {
      // The solve works in the record's own y and w, so two applies on one record must not run at
      // the same time. x may be b itself, because b is copied into w before x is written.
      ildlt_stpiv_fw_bw_solve_ldlt(info, out, b, info->perm);
    } catch (...) {
      // Only a vector made by this call is released; a given x remains the caller's.
      if (!x) vec_release(out);
      throw;
    }
    return out;
  });
}

void precon_ildlt_stpiv_free(precon* P, int /*phase*/) {
  if (!P) {
    _mork_print_error_msg("precon_ildlt_stpiv_free: check \"precon != NULL\" failed.");
    return;
  }
  // A null M is accepted, since the release returns at once for it. The matrix kept in P->A is not
  // freed, as set-up stored only the caller's pointer.
  precon_ildlt_stpiv_fact_free(static_cast<ildlt_info*>(P->M), 0);
  _mork_free(P);
}

}  // extern "C"
