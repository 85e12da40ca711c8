#include "driver/input_check.h"

#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <vector>

#include "driver/diagonal_path.h"
#include "ldlt/out_of_core.h"
#include "driver/error_report.h"
#include "driver/options.h"
#include "driver/utilities.h"
#include "driver/value_checks.h"

namespace vdx::driver {

namespace {

using core::MatrixKind;

// The largest supernode when iparm(30) gives none: wider for the LU kinds, narrower with
// many threads so that the tree keeps enough parallel work.
int default_maxsup(const MatrixKind& kind, int threads) {
  const bool lu = kind.is_lu();
  if (threads < 5) return lu ? 128 : 80;
  return lu ? 112 : 64;
}

// Number of threads a parallel region with the runtime's default team would get. The
// runtime tells it without opening a region: a region costs a team start-up on every call,
// which on a loaded machine (or under oversubscription) costs far more than the check.
// Inside an active region whose level cannot nest, a new region would get one thread.
int count_threads() {
  if (omp_in_parallel() && omp_get_active_level() >= omp_get_max_active_levels()) return 1;
  return std::max(1, omp_get_max_threads());
}

}  // namespace

int settle_thread_count(int requested) {
  const int counted = count_threads();
  if (requested < 1) return counted;
  // More threads than the runtime may start, or far more than the machine has, cannot be a
  // request the caller means: such a team fails to start or exhausts memory in the runtime.
  const long long procs = std::max(1, omp_get_num_procs());
  const long long bound = std::min<long long>(std::max(1, omp_get_thread_limit()), 4 * procs);
  return requested > bound ? counted : requested;
}

bool fits_in_memory(double bytes) {
  static const double physical = [] {
    const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && page > 0 ? static_cast<double>(pages) * static_cast<double>(page) : 1.0e18;
  }();
  return bytes <= physical;
}

namespace {

// 64-bit multiply-xorshift mixing of 32-bit words, two at a time.
std::uint64_t hash_words(std::uint64_t h, const int* v, std::int64_t count) {
  auto mix = [&h](std::uint64_t w) {
    h ^= w;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
  };
  std::int64_t k = 0;
  for (; k + 1 < count; k += 2)
    mix(static_cast<std::uint32_t>(v[k]) | (static_cast<std::uint64_t>(static_cast<std::uint32_t>(v[k + 1])) << 32));
  if (k < count) mix(static_cast<std::uint32_t>(v[k]));
  return h;
}

}  // namespace

PatternFingerprint pattern_fingerprint(int n, const int* ia, const int* ja) {
  PatternFingerprint f;
  if (n < 1 || !ia) return f;
  f.nnz = static_cast<std::int64_t>(ia[n]) - 1;
  std::uint64_t h = hash_words(0x9e3779b97f4a7c15ULL ^ static_cast<std::uint64_t>(n), ia, n + 1);
  if (f.nnz > 0 && ja) h = hash_words(h, ja, f.nnz);
  f.hash = h;
  return f;
}

int check_analysed_pattern(const PatternFingerprint& analysed, int n, const int* ia, const int* ja) {
  if (analysed.nnz < 0) return 0;
  if (!ia || n < 1 || (analysed.nnz > 0 && !ja)) return structure_missing_array;
  if (static_cast<std::int64_t>(ia[n]) - 1 != analysed.nnz) return internal_pattern_changed;
  return pattern_fingerprint(n, ia, ja).hash == analysed.hash ? 0 : internal_pattern_changed;
}

bool compatible_kinds(const MatrixKind& analysed, const MatrixKind& now) {
  if (analysed.mtype == now.mtype) return true;
  // Twins store the same triangle of the same values and differ only in the definiteness
  // their factor assumes: the L L^T and the L D L^T kind of one symmetry.
  return analysed.symmetric_storage && now.symmetric_storage && analysed.complex == now.complex &&
         analysed.hermitian == now.hermitian && analysed.positive_definite != now.positive_definite;
}

int check_structure(const std::optional<MatrixKind>& kind, int n, const int* ia, const int* ja) {
  if (!ia) return structure_missing_array;
  if (ia[0] != 1) return structure_ia_first;
  const bool upper = kind && kind->symmetric_storage;
  // Row lengths come from ia alone: a row longer than the n columns it may hold is refused
  // before ja is read, so an absurd ia never makes the check read far past the end of ja.
  for (int i = 0; i < n; ++i) {
    if (ia[i + 1] < ia[i]) return structure_ia_decreasing;
    if (static_cast<std::int64_t>(ia[i + 1]) - ia[i] > n) return structure_row_too_long;
  }
  const std::int64_t nnz = static_cast<std::int64_t>(ia[n]) - 1;
  if (nnz > 0 && !ja) return structure_missing_array;
  for (int i = 0; i < n; ++i) {
    int previous = 0;
    for (std::int64_t p = ia[i] - 1; p < ia[i + 1] - 1; ++p) {
      const int j = ja[p];
      if (j < 1 || j > n) return structure_column_range;
      if (j <= previous) return structure_column_order;
      if (upper && j < i + 1) return structure_lower_entry;
      previous = j;
    }
  }
  return 0;
}

int check_input_fc_(void* pt, const CallArguments& args, CallCopies& copies, int* iparm, control_block& cb,
                    int* stage_flags) {
  CallOptions options = read_call_options(iparm);
  CallStatistics stats;
  const int code = check_input_fc_(pt, args, copies, options, stats, cb, stage_flags);
  write_call_statistics(stats, iparm, nullptr);
  return code;
}

int check_input_fc_(void* pt, const CallArguments& args, CallCopies& copies, CallOptions& o, CallStatistics& stats,
                    control_block& cb, int* stage_flags) {
  // An option the check settles is recorded for the caller's iparm and written into the
  // options.
  auto settle = [](std::optional<int>& settled, int& option, int value) { settled = option = value; };
  double* rb = cb.real_block;

  // 1. Call counter; the first call after a set-up clears the stage times. This comes
  // before the start stamp of the call, which lives among the cleared entries.
  const std::int64_t calls = get_call_counter(pt);
  set_call_counter(pt, calls + 1);
  if (calls == 0) {
    for (int k = real_clear_first; k <= real_clear_last; ++k) rb[k] = 0.0;
    cb.carried.factorization_time = 0.0;
  }

  // 2. Start of the call; stage flags cleared.
  rb[real_boundary_time] = timer_vandrix_();
  rb[real_call_start] = rb[real_boundary_time];
  rb[real_between_stages] = 0.0;
  for (int k = 0; k < stage_flag_count; ++k) stage_flags[k] = 0;

  // 3. Working copies start from the analysis.
  copies = CallCopies{};
  copies.mtype = cb.mtype;
  copies.maxfct = cb.maxfct;
  copies.msglvl_flag = args.msglvl != 0 ? 1 : 0;
  o.messages = copies.msglvl_flag != 0;

  // Options that become a sign or a magnitude are read with std::abs: the one value without
  // a magnitude is refused before anything reads it.
  for (int v : {o.refinement.cgs_code, o.refinement.max_steps, o.perturbation})
    if (v == std::numeric_limits<int>::min()) return internal_option_out_of_range;

  // Threads: a count the runtime cannot give is replaced by the runtime's own count and
  // written back, so that every region of the call runs on the team the call reports.
  if (o.threads > 0) settle(stats.threads, o.threads, settle_thread_count(o.threads));

  // 4. Options from iparm.
  if (o.user_values == 1) {
    SettledOptions& settled = cb.settled;
    cb.transposed_solve = o.transposed;
    cb.ooc_level = o.ooc_level;
    const bool partial = o.partial_solve != 0;
    settled.two_level = partial ? 0 : o.two_level;
    settled.tree_parallel_solve = partial ? 0 : o.tree_solve;
    cb.parallel_metis = o.parallel_metis;
    const int nschur = o.schur_size;
    settled.nschur = (nschur >= 1 && nschur <= args.n) ? nschur : 0;
    bool split_mode = false;
    if (o.threads == 1 && o.mpp_nodes == 1) {
      settled.mpp_mode = 0;
      settle(stats.mpp_mode, o.mpp_mode, 0);
      settle(stats.mpp_nodes, o.mpp_nodes, 1);
      cb.mpp_nodes = 1;
    } else if (o.mpp_mode == 0) {
      cb.mpp_nodes = 1;
      settle(stats.mpp_nodes, o.mpp_nodes, 1);
    } else {
      if (o.mpp_mode == 1) settle(stats.mpp_mode, o.mpp_mode, 2);
      settled.mpp_mode = o.mpp_mode;
      cb.mpp_nodes = o.mpp_nodes;
      if (o.mpp_mode == 2) {
        split_mode = true;
        cb.parallel_metis = 0;
        settled.two_level = 1;
        settled.tree_parallel_solve = 1;
      }
    }
    const bool single_kind = MatrixKind::single_precision_capable(args.mtype);
    cb.single_precision = (single_kind && !split_mode) ? o.single_precision : 0;
    settled.partial_solve_mode = split_mode ? 0 : o.partial_solve;
    if (o.two_level == 1 && o.tree_solve == 1 && o.ordering > 1) settled.exact_order = o.reproducible;
    settled.logdet_request = o.log_determinant;
    // iparm(4) = s (10 L + K): selector s K (refinement_selector), tolerance 10^-L.
    const int L = std::abs(o.refinement.cgs_code) / 10;
    if (L != 0) settled.refine_tolerance = std::exp(-L * 2.302585092994046);
    write_settled_words(cb);
    cb.perturbation_exponent = o.perturbation;
  } else {
    cb.perturbation_exponent = o.perturbation;
    cb.transposed_solve = o.transposed;
    if (o.mpp_mode == 0) {
      cb.mpp_nodes = 1;
      settle(stats.mpp_nodes, o.mpp_nodes, 1);
    } else {
      cb.mpp_nodes = o.mpp_nodes;
    }
  }

  // 5. Phase range.
  if (args.phase < -1 || args.phase > 33) return internal_phase_out_of_range;

  // 6. Threads: counted on every call, written back when the caller gave none.
  const int counted = count_threads();
  if (o.threads < 1) settle(stats.threads, o.threads, counted);

  // 7. Factor slots. A slot number outside 1..maxfct is refused for every phase that
  // reaches a factor slot (the numerical phases and the analysis phases that factor).
  if (cb.maxfct > 0 && args.maxfct > cb.maxfct) return internal_maxfct_changed;
  if (args.maxfct < args.mnum) return internal_mnum_above_maxfct;
  if (args.mnum < 1 && (args.phase >= 12 || args.phase == 0)) return internal_mnum_below_one;
  if (args.maxfct < 1) return internal_mnum_above_maxfct;

  // 8. Kind: only the nine kinds, and after an analysis only a compatible one.
  if (!args.kind) return internal_mtype_out_of_range;
  const MatrixKind& kind = *args.kind;
  if (cb.kind.known() && !compatible_kinds(cb.kind, kind)) return internal_mtype_incompatible;

  // Out of core (iparm(50) >= 1): only the real double and complex symmetric LDL^T
  // factorizations have that form; the LU and Cholesky kinds, the Hermitian kind and a
  // single-precision factor are refused rather than left unfactored.
  if (o.ooc_level >= 1 && args.phase >= 11) {
    const bool single = (o.user_values == 1 ? o.single_precision : cb.single_precision) == 1;
    if (!ldlt::out_of_core_kind(kind.with_single_precision(single))) return internal_out_of_core_kind;
    // The out-of-core form factors every column and solves full vectors: a trailing Schur
    // block it would factor, a compact right-hand side it would read as n values.
    if (o.schur_size >= 1 || o.partial_solve >= 1) return internal_out_of_core_schur;
  }

  // 9. Order.
  if (cb.n != 0 && args.n != cb.n) return internal_n_changed;
  if (args.n < 1) return internal_n_below_one;
  // Simulated processes of the domain-split mode: at least one.
  if (cb.mpp_nodes < 1) return internal_option_out_of_range;

  // 10. Entry count.
  if (args.nnz < args.n) return internal_nnz_inconsistent;
  if (args.phase >= 20 && args.phase <= 29 && args.nnz != cb.nnz) return internal_nnz_inconsistent;

  // 11.-13. Right-hand sides, solution target, ordering choice (always range-checked).
  if ((args.phase == 13 || args.phase == 23 || args.phase == 33) && args.nrhs < 1) return internal_no_rhs;
  if (o.solution_over_b != 0 && o.solution_over_b != 1) return internal_solution_target;
  if (o.ordering < 0 || o.ordering > 4) return internal_ordering_out_of_range;

  // The structure of every analysis call is checked before anything indexes with it.
  if (args.phase >= 11 && args.phase <= 13) {
    if (args.nnz > 0x7fffffffLL) return structure_too_large;
    if (const int code = check_structure(kind, args.n, args.ia, args.ja)) return code;
    if (!args.a) return structure_missing_array;
    // A partial solve moves the marked rows last, a Schur block its own rows: both cannot be.
    const int schur = o.schur_size;
    if (o.partial_solve > 0 && schur >= 1 && schur <= args.n) return internal_partial_with_schur;
    if (o.user_perm > 0 || o.partial_solve > 0) {
      if (!args.perm) return structure_missing_array;
      if (o.user_perm > 0) {
        std::vector<char> seen(static_cast<size_t>(args.n), 0);
        for (int k = 0; k < args.n; ++k) {
          const int p = args.perm[k];
          if (p < 1 || p > args.n || seen[p - 1]) return structure_perm_not_bijection;
          seen[p - 1] = 1;
        }
      } else {
        for (int k = 0; k < args.n; ++k)
          if (args.perm[k] != 0 && args.perm[k] != 1) return structure_marks;
      }
    }
  }

  // 14. Working copies of this call.
  copies.maxfct = args.maxfct;
  copies.mtype = args.mtype;
  copies.phase = args.phase;
  copies.n = args.n;
  copies.nnz = args.nnz;
  copies.nrhs = args.nrhs;
  copies.mnum = args.mnum;
  copies.kind = kind.with_single_precision(cb.single_precision == 1);

  // 15. A matrix that holds exactly its diagonal is solved here (the solver entry only
  // intercepts it when iparm(32) = 0). The pattern is checked first: one entry per row off
  // the diagonal (a permutation matrix) is not diagonal.
  if (args.nnz == args.n && args.ia && args.ja && is_diagonal_pattern(args.n, args.ia, args.ja)) {
    settle(stats.transposed, o.transposed, -1);
    // Every phase but the analysis reads the values, a solving phase b and x as well.
    if (args.phase % 10 != 1 && !args.a) return structure_missing_array;
    if (args.phase % 10 == 3 && (!args.b || !args.x)) return structure_missing_array;
    if (args.phase % 10 == 3 && !vectors_finite(kind, args.n, args.nrhs, static_cast<const double*>(args.b)))
      return internal_rhs_not_finite;
    if (args.phase % 10 != 1) {
      DiagonalSystem system;
      system.n = args.n;
      system.nrhs = args.nrhs;
      system.a = static_cast<const double*>(args.a);
      system.b = static_cast<const double*>(args.b);
      system.x = static_cast<double*>(args.x);
      system.b_out = o.solution_over_b == 1 ? static_cast<double*>(args.b) : nullptr;
      system.solve = args.phase % 10 == 3;
      system.threads = o.threads;
      int r = 0;
      if (!kind.complex) {
        DiagonalInertia inertia;
        r = diag_vandrix_(system, inertia);
        if (r == 0) {
          stats.positive = inertia.positive;
          stats.negative = inertia.negative;
        }
      } else {
        r = c_diag_vandrix_(system);
      }
      if (r != 0) return -std::abs(r);
    }
    return 99;
  }

  // 16. Sizes of the pattern.
  cb.n = args.n;
  cb.row_pointer_length = args.n + 1;
  if (args.phase >= 11 && args.phase <= 13) {
    if (kind.symmetric_storage) {
      cb.offdiag_count = static_cast<std::int32_t>(args.nnz - args.n);
      if (!store_int32_checked(cb.adj_length, 2 * (args.nnz - args.n))) return structure_too_large;
      cb.transposed_solve = 0;
      cb.symmetric_storage = 1;
    } else {
      cb.offdiag_count = static_cast<std::int32_t>((args.nnz - args.n) / 2);
      const std::int64_t adj =
          kind.general_pattern() ? 3 * args.nnz + args.n : 2 * static_cast<std::int64_t>(cb.offdiag_count);
      if (!store_int32_checked(cb.adj_length, adj)) return structure_too_large;
    }
  }

  // 17. Largest supernode; a block size never rounds it down to 0.
  const int user_maxsup = o.max_supernode;
  int maxsup = user_maxsup > 0 ? user_maxsup : default_maxsup(kind, o.threads);
  const int block = o.block_size;
  if (block > 0) maxsup = std::max(block, maxsup / block * block);
  if (user_maxsup == 1 && (o.ordering < 0 || o.ordering > 2)) settle(stats.ordering, o.ordering, 2);

  // 18. The remaining fields.
  cb.kind = copies.kind;
  cb.mtype = cb.kind.mtype;  // the word the reports and the named routines read
  cb.solution_target = o.solution_over_b;
  cb.msglvl_flag = copies.msglvl_flag;
  cb.preprocessing = o.ordering;
  cb.nproc = o.threads;
  cb.maxsup = maxsup;
  cb.refine_method = refinement_selector(o);
  cb.maxfct = args.maxfct;
  cb.check_cleared[0] = cb.check_cleared[1] = 0;
  cb.user_perm_mode = o.user_perm;
  cb.bk_pivoting = o.pivoting;
  if (cb.symmetric_storage == 1) cb.transposed_solve = 0;
  cb.solve_phase_code = o.solve_phase;
  cb.ooc_level = o.ooc_level;
  cb.sequential_mode = (o.threads == 1 && cb.mpp_nodes == 1) ? 1 : 0;

  // 19. Only the phases of the direct path pass.
  switch (args.phase) {
    case 11: case 12: case 13: case 22: case 23: case 33: return 0;
    default: return internal_phase_invalid;
  }
}

}  // namespace vdx::driver
