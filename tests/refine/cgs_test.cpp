/*
 * Runs the preconditioned CGS and CG iterations on small generated systems and checks the outcome
 * code, the iteration count, what is left in x and b, and the trace text. A test builds a Problem,
 * sets a starting x, usually with one solve by the preconditioner itself, and hands both to run,
 * which supplies the workspace and picks the real or complex entry point. x is the starting
 * iterate as well as the output, so a test that solves again first restores x or takes a new
 * Problem. Result 0 means converged; the failure cases expect a nonzero code together with a
 * request to refactor.
 */
#include "refine/cgs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "refine/refine_testing.h"
#include "support/test_support.h"

namespace {

using vdx::refine::AccelerationOptions;
using vdx::refine::AccelerationResult;
using vdx::test::CsrMatrix;
using vdx::test::Storage;
using Z = std::complex<double>;

constexpr double eps = std::numeric_limits<double>::epsilon();

template <class T>
struct Problem : vdx::test::RefineProblem<T> {
  Problem(CsrMatrix mat, int kind, int nrhs_) : vdx::test::RefineProblem<T>(std::move(mat), kind, nrhs_, 11u) {}
  // The length depends on nproc as well as on n and nrhs, so it must come from the options of the
  // same run. The fill of 123 is deliberately not zero: a solver that read workspace before
  // writing it would compute with wrong numbers here.
  std::vector<T> work(int nproc) const {
    return std::vector<T>(vdx::refine::cgs_work_length(this->m.n, this->nrhs, nproc), T(123.0));
  }
};

// The entry point is chosen at compile time because each one accepts a single scalar type, and the
// branch not taken would not compile. Each call gets a new workspace, so nothing carries over
// between runs. Callers that pass a bare lambda must write run<double>, since T cannot be deduced
// from a lambda.
template <class T>
AccelerationResult run(Problem<T>& p, const AccelerationOptions& o, const vdx::refine::Preconditioner<T>& solve) {
  auto w = p.work(o.nproc);
  if constexpr (std::is_same_v<T, double>)
    return vdx::refine::pre_cgs_vandrix_(p.view(), p.nrhs, p.b.data(), p.x.data(), w, o, solve);
  else
    return vdx::refine::c_pre_cgs_vandrix_(p.view(), p.nrhs, p.b.data(), p.x.data(), w, o, solve);
}

struct Case {
  std::string name;
  int method;  // K
  int nproc;
  int nrhs;
};

// CGS and CG from the solution of an inexact solve converge to the tolerance, and the
// solution then has a backward error at rounding level.
template <class T>
void converge(Problem<T>& p, const Case& c, bool symmetric_preconditioner) {
  // CG relies on a symmetric preconditioner, so the perturbation of the inverse has to be
  // symmetric for the CG cases; the unsymmetric matrices pass false.
  vdx::test::InexactSolve<T> inexact(p.dense, 0.05, 3u, p.nrhs, symmetric_preconditioner);
  auto solve = inexact.callback();
  ASSERT_TRUE(solve(p.b.data(), p.x.data()));
  // Taken after the inexact solve and before the iteration, so the last check proves that the
  // iteration itself improved x.
  const double before = p.backward_error();
  AccelerationOptions o;
  o.method = c.method;
  o.nproc = c.nproc;
  o.max_iter = 100;
  // Lies above the 40 iterations allowed below, so the halfway check cannot end a run that this
  // test would accept.
  o.check_iter = 51;
  const AccelerationResult r = run(p, o, solve);
  EXPECT_EQ(r.result, 0) << c.name;
  EXPECT_EQ(r.internal_error, 0) << c.name;
  EXPECT_FALSE(r.refactor_needed) << c.name;
  EXPECT_GE(r.iterations, 1) << c.name;
  EXPECT_LT(r.iterations, 40) << c.name;
  EXPECT_LT(p.relative_residual(), o.tolerance) << c.name;
  const double after = p.backward_error();
  // The bound grows with the order of the matrix: for n = 72 it is 20 * 72 * 2.2e-16, about
  // 3.2e-13.
  EXPECT_LT(after, 20 * p.m.n * eps) << c.name << " before " << before;
  EXPECT_LT(after, before) << c.name;
}

TEST(RefineCgs, ThreadedCgsAndCgConvergeOnSpdAndUnsymmetricMatrices) {
  for (const Case& c : {Case{"cgs_spd", 1, 1, 1}, Case{"cgs_spd_threads", 1, 3, 4}, Case{"cg_spd", 2, 8, 1},
                        Case{"cg_spd_nrhs", -2, 3, 3}}) {
    Problem<double> p(vdx::test::laplacian_2d(9, 8, Storage::upper), 2, c.nrhs);
    converge(p, c, true);
  }
  for (const Case& c : {Case{"cgs_unsym", 1, 1, 1}, Case{"cgs_unsym_threads", -1, 8, 3}}) {
    Problem<double> p(vdx::test::convection_diffusion_2d(9, 7, 1.5), 11, c.nrhs);
    converge(p, c, false);
    Problem<double> q(vdx::test::random_unsymmetric(60, 5, 4u, false), 11, c.nrhs);
    converge(q, c, false);
  }
}

TEST(RefineCgs, ThreadedComplexCgsConvergesAndRefusesCg) {
  for (const Case& c : {Case{"complex_general", 1, 1, 1}, Case{"complex_general_threads", 3, 8, 2}}) {
    Problem<Z> p(vdx::test::random_unsymmetric(50, 4, 8u, true), 13, c.nrhs);
    converge(p, c, false);
  }
  Problem<Z> s(vdx::test::complex_shifted_laplacian_2d(7, 6, Z(0.5, 1.0), Storage::upper), 6, 2);
  converge(s, Case{"complex_symmetric", 1, 3, 2}, true);

  // A Hermitian positive definite matrix is one that CG could handle in theory, so the refusal
  // expected here is due to the complex entry point and not to an unsuitable matrix.
  Problem<Z> h(vdx::test::hermitian_positive_definite_2d(4, 4, Storage::upper), 4, 1);
  vdx::test::InexactSolve<Z> inexact(h.dense, 0.05, 3u, 1, true);
  auto solve = inexact.callback();
  solve(h.b.data(), h.x.data());
  // Holds the nonzero start, so the final comparison shows that the refusal comes before x is
  // changed.
  const auto x0 = h.x;
  AccelerationOptions o;
  o.method = 2;
  const AccelerationResult r = run(h, o, solve);
  EXPECT_EQ(r.result, vdx::refine::cgs_result_cg_complex);
  EXPECT_TRUE(r.refactor_needed);
  EXPECT_EQ(h.x, x0);
}

// The failure outcomes: code, iterations and what is left in x.
TEST(RefineCgs, FailuresGiveTheirOutcomeCodes) {
  Problem<double> base(vdx::test::laplacian_2d(12, 12, Storage::upper), 2, 2);
  const int n = base.m.n;
  // Jacobi: a weak preconditioner, far from the tolerance in a few steps.
  const auto jacobi = [&](const double* rhs, double* out) {
    // Right-hand sides lie one after another, entry i of column k at i + k * n.
    for (int k = 0; k < base.nrhs; ++k)
      for (int i = 0; i < n; ++i) out[i + k * n] = rhs[i + k * n] / 4.0;
    return true;
  };
  // The cases below fill this by position, so the field order matters. The last two fields are the
  // expected outcome, the others are options.
  struct Failure {
    std::string name;
    int method, max_iter, check_iter;
    double tol, bound;
    int result, iterations;
  };
  // The tolerance of 1e-30 is out of reach, so another limit must end each run. With max_iter 3
  // and check_iter 100 the cap stops it after 3 steps with -3. With check_iter 2 of 10 the
  // progress check stops it after 2 with -2. A divergence bound of 1e-20 is exceeded by the first
  // step, giving -1 after 1.
  for (const Failure& f : {Failure{"cgs_cap", 1, 3, 100, 1e-30, 1e4, -3, 3},
                           Failure{"cg_cap", 2, 3, 100, 1e-30, 1e4, -3, 3},
                           Failure{"cgs_halfway", 1, 10, 2, 1e-30, 1e4, -2, 2},
                           Failure{"cg_halfway", 2, 10, 2, 1e-30, 1e4, -2, 2},
                           Failure{"cgs_divergence", 1, 10, 5, 1e-30, 1e-20, -1, 1},
                           Failure{"cg_divergence", 2, 10, 5, 1e-30, 1e-20, -1, 1}}) {
    Problem<double> p = base;
    p.x = p.b;
    AccelerationOptions o;
    o.method = f.method;
    o.max_iter = f.max_iter;
    o.check_iter = f.check_iter;
    o.tolerance = f.tol;
    o.divergence_bound = f.bound;
    o.nproc = 3;
    const AccelerationResult r = run<double>(p, o, jacobi);
    EXPECT_EQ(r.result, f.result) << f.name;
    EXPECT_EQ(r.iterations, f.iterations) << f.name;
    EXPECT_EQ(r.internal_error, 0) << f.name;
    EXPECT_TRUE(r.refactor_needed) << f.name;
    for (double v : p.x) ASSERT_TRUE(std::isfinite(v)) << f.name;
  }
}

TEST(RefineCgs, NonFiniteCorrectionsAndFailedSolvesAreFailures) {
  Problem<double> p(vdx::test::laplacian_2d(6, 6, Storage::upper), 2, 1);
  vdx::test::InexactSolve<double> inexact(p.dense, 0.05, 3u, 1, true);
  auto good = inexact.callback();
  good(p.b.data(), p.x.data());
  const auto x0 = p.x;
  for (int method : {1, 2}) {
    // The third application of M^-1 returns NaN: a failure, and x stays a finite iterate.
    int calls = 0;
    // Still returns true after planting the NaN, so the solver has to notice the bad value itself.
    // The tiny tolerance keeps it from converging before the third call.
    const vdx::refine::Preconditioner<double> poisoned = [&](const double* rhs, double* out) {
      good(rhs, out);
      if (++calls == 3) out[0] = std::nan("");
      return true;
    };
    p.x = x0;
    AccelerationOptions o;
    o.method = method;
    o.tolerance = 1e-30;
    o.max_iter = 20;
    o.check_iter = 20;
    const AccelerationResult r = run<double>(p, o, poisoned);
    EXPECT_EQ(r.result, -1) << method;
    EXPECT_TRUE(r.refactor_needed);
    for (double v : p.x) ASSERT_TRUE(std::isfinite(v));
    // A preconditioner solve that fails ends the iteration with its own code.
    calls = 0;
    // The first call succeeds; the second returns false without calling good, so out is left
    // unwritten. The counter is captured by reference and must be reset before this run.
    const vdx::refine::Preconditioner<double> failing = [&](const double* rhs, double* out) {
      return ++calls < 2 && good(rhs, out);
    };
    p.x = x0;
    const AccelerationResult f = run<double>(p, o, failing);
    EXPECT_EQ(f.result, -6) << method;
    EXPECT_EQ(f.internal_error, -3);
    EXPECT_TRUE(f.refactor_needed);
  }
}

TEST(RefineCgs, ShortWorkArrayAndAlreadyConvergedStart) {
  Problem<double> p(vdx::test::laplacian_2d(5, 5, Storage::upper), 2, 1);
  vdx::test::InexactSolve<double> exact(p.dense, 0.0, 3u, 1, true);
  auto solve = exact.callback();
  solve(p.b.data(), p.x.data());
  const auto x0 = p.x;
  AccelerationOptions o;
  // One element less than required. The fill of 5 makes any write to the array visible in the
  // comparison with w0.
  std::vector<double> w(vdx::refine::cgs_work_length(p.m.n, 1, 1) - 1, 5.0);
  const auto w0 = w;
  // Calls the entry point directly because run would allocate a workspace of the right length.
  AccelerationResult r = vdx::refine::pre_cgs_vandrix_(p.view(), 1, p.b.data(), p.x.data(), w, o, solve);
  EXPECT_EQ(r.result, -4);
  EXPECT_EQ(r.internal_error, -2);
  EXPECT_TRUE(r.refactor_needed);
  EXPECT_EQ(p.x, x0);
  EXPECT_EQ(w, w0);
  // A start whose relative residual is below the tolerance already: success before the first
  // step, no solve, count 0, x as it was. With the solution-over-b flag b receives x.
  o.copy_solution_to_b = true;
  for (int method : {1, 2}) {
    // A new problem for each method, because the previous pass overwrote b with the solution.
    Problem<double> q(vdx::test::laplacian_2d(5, 5, Storage::upper), 2, 1);
    solve(q.b.data(), q.x.data());
    ASSERT_LT(q.relative_residual(), 1e-12);
    const auto start = q.x;
    o.method = method;
    // Read after the starting solve, which counts as a call too, so the difference covers the
    // solver alone.
    const int before = exact.calls;
    r = run<double>(q, o, solve);
    EXPECT_EQ(r.result, 0) << method;
    EXPECT_EQ(r.iterations, 0) << method;
    EXPECT_EQ(exact.calls, before) << method;
    EXPECT_EQ(q.x, start) << method;
    EXPECT_EQ(q.b, q.x) << method;
  }
  // From x = 0 with an exact preconditioner the first step converges: count 1 for both.
  o.copy_solution_to_b = false;
  for (int method : {1, 2}) {
    Problem<double> q(vdx::test::laplacian_2d(5, 5, Storage::upper), 2, 1);
    std::fill(q.x.begin(), q.x.end(), 0.0);
    o.method = method;
    r = run<double>(q, o, solve);
    EXPECT_EQ(r.result, 0) << method;
    EXPECT_EQ(r.iterations, 1) << method;
    EXPECT_LT(q.relative_residual(), 1e-12) << method;
  }
}

TEST(RefineCgs, ZeroColumnsDoNotDivideByZero) {
  Problem<double> p(vdx::test::laplacian_2d(6, 5, Storage::upper), 2, 2);
  // The first n entries of b are its first column. Its norm is 0, so a relative residual or step
  // length formed by plain division would be 0/0 for this column while the second one still
  // iterates.
  for (int i = 0; i < p.m.n; ++i) p.b[i] = 0.0;  // first right-hand side zero
  vdx::test::InexactSolve<double> inexact(p.dense, 0.05, 3u, 2, true);
  auto solve = inexact.callback();
  for (int method : {1, 2}) {
    solve(p.b.data(), p.x.data());
    AccelerationOptions o;
    o.method = method;
    o.tolerance = 1e-15;  // a relative residual that leaves a backward error at rounding level
    const AccelerationResult r = run<double>(p, o, solve);
    EXPECT_EQ(r.result, 0) << method;
    for (int i = 0; i < p.m.n; ++i) EXPECT_EQ(p.x[i], 0.0);
    EXPECT_LT(p.relative_residual(), o.tolerance) << method;
    EXPECT_LT(p.backward_error(), 20 * p.m.n * eps);
  }
}

TEST(RefineCgs, TraceRecordsOnlyFromMessageLevelOne) {
  Problem<double> p(vdx::test::laplacian_2d(6, 6, Storage::upper), 2, 1);
  vdx::test::InexactSolve<double> inexact(p.dense, 0.05, 3u, 1, true);
  auto solve = inexact.callback();
  solve(p.b.data(), p.x.data());
  const auto x0 = p.x;
  AccelerationOptions o;
  AccelerationResult r;
  std::string out = vdx::test::capture_fd(1, [&] { r = run<double>(p, o, solve); });
  EXPECT_EQ(out, "");
  // Restores the start; otherwise the second run would begin from the converged x and have no
  // iteration to trace.
  p.x = x0;
  o.msglvl = 1;
  out = vdx::test::capture_fd(1, [&] { r = run<double>(p, o, solve); });
  ASSERT_EQ(r.result, 0);
  // rfind with position 0 matches only at the very beginning, so the init record must come first.
  EXPECT_EQ(out.rfind(" cgs-init:  0.   0.", 0), 0u) << out;
  EXPECT_NE(out.find("   0.100E-11\n"), std::string::npos) << out;
  int lines = 0;
  for (char ch : out) lines += ch == '\n';
  // One init record plus one line per iteration: 5 iterations give 6 lines.
  EXPECT_EQ(lines, 1 + r.iterations);
  EXPECT_NE(out.find("[VANDRIX] cgs-iteration:  1.   0."), std::string::npos) << out;
}

TEST(RefineCgs, NumberFormatsOfTheTraceRecords) {
  using vdx::refine::format_exponent;
  // The mantissa lies in [0.1, 1), so 1.234e-6 becomes 0.123E-05, right-aligned in 12 characters.
  EXPECT_EQ(format_exponent(1.234e-6), "   0.123E-05");
  // Rounding to three digits carries 0.9996 up to 1.000, which must be rescaled to 0.100 with the
  // exponent raised by one.
  EXPECT_EQ(format_exponent(0.9996), "   0.100E+01");
  EXPECT_EQ(format_exponent(0.0), "   0.000E+00");
  EXPECT_EQ(format_exponent(-5e-3), "  -0.500E-02");
  // A three-digit exponent takes the place of the letter E, which keeps the width at 12.
  EXPECT_EQ(format_exponent(1e-120), "   0.100-119");
  EXPECT_EQ(format_exponent(std::nan("")), "         NaN");
  EXPECT_EQ(vdx::refine::format_count(3), "  3.");
  EXPECT_EQ(vdx::refine::format_count(120), "120.");
  // The count field is 4 wide including the point; 5000 would need 5 characters, so it is filled
  // with stars.
  EXPECT_EQ(vdx::refine::format_count(5000), "****");
}

}  // namespace
