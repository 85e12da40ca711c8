// Threaded vector kernels: the static split, the block engine, and every named kernel
// against the sequential result (copies and clears exact, reductions within rounding) for
// n = 0, n below the thread count and n = 10^6 at several thread counts.
#include "core/vector_kernels.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace {

using vdx::core::Block;
using vdx::core::Count;
using cplx = std::complex<double>;

constexpr Count kLarge = 1000000;
constexpr int kGuard = 3;  // sentinel entries behind every vector

// Returns 1, 3 and 8, plus the runtime's default team size when it is not already among them, so
// no count is tested twice. A default of 16 gives {1, 3, 8, 16}, while a default of 8 adds
// nothing.
std::vector<int> thread_counts() {
  std::vector<int> t{1, 3, 8};
  const int runtime = omp_get_max_threads();
  if (runtime != 1 && runtime != 3 && runtime != 8) t.push_back(runtime);
  return t;
}

// 0 covers the empty vector, 1 and 2 lie below both 3 and 8 threads, and 5 and 7 lie below 8 only.
// With 3 threads, 5 and 7 also leave a remainder.
std::vector<Count> sizes() { return {0, 1, 2, 5, 7, kLarge}; }

TEST(StaticSplit, ContiguousBlocksWithTheFirstRemainderThreadsOneLonger) {
  struct Case {
    Count n;
    int threads;
  };
  for (const Case c : {Case{0, 1}, Case{0, 8}, Case{1, 8}, Case{5, 8}, Case{7, 3}, Case{8, 8}, Case{10, 3},
                       Case{999, 1}, Case{kLarge + 1, 8}}) {
    SCOPED_TRACE(testing::Message() << "n = " << c.n << ", threads = " << c.threads);
    // The first r threads get q + 1 elements and the others get q. For n = 10 on 3 threads, q = 3
    // and r = 1, so the blocks are [0, 4), [4, 7) and [7, 10).
    const Count q = c.n / c.threads, r = c.n % c.threads;
    Count next = 0;
    for (int t = 0; t < c.threads; ++t) {
      const Block b = vdx::core::static_split(c.n, c.threads, t);
      EXPECT_EQ(b.end - b.begin, t < r ? q + 1 : q) << "thread " << t;
      // An empty block is checked for its length only, because its position is left open. With n =
      // 1 on 8 threads, threads 1 to 7 may report any begin as long as end equals it.
      if (b.begin < b.end) {
        EXPECT_EQ(b.begin, next) << "thread " << t;
        next = b.end;
      }
    }
    // Each non-empty block starts where the previous one ended, so reaching n here proves that
    // nothing was skipped or covered twice. For n = 0 next simply stays 0.
    EXPECT_EQ(next, c.n);
  }
  // Out-of-range thread numbers and empty counts own nothing.
  EXPECT_EQ(vdx::core::static_split(10, 3, 3).end, 0);
  EXPECT_EQ(vdx::core::static_split(-4, 3, 0).end, 0);
}

// The expected size is the number of full grains in n, capped by the requested thread count and
// never below one.
TEST(TeamSize, ShortVectorsAndNestedCallsUseOneThread) {
  const Count grain = vdx::core::grain_of<double>;
  EXPECT_EQ(vdx::core::team_size(0, 8, grain), 1);
  EXPECT_EQ(vdx::core::team_size(grain - 1, 8, grain), 1);
  EXPECT_EQ(vdx::core::team_size(3 * grain, 8, grain), 3);
  // The cap case needs 8 full grains within 10^8 elements, so a much larger grain would need a
  // larger count here.
  EXPECT_EQ(vdx::core::team_size(kLarge * 100, 8, grain), 8);
  // A request for zero or a negative number of threads still yields a usable team of one.
  EXPECT_EQ(vdx::core::team_size(kLarge, 0, grain), 1);
  EXPECT_EQ(vdx::core::team_size(kLarge, -2, grain), 1);
  int inside = -1;
#pragma omp parallel num_threads(2)
  {
#pragma omp single
    // If the runtime grants only one thread, the region is not active and team_size could rightly
    // return more than one, so 1 is stored instead. The single construct lets one thread write,
    // and the barrier at its end makes the value ready to read after the region.
    inside = omp_in_parallel() ? vdx::core::team_size(kLarge, 8, grain) : 1;
  }
  EXPECT_EQ(inside, 1);
}

