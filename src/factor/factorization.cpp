#include "factor/factorization.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <new>
#include <numbers>
#include <span>
#include <type_traits>
#include <vector>

#include "core/work_teams.h"
#include "dense/blas.h"
#include "domain/domain_split_factor.h"
#include "factor/cholesky_parallel.h"
#include "factor/cholesky_sequential.h"
#include "factor/lu_parallel.h"
#include "factor/lu_reproducible.h"
#include "factor/lu_sequential.h"
#include "factor/route.h"
#include "factor/selective_refactor.h"
#include "ldlt/ldlt_parallel.h"
#include "ldlt/ldlt_sequential.h"
#include "ldlt/out_of_core.h"

namespace vdx::factor {

namespace {

using analysis::AnalysisStore;

// The sequential drivers call BLAS on one supernode block at a time; those blocks are small
// (tens to a few hundred columns), and a threaded BLAS spends more on starting its team than
// it gains on them. They run BLAS on one thread until the parallel drivers take the cores.
constexpr int sequential_blas_threads = 1;

template <class T>
std::span<const T> values_as(const void* a, std::int64_t count) {
  return std::span<const T>(static_cast<const T*>(a), static_cast<std::size_t>(count));
}

std::atomic<bool> fail_factor_allocation{false};

// Storage of n entries. The drivers clear every supernode block before loading it, so storage
// of the right size is used as it stands; new storage comes zeroed from the allocator without
// a pass over it, and its pages are first touched by the threads that load the blocks.
template <class V>
void size_storage(V& values, std::size_t n) {
  if (values.size() == n) return;
  V().swap(values);  // release first: the old and the new factor are never held together
  values.resize(n);
}

// The factor's storage of `count` entries of T: the float arrays of a single-precision
// factor, else the double arrays (complex entries as pairs). A selective refactorization
// finds the previous factor there (same size) and keeps it.
template <class T>
std::span<T> storage(core::LargeArray<double>& values, core::LargeArray<float>& single, std::int64_t count) {
  if (fail_factor_allocation.exchange(false)) throw std::bad_alloc();
  const auto n = static_cast<std::size_t>(std::max<std::int64_t>(count, 0));
  if constexpr (std::is_same_v<T, float>) {
    size_storage(single, n);
    return std::span<T>(single.data(), n);
  } else {
    constexpr std::size_t vpe = sizeof(T) / sizeof(double);
    size_storage(values, n * vpe);
    return std::span<T>(reinterpret_cast<T*>(values.data()), n);
  }
}

// What one factorization reads besides the kind: the analysis, the options, the caller's
// arrays, the change marks and the factor it fills.
struct Call {
  const AnalysisStore& store;
  const core::MatrixKind& kind;
  const FactorizationOptions& options;
  const void* a;
  const int* ja;
  NumericFactor& factor;
  std::span<char> marks;
  PivotThreshold pivot;
  bool fixed_order;
  bool domain_split;
  bool parallel;  // the parallel drivers (decided by the call's threads, whatever the team)
};

// The domain-split driver on the analysis's grouped layout (P subdomains per group, G groups).
int run_domain_split(const Call& c, ldlt::LdltContext<double>& ctx) {
  const AnalysisStore& s = c.store;
  domain::DomainSplitLayout layout;
  layout.k = s.group_size;
  layout.D = s.groups;
  layout.ddist = std::span<const int>(s.symbolic.ddist);
  layout.update_ptr = std::span<const std::int64_t>(s.update_ptr);
  layout.update_list = std::span<const int>(s.update_list);
  layout.update_rows = std::span<const int>(s.update_rows);
  domain::DomainSplitRun run;
  run.nthreads = std::max(c.options.nproc, 1);
  const int code = blkldl_risc_mpptest_vandrix_(ctx, layout, run);
  c.factor.domain_split = code == 0;
  c.factor.sepbuf_bytes = run.sepbuf_bytes;
  c.factor.wait_seconds = run.wait_seconds;
  return code == domain::kDomainSplitInvalidLayout ? factorization_invalid_layout : code;
}

template <class T>
int run_cholesky(const Call& c) {
  const AnalysisStore& s = c.store;
  const FactorizationOptions& o = c.options;
  NumericFactor& f = c.factor;
  CholeskyContext<T> ctx;
  bind_factor_inputs(ctx, s, o.nnz, o.nschur, c.marks);
  ctx.a = values_as<T>(c.a, o.nnz);
  ctx.compute_log_determinant = o.logdet_request == 1;
  ctx.nthreads = sequential_blas_threads;
  ctx.tmpsiz = std::max<std::int64_t>(o.tmpsiz, s.symbolic.tmpsiz);
  ctx.lnz = storage<T>(f.lnz, f.lnz32, s.symbolic.lnz_length);
  // iparm(34) with domains: the fixed order, on any thread count; otherwise the parallel
  // schedules on more than one thread. Either skips the supernodes a selective
  // refactorization keeps.
  int code;
  if (c.fixed_order || c.parallel) {
    ParallelSchedule schedule = parallel_schedule_of(s, o);
    code = cholesky_parallel<T>(ctx, schedule, c.fixed_order);
    // The fixed order falls back to the sequential driver without a two-level split.
    f.driver = schedule.used == ScheduleKind::none ? FactorDriver::sequential
               : c.fixed_order                     ? FactorDriver::fixed_order
                                                   : FactorDriver::parallel;
  } else {
    code = cholesky_sequential<T>(ctx);
    f.driver = FactorDriver::sequential;
  }
  f.log_determinant = ctx.log_determinant;
  f.schur_entries = ctx.schur_entries;
  f.positive_pivots = code == 0 ? o.n - o.nschur : 0;
  return code;
}

template <class T, class S>
int run_ldlt(const Call& c, int (*out_of_core)(ldlt::LdltContext<T>&) noexcept = nullptr) {
  const AnalysisStore& s = c.store;
  const FactorizationOptions& o = c.options;
  NumericFactor& f = c.factor;
  ldlt::LdltContext<T> ctx;
  bind_factor_inputs(ctx, s, o.nnz, o.nschur, c.marks);
  ctx.a = values_as<ldlt::input_value_t<T>>(c.a, o.nnz);
  // The symmetric scaling s (the first n factors) of the matching stage, as the solves apply it.
  if (o.scaling == 1 && s.scaling_factors.size() >= 2 * static_cast<std::size_t>(o.n) && !s.map_row.empty()) {
    ctx.scaling = std::span<const double>(s.scaling_factors.data(), static_cast<std::size_t>(o.n));
    ctx.map_row = std::span<const int>(s.map_row.data(), static_cast<std::size_t>(o.nnz));
  }
  ctx.bunch_kaufman = o.bk_pivoting != 0;
  ctx.eps = c.pivot.eps;
  ctx.pivot_size = c.pivot.size;
  ctx.logdet_request = o.logdet_request == 1;
  ctx.tmpsiz = std::max<std::int64_t>(o.tmpsiz, ldlt::ldlt_work_size(ctx.symbolic));
  const bool keep = !c.marks.empty();
  if (out_of_core) {
    // The values go to files: the slot holds none of them.
    f.out_of_core = true;
    f.out_of_core_files.ndomains = o.ndomains;
    ctx.out_of_core = &f.out_of_core_files;
  } else {
    ctx.lnz = storage<T>(f.lnz, f.lnz32, s.symbolic.lnz_length);
  }
  if (!keep) f.pivot.assign(static_cast<std::size_t>(o.n), 0);
  if (!keep) f.perturbed_per_supernode.assign(static_cast<std::size_t>(std::max(s.symbolic.nsuper, 1)), 0);
  ctx.pivot = std::span<int>(f.pivot);
  ctx.perturbed_per_supernode = std::span<int>(f.perturbed_per_supernode);
  const dense::BlasThreadLimit blas_threads(sequential_blas_threads);
  int code;
  if (out_of_core) {
    code = out_of_core(ctx);
  } else if (c.domain_split) {
    if constexpr (std::is_same_v<T, double> && std::is_same_v<S, core::Symmetric>)
      code = run_domain_split(c, ctx);
    else
      code = factorization_unavailable;
  } else if (!keep && (c.fixed_order || c.parallel)) {
    ParallelSchedule schedule = parallel_schedule_of(s, o);
    code = ldlt::ldlt_factorize_parallel<T, S>(ctx, schedule, c.fixed_order);
    f.driver = c.fixed_order ? FactorDriver::fixed_order : FactorDriver::parallel;
  } else {
    code = ldlt::ldlt_factorize_sequential<T, S>(ctx);
    f.driver = FactorDriver::sequential;
  }
  f.perturbed_pivots = ctx.perturbed_pivots;
  f.positive_pivots = ctx.positive_pivots;
  f.negative_pivots = ctx.negative_pivots;
  f.log_determinant = ctx.log_determinant;
  f.schur_entries = ctx.schur_entries;
  return code;
}

// True when the permutation (1-based, n entries) is odd: n minus the number of its cycles is
// odd. A list that is not a permutation counts as even.
bool permutation_is_odd(const std::vector<int>& perm) {
  const std::size_t n = perm.size();
  std::vector<char> seen(n, 0);
  std::size_t cycles = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (seen[i]) continue;
    ++cycles;
    for (std::size_t j = i; !seen[j];) {
      seen[j] = 1;
      const int next = perm[j] < 0 ? -perm[j] : perm[j];
      if (next < 1 || static_cast<std::size_t>(next) > n) return false;
      j = static_cast<std::size_t>(next - 1);
    }
  }
  return (n - cycles) % 2 == 1;
}

template <class T>
int run_lu(const Call& c) {
  const AnalysisStore& s = c.store;
  const FactorizationOptions& o = c.options;
  NumericFactor& f = c.factor;
  LuSequentialContext<T> ctx;
  const analysis::SymbolicFactor& sym = s.symbolic;
  bind_factor_inputs(ctx, s, o.nnz, o.nschur, c.marks);
  ctx.complete_pivoting = c.kind.general_pattern();
  ctx.values = values_as<LuInputValue<T>>(c.a, o.nnz);
  if (c.ja) ctx.ja = std::span<const int>(c.ja, static_cast<std::size_t>(o.nnz));
  ctx.u_map_ptr = std::span<const int>(s.u_map_ptr);
  if (o.scaling == 1 && !s.scaling_factors.empty() && !s.map_row.empty()) {
    ctx.scaling = std::span<const double>(s.scaling_factors);
    ctx.map_row = std::span<const int>(s.map_row.data(), static_cast<std::size_t>(o.nnz));
  }
  ctx.eps = c.pivot.eps;
  ctx.pivot_size = c.pivot.size;
  ctx.logdet = o.logdet_request == 1;
  ctx.tmpsiz = std::max(o.tmpsiz, sym.tmpsiz);
  ctx.nthreads = sequential_blas_threads;
  const bool keep = !c.marks.empty();
  ctx.lnz = storage<T>(f.lnz, f.lnz32, sym.lnz_length);
  ctx.unz = storage<T>(f.unz, f.unz32, std::max<std::int64_t>(sym.unz_length, 1));
  if (!keep) f.pivot.assign(static_cast<std::size_t>(o.n) + static_cast<std::size_t>(sym.nsuper), 0);
  if (!keep) f.jpiv.assign(static_cast<std::size_t>(o.n), 0);
  ctx.pivot = std::span<int>(f.pivot);
  ctx.jpiv = std::span<int>(f.jpiv);
  // iparm(34) with domains: the fixed-order driver, on any thread count; otherwise the parallel
  // schedules when the call runs on more than one thread. Each skips the supernodes that a
  // selective refactorization keeps.
  int code = 0;
  if (c.fixed_order) {
    code = lu_factorize_reproducible<T>(ctx, reproducible_schedule(o, s));
    f.driver = FactorDriver::fixed_order;
  } else if (c.parallel) {
    ParallelSchedule schedule = parallel_schedule_of(s, o);
    code = lu_factorize_parallel<T>(ctx, schedule);
    f.driver = FactorDriver::parallel;
  } else {
    code = lu_factorize_sequential<T>(ctx);
    f.driver = FactorDriver::sequential;
  }
  f.perturbed_pivots = ctx.perturbed;
  f.schur_entries = ctx.schur_entries;
  f.log_determinant = ctx.log_abs_det;
  f.log_determinant_phase = ctx.log_det_phase;
  // The rows of the factored matrix are those of A in the order of the matching:
  // det A = sign(matching) det(Q A), one half turn of the phase for an odd matching.
  if (code == 0 && ctx.logdet && permutation_is_odd(s.matching_perm)) f.log_determinant_phase += std::numbers::pi;
  // The factor is that of Dr A Dc: log|det A| = log|det(Dr A Dc)| - sum log dr - sum log dc
  // (the factors of a trailing Schur block are 1 and add nothing).
  if (code == 0 && !ctx.scaling.empty())
    for (double d : ctx.scaling) f.log_determinant -= std::log(d);
  return code;
}

bool same_scaling(const NumericFactor& f, const AnalysisStore& store, const FactorizationOptions& o) {
  if (f.scaling != o.scaling) return false;
  if (o.scaling == 1 && f.scaling_factors != store.scaling_factors) return false;
  return f.matching_perm == store.matching_perm;
}

// Whether a reproducible request (iparm(34) = 1) allows keeping supernodes of the previous
// factor `f`: they must come from the order this call runs, so that every kept supernode is
// bitwise what a full factorization computes. The LDL^T kinds refactor selectively on the
// sequential driver only, so under the fixed order they factor in full. A request that is
// not honoured promises nothing.
bool same_order(const NumericFactor& f, const core::MatrixKind& kind, const FactorizationOptions& o,
                ReproducibleRoute route) {
  switch (route) {
    case ReproducibleRoute::fixed_order:
      return !kind.is_ldlt() && f.driver == FactorDriver::fixed_order && f.driver_domains == o.ndomains;
    case ReproducibleRoute::sequential:
      return f.driver == FactorDriver::sequential;
    default:
      return true;
  }
}

// The pivot threshold of this factorization (pivot_threshold.h): the loaded matrix is
// measured only for the kinds that perturb pivots.
PivotThreshold threshold_of(const AnalysisStore& store, const core::MatrixKind& kind, const FactorizationOptions& o,
                            const void* a, const int* ja) {
  return pivot_threshold(o.perturbation_exponent,
                         perturbs_pivots(kind) ? loaded_magnitudes(store, kind, o, a, ja) : LoadedMagnitudes{});
}

// The kept supernodes' replaced pivots hold the threshold of the previous values: a factor
// with replaced pivots is kept only under the same threshold.
bool same_threshold(const NumericFactor& f, const PivotThreshold& pivot) {
  return f.perturbed_pivots == 0 || (f.pivot_threshold == pivot.eps && f.pivot_size == pivot.size);
}

// Whether the previous factor held in `f` may keep its unchanged supernodes.
bool reusable(const NumericFactor& f, const AnalysisStore& store, const core::MatrixKind& kind,
              const FactorizationOptions& o, ReproducibleRoute route, const PivotThreshold& pivot) {
  // A matching and scaling recomputed by the numerical phases (iparm(21) = 2 or 3 for the
  // symmetric indefinite kinds) change every value: refactor in full.
  if (kind.symmetric_indefinite() && o.bk_pivoting >= 2) return false;
  if (!same_order(f, kind, o, route)) return false;
  const bool single = kind.single_precision;
  const std::size_t entries = static_cast<std::size_t>(std::max<std::int64_t>(store.symbolic.lnz_length, 0));
  const std::size_t held = single ? f.lnz32.size() : f.lnz.size() / static_cast<std::size_t>(f.values_per_entry);
  return f.complete && held == entries && f.analysis == &store && f.kind.mtype == kind.mtype &&
         f.single_precision == single && f.bk_pivoting == o.bk_pivoting && f.nschur == o.nschur &&
         f.perturbation_exponent == o.perturbation_exponent && same_threshold(f, pivot) &&
         f.perm == store.symbolic.perm &&
         same_scaling(f, store, o);
}

// The change marks behind the caller's column indices: ja(nnz + e) for e = 1..nnz.
std::span<const int> change_marks(const int* ja, const FactorizationOptions& o) {
  if (!ja || o.nnz <= 0) return {};
  return std::span<const int>(ja + o.nnz, static_cast<std::size_t>(o.nnz));
}

// Only the real double and complex symmetric LDL^T factorizations have an out-of-core form;
// the input check refuses the others, which are never handed over.
int dispatch_out_of_core(const Call& c) {
  using C = std::complex<double>;
  int code = factorization_unavailable;
  if (ldlt::out_of_core_kind(c.kind)) {
    if (c.kind.complex)
      code = run_ldlt<C, core::Symmetric>(c, &c_blkldlooc_vandrix_);
    else
      code = run_ldlt<double, core::Symmetric>(c, &blkldlooc_vandrix_);
  }
  return code;
}

int dispatch(const Call& c) {
  // The layout decides: an analysis made for the out-of-core form is factored by it only.
  if (c.store.ooc_level >= 1) return dispatch_out_of_core(c);
  return core::visit(c.kind, [&]<class T, class S>() -> int {
    if constexpr (std::is_same_v<S, core::General>) {
      return run_lu<T>(c);
    } else if constexpr (std::is_same_v<T, float>) {
      return c.kind.is_ldlt() ? run_ldlt<T, S>(c) : factorization_unavailable;
    } else {
      return c.kind.is_cholesky() ? run_cholesky<T>(c) : run_ldlt<T, S>(c);
    }
  });
}

}  // namespace

