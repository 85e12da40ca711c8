// smat arithmetic beyond the products, and the transposition, storage forms and
// permutations (see smat.h).
#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "iterative/linalg/smat.h"
#include "iterative/linalg/smat_internal.h"

namespace csr = vdx::core::csr;
using namespace vdx::mork::smat_detail;

namespace {

// Modulus of stored entry k: complex values lie interleaved, so entry k sits at positions 2k and
// 2k+1. An entry 3 + 4i gives 5, a real entry -5 also 5. The norms below use this so that they
// need no separate complex branch.
double modulus(const smat* A, std::int64_t k) noexcept {
  if (A->is_complex) return std::hypot(A->a[2 * k], A->a[2 * k + 1]);
  return std::fabs(A->a[k]);
}

// Refuses a null matrix, one that carries structure only, and an is_complex flag other than 0 or
// 1, since width() and the value indexing rely on that flag. Routines that also accept
// structure-only matrices check A alone instead.
void check_values(const smat* A) {
  VANDRIX_MORK_CHECK(A != NULL);
  VANDRIX_MORK_CHECK(A->a != NULL);
  VANDRIX_MORK_CHECK(A->is_complex == 0 || A->is_complex == 1);
}

// For routines that index A->a directly by entry number, which is right only when each entry takes
// one double.
void check_real(const smat* A) {
  check_values(A);
  VANDRIX_MORK_CHECK(A->is_complex == 0);
}

// The first entry of row i whose column is i, or -1.
std::int64_t diagonal_of(const smat* A, std::int64_t i) noexcept {
  // Scans the whole row without stopping at a larger column, so the row need not be sorted. When
  // the diagonal is stored twice, the earlier entry is the one callers read or change.
  for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k)
    if (A->ja[k] == i) return k;
  return -1;
}

// Replaces A's arrays and shape by those of R (freed as a record); A keeps its identity and
// its header follows the new shape.
void take_over(smat* A, smat* R) noexcept {
  // A's old arrays must go before the pointers are overwritten, or they would leak. Fields not
  // assigned below keep A's old values; smat_permute clears three of them itself.
  _mork_free(A->ia);
  _mork_free(A->ja);
  _mork_free(A->a);
  A->m = R->m;
  A->n = R->n;
  A->nnz = R->nnz;
  A->sym = R->sym;
  A->is_complex = R->is_complex;
  A->ia = R->ia;
  A->ja = R->ja;
  A->a = R->a;
  A->linop = R->linop;
  // The header copied from R has to refer to A, because the record R is freed on the next line.
  A->linop.data = A;
  // Frees the record alone: its three arrays now belong to A, so a full release of R here would
  // leave A with dangling pointers.
  _mork_free(R);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Matrix products.
namespace {

// Forms the product row by row: each entry (i, k) of A adds its multiple of row k of B to row i of
// P. P->nnz serves as the capacity while p counts the entries really written; the two are made
// equal at the end.
template <class S>
void matmul_rows(const smat* A, const smat* B, smat* P) {
  // Growing by at least one entry guarantees that each reallocation makes room, even when A has no
  // entries.
  const std::int64_t grow_by = std::max<std::int64_t>(A->nnz, 1);
  // For the row in progress, marker[j] is the position in P of column j, or -1 if the column has
  // not appeared yet. This finds a repeated column in constant time, at the price of one integer
  // per column of B.
  std::vector<std::int32_t> marker(B->n, -1);
  std::int64_t p = 0;
  P->ia[0] = 0;
  for (std::int64_t i = 0; i < A->m; ++i) {
    const std::int64_t row_first = p;
    for (std::int64_t ka = A->ia[i]; ka < A->ia[i + 1]; ++ka) {
      const std::int64_t k = A->ja[ka];
      const S v = reinterpret_cast<const S*>(A->a)[ka];
      for (std::int64_t kb = B->ia[k]; kb < B->ia[k + 1]; ++kb) {
        const std::int32_t j = B->ja[kb];
        const S w = reinterpret_cast<const S*>(B->a)[kb];
        if (marker[j] == -1) {
          // Capacity is tested only when a new column appears, as adding to an existing entry
          // needs no room. The arrays may move here, which is why P->ja and P->a are read afresh
          // at each use and not kept in local pointers.
          if (p == static_cast<std::int64_t>(P->nnz)) smat_realloc(P, checked_count(p + grow_by, "smat_matmul"));
          marker[j] = static_cast<std::int32_t>(p);
          P->ja[p] = j;
          reinterpret_cast<S*>(P->a)[p] = v * w;
          ++p;
        } else {
          // A further contribution to a column already in the row. With entries 2 and 3 in A's row
          // meeting 5 and 4 in the same column of B, the entry starts as 10 and becomes 22.
          reinterpret_cast<S*>(P->a)[marker[j]] += v * w;
        }
      }
    }
    // Resets only the columns this row touched, so the cost follows the row's length and not B->n.
    // A marker left set would make the next row add into this one.
    for (std::int64_t q = row_first; q < p; ++q) marker[P->ja[q]] = -1;
    P->ia[i + 1] = static_cast<std::int32_t>(p);
    // Columns were appended in the order they were met, so the row is put in column order here;
    // merge, lookup and other routines below count on sorted rows.
    csr::sort_range(P, row_first, p, true, true);
  }
  // Gives back the unused capacity and brings P->nnz down to the true entry count.
  smat_realloc(P, static_cast<std::uint32_t>(p));
}

}  // namespace

// Returns A B as a new general matrix that the caller owns. Both factors must be in general
// storage, because the row loops see only stored entries and would miss the mirrored half of a
// symmetric one.
smat* smat_matmul(const smat* A, const smat* B) {
  check_values(A);
  VANDRIX_MORK_CHECK(B != NULL);
  check_values(B);
  VANDRIX_MORK_CHECK(A->sym == 0);
  VANDRIX_MORK_CHECK(B->sym == 0);
  VANDRIX_MORK_CHECK(A->is_complex == B->is_complex);
  VANDRIX_MORK_CHECK(A->n == B->m);
  // A's column indices select rows of B, and B's column indices address the marker array, so both
  // are checked before the loops use them unguarded.
  csr::check_columns(A, "smat_matmul");
  csr::check_columns(B, "smat_matmul");
  // A starting guess of twice A's entries, not a bound: matmul_rows grows the result when it runs
  // out. The minimum of 1 avoids asking for an empty matrix.
  const std::uint32_t cap = checked_count(std::max<std::int64_t>(2 * static_cast<std::int64_t>(A->nnz), 1), "smat_matmul");
  Owned g(smat_new_nnz(A->m, B->n, cap, A->is_complex ? 2 : 0));
  if (A->is_complex)
    matmul_rows<std::complex<double>>(A, B, g.A);
  else
    matmul_rows<double>(A, B, g.A);
  return g.release();
}

// Evaluates A (B C), in that order. The intermediate is held by Owned, so it is freed on return
// and also when the second product throws.
smat* smat_matmul3(const smat* A, const smat* B, const smat* C) {
  Owned t(smat_matmul(B, C));
  return smat_matmul(A, t.A);
}

// Evaluates A (B C^T) with C^T formed explicitly. A symmetric C comes back from smat_copy_trans
// still in symmetric storage and is then stopped by smat_matmul's check.
smat* smat_matmul3_ABCt(const smat* A, const smat* B, const smat* C) {
  Owned t(smat_copy_trans(C));
  Owned m(smat_matmul(B, t.A));
  return smat_matmul(A, m.A);
}

// Diagonal entry i of B B^T is the sum of squares of row i, so the product itself is never formed:
// a row holding 1 and 3 gives 10. The caller releases the returned vector.
vec* smat_matmul_diag_BBt(const smat* B) {
  check_real(B);
  vec* d = vec_new_zero(B->m, 0);
  for (std::int64_t i = 0; i < B->m; ++i)
    for (std::int64_t k = B->ia[i]; k < B->ia[i + 1]; ++k) d->v[i] += B->a[k] * B->a[k];
  return d;
}

// Same sum of squares, restricted to the block of B with rows below k and columns from k on. The
// result still has B->m entries, those from k on staying zero; a k beyond B->m is cut off by the
// loop bound.
vec* smat_matmul_diag_BBt_kkt(const smat* B, std::uint32_t k) {
  check_real(B);
  vec* d = vec_new_zero(B->m, B->is_complex);
  for (std::int64_t i = 0; i < std::min<std::int64_t>(k, B->m); ++i)
    for (std::int64_t q = B->ia[i]; q < B->ia[i + 1]; ++q)
      if (B->ja[q] >= static_cast<std::int64_t>(k)) d->v[i] += B->a[q] * B->a[q];
  return d;
}

// ---------------------------------------------------------------------------------------
// Elements.
namespace {

// Shared by both element getters, which differ only in the value reported for an entry that is not
// stored. The return value is 1 whether or not the entry exists, so a caller can only judge by re
// and im.
int lookup(const smat* A, std::uint32_t i, std::uint32_t j, double* re, double* im, double absent) {
  VANDRIX_MORK_CHECK(A != NULL);
  VANDRIX_MORK_CHECK(A->is_complex == 0 || A->is_complex == 1);
  VANDRIX_MORK_CHECK(i < A->m && j < A->n);
  // Symmetric storage holds the upper triangle, so a request below the diagonal is turned into its
  // mirror: (3, 1) is looked up as (1, 3).
  if (A->sym && j < i) std::swap(i, j);
  *re = absent;
  *im = absent;
  if (i >= A->m) return 1;
  for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) {
    // Stopping at the first larger column needs sorted rows; in an unsorted row an entry behind a
    // larger column would be reported as absent. A stored entry of a structure-only matrix reads
    // as 1.
    if (A->ja[k] > static_cast<std::int64_t>(j)) break;
    if (A->ja[k] != static_cast<std::int64_t>(j)) continue;
    *re = A->a ? (A->is_complex ? A->a[2 * k] : A->a[k]) : 1.0;
    *im = A->a && A->is_complex ? A->a[2 * k + 1] : 0.0;
    break;
  }
  return 1;
}

}  // namespace

