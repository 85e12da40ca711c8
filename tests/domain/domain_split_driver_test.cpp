// The domain-split driver and solve on crafted layouts (D = 3, an empty subdomain, a domain
// separator of one supernode), with injected failures, and the solve's codes and team sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "analysis/schedules.h"
#include "domain/domain_split_solve.h"
#include "domain/domain_split_testing.h"
#include "support/dense_reference.h"
#include "support/factor_oracle.h"
#include "support/watchdog.h"

namespace {

using vdx::analysis::AnalysisStore;
using vdx::test::domain_split::HookReset;
using vdx::test::domain_split::max_abs;
using vdx::test::domain_split::Options;
using vdx::test::domain_split::same_bits;
using vdx::test::domain_split::shifted_laplacian_3d;
using vdx::test::domain_split::SplitHandle;

// The analysis with another grouped layout of the same supernodes: G groups of P pairs and
// a separator pair each, then the top pair (ranges from the list of pairs), and the grouped
// update tables built for it.
AnalysisStore with_layout(const AnalysisStore& base, int G, int P, const std::vector<std::pair<int, int>>& pairs) {
  AnalysisStore s = base;
  s.symbolic.ddist.assign(2 * pairs.size(), 0);
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    s.symbolic.ddist[2 * p] = pairs[p].first;
    s.symbolic.ddist[2 * p + 1] = pairs[p].second;
  }
  s.group_size = P;
  s.groups = G;
  vdx::analysis::UpdateTableContext uc;
  vdx::analysis::bind_symbolic(uc, s.symbolic.view());
  uc.ndomains = G * P;
  uc.two_level = 1;
  uc.nproc = P;
  uc.mpp_domains = G;
  uc.mpp_mode = 2;
  uc.domains_per_group = P;
  uc.groups = G;
  vdx::analysis::UpdateTableShape shape;
  EXPECT_EQ(vdx::analysis::update_table_shape(uc, shape), 0);
  s.queue_start.assign(static_cast<std::size_t>(std::max<std::int64_t>(shape.queue_start_length, 0)), 0);
  s.update_ptr.assign(static_cast<std::size_t>(std::max<std::int64_t>(shape.update_ptr_length, 1)), 0);
  s.update_list.assign(static_cast<std::size_t>(std::max<std::int64_t>(shape.list_capacity, 1)), 0);
  s.update_rows.assign(s.update_list.size(), 0);
  uc.queue_start = std::span<std::int64_t>(s.queue_start);
  uc.update_ptr = std::span<std::int64_t>(s.update_ptr);
  uc.update_list = std::span<int>(s.update_list);
  uc.update_rows = std::span<int>(s.update_rows);
  EXPECT_EQ(vdx::analysis::reorder3_vandrix_(uc), 0);
  return s;
}

// The pairs of an analysis with G groups of P subdomains.
std::vector<std::pair<int, int>> pairs_of(const AnalysisStore& s) {
  std::vector<std::pair<int, int>> p;
  const std::size_t count = static_cast<std::size_t>(s.groups) * (s.group_size + 1) + 1;
  for (std::size_t i = 0; i < count; ++i) p.emplace_back(s.symbolic.ddist[2 * i], s.symbolic.ddist[2 * i + 1]);
  return p;
}

enum class Craft { three_domains, empty_subdomain, one_supernode_separator, gap };

struct CraftCase {
  const char* name;
  Craft craft;
};

// From an analysis of 4 groups of one subdomain each (pairs sub_i, sep_i, then top):
//   three_domains            groups 1, 2 as they are; group 3 = subdomain sub_3 .. sep_4, an
//                            empty separator (the pairwise sum adds block 3 at its second level)
//   empty_subdomain          P = 2: every group (sub_i, empty, sep_i)
//   one_supernode_separator  every separator's leading supernodes join the subdomain, the
//                            last one stays the separator
//   gap                      a supernode belongs to no pair
std::pair<int, std::vector<std::pair<int, int>>> crafted(const AnalysisStore& s, Craft c, int& P) {
  const auto p = pairs_of(s);  // 4 groups x 2 pairs + top
  std::vector<std::pair<int, int>> out;
  P = 1;
  switch (c) {
    case Craft::three_domains:
      out = {p[0], p[1], p[2], p[3], {p[4].first, p[7].second}, {p[8].first, p[8].first - 1}, p[8]};
      return {3, out};
    case Craft::empty_subdomain:
      P = 2;
      for (int g = 0; g < 4; ++g) {
        out.push_back(p[2 * g]);
        out.emplace_back(p[2 * g].second + 1, p[2 * g].second);
        out.push_back(p[2 * g + 1]);
      }
      out.push_back(p[8]);
      return {4, out};
    case Craft::one_supernode_separator:
      for (int g = 0; g < 4; ++g) {
        out.emplace_back(p[2 * g].first, p[2 * g + 1].second - 1);
        out.emplace_back(p[2 * g + 1].second, p[2 * g + 1].second);
      }
      out.push_back(p[8]);
      return {4, out};
    case Craft::gap:
      out = p;
      out[1].first += 1;
      return {4, out};
  }
  return {4, out};
}

