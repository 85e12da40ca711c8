// Smoothed aggregation SMAGGR: hierarchy set-up, V-cycle and the stand-alone iteration.
#include "iterative/multilevel/solver_smaggr.h"

#include <sys/time.h>

#include <cmath>

#include "iterative/krylov/solver_gs.h"
#include "iterative/linalg/smat_filter.h"
#include "iterative/multilevel/aml_aggregation.h"
#include "iterative/multilevel/multilevel_hierarchy.h"
#include "iterative/precon/direct_solver.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

// Builds and runs a multigrid hierarchy over an array of level records. Set-up screens the input,
// allocates the records, then repeatedly turns level k's matrix into transfer operators and the
// matrix of level k + 1, and factorizes the last one. Solving wraps the same record in an adapter
// through which the shared cycle code reads levels and calls back for smoothing. A refused input
// travels as an exception inside set-up and becomes a return value there. Set-up must succeed
// before a cycle can run.
constexpr char kUnit[] = "src/MORK/corelib/solver_smaggr";

using vdx::mork::multilevel::Grown;
using vdx::mork::multilevel::Level;
using vdx::mork::multilevel::LevelOrder;
using vdx::mork::multilevel::Owner;

// A refused input: its error line is written; the set-up returns 0.
struct Refusal {};

// Walks the whole capacity rather than the nlevels in use, so operators stored by a set-up that
// stopped halfway are freed too. This relies on the records being zeroed at allocation. Clearing
// the pointer and both counts leaves the record ready for another set-up.
void release_levels(smaggr* ml) noexcept {
  for (std::int32_t k = 0; ml->levels && k < ml->level_capacity; ++k) {
    smaggr_level& L = ml->levels[k];
    if (L.P) smat_free(L.P);
    if (L.R) smat_free(L.R);
    // Level 0 may hold the caller's own matrix, which must survive the hierarchy.
    if (L.owns_A && L.A) smat_free(L.A);
    if (L.direct) direct_free(L.direct);
  }
  _mork_free(ml->levels);
  ml->levels = nullptr;
  ml->level_capacity = 0;
  ml->nlevels = 0;
}

// Refuses input that the set-up cannot take, before anything is built.
void check_input(const smaggr* ml, const smat* A, int bs) {
  using namespace vdx::mork::multilevel;
  if (refuses_kind("SMAGGR", A) || refuses_values("SMAGGR", A)) throw Refusal{};
  if (ml->max_levels < 1) {
    _mork_print_error_msg("SMAGGR: max_levels %d is below 1.", ml->max_levels);
    throw Refusal{};
  }
  if (refuses_block_size("SMAGGR", A, bs)) throw Refusal{};
}

// The prolongation smoothing divides by every diagonal of a level it coarsens.
void check_diagonals(const smat* A, int k) {
  bool zero = false;
  const std::int64_t row = aml_prolong_refusal(A, &zero);
  // A negative row means that no diagonal was refused; otherwise the flag selects the wording of
  // the message.
  if (row < 0) return;
  _mork_print_error_msg("SMAGGR: row %lld of level %d has %s diagonal entry.", static_cast<long long>(row), k,
                        zero ? "a zero" : "no stored");
  throw Refusal{};
}

// Level k -> level k + 1: aggregation, prolongation, restriction and the Galerkin product.
void coarsen(smaggr* ml, int k, int bs) {
  smaggr_level& L = ml->levels[k];
  smat* A = L.A;
  // With the defaults 0.08 and 0.5 the thresholds are 0.08, 0.04 and 0.02 on levels 0, 1 and 2, so
  // coarser levels keep weaker couplings.
  L.eps = ml->sparsify_fact * std::pow(ml->sparsify_base, k);
  std::int32_t nagg = 0;
  Owner<smat> Pt;
  if (bs == 1) {
    Owner<perm> agg(aml_aggregate_vmb(A, &nagg, L.eps));
    Pt.reset(aml_build_tentative_prolong(A->m, static_cast<std::uint32_t>(nagg), agg.get()));
  } else {
    // Aggregation runs on one node per block: order 12000 with bs 3 gives 4000 nodes, and the
    // block prolongation expands them back to 12000 rows.
    Owner<smat> S(smat_block_condense_max(A, static_cast<std::uint32_t>(bs)));
    Owner<perm> agg(aml_aggregate_vmb(S.get(), &nagg, L.eps));
    Pt.reset(aml_build_tentative_block_prolong(S->m, static_cast<std::uint32_t>(nagg), agg.get(),
                                               static_cast<std::uint32_t>(bs)));
  }
  // Each product goes straight into the level record, so release_levels can reach it if a later
  // step raises.
  L.P = aml_build_aggregate_vmb_prolong(A, Pt.get(), L.eps, ml->omega);
  // The tentative prolongation is no longer needed; dropping it here lowers the memory peak of the
  // triple product.
  Pt.reset();
  L.R = smat_copy_trans(L.P);
  smaggr_level& next = ml->levels[k + 1];
  next.A = smat_matmul3(L.R, A, L.P);
  next.owns_A = 1;
}

// The hierarchy as the shared cycle reads it: the levels in their own order, symmetric
// Gauss-Seidel sweeps before and after the correction x += P x_c.
class SmaggrHierarchy final : public vdx::mork::multilevel::Hierarchy {
 public:
  explicit SmaggrHierarchy(smaggr* ml) : Hierarchy(LevelOrder::natural), ml_(ml) {}
  // A null or not yet set-up record reports zero levels instead of being dereferenced.
  std::int32_t nlevels() const override { return ml_ && ml_->levels ? ml_->nlevels : 0; }
  Level level(std::int32_t k) const override {
    const smaggr_level& L = ml_->levels[k];
    // The coarsest level has no restriction, so its coarse order is given as 0.
    return {L.A, L.R, L.P, L.R ? L.R->m : 0, nullptr, L.direct};
  }
  void pre_smooth(std::int32_t, const Level& L, vec* x, vec* b) override { smooth(L.A, x, b, ml_->pre_smooth); }
  void post_smooth(std::int32_t, const Level& L, vec* x, vec* b) override { smooth(L.A, x, b, ml_->pst_smooth); }
  const char* cycle_name() const override { return "smaggr_solve_rec"; }

