// LU with complete pivoting and perturbation on random blocks of every scalar type: backward
// error of P A Q = L U with the operators defined by the step order, the bound on the
// multipliers, perturbed pivots of rank-deficient blocks, ln |det| against LAPACK getrf, and
// the named members against the typed kernel.
#include "dense/lu_complete_pivoting.h"

#include <gtest/gtest.h>

#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "dense/cholesky.h"
#include "dense/dense_kernel_testing.h"
#include "dense/diagonal_pivoting.h"

namespace {

using namespace vdx::test;
namespace dense = vdx::dense;

// Backward error bound: k n u.
constexpr double k_backward = 2.0;

template <class T>
class LuCompletePivoting : public ::testing::Test {};
using ScalarTypes = ::testing::Types<float, double, std::complex<float>, std::complex<double>>;
TYPED_TEST_SUITE(LuCompletePivoting, ScalarTypes);

template <class T>
struct Factored {
  Block<T> f;
  std::vector<blas_int> ipiv, jpiv;
  std::int64_t perturbed = 0;
  int info = 0;
};

template <class T>
Factored<T> factor(const Block<T>& a, double eps, std::int64_t perturbed_before = 0) {
  Factored<T> r{a, std::vector<blas_int>(static_cast<std::size_t>(a.n), -1),
                std::vector<blas_int>(static_cast<std::size_t>(a.n), -1), perturbed_before, 0};
  r.info = dense::lu_complete_pivoting(a.n, r.f.data(), r.f.ld, r.ipiv.data(), r.jpiv.data(), eps, r.perturbed);
  return r;
}

// ||P A Q - L U||_F / ||A||_F
template <class T>
double backward_error(const Block<T>& a, const Factored<T>& r) {
  Wide<T> paq = widen(a);
  apply_row_interchanges(paq, r.ipiv);
  apply_column_interchanges(paq, r.jpiv);
  return frobenius_difference(paq, unit_lower_times_upper(r.f)) / frobenius(a);
}

TYPED_TEST(LuCompletePivoting, BackwardErrorOnRandomBlocks) {
  using T = TypeParam;
  for (const Index n : block_sizes) {
    SCOPED_TRACE(n);
    const Block<T> a = random_block<T>(n, static_cast<std::uint32_t>(100 + n));
    const Factored<T> r = factor(a, 0.0);
    ASSERT_EQ(r.info, 0);
    EXPECT_EQ(r.perturbed, 0);
    EXPECT_TRUE(interchanges_in_range(r.ipiv, n));
    EXPECT_TRUE(interchanges_in_range(r.jpiv, n));
    EXPECT_TRUE(r.f.padding_intact());
    EXPECT_LE(backward_error(a, r), k_backward * static_cast<double>(n) * unit_roundoff<T>());
    // Complete pivoting: every multiplier has magnitude at most 1, and every pivot is the
    // largest entry of its remaining block, so |u_ii| >= |u_ik|.
    for (Index c = 0; c < n; ++c)
      for (Index r2 = c + 1; r2 < n; ++r2) {
        EXPECT_LE(std::abs(r.f(r2, c)), 1.0);
        EXPECT_GE(std::abs(r.f(c, c)), std::abs(r.f(c, r2)));
      }
  }
}

TYPED_TEST(LuCompletePivoting, LogAbsDeterminantMatchesLapack) {
  using T = TypeParam;
  for (const Index n : block_sizes) {
    SCOPED_TRACE(n);
    const Block<T> a = random_block<T>(n, static_cast<std::uint32_t>(200 + n));
    const Factored<T> r = factor(a, 0.0);
    ASSERT_EQ(r.info, 0);
    double logdet = 0;
    for (Index i = 0; i < n; ++i) logdet += std::log(std::abs(widen(r.f(i, i))));
    const double reference = reference_log_abs_determinant(widen(a));
    EXPECT_NEAR(logdet, reference, log_determinant_tolerance<T>(n, reference));
  }
}

// The factor solves A x = b when its records are read as the numeric factor layout defines
// them (P from ipiv in step order, Q from jpiv), on blocks with many interchanges.
TYPED_TEST(LuCompletePivoting, SolvesThroughTheLayoutInterchanges) {
  using T = TypeParam;
  for (const Index n : block_sizes) {
    SCOPED_TRACE(n);
    const Block<T> a = random_block<T>(n, static_cast<std::uint32_t>(700 + n));
    const Factored<T> r = factor(a, 0.0);
    ASSERT_EQ(r.info, 0);
    EXPECT_LE(solve_backward_error(a, r.f, r.ipiv, r.jpiv, 9),
              k_backward * static_cast<double>(n) * unit_roundoff<T>());
  }
}

// A block of rank r < n: the last n - r pivots are rounding noise, fall below the threshold and
// are replaced and counted; the factor still reproduces the block up to those replacements.
TYPED_TEST(LuCompletePivoting, RankDeficientBlockPerturbsAndCountsItsLastPivots) {
  using T = TypeParam;
  const Index n = 33, rank = 20;
  const double eps = sizeof(real_t<T>) == 4 ? 1e-3 : 1e-8;
  std::mt19937 rng(7);
  std::vector<T> x(static_cast<std::size_t>(n * rank)), y(static_cast<std::size_t>(rank * n));
  for (auto& v : x) v = uniform<T>(rng);
  for (auto& v : y) v = uniform<T>(rng);
  Block<T> a(n);
  for (Index c = 0; c < n; ++c)
    for (Index r = 0; r < n; ++r) {
      T s{};
      for (Index k = 0; k < rank; ++k)
        s += x[static_cast<std::size_t>(r + k * n)] * y[static_cast<std::size_t>(k + c * rank)];
      a(r, c) = s;
    }
  const std::int64_t before = 5;  // the counter is only added to
  const Factored<T> f = factor(a, eps, before);
  ASSERT_EQ(f.info, 0);
  EXPECT_EQ(f.perturbed - before, n - rank);
  const auto threshold = static_cast<real_t<T>>(eps);
  for (Index i = 0; i < n; ++i) {
    const T pivot = f.f(i, i);
    if (i < rank) {
      EXPECT_GT(std::abs(pivot), threshold);
    } else {
      // +-threshold with the sign of the real part, a real number.
      EXPECT_EQ(pivot, T(std::copysign(threshold, vdx::core::scalar_traits<T>::real(pivot))));
    }
  }
  // The factor is exact for the block with its replaced pivots: each replacement moves one
  // entry by at most about the threshold.
  EXPECT_LE(backward_error(a, f) * frobenius(a),
            2.0 * static_cast<double>(n - rank) * eps +
                k_backward * static_cast<double>(n) * unit_roundoff<T>() * frobenius(a));
}

// The first pivot is the entry of largest magnitude, the last one in row-by-row order among
// equals, never a NaN, and (0, 0) when nothing else qualifies: checked against that rule
// written out, on blocks full of ties, signed zeros and NaNs (sizes around the vector width),
// at magnitudes whose squares overflow or underflow, and with moduli a few units apart.
TYPED_TEST(LuCompletePivoting, FirstPivotIsTheLastLargestInRowOrderAmongTiesAndNaNs) {
  using T = TypeParam;
  using R = real_t<T>;
  const R nan = std::numeric_limits<R>::quiet_NaN();
  const R values[] = {R(0), R(-0.0), R(1), R(-1), R(2), R(-2), nan};
  std::mt19937 rng(2024);
  for (int trial = 0; trial < 800; ++trial) {
    const Index n = 1 + trial % 11;
    SCOPED_TRACE(::testing::Message() << "trial " << trial << " n " << n);
    Block<T> a(n);
    const int spread = 1 + trial % 7;  // how many of the values appear: more ties when few
    // Scales: none, huge, tiny (their squares leave the range), or entry by entry one of them.
    const R big = sizeof(R) == 4 ? R(1e30) : R(1e160);
    const R scales[] = {R(1), big, R(1) / big};
    const int scaling = (trial / 7) % 4;
    for (Index c = 0; c < n; ++c)
      for (Index r = 0; r < n; ++r) {
        const R scale = scales[scaling < 3 ? scaling : static_cast<int>(rng() % 3)];
        // A nudge of one unit in the last place now and then: moduli that nearly tie.
        const R nudge = rng() % 4 == 0 ? R(1) + std::numeric_limits<R>::epsilon() : R(1);
        const R re = values[rng() % static_cast<unsigned>(spread)] * scale * nudge;
        if constexpr (vdx::core::is_complex_v<T>)
          a(r, c) = T(re, (rng() % 3 == 0) ? re : R(0));
        else
          a(r, c) = T(re);
      }
    if (trial % 50 == 49)  // a block of NaNs only
      for (Index c = 0; c < n; ++c)
        for (Index r = 0; r < n; ++r) a(r, c) = T(nan);
    Index want_r = 0, want_c = 0;
    R best = 0;
    for (Index r = 0; r < n; ++r)
      for (Index c = 0; c < n; ++c) {
        const R m = std::abs(a(r, c));
        if (m >= best) {
          best = m;
          want_r = r;
          want_c = c;
        }
      }
    const Factored<T> f = factor(a, 0.0);
    EXPECT_EQ(f.ipiv[0], want_r + 1);
    EXPECT_EQ(f.jpiv[0], want_c + 1);
  }
}

// The named members are the typed kernel: the same factor bit for bit, the counter added to.
template <class T, class F>
void expect_named_member_is_the_kernel(F named) {
  const std::int32_t n = 5;
  Block<T> a = random_block<T>(n, 11);
  for (Index k = 0; k < n; ++k) a(n - 1, k) = a(k, n - 1) = T(0);  // forces one exact zero pivot
  const Factored<T> typed = factor(a, 0.0);
  ASSERT_EQ(typed.info, 0);
  ASSERT_EQ(typed.perturbed, 1);

  Block<T> b = a;
  std::vector<blas_int> ipiv(n), jpiv(n);
  std::int32_t perturbed = 3, info = -99;
  const std::int32_t lda = static_cast<std::int32_t>(b.ld);
  const double eps = 0.0;
  named(&n, b.data(), &lda, ipiv.data(), jpiv.data(), &perturbed, &eps, &info);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(perturbed, 4);
  EXPECT_EQ(ipiv, typed.ipiv);
  EXPECT_EQ(jpiv, typed.jpiv);
  EXPECT_EQ(std::memcmp(b.data(), typed.f.data(), b.v.size() * sizeof(T)), 0);
}

TEST(LuCompletePivotingNamed, MembersAreTheTypedKernel) {
  expect_named_member_is_the_kernel<double>(dgetc2_vandrix_);
  expect_named_member_is_the_kernel<float>(sgetc2_vandrix_);
  expect_named_member_is_the_kernel<std::complex<double>>(zgetc2_vandrix_);
}

// The kernels are reentrant: blocks factored concurrently inside one parallel region (their
// BLAS calls on the calling thread) give the factors of sequential calls, bit for bit.
TEST(ThreadedDenseKernels, ConcurrentCallsGiveTheSequentialFactors) {
  using Z = std::complex<double>;
  const int blocks = 24;
  const Index n = 40;
  struct Work {
    Block<Z> lu, chol, diag;
    std::vector<blas_int> ipiv, jpiv, dpiv;
    int info = -99;
  };
  auto make = [&](int b) {
    Work w{random_block<Z>(n, static_cast<std::uint32_t>(900 + b)),
           Block<Z>(n),
           random_block<Z>(n, 950u + b),
           std::vector<blas_int>(n),
           std::vector<blas_int>(n),
           std::vector<blas_int>(n)};
    for (Index c = 0; c < n; ++c)  // Hermitian, diagonally dominant: positive definite
      for (Index r = 0; r < n; ++r) w.chol(r, c) = r == c ? Z(2.0 * n) : (r > c ? w.lu(r, c) : conj(w.lu(c, r)));
    for (Index c = 0; c < n; ++c) w.diag(c, c) = Z((c % 2 ? -1.0 : 1.0) * 2.0 * n, 0.5);
    return w;
  };
  auto run = [&](Work& w) {
    std::int64_t perturbed = 0;
    dense::DiagonalPivotCounts counts;
    double logdet = 0;
    w.info = dense::lu_complete_pivoting(n, w.lu.data(), w.lu.ld, w.ipiv.data(), w.jpiv.data(), 0.0, perturbed) +
             dense::cholesky_factor('L', n, w.chol.data(), w.chol.ld, &logdet) +
             dense::diagonal_pivoting_factor<Z, dense::Symmetric>(n, n, w.diag.data(), w.diag.ld, w.dpiv.data(), 0.0,
                                                                  false, counts);
  };
  std::vector<Work> sequential, concurrent;
  for (int b = 0; b < blocks; ++b) {
    sequential.push_back(make(b));
    concurrent.push_back(make(b));
    run(sequential.back());
    ASSERT_EQ(sequential.back().info, 0);
  }
#pragma omp parallel for schedule(dynamic, 1)
  for (int b = 0; b < blocks; ++b) run(concurrent[static_cast<std::size_t>(b)]);
  for (int b = 0; b < blocks; ++b) {
    SCOPED_TRACE(b);
    const Work& s = sequential[static_cast<std::size_t>(b)];
    const Work& c = concurrent[static_cast<std::size_t>(b)];
    EXPECT_EQ(c.info, 0);
    EXPECT_EQ(c.ipiv, s.ipiv);
    EXPECT_EQ(c.jpiv, s.jpiv);
    EXPECT_EQ(c.dpiv, s.dpiv);
    EXPECT_EQ(std::memcmp(c.lu.data(), s.lu.data(), s.lu.v.size() * sizeof(Z)), 0);
    EXPECT_EQ(std::memcmp(c.chol.data(), s.chol.data(), s.chol.v.size() * sizeof(Z)), 0);
    EXPECT_EQ(std::memcmp(c.diag.data(), s.diag.data(), s.diag.v.size() * sizeof(Z)), 0);
  }
}

}  // namespace
