// Filters, scalings, block condensation, block-diagonal and complex forms of smat.
#include "iterative/linalg/smat_filter.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "iterative/linalg/dmat_utils.h"
#include "iterative/linalg/smat_internal.h"

using namespace vdx::mork::smat_detail;
namespace csr = vdx::core::csr;

namespace {

// Thins, rescales, condenses and converts matrices in compressed-row form, with one double per
// value or an interleaved pair when complex. Dropping works in place: kept entries move forward to
// a write position that never passes the read position, the row pointers are rewritten on the way,
// and smat_realloc then trims the arrays. Routines that build a matrix allocate for a counted or
// bounded number of entries, fill ia row by row and release the result from its Owned holder.
// Arguments are checked before the in-place passes start, because these overwrite the old pattern
// as they go.
constexpr int kHistSize = 100;

void check_values(const smat* A) {
  VANDRIX_MORK_CHECK(A != nullptr);
  VANDRIX_MORK_CHECK(A->a != nullptr);
  VANDRIX_MORK_CHECK(A->is_complex == 0 || A->is_complex == 1);
}

void check_real(const smat* A) {
  check_values(A);
  VANDRIX_MORK_CHECK(A->is_complex == 0);
}

double modulus(const smat* A, std::int64_t k) noexcept {
  // hypot avoids the overflow or underflow that squaring the two parts could cause.
  if (A->is_complex) return std::hypot(A->a[2 * k], A->a[2 * k + 1]);
  return std::fabs(A->a[k]);
}

// The first entry of row i whose column is i, or -1.
std::int64_t diagonal_of(const smat* A, std::int64_t i) noexcept {
  // The whole row is scanned, so the answer does not depend on sorted columns; with duplicates the
  // first one is returned.
  for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k)
    if (A->ja[k] == i) return k;
  return -1;
}

// Keeps, row by row, the entries for which keep(i, k) holds, packing them to the front;
// the arrays are shrunk to the kept count. keep sees the entry at its old position.
template <class Keep>
void pack_rows(smat* A, Keep&& keep) {
  const int w = width(A);
  // b carries the old start of the current row. It cannot be read from ia[i], because the previous
  // turn has already replaced that by the packed start.
  std::int64_t p = 0, b = A->ia[0];
  for (std::int64_t i = 0; i < A->m; ++i) {
    const std::int64_t e = A->ia[i + 1];
    for (std::int64_t k = b; k < e; ++k) {
      if (!keep(i, k)) continue;
      // p never exceeds k, so this write cannot destroy an entry that is still to be read, and a
      // keep that looks at ja[k] still sees the old column.
      A->ja[p] = A->ja[k];
      if (A->a) csr::copy_value(A->a, p, A->a, k, w);
      ++p;
    }
    b = e;
    // For rows of 3 and 2 entries that keep 2 and 1, the pointers 0, 3, 5 become 0, 2, 3.
    A->ia[i + 1] = static_cast<std::int32_t>(p);
  }
  A->ia[0] = 0;
  smat_realloc(A, static_cast<std::uint32_t>(p));
}

// Row counts and the columns of the blocks: every column below n.
void check_structure(const smat* A, const char* routine) {
  // Pointers that start at 0, never decrease and end within nnz keep every later loop over ia[i]
  // .. ia[i + 1] inside the stored entries. The checks run in this order so that check_columns
  // walks valid rows.
  VANDRIX_MORK_CHECK(A->ia != nullptr && A->ia[0] == 0);
  for (std::int64_t i = 0; i < A->m; ++i) VANDRIX_MORK_CHECK(A->ia[i] <= A->ia[i + 1]);
  VANDRIX_MORK_CHECK(static_cast<std::int64_t>(A->ia[A->m]) <= static_cast<std::int64_t>(A->nnz));
  csr::check_columns(A, routine);
}

