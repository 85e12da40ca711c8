// The dense column-major kit: the record and its lowered blocks, the orthogonalisations, the
// LU solve (and that a failed factorization is never reused), the wrappers' reports and the
// eigenvalue ordering that keeps conjugate pairs together.
#include "iterative/linalg/dm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "iterative/records_fixture.h"
#include "support/alloc_injection.h"
#include "support/test_support.h"

namespace {

using vdx::test::MorkRecords;

class DenseKit : public MorkRecords {};

// A dm filled with value(i, j).
template <class F>
dm* filled(std::int32_t m, std::int32_t n, F value) {
  dm* D = dm_new(m, n);
  for (std::int32_t j = 0; j < n; ++j)
    for (std::int32_t i = 0; i < m; ++i) D->values[j * D->ld + i] = value(i, j);
  return D;
}

vec view(std::vector<double>& values) {
  vec v;
  vec_init(&v, static_cast<std::uint32_t>(values.size()));
  v.v = values.data();
  return v;
}

vec column(dm* D, int j) {
  vec v;
  dm_assign_vector(D, &v, j);
  return v;
}

// One table over the record's operations on full and lowered shapes: each case works on a
// 3 x 5 matrix (i + 10 j) and checks what changed and what did not.
TEST_F(DenseKit, RecordBlocksAndProducts) {
  {
    dm* D = dm_new(3, 5);
    ASSERT_NE(D, nullptr);
    EXPECT_EQ(D->m, 3);
    EXPECT_EQ(D->n, 5);
    EXPECT_EQ(D->ld, 3);
    EXPECT_EQ(D->size, 15);
    EXPECT_EQ(D->factored, 0);
    for (int k = 0; k < 15; ++k) EXPECT_EQ(D->values[k], 0.0);
    for (int k = 0; k < 5; ++k) D->pivots[k] = k;  // max(m, n) entries
    dm_free(&D);
    EXPECT_EQ(D, nullptr);
    dm_free(&D);
    dm_free(nullptr);
  }
  auto base = [](int i, int j) { return i + 10.0 * j; };
  struct Case {
    const char* what;
    // Works on D (3 x 5, m lowered or not); returns the entries expected afterwards.
    std::vector<double> (*run)(dm* D);
  };
  const Case cases[] = {
      {"dm_set with m lowered to 2 writes the 2 x 5 block only",
       [](dm* D) {
         D->m = 2;
         dm_set(D, -1.0);
         D->m = 3;
         return std::vector<double>{-1, -1, 2, -1, -1, 12, -1, -1, 22, -1, -1, 32, -1, -1, 42};
       }},
      {"dm_copy from a 2 x 2 block into D's top-left corner",
       [](dm* D) {
         dm* S = dm_new(2, 2);
         dm_set(S, 7.0);
         dm_copy(S, D);
         dm_free(&S);
         return std::vector<double>{7, 7, 2, 7, 7, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42};
       }},
      {"dm_copy with m and n lowered on both sides",
       [](dm* D) {
         dm* S = dm_new(3, 5);
         dm_set(S, 5.0);
         S->m = 1;
         S->n = 3;
         dm_copy(S, D);
         dm_free(&S);
         return std::vector<double>{5, 1, 2, 5, 11, 12, 5, 21, 22, 30, 31, 32, 40, 41, 42};
       }},
      {"dm_gemm into a lowered 2 x 2 block: Y = 2 A B + Y",
       [](dm* D) {
         dm* A = dm_new(2, 1);
         dm* B = dm_new(1, 2);
         A->values[0] = 1;
         A->values[1] = 2;
         B->values[0] = 3;
         B->values[1] = 4;
         D->m = 2;
         D->n = 2;
         dm_gemm('N', 'N', A, B, D, 2.0, 1.0);
         D->m = 3;
         D->n = 5;
         dm_free(&A);
         dm_free(&B);
         return std::vector<double>{0 + 6, 1 + 12, 2, 10 + 8, 11 + 16, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42};
       }},
      {"dm_gemm with transposes: Y(2 x 1) = A^T B^T",
       [](dm* D) {
         dm* A = dm_new(2, 2);  // [1 3; 2 4]
         dm* B = dm_new(1, 2);  // [1 1]
         for (int k = 0; k < 4; ++k) A->values[k] = k + 1;
         dm_set(B, 1.0);
         D->m = 2;
         D->n = 1;
         dm_gemm('T', 'T', A, B, D, 1.0, 0.0);
         D->m = 3;
         D->n = 5;
         dm_free(&A);
         dm_free(&B);
         return std::vector<double>{3, 7, 2, 10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42};
       }},
      {"dm_set_sub_matrix and dm_copy_sub_matrix",
       [](dm* D) {
         dm* S = dm_new(3, 5);
         dm_copy(D, S);
         dm_set_sub_matrix(D, 2, 2, 1, 3, 0.5);  // rows 1..2 of columns 3..4
         dm_copy_sub_matrix(S, D, 1, 2, 2, 0);   // S(2, 0..1) into D(0, 0..1)
         dm_free(&S);
         return std::vector<double>{2, 1, 2, 12, 11, 12, 20, 21, 22, 30, 0.5, 0.5, 40, 0.5, 0.5};
       }},
      {"dm_copy_from_columns picks columns 4 and 1",
       [](dm* D) {
         dm* S = dm_new(3, 5);
         dm_copy(D, S);
         const std::int32_t cols[] = {4, 1};
         dm_copy_from_columns(D, S, cols, 2);
         dm_free(&S);
         return std::vector<double>{40, 41, 42, 10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42};
       }},
      {"a column view is column j itself",
       [](dm* D) {
         vec v = column(D, 3);
         EXPECT_EQ(v.n, 3);
         EXPECT_EQ(v.is_complex, 0);
         EXPECT_EQ(v.v, D->values + 9);
         vec_scale(&v, 2.0);
         return std::vector<double>{0, 1, 2, 10, 11, 12, 20, 21, 22, 60, 62, 64, 40, 41, 42};
       }},
  };
  for (const Case& k : cases) {
    dm* D = filled(3, 5, base);
    D->factored = 1;
    const std::vector<double> expected = k.run(D);
    EXPECT_EQ(D->m, 3) << k.what;
    EXPECT_EQ(D->n, 5) << k.what;
    for (int e = 0; e < 15; ++e)
      EXPECT_DOUBLE_EQ(D->values[e], expected[static_cast<std::size_t>(e)]) << k.what << " entry " << e;
    if (std::string(k.what).find("view") == std::string::npos) {
      EXPECT_EQ(D->factored, 0) << k.what;
    }
    dm_free(&D);
  }
  // dm_gemv over A's current m and n: y = 2 A^T x - y, then y = A x over A's first column.
  dm* A = filled(3, 2, base);  // [0 10; 1 11; 2 12]
  std::vector<double> xs{1, 2, 3}, ys{1, 1, 5};
  vec x = view(xs), y = view(ys);
  y.n = 2;
  EXPECT_EQ(dm_gemv('T', A, &x, &y, 2.0, -1.0), 0);
  EXPECT_DOUBLE_EQ(ys[0], 2.0 * (0 + 2 + 6) - 1);
  EXPECT_DOUBLE_EQ(ys[1], 2.0 * (10 + 22 + 36) - 1);
  EXPECT_DOUBLE_EQ(ys[2], 5.0);
  A->n = 1;
  y.n = 3;
  EXPECT_EQ(dm_gemv('N', A, &x, &y, 1.0, 0.0), 0);
  EXPECT_DOUBLE_EQ(ys[0], 0.0);
  EXPECT_DOUBLE_EQ(ys[2], 2.0);
  A->n = 2;
  dm_free(&A);
}

// A refused allocation of either array raises the library's memory failure with nothing left
// allocated (the sanitized build checks the leak).
TEST_F(DenseKit, RefusedArraysLeaveNothing) {
  for (int k : {1, 2}) {
    vdx::test::InjectedAllocationFailure fail(vdx::test::InjectionMode::once, k);
    vdx::test::expect_failure([] { dm_new(4, 6); }, vdx::mork::FailureKind::memory);
    EXPECT_EQ(fail.failures(), 1);
  }
  EXPECT_EQ(vdx::test::count_allocations([] {
              dm* D = dm_new(4, 6);
              dm_free(&D);
            }),
            2);
}

// Gram-Schmidt: coefficients are added into h (never overwritten), two passes add both, the
// result is orthogonal to the columns; a column against none (k = 0) stays as it was.
TEST_F(DenseKit, Orthogonalisations) {
  // Two orthonormal columns e0, (e1 + e2)/sqrt 2 in R^3, and v = (1, 2, 4).
  dm* Q = dm_new(3, 3);
  Q->values[0] = 1.0;
  Q->values[3 + 1] = Q->values[3 + 2] = 1.0 / std::sqrt(2.0);
  Q->n = 2;
  std::vector<double> vs{1, 2, 4}, hs{10, 20, 30};
  vec v = view(vs), h = view(hs);
  dm_orthogonalise_vector(Q, &v, &h, 1);
  EXPECT_DOUBLE_EQ(hs[0], 10 + 1.0);
  EXPECT_NEAR(hs[1], 20 + 6.0 / std::sqrt(2.0), 1e-14);
  EXPECT_EQ(hs[2], 30.0);
  EXPECT_NEAR(vs[0], 0.0, 1e-15);
  EXPECT_NEAR(vs[1], -1.0, 1e-14);
  EXPECT_NEAR(vs[2], 1.0, 1e-14);
  // A second call with two passes: both passes' (tiny) coefficients are added.
  const double h1 = hs[1];
  dm_orthogonalise_vector(Q, &v, &h, 2);
  EXPECT_NEAR(hs[1], h1, 1e-14);
  EXPECT_NEAR(vs[1], -1.0, 1e-14);
  // Two passes at once on a fresh vector give the one-pass coefficients plus the second
  // pass's remainder: the sum of two one-pass calls.
  std::vector<double> a{3, -1, 2}, b = a, ha(3, 0.0), hb(3, 0.0);
  vec va = view(a), vb = view(b), wa = view(ha), wb = view(hb);
  dm_orthogonalise_vector(Q, &va, &wa, 2);
  dm_orthogonalise_vector(Q, &vb, &wb, 1);
  dm_orthogonalise_vector(Q, &vb, &wb, 1);
  for (int k = 0; k < 3; ++k) {
    EXPECT_DOUBLE_EQ(ha[static_cast<std::size_t>(k)], hb[static_cast<std::size_t>(k)]);
    EXPECT_DOUBLE_EQ(a[static_cast<std::size_t>(k)], b[static_cast<std::size_t>(k)]);
  }
  // passes < 1: nothing.
  std::vector<double> c{3, -1, 2}, hc(3, 0.0);
  vec vc = view(c), wc = view(hc);
  dm_orthogonalise_vector(Q, &vc, &wc, 0);
  EXPECT_EQ(c, (std::vector<double>{3, -1, 2}));
  EXPECT_EQ(hc, (std::vector<double>(3, 0.0)));
  Q->n = 3;

  // dm_orthogonalise_column: column 2 against columns 0 and 1, n restored; k = 0 changes
  // nothing (the column, n, h).
  Q->values[6] = 1.0;
  Q->values[7] = 2.0;
  Q->values[8] = 4.0;
  std::vector<double> hq(3, 0.0);
  vec wq = view(hq);
  Q->factored = 1;
  dm_orthogonalise_column(Q, 0, &wq, 2);
  EXPECT_EQ(Q->n, 3);
  EXPECT_EQ(Q->factored, 1);
  EXPECT_EQ(Q->values[0], 1.0);
  EXPECT_EQ(hq, (std::vector<double>(3, 0.0)));
  dm_orthogonalise_column(Q, 2, &wq, 2);
  EXPECT_EQ(Q->n, 3);
  EXPECT_EQ(Q->factored, 0);
  EXPECT_NEAR(hq[0], 1.0, 1e-14);
  EXPECT_NEAR(hq[1], 6.0 / std::sqrt(2.0), 1e-14);
  EXPECT_EQ(hq[2], 0.0);
  EXPECT_NEAR(Q->values[6], 0.0, 1e-15);
  EXPECT_NEAR(Q->values[7], -1.0, 1e-14);
  dm_free(&Q);

  // dm_orthonormalise: Q^T Q = I for a 5 x 3 matrix of independent columns.
  dm* M = filled(5, 3, [](int i, int j) { return 1.0 / (i + j + 1.0) + (i == j ? 1.0 : 0.0); });
  dm_orthonormalise(M);
  for (int p = 0; p < 3; ++p)
    for (int q = 0; q < 3; ++q) {
      vec cp = column(M, p), cq = column(M, q);
      EXPECT_NEAR(vec_dot(&cp, &cq), p == q ? 1.0 : 0.0, 1e-14) << p << "," << q;
    }
  dm_free(&M);
}

// dm_solve_vec solves A x = b and A^T x = b; a singular matrix reports its failed factorization
// (warning line and result 1) at every solve, never using the partial factors.
// Long columns (a row count that is no multiple of four) that are far from orthogonal: every
// pass count gives the coefficients and the vector of modified Gram-Schmidt written out column
// by column (a dot product, then the subtraction), within rounding, and leaves the vector
// orthogonal to the columns.
TEST_F(DenseKit, OrthogonalisationMatchesColumnByColumnGramSchmidt) {
  constexpr int rows = 1003, cols = 7;
  dm* D = dm_new(rows, cols);
  for (int j = 0; j < cols; ++j)
    for (int i = 0; i < rows; ++i)
      D->values[static_cast<std::size_t>(j) * rows + i] =
          std::sin(0.37 * (i + 1) * (j + 1)) + (i % (j + 2) == 0 ? 1.0 : 0.0);
  dm_orthonormalise(D);
  // Columns 1 and 3 tilted towards column 0, so that one pass leaves a visible remainder.
  for (int i = 0; i < rows; ++i) {
    D->values[1 * rows + i] += 1e-3 * D->values[i];
    D->values[3 * rows + i] += 1e-3 * D->values[i];
  }
  for (int passes : {1, 2, 3}) {
    std::vector<double> w(rows), ref(rows), h(cols, 0.5), href(cols, 0.5);
    for (int i = 0; i < rows; ++i) w[i] = ref[i] = std::cos(0.11 * i) + 0.01 * i;
    vec wv = view(w), hv = view(h);
    dm_orthogonalise_vector(D, &wv, &hv, passes);
    for (int p = 0; p < passes; ++p)
      for (int j = 0; j < cols; ++j) {
        const double* c = D->values + static_cast<std::size_t>(j) * rows;
        double g = 0.0;
        for (int i = 0; i < rows; ++i) g += c[i] * ref[i];
        for (int i = 0; i < rows; ++i) ref[i] -= g * c[i];
        href[j] += g;
      }
    double scale = 0.0;
    for (double r : ref) scale = std::max(scale, std::fabs(r));
    for (int i = 0; i < rows; ++i) EXPECT_NEAR(w[i], ref[i], 1e-13 * scale) << "passes " << passes << " row " << i;
    for (int j = 0; j < cols; ++j) EXPECT_NEAR(h[j], href[j], 1e-13) << "passes " << passes << " column " << j;
    // Orthogonal to the last column it was taken against, whatever the pass count.
    double last = 0.0;
    for (int i = 0; i < rows; ++i) last += w[i] * D->values[static_cast<std::size_t>(cols - 1) * rows + i];
    EXPECT_NEAR(last, 0.0, 1e-13 * scale * rows);
  }
  dm_free(&D);
}

TEST_F(DenseKit, LuSolveAndASingularMatrix) {
  auto a = [](int i, int j) { return i == j ? 4.0 + i : 1.0 / (1.0 + i + 2.0 * j); };
  for (int trans : {'N', 'T'}) {
    dm* D = filled(4, 4, a);
    std::vector<double> want{1, -2, 3, 0.5}, bs(4, 0.0);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        bs[static_cast<std::size_t>(i)] += (trans == 'N' ? a(i, j) : a(j, i)) * want[static_cast<std::size_t>(j)];
    vec b = view(bs);
    EXPECT_EQ(dm_solve_vec(D, &b, trans), 0);
    EXPECT_EQ(D->factored, 1);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(bs[static_cast<std::size_t>(i)], want[static_cast<std::size_t>(i)], 1e-13);
    // A second solve reuses the factors.
    std::vector<double> again(4, 0.0);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        again[static_cast<std::size_t>(i)] += (trans == 'N' ? a(i, j) : a(j, i)) * want[static_cast<std::size_t>(j)];
    vec b2 = view(again);
    EXPECT_EQ(dm_solve_vec(D, &b2, trans), 0);
    for (int i = 0; i < 4; ++i)
      EXPECT_NEAR(again[static_cast<std::size_t>(i)], want[static_cast<std::size_t>(i)], 1e-13);
    dm_free(&D);
  }
  // A 4 x 4 of rank 2: columns 2 and 3 repeat columns 0 and 1.
  dm* D = filled(4, 4, [](int i, int j) { return 1.0 + i * (j % 2) + (j % 2 == 0 ? i * i : 0.0); });
  for (int round = 0; round < 2; ++round) {
    std::vector<double> bs{1, 2, 3, 4};
    vec b = view(bs);
    std::string out;
    int result = -1;
    out = vdx::test::capture_fd(1, [&] { result = dm_solve_vec(D, &b, 'N'); });
    EXPECT_EQ(result, 1) << "round " << round;
    EXPECT_NE(out.find("WARNING: dgetrf not successful: "), std::string::npos) << out;
    EXPECT_EQ(D->factored, 0) << "round " << round;
    EXPECT_EQ(bs, (std::vector<double>{1, 2, 3, 4})) << "round " << round;
  }
  dm_free(&D);
}

// The wrappers hand LAPACK's info back unchecked; an argument the routine would reject raises
// the library's failure where the routine has no info, and a letter it does not know always.
TEST_F(DenseKit, WrapperReports) {
  double a[4] = {1, 2, 3, 4}, wr[2], wi[2], work[64], dummy = 0;
  EXPECT_EQ(c_dgeev('N', 'N', 2, a, 1, wr, wi, &dummy, 1, &dummy, 1, work, 64), -5);  // lda < n
  vdx::test::expect_failure([&] { c_dgemm('N', 'N', 2, 2, 2, 1.0, a, 1, a, 2, 0.0, a, 2); });
  vdx::test::expect_failure([&] { c_dtrsv('X', 'N', 'N', 2, a, 2, a, 1); });
  vdx::test::expect_failure([&] { c_dlartv(1, a, 0, a + 1, 1, a, a, 1); });
  double cs = 0, sn = 0, r = 0;
  c_dlartg(3.0, 4.0, &cs, &sn, &r);
  EXPECT_NEAR(r * r, 25.0, 1e-13);
  EXPECT_NEAR(cs * 3.0 + sn * 4.0, r, 1e-14);
  EXPECT_NEAR(-sn * 3.0 + cs * 4.0, 0.0, 1e-14);
  double x = 3.0, y = 4.0;
  c_dlartv(1, &x, 1, &y, 1, &cs, &sn, 1);
  EXPECT_NEAR(x, r, 1e-14);
  EXPECT_NEAR(y, 0.0, 1e-14);
  EXPECT_DOUBLE_EQ(c_dlapy2(3e300, 4e300), 5e300);
  // The injection hook: the second dgeev from now on reports n + 1 without a call.
  vdx::mork::testing::fail_lapack_call(vdx::mork::testing::LapackRoutine::dgeev, 2);
  double g[4] = {0, -2, 1, -3};
  EXPECT_EQ(c_dgeev('N', 'N', 2, g, 2, wr, wi, &dummy, 1, &dummy, 1, work, 64), 0);
  EXPECT_EQ(c_dgeev('N', 'N', 2, g, 2, wr, wi, &dummy, 1, &dummy, 1, work, 64), 3);
  EXPECT_EQ(c_dgeev('N', 'N', 2, g, 2, wr, wi, &dummy, 1, &dummy, 1, work, 64), 0);
  vdx::mork::testing::fail_lapack_call(vdx::mork::testing::LapackRoutine::dgeev, 0);
  // Shapes that leave the record's storage are refused.
  dm* D = dm_new(3, 2);
  vdx::test::expect_failure([&] { dm_set_sub_matrix(D, 2, 2, 2, 0, 1.0); });
  vdx::test::expect_failure([&] {
    vec v;
    dm_assign_vector(D, &v, 2);
  });
  dm* B = dm_new(3, 3);
  vdx::test::expect_failure([&] { dm_gemm('N', 'N', B, B, D, 1.0, 0.0); });  // Y is 3 x 2, op(B) 3 x 3
  dm_free(&B);
  dm_free(&D);
}

// By increasing modulus, conjugate pairs together in their stored order.
TEST_F(DenseKit, EigenvalueOrdering) {
  struct Case {
    const char* what;
    std::vector<double> wr, wi;
    std::vector<std::int32_t> idx;
  };
  const Case cases[] = {
      {"3, 1+2i, 1-2i, -0.5", {3, 1, 1, -0.5}, {0, 2, -2, 0}, {3, 1, 2, 0}},
      {"a pair smallest", {5, 0.1, 0.1, -2}, {0, 0.1, -0.1, 0}, {1, 2, 3, 0}},
      {"one value", {-7}, {0}, {0}},
      {"all real, ties", {2, -2, 1, 2}, {0, 0, 0, 0}, {2, 0, 1, 3}},
      {"a lone nonzero imaginary part at the end is a value", {4, 1}, {0, 3}, {1, 0}},
  };
  for (const Case& k : cases) {
    const auto n = static_cast<std::int32_t>(k.wr.size());
    std::vector<double> key(k.wr.size());
    std::vector<std::int32_t> idx(k.wr.size(), -1);
    ils_sort_eigenvalues(k.wr.data(), k.wi.data(), key.data(), idx.data(), n);
    if (std::string(k.what) == "all real, ties") {
      // 2 and -2 tie: either order; 1 first, then the two of modulus 2 and the last 2.
      EXPECT_EQ(idx[0], 2) << k.what;
      std::vector<std::int32_t> rest(idx.begin() + 1, idx.end());
      std::sort(rest.begin(), rest.end());
      EXPECT_EQ(rest, (std::vector<std::int32_t>{0, 1, 3})) << k.what;
    } else {
      EXPECT_EQ(idx, k.idx) << k.what;
    }
  }
  // n < 1 writes nothing; the quicksort of one element or an empty range changes nothing.
  std::int32_t untouched = 42;
  double key = 1.0;
  ils_sort_eigenvalues(&key, &key, &key, &untouched, 0);
  EXPECT_EQ(untouched, 42);
  quicksort_double_int(&key, &untouched, 0, 0);
  quicksort_double_int(&key, &untouched, 1, 0);
  EXPECT_EQ(untouched, 42);
  EXPECT_EQ(key, 1.0);
  // A larger sort against std::sort (values carried along).
  std::vector<double> keys;
  std::vector<std::int32_t> vals;
  for (int k = 0; k < 200; ++k) {
    keys.push_back(std::fmod(k * 37.0, 101.0) - (k % 3));
    vals.push_back(k);
  }
  const std::vector<double> original = keys;
  quicksort_double_int(keys.data(), vals.data(), 0, 199);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  for (int k = 0; k < 200; ++k)
    EXPECT_EQ(original[static_cast<std::size_t>(vals[static_cast<std::size_t>(k)])], keys[static_cast<std::size_t>(k)]);
}

}  // namespace
