// The dense column-major kit: record, blocks, products, orthogonalisations, LU solve, the
// by-value BLAS/LAPACK wrappers and the eigenvalue ordering.
#include "iterative/linalg/dm.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "dense/blas.h"
#include "iterative/linalg/vec_kernels.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

namespace dense = vdx::dense;

// Whether the m x n block of D (its current m and n) lies inside the record's storage.
bool block_fits(const dm* D, std::int64_t rows, std::int64_t cols, std::int64_t i0 = 0, std::int64_t j0 = 0) {
  // Negative sizes or offsets never fit, while an empty block fits at any non-negative offset,
  // since nothing in it is touched.
  if (rows < 0 || cols < 0 || i0 < 0 || j0 < 0) return false;
  if (rows == 0 || cols == 0) return true;
  // The first test keeps the block from running past ld into the next column, the second bounds
  // its last entry. With ld 4 and size 12, a 2 x 2 block at (1, 1) ends at (1 + 2 - 1) * 4 + 1 + 2
  // = 11, which fits; at (1, 2) it would end at 15. The arguments are 64-bit, so the product
  // cannot overflow.
  return i0 + rows <= D->ld && (j0 + cols - 1) * D->ld + i0 + rows <= D->size;
}

// A record as the operations expect it: storage present and its current shape inside it.
void check_record(const dm* D) {
  VANDRIX_MORK_CHECK(D != nullptr);
  VANDRIX_MORK_CHECK(D->values != nullptr && D->pivots != nullptr);
  VANDRIX_MORK_CHECK(D->m >= 0 && D->n >= 0 && D->m <= D->ld);
  VANDRIX_MORK_CHECK(block_fits(D, D->m, D->n));
}

// The stride is ld, not m, so lowering m leaves every entry at its address. There is no bounds
// check here: the operations call block_fits or check_record first.
double* at(dm* D, std::int64_t i, std::int64_t j) { return D->values + j * D->ld + i; }
const double* at(const dm* D, std::int64_t i, std::int64_t j) { return D->values + j * D->ld + i; }

// A real view of column j of D (D's current m entries).
vec column_view(const dm* D, std::int32_t j) {
  // The view borrows D's storage and must not be freed. The const_cast makes the column writable
  // even through a const D, so a caller that writes through the view has to clear the factored
  // flag itself.
  vec v;
  vec_init(&v, static_cast<std::uint32_t>(D->m));
  v.v = const_cast<double*>(at(D, 0, j));
  return v;
}

// D's n lowered for a while.
class Columns {
 public:
  // saved_ takes the old n before the body replaces it. The destructor puts it back on every way
  // out of the scope, including a check that throws.
  Columns(dm* D, std::int32_t n) : D_(D), saved_(D->n) { D->n = n; }
  ~Columns() { D_->n = saved_; }
  Columns(const Columns&) = delete;
  Columns& operator=(const Columns&) = delete;

 private:
  dm* D_;
  std::int32_t saved_;
};

char letter(int c, const char* allowed) {
  // Rejects the terminator 0 and codes outside ASCII before the narrowing to char.
  VANDRIX_MORK_CHECK(c > 0 && c < 128);
  const char ch = static_cast<char>(c);
  bool known = false;
  // Clearing bit 0x20 turns a lower-case letter into its capital ('n' 0x6E to 'N' 0x4E), so both
  // cases are accepted. The letter is returned in the case it came in, which is why transposed
  // tests both.
  for (const char* a = allowed; *a; ++a) known = known || *a == ch || *a == (ch & ~0x20);
  VANDRIX_MORK_CHECK(known);
  return ch;
}

// 'C' would count as not transposed here; the callers admit only N and T through letter before
// asking.
bool transposed(char c) { return c == 'T' || c == 't'; }

// The failure a test injected for a routine: the calls left before it (0: none), and whether
// every later call fails too.
struct Injection {
  int pending = 0;
  bool and_later = false;
};
// One slot for each LapackRoutine enumerator, indexed by its value: a new enumerator needs a
// larger array.
Injection injections[3];

