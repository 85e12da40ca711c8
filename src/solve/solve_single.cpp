/*
 * Solves with a float factor while the caller's vectors stay double. The right-hand sides are
 * gathered from b into x in the factor's order, copied to a float array for the LU or LDL^T
 * substitutions, then copied back and scattered within x. So x doubles as workspace, and b is only
 * read.
 */
#include "solve/solve_single.h"

#include <algorithm>
#include <new>
#include <vector>

#include "factor/factor_layout.h"
#include "factor/numeric_factor.h"
#include "solve/gather_scatter.h"
#include "solve/ldlt_solve.h"
#include "solve/lu_solve.h"

namespace vdx::solve {

namespace {

// b (double, caller's order) -> x (double, caller's order) through the single factor.
int solve_in_single(const AnalysisStore& store, const NumericFactor& f, const core::MatrixKind& kind,
                    const SolveOptions& o, int nrhs, const double* b, double* x) {
  const analysis::SymbolicFactor& sym = store.symbolic;
  const int n = o.n;
  const bool lu = kind.is_lu();
  const bool complete = kind.general_pattern();

  VectorMaps maps;
  maps.n = n;
  maps.kind = kind;
  // A transposed request counts for LU kinds only; a real symmetric matrix equals its transpose.
  maps.transposed = lu && o.transposed_solve != 0;
  maps.perm = std::span<const int>(sym.perm);
  if (!store.matching_perm.empty()) maps.matching_perm = std::span<const int>(store.matching_perm);
  // Stored factors alone are not enough: scaling must have been requested, as the single-precision
  // factorization applies them only then.
  if (o.scaling == 1 && !store.scaling_factors.empty()) maps.scaling = std::span<const double>(store.scaling_factors);
  maps.matching = store.matching_perm.empty() ? 0 : o.matching;
  maps.solution_target = 0;
  maps.nproc = std::max(o.nproc, 1);

  const factor::FactorView<const float> view = factor::factor_view<float>(store, f, kind, o.bunch_kaufman, n);

  SubstitutionContext<float> ctx;
  ctx.factor = view;
  ctx.symbolic = sym.view();
  ctx.settings.nschur = o.nschur;
  ctx.settings.ndomains = 1;
  ctx.settings.nproc = std::max(o.nproc, 1);
  ctx.settings.transposed = maps.transposed;
  // No supernode has more than n off-diagonal rows, so n is always a sufficient panel height; the
  // floor of 1 covers n = 0.
  ctx.settings.ldw = std::max<std::int64_t>(n, 1);

  // Into the factor's order in double, then rounded once.
  if (const int code = gather<double>(maps, nrhs, x, b)) return code;
  // Widened before multiplying: n = 100000 with nrhs = 50000 gives 5000000000, beyond a 32-bit
  // int.
  const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(std::max(nrhs, 1));
  std::vector<float> y(count);
  for (std::size_t k = 0; k < count; ++k) y[k] = static_cast<float>(x[k]);
  std::vector<float> work(static_cast<std::size_t>(ctx.settings.ldw) * static_cast<std::size_t>(std::max(nrhs, 1)));
  int code = 0;
  if (lu)
    code = complete ? blkslv_32_unsym_vandrix_(ctx, nrhs, y.data(), std::span<float>(work))
                    : blkslv_32_vandrix_(ctx, nrhs, y.data(), std::span<float>(work));
  else
    code = blkldlslvs_32_vandrix_(ctx, nrhs, y.data(), std::span<float>(work));
  // On failure x is left holding the gathered right-hand sides, not a solution.
  if (code) return code;
  for (std::size_t k = 0; k < count; ++k) x[k] = static_cast<double>(y[k]);
  std::vector<double> buffer(static_cast<std::size_t>(n));
  // Target 0 leaves the solution in x, so the cast only fits the parameter type.
  return scatter<double>(maps, nrhs, x, const_cast<double*>(b), buffer.data(), 1);
}

}  // namespace

int solve_single_vandrix_(const AnalysisStore& store, const NumericFactor& factor, const core::MatrixKind& kind,
                          const SolveOptions& options, int nrhs, const void* b, void* x) {
  try {
    return solve_in_single(store, factor, kind, options, nrhs, static_cast<const double*>(b), static_cast<double*>(x));
  } catch (const std::bad_alloc&) {
    return kSolveAllocationFailed;
  }
}

}  // namespace vdx::solve
