// Dense matrices of the iterative library (see dmat.h).
#include "iterative/linalg/dmat.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "iterative/runtime/mork_runtime.h"
#include "dense/blas.h"

namespace {

using vdx::dense::blas_int;
using vdx::dense::Index;

static_assert(sizeof(blas_int) == sizeof(std::int32_t), "dmat pivots are the LAPACK integers");

// Stored values of a record, counted in 64 bits.
std::size_t entries(const dmat* A) { return static_cast<std::size_t>(A->m) * static_cast<std::size_t>(A->n); }
// Pivots that an LU factorization of A produces.
std::size_t pivot_count(const dmat* A) { return static_cast<std::size_t>(std::min(A->m, A->n)); }
// A leading dimension for `rows` rows as LAPACK wants it, also for an empty matrix.
Index ld(Index rows) { return std::max<Index>(1, rows); }

// A block of the library allocator, released at the end of its scope. It holds at least one
// element: LAPACK writes the first element of a workspace even for an empty problem.
template <class T>
class Buffer {
 public:
  explicit Buffer(std::size_t count) : p_(static_cast<T*>(_mork_malloc(std::max<std::size_t>(count, 1), sizeof(T)))) {}
  ~Buffer() { _mork_free(p_); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  T* get() const noexcept { return p_; }

 private:
  T* p_;
};

// Whether all count values are finite: x - x is +0 for a finite x and NaN otherwise. Four
// sums without a branch, so that the scan costs little next to the factorization.
bool all_finite(const double* v, std::size_t count) noexcept {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  std::size_t k = 0;
  for (; k + 4 <= count; k += 4) {
    s0 += v[k] - v[k];
    s1 += v[k + 1] - v[k + 1];
    s2 += v[k + 2] - v[k + 2];
    s3 += v[k + 3] - v[k + 3];
  }
  for (; k < count; ++k) s0 += v[k] - v[k];
  return (s0 + s1) + (s2 + s3) == 0.0;
}

// The 1-based column of the column-major view (leading dimension lda) that holds the first
// non-finite of the count values; 0 when all are finite.
int nonfinite_column(const double* v, std::size_t count, Index lda) noexcept {
  if (all_finite(v, count)) return 0;
  for (std::size_t k = 0; k < count; ++k)
    if (!std::isfinite(v[k])) return static_cast<int>(static_cast<Index>(k) / lda + 1);
  return 0;
}

// Whether the upper triangle of the row-major view of the square A (the lower triangle of
// the column-major view) is finite; with lower set, the lower triangle of the row-major view.
bool triangle_finite(const dmat* A, bool lower) noexcept {
  const std::size_t n = static_cast<std::size_t>(A->n);
  for (std::size_t i = 0; i < n; ++i) {
    const double* row = A->values + i * n;
    if (lower ? !all_finite(row, i + 1) : !all_finite(row + i, n - i)) return false;
  }
  return true;
}

void allocate_pivots(dmat* A) {
  if (!A->perm) A->perm = static_cast<std::int32_t*>(_mork_malloc(static_cast<std::size_t>(A->m), sizeof(std::int32_t)));
}

void free_pivots(dmat* A) noexcept {
  _mork_free(A->perm);
  A->perm = nullptr;
}

// B's pivots follow A's: a copy of A's (B gets an array when it has none), or none.
void copy_pivots(dmat* B, const dmat* A) {
  if (A->perm == B->perm) return;
  if (!A->perm) {
    free_pivots(B);
    return;
  }
  allocate_pivots(B);
  if (pivot_count(A) > 0) std::memcpy(B->perm, A->perm, pivot_count(A) * sizeof(std::int32_t));
}

void report(const char* routine, int info) {
  std::printf("Error after %s %d\n", routine, info);
  std::fflush(stdout);
}

// getrf on the column-major view, with the status of dmat_lu.
int lu_factor(dmat* A) {
  allocate_pivots(A);
  int info = vdx::dense::getrf<double>(A->m, A->n, A->values, ld(A->m), A->perm);
  if (info < 0) free_pivots(A);  // the call was not made: no pivots exist
  if (info == 0) info = nonfinite_column(A->values, entries(A), ld(A->m));
  if (info != 0) report("DGETRF", info);
  return info;
}

// Whether the records' values are different storage (or empty).
bool distinct(const dmat* A, const dmat* B) noexcept {
  return A->values != B->values || entries(A) == 0 || entries(B) == 0;
}

}  // namespace

#define VANDRIX_DMAT_CHECK_VEC(x)                         \
  do {                                                    \
    VANDRIX_MORK_CHECK(x != nullptr);                     \
    VANDRIX_MORK_CHECK(x->v != nullptr || x->n == 0);     \
  } while (0)

// ---------------------------------------------------------------------------------------
// Construction and storage.
void dmat_init(dmat* D, std::int32_t m, std::int32_t n) {
  VANDRIX_MORK_CHECK(D != nullptr);
  VANDRIX_MORK_CHECK(m >= 0 && n >= 0);
  D->m = m;
  D->n = n;
  D->values = nullptr;
  D->perm = nullptr;
}

void dmat_init_from(dmat* D, std::int32_t m, std::int32_t n, double* data) {
  dmat_init(D, m, n);
  D->values = data;
  VANDRIX_DMAT_CHECK(D);
}

dmat* dmat_new(std::int32_t m, std::int32_t n) {
  VANDRIX_MORK_CHECK(m >= 0 && n >= 0);
  dmat* D = static_cast<dmat*>(_mork_malloc(1, sizeof(dmat)));
  dmat_init(D, m, n);
  try {
    D->values = static_cast<double*>(_mork_malloc(entries(D), sizeof(double)));
  } catch (...) {
    _mork_free(D);
    throw;
  }
  return D;
}

dmat* dmat_new_from(std::int32_t m, std::int32_t n, double* data) {
  VANDRIX_MORK_CHECK(m >= 0 && n >= 0);
  VANDRIX_MORK_CHECK(data != nullptr || m == 0 || n == 0);
  dmat* D = static_cast<dmat*>(_mork_malloc(1, sizeof(dmat)));
  dmat_init(D, m, n);
  D->values = data;
  return D;
}

void dmat_init_value(dmat* D, double x) {
  VANDRIX_DMAT_CHECK(D);
  std::fill_n(D->values, entries(D), x);
}

void dmat_free_struct(dmat* D) { _mork_free(D); }

void dmat_free(dmat* D) {
  if (!D) return;
  _mork_free(D->perm);
  _mork_free(D->values);
  _mork_free(D);
}

void dmat_clear(dmat* D) {
  VANDRIX_DMAT_CHECK(D);
  std::fill_n(D->values, entries(D), 0.0);
  free_pivots(D);
}

dmat* dmat_copy(const dmat* A) {
  VANDRIX_DMAT_CHECK(A);
  dmat* B = dmat_new(A->m, A->n);
  if (entries(A) > 0) std::memcpy(B->values, A->values, entries(A) * sizeof(double));
  try {
    copy_pivots(B, A);
  } catch (...) {
    dmat_free(B);
    throw;
  }
  return B;
}

void dmat_copy_to(dmat* B, const dmat* A) {
  VANDRIX_DMAT_CHECK(A);
  VANDRIX_DMAT_CHECK(B);
  VANDRIX_MORK_CHECK(A->m == B->m);
  VANDRIX_MORK_CHECK(A->n == B->n);
  if (entries(A) > 0 && A->values != B->values)
    std::memmove(B->values, A->values, entries(A) * sizeof(double));
  copy_pivots(B, A);
}

void dmat_trans(dmat* A) {
  VANDRIX_DMAT_CHECK(A);
  VANDRIX_MORK_CHECK(A->m == A->n);
  const std::size_t n = static_cast<std::size_t>(A->n);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j) std::swap(A->values[i * n + j], A->values[j * n + i]);
}

