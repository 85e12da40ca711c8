// Dense real and complex vectors of the iterative library (see vec.h).
#include "iterative/linalg/vec.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "iterative/runtime/mork_runtime.h"
#include "iterative/runtime/prioq.h"
#include "iterative/linalg/vec_kernels.h"

namespace {

// Stored doubles of a vector: n, or 2n when complex.
std::size_t stored(const vec* v) noexcept {
  // Widening n before the doubling keeps 2n out of 32-bit signed arithmetic: a complex vector of
  // 1500000000 entries has 3000000000 doubles, more than an int32 holds.
  return static_cast<std::size_t>(v->n) * (v->is_complex == 1 ? 2u : 1u);
}

// Allocates the record first and the value array second, and hands both to the caller, who gives
// them back through vec_release. Unless zeroed is set, the values are not initialised here and
// must be written before they are read.
vec* make(std::uint32_t n, int is_complex, bool zeroed) {
  // n and capacity are stored as int32, so a larger count would turn negative in the casts below.
  VANDRIX_MORK_CHECK(n <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()));
  vec* v = static_cast<vec*>(_mork_malloc(1, sizeof(vec)));
  const std::size_t count = static_cast<std::size_t>(n) * (is_complex ? 2u : 1u);
  try {
    v->v = static_cast<double*>(zeroed ? _mork_calloc(count, sizeof(double)) : _mork_malloc(count, sizeof(double)));
  } catch (...) {
    // The record is already allocated when the array allocation throws, and nothing else points to
    // it yet, so it is freed here before the exception goes on.
    _mork_free(v);
    throw;
  }
  v->n = static_cast<std::int32_t>(n);
  // Capacity counts entries, not doubles: a complex vector of 5 entries has capacity 5 and 10
  // stored doubles. vec_resize relies on this when it compares capacity with n.
  v->capacity = static_cast<std::int32_t>(n);
  v->is_complex = is_complex ? 1 : 0;
  return v;
}

// Takes over the caller's array without copying it. vec_release later passes the pointer to
// _mork_free, so the array must come from the matching allocator and must not be freed elsewhere.
// For a complex vector it holds n interleaved (re, im) pairs, that is 2n doubles.
vec* wrap(std::uint32_t n, double* data, int is_complex) {
  VANDRIX_MORK_CHECK(n <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()));
  vec* v = static_cast<vec*>(_mork_malloc(1, sizeof(vec)));
  v->n = static_cast<std::int32_t>(n);
  v->v = data;
  v->capacity = static_cast<std::int32_t>(n);
  v->is_complex = is_complex;
  return v;
}

// Modulus of entry k.
double modulus(const vec* v, std::int32_t k) noexcept {
  if (v->is_complex == 0) return std::fabs(v->v[k]);
  const double re = v->v[2 * k], im = v->v[2 * k + 1];
  return std::sqrt(re * re + im * im);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Construction and release.
vec* vec_new(std::uint32_t n) { return make(n, 0, false); }
vec* vec_new_cpx(std::uint32_t n) { return make(n, 1, false); }
// Any nonzero flag becomes 1 here, since the rest of the code compares is_complex with exactly 0
// or 1.
vec* vec_new_zero(std::uint32_t n, int complex_flag) { return make(n, complex_flag != 0, true); }
vec* vec_new_zero_cpx(std::uint32_t n) { return make(n, 1, true); }
vec* vec_new_from(std::uint32_t n, double* data) { return wrap(n, data, 0); }
vec* vec_new_from_cpx(std::uint32_t n, double* data) { return wrap(n, data, 1); }

// Fills in a record the caller already has and allocates no values. Length n is set while capacity
// stays 0, so the values may not be touched until vec_resize, which takes its growing branch for
// any n above 0. An array the record held before is not freed, only forgotten.
void vec_init(vec* record, std::uint32_t n) {
  VANDRIX_MORK_CHECK(record != nullptr);
  VANDRIX_MORK_CHECK(n <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()));
  record->n = static_cast<std::int32_t>(n);
  record->v = nullptr;
  record->capacity = 0;
  record->is_complex = 0;
}

// Changes the length and reallocates only when n exceeds the capacity. Shrinking keeps the array:
// with capacity 10, going to 4 and then to 8 allocates nothing, and entries 4 to 7 hold whatever
// was there before. Entries gained by growing are not set here either.
void vec_resize(vec* v, std::uint32_t n) {
  VANDRIX_MORK_CHECK(v != nullptr);
  VANDRIX_MORK_CHECK(v->is_complex == 0 || v->is_complex == 1);
  VANDRIX_MORK_CHECK(n <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()));
  if (n > static_cast<std::uint32_t>(v->capacity)) {
    // The array may move, so pointers to the old v->v must not be kept across a resize. If the
    // call throws, n and capacity still describe the old array, because they are updated after it.
    v->v = static_cast<double*>(
        _mork_realloc(v->v, static_cast<std::size_t>(n) * (v->is_complex ? 2u : 1u), sizeof(double)));
    v->capacity = static_cast<std::int32_t>(n);
  }
  v->n = static_cast<std::int32_t>(n);
}

