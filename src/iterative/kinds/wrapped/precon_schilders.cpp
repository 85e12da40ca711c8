// The constraint kind SCHILDERS.
#include "iterative/kinds/wrapped/precon_schilders.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "iterative/kinds/reorder/matching.h"
#include "iterative/linalg/smat_blocks.h"
#include "iterative/linalg/smat_filter.h"
#include "iterative/precon/direct_solver.h"
#include "iterative/precon/preconditioners.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

constexpr char kUnit[] = "src/MORK/corelib/precon_schilders";
constexpr int kTransposedSolve = 11;  // iparm(12): 2 solves with the transposed factor
constexpr int kPerturbedPivots = 13;  // iparm(14)

using vdx::mork::reorder::Owner;

struct RecordFree {
  void operator()(precon* P) const { precon_schilders_free(P, -1); }
};
struct FactorsFree {
  void operator()(direct_factorization* F) const { mork_vandrix_free(F); }
};

schilders_data* data_of(const precon* P) { return static_cast<schilders_data*>(P->M); }

// Everything a set-up built; the split size asked for stays.
void release(schilders_data* d) noexcept {
  mork_vandrix_free(d->direct);
  if (d->B1) smat_free(d->B1);
  if (d->B2) smat_free(d->B2);
  perm_free(d->order);
  vec_release(d->d2_inv);
  for (vec*& w : d->work) {
    vec_release(w);
    w = nullptr;
  }
  d->direct = nullptr;
  d->B1 = d->B2 = nullptr;
  d->order = nullptr;
  d->d2_inv = nullptr;
  d->split = 0;
}

// Why A cannot be split, or null, beyond what every kind's admission refused before (row starts,
// column range, non-finite values): its shape, and columns that rise within a row and, in
// upper-triangle storage, stay on or right of the diagonal. One pass.
const char* malformed(const smat* A) {
  if (A->m != A->n) return "the matrix is not square";
  if (A->is_complex) return "complex matrices are not supported";
  if (!A->ia || !A->a || (!A->ja && A->m > 0)) return "the matrix has no entries or no values";
  const std::int64_t n = A->m;
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int64_t start = A->ia[i], end = A->ia[i + 1];
    for (std::int64_t k = start; k < end; ++k) {
      const std::int64_t j = A->ja[k];
      if (k > start && j <= A->ja[k - 1]) return "a column index is out of order";
      if (A->sym && j < i) return "an entry lies below the diagonal of the upper-triangle storage";
    }
  }
  return nullptr;
}

// B, the m x s block of the constraint rows (from s on) and the leading columns, in general
// storage with increasing columns: a general A gives its rows s.. cut at s, an upper-triangle
// A the transpose of its coupling block (entry (i, j), i < s <= j, is B(j - s, i)).
smat* constraint_block(const smat* A, std::uint32_t s) {
  const std::uint32_t n = A->m, m = n - s;
  std::int64_t count = 0;
  for (std::uint32_t i = A->sym ? 0 : s; i < (A->sym ? s : n); ++i)
    for (std::int32_t k = A->ia[i]; k < A->ia[i + 1]; ++k)
      if (A->sym ? A->ja[k] >= static_cast<std::int32_t>(s) : A->ja[k] < static_cast<std::int32_t>(s)) ++count;
  VANDRIX_MORK_CHECK(count < INT32_MAX);
  Owner<smat> B(smat_new_nnz(m, s, static_cast<std::uint32_t>(count), 0));
  std::int32_t* ia = B->ia;
  for (std::uint32_t r = 0; r <= m; ++r) ia[r] = 0;
  if (A->sym) {
    for (std::uint32_t i = 0; i < s; ++i)
      for (std::int32_t k = A->ia[i]; k < A->ia[i + 1]; ++k)
        if (A->ja[k] >= static_cast<std::int32_t>(s)) ++ia[A->ja[k] - s + 1];
    for (std::uint32_t r = 0; r < m; ++r) ia[r + 1] += ia[r];
    std::vector<std::int32_t> next(ia, ia + m);
    for (std::uint32_t i = 0; i < s; ++i)
      for (std::int32_t k = A->ia[i]; k < A->ia[i + 1]; ++k)
        if (A->ja[k] >= static_cast<std::int32_t>(s)) {
          const std::int32_t at = next[static_cast<std::size_t>(A->ja[k] - s)]++;
          B->ja[at] = static_cast<std::int32_t>(i);
          B->a[at] = A->a[k];
        }
  } else {
    std::int32_t at = 0;
    for (std::uint32_t r = 0; r < m; ++r) {
      for (std::int32_t k = A->ia[s + r]; k < A->ia[s + r + 1]; ++k)
        if (A->ja[k] < static_cast<std::int32_t>(s)) {
          B->ja[at] = A->ja[k];
          B->a[at] = A->a[k];
          ++at;
        }
      ia[r + 1] = at;
    }
  }
  return B.release();
}

// A's diagonal entry of row i (its stored value, 0 when the row does not hold it).
double diagonal_of(const smat* A, std::uint32_t i) {
  for (std::int32_t k = A->ia[i]; k < A->ia[i + 1]; ++k)
    if (A->ja[k] == static_cast<std::int32_t>(i)) return A->a[k];
  return 0.0;
}

