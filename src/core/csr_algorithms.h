// The structural algorithms of the two compressed-sparse-row records, written once: the
// solver core's MORKVAND_smat (lean_smat) and the iterative library's smat (iterative/linalg).
//
// Both records name their CSR fields alike (m, n, nnz, sym, is_complex, ia, ja, a; 0-based;
// w = 2 doubles per value when complex, else 1); everything else goes through a traits type
// R = CsrTraits<Matrix> that each record provides:
//
//   static Matrix* make(std::int64_t m, std::int64_t n, std::int64_t nnz, int sym,
//                       bool with_values, int is_complex);   // ia zeroed, nnz = capacity
//   static Matrix* copy_structure(const Matrix* A);            // ia and ja, no values
//   static void destroy(Matrix* A) noexcept;
//   static void resize(Matrix* A, std::int64_t nnz, int w);    // nnz := nnz; ja and a (when
//                                                              // present) hold nnz entries
//                                                              // (a of w doubles each)
//   static std::uint32_t count(std::int64_t c, const char* routine);  // fits 32 bits or fails
//   [[noreturn]] static void fail(const char* condition, const char* routine);
//
// Symmetric storage: an entry whose column is its row is the diagonal wherever it stands in
// the row; every entry with a larger column also stands for its mirror; nothing below the
// diagonal is mirrored.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/lean_types.h"

