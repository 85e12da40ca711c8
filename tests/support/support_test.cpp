// The shared test helpers themselves: the generators give valid CSR input of the kinds they
// are for, the dense reference is right on matrices small enough to check by hand, and the
// factor oracle solves hand-built two-supernode factors of every kind exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "driver/input_check.h"
#include "factor/factor_layout.h"
#include "support/dense_reference.h"
#include "support/factor_oracle.h"
#include "support/generators.h"

namespace {

using vdx::factor::FactorKind;
using vdx::test::CsrMatrix;
using vdx::test::DenseMatrix;
using vdx::test::Mirror;
using vdx::test::Storage;
using Complex = std::complex<double>;

// ------------------------------------------------------------------------------ generators

struct Generated {
  const char* name;
  std::function<CsrMatrix()> make;
  int mtype;  // a kind the matrix is meant for (its storage and values)
};

std::vector<Generated> generated_matrices() {
  return {
      {"laplacian_2d upper", [] { return vdx::test::laplacian_2d(4, 3, Storage::upper); }, 2},
      {"laplacian_2d full", [] { return vdx::test::laplacian_2d(4, 3, Storage::full); }, 11},
      {"laplacian_3d upper", [] { return vdx::test::laplacian_3d(3, 2, 2, Storage::upper); }, 2},
      {"laplacian_3d full", [] { return vdx::test::laplacian_3d(3, 2, 2, Storage::full); }, 1},
      {"convection_diffusion_2d", [] { return vdx::test::convection_diffusion_2d(5, 4, 1.5); }, 11},
      {"random_unsymmetric real", [] { return vdx::test::random_unsymmetric(30, 3, 7, false); }, 11},
      {"random_unsymmetric complex", [] { return vdx::test::random_unsymmetric(30, 3, 8, true); }, 13},
      {"complex_shifted_laplacian upper",
       [] { return vdx::test::complex_shifted_laplacian_2d(4, 4, Complex(0.5, 1.0), Storage::upper); }, 6},
      {"complex_shifted_laplacian full",
       [] { return vdx::test::complex_shifted_laplacian_2d(4, 4, Complex(0.5, 1.0), Storage::full); }, 13},
      {"hermitian_positive_definite upper",
       [] { return vdx::test::hermitian_positive_definite_2d(4, 3, Storage::upper); }, 4},
      {"hermitian_positive_definite full",
       [] { return vdx::test::hermitian_positive_definite_2d(4, 3, Storage::full); }, 3},
      {"shifted_indefinite_laplacian upper",
       [] { return vdx::test::shifted_indefinite_laplacian_2d(4, 4, 3.3, Storage::upper); }, -2},
      {"kkt_saddle_point upper", [] { return vdx::test::kkt_saddle_point(6, 3, 5, 0.0, Storage::upper); }, -2},
      {"kkt_saddle_point full", [] { return vdx::test::kkt_saddle_point(6, 3, 5, 0.0, Storage::full); }, 11},
      {"helmholtz upper", [] { return vdx::test::helmholtz_2d(5, 5, 9.0, 0.1, Storage::upper); }, 6},
      {"helmholtz full", [] { return vdx::test::helmholtz_2d(5, 5, 9.0, 0.1, Storage::full); }, 13},
  };
}

TEST(Generators, ProduceValidInputOfTheirKinds) {
  for (const Generated& g : generated_matrices()) {
    SCOPED_TRACE(g.name);
    const CsrMatrix m = g.make();
    const bool complex_kind = g.mtype == 3 || g.mtype == 4 || g.mtype == -4 || g.mtype == 6 || g.mtype == 13;
    EXPECT_EQ(m.is_complex, complex_kind);
    ASSERT_EQ(m.ia.size(), static_cast<std::size_t>(m.n) + 1);
    EXPECT_EQ(m.values.size(), static_cast<std::size_t>(m.nnz()) * (m.is_complex ? 2 : 1));
    EXPECT_EQ(vdx::driver::check_structure(vdx::core::MatrixKind::decode(g.mtype), m.n, m.ia.data(), m.ja.data()), 0);
    // Every diagonal entry is stored.
    for (int i = 1; i <= m.n; ++i) {
      bool has_diagonal = false;
      for (int k = m.ia[i - 1] - 1; k < m.ia[i] - 1; ++k) has_diagonal |= m.ja[k] == i;
      EXPECT_TRUE(has_diagonal) << "row " << i;
    }
  }
}

TEST(Generators, SizesAndSymmetries) {
  EXPECT_EQ(vdx::test::laplacian_2d(3, 3, Storage::upper).nnz(), 9 + 12);
  EXPECT_EQ(vdx::test::laplacian_2d(3, 3, Storage::full).nnz(), 9 + 24);
  EXPECT_EQ(vdx::test::laplacian_3d(2, 2, 2, Storage::full).nnz(), 8 + 24);

  // Upper storage expands back to the full matrix, and the full matrix trims to it.
  const CsrMatrix hu = vdx::test::hermitian_positive_definite_2d(3, 3, Storage::upper);
  const CsrMatrix hf = vdx::test::hermitian_positive_definite_2d(3, 3, Storage::full);
  const CsrMatrix he = vdx::test::expand_upper(hu, true);
  EXPECT_EQ(he.ia, hf.ia);
  EXPECT_EQ(he.ja, hf.ja);
  EXPECT_EQ(he.values, hf.values);
  const CsrMatrix ht = vdx::test::upper_triangle(hf);
  EXPECT_EQ(ht.ja, hu.ja);
  EXPECT_EQ(ht.values, hu.values);

  // Hermitian: A = A^H with a real diagonal; complex symmetric: A = A^T, not Hermitian.
  const auto h = vdx::test::dense_from_csr<Complex>(hf, Mirror::none);
  const auto c = vdx::test::dense_from_csr<Complex>(
      vdx::test::complex_shifted_laplacian_2d(3, 3, Complex(0, 1), Storage::full), Mirror::none);
  for (int i = 0; i < 9; ++i)
    for (int j = 0; j < 9; ++j) {
      EXPECT_EQ(h(i, j), std::conj(h(j, i)));
      EXPECT_EQ(c(i, j), c(j, i));
    }
  EXPECT_NE(c(0, 0), std::conj(c(0, 0)));

  // Convection-diffusion: symmetric pattern, unsymmetric values.
  const auto cd = vdx::test::dense_from_csr<double>(vdx::test::convection_diffusion_2d(3, 3, 1.0), Mirror::none);
  EXPECT_EQ(cd(0, 1), -0.5);
  EXPECT_EQ(cd(1, 0), -1.5);
  // Random unsymmetric: some entry has no transposed partner; rows are diagonally dominant.
  const CsrMatrix r = vdx::test::random_unsymmetric(20, 2, 3, false);
  const auto rd = vdx::test::dense_from_csr<double>(r, Mirror::none);
  bool unsymmetric_pattern = false;
  for (int i = 0; i < 20; ++i) {
    double off = 0.0;
    for (int j = 0; j < 20; ++j) {
      if (j != i) off += std::abs(rd(i, j));
      unsymmetric_pattern |= (rd(i, j) != 0.0) != (rd(j, i) != 0.0);
    }
    EXPECT_GT(rd(i, i), off);
  }
  EXPECT_TRUE(unsymmetric_pattern);

  EXPECT_THROW(vdx::test::csr_from_triplets(2, false, {{3, 1, 1.0}}, Storage::full), std::invalid_argument);
}

TEST(Generators, InertiaOfTheIndefiniteKinds) {
  // HPD: all eigenvalues positive.
  const auto hpd = vdx::test::dense_from_csr<Complex>(
      vdx::test::hermitian_positive_definite_2d(4, 3, Storage::upper), Mirror::hermitian);
  const auto in_hpd = vdx::test::inertia(hpd);
  EXPECT_EQ(in_hpd.positive, 12);
  EXPECT_EQ(vdx::test::cholesky_factor(hpd).info, 0);
  // Shifted Laplacian: both signs, no zero.
  const auto sh = vdx::test::dense_from_csr<double>(
      vdx::test::shifted_indefinite_laplacian_2d(4, 4, 3.3, Storage::upper), Mirror::symmetric);
  const auto in_sh = vdx::test::inertia(sh);
  EXPECT_GT(in_sh.positive, 0);
  EXPECT_GT(in_sh.negative, 0);
  EXPECT_EQ(in_sh.zero, 0);
  // Saddle point with H SPD and B of full row rank: inertia (np, nd, 0).
  const auto kkt =
      vdx::test::dense_from_csr<double>(vdx::test::kkt_saddle_point(6, 3, 5, 0.0, Storage::upper), Mirror::symmetric);
  const auto in_kkt = vdx::test::inertia(kkt);
  EXPECT_EQ(in_kkt.positive, 6);
  EXPECT_EQ(in_kkt.negative, 3);
  EXPECT_EQ(in_kkt.zero, 0);
  EXPECT_EQ(kkt(8, 8), 0.0);
  // Helmholtz: the real part is indefinite at this wave number.
  const auto hz = vdx::test::dense_from_csr<Complex>(vdx::test::helmholtz_2d(5, 5, 9.0, 0.1, Storage::upper),
                                                     Mirror::symmetric);
  DenseMatrix<double> re(25, 25);
  for (int j = 0; j < 25; ++j)
    for (int i = 0; i < 25; ++i) re(i, j) = hz(i, j).real();
  const auto in_re = vdx::test::inertia(re);
  EXPECT_GT(in_re.positive, 0);
  EXPECT_GT(in_re.negative, 0);
}

// ------------------------------------------------------------------------- dense reference

template <class T>
DenseMatrix<T> matrix(int n, std::initializer_list<T> column_major) {
  DenseMatrix<T> m(n, n);
  std::copy(column_major.begin(), column_major.end(), m.a.begin());
  return m;
}

TEST(DenseReference, FactorizationsAndDeterminants) {
  // [4 1; 2 3]: det 10.
  const auto a = matrix<double>(2, {4, 2, 1, 3});
  const auto lu = vdx::test::lu_factor(a);
  EXPECT_EQ(lu.info, 0);
  const auto d = vdx::test::log_determinant(lu);
  EXPECT_NEAR(d.log_abs, std::log(10.0), 1e-15);
  EXPECT_EQ(d.phase, Complex(1.0));
  const std::vector<double> b = {6, 8};  // x = (1, 2)
  const auto x = vdx::test::lu_solve(lu, b);
  EXPECT_NEAR(x[0], 1.0, 1e-15);
  EXPECT_NEAR(x[1], 2.0, 1e-15);
  // [1 2; 3 4]: det -2 (one interchange).
  const auto neg = vdx::test::log_determinant(matrix<double>(2, {1, 3, 2, 4}));
  EXPECT_NEAR(neg.log_abs, std::log(2.0), 1e-15);
  EXPECT_NEAR(neg.phase.real(), -1.0, 1e-15);
  // Singular.
  EXPECT_TRUE(vdx::test::log_determinant(matrix<double>(2, {1, 2, 2, 4})).singular);

  // Cholesky of [4 2; 2 5]: det 16; not positive definite: info > 0.
  const auto ch = vdx::test::cholesky_factor(matrix<double>(2, {4, 2, 2, 5}));
  EXPECT_EQ(ch.info, 0);
  EXPECT_NEAR(vdx::test::log_determinant(ch).log_abs, std::log(16.0), 1e-15);
  EXPECT_GT(vdx::test::cholesky_factor(matrix<double>(2, {1, 2, 2, 1})).info, 0);

  // Bunch-Kaufman on [0 1; 1 0] (a 2x2 pivot): det -1.
  const auto bk = vdx::test::ldlt_factor(matrix<double>(2, {0, 1, 1, 0}), false);
  EXPECT_EQ(bk.info, 0);
  EXPECT_LT(bk.ipiv[0], 0);
  const auto dbk = vdx::test::log_determinant(bk);
  EXPECT_NEAR(dbk.log_abs, 0.0, 1e-15);
  EXPECT_NEAR(dbk.phase.real(), -1.0, 1e-15);
  // Hermitian [2 1-i; 1+i 3]: det 4, by hetrf and by LU.
  const auto h = matrix<Complex>(2, {2, Complex(1, 1), Complex(1, -1), 3});
  EXPECT_NEAR(vdx::test::log_determinant(vdx::test::ldlt_factor(h, true)).log_abs, std::log(4.0), 1e-15);
  const auto dh = vdx::test::log_determinant(h);
  EXPECT_NEAR(dh.log_abs, std::log(4.0), 1e-15);
  EXPECT_NEAR(std::abs(dh.phase - Complex(1.0)), 0.0, 1e-15);
}

TEST(DenseReference, SchurComplementEigenvaluesInertia) {
  // Tridiagonal (2, -1 replaced by 1): S of the last entry = 2 - 2/3 = 4/3.
  const auto a = matrix<double>(3, {2, 1, 0, 1, 2, 1, 0, 1, 2});
  const auto s = vdx::test::schur_complement(a, 1);
  ASSERT_EQ(s.rows, 1);
  EXPECT_NEAR(s(0, 0), 4.0 / 3.0, 1e-15);
  const auto s0 = vdx::test::schur_complement(a, 3);
  EXPECT_EQ(s0.a, a.a);

  const auto w = vdx::test::hermitian_eigenvalues(matrix<Complex>(2, {2, Complex(0, -1), Complex(0, 1), 2}));
  ASSERT_EQ(w.size(), 2u);
  EXPECT_NEAR(w[0], 1.0, 1e-14);
  EXPECT_NEAR(w[1], 3.0, 1e-14);
  const auto in = vdx::test::inertia(matrix<double>(3, {1, 0, 0, 0, -2, 0, 0, 0, 0}));
  EXPECT_EQ(in.positive, 1);
  EXPECT_EQ(in.negative, 1);
  EXPECT_EQ(in.zero, 1);
}

TEST(DenseReference, BackwardErrorOfCsr) {
  // diag(2, 1) in upper storage: x = (1.5, 1), b = (2, 1): r = (-1, 0), 1 / (2 * 1.5 + 2).
  const CsrMatrix d = vdx::test::csr_from_triplets(2, false, {{1, 1, 2.0}, {2, 2, 1.0}}, Storage::upper);
  const std::vector<double> b = {2, 1};
  EXPECT_EQ(vdx::test::backward_error<double>(d, Mirror::symmetric, std::vector<double>{1, 1}, b), 0.0);
  EXPECT_NEAR(vdx::test::backward_error<double>(d, Mirror::symmetric, std::vector<double>{1.5, 1}, b), 0.2, 1e-15);
  // The stored upper entry is mirrored: [2 1; 1 3] x = (3, 4) for x = (1, 1).
  const CsrMatrix s = vdx::test::csr_from_triplets(2, false, {{1, 1, 2.0}, {1, 2, 1.0}, {2, 2, 3.0}}, Storage::upper);
  EXPECT_EQ(vdx::test::csr_multiply<double>(s, Mirror::symmetric, std::vector<double>{1, 1}),
            (std::vector<double>{3, 4}));
  // Hermitian mirror conjugates: [1 i; -i 1] (1, 1) = (1 + i, 1 - i); two right-hand sides.
  const CsrMatrix h =
      vdx::test::csr_from_triplets(2, true, {{1, 1, 1.0}, {1, 2, Complex(0, 1)}, {2, 2, 1.0}}, Storage::upper);
  const std::vector<Complex> x = {1, 1, 2, 0};
  const auto y = vdx::test::csr_multiply<Complex>(h, Mirror::hermitian, x, 2);
  EXPECT_EQ(y, (std::vector<Complex>{Complex(1, 1), Complex(1, -1), 2, Complex(0, -2)}));
  EXPECT_EQ(vdx::test::backward_error<Complex>(h, Mirror::hermitian, x, y, 2), 0.0);
  // A value type that does not match the matrix is refused.
  EXPECT_THROW(vdx::test::csr_values<Complex>(d), std::invalid_argument);
}

TEST(DenseReference, DenseFromCsrMirrors) {
  const CsrMatrix m = vdx::test::laplacian_2d(3, 2, Storage::upper);
  const auto full = vdx::test::dense_from_csr<double>(vdx::test::laplacian_2d(3, 2, Storage::full), Mirror::none);
  EXPECT_EQ(vdx::test::dense_from_csr<double>(m, Mirror::symmetric).a, full.a);
  EXPECT_EQ(vdx::test::mirror_of(-2), Mirror::symmetric);
  EXPECT_EQ(vdx::test::mirror_of(6), Mirror::symmetric);
  EXPECT_EQ(vdx::test::mirror_of(-4), Mirror::hermitian);
  EXPECT_EQ(vdx::test::mirror_of(13), Mirror::none);
}

// ---------------------------------------------------------------------------- factor oracle
//
// Hand-built two-supernode factors on the shape: supernode 1 owns columns 1-2 with rows
// (1, 2, 4, 5), supernode 2 columns 3-5 with rows (3, 4, 5). The matrix each factor stands
// for is formed independently with explicit permutation matrices built from the step
// definition of the interchange records (step i exchanges i and pivot(i); P = T_nc ... T_1,
// Q = T'_1 ... T'_nc), and with the product form of the Bunch-Kaufman steps. All entries are
// small Gaussian integers and every pivot a power of two (or a 2x2 block of determinant 1 or
// 2), so the oracle's solution must be exact.

template <class T>
T val(double re, double im = 0.0) {
  if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>)
    return static_cast<T>(re);
  else
    return T(static_cast<typename T::value_type>(re), static_cast<typename T::value_type>(im));
}
template <class T>
T conj_if(T v, bool c) {
  if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>)
    return v;
  else
    return c ? std::conj(v) : v;
}

