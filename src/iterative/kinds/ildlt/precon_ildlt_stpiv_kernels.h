// The substitutions of an incomplete LDL^T factor (the layout of precon_ildlt_stpiv.h), written
// once over the value type T (double or std::complex<double>, complex symmetric: nothing is
// conjugated), for every kind that keeps its factor in that layout.
//
// All passes walk the one column-wise copy of L: the forward pass scatters each column into
// the vector, the backward passes gather each column's entries. A 2x2 block's two columns are
// one list of slot pairs, walked once. Nothing here allocates.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <type_traits>

#include "iterative/kinds/ildlt/precon_ildlt_stpiv.h"
#include "iterative/runtime/mork_runtime.h"

namespace vdx::mork::ildlt {

template <class T>
inline constexpr bool is_complex_v = !std::is_same_v<T, double>;

template <class T>
T* values(vec* v) noexcept {
  return reinterpret_cast<T*>(v->v);
}
template <class T>
const T* values(const vec* v) noexcept {
  return reinterpret_cast<const T*>(v->v);
}

// u / v. Real: as IEEE arithmetic gives. Complex, by the scaled method (v exactly 0 is a
// violated precondition):
//   |vi| <  |vr|:  t = vi/vr, m = (t^2 + 1) vr, u/v = ((ur + ui t)/m, (ui - ur t)/m)
//   |vi| >= |vr|:  t = vr/vi, m = (t^2 + 1) vi, u/v = ((ur t + ui)/m, (ui t - ur)/m)
// (ties take the second branch). The solver core's quotient breaks ties the other way and
// scales by vr + vi t, so it is not used here: every incomplete factor divides as its
// factorization did.
inline double quotient(double u, double v) noexcept { return u / v; }
inline std::complex<double> quotient(std::complex<double> u, std::complex<double> v) {
  const double vr = v.real(), vi = v.imag(), ur = u.real(), ui = u.imag();
  VANDRIX_MORK_CHECK(vr != 0.0 || vi != 0.0);
  if (std::fabs(vi) < std::fabs(vr)) {
    const double t = vi / vr, m = (t * t + 1.0) * vr;
    return {(ur + ui * t) / m, (ui - ur * t) / m};
  }
  const double t = vr / vi, m = (t * t + 1.0) * vi;
  return {(ur * t + ui) / m, (ui * t - ur) / m};
}

// The inverse of the 2x2 block [[d1, e], [e, d2]] applied to (y1, y2), with every division by
// the off-diagonal e, so that no determinant is formed: p = d2/e, q = d1/e,
// g = (1/(p q - 1))/e, z1 = g (p y1 - y2), z2 = g (q y2 - y1).
template <class T>
void block_solve(T d1, T d2, T e, T y1, T y2, T& z1, T& z2) {
  const T p = quotient(d2, e), q = quotient(d1, e);
  const T g = quotient(quotient(T(1.0), p * q - T(1.0)), e);
  z1 = g * (p * y1 - y2);
  z2 = g * (q * y2 - y1);
}

// The factor as the passes read it, after its shape has been checked.
template <class T>
struct Factor {
  std::int64_t n;
  const std::int32_t* ia;
  const std::int32_t* ja;
  const T* a;
  const T* D;
  const T* E;
  const std::uint32_t* bits;