FactorizationResult factorize(const AnalysisStore& store, const core::MatrixKind& kind,
                              const FactorizationOptions& options, const void* a, const int* ja,
                              NumericFactor& factor) {
  // iparm(34): decided once per call; a request that cannot be honoured is said.
  const ReproducibleRoute route = report_reproducible_request(options, kind, store).route;
  const bool fixed_order = route == ReproducibleRoute::fixed_order;
  const bool domain_split = domain_split_selected(options, kind);
  // Without a fixed order the team follows the work: a small factorization runs on fewer
  // threads than the call's (every region below then runs on that team).
  FactorizationOptions o = options;
  if (!fixed_order && !domain_split && o.exact_order == 0 && core::teams_follow_work())
    o.nproc = team_for_work(o.nproc, store.gflop);
  const bool parallel_route = parallel_route_selected(options, kind, o.nproc);
  int code = 0;
  try {
    // Selective refactorization: the column marks, when the previous factor can be kept.
    std::vector<char> marks;
    const std::span<const int> changed = o.selective_refactor >= 1 ? change_marks(ja, o) : std::span<const int>{};
    // The threshold follows the values (same_threshold above).
    const PivotThreshold pivot = threshold_of(store, kind, o, a, ja);
    if (!changed.empty() && !domain_split && reusable(factor, store, kind, o, route, pivot))
      marks = changed_columns(o.n, std::span<const int>(store.map_ptr),
                              kind.symmetric_storage ? std::span<const int>{} : std::span<const int>(store.u_map_ptr),
                              std::span<const int>(store.map_entry), changed);
    if (marks.empty()) factor = NumericFactor{};
    factor.recomputed_supernodes = std::max(store.symbolic.nsuper, 0);
    if (!marks.empty()) {
      const std::vector<char> recomputed = recomputed_supernodes(store.symbolic.view(), marks);
      factor.recomputed_supernodes = std::count(recomputed.begin(), recomputed.end(), char{1});
    }
    factor.driver = FactorDriver::none;
    factor.driver_domains = o.ndomains;
    factor.complete = false;
    factor.kind = kind;
    factor.values_per_entry = kind.values_per_entry();
    factor.single_precision = kind.single_precision;
    factor.analysis = &store;
    factor.perm = store.symbolic.perm;
    factor.bk_pivoting = o.bk_pivoting;
    factor.nschur = o.nschur;
    factor.perturbation_exponent = o.perturbation_exponent;
    factor.pivot_threshold = pivot.eps;
    factor.pivot_size = pivot.size;
    factor.scaling = o.scaling;
    factor.scaling_factors = o.scaling == 1 ? store.scaling_factors : std::vector<double>{};
    factor.matching_perm = store.matching_perm;
    // The threads of a parallel factorization wait for each other: their BLAS buffers and the
    // team itself are secured first, a failure there being a memory failure.
    const bool ldlt_selective = kind.is_ldlt() && !marks.empty();
    const bool team = o.ooc_level < 1 && !ldlt_selective &&
                      (domain_split || fixed_order || parallel_route);
    if (team && !dense::prepare_blas_team(o.nproc)) {
      code = -4;
    } else {
      const Call call{store,
                      kind,
                      o,
                      a,
                      ja,
                      factor,
                      std::span<char>(marks),
                      pivot,
                      fixed_order,
                      domain_split,
                      parallel_route};
      code = dispatch(call);
    }
    if (code == 0) {
      factor.complete = true;
      // The marks are consumed by a successful factorization only: after a failure the next
      // call still sees them (and factors in full, the slot being empty).
      if (!changed.empty())
        std::fill(const_cast<int*>(changed.data()), const_cast<int*>(changed.data()) + changed.size(), 0);
    }
  } catch (const std::bad_alloc&) {
    code = -4;
  }
  // The drivers share two codes (-1 invalid pivot, -2 work block too small); their checks of
  // the inputs (-3) and their allocations (-4) get the stage's own codes.
  if (code == -3) code = factorization_inconsistent;
  if (code != 0) factor.domain_split = false;
  if (code == -4) code = factorization_out_of_memory;
  FactorizationResult r;
  r.code = code;
  r.perturbed_pivots = factor.perturbed_pivots;
  r.positive_pivots = factor.positive_pivots;
  r.negative_pivots = factor.negative_pivots;
  r.log_determinant = factor.log_determinant;
  r.log_determinant_phase = factor.log_determinant_phase;
  return r;
}

