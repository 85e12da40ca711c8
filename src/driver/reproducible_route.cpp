#include "driver/reproducible_route.h"

#include <cstdio>

namespace vdx::driver {

ReproducibleDecision reproducible_decision(const control_block& cb, const AnalysisStore& store) {
  ReproducibleDecision d;
  if (cb.exact_order == 0) return d;
  d.route = ReproducibleRoute::not_honoured;
  const bool ldlt = cb.mtype == -2 || cb.mtype == -4 || cb.mtype == 6;
  if (ldlt) {
    // The LDL^T drivers keep the fixed order within their two-level schedule.
    if (cb.ndomains <= 1)
      d.reason = "the analysis found only one domain";
    else if (cb.two_level == 0 || cb.mpp_mode > 0)
      d.reason = "the analysis did not build the single-level domain lists";
    else
      d.route = ReproducibleRoute::fixed_order;
  } else if (cb.mtype != 1 && cb.mtype != 11 && cb.mtype != 3 && cb.mtype != 13) {
    d.reason = (cb.mtype == 2 || cb.mtype == 4) ? "the Cholesky factorization has no fixed-order schedule"
                                                : "this matrix type has no fixed-order schedule";
  } else if (cb.ndomains <= 1) {
    d.reason = "the analysis found only one domain";
  } else if (cb.two_level == 0 || cb.mpp_mode > 0) {
    d.reason = "the analysis did not build the single-level domain lists";
  } else if (store.update_ptr.empty() ||
             !factor::lu_domain_schedule_consistent(store.symbolic.view(), reproducible_schedule(cb, store))) {
    d.reason = "the domain lists of the analysis do not match this call";
  } else {
    d.route = ReproducibleRoute::fixed_order;
  }
  // On one thread a request the fixed-order drivers cannot take is met by the sequential
  // drivers, whose order never changes; with domains they run the fixed order on one thread,
  // so that the factor is the same for every thread count.
  if (d.route == ReproducibleRoute::not_honoured && cb.nproc <= 1 && cb.mpp_nodes <= 1) {
    d.route = ReproducibleRoute::sequential;
    d.reason = "";
  }
  return d;
}

ReproducibleDecision report_reproducible_request(const control_block& cb, const AnalysisStore& store) {
  const ReproducibleDecision d = reproducible_decision(cb, store);
  if (d.route == ReproducibleRoute::not_honoured && cb.msglvl_flag != 0) {
    std::printf("[VANDRIX] reproducible factorization (iparm(34)) not honoured: %s\n", d.reason);
    std::fflush(stdout);
  }
  return d;
}

factor::LuDomainSchedule reproducible_schedule(const control_block& cb, const AnalysisStore& store) {
  factor::LuDomainSchedule s;
  s.nproc = cb.nproc < 1 ? 1 : cb.nproc;
  s.ndomains = cb.ndomains;
  s.ddist = store.symbolic.ddist;
  s.update_ptr = store.update_ptr;
  s.update_list = store.update_list;
  s.update_rows = store.update_rows;
  return s;
}

}  // namespace vdx::driver
