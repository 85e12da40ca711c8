// The solve stage: gathers the right-hand sides into the factor's order (permutation,
// matching and scaling), substitutes with the factor of the slot, scatters the solution back
// into the caller's order, and improves it by classical refinement or by CGS/CG.
//
// How the solving phases run (decided once for the library):
//
// Substitution. One right-hand side runs the one-column forms; when the analysis produced
// more than one subtree (ndomains > 1, which happens when the analysis ran with more than one
// thread and a nested-dissection ordering), iparm(25) allows it, no partial solve is asked
// and the subtree table passes its checks, they run over the subtrees with private buffers
// added in subtree order: the bits of x then do not depend on the number of threads of the
// solve. Several right-hand sides are cut into nproc contiguous column groups, each solved by
// the block forms on one thread with its own work panel; a failure inside any group is the
// failure of the call (it is never reset to 0).
//
// Solve phase codes (iparm(26)). F forward, D diagonal, S square-root step, B backward:
//   LDL^T: 0 F D B; 1 F; 2 D B; -1 F; -2 D; -3 B; -12 F S; -23 S B.
//   LL^T:  0 F B; 1 and -1 F; 2 and -3 B; -2 nothing; -12 F (= L^-1, the symmetric split of
//          L L^T); -23 B (= L^-T).
//   LU:    0 F B; 1 and -1 F; 2 and -3 B; -2 nothing; no symmetric split (-12, -23).
// The codes mean the same in the block and the one-column forms (with several right-hand
// sides -12 and -23 run the one-column form per column). The gather keeps the internal order
// for -2, 2, -3, -23 and reads b; the scatter keeps it for -2, -12, -1, 1. Any other code is
// refused (-1) before anything is written, and so is the square-root step of a factor that
// cannot give it (2x2 pivots, or a non-positive pivot of a real or Hermitian factor).
// Refinement and acceleration run only after code 0.
//
// Transposed solves (iparm(12), LU kinds 1, 3, 11, 13; ignored for the symmetric-storage
// kinds): 0 solves A x = b, 2 solves A^H x = b (the conjugate of the transposed solve of the
// conjugated right-hand side; for the real kinds the same as A^T), any other nonzero value
// A^T x = b. Refinement and acceleration then use A^T with the conjugated system.
//
// Partial solves (iparm(31), the rows marked in perm at the analysis): 1 full-length vectors,
// 2 or more compact ones holding the marked rows alone. The right-hand side is taken as zero
// outside the marked rows and only the marked entries of the solution are computed. The
// analysis orders the marked rows last; when the row matching of the kinds 11 and 13 sends
// marked right-hand-side rows (plain solve) or solution rows (transposed solve) elsewhere in
// the factor's order, the solve runs on full-length vectors of its own, the forward pass from
// the first internal row with a marked right-hand-side entry, the backward pass down to the
// first with a marked solution entry, and delivers the marked entries alone. A split code
// with compact vectors is then refused (-1, solve_partial_split_refused) before anything is
// written: the internal order of all rows cannot pass through them.
//
// Choices made once where two readings were possible:
// - Convergence measure of CGS/CG: the relative size of the preconditioned correction
//   against the starting solution, sqrt(max_j ||d_j||^2 / ||x0_j||^2) (refine/cgs.h), not
//   the residual relative to b. A column whose start and correction are both zero counts as
//   converged; a non-finite measure is a failure, never convergence.
// - Outcome codes of the acceleration: 0 is success; every other outcome (the negative
//   codes -1..-4, the breakdowns 1..5, -6 for a failed preconditioner solve, -999990 for CG
//   on a complex kind) is a failure, reported in iparm(20) as outcome - 10 x iterations, and
//   the phase ends with error -4 (internal -3, "cgs error iparam(20)"); x is then the best
//   iterate, not the last. iparm(7) counts classical refinement steps only (0 under
//   acceleration).
// - Scaling switch of the solves: the row map and scaling factors that the analysis keeps
//   (kinds 11 and 13; the identity and ones without matching or scaling) are applied by the
//   gather and the scatter whenever they exist, so a factorization that scaled is always
//   solved with the same scaling and the `matching` word alone never switches it.
// - Argument order of solve_vandrix_: the typed form below (analysis, control block, factor,
//   nrhs, b, x); the long by-address argument lists end at the entry points.
// - iparm(20) is written with -5 only when the acceleration was skipped for a reused factor.
//   A failed or skipped acceleration marks the factor for renewal (refactor_needed): the
//   next solving phase with CGS/CG factors again before it solves.
#pragma once

#include "driver/analysis.h"
#include "driver/control_block.h"
#include "driver/factorization.h"
#include "core/matrix_kind.h"
#include "factor/factor_layout.h"
#include "factor/numeric_factor.h"

namespace vdx::driver {

// The view of the factor of a slot over the analysis (factor/numeric_factor.h), with the
// kind and the pivoting of the control block.
template <class T>
factor::FactorView<const T> factor_view(const AnalysisStore& store, const control_block& cb, const NumericFactor& f) {
  return factor::factor_view<T>(store, f, core::MatrixKind::decode(cb.mtype).value_or(core::MatrixKind{}), cb.bk_pivoting != 0, cb.n);
}

// True for the kinds whose solves are built.
bool solve_available(int mtype);

// Internal code of a refused solve phase code or square-root step (public error -1).
inline constexpr int solve_code_refused = 5018;
// Internal code of a split solve phase code (iparm(26)) with compact partial vectors
// (iparm(31) >= 2) whose marked rows the row matching moved out of the last rows of the
// factor's order, which the compact vectors cannot carry between calls (public error -1).
inline constexpr int solve_partial_split_refused = 5019;

// True when the kind understands the solve phase code (see above).
bool solve_phase_code_known(int mtype, int code);

// Solves A X = B (the transposed system with transposed_solve for the LU kinds) for nrhs
// columns (b and x rows x nrhs, column after column, rows = n or the partial rows of a
// compact partial solve; complex values as pairs) into x, with the control block's solve
// phase code and solution_target 0: b is only read. Returns 0 or an internal code of the
// solves.
int solve_vandrix_(const AnalysisStore& store, const control_block& cb, const NumericFactor& factor, int nrhs,
                   const void* b, void* x);

// What a solving phase needs.
struct SolvePhaseInput {
  const AnalysisStore* store = nullptr;
  control_block* cb = nullptr;
  const NumericFactor* factor = nullptr;
  int phase = 33;
  int nrhs = 1;
  int* iparm = nullptr;
  const int* ia = nullptr;
  const int* ja = nullptr;
  const void* a = nullptr;
  void* b = nullptr;  // right-hand sides; the solution with iparm(6) = 1
  void* x = nullptr;  // the solution
  bool reused_factor = false;  // the factor was not computed by this call
};

// The outcome: public error code (0 on success) and the internal code.
struct SolvePhaseResult {
  int error = 0;
  int internal = 0;
};

// The solve with refinement or CGS/CG of phases 13, 23 and 33: writes x (and b with
// iparm(6) = 1), iparm(7), iparm(20), the solve and refinement times and the CGS/CG words of
// the control block.
SolvePhaseResult solve_phase_vandrix_(const SolvePhaseInput& in);

}  // namespace vdx::driver
