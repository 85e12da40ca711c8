// Selective refactorization: after a change of some values of a matrix whose factor is still
// held, only the supernodes that hold a changed entry and their ancestors are recomputed;
// the other supernodes keep their factor and still serve as update sources.
//
// The caller marks the changed entries (one mark per stored entry, 1 = changed). A column of
// the factor is marked when one of its map slots reads a marked entry. A supernode is
// recomputed when one of its columns is marked; a recomputed supernode marks the first
// column of its parent (its first target), so that every ancestor of a changed supernode is
// recomputed too. Because the update order and every operand of a recomputed supernode are
// those of a full factorization, its result is bitwise that of a full factorization.
//
// The parallel schedules take the same rule as a set decided before they start
// (recomputed_supernodes): a supernode left alone has only such supernodes below it, so it
// neither waits for a recomputed source nor needs one, and the schedules run as usual with
// the load, the arithmetic and the diagonal step of the supernodes left alone skipped.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "analysis/symbolic_factor.h"

namespace vdx::factor {

// Column marks of the factor (n entries, 0 or 1) from the entry marks `changed` (nnz
// entries; nonzero = changed): column c is marked when a slot k of map_ptr(c)..map_ptr(c+1)-1
// reads a changed entry map_entry(k), or (LU kinds, u_map_ptr given) a slot of
// u_map_ptr(c)..u_map_ptr(c+1)-1 counted after the map_ptr(n+1)-1 L slots. Entries outside
// 1..nnz are ignored (the drivers refuse such a map themselves).
std::vector<char> changed_columns(int n, std::span<const int> map_ptr, std::span<const int> u_map_ptr,
                                  std::span<const int> map_entry, std::span<const int> changed);

// The supernodes recomputed under the column marks (n entries, nonzero = marked): entry J - 1
// is 1 when a column of supernode J is marked or a child of J is recomputed (the parent of J
// being the supernode of J's first row below its columns). nsuper entries; all 1 when the
// marks are empty. Marks shorter than n, or a row list that leaves the matrix, make every
// supernode recomputed.
std::vector<char> recomputed_supernodes(const analysis::SymbolicFactorView& s, std::span<const char> column_marks);

// The per-call state a driver consults: empty marks mean "recompute everything".
class SelectiveMarks {
 public:
  SelectiveMarks() = default;
  explicit SelectiveMarks(std::span<char> column_marks) : marks_(column_marks) {}
  bool selective() const noexcept { return !marks_.empty(); }
  // Whether the supernode of columns fstcol..lstcol (1-based) is recomputed.
  bool recompute(int fstcol, int lstcol) const noexcept {
    if (marks_.empty()) return true;
    for (int c = fstcol; c <= lstcol; ++c)
      if (marks_[static_cast<std::size_t>(c - 1)] != 0) return true;
    return false;
  }
  // A recomputed supernode makes its parent (first column `parent_first`) recomputed.
  void mark(int parent_first) noexcept {
    if (!marks_.empty()) marks_[static_cast<std::size_t>(parent_first - 1)] = 1;
  }

 private:
  std::span<char> marks_;
};

// The per-supernode form that the parallel schedules read (from recomputed_supernodes): empty
// means "recompute everything". Read-only, so any thread may consult it.
class RecomputedSet {
 public:
  RecomputedSet() = default;
  explicit RecomputedSet(std::span<const char> per_supernode) : set_(per_supernode) {}
  bool selective() const noexcept { return !set_.empty(); }
  bool recompute(int J) const noexcept { return set_.empty() || set_[static_cast<std::size_t>(J - 1)] != 0; }

 private:
  std::span<const char> set_;
};

}  // namespace vdx::factor