template <class T>
using Mat = DenseMatrix<T>;

template <class T>
Mat<T> identity(int n) {
  Mat<T> m(n, n);
  for (int i = 0; i < n; ++i) m(i, i) = T(1);
  return m;
}
template <class T>
Mat<T> mul(const Mat<T>& a, const Mat<T>& b) {
  Mat<T> c(a.rows, b.cols);
  for (int j = 0; j < b.cols; ++j)
    for (int k = 0; k < a.cols; ++k)
      for (int i = 0; i < a.rows; ++i) c(i, j) += a(i, k) * b(k, j);
  return c;
}
template <class T>
Mat<T> transpose(const Mat<T>& a, bool conjugate) {
  Mat<T> t(a.cols, a.rows);
  for (int j = 0; j < a.cols; ++j)
    for (int i = 0; i < a.rows; ++i) t(j, i) = conj_if(a(i, j), conjugate);
  return t;
}
// The transposition matrix exchanging i and j (1-based).
template <class T>
Mat<T> transposition(int n, int i, int j) {
  Mat<T> m = identity<T>(n);
  m(i - 1, i - 1) = m(j - 1, j - 1) = T(0);
  m(i - 1, j - 1) = m(j - 1, i - 1) = T(1);
  return m;
}
// P = T_nc ... T_1 of a row record (P·M swaps rows in step order).
template <class T>
Mat<T> row_operator(const std::vector<int>& ipiv) {
  const int n = static_cast<int>(ipiv.size());
  Mat<T> p = identity<T>(n);
  for (int i = 1; i <= n; ++i) p = mul(transposition<T>(n, i, ipiv[i - 1]), p);
  return p;
}
// Q = T'_1 ... T'_nc of a column record (M·Q swaps columns in step order).
template <class T>
Mat<T> column_operator(const std::vector<int>& jpiv) {
  const int n = static_cast<int>(jpiv.size());
  Mat<T> q = identity<T>(n);
  for (int i = 1; i <= n; ++i) q = mul(q, transposition<T>(n, i, jpiv[i - 1]));
  return q;
}
template <class T>
Mat<T> rows_of(int r, int c, std::initializer_list<T> row_major) {
  Mat<T> m(r, c);
  auto it = row_major.begin();
  for (int i = 0; i < r; ++i)
    for (int j = 0; j < c; ++j) m(i, j) = *it++;
  return m;
}
// big(rows(i), cols(j)) = small(i, j), 1-based rows and columns.
template <class T>
void place(Mat<T>& big, const Mat<T>& small, const std::vector<int>& rows, const std::vector<int>& cols) {
  for (std::size_t j = 0; j < cols.size(); ++j)
    for (std::size_t i = 0; i < rows.size(); ++i)
      big(rows[i] - 1, cols[j] - 1) = small(static_cast<int>(i), static_cast<int>(j));
}

