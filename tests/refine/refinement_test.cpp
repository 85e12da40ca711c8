/*
 * Checks iterative refinement and its CGS/CG acceleration on small generated matrices, where a
 * dense LU of a slightly perturbed copy does the correction solves and so leaves an error to
 * remove. The numeric tests put a start into x, usually by solving for b, improve x in place and
 * compare steps, status fields and backward error. Because x persists between calls on one
 * problem, a new scenario refills it first. The other tests feed plain numbers to the functions
 * that decide whether to refine, how long to iterate and what to report.
 */
#include "refine/refinement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "refine/refine_testing.h"
#include "support/test_support.h"

namespace {

using vdx::refine::RefinementOptions;
using vdx::refine::RefinementResult;
using vdx::test::CsrMatrix;
using vdx::test::Storage;
using Z = std::complex<double>;

constexpr double eps = std::numeric_limits<double>::epsilon();

TEST(RefineControl, RefinementIsDueOnlyForFullSolves) {
  struct Row {
    int perturbed, iparm8, phase_code, i31, i34, i38;
    bool due;
  };
  // Perturbed pivots or a non-zero iparm8 of either sign make refinement due, but -99 switches it
  // off even with five perturbed pivots. The last four rows keep iparm8 = 3, due by itself, and
  // set one of the other four arguments, so each of those is shown to veto alone.
  for (const Row& r : {Row{0, 0, 0, 0, 0, 0, false}, Row{1, 0, 0, 0, 0, 0, true}, Row{0, 3, 0, 0, 0, 0, true},
                       Row{0, -2, 0, 0, 0, 0, true}, Row{5, -99, 0, 0, 0, 0, false}, Row{0, 3, 1, 0, 0, 0, false},
                       Row{0, 3, 0, 1, 0, 0, false}, Row{0, 3, 0, 0, 1, 0, false}, Row{0, 3, 0, 0, 0, 4, false}})
    EXPECT_EQ(vdx::refine::refinement_due(r.perturbed, r.iparm8, r.phase_code, r.i31, r.i34, r.i38), r.due)
        << r.perturbed << " " << r.iparm8 << " " << r.phase_code;
}

// A problem with the fixed seed 21, so that its right-hand sides repeat from run to run. refine()
// overwrites x, and a second call continues from the result of the first.
template <class T>
struct RefineSetup : vdx::test::RefineProblem<T> {
  RefineSetup(CsrMatrix mat, int kind, int nrhs_) : vdx::test::RefineProblem<T>(std::move(mat), kind, nrhs_, 21u) {}
  RefinementResult refine(const RefinementOptions& o, const vdx::refine::Preconditioner<T>& solve) {
    // The length depends on nproc as well as on n and nrhs, so the array is sized from the options
    // of this very call.
    std::vector<T> work(vdx::refine::refinement_work_length(this->m.n, this->nrhs, o.nproc));
    return vdx::refine::refine_solution<T>(this->view(), this->nrhs, this->b.data(), this->x.data(), work, o, solve);
  }
};

// Contracting refinement with an inexact solve: the steps asked for, and a solution at
// rounding level.
TEST(RefineControl, ThreadedContractingRefinementRunsItsSteps) {
  for (int nproc : {1, 3, 8}) {
    RefineSetup<double> s(vdx::test::convection_diffusion_2d(8, 7, 1.0), 11, 3);
    // The right-hand side count given here must equal that of the problem, because the callback
    // reads and writes n * nrhs values without being told the length.
    vdx::test::InexactSolve<double> inexact(s.dense, 1e-3, 5u, 3, false);
    auto solve = inexact.callback();
    solve(s.b.data(), s.x.data());
    RefinementOptions o;
    o.nproc = nproc;
    o.max_steps = 6;
    const RefinementResult r = s.refine(o, solve);
    EXPECT_EQ(r.internal_error, 0);
    // The iteration may stop before the six steps allowed once it has converged, so the count is
    // bounded instead of fixed.
    EXPECT_GE(r.steps, 3);
    EXPECT_LE(r.steps, 6);
    EXPECT_FALSE(r.set_iparm20);
    // With n = 8 * 7 = 56 the bound is 560 eps, about 1.2e-13, far below what a solve with
    // relative perturbations of 1e-3 reaches alone.
    EXPECT_LT(s.backward_error(), 10 * s.m.n * eps);
  }
  // Exactly three contracting steps with iparm(8) = 3; the complex and separate-solution
  // variants alike.
  RefineSetup<Z> c(vdx::test::hermitian_positive_definite_2d(5, 5, Storage::upper), 4, 1);
  vdx::test::InexactSolve<Z> inexact(c.dense, 1e-5, 5u, 1, true);
  auto solve = inexact.callback();
  for (int iparm8 : {3, -3}) {
    // Solves afresh in both passes; otherwise the run with -3 would start from the solution that
    // the run with 3 had already refined.
    solve(c.b.data(), c.x.data());
    RefinementOptions o;
    o.max_steps = iparm8;
    const RefinementResult r = c.refine(o, solve);
    // The sign of max_steps does not change the count: 3 and -3 both give three steps.
    EXPECT_EQ(r.steps, 3);
    EXPECT_EQ(r.internal_error, 0);
    EXPECT_LT(c.backward_error(), 10 * c.m.n * eps);
  }
}

TEST(RefineControl, PerturbedPivotsAloneGiveTwoStepsAndMinus34) {
  RefineSetup<double> s(vdx::test::laplacian_2d(6, 6, Storage::upper), 2, 1);
  vdx::test::InexactSolve<double> inexact(s.dense, 0.01, 5u, 1, true);
  auto solve = inexact.callback();
  solve(s.b.data(), s.x.data());
  RefinementOptions o;
  // Zero means that no step count was asked for. The two steps then taken are reported as -34
  // through set_iparm20, which stayed false in the test above where max_steps was 6.
  o.max_steps = 0;
  const RefinementResult r = s.refine(o, solve);
  EXPECT_EQ(r.steps, 2);
  EXPECT_TRUE(r.set_iparm20);
  EXPECT_EQ(r.iparm20, -34);
}

TEST(RefineControl, NoContractionAndNonFiniteResidualsFail) {
  RefineSetup<double> s(vdx::test::laplacian_2d(4, 4, Storage::upper), 2, 1);
  // d := -r makes the error grow: no contraction; the start x = 0 uses the two-line measure,
  // t = ||b|| > 0.5, so the fourth step ends with -112.
  const vdx::refine::Preconditioner<double> wrong = [&](const double* r, double* d) {
    // Adding d = -r to x turns the residual r into b - A(x - r) = (I + A) r. The Laplacian is
    // positive definite, so the residual grows at every such step.
    for (int i = 0; i < s.m.n; ++i) d[i] = -r[i];
    return true;
  };
  RefinementOptions o;
  o.max_steps = 10;
  o.trace = true;
  RefinementResult r;
  const std::string out = vdx::test::capture_fd(1, [&] { r = s.refine(o, wrong); });
  EXPECT_EQ(r.steps, 4);
  EXPECT_EQ(r.internal_error, vdx::refine::refine_no_contraction);
  // rfind with start position 0 can match only at the beginning, so this also proves that nothing
  // is printed before the first trace line.
  EXPECT_EQ(out.rfind("[VANDRIX] ref_it:  1 sumdx   0.", 0), 0u) << out;
  EXPECT_NE(out.find("[VANDRIX] ref_it:  1 sumres   0."), std::string::npos) << out;

  // A correction that is not a number is a failure and is not added to x.
  vdx::test::InexactSolve<double> inexact(s.dense, 0.01, 5u, 1, true);
  auto good = inexact.callback();
  int calls = 0;
  const vdx::refine::Preconditioner<double> poisoned = [&](const double* rr, double* d) {
    good(rr, d);
    // The first correction is left intact and the second gets a single NaN, so the failure must
    // come at step 2 with one good correction already in x.
    if (++calls == 2) d[3] = std::nan("");
    return true;
  };
  // The diverging run above left x far from the solution. Calling good directly, not poisoned,
  // also keeps this solve out of the calls count.
  good(s.b.data(), s.x.data());
  o.trace = false;
  r = s.refine(o, poisoned);
  EXPECT_EQ(r.internal_error, vdx::refine::refine_no_contraction);
  EXPECT_EQ(r.steps, 2);
  // One NaN added to x would stay there, so finite entries show that the correction was checked
  // before it was applied.
  for (double v : s.x) ASSERT_TRUE(std::isfinite(v));
  // A NaN already in x: the first residual is not finite.
  s.x[0] = std::nan("");
  r = s.refine(o, good);
  EXPECT_EQ(r.internal_error, vdx::refine::refine_no_contraction);
  EXPECT_EQ(r.steps, 1);
  // A failed correction solve and a short work array are reported, x unchanged.
  good(s.b.data(), s.x.data());
  // The solve has to replace the NaN put into x[0] first: NaN differs from itself, so the
  // comparison with x0 would fail even for an untouched x.
  const auto x0 = s.x;
  r = s.refine(o, [](const double*, double*) { return false; });
  EXPECT_TRUE(r.solve_failed);
  EXPECT_EQ(s.x, x0);
  std::vector<double> tiny(3);
  // Calls the function directly because RefineSetup::refine allocates the full work length; three
  // values are too few for the 16 unknowns.
  r = vdx::refine::refine_solution<double>(vdx::test::view_of<double>(s.m, 2), 1, s.b.data(), s.x.data(), tiny, o,
                                           good);
  EXPECT_TRUE(r.work_too_short);
}

TEST(RefineControl, ResidualTraceAndWarningLines) {
  RefineSetup<double> s(vdx::test::laplacian_2d(4, 4, Storage::upper), 2, 1);
  vdx::test::InexactSolve<double> inexact(s.dense, 0.01, 5u, 1, true);
  auto solve = inexact.callback();
  // Start from x = -10 x*: the first residual exceeds ||b||, which prints the warning.
  solve(s.b.data(), s.x.data());
  // With x = -10 x* the residual is b + 10 b, about 11 times b, well past the limit for the
  // warning.
  for (double& v : s.x) v *= -10.0;
  RefinementOptions o;
  o.max_steps = 2;
  o.trace = true;
  RefinementResult r;
  const std::string out = vdx::test::capture_fd(1, [&] { r = s.refine(o, solve); });
  EXPECT_EQ(r.steps, 2);
  EXPECT_EQ(out.rfind("[VANDRIX] ref_it:  1 rel res   0.", 0), 0u) << out;
  EXPECT_NE(out.find(" rel dx   0."), std::string::npos) << out;
  EXPECT_NE(out.find("[VANDRIX] *** warning ref_it:  1 sumres   0."), std::string::npos) << out;
  EXPECT_NE(out.find("[VANDRIX] ref_it:  2 rel res"), std::string::npos) << out;
}

TEST(RefineControl, IterationCapFromTheTimes) {
  using vdx::refine::acceleration_cap;
  struct Row {
    int K;
    double t_fact, t_solve;
    int max_iter, check_iter;
    bool run;
  };
  // Where the times decide, the cap is trunc(3 K * t_fact / t_solve * 0.45 + 1), cut to 100; the
  // third row would give 1351. A negative K takes 150 whatever the times are. check_iter is
  // max_iter / 2 + 1 in integers, so 6 gives 4 and 0 gives 1. The last row computes -0.35, which
  // truncates to 0 and prevents the run.
  for (const Row& r : {Row{1, 1.0, 1.0, 2, 2, true},       // trunc(3 * 0.45 + 1) = 2
                       Row{2, 2.0, 1.0, 6, 4, true},       // trunc(6 * 2 * 0.45 + 1) = 6
                       Row{1, 1000.0, 1.0, 100, 51, true}, // above 100
                       Row{-1, 1.0, 1.0, 150, 76, true},   // K < 0
                       Row{-31, 0.0, 0.0, 150, 76, true},  // fast solve, K < 0
                       Row{1, 1.0, 0.0, 0, 1, false},      // fast solve, K > 0
                       Row{1, -1.0, 1.0, 0, 1, false}}) {  // cap < 1
    const auto c = acceleration_cap(r.K, r.t_fact, r.t_solve);
    EXPECT_EQ(c.max_iter, r.max_iter) << r.K << " " << r.t_fact;
    EXPECT_EQ(c.check_iter, r.check_iter) << r.K << " " << r.t_fact;
    EXPECT_EQ(c.run, r.run) << r.K << " " << r.t_fact;
  }
  // The last decimal digit with the sign of the argument is the method: 22 gives 2 and -31 gives
  // -1.
  EXPECT_EQ(vdx::refine::refine_method_of(0), 0);
  EXPECT_EQ(vdx::refine::refine_method_of(21), 1);
  EXPECT_EQ(vdx::refine::refine_method_of(22), 2);
  EXPECT_EQ(vdx::refine::refine_method_of(-31), -1);
  // The tens digit is the negative exponent of the tolerance, whatever the sign: -62 gives 1e-6.
  // Without a tens digit the tolerance is 1e-12.
  EXPECT_EQ(vdx::refine::refine_tolerance_of(1), 1e-12);
  EXPECT_DOUBLE_EQ(vdx::refine::refine_tolerance_of(21), 1e-2);
  EXPECT_DOUBLE_EQ(vdx::refine::refine_tolerance_of(-62), 1e-6);
  EXPECT_EQ(vdx::refine::plain_solve_cap(150, 1.0).max_iter, 100);
  EXPECT_EQ(vdx::refine::plain_solve_cap(150, 1.0).check_iter, 51);
  EXPECT_EQ(vdx::refine::plain_solve_cap(7, 0.0).max_iter, 0);
  EXPECT_EQ(vdx::refine::plain_solve_cap(7, 0.0).check_iter, 1);
  // A result of 0 reports the iterations themselves. Any other result in these rows is reported as
  // result - 10 * iterations: -3 after 5 gives -53, and 2 after 4 gives 2 - 40 = -38.
  EXPECT_EQ(vdx::refine::acceleration_iparm20({0, 7, 0, false}), 7);
  EXPECT_EQ(vdx::refine::acceleration_iparm20({-3, 5, 0, true}), -53);
  EXPECT_EQ(vdx::refine::acceleration_iparm20({2, 4, 0, true}), -38);
  // The three refusals differ from the accepted call in the phase, the sign of the first argument
  // and the reuse flag; phase 33 has no factorization to repeat.
  EXPECT_TRUE(vdx::refine::acceleration_retries(1, true, 23));
  EXPECT_FALSE(vdx::refine::acceleration_retries(1, true, 33));
  EXPECT_FALSE(vdx::refine::acceleration_retries(-1, true, 13));
  EXPECT_FALSE(vdx::refine::acceleration_retries(1, false, 13));
}

TEST(RefineControl, ThreadedFailedAccelerationRetriesOnceWithAFreshFactor) {
  RefineSetup<double> s(vdx::test::laplacian_2d(7, 7, Storage::upper), 2, 2);
  vdx::test::InexactSolve<double> inexact(s.dense, 0.05, 5u, 2, true);
  auto good = inexact.callback();
  bool stale = true;  // the reused factor fails its solves until it is refactored
  const vdx::refine::Preconditioner<double> solve = [&](const double* rhs, double* out) {
    // While stale is set the && skips good, so the solve fails without writing to out.
    return !stale && good(rhs, out);
  };
  int refactors = 0;
  const vdx::refine::RefactorAndSolve refactor = [&](double& t_fact, double& t_solve) {
    ++refactors;
    // Clearing the flag lets the second attempt succeed. The callback also has to give x a new
    // start and return the new times, from which the cap is computed again.
    stale = false;
    good(s.b.data(), s.x.data());
    t_fact = 1.0;
    t_solve = 0.01;
    return true;
  };
  for (int nproc : {1, 3, 8}) {
    stale = true;
    refactors = 0;
    good(s.b.data(), s.x.data());
    vdx::refine::AccelerationOptions o;
    o.method = 1;
    o.nproc = nproc;
    std::vector<double> work(vdx::refine::cgs_work_length(s.m.n, 2, nproc));
    auto c = vdx::refine::accelerate_solution<double>(vdx::test::view_of<double>(s.m, 2), 2, s.b.data(),
                                                      s.x.data(), work, o, 1.0, 0.01, true, 23, solve, refactor);
    EXPECT_EQ(refactors, 1);
    EXPECT_TRUE(c.refactored);
    EXPECT_EQ(c.internal_error, 0);
    EXPECT_EQ(c.last.result, 0);
    EXPECT_GT(c.iparm20, 0);
    // For K = 1 the times 1.0 and 0.01 give trunc(3 * 100 * 0.45 + 1) = 136, which is cut to 100.
    EXPECT_EQ(c.cap.max_iter, 100);
    EXPECT_LT(s.backward_error(), 20 * s.m.n * eps);
    // Phase 33 does not retry: the failure ends with -3. (From the inexact solution again: the
    // converged one would meet the tolerance before the first solve.)
    stale = true;
    refactors = 0;
    good(s.b.data(), s.x.data());
    c = vdx::refine::accelerate_solution<double>(vdx::test::view_of<double>(s.m, 2), 2, s.b.data(), s.x.data(),
                                                 work, o, 1.0, 0.01, true, 33, solve, refactor);
    EXPECT_EQ(refactors, 0);
    EXPECT_EQ(c.internal_error, -3);
    EXPECT_TRUE(c.refactor_needed);
    // -6 is the result of the CGS/CG run whose solve failed; the control function turns it into
    // internal error -3.
    EXPECT_EQ(c.last.result, -6);
  }
  // No acceleration when the cap says so: -5 only for a reused factor.
  std::vector<double> work(vdx::refine::cgs_work_length(s.m.n, 2, 1));
  vdx::refine::AccelerationOptions o;
  // A solve time of 0.0 with a positive method makes the cap refuse the run, as in the table of
  // the cap test. The two calls differ only in the reuse flag.
  auto c = vdx::refine::accelerate_solution<double>(vdx::test::view_of<double>(s.m, 2), 2, s.b.data(), s.x.data(),
                                                    work, o, 1.0, 0.0, true, 23, good, refactor);
  EXPECT_FALSE(c.cap.run);
  EXPECT_TRUE(c.set_iparm20);
  EXPECT_EQ(c.iparm20, -5);
  EXPECT_TRUE(c.refactor_needed);
  c = vdx::refine::accelerate_solution<double>(vdx::test::view_of<double>(s.m, 2), 2, s.b.data(), s.x.data(), work,
                                               o, 1.0, 0.0, false, 23, good, refactor);
  EXPECT_FALSE(c.set_iparm20);
}

// The outcome the caller encodes into iparm(20): what ended the improvement, with the steps,
// the iterations and the result of the last CGS/CG run.
TEST(RefineOutcome, SaysHowTheImprovementEnded) {
  using End = vdx::refine::RefinementOutcome::End;
  RefinementResult pivots;
  pivots.steps = 2;
  pivots.set_iparm20 = true;
  pivots.iparm20 = -34;
  RefinementResult plain;
  plain.steps = 3;
  // A refinement result counts as pivots_only when set_iparm20 is set; otherwise the end is none.
  // Its steps are carried over in both cases, and iterations stay 0.
  for (const auto& [r, end, steps] : {std::tuple{pivots, End::pivots_only, 2}, std::tuple{plain, End::none, 3}}) {
    const vdx::refine::RefinementOutcome o = vdx::refine::outcome_of(r);
    EXPECT_EQ(o.end, end);
    EXPECT_EQ(o.steps, steps);
    EXPECT_EQ(o.iterations, 0);
  }
  struct Row {
    bool run, set;
    int result, iterations;
    End end;
  };
  // run is looked at first: if it is true the end is accelerated, even with result -3. Without a
  // run, set_iparm20 separates a skipped acceleration from none at all.
  for (const Row row : {Row{true, true, 0, 7, End::accelerated}, Row{true, true, -3, 5, End::accelerated},
                        Row{false, true, 0, 0, End::acceleration_skipped}, Row{false, false, 0, 0, End::none}}) {
    vdx::refine::AccelerationControl c;
    c.cap.run = row.run;
    c.set_iparm20 = row.set;
    c.last.result = row.result;
    c.last.iterations = row.iterations;
    const vdx::refine::RefinementOutcome o = vdx::refine::outcome_of(c);
    EXPECT_EQ(o.end, row.end);
    EXPECT_EQ(o.steps, 0);
    EXPECT_EQ(o.iterations, row.end == End::accelerated ? row.iterations : 0);
    EXPECT_EQ(o.result, row.end == End::accelerated ? row.result : 0);
    // Among these rows only the one with result -3 sets best_iterate; a result of 0 does not.
    EXPECT_EQ(o.best_iterate, row.end == End::accelerated && row.result != 0);
  }
}

}  // namespace
