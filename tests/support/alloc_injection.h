// Allocation-failure injection for tests. The test program replaces the global operator new
// and new[] (every form: plain, nothrow, aligned, aligned nothrow) with a counting version,
// and installs the same counter as the library's allocation probe, so that the handle
// arrays, the mapped large arrays and the graph kit's C-style arrays count (and fail) with
// them. Nothing counts or fails unless an InjectedAllocationFailure is alive: arm it around
// the library call alone, so that the test framework's own allocations stay untouched.
//
// Allocations are counted on every thread from the moment the guard is made.
#pragma once

#include <cstdint>
#include <functional>

namespace vdx::test {

enum class InjectionMode {
  count_only,  // count, fail nothing
  once,        // the k-th allocation fails, the later ones succeed
  from_k_on,   // the k-th allocation and every one after it fail
};

class InjectedAllocationFailure {
 public:
  // Arms the counter: with `once` or `from_k_on`, allocation k (1-based) fails.
  InjectedAllocationFailure(InjectionMode mode, std::int64_t k);
  InjectedAllocationFailure() : InjectedAllocationFailure(InjectionMode::count_only, 0) {}
  InjectedAllocationFailure(const InjectedAllocationFailure&) = delete;
  InjectedAllocationFailure& operator=(const InjectedAllocationFailure&) = delete;
  // Disarms.
  ~InjectedAllocationFailure();

  // Allocations counted so far, and how many of them were made to fail.
  std::int64_t allocations() const;
  std::int64_t failures() const;
};

// The number of allocations that `body` makes (counted as above).
std::int64_t count_allocations(const std::function<void()>& body);

}  // namespace vdx::test
