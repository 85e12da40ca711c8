#include "driver/factorization.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <numbers>
#include <type_traits>

#include "dense/blas.h"
#include "factor/cholesky_parallel.h"
#include "factor/cholesky_sequential.h"
#include "factor/lu_parallel.h"
#include "factor/lu_reproducible.h"
#include "factor/lu_sequential.h"
#include "factor/selective_refactor.h"
#include "ldlt/ldlt_parallel.h"
#include "ldlt/ldlt_sequential.h"
#include "ldlt/out_of_core.h"
#include "driver/parallel_factorization.h"
#include "driver/reproducible_route.h"
#include "driver/unavailable.h"
#include "selinv/entry.h"

namespace vdx::driver {

namespace {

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

template <class T>
int run_cholesky(const AnalysisStore& s, control_block& cb, const void* a, NumericFactor& f,
                 std::span<char> marks) {
  factor::CholeskyContext<T> ctx;
  ctx.symbolic = s.symbolic.view();
  ctx.a = values_as<T>(a, cb.nnz);
  ctx.map_ptr = std::span<const int>(s.map_ptr);
  ctx.map_pos = std::span<const std::int64_t>(s.map_pos.data(), static_cast<std::size_t>(cb.nnz));
  ctx.map_entry = std::span<const int>(s.map_entry.data(), static_cast<std::size_t>(cb.nnz));
  ctx.nschur = cb.nschur;
  ctx.compute_log_determinant = cb.logdet_request == 1;
  ctx.nthreads = sequential_blas_threads;
  ctx.tmpsiz = std::max<std::int64_t>(cb.tmpsiz, s.symbolic.tmpsiz);
  ctx.lnz = storage<T>(f.lnz, f.lnz32, s.symbolic.lnz_length);
  ctx.changed_columns = marks;
  // Selective refactorization runs on the sequential driver.
  int code;
  if (marks.empty() && parallel_factorization_selected(cb)) {
    factor::ParallelSchedule schedule = parallel_schedule_of(s, cb);
    code = factor::cholesky_parallel<T>(ctx, schedule);
  } else {
    code = factor::cholesky_sequential<T>(ctx);
  }
  f.log_determinant = ctx.log_determinant;
  f.schur_entries = ctx.schur_entries;
  f.positive_pivots = code == 0 ? cb.n - cb.nschur : 0;
  return code;
}

template <class T, class S>
int run_ldlt(const AnalysisStore& s, control_block& cb, const void* a, NumericFactor& f, std::span<char> marks, double eps,
             bool fixed_order,
             int (*out_of_core)(ldlt::LdltContext<T>&) noexcept = nullptr) {
  ldlt::LdltContext<T> ctx;
  ctx.symbolic = s.symbolic.view();
  ctx.a = values_as<ldlt::input_value_t<T>>(a, cb.nnz);
  ctx.map_ptr = std::span<const int>(s.map_ptr);
  ctx.map_pos = std::span<const std::int64_t>(s.map_pos.data(), static_cast<std::size_t>(cb.nnz));
  ctx.map_entry = std::span<const int>(s.map_entry.data(), static_cast<std::size_t>(cb.nnz));
  // The symmetric scaling s (the first n factors) of the matching stage, as the solves apply it.
  if (cb.scaling == 1 && s.scaling_factors.size() >= 2 * static_cast<std::size_t>(cb.n) && !s.map_row.empty()) {
    ctx.scaling = std::span<const double>(s.scaling_factors.data(), static_cast<std::size_t>(cb.n));
    ctx.map_row = std::span<const int>(s.map_row.data(), static_cast<std::size_t>(cb.nnz));
  }
  ctx.bunch_kaufman = cb.bk_pivoting != 0;
  ctx.eps = eps;
  ctx.nschur = cb.nschur;
  ctx.logdet_request = cb.logdet_request == 1;
  ctx.tmpsiz = std::max<std::int64_t>(cb.tmpsiz, ldlt::ldlt_work_size(ctx.symbolic));
  const bool keep = !marks.empty();
  ctx.lnz = storage<T>(f.lnz, f.lnz32, s.symbolic.lnz_length);
  if (!keep) f.pivot.assign(static_cast<std::size_t>(cb.n), 0);
  if (!keep) f.perturbed_per_supernode.assign(static_cast<std::size_t>(std::max(s.symbolic.nsuper, 1)), 0);
  ctx.pivot = std::span<int>(f.pivot);
  ctx.perturbed_per_supernode = std::span<int>(f.perturbed_per_supernode);
  ctx.changed_columns = marks;
  const dense::BlasThreadLimit blas_threads(sequential_blas_threads);
  int code;
  if (out_of_core) {
    code = out_of_core(ctx);
  } else if (!keep && (fixed_order || parallel_factorization_selected(cb))) {
    factor::ParallelSchedule schedule = parallel_schedule_of(s, cb);
    code = ldlt::ldlt_factorize_parallel<T, S>(ctx, schedule, fixed_order);
  } else {
    code = ldlt::ldlt_factorize_sequential<T, S>(ctx);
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
int run_lu(const AnalysisStore& s, control_block& cb, const void* a, const int* ja, NumericFactor& f,
           std::span<char> marks, bool fixed_order) {
  factor::LuSequentialContext<T> ctx;
  const analysis::SymbolicFactor& sym = s.symbolic;
  ctx.symbolic = sym.view();
  ctx.complete_pivoting = cb.mtype == 11 || cb.mtype == 13;
  ctx.values = values_as<factor::LuInputValue<T>>(a, cb.nnz);
  if (ja) ctx.ja = std::span<const int>(ja, static_cast<std::size_t>(cb.nnz));
  ctx.map_ptr = std::span<const int>(s.map_ptr);
  ctx.u_map_ptr = std::span<const int>(s.u_map_ptr);
  ctx.map_pos = std::span<const std::int64_t>(s.map_pos.data(), static_cast<std::size_t>(cb.nnz));
  ctx.map_entry = std::span<const int>(s.map_entry.data(), static_cast<std::size_t>(cb.nnz));
  if (cb.scaling == 1 && !s.scaling_factors.empty() && !s.map_row.empty()) {
    ctx.scaling = std::span<const double>(s.scaling_factors);
    ctx.map_row = std::span<const int>(s.map_row.data(), static_cast<std::size_t>(cb.nnz));
  }
  ctx.eps = pivot_threshold(cb, nullptr, nullptr);
  ctx.nschur = cb.nschur;
  ctx.logdet = cb.logdet_request == 1;
  ctx.tmpsiz = std::max(cb.tmpsiz, sym.tmpsiz);
  ctx.nthreads = sequential_blas_threads;
  const bool keep = !marks.empty();
  ctx.lnz = storage<T>(f.lnz, f.lnz32, sym.lnz_length);
  ctx.unz = storage<T>(f.unz, f.unz32, std::max<std::int64_t>(sym.unz_length, 1));
  if (!keep) f.pivot.assign(static_cast<std::size_t>(cb.n) + static_cast<std::size_t>(sym.nsuper), 0);
  if (!keep) f.jpiv.assign(static_cast<std::size_t>(cb.n), 0);
  ctx.pivot = std::span<int>(f.pivot);
  ctx.jpiv = std::span<int>(f.jpiv);
  ctx.changed_columns = marks;
  // iparm(34) with domains: the fixed-order driver, on any thread count; otherwise the parallel
  // schedules when the call runs on more than one thread. Selective refactorization runs on the
  // sequential driver.
  int code = 0;
  if (!keep && fixed_order) {
    code = factor::lu_factorize_reproducible<T>(ctx, reproducible_schedule(cb, s));
  } else if (!keep && parallel_factorization_selected(cb)) {
    factor::ParallelSchedule schedule = parallel_schedule_of(s, cb);
    code = factor::lu_factorize_parallel<T>(ctx, schedule);
  } else {
    code = factor::lu_factorize_sequential<T>(ctx);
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

}  // namespace

double pivot_threshold(const control_block& cb, const void* a, const int* ia) {
  const int k = cb.perturbation_exponent;
  if (k == 0) return 0.0;
  double eps = std::pow(10.0, -static_cast<double>(std::abs(k)));
  if ((cb.mtype != -2 && cb.mtype != -4 && cb.mtype != 6) || !a || !ia) return eps;
  const bool is_complex = cb.mtype != -2;
  const double* v = static_cast<const double*>(a);
  double largest = 0.0;
  for (int i = 0; i < cb.n; ++i)
    for (int e = ia[i]; e < ia[i + 1] - 1; ++e) {  // 0-based e + 1: the row's later entries
      const double m = is_complex ? std::hypot(v[2 * static_cast<std::size_t>(e)], v[2 * static_cast<std::size_t>(e) + 1])
                                  : std::fabs(v[e]);
      if (m > largest) largest = m;
    }
  if (largest >= 1.0) return eps / std::sqrt(largest);
  if (largest > 0.0) return eps * std::sqrt(largest);
  return eps;
}

bool factorization_available(int mtype) {
  switch (mtype) {
    case 1: case 2: case -2: case 3: case 4: case -4: case 6: case 11: case 13: return true;
    default: return false;
  }
}

namespace {

bool same_scaling(const NumericFactor& f, const AnalysisStore& store, const control_block& cb) {
  if (f.scaling != cb.scaling) return false;
  if (cb.scaling == 1 && f.scaling_factors != store.scaling_factors) return false;
  return f.matching_perm == store.matching_perm;
}

// Whether the previous factor held in `f` may keep its unchanged supernodes.
bool reusable(const NumericFactor& f, const AnalysisStore& store, const control_block& cb, bool single) {
  // A matching and scaling recomputed by the numerical phases (iparm(21) = 2 or 3 for the
  // symmetric indefinite kinds) change every value: refactor in full.
  const bool symmetric_indefinite = cb.mtype == -2 || cb.mtype == -4 || cb.mtype == 6;
  if (symmetric_indefinite && cb.bk_pivoting >= 2) return false;
  const std::size_t entries = static_cast<std::size_t>(std::max<std::int64_t>(store.symbolic.lnz_length, 0));
  const std::size_t held = single ? f.lnz32.size() : f.lnz.size() / static_cast<std::size_t>(f.values_per_entry);
  return f.complete && held == entries && f.analysis == &store && f.mtype == cb.mtype && f.single_precision == single &&
         f.bk_pivoting == cb.bk_pivoting && f.nschur == cb.nschur &&
         f.perturbation_exponent == cb.perturbation_exponent && f.perm == store.symbolic.perm &&
         same_scaling(f, store, cb);
}

// The change marks behind the caller's column indices: ja(nnz + e) for e = 1..nnz.
std::span<const int> change_marks(const int* ja, const control_block& cb) {
  if (!ja || cb.nnz <= 0) return {};
  return std::span<const int>(ja + cb.nnz, static_cast<std::size_t>(cb.nnz));
}

int dispatch(const AnalysisStore& store, control_block& cb, const void* a, const int* ja, NumericFactor& factor,
             bool single, std::span<char> marks, double eps, bool fixed_order) {
  using C = std::complex<double>;
  if (cb.ooc_level >= 1) {
    // Only the real double and complex symmetric LDL^T factorizations have an out-of-core
    // form; the input check refuses the others, which are never handed over.
    int code = unavailable_direct_path;
    if (cb.mtype == -2 && !single)
      code = run_ldlt<double, dense::Symmetric>(store, cb, a, factor, marks, eps, false, &blkldlooc_vandrix_);
    else if (cb.mtype == 6)
      code = run_ldlt<C, dense::Symmetric>(store, cb, a, factor, marks, eps, false, &c_blkldlooc_vandrix_);
    return code == ldlt::kLdltOutOfCoreUnavailable ? unavailable_direct_path : code;
  }
  switch (cb.mtype) {
    case 2: return run_cholesky<double>(store, cb, a, factor, marks);
    case 4: return run_cholesky<C>(store, cb, a, factor, marks);
    case -2:
      return single ? run_ldlt<float, dense::Symmetric>(store, cb, a, factor, marks, eps, fixed_order)
                    : run_ldlt<double, dense::Symmetric>(store, cb, a, factor, marks, eps, fixed_order);
    case 6: return run_ldlt<C, dense::Symmetric>(store, cb, a, factor, marks, eps, fixed_order);
    case -4: return run_ldlt<C, dense::Hermitian>(store, cb, a, factor, marks, eps, fixed_order);
    case 1: case 11:
      return single ? run_lu<float>(store, cb, a, ja, factor, marks, fixed_order)
                    : run_lu<double>(store, cb, a, ja, factor, marks, fixed_order);
    case 3: case 13: return run_lu<C>(store, cb, a, ja, factor, marks, fixed_order);
    default: return unavailable_direct_path;
  }
}

}  // namespace

int factorize_vandrix_(const AnalysisStore& store, control_block& cb, const void* a, const int* ja,
                       NumericFactor& factor, const int* ia) {
  const control_block configuration = cb;
  const bool single = cb.single_precision == 1 && (cb.mtype == 1 || cb.mtype == 11 || cb.mtype == -2);
  // iparm(34): decided once per call; a request that cannot be honoured is said.
  const bool fixed_order = report_reproducible_request(cb, store).route == ReproducibleRoute::fixed_order;
  int code = 0;
  try {
    // Selective refactorization: the column marks, when the previous factor can be kept.
    std::vector<char> marks;
    const std::span<const int> changed = cb.selective_refactor >= 1 ? change_marks(ja, cb) : std::span<const int>{};
    if (!changed.empty() && reusable(factor, store, cb, single))
      marks = factor::changed_columns(cb.n, std::span<const int>(store.map_ptr),
                                      cb.symmetric_storage == 1 ? std::span<const int>{} : std::span<const int>(store.u_map_ptr),
                                      std::span<const int>(store.map_entry), changed);
    if (marks.empty()) factor = NumericFactor{};
    factor.complete = false;
    factor.mtype = cb.mtype;
    factor.values_per_entry = (cb.mtype == 1 || cb.mtype == 2 || cb.mtype == -2 || cb.mtype == 11) ? 1 : 2;
    factor.single_precision = single;
    factor.analysis = &store;
    factor.perm = store.symbolic.perm;
    factor.bk_pivoting = cb.bk_pivoting;
    factor.nschur = cb.nschur;
    factor.perturbation_exponent = cb.perturbation_exponent;
    factor.scaling = cb.scaling;
    factor.scaling_factors = cb.scaling == 1 ? store.scaling_factors : std::vector<double>{};
    factor.matching_perm = store.matching_perm;
    // The threads of a parallel factorization wait for each other: their BLAS buffers and the
    // team itself are secured first, a failure there being a memory failure.
    const bool team = cb.ooc_level < 1 && marks.empty() && (fixed_order || parallel_factorization_selected(cb));
    if (team && !dense::prepare_blas_team(cb.nproc))
      code = -4;
    else
      code = dispatch(store, cb, a, ja, factor, single, std::span<char>(marks), pivot_threshold(cb, a, ia),
                      fixed_order);
    if (code == 0) {
      factor.complete = true;
      // The marks are consumed by a successful factorization only: after a failure the next
      // call still sees them (and factors in full, the slot being empty).
      if (!changed.empty()) std::fill(const_cast<int*>(changed.data()), const_cast<int*>(changed.data()) + changed.size(), 0);
    }
  } catch (const std::bad_alloc&) {
    code = -4;
  }
  // The drivers share two codes (-1 invalid pivot, -2 work block too small); their checks of
  // the inputs (-3) and their allocations (-4) get the stage's own codes.
  if (code == -3) code = factorization_inconsistent;
  if (code == -4) code = factorization_out_of_memory;
  // Every configuration word as before the call; the results of the factorization kept.
  double real_block[real_block_length];
  std::copy(std::begin(cb.real_block), std::end(cb.real_block), real_block);
  cb = configuration;
  std::copy(std::begin(real_block), std::end(real_block), cb.real_block);
  cb.internal_error = code;
  cb.perturbed_pivots = static_cast<std::int32_t>(std::min<std::int64_t>(factor.perturbed_pivots, 2147483647));
  cb.positive_pivots = static_cast<std::int32_t>(std::min<std::int64_t>(factor.positive_pivots, 2147483647));
  cb.negative_pivots = static_cast<std::int32_t>(std::min<std::int64_t>(factor.negative_pivots, 2147483647));
  cb.real_block[real_log_determinant] = factor.log_determinant;
  cb.real_block[real_logdet_imag] = factor.log_determinant_phase;
  return code;
}

void write_elimination_order(const AnalysisStore& store, const control_block& cb, const NumericFactor& factor,
                             int iparm40, int* perm) {
  const auto& sym = store.symbolic;
  const int n = cb.n;
  if (iparm40 <= 0 || !perm || n <= 0 || sym.perm.size() < static_cast<std::size_t>(n)) return;
  std::copy(sym.perm.begin(), sym.perm.begin() + n, perm);
  if (iparm40 != 1 || cb.mtype != -2 || factor.pivot.size() < static_cast<std::size_t>(n)) return;
  const int border = n - cb.nschur;
  for (int J = 1; J <= sym.nsuper; ++J) {
    const int f = sym.xsuper[J - 1], w = sym.xsuper[J] - f;
    if (f + w - 1 > border) break;  // the Schur block is not factored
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

NumericFactor* take_factor(factor_slot& slot) {
  NumericFactor* f = nullptr;
  if (holds_factor(slot) && slot.values != 0 && slot.values != unset_sentinel)
    f = reinterpret_cast<NumericFactor*>(static_cast<std::uintptr_t>(slot.values));
  else
    release_factor(slot);
  if (f) selinv::remove_inverse_files(*f);  // the factor files of an earlier selected inversion
  reset_factor_slot(slot);
  return f ? f : new (std::nothrow) NumericFactor;
}

void release_factor(factor_slot& slot) {
  if (slot.values != 0 && slot.values != unset_sentinel) {
    selinv::remove_inverse_files(*reinterpret_cast<NumericFactor*>(static_cast<std::uintptr_t>(slot.values)));
    delete reinterpret_cast<NumericFactor*>(static_cast<std::uintptr_t>(slot.values));
  }
  reset_factor_slot(slot);
}

}  // namespace vdx::driver