void dmat_copy_trans_to(dmat* B, const dmat* A) {
  VANDRIX_DMAT_CHECK(A);
  VANDRIX_DMAT_CHECK(B);
  VANDRIX_MORK_CHECK(A->m == B->n);
  VANDRIX_MORK_CHECK(A->n == B->m);
  if (!distinct(A, B)) {
    // One storage: only a square matrix can be transposed in place.
    VANDRIX_MORK_CHECK(A->m == A->n);
    dmat_trans(B);
  } else {
    const std::size_t m = static_cast<std::size_t>(A->m), n = static_cast<std::size_t>(A->n);
    // B is n x m: B(j, i) = A(i, j).
    for (std::size_t i = 0; i < m; ++i)
      for (std::size_t j = 0; j < n; ++j) B->values[j * m + i] = A->values[i * n + j];
  }
  copy_pivots(B, A);
}

// ---------------------------------------------------------------------------------------
// Arithmetic.
void dmat_gemv(int trans, const dmat* A, const vec* x, vec* y, double alpha, double beta) {
  VANDRIX_DMAT_CHECK(A);
  VANDRIX_DMAT_CHECK_VEC(x);
  VANDRIX_DMAT_CHECK_VEC(y);
  VANDRIX_MORK_CHECK(A->n == x->n);
  VANDRIX_MORK_CHECK(A->m == y->n);
  VANDRIX_MORK_CHECK(x->v != y->v || y->n == 0);
  if (trans == 1) VANDRIX_MORK_CHECK(A->m == A->n);
  const std::size_t m = static_cast<std::size_t>(A->m), n = static_cast<std::size_t>(A->n);
  const double* a = A->values;
  const double* xv = x->v;
  double* yv = y->v;
  for (std::size_t i = 0; i < m; ++i) {
    // s = sum_k A(i, k) x_k, or sum_k A(k, i) x_k for the transposed product.
    double s = 0.0;
    if (trans == 1) {
      for (std::size_t k = 0; k < n; ++k) s += a[k * n + i] * xv[k];
    } else {
      const double* row = a + i * n;
      for (std::size_t k = 0; k < n; ++k) s += row[k] * xv[k];
    }
    yv[i] = beta == 0.0 ? alpha * s : alpha * s + beta * yv[i];
  }
}

