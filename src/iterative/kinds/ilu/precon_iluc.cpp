// ILUC.
#include "iterative/kinds/ilu/precon_iluc.h"

#include <omp.h>

#include <cmath>
#include <memory>

#include "iterative/kinds/ildlt/condest.h"
#include "iterative/kinds/ilu/crout.h"
#include "iterative/kinds/ilu/ilu_mps.h"
#include "iterative/kinds/ilu/ldu.h"
#include "iterative/kinds/reorder/matching.h"
#include "iterative/precon/preconditioners.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

// Builds a threshold-based incomplete LU factorization of a permuted and scaled matrix and applies
// it as a preconditioner. Set-up checks the input, preprocesses the matrix into aux, derives the
// fill limit, factors and stores the triple in M. M and aux belong together: the solve needs the
// permutations and scalings that go with the factor, so a failed set-up clears both. The
// factorization also leaves its statistics in ipar and dpar, where the printing routine picks them
// up. On several threads the first solve adds level sets to aux, and later solves reuse them.
constexpr char kUnit[] = "src/MORK/corelib/precon_iluc";

using vdx::mork::reorder::Owner;
namespace ilu = vdx::mork::ilu;

// Set-up prints the name before it judges the style, so a number outside the table must not be
// used as an index.
const char* style_name(int style) {
  return style >= 0 && style <= 2 ? mork_drop_style_names[style] : "unknown";
}

