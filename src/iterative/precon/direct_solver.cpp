// The iterative library's client of the direct solver, on the door of direct_adapter.h.
#include "iterative/precon/direct_solver.h"

#include <omp.h>
#include <strings.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "iterative/precon/direct_adapter.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

namespace direct = vdx::mork::direct;
using vdx::mork::Failure;
using vdx::mork::FailureKind;

// 0-based positions of the public interface's iparm(k).
constexpr int kUserValues = 0;     // iparm(1)
constexpr int kThreads = 2;        // iparm(3)
constexpr int kRefineCgs = 3;      // iparm(4)
constexpr int kUserPerm = 4;       // iparm(5)
constexpr int kOverB = 5;          // iparm(6)
constexpr int kRefineSteps = 6;    // iparm(7)
constexpr int kMaxRefine = 7;      // iparm(8)
constexpr int kPerturbation = 9;   // iparm(10)
constexpr int kPerturbed = 13;     // iparm(14)
constexpr int kMemAnalysis = 14;   // iparm(15)
constexpr int kMemFactor = 15;     // iparm(16)
constexpr int kMemTotal = 16;      // iparm(17)
constexpr int kFactorEntries = 17; // iparm(18)
constexpr int kPivoting = 20;      // iparm(21)
constexpr int kPositive = 21;      // iparm(22)
constexpr int kNegative = 22;      // iparm(23)
constexpr int kIterative = 31;     // iparm(32)

constexpr int kErrorInput = -1;
// Written to iparm(8) by mork_vandrix_solve in place of the state's own step count; run_solve puts
// the old value back afterwards.
constexpr int kNoRefinement = -99;
// Written to iparm(4) by mork_vandrix_solve_iterative. run_solve also compares against it when it
// restores the parameters, so the two uses must stay the same value.
constexpr int kCgsWithFactor = -61;

// Prints the text and then throws, so callers need no return path after it. The exception carries
// the memory kind and status.
[[noreturn]] void memory_failure(const char* what) {
  _mork_print_error_msg("%s", what);
  throw Failure(FailureKind::memory, vdx::mork::kStatusMemory, what);
}

bool is_symmetric(const smat* A) { return A->sym != 0; }
bool is_complex(const smat* A) { return A->is_complex != 0; }
// Picks the direct solver's kind from the two flags alone: real symmetric gives -2, complex
// symmetric 6, real general 11 and complex general 13. Definiteness is not examined, so the
// positive definite code 2 does not come out of here.
int kind_of(const smat* A) {
  if (is_complex(A)) return is_symmetric(A) ? 6 : 13;
  return is_symmetric(A) ? -2 : 11;
}

// A square matrix in 0-based CSR with values, rows in range and increasing columns (only the
// upper triangle in symmetric storage): else its error line and false.
bool well_formed(const smat* A, const char* what) {
  // The first fault found is kept and the later tests are skipped. Their order matters: ia[m] is
  // read only once A and ia are known to be present, and the row loop relies on ia[0] being 0.
  const char* fault = nullptr;
  if (!A) fault = "no matrix";
  else if (A->m != A->n) fault = "the matrix is not square";
  else if (A->m > static_cast<std::uint32_t>(INT32_MAX) - 1) fault = "the matrix is too large";
  else if (!A->ia || !A->a || (!A->ja && A->ia[A->m] > 0)) fault = "the matrix has no entries or no values";
  else if (A->ia[0] != 0) fault = "the row starts are not 0-based";
  if (!fault) {
    const std::int64_t n = A->m;
    for (std::int64_t i = 0; i < n && !fault; ++i) {
      const std::int32_t start = A->ia[i], end = A->ia[i + 1];
      // The end of the row is checked against nnz before the column loop reads ja, so k stays
      // within the stored entries. An empty row (end == start) is accepted.
      if (end < start || static_cast<std::int64_t>(end) > static_cast<std::int64_t>(A->nnz)) {
        fault = "the row starts are not increasing within the entries";
        break;
      }
      for (std::int32_t k = start; k < end; ++k) {
        const std::int32_t j = A->ja[k];
        // Columns must rise strictly within a row, so duplicates are refused too: a row with
        // columns 0, 2, 2 fails at its third entry. In symmetric storage an entry left of the
        // diagonal (j < i) is also a fault.
        if (j < 0 || j >= n || (k > start && j <= A->ja[k - 1]) || (is_symmetric(A) && j < i)) {
          fault = "a column index is out of range or out of order";
          break;
        }
      }
    }
  }
  if (fault) _mork_print_error_msg("VANDRIX %s: %s.", what, fault);
  return fault == nullptr;
}

// Folds the size, the row starts and the stored columns into one 64-bit word by xor and multiply.
// Values and the symmetric and complex flags do not enter, which is why callers compare the kind
// separately. The arrays must be 0-based here: hashing inside a OneBased guard would give another
// word for the same matrix.
std::uint64_t pattern_hash(const smat* A) {
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&h](std::uint64_t v) {
    h ^= v;
    h *= 1099511628211ull;
  };
  mix(A->m);
  for (std::uint32_t i = 0; i <= A->m; ++i) mix(static_cast<std::uint32_t>(A->ia[i]));
  for (std::int32_t k = 0; k < A->ia[A->m]; ++k) mix(static_cast<std::uint32_t>(A->ja[k]));
  return h;
}

