// The exported panel LU kernels dblocklu_, sblocklu_ and zblocklu_: P·A·Q = L·U of the
// diagonal block, L21 below it and U12 in the transposed block B, on random panels of every
// precision, and the cases of their pivot rule and perturbation.
#include <gtest/gtest.h>
#include <vandrix.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using zcomplex = std::complex<double>;

template <class T>
void call_block_lu(int n, int m, T* a, T* b, int* info, int* ipiv, int* jpiv, int* nperturbed, double eps) {
  if constexpr (std::is_same_v<T, double>) {
    dblocklu_(&n, &m, a, b, info, ipiv, jpiv, nperturbed, &eps);
  } else if constexpr (std::is_same_v<T, float>) {
    const float e = static_cast<float>(eps);
    sblocklu_(&n, &m, a, b, info, ipiv, jpiv, nperturbed, &e);
  } else {
    zblocklu_(&n, &m, a, b, info, ipiv, jpiv, nperturbed, &eps);
  }
}

template <class T>
T random_value(std::mt19937& g) {
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  if constexpr (std::is_same_v<T, zcomplex>)
    return zcomplex(d(g), d(g));
  else
    return static_cast<T>(d(g));
}

// max |P·[A11 A12; A21 .]·Q - L·U| over the panel, relative to max (|L|·|U|), with the
// interchanges applied to the input in step order.
template <class T>
double panel_residual(int n, int m, const std::vector<T>& a0, const std::vector<T>& b0, const std::vector<T>& a,
                      const std::vector<T>& b, const std::vector<int>& ipiv, const std::vector<int>& jpiv) {
  const int mb = m - n;
  std::vector<T> pa = a0, pb = b0;  // pb: (m - n) x n, column i = row i of A12
  for (int i = 0; i < n; ++i) {
    const int p = ipiv[static_cast<std::size_t>(i)] - 1, q = jpiv[static_cast<std::size_t>(i)] - 1;
    for (int c = 0; c < n; ++c) std::swap(pa[static_cast<std::size_t>(i + c * m)], pa[static_cast<std::size_t>(p + c * m)]);
    for (int r = 0; r < mb; ++r) std::swap(pb[static_cast<std::size_t>(r + i * mb)], pb[static_cast<std::size_t>(r + p * mb)]);
    for (int r = 0; r < m; ++r) std::swap(pa[static_cast<std::size_t>(r + i * m)], pa[static_cast<std::size_t>(r + q * m)]);
  }
  auto L = [&](int r, int k) -> T { return r == k ? T(1) : (r > k ? a[static_cast<std::size_t>(r + k * m)] : T(0)); };
  auto U = [&](int k, int c) -> T { return k <= c ? a[static_cast<std::size_t>(k + c * m)] : T(0); };
  double worst = 0.0, scale = 0.0;
  for (int r = 0; r < m; ++r)
    for (int c = 0; c < n; ++c) {
      T s(0);
      double mag = 0.0;
      for (int k = 0; k <= std::min(r, c); ++k) {
        s += L(r, k) * U(k, c);
        mag += std::abs(L(r, k)) * std::abs(U(k, c));
      }
      worst = std::max(worst, static_cast<double>(std::abs(s - pa[static_cast<std::size_t>(r + c * m)])));
      scale = std::max(scale, mag);
    }
  // P·A12 = L11·U12, U12 = B^T.
  for (int i = 0; i < n; ++i)
    for (int r = 0; r < mb; ++r) {
      T s(0);
      double mag = 0.0;
      for (int k = 0; k <= i; ++k) {
        s += L(i, k) * b[static_cast<std::size_t>(r + k * mb)];
        mag += std::abs(L(i, k)) * std::abs(b[static_cast<std::size_t>(r + k * mb)]);
      }
      worst = std::max(worst, static_cast<double>(std::abs(s - pb[static_cast<std::size_t>(r + i * mb)])));
      scale = std::max(scale, mag);
    }
  return worst / std::max(scale, std::numeric_limits<double>::min());
}

