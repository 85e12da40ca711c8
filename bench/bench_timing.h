// What the benchmark programs share to time a call: the best of several runs, and the count of
// the iterative library's allocator calls while a call runs.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>

#include "core/allocation_hook.h"

namespace vdx::bench {

// Best wall-clock seconds of `repeat` runs of body (prepare runs before each, untimed).
inline double best_of(int repeat, const std::function<void()>& body, const std::function<void()>& prepare = [] {}) {
  double best = 1e300;
  for (int r = 0; r < repeat; ++r) {
    prepare();
    const auto t0 = std::chrono::steady_clock::now();
    body();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

// The calls of the library's allocator (the _mork_ allocators ask the probe first) made by body.
inline long allocator_calls(const std::function<void()>& body) {
  static std::atomic<long> calls{0};
  calls = 0;
  vdx::core::set_allocation_probe(+[]() noexcept {
    calls.fetch_add(1, std::memory_order_relaxed);
    return false;
  });
  body();
  vdx::core::set_allocation_probe(nullptr);
  return calls.load();
}

}  // namespace vdx::bench
