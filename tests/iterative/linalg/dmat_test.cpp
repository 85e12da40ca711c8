// The dense matrix `dmat`: every operation against a plain dense reference on random
// matrices of several shapes (empty ones, rows and columns of zeros included), the row-major
// convention of the LAPACK routines (dmat_lu then dmat_lu_solve solves A^T x = b, the
// inverses are those of the row-major matrix), the worked cases, singular and non-finite
// matrices that return a status instead of ending the process, refused arguments, and
// allocation failures at every allocation.
#include "iterative/linalg/dmat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "iterative/linalg/dmat_utils.h"
#include "iterative/runtime/mork_runtime.h"
#include "iterative/linalg/vec.h"
#include "iterative/records_fixture.h"
#include "support/alloc_injection.h"
#include "support/test_support.h"

namespace {

using vdx::test::capture_fd;
using vdx::test::expect_failure;
using vdx::test::InjectedAllocationFailure;
using vdx::test::InjectionMode;

// The gap between 1.0 and the next double, 2^-52 or about 2.2e-16. One rounded operation errs by
// at most half of it relative to its result, so a tolerance of a few kEps per operation leaves
// slack.
constexpr double kEps = std::numeric_limits<double>::epsilon();
// Backward errors are held to kBackward n eps.
constexpr double kBackward = 16.0;

class MorkDmat : public vdx::test::MorkRecords {};

// The reference: a row-major m x n matrix in a std::vector.
struct Dense {
  // n is also the row stride, and a holds exactly m * n entries; with either dimension 0 it is
  // empty while the other dimension is kept.
  int m = 0, n = 0;
  std::vector<double> a;
  // The cast widens the product before it is formed, so the entry count is not computed in int.
  Dense(int rows, int cols, double fill = 0.0) : m(rows), n(cols), a(static_cast<std::size_t>(rows) * cols, fill) {}
  // Entry (i, j) sits at i * n + j: in a 2 x 5 matrix (1, 2) is a[7]. Indices are not checked, so
  // callers must stay inside the shape.
  double& at(int i, int j) { return a[static_cast<std::size_t>(i) * n + j]; }
  double at(int i, int j) const { return a[static_cast<std::size_t>(i) * n + j]; }
};

// Values in [-1, 1] from a fixed seed; with holes, row 1 and column 0 are zero (shapes of at
// least 3 x 3).
Dense random_dense(int m, int n, unsigned seed, bool holes = false) {
  // The generator is local, so the same seed and shape give the same matrix on each call. A check
  // can therefore rebuild its data without sharing state with other checks.
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  Dense r(m, n);
  for (double& v : r.a) v = d(gen);
  if (holes && m >= 3 && n >= 3) {
    for (int j = 0; j < n; ++j) r.at(1, j) = 0.0;
    for (int i = 0; i < m; ++i) r.at(i, 0) = 0.0;
  }
  return r;
}
// A square matrix far from singular: random plus n on the diagonal.
Dense nonsingular(int n, unsigned seed) {
  Dense r = random_dense(n, n, seed);
  // Each diagonal entry ends up at least n - 1, while the other n - 1 entries of its row or column
  // add up to at most n - 1 in magnitude. At n = 5 that is at least 4 against at most 4, so
  // elimination meets no small pivots.
  for (int i = 0; i < n; ++i) r.at(i, i) += n;
  return r;
}
// A symmetric indefinite matrix far from singular: R + R^T plus alternating +-n on the diagonal.
Dense symmetric(int n, unsigned seed) {
  Dense r = random_dense(n, n, seed);
  Dense s(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) s.at(i, j) = r.at(i, j) + r.at(j, i);
  // The sum R + R^T moves a diagonal entry by at most 2, so from n = 2 on the shift of n + 1
  // decides its sign. At n = 2 the diagonal lies in [1, 5] and [-5, -1]; entries of both signs
  // make the matrix indefinite, which rules out a factorization that needs positive definiteness.
  for (int i = 0; i < n; ++i) s.at(i, i) += (i % 2 ? -1.0 : 1.0) * (n + 1);
  return s;
}

Dense transpose(const Dense& x) {
  Dense t(x.n, x.m);
  for (int i = 0; i < x.m; ++i)
    for (int j = 0; j < x.n; ++j) t.at(j, i) = x.at(i, j);
  return t;
}
// Needs x.n == y.m, which is not checked. When that inner dimension is 0 the sum is empty and the
// result is an x.m by y.n matrix of zeros, which is what the 3 x 0 shape expects of the matmul
// routines.
Dense multiply(const Dense& x, const Dense& y) {
  Dense r(x.m, y.n);
  for (int i = 0; i < x.m; ++i)
    for (int j = 0; j < y.n; ++j) {
      double s = 0.0;
      for (int k = 0; k < x.n; ++k) s += x.at(i, k) * y.at(k, j);
      r.at(i, j) = s;
    }
  return r;
}
std::vector<double> multiply(const Dense& x, const std::vector<double>& v) {
  std::vector<double> r(x.m, 0.0);
  for (int i = 0; i < x.m; ++i)
    for (int k = 0; k < x.n; ++k) r[i] += x.at(i, k) * v[k];
  return r;
}
// The largest sum of magnitudes along a row, and 0 when there are no entries. For [[1, -2], [3,
// 4]] the row sums are 3 and 7, so the result is 7.
double norm_inf(const Dense& x) {
  double best = 0.0;
  for (int i = 0; i < x.m; ++i) {
    double s = 0.0;
    for (int j = 0; j < x.n; ++j) s += std::fabs(x.at(i, j));
    best = std::max(best, s);
  }
  return best;
}
double norm_inf(const std::vector<double>& v) {
  double best = 0.0;
  for (double x : v) best = std::max(best, std::fabs(x));
  return best;
}
// x := M^-1 b by Gaussian elimination with partial pivoting (the test's own solver).
std::vector<double> solve(Dense M, std::vector<double> b) {
  // M and b are taken by value, so elimination works on copies and the caller's matrix survives. M
  // must be square and nonsingular: no pivot is tested for zero.
  const int n = M.n;
  for (int k = 0; k < n; ++k) {
    int p = k;
    for (int i = k + 1; i < n; ++i)
      if (std::fabs(M.at(i, k)) > std::fabs(M.at(p, k))) p = i;
    // b must follow the same interchange as the rows, or its entries would belong to other
    // equations. When the pivot is already in place, p == k and both swaps change nothing.
    for (int j = 0; j < n; ++j) std::swap(M.at(k, j), M.at(p, j));
    std::swap(b[k], b[p]);
    for (int i = k + 1; i < n; ++i) {
      const double l = M.at(i, k) / M.at(k, k);
      // Starting at j = k clears the eliminated entry itself; l was computed beforehand, so
      // overwriting M(i, k) does not disturb the rest of the row.
      for (int j = k; j < n; ++j) M.at(i, j) -= l * M.at(k, j);
      b[i] -= l * b[k];
    }
  }
  // Back substitution runs from the last row up because row k needs b[k + 1] to b[n - 1] to hold
  // solved unknowns already.
  for (int k = n - 1; k >= 0; --k) {
    for (int j = k + 1; j < n; ++j) b[k] -= M.at(k, j) * b[j];
    b[k] /= M.at(k, k);
  }
  return b;
}

// dmat records from and to the reference.
dmat* make(const Dense& d) {
  // The caller owns the record and hands it to dmat_free. The values are copied in order with no
  // transposition, since both sides store rows one after another.
  dmat* A = dmat_new(d.m, d.n);
  std::copy(d.a.begin(), d.a.end(), A->values);
  return A;
}
Dense of(const dmat* A) {
  Dense d(A->m, A->n);
  // The entry count comes from the m and n just read, so a record whose values hold a packed
  // triangle must not be passed here. Pivots in perm are not carried over.
  std::copy(A->values, A->values + d.a.size(), d.a.begin());
  return d;
}
vec* make_vec(const std::vector<double>& v) {
  // The caller owns the vector and ends it with vec_release.
  vec* x = vec_new(static_cast<std::uint32_t>(v.size()));
  std::copy(v.begin(), v.end(), x->v);
  return x;
}
std::vector<double> of(const vec* x) { return {x->v, x->v + x->n}; }
// A 1 x n matrix stores its single row contiguously, so its storage is the vector, with entries in
// [-1, 1].
std::vector<double> random_vector(int n, unsigned seed) { return random_dense(1, n, seed).a; }

// Entry-wise agreement within `terms` rounding errors of magnitude `scale`.
void expect_near(const std::vector<double>& got, const std::vector<double>& want, double terms, double scale) {
  // A failed ASSERT returns from this helper alone; the calling check goes on. The size test has
  // to come first because the loop indexes want by the length of got.
  ASSERT_EQ(got.size(), want.size());
  // The allowance is 4 (terms + 1) kEps times the scale, which is not allowed below 1. With terms
  // 0 and scale 1, as used for plain copies, that is 4 kEps or about 8.9e-16.
  for (std::size_t k = 0; k < got.size(); ++k)
    EXPECT_NEAR(got[k], want[k], 4.0 * (terms + 1.0) * kEps * std::max(1.0, scale)) << "at " << k;
}
void expect_near(const dmat* got, const Dense& want, double terms, double scale) {
  // Shapes are compared before entries, since a 0 x 3 and a 3 x 0 matrix both have an empty value
  // array and would otherwise pass as equal.
  ASSERT_EQ(got->m, want.m);
  ASSERT_EQ(got->n, want.n);
  expect_near(of(got).a, want.a, terms, scale);
}

// ‖b − M x‖∞ / (‖M‖∞ ‖x‖∞ + ‖b‖∞).
double backward_error(const Dense& M, const std::vector<double>& x, const std::vector<double>& b) {
  // The residual measures how well x satisfies the system rather than how close it is to a known
  // solution, so the bound needs no condition number.
  const std::vector<double> mx = multiply(M, x);
  double r = 0.0;
  for (std::size_t i = 0; i < b.size(); ++i) r = std::max(r, std::fabs(b[i] - mx[i]));
  const double scale = norm_inf(M) * norm_inf(x) + norm_inf(b);
  // The scale is 0 for an order 0 system, or when b and M x contribute nothing; returning r there
  // avoids 0 / 0, which would fail the comparison as NaN.
  return scale == 0.0 ? r : r / scale;
}

struct Shape {
  int m, n;
};
// The square shapes serve the checks marked square_only too. The tall 4 x 2 and 6 x 4 and the wide
// 2 x 5 send least squares down both of its branches, and 0 x 3 and 3 x 0 have no entries but
// still one nonzero dimension to respect.
const Shape kShapes[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {5, 5}, {7, 7}, {0, 3}, {3, 0}, {4, 2}, {2, 5}, {6, 4}};

// One row of the table: the name appears in the trace of a failure, and check builds, verifies and
// frees its own records for the shape it is given.
struct Operation {
  const char* name;
  // When set, the driver skips the shapes with m != n, and the check can ignore its second
  // argument.
  bool square_only;
  std::function<void(int m, int n)> check;
};

std::vector<Operation> operations() {
  return {
      {"dmat_init_value and dmat_clear", false,
       [](int m, int n) {
         dmat* A = make(random_dense(m, n, 1));
         dmat_init_value(A, 2.5);
         expect_near(A, Dense(m, n, 2.5), 0, 1);
         // A pivot array is attached by hand so that dmat_clear has one to drop. Its entries stay
         // unset because the check looks at the pointer alone afterwards.
         A->perm = static_cast<std::int32_t*>(_mork_malloc(static_cast<std::size_t>(m), sizeof(std::int32_t)));
         dmat_clear(A);
         expect_near(A, Dense(m, n, 0.0), 0, 1);
         EXPECT_EQ(A->perm, nullptr);
         dmat_free(A);
       }},
      {"dmat_copy and dmat_copy_to with and without pivots", true,
       [](int n, int) {
         const Dense d = nonsingular(n, 2);
         dmat* A = make(d);
         dmat* plain = dmat_copy(A);
         expect_near(plain, d, 0, 1);
         EXPECT_EQ(plain->perm, nullptr);
         // The factorization overwrites the values of A and gives it pivots, so the second copy
         // starts from a different kind of record than the first. The comparisons below therefore
         // use of(A) and no longer d.
         ASSERT_EQ(dmat_lu(A), 0);
         dmat* factored = dmat_copy(A);
         // This holds at order 0 as well: a non-null perm is what marks a record as factored, and
         // dmat_lu_solve refuses a record without it.
         ASSERT_NE(factored->perm, nullptr);
         // The arrays must be distinct because both records go to dmat_free at the end; a shared
         // pointer would be released twice.
         EXPECT_NE(factored->perm, A->perm);
         EXPECT_TRUE(std::equal(A->perm, A->perm + n, factored->perm));
         // Into a record without pivots: it gets an array of its own equal to A's.
         dmat_copy_to(plain, A);
         expect_near(plain, of(A), 0, 1);
         ASSERT_NE(plain->perm, nullptr);
         EXPECT_NE(plain->perm, A->perm);
         EXPECT_TRUE(std::equal(A->perm, A->perm + n, plain->perm));
         // From a record without pivots: the destination's are freed.
         dmat* fresh = make(d);
         // At this point plain holds factors and pivots, so the copy has to replace the values and
         // also clear the mark of a factored record.
         dmat_copy_to(plain, fresh);
         expect_near(plain, d, 0, 1);
         EXPECT_EQ(plain->perm, nullptr);
         dmat_free(A), dmat_free(plain), dmat_free(factored), dmat_free(fresh);
       }},
      {"dmat_trans and dmat_copy_trans_to", false,
       [](int m, int n) {
         const Dense d = random_dense(m, n, 3, true);
         dmat* A = make(d);
         dmat* B = dmat_new(n, m);
         dmat_copy_trans_to(B, A);
         expect_near(B, transpose(d), 0, 1);
         // In place the dimensions stay as they are, so this form is checked for square matrices
         // alone.
         if (m == n) {
           dmat_trans(A);
           expect_near(A, transpose(d), 0, 1);
           dmat_copy_trans_to(A, A);  // one storage: in place
           expect_near(A, d, 0, 1);
         }
         dmat_free(A), dmat_free(B);
       }},
      {"dmat_gemv and dmat_gemv_blas", false,
       [](int m, int n) {
         const Dense d = random_dense(m, n, 4, true);
         dmat* A = make(d);
         // With 0 the old y must drop out of the result, and with 0.5 it must enter it, so the two
         // values cover both ways of treating y.
         for (double beta : {0.0, 0.5}) {
           SCOPED_TRACE(beta);
           const std::vector<double> x = random_vector(n, 5), y0 = random_vector(m, 6);
           std::vector<double> want = multiply(d, x);
           // The expected value is 2 A x + beta y0, with the factor 2 passed as alpha in the calls
           // below.
           for (int i = 0; i < m; ++i) want[i] = 2.0 * want[i] + beta * y0[i];
           vec *vx = make_vec(x), *vy = make_vec(y0);
           dmat_gemv(0, A, vx, vy, 2.0, beta);
           expect_near(of(vy), want, n, n);
           // The first call left its result in y. Without restoring y0 the second call at beta =
           // 0.5 would add half of that result instead of half of y0.
           std::copy(y0.begin(), y0.end(), vy->v);
           dmat_gemv_blas(0, A, vx, vy, 2.0, beta);
           expect_near(of(vy), want, n, n);
           // The transposed product: A^T x' of length n.
           const std::vector<double> xt = random_vector(m, 7), yt0 = random_vector(n, 8);
           std::vector<double> want_t = multiply(transpose(d), xt);
           for (int i = 0; i < n; ++i) want_t[i] = 2.0 * want_t[i] + beta * yt0[i];
           vec *vxt = make_vec(xt), *vyt = make_vec(yt0);
           dmat_gemv_blas(1, A, vxt, vyt, 2.0, beta);
           expect_near(of(vyt), want_t, m, m);
           // dmat_gemv refuses a transposed product of a matrix that is not square, whereas
           // dmat_gemv_blas was just checked on the rectangular shapes.
           if (m == n) {
             std::copy(yt0.begin(), yt0.end(), vyt->v);
             dmat_gemv(1, A, vxt, vyt, 2.0, beta);
             expect_near(of(vyt), want_t, m, m);
           }
           vec_release(vx), vec_release(vy), vec_release(vxt), vec_release(vyt);
         }
         dmat_free(A);
       }},
      {"dmat_scale_scalar, dmat_scale and dmat_add", false,
       [](int m, int n) {
         const Dense d = random_dense(m, n, 9, true), e = random_dense(m, n, 10);
         const std::vector<double> r = random_vector(m, 11), s = random_vector(n, 12);
         dmat *A = make(d), *B = make(e);
         // The three operations run one after another on the same A, so the rounding terms allowed
         // grow from 1 to 3. The scale follows the entries: at most 3 in magnitude after the
         // factor -3, and at most 4 once an entry of e is added.
         dmat_scale_scalar(A, -3.0);
         Dense want(m, n);
         for (int i = 0; i < m; ++i)
           for (int j = 0; j < n; ++j) want.at(i, j) = -3.0 * d.at(i, j);
         expect_near(A, want, 1, 3);
         vec *vr = make_vec(r), *vs = make_vec(s);
         // Entry (i, j) is multiplied by r[i] s[j]: the first vector has one entry per row and the
         // second one per column.
         dmat_scale(A, vr, vs);
         for (int i = 0; i < m; ++i)
           for (int j = 0; j < n; ++j) want.at(i, j) *= r[i] * s[j];
         expect_near(A, want, 2, 3);
         dmat_add(A, B);
         for (std::size_t k = 0; k < want.a.size(); ++k) want.a[k] += e.a[k];
         expect_near(A, want, 3, 4);
         vec_release(vr), vec_release(vs);
         dmat_free(A), dmat_free(B);
       }},
      {"dmat_scale_left scales the columns", true,
       [](int n, int) {
         const Dense d = random_dense(n, n, 13, true);
         const std::vector<double> v = random_vector(n, 14);
         dmat* A = make(d);
         vec* vv = make_vec(v);
         dmat_scale_left(A, vv);
         Dense want = d;
         for (int j = 0; j < n; ++j)
           for (int i = 0; i < n; ++i) want.at(j, i) *= v[i];
         expect_near(A, want, 1, 1);
         vec_release(vv);
         dmat_free(A);
       }},
      {"dmat_matmul, dmat_matmul_blas, dmat_matmul_ABt and dmat_dgemm", false,
       [](int m, int n) {
         // The product is m x 3 for every shape. With n = 0 it must be a matrix of zeros rather
         // than be left untouched, and with m = 0 there is nothing to write.
         const int p = 3;
         const Dense a = random_dense(m, n, 15, true), b = random_dense(n, p, 16);
         const Dense want = multiply(a, b);
         dmat *A = make(a), *B = make(b), *R = dmat_new(m, p);
         dmat_matmul(A, B, R);
         expect_near(R, want, n, n);
         // R still holds the correct product from the previous routine. Filling it with 7 exposes
         // a routine that writes nothing, adds to R, or skips the case n = 0.
         dmat_init_value(R, 7.0);
         dmat_matmul_blas(A, B, R);
         expect_near(R, want, n, n);
         // dmat_matmul_ABt takes its second operand already transposed, p x n, and forms the same
         // product a b.
         dmat* Bt = make(transpose(b));
         dmat_init_value(R, 7.0);
         dmat_matmul_ABt(A, Bt, R);
         expect_near(R, want, n, n);
         // Every op pair with alpha and beta: op1(A) op2(B) = a b for the operand stored as
         // its transpose when op is 'T'.
         dmat* At = make(transpose(a));
         const Dense r0 = random_dense(m, p, 17);
         Dense want_ab(m, p);
         // The expected result is alpha a b + beta r0 with alpha = 1.5 and beta = -0.5, the same
         // for the four letter pairs.
         for (std::size_t k = 0; k < want_ab.a.size(); ++k) want_ab.a[k] = 1.5 * want.a[k] - 0.5 * r0.a[k];
         for (char t1 : {'N', 'T'})
           for (char t2 : {'N', 't'}) {
             SCOPED_TRACE(std::string(1, t1) + t2);
             // Each call overwrites R, and beta is not 0, so r0 has to be put back or the next
             // pair would start from the previous result.
             std::copy(r0.a.begin(), r0.a.end(), R->values);
             dmat_dgemm(t1, t2, t1 == 'N' ? A : At, t2 == 'N' ? B : Bt, R, 1.5, -0.5);
             expect_near(R, want_ab, n + 2, n + 1);
           }
         dmat_free(A), dmat_free(B), dmat_free(R), dmat_free(Bt), dmat_free(At);
       }},
      {"dmat_inf_norm and dmat_equal", false,
       [](int m, int n) {
         const Dense d = random_dense(m, n, 18, true);
         dmat* A = make(d);
         EXPECT_NEAR(dmat_inf_norm(A), norm_inf(d), 4 * (n + 1) * kEps * std::max(1, n));
         dmat* B = dmat_copy(A);
         EXPECT_EQ(dmat_equal(A, B), 1);
         // An empty matrix has no last entry: m * n - 1 would be -1.
         if (m > 0 && n > 0) {
           // The two steps bracket the tolerance of dmat_equal: a difference of 1e-15 still counts
           // as equal, and one of about 1.01e-13 does not. The last entry is used so that a
           // comparison stopping short is noticed.
           B->values[m * n - 1] += 1e-15;
           EXPECT_EQ(dmat_equal(A, B), 1);
           B->values[m * n - 1] += 1e-13;
           EXPECT_EQ(dmat_equal(A, B), 0);
         }
         dmat* other = dmat_new(n, m);
         dmat_init_value(other, 0.0);
         // The shapes must agree even when there are no entries: 0 x 0 equals 0 x 0, but 0 x 3
         // does not equal 3 x 0. A nonempty square matrix differs from the zero matrix by its
         // random entries.
         EXPECT_EQ(dmat_equal(A, other), m == n && (m == 0 || n == 0) ? 1 : 0);
         dmat_free(A), dmat_free(B), dmat_free(other);
       }},
      {"dmat_copy_to_full_from_sym and dmat_copy_to_sym_from_full", true,
       [](int n, int) {
         const Dense s = symmetric(n, 19);
         // The upper triangle row by row, n (n + 1) / 2 values: for n = 3 the order is (0,0),
         // (0,1), (0,2), (1,1), (1,2), (2,2).
         std::vector<double> packed;
         for (int i = 0; i < n; ++i)
           for (int j = i; j < n; ++j) packed.push_back(s.at(i, j));
         // P says n x n although its storage holds the triangle alone, so it may go to the packed
         // routines but not to one that reads n * n values. It lives on the stack and views the
         // vector, hence no dmat_free.
         dmat P;
         dmat_init_from(&P, n, n, packed.data());
         // A larger work matrix takes the block's dimensions.
         dmat* B = dmat_new(n + 2, n + 2);
         dmat_copy_to_full_from_sym(B, &P);
         ASSERT_EQ(B->m, n);
         expect_near(B, s, 0, 1);
         std::vector<double> back(packed.size(), -1.0);
         dmat Q;
         dmat_init_from(&Q, n, n, back.data());
         dmat_copy_to_sym_from_full(&Q, B);
         // The comparison is exact because values are moved both ways without arithmetic; an entry
         // left at -1 would show as a slot that was not written.
         EXPECT_EQ(back, packed);
         dmat_free(B);
       }},
      {"dmat_ident", true,
       [](int n, int) {
         dmat* A = make(random_dense(n, n, 20));
         A->perm = static_cast<std::int32_t*>(_mork_malloc(static_cast<std::size_t>(n), sizeof(std::int32_t)));
         dmat_ident(A);
         Dense want(n, n);
         for (int i = 0; i < n; ++i) want.at(i, i) = 1.0;
         expect_near(A, want, 0, 1);
         EXPECT_EQ(A->perm, nullptr);
         dmat_free(A);
       }},
      {"dmat_lu then dmat_lu_solve solves A^T x = b", true,
       [](int n, int) {
         const Dense d = nonsingular(n, 21);
         const std::vector<double> b = random_vector(n, 22);
         dmat* A = make(d);
         ASSERT_EQ(dmat_lu(A), 0);
         // The vector carries b on entry and the solution on return, which is why b is kept
         // separately for the residual.
         vec* x = make_vec(b);
         ASSERT_EQ(dmat_lu_solve(A, x), 0);
         EXPECT_LE(backward_error(transpose(d), of(x), b), kBackward * std::max(n, 1) * kEps);
         vec_release(x);
         dmat_free(A);
       }},
      {"dmat_invert gives the row-major inverse", true,
       [](int n, int) {
         const Dense d = nonsingular(n, 23);
         dmat* A = make(d);
         ASSERT_EQ(dmat_invert(A), 0);
         const Dense x = of(A);
         // A X = I to a backward error of n eps.
         const Dense ax = multiply(d, x);
         for (int i = 0; i < n; ++i)
           for (int j = 0; j < n; ++j)
             EXPECT_NEAR(ax.at(i, j), i == j ? 1.0 : 0.0, kBackward * n * kEps * norm_inf(d) * norm_inf(x));
         dmat_free(A);
       }},
      {"dmat_invert_sym gives the full symmetric inverse", true,
       [](int n, int) {
         const Dense s = symmetric(n, 24);
         // An entry of 1e300 below the diagonal would swamp the result if it were read, so the
         // checks against the clean matrix s below also prove that it was ignored.
         Dense lower_garbage = s;
         // Only the upper triangle is read.
         for (int i = 0; i < n; ++i)
           for (int j = 0; j < i; ++j) lower_garbage.at(i, j) = 1e300;
         dmat* A = make(lower_garbage);
         dmat_invert_sym(A);
         EXPECT_EQ(A->perm, nullptr);
         const Dense x = of(A);
         // Equality is exact here: the two triangles must hold the same values, not merely values
         // that agree to rounding.
         for (int i = 0; i < n; ++i)
           for (int j = 0; j < n; ++j) EXPECT_EQ(x.at(i, j), x.at(j, i));
         const Dense sx = multiply(s, x);
         for (int i = 0; i < n; ++i)
           for (int j = 0; j < n; ++j)
             EXPECT_NEAR(sx.at(i, j), i == j ? 1.0 : 0.0, kBackward * n * kEps * norm_inf(s) * norm_inf(x));
         dmat_free(A);
       }},
      {"dmat_sym_eigenvalues gives A z = lambda z", true,
       [](int n, int) {
         const Dense s = symmetric(n, 25);
         dmat *A = make(s), *Z = dmat_new(n, n);
         vec* w = vec_new(static_cast<std::uint32_t>(n));
         ASSERT_EQ(dmat_sym_eigenvalues(A, w, Z), 0);
         for (int k = 0; k < n; ++k) {
           // The eigenvalues must come in ascending order; the first has no predecessor to compare
           // with.
           if (k > 0) {
             EXPECT_LE(w->v[k - 1], w->v[k]);
           }
           // Eigenvector k is row k of Z.
           const std::vector<double> z(Z->values + static_cast<std::size_t>(k) * n, Z->values + (k + 1) * n);
           const std::vector<double> az = multiply(s, z);
           double unit = 0.0;
           for (int i = 0; i < n; ++i) {
             EXPECT_NEAR(az[i], w->v[k] * z[i], 1e-12 * norm_inf(s));
             unit += z[i] * z[i];
           }
           // A zero vector would satisfy the eigenvalue equation for any w, so the length has to
           // be checked as well.
           EXPECT_NEAR(unit, 1.0, 1e-12);
         }
         vec_release(w);
         dmat_free(A), dmat_free(Z);
       }},
      {"dmat_generalized_eigenvalues of a triangular pencil", true,
       [](int n, int) {
         // Upper triangular A and B: the eigenvalues are a_ii / b_ii.
         Dense a = random_dense(n, n, 26), b = random_dense(n, n, 27);
         std::vector<double> want;
         for (int i = 0; i < n; ++i) {
           for (int j = 0; j < i; ++j) a.at(i, j) = b.at(i, j) = 0.0;
           // The ratio is 3 - 2n / (i + 1), which increases with i, so the eigenvalues are real
           // and distinct. For n = 3 the diagonals are (-3, 0, 3) and (1, 2, 3), giving -3, 0 and
           // 1.
           b.at(i, i) = 1.0 + i;
           a.at(i, i) = 3.0 * (i + 1) - 2.0 * n;
           want.push_back(a.at(i, i) / b.at(i, i));
         }
         dmat *A = make(a), *B = make(b);
         vec *re = vec_new(static_cast<std::uint32_t>(n)), *im = vec_new(static_cast<std::uint32_t>(n));
         ASSERT_EQ(dmat_generalized_eigenvalues(A, B, re, im), 0);
         std::vector<double> got = of(re);
         // No order is assumed for the returned eigenvalues, so both lists are sorted before they
         // are paired. The imaginary parts need no pairing because each of them must be 0.
         std::sort(got.begin(), got.end());
         std::sort(want.begin(), want.end());
         for (int i = 0; i < n; ++i) {
           EXPECT_NEAR(got[i], want[i], 1e-12 * (1.0 + std::fabs(want[i])));
           EXPECT_NEAR(im->v[i], 0.0, 1e-12);
         }
         vec_release(re), vec_release(im);
         dmat_free(A), dmat_free(B);
       }},
      {"dmat_solve_least_squares against the normal equations", false,
       [](int m, int n) {
         Dense d = random_dense(m, n, 28);
         // Full rank: a dominant diagonal.
         for (int i = 0; i < std::min(m, n); ++i) d.at(i, i) += 3.0;
         const std::vector<double> rhs = random_vector(m, 29);
         // The reference depends on the shape: A^T A is invertible for m >= n, and A A^T for m <
         // n. For 0 x 3 the inner system has order 0 and the answer is a zero vector of length 3,
         // the shortest of all solutions.
         std::vector<double> want;
         if (m >= n) {
           std::vector<double> atb = multiply(transpose(d), rhs);
           want = solve(multiply(transpose(d), d), atb);
         } else {
           // The minimum-norm solution A^T (A A^T)^-1 b.
           want = multiply(transpose(d), solve(multiply(d, transpose(d)), rhs));
         }
         // A length of 0 goes with a null workspace, and 64 with one supplied by the caller; both
         // ways must give the same solution.
         for (std::int32_t lwork : {0, 64}) {
           SCOPED_TRACE(lwork);
           dmat* A = make(d);
           // b serves as input of length m and output of length n, so it needs the larger of the
           // two. For 2 x 5 two entries carry the right-hand side and five receive the solution.
           std::vector<double> b(std::max(m, n), 0.0);
           std::copy(rhs.begin(), rhs.end(), b.begin());
           vec* vb = make_vec(b);
           std::vector<double> work(64);
           ASSERT_EQ(dmat_solve_least_squares(A, vb, lwork ? work.data() : nullptr, lwork), 0);
           // For m > n the entries past n are not part of the solution and are left out of the
           // comparison.
           const std::vector<double> x(vb->v, vb->v + n);
           expect_near(x, want, 64, norm_inf(want));
           vec_release(vb);
           dmat_free(A);
         }
       }},
  };
}

TEST_F(MorkDmat, EveryOperationMatchesTheDenseReference) {
  for (const Operation& op : operations())
    for (const Shape& s : kShapes) {
      // A square-only check receives n twice, so running it on 4 x 2 would not test that shape.
      if (op.square_only && s.m != s.n) continue;
      SCOPED_TRACE(std::string(op.name) + " on " + std::to_string(s.m) + " x " + std::to_string(s.n));
      op.check(s.m, s.n);
    }
}

TEST_F(MorkDmat, FiveByFiveKernelsMatchTheGeneralOnes) {
  const Dense a = random_dense(5, 5, 30), b = random_dense(5, 5, 31);
  dmat *A = make(a), *B = make(b), *R = dmat_new(5, 5), *S = dmat_new(5, 5);
  dmat_matmul_5x5(A, B, R);
  dmat_matmul(A, B, S);
  expect_near(R, of(S), 5, 5);
  expect_near(R, multiply(a, b), 5, 5);
  dmat_add_5x5(A, B);
  // Each entry is one addition of the same two doubles, so the result must match exactly; the
  // products above are sums and get a tolerance.
  for (std::size_t k = 0; k < 25; ++k) EXPECT_EQ(A->values[k], a.a[k] + b.a[k]);
  dmat_free(A), dmat_free(B), dmat_free(R), dmat_free(S);
}

// Records that view storage: dmat_free_struct keeps the storage, dmat_free hands storage of
// the library allocator over (the sanitized build checks both).
TEST_F(MorkDmat, RecordsThatViewStorage) {
  std::vector<double> data(6, 1.5);
  // The record uses the vector's storage directly, so the scaling below shows up in data, 1.5
  // becoming 3.0, and the vector remains the one to release it.
  dmat* A = dmat_new_from(2, 3, data.data());
  EXPECT_EQ(A->values, data.data());
  EXPECT_EQ(A->perm, nullptr);
  dmat_scale_scalar(A, 2.0);
  dmat_free_struct(A);
  EXPECT_EQ(data, std::vector<double>(6, 3.0));
  // This storage comes from the library allocator because dmat_free releases the values along with
  // the record. Memory of a std::vector must go through dmat_free_struct instead.
  double* owned = static_cast<double*>(_mork_malloc(6, sizeof(double)));
  dmat* B = dmat_new_from(3, 2, owned);
  dmat_init_value(B, 0.0);
  dmat_free(B);
  dmat header;
  dmat_init(&header, 4, 5);
  EXPECT_EQ(header.m, 4);
  EXPECT_EQ(header.n, 5);
  EXPECT_EQ(header.values, nullptr);
  EXPECT_EQ(header.perm, nullptr);
  // Both functions accept null, which the cleanup in the allocation test relies on for records
  // that were not created yet.
  dmat_free(nullptr);
  dmat_free_struct(nullptr);
}

// [[4, 1], [1, 3]]^-1 = [[3, -1], [-1, 4]] / 11, both triangles, no pivots left.
TEST_F(MorkDmat, InvertSymOfTheWorkedTwoByTwo) {
  double v[] = {4.0, 1.0, 1.0, 3.0};
  dmat A;
  // A views v, so the inverse is written over the four input values. The determinant is 4 * 3 - 1
  // * 1 = 11.
  dmat_init_from(&A, 2, 2, v);
  dmat_invert_sym(&A);
  EXPECT_EQ(A.perm, nullptr);
  const double want[] = {3.0 / 11, -1.0 / 11, -1.0 / 11, 4.0 / 11};
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(v[k], want[k], 4 * kEps);
}

// The LU routines see the transpose: with A = [[2, 1], [0, 1]] and b = (2, 3) they return
// the solution of A^T x = b, (1, 2), not that of A x = b, (-0.5, 3).
TEST_F(MorkDmat, LuThenLuSolveSolvesTheTransposedSystem) {
  dmat* A = dmat_new(2, 2);
  const double a[] = {2.0, 1.0, 0.0, 1.0};
  std::copy(a, a + 4, A->values);
  ASSERT_EQ(dmat_lu(A), 0);
  ASSERT_NE(A->perm, nullptr);
  // The transposed equations read 2 x0 = 2 and x0 + x1 = 3, so x0 = 1 and x1 = 2. The matrix is
  // deliberately not symmetric, since otherwise both systems would have the same solution.
  vec* b = make_vec({2.0, 3.0});
  ASSERT_EQ(dmat_lu_solve(A, b), 0);
  EXPECT_NEAR(b->v[0], 1.0, 4 * kEps);
  EXPECT_NEAR(b->v[1], 2.0, 4 * kEps);
  vec_release(b);
  dmat_free(A);
}

// A 20-row diagonal block, as the block-diagonal inverses meet it: packed upper triangle,
// expanded, inverted, packed back; the result is the dense inverse of the block.
TEST_F(MorkDmat, PackedTwentyRowBlockInvertsToTheDenseInverse) {
  const int n = 20;
  const Dense s = symmetric(n, 32);
  std::vector<double> packed;
  for (int i = 0; i < n; ++i)
    for (int j = i; j < n; ++j) packed.push_back(s.at(i, j));
  dmat P;
  dmat_init_from(&P, n, n, packed.data());
  dmat* B = dmat_new(n, n);
  dmat_copy_to_full_from_sym(B, &P);
  dmat_invert_sym(B);
  // P views packed, so this writes the inverse over the packed input: 210 values for the 20 rows.
  dmat_copy_to_sym_from_full(&P, B);
  dmat* reference = make(s);
  ASSERT_EQ(dmat_invert(reference), 0);
  const Dense x = of(reference);
  // k advances with the same loops that built packed, so slot k and entry (i, j) stay in step. Two
  // computed inverses are compared here, so the bound carries the extra factor of the norms of s
  // and x that measures how inversion amplifies rounding.
  std::size_t k = 0;
  for (int i = 0; i < n; ++i)
    for (int j = i; j < n; ++j, ++k)
      EXPECT_NEAR(packed[k], x.at(i, j), kBackward * n * kEps * norm_inf(x) * norm_inf(s) * norm_inf(x));
  dmat_free(B), dmat_free(reference);
}

// A well-conditioned 30 x 10 least-squares problem agrees with its normal equations.
TEST_F(MorkDmat, LeastSquaresMatchesTheNormalEquations) {
  const Dense d = random_dense(30, 10, 33);
  const std::vector<double> rhs = random_vector(30, 34);
  const std::vector<double> want = solve(multiply(transpose(d), d), multiply(transpose(d), rhs));
  dmat* A = make(d);
  vec* b = make_vec(rhs);
  ASSERT_EQ(dmat_solve_least_squares(A, b, nullptr, 0), 0);
  // The solution occupies the first 10 of the 30 entries of b; the other 20 are not compared.
  for (int i = 0; i < 10; ++i) EXPECT_NEAR(b->v[i], want[i], 1e-12 * norm_inf(want));
  vec_release(b);
  dmat_free(A);
}

// With beta exactly 0 y is not read: a y full of NaN gives alpha A x. Any other beta, NaN
// included, reads it.
TEST_F(MorkDmat, GemvWithBetaZeroOverwritesNaN) {
  const Dense d = random_dense(4, 4, 35);
  const std::vector<double> x = random_vector(4, 36);
  dmat* A = make(d);
  vec* vx = make_vec(x);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int trans : {0, 1}) {
    SCOPED_TRACE(trans);
    std::vector<double> want = multiply(trans ? transpose(d) : d, x);
    for (double& v : want) v *= -2.0;
    vec* y = make_vec(std::vector<double>(4, nan));
    // Computing 0 * y would not do, since 0 * NaN is NaN; the routine has to skip the old y when
    // beta is 0.
    dmat_gemv(trans, A, vx, y, -2.0, 0.0);
    expect_near(of(y), want, 4, 4);
    // y is finite after the first call, so a NaN in each entry can come from beta alone. It also
    // shows that NaN is not taken for zero.
    dmat_gemv(trans, A, vx, y, -2.0, nan);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(std::isnan(y->v[i]));
    vec_release(y);
  }
  vec_release(vx);
  dmat_free(A);
}

