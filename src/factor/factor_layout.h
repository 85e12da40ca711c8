// The numeric factor: how a finished supernodal factor is stored, for every factor kind
// (LL^T, LU with partial or complete pivoting, LDL^T with Bunch-Kaufman or diagonal pivoting).
// The factorizations write this layout; the solves, selected inversion, the Schur-complement
// extraction, the factor export and the out-of-core code read it. This header is its one
// definition: the shape over the analysis arrays (FactorShape), the value and pivot arrays
// (FactorView, FactorStorage), the block of one supernode (SupernodeBlock) and the meaning of
// the interchange records (apply_interchanges, undo_interchanges).
//
// Numbering. Columns, rows and supernodes are 1-based as in the arrays of the analysis:
// column c in 1..n, supernode J in 1..nsuper, and the entries of xsuper, lindx, xlindx, xlnz
// and xunz hold 1-based numbers and positions. The spans themselves are indexed from 0
// (xsuper[J - 1] is xsuper(J)). Offsets returned by the accessors below are 0-based indices
// into the value arrays (lnz[offset]).
//
// Shape (from the analysis):
//   Supernode J owns the columns fstcol = xsuper(J) .. lstcol = xsuper(J+1) - 1, nc of them;
//   xsuper(nsuper+1) = n + 1. Its row list is lindx(xlindx(J)) .. lindx(xlindx(J+1) - 1),
//   nr = xlindx(J+1) - xlindx(J) rows, strictly increasing; the first nc are J's own columns
//   in order, the other nr - nc (all > lstcol) its off-diagonal rows.
//
// lnz (every kind). Supernode J is one nr x nc column-major block, leading dimension nr:
//   column c of J starts at position xlnz(c) and its element k (k = 1..nr) belongs to row
//   lindx(xlindx(J) + k - 1); so xlnz(c+1) - xlnz(c) = nr for every column of J, and the
//   upper part of the diagonal square is stored too. The blocks of consecutive supernodes
//   follow each other; xlnz(n+1) - 1 is the number of elements (nnz(L), also called the
//   length of lnz or nnzl).
//
//        column fstcol ... lstcol
//       +--------------------+  rows fstcol..lstcol: the nc x nc diagonal block
//       |   A11 factored     |
//       +--------------------+  rows lindx(xlindx(J)+nc) ..: the nr - nc rows of L21
//       |        L21         |
//       +--------------------+
//
// unz (LU kinds only). Supernode J is one (nr - nc) x nc column-major block, leading
//   dimension nr - nc, starting at xunz(fstcol): U12 stored transposed. Column c of the block
//   holds row c of U in J's off-diagonal columns: element k (k = 1..nr-nc) is
//   U(c, lindx(xlindx(J) + nc + k - 1)). xunz(c+1) - xunz(c) = nr - nc; a supernode with
//   nr = nc has no unz elements. xunz(n+1) - 1 is nnz(U). A factor slot may keep lnz and unz
//   in one array, unz after the nnz(L) values of lnz (its start is then called unz_offset);
//   the view takes the two parts as separate spans either way.
//
// Signed pointers. An entry xlnz(c) = -p (likewise xunz) marks a column that starts a new
//   storage group: column c begins at position 1 of its group's own value array, and p - 1
//   is the position of the last element of column c - 1 in the previous group. Only the
//   grouped out-of-core layout of the LDL^T factor has such entries; a group boundary never
//   falls inside a supernode. Hence, for any layout:
//     end of column c (1-based, last element)   = |xlnz(c+1)| - 1
//     start of column c (1-based)               = xlnz(c) > 0 ? xlnz(c) : 1
//   and offsets of a grouped layout are relative to the group's array.
//
// Content by kind, for a factored supernode J with diagonal block A11, the part A21 of its
// columns below the block, the part A12 of its rows in the off-diagonal columns, and local
// interchange records pivot(fstcol..lstcol) (and jpiv(fstcol..lstcol)):
//
//   Interchange records. Entry fstcol + i - 1 describes step i (i = 1..nc) of the block's
//   factorization, as a local index 1..nc: at step i, local row (column) i was exchanged with
//   local row (column) pivot(fstcol + i - 1) (i itself when none). The steps are applied in
//   the order i = 1, 2, ..., nc. Let
//     P = the row operator of pivot:  P·M  = M with rows i <-> pivot(i) swapped for i = 1..nc,
//     Q = the column operator of jpiv: M·Q = M with columns i <-> jpiv(i) swapped for i = 1..nc.
//   On vectors: P·y is apply_interchanges(pivot, y), P^T·y is undo_interchanges(pivot, y),
//   Q·y is undo_interchanges(jpiv, y) and Q^T·y is apply_interchanges(jpiv, y).
//
//   LU, partial pivoting (matrix kinds 1, 3; LAPACK getrf on the block), Q = I, and
//   LU, complete pivoting (kinds 11, 13):
//     P·A11·Q = L11·U11; the top square holds L11 strictly below the diagonal (unit diagonal
//     not stored) and U11 on and above it (LAPACK's packed form);
//     L21 = A21·Q·U11^-1 (rows nc+1..nr of the lnz block), U12 = L11^-1·P·A12 (unz block).
//     Equivalently A11 = P^T·L11·U11·Q^T, A21 = L21·U11·Q^T and A12 = P^T·L11·U12: where P
//     and Q stand for the inverse operators, the same statements read A21 = L21·U11·Q and
//     A12 = P·L11·U12. The definition by steps above is the one that holds.
//     pivot(n + J) (nsuper entries after the first n) counts the perturbed pivots of J's
//     block (always 0 for kinds 1 and 3); pivot has n + nsuper entries, jpiv n (kinds 11, 13).
//
//   LL^T (kinds 2, 4): the lower triangle of the top square (diagonal included) holds L11,
//     rows nc+1..nr hold L21, A = L·L^T (kind 4: L·L^H). The strictly upper triangle of the
//     square is not part of the factor. No unz, pivot or jpiv.
//
//   LDL^T (kinds -2, 6, -4): the same lnz form. The top square holds the unit L11 strictly
//     below the diagonal and D on the diagonal; rows nc+1..nr hold L21 (entries of L, not of
//     L·D), in the pivoted column order of the block. pivot has n entries, no counts.
//     Diagonal pivoting: every pivot 1x1; step k swapped rows and columns k and pivot(k) >= k
//       of the whole block, so P·A11·P^T = L11·D·L11^T and L21 = A21·P^T·L11^-T·D^-1; the
//       strictly upper triangle holds U = D·L11^T (Hermitian: D·L11^H).
//     Bunch-Kaufman (the lower convention of LAPACK's sytf2): pivot(k) > 0 is a 1x1 pivot
//       whose row k was swapped with row pivot(k); pivot(k) = pivot(k+1) < 0 marks a 2x2
//       pivot at k, k+1 whose row k+1 was swapped with row -pivot(k). A 2x2 pivot keeps d11 at
//       (k, k), d21 at (k+1, k) and d22 at (k+1, k+1) (L11 has no entry at (k+1, k)). With W
//       the product form P(1)·L(1)·P(2)·L(2)... of those steps, A11 = W·D·W^T and
//       L21 = A21·W^-T·D^-1. The strictly upper triangle is not part of the factor.
//     Complex symmetric (6): plain transposes. Hermitian (-4): conjugate transposes, D
//       Hermitian (a 1x1 pivot is read by its real part, a 2x2 block as [d11 conj(d21); d21 d22]).
//
// Trailing Schur block (`nschur` >= 1): the supernodes whose last column exceeds n - nschur
// are never factored; their blocks hold the Schur complement on the stored pattern in the
// same places (LU: lnz columns with all nr rows, unz the part above, transposed; LL^T and
// LDL^T: the lower part) and their pivot entries are not written.
//
// Other names met for the same things: `nnzl`, `lnz_length` for nnz(L); `unz_length` for
// nnz(U); `pivot_1x1` and `diagonal_pivoting` for "diagonal pivoting" (bk_pivoting = 0).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/matrix_kind.h"