int smat_get_ij_elem(const smat* A, std::uint32_t i, std::uint32_t j, double* re, double* im) {
  return lookup(A, i, j, re, im, 0.0);
}

int smat_get_ij_elem_ex(const smat* A, std::uint32_t i, std::uint32_t j, double* re, double* im) {
  // Reports a tiny non-zero number in both re and im for an absent entry, which lets the caller
  // tell it from a stored zero.
  return lookup(A, i, j, re, im, 2.2250738585072014e-308);
}

vec* smat_get_diag(const smat* A) {
  check_values(A);
  vec* d = vec_new_zero(A->m, A->is_complex);
  const int w = width(A);
  for (std::int64_t i = 0; i < A->m; ++i) {
    const std::int64_t k = diagonal_of(A, i);
    // Rows without a stored diagonal keep the zero they were created with. Indices are in entries;
    // w makes the copy take both parts of a complex value.
    if (k >= 0) csr::copy_value(d->v, i, A->a, k, w);
  }
  return d;
}

// ---------------------------------------------------------------------------------------
// Sums.
namespace {

// R := A + sign B row by row, both rows sorted; R has the given type.
smat* merge(const smat* A, const smat* B, double sign, int type, const char* routine) {
  // Both matrices must have the same width and sorted rows; the callers check the former. Neither
  // input is changed.
  const int w = width(A);
  // Enough for the case where no column coincides, so the loop never has to grow R; the surplus is
  // cut off at the end.
  const std::uint32_t cap =
      checked_count(static_cast<std::int64_t>(A->ia[A->m]) + static_cast<std::int64_t>(B->ia[B->m]), routine);
  Owned g(smat_new_nnz(A->m, A->n, cap, type));
  smat* R = g.A;
  std::int64_t p = 0;
  R->ia[0] = 0;
  for (std::int64_t i = 0; i < A->m; ++i) {
    std::int64_t ka = A->ia[i], kb = B->ia[i];
    const std::int64_t ea = A->ia[i + 1], eb = B->ia[i + 1];
    while (ka < ea || kb < eb) {
      // An exhausted row reports the largest integer as its column, so the other row always wins
      // the comparison and drains without a loop of its own. Columns {0, 2} and {1, 2} merge to
      // {0, 1, 2}.
      const std::int64_t ca = ka < ea ? A->ja[ka] : std::numeric_limits<std::int64_t>::max();
      const std::int64_t cb = kb < eb ? B->ja[kb] : std::numeric_limits<std::int64_t>::max();
      if (ca == cb) {
        R->ja[p] = static_cast<std::int32_t>(ca);
        // Coinciding entries give one entry, which is kept even when the values cancel to zero.
        // The result's pattern is therefore the union of both patterns, whatever the values.
        for (int c = 0; c < w; ++c) R->a[p * w + c] = A->a[ka * w + c] + sign * B->a[kb * w + c];
        ++ka;
        ++kb;
      } else if (ca < cb) {
        R->ja[p] = static_cast<std::int32_t>(ca);
        csr::copy_value(R->a, p, A->a, ka, w);
        ++ka;
      } else {
        R->ja[p] = static_cast<std::int32_t>(cb);
        for (int c = 0; c < w; ++c) R->a[p * w + c] = sign * B->a[kb * w + c];
        ++kb;
      }
      ++p;
    }
    R->ia[i + 1] = static_cast<std::int32_t>(p);
  }
  smat_realloc(R, static_cast<std::uint32_t>(p));
  return g.release();
}

}  // namespace

