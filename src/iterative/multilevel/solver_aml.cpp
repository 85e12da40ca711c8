// The algebraic multilevel method AML: set-up of the hierarchy, the cycle and the one-shot
// solve.
#include "iterative/multilevel/solver_aml.h"

#include <cmath>
#include <memory>

#include "iterative/krylov/solver_gs.h"
#include "iterative/linalg/smat_blocks.h"
#include "iterative/linalg/smat_filter.h"
#include "iterative/multilevel/indset_reorder.h"
#include "iterative/multilevel/multilevel_hierarchy.h"
#include "iterative/runtime/mork_runtime.h"

// A parameter's value is its index in these tables, so a new method has to be added at the
// position that the switches and tests below use for it.
const char* const aml_projection_method_names[2] = {"PROJECTION_GALERKIN", "PROJECTION_LEFT_SCHUR"};
const char* const aml_coarsening_method_names[2] = {"COARSENING_IS_GREEDY", "COARSENING_BLOCK_IS"};
const char* const aml_aff_inversion_method_names[1] = {"AFF_INVERSION_DIAG"};
const char* const aml_smoothing_method_names[3] = {"SMOOTHING_NONE", "SMOOTHING_ILUT", "SMOOTHING_GS"};
const char* const aml_correction_method_names[2] = {"CORRECTION_AMG", "CORRECTION_ML_LU"};

