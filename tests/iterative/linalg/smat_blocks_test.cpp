// Blocks, assembly and derived copies of the iterative library's smat: every split against
// the dense blocks of random real and complex matrices in general and upper-triangle storage
// (empty rows included), the splits followed by the appends giving back A, the window
// overwrite, coordinate assembly in each of its three storage outcomes, the modulus and log
// copies, the small worked cases, and the refusals of bad arguments.
#include "iterative/linalg/smat_blocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "iterative/runtime/mork_runtime.h"
#include "iterative/records_fixture.h"
#include "iterative/linalg/smat_fixture.h"
#include "core/lean_smat.h"

namespace {

using namespace vdx::test::smat_ref;
using vdx::test::expect_failure;

// Shared fixture of the tests below. They follow one pattern: build a dense reference, store it as
// an smat, call the operation, expand the result with dense_of and compare entry by entry. Results
// come back as raw pointers that the test frees itself, while the two append functions change
// their first argument in place.
class SmatBlocks : public vdx::test::MorkRecords {};

// Cuts the half-open ranges [r0, r1) and [c0, c1) out of D and renumbers them from zero. With nf =
// 3 and order 7, sub(D, 0, 3, 3, 7) is 3 x 4 and its (0, 0) is D's (0, 3). Equal bounds give a
// block without rows or columns, which the splits at index 0 and at the order rely on.
Dense sub(const Dense& D, int r0, int r1, int c0, int c1) {
  Dense S(r1 - r0, c1 - c0, D.cpx);
  for (int i = r0; i < r1; ++i)
    for (int j = c0; j < c1; ++j) S.at(i - r0, j - c0) = D.at(i, j);
  return S;
}

// The upper triangle of D (the part symmetric storage keeps).
Dense upper(const Dense& D) {
  Dense U = D;
  // Only entries strictly below the diagonal are cleared. The min with D.n keeps the column index
  // inside D for rows that lie below a wider-than-tall square part.
  for (int i = 0; i < D.m; ++i)
    for (int j = 0; j < std::min(i, D.n); ++j) U.at(i, j) = 0.0;
  return U;
}

// Exact comparison, with tolerance 0, because splitting and joining only move values. The end of
// ia must also agree with nnz, which the dense comparison alone would not notice. A null A ends
// this function but not the calling test.
void expect_same(const smat* A, const Dense& want, const char* what) {
  ASSERT_NE(A, nullptr) << what;
  EXPECT_EQ(A->is_complex, want.cpx ? 1 : 0) << what;
  EXPECT_EQ(A->ia[A->m], static_cast<std::int32_t>(A->nnz)) << what;
  expect_dense_eq(dense_of(A), want, 0.0, what);
}

// One random matrix of the suite: order, value type, storage, whether a row is left empty, and the
// seed. The order must be at least 1, since the grid below uses m - 1 - m / 2 as a block size.
struct Case {
  int m;
  bool cpx, sym, empty_row;
  unsigned seed;
};

// Adds the Case parameter to the fixture, so the split test runs once for each matrix listed in
// the instantiation.
class SmatBlockSplits : public SmatBlocks, public ::testing::WithParamInterface<Case> {};

// F/C split at every index, grid split by uneven sizes, and (general storage) the row and
// column splits with the appends that put A together again.
TEST_P(SmatBlockSplits, EverySplitGivesTheDenseBlocksAndTheAppendsGiveBackA) {
  const Case c = GetParam();
  Dense D = random_dense(c.m, c.m, c.cpx, c.sym, 0.35, c.seed, c.empty_row);
  smat* A = to_smat(D, c.sym);
  // What A physically holds. Blocks that keep A's symmetric flag are compared with D, because
  // dense_of mirrors them; blocks in general storage that reach below the diagonal are compared
  // with this one.
  const Dense stored = c.sym ? upper(D) : D;
  // Both ends are included: nf = 0 leaves F empty and makes CC the whole matrix, and nf = m does
  // the reverse.
  for (int nf = 0; nf <= c.m; ++nf) {
    const std::string at = "nf " + std::to_string(nf);
    smat *F = nullptr, *FC = nullptr, *CF = nullptr, *CC = nullptr;
    smat_fc_split(A, static_cast<std::uint32_t>(nf), &F, &FC, &CF, &CC);
    EXPECT_EQ(F->sym, A->sym);
    EXPECT_EQ(CC->sym, A->sym);
    EXPECT_EQ(FC->sym, 0);
    EXPECT_EQ(CF->sym, 0);
    expect_same(F, sub(D, 0, nf, 0, nf), at.c_str());
    expect_same(FC, sub(D, 0, nf, nf, c.m), at.c_str());
    // For symmetric storage this region lies wholly below the diagonal, so CF must be a real
    // matrix of the right size with no entries. The coupling is found in FC alone.
    expect_same(CF, sub(stored, nf, c.m, 0, nf), at.c_str());
    expect_same(CC, sub(D, nf, c.m, nf, c.m), at.c_str());
    smat_free(F);
    smat_free(FC);
    smat_free(CF);
    smat_free(CC);
    // Cleared so that pointers from the first split cannot pass for results of the second, which
    // gets a null last output and must still deliver the same F and FC.
    F = FC = nullptr;
    smat_fc_split(A, static_cast<std::uint32_t>(nf), &F, &FC, &CF, nullptr);
    expect_same(F, sub(D, 0, nf, 0, nf), at.c_str());
    expect_same(FC, sub(D, 0, nf, nf, c.m), at.c_str());
    smat_free(F);
    smat_free(FC);
  }

  // A grid of uneven blocks (one of them empty) covering the order.
  std::vector<std::int32_t> sizes = {1, 0, c.m / 2, c.m - 1 - c.m / 2};
  const auto nb = static_cast<std::uint32_t>(sizes.size());
  std::vector<smat*> grid(nb * nb, nullptr);
  smat_split(A, nb, sizes.data(), grid.data());
  std::vector<int> s(nb + 1, 0);
  for (std::uint32_t I = 0; I < nb; ++I) s[I + 1] = s[I] + sizes[I];
  for (std::uint32_t I = 0; I < nb; ++I)
    for (std::uint32_t J = 0; J < nb; ++J) {
      // The grid cuts the stored entries without mirroring them. With symmetric storage, blocks
      // under the diagonal are therefore null, and a diagonal block is an upper triangle marked as
      // general storage.
      const Dense want = sub(stored, s[I], s[I + 1], s[J], s[J + 1]);
      bool any = false;
      for (const cplx& z : want.e) any = any || z != cplx(0.0);
      smat* B = grid[I * nb + J];
      // A block without entries is a null pointer here, unlike the F/C split, which gives an empty
      // matrix. There is then nothing to free.
      if (!any) {
        EXPECT_EQ(B, nullptr) << I << "," << J;
        continue;
      }
      ASSERT_NE(B, nullptr);
      EXPECT_EQ(B->sym, 0);
      expect_same(B, want, "grid block");
      smat_free(B);
    }

  if (!c.sym) {
    // [top; bottom] and [left right] give back A, and so do the grid's pieces re-appended.
    for (int k : {0, 1, c.m / 2, c.m}) {
      smat *top = nullptr, *bottom = nullptr, *left = nullptr, *right = nullptr;
      smat_vert_split(A, static_cast<std::uint32_t>(k), &top, &bottom);
      expect_same(top, sub(D, 0, k, 0, c.m), "top");
      expect_same(bottom, sub(D, k, c.m, 0, c.m), "bottom");
      // top grows in place and bottom stays the test's own, so both are freed below. At k = 0 a
      // matrix without rows is extended, at k = m nothing is added.
      smat_append_row(top, bottom);
      expect_same(top, D, "top over bottom");
      // The operator record inside the matrix has its own row count, which must follow the append.
      EXPECT_EQ(top->linop.m, c.m);
      smat_horiz_split(A, static_cast<std::uint32_t>(k), &left, &right);
      expect_same(left, sub(D, 0, c.m, 0, k), "left");
      expect_same(right, sub(D, 0, c.m, k, c.m), "right");
      smat_append_col(left, right);
      expect_same(left, D, "left beside right");
      EXPECT_EQ(left->linop.n, c.m);
      if (!c.cpx) {
        EXPECT_EQ(smat_equal(left, A), 1);
      }
      smat_free(top);
      smat_free(bottom);
      smat_free(left);
      smat_free(right);
    }
  }
  smat_free(A);
}

// The flags are complex, symmetric and empty row, in that order. The last case, order 1, leaves
// only the edge splits 0 and 1 and the grid sizes 1, 0, 0, 0.
INSTANTIATE_TEST_SUITE_P(RandomMatrices, SmatBlockSplits,
                         ::testing::Values(Case{7, false, false, false, 1}, Case{9, false, false, true, 2},
                                           Case{8, true, false, true, 3}, Case{7, false, true, false, 4},
                                           Case{10, false, true, true, 5}, Case{9, true, true, true, 6},
                                           Case{1, false, false, false, 7}));

// The F/C split shared with the solver core's record: both names cut general storage alike.
TEST_F(SmatBlocks, TheSolverCoresFcSplitCutsTheSameBlocks) {
  Dense D = random_dense(8, 8, false, false, 0.4, 11, true);
  smat* A = to_smat(D, false);
  MORKVAND_smat* L = MORKVAND_smat_new_nnz(A->m, static_cast<std::int32_t>(A->n), A->nnz, 0);
  // Runs to m inclusive, since ia has one more element than there are rows. The values are real,
  // so one double per entry is a full copy.
  for (std::uint32_t i = 0; i <= A->m; ++i) L->ia[i] = A->ia[i];
  for (std::uint32_t k = 0; k < A->nnz; ++k) {
    L->ja[k] = A->ja[k];
    L->a[k] = A->a[k];
  }
  smat *F, *FC, *CF, *CC;
  MORKVAND_smat *lF, *lFC, *lCF, *lCC;
  smat_fc_split(A, 3, &F, &FC, &CF, &CC);
  MORKVAND_smat_fc_split(L, 3, &lF, &lFC, &lCF, &lCC);
  // The two arrays must list the blocks in the same order, as they are compared by index. Row
  // pointers, columns and values are compared directly, so the order of entries within a row has
  // to agree too, not just the matrix they stand for.
  const smat* mine[] = {F, FC, CF, CC};
  const MORKVAND_smat* lean[] = {lF, lFC, lCF, lCC};
  for (int b = 0; b < 4; ++b) {
    ASSERT_EQ(mine[b]->m, lean[b]->m);
    ASSERT_EQ(static_cast<std::int32_t>(mine[b]->n), lean[b]->n);
    for (std::uint32_t i = 0; i <= mine[b]->m; ++i) ASSERT_EQ(mine[b]->ia[i], lean[b]->ia[i]);
    for (std::int32_t k = 0; k < mine[b]->ia[mine[b]->m]; ++k) {
      EXPECT_EQ(mine[b]->ja[k], lean[b]->ja[k]);
      EXPECT_EQ(mine[b]->a[k], lean[b]->a[k]);
    }
  }
  for (smat* B : {F, FC, CF, CC}) smat_free(B);
  for (MORKVAND_smat* B : {lF, lFC, lCF, lCC}) MORKVAND_smat_free(B);
  MORKVAND_smat_free(L);
  smat_free(A);
}

// A small matrix from (row, column, value) triplets in general storage.
smat* from_rows(std::uint32_t m, std::uint32_t n, const std::vector<std::vector<std::pair<int, double>>>& rows) {
  // The total is needed before the allocation. Entries keep the order in which they are listed, so
  // a caller wanting sorted rows must list them sorted.
  std::uint32_t nnz = 0;
  for (const auto& r : rows) nnz += static_cast<std::uint32_t>(r.size());
  smat* A = smat_new_nnz(m, n, nnz, 0);
  std::uint32_t k = 0;
  for (std::uint32_t i = 0; i < m; ++i) {
    for (const auto& [j, v] : rows[i]) {
      A->ja[k] = j;
      A->a[k++] = v;
    }
    // Closes row i; an empty row repeats the previous value. The lists {(0, 1.5)}, {}, {(1, 2.5)}
    // give ia = 0, 1, 1, 2, with ia[0] expected to be 0 already on allocation.
    A->ia[i + 1] = static_cast<std::int32_t>(k);
  }
  return A;
}

TEST_F(SmatBlocks, WorkedSplitsAndAppends) {
  // The grid of sizes (1, 2) of a 3 x 3 matrix holding (0, 0) and (2, 1).
  smat* A = from_rows(3, 3, {{{0, 1.5}}, {}, {{1, 2.5}}});
  std::int32_t sizes[] = {1, 2};
  // Left uninitialized on purpose of the checks below: smat_split itself has to write the nulls
  // for blocks (0, 1) and (1, 0).
  smat* grid[4];
  smat_split(A, 2, sizes, grid);
  ASSERT_NE(grid[0], nullptr);
  EXPECT_EQ(rows_of(grid[0]), (decltype(rows_of(A)){{{0, 1.5}}}));
  EXPECT_EQ(grid[1], nullptr);
  EXPECT_EQ(grid[2], nullptr);
  ASSERT_NE(grid[3], nullptr);
  // Entry (2, 1) lies in block (1, 1), which starts at row 1 and column 1, so it becomes local (1,
  // 0) and the block's first row is empty.
  EXPECT_EQ(rows_of(grid[3]), (decltype(rows_of(A)){{}, {{0, 2.5}}}));
  smat_free(grid[0]);
  smat_free(grid[3]);
  smat_free(A);

  // [I2 (0, 5)^T] and a row appended to a row.
  smat* I = smat_ident(2);
  smat* col = from_rows(2, 1, {{}, {{0, 5.0}}});
  smat_append_col(I, col);
  EXPECT_EQ(I->n, 3u);
  // The appended column's local index 0 is shifted by the two columns already there and becomes 2.
  EXPECT_EQ(rows_of(I), (decltype(rows_of(I)){{{0, 1.0}}, {{1, 1.0}, {2, 5.0}}}));
  smat* r1 = from_rows(1, 2, {{{0, 1.0}}});
  smat* r2 = from_rows(1, 2, {{{0, 2.0}, {1, 3.0}}});
  smat_append_row(r1, r2);
  EXPECT_EQ(rows_of(r1), (decltype(rows_of(I)){{{0, 1.0}}, {{0, 2.0}, {1, 3.0}}}));

  // A 2 x 5 split at column 2.
  smat* W = from_rows(2, 5, {{{0, 1.0}, {3, 2.0}}, {{1, 3.0}, {2, 4.0}, {4, 5.0}}});
  smat *left, *right;
  smat_horiz_split(W, 2, &left, &right);
  EXPECT_EQ(left->m, 2u);
  EXPECT_EQ(left->n, 2u);
  EXPECT_EQ(right->n, 3u);
  EXPECT_EQ(rows_of(left), (decltype(rows_of(I)){{{0, 1.0}}, {{1, 3.0}}}));
  // Columns right of the cut are renumbered by subtracting 2: column 3 becomes 1, and columns 2
  // and 4 become 0 and 2.
  EXPECT_EQ(rows_of(right), (decltype(rows_of(I)){{{1, 2.0}}, {{0, 4.0}, {2, 5.0}}}));
  for (smat* M : {I, col, r1, r2, W, left, right}) smat_free(M);
}

TEST_F(SmatBlocks, InsertAtReplacesTheWindowAndKeepsEverythingAroundIt) {
  // Worked: the first entry of a row lies right of the window and stays.
  smat* A = from_rows(2, 4, {{{3, 7.0}}, {{0, 1.0}, {1, 2.0}}});
  smat* B = from_rows(1, 2, {{{0, 9.0}}});
  // The window is row 0, columns 1 and 2. The 9 lands in column 1 and must be placed before the
  // existing 7 in column 3 to keep the row sorted. The result is a new matrix; A and B remain to
  // be freed.
  smat* C = smat_insert_at(A, B, 0, 1);
  EXPECT_EQ(rows_of(C), (decltype(rows_of(A)){{{1, 9.0}, {3, 7.0}}, {{0, 1.0}, {1, 2.0}}}));
  smat_free(C);
  smat_free(A);
  smat_free(B);

  // Random windows, B's columns past A's edge dropped.
  for (unsigned seed = 1; seed <= 6; ++seed) {
    std::mt19937 g(seed);
    const int m = 7, n = 8;
    // The window has 1 to 4 rows and 1 to 5 columns. Its start row is limited so that it fits,
    // while its start column may be any of A's: with c = 6 and bn = 4 only columns 6 and 7 are
    // written and B's last two are dropped.
    const int bm = 1 + static_cast<int>(g() % 4), bn = 1 + static_cast<int>(g() % 5);
    const int r = static_cast<int>(g() % static_cast<unsigned>(m - bm + 1));
    const int c = static_cast<int>(g() % static_cast<unsigned>(n));
    Dense DA = random_dense(m, n, seed % 2 == 0, false, 0.5, seed);
    Dense DB = random_dense(bm, bn, seed % 2 == 0, false, 0.6, seed + 100);
    smat* SA = to_smat(DA, false);
    smat* SB = to_smat(DB, false);
    Dense want = DA;
    // The window is replaced, not merged: where B has a zero, A's entry must vanish.
    for (int i = r; i < r + bm; ++i)
      for (int j = c; j < std::min(n, c + bn); ++j) want.at(i, j) = DB.at(i - r, j - c);
    smat* SC = smat_insert_at(SA, SB, static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c));
    expect_same(SC, want, "insert_at");
    // Strictly increasing columns also rule out an old entry surviving beside its replacement. An
    // empty row does not enter the inner loop.
    for (std::uint32_t i = 0; i < SC->m; ++i)
      for (int k = SC->ia[i] + 1; k < SC->ia[i + 1]; ++k) EXPECT_LT(SC->ja[k - 1], SC->ja[k]);
    smat_free(SC);
    smat_free(SA);
    smat_free(SB);
  }
}

