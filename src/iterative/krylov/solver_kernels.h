// The vector algebra the Krylov methods share, written once over the value type (double or
// std::complex<double>, viewing a vec's storage as n values), and the work vectors of one run.
// Dot products are the unconjugated bilinear form; norms are Euclidean. Every loop runs on the
// library's threads, its sums over fixed blocks (vec_kernels.h): the same bits on every count.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <type_traits>

#include "iterative/runtime/mork_runtime.h"
#include "iterative/precon/precon.h"
#include "iterative/linalg/smat_internal.h"
#include "iterative/linalg/vec.h"
#include "iterative/linalg/vec_kernels.h"

namespace vdx::mork::krylov {

// A vector with its title in the log, at the detailed level only.
inline void dump(const char* title, const vec* v) {
  if (mork_debug_get_level() < 2) return;
  _mork_print_stat_msg("%s", title);
  vec_print(v);
}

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
  return vec_detail::block_sum<T>(x->n, [a, b](std::int64_t lo, std::int64_t hi) {
    T s{};
    for (std::int64_t i = lo; i < hi; ++i) s += a[i] * b[i];
    return s;
  });
}

template <class T>
double norm2(const vec* x) {
  const T* a = values<T>(x);
  const double s = vec_detail::block_sum<double>(x->n, [a](std::int64_t lo, std::int64_t hi) {
    double t = 0.0;
    for (std::int64_t i = lo; i < hi; ++i) t += abs2(a[i]);
    return t;
  });
  // A sum that underflowed or overflowed is formed again in the scaled form.
  return vec_norm_from_squares(s, x->v, static_cast<std::size_t>(x->n) * (is_complex_v<T> ? 2u : 1u));
}

// Two sums of one sweep, added entry by entry (the partial of a block_sum).
template <class A, class B>
struct SumPair {
  A first{};
  B second{};
  SumPair operator+(const SumPair& o) const noexcept { return {first + o.first, second + o.second}; }
};

// y := y + a x
template <class T>
void axpy(vec* y, T a, const vec* x) {
  T* yv = values<T>(y);
  const T* xv = values<T>(x);
  vec_detail::for_ranges(y->n, [=](std::int64_t lo, std::int64_t hi) {
    for (std::int64_t i = lo; i < hi; ++i) yv[i] += a * xv[i];
  });
}

// y := a x + b y
template <class T, class U>
void axpby(vec* y, T a, const vec* x, U b) {
  T* yv = values<T>(y);
  const T* xv = values<T>(x);
  vec_detail::for_ranges(y->n, [=](std::int64_t lo, std::int64_t hi) {
    for (std::int64_t i = lo; i < hi; ++i) yv[i] = a * xv[i] + b * yv[i];
  });
}

// y := a x
template <class T>
void scaled_copy(vec* y, T a, const vec* x) {
  T* yv = values<T>(y);
  const T* xv = values<T>(x);
  vec_detail::for_ranges(y->n, [=](std::int64_t lo, std::int64_t hi) {
    for (std::int64_t i = lo; i < hi; ++i) yv[i] = a * xv[i];
  });
}

template <class T>
void set_zero(vec* y) {
  T* yv = values<T>(y);
  vec_detail::for_ranges(y->n, [=](std::int64_t lo, std::int64_t hi) {
    for (std::int64_t i = lo; i < hi; ++i) yv[i] = T{};
  });
}