namespace {

constexpr char kUnit[] = "src/MORK/corelib/solver_aml";
using vdx::mork::debug_line;

// The library's coarsest factorization, without its error code.
direct_factorization* factorize_coarse(smat* A) { return direct_factorize(A); }
// One pointer serves the whole process: a replacement set through set_coarse_factorize acts on the
// set-ups that follow it, whichever record they belong to.
vdx::mork::aml_testing::CoarseFactorize coarse_factorize = factorize_coarse;

using vdx::mork::multilevel::Grown;
using vdx::mork::multilevel::Level;
using vdx::mork::multilevel::LevelOrder;
using SmatOwner = vdx::mork::multilevel::Owner<smat>;
using VecOwner = vdx::mork::multilevel::Owner<vec>;
using PermOwner = vdx::mork::multilevel::Owner<perm>;
struct PreconFree {
  void operator()(precon* P) const noexcept { precon_free(P, 0); }
};
using PreconOwner = std::unique_ptr<precon, PreconFree>;

template <std::size_t N>
const char* name_of(const char* const (&names)[N], std::int32_t value) {
  // The sign is tested before the cast, because -1 as a size_t would be a huge index. The upper
  // bound follows the table's own length N.
  return value >= 0 && static_cast<std::size_t>(value) < N ? names[value] : "unknown";
}

void free_matrix(smat*& A) noexcept {
  if (A) smat_free(A);
  A = nullptr;
}

// Everything a level built, the level record kept empty (its parameters stay).
void clear_level(aml_level* L) noexcept {
  // Only an owned matrix is freed. Level 0 may still point to the caller's A, which has to survive
  // the release.
  if (L->owns_A) free_matrix(L->A);
  L->A = nullptr;
  L->owns_A = 0;
  free_matrix(L->R);
  free_matrix(L->P);
  free_matrix(L->Pf);
  free_matrix(L->A_ff);
  free_matrix(L->A_fc);
  free_matrix(L->A_cf);
  free_matrix(L->A_cc);
  free_matrix(L->inv);
  if (L->smoother) precon_free(L->smoother, 0);
  L->smoother = nullptr;
  perm_free(L->perm);
  L->perm = nullptr;
  if (L->direct) direct_free(L->direct);
  L->direct = nullptr;
  L->nc = 0;
}

void clear_levels(aml* ml) noexcept {
  // The walk covers the records made rather than nlevels, because coarsen_level stores the matrix
  // of level k + 1 before grow_levels counts that level.
  for (std::int32_t k = 0; k < ml->levels_made; ++k)
    if (ml->levels[k]) clear_level(ml->levels[k]);
  ml->nlevels = 0;
}

// -(A B), released operands untouched.
smat* neg_product(const smat* A, const smat* B) {
  smat* C = smat_matmul(A, B);
  // The sign is put into the product itself, so R' and P' already carry the minus and the coarse
  // matrix is formed by additions alone.
  smat_scale_scalar(C, -1.0);
  return C;
}

// The refusals that need no level: 1 when the parameters and A are fit for a set-up.
int parameters_fit(const aml* ml, const smat* A) {
  const aml_param* p = ml->param;
  if (A->m != A->n || A->is_complex || !A->a) {
    _mork_print_error_msg("AML needs a square real matrix with values (%dx%d).", static_cast<int>(A->m),
                          static_cast<int>(A->n));
    return 0;
  }
  if (p->projection_method != 0 && p->projection_method != 1) {
    _mork_print_error_msg("Projection method unknown: %d", p->projection_method);
    return 0;
  }
  if (p->aff_inversion_method != 0) {
    _mork_print_error_msg("Inversion method unknown: %d", p->aff_inversion_method);
    return 0;
  }
  // The block size matters only to the block independent set, so other coarsenings ignore it.
  // Checking it here gives a refusal with a message instead of the failure the reordering would
  // raise.
  if (p->coarsening_method == 1 &&
      (p->coarsening_bis_bsize < 1 || p->coarsening_bis_bsize > static_cast<std::int32_t>(kIndsetMaxBlock))) {
    _mork_print_error_msg("Block size of the block independent set outside 1..%d: %d",
                          static_cast<int>(kIndsetMaxBlock), p->coarsening_bis_bsize);
    return 0;
  }
  if (ml->max_levels < 1) {
    _mork_print_error_msg("AML needs at least one level (max_levels %d).", ml->max_levels);
    return 0;
  }
  return 1;
}

// The level table grown to max_levels records (a creator may raise max_levels after aml_new).
void make_levels(aml* ml) {
  // The table only grows. Lowering max_levels keeps the surplus records, which clear_levels and
  // aml_free still reach through levels_made.
  if (ml->levels_made >= ml->max_levels) return;
  ml->levels = static_cast<aml_level**>(_mork_realloc(ml->levels, ml->max_levels, sizeof(aml_level*)));
  for (std::int32_t k = ml->levels_made; k < ml->max_levels; ++k) {
    ml->levels[k] = static_cast<aml_level*>(_mork_calloc(1, sizeof(aml_level)));
    // The records share the one parameter block, so aml_free releases it once through ml and not
    // once per level.
    ml->levels[k]->param = ml->param;
    // The count moves on only after its record is stored. If a later allocation fails, aml_free
    // sees initialized slots only.
    ml->levels_made = k + 1;
  }
}

// The first row of A that stores no diagonal entry, or -1.
std::int64_t row_without_diagonal(const smat* A) {
  for (std::int64_t i = 0; i < A->m; ++i) {
    bool found = false;
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1] && !found; ++k) found = A->ja[k] == i;
    if (!found) return i;
  }
  return -1;
}

// D^-1 of the F-F block as a diagonal matrix, or null after the error line when a row of it
// has no usable diagonal (none stored, zero or not finite).
smat* inverted_diagonal(const smat* A_ff, std::int32_t level) {
  VANDRIX_MORK_CHECK(A_ff->m == A_ff->n);
  const std::uint32_t nf = A_ff->m;
  SmatOwner inv(smat_new_nnz(nf, nf, nf, 0));
  std::uint32_t nnz = 0;
  inv->ia[0] = 0;
  for (std::uint32_t j = 0; j < nf; ++j) {
    double d = 0.0;
    bool found = false;
    for (std::int64_t k = A_ff->ia[j]; k < A_ff->ia[j + 1]; ++k)
      if (A_ff->ja[k] == static_cast<std::int32_t>(j)) {
        d = A_ff->a[k];
        found = true;
      }
    // Testing the quotient rather than d also refuses tiny values: for d = 1e-310, 1/d overflows
    // to infinity.
    if (!found || d == 0.0 || !std::isfinite(1.0 / d)) {
      _mork_print_error_msg("Level %d: fine variable %d has %s diagonal entry (inv->nnz == inv->m).",
                            static_cast<int>(level), static_cast<int>(j), found ? "a zero or non-finite" : "no");
      return nullptr;
    }
    inv->ja[nnz] = static_cast<std::int32_t>(j);
    inv->a[nnz] = 1.0 / d;
    // Each row holds exactly one entry, so the row pointers count up by one: nf = 3 gives 0, 1, 2,
    // 3.
    inv->ia[j + 1] = static_cast<std::int32_t>(++nnz);
  }
  return inv.release();
}

