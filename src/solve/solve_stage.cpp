#include "solve/solve_stage.h"

#include <omp.h>

#include <algorithm>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <type_traits>
#include <vector>

#include "core/scalar_traits.h"
#include "core/work_teams.h"
#include "dense/blas.h"
#include "domain/out_of_core_solve.h"
#include "factor/factor_layout.h"
#include "refine/refinement.h"
#include "solve/gather_scatter.h"
#include "domain/domain_split_solve.h"
#include "solve/ldlt_solve.h"
#include "solve/llt_solve.h"
#include "solve/lu_solve.h"
#include "solve/solve_buffer.h"
#include "solve/subtree_solve.h"

namespace vdx::solve {

namespace {

// A solve phase code this build refuses, and a square-root step the factor cannot give.
constexpr int kSolveCodeRefused = solve_code_refused;

// What one call of the substitutions is asked to do: the call's vectors, or a residual and
// its correction inside the refinement.
struct SolveCall {
  int nrhs = 1;
  int code = 0;    // solve phase code
  int target = 0;  // solution_target of the gather and scatter
  const void* b = nullptr;
  void* x = nullptr;
  void* b_out = nullptr;  // target 1: the solution goes here
};

// The code handed to the LL^T and LU substitutions, which read only "forward when <= 1,
// backward unless 1"; 99 runs no pass.
int triangular_code(int code) {
  switch (code) {
    case 0:
      return 0;
    case 1:
    case -1:
    case -12:
      return 1;
    case 2:
    case -3:
    case -23:
      return 2;
    default:
      return 99;
  }
}

// The square-root step needs 1x1 pivots only, and for the real and Hermitian kinds positive
// ones (their real root): true when the factor allows it.
template <class T>
bool square_root_allowed(const factor::FactorView<const T>& f, const core::MatrixKind& kind) {
  if (f.kind == factor::FactorKind::cholesky) return true;
  if (f.kind != factor::FactorKind::ldlt_diagonal) return false;
  // The complex symmetric kind takes the complex root of any pivot.
  if (kind.complex && !kind.hermitian) return true;
  for (int J = 1; J <= f.shape.nsuper; ++J) {
    const auto blk = f.block(J);
    for (int i = 0; i < blk.nc; ++i) {
      double d = 0.0;
      if constexpr (core::is_complex_v<T>)
        d = blk.at(i, i).real();
      else
        d = static_cast<double>(blk.at(i, i));
      if (!(d > 0.0)) return false;
    }
  }
  return true;
}

int largest_off_diagonal(const factor::FactorShape& shape) {
  int m = 1;
  for (int J = 1; J <= shape.nsuper; ++J) m = std::max(m, shape.off_diagonal_rows(J));
  return m;
}

// The rows of a partial solve. The analysis orders the marked rows last, so that without a
// row matching the marked right-hand-side entries and the marked solution entries are the
// last f internal rows. The row matching of the kinds 11 and 13 maps internal row i to the
// caller's row matching_perm(perm(i)) on the right-hand-side side of a plain solve (on the
// solution side of a transposed one): those marked entries can then sit anywhere. The solve
// then runs on full-length internal vectors of its own, the right-hand side zero outside
// the marked rows; the forward pass starts at the first internal row that receives a marked
// entry (nothing before it is nonzero) and the backward pass ends at the first row that
// delivers one.
struct PartialRows {
  bool spread = false;            // the marked entries are not all among the last f rows
  int forward = 0, backward = 0;  // the two bounds handed to the substitutions
  std::vector<char> marked;       // by the caller's row (spread only)
};

int partial_rows_of(const VectorMaps& maps, std::span<const int> perm, int f, PartialRows& out) {
  const int n = maps.n;
  out.forward = out.backward = f;
  if (perm.size() < static_cast<std::size_t>(n)) return kSolveInvalidLayout;
  std::vector<char> marked(static_cast<std::size_t>(n), 0);
  for (int i = n - f + 1; i <= n; ++i) {
    const int k = perm[static_cast<std::size_t>(i - 1)];
    if (k < 1 || k > n || marked[static_cast<std::size_t>(k - 1)]) return kSolveInvalidLayout;
    marked[static_cast<std::size_t>(k - 1)] = 1;
  }
  const int first_b = first_marked_row(maps, marked, true);
  const int first_x = first_marked_row(maps, marked, false);
  if (first_b < 1 || first_b > n || first_x < 1 || first_x > n) return kSolveInvalidLayout;
  // f marked entries from row n - f + 1 on are exactly the last f rows.
  if (first_b == n - f + 1 && first_x == n - f + 1) return kSolveOk;
  out.spread = true;
  out.forward = n - first_b + 1;
  out.backward = n - first_x + 1;
  out.marked = std::move(marked);
  return kSolveOk;
}

// One block substitution on w columns of x (leading dimension ldb) with its own work panel.
template <class T>
int block_substitution(const core::MatrixKind& kind, const SubstitutionContext<T>& ctx, int w, T* x,
                       std::span<T> work) {
  if (kind.is_lu()) return lu_block_solve<T>(ctx, w, x, work);
  if (kind.is_ldlt()) {
    if constexpr (!core::is_complex_v<T>) {
      return ldlt_block_solve<T, core::Symmetric>(ctx, w, x, work);
    } else {
      return kind.hermitian ? ldlt_block_solve<T, core::Hermitian>(ctx, w, x, work)
                            : ldlt_block_solve<T, core::Symmetric>(ctx, w, x, work);
    }
  }
  if constexpr (std::is_same_v<T, float>) {
    return kSolveInvalidLayout;  // no single-precision LL^T factor
  } else {
    return llt_block_solve<T>(ctx, w, x, work);
  }
}

template <class T>
int one_substitution(const core::MatrixKind& kind, const SubstitutionContext<T>& ctx, T* x, std::span<T> work) {
  if (kind.is_lu()) return lu_one_solve<T>(ctx, x, work);
  if (kind.is_ldlt()) {
    if constexpr (!core::is_complex_v<T>) {
      return ldlt_one_solve<T, core::Symmetric>(ctx, x, work);
    } else {
      return kind.hermitian ? ldlt_one_solve<T, core::Hermitian>(ctx, x, work)
                            : ldlt_one_solve<T, core::Symmetric>(ctx, x, work);
    }
  }
  if constexpr (std::is_same_v<T, float>) {
    return kSolveInvalidLayout;  // no single-precision LL^T factor
  } else {
    return llt_one_solve<T>(ctx, x, work);
  }
}

// Column groups of a block solve: group g holds the columns first[g] .. first[g+1] - 1
// (0-based). By default one contiguous group per thread, nrhs / nproc columns each and the
// first nrhs mod nproc one more, so that each thread runs the level-3 block forms once on as
// many columns as it can. In the fixed order (iparm(34)) the width of a group follows from
// nrhs alone (about kFixedOrderGroups groups) and the groups are handed out to the threads:
// every column then meets the same block substitution, with the same neighbours, whatever
// the thread count, and the solution is the same bit for bit.
constexpr int kFixedOrderGroups = 16;

// Factor entries times columns each thread of a block solve is given at least.
constexpr std::int64_t kBlockEntriesPerThread = std::int64_t{1} << 18;

std::vector<int> column_groups(int nrhs, int nproc, bool fixed_order) {
  std::vector<int> first;
  if (fixed_order) {
    const int width = std::max(1, (nrhs + kFixedOrderGroups - 1) / kFixedOrderGroups);
    for (int c = 0; c < nrhs; c += width) first.push_back(c);
    first.push_back(nrhs);
    return first;
  }
  const int groups = std::max(1, std::min(nproc, nrhs));
  first.assign(static_cast<std::size_t>(groups) + 1, 0);
  for (int g = 0; g < groups; ++g) first[g + 1] = first[g] + nrhs / groups + (g < nrhs % groups ? 1 : 0);
  return first;
}

// How one call's substitutions run on the vector block x (nrhs columns, ld entries apart, in
// the factor's order): column by column through the one-column forms, or in column groups
// through the block forms.
struct SubstitutionRun {
  int nrhs = 1;
  std::size_t ld = 0;
  int bound1 = 0, bound2 = 0;  // the partial bounds handed to the substitutions
  bool one_column = false;
  bool tree_allowed = false;   // the one-column forms may run over the subtrees
  int ndomains = 1;
  int nproc = 1;
  bool fixed_order = false;
};

// The substitutions for a factor of scalar F (the vectors in F too). Returns 0 or the
// first failure.
template <class F>
int substitute(const core::MatrixKind& kind, SubstitutionContext<F> ctx, const SubstitutionRun& run, F* x) {
  int f1 = run.bound1, f2 = run.bound2;
  ctx.settings.f1 = &f1;
  ctx.settings.f2 = &f2;
  if (run.one_column) {
    // One column at a time: over the subtrees when the analysis allows it.
    const SubtreePlan plan =
        plan_subtree_solve(ctx.factor.shape, ctx.symbolic, run.ndomains, run.tree_allowed, run.nproc);
    ctx.settings.ndomains = plan.ndomains;
    ctx.settings.tree_parallel_solve = plan.tree_parallel;
    ctx.settings.nproc = plan.nproc;
    const SolveBuffer<F> work(plan.buffer_length(ctx.factor.shape.n));
    int rc = 0;
    for (int k = 0; k < run.nrhs && rc == 0; ++k) {
      f1 = run.bound1;
      f2 = run.bound2;
      rc = one_substitution<F>(kind, ctx, x + static_cast<std::size_t>(k) * run.ld, work.span());
    }
    return rc;
  }
  // The threads the block forms are worth: a factor of e entries costs about 4 e operations
  // per column, and a team pays for its start only from kBlockEntriesPerThread entries times
  // columns per thread (the fixed order keeps its groups; only their team shrinks).
  const std::int64_t block_work = std::max<std::int64_t>(ctx.factor.shape.lnz_length(), 0) * run.nrhs;
  const int worth = core::team_for_work_units(run.nproc, block_work, kBlockEntriesPerThread);
  const std::vector<int> first = column_groups(run.nrhs, worth, run.fixed_order);
  const int groups = static_cast<int>(first.size()) - 1;
  const int team = std::max(1, std::min(worth, groups));
  const std::size_t ldw = static_cast<std::size_t>(ctx.settings.ldw);
  std::vector<F> work(ldw * static_cast<std::size_t>(run.nrhs));
  std::vector<int> status(static_cast<std::size_t>(groups), 0);
  if (groups == 1 && !run.fixed_order) {
    // A factor too small for a team keeps BLAS on this thread too, as a call on one thread.
    std::optional<dense::BlasThreadLimit> one;
    if (worth < run.nproc) one.emplace(1);
    status[0] = block_substitution<F>(kind, ctx, run.nrhs, x, std::span<F>(work));
  } else {
#pragma omp parallel for schedule(dynamic, 1) num_threads(team)
    for (int g = 0; g < groups; ++g) {
      const int w = first[g + 1] - first[g];
      if (w <= 0) continue;
      // Each group owns its partial copies and work panel; BLAS runs on this thread.
      SubstitutionContext<F> own = ctx;
      int g1 = run.bound1, g2 = run.bound2;
      own.settings.f1 = &g1;
      own.settings.f2 = &g2;
      dense::BlasThreadLimit one(1);
      status[g] = block_substitution<F>(
          kind, own, w, x + static_cast<std::size_t>(first[g]) * run.ld,
          std::span<F>(work.data() + static_cast<std::size_t>(first[g]) * ldw, ldw * static_cast<std::size_t>(w)));
    }
  }
  // The first failing group decides; a failure is never reset.
  for (int s : status)
    if (s != 0) return s;
  return 0;
}

// One column with a factor of the domain-split driver, on the analysis's layout.
int domain_split_substitution(const AnalysisStore& store, const NumericFactor& f, const SubstitutionContext<double>& ctx,
                              int code, int nproc, double* x) {
  domain::DomainSplitSolveInput in;
  in.symbolic = ctx.symbolic;
  in.lnz = std::span<const double>(ctx.factor.lnz.data(), ctx.factor.lnz.size());
  in.pivot = std::span<const int>(f.pivot);
  in.bunch_kaufman = f.bk_pivoting != 0;
  in.layout.k = store.group_size;
  in.layout.D = store.groups;
  in.layout.ddist = std::span<const int>(store.symbolic.ddist);
  in.code = code;
  in.nthreads = nproc;
  const int rc = blkldlslvs1_mpptest_vandrix_(in, x);
  if (rc == ldlt::kLdltOutOfMemory) return kSolveAllocationFailed;
  return rc == 0 ? kSolveOk : kSolveInvalidLayout;
}

template <class T>
int solve_with(const AnalysisStore& store, const NumericFactor& f, const core::MatrixKind& kind, const SolveOptions& o,
               const SolveCall& call) {
  const analysis::SymbolicFactor& sym = store.symbolic;
  const int n = o.n, nrhs = call.nrhs, code = call.code;
  const bool lu = kind.is_lu(), ldlt = kind.is_ldlt();
  if (!solve_phase_code_known(kind, code)) return kSolveCodeRefused;
  // A domain-split factor has no square-root split of D.
  if (f.domain_split && (code == -12 || code == -23)) return kSolveCodeRefused;
  if (nrhs <= 0 || n <= 0) return 0;
  const int nproc = std::max(o.nproc, 1);
  // A single-precision factor (kinds 1, 11, -2) holds floats; the vectors stay double around
  // its substitutions.
  const bool single = f.single_precision;
  if (single && !std::is_same_v<T, double>) return kSolveCodeRefused;

  // Partial solves: the marked rows are the last f of the internal order.
  const int mode = o.partial_solve_mode;
  int f1 = mode != 0 ? o.partial_rows[0] : 0;
  int f2 = mode != 0 ? o.partial_rows[1] : 0;
  if (mode != 0 && (f1 < 1 || f1 > n || f2 < 1 || f2 > n)) return kSolveInvalidLayout;
  const int rows = mode >= 2 ? f1 : n;  // rows per column of the caller's b and x

  VectorMaps maps;
  maps.n = n;
  maps.kind = kind;
  maps.transposed = lu && o.transposed_solve != 0;
  maps.perm = std::span<const int>(sym.perm);
  // The matched kinds keep their row map and scaling factors (the identity and ones without
  // a matching or scaling) with the analysis: the solves apply exactly what the
  // factorization applied.
  const bool matched = store.matching_perm.size() >= static_cast<std::size_t>(n) &&
                       store.scaling_factors.size() >= 2 * static_cast<std::size_t>(n);
  if (matched) {
    maps.matching_perm = std::span<const int>(store.matching_perm);
    maps.scaling = std::span<const double>(store.scaling_factors);
  }
  maps.matching = matched ? 1 : 0;
  if (single) {
    // The single-precision factorization applies the row map as the analysis kept it and
    // the scaling factors only when iparm(11) asked for them.
    maps.matching_perm = store.matching_perm.empty() ? std::span<const int>() : std::span<const int>(store.matching_perm);
    maps.scaling = o.scaling == 1 && !store.scaling_factors.empty() ? std::span<const double>(store.scaling_factors)
                                                                   : std::span<const double>();
    maps.matching = store.matching_perm.empty() ? 0 : o.matching;
  }
  maps.solve_phase_code = code;
  maps.partial_rows = mode != 0 ? f1 : 0;
  maps.partial_solve_mode = mode;
  if (mode >= 2) maps.compact_shift = std::span<const int>(sym.solve_partial_map);
  maps.solution_target = call.target;
  maps.nproc = nproc;

  PartialRows partial;
  if (mode != 0) {
    if (const int rc = partial_rows_of(maps, std::span<const int>(sym.perm), f1, partial)) return rc;
    // Compact vectors cannot carry the full-length internal vector between split calls.
    if (partial.spread && mode >= 2 && (gather_copies(code) || scatter_copies(code)))
      return solve_partial_split_refused;
  }
  // The bounds of the substitutions, and the full-layout vector they run on when spread.
  const int bound1 = partial.spread ? partial.forward : f1;
  const int bound2 = partial.spread ? partial.backward : f2;
  const int ld = partial.spread ? n : rows;  // rows per column of the substitution vector

  // An out-of-core factor is solved from its files: full vectors, no square-root step.
  if (f.out_of_core) {
    if (!ldlt || single || mode != 0 || o.nschur != 0) return kSolveOutOfCore;
    if (code == -12 || code == -23) return kSolveCodeRefused;
  }

  // The factor in its own precision; the square-root step is refused before anything is
  // written.
  SubstitutionContext<T> ctx;
  SubstitutionContext<float> ctx32;
  if (f.out_of_core) {
    // No values in memory: the view stays empty.
  } else if (single) {
    if constexpr (std::is_same_v<T, double>) ctx32.factor = factor::factor_view<float>(store, f, kind, o.bunch_kaufman, n);
  } else {
    ctx.factor = factor::factor_view<T>(store, f, kind, o.bunch_kaufman, n);
  }
  const factor::FactorShape& shape = single ? ctx32.factor.shape : ctx.factor.shape;
  const bool root = code == -12 || code == -23;
  if (root && !lu && !f.out_of_core && !(single ? square_root_allowed(ctx32.factor, kind) : square_root_allowed(ctx.factor, kind)))
    return kSolveCodeRefused;

  SolveSettings settings;
  settings.nschur = o.nschur;
  // How the factor was made decides, never the call's iparm(50): the in-memory substitutions
  // see a factor with values in memory only.
  settings.ooc_level = f.out_of_core ? 1 : 0;
  settings.partial_solve_mode = partial.spread ? 1 : mode;
  settings.nproc = nproc;
  settings.transposed = maps.transposed;
  settings.solve_phase_code = ldlt ? code : triangular_code(code);
  settings.ldw = largest_off_diagonal(shape);
  ctx.symbolic = ctx32.symbolic = sym.view();
  ctx.settings = ctx32.settings = settings;

  SubstitutionRun run;
  run.nrhs = nrhs;
  run.ld = static_cast<std::size_t>(ld);
  run.bound1 = bound1;
  run.bound2 = bound2;
  run.one_column = nrhs == 1 || (ldlt && root);
  run.tree_allowed = o.tree_parallel_solve && mode == 0 && o.mpptest_mode == 0 && nrhs == 1;
  run.ndomains = o.ndomains;
  run.nproc = nproc;
  run.fixed_order = o.fixed_order;

  const T* b = static_cast<const T*>(call.b);
  T* const caller_x = static_cast<T*>(call.x);
  // The right-hand sides into the factor's order, in x (spread: in the solve's own vector).
  std::vector<T> inner;
  T* x = caller_x;
  if (partial.spread) {
    try {
      inner.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(nrhs), T(0));
    } catch (const std::bad_alloc&) {
      return kSolveAllocationFailed;
    }
    x = inner.data();
    if (b == nullptr) return kSolveInvalidLayout;
    // Only mode 1 gets here with a split code: its vectors already have the full layout.
    if (gather_copies(code))
      std::copy(b, b + inner.size(), x);
    else if (const int rc = gather_marked<T>(maps, partial.marked, nrhs, x, b))
      return rc;
  } else if (const int rc = gather<T>(maps, nrhs, x, b)) {
    return rc;
  }