struct OracleShape {
  std::vector<int> xsuper = {1, 3, 6};
  std::vector<std::int64_t> xlindx = {1, 5, 8};
  std::vector<int> lindx = {1, 2, 4, 5, 3, 4, 5};
  std::vector<std::int64_t> xlnz = {1, 5, 9, 12, 15, 18};
  std::vector<std::int64_t> xunz = {1, 3, 5, 5, 5, 5};
  vdx::factor::FactorShape shape() const { return {5, 2, xsuper, xlindx, lindx, xlnz, xunz}; }
};

const std::vector<int> cols1 = {1, 2}, off1 = {4, 5}, cols2 = {3, 4, 5};

template <class T>
struct HandBuilt {
  vdx::factor::FactorStorage<T> storage;
  Mat<T> a;  // the matrix the factor stands for
};

// Writes a dense nr x nc block into supernode J's lnz block.
template <class T>
void store(const vdx::factor::FactorView<T>& f, int J, const Mat<T>& block) {
  const auto b = f.block(J);
  for (int j = 0; j < b.nc; ++j)
    for (int i = 0; i < b.nr; ++i) b.at(i, j) = block(i, j);
}

// Stacks [top; bottom].
template <class T>
Mat<T> stack(const Mat<T>& top, const Mat<T>& bottom) {
  Mat<T> m(top.rows + bottom.rows, top.cols);
  for (int j = 0; j < top.cols; ++j) {
    for (int i = 0; i < top.rows; ++i) m(i, j) = top(i, j);
    for (int i = 0; i < bottom.rows; ++i) m(top.rows + i, j) = bottom(i, j);
  }
  return m;
}

