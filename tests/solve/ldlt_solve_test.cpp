// The supernodal LDL^T block substitution on factors of real symmetric indefinite, complex
// symmetric and Hermitian indefinite matrices: the analysis runs through the solver entry
// (phase 11), the sequential LDL^T driver factors, and the block solve is checked against the
// test oracle (to rounding) and by the backward error of A; then the split solve phases, the
// leading-zero skip and the failure paths.
#include "solve/ldlt_solve.h"

#include <gtest/gtest.h>
#include <vandrix.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "driver/analysis.h"
#include "driver/control_block.h"
#include "factor/factor_layout.h"
#include "ldlt/ldlt_sequential.h"
#include "support/dense_reference.h"
#include "support/factor_oracle.h"
#include "support/generators.h"
#include "support/analysed_handle.h"
#include "support/test_support.h"

namespace {

using vdx::dense::Hermitian;
using vdx::dense::Symmetric;
using vdx::solve::SubstitutionContext;
using vdx::test::CsrMatrix;
using vdx::test::Storage;
using cplx = std::complex<double>;

// Backward error bound: kBackward * n * eps of the factor's precision.
constexpr double kBackward = 10.0;

template <class T>
using In = vdx::ldlt::input_value_t<T>;
template <class T>
using Real = vdx::core::real_type_t<T>;

// Phase 11 through the solver entry; keeps the handle until destroyed.
using Analysis = vdx::test::AnalysedHandle;

// A finished factor of one matrix with the shape and a solve context over it.
template <class T, class S>
struct Factored {
  std::vector<T> lnz;
  std::vector<int> pivot;
  vdx::ldlt::LdltContext<T> ctx;
  vdx::factor::FactorShape shape;
  vdx::factor::FactorView<const T> view;

  Factored(Analysis& an, bool bunch_kaufman, bool hermitian, int nschur = 0) {
    const auto& s = an.store();
    lnz.assign(static_cast<std::size_t>(s.symbolic.lnz_length), T{});
    pivot.assign(static_cast<std::size_t>(s.symbolic.n), 0);
    ctx.symbolic = s.symbolic.view();
    ctx.a = {reinterpret_cast<const In<T>*>(an.m.values.data()), static_cast<std::size_t>(an.m.nnz())};
    ctx.map_ptr = s.map_ptr;
    ctx.map_pos = s.map_pos;
    ctx.map_entry = s.map_entry;
    ctx.map_row = s.map_row;
    ctx.bunch_kaufman = bunch_kaufman;
    ctx.eps = an.eps();
    ctx.tmpsiz = an.tmpsiz();
    ctx.nschur = nschur;
    ctx.lnz = lnz;
    ctx.pivot = pivot;
    status = vdx::ldlt::ldlt_factorize_sequential<T, S>(ctx);
    const auto& sy = s.symbolic;
    shape = {sy.n, sy.nsuper, sy.xsuper, sy.xlindx, sy.lindx, sy.xlnz, {}};
    view = {
        shape,     bunch_kaufman ? vdx::factor::FactorKind::ldlt_bunch_kaufman : vdx::factor::FactorKind::ldlt_diagonal,
        hermitian, lnz,
        {},        pivot,
        {}};
  }
  int status = 0;

  SubstitutionContext<T> context(int code = 0) const {
    SubstitutionContext<T> c;
    c.factor = view;
    c.symbolic = ctx.symbolic;
    c.settings.solve_phase_code = code;
    int ldw = 1;
    for (int J = 1; J <= shape.nsuper; ++J) ldw = std::max(ldw, shape.off_diagonal_rows(J));
    c.settings.ldw = ldw;
    return c;
  }
};

template <class V>
V random_value(std::mt19937& gen) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  if constexpr (vdx::core::scalar_traits<V>::is_complex)
    return V(u(gen), u(gen));
  else
    return V(u(gen));
}

