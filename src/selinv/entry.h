// Phase -22: the selected inversion of the factor of one slot, as the front end hands it
// over. One entry per factor family over the scalar of the kind:
//
//   mtype  kernel                 factor arrays    timing text
//   -2, 6  invert_ldlt            lnz              "[VANDRIX]: Time inverse inversion" + 11 blanks
//   1, 3   invert_lu_partial      lnz, unz         "[VANDRIX]: Time selected inversion" + 11 blanks
//   11, 13 invert_lu_complete     lnz, unz         as for 1
//
// The mode (iparm(36)) decides where the kernel works:
//   0  on the slot's factor, which then holds the selected inverse and solves nothing more
//      until it is refactored (NumericFactor::selected_inverse);
//   1  on a copy of the factor values; when the copy cannot be made, as in mode 2;
//   2  in place, the values saved before in the factor files "vandrix_inverse.dat" (LDL^T)
//      or "vandrix_inverse_L.dat" and "vandrix_inverse_U.dat" (LU) of the working directory
//      (entry_files.h) and restored from them afterwards; the files stay until the factor
//      is released or refactored;
//   any other value is refused (-1) before anything is read or changed.
// Then, with iparm(37) = 1, the symmetric kinds -2 and 6 return the caller's ia, ja and a in
// full storage (full_storage.h); the LU kinds, which store both triangles, ignore it.
//
// A factor with perturbed pivots (iparm(14) > 0) is the factor of a perturbed matrix: the
// inversion still runs and fills a, but answers VANDRIX_PERTURBED_PIVOTS, not 0 (a singular
// diagonal block, -4, comes first).
//
// Everything that could make a kernel read wrongly is refused (-1) before anything is read
// past the counts that were checked, and before any value changes: the call's kind and n
// against the analysed ones, ia(n+1) - 1 against the analysed entry count, ia and ja
// themselves (1 <= ja <= n, then the analysed pattern), kinds without a selected inversion
// (2, 4, -4), single-precision, Schur-block and already inverted factors, and factors whose
// values are not all in memory.
#pragma once

#include <cstdint>
#include <string>

#include "analysis/analysis_store.h"
#include "core/matrix_kind.h"
#include "factor/numeric_factor.h"

namespace vdx::selinv {

// The public status of work done on a factor with perturbed pivots (VANDRIX_PERTURBED_PIVOTS
// of vandrix.h: the outputs are filled, for the perturbed matrix).
inline constexpr int kPerturbedPivots = -11;

// Internal codes of the phase (the kernels add their own).
enum PhaseCode : int {
  selinv_kind_changed = 2441,        // the call's mtype is not the analysed kind
  selinv_kind_unavailable = 2442,    // kinds 2, 4, -4: no selected inversion for them
  selinv_n_changed = 2443,           // the call's n is not the analysed order
  selinv_missing_array = 2444,       // a, ia or ja absent
  selinv_entries_changed = 2445,     // ia(1) != 1, ia decreasing or ia(n+1) - 1 not the analysed count
  selinv_column_range = 2446,        // a column index outside 1..n
  selinv_pattern_changed = 2447,     // ia and ja are not the analysed pattern
  selinv_single_precision = 2448,    // the factor holds single-precision values
  selinv_values_not_in_memory = 2449,  // the factor's values are not all held in memory
  selinv_schur_block = 2450,         // the factor has an unfactored trailing Schur block
  selinv_already_inverted = 2451,    // the slot holds a selected inverse already
  selinv_full_storage_input = 2452,  // iparm(37) = 1 on rows without their diagonal first
  selinv_full_storage_size = 2453,   // iparm(37) = 1: 2 nnz - n does not fit 32 bits
  selinv_full_storage_memory = 2454, // the full-storage expansion ran out of memory
  selinv_mode_range = 2455,          // iparm(36) outside 0..2
  selinv_perturbed_pivots = 2456,    // filled, from a factor with perturbed pivots (public -11)
  selinv_file_create = 2461,         // a factor file could not be created (or is not a plain file)
  selinv_file_write = 2462,          // writing a factor file failed
  selinv_file_open = 2463,           // a factor file could not be opened for reading back
  selinv_file_read = 2464,           // a factor file is shorter, longer or framed otherwise
  selinv_file_changed = 2465,        // a factor file's values differ from those written
  selinv_solve_on_inverse = 2470,    // phase 33 on a slot that holds a selected inverse
  selinv_work_memory = 5014,         // a work array or copy could not be allocated
};

// What the front end hands over: the analysis, the factor of the slot (null when none), the
// analysed kind, order and entry count, the thread count of the earlier phases, and the
// call's arguments as the caller passed them.
struct PhaseRequest {
  const analysis::AnalysisStore* store = nullptr;
  factor::NumericFactor* factor = nullptr;
  core::MatrixKind analysed_kind;  // the handle's kind (no kind: nothing to invert)
  int analysed_n = 0;
  std::int64_t analysed_nnz = 0;
  int nproc = 1;
  int ooc_level = 0;  // iparm(50) of the factorization: its values live in files
  const int* mtype = nullptr;
  const int* n = nullptr;
  void* a = nullptr;
  int* ia = nullptr;
  int* ja = nullptr;
  int mode = 0;          // iparm(36)
  int full_storage = 0;  // iparm(37)
  int msglvl = 0;
  // Compares the caller's ia and ja with the analysed pattern (0: the same); called once the
  // counts and the column range have been checked. Null: not compared.
  int (*check_pattern)(const void* context) = nullptr;
  const void* pattern_context = nullptr;
};

struct PhaseResult {
  int error = 0;     // public code
  int internal = 0;  // internal code, 0 on success
  // The factor values are lost (a factor file could not be read back after the kernel ran
  // in place): the front end empties the slot.
  bool release_factor = false;
};

PhaseResult selected_inversion_phase(const PhaseRequest& request) noexcept;

// Removes the factor files written for a factor (when it is released or refactored).
void remove_inverse_files(factor::NumericFactor& factor) noexcept;

// Where the time of the last phase -22 went (for the benchmark): the kernel, the copy of
// mode 1, the writing and reading of the factor files and the bytes they held.
struct PhaseTimes {
  double kernel_s = 0.0;
  double copy_s = 0.0;
  double file_write_s = 0.0;
  double file_read_s = 0.0;
  std::uint64_t file_bytes = 0;
  // The kernel's own account: floating-point operations, domains of the domain pass, the
  // separator pass's wall time and its threads' waiting time (summed), and its thread count.
  double operations = 0.0;
  int domains = 0;
  double separator_s = 0.0;
  double wait_s = 0.0;
  int threads = 0;
};
PhaseTimes last_phase_times() noexcept;

namespace testing {
// Called in the file route after the kernel ran and before the values are read back (a test
// changes a file there). Null: nothing.
void set_file_round_trip_hook(void (*hook)()) noexcept;
}  // namespace testing

}  // namespace vdx::selinv
