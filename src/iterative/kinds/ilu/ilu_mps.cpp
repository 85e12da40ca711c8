// The matching, scaling and ordering that ILUC and ILUT run before they factor.
#include "iterative/kinds/ilu/ilu_mps.h"

#include <cmath>

#include "iterative/kinds/ilu/ldu.h"
#include "iterative/kinds/reorder/matching.h"
#include "iterative/kinds/reorder/ordering.h"
#include "iterative/linalg/vec_kernels.h"
#include "iterative/runtime/mork_runtime.h"

namespace vdx::mork::ilu {

using reorder::Owner;

// Computes the matching, scalings and fill-reducing order of a square real matrix, and carries
// vectors into and out of the reordered system. mps_preprocess fills an ilu_mps_info and returns
// the transformed matrix; mps_forward then brings a right-hand side into that matrix's row order,
// and mps_backward_into turns the solution back into the caller's unknowns. Both read what the
// set-up stored, so the record must stay unchanged for as long as a factor of that matrix is in
// use.
ilu_mps_info* mps_info_new() {
  auto* info = static_cast<ilu_mps_info*>(_mork_calloc(1, sizeof(ilu_mps_info)));
  info->scaling = 1;
  return info;
}

void mps_info_clear(ilu_mps_info& info) noexcept {
  perm_free(info.q);
  vec_release(info.r);
  vec_release(info.s);
  perm_free(info.p);
  ldu_sweeps_free(info.sweeps);
  info.q = info.p = nullptr;
  info.r = info.s = nullptr;
  info.sweeps = nullptr;
}

void mps_info_free(ilu_mps_info* info) noexcept {
  if (!info) return;
  mps_info_clear(*info);
  _mork_free(info);
}

smat* mps_preprocess(const smat* A, ilu_mps_info& info, double* seconds) {
  VANDRIX_MORK_CHECK(A != nullptr && A->a != nullptr);
  VANDRIX_MORK_CHECK(A->sym == 0 && A->is_complex == 0 && A->m == A->n);
  // Clearing first means that a set-up which throws further down leaves an empty record, not the
  // orders of an earlier matrix.
  mps_info_clear(info);
  const std::uint32_t n = A->m;
  timeval timer;
  start_timing(&timer);
  Owner<smat> B(smat_copy(A));
  Owner<vec> r(vec_new_zero(n, 0)), s(vec_new_zero(n, 0));
  Owner<perm> p(perm_new(n));
  smat_unsym_reordering_mps_sr(B.get(), p.get(), r.get(), s.get());
  // mps_forward reads p[i] as the destination of row i, so the matching is inverted before it is
  // stored.
  perm_invert(p.get());
  if (perm_is_ident(p.get())) _mork_print_stat_msg("Permutation is the identical permutation!");
  if (info.scaling == 1) {
    _mork_print_stat_msg("USING MPS scaling.");
    // The matching yields logarithms; exponentiating in place gives smat_scale and the later
    // solves plain factors. With the switch off, r and s stay logarithms, which is why the solves
    // test info.scaling before using them.
    const auto exponential = [](double v) { return std::exp(v); };
    vec_apply_func(r.get(), exponential);
    vec_apply_func(s.get(), exponential);
    smat_scale(B.get(), r.get(), s.get());
  } else {
    _mork_print_stat_msg("NOT using MPS scaling.");
  }
  Owner<smat> H(smat_copy_permute_rows(B.get(), p.get()));
  B.reset();
  if (!smat_is_mps_consistent(H.get())) _mork_print_stat_msg("MPS consistency failed ...");
  if (seconds) seconds[0] = get_time_span(&timer);
  start_timing(&timer);
  Owner<perm> q(perm_new(n));
  // One order q serves rows and columns alike, so the entries the matching put on the diagonal
  // stay there.
  smat_reordering_metis(H.get(), q.get());
  smat_permute(H.get(), q.get());
  if (seconds) seconds[1] = get_time_span(&timer);
  info.q = q.release();
  info.r = r.release();
  info.s = s.release();
  info.p = p.release();
  return H.release();
}

vec* mps_forward(const ilu_mps_info& info, const vec* b) {
  VANDRIX_MORK_CHECK(info.p != nullptr && info.r != nullptr && b != nullptr && b->is_complex == 0);
  VANDRIX_MORK_CHECK(static_cast<std::int32_t>(info.p->n) == b->n && info.r->n >= b->n);
  VANDRIX_MORK_CHECK(!info.q || info.q->n == info.p->n);
  Owner<vec> t(vec_new(static_cast<std::uint32_t>(b->n)));
  const std::int32_t* p = info.p->p;
  const std::int32_t* q = info.q ? info.q->p : nullptr;
  const double* r = info.scaling == 1 ? info.r->v : nullptr;
  const double* bv = b->v;
  double* tv = t->v;
  // Both orders were built by the set-up as bijections of 0 .. n-1 (entry by entry on the
  // library's threads).
  vec_detail::for_ranges(b->n, [=](std::int64_t lo, std::int64_t hi) {
    for (std::int64_t i = lo; i < hi; ++i) {
      // With p = (1, 2, 0) and q = (2, 0, 1), entry 0 of b goes to q[p[0]] = q[1] = 0.
      const std::int32_t to = q ? q[p[i]] : p[i];
      tv[to] = r ? r[i] * bv[i] : bv[i];
    }
  });
  return t.release();
}

void mps_backward_into(const ilu_mps_info& info, const vec* z, vec* x) {
  VANDRIX_MORK_CHECK(z != nullptr && x != nullptr && z != x && z->n == x->n);
  VANDRIX_MORK_CHECK(z->is_complex == 0 && x->is_complex == 0);
  VANDRIX_MORK_CHECK(!info.q || static_cast<std::int32_t>(info.q->n) == x->n);
  VANDRIX_MORK_CHECK(info.scaling != 1 || (info.s != nullptr && info.s->n >= x->n));
  const std::int32_t* q = info.q ? info.q->p : nullptr;
  const double* s = info.scaling == 1 ? info.s->v : nullptr;
  const double* zv = z->v;
  double* xv = x->v;
  vec_detail::for_ranges(x->n, [=](std::int64_t lo, std::int64_t hi) {
    for (std::int64_t i = lo; i < hi; ++i) {
      // P is absent here because permuting rows reorders the equations, not the unknowns. Reading
      // z at q[i] also explains why x and z must differ.
      const double v = q ? zv[q[i]] : zv[i];
      xv[i] = s ? s[i] * v : v;
    }
  });
}

precon* mps_precon_from_template(const precon& templ) {
  precon* P = precon_from_template(templ);
  P->aux = nullptr;
  try {
    P->aux = mps_info_new();
  } catch (...) {
    _mork_free(P);
    throw;
  }
  return P;
}

}  // namespace vdx::mork::ilu
