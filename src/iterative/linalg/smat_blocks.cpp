// Blocks, assembly and derived copies of smat (see smat_blocks.h).
#include "iterative/linalg/smat_blocks.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "iterative/runtime/mork_runtime.h"
#include "iterative/linalg/smat_internal.h"
#include "core/csr_algorithms.h"

using namespace vdx::mork::smat_detail;

namespace {

// Cuts compressed-sparse-row matrices into blocks, joins them, and builds new ones from
// coordinates, a vector or the moduli of another matrix. Routines that read an existing matrix
// first test its shape, storage kind and pattern, because their loops then index by its row
// pointers and columns without further tests. The splits keep new matrices under a guard or a
// clean-up handler until the last one is made, and only then write the caller's references. The
// two appends instead grow their first argument in place. Where the final entry count is known
// only after filtering, a result is allocated at an upper bound and trimmed.
constexpr std::int64_t kMaxIndex = std::numeric_limits<std::int32_t>::max();

// Row and column ranges are half-open. Callers pass A's own sym only when both ranges are the
// same, since only such a block on the diagonal of a symmetric matrix is itself symmetric; others
// get 0.
smat* block_of(const smat* A, std::int64_t r0, std::int64_t r1, std::int64_t c0, std::int64_t c1, int sym) {
  return vdx::core::csr::extract_block(A, r0, r1, c0, c1, sym);
}

// The stored columns of A lie in 0..n-1 and its row pointers are ordered.
void check_pattern(const smat* A) {
  // Equal neighbours are allowed and mean an empty row. The loops and differences of row pointers
  // further down rely on this order, for instance for counts that must not be negative.
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(A->m); ++i) VANDRIX_MORK_CHECK(A->ia[i] <= A->ia[i + 1]);
  vdx::core::csr::check_columns(A, "smat");
}


}  // namespace

// ---------------------------------------------------------------------------------------
// Splits.
void smat_fc_split(const smat* A, std::uint32_t nf, smat** F, smat** FC, smat** CF, smat** CC) {
  VANDRIX_MORK_CHECK(A != nullptr && F != nullptr && FC != nullptr);
  VANDRIX_MORK_CHECK(A->m == A->n);
  VANDRIX_MORK_CHECK(nf <= A->m);
  check_pattern(A);
  const std::int64_t m = A->m;
  Owned f(block_of(A, 0, nf, 0, nf, A->sym));
  Owned fc(block_of(A, 0, nf, nf, m, 0));
  // Giving only one of the two references makes neither block, and the given one is left
  // unwritten. The outputs are assigned after the last block exists, so a failure on the way
  // leaves them untouched and the guards free what was made.
  if (CF && CC) {
    Owned cf(block_of(A, nf, m, 0, nf, 0));
    Owned cc(block_of(A, nf, m, nf, m, A->sym));
    *CF = cf.release();
    *CC = cc.release();
  }
  *F = f.release();
  *FC = fc.release();
}