// Builds level k + 1 from level k; 0 after a refusal. Level k's A is coarsened (nc < m_k).
int coarsen_level(aml* ml, std::int32_t k, perm* p_raw, std::uint32_t nc) {
  aml_param* prm = ml->param;
  aml_level* L = ml->levels[k];
  aml_level* next = ml->levels[k + 1];
  // Ownership of the permutation is taken at once, so a failure before it reaches the level still
  // frees it.
  PermOwner p(p_raw);
  timeval t;
  start_timing(&t);
  // The permutation puts the fine variables first. With m = 10 and nc = 4, indices 0..5 are fine
  // and 6..9 coarse, and the split, the transfer operators and the correction rely on that.
  const std::uint32_t m = L->A->m, nf = m - nc;

  _mork_print_stat_msg("%s", "");
  _mork_print_stat_msg("Setting up level %d (%dx%d) ...", k + 1, static_cast<int>(nc), static_cast<int>(nc));
  // The permuted copy is complete before the old matrix is released. From here on the level owns
  // its A, even on level 0, where the caller's matrix is left unchanged.
  SmatOwner permuted(smat_copy_permute(L->A, p.get()));
  if (L->owns_A) smat_free(L->A);
  L->A = permuted.release();
  L->owns_A = 1;
  // Once stored in the level, the permutation and what follows are released by clear_levels when a
  // later step refuses.
  L->perm = p.release();
  L->nc = nc;

  debug_line(kUnit, "Setting up smoother ... ");
  // The smoother is built from the permuted matrix, so it has to come after the permutation. The
  // cycle hands it vectors in that same order.
  switch (prm->smoothing_method) {
    case 1: {
      debug_line(kUnit, "Setting up ILUT smoothing.");
      PreconOwner S(precon_new_by_name("ILUT"));
      if (!S) {
        _mork_print_error_msg("ILUT smoothing not available.");
        return 0;
      }
      // Fill and threshold must be in place before setup_precon, which builds the factors from
      // them.
      S->ipar[0] = prm->ilut_fill;
      S->dpar[0] = prm->ilut_thresh;
      if (!vdx::mork::setup_precon(S.get(), L->A)) {
        _mork_print_error_msg("Level %d: the ILUT smoother could not be set up.", static_cast<int>(k));
        return 0;
      }
      L->smoother = S.release();
      break;
    }
    case 2:
      // Gauss-Seidel sweeps work on the level matrix directly, so nothing is stored and
      // L->smoother stays null.
      _mork_print_error_msg("GS smoothing setup (=nothing).");
      break;
    case 0:
      debug_line(kUnit, "No smoothing ... ");
      break;
    default:
      _mork_print_error_msg("Smoothing method unknown: %d", prm->smoothing_method);
      break;
  }

  debug_line(kUnit, "Splitting matrix ... ");
  smat_fc_split(L->A, nf, &L->A_ff, &L->A_fc, &L->A_cf, &L->A_cc);
  L->inv = inverted_diagonal(L->A_ff, k);
  // The refusal leaves the four blocks in the level, and the release in aml_setup frees them.
  if (!L->inv) return 0;

  // R' = -A_cf D^-1, P' = -D^-1 A_fc.
  SmatOwner Rp(neg_product(L->A_cf, L->inv));
  SmatOwner Pp(neg_product(L->inv, L->A_fc));
  SmatOwner Ac;
  // Take A = [2 1; 1 3] with the first variable fine. Then R' = P' = -0.5, and the Galerkin sum is
  // 0.5 - 0.5 - 0.5 + 3 = 2.5. The other branch gives 3 - 0.5 = 2.5 as well. The two agree when
  // A_ff is diagonal; with off-diagonal entries in A_ff, only the Galerkin product takes them into
  // account.
  if (prm->projection_method == 0) {
    // A_c = R' (A_ff P') + R' A_fc + A_cf P' + A_cc, summed in this order.
    timeval tg;
    start_timing(&tg);
    SmatOwner s(smat_matmul3(Rp.get(), L->A_ff, Pp.get()));
    SmatOwner t2(smat_matmul(Rp.get(), L->A_fc));
    // The sum is built as a new matrix before reset frees the old one, so s is still valid while
    // smat_add reads it.
    s.reset(smat_add(s.get(), t2.get()));
    t2.reset(smat_matmul(L->A_cf, Pp.get()));
    s.reset(smat_add(s.get(), t2.get()));
    t2.reset();
    Ac.reset(smat_add(s.get(), L->A_cc));
    _mork_print_stat_msg("Calculating coarse level matrix took %f secs.", get_time_span(&tg));
  } else {
    // A_c = A_cc - A_cf D^-1 A_fc.
    SmatOwner s(smat_matmul(Rp.get(), L->A_fc));
    // Rp holds the minus sign already, so adding A_cc yields the difference.
    Ac.reset(smat_add(s.get(), L->A_cc));
  }

  _mork_print_stat_msg("Sparsifying matrix, threshold: %e ... ", prm->sparsify_fact);
  const double before = Ac->ia[Ac->m];
  // Thinning happens before the matrix becomes the next level, so further coarsening starts from
  // the thinned pattern and the fill of the products does not pile up from level to level.
  smat_sparsify_thresh_diag(Ac.get(), 0, prm->sparsify_fact);
  const std::int64_t nnz = Ac->ia[Ac->m];
  _mork_print_stat_msg("Sparsified nnz: %d  (%.2f%%) ... ", static_cast<int>(nnz),
                       before > 0 ? 100.0 * static_cast<double>(nnz) / before : 100.0);
  _mork_print_stat_msg("Coarse grid level %d: (%dx%d), nnz: %d (%f%%).", k + 1, static_cast<int>(nc),
                       static_cast<int>(nc), static_cast<int>(nnz),
                       nc ? 100.0 * static_cast<double>(nnz) / (static_cast<double>(nc) * nc) : 0.0);

  // Pf = P'; R = [R' I]; P = [P'; I].
  L->Pf = smat_copy(Pp.get());
  // The identity goes last in both operators because the coarse variables are last in the permuted
  // order. R grows from nc x nf to nc x m, and P from nf x nc to m x nc. Pf has to be copied
  // before this, since the append changes Pp itself.
  SmatOwner I(smat_ident(nc));
  smat_append_col(Rp.get(), I.get());
  smat_append_row(Pp.get(), I.get());
  L->R = Rp.release();
  L->P = Pp.release();
  // The new matrix is in the natural order of level k + 1. It is permuted only if that level is
  // coarsened in turn.
  next->A = Ac.release();
  next->owns_A = 1;
  _mork_print_stat_msg("Coarse level (%d) setup took %f secs.", k + 1, get_time_span(&t));
  return 1;
}

