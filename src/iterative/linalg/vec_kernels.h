// Fused sweeps over real vectors for the Gram-Schmidt loops of the Krylov methods and the
// dense kit, and the threaded loops every vector kernel of the library runs on.
//
// Threads and sums. An element-wise loop splits [0, n) over up to mork_threads() threads, as
// many as a sum over the same n takes (one a block of kRowGrain entries): every entry is formed
// as on one thread, and the loops and sums of a step keep one team size (a change of team size
// between two parallel regions costs the OpenMP runtime more than such a loop). A sum is formed
// over the fixed blocks of kSumBlock entries, each block's sum as the sequential sweep forms
// it, and the block sums are added in block order: the same bits on every thread count, and a
// vector of at most kSumBlock entries sums exactly as one sweep.
//
// Within a sweep of dot4 and its fused forms a sum is taken in four partial sums (entry i into
// sum i mod 4, added as (s0 + s1) + (s2 + s3)), which keeps four additions in flight where one
// running sum would wait for each addition to finish; the result differs from the running sum
// by rounding only.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/vector_kernels.h"
#include "iterative/runtime/mork_runtime.h"

namespace vdx::mork::vec_detail {

// Entries of one block of a sum (a multiple of 4, so that dot4's lanes stay as they are).
inline constexpr std::int64_t kSumBlock = 8192;
// Entries of an element-wise loop a thread is added for (kSumBlock: the team of the sums).
inline constexpr std::int64_t kRowGrain = kSumBlock;

// body(begin, end) over a split of [0, n) on the library's threads: one thread for every
// kRowGrain entries begun, at most mork_threads().
template <class Body>
void for_ranges(std::int64_t n, Body&& body) noexcept {
  if (n <= 0) return;
  const std::int64_t team = std::min<std::int64_t>(mork_threads(), (n - 1) / kRowGrain + 1);
  vdx::core::for_each_block(n, static_cast<int>(team), 1, body);
}

// The sum over the fixed blocks of partial(begin, end) -> R, added in block order with +.
template <class R, class Partial>
R block_sum(std::int64_t n, Partial&& partial) noexcept {
  return vdx::core::sum_fixed_blocks<R>(n, mork_threads(), kSumBlock, partial,
                                        [](const R& s, const R& t) { return s + t; });
}

// w_i := value(i) for i in [b, e), and returns sum_i w_i t_i of the new w over the range.
template <class Value>
inline double assign_and_dot_range(double* w, const Value& value, const double* t, std::int64_t b,
                                   std::int64_t e) noexcept {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  std::int64_t i = b;
  for (; i + 4 <= e; i += 4) {
    const double w0 = value(i), w1 = value(i + 1), w2 = value(i + 2), w3 = value(i + 3);
    w[i] = w0;
    w[i + 1] = w1;
    w[i + 2] = w2;
    w[i + 3] = w3;
    s0 += w0 * t[i];
    s1 += w1 * t[i + 1];
    s2 += w2 * t[i + 2];
    s3 += w3 * t[i + 3];
  }
  for (; i < e; ++i) {
    const double wi = value(i);
    w[i] = wi;
    s0 += wi * t[i];
  }
  return (s0 + s1) + (s2 + s3);
}

// sum_i a_i b_i.
inline double dot4(const double* a, const double* b, std::int64_t n) {
  return block_sum<double>(n, [a, b](std::int64_t lo, std::int64_t hi) {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    std::int64_t i = lo;
    for (; i + 4 <= hi; i += 4) {
      s0 += a[i] * b[i];
      s1 += a[i + 1] * b[i + 1];
      s2 += a[i + 2] * b[i + 2];
      s3 += a[i + 3] * b[i + 3];
    }
    for (; i < hi; ++i) s0 += a[i] * b[i];
    return (s0 + s1) + (s2 + s3);
  });
}

// w_i := value(i) for every i, and returns sum_i w_i u_i of the new w (u = null: sum_i w_i^2)
// in the same sweep. value(i) may read w_i (it is written after) and is called from the
// library's threads.
template <class Value>
inline double assign_and_dot(double* w, Value value, const double* u, std::int64_t n) {
  const double* t = u ? u : w;
  return block_sum<double>(
      n, [w, &value, t](std::int64_t lo, std::int64_t hi) { return assign_and_dot_range(w, value, t, lo, hi); });
}

// w := w - h v, and returns sum_i w_i u_i of the updated w (u = null: sum_i w_i^2), in the
// same sweep: the step of modified Gram-Schmidt that subtracts one basis vector and forms the
// next coefficient (or the norm) on the result.
inline double subtract_and_dot(double* w, const double* v, double h, const double* u, std::int64_t n) {
  const auto subtract = [w, v, h](std::int64_t i) { return w[i] - h * v[i]; };
  return assign_and_dot(w, subtract, u, n);
}

}  // namespace vdx::mork::vec_detail
