// The V-cycle of AMG and its stand-alone iteration (the hierarchy: amg_setup.h). Every
// smoothing is five steps of GMRES preconditioned by the inverse diagonal (DIAG, made by name
// and set up on the level matrix), from the current x, before and after the coarse
// correction; the coarsest level is solved by the direct solver. Log lines name the unit
// "src/MORK/corelib/amg_solution".
#pragma once

#include "iterative/linalg/vec.h"
#include "iterative/multilevel/amg_setup.h"
#include "iterative/multilevel/multilevel_hierarchy.h"

extern "C" {

// One V-cycle from level k on x (start vector, result) with right-hand side b, both of level
// k's order: smoothing, r := b - A_k x, the coarse correction x += P^T (P (cycle from zero on
// R (P r))) with P the level's C/F permutation, smoothing. Returns ||r||_2 (the residual after
// the pre-smoothing; 0 on the coarsest level), or -1 (-2 for memory) after a failure. step is
// not read.
VANDRIX_MORK_API double amg_solve_rec(amg* ml, int k, vec* x, vec* b, int step);
// The stand-alone iteration from x: cycles until maxit cycles (at least one) or until the
// residual norm after a cycle's pre-smoothing is <= tol (an absolute bound). spare is not
// read. Returns the cycles run, or -1 (-2 for memory) after a failure (also for a residual
// that is not finite).
VANDRIX_MORK_API int amg_solve(amg* ml, vec* x, vec* b, vec* spare, int maxit, double tol);

}  // extern "C"

namespace vdx::mork::multilevel {

// AMG's hierarchy as the shared cycle reads it: level matrices in their own order, R and P in
// the C/F-permuted one, GMRES smoothing before and after the correction (each announced by
// its line).
class AmgHierarchy final : public Hierarchy {
 public:
  explicit AmgHierarchy(amg* ml) noexcept : Hierarchy(LevelOrder::operators), ml_(ml) {}
  std::int32_t nlevels() const override { return ml_ ? ml_->nlevels : 0; }
  Level level(std::int32_t k) const override;
  void pre_smooth(std::int32_t k, const Level& L, vec* x, vec* b) override;
  void post_smooth(std::int32_t k, const Level& L, vec* x, vec* b) override;
  const char* cycle_name() const override { return "amg_solve_rec"; }

 private:
  amg* ml_;
};

}  // namespace vdx::mork::multilevel
