// The indexed update kernels on one hand-checkable target: supernode J with the columns 5 and
// 6 and the row list (5, 6, 9, 12), so indmap(5) = 3, indmap(6) = 2, indmap(9) = 1,
// indmap(12) = 0. Its lnz columns start at positions 101 and 105 (xlnz(5..7) = 101, 105, 109),
// its unz columns (rows 9 and 12 only) at 21 and 23 (xunz(5..7) = 21, 23, 25). Every case runs
// in every scalar member and with the pointer after J stored negative (a new storage group),
// which must address exactly the same positions.
#include "factor/update_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <cstdint>
#include <vector>

namespace {

using Complex = std::complex<double>;

template <class T>
T val(double re, double im = 0.0) {
  if constexpr (std::is_floating_point_v<T>)
    return static_cast<T>(re);
  else
    return T(re, im);
}

// Scalar members of the kernel families.
struct RealDouble {
  using T = double;
  static constexpr auto scatt = &scatt_vandrix_;
  static constexpr auto mmpyi = &mmpyi_vandrix_;
  static constexpr auto lusp = &lusp_vandrix_;
  static constexpr auto luspym = &luspym_vandrix_;
  static constexpr bool conjugate = false, absolute_pivot = true;
};
struct RealSingle {
  using T = float;
  static constexpr auto scatt = &scatt_32_vandrix_;
  static constexpr auto mmpyi = &mmpyi_32_vandrix_;
  static constexpr auto lusp = &lusp_32_vandrix_;
  static constexpr auto luspym = &luspym_32_vandrix_;
  static constexpr bool conjugate = false, absolute_pivot = true;
};
struct ComplexPlain {
  using T = Complex;
  static constexpr auto scatt = &c_scatt_vandrix_;
  static constexpr auto mmpyi = &c_mmpyi_vandrix_;
  static constexpr auto lusp = &c_lusp_vandrix_;
  static constexpr auto luspym = &c_luspym_vandrix_;
  static constexpr bool conjugate = false, absolute_pivot = false;
};
struct ComplexHermitian {
  using T = Complex;
  static constexpr auto scatt = &c_scatt_vandrix_;
  static constexpr auto mmpyi = &ch_mmpyi_vandrix_;
  static constexpr auto lusp = &c_lusp_vandrix_;
  static constexpr auto luspym = &c_luspym_vandrix_;
  static constexpr bool conjugate = true, absolute_pivot = false;
};

const std::vector<int> target_rows = {5, 6, 9, 12};

// Start (1-based) of the storage of (row, column) of the target, from the front of the column:
// an independent form of the kernels' "end of column minus relative index".
std::int64_t l_position(int row, int col) {
  const std::int64_t start = col == 5 ? 101 : 105;
  for (int k = 0; k < 4; ++k)
    if (target_rows[k] == row) return start + k;
  return -1;
}
std::int64_t u_position(int row_of_u, int col_of_u) {  // U(row_of_u, col_of_u), col_of_u in {9, 12}
  return (row_of_u == 5 ? 21 : 23) + (col_of_u == 9 ? 0 : 1);
}

template <class Member>
class UpdateKernels : public ::testing::Test {
 protected:
  using T = typename Member::T;

  void SetUp() override {
    indmap.assign(12, -7);
    ldindx_vandrix_(4, target_rows.data(), indmap.data());
  }
  // Pointer arrays of the 12 columns with the entry after J positive or negative.
  static std::vector<std::int64_t> xlnz(bool negative) {
    std::vector<std::int64_t> x(13, 0);
    x[4] = 101, x[5] = 105, x[6] = negative ? -109 : 109;
    return x;
  }
  static std::vector<std::int64_t> xunz(bool negative) {
    std::vector<std::int64_t> x(13, 0);
    x[4] = 21, x[5] = 23, x[6] = negative ? -25 : 25;
    return x;
  }
  // Values 1..len with a distinct imaginary part where complex; position p holds start(p).
  static std::vector<T> values(int len) {
    std::vector<T> v(static_cast<std::size_t>(len));
    for (int p = 1; p <= len; ++p) v[p - 1] = start(p);
    return v;
  }
  static T start(std::int64_t p) { return val<T>(static_cast<double>(p), 0.5 * static_cast<double>(p)); }
  T conj_if(T v) const {
    if constexpr (Member::conjugate)
      return std::conj(v);
    else
      return v;
  }
  std::vector<int> relind_of(const std::vector<int>& rows) const {
    std::vector<int> r(rows.size());
    igtr_vandrix_(static_cast<int>(rows.size()), rows.data(), indmap.data(), r.data());
    return r;
  }

