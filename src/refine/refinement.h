// Improving the solution of a direct solve: classical iterative refinement (residual,
// correction solve, update) and the control of the CGS/CG acceleration (its iteration cap
// from the measured times, its outcome in iparm(20), the retry with a fresh factor). The
// solves are callbacks, so this layer does not depend on them; the phase sequencer supplies
// them and copies the results into iparm and the control block.
#pragma once

#include <complex>
#include <cstdint>
#include <functional>
#include <span>

#include "refine/cgs.h"
#include "refine/matvec.h"

namespace vdx::refine {

// ---------------------------------------------------------------------------------------
// Classical refinement.

// What the improvement of a solution reads of the call's options (iparm(4), (8), (31), (34),
// (38) and the trace switch), decoded once by the caller.
struct RefinementOptions {
  int method = 0;             // K = sign(iparm(4)) (|iparm(4)| mod 10): 0 classical refinement,
                              // |K| = 2 CG, any other K CGS (refine_method_of)
  double tolerance = 0.0;     // stopping tolerance of CGS/CG, 10^-L (refine_tolerance_of);
                              // 0 or less stands for 1e-12
  int divergence_bound = 0;   // rel above it is divergence (CGS/CG); 0 or less: 10000
  int max_steps = 0;          // iparm(8): m = |max_steps| steps at most; negative: the
                              // separate-solution variant (sdx is the sum of |d_i|, else of
                              // d_i^2); 0: refinement forced by perturbed pivots only (two
                              // steps); -99: never
  int partial_solve = 0;      // iparm(31): a partial solve is never refined
  int reproducible = 0;       // iparm(34): a reproducible solve is not refined
  int schur_size = 0;         // iparm(38): nor one with a Schur block
  int nproc = 1;              // threads of the residual kernel
  bool trace = false;         // the ref_it lines on standard output
};

// Refinement is due when pivots were perturbed or max_steps != 0, and the solve is a full one
// (solve phase code 0, no partial solve, no reproducible order, no Schur block), and
// max_steps is not -99.
bool refinement_due(int perturbed_pivots, int max_steps, int solve_phase_code, int partial_solve, int reproducible,
                    int schur_size) noexcept;
inline bool refinement_due(const RefinementOptions& o, int perturbed_pivots, int solve_phase_code) noexcept {
  return refinement_due(perturbed_pivots, o.max_steps, solve_phase_code, o.partial_solve, o.reproducible,
                        o.schur_size);
}

struct RefinementResult {
  int steps = 0;              // refine_steps, iparm(7)
  int internal_error = 0;     // 0, or -112: no contraction with a large last correction, or a
                              // residual or correction that is not a finite number
  bool set_iparm20 = false;   // write iparm20 below into iparm(20)
  int iparm20 = 0;            // -34 when the perturbation-only refinement ran its two steps
  bool solve_failed = false;  // a correction solve failed (the caller has its code)
  bool work_too_short = false;
  // After steps, also steps that end in a failure (no contraction, a residual or correction
  // that is not finite, a failed correction solve): the relative residual of the x returned,
  // max_j ||b_j - A x_j||_2 / ||b_j||_2 (refine/residual.h), from one more product with A.
  bool residual_measured = false;
  double relative_residual = 0.0;
};

inline constexpr int refine_no_contraction = -112;

// The threads of the improvement of a solution (the residual and its norm, the products and
// vector kernels of CGS/CG) for a matrix of `entries` stored entries and nrhs columns of n
// rows: the call's nproc, fewer when each thread would be given less than
// kRefinementEntriesPerThread entries and vector elements, the calling thread alone below
// twice that. A product with a small matrix costs less than waking a team, and far less
// than waiting for one on a loaded machine.
inline constexpr std::int64_t kRefinementEntriesPerThread = std::int64_t{1} << 17;
int refinement_team(int nproc, int n, int nrhs, std::int64_t entries) noexcept;

// Elements of T the refinement needs: residual, correction, accumulators:
//   2 n nrhs + nproc nrhs
long refinement_work_length(int n, int nrhs, int nproc) noexcept;

// Refines x in place for A x = b, all nrhs columns together. Each step k:
//   r := b - A x                (residual kernel),  rn = ||r||_2, relres = rn / ||b||_2
//   d := M^-1 r                 (the correction solve)
//   x := x + d                  (only when rn and d are finite)
// then the stop rules: k = 2 of a perturbation-only refinement; k = 1 with rn > ||b|| (a
// warning, the reference becomes 2 rn); k = m; contraction rn < 0.9 ref continues; after
// three steps without contraction it stops, with -112 when the last relative correction
// exceeds 0.5. A residual or correction that is not finite stops at once with -112 and
// leaves x as it was before that step. Steps, also those that end in a failure, are followed
// by the measure of the x they return (residual_measured).
template <class T>
RefinementResult refine_solution(const CsrView<T>& A, int nrhs, const T* b, T* x, std::span<T> work,
                                 const RefinementOptions& options, const Preconditioner<T>& correction_solve);

// ---------------------------------------------------------------------------------------
// CGS/CG control.

// K = sign(iparm(4)) (|iparm(4)| mod 10): 0 no acceleration, |K| = 2 CG, else CGS.
int refine_method_of(int iparm4) noexcept;
// The stopping tolerance of the acceleration: 10^-L when |iparm(4)| = 10 L + |K| with L > 0,
// else 1e-12.
double refine_tolerance_of(int iparm4) noexcept;

struct IterationCap {
  int max_iter = 0;
  int check_iter = 1;
  bool run = false;  // false: no acceleration (the factor is renewed before the next one)
};

// The cap of the acceleration from the factorization time and the time of the solve just
// made, for K = refine_method != 0:
//   t_solve <= 1e-10:  K < 0 (150, 76);  K > 0 no acceleration (0, 1)
//   otherwise cap = trunc(3 |K| t_fact / t_solve 0.45 + 1):
//     K < 0 (150, 76);  cap > 100 (100, 51);  else (cap, trunc(cap 0.5 + 1)), none when cap < 1
// (1e-10 and 0.45 are the single-precision values).
IterationCap acceleration_cap(int K, double t_fact, double t_solve) noexcept;

// The cap words after a plain solve (K = 0): (0, 1) when t_solve <= 1e-10, else
// (min(cap, 100), trunc(that 0.5 + 1)) with cap the current cap word.
IterationCap plain_solve_cap(int current_cap, double t_solve) noexcept;

// iparm(20) after the acceleration: the iterations on success, result - 10 iterations on
// failure.
int acceleration_iparm20(int result, int iterations) noexcept;
int acceleration_iparm20(const AccelerationResult& r) noexcept;

// Whether a failed acceleration refactors and tries once more: K >= 1, the factor was reused
// (not computed by this call) and the phase is at most 29 (13 or 23).
bool acceleration_retries(int K, bool reused_factor, int phase) noexcept;

struct AccelerationControl {
  bool set_iparm20 = true;    // false: leave iparm(20) as it is (no acceleration, fresh factor)
  int iparm20 = 0;
  int internal_error = 0;     // 0, or -3 ("cgs error iparam(20) %d") after a final failure
  bool refactor_needed = false;
  bool refactored = false;    // the retry refactored (the factor is fresh now)
  IterationCap cap;           // the cap words of the last run
  AccelerationResult last;    // the last acceleration's own outcome
};

// Solves that the control needs: the first solve of the loop (x := M^-1 b) is the caller's;
// `refactor_and_solve` factors again, solves into x and reports the two times (false: the
// factorization or the solve failed, which ends the control with its internal_error 0 and
// last.result 0; the caller has the code).
using RefactorAndSolve = std::function<bool(double& t_fact, double& t_solve)>;

// Steps 2 to 4 of the accelerated solve, after the caller's solve of x with times t_fact and
// t_solve: the cap, the acceleration, iparm(20), and the one retry with a fresh factor.
// With no acceleration (the cap says so) iparm(20) := -5 when the factor was reused, and
// the factor is marked for renewal. `options` gives K, the tolerance, the divergence bound,
// nproc, msglvl and copy_solution_to_b; the cap fields are set here.
template <class T>
AccelerationControl accelerate_solution(const CsrView<T>& A, int nrhs, T* b, T* x, std::span<T> work,
                                        AccelerationOptions options, double t_fact, double t_solve,
                                        bool reused_factor, int phase, const Preconditioner<T>& solve,
                                        const RefactorAndSolve& refactor_and_solve);

// ---------------------------------------------------------------------------------------
// The outcome of an improvement, as the caller reports it.

struct RefinementOutcome {
  enum class End {
    none,                  // nothing to report (no improvement, or a fresh factor not accelerated)
    pivots_only,           // the refinement forced by perturbed pivots ran its two steps
    acceleration_skipped,  // the cap allowed no CGS/CG on a reused factor
    accelerated,           // CGS/CG ran: `result` after `iterations`
  };
  End end = End::none;
  int steps = 0;        // classical refinement steps (0 under acceleration)
  int iterations = 0;   // CGS/CG iterations of the last run
  int result = 0;       // CGS/CG outcome code: 0 success, any other value a failure
  bool best_iterate = false;  // x is the best iterate of a failed acceleration, not the last
  // Classical refinement steps that ended without a failure: the relative residual of x.
  bool residual_measured = false;
  double relative_residual = 0.0;
};

RefinementOutcome outcome_of(const RefinementResult& r) noexcept;
RefinementOutcome outcome_of(const AccelerationControl& c) noexcept;

}  // namespace vdx::refine
