#include "solve/ldlt_solve.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "core/scalar_traits.h"
#include "dense/blas.h"
#include "dense/bunch_kaufman_solve.h"
#include "factor/factor_layout.h"
#include "solve/interchanges.h"
#include "solve/lu_solve.h"
#include "solve/one_column_scheme.h"
#include "solve/supernode_steps.h"

namespace vdx::solve {

namespace {

using detail::Limits;
using Size = std::int64_t;

// An LDL^T factor whose value and pivot arrays are long enough for the shape.
template <class T>
bool ldlt_arrays_ok(const factor::FactorView<const T>& f) noexcept {
  return factor::is_ldlt(f.kind) && f.arrays_fit();
}

int largest_off_diagonal(const factor::FactorShape& shape) noexcept {
  int m = 0;
  for (int J = 1; J <= shape.nsuper; ++J) m = std::max(m, shape.off_diagonal_rows(J));
  return m;
}

// y / d for a 1x1 pivot of a diagonal-pivoting factor: a real division, Smith's complex
// division (complex symmetric) or a division by the real part (Hermitian; the stored
// imaginary part is not read).
template <class T, class Symmetry>
T divide_by_pivot(T y, T d) noexcept {
  if constexpr (!core::scalar_traits<T>::is_complex) {
    return y / d;
  } else if constexpr (dense::conjugates_v<Symmetry>) {
    return y / d.real();
  } else {
    return smith_divide(y, d);
  }
}

// y / sqrt(d) for the square-root step: the real root (NaN for d < 0), the principal complex
// root with Smith's division, or the real root of Re d (Hermitian).
template <class T, class Symmetry>
T divide_by_root(T y, T d) noexcept {
  if constexpr (!core::scalar_traits<T>::is_complex) {
    return y / std::sqrt(d);
  } else if constexpr (dense::conjugates_v<Symmetry>) {
    return y / std::sqrt(d.real());
  } else {
    return smith_divide(y, std::sqrt(d));
  }
}

// The supernode operations of the one-column LDL^T passes (one_column_scheme.h): the unit
// L with the interchanges of the diagonal block, 1x1 pivots or the 2x2 pivots of
// Bunch-Kaufman. The in-block columns update rows inside the block only; the rows below are
// the scheme's products with L21.
template <class T, class Symmetry>
struct LdltOps {
  using Traits = core::scalar_traits<T>;
  bool bk = false;

  // x(q) -= L(q, j) xj for the in-block rows q = from..nc-1.
  template <class Block>
  static void column_update(const Block& blk, int j, int from, T xj, T* x) noexcept {
    const T* col = blk.l + static_cast<Size>(j) * blk.ldl;
    for (int q = from; q < blk.nc; ++q) x[q] -= Traits::mul(col[q], xj);
  }
  // x(j) - sum over the in-block rows q = from..nc-1 of op(L(q, j)) x(q), op conjugating for
  // Hermitian.
  template <class Block>
  static T column_sum(const Block& blk, int j, int from, T s, const T* x) noexcept {
    const T* col = blk.l + static_cast<Size>(j) * blk.ldl;
    for (int q = from; q < blk.nc; ++q) s -= Traits::mul(dense::mirror<Symmetry>(col[q]), x[q]);
    return s;
  }

  template <class Block>
  void forward_block(const Block& blk, T* x) const noexcept {
    const int nc = blk.nc;
    if (!bk) {
      // P, then the unit L11.
      factor::apply_interchanges(nc, blk.pivot, x);
      detail::unit_lower_solve(blk.l, blk.ldl, nc, x);
      return;
    }
    for (int k = 0; k < nc;) {
      const int p = blk.pivot[k];
      if (p > 0 || k + 1 >= nc) {
        if (p > 0 && p - 1 != k && p <= nc) std::swap(x[k], x[p - 1]);
        column_update(blk, k, k + 1, x[k], x);
        ++k;
      } else {
        // 2x2 pivot at k, k+1: row k+1 was exchanged with -p; (k+1, k) holds d21.
        if (-p >= 1 && -p - 1 != k + 1 && -p <= nc) std::swap(x[k + 1], x[-p - 1]);
        column_update(blk, k, k + 2, x[k], x);
        column_update(blk, k + 1, k + 2, x[k + 1], x);
        k += 2;
      }
    }
  }

