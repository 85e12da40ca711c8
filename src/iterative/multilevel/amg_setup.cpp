// Classical algebraic multigrid AMG: the set-up of the level hierarchy and its release.
#include "iterative/multilevel/amg_setup.h"

#include <sys/time.h>

#include <cmath>

#include "iterative/linalg/smat_blocks.h"
#include "iterative/linalg/smat_filter.h"
#include "iterative/multilevel/amg_interpolation.h"
#include "iterative/multilevel/amg_solution.h"
#include "iterative/multilevel/aml_coarsen.h"
#include "iterative/multilevel/aml_norms.h"
#include "iterative/precon/direct_solver.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

using vdx::mork::multilevel::Grown;
using vdx::mork::multilevel::Owner;

// A refused input: its error line is written; the set-up returns 0.
struct Refusal {};

// Walks the whole fixed array instead of the first nlevels entries, because a coarsening that
// stops midway can leave matrices in a level not yet counted. Resetting each level to null
// pointers makes a repeated call harmless.
void release_levels(amg* ml) noexcept {
  for (amg_level& L : ml->levels) {
    if (L.R) smat_free(L.R);
    if (L.P) smat_free(L.P);
    if (L.A_ff) smat_free(L.A_ff);
    if (L.A_fc) smat_free(L.A_fc);
    if (L.perm) perm_free(L.perm);
    if (L.direct) direct_free(L.direct);
    // Level 0 may hold the caller's own matrix, which must survive the hierarchy.
    if (L.owns_A && L.A) smat_free(L.A);
    L = amg_level{};
  }
  ml->nlevels = 0;
}

// Refuses input that the set-up cannot take, before anything is built.
void check_input(const amg* ml, const smat* A, int bs) {
  using namespace vdx::mork::multilevel;
  // Filled in by refuses_values, the last test of the chain, and so only meaningful once the
  // earlier tests have passed.
  bool nonzero = false;
  if (refuses_kind("AMG", A) || refuses_block_size("AMG", A, bs) || refuses_values("AMG", A, &nonzero)) throw Refusal{};
  // The cycle smooths with GMRES runs, which a zero operator cannot take a step with.
  if (A->m > 0 && !nonzero) {
    _mork_print_error_msg("AMG: the matrix has no nonzero value.");
    throw Refusal{};
  }
  // The upper bound is the length of the levels array inside the record.
  if (ml->max_levels < 1 || ml->max_levels > kAmgMaxLevels) {
    _mork_print_error_msg("AMG: max_levels %d is outside 1..%d.", ml->max_levels, kAmgMaxLevels);
    throw Refusal{};
  }
}

// Level k -> level k + 1: splitting, permutation, interpolation, R, P and R A P.
void coarsen(amg* ml, int k, int bs) {
  // Results that belong to the level go into L as soon as they exist, where release_levels finds
  // them after a failure; temporaries stay in Owner objects.
  amg_level& L = ml->levels[k];
  const smat* A = L.A;
  const auto ubs = static_cast<std::uint32_t>(bs);
  Owner<perm> marks;
  if (bs > 1) {
    // With blocks, the splitting runs on a matrix with one row per node, so the variables of a
    // node become C or F together.
    Owner<smat> S(smat_block_condense_max(A, ubs));
    marks.reset(aml_coarsen_rs(S.get(), ml->strong_neg));
    save_level_mat(S.get(), "amg_level_cond_%d.csrd", k);
  } else {
    marks.reset(aml_coarsen_rs(A, ml->strong_neg));
  }
  std::uint32_t nc = 0;
  // The block size turns the node marks back into a permutation of single variables, and nc counts
  // variables as well.
  L.perm = aml_get_block_coarsening_permutation(marks.get(), &nc, ubs);
  L.nc = nc;
  std::int32_t rl = 0, rh = 0;
  perm_range(L.perm, &rl, &rh);
  VANDRIX_MORK_CHECK(L.perm->n == 0 || rl >= 0);
  _mork_print_stat_msg("Coarsening perm (coarse_size: %d, rl: %d, rh: %d):", static_cast<int>(nc), rl, rh);
  marks.reset();
  _mork_print_stat_msg("%s", "");
  _mork_print_stat_msg("Setting up level %d (%dx%d) ...", k + 1, static_cast<int>(nc), static_cast<int>(nc));
  // In the permuted copy the F variables come first. For order 10 with nc = 4, nf is 6, A_ff is 6
  // x 6 and A_fc is 6 x 4.
  Owner<smat> Ap(smat_copy_permute(A, L.perm));
  vdx::mork::debug_line("src/MORK/corelib/amg_setup", "Splitting matrix ... ");
  const std::uint32_t nf = A->m - nc;
  smat_fc_split(Ap.get(), nf, &L.A_ff, &L.A_fc, nullptr, nullptr);
  Owner<smat> W;
  if (bs <= 1) {
    // Measured on the permuted matrix, so that entry j belongs to F row j; norms taken from A
    // would be in the old order.
    Owner<vec> w(neg_row_inf_norms(Ap.get()));
    W.reset(rs_standard_interpolation(L.A_ff, L.A_fc, w.get(), ml->strong_neg, ml->strong_pos));
  } else {
    Owner<vec> w;
    {
      // Condensed again, since the earlier condensed matrix had the unpermuted node order. The
      // inner scope frees it before the interpolation starts.
      Owner<smat> S(smat_block_condense_max(Ap.get(), ubs));
      w.reset(smat_row_inf_norms(S.get()));
    }
    W.reset(amg_block_interpolation(L.A_ff, L.A_fc, w.get(), bs, w.get(), ml->strong_neg));
  }
  // A coarse variable takes its own value, hence the identity. It is appended last because the C
  // variables come last in Ap: with order 10 and nc = 4, W is 6 x 4, R is 4 x 10 and P is 10 x 4.
  Owner<smat> I(smat_ident(nc));
  Owner<smat> R(smat_copy_trans(W.get()));
  smat_append_col(R.get(), I.get());
  Owner<smat> P(smat_copy(W.get()));
  smat_append_row(P.get(), I.get());
  amg_level& next = ml->levels[k + 1];
  // Uses Ap, not A, because R and P are in the permuted order.
  next.A = smat_matmul3(R.get(), Ap.get(), P.get());
  next.owns_A = 1;
  // R and P pass to the level only after the product has succeeded; until then their owners free
  // them.
  L.R = R.release();
  L.P = P.release();
}

