// Level sets of the substitutions with a unit lower-triangular factor L stored by columns, for
// running them on several threads.
//
// Units. The columns are grouped into units of consecutive columns that a substitution solves
// together (a 2x2 pivot block is one unit of two columns; an ILU factor has units of one). A
// unit of w columns starting at column c keeps its slots in column c's range
// colptr[c] .. colptr[c + 1] (the other columns' ranges are empty), in groups of w slots: slot
// s = colptr[c] + k w holds the row rows[s] of the group, and L(rows[s], c + q) is value s + q.
// Every row index lies below its unit.
//
// The two orders. The forward solve L y = b by rows finishes a unit once every unit holding an
// entry in one of its rows is finished; the backward solve L^T z = y by columns finishes a unit
// once the units of all its slots' rows are. forward_levels and backward_levels give the units
// of each order by level (a unit's level is one more than the highest level it waits for, 0 for
// none), increasing within a level: the units of one level depend on none of each other, so
// they may run in any order and on any thread, and a substitution that forms each unit's
// values as the sequential sweep forms them gives the same bits on every thread count.
//
// row_form gives L by rows for the forward solve by rows: row r's entries in increasing column
// order (a unit's w columns one after another), so that t := b_r, t -= L(r, j) y_j over them
// forms exactly what the column sweep's scatter forms in y_r.
//
// Storage comes from the library's allocator: a refused allocation raises the memory failure.
#pragma once

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>

#include "core/vector_kernels.h"
#include "iterative/runtime/mork_runtime.h"

namespace vdx::mork {

// The fewest tasks per level, on average, for which a substitution runs by level sets on several
// threads (below it the sweeps run sequentially); 8 unless changed. Process-wide; a test may
// lower it to have small systems take the threaded sweeps.
std::int64_t& level_sets_min_width() noexcept;

// The factor's pattern with its units (layout above).
struct UnitPattern {
  std::int64_t n = 0;                      // columns (and rows)
  std::int64_t units = 0;                  // units
  const std::int32_t* unit_col = nullptr;  // units + 1 entries: unit u covers unit_col[u] .. unit_col[u + 1] - 1
  const std::int32_t* colptr = nullptr;    // n + 1 column starts
  const std::int32_t* rows = nullptr;      // the slots' rows

  std::int64_t width(std::int64_t u) const noexcept { return unit_col[u + 1] - unit_col[u]; }
  std::int64_t first_slot(std::int64_t u) const noexcept { return colptr[unit_col[u]]; }
  std::int64_t end_slot(std::int64_t u) const noexcept { return colptr[unit_col[u] + width(u)]; }
};

// The units of one order by level: level k holds order[start[k] .. start[k + 1] - 1].
struct LevelSets {
  std::int64_t levels = 0;
  MorkArray<std::int32_t> start;  // levels + 1 offsets into order
  MorkArray<std::int32_t> order;  // the units by level, increasing within each

