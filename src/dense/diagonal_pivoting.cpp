// 1x1 diagonal pivoting with perturbation: one algorithm over the scalar type and the symmetry
// policy, instantiated for the pairs of VANDRIX_DIAGONAL_PIVOTING_KINDS.
#include "dense/diagonal_pivoting.h"

#include <algorithm>
#include <cmath>

#include "dense/argument_errors.h"
#include "dense/pivot_perturbation.h"

namespace vdx::dense {

namespace {

// Double-precision replacement of an exactly zero pivot.
constexpr double zero_pivot_replacement = 1e-8;

template <class T, class S>
class DiagonalPivoting {
  using R = real_t<T>;
  static constexpr bool hermitian = conjugates_v<S> && core::is_complex_v<T>;
  // Real pivots: real blocks and Hermitian blocks count the inertia and the log-determinant.
  static constexpr bool real_pivots = !core::is_complex_v<T> || hermitian;

 public:
  DiagonalPivoting(Index m, Index n, T* a, Index lda, double eps, bool with_log_determinant,
                   DiagonalPivotCounts& counts, double size) noexcept
      : m_(m),
        n_(n),
        steps_(std::min(m, n)),
        a_(a),
        lda_(lda),
        rule_(pivot_perturbation<R>(eps, zero_pivot_replacement, size)),
        with_logdet_(with_log_determinant && real_pivots),
        counts_(counts) {}

  // Returns 0 or the 1-based step at which an invalid pivot or factor entry appeared.
  int run(blas_int* ipiv) noexcept {
    for (Index j = 0; j < steps_; ++j) {
      const Index p = search(j);
      ipiv[j] = static_cast<blas_int>(p + 1);
      if (p != j) {
        swap(n_, &at(j, 0), lda_, &at(p, 0), lda_);
        swap(m_, &at(0, j), 1, &at(0, p), 1);
      }
      if (!eliminate(j)) {
        for (Index q = j + 1; q < steps_; ++q) ipiv[q] = static_cast<blas_int>(q + 1);
        return static_cast<int>(j + 1);
      }
    }
    return 0;
  }

 private:
  T& at(Index r, Index c) noexcept { return a_[r + c * lda_]; }

  // Magnitude of a diagonal entry; a Hermitian diagonal is real by definition.
  static R diagonal_magnitude(T x) noexcept {
    if constexpr (hermitian)
      return std::abs(x.real());
    else
      return magnitude(x);
  }

  // The diagonal entry of largest magnitude among a(j, j) .. a(steps, steps), the later one
  // among equals; NaN fails the test and is never chosen.
  Index search(Index j) noexcept {
    Index p = j;
    R best = 0;
    for (Index k = j; k < steps_; ++k) {
      const R v = diagonal_magnitude(at(k, k));
      if (v >= best) {
        best = v;
        p = k;
      }
    }
    return p;
  }

  // At the pivot d = a(j, j):
  //   |d| <= threshold:  d := +-replacement, counted
  //   ln |d| and the sign of d counted (real pivots)
  //   l(j+1:m, j) = a(j+1:m, j) * (1/d)
  //   A(j+1:m, j+1:n) -= l(j+1:m, j) u(j, j+1:n)
  // Returns false (nothing counted or updated) when d, a multiplier or an entry u(j, k) is not
  // finite.
  bool eliminate(Index j) noexcept {
    T& d = at(j, j);
    if constexpr (hermitian) d = T(d.real());
    if (diagonal_magnitude(d) <= rule_.threshold) {
      d = signed_replacement(d, rule_.replacement);
      ++counts_.perturbed;
    }
    if (!is_finite(d)) return false;

    const Index below = m_ - j - 1, right = n_ - j - 1;
    T* l = &at(j + 1, j);
    T* u = &at(j, j + 1);
    if (below > 0) scal(below, core::divide(T(1), d), l, 1);
    if (!all_finite(below, l, Index{1}) || !all_finite(right, u, lda_)) return false;

    if constexpr (real_pivots) {
      const R value = scalar_traits<T>::real(d);
      if (with_logdet_) counts_.log_determinant += static_cast<double>(std::log(std::abs(value)));
      if (value > R(0))
        ++counts_.positive;
      else
        ++counts_.negative;
    }
    if (j + 1 < steps_) static_cast<void>(geru(below, right, T(-1), l, 1, u, lda_, &at(j + 1, j + 1), lda_));
    return true;
  }

