// A test hook on the allocations that do not go through operator new: the mapped storage of
// the large arrays, the handle arrays and the C-style arrays of the graph kit. A test that
// makes allocations fail installs a probe; each of those allocations asks it first and fails
// (as the system would, with a null or std::bad_alloc) when the probe says so. Without a
// probe the check is one relaxed load.
#pragma once

#include <atomic>

namespace vdx::core {

// Answers whether the allocation about to be made is to fail. Called from any thread.
using AllocationProbe = bool (*)() noexcept;

namespace detail {
extern std::atomic<AllocationProbe> allocation_probe;
}

// Installs the probe (null removes it).
inline void set_allocation_probe(AllocationProbe probe) noexcept { detail::allocation_probe.store(probe); }

// True when a probe is installed and refuses this allocation.
inline bool allocation_refused() noexcept {
  const AllocationProbe probe = detail::allocation_probe.load(std::memory_order_relaxed);
  return probe != nullptr && probe();
}

}  // namespace vdx::core
