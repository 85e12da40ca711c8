// The choice between the sequential and the parallel factorization drivers at phase 22, and
// the schedule description the parallel drivers receive from the analysis.
//
// The parallel drivers run when the call settled more than one thread, the factorization is
// in memory, and no selective refactorization is asked for (that form runs sequentially).
// They receive the thread count of the call and the analysis's domain list and update tables;
// tables built for another thread or domain count, or not built at all (an analysis on one
// thread), are recognised by the schedule and derived again (factor/parallel_schedule.h).
#pragma once

#include "driver/analysis.h"
#include "driver/control_block.h"
#include "factor/parallel_schedule.h"

namespace vdx::driver {

bool parallel_factorization_selected(const control_block& cb) noexcept;

factor::ParallelSchedule parallel_schedule_of(const AnalysisStore& store, const control_block& cb) noexcept;

}  // namespace vdx::driver