  std::vector<int> indmap;
};

using Members = ::testing::Types<RealDouble, RealSingle, ComplexPlain, ComplexHermitian>;
TYPED_TEST_SUITE(UpdateKernels, Members);

TEST(RelativeIndexMap, FixtureAndEdgeCounts) {
  std::vector<int> indmap(12, -7);
  ldindx_vandrix_(4, target_rows.data(), indmap.data());
  const std::vector<int> expected = {-7, -7, -7, -7, 3, 2, -7, -7, 1, -7, -7, 0};
  EXPECT_EQ(indmap, expected);

  const int one[] = {9};
  ldindx_vandrix_(1, one, indmap.data());
  EXPECT_EQ(indmap[8], 0);
  std::vector<int> untouched(12, -7);
  ldindx_vandrix_(0, target_rows.data(), untouched.data());
  EXPECT_EQ(untouched, std::vector<int>(12, -7));

  std::vector<int> relind(3, -1);
  const int source_rows[] = {6, 9, 12};
  ldindx_vandrix_(4, target_rows.data(), indmap.data());
  igtr_vandrix_(3, source_rows, indmap.data(), relind.data());
  EXPECT_EQ(relind, (std::vector<int>{2, 1, 0}));
}

// Scatter-add into lnz: the source's rows at and below J's first column, of which the first
// ncols are columns of J.
struct ScatterCase {
  std::vector<int> rows;
  int ncols;
};

TYPED_TEST(UpdateKernels, ScatterAddIntoL) {
  using T = typename TypeParam::T;
  const std::vector<ScatterCase> cases = {
      {{5, 6, 9, 12}, 2}, {{6, 9, 12}, 1}, {{6, 12}, 1}, {{5, 9}, 1}, {{9, 12}, 0}};
  for (const ScatterCase& c : cases) {
    for (bool negative : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "rows " << c.rows.size() << ", ncols " << c.ncols << ", negative "
                                        << negative);
      const int nrows = static_cast<int>(c.rows.size());
      std::vector<T> y(static_cast<std::size_t>(nrows * c.ncols));
      for (std::size_t k = 0; k < y.size(); ++k) y[k] = val<T>(1000.0 * (k + 1), -7.0 * (k + 1));
      const std::vector<T> y_before = y;
      const std::vector<int> relind = this->relind_of(c.rows);
      const auto xl = this->xlnz(negative);
      std::vector<T> lnz = this->values(120);
      TypeParam::scatt(nrows, c.ncols, y.data(), relind.data(), relind.data(), &xl[4], lnz.data(), 4);

      std::vector<T> expected = this->values(120);
      for (int j = 0; j < c.ncols; ++j)
        for (int i = 0; i < nrows; ++i) expected[l_position(c.rows[i], c.rows[j]) - 1] += y[i + j * nrows];
      EXPECT_EQ(lnz, expected);
      EXPECT_EQ(y, y_before);
    }
  }
  // Column 6, row 9 lands at |xlnz(7)| - 2.
  EXPECT_EQ(l_position(9, 6), 109 - 2);
}

