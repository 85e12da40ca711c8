// The dense work of one supernode in the one-column substitutions (supernode_steps.h): the
// product with the scatter of the rows (and the routing into a buffer), the gather with the
// transposed product, and the unit triangles, on both sides of the inline / BLAS sizes; and
// the one-column solves of the kinds built on them, through the solver entry.
#include "solve/supernode_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

#include "driver/control_block.h"
#include "driver/solve_runner.h"
#include "support/generators.h"

namespace {

using C = std::complex<double>;
using vdx::test::CsrMatrix;
using vdx::test::SolveRunner;
using vdx::test::Storage;
const double kEps = std::numeric_limits<double>::epsilon();

template <class T>
T value(std::mt19937& g) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  if constexpr (std::is_same_v<T, double>) {
    return u(g);
  } else {
    const double re = u(g);
    return T(re, u(g));
  }
}

template <class T>
T conj_of(T a) {
  if constexpr (std::is_same_v<T, double>) {
    return a;
  } else {
    return std::conj(a);
  }
}

// Sizes on both sides of kBlasBlockEntries and kBlasTriangleColumns.
struct Shape {
  int m, nc;
};
const Shape kShapes[] = {{0, 3}, {5, 1}, {7, 3}, {9, 6}, {40, 12}, {100, 31}, {3, 40}};

template <class T>
void check_products() {
  std::mt19937 g(5);
  const int N = 400;  // length of the solve vector; the rows are distinct rows of it
  for (const Shape& s : kShapes) {
    const std::int64_t ldr = s.m + 2;
    std::vector<T> r(static_cast<std::size_t>(ldr * s.nc)), x(static_cast<std::size_t>(s.nc)), v(N), buf(N);
    for (auto& e : r) e = value<T>(g);
    for (auto& e : x) e = value<T>(g);
    for (auto& e : v) e = value<T>(g);
    for (auto& e : buf) e = value<T>(g);
    std::vector<int> all(N);
    std::iota(all.begin(), all.end(), 1);
    std::shuffle(all.begin(), all.end(), g);
    std::vector<int> rows(all.begin(), all.begin() + s.m);
    std::vector<T> t(static_cast<std::size_t>(std::max(s.m, 1)));
    const double tol = 20.0 * (s.nc + 1) * kEps;
    for (const int routed : {s.m, s.m / 2, 0}) {
      // v(rows(i) - off) -= (R x)(i) below `routed`, buf(rows(i) - 1) -= (R x)(i) from it;
      // off = 1 puts row r at v[r - 1].
      std::vector<T> w = v, wb = buf;
      vdx::solve::detail::product_scatter(r.data(), ldr, s.m, s.nc, x.data(), rows.data(), w.data(), 1, wb.data(),
                                          routed, t.data());
      std::vector<T> ev = v, eb = buf;
      for (int i = 0; i < s.m; ++i) {
        T p(0);
        for (int j = 0; j < s.nc; ++j) p += r[static_cast<std::size_t>(i + j * ldr)] * x[j];
        (i < routed ? ev : eb)[static_cast<std::size_t>(rows[i] - 1)] -= p;
      }
      for (int k = 0; k < N; ++k) {
        EXPECT_LE(std::abs(w[k] - ev[k]), tol * (1 + s.nc)) << s.m << "x" << s.nc << " routed " << routed;
        EXPECT_LE(std::abs(wb[k] - eb[k]), tol * (1 + s.nc)) << s.m << "x" << s.nc << " routed " << routed;
      }
    }
    for (const bool conjugate : {false, true}) {
      // x(j) -= sum_i op(R(i, j)) v(rows(i) - off).
      std::vector<T> y = x;
      vdx::solve::detail::gather_product(r.data(), ldr, s.m, s.nc, conjugate, rows.data(), v.data(), 1, y.data(),
                                         t.data());
      for (int j = 0; j < s.nc; ++j) {
        T e = x[j];
        for (int i = 0; i < s.m; ++i) {
          const T a = r[static_cast<std::size_t>(i + j * ldr)];
          e -= (conjugate ? conj_of(a) : a) * v[static_cast<std::size_t>(rows[i] - 1)];
        }
        EXPECT_LE(std::abs(y[j] - e), 20.0 * (s.m + 1) * kEps * (1 + s.m)) << s.m << "x" << s.nc << " " << conjugate;
      }
    }
  }
}

TEST(SupernodeSteps, ProductsWithScatterAndGatherMatchTheirDefinition) {
  check_products<double>();
  check_products<C>();
}

