// A careless host: iparm holds whatever its memory held before vandrixinit (and, in half the
// runs, a few entries are overwritten after it), then the host runs the phases of one solve.
// Whatever the values, every call returns 0 or a negative error code, the process goes on, and
// nothing trips the sanitizers; a watchdog turns a hang into a failure.
#include <gtest/gtest.h>
#include <omp.h>
#include <vandrix.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/entry_handle.h"
#include "support/generators.h"
#include "support/test_support.h"
#include "support/watchdog.h"

namespace vdx::test {
namespace {

struct KindMatrix {
  int mtype;
  CsrMatrix m;
};

std::vector<KindMatrix> small_systems() {
  return {
      {1, convection_diffusion_2d(5, 5, 0.5)},
      {2, laplacian_2d(5, 5, Storage::upper)},
      {-2, kkt_saddle_point(12, 6, 7, 0.0, Storage::upper)},
      {3, complex_shifted_laplacian_2d(5, 5, {0.5, 0.3}, Storage::full)},
      {4, hermitian_positive_definite_2d(5, 5, Storage::upper)},
      {-4, hermitian_positive_definite_2d(4, 6, Storage::upper)},
      {6, helmholtz_2d(5, 5, 3.0, 0.1, Storage::upper)},
      {11, random_unsymmetric(30, 3, 11, false)},
      {13, random_unsymmetric(30, 3, 13, true)},
  };
}

// A value a careless host may hold in an iparm entry: small counts and flags most of the
// time, then large values, the extremes and arbitrary bit patterns.
int careless_value(std::mt19937& rng) {
  static const int extremes[] = {INT_MIN, INT_MIN + 1, INT_MAX, -1, 1 << 20, 1 << 30, -(1 << 30), 100000, 2147483646};
  const unsigned kind = rng() % 10;
  if (kind < 4) return static_cast<int>(rng() % 14) - 3;
  if (kind < 6) return static_cast<int>(rng() % 1101) - 100;
  if (kind < 7) return extremes[rng() % (sizeof(extremes) / sizeof(extremes[0]))];
  return static_cast<int>(rng());
}

int runs_for_build() {
#if defined(__SANITIZE_ADDRESS__)
  return 900;
#else
  return 2700;
#endif
}

TEST(CarelessHost, RandomParametersNeverEndTheProcess) {
  const std::vector<KindMatrix> systems = small_systems();
  // VANDRIX_CARELESS_RUNS=k sets the number of runs (a longer campaign by hand).
  const char* runs_text = std::getenv("VANDRIX_CARELESS_RUNS");
  const int runs = runs_text ? std::atoi(runs_text) : runs_for_build();
  std::mt19937 rng(20261227);
  // VANDRIX_CARELESS_TRACE=1 prints every run's parameters, to replay a failing one.
  const bool trace = std::getenv("VANDRIX_CARELESS_TRACE") != nullptr;
  // VANDRIX_CARELESS_ONLY=k runs run k alone (the runs before it are drawn, not run).
  const char* only_text = std::getenv("VANDRIX_CARELESS_ONLY");
  const int only = only_text ? std::atoi(only_text) : -1;
  int solved = 0;
  under_watchdog(900, "careless host runs", [&] {
    for (int run = 0; run < runs; ++run) {
      const KindMatrix& s = systems[static_cast<std::size_t>(run) % systems.size()];
      CsrMatrix m = s.m;
      void* pt[64] = {};
      int iparm[64];
      double dparm[64];
      for (int& v : iparm) v = careless_value(rng);
      for (double& v : dparm) v = static_cast<double>(careless_value(rng));
      int mtype = s.mtype, solver = 0, error = 0;
      const bool skip = only >= 0 && run != only;
      if (!skip) vandrixinit(pt, &mtype, &solver, iparm, dparm, &error);
      ASSERT_LE(error, 0) << "run " << run;
      // Half the hosts also set a few options of their own, carelessly, and a quarter many.
      if (const unsigned careless = rng() % 4; careless < 3) {
        const int changes = careless < 2 ? 1 + static_cast<int>(rng() % 4) : 8 + static_cast<int>(rng() % 13);
        for (int k = 0; k < changes; ++k) iparm[rng() % 64] = careless_value(rng);
      }
      // Thread counts the runtime can start are used as given; the campaign keeps those small
      // so that it runs in bounded time on a loaded machine (the values past the runtime's
      // limits, which are capped, stay as drawn).
      if (iparm[2] > 2 && iparm[2] <= 4 * omp_get_num_procs()) iparm[2] = 1 + iparm[2] % 2;
      int nrhs = 1 + static_cast<int>(rng() % 3);
      const std::size_t vpe = m.is_complex ? 2 : 1;
      std::vector<double> b(static_cast<std::size_t>(m.n) * nrhs * vpe, 1.0), x(b.size(), 0.0);
      std::vector<int> perm(static_cast<std::size_t>(m.n), 0);
      // Behind its nnz column indices ja carries one change mark per entry, which selective
      // refactorization (iparm(41) >= 1) reads: the array is as long as that option needs.
      std::vector<int> ja = m.ja;
      for (int e = 0; e < m.nnz(); ++e) ja.push_back(rng() % 3 == 0 ? 1 : 0);
      if (rng() % 4 == 0)  // a valid permutation, for the hosts that ask to give one
        for (int i = 0; i < m.n; ++i) perm[static_cast<std::size_t>(i)] = m.n - i;
      int maxfct = 1, mnum = 1, msglvl = 0;
      if (skip) continue;
      if (trace) {
        std::fprintf(stderr, "run %d kind %d nrhs %d iparm", run, mtype, nrhs);
        for (int v : iparm) std::fprintf(stderr, " %d", v);
        std::fprintf(stderr, "\n");
      }
      for (int phase : {11, 12, 13, 33, 22, 33, 0, -1}) {
        error = 12345;
        vandrix(pt, &maxfct, &mnum, &mtype, &phase, &m.n, m.values.data(), m.ia.data(), ja.data(), perm.data(),
                &nrhs, iparm, &msglvl, b.data(), x.data(), &error, dparm);
        ASSERT_LE(error, 0) << "run " << run << " kind " << mtype << " phase " << phase;
        if (phase == 13 && error == 0) ++solved;
      }
      // The handle is released whatever the phases did (the iterative path, not built yet,
      // answers its release with "not available").
      int phase = -1;
      vandrix(pt, &maxfct, &mnum, &mtype, &phase, &m.n, m.values.data(), m.ia.data(), ja.data(), perm.data(),
              &nrhs, iparm, &msglvl, b.data(), x.data(), &error, dparm);
      EXPECT_LE(error, 0);
    }
  });
  // The campaign reaches the solves, not only the input checks.
  if (only < 0) {
    EXPECT_GT(solved, runs / 10);
    std::printf("careless host: %d of %d runs solved in phase 13\n", solved, runs);
  }
}

constexpr double eps = 2.220446049250313e-16;

// Caller values that used to reach a count, a team size or an allocation unchecked: each
// returns an error or runs capped, and the process goes on.
TEST(CallerValues, CountsAreValidatedOrCapped) {
  enum Expect { runs, fails, either };  // runs: succeeds, capped or ignored
  struct Case {
    const char* what;
    int entry;  // iparm entry (1-based) set after vandrixinit; 0 for none
    int value;
    int nrhs;
    Expect expect;
  };
  const Case cases[] = {
      {"iparm(3) = 2^31 - 1", 3, 2147483647, 1, runs},
      {"iparm(3) = 100000", 3, 100000, 1, runs},
      {"nrhs = 2^30", 0, 0, 1 << 30, fails},
      {"iparm(38) = n + 5", 38, 36 + 5, 1, runs},
      {"iparm(38) = -7", 38, -7, 1, runs},
      // More simulated processes than domains drop the domain-split mode.
      {"iparm(52) = 2^20 with the domain-split mode", 52, 1 << 20, 1, runs},
      {"iparm(52) = 2^31 - 1 with the domain-split mode", 52, 2147483647, 1, either},
      {"iparm(52) = -5 with the domain-split mode", 52, -5, 1, fails},
      {"iparm(4) = INT_MIN", 4, INT_MIN, 1, fails},
      {"iparm(8) = INT_MIN", 8, INT_MIN, 1, fails},
      {"iparm(10) = INT_MIN", 10, INT_MIN, 1, fails},
      {"iparm(8) = 2^31 - 1", 8, 2147483647, 1, runs},
      {"iparm(30) = 2^30", 30, 1 << 30, 1, either},
      {"iparm(30) = INT_MIN", 30, INT_MIN, 1, either},
      {"iparm(39) = 2^31 - 1", 39, 2147483647, 1, runs},
      {"iparm(49) = 2^30", 49, 1 << 30, 1, either},
      {"iparm(50) = 2^30", 50, 1 << 30, 1, either},
      {"iparm(53) = 2^30", 53, 1 << 30, 1, either},
      {"iparm(53) = -3", 53, -3, 1, either},
      {"iparm(54) = 2^30", 54, 1 << 30, 1, either},
      {"iparm(26) = INT_MIN", 26, INT_MIN, 1, either},
      {"iparm(31) = 2^30", 31, 1 << 30, 1, either},
  };
  struct Kind {
    int mtype;
    CsrMatrix m;
  };
  const Kind kinds[] = {{2, laplacian_2d(6, 6, Storage::upper)},
                        {-2, kkt_saddle_point(24, 12, 3, 0.0, Storage::upper)},
                        {11, random_unsymmetric(36, 3, 5, false)}};
  for (const Kind& k : kinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", kind " + std::to_string(k.mtype));
      EntryHandle h(k.m, k.mtype);
      h.iparm[0] = 1;
      h.iparm[2] = 2;
      if (c.entry == 52) h.iparm[50] = 1;
      if (c.entry != 0) h.iparm[c.entry - 1] = c.value;
      h.nrhs = c.nrhs;
      const int error = h.run(13);
      if (c.expect == runs) {
        ASSERT_EQ(error, 0);
      }
      if (c.expect == fails) {
        EXPECT_LT(error, 0);
      }
      EXPECT_LE(error, 0);
      if (error == 0) {
        EXPECT_LT(h.backward_error(), 100 * k.m.n * eps);
        if (c.entry == 3) {
          EXPECT_GE(h.iparm[2], 1);  // written back as a count the runtime can start
          EXPECT_LE(h.iparm[2], std::max(1, 4 * omp_get_num_procs()));
        }
      }
      h.nrhs = 1;  // the destructor's release reads nothing of b
    }
  }
}