class DomainSplitCraftedThreaded : public ::testing::TestWithParam<CraftCase> {};

// The driver on a crafted layout gives the ordinary parallel factor (or refuses a layout with
// a gap before factoring anything); its solve matches the oracle's.
TEST_P(DomainSplitCraftedThreaded, FactorsLikeTheOrdinaryDriver) {
  const CraftCase& c = GetParam();
  SplitHandle h(shifted_laplacian_3d(14, 0.35), Options{4, 1, 1, 2, 1});
  ASSERT_EQ(h.analysis_error(), 0);
  ASSERT_TRUE(h.kept_mode());
  ASSERT_EQ(h.store().groups, 4);
  ASSERT_EQ(h.store().group_size, 1);
  int P = 1;
  const auto [G, pairs] = crafted(h.store(), c.craft, P);
  const AnalysisStore layout = with_layout(h.store(), G, P, pairs);
  vdx::factor::NumericFactor split, ordinary;
  const auto rs = h.factor_on(layout, split, false);
  if (c.craft == Craft::gap) {
    EXPECT_EQ(rs.code, vdx::factor::factorization_invalid_layout);
    EXPECT_FALSE(split.domain_split);
    return;
  }
  const auto ro = h.factor(ordinary, true);
  ASSERT_EQ(rs.code, 0);
  ASSERT_EQ(ro.code, 0);
  EXPECT_EQ(rs.positive_pivots, ro.positive_pivots);
  EXPECT_EQ(rs.negative_pivots, ro.negative_pivots);
  EXPECT_EQ(rs.perturbed_pivots, ro.perturbed_pivots);
  EXPECT_EQ(split.pivot, ordinary.pivot);
  const double scale = max_abs(ordinary.lnz);
  double worst = 0.0;
  for (std::size_t i = 0; i < split.lnz.size(); ++i)
    worst = std::max(worst, std::fabs(split.lnz.data()[i] - ordinary.lnz.data()[i]));
  EXPECT_LE(worst, 1e-10 * scale);
  EXPECT_NEAR(rs.log_determinant, ro.log_determinant, 1e-10 * std::fabs(ro.log_determinant));

  // The solve on the same layout against the oracle's plain substitutions.
  const int n = h.matrix().n;
  const auto kind = *vdx::core::MatrixKind::decode(-2);
  const auto view = vdx::factor::factor_view<double>(layout, split, kind, true, n);
  std::vector<double> y(static_cast<std::size_t>(n));
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (double& v : y) v = u(rng);
  std::vector<double> expected = y;
  vdx::test::oracle_solve<double>(view, std::span<double>(expected));
  vdx::domain::DomainSplitSolveInput in;
  in.symbolic = layout.symbolic.view();
  in.lnz = std::span<const double>(split.lnz.data(), split.lnz.size());
  in.pivot = std::span<const int>(split.pivot);
  in.bunch_kaufman = true;
  in.layout.k = P;
  in.layout.D = G;
  in.layout.ddist = std::span<const int>(layout.symbolic.ddist);
  in.code = 0;
  in.nthreads = 3;
  std::vector<double> x = y;
  ASSERT_EQ(vdx::domain::domain_split_solve(in, x.data()), 0);
  double xmax = 0.0, diff = 0.0;
  for (int i = 0; i < n; ++i) {
    xmax = std::max(xmax, std::fabs(expected[i]));
    diff = std::max(diff, std::fabs(x[i] - expected[i]));
  }
  EXPECT_LE(diff, 1e-10 * xmax);
}