// A view of n entries of v from entry `from`.
vec view_of(const vec* v, std::uint32_t from, std::uint32_t n) {
  // The view shares the entries of v: writing through it changes v, it must not outlive v, and it
  // must not be passed to vec_free.
  vec w;
  vec_init(&w, n);
  w.v = v->v + from;
  return w;
}

// AML's hierarchy as the shared cycle reads it: x and b in each level's F-first order for the
// cycle, the level's smoothing before and after the correction, and the correction of its
// own, the block LU solve of the residual equation.
class AmlHierarchy final : public vdx::mork::multilevel::Hierarchy {
 public:
  explicit AmlHierarchy(aml* ml) noexcept : Hierarchy(LevelOrder::permuted), ml_(ml) {}
  // A null record counts as zero levels, so check_cycle refuses it before level() would
  // dereference it.
  std::int32_t nlevels() const override { return ml_ ? ml_->nlevels : 0; }
  Level level(std::int32_t k) const override {
    const aml_level* L = ml_->levels[k];
    return {L->A, L->R, L->P, L->nc, L->perm, L->direct};
  }
  void pre_smooth(std::int32_t k, const Level&, vec* x, vec* b) override {
    smoothing(ml_->levels[k], x, b, ml_->param->smoothing_method, ml_->param->pre_smooth);
  }
  void post_smooth(std::int32_t k, const Level&, vec* x, vec* b) override {
    smoothing(ml_->levels[k], x, b, ml_->param->smoothing_method, ml_->param->pst_smooth);
  }
  // The block LU solve of the residual equation added to x: x += [D^-1 r_F + Pf x_c; x_c].
  // From a zero start without pre-smoothing (r = b) this is x = [D^-1 b_F + Pf x_c; x_c].
  void correct(std::int32_t k, const Level& L, vec* x, const vec* r, const vec* xc) override {
    const std::int32_t method = ml_->param->correction_method;
    // An unknown method leaves x without a correction, and the cycle goes on to the
    // post-smoothing.
    if (method != 0 && method != 1) {
      _mork_print_error_msg("Correction method unknown: %d", method);
      return;
    }
    const aml_level* level = ml_->levels[k];
    const std::uint32_t nc = L.nc, nf = L.A->m - nc;
    // The fine part is gathered in a vector of its own, because x_F must keep the pre-smoothed
    // iterate until the sum is complete.
    VecOwner dF(vec_new(nf));
    vec rF = view_of(r, 0, nf), xF = view_of(x, 0, nf);
    // Take A = [2 1; 1 3], b = (3, 4) and x = 0. The restricted residual is -0.5 * 3 + 4 = 2.5 and
    // the coarse solve gives x_c = 2.5 / 2.5 = 1. The fine part is then 3 / 2 - 0.5 * 1 = 1, so x
    // = (1, 1), the exact solution.
    smat_vecmul(dF.get(), level->inv, &rF);
    smat_vecaddmul(dF.get(), level->Pf, xc);
    vec_add(&xF, &xF, dF.get());
    for (std::uint32_t i = 0; i < nc; ++i) x->v[nf + i] += xc->v[i];
  }
  const char* cycle_name() const override { return "aml_solve_rec"; }