// Both operands must use the same storage. Two symmetric ones are added triangle by triangle, and
// the sum is again in symmetric storage.
smat* smat_add(const smat* A, const smat* B) {
  check_values(A);
  check_values(B);
  VANDRIX_MORK_CHECK(A->m == B->m);
  VANDRIX_MORK_CHECK(A->n == B->n);
  VANDRIX_MORK_CHECK(A->is_complex == B->is_complex);
  VANDRIX_MORK_CHECK(A->sym == B->sym);
  return merge(A, B, 1.0, type_of(A->is_complex != 0, A->sym && B->sym), "smat_add");
}

// Unlike smat_add this accepts mixed storage: symmetric operands are expanded first, and the
// difference is in general storage even when both were symmetric. The operands are copied, so the
// sources stay as they were.
smat* smat_sub(const smat* A_src, const smat* B_src) {
  check_values(A_src);
  check_values(B_src);
  VANDRIX_MORK_CHECK(A_src->m == B_src->m);
  VANDRIX_MORK_CHECK(A_src->n == B_src->n);
  VANDRIX_MORK_CHECK(A_src->is_complex == B_src->is_complex);
  Owned a(A_src->sym ? smat_copy_full_structure(A_src, 1, nullptr) : smat_copy(A_src));
  Owned b(B_src->sym ? smat_copy_full_structure(B_src, 1, nullptr) : smat_copy(B_src));
  return merge(a.A, b.A, -1.0, A_src->is_complex ? 2 : 0, "smat_sub");
}

// ---------------------------------------------------------------------------------------
// Scalings.
void smat_scale_scalar(smat* A, double s) {
  VANDRIX_MORK_CHECK(A);
  if (!A->a) return;
  // The entry count comes from the row pointers. A real factor acts alike on real and imaginary
  // parts, so the values are scaled as one flat array of doubles.
  const std::int64_t count = static_cast<std::int64_t>(A->ia[A->m]) * width(A);
  for (std::int64_t k = 0; k < count; ++k) A->a[k] *= s;
}

void smat_scale(smat* mat, const vec* u, const vec* v) {
  check_values(mat);
  VANDRIX_MORK_CHECK(mat->m == (unsigned)u->n);
  VANDRIX_MORK_CHECK(mat->n == (unsigned)v->n);
  // The factors have to be real even when the matrix is complex.
  VANDRIX_MORK_CHECK(v->is_complex == 0);
  VANDRIX_MORK_CHECK(u->is_complex == 0);
  timeval t;
  start_timing(&t);
  VANDRIX_SMAT_DEBUG("smat_utils", "Scaling matrix ...\n");
  csr::scale(mat, u->v, v->v);
  VANDRIX_SMAT_DEBUG("smat_utils", "Scaling matrix took %f secs.\n", get_time_span(&t));
}

void smat_scale_exp(smat* mat, const vec* u, const vec* v) {
  check_real(mat);
  VANDRIX_MORK_CHECK(mat->m == (unsigned)u->n);
  VANDRIX_MORK_CHECK(mat->n == (unsigned)v->n);
  timeval t;
  start_timing(&t);
  VANDRIX_SMAT_DEBUG("smat_utils", "Scaling matrix by exp (u + v) ...\n");
  csr::scale_exp(mat, u->v, v->v);
  VANDRIX_SMAT_DEBUG("smat_utils", "Scaling matrix took %f secs.\n", get_time_span(&t));
}

void smat_scale_left(smat* A, const vec* u) {
  check_real(A);
  VANDRIX_MORK_CHECK(A->m == (unsigned)u->n);
  VANDRIX_SMAT_DEBUG("smat_utils", "Row scaling matrix ...\n");
  for (std::int64_t i = 0; i < A->m; ++i)
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) A->a[k] *= u->v[i];
}

// Changes stored entries only: a position outside the pattern stays absent and does not become u_i
// + v_j.
void smat_add_r2(smat* A, const vec* u, const vec* v) {
  check_real(A);
  VANDRIX_MORK_CHECK(A->m == (unsigned)u->n);
  VANDRIX_MORK_CHECK(A->n == (unsigned)v->n);
  VANDRIX_SMAT_DEBUG("smat_utils", "Adding u_i + v_j ...\n");
  for (std::int64_t i = 0; i < A->m; ++i)
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) A->a[k] += u->v[i] + v->v[A->ja[k]];
}

// Rows with no stored diagonal are passed over, and the pattern stays as it is.
void smat_scale_diag(smat* A, double s) {
  check_real(A);
  for (std::int64_t i = 0; i < A->m; ++i) {
    const std::int64_t k = diagonal_of(A, i);
    if (k >= 0) A->a[k] *= s;
  }
}

