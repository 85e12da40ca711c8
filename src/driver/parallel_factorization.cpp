#include "driver/parallel_factorization.h"

#include <algorithm>
#include <cstring>

namespace vdx::driver {
namespace {

// Below this many bytes one thread clears faster than a team starts.
constexpr std::size_t parallel_clear_bytes = std::size_t{1} << 22;

template <class V>
void clear_values(V* values, std::size_t count, int nthreads) noexcept {
  if (!values || count == 0) return;
  const std::size_t bytes = count * sizeof(V);
  if (nthreads <= 1 || bytes < parallel_clear_bytes) {
    std::memset(values, 0, bytes);
    return;
  }
  // Parts of whole 4 KiB pages, one per thread.
  constexpr std::size_t page = 4096 / sizeof(V);
  const auto teams = static_cast<std::size_t>(nthreads);
  const std::size_t part = ((count + teams - 1) / teams + page - 1) / page * page;
#pragma omp parallel for num_threads(nthreads) schedule(static, 1)
  for (int t = 0; t < nthreads; ++t) {
    const std::size_t first = std::min(count, static_cast<std::size_t>(t) * part);
    const std::size_t last = std::min(count, first + part);
    if (last > first) std::memset(values + first, 0, (last - first) * sizeof(V));
  }
}

}  // namespace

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

int storage_threads(const control_block& cb) noexcept { return cb.nproc < 1 ? 1 : cb.nproc; }

void clear_in_parallel(double* values, std::size_t count, int nthreads) noexcept {
  clear_values(values, count, nthreads);
}
void clear_in_parallel(float* values, std::size_t count, int nthreads) noexcept {
  clear_values(values, count, nthreads);
}

}  // namespace vdx::driver