 private:
  aml* ml_;
};

int build_hierarchy(aml* ml, smat* A) {
  aml_param* prm = ml->param;
  aml_level* L0 = ml->levels[0];
  // Level 0 borrows the caller's matrix. If the hierarchy ends at this level without being
  // expanded or permuted, the pointer stays in use, so A must outlive the hierarchy.
  L0->A = A;
  L0->owns_A = 0;
  // Level 0 is counted here, and grow_levels adds one for each level built after it.
  ml->nlevels = 1;
  _mork_print_stat_msg("Setting up level hierarchy; (%dx%d) nnz: %d (%f%%)...", static_cast<int>(A->m),
                       static_cast<int>(A->n), static_cast<int>(A->ia[A->m]), vdx::mork::multilevel::density(A));
  const int grown = vdx::mork::multilevel::grow_levels(ml->max_levels, ml->nlevels, [&](std::int32_t k) {
    aml_level* L = ml->levels[k];
    const std::uint32_t m = L->A->m;
    // With min_size = 100 an order of 100 stops and 101 is coarsened. The test comes before the
    // expansion below, so a small level keeps its symmetric storage and is not tested for stored
    // diagonals.
    if (static_cast<std::int64_t>(m) <= ml->min_size) return Grown::coarsest;
    // Symmetric storage is coarsened in its full form: the blocks, products and sweeps need it.
    if (L->A->sym) {
      SmatOwner full(smat_copy_full_structure(L->A, 1, nullptr));
      // The expanded copy replaces the matrix. The old one is freed only if the level owned it, so
      // the caller's A is untouched.
      if (L->owns_A) smat_free(L->A);
      L->A = full.release();
      L->owns_A = 1;
    }
    const std::int64_t bad = row_without_diagonal(L->A);
    if (bad >= 0) {
      _mork_print_error_msg("Level %d: row %d stores no diagonal entry.", static_cast<int>(k), static_cast<int>(bad));
      return Grown::refused;
    }
    PermOwner p(perm_new(m));
    // Starting at m means that nothing is eliminated unless a coarsening says otherwise.
    std::uint32_t nc = m;
    switch (prm->coarsening_method) {
      case 0:
        nc = smat_reordering_indset_greedy(L->A, p.get());
        break;
      case 1:
        // The two reorderings count opposite sides: the greedy one returns the variables outside
        // its set, the block one those inside. With m = 10 and 7 variables in blocks, nc is 3.
        nc = m - smat_reordering_block_indset(L->A, p.get(), static_cast<std::uint32_t>(prm->coarsening_bis_bsize));
        break;
      default:
        _mork_print_error_msg("Coarsening method unknown: %d", prm->coarsening_method);
        // With nc = m the test below makes this level the coarsest, so an unknown method ends in a
        // direct solve and not in a refusal.
        nc = m;
        break;
    }
    // Nothing to eliminate, or nothing left to be coarse (the F-F block is then all of A):
    // the level is the coarsest.
    if (nc >= m || nc == 0) return Grown::coarsest;
    // coarsen_level takes over the permutation. On the coarsest level p frees it instead, and
    // L->perm stays null.
    return coarsen_level(ml, k, p.release(), nc) ? Grown::grown : Grown::refused;
  });
  if (!grown) return 0;

  _mork_print_stat_msg("%s", "");
  aml_level* coarsest = ml->levels[ml->nlevels - 1];
  // An empty matrix has nothing to factorize: its cycle does nothing.
  coarsest->direct = coarsest->A->m ? coarse_factorize(coarsest->A) : nullptr;
  // A null factorization is an error only for a nonempty matrix. The coarse solve of the cycle
  // makes the same distinction.
  if (!coarsest->direct && coarsest->A->m) {
    _mork_print_error_msg("The coarsest level (%dx%d) could not be factorized.", static_cast<int>(coarsest->A->m),
                          static_cast<int>(coarsest->A->m));
    return 0;
  }

  vdx::mork::multilevel::print_level_summary(AmlHierarchy(ml), " Level %d: %6d x%6d (%3.0f%%),  nnz:%8d (%.2e%%).");
  return 1;
}

}  // namespace