// Multiplies row i by the i-th stored value of D, without looking at D's column indices. D
// therefore has to store exactly one entry per row, in row order; the check keeps the read of D->a
// in range.
void smat_scale_diag_matrix(smat* A, const smat* D) {
  check_real(A);
  check_real(D);
  VANDRIX_MORK_CHECK(D->ia[D->m] >= static_cast<std::int64_t>(A->m));
  for (std::int64_t i = 0; i < A->m; ++i)
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) A->a[k] *= D->a[i];
}

// A missing diagonal entry is not created, so that row stays unshifted. Call
// smat_insert_zero_diags first when the shift has to reach every row.
void smat_add_diag(smat* A, double s) {
  check_real(A);
  for (std::int64_t i = 0; i < A->m; ++i) {
    const std::int64_t k = diagonal_of(A, i);
    if (k >= 0) A->a[k] += s;
  }
}

// Adds s v_q to the diagonal of row ind + q: with ind 3 and a vector of length 2, rows 3 and 4
// change. Rows without a stored diagonal are skipped, as in smat_add_diag.
void smat_add_diag_vec(smat* A, const vec* v, std::uint32_t ind, double s) {
  check_real(A);
  VANDRIX_MORK_CHECK(v->n + ind <= A->m);
  for (std::int64_t q = 0; q < v->n; ++q) {
    const std::int64_t k = diagonal_of(A, ind + q);
    if (k >= 0) A->a[k] += s * v->v[q];
  }
}

// Takes the reciprocal of every stored value, so the result is the inverse only when A stores
// nothing but its diagonal. A stored zero becomes an infinity.
smat* smat_invert_diag(const smat* A) {
  check_real(A);
  smat* D = smat_copy(A);
  for (std::int64_t k = 0; k < D->ia[D->m]; ++k) D->a[k] = 1.0 / D->a[k];
  return D;
}

// ---------------------------------------------------------------------------------------
// Norms.
double smat_frobenius_norm(const smat* A) {
  check_values(A);
  // A stored off-diagonal entry of symmetric storage counts for both triangles.
  double sum = 0.0;
  for (std::int64_t i = 0; i < A->m; ++i)
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) {
      const double sq = A->is_complex ? A->a[2 * k] * A->a[2 * k] + A->a[2 * k + 1] * A->a[2 * k + 1]
                                      : A->a[k] * A->a[k];
      // With 1, 2 and 3 stored for the symmetric matrix with rows (1, 2) and (2, 3), the sum is 1
      // + 2 * 4 + 9 = 18.
      sum += A->sym && A->ja[k] != i ? 2.0 * sq : sq;
    }
  return std::sqrt(sum);
}

vec* smat_col_1_norms(const smat* A) {
  check_values(A);
  vec* c = vec_new_zero(A->n, 0);
  for (std::int64_t i = 0; i < A->m; ++i)
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) {
      const double v = modulus(A, k);
      c->v[A->ja[k]] += v;
      // The mirror of an off-diagonal entry lies in column i. The diagonal is left out here, or it
      // would count twice in its own column.
      if (A->sym && A->ja[k] != i && i < A->n) c->v[i] += v;
    }
  return c;
}

double smat_1_norm(const smat* A) {
  vec* c = smat_col_1_norms(A);
  const double r = vec_inf_norm(c);
  vec_release(c);
  return r;
}

vec* smat_col_inf_norms(const smat* A) {
  check_values(A);
  vec* c = vec_new_zero(A->n, 0);
  for (std::int64_t i = 0; i < A->m; ++i)
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) {
      const double v = modulus(A, k);
      c->v[A->ja[k]] = std::max(c->v[A->ja[k]], v);
      // No test for the diagonal is needed here: taking the maximum with the same value twice
      // changes nothing, unlike the sum in smat_col_1_norms.
      if (A->sym && i < A->n) c->v[i] = std::max(c->v[i], v);
    }
  return c;
}

double smat_inf_norm(const smat* A) {
  check_values(A);
  if (A->sym) {
    vec* c = smat_col_inf_norms(A);
    const double r = vec_inf_norm(c);
    vec_release(c);
    return r;
  }
  double r = 0.0;
  for (std::int64_t i = 0; i < A->m; ++i) {
    double s = 0.0;
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) s += modulus(A, k);
    r = std::max(r, s);
  }
  return r;
}

vec* smat_row_1_norms(const smat* A) {
  check_values(A);
  VANDRIX_MORK_CHECK(A->sym == 0);
  // For a complex matrix the result is a complex vector too, with the norms in the real parts and
  // zeros in the imaginary ones; hence the stride w when writing.
  vec* r = vec_new_zero(A->m, A->is_complex);
  const int w = width(A);
  for (std::int64_t i = 0; i < A->m; ++i)
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) r->v[i * w] += modulus(A, k);
  return r;
}

vec* smat_row_inf_norms(const smat* A) {
  check_values(A);
  vec* r = vec_new_zero(A->m, 0);
  for (std::int64_t i = 0; i < A->m; ++i)
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) {
      const double v = modulus(A, k);
      r->v[i] = std::max(r->v[i], v);
      const std::int64_t j = A->ja[k];
      // Symmetric storage: the entry also stands in row j as its mirror, so it takes part in that
      // row's maximum as well.
      if (A->sym && j != i && j < A->m) r->v[j] = std::max(r->v[j], v);
    }
  return r;
}

// Signed values are summed within a row before the modulus is taken, so they can cancel: a row
// holding 3 and -1 contributes 2, not 4. The contributions of all rows are then added, not
// maximised.
double smat_row_sum_norm(const smat* A) {
  check_values(A);
  VANDRIX_MORK_CHECK(A->sym == 0);
  double r = 0.0;
  for (std::int64_t i = 0; i < A->m; ++i) {
    double re = 0.0, im = 0.0;
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) {
      re += A->is_complex ? A->a[2 * k] : A->a[k];
      if (A->is_complex) im += A->a[2 * k + 1];
    }
    r += A->is_complex ? std::hypot(re, im) : std::fabs(re);
  }
  return r;
}