 private:
  static void smooth(smat* A, vec* x, vec* b, int sweeps) {
    for (int s = 0; s < sweeps; ++s) VANDRIX_MORK_CHECK(sgs_iter(A, x, b) == 0);
  }
  smaggr* ml_;
};

// Builds the hierarchy: 1, 0 after a refusal, or the direct solver's error code.
int setup(smaggr* ml, smat* A, int bs) {
  try {
    check_input(ml, A, bs);
  } catch (const Refusal&) {
    // Nothing has been allocated yet, so there is nothing to undo.
    return 0;
  }
  timeval total;
  start_timing(&total);
  ml->levels = static_cast<smaggr_level*>(_mork_calloc(static_cast<std::size_t>(ml->max_levels), sizeof(smaggr_level)));
  // Recorded right after the allocation, because release_levels frees only as many records as this
  // says.
  ml->level_capacity = ml->max_levels;
  ml->bs = bs;
  smaggr_level& top = ml->levels[0];
  top.A = vdx::mork::multilevel::top_level_matrix(A, &top.owns_A);
  ml->nlevels = 1;
  _mork_print_stat_msg("Setting up SMAGGR hierarchy,  bs: %d,  dim (%dx%d),  nnz: %d (%.2f%%)...", bs,
                       static_cast<int>(A->m), static_cast<int>(A->n), static_cast<int>(top.A->ia[A->m]),
                       vdx::mork::multilevel::density(top.A));
  _mork_print_stat_msg("%s", "");
  const int grown = vdx::mork::multilevel::grow_levels(ml->max_levels, ml->nlevels, [&](int k) {
    const smat* Ak = ml->levels[k].A;
    // An order equal to min_size already stops: by default 10000 is coarsest and 10001 is
    // coarsened. The empty matrix is tested separately so that it stops even under a negative
    // min_size.
    if (Ak->m == 0 || static_cast<std::int64_t>(Ak->m) <= ml->min_size) return Grown::coarsest;
    try {
      check_diagonals(Ak, k);
    } catch (const Refusal&) {
      return Grown::refused;
    }
    timeval t;
    start_timing(&t);
    coarsen(ml, k, bs);
    _mork_print_stat_msg("Coarse level (%d) setup took %f secs.", k, get_time_span(&t));
    return Grown::grown;
  });
  if (!grown) return 0;
  _mork_print_stat_msg("%s", "");
  smaggr_level& coarsest = ml->levels[ml->nlevels - 1];
  const int factorized = vdx::mork::multilevel::factorize_coarsest("SMAGGR", coarsest.A, &coarsest.direct);
  // Only 1 means success; other results go to the caller unchanged, which keeps the direct
  // solver's error codes distinguishable.
  if (factorized != 1) return factorized;
  vdx::mork::multilevel::print_level_summary(SmaggrHierarchy(ml), " Level %d: %6d x%6d (%3.0f%%),  nnz:%8d (%6.2f%%).");
  _mork_print_stat_msg("Coarse level setup took %f secs.", get_time_span(&total));
  return 1;
}

constexpr vdx::mork::multilevel::IterationRule kIteration{.name = "SMAGGR",
                                                          .unit = kUnit,
                                                          .start = "Start solving with SMOOTHED AGGREGATION ... ",
                                                          .took = "SMAGGR",
                                                          .refuses_nan_tol = true,
                                                          .rate_zero_at_exact = false};

}  // namespace

extern "C" {

smaggr* smaggr_new() {
  return vdx::mork::guarded<smaggr*>(nullptr, [] {
    // Zeroed memory leaves levels null and the capacity 0, so the record can be freed without ever
    // being set up.
    auto* ml = static_cast<smaggr*>(_mork_calloc(1, sizeof(smaggr)));
    ml->max_levels = 5;
    ml->min_size = 10000;
    ml->sparsify_fact = 0.08;
    ml->sparsify_base = 0.5;
    ml->omega = 2.0 / 3.0;
    ml->pre_smooth = 2;
    ml->pst_smooth = 2;
    ml->nlevels = 0;
    ml->bs = 1;
    return ml;
  });
}

// release_levels is handed to the guard together with the build step, so setup itself can return
// early without cleaning up.
int smaggr_setup_matrix(smaggr* ml, smat* A, int bs) {
  return vdx::mork::multilevel::guarded_setup("SMAGGR", ml, A, release_levels, [&] { return setup(ml, A, bs); });
}

double smaggr_solve_rec(smaggr* ml, int k, vec* x, vec* b) {
  // The adapter holds only the record pointer, so building one per call costs little and copies no
  // level.
  SmaggrHierarchy h(ml);
  return vdx::mork::multilevel::guarded_cycle(h, k, x, b);
}

int smaggr_solve(smaggr* ml, vec* x, vec* b, vec* /*spare*/, int maxit, double tol) {
  SmaggrHierarchy h(ml);
  return vdx::mork::multilevel::guarded_iterate(h, x, b, maxit, tol, kIteration);
}

void smaggr_free(smaggr* ml) {
  if (!ml) return;
  // The levels go first, since they are reached through the record.
  release_levels(ml);
  _mork_free(ml);
}

}  // extern "C"
