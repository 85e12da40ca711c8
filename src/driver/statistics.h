// The statistics report that closes a call at a positive message level, and the operation
// count of the numerical factorization that the analysis computes for it.
//
// The report is written on standard output, one line at a time through the line printers of
// error_report.h (80-column texts, trailing blanks removed, values substituted by the printer
// itself), and only by OpenMP thread 0 of the calling team. It prints the banner naming the
// matrix kind, a summary naming the stages of the phase, the times of the stages that ran,
// and the sizes and options of the analysis and the factorization.
#pragma once

#include <cstdint>
#include <span>

#include "analysis/analysis_store.h"
#include "analysis/operation_count.h"
#include "driver/control_block.h"
#include "driver/options.h"

namespace vdx::driver {

// ---------------------------------------------------------------------------------------
// Stage timers: entries 0..9 of the real block hold one time in seconds per stage, and the
// ten stage flags of a call (input_check.h: stage_flag_count) mark the stages that ran.
inline constexpr int stage_timer_count = 10;
enum StageTimer : int {
  timer_fulladj = 0,  // "fulladj:" adjacency graph construction
  timer_reorder = 1,  // "reorder:" ordering
  timer_symbfct = 2,  // "symbfct:" symbolic factorization
  timer_parlist = 3,  // "parlist:" scheduling tables
  timer_a_to_lu = 4,  // "A to LU:" loading A into the factor storage
  timer_numfct = 5,   // "numfct :" numerical factorization
  timer_solve = 6,    // "solve  :" triangular solves
  timer_cgs = 7,      // "cgs    :" CG/CGS iterations
  timer_malloc = 8,   // "malloc :" time between the stages (allocations)
  timer_total = 9,    // "total  :" the whole call
};

// What the report reads of one call.
//
// The front end calls statistics_fc_ at the end of every call that reaches its end or its
// error exit, when the message-level flag is set (for phase 0 and for a release on a handle
// never set up: when msglvl is positive) and omp_get_thread_num() is 0, after error_info_fc_
// on a failed call. Just before, it stores the release value in the control block
// (control_block::release_value(): the matrix number after phase 0, minus the number of
// factor slots released when the call began a new analysis, 0 otherwise) and the call's
// internal code in internal_error. Phase -1 on a set-up handle, phase -22 and the iterative
// path print no report.
struct StatisticsInput {
  int phase = 0;  // the caller's phase
  int nrhs = 0;   // the caller's number of right-hand sides
  // The caller's row pointers as far as the call's n vouches for them: its n + 1 entries, or
  // empty when ia is null or n < 1. The entry count is ia(n+1) - 1 with n of the control block
  // when the span holds that entry, else the control block's recorded nnz.
  std::span<const int> ia;
  control_block* cb = nullptr;  // the handle's control block (real_block inside); null: nothing
  int* stage_flags = nullptr;   // the ten stage flags of the call; null when there are none
  const int* iparm = nullptr;   // the caller's 64 entries (iparm(20), iparm(31)); null reads as 0
  // The entries of L when they differ from the control block's length (an out-of-core
  // analysis: every storage group); negative: the control block's length.
  std::int64_t l_entries = -1;
};

// Prints the report (nothing at all when cb is null). Whatever the message level: sets real
// block entry 8 := entry 8 + (now - entry 15) (the time since the last stage boundary is time
// between stages) and entry 9 := now - entry 9 (the run time of the call; entry 9 held its
// start), and sets stage flag 9. The lines are printed when cb->msglvl_flag is 1 and the
// calling thread is OpenMP thread 0. Returns n of the control block (the cell the front end
// passes for it).
int statistics_fc_(const StatisticsInput& in);

// The banner, when msglvl_flag is 1: an empty line and
// "================  VANDRIX: solving a <kind name> system  ================".
void print_info_vandrix_(const control_block& cb);

// The 17-character name of a matrix kind in the banner; 17 blanks for any other value.
const char* matrix_kind_name(int mtype);

// ---------------------------------------------------------------------------------------
// The factor size of the call's statistics.

// iparm(18) with a negative entry receives the factor entries nnz(L) + nnz(U) of the analysis;
// a count that does not fit is reported in thousands, negated. The analysis and every
// factorization report it. The entry is the one iparm(18) holds at this point of the call:
// what an earlier step of the call recorded in stats, else the caller's. An out-of-core
// analysis counts the entries of every storage group (its positions restart in each group).
void report_factor_size(const CallOptions& options, CallStatistics& stats, const control_block& cb,
                        const analysis::AnalysisStore& store);

// The entries of L the analysis laid out: the control block's length, or for an out-of-core
// analysis the sum over its storage groups.
std::int64_t factor_l_entries(const control_block& cb, const analysis::AnalysisStore& store);

// ---------------------------------------------------------------------------------------
// The operation count (analysis/operation_count.h), under the names the driver has used.
using analysis::flops_vandrix_;
using analysis::OperationCount;
using analysis::OperationCountInput;
using analysis::OperationCountWork;
using analysis::SupernodalStructure;

}  // namespace vdx::driver
