#include "driver/parallel_factorization.h"

namespace vdx::driver {

bool parallel_factorization_selected(const control_block& cb) noexcept {
  return cb.nproc > 1 && cb.ooc_level < 1 && cb.selective_refactor < 1;
}

factor::ParallelSchedule parallel_schedule_of(const AnalysisStore& store, const control_block& cb) noexcept {
  factor::ParallelSchedule s;
  s.nthreads = cb.nproc < 1 ? 1 : cb.nproc;
  s.ndomains = cb.ndomains;
  s.two_level = cb.two_level != 0;
  s.ddist = std::span<const int>(store.symbolic.ddist);
  s.queue_start = std::span<const std::int64_t>(store.queue_start);
  s.update_ptr = std::span<const std::int64_t>(store.update_ptr);
  s.update_list = std::span<const int>(store.update_list);
  s.update_rows = std::span<const int>(store.update_rows);
  return s;
}

}  // namespace vdx::driver
