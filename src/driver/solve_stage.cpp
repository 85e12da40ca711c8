#include "driver/solve_stage.h"

#include <algorithm>
#include <complex>
#include <new>
#include <type_traits>
#include <vector>

#include "driver/solve_single.h"
#include "factor/factor_layout.h"
#include "refine/refinement.h"
#include "solve/gather_scatter.h"
#include "solve/ldlt_solve.h"
#include "solve/llt_solve.h"
#include "solve/lu_solve.h"

namespace vdx::driver {

namespace {

template <class T>
int solve_with(const AnalysisStore& store, const control_block& cb, const NumericFactor& f, int nrhs, const T* b,
               T* x) {
  const analysis::SymbolicFactor& sym = store.symbolic;
  const int n = cb.n;
  const bool lu = cb.mtype == 1 || cb.mtype == 3 || cb.mtype == 11 || cb.mtype == 13;
  const bool ldlt = cb.mtype == -2 || cb.mtype == -4 || cb.mtype == 6;

  solve::VectorMaps maps;
  maps.n = n;
  maps.mtype = cb.mtype;
  maps.transposed = lu && cb.transposed_solve != 0;
  maps.perm = std::span<const int>(sym.perm);
  if (!store.matching_perm.empty()) maps.matching_perm = std::span<const int>(store.matching_perm);
  if (cb.scaling == 1 && !store.scaling_factors.empty()) maps.scaling = std::span<const double>(store.scaling_factors);
  maps.matching = store.matching_perm.empty() ? 0 : cb.matching;
  maps.solution_target = 0;
  maps.nproc = std::max(cb.nproc, 1);

  factor::FactorView<const T> view;
  view.shape.n = n;
  view.shape.nsuper = sym.nsuper;
  view.shape.xsuper = std::span<const int>(sym.xsuper);
  view.shape.xlindx = std::span<const std::int64_t>(sym.xlindx);
  view.shape.lindx = std::span<const int>(sym.lindx);
  view.shape.xlnz = std::span<const std::int64_t>(sym.xlnz);
  view.shape.xunz = std::span<const std::int64_t>(sym.xunz);
  view.hermitian = cb.mtype == 4 || cb.mtype == -4;
  view.kind = lu ? ((cb.mtype == 11 || cb.mtype == 13) ? factor::FactorKind::lu_complete : factor::FactorKind::lu_partial)
              : ldlt ? (cb.bk_pivoting != 0 ? factor::FactorKind::ldlt_bunch_kaufman : factor::FactorKind::ldlt_diagonal)
                     : factor::FactorKind::cholesky;
  view.lnz = std::span<const T>(reinterpret_cast<const T*>(f.lnz.data()), f.lnz.size() / f.values_per_entry);
  if (lu) {
    view.unz = std::span<const T>(reinterpret_cast<const T*>(f.unz.data()), f.unz.size() / f.values_per_entry);
    view.pivot = std::span<const int>(f.pivot);
    if (cb.mtype == 11 || cb.mtype == 13) view.jpiv = std::span<const int>(f.jpiv);
  }
  if (ldlt) view.pivot = std::span<const int>(f.pivot);

  solve::SubstitutionContext<T> ctx;
  ctx.factor = view;
  ctx.symbolic = sym.view();
  ctx.settings.nschur = cb.nschur;
  ctx.settings.ndomains = 1;
  ctx.settings.nproc = std::max(cb.nproc, 1);
  ctx.settings.transposed = maps.transposed;
  ctx.settings.ldw = std::max<std::int64_t>(n, 1);

  // The right-hand sides into the factor's order, in x.
  if (const int code = solve::gather<T>(maps, nrhs, x, b)) return code;
  std::vector<T> work(static_cast<std::size_t>(ctx.settings.ldw) * static_cast<std::size_t>(std::max(nrhs, 1)));
  int code = 0;
  if (lu) {
    code = solve::lu_block_solve<T>(ctx, nrhs, x, std::span<T>(work));
  } else if (ldlt) {
    if constexpr (std::is_same_v<T, double>) {
      code = solve::ldlt_block_solve<T, dense::Symmetric>(ctx, nrhs, x, std::span<T>(work));
    } else {
      code = cb.mtype == -4 ? solve::ldlt_block_solve<T, dense::Hermitian>(ctx, nrhs, x, std::span<T>(work))
                            : solve::ldlt_block_solve<T, dense::Symmetric>(ctx, nrhs, x, std::span<T>(work));
    }
  } else {
    code = solve::llt_block_solve<T>(ctx, nrhs, x, std::span<T>(work));
  }
  if (code) return code;
  // Back into the caller's order, in place in x (the target-0 delivery never writes b).
  std::vector<T> buffer(static_cast<std::size_t>(n));
  return solve::scatter<T>(maps, nrhs, x, const_cast<T*>(b), buffer.data(), 1);
}

}  // namespace

bool solve_available(int mtype) {
  switch (mtype) {
    case 1: case 2: case -2: case 3: case 4: case -4: case 6: case 11: case 13: return true;
    default: return false;
  }
}

int solve_vandrix_(const AnalysisStore& store, const control_block& cb, const NumericFactor& factor, int nrhs,
                   const void* b, void* x) {
  if (factor.single_precision) return solve_single_vandrix_(store, cb, factor, nrhs, b, x);
  try {
    if (factor.values_per_entry == 1)
      return solve_with<double>(store, cb, factor, nrhs, static_cast<const double*>(b), static_cast<double*>(x));
    using C = std::complex<double>;
    return solve_with<C>(store, cb, factor, nrhs, static_cast<const C*>(b), static_cast<C*>(x));
  } catch (const std::bad_alloc&) {
    return solve::kSolveAllocationFailed;
  }
}

namespace {

template <class T>
RefinementOutcome refine_with(const AnalysisStore& store, const control_block& cb, const NumericFactor& f, int nrhs,
                              const int* iparm, const int* ia, const int* ja, const T* a, const T* b, T* x) {
  RefinementOutcome out;
  refine::CsrView<T> A;
  A.n = cb.n;
  A.mtype = cb.mtype;
  A.transposed = cb.transposed_solve != 0 && cb.symmetric_storage == 0;
  A.ia = ia;
  A.ja = ja;
  A.a = a;
  const int n = cb.n;
  std::vector<T> work(static_cast<std::size_t>(refine::refinement_work_length(n, nrhs, std::max(cb.nproc, 1))));
  int solve_code = 0;
  const refine::Preconditioner<T> correction = [&](const T* rhs, T* solution) {
    solve_code = solve_with<T>(store, cb, f, nrhs, rhs, solution);
    return solve_code == 0;
  };
  refine::RefinementOptions options;
  options.iparm8 = iparm_get(iparm, IparmIndex::max_refine);
  options.nproc = std::max(cb.nproc, 1);
  options.trace = cb.msglvl_flag != 0;
  const refine::RefinementResult r = refine::refine_solution<T>(A, nrhs, b, x, std::span<T>(work), options, correction);
  out.steps = r.steps;
  out.internal_error = r.solve_failed ? (solve_code ? solve_code : refine::refine_no_contraction) : r.internal_error;
  out.set_iparm20 = r.set_iparm20;
  out.iparm20 = r.iparm20;
  return out;
}

}  // namespace

RefinementOutcome refine_vandrix_(const AnalysisStore& store, const control_block& cb, const NumericFactor& factor,
                                  int nrhs, const int* iparm, const int* ia, const int* ja, const void* a,
                                  const void* b, void* x) {
  if (factor.single_precision) return refine_single_vandrix_(store, cb, factor, nrhs, iparm, ia, ja, a, b, x);
  const bool due = refine::refinement_due(cb.perturbed_pivots, iparm_get(iparm, IparmIndex::max_refine),
                                          cb.solve_phase_code, iparm_get(iparm, IparmIndex::partial_solve),
                                          iparm_get(iparm, IparmIndex::reproducible),
                                          iparm_get(iparm, IparmIndex::schur_size));
  if (!due) return {};
  try {
    if (factor.values_per_entry == 1)
      return refine_with<double>(store, cb, factor, nrhs, iparm, ia, ja, static_cast<const double*>(a),
                                 static_cast<const double*>(b), static_cast<double*>(x));
    using C = std::complex<double>;
    return refine_with<C>(store, cb, factor, nrhs, iparm, ia, ja, static_cast<const C*>(a), static_cast<const C*>(b),
                          static_cast<C*>(x));
  } catch (const std::bad_alloc&) {
    RefinementOutcome out;
    out.internal_error = solve::kSolveAllocationFailed;
    return out;
  }
}

}  // namespace vdx::driver
