// smat arithmetic beyond the products (matrix products, sums, scalings, norms, element
// access, equality, Jacobi) and the transposition, storage forms and permutations, each
// against a dense reference on random real and complex matrices in general and symmetric
// storage, with the small worked cases pinned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "iterative/runtime/mork_runtime.h"
#include "iterative/runtime/perm.h"
#include "iterative/records_fixture.h"
#include "iterative/linalg/smat.h"
#include "iterative/linalg/smat_fixture.h"

namespace {

using namespace vdx::test::smat_ref;
using vdx::test::expect_failure;

// Checks smat routines by building each matrix twice, once as a Dense and once as an smat, running
// the routine on the smat and comparing the result with plain loops over the Dense. Random cases
// run first over the table of kinds, then small matrices whose results can be worked out by hand
// pin exact values, stored order, log text and refused input. Most routines under test either
// return a new object or change their argument in place, so the tests work on copies where the
// original is still needed and free what they are given. The two fixtures are empty and differ
// only in name, which splits arithmetic from storage in the test report.
class SmatArithmetic : public vdx::test::MorkRecords {};
class SmatStorage : public vdx::test::MorkRecords {};

// Accumulates into P, so it relies on a new Dense holding zeros. The product is complex as soon as
// one factor is. The caller must pass A.n equal to B.m, as nothing here checks it.
Dense dense_product(const Dense& A, const Dense& B) {
  Dense P(A.m, B.n, A.cpx || B.cpx);
  for (int i = 0; i < A.m; ++i)
    for (int k = 0; k < A.n; ++k)
      for (int j = 0; j < B.n; ++j) P.at(i, j) += A.at(i, k) * B.at(k, j);
  return P;
}

// Swaps indices without conjugating, so a complex smat transposition compared with it must not
// conjugate either.
Dense dense_trans(const Dense& A) {
  Dense T(A.n, A.m, A.cpx);
  for (int i = 0; i < A.m; ++i)
    for (int j = 0; j < A.n; ++j) T.at(j, i) = A.at(i, j);
  return T;
}

// Strictly increasing columns are required: the >= also rejects two entries of the same column.
// Starting at ia[i] + 1 lets rows with no entry or one entry pass.
bool rows_sorted(const smat* A) {
  for (std::uint32_t i = 0; i < A->m; ++i)
    for (int k = A->ia[i] + 1; k < A->ia[i + 1]; ++k)
      if (A->ja[k - 1] >= A->ja[k]) return false;
  return true;
}

// Tests the rule of symmetric storage, that a row holds columns from the diagonal on. The diagonal
// itself is allowed, and order within the row does not matter.
bool upper_only(const smat* A) {
  for (std::uint32_t i = 0; i < A->m; ++i)
    for (int k = A->ia[i]; k < A->ia[i + 1]; ++k)
      if (A->ja[k] < static_cast<int>(i)) return false;
  return true;
}

// The array must hold 0..n-1 before the shuffle, which only reorders it, so the result is a
// permutation. Expected matrices are built from p->p itself, so no test depends on which order the
// seed yields. The caller releases it with perm_free.
perm* random_perm(int n, unsigned seed) {
  perm* p = perm_new(n);
  std::iota(p->p, p->p + n, 0);
  std::mt19937 gen(seed);
  std::shuffle(p->p, p->p + n, gen);
  return p;
}

// ---------------------------------------------------------------------------------------
// 2.111 against the dense reference: operations x storage x real/complex.
struct Kind {
  bool cpx, sym;
  Layout layout;
};
// The two unusual layouts are paired with symmetric storage only, one real and one complex. Checks
// that depend on sorted rows or on a diagonal's position test kind.layout before they assert.
const Kind kKinds[] = {{false, false, Layout::sorted},        {true, false, Layout::sorted},
                       {false, true, Layout::sorted},         {true, true, Layout::sorted},
                       {false, true, Layout::diagonal_later}, {true, true, Layout::no_diagonal}};

std::string name_of(const Kind& k) {
  return std::string(k.cpx ? "complex " : "real ") + (k.sym ? "symmetric" : "general") +
         (k.layout == Layout::diagonal_later ? ", diagonals later" : k.layout == Layout::no_diagonal ? ", no diagonals" : "");
}

// One pair of matrices per kind serves all checks in turn. A has to stay unchanged throughout, so
// the scalings and the altered matrix use copies.
TEST_F(SmatArithmetic, SumsNormsElementsAndScalingsAgreeWithTheDenseMatrix) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(name_of(kind));
    const int n = 10;
    Dense D = random_dense(n, n, kind.cpx, kind.sym, 0.35, 31, true);
    Dense E = random_dense(n, n, kind.cpx, kind.sym, 0.35, 32);
    smat* A = to_smat(D, kind.sym, kind.layout);
    smat* B = to_smat(E, kind.sym);
    // With n = 10 this is 160 kEps, room for the rounding of sums over rows or over the whole
    // matrix.
    const double tol = 16 * n * kEps;

    // Sums: merged as stored (add keeps the storage), the difference in full storage.
    if (kind.layout == Layout::sorted) {
      smat* S = smat_add(A, B);
      EXPECT_EQ(S->sym, kind.sym ? 1 : 0);
      EXPECT_TRUE(rows_sorted(S));
      Dense want = D;
      for (std::size_t k = 0; k < want.e.size(); ++k) want.e[k] += E.e[k];
      expect_dense_eq(dense_of(S), want, tol, "add");
      smat_free(S);
    }
    // The subtraction runs for every layout, but with diagonals stored later only the switch to
    // full storage is asserted, not order or values.
    smat* Df = smat_sub(A, B);
    EXPECT_EQ(Df->sym, 0);
    Dense want = D;
    for (std::size_t k = 0; k < want.e.size(); ++k) want.e[k] -= E.e[k];
    if (kind.layout != Layout::diagonal_later) {
      EXPECT_TRUE(rows_sorted(Df));
      expect_dense_eq(dense_of(Df), want, tol, "sub");
    }
    smat_free(Df);