// ---------------------------------------------------------------------------------------
// Equality.
namespace {

// Compares values over the union of both patterns: an entry stored on one side only counts as
// equal if its value is practically zero. Needs sorted rows and real values, and leaves it to
// smat_equal to bring both matrices to the same storage.
int equal_same_storage(const smat* A, const smat* B) {
  if (A->m != B->m || A->n != B->n) return 0;
  constexpr double kTol = 1e-32;
  for (std::int64_t i = 0; i < A->m; ++i) {
    std::int64_t ka = A->ia[i], kb = B->ia[i];
    const std::int64_t ea = A->ia[i + 1], eb = B->ia[i + 1];
    while (ka < ea || kb < eb) {
      const std::int64_t ca = ka < ea ? A->ja[ka] : std::numeric_limits<std::int64_t>::max();
      const std::int64_t cb = kb < eb ? B->ja[kb] : std::numeric_limits<std::int64_t>::max();
      double diff;
      if (ca == cb) {
        diff = A->a[ka++] - B->a[kb++];
      } else if (ca < cb) {
        diff = A->a[ka++];
      } else {
        diff = B->a[kb++];
      }
      // Written as a negated comparison so that a NaN difference also makes the matrices unequal.
      // The tolerance is absolute and does not grow with the values.
      if (!(std::fabs(diff) <= kTol)) return 0;
    }
  }
  return 1;
}

}  // namespace

int smat_equal(const smat* A, const smat* B) {
  check_real(A);
  check_real(B);
  if (A->sym == B->sym) return equal_same_storage(A, B);
  const smat* symmetric = A->sym ? A : B;
  const smat* general = A->sym ? B : A;
  // With mixed storage the symmetric matrix is expanded, so that its mirrored entries can meet the
  // ones the general matrix stores explicitly.
  Owned full(smat_copy_full_structure(symmetric, 1, nullptr));
  return equal_same_storage(full.A, general);
}

int smat_equal_structure(const smat* A, const smat* B) {
  VANDRIX_MORK_CHECK(A != NULL && B != NULL);
  if (A->m != B->m || A->n != B->n) return 0;
  // Always works on full copies, which lets symmetric and general storage be compared and leaves
  // the sorting below without effect on the arguments.
  Owned fa(smat_copy_full_structure(A, 0, nullptr));
  Owned fb(smat_copy_full_structure(B, 0, nullptr));
  for (std::int64_t i = 0; i < fa.A->m; ++i) {
    csr::sort_range(fa.A, fa.A->ia[i], fa.A->ia[i + 1], false, true);
    csr::sort_range(fb.A, fb.A->ia[i], fb.A->ia[i + 1], false, true);
    std::vector<std::int32_t> ra(fa.A->ja + fa.A->ia[i], fa.A->ja + fa.A->ia[i + 1]);
    std::vector<std::int32_t> rb(fb.A->ja + fb.A->ia[i], fb.A->ja + fb.A->ia[i + 1]);
    // Repeated columns are reduced to one, so a matrix with double entries has the same structure
    // as one where they are merged.
    ra.erase(std::unique(ra.begin(), ra.end()), ra.end());
    rb.erase(std::unique(rb.begin(), rb.end()), rb.end());
    if (ra != rb) return 0;
  }
  return 1;
}

// ---------------------------------------------------------------------------------------
// Residuals and Jacobi.
vec* smat_calc_residual(vec* r, const smat* A, const vec* x, const vec* b) {
  VANDRIX_MORK_CHECK(A != NULL);
  VANDRIX_MORK_CHECK(x != NULL);
  VANDRIX_MORK_CHECK(b != NULL);
  VANDRIX_MORK_CHECK(A->m == (unsigned)x->n);
  VANDRIX_MORK_CHECK(A->m == (unsigned)b->n);
  // r starts as b and the product is then subtracted from it, giving b - A x. The vector that
  // vec_copy returns is the one used from here on, so callers should take the return value;
  // print_residual passes null and releases what it gets back.
  r = vec_copy(r, b);
  return smat_gemv(A, x, r, -1.0, 1.0);
}

double print_residual(const smat* A, const vec* x, const vec* b) {
  // The matrix is measured in the 1-norm and the vectors in the Euclidean norm, so the scaled
  // figures below mix the two. The returned ratio divides by |b| and has a meaning only for a
  // non-zero b.
  const double norm_a = smat_1_norm(A);
  vec* r = smat_calc_residual(nullptr, A, x, b);
  const double nr = vec_euclid_norm(r), nb = vec_euclid_norm(b), nx = vec_euclid_norm(x);
  vec_release(r);
  _mork_print_stat_msg("%s", "");
  _mork_print_stat_msg("Relative residual against original matrix:  %e   |b - Ax| / |b|", nr / nb);
  _mork_print_stat_msg(" Scaled  residual against original matrix:  %e   |b - Ax| / (|A| + |b|)", nr / (norm_a + nb));
  _mork_print_stat_msg("Backward error    against original matrix:  %e   |b - Ax| / (|A||x| + |b|)",
                       nr / (norm_a * nx + nb));
  _mork_print_stat_msg("%s", "");
  _mork_print_stat_msg("|A|: %e   |b|: %e   |x|: %e   |b-Ax|: %e", norm_a, nb, nx, nr);
  return nr / nb;
}

// One sweep v_i := (1 - omega) v_i + omega (rhs_i - off-diagonal part) / a_ii. With a_ii = 4,
// rhs_i = 8, omega = 0.5 and v = 0 the new v_i is 1.
void smat_damped_jacobi(const smat* mat, vec* v, const vec* rhs, double omega) {
  check_real(mat);
  VANDRIX_MORK_CHECK(v->n == rhs->n);
  VANDRIX_MORK_CHECK(mat->m == (unsigned)v->n);
  VANDRIX_MORK_CHECK(mat->n == mat->m);
  std::vector<double> t(mat->m, 0.0);
  // Every row reads the old iterate through x, so v must not change during the loop; the new
  // values gather in t and are copied over at the end.
  const double* x = v->v;
  for (std::int64_t i = 0; i < mat->m; ++i) {
    double s = 0.0, diag = 0.0;
    for (std::int64_t k = mat->ia[i]; k < mat->ia[i + 1]; ++k) {
      const std::int64_t j = mat->ja[k];
      if (j == i) {
        diag = mat->a[k];
      } else {
        s -= mat->a[k] * x[j];
        // Until row j is reached, t[j] collects what the rows above mirror into it. This works
        // because symmetric storage has j > i here: row j picks the sum up as `mirrored` and then
        // overwrites t[j] with its result.
        if (mat->sym) t[j] -= mat->a[k] * x[i];
      }
    }
    // Catches a zero diagonal and a missing one alike, since diag starts at zero for each row.
    VANDRIX_MORK_CHECK(diag != 0);
    const double mirrored = mat->sym ? t[i] : 0.0;
    t[i] = (1.0 - omega) * x[i] + (omega / diag) * rhs->v[i] + omega * (s + mirrored) / diag;
  }
  std::copy(t.begin(), t.end(), v->v);
}