// max |a - b| / max |b|.
template <class T>
double relative_difference(const std::vector<T>& a, const std::vector<T>& b) {
  double d = 0, s = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    d = std::max(d, static_cast<double>(std::abs(a[i] - b[i])));
    s = std::max(s, static_cast<double>(std::abs(b[i])));
  }
  return s == 0 ? d : d / s;
}

// Runs the block solve on b (n x nrhs, internal order) with a fresh work array.
template <class T, class S>
int block_solve(const SubstitutionContext<T>& c, int nrhs, std::vector<T>& b) {
  std::vector<T> work(static_cast<std::size_t>(c.settings.ldw) * static_cast<std::size_t>(nrhs));
  return vdx::solve::ldlt_block_solve<T, S>(c, nrhs, b.data(), work);
}

struct Case {
  std::string name;
  CsrMatrix m;
  int mtype;
};

std::vector<Case> real_cases() {
  std::vector<Case> c;
  c.push_back(
      {"shifted laplacian 12x11", vdx::test::shifted_indefinite_laplacian_2d(12, 11, 1.37, Storage::upper), -2});
  c.push_back({"quasi-definite kkt 50+30", vdx::test::kkt_saddle_point(50, 30, 8u, 1e-2, Storage::upper), -2});
  return c;
}

// A real matrix in upper storage made complex: every entry times `factor`, the entries above
// the diagonal times `phase` in addition (a unit phase keeps a Hermitian matrix Hermitian).
CsrMatrix complexify(const CsrMatrix& m, cplx factor, cplx phase) {
  CsrMatrix c = m;
  c.is_complex = true;
  c.values.assign(static_cast<std::size_t>(m.nnz()) * 2, 0.0);
  for (int i = 0; i < m.n; ++i)
    for (int p = m.ia[i] - 1; p < m.ia[i + 1] - 1; ++p) {
      const cplx v = m.values[static_cast<std::size_t>(p)] * factor * (m.ja[p] == i + 1 ? cplx(1.0) : phase);
      c.values[2 * static_cast<std::size_t>(p)] = v.real();
      c.values[2 * static_cast<std::size_t>(p) + 1] = v.imag();
    }
  return c;
}

std::vector<Case> complex_cases() {
  std::vector<Case> c;
  // Bunch-Kaufman takes 2x2 pivots on the shifted Laplacian.
  const CsrMatrix lap = vdx::test::shifted_indefinite_laplacian_2d(12, 11, 1.37, Storage::upper);
  c.push_back({"complex symmetric shifted laplacian", complexify(lap, cplx(1.0, 0.3), cplx(1.0)), 6});
  c.push_back({"hermitian shifted laplacian", complexify(lap, cplx(1.0), std::polar(1.0, 0.7)), -4});
  const CsrMatrix kkt = vdx::test::kkt_saddle_point(40, 20, 4u, 1e-2, Storage::upper);
  c.push_back({"complex symmetric kkt 40+20", complexify(kkt, cplx(1.0, 0.3), cplx(1.0)), 6});
  c.push_back({"hermitian kkt 40+20", complexify(kkt, cplx(1.0), std::polar(1.0, 0.7)), -4});
  for (const char* f : {"qc324.mtx", "cg20.mtx"})
    c.push_back({f, vdx::test::read_matrix_market(vdx::test::matrix_path(f), true), 6});
  c.push_back({"helmholtz 10x9", vdx::test::helmholtz_2d(10, 9, 25.0, 0.1, Storage::upper), 6});
  c.push_back({"c30up", vdx::test::read_matrix_market(vdx::test::matrix_path("c30up.mtx"), true), -4});
  return c;
}

// 2x2 pivot entries met by the Bunch-Kaufman factors of check_case (two per 2x2 block).
std::map<int, std::int64_t> two_by_two_pivots;  // by matrix kind

