// Helpers of the refinement tests: views of generated matrices, dense products, and an inexact
// solve (a dense LU of a perturbed copy of the matrix) that stands in for the factorization.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "refine/cgs.h"
#include "refine/matvec.h"
#include "support/dense_reference.h"
#include "support/generators.h"

namespace vdx::test {

// The storage of a kind's code, as the products take it.
inline refine::Storage storage_of_code(int mtype) { return refine::storage_of(core::MatrixKind::decode(mtype).value()); }

template <class T>
refine::CsrView<T> view_of(const CsrMatrix& m, int mtype, bool transposed = false) {
  refine::CsrView<T> v;
  v.n = m.n;
  v.kind = core::MatrixKind::decode(mtype).value();
  v.transposed = transposed;
  v.ia = m.ia.data();
  v.ja = m.ja.data();
  v.a = csr_values<T>(m).data();
  return v;
}

// The dense matrix a product with (m, mtype, transposed) applies: the stored part completed
// by the kind's mirror, transposed (never conjugated) for a general transposed product.
template <class T>
DenseMatrix<T> applied_matrix(const CsrMatrix& m, int mtype, bool transposed) {
  DenseMatrix<T> d = dense_from_csr<T>(m, mirror_of(mtype));
  if (!transposed || mirror_of(mtype) != Mirror::none) return d;
  DenseMatrix<T> t(m.n, m.n);
  for (int i = 0; i < m.n; ++i)
    for (int j = 0; j < m.n; ++j) t(i, j) = d(j, i);
  return t;
}

template <class T>
std::vector<T> dense_apply(const DenseMatrix<T>& a, const std::vector<T>& x, int nrhs) {
  const int n = a.rows;
  std::vector<T> y(static_cast<std::size_t>(n) * nrhs, T{});
  for (int k = 0; k < nrhs; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) y[i + k * n] += a(i, j) * x[j + k * n];
  return y;
}

template <class T>
std::vector<T> random_block(int n, int nrhs, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<T> v(static_cast<std::size_t>(n) * nrhs);
  for (T& e : v) {
    if constexpr (std::is_same_v<T, double>)
      e = u(gen);
    else
      e = T(u(gen), u(gen));
  }
  return v;
}

// A test problem: the matrix (m, mtype), its dense applied form, nrhs seeded random
// right-hand sides b and a zero start x.
template <class T>
struct RefineProblem {
  CsrMatrix m;
  int mtype, nrhs;
  DenseMatrix<T> dense;
  std::vector<T> b, x;
  RefineProblem(CsrMatrix mat, int kind, int nrhs_, unsigned seed) : m(std::move(mat)), mtype(kind), nrhs(nrhs_) {
    dense = applied_matrix<T>(m, mtype, false);
    b = random_block<T>(m.n, nrhs, seed);
    x.assign(b.size(), T{});
  }
  refine::CsrView<T> view() const { return view_of<T>(m, mtype); }
  double backward_error() const { return test::backward_error<T>(m, mirror_of(mtype), x, b, nrhs); }
  // The largest over the columns of ||b_j - A x_j||_2 / ||b_j||_2, from the dense product.
  double relative_residual() const {
    const std::vector<T> ax = dense_apply(dense, x, nrhs);
    double worst = 0.0;
    for (int k = 0; k < nrhs; ++k) {
      double rr = 0.0, bb = 0.0;
      for (int i = 0; i < m.n; ++i) {
        const std::size_t at = static_cast<std::size_t>(i) + static_cast<std::size_t>(k) * m.n;
        rr += std::norm(b[at] - ax[at]);
        bb += std::norm(b[at]);
      }
      worst = std::max(worst, bb > 0.0 ? std::sqrt(rr / bb) : (rr > 0.0 ? INFINITY : 0.0));
    }
    return worst;
  }
};

// An inexact solve: M = A with every entry scaled by 1 + delta * (uniform in [-1, 1]),
// the diagonal of the symmetric kinds scaled symmetrically so that M stays symmetric (and
// positive definite for small delta when A is).
template <class T>
struct InexactSolve {
  DenseLu<T> lu;
  int n = 0, nrhs = 1;
  int calls = 0;

  InexactSolve(const DenseMatrix<T>& a, double delta, unsigned seed, int nrhs_, bool symmetric) : n(a.rows), nrhs(nrhs_) {
    DenseMatrix<T> m = a;
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int j = 0; j < n; ++j)
      for (int i = symmetric ? j : 0; i < n; ++i) {
        const double f = 1.0 + delta * u(gen);
        m(i, j) = a(i, j) * f;
        if (symmetric) m(j, i) = a(j, i) * f;
      }
    lu = lu_factor(std::move(m));
  }
  refine::Preconditioner<T> callback() {
    return [this](const T* rhs, T* out) {
      ++calls;
      std::vector<T> b(rhs, rhs + static_cast<std::size_t>(n) * nrhs);
      const std::vector<T> x = lu_solve(lu, std::move(b), nrhs);
      std::copy(x.begin(), x.end(), out);
      return true;
    };
  }
};

}  // namespace vdx::test
