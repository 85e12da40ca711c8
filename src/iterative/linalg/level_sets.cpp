// Level sets of the substitutions with a lower-triangular factor by columns (see level_sets.h).
#include "iterative/linalg/level_sets.h"

namespace vdx::mork {

std::int64_t& level_sets_min_width() noexcept {
  static std::int64_t width = 8;
  return width;
}

namespace {

// The tasks grouped by their levels (a counting sort, stable: increasing within a level).
LevelSets by_level(std::int64_t tasks, const MorkArray<std::int32_t>& level) {
  std::int64_t levels = 0;
  for (std::int64_t t = 0; t < tasks; ++t) levels = std::max<std::int64_t>(levels, level[t] + 1);
  LevelSets s;
  s.levels = levels;
  s.start = MorkArray<std::int32_t>(levels + 1);
  s.order = MorkArray<std::int32_t>(tasks);
  std::fill(s.start.data(), s.start.data() + levels + 1, 0);
  for (std::int64_t t = 0; t < tasks; ++t) ++s.start[level[t] + 1];
  for (std::int64_t k = 0; k < levels; ++k) s.start[k + 1] += s.start[k];
  MorkArray<std::int32_t> next(levels);
  std::copy(s.start.data(), s.start.data() + levels, next.data());
  for (std::int64_t t = 0; t < tasks; ++t) s.order[next[level[t]]++] = static_cast<std::int32_t>(t);
  return s;
}

}  // namespace

MorkArray<std::int32_t> cut_tasks(const UnitPattern& p, std::int64_t group) {
  // lo[u]: the first unit with an entry in u's rows (u itself for none).
  MorkArray<std::int32_t> unit_of(p.n), lo(p.units);
  for (std::int64_t u = 0; u < p.units; ++u) {
    lo[u] = static_cast<std::int32_t>(u);
    for (std::int64_t c = p.unit_col[u]; c < p.unit_col[u + 1]; ++c) unit_of[c] = static_cast<std::int32_t>(u);
  }
  for (std::int64_t u = p.units - 1; u >= 0; --u)
    for (std::int64_t s = p.first_slot(u), e = p.end_slot(u), w = p.width(u); s < e; s += w)
      lo[unit_of[p.rows[s]]] = static_cast<std::int32_t>(u);
  // A task starts after `group` units, and where the next `group` units wait for no earlier one.
  const auto starts = [&](std::int64_t u, std::int64_t first) {
    if (u == first + group) return true;
    for (std::int64_t v = u; v < std::min(p.units, u + group); ++v)
      if (lo[v] < u) return false;
    return true;
  };
  std::int64_t tasks = 0;
  for (std::int64_t u = 0, first = 0; u < p.units; ++u)
    if (u == 0 || starts(u, first)) {
      first = u;
      ++tasks;
    }
  MorkArray<std::int32_t> first_unit(tasks + 1);
  tasks = 0;
  for (std::int64_t u = 0, first = 0; u < p.units; ++u)
    if (u == 0 || starts(u, first)) {
      first = u;
      first_unit[tasks++] = static_cast<std::int32_t>(u);
    }
  first_unit[tasks] = static_cast<std::int32_t>(p.units);
  return first_unit;
}

namespace {

// task_of[u] := the task holding unit u.
MorkArray<std::int32_t> tasks_of_units(const UnitPattern& p, const MorkArray<std::int32_t>& tasks) {
  MorkArray<std::int32_t> task_of(p.units);
  for (std::int64_t t = 0; t + 1 < tasks.size(); ++t)
    for (std::int64_t u = tasks[t]; u < tasks[t + 1]; ++u) task_of[u] = static_cast<std::int32_t>(t);
  return task_of;
}

// to_task[c] := the task holding column c.
MorkArray<std::int32_t> tasks_of_columns(const UnitPattern& p, const MorkArray<std::int32_t>& task_of) {
  MorkArray<std::int32_t> to_task(p.n);
  for (std::int64_t u = 0; u < p.units; ++u)
    for (std::int64_t c = p.unit_col[u]; c < p.unit_col[u + 1]; ++c) to_task[c] = task_of[u];
  return to_task;
}

}  // namespace

// Forward: a task is one level above every other task with an entry in its rows; tasks in
// increasing order have every such task's level final when they pass it on.
LevelSets forward_levels(const UnitPattern& p, const MorkArray<std::int32_t>& tasks) {
  const std::int64_t count = tasks.size() - 1;
  MorkArray<std::int32_t> level(count);
  std::fill(level.data(), level.data() + count, 0);
  {
    const MorkArray<std::int32_t> task_of = tasks_of_units(p, tasks);
    const MorkArray<std::int32_t> to_task = tasks_of_columns(p, task_of);
    for (std::int64_t u = 0; u < p.units; ++u) {
      const std::int64_t w = p.width(u), task = task_of[u];
      const std::int32_t next = level[task] + 1;
      for (std::int64_t s = p.first_slot(u), e = p.end_slot(u); s < e; s += w) {
        const std::int64_t to = to_task[p.rows[s]];
        if (to != task) level[to] = std::max(level[to], next);
      }
    }
  }
  return by_level(count, level);
}

// Backward: a task is one level above the other tasks of all its slots' rows, which lie above it.
LevelSets backward_levels(const UnitPattern& p, const MorkArray<std::int32_t>& tasks) {
  const std::int64_t count = tasks.size() - 1;
  MorkArray<std::int32_t> level(count);
  std::fill(level.data(), level.data() + count, 0);
  {
    const MorkArray<std::int32_t> task_of = tasks_of_units(p, tasks);
    const MorkArray<std::int32_t> to_task = tasks_of_columns(p, task_of);
    for (std::int64_t u = p.units - 1; u >= 0; --u) {
      const std::int64_t w = p.width(u), task = task_of[u];
      std::int32_t l = level[task];
      for (std::int64_t s = p.first_slot(u), e = p.end_slot(u); s < e; s += w) {
        const std::int64_t from = to_task[p.rows[s]];
        if (from != task) l = std::max(l, level[from] + 1);
      }
      level[task] = l;
    }
  }
  return by_level(count, level);
}

namespace {

template <class Levels>
OrderSchedule schedule(const UnitPattern& p, std::int64_t group, Levels&& levels_of) {
  OrderSchedule s;
  if (p.units == 0) return s;
  MorkArray<std::int32_t> tasks = cut_tasks(p, group);
  LevelSets levels = levels_of(p, tasks);
  if (levels.average_width() >= static_cast<double>(level_sets_min_width())) {
    s.tasks = std::move(tasks);
    s.levels = std::move(levels);
    s.threaded = true;
  }
  return s;
}

}  // namespace

OrderSchedule forward_schedule(const UnitPattern& p, std::int64_t group) {
  return schedule(p, group, forward_levels);
}
OrderSchedule backward_schedule(const UnitPattern& p, std::int64_t group) {
  return schedule(p, group, backward_levels);
}

void row_starts(const UnitPattern& p, std::int32_t* counts) {
  std::fill(counts, counts + p.n + 1, 0);
  for (std::int64_t u = 0; u < p.units; ++u) {
    const std::int64_t w = p.width(u);
    for (std::int64_t s = p.first_slot(u), e = p.end_slot(u); s < e; s += w)
      counts[p.rows[s] + 1] += static_cast<std::int32_t>(w);
  }
  for (std::int64_t r = 0; r < p.n; ++r) counts[r + 1] += counts[r];
}

}  // namespace vdx::mork