// z / d by the scaled method: divides through the component of d of larger modulus.
std::complex<double> scaled_div(std::complex<double> z, std::complex<double> d) noexcept {
  const double a = z.real(), b = z.imag(), c = d.real(), e = d.imag();
  // Only the ratio of the smaller to the larger component is formed, so c * c + e * e, which could
  // overflow, never appears. For (1 + 2i) / (3 + 4i) the second branch has r = 0.75 and den =
  // 6.25, giving 0.44 + 0.08i. A zero divisor takes the first branch and yields NaN.
  if (std::fabs(c) >= std::fabs(e)) {
    const double r = e / c, den = c + e * r;
    return {(a + b * r) / den, (b - a * r) / den};
  }
  const double r = c / e, den = c * r + e;
  return {(a * r + b) / den, (b * r - a) / den};
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Dropping.
void smat_filter(smat* A, double t) {
  check_values(A);
  check_structure(A, "smat_filter");
  VANDRIX_SMAT_DEBUG("smat_utils", "Filtering values <= %.2e from matrix...\n", t);
  // The old count has to be read here, since pack_rows overwrites ia[m].
  const std::int64_t before = A->ia[A->m];
  // Diagonals stay whatever their size. With t = 0.1 an off-diagonal -0.1 goes and -0.2 stays; an
  // off-diagonal NaN fails the comparison and is dropped too.
  pack_rows(A, [&](std::int64_t i, std::int64_t k) { return A->ja[k] == i || modulus(A, k) > t; });
  const std::int64_t after = A->ia[A->m];
  _mork_print_stat_msg("Matrix has %lld from %lld non-zero values left (%5.1f%%).", static_cast<long long>(after),
                       static_cast<long long>(before), before ? 100.0 * static_cast<double>(after) / before : 100.0);
}

void smat_sparsify_thresh_diag(smat* A, int compensate, double t) {
  check_real(A);
  check_structure(A, "smat_sparsify_thresh_diag");
  VANDRIX_MORK_CHECK(A->m == A->n);
  // Every row must store its diagonal: it is where the dropped values go.
  for (std::int64_t i = 0; i < A->m; ++i) VANDRIX_MORK_CHECK(diagonal_of(A, i) >= 0);
  // The thresholds use this copy of the diagonal, because the loop below changes and moves the
  // diagonals stored in A. The unique_ptr frees it on an exception as well.
  vec* d = smat_get_diag(A);
  std::unique_ptr<vec, void (*)(vec*)> dg(d, vec_free);
  std::int64_t p = 0, b = A->ia[0];
  for (std::int64_t i = 0; i < A->m; ++i) {
    const std::int64_t e = A->ia[i + 1];
    std::int64_t diag = -1;
    double dropped = 0.0;
    const double di = std::fabs(d->v[i]);
    for (std::int64_t k = b; k < e; ++k) {
      const std::int64_t j = A->ja[k];
      const double v = A->a[k];
      if (j == i) {
        // The diagonal's packed position is remembered instead of its old one, as the compensation
        // is added after the row has been moved.
        diag = p;
      } else if (!(v * v >= di * t * std::fabs(d->v[j]))) {
        dropped += v;
        continue;
      }
      A->ja[p] = static_cast<std::int32_t>(j);
      A->a[p] = v;
      ++p;
    }
    // Adding the dropped values to the diagonal keeps the row sum, up to rounding. The check at
    // the top guarantees that diag was set. With t = 0.01 and diagonals 4 and 9 the bound is 0.36,
    // so an entry 0.5 (square 0.25) is dropped and the 4 becomes 4.5.
    if (compensate) A->a[diag] += dropped;
    b = e;
    A->ia[i + 1] = static_cast<std::int32_t>(p);
  }
  smat_realloc(A, static_cast<std::uint32_t>(p));
}

namespace {

// These small overloads hide whether a value is one double or an interleaved pair, so that
// compensated_drop is written once for both kinds.
template <class S>
S from_values(const double* a, std::int64_t k);
template <>
double from_values<double>(const double* a, std::int64_t k) {
  return a[k];
}
template <>
std::complex<double> from_values<std::complex<double>>(const double* a, std::int64_t k) {
  return {a[2 * k], a[2 * k + 1]};
}
inline void to_values(double* a, std::int64_t k, double v) { a[k] = v; }
inline void to_values(double* a, std::int64_t k, std::complex<double> v) {
  a[2 * k] = v.real();
  a[2 * k + 1] = v.imag();
}
inline double divide(double z, double d) { return z / d; }
inline std::complex<double> divide(std::complex<double> z, std::complex<double> d) { return scaled_div(z, d); }

// Whether the compensated drop keeps the off-diagonal entry v of row k in column f. The
// thresholds come from the diagonal moduli before the drop, so the decision does not
// depend on the compensations already made.
template <class S>
bool keeps_entry(S v, double delta_k, double dmod_f) {
  // The real test squares v while the complex one compares the modulus itself. With t = 0.01 and
  // diagonal moduli 4 and 9 the bound is 0.36: a real 0.5 is dropped (0.25), a complex value of
  // modulus 0.5 is kept.
  if constexpr (std::is_same_v<S, double>)
    return v * v >= dmod_f * delta_k;
  else
    return std::abs(v) >= dmod_f * delta_k;
}

template <class S>
void compensated_drop(smat* A, const vec* target, double t) {
  const int w = width(A);
  const std::int64_t m = A->m;
  // Every row starts with its diagonal (checked by the caller).
  std::vector<double> dmod(static_cast<std::size_t>(m));
  // The moduli are saved up front because compensations change diagonals of rows not yet visited.
  // Both passes must use the same numbers, or the second could drop an entry that the first had
  // not checked.
  for (std::int64_t i = 0; i < m; ++i) dmod[i] = std::abs(from_values<S>(A->a, A->ia[i]));
  // Every entry to be dropped needs a non-zero target in its row and a non-zero ratio of
  // the targets: checked over the whole matrix before anything is written, so that a
  // refused call leaves A as it was.
  for (std::int64_t k = 0; k < m; ++k) {
    const double delta = t * dmod[k];
    const S tk = from_values<S>(target->v, k);
    for (std::int64_t q = A->ia[k] + 1; q < A->ia[k + 1]; ++q) {
      const std::int64_t f = A->ja[q];
      if (keeps_entry(from_values<S>(A->a, q), delta, dmod[f])) continue;
      VANDRIX_MORK_CHECK(tk != S{});
      VANDRIX_MORK_CHECK(divide(from_values<S>(target->v, f), tk) != S{});
    }
  }
  std::int64_t p = 0, b = A->ia[0];
  for (std::int64_t k = 0; k < m; ++k) {
    const std::int64_t e = A->ia[k + 1];
    const double delta = t * dmod[k];
    const S tk = from_values<S>(target->v, k);
    // Collects what this row's diagonal gains; it is added once, after the row is packed. Gains
    // from earlier rows are already in the stored diagonal and move along with it.
    S compens{};
    const std::int64_t diag = p;  // the diagonal is the row's first entry
    for (std::int64_t q = b; q < e; ++q) {
      const std::int64_t f = A->ja[q];
      const S v = from_values<S>(A->a, q);
      // The diagonal is kept by the f == k test alone, so it stays the row's first entry even when
      // t is above 1.
      if (f == k || keeps_entry(v, delta, dmod[f])) {
        A->ja[p] = static_cast<std::int32_t>(f);
        csr::copy_value(A->a, p, A->a, q, w);
        ++p;
        continue;
      }
      // Row f comes later and is not packed yet: its diagonal is still at its old start.
      // tk and lambda are non-zero (checked above).
      const S lambda = divide(from_values<S>(target->v, f), tk);
      // Take a_kf = 0.5, diagonals 4 and 9, and targets 1 and 2: lambda is 2, so a_kk gains 1 and
      // a_ff gains 0.25. Row k times target stays 4 + 1 = 5, and row f stays 0.5 + 18 = 18.5, the
      // first term being the mirrored entry.
      compens += v * lambda;
      const std::int64_t df = A->ia[f];
      to_values(A->a, df, from_values<S>(A->a, df) + divide(v, lambda));
    }
    to_values(A->a, diag, from_values<S>(A->a, diag) + compens);
    b = e;
    A->ia[k + 1] = static_cast<std::int32_t>(p);
  }
  smat_realloc(A, static_cast<std::uint32_t>(p));
}

}  // namespace

void smat_sparsify_compens_sym(smat* A, const vec* target, double t) {
  check_values(A);
  VANDRIX_MORK_CHECK(A->ia != nullptr && A->ia[0] == 0);
  VANDRIX_MORK_CHECK(A->sym);
  VANDRIX_MORK_CHECK(A->m == A->n);
  VANDRIX_MORK_CHECK(target != nullptr);
  VANDRIX_MORK_CHECK(target->n >= 0 && static_cast<std::uint32_t>(target->n) == A->m);
  VANDRIX_MORK_CHECK(target->is_complex == A->is_complex);
  // Every row starts with its diagonal, and holds only the upper triangle: the
  // compensation lands on the diagonal of a later row, found at that row's start.
  // One pass, which also checks the row pointers and the column range.
  VANDRIX_MORK_CHECK(static_cast<std::int64_t>(A->ia[A->m]) <= static_cast<std::int64_t>(A->nnz));
  for (std::int64_t i = 0; i < A->m; ++i) {
    VANDRIX_MORK_CHECK(A->ia[i] < A->ia[i + 1] && A->ia[i + 1] <= A->ia[A->m]);
    VANDRIX_MORK_CHECK(A->ja[A->ia[i]] == i);
    // f > k is what keeps row f unpacked when row k compensates it, and f < n = m keeps dmod[f]
    // and ia[f] in range.
    for (std::int64_t k = A->ia[i] + 1; k < A->ia[i + 1]; ++k)
      VANDRIX_MORK_CHECK(A->ja[k] > i && A->ja[k] < static_cast<std::int64_t>(A->n));
  }
  if (A->is_complex)
    compensated_drop<std::complex<double>>(A, target, t);
  else
    compensated_drop<double>(A, target, t);
}

smat* smat_diagonalize_11(const smat* A, std::uint32_t size) {
  check_values(A);
  check_structure(A, "smat_diagonalize_11");
  VANDRIX_MORK_CHECK(size <= A->m);
  Owned g(smat_copy(A));
  smat* R = g.A;
  // Rows and columns from b on form the trailing part. For m = 5 and size = 2, b is 3 and row 1
  // keeps its columns 1, 3 and 4. The packing runs on the copy R, so A is not changed.
  const std::int64_t b = static_cast<std::int64_t>(A->m) - size;
  pack_rows(R, [&](std::int64_t i, std::int64_t k) { return i >= b || R->ja[k] >= b || R->ja[k] == i; });
  _mork_print_stat_msg("Matrix has %lld non-zero values left.", static_cast<long long>(R->ia[R->m]));
  return g.release();
}

void smat_simplify(smat* A) {
  check_real(A);
  for (std::int64_t i = 0; i < A->m; ++i)
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) A->a[k] = A->ja[k] == i ? 100.0 : -1.0;
}

