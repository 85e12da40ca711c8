// 1x1 diagonal pivoting on random indefinite symmetric, complex symmetric and Hermitian blocks
// of every scalar type: backward error of P A P^T = L U and = L D L^T (L D L^H), the inertia
// against the signs of the eigenvalues, ln |det| against LAPACK getrf, real Hermitian pivots,
// and the named members against the typed kernel.
#include "dense/diagonal_pivoting.h"

#include <gtest/gtest.h>

#include <complex>
#include <cstring>
#include <tuple>
#include <vector>

#include "dense/dense_kernel_testing.h"

namespace {

using namespace vdx::test;
namespace dense = vdx::dense;
using dense::Hermitian;
using dense::Symmetric;

// Backward error bound: k n u.
constexpr double k_backward = 2.0;

template <class Pair>
class DiagonalPivoting : public ::testing::Test {};
using Kinds =
    ::testing::Types<std::tuple<float, Symmetric>, std::tuple<double, Symmetric>,
                     std::tuple<std::complex<float>, Symmetric>, std::tuple<std::complex<float>, Hermitian>,
                     std::tuple<std::complex<double>, Symmetric>, std::tuple<std::complex<double>, Hermitian>>;
TYPED_TEST_SUITE(DiagonalPivoting, Kinds);

template <class T, class S>
constexpr bool real_pivots = !is_complex<T> || std::is_same_v<S, Hermitian>;

// A strictly diagonally dominant indefinite block: off-diagonal entries uniform in [-1, 1]
// (mirrored by the policy), diagonal entries +-(n + |uniform|) with random signs (complex
// symmetric: plus an imaginary part; Hermitian: real). Its inertia is the sign count of the
// diagonal (by Gershgorin's theorem the discs of the two signs are separated by 0).
template <class T, class S>
Block<T> random_indefinite(Index n, std::uint32_t seed, Index* positive) {
  std::mt19937 rng(seed);
  Block<T> a(n);
  for (Index c = 0; c < n; ++c)
    for (Index r = c + 1; r < n; ++r) {
      a(r, c) = uniform<T>(rng);
      a(c, r) = dense::mirror<S>(a(r, c));
    }
  std::bernoulli_distribution sign(0.5);
  *positive = 0;
  for (Index c = 0; c < n; ++c) {
    const double mag =
        static_cast<double>(n) + std::abs(static_cast<double>(vdx::core::scalar_traits<T>::real(uniform<T>(rng))));
    const bool pos = sign(rng);
    *positive += pos ? 1 : 0;
    const double im = (is_complex<T> && !std::is_same_v<S, Hermitian>) ? 0.5 : 0.0;
    a(c, c) = val<T>(pos ? mag : -mag, im);
  }
  return a;
}

template <class T>
struct Factored {
  Block<T> f;
  std::vector<blas_int> ipiv;
  dense::DiagonalPivotCounts counts;
  int info = 0;
};

template <class T, class S>
Factored<T> factor(const Block<T>& a, double eps, bool with_logdet) {
  Factored<T> r{a, std::vector<blas_int>(static_cast<std::size_t>(a.n), -1), {}, 0};
  r.info =
      dense::diagonal_pivoting_factor<T, S>(a.n, a.n, r.f.data(), r.f.ld, r.ipiv.data(), eps, with_logdet, r.counts);
  return r;
}

// L D op(L) in double precision from the lower triangle of f (op: transpose, or conjugate
// transpose for the Hermitian policy).
template <class T, class S>
Wide<T> ldlt_of_factor(const Block<T>& f) {
  const Index n = f.n;
  auto l = [&](Index r, Index c) -> wide_t<T> {
    if (r < c) return wide_t<T>(0);
    return r == c ? wide_t<T>(1) : widen(f(r, c));
  };
  Wide<T> p(n, 0);
  for (Index c = 0; c < n; ++c)
    for (Index r = 0; r < n; ++r) {
      wide_t<T> s{};
      for (Index k = 0; k <= std::min(r, c); ++k) s += l(r, k) * widen(f(k, k)) * dense::mirror<S>(l(c, k));
      p(r, c) = s;
    }
  return p;
}

TYPED_TEST(DiagonalPivoting, BackwardErrorOnRandomBlocks) {
  using T = std::tuple_element_t<0, TypeParam>;
  using S = std::tuple_element_t<1, TypeParam>;
  for (const Index n : block_sizes) {
    SCOPED_TRACE(n);
    Index positive = 0;
    const Block<T> a = random_indefinite<T, S>(n, static_cast<std::uint32_t>(500 + n), &positive);
    const Factored<T> r = factor<T, S>(a, 0.0, false);
    ASSERT_EQ(r.info, 0);
    EXPECT_EQ(r.counts.perturbed, 0);
    EXPECT_TRUE(interchanges_in_range(r.ipiv, n));
    EXPECT_TRUE(r.f.padding_intact());
    Wide<T> pap = widen(a);
    apply_row_interchanges(pap, r.ipiv);
    apply_column_interchanges(pap, r.ipiv);
    const double bound = k_backward * static_cast<double>(n) * unit_roundoff<T>();
    EXPECT_LE(frobenius_difference(pap, unit_lower_times_upper(r.f)) / frobenius(a), bound);
    EXPECT_LE(frobenius_difference(pap, ldlt_of_factor<T, S>(r.f)) / frobenius(a), bound);
    // Each step brings the largest remaining diagonal magnitude into place.
    if (n > 1) {
      EXPECT_EQ(r.ipiv[0] - 1, [&] {
        Index best = 0;
        for (Index k = 0; k < n; ++k)
          if (std::abs(a(k, k)) >= std::abs(a(best, best))) best = k;
        return best;
      }());
    }
  }
}

TYPED_TEST(DiagonalPivoting, InertiaAndLogDeterminant) {
  using T = std::tuple_element_t<0, TypeParam>;
  using S = std::tuple_element_t<1, TypeParam>;
  for (const Index n : block_sizes) {
    SCOPED_TRACE(n);
    Index positive = 0;
    const Block<T> a = random_indefinite<T, S>(n, static_cast<std::uint32_t>(600 + n), &positive);
    Factored<T> r = factor<T, S>(a, 0.0, true);
    ASSERT_EQ(r.info, 0);
    if constexpr (real_pivots<T, S>) {
      EXPECT_EQ(r.counts.positive, positive);
      EXPECT_EQ(r.counts.negative, n - positive);
      const double reference = reference_log_abs_determinant(widen(a));
      EXPECT_NEAR(r.counts.log_determinant, reference, log_determinant_tolerance<T>(n, reference));
      if constexpr (is_complex<T>) {
        for (Index i = 0; i < n; ++i) EXPECT_EQ(r.f(i, i).imag(), real_t<T>(0));
      }
    } else {
      EXPECT_EQ(r.counts.positive, 0);
      EXPECT_EQ(r.counts.negative, 0);
      EXPECT_EQ(r.counts.log_determinant, 0.0);
    }
    // Without the request nothing is added to the log-determinant.
    r = factor<T, S>(a, 0.0, false);
    EXPECT_EQ(r.counts.log_determinant, 0.0);
  }
}

// The factor solves A x = b when ipiv is read as the numeric factor layout defines it (the
// same record for rows and columns).
TYPED_TEST(DiagonalPivoting, SolvesThroughTheLayoutInterchanges) {
  using T = std::tuple_element_t<0, TypeParam>;
  using S = std::tuple_element_t<1, TypeParam>;
  for (const Index n : block_sizes) {
    SCOPED_TRACE(n);
    Index positive = 0;
    const Block<T> a = random_indefinite<T, S>(n, static_cast<std::uint32_t>(800 + n), &positive);
    const Factored<T> r = factor<T, S>(a, 0.0, false);
    ASSERT_EQ(r.info, 0);
    EXPECT_LE(solve_backward_error(a, r.f, r.ipiv, r.ipiv, 13),
              k_backward * static_cast<double>(n) * unit_roundoff<T>());
  }
}

// The named members are the typed symmetric kernel, bit for bit, with the counters added to.
template <class T, class F>
void expect_real_member_is_the_kernel(F named, bool with_logdet) {
  const std::int32_t n = 33;
  Index positive = 0;
  Block<T> a = random_indefinite<T, Symmetric>(n, 29, &positive);
  // An exactly zero last row and column: its pivot stays 0, is replaced by +1e-8 and counted.
  for (Index k = 0; k < n; ++k) a(n - 1, k) = a(k, n - 1) = T(0);
  const Factored<T> typed = factor<T, Symmetric>(a, 0.0, with_logdet);
  ASSERT_EQ(typed.info, 0);
  ASSERT_EQ(typed.counts.perturbed, 1);

  Block<T> b = a;
  std::vector<blas_int> ipiv(n);
  std::int32_t perturbed = 2, npos = 3, nneg = 4, info = -99;
  double logdet = 0.5;
  const std::int32_t lda = static_cast<std::int32_t>(b.ld);
  const double eps = 0.0;
  named(&n, &n, b.data(), &lda, ipiv.data(), &perturbed, &npos, &nneg, &logdet, &eps, &info);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(ipiv, typed.ipiv);
  EXPECT_EQ(std::memcmp(b.data(), typed.f.data(), b.v.size() * sizeof(T)), 0);
  EXPECT_EQ(perturbed, 3);
  EXPECT_EQ(npos, 3 + typed.counts.positive);
  EXPECT_EQ(nneg, 4 + typed.counts.negative);
  EXPECT_EQ(logdet, with_logdet ? 0.5 + typed.counts.log_determinant : 0.5);
}

TEST(DiagonalPivotingNamed, MembersAreTheTypedKernel) {
  expect_real_member_is_the_kernel<double>(dgetf2_vandrix_, false);
  expect_real_member_is_the_kernel<double>(dgetf2det_vandrix_, true);
  expect_real_member_is_the_kernel<float>(sgetf2_vandrix_, false);
  expect_real_member_is_the_kernel<float>(sgetf2det_vandrix_, true);

  using Z = std::complex<double>;
  const std::int32_t n = 33;
  Index positive = 0;
  const Block<Z> a = random_indefinite<Z, Symmetric>(n, 31, &positive);
  const Factored<Z> typed = factor<Z, Symmetric>(a, 0.0, false);
  ASSERT_EQ(typed.info, 0);
  Block<Z> b = a;
  std::vector<blas_int> ipiv(n);
  std::int32_t perturbed = 6, info = -99;
  const std::int32_t lda = static_cast<std::int32_t>(b.ld);
  const double eps = 1e-300;
  zgetf2_vandrix_(&n, &n, b.data(), &lda, ipiv.data(), &perturbed, &eps, &info);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(perturbed, 6);
  EXPECT_EQ(ipiv, typed.ipiv);
  EXPECT_EQ(std::memcmp(b.data(), typed.f.data(), b.v.size() * sizeof(Z)), 0);
}

}  // namespace