// Rows are contiguous in storage, so the cut is a single position in ja and a, and each part is
// one block copy. With ia = {0, 2, 3, 7} and k = 2 the split position is 3: the top gets ia = {0,
// 2, 3} and the bottom {0, 4}.
void smat_vert_split(const smat* A, std::uint32_t k, smat** top, smat** bottom) {
  VANDRIX_MORK_CHECK(A != nullptr && top != nullptr && bottom != nullptr);
  VANDRIX_MORK_CHECK(!A->sym);
  VANDRIX_MORK_CHECK(k <= A->m);
  check_pattern(A);
  const int w = width(A);
  const std::int64_t split = A->ia[k], total = A->ia[A->m];
  const int type = type_of(A);
  Owned t(A->a ? smat_new_nnz(k, A->n, checked_count(split, "smat_vert_split"), type)
               : smat_new_nnz_struct(k, A->n, checked_count(split, "smat_vert_split"), type));
  Owned b(A->a ? smat_new_nnz(A->m - k, A->n, checked_count(total - split, "smat_vert_split"), type)
               : smat_new_nnz_struct(A->m - k, A->n, checked_count(total - split, "smat_vert_split"), type));
  for (std::int64_t i = 0; i <= k; ++i) t.A->ia[i] = A->ia[i];
  // Runs through row m inclusive to write the closing pointer; subtracting split makes the first
  // one 0. At k = m the bottom has no rows and gets just that single 0.
  for (std::int64_t i = k; i <= static_cast<std::int64_t>(A->m); ++i)
    b.A->ia[i - k] = static_cast<std::int32_t>(A->ia[i] - split);
  if (split > 0) std::memcpy(t.A->ja, A->ja, sizeof(std::int32_t) * static_cast<std::size_t>(split));
  if (total > split)
    std::memcpy(b.A->ja, A->ja + split, sizeof(std::int32_t) * static_cast<std::size_t>(total - split));
  if (A->a) {
    // Positions count entries while a counts doubles, hence the factor w on both offset and
    // length.
    if (split > 0) std::memcpy(t.A->a, A->a, sizeof(double) * static_cast<std::size_t>(w * split));
    if (total > split)
      std::memcpy(b.A->a, A->a + w * split, sizeof(double) * static_cast<std::size_t>(w * (total - split)));
  }
  *top = t.release();
  *bottom = b.release();
}

// Symmetric storage is refused because an upper-triangle entry also stands for its mirror, which
// may belong to the other column part and would be lost.
void smat_horiz_split(const smat* A, std::uint32_t k, smat** left, smat** right) {
  VANDRIX_MORK_CHECK(A != nullptr && left != nullptr && right != nullptr);
  VANDRIX_MORK_CHECK(A->sym == 0);
  VANDRIX_MORK_CHECK(k <= A->n);
  check_pattern(A);
  Owned l(block_of(A, 0, A->m, 0, k, 0));
  Owned r(block_of(A, 0, A->m, k, A->n, 0));
  *left = l.release();
  *right = r.release();
}

