// Teams that follow the work. The numerical phases give a small problem fewer threads than the
// call has (a small factorization runs the sequential drivers, a small solve or refinement runs
// on the calling thread): waking a team costs more than such work. Each place that sizes a team
// by its work asks teams_follow_work() first; while it is false every such team is the call's
// whole thread count, as for a large problem.
//
// Only the library's own tests turn it off, so that their small problems on several threads
// still run the parallel drivers and solves; a host never does.
#pragma once

#include <algorithm>
#include <cstdint>

namespace vdx::core {

bool teams_follow_work() noexcept;

// The team for `work` units on a call of `nproc` threads when each thread is to get at least
// `per_thread` of them: work / per_thread threads, at least one and at most nproc (nproc
// whenever the teams do not follow the work).
inline int team_for_work_units(int nproc, std::int64_t work, std::int64_t per_thread) noexcept {
  if (nproc <= 1) return 1;
  if (!teams_follow_work()) return nproc;
  return static_cast<int>(std::clamp<std::int64_t>(work / per_thread, 1, nproc));
}

namespace testing {
// on = false: every team of the numerical phases is the call's thread count.
void set_teams_follow_work(bool on) noexcept;
}  // namespace testing

}  // namespace vdx::core
