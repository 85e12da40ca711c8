// The reproducible Cholesky factorization (iparm(34) = 1, kinds 2 and 4) through the entry:
// with one analysis, phases 22 and 33 give bitwise the same factor, log-determinant and
// solution whatever thread count they run on, and over repeated runs at seven threads; the
// solution meets a backward error of k n eps; the request is honoured (the fixed-order route).
#include <gtest/gtest.h>
#include <vandrix.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "driver/reproducible_route.h"
#include "support/bitwise.h"
#include "support/entry_handle.h"
#include "support/generators.h"
#include "support/test_support.h"

namespace {

using namespace vdx;
using test::CsrMatrix;
using test::Storage;
using test::bitwise_equal;

constexpr int kAnalysisThreads = 7;      // the domain count of the analysis follows it
constexpr int kRepeats = 12;             // repeated runs at seven threads
constexpr double kBackwardFactor = 50.0; // backward error below k n eps

struct Problem {
  std::string name;
  CsrMatrix m;
  int kind;
};

// A handle analysed on kAnalysisThreads threads with iparm(34) = 1, one right-hand side of
// varied entries and the log-determinant asked for.
struct Handle : test::EntryHandle {
  Handle(const CsrMatrix& matrix, int kind) : EntryHandle(matrix, kind) {
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = 1.0 + static_cast<double>((i * 7919) % 23) / 11.0;
    iparm[0] = 1;
    iparm[2] = kAnalysisThreads;
    iparm[32] = 1;
    iparm[33] = 1;
  }
};

// What one run of phases 22 and 33 gives.
struct Outcome {
  std::vector<double> lnz, x;
  double logdet = 0.0;
};

Outcome factor_and_solve(Handle& h, int threads, const std::string& what) {
  Outcome r;
  h.iparm[2] = threads;
  EXPECT_EQ(h.run(22), 0) << what;
  EXPECT_EQ(driver::reproducible_decision(h.cb(), h.store(), h.options()).route, driver::ReproducibleRoute::fixed_order)
      << what;
  const driver::NumericFactor* f = h.factor();
  if (f) r.lnz.assign(f->lnz.begin(), f->lnz.end());
  r.logdet = h.dparm[32];
  std::fill(h.x.begin(), h.x.end(), 0.0);
  EXPECT_EQ(h.run(33), 0) << what;
  r.x = h.x;
  return r;
}

void expect_same(const Outcome& a, const Outcome& b, const std::string& what) {
  EXPECT_TRUE(bitwise_equal(a.lnz, b.lnz)) << what << ": factor";
  EXPECT_TRUE(bitwise_equal(a.x, b.x)) << what << ": solution";
  EXPECT_TRUE(bitwise_equal(std::vector<double>{a.logdet}, std::vector<double>{b.logdet})) << what << ": logdet";
}

TEST(CholeskyReproducibleThreaded, OneAnalysisGivesTheSameFactorAndSolutionOnEveryThreadCount) {
  const std::vector<Problem> problems = {
      {"3D Poisson 16^3", test::laplacian_3d(16, 16, 16, Storage::upper), 2},
      {"bcsstk16", test::read_matrix_market(test::matrix_path("bcsstk16.mtx"), true), 2},
      {"Hermitian 40x40", test::hermitian_positive_definite_2d(40, 40, Storage::upper), 4},
  };
  for (const Problem& p : problems) {
    Handle h(p.m, p.kind);
    ASSERT_EQ(h.run(11), 0) << p.name;
    ASSERT_GT(h.cb().ndomains, 1) << p.name;
    const Outcome first = factor_and_solve(h, 1, p.name + " threads 1");
    ASSERT_FALSE(first.lnz.empty()) << p.name;
    EXPECT_LT(h.backward_error(), kBackwardFactor * p.m.n * std::numeric_limits<double>::epsilon()) << p.name;
    for (int t : {2, 4, 7}) {
      const std::string what = p.name + " threads " + std::to_string(t);
      expect_same(factor_and_solve(h, t, what), first, what);
    }
    for (int k = 0; k < kRepeats; ++k) {
      const std::string what = p.name + " run " + std::to_string(k) + " at 7 threads";
      expect_same(factor_and_solve(h, 7, what), first, what);
    }
  }
}

// Phase 13 repeated on one matrix: each call analyses again on the same thread count, so
// the domains and the solution are the same every time.
TEST(CholeskyReproducibleThreaded, RepeatedPhaseThirteenGivesOneSolution) {
  const CsrMatrix m = test::laplacian_3d(14, 14, 14, Storage::upper);
  std::vector<double> first;
  for (int k = 0; k < kRepeats; ++k) {
    Handle h(m, 2);
    ASSERT_EQ(h.run(13), 0) << k;
    if (k == 0) {
      first = h.x;
      EXPECT_LT(h.backward_error(), kBackwardFactor * m.n * std::numeric_limits<double>::epsilon());
      continue;
    }
    EXPECT_TRUE(bitwise_equal(h.x, first)) << "run " << k;
  }
}

}  // namespace
