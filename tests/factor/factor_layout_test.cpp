// The numeric factor layout: the shape accessors on a hand-built two-supernode shape, the
// consistency check, signed (grouped) pointers, the supernode block view, and the meaning of
// the interchange records, fixed by factoring blocks step by step with complete pivoting.
#include "factor/factor_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <span>
#include <utility>
#include <vector>

#include "core/matrix_kind.h"
#include "support/dense_reference.h"
#include "support/factor_oracle.h"

namespace {

using vdx::factor::FactorKind;
using vdx::factor::FactorShape;
using vdx::factor::FactorStorage;

// n = 5: supernode 1 owns columns 1-2 with rows (1, 2, 4, 5), supernode 2 columns 3-5 with
// rows (3, 4, 5) (no off-diagonal rows, so no unz).
struct TwoSupernodes {
  std::vector<int> xsuper = {1, 3, 6};
  std::vector<std::int64_t> xlindx = {1, 5, 8};
  std::vector<int> lindx = {1, 2, 4, 5, 3, 4, 5};
  std::vector<std::int64_t> xlnz = {1, 5, 9, 12, 15, 18};
  std::vector<std::int64_t> xunz = {1, 3, 5, 5, 5, 5};
  FactorShape shape() const { return {5, 2, xsuper, xlindx, lindx, xlnz, xunz}; }
};

TEST(FactorLayout, ShapeAccessors) {
  const TwoSupernodes t;
  const FactorShape s = t.shape();
  EXPECT_EQ(vdx::factor::check_shape(s, true), "");
  EXPECT_EQ(s.first_column(1), 1);
  EXPECT_EQ(s.last_column(2), 5);
  EXPECT_EQ(s.columns(1), 2);
  EXPECT_EQ(s.rows(1), 4);
  EXPECT_EQ(s.off_diagonal_rows(2), 0);
  EXPECT_EQ(std::vector<int>(s.row_list(1).begin(), s.row_list(1).end()), (std::vector<int>{1, 2, 4, 5}));
  const int owner[] = {0, 1, 1, 2, 2, 2, 0};
  for (int c = 0; c <= 6; ++c) EXPECT_EQ(s.supernode_of(c), owner[c]) << "column " << c;
  EXPECT_EQ(s.local_row(1, 4), 3);
  EXPECT_EQ(s.local_row(1, 3), 0);
  EXPECT_EQ(s.lnz_length(), 17);
  EXPECT_EQ(s.unz_length(), 4);

  // lnz: (4, 2) is element 3 of column 2, which starts at position 5; the upper part of the
  // diagonal square (1, 2) is stored; row 3 is not in supernode 1's list.
  EXPECT_EQ(s.lnz_offset(4, 2), 4 + 2);
  EXPECT_EQ(s.lnz_offset(1, 2), 4);
  EXPECT_EQ(s.lnz_offset(3, 1), -1);
  EXPECT_EQ(s.lnz_offset(5, 5), 14 + 2);
  // unz: U(1, 4) is the first element of column 1, U(2, 5) the second of column 2.
  EXPECT_EQ(s.unz_offset(1, 4), 0);
  EXPECT_EQ(s.unz_offset(2, 5), 3);
  EXPECT_EQ(s.unz_offset(1, 2), -1);  // inside the diagonal block: lnz
  EXPECT_EQ(s.unz_offset(3, 4), -1);  // supernode 2 has no unz
  // A supernode without off-diagonal rows: xunz(c+1) = xunz(c) for its columns.
  for (int c = 3; c <= 5; ++c) EXPECT_EQ(s.xunz[c], s.xunz[c - 1]);
}

TEST(FactorLayout, CheckShapeFindsFaults) {
  struct Fault {
    const char* name;
    void (*mutate)(TwoSupernodes&);
  };
  const Fault faults[] = {
      {"xsuper end", [](TwoSupernodes& t) { t.xsuper[2] = 5; }},
      {"own columns first", [](TwoSupernodes& t) { t.lindx = {1, 4, 2, 5, 3, 4, 5}; }},
      {"not increasing", [](TwoSupernodes& t) { t.lindx = {1, 2, 5, 4, 3, 4, 5}; }},
      {"row beyond n", [](TwoSupernodes& t) { t.lindx[3] = 6; }},
      {"xlnz column length", [](TwoSupernodes& t) { t.xlnz[2] = 10; }},
      {"xlnz end", [](TwoSupernodes& t) { t.xlnz[5] = 19; }},
      {"xunz column length", [](TwoSupernodes& t) { t.xunz[1] = 2; }},
      {"group inside a supernode", [](TwoSupernodes& t) { t.xlnz = {1, -5, 1, 4, 7, 10}; }},
      {"fewer rows than columns", [](TwoSupernodes& t) { t.xlindx = {1, 5, 6}; }},
  };
  for (const Fault& f : faults) {
    TwoSupernodes t;
    f.mutate(t);
    EXPECT_NE(vdx::factor::check_shape(t.shape(), true), "") << f.name;
  }
  // The unz pointers are only checked when asked for.
  TwoSupernodes t;
  t.xunz = {};
  EXPECT_EQ(vdx::factor::check_shape(t.shape(), false), "");
}

TEST(FactorLayout, GroupedPointers) {
  // Supernode 2 starts a new storage group: xlnz(3) = -(end of column 2 + 1) = -9, and its
  // columns count from 1 again.
  TwoSupernodes t;
  t.xlnz = {-1, 5, -9, 4, 7, 10};
  const FactorShape s = t.shape();
  EXPECT_EQ(vdx::factor::check_shape(s, false), "");
  EXPECT_EQ(s.column_offset(1), 0);
  EXPECT_EQ(s.column_last(2), 7);  // position 8 of the first group
  EXPECT_EQ(s.column_offset(3), 0);
  EXPECT_EQ(s.column_offset(4), 3);
  EXPECT_EQ(s.lnz_offset(5, 3), 2);
  EXPECT_EQ(s.column_last(5), 8);
}

TEST(FactorLayout, BlockViewAndPivotRecords) {
  const TwoSupernodes t;
  const FactorShape s = t.shape();
  auto storage = FactorStorage<double>::allocate(s, FactorKind::lu_complete);
  EXPECT_EQ(storage.lnz.size(), 17u);
  EXPECT_EQ(storage.unz.size(), 4u);
  EXPECT_EQ(storage.pivot.size(), 7u);  // n + nsuper
  EXPECT_EQ(storage.jpiv.size(), 5u);
  const auto f = storage.view(s, FactorKind::lu_complete, false);
  const auto b = f.block(2);
  EXPECT_EQ(b.nc, 3);
  EXPECT_EQ(b.nr, 3);
  EXPECT_EQ(b.ldl, 3);
  EXPECT_EQ(b.l, storage.lnz.data() + 8);
  EXPECT_EQ(b.pivot, storage.pivot.data() + 2);
  EXPECT_EQ(b.jpiv, storage.jpiv.data() + 2);
  b.at(2, 1) = 7.0;  // row 5, column 4
  EXPECT_EQ(*f.l_entry(5, 4), 7.0);
  f.block(1).u_at(1, 0) = 3.0;  // U(1, 5)
  EXPECT_EQ(storage.unz[1], 3.0);
  EXPECT_EQ(f.u_entry(1, 5), storage.unz.data() + 1);
  EXPECT_EQ(f.u_entry(3, 4), nullptr);
  f.perturbed(1) = 2;
  f.perturbed(2) = 1;
  EXPECT_EQ(storage.pivot[5], 2);
  EXPECT_EQ(f.perturbed_total(), 3);

  EXPECT_EQ(vdx::factor::pivot_length(FactorKind::ldlt_bunch_kaufman, 5, 2), 5);
  EXPECT_EQ(vdx::factor::pivot_length(FactorKind::cholesky, 5, 2), 0);
  EXPECT_EQ(vdx::factor::jpiv_length(FactorKind::lu_partial, 5), 0);
  const std::pair<int, FactorKind> kinds[] = {{1, FactorKind::lu_partial},  {3, FactorKind::lu_partial},
                                              {11, FactorKind::lu_complete}, {13, FactorKind::lu_complete},
                                              {2, FactorKind::cholesky},    {4, FactorKind::cholesky},
                                              {-2, FactorKind::ldlt_diagonal}, {6, FactorKind::ldlt_diagonal},
                                              {-4, FactorKind::ldlt_diagonal}};
  for (const auto& [mtype, kind] : kinds)
    EXPECT_EQ(vdx::factor::factor_kind_of(*vdx::core::MatrixKind::decode(mtype), false), kind) << mtype;
  EXPECT_EQ(vdx::factor::factor_kind_of(*vdx::core::MatrixKind::decode(-4), true), FactorKind::ldlt_bunch_kaufman);
  EXPECT_FALSE(vdx::core::MatrixKind::decode(5).has_value());
  EXPECT_TRUE(vdx::factor::conjugates(*vdx::core::MatrixKind::decode(-4)));
  EXPECT_FALSE(vdx::factor::conjugates(*vdx::core::MatrixKind::decode(6)));
}

// Every decoded kind: its factor kind with and without Bunch-Kaufman pivoting, and whether its
// transposes conjugate; no kind conjugates nothing.
TEST(FactorLayout, DecodedKindForms) {
  for (int mtype : {1, 2, -2, 3, 4, -4, 6, 11, 13}) {
    const auto kind = vdx::core::MatrixKind::decode(mtype);
    ASSERT_TRUE(kind.has_value()) << mtype;
    const bool ldlt = mtype == -2 || mtype == -4 || mtype == 6;
    for (bool bk : {false, true})
      EXPECT_EQ(vdx::factor::factor_kind_of(*kind, bk) == FactorKind::ldlt_bunch_kaufman, ldlt && bk) << mtype;
    EXPECT_EQ(vdx::factor::conjugates(*kind), mtype == 4 || mtype == -4) << mtype;
  }
  EXPECT_FALSE(vdx::factor::conjugates(vdx::core::MatrixKind{}));
}

// The interchange helpers are the step order itself.
TEST(FactorLayout, InterchangesInStepOrder) {
  const int ipiv[] = {3, 3, 3};
  std::vector<int> y = {10, 20, 30};
  vdx::factor::apply_interchanges(3, ipiv, y.data());  // step 1: 1<->3, step 2: 2<->3
  EXPECT_EQ(y, (std::vector<int>{30, 10, 20}));
  vdx::factor::undo_interchanges(3, ipiv, y.data());
  EXPECT_EQ(y, (std::vector<int>{10, 20, 30}));
  // Stride: every other element.
  std::vector<int> z = {1, 0, 2, 0, 3, 0};
  vdx::factor::apply_interchanges(3, ipiv, z.data(), 2);
  EXPECT_EQ(z, (std::vector<int>{3, 0, 1, 0, 2, 0}));
}

// Right-looking elimination of the n x n matrix a whose pivots are searched in the leading
// nc x nc block only, literally in step order: at step i the entry of largest magnitude in
// rows and columns i..nc (the later one among equals, row by row) comes to (i, i) by
// exchanging rows i and ip over all n columns and columns i and jp over all n rows, then
// rows i+1..n are eliminated. Afterwards the block holds L11\U11, the rows below L21, the
// rows of the block to the right U12, and the trailing part the Schur complement.
void eliminate_block(vdx::test::DenseMatrix<double>& a, int nc, int* ipiv, int* jpiv) {
  const int n = a.rows;
  for (int i = 0; i < nc; ++i) {
    int ip = i, jp = i;
    double best = 0.0;
    for (int r = i; r < nc; ++r)
      for (int c = i; c < nc; ++c)
        if (std::abs(a(r, c)) >= best) best = std::abs(a(r, c)), ip = r, jp = c;
    for (int c = 0; c < n; ++c) std::swap(a(i, c), a(ip, c));
    for (int r = 0; r < n; ++r) std::swap(a(r, i), a(r, jp));
    ipiv[i] = ip + 1;
    jpiv[i] = jp + 1;
    for (int r = i + 1; r < n; ++r) {
      a(r, i) /= a(i, i);
      for (int c = i + 1; c < n; ++c) a(r, c) -= a(r, i) * a(i, c);
    }
  }
}

// Complete pivoting fixed from the step order: P·A11·Q = L11·U11, A21·Q = L21·U11 and
// P·A12 = L11·U12, where P·y = apply_interchanges(pivot, y) and Q^T·y =
// apply_interchanges(jpiv, y); the oracle, which reads the factor by those statements, then
// solves the original system.
TEST(FactorLayout, CompletePivotingConventionFromStepOrder) {
  const int n = 5, nc = 2;
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  vdx::test::DenseMatrix<double> a(n, n);
  for (double& v : a.a) v = u(rng);
  // The largest entry of the leading block sits in row 2, column 2, so both records move.
  a(0, 0) = 0.5, a(1, 0) = 1.0, a(0, 1) = -3.0, a(1, 1) = 4.0;
  for (int i = 2; i < n; ++i) a(i, i) += 4.0;
  a(2, 0) = a(2, 1) = a(0, 2) = a(1, 2) = 0.0;  // row and column 3 are not coupled to supernode 1

  vdx::test::DenseMatrix<double> f = a;
  int ipiv[5], jpiv[5];
  eliminate_block(f, nc, ipiv, jpiv);
  // The trailing 3 x 3 Schur complement, rows and columns 3..5, as supernode 2.
  vdx::test::DenseMatrix<double> s(3, 3);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) s(i, j) = f(2 + i, 2 + j);
  eliminate_block(s, 3, ipiv + 2, jpiv + 2);
  ASSERT_NE(ipiv[0], 1);
  ASSERT_NE(jpiv[0], 1);

