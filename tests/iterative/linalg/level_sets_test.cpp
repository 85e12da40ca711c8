// The level sets of the substitutions with a lower-triangular factor by columns: every task in
// exactly one level, every task's level above the levels of the tasks it waits for, and the
// factor by rows holding L's entries in increasing column order.
#include "iterative/linalg/level_sets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using vdx::mork::LevelSets;
using vdx::mork::MorkArray;
using vdx::mork::UnitPattern;

// A random pattern of n columns in units of one and two columns (a pair's slots in its first
// column, a filler row in every pair's second slot), each unit with up to `per` rows below it;
// with `parts` > 1 the columns fall into that many parts of equal size, coupled only to the
// last part (the shape of a nested dissection: independent parts, then a separator).
struct Pattern {
  std::int64_t n = 0;
  std::vector<std::int32_t> unit_col, colptr, rows;
  std::vector<double> values;
  UnitPattern view() const {
    return {n, static_cast<std::int64_t>(unit_col.size()) - 1, unit_col.data(), colptr.data(), rows.data()};
  }
};

Pattern random_pattern(std::int64_t n, int per, int parts, unsigned seed) {
  std::mt19937 rng(seed);
  Pattern p;
  p.n = n;
  p.colptr.assign(static_cast<std::size_t>(n + 1), 0);
  const std::int64_t part = n / parts;
  const auto part_of = [&](std::int64_t c) { return std::min<std::int64_t>(c / part, parts - 1); };
  for (std::int64_t c = 0; c < n;) {
    const std::int64_t w = (c + 1 < n && rng() % 4 == 0) ? 2 : 1;
    p.unit_col.push_back(static_cast<std::int32_t>(c));
    std::vector<bool> used(static_cast<std::size_t>(n), false);
    const std::int64_t below = c + w;
    for (int k = 0; k < per && below < n; ++k) {
      std::int64_t r =
          below + static_cast<std::int64_t>(rng() % static_cast<unsigned>(std::min<std::int64_t>(n - below, 40)));
      if (parts > 1 && part_of(r) != part_of(c) && part_of(r) != parts - 1) continue;
      if (used[static_cast<std::size_t>(r)]) continue;
      used[static_cast<std::size_t>(r)] = true;
      for (std::int64_t q = 0; q < w; ++q) {
        p.rows.push_back(q == 0 ? static_cast<std::int32_t>(r) : -7);
        p.values.push_back(static_cast<double>(p.rows.size()));
      }
    }
    p.colptr[static_cast<std::size_t>(c + 1)] = static_cast<std::int32_t>(p.rows.size());
    if (w == 2) p.colptr[static_cast<std::size_t>(c + 2)] = static_cast<std::int32_t>(p.rows.size());
    c += w;
  }
  p.unit_col.push_back(static_cast<std::int32_t>(n));
  return p;
}

// Checks that `s` holds each task once and that every dependence (task `from` finished before
// task `to` starts) goes from a lower level to a higher one.
void expect_schedule(const UnitPattern& p, const MorkArray<std::int32_t>& tasks, const LevelSets& s, bool forward,
                     const std::string& what) {
  const std::int64_t count = tasks.size() - 1;
  std::vector<std::int64_t> level_of(static_cast<std::size_t>(count), -1);
  for (std::int64_t k = 0; k < s.levels; ++k)
    for (std::int64_t q = s.start[k]; q < s.start[k + 1]; ++q) {
      ASSERT_EQ(level_of[static_cast<std::size_t>(s.order[q])], -1) << what;
      if (q > s.start[k]) {
        ASSERT_LT(s.order[q - 1], s.order[q]) << what;
      }
      level_of[static_cast<std::size_t>(s.order[q])] = k;
    }
  for (std::int64_t t = 0; t < count; ++t) ASSERT_GE(level_of[static_cast<std::size_t>(t)], 0) << what;
  std::vector<std::int64_t> task_of_col(static_cast<std::size_t>(p.n));
  for (std::int64_t t = 0; t < count; ++t)
    for (std::int64_t u = tasks[t]; u < tasks[t + 1]; ++u)
      for (std::int64_t c = p.unit_col[u]; c < p.unit_col[u + 1]; ++c) task_of_col[static_cast<std::size_t>(c)] = t;
  for (std::int64_t u = 0; u < p.units; ++u)
    for (std::int64_t s2 = p.first_slot(u); s2 < p.end_slot(u); s2 += p.width(u)) {
      const std::int64_t a = task_of_col[static_cast<std::size_t>(p.unit_col[u])];
      const std::int64_t b = task_of_col[static_cast<std::size_t>(p.rows[s2])];
      if (a == b) continue;
      // forward: the row's task waits for the column's; backward: the other way round
      const std::int64_t first = forward ? a : b, then = forward ? b : a;
      ASSERT_LT(level_of[static_cast<std::size_t>(first)], level_of[static_cast<std::size_t>(then)]) << what;
    }
}