  // Runs after x -= L21^T b(rows) (L21^H): a column's sum over the rows below does not
  // depend on the in-block steps, which exchange only entries of x after it.
  template <class Block>
  void backward_block(const Block& blk, T* x) const noexcept {
    const int nc = blk.nc;
    if (!bk) {
      // L^T (L^H) on the block, then P^T.
      detail::unit_lower_transposed_solve(blk.l, blk.ldl, nc, dense::conjugates_v<Symmetry>, x);
      undo_block_interchanges(1, nc, x, blk.pivot);
      return;
    }
    for (int k = nc - 1; k >= 0;) {
      const int p = blk.pivot[k];
      if (p > 0 || k == 0) {
        x[k] = column_sum(blk, k, k + 1, x[k], x);
        if (p > 0 && p - 1 != k && p <= nc) std::swap(x[k], x[p - 1]);
        --k;
      } else {
        // 2x2 pivot at k-1, k.
        x[k] = column_sum(blk, k, k + 1, x[k], x);
        x[k - 1] = column_sum(blk, k - 1, k + 1, x[k - 1], x);
        if (-p >= 1 && -p - 1 != k && -p <= nc) std::swap(x[k], x[-p - 1]);
        k -= 2;
      }
    }
  }

  template <class Block>
  detail::StepRect<T> forward_rect(const Block& blk) const noexcept {
    return {blk.l + blk.nc, blk.ldl, false};
  }
  template <class Block>
  detail::StepRect<T> backward_rect(const Block& blk) const noexcept {
    return {blk.l + blk.nc, blk.ldl, dense::conjugates_v<Symmetry>};
  }
};

}  // namespace

template <class T, class Symmetry>
int ldlt_block_solve(const SubstitutionContext<T>& ctx, int nrhs, T* b, std::span<T> work) noexcept {
  const factor::FactorShape& shape = ctx.factor.shape;
  const int code = ctx.settings.solve_phase_code;
  Limits lim;
  if (const int rc = detail::prepare_limits(shape, ctx.settings, lim); rc != kSolveOk) return rc;
  if (lim.nsuper < 1 || nrhs == 0) return kSolveOk;
  if (!ldlt_arrays_ok(ctx.factor)) return kSolveInvalidLayout;
  const Size ldw = ctx.settings.ldw;
  if (nrhs < 0 || b == nullptr || ldw < std::max(1, largest_off_diagonal(shape)) ||
      work.size() < static_cast<std::size_t>(ldw) * static_cast<std::size_t>(nrhs))
    return kSolveInvalidLayout;
  const bool forward = code == -1 || code == 0 || code == 1;
  const bool diagonal = code == 0 || code == 2 || code == -2;
  const bool backward = code == 0 || code == 2 || code == -3;
  const bool bk = ctx.factor.kind == factor::FactorKind::ldlt_bunch_kaufman;
  constexpr char trans = dense::transpose_letter<Symmetry>;
  const int n = lim.n;
  const Size ldb = lim.ldb, off = lim.row_offset + 1;
  T* w = work.data();
  const T one(1), minus_one(-1), zero(0);
  auto at = [&](int r, int k) -> T& { return b[r - off + k * ldb]; };
  // The dense steps of the diagonal block; their status is not examined (the block and its
  // record come from the factorization, the sizes were checked above).
  auto block_step = [&](dense::BkSolveStep step, const factor::SupernodeBlock<const T>& blk, T* bj) {
    (void)dense::bunch_kaufman_solve<T, Symmetry>(step, blk.nc, nrhs, blk.l, blk.ldl, blk.pivot, bj, ldb);
  };

  if (forward) {
    // L Y = B.
    for (int J = detail::first_nonzero_supernode(shape, lim, 1, lim.nsuper, b, nrhs); J <= lim.nsuper; ++J) {
      const auto blk = ctx.factor.block(J);
      if (blk.lstcol <= n - lim.f1) continue;
      if (blk.lstcol > lim.schur_from) break;
      T* bj = &at(blk.fstcol, 0);
      if (bk) {
        block_step(dense::BkSolveStep::forward, blk, bj);
      } else {
        for (int k = 0; k < nrhs; ++k) factor::apply_interchanges(blk.nc, blk.pivot, bj + k * ldb);
        if (dense::trsm<T>('L', 'L', 'N', 'U', blk.nc, nrhs, one, blk.l, blk.ldl, bj, ldb) != 0)
          return kSolveInvalidLayout;
      }
      // b(rows below) += -L21 X1, through the work panel.
      const int m2 = blk.nr - blk.nc - detail::schur_rows(shape, lim, J);
      if (m2 > 0) {
        if (dense::gemm<T>('N', 'N', m2, nrhs, blk.nc, minus_one, blk.l + blk.nc, blk.ldl, bj, ldb, zero, w, ldw) != 0)
          return kSolveInvalidLayout;
        for (int k = 0; k < nrhs; ++k)
          for (int t = 0; t < m2; ++t) {
            at(blk.rows[static_cast<std::size_t>(blk.nc + t)], k) += w[t + k * ldw];
            w[t + k * ldw] = zero;
          }
      }
    }
  }
  if (diagonal) {
    // D Z = Y.
    for (int J = 1; J <= lim.nsuper; ++J) {
      const auto blk = ctx.factor.block(J);
      if (blk.lstcol > lim.schur_from) break;
      if (blk.lstcol <= n - lim.f1) continue;
      T* bj = &at(blk.fstcol, 0);
      if (bk) {
        block_step(dense::BkSolveStep::diagonal, blk, bj);
      } else {
        for (int k = 0; k < nrhs; ++k)
          for (int i = 0; i < blk.nc; ++i)
            bj[i + k * ldb] = divide_by_pivot<T, Symmetry>(bj[i + k * ldb], blk.at(i, i));
      }
    }
  }
  if (backward) {
    // L^T X = Z (Hermitian: L^H).
    for (int J = lim.nsuper; J >= 1; --J) {
      const auto blk = ctx.factor.block(J);
      if (blk.lstcol > lim.schur_from) continue;
      T* bj = &at(blk.fstcol, 0);
      const int m2 = blk.nr - blk.nc - detail::schur_rows(shape, lim, J);
      if (m2 > 0) {
        for (int k = 0; k < nrhs; ++k)
          for (int t = 0; t < m2; ++t) w[t + k * ldw] = at(blk.rows[static_cast<std::size_t>(blk.nc + t)], k);
        if (dense::gemm<T>(trans, 'N', blk.nc, nrhs, m2, minus_one, blk.l + blk.nc, blk.ldl, w, ldw, one, bj, ldb) != 0)
          return kSolveInvalidLayout;
      }
      if (bk) {
        block_step(dense::BkSolveStep::backward, blk, bj);
      } else {
        if (dense::trsm<T>('L', 'L', trans, 'U', blk.nc, nrhs, one, blk.l, blk.ldl, bj, ldb) != 0)
          return kSolveInvalidLayout;
        for (int k = 0; k < nrhs; ++k) undo_block_interchanges(1, blk.nc, bj + k * ldb, blk.pivot);
      }
      if (blk.fstcol <= n - lim.f2 + 1) break;
    }
  }
  return kSolveOk;
}

template <class T, class Symmetry>
int ldlt_one_solve(const SubstitutionContext<T>& ctx, T* b, std::span<T> work) noexcept {
  const factor::FactorShape& shape = ctx.factor.shape;
  const int code = ctx.settings.solve_phase_code;
  Limits lim;
  if (const int rc = detail::prepare_limits(shape, ctx.settings, lim); rc != kSolveOk) return rc;
  if (lim.nsuper < 1) return kSolveOk;
  if (!ldlt_arrays_ok(ctx.factor) || b == nullptr) return kSolveInvalidLayout;
  const bool forward = code == -1 || code == 0 || code == 1 || code == -12;
  const bool diagonal = code == 0 || code == 2 || code == -2;
  const bool root = code == -12 || code == -23;
  const bool backward = code == 0 || code == 2 || code == -3 || code == -23;
  const bool bk = ctx.factor.kind == factor::FactorKind::ldlt_bunch_kaufman;
  const int n = lim.n;
  const Size off = lim.row_offset + 1;
  // The supernodes of the diagonal and square-root steps: from 1 up to the first Schur
  // supernode, those reaching the last f1 rows.
  auto in_range = [&](int J) { return shape.last_column(J) > n - lim.f1; };
  int end = 1;
  while (end <= lim.nsuper && shape.last_column(end) <= lim.schur_from) ++end;
  if (root && bk) {
    for (int J = 1; J < end; ++J)
      if (in_range(J)) {
        std::puts(" Not implemented! (ublkldlslvs1)");
        std::fflush(stdout);
        return kSolveSquareRootUnsupported;
      }
  }
  if (backward && ctx.settings.ndomains > 1 && ctx.settings.tree_parallel_solve &&
      ctx.settings.partial_solve_mode == 0 &&
      !detail::subtree_layout_ok(shape, ctx.symbolic, ctx.settings.ndomains, work.size()))
    return kSolveInvalidLayout;
  const LdltOps<T, Symmetry> ops{bk};
  SubstitutionContext<T> pass = ctx;
  if (forward) {
    // The scheme's forward pass alone (its code 1).
    pass.settings.solve_phase_code = 1;
    if (const int rc = detail::run_one_column(pass, b, work, ops); rc != kSolveOk) return rc;
  }
  if (diagonal || root) {
    for (int J = 1; J < end; ++J) {
      if (!in_range(J)) continue;
      const auto blk = ctx.factor.block(J);
      T* x = b + (blk.fstcol - off);
      if (diagonal && bk) {
        (void)dense::bunch_kaufman_solve<T, Symmetry>(dense::BkSolveStep::diagonal, blk.nc, 1, blk.l, blk.ldl,
                                                      blk.pivot, x, blk.nc);
      } else {
        for (int i = 0; i < blk.nc; ++i)
          x[i] = diagonal ? divide_by_pivot<T, Symmetry>(x[i], blk.at(i, i))
                          : divide_by_root<T, Symmetry>(x[i], blk.at(i, i));
      }
    }
  }
  if (backward) {
    // The scheme's backward pass alone (its code 2 runs no forward pass).
    pass.settings.solve_phase_code = 2;
    if (const int rc = detail::run_one_column(pass, b, work, ops); rc != kSolveOk) return rc;
  }
  return kSolveOk;
}

#define VANDRIX_LDLT_SOLVE_INSTANTIATE_(T, S)                                                         \
  template int ldlt_block_solve<T, S>(const SubstitutionContext<T>&, int, T*, std::span<T>) noexcept; \
  template int ldlt_one_solve<T, S>(const SubstitutionContext<T>&, T*, std::span<T>) noexcept;
VANDRIX_SYMMETRIC_KIND_PAIRS(VANDRIX_LDLT_SOLVE_INSTANTIATE_)
#undef VANDRIX_LDLT_SOLVE_INSTANTIATE_

namespace {
// The named members check that the factor's conjugation matches the member.
template <class T>
bool hermitian_is(const SubstitutionContext<T>& ctx, bool hermitian) noexcept {
  return ctx.factor.hermitian == hermitian;
}
}  // namespace

int blkldlslvs_vandrix_(const SubstitutionContext<double>& ctx, int nrhs, double* b, std::span<double> work) noexcept {
  return ldlt_block_solve<double, dense::Symmetric>(ctx, nrhs, b, work);
}
int blkldlslvs_32_vandrix_(const SubstitutionContext<float>& ctx, int nrhs, float* b, std::span<float> work) noexcept {
  return ldlt_block_solve<float, dense::Symmetric>(ctx, nrhs, b, work);
}
int c_blkldlslvs_vandrix_(const SubstitutionContext<std::complex<double>>& ctx, int nrhs, std::complex<double>* b,
                          std::span<std::complex<double>> work) noexcept {
  if (!hermitian_is(ctx, false)) return kSolveInvalidLayout;
  return ldlt_block_solve<std::complex<double>, dense::Symmetric>(ctx, nrhs, b, work);
}
int ch_blkldlslvs_vandrix_(const SubstitutionContext<std::complex<double>>& ctx, int nrhs, std::complex<double>* b,
                           std::span<std::complex<double>> work) noexcept {
  if (!hermitian_is(ctx, true)) return kSolveInvalidLayout;
  return ldlt_block_solve<std::complex<double>, dense::Hermitian>(ctx, nrhs, b, work);
}
int blkldlslvs1_vandrix_(const SubstitutionContext<double>& ctx, double* b, std::span<double> work) noexcept {
  return ldlt_one_solve<double, dense::Symmetric>(ctx, b, work);
}
int blkldlslvs1_32_vandrix_(const SubstitutionContext<float>& ctx, float* b, std::span<float> work) noexcept {
  return ldlt_one_solve<float, dense::Symmetric>(ctx, b, work);
}
int c_blkldlslvs1_vandrix_(const SubstitutionContext<std::complex<double>>& ctx, std::complex<double>* b,
                           std::span<std::complex<double>> work) noexcept {
  if (!hermitian_is(ctx, false)) return kSolveInvalidLayout;
  return ldlt_one_solve<std::complex<double>, dense::Symmetric>(ctx, b, work);
}
int ch_blkldlslvs1_vandrix_(const SubstitutionContext<std::complex<double>>& ctx, std::complex<double>* b,
                            std::span<std::complex<double>> work) noexcept {
  if (!hermitian_is(ctx, true)) return kSolveInvalidLayout;
  return ldlt_one_solve<std::complex<double>, dense::Hermitian>(ctx, b, work);
}

}  // namespace vdx::solve
