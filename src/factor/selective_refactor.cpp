/*
 * Finds which supernodes a selective refactorization has to recompute when only some matrix
 * entries changed. Flags per entry first become marks per column through the analysis's entry map;
 * the column marks then select supernodes, and each selected one also selects its parent, up to
 * the root.
 */
#include "factor/selective_refactor.h"

#include <algorithm>

namespace vdx::factor {

std::vector<char> changed_columns(int n, std::span<const int> map_ptr, std::span<const int> u_map_ptr,
                                  std::span<const int> map_entry, std::span<const int> changed) {
  std::vector<char> marks(static_cast<std::size_t>(n > 0 ? n : 1), 0);
  if (n <= 0 || map_ptr.size() < static_cast<std::size_t>(n) + 1) return marks;
  const auto nnz = static_cast<std::int64_t>(changed.size());
  auto is_changed = [&](std::int64_t slot) {  // slot 0-based
    if (slot < 0 || slot >= static_cast<std::int64_t>(map_entry.size())) return false;
    const int e = map_entry[static_cast<std::size_t>(slot)];
    return e >= 1 && e <= nnz && changed[static_cast<std::size_t>(e - 1)] != 0;
  };
  // The U slots follow all L slots in map_entry. With map_ptr = {1, 3, 4} there are 3 L slots, so
  // U slot 1 is read at 0-based index 3.
  const std::int64_t l_slots = map_ptr[static_cast<std::size_t>(n)] - 1;
  const bool lu = u_map_ptr.size() >= static_cast<std::size_t>(n) + 1;
  for (int c = 1; c <= n; ++c) {
    char m = 0;
    for (int k = map_ptr[static_cast<std::size_t>(c - 1)]; k < map_ptr[static_cast<std::size_t>(c)] && !m; ++k)
      m = is_changed(k - 1) ? 1 : 0;
    if (lu)
      for (int k = u_map_ptr[static_cast<std::size_t>(c - 1)]; k < u_map_ptr[static_cast<std::size_t>(c)] && !m; ++k)
        m = is_changed(l_slots + k - 1) ? 1 : 0;
    marks[static_cast<std::size_t>(c - 1)] = m;
  }
  return marks;
}

std::vector<char> recomputed_supernodes(const analysis::SymbolicFactorView& s, std::span<const char> column_marks) {
  const int n = s.n, nsuper = s.nsuper;
  // All ones at first, so tables too short to follow lead to a full recomputation; the set is
  // cleared only once the sizes are known to fit.
  std::vector<char> set(static_cast<std::size_t>(nsuper > 0 ? nsuper : 1), 1);
  if (nsuper <= 0 || column_marks.size() < static_cast<std::size_t>(n) ||
      s.xsuper.size() < static_cast<std::size_t>(nsuper) + 1 || s.xlindx.size() < static_cast<std::size_t>(nsuper) + 1 ||
      s.snode.size() < static_cast<std::size_t>(n))
    return set;
  std::fill(set.begin(), set.end(), 0);
  // One ascending pass is enough because a parent has a higher number than its child. If only
  // supernode 1 has a changed column and the parents run 1 to 3 to 4, the visit to 1 sets 3, the
  // visit to 3 sets 4, and 2 stays clear.
  for (int J = 1; J <= nsuper; ++J) {
    const int fst = s.xsuper[static_cast<std::size_t>(J - 1)], lst = s.xsuper[static_cast<std::size_t>(J)] - 1;
    if (fst < 1 || lst > n) return std::vector<char>(static_cast<std::size_t>(nsuper), 1);
    char& r = set[static_cast<std::size_t>(J - 1)];
    for (int c = fst; c <= lst && !r; ++c) r = column_marks[static_cast<std::size_t>(c - 1)] != 0 ? 1 : 0;
    if (!r) continue;
    // J's parent: the supernode of its first row below its columns.
    const std::int64_t first = s.xlindx[static_cast<std::size_t>(J - 1)], end = s.xlindx[static_cast<std::size_t>(J)];
    // The row list starts with the supernode's own columns. For columns 3 to 5 with first = 10,
    // the first row below them is at position 13.
    const std::int64_t below = first + (lst - fst + 1);
    if (below >= end) continue;
    if (below < 1 || below > static_cast<std::int64_t>(s.lindx.size()))
      return std::vector<char>(static_cast<std::size_t>(nsuper), 1);
    const int row = s.lindx[static_cast<std::size_t>(below - 1)];
    if (row < 1 || row > n) return std::vector<char>(static_cast<std::size_t>(nsuper), 1);
    const int parent = s.snode[static_cast<std::size_t>(row - 1)];
    // A parent at or before J would already have been visited and its own ancestors missed, so
    // everything is recomputed instead.
    if (parent <= J || parent > nsuper) return std::vector<char>(static_cast<std::size_t>(nsuper), 1);
    set[static_cast<std::size_t>(parent - 1)] = 1;
  }
  return set;
}

}  // namespace vdx::factor
