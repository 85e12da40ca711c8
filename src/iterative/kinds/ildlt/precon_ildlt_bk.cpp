// ILDLT_BK.
#include "iterative/kinds/ildlt/precon_ildlt_bk.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <vector>

#include "iterative/kinds/ildlt/ildlt_columns.h"
#include "iterative/precon/preconditioners.h"
#include "iterative/runtime/mork_runtime.h"
#include "iterative/runtime/utils_sort.h"

namespace {

constexpr char kUnit[] = "src/MORK/corelib/precon_ildlt_bk";
constexpr double kGolden = 0.6180339887498949;  // (sqrt(5) - 1) / 2

namespace ildlt = vdx::mork::ildlt;

// The members are released before the struct that points to them. A null F is accepted, so set-up
// and free can both pass P->M as it stands, even before the first factorization.
void release_fact(ildlt_bk_fact* F) noexcept {
  if (!F) return;
  vec_release(F->D);
  vec_release(F->E);
  if (F->L) smat_free(F->L);
  perm_free(F->perm);
  bitvec_release(F->is_pivot22);
  bitvec_release(F->is_pivot22_2);
  _mork_free(F);
}
struct FactFree {
  void operator()(ildlt_bk_fact* F) const noexcept { release_fact(F); }
};

// The counters of one factorization.
struct Counts {
  // The kept counts are taken before clipping. For a 2x2 pivot kept21 and dropped21 count rows,
  // each standing for two stored values, while clipped counts stored values. clipped_rows grows by
  // one per clipped pivot, whether it has one column or two. first_perturbed stays -1 when no
  // pivot was changed.
  std::int64_t kept11 = 0, dropped11 = 0, kept21 = 0, dropped21 = 0, clipped = 0, clipped_rows = 0;
  std::int64_t perturbed = 0;
  std::int32_t first_perturbed = -1;
  double max_thr = 0.0, min_diag = 1.7976931348623157e308;
};

// Column k of A (the entries at and right of the diagonal of row k) into w, k marked.
void scatter_row(const smat& A, std::int32_t k, ildlt::WorkColumn& w, int marker_mode) {
  // Entries left of the diagonal are skipped, so a full symmetric matrix and one holding only its
  // upper triangle give the same column. The row must be sorted by column index, because only its
  // leading entries are tested. A missing diagonal leaves the 0 set by begin; a repeated index
  // right of the diagonal keeps its last value.
  w.begin(k);
  std::int32_t e = A.ia[k];
  const std::int32_t end = A.ia[k + 1];
  while (e < end && A.ja[e] < k) ++e;
  if (e < end && A.ja[e] == k) w.w[k] = A.a[e++];
  if (marker_mode == 3) _mork_print_warn_msg("Precious marker is NULL.");
  for (; e < end; ++e) w.set(A.ja[e], A.a[e]);
}

// Keeps the max_fill entries of largest magnitude of idx/val (kept of them); the count kept.
std::int64_t clip(std::vector<std::int32_t>& idx, std::vector<double>& val, std::int64_t kept, std::int64_t max_fill,
                  Counts& c, std::int64_t per_entry) {
  // The callers sort idx alone afterwards and read the values from the work columns again, so val
  // serves only to rank the entries. per_entry is 2 for a 2x2 pivot, where one row index stands
  // for two stored values. A max_fill of 0 empties the column.
  if (kept <= max_fill) return kept;
  split_factor_row_by_abs_value(idx.data(), val.data(), kept, max_fill, 0);
  ++c.clipped_rows;
  c.clipped += per_entry * (kept - max_fill);
  return max_fill;
}

// Works left to right: each column is assembled from row k of A and the pending updates, tested
// for a 1x1 or 2x2 pivot, thinned by threshold and fill limit, divided by the pivot and appended
// to L at pos. Only then is it opened for later columns, whose updates read its D, E and pair22
// values. F must come in with E zeroed and no pivot bits set.
Counts factor(const smat& A, precon& P, ildlt_bk_fact& F, double fill, std::int64_t max_fill_avg) {
  const auto n = static_cast<std::int32_t>(A.m);
  const int strategy = P.ipar[2], marker_mode = P.ipar[3], mode_2x2 = P.ipar[4];
  const double drop = P.dpar[0], t1x1 = P.dpar[1];
  const std::int64_t nnz = A.ia[n];
  smat* L = F.L;
  double* D = F.D->v;
  double* E = F.E->v;
  L->ia[0] = 0;
  std::vector<char> pair22(n, 0);
  ildlt::Columns cols(L, D, E, &pair22);
  ildlt::WorkColumn w1(n), w2(n);
  std::vector<std::int32_t> idx(n);
  std::vector<double> val(n);
  // The largest magnitude in A is one fixed scale for every pivot test; it is not refreshed as the
  // remaining matrix changes.
  double amax = 0.0;
  for (std::int64_t e = 0; e < nnz; ++e) amax = std::max(amax, std::fabs(A.a[e]));
  Counts c;
  std::int64_t pos = 0;
  const std::int64_t step = std::max<std::int64_t>(nnz, 1);
  std::int64_t max_fill = max_fill_avg;
  std::int32_t k = 0;
  while (k < n) {
    // The limit follows the entries of row k from the diagonal on, the diagonal included: 4
    // entries with fill 1.5 allow 6. For a 2x2 pivot the row of its first column sets the limit
    // for both.
    if (strategy == 2) {
      std::int64_t ck = 0;
      for (std::int32_t e = A.ia[k]; e < A.ia[k + 1]; ++e) ck += A.ja[e] >= k ? 1 : 0;
      max_fill = ildlt::fill_limit(std::trunc(static_cast<double>(ck) * fill));
    }
    scatter_row(A, k, w1, marker_mode);
    cols.update(k, w1);
    const double d1 = w1.w[k];
    D[k] = d1;
    // This is the updated coupling between k and k+1, not yet divided by a pivot. When it is 0, as
    // in the last column, the right side of the next test vanishes and finite values lead to a 1x1
    // pivot.
    const double e = k < n - 1 && w1.marked(k + 1) ? w1.w[k + 1] : 0.0;
    // A 1x1 pivot is taken while d1 is large enough against the square of its coupling. With amax
    // = 4 and e = 1, d1 = 0.2 gives 0.8 >= 0.618 and stays 1x1, while d1 = 0.1 gives 0.4 and
    // starts a 2x2 pivot.
    if (mode_2x2 == 0 || amax * std::fabs(d1) >= kGolden * e * e) {
      c.max_thr = std::max(c.max_thr, std::fabs(d1));
      c.min_diag = std::min(c.min_diag, std::fabs(d1));
      // The entries are compared before the division by the pivot, so an unperturbed pivot keeps
      // those with |l| >= drop. With drop = 0.01 and d1 = 4 the threshold is 0.04, and an entry of
      // 0.05 is kept and stored as 0.0125. A zero d1 drops nothing.
      const double thr = drop * std::fabs(d1);
      std::int64_t kept = 0;
      for (const std::int32_t i : w1.list) {
        if (std::fabs(w1.w[i]) >= thr) {
          idx[kept] = i;
          val[kept++] = w1.w[i];
          ++c.kept11;
        } else {
          ++c.dropped11;
        }
      }
      kept = clip(idx, val, kept, max_fill, c, 1);
      // A pivot that is too small moves to the bound with its sign kept; an exact zero becomes
      // -t1x1. This must precede the inverse and cols.open, so that the scaled column and the
      // later updates use the same D[k]. The threshold above still comes from the unperturbed
      // value.
      if (std::fabs(D[k]) < t1x1) {
        D[k] = D[k] > 0.0 ? t1x1 : -t1x1;
        if (c.perturbed++ == 0) c.first_perturbed = k;
      }
      ildlt::reserve_entries(L, pos, kept, step);
      // The row order is what lets Columns find the next row to update at the head of the pending
      // entries; clipping does not promise it.
      std::sort(idx.begin(), idx.begin() + kept);
      const double inv = 1.0 / D[k];
      for (std::int64_t t = 0; t < kept; ++t, ++pos) {
        L->ja[pos] = idx[t];
        L->a[pos] = w1.w[idx[t]] * inv;
      }
      // The end of the column has to be set before open, which compares against ia[k + 1] to see
      // whether any entry is pending.
      L->ia[k + 1] = static_cast<std::int32_t>(pos);
      cols.open(k);
      k += 1;
      continue;
    }
    // A 2x2 pivot on (k, k+1).
    pair22[k] = 1;
    // is_pivot22 marks both indices and is_pivot22_2 only the second. A walk from either end can
    // thus tell which half of a pair it has met.
    bitvec_set(F.is_pivot22, k);
    bitvec_set(F.is_pivot22, k + 1);
    bitvec_set(F.is_pivot22_2, k + 1);
    scatter_row(A, k + 1, w2, marker_mode);
    // This must follow the update of column k, which moves earlier columns with an entry in row
    // k+1 onto that row's list. Column k itself is not open yet, so w2 lacks its effect; the block
    // inverse below accounts for the coupling instead.
    cols.update(k + 1, w2);
    const double d2 = w2.w[k + 1];
    D[k + 1] = d2;
    E[k] = e;
    const double thr = drop * std::max({std::fabs(d1), std::fabs(e), std::fabs(d2)});
    std::int64_t kept = 0;
    // Both columns share one row index, so a row is kept or dropped for the two together, judged
    // by the larger magnitude. A row present in only one column counts as 0 in the other.
    const auto consider = [&](std::int32_t i) {
      const double x = std::max(std::fabs(w1.value(i)), std::fabs(w2.value(i)));
      if (x >= thr) {
        idx[kept] = i;
        val[kept++] = x;
        ++c.kept21;
      } else {
        ++c.dropped21;
      }
    };
    for (const std::int32_t i : w1.list)
      if (i != k + 1) consider(i);
    // Rows already met through w1 are skipped, so none enters idx twice.
    for (const std::int32_t i : w2.list)
      if (!w1.marked(i)) consider(i);
    // The limit applies to rows here, so a pair may store up to 2 * max_fill values.
    kept = clip(idx, val, kept, max_fill, c, 2);
    ildlt::reserve_entries(L, pos, 2 * kept, step);
    std::sort(idx.begin(), idx.begin() + kept);
    // Each row (a1, a2) is multiplied by the inverse of [[d1, e], [e, d2]], with the block scaled
    // by e. For d1 = d2 = 1 and e = 2, s1 = s2 = 0.5 and g = -2/3; the row (3, 0) becomes (-1, 2),
    // and indeed -1 * 1 + 2 * 2 = 3 and -1 * 2 + 2 * 1 = 0.
    const double s1 = d1 / e, s2 = d2 / e, g = 1.0 / ((s1 * s2 - 1.0) * e);
    for (std::int64_t t = 0; t < kept; ++t, pos += 2) {
      const double a1 = w1.value(idx[t]), a2 = w2.value(idx[t]);
      L->ja[pos] = idx[t];
      L->a[pos] = (s2 * a1 - a2) * g;
      L->ja[pos + 1] = INT_MAX;
      L->a[pos + 1] = (s1 * a2 - a1) * g;
    }
    // Column k owns all the pairs and column k+1 is left empty, which is why only k is opened.
    L->ia[k + 1] = L->ia[k + 2] = static_cast<std::int32_t>(pos);
    cols.open(k);
    ++F.n_pivot22;
    k += 2;
  }
  smat_realloc(L, static_cast<std::uint32_t>(pos));
  L->ia[n] = static_cast<std::int32_t>(pos);
  if (pos == 0) _mork_print_warn_msg("Factor L is empty.");
  // These results are written before set-up checks the factor for finite values, so they can
  // describe a factorization that is then refused.
  P.ipar[7] = static_cast<std::int32_t>(pos);
  P.ipar[9] = F.n_pivot22;
  P.ipar[10] = static_cast<std::int32_t>(c.perturbed);
  return c;
}

double percent(double part, double whole) { return whole > 0.0 ? 100.0 * part / whole : 0.0; }

void print_statistics(const smat& A, const ildlt_bk_fact& F, const Counts& c, double secs) {
  const std::int64_t n = A.m, nnz = A.ia[n], nnz_l = F.L->ia[n];
  // The comparison is with one triangle of A including the diagonal. For full storage this assumes
  // every diagonal entry is present: n = 3 with 7 entries gives 3 + 4 / 2 = 5.
  const std::int64_t mat = A.sym != 0 ? nnz : n + (nnz - n) / 2;
  const auto ll = [](std::int64_t v) { return static_cast<long long>(v); };
  _mork_print_stat_msg("[ILDLT_BK finished.  nnz: %lld, mat: %lld  (%7.2f%%).]", ll(nnz_l), ll(mat),
                       percent(static_cast<double>(nnz_l), static_cast<double>(mat)));
  _mork_print_stat_msg("ILDLT_BK took %f secs.", secs);
  _mork_print_stat_msg(" ");
  _mork_print_stat_msg("Maximal dropping thresholds:  %e", c.max_thr);
  _mork_print_stat_msg("Minimal diagonal value:       %e", c.min_diag);
  _mork_print_stat_msg(" ");
  _mork_print_stat_msg("Number of 2x2 pivots:         %d", F.n_pivot22);
  _mork_print_stat_msg(" ");
  _mork_print_stat_msg("Perturbed scalar pivots:      %lld  (first: %d)", ll(c.perturbed), c.first_perturbed);
  _mork_print_stat_msg(" ");
  // The number after the slash is the kept count, not the total, while the percentage refers to
  // both together: 25 dropped and 75 kept print as 25 / 75 and 25%.
  _mork_print_stat_msg("Dropped 1x1 entries:          %8lld / %8lld (%6.2f%%)", ll(c.dropped11), ll(c.kept11),
                       100.0 * static_cast<double>(c.dropped11) / static_cast<double>(std::max<std::int64_t>(1, c.kept11 + c.dropped11)));
  _mork_print_stat_msg("Dropped 2x1 entries:          %8lld / %8lld (%6.2f%%)", ll(c.dropped21), ll(c.kept21),
                       100.0 * static_cast<double>(c.dropped21) / static_cast<double>(std::max<std::int64_t>(1, c.kept21 + c.dropped21)));
  _mork_print_stat_msg(" ");
  _mork_print_stat_msg("Clipped entries:              %8lld / %8lld (%6.2f%%)", ll(c.clipped), ll(nnz_l + c.clipped),
                       percent(static_cast<double>(c.clipped), static_cast<double>(nnz_l + c.clipped)));
  _mork_print_stat_msg("Clipped rows:                 %8lld", ll(c.clipped_rows));
  _mork_print_stat_msg(" ");
}

// Divisions by a zero or overflowing pivot are not tested where they happen; an infinity or NaN
// they leave in D, E or L is caught here.
bool finite_factor(const ildlt_bk_fact& F) {
  const std::int64_t n = F.D->n, nnz = F.L->ia[n];
  for (std::int64_t i = 0; i < n; ++i)
    if (!std::isfinite(F.D->v[i]) || !std::isfinite(F.E->v[i])) return false;
  for (std::int64_t e = 0; e < nnz; ++e)
    if (!std::isfinite(F.L->a[e])) return false;
  return true;
}

// The struct is owned from the first allocation on, so a failure in a later one releases what
// exists. E has to start at zero because only 2x2 pivots write to it, and perm stays null.
ildlt_bk_fact* new_fact(std::uint32_t n, std::uint32_t room) {
  std::unique_ptr<ildlt_bk_fact, FactFree> F(static_cast<ildlt_bk_fact*>(_mork_calloc(1, sizeof(ildlt_bk_fact))));
  F->D = vec_new_zero(n, 0);
  F->E = vec_new_zero(n, 0);
  F->L = smat_new_nnz(n, n, room, 0);
  F->is_pivot22 = bitvec_new(n);
  F->is_pivot22_2 = bitvec_new(n);
  return F.release();
}

const ildlt_bk_fact* fact_of(const precon* P) { return P ? static_cast<const ildlt_bk_fact*>(P->M) : nullptr; }

// The refusal of an apply that has nothing to apply: the line, and null.
vec* refuse_apply(const char* why) {
  _mork_print_error_msg("ILDLT_BK: %s", why);
  return nullptr;
}

}  // namespace

