// The linear-operator header's operations (see if_linop.h).
#include "iterative/linalg/if_linop.h"

#include "iterative/runtime/mork_runtime.h"

namespace {

// The accumulating products pass beta 1, which reads y, so a new vector has to start from zero; a
// given y passes through unchanged.
vec* made_zero(vec* y, std::int32_t n) { return y ? y : vec_new_zero(static_cast<std::uint32_t>(n), 0); }

}  // namespace

vec* linop_vecmul(vec* y, const linop* op, const vec* x) {
  VANDRIX_MORK_CHECK(op != nullptr && op->gemv != nullptr);
  if (!y) y = vec_new(static_cast<std::uint32_t>(op->m));
  // Callers need the returned pointer: with a null y it is their only way to the new vector.
  return op->gemv(op->data, x, y, 1.0, 0.0);
}

vec* linop_vecmul_trans(vec* y, const linop* op, const vec* x) {
  VANDRIX_MORK_CHECK(op != nullptr && op->gemv_trans != nullptr);
  if (!y) y = vec_new(static_cast<std::uint32_t>(op->n));
  return op->gemv_trans(op->data, x, y, 1.0, 0.0);
}

vec* linop_vecaddmul(vec* y, const linop* op, const vec* x) {
  VANDRIX_MORK_CHECK(op != nullptr && op->gemv != nullptr);
  return op->gemv(op->data, x, made_zero(y, op->m), 1.0, 1.0);
}

vec* linop_vecaddmul_trans(vec* y, const linop* op, const vec* x) {
  VANDRIX_MORK_CHECK(op != nullptr && op->gemv_trans != nullptr);
  return op->gemv_trans(op->data, x, made_zero(y, op->n), 1.0, 1.0);
}

vec* linop_calc_residual(vec* r, const linop* op, const vec* x, const vec* b) {
  VANDRIX_MORK_CHECK(op != nullptr && op->gemv != nullptr);
  VANDRIX_MORK_CHECK(x != NULL);
  VANDRIX_MORK_CHECK(b != NULL);
  // With a square operator, x and b are both measured against m.
  VANDRIX_MORK_CHECK(op->m == x->n);
  VANDRIX_MORK_CHECK(op->m == b->n);
  // The copy leaves b intact and comes before the product, so r must not be x, which it would
  // overwrite. With b = 5 and op x = 3, r goes from 5 to 2.
  r = vec_copy(r, b);
  return op->gemv(op->data, x, r, -1.0, 1.0);
}