TYPED_TEST(UpdateKernels, ScatterAddIntoU) {
  using T = typename TypeParam::T;
  // Source rows: the columns of J it covers, then its rows below J's columns.
  const std::vector<ScatterCase> cases = {{{5, 6, 9, 12}, 2}, {{6, 12}, 1}, {{5, 9, 12}, 1}};
  for (const ScatterCase& c : cases) {
    for (bool negative : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "case of " << c.rows.size() << " rows, negative " << negative);
      const int nrows = static_cast<int>(c.rows.size()) - c.ncols;
      std::vector<T> y(static_cast<std::size_t>(nrows * c.ncols));
      for (std::size_t k = 0; k < y.size(); ++k) y[k] = val<T>(100.0 * (k + 1), 3.0 * (k + 1));
      const std::vector<int> relind = this->relind_of(c.rows);
      const auto xu = this->xunz(negative);
      std::vector<T> unz = this->values(30);
      TypeParam::scatt(nrows, c.ncols, y.data(), relind.data(), relind.data() + c.ncols, &xu[4], unz.data(), 4);

      std::vector<T> expected = this->values(30);
      for (int j = 0; j < c.ncols; ++j)
        for (int i = 0; i < nrows; ++i)
          expected[u_position(c.rows[j], c.rows[c.ncols + i]) - 1] += y[i + j * nrows];
      EXPECT_EQ(unz, expected);
    }
  }
  // Rows 9 and 12 of the unz columns have the relative indices 1 and 0.
  EXPECT_EQ(this->indmap[8], 1);
  EXPECT_EQ(this->indmap[11], 0);
}

TYPED_TEST(UpdateKernels, IndexedUpdateOfL) {
  using T = typename TypeParam::T;
  const std::vector<int> rows = {5, 6, 9, 12};
  const std::vector<int> cols = {5, 6};
  const std::vector<T> x = {val<T>(1, 2), val<T>(-2, 1), val<T>(3, -1), val<T>(4, 0.5)};
  const std::vector<T> y = {val<T>(2, -3), val<T>(-1, 4)};
  for (bool negative : {false, true}) {
    const auto xl = this->xlnz(negative);
    std::vector<T> lnz = this->values(120);
    TypeParam::mmpyi(4, 2, rows.data(), cols.data(), x.data(), y.data(), xl.data(), lnz.data(), this->indmap.data());
    std::vector<T> expected = this->values(120);
    for (int k = 0; k < 2; ++k)
      for (int i = 0; i < 4; ++i) expected[l_position(rows[i], cols[k]) - 1] -= x[i] * this->conj_if(y[k]);
    EXPECT_EQ(lnz, expected) << "negative " << negative;
  }
}

// The LL^T form: x = y = the source column on the rows at and below J's first column, the
// leading ones being the columns of J; the Hermitian member subtracts x(i)·conj(x(k)).
TYPED_TEST(UpdateKernels, IndexedUpdateSymmetricRankOne) {
  using T = typename TypeParam::T;
  const std::vector<int> rows = {6, 9, 12};
  const std::vector<T> x = {val<T>(2, 1), val<T>(-1, 3), val<T>(0.5, -2)};
  const auto xl = this->xlnz(false);
  std::vector<T> lnz = this->values(120);
  TypeParam::mmpyi(3, 1, rows.data(), rows.data(), x.data(), x.data(), xl.data(), lnz.data(), this->indmap.data());
  std::vector<T> expected = this->values(120);
  for (int i = 0; i < 3; ++i) expected[l_position(rows[i], 6) - 1] -= x[i] * this->conj_if(x[0]);
  EXPECT_EQ(lnz, expected);
  if constexpr (TypeParam::conjugate) {
    // The diagonal entry loses |x(1)|^2, a real number.
    EXPECT_EQ(lnz[105].imag(), this->start(106).imag());
  }
}