    // Norms of the matrix the storage stands for.
    double frob = 0, max_mod = 0, max_row = 0, max_col = 0, row_signed = 0;
    std::vector<double> row_max(n, 0.0), row_abs(n, 0.0);
    for (int i = 0; i < n; ++i) {
      double rs = 0, cs = 0;
      // Entries are added with their signs before the modulus is taken, so they can cancel: a row
      // (1, -2) adds 1 to row_signed but 3 to its absolute row sum.
      cplx signed_sum = 0;
      for (int j = 0; j < n; ++j) {
        frob += std::norm(D.at(i, j));
        max_mod = std::max(max_mod, std::abs(D.at(i, j)));
        rs += std::abs(D.at(i, j));
        // Reading (j, i) in the same pass gives the absolute sum of column i, which works because
        // D is square.
        cs += std::abs(D.at(j, i));
        signed_sum += D.at(i, j);
        row_max[i] = std::max(row_max[i], std::abs(D.at(i, j)));
      }
      row_abs[i] = rs;
      max_row = std::max(max_row, rs);
      max_col = std::max(max_col, cs);
      row_signed += std::abs(signed_sum);
    }
    EXPECT_NEAR(smat_frobenius_norm(A), std::sqrt(frob), tol);
    EXPECT_NEAR(smat_1_norm(A), max_col, tol);
    // The result depends on the storage: the largest absolute row sum for a general matrix, but
    // the largest single modulus for a symmetric one.
    EXPECT_NEAR(smat_inf_norm(A), kind.sym ? max_mod : max_row, tol);
    vec* rin = smat_row_inf_norms(A);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(rin->v[i], row_max[i], tol);
    vec_release(rin);
    if (!kind.sym) {
      EXPECT_NEAR(smat_row_sum_norm(A), row_signed, tol);
      // Row 1-norms: a vector of A's kind whose real parts hold the sums of the moduli.
      vec* r1 = smat_row_1_norms(A);
      ASSERT_EQ(r1->n, n);
      EXPECT_EQ(r1->is_complex, kind.cpx ? 1 : 0);
      const std::vector<cplx> got = entries(r1);
      // Taking the modulus of the complex difference also forces the imaginary part of each entry
      // to be near 0.
      for (int i = 0; i < n; ++i) EXPECT_NEAR(std::abs(got[i] - row_abs[i]), 0.0, tol) << "row_1_norms " << i;
      vec_release(r1);
    } else {
      // Symmetric storage must be refused inside smat_row_1_norms; the release is reached only if
      // the call returns.
      expect_failure([&] { vec_release(smat_row_1_norms(A)); });
    }
    if (kind.cpx) {
      // |sum x_k^2| without conjugation.
      vec* x = random_vec(n, true, 43);
      // Squares are summed as they are, so x = (1, i) gives 1 - 1 = 0, where the usual norm would
      // give sqrt(2). No root is taken either.
      cplx sq = 0;
      for (const cplx& e : entries(x)) sq += e * e;
      EXPECT_NEAR(vec_euclid_norm_cpx(x), std::abs(sq), tol);
      vec_release(x);
    }

    // Elements and the diagonal (0 where none is stored).
    vec* d = smat_get_diag(A);
    for (int i = 0; i < n; ++i) {
      // Both start at -1, a value the first call has to overwrite. For a real matrix im must come
      // back as 0, since it is compared as part of a complex number.
      double re = -1, im = -1;
      for (int j = 0; j < n; ++j) {
        EXPECT_EQ(smat_get_ij_elem(A, i, j, &re, &im), 1);
        if (kind.layout == Layout::sorted) {
          EXPECT_EQ(cplx(re, im), D.at(i, j)) << i << ", " << j;
        }
      }
      EXPECT_EQ(entries(d)[i], D.at(i, i));
    }
    vec_release(d);

    // Scalings: s A, then diag(u) A diag(v).
    vec* u = random_vec(n, false, 41);
    vec* v = random_vec(n, false, 42);
    // Both scalings act in place and build on each other, so they run on a copy and entry (i, j)
    // ends up multiplied by -2.5 u[i] v[j].
    smat* C = smat_copy(A);
    smat_scale_scalar(C, -2.5);
    smat_scale(C, u, v);
    Dense scaled = D;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) scaled.at(i, j) *= -2.5 * u->v[i] * v->v[j];
    // With u different from v the scaled matrix is in general no longer symmetric, so one stored
    // triangle cannot represent it and only general storage is compared.
    if (!kind.sym) expect_dense_eq(dense_of(C), scaled, tol, "scale");
    smat_free(C);
    vec_release(u);
    vec_release(v);

    // Equality: a matrix equals its copy and its full-storage copy; a change breaks it.
    if (!kind.cpx) {
      smat* F = smat_copy_full_structure(A, 1, nullptr);
      if (kind.layout != Layout::diagonal_later) {
        EXPECT_EQ(smat_equal(A, F), 1);
      }
      // For a symmetric kind A holds one triangle and F both, yet the structures must count as
      // equal: the comparison is about the pattern represented, not the arrays.
      EXPECT_EQ(smat_equal_structure(A, F), 1);
      smat* G = smat_copy(A);
      EXPECT_EQ(smat_equal(A, G), 1);
      G->a[0] += 1e-12;
      EXPECT_EQ(smat_equal(A, G), 0);
      smat_free(F);
      smat_free(G);
    }
    smat_free(A);
    smat_free(B);
  }
}

