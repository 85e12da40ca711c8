#include "refine/matvec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "refine/refine_testing.h"
#include "refine/residual.h"

namespace {

using vdx::test::CsrMatrix;
using vdx::test::Storage;
using Z = std::complex<double>;

struct Kind {
  std::string name;
  int mtype;
  bool complex;
  CsrMatrix (*make)();
};

const std::vector<Kind>& kinds() {
  static const std::vector<Kind> k = {
      {"real_general", 11, false, [] { return vdx::test::random_unsymmetric(37, 4, 5u, false); }},
      {"real_convection", 1, false, [] { return vdx::test::convection_diffusion_2d(6, 5, 1.2); }},
      {"real_symmetric", 2, false, [] { return vdx::test::laplacian_2d(6, 5, Storage::upper); }},
      {"real_indefinite", -2, false, [] { return vdx::test::kkt_saddle_point(20, 8, 3u, 0.0, Storage::upper); }},
      {"complex_general", 13, true, [] { return vdx::test::random_unsymmetric(33, 3, 9u, true); }},
      {"complex_symmetric", 6, true,
       [] { return vdx::test::complex_shifted_laplacian_2d(5, 6, Z(0.3, 0.7), Storage::upper); }},
      {"hermitian", 4, true, [] { return vdx::test::hermitian_positive_definite_2d(5, 6, Storage::upper); }},
      {"hermitian_indefinite", -4, true,
       [] { return vdx::test::hermitian_positive_definite_2d(4, 7, Storage::upper); }},
  };
  return k;
}

template <class T>
double max_abs(const std::vector<T>& v) {
  double m = 0;
  for (const T& e : v) m = std::max(m, std::abs(e));
  return m;
}

// y against the dense product, for one kind, both directions, nrhs 1 and 4, every thread
// count and both forms (threshold 0: parallel; huge: one thread). All forms must give the
// same y bit for bit.
template <class T>
void check_kind(const Kind& kind) {
  const CsrMatrix m = kind.make();
  const int n = m.n;
  for (bool transposed : {false, true}) {
    const auto dense = vdx::test::applied_matrix<T>(m, kind.mtype, transposed);
    for (int nrhs : {1, 4}) {
      const auto x = vdx::test::random_block<T>(n, nrhs, 17u + nrhs);
      const auto ref = vdx::test::dense_apply(dense, x, nrhs);
      const double scale = max_abs(dense.a) * max_abs(x) * n;
      std::vector<T> first;
      for (int nproc : {1, 3, 8}) {
        for (int threshold : {0, 1 << 30}) {
          const int threads[2] = {nproc, threshold};
          std::vector<T> y(static_cast<std::size_t>(n) * nrhs, T(7.0));
          std::vector<T> acc(vdx::refine::accumulator_length(nrhs, nproc), T(-3.0));
          vdx::refine::matvec<T>(transposed, n, nrhs, vdx::test::storage_of_code(kind.mtype), threads, m.ia.data(), m.ja.data(),
                                 vdx::test::csr_values<T>(m).data(), x.data(), y.data(), acc.data());
          double err = 0;
          for (std::size_t i = 0; i < y.size(); ++i) err = std::max(err, std::abs(y[i] - ref[i]));
          EXPECT_LT(err, 4 * std::numeric_limits<double>::epsilon() * scale)
              << kind.name << " transposed " << transposed << " nrhs " << nrhs << " nproc " << nproc;
          if (first.empty())
            first = y;
          else
            EXPECT_EQ(y, first) << kind.name << " differs with nproc " << nproc << " threshold " << threshold;
        }
      }
    }
  }
}

TEST(RefineMatvec, ThreadedProductsMatchTheDenseMatrixForEveryKind) {
  for (const Kind& k : kinds()) {
    if (k.complex)
      check_kind<Z>(k);
    else
      check_kind<double>(k);
  }
}

TEST(RefineMatvec, ThreadedNamedProductsTakePairsOfDoubles) {
  // Hermitian versus complex symmetric: stored a(1,2) = i.
  const std::vector<int> ia = {1, 3, 4}, ja = {1, 2, 2};
  const std::vector<double> a = {2, 0, 0, 1, 3, 0};  // a11 = 2, a12 = i, a22 = 3
  const std::vector<double> x = {1, 0, 0, 1};       // x = (1, i)
  const int n = 2, nrhs = 1, tr = 0;
  const int threads[2] = {3, 0};
  std::vector<double> acc(2 * 3 * 2, 0.0);
  std::vector<double> y4(4), y6(4);
  const int m4 = 4, m6 = 6;
  c_amuxy_vandrix_(&tr, &n, &nrhs, &m4, threads, ia.data(), ja.data(), a.data(), x.data(), y4.data(), acc.data());
  c_amuxy_vandrix_(&tr, &n, &nrhs, &m6, threads, ia.data(), ja.data(), a.data(), x.data(), y6.data(), acc.data());
  // Hermitian: y1 = 2 + i*i = 1, y2 = -i*1 + 3i = 2i.  Symmetric: y1 = 1, y2 = i + 3i = 4i.
  EXPECT_EQ(y4, (std::vector<double>{1, 0, 0, 2}));
  EXPECT_EQ(y6, (std::vector<double>{1, 0, 0, 4}));
  // Real kind 11, transposed: [1 2; 0 3]^T (1, 1) = (1, 5).
  const std::vector<int> ia2 = {1, 3, 4}, ja2 = {1, 2, 2};
  const std::vector<double> a2 = {1, 2, 3}, x2 = {1, 1};
  std::vector<double> y(2, 9.0);
  const int m11 = 11, one = 1;
  amuxy_vandrix_(&one, &n, &nrhs, &m11, threads, ia2.data(), ja2.data(), a2.data(), x2.data(), y.data(), acc.data());
  EXPECT_EQ(y, (std::vector<double>{1, 5}));
  amuxy_vandrix_(&tr, &n, &nrhs, &m11, threads, ia2.data(), ja2.data(), a2.data(), x2.data(), y.data(), acc.data());
  EXPECT_EQ(y, (std::vector<double>{3, 3}));
}

// The named products take any code by address: the nine kinds by their storage, and a code
// that is none of them by its parity (odd general, 4 or -4 Hermitian, other even symmetric),
// never by a default that would drop the mirrored half.
TEST(RefineMatvec, NamedProductsReadTheStorageOfAnyCode) {
  const std::vector<int> ia = {1, 3, 4}, ja = {1, 2, 2};
  const std::vector<double> a = {2, 0, 0, 1, 3, 0};  // a11 = 2, a12 = i, a22 = 3
  const std::vector<double> x = {1, 0, 0, 1};       // x = (1, i)
  const int n = 2, nrhs = 1, tr = 0;
  const int threads[2] = {1, 0};
  std::vector<double> acc(4, 0.0);
  const std::vector<double> general = {1, 0, 0, 3}, hermitian = {1, 0, 0, 2}, symmetric = {1, 0, 0, 4};
  struct Row {
    int code;
    const std::vector<double>* expected;
  };
  for (const Row row : {Row{3, &general}, Row{13, &general}, Row{5, &general}, Row{-7, &general},
                        Row{4, &hermitian}, Row{-4, &hermitian}, Row{6, &symmetric}, Row{8, &symmetric},
                        Row{-10, &symmetric}}) {
    std::vector<double> y(4, 9.0);
    c_amuxy_vandrix_(&tr, &n, &nrhs, &row.code, threads, ia.data(), ja.data(), a.data(), x.data(), y.data(),
                     acc.data());
    EXPECT_EQ(y, *row.expected) << "code " << row.code;
  }
}

TEST(RefineMatvec, EmptyRowsAndEmptyProblems) {
  // A general row without entries gives 0; an upper-triangle row without entries reads
  // nothing of the next row.
  const std::vector<int> ia = {1, 2, 2, 3}, ja = {1, 3};
  const std::vector<double> a = {2, 5}, x = {1, 1, 1};
  const int threads[2] = {1, 0};
  double acc[4];
  std::vector<double> y(3, 9.0);
  vdx::refine::matvec<double>(false, 3, 1, vdx::test::storage_of_code(11), threads, ia.data(), ja.data(), a.data(), x.data(), y.data(), acc);
  EXPECT_EQ(y, (std::vector<double>{2, 0, 5}));
  vdx::refine::matvec<double>(false, 3, 1, vdx::test::storage_of_code(2), threads, ia.data(), ja.data(), a.data(), x.data(), y.data(), acc);
  EXPECT_EQ(y, (std::vector<double>{2, 0, 5}));
  std::vector<double> untouched(3, 4.0);
  vdx::refine::matvec<double>(false, 0, 1, vdx::test::storage_of_code(11), threads, ia.data(), ja.data(), a.data(), x.data(),
                              untouched.data(), acc);
  EXPECT_EQ(untouched, (std::vector<double>(3, 4.0)));
}

// Residuals: r = b - A x and its squared norm, for every kind and thread count.
template <class T>
void check_residual(const Kind& kind) {
  const CsrMatrix m = kind.make();
  const int n = m.n;
  for (bool transposed : {false, true}) {
    const auto dense = vdx::test::applied_matrix<T>(m, kind.mtype, transposed);
    for (int nrhs : {1, 3}) {
      const auto x = vdx::test::random_block<T>(n, nrhs, 5u);
      const auto b = vdx::test::random_block<T>(n, nrhs, 6u);
      const auto ax = vdx::test::dense_apply(dense, x, nrhs);
      double ref2 = 0;
      for (std::size_t i = 0; i < b.size(); ++i) ref2 += std::norm(b[i] - ax[i]);
      const double scale = max_abs(dense.a) * max_abs(x) * n + max_abs(b);
      std::vector<T> first;
      double first_rn2 = 0;
      for (int nproc : {1, 3, 8}) {
        const int threads[2] = {nproc, 0};
        std::vector<T> r(b.size(), T(1e300));
        std::vector<T> acc(vdx::refine::accumulator_length(nrhs, nproc));
        const double rn2 = vdx::refine::residual_block<T>(transposed, n, nrhs, vdx::test::storage_of_code(kind.mtype), threads, m.ia.data(),
                                                          m.ja.data(), vdx::test::csr_values<T>(m).data(),
                                                          x.data(), r.data(), acc.data(), b.data());
        double err = 0;
        for (std::size_t i = 0; i < r.size(); ++i) err = std::max(err, std::abs(r[i] - (b[i] - ax[i])));
        EXPECT_LT(err, 4 * std::numeric_limits<double>::epsilon() * scale) << kind.name << " nproc " << nproc;
        EXPECT_NEAR(rn2, ref2, 1e-13 * ref2) << kind.name;
        if (first.empty()) {
          first = r;
          first_rn2 = rn2;
        } else {
          EXPECT_EQ(r, first) << kind.name << " residual depends on the thread count";
          // The mirrored sweep sums the norm in index order on every thread count.
          if (vdx::test::storage_of_code(kind.mtype) != vdx::refine::Storage::general) {
            EXPECT_EQ(rn2, first_rn2) << kind.name << " norm depends on the thread count";
          }
        }
      }
    }
  }
}

TEST(RefineResidual, ThreadedResidualsMatchTheDenseMatrixForEveryKind) {
  for (const Kind& k : kinds()) {
    if (k.complex)
      check_residual<Z>(k);
    else
      check_residual<double>(k);
  }
}

// Upper-triangle storage read as it stands: a row without its diagonal, and an entry below
// the diagonal, which is mirrored like any other (its mirror lands in a row already done).
// r and its squared norm are those of the matrix the stored entries make, on every thread
// count and for one and two right-hand sides.
TEST(RefineResidual, ThreadedMirroredResidualOfIrregularUpperRows) {
  // Rows: (1,1)=4 (1,3)=1 | (2,3)=2, no diagonal | (3,1)=5 below, (3,3)=3.
  // Full matrix: [4 0 6; 0 0 2; 6 2 3] (a(1,3) and a(3,1) both stored, so each adds twice).
  const std::vector<int> ia = {1, 3, 4, 6}, ja = {1, 3, 3, 1, 3};
  const std::vector<double> a = {4, 1, 2, 5, 3};
  const std::vector<double> x = {1, 2, 3, -1, 0, 1};
  const std::vector<double> b = {10, 10, 10, 1, 1, 1};
  // A x = (22, 6, 19) and (2, 2, -3); r = b - A x.
  const std::vector<double> expected = {-12, 4, -9, -1, -1, 4};
  for (int nrhs : {1, 2}) {
    for (int nproc : {1, 3}) {
      const int threads[2] = {nproc, 0};
      std::vector<double> r(3 * nrhs, 1e300), acc(vdx::refine::accumulator_length(nrhs, nproc));
      const double rn2 = vdx::refine::residual_block<double>(false, 3, nrhs, vdx::test::storage_of_code(2), threads,
                                                             ia.data(), ja.data(), a.data(), x.data(), r.data(),
                                                             acc.data(), b.data());
      double want2 = 0;
      for (int i = 0; i < 3 * nrhs; ++i) {
        EXPECT_EQ(r[i], expected[i]) << "nrhs " << nrhs << " nproc " << nproc << " row " << i;
        want2 += expected[i] * expected[i];
      }
      EXPECT_EQ(rn2, want2) << "nrhs " << nrhs << " nproc " << nproc;
    }
  }
}

TEST(RefineResidual, ThreadedNamedKernelsOnHandCheckedCases) {
  // 1 x 1: r = b - a x, rnorm2 = r^2.
  const std::vector<int> ia = {1, 2}, ja = {1};
  const double a = 3, x = 2, b = 10;
  double r = 0, acc = 0, w = 0, rn2 = -1;
  const int tr = 0, n = 1, nrhs = 1, m = 11;
  const int threads[2] = {1, 0};
  amuxy_res_vandrix_(&tr, &n, &nrhs, &m, threads, ia.data(), ja.data(), &a, &x, &r, &acc, &b, &w, &rn2);
  EXPECT_EQ(r, 4.0);
  EXPECT_EQ(rn2, 16.0);
  // Purely imaginary residual: rnorm2 is the sum of the squared moduli.
  const double ca[2] = {1, 0}, cx[2] = {0, 0}, cb[2] = {0, 3};
  double cr[2], cacc[2], cw[2];
  const int m13 = 13;
  c_amuxy_res_vandrix_(&tr, &n, &nrhs, &m13, threads, ia.data(), ja.data(), ca, cx, cr, cacc, cb, cw, &rn2);
  EXPECT_EQ(rn2, 9.0);
  // NaN in x propagates into r and rnorm2.
  const double xn = std::nan("");
  amuxy_res_vandrix_(&tr, &n, &nrhs, &m, threads, ia.data(), ja.data(), &a, &xn, &r, &acc, &b, &w, &rn2);
  EXPECT_TRUE(std::isnan(r));
  EXPECT_TRUE(std::isnan(rn2));
}

}  // namespace
