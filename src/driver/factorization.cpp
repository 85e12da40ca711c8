#include "driver/factorization.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <type_traits>

#include "dense/blas.h"
#include "factor/cholesky_parallel.h"
#include "factor/cholesky_sequential.h"
#include "factor/lu_parallel.h"
#include "factor/lu_reproducible.h"
#include "factor/lu_sequential.h"
#include "ldlt/ldlt_parallel.h"
#include "ldlt/ldlt_sequential.h"
#include "driver/parallel_factorization.h"
#include "driver/reproducible_route.h"
#include "driver/unavailable.h"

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

template <class T>
int run_cholesky(const AnalysisStore& s, control_block& cb, const void* a, NumericFactor& f) {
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
  f.lnz.assign(static_cast<std::size_t>(s.symbolic.lnz_length) * f.values_per_entry, 0.0);
  ctx.lnz = std::span<T>(reinterpret_cast<T*>(f.lnz.data()), static_cast<std::size_t>(s.symbolic.lnz_length));
  factor::ParallelSchedule schedule = parallel_schedule_of(s, cb);
  const int code = parallel_factorization_selected(cb) ? factor::cholesky_parallel<T>(ctx, schedule)
                                                       : factor::cholesky_sequential<T>(ctx);
  f.log_determinant = ctx.log_determinant;
  f.schur_entries = ctx.schur_entries;
  f.positive_pivots = code == 0 ? cb.n - cb.nschur : 0;
  return code;
}