// All factors are rectangular with differing sizes, so a mixed-up dimension shows: A B is 7 x 6, A
// B E is 7 x 4 and A B C^T is 7 x 5.
TEST_F(SmatArithmetic, MatrixProductsAgreeWithTheDenseProduct) {
  for (bool cpx : {false, true}) {
    SCOPED_TRACE(cpx);
    Dense DA = random_dense(7, 9, cpx, false, 0.3, 51, true);
    Dense DB = random_dense(9, 6, cpx, false, 0.3, 52);
    Dense DC = random_dense(5, 6, cpx, false, 0.4, 53);
    Dense DE = random_dense(6, 4, cpx, false, 0.4, 54);
    smat* A = to_smat(DA, false);
    smat* B = to_smat(DB, false);
    smat* C = to_smat(DC, false);
    smat* E = to_smat(DE, false);
    smat* P = smat_matmul(A, B);
    EXPECT_TRUE(rows_sorted(P));
    // The entry count and the last row pointer describe the same number and must agree after the
    // product has been assembled.
    EXPECT_EQ(P->nnz, static_cast<std::uint32_t>(P->ia[P->m]));
    expect_dense_eq(dense_of(P), dense_product(DA, DB), 64 * kEps, "matmul");
    smat* P3 = smat_matmul3(A, B, E);  // A (B E)
    expect_dense_eq(dense_of(P3), dense_product(DA, dense_product(DB, DE)), 256 * kEps, "matmul3");
    smat* Pt = smat_matmul3_ABCt(A, B, C);  // A B C^T
    expect_dense_eq(dense_of(Pt), dense_product(dense_product(DA, DB), dense_trans(DC)), 256 * kEps, "ABCt");
    for (smat* M : {A, B, C, E, P, P3, Pt}) smat_free(M);
  }
  // Two terms in one column give one entry with their sum; 1 x 1 by 1 x 1.
  smat* A = from_rows(1, 2, false, {{{0, 2.0}, {1, 3.0}}});
  smat* B = from_rows(2, 1, false, {{{0, 5.0}}, {{0, 7.0}}});
  smat* P = smat_matmul(A, B);
  // 2 * 5 + 3 * 7 = 31, and integers this small are exact in double, so plain equality is used.
  EXPECT_EQ(rows_of(P), (std::vector<std::vector<std::pair<int, double>>>{{{0, 31.0}}}));
  smat* S = from_rows(2, 2, true, {{{0, 1.0}}, {{1, 1.0}}});
  // The shapes fit here, so the symmetric storage is the reason for the refusal. In the next call
  // the storage is general but 2 x 1 by 2 x 1 has inner sizes 1 and 2.
  expect_failure([&] { smat_matmul(S, S); });
  expect_failure([&] { smat_matmul(B, B); });
  for (smat* M : {A, B, P, S}) smat_free(M);
}

// Matrices small enough to work out by hand separate norms that are easily confused and fix what
// the getters return for entries that are mirrored or absent.
TEST_F(SmatArithmetic, WorkedCasesOfTheNormsSumsAndElements) {
  smat* S = from_rows(2, 2, true, {{{0, 2.0}, {1, 1.0}}, {{1, 3.0}}});  // [[2, 1], [1, 3]]
  // The off-diagonal 1 is stored once but counts twice: 4 + 1 + 1 + 9 = 15.
  EXPECT_DOUBLE_EQ(smat_frobenius_norm(S), std::sqrt(15.0));
  EXPECT_EQ(smat_inf_norm(S), 3.0);  // the largest modulus, not the largest row sum 4
  // im starts at 7 so that the 0 expected below can only come from the getter writing it for a
  // real matrix.
  double re = 0, im = 7;
  smat_get_ij_elem(S, 1, 0, &re, &im);
  EXPECT_EQ(re, 1.0);
  EXPECT_EQ(im, 0.0);
  // Entry (1, 0) lies below the diagonal and is not stored; both getters have to find it as (0,
  // 1).
  smat_get_ij_elem_ex(S, 1, 0, &re, &im);
  EXPECT_EQ(re, 1.0);
  smat* G = from_rows(2, 2, false, {{{0, 1.0}, {1, -2.0}}, {{0, 3.0}}});  // [[1, -2], [3, 0]]
  EXPECT_EQ(smat_inf_norm(G), 3.0);
  // Signed row sums are -1 and 3, so the norm is 1 + 3 = 4, while both absolute row sums are 3.
  EXPECT_EQ(smat_row_sum_norm(G), 4.0);
  smat_get_ij_elem(G, 1, 1, &re, &im);
  EXPECT_EQ(re, 0.0);
  smat_get_ij_elem_ex(G, 1, 1, &re, &im);
  // For an absent entry this getter returns a tiny nonzero value, where the plain one returns 0.
  EXPECT_EQ(re, 2.2250738585072014e-308);
  expect_failure([&] { smat_row_sum_norm(S); });
  // A symmetric matrix less itself: general, full storage, all values 0.
  smat* Z = smat_sub(S, S);
  EXPECT_EQ(Z->sym, 0);
  EXPECT_EQ(rows_of(Z), (std::vector<std::vector<std::pair<int, double>>>{{{0, 0.0}, {1, 0.0}}, {{0, 0.0}, {1, 0.0}}}));
  // Disjoint patterns: the union; an exact cancellation keeps its 0.
  smat* X = from_rows(2, 3, false, {{{0, 1.0}, {2, 4.0}}, {{1, 2.0}}});
  smat* Y = from_rows(2, 3, false, {{{1, 5.0}, {2, -4.0}}, {}});
  smat* XY = smat_add(X, Y);
  EXPECT_EQ(rows_of(XY),
            (std::vector<std::vector<std::pair<int, double>>>{{{0, 1.0}, {1, 5.0}, {2, 0.0}}, {{1, 2.0}}}));
  expect_failure([&] { smat_add(S, G); });  // storage differs
  // An entry of 1e-40 equals an absent one.
  smat* T = from_rows(2, 3, false, {{{0, 1.0}, {1, 1e-40}, {2, 4.0}}, {{1, 2.0}}});
  // The patterns differ in (0, 1), so equality goes by value with a small allowance: 1e-40 is
  // ignored, while the change of 1e-12 in the random test is noticed.
  EXPECT_EQ(smat_equal(X, T), 1);
  for (smat* M : {S, G, Z, X, Y, XY, T}) smat_free(M);
}