void smat_simplify_ident(smat* A, std::uint32_t k, double v) {
  check_real(A);
  VANDRIX_MORK_CHECK(k <= A->m);
  // The zeros are stored as values, so the pattern and the row pointers stay as they were.
  for (std::int64_t i = 0; i < k; ++i)
    for (std::int64_t q = A->ia[i]; q < A->ia[i + 1]; ++q) A->a[q] = A->ja[q] == i ? v : 0.0;
}

// ---------------------------------------------------------------------------------------
// Scalings and value queries.
vec* smat_get_inf_norm_scaling(const smat* A) {
  check_real(A);
  VANDRIX_MORK_CHECK(A->m == A->n);
  VANDRIX_SMAT_DEBUG("smat_utils", "Get matrix scaling according to infinity-norm ...\n");
  vec* s = smat_row_inf_norms(A);
  // A row norm of 4 gives 0.25's root, 0.5; a row whose norm is zero gives infinity.
  for (std::int64_t i = 0; i < s->n; ++i) s->v[i] = 1.0 / std::sqrt(s->v[i]);
  return s;
}

vec* smat_get_diag_scaling(const smat* A) {
  check_real(A);
  VANDRIX_MORK_CHECK(A->m == A->n);
  VANDRIX_SMAT_DEBUG("smat_utils", "Get diagonal^(-1/2) scaling ...\n");
  vec* s = smat_get_diag(A);
  for (std::int64_t i = 0; i < s->n; ++i) s->v[i] = 1.0 / std::sqrt(s->v[i]);
  return s;
}