// y := A x, as smat_vecmul forms it, and d[c] := sum_i w[c]_i y_i for each of the N vectors
// w[c] (null: y itself), taken while the product completes each y_i: the very sums dot<T>
// forms after the product, without its pass over the vectors.
template <class T, int N>
void product_dots(vec* y, const smat* A, const vec* x, const vec* const (&w)[N], T (&d)[N]) {
  VANDRIX_MORK_CHECK(A != nullptr && x != nullptr && y != nullptr);
  VANDRIX_MORK_CHECK(A->a != nullptr);
  VANDRIX_MORK_CHECK(A->n == static_cast<std::uint32_t>(x->n));
  VANDRIX_MORK_CHECK(A->m == static_cast<std::uint32_t>(y->n));
  VANDRIX_MORK_CHECK(x->is_complex == A->is_complex && y->is_complex == A->is_complex);
  VANDRIX_MORK_CHECK((A->is_complex != 0) == is_complex_v<T>);
  VANDRIX_MORK_CHECK(y->v != x->v);
  struct Sums {
    T d[N];
    Sums operator+(const Sums& o) const noexcept {
      Sums r;
      for (int c = 0; c < N; ++c) r.d[c] = d[c] + o.d[c];
      return r;
    }
  };
  struct Rows {
    const T* w[N];
  } rows;
  T* yv = values<T>(y);
  for (int c = 0; c < N; ++c) {
    if (w[c]) VANDRIX_MORK_CHECK(w[c]->n == y->n && w[c]->is_complex == y->is_complex);
    rows.w[c] = w[c] ? values<T>(w[c]) : yv;
  }
  const T* a = reinterpret_cast<const T*>(A->a);
  const smat_detail::Twin* twin = smat_detail::twin_of(A, false);
  if (twin) smat_detail::count_twin_product();
  bool each = true;
  const Sums sums = vdx::mork::smat_detail::product_sums(
      A, a, values<T>(x), yv, Sums{},
      [rows](Sums& s, std::int64_t i, const T& yi) {
        for (int c = 0; c < N; ++c) s.d[c] += rows.w[c][i] * yi;
      },
      each, twin);
  for (int c = 0; c < N; ++c) {
    d[c] = sums.d[c];
    if (!each) {
      const T* wc = rows.w[c];
      d[c] = vec_detail::block_sum<T>(y->n, [wc, yv](std::int64_t lo, std::int64_t hi) {
        T s{};
        for (std::int64_t i = lo; i < hi; ++i) s += wc[i] * yv[i];
        return s;
      });
    }
  }
}

// sum_i w_i y_i of y := A x, as above.
template <class T>
T product_dot(vec* y, const smat* A, const vec* x, const vec* w) {
  const vec* const ws[1] = {w};
  T d[1];
  product_dots<T, 1>(y, A, x, ws, d);
  return d[0];
}

// The inverted diagonal when P is a set-up diagonal preconditioner for vectors like b, else
// null: a method may then apply it within its own sweeps (diag_times) instead of a pass of
// its own, writing the apply's log line (diag_apply_note) where the apply would have run.
inline const double* diag_inverse(const precon* P, const vec* b) {
  const vec* M = vdx::mork::precon_diag_inverse(P);
  if (!M || M->n != b->n || M->is_complex != b->is_complex) return nullptr;
  return M->v;
}
template <class T>
const T* diag_inverse_as(const precon* P, const vec* b) {
  return reinterpret_cast<const T*>(diag_inverse(P, b));
}

// z := M^-1 r with z started from zero, so that a kind whose apply sweeps from the current
// content of z (SOR) applies the same linear operator at every step. No P: z := r.
inline void apply_precon(vec* z, precon* P, const vec* r) {
  if (P) {
    double* zv = z->v;
    vec_detail::for_ranges(static_cast<std::int64_t>(z->n) * (z->is_complex ? 2 : 1),
                           [zv](std::int64_t lo, std::int64_t hi) {
                             for (std::int64_t i = lo; i < hi; ++i) zv[i] = 0.0;
                           });
  }
  vdx::mork::solve_precon(z, P, r);
}

// The last N reduction rates of a residual: the steps no longer improve when noimp of them
// lie within 0.001 of 1 (within 0.01 once the relative residual is at most 1e-8).
template <int N>
struct RateRing {
  double rates[N] = {};
  int pos = 0;
  // Records step k's rate (k from 1). True when the ring is full and at least noimp of its
  // rates are near 1; count is then their number.
  bool stalled(int k, double rate, double relres, int noimp, int& count) {
    if (k <= N) {
      rates[k - 1] = rate;
      return false;
    }
    rates[pos] = rate;
    pos = (pos + 1) % N;
    const double near = relres > 1e-8 ? 0.001 : 0.01;
    count = 0;
    for (double r : rates)
      if (std::fabs(r - 1.0) < near) ++count;
    return count >= noimp;
  }
};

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
