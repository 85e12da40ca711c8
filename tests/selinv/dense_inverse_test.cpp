// The dense inverse of a complete-pivoting LU block and the column interchanges of inverse
// blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "dense/blas.h"
#include "dense/lu_complete_pivoting.h"
#include "selinv/dense_inverse.h"

namespace vdx::test {
namespace {

using cplx = std::complex<double>;

// Draws from the caller's generator, so successive calls continue one seeded sequence; a complex
// value takes two draws.
template <class T>
T random_value(std::mt19937& g) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  if constexpr (std::is_same_v<T, cplx>)
    return cplx(u(g), u(g));
  else
    return u(g);
}

// A random n x n block whose complete pivoting exchanges rows and columns (small diagonal).
template <class T>
std::vector<T> random_block(int n, unsigned seed) {
  std::mt19937 g(seed);
  std::vector<T> a(static_cast<std::size_t>(n) * n);
  for (auto& v : a) v = random_value<T>(g);
  for (int i = 0; i < n; ++i) a[static_cast<std::size_t>(i) * n + i] *= 0.01;
  return a;
}

// Overwrites lu with its factors and fills both pivot vectors with 1-based partners. It returns
// void because ASSERT_EQ leaves the function with a plain return on failure.
template <class T>
void factor_complete(int n, std::vector<T>& lu, std::vector<int>& ipiv, std::vector<int>& jpiv) {
  ipiv.assign(static_cast<std::size_t>(n), 0);
  jpiv.assign(static_cast<std::size_t>(n), 0);
  int perturbed = 0, info = 0;
  const double eps = 1e-300;
  if constexpr (std::is_same_v<T, cplx>)
    zgetc2_vandrix_(&n, lu.data(), &n, ipiv.data(), jpiv.data(), &perturbed, &eps, &info);
  else
    dgetc2_vandrix_(&n, lu.data(), &n, ipiv.data(), jpiv.data(), &perturbed, &eps, &info);
  ASSERT_EQ(info, 0);
}

// Keeps the block in a while lu becomes first the factor and then the inverse, so that the product
// of the two can be compared with the identity.
template <class T>
void check_inverse(int n, int lwork_of_n) {
  const std::vector<T> a = random_block<T>(n, 17u + static_cast<unsigned>(n));
  std::vector<T> lu = a;
  std::vector<int> ipiv, jpiv;
  factor_complete<T>(n, lu, ipiv, jpiv);
  bool rows = false, columns = false;
  for (int i = 0; i + 1 < n; ++i) {
    // Pivots are 1-based, so the value i + 1 at index i means no exchange. The last index is left
    // out because it has no later row or column to exchange with.
    rows = rows || ipiv[i] != i + 1;
    columns = columns || jpiv[i] != i + 1;
  }
  // Without this check a routine that ignored jpiv could pass on a block that needed no column
  // exchange. A 1 x 1 block cannot have one, so small sizes are exempt.
  if (n >= 5) {
    ASSERT_TRUE(rows && columns) << "the block needs row and column interchanges";
  }
  const int lwork = std::max(1, lwork_of_n);
  std::vector<T> work(static_cast<std::size_t>(lwork));
  ASSERT_EQ(selinv::dense_inverse_complete<T>(n, lu.data(), n, ipiv.data(), jpiv.data(), work.data(), lwork), 0);
  // inverse · block = I
  std::vector<T> product(static_cast<std::size_t>(n) * n);
  ASSERT_EQ(dense::gemm<T>('N', 'N', n, n, n, T(1), lu.data(), n, a.data(), n, T(0), product.data(), n), 0);
  double worst = 0.0;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      worst = std::max(worst, std::abs(product[static_cast<std::size_t>(j) * n + i] - (i == j ? T(1) : T(0))));
  // The bound grows with the order: 1e-12 for n = 1 and 4e-11 for n = 40.
  EXPECT_LT(worst, 1e-13 * std::max(1, n) * 10) << "n = " << n << " lwork = " << lwork;
}

TEST(DenseInverseComplete, InverseTimesBlockIsTheIdentity) {
  for (const int n : {1, 5, 40}) {
    check_inverse<double>(n, n * 64);
    check_inverse<cplx>(n, n * 64);
    // A workspace below n·nb only shrinks the block size (unblocked below nbmin).
    check_inverse<double>(n, n);
    check_inverse<double>(n, n * 3);
    check_inverse<cplx>(n, n * 2);
  }
}

TEST(DenseInverseComplete, WithIdentityColumnInterchangesItIsGetri) {
  const int n = 40;
  std::vector<double> a = random_block<double>(n, 5u);
  for (int i = 0; i < n; ++i) a[static_cast<std::size_t>(i) * n + i] += 10.0;
  std::vector<int> ipiv(n), jpiv(n);
  ASSERT_EQ(dense::getrf<double>(n, n, a.data(), n, ipiv.data()), 0);
  // getrf exchanges rows only, so the column pivots are set to the 1-based identity to make its
  // factor a valid input for the complete-pivoting inverse.
  for (int i = 0; i < n; ++i) jpiv[i] = i + 1;
  std::vector<double> x = a, y = a, work(static_cast<std::size_t>(64) * n);
  ASSERT_EQ(selinv::dense_inverse_complete<double>(n, x.data(), n, ipiv.data(), jpiv.data(), work.data(), 64 * n), 0);
  ASSERT_EQ(dense::getri<double>(n, y.data(), n, ipiv.data(), work.data(), 64 * n), 0);
  // Exact equality is expected, not closeness. Both calls get the same factor and the same
  // workspace of 64 n, so a different block size cannot change the rounding.
  EXPECT_EQ(x, y);
}

TEST(DenseInverseComplete, QueryAndArgumentStatuses) {
  const int n = 6;
  std::vector<double> a = random_block<double>(n, 3u), before;
  std::vector<int> ipiv, jpiv;
  factor_complete<double>(n, a, ipiv, jpiv);
  before = a;
  double work[64] = {};
  // info starts at 7 so that the 0 checked below must have been written by the query; lwork = -1
  // is what asks for the size.
  int minus_one = -1, info = 7, lda = n, nn = n;
  selinv::dgetci_vandrix_(&nn, a.data(), &lda, ipiv.data(), jpiv.data(), work, &minus_one, &info);
  EXPECT_EQ(info, 0);
  EXPECT_GE(work[0], n);  // n·nb
  EXPECT_EQ(a, before);   // a query changes nothing else
  struct Bad {
    int n, lda, lwork, info;
  };
  testing::internal::CaptureStdout();
  // The status is minus the position of the bad argument in getri's list, which has no jpiv: lwork
  // = 5 < n gives -6 although it comes seventh in the call above. The output is captured because
  // these calls print a report.
  for (const Bad& b : {Bad{-1, 6, 6, -1}, Bad{6, 5, 6, -3}, Bad{6, 6, 5, -6}}) {
    EXPECT_EQ(selinv::dense_inverse_complete<double>(b.n, a.data(), b.lda, ipiv.data(), jpiv.data(), work, b.lwork),
              b.info);
    EXPECT_EQ(a, before);
  }
  const std::string report = testing::internal::GetCapturedStdout();
  EXPECT_NE(report.find("DGETRI"), std::string::npos) << report;
  // An exactly zero U(i, i): status i, the block unchanged.
  std::vector<double> singular = before;
  // Column-major index 2 + 2 n is row 2, column 2 counted from zero, hence U(3, 3) and status 3.
  singular[2 + 2 * n] = 0.0;
  const std::vector<double> kept = singular;
  EXPECT_EQ(selinv::dense_inverse_complete<double>(n, singular.data(), n, ipiv.data(), jpiv.data(), work, n), 3);
  EXPECT_EQ(singular, kept);
}

TEST(ColumnInterchanges, UndoTheForwardSequenceInReverse) {
  // ipiv = (2, 3, 3): columns 2 and 3 are exchanged first, then 1 and 2.
  std::vector<double> a = {1, 10, 2, 20, 3, 30};  // 2 x 3, columns (1,10), (2,20), (3,30)
  const int m = 2, nc = 3, lda = 2;
  const std::vector<int> ipiv = {2, 3, 3};
  selinv::lusp_inverse_vandrix_(&m, &nc, a.data(), &lda, ipiv.data());
  // The third entry names its own column and does nothing. Exchanging 2 with 3 gives the order 1,
  // 3, 2, and then 1 with 2 gives 3, 1, 2. The forward order would have given 2, 3, 1, so the test
  // tells the two apart.
  EXPECT_EQ(a, (std::vector<double>{3, 30, 1, 10, 2, 20}));
  // A 2x2 entry -p names the same partner as p; nc = 1 or m = 0 changes nothing.
  std::vector<cplx> c = {cplx(1, 1), cplx(2, 2)};
  // Both entries name column 2: the second leaves it in place and the first exchanges it with
  // column 1, so there is one exchange in all.
  const std::vector<int> negative = {-2, -2};
  const int one = 1, two = 2, zero = 0;
  selinv::c_lusp_inverse_vandrix_(&one, &two, c.data(), &one, negative.data());
  EXPECT_EQ(c, (std::vector<cplx>{cplx(2, 2), cplx(1, 1)}));
  selinv::c_lusp_inverse_vandrix_(&zero, &two, c.data(), &one, negative.data());
  // With one column the entry -2 names a partner that the 2 x 1 block does not have, so it must
  // not be followed.
  selinv::c_lusp_inverse_vandrix_(&two, &one, c.data(), &two, negative.data());
  EXPECT_EQ(c, (std::vector<cplx>{cplx(2, 2), cplx(1, 1)}));
}

}  // namespace
}  // namespace vdx::test
