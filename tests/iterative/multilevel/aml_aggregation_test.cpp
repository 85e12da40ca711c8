// The aggregation kit of smoothed aggregation: the three phases of the aggregation, the
// tentative prolongations and the smoothed prolongation against a dense reference.
#include "iterative/multilevel/aml_aggregation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "iterative/multilevel/multilevel_fixture.h"
#include "iterative/records_fixture.h"

namespace {

using vdx::test::CsrMatrix;
using vdx::test::Storage;
using vdx::test::multilevel::dense;
using vdx::test::multilevel::Entry;
using vdx::test::multilevel::from_entries;
using vdx::test::multilevel::PermPtr;
using vdx::test::multilevel::SmatPtr;
using vdx::test::multilevel::to_smat;

std::vector<int> aggregate(const smat* A, double eps, std::int32_t* nagg) {
  PermPtr agg(aml_aggregate_vmb(A, nagg, eps));
  return std::vector<int>(agg->p, agg->p + agg->n);
}

// A symmetric matrix with diagonal 4 and the given couplings (i, j, a_ij = a_ji).
SmatPtr coupled(int n, const std::vector<Entry>& couplings) {
  std::vector<Entry> e;
  for (int i = 0; i < n; ++i) e.push_back({i, i, 4.0});
  for (const Entry& c : couplings) {
    e.push_back(c);
    e.push_back({c.col, c.row, c.value});
  }
  return from_entries(n, e);
}

// With eps = 0.08 and diagonal 4 a coupling is strong from |a_ij| >= 1.14 on: -2 is strong,
// -0.1 weak.
struct AggregationCase {
  std::string name;
  SmatPtr A;
  double eps;
  std::vector<int> expected;
};

std::vector<AggregationCase> aggregation_cases() {
  std::vector<AggregationCase> cases;
  // No couplings: every variable is its own phase-3 aggregate.
  cases.push_back({"diagonal",
                   from_entries(5, {{0, 0, 1.0}, {1, 1, 2.0}, {2, 2, -3.0}, {3, 3, 4.0}, {4, 4, 5.0}}),
                   0.08,
                   {0, 1, 2, 3, 4}});
  // The 1D Laplacian: {0, 1}, {3, 2, 4}, {6, 5, 7} in phase 1 (rows 2, 5 and 8 touch an earlier
  // aggregate and form nothing), row 8 joins {6, 5, 7} in phase 2.
  {
    std::vector<Entry> c;
    for (int i = 0; i + 1 < 9; ++i) c.push_back({i, i + 1, -2.0});
    cases.push_back({"laplacian 1d", coupled(9, c), 0.08, {0, 0, 1, 1, 1, 2, 2, 2, 2}});
  }
  // Row 2 is weakly coupled to the aggregate {0, 1} and strongly to 3: phase 1 forms nothing at
  // row 2 (an aggregated column ends its walk, weak or not), so {3, 2, 4} is formed at row 3; row
  // 5 joins it in phase 2 through its strong coupling to 4; row 6, weakly coupled to 5 alone, is
  // its own aggregate in phase 3; rows 7 and 8, weakly coupled to each other only, form one
  // phase-3 aggregate.
  cases.push_back(
      {"weak neighbours",
       coupled(9, {{0, 1, -2.0}, {1, 2, -0.1}, {2, 3, -2.0}, {3, 4, -2.0}, {4, 5, -2.0}, {5, 6, -0.1}, {7, 8, -0.1}}),
       0.08,
       {0, 0, 1, 1, 1, 1, 2, 3, 3}});
  // The same with eps = 0: every coupling is strong; row 2 still forms nothing in phase 1, and
  // rows 6 and 7 now form {6, 5} and {7, 8} there.
  cases.push_back(
      {"all strong",
       coupled(9, {{0, 1, -2.0}, {1, 2, -0.1}, {2, 3, -2.0}, {3, 4, -2.0}, {4, 5, -2.0}, {5, 6, -0.1}, {7, 8, -0.1}}),
       0.0,
       {0, 0, 1, 1, 1, 2, 2, 3, 3}});
  return cases;
}

TEST(AmlAggregation, ThreePhasesOnWorkedCases) {
  for (const AggregationCase& c : aggregation_cases()) {
    std::int32_t nagg = -1;
    const std::vector<int> agg = aggregate(c.A.get(), c.eps, &nagg);
    EXPECT_EQ(agg, c.expected) << c.name;
    EXPECT_EQ(nagg, c.expected.back() + 1) << c.name;
  }
}

// On a 2D Laplacian (|a_ij| / sqrt(a_ii a_jj) = 1/4) the couplings are strong for eps = 0.02
// (phase 1 builds most aggregates) and all weak for eps = 0.08 (phase 3 builds all of them):
// either way every variable is aggregated, every number is used, and the grid shrinks.
TEST(AmlAggregation, AggregatesCoverAndShrinkTheGrid) {
  const CsrMatrix m = vdx::test::laplacian_2d(17, 13, Storage::full);
  SmatPtr A = to_smat(m);
  // Phase 3 takes a row and its free neighbours (three to five of the stencil, fewer where
  // neighbours are taken): about half the variables become aggregates; phase 1 takes whole
  // stencils.
  struct Case {
    double eps;
    int most;
  };
  for (const auto [eps, most] : {Case{0.02, m.n / 4}, Case{0.08, (m.n + 1) / 2}}) {
    std::int32_t nagg = 0;
    const std::vector<int> agg = aggregate(A.get(), eps, &nagg);
    ASSERT_GT(nagg, 0);
    std::vector<int> size(static_cast<std::size_t>(nagg), 0);
    for (int g : agg) {
      ASSERT_GE(g, 0) << eps;
      ASSERT_LT(g, nagg) << eps;
      ++size[static_cast<std::size_t>(g)];
    }
    for (int s : size) EXPECT_GT(s, 0) << eps;
    EXPECT_LE(nagg, most) << eps;
  }
}

TEST(AmlAggregation, TentativeProlongations) {
  PermPtr agg(perm_new(3));
  agg->p[0] = 0;
  agg->p[1] = 1;
  agg->p[2] = 0;
  SmatPtr P(aml_build_tentative_prolong(3, 2, agg.get()));
  EXPECT_EQ(dense(P.get()), (std::vector<double>{1, 0, 0, 1, 1, 0}));
  SmatPtr B(aml_build_tentative_block_prolong(3, 2, agg.get(), 2));
  ASSERT_EQ(B->m, 6u);
  ASSERT_EQ(B->n, 4u);
  const std::vector<int> columns{0, 1, 2, 3, 0, 1};
  for (int r = 0; r < 6; ++r) {
    ASSERT_EQ(B->ia[r + 1] - B->ia[r], 1);
    EXPECT_EQ(B->ja[B->ia[r]], columns[r]) << r;
    EXPECT_EQ(B->a[B->ia[r]], 1.0);
  }
  // The identity map of a diagonal matrix's aggregation gives the identity.
  SmatPtr D = from_entries(4, {{0, 0, 2.0}, {1, 1, 3.0}, {2, 2, 4.0}, {3, 3, 5.0}});
  std::int32_t nagg = 0;
  PermPtr own(aml_aggregate_vmb(D.get(), &nagg, 0.08));
  SmatPtr I(aml_build_tentative_prolong(4, static_cast<std::uint32_t>(nagg), own.get()));
  EXPECT_EQ(dense(I.get()), (std::vector<double>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
  // An aggregate number out of range is the library's failure.
  agg->p[2] = 2;
  vdx::test::expect_failure([&] { smat_free(aml_build_tentative_prolong(3, 2, agg.get())); });
}

// (I - omega D^-1 A_eps) Pt against the dense product, on an unsymmetric matrix where the
// thinning drops some entries, for a few eps and omega.
TEST(AmlAggregation, SmoothedProlongationMatchesDenseReference) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const int n = 7;
  std::vector<Entry> e;
  for (int i = 0; i < n; ++i) {
    e.push_back({i, i, 3.0 + i});
    if (i + 1 < n) e.push_back({i, i + 1, -1.0 - 0.3 * i});
    if (i > 0) e.push_back({i, i - 1, -0.2 * i});
    if (i + 3 < n) e.push_back({i, i + 3, 0.05});
  }
  SmatPtr A = from_entries(n, e);
  const std::vector<double> a = dense(A.get());
  for (double eps : {0.0, 0.01, 0.08}) {
    std::int32_t nagg = 0;
    PermPtr agg(aml_aggregate_vmb(A.get(), &nagg, eps));
    SmatPtr Pt(aml_build_tentative_prolong(n, static_cast<std::uint32_t>(nagg), agg.get()));
    const std::vector<double> pt = dense(Pt.get());
    for (double omega : {2.0 / 3.0, 1.0}) {
      SmatPtr P(aml_build_aggregate_vmb_prolong(A.get(), Pt.get(), eps, omega));
      ASSERT_EQ(P->m, static_cast<std::uint32_t>(n));
      ASSERT_EQ(P->n, static_cast<std::uint32_t>(nagg));
      const std::vector<double> p = dense(P.get());
      for (int i = 0; i < n; ++i) {
        const double aii = a[i * n + i];
        for (int c = 0; c < nagg; ++c) {
          double want = 0.0;
          for (int j = 0; j < n; ++j) {
            const double aij = a[i * n + j], ajj = a[j * n + j];
            double s;
            if (j == i)
              s = 1.0 - omega;
            else if (aij != 0.0 && aij * aij >= std::fabs(aii) * eps * std::fabs(ajj))
              s = -omega / aii * aij;
            else
              s = 0.0;
            want += s * pt[j * nagg + c];
          }
          EXPECT_NEAR(p[i * nagg + c], want, 1e-15) << eps << " " << omega << " (" << i << "," << c << ")";
        }
      }
    }
  }
}

// A row without a stored diagonal (row 2 of a 4 x 4 matrix) or with a zero one is found
// before the smoothing, which refuses it as the library's failure.
TEST(AmlAggregation, RowsTheSmoothingCannotTake) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  SmatPtr A = from_entries(4, {{0, 0, 4.0},
                               {0, 1, -1.0},
                               {1, 0, -1.0},
                               {1, 1, 4.0},
                               {1, 2, -1.0},
                               {2, 1, -1.0},
                               {2, 3, -1.0},
                               {3, 2, -1.0},
                               {3, 3, 4.0}});
  bool zero = true;
  EXPECT_EQ(aml_prolong_refusal(A.get(), &zero), 2);
  EXPECT_FALSE(zero);
  std::int32_t nagg = 0;
  PermPtr agg(aml_aggregate_vmb(A.get(), &nagg, 0.08));
  for (int i = 0; i < 4; ++i) EXPECT_GE(agg->p[i], 0) << "every variable ends in an aggregate";
  SmatPtr Pt(aml_build_tentative_prolong(4, static_cast<std::uint32_t>(nagg), agg.get()));
  vdx::test::expect_failure([&] { smat_free(aml_build_aggregate_vmb_prolong(A.get(), Pt.get(), 0.08, 2.0 / 3.0)); });
  SmatPtr Z = from_entries(2, {{0, 0, 1.0}, {0, 1, 1.0}, {1, 0, 1.0}, {1, 1, 0.0}});
  EXPECT_EQ(aml_prolong_refusal(Z.get(), &zero), 1);
  EXPECT_TRUE(zero);
}

}  // namespace