template <class T, class S>
int run_ldlt(const AnalysisStore& s, control_block& cb, const void* a, NumericFactor& f) {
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
  ctx.eps = std::pow(10.0, -static_cast<double>(cb.perturbation_exponent));
  ctx.nschur = cb.nschur;
  ctx.logdet_request = cb.logdet_request == 1;
  ctx.tmpsiz = std::max<std::int64_t>(cb.tmpsiz, ldlt::ldlt_work_size(ctx.symbolic));
  f.lnz.assign(static_cast<std::size_t>(s.symbolic.lnz_length) * f.values_per_entry, 0.0);
  f.pivot.assign(static_cast<std::size_t>(cb.n), 0);
  ctx.lnz = std::span<T>(reinterpret_cast<T*>(f.lnz.data()), static_cast<std::size_t>(s.symbolic.lnz_length));
  ctx.pivot = std::span<int>(f.pivot);
  const dense::BlasThreadLimit blas_threads(sequential_blas_threads);
  int code;
  if (parallel_factorization_selected(cb)) {
    factor::ParallelSchedule schedule = parallel_schedule_of(s, cb);
    const bool fixed_order = reproducible_decision(cb, s).route == ReproducibleRoute::fixed_order;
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

template <class T>
int run_lu(const AnalysisStore& s, control_block& cb, const void* a, const int* ja, NumericFactor& f) {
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
  ctx.eps = std::pow(10.0, -static_cast<double>(cb.perturbation_exponent));
  ctx.nschur = cb.nschur;
  ctx.logdet = cb.logdet_request == 1;
  ctx.tmpsiz = std::max(cb.tmpsiz, sym.tmpsiz);
  ctx.nthreads = sequential_blas_threads;
  f.lnz.assign(static_cast<std::size_t>(sym.lnz_length) * f.values_per_entry, 0.0);
  f.unz.assign(static_cast<std::size_t>(std::max<std::int64_t>(sym.unz_length, 1)) * f.values_per_entry, 0.0);
  f.pivot.assign(static_cast<std::size_t>(cb.n) + static_cast<std::size_t>(sym.nsuper), 0);
  f.jpiv.assign(static_cast<std::size_t>(cb.n), 0);
  ctx.lnz = std::span<T>(reinterpret_cast<T*>(f.lnz.data()), static_cast<std::size_t>(sym.lnz_length));
  ctx.unz = std::span<T>(reinterpret_cast<T*>(f.unz.data()), f.unz.size() / f.values_per_entry);
  ctx.pivot = std::span<int>(f.pivot);
  ctx.jpiv = std::span<int>(f.jpiv);
  // iparm(34) with more than one domain and thread: the fixed-order parallel driver; otherwise
  // the parallel schedules when the call runs on more than one thread.
  int code = 0;
  bool done = false;
  if constexpr (std::is_same_v<T, double>) {
    if (reproducible_decision(cb, s).route == ReproducibleRoute::fixed_order) {
      code = factor::lu_factorize_reproducible<T>(ctx, reproducible_schedule(cb, s));
      done = true;
    }
  }
  if (!done) {
    if (parallel_factorization_selected(cb)) {
      factor::ParallelSchedule schedule = parallel_schedule_of(s, cb);
      code = factor::lu_factorize_parallel<T>(ctx, schedule);
    } else {
      code = factor::lu_factorize_sequential<T>(ctx);
    }
  }
  f.perturbed_pivots = ctx.perturbed;
  f.schur_entries = ctx.schur_entries;
  f.log_determinant = ctx.log_abs_det;
  f.log_determinant_phase = ctx.log_det_phase;
  // The factor is that of Dr A Dc: log|det A| = log|det(Dr A Dc)| - sum log dr - sum log dc
  // (the factors of a trailing Schur block are 1 and add nothing).
  if (code == 0 && !ctx.scaling.empty())
    for (double d : ctx.scaling) f.log_determinant -= std::log(d);
  return code;
}

}  // namespace

bool factorization_available(int mtype) {
  switch (mtype) {
    case 1: case 2: case -2: case 3: case 4: case -4: case 6: case 11: case 13: return true;
    default: return false;
  }
}

int factorize_vandrix_(const AnalysisStore& store, control_block& cb, const void* a, const int* ja,
                       NumericFactor& factor) {
  factor = NumericFactor{};
  factor.mtype = cb.mtype;
  factor.values_per_entry = (cb.mtype == 1 || cb.mtype == 2 || cb.mtype == -2 || cb.mtype == 11) ? 1 : 2;
  using C = std::complex<double>;
  report_reproducible_request(cb, store);  // a request that cannot be honoured is said
  int code = 0;
  try {
    switch (cb.mtype) {
      case 2: code = run_cholesky<double>(store, cb, a, factor); break;
      case 4: code = run_cholesky<C>(store, cb, a, factor); break;
      case -2: code = run_ldlt<double, dense::Symmetric>(store, cb, a, factor); break;
      case 6: code = run_ldlt<C, dense::Symmetric>(store, cb, a, factor); break;
      case -4: code = run_ldlt<C, dense::Hermitian>(store, cb, a, factor); break;
      case 1: case 11: code = run_lu<double>(store, cb, a, ja, factor); break;
      case 3: case 13: code = run_lu<C>(store, cb, a, ja, factor); break;
      default: code = unavailable_direct_path; break;
    }
  } catch (const std::bad_alloc&) {
    code = -4;
  }
  // The drivers share two codes (-1 invalid pivot, -2 work block too small); their checks of
  // the inputs (-3) and their allocations (-4) get the stage's own codes.
  if (code == -3) code = factorization_inconsistent;
  if (code == -4) code = factorization_out_of_memory;
  cb.internal_error = code;
  cb.perturbed_pivots = static_cast<std::int32_t>(std::min<std::int64_t>(factor.perturbed_pivots, 2147483647));
  cb.positive_pivots = static_cast<std::int32_t>(std::min<std::int64_t>(factor.positive_pivots, 2147483647));
  cb.negative_pivots = static_cast<std::int32_t>(std::min<std::int64_t>(factor.negative_pivots, 2147483647));
  cb.real_block[real_log_determinant] = factor.log_determinant;
  cb.real_block[real_logdet_imag] = factor.log_determinant_phase;
  return code;
}

void release_factor(factor_slot& slot) {
  if (slot.values != 0 && slot.values != unset_sentinel)
    delete reinterpret_cast<NumericFactor*>(static_cast<std::uintptr_t>(slot.values));
  reset_factor_slot(slot);
}

}  // namespace vdx::driver
