// The iterative library's block CSR matrix: conversion from and to smat (explicit zeros
// kept with tolerance 0, dropped above it), the products against smat's in general and
// symmetric storage for several block orders (the unrolled order 5 among them), lookups,
// scalings, the full structure of symmetric storage, the checks and the printers.
#include "iterative/linalg/bmat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "iterative/runtime/mork_runtime.h"
#include "iterative/records_fixture.h"
#include "iterative/linalg/smat_fixture.h"

namespace {

using namespace vdx::test::smat_ref;
using vdx::test::expect_failure;

class Bmat : public vdx::test::MorkRecords {};

// A real matrix of nodes x nodes blocks of order bs, about `density` of the off-diagonal
// blocks present, each present block with about 70% of its entries (diagonal always).
Dense random_blocked(int nodes, int bs, bool sym, double density, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> v(-1.0, 1.0), u(0.0, 1.0);
  const int n = nodes * bs;
  Dense D(n, n, false);
  for (int I = 0; I < nodes; ++I)
    for (int J = sym ? I : 0; J < nodes; ++J) {
      if (I != J && u(g) > density) continue;
      for (int r = 0; r < bs; ++r)
        for (int c = 0; c < bs; ++c) {
          const int i = I * bs + r, j = J * bs + c;
          if (sym && j < i) continue;
          if (i != j && u(g) > 0.7) continue;
          D.at(i, j) = v(g);
          if (sym) D.at(j, i) = D.at(i, j);
        }
    }
  return D;
}

TEST_F(Bmat, TheWorkedFourByFourBecomesTwoDiagonalBlocksAndComesBack) {
  // Three of the four entries of each diagonal 2 x 2 block, one of them an explicit zero.
  smat* A = smat_new_nnz(4, 4, 6, 0);
  const std::int32_t ia[] = {0, 2, 3, 5, 6};
  const std::int32_t ja[] = {0, 1, 1, 2, 3, 2};
  const double a[] = {1.0, 2.0, 3.0, 4.0, 0.0, 6.0};
  for (int i = 0; i < 5; ++i) A->ia[i] = ia[i];
  for (int k = 0; k < 6; ++k) {
    A->ja[k] = ja[k];
    A->a[k] = a[k];
  }
  bmat* B = bmat_new_from_smat(A, 2);
  EXPECT_EQ(B->m, 2u);
  EXPECT_EQ(B->n, 2);
  EXPECT_EQ(B->nzb, 2u);
  EXPECT_EQ(B->ia[0], 0);
  EXPECT_EQ(B->ia[1], 1);
  EXPECT_EQ(B->ia[2], 2);
  EXPECT_EQ(B->ja[0], 0);
  EXPECT_EQ(B->ja[1], 1);
  EXPECT_EQ(B->a[2], 0.0);  // (1, 0) of block 0 not stored
  EXPECT_EQ(B->a[4 + 3], 0.0);  // (1, 1) of block 1 not stored
  EXPECT_EQ(bmat_check_ia(B), 1);
  EXPECT_EQ(bmat_check_ja(B), 1);
  EXPECT_EQ(bmat_equal_smat(B, A), 1);
  EXPECT_EQ(B->linop.m, 4);
  EXPECT_STREQ(B->linop.name, "B");

  smat* keep = bmat_to_smat(B, 0.0);
  EXPECT_EQ(keep->nnz, 8u);  // every position of both blocks, zeros included
  EXPECT_EQ(bmat_equal_smat(B, keep), 1);
  smat* drop = bmat_to_smat(B, 1e-12);
  EXPECT_EQ(drop->nnz, 5u);  // the explicit zero and the two empty positions gone
  expect_dense_eq(dense_of(drop), dense_of(A), 0.0, "dropped zeros");
  smat_free(keep);
  smat_free(drop);
  bmat_free(B);
  smat_free(A);
}

struct ProductCase {
  int nodes, bs;
  bool sym;
  unsigned seed;
};

class BmatProducts : public Bmat, public ::testing::WithParamInterface<ProductCase> {};

TEST_P(BmatProducts, ProductsEqualTheScalarMatrixsAndTheRoundTripGivesItBack) {
  const ProductCase c = GetParam();
  Dense D = random_blocked(c.nodes, c.bs, c.sym, 0.3, c.seed);
  smat* A = to_smat(D, c.sym);
  bmat* B = bmat_new_from_smat(A, c.bs);
  EXPECT_EQ(bmat_check_ia(B), c.nodes > 0 ? 1 : 0);
  EXPECT_EQ(bmat_check_ja(B), 1);
  EXPECT_EQ(bmat_check_structural_symmetry(B), 1);
  EXPECT_EQ(B->sym, c.sym ? 1 : 0);
  if (c.sym) {
    for (std::uint32_t i = 0; i < B->m; ++i) EXPECT_EQ(B->ja[B->ia[i]], static_cast<std::int32_t>(i));
  }
  EXPECT_EQ(bmat_equal_smat(B, A), 1);

  smat* back = bmat_to_smat(B, 0.0);
  expect_dense_eq(dense_of(back), D, 0.0, "round trip");
  smat_free(back);

  const int n = c.nodes * c.bs;
  vec* x = random_vec(n, false, c.seed + 1);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Coefs {
    double alpha, beta;
  };
  for (const Coefs k : {Coefs{1.0, 0.0}, Coefs{-0.75, 0.0}, Coefs{2.0, 1.0}, Coefs{0.5, -1.5}})
    for (bool trans : {false, true}) {
      vec* y0 = random_vec(n, false, c.seed + 2);
      vec* yb = vec_copy(nullptr, y0);
      vec* ys = vec_copy(nullptr, y0);
      if (k.beta == 0.0)
        for (int i = 0; i < n; ++i) yb->v[i] = nan;
      if (trans) {
        bmat_gemv_trans(B, x, yb, k.alpha, k.beta);
        smat_gemv_trans(A, x, ys, k.alpha, k.beta);
      } else {
        bmat_gemv(B, x, yb, k.alpha, k.beta);
        smat_gemv(A, x, ys, k.alpha, k.beta);
      }
      // Both within the rounding of the exact product (terms of size <= 1).
      const int terms = n;
      double diff = 0.0, size = 0.0;
      for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(yb->v[i], ys->v[i], 1e-14 * std::max(1.0, std::fabs(ys->v[i])) + 8.0 * terms * kEps)
            << (trans ? "trans " : "") << "alpha " << k.alpha << " beta " << k.beta << " at " << i;
        diff = std::max(diff, std::fabs(yb->v[i] - ys->v[i]));
        size = std::max(size, std::fabs(ys->v[i]));
      }
      // And within 1e-14 relative to the largest entry of the product.
      EXPECT_LE(diff, 1e-14 * size) << (trans ? "trans " : "") << "alpha " << k.alpha << " beta " << k.beta;
      vec_release(y0);
      vec_release(yb);
      vec_release(ys);
    }
  // A record adopting copies of B's arrays (bmat_new_from) is the same matrix.
  {
    const std::size_t nzb = B->ia[B->m], values = nzb * B->bn2;
    auto* ia = static_cast<std::int32_t*>(_mork_malloc(B->m + 1, sizeof(std::int32_t)));
    auto* ja = static_cast<std::int32_t*>(_mork_malloc(std::max<std::size_t>(nzb, 1), sizeof(std::int32_t)));
    auto* a = static_cast<double*>(_mork_malloc(std::max<std::size_t>(values, 1), sizeof(double)));
    std::copy(B->ia, B->ia + B->m + 1, ia);
    std::copy(B->ja, B->ja + nzb, ja);
    std::copy(B->a, B->a + values, a);
    bmat* W = bmat_new_from(B->m, B->n, B->bn, ia, ja, a, B->sym);
    EXPECT_EQ(W->ia, ia);
    EXPECT_EQ(W->nzb, nzb);
    EXPECT_EQ(W->bn2, B->bn2);
    EXPECT_EQ(W->sym, B->sym);
    EXPECT_EQ(W->linop.data, W);
    EXPECT_EQ(bmat_equal_smat(W, A), 1);
    vec* yw = bmat_gemv(W, x, vec_new(static_cast<std::uint32_t>(n)), 1.0, 0.0);
    vec* yb = bmat_gemv(B, x, vec_new(static_cast<std::uint32_t>(n)), 1.0, 0.0);
    for (int i = 0; i < n; ++i) EXPECT_EQ(yw->v[i], yb->v[i]);
    vec_release(yw);
    vec_release(yb);
    bmat_free(W);
  }
  // Through the operator header.
  vec* yl = linop_vecmul(nullptr, &B->linop, x);
  vec* ys = smat_gemv(A, x, vec_new(static_cast<std::uint32_t>(n)), 1.0, 0.0);
  ASSERT_EQ(yl->n, n);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(yl->v[i], ys->v[i], 8.0 * n * kEps);
  vec_release(yl);
  vec_release(ys);
  vec_release(x);
  bmat_free(B);
  smat_free(A);
}