  int rc = 0;
  if constexpr (std::is_same_v<T, double> || std::is_same_v<T, std::complex<double>>) {
    if (f.out_of_core) {
      domain::OutOfCoreSteps steps;
      steps.forward = code == -1 || code == 0 || code == 1;
      steps.diagonal = code == 0 || code == 2 || code == -2;
      steps.backward = code == 0 || code == 2 || code == -3;
      if constexpr (std::is_same_v<T, double>)
        rc = blkldlslvs1ooc_vandrix_(sym.view(), f, f.bk_pivoting != 0, steps, nrhs, run.ld, x);
      else
        rc = c_blkldlslvs1ooc_vandrix_(sym.view(), f, f.bk_pivoting != 0, steps, nrhs, run.ld, x);
      if (rc == domain::kOutOfCoreSolveMemory) return kSolveAllocationFailed;
      if (rc == domain::kOutOfCoreSolveInvalid) return kSolveInvalidLayout;
      if (rc != 0) return rc;
    }
  }
  if (f.out_of_core) {
    // Solved above.
  } else if (!ldlt && settings.solve_phase_code == 99) {
    rc = 0;  // -2 of a factor without a diagonal step: nothing to do
  } else if (single) {
    if constexpr (std::is_same_v<T, double>) {
      // Narrowed to floats for the substitutions, column by column, and widened back: only
      // the rows the vectors hold (the marked ones of a compact partial solve).
      const std::size_t count = run.ld * static_cast<std::size_t>(nrhs);
      std::vector<float> y(count);
      for (std::size_t k = 0; k < count; ++k) y[k] = static_cast<float>(x[k]);
      rc = substitute<float>(kind, ctx32, run, y.data());
      if (rc == 0)
        for (std::size_t k = 0; k < count; ++k) x[k] = static_cast<double>(y[k]);
    }
  } else if (std::is_same_v<T, double> && f.domain_split && nrhs == 1 && mode == 0) {
    if constexpr (std::is_same_v<T, double>) rc = domain_split_substitution(store, f, ctx, code, nproc, x);
  } else {
    rc = substitute<T>(kind, ctx, run, x);
  }
  if (rc != 0) return rc;
  if (partial.spread) {
    // The marked entries into the caller's solution (target 0) or over b (target 1).
    T* out = call.target == 1 ? static_cast<T*>(call.b_out) : caller_x;
    if (out == nullptr || caller_x == nullptr) return kSolveInvalidLayout;
    if (!scatter_copies(code)) return scatter_marked<T>(maps, partial.marked, nrhs, x, out);
    // Mode 1 with a split code: the internal order stays, in x (and b for target 1).
    std::copy(inner.begin(), inner.end(), caller_x);
    if (call.target == 1) std::copy(inner.begin(), inner.end(), out);
    return kSolveOk;
  }
  // Back into the caller's order: in place in x through a buffer (target 0), or into b.
  std::vector<T> buffer(call.target == 1 ? 1 : static_cast<std::size_t>(rows) * nrhs);
  return scatter<T>(maps, nrhs, x, static_cast<T*>(call.b_out), buffer.data(), std::max(nrhs, 1));
}

template <class T>
void conjugate(std::size_t count, T* v) {
  if constexpr (core::is_complex_v<T>)
    for (std::size_t i = 0; i < count; ++i) v[i] = std::conj(v[i]);
}

template <class T>
void phase_with(const SolveStageInput& in, SolveStageResult& result) {
  const AnalysisStore& store = *in.store;
  const NumericFactor& f = *in.factor;
  const core::MatrixKind& kind = in.kind;
  const SolveOptions& o = in.options;
  const refine::RefinementOptions& ro = o.refinement;
  const int n = o.n, nrhs = in.vectors.nrhs, code = o.solve_phase_code;
  const int nproc = std::max(o.nproc, 1);
  const std::size_t N =
      static_cast<std::size_t>(std::max(in.vectors.rows, 0)) * static_cast<std::size_t>(std::max(nrhs, 0));
  T* b = static_cast<T*>(in.vectors.b);
  T* x = static_cast<T*>(in.vectors.x);
  if (!solve_phase_code_known(kind, code)) {
    result.internal = kSolveCodeRefused;
    return;
  }
  // A^H x = b is solved as A^T conj(x) = conj(b).
  const bool conj = core::is_complex_v<T> && kind.is_lu() && o.transposed_solve == 2;
  std::vector<T> rhs_copy;
  T* rhs = b;
  if (conj) {
    rhs_copy.assign(b, b + N);
    conjugate(N, rhs_copy.data());
    rhs = rhs_copy.data();
  }
  SolveCall call;
  call.nrhs = nrhs;
  call.code = code;
  call.b = rhs;
  call.x = x;

  if (code != 0) {
    // A split solve: the caller's solution target, no refinement.
    call.target = o.solution_target;
    call.b_out = rhs;
    if (const int rc = solve_with<T>(store, f, kind, o, call); rc != 0) {
      result.internal = rc;
      return;
    }
    if (conj) {
      conjugate(N, x);
      if (o.solution_target == 1) {
        conjugate(N, rhs);
        std::copy(rhs, rhs + N, b);
      }
    }
    return;
  }

  // The complete solve into x; b stays as it is until the end.
  const double t0 = omp_get_wtime();
  if (const int rc = solve_with<T>(store, f, kind, o, call); rc != 0) {
    result.internal = rc;
    return;
  }
  const double t1 = omp_get_wtime();
  result.solved = true;
  result.solve_time = t1 - t0;
  result.solve_end = t1;

  refine::CsrView<T> A;
  A.n = n;
  A.kind = kind;
  A.transposed = o.transposed_solve != 0 && !kind.symmetric_storage;
  A.ia = in.matrix.ia;
  A.ja = in.matrix.ja;
  A.a = static_cast<const T*>(in.matrix.a);
  int solve_code = 0;
  const refine::Preconditioner<T> correction = [&](const T* r, T* solution) {
    SolveCall c = call;
    c.b = r;
    c.x = solution;
    solve_code = solve_with<T>(store, f, kind, o, c);
    return solve_code == 0;
  };
  // The residual, products and vector kernels run on a team sized by the matrix and the
  // columns (the correction solves keep the call's threads).
  const std::int64_t entries = A.ia ? static_cast<std::int64_t>(A.ia[n]) - 1 : 0;
  const int team = refine::refinement_team(nproc, n, nrhs, entries);
  const int K = ro.method;
  int max_steps = ro.max_steps;
  // A single-precision factor gains about seven digits per step: refinement is always due
  // (unless max_steps = -99), at least ten steps are allowed, and it ends by itself once the
  // residual stops contracting.
  const bool single_due = f.single_precision && max_steps != -99;
  if (single_due) {
    const int steps = std::max(std::abs(max_steps), 10);
    max_steps = max_steps < 0 ? -steps : steps;
  }
  // A reproducible request leaves the solution unrefined, except that of a single-precision
  // factor, which without refinement would hold single-precision digits only.
  const bool full = o.partial_solve_mode == 0 && ro.partial_solve == 0 &&
                    (ro.reproducible == 0 || f.single_precision) && o.nschur == 0;
  result.improvement_begun = true;
  if (K != 0 && full && A.ia && A.ja && A.a) {
    // CGS/CG with the factorization as preconditioner; the cap from the measured times.
    std::vector<T> work(static_cast<std::size_t>(refine::cgs_work_length(n, nrhs, team)));
    refine::AccelerationOptions options;
    options.method = K;
    options.tolerance = ro.tolerance > 0.0 ? ro.tolerance : 1e-12;
    options.divergence_bound = ro.divergence_bound > 0 ? ro.divergence_bound : 10000;
    options.nproc = team;
    options.msglvl = ro.trace ? 1 : 0;
    options.copy_solution_to_b = false;
    const refine::AccelerationControl control =
        refine::accelerate_solution<T>(A, nrhs, rhs, x, std::span<T>(work), options, o.factorization_time, t1 - t0,
                                       o.reused_factor, o.phase, correction, nullptr);
    result.outcome = refine::outcome_of(control);
    result.cap = control.cap;
    result.cap_set = true;
    result.refactor_needed = control.refactor_needed;
    if (control.internal_error != 0) {
      if (solve_code == kSolveAllocationFailed)
        result.internal = solve_code;
      else
        result.acceleration_failed = true;
    }
  } else {
    result.cap = refine::plain_solve_cap(o.cgs_max_iter, t1 - t0);
    result.cap_set = true;
    refine::RefinementOptions steps = ro;
    steps.max_steps = max_steps;
    const bool due =
        (single_due || refine::refinement_due(steps, o.perturbed_pivots, code)) && full && A.ia && A.ja && A.a;
    if (due) {
      std::vector<T> work(static_cast<std::size_t>(refine::refinement_work_length(n, nrhs, team)));
      steps.nproc = team;
      const refine::RefinementResult r =
          refine::refine_solution<T>(A, nrhs, rhs, x, std::span<T>(work), steps, correction);
      result.outcome = refine::outcome_of(r);
      if (r.solve_failed)
        result.internal = solve_code ? solve_code : refine::refine_no_contraction;
      else if (r.internal_error != 0)
        result.internal = r.internal_error;
    }
  }
  const double t2 = omp_get_wtime();
  result.refine_timed = true;
  result.refine_time = t2 - t1;
  result.refine_end = t2;
  if (result.internal != 0 || result.acceleration_failed) return;
  if (conj) conjugate(N, x);
  // solution_target 1: the solution is also written over b.
  if (o.solution_target == 1) std::copy(x, x + N, b);
}

}  // namespace