// Frees the values and then the record itself, so the record must come from the same allocator, as
// those of make and wrap do. A record embedded in another object or on the stack must not be
// passed. Null is accepted and does nothing.
void vec_release(vec* v) {
  if (!v) return;
  VANDRIX_MORK_CHECK(v->is_complex == 0 || v->is_complex == 1);
  _mork_free(v->v);
  _mork_free(v);
}

void vec_free(vec* v) { vec_release(v); }

// ---------------------------------------------------------------------------------------
// Copies and fills.
namespace {

// to[0 .. m) := from[0 .. m), on the library's threads unless the two overlap.
void copy_doubles(double* to, const double* from, std::size_t m) noexcept {
  // The early return also keeps null pointers of empty vectors away from memcpy and memmove.
  if (m == 0 || to == from) return;
  // The addresses are compared as integers because ordering pointers into unrelated arrays is
  // unspecified in C++.
  const auto t = reinterpret_cast<std::uintptr_t>(to), f = reinterpret_cast<std::uintptr_t>(from);
  const std::uintptr_t bytes = m * sizeof(double);
  // Half-open byte ranges that merely touch count as disjoint. Overlapping ones go to a single
  // memmove, since a split copy could let one range overwrite source values that another has yet
  // to read.
  if (t + bytes <= f || f + bytes <= t)
    vdx::mork::vec_detail::for_ranges(static_cast<std::int64_t>(m), [=](std::int64_t lo, std::int64_t hi) {
      std::memcpy(to + lo, from + lo, static_cast<std::size_t>(hi - lo) * sizeof(double));
    });
  else
    std::memmove(to, from, m * sizeof(double));
}

}  // namespace

// Copies by kind. A null dst gives a new vector of src's kind, which the caller owns; equal kinds
// copy the stored doubles as they are; a real src widens into a complex dst. Whatever the branch,
// the destination is returned, so callers should use the result rather than the pointer they
// passed.
vec* vec_copy(vec* dst, const vec* src) {
  VANDRIX_MORK_CHECK(src != nullptr);
  VANDRIX_MORK_CHECK(src->is_complex == 0 || src->is_complex == 1);
  if (!dst) {
    dst = make(static_cast<std::uint32_t>(src->n), src->is_complex, false);
    copy_doubles(dst->v, src->v, stored(src));
    return dst;
  }
  VANDRIX_MORK_CHECK(dst->is_complex == 0 || dst->is_complex == 1);
  // A complex vector has no real copy: the destination stays as it is.
  if (src->is_complex == 1 && dst->is_complex == 0) return dst;
  VANDRIX_MORK_CHECK(dst->n == src->n);
  if (src->is_complex == dst->is_complex) {
    copy_doubles(dst->v, src->v, stored(src));
  } else {
    // Real into complex: entry k goes to slot 2k with a zero imaginary part, so {5, 7} becomes {5,
    // 0, 7, 0}.
    for (std::int32_t k = 0; k < dst->n; ++k) {
      dst->v[2 * k] = src->v[k];
      dst->v[2 * k + 1] = 0.0;
    }
  }
  return dst;
}

// The length and kind come from dst, so data must hold n doubles for a real vector and 2n
// interleaved ones for a complex vector.
void vec_copy_from(vec* dst, const double* data) {
  VANDRIX_MORK_CHECK(dst != nullptr);
  VANDRIX_MORK_CHECK(dst->is_complex == 0 || dst->is_complex == 1);
  if (dst->n > 0) copy_doubles(dst->v, data, stored(dst));
}

// A complex vector gets x + 0i in every entry, so stale imaginary parts do not survive the fill.
vec* vec_set(vec* v, double x) {
  VANDRIX_MORK_CHECK(v != nullptr);
  VANDRIX_MORK_CHECK(v->is_complex == 0 || v->is_complex == 1);
  if (v->is_complex == 1) {
    for (std::int32_t k = 0; k < v->n; ++k) {
      v->v[2 * k] = x;
      v->v[2 * k + 1] = 0.0;
    }
  } else {
    for (std::int32_t k = 0; k < v->n; ++k) v->v[k] = x;
  }
  return v;
}

void vec_set_cpx(vec* v, double re, double im) {
  VANDRIX_MORK_CHECK(v != nullptr);
  VANDRIX_MORK_CHECK(v->is_complex == 1);
  for (std::int32_t k = 0; k < v->n; ++k) {
    v->v[2 * k] = re;
    v->v[2 * k + 1] = im;
  }
}

void vec_clear(vec* v) {
  VANDRIX_MORK_CHECK(v != nullptr);
  VANDRIX_MORK_CHECK(v->is_complex == 0 || v->is_complex == 1);
  // All-zero bytes are +0.0 in IEEE doubles. The test on n keeps memset away from the null array
  // of an empty record set up by vec_init.
  if (v->n > 0) std::memset(v->v, 0, stored(v) * sizeof(double));
}

// Draws one std::rand value per entry, in index order, so a sequence can be repeated through
// std::srand. Complex entries also use one draw and get a zero imaginary part.
void vec_rand(vec* v) {
  VANDRIX_MORK_CHECK(v != nullptr);
  VANDRIX_MORK_CHECK(v->is_complex == 0 || v->is_complex == 1);
  const float scale = 1.0f / 2147483648.0f;  // 2^-31
  for (std::int32_t k = 0; k < v->n; ++k) {
    // The draw is rounded to float before scaling. Where RAND_MAX is 2^31 - 1, the largest draw
    // rounds up to 2^31 and gives exactly 1.0, so the upper end of the range is included.
    const double x = static_cast<double>(static_cast<float>(std::rand()) * scale);
    if (v->is_complex == 1) {
      v->v[2 * k] = x;
      v->v[2 * k + 1] = 0.0;
    } else {
      v->v[k] = x;
    }
  }
}