// True when A can reuse the analysis held by F. It walks the whole index structure on each call,
// so its cost grows with the number of entries; the size test in front spares that walk for a
// matrix of another order.
bool same_pattern(const direct_factorization* F, const smat* A) {
  return F->analysed && F->analysed_n == A->m && F->analysed_pattern == pattern_hash(A);
}

// A's index arrays in 1-based form for the life of the guard; back in 0-based form when it
// goes, on every path. (Only the ia[m] stored entries move: nnz may be a larger capacity.)
class OneBased {
 public:
  // The matrix is edited in place, without a copy. While a guard lives, 0-based code must not read
  // A, a second guard on A would shift it twice, and no other thread may use the same matrix, not
  // even for a solve.
  explicit OneBased(smat* A) noexcept : A_(A) { shift(+1); }
  ~OneBased() { shift(-1); }
  OneBased(const OneBased&) = delete;
  OneBased& operator=(const OneBased&) = delete;

 private:
  void shift(int d) noexcept {
    // On the way back ia[m] is itself already shifted, hence the -1. With 5 entries, ia[m] is 5
    // going in and 6 coming out, and both directions move 5 columns. ja goes first because ia[m]
    // must be read before the row starts change.
    const std::int32_t entries = d > 0 ? A_->ia[A_->m] : A_->ia[A_->m] - 1;
    for (std::int32_t k = 0; k < entries; ++k) A_->ja[k] += d;
    for (std::uint32_t i = 0; i <= A_->m; ++i) A_->ia[i] += d;
  }
  smat* A_;
};

// A as the direct solver's input, with the record's own values when it has them.
direct::Matrix matrix_of(const direct_factorization* F, const smat* A) {
  // The pointers are borrowed, so the result is valid only while A and F->values live. It must be
  // built inside a OneBased guard, since the direct solver expects 1-based indices.
  return direct::Matrix{F->state->mtype, static_cast<int>(A->m), F->values ? F->values : A->a, A->ia, A->ja};
}

void drop_values(direct_factorization* F) noexcept {
  _mork_free(F->values);
  F->values = nullptr;
}

// Runs one operation of the door on the state's handle: the state's parameters in before
// the call, the direct solver's statistics back into the state after it.
template <class Op>
int on_handle(mork_vandrix_state* s, Op&& op) {
  // The handle is created on the first operation, from the state's kind, parameters and message
  // level. Those must be filled in before that, and a later change of mtype would not reach an
  // existing handle.
  if (!s->pt) {
    s->pt = direct::create(s->mtype, s->iparm, s->msglvl);
    if (!s->pt) memory_failure("VANDRIX: no memory for the direct solver's handle.");
  }
  // The state holds the master copy of both arrays: whatever the handle had is overwritten before
  // each call. A setting therefore has to be made in the state, not on the handle.
  std::memcpy(direct::parameters(s->pt), s->iparm, sizeof s->iparm);
  std::memcpy(direct::real_parameters(s->pt), s->dparm, sizeof s->dparm);
  const int error = op(s->pt);
  // The copy back happens on failure as well, so statistics and any parameter the direct solver
  // changed are visible in the state whatever the error code.
  std::memcpy(s->iparm, direct::parameters(s->pt), sizeof s->iparm);
  std::memcpy(s->dparm, direct::real_parameters(s->pt), sizeof s->dparm);
  // The direct solver's memory error is the caller's refused allocation: a kind or coarse level
  // that fails on it leaves the note the iterative path reads to answer -2.
  if (error == -2) vdx::mork::note_caught_failure(vdx::mork::FailureKind::memory);
  return error;
}

// The runtime's thread count, or OMP_NUM_THREADS when that is a positive number.
std::int32_t thread_count() {
  const char* text = std::getenv("OMP_NUM_THREADS");
  if (text) {
    // The zero-filled buffer keeps the copy terminated even when the text is cut at 15 characters.
    // The length test further down then rejects such a cut text, so a shortened number is not
    // taken for the real one.
    char copy[16] = {};
    std::strncpy(copy, text, sizeof copy - 1);
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(copy, &end, 10);
    // The whole text has to be one number from 1 to 4096. "8" gives 8, while "4,2" stops at the
    // comma and falls through to the runtime's count, as do "0" and an empty text.
    if (end != copy && *end == '\0' && errno == 0 && value > 0 && value <= 4096 && std::strlen(text) < sizeof copy)
      return static_cast<std::int32_t>(value);
  }
  _mork_print_stat_msg("Set OMP_NUM_THREADS by e.g. export OMP_NUM_THREADS=1");
  return static_cast<std::int32_t>(omp_get_max_threads());
}

void copy_caller(mork_vandrix_state* s, const std::int32_t* caller_iparm, const double* caller_dparm) {
  std::memcpy(s->iparm, caller_iparm, sizeof s->iparm);
  if (caller_dparm) std::memcpy(s->dparm, caller_dparm, sizeof s->dparm);
  // The caller's iparm may ask for the iterative path through iparm(32). Clearing it keeps this
  // inner factorization on the direct method.
  s->iparm[kIterative] = 0;
}

// The caller's arrays count only when iparm(1) is 1. With a null array or another value there, the
// defaults of vandrix_set_default stay in force.
bool caller_values(const std::int32_t* caller_iparm) { return caller_iparm && caller_iparm[kUserValues] == 1; }

