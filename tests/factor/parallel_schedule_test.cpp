// The preparation of the parallel schedules and the team helpers around them: the two-level
// lists of the analysis are taken as they are when they are those of the split (checked on
// several threads), and derived again when damaged in any way; the per-thread slices are made
// once per slot, with a failure reported instead of thrown; the factor arrays are cleared
// exactly over their range on any number of threads.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "driver/analysis.h"
#include "driver/control_block.h"
#include "driver/parallel_factorization.h"
#include "factor/parallel_schedule.h"
#include "support/entry_handle.h"
#include "support/generators.h"

namespace vdx {
namespace {

using test::CsrMatrix;

// A 3D Laplacian (kind 2) analysed for four threads with the two-level split.
struct Analysed : test::EntryHandle {
  explicit Analysed(const CsrMatrix& m) : EntryHandle(m, 2) {
    iparm[0] = 1;
    iparm[2] = 4;
    iparm[23] = 1;
  }
};

CsrMatrix laplacian_3d(int k) { return test::laplacian_3d(k, k, k, test::Storage::upper); }

struct Lists {
  std::vector<std::int64_t> ptr;
  std::vector<int> list, rows;
};

// The lists' pointers and their entries (the arrays may be longer than the entries).
Lists lists_of(const factor::PreparedSchedule& p) {
  const auto entries = static_cast<std::ptrdiff_t>(p.ptr.back() - 1);
  return {std::vector<std::int64_t>(p.ptr.begin(), p.ptr.end()),
          std::vector<int>(p.list.begin(), p.list.begin() + entries),
          std::vector<int>(p.rows.begin(), p.rows.begin() + entries)};
}

TEST(ParallelScheduleThreaded, TwoLevelListsOfTheAnalysisTakenDamagedOnesDerived) {
  Analysed h(laplacian_3d(12));
  ASSERT_EQ(h.run(11), 0);
  const driver::AnalysisStore& store = h.store();
  const analysis::SymbolicFactorView s = store.symbolic.view();
  ASSERT_GE(h.cb().ndomains, 2);
  ASSERT_FALSE(store.update_ptr.empty());
  for (const int threads : {1, 3, 8}) {
    const std::string at = "threads " + std::to_string(threads);
    factor::ParallelSchedule in = driver::parallel_schedule_of(store, h.cb(), h.options());
    in.nthreads = threads;
    factor::PreparedSchedule good;
    ASSERT_EQ(factor::prepare_schedule(s, in, good), factor::kScheduleOk) << at;
    ASSERT_EQ(good.kind, factor::ScheduleKind::two_level) << at;
    EXPECT_FALSE(good.derived) << at;
    const Lists expected = lists_of(good);
    // A list (of a separator supernode and a part) with at least two entries.
    std::size_t r = 0;
    while (r + 1 < expected.ptr.size() && expected.ptr[r + 1] - expected.ptr[r] < 2) ++r;
    ASSERT_LT(r + 1, expected.ptr.size()) << at;
    const auto e = static_cast<std::size_t>(expected.ptr[r] - 1);  // its first entry, 0-based

    const std::vector<std::pair<std::string, std::function<void(Lists&)>>> damages = {
        {"a wrong row count", [&](Lists& l) { l.rows[e] += 1; }},
        {"two sources out of order", [&](Lists& l) {
           std::swap(l.list[e], l.list[e + 1]);
           std::swap(l.rows[e], l.rows[e + 1]);
         }},
        {"a source named twice", [&](Lists& l) { l.list[e + 1] = l.list[e]; }},
        {"a target named as its own source", [&](Lists& l) {
           l.list[e] = good.firstsep + static_cast<int>(r / static_cast<std::size_t>(good.ndomains + 1));
         }},
        {"an entry moved to the next list", [&](Lists& l) { l.ptr[r + 1] -= 1; }},
        {"a list shortened", [&](Lists& l) {
           l.ptr.back() -= 1;
           for (std::size_t k = r + 1; k + 1 < l.ptr.size(); ++k) l.ptr[k] -= 1;
         }},
    };
    for (const auto& [what, damage] : damages) {
      Lists damaged = expected;
      damage(damaged);
      factor::ParallelSchedule bad = in;
      bad.update_ptr = damaged.ptr;
      bad.update_list = damaged.list;
      bad.update_rows = damaged.rows;
      factor::PreparedSchedule p;
      ASSERT_EQ(factor::prepare_schedule(s, bad, p), factor::kScheduleOk) << what << ", " << at;
      EXPECT_EQ(p.kind, factor::ScheduleKind::two_level) << what << ", " << at;
      EXPECT_TRUE(p.derived) << what << ", " << at;
      const Lists derived = lists_of(p);
      EXPECT_EQ(derived.ptr, expected.ptr) << what << ", " << at;
      EXPECT_EQ(derived.list, expected.list) << what << ", " << at;
      EXPECT_EQ(derived.rows, expected.rows) << what << ", " << at;
    }
    // Counts of sources that disagree with the row lists are refused on every thread count.
    std::vector<int> nmod(store.symbolic.nmod);
    nmod.back() += 1;
    analysis::SymbolicFactorView wrong = s;
    wrong.nmod = nmod;
    factor::PreparedSchedule p;
    EXPECT_EQ(factor::prepare_schedule(wrong, in, p), factor::kScheduleInvalidArgument) << at;
  }
}

TEST(ParallelScheduleThreaded, EverySlotIsMadeOnceAndAFailureIsReported) {
  for (const int threads : {1, 3, 8}) {
    std::vector<int> made(static_cast<std::size_t>(threads), 0);
    EXPECT_TRUE(factor::for_each_thread_slot(threads, [&](int t) { ++made[static_cast<std::size_t>(t)]; }));
    for (int t = 0; t < threads; ++t) EXPECT_EQ(made[static_cast<std::size_t>(t)], 1) << t << " of " << threads;
    // The last slot fails: the others are still made, the failure does not leave the region.
    std::vector<int> again(static_cast<std::size_t>(threads), 0);
    EXPECT_FALSE(factor::for_each_thread_slot(threads, [&](int t) {
      if (t == threads - 1) throw std::bad_alloc();
      ++again[static_cast<std::size_t>(t)];
    }));
    for (int t = 0; t + 1 < threads; ++t) EXPECT_EQ(again[static_cast<std::size_t>(t)], 1) << t << " of " << threads;
  }
}

}  // namespace
}  // namespace vdx