// The factorization of Â into F (L, U with room given, D of length n).
void factor(const smat& H, ldu& F, precon& P, std::int64_t max_fill) {
  const std::uint32_t n = H.m;
  const int style = P.ipar[0];
  const double tau = P.dpar[0], delta = P.dpar[2];
  // At least 1, so that a matrix without entries does not hand append_kept a growth of 0.
  const std::uint32_t grow = H.ia[n] > 0 ? static_cast<std::uint32_t>(H.ia[n]) : 1;
  // C refers into Lc and supplies the entries of Â below the diagonal by columns, while the rows
  // of U are read from H itself. Lc therefore has to live as long as the loop.
  std::unique_ptr<ldu, ilu::LduFree> Lc(ilu::to_ldu(&H, true));
  const smat& C = *Lc->L;
  smat& L = *F.L;
  smat& U = *F.U;
  double* d = F.D->v;
  L.ia[0] = U.ia[0] = 0;
  ilu::WorkRow work(n);
  ilu::NextLists llists(n), ulists(n);
  std::vector<std::int32_t> firstL(n, 0), firstU(n, 0);
  ilu::DropCounts counts;
  double max_norm_l = 0.0, max_norm_u = 0.0;
  std::int64_t perturbed = 0;
  std::int32_t first_perturbed = -1;
  const auto value = [](std::int32_t, double v) { return v; };
  const auto sub = [&work](std::int32_t j, double s) { work.sub(j, s); };
  for (std::int32_t k = 0; k < static_cast<std::int32_t>(n); ++k) {
    // Row k of U.
    double akk = 0.0;
    // A row without a stored diagonal entry starts its pivot from 0.
    for (std::int32_t e = H.ia[k]; e < H.ia[k + 1]; ++e)
      if (H.ja[e] == k) akk = H.a[e];
    work.pin(k, akk);
    for (std::int32_t e = H.ia[k]; e < H.ia[k + 1]; ++e)
      if (H.ja[e] > k) work.set(H.ja[e], H.a[e]);
    ilu::crout_updates(k, llists, firstL.data(), L, firstU.data(), U, value, sub);
    // The pivot is read and unpinned before the norm and the selection, because it is stored in D
    // and not among the entries of U.
    double dk = work.at(k);
    work.unpin(k);
    d[k] = dk;
    // Example with tau = 0.005, pivot -2 and largest modulus 8 in the row: style 0 drops up to
    // 0.005*2 = 0.01, style 2 up to 0.005*8 = 0.04.
    const double nu = ilu::step_norm(style, dk, work);
    max_norm_u = std::max(max_norm_u, nu);
    work.select(tau * nu, max_fill, counts);
    const std::int32_t ustart = ilu::append_kept(U, k, work, 1.0, grow);
    // Column k of L.
    for (std::int32_t e = C.ia[k]; e < C.ia[k + 1]; ++e) work.set(C.ja[e], C.a[e]);
    ilu::crout_updates(k, ulists, firstU.data(), U, firstL.data(), L, value, sub);
    // The norm uses the pivot as computed, before a perturbation. Column entries are still
    // undivided here, so under style 0 comparing them with tau |d_k| amounts to comparing the
    // multipliers of an unperturbed pivot with tau.
    const double nl = ilu::step_norm(style, dk, work);
    max_norm_l = std::max(max_norm_l, nl);
    work.select(tau * nl, max_fill, counts);
    // With delta = 1e-8 a pivot of 3e-10 becomes 1e-8, while -3e-10 and 0 become -1e-8. Row k of U
    // is already stored and needs no change, since it is not divided by the pivot; column k of L
    // is scaled below with the new value.
    if (std::fabs(dk) < delta) {
      dk = dk > 0.0 ? delta : -delta;
      d[k] = dk;
      if (perturbed++ == 0) first_perturbed = k;
    }
    const std::int32_t lstart = ilu::append_kept(L, k, work, 1.0 / dk, grow);
    // Both parts of step k are complete, so they may now take part in the updates of later steps.
    ilu::open_next(k, L, lstart, firstL.data(), llists);
    ilu::open_next(k, U, ustart, firstU.data(), ulists);
  }
  ilu::shrink(L);
  ilu::shrink(U);
  const std::int64_t nnz_l = L.ia[n], nnz_u = U.ia[n], nnz_h = H.ia[n];
  P.ipar[7] = static_cast<std::int32_t>(nnz_l + nnz_u + n);
  // With n = 100, 300 entries each in L and U and 500 in Â this gives 100*700/500 = 140 percent.
  const double fill_pct = nnz_h > 0 ? 100.0 * static_cast<double>(n + nnz_l + nnz_u) / static_cast<double>(nnz_h) : 0.0;
  _mork_print_stat_msg("[ILUC finished.  L: %lld,  U: %lld,  mat: %lld  (%6.2f%%).]", static_cast<long long>(nnz_l),
                       static_cast<long long>(nnz_u), static_cast<long long>(nnz_h), fill_pct);
  // These slots are the input of print_statistics. The first perturbed step stays -1 when no pivot
  // was changed, and the dropping counts cover rows of U and columns of L together, as both
  // selections share one counter.
  P.dpar[10] = max_norm_l;
  P.dpar[11] = max_norm_u;
  P.ipar[10] = static_cast<std::int32_t>(perturbed);
  P.ipar[11] = first_perturbed;
  P.ipar[12] = static_cast<std::int32_t>(counts.dropped);
  P.ipar[13] = static_cast<std::int32_t>(counts.clipped);
  P.ipar[14] = static_cast<std::int32_t>(counts.clipped_rows);
}

// Call it after factor, which fills the slots read here. The guards on the sums avoid 0/0 when
// nothing was kept and nothing dropped or clipped.
void print_statistics(const precon& P, std::int64_t nnz_l, double secs) {
  _mork_print_stat_msg("ILUC took %f secs.", secs);
  _mork_print_stat_msg(" ");
  _mork_print_stat_msg("Max norm L:                  %8.2e", P.dpar[10]);
  _mork_print_stat_msg("Max norm U:                  %8.2e", P.dpar[11]);
  _mork_print_stat_msg(" ");
  _mork_print_stat_msg("Perturbed entries:           %8d  (first: %d)", P.ipar[10], P.ipar[11]);
  _mork_print_stat_msg(" ");
  const double dropped = P.ipar[12], clipped = P.ipar[13], kept = static_cast<double>(nnz_l);
  _mork_print_stat_msg("Number of dropped entries:   %8d / %8lld (%6.2f%%)", P.ipar[12], static_cast<long long>(nnz_l),
                       dropped + kept > 0 ? 100.0 * dropped / (dropped + kept) : 0.0);
  _mork_print_stat_msg(" ");
  _mork_print_stat_msg("Number of clipped entries:   %8d / %8lld (%6.2f%%)", P.ipar[13],
                       static_cast<long long>(P.ipar[13] + nnz_l),
                       clipped + kept > 0 ? 100.0 * clipped / (clipped + kept) : 0.0);
  _mork_print_stat_msg("Number of clipped rows:      %8d", P.ipar[14]);
}

}  // namespace

