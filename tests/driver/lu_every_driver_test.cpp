// The complex LU kinds 3 and 13 and the single-precision factor of kinds 1 and 11 through
// every factorization driver of `vandrix`: sequential (one thread), dataflow (four threads,
// iparm(24) = 0), two-level (four threads, iparm(24) = 1) and fixed-order (iparm(34) = 1 on
// an analysis with four domains).
//   - phase 13 with nrhs 1 and 8, plain, transposed (iparm(12) = 1) and conjugate
//     transposed (iparm(12) = 2) solves: backward error below k n eps after refinement;
//     kind 13 with its default matching and scaling solves w156 and c_west0067;
//   - the complex log-determinant (dparm(33)) and its phase (dparm(32), modulo 2 pi) equal
//     those of the dense LU;
//   - the fixed-order driver gives a bitwise identical factor for 1 to 8 threads;
//   - a single-precision factor refines to a double backward error on every driver, and a
//     value beyond the single range fails the factorization on the parallel drivers too.
#include <gtest/gtest.h>
#include <vandrix.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "driver/analysis.h"
#include "driver/control_block.h"
#include "driver/factorization.h"
#include "driver/reproducible_route.h"
#include "support/bitwise.h"
#include "support/dense_reference.h"
#include "support/generators.h"
#include "support/test_support.h"

namespace {

using namespace vdx;
using vdx::test::bitwise_equal;
using test::CsrMatrix;
using C = std::complex<double>;

constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr double kBackwardFactor = 20.0;  // after refinement: below this multiple of n eps
constexpr int kThreads = 4;               // the parallel drivers and the analysis's domains
constexpr int kMaxThreads = 8;

enum class Route { sequential, dataflow, two_level, fixed_order };
constexpr Route kRoutes[] = {Route::sequential, Route::dataflow, Route::two_level, Route::fixed_order};

const char* route_name(Route r) {
  switch (r) {
    case Route::sequential: return "sequential";
    case Route::dataflow: return "dataflow";
    case Route::two_level: return "two-level";
    case Route::fixed_order: return "fixed-order";
  }
  return "";
}

// A handle through the entry point with the defaults of the kind and the driver's settings.
// T is the value type of the right-hand sides (double or complex).
template <class T>
struct Solver {
  void* pt[64] = {};
  int iparm[64] = {};
  double dparm[64] = {};
  int maxfct = 1, mnum = 1, mtype, nrhs, msglvl = 0, error = 12345;
  CsrMatrix m;
  std::vector<int> perm;
  std::vector<T> b, x;

