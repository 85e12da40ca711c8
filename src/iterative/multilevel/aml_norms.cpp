// The largest negative couplings by rows and by columns.
#include "iterative/multilevel/aml_norms.h"

#include <algorithm>

#include "iterative/runtime/mork_runtime.h"

namespace {

// Scans the stored entries once and keeps, per row or per column, the largest magnitude among the
// negative ones, after checking that real values are present.
void check_real_values(const smat* A) {
  VANDRIX_MORK_CHECK(A != nullptr);
  VANDRIX_MORK_CHECK(A->a != nullptr);
  VANDRIX_MORK_CHECK(A->is_complex == 0);
}

}  // namespace

vec* neg_row_inf_norms(const smat* A) {
  check_real_values(A);
  // The zero start makes positive entries drop out: a row 4, -1, -3 gives max(0, -4, 1, 3) = 3.
  vec* r = vec_new_zero(A->m, 0);
  for (std::int64_t i = 0; i < A->m; ++i)
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) r->v[i] = std::max(r->v[i], -A->a[k]);
  return r;
}

vec* neg_col_inf_norms(const smat* A) {
  check_real_values(A);
  vec* c = vec_new_zero(A->n, 0);
  for (std::int64_t i = 0; i < A->m; ++i)
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) {
      double& v = c->v[A->ja[k]];
      v = std::max(v, -A->a[k]);
    }
  return c;
}
