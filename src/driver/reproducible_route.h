// The driver's form of the reproducible-factorization route (factor/route.h): the decision
// and the schedule for the control block of a call, on the handle's kind cb.kind.
#pragma once

#include "driver/analysis.h"
#include "driver/control_block.h"
#include "factor/route.h"

namespace vdx::driver {

using factor::ReproducibleDecision;
using factor::ReproducibleRoute;

ReproducibleDecision reproducible_decision(const control_block& cb, const AnalysisStore& store,
                                           const CallOptions& options);

// Prints the line of factor/route.h when the request is not honoured and msglvl_flag is set.
// Returns the decision.
ReproducibleDecision report_reproducible_request(const control_block& cb, const AnalysisStore& store,
                                                 const CallOptions& options);

// The domain layout and the update lists of the analysis for the reproducible LU driver.
factor::LuDomainSchedule reproducible_schedule(const control_block& cb, const AnalysisStore& store,
                                               const CallOptions& options);

}  // namespace vdx::driver
