// ICHOL and ILDLT: one Crout frame, two factor formats.
#include "iterative/kinds/ilu/precon_ichol.h"

#include <cmath>
#include <memory>
#include <vector>

#include "iterative/kinds/ildlt/condest.h"
#include "iterative/kinds/ilu/crout.h"
#include "iterative/kinds/ilu/ldu.h"
#include "iterative/kinds/reorder/matching.h"
#include "iterative/precon/preconditioners.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

// Sets up and applies incomplete Cholesky and incomplete LDL^T preconditioners. Both set-ups pass
// through setup, which checks the matrix and the dropping options and calls factor. That function
// takes the upper triangle row by row, subtracts the contributions of earlier factor rows, drops
// small entries and appends the rest. ICHOL leaves one matrix in P->M with the diagonal first in
// each row, while ILDLT leaves an ldu with separate pivots. An apply needs a successful set-up
// before it, as it insists on P->M.
constexpr char kCholUnit[] = "src/MORK/corelib/precon_cholesky";
constexpr char kLdltUnit[] = "src/MORK/corelib/precon_ldlt";

namespace ilu = vdx::mork::ilu;
using vdx::mork::reorder::Owner;

enum class Kind { cholesky, ldlt };

// setup logs the name before it examines the style, so a value outside the table must still give a
// printable word.
const char* style_name(int style) {
  return style >= 0 && style <= 2 ? mork_drop_style_names[style] : "unknown";
}

// The factorization of A's upper triangle into G (ICHOL, D null) or L and D (ILDLT). False
// after a negative ICHOL pivot or a row without an entry at or right of its diagonal.
bool factor(Kind kind, const smat& A, smat& G, double* D, precon& P) {
  const std::uint32_t n = A.m;
  const int style = P.ipar[0];
  const double tau = P.dpar[0];
  const std::uint32_t grow = A.ia[n] > 0 ? static_cast<std::uint32_t>(A.ia[n]) : 1;
  ilu::WorkRow work(n);
  ilu::NextLists lists(n);
  std::vector<std::int32_t> first(n, ilu::kExhausted);
  ilu::DropCounts counts;
  // sigma is the sign of the previous pivot. Seeding it from the first stored value keeps a first
  // pivot of that same sign from counting as a change.
  double sigma = A.ia[n] > 0 && A.a[0] <= 0.0 ? -1.0 : 1.0;
  double min_pivot = 1.7976931348623157e308, max_threshold = 0.0;
  std::int32_t sign_changes = 0;
  G.ia[0] = 0;
  const auto sub = [&work](std::int32_t j, double s) { work.sub(j, s); };
  for (std::int32_t k = 0; k < static_cast<std::int32_t>(n); ++k) {
    // Entries left of the diagonal are skipped, so a matrix stored in full is factored from its
    // upper triangle alone. This relies on ascending columns within the row.
    std::int32_t e = A.ia[k];
    while (e < A.ia[k + 1] && A.ja[e] < k) ++e;
    if (e == A.ia[k + 1]) {
      _mork_print_error_msg("Row %d has no entry at or right of its diagonal.", k);
      return false;
    }
    double akk = 0.0;
    // A row that has entries only to the right of its diagonal goes on with a pivot of 0, which
    // the updates may still change.
    if (A.ja[e] == k) akk = A.a[e++];
    work.pin(k, akk);
    for (; e < A.ia[k + 1]; ++e) work.set(A.ja[e], A.a[e]);
    // Earlier row i contributes g_ik * g_ij to ICHOL and l_ik * d_i * l_ij to ILDLT; the first
    // callback supplies the weight g_ik or d_i * l_ik. G is passed twice because by symmetry it
    // plays both triangles.
    if (kind == Kind::cholesky) {
      ilu::crout_updates(k, lists, first.data(), G, first.data(), G, [](std::int32_t, double g) { return g; }, sub);
    } else {
      ilu::crout_updates(k, lists, first.data(), G, first.data(), G,
                         [D](std::int32_t i, double l) { return D[i] * l; }, sub);
    }
    double p = work.at(k);
    work.unpin(k);
    if (kind == Kind::ldlt) D[k] = p;
    const double nu = ilu::step_norm(style, p, work);
    // The recorded value is nu without tau. For ICHOL it is tracked under style 2 only and is
    // otherwise reported as 0.
    if (kind == Kind::ldlt || style == 2) max_threshold = std::max(max_threshold, nu);
    // The drop threshold is relative to this row's norm: tau = 0.01 and nu = 50 give 0.5. It is
    // compared before the row is scaled by the pivot.
    work.select(tau * nu, 2147483647, counts);
    // Taken before tiny pivots are replaced below, so the reported minimum is the pivot as
    // computed.
    min_pivot = std::min(min_pivot, std::fabs(p));
    // Zero counts as negative. Pivots 2, -1, -3, 4 after a positive seed give two sign changes.
    const double s = p > 0.0 ? 1.0 : -1.0;
    if (s != sigma) ++sign_changes;
    sigma = s;
    std::int32_t start;
    if (kind == Kind::cholesky) {
      if (p < 0.0) {
        _mork_print_error_msg("Diagonal element negative:  %5d %e", k, p);
        work.clear_list();
        return false;
      }
      // A pivot from 0 up to 1e-15 is replaced by 1, which keeps the root and its reciprocal
      // finite. NaN passes both this test and the one above, and is caught by setup's scan of the
      // factor.
      if (p < 1e-15) p = 1.0;
      const double root = std::sqrt(p);
      // The root goes in front of the row and the kept entries are scaled by its reciprocal: p = 4
      // with an entry 6 stores 2 and 3. Adding 1 steps over the diagonal, since later rows are
      // updated from the off-diagonal entries.
      start = ilu::append_kept(G, k, work, 1.0 / root, grow, k, root) + 1;
    } else {
      // The replacement keeps the pivot's sign, so -3e-17 becomes -1e-15. D[k] must change along
      // with p because later updates are weighted by D.
      if (std::fabs(p) < 1e-15) {
        p = s * 1e-15;
        D[k] = p;
      }
      start = ilu::append_kept(G, k, work, 1.0 / p, grow);
    }
    ilu::open_next(k, G, start, first.data(), lists);
  }
  ilu::shrink(G);
  // Only a completed factorization gets here; after a failure these slots keep their earlier
  // values.
  P.dpar[10] = max_threshold;
  P.dpar[11] = min_pivot;
  P.ipar[10] = sign_changes;
  return true;
}

