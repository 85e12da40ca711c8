#include "driver/value_checks.h"

#include <algorithm>
#include <bit>

namespace vdx::driver {
namespace {

// A double is NaN or infinite exactly when its eleven exponent bits are all set. Testing the
// bits keeps the loop an integer OR reduction, which the compiler vectorizes.
constexpr std::uint64_t exponent_mask = 0x7ff0000000000000ULL;

bool all_finite(const double* v, std::int64_t count) {
  std::uint64_t bad = 0;
  for (std::int64_t p = 0; p < count; ++p)
    bad |= static_cast<std::uint64_t>((std::bit_cast<std::uint64_t>(v[p]) & exponent_mask) == exponent_mask);
  return bad == 0;
}

bool finite(double v) { return (std::bit_cast<std::uint64_t>(v) & exponent_mask) != exponent_mask; }

}  // namespace

bool matrix_values_finite(const core::MatrixKind& kind, int n, std::int64_t nnz, const double* a, const int* ia,
                          const int* ja) {
  if (!a || nnz <= 0) return true;
  if (!kind.complex) return all_finite(a, nnz);
  if (!kind.hermitian || !ia || !ja || n < 1) return all_finite(a, 2 * nnz);
  // Hermitian: every real part, and the imaginary parts of the entries off the diagonal.
  for (std::int64_t p = 0; p < nnz; ++p)
    if (!finite(a[2 * p])) return false;
  for (int i = 0; i < n; ++i) {
    const std::int64_t first = std::clamp<std::int64_t>(static_cast<std::int64_t>(ia[i]) - 1, 0, nnz);
    const std::int64_t last = std::clamp<std::int64_t>(static_cast<std::int64_t>(ia[i + 1]) - 1, first, nnz);
    for (std::int64_t p = first; p < last; ++p)
      if (ja[p] != i + 1 && !finite(a[2 * p + 1])) return false;
  }
  // Entries outside every row (a pattern that does not cover 1..nnz) are checked as well.
  const std::int64_t covered_first = std::clamp<std::int64_t>(static_cast<std::int64_t>(ia[0]) - 1, 0, nnz);
  const std::int64_t covered_last = std::clamp<std::int64_t>(static_cast<std::int64_t>(ia[n]) - 1, 0, nnz);
  for (std::int64_t p = 0; p < nnz; ++p)
    if ((p < covered_first || p >= covered_last) && !finite(a[2 * p + 1])) return false;
  return true;
}

bool vectors_finite(const core::MatrixKind& kind, std::int64_t n, std::int64_t nrhs, const double* v) {
  if (!v || n <= 0 || nrhs <= 0) return true;
  return all_finite(v, n * nrhs * kind.values_per_entry());
}

}  // namespace vdx::driver