// Counts one call down. With pending 3 the first two calls pass (3 to 2, 2 to 1), the third fails
// and resets the slot to 0. With and_later the slot stays at 1, so every later call fails as well.
bool injected(vdx::mork::testing::LapackRoutine r) {
  Injection& k = injections[static_cast<int>(r)];
  if (k.pending <= 0) return false;
  if (k.pending == 1) {
    if (!k.and_later) k.pending = 0;
    return true;
  }
  --k.pending;
  return false;
}

}  // namespace

// ------------------------------------------------------------------------------ record ----

dm* dm_new(std::int32_t m, std::int32_t n) {
  VANDRIX_MORK_CHECK(m >= 0 && n >= 0);
  const std::int64_t size = static_cast<std::int64_t>(m) * n;
  // The product is formed in 64 bits and checked before it is narrowed into the size field: 50000
  // x 50000 gives 2500000000, above the 32-bit limit, and is refused.
  VANDRIX_MORK_CHECK(size <= std::numeric_limits<std::int32_t>::max());
  auto* values = static_cast<double*>(_mork_calloc(static_cast<std::size_t>(size), sizeof(double)));
  std::int32_t* pivots = nullptr;
  try {
    pivots = static_cast<std::int32_t*>(_mork_calloc(static_cast<std::size_t>(std::max(m, n)), sizeof(std::int32_t)));
  } catch (...) {
    // values has no owner yet, so it must be released here before the failure travels on.
    _mork_free(values);
    throw;
  }
  // The record comes from malloc, so dm_free must release it with std::free and only the arrays
  // with _mork_free.
  auto* D = static_cast<dm*>(std::malloc(sizeof(dm)));
  if (!D) {
    _mork_free(values);
    _mork_free(pivots);
    return nullptr;
  }
  *D = dm{values, m, n, m, static_cast<std::int32_t>(size), pivots, 0};
  return D;
}

void dm_free(dm** D) {
  if (!D || !*D) return;
  _mork_free((*D)->values);
  _mork_free((*D)->pivots);
  std::free(*D);
  *D = nullptr;
}

double* dm_assign_vector(dm* D, vec* v, std::int32_t j) {
  check_record(D);
  VANDRIX_MORK_CHECK(v != nullptr);
  // The bound is the storage, not the current n, so a column beyond a lowered n can still be
  // viewed.
  VANDRIX_MORK_CHECK(j >= 0 && block_fits(D, D->m, 1, 0, j));
  vec_init(v, static_cast<std::uint32_t>(D->m));
  v->v = at(D, 0, j);
  return v->v;
}

// ------------------------------------------------------------------- copies and fills ----

void dm_copy(const dm* S, dm* D) {
  check_record(S);
  check_record(D);
  // D keeps its own m and n; only its storage has to hold S's shape. The two leading dimensions
  // may differ, hence the copy by columns.
  VANDRIX_MORK_CHECK(block_fits(D, S->m, S->n));
  for (std::int32_t j = 0; j < S->n; ++j) std::copy_n(at(S, 0, j), S->m, at(D, 0, j));
  // Cleared even when S holds LU factors, because its pivots are not copied along.
  D->factored = 0;
}

void dm_copy_from_columns(dm* D, const dm* S, const std::int32_t* cols, std::int32_t k) {
  check_record(S);
  check_record(D);
  VANDRIX_MORK_CHECK(k >= 0 && (k == 0 || cols != nullptr));
  VANDRIX_MORK_CHECK(block_fits(D, S->m, k));
  for (std::int32_t t = 0; t < k; ++t) {
    // Source columns may repeat and may lie beyond S's current n. If S and D are the same record,
    // no cols[t] may be below t: with cols {1, 0}, column 0 is overwritten before it is read, and
    // both results equal the old column 1.
    VANDRIX_MORK_CHECK(cols[t] >= 0 && block_fits(S, S->m, 1, 0, cols[t]));
    std::copy_n(at(S, 0, cols[t]), S->m, at(D, 0, t));
  }
  D->factored = 0;
}

