// The preprocessing of ILUC and ILUT and its record: a maximum-product matching moves large
// entries onto the diagonal, its row and column scalings make them 1 in modulus, and a
// nested-dissection order of the matched matrix reduces fill:
//
//   Â = Q P (R A S) Q^T,  R = diag(r), S = diag(s), P moves row i to p[i], Q row and column i to q[i].
//
// The apply of both kinds wraps its substitutions in the same steps: t := Q P R b before,
// x := S Q^T z after.
#pragma once

#include <cstdint>

#include "iterative/kinds/reorder/matching.h"
#include "iterative/linalg/smat.h"
#include "iterative/linalg/vec.h"
#include "iterative/precon/precon.h"
#include "iterative/runtime/mork_runtime.h"
#include "iterative/runtime/perm.h"

namespace vdx::mork::ilu {
struct LduSweeps;
}

// The record kept in the kinds' aux, fields in this order.
struct ilu_mps_info {
  perm* q;                // the nested-dissection order (absent until set-up)
  vec* r;                 // row scaling
  vec* s;                 // column scaling
  perm* p;                // the matching as a row permutation (the inverse of the matching)
  std::int32_t scaling;   // 1: the scalings are applied (set at creation)
  // ILUC: the threaded substitutions of its factor, made by the first apply on more than one
  // thread, or null
  vdx::mork::ilu::LduSweeps* sweeps;
};

namespace vdx::mork::ilu {

// A new record: no permutations or scalings, scaling switch 1.
ilu_mps_info* mps_info_new();
// Releases q, r, s, p and the sweeps (keeping the record and its switch).
void mps_info_clear(ilu_mps_info& info) noexcept;
void mps_info_free(ilu_mps_info* info) noexcept;

// Fills info (replacing what it held) for the square real general matrix A and returns Â,
// its rows sorted. Logs what the kinds log: "Permutation is the identical permutation!",
// "USING MPS scaling." or "NOT using MPS scaling.", and "MPS consistency failed ..." when Â
// fails the matching's consistency test. seconds, when given, gets the times of the matching
// with the scalings and row permutation ([0]) and of the nested-dissection order ([1]).
smat* mps_preprocess(const smat* A, ilu_mps_info& info, double* seconds = nullptr);

// t := Q P R b (a new vector) and x := S Q^T z (x distinct from z), each in one pass.
vec* mps_forward(const ilu_mps_info& info, const vec* b);
void mps_backward_into(const ilu_mps_info& info, const vec* z, vec* x);

// A new record holding a copy of the template and a new ilu_mps_info in aux.
precon* mps_precon_from_template(const precon& templ);

// The apply of a kind with this preprocessing: x := S Q^T z with solve(z, t) forming z from
// t = Q P R b (x new when null; x may be b). solve may overwrite t, a scratch vector distinct
// from z. The record must hold its factor (factor_present).
template <class Solve>
vec* mps_apply(vec* x, precon* P, const vec* b, bool factor_present, Solve&& solve) {
  VANDRIX_MORK_CHECK(P != nullptr && b != nullptr && b->is_complex == 0);
  VANDRIX_MORK_CHECK(factor_present && P->aux != nullptr);
  const auto& info = *static_cast<const ilu_mps_info*>(P->aux);
  reorder::Owner<vec> t(mps_forward(info, b));
  reorder::Owner<vec> z(vec_new(static_cast<std::uint32_t>(b->n)));
  solve(z.get(), t.get());
  t.reset();
  reorder::Owner<vec> fresh(x ? nullptr : vec_new(static_cast<std::uint32_t>(b->n)));
  vec* out = x ? x : fresh.get();
  VANDRIX_MORK_CHECK(out->n == b->n && out->is_complex == 0);
  mps_backward_into(info, z.get(), out);
  fresh.release();
  return out;
}

}  // namespace vdx::mork::ilu
