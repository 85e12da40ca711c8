// The matching and scaling stage through the solver entry: the symmetric
// matching with 2x2 pivot blocks of the symmetric indefinite kinds in every
// matching mode (the saddle-point modes 3 and 4 included), the padded 2x2
// pattern, the symmetric scaling of the LDL^T factorization and its solves, the
// log-determinant under scaling, the recomputed scaling of phases 22 and 23,
// and the caller's arrays, which the stage never changes.
#include <gtest/gtest.h>
#include <vandrix.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "driver/analysis.h"
#include "support/dense_reference.h"
#include "support/entry_handle.h"
#include "support/generators.h"
#include "support/test_support.h"

namespace {

using vdx::test::CsrMatrix;
using vdx::test::Storage;

constexpr double kEps = std::numeric_limits<double>::epsilon();
// Backward error after refinement: a small multiple of n eps.
constexpr double kBackwardErrorFactor = 20.0;

CsrMatrix file(const char* name, bool upper) {
  return vdx::test::read_matrix_market(vdx::test::matrix_path(name), upper);
}

// One handle driven through the entry with the options a test sets.
struct Solver {
  void* pt[64] = {};
  int iparm[64] = {};
  double dparm[64] = {};
  int mtype = 0, maxfct = 1, mnum = 1, msglvl = 0, nrhs = 1, n = 0;
  std::vector<int> perm;

  Solver(int kind, int order, int matching, int scaling, int pivoting = -1) : mtype(kind) {
    int solver = 0, error = 0;
    vandrixinit(pt, &mtype, &solver, iparm, dparm, &error);
    iparm[2] = 2;  // two threads: the tests stay fast on a loaded machine
    iparm[1] = order;
    iparm[10] = scaling;
    iparm[12] = matching;
    iparm[7] = 10;  // refinement steps
    if (pivoting >= 0) iparm[20] = pivoting;
  }
  ~Solver() { call<double>(-1, nullptr, nullptr, nullptr); }

