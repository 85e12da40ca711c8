/*
 * Solves with a supernodal Cholesky factor, either for a block of right-hand sides or for one
 * column. Both forms first need the settings turned into row and supernode limits, and the passes
 * index b through these. Forward substitution climbs the supernodes and pushes each result into
 * the rows below; backward substitution descends and pulls those rows in again. The block form
 * does this here with dense kernels, while the one-column form supplies only block operations to a
 * shared scheme. The helpers in detail also serve the LDL^T solves.
 */
#include "solve/llt_solve.h"

#include <algorithm>

#include "core/scalar_traits.h"
#include "dense/blas.h"
#include "solve/one_column_scheme.h"
#include "solve/supernode_steps.h"

namespace vdx::solve {

namespace detail {

// Checks the shape and fills lim. With no supernodes it returns success after setting only n and
// nsuper, so callers test lim.nsuper before using the other limits.
int prepare_limits(const factor::FactorShape& shape, const SolveSettings& s, Limits& lim) noexcept {
  if (s.ooc_level != 0) return kSolveOutOfCore;
  const int n = shape.n, nsuper = shape.nsuper;
  if (n < 0 || nsuper < 0) return kSolveInvalidLayout;
  lim.n = n;
  lim.nsuper = nsuper;
  if (nsuper == 0) return kSolveOk;
  if (shape.xsuper.size() < static_cast<std::size_t>(nsuper) + 1 ||
      shape.xlindx.size() < static_cast<std::size_t>(nsuper) + 1 ||
      shape.xlnz.size() < static_cast<std::size_t>(n) + 1 || shape.xsuper[static_cast<std::size_t>(nsuper)] != n + 1)
    return kSolveInvalidLayout;
  // The partial copies: 0 means n + 1 (nothing excluded), written back for the
  // dispatcher.
  auto bound = [&](int* copy, int& value) {
    // For n = 10 a copy of 0 becomes 11. The forward test lstcol <= n - f1 then compares with -1
    // and the backward stop fstcol <= n - f2 + 1 with 0, so neither ever applies.
    value = (copy == nullptr || *copy == 0) ? n + 1 : *copy;
    if (copy != nullptr && *copy == 0) *copy = n + 1;
    return value >= 1 && value <= n + 1;
  };
  if (!bound(s.f1, lim.f1) || !bound(s.f2, lim.f2)) return kSolveInvalidLayout;
  if (s.nschur < 0 || s.nschur > n) return kSolveInvalidLayout;
  // Last column outside the Schur part; with nschur = 0 it equals n and no supernode lies beyond
  // it.
  lim.schur_from = n - s.nschur;
  lim.ldb = n;
  lim.row_offset = 0;
  if (s.partial_solve_mode >= 2) {
    // Compact: only rows n - f1 + 1 .. n are held, and they must begin a
    // supernode.
    if (lim.f1 > n) return kSolveInvalidLayout;
    lim.row_offset = n - lim.f1;
    lim.ldb = lim.f1;
    // With n = 10 and f1 = 4, row 7 sits at index 0 of b and the column stride is 4. A supernode
    // must start at row 7, since one straddling it would need rows that b does not hold. Capping
    // f2 at f1 stops the backward pass at that supernode, before the index turns negative.
    const int J = shape.supernode_of(n - lim.f1 + 1);
    if (J == 0 || shape.first_column(J) != n - lim.f1 + 1) return kSolveInvalidLayout;
    // The backward pass ends no later than at that supernode.
    lim.f2 = std::min(lim.f2, lim.f1);
  }
  // Code 0 runs both passes, 1 only the forward one and 2 only the backward one.
  lim.forward = s.solve_phase_code <= 1;
  lim.backward = s.solve_phase_code != 1;
  return kSolveOk;
}

// Counts the Schur rows at the end of J's row list. It stops at the first row that is not one,
// which relies on ascending rows: a list ending in 6, 9, 10 with schur_from = 8 gives 2. Callers
// shorten the off-diagonal block by this count.
int schur_rows(const factor::FactorShape& shape, const Limits& lim, int J) noexcept {
  if (lim.schur_from >= lim.n || J >= lim.nsuper) return 0;
  const auto rows = shape.row_list(J);
  int count = 0;
  for (auto it = rows.rbegin(); it != rows.rend() && *it > lim.schur_from; ++it) ++count;
  return count;
}

// Accepts only domain ranges that ascend without overlap, and a work array with n entries per
// domain. The pairs (1, 3), (4, 6) pass, while (1, 3), (3, 6) fail because supernode 3 would
// belong to two domains.
bool subtree_layout_ok(const factor::FactorShape& shape, const analysis::SymbolicFactorView& sym, int ndomains,
                       std::size_t work_size) noexcept {
  const int nsuper = shape.nsuper;
  if (ndomains < 1 || sym.ddist.size() < 2 * static_cast<std::size_t>(ndomains)) return false;
  if (sym.final_sep_rows.size() < static_cast<std::size_t>(nsuper)) return false;
  if (work_size < static_cast<std::size_t>(ndomains) * static_cast<std::size_t>(shape.n)) return false;
  int reached = 0;  // last supernode of the ranges so far
  for (int d = 1; d <= ndomains; ++d) {
    const int first = sym.ddist[static_cast<std::size_t>(2 * d - 2)],
              last = sym.ddist[static_cast<std::size_t>(2 * d - 1)];
    if (first > last) {  // an empty range
      // An empty range such as (4, 3) after (1, 3) is allowed and leaves reached unchanged.
      if (last > nsuper || last < reached) return false;
      continue;
    }
    if (first <= reached || last > nsuper) return false;
    for (int J = first; J <= last; ++J) {
      const int sep = sym.final_sep_rows[static_cast<std::size_t>(J - 1)];
      if (sep < 0 || sep > shape.off_diagonal_rows(J)) return false;
    }
    reached = last;
  }
  return true;
}

int largest_off_diagonal_rows(const factor::FactorShape& shape) noexcept {
  int m = 0;
  for (int J = 1; J <= shape.nsuper; ++J) m = std::max(m, shape.off_diagonal_rows(J));
  return m;
}

}  // namespace detail

namespace {

using detail::Limits;
using Size = std::int64_t;

// The largest nr - nc of the supernodes.
int largest_off_diagonal(const factor::FactorShape& shape) noexcept {
  int m = 0;
  for (int J = 1; J <= shape.nsuper; ++J) m = std::max(m, shape.off_diagonal_rows(J));
  return m;
}

// The real part of a diagonal entry of L (the imaginary part of a Hermitian
// factor's diagonal is not read).
template <class T>
core::real_type_t<T> diagonal(const T& d) noexcept {
  if constexpr (core::is_complex_v<T>) {
    return d.real();
  } else {
    return d;
  }
}

}  // namespace

// Argument checks come before any write to b. A failing dense call returns later, when earlier
// supernodes may already have changed b.
template <class T>
int llt_block_solve(const SubstitutionContext<T>& ctx, int nrhs, T* b, std::span<T> work) noexcept {
  using Traits = core::scalar_traits<T>;
  const factor::FactorShape& shape = ctx.factor.shape;
  Limits lim;
  if (const int rc = detail::prepare_limits(shape, ctx.settings, lim); rc != kSolveOk) return rc;
  if (lim.nsuper < 1 || nrhs == 0) return kSolveOk;
  const Size ldw = ctx.settings.ldw;
  // The leading dimension must be at least 1 even when no supernode has rows below its diagonal
  // block.
  if (nrhs < 0 || b == nullptr || ldw < std::max(1, largest_off_diagonal(shape)) ||
      work.size() < static_cast<std::size_t>(ldw) * static_cast<std::size_t>(nrhs))
    return kSolveInvalidLayout;
  const int n = lim.n;
  const Size ldb = lim.ldb;
  T* w = work.data();
  const T one(1), minus_one(-1), zero(0);
  // Row r of column k of b.
  auto at = [&](int r, int k) -> T& { return b[r - lim.row_offset - 1 + k * ldb]; };

  if (lim.forward) {
    // L B_J := B_J, then b(rows below) -= L21 B_J through the work panel.
    for (int J = detail::first_nonzero_supernode(shape, lim, 1, lim.nsuper, b, nrhs); J <= lim.nsuper; ++J) {
      const auto blk = ctx.factor.block(J);
      // Supernodes ascend, so the excluded leading ones are skipped while the first Schur
      // supernode ends the loop. The skip must precede the address of bj, because the compact
      // layout does not hold those rows.
      if (blk.lstcol <= n - lim.f1) continue;
      if (blk.lstcol > lim.schur_from) break;
      const int m_off = blk.nr - blk.nc - detail::schur_rows(shape, lim, J);
      T* bj = &at(blk.fstcol, 0);
      if (dense::trsm<T>('L', 'L', 'N', 'N', blk.nc, nrhs, one, blk.l, blk.ldl, bj, ldb) != 0)
        return kSolveInvalidLayout;
      if (m_off > 0) {
        // The product needs the solved B_J, so it follows the triangular solve. Beta is zero, so
        // panel contents left by an earlier supernode do not enter.
        if (dense::gemm<T>('N', 'N', m_off, nrhs, blk.nc, minus_one, blk.l + blk.nc, blk.ldl, bj, ldb, zero, w, ldw) !=
            0)
          return kSolveInvalidLayout;
        // The rows below are scattered through b, hence the panel; the minus sign is already in
        // the product, so the entries are added.
        for (int k = 0; k < nrhs; ++k)
          for (int t = 0; t < m_off; ++t) at(blk.rows[static_cast<std::size_t>(blk.nc + t)], k) += w[t + k * ldw];
      }
    }
  }
  if (!lim.backward) return kSolveOk;
  // B_J := L11^-T (B_J - L21^T b(rows below)); conjugate transposes for the
  // Hermitian factor.
  const char trans = ctx.factor.hermitian && Traits::is_complex ? 'C' : 'T';
  // Descending order guarantees that the rows below J that are read here already hold their final
  // values. Schur supernodes come first in this direction, so they are skipped rather than ending
  // the loop.
  for (int J = lim.nsuper; J >= 1; --J) {
    const auto blk = ctx.factor.block(J);
    if (blk.lstcol > lim.schur_from) continue;
    const int m_off = blk.nr - blk.nc - detail::schur_rows(shape, lim, J);
    T* bj = &at(blk.fstcol, 0);
    if (m_off > 0) {
      for (int k = 0; k < nrhs; ++k)
        for (int t = 0; t < m_off; ++t) w[t + k * ldw] = at(blk.rows[static_cast<std::size_t>(blk.nc + t)], k);
      if (dense::gemm<T>(trans, 'N', blk.nc, nrhs, m_off, minus_one, blk.l + blk.nc, blk.ldl, w, ldw, one, bj, ldb) !=
          0)
        return kSolveInvalidLayout;
    }
    if (dense::trsm<T>('L', 'L', trans, 'N', blk.nc, nrhs, one, blk.l, blk.ldl, bj, ldb) != 0)
      return kSolveInvalidLayout;
    // Tested after the work, so the supernode containing row n - f2 + 1 is still solved. With n =
    // 10 and f2 = 4, a supernode on rows 6 to 8 is processed and then ends the pass.
    if (blk.fstcol <= n - lim.f2 + 1) break;
  }
  return kSolveOk;
}

namespace {

// The supernode operations of the one-column LL^T solve (one_column_scheme.h). The diagonal
// entries of a real factor are read by BLAS as they are; those of a Hermitian factor by
// their real part only (the loops).
template <class T>
struct LltOps {
  using Traits = core::scalar_traits<T>;
  // Affects the backward operations only; forward substitution uses L as stored.
  bool conj = false;