void dm_copy_sub_matrix(const dm* S, dm* D, std::int32_t rows, std::int32_t cols, std::int32_t i0, std::int32_t j0) {
  check_record(S);
  check_record(D);
  VANDRIX_MORK_CHECK(block_fits(S, rows, cols, i0, j0));
  VANDRIX_MORK_CHECK(block_fits(D, rows, cols));
  for (std::int32_t j = 0; j < cols; ++j) std::copy_n(at(S, i0, j0 + j), rows, at(D, 0, j));
  D->factored = 0;
}

// A null D is passed on with zero sizes, so that check_record raises the failure instead of a null
// read happening here.
void dm_set(dm* D, double value) { dm_set_sub_matrix(D, D ? D->m : 0, D ? D->n : 0, 0, 0, value); }

void dm_set_sub_matrix(dm* D, std::int32_t rows, std::int32_t cols, std::int32_t i0, std::int32_t j0, double value) {
  check_record(D);
  VANDRIX_MORK_CHECK(block_fits(D, rows, cols, i0, j0));
  for (std::int32_t j = 0; j < cols; ++j) std::fill_n(at(D, i0, j0 + j), rows, value);
  D->factored = 0;
}

// ------------------------------------------------------------------------- products ----

int dm_gemm(int transa, int transb, const dm* A, const dm* B, dm* Y, double alpha, double beta) {
  check_record(A);
  check_record(B);
  check_record(Y);
  const bool ta = transposed(letter(transa, "NT"));
  const bool tb = transposed(letter(transb, "NT"));
  // For transa 'T' and a 5 x 3 A, op(A) is 3 x 5: inner is 5 and Y must have 3 rows.
  const std::int32_t inner = ta ? A->m : A->n;
  // op(A) is Y->m x inner, op(B) inner x Y->n.
  VANDRIX_MORK_CHECK((ta ? A->n : A->m) == Y->m);
  VANDRIX_MORK_CHECK((tb ? B->n : B->m) == inner);
  VANDRIX_MORK_CHECK((tb ? B->m : B->n) == Y->n);
  // BLAS requires leading dimensions of at least 1, but a matrix created with no rows has ld 0,
  // hence the max.
  c_dgemm(transa, transb, Y->m, Y->n, inner, alpha, A->values, std::max(A->ld, 1), B->values, std::max(B->ld, 1), beta,
          Y->values, std::max(Y->ld, 1));
  Y->factored = 0;
  return 0;
}

int dm_gemv(int trans, const dm* A, const vec* x, vec* y, double alpha, double beta) {
  check_record(A);
  VANDRIX_MORK_CHECK(x != nullptr && y != nullptr && x->v != nullptr && y->v != nullptr);
  VANDRIX_MORK_CHECK(x->is_complex == 0 && y->is_complex == 0);
  const bool tr = transposed(letter(trans, "NT"));
  VANDRIX_MORK_CHECK(x->n >= (tr ? A->m : A->n));
  VANDRIX_MORK_CHECK(y->n >= (tr ? A->n : A->m));
  c_dgemv(trans, A->m, A->n, alpha, A->values, std::max(A->ld, 1), x->v, 1, beta, y->v, 1);
  return 0;
}

// --------------------------------------------------------------- orthogonalisations ----

