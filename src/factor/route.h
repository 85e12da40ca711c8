// The route of a numerical factorization: whether the parallel drivers run, which schedule
// tables they receive, and whether a request for a reproducible factorization (iparm(34))
// can be honoured.
//
// The parallel drivers run when the call settled more than one thread and the factorization
// is in memory; for the LDL^T kinds also only without selective refactorization (their
// selective form runs sequentially), while the LU and Cholesky schedules skip the supernodes
// that a selective refactorization keeps.
// They receive the thread count of the call (fewer for a small factorization: team_for_work
// below; a factorization too small for two threads takes the sequential drivers unless it is
// a selective one: parallel_route_selected) and the analysis's domain list and update tables;
// tables built for another thread or domain count, or not built at all (an analysis on one
// thread), are recognised by the schedule and derived again (parallel_schedule.h).
//
// The fixed-order LU driver (lu_reproducible.h) takes the LU kinds (1 and 11, in double or
// with the single-precision factor; 3 and 13) and needs an analysis that split the matrix
// into more than one domain with the single-level update lists (two-level mode on, no
// domain-split mode). The parallel LDL^T drivers (kinds -2, -4, 6) and the parallel
// Cholesky drivers (kinds 2, 4) keep a fixed order inside their two-level schedule and need
// the same split of the analysis. Both then run the fixed
// order on any number of threads, one included, so the factor is the same for every thread
// count. Without domains a call on one thread runs the sequential drivers, whose order never
// changes. Every other case is not honoured: the factorization then runs a schedule whose
// sums follow the threads' timing, and with messages on one line says so on standard output:
//   "[VANDRIX] reproducible factorization (iparm(34)) not honoured: <reason>"
// The decision depends on the options and the analysis only, never on the message level.
#pragma once

#include "analysis/analysis_store.h"
#include "core/matrix_kind.h"
#include "factor/factorization_options.h"
#include "factor/lu_reproducible.h"
#include "factor/parallel_schedule.h"

namespace vdx::factor {

enum class ReproducibleRoute {
  not_requested,  // exact_order is 0
  sequential,     // one thread and no fixed-order schedule: the sequential drivers
  fixed_order,    // the fixed-order drivers run
  not_honoured,   // requested, but this call cannot run in a fixed order
};

struct ReproducibleDecision {
  ReproducibleRoute route = ReproducibleRoute::not_requested;
  const char* reason = "";  // why not honoured (empty otherwise)
};

ReproducibleDecision reproducible_decision(const FactorizationOptions& options, const core::MatrixKind& kind,
                                           const analysis::AnalysisStore& store);

// Prints the line above when the request is not honoured and options.messages is set.
// Returns the decision.
ReproducibleDecision report_reproducible_request(const FactorizationOptions& options, const core::MatrixKind& kind,
                                                 const analysis::AnalysisStore& store);

// The domain layout and the update lists of the analysis for the reproducible LU driver.
LuDomainSchedule reproducible_schedule(const FactorizationOptions& options, const analysis::AnalysisStore& store);

// The parallel drivers of the LDL^T kinds, which have no selective form: more than one thread,
// in memory, no selective refactorization.
bool parallel_factorization_selected(const FactorizationOptions& options) noexcept;
// The parallel drivers of `kind`: those of the LU and Cholesky kinds also take a selective
// refactorization (they skip the supernodes it keeps); the LDL^T kinds as above.
bool parallel_factorization_selected(const FactorizationOptions& options, const core::MatrixKind& kind) noexcept;

// The domain-split driver takes the call: kind -2 with a double factor, an analysis that
// kept the domain-split layout, not the sequential mode, in memory, no trailing Schur block
// (whose supernodes the domain-split solve would not leave alone). A selective
// refactorization request then refactors in full.
bool domain_split_selected(const FactorizationOptions& options, const core::MatrixKind& kind) noexcept;

// The team of a parallel factorization that does not promise a fixed order: the call's
// threads, fewer when the operation count of the analysis (`gflop`, 10^9 operations) gives
// each thread less than kTeamWorkPerThread operations, the calling thread alone below twice
// that (see parallel_route_selected for the drivers of a team of one; a team of one opens no
// thread). A small factorization spends more in starting and waiting for threads than it
// gains from them, the more so in a fresh process (each thread starts and sets up its BLAS
// buffers) and on a loaded machine, where a team waits for its slowest thread at every
// hand-over. The fixed order (iparm(34)) and the domain-split driver keep the call's
// threads; one thread stays one thread.
inline constexpr double kTeamWorkPerThread = 1.0e7;
int team_for_work(int nproc, double gflop) noexcept;

// The route of a call without a fixed order whose team for the work is `team` threads: the
// parallel drivers of parallel_factorization_selected, except that a team of one without a
// selective refactorization request takes the sequential drivers, which cost less on one
// thread than the schedules' bookkeeping. A selective request keeps the parallel drivers:
// their selective form skips the supernodes kept, on any team.
bool parallel_route_selected(const FactorizationOptions& options, const core::MatrixKind& kind, int team) noexcept;

ParallelSchedule parallel_schedule_of(const analysis::AnalysisStore& store,
                                      const FactorizationOptions& options) noexcept;

}  // namespace vdx::factor
