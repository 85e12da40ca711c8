/*
 * Builds one option set from the control block, the analysis store and the call options with
 * factorization_options, and hands it to the vdx::factor function of the same name; the decision
 * and the report answer a control block of unknown kind here instead.
 */
#include "driver/reproducible_route.h"

#include "driver/factorization.h"

namespace vdx::driver {

namespace {

// A control block without a kind has no fixed-order schedule: on one thread the sequential drivers
// meet the request, otherwise it is not honoured.
ReproducibleDecision decision_without_kind(const control_block& cb, const CallOptions& options) {
  ReproducibleDecision d;
  // With exact_order zero there is no request, so the decision goes back as default-constructed.
  if (cb.settled.exact_order == 0) return d;
  // Both counts must be at most 1: 1 thread with mpp_nodes = 2 is already refused.
  if (options.threads <= 1 && options.mpp_nodes <= 1) {
    d.route = ReproducibleRoute::sequential;
  } else {
    d.route = ReproducibleRoute::not_honoured;
    d.reason = "this matrix type has no fixed-order schedule";
  }
  return d;
}

}  // namespace

ReproducibleDecision reproducible_decision(const control_block& cb, const AnalysisStore& store,
                                           const CallOptions& options) {
  if (!cb.kind.known()) return decision_without_kind(cb, options);
  return factor::reproducible_decision(factorization_options(cb, store, options), cb.kind, store);
}

ReproducibleDecision report_reproducible_request(const control_block& cb, const AnalysisStore& store,
                                                 const CallOptions& options) {
  if (!cb.kind.known()) return decision_without_kind(cb, options);
  return factor::report_reproducible_request(factorization_options(cb, store, options), cb.kind, store);
}

// The kind is not tested here: a request without a known kind is decided as sequential or
// not_honoured, so consult the decision first.
factor::LuDomainSchedule reproducible_schedule(const control_block& cb, const AnalysisStore& store,
                                               const CallOptions& options) {
  return factor::reproducible_schedule(factorization_options(cb, store, options), store);
}

}  // namespace vdx::driver
