// Dense references for the tests of the iterative library's sparse matrix: a dense matrix,
// random dense matrices with chosen zero patterns, the smat of a dense matrix in general or
// upper-triangle storage (optionally with some rows' diagonal stored after an off-diagonal
// entry, or not stored at all), and the dense matrix an smat stands for.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "iterative/linalg/smat.h"
#include "iterative/linalg/vec.h"

namespace vdx::test::smat_ref {

using cplx = std::complex<double>;
inline constexpr double kEps = std::numeric_limits<double>::epsilon();

struct Dense {
  int m = 0, n = 0;
  bool cpx = false;
  std::vector<cplx> e;  // row-major
  Dense() = default;
  Dense(int rows, int cols, bool complex_values) : m(rows), n(cols), cpx(complex_values), e(rows * cols) {}
  cplx& at(int i, int j) { return e[static_cast<std::size_t>(i) * n + j]; }
  cplx at(int i, int j) const { return e[static_cast<std::size_t>(i) * n + j]; }
};

// How the upper-triangle storage of a symmetric dense matrix is laid out.
enum class Layout {
  sorted,          // every row sorted, its diagonal first
  diagonal_later,  // rows 1, 4, 7, ... store their diagonal after their other entries
  no_diagonal,     // rows 2, 5, 8, ... store no diagonal (its dense value is set to 0)
};

// A random m x n matrix with about `density` of its entries non-zero (the diagonal always,
// unless the layout drops it later), values in [-1, 1]; symmetric when sym is set (m = n);
// row 3 left empty when empty_row is set (and m > 3).
inline Dense random_dense(int m, int n, bool cpx, bool sym, double density, unsigned seed, bool empty_row = false) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> v(-1.0, 1.0), u(0.0, 1.0);
  Dense D(m, n, cpx);
  for (int i = 0; i < m; ++i)
    for (int j = sym ? i : 0; j < n; ++j) {
      if (i != j && u(gen) > density) continue;
      const cplx z(v(gen), cpx ? v(gen) : 0.0);
      D.at(i, j) = z;
      if (sym) D.at(j, i) = z;
    }
  if (empty_row && m > 3) {
    for (int j = 0; j < n; ++j) {
      D.at(3, j) = 0.0;
      if (sym) D.at(j, 3) = 0.0;
    }
  }
  return D;
}

// The smat of D: every non-zero in general storage, or those with j >= i when sym.
inline smat* to_smat(Dense& D, bool sym, Layout layout = Layout::sorted) {
  std::vector<std::vector<std::pair<int, cplx>>> rows(D.m);
  for (int i = 0; i < D.m; ++i) {
    if (sym && layout == Layout::no_diagonal && i % 3 == 2) D.at(i, i) = 0.0;
    for (int j = sym ? i : 0; j < D.n; ++j)
      if (D.at(i, j) != cplx(0.0)) rows[i].emplace_back(j, D.at(i, j));
    if (sym && layout == Layout::diagonal_later && i % 3 == 1 && rows[i].size() > 1 && rows[i][0].first == i)
      std::rotate(rows[i].begin(), rows[i].begin() + 1, rows[i].end());
  }
  std::uint32_t nnz = 0;
  for (const auto& r : rows) nnz += static_cast<std::uint32_t>(r.size());
  smat* A = smat_new_nnz(D.m, D.n, nnz, (D.cpx ? 2 : 0) + (sym ? 1 : 0));
  std::uint32_t k = 0;
  for (int i = 0; i < D.m; ++i) {
    for (const auto& [j, z] : rows[i]) {
      A->ja[k] = j;
      if (D.cpx) {
        A->a[2 * k] = z.real();
        A->a[2 * k + 1] = z.imag();
      } else {
        A->a[k] = z.real();
      }
      ++k;
    }
    A->ia[i + 1] = static_cast<std::int32_t>(k);
  }
  return A;
}