template <class T>
HandBuilt<T> build(const OracleShape& s, FactorKind kind, bool herm) {
  HandBuilt<T> h{vdx::factor::FactorStorage<T>::allocate(s.shape(), kind), Mat<T>(5, 5)};
  // Entries outside the factor (upper triangles that are not part of it) hold garbage.
  for (T& v : h.storage.lnz) v = val<T>(77, -77);
  const auto f = h.storage.view(s.shape(), kind, herm);
  const T x = val<T>(0, 1);  // i (0 for real types)
  const Mat<T> l21 = rows_of<T>(2, 2, {T(1) + x, T(-1), T(0), T(2)});
  Mat<T> g = identity<T>(5), m(5, 5);
  place(g, l21, off1, cols1);

  if (vdx::factor::is_lu(kind)) {
    const bool complete = kind == FactorKind::lu_complete;
    // Supernode 1: P1 A11 Q1 = L11 U11 with pivot (2, 2), jpiv (2, 2).
    const Mat<T> l11 = rows_of<T>(2, 2, {T(1), T(0), T(2) + x, T(1)});
    const Mat<T> u11 = rows_of<T>(2, 2, {T(2), T(1) - x, T(0), T(-1)});
    const Mat<T> u12 = rows_of<T>(2, 2, {T(1), T(0), T(-2), x});
    const std::vector<int> p1 = {2, 2}, q1 = complete ? std::vector<int>{2, 2} : std::vector<int>{1, 2};
    // Supernode 2 (no off-diagonal rows): pivot (3, 3, 3), jpiv (2, 3, 3).
    const Mat<T> l2 = rows_of<T>(3, 3, {T(1), T(0), T(0), T(1), T(1), T(0), T(0), x - T(1), T(1)});
    const Mat<T> u2 = rows_of<T>(3, 3, {T(1), T(2), T(0), T(0), T(2), T(1) + x, T(0), T(0), T(-4)});
    const std::vector<int> p2 = {3, 3, 3}, q2 = complete ? std::vector<int>{2, 3, 3} : std::vector<int>{1, 2, 3};
    // The packed blocks: L strictly below the diagonal, U on and above it.
    Mat<T> packed1 = u11, packed2 = u2;
    packed1(1, 0) = l11(1, 0);
    packed2(1, 0) = l2(1, 0), packed2(2, 0) = l2(2, 0), packed2(2, 1) = l2(2, 1);
    store(f, 1, stack(packed1, l21));
    store(f, 2, packed2);
    for (int j = 0; j < 2; ++j)
      for (int k = 0; k < 2; ++k) f.block(1).u_at(k, j) = u12(j, k);
    for (int c = 0; c < 5; ++c) {
      h.storage.pivot[c] = c < 2 ? p1[c] : p2[c - 2];
      if (complete) h.storage.jpiv[c] = c < 2 ? q1[c] : q2[c - 2];
    }
    // A = G H, G = [P1^T L11 0; L21 I], H = [U11 Q1^T U12; 0 S], S = P2^T L2 U2 Q2^T.
    place(g, mul(transpose(row_operator<T>(p1), false), l11), cols1, cols1);
    Mat<T> hm(5, 5);
    place(hm, mul(u11, transpose(column_operator<T>(q1), false)), cols1, cols1);
    place(hm, u12, cols1, off1);
    const Mat<T> s2 =
        mul(mul(transpose(row_operator<T>(p2), false), l2), mul(u2, transpose(column_operator<T>(q2), false)));
    place(hm, s2, cols2, cols2);
    h.a = mul(g, hm);
    return h;
  }

  if (kind == FactorKind::cholesky) {
    const Mat<T> l11 = rows_of<T>(2, 2, {T(2), T(0), T(1) + x, T(1)});
    const Mat<T> l2 = rows_of<T>(3, 3, {T(2), T(0), T(0), T(1), T(1), T(0), T(0), T(1) - x, T(1)});
    Mat<T> b1 = stack(l11, l21), b2 = l2;
    b1(0, 1) = b2(0, 1) = b2(0, 2) = b2(1, 2) = val<T>(77, 77);  // not part of the factor
    store(f, 1, b1);
    store(f, 2, b2);
    // A = G M G^H, G = [L11 0; L21 I], M = diag(I, L2 L2^H).
    place(g, l11, cols1, cols1);
    place(m, identity<T>(2), cols1, cols1);
    place(m, mul(l2, transpose(l2, herm)), cols2, cols2);
    h.a = mul(mul(g, m), transpose(g, herm));
    return h;
  }

  // LDL^T: A = G M G^T (G^H), G = [W1 0; L21 I], M = diag(D1, W2 D2 W2^T).
  Mat<T> w1, w2, d1 = rows_of<T>(2, 2, {T(2), T(0), T(0), T(-1)}), d2;
  Mat<T> b1 = stack(rows_of<T>(2, 2, {T(2), val<T>(77, 77), T(1) + x, T(-1)}), l21), b2;
  std::vector<int> p1, p2;
  if (kind == FactorKind::ldlt_diagonal) {
    // P A11 P^T = L11 D L11^T with pivot (2, 2) and (3, 3, 3): W = P^T L11.
    p1 = {2, 2};
    p2 = {3, 3, 3};
    const Mat<T> l11 = rows_of<T>(2, 2, {T(1), T(0), T(1) + x, T(1)});
    const Mat<T> l2 = rows_of<T>(3, 3, {T(1), T(0), T(0), T(1), T(1), T(0), T(0), T(1) - x, T(1)});
    d2 = rows_of<T>(3, 3, {T(1), T(0), T(0), T(0), T(-2), T(0), T(0), T(0), T(4)});
    w1 = mul(transpose(row_operator<T>(p1), false), l11);
    w2 = mul(transpose(row_operator<T>(p2), false), l2);
    b2 = rows_of<T>(3, 3, {T(1), val<T>(77, 77), val<T>(77, 77), T(1), T(-2), val<T>(77, 77), T(0), T(1) - x, T(4)});
  } else {
    // Supernode 1: 1x1 pivots, step 1 swaps rows 1 and 2: W1 = T(1,2) L(1).
    p1 = {2, 2};
    w1 = mul(transposition<T>(2, 1, 2), rows_of<T>(2, 2, {T(1), T(0), T(1) + x, T(1)}));
    // Supernode 2: a 2x2 pivot at (1, 2) whose row 2 was swapped with row 3, then a 1x1 pivot:
    // W2 = T(2,3) L(1) with L(1) = I + the multipliers of columns 1 and 2 in row 3.
    p2 = {-3, -3, 3};
    const T d21 = herm ? T(1) + x : T(1);
    w2 = mul(transposition<T>(3, 2, 3), rows_of<T>(3, 3, {T(1), T(0), T(0), T(0), T(1), T(0), T(1), x - T(1), T(1)}));
    d2 = rows_of<T>(3, 3, {T(3), conj_if(d21, herm), T(0), d21, T(1), T(0), T(0), T(0), T(2)});
    b2 = rows_of<T>(3, 3, {T(3), val<T>(77, 77), val<T>(77, 77), d21, T(1), val<T>(77, 77), T(1), x - T(1), T(2)});
  }
  store(f, 1, b1);
  store(f, 2, b2);
  for (int c = 0; c < 5; ++c) h.storage.pivot[c] = c < 2 ? p1[c] : p2[c - 2];
  place(g, w1, cols1, cols1);
  place(m, d1, cols1, cols1);
  place(m, mul(mul(w2, d2), transpose(w2, herm)), cols2, cols2);
  h.a = mul(mul(g, m), transpose(g, herm));
  return h;
}