namespace vdx::core::csr {

template <class Matrix>
struct CsrTraits;

template <class Matrix>
inline int width(const Matrix* A) noexcept {
  return A->is_complex ? 2 : 1;
}

inline void copy_value(double* dst, std::int64_t d, const double* src, std::int64_t s, int w) noexcept {
  for (int c = 0; c < w; ++c) dst[d * w + c] = src[s * w + c];
}

// Frees a record under construction when something throws.
template <class Matrix>
struct Owned {
  Matrix* A;
  explicit Owned(Matrix* p) noexcept : A(p) {}
  ~Owned() {
    if (A) CsrTraits<Matrix>::destroy(A);
  }
  Matrix* release() noexcept {
    Matrix* p = A;
    A = nullptr;
    return p;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
};

template <class Matrix>
void check_columns(const Matrix* A, const char* routine) {
  const std::int64_t limit = static_cast<std::int64_t>(A->n);
  const std::int64_t nnz = A->ia[A->m];
  for (std::int64_t k = 0; k < nnz; ++k)
    if (A->ja[k] < 0 || A->ja[k] >= limit) CsrTraits<Matrix>::fail("0 <= ja[k] < n", routine);
}

// Sorts entries b..e-1 by column, values along when given (values of A's width).
template <class Matrix>
void sort_range(Matrix* A, std::int64_t b, std::int64_t e, bool with_values, bool quick) noexcept {
  const int w = width(A);
  double* v = with_values && A->a ? A->a + static_cast<std::int64_t>(w) * b : nullptr;
  if (quick) qsrec_row_keys(A->ja + b, v, e - b, w);
  insertion_sort_row_keys(A->ja + b, v, e - b, w);
}

// Full storage from the upper triangle, in place (A->sym must be 1): each entry (i, j) with
// j > i is mirrored to (j, i) in front of row j's own entries, in increasing i, so sorted
// rows stay sorted. Values (width w) move along when with_values and A has them; map
// (optional, room for the new count) gets map[new] = old position. Returns the number of
// entries that were mirrored; nnz grows by it.
template <class Matrix>
std::int64_t expand_full(Matrix* A, bool with_values, std::int32_t* map, int w, const char* routine) {
  using R = CsrTraits<Matrix>;
  const std::int64_t m = A->m;
  const std::int32_t* ia = A->ia;
  std::int64_t mirrored = 0;
  for (std::int64_t i = 0; i < m; ++i)
    for (std::int64_t k = ia[i]; k < ia[i + 1]; ++k) {
      const std::int64_t j = A->ja[k];
      mirrored += j > i && j < m;
    }
  // Every position below fits the 32-bit row pointers once the total does.
  const std::uint32_t new_nnz = R::count(static_cast<std::int64_t>(ia[m]) + mirrored, routine);
  std::vector<std::int32_t> start(static_cast<std::size_t>(m) + 1, 0);
  for (std::int64_t i = 0; i < m; ++i) {
    start[i + 1] += ia[i + 1] - ia[i];
    for (std::int64_t k = ia[i]; k < ia[i + 1]; ++k) {
      const std::int64_t j = A->ja[k];
      if (j > i && j < m) ++start[j + 1];
    }
  }
  for (std::int64_t i = 0; i < m; ++i) start[i + 1] += start[i];
  const bool move_values = with_values && A->a;
  R::resize(A, new_nnz, w);
  ia = A->ia;
  // Own entries to the end of the new span of their row, last row first; every entry moves
  // up (or stays), so a descending copy never overwrites an entry still to be read. Row i's
  // own entries then start at start[i+1] - (ia[i+1] - ia[i]).
  for (std::int64_t i = m - 1; i >= 0; --i) {
    const std::int64_t b = ia[i], len = ia[i + 1] - b, dst0 = start[i + 1] - len;
    if (dst0 == b) {
      if (map)
        for (std::int64_t q = 0; q < len; ++q) map[b + q] = static_cast<std::int32_t>(b + q);
      continue;
    }
    for (std::int64_t q = len - 1; q >= 0; --q) {
      A->ja[dst0 + q] = A->ja[b + q];
      if (move_values) copy_value(A->a, dst0 + q, A->a, b + q, w);
      if (map) map[dst0 + q] = static_cast<std::int32_t>(b + q);
    }
  }
  // The mirrors, at the front of their rows in increasing i; the cursors are the old row
  // pointers' room, rewritten into the new ones as the rows fill.
  std::vector<std::int32_t> cursor(start.begin(), start.end() - 1);
  for (std::int64_t i = 0; i < m; ++i) {
    const std::int64_t own_first = start[i + 1] - (ia[i + 1] - ia[i]);
    for (std::int64_t k = own_first; k < start[i + 1]; ++k) {
      const std::int64_t j = A->ja[k];
      if (!(j > i && j < m)) continue;
      const std::int64_t c = cursor[j]++;
      A->ja[c] = static_cast<std::int32_t>(i);
      if (move_values) copy_value(A->a, c, A->a, k, w);
      if (map) map[c] = map[k];
    }
  }
  std::copy(start.begin(), start.end(), A->ia);
  A->sym = 0;
  return mirrored;
}

// The pattern of A + A^T in place for a general A: rows sorted, one entry per column. The
// value array is left as it is (it no longer matches the pattern).
template <class Matrix>
void symmetrize_pattern(Matrix* A, const char* routine) {
  using R = CsrTraits<Matrix>;
  const std::int64_t m = A->m;
  std::vector<std::int64_t> start(static_cast<std::size_t>(m) + 1, 0);
  for (std::int64_t i = 0; i < m; ++i) {
    start[i + 1] += A->ia[i + 1] - A->ia[i];
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) {
      const std::int64_t j = A->ja[k];
      if (j != i && j >= 0 && j < m) ++start[j + 1];
    }
  }
  for (std::int64_t i = 0; i < m; ++i) start[i + 1] += start[i];
  const std::uint32_t total = R::count(start[m], routine);
  double* values = A->a;
  A->a = nullptr;  // only the pattern is resized
  R::resize(A, total, 1);
  std::vector<std::int64_t> own(static_cast<std::size_t>(m), 0);
  for (std::int64_t i = m - 1; i >= 0; --i) {
    const std::int64_t b = A->ia[i], len = A->ia[i + 1] - b, dst0 = start[i + 1] - len;
    for (std::int64_t q = len - 1; q >= 0; --q) A->ja[dst0 + q] = A->ja[b + q];
    own[i] = dst0;
  }
  std::vector<std::int64_t> cursor(start.begin(), start.end() - 1);
  for (std::int64_t i = 0; i < m; ++i)
    for (std::int64_t k = own[i]; k < start[i + 1]; ++k) {
      const std::int64_t j = A->ja[k];
      if (j != i && j >= 0 && j < m) A->ja[cursor[j]++] = static_cast<std::int32_t>(i);
    }
  std::int64_t kept = 0;
  A->ia[0] = 0;
  for (std::int64_t i = 0; i < m; ++i) {
    const std::int64_t b = start[i], e = start[i + 1];
    qsrec_row_keys(A->ja + b, nullptr, e - b, 1);
    insertion_sort_row_keys(A->ja + b, nullptr, e - b, 1);
    const std::int64_t row_first = kept;
    for (std::int64_t k = b; k < e; ++k)
      if (kept == row_first || A->ja[kept - 1] != A->ja[k]) A->ja[kept++] = A->ja[k];
    A->ia[i + 1] = static_cast<std::int32_t>(kept);
  }
  R::resize(A, kept, 1);
  A->a = values;
}

// Transposed copy (n rows, m columns) of a general A by a counting sort over the columns;
// rows sorted; values (both parts when complex) when A has them.
template <class Matrix>
Matrix* copy_trans(const Matrix* A, const char* routine) {
  using R = CsrTraits<Matrix>;
  check_columns(A, routine);
  const int w = width(A);
  const bool with_values = A->a != nullptr;
  const std::int64_t nnz = A->ia[A->m];
  Owned<Matrix> g(R::make(A->n, A->m, A->nnz, 0, with_values, A->is_complex));
  Matrix* T = g.A;
  for (std::int64_t k = 0; k < nnz; ++k) ++T->ia[A->ja[k] + 1];
  for (std::int64_t j = 0; j < static_cast<std::int64_t>(A->n); ++j) T->ia[j + 1] += T->ia[j];
  std::vector<std::int32_t> next(T->ia, T->ia + T->m);
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(A->m); ++i)
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) {
      const std::int64_t d = next[A->ja[k]]++;
      T->ja[d] = static_cast<std::int32_t>(i);
      if (with_values) copy_value(T->a, d, A->a, k, w);
    }
  if (static_cast<std::int64_t>(T->nnz) != T->ia[T->m]) R::fail("AT->nnz == AT->ia[AT->m]", routine);
  return g.release();
}