namespace vdx::factor {

// Positions and offsets into the value arrays (64-bit: a factor can pass 2^31 entries).
using Position = std::int64_t;

// What the arrays of a factor hold (see the header comment).
enum class FactorKind {
  cholesky,            // kinds 2, 4: L L^T, L L^H
  lu_partial,          // kinds 1, 3: LU with row interchanges inside the diagonal blocks
  lu_complete,         // kinds 11, 13: LU with row and column interchanges (pivot and jpiv)
  ldlt_bunch_kaufman,  // kinds -2, 6, -4 with Bunch-Kaufman pivoting
  ldlt_diagonal,       // kinds -2, 6, -4 with 1x1 diagonal pivoting
};

constexpr bool is_lu(FactorKind k) noexcept { return k == FactorKind::lu_partial || k == FactorKind::lu_complete; }
constexpr bool is_ldlt(FactorKind k) noexcept {
  return k == FactorKind::ldlt_bunch_kaufman || k == FactorKind::ldlt_diagonal;
}
constexpr bool has_unz(FactorKind k) noexcept { return is_lu(k); }
constexpr bool has_jpiv(FactorKind k) noexcept { return k == FactorKind::lu_complete; }

// Entries of pivot: n + nsuper for LU (interchanges, then the perturbation counts), n for
// LDL^T, none for LL^T.
constexpr std::int64_t pivot_length(FactorKind k, int n, int nsuper) noexcept {
  if (is_lu(k)) return std::int64_t{n} + nsuper;
  return is_ldlt(k) ? n : 0;
}
constexpr std::int64_t jpiv_length(FactorKind k, int n) noexcept { return has_jpiv(k) ? n : 0; }

// The factor kind of a matrix kind: bunch_kaufman selects the LDL^T pivoting of -2, 6, -4.
constexpr FactorKind factor_kind_of(const core::MatrixKind& kind, bool bunch_kaufman) noexcept {
  switch (kind.family) {
    case core::FactorFamily::cholesky: return FactorKind::cholesky;
    case core::FactorFamily::lu_partial: return FactorKind::lu_partial;
    case core::FactorFamily::lu_complete: return FactorKind::lu_complete;
    case core::FactorFamily::ldlt: return bunch_kaufman ? FactorKind::ldlt_bunch_kaufman : FactorKind::ldlt_diagonal;
    case core::FactorFamily::none: break;  // no kind has no factor; the door refuses unknown codes
  }
  return FactorKind::lu_complete;
}
// Whether the factor's transposes conjugate (Hermitian kinds 4 and -4).
constexpr bool conjugates(const core::MatrixKind& kind) noexcept { return kind.conjugates(); }

// |p| of a signed pointer entry.
constexpr Position magnitude(Position p) noexcept { return p < 0 ? -p : p; }

// The shape of a factor over the arrays of the analysis (read only, not owned).
struct FactorShape {
  int n = 0;
  int nsuper = 0;
  std::span<const int> xsuper;           // nsuper + 1
  std::span<const std::int64_t> xlindx;  // nsuper + 1
  std::span<const int> lindx;            // xlindx(nsuper+1) - 1
  std::span<const std::int64_t> xlnz;    // n + 1
  std::span<const std::int64_t> xunz;    // n + 1 for the LU kinds, else may be empty