template <class T>
class FactorOracle : public ::testing::Test {};
using OracleTypes = ::testing::Types<float, double, std::complex<float>, std::complex<double>>;
TYPED_TEST_SUITE(FactorOracle, OracleTypes);

TYPED_TEST(FactorOracle, SolvesHandBuiltTwoSupernodeFactorsExactly) {
  using T = TypeParam;
  constexpr bool is_complex = !std::is_same_v<T, float> && !std::is_same_v<T, double>;
  struct Case {
    FactorKind kind;
    bool hermitian;
  };
  std::vector<Case> cases = {{FactorKind::lu_partial, false},
                             {FactorKind::lu_complete, false},
                             {FactorKind::cholesky, is_complex},
                             {FactorKind::ldlt_diagonal, false},
                             {FactorKind::ldlt_bunch_kaufman, false}};
  if (is_complex) {
    cases.push_back({FactorKind::ldlt_diagonal, true});
    cases.push_back({FactorKind::ldlt_bunch_kaufman, true});
  }
  const OracleShape s;
  ASSERT_EQ(vdx::factor::check_shape(s.shape(), true), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << static_cast<int>(c.kind) << ", hermitian " << c.hermitian);
    const HandBuilt<T> h = build<T>(s, c.kind, c.hermitian);
    const auto view = h.storage.view(s.shape(), c.kind, c.hermitian);
    // The oracle rebuilds exactly the matrix formed with the explicit permutations.
    EXPECT_EQ(vdx::test::oracle_expand(view), h.a.a);
    // b = A x for two right-hand sides; the solution comes back exactly.
    const std::vector<T> x_true = {val<T>(1, 1),  val<T>(-2),  val<T>(3, -1), val<T>(0, 2), val<T>(2, 1),
                                   val<T>(-1, 0), val<T>(4, 2), val<T>(0),    val<T>(1),    val<T>(-3, -2)};
    std::vector<T> b(10, T(0));
    for (int r = 0; r < 2; ++r)
      for (int j = 0; j < 5; ++j)
        for (int i = 0; i < 5; ++i) b[r * 5 + i] += h.a(i, j) * x_true[r * 5 + j];
    std::vector<T> x = b;
    vdx::test::oracle_solve(view, std::span<T>(x), 2);
    EXPECT_EQ(x, x_true);
  }
}

TEST(FactorOracle, RefusesGroupedStorageAndShortVectors) {
  OracleShape s;
  auto storage = vdx::factor::FactorStorage<double>::allocate(s.shape(), FactorKind::cholesky);
  std::vector<double> b(4, 1.0);
  EXPECT_THROW(vdx::test::oracle_solve(storage.view(s.shape(), FactorKind::cholesky, false).readonly(), std::span<double>(b)),
               std::invalid_argument);
  s.xlnz = {-1, 5, -9, 4, 7, 10};
  std::vector<double> b5(5, 1.0);
  EXPECT_THROW(vdx::test::oracle_solve(storage.view(s.shape(), FactorKind::cholesky, false).readonly(), std::span<double>(b5)),
               std::invalid_argument);
}

}  // namespace