// ---------------------------------------------------------------------------------------
// Transposition and storage forms.
smat* smat_copy_trans(const smat* A) {
  VANDRIX_MORK_CHECK(A != NULL);
  // A matrix in symmetric storage is its own transpose, so a plain copy will do.
  if (A->sym) return smat_copy(A);
  return csr::copy_trans(A, "smat_copy_trans");
}

// The transpose is built completely before A is touched, so A is still intact if building it
// throws.
void smat_trans(smat* A) {
  smat* T = smat_copy_trans(A);
  take_over(A, T);
}

namespace {

void to_full(smat* A, int with_values, std::int32_t* map, bool warn) {
  timeval t;
  start_timing(&t);
  VANDRIX_SMAT_DEBUG("smat_utils", "Converting to full structure ...\n");
  if (A->sym) {
    // Read before expand_full, which changes the row pointers this count comes from.
    const std::int64_t nnz = A->ia[A->m];
    const std::int64_t mirrored = csr::expand_full(A, with_values != 0, map, width(A), "smat_to_full_structure");
    // A complete diagonal leaves nnz - m entries to mirror: 5 stored entries of a 3 by 3 matrix, 3
    // of them diagonal, give 2 mirrors and 5 + 2 = 2 * 5 - 3. Any other total is reported, but the
    // conversion stands.
    if (nnz + mirrored != 2 * nnz - static_cast<std::int64_t>(A->m)) {
      if (warn)
        _mork_print_warn_msg("Matrix has incomplete diagonal!");
      else
        VANDRIX_SMAT_DEBUG("smat_utils", "Matrix has incomplete diagonal!\n");
    }
  }
  VANDRIX_SMAT_DEBUG("smat_utils", "Converting to full structure took %f secs.\n", get_time_span(&t));
}

}  // namespace

void smat_to_full_structure(smat* A, int with_values, std::int32_t* map) {
  VANDRIX_MORK_CHECK(A != NULL);
  // For a matrix already in general storage nothing is converted and map is left unwritten,
  // whereas smat_copy_full_structure fills in the identity map in that case.
  to_full(A, with_values, map, false);
}

smat* smat_copy_full_structure(const smat* A, int with_values, std::int32_t* map) {
  VANDRIX_MORK_CHECK(A != NULL);
  // Asking for values of a structure-only matrix is no error; the result then simply has none.
  const bool values = with_values && A->a;
  if (!A->sym) {
    smat* C = values ? smat_copy(A) : smat_copy_structure(A);
    if (map)
      for (std::int64_t k = 0; k < A->ia[A->m]; ++k) map[k] = static_cast<std::int32_t>(k);
    return C;
  }
  Owned g(values ? smat_copy(A) : smat_copy_structure(A));
  to_full(g.A, values, map, true);
  return g.release();
}

void smat_symmetrize_structure(smat* A) {
  VANDRIX_MORK_CHECK(A != NULL);
  if (A->sym) {
    smat_to_full_structure(A, 0, nullptr);
    return;
  }
  timeval t;
  start_timing(&t);
  VANDRIX_SMAT_DEBUG("smat_utils", "Symmetrizing structure ...\n");
  csr::symmetrize_pattern(A, "smat_symmetrize_structure");
  // The value array keeps its old contents, sized for the new pattern.
  if (A->a)
    A->a = static_cast<double*>(_mork_realloc(A->a, std::size_t{A->nnz} * width(A) + 1, sizeof(double)));
  VANDRIX_SMAT_DEBUG("smat_utils", "Symmetrizing structure took %f secs.\n", get_time_span(&t));
}

// Drops entries below the diagonal without comparing them with their mirrors, so the caller must
// know that the matrix is symmetric. The arrays are compacted in place and not shrunk.
void smat_to_symmetric_structure(smat* A) {
  VANDRIX_MORK_CHECK(A != NULL);
  if (A->sym) {
    VANDRIX_SMAT_DEBUG("smat_utils", "Matrix is already symmetric.\n");
    return;
  }
  VANDRIX_SMAT_DEBUG("smat_utils", "Cutting off lower triangular part of matrix...\n");
  const int w = width(A);
  std::int64_t p = 0, b = 0;
  for (std::int64_t i = 0; i < A->m; ++i) {
    const std::int64_t e = A->ia[i + 1];
    for (std::int64_t k = b; k < e; ++k) {
      if (A->ja[k] < i) continue;
      A->ja[p] = A->ja[k];
      if (A->a) csr::copy_value(A->a, p, A->a, k, w);
      ++p;
    }
    // ia[i + 1] is about to receive the compacted row end, so its old value is carried in b as the
    // start of the next row.
    b = e;
    A->ia[i + 1] = static_cast<std::int32_t>(p);
  }
  A->nnz = static_cast<std::uint32_t>(p);
  A->sym = 1;
}