void dmat_scale_scalar(dmat* A, double s) {
  VANDRIX_DMAT_CHECK(A);
  const std::size_t count = entries(A);
  for (std::size_t k = 0; k < count; ++k) A->values[k] *= s;
}

void dmat_scale(dmat* A, const vec* r, const vec* s) {
  VANDRIX_DMAT_CHECK(A);
  VANDRIX_DMAT_CHECK_VEC(r);
  VANDRIX_DMAT_CHECK_VEC(s);
  VANDRIX_MORK_CHECK(A->m == r->n);
  VANDRIX_MORK_CHECK(A->n == s->n);
  const std::size_t m = static_cast<std::size_t>(A->m), n = static_cast<std::size_t>(A->n);
  for (std::size_t i = 0; i < m; ++i) {
    double* row = A->values + i * n;
    for (std::size_t j = 0; j < n; ++j) row[j] = s->v[j] * r->v[i] * row[j];
  }
}

void dmat_scale_left(dmat* A, const vec* v) {
  VANDRIX_DMAT_CHECK(A);
  VANDRIX_DMAT_CHECK_VEC(v);
  VANDRIX_MORK_CHECK(A->m == A->n);
  VANDRIX_MORK_CHECK(A->n == v->n);
  const std::size_t n = static_cast<std::size_t>(A->n);
  for (std::size_t j = 0; j < n; ++j) {
    double* row = A->values + j * n;
    for (std::size_t i = 0; i < n; ++i) row[i] *= v->v[i];
  }
}

void dmat_add(dmat* A, const dmat* B) {
  VANDRIX_DMAT_CHECK(A);
  VANDRIX_DMAT_CHECK(B);
  VANDRIX_MORK_CHECK(A->m == B->m);
  VANDRIX_MORK_CHECK(A->n == B->n);
  VANDRIX_MORK_CHECK(A->perm == B->perm);
  const std::size_t count = entries(A);
  for (std::size_t k = 0; k < count; ++k) A->values[k] += B->values[k];
}

void dmat_add_5x5(dmat* A, const dmat* B) {
  VANDRIX_DMAT_CHECK(A);
  VANDRIX_DMAT_CHECK(B);
  VANDRIX_MORK_CHECK(A->m == 5 && A->n == 5);
  VANDRIX_MORK_CHECK(B->m == 5 && B->n == 5);
  for (int k = 0; k < 25; ++k) A->values[k] += B->values[k];
}

