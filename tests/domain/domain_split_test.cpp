// The domain-split LDL^T factorization and solve (kind -2 with iparm(51) = 1 or 2): the
// factor agrees with the ordinary parallel LDL^T on the same analysis, is the same bit for
// bit over repeats and team sizes, failures end promptly, and the solve keeps its codes.
#include <vandrix.h>

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "domain/domain_split_testing.h"
#include "driver/control_block.h"
#include "factor/route.h"
#include "selinv/export.h"
#include "support/dense_reference.h"

namespace {

using vdx::test::CsrMatrix;

using vdx::test::domain_split::HookReset;
using vdx::test::domain_split::Options;
using vdx::test::domain_split::SplitHandle;
using vdx::test::domain_split::same_bits;
using vdx::test::domain_split::max_abs;
using vdx::test::domain_split::shifted_laplacian_3d;
using vdx::test::domain_split::stokes_like;

struct AgreementCase {
  const char* name;
  int matrix;  // 0 shifted 3D Laplacian, 1 Stokes-like
  Options o;
};

CsrMatrix matrix_of(int which) { return which == 0 ? shifted_laplacian_3d(22, 0.35) : stokes_like(7000, 3000); }

class DomainSplitAgreementThreaded : public ::testing::TestWithParam<AgreementCase> {};

// The same analysis factored by the domain-split driver and by the ordinary parallel LDL^T:
// the same inertia and perturbed count, lnz and pivot within rounding, the same log|det|.
// Rounding here is the two drivers' summation orders amplified by the factor's growth
// max|L| / max|A|: about 1 without perturbed pivots, up to 1/threshold with them (the Stokes
// fixture perturbs a fifth of its pivots, and its largest factor entry is ~5e8).
TEST_P(DomainSplitAgreementThreaded, AgreesWithTheOrdinaryParallelFactor) {
  const AgreementCase& c = GetParam();
  SplitHandle h(matrix_of(c.matrix), c.o);
  ASSERT_EQ(h.analysis_error(), 0);
  ASSERT_TRUE(h.kept_mode()) << "the analysis dropped the domain-split mode";
  vdx::factor::NumericFactor split, ordinary;
  const auto rs = h.factor(split, false);
  const auto ro = h.factor(ordinary, true);
  ASSERT_EQ(rs.code, 0);
  ASSERT_EQ(ro.code, 0);
  EXPECT_TRUE(split.domain_split);
  EXPECT_FALSE(ordinary.domain_split);
  EXPECT_EQ(rs.perturbed_pivots, ro.perturbed_pivots);
  EXPECT_EQ(rs.positive_pivots, ro.positive_pivots);
  EXPECT_EQ(rs.negative_pivots, ro.negative_pivots);
  EXPECT_EQ(rs.positive_pivots + rs.negative_pivots, h.matrix().n);
  EXPECT_EQ(split.pivot, ordinary.pivot);
  ASSERT_EQ(split.lnz.size(), ordinary.lnz.size());
  const double scale = max_abs(ordinary.lnz);
  double worst = 0.0;
  for (std::size_t i = 0; i < split.lnz.size(); ++i)
    worst = std::max(worst, std::fabs(split.lnz.data()[i] - ordinary.lnz.data()[i]));
  double max_a = 0.0;
  for (const double v : h.matrix().values) max_a = std::max(max_a, std::fabs(v));
  const double growth = rs.perturbed_pivots > 0 ? std::max(1.0, scale / max_a) : 1.0;
  const double relative = std::max(1e-10, 1e3 * std::numeric_limits<double>::epsilon() * growth);
  EXPECT_LE(worst, relative * scale) << "growth " << growth;
  EXPECT_NEAR(rs.log_determinant, ro.log_determinant, 1e-10 * std::max(1.0, std::fabs(ro.log_determinant)));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, DomainSplitAgreementThreaded,
    ::testing::Values(AgreementCase{"laplace_D1_k2", 0, {1, 2, 1, 2, 1}}, AgreementCase{"laplace_D2_k1", 0, {2, 1, 1, 2, 1}},
                      AgreementCase{"laplace_D2_k2_diag", 0, {2, 2, 0, 2, 1}},
                      AgreementCase{"laplace_D3_k2", 0, {3, 2, 1, 2, 1}}, AgreementCase{"laplace_D4_k4", 0, {4, 4, 1, 1, 1}},
                      AgreementCase{"laplace_D2_k3", 0, {2, 3, 0, 2, 0}}, AgreementCase{"stokes_D2_k2", 1, {2, 2, 1, 2, 1}},
                      AgreementCase{"stokes_D4_k2", 1, {4, 2, 1, 2, 1}}, AgreementCase{"stokes_D1_k4", 1, {1, 4, 1, 1, 1}},
                      AgreementCase{"laplace_D1_k3_diag", 0, {1, 3, 0, 2, 1}}, AgreementCase{"laplace_D1_k4", 0, {1, 4, 1, 2, 1}},
                      AgreementCase{"laplace_D2_k4_diag", 0, {2, 4, 0, 1, 1}}, AgreementCase{"laplace_D3_k1", 0, {3, 1, 1, 2, 1}},
                      AgreementCase{"laplace_D3_k3_diag", 0, {3, 3, 0, 2, 1}}, AgreementCase{"laplace_D3_k4", 0, {3, 4, 1, 2, 1}},
                      AgreementCase{"laplace_D4_k1_diag", 0, {4, 1, 0, 2, 1}}, AgreementCase{"laplace_D4_k2", 0, {4, 2, 1, 2, 1}},
                      AgreementCase{"laplace_D4_k3_diag", 0, {4, 3, 0, 1, 1}}, AgreementCase{"stokes_D1_k2_diag", 1, {1, 2, 0, 2, 1}},
                      AgreementCase{"stokes_D2_k1_diag", 1, {2, 1, 0, 2, 1}}, AgreementCase{"stokes_D3_k3_diag", 1, {3, 3, 0, 2, 1}},
                      AgreementCase{"stokes_D4_k4_diag", 1, {4, 4, 0, 1, 1}}, AgreementCase{"stokes_D3_k2", 1, {3, 2, 1, 2, 1}},
                      AgreementCase{"stokes_D2_k3", 1, {2, 3, 1, 2, 0}}),
    [](const ::testing::TestParamInfo<AgreementCase>& i) { return std::string(i.param.name); });

// lnz, pivot and the counts are the same bit for bit over 20 runs and for every team size
// from 1 to above k (a team smaller than k takes several subdomains).
TEST(DomainSplitReproducibleThreaded, SameFactorOverRepeatsAndTeamSizes) {
  HookReset reset;
  SplitHandle h(shifted_laplacian_3d(16, 0.35), Options{4, 4, 1, 2, 1});
  ASSERT_EQ(h.analysis_error(), 0);
  ASSERT_TRUE(h.kept_mode());
  vdx::factor::NumericFactor first;
  const auto r0 = h.factor(first, false);
  ASSERT_EQ(r0.code, 0);
  for (int run = 0; run < 20; ++run) {
    vdx::factor::NumericFactor again;
    ASSERT_EQ(h.factor(again, false).code, 0);
    ASSERT_TRUE(same_bits(first, again)) << "run " << run;
    EXPECT_EQ(std::memcmp(&again.log_determinant, &first.log_determinant, sizeof(double)), 0);
  }
  for (int team : {1, 2, 3, 5, 8}) {
    vdx::domain::testing::set_team_size(team);
    vdx::factor::NumericFactor other;
    ASSERT_EQ(h.factor(other, false).code, 0);
    EXPECT_TRUE(same_bits(first, other)) << "team " << team;
    EXPECT_EQ(std::memcmp(&other.log_determinant, &first.log_determinant, sizeof(double)), 0);
  }
}

double backward_error_of(const CsrMatrix& m, const std::vector<double>& x, const std::vector<double>& b) {
  return vdx::test::backward_error<double>(m, vdx::test::Mirror::symmetric, std::span<const double>(x),
                                           std::span<const double>(b));
}

struct SolveCase {
  const char* name;
  int matrix;
  Options o;
};

class DomainSplitSolveThreaded : public ::testing::TestWithParam<SolveCase> {};

// Phase 13 in the domain-split mode reaches the backward error of the LDL^T solves after
// refinement, and reports the inertia of the factorization.
TEST_P(DomainSplitSolveThreaded, Phase13ReachesTheBackwardErrorBound) {
  const SolveCase& c = GetParam();
  SplitHandle h(matrix_of(c.matrix), c.o);
  ASSERT_EQ(h.analysis_error(), 0);
  ASSERT_TRUE(h.kept_mode());
  const std::vector<double> b = h.b();
  ASSERT_EQ(h.call(23), 0);
  EXPECT_EQ(h.b(), b);
  const double bound = 1000.0 * h.matrix().n * std::numeric_limits<double>::epsilon();
  EXPECT_LE(backward_error_of(h.matrix(), h.x(), b), bound);
  EXPECT_EQ(h.iparm(VANDRIX_IPARM_POSITIVE) + h.iparm(VANDRIX_IPARM_NEGATIVE), h.matrix().n);
}

INSTANTIATE_TEST_SUITE_P(Layouts, DomainSplitSolveThreaded,
                         ::testing::Values(SolveCase{"laplace_D1_k2", 0, {1, 2, 1, 2, 1}},
                                           SolveCase{"laplace_D2_k2", 0, {2, 2, 1, 2, 1}},
                                           SolveCase{"laplace_D3_k2", 0, {3, 2, 1, 2, 1}},
                                           SolveCase{"laplace_D4_k1_diag", 0, {4, 1, 0, 1, 1}},
                                           SolveCase{"stokes_D2_k3", 1, {2, 3, 1, 2, 1}},
                                           SolveCase{"stokes_D4_k4", 1, {4, 4, 1, 2, 0}}),
                         [](const ::testing::TestParamInfo<SolveCase>& i) { return std::string(i.param.name); });

// A host that calls phase 33 from one thread of its own team (the library's regions then run
// nested, on one thread) gets the solution of a call from outside, bit for bit.
TEST(DomainSplitHostTeamThreaded, SolveFromAThreadOfTheHostsTeamGivesTheSameSolution) {
  HookReset reset;
  SplitHandle h(shifted_laplacian_3d(16, 0.35), Options{2, 2, 1, 2, 1});
  ASSERT_EQ(h.analysis_error(), 0);
  ASSERT_TRUE(h.kept_mode());
  h.iparm(VANDRIX_IPARM_MAX_REFINE) = 0;
  ASSERT_EQ(h.call(22), 0);
  const std::vector<double> b = h.b();
  std::vector<double> b0 = b, x0(b.size(), 0.0), b1 = b, x1(b.size(), 0.0);
  ASSERT_EQ(h.call(33, &b0, &x0), 0);
  int error = -99;
#pragma omp parallel num_threads(6)
  {
    if (omp_get_thread_num() == omp_get_num_threads() - 1) error = h.call(33, &b1, &x1);
  }
  ASSERT_EQ(error, 0);
  EXPECT_TRUE(std::equal(x0.begin(), x0.end(), x1.begin(),
                         [](double u, double v) { return std::memcmp(&u, &v, sizeof u) == 0; }));
  const double bound = 1000.0 * h.matrix().n * std::numeric_limits<double>::epsilon();
  EXPECT_LE(backward_error_of(h.matrix(), x1, b), bound);
}

}  // namespace
namespace {

// The grouped tables and the position forms follow the layout the ordering built (G = the
// smallest power of two >= iparm(52) groups of P subdomains), also when iparm(52) is not a
// power of two: every separator supernode finds each of its sources in exactly one list.
struct LayoutCase {
  int D, k;
};
class DomainSplitLayoutTables : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(DomainSplitLayoutTables, ListsHoldEverySourceOfTheSeparators) {
  const LayoutCase c = GetParam();
  SplitHandle h(shifted_laplacian_3d(16, 0.35), Options{c.D, c.k, 1, 2, 1});
  ASSERT_EQ(h.analysis_error(), 0);
  ASSERT_TRUE(h.kept_mode());
  const auto& st = h.store();
  const auto& sym = st.symbolic;
  int G = 1, P = 1;
  while (G < c.D) G *= 2;
  while (P < c.k) P *= 2;
  EXPECT_EQ(st.groups, G);
  EXPECT_EQ(st.group_size, P);
  const long k = st.group_size, D = st.groups;
  auto first = [&](long p) { return sym.ddist[static_cast<std::size_t>(2 * p - 2)]; };
  auto last = [&](long p) { return sym.ddist[static_cast<std::size_t>(2 * p - 1)]; };
  const long top = D * (k + 1) + 1;
  ASSERT_EQ(last(top), sym.nsuper);
  long W = last(top) - first(top) + 1;
  for (long i = 1; i <= D; ++i) W = std::max<long>(W, last(i * (k + 1)) - first(i * (k + 1)) + 1);
  ASSERT_EQ(static_cast<long>(st.update_ptr.size()), W + 2 * D * (k + 1) * W + 1);
  auto sources = [&](long q) { return st.update_ptr[static_cast<std::size_t>(q)] - st.update_ptr[static_cast<std::size_t>(q - 1)]; };
  for (long i = 1; i <= D; ++i)
    for (int J = first(i * (k + 1)); J <= last(i * (k + 1)); ++J) {
      const long j = J - first(i * (k + 1)) + 1;
      long listed = 0;
      for (long g = 1; g <= k + 1; ++g) listed += sources(g + (k + 1) * ((j - 1) + W * (i - 1)));
      EXPECT_EQ(listed, sym.nmod[static_cast<std::size_t>(J - 1)]) << "domain " << i << " separator supernode " << J;
    }
  for (int J = first(top); J <= last(top); ++J) {
    const long j = J - first(top) + 1;
    long listed = sources(2 * (k + 1) * D * W + j);
    for (long i = 1; i <= D; ++i)
      for (long g = 1; g <= k + 1; ++g) listed += sources(g + (k + 1) * ((j - 1) + W * (D + i - 1)));
    EXPECT_EQ(listed, sym.nmod[static_cast<std::size_t>(J - 1)]) << "top separator supernode " << J;
  }
  // The position form of every subdomain supernode of every group: its first row outside
  // the subdomain, inside its row list.
  for (long i = 1; i <= D; ++i)
    for (long t = 1; t <= k; ++t)
      for (int J = first((i - 1) * (k + 1) + t); J <= last((i - 1) * (k + 1) + t); ++J) {
        const std::int64_t p = sym.solve_partial_map[static_cast<std::size_t>(J - 1)];
        EXPECT_GE(p, sym.xlindx[static_cast<std::size_t>(J - 1)]) << J;
        EXPECT_LE(p, sym.xlindx[static_cast<std::size_t>(J)]) << J;
      }
}

INSTANTIATE_TEST_SUITE_P(Shapes, DomainSplitLayoutTables,
                         ::testing::Values(LayoutCase{3, 1}, LayoutCase{3, 2}, LayoutCase{3, 3}, LayoutCase{2, 3},
                                           LayoutCase{4, 2}),
                         [](const ::testing::TestParamInfo<LayoutCase>& i) {
                           return "D" + std::to_string(i.param.D) + "_k" + std::to_string(i.param.k);
                         });

// A selective refactorization request on a domain-split analysis refactors in full with the
// domain-split driver: the factor of the changed values, the marks consumed.
TEST(DomainSplitSelectiveThreaded, SelectiveRequestRefactorsInFull) {
  SplitHandle h(shifted_laplacian_3d(12, 0.35), Options{2, 2, 1, 2, 1});
  ASSERT_EQ(h.analysis_error(), 0);
  ASSERT_TRUE(h.kept_mode());
  CsrMatrix m = h.matrix();
  const auto kind = *vdx::core::MatrixKind::decode(-2);
  vdx::factor::FactorizationOptions o = vdx::driver::factorization_options(h.cb(), h.store(), h.options());
  vdx::factor::NumericFactor f;
  ASSERT_EQ(vdx::factor::factorize(h.store(), kind, o, m.values.data(), m.ja.data(), f).code, 0);
  // One diagonal entry changes and is marked.
  const int e = m.ia[m.n / 2] - 1;
  m.values[static_cast<std::size_t>(e)] += 0.25;
  std::vector<int> ja = m.ja;
  ja.resize(2 * m.ja.size(), 0);
  ja[m.ja.size() + static_cast<std::size_t>(e)] = 1;
  o.selective_refactor = 1;
  const auto r = vdx::factor::factorize(h.store(), kind, o, m.values.data(), ja.data(), f);
  ASSERT_EQ(r.code, 0);
  EXPECT_TRUE(f.domain_split);
  EXPECT_EQ(ja[m.ja.size() + static_cast<std::size_t>(e)], 0);
  o.selective_refactor = 0;
  vdx::factor::NumericFactor full;
  ASSERT_EQ(vdx::factor::factorize(h.store(), kind, o, m.values.data(), m.ja.data(), full).code, 0);
  EXPECT_TRUE(same_bits(f, full));
}

// Which calls the domain-split driver takes.
TEST(DomainSplitRoute, TakesKindMinus2InMemoryOnADomainSplitAnalysis) {
  struct Row {
    const char* what;
    int mtype;
    bool single;
    int mpptest_mode, sequential_mode, ooc_level, nschur;
    bool taken;
  };
  const Row rows[] = {
      {"kind -2 on a domain-split analysis", -2, false, 2, 0, 0, 0, true},
      {"one thread, several processes", -2, false, 2, 0, 0, 0, true},
      {"the analysis dropped the mode", -2, false, 0, 0, 0, 0, false},
      {"sequential mode", -2, false, 2, 1, 0, 0, false},
      {"out of core", -2, false, 2, 0, 1, 0, false},
      {"single-precision factor", -2, true, 2, 0, 0, 0, false},
      {"a trailing Schur block", -2, false, 2, 0, 0, 5, false},
      {"complex symmetric", 6, false, 2, 0, 0, 0, false},
      {"Hermitian indefinite", -4, false, 2, 0, 0, 0, false},
      {"real symmetric positive definite", 2, false, 2, 0, 0, 0, false},
  };
  for (const Row& r : rows) {
    vdx::factor::FactorizationOptions o;
    o.nproc = 4;
    o.mpptest_mode = r.mpptest_mode;
    o.sequential_mode = r.sequential_mode;
    o.ooc_level = r.ooc_level;
    o.nschur = r.nschur;
    const auto kind = *vdx::core::MatrixKind::decode(r.mtype, r.single);
    EXPECT_EQ(vdx::factor::domain_split_selected(o, kind), r.taken) << r.what;
  }
}

// One thread and one process (iparm(3) = iparm(52) = 1): the analysis drops the mode, and
// the call is an ordinary one: the factor of the ordinary driver, the solution and inertia
// of a call without iparm(51).
TEST(DomainSplitDropThreaded, OneThreadAndOneProcessGiveTheOrdinaryFactorization) {
  const CsrMatrix m = shifted_laplacian_3d(12, 0.35);
  SplitHandle plain(m, Options{1, 1, 1, 0, 1});
  ASSERT_EQ(plain.analysis_error(), 0);
  ASSERT_EQ(plain.call(23), 0);
  for (int mode : {1, 2}) {
    SCOPED_TRACE("iparm(51) = " + std::to_string(mode));
    SplitHandle h(m, Options{1, 1, 1, mode, 1});
    ASSERT_EQ(h.analysis_error(), 0);
    EXPECT_FALSE(h.kept_mode());
    ASSERT_EQ(h.call(23), 0);
    ASSERT_NE(h.slot_factor(), nullptr);
    EXPECT_FALSE(h.slot_factor()->domain_split);
    EXPECT_EQ(h.iparm(VANDRIX_IPARM_POSITIVE), plain.iparm(VANDRIX_IPARM_POSITIVE));
    EXPECT_EQ(h.iparm(VANDRIX_IPARM_NEGATIVE), plain.iparm(VANDRIX_IPARM_NEGATIVE));
    EXPECT_EQ(h.iparm(VANDRIX_IPARM_PERTURBED), plain.iparm(VANDRIX_IPARM_PERTURBED));
    EXPECT_NEAR(h.dparm(VANDRIX_DPARM_LOGDET), plain.dparm(VANDRIX_DPARM_LOGDET),
                1e-10 * std::fabs(plain.dparm(VANDRIX_DPARM_LOGDET)));
    double xmax = 0.0, diff = 0.0;
    for (std::size_t i = 0; i < h.x().size(); ++i) {
      xmax = std::max(xmax, std::fabs(plain.x()[i]));
      diff = std::max(diff, std::fabs(h.x()[i] - plain.x()[i]));
    }
    EXPECT_LE(diff, 1e-10 * xmax);
    EXPECT_LE(backward_error_of(m, h.x(), h.b()), 1000.0 * m.n * std::numeric_limits<double>::epsilon());
  }
}

// Several right-hand sides on a domain-split factor: every column is solved (the block
// solve reads the ordinary layout the driver leaves), with both pivotings.
TEST(DomainSplitManyRightHandSidesThreaded, ThreeColumnsReachTheBackwardErrorBound) {
  const CsrMatrix m = shifted_laplacian_3d(14, 0.35);
  const int nrhs = 3;
  const auto n = static_cast<std::size_t>(m.n);
  for (int bk : {0, 1}) {
    SCOPED_TRACE("iparm(21) = " + std::to_string(bk));
    SplitHandle h(m, Options{2, 2, bk, 2, 1});
    ASSERT_EQ(h.analysis_error(), 0);
    ASSERT_TRUE(h.kept_mode());
    std::vector<double> b(n * nrhs), x(n * nrhs, 0.0);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::sin(0.37 * static_cast<double>(i) + 0.1) + 0.05;
    const std::vector<double> b0 = b;
    ASSERT_EQ(h.call(13, &b, &x, nrhs), 0);
    ASSERT_NE(h.slot_factor(), nullptr);
    EXPECT_TRUE(h.slot_factor()->domain_split);
    EXPECT_EQ(b, b0);
    for (int c = 0; c < nrhs; ++c) {
      const std::vector<double> xc(x.begin() + c * n, x.begin() + (c + 1) * n), bc(b.begin() + c * n, b.begin() + (c + 1) * n);
      EXPECT_LE(backward_error_of(m, xc, bc), 1000.0 * m.n * std::numeric_limits<double>::epsilon()) << "column " << c;
      // The column alone (the one-column domain-split solve) gives the same solution.
      std::vector<double> one = bc, x1(n, 0.0);
      ASSERT_EQ(h.call(33, &one, &x1), 0);
      double xmax = 0.0, diff = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        xmax = std::max(xmax, std::fabs(x1[i]));
        diff = std::max(diff, std::fabs(xc[i] - x1[i]));
      }
      EXPECT_LE(diff, 1e-10 * xmax) << "column " << c;
    }
  }
}

