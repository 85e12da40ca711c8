#include "driver/analysis.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "driver/analysis_adapters.h"
#include "driver/dumps.h"
#include "driver/error_report.h"
#include "driver/handle_memory.h"
#include "driver/statistics.h"
#include "driver/utilities.h"

namespace vdx::driver {

namespace {

thread_local AnalysisStepTimes step_times;

// The memory area of each step: a failed allocation is reported under it.
MemoryArea area_of(analysis::AnalysisStep step) {
  switch (step) {
    case analysis::AnalysisStep::matching:
    case analysis::AnalysisStep::ordering: return mem_struc_s0;
    case analysis::AnalysisStep::compression: return mem_struc_s1;
    case analysis::AnalysisStep::symbolic: return mem_struc_s2;
    case analysis::AnalysisStep::maps: break;
  }
  return mem_struc_fi;
}

// Each step first takes a token from the handle allocator, so that a failure injected there
// (tests) strikes where that step's arrays are allocated.
void take_allocation_token() {
  void* token = handle_allocate(1);
  if (!token) throw std::bad_alloc();
  std::free(token);
}

// The public code of a failed analysis, with its internal code in cb.
int failure_code(const analysis::AnalysisResult& r, control_block& cb) {
  using Failure = analysis::AnalysisResult::Failure;
  if (r.failure == Failure::matching) {
    const MatchingFailure f = matching_failure(r.matching);
    cb.internal_error = f.internal;
    return f.code;
  }
  if (r.failure == Failure::out_of_memory || r.failure == Failure::ordering_out_of_memory) {
    cb.internal_error = allocation_failure_code(area_of(r.step), r.failure == Failure::out_of_memory ? 0 : 2);
    return VANDRIX_ERROR_MEMORY;
  }
  if (r.internal == analysis::kEntryMapOutOfMemory) return VANDRIX_ERROR_MEMORY;
  return analysis_failure_code(r.internal);
}

}  // namespace

const AnalysisStepTimes& last_analysis_step_times() noexcept { return step_times; }

int run_analysis(const AnalysisInput& in, control_block& cb, AnalysisStore& store) {
  step_times = AnalysisStepTimes{};
  const double start = timer_vandrix_();
  struct TotalTime {
    double start;
    ~TotalTime() { step_times.total = timer_vandrix_() - start; }
  } total_time{start};
  analysis::AnalysisOptions options;
  options.control = analysis_control(cb, *in.options);
  options.nrhs = in.nrhs;
  analysis::AnalysisInputs inputs;
  inputs.kind = in.kind;
  inputs.n = in.n;
  inputs.ia = in.ia;
  inputs.ja = in.ja;
  inputs.a = in.a;
  inputs.user_perm = in.user_perm;
  inputs.store = &store;
  inputs.analysis_times = cb.real_block;
  inputs.enter_step = [](analysis::AnalysisStep) { take_allocation_token(); };
  // The leading block of a matching with a Schur block, when VANDRIX_WRITE_MAT_SCHUR asks for it.
  inputs.leading_block_dump = [&in, &cb] {
    write_schur_dump(DumpMatrix{in.kind, in.phase, in.n, in.ia, in.ja, static_cast<const double*>(in.a), nullptr},
                     cb.settled.nschur);
  };
  const analysis::AnalysisResult r = analysis::analyse(options, inputs);

  // The control words, the stage timers and what the call's statistics ask for.
  store_analysis_control(r.control, cb);
  double* rb = cb.real_block;
  if (r.step1_start != 0.0) rb[real_between_stages] += r.step1_start - rb[real_call_start];
  if (r.boundary != 0.0) rb[real_boundary_time] = r.boundary;
  step_times = r.times;
  if (r.symbolic_done) {
    report_factor_size(*in.options, *in.stats, cb, store);
    if (in.options->user_perm < 0 && in.caller_perm_out)
      std::copy(store.symbolic.perm.begin(), store.symbolic.perm.end(), in.caller_perm_out);
  }
  if (r.counted) {
    rb[real_operation_count] = store.gflop;
    // iparm(19) with a negative entry receives the operation count in millions.
    if (in.stats->mflops.value_or(in.options->mflops_on_entry) < 0)
      in.stats->mflops = static_cast<int>(std::min(store.gflop * 1e3, 2147483647.0));
  }
  if (!r.ok()) return failure_code(r, cb);
  rb[real_schedule_time] += r.schedule_time;
  return 0;
}

}  // namespace vdx::driver