namespace vdx::mork::aml_testing {
// Passing null restores the library's own factorization.
void set_coarse_factorize(CoarseFactorize f) noexcept { coarse_factorize = f ? f : factorize_coarse; }
}  // namespace vdx::mork::aml_testing

aml* aml_new() {
  _mork_print_stat_msg("%s", "");
  _mork_print_stat_msg("*** Instantiate Multi-Level structure ...");
  // If an allocation below fails, the guard frees the record as far as it was filled. Setting g.ml
  // to null at the end hands the record to the caller.
  struct Guard {
    aml* ml;
    ~Guard() { aml_free(ml); }
  } g{static_cast<aml*>(_mork_calloc(1, sizeof(aml)))};
  aml* ml = g.ml;
  ml->max_levels = 5;
  ml->min_size = 100;
  ml->nlevels = 0;
  ml->param = static_cast<aml_param*>(_mork_calloc(1, sizeof(aml_param)));
  // This must follow max_levels, which sizes the table, and param, whose pointer is copied into
  // each record.
  make_levels(ml);
  aml_param* p = ml->param;
  p->projection_method = 0;
  p->sparsify_fact = 1e-4;
  p->coarsening_method = 0;
  p->coarsening_bis_bsize = 5;
  p->aff_inversion_method = 0;
  // With both step counts at 0 the ILUT smoother is still built during set-up, but smoothing
  // returns before using it. Fields not set here, such as ilut_fill and ilut_thresh, keep the 0 of
  // the zeroed allocation.
  p->smoothing_method = 1;
  p->pre_smooth = 0;
  p->pst_smooth = 0;
  p->correction_method = 1;
  g.ml = nullptr;
  return ml;
}