vec* vec_concat(vec* dst, const vec* first, const vec* second) {
  VANDRIX_MORK_CHECK(first != nullptr && second != nullptr);
  // The sum is formed in 64 bits because two int32 lengths can exceed int32. Once the check below
  // has passed, the plain int sum used to test dst->n cannot overflow.
  const std::int64_t total = static_cast<std::int64_t>(first->n) + second->n;
  VANDRIX_MORK_CHECK(total <= std::numeric_limits<std::int32_t>::max());
  if (dst)
    VANDRIX_MORK_CHECK(dst->n == first->n + second->n);
  else
    dst = make(static_cast<std::uint32_t>(total), 0, false);
  if (first->n > 0) std::memmove(dst->v, first->v, static_cast<std::size_t>(first->n) * sizeof(double));
  if (second->n > 0)
    std::memmove(dst->v + first->n, second->v, static_cast<std::size_t>(second->n) * sizeof(double));
  return dst;
}

// ---------------------------------------------------------------------------------------
// Scaling and element-wise operations.
vec* vec_scale(vec* v, double x) {
  VANDRIX_MORK_CHECK(v != nullptr);
  VANDRIX_MORK_CHECK(v->is_complex == 0 || v->is_complex == 1);
  double* a = v->v;
  vdx::mork::vec_detail::for_ranges(static_cast<std::int64_t>(stored(v)), [=](std::int64_t lo, std::int64_t hi) {
    for (std::int64_t i = lo; i < hi; ++i) a[i] *= x;
  });
  return v;
}

// Each output depends only on the input at the same index, so dst may be src itself. An existing
// dst must match src in kind and length; a null one is allocated uninitialised and then filled
// completely.
vec* vec_copy_scaled(vec* dst, const vec* src, double x) {
  VANDRIX_MORK_CHECK(src != nullptr);
  VANDRIX_MORK_CHECK(src->is_complex == 0 || src->is_complex == 1);
  if (dst) {
    VANDRIX_MORK_CHECK(src->is_complex == dst->is_complex);
    VANDRIX_MORK_CHECK(src->n == dst->n);
  } else {
    dst = make(static_cast<std::uint32_t>(src->n), src->is_complex, false);
  }
  const double* sv = src->v;
  double* dv = dst->v;
  vdx::mork::vec_detail::for_ranges(static_cast<std::int64_t>(stored(src)), [=](std::int64_t lo, std::int64_t hi) {
    for (std::int64_t i = lo; i < hi; ++i) dv[i] = x * sv[i];
  });
  return dst;
}

vec* vec_copy_scaled_cpx(vec* dst, const vec* src, double a_re, double a_im) {
  VANDRIX_MORK_CHECK(src != nullptr);
  VANDRIX_MORK_CHECK(src->is_complex == 1);
  if (dst) {
    VANDRIX_MORK_CHECK(dst->is_complex == 1);
    VANDRIX_MORK_CHECK(src->n == dst->n);
  } else {
    dst = make(static_cast<std::uint32_t>(src->n), 1, false);
  }
  for (std::int32_t k = 0; k < src->n; ++k) {
    // Both parts are read before either is written, which lets dst be src: the second formula
    // still needs the old real part.
    const double re = src->v[2 * k], im = src->v[2 * k + 1];
    dst->v[2 * k] = a_re * re - a_im * im;
    dst->v[2 * k + 1] = a_re * im + a_im * re;
  }
  return dst;
}

namespace {

// out_k := v_k * w_k (squared: v_k * w_k * w_k) by the kind rules of the element-wise
// products: real by real, a complex entry by a real factor (both parts), complex by complex
// (the complex product). out may be v.
void scale_entries(double* out, const vec* v, const vec* w, bool squared) noexcept {
  const std::int32_t n = v->n;
  if (w->is_complex == 1) {
    for (std::int32_t k = 0; k < n; ++k) {
      // Copied to locals because out may be v, and both output parts need both old parts.
      double re = v->v[2 * k], im = v->v[2 * k + 1];
      const double wr = w->v[2 * k], wi = w->v[2 * k + 1];
      double r = re * wr - im * wi, i = re * wi + im * wr;
      // Multiplies the first product by w once more. With v = 1 + 2i and w = 3 + i, the first
      // product is 1 + 7i, and the squared form gives (1 + 7i)(3 + i) = -4 + 22i. This is w times
      // w, not the squared modulus of w.
      if (squared) {
        re = r;
        im = i;
        r = re * wr - im * wi;
        i = re * wi + im * wr;
      }
      out[2 * k] = r;
      out[2 * k + 1] = i;
    }
  } else if (v->is_complex == 1) {
    for (std::int32_t k = 0; k < n; ++k) {
      const double f = squared ? w->v[k] * w->v[k] : w->v[k];
      out[2 * k] = v->v[2 * k] * f;
      out[2 * k + 1] = v->v[2 * k + 1] * f;
    }
  } else {
    for (std::int32_t k = 0; k < n; ++k) out[k] = squared ? v->v[k] * (w->v[k] * w->v[k]) : v->v[k] * w->v[k];
  }
}

vec* copy_scale_vec(vec* dst, const vec* v, const vec* w, bool squared) {
  VANDRIX_MORK_CHECK(v != nullptr && w != nullptr);
  VANDRIX_MORK_CHECK(v->is_complex == 0 || v->is_complex == 1);
  VANDRIX_MORK_CHECK(w->is_complex == 0 || w->is_complex == 1);
  // A real v with a complex w is refused: the product would be complex, while the result takes v's
  // kind and has room for one double per entry.
  VANDRIX_MORK_CHECK(!(v->is_complex == 0 && w->is_complex == 1));
  // w may be longer than v; its entries beyond v->n are ignored.
  VANDRIX_MORK_CHECK(w->n >= v->n);
  if (dst) {
    VANDRIX_MORK_CHECK(dst->is_complex == v->is_complex);
    VANDRIX_MORK_CHECK(dst->n == v->n);
  } else {
    dst = make(static_cast<std::uint32_t>(v->n), v->is_complex, false);
  }
  scale_entries(dst->v, v, w, squared);
  return dst;
}

}  // namespace

