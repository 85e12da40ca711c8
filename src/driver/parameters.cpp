#include "driver/parameters.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>

#include "core/matrix_kind.h"
#include "driver/utilities.h"

using namespace vdx::driver;
using I = IparmIndex;
using D = DparmIndex;
using vdx::core::FactorFamily;
using vdx::core::MatrixKind;

namespace {

// Kinds that run the matching and scaling stage: the unsymmetric kinds and the symmetric
// indefinite ones.
bool has_matching(const std::optional<MatrixKind>& kind) noexcept {
  return kind && (kind->general_pattern() || kind->symmetric_indefinite());
}

// The iterative path serves the real symmetric indefinite, complex symmetric and real
// unsymmetric kinds; vandrixinit chooses it with solver 1 or 11.
bool chooses_iterative_path(const std::optional<MatrixKind>& kind, int solver) noexcept {
  if (solver != 1 && solver != 11) return false;
  return kind && ((kind->symmetric_indefinite() && !kind->hermitian) || (kind->general_pattern() && !kind->complex));
}

// Starting values of the iterative path. The tolerances are the single-precision roundings
// of 1e-6, 0.01 and 0.005 widened to double, as hosts of the iterative path expect them.
void write_iterative_defaults(double* dparm) noexcept {
  std::fill_n(dparm, dparm_length, 0.0);
  dparm_ref(dparm, D::max_iter) = 300;
  dparm_ref(dparm, D::tolerance) = static_cast<double>(1e-6f);
  dparm_ref(dparm, D::min_level) = 5000;
  dparm_ref(dparm, D::max_levels) = 10;
  dparm_ref(dparm, D::drop) = static_cast<double>(0.01f);
  dparm_ref(dparm, D::schur_drop) = static_cast<double>(0.005f);
  dparm_ref(dparm, D::fill) = 10;
  dparm_ref(dparm, D::kappa) = 500;
  dparm_ref(dparm, D::non_improvement) = 25;
}

}  // namespace

extern "C" void vandrixinit_f_(void* pt, const int* mtype, const int* solver, int* iparm, double* dparm,
                               int* error) noexcept {
  if (!error) return;
  if (!pt || !mtype || !solver || !iparm) {
    *error = VANDRIX_ERROR_INPUT;
    return;
  }
  const std::optional<MatrixKind> kind = MatrixKind::decode(*mtype);
  const bool iterative = chooses_iterative_path(kind, *solver);
  if (iterative && !dparm) {
    *error = VANDRIX_ERROR_INPUT;
    return;
  }
  try {
    *error = 0;
    std::fill_n(static_cast<void**>(pt), handle_slots, nullptr);

    // iparm(3), the thread count, is the caller's.
    iparm_ref(iparm, I::user_values) = 1;
    iparm_ref(iparm, I::ordering) = 2;
    iparm_fill(iparm, I::refine_cgs, I::last, 0);

    const FactorFamily family = kind ? kind->family : FactorFamily::cholesky;
    if (family == FactorFamily::ldlt && kind->complex) {  // -4, 6
      iparm_ref(iparm, I::pivoting) = 1;
      iparm_ref(iparm, I::perturbation) = 8;
      iparm_ref(iparm, I::scaling) = 1;
    } else if (family == FactorFamily::ldlt) {  // -2
      iparm_ref(iparm, I::pivoting) = 0;
      iparm_ref(iparm, I::matching) = 0;
      iparm_ref(iparm, I::perturbation) = 8;
      iparm_ref(iparm, I::scaling) = 0;
    } else if (family == FactorFamily::lu_partial) {  // 1, 3
      // The structurally symmetric kinds have no iterative path: done here.
      iparm_ref(iparm, I::matching) = 0;
      iparm_ref(iparm, I::perturbation) = 13;
      iparm_ref(iparm, I::scaling) = 0;
      iparm_ref(iparm, I::factor_entries) = -1;
      iparm_ref(iparm, I::mflops) = -1;
      iparm_ref(iparm, I::two_level) = 1;
      iparm_ref(iparm, I::tree_solve) = 1;
      return;
    } else if (family == FactorFamily::lu_complete) {  // 11, 13
      iparm_ref(iparm, I::matching) = 1;
      iparm_ref(iparm, I::perturbation) = 12;
      iparm_ref(iparm, I::scaling) = 1;
    }
    // 2, 4 (and a code that names no kind): nothing more.
    iparm_ref(iparm, I::factor_entries) = -1;
    iparm_ref(iparm, I::mflops) = -1;
    iparm_ref(iparm, I::two_level) = 1;
    iparm_ref(iparm, I::tree_solve) = 1;

    if (iterative) {
      iparm_ref(iparm, I::iterative) = 1;
      vandrixloginit_c_();
      write_iterative_defaults(dparm);
    }
  } catch (...) {
    *error = VANDRIX_ERROR_INTERNAL;
  }
}
#define VANDRIX_FORMS_BODY vandrixinit_f_
VANDRIX_TWELVE_FORMS_E(VANDRIX_ALIAS_FORM, vandrixinit, VANDRIXINIT, VANDRIX_INIT_ARGS)
#undef VANDRIX_FORMS_BODY

