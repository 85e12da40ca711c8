// The driver's form of the choice between the sequential and the parallel factorization
// drivers and of the schedule description they receive (factor/route.h), for the control
// block of a call.
#pragma once

#include "driver/analysis.h"
#include "driver/control_block.h"
#include "factor/parallel_schedule.h"

namespace vdx::driver {

factor::ParallelSchedule parallel_schedule_of(const AnalysisStore& store, const control_block& cb,
                                              const CallOptions& options) noexcept;

}  // namespace vdx::driver