// Builds the hierarchy: 1, 0 after a refusal, or the direct solver's error code.
int setup(amg* ml, smat* A, int bs) {
  try {
    check_input(ml, A, bs);
  } catch (const Refusal&) {
    return 0;
  }
  timeval total;
  start_timing(&total);
  ml->bs = bs;
  amg_level& top = ml->levels[0];
  top.A = vdx::mork::multilevel::top_level_matrix(A, &top.owns_A);
  ml->nlevels = 1;
  _mork_print_stat_msg("Setting up level hierarchy; (%dx%d) nnz: %d (%f%%)...", static_cast<int>(A->m),
                       static_cast<int>(A->n), static_cast<int>(top.A->ia[A->m]),
                       vdx::mork::multilevel::density(top.A));
  const int grown = vdx::mork::multilevel::grow_levels(ml->max_levels, ml->nlevels, [&](int k) {
    // The product is formed in 64 bits so that a large min_size times bs cannot overflow. With
    // min_size 200 and bs = 3, order 600 is the coarsest level, while 603 is coarsened further.
    const smat* Ak = ml->levels[k].A;
    if (Ak->m == 0 || static_cast<std::int64_t>(Ak->m) <= static_cast<std::int64_t>(ml->min_size) * bs)
      return Grown::coarsest;
    timeval t;
    start_timing(&t);
    _mork_print_stat_msg("%s", "");
    try {
      coarsen(ml, k, bs);
    } catch (const AmgSingularRow& row) {
      _mork_print_error_msg("AMG: level %d cannot be interpolated (F row %u).", k, row.row);
      return Grown::refused;
    }
    _mork_print_stat_msg("Coarse level (%d) setup took %f secs.", k, get_time_span(&t));
    return Grown::grown;
  });
  if (!grown) return 0;
  _mork_print_stat_msg("%s", "");
  _mork_print_stat_msg("Factorizing coarse grid matrix ...");
  amg_level& coarsest = ml->levels[ml->nlevels - 1];
  // An empty matrix has nothing to factorize; its direct pointer stays null.
  if (coarsest.A->m > 0) {
    const int factorized = vdx::mork::multilevel::factorize_coarsest("AMG", coarsest.A, &coarsest.direct);
    // Codes other than 1 go unchanged to the caller of the set-up.
    if (factorized != 1) return factorized;
  }
  vdx::mork::multilevel::print_level_summary(vdx::mork::multilevel::AmgHierarchy(ml),
                                             " Level %d: %7d x%7d (%3.0f%%),  nnz:%9d (%6.2f%%).");
  _mork_print_stat_msg("Coarse level setup took %f secs.", get_time_span(&total));
  return 1;
}

}  // namespace

void save_level_mat(const smat* /*S*/, const char* /*name_pattern*/, int /*level*/) noexcept {}

extern "C" {

amg* amg_new() {
  return vdx::mork::guarded<amg*>(nullptr, [] {
    // The zeroed memory matters beyond the parameters: release_levels tests the level pointers of
    // the whole array, even on a record that was never set up.
    auto* ml = static_cast<amg*>(_mork_calloc(1, sizeof(amg)));
    ml->max_levels = 4;
    ml->min_size = 200;
    ml->strong_pos = 0.5;
    ml->strong_neg = 0.25;
    ml->pre_smooth = 2;
    ml->pst_smooth = 2;
    ml->nlevels = 0;
    ml->bs = 1;
    return ml;
  });
}

int amg_setup_matrix(amg* ml, smat* A, int bs) {
  // setup returns early without clearing what it has built, so release_levels is passed along to
  // drop the levels.
  return vdx::mork::multilevel::guarded_setup("AMG", ml, A, release_levels, [&] { return setup(ml, A, bs); });
}

void amg_free(amg* ml) {
  if (!ml) return;
  // The levels are stored inside the record, so they have to be released before it.
  release_levels(ml);
  _mork_free(ml);
}

}  // extern "C"
