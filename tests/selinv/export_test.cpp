// The factor exports through the public entries, after phases 12 and -22 of `vandrix`:
// vandrix_get_factor_csc (the factor rebuilt from its export), vandrix_get_inverse_factor_csc
// (the selected inverse on the pattern of L against the dense inverse), the pointer export
// vandrix_get_factor_tembo, and the refusals, which write nothing.
#include <gtest/gtest.h>
#include <vandrix.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "factor/numeric_factor.h"
#include "selinv/export.h"
#include "support/dense_reference.h"
#include "support/entry_handle.h"
#include "support/factor_oracle.h"
#include "support/generators.h"
#include "support/temp_cwd.h"
#include "support/test_support.h"

namespace vdx::test {
namespace {

using zcomplex = std::complex<double>;
// Parameters are numbered from 1 in comments and messages while the array starts at 0, so
// iparm(21) is element 20.
constexpr int at(int iparm_number) { return iparm_number - 1; }
// Negative, so it can't be mistaken for an exported index, pointer or count, which start at 0 or
// 1. A slot that still holds it was not written.
constexpr int kSentinel = -777;

// The outputs of vandrix_get_factor_csc, sized from the factor's value count and filled with
// sentinels.
template <class T>
struct CscExport {
  std::vector<T> Lx, Dx;
  std::vector<int> Lp, Li, Dp, Di, perm, pivot, xsuper;
  // Starts at the sentinel rather than 0, because a refused factor export sets it to 0 and the
  // tests must tell that from an untouched variable.
  int nsuper = kSentinel;