// Inverse of p (n entries), checking that it is a bijection of 0..n-1.
template <class Matrix>
std::vector<std::int32_t> inverse_of(const std::int32_t* p, std::int64_t n, const char* routine) {
  std::vector<std::int32_t> q(static_cast<std::size_t>(n), -1);
  for (std::int64_t i = 0; i < n; ++i) {
    const auto e = static_cast<std::uint32_t>(p[i]);
    if (e >= static_cast<std::uint64_t>(n) || q[e] != -1) CsrTraits<Matrix>::fail("perm is a permutation", routine);
    q[e] = static_cast<std::int32_t>(i);
  }
  return q;
}

// P A P^T with p[old] = new (a bijection, checked): entry (i, j) moves to (p[i], p[j]);
// rows sorted. A symmetric A gives the upper triangle of the permuted matrix, read from
// both triangles. with_values = false (or no values in A): structure only.
template <class Matrix>
Matrix* copy_permute(const Matrix* A, const std::int32_t* p, bool with_values, const char* routine) {
  using R = CsrTraits<Matrix>;
  check_columns(A, routine);
  const std::int64_t m = A->m;
  inverse_of<Matrix>(p, m, routine);  // a bijection
  with_values = with_values && A->a;
  const int w = width(A);
  const int cpx = with_values ? A->is_complex : 0;

  if (!A->sym) {
    Owned<Matrix> g(R::make(A->m, A->n, A->nnz, 0, with_values, cpx));
    Matrix* P = g.A;
    for (std::int64_t i = 0; i < m; ++i) P->ia[p[i] + 1] = A->ia[i + 1] - A->ia[i];
    for (std::int64_t i = 0; i < m; ++i) P->ia[i + 1] += P->ia[i];
    if (P->ia[m] != static_cast<std::int64_t>(P->nnz)) R::fail("dst->ia[dst->m] == dst->nnz", routine);
    for (std::int64_t i = 0; i < m; ++i) {
      std::int64_t d = P->ia[p[i]];
      for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k, ++d) {
        P->ja[d] = p[A->ja[k]];
        if (with_values) copy_value(P->a, d, A->a, k, w);
      }
    }
    for (std::int64_t i = 0; i < m; ++i) sort_range(P, P->ia[i], P->ia[i + 1], with_values, true);
    return g.release();
  }

  // Symmetric: every stored entry lands once in the upper triangle of the new numbering:
  // (i, j), j > i, at (min, max) of (p[i], p[j]) (itself or its mirror); the diagonal at
  // (p[i], p[i]); an entry below the diagonal only where it falls on or above it. A counting
  // sort by new row, then each row sorted.
  const auto target = [&](std::int64_t i, std::int64_t j, std::int64_t& r, std::int64_t& c) {
    const std::int64_t pi = p[i], pj = p[j];
    if (j > i) {
      r = std::min(pi, pj);
      c = std::max(pi, pj);
      return true;
    }
    r = pi;
    c = pj;
    return pj >= pi;
  };
  std::vector<std::int64_t> start(static_cast<std::size_t>(m) + 1, 0);
  std::int64_t count = 0;
  for (std::int64_t i = 0; i < m; ++i)
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) {
      std::int64_t r, c;
      if (!target(i, A->ja[k], r, c)) continue;
      ++start[r + 1];
      ++count;
    }
  for (std::int64_t i = 0; i < m; ++i) start[i + 1] += start[i];
  Owned<Matrix> g(R::make(A->m, A->n, R::count(count, routine), 1, with_values, cpx));
  Matrix* P = g.A;
  for (std::int64_t i = 0; i <= m; ++i) P->ia[i] = static_cast<std::int32_t>(start[i]);
  for (std::int64_t i = 0; i < m; ++i)
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) {
      std::int64_t r, c;
      if (!target(i, A->ja[k], r, c)) continue;
      const std::int64_t d = start[r]++;
      P->ja[d] = static_cast<std::int32_t>(c);
      if (with_values) copy_value(P->a, d, A->a, k, w);
    }
  for (std::int64_t i = 0; i < m; ++i) sort_range(P, P->ia[i], P->ia[i + 1], with_values, true);
  return g.release();
}

