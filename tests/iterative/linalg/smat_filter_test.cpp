// smat dropping (plain, thresholded with and without lumping, compensated so that A target
// is kept), scalings, block condensation, constraint-block size, value profile, symmetric
// block diagonals with their inverses and inverse roots, dense copies, the 2x2 real forms
// of complex matrices and the complex square root, against dense references on random
// matrices in general and symmetric storage, with the small worked cases pinned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "iterative/linalg/dmat.h"
#include "iterative/linalg/dmat_smat.h"
#include "iterative/runtime/mork_runtime.h"
#include "iterative/records_fixture.h"
#include "iterative/linalg/smat.h"
#include "iterative/linalg/smat_filter.h"
#include "iterative/linalg/smat_fixture.h"
#include "core/lean_smat.h"
#include "support/test_support.h"

namespace {

using namespace vdx::test::smat_ref;
using vdx::test::expect_failure;

// Adds nothing to the MorkRecords fixture; it only gives the tests below their own suite name.
class SmatFilter : public vdx::test::MorkRecords {};

struct Shape {
  bool cpx, sym;
};
// Complex with sym set means plain symmetric, not Hermitian: the dense references mirror a value
// without conjugating it.
const Shape kShapes[] = {{false, false}, {false, true}, {true, false}, {true, true}};

// The entries of A (storage order) as (row, column, value).
struct Entry {
  int i, j;
  cplx v;
};
// Complex values are interleaved, so entry k has its real part at a[2k] and its imaginary part at
// a[2k + 1]; real values get a zero imaginary part. Keeping storage order lets tests compare two
// lists index by index.
std::vector<Entry> entries_of(const smat* A) {
  std::vector<Entry> r;
  for (int i = 0; i < static_cast<int>(A->m); ++i)
    for (int k = A->ia[i]; k < A->ia[i + 1]; ++k)
      r.push_back({i, A->ja[k], A->is_complex ? cplx(A->a[2 * k], A->a[2 * k + 1]) : cplx(A->a[k], 0.0)});
  return r;
}

// The dense matrix the kept entries of `all` stand for (symmetric storage mirrored).
Dense dense_of_entries(int m, int n, bool cpx, bool sym, const std::vector<Entry>& all) {
  Dense D(m, n, cpx);
  for (const Entry& e : all) {
    // Adding rather than assigning means a position stored twice contributes both values.
    D.at(e.i, e.j) += e.v;
    // The diagonal is left out of the mirroring, or it would be counted twice.
    if (sym && e.i != e.j) D.at(e.j, e.i) += e.v;
  }
  return D;
}

// Checks that a matrix shrunk in place has consistent ends: the first row starts at 0 and the last
// row ends at nnz. It does not look at the row pointers in between.
void expect_packed(const smat* A) {
  EXPECT_EQ(A->ia[0], 0);
  EXPECT_EQ(static_cast<std::uint32_t>(A->ia[A->m]), A->nnz);
}

// ---------------------------------------------------------------------------------------
TEST_F(SmatFilter, FilterKeepsLargeEntriesAndEveryDiagonal) {
  for (const Shape& s : kShapes)
    for (double t : {0.0, 0.3, 0.8, 5.0}) {
      SCOPED_TRACE(testing::Message() << "cpx " << s.cpx << " sym " << s.sym << " t " << t);
      Dense D = random_dense(9, 9, s.cpx, s.sym, 0.5, 11, true);
      smat* A = to_smat(D, s.sym);
      // An explicit zero off the diagonal and a zero diagonal.
      A->a[A->is_complex ? 2 : 1] = 0.0;
      // Taken before the call because smat_filter works in place and this list is the only record
      // of the input.
      const std::vector<Entry> before = entries_of(A);
      // The comparison is strict, so with t = 0 an explicit off-diagonal zero is dropped, and an
      // entry whose modulus equals t goes too. Diagonals stay whatever their value.
      std::vector<Entry> want;
      for (const Entry& e : before)
        if (e.i == e.j || std::abs(e.v) > t) want.push_back(e);
      smat_filter(A, t);
      expect_packed(A);
      const std::vector<Entry> got = entries_of(A);
      ASSERT_EQ(got.size(), want.size());
      // Exact comparison in storage order: the survivors must keep both their values and their
      // relative positions.
      for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].i, want[k].i);
        EXPECT_EQ(got[k].j, want[k].j);
        EXPECT_EQ(got[k].v, want[k].v);
      }
      smat_free(A);
    }
  EXPECT_NE(log().find("non-zero values left"), std::string::npos);
}

TEST_F(SmatFilter, ThreshDiagDropsByDiagonalsAndLumpsWhenAsked) {
  for (int compensate : {0, 1})
    for (double t : {0.0, 0.05, 0.5, 10.0}) {
      SCOPED_TRACE(testing::Message() << "compensate " << compensate << " t " << t);
      Dense D = random_dense(10, 10, false, false, 0.6, 5);
      smat* A = to_smat(D, false);
      const std::vector<Entry> before = entries_of(A);
      // The diagonals are recorded before anything is lumped, so the reference measures each entry
      // against the original ones. Using diagonals already changed by lumping would select a
      // different set of entries.
      std::vector<double> d(10);
      for (const Entry& e : before)
        if (e.i == e.j) d[e.i] = e.v.real();
      Dense want(10, 10, false);
      std::size_t kept = 0;
      for (const Entry& e : before) {
        const double v = e.v.real();
        // An entry stays when its square reaches t times both diagonal moduli. With diagonals 4
        // and 2 and t = 0.5 the limit is 4, so an entry of 2 stays and one of 1.9 is dropped.
        if (e.i == e.j || v * v >= t * std::fabs(d[e.i]) * std::fabs(d[e.j])) {
          want.at(e.i, e.j) += v;
          ++kept;
        } else if (compensate) {
          // A dropped value moves to the diagonal of its own row, which leaves the row sum
          // unchanged.
          want.at(e.i, e.i) += v;
        }
      }
      smat_sparsify_thresh_diag(A, compensate, t);
      expect_packed(A);
      EXPECT_EQ(A->nnz, kept);
      // With t = 0 the limit is 0 and no square is below it, so nothing may be dropped.
      if (t == 0.0) {
        EXPECT_EQ(kept, before.size());
      }
      // A few units of rounding are allowed because the lumped diagonal is a sum whose result
      // depends on the order of the additions.
      expect_dense_eq(dense_of(A), want, 8 * kEps, "thresholded");
      smat_free(A);
    }
}

