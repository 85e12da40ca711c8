// The multilevel hierarchy's V-cycle, stand-alone iteration and set-up closing lines.
#include "iterative/multilevel/multilevel_hierarchy.h"

#include <sys/time.h>

#include <cmath>

#include "iterative/runtime/mork_runtime.h"

namespace vdx::mork::multilevel {

// P maps into the order its rows are stored in. For natural and permuted hierarchies that is
// already the order of x here, so the product is added in place. For operators x stays in the
// level's own order, and a temporary has to carry the product back first.
void Hierarchy::correct(std::int32_t /*k*/, const Level& L, vec* x, const vec* /*r*/, const vec* xc) {
  if (order_ != LevelOrder::operators) {
    smat_vecaddmul(x, L.P, xc);
    return;
  }
  // t := P x_c in the permuted order, taken back to the level's before it is added.
  Owner<vec> t(smat_vecmul(nullptr, L.P, xc));
  vec_permute_inverse(t.get(), L.perm);
  for (std::int32_t i = 0; i < x->n; ++i) x->v[i] += t->v[i];
}

// The checks go from general to specific: level k is read only once k is known to be in range, and
// x and b only once they are known not to be null.
void check_cycle(const Hierarchy& h, std::int32_t k, const vec* x, const vec* b) {
  VANDRIX_MORK_CHECK(h.nlevels() > 0);
  VANDRIX_MORK_CHECK(k >= 0 && k < h.nlevels());
  VANDRIX_MORK_CHECK(x != nullptr && b != nullptr);
  VANDRIX_MORK_CHECK(x->is_complex == 0 && b->is_complex == 0);
  const std::int64_t m = h.level(k).A->m;
  VANDRIX_MORK_CHECK(x->n == m && b->n == m);
}

namespace {

// x := A^-1 b on the coarsest level (nothing for an empty level that has no factorization).
void coarse_solve(const Hierarchy& h, const Level& L, vec* x, vec* b, const char* coarse_failure) {
  // An empty level that does have a factorization still goes through the direct solve.
  if (L.A->m == 0 && !L.direct) return;
  const int error = direct_solve(L.direct, x, b);
  if (error == 0) return;
  if (coarse_failure) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    _mork_print_error_msg(coarse_failure, error);
#pragma GCC diagnostic pop
  }
  // The error line above is optional, but the failure is raised either way, so a cycle does not
  // carry on with an unsolved coarse system.
  check_failed("direct_solve(direct, x, b) == 0", h.cycle_name(), __FILE__, __LINE__);
}

}  // namespace

double cycle(Hierarchy& h, std::int32_t k, vec* x, vec* b, const char* coarse_failure) {
  const Level L = h.level(k);
  // The coarsest level returns before any permutation, so its direct solve takes x and b in that
  // level's own order.
  if (k >= h.nlevels() - 1) {
    coarse_solve(h, L, x, b, coarse_failure);
    return 0.0;
  }
  const bool permuted = h.order() == LevelOrder::permuted;
  // x and b are the caller's vectors, permuted in place. Both must be turned back at the end, b as
  // well, because iterate passes the same b to the next cycle.
  if (permuted) {
    vec_permute(x, L.perm);
    vec_permute(b, L.perm);
  }
  h.pre_smooth(k, L, x, b);
  // r = b - A x, b_c = R r, x_c = 0, the coarse cycle, the correction.
  Owner<vec> r(smat_calc_residual(nullptr, L.A, x, b));
  // The norm is taken before the coarse correction, so the value returned does not yet show what
  // this cycle's correction and post-smoothing gain.
  const double norm = vec_euclid_norm(r.get());
  if (h.order() == LevelOrder::operators) vec_permute(r.get(), L.perm);
  Owner<vec> bc(smat_vecmul(nullptr, L.R, r.get()));
  Owner<vec> xc(vec_new_zero(L.nc, 0));
  // This recursive call overwrites bc and xc only. The residual r stays intact for correct, which
  // may need it.
  cycle(h, k + 1, xc.get(), bc.get(), coarse_failure);
  h.correct(k, L, x, r.get(), xc.get());
  // The residual is freed once the correction has used it, before the post-smoothing allocates
  // work vectors of its own.
  r.reset();
  h.post_smooth(k, L, x, b);
  if (permuted) {
    vec_permute_inverse(x, L.perm);
    vec_permute_inverse(b, L.perm);
  }
  return norm;
}