// The column order of [B1 B2] from a maximum-product matching of B (p[j] = the row matched to
// column j, -1 for a free column): position r holds the column matched to row r, positions m..
// the free columns in increasing order. False when a row is left without a column, or was
// given one where it holds no nonzero entry (the completion of a square B's matching).
bool matched_order(const smat* B, const perm* p, perm* order) {
  const std::uint32_t s = p->n, m = B->m;
  for (std::uint32_t k = 0; k < s; ++k) order->p[k] = -1;
  std::uint32_t matched = 0;
  for (std::uint32_t j = 0; j < s; ++j) {
    const std::int32_t r = p->p[j];
    if (r < 0) continue;
    VANDRIX_MORK_CHECK(static_cast<std::uint32_t>(r) < m && order->p[r] < 0);
    order->p[r] = static_cast<std::int32_t>(j);
    ++matched;
  }
  if (matched < m) return false;
  for (std::uint32_t r = 0; r < m; ++r) {
    bool entry = false;
    for (std::int32_t k = B->ia[r]; k < B->ia[r + 1] && !entry; ++k) entry = B->ja[k] == order->p[r] && B->a[k] != 0.0;
    if (!entry) return false;
  }
  std::uint32_t at = m;
  for (std::uint32_t j = 0; j < s; ++j)
    if (p->p[j] < 0) order->p[at++] = static_cast<std::int32_t>(j);
  return at == s;
}

// x := B1^-1 b, or x := B1^-T b (the direct solver's transposed solve, iparm(12) = 2, for this
// call only); x may be b.
void solve_b1(direct_factorization* F, vec* x, vec* b, bool transposed) {
  struct Mode {
    std::int32_t& word;
    const std::int32_t saved;
    ~Mode() { word = saved; }
  } mode{F->state->iparm[kTransposedSolve], F->state->iparm[kTransposedSolve]};
  mode.word = transposed ? 2 : 0;
  const int error = mork_vandrix_solve(F, x, b);
  if (error != 0)
    throw vdx::mork::Failure(vdx::mork::FailureKind::precondition, vdx::mork::kStatusPrecondition,
                             "SCHILDERS: the solve with the constraint block failed");
}

int refuse(const char* why) {
  _mork_print_error_msg("SCHILDERS preconditioner: %s.", why);
  return 0;
}

}  // namespace

