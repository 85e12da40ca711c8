// The substitutions of the incomplete LDL^T factor record and its release.
#include "iterative/kinds/ildlt/precon_ildlt_stpiv.h"

#include <complex>
#include <cstring>

#include "iterative/kinds/ildlt/precon_ildlt_stpiv_kernels.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

using namespace vdx::mork::ildlt;
using cplx = std::complex<double>;

// The record's value type agrees with its parts; the vectors of one call have the factor's n
// entries and its value type, and the work vectors at least n.
void check_vectors(const ildlt_info* info, std::int64_t n, const vec* out, const vec* in, const ::perm* p) {
  VANDRIX_MORK_CHECK(out != nullptr && in != nullptr);
  VANDRIX_MORK_CHECK(out->n == n && in->n == n);
  VANDRIX_MORK_CHECK(out->is_complex == info->is_complex && in->is_complex == info->is_complex);
  VANDRIX_MORK_CHECK(info->y != nullptr && info->w != nullptr);
  VANDRIX_MORK_CHECK(info->y->n >= n && info->w->n >= n);
  VANDRIX_MORK_CHECK(info->y->is_complex == info->is_complex && info->w->is_complex == info->is_complex);
  if (p) VANDRIX_MORK_CHECK(p->n == n && (n == 0 || p->p != nullptr));
}

// dst := P src (scatter: dst[p[i]] = src[i]) or dst := P^T src (gather: dst[i] = src[p[i]]), a
// copy without p. Entries out of range are refused.
enum class Direction { scatter, gather };

template <Direction dir, class T>
void permute_copy(T* dst, const T* src, const ::perm* p, std::int64_t n) {
  if (!p) {
    if (dst != src && n > 0) std::memmove(dst, src, static_cast<std::size_t>(n) * sizeof(T));
    return;
  }
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int32_t k = p->p[i];
    VANDRIX_MORK_CHECK(static_cast<std::uint32_t>(k) < static_cast<std::uint64_t>(n));
    if constexpr (dir == Direction::scatter)
      dst[k] = src[i];
    else
      dst[i] = src[k];
  }
}

template <class T>
void scatter(T* dst, const T* src, const ::perm* p, std::int64_t n) {
  permute_copy<Direction::scatter>(dst, src, p, n);
}
template <class T>
void gather(T* dst, const T* src, const ::perm* p, std::int64_t n) {
  permute_copy<Direction::gather>(dst, src, p, n);
}

template <class T>
void fw_bw(ildlt_info* info, vec* x, const vec* b, const ::perm* p) {
  const Factor<T> f = factor_of<T>(info);
  check_vectors(info, f.n, x, b, p);
  // A permutation within one vector would overwrite entries it has still to read.
  if (p) VANDRIX_MORK_CHECK(b->v != info->w->v && x->v != info->y->v);
  T* w = values<T>(info->w);
  T* y = values<T>(info->y);
  scatter(w, values<T>(b), p, f.n);
  forward(f, w);
  backward<T, true>(f, w, y);
  gather(values<T>(x), y, p, f.n);
}

template <class T>
void fw(ildlt_info* info, vec* y, const vec* b, const ::perm* p) {
  const Factor<T> f = factor_of<T>(info);
  check_vectors(info, f.n, y, b, p);
  if (p && y->v == b->v) {
    // y := P y through a work vector of the record (the other one when b is one of them).
    T* t = values<T>(b->v == info->w->v ? info->y : info->w);
    scatter(t, values<T>(b), p, f.n);
    if (f.n > 0) std::memcpy(values<T>(y), t, static_cast<std::size_t>(f.n) * sizeof(T));
  } else {
    scatter(values<T>(y), values<T>(b), p, f.n);
  }
  forward(f, values<T>(y));
}

template <class T, bool with_diagonal>
void bw(ildlt_info* info, vec* x, const vec* y, const ::perm* p) {
  const Factor<T> f = factor_of<T>(info);
  check_vectors(info, f.n, x, y, p);
  if (p) VANDRIX_MORK_CHECK(x->v != info->y->v);  // the gather reads the record's y
  T* z = values<T>(info->y);
  backward<T, with_diagonal>(f, values<T>(y), z);
  gather(values<T>(x), z, p, f.n);
}

}  // namespace

void precon_ildlt_stpiv_fact_free(ildlt_info* info, int /*phase*/) noexcept {
  if (!info) return;
  vec_release(info->y);
  vec_release(info->w);
  vec_release(info->D);
  vec_release(info->E);
  if (info->L) smat_free(info->L);
  bitvec_release(info->is_2x2);
  if (info->own_perm == 1) perm_free(info->perm);
  _mork_free(info);
}

vec* ildlt_stpiv_fw_bw_solve_ldlt(ildlt_info* info, vec* x, const vec* b, const ::perm* perm) {
  VANDRIX_MORK_CHECK(info != nullptr);
  if (info->is_complex)
    fw_bw<cplx>(info, x, b, perm);
  else
    fw_bw<double>(info, x, b, perm);
  return x;
}

void ildlt_stpiv_fw_solve_l(ildlt_info* info, vec* y, const vec* b, const ::perm* perm) {
  VANDRIX_MORK_CHECK(info != nullptr);
  if (info->is_complex)
    fw<cplx>(info, y, b, perm);
  else
    fw<double>(info, y, b, perm);
}

vec* ildlt_stpiv_bw_solve_dlt(ildlt_info* info, vec* x, const vec* y, const ::perm* perm) {
  VANDRIX_MORK_CHECK(info != nullptr);
  if (info->is_complex)
    bw<cplx, true>(info, x, y, perm);
  else
    bw<double, true>(info, x, y, perm);
  return x;
}

vec* ildlt_stpiv_bw_solve_lt(ildlt_info* info, vec* x, const vec* y, const ::perm* perm) {
  VANDRIX_MORK_CHECK(info != nullptr);
  if (info->is_complex)
    bw<cplx, false>(info, x, y, perm);
  else
    bw<double, false>(info, x, y, perm);
  return x;
}
