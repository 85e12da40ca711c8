// Smoothed aggregation SMAGGR: hierarchy set-up, V-cycle and the stand-alone iteration.
#include "iterative/multilevel/solver_smaggr.h"

#include <sys/time.h>

#include <cmath>
#include <vector>

#include "iterative/krylov/solver_gs.h"
#include "iterative/linalg/smat_filter.h"
#include "iterative/multilevel/aml_aggregation.h"
#include "iterative/multilevel/level_summary.h"
#include "iterative/precon/direct_solver.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

constexpr char kUnit[] = "src/MORK/corelib/solver_smaggr";

using vdx::mork::multilevel::Owner;

// A refused input: its error line is written; the set-up returns 0.
struct Refusal {};

void release_levels(smaggr* ml) noexcept {
  for (std::int32_t k = 0; ml->levels && k < ml->level_capacity; ++k) {
    smaggr_level& L = ml->levels[k];
    if (L.P) smat_free(L.P);
    if (L.R) smat_free(L.R);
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
  if (A->is_complex) {
    _mork_print_error_msg("SMAGGR: complex matrices are not supported.");
    throw Refusal{};
  }
  if (A->m != A->n) {
    _mork_print_error_msg("SMAGGR: the matrix (%ux%u) is not square.", A->m, A->n);
    throw Refusal{};
  }
  if (!A->a || !A->ia || (A->m > 0 && !A->ja) || !smat_is_consistent(A)) {
    _mork_print_error_msg("SMAGGR: the matrix is malformed or has no values.");
    throw Refusal{};
  }
  for (std::int64_t k = 0; k < A->ia[A->m]; ++k) {
    if (!std::isfinite(A->a[k])) {
      _mork_print_error_msg("SMAGGR: the matrix holds a non-finite value.");
      throw Refusal{};
    }
  }
  if (ml->max_levels < 1) {
    _mork_print_error_msg("SMAGGR: max_levels %d is below 1.", ml->max_levels);
    throw Refusal{};
  }
  if (bs < 1 || A->n % static_cast<std::uint32_t>(bs) != 0) {
    _mork_print_error_msg("SMAGGR: block size %d does not divide the order %u.", bs, A->n);
    throw Refusal{};
  }
}

// The prolongation smoothing divides by every diagonal of a level it coarsens.
void check_diagonals(const smat* A, int k) {
  bool zero = false;
  const std::int64_t row = aml_prolong_refusal(A, &zero);
  if (row < 0) return;
  _mork_print_error_msg("SMAGGR: row %lld of level %d has %s diagonal entry.", static_cast<long long>(row), k,
                        zero ? "a zero" : "no stored");
  throw Refusal{};
}

// Level k -> level k + 1: aggregation, prolongation, restriction and the Galerkin product.
void coarsen(smaggr* ml, int k, int bs) {
  smaggr_level& L = ml->levels[k];
  smat* A = L.A;
  L.eps = ml->sparsify_fact * std::pow(ml->sparsify_base, k);
  std::int32_t nagg = 0;
  Owner<smat> Pt;
  if (bs == 1) {
    Owner<perm> agg(aml_aggregate_vmb(A, &nagg, L.eps));
    Pt.reset(aml_build_tentative_prolong(A->m, static_cast<std::uint32_t>(nagg), agg.get()));
  } else {
    Owner<smat> S(smat_block_condense_max(A, static_cast<std::uint32_t>(bs)));
    Owner<perm> agg(aml_aggregate_vmb(S.get(), &nagg, L.eps));
    Pt.reset(aml_build_tentative_block_prolong(S->m, static_cast<std::uint32_t>(nagg), agg.get(),
                                               static_cast<std::uint32_t>(bs)));
  }
  L.P = aml_build_aggregate_vmb_prolong(A, Pt.get(), L.eps, ml->omega);
  Pt.reset();
  L.R = smat_copy_trans(L.P);
  smaggr_level& next = ml->levels[k + 1];
  next.A = smat_matmul3(L.R, A, L.P);
  next.owns_A = 1;
}

// Builds the hierarchy: 1, 0 after a refusal, or the direct solver's error code.
int setup(smaggr* ml, smat* A, int bs) {
  try {
    check_input(ml, A, bs);
  } catch (const Refusal&) {
    return 0;
  }
  timeval total;
  start_timing(&total);
  ml->levels = static_cast<smaggr_level*>(_mork_calloc(static_cast<std::size_t>(ml->max_levels), sizeof(smaggr_level)));
  ml->level_capacity = ml->max_levels;
  ml->bs = bs;
  smaggr_level& top = ml->levels[0];
  if (A->sym) {
    top.A = smat_copy_full_structure(A, 1, nullptr);
    top.owns_A = 1;
  } else {
    top.A = A;
  }
  ml->nlevels = 1;
  _mork_print_stat_msg("Setting up SMAGGR hierarchy,  bs: %d,  dim (%dx%d),  nnz: %d (%.2f%%)...", bs,
                       static_cast<int>(A->m), static_cast<int>(A->n), static_cast<int>(top.A->ia[A->m]),
                       vdx::mork::multilevel::density(top.A));
  _mork_print_stat_msg("%s", "");
  for (int k = 0; ml->max_levels > 1; ++k) {
    const smat* Ak = ml->levels[k].A;
    if (Ak->m == 0 || static_cast<std::int64_t>(Ak->m) <= ml->min_size) break;
    try {
      check_diagonals(Ak, k);
    } catch (const Refusal&) {
      return 0;
    }
    timeval t;
    start_timing(&t);
    coarsen(ml, k, bs);
    _mork_print_stat_msg("Coarse level (%d) setup took %f secs.", k, get_time_span(&t));
    ++ml->nlevels;
    if (k + 1 >= ml->max_levels - 1) break;
  }
  _mork_print_stat_msg("%s", "");
  smaggr_level& coarsest = ml->levels[ml->nlevels - 1];
  int code = 0;
  coarsest.direct = direct_factorize(coarsest.A, &code);
  if (!coarsest.direct) {
    _mork_print_error_msg("SMAGGR: the factorization of the coarsest level (%u) failed: %d.", coarsest.A->m, code);
    return code < 0 ? code : -1;
  }
  std::vector<const smat*> mats;
  for (int k = 0; k < ml->nlevels; ++k) mats.push_back(ml->levels[k].A);
  vdx::mork::multilevel::print_level_summary(mats, " Level %d: %6d x%6d (%3.0f%%),  nnz:%8d (%6.2f%%).");
  _mork_print_stat_msg("Coarse level setup took %f secs.", get_time_span(&total));
  return 1;
}

void check_cycle(const smaggr* ml, int k, const vec* x, const vec* b) {
  VANDRIX_MORK_CHECK(ml != nullptr);
  VANDRIX_MORK_CHECK(ml->nlevels > 0 && ml->levels != nullptr);
  VANDRIX_MORK_CHECK(k >= 0 && k < ml->nlevels);
  VANDRIX_MORK_CHECK(x != nullptr && b != nullptr);
  VANDRIX_MORK_CHECK(x->is_complex == 0 && b->is_complex == 0);
  const std::int64_t m = ml->levels[k].A->m;
  VANDRIX_MORK_CHECK(x->n == m && b->n == m);
}

void smooth(smat* A, vec* x, vec* b, int sweeps) {
  for (int s = 0; s < sweeps; ++s) VANDRIX_MORK_CHECK(sgs_iter(A, x, b) == 0);
}

double cycle(smaggr* ml, int k, vec* x, vec* b) {
  smaggr_level& L = ml->levels[k];
  if (k >= ml->nlevels - 1) {
    VANDRIX_MORK_CHECK(direct_solve(L.direct, x, b) == 0);
    return 0.0;
  }
  smooth(L.A, x, b, ml->pre_smooth);
  Owner<vec> r(smat_calc_residual(nullptr, L.A, x, b));
  const double norm = vec_euclid_norm(r.get());
  Owner<vec> bc(smat_vecmul(nullptr, L.R, r.get()));
  Owner<vec> xc(vec_new_zero(L.R->m, 0));
  cycle(ml, k + 1, xc.get(), bc.get());
  smat_vecaddmul(x, L.P, xc.get());
  smooth(L.A, x, b, ml->pst_smooth);
  return norm;
}

int iterate(smaggr* ml, vec* x, vec* b, int maxit, double tol) {
  check_cycle(ml, 0, x, b);
  // A NaN tolerance would end the run after one cycle as if it were met. A negative one asks for
  // maxit cycles, +Inf for one: both have a meaning and run.
  if (std::isnan(tol)) {
    _mork_print_error_msg("SMAGGR: the tolerance is NaN.");
    VANDRIX_MORK_CHECK(!std::isnan(tol));
  }
  double nb = vec_euclid_norm(b);
  if (nb == 0.0) nb = 1.0;
  vdx::mork::debug_line(kUnit, "Start solving with SMOOTHED AGGREGATION ... ");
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
    res = cycle(ml, 0, x, b);
    ++step;
    if (!std::isfinite(res)) {
      _mork_print_error_msg("SMAGGR: the residual of cycle %d is not finite.", step);
      VANDRIX_MORK_CHECK(std::isfinite(res));
    }
    const double rel_new = res / nb;
    _mork_print_iter_msg("[SMAGGR step %3d, rel. res.: %e, rate: %e]", step, rel_new, rel_new / rel);
    rel = rel_new;
  } while (step < maxit && res > tol);
  _mork_print_iter_msg("[SMAGGR took %f secs.]", get_time_span(&t));
  return step;
}

}  // namespace

