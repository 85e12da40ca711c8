// Error codes and the error report.
//
// A failed call is described by two numbers: the public code that the caller receives in
// `error` (0 or negative, named after the stage that failed; the names are those of
// vandrix.h) and an internal code that says what went wrong inside that stage. This header
// is the one definition of the internal codes, of the stage names, of the names of the
// allocation areas, and of the report that a failed call writes to standard error when the
// message level is not 0. It also declares the line printers that every report of the
// driver uses.
//
// Report lines are composed as 80-column texts with the trailing blanks removed. The
// printers never hand a text to printf as a format: they substitute the values themselves,
// conversion by conversion, so a text of any origin prints safely.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/matrix_kind.h"
#include "driver/unavailable.h"
#include "vandrix.h"

namespace vdx::driver {

// ---------------------------------------------------------------------------------------
// Internal codes. Their meaning depends on the public code they travel with.
enum InternalCode : int {
  // With VANDRIX_ERROR_INPUT (-1): the input check and the handle management.
  internal_phase_out_of_range = 1,  // also every non-negative code without a row of its own
  internal_maxfct_changed = 2,      // maxfct larger than at the analysis
  internal_mnum_above_maxfct = 3,
  internal_mnum_below_one = 4,      // mnum < 1 with a phase that reaches a factor slot
  internal_mtype_incompatible = 5,  // mtype changed since the analysis to an incompatible kind
  internal_n_changed = 6,
  internal_n_below_one = 7,
  internal_nnz_inconsistent = 8,    // ia(n+1) - 1 smaller than n or different from the analysis
  internal_no_rhs = 9,              // nrhs < 1 for phase 13, 23 or 33
  internal_solution_target = 10,    // iparm(6) neither 0 nor 1
  internal_ordering_out_of_range = 11,
  internal_threads_unusable = 12,   // the counted thread number is unusable
  internal_threads_differ = 13,     // iparm(3) differs from the counted thread number
  internal_mtype_out_of_range = 15,
  internal_phase_invalid = 20,      // phase not one of the valid phases
  // The structure of the matrix of an analysis call (checked before anything indexes with it).
  structure_ia_first = 21,            // ia(1) is not 1
  structure_ia_decreasing = 22,       // ia decreases
  structure_column_range = 23,        // a column index outside 1..n
  structure_column_order = 24,        // columns of a row not strictly increasing
  structure_lower_entry = 25,         // an entry below the diagonal of a symmetric-storage kind
  structure_perm_not_bijection = 26,  // the caller's permutation is not a bijection of 1..n
  structure_marks = 27,               // partial-solve marks other than 0 and 1
  structure_missing_array = 28,       // ia, ja, a or the caller's perm missing
  structure_too_large = 29,           // a count that does not fit the 32-bit control words
  internal_partial_with_schur = 30,   // a partial solve together with a trailing Schur block
  internal_matching_invalid_values = 31,  // a NaN or infinite value met by the matching stage
  internal_no_recompute = 32,         // iparm(21) = 2, 3 for a kind without a scaling recomputation
  internal_out_of_core_kind = 33,     // iparm(50) >= 1 with a kind that has no out-of-core form
  internal_rhs_not_finite = 34,       // a NaN or infinite value in the right-hand sides b
  internal_out_of_core_changed = 35,  // iparm(50) of a factorization other than the analysis's
  internal_out_of_core_schur = 36,    // iparm(50) >= 1 with a Schur block or a partial solve
  internal_option_out_of_range = 40,  // an iparm value outside the range its option can take
  internal_pattern_changed = 41,      // ia or ja of a numerical phase differ from the analysed pattern
  structure_row_too_long = 42,        // a row of ia longer than the columns it may hold
  // With VANDRIX_PERTURBED_PIVOTS (-11), a factorization with a trailing Schur block: pivots
  // of the leading block were perturbed (the factor and the block are kept).
  internal_schur_perturbed = 43,
  internal_release_slot = 100,      // phase 0 with mnum outside 1..maxfct
  internal_no_analysis = 100000,    // a phase of 20 or more on a handle without an analysis
  // The operations not built yet (codes 901..909) are listed in driver/unavailable.h.
  // A negative code -r with VANDRIX_ERROR_INPUT names an unusable row r of a diagonal
  // matrix; the caller then receives VANDRIX_ERROR_DIAGONAL (-7).

