// The algebraic multilevel method AML on generated Poisson matrices: set-up time per unknown,
// the levels' sizes and entries, the residual reduction of one cycle from a zero start, and
// GMRES(30) preconditioned by one cycle (zero start) to a relative residual of 1e-8:
//
//   vandrix_aml_bench [--laplace2d N,N,...] [--poisson3d G,G,...] [--levels L] [--min-size M]
//                     [--projection 0|1] [--smoothing 0|1|2] [--pre S] [--pst S]
//                     [--sparsify F] [--no-gmres] [--petsc] [--repeat R]
//
// Defaults: laplace2d 200,400,1000,2000 and poisson3d 20,40,80; five levels, min_size 100,
// Galerkin projection, sparsify_fact 0.005, one Gauss-Seidel sweep before and after the
// correction (the one-shot solve_aml's settings). One line per level and one result line per
// matrix; the set-up time is the best of R runs (default 1). The machine may be shared: times
// are noisy, iteration counts are not.
//
// --petsc (a build with PETSc and hypre): the same matrix, right-hand side and x0 = 0 with
// PETSc's GMRES(30) right-preconditioned by hypre's BoomerAMG, stopping at
// ||b - A x|| <= 1e-8 ||b|| (unpreconditioned norm) within 300 steps, one thread; both residuals
// recomputed by vandrix_residual. One matrix per run (PETSc finalizes MPI after its run).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_options.h"
#include "bench_petsc.h"
#include "bench_timing.h"
#include "iterative/krylov/solver_gmres.h"
#include "iterative/linalg/smat.h"
#include "iterative/multilevel/solver_aml.h"
#include "iterative/runtime/mork_runtime.h"
#include "vandrix.h"

