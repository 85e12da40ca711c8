/*
 * Solves with an LU factor in place, one supernode after another: the forward pass climbs the
 * supernodes and the backward pass descends them, reading what the forward pass left in b. LuOps
 * holds the work inside a diagonal block and picks the rectangular block for each direction. The
 * one-column form hands LuOps to run_one_column; the block form loops itself, using matrix kernels
 * on all columns for the plain system and the one-column steps, column by column, for the
 * transposed one. Limits and array checks come before b is first written.
 */
#include "solve/lu_solve.h"

#include <algorithm>

#include "core/scalar_traits.h"
#include "dense/blas.h"
#include "factor/factor_layout.h"
#include "solve/one_column_scheme.h"
#include "solve/supernode_steps.h"

namespace vdx::solve {

namespace {

using detail::Limits;
using Size = std::int64_t;

// An LU factor whose value and pivot arrays are long enough for the shape.
template <class T>
bool lu_arrays_ok(const factor::FactorView<const T>& f) noexcept {
  return factor::is_lu(f.kind) && f.arrays_fit();
}

// The supernode operations of the one-column LU solves (one_column_scheme.h): plain
// (L then U) or transposed (U^T then L^T).
template <class T>
struct LuOps {
  using Traits = core::scalar_traits<T>;
  // Set for lu_complete factors; jpiv is read only when it is set.
  bool complete = false;
  bool transposed = false;

  // No zero test in the real case: a zero d yields an infinity or NaN in x and the solve carries
  // on.
  static T divide(T y, T d) noexcept {
    if constexpr (Traits::is_complex) {
      return smith_divide(y, d);
    } else {
      return y / d;
    }
  }