TEST_F(SmatFilter, ThreshDiagRefusesARowWithoutDiagonal) {
  // Row 1 stores only (1,0), so there is no diagonal to scale its threshold by or to lump into.
  smat* A = from_rows(2, 2, false, {{{0, 1.0}, {1, 0.5}}, {{0, 0.5}}});
  const auto before = rows_of(A);
  expect_failure([&] { smat_sparsify_thresh_diag(A, 1, 0.5); });
  EXPECT_EQ(rows_of(A), before);  // refused before anything moved
  smat_free(A);
}

// ---------------------------------------------------------------------------------------
TEST_F(SmatFilter, CompensatedDropOfTheWorkedCaseKeepsATarget) {
  smat* A = from_rows(2, 2, true, {{{0, 4.0}, {1, 1.0}}, {{1, 4.0}}});
  vec* t = vec_new(2);
  vec_set(t, 1.0);
  // The off-diagonal 1 has square 1, below the limit 4 * 1 * 4 = 16, so it is dropped. Each
  // diagonal then takes over the lost 1 * 1 and becomes 5, which keeps the product with the target
  // at (5, 5).
  smat_sparsify_compens_sym(A, t, 1.0);
  ASSERT_EQ(A->nnz, 2u);
  EXPECT_EQ(rows_of(A), (std::vector<std::vector<std::pair<int, double>>>{{{0, 5.0}}, {{1, 5.0}}}));
  // Passing nullptr for the result makes smat_vecmul return a vector that the test has to free.
  vec* y = smat_vecmul(nullptr, A, t);
  EXPECT_EQ(y->v[0], 5.0);
  EXPECT_EQ(y->v[1], 5.0);
  vec_free(y);
  vec_free(t);
  smat_free(A);
}

// One stored entry v at (i,j) acts on two rows. When it is dropped and only diagonals may change,
// row i must gain v * target[j] / target[i] and row j must gain v * target[i] / target[j]. The
// thresholds run from 0, which drops nothing, to 1e6, meant to drop nearly everything.
TEST_F(SmatFilter, CompensatedDropKeepsATargetOnRandomMatrices) {
  for (bool cpx : {false, true})
    for (double t : {0.0, 0.01, 0.2, 1.0, 1e6}) {
      SCOPED_TRACE(testing::Message() << "cpx " << cpx << " t " << t);
      Dense D = random_dense(12, 12, cpx, true, 0.5, 21, true);
      D.at(3, 3) = 1.0;  // the empty row keeps a diagonal, first in its row
      smat* A = to_smat(D, true);
      vec* target = random_vec(12, cpx, 4);
      const std::vector<Entry> before = entries_of(A);
      std::vector<double> dmod(12);
      for (const Entry& e : before)
        if (e.i == e.j) dmod[e.i] = std::abs(e.v);
      std::size_t kept = 0;
      for (const Entry& e : before) {
        const double v = std::abs(e.v);
        // The kept count is compared exactly, so the grouping of this product matters: another
        // order could round differently and flip an entry that lies right at the limit.
        const double limit = dmod[e.j] * (t * dmod[e.i]);
        // Real entries are compared by their square, complex ones by their plain modulus. With
        // both diagonals 4 and t = 1 the limit is 16, so a real entry needs a modulus of 4 to stay
        // and a complex one needs 16.
        kept += e.i == e.j || (cpx ? v >= limit : v * v >= limit);
      }
      const std::vector<cplx> x = entries(target);
      // The reference product has to be formed here, since the next call changes A in place.
      const std::vector<cplx> want = dense_mul(dense_of(A), x);
      smat_sparsify_compens_sym(A, target, t);
      expect_packed(A);
      EXPECT_EQ(A->nnz, kept);
      // Off the diagonal the kept entries are unchanged.
      for (const Entry& e : entries_of(A))
        if (e.i != e.j) {
          // D still holds the input values, so this shows that the compensation went into the
          // diagonals alone.
          EXPECT_EQ(e.v, D.at(e.i, e.j));
        }
      expect_close(dense_mul(dense_of(A), x), want, 24, 10.0, "A target");
      vec_free(target);
      smat_free(A);
    }
}

// The stored arrays of A, for a bit-for-bit comparison.
struct Stored {
  std::uint32_t nnz;
  std::vector<std::int32_t> ia, ja;
  std::vector<double> a;
  bool operator==(const Stored&) const = default;
};
Stored stored_of(const smat* A) {
  // Complex matrices hold two doubles per entry, so the value array is n * w long while ja has n
  // elements.
  const std::size_t n = A->nnz, w = A->is_complex ? 2 : 1;
  Stored s{A->nnz, std::vector<std::int32_t>(A->ia, A->ia + A->m + 1), std::vector<std::int32_t>(A->ja, A->ja + n), {}};
  s.a.resize(n * w);
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (n > 0) std::memcpy(s.a.data(), A->a, n * w * sizeof(double));
  return s;
}

