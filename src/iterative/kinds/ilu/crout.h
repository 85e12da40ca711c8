// The Crout engine of the incomplete factorizations without pivoting (ILUC, ICHOL, ILDLT and
// the fixed pattern of ILU(0)): at step k the earlier rows or columns that update row k (or
// column k) are found through next-entry lists, never by searching; the updates scatter into
// a dense work row whose used positions are marked and listed; the kept entries pass a
// tolerance test against a norm of the step and, for ILUC, a fill limit.
//
// Next-entry lists. For every factor part read by rows (U) or by columns (L), first[i] is the
// position of the next unread entry of row (column) i; the list of index r holds the i < k
// whose next unread entry lies in r. A list's head is stored at index r and the link of
// member i at index i: heads are needed only for r >= k, links only for i < k, so one array
// of n serves both. Members are pushed at the front; an exhausted row or column gets first[i]
// = kExhausted.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "iterative/linalg/smat.h"
#include "iterative/runtime/mork_runtime.h"
#include "iterative/runtime/utils_sort.h"

namespace vdx::mork::ilu {

inline constexpr std::int32_t kExhausted = 2147483647;

class NextLists {
 public:
  explicit NextLists(std::uint32_t n) : link_(n, -1) {}
  // Pushes member i onto the list of index r (r > i).
  void push(std::int32_t i, std::int32_t r) noexcept {
    link_[static_cast<std::size_t>(i)] = link_[static_cast<std::size_t>(r)];
    link_[static_cast<std::size_t>(r)] = i;
  }
  std::int32_t head(std::int32_t r) const noexcept { return link_[static_cast<std::size_t>(r)]; }
  std::int32_t next(std::int32_t i) const noexcept { return link_[static_cast<std::size_t>(i)]; }

 private:
  std::vector<std::int32_t> link_;
};

// Closes row (column) k of a factor part that starts at `start`: its next unread position is
// `start`, and k joins the list of that entry's index, or is exhausted when there is none.
inline void open_next(std::int32_t k, const smat& part, std::int32_t start, std::int32_t* first,
                      NextLists& lists) noexcept {
  if (start < part.ia[k + 1]) {
    first[k] = start;
    lists.push(k, part.ja[start]);
  } else {
    first[k] = kExhausted;
  }
}

// The updates of step k: for every member i of the list of k in `lists`, its entry at
// first_pivot[i] in `pivot_part` (asserted to lie in k) gives the coefficient coef(i, value);
// every entry (j, v) of row i of `other_part` from first_other[i] to its end sends
// coef * v to sink(j, coef * v) (subtracted there). Then first_pivot[i] advances and i moves
// to the list of its next entry, or is exhausted. first_other may be first_pivot (the
// symmetric kinds, whose column i serves both sides).
template <class Coef, class Sink>
void crout_updates(std::int32_t k, NextLists& lists, std::int32_t* first_pivot, const smat& pivot_part,
                   const std::int32_t* first_other, const smat& other_part, Coef&& coef, Sink&& sink) {
  std::int32_t i = lists.head(k);
  while (i >= 0) {
    const std::int32_t following = lists.next(i);
    const std::int32_t at = first_pivot[i];
    VANDRIX_MORK_CHECK(at != kExhausted && pivot_part.ja[at] == k);
    const double c = coef(i, pivot_part.a[at]);
    const std::int32_t end = other_part.ia[i + 1];
    for (std::int32_t e = first_other[i]; e < end; ++e) sink(other_part.ja[e], c * other_part.a[e]);
    const std::int32_t moved = at + 1;
    if (moved < pivot_part.ia[i + 1]) {
      first_pivot[i] = moved;
      lists.push(i, pivot_part.ja[moved]);
    } else {
      first_pivot[i] = kExhausted;
    }
    i = following;
  }
}

// Counts of a factorization's dropping.
struct DropCounts {
  std::int64_t dropped = 0;       // by the tolerance test
  std::int64_t clipped = 0;       // beyond the fill limit
  std::int64_t clipped_rows = 0;  // rows (columns) that lost entries to the fill limit
};

// The dense work row of one step: w, the marks of the positions in use and their list (the
// pivot position is marked without being listed).
class WorkRow {
 public:
  explicit WorkRow(std::uint32_t n) : w_(n, 0.0), mark_(n, 0), idx_(n), val_(n) {}