TEST(LevelSets, OrderEveryTaskAfterTheTasksItWaitsFor) {
  struct Case {
    std::int64_t n;
    int per, parts;
    std::int64_t group;
  };
  const Case cases[] = {{1, 3, 1, 4}, {2, 3, 1, 1}, {60, 4, 1, 1}, {500, 6, 1, 8}, {2000, 5, 4, 32}, {3001, 8, 6, 128}};
  for (const Case& c : cases) {
    const Pattern pat = random_pattern(c.n, c.per, c.parts, static_cast<unsigned>(c.n));
    const UnitPattern p = pat.view();
    const std::string what = "n " + std::to_string(c.n) + " group " + std::to_string(c.group);
    const MorkArray<std::int32_t> tasks = vdx::mork::cut_tasks(p, c.group);
    ASSERT_GE(tasks.size(), 2) << what;
    EXPECT_EQ(tasks[0], 0) << what;
    EXPECT_EQ(tasks[tasks.size() - 1], p.units) << what;
    for (std::int64_t t = 0; t + 1 < tasks.size(); ++t) {
      EXPECT_LT(tasks[t], tasks[t + 1]) << what;
      EXPECT_LE(tasks[t + 1] - tasks[t], c.group) << what;
    }
    expect_schedule(p, tasks, vdx::mork::forward_levels(p, tasks), true, what + " forward");
    expect_schedule(p, tasks, vdx::mork::backward_levels(p, tasks), false, what + " backward");
    if (c.parts > 1) {
      // The parts before the separator start tasks of their own: the first level holds one
      // task of each at least.
      const LevelSets f = vdx::mork::forward_levels(p, tasks);
      EXPECT_GE(f.start[1] - f.start[0], c.parts - 1) << what;
    }
  }
}

TEST(LevelSets, RowFormHoldsTheEntriesInIncreasingColumnOrder) {
  const Pattern pat = random_pattern(400, 6, 1, 5);
  const UnitPattern p = pat.view();
  const auto rows = vdx::mork::row_form(p, pat.values.data());
  ASSERT_EQ(rows.ptr[0], 0);
  // The dense L of both forms agree.
  std::vector<double> by_cols(static_cast<std::size_t>(p.n * p.n), 0.0), by_rows(by_cols.size(), 0.0);
  for (std::int64_t u = 0; u < p.units; ++u)
    for (std::int64_t s = p.first_slot(u); s < p.end_slot(u); s += p.width(u))
      for (std::int64_t q = 0; q < p.width(u); ++q)
        by_cols[static_cast<std::size_t>(pat.rows[static_cast<std::size_t>(s)] * p.n + p.unit_col[u] + q)] =
            pat.values[static_cast<std::size_t>(s + q)];
  for (std::int64_t r = 0; r < p.n; ++r)
    for (std::int64_t k = rows.ptr[r]; k < rows.ptr[r + 1]; ++k) {
      if (k > rows.ptr[r]) {
        ASSERT_LT(rows.col[k - 1], rows.col[k]);
      }
      ASSERT_LT(rows.col[k], r);
      by_rows[static_cast<std::size_t>(r * p.n + rows.col[k])] = rows.val[k];
    }
  EXPECT_EQ(by_rows, by_cols);
}

}  // namespace
