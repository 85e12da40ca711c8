// ILDLT_PM.
#include "iterative/kinds/ildlt/precon_ildltpm.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "iterative/kinds/ildlt/condest.h"
#include "iterative/kinds/ildlt/ildlt_columns.h"
#include "iterative/precon/preconditioners.h"
#include "iterative/runtime/mork_runtime.h"
#include "iterative/runtime/utils_sort.h"

namespace {

// Builds an incomplete LDL^T factor column by column and applies its inverse by two triangular
// sweeps. Set-up checks the settings, expands symmetric storage to full rows, runs factor(),
// rejects a result that is not finite and only then allocates the work vectors. Apply takes L and
// y being present as the sign of a finished set-up. It writes both work vectors in the record, so
// applies on one record must not overlap.
constexpr char kUnit[] = "src/MORK/corelib/precon_ildlt_perm";
// The literal 1e8 multipliers in factor() are the reciprocal of this bound; the two must change
// together.
constexpr double kSmallPivot = 1e-8;

namespace ildlt = vdx::mork::ildlt;

ildltpm_fact* fact_of(const precon* P) { return P ? static_cast<ildltpm_fact*>(P->M) : nullptr; }

// Releases the factor and the apply vectors (and the permutation the set-up made); the
// caller's permutation stays in the record.
void clear_factor(ildltpm_fact& F) noexcept {
  if (F.L) smat_free(F.L);
  vec_release(F.D);
  vec_release(F.y);
  vec_release(F.z);
  // Nulled because a failed set-up can come through here twice: once inside setup() and again in
  // precon_ildltpm_setup.
  F.L = nullptr;
  F.D = F.y = F.z = nullptr;
  if (F.own_perm) {
    perm_free(F.perm);
    F.perm = nullptr;
    F.own_perm = 0;
  }
}

// Frees the expanded copy on every way out of setup(), exceptions included.
struct OwnedSmat {
  smat* A = nullptr;
  ~OwnedSmat() {
    if (A) smat_free(A);
  }
};

double percent(double part, double whole) { return whole > 0.0 ? 100.0 * part / whole : 0.0; }

// The factorization of P A P^T into F.L and F.D (S: the rows of A to scatter, both triangles
// for symmetric storage).
void factor(const smat& S, std::int64_t nnz, precon& P, ildltpm_fact& F, double fill, std::int64_t max_fill_avg) {
  const auto n = static_cast<std::int32_t>(S.m);
  const int style = P.ipar[0];
  const double drop = P.dpar[0];
  const std::int32_t* p = F.perm->p;
  // q inverts p, giving the old index for a new one. With p = {2, 0, 1}, q = {1, 2, 0}, so column
  // 0 of the factor is read from row 1 of the matrix.
  std::vector<std::int32_t> q(n);
  for (std::int32_t i = 0; i < n; ++i) q[p[i]] = i;
  smat* L = F.L;
  double* D = F.D->v;
  L->ia[0] = 0;
  ildlt::Columns cols(L, D, nullptr, nullptr);
  ildlt::WorkColumn w(n);
  std::vector<std::int32_t> idx(n);
  std::vector<double> val(n);
  std::int64_t pos = 0, dropped = 0, clipped = 0, clipped_rows = 0, perturbed = 0;
  const std::int64_t step = std::max<std::int64_t>(nnz / 3, 1);
  std::int64_t max_fill = max_fill_avg;
  for (std::int32_t k = 0; k < n; ++k) {
    const std::int32_t r = q[k];
    // Strategy 2 sets a new limit for each column: a row of 3 entries with fill 2.5 gives
    // trunc(7.5) = 7. Otherwise the limit passed in holds throughout.
    if (P.ipar[1] == 2) max_fill = ildlt::fill_limit(std::trunc(static_cast<double>(S.ia[r + 1] - S.ia[r]) * fill));
    w.begin(k);
    for (std::int32_t e = S.ia[r]; e < S.ia[r + 1]; ++e) {
      const std::int32_t t = p[S.ja[e]];
      // The diagonal bypasses set(), since what w.list names is stored as entries of L. Entries
      // with t < k are skipped: by symmetry column t has already read them.
      if (t == k) w.w[k] = S.a[e];
      else if (t > k) w.set(t, S.a[e]);
    }
    // Must precede the reading of D[k] and the drop test, which both work on the updated column.
    cols.update(k, w);
    D[k] = w.w[k];
    // Style 1 leaves the threshold at 0, and the strict comparison below then drops exact zeros
    // only. With drop 0.0015, pivot 4 and largest entry 20, style 0 gives 0.006 and style 2 gives
    // 0.03. The pivot is taken before any perturbation.
    double thr = 0.0;
    if (style == 0) {
      thr = drop * std::fabs(D[k]);
    } else if (style == 2) {
      double big = std::fabs(D[k]);
      for (const std::int32_t i : w.list) big = std::max(big, std::fabs(w.w[i]));
      thr = drop * big;
    }
    std::int64_t kept = 0;
    for (const std::int32_t i : w.list) {
      if (std::fabs(w.w[i]) > thr) {
        idx[kept] = i;
        val[kept++] = w.w[i];
      } else {
        ++dropped;
      }
    }
    // With 14 entries kept and a limit of 10, the 4 smallest in modulus go and count as clipped,
    // not dropped. Comparing unscaled values is enough, as one multiplier scales the whole column.
    if (kept > max_fill) {
      split_factor_row_by_abs_value(idx.data(), val.data(), kept, max_fill, 0);
      ++clipped_rows;
      clipped += kept - max_fill;
      kept = max_fill;
    }
    // L starts from an estimated size, so room is secured before the writes below.
    ildlt::reserve_entries(L, pos, kept, step);
    // Sorting idx alone breaks its pairing with val, so the store loop rereads each value from w.w
    // by row index.
    std::sort(idx.begin(), idx.begin() + kept);
    double multiplier;
    // A pivot of -3e-9 becomes -1e-8 with multiplier -1e8. A NaN pivot fails this comparison and
    // takes the other branch; finite_factor catches it later.
    if (std::fabs(D[k]) < kSmallPivot) {
      const bool positive = D[k] > 0.0;
      D[k] = positive ? kSmallPivot : -kSmallPivot;
      multiplier = positive ? 1e8 : -1e8;
      ++perturbed;
    } else {
      multiplier = 1.0 / D[k];
    }
    for (std::int64_t t = 0; t < kept; ++t, ++pos) {
      L->ja[pos] = idx[t];
      L->a[pos] = w.w[idx[t]] * multiplier;
    }
    L->ia[k + 1] = static_cast<std::int32_t>(pos);
    // Opened last, when the entries, the pivot and the end of column k are all in place for later
    // columns to use.
    cols.open(k);
  }
  P.ipar[7] = static_cast<std::int32_t>(pos);
  P.ipar[8] = static_cast<std::int32_t>(perturbed);
  const auto ll = [](std::int64_t v) { return static_cast<long long>(v); };
  P.ipar[11] = static_cast<std::int32_t>(dropped);
  P.ipar[12] = static_cast<std::int32_t>(clipped);
  P.ipar[13] = static_cast<std::int32_t>(clipped_rows);
  _mork_print_stat_msg("[ILDLT_PM finished.  nnz(L): %lld,  mat: %lld  (%7.2f%%).]", ll(pos), ll(nnz),
                       percent(static_cast<double>(pos), static_cast<double>(nnz)));
  smat_realloc(L, static_cast<std::uint32_t>(pos));
}

// Reads the counts back from ipar, so it must follow factor(). Each share is taken against the
// entries of L plus that count alone: 900 stored and 100 dropped print as 10%.
void print_statistics(const precon& P, double secs) {
  const std::int64_t pos = P.ipar[7], dropped = P.ipar[11], clipped = P.ipar[12];
  const auto ll = [](std::int64_t v) { return static_cast<long long>(v); };
  _mork_print_stat_msg("ILDLT_PM took %f secs.", secs);
  _mork_print_stat_msg(" ");
  _mork_print_stat_msg("Perturbed entries:           %8d", P.ipar[8]);
  _mork_print_stat_msg(" ");
  _mork_print_stat_msg("Number of dropped entries:   %8lld / %8lld (%6.2f%%)", ll(dropped), ll(pos + dropped),
                       percent(static_cast<double>(dropped), static_cast<double>(pos + dropped)));
  _mork_print_stat_msg(" ");
  _mork_print_stat_msg("Number of clipped entries:   %8lld / %8lld (%6.2f%%)", ll(clipped), ll(pos + clipped),
                       percent(static_cast<double>(clipped), static_cast<double>(pos + clipped)));
  _mork_print_stat_msg("Number of clipped rows:      %8d", P.ipar[13]);
}

bool finite_factor(const ildltpm_fact& F) {
  const std::int64_t n = F.D->n, nnz = F.L->ia[n];
  for (std::int64_t i = 0; i < n; ++i)
    if (!std::isfinite(F.D->v[i])) return false;
  for (std::int64_t e = 0; e < nnz; ++e)
    if (!std::isfinite(F.L->a[e])) return false;
  return true;
}

vec* refuse_apply(const char* why) {
  _mork_print_error_msg("ILDLT_PM: %s", why);
  return nullptr;
}

int setup(precon* P, smat* A) {
  VANDRIX_MORK_CHECK(P != nullptr && P->M != nullptr);
  VANDRIX_MORK_CHECK(A != nullptr && A->m == A->n);
  ildltpm_fact& F = *fact_of(P);
  // Comes before the refusals, so a refused repeat set-up leaves no earlier factor to apply.
  clear_factor(F);
  const int style = P->ipar[0];
  const char* name = style >= 0 && style <= 2 ? mork_drop_style_names[style] : "unknown";
  _mork_print_stat_msg("Setting up incomplete LDL^T + PERM (%s dropping, %4.1e, %4.1e) ...", name, P->dpar[0],
                       P->dpar[1]);
  if (A->is_complex != 0 || A->a == nullptr) {
    _mork_print_error_msg("ILDLT_PM needs a real matrix.");
    return 0;
  }
  if (style < 0 || style > 2) {
    _mork_print_error_msg("Unknown dropping style.");
    return 0;
  }
  // The negated comparison also refuses a NaN tolerance. Fill needs only the NaN test, because
  // zero and negative values have a meaning.
  if (!(P->dpar[0] >= 0.0) || std::isnan(P->dpar[1])) {
    _mork_print_error_msg("ILDLT_PM needs a drop tolerance of at least 0.");
    return 0;
  }
  timeval timer;
  start_timing(&timer);
  const std::uint32_t n = A->m;
  double fill = P->dpar[1];
  if (fill <= 0.0) fill = n;
  const std::int64_t nnz = A->ia[n];
  std::int64_t max_fill = 0;
  if (!ildlt::column_fill_limit(P->ipar[1], fill, *A, kUnit, max_fill)) return 0;
  if (F.perm) {
    // p is used as an index without bounds checks in factor() and apply, so both its length and
    // its being a permutation are checked here.
    if (F.perm->n != n || !perm_is_consistent(F.perm)) {
      _mork_print_error_msg("ILDLT_PM: the permutation does not fit the matrix.");
      return 0;
    }
  } else {
    F.perm = perm_new(n);
    perm_ident(F.perm);
    F.own_perm = 1;
  }
  OwnedSmat full;
  // One triangle is not enough under a permutation. If p swaps 0 and 1, a stored entry (0,1) is
  // skipped as t < k in column 1, and column 0 finds it only through its mirror (1,0).
  if (A->sym != 0) full.A = smat_copy_full_structure(A, 1, nullptr);
  else _mork_print_warn_msg("Use ILDL^T only with really symmetric matrices!");
  // Three times one triangle: symmetric storage holds just one, full storage about two, so 100
  // stored entries give 300 or 150. The clamp keeps the size at least 1 and within 32-bit indices.
  const std::int64_t room = A->sym != 0 ? 3 * nnz : 3 * (nnz / 2);
  F.L = smat_new_nnz(n, n, static_cast<std::uint32_t>(std::clamp<std::int64_t>(room, 1, INT32_MAX - 1)), 0);
  F.D = vec_new_zero(n, 0);
  factor(full.A ? *full.A : *A, nnz, *P, F, fill, max_fill);
  if (!finite_factor(F)) {
    _mork_print_error_msg("ILDLT_PM: the factor holds a value that is not finite.");
    clear_factor(F);
    return 0;
  }
  print_statistics(*P, get_time_span(&timer));
  // Allocated only after the factor has passed, because apply tests y.
  F.y = vec_new(n);
  F.z = vec_new(n);
  P->A = A;
  return 1;
}

}  // namespace