  // With VANDRIX_ERROR_ZERO_PIVOT (-4): the numerical part. Any other code there means a
  // zero (for the positive definite kinds: non-positive) pivot.
  internal_factor_memory = -2,    // an update block larger than the work block
  internal_cgs_failed = -3,       // CG/CGS acceleration failed
  internal_no_contraction = -112, // refinement residual did not contract by 0.9
  internal_values_not_finite = -130,    // a NaN or infinite matrix value handed to a factorization
  internal_solution_not_finite = -131,  // a NaN or infinite solution out of a finite b

  // With VANDRIX_ERROR_INT_OVERFLOW (-8): index overflow of the symbolic factorization.
  internal_index_overflow = -182,
};
// With VANDRIX_ERROR_MEMORY (-2) the internal code is -100 k - j: area k of `mem_name`,
// array j (0..99) within the area. With VANDRIX_ERROR_PREORDERING (-6) it is -k: the
// matching stopped after k of the n equations. With VANDRIX_ERROR_REORDERING (-3) it is the
// failure code of the analysis stage.

// The allocation areas, numbered as the internal codes of allocation failures count them.
enum MemoryArea : int {
  mem_basic = 1,      // "BASIC   "  control block (handle slot 1)
  mem_fact_adr = 2,   // "FACT_ADR"  factor-slot table (slot 3)
  mem_loc_int1 = 3,   // "LOC_INT1"
  mem_struc_s0 = 4,   // "STRUC_S0"  slots 4, 12, 13
  mem_work_i0 = 5,    // "WORK_I0 "
  mem_struc_s1 = 6,   // "STRUC_S1"  slots 5, 8
  mem_struc_s2 = 7,   // "STRUC_S2"  slot 6
  mem_struc_fi = 8,   // "STRUC_FI"  symbolic workspace (slot 7)
  mem_loc_int2 = 9,   // "LOC_INT2"
  mem_up_uplen = 10,  // "UP_UPLEN"  update lists (slot 11)
  mem_fact_lu = 11,   // "FACT_L&U"  factor values
  mem_work_r0 = 12,   // "WORK_R0 "  real work array (slot 9)
  mem_cgs_arr = 13,   // "CGS_ARR "  refinement and CGS work array (slot 10)
};
inline constexpr int mem_area_count = 13;

// -100 area - j, the internal code of a failed allocation of array j (0..99) of an area.
constexpr int allocation_failure_code(MemoryArea area, int j) { return -100 * static_cast<int>(area) - j; }

// The area index of an allocation-failure code: trunc(-internal / 100), 1..13 for every
// code that allocation_failure_code produces; anything else is outside 1..13.
constexpr int memory_area_of(int internal) { return -(internal / 100); }

// The 8-character name of area k (1-based); "UNKNOWN " for an index outside 1..13.
std::string_view mem_name(int area);

// The 24-character stage names, row k naming public code -(k+1).
inline constexpr std::array<std::string_view, 10> serror_class = {
    "sequence_ido,parameters ", "insufficient_memory     ", "reordering_phase        ",
    "numerical_factorization ", "internal_error,unclass. ", "prereordering_mtype11,13",
    "internal_error,unclass. ", "32-bit overflow problem ", "internal_error,unclass. ",
    "internal_error,unclass. "};

// The stage name of a public code -1..-10; "internal_error,unclass. " for any other code.
std::string_view stage_name(int public_code);

// The code the caller receives for a (public, internal) pair: an input error (-1) with a
// negative internal code is a diagonal-matrix row error and is returned as -7; every other
// pair keeps its public code. The error report returns the same; the result never depends
// on the message level.
constexpr int returned_code(int public_code, int internal) {
  return public_code == VANDRIX_ERROR_INPUT && internal < 0 ? VANDRIX_ERROR_DIAGONAL : public_code;
}

// The public code of an analysis step that left a nonzero internal code: -8 for the index
// overflow (-182), -3 otherwise.
constexpr int analysis_failure_code(int internal) {
  return internal == internal_index_overflow ? VANDRIX_ERROR_INT_OVERFLOW : VANDRIX_ERROR_REORDERING;
}

// The operation that an internal code 901..909 names (as the report and report_unavailable
// print it), or nullptr for any other code.
const char* unavailable_operation(int internal);

// ---------------------------------------------------------------------------------------
// The error report.

// What the report reads. The call front end fills it after it has mapped the failure to
// the pair (public code, internal code).
struct ErrorReportInput {
  int error = 0;             // public code (VANDRIX_ERROR_*)
  int internal = 0;          // internal code (the control block's internal_error)
  int msglvl = 0;            // the report prints only when this is not 0
  bool init_failed = false;  // the control block's debug_unit is negative: the first call on
                             // a fresh handle had a phase of 0 or below
  // Arguments of this call.
  int maxfct = 0, mnum = 0, mtype = 0;
  std::optional<core::MatrixKind> kind;  // mtype decoded at the door; nothing when it names no kind
  int phase = 0;             // as the caller passed it
  int phase_executed = 0;    // the front end's working copy of the phase
  int n = 0, nrhs = 0;
  int nnz_checked = 0;       // the entry count ia(n+1) - 1 that the input check examined
  int nnz_compared = 0;      // the entry count it was compared with
  const int* iparm = nullptr;  // the caller's 64 entries; null reads as zeros
  std::int64_t alloc_bytes = 0;   // size of the allocation that failed, in bytes
  std::int64_t total_kbytes = 0;  // memory requested so far, in kilobytes
  // Control-block fields of the analysis on this handle.
  int analysis_n = 0;        // n
  int analysis_mtype = 0;    // mtype
  int analysis_maxfct = 0;   // maxfct
  int preprocessing = 0;     // the ordering choice
  int nproc = 0;             // the thread count
};

// Prints the error report on standard error when msglvl is not 0 and returns the code the
// caller receives (returned_code). Meant for calls whose phase is 0 or more; for a negative
// phase the front end prints print_negative_phase_error instead and returns -1.
int error_info_fc_(const ErrorReportInput& in);

// The one line of the report of an input error (public code -1) on `stream`: the line of
// in.internal with the values it names. The iterative path's bridge prints its refusals so.
void print_input_error_line(std::FILE* stream, const ErrorReportInput& in);

// The one line of a failure in a negative phase, "*** error vandrix: internal error", on
// standard output.
void print_negative_phase_error();

// ---------------------------------------------------------------------------------------
// Line composition and printing.

// Concatenates the parts into an 80-column text, cuts it at column 80 and removes the
// trailing characters of code 32 or less.
std::string compose_line(std::initializer_list<std::string_view> parts);

// One value of a printed line: an integer (int32 or int64) or a double.
struct LineValue {
  bool is_real = false;
  std::int64_t i = 0;
  double r = 0.0;
  constexpr LineValue(int v) : i(v) {}
  constexpr LineValue(long v) : i(v) {}
  constexpr LineValue(long long v) : i(v) {}
  constexpr LineValue(double v) : is_real(true), r(v) {}
};

// Substitutes the values into `fmt`, one per conversion in order: %d %i %u %x %X %o (with
// the length modifiers h, hh, l, ll, j, z, t) take an integer, %f %F %e %E %g %G %a %A a
// double (a value of the other type is converted), with flags, width and precision as in
// printf (width and precision capped at 99); "%%" gives one "%". A conversion without a
// value prints nothing; any other "%" sequence (%s, %n, %p, ...) is copied as text.
std::string format_line(std::string_view fmt, std::span<const LineValue> values);

// Writes format_line(fmt, values), a newline, and flushes the stream.
void print_line(std::FILE* stream, std::string_view fmt, std::span<const LineValue> values);

}  // namespace vdx::driver

// The line printers of the reports, all arguments by address. The first argument (the
// length of the trimmed text) is not used; `fmt` is NUL-terminated; with a count outside
// 0..4 only the newline is printed. Each prints one line and flushes its stream.
extern "C" {
// `count` int32 values, standard error.
void print_ci_(const int* length, const char* fmt, const int* count, const int* values);
// `count` int32 values, standard output.
void prints_ci_(const int* length, const char* fmt, const int* count, const int* values);
// `count` int64 values, standard output.
void prints_cj_(const int* length, const char* fmt, const int* count, const std::int64_t* values);
// `count` double values, standard output.
void prints_cr_(const int* length, const char* fmt, const int* count, const double* values);
// One double, then one int32, standard output.
void prints_cri_(const int* length, const char* fmt, const double* value, const int* number);
// An empty line on standard output.
void newline_();
}
