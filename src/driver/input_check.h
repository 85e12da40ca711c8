// The input check of a call of the direct path: counts the call in the handle, counts the
// threads, validates the arguments against each other and against the analysis held by the
// handle, checks the structure of the matrix on analysis calls, and copies the options of
// iparm into the control block, where the later stages read them.
#pragma once

#include <cstdint>
#include <optional>

#include "core/matrix_kind.h"
#include "driver/control_block.h"
#include "driver/error_report.h"
#include "driver/options.h"

namespace vdx::driver {

// The caller's arguments of one call, as the front end read them.
struct CallArguments {
  int maxfct = 0, mnum = 0, mtype = 0, phase = 0, n = 0, nrhs = 0;
  std::optional<core::MatrixKind> kind;  // mtype decoded at the door; nothing for a code that names no kind
  std::int64_t nnz = 0;  // ia(n+1) - 1 of this call (phases below 30) or the recorded count
  int msglvl = 0;
  const int* ia = nullptr;
  const int* ja = nullptr;
  void* a = nullptr;
  void* b = nullptr;
  void* x = nullptr;
  const int* perm = nullptr;
};

// The front end's working copies, filled by the check; these are what the front end and the
// sequencer use afterwards.
struct CallCopies {
  int maxfct = 0, mnum = 0, mtype = 0, phase = 0, n = 0, nrhs = 0;
  std::int64_t nnz = 0;  // the recorded entry count
  int msglvl_flag = 0;
  // The kind of the call (the door's, with the single-precision factor of iparm(29) = 1 on the
  // kinds that have one) when the check passes; every later step reads it instead of the code.
  // The check also records it in the control block (cb.kind, and the mtype word from it).
  core::MatrixKind kind;
};

inline constexpr int stage_flag_count = 10;

// Returns the internal code of the check: 0 all passed, 99 the matrix was treated as
// diagonal and nothing remains to be done, -r row r of a diagonal matrix is unusable, any
// other value an input error (InternalCode in error_report.h). pt is the handle, options
// the call's options as read from iparm, stage_flags the ten flags of the call. The options
// the check settles (a thread count the runtime cannot give, the domain-split mode, the
// ordering of one-column supernodes, the transposed solve of a diagonal matrix) are written
// into options and recorded in stats for iparm; so is a diagonal matrix's inertia
// (iparm(22), iparm(23)).
int check_input_fc_(void* pt, const CallArguments& args, CallCopies& copies, CallOptions& options,
                    CallStatistics& stats, control_block& cb, int* stage_flags);
// The same with the options read from iparm on entry and what the check records written
// back into iparm.
int check_input_fc_(void* pt, const CallArguments& args, CallCopies& copies, int* iparm, control_block& cb,
                    int* stage_flags);

// The structural check of an analysis call, O(n + nnz): 0 or one of the structure_ codes. The
// kinds that store one triangle (and only they) refuse an entry below the diagonal; a code
// that names no kind is checked as a full pattern.
int check_structure(const std::optional<core::MatrixKind>& kind, int n, const int* ia, const int* ja);

// The thread count of a call: the runtime's count for a request below 1, and also for a
// request above what the runtime can start (its thread limit, or four threads a processor).
int settle_thread_count(int requested);

// Whether an allocation of `bytes` (derived from caller values) can be served at all: no more
// than the machine's physical memory. Larger requests are refused as -2 before any is made.
bool fits_in_memory(double bytes);

// A fingerprint of the caller's pattern (ia, ja) taken by the analysis. The numerical phases
// compare the pattern of their call with it, so that a changed ia or ja is refused before the
// factorization or the solve index with it.
struct PatternFingerprint {
  std::int64_t nnz = -1;  // ia(n+1) - 1; negative: no fingerprint taken
  std::uint64_t hash = 0;
};
// O(n + nnz); the pattern must have passed check_structure.
PatternFingerprint pattern_fingerprint(int n, const int* ia, const int* ja);
// 0 when the pattern of the call is the analysed one, internal_pattern_changed otherwise.
// ia(n+1) is compared first, so ja is never read beyond the analysed entry count.
int check_analysed_pattern(const PatternFingerprint& analysed, int n, const int* ia, const int* ja);

// Whether a call may use kind `now` on an analysis of kind `analysed`: the same kind, or its
// sign twin with the same storage and value type (2 and -2, 4 and -4).
bool compatible_kinds(const core::MatrixKind& analysed, const core::MatrixKind& now);

}  // namespace vdx::driver