INSTANTIATE_TEST_SUITE_P(BlockOrders, BmatProducts,
                         ::testing::Values(ProductCase{6, 1, false, 1}, ProductCase{7, 2, false, 2},
                                           ProductCase{5, 3, true, 3}, ProductCase{8, 5, false, 4},
                                           ProductCase{8, 5, true, 5}, ProductCase{4, 4, true, 6},
                                           ProductCase{1, 5, false, 7}, ProductCase{9, 5, false, 8}));

TEST_F(Bmat, LookupsScalingAndTheFullStructureOfSymmetricStorage) {
  Dense D = random_blocked(5, 3, true, 0.5, 21);
  smat* A = to_smat(D, true);
  bmat* B = bmat_new_from_smat(A, 3);
  // Every scalar entry reads back, from either triangle.
  for (int i = 0; i < 15; ++i)
    for (int j = 0; j < 15; ++j) {
      double re = 7.0, im = 7.0;
      bmat_get_ij_elem(B, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j), &re, &im);
      EXPECT_EQ(re, D.at(i, j).real()) << i << "," << j;
      EXPECT_EQ(im, 0.0);
    }
  for (std::uint32_t I = 0; I < 5; ++I)
    for (std::uint32_t J = 0; J < 5; ++J) {
      double* blk = bmat_get_ij_block(B, I, J);
      bool any = false;
      for (int r = 0; r < 3; ++r)
        for (int q = 0; q < 3; ++q) any = any || D.at(static_cast<int>(I) * 3 + r, static_cast<int>(J) * 3 + q) != 0.0;
      EXPECT_EQ(blk != nullptr, any || I == J) << I << "," << J;
      if (blk) {
        EXPECT_EQ(blk, bmat_get_ij_block(B, J, I));  // the mirror is the same stored block
      }
    }

  // The full pattern holds every block of both triangles once and no values.
  bmat* F = bmat_copy_full_structure(B, 0, nullptr);
  ASSERT_NE(F, B);
  EXPECT_EQ(F->sym, 0);
  EXPECT_EQ(F->a, nullptr);
  EXPECT_EQ(bmat_check_ia(F), 1);
  EXPECT_EQ(bmat_check_ja(F), 1);
  std::int64_t pairs = 0;
  for (std::uint32_t I = 0; I < 5; ++I)
    for (std::uint32_t J = 0; J < 5; ++J) pairs += bmat_get_ij_block(B, I, J) != nullptr ? 1 : 0;
  EXPECT_EQ(static_cast<std::int64_t>(F->nzb), pairs);
  bmat_free(F);

  // Scaling: diag(rs) B diag(cs) entry by entry, and the diagonal scaling 1/sqrt(d).
  Dense G = random_blocked(4, 2, false, 0.6, 22);
  for (int i = 0; i < 8; ++i) G.at(i, i) = 2.0 + i;
  smat* S = to_smat(G, false);
  bmat* C = bmat_new_from_smat(S, 2);
  vec* d = bmat_get_diag_scaling(C);
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(d->v[i], 1.0 / std::sqrt(2.0 + i), kEps);
  vec* rs = random_vec(8, false, 5);
  vec* cs = random_vec(8, false, 6);
  bmat_scale(C, rs, cs);
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) {
      double re, im;
      bmat_get_ij_elem(C, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j), &re, &im);
      EXPECT_NEAR(re, rs->v[i] * G.at(i, j).real() * cs->v[j], 2 * kEps);
    }
  EXPECT_EQ(bmat_copy_full_structure(C, 0, nullptr), C);  // general: the matrix itself
  bmat* C2 = bmat_new_from_smat(S, 2);
  EXPECT_EQ(bmat_equal(C2, C2), 1);
  EXPECT_EQ(bmat_equal(C, C2), 0);
  for (vec* v : {d, rs, cs}) vec_release(v);
  bmat_free(C);
  bmat_free(C2);
  smat_free(S);
  bmat_free(B);
  smat_free(A);
}