void log_memory(const mork_vandrix_state* s, double seconds) {
  _mork_print_stat_msg("VANDRIX analysis  memory %d", s->iparm[kMemAnalysis]);
  // iparm(16) is printed as the structure part and iparm(17) as the factor part, in spite of the
  // constants' names. factorize adds the two for its peak figure.
  _mork_print_stat_msg("VANDRIX structure memory %d", s->iparm[kMemFactor]);
  _mork_print_stat_msg("VANDRIX factor    memory %d", s->iparm[kMemTotal]);
  _mork_print_stat_msg("VANDRIX analysis took %f secs.", seconds);
}

// Phase 11 of A on F's state (and user permutation); records the analysed pattern.
int run_analysis(direct_factorization* F, smat* A) {
  mork_vandrix_state* s = F->state;
  F->A = A;
  // Both flags are cleared before the call, so a failed analysis leaves a record that neither
  // factorizes nor solves, even if an earlier analysis had succeeded.
  F->analysed = 0;
  F->factorized = 0;
  drop_values(F);
  // With iparm(6) at 0 the solution goes to x and the right-hand side is left alone. It is set
  // here again because a custom parameter string may have changed it.
  s->iparm[kOverB] = 0;
  // The flag follows the record's own permutation. A value from the caller's iparm or a custom
  // string is overruled, since no other permutation array is passed to the analysis.
  s->iparm[kUserPerm] = F->inv_perm ? 1 : 0;
  // Taken while the indices are still 0-based, so that same_pattern can later compare it with a
  // hash of the matrix in its normal form.
  const std::uint64_t pattern = pattern_hash(A);
  int error = 0;
  timeval t;
  {
    const OneBased one_based(A);
    start_timing(&t);
    _mork_print_debug_msg("Calling VANDRIX ...\n");
    const direct::Matrix M = matrix_of(F, A);
    // inv_perm already holds 1-based entries, made so by mork_vandrix_setup, so the guard does not
    // need to shift it.
    const int* order = F->inv_perm ? F->inv_perm->p : nullptr;
    error = on_handle(s, [&](direct::Handle* h) { return direct::analyse(h, M, order); });
  }
  if (error != 0) {
    _mork_print_error_msg("VANDRIX error in analysis: %d", error);
    return error;
  }
  log_memory(s, get_time_span(&t));
  F->analysed = 1;
  F->analysed_n = A->m;
  F->analysed_pattern = pattern;
  return 0;
}

direct_factorization* new_record(smat* A) {
  direct_factorization* F = direct_factorization_new();
  // Eight bytes are the seven letters and the terminating zero.
  std::memcpy(F->method, "VAND_LU", 8);
  std::memcpy(F->solver, "VANDRIX", 8);
  // These pointers are what direct_solve, direct_solve_multiple_rhs and direct_free dispatch
  // through, so generic callers need not know which solver made the record.
  F->solve = mork_vandrix_solve;
  F->solve_multiple_rhs = mork_vandrix_solve_multiple_rhs;
  F->free = mork_vandrix_free;
  // Borrowed: mork_vandrix_free does not release the matrix, and the solves read it again through
  // this pointer. It must outlive the record's last solve.
  F->A = A;
  // A refused state leaves no record behind.
  try {
    F->state = static_cast<mork_vandrix_state*>(_mork_calloc(1, sizeof(mork_vandrix_state)));
  } catch (...) {
    _mork_free(F);
    throw;
  }
  return F;
}

// Releases a record unless it is handed out.
struct RecordGuard {
  direct_factorization* F;
  // A guard holding null is harmless, because mork_vandrix_free returns at once. This covers both
  // a failed analysis and a record already handed out by release().
  ~RecordGuard() { mork_vandrix_free(F); }
  direct_factorization* release() {
    direct_factorization* out = F;
    F = nullptr;
    return out;
  }
};