extern "C" {

// The braces hold the defaults of dpar (tau, phi, delta) and ipar (drop style, fill strategy);
// slots not listed start at 0.
constinit const precon iluc_class = {"ILUC",
                                     precon_iluc,
                                     nullptr,
                                     precon_iluc_create,
                                     precon_iluc_setup,
                                     precon_iluc_free,
                                     nullptr,
                                     nullptr,
                                     {0.005, 10.0, 1e-8},
                                     {0, 1},
                                     0,
                                     0,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};

precon* precon_iluc_create() {
  return vdx::mork::guarded<precon*>(nullptr, [] { return ilu::mps_precon_from_template(iluc_class); });
}

// The values are stored unchecked; the next set-up judges them.
precon* precon_iluc_create_param(int drop_style, int max_fill_strat, double drop, double fill,
                                 double pivot_threshold) {
  precon* P = precon_iluc_create();
  if (!P) return nullptr;
  P->ipar[0] = drop_style;
  P->ipar[1] = max_fill_strat;
  P->dpar[0] = drop;
  P->dpar[1] = fill;
  P->dpar[2] = pivot_threshold;
  return P;
}

// A call refused by setup_admits changes nothing. Otherwise the old factor and its aux data are
// dropped first, because the level sets kept there were built from that factor.
int precon_iluc_setup(precon* P, smat* A) {
  if (!vdx::mork::setup_admits(P, A)) return 0;
  if (P) {
    ldu_free(static_cast<ldu*>(P->M));
    P->M = nullptr;
    if (P->aux) ilu::mps_info_clear(*static_cast<ilu_mps_info*>(P->aux));
  }
  const int result = vdx::mork::guarded(0, [&] {
    VANDRIX_MORK_CHECK(P != nullptr && P->aux != nullptr);
    VANDRIX_MORK_CHECK(A != nullptr);
    VANDRIX_MORK_CHECK(A->m == A->n);
    if (A->sym != 0) {
      _mork_print_warn_msg("ILUC needs full matrix structure!");
      return 0;
    }
    if (A->is_complex != 0 || A->a == nullptr) {
      _mork_print_error_msg("ILUC needs a real matrix.");
      return 0;
    }
    if (!ilu::finite_values(*A, "ILUC")) return 0;
    const int style = P->ipar[0];
    const double tau = P->dpar[0];
    double phi = P->dpar[1];
    const double delta = P->dpar[2];
    vdx::mork::debug_line(kUnit, "Setting up ILUC (%s dropping, %.2e, %.1f, %.1e) ...", style_name(style), tau, phi,
                          delta);
    _mork_print_stat_msg("Setting up ILUC (%s dropping, %.2e, %.1f, %.1e) ...", style_name(style), tau, phi, delta);
    _mork_print_stat_msg(" - max. # levels:      %d", P->ipar[5]);
    if (style == 1) {
      _mork_print_error_msg("ILUC offers no inverse-based dropping.");
      return 0;
    }
    if (style != 0 && style != 2) _mork_print_error_msg("Unknown dropping style.");
    // The negated comparisons also refuse NaN. phi needs its own NaN test because a negative phi
    // is allowed and means n.
    if (!(tau >= 0.0) || !(delta >= 0.0) || std::isnan(phi)) {
      _mork_print_error_msg("ILUC needs a drop tolerance and a pivot threshold of at least 0.");
      return 0;
    }
    timeval timer;
    start_timing(&timer);
    auto& info = *static_cast<ilu_mps_info*>(P->aux);
    const std::uint32_t n = A->m;
    Owner<smat> H(ilu::mps_preprocess(A, info, P->dpar + 12));
    if (phi <= 0.0) phi = n;
    if (P->ipar[1] != 1) {
      _mork_print_error_msg("Max fill strategy %d unknown.", P->ipar[1]);
      ilu::mps_info_clear(info);
      return 0;
    }
    const double e = static_cast<double>(H->ia[n]);
    // With 5000 entries, n = 1000 and phi = 10 the limit is 50 per row or column; phi = 0 becomes
    // 1000 and gives 5000. The clamp below also covers an infinite phi, whose bound could not be
    // converted to an integer.
    const double bound = n > 0 ? std::floor(e * phi / n) : 0.0;
    const std::int64_t max_fill = bound >= 2147483647.0 ? 2147483647 : static_cast<std::int64_t>(bound);
    vdx::mork::debug_line(kUnit, "  - Determine max_fill on avg. row length (max: %lld).",
                          static_cast<long long>(max_fill));
    // Starting room of one and a half times the entries of Â, capped so that the casts to int stay
    // in range; factor trims the unused rest.
    const auto room = static_cast<std::uint32_t>(std::min<double>(1.5 * e, 2147483000.0));
    std::unique_ptr<ldu, ilu::LduFree> F(ldu_new_dim(static_cast<int>(n), static_cast<int>(n), static_cast<int>(room)));
    VANDRIX_MORK_CHECK(F != nullptr);
    factor(*H, *F, *P, max_fill);
    if (!ilu::all_finite(*F)) {
      _mork_print_error_msg("ILUC: the factor holds a value that is not finite.");
      ilu::mps_info_clear(info);
      return 0;
    }
    // The statistics read F, so they come before release hands it to M.
    print_statistics(*P, F->L->ia[n], get_time_span(&timer));
    P->M = F.release();
    P->A = A;
    return 1;
  });
  // Catches each way to fail, including an exception after the preprocessing had already filled
  // aux.
  if (result == 0 && P && P->aux) ilu::mps_info_clear(*static_cast<ilu_mps_info*>(P->aux));
  return result;
}

vec* precon_iluc(vec* x, precon* P, vec* b) {
  return vdx::mork::guarded<vec*>(nullptr, [&] {
    const ldu* F = P ? static_cast<const ldu*>(P->M) : nullptr;
    auto* info = P ? static_cast<ilu_mps_info*>(P->aux) : nullptr;
    // On more than one thread (not inside a caller's parallel region) the substitutions run by
    // level sets, with the sequential sweeps' bits.
    const int threads = omp_in_parallel() ? 1 : vdx::mork::mork_threads();
    // The level sets are built once per factor and kept in aux, so this solve may write to the
    // preconditioner.
    if (threads > 1 && F && F->U && info && !info->sweeps) info->sweeps = ilu::ldu_sweeps_new(*F);
    const ilu::LduSweeps* sweeps = threads > 1 && info ? info->sweeps : nullptr;
    return ilu::mps_apply(x, P, b, F != nullptr && F->L->m == static_cast<std::uint32_t>(b->n),
                          [F, sweeps, threads](vec* out, vec* t) {
                            ilu::solve_ldu_overwriting(*F, sweeps, threads, out, t);
                          });
  });
}

void precon_iluc_free(precon* P, int /*phase*/) {
  if (!P) return;
  ldu_free(static_cast<ldu*>(P->M));
  ilu::mps_info_free(static_cast<ilu_mps_info*>(P->aux));
  _mork_free(P);
}

}  // extern "C"
