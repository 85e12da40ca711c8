// The allocation-failure injection itself: which allocations fail in each mode, that the
// library's own allocators (handle arrays, mapped large arrays, the graph kit's C arrays)
// count and fail with operator new, and that nothing fails once the guard is gone.
#include "support/alloc_injection.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <vector>

#include "core/large_array.h"
#include "driver/handle_memory.h"
#include "nd/kit_graph.h"

namespace {

using vdx::test::InjectedAllocationFailure;
using vdx::test::InjectionMode;

// One allocation of operator new that the compiler cannot leave out; true when it failed.
[[gnu::noinline]] bool new_fails(bool nothrow) {
  static void* volatile sink = nullptr;
  try {
    sink = nothrow ? ::operator new(16, std::nothrow) : ::operator new(16);
  } catch (const std::bad_alloc&) {
    return true;
  }
  const bool failed = sink == nullptr;
  ::operator delete(sink);
  return failed;
}

// Makes `count` allocations with a guard in `mode` at k (no guard for count_only with k 0)
// and tells which failed; the counts of the guard go to allocations and failures. Nothing
// that allocates runs while the guard is alive.
std::vector<bool> failures_of(int count, InjectionMode mode, std::int64_t k, bool nothrow, std::int64_t& allocations,
                              std::int64_t& failures) {
  std::vector<bool> failed(static_cast<std::size_t>(count), false);  // before the guard
  if (mode == InjectionMode::count_only && k == 0) {
    for (int i = 0; i < count; ++i) failed[static_cast<std::size_t>(i)] = new_fails(nothrow);
    return failed;
  }
  InjectedAllocationFailure guard(mode, k);
  for (int i = 0; i < count; ++i) failed[static_cast<std::size_t>(i)] = new_fails(nothrow);
  allocations = guard.allocations();
  failures = guard.failures();
  return failed;
}

TEST(AllocInjection, OnceFailsTheKthAllocationOnlyAndFromKOnEveryLaterOne) {
  struct Row {
    InjectionMode mode;
    bool nothrow;
    std::vector<bool> expected;
    std::int64_t failures;
  };
  const std::vector<Row> rows = {
      {InjectionMode::once, false, {false, false, true, false, false, false}, 1},
      {InjectionMode::once, true, {false, false, true, false, false, false}, 1},
      {InjectionMode::from_k_on, false, {false, false, true, true, true, true}, 4},
      {InjectionMode::from_k_on, true, {false, false, true, true, true, true}, 4},
      {InjectionMode::count_only, false, {false, false, false, false, false, false}, 0},
  };
  for (const Row& r : rows) {
    std::int64_t allocations = 0, failures = 0;
    const std::vector<bool> got = failures_of(6, r.mode, 3, r.nothrow, allocations, failures);
    EXPECT_EQ(got, r.expected);
    EXPECT_EQ(allocations, 6);
    EXPECT_EQ(failures, r.failures);
  }
  // Without a guard nothing fails.
  std::int64_t unused = 0;
  EXPECT_EQ(failures_of(4, InjectionMode::count_only, 0, false, unused, unused), std::vector<bool>(4, false));
}

TEST(AllocInjection, TheLibrarysOwnAllocatorsCountAndFailWithOperatorNew) {
  // Each with the first allocation failing, the second succeeding; results are checked
  // after the guard is gone.
  void* first = nullptr;
  void* second = nullptr;
  {
    InjectedAllocationFailure guard(InjectionMode::once, 1);
    first = vdx::driver::handle_allocate(64);
    second = vdx::driver::handle_allocate(64);
  }
  EXPECT_EQ(first, nullptr);
  EXPECT_NE(second, nullptr);
  vdx::driver::handle_release(second);
  vdx::nd::kit::kidx* kit_array = nullptr;
  {
    InjectedAllocationFailure guard(InjectionMode::once, 1);
    kit_array = vdx::nd::kit::imalloc(8);
  }
  EXPECT_EQ(kit_array, nullptr);
  bool mapped_failed = false;
  std::int64_t mapped_allocations = 0;
  {
    vdx::core::LargeArray<double> big;
    InjectedAllocationFailure guard(InjectionMode::once, 1);
    try {
      big.resize(vdx::core::kLargeArrayBytes / sizeof(double));
    } catch (const std::bad_alloc&) {
      mapped_failed = true;
    }
    mapped_allocations = guard.allocations();
  }
  EXPECT_TRUE(mapped_failed);
  EXPECT_EQ(mapped_allocations, 1);
  void* aligned = &first;
  {
    InjectedAllocationFailure guard(InjectionMode::once, 1);
    aligned = ::operator new(64, std::align_val_t{64}, std::nothrow);
  }
  EXPECT_EQ(aligned, nullptr);
  EXPECT_EQ(vdx::test::count_allocations([] { new_fails(false); }), 1);
}

}  // namespace