void dmat_matmul(const dmat* A, const dmat* B, dmat* R) {
  VANDRIX_DMAT_CHECK(A);
  VANDRIX_DMAT_CHECK(B);
  VANDRIX_DMAT_CHECK(R);
  VANDRIX_MORK_CHECK(A->n == B->m);
  VANDRIX_MORK_CHECK(R->m == A->m);
  VANDRIX_MORK_CHECK(R->n == B->n);
  VANDRIX_MORK_CHECK(distinct(R, A) && distinct(R, B));
  const std::size_t m = static_cast<std::size_t>(A->m), inner = static_cast<std::size_t>(B->m);
  const std::size_t n = static_cast<std::size_t>(B->n);
  // R(i, j) = sum_k A(i, k) B(k, j), each sum from 0 in k order; row i of R accumulates the
  // rows of B so that every loop runs along a row.
  for (std::size_t i = 0; i < m; ++i) {
    double* r = R->values + i * n;
    std::fill_n(r, n, 0.0);
    const double* a = A->values + i * inner;
    for (std::size_t k = 0; k < inner; ++k) {
      const double aik = a[k];
      const double* b = B->values + k * n;
      for (std::size_t j = 0; j < n; ++j) r[j] += aik * b[j];
    }
  }
}

void dmat_matmul_5x5(const dmat* A, const dmat* B, dmat* R) {
  VANDRIX_DMAT_CHECK(A);
  VANDRIX_DMAT_CHECK(B);
  VANDRIX_DMAT_CHECK(R);
  VANDRIX_MORK_CHECK(A->m == 5 && A->n == 5);
  VANDRIX_MORK_CHECK(B->m == 5 && B->n == 5);
  VANDRIX_MORK_CHECK(R->m == 5 && R->n == 5);
  VANDRIX_MORK_CHECK(distinct(R, A) && distinct(R, B));
  const double* a = A->values;
  const double* b = B->values;
  double* r = R->values;
  // Fixed trip counts: the compiler unrolls both loops completely.
#pragma GCC unroll 5
  for (int i = 0; i < 5; ++i) {
#pragma GCC unroll 5
    for (int j = 0; j < 5; ++j)
      r[5 * i + j] = a[5 * i] * b[j] + a[5 * i + 1] * b[5 + j] + a[5 * i + 2] * b[10 + j] +
                     a[5 * i + 3] * b[15 + j] + a[5 * i + 4] * b[20 + j];
  }
}

// ---------------------------------------------------------------------------------------
// LAPACK and BLAS.
int dmat_lu(dmat* A) {
  VANDRIX_DMAT_CHECK(A);
  return lu_factor(A);
}

int dmat_lu_solve(dmat* A, vec* b) {
  VANDRIX_DMAT_CHECK(A);
  VANDRIX_DMAT_CHECK_VEC(b);
  VANDRIX_MORK_CHECK(A->m == A->n);
  VANDRIX_MORK_CHECK(A->n == b->n);
  // The pivots must come from a factorization of this record: every interchange stays
  // inside b.
  VANDRIX_MORK_CHECK(A->perm != nullptr);
  for (std::int32_t k = 0; k < A->n; ++k) VANDRIX_MORK_CHECK(A->perm[k] >= 1 && A->perm[k] <= A->n);
  const int info = vdx::dense::getrs<double>('N', A->n, 1, A->values, ld(A->m), A->perm, b->v, ld(b->n));
  if (info != 0) report("DGETRS", info);
  return info;
}

int dmat_invert(dmat* A) {
  VANDRIX_DMAT_CHECK(A);
  // The interchanges of getri are columns of the whole matrix: A must be square.
  VANDRIX_MORK_CHECK(A->m == A->n);
  const int info = lu_factor(A);
  if (info != 0) return info;
  double optimum = 0.0;
  const int query = vdx::dense::getri<double>(A->n, A->values, ld(A->m), A->perm, &optimum, -1);
  if (query != 0) return query;
  const Index lwork = std::max<Index>(ld(A->n), static_cast<Index>(optimum));
  Buffer<double> work(static_cast<std::size_t>(lwork));
  return vdx::dense::getri<double>(A->n, A->values, ld(A->m), A->perm, work.get(), lwork);
}

void dmat_invert_sym(dmat* A) {
  VANDRIX_DMAT_CHECK(A);
  VANDRIX_MORK_CHECK(A->perm == nullptr);
  VANDRIX_MORK_CHECK(A->m == A->n);
  const Index n = A->m;
  if (n == 0) return;
  // Pivots and workspace of this call only: perm stays null.
  Buffer<blas_int> pivots(static_cast<std::size_t>(n));
  const Index lwork = 256 * n;
  Buffer<double> work(static_cast<std::size_t>(lwork));
  // 'L' of the column-major view is the upper triangle of the row-major one.
  int info = vdx::dense::sytrf<double>('L', n, A->values, n, pivots.get(), work.get(), lwork);
  if (info == 0 && !triangle_finite(A, false)) info = static_cast<int>(n) + 1;
  VANDRIX_MORK_CHECK(info == 0);
  info = vdx::dense::sytri<double>('L', n, A->values, n, pivots.get(), work.get());
  VANDRIX_MORK_CHECK(info == 0);
  // The entries left of the diagonal take the values of the computed upper triangle.
  const std::size_t nn = static_cast<std::size_t>(n);
  for (std::size_t i = 0; i < nn; ++i)
    for (std::size_t j = 0; j < i; ++j) A->values[i * nn + j] = A->values[j * nn + i];
}