template <class T>
void check_random_panels(double tolerance) {
  std::mt19937 g(20240611);
  for (const auto& [n, m] : std::vector<std::pair<int, int>>{{1, 1}, {1, 4}, {3, 7}, {8, 8}, {12, 30}, {20, 23}}) {
    std::vector<T> a0(static_cast<std::size_t>(n * m)), b0(static_cast<std::size_t>(n * (m - n)));
    for (T& v : a0) v = random_value<T>(g);
    for (T& v : b0) v = random_value<T>(g);
    std::vector<T> a = a0, b = b0;
    std::vector<int> ipiv(static_cast<std::size_t>(n)), jpiv(static_cast<std::size_t>(n));
    int info = 7, perturbed = 7;
    call_block_lu(n, m, a.data(), b.empty() ? nullptr : b.data(), &info, ipiv.data(), jpiv.data(), &perturbed, 0.0);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(perturbed, 0) << n << "x" << m;
    for (int i = 0; i < n; ++i) {
      EXPECT_GE(ipiv[static_cast<std::size_t>(i)], i + 1);
      EXPECT_LE(ipiv[static_cast<std::size_t>(i)], n);
      EXPECT_GE(jpiv[static_cast<std::size_t>(i)], i + 1);
      EXPECT_LE(jpiv[static_cast<std::size_t>(i)], n);
    }
    EXPECT_LE(panel_residual(n, m, a0, b0, a, b, ipiv, jpiv), tolerance * std::max(n, 1)) << n << "x" << m;
  }
}

TEST(BlockLu, RandomPanelsReproduceTheirFactorizationDouble) { check_random_panels<double>(1e-15); }
TEST(BlockLu, RandomPanelsReproduceTheirFactorizationSingle) { check_random_panels<float>(1e-6); }
TEST(BlockLu, RandomPanelsReproduceTheirFactorizationComplex) { check_random_panels<zcomplex>(1e-15); }

// One case of the pivot rule: the panel (column-major), eps, and what must come out.
struct PivotCase {
  const char* name;
  int n, m;
  std::vector<double> a;
  double eps;
  std::vector<int> ipiv, jpiv;
  int perturbed;
  std::vector<double> diagonal;  // U's diagonal after the call (bitwise)
};

TEST(BlockLu, PivotRuleAndPerturbationCases) {
  const double z = 0.0, nz = -0.0;
  const std::vector<PivotCase> cases = {
      {"exact zero pivot becomes +1e-8", 1, 1, {z}, 0.0, {1}, {1}, 1, {1e-8}},
      {"negative zero becomes -1e-8", 1, 2, {nz, 3.0}, 0.0, {1}, {1}, 1, {-1e-8}},
      // All entries equal: the last of the scan is (2, 2); step 2 eliminates to an exact zero.
      {"zero after elimination", 2, 2, {1, 1, 1, 1}, 0.0, {2, 2}, {2, 2}, 1, {1.0, 1e-8}},
      {"block of zeros", 3, 5, std::vector<double>(15, 0.0), 0.0, {3, 3, 3}, {3, 3, 3}, 3, {1e-8, 1e-8, 1e-8}},
      // |A(1,2)| = |A(2,1)| = 2: the row-by-row scan meets (2, 1) last.
      {"equal maxima take the later entry", 2, 2, {1, 2, 2, 1}, 0.0, {2, 2}, {1, 2}, 0, {2.0, 1.5}},
      {"small pivot below eps", 1, 1, {-3e-7}, 1e-6, {1}, {1}, 1, {-1e-6}},
      {"NaN eps replaces nothing", 1, 1, {z}, std::numeric_limits<double>::quiet_NaN(), {1}, {1}, 0, {0.0}},
  };
  for (const PivotCase& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<double> a = k.a;
    std::vector<double> b(static_cast<std::size_t>(k.n * (k.m - k.n)) + 1, 42.0);
    std::vector<int> ipiv(static_cast<std::size_t>(k.n)), jpiv(static_cast<std::size_t>(k.n));
    int info = 7, perturbed = 7;
    call_block_lu(k.n, k.m, a.data(), b.data(), &info, ipiv.data(), jpiv.data(), &perturbed, k.eps);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(ipiv, k.ipiv);
    EXPECT_EQ(jpiv, k.jpiv);
    EXPECT_EQ(perturbed, k.perturbed);
    for (int i = 0; i < k.n; ++i) {
      const double d = a[static_cast<std::size_t>(i + i * k.m)];
      EXPECT_EQ(std::memcmp(&d, &k.diagonal[static_cast<std::size_t>(i)], sizeof d), 0)
          << "pivot " << i + 1 << ": " << d;
    }
  }
}