// Works in two passes over A: the first counts entries per block so that each block is allocated
// at its exact size, the second distributes them. With sizes {2, 3} the starts are {0, 2, 5}, so
// entry (3, 1) goes to blocks[2], block (1, 0), as its local entry (1, 1).
void smat_split(const smat* A, std::uint32_t nb, const std::int32_t* sizes, smat** blocks) {
  VANDRIX_MORK_CHECK(A != nullptr && sizes != nullptr && blocks != nullptr);
  VANDRIX_MORK_CHECK(A->m == A->n);
  VANDRIX_MORK_CHECK(nb > 0);
  check_pattern(A);
  const std::int64_t m = A->m;
  std::vector<std::int64_t> start(std::size_t{nb} + 1, 0);
  for (std::uint32_t I = 0; I < nb; ++I) {
    VANDRIX_MORK_CHECK(sizes[I] >= 0);
    start[I + 1] = start[I] + sizes[I];
  }
  // Together with the non-negative sizes this makes the ranges cover 0..m-1 exactly once, so every
  // row and column index gets a block number. Zero sizes are allowed and own no index.
  VANDRIX_MORK_CHECK(start[nb] == m);
  // Block of every index (rows and columns alike), so that unsorted rows split too.
  std::vector<std::uint32_t> block(static_cast<std::size_t>(m));
  for (std::uint32_t I = 0; I < nb; ++I)
    for (std::int64_t i = start[I]; i < start[I + 1]; ++i) block[static_cast<std::size_t>(i)] = I;
  const std::size_t nblocks = std::size_t{nb} * nb;
  std::vector<std::int64_t> count(nblocks, 0);
  for (std::int64_t i = 0; i < m; ++i) {
    const std::size_t row = std::size_t{block[static_cast<std::size_t>(i)]} * nb;
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) ++count[row + block[static_cast<std::size_t>(A->ja[k])]];
  }
  const int w = width(A);
  const int type = A->is_complex ? 2 : 0;
  std::vector<smat*> made(nblocks, nullptr);
  try {
    for (std::uint32_t I = 0; I < nb; ++I)
      for (std::uint32_t J = 0; J < nb; ++J) {
        const std::size_t b = std::size_t{I} * nb + J;
        if (count[b] == 0) continue;
        const std::uint32_t c = checked_count(count[b], "smat_split");
        made[b] = A->a ? smat_new_nnz(static_cast<std::uint32_t>(sizes[I]), static_cast<std::uint32_t>(sizes[J]), c, type)
                       : smat_new_nnz_struct(static_cast<std::uint32_t>(sizes[I]), static_cast<std::uint32_t>(sizes[J]), c,
                                             type);
        // From here nnz serves as the block's fill cursor; the second pass brings it back up to
        // the counted value.
        made[b]->nnz = 0;
      }
  } catch (...) {
    // These are raw pointers without a guard, so a failed allocation must release the blocks made
    // so far before the failure passes on.
    for (smat* B : made)
      if (B) vdx::core::csr::CsrTraits<smat>::destroy(B);
    throw;
  }
  for (std::int64_t i = 0; i < m; ++i) {
    const std::uint32_t I = block[static_cast<std::size_t>(i)];
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) {
      const std::uint32_t J = block[static_cast<std::size_t>(A->ja[k])];
      smat* B = made[std::size_t{I} * nb + J];
      // Within a block, entries keep A's order, so sorted rows stay sorted. The block exists
      // because the first pass counted this very entry.
      B->ja[B->nnz] = static_cast<std::int32_t>(A->ja[k] - start[J]);
      if (A->a) vdx::core::csr::copy_value(B->a, B->nnz, A->a, k, w);
      ++B->nnz;
    }
    const std::int64_t local = i - start[I];
    // Closes this row in each block of the block row, including those that received nothing from
    // it; otherwise an empty row would keep a stale pointer of 0 after earlier rows had entries.
    for (std::uint32_t J = 0; J < nb; ++J) {
      smat* B = made[std::size_t{I} * nb + J];
      if (B) B->ia[local + 1] = static_cast<std::int32_t>(B->nnz);
    }
  }
  for (std::size_t b = 0; b < nblocks; ++b) blocks[b] = made[b];
}

// ---------------------------------------------------------------------------------------
// Assembly.
void smat_append_col(smat* A, const smat* B) {
  VANDRIX_MORK_CHECK(A != nullptr && B != nullptr);
  VANDRIX_MORK_CHECK(A->m == B->m);
  VANDRIX_MORK_CHECK(!A->sym && !B->sym);
  VANDRIX_MORK_CHECK(A->is_complex == B->is_complex);
  VANDRIX_MORK_CHECK((A->a == nullptr) == (B->a == nullptr));
  // Keeps the joined column count, and with it the largest shifted column index, within 32 bits.
  VANDRIX_MORK_CHECK(static_cast<std::int64_t>(A->n) + B->n < kMaxIndex);
  check_pattern(A);
  check_pattern(B);
  const int w = width(A);
  const std::int64_t m = A->m, na = A->ia[m], nb = B->ia[m];
  const std::int32_t shift = static_cast<std::int32_t>(A->n);
  vdx::core::csr::CsrTraits<smat>::resize(A, na + nb, w);
  // From the last row up and from each row's end: B's entries at the end of the new row
  // span, A's before them; the cursor never passes an entry still to be read.
  std::int64_t nnz = na + nb - 1;
  // With A.ia = {0, 1, 3} and B.ia = {0, 2, 3} the cursor starts at 5: row 1 puts B's entry at 5
  // and A's at 4 and 3, row 0 puts B's at 2 and 1 and A's at 0. The new row pointers are {0, 3,
  // 6}. Going upward from row 0 would overwrite entries of A not yet moved.
  for (std::int64_t i = m - 1; i >= 0; --i) {
    for (std::int64_t k = B->ia[i + 1] - 1; k >= B->ia[i]; --k, --nnz) {
      A->ja[nnz] = B->ja[k] + shift;
      if (A->a) vdx::core::csr::copy_value(A->a, nnz, B->a, k, w);
    }
    for (std::int64_t k = A->ia[i + 1] - 1; k >= A->ia[i]; --k, --nnz) {
      A->ja[nnz] = A->ja[k];
      if (A->a) vdx::core::csr::copy_value(A->a, nnz, A->a, k, w);
    }
    // Changed only after this row's entries have moved. The next pass, for row i - 1, reads ia[i]
    // and ia[i - 1], both still old.
    A->ia[i + 1] += B->ia[i + 1];
  }
  // Holds exactly when the rows of A and B together held na + nb entries, which also means that
  // both sets of row pointers start at 0.
  VANDRIX_MORK_CHECK(nnz == -1);
  A->n += B->n;
  A->linop.n = static_cast<std::int32_t>(A->n);
}

