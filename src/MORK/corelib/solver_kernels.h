// The vector algebra the Krylov methods share, written once over the value type (double or
// std::complex<double>, viewing a vec's storage as n values), and the work vectors of one run.
// Dot products are the unconjugated bilinear form; norms are Euclidean.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <type_traits>

#include "MORK/corelib/mork_runtime.h"
#include "MORK/corelib/vec.h"

namespace vdx::mork::krylov {

template <class T>
inline constexpr bool is_complex_v = !std::is_same_v<T, double>;

template <class T>
T* values(vec* v) {
  return reinterpret_cast<T*>(v->v);
}
template <class T>
const T* values(const vec* v) {
  return reinterpret_cast<const T*>(v->v);
}

inline double abs2(double z) { return z * z; }
inline double abs2(std::complex<double> z) { return z.real() * z.real() + z.imag() * z.imag(); }

// sum x_i y_i, never conjugated.
template <class T>
T dot(const vec* x, const vec* y) {
  const T* a = values<T>(x);
  const T* b = values<T>(y);
  T s{};
  for (std::int32_t i = 0; i < x->n; ++i) s += a[i] * b[i];
  return s;
}

template <class T>
double norm2(const vec* x) {
  const T* a = values<T>(x);
  double s = 0.0;
  for (std::int32_t i = 0; i < x->n; ++i) s += abs2(a[i]);
  return std::sqrt(s);
}

// y := y + a x
template <class T>
void axpy(vec* y, T a, const vec* x) {
  T* yv = values<T>(y);
  const T* xv = values<T>(x);
  for (std::int32_t i = 0; i < y->n; ++i) yv[i] += a * xv[i];
}

// y := a x + b y
template <class T, class U>
void axpby(vec* y, T a, const vec* x, U b) {
  T* yv = values<T>(y);
  const T* xv = values<T>(x);
  for (std::int32_t i = 0; i < y->n; ++i) yv[i] = a * xv[i] + b * yv[i];
}

// y := a x
template <class T>
void scaled_copy(vec* y, T a, const vec* x) {
  T* yv = values<T>(y);
  const T* xv = values<T>(x);
  for (std::int32_t i = 0; i < y->n; ++i) yv[i] = a * xv[i];
}

template <class T>
void set_zero(vec* y) {
  T* yv = values<T>(y);
  for (std::int32_t i = 0; i < y->n; ++i) yv[i] = T{};
}

// A work vector of one run, released however the run ends.
class Work {
 public:
  Work() = default;
  Work(std::int32_t n, bool cpx) : v_(vec_new_zero(static_cast<std::uint32_t>(n), cpx ? 1 : 0)) {}
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;
  ~Work() { vec_release(v_); }
  vec* get() const { return v_; }
  operator vec*() const { return v_; }
  vec* operator->() const { return v_; }

 private:
  vec* v_ = nullptr;
};

}  // namespace vdx::mork::krylov
