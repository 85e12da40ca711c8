// Precision copies, correction sums and dense block conversions.
#include "core/precision.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <vector>

namespace {

using vdx::core::Count;
using cplx = std::complex<double>;

// Adds the OpenMP default only when it isn't already listed, so no count runs twice: a default of
// 16 gives {1, 3, 8, 16}, a default of 8 leaves the three fixed ones.
std::vector<int> thread_counts() {
  std::vector<int> t{1, 3, 8};
  const int runtime = omp_get_max_threads();
  if (runtime != 1 && runtime != 3 && runtime != 8) t.push_back(runtime);
  return t;
}

// The fixed seed makes a failure repeatable. n must not be negative: the cast to size_t would turn
// -3 + 2 into a huge length, so callers clamp first.
std::vector<cplx> random_values(Count n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::vector<cplx> v(static_cast<std::size_t>(n) + 2);  // two entries past n stay untouched
  for (cplx& e : v) e = {dist(gen), dist(gen)};
  return v;
}

// Converts the whole vector, including the two entries past n, so the real arrays carry the same
// guard entries as the complex ones.
std::vector<double> real_parts(const std::vector<cplx>& v) {
  std::vector<double> r(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) r[i] = v[i].real();
  return r;
}

TEST(ThreadedPrecision, CopiesIntoAndOutOfTheSolutionArrayAreExact) {
  using RealCopy = void (*)(std::int64_t, const double*, double*, int);
  using ComplexCopy = void (*)(std::int64_t, const cplx*, cplx*, int);
  const std::pair<const char*, RealCopy> real_copies[] = {{"conv8_16_", conv8_16_}, {"conv16_8_", conv16_8_}};
  const std::pair<const char*, ComplexCopy> complex_copies[] = {{"c_conv16_32_", c_conv16_32_},
                                                                {"c_conv32_16_", c_conv32_16_}};
  for (const int nproc : thread_counts())
    for (const Count n : {Count{-1}, Count{0}, Count{2}, Count{5}, Count{1000000}}) {
      SCOPED_TRACE(testing::Message() << "n = " << n << ", nproc = " << nproc);
      // The copy receives the raw n while the arrays are sized from len. For n = -1 they hold just
      // the two guard entries, so a write at index 0 or 1 shows up as a change.
      const Count len = std::max<Count>(n, 0);
      // Different seeds make the destination start out unlike the source; a copy that did nothing
      // would fail the comparison.
      const std::vector<cplx> from = random_values(len, 1), to0 = random_values(len, 2);
      for (const auto& [name, copy] : complex_copies) {
        std::vector<cplx> to = to0;
        copy(n, from.data(), to.data(), nproc);
        // ASSERT rather than EXPECT, since a broken copy could otherwise print up to a million
        // failures.
        for (std::size_t i = 0; i < static_cast<std::size_t>(len); ++i) ASSERT_EQ(to[i], from[i]) << name;
        EXPECT_EQ(to[static_cast<std::size_t>(len)], to0[static_cast<std::size_t>(len)]) << name;
        EXPECT_EQ(to[static_cast<std::size_t>(len) + 1], to0[static_cast<std::size_t>(len) + 1]) << name;
      }
      const std::vector<double> rfrom = real_parts(from), rto0 = real_parts(to0);
      for (const auto& [name, copy] : real_copies) {
        std::vector<double> to = rto0;
        copy(n, rfrom.data(), to.data(), nproc);
        for (std::size_t i = 0; i < static_cast<std::size_t>(len); ++i) ASSERT_EQ(to[i], rfrom[i]) << name;
        EXPECT_EQ(to[static_cast<std::size_t>(len)], rto0[static_cast<std::size_t>(len)]) << name;
      }
    }
}

TEST(Precision, CorrectionSumIsTheOneNormOfTheCorrection) {
  const std::vector<double> d{1, -2, 3};
  std::vector<double> x{10, 20, 30};
  double s = -1;
  // s starts at -1 to show that the call overwrites it instead of adding to it: |1| + |-2| + |3| =
  // 6.
  sum8_16_(3, d.data(), x.data(), &s, 3);
  EXPECT_EQ(x, (std::vector<double>{11, 18, 33}));
  EXPECT_EQ(s, 6.0);

  const cplx dc(3, 4);
  cplx xc(1, 1);
  s = -1;
  // The complex sum takes the modulus, |3 + 4i| = 5, not |3| + |4| = 7. The check allows a few
  // rounding errors because a modulus may not come out exact.
  c_sum16_32_(1, &dc, &xc, &s, 8);
  EXPECT_EQ(xc, cplx(4, 5));
  EXPECT_NEAR(s, 5.0, 4 * std::numeric_limits<double>::epsilon());

  // n <= 0: nothing is added and the sum is 0.
  for (const Count n : {Count{0}, Count{-3}}) {
    std::vector<double> y{1, 2, 3};
    cplx yc(7, 7);
    // A nonzero start value proves that the call stores 0 even when there is nothing to add.
    s = 99;
    sum8_16_(n, d.data(), y.data(), &s, 8);
    EXPECT_EQ(s, 0.0);
    EXPECT_EQ(y, (std::vector<double>{1, 2, 3}));
    s = 99;
    c_sum16_32_(n, &dc, &yc, &s, 8);
    EXPECT_EQ(s, 0.0);
    EXPECT_EQ(yc, cplx(7, 7));
  }
}

TEST(ThreadedPrecision, CorrectionSumMatchesTheSequentialSum) {
  constexpr Count n = 1000000;
  const std::vector<cplx> d = random_values(n, 3), x0 = random_values(n, 4);
  const std::vector<double> rd = real_parts(d), rx0 = real_parts(x0);
  // The reference sums accumulate in long double, in index order, so that their own rounding adds
  // little to the difference being measured.
  long double exact = 0, exact_c = 0;
  for (Count i = 0; i < n; ++i) {
    exact += std::fabs(static_cast<long double>(rd[static_cast<std::size_t>(i)]));
    exact_c += std::abs(d[static_cast<std::size_t>(i)]);
  }
  // Splitting the sum among threads changes the order of additions and so the rounding, hence a
  // bound instead of equality. It grows with n and with the sum of the moduli; as |Re z| <= |z|,
  // the same bound also covers the real sum.
  const long double bound = 2.0L * n * std::numeric_limits<double>::epsilon() * exact_c;
  for (const int nproc : thread_counts()) {
    SCOPED_TRACE(testing::Message() << "nproc = " << nproc);
    std::vector<double> x = rx0;
    double s = 0;
    sum8_16_(n, rd.data(), x.data(), &s, nproc);
    EXPECT_LE(std::fabs(s - exact), bound);
    for (Count i = 0; i < n; ++i) {
      const auto k = static_cast<std::size_t>(i);
      // Each entry takes a single addition, whose result doesn't depend on the thread split, so
      // equality can be exact here.
      ASSERT_EQ(x[k], rx0[k] + rd[k]);
    }
    EXPECT_EQ(x[static_cast<std::size_t>(n)], rx0[static_cast<std::size_t>(n)]);
    std::vector<cplx> xc = x0;
    c_sum16_32_(n, d.data(), xc.data(), &s, nproc);
    EXPECT_LE(std::fabs(s - exact_c), bound);
    for (Count i = 0; i < n; ++i) {
      const auto k = static_cast<std::size_t>(i);
      ASSERT_EQ(xc[k], x0[k] + d[k]);
    }
  }
}

// A 2 x 3 block stored with leading dimension 3 (one padding row), copied into a block with
// leading dimension 4. Padding rows of the destination keep their values.
TEST(Precision, BlockConversionsWriteTheBlockOnly) {
  // 1/3 has no exact float value, so the narrowing must round as static_cast does. The 777 entries
  // are source padding and must not turn up in b.
  const double third = 1.0 / 3.0;
  const std::vector<double> a{third, -2.5, 777, 4, 1e-3, 777, -7, 8.125, 777};
  const float pad = -99.0f;
  std::vector<float> b(12, pad);
  EXPECT_EQ(conv84_(2, 3, a.data(), 3, b.data(), 4), 0);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 4; ++i) {
      // Source and destination step by their own leading dimensions: row 1 of column 2 is a[1 + 3
      // * 2] = 8.125 and lands in b[1 + 4 * 2].
      const float expected = i < 2 ? static_cast<float>(a[static_cast<std::size_t>(i + 3 * j)]) : pad;
      EXPECT_EQ(b[static_cast<std::size_t>(i + 4 * j)], expected) << i << "," << j;
    }