extern "C" {

constinit const precon schilders_class = {"SCHILDERS", precon_schilders_apply, precon_schilders_apply,
                                          precon_schilders_create, precon_schilders_setup, precon_schilders_free,
                                          nullptr, nullptr, {}, {}, 0, 0, nullptr, nullptr, nullptr, nullptr,
                                          nullptr};

precon* precon_schilders_create_param(int size) {
  return vdx::mork::guarded<precon*>(nullptr, [&] {
    std::unique_ptr<precon, RecordFree> P(vdx::mork::precon_from_template(schilders_class));
    P->M = nullptr;
    auto* d = static_cast<schilders_data*>(_mork_calloc(1, sizeof(schilders_data)));
    d->size = size;
    P->M = d;
    vdx::mork::debug_line(kUnit, "SCHILDERS preconditioner created.");
    return P.release();
  });
}

precon* precon_schilders_create() { return precon_schilders_create_param(0); }

int precon_schilders_setup(precon* P, smat* A) {
  if (!vdx::mork::setup_admits(P, A)) return 0;
  return vdx::mork::guarded(0, [&] {
    VANDRIX_MORK_CHECK(P != nullptr && P->M != nullptr);
    VANDRIX_MORK_CHECK(A != nullptr);
    schilders_data* d = data_of(P);
    release(d);
    P->A = nullptr;
    if (const char* why = malformed(A)) return refuse(why);

    // 1. The split: s leading rows, m = n - s constraint rows, m <= s.
    const std::int64_t n = A->m;
    const std::int64_t s = d->size != 0 ? d->size : n - static_cast<std::int64_t>(smat_guess_constraint_size(A));
    const std::int64_t m = n - s;
    _mork_print_stat_msg("Split size:  %lld (%lld constraint rows)", static_cast<long long>(s),
                         static_cast<long long>(m));
    if (s < 1 || m < 1 || m > s) {
      _mork_print_error_msg("SCHILDERS preconditioner: split size %lld out of range for the order %lld (n/2 <= s < n).",
                            static_cast<long long>(s), static_cast<long long>(n));
      return 0;
    }
    const auto su = static_cast<std::uint32_t>(s), mu = static_cast<std::uint32_t>(m);

    // 2. B, its maximum-product matching, and its columns in the matched order: [B1 B2].
    Owner<smat> B(constraint_block(A, su));
    Owner<perm> match(perm_new(su)), order(perm_new(su));
    {
      Owner<vec> u(vec_new_zero(mu, 0)), v(vec_new_zero(su, 0));
      vdx::mork::reorder::unsym_mps_ps(B.get(), match.get(), u.get(), v.get(), 0);
    }
    if (!matched_order(B.get(), match.get(), order.get()))
      return refuse("the constraint block has no full row rank (a constraint row without a matched column)");
    Owner<perm> position(perm_new(su));
    perm_copy_invert(position.get(), order.get());
    smat_permute_columns(B.get(), position.get());
    smat* left = nullptr;
    smat* right = nullptr;
    smat_horiz_split(B.get(), mu, &left, &right);
    Owner<smat> B1(left), B2(right);
    if (su == mu) B2.reset();

    // 3. B1 factorized by the direct solver; a perturbed pivot means B1 is singular.
    int error = 0;
    std::unique_ptr<direct_factorization, FactorsFree> F(mork_vandrix_analyse(B1.get(), P->iparm, P->dparm, &error));
    if (!F) return refuse("the analysis of the constraint block failed");
    if (mork_vandrix_factorize(F.get(), B1.get(), P->iparm, P->dparm) != 0)
      return refuse("the factorization of the constraint block failed");
    if (const std::int32_t perturbed = F->state->iparm[kPerturbedPivots]; perturbed > 0) {
      _mork_print_error_msg("SCHILDERS preconditioner: the constraint block is singular (%d perturbed pivots): B has "
                            "no full row rank.",
                            perturbed);
      return 0;
    }

    // 4. D2^-1: A's diagonal on B2's columns, a zero or missing entry (or one whose
    // inverse overflows) taken as 1.
    Owner<vec> d2_inv(vec_new_zero(su - mu, 0));
    for (std::uint32_t k = mu; k < su; ++k) {
      const double inv = 1.0 / diagonal_of(A, static_cast<std::uint32_t>(order->p[k]));
      d2_inv->v[k - mu] = std::isfinite(inv) ? inv : 1.0;
    }
    Owner<vec> work[4] = {Owner<vec>(vec_new_zero(mu, 0)), Owner<vec>(vec_new_zero(mu, 0)),
                          Owner<vec>(vec_new_zero(mu, 0)), Owner<vec>(vec_new_zero(su - mu, 0))};

    d->split = static_cast<std::int32_t>(s);
    d->direct = F.release();
    d->B1 = B1.release();
    d->B2 = B2.release();
    d->order = order.release();
    d->d2_inv = d2_inv.release();
    for (int w = 0; w < 4; ++w) d->work[w] = work[w].release();
    vdx::mork::debug_line(kUnit, "SCHILDERS preconditioner setup: split %lld, %lld constraint rows.",
                          static_cast<long long>(s), static_cast<long long>(m));
    return 1;
  });
}

vec* precon_schilders_apply(vec* x, precon* P, vec* b) {
  return vdx::mork::guarded<vec*>(nullptr, [&] {
    VANDRIX_MORK_CHECK(P != nullptr && P->M != nullptr);
    schilders_data* d = data_of(P);
    VANDRIX_MORK_CHECK(d->direct != nullptr);
    VANDRIX_MORK_CHECK(b != nullptr && b->is_complex == 0);
    const std::int32_t s = d->split, m = d->B1->m, n = s + m;
    VANDRIX_MORK_CHECK(b->n == n);
    VANDRIX_MORK_CHECK(!x || (x->n == n && x->is_complex == 0));
    Owner<vec> fresh(x ? nullptr : vec_new_zero(static_cast<std::uint32_t>(n), 0));
    vec* y = x ? x : fresh.get();
    vec* r1 = d->work[0];
    vec* zy = d->work[1];
    vec* ry = d->work[2];
    vec* r2 = d->work[3];
    const std::int32_t* order = d->order->p;
    const double* in = b->v;

    // The right-hand side in the permuted variables (b is read in full before y is written:
    // y may be b).
    for (std::int32_t i = 0; i < m; ++i) r1->v[i] = in[order[i]];
    for (std::int32_t k = 0; k < s - m; ++k) r2->v[k] = in[order[m + k]];
    for (std::int32_t i = 0; i < m; ++i) ry->v[i] = in[s + i];

    // z_y = B1^-T r1; z2 = D2^-1 (r2 - B2^T z_y); z1 = B1^-1 (r_y - B2 z2).
    solve_b1(d->direct, zy, r1, true);
    if (d->B2) {
      smat_gemv_trans(d->B2, zy, r2, -1.0, 1.0);
      vec_scale_vec(r2, d->d2_inv);
      smat_gemv(d->B2, r2, ry, -1.0, 1.0);
    }
    solve_b1(d->direct, r1, ry, false);

    double* out = y->v;
    for (std::int32_t i = 0; i < m; ++i) out[order[i]] = r1->v[i];
    for (std::int32_t k = 0; k < s - m; ++k) out[order[m + k]] = r2->v[k];
    for (std::int32_t i = 0; i < m; ++i) out[s + i] = zy->v[i];
    fresh.release();
    return y;
  });
}

void precon_schilders_free(precon* P, int /*phase*/) {
  if (!P) return;
  if (auto* d = data_of(P)) {
    release(d);
    _mork_free(d);
  }
  _mork_free(P);
}

}  // extern "C"