double smat_maxval(const smat* A) {
  VANDRIX_MORK_CHECK(A != nullptr && A->is_complex == 0);
  // A matrix without entries may come without a value array, as the loop then never reads it.
  VANDRIX_MORK_CHECK(A->a != nullptr || A->ia[A->m] == 0);
  double r = 0.0;
  // With this argument order std::max keeps r when the new modulus is NaN, so NaN values are
  // passed over.
  for (std::int64_t k = 0; k < A->ia[A->m]; ++k) r = std::max(r, std::fabs(A->a[k]));
  return r;
}

smat* smat_block_condense_max(const smat* A, std::uint32_t bs) {
  check_real(A);
  check_structure(A, "smat_block_condense_max");
  VANDRIX_MORK_CHECK(bs > 0);
  VANDRIX_MORK_CHECK(A->n % bs == 0);
  VANDRIX_MORK_CHECK(A->m % bs == 0);
  VANDRIX_SMAT_DEBUG("smat_utils", "Condensing matrix...\n");
  const std::int64_t M = A->m / bs, N = A->n / bs;
  // At most one entry per stored entry, and per block: the capacity never grows.
  const std::int64_t cap = std::min<std::int64_t>(A->ia[A->m], M * N);
  Owned g(smat_new_nnz(static_cast<std::uint32_t>(M), static_cast<std::uint32_t>(N), checked_count(cap, "smat_block_condense_max"),
                       A->sym ? 1 : 0));
  smat* R = g.A;
  // wv holds the winning value for each block column of the current block row, and seen tells
  // whether that column is already listed in R. Both are all zero at the start of every block row.
  std::vector<double> wv(static_cast<std::size_t>(N), 0.0);
  std::vector<char> seen(static_cast<std::size_t>(N), 0);
  std::int64_t p = 0;
  R->ia[0] = 0;
  for (std::int64_t I = 0; I < M; ++I) {
    const std::int64_t row0 = p;
    for (std::int64_t i = I * bs; i < (I + 1) * bs; ++i)
      for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) {
        const std::int64_t J = A->ja[k] / bs;
        const double v = A->a[k];
        // A tie falls through, so the later value replaces the earlier: 2, -3, 3 in one block
        // leave 3.
        if (std::fabs(v) < std::fabs(wv[J])) continue;
        wv[J] = v;
        // A column is listed at its first non-zero value and only once per block row, which keeps
        // p within cap. A later zero cannot replace a non-zero winner because of the test above.
        if (v != 0.0 && !seen[J]) {
          seen[J] = 1;
          R->ja[p++] = static_cast<std::int32_t>(J);
        }
      }
    // Columns were listed in the order in which they were met across bs rows, so they are sorted
    // before the values are attached.
    std::sort(R->ja + row0, R->ja + p);
    for (std::int64_t q = row0; q < p; ++q) {
      const std::int64_t J = R->ja[q];
      R->a[q] = wv[J];
      // Only the listed columns are reset, so the cost follows the stored entries and not M * N.
      wv[J] = 0.0;
      seen[J] = 0;
    }
    // Blocks whose entries were all zero leave wv at zero; nothing else to reset.
    R->ia[I + 1] = static_cast<std::int32_t>(p);
  }
  smat_realloc(R, static_cast<std::uint32_t>(p));
  return g.release();
}

