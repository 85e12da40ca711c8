// The choice between the sequential and the parallel factorization drivers at phase 22, and
// the schedule description the parallel drivers receive from the analysis.
//
// The parallel drivers run when the call settled more than one thread, the factorization is
// in memory, and no selective refactorization is asked for (that form runs sequentially).
// They receive the thread count of the call and the analysis's domain list and update tables;
// tables built for another thread or domain count, or not built at all (an analysis on one
// thread), are recognised by the schedule and derived again (factor/parallel_schedule.h).
//
// The factor's value arrays are cleared on the call's threads (clear_in_parallel): a fresh
// array's first touch is its page faults, which one thread would take in a serial pass.
#pragma once

#include <cstddef>

#include "driver/analysis.h"
#include "driver/control_block.h"
#include "factor/parallel_schedule.h"

namespace vdx::driver {

bool parallel_factorization_selected(const control_block& cb) noexcept;

factor::ParallelSchedule parallel_schedule_of(const AnalysisStore& store, const control_block& cb) noexcept;

// The threads that clear the factor's arrays: those of the call (at least 1).
int storage_threads(const control_block& cb) noexcept;

// values[0 .. count) := 0 on nthreads threads, each clearing one contiguous part (so that each
// thread takes the first touch of its own pages).
void clear_in_parallel(double* values, std::size_t count, int nthreads) noexcept;
void clear_in_parallel(float* values, std::size_t count, int nthreads) noexcept;

}  // namespace vdx::driver
