// Allocation of the arrays that live in the handle. Every array the driver keeps for the
// caller goes through here, so that a failed allocation becomes error -2 with the internal
// code of its memory area, and so that tests can make the k-th allocation fail.
#pragma once

#include <cstddef>

namespace vdx::driver {

// Allocates bytes (at least 1) of zeroed memory; null when the system has none left or when
// a failure was injected for this allocation.
void* handle_allocate(std::size_t bytes) noexcept;

// Frees the array of a slot unless the slot is empty or holds the empty marker, then sets
// the slot to 0.
void handle_release(void*& slot) noexcept;

// Size of an allocation in kilobytes as the memory statistics count it: bytes / 1024 + 1.
inline long long kilobytes(std::size_t bytes) noexcept { return static_cast<long long>(bytes / 1024 + 1); }

namespace testing {
// Makes the k-th handle allocation from now on fail (k >= 1); 0 switches the injection off.
void fail_allocation_at(int k) noexcept;
}  // namespace testing

}  // namespace vdx::driver