  // P A11 Q = L11 U11 and A21 Q = L21 U11 (rows 4, 5), P A12 = L11 U12 (columns 4, 5).
  const auto lu = [&](int i, int j) {  // (L U)(i, j) over the block's nc columns, rows 0..n-1
    double sum = 0.0;
    for (int k = 0; k <= std::min(i, j) && k < nc; ++k) sum += (k == i ? 1.0 : f(i, k)) * (k <= j ? f(k, j) : 0.0);
    return sum;
  };
  vdx::test::DenseMatrix<double> pa = a;  // P A Q over the block's rows and columns
  for (int c = 0; c < n; ++c) vdx::factor::apply_interchanges(nc, ipiv, &pa(0, c));
  for (int r = 0; r < n; ++r) vdx::factor::apply_interchanges(nc, jpiv, &pa(r, 0), n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      if (i >= nc && j >= nc) continue;
      EXPECT_NEAR(pa(i, j), lu(i, j), 1e-14) << i << ", " << j;
    }

  // The same factor in the layout, then the oracle solves A x = b.
  const TwoSupernodes t;
  const FactorShape shape = t.shape();
  auto storage = FactorStorage<double>::allocate(shape, FactorKind::lu_complete);
  auto view = storage.view(shape, FactorKind::lu_complete, false);
  const auto b1 = view.block(1), b2 = view.block(2);
  const int rows1[] = {0, 1, 3, 4};
  for (int j = 0; j < 2; ++j)
    for (int k = 0; k < 4; ++k) b1.at(k, j) = f(rows1[k], j);
  for (int j = 0; j < 2; ++j)
    for (int k = 0; k < 2; ++k) b1.u_at(k, j) = f(j, 3 + k);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) b2.at(i, j) = s(i, j);
  for (int c = 0; c < 5; ++c) storage.pivot[c] = ipiv[c], storage.jpiv[c] = jpiv[c];

  const auto reader = std::as_const(storage).view(shape, FactorKind::lu_complete, false);
  const std::vector<double> rebuilt = vdx::test::oracle_expand(reader);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) EXPECT_NEAR(rebuilt[i + j * n], a(i, j), 1e-14) << i << ", " << j;
  const std::vector<double> x_true = {1.0, -2.0, 0.5, 3.0, -1.0};
  std::vector<double> b(n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) b[i] += a(i, j) * x_true[j];
  std::vector<double> x = b;
  vdx::test::oracle_solve(reader, std::span<double>(x));
  EXPECT_LT(vdx::test::backward_error(a, std::span<const double>(x), std::span<const double>(b)), 10 * n * 1.1e-16);
}

}  // namespace