// The common frame of both set-ups; the factor goes to P->M.
int setup(Kind kind, precon* P, smat* A) {
  const bool chol = kind == Kind::cholesky;
  const char* unit = chol ? kCholUnit : kLdltUnit;
  VANDRIX_MORK_CHECK(P != nullptr && A != nullptr);
  VANDRIX_MORK_CHECK(A->m == A->n);
  const int style = P->ipar[0];
  const double tau = P->dpar[0];
  if (chol) {
    vdx::mork::debug_line(unit, "Setting up ICHOL (%s dropping, %e) ...", style_name(style), tau);
    _mork_print_stat_msg("Setting up ICHOL (%s dropping, %e) ...", style_name(style), tau);
  }
  if (A->is_complex != 0 || A->a == nullptr) {
    _mork_print_error_msg(chol ? "ICHOL needs a real matrix." : "ILDLT needs a real matrix.");
    return 0;
  }
  if (!ilu::finite_values(*A, chol ? "ICHOL" : "ILDLT")) return 0;
  // A matrix not marked symmetric is only reported, and the set-up goes on with its upper
  // triangle.
  if (A->sym == 0) {
    if (chol)
      _mork_print_warn_msg("Use Cholesky only with really symmetric matrices!");
    else
      _mork_print_error_msg("Use ILDL^T only with really symmetric matrices!");
  }
  if (!chol) {
    vdx::mork::debug_line(unit, "Setting up incomplete LDL^T (%s dropping, %e) ...", style_name(style), tau);
    _mork_print_stat_msg("Setting up incomplete LDL^T (%s dropping, %e) ...", style_name(style), tau);
  }
  if (style == 1) {
    _mork_print_error_msg(chol ? "ICHOL offers no inverse-based dropping." : "ILDLT offers no inverse-based dropping.");
    return 0;
  }
  if (style != 0 && style != 2) _mork_print_error_msg("Unknown dropping style.");
  // The negated form also refuses a NaN tolerance, for which every ordered comparison is false.
  if (!(tau >= 0.0)) {
    _mork_print_error_msg("The drop tolerance must be at least 0.");
    return 0;
  }
  timeval timer;
  start_timing(&timer);
  const std::uint32_t n = A->m;
  const std::uint32_t room = A->ia[n] > 0 ? static_cast<std::uint32_t>(A->ia[n]) : 1;
  Owner<smat> G(smat_new_nnz(A->n, n, room, 0));
  Owner<vec> D(chol ? nullptr : vec_new_zero(n, 0));
  if (!factor(kind, *A, *G, D ? D->v : nullptr, *P)) return 0;
  const std::int64_t nnz_g = G->ia[n], nnz_a = A->ia[n];
  const double pct = nnz_a > 0 ? 100.0 * static_cast<double>(nnz_g) / static_cast<double>(nnz_a) : 0.0;
  if (chol) {
    _mork_print_stat_msg("[ICHOL finished.  nnz: %lld, mat: %lld  (%.2f%%).]", static_cast<long long>(nnz_g),
                         static_cast<long long>(nnz_a), pct);
    _mork_print_stat_msg("ICHOL took %f secs.", get_time_span(&timer));
    _mork_print_stat_msg(" ");
  } else {
    P->ipar[7] = static_cast<std::int32_t>(nnz_g);
    _mork_print_stat_msg("[ILDLT finished.  nnz: %lld, mat: %lld  (%7.2f%%).]", static_cast<long long>(nnz_g),
                         static_cast<long long>(nnz_a), pct);
    _mork_print_stat_msg("ILDLT took %f secs.", get_time_span(&timer));
  }
  _mork_print_stat_msg("Maximal dropping thresholds:  %e", P->dpar[10]);
  _mork_print_stat_msg("Minimal diagonal value:       %e", P->dpar[11]);
  _mork_print_stat_msg("Sign changes on diagonal:     %d", P->ipar[10]);
  // Finite input can still overflow during elimination, so the values are scanned before the
  // factor is handed over. On failure the owner frees it and P->M is not set.
  if (chol) {
    for (std::int64_t e = 0; e < nnz_g; ++e)
      if (!std::isfinite(G->a[e])) {
        _mork_print_error_msg("ICHOL: the factor holds a value that is not finite.");
        return 0;
      }
    P->M = G.release();
  } else {
    std::unique_ptr<ldu, ilu::LduFree> F(ldu_new());
    VANDRIX_MORK_CHECK(F != nullptr);
    F->L = G.release();
    F->D = D.release();
    if (!ilu::all_finite(*F)) {
      _mork_print_error_msg("ILDLT: the factor holds a value that is not finite.");
      return 0;
    }
    P->M = F.release();
  }
  // The matrix is kept by pointer only; the free functions below release the factor and the record
  // but not A.
  P->A = A;
  return 1;
}