TEST_F(SmatBlocks, CoordinatesGiveUpperStorageSymmetricOrGeneralByWhereTheTripletsLie) {
  // Worked: lower-triangle triplets (1, 0) and (1, 1) become upper storage (0, 1), (1, 1).
  {
    std::int32_t rows[] = {1, 1}, cols[] = {1, 0};
    double re[] = {4.0, 2.0};
    smat* A = smat_new_from_coord(2, 2, rows, cols, re, nullptr, 0);
    EXPECT_EQ(A->sym, 1);
    // The triplet (1, 0) is moved to its mirror position (0, 1), and the diagonal entry stays,
    // although the input lists it first.
    EXPECT_EQ(rows_of(A), (decltype(rows_of(A)){{{1, 2.0}}, {{1, 4.0}}}));
    smat_free(A);
  }
  // Where the triplets of a form may lie, the index base, and the storage expected: symmetric when
  // they keep to one triangle, general when both are used.
  struct Form {
    const char* name;
    bool lower, upper;
    int base;
    bool cpx;
    int expect_sym;
  };
  const Form forms[] = {{"lower", true, false, 0, false, 1},
                        {"lower cpx base 1", true, false, 1, true, 1},
                        {"upper", false, true, 1, false, 1},
                        {"both", true, true, 0, false, 0},
                        {"both cpx", true, true, 1, true, 0}};
  for (const Form& f : forms) {
    std::mt19937 g(42);
    const int n = 9;
    std::vector<std::int32_t> rows, cols;
    std::vector<double> re, im;
    Dense want(n, n, f.cpx);
    for (int t = 0; t < 40; ++t) {
      int i = static_cast<int>(g() % n), j = static_cast<int>(g() % n);
      // A triplet on the forbidden side is mirrored: in a lower form (2, 5) becomes (5, 2). With
      // both sides allowed neither swap happens, and diagonal entries are never touched.
      if (i < j && !f.upper) std::swap(i, j);
      if (i > j && !f.lower) std::swap(i, j);
      // Real parts are multiples of 1/8 from -6 to 6.375 and imaginary parts whole numbers, so
      // sums of repeated triplets are exact in double.
      const double x = static_cast<double>(g() % 100) / 8.0 - 6.0, y = f.cpx ? static_cast<double>(g() % 9) : 0.0;
      // The base is added only to the indices handed to the function; the dense reference stays
      // zero-based.
      rows.push_back(i + f.base);
      cols.push_back(j + f.base);
      re.push_back(x);
      im.push_back(y);
      want.at(i, j) += cplx(x, y);  // duplicates add up in the dense reference
    }
    smat* A = smat_new_from_coord(n, static_cast<std::uint32_t>(rows.size()), rows.data(), cols.data(), re.data(),
                                  f.cpx ? im.data() : nullptr, f.base);
    EXPECT_EQ(A->sym, f.expect_sym) << f.name;
    EXPECT_EQ(A->is_complex, f.cpx ? 1 : 0) << f.name;
    // Symmetric storage stands for the full matrix, so the used triangle is mirrored, without
    // conjugation for complex values. The diagonal is left out because adding it to itself would
    // double it.
    Dense full = want;
    if (f.expect_sym)
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
          if (i != j) full.at(i, j) = want.at(i, j) + want.at(j, i);
    for (std::uint32_t i = 0; i < A->m; ++i)
      for (int k = A->ia[i]; k < A->ia[i + 1]; ++k) {
        if (f.expect_sym) {
          EXPECT_GE(A->ja[k], static_cast<int>(i)) << f.name;
        }
        if (k > A->ia[i]) {
          // Equal neighbours are allowed, so a repeated position may remain as separate entries
          // whose sum counts.
          EXPECT_LE(A->ja[k - 1], A->ja[k]) << f.name;
        }
      }
    expect_dense_eq(dense_of(A), full, 64 * kEps * 10.0, f.name);
    smat_free(A);
  }
}