// The dense matrix A stands for (entries of equal position added; symmetric storage
// mirrored except the entry whose column is its row).
inline Dense dense_of(const smat* A) {
  Dense D(static_cast<int>(A->m), static_cast<int>(A->n), A->is_complex != 0);
  for (int i = 0; i < D.m; ++i)
    for (int k = A->ia[i]; k < A->ia[i + 1]; ++k) {
      const int j = A->ja[k];
      const cplx z = A->a ? (A->is_complex ? cplx(A->a[2 * k], A->a[2 * k + 1]) : cplx(A->a[k], 0.0)) : cplx(1.0);
      D.at(i, j) += z;
      if (A->sym && j != i) D.at(j, i) += z;
    }
  return D;
}

inline vec* random_vec(int n, bool cpx, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  vec* v = cpx ? vec_new_cpx(static_cast<std::uint32_t>(n)) : vec_new(static_cast<std::uint32_t>(n));
  for (int i = 0; i < n * (cpx ? 2 : 1); ++i) v->v[i] = d(gen);
  return v;
}

inline std::vector<cplx> entries(const vec* v) {
  std::vector<cplx> r(v->n);
  for (int i = 0; i < v->n; ++i) r[i] = v->is_complex ? cplx(v->v[2 * i], v->v[2 * i + 1]) : cplx(v->v[i], 0.0);
  return r;
}

// D x, or D^T x (never conjugated).
inline std::vector<cplx> dense_mul(const Dense& D, const std::vector<cplx>& x, bool trans = false) {
  std::vector<cplx> y(trans ? D.n : D.m);
  for (int i = 0; i < D.m; ++i)
    for (int j = 0; j < D.n; ++j) {
      if (trans)
        y[j] += D.at(i, j) * x[i];
      else
        y[i] += D.at(i, j) * x[j];
    }
  return y;
}

// Entry-wise agreement within the rounding of sums of `terms` products of size `scale`.
inline void expect_close(const std::vector<cplx>& got, const std::vector<cplx>& want, int terms, double scale,
                         const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  const double tol = 4.0 * (terms + 1) * kEps * scale;
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_LE(std::abs(got[i] - want[i]), tol) << what << " at " << i;
}

inline void expect_dense_eq(const Dense& got, const Dense& want, double tol, const char* what) {
  ASSERT_EQ(got.m, want.m) << what;
  ASSERT_EQ(got.n, want.n) << what;
  for (int i = 0; i < got.m; ++i)
    for (int j = 0; j < got.n; ++j)
      EXPECT_LE(std::abs(got.at(i, j) - want.at(i, j)), tol) << what << " at (" << i << ", " << j << ")";
}

// Rows of A as (column, value) lists in storage order, real parts.
inline std::vector<std::vector<std::pair<int, double>>> rows_of(const smat* A) {
  std::vector<std::vector<std::pair<int, double>>> r(A->m);
  for (std::uint32_t i = 0; i < A->m; ++i)
    for (int k = A->ia[i]; k < A->ia[i + 1]; ++k)
      r[i].emplace_back(A->ja[k], A->a ? (A->is_complex ? A->a[2 * k] : A->a[k]) : 0.0);
  return r;
}

// A small matrix from rows of (column, value), real, in the given storage.
inline smat* from_rows(std::uint32_t m, std::uint32_t n, bool sym,
                       const std::vector<std::vector<std::pair<int, double>>>& rows) {
  std::uint32_t nnz = 0;
  for (const auto& r : rows) nnz += static_cast<std::uint32_t>(r.size());
  smat* A = smat_new_nnz(m, n, nnz, sym ? 1 : 0);
  std::uint32_t k = 0;
  for (std::uint32_t i = 0; i < m; ++i) {
    for (const auto& [j, v] : rows[i]) {
      A->ja[k] = j;
      A->a[k++] = v;
    }
    A->ia[i + 1] = static_cast<std::int32_t>(k);
  }
  return A;
}

}  // namespace vdx::test::smat_ref
