// Work arrays of one solve that are left uninitialized: the private subtree buffers of the
// one-column scheme (ndomains x n entries, of which the scheme clears and touches only the
// separator rows), so that a solve neither clears nor maps memory it never uses.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <type_traits>

namespace vdx::solve {

// n entries of T (float, or double and std::complex<double> held as doubles) without initial
// values. Throws std::bad_alloc like a vector when the memory cannot be had.
template <class T>
class SolveBuffer {
  using Unit = std::conditional_t<sizeof(T) % sizeof(double) == 0, double, T>;
  static_assert(std::is_trivial_v<Unit> && sizeof(T) % sizeof(Unit) == 0, "held as plain units");
  static constexpr std::size_t kPer = sizeof(T) / sizeof(Unit);

 public:
  explicit SolveBuffer(std::size_t n) : storage_(new Unit[(n < 1 ? 1 : n) * kPer]), size_(n < 1 ? 1 : n) {}
  T* data() const noexcept { return reinterpret_cast<T*>(storage_.get()); }
  std::size_t size() const noexcept { return size_; }
  std::span<T> span() const noexcept { return {data(), size_}; }

 private:
  std::unique_ptr<Unit[]> storage_;
  std::size_t size_;
};

}  // namespace vdx::solve