  Solver(const CsrMatrix& matrix, int kind, Route route, int rhs = 1) : mtype(kind), nrhs(rhs), m(matrix) {
    perm.assign(static_cast<std::size_t>(m.n), 0);
    b.resize(static_cast<std::size_t>(m.n) * static_cast<std::size_t>(nrhs));
    for (std::size_t k = 0; k < b.size(); ++k) {
      if constexpr (std::is_same_v<T, C>)
        b[k] = C(std::sin(0.37 * static_cast<double>(k) + 1.0), std::cos(0.21 * static_cast<double>(k)));
      else
        b[k] = std::sin(0.37 * static_cast<double>(k) + 1.0);
    }
    x.assign(b.size(), T{});
    int solver = 0, err = 0;
    vandrixinit(pt, &mtype, &solver, iparm, dparm, &err);
    iparm[VANDRIX_IPARM_THREADS - 1] = route == Route::sequential ? 1 : kThreads;
    iparm[VANDRIX_IPARM_TWO_LEVEL - 1] = route == Route::dataflow ? 0 : 1;
    iparm[VANDRIX_IPARM_REPRODUCIBLE - 1] = route == Route::fixed_order ? 1 : 0;
    iparm[VANDRIX_IPARM_LOGDET - 1] = 1;
  }
  Solver(const Solver&) = delete;
  Solver& operator=(const Solver&) = delete;
  ~Solver() { run(-1); }
  int run(int phase) {
    vandrix(pt, &maxfct, &mnum, &mtype, &phase, &m.n, m.values.data(), m.ia.data(), m.ja.data(), perm.data(), &nrhs,
            iparm, &msglvl, reinterpret_cast<double*>(b.data()), reinterpret_cast<double*>(x.data()), &error, dparm);
    return error;
  }
  const driver::AnalysisStore& store() const {
    return *static_cast<const driver::AnalysisStore*>(pt[driver::slot_symbolic]);
  }
  const driver::control_block& cb() const { return *driver::handle_control_block(const_cast<void**>(pt)); }
  const driver::NumericFactor* factor() const {
    const driver::factor_slot& s = driver::handle_factor_table(const_cast<void**>(pt))[mnum - 1];
    if (!driver::holds_factor(s)) return nullptr;
    return reinterpret_cast<const driver::NumericFactor*>(static_cast<std::uintptr_t>(s.values));
  }
  // The fixed-order driver must really be the one that runs when the analysis found domains
  // (a small matrix, arrowc, has only one: its request is not honoured).
  void expect_route(Route route) const {
    if (route != Route::fixed_order || cb().ndomains <= 1) return;
    const auto d = driver::reproducible_decision(cb(), store(), driver::read_call_options(iparm));
    EXPECT_EQ(d.route, driver::ReproducibleRoute::fixed_order) << d.reason;
  }
};

// The transpose of A (conjugated on request), as a CSR matrix.
CsrMatrix transpose(const CsrMatrix& a, bool conjugate) {
  std::vector<test::Triplet> t;
  for (int i = 0; i < a.n; ++i)
    for (int k = a.ia[static_cast<std::size_t>(i)] - 1; k < a.ia[static_cast<std::size_t>(i) + 1] - 1; ++k) {
      const auto kk = static_cast<std::size_t>(k);
      C v = a.is_complex ? C(a.values[2 * kk], a.values[2 * kk + 1]) : C(a.values[kk], 0.0);
      if (conjugate) v = std::conj(v);
      t.push_back({a.ja[kk], i + 1, v});
    }
  return test::csr_from_triplets(a.n, a.is_complex, t, test::Storage::full);
}

// The real convection-diffusion operator with the complex shift i*sigma on its diagonal.
CsrMatrix complex_convection_diffusion(int nx, int ny, double wind, double sigma) {
  const CsrMatrix r = test::convection_diffusion_2d(nx, ny, wind);
  std::vector<test::Triplet> t;
  for (int i = 0; i < r.n; ++i)
    for (int k = r.ia[static_cast<std::size_t>(i)] - 1; k < r.ia[static_cast<std::size_t>(i) + 1] - 1; ++k) {
      const int j = r.ja[static_cast<std::size_t>(k)];
      t.push_back({i + 1, j, C(r.values[static_cast<std::size_t>(k)], j == i + 1 ? sigma : 0.0)});
    }
  return test::csr_from_triplets(r.n, true, t, test::Storage::full);
}

struct Case {
  std::string name;
  CsrMatrix m;
  int kind;
};

CsrMatrix collection(const char* name) { return test::read_matrix_market(test::matrix_path(name), false); }

std::vector<Case> complex_cases() {
  const CsrMatrix shifted = test::complex_shifted_laplacian_2d(18, 18, C(-1.5, 0.7), test::Storage::full);
  const CsrMatrix convection = complex_convection_diffusion(18, 18, 1.2, 0.5);
  const CsrMatrix arrowc = collection("arrowc.mtx");
  return {
      {"complex shifted Laplacian", shifted, 3},
      {"complex shifted Laplacian", shifted, 13},
      {"complex convection-diffusion", convection, 3},
      {"complex convection-diffusion", convection, 13},
      {"random complex unsymmetric", test::random_unsymmetric(300, 4, 11, true), 13},
      {"arrowc", arrowc, 3},
      {"arrowc", arrowc, 13},
      {"ctina", collection("ctina.mtx"), 13},
      {"c_west0067", collection("c_west0067.mtx"), 13},
      {"w156", collection("w156.mtx"), 13},
  };
}

std::string trace(const Case& c, Route r) {
  return c.name + " kind " + std::to_string(c.kind) + " " + route_name(r);
}

TEST(ComplexLuDriversThreaded, SolvesPlainAndTransposedToRoundingOnEveryDriver) {
  for (const Case& c : complex_cases()) {
    const CsrMatrix at = transpose(c.m, false), ah = transpose(c.m, true);
    for (Route route : kRoutes) {
      for (int nrhs : {1, 8}) {
        for (int transposed : {0, 1, 2}) {
          SCOPED_TRACE(trace(c, route) + " nrhs " + std::to_string(nrhs) + " iparm(12) " +
                       std::to_string(transposed));
          Solver<C> s(c.m, c.kind, route, nrhs);
          s.iparm[VANDRIX_IPARM_TRANSPOSED - 1] = transposed;
          ASSERT_EQ(s.run(13), 0);
          s.expect_route(route);
          const CsrMatrix& op = transposed == 0 ? c.m : transposed == 1 ? at : ah;
          const double berr = test::backward_error<C>(op, test::Mirror::none, s.x, s.b, nrhs);
          EXPECT_LT(berr, kBackwardFactor * c.m.n * kEps);
        }
      }
    }
  }
}

TEST(ComplexLuDriversThreaded, LogDeterminantAndPhaseMatchTheDenseLu) {
  for (const Case& c : complex_cases()) {
    const auto ref = test::log_determinant(test::lu_factor(test::dense_from_csr<C>(c.m, test::Mirror::none)));
    ASSERT_FALSE(ref.singular) << c.name;
    for (Route route : kRoutes) {
      SCOPED_TRACE(trace(c, route));
      Solver<C> s(c.m, c.kind, route);
      ASSERT_EQ(s.run(12), 0);
      s.expect_route(route);
      // A perturbed pivot makes the factor that of a nearby matrix.
      if (s.iparm[VANDRIX_IPARM_PERTURBED - 1] != 0) continue;
      const double log_abs = s.dparm[VANDRIX_DPARM_LOGDET - 1];
      EXPECT_NEAR(log_abs, ref.log_abs, 1e-10 * std::max(1.0, std::abs(ref.log_abs)));
      const double phase = s.dparm[VANDRIX_DPARM_LOGDET_PHASE - 1];
      const double apart = std::remainder(phase - std::arg(ref.phase), 2.0 * std::numbers::pi);
      EXPECT_NEAR(apart, 0.0, 1e-8) << "phase " << phase << " reference " << std::arg(ref.phase);
    }
  }
}

// Phase 22 on one analysis (four domains) at 1 .. 8 threads: the same factor every time.
template <class T>
void expect_bitwise_reproducible(const CsrMatrix& m, int kind, bool single) {
  Solver<T> s(m, kind, Route::fixed_order);
  s.iparm[VANDRIX_IPARM_SINGLE - 1] = single ? 1 : 0;
  ASSERT_EQ(s.run(11), 0);
  ASSERT_GT(s.cb().ndomains, 1);
  driver::NumericFactor first;
  for (int t = 1; t <= kMaxThreads; ++t) {
    s.iparm[VANDRIX_IPARM_THREADS - 1] = t;
    ASSERT_EQ(s.run(22), 0) << "threads " << t;
    const auto d = driver::reproducible_decision(s.cb(), s.store(), driver::read_call_options(s.iparm));
    EXPECT_EQ(d.route, driver::ReproducibleRoute::fixed_order) << "threads " << t << ": " << d.reason;
    const driver::NumericFactor* f = s.factor();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->single_precision, single);
    if (t == 1) {
      first = *f;
      continue;
    }
    const std::string what = "threads " + std::to_string(t);
    EXPECT_TRUE(bitwise_equal(f->lnz, first.lnz)) << what;
    EXPECT_TRUE(bitwise_equal(f->unz, first.unz)) << what;
    EXPECT_TRUE(bitwise_equal(f->lnz32, first.lnz32)) << what;
    EXPECT_TRUE(bitwise_equal(f->unz32, first.unz32)) << what;
    EXPECT_TRUE(bitwise_equal(f->pivot, first.pivot)) << what;
    EXPECT_TRUE(bitwise_equal(f->jpiv, first.jpiv)) << what;
  }
}