void vec_scale_vec(vec* v, const vec* w) {
  VANDRIX_MORK_CHECK(v != nullptr && w != nullptr);
  VANDRIX_MORK_CHECK(v->is_complex == 0 || v->is_complex == 1);
  VANDRIX_MORK_CHECK(w->is_complex == 0 || w->is_complex == 1);
  VANDRIX_MORK_CHECK(!(v->is_complex == 0 && w->is_complex == 1));
  VANDRIX_MORK_CHECK(w->n >= v->n);
  // Passing v's own array as the output makes this the in-place form of vec_copy_scale_vec, under
  // the same kind and length rules.
  scale_entries(v->v, v, w, false);
}

void vec_scale_vec_squared(vec* v, const vec* w) {
  VANDRIX_MORK_CHECK(v != nullptr && w != nullptr);
  VANDRIX_MORK_CHECK(w->n >= v->n);
  for (std::int32_t k = 0; k < v->n; ++k) v->v[k] *= w->v[k] * w->v[k];
}

vec* vec_copy_scale_vec(vec* dst, const vec* v, const vec* w) { return copy_scale_vec(dst, v, w, false); }
vec* vec_copy_scale_vec_squared(vec* dst, const vec* v, const vec* w) { return copy_scale_vec(dst, v, w, true); }

void vec_scale_vec_recip(vec* v, const vec* w) {
  // A null w means no scaling, and v is left unchanged. This is decided before v is checked, so v
  // may be null as well in that case.
  if (!w) return;
  VANDRIX_MORK_CHECK(v != nullptr);
  VANDRIX_MORK_CHECK(v->is_complex == 0 || v->is_complex == 1);
  // The divisor must be real, so for a complex v both parts of entry k are divided by the same
  // w->v[k]. A zero divisor follows IEEE division and yields an infinity or NaN.
  VANDRIX_MORK_CHECK(w->is_complex == 0);
  VANDRIX_MORK_CHECK(w->n >= v->n);
  if (v->is_complex == 1) {
    for (std::int32_t k = 0; k < v->n; ++k) {
      v->v[2 * k] /= w->v[k];
      v->v[2 * k + 1] /= w->v[k];
    }
  } else {
    for (std::int32_t k = 0; k < v->n; ++k) v->v[k] /= w->v[k];
  }
}

void vec_recip(vec* v) {
  VANDRIX_MORK_CHECK(v != nullptr);
  for (std::int32_t k = 0; k < v->n; ++k) v->v[k] = 1.0 / v->v[k];
}

void vec_sqrt(vec* v) {
  VANDRIX_MORK_CHECK(v != nullptr);
  for (std::int32_t k = 0; k < v->n; ++k) v->v[k] = std::sqrt(v->v[k]);
}

// f is called once per index, in ascending order and on the calling thread; each result replaces
// the value it was computed from.
void vec_apply_func(vec* v, double (*f)(double)) {
  VANDRIX_MORK_CHECK(v != nullptr && f != nullptr);
  for (std::int32_t k = 0; k < v->n; ++k) v->v[k] = f(v->v[k]);
}

// ---------------------------------------------------------------------------------------
// Reductions.
double vec_dot(const vec* x, const vec* y) {
  VANDRIX_MORK_CHECK(x != nullptr && y != nullptr);
  VANDRIX_MORK_CHECK(x->n == y->n);
  VANDRIX_MORK_CHECK(x->is_complex == 0);
  VANDRIX_MORK_CHECK(y->is_complex == 0);
  const double* a = x->v;
  const double* b = y->v;
  // The lambda returns the partial sum of one index range and writes no shared state; block_sum
  // joins the partial sums into the result.
  return vdx::mork::vec_detail::block_sum<double>(x->n, [a, b](std::int64_t lo, std::int64_t hi) {
    double s = 0.0;
    for (std::int64_t k = lo; k < hi; ++k) s += a[k] * b[k];
    return s;
  });
}