// Column index: col_start (ncols + 1, zeroed by the caller), row and pos (nnz each) so that
// the entries of column j are row[col_start[j] .. col_start[j+1]-1] in increasing row order
// and pos[] their positions in A's ja/a.
template <class Matrix>
void fill_col_index(const Matrix* A, std::int64_t ncols, std::int32_t* col_start, std::int32_t* row,
                    std::int32_t* pos) {
  const std::int64_t nnz = A->ia[A->m];
  for (std::int64_t k = 0; k < nnz; ++k) ++col_start[A->ja[k] + 1];
  for (std::int64_t j = 0; j < ncols; ++j) col_start[j + 1] += col_start[j];
  std::vector<std::int32_t> next(col_start, col_start + ncols);
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(A->m); ++i)
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) {
      const std::int64_t d = next[A->ja[k]]++;
      row[d] = static_cast<std::int32_t>(i);
      pos[d] = static_cast<std::int32_t>(k);
    }
}

// Sorts every row (values along) and gives each row i < n without an entry in column i an
// explicit zero there, at its sorted place. merge_equal also adds entries of equal column
// into one. Values of width w. Returns the number of diagonals inserted.
template <class Matrix>
std::int64_t insert_zero_diags(Matrix* A, bool merge_equal, bool sort_rows, const char* routine) {
  using R = CsrTraits<Matrix>;
  const bool with_values = A->a != nullptr;
  const int w = width(A);
  const std::int64_t m = A->m, n = A->n;
  if (sort_rows)
    for (std::int64_t i = 0; i < m; ++i) sort_range(A, A->ia[i], A->ia[i + 1], true, true);
  std::int64_t missing = 0;
  for (std::int64_t i = 0; i < m && i < n; ++i) {
    bool found = false;
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1] && !found; ++k) found = A->ja[k] == i;
    if (!found) ++missing;
  }
  const std::int64_t old_nnz = A->ia[m];
  const std::uint32_t cap = R::count(old_nnz + missing, routine);
  std::vector<std::int32_t> ja(cap);
  std::vector<double> a(with_values ? static_cast<std::size_t>(w) * cap : 0);
  std::vector<std::int32_t> ia(static_cast<std::size_t>(m) + 1, 0);
  std::int64_t pos = 0;
  for (std::int64_t i = 0; i < m; ++i) {
    const std::int64_t row_first = pos;
    bool placed = false;
    for (std::int64_t k = A->ia[i]; k <= A->ia[i + 1]; ++k) {
      const bool at_end = k == A->ia[i + 1];
      if (!placed && i < n && (at_end || A->ja[k] >= i)) {
        placed = true;
        if (at_end || A->ja[k] != i) {
          ja[pos] = static_cast<std::int32_t>(i);
          for (int c = 0; c < w && with_values; ++c) a[pos * w + c] = 0.0;
          ++pos;
        }
      }
      if (at_end) break;
      if (merge_equal && pos > row_first && ja[pos - 1] == A->ja[k]) {
        for (int c = 0; c < w && with_values; ++c) a[(pos - 1) * w + c] += A->a[k * w + c];
        continue;
      }
      ja[pos] = A->ja[k];
      if (with_values) copy_value(a.data(), pos, A->a, k, w);
      ++pos;
    }
    ia[i + 1] = static_cast<std::int32_t>(pos);
  }
  if (pos > static_cast<std::int64_t>(cap)) R::fail("Annz == 0", routine);
  R::resize(A, pos, w);
  std::copy(ja.begin(), ja.begin() + pos, A->ja);
  if (with_values) std::copy(a.begin(), a.begin() + pos * w, A->a);
  std::copy(ia.begin(), ia.end(), A->ia);
  return missing;
}