  int first_column(int J) const noexcept { return xsuper[J - 1]; }
  int last_column(int J) const noexcept { return xsuper[J] - 1; }
  // nc
  int columns(int J) const noexcept { return xsuper[J] - xsuper[J - 1]; }
  // nr
  int rows(int J) const noexcept { return static_cast<int>(xlindx[J] - xlindx[J - 1]); }
  // nr - nc
  int off_diagonal_rows(int J) const noexcept { return rows(J) - columns(J); }
  // J's row list (nr row numbers).
  std::span<const int> row_list(int J) const noexcept {
    return lindx.subspan(static_cast<std::size_t>(xlindx[J - 1] - 1), static_cast<std::size_t>(rows(J)));
  }
  // The supernode that owns column c (binary search over xsuper; 0 when c is out of range).
  int supernode_of(int c) const noexcept {
    if (c < 1 || c > n || nsuper < 1) return 0;
    const auto it = std::upper_bound(xsuper.begin(), xsuper.begin() + nsuper, c);
    return static_cast<int>(it - xsuper.begin());
  }
  // 1-based position k of `row` in J's row list, 0 when the row is not in it.
  int local_row(int J, int row) const noexcept {
    const auto list = row_list(J);
    const auto it = std::lower_bound(list.begin(), list.end(), row);
    return (it != list.end() && *it == row) ? static_cast<int>(it - list.begin()) + 1 : 0;
  }

  // 0-based offset of the first element of column c in lnz (in its storage group).
  Position column_offset(int c) const noexcept { return xlnz[c - 1] > 0 ? xlnz[c - 1] - 1 : 0; }
  // 0-based offset of the last element of column c in lnz: |xlnz(c+1)| - 2.
  Position column_last(int c) const noexcept { return magnitude(xlnz[c]) - 2; }
  // 0-based offset of the first element of column c in unz.
  Position u_column_offset(int c) const noexcept { return xunz[c - 1] > 0 ? xunz[c - 1] - 1 : 0; }
  // Elements of lnz (nnz(L)) and unz (nnz(U)) of an ungrouped layout.
  Position lnz_length() const noexcept { return n < 0 || xlnz.empty() ? 0 : magnitude(xlnz[n]) - 1; }
  Position unz_length() const noexcept { return n < 0 || xunz.empty() ? 0 : magnitude(xunz[n]) - 1; }