// Sums the plain products x_k * y_k without conjugating either side, so the dot of a vector with
// itself is not its squared norm: for the single entry 1 + 2i it gives -3 + 4i, not 5.
void vec_dot_cpx(const vec* x, const vec* y, double* re_out, double* im_out) {
  VANDRIX_MORK_CHECK(x != nullptr && y != nullptr && re_out != nullptr && im_out != nullptr);
  VANDRIX_MORK_CHECK(x->n == y->n);
  VANDRIX_MORK_CHECK(x->is_complex == 1 && y->is_complex == 1);
  // Carries both parts through one block_sum pass; operator+ is what joins the partial results of
  // the blocks.
  struct Pair {
    double re, im;
    Pair operator+(const Pair& o) const noexcept { return {re + o.re, im + o.im}; }
  };
  const double* xv = x->v;
  const double* yv = y->v;
  const Pair s = vdx::mork::vec_detail::block_sum<Pair>(x->n, [xv, yv](std::int64_t lo, std::int64_t hi) {
    Pair p{0.0, 0.0};
    for (std::int64_t k = lo; k < hi; ++k) {
      const double a = xv[2 * k], b = xv[2 * k + 1], c = yv[2 * k], d = yv[2 * k + 1];
      p.re += a * c - b * d;
      p.im += a * d + b * c;
    }
    return p;
  });
  *re_out = s.re;
  *im_out = s.im;
}

double vec_1_norm(const vec* v) {
  VANDRIX_MORK_CHECK(v != nullptr);
  const double* a = v->v;
  return vdx::mork::vec_detail::block_sum<double>(v->n, [a](std::int64_t lo, std::int64_t hi) {
    double s = 0.0;
    for (std::int64_t k = lo; k < hi; ++k) s += std::fabs(a[k]);
    return s;
  });
}

double vec_euclid_norm(const vec* v) {
  VANDRIX_MORK_CHECK(v != nullptr);
  VANDRIX_MORK_CHECK(v->is_complex == 0 || v->is_complex == 1);
  // Complex: sum of re^2 + im^2 over the 2n stored doubles, the same sum as the real one,
  // blocked by entries as the Krylov kernels' norms are.
  const double* a = v->v;
  const std::size_t m = stored(v);
  const std::int64_t w = v->is_complex ? 2 : 1;
  // The blocks run over entries, so the bounds are multiplied by w to get doubles: for a complex
  // vector, entries [2, 5) cover doubles [4, 10), and a pair is not split between blocks.
  const double s = vdx::mork::vec_detail::block_sum<double>(v->n, [a, w](std::int64_t lo, std::int64_t hi) {
    double t = 0.0;
    for (std::int64_t i = lo * w; i < hi * w; ++i) t += a[i] * a[i];
    return t;
  });
  // The plain sum may have overflowed or underflowed; the helper then goes back to the m stored
  // doubles, which is why it receives the array and not just s.
  return vec_norm_from_squares(s, a, m);
}

// Turns s, the sum of squares of a[0 .. m), into the norm. A sum in the dependable range needs
// just a square root. Otherwise the values are rescaled by the largest magnitude and summed again.
// For {3e200, 4e200} the squares overflow and s is infinite; big is 4e200, t is 0.5625 + 1 =
// 1.5625, and the result is 4e200 * 1.25 = 5e200.
double vec_norm_from_squares(double s, const double* a, std::size_t m) {
  // From 2^-900 on, the squares that underflowed (each below 2^-1022, at most 2^31 of them)
  // weigh less than 2^-91 of the sum.
  constexpr double kSafeSum = 0x1p-900;
  if (s >= kSafeSum && s <= std::numeric_limits<double>::max()) return std::sqrt(s);
  // A NaN sum fails both comparisons above. It has to be returned here, because fmax below ignores
  // NaN arguments and would hide it.
  if (std::isnan(s)) return s;
  double big = 0.0;
  for (std::size_t i = 0; i < m; ++i) big = std::fmax(big, std::fabs(a[i]));
  // Zero means that the values are all zero or that there are none, and dividing by it would give
  // NaN. An infinite value makes the norm infinite, while inf / inf would also give NaN.
  if (big == 0.0 || !std::isfinite(big)) return big;
  double t = 0.0;
  for (std::size_t i = 0; i < m; ++i) {
    // Each |q| is at most 1 and the largest is exactly 1, so t lies between 1 and about m and can
    // neither overflow nor vanish.
    const double q = a[i] / big;
    t += q * q;
  }
  return big * std::sqrt(t);
}

double vec_inf_norm(const vec* v) {
  VANDRIX_MORK_CHECK(v != nullptr);
  VANDRIX_MORK_CHECK(v->is_complex == 0 || v->is_complex == 1);
  // Starting from 0 makes the norm of an empty vector 0. Complex entries count by modulus, so 3 +
  // 4i contributes 5.
  double m = 0.0;
  for (std::int32_t k = 0; k < v->n; ++k) {
    const double a = modulus(v, k);
    if (a > m) m = a;
  }
  return m;
}