INSTANTIATE_TEST_SUITE_P(Layouts, DomainSplitCraftedThreaded,
                         ::testing::Values(CraftCase{"three_domains", Craft::three_domains},
                                           CraftCase{"empty_subdomain", Craft::empty_subdomain},
                                           CraftCase{"one_supernode_separator", Craft::one_supernode_separator},
                                           CraftCase{"gap", Craft::gap}),
                         [](const ::testing::TestParamInfo<CraftCase>& i) { return std::string(i.param.name); });

// An injected failure in a subdomain, a domain separator or the top separator ends every
// thread promptly and returns its code; the slot is left empty.
struct FailureCase {
  const char* name;
  int where;  // 0 subdomain, 1 domain separator, 2 top separator
  int code;   // -2 work block too small, -1 diagonal kernel
};

class DomainSplitFailureThreaded : public ::testing::TestWithParam<FailureCase> {};

TEST_P(DomainSplitFailureThreaded, EndsPromptlyWithItsCode) {
  const FailureCase& c = GetParam();
  HookReset reset;
  SplitHandle h(shifted_laplacian_3d(10, 0.35), Options{2, 2, 1, 2, 1});
  ASSERT_EQ(h.analysis_error(), 0);
  ASSERT_TRUE(h.kept_mode());
  const auto p = pairs_of(h.store());
  const int k = h.store().group_size;
  // The last supernode of domain 1's first subdomain, the first of its separator, the last one.
  const int J = c.where == 0 ? p[0].second : c.where == 1 ? p[static_cast<std::size_t>(k)].first : h.store().symbolic.nsuper;
  ASSERT_LE(p[0].first, p[0].second);
  vdx::domain::testing::set_team_size(8);
  vdx::domain::testing::inject_failure(J, c.code);
  vdx::test::under_watchdog(120, "injected failures of the domain-split driver", [&] {
    for (int run = 0; run < 50; ++run) {
      vdx::factor::NumericFactor f;
      const auto r = h.factor(f, false);
      ASSERT_EQ(r.code, c.code) << "run " << run;
      ASSERT_FALSE(f.domain_split);
      ASSERT_FALSE(f.complete);
    }
  });
  // Through the entry: the factorization fails and leaves the slot empty, so that a solve
  // finds no factor to use (it refactors, and fails again while the failure is injected).
  EXPECT_EQ(h.call(22), VANDRIX_ERROR_ZERO_PIVOT);
  EXPECT_NE(h.call(33), 0);
  vdx::domain::testing::inject_failure(0, 0);
  EXPECT_EQ(h.call(33), 0);
  EXPECT_LE(vdx::test::backward_error<double>(h.matrix(), vdx::test::Mirror::symmetric,
                                              std::span<const double>(h.x()), std::span<const double>(h.b())),
            1000.0 * h.matrix().n * std::numeric_limits<double>::epsilon());
}

INSTANTIATE_TEST_SUITE_P(Places, DomainSplitFailureThreaded,
                         ::testing::Values(FailureCase{"subdomain_work", 0, -2}, FailureCase{"separator_work", 1, -2},
                                           FailureCase{"top_work", 2, -2}, FailureCase{"subdomain_kernel", 0, -1},
                                           FailureCase{"separator_kernel", 1, -1}, FailureCase{"top_kernel", 2, -1}),
                         [](const ::testing::TestParamInfo<FailureCase>& i) { return std::string(i.param.name); });