extern "C" {

// Both apply slots hold the same function, since the inverse of P^T L D L^T P is symmetric.
constinit const precon ildltpm_class = {"ILDLT_PM",
                                        precon_ildltpm_apply,
                                        precon_ildltpm_apply,
                                        precon_ildltpm_create,
                                        precon_ildltpm_setup,
                                        precon_ildltpm_free,
                                        nullptr,
                                        nullptr,
                                        {0.0015, 10.0},
                                        {0, 1},
                                        0,
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};

precon* precon_ildltpm_create() {
  return vdx::mork::guarded<precon*>(nullptr, [] {
    // The guard frees the record if the allocation of M throws. M is zeroed, which gives the first
    // clear_factor null pointers and own_perm 0.
    std::unique_ptr<precon, void (*)(precon*)> P(vdx::mork::precon_from_template(ildltpm_class),
                                                 [](precon* q) { _mork_free(q); });
    P->M = _mork_calloc(1, sizeof(ildltpm_fact));
    return P.release();
  });
}

precon* precon_ildltpm_create_param(int drop_style, int fill_strategy, ::perm* perm, double drop, double fill) {
  precon* P = precon_ildltpm_create();
  if (!P) return nullptr;
  P->ipar[0] = drop_style;
  P->ipar[1] = fill_strategy;
  // Borrowed: own_perm stays 0, so the permutation must outlive each set-up and apply. Null asks
  // set-up for the identity.
  fact_of(P)->perm = perm;
  P->dpar[0] = drop;
  P->dpar[1] = fill;
  return P;
}

int precon_ildltpm_setup(precon* P, smat* A) {
  if (!vdx::mork::setup_admits(P, A)) return 0;
  const int result = vdx::mork::guarded(0, [&] { return setup(P, A); });
  // Covers exceptions, which guarded turns into 0 and which can leave a half-built factor. A
  // refusal by setup_admits returns earlier and does not reach this clearing.
  if (result == 0 && fact_of(P)) clear_factor(*fact_of(P));
  return result;
}

vec* precon_ildltpm_apply(vec* x, precon* P, vec* b) {
  return vdx::mork::guarded<vec*>(nullptr, [&]() -> vec* {
    ildltpm_fact* F = fact_of(P);
    if (!F || !F->L || !F->y) return refuse_apply("the preconditioner is not set up.");
    VANDRIX_MORK_CHECK(b != nullptr);
    const std::int32_t n = F->D->n;
    if (b->n != n || b->is_complex != 0 || (x && (x->n != n || x->is_complex != 0)))
      return refuse_apply("the vector does not fit the factor.");
    const smat& L = *F->L;
    const double* D = F->D->v;
    double* y = F->y->v;
    double* z = F->z->v;
    const std::int32_t* p = F->perm->p;
    // b is read in full here and x is written only at the end, so x and b may be the same vector.
    for (std::int32_t i = 0; i < n; ++i) y[p[i]] = b->v[i];
    for (std::int32_t i = 0; i < n; ++i)
      for (std::int32_t t = L.ia[i]; t < L.ia[i + 1]; ++t) y[L.ja[t]] -= L.a[t] * y[i];
    // Column i of L serves as row i of L^T and needs z at larger indices, hence the descending
    // order. With L(1,0) = 0.5, D = (2, 4) and permuted b = (4, 6), the forward sweep gives y =
    // (4, 4), then z1 = 1 and z0 = 2 - 0.5 = 1.5.
    for (std::int32_t i = n - 1; i >= 0; --i) {
      double zi = y[i] / D[i];
      for (std::int32_t t = L.ia[i]; t < L.ia[i + 1]; ++t) zi -= L.a[t] * z[L.ja[t]];
      z[i] = zi;
    }
    vec* out = x ? x : vec_new(n);
    for (std::int32_t i = 0; i < n; ++i) out->v[i] = z[p[i]];
    return out;
  });
}

// Frees the whole record whatever the phase; a permutation given by the caller is left alone.
void precon_ildltpm_free(precon* P, int /*phase*/) {
  if (!P) return;
  if (ildltpm_fact* F = fact_of(P)) {
    clear_factor(*F);
    _mork_free(F);
  }
  _mork_free(P);
}

double precon_ildltpm_get_mem(const precon* P) {
  const ildltpm_fact* F = fact_of(P);
  if (!F || !F->L) return 0.0;
  const double n = F->D->n, nnz = F->L->ia[F->L->m];
  // 12 bytes per entry are a 4-byte row index and an 8-byte value; the tripled term is D, y and z.
  // For n = 100 and 1000 entries the sum is 15448.
  return 12.0 * nnz + 4.0 * n + 112.0 + 3.0 * (8.0 * n + 24.0) + 4.0 * n + 16.0 + 48.0;
}

}  // extern "C"
