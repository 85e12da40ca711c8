// The iterative path's table: phases, kinds, preconditioner codes and method codes.
#include "iterative/path/codes.h"

#include <cstdint>

#include "iterative/krylov/solver_bicgstab.h"
#include "iterative/krylov/solver_gmres.h"
#include "iterative/krylov/solver_pcg.h"
#include "iterative/krylov/solver_qmr.h"
#include "iterative/krylov/solver_gmresdr.h"
#include "iterative/krylov/solver_sqmr.h"
#include "iterative/linalg/smat_blocks.h"
#include "iterative/linalg/smat_filter.h"
#include "iterative/kinds/ildlt/precon_ildlt_bk.h"
#include "iterative/kinds/ildlt/precon_ildltpm.h"
#include "iterative/kinds/ildlt/precon_mildlt.h"
#include "iterative/kinds/ilu/precon_iluc.h"
#include "iterative/kinds/ilu/precon_ilut.h"
#include "iterative/kinds/simple/precon_augblock.h"
#include "iterative/kinds/simple/precon_diag.h"
#include "iterative/kinds/simple/precon_mps_diag.h"
#include "iterative/runtime/mork_runtime.h"

namespace vdx::mork::path {

namespace {

constexpr PhaseRow kPhases[] = {
    // phase  builds solves updates releases
    {-1, false, false, false, true},
    {11, true, false, false, false},
    {12, true, false, false, false},
    {13, true, true, false, false},
    {22, true, false, true, false},
    {23, true, true, true, false},
    {33, false, true, false, false},
};

// Symmetric storage in the upper triangle without conjugation, and the real unsymmetric kind
// in full storage; the defaults are multilevel incomplete LDL^T (5) with SQMR (5) for the
// symmetric kinds, ILUC (9) with BiCGSTAB (1) for kind 11.
constexpr ServedKind kKinds[] = {
    // mtype complex upper type precon method
    {-2, false, true, 1, 5, 5},
    {2, false, true, 1, 5, 5},
    {6, true, true, 3, 5, 5},
    {11, false, false, 0, 9, 1},
};

precon* create_diag(const MorkPars&) { return precon_diag_create(); }
// ILUT keeps fill entries per row (the fill factor truncated to an integer); ILUC drops by
// the diagonal with the fill bound of the average row length and pivots perturbed below 1e-16.
precon* create_ilut(const MorkPars& p) { return precon_ilut_create_param(static_cast<int>(p.fill), p.drop); }
precon* create_iluc(const MorkPars& p) { return precon_iluc_create_param(0, 1, p.drop, p.fill, 1e-16); }
// MILDLT: inverse-based dropping, METIS with 2x2 matching and scaling on every level, pivots
// below the 1x1 threshold delayed, tridiagonal 2x2 trials; the set-up takes the value type
// from the matrix.
precon* create_mildlt(const MorkPars& p) {
  return precon_mildlt_create_param(1, 3, p.max_levels, p.min_level_size, 1, 0, p.kappa, p.fill, p.drop,
                                    p.schur_drop, p.pivot_1x1, p.pivot_2x2, nullptr, p.condest_strategy, 2, 1, 0,
                                    p.iparm, p.dparm);
}
// Phases 22 and 23 set MILDLT up again with the record's tolerances, fill and kappa.
void update_mildlt(precon* P, const MorkPars& p) {
  P->dpar[0] = p.drop;
  P->dpar[2] = p.fill;
  P->dpar[3] = p.kappa;
  P->dpar[4] = p.schur_drop;
}

// ILDLT_BK with the record's 2x2 mode (truncated), fill 1 and marker 2, pivots below 1e-4
// perturbed; ILDLT_PM diag-based with the fill bound of the average row length, in the
// matrix's own order.
precon* create_ildlt_bk(const MorkPars& p) {
  return precon_ildlt_bk_create_param(0, static_cast<int>(p.bk_2x2_mode), 1, 2, p.fill, p.drop, 1e-4);
}
precon* create_ildltpm(const MorkPars& p) { return precon_ildltpm_create_param(0, 1, nullptr, p.drop, p.fill); }
precon* create_augblock(const MorkPars&) { return precon_augblock_create_param(); }
precon* create_mps_diag(const MorkPars&) { return precon_mps_diag_create(); }
double memory_ildlt_bk(const precon* P) { return precon_ildlt_bk_get_mem(P); }
double memory_ildltpm(const precon* P) { return precon_ildltpm_get_mem(P); }
double memory_augblock(const precon* P) { return augblock_memory(P); }
// The saddle-point statistics logged before AUGBLOCK is made: the sizes and entries of the
// leading (Hessian) block and of the coupling (Jacobian) block.
void announce_augblock(const smat* A) {
  const std::uint32_t m = smat_guess_constraint_size(A), nH = A->m - m;
  _mork_print_stat_msg(" ");
  _mork_print_stat_msg(" ");
  _mork_print_stat_msg("Analyse the Hessian of the inital matrix (pos./neg. eigenvalues)");
  _mork_print_stat_msg(" ");
  smat *F = nullptr, *FC = nullptr, *CF = nullptr, *CC = nullptr;
  smat_fc_split(A, nH, &F, &FC, &CF, &CC);
  _mork_print_stat_msg(" ");
  _mork_print_stat_msg("Statistics of the Hessian  n = %u nnz = %d", nH, F ? F->ia[F->m] : 0);
  _mork_print_stat_msg("Statistics of the Jacobian m = %u nnz = %d", m, FC ? FC->ia[FC->m] : 0);
  _mork_print_stat_msg(" ");
  for (smat* block : {F, FC, CF, CC})
    if (block) smat_free(block);
}
// ILDLT_PM's perturbed-pivot count.
void report_ildltpm(const precon* P, MorkInfo& info) { info.pm_pivot_count = P ? P->ipar[8] : 0; }

using OU = OnUpdate;
// The kinds with a symmetric factor (and the identity) solve with M^T as with M; DIAG, ILUT and
// ILUC have no transposed solve.
constexpr PreconCode kPrecons[] = {
    // code kind  title  22  23  nothing  create  complex  transposed solve  memory  report  announce
    // update  reports factor  ready
    {0, nullptr, "No preconditioner", OU::keep, OU::keep, true, nullptr, true, true},
    {1, "DIAG", "DIAG preconditioner", OU::new_record, OU::new_record, false, create_diag, true, false},
    {2, "ILDLT_BK", "ILDLT_BK preconditioner", OU::new_record, OU::new_record, false, create_ildlt_bk, false, true,
     memory_ildlt_bk},
    {3, "ILDLT_PM", "ILDLT_PM preconditioner", OU::new_record, OU::new_record, false, create_ildltpm, false, true,
     memory_ildltpm, report_ildltpm},
    {5, "MILDLT", "Multilevel incomplete LDL^T preconditioner", OU::in_place, OU::in_place, false, create_mildlt, true, true,
     nullptr, nullptr, nullptr, update_mildlt, true, precon_mildlt_ready},
    {6, "AUGBLOCK", "AUGBLOCK preconditioner", OU::new_record, OU::new_record, false, create_augblock, false, true,
     memory_augblock, nullptr, announce_augblock},
    {8, "ILUT", "ILUT preconditioner", OU::new_record, OU::new_record, false, create_ilut, false, false},
    {9, "ILUC", "ILUC preconditioner", OU::new_record, OU::new_record, false, create_iluc, false, false},
    {11, "MPS_DIAG", "MPS_DIAG preconditioner", OU::new_record, OU::in_place, false, create_mps_diag, false, true},
};

int run_sqmr(MethodCall& c) {
  const MorkPars& p = *c.pars;
  return solve_sqmr_param(c.A, c.x, c.best, c.b, c.P, p.max_iter, p.tolerance, p.max_iters_no_improvement, &c.status,
                          p.stop_criterion, nullptr);
}

// BiCGSTAB runs without the non-improvement limit, and the record shows it.
int run_bicgstab(MethodCall& c) {
  MorkPars& p = *c.pars;
  p.max_iters_no_improvement = 20000;
  return solve_bicgstab_param_status(c.A, c.x, c.best, c.b, c.P, p.max_iter, p.tolerance, 20000, &c.status,
                                     p.stop_criterion, nullptr);
}

int run_pcg(MethodCall& c) {
  const MorkPars& p = *c.pars;
  return solve_pcg_param_status(c.A, c.x, c.best, c.b, c.P, p.max_iter, p.tolerance, p.max_iters_no_improvement,
                                &c.status, p.stop_criterion, nullptr);
}

int run_gmres(MethodCall& c) {
  const MorkPars& p = *c.pars;
  return solve_gmres_param_status(c.A, c.x, c.best, c.b, c.P, p.max_iter, p.tolerance, p.max_iters_no_improvement,
                                  &c.status, p.stop_criterion, p.restart, nullptr);
}

int run_qmr(MethodCall& c) {
  const MorkPars& p = *c.pars;
  return solve_qmr_param_status(c.A, c.x, c.best, c.b, c.P, p.max_iter, p.tolerance, p.max_iters_no_improvement,
                                &c.status, p.stop_criterion, nullptr);
}

// GMRES-DR runs with its own restart length and criterion; the outcome is the run's.
int run_gmresdr(MethodCall& c) {
  const MorkPars& p = *c.pars;
  return solve_gmresdr_param_status(c.A, c.x, c.best, c.b, c.P, p.max_iter, p.tolerance, p.max_iters_no_improvement,
                                    &c.status, p.stop_criterion, p.restart, nullptr);
}

double memory_pcg(int n, const MorkPars&) { return 32.0 * (n + 6.0); }
double memory_bicgstab(int n, const MorkPars&) { return 72.0 * n + 344.0; }
double memory_sqmr(int n, const MorkPars&) { return 64.0 * n + 368.0; }
double memory_qmr(int n, const MorkPars&) { return 112.0 * n + 512.0; }
// Formed in doubles: exact while the count stays below 2^53 (every restart length a run can
// hold), and finite for every int (a restart length of INT_MAX gives about 3.7e19 bytes).
double memory_gmres(int n, const MorkPars& p) {
  const double r = p.restart, nn = n;
  return 8.0 * ((nn + 3.0) * (r + 1.0) + r * (r + 1.0) + 5.0 * nn + 29.0);
}

constexpr MethodCode kMethods[] = {
    // code method      run           memory           complex restarted transposed solve
    {0, "PCG", run_pcg, memory_pcg, false, false, false},
    {1, "BICGSTAB", run_bicgstab, memory_bicgstab, false, false, false},
    {2, "GMRES", run_gmres, memory_gmres, false, true, false},
    {3, "GMRESDR", run_gmresdr, memory_gmres, false, true, false},
    {4, "QMR", run_qmr, memory_qmr, false, false, true},
    {5, "SQMR", run_sqmr, memory_sqmr, true, false, false},
};

template <class Row, std::size_t N, class Key>
const Row* find(const Row (&rows)[N], Key key, int Row::*field) noexcept {
  for (const Row& row : rows)
    if (row.*field == key) return &row;
  return nullptr;
}

}  // namespace

const PhaseRow* find_phase(int phase) noexcept { return find(kPhases, phase, &PhaseRow::phase); }
const ServedKind* find_kind(int mtype) noexcept { return find(kKinds, mtype, &ServedKind::mtype); }
const PreconCode* find_precon(int code) noexcept { return find(kPrecons, code, &PreconCode::code); }
const MethodCode* find_method(int code) noexcept { return find(kMethods, code, &MethodCode::code); }

int requested_method(const ServedKind& kind, int iparm42) noexcept {
  switch (iparm42) {
    case 1: return 1;
    case 2: return 2;
    default: return kind.default_method;
  }
}

}  // namespace vdx::mork::path

namespace vdx::mork::path {

const char* status_text(int status) noexcept {
  switch (status) {
    case 0:
      return "converged";
    case -1:
      return "refused";
    case -2:
      return "out of memory";
    case -4:
      return "the preconditioner's set-up failed";
    case -100:
      return "ended above the tolerance";
    case -101:
      return "stagnated";
    case -102:
      return "breakdown (sigma = 0)";
    case -103:
      return "breakdown (rho = 0)";
    default:
      return "failed";
  }
}

}  // namespace vdx::mork::path