// A numerical phase after a valid analysis with ia or ja changed (same entry count) is
// refused; the analysis and the factor are kept and still solve the original system.
TEST(CallerValues, ChangedPatternAfterAnalysisIsRefused) {
  struct Kind {
    int mtype;
    CsrMatrix m;
  };
  const Kind kinds[] = {{2, laplacian_2d(6, 6, Storage::upper)},
                        {-2, kkt_saddle_point(12, 6, 3, 0.0, Storage::upper)},
                        {11, random_unsymmetric(30, 3, 5, false)},
                        {13, random_unsymmetric(30, 3, 6, true)}};
  for (const Kind& k : kinds) {
    for (int phase : {22, 33, 23}) {
      for (int change = 0; change < 3; ++change) {
        SCOPED_TRACE("kind " + std::to_string(k.mtype) + " phase " + std::to_string(phase) + " change " +
                     std::to_string(change));
        EntryHandle h(k.m, k.mtype);
        h.iparm[2] = 2;
        ASSERT_EQ(h.run(12), 0);
        CsrMatrix original = h.m;
        switch (change) {
          case 0:  // ia not monotone: row 3 starts past the end, same ia(n+1)
            h.m.ia[2] = h.m.ia[static_cast<std::size_t>(h.m.n)] + 7;
            break;
          case 1: {  // a column index moved within its row's range (still sorted and in range)
            const std::size_t row = 1, first = static_cast<std::size_t>(h.m.ia[row] - 1);
            const std::size_t last = static_cast<std::size_t>(h.m.ia[row + 1] - 2);
            h.m.ja[last] = std::min(h.m.ja[last] + 1, h.m.n);
            if (h.m.ja[last] == original.ja[last]) h.m.ja[first] = h.m.ja[first] - 1 >= 1 ? h.m.ja[first] - 1 : 1;
            break;
          }
          default:  // one entry moved from one row to the next (ia changed, still monotone)
            h.m.ia[3] -= 1;
            break;
        }
        ASSERT_TRUE(h.m.ia != original.ia || h.m.ja != original.ja) << "the fixture changed nothing";
        EXPECT_EQ(h.run(phase), -1);
        h.m = original;
        std::fill(h.x.begin(), h.x.end(), 0.0);
        ASSERT_EQ(h.run(33), 0);
        EXPECT_LT(h.backward_error(), 100 * k.m.n * eps);
      }
    }
  }
}

}  // namespace
}  // namespace vdx::test
