// Times classical algebraic multigrid AMG as the preconditioner of GMRES and counts its steps:
//
//   vandrix_amg_bench [--laplace2d N1,N2,...] [--poisson3d N1,N2,...] [--matrix FILE]
//                     [--max-levels L] [--min-size M] [--bs B] [--maxit K] [--restart R]
//
// For every problem (laplace2d N: the 5-point Laplacian of N^2 unknowns, default 200,400,1000,
// 2000; poisson3d N: the 7-point one of N^3 unknowns, default 20,40,80; an empty list leaves
// the family out; then a Matrix Market file when given), in general storage, one thread: the
// kind AMG made by precon_amg_create_param(L, M, 1, 1, B, 0.5) (defaults L = 3, M = 3: the
// kind's by-name settings) and set up through precon_setup (the better of two set-ups, and its
// time per unknown against the family's smallest: target within 2x), the order and stored
// entries of every level, then GMRES(R) (default R = 2: the cycle smooths with GMRES runs of
// its own, so it is not a linear operator and the outer GMRES must recompute its residual
// often; at most K steps, default 300, tolerance 1e-10 of its own left-preconditioned
// criterion) from x = 0 with b = A (1, ..., 1): steps, solve time and the residual rechecked
// by vandrix_residual (target 1e-8). The step
// count of the largest problem of a family against its smallest: target at most 2x over a
// 100-fold growth of n. Times are wall-clock on a shared machine: noisy, the step counts are
// the stable figures.
#include <vandrix.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "bench_options.h"
#include "bench_problems.h"
#include "iterative/kinds/wrapped/precon_amg.h"
#include "iterative/krylov/solver_gmres.h"
#include "iterative/linalg/smat.h"
#include "iterative/linalg/vec.h"
#include "iterative/multilevel/amg_setup.h"
#include "iterative/precon/precon.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

using vdx::bench::GeneratorParameters;
using vdx::bench::Problem;

struct Options {
  std::vector<int> laplace2d{200, 400, 1000, 2000};
  std::vector<int> poisson3d{20, 40, 80};
  std::string matrix;
  int max_levels = 3;
  int min_size = 3;
  int bs = 1;
  int maxit = 300;
  int restart = 2;
};