// Numerical factorization on an existing analysis. It can be repeated for new values on the same
// pattern; a failure in the direct solver clears factorized but leaves analysed set, so the
// analysis can be used for another attempt. With dump set, all parameters are logged before and
// after the call.
int factorize(direct_factorization* F, smat* A, const std::int32_t* caller_iparm, const double* caller_dparm,
              bool dump) {
  _mork_print_stat_msg("Factorization with VANDRIX ...");
  if (!F || !F->state || !F->analysed) {
    _mork_print_error_msg("VANDRIX error in factorization: no analysis.");
    return kErrorInput;
  }
  if (!well_formed(A, "factorization")) return kErrorInput;
  // Tested after well_formed, because the hash reads ja up to ia[m] and needs sound row starts.
  if (!same_pattern(F, A)) {
    _mork_print_error_msg("VANDRIX error in factorization: the matrix is not the analysed one.");
    return kErrorInput;
  }
  mork_vandrix_state* s = F->state;
  F->A = A;
  F->factorized = 0;
  // Values perturbed for an earlier factorization must not stand in for the new ones, since
  // matrix_of prefers the record's copy.
  drop_values(F);
  // The counts are reset for every kind but filled in only for real symmetric matrices at the end,
  // so the other kinds and failed calls report zeros.
  A->npos = A->nneg = A->nperturbed = 0;
  std::int32_t mtype = 0;
  // The parameters are built anew for this phase, then replaced by the caller's when iparm(1) is
  // 1. The kind goes to a local so that it can be compared with the analysed one: a diagonal
  // matrix has the same pattern hash in symmetric and general storage.
  vandrix_set_default(A, s->iparm, s->dparm, &mtype);
  if (mtype != s->mtype) {
    _mork_print_error_msg("VANDRIX error in factorization: the matrix is of another kind than the analysed one.");
    return kErrorInput;
  }
  if (caller_values(caller_iparm)) copy_caller(s, caller_iparm, caller_dparm);
  s->iparm[kOverB] = 0;
  // The permutation belongs to the analysis; direct::factorize takes none, so the flag must not
  // announce one.
  s->iparm[kUserPerm] = 0;

  if (s->mtype != -2 && s->mtype != 6) _mork_print_stat_msg("    - Using Vandrix  LU  factorization.");
  else if (s->mtype == 6) _mork_print_stat_msg("    - Using Vandrix is_complex LDL^T factorization.");
  else _mork_print_stat_msg("    - Using Vandrix  LDL^T  factorization.");
  if (s->mtype == -2 || s->mtype == 6) {
    switch (s->iparm[kPivoting]) {
      case 1: _mork_print_stat_msg("    - Pivoting:  Supernodal BK."); break;
      case 2: _mork_print_stat_msg("    - Pivoting:  BK + Matching."); break;
      case 0: _mork_print_stat_msg("    - Pivoting:  Diagonal."); break;
      default: break;
    }
  }
  timeval t;
  start_timing(&t);

  // A diagonal matrix: a zero diagonal value becomes 10^-iparm(10) (the real part of a complex
  // one), in the record's copy of the values, made at the first zero; the factorization and
  // the solves use the copy, A's values are not written.
  std::int32_t diagonal_perturbed = 0;
  if (A->ia[A->m] == static_cast<std::int32_t>(A->m)) {
    // With the defaults this is 1e-8 for symmetric matrices (iparm(10) = 8) and 1e-13 for general
    // ones (13). The caller's iparm(10) takes its place when used.
    const double eps = std::pow(10.0, -static_cast<double>(s->iparm[kPerturbation]));
    // Doubles per entry: entry k of a complex matrix starts at a[2k], its imaginary part at a[2k +
    // 1].
    const std::size_t w = is_complex(A) ? 2 : 1;
    for (std::uint32_t i = 0; i < A->m; ++i) {
      for (std::int32_t k = A->ia[i]; k < A->ia[i + 1]; ++k) {
        const double* v = A->a + w * static_cast<std::size_t>(k);
        // Only exact zeros on the diagonal are replaced. A complex entry counts as zero when both
        // parts are, so 0 + 1i is kept.
        if (A->ja[k] != static_cast<std::int32_t>(i) || v[0] != 0.0 || (w == 2 && v[1] != 0.0)) continue;
        if (!F->values) {
          // The entry count equals the row count in this branch, so w * m doubles hold all the
          // values.
          const std::size_t count = w * A->m;
          F->values = static_cast<double*>(_mork_calloc(count, sizeof(double)));
          std::memcpy(F->values, A->a, count * sizeof(double));
        }
        F->values[w * static_cast<std::size_t>(k)] = eps;
        ++diagonal_perturbed;
        if (w == 1)
          _mork_print_stat_msg("Coarse Grid Diagonal Matrix is singularin row %i apply perturbation with %e",
                               static_cast<int>(i), eps);
      }
    }
  }

  if (dump) {
    _mork_print_stat_msg(" ");
    for (int k = 0; k < kDirectParams; ++k) _mork_print_stat_msg("VANDRIX input values iparam[%d] = %d", k + 1, s->iparm[k]);
    _mork_print_stat_msg(" ");
  }
  int error = 0;
  {
    const OneBased one_based(A);
    const direct::Matrix M = matrix_of(F, A);
    error = on_handle(s, [&](direct::Handle* h) { return direct::factorize(h, M); });
  }
  if (error != 0) {
    _mork_print_error_msg("VANDRIX error in factorization: %d", error);
    return error;
  }
  // The larger of the analysis memory and the sum of the two factor parts. With 100 for the
  // analysis, 30 for the structure and 90 for the factor, the peak is 120.
  const int peak = s->iparm[kMemAnalysis] > s->iparm[kMemFactor] + s->iparm[kMemTotal]
                       ? s->iparm[kMemAnalysis]
                       : s->iparm[kMemFactor] + s->iparm[kMemTotal];
  _mork_print_stat_msg("%s", "");
  _mork_print_stat_msg("   Peak memory usage:   %10d KByte", peak);
  _mork_print_stat_msg("   #nnz L+U:            %10d", s->iparm[kFactorEntries]);
  _mork_print_stat_msg("%s", "");
  if (s->mtype == -2) {
    _mork_print_stat_msg("   Positive eigenvals:  %10d", s->iparm[kPositive]);
    _mork_print_stat_msg("   Negative eigenvals:  %10d", s->iparm[kNegative]);
    _mork_print_stat_msg("%s", "");
  }
  _mork_print_stat_msg("   Perturbed pivots:    %10d", s->iparm[kPerturbed]);
  _mork_print_stat_msg("%s", "");
  _mork_print_stat_msg("VANDRIX factorization took %f secs.", get_time_span(&t));
  if (dump) {
    _mork_print_stat_msg(" ");
    for (int k = 0; k < kDirectParams; ++k) _mork_print_stat_msg("VANDRIX output values iparam[%d] = %d", k + 1, s->iparm[k]);
    _mork_print_stat_msg(" ");
  }
  if (s->mtype == -2) {
    A->npos = s->iparm[kPositive];
    A->nneg = s->iparm[kNegative];
    // Zeros replaced above were non-zero by the time the direct solver saw them, so they are added
    // to its own perturbation count.
    A->nperturbed = s->iparm[kPerturbed] + diagonal_perturbed;
  }
  // Set last, after every early return, as this is the flag the solves check.
  F->factorized = 1;
  return 0;
}