// Factors, solves with nrhs 1 and 3, compares with the oracle and checks the backward error.
template <class T, class S>
void check_case(const Case& c, bool bunch_kaufman) {
  SCOPED_TRACE(c.name + (bunch_kaufman ? " bunch-kaufman" : " diagonal pivoting"));
  Analysis an(c.m, c.mtype);
  ASSERT_EQ(an.error, 0);
  Factored<T, S> f(an, bunch_kaufman, c.mtype == -4);
  ASSERT_EQ(f.status, vdx::ldlt::kLdltOk);
  // The cases are chosen so that no pivot is perturbed: the factor is exact.
  EXPECT_EQ(f.ctx.perturbed_pivots, 0);
  if (bunch_kaufman)
    two_by_two_pivots[c.mtype] += std::count_if(f.pivot.begin(), f.pivot.end(), [](int p) { return p < 0; });
  const int n = c.m.n;
  const auto& perm = an.store().symbolic.perm;
  const auto mirror = vdx::test::mirror_of(c.mtype);
  const double unit = std::numeric_limits<Real<T>>::epsilon();
  std::mt19937 gen(5u);
  for (int nrhs : {1, 3}) {
    SCOPED_TRACE("nrhs " + std::to_string(nrhs));
    // b = A x0 in the input order; y the same in the internal order (row k is input row
    // perm(k)).
    std::vector<In<T>> x0(static_cast<std::size_t>(n) * nrhs);
    for (auto& v : x0) v = random_value<In<T>>(gen);
    const auto b = vdx::test::csr_multiply<In<T>>(c.m, mirror, x0, nrhs);
    std::vector<T> y(b.size());
    for (int k = 0; k < nrhs; ++k)
      for (int i = 0; i < n; ++i) y[i + k * n] = static_cast<T>(b[perm[i] - 1 + k * n]);
    std::vector<T> ref = y;
    vdx::test::oracle_solve<T>(f.view, ref, nrhs);
    if (nrhs == 1) {
      // The one-column form on the calling thread agrees with the oracle too.
      std::vector<T> y1 = y;
      ASSERT_EQ((vdx::solve::ldlt_one_solve<T, S>(f.context(), y1.data(), {})), vdx::solve::kSolveOk);
      EXPECT_LT(relative_difference(y1, ref), 1e3 * n * unit);
    }
    ASSERT_EQ((block_solve<T, S>(f.context(), nrhs, y)), vdx::solve::kSolveOk);
    EXPECT_LT(relative_difference(y, ref), 1e3 * n * unit);
    if (f.ctx.perturbed_pivots == 0) {
      std::vector<In<T>> x(b.size());
      for (int k = 0; k < nrhs; ++k)
        for (int i = 0; i < n; ++i) x[perm[i] - 1 + k * n] = static_cast<In<T>>(y[i + k * n]);
      const double be = vdx::test::backward_error<In<T>>(c.m, mirror, x, b, nrhs);
      EXPECT_LT(be, kBackward * n * unit) << "backward error " << be;
    }
  }
}

TEST(LdltBlockSolve, RealSymmetricIndefiniteMatchesOracleAndSolves) {
  two_by_two_pivots.clear();
  for (const Case& c : real_cases())
    for (bool bk : {true, false}) check_case<double, Symmetric>(c, bk);
  // The 2x2 pivot path is exercised.
  EXPECT_GT(two_by_two_pivots[-2], 0);
}

TEST(LdltBlockSolve, SinglePrecisionFactorSolves) {
  for (const Case& c : real_cases())
    for (bool bk : {true, false}) check_case<float, Symmetric>(c, bk);
}

TEST(LdltBlockSolve, ComplexSymmetricAndHermitianMatchOracleAndSolve) {
  two_by_two_pivots.clear();
  for (const Case& c : complex_cases())
    for (bool bk : {true, false}) {
      if (c.mtype == 6)
        check_case<cplx, Symmetric>(c, bk);
      else
        check_case<cplx, Hermitian>(c, bk);
    }
  EXPECT_GT(two_by_two_pivots[6], 0);
  EXPECT_GT(two_by_two_pivots[-4], 0);
}

