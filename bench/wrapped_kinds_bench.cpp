// GMRES through the solver object, preconditioned by the multilevel kinds AML and SMAGGR made
// by their exported constructors (one cycle per apply):
//
//   vandrix_wrapped_kinds_bench [--laplace2d N1,N2,...] [--poisson3d N1,N2,...] [--maxit K]
//
// For every problem (laplace2d N: the 5-point Laplacian of N^2 unknowns, default 200,400;
// poisson3d N: the 7-point one of N^3 unknowns, default 20,40; an empty list leaves the family
// out), general storage, b = A (1, ..., 1), x = 0, one thread: the kinds AML
// (precon_aml_create_param(4, 100, 1, 1, 0.005): four levels, no smoothing steps) and SMAGGR
// (precon_smaggr_create_param(1, 5, 1000, 2, 2, 0.08, 0.5, 2/3)) are set up (precon_setup,
// the better of two) and GMRES (restart 100, at most K steps, default 500) runs to the
// relative preconditioned residual 1e-10; the line gives the set-up and solve times, the
// steps, and the true relative residual rechecked by vandrix_residual. Times are wall-clock
// on a shared machine: noisy; the step counts are the stable figures.
#include <vandrix.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "bench_options.h"
#include "bench_problems.h"
#include "iterative/kinds/wrapped/precon_aml.h"
#include "iterative/kinds/wrapped/precon_smaggr.h"
#include "iterative/krylov/solver.h"
#include "iterative/linalg/smat.h"
#include "iterative/linalg/vec.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

precon* make(const std::string& kind) {
  return kind == "AML" ? precon_aml_create_param(4, 100, 1, 1, 0.005)
                       : precon_smaggr_create_param(1, 5, 1000, 2, 2, 0.08, 0.5, 2.0 / 3.0);
}

double seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void run(const std::string& generator, int N, int maxit) {
  vdx::bench::Problem p;
  std::string why;
  if (!vdx::bench::generate(generator, N, 11, vdx::bench::GeneratorParameters{}, p, why)) {
    std::fprintf(stderr, "%s %d: %s\n", generator.c_str(), N, why.c_str());
    return;
  }
  const std::int64_t nnz = p.nnz();
  smat* A = smat_new_nnz(static_cast<std::uint32_t>(p.n), static_cast<std::uint32_t>(p.n),
                         static_cast<std::uint32_t>(nnz), 0);
  for (int i = 0; i <= p.n; ++i) A->ia[i] = p.ia[i] - 1;
  for (std::int64_t k = 0; k < nnz; ++k) A->ja[k] = p.ja[k] - 1;
  std::memcpy(A->a, p.a.data(), sizeof(double) * static_cast<std::size_t>(nnz));
  std::vector<double> ones(static_cast<std::size_t>(p.n), 1.0), b;
  vdx::bench::multiply(p, ones, b);
  for (const char* name : {"AML", "SMAGGR"}) {
    const std::string kind = name;
    precon* P = make(kind);
    double setup = 1e300;
    int ok = 1;
    for (int r = 0; r < 2 && ok > 0; ++r) {
      const auto t0 = std::chrono::steady_clock::now();
      ok = precon_setup(P, A);
      setup = std::min(setup, seconds(t0));
    }
    if (ok <= 0) {
      std::printf("kind=%s problem=%s-%d set-up failed\n", kind.c_str(), generator.c_str(), N);
      precon_free(P, -1);
      continue;
    }
    vec* x = vec_new_zero(static_cast<std::uint32_t>(p.n), 0);
    vec* bv = vec_new_from(static_cast<std::uint32_t>(p.n), b.data());
    solver* S = solver_new("GMRES");
    solver_set_maxiter(S, maxit);
    solver_set_epsilon(S, 1e-10);
    solver_set_precon(S, P);
    const auto t1 = std::chrono::steady_clock::now();
    const int steps = solver_solve(S, A, x, bv);
    const double solve = seconds(t1);
    solver_free(S);
    const int mtype = 11;
    std::vector<double> y(static_cast<std::size_t>(p.n));
    double normb = 0.0, normr = 0.0;
    vandrix_residual(&mtype, &p.n, p.a.data(), p.ia.data(), p.ja.data(), b.data(), x->v, y.data(), &normb, &normr);
    std::printf("kind=%-6s problem=%s-%d n=%d setup_s=%.3f setup_ns_per_unknown=%.0f solve_s=%.3f iterations=%d "
                "rel_residual=%.1e\n",
                kind.c_str(), generator.c_str(), N, p.n, setup, 1e9 * setup / p.n, solve, steps, normr / normb);
    std::fflush(stdout);
    vec_free(x);
    _mork_free(bv);
    precon_free(P, -1);
  }
  smat_free(A);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> laplace2d{200, 400}, poisson3d{20, 40};
  int maxit = 500;
  const std::vector<vdx::bench::Option> options =
      vdx::bench::with(vdx::bench::grid_options(laplace2d, poisson3d),
                       {
                           {"maxit", "K", "GMRES steps at most (default 500)", vdx::bench::set_int(maxit)},
                       });
  if (!vdx::bench::parse_options(
          argc, argv, {"vandrix_wrapped_kinds_bench", "GMRES preconditioned by one AML or SMAGGR cycle per apply"},
          options))
    return 2;
  mork_debug_set_level(0);
  for (int N : laplace2d) run("laplace2d", N, maxit);
  for (int N : poisson3d) run("poisson3d", N, maxit);
  return 0;
}