bool solve_phase_code_known(const core::MatrixKind& kind, int code) noexcept {
  switch (code) {
    case 0:
    case 1:
    case 2:
    case -1:
    case -2:
    case -3:
      return true;
    case -12:
    case -23:
      return !kind.is_lu();
    default:
      return false;
  }
}

int solve_substitutions(const AnalysisStore& store, const NumericFactor& factor, const core::MatrixKind& kind,
                        const SolveOptions& options, int nrhs, const void* b, void* x) {
  try {
    SolveCall call;
    call.nrhs = nrhs;
    call.code = options.solve_phase_code;
    call.b = b;
    call.x = x;
    if (factor.values_per_entry == 1) return solve_with<double>(store, factor, kind, options, call);
    return solve_with<std::complex<double>>(store, factor, kind, options, call);
  } catch (const std::bad_alloc&) {
    return kSolveAllocationFailed;
  }
}

SolveStageResult run_solve_stage(const SolveStageInput& in) {
  SolveStageResult result;
  try {
    if (in.factor->values_per_entry == 1)
      phase_with<double>(in, result);
    else
      phase_with<std::complex<double>>(in, result);
  } catch (const std::bad_alloc&) {
    result.allocation_failed = true;
  }
  return result;
}

}  // namespace vdx::solve