void dm_orthogonalise_vector(const dm* D, vec* v, vec* h, int passes) {
  check_record(D);
  // The length must equal m exactly, unlike dm_gemv, which accepts longer vectors.
  VANDRIX_MORK_CHECK(v != nullptr && v->is_complex == 0 && v->n == D->m);
  if (h) VANDRIX_MORK_CHECK(h->is_complex == 0 && h->n >= D->n);
  const std::int32_t cols = D->n;
  if (passes < 1 || cols < 1) return;
  // Each subtraction within the sweep that forms the next coefficient (the next column's, or
  // column 0's for the next pass) on the updated v.
  const std::int64_t m = D->m;
  double* w = v->v;
  // Only the first coefficient needs a sweep of its own. For two columns and two passes the order
  // is: dot with 0; subtract 0, dot with 1; subtract 1, dot with 0; subtract 0, dot with 1;
  // subtract 1.
  double g = vdx::mork::vec_detail::dot4(at(D, 0, 0), w, m);
  for (int p = 0; p < passes; ++p)
    for (std::int32_t j = 0; j < cols; ++j) {
      // h is added to, never zeroed here, so the caller clears it first; after several passes it
      // holds the sum of the corrections. g is not divided by a column norm, so v ends orthogonal
      // to the columns only if they are orthonormal.
      if (h) h->v[j] += g;
      const double* c = at(D, 0, j);
      // The very last step has no following coefficient to form, so it only subtracts.
      if (p + 1 == passes && j + 1 == cols) {
        for (std::int64_t i = 0; i < m; ++i) w[i] -= g * c[i];
      } else {
        const double* next = j + 1 < cols ? at(D, 0, j + 1) : at(D, 0, 0);
        g = vdx::mork::vec_detail::subtract_and_dot(w, c, g, next, m);
      }
    }
}

void dm_orthogonalise_column(dm* D, std::int32_t k, vec* h, int passes) {
  check_record(D);
  if (k < 1 || passes < 1) return;
  // Column k may lie at or beyond the current n, provided it is inside the storage.
  VANDRIX_MORK_CHECK(block_fits(D, D->m, 1, 0, k));
  vec v = column_view(D, k);
  {
    // With n set to k, the vector routine sees just columns 0..k-1 and does not project column k
    // against itself.
    const Columns lowered(D, k);
    dm_orthogonalise_vector(D, &v, h, passes);
  }
  D->factored = 0;
}

void dm_orthonormalise(dm* D) {
  check_record(D);
  for (std::int32_t i = 0; i < D->n; ++i) {
    vec c = column_view(D, i);
    for (std::int32_t j = 0; j < i; ++j) {
      const vec q = column_view(D, j);
      // The dot product reads c as already reduced by columns 0..j-1, which makes this the
      // modified and not the classical form.
      vec_axpy(&c, &q, &c, -vec_dot(&q, &c));
    }
    // The columns must be linearly independent: one reduced to exactly zero has norm 0 and no
    // finite scale.
    vec_scale(&c, 1.0 / vec_euclid_norm(&c));
  }
  D->factored = 0;
}

// -------------------------------------------------------------------------- LU solve ----

int dm_check_is_factored(dm* D) {
  check_record(D);
  // Repeated solves reuse the factors. Once factored, values no longer hold the matrix, so a
  // product with D would read the factors until new values are written.
  if (D->factored) return 0;
  // The matrix as it was, so that a failed factorization leaves it (not its partial factors)
  // for the next attempt.
  const std::size_t count =
      D->m > 0 && D->n > 0 ? static_cast<std::size_t>(D->n - 1) * static_cast<std::size_t>(D->ld) + D->m : 0;
  // count runs from the first entry to the last one in use, gaps between columns included: m 3, n
  // 2, ld 5 gives 1 * 5 + 3 = 8.
  double* saved = static_cast<double*>(_mork_malloc(count, sizeof(double)));
  std::copy_n(D->values, count, saved);
  int info = 0;
  c_dgetrf(D->m, D->n, D->values, std::max(D->ld, 1), D->pivots, &info);
  // A positive info means an exactly zero pivot, so the matrix is singular. Only the values are
  // restored; the pivots keep what dgetrf wrote.
  if (info != 0) std::copy_n(saved, count, D->values);
  _mork_free(saved);
  if (info != 0) {
    std::printf("WARNING: dgetrf not successful: %i\n", info);
    std::fflush(stdout);
    return 1;
  }
  D->factored = 1;
  return 0;
}

