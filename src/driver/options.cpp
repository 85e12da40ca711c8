/*
 * Carries one call's options out of iparm into a plain record and its results back into iparm and
 * dparm. Reading copies each word as given, without range checks or defaults, so a consumer must
 * expect out-of-range values. Writing goes through optional entries, and the selector derives its
 * value from a record already read. The functions keep no state between calls and work only on
 * their arguments.
 */
#include "driver/options.h"

#include <cstdlib>

#include "driver/control_block.h"

namespace vdx::driver {

CallOptions read_call_options(const int* iparm) noexcept {
  using I = IparmIndex;
  auto get = [iparm](I k) { return iparm_get(iparm, k); };
  CallOptions o;
  o.user_values = get(I::user_values);
  o.ordering = get(I::ordering);
  o.threads = get(I::threads);
  o.refinement.cgs_code = get(I::refine_cgs);
  o.refinement.max_steps = get(I::max_refine);
  o.user_perm = get(I::user_perm);
  o.solution_over_b = get(I::solution_over_b);
  o.memory_flag = get(I::memory_flag);
  o.perturbation = get(I::perturbation);
  o.scaling = get(I::scaling);
  o.transposed = get(I::transposed);
  o.matching = get(I::matching);
  // This word and the next three are also outputs: write_call_statistics may overwrite them, so
  // the caller's values must be read before that and used from here.
  o.perturbed_on_entry = get(I::perturbed);
  o.factor_entries_on_entry = get(I::factor_entries);
  o.mflops_on_entry = get(I::mflops);
  o.cg_outcome_on_entry = get(I::cg_iterations);
  o.pivoting = get(I::pivoting);
  o.two_level = get(I::two_level);
  o.tree_solve = get(I::tree_solve);
  o.solve_phase = get(I::solve_phase);
  o.parallel_metis = get(I::parallel_metis);
  o.single_precision = get(I::single);
  o.max_supernode = get(I::max_supernode);
  o.partial_solve = get(I::partial_solve);
  o.iterative = get(I::iterative);
  o.log_determinant = get(I::logdet);
  o.reproducible = get(I::reproducible);
  o.selinv_mode = get(I::selinv_mode);
  o.selinv_full = get(I::selinv_full);
  o.schur_size = get(I::schur_size);
  o.change_marks = get(I::change_marks);
  o.selective = get(I::selective);
  o.ooc_level = get(I::ooc_level);
  o.mpp_mode = get(I::mpp_mode);
  o.mpp_nodes = get(I::mpp_nodes);
  o.block_size = get(I::block_size);
  o.dense_columns = get(I::dense_columns);
  return o;
}

void write_call_statistics(const CallStatistics& stats, int* iparm, double* dparm) noexcept {
  using I = IparmIndex;
  auto put = [iparm](I k, const std::optional<int>& v) {
    if (v) iparm_ref(iparm, k) = *v;
  };
  put(I::ordering, stats.ordering);
  put(I::threads, stats.threads);
  put(I::refine_steps, stats.refine_steps);
  put(I::transposed, stats.transposed);
  // The three memory counts lie in consecutive words, so k is the offset from the first: k = 2
  // reaches iparm(17).
  for (int k = 0; k < 3; ++k)
    if (stats.memory_kb[k]) iparm_ref(iparm, I::mem_analysis, k) = *stats.memory_kb[k];
  put(I::perturbed, stats.perturbed);
  put(I::factor_entries, stats.factor_entries);
  put(I::mflops, stats.mflops);
  put(I::cg_iterations, stats.cg_iterations);
  put(I::positive, stats.positive);
  put(I::negative, stats.negative);
  put(I::schur_entries, stats.schur_entries);
  put(I::mpp_mode, stats.mpp_mode);
  put(I::mpp_nodes, stats.mpp_nodes);
  // The iparm entries are already written here, so a null dparm drops only the three
  // floating-point results.
  if (!dparm) return;
  if (stats.log_determinant) dparm_ref(dparm, DparmIndex::logdet) = *stats.log_determinant;
  if (stats.log_determinant_phase) dparm_ref(dparm, DparmIndex::logdet_phase) = *stats.log_determinant_phase;
  if (stats.relative_residual) dparm_ref(dparm, DparmIndex::residual) = *stats.relative_residual;
}

int refinement_selector(const CallOptions& o) noexcept {
  const int v = o.refinement.cgs_code;
  if (o.user_values != 1) return v;
  // With every option read, -62 gives -(62 % 10) = -2 and 60 gives 0; the tolerance digit is
  // dropped.
  return (v < 0 ? -1 : 1) * (std::abs(v) % 10);
}

}  // namespace vdx::driver