TEST(ComplexLuDriversThreaded, FixedOrderFactorIsBitwiseIdenticalForOneToEightThreads) {
  for (const Case& c : complex_cases()) {
    if (c.m.n < 200) continue;  // the grid operators: enough supernodes for four domains
    SCOPED_TRACE(c.name + " kind " + std::to_string(c.kind));
    expect_bitwise_reproducible<C>(c.m, c.kind, false);
  }
}

// The single-precision factor (iparm(29) = 1) of the real LU kinds.
std::vector<Case> single_cases() {
  const CsrMatrix convection = test::convection_diffusion_2d(20, 20, 0.8);
  return {
      {"convection-diffusion", convection, 1},
      {"convection-diffusion", convection, 11},
      {"convection-diffusion, strong wind", test::convection_diffusion_2d(20, 20, 6.0), 11},
  };
}

TEST(SingleLuDriversThreaded, RefinesToDoublePrecisionBackwardErrorOnEveryDriver) {
  for (const Case& c : single_cases()) {
    for (Route route : kRoutes) {
      for (int nrhs : {1, 8}) {
        SCOPED_TRACE(trace(c, route) + " nrhs " + std::to_string(nrhs));
        Solver<double> s(c.m, c.kind, route, nrhs);
        s.iparm[VANDRIX_IPARM_SINGLE - 1] = 1;
        ASSERT_EQ(s.run(13), 0);
        s.expect_route(route);
        const driver::NumericFactor* f = s.factor();
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(f->single_precision);
        EXPECT_FALSE(f->lnz32.empty());
        EXPECT_GE(s.iparm[VANDRIX_IPARM_REFINE_STEPS - 1], 1);
        const double berr = test::backward_error<double>(s.m, test::Mirror::none, s.x, s.b, nrhs);
        EXPECT_LT(berr, kBackwardFactor * c.m.n * kEps);
      }
    }
  }
}

