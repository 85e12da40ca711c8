// The iterative library's sparse matrix `smat`: the record and its constructors, wrappers
// and index base, the checks of outside input, the fill-in search of the factor matrix,
// the column index, the printers, the linear-operator header, and the products against a
// dense reference (real and complex, general and upper-triangle storage, diagonals stored
// late or not at all) and against the public residual entry on every matrix of the sample
// set.
#include "iterative/linalg/smat.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "iterative/linalg/if_linop.h"
#include "iterative/precon/precon.h"
#include "iterative/runtime/mork_runtime.h"
#include "iterative/records_fixture.h"
#include "iterative/linalg/smat_fixture.h"
#include "support/alloc_injection.h"
#include "support/test_support.h"
#include "vandrix.h"

namespace {

using namespace vdx::test::smat_ref;
using vdx::mork::Failure;
using vdx::mork::FailureKind;
using vdx::test::expect_failure;

// The tests read the library's messages through log() and take_log(), inherited from the base;
// SmatProducts builds on this class for the parameterised products.
class SmatRecord : public vdx::test::MorkRecords {};

// ---------------------------------------------------------------------------------------
// Record and constructors.
TEST_F(SmatRecord, ConstructorsSetTheKindTheRowPointersAndTheOperatorHeader) {
  // Bit 0 of the type code means symmetric and bit 1 complex, so type 3 expects sym 1 and cpx 1.
  // The later tests build their codes the same way, as (complex ? 2 : 0) + (sym ? 1 : 0).
  struct Case {
    int type;
    int sym, cpx;
  };
  for (const Case c : {Case{0, 0, 0}, Case{1, 1, 0}, Case{2, 0, 1}, Case{3, 1, 1}}) {
    SCOPED_TRACE(c.type);
    // The three constructors differ in what they provide: row pointers alone, row pointers and
    // column indices, or indices and values. The symmetric types are made 3 x 4 too, so the
    // constructors must not insist on a square shape.
    smat* made[] = {smat_new(3, 4, c.type), smat_new_nnz_struct(3, 4, 5, c.type), smat_new_nnz(3, 4, 5, c.type)};
    for (smat* A : made) {
      EXPECT_EQ(A->m, 3u);
      EXPECT_EQ(A->n, 4u);
      EXPECT_EQ(A->sym, c.sym);
      EXPECT_EQ(A->is_complex, c.cpx);
      EXPECT_EQ(A->npos, 0);
      EXPECT_EQ(A->nneg, 0);
      EXPECT_EQ(A->nperturbed, 0);
      // The row pointers have m + 1 = 4 entries. They start at zero even when nnz is 5, so until a
      // caller fills them nnz is room for entries and each row reads as empty.
      for (int i = 0; i <= 3; ++i) EXPECT_EQ(A->ia[i], 0);
      EXPECT_EQ(A->linop.tag, 0x25109500);
      EXPECT_EQ(A->linop.m, 3);
      EXPECT_EQ(A->linop.n, 4);
      // The operator header sits inside the record and points back at it, which is how
      // linop_vecmul gets from the header to the matrix. A copied record therefore needs this
      // pointer set anew.
      EXPECT_EQ(A->linop.data, A);
      EXPECT_STREQ(A->linop.name, "new_mat");
      EXPECT_NE(A->linop.gemv, nullptr);
      EXPECT_NE(A->linop.gemv_trans, nullptr);
    }
    EXPECT_EQ(made[0]->nnz, 0u);
    EXPECT_EQ(made[0]->ja, nullptr);
    EXPECT_EQ(made[1]->nnz, 5u);
    EXPECT_EQ(made[1]->a, nullptr);
    EXPECT_NE(made[2]->a, nullptr);
    for (smat* A : made) smat_free(A);
    if (c.cpx) {
      // The complex constructor by symmetry flag gives the same record as its type code.
      smat* C = smat_new_cpx(3, 4, c.sym);
      EXPECT_EQ(C->m, 3u);
      EXPECT_EQ(C->n, 4u);
      EXPECT_EQ(C->sym, c.sym);
      EXPECT_EQ(C->is_complex, 1);
      EXPECT_EQ(C->nnz, 0u);
      for (int i = 0; i <= 3; ++i) EXPECT_EQ(C->ia[i], 0);
      EXPECT_EQ(C->linop.data, C);
      smat_free(C);
    }
  }
  // Room for one index and one value even without entries.
  smat* E = smat_new_nnz(3, 3, 0, 3);
  EXPECT_EQ(E->sym, 1);
  EXPECT_EQ(E->is_complex, 1);
  E->ja[0] = 7;
  E->a[0] = 1.0;
  smat_free(E);
  // Type codes end at 3, so 4 must be refused rather than read as some mix of the two bits.
  expect_failure([] { smat_new(2, 2, 4); });
  // Freeing null is tolerated and only logs a warning, which the next line looks for.
  smat_free(nullptr);
  EXPECT_NE(log().find("WARNING: Trying to free NULL matrix."), std::string::npos);
}

TEST_F(SmatRecord, WrappingOneBasedArraysConvertsThemAndTheFortranIndexingRestoresThemBitForBit) {
  std::vector<std::int32_t> ia{1, 3, 4}, ja{1, 2, 2};
  std::vector<double> a{4.0, 1.0, 3.0};
  // Wrapping shifts the caller's arrays in place, so the 1-based contents are kept here for the
  // bitwise comparison after the matrix has been shifted back.
  const auto ia0 = ia, ja0 = ja;
  // The last two arguments are the type code, 1 for real symmetric, and the index base, 1.
  // Conversion takes one off each index: ia {1, 3, 4} becomes {0, 2, 3}, whose last entry is the
  // nnz of 3.
  smat* A = smat_new_from(2, 2, ia.data(), ja.data(), a.data(), 1, 1);
  EXPECT_EQ(ia, (std::vector<std::int32_t>{0, 2, 3}));
  EXPECT_EQ(ja, (std::vector<std::int32_t>{0, 1, 1}));
  EXPECT_EQ(A->nnz, 3u);
  // The record uses the caller's arrays without copying them, so they must outlive it.
  EXPECT_EQ(A->ia, ia.data());
  EXPECT_EQ(smat_is_consistent(A), 1);
  // The wrapped matrix is an operator like any other: [[4, 1], [1, 3]] (1, 1) = (5, 4).
  vec* x = vec_new(2);
  vec_set(x, 1.0);
  // With a null result the operator makes a new vector, which the caller has to release.
  vec* y = linop_vecmul(nullptr, &A->linop, x);
  EXPECT_EQ(y->v[0], 5.0);
  EXPECT_EQ(y->v[1], 4.0);
  smat_to_fortran_indexing(A);
  EXPECT_EQ(std::memcmp(ia.data(), ia0.data(), ia.size() * sizeof(std::int32_t)), 0);
  EXPECT_EQ(std::memcmp(ja.data(), ja0.data(), ja.size() * sizeof(std::int32_t)), 0);
  // Only the record is released here. The index and value arrays belong to the std::vectors above,
  // so smat_free is the wrong call for a wrapped matrix.
  _mork_free(A);
  vec_release(x);
  vec_release(y);

  // Base 0 wraps as is; other bases and a 1-based ia[0] that is not 1 are refused.
  std::vector<std::int32_t> ia_c{0, 2, 3}, ja_c{0, 1, 1};
  // Complex values are stored as (real, imaginary) pairs, so three entries need six doubles: 1, 2
  // and 3 with zero imaginary parts.
  std::vector<double> z{1, 0, 2, 0, 3, 0};
  smat* C = smat_new_from_cpx(2, 2, ia_c.data(), ja_c.data(), z.data(), 0, 0);
  EXPECT_EQ(C->is_complex, 1);
  EXPECT_EQ(C->sym, 0);
  EXPECT_EQ(C->nnz, 3u);
  _mork_free(C);
  expect_failure([&] { smat_new_from(2, 2, ia_c.data(), ja_c.data(), a.data(), 0, 2); });
  expect_failure([&] { smat_new_from(2, 2, ia_c.data(), ja_c.data(), a.data(), 0, 1); });
  // The refusal has to come before the conversion. Had the base-1 call shifted first and checked
  // afterwards, these 0-based pointers would now hold {-1, 1, 2}.
  EXPECT_EQ(ia_c, (std::vector<std::int32_t>{0, 2, 3}));
}

TEST_F(SmatRecord, CopiesCarryValuesAndStructureButNotTheInertiaAndPointTheirHeaderAtThemselves) {
  Dense D = random_dense(5, 5, true, true, 0.5, 7);
  smat* A = to_smat(D, true);
  // The counts are made non-zero so that a copy which carried them along would show up in the sum
  // tested below.
  A->npos = 3;
  A->nneg = 2;
  A->nperturbed = 1;
  smat* C = smat_copy(A);
  EXPECT_EQ(C->linop.data, C);
  EXPECT_EQ(C->npos + C->nneg + C->nperturbed, 0);
  EXPECT_EQ(C->sym, 1);
  EXPECT_EQ(C->is_complex, 1);
  expect_dense_eq(dense_of(C), D, 0.0, "copy");
  smat* S = smat_copy_structure(A);
  EXPECT_EQ(S->a, nullptr);
  // A is complex, but a copy of its structure has no values and so counts as real.
  EXPECT_EQ(S->is_complex, 0);
  EXPECT_EQ(S->linop.data, S);
  smat* S2 = smat_copy(S);  // structure only: the structure
  EXPECT_EQ(S2->a, nullptr);
  EXPECT_EQ(std::vector<int>(S2->ja, S2->ja + S2->nnz), std::vector<int>(A->ja, A->ja + A->nnz));
  smat* R = smat_complex_to_real(A);
  EXPECT_EQ(R->is_complex, 0);
  // Entry k of a complex matrix has its real part at 2k and its imaginary part at 2k + 1; the
  // conversion keeps the former.
  for (std::uint32_t k = 0; k < A->nnz; ++k) EXPECT_EQ(R->a[k], A->a[2 * k]);
  // S2 had no values until now, so the reallocation must also create the value array. The write to
  // a[1] below uses the second of the two doubles it has to provide even for nnz 0.
  smat_realloc(S2, 0);  // room for one index and two doubles, values too
  EXPECT_EQ(S2->nnz, 0u);
  ASSERT_NE(S2->a, nullptr);
  S2->a[1] = 1.0;
  // Each copy owns its arrays, so all five matrices are freed separately.
  for (smat* M : {A, C, S, S2, R}) smat_free(M);
}

// ---------------------------------------------------------------------------------------
// Checks of outside input.
TEST_F(SmatRecord, ChecksReportWhatIsWrongAndReturnZero) {
  // The five flags are the expected returns of the four single checks and of smat_is_consistent.
  // The message must appear in the log of the single checks; an empty one means the log is not
  // examined.
  struct Case {
    const char* what;
    int sym;
    std::vector<int> ia, ja;
    std::vector<double> a;
    int ia_ok, ja_ok, diag_ok, sym_ok, consistent;
    const char* message;
  };
  // One input can fail several checks. In "repeated column", row 0 holds column 2 twice and no
  // column 0, so the diagonal check returns 0 as well. A stored zero on the diagonal is reported
  // but still passes, while a missing diagonal makes a matrix inconsistent only in symmetric
  // storage.
  const std::vector<Case> cases{
      {"consistent", 1, {0, 2, 3, 4}, {0, 2, 1, 2}, {1, 1, 1, 1}, 1, 1, 1, 1, 1, ""},
      {"empty row", 0, {0, 1, 1, 2}, {0, 2}, {1, 1}, 0, 1, 0, 1, 0, "ia[2] (1) <= ia[1] (1)"},
      {"repeated column", 0, {0, 2, 3, 4}, {2, 2, 1, 2}, {1, 1, 1, 1}, 1, 0, 0, 1, 0, "ja[0] (2) >= ja[1] (2) in row 0"},
      {"column n", 0, {0, 1, 2, 3}, {0, 1, 3}, {1, 1, 1}, 1, 0, 0, 1, 0, "ja[2] out of bounds: 3 (>= 3)"},
      {"zero diagonal", 1, {0, 1, 2, 3}, {0, 1, 2}, {1, 0, 1}, 1, 1, 1, 1, 1,
       "Matrix has 1 zero diagonal elements (first: 1)."},
      {"missing diagonal", 1, {0, 2, 3, 4}, {1, 2, 1, 2}, {1, 1, 1, 1}, 1, 1, 0, 1, 0,
       "Matrix has 1 missing diagonal elements (first: 0)."},
      {"lower entry", 1, {0, 1, 3, 4}, {0, 0, 1, 2}, {1, 1, 1, 1}, 1, 1, 1, 0, 0,
       "Symmetric matrix has element (1, 0) in lower part."},
      // A general matrix need not store its diagonal.
      {"general without diagonal", 0, {0, 1, 2, 3}, {1, 0, 0}, {1, 1, 1}, 1, 1, 0, 1, 1, ""},
      {"nnz", 0, {0, 1, 2, 3}, {0, 1, 2}, {1, 1, 1}, 0, 1, 1, 1, 0, "Matrix nnz not consistent!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The matrix wraps these copies, which lets the end of the loop compare them with the table
    // and show that the checks only read.
    std::vector<int> ia = c.ia, ja = c.ja;
    std::vector<double> a = c.a;
    smat* A = smat_new_from(3, 3, ia.data(), ja.data(), a.data(), c.sym, 0);
    // Wrapping takes nnz from the row pointers, so a mismatch has to be made by hand: 4 against
    // ia[3] = 3.
    if (std::string(c.what) == "nnz") A->nnz = 4;
    // Drops what was logged so far, so that `found` holds nothing but the messages of the four
    // checks.
    take_log();
    EXPECT_EQ(smat_check_ia(A), c.ia_ok);
    EXPECT_EQ(smat_check_ja(A), c.ja_ok);
    EXPECT_EQ(smat_check_diagonal(A), c.diag_ok);
    EXPECT_EQ(smat_check_structural_symmetry(A), c.sym_ok);
    // Taken before smat_is_consistent runs, so that its messages cannot stand in for one a single
    // check failed to give.
    const std::string found = take_log();
    EXPECT_EQ(smat_is_consistent(A), c.consistent);
    if (*c.message) {
      EXPECT_NE(found.find(c.message), std::string::npos) << found;
    }
    EXPECT_EQ(ia, c.ia);  // nothing changed
    EXPECT_EQ(ja, c.ja);
    _mork_free(A);
  }
}

TEST_F(SmatRecord, MpsConsistencyWantsUnitDiagonalsAndSmallerOffDiagonals) {
  // Both bounds have some slack and go by modulus: the diagonal -0.999 passes as a unit entry and
  // the off-diagonal 1.0005 as not larger than 1. The 1.01 written into entry (0, 1) below is
  // beyond it.
  smat* A = from_rows(2, 2, false, {{{0, 1.0}, {1, -0.5}}, {{0, 1.0005}, {1, -0.999}}});
  EXPECT_EQ(smat_is_mps_consistent(A), 1);
  A->a[1] = 1.01;
  EXPECT_EQ(smat_is_mps_consistent(A), 0);
  EXPECT_NE(log().find("MPS consistency failed for index (0, 1, 1.010000e+00)"), std::string::npos);
  smat_free(A);
}

// ---------------------------------------------------------------------------------------
// The factor matrix's fill-in search, on an allocator that refuses blocks of more than
// `g_entry_limit` + 1 doubles.
std::size_t g_entry_limit = 0;
// The limit is a global because the function receives nothing but a byte count. With a limit of
// 150, a block of 151 doubles (1208 bytes) is granted and anything larger gets null.
void* limited_allocate(std::size_t bytes) {
  return bytes > (g_entry_limit + 1) * sizeof(double) ? nullptr : std::malloc(bytes);
}
// A refusal leaves the old block valid and still owned by the caller, as a failed std::realloc
// does.
void* limited_reallocate(void* p, std::size_t bytes) {
  return bytes > (g_entry_limit + 1) * sizeof(double) ? nullptr : std::realloc(p, bytes);
}
// Must stay paired with the std::malloc and std::realloc used above.
void limited_release(void* p) { std::free(p); }

TEST_F(SmatRecord, TheFactorMatrixTakesTheLargestFillThatMemoryAllowsLessOneNnz) {
  const LmatAllocator limited{limited_allocate, limited_reallocate, limited_release};
  struct Case {
    std::size_t limit;  // doubles of one block that memory allows
    int type;
    std::uint32_t capacity;
  };
  // nnz 10: 150 entries allowed gives fill 15, kept at 14; a complex value takes two
  // doubles (fill 7, kept at 6); fill 2 and 1 are kept as they are.
  for (const Case c : {Case{150, 1, 140}, Case{150, 0, 140}, Case{1000, 1, 140}, Case{150, 3, 60}, Case{25, 1, 20},
                       Case{10, 1, 10}}) {
    SCOPED_TRACE(testing::Message() << c.limit << " type " << c.type);
    // Must be set before the constructor runs, since its search for a fill probes the allocator.
    g_entry_limit = c.limit;
    smat* L = Lmat_new_nnz_with(4, 4, 10, c.type, limited);
    // Limits 150 and 1000 both give 10 * 14 = 140, so fill 15 is the most that is tried, however
    // much memory there is. With limit 25, fill 2 needs 20 doubles and fits while fill 3 would
    // need 30, and a fill that small is not lowered.
    EXPECT_EQ(L->nnz, c.capacity);
    EXPECT_EQ(L->sym, c.type & 1);
    EXPECT_EQ(L->is_complex, c.type > 1 ? 1 : 0);
    for (int i = 0; i <= 4; ++i) EXPECT_EQ(L->ia[i], 0);
    EXPECT_EQ(L->linop.data, L);
    // The whole capacity is usable.
    for (std::uint32_t k = 0; k < L->nnz; ++k) L->ja[k] = 0;
    // A complex factor needs two doubles per entry, so type 3 with a capacity of 60 writes 120 of
    // them.
    for (std::uint32_t k = 0; k < L->nnz * (c.type > 1 ? 2u : 1u); ++k) L->a[k] = 0.0;
    smat_free(L);
  }
  // Not even fill 1: the memory failure, status 7.
  g_entry_limit = 5;
  // Caught by hand instead of through expect_failure because the kind and the status matter here.
  // A limit of 5 grants at most 6 doubles, fewer than the 10 that fill 1 needs.
  try {
    Lmat_new_nnz_with(4, 4, 10, 1, limited);
    ADD_FAILURE() << "no failure";
  } catch (const Failure& f) {
    EXPECT_EQ(f.kind(), FailureKind::memory);
    EXPECT_EQ(f.status(), 7);
  }
  smat* L = Lmat_new_nnz(3, 3, 4, 1);  // the system allocator grants fill 15
  // One below fill 15 is 14, and 4 * 14 = 56.
  EXPECT_EQ(L->nnz, 56u);
  smat_free(L);
}

// ---------------------------------------------------------------------------------------
// Column index and printers.
TEST_F(SmatRecord, TheColumnIndexListsEachColumnsEntriesInRowOrder) {
  Dense D = random_dense(9, 9, false, false, 0.3, 3);
  smat* A = to_smat(D, false);
  // Column j owns the slots col_start[j] up to col_start[j + 1]. For each slot, row gives the
  // entry's row and pos its place in the arrays ja and a of A.
  smat_col_index* ci = smat_col_index_new(A);
  EXPECT_EQ(ci->A, A);
  EXPECT_EQ(ci->col_start[0], 0);
  EXPECT_EQ(ci->col_start[9], static_cast<int>(A->nnz));
  for (int j = 0; j < 9; ++j) {
    // The expected rows come from the dense matrix with i ascending, so the comparison below tests
    // the order within a column as well as the contents.
    std::vector<int> rows;
    for (int i = 0; i < 9; ++i)
      if (D.at(i, j) != 0.0) rows.push_back(i);
    EXPECT_EQ(std::vector<int>(ci->row + ci->col_start[j], ci->row + ci->col_start[j + 1]), rows);
    for (int q = ci->col_start[j]; q < ci->col_start[j + 1]; ++q) {
      // Following pos back into A must land on an entry of this column and give its value, which
      // ties the index to A's own arrays.
      EXPECT_EQ(A->ja[ci->pos[q]], j);
      EXPECT_EQ(A->a[ci->pos[q]], D.at(ci->row[q], j).real());
    }
  }
  smat_col_index_free(ci);
  A->nnz += 1;  // a stored slot that is not an entry
  expect_failure([&] { smat_col_index_new(A); });
  // Restored before the release, so that A is freed with the count it was made with.
  A->nnz -= 1;
  smat_free(A);
}

TEST_F(SmatRecord, PrintersDrawSmallMatricesAndElideLongArrays) {
  smat* A = from_rows(2, 2, true, {{{0, 2.0}, {1, 1.0}}, {{1, 3.0}}});
  // The full print mirrors the upper entry, so 1.00 also shows at (1, 0), and each entry of this
  // real matrix is followed by 0.00. The structure print below shows what is stored, with a dot at
  // (1, 0).
  EXPECT_EQ(vdx::test::capture_fd(1, [&] { smat_print(A); }),
            "  2.00   0.00   1.00   0.00 \n  1.00   0.00   3.00   0.00 \n\n");
  EXPECT_EQ(vdx::test::capture_fd(1, [&] { smat_print_structure(A); }), "[][]\n .[]\n\n");
  smat_free(A);
  smat* W = smat_new_nnz(1, 41, 0, 0);
  // At 41 columns the plain print writes nothing, and the named one stops after its heading line.
  EXPECT_EQ(vdx::test::capture_fd(1, [&] { smat_print(W); }), "");
  EXPECT_EQ(vdx::test::capture_fd(1, [&] { smat_print_named(W, "W"); }), "Matrix W (1x41):\n");
  smat_free(W);
  smat* T = smat_new_nnz(100, 100, 0, 0);
  // Only the row pointers are filled, to get a long array of 101 numbers. The raw print shows the
  // first 20 (0 to 19) and the last 20 (81 to 100). Its header still says 0 entries because it
  // goes by nnz and not by ia[100].
  for (int i = 0; i <= 100; ++i) T->ia[i] = i;
  const std::string raw = vdx::test::capture_fd(1, [&] { smat_print_raw(T); });
  EXPECT_EQ(raw.substr(0, raw.find('\n')), "*A     = { 100, 100, 0, non-symmetric };");
  EXPECT_NE(raw.find("*A->ia = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, ..., 81, "),
            std::string::npos)
      << raw;
  EXPECT_NE(raw.find(", 99, 100 }"), std::string::npos);
  smat_free(T);
}

// ---------------------------------------------------------------------------------------
// Products against the dense reference: real and complex, general and symmetric storage,
// diagonals stored late or not at all, an empty row.
struct ProductCase {
  // The label identifies the case in messages; the remaining fields feed random_dense and to_smat.
  // An empty row is row 3, and with sym column 3 is cleared too.
  const char* what;
  int m, n;
  bool cpx, sym;
  Layout layout;
  bool empty_row;
};

// GoogleTest finds this overload by the argument's type and prints the label; without it a failure
// would show the struct as raw bytes.
void PrintTo(const ProductCase& c, std::ostream* os) { *os << c.what; }

class SmatProducts : public SmatRecord, public ::testing::WithParamInterface<ProductCase> {};

TEST_P(SmatProducts, EveryProductEqualsTheDenseProductWithoutConjugation) {
  const ProductCase& c = GetParam();
  Dense D = random_dense(c.m, c.n, c.cpx, c.sym, 0.4, 11, c.empty_row);
  // With Layout::no_diagonal this call also writes zeros into D, at rows 2, 5, 8 and 11 of a 12 x
  // 12 matrix. The dense products below must therefore be formed after it, or they would contain
  // diagonals that A does not store.
  smat* A = to_smat(D, c.sym, c.layout);
  vec* x = random_vec(c.n, c.cpx, 5);
  vec* xt = random_vec(c.m, c.cpx, 6);
  vec* y0 = random_vec(c.m, c.cpx, 7);
  vec* yt0 = random_vec(c.n, c.cpx, 8);
  const auto Ax = dense_mul(D, entries(x));
  const auto Atx = dense_mul(D, entries(xt), true);
  // The longest sum has max(m, n) products, plus one for the added y. For 9 x 9 this is 10, and at
  // scale 1 expect_close allows 4 * 11 * eps, about 9.8e-15. Scale 2 is used where a y is added.
  const int terms = std::max(c.m, c.n) + 1;
  const double alpha = 0.7, beta = -1.3;

  vec* y = smat_vecmul(nullptr, A, x);
  EXPECT_EQ(y->is_complex, c.cpx ? 1 : 0);
  expect_close(entries(y), Ax, terms, 1.0, "vecmul");
  // gemv: alpha A x + beta y0; beta 0 never reads y.
  vec* g = vec_copy(nullptr, y0);
  smat_gemv(A, x, g, alpha, beta);
  std::vector<cplx> want(c.m);
  for (int i = 0; i < c.m; ++i) want[i] = alpha * Ax[i] + beta * entries(y0)[i];
  expect_close(entries(g), want, terms, 2.0, "gemv");
  // A NaN times 0 is still NaN, so an implementation that multiplied the old y by beta = 0 would
  // spoil every entry. For complex vectors the next line sets both parts.
  vec_set(g, std::numeric_limits<double>::quiet_NaN());
  if (c.cpx) vec_set_cpx(g, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN());
  smat_gemv(A, x, g, alpha, 0.0);
  for (int i = 0; i < c.m; ++i) want[i] = alpha * Ax[i];
  expect_close(entries(g), want, terms, 1.0, "gemv beta 0");
  // gemv_trans: alpha A^T x + beta y0 (x of m entries, y of n).
  vec* gt = vec_copy(nullptr, yt0);
  smat_gemv_trans(A, xt, gt, alpha, beta);
  std::vector<cplx> want_t(c.n);
  for (int j = 0; j < c.n; ++j) want_t[j] = alpha * Atx[j] + beta * entries(yt0)[j];
  expect_close(entries(gt), want_t, terms, 2.0, "gemv_trans");
  // The add forms, the transposed product and the operator header.
  vec* s = vec_copy(nullptr, y0);
  smat_vecaddmul(s, A, x);
  for (int i = 0; i < c.m; ++i) want[i] = entries(y0)[i] + Ax[i];
  expect_close(entries(s), want, terms, 2.0, "vecaddmul");
  // Unlike smat_vecaddmul, the transposed add form accepts a null y and starts from zero, so the
  // result is the bare product.
  vec* st = smat_vecaddmul_trans(nullptr, A, xt);
  expect_close(entries(st), Atx, terms, 1.0, "vecaddmul_trans");
  vec* t = smat_vecmul_trans(nullptr, A, xt);
  expect_close(entries(t), Atx, terms, 1.0, "vecmul_trans");
  // The result is given in the matrix's kind, because vectors the operator makes itself are real
  // and would not suit a complex matrix.
  vec* l = c.cpx ? vec_new_cpx(c.m) : vec_new(c.m);
  linop_vecmul(l, &A->linop, x);
  expect_close(entries(l), Ax, terms, 1.0, "linop_vecmul");
  vec* lt = c.cpx ? vec_new_cpx(c.n) : vec_new(c.n);
  linop_vecmul_trans(lt, &A->linop, xt);
  expect_close(entries(lt), Atx, terms, 1.0, "linop_vecmul_trans");
  // The operator's add forms: onto a given y, and onto a new zero vector.
  vec* la = vec_copy(nullptr, y0);
  linop_vecaddmul(la, &A->linop, x);
  for (int i = 0; i < c.m; ++i) want[i] = entries(y0)[i] + Ax[i];
  expect_close(entries(la), want, terms, 2.0, "linop_vecaddmul");
  vec* lat = vec_copy(nullptr, yt0);
  linop_vecaddmul_trans(lat, &A->linop, xt);
  for (int j = 0; j < c.n; ++j) want_t[j] = entries(yt0)[j] + Atx[j];
  expect_close(entries(lat), want_t, terms, 2.0, "linop_vecaddmul_trans");
  if (!c.cpx) {  // the operator's new vectors are real
    vec* ln = linop_vecaddmul(nullptr, &A->linop, x);
    // The lengths are fatal checks because a new vector must take m entries for the product and n
    // for the transposed one; the rectangular cases tell the two apart.
    ASSERT_EQ(ln->n, c.m);
    expect_close(entries(ln), Ax, terms, 1.0, "linop_vecaddmul onto zero");
    vec* lnt = linop_vecaddmul_trans(nullptr, &A->linop, xt);
    ASSERT_EQ(lnt->n, c.n);
    expect_close(entries(lnt), Atx, terms, 1.0, "linop_vecaddmul_trans onto zero");
    vec_release(ln);
    vec_release(lnt);
  }
  for (vec* v : {x, xt, y0, yt0, y, g, gt, s, st, t, l, lt, la, lat}) vec_release(v);
  smat_free(A);
}

// Names are built from the index because the labels contain spaces and commas, which GoogleTest
// does not allow in test names. The rectangular shapes would expose a mix-up of m and n that a
// square matrix hides.
INSTANTIATE_TEST_SUITE_P(
    Storage, SmatProducts,
    ::testing::Values(ProductCase{"real general", 9, 9, false, false, Layout::sorted, false},
                      ProductCase{"real general 6x11 with an empty row", 6, 11, false, false, Layout::sorted, true},
                      ProductCase{"real general 11x6", 11, 6, false, false, Layout::sorted, false},
                      ProductCase{"complex general 7x10", 7, 10, true, false, Layout::sorted, false},
                      ProductCase{"real symmetric", 12, 12, false, true, Layout::sorted, true},
                      ProductCase{"real symmetric, diagonals later", 12, 12, false, true, Layout::diagonal_later, false},
                      ProductCase{"real symmetric, missing diagonals", 12, 12, false, true, Layout::no_diagonal, false},
                      ProductCase{"complex symmetric", 12, 12, true, true, Layout::sorted, true},
                      ProductCase{"complex symmetric, diagonals later", 12, 12, true, true, Layout::diagonal_later,
                                  false},
                      ProductCase{"complex symmetric, missing diagonals", 12, 12, true, true, Layout::no_diagonal,
                                  false}),
    [](const ::testing::TestParamInfo<ProductCase>& info) { return "Case" + std::to_string(info.index); });

TEST_F(SmatRecord, WorkedProductsOfSymmetricStorage) {
  // [[2, 1], [1, 3]] (1, 1) = (3, 4), with row 0's diagonal stored first or second.
  for (bool late : {false, true}) {
    // from_rows keeps the given order, so the late form stores row 0 as columns 1, 0. The diagonal
    // has to be recognised by its column: taking the first entry for it would swap the roles of 1
    // and 2.
    smat* A = late ? from_rows(2, 2, true, {{{1, 1.0}, {0, 2.0}}, {{1, 3.0}}})
                   : from_rows(2, 2, true, {{{0, 2.0}, {1, 1.0}}, {{1, 3.0}}});
    vec* x = vec_new(2);
    vec_set(x, 1.0);
    vec* y = smat_vecmul(nullptr, A, x);
    // Exact comparison is fine, since sums of small integers do not round: 2 + 1 = 3, and 1 from
    // the mirrored entry plus 3 gives 4.
    EXPECT_EQ(y->v[0], 3.0);
    EXPECT_EQ(y->v[1], 4.0);
    vec_release(x);
    vec_release(y);
    smat_free(A);
  }
  // Complex symmetric a_01 = i: y_0 = i x_1, y_1 = i x_0 (no conjugation).
  smat* C = smat_new_nnz(2, 2, 1, 3);
  C->ja[0] = 1;
  C->a[0] = 0.0;
  C->a[1] = 1.0;
  // The row pointers become {0, 1, 1}: row 0 holds the single entry (0, 1) and row 1 is empty, so
  // y_1 comes from the mirrored entry alone.
  C->ia[1] = 1;
  C->ia[2] = 1;
  vec* x = vec_new_cpx(2);
  x->v[0] = 2.0;
  x->v[1] = 0.0;
  x->v[2] = 0.0;
  x->v[3] = 5.0;  // x = (2, 5i)
  vec* y = smat_vecmul(nullptr, C, x);
  // Conjugating the entry would give -i * 5i = +5 here, so the sign shows which product was
  // formed.
  EXPECT_EQ(cplx(y->v[0], y->v[1]), cplx(-5.0, 0.0));  // i * 5i
  EXPECT_EQ(cplx(y->v[2], y->v[3]), cplx(0.0, 2.0));   // i * 2
  vec_release(x);
  vec_release(y);
  smat_free(C);
}

TEST_F(SmatRecord, ResidualsOfExactSolutionsVanish) {
  for (bool cpx : {false, true}) {
    Dense D = random_dense(15, 15, cpx, true, 0.3, 21);
    smat* A = to_smat(D, true);
    vec* x = random_vec(15, cpx, 2);
    // b is made by the same product that the residual repeats, so what remains is rounding,
    // bounded by 16 = 15 terms + 1 times eps and the largest entry of b.
    vec* b = smat_vecmul(nullptr, A, x);
    vec* r = smat_calc_residual(nullptr, A, x, b);
    vec* r2 = linop_calc_residual(nullptr, &A->linop, x, b);
    EXPECT_LE(vec_inf_norm(r), 0.0 + 16 * kEps * vec_inf_norm(b));
    EXPECT_LE(vec_inf_norm(r2), 16 * kEps * vec_inf_norm(b));
    for (vec* v : {x, b, r, r2}) vec_release(v);
    smat_free(A);
  }
}

TEST_F(SmatRecord, ProductsAllocateNothingWhenTheCallerGivesTheResult) {
  Dense D = random_dense(50, 50, false, true, 0.2, 4);
  smat* A = to_smat(D, true);
  vec* x = random_vec(50, false, 1);
  vec* y = random_vec(50, false, 2);
  // Each call writes into the y it is given; a null result would have to allocate. Both the beta =
  // 0 and the beta != 0 paths are run, along with the transposed and operator forms.
  const std::int64_t count = vdx::test::count_allocations([&] {
    for (int k = 0; k < 5; ++k) {
      smat_gemv(A, x, y, 1.5, 0.5);
      smat_gemv(A, x, y, 1.0, 0.0);
      smat_vecmul(y, A, x);
      smat_gemv_trans(A, x, y, 1.0, 2.0);
      linop_vecmul(y, &A->linop, x);
    }
  });
  EXPECT_EQ(count, 0);
  vec_release(x);
  vec_release(y);
  smat_free(A);
}

TEST_F(SmatRecord, ProductsRefuseOperandsOfTheWrongLengthOrKind) {
  smat* A = from_rows(2, 3, false, {{{0, 1.0}, {2, 1.0}}, {{1, 1.0}}});
  vec* x3 = vec_new_zero(3, 0);
  vec* x2 = vec_new_zero(2, 0);
  vec* c3 = vec_new_zero(3, 1);
  expect_failure([&] { smat_vecmul(nullptr, A, x2); });
  // A is 2 x 3, so x needs 3 entries and y needs 2; here x fits and y is too long. In the next
  // call the lengths fit and the complex x does not suit a real matrix.
  expect_failure([&] { smat_gemv(A, x3, x3, 1.0, 0.0); });
  expect_failure([&] { smat_gemv(A, c3, x2, 1.0, 0.0); });
  expect_failure([&] { smat_gemv_trans(A, x3, x2, 1.0, 0.0); });  // x must have m entries, y n
  // x has the right length, so it is the null y that is refused.
  expect_failure([&] { smat_vecaddmul(nullptr, A, x3); });
  // The lengths fit a 2 x 3 operator, 3 for x and 2 for b, and a null result is accepted for the
  // square matrix of the residual test. The shape of the operator is what differs here.
  expect_failure([&] { linop_calc_residual(nullptr, &A->linop, x3, x2); });
  for (vec* v : {x3, x2, c3}) vec_release(v);
  smat_free(A);
}

// A product that refuses its operands makes no result: with a null y, a vector of the other
// kind (or length) is refused and the heap in use stays where it was, over many refusals;
// through the exported kinds, XFSAI applied to a complex vector refuses (null) the same way.
TEST_F(SmatRecord, ARefusedProductMakesNoResult) {
  Dense D = random_dense(30, 30, false, true, 0.2, 5);
  smat* A = to_smat(D, false);
  Dense Dc = random_dense(30, 30, true, false, 0.2, 6);
  smat* C = to_smat(Dc, false);
  vec* x = random_vec(30, false, 1);
  vec* c = random_vec(30, true, 2);
  vec* c2 = random_vec(29, false, 3);
  struct Case {
    const char* what;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"A x, x complex", [&] { smat_vecmul(nullptr, A, c); }},
      {"A^T x, x complex", [&] { smat_vecmul_trans(nullptr, A, c); }},
      {"y + A^T x, x complex", [&] { smat_vecaddmul_trans(nullptr, A, c); }},
      {"C x, x real", [&] { smat_vecmul(nullptr, C, x); }},
      {"A x, x short", [&] { smat_vecmul(nullptr, A, c2); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // One refusal runs before the heap is measured, so memory taken once on the first failure does
    // not count against the loop.
    expect_failure(k.call);
    // uordblks is glibc's count of bytes in allocated blocks. Keeping one vector of 30 doubles per
    // refusal would add at least 200 * 240 = 48000 bytes, far above the 1024 of slack.
    const std::size_t before = mallinfo2().uordblks;
    for (int r = 0; r < 200; ++r) {
      try {
        k.call();
      } catch (const Failure&) {
      }
    }
    EXPECT_LE(mallinfo2().uordblks, before + 1024) << "a refused product keeps memory";
  }
  // XFSAI of a symmetric matrix stored whole, applied to a complex vector.
  Dense S = random_dense(30, 30, false, true, 0.3, 7);
  // Each row has at most 29 off-diagonal entries of modulus up to 1, so a diagonal of 30 makes the
  // symmetric matrix strictly diagonally dominant and hence positive definite.
  for (int i = 0; i < 30; ++i) S.at(i, i) = 30.0;
  smat* G = to_smat(S, false);
  precon* P = precon_new_by_name("XFSAI");
  ASSERT_NE(P, nullptr);
  ASSERT_EQ(precon_setup(P, G), 1);
  vec* y = random_vec(30, true, 4);
  // The exported call reports the refusal by returning null and not by throwing. y and c agree in
  // length and kind, so it is the real preconditioner that does not fit them. This first call also
  // precedes the heap measurement.
  EXPECT_EQ(precon_solve(y, P, c), nullptr);
  const std::size_t before = mallinfo2().uordblks;
  for (int r = 0; r < 200; ++r) EXPECT_EQ(precon_solve(y, P, c), nullptr);
  EXPECT_LE(mallinfo2().uordblks, before + 1024) << "a refused apply keeps memory";
  precon_free(P, -1);
  for (vec* v : {x, c, c2, y}) vec_release(v);
  for (smat* M : {A, C, G}) smat_free(M);
}

// ---------------------------------------------------------------------------------------
// The sample set: the product of a 0-based copy equals the public residual entry's y.
std::string banner_of(const std::string& path) {
  // A file that cannot be opened gives an empty string, which the caller would take for a general
  // matrix.
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

TEST_F(SmatRecord, ProductsEqualThePublicResidualEntryOnTheSampleSet) {
  int tested = 0;
  for (const auto& entry : std::filesystem::directory_iterator(vdx::test::matrices_dir())) {
    if (entry.path().extension() != ".mtx") continue;
    const std::string banner = banner_of(entry.path().string());
    // Symmetric storage is mirrored here without conjugation or change of sign, so these two kinds
    // cannot be represented. The skew test must also come before the next line, because
    // "skew-symmetric" contains "symmetric".
    if (banner.find("hermitian") != std::string::npos || banner.find("skew") != std::string::npos) continue;
    const bool sym = banner.find("symmetric") != std::string::npos;
    const vdx::test::CsrMatrix M = vdx::test::read_matrix_market(entry.path().string(), sym);
    SCOPED_TRACE(entry.path().filename().string());
    const int mtype = M.is_complex ? (sym ? 6 : 13) : (sym ? -2 : 11);
    // Wrapping with base 1 shifts the index arrays in place, while the public entry and the
    // transposed reference below still need M 1-based; hence the copies.
    std::vector<std::int32_t> ia(M.ia.begin(), M.ia.end()), ja(M.ja.begin(), M.ja.end());
    std::vector<double> a = M.values;
    smat* A = smat_new_from(M.n, M.n, ia.data(), ja.data(), a.data(), (M.is_complex ? 2 : 0) + (sym ? 1 : 0), 1);
    vec* x = random_vec(M.n, M.is_complex, 17);
    vec* y = smat_vecmul(nullptr, A, x);
    std::vector<double> b(x->v, x->v + M.n * (M.is_complex ? 2 : 1)), want(b.size());
    double normb = 0, normr = 0;
    // `want` receives A x, the reference for the comparison. b just has to have the right size,
    // and the two norms are not examined.
    vandrix_residual(&mtype, &M.n, M.values.data(), M.ia.data(), M.ja.data(), b.data(), x->v, want.data(), &normb,
                     &normr);
    double scale = 0, diff = 0;
    for (std::size_t k = 0; k < want.size(); ++k) {
      scale = std::max(scale, std::fabs(want[k]));
      diff = std::max(diff, std::fabs(want[k] - y->v[k]));
    }
    // The bound is relative to the largest component of the reference, so if the whole product is
    // zero, y must be zero exactly.
    EXPECT_LE(diff, 1e-14 * scale);
    // gemv with random alpha and beta.
    vec* y0 = random_vec(M.n, M.is_complex, 23);
    vec* g = vec_copy(nullptr, y0);
    smat_gemv(A, x, g, -0.37, 1.9);
    double gdiff = 0;
    for (std::size_t k = 0; k < want.size(); ++k)
      gdiff = std::max(gdiff, std::fabs(g->v[k] - (-0.37 * want[k] + 1.9 * y0->v[k])));
    // alpha and beta are real, so real and imaginary parts can be compared as separate doubles.
    // The 2.0 covers the part 1.9 * y0, whose components lie within [-1, 1].
    EXPECT_LE(gdiff, 1e-14 * (scale + 2.0));
    // gemv_trans against the transposed product summed entry by entry over the file's
    // entries (a_ij x_i into column j; symmetric storage mirrored), unconjugated.
    {
      const bool cpx = M.is_complex;
      auto value = [&](int k) { return cpx ? cplx(M.values[2 * k], M.values[2 * k + 1]) : cplx(M.values[k], 0.0); };
      const std::vector<cplx> xs = entries(x), ys0 = entries(y0);
      std::vector<cplx> want_t(M.n, 0.0);
      // Per column: the sum of the terms' moduli and their count, for the rounding bound.
      std::vector<double> mag(M.n, 0.0);
      // Counts start at 2 so that a column without entries still gets a rounding allowance for its
      // 1.9 * y0 term.
      std::vector<int> count(M.n, 2);
      for (int i = 0; i < M.n; ++i)
        for (int k = M.ia[i] - 1; k < M.ia[i + 1] - 1; ++k) {
          const int j = M.ja[k] - 1;
          want_t[j] += value(k) * xs[i];
          mag[j] += std::abs(value(k)) * std::abs(xs[i]);
          ++count[j];
          // A stored entry off the diagonal also stands for its mirror image. The diagonal is left
          // out, or it would be added twice.
          if (sym && j != i) {
            want_t[i] += value(k) * xs[j];
            mag[i] += std::abs(value(k)) * std::abs(xs[j]);
            ++count[i];
          }
        }
      vec* gt = vec_copy(nullptr, y0);
      smat_gemv_trans(A, x, gt, -0.37, 1.9);
      const std::vector<cplx> got = entries(gt);
      for (int j = 0; j < M.n; ++j) {
        const cplx w = -0.37 * want_t[j] + 1.9 * ys0[j];
        // The bound grows with the column's own terms: three products give a count of 5 and a
        // tolerance of 20 * eps * (mag + 2 |y0|). Heavy cancellation in a sum is thus allowed for,
        // since mag adds moduli.
        const double tol = 4.0 * count[j] * kEps * (mag[j] + 2.0 * std::abs(ys0[j]));
        EXPECT_LE(std::abs(got[j] - w), tol) << "gemv_trans column " << j;
      }
      vec_release(gt);
    }
    for (vec* v : {x, y, y0, g}) vec_release(v);
    _mork_free(A);
    ++tested;
  }
  // Guards against passing without testing anything, for example when the directory is empty or
  // the filters skip too much.
  EXPECT_GT(tested, 20);
}

TEST_F(SmatRecord, ProductsEqualThePublicResidualEntryOnUnusualSymmetricRows) {
  // Row 1 of the upper storage stores (1,2) before (1,1); row 3 has no diagonal; row 4 is
  // empty; the public entry mirrors every entry off the diagonal and finds the diagonal by
  // its column.
  for (bool cpx : {false, true}) {
    // Columns and rows are 0-based here. The loop below makes 1-based arrays from them, with ia =
    // {1, 4, 6, 8, 9, 9, 10}; the repeated 9 is the empty row.
    const std::vector<std::vector<std::pair<int, double>>> rows{
        {{0, 4.0}, {1, -1.0}, {3, 0.5}}, {{2, 2.0}, {1, 5.0}}, {{2, 3.0}, {5, -2.0}}, {{5, 1.5}}, {}, {{5, 6.0}}};
    const int n = 6;
    std::vector<int> ia{1}, ja;
    std::vector<double> a;
    for (const auto& r : rows) {
      for (const auto& [j, v] : r) {
        ja.push_back(j + 1);
        a.push_back(v);
        // The imaginary part must directly follow the real one. It is derived from the value, so
        // 4.0 becomes 4 + 0.5i and -1.0 becomes -1 - 0.75i.
        if (cpx) a.push_back(0.25 * v - 0.5);
      }
      ia.push_back(static_cast<int>(ja.size()) + 1);
    }
    // The wrapped copies are shifted to base 0, while the public entry below reads the untouched
    // 1-based originals.
    std::vector<std::int32_t> ia0(ia.begin(), ia.end()), ja0(ja.begin(), ja.end());
    std::vector<double> a0 = a;
    smat* A = smat_new_from(n, n, ia0.data(), ja0.data(), a0.data(), cpx ? 3 : 1, 1);
    vec* x = random_vec(n, cpx, 3);
    vec* y = smat_vecmul(nullptr, A, x);
    std::vector<double> want(n * (cpx ? 2 : 1)), b(want.size(), 0.0);
    const int mtype = cpx ? 6 : -2;
    double normb = 0, normr = 0;
    vandrix_residual(&mtype, &n, a.data(), ia.data(), ja.data(), b.data(), x->v, want.data(), &normb, &normr);
    // The tolerance is absolute, with 10 as the size of a result: in the real case row 5 has the
    // largest sum of moduli, 2 + 1.5 + 6 = 9.5, and x lies within [-1, 1].
    for (std::size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(y->v[k], want[k], 1e-14 * 10) << k;
    vec_release(x);
    vec_release(y);
    _mork_free(A);
  }
}

}  // namespace