  // Offset in lnz of the entry (row, col), or -1 when it is not stored: col's supernode J
  // stores every row of its row list in every column, the square above the diagonal too.
  Position lnz_offset(int row, int col) const noexcept {
    const int J = supernode_of(col);
    if (J == 0) return -1;
    const int k = local_row(J, row);
    return k == 0 ? -1 : column_offset(col) + (k - 1);
  }
  // Offset in unz of U(row, col) (LU kinds): row a column of supernode J, col one of J's
  // off-diagonal rows; -1 otherwise.
  Position unz_offset(int row, int col) const noexcept {
    const int J = supernode_of(row);
    if (J == 0 || xunz.empty()) return -1;
    const int k = local_row(J, col);
    return k <= columns(J) ? -1 : u_column_offset(row) + (k - 1 - columns(J));
  }
};

// Checks that a shape is consistent: sizes of the spans, xsuper increasing from 1 to n + 1,
// row lists strictly increasing inside 1..n and starting with the supernode's own columns,
// every column of J holding nr entries in lnz (and nr - nc in unz when with_unz), and the
// columns following each other without gaps inside each storage group. Returns the empty
// string, or a description of the first fault found.
std::string check_shape(const FactorShape& shape, bool with_unz);

// The block of one supernode, located in the value arrays. T is the element type (const for
// readers); Index the pivot element type (const int for readers).
template <class T, class Index = std::conditional_t<std::is_const_v<T>, const int, int>>
struct SupernodeBlock {
  int J = 0;
  int fstcol = 0, lstcol = 0;
  int nc = 0, nr = 0;
  std::span<const int> rows;  // the nr row numbers
  T* l = nullptr;             // nr x nc, leading dimension ldl = nr
  std::int64_t ldl = 0;
  T* u = nullptr;             // (nr - nc) x nc, leading dimension ldu = nr - nc (LU kinds)
  std::int64_t ldu = 0;
  Index* pivot = nullptr;     // nc interchange entries (LU and LDL^T kinds)
  Index* jpiv = nullptr;      // nc column interchange entries (complete pivoting)

  // Local element (i, j) of the lnz block, 0-based: row i of the row list, column fstcol + j.
  T& at(int i, int j) const noexcept { return l[i + static_cast<std::int64_t>(j) * ldl]; }
  // Local element (k, j) of the unz block, 0-based: U(fstcol + j, rows[nc + k]).
  T& u_at(int k, int j) const noexcept { return u[k + static_cast<std::int64_t>(j) * ldu]; }
};

// The value and pivot arrays of one factor with its shape. T may be const for readers.
template <class T>
struct FactorView {
  using Index = std::conditional_t<std::is_const_v<T>, const int, int>;

  FactorShape shape;
  FactorKind kind = FactorKind::lu_partial;
  bool hermitian = false;  // transposes conjugate (kinds 4, -4)
  std::span<T> lnz;
  std::span<T> unz;        // LU kinds
  std::span<Index> pivot;  // pivot_length(kind, n, nsuper) entries
  std::span<Index> jpiv;   // complete pivoting: n entries

  // The same factor, read only.
  FactorView<const std::remove_const_t<T>> readonly() const noexcept {
    return {shape, kind, hermitian, lnz, unz, pivot, jpiv};
  }

  // The value and pivot arrays are long enough for the shape: lnz, for the LU kinds xunz (read
  // first: it gives the length of U) and unz, the pivot list of the LU and LDL^T kinds (n
  // entries) and jpiv of complete pivoting. An empty factor (no supernode) passes.
  bool arrays_fit() const noexcept {
    const auto n = static_cast<std::size_t>(shape.n);
    if (shape.nsuper < 1) return true;
    if (has_unz(kind) && shape.xunz.size() < n + 1) return false;
    if (lnz.size() < static_cast<std::size_t>(shape.lnz_length())) return false;
    if (has_unz(kind) && unz.size() < static_cast<std::size_t>(shape.unz_length())) return false;
    if ((is_lu(kind) || is_ldlt(kind)) && pivot.size() < n) return false;
    return !has_jpiv(kind) || jpiv.size() >= n;
  }