// The factor export and the selected inverse (phase -22, 1x1 pivots) of a domain-split factor
// are those of the ordinary parallel factor of the same analysis: a second handle with the same analysis
// gets that factor in its slot, and both go through the entries.
TEST(DomainSplitExportThreaded, FactorExportAndSelectedInverseMatchTheOrdinaryFactor) {
  const CsrMatrix m = shifted_laplacian_3d(10, 0.35);
  for (int bk : {0, 1}) {
    SCOPED_TRACE("iparm(21) = " + std::to_string(bk));
    SplitHandle split(m, Options{2, 2, bk, 2, 1}), ordinary(m, Options{2, 2, bk, 2, 1});
    ASSERT_EQ(split.analysis_error(), 0);
    ASSERT_EQ(ordinary.analysis_error(), 0);
    ASSERT_TRUE(split.kept_mode());
    ASSERT_EQ(split.store().symbolic.lindx, ordinary.store().symbolic.lindx);
    ASSERT_EQ(split.store().symbolic.perm, ordinary.store().symbolic.perm);
    ASSERT_EQ(split.call(22), 0);
    ASSERT_EQ(ordinary.call(22), 0);
    ASSERT_TRUE(split.slot_factor()->domain_split);
    {
      vdx::factor::NumericFactor f;
      ASSERT_EQ(ordinary.factor(f, true).code, 0);
      ASSERT_FALSE(f.domain_split);
      *const_cast<vdx::factor::NumericFactor*>(ordinary.slot_factor()) = std::move(f);
    }
    const std::size_t n = static_cast<std::size_t>(m.n);
    const std::size_t nnz = static_cast<std::size_t>(vdx::selinv::exported_entries(split.store().symbolic));
    struct Export {
      std::vector<double> Lx, Dx, Vx;
      std::vector<int> Lp, Li, Dp, Di, perm, pivot, xsuper, Vp, Vi, vperm;
      int nsuper = -1;
    };
    auto run = [&](SplitHandle& h) {
      Export e;
      e.Lx.assign(nnz, 0.0);
      e.Dx.assign(2 * n, 0.0);
      e.Vx.assign(nnz, 0.0);
      e.Lp.assign(n + 1, 0);
      e.Li.assign(nnz, 0);
      e.Dp.assign(n + 1, 0);
      e.Di.assign(2 * n, 0);
      e.perm.assign(n, 0);
      e.pivot.assign(n, 0);
      e.xsuper.assign(n + 1, 0);
      e.Vp.assign(n + 1, 0);
      e.Vi.assign(nnz, 0);
      e.vperm.assign(n, 0);
      vandrix_get_factor_csc(h.handle(), e.Lx.data(), e.Lp.data(), e.Li.data(), e.Dx.data(), e.Dp.data(), e.Di.data(),
                             e.perm.data(), e.pivot.data(), e.xsuper.data(), &e.nsuper, 1);
      // Selected inversion takes multi-column supernodes with 1x1 pivots only (it refuses
      // Bunch-Kaufman blocks below the last supernode, for either factor).
      if (bk == 0) {
        h.iparm(VANDRIX_IPARM_SELINV_MODE) = 0;
        EXPECT_EQ(h.call(-22), 0);
        vandrix_get_inverse_factor_csc(h.handle(), e.Vx.data(), e.Vp.data(), e.Vi.data(), e.vperm.data(), 1);
      }
      return e;
    };
    const Export s = run(split), o = run(ordinary);
    ASSERT_GT(o.nsuper, 0);
    EXPECT_EQ(s.nsuper, o.nsuper);
    EXPECT_EQ(s.Lp, o.Lp);
    EXPECT_EQ(s.Li, o.Li);
    EXPECT_EQ(s.Dp, o.Dp);
    EXPECT_EQ(s.Di, o.Di);
    EXPECT_EQ(s.perm, o.perm);
    EXPECT_EQ(s.pivot, o.pivot);
    EXPECT_EQ(s.xsuper, o.xsuper);
    EXPECT_EQ(s.Vp, o.Vp);
    EXPECT_EQ(s.Vi, o.Vi);
    auto worst = [](const std::vector<double>& a, const std::vector<double>& b) {
      double scale = 0.0, diff = 0.0;
      for (std::size_t i = 0; i < a.size(); ++i) {
        scale = std::max(scale, std::fabs(b[i]));
        diff = std::max(diff, std::fabs(a[i] - b[i]));
      }
      return scale > 0.0 ? diff / scale : 1.0;
    };
    EXPECT_LE(worst(s.Lx, o.Lx), 1e-12);
    EXPECT_LE(worst(s.Dx, o.Dx), 1e-12);
    if (bk == 0) {
      EXPECT_GT(std::fabs(o.Vx[0]), 0.0);
      EXPECT_LE(worst(s.Vx, o.Vx), 1e-12);
    }
  }
}

}  // namespace
