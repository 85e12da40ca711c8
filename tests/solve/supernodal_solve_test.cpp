// Supernodal LL^T and LU substitutions on random factors in the layout of a
// symbolic factor: checked against the factor oracle and the dense matrix the
// factor represents (also its transpose), for one and several right-hand sides,
// both one-column paths, the split codes, partial and Schur limits, and the
// refusals.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "analysis/symbolic.h"
#include "core/scalar_traits.h"
#include "factor/factor_layout.h"
#include "solve/llt_solve.h"
#include "solve/lu_solve.h"
#include "support/factor_oracle.h"
#include "support/graphs.h"

namespace {

using vdx::analysis::SymbolicFactor;
using vdx::analysis::SymbolicOptions;
using vdx::factor::FactorKind;
using vdx::factor::FactorShape;
using vdx::factor::FactorStorage;
using vdx::solve::kSolveInvalidLayout;
using vdx::solve::kSolveOk;
using vdx::solve::kSolveOutOfCore;
using vdx::solve::SubstitutionContext;
namespace core = vdx::core;

template <class T>
T random_value(std::mt19937& g, double scale) {
  std::uniform_real_distribution<double> u(-scale, scale);
  if constexpr (core::is_complex_v<T>) {
    return {static_cast<core::real_type_t<T>>(u(g)), static_cast<core::real_type_t<T>>(u(g))};
  } else {
    return static_cast<T>(u(g));
  }
}

// A symbolic factor, a random factor of the given kind in its layout, and the
// dense matrix the factor stands for.
template <class T>
struct Problem {
  SymbolicFactor sym;
  FactorShape shape;
  FactorStorage<T> storage;
  FactorKind kind = FactorKind::cholesky;
  bool hermitian = false;
  std::vector<T> a;  // n x n, column-major