  SupernodeBlock<T, Index> block(int J) const noexcept {
    SupernodeBlock<T, Index> b;
    b.J = J;
    b.fstcol = shape.first_column(J);
    b.lstcol = shape.last_column(J);
    b.nc = shape.columns(J);
    b.nr = shape.rows(J);
    b.rows = shape.row_list(J);
    b.l = lnz.data() + shape.column_offset(b.fstcol);
    b.ldl = b.nr;
    if (has_unz(kind) && !unz.empty()) {
      b.u = unz.data() + shape.u_column_offset(b.fstcol);
      b.ldu = b.nr - b.nc;
    }
    if (!pivot.empty()) b.pivot = pivot.data() + (b.fstcol - 1);
    if (!jpiv.empty()) b.jpiv = jpiv.data() + (b.fstcol - 1);
    return b;
  }
  // Element (row, col) of lnz; nullptr when not stored.
  T* l_entry(int row, int col) const noexcept {
    const Position p = shape.lnz_offset(row, col);
    return p < 0 ? nullptr : lnz.data() + p;
  }
  // U(row, col) in unz (row a column of J, col an off-diagonal row of J); nullptr when not
  // stored.
  T* u_entry(int row, int col) const noexcept {
    const Position p = has_unz(kind) ? shape.unz_offset(row, col) : -1;
    return p < 0 ? nullptr : unz.data() + p;
  }
  // Perturbed pivots of supernode J's diagonal block (LU kinds).
  Index& perturbed(int J) const noexcept { return pivot[static_cast<std::size_t>(shape.n + J - 1)]; }
  // Sum of the perturbation counts of all supernodes (LU kinds; 0 for the others).
  std::int64_t perturbed_total() const noexcept {
    if (!is_lu(kind)) return 0;
    std::int64_t s = 0;
    for (int J = 1; J <= shape.nsuper; ++J) s += perturbed(J);
    return s;
  }
};

// Owning arrays of one factor, sized for a shape and kind and zero-filled (tests, and code
// that keeps a factor of its own).
template <class T>
struct FactorStorage {
  std::vector<T> lnz, unz;
  std::vector<int> pivot, jpiv;

  static FactorStorage allocate(const FactorShape& shape, FactorKind kind) {
    FactorStorage s;
    s.lnz.assign(static_cast<std::size_t>(shape.lnz_length()), T{});
    if (has_unz(kind)) s.unz.assign(static_cast<std::size_t>(shape.unz_length()), T{});
    s.pivot.assign(static_cast<std::size_t>(pivot_length(kind, shape.n, shape.nsuper)), 0);
    s.jpiv.assign(static_cast<std::size_t>(jpiv_length(kind, shape.n)), 0);
    return s;
  }
  FactorView<T> view(const FactorShape& shape, FactorKind kind, bool hermitian) {
    return {shape, kind, hermitian, lnz, unz, pivot, jpiv};
  }
  FactorView<const T> view(const FactorShape& shape, FactorKind kind, bool hermitian) const {
    return {shape, kind, hermitian, lnz, unz, pivot, jpiv};
  }
};

// The interchanges of one diagonal block on a vector y of `count` elements with stride inc:
// for i = 1, 2, ..., count: y(i) <-> y(|ipiv(i)|). This is P·y for the row record pivot and
// Q^T·y for the column record jpiv. The last entry is applied too; it names itself for the
// LU kinds. Entries outside 1..count are skipped (none occur in a valid factor). For the LU
// and diagonal-pivoting records only: a Bunch-Kaufman 2x2 entry names the partner of row k+1.
template <class T>
void apply_interchanges(int count, const int* ipiv, T* y, std::int64_t inc = 1) noexcept {
  for (int i = 1; i <= count; ++i) {
    const int p = ipiv[i - 1] < 0 ? -ipiv[i - 1] : ipiv[i - 1];
    if (p != i && p >= 1 && p <= count) std::swap(y[(i - 1) * inc], y[(p - 1) * inc]);
  }
}
// The same interchanges in reverse order, i = count, ..., 1: P^T·y for pivot, Q·y for jpiv.
template <class T>
void undo_interchanges(int count, const int* ipiv, T* y, std::int64_t inc = 1) noexcept {
  for (int i = count; i >= 1; --i) {
    const int p = ipiv[i - 1] < 0 ? -ipiv[i - 1] : ipiv[i - 1];
    if (p != i && p >= 1 && p <= count) std::swap(y[(i - 1) * inc], y[(p - 1) * inc]);
  }
}

}  // namespace vdx::factor