// With a grain of one element every thread of the team takes part, also for n below the
// thread count; each element is visited by exactly one block.
TEST(ThreadedForEachBlock, VisitsEveryElementOnceOnTheRequestedTeam) {
  for (const int nproc : thread_counts())
    for (const Count n : sizes()) {
      SCOPED_TRACE(testing::Message() << "n = " << n << ", nproc = " << nproc);
      // The guard entries start at 0 and must stay 0, which exposes a block that runs past n.
      std::vector<int> visits(static_cast<std::size_t>(n) + kGuard, 0);
      // Several threads run the callback at once, so the counters are atomic. The visits entries
      // can be plain integers because the blocks must not overlap.
      std::atomic<int> calls{0};
      std::atomic<int> team{0};
      vdx::core::for_each_block(n, nproc, 1, [&](Count b, Count e) {
        calls.fetch_add(1);
        team.store(omp_get_num_threads());
        for (Count i = b; i < e; ++i) visits[static_cast<std::size_t>(i)] += 1;
      });
      for (Count i = 0; i < n; ++i) ASSERT_EQ(visits[static_cast<std::size_t>(i)], 1) << "element " << i;
      for (int g = 0; g < kGuard; ++g) EXPECT_EQ(visits[static_cast<std::size_t>(n) + g], 0);
      // With a grain of 1 there is one call per thread, and no thread gets an empty block: n = 5
      // with nproc = 8 means 5 calls on a team of 5. For n = 0 the callback must not run, so there
      // is no team size to check.
      const Count expected_calls = n <= 0 ? 0 : std::min<Count>(n, nproc);
      EXPECT_EQ(calls.load(), expected_calls);
      if (n > 0) {
        EXPECT_EQ(team.load(), std::min<Count>(n, nproc));
      }
    }
}

TEST(ThreadedSumBlocks, AddsTheBlockSumsExactly) {
  for (const int nproc : thread_counts())
    for (const Count n : sizes()) {
      // Integer sums do not depend on the order of addition, so the result can be compared
      // exactly. For n = 5, blocks of 2, 2 and 1 elements give 3 + 7 + 5 = 15. For n = 10^6 the
      // sum is 500000500000, which needs 64 bits.
      const auto sum = vdx::core::sum_blocks<std::int64_t>(n, nproc, 1, [](Count b, Count e) {
        std::int64_t s = 0;
        for (Count i = b; i < e; ++i) s += i + 1;
        return s;
      });
      EXPECT_EQ(sum, n * (n + 1) / 2) << "n = " << n << ", nproc = " << nproc;
    }
}

// Fills v with values that differ from 0 and from one another.
template <class T>
void fill_pattern(std::vector<T>& v, int seed) {
  for (std::size_t i = 0; i < v.size(); ++i) {
    // With seed 3 and i = 2, k is 17, which gives 18 for the real and integer types and 17.25 -
    // 17.5i for complex. The non-complex values stay within 1 to 100000, exact even in float, and
    // repeat after 100000 entries. Seeds must not be negative: k = -1 would give 0.
    const auto k = static_cast<std::int64_t>(i) * 7 + seed;
    if constexpr (std::is_same_v<T, cplx>)
      v[i] = cplx(static_cast<double>(k) + 0.25, -static_cast<double>(k) - 0.5);
    else
      v[i] = static_cast<T>(k % 100000 + 1);
  }
}

template <class T>
using ClearFn = void (*)(std::int64_t, T*, int);
// Callers name T explicitly. Without deduction, a lambda that captures nothing converts to this
// pointer type, which is how kernels with another signature are adapted.
template <class T>
using CopyFn = void (*)(std::int64_t, const T*, T*, int);

template <class T>
void check_clear(const char* name, ClearFn<T> clear) {
  SCOPED_TRACE(name);
  for (const int nproc : thread_counts())
    for (const Count n : sizes()) {
      SCOPED_TRACE(testing::Message() << "n = " << n << ", nproc = " << nproc);
      std::vector<T> x(static_cast<std::size_t>(n) + kGuard);
      fill_pattern(x, 1);
      // The snapshot holds the non-zero fill, so a kernel that cleared n + 1 entries would be
      // caught at the first guard entry.
      const std::vector<T> before = x;
      clear(n, x.data(), nproc);
      for (Count i = 0; i < n; ++i) ASSERT_EQ(x[static_cast<std::size_t>(i)], T{}) << "element " << i;
      for (int g = 0; g < kGuard; ++g)
        EXPECT_EQ(x[static_cast<std::size_t>(n) + g], before[static_cast<std::size_t>(n) + g]);
    }
  // A negative count must leave the whole vector alone, even with eight threads requested.
  std::vector<T> x(4);
  fill_pattern(x, 1);
  const std::vector<T> before = x;
  clear(-3, x.data(), 8);
  EXPECT_EQ(x, before);
}

