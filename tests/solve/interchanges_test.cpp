// Interchange kernels of the diagonal blocks: order of the steps, identity
// records, negative entries and runs of several elements.
#include "solve/interchanges.h"

#include <gtest/gtest.h>

#include <complex>
#include <vector>

namespace {

using vdx::solve::c_luspxm_vandrix_;
using vdx::solve::c_luspxmt_vandrix_;
using vdx::solve::luspxm_32_vandrix_;
using vdx::solve::luspxm_vandrix_;
using vdx::solve::luspxmt_32_vandrix_;
using vdx::solve::luspxmt_vandrix_;

struct Case {
  std::vector<int> ipiv;
  std::vector<double> applied;  // luspxmt on (1, 2, ..., m)
};

TEST(SolveInterchanges, StepOrderAndRestore) {
  const std::vector<Case> cases = {
      {{3, 3, 3}, {3, 1, 2}},        // a1<->a3, then a2<->a3
      {{1, 2, 3, 4}, {1, 2, 3, 4}},  // identity
      {{1}, {1}},                    // m = 1
      {{-2, -3, 3}, {2, 3, 1}},      // negative entries count as their magnitude
      {{2, 3, 4, 4}, {2, 3, 4, 1}},
  };
  for (const Case& c : cases) {
    const int m = static_cast<int>(c.ipiv.size());
    std::vector<double> a(m);
    for (int i = 0; i < m; ++i) a[i] = i + 1;
    luspxmt_vandrix_(1, m, a.data(), m, c.ipiv.data());
    EXPECT_EQ(a, c.applied);
    luspxm_vandrix_(1, m, a.data(), m, c.ipiv.data());
    for (int i = 0; i < m; ++i) EXPECT_EQ(a[i], i + 1);

    std::vector<float> s(m);
    std::vector<std::complex<double>> z(m);
    for (int i = 0; i < m; ++i) s[i] = static_cast<float>(i + 1), z[i] = {0.0, i + 1.0};
    luspxmt_32_vandrix_(1, m, s.data(), m, c.ipiv.data());
    c_luspxmt_vandrix_(1, m, z.data(), m, c.ipiv.data());
    for (int i = 0; i < m; ++i) {
      EXPECT_EQ(s[i], static_cast<float>(c.applied[i]));
      EXPECT_EQ(z[i], std::complex<double>(0.0, c.applied[i]));
    }
    luspxm_32_vandrix_(1, m, s.data(), m, c.ipiv.data());
    c_luspxm_vandrix_(1, m, z.data(), m, c.ipiv.data());
    for (int i = 0; i < m; ++i) EXPECT_EQ(s[i], i + 1.0f);
    for (int i = 0; i < m; ++i) EXPECT_EQ(z[i], std::complex<double>(0.0, i + 1.0));
  }
}

TEST(SolveInterchanges, RunsOfSeveralElementsAndBadEntries) {
  // k = 2: step 1 exchanges a(1..2) with a(3..4).
  std::vector<double> a{1, 2, 3, 4, 5};
  const std::vector<int> ipiv{3, 2, 3};
  luspxmt_vandrix_(2, 3, a.data(), 3, ipiv.data());
  EXPECT_EQ(a, (std::vector<double>{3, 4, 1, 2, 5}));
  luspxm_vandrix_(2, 3, a.data(), 3, ipiv.data());
  EXPECT_EQ(a, (std::vector<double>{1, 2, 3, 4, 5}));
  // An entry outside 1..m is skipped instead of indexing outside the segment.
  std::vector<std::complex<double>> z{{1, 0}, {2, 0}};
  const std::vector<int> bad{-7, 9};
  c_luspxm_vandrix_(1, 2, z.data(), 2, bad.data());
  EXPECT_EQ(z[0], std::complex<double>(1, 0));
  EXPECT_EQ(z[1], std::complex<double>(2, 0));
}

}  // namespace