  vdx::factor::FactorView<const T> view() const { return storage.view(shape, kind, hermitian); }
  int n() const { return sym.n; }
};

template <class T>
void build(Problem<T>& p, const vdx::test::Graph& g, FactorKind kind, SymbolicOptions options, unsigned seed) {
  const bool lu = vdx::factor::is_lu(kind);
  options.symmetric_storage = !lu;
  std::vector<int> perm(g.n);
  for (int i = 0; i < g.n; ++i) perm[i] = i + 1;
  ASSERT_EQ(vdx::analysis::symbolic_factorize(g.n, g.xadj, g.adjncy, perm, options, p.sym), 0);
  const SymbolicFactor& s = p.sym;
  p.shape = FactorShape{s.n, s.nsuper, s.xsuper, s.xlindx, s.lindx, s.xlnz, s.xunz};
  p.kind = kind;
  p.hermitian = core::is_complex_v<T> && kind == FactorKind::cholesky;
  p.storage = FactorStorage<T>::allocate(p.shape, kind);
  std::mt19937 gen(seed);
  auto f = p.storage.view(p.shape, kind, p.hermitian);
  for (int J = 1; J <= s.nsuper; ++J) {
    const auto blk = f.block(J);
    for (int j = 0; j < blk.nc; ++j) {
      for (int i = 0; i < blk.nr; ++i) blk.at(i, j) = random_value<T>(gen, 0.4);
      // A dominant diagonal keeps the factor well conditioned (real for LL^T).
      const double d = 2.0 + std::uniform_real_distribution<double>(0, 1)(gen);
      blk.at(j, j) = kind == FactorKind::cholesky ? T(static_cast<core::real_type_t<T>>(d))
                                                  : T(static_cast<core::real_type_t<T>>(d)) + random_value<T>(gen, 0.3);
      if (lu) {
        for (int k = 0; k < blk.nr - blk.nc; ++k) blk.u_at(k, j) = random_value<T>(gen, 0.4);
        blk.pivot[j] = j + 1 + static_cast<int>(gen() % (blk.nc - j));
        if (blk.jpiv != nullptr) blk.jpiv[j] = j + 1 + static_cast<int>(gen() % (blk.nc - j));
      }
    }
  }
  p.a = vdx::test::oracle_expand(p.view());
}

// max over columns of ||b - op(A) x|| / (||A|| ||x|| + ||b||), infinity norms.
template <class T>
double backward_error(const Problem<T>& p, bool transposed, const std::vector<T>& x, const std::vector<T>& b,
                      int nrhs) {
  const int n = p.n();
  double anorm = 0;
  for (int i = 0; i < n; ++i) {
    double row = 0;
    for (int j = 0; j < n; ++j) row += std::abs(transposed ? p.a[j + i * n] : p.a[i + j * n]);
    anorm = std::max(anorm, row);
  }
  double worst = 0;
  for (int c = 0; c < nrhs; ++c) {
    double r = 0, xn = 0, bn = 0;
    for (int i = 0; i < n; ++i) {
      std::complex<double> s = std::complex<double>(b[i + c * n]);
      for (int j = 0; j < n; ++j)
        s -= std::complex<double>(transposed ? p.a[j + i * n] : p.a[i + j * n]) * std::complex<double>(x[j + c * n]);
      r = std::max(r, std::abs(s));
      xn = std::max(xn, static_cast<double>(std::abs(x[i + c * n])));
      bn = std::max(bn, static_cast<double>(std::abs(b[i + c * n])));
    }
    worst = std::max(worst, r / (anorm * xn + bn));
  }
  return worst;
}

template <class T>
std::vector<T> random_rhs(int n, int nrhs, unsigned seed) {
  std::mt19937 g(seed);
  std::vector<T> b(static_cast<std::size_t>(n) * nrhs);
  for (T& v : b) v = random_value<T>(g, 1.0);
  return b;
}

template <class T>
double tolerance(int n) {
  return 30.0 * n * static_cast<double>(core::scalar_traits<T>::eps);
}

// Three independent paths of 6 columns (the subtrees) joined by a separator of
// 4 columns.
vdx::test::Graph block_arrow() {
  std::vector<std::pair<int, int>> e;
  for (int d = 0; d < 3; ++d) {
    for (int i = 1; i < 6; ++i) e.push_back({6 * d + i, 6 * d + i + 1});
    e.push_back({6 * d + 6, 19});
    e.push_back({6 * d + 3, 20 + d});
  }
  e.push_back({19, 20});
  e.push_back({20, 21});
  e.push_back({21, 22});
  return vdx::test::from_edges(22, e);
}
const std::vector<int> kDomains{1, 6, 7, 12, 13, 18};

template <class T>
SubstitutionContext<T> context(const Problem<T>& p, bool transposed, int code = 0) {
  SubstitutionContext<T> ctx;
  ctx.factor = p.view();
  ctx.symbolic = p.sym.view();
  ctx.settings.solve_phase_code = code;
  ctx.settings.transposed = transposed;
  ctx.settings.ldw = std::max(1, p.sym.max_column_length);
  ctx.settings.nproc = 3;
  return ctx;
}

// One call of the form under test: block form for nrhs columns, or the
// one-column form per column.
template <class T>
int run(const SubstitutionContext<T>& ctx, bool block, int nrhs, std::vector<T>& b, std::vector<T>& work) {
  const int n = ctx.factor.shape.n;
  // There is no single-precision LL^T solve.
  auto block_form = [&](T* v) {
    if constexpr (!std::is_same_v<T, float>)
      if (!vdx::factor::is_lu(ctx.factor.kind)) return vdx::solve::llt_block_solve(ctx, nrhs, v, std::span<T>(work));
    return vdx::solve::lu_block_solve(ctx, nrhs, v, std::span<T>(work));
  };
  auto one_form = [&](T* v) {
    if constexpr (!std::is_same_v<T, float>)
      if (!vdx::factor::is_lu(ctx.factor.kind)) return vdx::solve::llt_one_solve(ctx, v, std::span<T>(work));
    return vdx::solve::lu_one_solve(ctx, v, std::span<T>(work));
  };
  if (block) return block_form(b.data());
  for (int c = 0; c < nrhs; ++c)
    if (const int rc = one_form(b.data() + static_cast<std::size_t>(c) * n); rc != kSolveOk) return rc;
  return kSolveOk;
}

template <class T>
class SupernodalSolve : public ::testing::Test {};
using Types = ::testing::Types<double, float, std::complex<double>>;
TYPED_TEST_SUITE(SupernodalSolve, Types);

// Every factor kind, both forms, both one-column paths, plain and transposed,
// nrhs 1 and 4.
TYPED_TEST(SupernodalSolve, MatchesOracleAndDenseMatrix) {
  using T = TypeParam;
  struct Case {
    FactorKind kind;
    bool transposed;
  };
  std::vector<Case> cases{{FactorKind::lu_partial, false},
                          {FactorKind::lu_partial, true},
                          {FactorKind::lu_complete, false},
                          {FactorKind::lu_complete, true}};
  if (!std::is_same_v<T, float>) cases.push_back({FactorKind::cholesky, false});
  for (const Case& c : cases) {
    for (const bool subtrees : {false, true}) {
      Problem<T> p;
      SymbolicOptions options{.maxsup = 3};
      if (subtrees) options.domains = kDomains;
      build(p, subtrees ? block_arrow() : vdx::test::grid_2d(5, 4), c.kind, options, 17);
      const int n = p.n();
      for (const int nrhs : {1, 4}) {
        for (const bool block : {true, false}) {
          SCOPED_TRACE(::testing::Message() << "kind " << static_cast<int>(c.kind) << " transposed " << c.transposed
                                            << " subtrees " << subtrees << " nrhs " << nrhs << " block " << block);
          auto ctx = context(p, c.transposed);
          if (subtrees) ctx.settings.ndomains = 3, ctx.settings.tree_parallel_solve = true;
          const std::vector<T> b = random_rhs<T>(n, nrhs, 3 + nrhs);
          std::vector<T> x = b, work(static_cast<std::size_t>(std::max<int>(ctx.settings.ldw * nrhs, 3 * n)));
          ASSERT_EQ(run(ctx, block, nrhs, x, work), kSolveOk);
          EXPECT_LT(backward_error(p, c.transposed, x, b, nrhs), tolerance<T>(n));
          if (!c.transposed) {
            std::vector<T> y = b;
            vdx::test::oracle_solve(p.view(), std::span<T>(y), nrhs);
            double diff = 0, size = 0;
            for (std::size_t i = 0; i < y.size(); ++i)
              diff = std::max(diff, static_cast<double>(std::abs(y[i] - x[i]))),
              size = std::max(size, static_cast<double>(std::abs(y[i])));
            EXPECT_LT(diff, tolerance<T>(n) * 10 * size);
          }
        }
      }
    }
  }
}

// Forward (code 1) then backward (code 2) is the complete solve; an all-zero
// right-hand side with code 1 is left untouched.
TYPED_TEST(SupernodalSolve, SplitCodesComposeAndZeroRightHandSide) {
  using T = TypeParam;
  for (const FactorKind kind : {FactorKind::lu_complete, FactorKind::cholesky}) {
    if (kind == FactorKind::cholesky && std::is_same_v<T, float>) continue;
    Problem<T> p;
    build(p, vdx::test::grid_2d(4, 4), kind, SymbolicOptions{.maxsup = 4}, 5);
    const int n = p.n();
    for (const bool block : {true, false}) {
      const std::vector<T> b = random_rhs<T>(n, 2, 8);
      std::vector<T> full = b, split = b, work(static_cast<std::size_t>(4 * n));
      ASSERT_EQ(run(context(p, false, 0), block, 2, full, work), kSolveOk);
      ASSERT_EQ(run(context(p, false, 1), block, 2, split, work), kSolveOk);
      ASSERT_EQ(run(context(p, false, 2), block, 2, split, work), kSolveOk);
      EXPECT_EQ(full, split);
      std::vector<T> zero(static_cast<std::size_t>(n), T(0));
      ASSERT_EQ(run(context(p, false, 1), block, 1, zero, work), kSolveOk);
      EXPECT_EQ(zero, std::vector<T>(static_cast<std::size_t>(n), T(0)));
    }
  }
}

// The subtree path gives the same bits at every thread count.
TEST(SupernodalSolve, ThreadedSubtreePathIsReproducible) {
  for (const FactorKind kind : {FactorKind::cholesky, FactorKind::lu_complete}) {
    for (const bool transposed : {false, true}) {
      if (kind == FactorKind::cholesky && transposed) continue;
      Problem<double> p;
      build(p, block_arrow(), kind, SymbolicOptions{.maxsup = 2, .domains = kDomains}, 23);
      const int n = p.n();
      // Three non-empty subtrees, with rows routed into the separator part.
      ASSERT_GE(p.sym.ddist.size(), 6u);
      int routed = 0;
      for (int d = 0; d < 3; ++d) {
        EXPECT_LE(p.sym.ddist[2 * d], p.sym.ddist[2 * d + 1]);
        for (int J = p.sym.ddist[2 * d]; J <= p.sym.ddist[2 * d + 1]; ++J) routed += p.sym.final_sep_rows[J - 1];
      }
      EXPECT_GT(routed, 0);
      const std::vector<double> b = random_rhs<double>(n, 1, 4);
      std::vector<double> first;
      for (const int threads : {1, 3, 8}) {
        auto ctx = context(p, transposed);
        ctx.settings.ndomains = 3;
        ctx.settings.tree_parallel_solve = true;
        ctx.settings.nproc = threads;
        std::vector<double> x = b, work(static_cast<std::size_t>(3 * n));
        ASSERT_EQ(run(ctx, false, 1, x, work), kSolveOk);
        if (first.empty()) first = x;
        EXPECT_EQ(x, first) << threads;
      }
    }
  }
}

// Schur block: the rows beyond n - nschur come back as they went in and the
// leading rows solve the leading block. Partial solves: the compact layout
// gives the trailing rows of the full solve of a right-hand side that is zero
// outside them.
TEST(SupernodalSolve, SchurRowsAndCompactPartialSolve) {
  const int s = 4;
  for (const FactorKind kind : {FactorKind::cholesky, FactorKind::lu_partial}) {
    Problem<double> p;
    build(p, vdx::test::grid_2d(5, 4), kind, SymbolicOptions{.maxsup = 3, .trailing = s}, 31);
    const int n = p.n(), m = n - s;
    // The leading block of the factor is the factor of the leading block of A.
    const std::vector<double> b = random_rhs<double>(n, 1, 6);
    for (const bool block : {true, false}) {
      auto ctx = context(p, false);
      ctx.settings.nschur = s;
      std::vector<double> x = b, work(static_cast<std::size_t>(4 * n));
      ASSERT_EQ(run(ctx, block, 1, x, work), kSolveOk);
      for (int i = m; i < n; ++i) EXPECT_EQ(x[i], b[i]);
      // The leading m rows solve A11 x1 = b1 - (coupling to the Schur rows
      // stays out).
      double r = 0, bn = 0;
      for (int i = 0; i < m; ++i) {
        double v = b[i];
        for (int j = 0; j < m; ++j) v -= p.a[i + j * n] * x[j];
        r = std::max(r, std::abs(v));
        bn = std::max(bn, std::abs(b[i]));
      }
      EXPECT_LT(r, 1e-12 * (1 + bn));
    }

    // Compact partial solve of the last f = s rows (they begin a supernode).
    const int f = s;
    std::vector<double> full(static_cast<std::size_t>(n), 0.0), compact(static_cast<std::size_t>(f));
    for (int i = n - f; i < n; ++i) full[i] = compact[i - (n - f)] = b[i];
    std::vector<double> work(static_cast<std::size_t>(4 * n));
    ASSERT_EQ(run(context(p, false), true, 1, full, work), kSolveOk);
    for (const bool block : {true, false}) {
      auto ctx = context(p, false);
      int f1 = f, f2 = f;
      ctx.settings.partial_solve_mode = 2;
      ctx.settings.f1 = &f1;
      ctx.settings.f2 = &f2;
      std::vector<double> c = compact;
      ASSERT_EQ(run(ctx, block, 1, c, work), kSolveOk);
      for (int i = 0; i < f; ++i) EXPECT_NEAR(c[i], full[n - f + i], 1e-12 * (1 + std::abs(full[n - f + i])));
    }
  }
}

TEST(SupernodalSolve, RefusesOutOfCoreAndLayoutsThatDoNotFit) {
  Problem<double> p;
  build(p, block_arrow(), FactorKind::lu_complete, SymbolicOptions{.maxsup = 3, .domains = kDomains}, 2);
  const int n = p.n();
  std::vector<double> b(static_cast<std::size_t>(n), 1.0), work(static_cast<std::size_t>(3 * n));
  auto ctx = context(p, false);
  ctx.settings.ooc_level = 1;
  EXPECT_EQ(vdx::solve::blkslv_unsym_vandrix_(ctx, 1, b.data(), work), kSolveOutOfCore);
  EXPECT_EQ(vdx::solve::blkslv1_unsym_vandrix_(ctx, b.data(), work), kSolveOutOfCore);
  ctx = context(p, false);
  EXPECT_EQ(vdx::solve::blkslv_vandrix_(ctx, 1, b.data(), work),
            kSolveInvalidLayout);  // kind 1 member, kind 11 factor
  ctx.settings.ldw = 0;
  EXPECT_EQ(vdx::solve::lu_block_solve(ctx, 1, b.data(), std::span<double>(work)), kSolveInvalidLayout);
  ctx = context(p, false);
  ctx.settings.ndomains = 3;
  ctx.settings.tree_parallel_solve = true;
  EXPECT_EQ(vdx::solve::lu_one_solve(ctx, b.data(), std::span<double>(work.data(), n)), kSolveInvalidLayout);
  // Compact rows that do not begin a supernode are refused before anything is
  // written.
  int f1 = 0;
  for (int f = 1; f <= n && f1 == 0; ++f)
    if (p.shape.first_column(p.shape.supernode_of(n - f + 1)) != n - f + 1) f1 = f;
  ASSERT_GT(f1, 0);
  int f2 = f1;
  ctx = context(p, false);
  ctx.settings.partial_solve_mode = 2;
  ctx.settings.f1 = &f1;
  ctx.settings.f2 = &f2;
  EXPECT_EQ(vdx::solve::lu_block_solve(ctx, 1, b.data(), std::span<double>(work)), kSolveInvalidLayout);
  EXPECT_EQ(vdx::solve::lu_one_solve(ctx, b.data(), std::span<double>(work)), kSolveInvalidLayout);
  EXPECT_EQ(b, std::vector<double>(static_cast<std::size_t>(n), 1.0));
  // A copy holding 0 reads as n + 1 and is written back.
  int z1 = 0, z2 = 0;
  ctx = context(p, false);
  ctx.settings.partial_solve_mode = 1;
  ctx.settings.f1 = &z1;
  ctx.settings.f2 = &z2;
  ASSERT_EQ(vdx::solve::lu_block_solve(ctx, 1, b.data(), std::span<double>(work)), kSolveOk);
  EXPECT_EQ(z1, n + 1);
  EXPECT_EQ(z2, n + 1);
}

}  // namespace

namespace {

// Complex LU: plain transposes (never conjugate ones) and Smith's quotient.
TEST(SupernodalSolve, ComplexLuTransposesWithoutConjugation) {
  using Z = std::complex<double>;
  EXPECT_EQ(vdx::solve::smith_divide(Z(1, 0), Z(1, 2)), Z(0.2, -0.4));
  EXPECT_EQ(vdx::solve::smith_divide(Z(1, 0), Z(2, 1)), Z(0.4, -0.2));
  const Z q = vdx::solve::smith_divide(Z(1, 0), Z(1, 1));  // equal moduli: second branch
  EXPECT_EQ(q, Z(0.5, -0.5));
  Problem<Z> p;
  build(p, vdx::test::from_edges(1, {}), FactorKind::lu_complete, SymbolicOptions{}, 1);
  p.storage.lnz[0] = Z(0, 1);
  for (const bool transposed : {false, true})
    for (const bool block : {true, false}) {
      std::vector<Z> b{Z(1, 0)}, work(4);
      ASSERT_EQ(run(context(p, transposed), block, 1, b, work), kSolveOk);
      EXPECT_EQ(b[0], Z(0, -1)) << transposed << block;
    }
}

}  // namespace