TEST_F(SmatBlocks, ModulusAndLogCopiesDropZerosAndKeepTheStorage) {
  // Worked: |0| is dropped, log e = 1.
  {
    // Zero has no finite logarithm, so its entry is dropped and the first entry of the log copy is
    // column 1. The signs of -e and -2 vanish with the modulus.
    smat* A = from_rows(1, 3, {{{0, 0.0}, {1, -std::exp(1.0)}, {2, -2.0}}});
    smat* L = smat_copy_log(A);
    smat* M = smat_copy_abs(A);
    ASSERT_EQ(L->ia[1], 2);
    EXPECT_EQ(L->ja[0], 1);
    EXPECT_NEAR(L->a[0], 1.0, 2 * kEps);
    EXPECT_EQ(rows_of(M), (decltype(rows_of(A)){{{1, std::exp(1.0)}, {2, 2.0}}}));
    smat_free(L);
    smat_free(M);
    smat_free(A);
  }
  for (bool cpx : {false, true})
    for (bool sym : {false, true}) {
      Dense D = random_dense(9, 9, cpx, sym, 0.4, 17 + (cpx ? 1 : 0) + (sym ? 2 : 0), true);
      smat* A = to_smat(D, sym);
      // The zero is stored but has no value, so each copy must lose exactly this entry. A complex
      // entry takes two doubles and both must be cleared. The reference is expanded afterwards so
      // that it sees the change.
      A->a[0] = 0.0;  // an explicit zero
      if (cpx) A->a[1] = 0.0;
      Dense Dz = dense_of(A);
      smat* L = smat_copy_log(A);
      smat* M = smat_copy_abs(A);
      smat* F = smat_copy_log_to_full(A);
      EXPECT_EQ(L->sym, A->sym);
      EXPECT_EQ(M->sym, A->sym);
      EXPECT_EQ(F->sym, 0);
      for (smat* C : {L, M, F}) EXPECT_EQ(C->is_complex, 0);
      EXPECT_EQ(L->nnz, A->nnz - 1);
      EXPECT_EQ(M->nnz, A->nnz - 1);
      Dense abs_ref(9, 9, false), log_ref(9, 9, false);
      for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 9; ++j) abs_ref.at(i, j) = std::abs(Dz.at(i, j));
      expect_dense_eq(dense_of(M), abs_ref, 0.0, "abs");
      // Full copy: every non-zero of the full matrix, once, with its log modulus.
      std::vector<std::vector<bool>> seen(9, std::vector<bool>(9, false));
      for (std::uint32_t i = 0; i < F->m; ++i)
        for (int k = F->ia[i]; k < F->ia[i + 1]; ++k) {
          const int j = F->ja[k];
          // Positions are tracked instead of comparing dense matrices, because an entry of modulus
          // 1 has logarithm 0 and would look absent. No position may occur twice, and the
          // comparison after the loop finds missing ones.
          EXPECT_FALSE(seen[i][j]);
          seen[i][j] = true;
          EXPECT_NEAR(F->a[k], std::log(std::abs(Dz.at(static_cast<int>(i), j))), 4 * kEps);
        }
      for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 9; ++j) EXPECT_EQ(seen[i][j], Dz.at(i, j) != cplx(0.0)) << i << "," << j;
      for (std::uint32_t i = 0; i < L->m; ++i)
        for (int k = L->ia[i]; k < L->ia[i + 1]; ++k)
          EXPECT_NEAR(L->a[k], std::log(std::abs(Dz.at(static_cast<int>(i), L->ja[k]))), 4 * kEps);
      for (smat* C : {L, M, F, A}) smat_free(C);
    }
}