// A's existing entries keep their places, since new rows only extend the arrays at the end.
void smat_append_row(smat* A, const smat* B) {
  VANDRIX_MORK_CHECK(A != nullptr && B != nullptr);
  VANDRIX_MORK_CHECK(A->n == B->n);
  VANDRIX_MORK_CHECK(!A->sym && !B->sym);
  VANDRIX_MORK_CHECK(A->is_complex == B->is_complex);
  VANDRIX_MORK_CHECK((A->a == nullptr) == (B->a == nullptr));
  VANDRIX_MORK_CHECK(static_cast<std::int64_t>(A->m) + B->m < kMaxIndex);
  check_pattern(A);
  check_pattern(B);
  const int w = width(A);
  const std::int64_t ma = A->m, mb = B->m, na = A->ia[ma], nb = B->ia[mb];
  vdx::core::csr::CsrTraits<smat>::resize(A, na + nb, w);
  A->ia = static_cast<std::int32_t*>(_mork_realloc(A->ia, static_cast<std::size_t>(ma + mb + 1), sizeof(std::int32_t)));
  // B's pointers are moved up by na. Its first one is skipped because A's closing pointer ia[ma]
  // already marks where B's first row starts.
  for (std::int64_t i = 0; i < mb; ++i) A->ia[ma + 1 + i] = static_cast<std::int32_t>(na + B->ia[i + 1]);
  if (nb > 0) {
    std::memcpy(A->ja + na, B->ja, sizeof(std::int32_t) * static_cast<std::size_t>(nb));
    if (A->a) std::memcpy(A->a + w * na, B->a, sizeof(double) * static_cast<std::size_t>(w * nb));
  }
  A->m += B->m;
  A->linop.m = static_cast<std::int32_t>(A->m);
}