  template <class T = double>
  int call(int phase, const CsrMatrix* m, T* b, T* x, double* values = nullptr) {
    int error = 0;
    int ph = phase;
    if (m) n = m->n;
    perm.assign(static_cast<std::size_t>(std::max(n, 1)), 0);
    std::vector<double> scratch;
    if (m && !values) scratch = m->values, values = scratch.data();
    vandrix(pt, &maxfct, &mnum, &mtype, &ph, &n, values, m ? m->ia.data() : nullptr, m ? m->ja.data() : nullptr,
            perm.data(), &nrhs, iparm, &msglvl, b, x, &error, dparm);
    return error;
  }
  const vdx::driver::AnalysisStore& store() const { return *static_cast<const vdx::driver::AnalysisStore*>(pt[7]); }
};

template <class T>
std::vector<T> random_rhs(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<T> b(static_cast<std::size_t>(n));
  for (T& v : b) {
    if constexpr (std::is_same_v<T, double>)
      v = u(rng);
    else
      v = T(u(rng), u(rng));
  }
  return b;
}

struct Outcome {
  int error = 12345;
  double berr = 1.0;
  int positive = -1, negative = -1;
  bool arrays_unchanged = false;
};

// Phase 13 on m; the caller's ia, ja and values are compared with copies
// afterwards.
template <class T>
Outcome solve13(Solver& s, const CsrMatrix& m) {
  Outcome o;
  std::vector<double> values = m.values;
  CsrMatrix caller = m;
  std::vector<T> b = random_rhs<T>(m.n, 11), x(b.size(), T(0));
  const std::vector<T> b0 = b;
  o.error = s.call<T>(13, &caller, b.data(), x.data(), values.data());
  o.arrays_unchanged = caller.ia == m.ia && caller.ja == m.ja && values == m.values;
  if (o.error == 0)
    o.berr =
        vdx::test::backward_error<T>(m, vdx::test::mirror_of(s.mtype), std::span<const T>(x), std::span<const T>(b0));
  o.positive = s.iparm[21];
  o.negative = s.iparm[22];
  return o;
}

vdx::test::Inertia dense_inertia(const CsrMatrix& m) {
  if (m.is_complex) {
    return vdx::test::inertia(vdx::test::dense_from_csr<std::complex<double>>(m, vdx::test::Mirror::hermitian));
  }
  return vdx::test::inertia(vdx::test::dense_from_csr<double>(m, vdx::test::Mirror::symmetric));
}

struct IndefiniteCase {
  std::string name;
  CsrMatrix m;
};

std::vector<IndefiniteCase> real_indefinite_cases() {
  return {
      {"kkt", vdx::test::kkt_saddle_point(40, 25, 3, 0.0, Storage::upper)},
      {"tumorAntiAngiogenesis_2", file("tumorAntiAngiogenesis_2.mtx", true)},
      {"sqd_qpcblend", file("sqd_qpcblend_2x2_it0.mtx", true)},
      {"sqd_cvxqp1_s", file("sqd_cvxqp1_s_2x2_it0.mtx", true)},
  };
}

// Every matching mode, with and without scaling, on saddle-point and KKT
// matrices: the solution reaches a backward error at rounding after refinement,
// the inertia is Sylvester's, and the caller's arrays are untouched.
TEST(SymmetricMatchingStage, SymmetricIndefiniteEveryModeSolvesWithSylvesterInertia) {
  for (const IndefiniteCase& c : real_indefinite_cases()) {
    const vdx::test::Inertia expected = dense_inertia(c.m);
    ASSERT_EQ(expected.zero, 0) << c.name;
    for (int mode : {1, 2, 3, 4}) {
      for (int scaling : {0, 1}) {
        Solver s(-2, 2, mode, scaling);
        const Outcome o = solve13<double>(s, c.m);
        const std::string where = c.name + " mode " + std::to_string(mode) + " scaling " + std::to_string(scaling);
        ASSERT_EQ(o.error, 0) << where;
        EXPECT_TRUE(o.arrays_unchanged) << where;
        EXPECT_LT(o.berr, kBackwardErrorFactor * c.m.n * kEps) << where;
        EXPECT_EQ(o.positive, expected.positive) << where;
        EXPECT_EQ(o.negative, expected.negative) << where;
        // The padded pattern exists exactly for modes 2 and 4.
        const bool padded = mode == 2 || mode == 4;
        EXPECT_EQ(!s.store().padded_ia.empty(), padded) << where;
      }
    }
  }
}

// Without refinement the scaled factorization and the scaled solves must agree
// exactly: a system that needs no perturbed pivot is solved to rounding by the
// plain solve.
TEST(SymmetricMatchingStage, ScaledSolveWithoutRefinementMatchesTheScaledFactor) {
  int checked = 0;
  for (const IndefiniteCase& c : real_indefinite_cases()) {
    // The matrix D A D with D = diag(10^(+-2)): the scaling matters.
    CsrMatrix m = c.m;
    for (int i = 0; i < m.n; ++i)
      for (int p = m.ia[i] - 1; p < m.ia[i + 1] - 1; ++p)
        m.values[p] *= std::pow(10.0, 2.0 * ((i % 3) - 1)) * std::pow(10.0, 2.0 * (((m.ja[p] - 1) % 3) - 1));
    for (int mode : {1, 2, 3, 4}) {
      Solver s(-2, 2, mode, 1);
      s.iparm[7] = 0;
      const Outcome o = solve13<double>(s, m);
      const std::string where = c.name + " mode " + std::to_string(mode);
      ASSERT_EQ(o.error, 0) << where;
      if (s.iparm[13] != 0) continue;  // perturbed pivots force refinement
      EXPECT_EQ(s.iparm[6], 0) << where;
      EXPECT_LT(o.berr, kBackwardErrorFactor * m.n * kEps) << where;
      ++checked;
    }
  }
  EXPECT_GE(checked, 8);
}

// The orderings of the condensed graph: minimum degree, nested dissection, AMD.
TEST(SymmetricMatchingStage, CondensedOrderingsSolveTheSaddlePoint) {
  const CsrMatrix m = vdx::test::kkt_saddle_point(60, 30, 5, 0.0, Storage::upper);
  const vdx::test::Inertia expected = dense_inertia(m);
  for (int order : {0, 2, 3, 4}) {
    Solver s(-2, order, 2, 1);
    const Outcome o = solve13<double>(s, m);
    ASSERT_EQ(o.error, 0) << "order " << order;
    EXPECT_LT(o.berr, kBackwardErrorFactor * m.n * kEps) << "order " << order;
    EXPECT_EQ(o.positive, expected.positive) << "order " << order;
    EXPECT_EQ(o.negative, expected.negative) << "order " << order;
  }
}

// The complex kinds match on the moduli (modes 3 and 4 as 1 and 2; every other positive
// mode, 5 and above, as their product matching).
TEST(SymmetricMatchingStage, ComplexIndefiniteKindsSolveInEveryMode) {
  struct Case {
    std::string name;
    CsrMatrix m;
    int mtype;
  };
  const std::vector<Case> cases = {
      {"cg20", file("cg20.mtx", true), 6},
      {"helmholtz", vdx::test::helmholtz_2d(12, 12, 2.0, 0.1, Storage::upper), 6},
      {"c30up", file("c30up.mtx", true), -4},
  };
  for (const Case& c : cases) {
    for (int mode : {1, 2, 3, 4, 5, 9}) {
      Solver s(c.mtype, 2, mode, 1);
      const Outcome o = solve13<std::complex<double>>(s, c.m);
      const std::string where = c.name + " mode " + std::to_string(mode);
      ASSERT_EQ(o.error, 0) << where;
      EXPECT_TRUE(o.arrays_unchanged) << where;
      EXPECT_LT(o.berr, kBackwardErrorFactor * c.m.n * kEps) << where;
      if (c.mtype == -4) {
        const vdx::test::Inertia expected = dense_inertia(c.m);
        EXPECT_EQ(o.positive, expected.positive) << where;
        EXPECT_EQ(o.negative, expected.negative) << where;
      }
      EXPECT_TRUE(s.store().padded_ia.empty()) << where;
    }
  }
}

// The stage's results: the symmetric order is a permutation with every 2x2
// block adjacent; the symmetric factors scale the matrix into |s_i a_ij s_j| <=
// 1 (up to rounding) with both halves of the factor array positive and finite.
TEST(SymmetricMatchingStage, SymmetricOrderAndScalingFactors) {
  const CsrMatrix m = vdx::test::kkt_saddle_point(30, 12, 9, 0.0, Storage::upper);
  for (int mode : {1, 3}) {
    Solver s(-2, 2, mode, 1);
    ASSERT_EQ(s.call<double>(11, &m, nullptr, nullptr), 0) << mode;
    const vdx::driver::AnalysisStore& st = s.store();
    ASSERT_EQ(st.matching_perm.size(), static_cast<std::size_t>(m.n));
    std::vector<int> seen(m.n, 0);
    for (int v : st.matching_perm) {
      ASSERT_GE(std::abs(v), 1);
      ASSERT_LE(std::abs(v), m.n);
      ++seen[std::abs(v) - 1];
    }
    for (int c : seen) EXPECT_EQ(c, 1);
    ASSERT_EQ(st.scaling_factors.size(), 2 * static_cast<std::size_t>(m.n));
    for (double f : st.scaling_factors) EXPECT_TRUE(std::isfinite(f) && f > 0.0);
    if (mode == 1) {
      // The product matching's scaling leaves no scaled entry above 1.
      for (int i = 0; i < m.n; ++i)
        for (int p = m.ia[i] - 1; p < m.ia[i + 1] - 1; ++p) {
          const int j = m.ja[p] - 1;
          EXPECT_LE(std::fabs(st.scaling_factors[i] * m.values[p] * st.scaling_factors[j]), 1.0 + 1e-12);
        }
    }
  }
}

// The log-determinant of a scaled factorization is that of the caller's matrix.
TEST(SymmetricMatchingStage, LogDeterminantIsCorrectedForTheScaling) {
  const CsrMatrix m = vdx::test::kkt_saddle_point(25, 10, 4, 0.0, Storage::upper);
  const auto lu = vdx::test::lu_factor(vdx::test::dense_from_csr<double>(m, vdx::test::Mirror::symmetric));
  const double expected = vdx::test::log_determinant(lu).log_abs;
  for (int mode : {1, 2, 3, 4}) {
    Solver s(-2, 2, mode, 1);
    s.iparm[32] = 1;
    ASSERT_EQ(s.call<double>(12, &m, nullptr, nullptr), 0) << mode;
    EXPECT_NEAR(s.dparm[32], expected, 1e-9 * std::max(1.0, std::fabs(expected))) << mode;
  }
}

// NaN values are refused (-1) before any matching runs, and the caller's arrays
// stay as they were; a mode above 4 is error -6.
TEST(SymmetricMatchingStage, RefusesNaNValuesAndUnknownModes) {
  struct Case {
    int mtype;
    CsrMatrix m;
  };
  std::vector<Case> cases = {{-2, vdx::test::kkt_saddle_point(20, 8, 1, 0.0, Storage::upper)},
                             {11, vdx::test::convection_diffusion_2d(6, 6, 0.5)}};
  for (Case& c : cases) {
    for (int mode : {1, 3}) {
      CsrMatrix bad = c.m;
      bad.values[bad.values.size() / 2] = std::numeric_limits<double>::quiet_NaN();
      const CsrMatrix before = bad;
      Solver s(c.mtype, 2, mode, 1);
      std::vector<double> values = bad.values;
      EXPECT_EQ(s.call<double>(11, &bad, nullptr, nullptr, values.data()), VANDRIX_ERROR_INPUT) << c.mtype;
      EXPECT_EQ(bad.ia, before.ia);
      EXPECT_EQ(bad.ja, before.ja);
      for (std::size_t k = 0; k < values.size(); ++k)
        EXPECT_TRUE(values[k] == before.values[k] || (std::isnan(values[k]) && std::isnan(before.values[k])));
    }
    Solver s(c.mtype, 2, 5, 1);
    EXPECT_EQ(s.call<double>(11, &c.m, nullptr, nullptr), VANDRIX_ERROR_PREORDERING) << c.mtype;
  }
  // The complex unsymmetric kind takes mode 5 as its product matching on the moduli.
  const CsrMatrix cw = file("c_west0067.mtx", false);
  Solver s(13, 2, 5, 1);
  const Outcome o = solve13<std::complex<double>>(s, cw);
  ASSERT_EQ(o.error, 0);
  EXPECT_LT(o.berr, kBackwardErrorFactor * cw.n * kEps);
}

// Phases 22 and 23 with iparm(21) = 2 recompute the scaling from new values
// (here the matrix scaled by wildly varying row and column factors); the solves
// then use exactly the new factors. Kinds without a recomputation return -1
// instead of ending the process.
TEST(SymmetricMatchingStage, RecomputedScalingOfPhases22And23) {
  struct Case {
    std::string name;
    CsrMatrix m;
    int mtype;
  };
  const std::vector<Case> cases = {
      {"convection", vdx::test::convection_diffusion_2d(12, 12, 0.7), 11},
      {"west0479", file("west0479.mtx", false), 11},
      {"c_west0067", file("c_west0067.mtx", false), 13},
      {"kkt", vdx::test::kkt_saddle_point(40, 20, 2, 0.0, Storage::upper), -2},
  };
  for (const Case& c : cases) {
    // D A D with D = diag(10^(+-3)) alternating: the same pattern, other
    // values.
    CsrMatrix changed = c.m;
    const int w = c.m.is_complex ? 2 : 1;
    for (int i = 0; i < c.m.n; ++i)
      for (int p = c.m.ia[i] - 1; p < c.m.ia[i + 1] - 1; ++p) {
        const int j = c.m.ja[p] - 1;
        const double f = std::pow(10.0, 3.0 * ((i % 3) - 1)) * std::pow(10.0, 3.0 * ((j % 3) - 1));
        for (int k = 0; k < w; ++k) changed.values[static_cast<std::size_t>(p) * w + k] *= f;
      }
    for (int phase : {22, 23}) {
      Solver s(c.mtype, 2, 1, 1, 2);
      ASSERT_EQ(s.call<double>(11, &c.m, nullptr, nullptr), 0) << c.name;
      const std::vector<double> before = s.store().scaling_factors;
      const std::vector<int> matching = s.store().matching_perm;
      Outcome o;
      if (c.m.is_complex) {
        using C = std::complex<double>;
        std::vector<C> b = random_rhs<C>(c.m.n, 5), x(b.size());
        const std::vector<C> b0 = b;
        ASSERT_EQ(s.call<C>(phase, &changed, b.data(), x.data()), 0) << c.name;
        if (phase == 22) {
          ASSERT_EQ(s.call<C>(33, &changed, b.data(), x.data()), 0) << c.name;
        }
        o.berr = vdx::test::backward_error<C>(changed, vdx::test::Mirror::none, std::span<const C>(x),
                                              std::span<const C>(b0));
      } else {
        std::vector<double> b = random_rhs<double>(c.m.n, 5), x(b.size());
        const std::vector<double> b0 = b;
        ASSERT_EQ(s.call<double>(phase, &changed, b.data(), x.data()), 0) << c.name;
        if (phase == 22) {
          ASSERT_EQ(s.call<double>(33, &changed, b.data(), x.data()), 0) << c.name;
        }
        o.berr = vdx::test::backward_error<double>(changed, vdx::test::mirror_of(c.mtype), std::span<const double>(x),
                                                   std::span<const double>(b0));
      }
      EXPECT_LT(o.berr, kBackwardErrorFactor * c.m.n * kEps) << c.name << " phase " << phase;
      EXPECT_NE(s.store().scaling_factors, before) << c.name;
      EXPECT_EQ(s.store().matching_perm, matching) << c.name;
    }
  }
  // Kinds 6 and -4 have no recomputation: -1, and the message at a positive
  // message level.
  const CsrMatrix cg20 = file("cg20.mtx", true);
  for (int mtype : {6, -4}) {
    Solver s(mtype, 2, 1, 1, 2);
    ASSERT_EQ(s.call<std::complex<double>>(11, &cg20, nullptr, nullptr), 0);
    s.msglvl = 1;
    int error = 0;
    const std::string out =
        vdx::test::capture_fd(1, [&] { error = s.call<std::complex<double>>(22, &cg20, nullptr, nullptr); });
    EXPECT_EQ(error, VANDRIX_ERROR_INPUT) << mtype;
    EXPECT_NE(out.find("System error in VANDRIX "), std::string::npos) << mtype;
  }
}

// The saddle-point modes also serve the unsymmetric real kind: the constraint
// rows are matched against the leading columns, the pairs become 2-cycles of
// the row matching.
TEST(SymmetricMatchingStage, SaddlePointModesOfTheUnsymmetricKind) {
  const CsrMatrix m = vdx::test::kkt_saddle_point(40, 20, 8, 0.0, Storage::full);
  for (int mode : {3, 4}) {
    Solver s(11, 2, mode, 1);
    const Outcome o = solve13<double>(s, m);
    ASSERT_EQ(o.error, 0) << mode;
    EXPECT_TRUE(o.arrays_unchanged) << mode;
    EXPECT_LT(o.berr, kBackwardErrorFactor * m.n * kEps) << mode;
    // The matching is a permutation made of 1- and 2-cycles.
    const std::vector<int>& mp = s.store().matching_perm;
    for (int j = 0; j < m.n; ++j) EXPECT_EQ(mp[mp[j] - 1], j + 1) << mode;
  }
}

// A trailing Schur block stays out of the symmetric matching: it ends the order
// as 1x1 pivots, unscaled.
TEST(SymmetricMatchingStage, SchurBlockStaysOutOfTheMatching) {
  const CsrMatrix m = vdx::test::kkt_saddle_point(30, 10, 6, 0.0, Storage::upper);
  const int nschur = 4;
  for (int mode : {1, 2, 3, 4}) {
    Solver s(-2, 2, mode, 1);
    s.iparm[37] = nschur;
    ASSERT_EQ(s.call<double>(11, &m, nullptr, nullptr), 0) << mode;
    const vdx::driver::AnalysisStore& st = s.store();
    for (int k = m.n - nschur; k < m.n; ++k) {
      EXPECT_EQ(std::abs(st.matching_perm[k]), k + 1) << mode;
      EXPECT_EQ(st.scaling_factors[k], 1.0) << mode;
      EXPECT_EQ(st.symbolic.perm[k], k + 1) << mode;
    }
  }
}

// Two factor slots: a recomputed scaling for slot 2 retires the factor of slot
// 1, made with the old factors, so that slot 1's next solve factors anew and
// never mixes two scalings.
TEST(SymmetricMatchingStage, RecomputedScalingRetiresFactorsOfOtherSlots) {
  const CsrMatrix a1 = vdx::test::convection_diffusion_2d(10, 10, 0.6);
  CsrMatrix a2 = a1;
  for (int i = 0; i < a2.n; ++i)
    for (int p = a2.ia[i] - 1; p < a2.ia[i + 1] - 1; ++p) a2.values[p] *= std::pow(10.0, 4.0 * ((i % 2) - 0.5));
  Solver s(11, 2, 1, 1, 2);
  s.maxfct = 2;
  ASSERT_EQ(s.call<double>(11, &a1, nullptr, nullptr), 0);
  s.mnum = 1;
  ASSERT_EQ(s.call<double>(22, &a1, nullptr, nullptr), 0);
  s.mnum = 2;
  ASSERT_EQ(s.call<double>(22, &a2, nullptr, nullptr), 0);
  s.mnum = 1;
  s.iparm[7] = 0;  // no refinement: the solve alone must be right
  std::vector<double> b = random_rhs<double>(a1.n, 3), x(b.size());
  const std::vector<double> b0 = b;
  ASSERT_EQ(s.call<double>(33, &a1, b.data(), x.data()), 0);
  EXPECT_LT(vdx::test::backward_error<double>(a1, vdx::test::Mirror::none, std::span<const double>(x),
                                              std::span<const double>(b0)),
            kBackwardErrorFactor * a1.n * kEps);
}

// Matching without scaling (iparm(11) = 0): the symmetric order alone, unit
// factors.
TEST(SymmetricMatchingStage, MatchingWithoutScalingSolves) {
  const CsrMatrix m = file("tumorAntiAngiogenesis_2.mtx", true);
  for (int mtype_mode : {1, 2}) {
    Solver s(-2, 2, mtype_mode, 0);
    const Outcome o = solve13<double>(s, m);
    ASSERT_EQ(o.error, 0);
    EXPECT_LT(o.berr, kBackwardErrorFactor * m.n * kEps);
    for (double f : s.store().scaling_factors) EXPECT_EQ(f, 1.0);
  }
}

// The domain-split mode (iparm(51) = 2, iparm(52) groups) after the symmetric matching: for
// kind -2 the matching stage drops it when its dissection has fewer levels than groups, and
// the factorization then runs the ordinary parallel LDL^T; kept, the domain-split driver
// runs. The complex symmetric indefinite kinds (-4, 6) are not dropped there: the ordering
// decides on its own domain count, and their factorization never runs the domain-split
// driver. iparm(51) reads back as the request settled on entry in every case, and every
// solution meets the tolerance.
TEST(SymmetricMatchingStage, OnlyTheRealIndefiniteKindDropsTheDomainSplitModeAtTheMatching) {
  struct Case {
    std::string name;
    CsrMatrix m;
    int kind;
    int groups;           // iparm(52)
    bool kept;            // the domain-split mode survives the analysis
    bool split_factor;    // the domain-split driver computes the factor
  };
  const std::vector<Case> cases = {
      {"indefinite 30x30, 2 groups", vdx::test::shifted_indefinite_laplacian_2d(30, 30, 1.3, Storage::upper), -2, 2,
       true, true},
      {"indefinite 30x30, 4 groups", vdx::test::shifted_indefinite_laplacian_2d(30, 30, 1.3, Storage::upper), -2, 4,
       true, true},
      {"indefinite 30x30, 8 groups", vdx::test::shifted_indefinite_laplacian_2d(30, 30, 1.3, Storage::upper), -2, 8,
       false, false},
      {"kkt, 2 groups", vdx::test::kkt_saddle_point(40, 25, 3, 0.0, Storage::upper), -2, 2, false, false},
      {"helmholtz 30x30, 2 groups", vdx::test::helmholtz_2d(30, 30, 2.0, 0.1, Storage::upper), 6, 2, true, false},
      {"helmholtz 30x30, 8 groups", vdx::test::helmholtz_2d(30, 30, 2.0, 0.1, Storage::upper), 6, 8, false, false},
      {"c30up, 2 groups", file("c30up.mtx", true), -4, 2, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " kind " + std::to_string(c.kind));
    vdx::test::EntryHandle h(c.m, c.kind);
    h.iparm[0] = 1;
    h.iparm[1] = 2;   // nested dissection
    h.iparm[2] = 2;   // two threads
    h.iparm[7] = 10;  // refinement steps
    h.iparm[10] = 1;  // symmetric scaling
    h.iparm[12] = 1;  // symmetric matching
    h.iparm[50] = 2;
    h.iparm[51] = c.groups;
    ASSERT_EQ(h.run(11), 0);
    EXPECT_EQ(h.iparm[50], 2);
    EXPECT_EQ(h.cb().mpp_mode, c.kept ? 2 : 0);
    EXPECT_EQ(h.cb().mpptest_mode, c.kept ? 2 : 0);
    EXPECT_EQ(h.cb().mpp_domains, c.kept ? c.groups : 1);
    ASSERT_EQ(h.run(23), 0);
    ASSERT_NE(h.factor(), nullptr);
    EXPECT_EQ(h.factor()->domain_split, c.split_factor);
    EXPECT_LT(h.backward_error(), kBackwardErrorFactor * c.m.n * kEps);
  }
}

}  // namespace

