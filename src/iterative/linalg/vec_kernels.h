// Fused sweeps over real vectors for the Gram-Schmidt loops of the Krylov methods and the
// dense kit. A sum is taken in four partial sums (entry i into sum i mod 4, added as
// (s0 + s1) + (s2 + s3)), which keeps four additions in flight where one running sum would
// wait for each addition to finish; the result differs from the running sum by rounding only.
#pragma once

#include <cstdint>

namespace vdx::mork::vec_detail {

// sum_i a_i b_i.
inline double dot4(const double* a, const double* b, std::int64_t n) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  std::int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
    s0 += a[i] * b[i];
    s1 += a[i + 1] * b[i + 1];
    s2 += a[i + 2] * b[i + 2];
    s3 += a[i + 3] * b[i + 3];
  }
  for (; i < n; ++i) s0 += a[i] * b[i];
  return (s0 + s1) + (s2 + s3);
}

// w_i := value(i) for every i, and returns sum_i w_i u_i of the new w (u = null: sum_i w_i^2)
// in the same sweep. value(i) may read w_i (it is written after).
template <class Value>
inline double assign_and_dot(double* w, Value value, const double* u, std::int64_t n) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  const double* t = u ? u : w;
  std::int64_t i = 0;
  for (; i + 4 <= n; i += 4) {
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
  for (; i < n; ++i) {
    const double wi = value(i);
    w[i] = wi;
    s0 += wi * t[i];
  }
  return (s0 + s1) + (s2 + s3);
}

// w := w - h v, and returns sum_i w_i u_i of the updated w (u = null: sum_i w_i^2), in the
// same sweep: the step of modified Gram-Schmidt that subtracts one basis vector and forms the
// next coefficient (or the norm) on the result.
inline double subtract_and_dot(double* w, const double* v, double h, const double* u, std::int64_t n) {
  const auto subtract = [w, v, h](std::int64_t i) { return w[i] - h * v[i]; };
  return assign_and_dot(w, subtract, u, n);
}

}  // namespace vdx::mork::vec_detail
