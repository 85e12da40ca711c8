// Norms, comparisons, printing, the identity and the packed symmetric blocks of `dmat`
// (see dmat_utils.h).
#include "iterative/linalg/dmat_utils.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>

#include "iterative/runtime/mork_runtime.h"

namespace {

// Both factors are widened first, so the product is not formed in the narrower type of m and n.
std::size_t entries(const dmat* A) { return static_cast<std::size_t>(A->m) * static_cast<std::size_t>(A->n); }

}  // namespace

double dmat_inf_norm(const dmat* A) {
  VANDRIX_DMAT_CHECK(A);
  const std::size_t m = static_cast<std::size_t>(A->m), n = static_cast<std::size_t>(A->n);
  double norm = 0.0;
  for (std::size_t i = 0; i < m; ++i) {
    const double* row = A->values + i * n;
    double sum = 0.0;
    for (std::size_t j = 0; j < n; ++j) sum += std::fabs(row[j]);
    // std::max(norm, NaN) would return norm, because the comparison with a NaN is false, and the
    // NaN would be lost; hence the early return.
    if (std::isnan(sum)) return sum;
    norm = std::max(norm, sum);
  }
  return norm;
}

int dmat_equal(const dmat* A, const dmat* B) {
  VANDRIX_DMAT_CHECK(A);
  VANDRIX_DMAT_CHECK(B);
  if (A->m != B->m || A->n != B->n) return 0;
  const std::size_t count = entries(A);
  // The test is negated so that a NaN difference counts as unequal; two equal infinities also
  // differ, their difference being NaN. The tolerance is absolute, so 0 and 1e-15 agree.
  for (std::size_t k = 0; k < count; ++k)
    if (!(std::fabs(A->values[k] - B->values[k]) <= 1e-14)) return 0;
  return 1;
}

void dmat_print(const dmat* A) {
  VANDRIX_DMAT_CHECK(A);
  const std::size_t m = static_cast<std::size_t>(A->m), n = static_cast<std::size_t>(A->n);
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = 0; j < n; ++j) std::printf("% 8.2f ", A->values[i * n + j]);
    std::printf("\n");
  }
  std::printf("\n");
  std::fflush(stdout);
}

void dmat_ident(dmat* A) {
  VANDRIX_DMAT_CHECK(A);
  VANDRIX_MORK_CHECK(A->m == A->n);
  std::fill_n(A->values, entries(A), 0.0);
  // The pivots described the values just overwritten; the null keeps the freed pointer from being
  // used again.
  _mork_free(A->perm);
  A->perm = nullptr;
  const std::size_t n = static_cast<std::size_t>(A->n);
  for (std::size_t i = 0; i < n; ++i) A->values[i * n + i] = 1.0;
}

void dmat_copy_to_full_from_sym(dmat* B, const dmat* P) {
  VANDRIX_DMAT_CHECK(B);
  VANDRIX_DMAT_CHECK(P);
  VANDRIX_MORK_CHECK(P->m == P->n);
  // B takes P's dimensions: its storage must hold them (a work matrix may be larger).
  VANDRIX_MORK_CHECK(entries(B) >= entries(P));
  // In a shared array the expansion would overwrite packed values before reading them: for n = 2,
  // storing the second value at (1, 0) destroys the third.
  VANDRIX_MORK_CHECK(B->values != P->values || entries(P) == 0);
  // The pivots belonged to B's former values.
  _mork_free(B->perm);
  B->perm = nullptr;
  // From here on B's row stride is P's n: a 4 x 4 work matrix that takes a 3 x 3 block uses its
  // first 9 values, without gaps.
  B->m = P->m;
  B->n = P->n;
  const std::size_t n = static_cast<std::size_t>(P->n);
  const double* packed = P->values;
  double* full = B->values;
  // Packed row i holds (i, i) .. (i, n - 1); each entry also lands at (j, i).
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i; j < n; ++j) {
      // For n = 3 the fifth packed value is (1, 2) and goes to full[5] and full[7]; a diagonal
      // value is written twice to the same place.
      const double v = *packed++;
      full[i * n + j] = v;
      full[j * n + i] = v;
    }
}

// B's lower triangle is never read, so an unsymmetric B loses it silently. For n = 3 the values
// taken are B's 0, 1, 2, 4, 5 and 8, in that order.
void dmat_copy_to_sym_from_full(dmat* P, const dmat* B) {
  VANDRIX_DMAT_CHECK(P);
  VANDRIX_DMAT_CHECK(B);
  VANDRIX_MORK_CHECK(P->m == P->n);
  VANDRIX_MORK_CHECK(B->m == P->m && B->n == P->n);
  VANDRIX_MORK_CHECK(B->values != P->values || entries(P) == 0);
  const std::size_t n = static_cast<std::size_t>(P->n);
  double* packed = P->values;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i; j < n; ++j) *packed++ = B->values[i * n + j];
}
