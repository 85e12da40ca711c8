// Work arrays of one solve that are left uninitialized: the private subtree buffers of the
// one-column scheme (ndomains x n entries, of which the scheme clears and touches only the
// separator rows), so that a solve neither clears nor maps memory it never uses.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

namespace vdx::solve {

// n entries of T (double or std::complex<double>, held as doubles) without initial values.
// Throws std::bad_alloc like a vector when the memory cannot be had.
template <class T>
class SolveBuffer {
  static_assert(sizeof(T) % sizeof(double) == 0, "held as doubles");
  static constexpr std::size_t kPer = sizeof(T) / sizeof(double);

 public:
  explicit SolveBuffer(std::size_t n) : storage_(new double[(n < 1 ? 1 : n) * kPer]), size_(n < 1 ? 1 : n) {}
  T* data() const noexcept { return reinterpret_cast<T*>(storage_.get()); }
  std::size_t size() const noexcept { return size_; }
  std::span<T> span() const noexcept { return {data(), size_}; }

 private:
  std::unique_ptr<double[]> storage_;
  std::size_t size_;
};

}  // namespace vdx::solve