int dmat_sym_eigenvalues(dmat* A, vec* w, dmat* Z) {
  VANDRIX_DMAT_CHECK(A);
  VANDRIX_DMAT_CHECK_VEC(w);
  VANDRIX_DMAT_CHECK(Z);
  VANDRIX_MORK_CHECK(A->m == A->n);
  VANDRIX_MORK_CHECK(w->n == A->n);
  VANDRIX_MORK_CHECK(Z->m == A->n && Z->n == A->n);
  VANDRIX_MORK_CHECK(distinct(A, Z));
  const Index n = A->n;
  // 'U' of the column-major view is the lower triangle of the row-major one.
  if (!triangle_finite(A, true)) return static_cast<int>(n) + 1;
  Buffer<blas_int> isuppz(static_cast<std::size_t>(2 * n));
  Buffer<double> work(static_cast<std::size_t>(26 * n));
  Buffer<blas_int> iwork(static_cast<std::size_t>(10 * n));
  Index found = 0;
  return vdx::dense::syevr('V', 'A', 'U', n, A->values, ld(n), 0.0, 0.0, 0, 0, 1e-16, &found, w->v, Z->values,
                           ld(Z->n), isuppz.get(), work.get(), ld(26 * n), iwork.get(), ld(10 * n));
}

int dmat_generalized_eigenvalues(dmat* A, dmat* B, vec* eig_real, vec* eig_imag) {
  VANDRIX_DMAT_CHECK(A);
  VANDRIX_DMAT_CHECK(B);
  VANDRIX_MORK_CHECK(eig_real != nullptr);
  VANDRIX_MORK_CHECK(eig_imag != nullptr);
  VANDRIX_MORK_CHECK(A->m == A->n);
  VANDRIX_MORK_CHECK(A->m == B->m);
  VANDRIX_MORK_CHECK(A->n == B->n);
  VANDRIX_MORK_CHECK(eig_real->n == A->m);
  VANDRIX_MORK_CHECK(eig_imag->n == A->m);
  VANDRIX_MORK_CHECK(eig_real->is_complex == 0 && eig_imag->is_complex == 0);
  VANDRIX_MORK_CHECK(eig_real->v != nullptr && eig_imag->v != nullptr);
  VANDRIX_MORK_CHECK(distinct(A, B));
  const Index n = A->m;
  if (!all_finite(A->values, entries(A)) || !all_finite(B->values, entries(B))) return static_cast<int>(n) + 1;
  Buffer<double> beta(static_cast<std::size_t>(n));
  double no_vectors = 0.0, optimum = 0.0;
  int info = vdx::dense::ggev('N', 'N', n, A->values, ld(A->n), B->values, ld(B->n), eig_real->v, eig_imag->v,
                              beta.get(), &no_vectors, 1, &no_vectors, 1, &optimum, -1);
  if (info != 0) return info;
  const Index lwork = std::max<Index>({1, 8 * n, static_cast<Index>(optimum)});
  Buffer<double> work(static_cast<std::size_t>(lwork));
  info = vdx::dense::ggev('N', 'N', n, A->values, ld(A->n), B->values, ld(B->n), eig_real->v, eig_imag->v,
                          beta.get(), &no_vectors, 1, &no_vectors, 1, work.get(), lwork);
  // lambda_i = (alphar_i + i alphai_i) / beta_i.
  vec betas{static_cast<std::int32_t>(n), beta.get(), static_cast<std::int32_t>(n), 0};
  vec_scale_vec_recip(eig_real, &betas);
  vec_scale_vec_recip(eig_imag, &betas);
  return info;
}