TYPED_TEST(UpdateKernels, IndexedUpdateOfU) {
  using T = typename TypeParam::T;
  const std::vector<int> rows = {9, 12};  // the source's rows below J's columns
  const std::vector<int> cols = {5, 6};   // J's columns that it updates
  const std::vector<T> x = {val<T>(3, 1), val<T>(-2, 2)};
  const std::vector<T> y = {val<T>(1, -1), val<T>(5, 0.25)};
  for (bool negative : {false, true}) {
    const auto xu = this->xunz(negative);
    std::vector<T> unz = this->values(30);
    TypeParam::mmpyi(2, 2, rows.data(), cols.data(), x.data(), y.data(), xu.data(), unz.data(), this->indmap.data());
    std::vector<T> expected = this->values(30);
    for (int k = 0; k < 2; ++k)
      for (int i = 0; i < 2; ++i) expected[u_position(cols[k], rows[i]) - 1] -= x[i] * this->conj_if(y[k]);
    EXPECT_EQ(unz, expected) << "negative " << negative;
  }
}

TYPED_TEST(UpdateKernels, NothingForEmptyCounts) {
  using T = typename TypeParam::T;
  const std::vector<int> rows = {5, 6};
  const std::vector<T> y = {val<T>(1), val<T>(2)};
  const auto xl = this->xlnz(false);
  std::vector<T> lnz = this->values(120);
  TypeParam::scatt(0, 2, y.data(), rows.data(), rows.data(), &xl[4], lnz.data(), 4);
  TypeParam::scatt(2, 0, y.data(), rows.data(), rows.data(), &xl[4], lnz.data(), 4);
  TypeParam::mmpyi(0, 2, rows.data(), rows.data(), y.data(), y.data(), xl.data(), lnz.data(), this->indmap.data());
  TypeParam::mmpyi(2, -1, rows.data(), rows.data(), y.data(), y.data(), xl.data(), lnz.data(), this->indmap.data());
  EXPECT_EQ(lnz, this->values(120));
}

// Interchanges: ipiv = (3, -4, 3, 99) on a panel of 4 columns, len 3 of lda 5. The real members
// read -4 as 4; the complex members take the entry as it stands, and -4 names no column.
// ipiv(count) is never read, and rows beyond len never move.
TYPED_TEST(UpdateKernels, ColumnInterchanges) {
  using T = typename TypeParam::T;
  const int lda = 5, len = 3, count = 4;
  const auto panel = [&] {
    std::vector<T> a(static_cast<std::size_t>(lda * count));
    for (int j = 0; j < count; ++j)
      for (int i = 0; i < lda; ++i) a[i + j * lda] = val<T>(10.0 * (j + 1) + i, -(j + 1.0));
    return a;
  };
  const std::vector<int> ipiv = {3, -4, 3, 99};
  // Expected column order of the first len rows.
  const std::vector<int> order = TypeParam::absolute_pivot ? std::vector<int>{3, 4, 1, 2} : std::vector<int>{3, 2, 1, 4};
  for (auto kernel : {TypeParam::lusp, TypeParam::luspym}) {
    std::vector<T> a = panel();
    kernel(len, count, a.data(), lda, ipiv.data());
    const std::vector<T> before = panel();
    for (int j = 0; j < count; ++j)
      for (int i = 0; i < lda; ++i) {
        const int from = i < len ? order[j] - 1 : j;
        EXPECT_EQ(a[i + j * lda], before[i + from * lda]) << "row " << i << " column " << j;
      }
    // Counts of 1 or less and len 0 do nothing; identity entries exchange nothing.
    std::vector<T> b = panel();
    const std::vector<int> identity = {1, 2, 3, 4};
    kernel(len, 1, b.data(), lda, ipiv.data());
    kernel(0, count, b.data(), lda, ipiv.data());
    kernel(len, count, b.data(), lda, identity.data());
    EXPECT_EQ(b, before);
  }
}

