// The V-cycle of AMG with GMRES smoothing, and the stand-alone iteration.
#include "iterative/multilevel/amg_solution.h"

#include <sys/time.h>

#include <cmath>
#include <memory>

#include "iterative/krylov/solver.h"
#include "iterative/multilevel/aml_aggregation.h"
#include "iterative/precon/direct_solver.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

constexpr char kUnit[] = "src/MORK/corelib/amg_solution";
constexpr int kSmoothingSteps = 5;

using vdx::mork::multilevel::Owner;

void check_cycle(const amg* ml, int k, const vec* x, const vec* b) {
  VANDRIX_MORK_CHECK(ml != nullptr);
  VANDRIX_MORK_CHECK(ml->nlevels > 0);
  VANDRIX_MORK_CHECK(k >= 0 && k < ml->nlevels);
  VANDRIX_MORK_CHECK(x != nullptr && b != nullptr);
  VANDRIX_MORK_CHECK(x->is_complex == 0 && b->is_complex == 0);
  const std::int64_t m = ml->levels[k].A->m;
  VANDRIX_MORK_CHECK(x->n == m && b->n == m);
}

struct PreconRelease {
  void operator()(precon* P) const noexcept { precon_free(P, -1); }
};
struct SolverRelease {
  void operator()(solver* S) const noexcept { solver_free(S); }
};

// Five steps of DIAG-preconditioned GMRES on A x = b from the current x.
void smooth(smat* A, vec* x, vec* b) {
  std::unique_ptr<precon, PreconRelease> D(precon_new_by_name("DIAG"));
  VANDRIX_MORK_CHECK(D != nullptr);
  VANDRIX_MORK_CHECK(vdx::mork::setup_precon(D.get(), A) != 0);
  std::unique_ptr<solver, SolverRelease> S(solver_new("GMRES"));
  VANDRIX_MORK_CHECK(S != nullptr);
  solver_set_maxiter(S.get(), kSmoothingSteps);
  solver_set_precon(S.get(), D.get());
  VANDRIX_MORK_CHECK(vdx::mork::solver_run(S.get(), A, x, b) >= 0);
}

double cycle(amg* ml, int k, vec* x, vec* b) {
  amg_level& L = ml->levels[k];
  if (k >= ml->nlevels - 1) {
    if (L.A->m > 0) VANDRIX_MORK_CHECK(direct_solve(L.direct, x, b) == 0);
    return 0.0;
  }
  _mork_print_iter_msg("GMRES pre-smoothing on level %d of %d ...", k + 1, ml->nlevels);
  smooth(L.A, x, b);
  Owner<vec> r(smat_calc_residual(nullptr, L.A, x, b));
  const double norm = vec_euclid_norm(r.get());
  vec_permute(r.get(), L.perm);
  Owner<vec> bc(smat_vecmul(nullptr, L.R, r.get()));
  Owner<vec> xc(vec_new_zero(L.nc, 0));
  cycle(ml, k + 1, xc.get(), bc.get());
  Owner<vec> t(smat_vecmul(nullptr, L.P, xc.get()));
  vec_permute_inverse(t.get(), L.perm);
  for (std::int32_t i = 0; i < x->n; ++i) x->v[i] += t->v[i];
  _mork_print_iter_msg("GMRES  post-smoothing on level %d of %d ...", k + 1, ml->nlevels);
  smooth(L.A, x, b);
  return norm;
}

int iterate(amg* ml, vec* x, vec* b, int maxit, double tol) {
  check_cycle(ml, 0, x, b);
  double nb = vec_euclid_norm(b);
  if (nb == 0.0) nb = 1.0;
  vdx::mork::debug_line(kUnit, "Start solving AMG ... ");
  timeval t;
  start_timing(&t);
  double rel;
  {
    Owner<vec> r(smat_calc_residual(nullptr, ml->levels[0].A, x, b));
    rel = vec_euclid_norm(r.get()) / nb;
  }
  int step = 0;
  double res = 0.0;
  do {
    ++step;
    res = cycle(ml, 0, x, b);
    if (!std::isfinite(res)) {
      _mork_print_error_msg("AMG: the residual of cycle %d is not finite.", step);
      VANDRIX_MORK_CHECK(std::isfinite(res));
    }
    const double rel_new = res / nb;
    _mork_print_iter_msg("[AMG step %3d, rel. res.: %e, rate: %e]", step, rel_new, rel > 0.0 ? rel_new / rel : 0.0);
    rel = rel_new;
  } while (step < maxit && res > tol);
  _mork_print_iter_msg("[AMG iteration took %f secs.]", get_time_span(&t));
  return step;
}

}  // namespace

extern "C" {

double amg_solve_rec(amg* ml, int k, vec* x, vec* b, int /*step*/) {
  double norm = 0.0;
  const int error = vdx::mork::run_guarded([&] {
    check_cycle(ml, k, x, b);
    norm = cycle(ml, k, x, b);
  });
  return error != 0 ? static_cast<double>(error) : norm;
}

int amg_solve(amg* ml, vec* x, vec* b, vec* /*spare*/, int maxit, double tol) {
  int steps = 0;
  const int error = vdx::mork::run_guarded([&] { steps = iterate(ml, x, b, maxit, tol); });
  return error != 0 ? error : steps;
}

}  // extern "C"