void solve_llt(const smat& G, vec* x, const vec* b) {
  VANDRIX_MORK_CHECK(x != nullptr && b != nullptr);
  VANDRIX_MORK_CHECK(G.m == static_cast<std::uint32_t>(b->n) && x->n == b->n);
  VANDRIX_MORK_CHECK(x->is_complex == 0 && b->is_complex == 0);
  Owner<vec> t(vec_copy(nullptr, b));
  double* tv = t->v;
  for (std::uint32_t k = 0; k < G.m; ++k) {
    const std::int32_t s = G.ia[k];
    // Both sweeps divide by the first entry of a row, so it has to be the diagonal. The backward
    // sweep does not test again, because this pass has covered every row.
    VANDRIX_MORK_CHECK(s < G.ia[k + 1] && G.ja[s] == static_cast<std::int32_t>(k));
    // With rows (2, 1) and (3) and b = (4, 11), t becomes 4 / 2 = 2 and (11 - 1 * 2) / 3 = 3;
    // going back, x_1 = 3 / 3 = 1 and x_0 = (2 - 1 * 1) / 2 = 0.5.
    tv[k] /= G.a[s];
    for (std::int32_t e = s + 1; e < G.ia[k + 1]; ++e) tv[G.ja[e]] -= G.a[e] * tv[k];
  }
  double* xv = x->v;
  for (std::int64_t k = static_cast<std::int64_t>(G.m) - 1; k >= 0; --k) {
    const std::int32_t s = G.ia[k];
    double v = tv[k];
    for (std::int32_t e = s + 1; e < G.ia[k + 1]; ++e) v -= G.a[e] * xv[G.ja[e]];
    xv[k] = v / G.a[s];
  }
}