int aml_setup(aml* ml, smat* A) {
  VANDRIX_MORK_CHECK(ml != nullptr);
  VANDRIX_MORK_CHECK(A != nullptr);
  // The old hierarchy goes first, so a refused set-up leaves no levels rather than those of an
  // earlier matrix.
  clear_levels(ml);
  if (!parameters_fit(ml, A)) return 0;
  // The parameters are checked before this, so max_levels is at least 1 and levels[0] exists for
  // build_hierarchy.
  make_levels(ml);
  // The levels' records hold the hierarchy as far as it was built: released on every way out
  // but success.
  struct Release {
    aml* ml;
    ~Release() {
      if (ml) clear_levels(ml);
    }
  } release{ml};
  if (!build_hierarchy(ml, A)) return 0;
  // Success disarms the release, and the levels stay with ml until the next set-up or aml_free.
  release.ml = nullptr;
  return 1;
}

void smoothing(aml_level* level, vec* x, vec* b, std::int32_t method, std::int32_t steps) {
  VANDRIX_MORK_CHECK(level);
  // Zero steps return before the smoother is required, so a level without one is accepted as long
  // as no sweep is asked for.
  if (steps <= 0) return;
  switch (method) {
    case 1: {
      VANDRIX_MORK_CHECK(level->smoother != nullptr);
      VecOwner r(vec_new(x->n)), z(vec_new(x->n));
      // Each step adds the preconditioned residual, x := x + S(b - A x). The residual is computed
      // afresh each time, so every step works on the updated x; r and z are reused.
      for (std::int32_t s = 0; s < steps; ++s) {
        smat_calc_residual(r.get(), level->A, x, b);
        vdx::mork::solve_precon(z.get(), level->smoother, r.get());
        vec_add(x, x, z.get());
      }
      break;
    }
    case 2:
      for (std::int32_t s = 0; s < steps; ++s)
        if (gs_iter(level->A, x, b) != 0) {
          _mork_print_error_msg("Gauss-Seidel smoothing failed.");
          vdx::mork::check_failed("gs_iter(A, x, b) == 0", "smoothing", __FILE__, __LINE__);
        }
      break;
    case 0:
      break;
    default:
      _mork_print_error_msg("Smoothing method unknown: %d", method);
      break;
  }
}

// A failure raised by the check or the cycle passes through this function to the caller. solve_aml
// catches it with run_guarded.
void aml_solve_rec(aml* ml, std::int32_t k, vec* x, vec* b) {
  AmlHierarchy h(ml);
  vdx::mork::multilevel::check_cycle(h, k, x, b);
  vdx::mork::multilevel::cycle(h, k, x, b, "Coarsest level solve failed: %d");
}

void aml_solve(aml* ml, vec* x, vec* b) { aml_solve_rec(ml, 0, x, b); }

void aml_free(aml* ml) noexcept {
  if (!ml) return;
  if (ml->levels) {
    clear_levels(ml);
    // The contents of the levels must go before the records that point to them. The records are
    // then freed up to levels_made, which can exceed the current max_levels.
    for (std::int32_t k = 0; k < ml->levels_made; ++k) _mork_free(ml->levels[k]);
  }
  _mork_free(ml->levels);
  _mork_free(ml->param);
  _mork_free(ml);
}