std::uint32_t smat_guess_constraint_size(const smat* A) {
  VANDRIX_MORK_CHECK(A != nullptr);
  check_structure(A, "smat_guess_constraint_size");
  const auto size = static_cast<std::uint32_t>(csr::constraint_size(A));
  _mork_print_stat_msg("Constraint size:  %u", size);
  return size;
}

bitvec* smat_get_precious_rows(const smat* A, std::uint32_t k, double t) {
  check_real(A);
  check_structure(A, "smat_get_precious_rows");
  VANDRIX_MORK_CHECK(A->m == A->n);
  // This scan stops at the first column >= i and demands that it is the diagonal. It runs before
  // the allocations below, and it ensures that diagonal_of never returns -1 there.
  for (std::int64_t i = 0; i < A->m; ++i) {
    std::int64_t q = A->ia[i];
    while (q < A->ia[i + 1] && A->ja[q] < i) ++q;
    VANDRIX_MORK_CHECK(q < A->ia[i + 1] && A->ja[q] == i);
  }
  perm* counts = smat_get_row_nnzs_L(A);
  bitvec* bv = bitvec_new(A->m);
  std::uint32_t found = 0;
  for (std::int64_t i = 0; i < A->m; ++i) {
    const double d = std::fabs(A->a[diagonal_of(A, i)]);
    const std::int64_t c = counts->p[i];
    // A row qualifies only if its diagonal is small and its lower-triangle count lies in 1 .. k,
    // so k = 0 selects no row.
    if (d <= t && c >= 1 && c <= static_cast<std::int64_t>(k)) {
      bitvec_set(bv, static_cast<std::uint32_t>(i));
      ++found;
    }
  }
  perm_free(counts);
  _mork_print_stat_msg("Number of potentially precious rows:  %u", found);
  return bv;
}

int smat_profile_matrix(const smat* A) {
  check_real(A);
  check_structure(A, "smat_profile_matrix");
  double max_diag = std::numeric_limits<double>::min(), min_diag = std::numeric_limits<double>::max();
  double max_mat = std::numeric_limits<double>::min(), min_mat = std::numeric_limits<double>::max();
  for (std::int64_t i = 0; i < A->m; ++i)
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) {
      const double v = std::fabs(A->a[k]);
      if (A->ja[k] == i) {
        max_diag = std::max(max_diag, v);
        min_diag = std::min(min_diag, v);
      } else {
        max_mat = std::max(max_mat, v);
        min_mat = std::min(min_mat, v);
      }
    }
  _mork_print_stat_msg("max_diag: %e,  min_diag: %e", max_diag, min_diag);
  _mork_print_stat_msg("max_mat:  %e,  min_mat:  %e", max_mat, min_mat);
  std::vector<std::int64_t> hist(kHistSize, 0);
  const double range = max_mat - min_mat;
  for (std::int64_t i = 0; i < A->m; ++i)
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) {
      if (A->ja[k] == i) continue;
      // Equal moduli (range 0) are one bucket; a NaN modulus is refused.
      const double v = std::fabs(A->a[k]);
      VANDRIX_MORK_CHECK(std::isfinite(v));
      // Scaling by kHistSize - 1 puts the smallest modulus in bucket 0 and the largest in bucket
      // 99, not one past the end. With moduli from 1 to 10, the value 5.5 gives 0.5 * 99 = 49.5,
      // hence bucket 49.
      const std::int64_t bucket =
          range > 0.0 ? static_cast<std::int64_t>(std::floor((v - min_mat) / range * (kHistSize - 1))) : 0;
      VANDRIX_MORK_CHECK(bucket >= 0 && bucket < kHistSize);
      ++hist[bucket];
    }
  // nnz includes the diagonals though hist does not, so the loop may run out of buckets before it
  // reaches half; the bound on b ends it then.
  const std::int64_t nnz = A->ia[A->m];
  int b = 0;
  std::int64_t sum = 0;
  while (b < kHistSize && 2 * sum < nnz) sum += hist[kHistSize - 1 - b++];
  // b top buckets hold half of the entries (b = 100 when even all of them do not).
  const int buckets = b + 1;
  VANDRIX_SMAT_DEBUG("smat_utils", "Need %d buckets\n", buckets);
  VANDRIX_SMAT_DEBUG("smat_utils", "Dropping threshold might be: %e\n", max_diag - buckets / (max_mat + 100));
  return buckets;
}

