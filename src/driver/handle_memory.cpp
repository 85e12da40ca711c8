/*
 * Hands out and frees the handle's zeroed arrays, with a process-wide atomic countdown that can
 * force one allocation to fail.
 */
#include "driver/handle_memory.h"

#include <atomic>
#include <cstdlib>

#include "core/allocation_hook.h"
#include "driver/control_block.h"

namespace vdx::driver {

namespace {
std::atomic<int> allocations_until_failure{0};
}

void* handle_allocate(std::size_t bytes) noexcept {
  // With k = 3 the calls fetch 3, 2, 1; the third fails and leaves 0, disarming the countdown.
  if (allocations_until_failure.load() > 0 && allocations_until_failure.fetch_sub(1) == 1) return nullptr;
  if (core::allocation_refused()) return nullptr;
  return std::calloc(bytes > 0 ? bytes : 1, 1);
}

void handle_release(void*& slot) noexcept {
  if (slot && !holds_sentinel(slot)) std::free(slot);
  slot = nullptr;
}

void testing::fail_allocation_at(int k) noexcept { allocations_until_failure.store(k > 0 ? k : 0); }

}  // namespace vdx::driver