void write_elimination_order(const AnalysisStore& store, const core::MatrixKind& kind, int n, int nschur,
                             const NumericFactor& factor, int iparm40, int* perm) {
  const auto& sym = store.symbolic;
  if (iparm40 <= 0 || !perm || n <= 0 || sym.perm.size() < static_cast<std::size_t>(n)) return;
  std::copy(sym.perm.begin(), sym.perm.begin() + n, perm);
  // The interchanges of the real symmetric indefinite kind.
  if (iparm40 != 1 || !kind.is_ldlt() || kind.complex || factor.pivot.size() < static_cast<std::size_t>(n)) return;
  const int border = n - nschur;
  for (int J = 1; J <= sym.nsuper; ++J) {
    const int f = sym.xsuper[J - 1], w = sym.xsuper[J] - f;
    if (f + w - 1 > border) break;                             // the Schur block is not factored
    auto at = [&](int j) -> int& { return perm[f + j - 2]; };  // local position j = 1..w
    for (int j = 1; j <= w; ++j) {
      const int p = factor.pivot[static_cast<std::size_t>(f + j - 2)];
      if (p > 0) {
        if (p != j && p >= 1 && p <= w) std::swap(at(j), at(p));
      } else if (p < 0 && j < w) {
        const int q = -p;
        if (q != j + 1 && q >= 1 && q <= w) std::swap(at(j + 1), at(q));
        ++j;  // the second position of the 2x2 pivot
      }
    }
  }
}

void testing::fail_next_factor_allocation() noexcept { fail_factor_allocation.store(true); }

}  // namespace vdx::factor