// L11 y = b and L11^T y = b (L11^H) for unit lower triangles around the BLAS size: the
// residual is at rounding level.
template <class T>
void check_triangles() {
  std::mt19937 g(9);
  for (const int nc : {1, 5, 11, 12, 40}) {
    const std::int64_t ldl = nc + 3;
    std::vector<T> l(static_cast<std::size_t>(ldl * nc));
    // Entries below the diagonal of modest size, so the triangle is well conditioned; the
    // diagonal and the upper part hold values the unit solves must not read.
    for (int j = 0; j < nc; ++j)
      for (int i = 0; i < ldl; ++i) l[static_cast<std::size_t>(i + j * ldl)] = (i > j ? T(0.3) : T(7.0)) * value<T>(g);
    for (const int mode : {0, 1, 2}) {  // L, L^T, L^H
      std::vector<T> b(static_cast<std::size_t>(nc));
      for (auto& e : b) e = value<T>(g);
      std::vector<T> y = b;
      if (mode == 0)
        vdx::solve::detail::unit_lower_solve(l.data(), ldl, nc, y.data());
      else
        vdx::solve::detail::unit_lower_transposed_solve(l.data(), ldl, nc, mode == 2, y.data());
      double worst = 0, scale = 0;
      for (int i = 0; i < nc; ++i) {
        T s = y[i];
        if (mode == 0) {
          for (int j = 0; j < i; ++j) s += l[static_cast<std::size_t>(i + j * ldl)] * y[j];
        } else {
          for (int q = i + 1; q < nc; ++q) {
            const T a = l[static_cast<std::size_t>(q + i * ldl)];
            s += (mode == 2 ? conj_of(a) : a) * y[q];
          }
        }
        worst = std::max(worst, std::abs(s - b[i]));
        scale = std::max(scale, std::abs(y[i]));
      }
      EXPECT_LE(worst, 50.0 * nc * kEps * (1 + scale)) << nc << " mode " << mode;
    }
  }
}

TEST(SupernodeSteps, UnitTrianglesSolveToRounding) {
  check_triangles<double>();
  check_triangles<C>();
}

// ---------------------------------------------------------------------------------------
// The one-column solves through the entry, for the kinds and transposed solves the existing
// reproducibility tests leave out: backward error k n eps, and the same bits at every thread
// count of the solve (the analysis ran with eight threads, so the subtree path is taken).

template <class T>
void check_kind(const CsrMatrix& m, int mtype, int transposed) {
  SolveRunner<T> r(m, mtype);
  r.ip(3) = 8;
  r.ip(2) = 2;
  r.ip(8) = 0;
  r.ip(12) = transposed;
  ASSERT_EQ(r.phase(12), 0) << mtype;
  const auto* cb = vdx::driver::handle_control_block(r.pt);
  ASSERT_NE(cb, nullptr);
  EXPECT_GT(cb->ndomains, 1) << mtype;
  const std::vector<T> b0 = vdx::test::random_block<T>(m.n, 1, 23);
  const std::vector<T> x8 = r.solve_on_threads(8, b0);
  if (transposed == 0) {
    EXPECT_LT(r.backward_error(x8, b0, 1), 50.0 * m.n * kEps) << "kind " << mtype;
  }
  for (int t : {1, 3}) EXPECT_EQ(r.solve_on_threads(t, b0), x8) << "kind " << mtype << " threads " << t;
  // The calling thread alone (iparm(25) = 0): the same solution up to rounding.
  r.ip(25) = 0;
  const std::vector<T> x1 = r.solve_on_threads(8, b0);
  double d = 0, s = 0;
  for (std::size_t i = 0; i < x1.size(); ++i) d = std::max(d, std::abs(x1[i] - x8[i])), s = std::max(s, std::abs(x8[i]));
  EXPECT_LT(d, 1e-9 * s) << "kind " << mtype;
}

TEST(SupernodeStepsThreaded, OneColumnSolvesAreAccurateAndTheSameAtEveryThreadCount) {
  // Separators of 12 x 12 and 10 x 10 grids give blocks past the BLAS sizes.
  check_kind<C>(vdx::test::hermitian_positive_definite_2d(30, 30, Storage::upper), 4, 0);
  check_kind<C>(vdx::test::helmholtz_2d(30, 30, 0.3, 0.05, Storage::upper), 6, 0);
  check_kind<double>(vdx::test::laplacian_3d(12, 12, 10, Storage::upper), 2, 0);
  const CsrMatrix conv = vdx::test::convection_diffusion_2d(30, 30, 0.5);
  check_kind<double>(conv, 11, 2);
  check_kind<double>(conv, 1, 1);
  check_kind<C>(vdx::test::complex_shifted_laplacian_2d(24, 24, C(0.2, 0.8), Storage::full), 13, 2);
}

}  // namespace