TEST(PlaceComplexValues, UnscaledAndScaledForms) {
  // Matrix of 2 rows: (1,1), (1,2), (2,2).
  const int ia[] = {1, 3, 4};
  const int ja[] = {1, 2, 2};
  const std::vector<Complex> values = {{1, 2}, {3, -4}, {5, 6}};
  const std::int64_t map[] = {4, -2, 1};
  const double colscale[] = {2.0, 3.0};
  const double rowscale[] = {0.5, 4.0};
  for (int mtype : {-4, 3, 4, 6}) {
    std::vector<Complex> dest(5, Complex(-1, -1));
    c_scat_cmplx_(3, map, values.data(), dest.data(), mtype, 2, ia, ja, colscale, rowscale);
    const std::vector<Complex> expected = {{5, 6}, {3, -4}, {-1, -1}, {1, 2}, {-1, -1}};
    EXPECT_EQ(dest, expected) << "mtype " << mtype;
  }
  for (int mtype : {11, 13}) {
    std::vector<Complex> dest(5, Complex(-1, -1));
    c_scat_cmplx_(0, map, values.data(), dest.data(), mtype, 2, ia, ja, colscale, rowscale);  // nnz unused
    // value · (colscale(ja(k)) · rowscale(i))
    const std::vector<Complex> expected = {
        Complex(5, 6) * (3.0 * 4.0), Complex(3, -4) * (3.0 * 0.5), {-1, -1}, Complex(1, 2) * (2.0 * 0.5), {-1, -1}};
    EXPECT_EQ(dest, expected) << "mtype " << mtype;
  }
  // A zero map entry places nothing.
  const std::int64_t zero_map[] = {0, 2, 0};
  std::vector<Complex> dest(3, Complex(-1, -1));
  c_scat_cmplx_(3, zero_map, values.data(), dest.data(), 6, 2, ia, ja, colscale, rowscale);
  EXPECT_EQ(dest, (std::vector<Complex>{{-1, -1}, {3, -4}, {-1, -1}}));
}

TEST(PlaceHermitianValues, ConjugatesNegativeEntries) {
  const std::vector<Complex> values = {{1, 2}, {3, -4}, {5, 6}, {7, 8}};
  const std::int64_t map[] = {3, -1, 2, 0};
  std::vector<Complex> dest(4, Complex(0, 0));
  ch_scat_cmplx_(4, map, values.data(), dest.data());
  EXPECT_EQ(dest, (std::vector<Complex>{{3, 4}, {5, 6}, {1, 2}, {0, 0}}));
}

// Long enough for a team: every entry placed once, by whichever thread owns its block.
TEST(PlaceValuesThreaded, EveryEntryOnce) {
  const int nnz = 200000;
  std::vector<Complex> values(nnz);
  std::vector<std::int64_t> map(nnz);
  for (int k = 0; k < nnz; ++k) {
    values[k] = Complex(k, -k);
    const std::int64_t p = (static_cast<std::int64_t>(k) * 7919) % nnz + 1;  // a permutation of 1..nnz
    map[k] = k % 3 == 0 ? -p : p;
  }
  std::vector<Complex> plain(nnz), hermitian(nnz);
  c_scat_cmplx_(nnz, map.data(), values.data(), plain.data(), 6, 0, nullptr, nullptr, nullptr, nullptr);
  ch_scat_cmplx_(nnz, map.data(), values.data(), hermitian.data());
  for (int k = 0; k < nnz; ++k) {
    const std::int64_t p = map[k] < 0 ? -map[k] : map[k];
    ASSERT_EQ(plain[p - 1], values[k]);
    ASSERT_EQ(hermitian[p - 1], map[k] < 0 ? std::conj(values[k]) : values[k]);
  }
}

}  // namespace