  Index m_, n_, steps_;
  T* a_;
  Index lda_;
  PivotPerturbation<R> rule_;
  bool with_logdet_;
  DiagonalPivotCounts& counts_;
};

}  // namespace

template <Scalar T, SymmetryPolicy S>
int diagonal_pivoting_factor(Index m, Index n, T* a, Index lda, blas_int* ipiv, double eps, bool with_log_determinant,
                             DiagonalPivotCounts& counts, double size) noexcept {
  static_assert(!std::is_same_v<S, General>, "diagonal pivoting needs a symmetric or Hermitian block");
  if (!detail::dim_ok(m)) return -1;
  if (!detail::dim_ok(n)) return -2;
  if (!detail::ld_ok(lda, m)) return -4;
  if (m == 0 || n == 0) return 0;
  return blas_serial([&] { return DiagonalPivoting<T, S>(m, n, a, lda, eps, with_log_determinant, counts, size).run(ipiv); });
}

#define VANDRIX_DIAGONAL_PIVOTING_INSTANTIATE_(T, S)                                            \
  template int diagonal_pivoting_factor<T, S>(Index, Index, T*, Index, blas_int*, double, bool, \
                                              DiagonalPivotCounts&, double) noexcept;
VANDRIX_DIAGONAL_PIVOTING_KINDS(VANDRIX_DIAGONAL_PIVOTING_INSTANTIATE_)
#undef VANDRIX_DIAGONAL_PIVOTING_INSTANTIATE_

}  // namespace vdx::dense

// ------------------------------------------------------------------------ named kernels ----

namespace {

using vdx::dense::DiagonalPivotCounts;

template <class T>
void named_kernel(const char* routine, const std::int32_t* m, const std::int32_t* n, T* a, const std::int32_t* lda,
                  std::int32_t* ipiv, std::int32_t* nperturbed, std::int32_t* npos, std::int32_t* nneg, double* logdet,
                  const double* eps, bool with_logdet, std::int32_t* info) noexcept {
  DiagonalPivotCounts counts;
  const int status =
      vdx::dense::diagonal_pivoting_factor<T, vdx::dense::Symmetric>(*m, *n, a, *lda, ipiv, *eps, with_logdet, counts);
  *info = status;
  if (status < 0) {
    vdx::dense::report_argument_error(routine, -status);
    return;
  }
  *nperturbed += static_cast<std::int32_t>(counts.perturbed);
  if (npos) *npos += static_cast<std::int32_t>(counts.positive);
  if (nneg) *nneg += static_cast<std::int32_t>(counts.negative);
  if (with_logdet) *logdet += counts.log_determinant;
}

}  // namespace

extern "C" {

void dgetf2_vandrix_(const std::int32_t* m, const std::int32_t* n, double* a, const std::int32_t* lda,
                     std::int32_t* ipiv, std::int32_t* nperturbed, std::int32_t* npos, std::int32_t* nneg,
                     double* logdet, const double* eps, std::int32_t* info) {
  named_kernel("DGETF2", m, n, a, lda, ipiv, nperturbed, npos, nneg, logdet, eps, false, info);
}
void dgetf2det_vandrix_(const std::int32_t* m, const std::int32_t* n, double* a, const std::int32_t* lda,
                        std::int32_t* ipiv, std::int32_t* nperturbed, std::int32_t* npos, std::int32_t* nneg,
                        double* logdet, const double* eps, std::int32_t* info) {
  named_kernel("DGETF2", m, n, a, lda, ipiv, nperturbed, npos, nneg, logdet, eps, true, info);
}
void zgetf2_vandrix_(const std::int32_t* m, const std::int32_t* n, std::complex<double>* a, const std::int32_t* lda,
                     std::int32_t* ipiv, std::int32_t* nperturbed, const double* eps, std::int32_t* info) {
  named_kernel("ZGETF2", m, n, a, lda, ipiv, nperturbed, nullptr, nullptr, nullptr, eps, false, info);
}
void sgetf2_vandrix_(const std::int32_t* m, const std::int32_t* n, float* a, const std::int32_t* lda,
                     std::int32_t* ipiv, std::int32_t* nperturbed, std::int32_t* npos, std::int32_t* nneg,
                     double* logdet, const double* eps, std::int32_t* info) {
  named_kernel("SGETF2", m, n, a, lda, ipiv, nperturbed, npos, nneg, logdet, eps, false, info);
}
void sgetf2det_vandrix_(const std::int32_t* m, const std::int32_t* n, float* a, const std::int32_t* lda,
                        std::int32_t* ipiv, std::int32_t* nperturbed, std::int32_t* npos, std::int32_t* nneg,
                        double* logdet, const double* eps, std::int32_t* info) {
  named_kernel("SGETF2", m, n, a, lda, ipiv, nperturbed, npos, nneg, logdet, eps, true, info);
}

}  // extern "C"