// ---------------------------------------------------------------------------------------
// Symmetric block-diagonal matrices.
smat* smat_get_sym_block_diag(const smat* A) {
  check_real(A);
  check_structure(A, "smat_get_sym_block_diag");
  VANDRIX_MORK_CHECK(A->sym);
  // The entries are counted first so that R is allocated at its exact size; the filling loop must
  // therefore use the same conditions as this one.
  std::int64_t count = 0;
  for (std::int64_t s = 0; s < A->m; s += 5) {
    const std::int64_t e = std::min<std::int64_t>(s + 5, A->m);
    for (std::int64_t i = s; i < e; ++i)
      for (std::int64_t k = A->ia[i]; k < A->ia[i + 1] && A->ja[k] < e; ++k) ++count;
  }
  Owned g(smat_new_nnz(A->m, A->n, checked_count(count, "smat_get_sym_block_diag"), 1));
  smat* R = g.A;
  std::int64_t p = 0;
  R->ia[0] = 0;
  for (std::int64_t s = 0; s < A->m; s += 5) {
    // With m = 12 the blocks are rows 0 .. 4, 5 .. 9 and 10 .. 11.
    const std::int64_t e = std::min<std::int64_t>(s + 5, A->m);
    for (std::int64_t i = s; i < e; ++i) {
      // The scan ends at the first column outside the block, so entries stored after it are not
      // looked at, whatever their column.
      for (std::int64_t k = A->ia[i]; k < A->ia[i + 1] && A->ja[k] < e; ++k) {
        R->ja[p] = A->ja[k];
        R->a[p++] = A->a[k];
      }
      R->ia[i + 1] = static_cast<std::int32_t>(p);
    }
  }
  return g.release();
}

namespace {

// Applies op to every diagonal block of a copy of BD: op(B, order) gets the full symmetric
// dense block and replaces it by its result. The work area has the order of the block.
template <class Op>
smat* map_sym_blocks(const smat* BD, Op&& op) {
  check_real(BD);
  check_structure(BD, "smat_inv_sym_block_diag");
  VANDRIX_MORK_CHECK(BD->m == BD->n);
  Owned g(smat_copy(BD));
  smat* R = g.A;
  std::vector<double> full, packed;
  std::int64_t s = 0;
  while (s < R->m) {
    // Looks for the row that closes the block, the one whose last stored entry is its own
    // diagonal. Running off the end means that the last block is never closed, and this is
    // refused.
    std::int64_t e = s;
    while (e < R->m && !(R->ia[e + 1] > R->ia[e] && R->ja[R->ia[e + 1] - 1] == e)) ++e;
    VANDRIX_MORK_CHECK(e < R->m);
    const std::int64_t b = e - s + 1;
    // Row r of the block stores exactly columns r .. e, contiguously.
    for (std::int64_t r = s; r <= e; ++r) {
      // A block of order 3 must have rows of 3, 2 and 1 entries, so its 6 values lie one after
      // another. This is what allows R's value array to be used directly as packed storage below.
      VANDRIX_MORK_CHECK(R->ia[r + 1] - R->ia[r] == e - r + 1);
      for (std::int64_t q = 0; q <= e - r; ++q) VANDRIX_MORK_CHECK(R->ja[R->ia[r] + q] == r + q);
    }
    full.assign(static_cast<std::size_t>(b * b), 0.0);
    dmat F, P;
    // F and P are set up anew for each block, because the order changes and assign may move the
    // storage of full.
    dmat_init_from(&F, static_cast<std::int32_t>(b), static_cast<std::int32_t>(b), full.data());
    // P is laid over the block's own values in R, so copying the result back into P updates R with
    // no further step.
    dmat_init_from(&P, static_cast<std::int32_t>(b), static_cast<std::int32_t>(b), R->a + R->ia[s]);
    dmat_copy_to_full_from_sym(&F, &P);
    op(&F);
    dmat_copy_to_sym_from_full(&P, &F);
    s = e + 1;
  }
  return g.release();
}

}  // namespace

smat* smat_inv_sym_block_diag(const smat* BD) {
  return map_sym_blocks(BD, [](dmat* F) { dmat_invert_sym(F); });
}