extern "C" {

smaggr* smaggr_new() {
  return vdx::mork::guarded<smaggr*>(nullptr, [] {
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

int smaggr_setup_matrix(smaggr* ml, smat* A, int bs) {
  if (!ml || !A) {
    _mork_print_error_msg("SMAGGR: set-up without a record or a matrix.");
    return 0;
  }
  release_levels(ml);
  int result = 0;
  const int error = vdx::mork::run_guarded([&] { result = setup(ml, A, bs); });
  if (error != 0) result = error;
  if (result != 1) release_levels(ml);
  return result;
}

double smaggr_solve_rec(smaggr* ml, int k, vec* x, vec* b) {
  double norm = 0.0;
  const int error = vdx::mork::run_guarded([&] {
    check_cycle(ml, k, x, b);
    norm = cycle(ml, k, x, b);
  });
  return error != 0 ? static_cast<double>(error) : norm;
}

int smaggr_solve(smaggr* ml, vec* x, vec* b, vec* /*spare*/, int maxit, double tol) {
  int steps = 0;
  const int error = vdx::mork::run_guarded([&] { steps = iterate(ml, x, b, maxit, tol); });
  return error != 0 ? error : steps;
}

void smaggr_free(smaggr* ml) {
  if (!ml) return;
  release_levels(ml);
  _mork_free(ml);
}

}  // extern "C"