// One factor of the shifted Laplacian (Bunch-Kaufman or diagonal pivoting) and a random
// block of three columns in the internal order.
struct Fixture {
  Analysis an;
  Factored<double, Symmetric> f;
  std::vector<double> b;
  Fixture(bool bk) : an(vdx::test::shifted_indefinite_laplacian_2d(9, 8, 1.37, Storage::upper), -2), f(an, bk, false) {
    std::mt19937 gen(9u);
    b.resize(static_cast<std::size_t>(an.m.n) * 3);
    for (auto& v : b) v = random_value<double>(gen);
  }
};

TEST(LdltBlockSolve, SplitPhasesGiveTheWholeSolve) {
  for (bool bk : {true, false}) {
    SCOPED_TRACE(bk ? "bunch-kaufman" : "diagonal pivoting");
    Fixture fx(bk);
    ASSERT_EQ(fx.f.status, 0);
    auto whole = fx.b;
    ASSERT_EQ((block_solve<double, Symmetric>(fx.f.context(0), 3, whole)), 0);
    // The steps run in order: {1, 2}, {-1, 2} and {1, -2, -3} each equal code 0 exactly.
    for (const std::vector<int>& codes : {std::vector<int>{1, 2}, {-1, 2}, {1, -2, -3}}) {
      auto split = fx.b;
      for (int code : codes) ASSERT_EQ((block_solve<double, Symmetric>(fx.f.context(code), 3, split)), 0);
      EXPECT_EQ(split, whole);
    }
    // Square-root codes and unknown codes run no step.
    for (int code : {-12, -23, 3, 7}) {
      auto same = fx.b;
      ASSERT_EQ((block_solve<double, Symmetric>(fx.f.context(code), 3, same)), 0);
      EXPECT_EQ(same, fx.b) << code;
    }
  }
}

TEST(LdltOneSolve, SplitPhasesAndSquareRoots) {
  for (bool bk : {true, false}) {
    SCOPED_TRACE(bk ? "bunch-kaufman" : "diagonal pivoting");
    Fixture fx(bk);
    ASSERT_EQ(fx.f.status, 0);
    std::vector<double> whole(fx.b.begin(), fx.b.begin() + fx.an.m.n);
    const auto b0 = whole;
    ASSERT_EQ((vdx::solve::ldlt_one_solve<double, Symmetric>(fx.f.context(0), whole.data(), {})), 0);
    for (const std::vector<int>& codes : {std::vector<int>{1, 2}, {-1, 2}, {1, -2, -3}}) {
      auto split = b0;
      for (int code : codes)
        ASSERT_EQ((vdx::solve::ldlt_one_solve<double, Symmetric>(fx.f.context(code), split.data(), {})), 0);
      EXPECT_EQ(split, whole);
    }
    for (int code : {3, 7, -4}) {
      auto same = b0;
      ASSERT_EQ((vdx::solve::ldlt_one_solve<double, Symmetric>(fx.f.context(code), same.data(), {})), 0);
      EXPECT_EQ(same, b0) << code;
    }
    if (bk) {
      // No square-root step for a Bunch-Kaufman factor: the message, a failure, b untouched.
      for (int code : {-12, -23}) {
        auto same = b0;
        int rc = 0;
        const std::string out = vdx::test::capture_fd(
            1, [&] { rc = vdx::solve::ldlt_one_solve<double, Symmetric>(fx.f.context(code), same.data(), {}); });
        EXPECT_EQ(rc, vdx::solve::kSolveSquareRootUnsupported);
        EXPECT_EQ(out, " Not implemented! (ublkldlslvs1)\n");
        EXPECT_EQ(same, b0);
      }
    }
  }
  // Diagonal pivoting with positive pivots: -12 then -23 solves A x = b.
  Analysis an(vdx::test::laplacian_2d(7, 6, Storage::upper), -2);
  Factored<double, Symmetric> f(an, false, false);
  ASSERT_EQ(f.status, 0);
  const int n = an.m.n;
  std::mt19937 gen(3u);
  std::vector<double> b(static_cast<std::size_t>(n));
  for (auto& v : b) v = random_value<double>(gen);
  auto whole = b, split = b;
  ASSERT_EQ((vdx::solve::ldlt_one_solve<double, Symmetric>(f.context(0), whole.data(), {})), 0);
  for (int code : {-12, -23})
    ASSERT_EQ((vdx::solve::ldlt_one_solve<double, Symmetric>(f.context(code), split.data(), {})), 0);
  EXPECT_LT(relative_difference(split, whole), 1e3 * n * std::numeric_limits<double>::epsilon());
}