TEST(SingleLuDriversThreaded, FixedOrderSingleFactorIsBitwiseIdenticalForOneToEightThreads) {
  for (const Case& c : single_cases()) {
    SCOPED_TRACE(c.name + " kind " + std::to_string(c.kind));
    expect_bitwise_reproducible<double>(c.m, c.kind, true);
  }
}

TEST(SingleLuDriversThreaded, AValueBeyondTheSingleRangeFailsOnEveryDriver) {
  for (const Case& c : single_cases()) {
    for (Route route : kRoutes) {
      SCOPED_TRACE(trace(c, route));
      Solver<double> s(c.m, c.kind, route);
      s.iparm[VANDRIX_IPARM_SINGLE - 1] = 1;
      ASSERT_EQ(s.run(11), 0);
      // A whole row out of range (a single entry could be scaled back), nonsingular in double.
      for (int e = s.m.ia[0] - 1; e < s.m.ia[1] - 1; ++e) s.m.values[static_cast<std::size_t>(e)] *= 1e39;
      s.iparm[VANDRIX_IPARM_SCALING - 1] = 0;
      EXPECT_EQ(s.run(22), VANDRIX_ERROR_ZERO_PIVOT);
      EXPECT_EQ(s.factor(), nullptr);
    }
  }
}

}  // namespace