// Phase 33 of the factorized record for nrhs right-hand sides; refinement as iparm(8) and
// iparm(4) hold (restored afterwards).
int run_solve(direct_factorization* F, int nrhs, const double* b, double* x, int max_refine, int refine_cgs,
              bool override_refinement) {
  // Works on the matrix remembered by the last analysis or factorization, since callers pass none.
  // Callers must have checked that the record is factorized.
  mork_vandrix_state* s = F->state;
  smat* A = F->A;
  // Saved before the call because on_handle copies the handle's whole iparm back into the state,
  // including the temporary values.
  const std::int32_t saved_refine = s->iparm[kMaxRefine], saved_cgs = s->iparm[kRefineCgs];
  if (override_refinement) {
    s->iparm[kMaxRefine] = max_refine;
    s->iparm[kRefineCgs] = refine_cgs;
  }
  int error = 0;
  {
    const OneBased one_based(A);
    const direct::Matrix M = matrix_of(F, A);
    error = on_handle(s, [&](direct::Handle* h) { return direct::solve(h, M, nrhs, b, x); });
  }
  if (override_refinement) {
    s->iparm[kMaxRefine] = saved_refine;
    // After a CGS solve iparm(4) is set to 0 instead of the earlier value; other overriding solves
    // get the earlier value back.
    s->iparm[kRefineCgs] = refine_cgs == kCgsWithFactor ? 0 : saved_cgs;
  }
  return error;
}

// A record ready for a solve of x and b (matching lengths and kinds): else the error line.
bool ready_to_solve(const direct_factorization* F, const vec* x, const vec* b) {
  // Each test relies on the ones before it: the record and its matrix come first, then the
  // vectors' pointers, then lengths and kinds.
  const char* fault = nullptr;
  if (!F || !F->state || !F->factorized || !F->A) fault = "no factorization";
  else if (!x || !b || !x->v || !b->v) fault = "no vector";
  else if (x->n != b->n) fault = "sol->n == rhs->n";
  else if (static_cast<std::int64_t>(x->n) != static_cast<std::int64_t>(F->A->m)) fault = "the vectors' length is not the matrix's";
  else if ((x->is_complex != 0) != is_complex(F->A) || (b->is_complex != 0) != is_complex(F->A))
    fault = "the vectors' kind is not the matrix's";
  if (fault) _mork_print_error_msg("VANDRIX error in solution: %s.", fault);
  return fault == nullptr;
}

// A record set up outside the iterative path (made by name or by its constructor) has phase
// 0: it analyses and factorizes at once, as phases 12 and 13 do.
bool analysing_phase(int phase) { return phase == 0 || phase == 11 || phase == 12 || phase == 13; }
bool factorizing_phase(int phase) { return phase == 0 || phase == 12 || phase == 13 || phase == 22 || phase == 23; }

// direct_state points into the record being freed, so both pointers are cleared together.
void drop_direct(precon* P) {
  mork_vandrix_free(P->direct);
  P->direct = nullptr;
  P->direct_state = nullptr;
}

}  // namespace

// Overwrites all 64 entries of both arrays, so anything the caller wants to keep must be applied
// afterwards. The bare indices are 0-based: iparm[34] is iparm(35).
void vandrix_set_default(const smat* A, std::int32_t* iparm, double* dparm, std::int32_t* mtype) {
  VANDRIX_MORK_CHECK(A != NULL);
  std::memset(iparm, 0, kDirectParams * sizeof *iparm);
  std::memset(dparm, 0, kDirectParams * sizeof *dparm);
  // Marks the values as user-supplied, the same mark caller_values looks for.
  iparm[0] = 1;
  iparm[kThreads] = thread_count();
  iparm[1] = 2;
  iparm[10] = 1;
  iparm[12] = 1;
  iparm[17] = -1;
  iparm[18] = -1;
  iparm[23] = 1;
  iparm[24] = 1;
  iparm[34] = 10;
  // Symmetric kinds get iparm(10) = 8, iparm(21) = 1 and no refinement steps by default; general
  // kinds get 13 and two steps, with iparm(21) left at 0.
  if (is_symmetric(A)) {
    iparm[kMaxRefine] = 0;
    iparm[kPerturbation] = 8;
    iparm[kPivoting] = 1;
  } else {
    iparm[kMaxRefine] = 2;
    iparm[kPerturbation] = 13;
  }
  *mtype = kind_of(A);
}