// The window's rows must fit in A, but its columns may run past A's right edge. Every entry in the
// window is replaced, so a position where B stores nothing ends up with no entry, not with A's old
// value.
smat* smat_insert_at(const smat* A, const smat* B, std::uint32_t r, std::uint32_t c) {
  VANDRIX_MORK_CHECK(A != nullptr && B != nullptr);
  VANDRIX_MORK_CHECK(!A->sym && !B->sym);
  VANDRIX_MORK_CHECK(A->is_complex == B->is_complex);
  VANDRIX_MORK_CHECK((A->a == nullptr) == (B->a == nullptr));
  VANDRIX_MORK_CHECK(static_cast<std::int64_t>(r) + B->m <= A->m);
  VANDRIX_MORK_CHECK(c <= A->n);
  check_pattern(A);
  check_pattern(B);
  const int w = width(A);
  const std::int64_t m = A->m, n = A->n;
  const std::int64_t c_end = static_cast<std::int64_t>(c) + B->n;
  // An upper bound, since entries of A under the window and columns of B past the edge are left
  // out; the resize at the end trims it.
  const std::uint32_t room = checked_count(static_cast<std::int64_t>(A->ia[m]) + B->ia[B->m], "smat_insert_at");
  const int type = type_of(A);
  Owned g(A->a ? smat_new_nnz(A->m, A->n, room, type) : smat_new_nnz_struct(A->m, A->n, room, type));
  smat* C = g.A;
  std::int64_t pos = 0;
  auto put = [&](const smat* S, std::int64_t k, std::int64_t col) {
    C->ja[pos] = static_cast<std::int32_t>(col);
    if (C->a) vdx::core::csr::copy_value(C->a, pos, S->a, k, w);
    ++pos;
  };
  for (std::int64_t i = 0; i < m; ++i) {
    const bool inside = i >= r && i < static_cast<std::int64_t>(r) + B->m;
    if (!inside) {
      for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) put(A, k, A->ja[k]);
    } else {
      // Left part of A, then B, then the right part, which keeps sorted rows sorted. With A's
      // columns {0, 2, 5}, B three columns wide holding {0, 2} and c = 1, the window covers 1..3
      // and the row becomes {0, 1, 3, 5}. Two filtering passes over A's row, rather than one cut
      // position, also handle unsorted rows.
      for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k)
        if (A->ja[k] < static_cast<std::int64_t>(c)) put(A, k, A->ja[k]);
      const std::int64_t bi = i - r;
      for (std::int64_t k = B->ia[bi]; k < B->ia[bi + 1]; ++k)
        if (B->ja[k] + static_cast<std::int64_t>(c) < n) put(B, k, B->ja[k] + static_cast<std::int64_t>(c));
      for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k)
        if (A->ja[k] >= c_end) put(A, k, A->ja[k]);
    }
    C->ia[i + 1] = static_cast<std::int32_t>(pos);
  }
  vdx::core::csr::CsrTraits<smat>::resize(C, pos, w);
  return g.release();
}

smat* smat_ident(std::uint32_t n) {
  smat* I = smat_new_nnz(n, n, n, 0);
  for (std::uint32_t i = 0; i < n; ++i) {
    I->ia[i] = static_cast<std::int32_t>(i);
    I->ja[i] = static_cast<std::int32_t>(i);
    I->a[i] = 1.0;
  }
  I->ia[n] = static_cast<std::int32_t>(n);
  return I;
}

smat* smat_new_from_coord(std::uint32_t n, std::uint32_t nnz, const std::int32_t* rows, const std::int32_t* cols,
                          const double* re, const double* im, int base) {
  VANDRIX_MORK_CHECK(base == 0 || base == 1);
  VANDRIX_MORK_CHECK(nnz == 0 || (rows != nullptr && cols != nullptr && re != nullptr));
  for (std::uint32_t t = 0; t < nnz; ++t) {
    // Tested for every triplet before anything is allocated, because the counting below uses these
    // indices directly as array positions.
    VANDRIX_MORK_CHECK(rows[t] >= base && static_cast<std::int64_t>(rows[t]) - base < n);
    VANDRIX_MORK_CHECK(cols[t] >= base && static_cast<std::int64_t>(cols[t]) - base < n);
  }
  const bool cpx = im != nullptr;
  Owned g(smat_new_nnz(n, n, nnz, cpx ? 3 : 1));
  smat* A = g.A;
  // Counts are kept one slot ahead, so the running sum turns them into row starts. Rows {0, 2, 2}
  // with n = 3 give {0, 1, 0, 2} and then {0, 1, 1, 3}.
  for (std::uint32_t t = 0; t < nnz; ++t) ++A->ia[rows[t] - base + 1];
  for (std::uint32_t i = 0; i < n; ++i) A->ia[i + 1] += A->ia[i];
  // A separate cursor for each row, so that ia keeps the starts while the triplets are dropped
  // into place in input order.
  std::vector<std::int32_t> next(A->ia, A->ia + n);
  std::int64_t lower = 0, upper = 0;
  for (std::uint32_t t = 0; t < nnz; ++t) {
    const std::int32_t i = rows[t] - base, j = cols[t] - base;
    const std::int32_t k = next[static_cast<std::size_t>(i)]++;
    A->ja[k] = j;
    if (cpx) {
      A->a[2 * static_cast<std::int64_t>(k)] = re[t];
      A->a[2 * static_cast<std::int64_t>(k) + 1] = im[t];
    } else {
      A->a[k] = re[t];
    }
    if (j < i) ++lower;
    if (i < j) ++upper;
  }
  for (std::uint32_t i = 0; i < n; ++i) vdx::core::csr::sort_range(A, A->ia[i], A->ia[i + 1], true, true);
  VANDRIX_MORK_CHECK(A->ia[A->m] == static_cast<std::int64_t>(A->nnz));
  // Also taken for purely diagonal or empty input, which therefore counts as symmetric. The flag
  // is cleared around the transposition because a matrix marked symmetric would not have its
  // entries moved across the diagonal.
  if (upper == 0) {
    // A lower triangle: stored as the upper one.
    A->sym = 0;
    smat_trans(A);
    A->sym = 1;
  } else if (lower > 0) {
    // Entries on both sides make it general even if the values happen to mirror each other; no
    // values are compared.
    A->sym = 0;
  }
  return g.release();
}

