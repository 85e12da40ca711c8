// Dense copies of sparse matrices and scalings by the values of an smat.
#include "iterative/linalg/dmat_smat.h"

#include <cstdint>

#include "iterative/runtime/mork_runtime.h"
#include "iterative/linalg/smat_internal.h"

namespace {

// The number of doubles S's value array holds.
std::int64_t value_room(const smat* S) {
  VANDRIX_MORK_CHECK(S != nullptr);
  // A null array passes only with no entries, and the room then comes out as 0.
  VANDRIX_MORK_CHECK(S->a != nullptr || S->nnz == 0);
  // The cast comes before the doubling, so the product is formed in 64 bits; 5 complex entries
  // give room for 10 doubles.
  return static_cast<std::int64_t>(S->nnz) * (S->is_complex ? 2 : 1);
}

}  // namespace

// The pattern of S plays no part: value k lands in row k / n, column k % n, so in a 2 x 3 D the
// value a[4] becomes D(1, 1).
void smat_into_dmat(const smat* S, dmat* D) {
  VANDRIX_DMAT_CHECK(D);
  const std::int64_t count = static_cast<std::int64_t>(D->m) * D->n;
  VANDRIX_MORK_CHECK(value_room(S) >= count);
  for (std::int64_t k = 0; k < count; ++k) D->values[k] = S->a[k];
}

void dmat_from_smat(dmat* D, const smat* A, int trans) {
  VANDRIX_DMAT_CHECK(D);
  VANDRIX_MORK_CHECK(A != nullptr);
  VANDRIX_MORK_CHECK(A->sym == 0);
  VANDRIX_MORK_CHECK(A->is_complex == 0);
  VANDRIX_MORK_CHECK(A->a != nullptr || A->ia[A->m] == 0);
  if (trans == 1) {
    VANDRIX_MORK_CHECK(static_cast<std::int64_t>(A->m) == D->n);
    VANDRIX_MORK_CHECK(static_cast<std::int64_t>(A->n) == D->m);
  } else {
    VANDRIX_MORK_CHECK(static_cast<std::int64_t>(A->m) == D->m);
    VANDRIX_MORK_CHECK(static_cast<std::int64_t>(A->n) == D->n);
  }
  vdx::core::csr::check_columns(A, "dmat_from_smat");
  // The loop writes stored positions only; all others keep what the clear leaves.
  dmat_clear(D);
  const std::int64_t m = A->m, n = A->n;
  for (std::int64_t i = 0; i < m; ++i)
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) {
      const std::int64_t j = A->ja[k];
      // The transposed D has rows of m values: for a 2 x 3 A the entry (1, 2) goes to 2 * 2 + 1 =
      // 5. Entries are assigned, not summed, so the last of several at one position stays.
      if (trans == 1)
        D->values[j * m + i] = A->a[k];
      else
        D->values[i * n + j] = A->a[k];
    }
}

// Row i is multiplied by the i-th stored value of D, whatever row and column D's pattern gives it.
void dmat_smat_scale_left(dmat* A, const smat* D) {
  VANDRIX_DMAT_CHECK(A);
  VANDRIX_MORK_CHECK(D != nullptr && D->is_complex == 0);
  VANDRIX_MORK_CHECK(value_room(D) >= A->m);
  const std::int64_t m = A->m, n = A->n;
  for (std::int64_t i = 0; i < m; ++i)
    for (std::int64_t j = 0; j < n; ++j) A->values[i * n + j] *= D->a[i];
}

void dmat_smat_scale_right(dmat* A, const smat* D) {
  VANDRIX_DMAT_CHECK(A);
  VANDRIX_MORK_CHECK(D != nullptr && D->is_complex == 0);
  VANDRIX_MORK_CHECK(value_room(D) >= A->n);
  const std::int64_t m = A->m, n = A->n;
  for (std::int64_t i = 0; i < m; ++i)
    for (std::int64_t j = 0; j < n; ++j) A->values[i * n + j] *= D->a[j];
}