// The solve's codes: 1, then -2, then -3 give the x of code 0 bit for bit; a right-hand side
// that is zero on whole subdomains (their forward passes skipped) is solved as the oracle
// solves it and as a run that skips nothing solves it, bit for bit; x is the same for every
// team size.
TEST(DomainSplitSolveCodesThreaded, SplitCodesZeroSubdomainsAndTeams) {
  HookReset reset;
  SplitHandle h(shifted_laplacian_3d(16, 0.35), Options{2, 4, 1, 2, 1});
  ASSERT_EQ(h.analysis_error(), 0);
  ASSERT_TRUE(h.kept_mode());
  vdx::factor::NumericFactor f;
  ASSERT_EQ(h.factor(f, false).code, 0);
  const AnalysisStore& st = h.store();
  const int n = h.matrix().n;
  const auto p = pairs_of(st);
  const auto& sym = st.symbolic;
  std::vector<double> y(static_cast<std::size_t>(n));
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (double& v : y) v = u(rng);
  // Zero over subdomain 1 of domain 1 and over the leading half of subdomain 2.
  auto zero_columns = [&](int from, int to) {
    for (int J = from; J <= to; ++J)
      for (int c = sym.xsuper[J - 1]; c < sym.xsuper[J]; ++c) y[static_cast<std::size_t>(c - 1)] = 0.0;
  };
  zero_columns(p[0].first, p[0].second);
  zero_columns(p[1].first, (p[1].first + p[1].second) / 2);

  vdx::domain::DomainSplitSolveInput in;
  in.symbolic = sym.view();
  in.lnz = std::span<const double>(f.lnz.data(), f.lnz.size());
  in.pivot = std::span<const int>(f.pivot);
  in.bunch_kaufman = true;
  in.layout.k = st.group_size;
  in.layout.D = st.groups;
  in.layout.ddist = std::span<const int>(sym.ddist);
  in.nthreads = 4;
  auto solve = [&](std::vector<double> x, int code) {
    in.code = code;
    EXPECT_EQ(vdx::domain::domain_split_solve(in, x.data()), 0);
    return x;
  };
  const std::vector<double> x0 = solve(y, 0);
  const std::vector<double> x3 = solve(solve(solve(y, 1), -2), -3);
  EXPECT_EQ(std::memcmp(x0.data(), x3.data(), x0.size() * sizeof(double)), 0);
  EXPECT_EQ(solve(solve(y, -1), 2), x0);

  std::vector<double> expected = y;
  const auto view = vdx::factor::factor_view<double>(st, f, *vdx::core::MatrixKind::decode(-2), true, n);
  vdx::test::oracle_solve<double>(view, std::span<double>(expected));
  double xmax = 0.0, diff = 0.0;
  for (int i = 0; i < n; ++i) {
    xmax = std::max(xmax, std::fabs(expected[i]));
    diff = std::max(diff, std::fabs(x0[i] - expected[i]));
  }
  EXPECT_LE(diff, 1e-10 * xmax);
  // The skipped supernodes would only have added zeros: the run that steps through them
  // gives the same x bit for bit.
  in.skip_leading_zeros = false;
  const std::vector<double> unskipped = solve(y, 0);
  EXPECT_EQ(std::memcmp(x0.data(), unskipped.data(), x0.size() * sizeof(double)), 0);
  in.skip_leading_zeros = true;

  for (int team : {1, 2, 3, 4, 8}) {
    vdx::domain::testing::set_team_size(team);
    const std::vector<double> xt = solve(y, 0);
    EXPECT_EQ(std::memcmp(x0.data(), xt.data(), x0.size() * sizeof(double)), 0) << "team " << team;
  }
}

// Through the entry: the square-root codes are refused in this mode before anything is
// written; the split codes 1, -2, -3 in sequence solve the system.
TEST(DomainSplitSolveCodesThreaded, EntryRefusesSquareRootCodesAndRunsTheSplit) {
  SplitHandle h(shifted_laplacian_3d(12, 0.35), Options{2, 2, 1, 1, 1});
  ASSERT_EQ(h.analysis_error(), 0);
  ASSERT_TRUE(h.kept_mode());
  EXPECT_EQ(h.iparm(VANDRIX_IPARM_MPP_MODE), 2);  // iparm(51) = 1 reads as 2
  ASSERT_EQ(h.call(22), 0);
  const std::vector<double> b = h.b();
  for (int code : {-12, -23}) {
    h.iparm(VANDRIX_IPARM_SOLVE_PHASE) = code;
    std::vector<double> x(b.size(), 7.0), bb = b;
    EXPECT_EQ(h.call(33, &bb, &x), VANDRIX_ERROR_INPUT) << code;
    EXPECT_EQ(x, std::vector<double>(b.size(), 7.0));
    EXPECT_EQ(bb, b);
  }
  h.iparm(VANDRIX_IPARM_MAX_REFINE) = 0;
  h.iparm(VANDRIX_IPARM_SOLVE_PHASE) = 0;
  std::vector<double> bb = b, x0(b.size(), 0.0);
  ASSERT_EQ(h.call(33, &bb, &x0), 0);
  std::vector<double> v = b;
  for (int code : {1, -2, -3}) {
    h.iparm(VANDRIX_IPARM_SOLVE_PHASE) = code;
    std::vector<double> out(b.size(), 0.0);
    ASSERT_EQ(h.call(33, &v, &out), 0) << code;
    v = out;
  }
  double xmax = 0.0, diff = 0.0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    xmax = std::max(xmax, std::fabs(x0[i]));
    diff = std::max(diff, std::fabs(v[i] - x0[i]));
  }
  EXPECT_LE(diff, 1e-12 * xmax);
}

