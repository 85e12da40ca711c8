// What the units of smat share: the record's traits for the structural algorithms, the
// debug-line prefix, value widths and the scalar views of the value arrays.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "iterative/runtime/mork_runtime.h"
#include "iterative/linalg/product_twin.h"
#include "iterative/linalg/smat.h"
#include "iterative/linalg/vec_kernels.h"
#include "core/csr_algorithms.h"

// Debug lines carry the library's prefix and the unit's name.
#define VANDRIX_SMAT_DEBUG(unit, ...) _mork_print_debug_msg("[VANDRIX/ML]>> \t" unit ": " __VA_ARGS__)

namespace vdx::mork::smat_detail {

inline int width(const smat* A) noexcept { return A->is_complex ? 2 : 1; }
inline int type_of(const smat* A) noexcept { return (A->is_complex ? 2 : 0) + (A->sym ? 1 : 0); }
inline int type_of(bool is_complex, bool sym) noexcept { return (is_complex ? 2 : 0) + (sym ? 1 : 0); }

// A count that must fit the 32-bit fields; a larger one is a memory failure.
std::uint32_t checked_count(std::int64_t count, const char* routine);

// The interleaved values as complex numbers.
inline std::complex<double>* as_complex(double* a) noexcept { return reinterpret_cast<std::complex<double>*>(a); }
inline const std::complex<double>* as_complex(const double* a) noexcept {
  return reinterpret_cast<const std::complex<double>*>(a);
}

// Frees a record under construction when something throws.
using Owned = vdx::core::csr::Owned<smat>;

// Raises the library's memory failure with its message (status 7).
[[noreturn]] void memory_failure(const char* message);

// The products, one template over the scalar (double or std::complex<double>, complex
// products unconjugated). Symmetric storage is applied as the full matrix: the entry whose
// column is the row is the diagonal wherever it stands, every other entry also acts as its
// mirror. General storage runs its rows on the library's threads (each y_i formed as on one
// thread). The symmetric product, whose mirrors scatter into other rows, and the transposed
// product run on one thread, or over rows on the library's threads when given the run's twin
// (product_twin.h: twin_of), with the same bits.

// sum_k a_k x_{ja_k} over entries [b, e), added to t one term at a time.
template <class S>
inline S row_sum(const std::int32_t* ja, const S* a, const S* x, std::int64_t b, std::int64_t e, S t) noexcept {
  for (std::int64_t k = b; k < e; ++k) t += a[k] * x[ja[k]];
  return t;
}

// Row i of A x: general storage, or symmetric storage over its twin T (T's row i, what the rows
// above mirror into row i, and then A's own row i: the one-thread product's additions).
template <class S>
inline S row_of(const smat* A, const S* a, const Twin* T, const S* x, std::int64_t i) noexcept {
  S t{};
  if (T) t = row_sum(T->ja, reinterpret_cast<const S*>(T->a), x, T->ia[i], T->ia[i + 1], t);
  return row_sum(A->ja, a, x, A->ia[i], A->ia[i + 1], t);
}

// y := A x, gathering sums over y as the product completes each y_i: add(sums, i, y_i) is
// called for i = 0, 1, ..., m - 1 once y_i holds its final value, so that a caller takes what
// it needs of y (a dot product, a norm) while y_i is in cache instead of in a pass of its own;
// the gathered sums are returned (kept in a local, they stay in registers). Every y_i and
// every sum is formed in the same order as by a product followed by its own pass over y with
// the fixed blocks of vec_kernels.h, for either storage: `sums` is the zero each block starts
// from, and the block sums are added in block order with Sums's +.
// With symmetric storage y_i is final at the end of row i as long as no stored entry lies
// below the diagonal (a row's mirrors then land in later rows only); `each` is set false when
// one does: some calls may then have seen a value still to change, and the caller takes what
// it needs from y after the product instead. T: the twin of symmetric storage, or null.
template <class S, class Sums, class Add>
Sums product_sums(const smat* A, const S* a, const S* x, S* y, Sums sums, Add&& add, bool& each,
                  const Twin* T = nullptr) noexcept {
  const std::int64_t m = A->m;
  each = true;
  const Sums zero = sums;
  if (!A->sym || T) {
    if (!A->sym) T = nullptr;
    return vec_detail::block_sum<Sums>(m, [=, &add](std::int64_t lo, std::int64_t hi) {
      Sums part = zero;
      for (std::int64_t i = lo; i < hi; ++i) {
        const S t = row_of(A, a, T, x, i);
        y[i] = t;
        add(part, i, t);
      }
      return part;
    });
  }
  // One pass over the stored entries: entry (i, j) adds a_ij x_j to y_i and a_ij x_i to y_j.
  // The sums go by the fixed blocks as block_sum adds them (one block: its sum itself).
  const std::int32_t* ia = A->ia;
  const std::int32_t* ja = A->ja;
  for (std::int64_t i = 0; i < m; ++i) y[i] = S{};
  bool upper = true;
  Sums part = zero;
  for (std::int64_t i = 0; i < m; ++i) {
    S acc = y[i];  // what the rows above have mirrored into row i
    const S xi = x[i];
    for (std::int64_t k = ia[i]; k < ia[i + 1]; ++k) {
      const std::int64_t j = ja[k];
      if (j == i) {
        acc += a[k] * xi;
      } else {
        if (j < i) upper = false;
        y[j] += a[k] * xi;
        acc += a[k] * x[j];
      }
    }
    y[i] = acc;
    add(part, i, acc);
    if ((i + 1) % vec_detail::kSumBlock == 0 || i + 1 == m) {
      sums = i < vec_detail::kSumBlock ? part : sums + part;
      part = zero;
    }
  }
  each = upper;
  return sums;
}

// y := A x.
template <class S>
void product(const smat* A, const S* a, const S* x, S* y, const Twin* T = nullptr) noexcept {
  if (!A->sym || T) {
    if (!A->sym) T = nullptr;
    vec_detail::for_ranges(A->m, [=](std::int64_t lo, std::int64_t hi) {
      for (std::int64_t i = lo; i < hi; ++i) y[i] = row_of(A, a, T, x, i);
    });
    return;
  }
  struct None {
    None operator+(const None&) const noexcept { return {}; }
  };
  bool each = true;
  product_sums(
      A, a, x, y, None{}, [](None&, std::int64_t, const S&) {}, each);
}

// y_i := beta y_i as the update of y_i starts (beta 1: y_i itself; beta 0 for the transposed
// product: zero).
template <class S>
inline S scaled_start(S yi, double beta) noexcept {
  return beta != 1.0 ? beta * yi : yi;
}

// u + sum_k a_k (alpha x_{ja_k}) over entries [b, e), one term at a time: the scattered terms
// of the symmetric and transposed updates, in the order the one-thread products add them.
template <class S>
inline S scattered_sum(const std::int32_t* ja, const S* a, const S* x, double alpha, std::int64_t b, std::int64_t e,
                       S u) noexcept {
  for (std::int64_t k = b; k < e; ++k) u += a[k] * (alpha * x[ja[k]]);
  return u;
}

// y := alpha A x + beta y with beta != 0. T: the twin of symmetric storage, or null.
template <class S>
void product_update(const smat* A, const S* a, const S* x, S* y, double alpha, double beta,
                    const Twin* T = nullptr) noexcept {
  const std::int64_t m = A->m;
  const std::int32_t* ia = A->ia;
  const std::int32_t* ja = A->ja;
  if (!A->sym) {
    vec_detail::for_ranges(m, [=](std::int64_t lo, std::int64_t hi) {
      for (std::int64_t i = lo; i < hi; ++i) {
        const S t = row_sum(ja, a, x, ia[i], ia[i + 1], S{});
        y[i] = alpha * t + beta * y[i];
      }
    });
    return;
  }
  if (T) {
    // Row i as below: beta y_i, then the mirrored terms in order, then alpha times row i's own.
    const S* ta = reinterpret_cast<const S*>(T->a);
    vec_detail::for_ranges(m, [=](std::int64_t lo, std::int64_t hi) {
      for (std::int64_t i = lo; i < hi; ++i) {
        const S u = scattered_sum(T->ja, ta, x, alpha, T->ia[i], T->ia[i + 1], scaled_start(y[i], beta));
        y[i] = u + alpha * row_sum(ja, a, x, ia[i], ia[i + 1], S{});
      }
    });
    return;
  }
  // The mirrored parts of later rows land in y before their rows are reached: scale first,
  // then add alpha times every contribution.
  if (beta != 1.0)
    for (std::int64_t i = 0; i < m; ++i) y[i] = beta * y[i];
  for (std::int64_t i = 0; i < m; ++i) {
    S acc{};
    const S xi = x[i];
    const S axi = alpha * xi;
    for (std::int64_t k = ia[i]; k < ia[i + 1]; ++k) {
      const std::int64_t j = ja[k];
      if (j == i) {
        acc += a[k] * xi;
      } else {
        y[j] += a[k] * axi;
        acc += a[k] * x[j];
      }
    }
    y[i] += alpha * acc;
  }
}

// y := alpha A^T x + beta y for general storage (y cleared when beta is exactly 0). T: A's
// twin (its transpose), or null.
template <class S>
void product_trans_update(const smat* A, const S* a, const S* x, S* y, double alpha, double beta,
                          const Twin* T = nullptr) noexcept {
  const std::int64_t m = A->m, n = A->n;
  if (T) {
    const S* ta = reinterpret_cast<const S*>(T->a);
    vec_detail::for_ranges(n, [=](std::int64_t lo, std::int64_t hi) {
      for (std::int64_t j = lo; j < hi; ++j)
        y[j] = scattered_sum(T->ja, ta, x, alpha, T->ia[j], T->ia[j + 1], beta == 0.0 ? S{} : scaled_start(y[j], beta));
    });
    return;
  }
  if (beta == 0.0) {
    for (std::int64_t j = 0; j < n; ++j) y[j] = S{};
  } else if (beta != 1.0) {
    for (std::int64_t j = 0; j < n; ++j) y[j] = beta * y[j];
  }
  for (std::int64_t i = 0; i < m; ++i) {
    const S axi = alpha * x[i];
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) y[A->ja[k]] += a[k] * axi;
  }
}

}  // namespace vdx::mork::smat_detail

template <>
struct vdx::core::csr::CsrTraits<smat> {
  static smat* make(std::int64_t m, std::int64_t n, std::int64_t nnz, int sym, bool with_values, int is_complex);
  static smat* copy_structure(const smat* A) { return smat_copy_structure(A); }
  static void destroy(smat* A) noexcept;
  static void resize(smat* A, std::int64_t nnz, int w);
  static std::uint32_t count(std::int64_t c, const char* routine) {
    return vdx::mork::smat_detail::checked_count(c, routine);
  }
  [[noreturn]] static void fail(const char* condition, const char* routine);
};