int iterate(Hierarchy& h, vec* x, vec* b, int maxit, double tol, const IterationRule& rule) {
  check_cycle(h, 0, x, b);
  // A NaN tolerance would end the run after one cycle as if it were met.
  if (rule.refuses_nan_tol && std::isnan(tol)) {
    _mork_print_error_msg("%s: the tolerance is NaN.", rule.name);
    VANDRIX_MORK_CHECK(!std::isnan(tol));
  }
  double nb = vec_euclid_norm(b);
  // With b = 0 the relative residuals become absolute ones, and the division by zero is avoided.
  if (nb == 0.0) nb = 1.0;
  debug_line(rule.unit, rule.start);
  timeval t;
  start_timing(&t);
  double rel;
  {
    // This residual of the start vector only serves as the denominator of the first step's rate.
    Owner<vec> r(smat_calc_residual(nullptr, h.level(0).A, x, b));
    rel = vec_euclid_norm(r.get()) / nb;
  }
  int step = 0;
  double res = 0.0;
  // The body runs before the test, so even maxit = 0 gives one cycle. A hierarchy of a single
  // level returns 0 from cycle, so with tol >= 0 it stops after its one direct solve.
  do {
    res = cycle(h, 0, x, b);
    ++step;
    if (!std::isfinite(res)) {
      _mork_print_error_msg("%s: the residual of cycle %d is not finite.", rule.name, step);
      VANDRIX_MORK_CHECK(std::isfinite(res));
    }
    const double rel_new = res / nb;
    // A rate is this step's relative residual over the previous one: 1e-3 after 1e-2 prints 0.1.
    const double rate = rule.rate_zero_at_exact && !(rel > 0.0) ? 0.0 : rel_new / rel;
    _mork_print_iter_msg("[%s step %3d, rel. res.: %e, rate: %e]", rule.name, step, rel_new, rate);
    rel = rel_new;
  } while (step < maxit && res > tol);
  _mork_print_iter_msg("[%s took %f secs.]", rule.took, get_time_span(&t));
  return step;
}

// Without symmetric storage the result is the caller's own pointer. *owns is then 0, and the
// hierarchy must not free it.
smat* top_level_matrix(smat* A, std::int32_t* owns) {
  *owns = A->sym ? 1 : 0;
  return A->sym ? smat_copy_full_structure(A, 1, nullptr) : A;
}

// The failure codes are negative and a norm is not, so the caller can tell them apart by sign.
double guarded_cycle(Hierarchy& h, std::int32_t k, vec* x, vec* b) {
  double norm = 0.0;
  const int error = run_guarded([&] {
    check_cycle(h, k, x, b);
    norm = cycle(h, k, x, b);
  });
  return error != 0 ? static_cast<double>(error) : norm;
}

int guarded_iterate(Hierarchy& h, vec* x, vec* b, int maxit, double tol, const IterationRule& rule) {
  int steps = 0;
  const int error = run_guarded([&] { steps = iterate(h, x, b, maxit, tol, rule); });
  return error != 0 ? error : steps;
}

bool refuses_kind(const char* name, const smat* A) {
  if (A->is_complex) {
    _mork_print_error_msg("%s: complex matrices are not supported.", name);
    return true;
  }
  if (A->m != A->n) {
    _mork_print_error_msg("%s: the matrix (%ux%u) is not square.", name, A->m, A->n);
    return true;
  }
  return false;
}

bool refuses_block_size(const char* name, const smat* A, int bs) {
  // The test bs >= 1 comes first and keeps the remainder from dividing by zero. Order 12 with bs 5
  // leaves 2 and is refused.
  if (bs >= 1 && A->n % static_cast<std::uint32_t>(bs) == 0) return false;
  _mork_print_error_msg("%s: block size %d does not divide the order %u.", name, bs, A->n);
  return true;
}

bool refuses_values(const char* name, const smat* A, bool* nonzero) {
  // An empty matrix may come without column indices. A refusal here leaves *nonzero unwritten,
  // unlike the one in the loop below.
  if (!A->a || !A->ia || (A->m > 0 && !A->ja) || !smat_is_consistent(A)) {
    _mork_print_error_msg("%s: the matrix is malformed or has no values.", name);
    return true;
  }
  bool any = false;
  for (std::int64_t k = 0; k < A->ia[A->m]; ++k) {
    if (!std::isfinite(A->a[k])) {
      _mork_print_error_msg("%s: the matrix holds a non-finite value.", name);
      if (nonzero) *nonzero = any;
      return true;
    }
    any = any || A->a[k] != 0.0;
  }
  if (nonzero) *nonzero = any;
  return false;
}

int factorize_coarsest(const char* name, smat* A, direct_factorization** direct) {
  int code = 0;
  *direct = direct_factorize(A, &code);
  if (*direct) return 1;
  _mork_print_error_msg("%s: the factorization of the coarsest level (%u) failed: %d.", name, A->m, code);
  // A code of 0 or more is replaced, since 1 is the success value and guarded_setup keeps the
  // hierarchy on it.
  return code < 0 ? code : -1;
}

double density(const smat* A) {
  const double mn = static_cast<double>(A->m) * static_cast<double>(A->n);
  return mn > 0.0 ? 100.0 * static_cast<double>(A->ia[A->m]) / mn : 0.0;
}

void print_level_summary(const Hierarchy& h, const char* line) {
  _mork_print_stat_msg("%s", "");
  _mork_print_stat_msg(" Level Summary:");
  _mork_print_stat_msg(" ==============");
  _mork_print_stat_msg("%s", "");
  // Level 0 is asked for only when it exists; n0 = 0 then also guards the percentage below.
  const double n0 = h.nlevels() > 0 ? static_cast<double>(h.level(0).A->n) : 0.0;
  for (std::int32_t k = 0; k < h.nlevels(); ++k) {
    const smat* Ak = h.level(k).A;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    _mork_print_stat_msg(line, static_cast<int>(k), static_cast<int>(Ak->m), static_cast<int>(Ak->n),
                         n0 > 0.0 ? 100.0 * Ak->m / n0 : 0.0, static_cast<int>(Ak->ia[Ak->m]), density(Ak));
#pragma GCC diagnostic pop
  }
  _mork_print_stat_msg("%s", "");
}

}  // namespace vdx::mork::multilevel