double vec_min_norm(const vec* v) {
  VANDRIX_MORK_CHECK(v != nullptr);
  VANDRIX_MORK_CHECK(v->is_complex == 0 || v->is_complex == 1);
  // An empty vector returns this starting value, the largest finite double, rather than 0.
  double m = std::numeric_limits<double>::max();
  for (std::int32_t k = 0; k < v->n; ++k) {
    const double a = modulus(v, k);
    if (a < m) m = a;
  }
  return m;
}

// ---------------------------------------------------------------------------------------
// Sums and products.
namespace {

// Shared body of vec_add and vec_sub; just the sign's being positive matters, not its size. Equal
// kinds make the work the same for real and complex, over the stored doubles. Index i of the
// output reads only index i of the inputs, so dst may be x or y.
vec* add_or_sub(vec* dst, const vec* x, const vec* y, double sign) {
  VANDRIX_MORK_CHECK(x != nullptr && y != nullptr);
  VANDRIX_MORK_CHECK(x->n == y->n);
  VANDRIX_MORK_CHECK(x->is_complex == 0 || x->is_complex == 1);
  VANDRIX_MORK_CHECK(x->is_complex == y->is_complex);
  if (dst) {
    VANDRIX_MORK_CHECK(dst->n == x->n);
    VANDRIX_MORK_CHECK(dst->is_complex == x->is_complex);
  } else {
    dst = make(static_cast<std::uint32_t>(x->n), x->is_complex, false);
  }
  const double* xv = x->v;
  const double* yv = y->v;
  double* d = dst->v;
  vdx::mork::vec_detail::for_ranges(static_cast<std::int64_t>(stored(x)), [=](std::int64_t lo, std::int64_t hi) {
    if (sign > 0)
      for (std::int64_t i = lo; i < hi; ++i) d[i] = xv[i] + yv[i];
    else
      for (std::int64_t i = lo; i < hi; ++i) d[i] = xv[i] - yv[i];
  });
  return dst;
}

// The three of one kind, z made of x's kind when null; returns z.
vec* same_kind_destination(vec* z, const vec* x, const vec* y) {
  VANDRIX_MORK_CHECK(x != nullptr);
  VANDRIX_MORK_CHECK(y != nullptr);
  VANDRIX_MORK_CHECK(x->is_complex == 0 || x->is_complex == 1);
  VANDRIX_MORK_CHECK(x->is_complex == y->is_complex);
  VANDRIX_MORK_CHECK(y->n == x->n);
  if (z) {
    VANDRIX_MORK_CHECK(y->n == z->n);
    VANDRIX_MORK_CHECK(z->is_complex == x->is_complex);
    return z;
  }
  return make(static_cast<std::uint32_t>(x->n), x->is_complex, false);
}

}  // namespace

vec* vec_add(vec* dst, const vec* x, const vec* y) { return add_or_sub(dst, x, y, 1.0); }
vec* vec_sub(vec* dst, const vec* x, const vec* y) { return add_or_sub(dst, x, y, -1.0); }

vec* vec_mul(vec* dst, const vec* x, const vec* y) {
  VANDRIX_MORK_CHECK(x != nullptr && y != nullptr);
  VANDRIX_MORK_CHECK(x->n == y->n);
  if (dst)
    VANDRIX_MORK_CHECK(dst->n == x->n);
  else
    dst = make(static_cast<std::uint32_t>(x->n), 0, false);
  for (std::int32_t k = 0; k < x->n; ++k) dst->v[k] = x->v[k] * y->v[k];
  return dst;
}

vec* vec_axpy(vec* z, const vec* x, const vec* y, double a) {
  VANDRIX_MORK_CHECK(x != nullptr);
  VANDRIX_MORK_CHECK(y != nullptr);
  // Two complex operands take the serial version over 2n doubles. What remains is real or mixed,
  // and same_kind_destination refuses the mixed case, so the loop below may run over n.
  if (x->is_complex == 1 && y->is_complex == 1) return vec_axpy_cpx(z, x, y, a);
  z = same_kind_destination(z, x, y);
  const double* xv = x->v;
  const double* yv = y->v;
  double* zv = z->v;
  vdx::mork::vec_detail::for_ranges(x->n, [=](std::int64_t lo, std::int64_t hi) {
    for (std::int64_t k = lo; k < hi; ++k) zv[k] = a * xv[k] + yv[k];
  });
  return z;
}

vec* vec_axpy_cpx(vec* z, const vec* x, const vec* y, double a) {
  VANDRIX_MORK_CHECK(x != nullptr);
  VANDRIX_MORK_CHECK(y != nullptr);
  VANDRIX_MORK_CHECK(x->is_complex == 1);
  z = same_kind_destination(z, x, y);
  // a is real, so real and imaginary parts follow the same formula and the pairs can be treated as
  // 2n independent doubles.
  const std::size_t m = stored(x);
  for (std::size_t i = 0; i < m; ++i) z->v[i] = a * x->v[i] + y->v[i];
  return z;
}

vec* vec_axpby(vec* z, const vec* x, const vec* y, double a, double b) {
  z = same_kind_destination(z, x, y);
  const double* xv = x->v;
  const double* yv = y->v;
  double* zv = z->v;
  vdx::mork::vec_detail::for_ranges(static_cast<std::int64_t>(stored(x)), [=](std::int64_t lo, std::int64_t hi) {
    for (std::int64_t i = lo; i < hi; ++i) zv[i] = a * xv[i] + b * yv[i];
  });
  return z;
}