// Writes into the caller's x, or into a new vector when x is null. The new vector stays owned
// until solve has returned, so a throwing solve does not leak it.
template <class Solve>
vec* apply(vec* x, precon* P, vec* b, Solve&& solve) {
  VANDRIX_MORK_CHECK(P != nullptr && b != nullptr);
  VANDRIX_MORK_CHECK(P->M != nullptr);
  Owner<vec> fresh(x ? nullptr : vec_new(static_cast<std::uint32_t>(b->n)));
  vec* out = x ? x : fresh.get();
  solve(out);
  fresh.release();
  return out;
}

}  // namespace

extern "C" {

// New ICHOL records start as copies of this one, with drop tolerance 0.0015 and style 0 unless
// precon_cholesky_create_param replaces them.
constinit const precon cholesky_class = {
    "CHOLESKY", precon_cholesky_apply, precon_cholesky_apply, precon_cholesky_create, precon_cholesky_setup,
    precon_cholesky_free, nullptr, nullptr, {0.0015}, {0}, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr};

constinit const precon ldlt_class = {"LDLT", precon_ldlt_apply, precon_ldlt_apply, precon_ldlt_create,
                                     precon_ldlt_setup, precon_ldlt_free, nullptr, nullptr, {0.0015}, {0}, 0, 0,
                                     nullptr, nullptr, nullptr, nullptr, nullptr};

precon* precon_cholesky_create() {
  return vdx::mork::guarded<precon*>(nullptr, [] { return vdx::mork::precon_from_template(cholesky_class); });
}

precon* precon_cholesky_create_param(int drop_style, double drop) {
  precon* P = precon_cholesky_create();
  if (!P) return nullptr;
  P->ipar[0] = drop_style;
  P->dpar[0] = drop;
  return P;
}

int precon_cholesky_setup(precon* P, smat* A) {
  if (!vdx::mork::setup_admits(P, A)) return 0;
  // The old factor is released before the new set-up starts, so a failed set-up leaves P->M null
  // and later applies fail instead of using a factor of another matrix.
  if (P && P->M) {
    smat_free(static_cast<smat*>(P->M));
    P->M = nullptr;
  }
  return vdx::mork::guarded(0, [&] { return setup(Kind::cholesky, P, A); });
}

vec* precon_cholesky_apply(vec* x, precon* P, vec* b) {
  return vdx::mork::guarded<vec*>(nullptr, [&] {
    return apply(x, P, b, [&](vec* out) { solve_llt(*static_cast<const smat*>(P->M), out, b); });
  });
}

void precon_cholesky_free(precon* P, int /*phase*/) {
  if (!P) return;
  if (P->M) smat_free(static_cast<smat*>(P->M));
  _mork_free(P);
}

// Solves with a bare factor, without a preconditioner record. G needs its diagonal first in every
// row, as factor writes it; otherwise the result is null.
vec* smat_fw_bw_solve_llt(smat* G, vec* x, vec* b) {
  return vdx::mork::guarded<vec*>(nullptr, [&] {
    VANDRIX_MORK_CHECK(G != nullptr);
    solve_llt(*G, x, b);
    return x;
  });
}

precon* precon_ldlt_create() {
  return vdx::mork::guarded<precon*>(nullptr, [] { return vdx::mork::precon_from_template(ldlt_class); });
}

precon* precon_ldlt_create_param(int drop_style, double drop) {
  precon* P = precon_ldlt_create();
  if (!P) return nullptr;
  P->ipar[0] = drop_style;
  P->dpar[0] = drop;
  return P;
}

int precon_ldlt_setup(precon* P, smat* A) {
  if (!vdx::mork::setup_admits(P, A)) return 0;
  if (P) {
    // As for ICHOL, the old factor goes first; here it is a whole triple, so ldu_free releases the
    // pivots along with L.
    ldu_free(static_cast<ldu*>(P->M));
    P->M = nullptr;
  }
  return vdx::mork::guarded(0, [&] { return setup(Kind::ldlt, P, A); });
}

vec* precon_ldlt_apply(vec* x, precon* P, vec* b) {
  return vdx::mork::guarded<vec*>(nullptr, [&] {
    // solve_ldlt works on its own copy of b, so x may be b here as well.
    return apply(x, P, b, [&](vec* out) { ilu::solve_ldlt(*static_cast<const ldu*>(P->M), out, b); });
  });
}

void precon_ldlt_free(precon* P, int /*phase*/) {
  if (!P) return;
  ldu_free(static_cast<ldu*>(P->M));
  _mork_free(P);
}

}  // extern "C"