// L D L^T rebuilt from lnz and pivot equals the matrix as the factorization loaded it (the
// mapped, permuted and scaled entries of A).
struct OracleCase {
  const char* name;
  int matrix;  // 0 shifted Laplacian, 1 Stokes-like
  Options o;
};
class DomainSplitOracleThreaded : public ::testing::TestWithParam<OracleCase> {};

TEST_P(DomainSplitOracleThreaded, RebuiltFactorEqualsTheLoadedMatrix) {
  const OracleCase& c = GetParam();
  // The saddle point with a small regularising (2,2) block: no pivot is perturbed, so the
  // factor represents the loaded matrix exactly.
  SplitHandle h(c.matrix == 0 ? shifted_laplacian_3d(8, 0.35)
                              : vdx::test::kkt_saddle_point(350, 150, 7, 1e-2, vdx::test::Storage::upper),
                c.o);
  ASSERT_EQ(h.analysis_error(), 0);
  ASSERT_TRUE(h.kept_mode());
  vdx::factor::NumericFactor f;
  const auto r = h.factor(f, false);
  ASSERT_EQ(r.code, 0);
  ASSERT_EQ(r.perturbed_pivots, 0);
  ASSERT_TRUE(f.domain_split);
  const AnalysisStore& st = h.store();
  const auto& sym = st.symbolic;
  const int n = h.matrix().n;
  const auto view = vdx::factor::factor_view<double>(st, f, *vdx::core::MatrixKind::decode(-2), c.o.bk != 0, n);
  const std::vector<double> rebuilt = vdx::test::oracle_expand<double>(view);
  // The loaded matrix: slot e of column j holds a(entry) s(perm(j)) s(row) at its position.
  std::vector<double> loaded(static_cast<std::size_t>(n) * n, 0.0);
  const bool scaled = f.scaling == 1 && !st.map_row.empty();
  for (int J = 1; J <= sym.nsuper; ++J)
    for (int j = sym.xsuper[J - 1]; j < sym.xsuper[J]; ++j)
      for (int e = st.map_ptr[j - 1]; e < st.map_ptr[j]; ++e) {
        const std::int64_t pos = std::llabs(st.map_pos[e - 1]);
        const int row = sym.lindx[static_cast<std::size_t>(sym.xlindx[J - 1] - 1 + (pos - sym.xlnz[j - 1]))];
        double v = h.matrix().values[static_cast<std::size_t>(st.map_entry[e - 1] - 1)];
        if (scaled) v *= f.scaling_factors[sym.perm[j - 1] - 1] * f.scaling_factors[st.map_row[e - 1] - 1];
        loaded[static_cast<std::size_t>(row - 1) + static_cast<std::size_t>(j - 1) * n] = v;
        loaded[static_cast<std::size_t>(j - 1) + static_cast<std::size_t>(row - 1) * n] = v;
      }
  double amax = 0.0, diff = 0.0;
  for (std::size_t i = 0; i < loaded.size(); ++i) {
    amax = std::max(amax, std::fabs(loaded[i]));
    diff = std::max(diff, std::fabs(loaded[i] - rebuilt[i]));
  }
  EXPECT_LE(diff, 1e-12 * amax);
}

INSTANTIATE_TEST_SUITE_P(Matrices, DomainSplitOracleThreaded,
                         ::testing::Values(OracleCase{"laplace_bunch_kaufman", 0, {2, 2, 1, 2, 1}},
                                           OracleCase{"laplace_diagonal", 0, {2, 2, 0, 2, 1}},
                                           OracleCase{"saddle_point_bunch_kaufman", 1, {2, 1, 1, 2, 1}}),
                         [](const ::testing::TestParamInfo<OracleCase>& i) { return std::string(i.param.name); });

}  // namespace