TEST_F(SmatArithmetic, DiagonalAndElementwiseScalingsAndCountsAgreeWithTheDenseMatrix) {
  const int n = 9;
  Dense D = random_dense(n, n, false, false, 0.4, 81);
  // Even rows then get 1, 3, 5, 7, 9 and odd rows store no diagonal. The diagonal routines thus
  // meet both cases and must not insert an entry where none is stored.
  for (int i = 0; i < n; ++i) D.at(i, i) = 0.0;
  for (int i = 0; i < n; i += 2) D.at(i, i) = 1.0 + i;  // odd rows without a diagonal
  smat* A = to_smat(D, false);
  vec* u = random_vec(n, false, 82);
  vec* v = random_vec(n, false, 83);
  vec* w = random_vec(3, false, 84);
  const double tol = 64 * kEps;
  using Change = std::function<void(smat*)>;
  using Entry = std::function<cplx(int, int, cplx)>;  // the new value of a stored entry
  // Pairs an in-place change with the value it should leave in a stored entry, given row, column
  // and old value.
  struct Case {
    const char* what;
    Change change;
    Entry entry;
  };
  // The lambdas capture u, v and w by reference, so the vectors must live until the loop is done.
  // In the last case w has length 3 and offset 4, covering rows 4 to 6: row 4 gains 2 w[0], row 6
  // gains 2 w[2], and row 5 has no diagonal to change.
  const std::vector<Case> cases{
      {"scale_exp", [&](smat* M) { smat_scale_exp(M, u, v); },
       [&](int i, int j, cplx z) { return z * std::exp(u->v[i] + v->v[j]); }},
      {"scale_left", [&](smat* M) { smat_scale_left(M, u); }, [&](int i, int, cplx z) { return u->v[i] * z; }},
      {"add_r2", [&](smat* M) { smat_add_r2(M, u, v); }, [&](int i, int j, cplx z) { return z + u->v[i] + v->v[j]; }},
      {"scale_diag", [&](smat* M) { smat_scale_diag(M, 3.0); },
       [&](int i, int j, cplx z) { return i == j ? 3.0 * z : z; }},
      {"add_diag", [&](smat* M) { smat_add_diag(M, 0.5); }, [&](int i, int j, cplx z) { return i == j ? z + 0.5 : z; }},
      {"add_diag_vec", [&](smat* M) { smat_add_diag_vec(M, w, 4, 2.0); },
       [&](int i, int j, cplx z) { return i == j && i >= 4 && i < 7 ? z + 2.0 * w->v[i - 4] : z; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    smat* M = smat_copy(A);
    c.change(M);
    // Starting from D leaves absent entries at 0; only nonzero ones get the new value, which also
    // tests that the additive changes do not fill in the pattern.
    Dense want = D;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        if (D.at(i, j) != 0.0) want.at(i, j) = c.entry(i, j, D.at(i, j));
    expect_dense_eq(dense_of(M), want, tol, c.what);
    smat_free(M);
  }
  // Offset 7 plus length 3 reaches row 10 of a matrix with 9, which must be refused. A has to come
  // through unchanged, as the counts below still compare it with D.
  expect_failure([&] { smat_add_diag_vec(A, w, 7, 1.0); });

  // Squared row sums of B B^T, and of the trailing columns for the leading rows.
  vec* bbt = smat_matmul_diag_BBt(A);
  vec* kkt = smat_matmul_diag_BBt_kkt(A, 5);
  for (int i = 0; i < n; ++i) {
    double all = 0, trailing = 0;
    for (int j = 0; j < n; ++j) {
      all += std::norm(D.at(i, j));
      if (j >= 5) trailing += std::norm(D.at(i, j));
    }
    EXPECT_NEAR(bbt->v[i], all, tol);
    // The second vector splits the matrix at 5: rows 0 to 4 sum their squares over columns 5 to 8,
    // and the remaining rows must be 0.
    EXPECT_NEAR(kkt->v[i], i < 5 ? trailing : 0.0, tol);
  }
  // Diagonal dominance by rows and columns, and the inverse of a diagonal matrix.
  int rows = 0, cols = 0;
  for (int i = 0; i < n; ++i) {
    double off_r = 0, off_c = 0;
    for (int j = 0; j < n; ++j)
      if (j != i) off_r += std::abs(D.at(i, j)), off_c += std::abs(D.at(j, i));
    // Equality counts as dominant, so a row without a diagonal still counts if all its other
    // entries are 0. The bool adds 0 or 1.
    rows += off_r <= std::abs(D.at(i, i));
    cols += std::abs(D.at(i, i)) >= off_c;
  }
  EXPECT_EQ(smat_get_num_diag_dominant_rows(A), static_cast<std::uint32_t>(rows));
  EXPECT_EQ(smat_get_num_diag_dominant_cols(A), static_cast<std::uint32_t>(cols));
  smat* Dg = from_rows(3, 3, false, {{{0, 2.0}}, {{1, -4.0}}, {{2, 0.5}}});
  smat* Di = smat_invert_diag(Dg);
  EXPECT_EQ(rows_of(Di), (std::vector<std::vector<std::pair<int, double>>>{{{0, 0.5}}, {{1, -0.25}}, {{2, 2.0}}}));
  smat* E = from_rows(3, 3, false, {{{0, 1.0}, {2, 1.0}}, {{1, 1.0}}, {{0, 1.0}}});
  smat_scale_diag_matrix(E, Dg);
  // The diagonal multiplies from the left, by rows: (0, 2) becomes 1 * 2 = 2, where scaling by
  // columns would give 0.5.
  EXPECT_EQ(rows_of(E), (std::vector<std::vector<std::pair<int, double>>>{{{0, 2.0}, {2, 2.0}}, {{1, -4.0}}, {{0, 0.5}}}));
  for (vec* x : {u, v, w, bbt, kkt}) vec_release(x);
  for (smat* M : {A, Dg, Di, E}) smat_free(M);
}

// The returned number and the printed text are both pinned, so a change of number format or
// wording in the report fails here too.
TEST_F(SmatArithmetic, TheResidualReportGivesTheRelativeResidual) {
  smat* A = from_rows(2, 2, false, {{{0, 2.0}, {1, 1.0}}, {{1, 3.0}}});
  vec* x = vec_new(2);
  vec* b = vec_new(2);
  x->v[0] = 1.0, x->v[1] = 1.0;
  b->v[0] = 3.0, b->v[1] = 5.0;  // A x = (3, 3): residual (0, 2)
  // The residual norm is 2 and |b| = sqrt(9 + 25) = sqrt(34), which gives about 0.343.
  EXPECT_NEAR(print_residual(A, x, b), 2.0 / std::sqrt(34.0), 4 * kEps);
  const std::string found = log();
  EXPECT_NE(found.find("Relative residual against original matrix:  3.429972e-01   |b - Ax| / |b|"), std::string::npos)
      << found;
  // The |A| reported is the largest absolute column sum, 1 + 3 = 4; both row sums are only 3.
  EXPECT_NE(found.find("|A|: 4.000000e+00   |b|: 5.830952e+00"), std::string::npos);
  vec_release(x);
  vec_release(b);
  smat_free(A);
}

// Symmetric storage must give the same sweep as general storage, so entries below the diagonal
// have to take part although they are not stored.
TEST_F(SmatArithmetic, DampedJacobiIsTheJacobiSweepOfTheFullMatrix) {
  for (bool sym : {false, true}) {
    Dense D = random_dense(8, 8, false, sym, 0.4, 61);
    // The sweep divides by each diagonal, so every row gets a nonzero one, from 4 to 11.
    for (int i = 0; i < 8; ++i) D.at(i, i) = 4.0 + i;
    smat* A = to_smat(D, sym);
    vec* x = random_vec(8, false, 62);
    vec* b = random_vec(8, false, 63);
    // The expected values are computed before the call, which overwrites x. Each uses only the old
    // x, so a sweep that read entries already updated would differ.
    std::vector<double> want(8);
    const double omega = 0.8;
    for (int i = 0; i < 8; ++i) {
      double s = b->v[i];
      for (int j = 0; j < 8; ++j)
        if (j != i) s -= D.at(i, j).real() * x->v[j];
      want[i] = (1 - omega) * x->v[i] + omega * s / D.at(i, i).real();
    }
    smat_damped_jacobi(A, x, b, omega);
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(x->v[i], want[i], 64 * kEps);
    vec_release(x);
    vec_release(b);
    smat_free(A);
  }
  // A diagonal matrix: x = D^-1 b in one sweep of omega 1.
  smat* Dg = from_rows(2, 2, false, {{{0, 2.0}}, {{1, 4.0}}});
  vec* x = vec_new_zero(2, 0);
  vec* b = vec_new(2);
  b->v[0] = 1.0;
  b->v[1] = 1.0;
  smat_damped_jacobi(Dg, x, b, 1.0);
  // From x = 0 the off-diagonal sum vanishes and omega 1 drops the old value, leaving 1 / 2 and 1
  // / 4 exactly.
  EXPECT_EQ(x->v[0], 0.5);
  EXPECT_EQ(x->v[1], 0.25);
  smat* M = from_rows(2, 2, false, {{{1, 2.0}}, {{1, 4.0}}});
  expect_failure([&] { smat_damped_jacobi(M, x, b, 1.0); });  // row 0 has no diagonal
  vec_release(x);
  vec_release(b);
  smat_free(Dg);
  smat_free(M);
}

// ---------------------------------------------------------------------------------------
// 2.112: transposition, storage forms and permutations against the dense reference.
TEST_F(SmatStorage, TranspositionExpansionAndPermutationAgreeWithTheDenseMatrix) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(name_of(kind));
    const int n = 11;
    Dense D = random_dense(n, n, kind.cpx, kind.sym, 0.3, 71, true);
    smat* A = to_smat(D, kind.sym, kind.layout);

    // The tolerance is 0 here and in the comparisons below, because these routines move values and
    // do no arithmetic on them.
    smat* T = smat_copy_trans(A);
    expect_dense_eq(dense_of(T), dense_trans(D), 0.0, "copy_trans");
    smat_free(T);

    // Column sort of rows stored in reverse: sorted rows, each value with its column.
    {
      smat* R = smat_copy(A);
      // A complex entry takes two neighbouring doubles, so entry k starts at a[2 k] and both parts
      // must move with its column.
      const int w = kind.cpx ? 2 : 1;
      for (int i = 0; i < n; ++i)
        for (int lo = R->ia[i], hi = R->ia[i + 1] - 1; lo < hi; ++lo, --hi) {
          std::swap(R->ja[lo], R->ja[hi]);
          for (int c = 0; c < w; ++c) std::swap(R->a[w * lo + c], R->a[w * hi + c]);
        }
      smat_column_sort(R);
      EXPECT_TRUE(rows_sorted(R));
      expect_dense_eq(dense_of(R), D, 0.0, "column_sort");
      // Where the rows were sorted to begin with, sorting the reversed copy must bring back the
      // very same arrays.
      if (kind.layout == Layout::sorted) {
        EXPECT_TRUE(std::equal(R->ja, R->ja + R->nnz, A->ja));
        EXPECT_TRUE(std::equal(R->a, R->a + w * R->nnz, A->a));
      }
      smat_free(R);
    }

    // Full storage with its map: every entry's value is the value of its source.
    std::vector<std::int32_t> map(2 * A->nnz + 1, -1);
    // The map gives, for each entry of F, its position in A. It is sized for 2 nnz entries because
    // mirroring can at most double the count.
    smat* F = smat_copy_full_structure(A, 1, map.data());
    EXPECT_EQ(F->sym, 0);
    EXPECT_EQ(F->nnz, static_cast<std::uint32_t>(F->ia[F->m]));
    expect_dense_eq(dense_of(F), D, 0.0, "copy_full_structure");
    if (kind.layout != Layout::diagonal_later) {
      EXPECT_TRUE(rows_sorted(F));
    }
    const int w = kind.cpx ? 2 : 1;
    // A mirrored entry repeats its source exactly, so for complex matrices the symmetry is without
    // conjugation.
    for (std::uint32_t k = 0; k < F->nnz; ++k)
      for (int c = 0; c < w; ++c) EXPECT_EQ(F->a[w * k + c], A->a[w * map[k] + c]);
    smat* G = smat_copy(A);
    smat_to_full_structure(G, 1, nullptr);
    expect_dense_eq(dense_of(G), D, 0.0, "to_full_structure");
    smat_free(G);
    smat_free(F);

    // P A P^T: entry (i, j) moves to (p[i], p[j]).
    perm* p = random_perm(n, 72);
    smat* P = smat_copy_permute(A, p);
    EXPECT_EQ(P->sym, kind.sym ? 1 : 0);
    EXPECT_EQ(P->is_complex, kind.cpx ? 1 : 0);
    EXPECT_TRUE(rows_sorted(P));
    // Permuting can carry a stored entry below the diagonal; it must then be stored at the
    // mirrored place, keeping both the upper triangle and the sorted rows.
    if (kind.sym) {
      EXPECT_TRUE(upper_only(P));
    }
    Dense want(n, n, kind.cpx);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) want.at(p->p[i], p->p[j]) = D.at(i, j);
    expect_dense_eq(dense_of(P), want, 0.0, "copy_permute");
    smat* Q = smat_copy(A);
    // A nonzero npos is planted so that the test can see the in-place permutation reset it to 0.
    Q->npos = 4;
    smat_permute(Q, p);
    // The operator inside the matrix points back to the matrix that owns it, and this must still
    // hold after the contents have been replaced.
    EXPECT_EQ(Q->linop.data, Q);
    EXPECT_EQ(Q->npos, 0);
    expect_dense_eq(dense_of(Q), want, 0.0, "permute");
    smat_free(Q);
    smat_free(P);

    // Moving only rows or only columns breaks symmetry, so these routines are exercised on general
    // storage alone.
    if (!kind.sym) {
      // Columns alone, rows alone.
      smat* C = smat_copy(A);
      smat_permute_columns(C, p);
      EXPECT_TRUE(rows_sorted(C));
      Dense wc(n, n, kind.cpx), wr(n, n, kind.cpx);
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          wc.at(i, p->p[j]) = D.at(i, j);
          wr.at(p->p[i], j) = D.at(i, j);
        }
      expect_dense_eq(dense_of(C), wc, 0.0, "permute_columns");
      smat* R = smat_copy_permute_rows(A, p);
      expect_dense_eq(dense_of(R), wr, 0.0, "copy_permute_rows");
      // The A + A^T pattern.
      smat* Sy = smat_copy_structure(A);
      smat_symmetrize_structure(Sy);
      EXPECT_TRUE(rows_sorted(Sy));
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          const bool stored = std::find(Sy->ja + Sy->ia[i], Sy->ja + Sy->ia[i + 1], j) != Sy->ja + Sy->ia[i + 1];
          // A position is expected if either triangle has it. Diagonals count only where D has
          // one: building the pattern must not add them.
          EXPECT_EQ(stored, D.at(i, j) != 0.0 || (i != j && D.at(j, i) != 0.0)) << i << ", " << j;
        }
      // The upper part.
      smat* U = smat_copy(A);
      smat_to_symmetric_structure(U);
      EXPECT_EQ(U->sym, 1);
      EXPECT_TRUE(upper_only(U));
      for (smat* M : {C, R, Sy, U}) smat_free(M);
    }
    perm_free(p);
    smat_free(A);
  }
}