// Reads a list of index:value pairs with 0-based indices: "7:3,20:1" sets iparm[7] to 3 and
// iparm[20] to 1. Nothing is written until the whole text has been read, so a bad entry at the end
// leaves iparm as it was. Null and empty texts change nothing and succeed.
int vandrix_set_custom_iparam(std::int32_t* iparm, const char* text) {
  if (!text) return 0;
  // Staged values by index and the indices in the order they first appear.
  std::int32_t staged[kDirectParams] = {};
  int order[kDirectParams];
  bool seen[kDirectParams] = {};
  int count = 0;
  // Shows the end of the text as a blank, because a zero character would be put into the message.
  auto found = [](const char* p) { return *p ? *p : ' '; };
  const char* p = text;
  while (*p) {
    char* end = nullptr;
    errno = 0;
    const long index = std::strtol(p, &end, 10);
    // The colon has to follow the digits directly. A missing number in front of it, as in ":5",
    // passes this test and is caught by the next one through end == p.
    if (*end != ':') {
      _mork_print_warn_msg("Invalid IPARM string.  Expected `:', found `%c'.", found(end));
      return kErrorInput;
    }
    if (end == p || errno != 0 || index < 0 || index >= kDirectParams) {
      _mork_print_warn_msg("Invalid IPARM string.  Index %.*s outside 0..63.", static_cast<int>(end - p), p);
      return kErrorInput;
    }
    const char* value_text = end + 1;
    errno = 0;
    const long value = std::strtol(value_text, &end, 10);
    if (end == value_text) {
      _mork_print_warn_msg("Invalid IPARM string.  Expected value, found `%c'.", found(value_text));
      return kErrorInput;
    }
    if (*end != '\0' && *end != ',') {
      _mork_print_warn_msg("Invalid IPARM string.  Expected `,', found `%c'.", *end);
      return kErrorInput;
    }
    if (errno != 0 || value < INT32_MIN || value > INT32_MAX) {
      _mork_print_warn_msg("Invalid IPARM string.  Value %.*s outside the 32-bit range.",
                           static_cast<int>(end - value_text), value_text);
      return kErrorInput;
    }
    // A repeated index keeps its first place in the order but takes its last value: "7:3,20:1,7:5"
    // sets 7 to 5 and then 20 to 1.
    if (!seen[index]) {
      seen[index] = true;
      order[count++] = static_cast<int>(index);
    }
    staged[index] = static_cast<std::int32_t>(value);
    // A comma is stepped over and the end of text stays put, which ends the loop. A trailing comma
    // is therefore accepted.
    p = *end == ',' ? end + 1 : end;
  }
  for (int i = 0; i < count; ++i) {
    _mork_print_stat_msg("Setting  iparam[%2d] = %d", order[i], staged[order[i]]);
    iparm[order[i]] = staged[order[i]];
  }
  return 0;
}

direct_factorization* mork_vandrix_analyse_iparam(smat* A, const char* custom, int msglvl,
                                                  const std::int32_t* caller_iparm, const double* caller_dparm,
                                                  int* error) {
  // Preset so that the early returns below, which give no code of their own, report bad input.
  if (error) *error = kErrorInput;
  _mork_print_stat_msg("Analyse with VANDRIX ...");
  if (!well_formed(A, "analysis")) return nullptr;
  RecordGuard F{new_record(A)};
  mork_vandrix_state* s = F.F->state;
  vandrix_set_default(A, s->iparm, s->dparm, &s->mtype);
  if (caller_values(caller_iparm)) {
    // The thread count found by thread_count() outlives the caller's copy during the analysis.
    const std::int32_t threads = s->iparm[kThreads];
    copy_caller(s, caller_iparm, caller_dparm);
    s->iparm[kThreads] = threads;
  }
  s->iparm[kOverB] = 0;
  s->msglvl = msglvl;
  // Applied last, so the string wins over both defaults and the caller's values, except for
  // iparm(6) and iparm(5), which run_analysis sets itself. On failure the guard frees the record.
  if (custom && vandrix_set_custom_iparam(s->iparm, custom) != 0) return nullptr;
  const int code = run_analysis(F.F, A);
  if (error) *error = code;
  if (code != 0) return nullptr;
  return F.release();
}

direct_factorization* mork_vandrix_analyse(smat* A, const std::int32_t* caller_iparm, const double* caller_dparm,
                                           int* error) {
  return mork_vandrix_analyse_iparam(A, nullptr, 0, caller_iparm, caller_dparm, error);
}

// Returns the record and its state through the pointers, both null on failure. A record already in
// *F is overwritten without being released, so callers drop it first, as direct_analyze_vandrix
// does. The state belongs to the record and must not be freed on its own.
int mork_vandrix_analyse_iparam_2(direct_factorization** F, mork_vandrix_state** state, smat* A, const char* custom,
                                  int msglvl, const std::int32_t* caller_iparm, const double* caller_dparm) {
  VANDRIX_MORK_CHECK(F != NULL && state != NULL);
  int error = 0;
  *F = mork_vandrix_analyse_iparam(A, custom, msglvl, caller_iparm, caller_dparm, &error);
  *state = *F ? (*F)->state : nullptr;
  return error;
}

int mork_vandrix_analyse_2(direct_factorization** F, mork_vandrix_state** state, smat* A,
                           const std::int32_t* caller_iparm, const double* caller_dparm) {
  return mork_vandrix_analyse_iparam_2(F, state, A, nullptr, 0, caller_iparm, caller_dparm);
}

int mork_vandrix_factorize(direct_factorization* F, smat* A, const std::int32_t* caller_iparm,
                           const double* caller_dparm) {
  return factorize(F, A, caller_iparm, caller_dparm, false);
}

int mork_vandrix_factorize_2(direct_factorization** F, mork_vandrix_state** state, smat* A,
                             const std::int32_t* caller_iparm, const double* caller_dparm) {
  VANDRIX_MORK_CHECK(F != NULL && state != NULL);
  // Checked only when both are present; a null record is left for factorize to refuse.
  if (*F && *state && (*F)->state != *state) {
    _mork_print_error_msg("VANDRIX error in factorization: the state is not the record's.");
    return kErrorInput;
  }
  return factorize(*F, A, caller_iparm, caller_dparm, true);
}