  double& at(std::int32_t j) noexcept { return w_[static_cast<std::size_t>(j)]; }
  // The pivot position: w_k := v, marked so that updates add into it.
  void pin(std::int32_t k, double v) noexcept {
    w_[static_cast<std::size_t>(k)] = v;
    mark_[static_cast<std::size_t>(k)] = 1;
  }
  void unpin(std::int32_t k) noexcept { mark_[static_cast<std::size_t>(k)] = 0; }
  // An entry of the matrix: w_j := v, marked and listed.
  void set(std::int32_t j, double v) noexcept {
    const auto q = static_cast<std::size_t>(j);
    w_[q] = v;
    if (!mark_[q]) {
      mark_[q] = 1;
      idx_[count_++] = j;
    }
  }
  // An update: w_j -= s; a new position starts from -s.
  void sub(std::int32_t j, double s) noexcept {
    const auto q = static_cast<std::size_t>(j);
    if (mark_[q]) {
      w_[q] -= s;
    } else {
      mark_[q] = 1;
      w_[q] = -s;
      idx_[count_++] = j;
    }
  }
  // The largest modulus over the listed positions.
  double listed_max() const noexcept {
    double m = 0.0;
    for (std::int32_t c = 0; c < count_; ++c) m = std::max(m, std::fabs(w_[static_cast<std::size_t>(idx_[c])]));
    return m;
  }
  // Keeps the listed j with |w_j| > tol (strict) and clears every mark; when more than
  // max_fill remain, the max_fill of largest modulus (split_factor_row_by_abs_value). The
  // kept indices are then sorted ascending: kept()[0 .. size()).
  void select(double tol, std::int64_t max_fill, DropCounts& counts) {
    std::int32_t kept = 0;
    for (std::int32_t c = 0; c < count_; ++c) {
      const std::int32_t j = idx_[c];
      const auto q = static_cast<std::size_t>(j);
      mark_[q] = 0;
      if (std::fabs(w_[q]) > tol) {
        idx_[kept] = j;
        val_[kept] = w_[q];
        ++kept;
      }
    }
    counts.dropped += count_ - kept;
    if (kept > max_fill) {
      split_factor_row_by_abs_value(idx_.data(), val_.data(), kept, max_fill, 0);
      counts.clipped += kept - max_fill;
      ++counts.clipped_rows;
      kept = static_cast<std::int32_t>(max_fill);
    }
    std::sort(idx_.begin(), idx_.begin() + kept);
    count_ = kept;
  }
  std::int32_t size() const noexcept { return count_; }
  const std::int32_t* kept() const noexcept { return idx_.data(); }
  void clear_list() noexcept { count_ = 0; }

 private:
  std::vector<double> w_;
  std::vector<unsigned char> mark_;
  std::vector<std::int32_t> idx_;
  std::vector<double> val_;
  std::int32_t count_ = 0;
};

// The norm of a step for the drop styles: 0 |d|, 2 max(|d|, listed moduli), others 0.
inline double step_norm(int style, double d, const WorkRow& work) noexcept {
  if (style == 0) return std::fabs(d);
  if (style == 2) return std::max(std::fabs(d), work.listed_max());
  return 0.0;
}

// Appends the work row's kept entries, each value scaled by `scale`, as row (column) k of a
// part that grows by `grow` entries whenever the row would reach its capacity, after the
// entry (lead_col, lead_value) when lead_col >= 0; sets the row's end. Returns the row's
// start.
inline std::int32_t append_kept(smat& part, std::int32_t k, WorkRow& work, double scale, std::uint32_t grow,
                                std::int32_t lead_col = -1, double lead_value = 0.0) {
  const std::int32_t start = part.ia[k];
  const std::int64_t need = static_cast<std::int64_t>(start) + work.size() + (lead_col >= 0 ? 1 : 0);
  if (need >= static_cast<std::int64_t>(part.nnz)) {
    const std::int64_t room = need + std::max<std::int64_t>(grow, 1);
    VANDRIX_MORK_CHECK(room < std::numeric_limits<std::int32_t>::max());
    smat_realloc(&part, static_cast<std::uint32_t>(room));
  }
  std::int32_t p = start;
  if (lead_col >= 0) {
    part.ja[p] = lead_col;
    part.a[p] = lead_value;
    ++p;
  }
  for (std::int32_t c = 0; c < work.size(); ++c, ++p) {
    const std::int32_t j = work.kept()[c];
    part.ja[p] = j;
    part.a[p] = work.at(j) * scale;
  }
  part.ia[k + 1] = p;
  work.clear_list();
  return start;
}

// Shrinks a part to the entries in use.
inline void shrink(smat& part) {
  const auto used = static_cast<std::uint32_t>(part.ia[part.m]);
  smat_realloc(&part, used);
}

}  // namespace vdx::mork::ilu