TEST_F(MorkDmat, InfNormOfTheWorkedCases) {
  // The row sums of magnitudes are 1 + 2 = 3 and 3 + 4 = 7.
  double v[] = {1.0, -2.0, 3.0, 4.0};
  dmat A;
  dmat_init_from(&A, 2, 2, v);
  EXPECT_EQ(dmat_inf_norm(&A), 7.0);
  dmat empty;
  // The header has no storage at all, yet the norm accepts it because 0 x 5 has no entries to
  // read.
  dmat_init(&empty, 0, 5);
  EXPECT_EQ(dmat_inf_norm(&empty), 0.0);
  // A maximum taken with a plain comparison can drop a NaN, since comparisons with NaN are false;
  // the norm has to report it instead.
  v[3] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(std::isnan(dmat_inf_norm(&A)));
  v[3] = 4.0;
  // Doubles near 4 are about 8.9e-16 apart, so this last entry is the next double after 4.0: a
  // real difference, but within the tolerance.
  double w[] = {1.0, -2.0, 3.0, 4.0 + 1e-15};
  dmat B;
  dmat_init_from(&B, 2, 2, w);
  EXPECT_EQ(dmat_equal(&A, &B), 1);
  w[3] = 4.0 + 1e-13;
  EXPECT_EQ(dmat_equal(&A, &B), 0);
  w[3] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(dmat_equal(&A, &B), 0);
}