int mork_vandrix_solve(direct_factorization* F, vec* x, vec* b) {
  if (!ready_to_solve(F, x, b)) return kErrorInput;
  const std::size_t values = static_cast<std::size_t>(x->n) * (is_complex(F->A) ? 2 : 1);
  // Room for n complex values, whatever the kind; the extra element keeps the request above zero
  // when n is 0.
  double* work = static_cast<double*>(_mork_calloc(2 * static_cast<std::size_t>(x->n) + 1, sizeof(double)));
  const int error = run_solve(F, 1, b->v, work, kNoRefinement, F->state->iparm[kRefineCgs], true);
  // x is written only on success, so it keeps its old content after an error. The separate buffer
  // also lets x and b be the same vector, which mork_vandrix_fact_solve relies on.
  if (error == 0) std::memcpy(x->v, work, values * sizeof(double));
  else _mork_print_error_msg("VANDRIX error in solution: %d", error);
  _mork_free(work);
  return error;
}

// Solves straight into x with the refinement settings the state holds, without the buffer used by
// the single solve. x and b must be separate arrays of nrhs times n entries, doubled for complex
// matrices; their lengths cannot be checked here.
int mork_vandrix_solve_multiple_rhs(direct_factorization* F, int nrhs, double* x, double* b) {
  if (!F || !F->state || !F->factorized || !F->A || !x || !b || nrhs < 1) {
    _mork_print_error_msg("VANDRIX error in solution: no factorization, no vectors or no right-hand side.");
    return kErrorInput;
  }
  const int error = run_solve(F, nrhs, b, x, 0, 0, false);
  if (error != 0) _mork_print_error_msg("VANDRIX error in solution: %d", error);
  return error;
}

int mork_vandrix_solve_iterative(direct_factorization* F, vec* x, vec* b) {
  if (!ready_to_solve(F, x, b)) return kErrorInput;
  _mork_print_debug_msg("Solve with CGS and Vandrix preconditioner.\n");
  const std::size_t values = static_cast<std::size_t>(x->n) * (is_complex(F->A) ? 2 : 1);
  double* work = static_cast<double*>(_mork_calloc(2 * static_cast<std::size_t>(x->n) + 1, sizeof(double)));
  timeval t;
  start_timing(&t);
  // Keeps the state's refinement limit and changes only iparm(4), so the existing factorization
  // serves as the preconditioner.
  const int error = run_solve(F, 1, b->v, work, F->state->iparm[kMaxRefine], kCgsWithFactor, true);
  _mork_print_stat_msg("VANDRIX solve took %f secs.", get_time_span(&t));
  if (error == 0) std::memcpy(x->v, work, values * sizeof(double));
  else _mork_print_error_msg("VANDRIX error in solution: %d", error);
  _mork_free(work);
  return error;
}

// The handle goes first, while the state that holds its pointer still exists. A record whose
// handle was not yet created passes null, which release ignores. The matrix is left to its owner.
void mork_vandrix_free(direct_factorization* F) {
  if (!F) return;
  if (F->state) direct::release(F->state->pt);
  drop_values(F);
  perm_free(F->inv_perm);
  _mork_free(F->state);
  _mork_free(F);
}

// Prepares a record without analysing it; mork_vandrix_analyse_fct does that later. The
// permutation is inverted into a new array, so p stays the caller's.
direct_factorization* mork_vandrix_setup(smat* A, const perm* p) {
  if (!well_formed(A, "set-up")) return nullptr;
  if (p && (p->n != A->m || !p->p)) {
    _mork_print_error_msg("VANDRIX set-up: A->m == perm->n failed.");
    return nullptr;
  }
  RecordGuard F{new_record(A)};
  mork_vandrix_state* s = F.F->state;
  vandrix_set_default(A, s->iparm, s->dparm, &s->mtype);
  s->iparm[kFactorEntries] = -1;
  s->iparm[kUserPerm] = 0;
  if (p) {
    perm* q = perm_new(p->n);
    // Attached before it is filled, so the guard also releases it when the permutation turns out
    // to be invalid.
    F.F->inv_perm = q;
    for (std::uint32_t i = 0; i < p->n; ++i) q->p[i] = -1;
    for (std::uint32_t i = 0; i < p->n; ++i) {
      const std::int32_t k = p->p[i];
      // -1 marks a free slot. n values that are in range and hit no slot twice must fill all n
      // slots, so this test alone proves a bijection.
      if (k < 0 || static_cast<std::uint32_t>(k) >= p->n || q->p[k] != -1) {
        _mork_print_error_msg("VANDRIX set-up: the permutation is not a bijection.");
        return nullptr;
      }
      q->p[k] = static_cast<std::int32_t>(i);
    }
    // Turns the inverse into the 1-based form the direct solver reads. For p = 2, 0, 1 the inverse
    // is 1, 2, 0 and the stored array 2, 3, 1. It has to wait until the loop above is done,
    // because that loop compares against -1.
    for (std::uint32_t i = 0; i < p->n; ++i) ++q->p[i];
    s->iparm[kUserPerm] = 1;
  }
  return F.release();
}

