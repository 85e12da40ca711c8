/*
 * Turns the numeric factor of one slot into its selected inverse and reports the outcome as a
 * public and an internal code. A request is checked first, before any value changes; only then
 * does the kernel of the factor's family run on the factor itself, on a copy of its values, or in
 * place with the values saved to files and read back. Expansion to full storage, the status for
 * perturbed pivots and the timing line follow the kernel in that order. The times of the last run,
 * behind a mutex, and the test hook, an atomic pointer, are the only state kept between calls.
 */
#include "selinv/entry.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>

#include "core/large_array.h"
#include "core/matrix_kind.h"
#include "selinv/entry_files.h"
#include "selinv/full_storage.h"
#include "selinv/selected_inversion.h"
#include "selinv/timing.h"

namespace vdx::selinv {
namespace {

// Stays installed until it is replaced; null, the initial value, means that the file route calls
// nothing.
std::atomic<void (*)()> round_trip_hook{nullptr};

// The times of the last phase (one phase runs at a time in the benchmark that reads them).
std::mutex times_mutex;
PhaseTimes times_of_last_phase;

// Replaces the whole record. mode_switch stores zeros before it starts, so a run that stops early
// does not show the times of an earlier one. A request refused by check_request never gets that
// far and leaves the earlier times in place.
void record_times(const PhaseTimes& t) {
  const std::lock_guard<std::mutex> lock(times_mutex);
  times_of_last_phase = t;
}

constexpr const char* ldlt_timing_text = "[VANDRIX]: Time inverse inversion           ";
constexpr const char* lu_timing_text = "[VANDRIX]: Time selected inversion           ";
constexpr const char* ldlt_file = "vandrix_inverse.dat";
constexpr const char* l_file = "vandrix_inverse_L.dat";
constexpr const char* u_file = "vandrix_inverse_U.dat";

// Null for a code without a text here, such as 0; outcome then prints nothing. A new refusal code
// needs a case here to become visible to the user.
const char* refusal_text(int internal) {
  switch (internal) {
    case selinv_kind_changed: return "the matrix type differs from the analysed one";
    case selinv_kind_unavailable: return "not available for this kind";
    case selinv_n_changed: return "the number of equations differs from the analysed one";
    case selinv_missing_array: return "a, ia or ja is missing";
    case selinv_entries_changed: return "ia differs from the analysed matrix";
    case selinv_column_range: return "a column index in ja lies outside 1..n";
    case selinv_pattern_changed: return "ia and ja differ from the analysed pattern";
    case selinv_single_precision: return "not available for a single-precision factor";
    case selinv_values_not_in_memory: return "the factor values are not held in memory";
    case selinv_schur_block: return "not available for a factor with a Schur block";
    case selinv_already_inverted: return "the factor slot already holds a selected inverse";
    case selinv_full_storage_input: return "full storage output needs the diagonal first in every row";
    case selinv_full_storage_size: return "the full storage output does not fit 32-bit counts";
    case selinv_full_storage_memory: return "not enough memory for the full storage output";
    case selinv_mode_range: return "iparm(36) must be 0, 1 or 2";
    case selinv_file_create: return "a factor file cannot be created";
    case selinv_file_write: return "a factor file cannot be written";
    case selinv_file_open: return "a factor file cannot be opened to read it back";
    case selinv_file_read: return "a factor file does not hold the record written";
    case selinv_file_changed: return "a factor file changed after it was written";
    case selinv_work_memory: return "not enough memory";
    default: return nullptr;
  }
}

// Prints only for a non-zero error, a non-zero msglvl and a known text. The release flag is always
// false here, so a caller that needs it must set it on the result afterwards.
PhaseResult outcome(int error, int internal, int msglvl) {
  if (msglvl != 0 && error != 0)
    if (const char* text = refusal_text(internal)) std::printf("[VANDRIX] *** selected inversion: %s\n", text);
  return {error, internal, false};
}
PhaseResult refuse(int internal, int msglvl) { return outcome(-1, internal, msglvl); }

// Expects a non-zero e. The direction matters because each side has a fallback: when writing,
// everything but a failed creation counts as a failed write; when reading, e = 4
// (file_read_failed) is neither of the two named cases and gives 2464.
int file_code(int e, bool writing) {
  if (writing) return e == file_cannot_create ? selinv_file_create : selinv_file_write;
  if (e == file_cannot_open) return selinv_file_open;
  return e == file_data_changed ? selinv_file_changed : selinv_file_read;
}

// T must agree with in.kind.complex, which selected_inversion_phase ensures when it picks the
// instantiation. The default case covers families without a kernel, which check_request has
// already refused.
template <class T>
InversionStatus run_kernel(const InversionInput<T>& in) noexcept {
  switch (in.kind.family) {
    case core::FactorFamily::ldlt: return invert_ldlt<T>(in);
    case core::FactorFamily::lu_partial: return invert_lu_partial<T>(in);
    case core::FactorFamily::lu_complete: return invert_lu_complete<T>(in);
    default: return {-1, selinv_kind_unavailable};
  }
}

// The kernel ran and filled a (success, or a singular block that it still inverted).
bool filled(const InversionStatus& s) { return s.error == 0 || s.error == -4; }

// dst := src, count doubles, on the threads of the earlier phases (the copy also touches the
// copy's fresh pages first on those threads).
void parallel_copy(double* dst, const double* src, std::size_t count, int nproc) {
  constexpr std::size_t chunk = std::size_t{1} << 16;
  // Rounds up: 100000 doubles give 2 chunks, the first of 65536 and the second of the remaining
  // 34464. A count of 0 gives no chunk and so no memcpy, and a single chunk is copied without
  // starting a team.
  const auto chunks = static_cast<std::int64_t>((count + chunk - 1) / chunk);
#pragma omp parallel for num_threads(nproc > 0 ? nproc : 1) schedule(static) if (chunks > 1)
  for (std::int64_t c = 0; c < chunks; ++c) {
    const std::size_t first = static_cast<std::size_t>(c) * chunk;
    std::memcpy(dst + first, src + first, std::min(chunk, count - first) * sizeof(double));
  }
}

// Remembers a factor file so that it goes with the factor.
void keep_file(factor::NumericFactor& f, const std::string& path) {
  // The file names are fixed and mode 2 leaves the factor usable, so the phase can run again on
  // the same factor and produce the same path. The search keeps such a path from being listed
  // twice.
  for (const std::string& p : f.inverse_files)
    if (p == path) return;
  f.inverse_files.push_back(path);
}

// The mode switch of one kind: T is the kind's scalar.
template <class T>
PhaseResult mode_switch(const PhaseRequest& r, const core::MatrixKind& kind) {
  factor::NumericFactor& f = *r.factor;
  const bool lu = kind.is_lu();
  const int n = *r.n;
  // Read-only view that supplies the shape and the span lengths; view_over combines them with
  // whichever value arrays the kernel is to overwrite.
  const factor::FactorView<const T> base = factor::factor_view<T>(*r.store, f, kind, f.bk_pivoting != 0, n);

  // The view the kernel works on, over the given value arrays (the factor's, or copies).
  auto view_over = [&](double* lnz, double* unz) {
    factor::FactorView<T> v;
    v.shape = base.shape;
    v.kind = base.kind;
    v.hermitian = base.hermitian;
    // The length counts entries of T while the array holds doubles: 10 complex entries cover 20
    // doubles. check_request has already matched the two sizes.
    v.lnz = std::span<T>(reinterpret_cast<T*>(lnz), base.lnz.size());
    if (lu) v.unz = std::span<T>(reinterpret_cast<T*>(unz), base.unz.size());
    // The pivots are neither copied nor saved to a file: every mode hands over the factor's own
    // arrays. Modes 1 and 2 therefore preserve the factor only as long as the kernels leave the
    // pivots as they are.
    v.pivot = std::span<int>(f.pivot.data(), base.pivot.size());
    if (!base.jpiv.empty()) v.jpiv = std::span<int>(f.jpiv.data(), base.jpiv.size());
    return v;
  };
  InversionInput<T> in;
  in.store = r.store;
  in.kind = kind;
  in.n = n;
  in.nproc = r.nproc;
  in.msglvl = r.msglvl;
  in.scaling_factors = std::span<const double>(f.scaling_factors);
  in.matching_perm = std::span<const int>(f.matching_perm);
  in.a = static_cast<T*>(r.a);
  in.ia = r.ia;
  in.ja = r.ja;

  InversionStatus status;
  PhaseResult result;
  PhaseTimes times;
  record_times(times);
  // Captures by reference, so in.factor must be set before the call; the outcome is left in status
  // for the code below.
  auto timed_kernel = [&] {
    const double t0 = omp_get_wtime();
    status = run_kernel(in);
    times.kernel_s = omp_get_wtime() - t0;
    times.operations = status.operations;
    times.domains = status.domains;
    times.separator_s = status.separator_seconds;
    times.wait_s = status.wait_seconds;
    times.threads = r.nproc;
  };
  // A flag rather than a third branch, because mode 1 also ends up in the file route when its copy
  // cannot be allocated.
  bool through_files = r.mode == 2;
  if (r.mode == 0) {
    in.factor = view_over(f.lnz.data(), f.unz.data());
    timed_kernel();
    // A kernel that refused leaves the flags alone, so the factor can still be used for solves. A
    // singular block (-4) counts as filled, since the values have been overwritten by then.
    if (filled(status)) {
      // The values are now the selected inverse: no solve, no selective reuse.
      f.selected_inverse = true;
      f.complete = false;
    }
  } else if (r.mode == 1) {
    // The copies live only in this branch. The inverse in them is dropped at its end, and if only
    // ucopy fails, lcopy is freed before the file route begins.
    core::LargeArray<double> lcopy, ucopy;
    bool copied = false;
    const double t0 = omp_get_wtime();
    try {
      lcopy.resize(f.lnz.size());
      if (lu) ucopy.resize(f.unz.size());
      copied = true;
    } catch (const std::bad_alloc&) {
      // The provisional 5014 of the failed copy gives way to the file route's status.
    }
    if (copied) {
      parallel_copy(lcopy.data(), f.lnz.data(), f.lnz.size(), r.nproc);
      if (lu) parallel_copy(ucopy.data(), f.unz.data(), f.unz.size(), r.nproc);
      // Includes the allocation, since t0 was taken before the resizes.
      times.copy_s = omp_get_wtime() - t0;
      in.factor = view_over(lcopy.data(), ucopy.data());
      timed_kernel();
    } else {
      through_files = true;
    }
  }
  if (through_files) {
    SavedValues saved_l, saved_u;
    double t0 = omp_get_wtime();
    // All files must be complete before the kernel runs, because it overwrites the only copy in
    // memory. Until then a failure can return with the factor untouched.
    if (const int e = write_values(lu ? l_file : ldlt_file, f.lnz.data(), f.lnz.size(), saved_l))
      return outcome(-10, file_code(e, true), r.msglvl);
    if (lu)
      if (const int e = write_values(u_file, f.unz.data(), f.unz.size(), saved_u)) {
        // write_values cleans up only its own file, and the L file is not yet listed with the
        // factor, so it has to be removed here.
        remove_values_file(saved_l.path);
        return outcome(-10, file_code(e, true), r.msglvl);
      }
    try {
      keep_file(f, saved_l.path);
      if (lu) keep_file(f, saved_u.path);
    } catch (const std::bad_alloc&) {
      remove_values_file(saved_l.path);
      if (lu) remove_values_file(saved_u.path);
      return outcome(-2, selinv_work_memory, r.msglvl);
    }
    times.file_write_s = omp_get_wtime() - t0;
    // For LDL^T saved_u was never filled and adds 0.
    times.file_bytes = saved_l.file_bytes + saved_u.file_bytes;
    in.factor = view_over(f.lnz.data(), f.unz.data());
    timed_kernel();
    // Loaded once into a local, so the pointer that is tested is also the one that is called, even
    // if another thread resets the hook.
    if (void (*hook)() = round_trip_hook.load()) hook();
    t0 = omp_get_wtime();
    // Runs whatever the kernel's status is, so the factor holds its saved values again before the
    // status is looked at. U is read only when L came back intact.
    int e = read_values(saved_l, f.lnz.data(), f.lnz.size());
    if (e == 0 && lu) e = read_values(saved_u, f.unz.data(), f.unz.size());
    times.file_read_s = omp_get_wtime() - t0;
    // Needed here as well, because the failure return below skips the later call.
    record_times(times);
    if (e != 0) {
      // The values in place are neither the factor nor trustworthy: the slot is emptied.
      result = outcome(-10, file_code(e, false), r.msglvl);
      result.release_factor = true;
      return result;
    }
    // A kernel that refused changed nothing: neither do the files stay.
    if (!filled(status)) remove_inverse_files(f);
  }
  record_times(times);

  result = outcome(status.error, status.internal, r.msglvl);
  // Comes after the kernel, which takes ia, ja and a in the caller's layout, and after any
  // restore, so a failure here does not affect the factor. It also runs for -4, and running out of
  // memory then replaces that status.
  if (r.full_storage == 1 && kind.symmetric_storage && filled(status))
    if (expand_to_full_storage(n, r.ia, r.ja, static_cast<double*>(r.a), kind.complex) != 0)
      result = outcome(-2, selinv_full_storage_memory, r.msglvl);
  return result;
}

// The checks that must pass before anything is read past the counts or any value changes.
PhaseResult check_request(const PhaseRequest& r, core::MatrixKind& kind) {
  if (!r.store || !r.factor) return refuse(selinv_missing_array, r.msglvl);
  if (!r.mtype || *r.mtype != r.analysed_kind.mtype) return refuse(selinv_kind_changed, r.msglvl);
  kind = r.analysed_kind;
  // Of the kinds with a known type, this leaves the LDL^T and LU families without the Hermitian
  // ones.
  if (!kind.known() || kind.family == core::FactorFamily::cholesky || kind.hermitian)
    return refuse(selinv_kind_unavailable, r.msglvl);
  if (r.mode < 0 || r.mode > 2) return refuse(selinv_mode_range, r.msglvl);
  // Requiring n >= 1 lets the code below read ia[0] and ia[n] without a case for an empty matrix.
  if (!r.n || *r.n != r.analysed_n || *r.n < 1) return refuse(selinv_n_changed, r.msglvl);
  const int n = *r.n;
  if (!r.a || !r.ia || !r.ja) return refuse(selinv_missing_array, r.msglvl);
  // ia before ja: the counts bound every index read afterwards.
  if (r.ia[0] != 1) return refuse(selinv_entries_changed, r.msglvl);
  // Starting at 1 and never decreasing, the row pointers cannot give a negative count.
  for (int i = 0; i < n; ++i)
    if (r.ia[i + 1] < r.ia[i]) return refuse(selinv_entries_changed, r.msglvl);
  // The last pointer is one past the last entry, 1-based: for n = 3 and ia = 1, 3, 4, 6 there are
  // 5 entries, and ja[0] to ja[4] are read below. Comparing with the analysed count first bounds
  // that loop.
  const std::int64_t nnz = static_cast<std::int64_t>(r.ia[n]) - 1;
  if (nnz != r.analysed_nnz) return refuse(selinv_entries_changed, r.msglvl);
  for (std::int64_t k = 0; k < nnz; ++k)
    if (r.ja[k] < 1 || r.ja[k] > n) return refuse(selinv_column_range, r.msglvl);
  if (r.check_pattern && r.check_pattern(r.pattern_context) != 0) return refuse(selinv_pattern_changed, r.msglvl);

  const factor::NumericFactor& f = *r.factor;
  if (f.single_precision) return refuse(selinv_single_precision, r.msglvl);
  if (f.nschur > 0) return refuse(selinv_schur_block, r.msglvl);
  if (f.selected_inverse) return refuse(selinv_already_inverted, r.msglvl);
  // Every value the layout names must be held in memory (an out-of-core factor keeps them
  // in its files).
  if (r.ooc_level >= 1) return refuse(selinv_values_not_in_memory, r.msglvl);
  const analysis::SymbolicFactor& s = r.store->symbolic;
  // A grouped layout (negative column pointers) is the out-of-core form's.
  for (const std::int64_t p : s.xlnz)
    if (p < 0) return refuse(selinv_values_not_in_memory, r.msglvl);
  const std::int64_t vpe = kind.complex ? 2 : 1;
  // Number of entries a layout describes, from its 1-based end pointer x[n]: 101 means 100
  // entries, so a complex factor must hold 200 doubles. A pointer array with fewer than n + 1
  // elements gives -1, which the callers refuse.
  auto length = [n](const std::vector<std::int64_t>& x) -> std::int64_t {
    return x.size() > static_cast<std::size_t>(n) ? factor::magnitude(x[static_cast<std::size_t>(n)]) - 1 : -1;
  };
  if (f.values_per_entry != vpe || length(s.xlnz) < 0 ||
      static_cast<std::int64_t>(f.lnz.size()) != vpe * length(s.xlnz))
    return refuse(selinv_values_not_in_memory, r.msglvl);
  if (kind.is_lu() && (length(s.xunz) < 0 || static_cast<std::int64_t>(f.unz.size()) != vpe * length(s.xunz)))
    return refuse(selinv_values_not_in_memory, r.msglvl);
  // Tested ahead of the kernel because in mode 0 the factor could no longer be recovered if the
  // layout were refused afterwards.
  if (r.full_storage == 1 && kind.symmetric_storage) {
    const int e = check_full_storage_input(n, r.ia, r.ja);
    if (e == full_storage_too_large) return refuse(selinv_full_storage_size, r.msglvl);
    if (e != 0) return refuse(selinv_full_storage_input, r.msglvl);
  }
  return {};
}

}  // namespace

PhaseResult selected_inversion_phase(const PhaseRequest& r) noexcept {
  core::MatrixKind kind;
  const PhaseResult checked = check_request(r, kind);
  if (checked.error != 0) return checked;
  // Taken after the checks, so the printed time covers only the work itself.
  const double t0 = omp_get_wtime();
  PhaseResult result;
  // The function is noexcept, so an exception leaving it would terminate the process. Allocation
  // failures become -2 and other standard exceptions -1.
  try {
    result = kind.complex ? mode_switch<std::complex<double>>(r, kind) : mode_switch<double>(r, kind);
  } catch (const std::bad_alloc&) {
    result = outcome(-2, selinv_work_memory, r.msglvl);
  } catch (const std::exception&) {
    result = outcome(-1, selinv_work_memory, r.msglvl);
  }
  // Only a clean result is replaced; -4 or a failed expansion keeps its own code.
  if (result.error == 0 && r.factor->perturbed_pivots > 0) {
    // The values are those of the inverse of the perturbed matrix.
    result = {kPerturbedPivots, selinv_perturbed_pivots, false};
    if (r.msglvl != 0)
      std::printf("[VANDRIX] *** selected inversion: the factor has %lld perturbed pivots, a holds the inverse of the "
                  "perturbed matrix\n",
                  static_cast<long long>(r.factor->perturbed_pivots));
  }
  const double t1 = omp_get_wtime();
  // Requires exactly 1, whereas the messages above appear for any non-zero msglvl. The line is
  // also printed when the work failed, but not for a refused request.
  if (r.msglvl == 1) print_timing_line(kind.is_ldlt() ? ldlt_timing_text : lu_timing_text, t1 - t0);
  return result;
}

// Clearing the list makes a second call do nothing. mode_switch also uses this when a kernel
// refused and the saved values are no longer needed.
void remove_inverse_files(factor::NumericFactor& f) noexcept {
  for (const std::string& path : f.inverse_files) remove_values_file(path);
  f.inverse_files.clear();
}

// Returns a copy made under the lock, so the caller never sees a half-written record.
PhaseTimes last_phase_times() noexcept {
  const std::lock_guard<std::mutex> lock(times_mutex);
  return times_of_last_phase;
}

void testing::set_file_round_trip_hook(void (*hook)()) noexcept { round_trip_hook.store(hook); }

}  // namespace vdx::selinv