TEST_F(MorkDmat, PrintWritesEachRowThenABlankLine) {
  double v[] = {1.0, -2.5, 100.25, 0.0};
  dmat A;
  dmat_init_from(&A, 2, 2, v);
  // Each value takes eight columns with two decimals and is followed by a space, the last in a row
  // included. Descriptor 1 is standard output.
  EXPECT_EQ(capture_fd(1, [&] { dmat_print(&A); }), "    1.00    -2.50 \n  100.25     0.00 \n\n");
}

// Singular and non-finite matrices return a positive status after the message; nothing
// ends the process, and nothing reports success.
TEST_F(MorkDmat, SingularOrNonFiniteMatricesReturnAPositiveStatus) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<double> a;  // 3 x 3
    // Set for the matrices that also go to dmat_invert_sym.
    bool symmetric;
  };
  const Case cases[] = {
      {"rank one", {1, 2, 3, 2, 4, 6, 3, 6, 9}, true},
      {"zero column", {1, 0, 3, 2, 0, 6, 3, 0, 8}, false},
      {"NaN entry", {4, 1, 0, 1, nan, 1, 0, 1, 4}, true},
      {"infinite entry", {4, 1, 0, 1, 4, 1, 0, inf, 4}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dense d(3, 3);
    d.a = c.a;
    for (int routine = 0; routine < 2; ++routine) {
      // The factorization overwrites its matrix, so each routine gets a fresh copy of the case.
      dmat* A = make(d);
      int info = 0;
      const std::string out = capture_fd(1, [&] { info = routine == 0 ? dmat_lu(A) : dmat_invert(A); });
      // The status lies between 1 and the order 3. Both routines print the same message because
      // dmat_invert factors the matrix first.
      EXPECT_GT(info, 0);
      EXPECT_LE(info, 3);
      EXPECT_EQ(out, "Error after DGETRF " + std::to_string(info) + "\n");
      dmat_free(A);
    }
    // The symmetric inverse refuses it through its check.
    if (c.symmetric) {
      dmat* A = make(d);
      // dmat_invert_sym returns no status, so the failed condition in the raised failure is the
      // evidence. The pivots must be gone even on this path.
      EXPECT_NE(expect_failure([&] { dmat_invert_sym(A); }).find("info == 0"), std::string::npos);
      EXPECT_EQ(A->perm, nullptr);
      dmat_free(A);
    }
  }
  // A non-finite entry of the eigenvalue and least-squares problems: n + 1, LAPACK not called.
  Dense s = symmetric(3, 37);
  // Both mirrored entries are set, so the matrix stays symmetric and the NaN is seen whichever
  // triangle is read.
  s.at(2, 1) = s.at(1, 2) = nan;
  dmat *A = make(s), *Z = dmat_new(3, 3), *B = make(nonsingular(3, 38));
  vec *w = vec_new(3), *re = vec_new(3), *im = vec_new(3);
  // The order is 3, so the expected status is 4, outside the range 1 to 3 used for pivots above.
  // The same A serves all three calls, each of which must still find the NaN in it; B is finite
  // and cannot be the cause.
  EXPECT_EQ(dmat_sym_eigenvalues(A, w, Z), 4);
  EXPECT_EQ(dmat_generalized_eigenvalues(A, B, re, im), 4);
  EXPECT_EQ(dmat_solve_least_squares(A, w, nullptr, 0), 4);
  vec_release(w), vec_release(re), vec_release(im);
  dmat_free(A), dmat_free(Z), dmat_free(B);
}