// Builds the strictly lower triangle by rows, that is the transpose of the stored strictly upper
// one. On request map[d] gives the position in A that entry d came from, so values can be fetched
// without repeating the search.
smat* smat_sym_trans_pta(const smat* A, std::int32_t* map) {
  VANDRIX_MORK_CHECK(A != NULL);
  VANDRIX_MORK_CHECK(A->sym);
  csr::check_columns(A, "smat_sym_trans_pta");
  // Room for nnz - m entries: every diagonal stored once.
  const std::int64_t room = static_cast<std::int64_t>(A->nnz) - A->m;
  std::int64_t count = 0;
  for (std::int64_t i = 0; i < A->m; ++i)
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k)
      if (A->ja[k] > i) ++count;
  if (room < 0 || count != room)
    vdx::mork::check_failed("AT->nnz == AT->ia[AT->m]", "smat_sym_trans_pta", __FILE__, __LINE__);
  Owned g(smat_new_nnz_struct(A->n, A->m, static_cast<std::uint32_t>(room), 1));
  smat* T = g.A;
  for (std::int64_t i = 0; i < A->m; ++i)
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k)
      if (A->ja[k] > i) ++T->ia[A->ja[k] + 1];
  // The counts were stored one place ahead, so this running sum turns them into row starts.
  // Entries (0, 2) and (1, 2) of a 3 by 3 matrix give 0, 0, 0, 2.
  for (std::int64_t j = 0; j < T->m; ++j) T->ia[j + 1] += T->ia[j];
  // A separate copy of the row starts moves forward while filling, leaving T->ia intact. As i runs
  // upward, each row of T receives its columns in ascending order.
  std::vector<std::int32_t> next(T->ia, T->ia + T->m);
  for (std::int64_t i = 0; i < A->m; ++i)
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) {
      const std::int64_t j = A->ja[k];
      if (j <= i) continue;
      const std::int64_t d = next[j]++;
      T->ja[d] = static_cast<std::int32_t>(i);
      if (map) map[d] = static_cast<std::int32_t>(k);
    }
  return g.release();
}

// ---------------------------------------------------------------------------------------
// Permutations.
void smat_permute_columns(smat* A, const perm* col_perm) {
  VANDRIX_MORK_CHECK(A != NULL && col_perm != NULL);
  VANDRIX_MORK_CHECK(A->n == col_perm->n);
  csr::check_columns(A, "smat_permute_columns");
  csr::inverse_of<smat>(col_perm->p, col_perm->n, "smat_permute_columns");
  VANDRIX_SMAT_DEBUG("smat_utils", "Permuting columns ...\n");
  // col_perm->p maps old column to new column. Renaming breaks the order within the rows, so each
  // one is sorted again afterwards.
  for (std::int64_t k = 0; k < A->ia[A->m]; ++k) A->ja[k] = col_perm->p[A->ja[k]];
  for (std::int64_t i = 0; i < A->m; ++i) csr::sort_range(A, A->ia[i], A->ia[i + 1], true, true);
}

smat* smat_copy_permute_rows(const smat* src, const perm* row_perm) {
  VANDRIX_MORK_CHECK(src != NULL && row_perm != NULL);
  VANDRIX_MORK_CHECK(src->sym == 0);
  VANDRIX_MORK_CHECK(src->m == row_perm->n);
  csr::inverse_of<smat>(row_perm->p, row_perm->n, "smat_copy_permute_rows");
  timeval t;
  start_timing(&t);
  VANDRIX_SMAT_DEBUG("smat_utils", "Permuting rows ...\n");
  const int w = width(src);
  Owned g(src->a ? smat_new_nnz(src->m, src->n, src->nnz, type_of(src))
                 : smat_new_nnz_struct(src->m, src->n, src->nnz, 0));
  smat* dst = g.A;
  const std::int32_t* p = row_perm->p;
  // Row i moves to row p[i], so its length is stored there, one place ahead for the running sum.
  // With p = (2, 0, 1) and lengths 3, 1, 2 the row pointers become 0, 1, 3, 6, and old row 0
  // starts at 3.
  for (std::int64_t i = 0; i < src->m; ++i) dst->ia[p[i] + 1] = src->ia[i + 1] - src->ia[i];
  for (std::int64_t i = 0; i < src->m; ++i) dst->ia[i + 1] += dst->ia[i];
  // The new arrays were sized by src->nnz, so that field has to agree with the row pointers; spare
  // capacity in src is refused.
  VANDRIX_MORK_CHECK(dst->ia[dst->m] == (std::int64_t)dst->nnz);
  for (std::int64_t i = 0; i < src->m; ++i) {
    std::int64_t d = dst->ia[p[i]];
    for (std::int64_t k = src->ia[i]; k < src->ia[i + 1]; ++k, ++d) {
      dst->ja[d] = src->ja[k];
      if (src->a) csr::copy_value(dst->a, d, src->a, k, w);
    }
  }
  VANDRIX_SMAT_DEBUG("smat_utils", "Permuting rows took %f secs.\n", get_time_span(&t));
  return g.release();
}

// One permutation is applied to rows and columns together, hence the demand that both dimensions
// equal its length.
smat* smat_copy_permute(const smat* src, const perm* p) {
  VANDRIX_MORK_CHECK(src != NULL && p != NULL);
  VANDRIX_MORK_CHECK(src->m == p->n);
  VANDRIX_MORK_CHECK(src->n == p->n);
  timeval t;
  start_timing(&t);
  VANDRIX_SMAT_DEBUG("smat_utils", "Permuting matrix ...\n");
  smat* P = csr::copy_permute(src, p->p, true, "smat_copy_permute");
  VANDRIX_SMAT_DEBUG("smat_utils", "Permuting matrix took %f secs.\n", get_time_span(&t));
  return P;
}

void smat_permute(smat* A, const perm* p) {
  smat* P = smat_copy_permute(A, p);
  take_over(A, P);
  // take_over leaves these fields alone, and values from before the permutation are not to be
  // carried over.
  A->npos = A->nneg = A->nperturbed = 0;
}

// ---------------------------------------------------------------------------------------
// Row maintenance and counts.
void smat_column_sort(smat* A) {
  VANDRIX_MORK_CHECK(A != NULL);
  timeval t;
  start_timing(&t);
  VANDRIX_SMAT_DEBUG("smat_utils", "Sorting column indices ...\n");
  for (std::int64_t i = 0; i < A->m; ++i) csr::sort_range(A, A->ia[i], A->ia[i + 1], true, true);
  VANDRIX_SMAT_DEBUG("smat_utils", "Sorting took %f secs.\n", get_time_span(&t));
}