int dm_solve_vec(dm* D, vec* x, int trans) {
  check_record(D);
  VANDRIX_MORK_CHECK(D->m == D->n);
  VANDRIX_MORK_CHECK(x != nullptr && x->v != nullptr && x->is_complex == 0 && x->n >= D->n);
  // Called for its check alone, so that a bad letter raises before the factorization overwrites D.
  letter(trans, "NT");
  if (dm_check_is_factored(D) != 0) return 1;
  int info = 0;
  // x may be longer than the order: its length serves as the leading dimension, and only the first
  // n entries are solved for.
  c_dgetrs(trans, D->n, 1, D->values, std::max(D->ld, 1), D->pivots, x->v, std::max(x->n, 1), &info);
  return info != 0 ? 1 : 0;
}

// -------------------------------------------------------------------------- wrappers ----

void c_dgemm(int transa, int transb, int m, int n, int k, double alpha, const double* A, int lda, const double* B,
             int ldb, double beta, double* C, int ldc) {
  const int status =
      dense::gemm<double>(letter(transa, "NTC"), letter(transb, "NTC"), m, n, k, alpha, A, lda, B, ldb, beta, C, ldc);
  VANDRIX_MORK_CHECK(status == 0);
}

void c_dgemv(int trans, int m, int n, double alpha, const double* A, int lda, const double* x, int incx, double beta,
             double* y, int incy) {
  const int status = dense::gemv<double>(letter(trans, "NTC"), m, n, alpha, A, lda, x, incx, beta, y, incy);
  VANDRIX_MORK_CHECK(status == 0);
}

void c_dgetrf(int m, int n, double* A, int lda, int* ipiv, int* info) {
  VANDRIX_MORK_CHECK(info != nullptr);
  *info = dense::getrf<double>(m, n, A, lda, ipiv);
}

void c_dgetrs(int trans, int n, int nrhs, const double* A, int lda, const int* ipiv, double* B, int ldb, int* info) {
  VANDRIX_MORK_CHECK(info != nullptr);
  *info = dense::getrs<double>(letter(trans, "NTC"), n, nrhs, A, lda, ipiv, B, ldb);
}

void c_dlartv(int n, double* x, int incx, double* y, int incy, const double* c, const double* s, int incc) {
  const int status = dense::lartv(n, x, incx, y, incy, c, s, incc);
  VANDRIX_MORK_CHECK(status == 0);
}

void c_dlartg(double f, double g, double* cs, double* sn, double* r) {
  VANDRIX_MORK_CHECK(cs != nullptr && sn != nullptr && r != nullptr);
  dense::lartg(f, g, cs, sn, r);
}

void c_dtrmm(int side, int uplo, int transa, int diag, int m, int n, double alpha, const double* A, int lda, double* B,
             int ldb) {
  const int status = dense::trmm<double>(letter(side, "LR"), letter(uplo, "UL"), letter(transa, "NTC"),
                                         letter(diag, "UN"), m, n, alpha, A, lda, B, ldb);
  VANDRIX_MORK_CHECK(status == 0);
}

void c_dtrsv(int uplo, int trans, int diag, int n, const double* A, int lda, double* x, int incx) {
  const int status =
      dense::trsv<double>(letter(uplo, "UL"), letter(trans, "NTC"), letter(diag, "UN"), n, A, lda, x, incx);
  VANDRIX_MORK_CHECK(status == 0);
}

int c_dgeev(int jobvl, int jobvr, int n, double* A, int lda, double* wr, double* wi, double* vl, int ldvl, double* vr,
            int ldvr, double* work, int lwork) {
  // Tested before the letters are checked and before any array is touched, so an injected failure
  // leaves all outputs as they were.
  if (injected(vdx::mork::testing::LapackRoutine::dgeev)) return n + 1;
  return dense::geev(letter(jobvl, "NV"), letter(jobvr, "NV"), n, A, lda, wr, wi, vl, ldvl, vr, ldvr, work, lwork);
}

int c_dgeqrf(int m, int n, double* A, int lda, double* tau, double* work, int lwork) {
  if (injected(vdx::mork::testing::LapackRoutine::dgeqrf)) return n + 1;
  return dense::geqrf(m, n, A, lda, tau, work, lwork);
}

