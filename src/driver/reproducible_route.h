// The request for a reproducible numerical factorization (iparm(34), the control block's
// exact_order): whether this call can honour it, and the report when it cannot.
//
// The fixed-order LU driver (factor/lu_reproducible.h) takes the LU kinds (1 and 11, in
// double or with the single-precision factor; 3 and 13) and needs an analysis that split
// the matrix into more than one domain with the single-level update lists (two-level mode
// on, no domain-split mode).
// The parallel LDL^T drivers (kinds -2, -4, 6) keep a fixed order inside their two-level
// schedule and need the same split of the analysis. Both then run the fixed order on any
// number of threads, one included, so the factor is the same for every thread count. Without
// domains a call on one thread runs the sequential drivers, whose order never changes. Every
// other case is not honoured: the factorization then runs a schedule whose sums follow the
// threads' timing, and at a positive message level one line says so on standard output:
//   "[VANDRIX] reproducible factorization (iparm(34)) not honoured: <reason>"
// The decision depends on the control words and the analysis only, never on the message
// level.
#pragma once

#include "driver/analysis.h"
#include "driver/control_block.h"
#include "factor/lu_reproducible.h"

namespace vdx::driver {

enum class ReproducibleRoute {
  not_requested,  // exact_order is 0
  sequential,     // one thread and no fixed-order schedule: the sequential drivers
  fixed_order,    // the reproducible LU driver runs
  not_honoured,   // requested, but this call cannot run in a fixed order
};

struct ReproducibleDecision {
  ReproducibleRoute route = ReproducibleRoute::not_requested;
  const char* reason = "";  // why not honoured (empty otherwise)
};

ReproducibleDecision reproducible_decision(const control_block& cb, const AnalysisStore& store);

// Prints the line above when the request is not honoured and msglvl_flag is set. Returns the
// decision.
ReproducibleDecision report_reproducible_request(const control_block& cb, const AnalysisStore& store);

// The domain layout and the update lists of the analysis for the reproducible LU driver.
factor::LuDomainSchedule reproducible_schedule(const control_block& cb, const AnalysisStore& store);

}  // namespace vdx::driver