void aml_param_print(const aml* ml) {
  VANDRIX_MORK_CHECK(ml != nullptr && ml->param != nullptr);
  const aml_param* p = ml->param;
  _mork_print_stat_msg("\t");
  // A value outside its table prints as "unknown", so the parameters can be printed before a
  // set-up has checked them.
  _mork_print_stat_msg("\tprojection_method:\t%s", name_of(aml_projection_method_names, p->projection_method));
  _mork_print_stat_msg("\t");
  _mork_print_stat_msg("\tsparsify_fact:\t\t%.2e", p->sparsify_fact);
  _mork_print_stat_msg("\tsparsify_base:\t\t%.2e", p->sparsify_base);
  _mork_print_stat_msg("\t");
  _mork_print_stat_msg("\tomega:\t\t\t%.2e", p->omega);
  _mork_print_stat_msg("\t");
  _mork_print_stat_msg("\tstrong_pos:\t\t%.2e", p->strong_pos);
  _mork_print_stat_msg("\tstrong_neg:\t\t%.2e", p->strong_neg);
  _mork_print_stat_msg("\t");
  _mork_print_stat_msg("\tcoarsening_method:\t%s", name_of(aml_coarsening_method_names, p->coarsening_method));
  _mork_print_stat_msg("\tcoarsening_bis_bsize:\t%d", p->coarsening_bis_bsize);
  _mork_print_stat_msg("\t");
  _mork_print_stat_msg("\taff_inversion_method:\t%s", name_of(aml_aff_inversion_method_names, p->aff_inversion_method));
  _mork_print_stat_msg("\t");
  _mork_print_stat_msg("\tsmoothing_method:\t%s", name_of(aml_smoothing_method_names, p->smoothing_method));
  _mork_print_stat_msg("\tpre_smooth:\t\t%d", p->pre_smooth);
  _mork_print_stat_msg("\tpst_smooth:\t\t%d", p->pst_smooth);
  _mork_print_stat_msg("\tilut_thresh:\t\t%.2e", p->ilut_thresh);
  _mork_print_stat_msg("\tilut_fill:\t\t%d", p->ilut_fill);
  _mork_print_stat_msg("\t");
  _mork_print_stat_msg("\tcorrection_method:\t%s", name_of(aml_correction_method_names, p->correction_method));
  _mork_print_stat_msg("\t");
}

int solve_aml(smat* A, vec* x, vec* b) {
  // The result stays 0 when aml_setup refuses, and becomes 1 only after the cycle has finished.
  int result = 0;
  const int rc = vdx::mork::run_guarded([&] {
    VANDRIX_MORK_CHECK(A != nullptr && x != nullptr && b != nullptr);
    VANDRIX_MORK_CHECK(!x->is_complex && !b->is_complex);
    // The lengths are compared as 64-bit values, and this happens before the set-up, so a
    // mismatched vector costs no factorization.
    VANDRIX_MORK_CHECK(static_cast<std::int64_t>(x->n) == A->m && static_cast<std::int64_t>(b->n) == A->m);
    // The deleter frees the hierarchy on a refusal and on a raised failure as well as on success.
    std::unique_ptr<aml, void (*)(aml*)> ml(aml_new(), [](aml* p) { aml_free(p); });
    ml->max_levels = 5;
    ml->min_size = 100;
    aml_param* p = ml->param;
    p->projection_method = 0;
    p->sparsify_fact = 0.005;
    p->aff_inversion_method = 0;
    // Gauss-Seidel is chosen here, so the ILUT values set below are not read by this run.
    p->smoothing_method = 2;
    p->pre_smooth = 1;
    p->pst_smooth = 1;
    p->ilut_thresh = 0.001;
    p->ilut_fill = 30;
    p->correction_method = 1;
    if (!aml_setup(ml.get(), A)) return;
    // A single cycle is run, starting from the values the caller left in x. The answer is
    // therefore approximate unless level 0 is already the coarsest.
    aml_solve_rec(ml.get(), 0, x, b);
    result = 1;
  });
  return rc == 0 ? result : rc;
}
