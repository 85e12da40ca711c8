// The restriction record and the products with the submatrix A[row_lst, column set], read in
// place from A's rows through the column set's bits and the column map.
#include <cstdint>

#include "iterative/krylov/solver_lsqr.h"
#include "iterative/runtime/mork_runtime.h"

// What both products need of A and rs before they read A: values, the sets sized for A, the
// row list's rows inside A.
void rs_info_check(const smat* A, const rs_info* rs) {
  VANDRIX_MORK_CHECK(A->a != nullptr);
  VANDRIX_MORK_CHECK(rs != nullptr);
  VANDRIX_MORK_CHECK(rs->col_set != nullptr && rs->col_map != nullptr && rs->row_lst != nullptr);
  VANDRIX_MORK_CHECK(rs->col_set->size >= A->n);
  VANDRIX_MORK_CHECK(rs->col_map->n >= A->n);
  VANDRIX_MORK_CHECK(rs->col_cnt >= 0);
  for (std::uint32_t t = 0; t < rs->row_lst->n; ++t)
    VANDRIX_MORK_CHECK(rs->row_lst->p[t] >= 0 && static_cast<std::uint32_t>(rs->row_lst->p[t]) < A->m);
}

namespace {

inline bool selected(const bitvec* set, std::int32_t k) { return (set->words[k >> 5] >> (k & 31)) & 1u; }

// The compressed position of a selected column, checked against the compressed length.
inline std::int32_t mapped(const rs_info* rs, std::int32_t k) {
  const std::int32_t c = rs->col_map->p[k];
  VANDRIX_MORK_CHECK(c >= 0 && c < rs->col_cnt);
  return c;
}

}  // namespace

vec* smat_gemv_rs(const smat* A, const vec* x, vec* y, const rs_info* rs, double alpha, double beta) {
  VANDRIX_MORK_CHECK(A != NULL);
  VANDRIX_MORK_CHECK(x != NULL);
  VANDRIX_MORK_CHECK(! A->sym);
  VANDRIX_MORK_CHECK(A->is_complex == 0 && x->is_complex == 0);
  rs_info_check(A, rs);
  VANDRIX_MORK_CHECK(rs->col_cnt == x->n);
  const bool fresh = y == nullptr;
  if (fresh) y = vec_new_zero(rs->row_lst->n, 0);
  if (!fresh) {
    VANDRIX_MORK_CHECK(rs->row_lst->n == static_cast<std::uint32_t>(y->n));
    VANDRIX_MORK_CHECK(y->is_complex == 0 && (y->v != x->v || y->n == 0));
  }
  const std::int32_t first = rs->first_col;
  for (std::uint32_t t = 0; t < rs->row_lst->n; ++t) {
    const std::int32_t r = rs->row_lst->p[t];
    double sum = 0.0;
    for (std::int32_t q = A->ia[r]; q < A->ia[r + 1]; ++q) {
      const std::int32_t k = A->ja[q];
      if (k < first || !selected(rs->col_set, k)) continue;
      sum += A->a[q] * x->v[mapped(rs, k)];
    }
    y->v[t] = beta != 0.0 ? alpha * sum + beta * y->v[t] : alpha * sum;
  }
  return y;
}

vec* smat_gemv_trans_rs(const smat* A, const vec* x, vec* y, const rs_info* rs, double alpha, double beta) {
  VANDRIX_MORK_CHECK(A != NULL);
  VANDRIX_MORK_CHECK(x != NULL);
  VANDRIX_MORK_CHECK(! A->sym);
  VANDRIX_MORK_CHECK(A->is_complex == 0 && x->is_complex == 0);
  rs_info_check(A, rs);
  VANDRIX_MORK_CHECK(rs->row_lst->n == static_cast<std::uint32_t>(x->n));
  if (!y) {
    y = vec_new_zero(static_cast<std::uint32_t>(rs->col_cnt), 0);
  } else {
    VANDRIX_MORK_CHECK(rs->col_cnt == y->n);
    VANDRIX_MORK_CHECK(y->is_complex == 0 && (y->v != x->v || y->n == 0));
    for (std::int32_t i = 0; i < y->n; ++i) y->v[i] = beta == 0.0 ? 0.0 : beta * y->v[i];
  }
  // The same entries as smat_gemv_rs (columns below the first one skipped too), so that the
  // two products are each other's transpose whatever the owner put below first_col.
  const std::int32_t first = rs->first_col;
  for (std::uint32_t t = 0; t < rs->row_lst->n; ++t) {
    const std::int32_t r = rs->row_lst->p[t];
    const double s = alpha * x->v[t];
    for (std::int32_t q = A->ia[r]; q < A->ia[r + 1]; ++q) {
      const std::int32_t k = A->ja[q];
      if (k < first || !selected(rs->col_set, k)) continue;
      y->v[mapped(rs, k)] += A->a[q] * s;
    }
  }
  return y;
}

rs_info* rs_info_new(std::uint32_t n) {
  auto* rs = static_cast<rs_info*>(_mork_calloc(1, sizeof(rs_info)));
  try {
    rs->col_set = bitvec_new(n);
    rs->row_set = bitvec_new(n);
    rs->col_map = perm_new(n);
    rs->row_lst = perm_new(n);
    rs->row_map = perm_new(n);
    perm_clear(rs->col_map);
    perm_clear(rs->row_lst);
    perm_clear(rs->row_map);
  } catch (...) {
    rs_info_free(rs);
    throw;
  }
  return rs;
}

void rs_info_free(rs_info* rs) {
  if (!rs) return;
  bitvec_release(rs->col_set);
  bitvec_release(rs->row_set);
  perm_free(rs->col_map);
  perm_free(rs->row_lst);
  perm_free(rs->row_map);
  _mork_free(rs);
}

int rs_info_setup() { return 1; }
