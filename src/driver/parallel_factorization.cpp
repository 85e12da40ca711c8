/*
 * Derives the factorization options from the control block, the analysis and the call's options,
 * and passes them on to obtain the schedule.
 */
#include "driver/parallel_factorization.h"

#include "driver/factorization.h"
#include "factor/route.h"

namespace vdx::driver {

factor::ParallelSchedule parallel_schedule_of(const AnalysisStore& store, const control_block& cb,
                                              const CallOptions& options) noexcept {
  return factor::parallel_schedule_of(store, factorization_options(cb, store, options));
}

}  // namespace vdx::driver