template <class T>
void check_copy(const char* name, CopyFn<T> copy) {
  SCOPED_TRACE(name);
  for (const int nproc : thread_counts())
    for (const Count n : sizes()) {
      SCOPED_TRACE(testing::Message() << "n = " << n << ", nproc = " << nproc);
      std::vector<T> x(static_cast<std::size_t>(n) + kGuard), y(x.size());
      // The seeds differ by 8, so x and y disagree at every index (4 against 12 at index 0) and an
      // entry that was not copied cannot pass by chance.
      fill_pattern(x, 3);
      fill_pattern(y, 11);
      const std::vector<T> x0 = x, y0 = y;
      copy(n, x.data(), y.data(), nproc);
      EXPECT_EQ(x, x0);  // the source is never written
      for (Count i = 0; i < n; ++i) ASSERT_EQ(y[static_cast<std::size_t>(i)], x[static_cast<std::size_t>(i)]);
      for (int g = 0; g < kGuard; ++g) {
        const auto k = static_cast<std::size_t>(n) + g;
        EXPECT_EQ(y[k], y0[k]);
      }
    }
  std::vector<T> x(4), y(4);
  fill_pattern(x, 3);
  fill_pattern(y, 5);
  const std::vector<T> y0 = y;
  copy(0, x.data(), y.data(), 8);
  copy(-1, x.data(), y.data(), 8);
  EXPECT_EQ(y, y0);
}

TEST(ThreadedVectorKernels, ClearsWriteZerosToTheFirstNEntriesOnly) {
  check_clear<std::int32_t>("pvclri_", pvclri_);
  check_clear<double>("pvclrr_", pvclrr_);
  check_clear<float>("pvclrr_32_", pvclrr_32_);
  check_clear<cplx>("cclrr_", cclrr_);
}

TEST(ThreadedVectorKernels, CopiesAreExactFromSecondArgumentToThird) {
  check_copy<double>("pvmovxy_", pvmovxy_);
  check_copy<float>("pvmovxy_32_", pvmovxy_32_);
  check_copy<cplx>("cmovxy_", cmovxy_);
  check_copy<std::int64_t>("pimovxy_", pimovxy_);
  check_copy<std::int32_t>("pi4movxy_", pi4movxy_);
  check_copy<std::int64_t>("pjmovxy_", pjmovxy_);
  check_copy<std::int32_t>("pj4movxy_", pj4movxy_);
  // The one-thread block copies, adapted to the common signature.
  check_copy<std::int64_t>("pimrvxy_", [](std::int64_t n, const std::int64_t* x, std::int64_t* y, int) {
    pimrvxy_(n, x, y);
  });
  check_copy<std::int32_t>("pi4mrvxy_", [](std::int64_t n, const std::int32_t* x, std::int32_t* y, int) {
    pi4mrvxy_(n, x, y);
  });
}

// The fixed seed makes the values repeatable, and the guard entries are random too. n must not be
// negative, so callers with negative counts clamp them first.
std::vector<double> random_vector(Count n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::vector<double> v(static_cast<std::size_t>(n) + kGuard);
  for (double& e : v) e = dist(gen);
  return v;
}

std::vector<cplx> random_complex_vector(Count n, unsigned seed) {
  // The imaginary parts use a shifted seed, otherwise they would equal the real parts.
  const std::vector<double> re = random_vector(n, seed), im = random_vector(n, seed + 101);
  std::vector<cplx> v(re.size());
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = {re[i], im[i]};
  return v;
}