// Hand-written matrices fix the exact stored order, position maps and counts, which a dense
// comparison cannot see.
TEST_F(SmatStorage, WorkedCasesOfTheStorageForms) {
  using Rows = std::vector<std::vector<std::pair<int, double>>>;
  // Transposition of the 2 x 3 (0,2)=1, (1,0)=2.
  smat* A = from_rows(2, 3, false, {{{2, 1.0}}, {{0, 2.0}}});
  smat_trans(A);
  EXPECT_EQ(A->m, 3u);
  EXPECT_EQ(A->n, 2u);
  // The operator carries its own copy of the dimensions, which must follow when the matrix turns
  // from 2 x 3 into 3 x 2.
  EXPECT_EQ(A->linop.m, 3);
  EXPECT_EQ(A->linop.data, A);
  EXPECT_EQ(rows_of(A), (Rows{{{1, 2.0}}, {}, {{0, 1.0}}}));
  smat_free(A);

  // Full storage of (0,0), (0,2), (1,1), (2,2): rows {0, 2}, {1}, {0, 2}, nnz 5; the
  // mirrored (2,0) maps to the position of (0,2).
  smat* S = from_rows(3, 3, true, {{{0, 1.0}, {2, 2.0}}, {{1, 3.0}}, {{2, 4.0}}});
  std::vector<std::int32_t> map(8, -1);
  smat_to_full_structure(S, 1, map.data());
  EXPECT_EQ(S->nnz, 5u);
  EXPECT_EQ(S->sym, 0);
  EXPECT_EQ(rows_of(S), (Rows{{{0, 1.0}, {2, 2.0}}, {{1, 3.0}}, {{0, 2.0}, {2, 4.0}}}));
  EXPECT_EQ(map[3], 1);
  EXPECT_EQ(std::vector<std::int32_t>(map.begin(), map.begin() + 5), (std::vector<std::int32_t>{0, 1, 2, 1, 3}));
  // One pointer takes each counting result in turn and is freed before the next. The perm serves
  // here as a plain integer array, not as a permutation.
  perm* counts = nullptr;
  smat_free(S);

  // Row 1 stores (1,2) before (1,1): the diagonal is found by its column and (1,2) is
  // mirrored; an empty row is no problem.
  smat* L = from_rows(4, 4, true, {{{0, 1.0}}, {{2, 5.0}, {1, 3.0}}, {{2, 4.0}}, {}});
  smat* LF = smat_copy_full_structure(L, 1, nullptr);
  // Row 1 keeps its stored order, 2 before 1, so expansion does not sort. Row 2 gains the mirrored
  // 5 ahead of its diagonal, and empty row 3 causes the warning checked next.
  EXPECT_EQ(rows_of(LF), (Rows{{{0, 1.0}}, {{2, 5.0}, {1, 3.0}}, {{1, 5.0}, {2, 4.0}}, {}}));
  EXPECT_NE(log().find("WARNING: Matrix has incomplete diagonal!"), std::string::npos);
  smat_free(LF);
  counts = smat_get_row_nnzs(L);
  EXPECT_EQ(std::vector<int>(counts->p, counts->p + 4), (std::vector<int>{1, 2, 2, 0}));
  perm_free(counts);
  smat_free(L);

  // Symmetric storage counts of the 3 x 3 above, per full row.
  smat* S3 = from_rows(3, 3, true, {{{0, 1.0}, {2, 2.0}}, {{1, 3.0}}, {{2, 4.0}}});
  counts = smat_get_row_nnzs(S3);
  EXPECT_EQ(std::vector<int>(counts->p, counts->p + 3), (std::vector<int>{2, 1, 2}));
  perm_free(counts);
  counts = smat_get_row_nnzs_L(S3);
  // The lower and upper counts both include the diagonal, so together they exceed the full count
  // by one per row: 1 + 2 = 2 + 1 in row 0.
  EXPECT_EQ(std::vector<int>(counts->p, counts->p + 3), (std::vector<int>{1, 1, 2}));
  perm_free(counts);
  counts = smat_get_row_nnzs_U(S3);
  EXPECT_EQ(std::vector<int>(counts->p, counts->p + 3), (std::vector<int>{2, 1, 1}));
  perm_free(counts);
  // The strictly lower triangle by rows, with the map to the sources.
  std::vector<std::int32_t> pta_map(2, -1);
  smat* PT = smat_sym_trans_pta(S3, pta_map.data());
  // Only (2, 0) lies strictly below the diagonal, so the row pointers stay at 0 until row 2. The
  // result is a pattern with no value array, and the map points to (0, 2), at position 1 in S3.
  EXPECT_EQ(PT->nnz, 1u);
  EXPECT_EQ(PT->a, nullptr);
  EXPECT_EQ(std::vector<int>(PT->ia, PT->ia + 4), (std::vector<int>{0, 0, 0, 1}));
  EXPECT_EQ(PT->ja[0], 0);
  EXPECT_EQ(pta_map[0], 1);
  smat_free(PT);
  smat* NoDiag = from_rows(2, 2, true, {{{1, 1.0}}, {{1, 1.0}}});
  expect_failure([&] { smat_sym_trans_pta(NoDiag, nullptr); });
  smat_free(NoDiag);

  // Symmetric p = (1, 0) on (0,0)=1, (0,1)=2, (1,1)=3 gives (0,0)=3, (0,1)=2, (1,1)=1.
  smat* P2 = from_rows(2, 2, true, {{{0, 1.0}, {1, 2.0}}, {{1, 3.0}}});
  perm* swap = perm_new(2);
  swap->p[0] = 1;
  swap->p[1] = 0;
  smat* PP = smat_copy_permute(P2, swap);
  // (0, 1) moves to (1, 0), which is below the diagonal, so it is stored as (0, 1) again while the
  // two diagonals change places.
  EXPECT_EQ(rows_of(PP), (Rows{{{0, 3.0}, {1, 2.0}}, {{1, 1.0}}}));
  perm* same = perm_new(3);
  perm_ident(same);
  smat* I = smat_copy_permute(S3, same);
  EXPECT_EQ(rows_of(I), rows_of(S3));
  perm* bad = perm_new(2);
  bad->p[0] = 1;
  bad->p[1] = 1;
  // bad names index 1 twice and is no permutation; swap has length 2 while S3 is 3 x 3. Both must
  // be refused.
  expect_failure([&] { smat_copy_permute(P2, bad); });
  expect_failure([&] { smat_copy_permute(S3, swap); });
  for (smat* M : {P2, PP, I, S3}) smat_free(M);
  for (perm* q : {swap, same, bad}) perm_free(q);

  // The A + A^T pattern of {(0,1), (1,1)}; a symmetric pattern comes back as it was.
  smat* Y = from_rows(2, 2, false, {{{1, 1.0}}, {{1, 2.0}}});
  smat_symmetrize_structure(Y);
  // (1, 0) is added as the mirror of (0, 1), but (0, 0) is not, giving rows {1} and {0, 1}.
  EXPECT_EQ(std::vector<int>(Y->ia, Y->ia + 3), (std::vector<int>{0, 1, 3}));
  EXPECT_EQ(std::vector<int>(Y->ja, Y->ja + 3), (std::vector<int>{1, 0, 1}));
  smat_symmetrize_structure(Y);
  EXPECT_EQ(Y->nnz, 3u);
  EXPECT_EQ(std::vector<int>(Y->ja, Y->ja + 3), (std::vector<int>{1, 0, 1}));
  smat_free(Y);
}