// Computes z = (a_re + i a_im) * x + b * y, where b is real. All four inputs of an entry are read
// before z is written, so z may be x or y.
vec* vec_axpby_cpx(vec* z, const vec* x, const vec* y, double a_re, double a_im, double b) {
  VANDRIX_MORK_CHECK(x != nullptr);
  VANDRIX_MORK_CHECK(y != nullptr);
  VANDRIX_MORK_CHECK(x->is_complex == 1 && y->is_complex == 1);
  z = same_kind_destination(z, x, y);
  for (std::int32_t k = 0; k < x->n; ++k) {
    const double re = x->v[2 * k], im = x->v[2 * k + 1];
    const double yr = y->v[2 * k], yi = y->v[2 * k + 1];
    z->v[2 * k] = a_re * re - a_im * im + b * yr;
    z->v[2 * k + 1] = a_re * im + a_im * re + b * yi;
  }
  return z;
}

// ---------------------------------------------------------------------------------------
// Permutations.
namespace {

// Tests the range of each index, not that the indices are distinct. The caller must supply a true
// permutation: with a repeated index, a scatter would leave some output slot unwritten.
void check_entries(const vec_perm* p, std::int64_t bound) {
  for (std::uint32_t k = 0; k < p->n; ++k) VANDRIX_MORK_CHECK(p->p[k] >= 0 && p->p[k] < bound);
}

vec* permute_destination(vec* dst, const vec* src, const vec_perm* p) {
  VANDRIX_MORK_CHECK(src != nullptr && p != nullptr);
  VANDRIX_MORK_CHECK(src->is_complex == 0 || src->is_complex == 1);
  VANDRIX_MORK_CHECK(static_cast<std::int64_t>(src->n) == static_cast<std::int64_t>(p->n));
  check_entries(p, src->n);
  if (dst) {
    VANDRIX_MORK_CHECK(dst->n == src->n);
    VANDRIX_MORK_CHECK(dst->is_complex == src->is_complex);
    // The permuting loop writes slots whose old values it may still need, so source and
    // destination must differ. The in-place functions go through a temporary instead.
    VANDRIX_MORK_CHECK(dst != src);
    return dst;
  }
  return make(static_cast<std::uint32_t>(src->n), src->is_complex, false);
}

// out[p[k]] := in[k] (scatter) or out[k] := in[p[k]] (gather), pairs for complex entries.
void permute_values(double* out, const double* in, const vec_perm* p, bool complex_values, bool scatter) noexcept {
  const std::uint32_t n = p->n;
  if (complex_values) {
    for (std::uint32_t k = 0; k < n; ++k) {
      const std::size_t to = scatter ? static_cast<std::size_t>(p->p[k]) : k;
      const std::size_t from = scatter ? k : static_cast<std::size_t>(p->p[k]);
      out[2 * to] = in[2 * from];
      out[2 * to + 1] = in[2 * from + 1];
    }
  } else {
    for (std::uint32_t k = 0; k < n; ++k) {
      if (scatter)
        out[p->p[k]] = in[k];
      else
        out[k] = in[p->p[k]];
    }
  }
}

void permute_in_place(vec* v, const vec_perm* p, bool scatter) {
  VANDRIX_MORK_CHECK(v != nullptr && p != nullptr);
  VANDRIX_MORK_CHECK(v->is_complex == 0 || v->is_complex == 1);
  VANDRIX_MORK_CHECK(static_cast<std::int64_t>(v->n) == static_cast<std::int64_t>(p->n));
  check_entries(p, v->n);
  const std::size_t m = stored(v);
  // The result is built in a scratch array and copied back whole, because v's old values are
  // needed until the last entry has been placed. The checks come first, so a rejected permutation
  // leaves v untouched.
  double* tmp = static_cast<double*>(_mork_malloc(m, sizeof(double)));
  permute_values(tmp, v->v, p, v->is_complex == 1, scatter);
  if (m > 0) std::memcpy(v->v, tmp, m * sizeof(double));
  _mork_free(tmp);
}

// Moves whole blocks of bs consecutive doubles, with p holding block indices rather than entry
// indices. With bs = 2 and p = {2, 0, 1}, scattering sends block 0, doubles 0 and 1, to doubles 4
// and 5.
vec* block_permute(vec* dst, const vec* src, const vec_perm* p, std::uint32_t bs, bool scatter) {
  VANDRIX_MORK_CHECK(src != nullptr && p != nullptr);
  VANDRIX_MORK_CHECK(bs >= 1);
  VANDRIX_MORK_CHECK(src->is_complex == 0);
  // The product is taken in 64 bits, so a large block count times bs is not wrapped to 32 bits
  // before the comparison.
  VANDRIX_MORK_CHECK(static_cast<std::int64_t>(src->n) == static_cast<std::int64_t>(p->n) * bs);
  check_entries(p, p->n);
  if (dst) {
    VANDRIX_MORK_CHECK(dst->n == src->n);
    VANDRIX_MORK_CHECK(dst != src);
  } else {
    dst = make(static_cast<std::uint32_t>(src->n), 0, false);
  }
  for (std::uint32_t j = 0; j < p->n; ++j) {
    const std::size_t to = (scatter ? static_cast<std::size_t>(p->p[j]) : j) * bs;
    const std::size_t from = (scatter ? j : static_cast<std::size_t>(p->p[j])) * bs;
    std::memcpy(dst->v + to, src->v + from, bs * sizeof(double));
  }
  return dst;
}

}  // namespace

