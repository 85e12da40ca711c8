/*
 * Chooses, from the options, the matrix kind and the analysis tables, which drivers a numerical
 * factorization runs and which tables they get. The fixed-order decision tests its own schedule
 * for consistency before promising that route. The other predicates build on one another: the
 * kind-aware test falls back to the general one, and the route test combines it with a team size
 * such as the one computed from the operation count. Apart from one printed message, the functions
 * only read their arguments and return a value.
 */
#include "factor/route.h"

#include <algorithm>
#include <cstdio>

namespace vdx::factor {

ReproducibleDecision reproducible_decision(const FactorizationOptions& o, const core::MatrixKind& kind,
                                           const analysis::AnalysisStore& store) {
  ReproducibleDecision d;
  if (o.exact_order == 0) return d;
  // Refusal is the starting point: each branch below either fills in the reason or raises the
  // route to fixed_order, so a new branch that does neither still ends as not honoured.
  d.route = ReproducibleRoute::not_honoured;
  if (kind.is_ldlt() || kind.is_cholesky()) {
    // The LDL^T and Cholesky drivers keep the fixed order within their two-level schedule.
    if (o.ndomains <= 1)
      d.reason = "the analysis found only one domain";
    else if (o.two_level == 0 || o.mpp_mode > 0)
      d.reason = "the analysis did not build the single-level domain lists";
    else
      d.route = ReproducibleRoute::fixed_order;
  } else if (!kind.is_lu()) {
    d.reason = "this matrix type has no fixed-order schedule";
  } else if (o.ndomains <= 1) {
    d.reason = "the analysis found only one domain";
  } else if (o.two_level == 0 || o.mpp_mode > 0) {
    d.reason = "the analysis did not build the single-level domain lists";
  } else if (store.update_ptr.empty() ||
             !lu_domain_schedule_consistent(store.symbolic.view(), reproducible_schedule(o, store))) {
    // The tables are checked only after the option tests passed, and an empty update_ptr ends the
    // test before a schedule is built.
    d.reason = "the domain lists of the analysis do not match this call";
  } else {
    d.route = ReproducibleRoute::fixed_order;
  }
  // On one thread a request the fixed-order drivers cannot take is met by the sequential
  // drivers, whose order never changes; with domains they run the fixed order on one thread,
  // so that the factor is the same for every thread count.
  if (d.route == ReproducibleRoute::not_honoured && o.nproc <= 1 && o.mpp_nodes <= 1) {
    d.route = ReproducibleRoute::sequential;
    // A branch above has already filled in a reason; it is cleared because only a request that is
    // not honoured carries one.
    d.reason = "";
  }
  return d;
}

ReproducibleDecision report_reproducible_request(const FactorizationOptions& o, const core::MatrixKind& kind,
                                                 const analysis::AnalysisStore& store) {
  const ReproducibleDecision d = reproducible_decision(o, kind, store);
  if (d.route == ReproducibleRoute::not_honoured && o.messages) {
    std::printf("[VANDRIX] reproducible factorization (iparm(34)) not honoured: %s\n", d.reason);
    std::fflush(stdout);
  }
  return d;
}

LuDomainSchedule reproducible_schedule(const FactorizationOptions& o, const analysis::AnalysisStore& store) {
  LuDomainSchedule s;
  s.nproc = o.nproc < 1 ? 1 : o.nproc;
  s.ndomains = o.ndomains;
  s.ddist = store.symbolic.ddist;
  s.update_ptr = store.update_ptr;
  s.update_list = store.update_list;
  s.update_rows = store.update_rows;
  return s;
}

bool parallel_factorization_selected(const FactorizationOptions& o) noexcept {
  return o.nproc > 1 && o.ooc_level < 1 && o.selective_refactor < 1;
}

// With nproc 4 and selective_refactor 1 in memory, an LU or Cholesky kind gives true, while the
// other kinds take the stricter test and give false.
bool parallel_factorization_selected(const FactorizationOptions& o, const core::MatrixKind& kind) noexcept {
  if (kind.is_lu() || kind.is_cholesky()) return o.nproc > 1 && o.ooc_level < 1;
  return parallel_factorization_selected(o);
}

// Neither nproc nor selective_refactor is read, so this can hold on one thread and for a selective
// request.
bool domain_split_selected(const FactorizationOptions& o, const core::MatrixKind& kind) noexcept {
  return kind.symmetric_indefinite() && !kind.complex && !kind.single_precision && o.mpptest_mode != 0 &&
         o.sequential_mode == 0 && o.ooc_level < 1 && o.nschur < 1;
}

int team_for_work(int nproc, double gflop) noexcept {
  if (nproc <= 1) return nproc;
  const double per_thread = gflop * 1e9 / kTeamWorkPerThread;
  // Past this test the quotient is below nproc, so the cast cannot exceed the call's threads.
  if (!(per_thread < static_cast<double>(nproc))) return nproc;  // also a count that is not a number
  // The cast truncates: with nproc 8, 0.035 gflop gives 3.5 and so 3 threads, while 0.005 gives
  // 0.5, cut to 0 and raised to 1.
  return std::max(1, static_cast<int>(per_thread));
}

bool parallel_route_selected(const FactorizationOptions& o, const core::MatrixKind& kind, int team) noexcept {
  return parallel_factorization_selected(o, kind) && (team > 1 || o.selective_refactor >= 1);
}

// The tables are passed as spans into the store, so the store must outlive the schedule and its
// vectors must not be resized meanwhile.
ParallelSchedule parallel_schedule_of(const analysis::AnalysisStore& store, const FactorizationOptions& o) noexcept {
  ParallelSchedule s;
  s.nthreads = o.nproc < 1 ? 1 : o.nproc;
  s.ndomains = o.ndomains;
  s.two_level = o.two_level != 0;
  s.ddist = std::span<const int>(store.symbolic.ddist);
  s.queue_start = std::span<const std::int64_t>(store.queue_start);
  s.update_ptr = std::span<const std::int64_t>(store.update_ptr);
  s.update_list = std::span<const int>(store.update_list);
  s.update_rows = std::span<const int>(store.update_rows);
  return s;
}

}  // namespace vdx::factor