// The element-wise updates compute every entry with the same single operation whatever the
// split, so they equal the sequential loop exactly; entries past n stay untouched.
TEST(ThreadedVectorKernels, UpdatesEqualTheSequentialLoop) {
  const double a = -0.375;
  struct Update {
    const char* name;
    // One signature serves kernels on two and on three vectors; a kernel without z ignores it. The
    // caller compares all three vectors afterwards, so a write to the wrong operand shows up as
    // well.
    std::function<void(Count, double*, double*, double*, int)> run;      // kernel on (x, y, z)
    std::function<void(Count, double*, double*, double*)> reference;     // loop on (x, y, z)
  };
  const std::vector<Update> updates = {
      {"pvaxyry_", [](Count n, double* x, double* y, double*, int p) { pvaxyry_(n, x, y, p); },
       [](Count n, double* x, double* y, double*) { for (Count i = 0; i < n; ++i) y[i] = y[i] + x[i]; }},
      {"pvsxyry_", [](Count n, double* x, double* y, double*, int p) { pvsxyry_(n, x, y, p); },
       [](Count n, double* x, double* y, double*) { for (Count i = 0; i < n; ++i) y[i] = y[i] - x[i]; }},
      {"pvaxyrz_", [](Count n, double* x, double* y, double* z, int p) { pvaxyrz_(n, x, y, z, p); },
       [](Count n, double* x, double* y, double* z) { for (Count i = 0; i < n; ++i) z[i] = x[i] + y[i]; }},
      {"pvrmxay_", [a](Count n, double* x, double* y, double*, int p) { pvrmxay_(n, a, x, y, p); },
       [a](Count n, double* x, double* y, double*) { for (Count i = 0; i < n; ++i) y[i] = y[i] + a * x[i]; }},
      {"pvrxayx_", [a](Count n, double* x, double* y, double*, int p) { pvrxayx_(n, a, x, y, p); },
       [a](Count n, double* x, double* y, double*) { for (Count i = 0; i < n; ++i) x[i] = a * x[i] + y[i]; }},
  };
  for (const Update& u : updates)
    for (const int nproc : thread_counts())
      for (const Count n : {Count{-2}, Count{0}, Count{2}, Count{5}, kLarge}) {
        SCOPED_TRACE(testing::Message() << u.name << ", n = " << n << ", nproc = " << nproc);
        // For n = -2 the vectors hold just the guard entries, while the kernel still receives -2
        // and must change nothing.
        const Count len = std::max<Count>(n, 0);
        std::vector<double> x = random_vector(len, 1), y = random_vector(len, 2), z = random_vector(len, 3);
        // The reference loop works on copies of the same input. Whole vectors are compared below,
        // so the guard entries are covered without a separate loop.
        std::vector<double> rx = x, ry = y, rz = z;
        u.run(n, x.data(), y.data(), z.data(), nproc);
        u.reference(n, rx.data(), ry.data(), rz.data());
        EXPECT_EQ(x, rx);
        EXPECT_EQ(y, ry);
        EXPECT_EQ(z, rz);
      }
}

// |computed - exact| <= k n eps sum |terms|, with the exact sum taken in long double.
void expect_sum_within_rounding(double computed, long double exact, long double abs_sum, Count n) {
  constexpr double k = 2.0;
  // For n = 5 and abs_sum = 2 the bound is 2 * 5 * 2.2e-16 * 2, about 4.4e-15. For n = 0 it is
  // zero, so the computed value must then be exactly 0.
  const long double bound = k * static_cast<long double>(n) * std::numeric_limits<double>::epsilon() * abs_sum;
  EXPECT_LE(std::fabs(static_cast<long double>(computed) - exact), bound);
}

TEST(ThreadedVectorKernels, ReductionsEqualTheSequentialSumWithinRounding) {
  for (const int nproc : thread_counts())
    for (const Count n : sizes()) {
      SCOPED_TRACE(testing::Message() << "n = " << n << ", nproc = " << nproc);
      const std::vector<double> x = random_vector(n, 7), y = random_vector(n, 8);
      const std::vector<cplx> u = random_complex_vector(n, 9), w = random_complex_vector(n, 10);
      long double dot = 0, dot_abs = 0, sq = 0, csq = 0, zre = 0, zim = 0, zabs = 0;
      for (Count i = 0; i < n; ++i) {
        const auto k = static_cast<std::size_t>(i);
        // Converting one factor first makes the product itself long double; otherwise it would
        // already be rounded to double. Terms of mixed sign can cancel, so the bound uses dot_abs
        // and not the sum. Squares cannot cancel, and sq and csq serve as their own bounds.
        dot += static_cast<long double>(x[k]) * y[k];
        dot_abs += std::fabs(static_cast<long double>(x[k]) * y[k]);
        sq += static_cast<long double>(x[k]) * x[k];
        const long double ur = u[k].real(), ui = u[k].imag(), wr = w[k].real(), wi = w[k].imag();
        csq += ur * ur + ui * ui;
        zre += ur * wr - ui * wi;
        zim += ur * wi + ui * wr;
        zabs += std::abs(u[k]) * std::abs(w[k]);
      }
      expect_sum_within_rounding(pdscap1_(n, x.data(), y.data(), nproc), dot, dot_abs, n);
      expect_sum_within_rounding(pvnorm2_(n, x.data(), nproc), sq, sq, n);
      expect_sum_within_rounding(cnorm2_(n, u.data(), nproc), csq, csq, n);
      const cplx z = zscap1_(n, u.data(), w.data(), nproc);
      // Each part of the complex sum adds 2n real products while n counts complex entries, hence
      // the factor 2 on the sum of |u||w|.
      expect_sum_within_rounding(z.real(), zre, 2 * zabs, n);
      expect_sum_within_rounding(z.imag(), zim, 2 * zabs, n);
      // The dot product of a vector with itself is its squared norm, up to the summation order.
      expect_sum_within_rounding(pdscap1_(n, x.data(), x.data(), nproc), sq, sq, n);
      // A given team size always adds in the same order.
      EXPECT_EQ(pdscap1_(n, x.data(), y.data(), nproc), pdscap1_(n, x.data(), y.data(), nproc));
    }
}