  // Plain: P (step order), then the unit L11. Transposed: Q^T (jpiv in step order), then
  // U11^T.
  template <class Block>
  void forward_block(const Block& blk, T* x) const noexcept {
    if (!transposed) {
      factor::apply_interchanges(blk.nc, blk.pivot, x);
      // L11 and U11 share blk.l. The diagonal stored there belongs to U11, so L11 must be treated
      // as unit.
      detail::unit_lower_solve(blk.l, blk.ldl, blk.nc, x);
      return;
    }
    if (complete) factor::apply_interchanges(blk.nc, blk.jpiv, x);
    if (detail::is_real_blas_v<T> && blk.nc >= detail::kBlasTriangleColumns) {
      (void)dense::trsv<T>('U', 'T', 'N', blk.nc, blk.l, blk.ldl, x, 1);
      return;
    }
    // Column j of U11 is row j of U11^T, so each unknown needs one contiguous dot product. With
    // U11 = [2 1; 0 4] and x = (4, 10): x(0) = 4/2 = 2, then x(1) = (10 - 1*2)/4 = 2.
    for (int j = 0; j < blk.nc; ++j) {
      const T* col = blk.l + static_cast<Size>(j) * blk.ldl;
      T s = x[j];
      for (int q = 0; q < j; ++q) s -= Traits::mul(col[q], x[q]);
      x[j] = divide(s, col[j]);
    }
  }
  // Plain: U11, then Q (jpiv undone). Transposed: the unit L11^T, then P^T (pivot undone).
  template <class Block>
  void backward_block(const Block& blk, T* x) const noexcept {
    // Mirror of the forward order: the triangle comes first and the interchanges last, because the
    // triangular solution is still in pivoted order.
    if (transposed) {
      detail::unit_lower_transposed_solve(blk.l, blk.ldl, blk.nc, false, x);
      factor::undo_interchanges(blk.nc, blk.pivot, x);
      return;
    }
    if (detail::is_real_blas_v<T> && blk.nc >= detail::kBlasTriangleColumns) {
      (void)dense::trsv<T>('U', 'N', 'N', blk.nc, blk.l, blk.ldl, x, 1);
    } else {
      // Column-oriented: x(j) /= U(j, j), then x(above j) -= U(., j) x(j).
      for (int j = blk.nc - 1; j >= 0; --j) {
        // With U11 = [2 1; 0 4] and x = (5, 8): x(1) = 8/4 = 2, x(0) becomes 5 - 1*2 = 3, then 3/2
        // = 1.5.
        const T* col = blk.l + static_cast<Size>(j) * blk.ldl;
        const T xj = divide(x[j], col[j]);
        x[j] = xj;
        for (int q = 0; q < j; ++q) x[q] -= Traits::mul(col[q], xj);
      }
    }
    if (complete) factor::undo_interchanges(blk.nc, blk.jpiv, x);
  }
  // Forward b(rows) -= L21 x (transposed: U12^T x, the unz block); backward x -= U12 b(rows)
  // (transposed: L21^T b(rows)).
  template <class Block>
  detail::StepRect<T> forward_rect(const Block& blk) const noexcept {
    // blk.u stores U12 already transposed, one row per row-list entry below the block, so it
    // serves as R without a further transpose.
    if (transposed) return {blk.u, blk.ldu, false};
    return {blk.l + blk.nc, blk.ldl, false};
  }
  template <class Block>
  detail::StepRect<T> backward_rect(const Block& blk) const noexcept {
    // The backward step applies R transposed, so the two blocks swap roles compared with
    // forward_rect.
    if (transposed) return {blk.l + blk.nc, blk.ldl, false};
    return {blk.u, blk.ldu, false};
  }
};

// Counts Schur rows too, so it bounds the panel height of every supernode; 0 without supernodes.
int largest_off_diagonal(const factor::FactorShape& shape) noexcept {
  int m = 0;
  for (int J = 1; J <= shape.nsuper; ++J) m = std::max(m, shape.off_diagonal_rows(J));
  return m;
}

}  // namespace

template <class T>
int lu_block_solve(const SubstitutionContext<T>& ctx, int nrhs, T* b, std::span<T> work) noexcept {
  const factor::FactorShape& shape = ctx.factor.shape;
  Limits lim;
  if (const int rc = detail::prepare_limits(shape, ctx.settings, lim); rc != kSolveOk) return rc;
  // An empty solve succeeds here, before b or work is examined, so both may be null.
  if (lim.nsuper < 1 || nrhs == 0) return kSolveOk;
  if (!lu_arrays_ok(ctx.factor)) return kSolveInvalidLayout;
  const bool transposed = ctx.settings.transposed;
  const Size ldw = ctx.settings.ldw;
  // Only the plain form uses work. If the longest off-diagonal list has 5 rows and nrhs is 3, ldw
  // must be at least 5 and work at least ldw * 3 entries.
  if (nrhs < 0 || b == nullptr ||
      (!transposed && (ldw < std::max(1, largest_off_diagonal(shape)) ||
                       work.size() < static_cast<std::size_t>(ldw) * static_cast<std::size_t>(nrhs))))
    return kSolveInvalidLayout;
  const LuOps<T> ops{ctx.factor.kind == factor::FactorKind::lu_complete, transposed};
  // The transposed form runs the one-column steps column by column, with their scratch.
  const detail::OneColumnSteps<T, LuOps<T>> steps{ops, ctx.factor};
  detail::StepScratch<T> scratch;
  if (transposed && !scratch.reserve(1, detail::largest_off_diagonal_rows(shape))) return kSolveAllocationFailed;
  const int n = lim.n;
  // off is the internal row held at b[0]. In the compact layout with n = 10 and f1 = 4, row_offset
  // is 6 and off is 7, so row 10 sits at b[3].
  const Size ldb = lim.ldb, off = lim.row_offset + 1;
  T* w = work.data();
  const T one(1), minus_one(-1), zero(0);
  auto at = [&](int r, int k) -> T& { return b[r - off + k * ldb]; };

  if (lim.forward) {
    for (int J = detail::first_nonzero_supernode(shape, lim, 1, lim.nsuper, b, nrhs); J <= lim.nsuper; ++J) {
      const auto blk = ctx.factor.block(J);
      // With n = 10 and f1 = 4, supernodes ending at column 6 or earlier are skipped; without a
      // partial solve the bound is -1 and skips none.
      if (blk.lstcol <= n - lim.f1) continue;
      // Last columns ascend with J, so all later supernodes are beyond the bound too. The backward
      // pass descends and must use continue instead.
      if (blk.lstcol > lim.schur_from) break;
      const int schur = detail::schur_rows(shape, lim, J);
      if (transposed) {
        // A null buffer with a separator count of 0 sends every update straight into b.
        for (int k = 0; k < nrhs; ++k) steps.forward(J, b + k * ldb, off, nullptr, 0, schur, scratch.of(0));
        continue;
      }
      // P B_J, L11^-1 (unit), then b(rows below) -= L21 B_J through the work
      // panel.
      const int m_off = blk.nr - blk.nc - schur;
      T* bj = &at(blk.fstcol, 0);
      for (int k = 0; k < nrhs; ++k) factor::apply_interchanges(blk.nc, blk.pivot, bj + k * ldb);
      if (dense::trsm<T>('L', 'L', 'N', 'U', blk.nc, nrhs, one, blk.l, blk.ldl, bj, ldb) != 0)
        return kSolveInvalidLayout;
      if (m_off > 0) {
        // The target rows are scattered through b, so the product is formed in w first. The zero
        // beta means w needs no initial contents; the minus sign is already in w, hence the
        // addition below.
        if (dense::gemm<T>('N', 'N', m_off, nrhs, blk.nc, minus_one, blk.l + blk.nc, blk.ldl, bj, ldb, zero, w, ldw) !=
            0)
          return kSolveInvalidLayout;
        for (int k = 0; k < nrhs; ++k)
          for (int t = 0; t < m_off; ++t) {
            at(blk.rows[static_cast<std::size_t>(blk.nc + t)], k) += w[t + k * ldw];
            w[t + k * ldw] = zero;
          }
      }
    }
  }
  if (!lim.backward) return kSolveOk;
  for (int J = lim.nsuper; J >= 1; --J) {
    const auto blk = ctx.factor.block(J);
    if (blk.lstcol > lim.schur_from) continue;
    const int schur = detail::schur_rows(shape, lim, J);
    if (transposed) {
      for (int k = 0; k < nrhs; ++k) steps.backward(J, b + k * ldb, off, schur, scratch.of(0));
    } else {
      // B_J := U11^-1 (B_J - U12 b(rows below)), then Q B_J.
      const int m_off = blk.nr - blk.nc - schur;
      T* bj = &at(blk.fstcol, 0);
      if (m_off > 0) {
        // These rows belong to later supernodes, which the descending loop has already finished,
        // so final solution values are gathered.
        for (int k = 0; k < nrhs; ++k)
          for (int t = 0; t < m_off; ++t) w[t + k * ldw] = at(blk.rows[static_cast<std::size_t>(blk.nc + t)], k);
        // 'T' because blk.u holds U12 transposed: m_off rows by nc columns.
        if (dense::gemm<T>('T', 'N', blk.nc, nrhs, m_off, minus_one, blk.u, blk.ldu, w, ldw, one, bj, ldb) != 0)
          return kSolveInvalidLayout;
      }
      if (dense::trsm<T>('L', 'U', 'N', 'N', blk.nc, nrhs, one, blk.l, blk.ldl, bj, ldb) != 0)
        return kSolveInvalidLayout;
      if (ops.complete)
        for (int k = 0; k < nrhs; ++k) factor::undo_interchanges(blk.nc, blk.jpiv, bj + k * ldb);
    }
    // Tested after the step, so the supernode containing the bound is still solved. With n = 10
    // and f2 = 4 the pass ends once a first column is 7 or less; without a partial solve the bound
    // is 0 and is never reached.
    if (blk.fstcol <= n - lim.f2 + 1) break;
  }
  return kSolveOk;
}

// An out-of-core factor is reported before its arrays are checked. ops must outlive the call to
// run_one_column, whose steps keep a reference to it.
template <class T>
int lu_one_solve(const SubstitutionContext<T>& ctx, T* b, std::span<T> work) noexcept {
  if (ctx.settings.ooc_level != 0) return kSolveOutOfCore;
  if (!lu_arrays_ok(ctx.factor)) return kSolveInvalidLayout;
  const LuOps<T> ops{ctx.factor.kind == factor::FactorKind::lu_complete, ctx.settings.transposed};
  return detail::run_one_column(ctx, b, work, ops);
}

// The template bodies live in this source file, so other translation units can link only against
// the types instantiated here.
#define VANDRIX_LU_SOLVE_INSTANTIATE(T)                                                          \
  template int lu_block_solve<T>(const SubstitutionContext<T>&, int, T*, std::span<T>) noexcept; \
  template int lu_one_solve<T>(const SubstitutionContext<T>&, T*, std::span<T>) noexcept;
VANDRIX_LU_SOLVE_INSTANTIATE(double)
VANDRIX_LU_SOLVE_INSTANTIATE(float)
VANDRIX_LU_SOLVE_INSTANTIATE(std::complex<double>)
#undef VANDRIX_LU_SOLVE_INSTANTIATE

namespace {
// The named members check the factor kind they stand for.
template <class T>
bool kind_is(const SubstitutionContext<T>& ctx, bool complete) noexcept {
  return ctx.factor.kind == (complete ? factor::FactorKind::lu_complete : factor::FactorKind::lu_partial);
}
}  // namespace

// A factor of the wrong kind is refused before anything else, even when nrhs is 0.
#define VANDRIX_LU_NAMED(name, name1, T, complete)                                            \
  int name(const SubstitutionContext<T>& ctx, int nrhs, T* b, std::span<T> work) noexcept {   \
    return kind_is(ctx, complete) ? lu_block_solve(ctx, nrhs, b, work) : kSolveInvalidLayout; \
  }                                                                                           \
  int name1(const SubstitutionContext<T>& ctx, T* b, std::span<T> work) noexcept {            \
    return kind_is(ctx, complete) ? lu_one_solve(ctx, b, work) : kSolveInvalidLayout;         \
  }
VANDRIX_LU_NAMED(blkslv_vandrix_, blkslv1_vandrix_, double, false)
VANDRIX_LU_NAMED(blkslv_unsym_vandrix_, blkslv1_unsym_vandrix_, double, true)
VANDRIX_LU_NAMED(blkslv_32_vandrix_, blkslv1_32_vandrix_, float, false)
VANDRIX_LU_NAMED(blkslv_32_unsym_vandrix_, blkslv1_32_unsym_vandrix_, float, true)
VANDRIX_LU_NAMED(c_blkslv_vandrix_, c_blkslv1_vandrix_, std::complex<double>, false)
VANDRIX_LU_NAMED(c_blkslv_unsym_vandrix_, c_blkslv1_unsym_vandrix_, std::complex<double>, true)
#undef VANDRIX_LU_NAMED

}  // namespace vdx::solve
