// Small routines that the driver, the analysis, the factorization and the reports share:
// the wall-clock timer, the 64-bit counts kept as pairs of int32 words, the compaction of the
// two update tables into their handle slot, the trimming of blank-padded texts for the line
// printers, a few hooks, and the stage clocks of the control block's real block.
//
// The routines keep the names the rest of the solver core knows them by; they take typed
// values instead of addresses and are internal (hidden) like every routine of the library.
#pragma once

#include <sys/times.h>

#include <cstdint>

#include "driver/control_block.h"

// Wall-clock time in seconds since an arbitrary origin (the OpenMP timer).
double timer_vandrix_() noexcept;

// The 64-bit value held in the two consecutive int32 words w[0], w[1] (native order), and
// its store. Every 64-bit count of the control block goes through these two.
std::int64_t getj8_comi_(const std::int32_t* w) noexcept;
void setj8_comi_(std::int64_t v, std::int32_t* w) noexcept;

// Compacts two consecutive arrays of m entries. width 1 means 8-byte entries, width 2
// 4-byte entries. In src the first array starts at the beginning and the second
// (len + 1) / width units of 8 bytes after it (the layout for len entries); they go to the
// start of dst and to (m + 1) / width units of 8 bytes after it (integer divisions).
// Returns false, copying nothing, for any other width (its layout would let the two arrays
// overlap), for m < 0 and for m > len (a source laid out for len entries holds no more).
// The copies use the threaded copy kernels on nproc threads.
bool vmovup_fc_(int width, std::int64_t len, std::int64_t m, const void* src, void* dst, int nproc = 1) noexcept;

// Trims a blank-padded text of len characters for the line printers: out receives the text
// without its trailing characters of code 32 or less, then a NUL byte (out has room for
// len + 1 bytes). Returns the kept length + 1. len < 1 or a null text give the empty text.
int conv_atoi_(int len, const char* text, char* out) noexcept;

// Process times: sets ticks to the clock ticks per second when it is 0, fills buf (when not
// null) with the user and system times, and returns the elapsed real time in clock ticks
// since an arbitrary origin (POSIX times), or -1 when the system cannot tell.
std::int64_t my_ftime_vandrix_(struct tms* buf, int& ticks) noexcept;

// The thread count that OMP_NUM_THREADS asks for. When it holds a count (its first entry,
// for a list such as "4,2"), prints "Using %d CPUS for the factorization \n " on standard
// output and returns it. When it is unset or holds no usable count, prints "Please set
// environment variable OMP_NUM_THREADS" and returns the runtime's default thread count;
// it never ends the process.
int get_proc_vandrix_() noexcept;

// y := x.
void realvandrix_(const double& x, double& y) noexcept;

// The statistics-file hook of the parameter set-up: sets status to 0 and does nothing else.
void open_stat_(int& status) noexcept;

namespace vdx::driver {

// The stage clocks of the real block (20 doubles: control_block::real_block).
enum class StageClock : int {
  schedule = real_schedule_time,            // entry 3: ordering, symbolic factorization, tables
  factorization = real_factorization_time,  // entry 5
  solve = real_solve_time,                  // entry 6
  refinement = real_refine_time,            // entry 7: CGS/CG or refinement
};

// Start of a call (the input check): entry 15 := entry 9 := now; entry 8 := 0. With
// first_after_setup, entries 0..9 are cleared first. Returns now.
double start_call_clock(double* real_block, bool first_after_setup) noexcept;

// Opens a stage: t := now; entry 8 += t - the last stage boundary (entry 15, or entry 9, the
// start of the call, for the first step of a call). Returns t.
double open_stage(double* real_block, bool first_step_of_call) noexcept;

// Closes a stage begun at t_start: t := now; the stage's entry := t - t_start, or
// += t - t_start with accumulate; entry 15 := t (the new stage boundary). Returns t.
double close_stage(double* real_block, StageClock stage, double t_start, bool accumulate = false) noexcept;

}  // namespace vdx::driver