// The generalized eigenvalue of a singular B is infinite, not a failure of the routine.
TEST_F(MorkDmat, GeneralizedEigenvaluesOfASingularB) {
  dmat* A = make(nonsingular(2, 39));
  dmat* B = dmat_new(2, 2);
  // With B = diag(1, 0) the determinant of A - lambda B is linear in lambda, so one eigenvalue is
  // finite and the other infinite. Its slope is the last diagonal entry of A, which is at least 1
  // here.
  const double b[] = {1.0, 0.0, 0.0, 0.0};
  std::copy(b, b + 4, B->values);
  vec *re = vec_new(2), *im = vec_new(2);
  ASSERT_EQ(dmat_generalized_eigenvalues(A, B, re, im), 0);
  // Counting avoids any assumption about which position holds the infinite eigenvalue.
  EXPECT_EQ(std::count_if(re->v, re->v + 2, [](double x) { return std::isfinite(x); }), 1);
  vec_release(re), vec_release(im);
  dmat_free(A), dmat_free(B);
}

// Arguments that would take an operation outside its storage, or that have no meaning, are
// refused with the failed condition in the failure and in the log.
TEST_F(MorkDmat, RefusedArgumentsNameTheirCondition) {
  struct Case {
    const char* name;
    std::function<void()> call;
    // A part of the text of the condition that must fail; it ties each refusal to its own check,
    // so being refused for another reason does not pass.
    const char* condition;
  };
  dmat* rect = dmat_new(3, 2);
  dmat_init_value(rect, 1.0);
  dmat* sq = make(nonsingular(3, 40));
  // Its 4 entries are fewer than the 6 packed values of P, which is what the packed expansion has
  // to refuse.
  dmat* small = dmat_new(2, 2);
  dmat header;
  dmat_init(&header, 2, 2);
  vec* v3 = vec_new_zero(3, 0);
  vec* v2 = vec_new_zero(2, 0);
  std::vector<double> packed(6, 1.0);
  dmat P;
  dmat_init_from(&P, 3, 3, packed.data());
  double work[2];
  // The cases run in order and share these records, and the order matters: the case of a record
  // never factored needs sq without pivots, and the later dgemm case attaches some.
  const Case cases[] = {
      {"identity of a 3 x 2", [&] { dmat_ident(rect); }, "A->m == A->n"},
      {"a header without values", [&] { dmat_init_value(&header, 0.0); }, "values != nullptr"},
      {"null record", [&] { dmat_inf_norm(nullptr); }, "A != nullptr"},
      {"gemv with a short x", [&] { dmat_gemv(0, sq, v2, v3, 1.0, 0.0); }, "A->n == x->n"},
      {"gemv with a short y", [&] { dmat_gemv(0, sq, v3, v2, 1.0, 0.0); }, "A->m == y->n"},
      {"transposed gemv of a 3 x 2", [&] { dmat_gemv(1, rect, v2, v3, 1.0, 0.0); }, "A->m == A->n"},
      {"gemv into its own input", [&] { dmat_gemv(0, sq, v3, v3, 1.0, 0.0); }, "x->v != y->v"},
      {"matmul of non-conforming shapes", [&] { dmat_matmul(sq, sq, rect); }, "R->n == B->n"},
      {"matmul into an operand", [&] { dmat_matmul(sq, sq, sq); }, "distinct"},
      {"add with other dimensions", [&] { dmat_add(sq, rect); }, "A->n == B->n"},
      {"transposed copy of the wrong shape", [&] { dmat_copy_trans_to(rect, rect); }, "A->m == B->n"},
      {"lu_solve of a record never factored", [&] { (void)dmat_lu_solve(sq, v3); }, "A->perm != nullptr"},
      {"lu_solve of a 3 x 2", [&] { (void)dmat_lu_solve(rect, v2); }, "A->m == A->n"},
      {"invert of a 3 x 2", [&] { (void)dmat_invert(rect); }, "A->m == A->n"},
      {"a full block too small for the packed one", [&] { dmat_copy_to_full_from_sym(small, &P); },
       "entries(B) >= entries(P)"},
      {"least squares with a short b", [&] { (void)dmat_solve_least_squares(rect, v2, nullptr, 0); },
       "b->n >= std::max(A->m, A->n)"},
      {"least squares with too small a workspace", [&] { (void)dmat_solve_least_squares(rect, v3, work, 2); },
       "lwork >= minimum"},
      {"eigenvalues into a short w", [&] { (void)dmat_sym_eigenvalues(sq, v2, small); }, "w->n == A->n"},
      {"dgemm of a factored operand", [&] {
         // The pivots stay attached after the refusal, for the check after the loop, and go with
         // sq in dmat_free. The shapes do not conform either, 3 x 3 into 2 x 2, so the expected
         // condition also shows that pivots are looked at first.
         sq->perm = static_cast<std::int32_t*>(_mork_malloc(3, sizeof(std::int32_t)));
         dmat_dgemm('N', 'N', sq, sq, small, 1.0, 0.0);
       }, "A->perm == nullptr"},
      {"dgemm with another letter", [&] { dmat_dgemm('C', 'N', rect, rect, small, 1.0, 0.0); }, "t1 == 'N'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string what = expect_failure(c.call);
    EXPECT_NE(what.find(c.condition), std::string::npos) << what;
    EXPECT_NE(take_log().find(c.condition), std::string::npos);
  }
  // Pivots must come from a factorization: interchanges outside the matrix are refused.
  for (int k = 0; k < 3; ++k) sq->perm[k] = 7;
  EXPECT_NE(expect_failure([&] { (void)dmat_lu_solve(sq, v3); }).find("A->perm[k] <= A->n"), std::string::npos);
  dmat_free(rect), dmat_free(sq), dmat_free(small);
  vec_release(v3), vec_release(v2);
}

// Sizes are counted in 64 bits: a matrix whose entry count passes 2^31, or whose bytes pass
// the address space, is a refused allocation, not a wrapped small one.
TEST_F(MorkDmat, HugeDimensionsAreAMemoryFailure) {
  // big * big is about 2^62 entries, or 2^65 bytes, more than 64 bits can count. In 32 bits the
  // entry count (2^31 - 1)^2 would wrap to 1 and a tiny allocation would succeed.
  const std::int32_t big = std::numeric_limits<std::int32_t>::max();
  expect_failure([&] { dmat_free(dmat_new(big, big)); }, vdx::mork::FailureKind::memory);
  // A negative dimension is a refused argument that names its condition, not a memory failure.
  EXPECT_NE(expect_failure([&] { dmat_new(-1, 2); }).find("m >= 0"), std::string::npos);
}

// Every allocation of the routines that allocate can fail: the routine raises the memory
// failure and frees what it took (the sanitized build checks for leaks).
TEST_F(MorkDmat, EveryAllocationCanFail) {
  // The reference matrices are built once, outside the counted calls; each call copies from them,
  // so repeated runs start from the same data.
  const Dense d = nonsingular(6, 41), s = symmetric(6, 42);
  const std::vector<std::function<void()>> calls = {
      [&] {
        dmat* A = make(d);
        // B starts null so that cleanup can tell what exists. A is made before the try block
        // because a failure there leaves this call with nothing to free.
        dmat* B = nullptr;
        try {
          EXPECT_EQ(dmat_lu(A), 0);
          B = dmat_copy(A);
        } catch (...) {
          dmat_free(A);
          // The failure is passed on after the cleanup, since expect_failure around the call has
          // to see it.
          throw;
        }
        dmat_free(A), dmat_free(B);
      },
      [&] {
        dmat* A = make(d);
        vec* b = nullptr;
        try {
          b = vec_new_zero(6, 0);
          EXPECT_EQ(dmat_solve_least_squares(A, b, nullptr, 0), 0);
        } catch (...) {
          dmat_free(A), vec_release(b);
          throw;
        }
        dmat_free(A), vec_release(b);
      },
      [&] {
        dmat* A = make(d);
        try {
          EXPECT_EQ(dmat_invert(A), 0);
        } catch (...) {
          dmat_free(A);
          throw;
        }
        dmat_free(A);
      },
      [&] {
        dmat* A = make(s);
        try {
          dmat_invert_sym(A);
        } catch (...) {
          dmat_free(A);
          throw;
        }
        dmat_free(A);
      },
      [&] {
        // Z and w are created inside the try block, so when either allocation fails the handler
        // frees A and whatever else exists, the rest still being null.
        dmat *A = make(s), *Z = nullptr;
        vec* w = nullptr;
        try {
          Z = dmat_new(6, 6);
          w = vec_new(6);
          EXPECT_EQ(dmat_sym_eigenvalues(A, w, Z), 0);
        } catch (...) {
          dmat_free(A), dmat_free(Z), vec_release(w);
          throw;
        }
        dmat_free(A), dmat_free(Z), vec_release(w);
      },
  };
  for (std::size_t c = 0; c < calls.size(); ++c) {
    SCOPED_TRACE(c);
    // A first run without injection counts the allocations. The loop relies on each later run
    // making the same ones in the same order up to the point of failure.
    const std::int64_t count = vdx::test::count_allocations(calls[c]);
    // With a count of 0 the loop below would run no case and the test would pass without checking
    // anything.
    ASSERT_GT(count, 0);
    // Allocations are numbered from 1: with a count of 4 the call runs four more times, failing at
    // the first, second, third and fourth allocation in turn.
    for (std::int64_t k = 1; k <= count; ++k) {
      SCOPED_TRACE(k);
      // The object lives for one iteration, so each value of k gets an injection of its own with a
      // single failing allocation.
      InjectedAllocationFailure fail(InjectionMode::once, k);
      expect_failure(calls[c], vdx::mork::FailureKind::memory);
    }
  }
}

}  // namespace