TEST(VectorKernels, ComplexDotProductIsNotConjugated) {
  const cplx one_i(1, 1);
  // Conjugating either factor would give 2 instead of 2i.
  EXPECT_EQ(zscap1_(1, &one_i, &one_i, 1), cplx(0, 2));
  // (1 + i)(1 + i) + 2 i + (-i) 3 = 2i + 2i - 3i = i
  const std::vector<cplx> x{{1, 1}, {2, 0}, {0, -1}}, y{{1, 1}, {0, 1}, {3, 0}};
  // Conjugating x would give 2 + 5i here. The small integers make every step exact, so equality
  // holds with the terms spread over three threads.
  EXPECT_EQ(zscap1_(3, x.data(), y.data(), 3), cplx(0, 1));
  const cplx v(3, 4);
  // The result is the squared norm, 9 + 16, without a square root.
  EXPECT_EQ(cnorm2_(1, &v, 1), 25.0);
}

TEST(VectorKernels, NonPositiveCountsGiveZeroReductions) {
  const std::vector<double> x{1, 2, 3};
  const std::vector<cplx> z{{1, 1}};
  // The inputs are non-zero, so a kernel that read even one entry for these counts would return
  // something other than zero.
  for (const Count n : {Count{0}, Count{-5}}) {
    EXPECT_EQ(pdscap1_(n, x.data(), x.data(), 8), 0.0);
    EXPECT_EQ(pvnorm2_(n, x.data(), 8), 0.0);
    EXPECT_EQ(cnorm2_(n, z.data(), 8), 0.0);
    EXPECT_EQ(zscap1_(n, z.data(), z.data(), 8), cplx(0, 0));
  }
}

// Inside an active parallel region the kernels run on the calling thread, correctly.
TEST(ThreadedVectorKernels, CallsInsideAParallelRegionRunOnTheCallingThread) {
  constexpr Count n = 200000;
  constexpr int team = 4;
  std::vector<std::vector<double>> src(team), dst(team);
  std::vector<double> dots(team, 0.0);
  for (int t = 0; t < team; ++t) {
    // Each thread gets its own seed, so data mixed up between threads would not match.
    src[static_cast<std::size_t>(t)] = random_vector(n, 20 + t);
    dst[static_cast<std::size_t>(t)].assign(static_cast<std::size_t>(n), 0.0);
  }
  std::atomic<int> nested_teams{0};
#pragma omp parallel num_threads(team)
  {
    const auto t = static_cast<std::size_t>(omp_get_thread_num());
    pvmovxy_(n, src[t].data(), dst[t].data(), 8);
    dots[t] = pdscap1_(n, src[t].data(), src[t].data(), 8);
    // omp_get_level also counts regions that run on one thread, so the count stays 0 only if the
    // block engine opens no region at all. Called directly, the callback sees level 1.
    vdx::core::for_each_block(n, 8, 1, [&](Count, Count) {
      if (omp_get_level() > 1) nested_teams.fetch_add(1);
    });
  }
  EXPECT_EQ(nested_teams.load(), 0);
  // The checks run after the region, on the plain slots that each thread filled under its own
  // number. A slot whose thread never ran would still hold zeros and fail.
  for (std::size_t t = 0; t < team; ++t) {
    for (Count i = 0; i < n; ++i) ASSERT_EQ(dst[t][static_cast<std::size_t>(i)], src[t][static_cast<std::size_t>(i)]);
    EXPECT_EQ(dots[t], pvnorm2_(n, src[t].data(), 1));  // both sequential: the same order
  }
}

}  // namespace