smat* smat_invroot_sym_block_diag(const smat* BD) {
  VANDRIX_MORK_CHECK(BD != nullptr && BD->sym);
  return map_sym_blocks(BD, [](dmat* F) {
    const std::int32_t b = F->m;
    // The block is inverted first, so the eigenvalues found below belong to the inverse and their
    // square roots give the inverse root. A block of order 1 holding 4 becomes 0.25 and then 0.5.
    dmat_invert_sym(F);
    std::vector<double> zv(static_cast<std::size_t>(b) * b), wv(static_cast<std::size_t>(b));
    dmat Z;
    dmat_init_from(&Z, b, b, zv.data());
    vec w;
    vec_init(&w, static_cast<std::uint32_t>(b));
    // w borrows the storage of wv, so the checks and square roots on wv below act on the
    // eigenvalues written through w.
    w.v = wv.data();
    const int info = dmat_sym_eigenvalues(F, &w, &Z);
    VANDRIX_MORK_CHECK(info == 0);
    // The inverse of a definite block has positive eigenvalues only.
    for (std::int32_t k = 0; k < b; ++k) VANDRIX_MORK_CHECK(wv[k] > 0.0);
    for (std::int32_t k = 0; k < b; ++k) wv[k] = std::sqrt(wv[k]);
    // F := V diag(sqrt(lambda)) V^T with eigenvector k in row k of Z.
    for (std::int32_t i = 0; i < b; ++i)
      for (std::int32_t j = 0; j < b; ++j) {
        double t = 0.0;
        // The factor wv[k] already is the square root. Eigenvectors are rows of Z, hence the index
        // k * b + i and not i * b + k.
        for (std::int32_t k = 0; k < b; ++k) t += zv[k * b + i] * wv[k] * zv[k * b + j];
        F->values[i * b + j] = t;
      }
  });
}

dmat* dmat_get_diag_block_from_smat(const smat* A, std::uint32_t size, std::uint32_t start) {
  check_real(A);
  check_structure(A, "dmat_get_diag_block_from_smat");
  // The sum is formed in 64 bits, so that a large start plus size cannot wrap round and pass the
  // range check.
  const std::int64_t end = static_cast<std::int64_t>(start) + size;
  VANDRIX_MORK_CHECK(end <= A->m && end <= A->n);
  VANDRIX_MORK_CHECK(size <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()));
  dmat* D = dmat_new(static_cast<std::int32_t>(size), static_cast<std::int32_t>(size));
  dmat_init_value(D, 0.0);
  for (std::int64_t i = start; i < end; ++i)
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) {
      const std::int64_t j = A->ja[k];
      // Leaving the row at the first column past the block relies on ascending columns.
      if (j >= end) break;
      // Values are placed row by row: with start = 4 and size = 3, entry (5, 6) lands at 1 * 3 + 2
      // = 5.
      if (j >= start) D->values[(i - start) * size + (j - start)] = A->a[k];
    }
  return D;
}

// ---------------------------------------------------------------------------------------
// Eigenvalues.
int smat_eigenvalues(const smat*, std::int32_t, const char*, vec*) {
  _mork_print_error_msg("ARPACK not available!");
  return -1;
}

int smat_eigenvalues_jdbsym(const smat*, std::int32_t, vec*) {
  _mork_print_error_msg("JDBSYM not available!");
  return -1;
}

// ---------------------------------------------------------------------------------------
// Complex forms.
smat* smat_cpx_to_2x2(const smat* A, int formulation) {
  check_values(A);
  check_structure(A, "smat_cpx_to_2x2");
  VANDRIX_MORK_CHECK(A->is_complex);
  if (formulation != 1 && formulation != 2) {
    _mork_print_error_msg("Unknown 2x2 real formulation.");
    return nullptr;
  }
  VANDRIX_SMAT_DEBUG("smat_cpx", "Building 2x2 real matrix from is_complex one (formulation: %d)...\n", formulation);
  const std::int64_t m = A->m, n = A->n, nnz = A->ia[m];
  // Column indices are stored as signed 32-bit numbers, so 2n has the tighter limit; the row count
  // only has to fit an unsigned one.
  VANDRIX_MORK_CHECK(2 * m <= std::numeric_limits<std::uint32_t>::max() && 2 * n <= std::numeric_limits<std::int32_t>::max());
  Owned g(smat_new_nnz(static_cast<std::uint32_t>(2 * m), static_cast<std::uint32_t>(2 * n),
                       checked_count(4 * nnz, "smat_cpx_to_2x2"), A->sym ? 1 : 0));
  smat* R = g.A;
  // Blocks: (top-left, top-right, bottom-left, bottom-right) as (part, sign), part 0 real.
  const int part[4] = {0, 1, 1, 0};
  // An entry 3 + 4i becomes 3, -4 over 4, 3 in formulation 1, and 3, 4 over 4, -3 in formulation
  // 2.
  const double sign[2][4] = {{1.0, -1.0, 1.0, 1.0}, {1.0, 1.0, 1.0, -1.0}};
  const int f = formulation - 1;
  std::int64_t p = 0;
  R->ia[0] = 0;
  for (int half = 0; half < 2; ++half)
    for (std::int64_t i = 0; i < m; ++i) {
      // Each row of A is read twice per half, first for the left block and then for the right one
      // shifted by n columns, so sorted rows of A give sorted rows of R.
      for (int side = 0; side < 2; ++side) {
        const int blk = 2 * half + side;
        for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) {
          R->ja[p] = static_cast<std::int32_t>(A->ja[k] + side * n);
          R->a[p++] = sign[f][blk] * A->a[2 * k + part[blk]];
        }
      }
      R->ia[half * m + i + 1] = static_cast<std::int32_t>(p);
    }
  return g.release();
}