// The run-grouped scatter-add and the part-by-part product against the plain scatter-add on a
// tall target: J has nr = 700 rows and 3 columns, stored as one rectangular block (runs of 32
// rows or more then go straight into it) or with uneven column spacing (everything through
// the temporary); the source's rows one of several patterns (long runs, no runs, runs of
// every length), with more rows than one part holds. Every target entry receives one addition
// of the same value, so the results are equal entry for entry.
TEST(ScatterAddRuns, EqualsThePlainScatterAdd) {
  constexpr int nr = 700, nc = 3;
  // Source rows as target positions 1..nr (relative index nr - position); the first nc are J's columns.
  const auto pattern = [](int kind) {
    std::vector<int> pos = {1, 2, 3};
    for (int p = 4; p <= nr; ++p) {
      const bool take = kind == 0 ? (p % 100 < 70) : kind == 1 ? (p % 2 == 0) : ((p * 7919) % 13 < 9);
      if (take) pos.push_back(p);
    }
    return pos;
  };
  for (const bool even_spacing : {true, false}) {
    std::vector<std::int64_t> xptr(nc + 1);
    for (int c = 0; c <= nc; ++c)
      xptr[static_cast<std::size_t>(c)] = 1 + static_cast<std::int64_t>(c) * nr + (even_spacing ? 0 : c * c);
    for (int kind = 0; kind < 3; ++kind) {
      SCOPED_TRACE(::testing::Message() << "pattern " << kind << " even spacing " << even_spacing);
      const std::vector<int> pos = pattern(kind);
      const int m = static_cast<int>(pos.size());
      ASSERT_GT(m, vdx::factor::kScatterChunkRows);
      std::vector<int> relind(pos.size());
      for (std::size_t i = 0; i < pos.size(); ++i) relind[i] = nr - pos[i];
      std::vector<double> y(static_cast<std::size_t>(m) * nc);
      for (std::size_t i = 0; i < y.size(); ++i) y[i] = 0.25 * static_cast<double>(i % 97) - 3.0;
      std::vector<double> plain(static_cast<std::size_t>(nr) * nc + 16), runs, parts;
      for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<double>(i % 31);
      runs = parts = plain;
      vdx::factor::scatter_add(m, nc, y.data(), relind.data(), relind.data(), xptr.data(), plain.data(), nr);
      vdx::factor::scatter_add_runs(m, nc, y.data(), m, relind.data(), relind.data(), xptr.data(), runs.data(), nr);
      EXPECT_EQ(runs, plain);
      std::vector<double> temp(static_cast<std::size_t>(vdx::factor::kScatterChunkRows) * nc);
      int rows_formed = 0;
      const int status = vdx::factor::product_scatter_add(
          m, nc, relind.data(), relind.data(), xptr.data(), parts.data(), nr, temp.data(),
          [&](int i0, int rows, double* c, std::int64_t ldc, bool add) {
            rows_formed += rows;
            for (int j = 0; j < nc; ++j)
              for (int i = 0; i < rows; ++i) {
                const double v = y[static_cast<std::size_t>(i0 + i) + static_cast<std::size_t>(j) * m];
                double& dst = c[i + j * ldc];
                dst = add ? dst + v : v;
              }
            return 0;
          });
      EXPECT_EQ(status, 0);
      EXPECT_EQ(rows_formed, m);
      EXPECT_EQ(parts, plain);
    }
  }
}

// A product that fails stops the update at that part and its status is returned.
TEST(ScatterAddRuns, FailingProductStopsTheUpdate) {
  constexpr int nr = 1200, m = 600;
  std::vector<std::int64_t> xptr = {1, 1 + nr};
  std::vector<int> relind(m);  // every other row: no runs, everything through the temporary
  for (int i = 0; i < m; ++i) relind[static_cast<std::size_t>(i)] = nr - 1 - 2 * i;
  std::vector<double> values(nr, 0.0), temp(vdx::factor::kScatterChunkRows);
  int calls = 0;
  const int status = vdx::factor::product_scatter_add(
      m, 1, relind.data(), relind.data(), xptr.data(), values.data(), nr, temp.data(),
      [&](int, int rows, double* c, std::int64_t, bool) {
        std::fill(c, c + rows, 1.0);
        return ++calls == 2 ? 7 : 0;
      });
  EXPECT_EQ(status, 7);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(std::count(values.begin(), values.end(), 1.0), vdx::factor::kScatterChunkRows);
}