TEST_F(Bmat, ChecksReportWhatIsWrongAndReturnZero) {
  // 3 block rows of order 2: blocks (0, 0), (0, 2), (1, 1), (2, 0), (2, 2).
  auto make = [] {
    bmat* B = bmat_new_nzb(3, 3, 2, 5, 0);
    const std::int32_t ia[] = {0, 2, 3, 5};
    const std::int32_t ja[] = {0, 2, 1, 0, 2};
    for (int i = 0; i < 4; ++i) B->ia[i] = ia[i];
    for (int k = 0; k < 5; ++k) B->ja[k] = ja[k];
    for (int v = 0; v < 20; ++v) B->a[v] = v;
    return B;
  };
  struct Fault {
    const char* name;
    void (*apply)(bmat*);
    int ia_ok, ja_ok;
    const char* message;
  };
  const Fault faults[] = {
      {"sound", [](bmat*) {}, 1, 1, nullptr},
      {"empty block row", [](bmat* B) { B->ia[1] = 0; B->ja[1] = 1; B->ja[2] = 2; }, 0, 1, "ia[    1] (      0) <= ia[    0] (      0)"},
      {"count differs", [](bmat* B) { B->nzb = 6; }, 0, 1, "Matrix nzb not consistent! ia[3]=5, nzb=6."},
      {"out of range, last block of a row", [](bmat* B) { B->ja[4] = 3; }, 1, 0, "ja[4] out of bounds: 3 (>= 3)"},
      {"out of range in block row 0", [](bmat* B) { B->ja[1] = 7; }, 1, 0, "ja[1] out of bounds: 7 (>= 3)"},
      {"wrong order", [](bmat* B) { B->ja[0] = 2; }, 1, 0, "ja[0] >= ja[1] in row 0"},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.name);
    bmat* B = make();
    f.apply(B);
    take_log();
    EXPECT_EQ(bmat_check_ia(B), f.ia_ok);
    EXPECT_EQ(bmat_check_ja(B), f.ja_ok);
    const std::string found = take_log();
    if (f.message) {
      EXPECT_NE(found.find(f.message), std::string::npos) << found;
    } else {
      EXPECT_EQ(found, "");
    }
    if (f.message && std::string(f.message).find("out of bounds") != std::string::npos) {
      // A product never reads past x for such a pattern: it refuses it.
      vec* x = vec_new(6);
      vec_set(x, 1.0);
      expect_failure([&] { vec_release(bmat_gemv(B, x, nullptr, 1.0, 0.0)); });
      expect_failure([&] { vec_release(bmat_gemv_trans(B, x, nullptr, 1.0, 0.0)); });
      vec_release(x);
    }
    B->nzb = 5;
    bmat_free(B);
  }
  bmat* S = make();
  S->sym = 1;
  take_log();
  EXPECT_EQ(bmat_check_structural_symmetry(S), 0);
  EXPECT_NE(take_log().find("Symmetric matrix has element (2, 0) in lower part."), std::string::npos);
  bmat_free(S);
}

