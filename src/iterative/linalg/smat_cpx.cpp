// The complex kernels of smat: the product, the inserted complex diagonals and the
// unconjugated Euclidean norm (see smat.h).
#include <cmath>
#include <complex>

#include "iterative/linalg/smat.h"
#include "iterative/linalg/smat_internal.h"

using namespace vdx::mork::smat_detail;

// Checks complex operands and hands the work to shared kernels: the product goes through product,
// with the Twin that twin_of may supply, the diagonal fill through the csr helper, and the norm
// through vec_dot_cpx.
vec* smat_vecmul_cpx(vec* y, const smat* A, const vec* x) {
  VANDRIX_MORK_CHECK(A != NULL);
  VANDRIX_MORK_CHECK(x != NULL);
  VANDRIX_MORK_CHECK(A->n == (unsigned)x->n);
  VANDRIX_MORK_CHECK(A->is_complex == 1 && A->a != NULL);
  VANDRIX_MORK_CHECK(x->is_complex == 1);
  // A null y is replaced by a new complex vector of A->m entries, which the return value hands to
  // the caller; a supplied y must already have that length and kind.
  if (!y) y = vec_new_cpx(A->m);
  VANDRIX_MORK_CHECK(A->m == (unsigned)y->n);
  VANDRIX_MORK_CHECK(y->is_complex == 1);
  VANDRIX_MORK_CHECK(y->v != x->v);
  const Twin* T = twin_of(A, false);
  product(A, as_complex(A->a), as_complex(x->v), as_complex(y->v), T);
  // T may be null, and then the product is not counted.
  if (T) count_twin_product();
  return y;
}

void smat_insert_zero_diags_cpx(smat* A) {
  VANDRIX_MORK_CHECK(A != NULL);
  VANDRIX_MORK_CHECK(A->is_complex);
  VANDRIX_SMAT_DEBUG("smat_cpx", "Filling in missing diagonal entries...\n");
  // Rows are expected sorted.
  const std::int64_t count = vdx::core::csr::insert_zero_diags(A, false, false, "smat_insert_zero_diags_cpx");
  if (count) _mork_print_warn_msg("Filled in %lld missing COMPLEX diagonal entries.", static_cast<long long>(count));
}

double vec_euclid_norm_cpx(const vec* x) {
  VANDRIX_MORK_CHECK(x != NULL);
  VANDRIX_MORK_CHECK(x->is_complex == 1);
  double re = 0.0, im = 0.0;
  vec_dot_cpx(x, x, &re, &im);
  return std::hypot(re, im);
}
