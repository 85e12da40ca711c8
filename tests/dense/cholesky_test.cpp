// Unblocked Cholesky with log-determinant on random positive definite (complex: Hermitian)
// blocks of every scalar type: backward error of A = L L^H and A = U^H U, the other triangle
// untouched, the log-determinant against LAPACK potrf, a failing column, and the named member
// against the typed kernel.
#include "dense/cholesky.h"

#include <gtest/gtest.h>

#include <complex>
#include <cstring>
#include <vector>

#include "dense/dense_kernel_testing.h"

namespace {

using namespace vdx::test;
namespace dense = vdx::dense;

// Backward error bound: k n u.
constexpr double k_backward = 2.0;

template <class T>
class Cholesky : public ::testing::Test {};
using ScalarTypes = ::testing::Types<float, double, std::complex<float>, std::complex<double>>;
TYPED_TEST_SUITE(Cholesky, ScalarTypes);

// B B^H + n I with B uniform in [-1, 1]: Hermitian positive definite, real diagonal.
template <class T>
Block<T> random_positive_definite(Index n, std::uint32_t seed) {
  const Block<T> b = random_block<T>(n, seed);
  Block<T> a(n);
  for (Index c = 0; c < n; ++c)
    for (Index r = 0; r < n; ++r) {
      T s = r == c ? val<T>(static_cast<double>(n)) : T(0);
      for (Index k = 0; k < n; ++k) s += b(r, k) * conj(b(c, k));
      a(r, c) = s;
    }
  for (Index c = 0; c < n; ++c) a(c, c) = val<T>(static_cast<double>(vdx::core::scalar_traits<T>::real(a(c, c))));
  return a;
}

// L L^H (lower) or U^H U (upper) in double precision from the named triangle of f.
template <class T>
Wide<T> gram_of_factor(const Block<T>& f, bool lower) {
  const Index n = f.n;
  auto entry = [&](Index r, Index c) -> wide_t<T> {  // L(r, c), zero above the diagonal
    if (r < c) return wide_t<T>(0);
    return lower ? widen(f(r, c)) : widen(conj(f(c, r)));
  };
  Wide<T> p(n, 0);
  for (Index c = 0; c < n; ++c)
    for (Index r = 0; r < n; ++r) {
      wide_t<T> s{};
      for (Index k = 0; k <= std::min(r, c); ++k) s += entry(r, k) * conj(entry(c, k));
      p(r, c) = s;
    }
  return p;
}

TYPED_TEST(Cholesky, BackwardErrorOnRandomBlocks) {
  using T = TypeParam;
  for (const bool lower : {true, false}) {
    for (const Index n : block_sizes) {
      SCOPED_TRACE(::testing::Message() << (lower ? "lower " : "upper ") << n);
      const Block<T> a = random_positive_definite<T>(n, static_cast<std::uint32_t>(300 + n));
      Block<T> f = a;
      // The other triangle holds a marker that the kernel must neither read nor write.
      for (Index c = 0; c < n; ++c)
        for (Index r = 0; r < n; ++r)
          if (lower ? r < c : r > c) f(r, c) = val<T>(-5.0, 3.0);
      double logdet = 0.25;
      ASSERT_EQ(dense::cholesky_factor(lower ? 'L' : 'u', n, f.data(), f.ld, &logdet), 0);
      EXPECT_TRUE(f.padding_intact());
      for (Index c = 0; c < n; ++c) {
        EXPECT_EQ(vdx::core::scalar_traits<T>::imag(f(c, c)), real_t<T>(0));
        for (Index r = 0; r < n; ++r)
          if (lower ? r < c : r > c) {
            EXPECT_EQ(f(r, c), val<T>(-5.0, 3.0));
          }
      }
      const Wide<T> wa = widen(a);
      EXPECT_LE(frobenius_difference(wa, gram_of_factor(f, lower)) / frobenius(a),
                k_backward * static_cast<double>(n) * unit_roundoff<T>());
    }
  }
}

// sum ln(l_jj^2) against the diagonal of LAPACK's potrf on a double-precision copy.
TYPED_TEST(Cholesky, LogDeterminantMatchesLapack) {
  using T = TypeParam;
  for (const Index n : block_sizes) {
    SCOPED_TRACE(n);
    const Block<T> a = random_positive_definite<T>(n, static_cast<std::uint32_t>(400 + n));
    Wide<T> ref = widen(a);
    ASSERT_EQ(dense::blas_serial([&] { return dense::potrf('L', n, ref.data(), ref.ld); }), 0);
    double reference = 0;
    for (Index i = 0; i < n; ++i) reference += 2.0 * std::log(std::abs(ref(i, i)));
    for (const char uplo : {'L', 'U'}) {
      Block<T> f = a;
      double logdet = 1.5;  // the accumulator is only added to
      ASSERT_EQ(dense::cholesky_factor(uplo, n, f.data(), f.ld, &logdet), 0);
      EXPECT_NEAR(logdet - 1.5, reference, log_determinant_tolerance<T>(n, reference));
    }
  }
}

// A block whose pivot at column j is negative: info j, the pivot kept at (j, j), the earlier
// columns factored, the later ones untouched, the log-determinant of columns 1..j-1.
TYPED_TEST(Cholesky, NonPositivePivotStopsAtItsColumn) {
  using T = TypeParam;
  const Index n = 33, j = 10;  // 1-based failing column
  Block<T> a = random_positive_definite<T>(n, 17);
  Wide<T> ref = widen(a);
  ASSERT_EQ(dense::blas_serial([&] { return dense::potrf('L', n, ref.data(), ref.ld); }), 0);
  const double pivot = std::norm(ref(j - 1, j - 1));  // l_jj^2, the pivot of column j
  a(j - 1, j - 1) -= val<T>(pivot + 0.5);             // now a_jj - sum |l_jk|^2 = -0.5
  double expected_logdet = 0;
  for (Index i = 0; i < j - 1; ++i) expected_logdet += 2.0 * std::log(std::abs(ref(i, i)));

  Block<T> f = a;
  double logdet = 0;
  EXPECT_EQ(dense::cholesky_factor('L', n, f.data(), f.ld, &logdet), j);
  EXPECT_NEAR(static_cast<double>(vdx::core::scalar_traits<T>::real(f(j - 1, j - 1))), -0.5,
              100 * static_cast<double>(n) * unit_roundoff<T>());
  EXPECT_NEAR(logdet, expected_logdet, log_determinant_tolerance<T>(n, expected_logdet));
  for (Index c = j; c < n; ++c)
    for (Index r = 0; r < n; ++r) EXPECT_EQ(f(r, c), a(r, c));
}

TEST(CholeskyNamed, MemberIsTheTypedKernel) {
  const std::int32_t n = 33;
  const Block<double> a = random_positive_definite<double>(n, 23);
  for (const char* uplo : {"Lower", "l", "Upper", "u"}) {
    SCOPED_TRACE(uplo);
    Block<double> typed = a, named = a;
    double typed_logdet = 2.0;
    const bool lower = uplo[0] == 'L' || uplo[0] == 'l';
    ASSERT_EQ(dense::cholesky_factor(uplo[0], n, typed.data(), typed.ld, lower ? &typed_logdet : nullptr), 0);
    double logdet = 2.0;
    std::int32_t info = -99;
    const std::int32_t lda = static_cast<std::int32_t>(named.ld);
    dpotf2_vandrix_(uplo, &n, named.data(), &lda, &logdet, &info);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(std::memcmp(named.data(), typed.data(), named.v.size() * sizeof(double)), 0);
    // The lower case adds to logdet, the upper case leaves it as it was.
    EXPECT_EQ(logdet, typed_logdet);
    if (!lower) {
      EXPECT_EQ(logdet, 2.0);
    }
  }
}

}  // namespace