TEST_F(Bmat, GrowthFromAlmostNoCapacityAndMissingDiagonals) {
  // One entry in a matrix of order 4 with blocks of 2: nnz / bs is no block at all.
  smat* A = smat_new_nnz(4, 4, 1, 0);
  A->ia[1] = 0;
  A->ia[2] = 0;
  A->ia[3] = 1;
  A->ia[4] = 1;
  A->ja[0] = 1;
  A->a[0] = 3.0;
  bmat* B = bmat_new_from_smat(A, 2);
  EXPECT_EQ(B->nzb, 1u);
  EXPECT_EQ(B->ja[0], 0);
  EXPECT_EQ(B->ia[1], 0);
  EXPECT_EQ(bmat_check_ia(B), 0);  // an empty block row
  EXPECT_EQ(bmat_equal_smat(B, A), 1);
  expect_failure([&] { vec_release(bmat_get_diag_scaling(B)); });
  EXPECT_NE(log().find("Matrix has no diagonal block."), std::string::npos);
  bmat_free(B);
  smat_free(A);

  // A block order that does not divide the rows; products of the wrong length.
  smat* I = smat_new_nnz(3, 3, 0, 0);
  expect_failure([&] { bmat_new_from_smat(I, 2); });
  smat_free(I);
  bmat* E = bmat_new(2, 2, 5, 0);
  vec* x = vec_new(9);
  expect_failure([&] { bmat_gemv(E, x, nullptr, 1.0, 0.0); });
  take_log();
  bmat_realloc(E, 0);
  EXPECT_NE(take_log().find("WARNING: Trying to realloc 0 memory."), std::string::npos);
  vec_release(x);
  bmat_free(E);
}

TEST_F(Bmat, PrintersElideLongArrays) {
  bmat* B = bmat_new(40, 40, 1, 0);  // 41 row pointers
  for (int i = 0; i <= 40; ++i) B->ia[i] = 0;
  B->ia[40] = 0;
  testing::internal::CaptureStdout();
  bmat_print_raw(B);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("*B     = { 40, 40, bdim: 1, nzb: 0, non-symmetric };\n"), std::string::npos) << out;
  std::string ia_line = "*B->ia = { 0";
  for (int k = 1; k < 20; ++k) ia_line += ", 0";
  ia_line += ", ...";
  for (int k = 0; k < 20; ++k) ia_line += ", 0";
  ia_line += " }\n";
  EXPECT_NE(out.find(ia_line), std::string::npos) << out;
  bmat_free(B);

  Dense D = random_blocked(2, 2, false, 1.0, 3);
  smat* A = to_smat(D, false);
  bmat* C = bmat_new_from_smat(A, 2);
  testing::internal::CaptureStdout();
  bmat_print(C);
  bmat_print_ij(C);
  const std::string small = testing::internal::GetCapturedStdout();
  EXPECT_NE(small.find("\nB->n: 2"), std::string::npos);
  EXPECT_NE(small.find("+++"), std::string::npos);
  EXPECT_NE(small.find("---"), std::string::npos);
  bmat_free(C);
  smat_free(A);
}

}  // namespace