struct Line {
  std::string name;
  int n = 0;
  double setup = 0.0, solve = 0.0, residual = 0.0;
  int steps = 0;
  std::string levels;
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

bool run(const std::string& generator, int N, const Options& o, Line& line) {
  Problem p;
  std::string why;
  const bool ok_problem = generator == "file" ? vdx::bench::read_matrix_market(o.matrix, 11, p, why)
                                              : vdx::bench::generate(generator, N, 11, GeneratorParameters{}, p, why);
  if (!ok_problem || p.is_complex) {
    std::fprintf(stderr, "%s\n", why.empty() ? "complex matrix" : why.c_str());
    return false;
  }
  const std::int64_t nnz = p.nnz();
  smat* A = smat_new_nnz(static_cast<std::uint32_t>(p.n), static_cast<std::uint32_t>(p.n),
                         static_cast<std::uint32_t>(nnz), 0);
  for (int i = 0; i <= p.n; ++i) A->ia[i] = p.ia[i] - 1;
  for (std::int64_t k = 0; k < nnz; ++k) A->ja[k] = p.ja[k] - 1;
  std::memcpy(A->a, p.a.data(), sizeof(double) * static_cast<std::size_t>(nnz));
  precon* P = precon_amg_create_param(o.max_levels, o.min_size, 1, 1, o.bs, 0.5);
  int ok = 1;
  double setup = 1e300;
  for (int r = 0; r < 2 && ok == 1; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    ok = precon_setup(P, A);
    setup = std::min(setup, seconds_since(t0));
  }
  if (ok != 1) {
    std::fprintf(stderr, "%s %d: set-up failed\n", generator.c_str(), N);
    precon_free(P, -1);
    smat_free(A);
    return false;
  }
  std::vector<double> ones(static_cast<std::size_t>(p.n), 1.0), b;
  vdx::bench::multiply(p, ones, b);
  vec* x = vec_new_zero(static_cast<std::uint32_t>(p.n), 0);
  vec* bv = vec_new_from(static_cast<std::uint32_t>(p.n), b.data());
  const auto t2 = std::chrono::steady_clock::now();
  line.steps = solve_gmres_param(A, x, nullptr, bv, P, o.maxit, 1e-10, o.maxit, 0, o.restart, nullptr);
  line.solve = seconds_since(t2);
  const int mtype = 11;
  std::vector<double> y(static_cast<std::size_t>(p.n));
  double normb = 0.0, normr = 0.0;
  vandrix_residual(&mtype, &p.n, p.a.data(), p.ia.data(), p.ja.data(), b.data(), x->v, y.data(), &normb, &normr);
  line.name = generator == "file" ? o.matrix.substr(o.matrix.find_last_of('/') + 1) : generator + " " + std::to_string(N);
  line.n = p.n;
  line.setup = setup;
  line.residual = normr / normb;
  const auto* ml = static_cast<const amg*>(P->M);
  for (int k = 0; k < ml->nlevels; ++k) {
    const smat* L = ml->levels[k].A;
    line.levels += (k ? "  " : "") + std::to_string(L->m) + "/" + std::to_string(L->ia[L->m]);
  }
  vec_free(x);
  _mork_free(bv);
  precon_free(P, -1);
  smat_free(A);
  return true;
}

int report(const std::vector<Line>& lines) {
  if (lines.empty()) return 0;
  double least = 1e300;
  for (const Line& l : lines) least = std::min(least, l.setup / l.n);
  int over = 0;
  for (const Line& l : lines) {
    const double ratio = (l.setup / l.n) / least;
    over += ratio > 2.0;
    std::printf(
        "amg-gmres %-15s n %8d  setup %8.3f s  %7.1f ns/unknown  ratio %5.2f (target 2)  steps %3d  solve %8.3f s"
        "  res %.1e  levels (n/nnz) %s\n",
        l.name.c_str(), l.n, l.setup, 1e9 * l.setup / l.n, ratio, l.steps, l.solve, l.residual, l.levels.c_str());
  }
  const Line& first = lines.front();
  const Line& last = lines.back();
  std::printf("amg-gmres steps %s -> %s: %d -> %d (x%.2f over n x%.0f; target 2 over n x100)\n", first.name.c_str(),
              last.name.c_str(), first.steps, last.steps, static_cast<double>(last.steps) / std::max(1, first.steps),
              static_cast<double>(last.n) / first.n);
  return over;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  using vdx::bench::set_int;
  const std::vector<vdx::bench::Option> options = vdx::bench::with(
      vdx::bench::grid_options(o.laplace2d, o.poisson3d),
      {
          {"matrix", "FILE", "a Matrix Market file run after the grids", vdx::bench::set_string(o.matrix)},
          {"max-levels", "L", "levels of the hierarchy at most (default 3)", set_int(o.max_levels)},
          {"min-size", "M", "coarsest order (default 3)", set_int(o.min_size)},
          {"bs", "B", "block size (default 1)", set_int(o.bs)},
          {"maxit", "K", "GMRES steps at most (default 300)", set_int(o.maxit)},
          {"restart", "R", "GMRES restart (default 2)", set_int(o.restart)},
      });
  if (!vdx::bench::parse_options(
          argc, argv, {"vandrix_amg_bench", "AMG as GMRES's preconditioner: set-up time per unknown, levels, steps"},
          options))
    return 2;
  mork_debug_set_level(0);
  int over = 0;
  for (const auto& family :
       {std::make_pair(std::string("laplace2d"), o.laplace2d), std::make_pair(std::string("poisson3d"), o.poisson3d)}) {
    std::vector<Line> lines;
    for (int N : family.second) {
      Line l;
      if (!run(family.first, N, o, l)) return 1;
      lines.push_back(l);
    }
    over += report(lines);
  }
  if (!o.matrix.empty()) {
    Line l;
    if (!run("file", 0, o, l)) return 1;
    report({l});
  }
  return over ? 1 : 0;
}
