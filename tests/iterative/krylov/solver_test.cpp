// The solver object, the method table, the termination hook's entries and the vector dump.
#include "iterative/krylov/solver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "iterative/krylov_fixture.h"
#include "iterative/records_fixture.h"
#include "iterative/krylov/solver_bicgstab.h"
#include "iterative/krylov/solver_gmres.h"
#include "iterative/krylov/solver_sqmr.h"
#include "support/watchdog.h"

namespace {

using vdx::test::krylov::System;
using vdx::test::krylov::Vec;

// The termination function is registered by a free call, not on a solver, so it outlives the test
// that sets it. Clearing it after each test keeps a stop_always from ending the runs of later
// tests in the same process.
class Solver : public vdx::test::MorkRecords {
 protected:
  void TearDown() override {
    SetIpoptCallbackFunction(nullptr);
    vdx::test::MorkRecords::TearDown();
  }
};

TEST_F(Solver, MethodTableInItsOrder) {
  const char* names[] = {"GS",   "BICGSTAB", "QMR",     "SQMR",   "QMRPACK", "PCG",
                         "PCG2", "GMRES",    "GMRESDR", "SYMMLQ", "MINRES"};
  // The bound is the library's own count, so a method added to the table needs its name above, or
  // the loop reads past the end of names.
  for (int k = 0; k < kSolverMethods; ++k) EXPECT_STREQ(methods[k].name, names[k]);
  EXPECT_EQ(methods[1].method, solve_bicgstab);
  EXPECT_EQ(methods[3].method, solve_sqmr);
  EXPECT_STREQ(mork_sc_names[0], "relative residual");
  EXPECT_STREQ(mork_sc_names[1], "residual");
  EXPECT_STREQ(mork_sc_names[2], "residual reduction");
}

TEST_F(Solver, NewAndSelectByName) {
  // The lookup ignores case: "gmres" finds the row whose stored name is "GMRES".
  solver* S = solver_new("gmres");
  ASSERT_NE(S, nullptr);
  EXPECT_STREQ(S->name, "GMRES");
  EXPECT_EQ(S->method, solve_gmres);
  EXPECT_EQ(S->maxiter, 100);
  EXPECT_EQ(S->epsilon, 1e-8);
  EXPECT_EQ(S->precon, nullptr);
  EXPECT_EQ(S->residual_history, nullptr);
  // The result is the row's place counted from 1, so MINRES at index 10 gives 11 and 0 is left to
  // mean an unknown name, which keeps the method selected before.
  EXPECT_EQ(solver_set_method_by_name(S, "MINRES"), 11);
  EXPECT_STREQ(S->name, "MINRES");
  EXPECT_EQ(solver_set_method_by_name(S, "sqmr"), 4);
  EXPECT_EQ(solver_set_method_by_name(S, "CGS"), 0);
  EXPECT_STREQ(S->name, "SQMR");
  EXPECT_EQ(S->method, solve_sqmr);
  solver_free(S);
  take_log();

  // Unlike the setter, creation with an unknown name still yields a usable solver.
  solver* U = solver_new("nosuch");
  ASSERT_NE(U, nullptr);
  EXPECT_STREQ(U->name, "BICGSTAB");
  EXPECT_EQ(U->method, solve_bicgstab);
  EXPECT_NE(take_log().find("ERROR: Solver `nosuch' unknown, using BICGSTAB!"), std::string::npos);
  solver_set_maxiter(U, 7);
  solver_set_epsilon(U, 1e-3);
  solver_set_param(U, 42);
  EXPECT_EQ(U->maxiter, 7);
  EXPECT_EQ(U->epsilon, 1e-3);
  EXPECT_EQ(U->param, 42);
  solver_free(U);
  // A null solver is accepted; the call passes by returning.
  solver_free(nullptr);
}

// A method that ends after 7 steps leaves a history of 7 entries.
TEST_F(Solver, ResidualHistoryIsCutToTheStepCount) {
  vdx::test::under_watchdog(60, "solver history", [&] {
    // Seven distinct eigenvalues: SQMR without preconditioner converges at step 7.
    System s;
    const int n = 70;
    std::vector<std::complex<double>> dense(static_cast<std::size_t>(n) * n, 0.0);
    // Row i holds 1 + i % 7 (row 9 holds 3), so each value from 1 to 7 stands ten times. The
    // minimal polynomial then has degree 7, which bounds the steps in exact arithmetic whatever n
    // is.
    for (int i = 0; i < n; ++i) dense[static_cast<std::size_t>(i) * n + i] = 1.0 + i % 7;
    vdx::test::krylov::dense_system(s, n, true, dense, false);
    Vec b(n, false), x(n, false);
    vdx::test::krylov::fill_rhs(b);
    solver* S = solver_new("SQMR");
    solver_set_maxiter(S, 50);
    solver_set_epsilon(S, 1e-10);
    // The history takes its length from maxiter at this call, so the limit of 50 has to be set
    // first; the default would give 100.
    vec* history = solver_set_residual_history(S);
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(history->n, 50);
    const int steps = solver_solve(S, s.A, x, b);
    EXPECT_EQ(steps, 7);
    EXPECT_EQ(S->iterations, 7);
    EXPECT_EQ(S->residual_history->n, 7);
    EXPECT_LT(S->rel_residual, 1e-10);
    EXPECT_LT(s.relative_residual(x, b), 1e-9);
    solver_free(S);
  });
}

// The row QMRPACK, whose package the library does not have, says so and returns 1 with x as it
// was (every other row runs its method).
TEST_F(Solver, RowsNotProvidedLeaveXUntouched) {
  System s;
  vdx::test::krylov::shifted_laplacian(s, 4, 0.0, false);
  // A start of 3.5 tells an untouched x from a zeroed one. On the 4 x 4 grid b - A x is -6 at the
  // 4 corners, -2.5 at the 8 edge points and 1 at the 4 inner ones, so the relative residual is
  // sqrt(198 / 16), about 3.52.
  Vec b(s.n, false, 1.0), x(s.n, false, 3.5);
  struct Row {
    const char* name;
    int result;
    const char* line;
  };
  for (const Row& row : {Row{"QMRPACK", 1, "ERROR: QMRPACK not available."}}) {
    solver* S = solver_new(row.name);
    EXPECT_STREQ(S->name, row.name);
    EXPECT_EQ(solver_solve(S, s.A, x, b), row.result) << row.name;
    for (int k = 0; k < s.n; ++k) ASSERT_EQ(x->v[k], 3.5) << row.name;
    // The residual of the x it leaves, not 0.
    EXPECT_GT(S->rel_residual, 1.0) << row.name;
    EXPECT_NEAR(S->rel_residual, s.relative_residual(x, b), 1e-14 * S->rel_residual) << row.name;
    EXPECT_NE(take_log().find(row.line), std::string::npos) << row.name;
    solver_free(S);
  }
}

int stop_always(int, double*, double*, int, double, double) { return 1; }

TEST_F(Solver, HookEntries) {
  // Starting from -1 shows that the entry really writes its answer: the return value is 1 in both
  // states, and only the flag tells whether a function is registered.
  int flag = -1;
  EXPECT_EQ(ipopt_test_function_(&flag), 1);
  EXPECT_EQ(flag, 0);
  // Without a registered function the answer is "go on".
  int n = 1, iter = 1, result = -1;
  double xv = 0.0, rv = 0.0, nb = 1.0, nr = 1.0;
  EXPECT_EQ(ipopt_terminate_(&n, &xv, &rv, &iter, &nb, &nr, &result), 1);
  EXPECT_EQ(result, 0);
  SetIpoptCallbackFunction(stop_always);
  EXPECT_EQ(ipopt_test_function_(&flag), 1);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(ipopt_terminate_(&n, &xv, &rv, &iter, &nb, &nr, &result), 1);
  EXPECT_EQ(result, 1);
  SetIpoptCallbackFunction(nullptr);
  EXPECT_EQ(ipopt_test_function_(&flag), 1);
  EXPECT_EQ(flag, 0);
}

// A file that cannot be opened gives an empty vector, so callers check the size before they index.
std::vector<std::string> lines_of(const char* path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(Solver, VectorDumpWritesOneNumberALineAndFollowsNoSymlink) {
  Vec c(2, true);
  // Storage is interleaved, real then imaginary: the entries are 1.5 - 2i and 0.25 + 3i. The dump
  // separates them into two real parts, a marker line and two imaginary parts, five lines in all.
  c->v[0] = 1.5, c->v[1] = -2.0, c->v[2] = 0.25, c->v[3] = 3.0;
  ASSERT_EQ(vec_save_debug(c, 1, "dump.txt"), 1);
  const auto lines = lines_of("dump.txt");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(std::stod(lines[0]), 1.5);
  EXPECT_EQ(std::stod(lines[1]), 0.25);
  EXPECT_EQ(lines[2], " complex values ");
  EXPECT_EQ(std::stod(lines[3]), -2.0);
  EXPECT_EQ(std::stod(lines[4]), 3.0);
  EXPECT_EQ(lines[0].size(), 24u);

  Vec r(3, false, 0.5);
  // Three lines after the earlier five show that a dump replaces the file rather than appending to
  // it.
  ASSERT_EQ(vec_save_debug(r, 0, "dump.txt"), 1);
  EXPECT_EQ(lines_of("dump.txt").size(), 3u);

  { std::ofstream("target.txt") << "kept\n"; }
  // symlink fails on an existing name, so the working directory must not hold a link.txt yet.
  ASSERT_EQ(::symlink("target.txt", "link.txt"), 0);
  EXPECT_EQ(vec_save_debug(r, 0, "link.txt"), 0);
  // Had the dump gone through the link, the target would now hold three numbers.
  EXPECT_EQ(lines_of("target.txt"), std::vector<std::string>{"kept"});
  EXPECT_NE(take_log().find("Could not open link.txt."), std::string::npos);
  EXPECT_EQ(vec_save_debug(r, 1, "dump.txt"), 0);  // a real vector has no imaginary parts
}

}  // namespace