  bool is_2x2(std::int64_t j) const noexcept { return (bits[j >> 5] >> (j & 31)) & 1u; }
};

// The factor's parts as the passes read them, with what can be checked in O(1): D, E, L and
// is_2x2 present, of n entries and of T.
template <class T>
Factor<T> factor_view(const ildlt_short_info& info) {
  VANDRIX_MORK_CHECK(info.L != nullptr && info.D != nullptr && info.E != nullptr && info.is_2x2 != nullptr);
  const smat* L = info.L;
  VANDRIX_MORK_CHECK(L->m == L->n);
  VANDRIX_MORK_CHECK((L->is_complex != 0) == is_complex_v<T>);
  VANDRIX_MORK_CHECK(L->ia != nullptr && L->ja != nullptr && L->a != nullptr);
  const std::int64_t n = L->m;
  VANDRIX_MORK_CHECK(info.D->n == n && info.E->n == n && info.is_2x2->size == n);
  VANDRIX_MORK_CHECK((info.D->is_complex != 0) == is_complex_v<T> && (info.E->is_complex != 0) == is_complex_v<T>);
  Factor<T> f{n, L->ia, L->ja, reinterpret_cast<const T*>(L->a), values<T>(info.D), values<T>(info.E),
              info.is_2x2->words};
  VANDRIX_MORK_CHECK(n == 0 || f.bits != nullptr);
  return f;
}

// Checks the column starts in O(n): inside L's slots (nnz of them), non-decreasing, every 2x2
// block a pair of marked rows whose first row holds slot pairs and whose second row is empty.
template <class T>
void check_columns(const Factor<T>& f, std::int64_t slots) {
  const std::int64_t n = f.n;
  VANDRIX_MORK_CHECK(f.ia[0] >= 0);
  for (std::int64_t j = 0; j < n; ++j) VANDRIX_MORK_CHECK(f.ia[j] <= f.ia[j + 1]);
  VANDRIX_MORK_CHECK(f.ia[n] <= slots);
  for (std::int64_t j = 0; j < n;) {
    if (!f.is_2x2(j)) {
      ++j;
      continue;
    }
    VANDRIX_MORK_CHECK(j + 1 < n && f.is_2x2(j + 1));
    VANDRIX_MORK_CHECK((f.ia[j + 1] - f.ia[j]) % 2 == 0 && f.ia[j + 2] == f.ia[j + 1]);
    j += 2;
  }
}

// Checks what the passes index with, in O(n): factor_view's and check_columns' tests. The
// slots' row indices are checked where they are used (or once, by check_rows).
template <class T>
Factor<T> factor_of(const ildlt_short_info& info) {
  const Factor<T> f = factor_view<T>(info);
  check_columns(f, info.L->nnz);
  return f;
}

// The same for the full record, whose complex flag must agree with its parts.
template <class T>
Factor<T> factor_of(const ildlt_info* info) {
  VANDRIX_MORK_CHECK(info != nullptr);
  VANDRIX_MORK_CHECK((info->is_complex != 0) == is_complex_v<T>);
  return factor_of<T>(static_cast<const ildlt_short_info&>(*info));
}

// A slot's row r lies below the column (or block) that ends at row last: last < r < n.
inline void check_row(std::int64_t r, std::int64_t last, std::int64_t n) {
  VANDRIX_MORK_CHECK(static_cast<std::uint64_t>(r - last - 1) < static_cast<std::uint64_t>(n - last - 1));
}

// The same test with its bounds formed once per column (the passes' inner loops).
struct RowsBelow {
  std::uint64_t first, span;
  RowsBelow(std::int64_t last, std::int64_t n) noexcept
      : first(static_cast<std::uint64_t>(last + 1)), span(static_cast<std::uint64_t>(n - last - 1)) {}
  void check(std::int64_t r) const { VANDRIX_MORK_CHECK(static_cast<std::uint64_t>(r) - first < span); }
};

// Every slot's row lies below its column or block (the test the checked passes make per
// slot, made once for a factor check_columns passed): the passes of such a factor may run
// unchecked (checked = false) while its pattern stays as it is.
template <class T>
void check_rows(const Factor<T>& f) {
  for (std::int64_t j = 0; j < f.n;) {
    const std::int64_t step = f.is_2x2(j) ? 2 : 1;
    const RowsBelow rows(j + step - 1, f.n);
    for (std::int64_t s = f.ia[j]; s < f.ia[j + 1]; s += step) rows.check(f.ja[s]);
    j += step;
  }
}

inline bool finite_value(double x) noexcept { return std::isfinite(x); }
inline bool finite_value(std::complex<double> x) noexcept { return std::isfinite(x.real()) && std::isfinite(x.imag()); }

// The first pivot of the columns first .. end-1 that the backward pass cannot invert, or -1: a
// 1x1 pivot that is 0 or whose reciprocal overflows, a 2x2 block with a zero off-diagonal or
// whose inverse, formed as block_solve forms it, is not finite. A factor holding one would
// apply infinities.
template <class T>
std::int64_t first_singular_pivot(const Factor<T>& f, std::int64_t first, std::int64_t end) {
  for (std::int64_t k = first; k < end;) {
    if (f.is_2x2(k) && k + 1 < end) {
      if (f.E[k] == T(0.0)) return k;
      T z[4];
      block_solve(f.D[k], f.D[k + 1], f.E[k], T(1.0), T(0.0), z[0], z[1]);
      block_solve(f.D[k], f.D[k + 1], f.E[k], T(0.0), T(1.0), z[2], z[3]);
      for (const T& v : z)
        if (!finite_value(v)) return k;
      k += 2;
    } else {
      if (f.D[k] == T(0.0) || !finite_value(quotient(T(1.0), f.D[k]))) return k;
      k += 1;
    }
  }
  return -1;
}

// y := L^-1 y, in place. For j = 0, 1, ...: a 2x2 block on j, j+1 subtracts, for each slot
// pair (s, s+1) of row j with r = ja[s], a[s] y[j] and then a[s+1] y[j+1] from y[r], and goes
// on at j + 2; a 1x1 column subtracts a[s] y[j] from y[ja[s]] for each slot s.
// forward_columns: the same over the columns first .. end-1 alone (a part of a partitioned
// factor; first and end must not cut a 2x2 block).
template <class T, bool checked = true>
void forward_columns(const Factor<T>& f, T* __restrict y, std::int64_t first, std::int64_t end) {
  const std::int64_t n = f.n;
  VANDRIX_MORK_CHECK(0 <= first && first <= end && end <= n);
  const std::int32_t* __restrict ia = f.ia;
  const std::int32_t* __restrict ja = f.ja;
  const T* __restrict a = f.a;
  for (std::int64_t j = first; j < end;) {
    const std::int64_t b = ia[j], e = ia[j + 1];
    if (f.is_2x2(j)) {
      const T y1 = y[j], y2 = y[j + 1];
      const RowsBelow rows(j + 1, n);
      for (std::int64_t s = b; s < e; s += 2) {
        const std::int64_t r = ja[s];
        if constexpr (checked) rows.check(r);
        T t = y[r];
        t -= a[s] * y1;
        t -= a[s + 1] * y2;
        y[r] = t;
      }
      j += 2;
    } else {
      const T yj = y[j];
      const RowsBelow rows(j, n);
      for (std::int64_t s = b; s < e; ++s) {
        const std::int64_t r = ja[s];
        if constexpr (checked) rows.check(r);
        y[r] -= a[s] * yj;
      }
      j += 1;
    }
  }
}
template <class T, bool checked = true>
void forward(const Factor<T>& f, T* __restrict y) {
  forward_columns<T, checked>(f, y, 0, f.n);
}

// The backward step of one pivot: column h alone (two = false) or the 2x2 block on h, h+1
// (two = true), with the rows of its slots formed in z.
template <class T, bool with_diagonal, bool checked>
[[gnu::always_inline]] inline void backward_pivot(const Factor<T>& f, const T* y, T* z, const T* g, std::int64_t h,
                                                  bool two) {
  const std::int32_t* __restrict ja = f.ja;
  const T* __restrict a = f.a;
  const std::int64_t b = f.ia[h], e = f.ia[h + 1];
  if (two) {
    T z1 = y[h], z2 = y[h + 1];
    if constexpr (with_diagonal) block_solve(f.D[h], f.D[h + 1], f.E[h], y[h], y[h + 1], z1, z2);
    if (g) {
      z1 += g[h];
      z2 += g[h + 1];
    }
    const RowsBelow rows(h + 1, f.n);
    for (std::int64_t s = b; s < e; s += 2) {
      const std::int64_t r = ja[s];
      if constexpr (checked) rows.check(r);
      const T zr = z[r];
      z1 -= a[s] * zr;
      z2 -= a[s + 1] * zr;
    }
    z[h] = z1;
    z[h + 1] = z2;
  } else {
    T t = y[h];
    if constexpr (with_diagonal) t = quotient(y[h], f.D[h]);
    if (g) t += g[h];
    const RowsBelow rows(h, f.n);
    for (std::int64_t s = b; s < e; ++s) {
      const std::int64_t r = ja[s];
      if constexpr (checked) rows.check(r);
      t -= a[s] * z[r];
    }
    z[h] = t;
  }
}

// z := L^-T (D^-1 y + g) (with_diagonal) or z := L^-T (y + g), g = 0 when absent, for i = n-1
// down to 0: a 2x2 block on h = i-1, i starts from the block's inverse applied to (y[h], y[h+1])
// (or from them as they are), plus (g[h], g[h+1]), and subtracts a[s] z[r] from z[h] and
// a[s+1] z[r] from z[h+1] for each slot pair; a 1x1 pivot starts from y[i]/D[i] (or y[i]), plus
// g[i], and subtracts a[s] z[ja[s]]. z may be y, and g may be z.
// backward_columns: the same over the columns end-1 down to first alone.
template <class T, bool with_diagonal, bool checked = true>
void backward_columns(const Factor<T>& f, const T* y, T* z, std::int64_t first, std::int64_t end,
                      const T* g = nullptr) {
  VANDRIX_MORK_CHECK(0 <= first && first <= end && end <= f.n);
  for (std::int64_t i = end - 1; i >= first;) {
    // factor_of checked that a marked column i is the second of a block starting at i - 1
    const bool two = f.is_2x2(i);
    const std::int64_t h = two ? i - 1 : i;
    backward_pivot<T, with_diagonal, checked>(f, y, z, g, h, two);
    i = h - 1;
  }
}
template <class T, bool with_diagonal, bool checked = true>
void backward(const Factor<T>& f, const T* y, T* z, const T* g = nullptr) {
  backward_columns<T, with_diagonal, checked>(f, y, z, 0, f.n, g);
}

}  // namespace vdx::mork::ildlt