vec* vec_copy_permute(vec* dst, const vec* src, const vec_perm* p) {
  dst = permute_destination(dst, src, p);
  permute_values(dst->v, src->v, p, src->is_complex == 1, true);
  return dst;
}

void vec_permute(vec* v, const vec_perm* p) { permute_in_place(v, p, true); }

vec* vec_copy_permute_inverse(vec* dst, const vec* src, const vec_perm* p) {
  dst = permute_destination(dst, src, p);
  permute_values(dst->v, src->v, p, src->is_complex == 1, false);
  return dst;
}

void vec_permute_inverse(vec* v, const vec_perm* p) { permute_in_place(v, p, false); }

vec* vec_copy_block_permute(vec* dst, const vec* src, const vec_perm* p, std::uint32_t bs) {
  return block_permute(dst, src, p, bs, true);
}

vec* vec_copy_block_permute_inverse(vec* dst, const vec* src, const vec_perm* p, std::uint32_t bs) {
  return block_permute(dst, src, p, bs, false);
}

// ---------------------------------------------------------------------------------------
// Comparisons.
int vec_equal_up_to(const vec* x, const vec* y, double tol) {
  VANDRIX_MORK_CHECK(x != nullptr && y != nullptr);
  VANDRIX_MORK_CHECK(x->n == y->n);
  for (std::int32_t k = 0; k < x->n; ++k)
    if (std::fabs(x->v[k] - y->v[k]) > tol) return 0;
  return 1;
}

// From 0.5 up, neighbouring doubles are at least 2^-53, about 1.1e-16, apart, so two such values
// must be identical. Close to zero the test is looser: 1e-17 and 5e-17 count as equal.
int vec_equal(const vec* x, const vec* y) { return vec_equal_up_to(x, y, 1e-16); }

// Rejects values below zero only: zeros pass, and an empty vector returns 1.
int vec_check_positive(const vec* v) {
  VANDRIX_MORK_CHECK(v != nullptr);
  for (std::int32_t k = 0; k < v->n; ++k)
    if (v->v[k] < 0.0) return 0;
  return 1;
}

// The bound is inclusive and applies to magnitudes, so -2 passes a bound of 2.
int vec_check_bound(const vec* v, double bound) {
  VANDRIX_MORK_CHECK(v != nullptr);
  for (std::int32_t k = 0; k < v->n; ++k)
    if (std::fabs(v->v[k]) > bound) return 0;
  return 1;
}

// ---------------------------------------------------------------------------------------
// Printing. Complex vectors show the real parts.
namespace {
double shown(const vec* v, std::int32_t k) noexcept { return v->is_complex == 1 ? v->v[2 * k] : v->v[k]; }
}  // namespace

void vec_print(const vec* v) {
  VANDRIX_MORK_CHECK(v != nullptr);
  _mork_print_stat_msg("Inf_Norm of Vector %e", vec_inf_norm(v));
  _mork_print_stat_msg("(");
  // Up to 26 entries are printed in full. Longer vectors show the first 13 and the last 13, which
  // cannot overlap from 27 on: for n = 30 these are indices 0 to 12 and 17 to 29.
  if (v->n <= 26) {
    for (std::int32_t k = 0; k < v->n; ++k) _mork_print_stat_msg("%15.8f ", shown(v, k));
  } else {
    for (std::int32_t k = 0; k < 13; ++k) _mork_print_stat_msg("%15.8f ", shown(v, k));
    _mork_print_stat_msg(" ... ");
    for (std::int32_t k = v->n - 13; k < v->n; ++k) _mork_print_stat_msg("%15.8f ", shown(v, k));
  }
  _mork_print_stat_msg(")");
  _mork_print_stat_msg(" ");
}

void vec_print_named(const vec* v, const char* name) {
  std::fputs(name ? name : "", stdout);
  std::fputs(": ", stdout);
  // Flushes the label before vec_print sends its text through _mork_print_stat_msg, so the label
  // does not linger in the stdout buffer.
  std::fflush(stdout);
  vec_print(v);
}

void vec_print_full(const vec* v) {
  VANDRIX_MORK_CHECK(v != nullptr);
  _mork_print_stat_msg("Inf_Norm of Vector %e", vec_inf_norm(v));
  _mork_print_stat_msg("(");
  _mork_print_stat_msg("All components in vector");
  for (std::int32_t k = 0; k < v->n; ++k) _mork_print_stat_msg(" %d-index: %e ", k, shown(v, k));
  _mork_print_stat_msg(")");
  _mork_print_stat_msg(" ");
}

void pq_heap_sort(const vec* values) {
  // The length is checked before the copy because a negative n would form an invalid pointer
  // range. The sort then runs on the copy, and the caller's values keep their order.
  VANDRIX_MORK_CHECK(values != nullptr && values->n >= 0);
  std::vector<double> copy(values->v, values->v + values->n);
  vdx::core::pq_heap_sort(mork_types_runtime(), copy.data(), static_cast<std::uint32_t>(copy.size()));
}
