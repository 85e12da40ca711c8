// Storage for the library's largest arrays (the factor values, gigabytes on large problems).
//
// LargeArrayAllocator<T> is a standard allocator with two differences from std::allocator:
//  - an array of at least kLargeArrayBytes is mapped directly from the system, whose fresh
//    pages are zero, and returned to it when freed;
//  - every array it hands out is zero-filled (a smaller array is cleared when allocated), and
//    growing a vector without a value (resize(n)) constructs nothing: the elements are left as
//    the zero bytes they are, which is the value 0 of the arithmetic types and std::complex.
// So a vector resized from empty holds zeros without a pass over its memory, and its pages are
// first touched (one page fault each, slow on a virtual machine) by whoever first writes them:
// in the parallel factorizations, the threads that load the supernodes, at once.
//
// The mapping asks for no transparent huge pages: where the system grants them only on
// request it compacts memory to find them at the first touch, and that stalled the
// factorization more than the fewer page faults saved (measured on this project's machines).
//
// Only for types whose all-zero bytes are their zero value and that need no destructor.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include <sys/mman.h>

#include "core/allocation_hook.h"

namespace vdx::core {

inline constexpr std::size_t kLargeArrayBytes = std::size_t{4} << 20;
inline constexpr std::align_val_t kSmallAlignment{64};

template <class T>
class LargeArrayAllocator {
 public:
  using value_type = T;
  static_assert(std::is_trivially_destructible_v<T> && std::is_trivially_copyable_v<T>,
                "LargeArrayAllocator holds plain values only");

  LargeArrayAllocator() noexcept = default;
  template <class U>
  LargeArrayAllocator(const LargeArrayAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= kLargeArrayBytes) {
      if (allocation_refused()) throw std::bad_alloc();
      void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (p == MAP_FAILED) throw std::bad_alloc();
      return static_cast<T*>(p);
    }
    void* p = ::operator new(bytes == 0 ? 1 : bytes, kSmallAlignment);
    std::memset(p, 0, bytes);
    return static_cast<T*>(p);
  }

  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes >= kLargeArrayBytes) {
      munmap(p, bytes);
      return;
    }
    ::operator delete(p, kSmallAlignment);
  }

  // resize(n) adds elements without a value: nothing is written, the bytes stay zero.
  template <class U>
  void construct(U*) noexcept {}
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  template <class U>
  bool operator==(const LargeArrayAllocator<U>&) const noexcept {
    return true;
  }
};

// A vector over that storage.
template <class T>
using LargeArray = std::vector<T, LargeArrayAllocator<T>>;

}  // namespace vdx::core