// Merges entries of equal column by adding them, compacting in place: columns 1, 1, 4 with values
// 2, 3, 5 become 1, 4 with 5, 5. Rows must be sorted beforehand, for instance by smat_column_sort.
void smat_eliminate_double_entries(smat* A) {
  check_values(A);
  timeval t;
  start_timing(&t);
  VANDRIX_SMAT_DEBUG("smat_utils", "Eliminating double entries ...\n");
  const int w = width(A);
  std::int64_t kept = 0, doubles = 0, b = 0;
  for (std::int64_t i = 0; i < A->m; ++i) {
    const std::int64_t e = A->ia[i + 1];
    const std::int64_t row_first = kept;
    for (std::int64_t k = b; k < e; ++k) {
      // The first condition keeps the comparison within the current row; without it the first
      // entry could be merged into the last one of the row before. Any column not larger than the
      // last kept one is added to it, hence the need for sorted rows.
      if (kept > row_first && A->ja[k] <= A->ja[kept - 1]) {
        for (int c = 0; c < w; ++c) A->a[(kept - 1) * w + c] += A->a[k * w + c];
        // Only the first double is reported singly; the others are covered by the total printed at
        // the end.
        if (doubles == 0)
          _mork_print_warn_msg("Double entry: a(%lld,%d) = %e, %e", static_cast<long long>(i), A->ja[kept - 1],
                               A->a[(kept - 1) * w], A->a[k * w]);
        ++doubles;
        continue;
      }
      A->ja[kept] = A->ja[k];
      csr::copy_value(A->a, kept, A->a, k, w);
      ++kept;
    }
    // Saves the old row end before the compacted one replaces it, because the next row is still
    // read from its old place.
    b = e;
    A->ia[i + 1] = static_cast<std::int32_t>(kept);
  }
  smat_realloc(A, static_cast<std::uint32_t>(kept));
  if (doubles)
    _mork_print_warn_msg("Matrix had %lld inconsistent multiple entries.  Values were ADDED!",
                         static_cast<long long>(doubles));
  VANDRIX_SMAT_DEBUG("smat_utils", "Eliminating took %f secs.\n", get_time_span(&t));
}

void smat_insert_zero_diags(smat* A) {
  VANDRIX_MORK_CHECK(A != NULL);
  VANDRIX_MORK_CHECK(!A->is_complex);
  VANDRIX_SMAT_DEBUG("smat_utils", "Filling in missing diagonal entries...\n");
  const std::int64_t count = csr::insert_zero_diags(A, false, true, "smat_insert_zero_diags");
  if (count) _mork_print_stat_msg("Filled in %lld missing diagonal entries.", static_cast<long long>(count));
}

namespace {

// The perm type serves here as a plain array of m integer counts, not as a permutation. The caller
// owns it.
perm* zero_counts(std::uint32_t m) {
  perm* c = perm_new(m);
  perm_clear(c);
  return c;
}

}  // namespace

perm* smat_get_row_nnzs(const smat* A) {
  VANDRIX_MORK_CHECK(A != NULL);
  csr::check_columns(A, "smat_get_row_nnzs");
  perm* c = zero_counts(A->m);
  for (std::int64_t i = 0; i < A->m; ++i)
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) {
      ++c->p[i];
      const std::int64_t j = A->ja[k];
      // Counts the mirror in row j, so the result refers to the full matrix: rows (1, 2) and (2,
      // 3) in symmetric storage have 3 stored entries but counts of 2 and 2.
      if (A->sym && j > i && j < A->m) ++c->p[j];
    }
  return c;
}

perm* smat_get_row_nnzs_L(const smat* A) {
  VANDRIX_MORK_CHECK(A != NULL);
  csr::check_columns(A, "smat_get_row_nnzs_L");
  perm* c = zero_counts(A->m);
  for (std::int64_t i = 0; i < A->m; ++i)
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) {
      const std::int64_t j = A->ja[k];
      if (A->sym) {
        // A stored entry (i, j) of the upper triangle appears in the lower one as (j, i), so it
        // counts for row j. A diagonal entry counts once, for its own row.
        if (j < A->m) ++c->p[j];
      } else {
        // Relies on sorted rows: everything after the first column beyond the diagonal is taken to
        // lie above it.
        if (j > i) break;
        ++c->p[i];
      }
    }
  return c;
}

// The diagonal is included, as in smat_get_row_nnzs_L. Column indices are only compared and never
// used as an index, so no column check is made.
perm* smat_get_row_nnzs_U(const smat* A) {
  VANDRIX_MORK_CHECK(A != NULL);
  perm* c = zero_counts(A->m);
  for (std::int64_t i = 0; i < A->m; ++i)
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k)
      if (A->sym || A->ja[k] >= i) ++c->p[i];
  return c;
}

std::uint32_t smat_get_num_diag_dominant_rows(const smat* A) {
  check_real(A);
  std::uint32_t count = 0;
  for (std::int64_t i = 0; i < A->m; ++i) {
    double off = 0.0, diag = 0.0;
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) {
      if (A->ja[k] == i)
        diag = std::fabs(A->a[k]);
      else
        off += std::fabs(A->a[k]);
    }
    // Equality is enough: a row 4, -1, -3 counts, since 1 + 3 <= 4. A row with no entries counts
    // too, both sides being zero.
    if (off <= diag) ++count;
  }
  return count;
}

std::uint32_t smat_get_num_diag_dominant_cols(const smat* A) {
  check_real(A);
  csr::check_columns(A, "smat_get_num_diag_dominant_cols");
  // The matrix is traversed by rows, so no column is complete before the last row; both sums are
  // kept for all columns and compared afterwards. An empty column counts as dominant, like an
  // empty row above.
  std::vector<double> off(A->n, 0.0), diag(A->n, 0.0);
  for (std::int64_t i = 0; i < A->m; ++i)
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) {
      const std::int64_t j = A->ja[k];
      if (j == i)
        diag[j] = std::fabs(A->a[k]);
      else
        off[j] += std::fabs(A->a[k]);
    }
  std::uint32_t count = 0;
  for (std::int64_t j = 0; j < A->n; ++j)
    if (diag[j] >= off[j]) ++count;
  return count;
}