extern "C" {

// By the slots factor reads, the defaults are a drop tolerance and a smallest 1x1 pivot of 1e-4,
// fill 10 with the average-row limit, and 2x2 pivots switched off.
constinit const precon ildlt_bk_class = {"ILDLT_BK",
                                         precon_ildlt_bk_apply,
                                         precon_ildlt_bk_apply,
                                         precon_ildlt_bk_create,
                                         precon_ildlt_bk_setup,
                                         precon_ildlt_bk_free,
                                         nullptr,
                                         nullptr,
                                         {1e-4, 1e-4, 10.0},
                                         {0, 0, 1, 2, 0},
                                         0,
                                         0,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr};

precon* precon_ildlt_bk_create() {
  return vdx::mork::guarded<precon*>(nullptr, [] { return vdx::mork::precon_from_template(ildlt_bk_class); });
}

// The values are stored unchecked; set-up judges them. The argument order differs from the slot
// order in ipar and dpar.
precon* precon_ildlt_bk_create_param(int drop_style, int mode_2x2, int fill_strategy, int marker_mode, double fill,
                                     double drop, double t1x1) {
  precon* P = precon_ildlt_bk_create();
  if (!P) return nullptr;
  P->ipar[0] = drop_style;
  P->ipar[4] = mode_2x2;
  P->ipar[2] = fill_strategy;
  P->ipar[3] = marker_mode;
  P->dpar[2] = fill;
  P->dpar[0] = drop;
  P->dpar[1] = t1x1;
  return P;
}

// Returns 1 on success and 0 otherwise. The new factor stays in a local owner until it has passed
// the finite check, so P->M is either null or a complete factor once the old one is gone. P keeps
// the pointer to A, not a copy.
int precon_ildlt_bk_setup(precon* P, smat* A) {
  if (!vdx::mork::setup_admits(P, A)) return 0;
  return vdx::mork::guarded(0, [&] {
    VANDRIX_MORK_CHECK(P != nullptr);
    // A set-up again starts from nothing: a failed one leaves no factor behind.
    release_fact(static_cast<ildlt_bk_fact*>(P->M));
    P->M = nullptr;
    VANDRIX_MORK_CHECK(A != nullptr && A->m == A->n);
    if (A->is_complex != 0 || A->a == nullptr) {
      _mork_print_error_msg("ILDLT_BK needs a real matrix.");
      return 0;
    }
    const std::uint32_t n = A->m;
    double fill = P->dpar[2];
    const double drop = P->dpar[0];
    // A fill that is not positive means practically no limit: with n = 100 and 500 entries in the
    // full structure, strategy 1 allows 500 per column, where at most 99 fit. A NaN passes this
    // line and is refused below.
    if (fill <= 0.0) fill = n;
    _mork_print_stat_msg("Setting up ILDL^T with Tridiagonal Pivoting (%e, %4.1e) ...", drop, fill);
    timeval timer;
    start_timing(&timer);
    switch (P->ipar[4]) {
      case 0: vdx::mork::debug_line(kUnit, "  - 2x2 DISABLED."); break;
      case 1: vdx::mork::debug_line(kUnit, "  - Tridiagonal 2x2 pivoting."); break;
      default: _mork_print_error_msg("Unknown 2x2 pivoting strategy: %d", P->ipar[4]); return 0;
    }
    const std::int64_t nnz = A->ia[n];
    std::int64_t max_fill = 0;
    if (!ildlt::column_fill_limit(P->ipar[2], fill, *A, kUnit, max_fill)) return 0;
    // The negated comparison also refuses a NaN tolerance.
    if (!(drop >= 0.0) || std::isnan(fill)) {
      _mork_print_error_msg("ILDLT_BK needs a drop tolerance of at least 0.");
      return 0;
    }
    if (A->sym == 0) _mork_print_warn_msg("Use ILDL^T only with really symmetric matrices!");
    // Other styles are reported without ending the set-up, since factor does not read ipar[0] and
    // drops relative to the pivot in any case.
    if (P->ipar[0] == 1 || P->ipar[0] == 2) _mork_print_error_msg("Dropping style not supported.");
    else if (P->ipar[0] != 0) _mork_print_error_msg("Unknown dropping style.");
    std::unique_ptr<ildlt_bk_fact, FactFree> F(new_fact(n, static_cast<std::uint32_t>(std::max<std::int64_t>(nnz, 1))));
    const Counts c = factor(*A, *P, *F, fill, max_fill);
    if (!finite_factor(*F)) {
      _mork_print_error_msg("ILDLT_BK: the factor holds a value that is not finite.");
      return 0;
    }
    print_statistics(*A, *F, c, get_time_span(&timer));
    P->M = F.release();
    P->A = A;
    return 1;
  });
}

// Solves L D L^T z = b: a forward sweep over the columns of L, then one backward sweep that
// applies the inverse of D and L^T together. The result goes into x, or into a new vector when x
// is null; a refusal returns null and leaves x untouched.
vec* precon_ildlt_bk_apply(vec* x, precon* P, vec* b) {
  return vdx::mork::guarded<vec*>(nullptr, [&]() -> vec* {
    const ildlt_bk_fact* F = fact_of(P);
    if (!F) return refuse_apply("the preconditioner is not set up.");
    VANDRIX_MORK_CHECK(b != nullptr);
    const std::int32_t n = F->D->n;
    if (b->n != n || b->is_complex != 0 || (x && (x->n != n || x->is_complex != 0)))
      return refuse_apply("the vector does not fit the factor.");
    const smat& L = *F->L;
    const double* D = F->D->v;
    const double* E = F->E->v;
    // Working on a copy leaves b intact and lets x and b be the same vector.
    std::vector<double> y(b->v, b->v + n);
    // y[i] is final when the sweep reaches i. In a pair, y[i + 1] is final too, because the
    // coupling of the two rows sits in D and E and not in L.
    for (std::int32_t i = 0; i < n;) {
      if (bitvec_is_set(F->is_pivot22, i)) {
        for (std::int32_t t = L.ia[i]; t < L.ia[i + 1]; t += 2) {
          y[L.ja[t]] -= L.a[t] * y[i];
          y[L.ja[t]] -= L.a[t + 1] * y[i + 1];
        }
        i += 2;
      } else {
        for (std::int32_t t = L.ia[i]; t < L.ia[i + 1]; ++t) y[L.ja[t]] -= L.a[t] * y[i];
        i += 1;
      }
    }
    vec* out = x ? x : vec_new(n);
    double* z = out->v;
    // Going down, a pair is met at its second index, while its entries of L and E are stored under
    // the first. Every z[L.ja[t]] read here belongs to a later row and is already final.
    for (std::int32_t i = n - 1; i >= 0;) {
      if (bitvec_is_set(F->is_pivot22, i)) {
        VANDRIX_MORK_CHECK(bitvec_is_set(F->is_pivot22_2, i));
        const std::int32_t j = i - 1;
        // The same scaled block inverse as in factor, so a pair is solved consistently with the
        // way its columns were formed.
        const double e = E[j], s1 = D[j] / e, s2 = D[i] / e, g = 1.0 / ((s2 * s1 - 1.0) * e);
        double zj = (s2 * y[j] - y[i]) * g, zi = (s1 * y[i] - y[j]) * g;
        for (std::int32_t t = L.ia[j]; t < L.ia[j + 1]; t += 2) {
          zj -= L.a[t] * z[L.ja[t]];
          zi -= L.a[t + 1] * z[L.ja[t]];
        }
        z[j] = zj;
        z[i] = zi;
        i -= 2;
      } else {
        double zi = y[i] / D[i];
        for (std::int32_t t = L.ia[i]; t < L.ia[i + 1]; ++t) zi -= L.a[t] * z[L.ja[t]];
        z[i] = zi;
        i -= 1;
      }
    }
    return out;
  });
}

void precon_ildlt_bk_free(precon* P, int /*phase*/) {
  if (!P) return;
  release_fact(static_cast<ildlt_bk_fact*>(P->M));
  _mork_free(P);
}

// Returns a new matrix holding the upper triangle of D, with one extra entry per 2x2 pivot. For n
// = 3 and a pair on (0, 1), ia is 0, 2, 3, 4 and ja is 0, 1, 1, 2.
smat* precon_ildlt_bk_get_D(const precon* P) {
  return vdx::mork::guarded<smat*>(nullptr, [&]() -> smat* {
    const ildlt_bk_fact* F = fact_of(P);
    if (!F) return nullptr;
    const std::uint32_t n = F->D->n;
    smat* S = smat_new_nnz(n, n, n + F->n_pivot22, 1);
    std::int32_t q = 0;
    S->ia[0] = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      S->ja[q] = static_cast<std::int32_t>(i);
      S->a[q++] = F->D->v[i];
      if (bitvec_is_set(F->is_pivot22, i) && !bitvec_is_set(F->is_pivot22_2, i)) {
        S->ja[q] = static_cast<std::int32_t>(i + 1);
        S->a[q++] = F->E->v[i];
      }
      S->ia[i + 1] = q;
    }
    return S;
  });
}