namespace vdx::driver {

void write_driver_defaults(int* iparm, const std::optional<MatrixKind>& kind) noexcept {
  iparm_ref(iparm, I::ordering) = 2;
  iparm_fill(iparm, I::refine_cgs, I::perturbed, 0);  // 4..14
  iparm_ref(iparm, I::factor_entries) = -1;
  iparm_ref(iparm, I::mflops) = -1;
  iparm_fill(iparm, I::cg_iterations, I::tree_solve, 0);  // 20..25
  iparm_ref(iparm, I::parallel_metis) = 0;
  iparm_ref(iparm, I::single) = 0;
  iparm_ref(iparm, I::partial_solve) = 0;
  iparm_ref(iparm, I::logdet) = 0;
  iparm_ref(iparm, I::schur_size) = 0;
  iparm_ref(iparm, I::ooc_level) = 0;
  iparm_ref(iparm, I::mpp_mode) = 0;
  iparm_ref(iparm, I::mpp_nodes) = 1;
  // METIS options 55..62.
  constexpr int metis_defaults[metis_option_count] = {0, 3, 1, 2, 0, 1, 0, 1};
  for (int k = 0; k < metis_option_count; ++k) iparm_ref(iparm, I::metis_first, k) = metis_defaults[k];

  if (!kind) return;
  if (kind->symmetric_indefinite()) {  // -2, -4, 6
    iparm_ref(iparm, I::pivoting) = 1;
    iparm_ref(iparm, I::perturbation) = 8;
  } else if (kind->family == FactorFamily::lu_partial) {  // 1, 3
    iparm_ref(iparm, I::perturbation) = 13;
  } else if (kind->general_pattern()) {  // 11, 13
    iparm_ref(iparm, I::perturbation) = 13;
    iparm_ref(iparm, I::scaling) = 1;
    iparm_ref(iparm, I::matching) = 1;
  }
}

}  // namespace vdx::driver

void ini_basic_fc_(void* pt, int msglvl, bool first_setup, int* iparm, control_block& cb, int maxfct,
                   factor_slot* table, const std::optional<MatrixKind>& kind) noexcept {
  // 1. The call counter restarts; the input check brings it to 1.
  set_call_counter(pt, 0);

  // 2. A clean record: configuration words and real block cleared, no array starts known.
  std::fill_n(cb.integer_block, integer_block_length, unset_sentinel);
  std::memset(static_cast<void*>(&cb), 0, offsetof(control_block, real_block));  // words 0..199
  std::fill_n(cb.real_block, real_block_length, 0.0);

  // 3. iparm(1) = 0 asks for the driver defaults in the caller's array.
  if (iparm_get(iparm, I::user_values) == 0) write_driver_defaults(iparm, kind);

  // 4. Matching, scaling and the transposed solve of the kinds that can match.
  if (has_matching(kind)) {
    const int matching = iparm_get(iparm, I::matching);
    const int scaling = iparm_get(iparm, I::scaling);
    if (matching > 0) cb.matching = matching;
    if ((scaling == 1 && matching > 0) || (scaling == 2 && iparm_get(iparm, I::max_supernode) > 0)) cb.scaling = 1;
    cb.transposed_solve = iparm_get(iparm, I::transposed);
  }

  // 5. Out-of-core level.
  if (iparm_get(iparm, I::ooc_level) > 0) cb.ooc_level = iparm_get(iparm, I::ooc_level);

  // 6. Presets of the analysis.
  cb.preprocessing = 2;
  cb.cmd_release = 1;
  cb.mmd_maxint = 2147483647;
  cb.debug_unit = 6;
  cb.analysis_preset = 2;
  cb.store_perm = 1;
  cb.nproc = iparm_get(iparm, I::threads);
  cb.settled.divergence_bound = 10000;
  cb.settled.logdet_request = iparm_get(iparm, I::logdet);
  cb.solve_phase_code = iparm_get(iparm, I::solve_phase);
  cb.block_size = iparm_get(iparm, I::block_size);
  cb.dense_columns = iparm_get(iparm, I::dense_columns);
  cb.selective_refactor = iparm_get(iparm, I::selective);
  for (int k = 0; k < metis_option_count; ++k) cb.metis_options[k] = iparm_get(iparm, I::metis_first, k);
  cb.real_block[real_ten] = 10.0;
  cb.real_block[real_one] = 1.0;
  cb.settled.refine_tolerance = 1e-12;
  write_settled_words(cb);
  cb.real_block[real_tiny] = 1e-30;

  // 7. Every factor slot empty.
  reset_factor_table(table, maxfct);

  // 8. The statistics-file hook on the first set-up of a handle.
  if (msglvl > 0 && first_setup) {
    int status = 0;
    open_stat_(status);
  }
}
