/*
 * Bridges the control block and the numerical stage: options are assembled from the analysis
 * record, the call and the handle's settled words, the stage runs, and its code, pivot counts and
 * log-determinant go back into the control block. A factor lives in its slot as an integer-coded
 * pointer, which take_factor hands to the caller and release_factor destroys.
 */
#include "driver/factorization.h"

#include <algorithm>
#include <new>

#include "domain/out_of_core_files.h"
#include "driver/unavailable.h"
#include "selinv/entry.h"

namespace vdx::driver {

// factorize_vandrix_ returns the stage's code untranslated, so both constants must have the same
// value.
static_assert(factor::factorization_unavailable == unavailable_direct_path,
              "the stage reports a missing driver with the driver's code");

factor::FactorizationOptions factorization_options(const control_block& cb, const AnalysisStore& store,
                                                   const CallOptions& options) noexcept {
  const analysis::AnalysisDecisions& d = store.decided;
  factor::FactorizationOptions o;
  o.n = d.n;
  o.nnz = d.nnz;
  o.ndomains = d.ndomains;
  o.scaling = d.scaling;
  o.tmpsiz = d.tmpsiz;
  o.mpptest_mode = d.mpptest_mode;
  o.nproc = options.threads;
  o.mpp_nodes = options.mpp_nodes;
  o.ooc_level = options.ooc_level;
  o.selective_refactor = options.selective;
  o.bk_pivoting = options.pivoting;
  o.perturbation_exponent = options.perturbation;
  // Both counts must be 1: one thread with two nodes gives 0.
  o.sequential_mode = options.threads == 1 && options.mpp_nodes == 1 ? 1 : 0;
  // The input check renews these words only when user_values is 1, so other calls run with the
  // values settled earlier.
  const SettledOptions& settled = cb.settled;
  o.mpp_mode = settled.mpp_mode;
  o.two_level = settled.two_level;
  o.exact_order = settled.exact_order;
  o.nschur = settled.nschur;
  o.logdet_request = settled.logdet_request;
  o.messages = options.messages;
  return o;
}

// The caller's values are scanned only for kinds that perturb pivots; the others pass default
// magnitudes.
double pivot_threshold(const control_block& cb, const void* a, const int* ia, const int* ja) {
  const factor::LoadedMagnitudes loaded =
      factor::perturbs_pivots(cb.kind) ? factor::caller_magnitudes(cb.kind, cb.n, a, ia, ja) : factor::LoadedMagnitudes{};
  return factor::pivot_threshold(cb.perturbation_exponent, loaded).eps;
}

int factorize_vandrix_(const AnalysisStore& store, control_block& cb, const CallOptions& options, const void* a,
                       const int* ja, NumericFactor& factor) {
  // The stage reads the control block through its options and leaves every configuration
  // word as it was; only the internal code, the pivot counts and the log-determinant of the
  // real block are written back.
  factor::FactorizationResult r;
  if (cb.kind.known()) {
    r = factor::factorize(store, cb.kind, factorization_options(cb, store, options), a, ja, factor);
  } else {
    // Emptied so that a factor from an earlier call does not survive under a kind that cannot be
    // factored.
    factor = NumericFactor{};
    r.code = unavailable_direct_path;
  }
  cb.internal_error = r.code;
  // The counts are 64-bit in the result and are capped before narrowing: 3000000000 is stored as
  // 2147483647 instead of wrapping.
  cb.carried.perturbed_pivots = static_cast<std::int32_t>(std::min<std::int64_t>(r.perturbed_pivots, 2147483647));
  cb.perturbed_pivots = cb.carried.perturbed_pivots;
  cb.positive_pivots = static_cast<std::int32_t>(std::min<std::int64_t>(r.positive_pivots, 2147483647));
  cb.negative_pivots = static_cast<std::int32_t>(std::min<std::int64_t>(r.negative_pivots, 2147483647));
  cb.real_block[real_log_determinant] = r.log_determinant;
  cb.real_block[real_logdet_imag] = r.log_determinant_phase;
  return r.code;
}

void write_elimination_order(const AnalysisStore& store, const control_block& cb, const NumericFactor& factor,
                             int iparm40, int* perm) {
  factor::write_elimination_order(store, cb.kind, cb.n, cb.settled.nschur, factor, iparm40, perm);
}

void testing::fail_next_factor_allocation() noexcept { factor::testing::fail_next_factor_allocation(); }

// An existing object is returned with its contents, which a selective refactorization may reuse;
// only its files are removed. The slot is reset before returning, so it no longer refers to an
// object the caller now owns.
NumericFactor* take_factor(factor_slot& slot) {
  NumericFactor* f = nullptr;
  if (holds_factor(slot) && slot.values != 0 && slot.values != unset_sentinel)
    f = reinterpret_cast<NumericFactor*>(static_cast<std::uintptr_t>(slot.values));
  else
    release_factor(slot);
  if (f) selinv::remove_inverse_files(*f);  // the factor files of an earlier selected inversion
  if (f) domain::remove_files(f->out_of_core_files);  // and of an out-of-core factorization
  reset_factor_slot(slot);
  return f ? f : new (std::nothrow) NumericFactor;
}

void release_factor(factor_slot& slot) {
  if (slot.values != 0 && slot.values != unset_sentinel) {
    auto* f = reinterpret_cast<NumericFactor*>(static_cast<std::uintptr_t>(slot.values));
    // The files are reached through the factor, so they must go before the delete.
    selinv::remove_inverse_files(*f);
    domain::remove_files(f->out_of_core_files);
    delete reinterpret_cast<NumericFactor*>(static_cast<std::uintptr_t>(slot.values));
  }
  reset_factor_slot(slot);
}

}  // namespace vdx::driver