// Returns a new matrix whose row j lists column j of L, with the unit diagonal written out and
// each interleaved pair split into two ordinary columns. The slots of a pair already count both
// columns, so adding n gives the exact size.
smat* precon_ildlt_bk_get_L(const precon* P) {
  return vdx::mork::guarded<smat*>(nullptr, [&]() -> smat* {
    const ildlt_bk_fact* F = fact_of(P);
    if (!F) return nullptr;
    const smat& L = *F->L;
    const std::uint32_t n = L.m;
    const std::int64_t pairs_twice = L.ia[n];
    smat* S = smat_new_nnz(n, n, static_cast<std::uint32_t>(pairs_twice + n), 0);
    std::int32_t q = 0;
    S->ia[0] = 0;
    for (std::uint32_t j = 0; j < n;) {
      if (bitvec_is_set(F->is_pivot22, j)) {
        for (std::uint32_t half = 0; half < 2; ++half) {
          S->ja[q] = static_cast<std::int32_t>(j + half);
          S->a[q++] = 1.0;
          // The row index comes from the first slot for both halves, as the second slot holds only
          // INT_MAX.
          for (std::int32_t t = L.ia[j]; t < L.ia[j + 1]; t += 2) {
            S->ja[q] = L.ja[t];
            S->a[q++] = L.a[t + half];
          }
          S->ia[j + half + 1] = q;
        }
        j += 2;
      } else {
        S->ja[q] = static_cast<std::int32_t>(j);
        S->a[q++] = 1.0;
        for (std::int32_t t = L.ia[j]; t < L.ia[j + 1]; ++t) {
          S->ja[q] = L.ja[t];
          S->a[q++] = L.a[t];
        }
        S->ia[j + 1] = q;
        j += 1;
      }
    }
    return S;
  });
}

// Estimates the bytes of the factor: 12 per entry of L for value and index, 4 per row start, 8 per
// value of D and E, and the words of the two bit vectors, plus fixed amounts. For n = 33 each bit
// vector takes 2 words; n = 0 is split off because the rounding formula would not give 0.
double precon_ildlt_bk_get_mem(const precon* P) {
  const ildlt_bk_fact* F = fact_of(P);
  if (!F) return 0.0;
  const double n = F->D->n, nnz = F->L->ia[F->L->m];
  const double words = F->D->n > 0 ? static_cast<double>((F->D->n - 1) / 32 + 1) : 0.0;
  double mem = 12.0 * nnz + 4.0 * n + 112.0 + 2.0 * (8.0 * n + 24.0) + 2.0 * 4.0 * words + 56.0;
  if (F->perm) mem += 4.0 * F->perm->n + 16.0;
  return mem;
}

}  // extern "C"
