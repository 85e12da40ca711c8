// The Schur complement of a trailing block through the public entries: vandrix_get_schur
// (CSR extraction) and vandrix_add_schur (T := alpha T + beta S on a window), after phase 12
// with iparm(38) = nr, against the dense Schur complement of the caller's matrix.
#include <gtest/gtest.h>
#include <vandrix.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "driver/error_report.h"
#include "selinv/schur.h"
#include "support/dense_reference.h"
#include "support/entry_handle.h"
#include "support/generators.h"
#include "support/test_support.h"

namespace vdx::test {
namespace {

using C = std::complex<double>;

constexpr int at(int iparm_number) { return iparm_number - 1; }

// A complex unsymmetric matrix on a symmetric pattern: convection-diffusion with an
// imaginary part on every entry.
CsrMatrix complex_convection_diffusion(int nx, int ny, double wind) {
  return complex_convection_diffusion_2d(nx, ny, wind, 0.5, 0.1);
}

// A matrix of n = 200 for each kind.
CsrMatrix matrix_of_kind(int kind) {
  switch (kind) {
    case 2: return laplacian_2d(20, 10, Storage::upper);
    case -2: return shifted_indefinite_laplacian_2d(20, 10, 0.3, Storage::upper);
    case 4:
    case -4: return hermitian_positive_definite_2d(20, 10, Storage::upper);
    case 6: return helmholtz_2d(20, 10, 3.0, 0.1, Storage::upper);
    case 1:
    case 11: return convection_diffusion_2d(20, 10, 0.8);
    default: return complex_convection_diffusion(20, 10, 0.8);  // 3, 13
  }
}

// Phase 12 of a matrix with a trailing Schur block of nr rows (single: iparm(29) = 1).
struct SchurHandle : EntryHandle {
  SchurHandle(const CsrMatrix& matrix, int kind, int nr, bool single = false) : EntryHandle(matrix, kind) {
    iparm[at(1)] = 1;
    iparm[at(38)] = nr;
    if (single) iparm[at(29)] = 1;
    run(12);
  }
  int entries() const { return iparm[at(39)]; }
};

// The dense Schur complement of the trailing nr x nr block of the caller's matrix.
template <class T>
DenseMatrix<T> reference_schur(const CsrMatrix& m, int kind, int nr) {
  return schur_complement(dense_from_csr<T>(m, mirror_of(kind)), nr);
}

template <class T>
double max_abs(const DenseMatrix<T>& a) {
  double s = 0.0;
  for (const T& v : a.a) s = std::max(s, static_cast<double>(std::abs(v)));
  return s;
}

// The CSR arrays of one extraction (V: the value type the factor gives).
template <class V>
struct Extracted {
  std::vector<int> is, js;
  std::vector<V> s;
};

template <class V>
Extracted<V> extract(SchurHandle& h, int nr) {
  Extracted<V> e;
  e.is.assign(static_cast<std::size_t>(nr) + 1, -7);
  e.js.assign(static_cast<std::size_t>(std::max(h.entries(), 1)), -7);
  e.s.assign(e.js.size(), V(-7));
  vandrix_get_schur(h.pt, &h.maxfct, &h.mnum, &h.mtype, e.s.data(), e.is.data(), e.js.data());
  return e;
}

// Checks the CSR form (row starts, ascending columns inside 1..nr, the diagonal first for
// symmetric storage) and returns it as a dense nr x nr matrix of T.
template <class T, class V>
DenseMatrix<T> dense_of(const Extracted<V>& e, int nr, bool upper) {
  DenseMatrix<T> d(nr, nr);
  EXPECT_EQ(e.is[0], 1);
  for (int i = 0; i < nr; ++i) {
    const int b = e.is[static_cast<std::size_t>(i)], f = e.is[static_cast<std::size_t>(i) + 1];
    EXPECT_LT(b, f) << "row " << i + 1 << " is empty";
    if (upper && b < f) {
      EXPECT_EQ(e.js[static_cast<std::size_t>(b) - 1], i + 1) << "row " << i + 1;
    }
    for (int p = b; p < f; ++p) {
      const int j = e.js[static_cast<std::size_t>(p) - 1];
      EXPECT_TRUE(j >= (upper ? i + 1 : 1) && j <= nr) << "row " << i + 1 << " column " << j;
      if (p > b) {
        EXPECT_GT(j, e.js[static_cast<std::size_t>(p) - 2]) << "row " << i + 1;
      }
      if (j >= 1 && j <= nr) d(i, j - 1) = static_cast<T>(e.s[static_cast<std::size_t>(p) - 1]);
    }
  }
  return d;
}

// S against the reference on every position: the stored ones equal S, those outside the
// structure are zero in S as well. For symmetric storage the upper triangle is compared.
template <class T>
void expect_schur(const DenseMatrix<T>& got, const DenseMatrix<T>& ref, bool upper, double tol, const std::string& what) {
  const int nr = ref.rows;
  const double scale = std::max(max_abs(ref), 1.0);
  double worst = 0.0;
  for (int j = 0; j < nr; ++j)
    for (int i = 0; i < (upper ? j + 1 : nr); ++i) worst = std::max(worst, std::abs(got(i, j) - ref(i, j)) / scale);
  EXPECT_LE(worst, tol) << what;
}

struct KindCase {
  int kind;
  int nr;
};

// Every kind at nr = 1, 10 and n: S within 1e-12 of the dense Schur complement, nnz = iparm(39),
// rows ascending, the upper triangle for symmetric storage (Hermitian kinds: the conjugate of
// the stored lower triangle, with a real diagonal), and two calls give identical arrays.
TEST(SchurExtraction, EveryKindReturnsTheSchurComplement) {
  std::vector<KindCase> cases;
  for (int kind : {2, -2, 1, 11, 4, -4, 6, 3, 13})
    for (int nr : {1, 10, 200}) cases.push_back({kind, nr});
  for (const KindCase& k : cases) {
    const std::string what = "kind " + std::to_string(k.kind) + " nr " + std::to_string(k.nr);
    const CsrMatrix m = matrix_of_kind(k.kind);
    ASSERT_EQ(m.n, 200);
    SchurHandle h(m, k.kind, k.nr);
    ASSERT_EQ(h.error, 0) << what;
    const bool upper = k.kind % 2 == 0;
    const double tol = 1e-12;
    if (m.is_complex) {
      const Extracted<C> e = extract<C>(h, k.nr);
      EXPECT_EQ(e.is[static_cast<std::size_t>(k.nr)] - 1, h.entries()) << what;
      const DenseMatrix<C> got = dense_of<C>(e, k.nr, upper);
      const DenseMatrix<C> ref = reference_schur<C>(m, k.kind, k.nr);
      expect_schur(got, ref, upper, tol, what);
      if (k.kind == 4 || k.kind == -4) {
        for (int i = 0; i < k.nr; ++i) {
          EXPECT_EQ(got(i, i).imag(), 0.0) << what;
        }
      }
      const Extracted<C> again = extract<C>(h, k.nr);
      EXPECT_EQ(again.is, e.is) << what;
      EXPECT_EQ(again.js, e.js) << what;
      EXPECT_EQ(again.s, e.s) << what;
    } else {
      const Extracted<double> e = extract<double>(h, k.nr);
      EXPECT_EQ(e.is[static_cast<std::size_t>(k.nr)] - 1, h.entries()) << what;
      const DenseMatrix<double> got = dense_of<double>(e, k.nr, upper);
      expect_schur(got, reference_schur<double>(m, k.kind, k.nr), upper, tol, what);
      const Extracted<double> again = extract<double>(h, k.nr);
      EXPECT_EQ(again.is, e.is) << what;
      EXPECT_EQ(again.js, e.js) << what;
      EXPECT_EQ(again.s, e.s) << what;
    }
  }
}

// With nr = n nothing is eliminated: the output is the matrix as loaded on the factor's
// structure, which holds fill positions A lacks (explicit zeros); an LU kind's rows then
// differ in length, the L-part columns left of the row's own supernode and the U part right
// of it.
TEST(SchurExtraction, SparseBlockHoldsExplicitZerosAndRowsOfDifferentLengths) {
  for (int kind : {11, 2}) {
    const CsrMatrix m = matrix_of_kind(kind);
    const int nr = m.n;
    SchurHandle h(m, kind, nr);
    ASSERT_EQ(h.error, 0);
    const Extracted<double> e = extract<double>(h, nr);
    ASSERT_GT(h.entries(), m.nnz()) << "the structure holds fill";
    int zeros = 0;
    for (int p = 0; p < h.entries(); ++p) zeros += e.s[static_cast<std::size_t>(p)] == 0.0;
    EXPECT_EQ(zeros, h.entries() - m.nnz()) << kind;
    if (kind != 11) continue;
    std::vector<int> lengths;
    for (int i = 0; i < nr; ++i) lengths.push_back(e.is[static_cast<std::size_t>(i) + 1] - e.is[static_cast<std::size_t>(i)]);
    EXPECT_NE(*std::min_element(lengths.begin(), lengths.end()), *std::max_element(lengths.begin(), lengths.end()));
    // Each entry of row i left of i's supernode lies in a column of an earlier supernode whose
    // row list holds i; those right of it are in i's own row list.
    const auto& sym = h.store().symbolic;
    const factor::FactorShape shape{m.n, sym.nsuper, sym.xsuper, sym.xlindx, sym.lindx, sym.xlnz, sym.xunz};
    for (int i = 1; i <= nr; ++i) {
      const int J = shape.supernode_of(i);
      for (int p = e.is[static_cast<std::size_t>(i) - 1]; p < e.is[static_cast<std::size_t>(i)]; ++p) {
        const int j = e.js[static_cast<std::size_t>(p) - 1];
        if (j < shape.first_column(J)) {
          EXPECT_GT(shape.local_row(shape.supernode_of(j), i), 0) << i << "," << j;
        } else {
          EXPECT_GT(shape.local_row(J, j), 0) << i << "," << j;
        }
      }
    }
    const DenseMatrix<double> got = dense_of<double>(e, nr, false);
    expect_schur(got, dense_from_csr<double>(m, Mirror::none), false, 1e-15, "nr = n");
  }
}

// A single-precision factor returns floats within 1e-5 of S.
TEST(SchurExtraction, SinglePrecisionFactorReturnsFloats) {
  for (int kind : {1, -2, 11}) {
    const CsrMatrix m = matrix_of_kind(kind);
    SchurHandle h(m, kind, 10, true);
    ASSERT_EQ(h.error, 0) << kind;
    ASSERT_TRUE(h.factor() && h.factor()->single_precision) << kind;
    const Extracted<float> e = extract<float>(h, 10);
    EXPECT_EQ(e.is[10] - 1, h.entries());
    const bool upper = kind == -2;
    expect_schur(dense_of<double>(e, 10, upper), reference_schur<double>(m, kind, 10), upper, 1e-5,
                 "kind " + std::to_string(kind));
  }
}

// Without a Schur block nothing is written.
TEST(SchurExtraction, NoBlockLeavesTheArraysUntouched) {
  const CsrMatrix m = matrix_of_kind(11);
  SchurHandle h(m, 11, 0);
  ASSERT_EQ(h.error, 0);
  std::vector<int> is(4, -7), js(4, -7);
  std::vector<double> s(4, -7.0);
  const std::string out = capture_fd(1, [&] { vandrix_get_schur(h.pt, &h.maxfct, &h.mnum, &h.mtype, s.data(), is.data(), js.data()); });
  EXPECT_EQ(out, "");
  EXPECT_EQ(is, std::vector<int>(4, -7));
  EXPECT_EQ(js, std::vector<int>(4, -7));
  EXPECT_EQ(s, std::vector<double>(4, -7.0));
}

// A hand-made LU block of order 3 in two supernodes: {1} with rows {1, 3} and {2, 3} with rows
// {2, 3}. Row 1 takes its diagonal from lnz and (1, 3) from unz; row 3 its (3, 1) from the
// first supernode's L part before its own diagonal block. A count other than the block's, or a
// border inside a supernode, is refused with the arrays untouched.
TEST(SchurExtraction, HandMadeLuBlock) {
  const std::vector<int> xsuper = {1, 2, 4}, lindx = {1, 3, 2, 3};
  const std::vector<std::int64_t> xlindx = {1, 3, 5}, xlnz = {1, 3, 5, 7}, xunz = {1, 2, 2, 2};
  const std::vector<double> lnz = {11, 31, 22, 32, 23, 33}, unz = {13};
  factor::FactorView<const double> view;
  view.shape = factor::FactorShape{3, 2, xsuper, xlindx, lindx, xlnz, xunz};
  view.kind = factor::FactorKind::lu_partial;
  view.lnz = lnz;
  view.unz = unz;
  std::vector<int> is(4, -7), js(7, -7);
  std::vector<double> s(7, -7.0);
  for (std::int64_t wrong : {6, 8}) {
    EXPECT_EQ((selinv::extract_schur<double, core::General>(view, 3, wrong, is.data(), js.data(), s.data())),
              selinv::schur_count_mismatch);
  }
  // nr = 1 puts the border inside the second supernode.
  EXPECT_EQ((selinv::extract_schur<double, core::General>(view, 1, 4, is.data(), js.data(), s.data())),
            selinv::schur_layout);
  EXPECT_EQ(is, std::vector<int>(4, -7));
  EXPECT_EQ(s, std::vector<double>(7, -7.0));
  ASSERT_EQ((selinv::extract_schur<double, core::General>(view, 3, 7, is.data(), js.data(), s.data())), 0);
  EXPECT_EQ(is, (std::vector<int>{1, 3, 5, 8}));
  EXPECT_EQ(js, (std::vector<int>{1, 3, 2, 3, 1, 2, 3}));
  EXPECT_EQ(s, (std::vector<double>{11, 13, 22, 23, 31, 32, 33}));
}

// ---------------------------------------------------------------------------------------
// vandrix_add_schur.

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// One call of the addition on T (V: the factor's value type; alpha and beta real).
template <class V>
int add(SchurHandle& h, int r0, int c0, int r1, int c1, double alpha, double beta, std::vector<V>& t, int ldt) {
  int error = 12345;
  vandrix_add_schur(&r0, &c0, &r1, &c1, &alpha, &beta, reinterpret_cast<double*>(t.data()), &ldt, h.pt, &h.maxfct,
                    &h.mnum, &h.mtype, &error);
  return error;
}

struct AddCase {
  const char* name;
  int kind;
  int r0, c0, r1, c1;  // the window
  int ldt_extra;       // ldt = rows of the window + this
  double alpha, beta;
  double t0;           // T's value before the call (NaN: alpha 0 keeps it)
};

// T := alpha T + beta S on the window: every entry by its own row and column, the strict
// upper triangle untouched for symmetric storage, rows of T beyond the window's height untouched.
TEST(SchurAddition, WindowsOfTheDenseBlock) {
  const int nr = 10;
  const AddCase cases[] = {
      {"full window copies S (LU)", 11, 1, 1, 10, 10, 0, 0.0, 1.0, 3.0},
      {"full window copies S (LU, partial pivoting)", 1, 1, 1, 10, 10, 0, 0.0, 1.0, 3.0},
      {"full window, lower triangle (symmetric)", 2, 1, 1, 10, 10, 0, 0.0, 1.0, 3.0},
      {"full window, lower triangle (indefinite)", -2, 1, 1, 10, 10, 0, 0.0, 1.0, 3.0},
      {"rectangular window (LU)", 11, 3, 6, 7, 9, 2, 0.0, 1.0, 3.0},
      {"rectangular window (symmetric)", -2, 2, 5, 9, 7, 1, 0.0, 1.0, 3.0},
      {"one row across L and U parts", 1, 4, 1, 4, 10, 0, 0.0, 1.0, 3.0},
      {"alpha 1, beta -1 subtracts S", 11, 1, 1, 10, 10, 0, 1.0, -1.0, 3.0},
      {"alpha 0 keeps a NaN", 11, 1, 1, 10, 10, 0, 0.0, 1.0, kNan},
      {"complex: alpha 2, beta 1", 13, 2, 3, 8, 10, 1, 2.0, 1.0, 3.0},
      {"complex symmetric: alpha 2, beta 1", 6, 1, 1, 10, 10, 0, 2.0, 1.0, 3.0},
      {"Hermitian: alpha 2, beta 1", -4, 1, 2, 10, 9, 0, 2.0, 1.0, 3.0},
  };
  for (const AddCase& k : cases) {
    const CsrMatrix m = matrix_of_kind(k.kind);
    SchurHandle h(m, k.kind, nr);
    ASSERT_EQ(h.error, 0) << k.name;
    const bool sym = k.kind % 2 == 0;
    ASSERT_EQ(h.entries(), sym ? nr * (nr + 1) / 2 : nr * nr) << k.name << ": the block is full";
    const int rows = k.r1 - k.r0 + 1, cols = k.c1 - k.c0 + 1, ldt = rows + k.ldt_extra;
    const double tol = 1e-12;
    auto check = [&](auto tag) {
      using V = decltype(tag);
      const V start = [&] {
        if constexpr (std::is_same_v<V, C>) return C(k.t0, -0.5 * k.t0);
        else return k.t0;
      }();
      std::vector<V> t(static_cast<std::size_t>(ldt) * cols, start);
      ASSERT_EQ(add<V>(h, k.r0, k.c0, k.r1, k.c1, k.alpha, k.beta, t, ldt), 0) << k.name;
      const DenseMatrix<V> s = reference_schur<V>(m, k.kind, nr);
      const double scale = std::max(max_abs(s), 1.0);
      for (int q = 0; q < cols; ++q)
        for (int p = 0; p < ldt; ++p) {
          const int row = k.r0 + p, col = k.c0 + q;
          const V got = t[static_cast<std::size_t>(p) + static_cast<std::size_t>(q) * ldt];
          const bool in_window = p < rows && !(sym && row < col);
          if (!in_window) {
            if (std::isnan(std::real(start))) {
              EXPECT_TRUE(std::isnan(std::real(got))) << k.name;
            } else {
              EXPECT_EQ(got, start) << k.name << " (" << row << "," << col << ") touched";
            }
            continue;
          }
          if (std::isnan(std::real(start))) {
            EXPECT_TRUE(std::isnan(std::real(got))) << k.name << " (" << row << "," << col << ")";
            continue;
          }
          const V want = k.alpha * start + k.beta * s(row - 1, col - 1);
          EXPECT_LE(std::abs(got - want), tol * scale) << k.name << " (" << row << "," << col << ")";
        }
    };
    if (m.is_complex) check(C{});
    else check(0.0);
  }
}

// The refusals: error -1 (1 for a block that is not full) and T unchanged.
TEST(SchurAddition, RefusalsLeaveTUnchanged) {
  const int nr = 10;
  const CsrMatrix m = matrix_of_kind(11);
  SchurHandle full(m, 11, nr);
  ASSERT_EQ(full.error, 0);
  SchurHandle sparse(m, 11, m.n);  // nr = n: the structure is sparse
  ASSERT_EQ(sparse.error, 0);
  struct Case {
    const char* name;
    SchurHandle* h;
    int r0, c0, r1, c1, ldt;
    int error, internal;
  };
  const Case cases[] = {
      {"row_last beyond nr", &full, 1, 1, 11, 10, 11, -1, selinv::schur_window},
      {"col_first 0", &full, 1, 0, 10, 10, 10, -1, selinv::schur_window},
      {"row_first after row_last", &full, 5, 1, 4, 10, 10, -1, selinv::schur_window},
      {"ldt below the window's height", &full, 2, 1, 9, 10, 7, -1, selinv::schur_leading_dimension},
      {"sparse block", &sparse, 1, 1, 10, 10, 10, 1, selinv::schur_not_full},
  };
  for (const Case& k : cases) {
    std::vector<double> t(400, 5.0);
    int error = 0;
    const std::string out = capture_fd(1, [&] { error = add<double>(*k.h, k.r0, k.c0, k.r1, k.c1, 0.0, 1.0, t, k.ldt); });
    EXPECT_EQ(error, k.error) << k.name;
    EXPECT_EQ(k.h->cb().internal_error, k.internal) << k.name;
    EXPECT_EQ(t, std::vector<double>(400, 5.0)) << k.name;
    if (k.error == 1) {
      EXPECT_NE(out.find(" *** error: SC not full, use vandrix_get_schurcomp\n"), std::string::npos) << out;
      EXPECT_NE(out.find("nnz_schur="), std::string::npos) << out;
    }
  }
}

// An LU block holding exactly nr(nr+1)/2 entries is not full: error 1, T unchanged. The
// fixture: a tridiagonal matrix of order 4 taken whole as the Schur block (nr = n), whose
// structure has 4 + 3 + 3 = 10 = 4·5/2 entries.
TEST(SchurAddition, LuBlockOfTriangularCountIsNotFull) {
  const std::vector<Triplet> entries = {{1, 1, 4.0}, {1, 2, 1.0}, {2, 1, 2.0}, {2, 2, 4.0}, {2, 3, 1.0},
                                        {3, 2, 2.0}, {3, 3, 4.0}, {3, 4, 1.0}, {4, 3, 2.0}, {4, 4, 4.0}};
  const CsrMatrix m = csr_from_triplets(4, false, entries, Storage::full);
  for (int kind : {1, 11}) {
    SchurHandle h(m, kind, 4);
    ASSERT_EQ(h.error, 0);
    ASSERT_EQ(h.entries(), 10) << kind;
    std::vector<double> t(16, 5.0);
    int error = 0;
    const std::string out = capture_fd(1, [&] { error = add<double>(h, 1, 1, 4, 4, 0.0, 1.0, t, 4); });
    EXPECT_EQ(error, 1) << kind;
    EXPECT_EQ(t, std::vector<double>(16, 5.0));
    EXPECT_NE(out.find("SC not full"), std::string::npos);
    EXPECT_NE(out.find(" nnz_schur=          10 nr**2=          16 nr*(nr+1)/2=          10\n"), std::string::npos)
        << out;
  }
}

// A leading block A11 that is singular by construction: index 5 is decoupled from it and
// coupled only to the last index, which lies in the trailing block (nr = 2). The kinds whose
// factorization perturbs a zero pivot keep the factor and the block, filled, and answer
// VANDRIX_PERTURBED_PIVOTS from the factorization (with one line when messages are on) and
// from the addition, whose window is still filled with the block as computed; the kinds
// without a perturbation fail as on any zero pivot (-4) and keep no factor to read.
TEST(SchurSingularLeadingBlock, PerturbedOrFailedButNeverSuccess) {
  const int n = 16, nr = 2;
  struct Case {
    int kind;
    int status;
  };
  const Case cases[] = {{-2, VANDRIX_PERTURBED_PIVOTS}, {6, VANDRIX_PERTURBED_PIVOTS}, {-4, VANDRIX_PERTURBED_PIVOTS},
                        {11, VANDRIX_PERTURBED_PIVOTS}, {13, VANDRIX_PERTURBED_PIVOTS}, {2, VANDRIX_ERROR_ZERO_PIVOT},
                        {4, VANDRIX_ERROR_ZERO_PIVOT},  {1, VANDRIX_ERROR_ZERO_PIVOT},  {3, VANDRIX_ERROR_ZERO_PIVOT}};
  for (const Case& k : cases) {
    SCOPED_TRACE("kind " + std::to_string(k.kind));
    const bool sym = k.kind % 2 == 0, complex = k.kind == 6 || k.kind == 13 || k.kind == 3 || k.kind == 4 || k.kind == -4;
    const CsrMatrix m = decoupled_index_1d(n, 5, n, complex, sym ? Storage::upper : Storage::full);
    SchurHandle h(m, k.kind, nr);
    EXPECT_EQ(h.error, k.status);
    if (k.status == VANDRIX_PERTURBED_PIVOTS) {
      EXPECT_EQ(h.cb().internal_error, driver::internal_schur_perturbed);
    }
    auto check = [&](auto tag) {
      using V = decltype(tag);
      const Extracted<V> e = extract<V>(h, nr);
      std::vector<V> t(static_cast<std::size_t>(nr) * nr, V(5.0));
      const int added = add<V>(h, 1, 1, nr, nr, 0.0, 1.0, t, nr);
      if (k.status == VANDRIX_ERROR_ZERO_PIVOT) {
        EXPECT_EQ(h.iparm[at(VANDRIX_IPARM_PERTURBED)], 0);
        EXPECT_EQ(h.factor(), nullptr);
        EXPECT_EQ(e.is, std::vector<int>(static_cast<std::size_t>(nr) + 1, -7));
        EXPECT_EQ(added, VANDRIX_ERROR_INPUT);
        EXPECT_EQ(t, std::vector<V>(t.size(), V(5.0)));
        return;
      }
      EXPECT_GT(h.iparm[at(VANDRIX_IPARM_PERTURBED)], 0);
      // The block as computed: every entry, finite, and the addition's window holds the same.
      ASSERT_EQ(h.entries(), sym ? nr * (nr + 1) / 2 : nr * nr);
      ASSERT_EQ(e.is[static_cast<std::size_t>(nr)] - 1, h.entries());
      for (const V& v : e.s) EXPECT_TRUE(std::isfinite(std::abs(v)));
      EXPECT_EQ(added, VANDRIX_PERTURBED_PIVOTS);
      EXPECT_EQ(h.cb().internal_error, selinv::schur_perturbed_pivots);
      const DenseMatrix<V> s = dense_of<V>(e, nr, sym);
      for (int j = 0; j < nr; ++j)
        for (int i = sym ? j : 0; i < nr; ++i) {
          V want = sym ? s(j, i) : s(i, j);
          if constexpr (std::is_same_v<V, C>) {
            if (k.kind == -4) want = std::conj(want);  // the Hermitian block's lower triangle
          }
          EXPECT_EQ(t[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * nr], want) << i << "," << j;
        }
    };
    if (complex) check(C{});
    else check(0.0);
    // Phase 22 again, with messages: the same answer and one line saying why.
    h.msglvl = 1;
    const std::string out = capture_fd(1, [&] { h.run(22); });
    EXPECT_EQ(h.error, k.status);
    const std::string line = "perturbed pivots in the leading block, the Schur block is that of the perturbed matrix";
    EXPECT_EQ(out.find(line) != std::string::npos, k.status == VANDRIX_PERTURBED_PIVOTS) << out;
  }
}

// Both entries refuse, writing nothing, a handle without analysis, a slot number outside
// 1..maxfct, an empty slot and a slot that holds a selected inverse.
TEST(SchurEntries, RefuseCallsWithoutAFactor) {
  const CsrMatrix m = matrix_of_kind(-2);
  struct Case {
    const char* name;
    int internal;
  };
  const Case cases[] = {{"no analysis", selinv::schur_no_analysis},
                        {"mnum 2 of maxfct 1", selinv::schur_slot_range},
                        {"empty slot", selinv::schur_no_factor},
                        {"selected inverse", selinv::schur_selected_inverse}};
  for (const Case& k : cases) {
    EntryHandle h(m, -2);
    h.iparm[at(1)] = 1;
    int mnum = 1;
    if (k.internal == selinv::schur_slot_range) {
      ASSERT_EQ(h.run(12), 0);
      mnum = 2;
    } else if (k.internal == selinv::schur_no_factor) {
      h.iparm[at(38)] = 10;
      ASSERT_EQ(h.run(11), 0);
    } else if (k.internal == selinv::schur_selected_inverse) {
      h.iparm[at(38)] = 0;
      ASSERT_EQ(h.run(12), 0);
      h.iparm[at(36)] = 0;
      ASSERT_EQ(h.run(-22), 0);
      ASSERT_TRUE(h.factor() && h.factor()->selected_inverse);
    }
    std::vector<int> is(12, -7), js(60, -7);
    std::vector<double> s(60, -7.0), t(100, 5.0);
    const std::string out = capture_fd(1, [&] {
      vandrix_get_schur(h.pt, &h.maxfct, &mnum, &h.mtype, s.data(), is.data(), js.data());
    });
    EXPECT_NE(out.find("[VANDRIX] *** vandrix_get_schur: "), std::string::npos) << k.name << ": " << out;
    EXPECT_EQ(is, std::vector<int>(12, -7)) << k.name;
    EXPECT_EQ(s, std::vector<double>(60, -7.0)) << k.name;
    if (k.internal != selinv::schur_no_analysis) {
      EXPECT_EQ(h.cb().internal_error, k.internal) << k.name;
    }
    int r0 = 1, r1 = 1, ldt = 10, error = 0;
    double alpha = 0.0, beta = 1.0;
    vandrix_add_schur(&r0, &r0, &r1, &r1, &alpha, &beta, t.data(), &ldt, h.pt, &h.maxfct, &mnum, &h.mtype, &error);
    EXPECT_EQ(error, -1) << k.name;
    EXPECT_EQ(t, std::vector<double>(100, 5.0)) << k.name;
    if (k.internal != selinv::schur_no_analysis) {
      EXPECT_EQ(h.cb().internal_error, k.internal) << k.name;
    }
  }
}

}  // namespace
}  // namespace vdx::test