namespace {

struct Matrix {
  std::string name;
  std::vector<std::int32_t> ia{0}, ja;
  std::vector<double> a;
  smat* A = nullptr;
  Matrix() = default;
  Matrix(const Matrix&) = delete;
  ~Matrix() { _mork_free(A); }
  void finish() {
    const int n = static_cast<int>(ia.size()) - 1;
    ja.push_back(0);
    a.push_back(0.0);
    A = smat_new_from(n, n, ia.data(), ja.data(), a.data(), 0, 0);
  }
};

// The 5-point (2D, g^2) or 7-point (3D, g^3) Laplacian in general storage.
void poisson(Matrix& M, int g, int dim) {
  const long n = dim == 2 ? static_cast<long>(g) * g : static_cast<long>(g) * g * g;
  const long s[3] = {1, g, static_cast<long>(g) * g};
  for (long r = 0; r < n; ++r) {
    long c[3] = {r % g, (r / g) % g, dim == 3 ? r / (static_cast<long>(g) * g) : 0};
    for (int d = dim - 1; d >= 0; --d)
      if (c[d] > 0) {
        M.ja.push_back(static_cast<std::int32_t>(r - s[d]));
        M.a.push_back(-1.0);
      }
    M.ja.push_back(static_cast<std::int32_t>(r));
    M.a.push_back(2.0 * dim);
    for (int d = 0; d < dim; ++d)
      if (c[d] + 1 < g) {
        M.ja.push_back(static_cast<std::int32_t>(r + s[d]));
        M.a.push_back(-1.0);
      }
    M.ia.push_back(static_cast<std::int32_t>(M.ja.size()));
  }
  M.name = (dim == 2 ? "laplace2d " : "poisson3d ") + std::to_string(g);
  M.finish();
}

struct Options {
  std::vector<int> laplace2d{200, 400, 1000, 2000}, poisson3d{20, 40, 80};
  int levels = 5, min_size = 100, projection = 0, smoothing = 2, pre = 1, pst = 1, repeat = 1;
  double sparsify = 0.005;
  bool gmres = true;
  bool petsc = false;
};

void configure(aml* ml, const Options& o) {
  ml->max_levels = o.levels;
  ml->min_size = o.min_size;
  ml->param->projection_method = o.projection;
  ml->param->sparsify_fact = o.sparsify;
  ml->param->smoothing_method = o.smoothing;
  ml->param->pre_smooth = o.pre;
  ml->param->pst_smooth = o.pst;
  ml->param->ilut_thresh = 0.001;
  ml->param->ilut_fill = 30;
  ml->param->correction_method = 1;
}

vec* apply_cycle(vec* x, precon* P, vec* b) {
  vec_set(x, 0.0);
  std::unique_ptr<vec, void (*)(vec*)> t(vec_copy(nullptr, b), vec_free);
  aml_solve(static_cast<aml*>(P->M), x, t.get());
  return x;
}

// The matrix in the public interface's 1-based form.
vdx::bench::Problem problem_of(const Matrix& M) {
  vdx::bench::Problem p;
  p.name = M.name;
  p.n = static_cast<int>(M.A->m);
  p.ia.resize(M.ia.size());
  for (std::size_t k = 0; k < M.ia.size(); ++k) p.ia[k] = M.ia[k] + 1;
  const std::size_t nnz = static_cast<std::size_t>(M.ia.back());
  p.ja.resize(nnz);
  for (std::size_t k = 0; k < nnz; ++k) p.ja[k] = M.ja[k] + 1;
  p.a.assign(M.a.begin(), M.a.begin() + static_cast<std::ptrdiff_t>(nnz));
  return p;
}

// ||b - A x|| / ||b|| by the public vandrix_residual.
double relative_residual(const vdx::bench::Problem& p, const double* x, const double* b) {
  std::vector<double> y(p.n);
  int mtype = 11, n = p.n;
  double normb = 0.0, normr = 0.0;
  vandrix_residual(&mtype, &n, p.a.data(), p.ia.data(), p.ja.data(), b, x, y.data(), &normb, &normr);
  return normr / normb;
}

void run(Matrix& M, const Options& o) {
  const int n = static_cast<int>(M.A->m);
  const vdx::bench::Problem pb = problem_of(M);
  std::unique_ptr<aml, void (*)(aml*)> ml(nullptr, [](aml* p) { aml_free(p); });
  int ok = 0;
  const double setup = vdx::bench::best_of(o.repeat, [&] {
    ml.reset(aml_new());
    configure(ml.get(), o);
    ok = aml_setup(ml.get(), M.A);
  });
  if (!ok) {
    std::printf("%-16s n %9d  set-up refused\n", M.name.c_str(), n);
    return;
  }
  for (int k = 0; k < ml->nlevels; ++k) {
    const smat* Ak = ml->levels[k]->A;
    std::printf("%-16s   level %d: %9u rows %11d entries (%.1f per row)\n", M.name.c_str(), k, Ak->m, Ak->ia[Ak->m],
                static_cast<double>(Ak->ia[Ak->m]) / Ak->m);
  }
  std::vector<double> bv(n), xv(n, 0.0);
  for (int i = 0; i < n; ++i) bv[i] = 1.0 + std::sin(0.37 * i);
  vec b{n, bv.data(), 0, 0}, x{n, xv.data(), 0, 0};
  aml_solve(ml.get(), &x, &b);
  const double one_cycle = relative_residual(pb, x.v, b.v);
  int steps = -1;
  double solve = 0.0, final_res = 0.0;
  if (o.gmres) {
    precon P{};
    std::strcpy(P.name, "AML-CYCLE");
    P.apply = apply_cycle;
    P.M = ml.get();
    vec_set(&x, 0.0);
    const auto t0 = std::chrono::steady_clock::now();
    steps = solve_gmres_param(M.A, &x, nullptr, &b, &P, 300, 1e-9, 300, 0, 30, nullptr);
    solve = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    final_res = relative_residual(pb, x.v, b.v);
  }
  std::printf(
      "%-16s n %9d  levels %d  set-up %8.3f s  %7.3f us/unknown  one cycle %.2e  gmres(30) %4d steps"
      "  %8.3f s  residual %.1e\n",
      M.name.c_str(), n, ml->nlevels, setup, 1e6 * setup / n, one_cycle, steps, solve, final_res);
  std::fflush(stdout);
  if (o.petsc) {
    vdx::bench::IterativeSettings settings;
    settings.max_iter = 300;
    settings.tolerance = 1e-8;
    std::vector<double> px(n, 0.0);
    const vdx::bench::IterativeRun r =
        vdx::bench::run_petsc(pb, 11, "gmres", "hypre", settings, 30, 0, {"-pc_hypre_type=boomeramg"}, bv, px);
    std::printf("%-16s n %9d  PETSc gmres(30)+BoomerAMG  set-up %8.3f s  %4d steps  %8.3f s  residual %.1e  %s\n",
                M.name.c_str(), n, r.setup_s, r.iterations, r.solve_s, relative_residual(pb, px.data(), bv.data()),
                r.extra.c_str());
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  using vdx::bench::set_int;
  const std::vector<vdx::bench::Option> options = vdx::bench::with(
      vdx::bench::grid_options(o.laplace2d, o.poisson3d),
      {
          {"levels", "L", "levels at most (default 5)", set_int(o.levels)},
          {"min-size", "M", "coarsest order (default 100)", set_int(o.min_size)},
          {"projection", "0|1", "the levels' projection_method (default 0: Galerkin)", set_int(o.projection)},
          {"smoothing", "0|1|2", "the levels' smoothing_method (default 2)", set_int(o.smoothing)},
          {"pre", "S", "sweeps before the correction (default 1)", set_int(o.pre)},
          {"pst", "S", "sweeps after the correction (default 1)", set_int(o.pst)},
          {"sparsify", "F", "sparsify_fact (default 0.005)", vdx::bench::set_double(o.sparsify)},
          {"repeat", "R", "set-ups timed, the best kept (default 1)", set_int(o.repeat)},
          {"no-gmres", "", "leave out GMRES(30) preconditioned by the cycle", vdx::bench::set_flag(o.gmres, false)},
          {"petsc", "", "also GMRES(30) with hypre's BoomerAMG (one matrix per run)", vdx::bench::set_flag(o.petsc)},
      });
  if (!vdx::bench::parse_options(
          argc, argv, {"vandrix_aml_bench", "AML: set-up time per unknown, levels, one cycle's reduction, GMRES(30)"},
          options))
    return 2;
  if (o.petsc && o.laplace2d.size() + o.poisson3d.size() != 1) {
    // PETSc finalizes MPI after its run, which cannot be initialized again in the process.
    std::fprintf(stderr, "--petsc runs one matrix: give one size in all\n");
    return 2;
  }
  mork_debug_set_level(0);
  for (int g : o.laplace2d) {
    Matrix M;
    poisson(M, g, 2);
    run(M, o);
  }
  for (int g : o.poisson3d) {
    Matrix M;
    poisson(M, g, 3);
    run(M, o);
  }
  return 0;
}
