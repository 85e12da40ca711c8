// The V-cycle of AMG with GMRES smoothing, and the stand-alone iteration.
#include "iterative/multilevel/amg_solution.h"

#include <memory>

#include "iterative/krylov/solver.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

// Supplies the AMG side of a multigrid cycle, its level data and its smoothing, while
// guarded_cycle and guarded_iterate run the cycle and the outer loop. Both exported functions wrap
// the caller's amg in a temporary AmgHierarchy and pass it on. Each smoothing builds and frees its
// own preconditioner and solver, so nothing but x carries over from one smoothing to the next.
constexpr char kUnit[] = "src/MORK/corelib/amg_solution";
constexpr int kSmoothingSteps = 5;

struct PreconRelease {
  void operator()(precon* P) const noexcept { precon_free(P, -1); }
};
struct SolverRelease {
  void operator()(solver* S) const noexcept { solver_free(S); }
};

// Five steps of DIAG-preconditioned GMRES on A x = b from the current x.
void smooth(smat* A, vec* x, vec* b) {
  // D is declared before S, so it is destroyed after it: the solver never outlives the
  // preconditioner it was given.
  std::unique_ptr<precon, PreconRelease> D(precon_new_by_name("DIAG"));
  VANDRIX_MORK_CHECK(D != nullptr);
  // Here zero means failure, whereas solver_run below fails with a negative value. The setup must
  // come before the run, which uses D.
  VANDRIX_MORK_CHECK(vdx::mork::setup_precon(D.get(), A) != 0);
  std::unique_ptr<solver, SolverRelease> S(solver_new("GMRES"));
  VANDRIX_MORK_CHECK(S != nullptr);
  solver_set_maxiter(S.get(), kSmoothingSteps);
  solver_set_precon(S.get(), D.get());
  // Any result of zero or more is accepted, however large the residual still is.
  VANDRIX_MORK_CHECK(vdx::mork::solver_run(S.get(), A, x, b) >= 0);
}

constexpr vdx::mork::multilevel::IterationRule kIteration{.name = "AMG",
                                                          .unit = kUnit,
                                                          .start = "Start solving AMG ... ",
                                                          .took = "AMG iteration",
                                                          .refuses_nan_tol = false,
                                                          .rate_zero_at_exact = true};

}  // namespace

namespace vdx::mork::multilevel {

Level AmgHierarchy::level(std::int32_t k) const {
  const amg_level& L = ml_->levels[k];
  // The initializers are positional, so their order must follow Level's members.
  return {L.A, L.R, L.P, L.nc, L.perm, L.direct};
}

void AmgHierarchy::pre_smooth(std::int32_t k, const Level& L, vec* x, vec* b) {
  // Levels count from 0 in the code and from 1 in the log: k = 0 of three levels prints "level 1
  // of 3".
  _mork_print_iter_msg("GMRES pre-smoothing on level %d of %d ...", k + 1, ml_->nlevels);
  smooth(L.A, x, b);
}

void AmgHierarchy::post_smooth(std::int32_t k, const Level& L, vec* x, vec* b) {
  _mork_print_iter_msg("GMRES  post-smoothing on level %d of %d ...", k + 1, ml_->nlevels);
  smooth(L.A, x, b);
}

}  // namespace vdx::mork::multilevel

extern "C" {

double amg_solve_rec(amg* ml, int k, vec* x, vec* b, int /*step*/) {
  vdx::mork::multilevel::AmgHierarchy h(ml);
  return vdx::mork::multilevel::guarded_cycle(h, k, x, b);
}

int amg_solve(amg* ml, vec* x, vec* b, vec* /*spare*/, int maxit, double tol) {
  vdx::mork::multilevel::AmgHierarchy h(ml);
  return vdx::mork::multilevel::guarded_iterate(h, x, b, maxit, tol, kIteration);
}

}  // extern "C"
