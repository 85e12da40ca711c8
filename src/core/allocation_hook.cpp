/*
 * Defines the one shared probe pointer, null at start so that no allocation is refused.
 */
#include "core/allocation_hook.h"

namespace vdx::core::detail {

std::atomic<AllocationProbe> allocation_probe{nullptr};

}  // namespace vdx::core::detail
