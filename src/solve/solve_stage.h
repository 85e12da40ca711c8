// The solve stage: gathers the right-hand sides into the factor's order (permutation,
// matching and scaling), substitutes with the factor, scatters the solution back into the
// caller's order, and improves it by classical refinement or by CGS/CG.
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
// failure of the call (it is never reset to 0). With the fixed order (iparm(34)) the groups
// have a width that follows from nrhs alone and are handed out to the threads, so that the
// bits of x do not depend on the number of threads of the solve either.
//
// Single-precision factor (iparm(29), kinds 1, 11, -2): the gather and the scatter run in
// double; the vectors the substitutions work on (the held rows only) are rounded to floats
// before them and widened after them, for every solve phase code and partial mode, through
// the same one-column forms and column groups as a double factor. Only the complete solve is
// refined (in double, with the caller's matrix).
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
// with compact vectors is then refused (solve_partial_split_refused) before anything is
// written: the internal order of all rows cannot pass through them.
//
// Choices made once where two readings were possible:
// - Convergence measure of CGS/CG: the relative residual of the iterate,
//   sqrt(max_j ||b_j - A x_j||^2 / ||b_j||^2), from a product with the caller's matrix
//   (refine/cgs.h), so that success means the returned x meets 10^-L. (The relative size of
//   the preconditioned correction, the other reading, falls by about eps per step with an
//   exact factor whatever the residual, and so meets any tolerance.) A column with b_j = 0
//   and a zero residual counts as converged; a non-finite measure is a failure, never
//   convergence.
// - Outcome codes of the acceleration: 0 is success; every other outcome (the negative
//   codes -1..-4, the breakdowns 1..5, -6 for a failed preconditioner solve, -999990 for CG
//   on a complex kind) is a failure (acceleration_failed below); x is then the best iterate,
//   not the last. The refinement steps count classical refinement steps only (0 under
//   acceleration).
// - Scaling switch of the solves: the row map and scaling factors that the analysis keeps
//   (kinds 11 and 13; the identity and ones without matching or scaling) are applied by the
//   gather and the scatter whenever they exist, so a factorization that scaled is always
//   solved with the same scaling and the `matching` word alone never switches it.
// - A failed or skipped acceleration marks the factor for renewal (refactor_needed): the
//   next solving phase with CGS/CG factors again before it solves.
#pragma once

#include "analysis/analysis_store.h"
#include "core/matrix_kind.h"
#include "factor/numeric_factor.h"
#include "refine/refinement.h"

namespace vdx::solve {

using analysis::AnalysisStore;
using factor::NumericFactor;

// Internal code of a refused solve phase code or square-root step.
inline constexpr int solve_code_refused = 5018;
// Internal code of a split solve phase code with compact partial vectors whose marked rows
// the row matching moved out of the last rows of the factor's order, which the compact
// vectors cannot carry between calls.
inline constexpr int solve_partial_split_refused = 5019;

// True when the kind understands the solve phase code (see above).
bool solve_phase_code_known(const core::MatrixKind& kind, int code) noexcept;

// What the substitutions and the refinement read of the call's options.
struct SolveOptions {
  int n = 0;                         // order of the matrix
  int solve_phase_code = 0;          // iparm(26)
  int transposed_solve = 0;          // iparm(12): 0 plain, 2 conjugate transposed, else transposed
  int partial_solve_mode = 0;        // iparm(31) as the analysis kept it
  int partial_rows[2] = {0, 0};      // f1, f2: the marked rows of a partial solve
  int solution_target = 0;           // iparm(6): 1 writes the solution over b
  int nproc = 1;                     // threads of the solve
  int nschur = 0;                    // rows of the Schur block
  int ooc_level = 0;                 // iparm(50)
  bool tree_parallel_solve = false;  // iparm(25)
  bool fixed_order = false;          // iparm(34): column groups independent of nproc
  int mpptest_mode = 0;              // the domain mode the analysis chose
  int ndomains = 1;                  // subtrees of the analysis
  bool bunch_kaufman = false;        // the LDL^T pivoting of the factor
  int scaling = 0;                   // the scaling word (single-precision path)
  int matching = 0;                  // the matching word (single-precision path)
  // The improvement of a complete solve.
  int perturbed_pivots = 0;         // iparm(14)
  int cgs_max_iter = 0;             // the iteration cap word on entry
  double factorization_time = 0.0;  // of the factor in use (the CGS/CG cap)
  bool reused_factor = false;       // the factor was not computed by this call
  int phase = 33;
  refine::RefinementOptions refinement;
};

// The right-hand sides and the solution: nrhs columns of rows values each (rows = n, or the
// marked rows of a compact partial solve; complex values as pairs of doubles). b is read;
// with solution_target 1 the solution is also written over it.
struct SolveVectors {
  int nrhs = 1;
  int rows = 0;
  void* b = nullptr;
  void* x = nullptr;
};

// The caller's matrix, for the refinement (1-based CSR; may be absent).
struct CallerMatrix {
  const int* ia = nullptr;
  const int* ja = nullptr;
  const void* a = nullptr;
};

// What a solving phase needs.
struct SolveStageInput {
  const AnalysisStore* store = nullptr;
  const NumericFactor* factor = nullptr;
  core::MatrixKind kind;
  SolveOptions options;
  SolveVectors vectors;
  CallerMatrix matrix;
};

// What a solving phase did. The flags say how far it came, so that the caller reports exactly
// the steps that ran.
struct SolveStageResult {
  // 0, or the internal code of the failure: a code of the substitutions (gather_scatter.h,
  // solve_code_refused, solve_partial_split_refused) or of the refinement.
  int internal = 0;
  bool acceleration_failed = false;  // CGS/CG ended without success
  bool allocation_failed = false;    // memory ran out; what ran before is reported below
  // The complete solve (code 0) ran its substitutions in solve_time, ending at solve_end.
  bool solved = false;
  double solve_time = 0.0, solve_end = 0.0;
  // The improvement after it began: its outcome is meaningful (End::none when nothing ran).
  bool improvement_begun = false;
  refine::RefinementOutcome outcome;  // steps, iterations and how the improvement ended
  bool cap_set = false;               // the CGS/CG cap words after the solve
  refine::IterationCap cap;
  bool refactor_needed = false;  // a failed or skipped acceleration: factor again next time
  bool refine_timed = false;     // the improvement ended, in refine_time at refine_end
  double refine_time = 0.0, refine_end = 0.0;
};

// Solves A X = B (the transposed system with transposed_solve for the LU kinds) for the
// vectors' nrhs columns into x, with the options' solve phase code and solution_target 0:
// b is only read. Returns 0 or an internal code of the solves.
int solve_substitutions(const AnalysisStore& store, const NumericFactor& factor, const core::MatrixKind& kind,
                        const SolveOptions& options, int nrhs, const void* b, void* x);

// The solve with refinement or CGS/CG of phases 13, 23 and 33: writes x (and b with
// solution_target 1) and reports the rest.
SolveStageResult run_solve_stage(const SolveStageInput& in);

}  // namespace vdx::solve
