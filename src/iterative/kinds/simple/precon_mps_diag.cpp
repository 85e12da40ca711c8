// MPS_DIAG.
#include "iterative/kinds/simple/precon_mps_diag.h"

#include <cmath>
#include <memory>

#include "iterative/kinds/reorder/matching.h"
#include "iterative/precon/preconditioners.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

// Preconditions with the inverted diagonal of a matrix whose rows were first permuted, and
// optionally scaled, by a matching. Set-up computes the matching on a private copy and keeps the
// permutation and scalings in the record behind P->aux and the inverted diagonal in P->M. An apply
// replays the same steps on a vector: row scaling, permutation, diagonal, column scaling. The
// scaling flag is read in both phases, so it must not change between a set-up and its applies.
template <class T, void (*Free)(T*)>
struct Release {
  void operator()(T* p) const noexcept { Free(p); }
};
void free_smat(smat* A) { smat_free(A); }
void free_vec(vec* v) { vec_release(v); }
void free_perm(perm* p) { perm_free(p); }
using SmatOwner = std::unique_ptr<smat, Release<smat, free_smat>>;
using VecOwner = std::unique_ptr<vec, Release<vec, free_vec>>;
using PermOwner = std::unique_ptr<perm, Release<perm, free_perm>>;

mps_diag_info* info_of(const precon* P) { return P ? static_cast<mps_diag_info*>(P->aux) : nullptr; }

// Drops the results but keeps the info record and its scaling flag, so the next set-up runs with
// the same choice.
void clear(precon& P) noexcept {
  if (mps_diag_info* info = info_of(&P)) {
    vec_release(info->rows);
    vec_release(info->cols);
    perm_free(info->perm);
    info->rows = info->cols = nullptr;
    info->perm = nullptr;
  }
  vec_release(static_cast<vec*>(P.M));
  P.M = nullptr;
}

int setup(precon* P, smat* A) {
  VANDRIX_MORK_CHECK(P != nullptr && P->aux != nullptr);
  VANDRIX_MORK_CHECK(A != nullptr && A->m == A->n);
  VANDRIX_MORK_CHECK(A->is_complex == 0 || A->is_complex == 1);
  clear(*P);
  if (A->a == nullptr) {
    _mork_print_error_msg("MPS_DIAG needs a matrix with values.");
    return 0;
  }
  mps_diag_info& info = *info_of(P);
  const std::uint32_t n = A->m;
  // Scaling overwrites values, so it works on a copy and the caller's A stays unchanged. Symmetric
  // storage is expanded because permuting rows alone destroys the symmetry.
  SmatOwner copy(A->sym != 0 ? smat_copy_full_structure(A, 1, nullptr) : smat_copy(A));
  VecOwner rows(vec_new_zero(n, 0)), cols(vec_new_zero(n, 0));
  PermOwner p(perm_new(n));
  smat_unsym_reordering_mps_sr(copy.get(), p.get(), rows.get(), cols.get());
  // This inverted permutation moves the matrix rows below and the vector in every apply; both must
  // use the same direction, or entries of x would meet the wrong pivots.
  perm_invert(p.get());
  if (perm_is_ident(p.get())) _mork_print_stat_msg("Permutation is the identical permutation!");
  if (info.scaling) {
    _mork_print_stat_msg("USING MPS scaling.");
    // The matching returns logarithms: 0 becomes the factor 1. From here on rows and cols hold
    // plain factors, which an apply multiplies in directly; without scaling they stay logarithms
    // and are not used.
    const auto exponential = [](double v) { return std::exp(v); };
    vec_apply_func(rows.get(), exponential);
    vec_apply_func(cols.get(), exponential);
    smat_scale(copy.get(), rows.get(), cols.get());
  } else {
    _mork_print_stat_msg("NOT using MPS scaling.");
  }
  // Brings the matched entries onto the diagonal: for rows (0, 2) and (3, 0) the swap gives the
  // diagonal 3, 2, and unscaled inverses 1/3 and 1/2.
  SmatOwner permuted(smat_copy_permute_rows(copy.get(), p.get()));
  copy.reset();
  // An inconsistent result is only logged; the set-up goes on with the diagonal it has.
  if (!smat_is_mps_consistent(permuted.get())) _mork_print_stat_msg("MPS consistency failed ...");
  const bool cpx = A->is_complex != 0;
  VecOwner d(cpx ? vec_new_zero_cpx(n) : vec_new_zero(n, 0));
  for (std::uint32_t i = 0; i < n; ++i) {
    // Reset for each row, so a row without a stored diagonal counts as 0 and gets the factor 1.
    // The scan does not stop at a hit: of duplicate entries the last one counts.
    double re = 0.0, im = 0.0;
    for (std::int32_t e = permuted->ia[i]; e < permuted->ia[i + 1]; ++e) {
      if (permuted->ja[e] != static_cast<std::int32_t>(i)) continue;
      re = cpx ? permuted->a[2 * e] : permuted->a[e];
      im = cpx ? permuted->a[2 * e + 1] : 0.0;
    }
    if (!cpx) {
      d->v[i] = re != 0.0 ? 1.0 / re : 1.0;
    } else if (re == 0.0 && im == 0.0) {
      d->v[2 * i] = 1.0;
      d->v[2 * i + 1] = 0.0;
    } else {
      // For 1 + i, m2 is 2 and the stored inverse is 0.5 - 0.5i.
      const double m2 = re * re + im * im;
      d->v[2 * i] = re / m2;
      d->v[2 * i + 1] = -im / m2;
    }
  }
  // Ownership passes to P only once all parts exist; a throw before this point lets the
  // unique_ptrs free them.
  info.rows = rows.release();
  info.cols = cols.release();
  info.perm = p.release();
  P->M = d.release();
  _mork_print_stat_msg("MPS diag preconditioner setup.");
  return 1;
}

}  // namespace