  // x := L11^-1 x; column j: x(j) /= L(j, j), x(below j) -= L(., j) x(j).
  template <class Block>
  void forward_block(const Block& blk, T* x) const noexcept {
    const int nc = blk.nc;
    if (detail::is_real_blas_v<T> && nc >= detail::kBlasTriangleColumns) {
      (void)dense::trsv<T>('L', 'N', 'N', nc, blk.l, blk.ldl, x, 1);
      return;
    }
    // For L11 with columns (2, 1) and (., 4) and x = (6, 11): x(0) = 3, then x(1) = 11 - 3 = 8,
    // and 8 / 4 = 2.
    for (int j = 0; j < nc; ++j) {
      const T xj = x[j] / diagonal(blk.at(j, j));
      x[j] = xj;
      const T* col = blk.l + static_cast<Size>(j) * blk.ldl;
      for (int q = j + 1; q < nc; ++q) x[q] -= Traits::mul(col[q], xj);
    }
  }
  // x := L11^-T x (L11^-H); column j last to first: x(j) = (x(j) - sum L(q, j)^(H) x(q)) / L(j, j).
  template <class Block>
  void backward_block(const Block& blk, T* x) const noexcept {
    const int nc = blk.nc;
    if (detail::is_real_blas_v<T> && nc >= detail::kBlasTriangleColumns) {
      (void)dense::trsv<T>('L', 'T', 'N', nc, blk.l, blk.ldl, x, 1);
      return;
    }
    // Going from last to first, each sum reads only entries already solved.
    for (int j = nc - 1; j >= 0; --j) {
      const T* col = blk.l + static_cast<Size>(j) * blk.ldl;
      T s = x[j];
      for (int q = j + 1; q < nc; ++q) s -= Traits::mul(conj ? Traits::conj(col[q]) : col[q], x[q]);
      x[j] = s / diagonal(blk.at(j, j));
    }
  }
  // b(rows) -= L21 x forward; x -= L21^T b(rows) (L21^H) backward.
  template <class Block>
  detail::StepRect<T> forward_rect(const Block& blk) const noexcept {
    // L21 starts nc entries below the top of the same columns, so it shares their stride.
    return {blk.l + blk.nc, blk.ldl, false};
  }
  template <class Block>
  detail::StepRect<T> backward_rect(const Block& blk) const noexcept {
    return {blk.l + blk.nc, blk.ldl, conj};
  }
};

}  // namespace

template <class T>
int llt_one_solve(const SubstitutionContext<T>& ctx, T* b, std::span<T> work) noexcept {
  // The settings pass through unchanged, so the scheme itself applies the phase code and limits.
  const LltOps<T> ops{ctx.factor.hermitian};
  return detail::run_one_column(ctx, b, work, ops);
}

// The template bodies live in this source file, so another element type needs its own
// instantiation here.
template int llt_block_solve<double>(const SubstitutionContext<double>&, int, double*, std::span<double>) noexcept;
template int llt_block_solve<std::complex<double>>(const SubstitutionContext<std::complex<double>>&, int,
                                                   std::complex<double>*, std::span<std::complex<double>>) noexcept;
template int llt_one_solve<double>(const SubstitutionContext<double>&, double*, std::span<double>) noexcept;
template int llt_one_solve<std::complex<double>>(const SubstitutionContext<std::complex<double>>&,
                                                 std::complex<double>*, std::span<std::complex<double>>) noexcept;

int blkslvs_vandrix_(const SubstitutionContext<double>& ctx, int nrhs, double* b, std::span<double> work) noexcept {
  return llt_block_solve(ctx, nrhs, b, work);
}
// Conjugation follows ctx.factor.hermitian, not the choice of this member.
int ch_blkslvs_vandrix_(const SubstitutionContext<std::complex<double>>& ctx, int nrhs, std::complex<double>* b,
                        std::span<std::complex<double>> work) noexcept {
  return llt_block_solve(ctx, nrhs, b, work);
}
int blkslvs1_vandrix_(const SubstitutionContext<double>& ctx, double* b, std::span<double> work) noexcept {
  return llt_one_solve(ctx, b, work);
}
int ch_blkslvs1_vandrix_(const SubstitutionContext<std::complex<double>>& ctx, std::complex<double>* b,
                         std::span<std::complex<double>> work) noexcept {
  return llt_one_solve(ctx, b, work);
}

}  // namespace vdx::solve