// With a trailing Schur block the Schur rows come back as they went in and the other rows
// solve the leading system of the internal order (both forms, both pivotings).
TEST(LdltBlockSolve, SchurRowsUntouchedAndLeadingSystemSolved) {
  const CsrMatrix m = vdx::test::shifted_indefinite_laplacian_2d(8, 7, 1.37, Storage::upper);
  const int nschur = 9, n = m.n, lead = n - nschur;
  for (bool bk : {true, false}) {
    SCOPED_TRACE(bk ? "bunch-kaufman" : "diagonal pivoting");
    Analysis an(m, -2, nschur);
    ASSERT_EQ(an.error, 0);
    Factored<double, Symmetric> f(an, bk, false, nschur);
    ASSERT_EQ(f.status, 0);
    ASSERT_EQ(f.ctx.perturbed_pivots, 0);
    const auto& perm = an.store().symbolic.perm;
    const auto dense = vdx::test::dense_from_csr<double>(m, vdx::test::Mirror::symmetric);
    vdx::test::DenseMatrix<double> a11(lead, lead);
    for (int j = 0; j < lead; ++j)
      for (int i = 0; i < lead; ++i) a11(i, j) = dense(perm[i] - 1, perm[j] - 1);
    std::mt19937 gen(21u);
    for (int nrhs : {1, 3}) {
      std::vector<double> b(static_cast<std::size_t>(n) * nrhs);
      for (auto& v : b) v = random_value<double>(gen);
      for (bool block : {true, false}) {
        if (!block && nrhs > 1) continue;
        auto c = f.context();
        c.settings.nschur = nschur;
        auto x = b;
        if (block)
          ASSERT_EQ((block_solve<double, Symmetric>(c, nrhs, x)), 0);
        else
          ASSERT_EQ((vdx::solve::ldlt_one_solve<double, Symmetric>(c, x.data(), {})), 0);
        std::vector<double> x1, b1;
        for (int k = 0; k < nrhs; ++k) {
          for (int i = lead; i < n; ++i) EXPECT_EQ(x[i + k * n], b[i + k * n]);
          x1.insert(x1.end(), x.begin() + k * n, x.begin() + k * n + lead);
          b1.insert(b1.end(), b.begin() + k * n, b.begin() + k * n + lead);
        }
        const double be = vdx::test::backward_error<double>(a11, x1, b1, nrhs);
        EXPECT_LT(be, kBackward * n * std::numeric_limits<double>::epsilon()) << be;
      }
    }
  }
}

