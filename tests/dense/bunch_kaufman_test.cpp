// Bunch-Kaufman diagonal-block kernels: reconstruction P A P^T = L D L^T(H) on random
// indefinite blocks, the pivot sequence of the reference unblocked factorization, inertia and
// log-determinant against the eigenvalues, the special blocks of the perturbation rule, the
// singular 2x2 block of the Hermitian perturbation, non-finite pivots and bad arguments.
#include "dense/bunch_kaufman.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "dense/dense_kernel_testing.h"
#include "support/test_support.h"

namespace {

namespace dense = vdx::dense;
using dense::BkCounts;
using dense::Hermitian;
using dense::Symmetric;
using dense::blas_int;
using dense::Index;
using cd = std::complex<double>;
using vdx::test::ExplicitFactor;
using vdx::test::Mat;
using vdx::test::random_symmetric;

template <class T>
using real_t = vdx::core::real_type_t<T>;
template <class T>
constexpr bool is_complex = vdx::core::is_complex_v<T>;

template <class T>
T conj_of(T x) {
  return vdx::core::scalar_traits<T>::conj(x);
}
template <class T>
double re_of(T x) {
  return static_cast<double>(vdx::core::scalar_traits<T>::real(x));
}
template <class T>
double im_of(T x) {
  return static_cast<double>(vdx::core::scalar_traits<T>::imag(x));
}

using Kinds = vdx::test::BkKinds;
using KindNames = vdx::test::BkKindNames;

// Sign counts and ln |det| of the block-diagonal D of a factor (1x1: d; 2x2: by its
// determinant, computed in double).
template <class T, bool Herm>
struct DInertia {
  int positive = 0, negative = 0;
  double log_abs_det = 0;
  DInertia(const Mat<T>& f, const blas_int* ipiv) {
    Index k = 0;
    while (k < f.rows) {
      if (ipiv[k] > 0) {
        const auto d = static_cast<std::complex<double>>(f(k, k));
        (d.real() < 0 ? negative : positive) += 1;
        log_abs_det += std::log(std::abs(d));
        k += 1;
      } else {
        const auto d11 = static_cast<std::complex<double>>(f(k, k));
        const auto d21 = static_cast<std::complex<double>>(f(k + 1, k));
        const auto d22 = static_cast<std::complex<double>>(f(k + 1, k + 1));
        const std::complex<double> det = d11 * d22 - (Herm ? std::norm(d21) : d21 * d21);
        if (det.real() < 0) {
          ++positive;
          ++negative;
        } else {
          (d11.real() > 0 ? positive : negative) += 2;
        }
        log_abs_det += std::log(std::abs(det));
        k += 2;
      }
    }
  }
};

// The lower triangle of A in a block whose strict upper triangle holds a marker.
template <class T>
Mat<T> lower_with_marker(const Mat<T>& a, T marker) {
  Mat<T> b = a;
  for (Index j = 0; j < a.rows; ++j)
    for (Index i = 0; i < j; ++i) b(i, j) = marker;
  return b;
}

template <class K>
class BunchKaufmanKernel : public testing::Test {};
TYPED_TEST_SUITE(BunchKaufmanKernel, Kinds, KindNames);

constexpr Index kSizes[] = {1, 2, 5, 33, 128};

// P A P^T = L D L^T(H) to working accuracy, the strict upper triangle untouched, the diagonal
// of a Hermitian factor real, and 2x2 pivots present in the larger blocks.
TYPED_TEST(BunchKaufmanKernel, FactorReproducesRandomIndefiniteBlocks) {
  using T = typename TypeParam::Scalar;
  using S = typename TypeParam::Symmetry;
  constexpr bool herm = TypeParam::hermitian;
  const double tol = std::is_same_v<real_t<T>, float> ? 1e-5 : 1e-13;
  for (const Index n : kSizes) {
    SCOPED_TRACE("n = " + std::to_string(n));
    const Mat<T> a = random_symmetric<T, herm>(n, static_cast<unsigned>(17 + n));
    const T marker = T(static_cast<real_t<T>>(7.25));
    Mat<T> f = lower_with_marker(a, marker);
    std::vector<blas_int> ipiv(static_cast<std::size_t>(n), 0);
    BkCounts counts;
    ASSERT_EQ((dense::bunch_kaufman_factor<T, S>(n, f.data(), n, ipiv.data(), 1e-8, true, counts)), 0);
    EXPECT_EQ(counts.perturbed, 0);
    const ExplicitFactor<T, herm> e(f, ipiv.data());
    EXPECT_LT(e.relative_residual(a), tol);
    if (n >= 33) {
      EXPECT_GT(e.two_by_two, 0);
    }
    for (Index j = 0; j < n; ++j)
      for (Index i = 0; i < j; ++i) ASSERT_EQ(f(i, j), marker);
    if constexpr (herm) {
      for (Index k = 0; k < n; ++k) ASSERT_EQ(im_of(f(k, k)), 0.0);
    }
  }
}

// The same pivot sequence as the reference unblocked factorization (sytrf / hetrf with a
// one-entry workspace run the unblocked code on the whole block), and factors that agree to
// rounding.
TYPED_TEST(BunchKaufmanKernel, PivotSequenceEqualsReferenceUnblockedFactorization) {
  using T = typename TypeParam::Scalar;
  using S = typename TypeParam::Symmetry;
  constexpr bool herm = TypeParam::hermitian;
  const dense::BlasThreadLimit serial(1);  // small reference calls, one thread
  for (const Index n : kSizes) {
    SCOPED_TRACE("n = " + std::to_string(n));
    const Mat<T> a = random_symmetric<T, herm>(n, static_cast<unsigned>(101 + n));
    Mat<T> f = a, r = a;
    std::vector<blas_int> ipiv(static_cast<std::size_t>(n)), ref(static_cast<std::size_t>(n));
    BkCounts counts;
    ASSERT_EQ((dense::bunch_kaufman_factor<T, S>(n, f.data(), n, ipiv.data(), 0.0, false, counts)), 0);
    T work[1];
    const int info = herm ? dense::hetrf('L', n, r.data(), n, ref.data(), work, 1)
                          : dense::sytrf('L', n, r.data(), n, ref.data(), work, 1);
    ASSERT_EQ(info, 0);
    EXPECT_EQ(ipiv, ref);
    double scale = 0, diff = 0;
    for (Index j = 0; j < n; ++j)
      for (Index i = j; i < n; ++i) {
        scale = std::max(scale, static_cast<double>(std::abs(r(i, j))));
        diff = std::max(diff, static_cast<double>(std::abs(f(i, j) - r(i, j))));
      }
    EXPECT_LE(diff, 1e3 * static_cast<double>(std::numeric_limits<real_t<T>>::epsilon()) * scale);
  }
}

// Real kernels: the inertia equals the eigenvalue sign counts and the log-determinant equals
// sum ln |lambda|. Hermitian: the inertia and ln |det| of D equal those of the reference
// factorization's D (Sylvester's law). Complex symmetric: ln |det D| equals ln |det A| of an
// LU factorization. The complex kernels leave the inertia counters and the log-determinant
// alone.
TYPED_TEST(BunchKaufmanKernel, InertiaAndLogDeterminantMatchTheSpectrum) {
  using T = typename TypeParam::Scalar;
  using S = typename TypeParam::Symmetry;
  constexpr bool herm = TypeParam::hermitian;
  const dense::BlasThreadLimit serial(1);  // small reference calls, one thread
  constexpr bool single = std::is_same_v<T, float>;
  for (const Index n : kSizes) {
    SCOPED_TRACE("n = " + std::to_string(n));
    const Mat<T> a = random_symmetric<T, herm>(n, static_cast<unsigned>(211 + n));
    Mat<T> f = a;
    std::vector<blas_int> ipiv(static_cast<std::size_t>(n));
    BkCounts counts;
    ASSERT_EQ((dense::bunch_kaufman_factor<T, S>(n, f.data(), n, ipiv.data(), 1e-8, true, counts)), 0);
    if constexpr (!is_complex<T>) {
      std::vector<double> ad(a.v.begin(), a.v.end()), w(static_cast<std::size_t>(n)), work(1);
      std::vector<blas_int> iwork(1), isuppz(static_cast<std::size_t>(2 * n));
      Index m = 0;
      // Workspace query, then the eigenvalues.
      ASSERT_EQ(dense::syevr('N', 'A', 'L', n, ad.data(), n, 0, 0, 0, 0, 0.0, &m, w.data(), nullptr, 1,
                             isuppz.data(), work.data(), -1, iwork.data(), -1),
                0);
      work.resize(static_cast<std::size_t>(work[0]));
      iwork.resize(static_cast<std::size_t>(iwork[0]));
      ASSERT_EQ(dense::syevr('N', 'A', 'L', n, ad.data(), n, 0, 0, 0, 0, 0.0, &m, w.data(), nullptr, 1,
                             isuppz.data(), work.data(), static_cast<Index>(work.size()), iwork.data(),
                             static_cast<Index>(iwork.size())),
                0);
      int pos = 0, neg = 0;
      double logdet = 0, size = 0;
      for (const double l : w) {
        (l > 0 ? pos : neg) += 1;
        logdet += std::log(std::abs(l));
        size += std::abs(std::log(std::abs(l)));
      }
      EXPECT_EQ(counts.positive, pos);
      EXPECT_EQ(counts.negative, neg);
      EXPECT_NEAR(counts.log_determinant, logdet, (single ? 1e-4 : 1e-12) * std::max(1.0, size));
    } else {
      EXPECT_EQ(counts.positive, 0);
      EXPECT_EQ(counts.negative, 0);
      EXPECT_EQ(counts.log_determinant, 0.0);
      const DInertia<T, herm> ours(f, ipiv.data());
      Mat<T> r = a;
      std::vector<blas_int> ref(static_cast<std::size_t>(n));
      double expected = 0;
      if constexpr (herm) {
        T work[1];
        ASSERT_EQ(dense::hetrf('L', n, r.data(), n, ref.data(), work, 1), 0);
        const DInertia<T, herm> theirs(r, ref.data());
        EXPECT_EQ(ours.positive, theirs.positive);
        EXPECT_EQ(ours.negative, theirs.negative);
        expected = theirs.log_abs_det;
      } else {
        ASSERT_EQ(dense::getrf(n, n, r.data(), n, ref.data()), 0);
        for (Index k = 0; k < n; ++k) expected += std::log(std::abs(r(k, k)));
      }
      EXPECT_NEAR(ours.log_abs_det, expected, 1e-12 * std::max(1.0, std::abs(expected) + static_cast<double>(n)));
    }
  }
}

// NaN and infinite entries are reported as an invalid pivot (positive info), never accepted.
TYPED_TEST(BunchKaufmanKernel, NonFinitePivotsAreReported) {
  using T = typename TypeParam::Scalar;
  using S = typename TypeParam::Symmetry;
  constexpr bool herm = TypeParam::hermitian;
  using R = real_t<T>;
  const R bad_values[] = {std::numeric_limits<R>::quiet_NaN(), std::numeric_limits<R>::infinity()};
  const Index n = 5;
  for (const R bad : bad_values)
    for (Index i = 0; i < n; ++i)
      for (Index j = 0; j <= i; ++j) {
        SCOPED_TRACE("entry (" + std::to_string(i) + ", " + std::to_string(j) + ") = " + std::to_string(bad));
        Mat<T> a = random_symmetric<T, herm>(n, 5);
        a(i, j) = T(bad);
        std::vector<blas_int> ipiv(n);
        BkCounts counts;
        const int info = dense::bunch_kaufman_factor<T, S>(n, a.data(), n, ipiv.data(), 1e-8, true, counts);
        EXPECT_GT(info, 0);
        EXPECT_LE(info, n);
        EXPECT_TRUE(std::isfinite(counts.log_determinant));
      }
}

// Bad arguments: info -2 or -4, the routine's name and the position on standard output,
// nothing read or written.
TEST(BunchKaufmanKernelArguments, BadArgumentsAreReportedAndTouchNothing) {
  struct Case {
    std::int32_t n, lda, info;
  };
  const Case cases[] = {{-1, 1, -2}, {3, 2, -4}, {0, 0, -4}};
  for (const Case& c : cases) {
    SCOPED_TRACE("n = " + std::to_string(c.n) + ", lda = " + std::to_string(c.lda));
    double a[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    cd z[9] = {};
    std::int32_t ipiv[3] = {-9, -9, -9};
    std::int32_t np = 4, pos = 5, neg = 6, info = 99;
    double logdet = 1.5, eps = 1e-8;
    const char* uplo = "L";
    std::string out = vdx::test::capture_fd(1, [&] {
      dsytf2det_vandrix_(uplo, &c.n, a, &c.lda, ipiv, &np, &pos, &neg, &logdet, &eps, &info);
    });
    EXPECT_EQ(info, c.info);
    EXPECT_NE(out.find("DSYTF2"), std::string::npos) << out;
    EXPECT_NE(out.find("parameter number  " + std::to_string(-c.info)), std::string::npos) << out;
    EXPECT_EQ(a[0], 1.0);
    EXPECT_EQ(ipiv[0], -9);
    EXPECT_EQ(np, 4);
    EXPECT_EQ(pos, 5);
    EXPECT_EQ(neg, 6);
    EXPECT_EQ(logdet, 1.5);
    info = 99;
    out = vdx::test::capture_fd(1, [&] { zhetf2_vandrix_(uplo, &c.n, z, &c.lda, ipiv, &np, &eps, &info); });
    EXPECT_EQ(info, c.info);
    EXPECT_NE(out.find("ZHETF2"), std::string::npos) << out;
    EXPECT_EQ(np, 4);
  }
  // n = 0 is valid and does nothing.
  std::int32_t n = 0, lda = 1, np = 0, pos = 0, neg = 0, info = 99, ipiv[1] = {-9};
  float a[1] = {3};
  double logdet = 0, eps = 0;
  ssytf2_vandrix_("L", &n, a, &lda, ipiv, &np, &pos, &neg, &logdet, &eps, &info);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(ipiv[0], -9);
}

// ----------------------------------------------------------------- special blocks (real) ----

// One row of the table of special real blocks: the lower triangle row by row, eps, and the
// expected pivots, D diagonal, counts and log-determinant.
struct RealCase {
  const char* what;
  Index n;
  std::vector<double> lower;  // a(0,0); a(1,0) a(1,1); a(2,0) a(2,1) a(2,2); ...
  double eps;
  int kernels;  // 0: both kernels, 1: double only, 2: single only (the eps rules differ)
  std::vector<blas_int> ipiv;
  std::vector<double> diag;  // expected a(k,k) after the factorization
  int perturbed, positive, negative;
  double logdet;
};

template <class T>
void run_real_case(const RealCase& c, bool det_form) {
  SCOPED_TRACE(std::string(c.what) + (std::is_same_v<T, float> ? " (single)" : " (double)"));
  const auto n32 = static_cast<std::int32_t>(c.n);
  std::vector<T> a(static_cast<std::size_t>(c.n * c.n), T(0));
  std::size_t q = 0;
  for (Index i = 0; i < c.n; ++i)
    for (Index j = 0; j <= i; ++j) a[static_cast<std::size_t>(i + j * c.n)] = static_cast<T>(c.lower[q++]);
  std::vector<std::int32_t> ipiv(static_cast<std::size_t>(c.n));
  std::int32_t np = 1, pos = 10, neg = 20, info = 99;  // the kernels add to the counters
  double logdet = 0.5;
  if constexpr (std::is_same_v<T, float>) {
    (det_form ? ssytf2det_vandrix_ : ssytf2_vandrix_)("L", &n32, a.data(), &n32, ipiv.data(), &np, &pos, &neg,
                                                       &logdet, &c.eps, &info);
  } else {
    (det_form ? dsytf2det_vandrix_ : dsytf2_vandrix_)("L", &n32, a.data(), &n32, ipiv.data(), &np, &pos, &neg,
                                                       &logdet, &c.eps, &info);
  }
  ASSERT_EQ(info, 0);
  EXPECT_EQ(ipiv, c.ipiv);
  for (Index k = 0; k < c.n; ++k) {
    const T got = a[static_cast<std::size_t>(k + k * c.n)];
    const T want = static_cast<T>(c.diag[static_cast<std::size_t>(k)]);
    EXPECT_NEAR(got, want, 1e-12 * std::abs(want)) << "k = " << k;
    EXPECT_EQ(std::signbit(got), std::signbit(want)) << "k = " << k;
  }
  EXPECT_EQ(np, 1 + c.perturbed);
  EXPECT_EQ(pos, 10 + c.positive);
  EXPECT_EQ(neg, 20 + c.negative);
  if (det_form) {
    EXPECT_NEAR(logdet, 0.5 + c.logdet, 1e-6 * std::max(1.0, std::abs(c.logdet)));
  } else {
    EXPECT_EQ(logdet, 0.5);
  }
}

TEST(BunchKaufmanKernelSpecial, RealBlocksTable) {
  const double e6 = 1e-6;
  const std::vector<RealCase> cases = {
      {"zero block, eps != 0: every pivot +eps", 3, {0, 0, 0, 0, 0, 0}, e6, 0, {1, 2, 3}, {e6, e6, e6}, 3, 3, 0,
       3 * std::log(e6)},
      {"eps = 0: a zero column becomes +1e-8", 2, {0, 0, 2}, 0.0, 0, {1, 2}, {1e-8, 2}, 1, 2, 0,
       std::log(1e-8) + std::log(2.0)},
      {"-0 on the diagonal becomes -delta, counted negative", 2, {-0.0, 0, 3}, 0.0, 0, {1, 2}, {-1e-8, 3}, 1, 1, 1,
       std::log(1e-8) + std::log(3.0)},
      {"[0 1; 1 0]: a 2x2 pivot, one of each sign, ln 1 = 0", 2, {0, 1, 0}, 0.0, 0, {-2, -2}, {0, 0}, 0, 1, 1, 0.0},
      {"2x2 pivot ending at the last column", 3, {4, 0, 0, 0, 1, 0}, 0.0, 0, {1, -3, -3}, {4, 0, 0}, 0, 2, 1,
       std::log(4.0)},
      {"2x2 pivot with the interchange of rows 2 and 3, then -1/8", 3, {0, 0.5, 0, 2, 0.25, 0}, 0.0, 0, {-3, -3, 3},
       {0, 0, -0.125}, 0, 1, 2, std::log(4.0) + std::log(0.125)},
      {"double, eps = 1e-8: a column below eps is perturbed to +eps", 2, {1e-9, 1e-10, 5}, 1e-8, 1, {1, 2},
       {1e-8, 5 - 1e-10 * 1e-10 / 1e-8}, 1, 2, 0, std::log(1e-8) + std::log(5.0)},
      {"single, eps = 1e-8: a tiny nonzero column is kept", 2, {1e-12, 0, 1}, 1e-8, 2, {1, 2}, {1e-12, 1}, 0, 2, 0,
       std::log(1e-12)},
      {"single, eps = 1e-8: a zero column becomes 1e-8", 2, {0, 0, 1}, 1e-8, 2, {1, 2}, {1e-8, 1}, 1, 2, 0,
       std::log(1e-8)},
  };
  for (const RealCase& c : cases)
    for (const bool det : {false, true}) {
      if (c.kernels != 2) run_real_case<double>(c, det);
      if (c.kernels != 1) run_real_case<float>(c, det);
    }
}

// The complex symmetric kernel: a perturbed pivot gets imaginary part exactly 0 and the sign
// of the real part (also of a signed zero); the multipliers are the entries divided by it.
TEST(BunchKaufmanKernelSpecial, ComplexSymmetricPerturbation) {
  struct Case {
    const char* what;
    std::int32_t n;
    std::vector<cd> a;  // column-major
    cd pivot;
  };
  const Case cases[] = {
      {"exact zero", 1, {cd(0, 0)}, cd(1e-8, 0)},
      {"-0 real part, tiny imaginary part", 1, {cd(-0.0, 5e-9)}, cd(-1e-8, 0)},
      {"tiny column with a sub-diagonal entry", 2, {cd(-1e-12, 1e-12), cd(1e-13, -1e-13), cd(9, 9), cd(2, 1)},
       cd(-1e-8, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<cd> a = c.a;
    std::int32_t ipiv[2] = {0, 0}, np = 0, info = 99;
    const double eps = 1e-8;
    zsytf2_vandrix_("L", &c.n, a.data(), &c.n, ipiv, &np, &eps, &info);
    ASSERT_EQ(info, 0);
    EXPECT_EQ(np, 1);
    EXPECT_EQ(ipiv[0], 1);
    EXPECT_EQ(a[0].real(), c.pivot.real());
    EXPECT_EQ(a[0].imag(), 0.0);
    EXPECT_FALSE(std::signbit(a[0].imag()));
    if (c.n == 2) {
      EXPECT_LT(std::abs(a[1] - c.a[1] / c.pivot), 1e-18);
      EXPECT_EQ(a[2], c.a[2]);  // the strict upper triangle is not touched
      EXPECT_LT(std::abs(a[3] - cd(2, 1)), 1e-12);
      EXPECT_EQ(ipiv[1], 2);
    }
  }
}

// ------------------------------------------------------------- special blocks (Hermitian) ----

struct HermitianResult {
  std::vector<cd> a;
  std::vector<std::int32_t> ipiv;
  std::int32_t perturbed = 0, info = 99;
};

HermitianResult zhetf2(Index n, const std::vector<cd>& lower_rowwise, double eps) {
  HermitianResult r;
  r.a.assign(static_cast<std::size_t>(n * n), cd(0, 0));
  std::size_t q = 0;
  for (Index i = 0; i < n; ++i)
    for (Index j = 0; j <= i; ++j) r.a[static_cast<std::size_t>(i + j * n)] = lower_rowwise[q++];
  r.ipiv.assign(static_cast<std::size_t>(n), 0);
  const auto n32 = static_cast<std::int32_t>(n);
  zhetf2_vandrix_("L", &n32, r.a.data(), &n32, r.ipiv.data(), &r.perturbed, &eps, &r.info);
  return r;
}

bool all_finite(const std::vector<cd>& v) {
  for (const cd& x : v)
    if (!std::isfinite(x.real()) || !std::isfinite(x.imag())) return false;
  return true;
}

TEST(BunchKaufmanKernelSpecial, HermitianPerturbationCases) {
  {
    SCOPED_TRACE("zero block: every pivot +eps, imaginary part 0");
    const HermitianResult r = zhetf2(3, std::vector<cd>(6, cd(-0.0, 0)), 1e-6);
    ASSERT_EQ(r.info, 0);
    EXPECT_EQ(r.perturbed, 3);
    EXPECT_EQ(r.ipiv, (std::vector<std::int32_t>{1, 2, 3}));
    for (Index k = 0; k < 3; ++k) EXPECT_EQ(r.a[static_cast<std::size_t>(4 * k)], cd(1e-6, 0));
  }
  {
    SCOPED_TRACE("-1e-12 diagonals with zeros below become -1e-8, also in the last column");
    const HermitianResult r = zhetf2(2, {cd(-1e-12, 0), cd(0, 0), cd(-1e-12, 0)}, 1e-8);
    ASSERT_EQ(r.info, 0);
    EXPECT_EQ(r.perturbed, 2);
    EXPECT_EQ(r.ipiv, (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(r.a[0], cd(-1e-8, 0));
    EXPECT_EQ(r.a[3], cd(-1e-8, 0));
  }
  {
    SCOPED_TRACE("off-diagonal 2e-9 in row 3 is scaled to 1e-8 and forms a 2x2 pivot");
    // lower: a11 = 0; a21 = 0, a22 = 5; a31 = 2e-9, a32 = 0, a33 = 0
    const HermitianResult r = zhetf2(3, {0, 0, 5, cd(2e-9, 0), 0, 0}, 1e-8);
    ASSERT_EQ(r.info, 0);
    EXPECT_EQ(r.perturbed, 1);
    EXPECT_EQ(r.ipiv, (std::vector<std::int32_t>{-3, -3, 3}));
    EXPECT_LT(std::abs(r.a[1] - cd(1e-8, 0)), 1e-22);  // d21 after the interchange of rows 2 and 3
    EXPECT_EQ(r.a[0], cd(0, 0));
    EXPECT_EQ(r.a[4], cd(0, 0));
    EXPECT_EQ(r.a[8], cd(5, 0));
  }
  {
    SCOPED_TRACE("the same column with a33 = 1: a 1x1 pivot interchanged with row 3");
    // The tiny column moves to the last position, where it is perturbed once more (case 2).
    const HermitianResult r = zhetf2(3, {0, 0, 5, cd(2e-9, 0), 0, 1}, 1e-8);
    ASSERT_EQ(r.info, 0);
    EXPECT_EQ(r.perturbed, 2);
    EXPECT_EQ(r.ipiv, (std::vector<std::int32_t>{3, 2, 3}));
    EXPECT_EQ(r.a[0], cd(1, 0));
    EXPECT_LT(std::abs(r.a[2] - cd(1e-8, 0)), 1e-22);  // multiplier conj(1e-8) / 1
    EXPECT_EQ(r.a[8], cd(-1e-8, 0));
  }
}

// The third perturbation case scales the off-diagonal entry to delta and would then choose a
// 2x2 block whose determinant a11 a22 - |a21|^2 is exactly zero (a zero eigenvalue as a
// divisor). The kernel takes the perturbed 1x1 pivot instead: no NaN, info 0, and the factor
// reproduces the block with a11 replaced by delta.
TEST(BunchKaufmanKernelSpecial, HermitianSingularTwoByTwoGivesNoNaN) {
  const double d = std::ldexp(1.0, -27);  // delta = eps, a power of two so the cancellation is exact
  struct Case {
    const char* what;
    cd a11, a21, a22;
  };
  const Case cases[] = {
      {"real coupling: (d/2)(2d) - d^2 = 0", cd(d / 2, 0), cd(d, 0), cd(2 * d, 0)},
      {"complex coupling: (d/2)(d) - |d/2 (1+i)|^2 = 0", cd(d / 2, 0), cd(d / 2, d / 2), cd(d, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // lower: a11; a21 a22; a31 = 0, a32 = 1, a33 = 0
    const HermitianResult r = zhetf2(3, {c.a11, c.a21, c.a22, 0, 1, 0}, d);
    ASSERT_EQ(r.info, 0);
    EXPECT_TRUE(all_finite(r.a));
    EXPECT_EQ(r.perturbed, 1);
    EXPECT_EQ(r.ipiv[0], 1);
    EXPECT_EQ(r.a[0], cd(d, 0));
    // The factor is that of the block with a11 := delta.
    Mat<cd> full(3), f(3);
    const cd lower[3][3] = {{cd(d, 0), 0, 0}, {c.a21, c.a22, 0}, {0, 1, 0}};
    for (Index i = 0; i < 3; ++i)
      for (Index j = 0; j <= i; ++j) {
        full(i, j) = lower[i][j];
        full(j, i) = std::conj(lower[i][j]);
      }
    for (Index i = 0; i < 9; ++i) f.v[static_cast<std::size_t>(i)] = r.a[static_cast<std::size_t>(i)];
    const ExplicitFactor<cd, true> e(f, r.ipiv.data());
    EXPECT_LT(e.relative_residual(full), 1e-14);
  }
}

// The named plain forms ignore the log-determinant argument; the det forms add to it.
TEST(BunchKaufmanKernelSpecial, NamedFormsMatchTheTypedKernel) {
  const Index n = 33;
  const Mat<double> a = random_symmetric<double, false>(n, 7);
  Mat<double> f1 = a, f2 = a;
  std::vector<blas_int> p1(n), p2(n);
  BkCounts counts;
  ASSERT_EQ((dense::bunch_kaufman_factor<double, Symmetric>(n, f1.data(), n, p1.data(), 1e-8, true, counts)), 0);
  const auto n32 = static_cast<std::int32_t>(n);
  std::int32_t np = 0, pos = 0, neg = 0, info = 1;
  double logdet = 0, eps = 1e-8;
  dsytf2det_vandrix_("L", &n32, f2.data(), &n32, p2.data(), &np, &pos, &neg, &logdet, &eps, &info);
  ASSERT_EQ(info, 0);
  EXPECT_EQ(p1, p2);
  EXPECT_EQ(f1.v, f2.v);
  EXPECT_EQ(pos, counts.positive);
  EXPECT_EQ(neg, counts.negative);
  EXPECT_EQ(logdet, counts.log_determinant);
}

}  // namespace