TEST(BlockLu, EmptyPanelAndSquarePanelTouchNothingElse) {
  // n = 0: only info and nperturbed are written.
  double a[2] = {5.0, 6.0}, b[2] = {7.0, 8.0};
  int ipiv[1] = {-3}, jpiv[1] = {-4}, info = 9, perturbed = 9;
  call_block_lu(0, 2, a, b, &info, ipiv, jpiv, &perturbed, 0.0);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(perturbed, 0);
  EXPECT_EQ(a[0], 5.0);
  EXPECT_EQ(a[1], 6.0);
  EXPECT_EQ(b[0], 7.0);
  EXPECT_EQ(ipiv[0], -3);
  EXPECT_EQ(jpiv[0], -4);
  // m = n with rows to swap: B is not read or written.
  double sq[4] = {1.0, 4.0, 2.0, 3.0}, untouched[1] = {99.0};
  int ip[2], jp[2];
  call_block_lu(2, 2, sq, untouched, &info, ip, jp, &perturbed, 0.0);
  EXPECT_EQ(ip[0], 2);
  EXPECT_EQ(untouched[0], 99.0);
}

TEST(BlockLu, RowSwapsCarryIntoTheTransposedBlock) {
  // 2 x 2 diagonal block whose pivot sits in row 2, one row below, B holding row i's entry of
  // column 3 at B(1, i): after the call B(1, 1) is row 2's entry.
  double a[6] = {1.0, 4.0, 0.5, 2.0, 3.0, 0.25};  // column-major 3 x 2
  double b[2] = {10.0, 20.0};
  int ipiv[2], jpiv[2], info, perturbed;
  call_block_lu(2, 3, a, b, &info, ipiv, jpiv, &perturbed, 0.0);
  EXPECT_EQ(ipiv[0], 2);
  EXPECT_EQ(jpiv[0], 1);
  EXPECT_DOUBLE_EQ(b[0], 20.0);
  // Row 2 of U12 after elimination: 10 - L(2,1)·20 with L(2,1) = 1/4.
  EXPECT_DOUBLE_EQ(b[1], 10.0 - 0.25 * 20.0);
}

TEST(BlockLu, ComplexAndSinglePivotReplacement) {
  // A small complex pivot becomes a real value with the sign of its real part.
  for (const auto& [value, expected] :
       std::vector<std::pair<zcomplex, zcomplex>>{{{1e-9, 5e-10}, {1e-6, 0.0}}, {{-1e-9, 5e-10}, {-1e-6, 0.0}}}) {
    zcomplex a[2] = {value, zcomplex(2.0, -1.0)}, b[1] = {zcomplex(5.0, 5.0)};
    int ipiv[1], jpiv[1], info, perturbed;
    call_block_lu(1, 2, a, b, &info, ipiv, jpiv, &perturbed, 1e-6);
    EXPECT_EQ(perturbed, 1);
    EXPECT_EQ(a[0], expected);
    EXPECT_LE(std::abs(a[1] - zcomplex(2.0, -1.0) / expected), 1e-15 * std::abs(a[1]));
    EXPECT_EQ(b[0], zcomplex(5.0, 5.0));
  }
  // Single precision, eps = 0: 1e-8 rounded to float.
  float s[1] = {0.0f};
  int ipiv[1], jpiv[1], info, perturbed;
  call_block_lu(1, 1, s, static_cast<float*>(nullptr), &info, ipiv, jpiv, &perturbed, 0.0);
  EXPECT_EQ(perturbed, 1);
  EXPECT_EQ(s[0], static_cast<float>(1e-8));
}

}  // namespace