// Each repair is checked for the stored rows and for its log message. take_log is used so that
// each step sees only its own messages.
TEST_F(SmatStorage, RowMaintenanceMergesDoublesAndFillsMissingDiagonals) {
  using Rows = std::vector<std::vector<std::pair<int, double>>>;
  smat* A = from_rows(3, 3, false, {{{1, 2.0}, {1, 3.0}}, {}, {{0, 1.0}, {2, 1.0}}});
  smat_eliminate_double_entries(A);
  EXPECT_EQ(rows_of(A), (Rows{{{1, 5.0}}, {}, {{0, 1.0}, {2, 1.0}}}));
  EXPECT_EQ(A->nnz, 3u);
  const std::string found = take_log();
  // The warning prints the sum reached, 2 + 3 = 5, followed by the value just added.
  EXPECT_NE(found.find("WARNING: Double entry: a(0,1) = 5.000000e+00, 3.000000e+00"), std::string::npos) << found;
  EXPECT_NE(found.find("Matrix had 1 inconsistent multiple entries.  Values were ADDED!"), std::string::npos);
  smat_free(A);

  // (0,1) alone: (0,0)=0, (0,1), (1,1)=0, and the report of 2.
  smat* Z = from_rows(2, 2, false, {{{1, 7.0}}, {}});
  smat_insert_zero_diags(Z);
  EXPECT_EQ(rows_of(Z), (Rows{{{0, 0.0}, {1, 7.0}}, {{1, 0.0}}}));
  EXPECT_NE(take_log().find("Filled in 2 missing diagonal entries."), std::string::npos);
  smat_free(Z);
  // Unsorted rows are sorted first; entries of equal column stay apart (unlike the lean copy).
  smat* U = from_rows(3, 3, false, {{{2, 1.0}, {1, 2.0}}, {{1, 4.0}}, {{1, 3.0}, {1, 5.0}}});
  smat_insert_zero_diags(U);
  EXPECT_EQ(rows_of(U), (Rows{{{0, 0.0}, {1, 2.0}, {2, 1.0}}, {{1, 4.0}}, {{1, 3.0}, {1, 5.0}, {2, 0.0}}}));
  smat_free(U);
  // Complex: zeros 0 + 0i, nothing at all when no diagonal is missing.
  smat* C = smat_new_nnz(2, 2, 1, 2);
  // Builds the single entry (0, 1) = 1 - i by hand, with its two parts in a[0] and a[1]. Both
  // later row pointers are 1, so row 1 is empty; ia[0] is left as smat_new_nnz set it.
  C->ja[0] = 1;
  C->a[0] = 1.0;
  C->a[1] = -1.0;
  C->ia[1] = 1;
  C->ia[2] = 1;
  smat_insert_zero_diags_cpx(C);
  EXPECT_EQ(C->nnz, 3u);
  // In row order the values are 0 + 0i, 1 - i, 0 + 0i: each new diagonal takes two doubles, and
  // the old entry moves up by one place.
  EXPECT_EQ(std::vector<double>(C->a, C->a + 6), (std::vector<double>{0, 0, 1, -1, 0, 0}));
  EXPECT_NE(take_log().find("Filled in 2 missing COMPLEX diagonal entries."), std::string::npos);
  // Run again with both diagonals present, it must neither add entries nor write to the log. The
  // empty log is meaningful because the message of the first run was taken out before.
  smat_insert_zero_diags_cpx(C);
  EXPECT_EQ(C->nnz, 3u);
  EXPECT_EQ(take_log(), "");
  smat_free(C);
}

}  // namespace