// Size of a trailing zero constraint block (saddle-point matrices): m - i for the first row
// i <= m - 2 whose first entry with column >= i is also its last stored entry and has
// modulus <= 1e-8; 0 when no row qualifies or A has no values.
template <class Matrix>
std::int64_t constraint_size(const Matrix* A) noexcept {
  const std::int64_t m = A->m;
  if (!A->a || m < 2) return 0;
  const int w = width(A);
  for (std::int64_t i = 0; i + 1 < m; ++i) {
    const std::int64_t b = A->ia[i], e = A->ia[i + 1];
    std::int64_t k = b;
    while (k < e && A->ja[k] < i) ++k;
    if (k < e && k == e - 1) {
      const double re = A->a[k * w], im = w == 2 ? A->a[k * w + 1] : 0.0;
      if (std::hypot(re, im) <= 1e-8) return m - i;
    }
  }
  return 0;
}

// a_ij := u_i v_j a_ij, and a_ij := exp(u_i + v_j) a_ij, over the stored entries (both
// parts of a complex value); nothing for a structure-only A.
template <class Matrix>
void scale(Matrix* A, const double* u, const double* v) noexcept {
  if (!A->a) return;
  const int w = width(A);
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(A->m); ++i)
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) {
      const double s = u[i] * v[A->ja[k]];
      for (int c = 0; c < w; ++c) A->a[k * w + c] *= s;
    }
}

template <class Matrix>
void scale_exp(Matrix* A, const double* u, const double* v) noexcept {
  if (!A->a) return;
  const int w = width(A);
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(A->m); ++i)
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) {
      const double s = std::exp(u[i] + v[A->ja[k]]);
      for (int c = 0; c < w; ++c) A->a[k * w + c] *= s;
    }
}

// Entries of rows r0..r1-1 with columns c0..c1-1, columns shifted by c0, in storage order,
// values when A has them, as a new matrix of storage `sym`. The rows are counted first and
// the block allocated exactly, with no growth or shrinking afterwards. Blocks of millions of
// entries still come from fresh pages of the system when the process's allocator hands such
// sizes back on release (glibc's default); touching those pages is then most of the time.
template <class Matrix>
Matrix* extract_block(const Matrix* A, std::int64_t r0, std::int64_t r1, std::int64_t c0, std::int64_t c1, int sym) {
  using R = CsrTraits<Matrix>;
  const int w = width(A);
  const bool with_values = A->a != nullptr;
  std::int64_t count = 0;
  for (std::int64_t i = r0; i < r1; ++i)
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) count += A->ja[k] >= c0 && A->ja[k] < c1 ? 1 : 0;
  Owned<Matrix> g(R::make(r1 - r0, c1 - c0, count, sym, with_values, A->is_complex));
  Matrix* B = g.A;
  std::int64_t pos = 0;
  for (std::int64_t i = r0; i < r1; ++i) {
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) {
      const std::int64_t j = A->ja[k];
      if (j < c0 || j >= c1) continue;
      B->ja[pos] = static_cast<std::int32_t>(j - c0);
      if (with_values) copy_value(B->a, pos, A->a, k, w);
      ++pos;
    }
    B->ia[i - r0 + 1] = static_cast<std::int32_t>(pos);
  }
  R::resize(B, pos, w);
  return g.release();
}

// Keeps, in place, the entries of F whose modulus is > 0 (a NaN is dropped), each with the
// real value log(modulus); F becomes real and is shrunk to the kept count. The real value k'
// <= k never overtakes a value still to be read (complex value k occupies 2k and 2k + 1).
template <class Matrix>
void compact_to_log_modulus(Matrix* F) {
  using R = CsrTraits<Matrix>;
  const bool cpx = F->is_complex != 0;
  std::int64_t kept = 0;
  std::int64_t b = 0;
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(F->m); ++i) {
    const std::int64_t e = F->ia[i + 1];
    for (std::int64_t k = b; k < e; ++k) {
      const double mod = cpx ? std::hypot(F->a[2 * k], F->a[2 * k + 1]) : std::fabs(F->a[k]);
      if (!(mod > 0.0)) continue;
      F->ja[kept] = F->ja[k];
      F->a[kept] = std::log(mod);
      ++kept;
    }
    b = e;
    F->ia[i + 1] = static_cast<std::int32_t>(kept);
  }
  F->is_complex = 0;
  R::resize(F, kept, 1);
}

}  // namespace vdx::core::csr
