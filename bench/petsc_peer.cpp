// The PETSc peer of the iterative runs as a program of its own: PETSc's KSP (one process,
// PETSC_COMM_SELF) on a Matrix Market file or a generated problem, b = A·1, x0 = 0, stopping at
// ||b - A x|| <= dparm(2) ||b|| within dparm(1) steps (the iterative path's starting values
// 1e-6 and 300 unless given), one line per run in the format of the library's iterative runs
// (solver=petsc, precon, method, setup_s, solve_s, iterations, the recomputed rel_residual,
// status 0 when it is met):
//
//   vandrix_petsc_peer (--matrix FILE | --PROBLEM N) [--mtype K] --petsc KSP[,PC]
//                      [--petsc-option -NAME[=VALUE]]... [--threads T] [--repeat R] [--dparm K=V]...
//                      [--restart M] [--eigen K] [--timeout S] [--no-fork]
//
// PETSc lives in this program alone: its MPI and the sequential MUMPS's MPI stand-in define the
// same symbols, so vandrix_bench, which links MUMPS, starts this program for its --petsc runs
// (it takes vandrix_bench's problem options and prints the same line). Each run goes in a child
// process of its own (unless --no-fork: PETSc finalizes MPI after a run, so a process holds one
// run), ended after --timeout S seconds.
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "bench_iterative.h"
#include "bench_options.h"
#include "bench_petsc.h"
#include "bench_petsc_peer.h"
#include "bench_problems.h"
#include "bench_process.h"

int main(int argc, char** argv) {
  vdx::bench::ProblemChoice choice;
  vdx::bench::PetscChoice petsc;
  int threads = 0, repeat = 1, restart = 50;
  double timeout_s = 0;
  bool fork_runs = true;
  std::vector<std::pair<int, double>> dparm_set;
  using vdx::bench::set_int;
  const std::vector<vdx::bench::Option> options = vdx::bench::with(
      vdx::bench::with(
          vdx::bench::problem_options(choice),
          {{"threads", "T", "threads (the program starts itself again with OMP_NUM_THREADS = T)", set_int(threads)},
           {"repeat", "R", "runs (default 1)", set_int(repeat, 1)},
           {"timeout", "S", "end a run still going after S seconds", vdx::bench::set_double(timeout_s)},
           {"dparm", "K=V", "dparm(K) = V, 1 <= K <= 64 (repeatable): 1 the step limit, 2 the tolerance",
            vdx::bench::set_pair<double>(dparm_set, "%d=%lf%n", 1, 64, "--dparm wants K=V with 1 <= K <= 64")},
           {"restart", "M", "GMRES's and DGMRES's restart (default 50)", set_int(restart, 1)},
           {"no-fork", "", "run in this process (one run)", vdx::bench::set_flag(fork_runs, false)}}),
      vdx::bench::petsc_options(petsc));
  const vdx::bench::Usage usage = {
      "vandrix_petsc_peer", "PETSc's KSP on a file or a generated problem, the iterative runs' line",
      "(with --matrix FILE or --PROBLEM N, and --petsc KSP[,PC])",
      "PROBLEM: laplace2d laplace3d poisson3d convdiff3d stokes3d kkt3d helmholtz3d magnetic3d\n"
      "KSP: " +
          vdx::bench::petsc_methods() + "; PC: " + vdx::bench::petsc_precons() + "\n"};
  if (!vdx::bench::parse_options(argc, argv, usage, options)) return 1;
  if (petsc.ksp.empty()) {
    std::fprintf(stderr, "vandrix_petsc_peer: --petsc KSP[,PC] is wanted\n");
    vdx::bench::print_usage(stderr, usage, options);
    return 1;
  }
  vdx::bench::restart_with_threads(threads, argv);
  if (threads > 0) omp_set_num_threads(threads);

  vdx::bench::Problem p;
  std::string why;
  if (!vdx::bench::load_problem(choice, p, why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  const int mtype = choice.mtype;
  // b = A * ones, so the exact solution is the vector of ones.
  std::vector<double> ones(static_cast<std::size_t>(p.n) * (p.is_complex ? 2 : 1), 0.0), b;
  for (int i = 0; i < p.n; ++i) ones[static_cast<std::size_t>(i) * (p.is_complex ? 2 : 1)] = 1.0;
  vdx::bench::multiply(p, ones, b);
  // The step limit and tolerance as the iterative path takes them from dparm(1) and dparm(2).
  double dparm[64] = {};
  vdx::bench::write_iterative_start(dparm);
  for (const auto& [k, v] : dparm_set) dparm[k - 1] = v;
  vdx::bench::IterativeSettings settings;
  settings.max_iter = static_cast<int>(dparm[0]);
  settings.tolerance = dparm[1];

  const auto run = [&] {
    std::vector<double> x(b.size(), 0.0);
    // The product is timed before and after the run and the better kept (on a shared machine
    // one batch alone can be far off).
    const double product_before = vdx::bench::product_seconds(p, mtype);
    vdx::bench::IterativeRun r =
        vdx::bench::run_petsc(p, mtype, petsc.ksp, petsc.pc, settings, restart, petsc.eigen, petsc.more, b, x);
    r.product_s = std::fmin(product_before, vdx::bench::product_seconds(p, mtype));
    vdx::bench::print_iterative_run(p, mtype, r, vdx::bench::peak_rss_mb(), vdx::bench::load_average());
  };
  int failures = 0;
  for (int k = 0; k < repeat; ++k) {
    if (!fork_runs) {
      run();
      break;
    }
    const vdx::bench::ChildEnd end = vdx::bench::run_in_child(run, timeout_s);
    failures += vdx::bench::report_child_end(p.name, p.n, p.nnz(), mtype, "petsc", threads, timeout_s, end);
  }
  return failures == 0 ? 0 : 2;
}