  const std::vector<float> af{1, 2, 99, 3, 4, 99};
  std::vector<float> bf(6, pad);
  EXPECT_EQ(conv44_(2, 2, af.data(), 3, bf.data(), 3), 0);
  EXPECT_EQ(bf, (std::vector<float>{1, 2, pad, 3, 4, pad}));

  // Empty blocks write nothing; bad leading dimensions are refused before any access.
  std::vector<float> untouched(12, pad);
  EXPECT_EQ(conv84_(0, 3, a.data(), 3, untouched.data(), 4), 0);
  EXPECT_EQ(conv84_(2, -1, a.data(), 3, untouched.data(), 4), 0);
  // A refusal returns minus the position of the bad argument: 4 rows don't fit a leading dimension
  // of 3 (fourth argument), and below, 2 rows don't fit 1 (sixth argument).
  EXPECT_EQ(conv84_(4, 3, a.data(), 3, untouched.data(), 4), -4);
  EXPECT_EQ(conv84_(2, 3, a.data(), 3, untouched.data(), 1), -6);
  EXPECT_EQ(conv44_(3, 1, af.data(), 2, untouched.data(), 3), -4);
  EXPECT_EQ(untouched, std::vector<float>(12, pad));
}

TEST(Precision, BlockScaledSums) {
  // B := beta B + alpha A on a 2 x 2 block (lda 2, ldb 3); exact in binary.
  const std::vector<float> a{1, 2, 3, 4};
  std::vector<double> b{10, 20, -1, 30, 40, -1};
  // First column: -1 * 10 + 2 * 1 = -8 and -1 * 20 + 2 * 2 = -16. The third entry of each column
  // is padding and stays -1.
  EXPECT_EQ(add48_(2, 2, 2.0, a.data(), 2, -1.0, b.data(), 3), 0);
  EXPECT_EQ(b, (std::vector<double>{-8, -16, -1, -24, -32, -1}));

  std::vector<float> bf{10, 20, -1, 30, 40, -1};
  EXPECT_EQ(add44_(2, 2, 0.5f, a.data(), 2, 2.0f, bf.data(), 3), 0);
  EXPECT_EQ(bf, (std::vector<float>{20.5f, 41, -1, 61.5f, 82, -1}));

  // beta = 0 does not read B: NaN in B does not survive.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // 0 * NaN is still NaN, so scaling B by beta would not clear it; the result has to be alpha A
  // alone.
  std::vector<double> garbage{nan, nan, nan, nan};
  EXPECT_EQ(add48_(2, 2, 3.0, a.data(), 2, 0.0, garbage.data(), 2), 0);
  EXPECT_EQ(garbage, (std::vector<double>{3, 6, 9, 12}));

  std::vector<double> keep{5, 5, 5, 5};
  EXPECT_EQ(add48_(0, 2, 1.0, a.data(), 2, 1.0, keep.data(), 2), 0);
  // The scalars shift the positions compared with the conversions: here the leading dimension of A
  // is the fifth argument and that of B the eighth.
  EXPECT_EQ(add48_(3, 1, 1.0, a.data(), 2, 1.0, keep.data(), 3), -5);
  EXPECT_EQ(add44_(2, 1, 1.0f, a.data(), 2, 1.0f, bf.data(), 1), -8);
  EXPECT_EQ(keep, (std::vector<double>{5, 5, 5, 5}));
}

}  // namespace
