// What the files of the lean records share and nobody else includes: the guard that frees
// a pointer of the runtime on scope exit and the check that reports through the runtime.
#pragma once

#include "core/lean_runtime.h"

namespace vdx::core::records_impl {

// Frees a pointer of the runtime on scope exit unless released.
template <class T>
struct Owned {
  const TypesRuntime& rt;
  T* p = nullptr;
  Owned(const TypesRuntime& r, T* q) : rt(r), p(q) {}
  ~Owned() {
    if (p) rt.release(p);
  }
  T* release() noexcept {
    T* q = p;
    p = nullptr;
    return q;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
};

}  // namespace vdx::core::records_impl

#define VANDRIX_TYPES_CHECK(rt, cond, text, routine)         \
  do {                                                       \
    if (!(cond)) ::vdx::core::fail_check((rt), text, routine); \
  } while (0)