int c_dormqr(int side, int trans, int m, int n, int k, const double* A, int lda, const double* tau, double* C, int ldc,
             double* work, int lwork) {
  if (injected(vdx::mork::testing::LapackRoutine::dormqr)) return n + 1;
  return dense::ormqr(letter(side, "LR"), letter(trans, "NT"), m, n, k, A, lda, tau, C, ldc, work, lwork);
}

double c_dlapy2(double x, double y) { return dense::lapy2(x, y); }

// ---------------------------------------------------------------- eigenvalue ordering ----

void quicksort_double_int(double* key, std::int32_t* val, std::int32_t lo, std::int32_t hi) {
  while (lo < hi) {
    const double pivot = key[hi];
    // The pivot stays at hi during the partition; the scans cover lo..hi-1 only.
    std::int32_t i = lo, j = hi - 1;
    for (;;) {
      while (i <= j && key[i] < pivot) ++i;
      while (j > i && key[j] > pivot) --j;
      // Keys before i are at most the pivot, those after j at least the pivot. Both scans stop on
      // equal keys, which splits runs of duplicates, and both are bounded by i and j, so a NaN key
      // cannot carry them out of range.
      if (j <= i) break;
      std::swap(key[i], key[j]);
      std::swap(val[i], val[j]);
      ++i;
      --j;
    }
    // Position i now holds a key not below the pivot, or is hi itself, so this exchange puts the
    // pivot in its final place. For {3, 1, 2}: the pivot is 2, 3 and 1 are exchanged, i becomes 1,
    // and this step gives {1, 2, 3}.
    std::swap(key[i], key[hi]);
    std::swap(val[i], val[hi]);
    // The smaller side by recursion, the larger by the loop: the depth stays logarithmic.
    if (i - lo < hi - i) {
      quicksort_double_int(key, val, lo, i - 1);
      lo = i + 1;
    } else {
      quicksort_double_int(key, val, i + 1, hi);
      hi = i - 1;
    }
  }
}

void ils_sort_eigenvalues(const double* wr, const double* wi, double* key, std::int32_t* idx, std::int32_t n) {
  if (n < 1) return;
  VANDRIX_MORK_CHECK(wr && wi && key && idx);
  // A position opens a pair when its imaginary part is not zero (NaN included) and a partner
  // follows.
  auto opens_pair = [&](std::int32_t i) { return !(wi[i] == 0.0) && i + 1 < n; };
  // A group is one real eigenvalue or one pair. Groups are packed at the front of key and idx, idx
  // holding the first position of each, so a pair is sorted as a unit.
  std::int32_t groups = 0;
  for (std::int32_t i = 0; i < n; ++groups) {
    idx[groups] = i;
    if (opens_pair(i)) {
      // Conjugates share one modulus, so the first member's stands for both.
      key[groups] = c_dlapy2(wr[i], wi[i]);
      i += 2;
    } else {
      key[groups] = std::fabs(wr[i]);
      i += 1;
    }
  }
  quicksort_double_int(key, idx, 0, groups - 1);
  // Expands groups to positions in place, from the back: p never falls below g, so no unread group
  // is overwritten. With wr {5, 1, 1, 2} and wi {0, 1, -1, 0}, the sorted groups {1, 3, 0} become
  // idx {1, 2, 3, 0}.
  std::int32_t p = n - 1;
  for (std::int32_t g = groups - 1; g >= 0; --g) {
    const std::int32_t q = idx[g];
    if (opens_pair(q)) {
      idx[p] = q + 1;
      idx[p - 1] = q;
      p -= 2;
    } else {
      idx[p] = q;
      p -= 1;
    }
  }
}

namespace vdx::mork::testing {

void fail_lapack_call(LapackRoutine routine, int k, bool and_later) noexcept {
  // Replaces whatever was pending for the routine; a k below 1 clears both fields.
  injections[static_cast<int>(routine)] = Injection{k > 0 ? k : 0, k > 0 && and_later};
}

}  // namespace vdx::mork::testing