int dmat_solve_least_squares(dmat* A, vec* b, double* work, std::int32_t lwork) {
  VANDRIX_DMAT_CHECK(A);
  VANDRIX_DMAT_CHECK_VEC(b);
  const Index m = A->m, n = A->n, mn = std::min(m, n);
  VANDRIX_MORK_CHECK(b->n >= std::max(A->m, A->n));
  // gels's smallest workspace for one right-hand side.
  const Index minimum = std::max<Index>(1, mn + std::max<Index>(mn, 1));
  VANDRIX_MORK_CHECK(lwork == 0 || (work != nullptr && lwork >= minimum));
  if (!all_finite(A->values, entries(A)) || !all_finite(b->v, static_cast<std::size_t>(m)))
    return static_cast<int>(n) + 1;
  // The column-major view is A^T (n x m): 'T' solves with A itself.
  const Index ldb = ld(std::max(m, n));
  if (lwork > 0) return vdx::dense::gels('T', n, m, 1, A->values, ld(n), b->v, ldb, work, lwork);
  double optimum = 0.0;
  const int query = vdx::dense::gels('T', n, m, 1, A->values, ld(n), b->v, ldb, &optimum, -1);
  if (query != 0) return query;
  const Index own = std::max(minimum, static_cast<Index>(optimum));
  Buffer<double> own_work(static_cast<std::size_t>(own));
  return vdx::dense::gels('T', n, m, 1, A->values, ld(n), b->v, ldb, own_work.get(), own);
}

void dmat_gemv_blas(int trans, const dmat* A, const vec* x, vec* y, double alpha, double beta) {
  VANDRIX_DMAT_CHECK(A);
  VANDRIX_DMAT_CHECK_VEC(x);
  VANDRIX_DMAT_CHECK_VEC(y);
  VANDRIX_MORK_CHECK(x->v != y->v || y->n == 0);
  if (trans == 1) {
    VANDRIX_MORK_CHECK(A->m == x->n);
    VANDRIX_MORK_CHECK(A->n == y->n);
  } else {
    VANDRIX_MORK_CHECK(A->n == x->n);
    VANDRIX_MORK_CHECK(A->m == y->n);
  }
  // An empty product: the BLAS would return without scaling y.
  if (x->n == 0) {
    for (std::int32_t i = 0; i < y->n; ++i) y->v[i] = beta == 0.0 ? 0.0 : beta * y->v[i];
    return;
  }
  // The column-major view is A^T (n x m, leading dimension n).
  const int status =
      vdx::dense::gemv<double>(trans == 1 ? 'N' : 'T', A->n, A->m, alpha, A->values, ld(A->n), x->v, 1, beta, y->v, 1);
  VANDRIX_MORK_CHECK(status == 0);
}

void dmat_dgemm(char t1, char t2, const dmat* A, const dmat* B, dmat* R, double alpha, double beta) {
  VANDRIX_DMAT_CHECK(A);
  VANDRIX_DMAT_CHECK(B);
  VANDRIX_DMAT_CHECK(R);
  VANDRIX_MORK_CHECK(t1 == 'N' || t1 == 'n' || t1 == 'T' || t1 == 't');
  VANDRIX_MORK_CHECK(t2 == 'N' || t2 == 'n' || t2 == 'T' || t2 == 't');
  VANDRIX_MORK_CHECK(A->perm == nullptr);
  VANDRIX_MORK_CHECK(B->perm == nullptr);
  const bool ta = t1 == 'T' || t1 == 't', tb = t2 == 'T' || t2 == 't';
  // op1(A) is rows x inner, op2(B) inner x cols.
  const Index rows = ta ? A->n : A->m, inner = ta ? A->m : A->n;
  const Index inner_b = tb ? B->n : B->m, cols = tb ? B->m : B->n;
  VANDRIX_MORK_CHECK(inner == inner_b);
  VANDRIX_MORK_CHECK(R->m == rows && R->n == cols);
  VANDRIX_MORK_CHECK(distinct(R, A) && distinct(R, B));
  // Column-major, R^T = op2(B)^T op1(A)^T, and the stored arrays of B and A are B^T and A^T.
  const int status = vdx::dense::gemm<double>(t2, t1, cols, rows, inner, alpha, B->values, ld(B->n), A->values,
                                              ld(A->n), beta, R->values, ld(R->n));
  VANDRIX_MORK_CHECK(status == 0);
}

void dmat_matmul_blas(const dmat* A, const dmat* B, dmat* R) { dmat_dgemm('N', 'N', A, B, R, 1.0, 0.0); }

void dmat_matmul_ABt(const dmat* A, const dmat* B, dmat* R) { dmat_dgemm('N', 'T', A, B, R, 1.0, 0.0); }