TEST_F(SmatFilter, CompensatedDropRefusesRowsWithoutLeadingDiagonalAndZeroTargets) {
  // Builds a target vector from a list; the caller owns it, and the loop below frees it with its
  // matrix.
  auto target = [](std::vector<double> v) {
    vec* t = vec_new(static_cast<std::uint32_t>(v.size()));
    std::copy(v.begin(), v.end(), t->v);
    return t;
  };
  struct Case {
    const char* what;
    smat* A;
    vec* target;
  };
  // The first three cases break the layout the call needs: symmetric storage with the diagonal
  // first in each row. The others have a valid layout but a zero target at an entry to be dropped,
  // where the share for the diagonal would need a division by zero.
  const Case cases[] = {
      {"row 1 stores (1,2) before its diagonal",
       from_rows(3, 3, true, {{{0, 2.0}, {1, 0.1}}, {{2, 0.1}, {1, 2.0}}, {{2, 2.0}}}), target({1, 1, 1})},
      {"row 2 stores no diagonal", from_rows(3, 3, true, {{{0, 2.0}, {2, 0.1}}, {{1, 2.0}}, {}}), target({1, 1, 1})},
      {"general storage", from_rows(2, 2, false, {{{0, 2.0}}, {{1, 2.0}}}), target({1, 1})},
      {"zero target of the row", from_rows(2, 2, true, {{{0, 4.0}, {1, 1.0}}, {{1, 4.0}}}), target({0, 1})},
      // Row 0 drops (0,2) and row 2's diagonal takes its share before row 1, whose
      // target is zero, drops (1,2): still refused with nothing written.
      {"zero target after earlier drops",
       from_rows(3, 3, true, {{{0, 4.0}, {2, 0.1}}, {{1, 4.0}, {2, 0.1}}, {{2, 4.0}}}), target({1, 0, 1})},
      {"zero target of the column after earlier drops",
       from_rows(3, 3, true, {{{0, 4.0}, {1, 0.1}}, {{1, 4.0}, {2, 0.1}}, {{2, 4.0}}}), target({1, 1, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The whole stored state is compared, values included, so a refusal that comes after some
    // entries were already compensated would show up here.
    const Stored before = stored_of(c.A);
    expect_failure([&] { smat_sparsify_compens_sym(c.A, c.target, 1.0); });
    EXPECT_TRUE(stored_of(c.A) == before);
    smat_free(c.A);
    vec_free(c.target);
  }
}

// Every real matrix of the sample set (a general one as its upper triangle): A target with
// a constant target stays within 1e-14 relative for every threshold.
TEST_F(SmatFilter, CompensatedDropKeepsATargetOnTheSampleSet) {
  int tested = 0;
  for (const auto& entry : std::filesystem::directory_iterator(vdx::test::matrices_dir())) {
    if (entry.path().extension() != ".mtx") continue;
    std::string banner;
    {
      std::ifstream in(entry.path());
      std::getline(in, banner);
    }
    // The first line of a Matrix Market file names its field and symmetry, which is enough to skip
    // complex and skew matrices without reading the entries.
    if (banner.find("complex") != std::string::npos || banner.find("skew") != std::string::npos) continue;
    const vdx::test::CsrMatrix M = vdx::test::read_matrix_market(entry.path().string(), true);
    SCOPED_TRACE(entry.path().filename().string());
    // Upper triangle of each row, diagonal first (an explicit zero where none is stored).
    std::vector<std::int32_t> ia{0}, ja;
    std::vector<double> a;
    for (int i = 0; i < M.n; ++i) {
      // The diagonal goes in first, before the row is scanned, because smat_sparsify_compens_sym
      // refuses a row that does not begin with it.
      ja.push_back(i);
      a.push_back(0.0);
      const std::size_t diag = a.size() - 1;
      // The arrays of M count from 1, so row pointers and columns are shifted down by one.
      for (int k = M.ia[i] - 1; k < M.ia[i + 1] - 1; ++k) {
        const int j = M.ja[k] - 1;
        // Entries below the diagonal are skipped; symmetric storage represents them by their
        // mirror images.
        if (j < i) continue;
        if (j == i) {
          // Adding to the zero placed above covers a missing diagonal as well as one stored more
          // than once.
          a[diag] += M.values[k];
        } else {
          ja.push_back(j);
          a.push_back(M.values[k]);
        }
      }
      ia.push_back(static_cast<std::int32_t>(ja.size()));
    }
    vec* ones = vec_new(M.n);
    vec_set(ones, 1.0);
    for (double t : {1e-8, 1e-3, 0.1, 1.0, 1e3}) {
      // Each threshold starts from a fresh matrix, since the drop overwrites its input.
      smat* A = smat_new_nnz(M.n, M.n, static_cast<std::uint32_t>(ja.size()), 1);
      std::copy(ia.begin(), ia.end(), A->ia);
      std::copy(ja.begin(), ja.end(), A->ja);
      std::copy(a.begin(), a.end(), A->a);
      vec* y0 = smat_vecmul(nullptr, A, ones);
      // |A| 1 per row: the size of the sums.
      smat* absA = smat_copy(A);
      for (std::uint32_t k = 0; k < absA->nnz; ++k) absA->a[k] = std::fabs(absA->a[k]);
      vec* scale = smat_vecmul(nullptr, absA, ones);
      smat_sparsify_compens_sym(A, ones, t);
      vec* y1 = smat_vecmul(nullptr, A, ones);
      // The largest error over the rows is measured against the largest row sum of moduli.
      // Measuring against A * ones itself would fail for rows whose entries cancel to nearly zero.
      double diff = 0, size = 0;
      for (int i = 0; i < M.n; ++i) {
        diff = std::max(diff, std::fabs(y1->v[i] - y0->v[i]));
        size = std::max(size, scale->v[i]);
      }
      EXPECT_LE(diff, 1e-14 * size) << "t " << t;
      for (vec* v : {y0, y1, scale}) vec_free(v);
      smat_free(absA);
      smat_free(A);
    }
    vec_free(ones);
    ++tested;
  }
  // Guards against a pass that checked nothing, for example when the directory holds few usable
  // files.
  EXPECT_GT(tested, 10);
}

// ---------------------------------------------------------------------------------------
TEST_F(SmatFilter, DiagonalizeKeepsTheDiagonalAndTheTrailingColumnsOfTheLeadingRows) {
  for (const Shape& s : kShapes)
    for (std::uint32_t size : {0u, 3u, 8u}) {
      SCOPED_TRACE(testing::Message() << "cpx " << s.cpx << " sym " << s.sym << " size " << size);
      Dense D = random_dense(8, 8, s.cpx, s.sym, 0.6, 3, true);
      smat* A = to_smat(D, s.sym);
      std::vector<Entry> want;
      // Index of the first trailing row and column. Size 3 gives b = 5: (1,6) and (6,2) stay,
      // (1,2) goes. Size 0 leaves just the diagonal, and size 8 keeps the whole matrix.
      const int b = 8 - static_cast<int>(size);
      for (const Entry& e : entries_of(A))
        if (e.i >= b || e.j >= b || e.i == e.j) want.push_back(e);
      smat* R = smat_diagonalize_11(A, size);
      expect_packed(R);
      // The dense comparison cannot see a stored zero or a value split over two entries, so the
      // count is checked as well.
      EXPECT_EQ(R->nnz, want.size());
      expect_dense_eq(dense_of(R), dense_of_entries(8, 8, s.cpx, s.sym, want), 0.0, "diagonalized");
      expect_dense_eq(dense_of(A), D, 0.0, "source unchanged");
      smat_free(R);
      smat_free(A);
    }
}

// The value resets: every diagonal 100 and every other entry -1; in the leading k rows
// every diagonal v and every other entry 0. The pattern stays.
TEST_F(SmatFilter, SimplifyResetsTheValuesOverThePattern) {
  for (const Shape& s : kShapes) {
    if (s.cpx) continue;  // real matrices only
    // These values of k cover no row, some rows and all nine rows.
    for (std::uint32_t k : {0u, 4u, 9u}) {
      SCOPED_TRACE(testing::Message() << "sym " << s.sym << " k " << k);
      Dense D = random_dense(9, 9, false, s.sym, 0.5, 13, true);
      smat* A = to_smat(D, s.sym);
      smat* S = smat_copy(A);
      smat_simplify(S);
      smat* I = smat_copy(A);
      smat_simplify_ident(I, k, 2.5);
      for (smat* R : {S, I}) {
        // Both resets may touch values only, so the row pointers and columns must equal those of
        // the untouched A.
        EXPECT_TRUE(std::equal(R->ia, R->ia + R->m + 1, A->ia));
        EXPECT_TRUE(std::equal(R->ja, R->ja + R->nnz, A->ja));
      }
      for (int i = 0; i < 9; ++i)
        for (int q = A->ia[i]; q < A->ia[i + 1]; ++q) {
          const bool diag = A->ja[q] == i;
          EXPECT_EQ(S->a[q], diag ? 100.0 : -1.0);
          // Rows from k on must keep the values they had in A.
          EXPECT_EQ(I->a[q], i < static_cast<int>(k) ? (diag ? 2.5 : 0.0) : A->a[q]);
        }
      for (smat* R : {A, S, I}) smat_free(R);
    }
  }
  // The last argument 2 asks for complex storage, which both resets must refuse.
  smat* C = smat_new_nnz(2, 2, 1, 2);
  expect_failure([&] { smat_simplify(C); });
  expect_failure([&] { smat_simplify_ident(C, 1, 1.0); });
  smat_free(C);
  smat* R = smat_new_nnz(2, 2, 1, 0);
  // Three leading rows are asked for in a matrix that has two.
  expect_failure([&] { smat_simplify_ident(R, 3, 1.0); });
  smat_free(R);
}

TEST_F(SmatFilter, ScalingsAndMaximum) {
  smat* A = from_rows(3, 3, false, {{{0, 4.0}, {2, -9.0}}, {{1, 0.25}}, {{0, 1.0}, {2, -16.0}}});
  vec* r = smat_get_inf_norm_scaling(A);
  vec* d = smat_get_diag_scaling(A);
  // Each factor is one over the square root of the row's largest modulus, or of its diagonal. Row
  // 0 has largest modulus 9, giving 1/3, and diagonal 4, giving 1/2. The diagonal -16 has no real
  // root, so want_d stops at two values and the third is checked as NaN.
  const double want_r[] = {1.0 / 3.0, 2.0, 0.25}, want_d[] = {0.5, 2.0};
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(r->v[i], want_r[i], 4 * kEps);
  for (int i = 0; i < 2; ++i) EXPECT_NEAR(d->v[i], want_d[i], 4 * kEps);
  EXPECT_TRUE(std::isnan(d->v[2]));
  // The maximum is taken over moduli: the largest signed value is 4, but -16 wins.
  EXPECT_EQ(smat_maxval(A), 16.0);
  smat* E = smat_new(2, 2, 0);
  EXPECT_EQ(smat_maxval(E), 0.0);
  smat* R = from_rows(2, 3, false, {{{0, 1.0}}, {{1, 1.0}}});
  // The scaling by diagonals needs a square matrix. The surrounding vec_free would release the
  // result if the call returned one.
  expect_failure([&] { vec_free(smat_get_diag_scaling(R)); });
  for (vec* v : {r, d}) vec_free(v);
  for (smat* M : {A, E, R}) smat_free(M);
}

// ---------------------------------------------------------------------------------------
TEST_F(SmatFilter, BlockCondenseKeepsTheSignedLargestOfEachBlock) {
  // Block (0, 1) of the 4x4 matrix holds -3 and 2: -3 wins; block (1, 0) holds zeros only.
  smat* A = from_rows(4, 4, false, {{{0, 1.0}, {2, -3.0}}, {{3, 2.0}}, {{0, 0.0}}, {{2, 0.5}, {3, -0.25}}});
  smat* C = smat_block_condense_max(A, 2);
  EXPECT_EQ(rows_of(C), (std::vector<std::vector<std::pair<int, double>>>{{{0, 1.0}, {1, -3.0}}, {{1, 0.5}}}));
  smat_free(C);
  smat_free(A);
  for (bool sym : {false, true})
    for (std::uint32_t bs : {1u, 2u, 3u}) {
      SCOPED_TRACE(testing::Message() << "sym " << sym << " bs " << bs);
      Dense D = random_dense(12, 12, false, sym, 0.3, 8, true);
      smat* S = to_smat(D, sym);
      // Twelve is divisible by each block size used here; the 3x3 case at the end covers an order
      // that is not.
      const int nb = 12 / static_cast<int>(bs);
      Dense want(nb, nb, false);
      for (const Entry& e : entries_of(S)) {
        cplx& w = want.at(e.i / static_cast<int>(bs), e.j / static_cast<int>(bs));
        // On equal moduli the later entry in storage order wins, and its sign is kept.
        if (std::abs(e.v) >= std::abs(w)) w = e.v;
      }
      smat* R = smat_block_condense_max(S, bs);
      EXPECT_EQ(R->sym, sym ? 1 : 0);
      expect_packed(R);
      // Both dense matrices hold the stored blocks without mirroring, so symmetric results are
      // compared in the upper triangle alone.
      Dense got(nb, nb, false);
      for (const Entry& e : entries_of(R)) got.at(e.i, e.j) = e.v;
      expect_dense_eq(got, want, 0.0, "condensed");
      // A block with nothing but zeros must leave no entry in the result.
      for (const Entry& e : entries_of(R)) EXPECT_NE(e.v, 0.0);
      smat_free(R);
      smat_free(S);
    }
  smat* odd = smat_new(3, 3, 0);
  expect_failure([&] { smat_free(smat_block_condense_max(odd, 2)); });
  smat_free(odd);
}

TEST_F(SmatFilter, ConstraintSizeOfBothRecords) {
  // Rows 0..2 store several entries, rows 3 and 4 only a zero diagonal.
  const std::vector<std::vector<std::pair<int, double>>> saddle = {
      {{0, 4.0}, {1, 1.0}, {3, 1.0}}, {{1, 4.0}, {2, 1.0}, {4, 1.0}}, {{2, 4.0}, {3, 1.0}}, {{3, 0.0}}, {{4, 0.0}}};
  const std::vector<std::vector<std::pair<int, double>>> plain = {
      {{0, 4.0}, {1, 1.0}}, {{1, 4.0}, {2, 1.0}}, {{2, 4.0}, {3, 1.0}}, {{3, 4.0}, {4, 1.0}}, {{4, 4.0}}};
  // The saddle matrix ends in two rows that hold just a zero diagonal, hence 2. The last row of
  // the plain one also has a single entry, but its value is 4, so it does not count.
  for (const auto& [rows, want] : {std::pair{saddle, 2u}, std::pair{plain, 0u}}) {
    smat* A = from_rows(5, 5, true, rows);
    EXPECT_EQ(smat_guess_constraint_size(A), want);
    MORKVAND_smat* L = MORKVAND_smat_new_from(5, 5, A->ia, A->ja, A->a, 1, 0);
    EXPECT_EQ(MORKVAND_smat_guess_constraint_size(L), want);
    MORKVAND_smat_free(L);
    smat_free(A);
  }
  EXPECT_NE(log().find("Constraint size:  2"), std::string::npos);
  EXPECT_NE(log().find("Constraint size:  0"), std::string::npos);
}

TEST_F(SmatFilter, PreciousRowsAreSmallDiagonalsWithFewLowerEntries) {
  // Symmetric: row i's lower part is column i of the upper storage.
  smat* A = from_rows(4, 4, true, {{{0, 1.0}, {1, 2.0}, {2, 2.0}}, {{1, 1e-9}, {3, 1.0}}, {{2, 0.0}}, {{3, 5.0}}});
  // The arguments are the largest allowed number of lower entries, diagonal included, and the
  // bound for a small diagonal. Rows 0 and 3 fail on their diagonals 1 and 5.
  bitvec* bv = smat_get_precious_rows(A, 2, 1e-6);
  // Row 1: tiny diagonal, lower entries (0,1) and (1,1); row 2: zero diagonal, 2 entries.
  EXPECT_FALSE(bitvec_is_set(bv, 0));
  EXPECT_TRUE(bitvec_is_set(bv, 1));
  EXPECT_TRUE(bitvec_is_set(bv, 2));
  EXPECT_FALSE(bitvec_is_set(bv, 3));
  bitvec_release(bv);
  // With the limit lowered to 1, the two lower entries of row 1 are too many, although its
  // diagonal is still tiny.
  bv = smat_get_precious_rows(A, 1, 1e-6);
  EXPECT_FALSE(bitvec_is_set(bv, 1));
  bitvec_release(bv);
  smat_free(A);
}

TEST_F(SmatFilter, ProfileCountsTheTopBucketsThatHoldHalfTheEntries) {
  // Off-diagonal moduli 1, 1, 1 (top bucket) and 0.5 (bottom bucket); 6 entries in all:
  // the top bucket holds half of them.
  smat* A = from_rows(3, 3, false, {{{0, 4.0}, {1, 1.0}, {2, -1.0}}, {{1, 4.0}, {2, 0.5}}, {{0, -1.0}}});
  // The result is one more than the number of buckets taken from the top: one bucket gives 2 here,
  // and the empty matrix below gives 1.
  EXPECT_EQ(smat_profile_matrix(A), 2);
  smat_free(A);
  // Equal off-diagonal moduli all fall into one bucket, the bottom one: every bucket is
  // needed, and nothing fails.
  smat* E = from_rows(3, 3, false, {{{0, 4.0}, {1, 1.0}}, {{0, -1.0}, {1, 4.0}}, {{2, 2.0}}});
  EXPECT_EQ(smat_profile_matrix(E), 101);
  smat_free(E);
  EXPECT_NE(log().find("max_mat:  1.000000e+00,  min_mat:  1.000000e+00"), std::string::npos);
  // No entries: no bucket is needed.
  smat* Z = smat_new_nnz(2, 2, 0, 0);
  EXPECT_EQ(smat_profile_matrix(Z), 1);
  smat_free(Z);
}

// ---------------------------------------------------------------------------------------
// Symmetric block diagonals. Blocks of orders 1, 3, 20 and 2 as packed upper triangles.
smat* packed_blocks(const std::vector<int>& orders, std::vector<Dense>& blocks, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> v(-1.0, 1.0);
  int m = 0;
  std::uint32_t nnz = 0;
  // A packed triangle of order b has b(b + 1) / 2 entries, so orders 1, 3, 20 and 2 give 1 + 6 +
  // 210 + 3 = 220 entries in 26 rows.
  for (int b : orders) {
    m += b;
    nnz += static_cast<std::uint32_t>(b * (b + 1) / 2);
  }
  smat* A = smat_new_nnz(m, m, nnz, 1);
  std::uint32_t k = 0;
  int s = 0;
  for (int b : orders) {
    // Each diagonal is at least b, while the other b - 1 entries of its row have modulus at most
    // 1. The block is therefore strictly diagonally dominant and positive definite, so its inverse
    // and its real inverse root exist.
    Dense B(b, b, false);
    for (int i = 0; i < b; ++i)
      for (int j = i; j < b; ++j) B.at(i, j) = B.at(j, i) = i == j ? b + 1.0 + v(gen) : v(gen);
    for (int i = 0; i < b; ++i) {
      for (int j = i; j < b; ++j) {
        A->ja[k] = s + j;
        A->a[k++] = B.at(i, j).real();
      }
      // Writes the end of each row only; ia[0] is left as smat_new_nnz set it and has to be 0.
      A->ia[s + i + 1] = static_cast<std::int32_t>(k);
    }
    blocks.push_back(B);
    s += b;
  }
  return A;
}

// Cuts the block out of the mirrored dense matrix, so the result is the full symmetric block and
// not just its upper triangle.
Dense dense_block(const smat* A, int s, int b) {
  const Dense F = dense_of(A);
  Dense B(b, b, false);
  for (int i = 0; i < b; ++i)
    for (int j = 0; j < b; ++j) B.at(i, j) = F.at(s + i, s + j);
  return B;
}

// Real product; the column count of A must equal the row count of B, which is not checked.
Dense dense_mm(const Dense& A, const Dense& B) {
  Dense P(A.m, B.n, false);
  for (int i = 0; i < A.m; ++i)
    for (int k = 0; k < A.n; ++k)
      for (int j = 0; j < B.n; ++j) P.at(i, j) += A.at(i, k) * B.at(k, j);
  return P;
}

Dense identity(int b) {
  Dense I(b, b, false);
  for (int i = 0; i < b; ++i) I.at(i, i) = 1.0;
  return I;
}

TEST_F(SmatFilter, BlockInversesOfBlocksOfAnyOrder) {
  const std::vector<int> orders = {1, 3, 20, 2};
  std::vector<Dense> blocks;
  smat* A = packed_blocks(orders, blocks, 9);
  smat* inv = smat_inv_sym_block_diag(A);
  smat* root = smat_invroot_sym_block_diag(A);
  // Both results must have exactly the pattern of A, which the blockwise comparison below relies
  // on.
  for (smat* R : {inv, root}) {
    EXPECT_EQ(R->nnz, A->nnz);
    for (int k = 0; k < A->ia[A->m]; ++k) EXPECT_EQ(R->ja[k], A->ja[k]);
  }
  int s = 0;
  for (std::size_t q = 0; q < orders.size(); ++q) {
    const int b = orders[q];
    SCOPED_TRACE(testing::Message() << "block of order " << b);
    const double tol = 64.0 * b * kEps;
    expect_dense_eq(dense_mm(blocks[q], dense_block(inv, s, b)), identity(b), tol, "B B^-1");
    const Dense r = dense_block(root, s, b);
    // The root is checked through its defining property, R * R = B^-1, so no reference root has to
    // be computed.
    expect_dense_eq(dense_mm(blocks[q], dense_mm(r, r)), identity(b), tol, "B R R");
    s += b;
  }
  for (smat* M : {A, inv, root}) smat_free(M);
}

TEST_F(SmatFilter, BlockInversesRefuseRowsThatAreNotAPackedTriangle) {
  // Row 0 skips column 1 of its block 0..1.
  smat* gap = from_rows(3, 3, true, {{{0, 2.0}, {2, 1.0}}, {{1, 2.0}, {2, 1.0}}, {{2, 2.0}}});
  // Row 0 announces a block of order 2, but row 1 is empty, so the triangle is never completed.
  smat* open = from_rows(2, 2, true, {{{0, 2.0}, {1, 1.0}}, {}});
  for (smat* A : {gap, open}) {
    expect_failure([&] { smat_free(smat_inv_sym_block_diag(A)); });
    expect_failure([&] { smat_free(smat_invroot_sym_block_diag(A)); });
    smat_free(A);
  }
}

TEST_F(SmatFilter, SymBlockDiagKeepsTheBlocksOfFiveRows) {
  Dense D = random_dense(13, 13, false, true, 0.6, 31, true);
  smat* A = to_smat(D, true);
  // Blocks start at rows 0, 5 and 10, and the last one has just three rows. An entry such as (4,5)
  // is dropped although it lies next to the diagonal.
  Dense want(13, 13, false);
  for (int i = 0; i < 13; ++i)
    for (int j = 0; j < 13; ++j)
      if (i / 5 == j / 5) want.at(i, j) = D.at(i, j);
  smat* R = smat_get_sym_block_diag(A);
  EXPECT_EQ(R->sym, 1);
  expect_packed(R);
  expect_dense_eq(dense_of(R), want, 0.0, "block diagonal");
  smat_free(R);
  smat_free(A);
}

// ---------------------------------------------------------------------------------------
TEST_F(SmatFilter, DenseCopiesAndScalings) {
  smat* A = from_rows(2, 3, false, {{{0, 1.0}, {2, 3.0}}, {{1, 5.0}}});
  dmat* D = dmat_new(2, 3);
  // Filling with 7 first shows that the copy also writes zeros where A stores nothing.
  dmat_init_value(D, 7.0);
  dmat_from_smat(D, A, 0);
  // Dense values are stored row by row: 1 0 3, then 0 5 0.
  EXPECT_EQ(std::vector<double>(D->values, D->values + 6), (std::vector<double>{1, 0, 3, 0, 5, 0}));
  dmat* T = dmat_new(3, 2);
  dmat_from_smat(T, A, 1);
  EXPECT_EQ(std::vector<double>(T->values, T->values + 6), (std::vector<double>{1, 0, 0, 5, 3, 0}));
  // T is 3x2, which fits A only when it is transposed.
  expect_failure([&] { dmat_from_smat(T, A, 0); });
  smat* sym = from_rows(2, 2, true, {{{0, 1.0}}, {{1, 1.0}}});
  dmat* S2 = dmat_new(2, 2);
  expect_failure([&] { dmat_from_smat(S2, sym, 0); });
  // The scalings by the value array of an smat, and the raw copy of that array.
  smat* d = from_rows(1, 3, false, {{{0, 2.0}, {1, 10.0}, {2, -1.0}}});
  // Row i is multiplied by the i-th stored value of d, so the rows take 2 and 10 and the third
  // value goes unused.
  dmat_smat_scale_left(D, d);
  EXPECT_EQ(std::vector<double>(D->values, D->values + 6), (std::vector<double>{2, 0, 6, 0, 50, 0}));
  // Now the columns take 2, 10 and -1: the 6 in the last column becomes -6 and the 50 in the
  // middle one becomes 500.
  dmat_smat_scale_right(D, d);
  EXPECT_EQ(std::vector<double>(D->values, D->values + 6), (std::vector<double>{4, 0, -6, 0, 500, 0}));
  dmat* row = dmat_new(1, 3);
  smat_into_dmat(d, row);
  EXPECT_EQ(std::vector<double>(row->values, row->values + 3), (std::vector<double>{2, 10, -1}));
  // D has room for six values while d stores three, and the raw copy needs the sizes to agree.
  expect_failure([&] { smat_into_dmat(d, D); });
  dmat* tall = dmat_new(4, 1);
  dmat_init_value(tall, 1.0);
  // Four rows need four factors, but d stores three.
  expect_failure([&] { dmat_smat_scale_left(tall, d); });
  dmat_free(tall);
  // A dense diagonal block, no mirroring.
  smat* B = from_rows(3, 3, true, {{{0, 1.0}, {1, 2.0}, {2, 3.0}}, {{1, 4.0}, {2, 5.0}}, {{2, 6.0}}});
  // Order 2 starting at row 1. The position below the diagonal stays 0 although B is symmetric.
  dmat* blk = dmat_get_diag_block_from_smat(B, 2, 1);
  EXPECT_EQ(std::vector<double>(blk->values, blk->values + 4), (std::vector<double>{4, 5, 0, 6}));
  for (dmat* M : {D, T, S2, row, blk}) dmat_free(M);
  for (smat* M : {A, sym, d, B}) smat_free(M);
}

TEST_F(SmatFilter, EigenvalueEntriesRefuse) {
  smat* A = from_rows(1, 1, true, {{{0, 1.0}}});
  vec* w = vec_new(1);
  // Both solver entries must report failure through a nonzero result and leave a message in the
  // log.
  EXPECT_NE(smat_eigenvalues(A, 1, "LM", w), 0);
  EXPECT_NE(smat_eigenvalues_jdbsym(A, 1, w), 0);
  EXPECT_NE(log().find("ARPACK not available!"), std::string::npos);
  EXPECT_NE(log().find("JDBSYM not available!"), std::string::npos);
  vec_free(w);
  smat_free(A);
}

// ---------------------------------------------------------------------------------------
TEST_F(SmatFilter, ComplexSquareRoot) {
  struct Case {
    cplx z, want;
  };
  const double r2 = std::sqrt(2.0);
  // The expected value is the root with nonnegative real part. The square of 1e300 overflows a
  // double, so that case fails if the modulus is formed from plain squares.
  for (const Case& c : {Case{{-4, 0}, {0, 2}}, Case{{0, -4}, {r2, -r2}}, Case{{0, 0}, {0, 0}}, Case{{9, 0}, {3, 0}},
                        Case{{-1e300, 1e300}, std::sqrt(cplx(-1e300, 1e300))}, Case{{3, 4}, {2, 1}}}) {
    double in[2] = {c.z.real(), c.z.imag()}, out[2];
    mork_cpx_sqrt(out, in);
    // The tolerance scales with the size of the root, so for z = 0 the result must be exactly
    // zero.
    EXPECT_NEAR(out[0], c.want.real(), 4 * kEps * std::abs(c.want)) << c.z;
    EXPECT_NEAR(out[1], c.want.imag(), 4 * kEps * std::abs(c.want)) << c.z;
    // With input and output shared, both parts have to be read before either is written.
    mork_cpx_sqrt(in, in);  // in place
    EXPECT_EQ(in[0], out[0]);
    EXPECT_EQ(in[1], out[1]);
  }
}

TEST_F(SmatFilter, RealFormsOfComplexMatrices) {
  smat* A = smat_new_nnz(1, 1, 1, 2);
  A->ja[0] = 0;
  A->a[0] = 1.0;
  A->a[1] = 2.0;
  A->ia[1] = 1;
  smat* R = smat_cpx_to_2x2(A, 1);
  // Form 1 turns 1 + 2i into the rows (1, -2) and (2, 1), the real matrix that acts like
  // multiplication by that number.
  EXPECT_EQ(dense_of(R).e, (std::vector<cplx>{1.0, -2.0, 2.0, 1.0}));
  smat* back = smat_2x2_to_cpx(R);
  ASSERT_EQ(back->nnz, 1u);
  EXPECT_EQ(back->a[0], 1.0);
  EXPECT_EQ(back->a[1], 2.0);
  // A form other than 1 or 2 returns null and logs a message instead of failing.
  EXPECT_EQ(smat_cpx_to_2x2(A, 3), nullptr);
  EXPECT_NE(log().find("Unknown 2x2 real formulation."), std::string::npos);
  for (smat* M : {A, R, back}) smat_free(M);

  for (bool sym : {false, true}) {
    SCOPED_TRACE(testing::Message() << "sym " << sym);
    Dense D = random_dense(7, 7, true, sym, 0.5, 13, true);
    smat* C = to_smat(D, sym);
    C->a[1] = 0.0;  // an entry with a zero imaginary part stays in both blocks
    const Dense src = dense_of(C);
    for (int f : {1, 2}) {
      smat* M = smat_cpx_to_2x2(C, f);
      EXPECT_EQ(M->sym, sym ? 1 : 0);
      // Each complex entry gives one entry in each of the four blocks, even where a part is zero.
      EXPECT_EQ(M->nnz, 4 * C->nnz);
      expect_packed(M);
      // The stored blocks, without mirroring: each carries C's pattern.
      Dense got(14, 14, false);
      for (const Entry& e : entries_of(M)) got.at(e.i, e.j) = e.v;
      Dense want(14, 14, false);
      for (const Entry& e : entries_of(C)) {
        const double re = e.v.real(), im = e.v.imag();
        want.at(e.i, e.j) = re;
        // Form 2 uses the rows (re, im) and (im, -re), so 1 + 2i becomes (1, 2) and (2, -1). Only
        // the right half differs from form 1.
        want.at(e.i, e.j + 7) = f == 1 ? -im : im;
        want.at(e.i + 7, e.j) = im;
        want.at(e.i + 7, e.j + 7) = f == 1 ? re : -re;
      }
      expect_dense_eq(got, want, 0.0, "2x2 blocks");
      if (f == 1) {
        smat* B = smat_2x2_to_cpx(M);
        EXPECT_EQ(B->is_complex, 1);
        EXPECT_EQ(B->nnz, C->nnz);
        expect_dense_eq(dense_of(B), src, 0.0, "round trip");
        smat_free(B);
      }
      smat_free(M);
    }
    smat_free(C);
  }
  // A right-half entry without its left partner.
  smat* bad = from_rows(2, 4, false, {{{0, 1.0}, {3, 2.0}}, {{1, 1.0}}});
  expect_failure([&] { smat_free(smat_2x2_to_cpx(bad)); });
  smat_free(bad);
}

}  // namespace