extern "C" {

constinit const precon mps_diag_class = {"MPS_DIAG",
                                         precon_mps_diag,
                                         precon_mps_diag,
                                         precon_mps_diag_create,
                                         precon_mps_diag_setup,
                                         precon_mps_diag_free,
                                         nullptr,
                                         nullptr,
                                         {},
                                         {},
                                         0,
                                         0,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr};

precon* precon_mps_diag_create() {
  return vdx::mork::guarded<precon*>(nullptr, [] {
    std::unique_ptr<precon, void (*)(precon*)> P(vdx::mork::precon_from_template(mps_diag_class),
                                                 [](precon* q) { _mork_free(q); });
    auto* info = static_cast<mps_diag_info*>(_mork_calloc(1, sizeof(mps_diag_info)));
    info->scaling = 1;
    P->aux = info;
    _mork_print_stat_msg("MPS diag preconditioner created.");
    return P.release();
  });
}

int precon_mps_diag_setup(precon* P, smat* A) {
  if (!vdx::mork::setup_admits(P, A)) return 0;
  const int result = vdx::mork::guarded(0, [&] { return setup(P, A); });
  if (result == 0 && P && P->aux) clear(*P);
  return result;
}

// With D the diagonal of P*R*A*C, the result is C * D^-1 * P * R * x, where R and C are the row
// and column scalings and P the permutation.
vec* precon_mps_diag(vec* y, precon* P, vec* x) {
  return vdx::mork::guarded<vec*>(nullptr, [&]() -> vec* {
    const mps_diag_info* info = info_of(P);
    const vec* d = P ? static_cast<const vec*>(P->M) : nullptr;
    if (!info || !d || !info->perm) {
      _mork_print_error_msg("MPS_DIAG: the preconditioner is not set up.");
      return nullptr;
    }
    VANDRIX_MORK_CHECK(x != nullptr);
    // A complex x with a real diagonal is accepted, but a real x with a complex diagonal is
    // refused, since the product would not fit a real result.
    if (x->n != d->n || (y && (y->n != x->n || y->is_complex != x->is_complex)) ||
        (x->is_complex == 0 && d->is_complex != 0)) {
      _mork_print_error_msg("MPS_DIAG: the vector does not fit the preconditioner.");
      return nullptr;
    }
    // Scaling and permuting happen in this copy, so x is not modified and y may be the same vector
    // as x.
    VecOwner t(vec_copy(nullptr, x));
    if (info->scaling) vec_scale_vec(t.get(), info->rows);
    // The row factors are indexed by original rows, so they have to be applied before the entries
    // move.
    vec_permute(t.get(), info->perm);
    vec* out = y ? y : (x->is_complex ? vec_new_cpx(x->n) : vec_new(x->n));
    const std::int32_t n = x->n;
    if (x->is_complex == 0) {
      for (std::int32_t i = 0; i < n; ++i) out->v[i] = d->v[i] * t->v[i];
    } else {
      for (std::int32_t i = 0; i < n; ++i) {
        // A real diagonal has one double per entry and imaginary part 0: d = 2 takes 3 + 4i to 6 +
        // 8i.
        const double dr = d->v[d->is_complex ? 2 * i : i], di = d->is_complex ? d->v[2 * i + 1] : 0.0;
        const double tr = t->v[2 * i], ti = t->v[2 * i + 1];
        out->v[2 * i] = dr * tr - di * ti;
        out->v[2 * i + 1] = dr * ti + di * tr;
      }
    }
    // Columns were never permuted, so these factors match the output positions as they are.
    if (info->scaling) vec_scale_vec(out, info->cols);
    return out;
  });
}

void precon_mps_diag_free(precon* P, int /*phase*/) {
  if (!P) return;
  // Has to run before aux is freed, because it reaches the scalings and the permutation through
  // it.
  clear(*P);
  _mork_free(P->aux);
  _mork_free(P);
}

}  // extern "C"