// The one-column form over the subtrees of an analysis for four threads agrees with the
// calling-thread path and the oracle, and gives the same bits for any thread count.
TEST(LdltOneSolve, ThreadedSubtreePathMatchesSingleThread) {
  const CsrMatrix m = vdx::test::shifted_indefinite_laplacian_2d(16, 15, 1.37, Storage::upper);
  for (bool bk : {true, false}) {
    SCOPED_TRACE(bk ? "bunch-kaufman" : "diagonal pivoting");
    Analysis an(m, -2, 0, 4);
    ASSERT_EQ(an.error, 0);
    Factored<double, Symmetric> f(an, bk, false);
    ASSERT_EQ(f.status, 0);
    const int n = m.n;
    const int D = vdx::driver::handle_control_block(an.pt)->ndomains;
    std::vector<double> work(static_cast<std::size_t>(std::max(D, 1)) * n);
    if (D < 2 || !vdx::solve::detail::subtree_layout_ok(f.shape, f.ctx.symbolic, D, work.size()))
      GTEST_SKIP() << "the analysis left no subtree table";
    std::mt19937 gen(8u);
    std::vector<double> b(static_cast<std::size_t>(n));
    for (auto& v : b) v = random_value<double>(gen);
    auto ref = b;
    vdx::test::oracle_solve<double>(f.view, ref, 1);
    auto c = f.context();
    c.settings.ndomains = D;
    c.settings.tree_parallel_solve = true;
    std::vector<double> first;
    for (int nt : {1, 3, 8}) {
      c.settings.nproc = nt;
      auto x = b;
      ASSERT_EQ((vdx::solve::ldlt_one_solve<double, Symmetric>(c, x.data(), work)), 0);
      EXPECT_LT(relative_difference(x, ref), 1e3 * n * std::numeric_limits<double>::epsilon());
      if (first.empty())
        first = x;
      else
        EXPECT_EQ(x, first) << nt;
    }
  }
}

// Compact partial layout: b holds the last f rows, f ending where a supernode begins; the
// result is the last f rows of the full solve of [0; b].
TEST(LdltBlockSolve, CompactPartialLayoutGivesTheTrailingRows) {
  for (bool bk : {true, false}) {
    SCOPED_TRACE(bk ? "bunch-kaufman" : "diagonal pivoting");
    Fixture fx(bk);
    ASSERT_EQ(fx.f.status, 0);
    const int n = fx.an.m.n;
    const auto& sh = fx.f.shape;
    ASSERT_GE(sh.nsuper, 3);
    const int f = n - sh.first_column(sh.nsuper - 2) + 1;
    for (int nrhs : {1, 3}) {
      std::vector<double> full(static_cast<std::size_t>(n) * nrhs, 0.0), compact;
      for (int k = 0; k < nrhs; ++k)
        for (int i = n - f; i < n; ++i) {
          full[i + k * n] = fx.b[i + k * n];
          compact.push_back(fx.b[i + k * n]);
        }
      ASSERT_EQ((block_solve<double, Symmetric>(fx.f.context(), nrhs, full)), 0);
      auto c = fx.f.context();
      int f1 = f, f2 = f;
      c.settings.partial_solve_mode = 2;
      c.settings.f1 = &f1;
      c.settings.f2 = &f2;
      ASSERT_EQ((block_solve<double, Symmetric>(c, nrhs, compact)), 0);
      std::vector<double> tail;
      for (int k = 0; k < nrhs; ++k)
        tail.insert(tail.end(), full.begin() + k * n + (n - f), full.begin() + (k + 1) * n);
      EXPECT_LT(relative_difference(compact, tail), 1e3 * n * std::numeric_limits<double>::epsilon());
      if (nrhs == 1) {
        // The one-column form in the same layout.
        auto one = std::vector<double>(tail.size());
        for (int i = 0; i < f; ++i) one[i] = fx.b[n - f + i];
        ASSERT_EQ((vdx::solve::ldlt_one_solve<double, Symmetric>(c, one.data(), {})), 0);
        EXPECT_LT(relative_difference(one, tail), 1e3 * n * std::numeric_limits<double>::epsilon());
      }
    }
  }
}