smat* smat_2x2_to_cpx(const smat* A) {
  check_real(A);
  check_structure(A, "smat_2x2_to_cpx");
  const std::int64_t m = A->m / 2, n = A->n / 2;
  // Only rows 0 .. m - 1 are read, and each entry made comes from one entry of their left half, so
  // ia[m] is enough room; the surplus is trimmed at the end.
  Owned g(smat_new_nnz(static_cast<std::uint32_t>(m), static_cast<std::uint32_t>(n), A->ia[A->m] > 0 ? A->ia[m] : 0,
                       A->sym ? 3 : 2));
  smat* R = g.A;
  std::vector<std::int32_t> where(static_cast<std::size_t>(n), -1);
  std::int64_t p = 0;
  R->ia[0] = 0;
  for (std::int64_t i = 0; i < m; ++i) {
    const std::int64_t row0 = p;
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) {
      const std::int64_t j = A->ja[k];
      if (j < n) {
        where[j] = static_cast<std::int32_t>(p);
        R->ja[p] = static_cast<std::int32_t>(j);
        R->a[2 * p] = A->a[k];
        // The imaginary part starts at zero and stays so when the right half has no entry for this
        // column.
        R->a[2 * p + 1] = 0.0;
        ++p;
      }
    }
    // A second pass over the row is used, so a right-half entry finds its partner even if it is
    // stored before it.
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) {
      const std::int64_t j = A->ja[k] - n;
      // With an odd number of columns the last one belongs to neither half and is skipped here.
      if (j < 0 || j >= n) continue;
      // where is not cleared between rows: a position left by an earlier row is below row0, as is
      // the initial -1, so one comparison detects a missing partner.
      if (where[j] < row0) {
        _mork_print_error_msg("c_cnt > r_cnt: %lld", static_cast<long long>(i));
        VANDRIX_MORK_CHECK(where[j] >= row0);
      }
      // The top right block holds -Im, so the sign is turned back: 3 at column j and -4 at column
      // j + n give 3 + 4i.
      R->a[2 * where[j] + 1] = -A->a[k];
    }
    R->ia[i + 1] = static_cast<std::int32_t>(p);
  }
  smat_realloc(R, static_cast<std::uint32_t>(p));
  return g.release();
}

void mork_cpx_sqrt(double* dst, const double* src) {
  // Both parts are read before anything is written, which is what lets dst and src be the same
  // pair.
  const double a = src[0], b = src[1];
  const double h = std::max(std::fabs(a), std::fabs(b)), l = std::min(std::fabs(a), std::fabs(b));
  double mod = h;
  // The test fails when l is too small to change h, and also when both are zero, which avoids
  // dividing 0 by 0. For 3 + 4i, r is 0.75 and mod is 4 * 1.25 = 5.
  if (h + l != h) {
    const double r = l / h;
    mod = h * std::sqrt(1.0 + r * r);
  }
  if (mod == 0.0) {
    dst[0] = 0.0;
    dst[1] = 0.0;
    return;
  }
  // The branch follows the sign of a so that mod and |a| are added and no digits cancel; the other
  // part comes from b by division. For 3 + 4i, re is sqrt(4) = 2 and the imaginary part is 4 / 4 =
  // 1.
  if (a > 0.0) {
    const double re = std::sqrt((mod + a) / 2.0);
    dst[0] = re;
    dst[1] = b / (2.0 * re);
  } else {
    const double s = std::sqrt((mod - a) / 2.0);
    // Giving im the sign of b makes b / (2 * im) non-negative, as the principal root requires. For
    // -3 + 4i, s is 2 and the result is 1 + 2i; for -4 with b = 0 it is 2i. s cannot be zero here,
    // since mod > 0 and a <= 0.
    const double im = b < 0.0 ? -s : s;
    dst[0] = b / (2.0 * im);
    dst[1] = im;
  }
}
