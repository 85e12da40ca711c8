/*
 * Improves the solution x of a direct solve in place, either by classical refinement or by CGS/CG
 * acceleration. Refinement repeats residual, correction solve and update until a stop rule ends
 * it, then measures the x it leaves. Acceleration derives an iteration cap from the measured
 * times, runs the Krylov method and may refactor and try once more. Both reach the solves through
 * callbacks and work in arrays the caller supplies. Small helpers decode iparm(4), encode
 * iparm(20) and condense either result into one outcome.
 */
#include "refine/refinement.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "core/scalar_traits.h"
#include "core/vector_kernels.h"
#include "core/work_teams.h"
#include "refine/residual.h"

namespace vdx::refine {

// Perturbed pivots alone make refinement due, but a max_steps of -99 blocks it even then.
bool refinement_due(int perturbed_pivots, int max_steps, int solve_phase_code, int partial_solve, int reproducible,
                    int schur_size) noexcept {
  return (perturbed_pivots > 0 || max_steps != 0) && solve_phase_code == 0 && partial_solve == 0 && reproducible == 0 &&
         schur_size == 0 && max_steps != -99;
}

// The work is (entries + n) nrhs in 64-bit arithmetic. For example, 100000 entries, 10000 rows and
// 2 columns give 220000 units, below twice the 131072 per thread, so the calling thread works
// alone.
int refinement_team(int nproc, int n, int nrhs, std::int64_t entries) noexcept {
  const std::int64_t work = (std::max<std::int64_t>(entries, 0) + std::max(n, 0)) * std::max(nrhs, 1);
  return core::team_for_work_units(nproc, work, kRefinementEntriesPerThread);
}

// With n = 1000, nrhs = 2 and nproc = 4 this is 4000 + 8 = 4008 elements. The 2L keeps the product
// in long.
long refinement_work_length(int n, int nrhs, int nproc) noexcept {
  const long m = nrhs < 1 ? 1 : nrhs;
  return 2L * (n < 0 ? 0 : n) * m + accumulator_length(nrhs, nproc);
}

namespace {

using core::Count;

// "[VANDRIX] ref_it:" lines: the step in three columns, then labelled reals in twelve.
void trace_line(const char* head, int k, const char* label1, double v1, const char* label2, double v2) {
  // Sixteen characters hold any 32-bit int with its sign and the terminator.
  char step[16];
  std::snprintf(step, sizeof step, "%3d", k);
  const std::string line = std::string(head) + step + label1 + format_exponent(v1) + label2 + format_exponent(v2);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The steps of refine_solution; the work array is long enough.
template <class T>
RefinementResult refinement_steps(const CsrView<T>& A, int nrhs, const T* b, T* x, std::span<T> work,
                                  const RefinementOptions& o, const Preconditioner<T>& correction_solve) {
  using Tr = core::scalar_traits<T>;
  RefinementResult res;
  const int n = A.n;
  const int nproc = std::max(1, o.nproc);
  const Count N = static_cast<Count>(n) * nrhs;
  // The work array is split into r (N elements), d (N elements) and the accumulators.
  // refine_solution relies on the same split when it measures the final residual.
  T* r = work.data();
  T* d = r + N;
  T* acc = d + N;
  // By the size rule of matvec.h, a threshold of 0 never holds the parallel form back for a
  // non-empty block.
  const int threads[2] = {nproc, 0};
  // With max_steps = 0, m is 0 and rule c never fires, since k starts at 1.
  const int m = std::abs(o.max_steps);
  const bool separate = o.max_steps < 0;
  const bool pivots_only = o.max_steps == 0;

  // The norms from plain sums of squares, or scaled ones where those leave the normal range
  // (a matrix and right-hand side far below or above 1).
  const double bnorm = norm_from_squares<T>(static_cast<double>(core::vector_norm2_squared<T>(N, b, nproc)), N, b);
  // Taken once from the starting x and not renewed as x changes, so each relative correction is
  // measured against the original solution.
  const double sx = static_cast<double>(core::vector_norm2_squared<T>(N, x, nproc));
  const double xnorm = norm_from_squares<T>(sx, N, x);
  // Below the smallest normal double a sum of squares has lost digits or vanished: entries near
  // 1e-170 have squares near 1e-340, which become 0.
  const auto in_range = [](double s) { return std::isfinite(s) && s >= std::numeric_limits<double>::min(); };
  double ref = bnorm;
  for (int k = 1;; ++k) {
    res.steps = k;
    // r := b - A x;  d := M^-1 r
    const double rsq =
        residual_block<T>(A.transposed, n, nrhs, storage_of(A.kind), threads, A.ia, A.ja, A.a, x, r, acc, b);
    const double rn = norm_from_squares<T>(rsq, N, r);
    // Tested before the correction solve, so x keeps the value of the previous step.
    if (!std::isfinite(rn)) {
      res.internal_error = refine_no_contraction;
      return res;
    }
    // The failed step is already counted in res.steps, although x has not received its correction.
    if (!correction_solve(r, d)) {
      res.solve_failed = true;
      return res;
    }
    // The separate variant sums the moduli |d_i|, the other one their squares; sdx therefore has a
    // different scale in each.
    const double sdx = separate ? core::sum_blocks<double>(N, nproc, core::grain_of<T>,
                                                           [=](Count lo, Count hi) {
                                                             double s = 0.0;
                                                             for (Count i = lo; i < hi; ++i)
                                                               s += std::sqrt(Tr::abs2(d[i]));
                                                             return s;
                                                           })
                                : static_cast<double>(core::vector_norm2_squared<T>(N, d, nproc));
    // Testing the norm and not the raw square sum matters for large corrections: an entry of 1e200
    // overflows when squared, yet its norm is finite and the step is valid.
    const double dnorm = separate ? sdx : norm_from_squares<T>(sdx, N, d);
    if (!std::isfinite(dnorm)) {
      res.internal_error = refine_no_contraction;
      return res;
    }
    core::vector_add<T>(N, d, x, nproc);

    // A zero norm would be a divisor in t or in the traced ratios, so this case keeps t = ||b||
    // and prints the plain sums.
    const bool two_lines = xnorm == 0.0 || bnorm == 0.0;
    // The relative correction: ||d||^2 / ||x||^2 (separate: sum |d_i| / ||x||^2).
    double t = bnorm;
    if (!two_lines) {
      // With ||d|| = 1e-3 and ||x|| = 10, sdx = 1e-6 and sx = 100 give t = 1e-8. When either sum
      // is out of range, the branches below divide by xnorm one factor at a time, because xnorm
      // squared could itself overflow or vanish.
      if (in_range(sdx) && in_range(sx))
        t = sdx / sx;
      else if (separate)
        t = sdx / xnorm / xnorm;
      else
        t = (dnorm / xnorm) * (dnorm / xnorm);
    }
    if (o.trace) {
      if (two_lines) {
        trace_line("[VANDRIX] ref_it:", k, " sumdx", sdx, " sumx", sx);
        trace_line("[VANDRIX] ref_it:", k, " sumres", rn, " sumrhs", bnorm);
      } else {
        trace_line("[VANDRIX] ref_it:", k, " rel res", rn / bnorm, " rel dx", t);
      }
    }
    // a. The refinement forced by perturbed pivots alone runs two steps.
    if (k == 2 && pivots_only) {
      // The caller copies iparm20 only when this flag is set; the other exits leave it false.
      res.set_iparm20 = true;
      res.iparm20 = -34;
      return res;
    }
    // b. A first residual larger than b: warn and measure against twice the residual.
    if (k == 1 && rn > bnorm) {
      if (o.trace) trace_line("[VANDRIX] *** warning ref_it:", k, " sumres", rn, " sumrhs", bnorm);
      // Since rn < 0.9 (2 rn), rule d accepts this step and rn becomes the next reference. With
      // ||b|| = 1 and rn = 3, ref goes to 6 and then to 3, so the second residual must fall below
      // 2.7 to count as contraction.
      ref = 2.0 * rn;
      t = bnorm;
    }
    // c. The last step.
    if (k == m) return res;
    // d. Contraction.
    if (rn < 0.9 * ref) {
      // Each accepted step tightens the demand: after rn = 0.2 the next residual must be below
      // 0.18. No tolerance is tested, so a converged solution ends through stagnation in rule e or
      // through the step limit.
      ref = rn;
      continue;
    }
    // e. No contraction after three steps (or past m): stop, failing on a large correction.
    if (k > 3 || k > m) {
      // Except in the separate variant, t is a squared ratio, so 0.5 means ||d|| of about 0.71
      // ||x||. A small t here is the normal end of a converged refinement and reports no error.
      if (std::fabs(t) > 0.5) res.internal_error = refine_no_contraction;
      return res;
    }
    // f. Another step with the same reference.
  }
}

}  // namespace

template <class T>
RefinementResult refine_solution(const CsrView<T>& A, int nrhs, const T* b, T* x, std::span<T> work,
                                 const RefinementOptions& o, const Preconditioner<T>& correction_solve) {
  RefinementResult res;
  const int n = A.n;
  if (n <= 0 || nrhs <= 0) return res;
  const int nproc = std::max(1, o.nproc);
  // A missing correction solve is reported through the same flag as a short work array; in both
  // cases x is untouched.
  if (static_cast<long>(work.size()) < refinement_work_length(n, nrhs, nproc) || !correction_solve) {
    res.work_too_short = true;
    return res;
  }
  res = refinement_steps(A, nrhs, b, x, work, o, correction_solve);
  if (res.steps < 1) return res;
  // The measure of the x returned, also when the steps failed: its residual after the last
  // correction (not finite when x is not).
  T* r = work.data();
  // Skips r and d to reach the accumulators, matching the split in refinement_steps. The contents
  // of r are no longer needed and are overwritten.
  T* acc = r + 2 * static_cast<Count>(n) * nrhs;
  const int threads[2] = {nproc, 0};
  // This is the largest ratio over the columns, whereas the loop judged one norm over the whole
  // block, so the two figures can differ when nrhs > 1.
  res.relative_residual =
      relative_residual<T>(A.transposed, n, nrhs, storage_of(A.kind), threads, A.ia, A.ja, A.a, x, r, acc, b);
  res.residual_measured = true;
  return res;
}

template RefinementResult refine_solution<double>(const CsrView<double>&, int, const double*, double*,
                                                  std::span<double>, const RefinementOptions&,
                                                  const Preconditioner<double>&);
template RefinementResult refine_solution<std::complex<double>>(const CsrView<std::complex<double>>&, int,
                                                                const std::complex<double>*, std::complex<double>*,
                                                                std::span<std::complex<double>>,
                                                                const RefinementOptions&,
                                                                const Preconditioner<std::complex<double>>&);

// ---------------------------------------------------------------------------------------

namespace {
// The single-precision constants of the cap rule.
const double tiny_time = static_cast<double>(1e-10f);
// The float nearest 0.45 lies slightly below it, which matters under truncation: t_fact / t_solve
// = 20 with |K| = 1 gives 27.9999993 and a cap of 27, where the double 0.45 would give 28.
const double cap_factor = static_cast<double>(0.45f);
}  // namespace

// The last decimal digit is the method and the sign carries over: 61 gives 1, -62 gives -2.
int refine_method_of(int iparm4) noexcept {
  const long a = std::labs(static_cast<long>(iparm4));
  const int k = static_cast<int>(a % 10);
  return iparm4 < 0 ? -k : k;
}

// The digits above the last one are the exponent and the sign is ignored: 61 gives 1e-6, while 1
// has no such digits and gives 1e-12.
double refine_tolerance_of(int iparm4) noexcept {
  const long L = std::labs(static_cast<long>(iparm4)) / 10;
  return L > 0 ? std::pow(10.0, -static_cast<double>(L)) : 1e-12;
}

IterationCap acceleration_cap(int K, double t_fact, double t_solve) noexcept {
  IterationCap c;
  if (K == 0) return c;
  // Written as a negation so that a NaN time takes this branch too.
  if (!(t_solve > tiny_time)) {
    if (K < 0) c = {150, 76, true};
    return c;
  }
  if (K < 0) return {150, 76, true};
  const double ar = std::trunc(3.0 * std::abs(K) * t_fact / t_solve * cap_factor + 1.0);
  if (!(ar >= 1.0)) return c;  // also a NaN time
  // Tested before the conversion to int, so a huge or infinite ratio never reaches the cast.
  if (ar > 100.0) return {100, 51, true};
  const int cap = static_cast<int>(ar);
  // The check falls just past the middle: a cap of 27 gives trunc(14.5) = 14, and a cap of 1 gives
  // 1.
  return {cap, static_cast<int>(std::trunc(static_cast<float>(cap) * 0.5f + 1.0f)), true};
}

// The time only decides whether the cap word survives: 30 stays 30 with check 16, 250 is cut to
// 100 with check 51, and 0 gives (0, 1) without a run.
IterationCap plain_solve_cap(int current_cap, double t_solve) noexcept {
  if (!(t_solve > tiny_time)) return {0, 1, false};
  const int cap = std::min(current_cap, 100);
  return {cap, static_cast<int>(std::trunc(static_cast<float>(cap) * 0.5f + 1.0f)), cap >= 1};
}

// The iteration cap reached after 20 steps, result -3, becomes -3 - 200 = -203.
int acceleration_iparm20(int result, int iterations) noexcept {
  return result == 0 ? iterations : result - 10 * iterations;
}

int acceleration_iparm20(const AccelerationResult& r) noexcept { return acceleration_iparm20(r.result, r.iterations); }

// A negative K is never retried, whatever the factor and the phase.
bool acceleration_retries(int K, bool reused_factor, int phase) noexcept {
  return K >= 1 && reused_factor && phase <= 29;
}

// Makes at most two passes: a retry clears reused_factor, and without it acceleration_retries
// refuses another. The times are local copies that the refactoring callback overwrites, so the
// second pass computes its cap from the new times.
template <class T>
AccelerationControl accelerate_solution(const CsrView<T>& A, int nrhs, T* b, T* x, std::span<T> work,
                                        AccelerationOptions options, double t_fact, double t_solve, bool reused_factor,
                                        int phase, const Preconditioner<T>& solve,
                                        const RefactorAndSolve& refactor_and_solve) {
  AccelerationControl c;
  const int K = options.method;
  for (;;) {
    c.cap = acceleration_cap(K, t_fact, t_solve);
    if (!c.cap.run) {
      c.refactor_needed = true;
      // After a retry the factor no longer counts as reused, so the caller is told to leave
      // iparm(20) alone.
      c.set_iparm20 = reused_factor;
      if (reused_factor) c.iparm20 = -5;
      return c;
    }
    options.max_iter = c.cap.max_iter;
    options.check_iter = c.cap.check_iter;
    if constexpr (core::is_complex_v<T>)
      c.last = c_pre_cgs_vandrix_(A, nrhs, b, x, work, options, solve);
    else
      c.last = pre_cgs_vandrix_(A, nrhs, b, x, work, options, solve);
    // Encoded before the outcome is tested, so success and failure both carry it.
    c.iparm20 = acceleration_iparm20(c.last);
    if (c.last.result == 0 && c.last.internal_error == 0) return c;
    // Every other outcome, breakdowns and failed solves included, is a failure.
    c.refactor_needed = true;
    // An empty callback rules the retry out, and the failure then becomes final with -3 below.
    if (acceleration_retries(K, reused_factor, phase) && refactor_and_solve) {
      reused_factor = false;
      c.refactored = true;
      // internal_error stays 0 here, which separates a failed refactoring from a failed
      // acceleration.
      if (!refactor_and_solve(t_fact, t_solve)) return c;
      continue;
    }
    c.internal_error = -3;
    return c;
  }
}

template AccelerationControl accelerate_solution<double>(const CsrView<double>&, int, double*, double*,
                                                         std::span<double>, AccelerationOptions, double, double, bool,
                                                         int, const Preconditioner<double>&, const RefactorAndSolve&);
template AccelerationControl accelerate_solution<std::complex<double>>(const CsrView<std::complex<double>>&, int,
                                                                       std::complex<double>*, std::complex<double>*,
                                                                       std::span<std::complex<double>>,
                                                                       AccelerationOptions, double, double, bool, int,
                                                                       const Preconditioner<std::complex<double>>&,
                                                                       const RefactorAndSolve&);

// Ordinary refinement leaves end at none, so a reader must look at steps to see that it ran.
RefinementOutcome outcome_of(const RefinementResult& r) noexcept {
  RefinementOutcome o;
  o.steps = r.steps;
  if (r.set_iparm20) o.end = RefinementOutcome::End::pivots_only;
  o.residual_measured = r.residual_measured;
  o.relative_residual = r.relative_residual;
  return o;
}

// The order of the tests matters: a cap without a run counts as skipped only when iparm(20) was
// set, that is on a reused factor; on a fresh one the outcome stays none.
RefinementOutcome outcome_of(const AccelerationControl& c) noexcept {
  RefinementOutcome o;
  if (!c.set_iparm20) return o;
  if (!c.cap.run) {
    o.end = RefinementOutcome::End::acceleration_skipped;
    return o;
  }
  o.end = RefinementOutcome::End::accelerated;
  o.iterations = c.last.iterations;
  o.result = c.last.result;
  o.best_iterate = c.last.result != 0;
  return o;
}

}  // namespace vdx::refine
