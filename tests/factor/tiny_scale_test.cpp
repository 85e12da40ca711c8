// The pivot threshold of matrices whose entries lie far below 1, through `vandrix`: a
// well-conditioned matrix multiplied by 1e-10, 1e-100 or 1e-300 is solved as well as the
// matrix itself, with no more perturbed pivots.
#include <gtest/gtest.h>
#include <vandrix.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/dense_reference.h"
#include "support/test_support.h"

namespace {

using vdx::test::CsrMatrix;

struct Outcome {
  int error = 0;
  int perturbed = 0;
  int refinement_steps = 0;
  double relative_residual = -1.0;  // dparm(34), left at -1 without refinement steps
  double backward_error = 0.0;
  std::vector<double> x;  // the solution's doubles (complex: pairs)
};

// Phase 13 with the defaults of vandrixinit and the given iparm entries (1-based), on one
// thread, for b = A x with x of entries near 1.
template <class T>
Outcome solve(const CsrMatrix& m, int mtype, const std::vector<std::pair<int, int>>& settings) {
  void* pt[64] = {};
  int iparm[64] = {};
  double dparm[64] = {};
  int solver = 0, error = 0;
  vandrixinit(pt, &mtype, &solver, iparm, dparm, &error);
  iparm[VANDRIX_IPARM_THREADS - 1] = 1;
  dparm[VANDRIX_DPARM_RESIDUAL - 1] = -1.0;
  for (const auto& [k, v] : settings) iparm[k - 1] = v;
  int maxfct = 1, mnum = 1, phase = 13, msglvl = 0, n = m.n, nrhs = 1;
  std::vector<int> perm(static_cast<std::size_t>(n), 0);
  std::vector<T> truth(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    if constexpr (std::is_same_v<T, double>)
      truth[static_cast<std::size_t>(i)] = 1.0 + 0.01 * (i % 7);
    else
      truth[static_cast<std::size_t>(i)] = T(1.0 + 0.01 * (i % 7), 0.5 - 0.01 * (i % 5));
  }
  const vdx::test::Mirror mirror = vdx::test::mirror_of(mtype);
  const std::vector<T> b0 = vdx::test::csr_multiply<T>(m, mirror, std::span<const T>(truth));
  std::vector<T> b = b0, x(b.size(), T(0));
  std::vector<double> values = m.values;
  std::vector<int> ia = m.ia, ja = m.ja;
  Outcome out;
  vandrix(pt, &maxfct, &mnum, &mtype, &phase, &n, values.data(), ia.data(), ja.data(), perm.data(), &nrhs, iparm,
          &msglvl, b.data(), x.data(), &out.error, dparm);
  out.perturbed = iparm[VANDRIX_IPARM_PERTURBED - 1];
  out.refinement_steps = iparm[VANDRIX_IPARM_REFINE_STEPS - 1];
  out.relative_residual = dparm[VANDRIX_DPARM_RESIDUAL - 1];
  if (out.error == 0)
    out.backward_error = vdx::test::backward_error<T>(m, mirror, std::span<const T>(x), std::span<const T>(b0));
  for (const T& v : x) {
    if constexpr (std::is_same_v<T, double>) {
      out.x.push_back(v);
    } else {
      out.x.push_back(v.real());
      out.x.push_back(v.imag());
    }
  }
  phase = -1;
  vandrix(pt, &maxfct, &mnum, &mtype, &phase, &n, values.data(), ia.data(), ja.data(), perm.data(), &nrhs, iparm,
          &msglvl, b.data(), x.data(), &error, dparm);
  return out;
}

CsrMatrix scaled(CsrMatrix m, double s) {
  for (double& v : m.values) v *= s;
  return m;
}

// A diagonal matrix of order n stored with a tridiagonal pattern whose off-diagonal entries
// are zero (upper: the upper triangle alone): no off-diagonal magnitude to measure.
CsrMatrix diagonal_with_zero_neighbours(int n, bool upper) {
  CsrMatrix m;
  m.n = n;
  m.ia.push_back(1);
  for (int i = 1; i <= n; ++i) {
    for (int j = std::max(1, upper ? i : i - 1); j <= std::min(n, i + 1); ++j) {
      m.ja.push_back(j);
      m.values.push_back(j == i ? (i % 2 ? 1.0 : -1.0) * (1.0 + 0.1 * (i % 9)) : 0.0);
    }
    m.ia.push_back(static_cast<int>(m.ja.size()) + 1);
  }
  return m;
}

CsrMatrix collection(const char* name, int mtype) {
  const bool upper = mtype == -2 || mtype == 6 || mtype == -4;
  return vdx::test::read_matrix_market(vdx::test::matrix_path(name), upper);
}

// Sample matrices of the kinds that perturb pivots, with their defaults and with the
// settings of the report (scaling and matching on, twenty refinement steps, several
// threads), scaled by 1e-10, 1e-100 and 1e-300: every scaled matrix is solved to the
// backward error n eps, with no more perturbed pivots than the matrix itself has, and the
// relative residual that refinement steps report (dparm(34)) stays that of the matrix.
TEST(TinyScale, ScaledMatricesSolveAsTheMatrixItselfWithNoMorePerturbedPivots) {
  const double eps = std::numeric_limits<double>::epsilon();
  struct Row {
    std::string name;
    CsrMatrix m;
    int mtype;
    std::vector<std::pair<int, int>> settings;
  };
  const std::vector<std::pair<int, int>> report = {{8, 20}, {11, 1}, {13, 1}};
  const std::vector<Row> rows = {
      {"sqd_qpcblend_2x2_it0", collection("sqd_qpcblend_2x2_it0.mtx", -2), -2, {}},
      {"tumorAntiAngiogenesis_2", collection("tumorAntiAngiogenesis_2.mtx", -2), -2, {}},
      {"tumorAntiAngiogenesis_2", collection("tumorAntiAngiogenesis_2.mtx", -2), -2, report},
      {"tumorAntiAngiogenesis_2 4 threads", collection("tumorAntiAngiogenesis_2.mtx", -2), -2, {{3, 4}}},
      {"cg20", collection("cg20.mtx", 6), 6, {}},
      {"olm1000", collection("olm1000.mtx", 11), 11, {}},
      {"west0479", collection("west0479.mtx", 11), 11, report},
      {"west0479 4 threads", collection("west0479.mtx", 11), 11, {{3, 4}}},
      {"pores_1 unscaled", collection("pores_1.mtx", 11), 11, {{11, 0}, {13, 0}}},
      {"c_west0067", collection("c_west0067.mtx", 13), 13, {}},
      {"w156", collection("w156.mtx", 13), 13, {}},
      {"diagonal", diagonal_with_zero_neighbours(40, true), -2, {}},
      {"diagonal", diagonal_with_zero_neighbours(40, false), 11, {{11, 0}, {13, 0}}},
  };
  for (const Row& r : rows) {
    const auto run = [&](const CsrMatrix& a) {
      return a.is_complex ? solve<std::complex<double>>(a, r.mtype, r.settings) : solve<double>(a, r.mtype, r.settings);
    };
    const Outcome plain = run(r.m);
    ASSERT_EQ(plain.error, 0) << r.name;
    for (double s : {1e-10, 1e-100, 1e-300}) {
      SCOPED_TRACE(r.name + " kind " + std::to_string(r.mtype) + " " + std::to_string(r.settings.size()) +
                   " settings, scale " + std::to_string(std::log10(s)));
      const Outcome out = run(scaled(r.m, s));
      ASSERT_EQ(out.error, 0);
      EXPECT_LE(out.perturbed, plain.perturbed);
      EXPECT_LE(out.backward_error, r.m.n * eps);
      // The relative residual after refinement steps does not depend on the scale: its norms
      // neither underflow nor overflow.
      if (out.refinement_steps > 0) {
        EXPECT_GE(out.relative_residual, 0.0);
        EXPECT_LE(out.relative_residual, std::max(1e-10, 10.0 * plain.relative_residual));
      }
    }
  }
}

// The factor of 2^j A for j from -1000 to 1000, in the kinds that perturb pivots, with scaling
// and matching on and off and a single-precision factor: the same pivots are perturbed as in
// the factor of A and 2^j A x = 2^j b is solved to the backward error n eps. Where neither
// the matrix, its factor nor the norms of refinement leave the normal range (|j| up to 400
// here) the solution is that of A x = b bit for bit, except under the symmetric scaling of
// the matching (tumorAntiAngiogenesis_2 and cg20 with it on, the defaults of kinds 11 and
// 13), whose factors of 2^j A are those of A only to rounding. The single-precision
// factor of tumorAntiAngiogenesis_2 (26 zero pivots) reaches a backward error near 1e-6 only,
// at every scale: its rows check the same solution bit for bit instead.
TEST(PivotScale, PowersOfTwoPerturbTheSamePivotsAndGiveTheSameSolution) {
  const double eps = std::numeric_limits<double>::epsilon();
  struct Row {
    std::string name;
    CsrMatrix m;
    int mtype;
    std::vector<std::pair<int, int>> settings;
    std::vector<int> powers;
    bool bitwise = true;
  };
  const std::vector<int> wide = {-1000, -700, -400, -97, -1, 1, 97, 400, 700, 960};
  const std::vector<int> few = {-900, -400, 400, 900};
  const std::vector<int> single = {-40, -9, 9, 40};
  const std::vector<std::pair<int, int>> scaled_on = {{11, 1}, {13, 1}};
  const std::vector<std::pair<int, int>> scaled_off = {{11, 0}, {13, 0}};
  const std::vector<Row> rows = {
      {"tumorAntiAngiogenesis_2", collection("tumorAntiAngiogenesis_2.mtx", -2), -2, {}, wide},
      {"tumorAntiAngiogenesis_2 scaled", collection("tumorAntiAngiogenesis_2.mtx", -2), -2, scaled_on, wide, false},
      {"tumorAntiAngiogenesis_2 single", collection("tumorAntiAngiogenesis_2.mtx", -2), -2, {{29, 1}}, single},
      {"sqd_qpcblend_2x2_it0", collection("sqd_qpcblend_2x2_it0.mtx", -2), -2, {}, wide},
      {"bcsstk16", collection("bcsstk16.mtx", -2), -2, {}, few},
      {"cg20", collection("cg20.mtx", 6), 6, {}, wide},
      {"cg20 scaled", collection("cg20.mtx", 6), 6, scaled_on, wide, false},
      {"c30up", collection("c30up.mtx", -4), -4, {}, wide},
      {"west0479", collection("west0479.mtx", 11), 11, {}, wide, false},
      {"pores_1 unscaled", collection("pores_1.mtx", 11), 11, scaled_off, wide},
      {"olm1000 unscaled", collection("olm1000.mtx", 11), 11, scaled_off, wide},
      {"c_west0067", collection("c_west0067.mtx", 13), 13, {}, wide, false},
  };
  for (const Row& r : rows) {
    const auto run = [&](const CsrMatrix& a) {
      return a.is_complex ? solve<std::complex<double>>(a, r.mtype, r.settings) : solve<double>(a, r.mtype, r.settings);
    };
    const Outcome plain = run(r.m);
    ASSERT_EQ(plain.error, 0) << r.name;
    const bool single_factor = r.settings.size() == 1 && r.settings[0].first == 29;
    for (int j : r.powers) {
      SCOPED_TRACE(r.name + " kind " + std::to_string(r.mtype) + ", scale 2^" + std::to_string(j));
      const Outcome out = run(scaled(r.m, std::ldexp(1.0, j)));
      ASSERT_EQ(out.error, 0);
      EXPECT_EQ(out.perturbed, plain.perturbed);
      if (!single_factor) {
        EXPECT_LE(out.backward_error, r.m.n * eps);
      }
      if (r.bitwise && std::abs(j) <= 400) {
        EXPECT_EQ(out.refinement_steps, plain.refinement_steps);
        EXPECT_TRUE(out.x == plain.x) << "the solution differs from that of the unscaled matrix";
      }
    }
  }
}

}  // namespace