TEST(LdltBlockSolve, LeadingZerosAndAllZeroBlocks) {
  for (bool bk : {true, false}) {
    Fixture fx(bk);
    ASSERT_EQ(fx.f.status, 0);
    const int n = fx.an.m.n;
    // Column 0 starts with zero rows, column 1 does not: both are solved in full.
    auto b = fx.b;
    for (int i = 0; i < n / 2; ++i) b[i] = 0.0;
    auto ref = b;
    vdx::test::oracle_solve<double>(fx.f.view, ref, 3);
    ASSERT_EQ((block_solve<double, Symmetric>(fx.f.context(), 3, b)), 0);
    EXPECT_LT(relative_difference(b, ref), 1e3 * n * std::numeric_limits<double>::epsilon());
    // All zero stays all zero.
    std::vector<double> z(fx.b.size(), 0.0);
    ASSERT_EQ((block_solve<double, Symmetric>(fx.f.context(), 3, z)), 0);
    EXPECT_TRUE(std::all_of(z.begin(), z.end(), [](double v) { return v == 0.0; }));
  }
}

TEST(LdltBlockSolve, PartialCopiesAndNamedMembers) {
  Fixture fx(true);
  ASSERT_EQ(fx.f.status, 0);
  const int n = fx.an.m.n;
  int f1 = 0, f2 = 0;
  auto c = fx.f.context();
  c.settings.f1 = &f1;
  c.settings.f2 = &f2;
  auto b = fx.b;
  std::vector<double> work(static_cast<std::size_t>(c.settings.ldw) * 3);
  ASSERT_EQ(vdx::solve::blkldlslvs_vandrix_(c, 3, b.data(), work), 0);
  EXPECT_EQ(f1, n + 1);
  EXPECT_EQ(f2, n + 1);
  auto ref = fx.b;
  vdx::test::oracle_solve<double>(fx.f.view, ref, 3);
  EXPECT_LT(relative_difference(b, ref), 1e3 * n * std::numeric_limits<double>::epsilon());
}

TEST(LdltBlockSolve, FailuresLeaveTheBlockUnchanged) {
  Fixture fx(true);
  ASSERT_EQ(fx.f.status, 0);
  std::vector<double> work(static_cast<std::size_t>(fx.f.context().settings.ldw) * 3);
  auto expect_failure = [&](const SubstitutionContext<double>& c, std::span<double> w, int rc) {
    auto b = fx.b;
    EXPECT_EQ((vdx::solve::ldlt_block_solve<double, Symmetric>(c, 3, b.data(), w)), rc);
    EXPECT_EQ(b, fx.b);
  };
  auto ooc = fx.f.context();
  ooc.settings.ooc_level = 1;
  expect_failure(ooc, work, vdx::solve::kSolveOutOfCore);
  // Work array too short, ldw too small.
  expect_failure(fx.f.context(), std::span<double>(work).first(work.size() - 1), vdx::solve::kSolveInvalidLayout);
  auto small = fx.f.context();
  small.settings.ldw = 0;
  expect_failure(small, work, vdx::solve::kSolveInvalidLayout);
  // Not an LDL^T factor; pivot array too short.
  auto wrong = fx.f.context();
  wrong.factor.kind = vdx::factor::FactorKind::cholesky;
  expect_failure(wrong, work, vdx::solve::kSolveInvalidLayout);
  auto short_pivot = fx.f.context();
  short_pivot.factor.pivot = short_pivot.factor.pivot.first(3);
  expect_failure(short_pivot, work, vdx::solve::kSolveInvalidLayout);
  // A complex named member given a factor of the other conjugation.
  Analysis an(vdx::test::helmholtz_2d(5, 4, 25.0, 0.1, Storage::upper), 6);
  Factored<cplx, Symmetric> fc(an, true, false);
  ASSERT_EQ(fc.status, 0);
  std::vector<cplx> bc(static_cast<std::size_t>(an.m.n), cplx(1.0, 0.5)),
      wc(static_cast<std::size_t>(fc.context().settings.ldw));
  const auto before = bc;
  EXPECT_EQ(vdx::solve::ch_blkldlslvs_vandrix_(fc.context(), 1, bc.data(), wc), vdx::solve::kSolveInvalidLayout);
  EXPECT_EQ(bc, before);
  EXPECT_EQ(vdx::solve::c_blkldlslvs_vandrix_(fc.context(), 1, bc.data(), wc), vdx::solve::kSolveOk);
}

}  // namespace