  // Reads the symbolic data of the handle, so the analysis must have run before this object is
  // built.
  explicit CscExport(const EntryHandle& h) {
    const auto& s = h.store().symbolic;
    // xlnz is 1-based, so its last entry less one is the number of stored values. Supernodes are
    // stored as full rectangles, which makes this an upper bound for the export: three columns
    // sharing three rows take 9 stored values, but only 6 lie on or below the diagonal.
    const std::size_t values = static_cast<std::size_t>(s.xlnz[static_cast<std::size_t>(s.n)] - 1);
    const std::size_t n = static_cast<std::size_t>(s.n);
    Lx.assign(values, T(kSentinel));
    Li.assign(values, kSentinel);
    Dx.assign(n, T(kSentinel));
    Lp.assign(n + 1, kSentinel);
    Dp.assign(n + 1, kSentinel);
    Di.assign(n, kSentinel);
    perm.assign(n, kSentinel);
    pivot.assign(n, kSentinel);
    // Sized for the worst case, in which every column is a supernode of its own. Only the first
    // nsuper + 1 entries are compared later.
    xsuper.assign(n + 1, kSentinel);
  }
  // mnum selects the factor slot and counts from 1. The refusal tests pass 0 and 2 to fall outside
  // the range.
  void run(EntryHandle& h, int mnum = 1) {
    vandrix_get_factor_csc(h.pt, Lx.data(), Lp.data(), Li.data(), Dx.data(), Dp.data(), Di.data(), perm.data(),
                           pivot.data(), xsuper.data(), &nsuper, mnum);
  }
  int n() const { return static_cast<int>(Dx.size()); }
  // Dense C: L with its diagonal replaced by Dx (factor numbering).
  DenseMatrix<T> with_diagonal() const {
    DenseMatrix<T> c(n(), n());
    // Lp and Li are 1-based, so each is lowered by one before it indexes a C++ array. Positions
    // outside the pattern are not assigned here.
    for (int j = 0; j < n(); ++j)
      for (int k = Lp[static_cast<std::size_t>(j)] - 1; k < Lp[static_cast<std::size_t>(j) + 1] - 1; ++k)
        c(Li[static_cast<std::size_t>(k)] - 1, j) = Lx[static_cast<std::size_t>(k)];
    // Has to follow the loop above, which has just put the exported ones of Lx on the diagonal.
    for (int j = 0; j < n(); ++j) c(j, j) = Dx[static_cast<std::size_t>(j)];
    return c;
  }
};

// The structure every export must have: Lp from 1 to nnz_x + 1, each column starting with its
// diagonal whose value is exactly one, rows ascending, Dp and Di the identity, copies of perm,
// xsuper and nsuper.
template <class T>
void expect_export_structure(const CscExport<T>& e, const EntryHandle& h) {
  const auto& s = h.store().symbolic;
  const int n = s.n;
  // An assertion rather than an expectation, because the loops below use nsuper as the bound for
  // both xsuper arrays.
  ASSERT_EQ(e.nsuper, s.nsuper);
  EXPECT_EQ(e.Lp[0], 1);
  std::int64_t nnz_x = 0;
  for (int J = 1; J <= s.nsuper; ++J) {
    const std::int64_t nc = s.xsuper[static_cast<std::size_t>(J)] - s.xsuper[static_cast<std::size_t>(J) - 1];
    const std::int64_t m = s.xlindx[static_cast<std::size_t>(J)] - s.xlindx[static_cast<std::size_t>(J) - 1];
    // A supernode of nc columns and m rows exports a trapezoid: the full rectangle less the strict
    // upper triangle of its leading block. With nc = 3 and m = 5 that is 15 - 3 = 12, the column
    // lengths 5 + 4 + 3.
    nnz_x += nc * m - nc * (nc - 1) / 2;
  }
  EXPECT_EQ(e.Lp[static_cast<std::size_t>(n)] - 1, nnz_x);
  for (int j = 1; j <= n; ++j) {
    // Turns the 1-based pointers of column j into a zero-based half-open range.
    const int first = e.Lp[static_cast<std::size_t>(j) - 1] - 1, end = e.Lp[static_cast<std::size_t>(j)] - 1;
    // Stops on an empty column, since the next checks read the entry at first.
    ASSERT_LT(first, end) << "column " << j;
    EXPECT_EQ(e.Li[static_cast<std::size_t>(first)], j);
    const T one = e.Lx[static_cast<std::size_t>(first)];
    EXPECT_TRUE(one == T(1)) << "column " << j;
    // The strict comparison also rules out duplicate rows, and together with the diagonal coming
    // first it shows that no row above the diagonal is exported.
    for (int k = first + 1; k < end; ++k) EXPECT_GT(e.Li[static_cast<std::size_t>(k)], e.Li[static_cast<std::size_t>(k) - 1]);
    EXPECT_EQ(e.Dp[static_cast<std::size_t>(j) - 1], j);
    EXPECT_EQ(e.Di[static_cast<std::size_t>(j) - 1], j);
    EXPECT_EQ(e.perm[static_cast<std::size_t>(j) - 1], s.perm[static_cast<std::size_t>(j) - 1]);
  }
  EXPECT_EQ(e.Dp[static_cast<std::size_t>(n)], n + 1);
  for (int J = 0; J <= s.nsuper; ++J) EXPECT_EQ(e.xsuper[static_cast<std::size_t>(J)], s.xsuper[static_cast<std::size_t>(J)]);
  // Nothing written past nnz_x.
  for (std::size_t k = static_cast<std::size_t>(nnz_x); k < e.Li.size(); ++k) ASSERT_EQ(e.Li[k], kSentinel);
}

// P·A·P^T of the caller's matrix (perm: factor position j holds row and column perm(j)).
template <class T>
DenseMatrix<T> permuted_matrix(const CsrMatrix& m, int kind, const std::vector<int>& perm) {
  const DenseMatrix<T> a = dense_from_csr<T>(m, mirror_of(kind));
  // The permutation is applied to rows and columns alike. With perm = (3, 1, 2), p(0, 1) is taken
  // from a(2, 0), which is row 3 and column 1 of the caller's matrix.
  DenseMatrix<T> p(m.n, m.n);
  for (int j = 0; j < m.n; ++j)
    for (int i = 0; i < m.n; ++i) p(i, j) = a(perm[static_cast<std::size_t>(i)] - 1, perm[static_cast<std::size_t>(j)] - 1);
  return p;
}

// Gives the scale for the relative tolerances below, so that a bound such as 1e-12 doesn't depend
// on the size of the matrix entries. An empty matrix yields 0.
template <class T>
double max_abs(const DenseMatrix<T>& a) {
  double s = 0.0;
  for (const T& v : a.a) s = std::max(s, static_cast<double>(std::abs(v)));
  return s;
}

// A handle without matching and scaling: the factorization loads the caller's values.
struct Plain : EntryHandle {
  // The settings are written after the base constructor has run, so they override its values, and
  // before any phase is run. With scaling and matching off, the product of the factors can be
  // compared with the permuted matrix directly, without undoing scale factors or a column
  // exchange.
  Plain(const CsrMatrix& matrix, int kind, int pivoting = 1) : EntryHandle(matrix, kind) {
    iparm[at(VANDRIX_IPARM_SCALING)] = 0;
    iparm[at(VANDRIX_IPARM_MATCHING)] = 0;
    iparm[at(VANDRIX_IPARM_PIVOTING)] = pivoting;
  }
};

template <class T>
T conjugate(T v) {
  // The branch must be chosen at compile time: std::conj of a double returns a complex number,
  // which would not convert back to T.
  if constexpr (std::is_same_v<T, double>)
    return v;
  else
    return std::conj(v);
}

// LL^T kinds: C = L - I + diag(Dx) is the Cholesky factor, P·A·P^T = C·C^H.
template <class T>
void check_cholesky_export(const CsrMatrix& m, int kind) {
  Plain h(m, kind);
  ASSERT_EQ(h.run(12), 0);
  // Built only after phase 12, because the array sizes come from the analysis.
  CscExport<T> e(h);
  e.run(h);
  expect_export_structure(e, h);
  const DenseMatrix<T> c = e.with_diagonal();
  const DenseMatrix<T> a = permuted_matrix<T>(m, kind, e.perm);
  double worst = 0.0;
  // Every entry of the product is compared, including those outside the pattern of A, so fill that
  // fails to cancel is noticed as well.
  for (int j = 0; j < m.n; ++j)
    for (int i = 0; i < m.n; ++i) {
      T s(0);
      // C is lower triangular, so the terms beyond min(i, j) vanish. For i = 4 and j = 2 only k =
      // 0, 1, 2 contribute. The conjugate does nothing for real kinds and gives C^H for Hermitian
      // ones.
      for (int k = 0; k <= std::min(i, j); ++k) s += c(i, k) * conjugate(c(j, k));
      worst = std::max(worst, static_cast<double>(std::abs(s - a(i, j))));
    }
  EXPECT_LE(worst, 1e-12 * max_abs(a)) << "kind " << kind;
}

TEST(FactorExport, CholeskyFactorRebuildsThePermutedMatrix) {
  // One real and one complex Hermitian case. The scalar type given here must fit the kind, since
  // it decides how the value arrays are sized and read.
  check_cholesky_export<double>(laplacian_3d(5, 5, 5, Storage::upper), 2);
  check_cholesky_export<zcomplex>(hermitian_positive_definite_2d(9, 8, Storage::upper), 4);
}

// The exported arrays put back into the factor layout: the row lists from the first column of
// every supernode, the values of each column from its diagonal down (Dx on the diagonal).
template <class T>
struct Rebuilt {
  std::vector<std::int64_t> xlindx, xlnz;
  std::vector<int> lindx;
  factor::FactorStorage<T> storage;
  // Its shape holds a span over the xsuper array of the export it was built from, so that
  // CscExport must outlive this object.
  factor::FactorView<const T> view;
};

template <class T>
Rebuilt<T> rebuild(const CscExport<T>& e, factor::FactorKind kind, bool hermitian) {
  Rebuilt<T> r;
  const int n = e.n();
  // Both pointer arrays are 1-based like those of the library, hence the leading 1. Each later
  // entry is the previous one plus a length.
  r.xlindx.push_back(1);
  r.xlnz.push_back(1);
  for (int J = 1; J <= e.nsuper; ++J) {
    const int fst = e.xsuper[static_cast<std::size_t>(J) - 1], nc = e.xsuper[static_cast<std::size_t>(J)] - fst;
    // Only the first column of a supernode lists all of its rows; the later ones list a suffix.
    // For columns 1 and 2 with rows 1, 2, 5, column 1 exports 1, 2, 5 and column 2 exports 2, 5,
    // so the row list is taken from column 1.
    const int first = e.Lp[static_cast<std::size_t>(fst) - 1] - 1, end = e.Lp[static_cast<std::size_t>(fst)] - 1;
    for (int k = first; k < end; ++k) r.lindx.push_back(e.Li[static_cast<std::size_t>(k)]);
    r.xlindx.push_back(r.xlindx.back() + (end - first));
    // Each column occupies the full row count, including the places above its diagonal. Two
    // columns with three rows give xlnz = 1, 4, 7.
    for (int t = 0; t < nc; ++t) r.xlnz.push_back(r.xlnz.back() + (end - first));
  }
  // Filled in only once the vectors have their final size, since a later push_back could move the
  // memory the shape refers to.
  factor::FactorShape shape;
  shape.n = n;
  shape.nsuper = e.nsuper;
  shape.xsuper = std::span<const int>(e.xsuper.data(), static_cast<std::size_t>(e.nsuper) + 1);
  shape.xlindx = r.xlindx;
  shape.lindx = r.lindx;
  shape.xlnz = r.xlnz;
  r.storage = factor::FactorStorage<T>::allocate(shape, kind);
  for (int J = 1; J <= e.nsuper; ++J) {
    const int fst = shape.first_column(J), nr = shape.rows(J);
    for (int t = 0; t < shape.columns(J); ++t) {
      const int c = fst + t;
      T* column = r.storage.lnz.data() + shape.column_offset(c);
      const int first = e.Lp[static_cast<std::size_t>(c) - 1] - 1;
      // The export leaves out the t places above the diagonal, so row position pos of column t is
      // found at offset pos - t. In the second column (t = 1), position 2 comes from first + 1.
      for (int pos = t; pos < nr; ++pos) column[pos] = e.Lx[static_cast<std::size_t>(first + pos - t)];
      // Replaces the exported one, which the loop has just copied to position t, by the diagonal
      // value that the factor layout keeps there.
      column[t] = e.Dx[static_cast<std::size_t>(c) - 1];
    }
  }
  // The oracle reads the pivot record through the view, so it has to travel with the values for
  // the factor to be expanded correctly.
  std::copy(e.pivot.begin(), e.pivot.end(), r.storage.pivot.begin());
  r.view.shape = shape;
  r.view.kind = kind;
  r.view.hermitian = hermitian;
  r.view.lnz = r.storage.lnz;
  r.view.pivot = r.storage.pivot;
  return r;
}

// LDL^T kinds: the export with its pivot record rebuilds P·A·P^T through the oracle.
struct LdltCase {
  int kind;
  int pivoting;  // iparm(21)
};

TEST(FactorExport, SymmetricIndefiniteFactorsRebuildThePermutedMatrix) {
  // Kind -2 runs with both pivoting settings, the two complex kinds with setting 1 only.
  for (const LdltCase& k : {LdltCase{-2, 0}, LdltCase{-2, 1}, LdltCase{6, 1}, LdltCase{-4, 1}}) {
    SCOPED_TRACE("kind " + std::to_string(k.kind) + ", iparm(21) = " + std::to_string(k.pivoting));
    const CsrMatrix m = k.kind == -2   ? shifted_indefinite_laplacian_2d(10, 9, 0.3, Storage::upper)
                        : k.kind == 6 ? helmholtz_2d(9, 8, 3.0, 0.1, Storage::upper)
                                      : hermitian_positive_definite_2d(9, 8, Storage::upper);
    Plain h(m, k.kind, k.pivoting);
    ASSERT_EQ(h.run(12), 0);
    // The view must name the same factorization as iparm(21) selected, because the oracle
    // interprets the stored values by this kind.
    const auto fk = k.pivoting == 0 ? factor::FactorKind::ldlt_diagonal : factor::FactorKind::ldlt_bunch_kaufman;
    // The argument serves only to carry the scalar type: the kind is known at run time, while the
    // export and the oracle need the type at compile time.
    auto check = [&](auto tag) {
      using T = decltype(tag);
      CscExport<T> e(h);
      e.run(h);
      expect_export_structure(e, h);
      // Only kind -4 is Hermitian. Kind 6 is complex symmetric, so its factor is expanded with a
      // plain transpose and no conjugate.
      const Rebuilt<T> r = rebuild(e, fk, k.kind == -4);
      const std::vector<T> got = oracle_expand(r.view);
      const DenseMatrix<T> a = permuted_matrix<T>(m, k.kind, e.perm);
      double worst = 0.0;
      // Both sides are flat n by n arrays in the same order, so they can be compared by position.
      for (std::size_t p = 0; p < got.size(); ++p) worst = std::max(worst, static_cast<double>(std::abs(got[p] - a.a[p])));
      EXPECT_LE(worst, 1e-12 * max_abs(a));
    };
    if (k.kind == -2)
      check(double{});
    else
      check(zcomplex{});
  }
}

// A factor of the domain-split driver has the ordinary LDL^T layout: its export rebuilds
// P·A·P^T like any other.
TEST(FactorExportThreaded, DomainSplitFactorRebuildsThePermutedMatrix) {
  CsrMatrix m = laplacian_3d(8, 8, 8, Storage::upper);
  // The first stored entry of each row is its diagonal in this upper storage, so the loop shifts
  // the whole diagonal down by 1.3.
  for (int i = 0; i < m.n; ++i) m.values[static_cast<std::size_t>(m.ia[i] - 1)] -= 1.3;
  for (int pivoting : {0, 1}) {
    SCOPED_TRACE("iparm(21) = " + std::to_string(pivoting));
    Plain h(m, -2, pivoting);
    h.iparm[at(VANDRIX_IPARM_THREADS)] = 2;
    h.iparm[at(VANDRIX_IPARM_MPP_MODE)] = 2;
    h.iparm[at(VANDRIX_IPARM_MPP_NODES)] = 2;
    ASSERT_EQ(h.run(12), 0);
    ASSERT_NE(h.factor(), nullptr);
    // Without this check a fallback to the ordinary driver would let the test pass without
    // exercising the domain-split one.
    ASSERT_TRUE(h.factor()->domain_split) << "the analysis dropped the domain-split mode";
    CscExport<double> e(h);
    e.run(h);
    expect_export_structure(e, h);
    // Same pairing of iparm(21) and factor kind as in the sequential test; the rebuild has no
    // special handling for the split.
    const auto fk = pivoting == 0 ? factor::FactorKind::ldlt_diagonal : factor::FactorKind::ldlt_bunch_kaufman;
    const Rebuilt<double> r = rebuild(e, fk, false);
    const std::vector<double> got = oracle_expand(r.view);
    const DenseMatrix<double> a = permuted_matrix<double>(m, -2, e.perm);
    double worst = 0.0;
    for (std::size_t p = 0; p < got.size(); ++p) worst = std::max(worst, std::abs(got[p] - a.a[p]));
    EXPECT_LE(worst, 1e-12 * max_abs(a));
  }
}

// LU kinds: L is the stored unit lower part and Dx the diagonal of U (single precision widened).
TEST(FactorExport, LuFactorsExportTheStoredLowerPartAndTheDiagonalOfU) {
  // Pairs a matrix kind with the requested storage precision. Only the real kinds are run in
  // single precision.
  struct LuCase {
    int kind;
    bool single;
  };
  for (const LuCase& k : {LuCase{1, false}, LuCase{11, false}, LuCase{3, false}, LuCase{13, false},
                          LuCase{1, true}, LuCase{11, true}}) {
    SCOPED_TRACE("kind " + std::to_string(k.kind) + (k.single ? " single" : ""));
    CsrMatrix m = convection_diffusion_2d(10, 9, 0.8);
    if (k.kind == 3 || k.kind == 13) {
      CsrMatrix c = m;
      c.is_complex = true;
      // Complex values are stored as interleaved real and imaginary parts, so the array needs
      // twice as many doubles.
      c.values.assign(2 * m.values.size(), 0.0);
      for (std::size_t p = 0; p < m.values.size(); ++p) {
        c.values[2 * p] = m.values[p];
        // The added constant keeps the matrix from being a mere complex multiple of the real one.
        // A value of 2 becomes 2 + 0.7i, and an entry of 0 becomes 0.1i.
        c.values[2 * p + 1] = 0.3 * m.values[p] + 0.1;
      }
      m = c;
    }
    // Matching and scaling can stay at the handle's settings here, because the export is compared
    // with the stored factor and not with the caller's matrix.
    EntryHandle h(m, k.kind);
    if (k.single) h.iparm[at(VANDRIX_IPARM_SINGLE)] = 1;
    ASSERT_EQ(h.run(12), 0);
    // Confirms the precision before a typed view is opened: the values are read below as float or
    // double according to k.single.
    ASSERT_EQ(h.factor()->single_precision, k.single);
    const core::MatrixKind kind = *core::MatrixKind::decode(k.kind);
    // Two tags are needed because the exported type and the stored type differ in single
    // precision: the export is double while the factor holds float.
    auto check = [&](auto tag, auto stored_tag) {
      using T = decltype(tag);
      using S = decltype(stored_tag);
      CscExport<T> e(h);
      e.run(h);
      expect_export_structure(e, h);
      const factor::FactorView<const S> v = factor::factor_view<S>(h.store(), *h.factor(), kind, false, m.n);
      for (int J = 1; J <= v.shape.nsuper; ++J) {
        const auto b = v.block(J);
        for (int t = 0; t < b.nc; ++t) {
          const int c = b.fstcol + t;
          const int first = e.Lp[static_cast<std::size_t>(c) - 1] - 1;
          // Exact equality is right even for single precision, since every float converts to
          // double without rounding. The diagonal of block column t sits at row t.
          EXPECT_TRUE(e.Dx[static_cast<std::size_t>(c) - 1] == T(b.at(t, t)));
          for (int pos = t + 1; pos < b.nr; ++pos)
            ASSERT_TRUE(e.Lx[static_cast<std::size_t>(first + pos - t)] == T(b.at(pos, t))) << J << " " << t << " " << pos;
        }
      }
      for (int j = 0; j < m.n; ++j) EXPECT_EQ(e.pivot[static_cast<std::size_t>(j)], v.pivot[static_cast<std::size_t>(j)]);
    };
    if (kind.complex)
      check(zcomplex{}, zcomplex{});
    else if (k.single)
      check(double{}, float{});
    else
      check(double{}, double{});
  }
}

// ---------------------------------------------------------------------------------------
// The inverse export after phase -22 in mode 0.

template <class T>
DenseMatrix<T> dense_inverse(const DenseMatrix<T>& a) {
  const DenseLu<T> f = lu_factor(a);
  std::vector<T> identity(static_cast<std::size_t>(a.rows) * static_cast<std::size_t>(a.rows), T{});
  // In a flat n by n array the diagonal entries lie n + 1 apart: for n = 3 at 0, 4 and 8.
  for (int i = 0; i < a.rows; ++i) identity[static_cast<std::size_t>(i) * (a.rows + 1)] = T{1};
  DenseMatrix<T> inv(a.rows, a.rows);
  inv.a = lu_solve(f, identity, a.rows);
  return inv;
}

// Output arrays of the inverse export. Vx is an array of doubles for complex kinds too, with two
// consecutive doubles for each entry.
struct Inverse {
  std::vector<double> Vx;
  std::vector<int> Vp, Vi, perm;
};

// values_per_entry is 1 for real kinds and 2 for complex ones; it enlarges Vx only, as the index
// arrays count whole entries.
Inverse export_inverse(EntryHandle& h, int values_per_entry) {
  const auto& s = h.store().symbolic;
  const std::size_t values = static_cast<std::size_t>(s.xlnz[static_cast<std::size_t>(s.n)] - 1);
  Inverse r;
  r.Vx.assign(values * values_per_entry, -1.0);
  r.Vi.assign(values, kSentinel);
  r.Vp.assign(static_cast<std::size_t>(s.n) + 1, kSentinel);
  r.perm.assign(static_cast<std::size_t>(s.n), kSentinel);
  vandrix_get_inverse_factor_csc(h.pt, r.Vx.data(), r.Vp.data(), r.Vi.data(), r.perm.data(), 1);
  return r;
}

TEST(InverseFactorExport, SingleSupernodeStartsFromZero) {
  const CsrMatrix m = csr_from_triplets(3, false, {{1, 1, 4.0}, {1, 2, 1.0}, {1, 3, 1.0}, {2, 2, 5.0}, {2, 3, 1.0}, {3, 3, 6.0}},
                                        Storage::upper);
  Plain h(m, -2, 0);
  ASSERT_EQ(h.run(12), 0);
  // The expected arrays below hold only if the three columns are merged into one supernode with a
  // full lower triangle.
  ASSERT_EQ(h.store().symbolic.nsuper, 1);
  // Set after the factorization but before phase -22, the phase whose result is exported.
  h.iparm[at(VANDRIX_IPARM_SELINV_MODE)] = 0;
  ASSERT_EQ(h.run(-22), 0);
  const Inverse v = export_inverse(h, 1);
  // Column pointers start from 0 in this export, unlike Lp of the factor export, while the row
  // numbers in Vi stay 1-based. Column lengths 3, 2 and 1 give 0, 3, 5, 6.
  EXPECT_EQ(v.Vp, (std::vector<int>{0, 3, 5, 6}));
  // Vi has nine slots, one per stored value of the 3 by 3 block, and only the first six are
  // filled, so the comparison stops there.
  EXPECT_EQ(std::vector<int>(v.Vi.begin(), v.Vi.begin() + 6), (std::vector<int>{1, 2, 3, 2, 3, 3}));
}

// The values equal the dense inverse of P·A·P^T on the pattern of L, whole complex values for
// kind 6.
TEST(InverseFactorExport, ValuesAreTheInverseOnThePatternOfL) {
  for (const int kind : {-2, 6}) {
    SCOPED_TRACE("kind " + std::to_string(kind));
    const CsrMatrix m = kind == -2 ? shifted_indefinite_laplacian_2d(10, 9, 0.3, Storage::upper)
                                   : helmholtz_2d(9, 8, 3.0, 0.1, Storage::upper);
    Plain h(m, kind, 0);
    ASSERT_EQ(h.run(12), 0);
    h.iparm[at(VANDRIX_IPARM_SELINV_MODE)] = 0;
    ASSERT_EQ(h.run(-22), 0);
    ASSERT_TRUE(h.factor()->selected_inverse);
    auto check = [&](auto tag) {
      using T = decltype(tag);
      const Inverse v = export_inverse(h, kind == 6 ? 2 : 1);
      const DenseMatrix<T> inv = dense_inverse(permuted_matrix<T>(m, kind, v.perm));
      // The standard lays out std::complex<double> as two adjacent doubles, real part first, which
      // is what makes this cast valid for kind 6.
      const T* x = reinterpret_cast<const T*>(v.Vx.data());
      EXPECT_EQ(v.Vp[0], 0);
      double worst = 0.0;
      // Vp is used as it stands and j counts from 0, but the row index is 1-based and needs the
      // subtraction. Entries of the inverse outside the pattern are not compared, as the export
      // doesn't contain them.
      for (int j = 0; j < m.n; ++j)
        for (int k = v.Vp[static_cast<std::size_t>(j)]; k < v.Vp[static_cast<std::size_t>(j) + 1]; ++k)
          worst = std::max(worst, static_cast<double>(std::abs(x[k] - inv(v.Vi[static_cast<std::size_t>(k)] - 1, j))));
      // The bound is relative to the largest entry of the inverse and looser than the one for the
      // factors, leaving room for the error of both inversions.
      EXPECT_LE(worst, 1e-10 * max_abs(inv));
    };
    if (kind == 6)
      check(zcomplex{});
    else
      check(double{});
  }
}

// ---------------------------------------------------------------------------------------
// The pointer export.

struct Pointers {
  // The starting values, this sentinel and the null pointers, show after a refused call that no
  // output was touched.
  int nsuper = kSentinel;
  double* values = nullptr;
  int *xsuper = nullptr, *lindx = nullptr, *perm = nullptr;
  long long *xlnz = nullptr, *xlindx = nullptr;
  std::string out;
  void run(EntryHandle& h, int mnum = 1) {
    // Descriptor 1 is standard output. The text is kept because the tests tell an accepted call, a
    // silent one and a refusal apart by it.
    out = capture_fd(1, [&] {
      vandrix_get_factor_tembo(h.pt, mnum, &nsuper, &values, &xsuper, &xlnz, &xlindx, &lindx, &perm);
    });
  }
};

TEST(FactorPointerExport, KindsOneAndTwoHandOutTheLibrarysArrays) {
  for (const int kind : {1, 2}) {
    SCOPED_TRACE("kind " + std::to_string(kind));
    const CsrMatrix m = kind == 1 ? convection_diffusion_2d(9, 8, 0.5) : laplacian_2d(9, 8, Storage::upper);
    EntryHandle h(m, kind);
    ASSERT_EQ(h.run(12), 0);
    Pointers p;
    p.run(h);
    // The line printed on success is compared in full, with the trailing 2 in the name and the
    // newline.
    EXPECT_EQ(p.out, " in vandrix_get_factor_tembo2\n");
    const auto& s = h.store().symbolic;
    EXPECT_EQ(p.nsuper, s.nsuper);
    // Addresses are compared, not contents: the caller receives the handle's own arrays instead of
    // copies, so they must not be freed and can't be used once the handle has released them.
    EXPECT_EQ(p.values, h.factor()->lnz.data());
    EXPECT_EQ(p.xsuper, s.xsuper.data());
    // Compared as untyped addresses because long long and the library's 64-bit index type may be
    // distinct types of the same size, whose pointers don't compare directly.
    EXPECT_EQ(static_cast<const void*>(p.xlnz), static_cast<const void*>(s.xlnz.data()));
    EXPECT_EQ(static_cast<const void*>(p.xlindx), static_cast<const void*>(s.xlindx.data()));
    EXPECT_EQ(p.lindx, s.lindx.data());
    EXPECT_EQ(p.perm, s.perm.data());
    // The values seen through the pointers are those of the copying export.
    CscExport<double> e(h);
    e.run(h);
    for (int J = 1; J <= p.nsuper; ++J)
      for (int c = p.xsuper[J - 1]; c < p.xsuper[J]; ++c) {
        // Place of column c within its supernode, and so also the row position of its diagonal in
        // the stored rectangle.
        const int t = c - p.xsuper[J - 1];
        const long long m_j = p.xlindx[J] - p.xlindx[J - 1];
        const int first = e.Lp[static_cast<std::size_t>(c) - 1] - 1;
        // The stored column begins at the top of the rectangle, so its diagonal lies t places
        // further on. In the export that value is in Dx, and Lx holds a one instead.
        EXPECT_EQ(p.values[p.xlnz[c - 1] - 1 + t], e.Dx[static_cast<std::size_t>(c) - 1]);
        for (long long pos = t + 1; pos < m_j; ++pos) {
          // The library keeps one row list per supernode, indexed by pos, whereas the export
          // repeats the rows for each column from its diagonal down, hence pos - t.
          EXPECT_EQ(p.lindx[p.xlindx[J - 1] - 1 + pos], e.Li[static_cast<std::size_t>(first + pos - t)]);
          EXPECT_EQ(p.values[p.xlnz[c - 1] - 1 + pos], e.Lx[static_cast<std::size_t>(first + pos - t)]);
        }
      }
  }
}

TEST(FactorPointerExport, OtherKindsAndSinglePrecisionGetNothing) {
  {
    EntryHandle h(shifted_indefinite_laplacian_2d(6, 6, 0.3, Storage::upper), -2);
    ASSERT_EQ(h.run(12), 0);
    Pointers p;
    p.run(h);
    // An unsupported kind is passed over without any message, in contrast to the single precision
    // case below.
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.nsuper, kSentinel);
    EXPECT_EQ(p.values, nullptr);
    EXPECT_EQ(p.perm, nullptr);
  }
  {
    EntryHandle h(convection_diffusion_2d(6, 6, 0.5), 1);
    // The interface hands out a double pointer, which can't refer to values stored as float, so
    // this call is refused with a message and a code.
    h.iparm[at(VANDRIX_IPARM_SINGLE)] = 1;
    ASSERT_EQ(h.run(12), 0);
    Pointers p;
    p.run(h);
    EXPECT_NE(p.out.find("refused"), std::string::npos) << p.out;
    EXPECT_EQ(p.nsuper, kSentinel);
    EXPECT_EQ(p.values, nullptr);
    EXPECT_EQ(h.cb().internal_error, selinv::export_single_precision);
  }
}

// ---------------------------------------------------------------------------------------
// Refusals: one table of crafted calls; nothing is written (but nsuper = 0 by the factor
// export), the internal code lands in the control block and one line says why.

struct RefusalCase {
  // Shown as the trace, so a failure names its row of the table.
  const char* name;
  std::vector<int> phases;  // run before the exports
  int mnum;
  int expected;             // for the factor and pointer exports
  bool inverse_refused;     // the inverse export refuses it too
};

TEST(FactorExport, RefusalsWriteNothing) {
  // Each row stops the handle in a different state. In the last row the selected inverse has taken
  // the place of the factor, so the factor exports refuse while the inverse export succeeds.
  const std::vector<RefusalCase> cases = {
      {"handle never set up", {}, 1, selinv::export_no_analysis, true},
      {"analysis only", {11}, 1, selinv::export_no_factor, true},
      {"mnum 0", {12}, 0, selinv::export_slot_range, true},
      {"mnum past maxfct", {12}, 2, selinv::export_slot_range, true},
      {"slot released", {12, 0}, 1, selinv::export_no_factor, true},
      {"handle released", {12, -1}, 1, selinv::export_no_analysis, true},
      {"selected inverse in place", {12, -22}, 1, selinv::export_selected_inverse, false},
  };
  const CsrMatrix m = convection_diffusion_2d(6, 5, 0.5);
  for (const RefusalCase& k : cases) {
    SCOPED_TRACE(k.name);
    EntryHandle h(m, 1);
    // Set for every row for simplicity; it matters only to the row that runs phase -22.
    h.iparm[at(VANDRIX_IPARM_SELINV_MODE)] = 0;
    for (const int phase : k.phases) ASSERT_EQ(h.run(phase), 0) << "phase " << phase;
    // There is no control block to read an internal code from before the first phase or after
    // phase -1, so the code is checked only in between.
    const bool has_cb = !k.phases.empty() && k.phases.back() != -1;
    // Sized for any factor of this matrix.
    const std::size_t big = static_cast<std::size_t>(m.n) * m.n;
    std::vector<double> Lx(big, -5.0), Dx(static_cast<std::size_t>(m.n), -5.0);
    std::vector<int> ints(big, kSentinel);
    std::vector<int> Lp(ints), Li(ints), Dp(ints), Di(ints), perm(ints), pivot(ints), xsuper(ints);
    int nsuper = kSentinel;
    std::string out = capture_fd(1, [&] {
      vandrix_get_factor_csc(h.pt, Lx.data(), Lp.data(), Li.data(), Dx.data(), Dp.data(), Di.data(), perm.data(),
                             pivot.data(), xsuper.data(), &nsuper, k.mnum);
    });
    // The factor export reports a refusal through nsuper = 0, its one permitted write.
    EXPECT_EQ(nsuper, 0);
    EXPECT_NE(out.find("vandrix_get_factor_csc: refused, "), std::string::npos) << out;
    EXPECT_TRUE(std::all_of(Lx.begin(), Lx.end(), [](double v) { return v == -5.0; }));
    EXPECT_TRUE(std::all_of(Dx.begin(), Dx.end(), [](double v) { return v == -5.0; }));
    for (const auto* v : {&Lp, &Li, &Dp, &Di, &perm, &pivot, &xsuper}) EXPECT_EQ(*v, ints);
    if (has_cb) {
      EXPECT_EQ(h.cb().internal_error, k.expected);
    }

    Pointers p;
    p.run(h, k.mnum);
    EXPECT_NE(p.out.find("vandrix_get_factor_tembo: refused, "), std::string::npos) << p.out;
    // The pointer export, unlike the factor export, leaves nsuper alone when it refuses.
    EXPECT_EQ(p.nsuper, kSentinel);
    EXPECT_EQ(p.values, nullptr);

    std::vector<double> Vx(big, -5.0);
    // Lp, Li and perm are reused as outputs. The checks above have shown that they still hold
    // sentinels, so they can prove again that nothing was written.
    out = capture_fd(1, [&] {
      vandrix_get_inverse_factor_csc(h.pt, Vx.data(), Lp.data(), Li.data(), perm.data(), k.mnum);
    });
    if (k.inverse_refused) {
      EXPECT_NE(out.find("vandrix_get_inverse_factor_csc: refused, "), std::string::npos) << out;
      EXPECT_TRUE(std::all_of(Vx.begin(), Vx.end(), [](double v) { return v == -5.0; }));
      EXPECT_EQ(Lp, ints);
      EXPECT_EQ(perm, ints);
    } else {
      EXPECT_EQ(out, "");
      // A pointer array starting at 0 shows that the inverse export really wrote its output.
      EXPECT_EQ(Lp[0], 0);
    }
  }
  // An absent output array: nothing written either.
  EntryHandle h(m, 11);
  ASSERT_EQ(h.run(12), 0);
  CscExport<double> e(h);
  // Snapshot of the sentinels, against which the arrays are compared after the refused call.
  const CscExport<double> before = e;
  int nsuper = kSentinel;
  capture_fd(1, [&] {
    // Only the row index array is missing; all other arguments are valid, so the refusal can have
    // no other cause.
    vandrix_get_factor_csc(h.pt, e.Lx.data(), e.Lp.data(), nullptr, e.Dx.data(), e.Dp.data(), e.Di.data(),
                           e.perm.data(), e.pivot.data(), e.xsuper.data(), &nsuper, 1);
  });
  EXPECT_EQ(nsuper, 0);
  EXPECT_EQ(e.Lp, before.Lp);
  EXPECT_EQ(e.Lx, before.Lx);
  EXPECT_EQ(h.cb().internal_error, selinv::export_missing_array);
}

// An out-of-core factor keeps its values in files: every export refuses it.
TEST(FactorExport, OutOfCoreFactorIsRefused) {
  // Declared before the handle and therefore destroyed after it, so the directory outlasts the
  // handle that may still have files in it.
  TemporaryWorkingDirectory cwd;
  EntryHandle h(shifted_indefinite_laplacian_2d(8, 8, 0.3, Storage::upper), -2);
  h.iparm[at(VANDRIX_IPARM_USER_VALUES)] = 1;
  h.iparm[at(VANDRIX_IPARM_OOC_LEVEL)] = 1;
  const int error = h.run(12);
  // Internal code 901 means the build lacks this feature, and the test is skipped. Any other error
  // fails at the next line.
  if (error != 0 && h.cb().internal_error == 901) GTEST_SKIP() << "no out-of-core factorization in this build";
  ASSERT_EQ(error, 0) << h.cb().internal_error;
  CscExport<double> e(h);
  const CscExport<double> before = e;
  const std::string out = capture_fd(1, [&] { e.run(h); });
  EXPECT_NE(out.find("refused, the factor values are not held in memory"), std::string::npos) << out;
  EXPECT_EQ(e.nsuper, 0);
  EXPECT_EQ(e.Lp, before.Lp);
  EXPECT_EQ(e.Lx, before.Lx);
  EXPECT_EQ(h.cb().internal_error, selinv::export_values_not_in_memory);
  std::vector<double> vx(e.Lx.size(), -5.0);
  // Copies of arrays that the refused factor export should have left at their sentinels, which is
  // why vp can be compared with before.Lp.
  std::vector<int> vp(e.Lp), vi(e.Li), perm(e.perm);
  capture_fd(1, [&] { vandrix_get_inverse_factor_csc(h.pt, vx.data(), vp.data(), vi.data(), perm.data(), 1); });
  EXPECT_EQ(vp, before.Lp);
  EXPECT_TRUE(std::all_of(vx.begin(), vx.end(), [](double v) { return v == -5.0; }));
}

}  // namespace
}  // namespace vdx::test
