// The dense work of one supernode in the one-right-hand-side substitutions, written once for
// LL^T, LDL^T and LU (llt_solve.cpp, ldlt_solve.cpp, lu_solve.cpp).
//
// A supernode J holds columns fstcol..lstcol (nc of them, contiguous in the solve vector v)
// and nr row-list entries; its rectangular part R (the nr - nc rows below the diagonal block,
// or the U12 block of an LU factor) touches the solve vector only through the row list. The
// two sweeps therefore split every supernode into
//   forward   the triangle on x = v(fstcol..lstcol) (contiguous, no index look-up), then
//             t := R x (one matrix-vector product over the whole block, m = nr - nc - schur
//             rows), then v(rows(nc + i)) -= t(i) (a scatter; the entries routed into the
//             subtree buffer go there instead);
//   backward  t(i) := v(rows(nc + i)) (a gather), x -= op(R)^T t (one product), then the
//             triangle on x.
// Each block of the factor is read once per sweep, in storage order; the row list once per
// supernode (not once per column). Small blocks run inline loops (a library call costs more
// than the block); larger ones call BLAS level 2 on the calling thread.
//
// The scratch vector t comes from the caller (m entries at least, one per thread).
#pragma once

#include <cstdint>
#include <type_traits>

#include "core/scalar_traits.h"
#include "dense/blas.h"

namespace vdx::solve::detail {

// Entries of a block (rows x columns) from which BLAS level 2 runs the product.
inline constexpr std::int64_t kBlasBlockEntries = 384;
// Columns of a real triangle from which BLAS trsv solves it.
inline constexpr int kBlasTriangleColumns = 12;

template <class T>
inline constexpr bool is_real_blas_v = std::is_same_v<T, double> || std::is_same_v<T, float>;

// t := R x with R m x nc (column-major, leading dimension ldr), then v(rows(i) - off) -= t(i)
// for i < routed_from and buf(rows(i) - 1) -= t(i) for the others. rows: the m row numbers.
template <class T>
void product_scatter(const T* r, std::int64_t ldr, int m, int nc, const T* x, const int* rows, T* v,
                     std::int64_t off, T* buf, int routed_from, T* t) noexcept {
  using Traits = core::scalar_traits<T>;
  if (m <= 0 || nc <= 0) return;
  if (static_cast<std::int64_t>(m) * nc >= kBlasBlockEntries) {
    (void)dense::gemv<T>('N', m, nc, T(1), r, ldr, x, 1, T(0), t, 1);
  } else {
    for (int i = 0; i < m; ++i) t[i] = T(0);
    int j = 0;
    for (; j + 2 <= nc; j += 2) {
      const T x0 = x[j], x1 = x[j + 1];
      const T* c0 = r + static_cast<std::int64_t>(j) * ldr;
      const T* c1 = c0 + ldr;
      for (int i = 0; i < m; ++i) t[i] += Traits::mul(c0[i], x0) + Traits::mul(c1[i], x1);
    }
    for (; j < nc; ++j) {
      const T xj = x[j];
      const T* col = r + static_cast<std::int64_t>(j) * ldr;
      for (int i = 0; i < m; ++i) t[i] += Traits::mul(col[i], xj);
    }
  }
  const int split = routed_from < m ? (routed_from < 0 ? 0 : routed_from) : m;
  for (int i = 0; i < split; ++i) v[rows[i] - off] -= t[i];
  for (int i = split; i < m; ++i) buf[rows[i] - 1] -= t[i];
}

// t(i) := v(rows(i) - off), then x(j) -= sum_i op(R(i, j)) t(i) with R m x nc (leading
// dimension ldr); op conjugates when `conjugate`.
template <class T>
void gather_product(const T* r, std::int64_t ldr, int m, int nc, bool conjugate, const int* rows, const T* v,
                    std::int64_t off, T* x, T* t) noexcept {
  using Traits = core::scalar_traits<T>;
  if (m <= 0 || nc <= 0) return;
  for (int i = 0; i < m; ++i) t[i] = v[rows[i] - off];
  if (static_cast<std::int64_t>(m) * nc >= kBlasBlockEntries) {
    const char trans = conjugate && Traits::is_complex ? 'C' : 'T';
    (void)dense::gemv<T>(trans, m, nc, T(-1), r, ldr, t, 1, T(1), x, 1);
    return;
  }
  // Four columns at a time: four independent sums keep the adder busy.
  auto op = [conjugate](const T& a) { return conjugate ? Traits::conj(a) : a; };
  int j = 0;
  for (; j + 4 <= nc; j += 4) {
    const T* c0 = r + static_cast<std::int64_t>(j) * ldr;
    const T* c1 = c0 + ldr;
    const T* c2 = c1 + ldr;
    const T* c3 = c2 + ldr;
    T s0(0), s1(0), s2(0), s3(0);
    for (int i = 0; i < m; ++i) {
      const T ti = t[i];
      s0 += Traits::mul(op(c0[i]), ti);
      s1 += Traits::mul(op(c1[i]), ti);
      s2 += Traits::mul(op(c2[i]), ti);
      s3 += Traits::mul(op(c3[i]), ti);
    }
    x[j] -= s0;
    x[j + 1] -= s1;
    x[j + 2] -= s2;
    x[j + 3] -= s3;
  }
  for (; j < nc; ++j) {
    const T* col = r + static_cast<std::int64_t>(j) * ldr;
    T s(0);
    for (int i = 0; i < m; ++i) s += Traits::mul(op(col[i]), t[i]);
    x[j] -= s;
  }
}

// The unit lower triangle of the nc x nc block l (leading dimension ldl): x := L11^-1 x.
template <class T>
void unit_lower_solve(const T* l, std::int64_t ldl, int nc, T* x) noexcept {
  using Traits = core::scalar_traits<T>;
  if constexpr (is_real_blas_v<T>) {
    if (nc >= kBlasTriangleColumns) {
      (void)dense::trsv<T>('L', 'N', 'U', nc, l, ldl, x, 1);
      return;
    }
  }
  for (int j = 0; j < nc; ++j) {
    const T xj = x[j];
    const T* col = l + static_cast<std::int64_t>(j) * ldl;
    for (int q = j + 1; q < nc; ++q) x[q] -= Traits::mul(col[q], xj);
  }
}

// x := L11^-T x (L11^-H with `conjugate`) for the unit lower triangle.
template <class T>
void unit_lower_transposed_solve(const T* l, std::int64_t ldl, int nc, bool conjugate, T* x) noexcept {
  using Traits = core::scalar_traits<T>;
  if constexpr (is_real_blas_v<T>) {
    if (nc >= kBlasTriangleColumns) {
      (void)dense::trsv<T>('L', 'T', 'U', nc, l, ldl, x, 1);
      return;
    }
  }
  for (int j = nc - 1; j >= 0; --j) {
    const T* col = l + static_cast<std::int64_t>(j) * ldl;
    T s = x[j];
    for (int q = j + 1; q < nc; ++q) s -= Traits::mul(conjugate ? Traits::conj(col[q]) : col[q], x[q]);
    x[j] = s;
  }
}

}  // namespace vdx::solve::detail