  // Units per level on average (0 for no level).
  double average_width() const noexcept {
    return levels > 0 ? static_cast<double>(order.size()) / static_cast<double>(levels) : 0.0;
  }
  std::size_t bytes() const noexcept { return start.bytes() + order.bytes(); }
};

// Tasks: runs of consecutive units that a substitution solves on one thread, in their order
// (forward) or in reverse (backward); the level sets are those of the tasks, a task waiting for
// the other tasks its units wait for. cut_tasks gives the tasks' first units (tasks + 1 entries,
// the last one `units`): a task ends after `group` units, or before a unit whose rows hold no
// entry (a unit the forward solve waits for nothing with), so that the parts of a nested
// dissection, which depend on none of each other, start tasks of their own.
MorkArray<std::int32_t> cut_tasks(const UnitPattern& p, std::int64_t group);
LevelSets forward_levels(const UnitPattern& p, const MorkArray<std::int32_t>& tasks);
LevelSets backward_levels(const UnitPattern& p, const MorkArray<std::int32_t>& tasks);

// One substitution's schedule over a pattern: its tasks of at most `group` consecutive units and
// their level sets, kept (threaded) when the levels hold on average at least
// level_sets_min_width() tasks, else left empty, and the sweep runs sequentially.
struct OrderSchedule {
  MorkArray<std::int32_t> tasks;  // the tasks' first units (cut_tasks)
  LevelSets levels;
  bool threaded = false;
  std::size_t bytes() const noexcept { return tasks.bytes() + levels.bytes(); }
};
OrderSchedule forward_schedule(const UnitPattern& p, std::int64_t group);
OrderSchedule backward_schedule(const UnitPattern& p, std::int64_t group);

// L by rows (layout above): row r's entries ptr[r] .. ptr[r + 1] - 1 in column col[s] with
// value val[s].
template <class T>
struct RowForm {
  MorkArray<std::int32_t> ptr;
  MorkArray<std::int32_t> col;
  MorkArray<T> val;
  std::size_t bytes() const noexcept { return ptr.bytes() + col.bytes() + val.bytes(); }
};

// Row r's entry count in counts[r + 1] (counts: n + 1 entries, counts[0] = 0), summed up into
// the row starts; the part of row_form that does not depend on the value type.
void row_starts(const UnitPattern& p, std::int32_t* counts);

template <class T>
RowForm<T> row_form(const UnitPattern& p, const T* values) {
  RowForm<T> r;
  r.ptr = MorkArray<std::int32_t>(p.n + 1);
  row_starts(p, r.ptr.data());
  const std::int64_t entries = r.ptr[p.n];
  r.col = MorkArray<std::int32_t>(entries);
  r.val = MorkArray<T>(entries);
  MorkArray<std::int32_t> next(p.n);
  std::copy(r.ptr.data(), r.ptr.data() + p.n, next.data());
  // Units in increasing order put every row's entries in increasing column order.
  for (std::int64_t u = 0; u < p.units; ++u) {
    const std::int64_t w = p.width(u), c = p.unit_col[u];
    for (std::int64_t s = p.first_slot(u), e = p.end_slot(u); s < e; s += w) {
      std::int32_t& q = next[p.rows[s]];
      for (std::int64_t k = 0; k < w; ++k, ++q) {
        r.col[q] = static_cast<std::int32_t>(c + k);
        r.val[q] = values[s + k];
      }
    }
  }
  return r;
}

// y[r] := y[r] - sum_k val[k] y[col[k]] over row r's entries ptr[r] .. ptr[r+1]-1 of L by rows,
// subtracted one by one in the order of the entries: with the entries in increasing column
// order (a 2x2 block's two columns one after the other), exactly what a column sweep
// scattering each column into the rows below subtracts from y[r], in its order, when the
// columns of the entries are final.
template <class T>
inline void forward_row(const std::int32_t* __restrict ptr, const std::int32_t* __restrict col,
                        const T* __restrict val, T* __restrict y, std::int64_t r) noexcept {
  T t = y[r];
  for (std::int64_t k = ptr[r], e = ptr[r + 1]; k < e; ++k) t -= val[k] * y[col[k]];
  y[r] = t;
}

// Runs body(t) for every task of the level sets, level after level, on up to `threads` threads:
// the tasks of a level in contiguous blocks, one per thread, and a barrier before the next
// level; a run of levels with fewer than `narrow` tasks each runs on one thread between two
// barriers. threads <= 1, or a call inside a parallel region, runs everything on the calling
// thread in level order. A failure the body raises on a thread is kept (the first one), the
// tasks not yet begun are skipped, and it is raised again on the calling thread after the team
// has finished.
template <class Body>
void run_levels(const LevelSets& s, int threads, std::int64_t narrow, Body&& body) {
  const std::int32_t* start = s.start.data();
  const std::int32_t* order = s.order.data();
  const std::int64_t levels = s.levels;
  if (threads <= 1 || omp_in_parallel()) {
    for (std::int64_t q = 0; q < (levels > 0 ? start[levels] : 0); ++q) body(order[q]);
    return;
  }
  std::atomic<bool> failed{false};
  std::exception_ptr failure;
  const auto run = [&](std::int64_t q) noexcept {
    if (failed.load(std::memory_order_relaxed)) return;
    try {
      body(order[q]);
    } catch (...) {
      if (!failed.exchange(true)) failure = std::current_exception();
    }
  };
#pragma omp parallel num_threads(threads)
  {
    const int nt = omp_get_num_threads(), id = omp_get_thread_num();
    for (std::int64_t k = 0; k < levels;) {
      if (start[k + 1] - start[k] < narrow) {
        std::int64_t last = k + 1;
        while (last < levels && start[last + 1] - start[last] < narrow) ++last;
        if (id == 0)
          for (std::int64_t q = start[k]; q < start[last]; ++q) run(q);
        k = last;
      } else {
        const vdx::core::Block b = vdx::core::static_split(start[k + 1] - start[k], nt, id);
        for (std::int64_t q = start[k] + b.begin; q < start[k] + b.end; ++q) run(q);
        ++k;
      }
#pragma omp barrier
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vdx::mork