// Returns 1 for success and 0 for failure, unlike the error codes of the other operations; the
// direct solver's code appears only in the log.
int mork_vandrix_analyse_fct(direct_factorization* F, smat* A) {
  _mork_print_stat_msg("Analyse with VANDRIX ...");
  if (!F || !F->state || !well_formed(A, "analysis")) return 0;
  if (F->inv_perm && F->inv_perm->n != A->m) {
    _mork_print_error_msg("VANDRIX analysis: the permutation's length is not the matrix's.");
    return 0;
  }
  // The kind was fixed when the record was set up, and the handle is created from it, so a matrix
  // of another kind cannot be analysed on this record.
  if (kind_of(A) != F->state->mtype) {
    _mork_print_error_msg("VANDRIX analysis: the matrix is of another kind than the record's.");
    return 0;
  }
  return run_analysis(F, A) == 0 ? 1 : 0;
}

// x is the right-hand side on entry and the solution on return. If any step fails, x is unchanged
// and that step's error code is returned; the guard frees the record in either case.
int mork_vandrix_fact_solve(smat* A, vec* x, const std::int32_t* caller_iparm, const double* caller_dparm) {
  int error = 0;
  RecordGuard F{mork_vandrix_analyse_iparam(A, nullptr, 0, caller_iparm, caller_dparm, &error)};
  if (!F.F) return error;
  error = mork_vandrix_factorize(F.F, A, caller_iparm, caller_dparm);
  if (error != 0) return error;
  return mork_vandrix_solve(F.F, x, x);
}

void vandrix_print_solv_stats(const mork_vandrix_state* state) {
  if (!state) return;
  _mork_print_stat_msg("%s", "");
  // iparm(7) is a statistic copied back by on_handle after the last solve; nothing is printed when
  // no step was taken.
  if (state->iparm[kRefineSteps] > 0) _mork_print_stat_msg("   Iter. ref. steps:    %10d", state->iparm[kRefineSteps]);
}

// ---------------------------------------------------------------------------------------

direct_factorization* direct_factorization_new() {
  return static_cast<direct_factorization*>(_mork_calloc(1, sizeof(direct_factorization)));
}

int direct_solve(direct_factorization* F, vec* x, vec* b) {
  if (!F || !F->solve) return -1;
  return F->solve(F, x, b);
}

int direct_solve_multiple_rhs(direct_factorization* F, int nrhs, double* x, double* b) {
  if (!F || !F->solve_multiple_rhs) return -1;
  return F->solve_multiple_rhs(F, nrhs, x, b);
}

void direct_free(direct_factorization* F) {
  if (F && F->free) F->free(F);
}

// Analysis and factorization with the default parameters. The caller owns the record returned; on
// failure it gets null, with the reason in *error when that pointer is given.
direct_factorization* direct_factorize(smat* A, int* error) {
  VANDRIX_MORK_CHECK(A != NULL);
  int code = 0;
  RecordGuard F{mork_vandrix_analyse(A, nullptr, nullptr, &code)};
  if (F.F)
    code = mork_vandrix_factorize(F.F, A, nullptr, nullptr);
  else if (code == 0)
    code = -1;
  if (error) *error = code;
  if (!F.F || code != 0) return nullptr;
  return F.release();
}

direct_factorization* direct_factorize_using(smat* A, const char* name) {
  VANDRIX_MORK_CHECK(A != NULL);
  if (!name || strcasecmp(name, "VANDRIX") != 0) {
    _mork_print_error_msg("Direct solver %s not available!", name ? name : "(none)");
    return nullptr;
  }
  return direct_factorize(A);
}

int direct_fact_solve(smat* A, vec* x, vec* b) {
  VANDRIX_MORK_CHECK(A != NULL);
  RecordGuard F{direct_factorize(A)};
  // The code of a failed analysis or factorization is not passed on: every such failure becomes
  // -1.
  if (!F.F) return -1;
  return mork_vandrix_solve(F.F, x, b);
}

int direct_fact_solve_using(smat* A, vec* x, vec* b, const char* name) {
  VANDRIX_MORK_CHECK(A != NULL);
  if (!name || strcasecmp(name, "VANDRIX") != 0) {
    _mork_print_error_msg("Direct solver %s not available!", name ? name : "(none)");
    return -1;
  }
  return direct_fact_solve(A, x, b);
}

int direct_analyze_vandrix(precon* P, smat* A, const std::int32_t* iparm, const double* dparm) {
  VANDRIX_MORK_CHECK(A != NULL);
  VANDRIX_MORK_CHECK(P != NULL);
  if (!analysing_phase(P->phase)) return 0;
  // The old record is dropped before the new analysis, so after a failure P holds no record at
  // all.
  drop_direct(P);
  return mork_vandrix_analyse_2(&P->direct, &P->direct_state, A, iparm, dparm);
}

int direct_factorize_vandrix(precon* P, smat* A, const std::int32_t* iparm, const double* dparm) {
  VANDRIX_MORK_CHECK(A != NULL);
  VANDRIX_MORK_CHECK(P != NULL);
  if (!factorizing_phase(P->phase)) return 0;
  // A fitting analysis is reused; a missing one, or one for another pattern or kind, is replaced
  // first. This lets phase 22 work on a changed matrix. A malformed matrix also takes this branch:
  // the old record is dropped and the new analysis returns the input error.
  if (!P->direct || !well_formed(A, "factorization") || !same_pattern(P->direct, A) ||
      kind_of(A) != P->direct->state->mtype) {
    drop_direct(P);
    const int error = mork_vandrix_analyse_2(&P->direct, &P->direct_state, A, iparm, dparm);
    if (error != 0) return error;
  }
  return mork_vandrix_factorize_2(&P->direct, &P->direct_state, A, iparm, dparm);
}