TEST_F(SmatBlocks, VectorDiagonalAndIdentity) {
  vec* v = vec_new(2);
  v->v[0] = 2.0;
  v->v[1] = 3.0;
  smat* D = vec_trans_matrix(v);
  // The diagonal matrix is in symmetric storage but the identity below is in general storage,
  // which is what lets the other tests use the identity as an append target.
  EXPECT_EQ(D->sym, 1);
  EXPECT_EQ(rows_of(D), (decltype(rows_of(D)){{{0, 2.0}}, {{1, 3.0}}}));
  smat* I = smat_ident(3);
  EXPECT_EQ(I->sym, 0);
  EXPECT_EQ(rows_of(I), (decltype(rows_of(I)){{{0, 1.0}}, {{1, 1.0}}, {{2, 1.0}}}));
  smat_free(D);
  smat_free(I);
  vec_release(v);
}

TEST_F(SmatBlocks, BadArgumentsAreRefused) {
  Dense D = random_dense(4, 4, false, true, 0.5, 3);
  smat* S = to_smat(D, true);
  smat* G = smat_ident(4);
  smat* R = smat_ident(3);
  smat* W = from_rows(2, 5, {{{4, 1.0}}, {}});
  smat *p = nullptr, *q = nullptr;
  // These sum to 3 for a matrix of order 4. The triplets on the next line hold row 4, one past the
  // last valid index in base 0.
  std::int32_t bad_sizes[] = {1, 2};
  std::int32_t rows[] = {0, 4}, cols[] = {0, 1};
  double re[] = {1.0, 2.0};
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"vertical split of symmetric storage", [&] { smat_vert_split(S, 2, &p, &q); }},
      {"horizontal split of symmetric storage", [&] { smat_horiz_split(S, 2, &p, &q); }},
      {"F/C split past the order", [&] { smat_fc_split(G, 5, &p, &q, nullptr, nullptr); }},
      {"F/C split of a rectangle", [&] { smat_fc_split(W, 1, &p, &q, nullptr, nullptr); }},
      {"grid sizes not covering the order", [&] {
         smat* grid[4];
         smat_split(G, 2, bad_sizes, grid);
       }},
      {"column append of fewer rows", [&] { smat_append_col(G, R); }},
      {"row append of fewer columns", [&] { smat_append_row(G, R); }},
      {"append onto symmetric storage", [&] { smat_append_row(S, G); }},
      {"window past the last row", [&] { smat_insert_at(G, R, 2, 0); }},
      {"coordinate out of range", [&] { smat_new_from_coord(4, 2, rows, cols, re, nullptr, 0); }},
      {"coordinate base 2", [&] { smat_new_from_coord(4, 1, cols, cols, re, nullptr, 2); }},
      {"log of a structure-only matrix", [&] {
         smat* T = smat_copy_structure(G);
         // Frees T when the body's scope is left, since the call that follows is expected to fail
         // rather than reach a statement after it.
         struct Free {
           smat* T;
           ~Free() { smat_free(T); }
         } f{T};
         smat_copy_log(T);
       }},
  };
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(name);
    expect_failure(body);
  }
  // G was the target of two refused appends and must still have its four columns and four entries.
  EXPECT_EQ(G->n, 4u);
  EXPECT_EQ(G->ia[G->m], 4);
  for (smat* M : {S, G, R, W}) smat_free(M);
}

}  // namespace