// Zeros in v are stored as explicit diagonal entries, so each row has exactly one entry.
smat* vec_trans_matrix(const vec* v) {
  VANDRIX_MORK_CHECK(v != nullptr && v->n >= 0 && !v->is_complex);
  const std::uint32_t n = static_cast<std::uint32_t>(v->n);
  smat* D = smat_new_nnz(n, n, n, 1);
  for (std::uint32_t i = 0; i < n; ++i) {
    D->ia[i] = static_cast<std::int32_t>(i);
    D->ja[i] = static_cast<std::int32_t>(i);
    D->a[i] = v->v[i];
  }
  D->ia[n] = static_cast<std::int32_t>(n);
  smat_is_consistent(D);
  return D;
}

// ---------------------------------------------------------------------------------------
// Derived copies.
namespace {

// Shared by the log and modulus copies. The result is real even for complex A: the value 3 + 4i
// gives 5, or log 5, about 1.609.
template <bool Log>
smat* copy_modulus(const smat* A) {
  VANDRIX_MORK_CHECK(A != nullptr && A->a != nullptr);
  check_pattern(A);
  const std::int64_t m = A->m;
  Owned g(smat_new_nnz(A->m, A->n, checked_count(A->ia[m], "smat_copy_log"), A->sym ? 1 : 0));
  smat* C = g.A;
  const bool cpx = A->is_complex != 0;
  std::int64_t pos = 0;
  for (std::int64_t i = 0; i < m; ++i) {
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) {
      const double mod = cpx ? std::hypot(A->a[2 * k], A->a[2 * k + 1]) : std::fabs(A->a[k]);
      // Written as a negated comparison so that NaN is dropped along with 0, which has no finite
      // logarithm. A modulus of 1 stays, as a stored entry with logarithm 0.
      if (!(mod > 0.0)) continue;
      C->ja[pos] = A->ja[k];
      C->a[pos] = Log ? std::log(mod) : mod;
      ++pos;
    }
    C->ia[i + 1] = static_cast<std::int32_t>(pos);
  }
  vdx::core::csr::CsrTraits<smat>::resize(C, pos, 1);
  return g.release();
}

}  // namespace

smat* smat_copy_log(const smat* A) { return copy_modulus<true>(A); }
smat* smat_copy_abs(const smat* A) { return copy_modulus<false>(A); }

smat* smat_copy_log_to_full(const smat* A) {
  VANDRIX_MORK_CHECK(A != nullptr && A->a != nullptr);
  check_pattern(A);
  // Expanding first gives both mirror positions of a symmetric entry their own value, so each then
  // gets its logarithm.
  Owned g(smat_copy_full_structure(A, 1, nullptr));
  vdx::core::csr::compact_to_log_modulus(g.A);
  g.A->sym = 0;
  return g.release();
}
