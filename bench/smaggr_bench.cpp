// Times the smoothed-aggregation hierarchy SMAGGR and counts its cycles:
//
//   vandrix_smaggr_bench [--laplace2d N1,N2,...] [--poisson3d N1,N2,...] [--matrix FILE] [--min-size M]
//                        [--max-levels L] [--sparsify F] [--base B] [--omega W] [--maxit K]
//                        [--krylov pcg|gmres] [--restart R] [--bs B]
//
// For every problem (laplace2d N: the 5-point Laplacian of N^2 unknowns, default 200,400,1000;
// poisson3d N: the 7-point one of N^3 unknowns, default 20,40,60; an empty list leaves the
// family out; then a Matrix Market file when given), in general storage, one
// thread: the set-up time (the better of two) and its time per unknown (against the smallest
// of the family: target within 2x), the order and stored entries of every level, and the
// stand-alone iteration from x = 0 to ||b - A x|| <= 1e-8 ||b|| (b = A (1, ..., 1)) (at most K cycles, default
// 100): cycles, solve time and the residual rechecked by vandrix_residual. With --krylov one
// V-cycle from zero preconditions PCG or GMRES(R) (left preconditioned; default R = 30) to the
// relative residual 1e-8 of the method's own criterion, at most K steps: the line gives the
// steps in place of the cycles. The cycle count of the largest
// problem of a family against its smallest: target at most 2x over a 100-fold growth of n.
// Parameters: min_size M (default 1000), max_levels L (default 5), sparsify_fact F (default
// 0.02: with the default 0.08 every coupling of these Laplacians is weak), sparsify_base B
// (default 0.5), omega W (default 2/3), aggregation by blocks of B variables (default 1), the
// other defaults of smaggr_new. Times are
// wall-clock on a shared machine: noisy, the cycle counts are the stable figures.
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
#include "iterative/krylov/solver_gmres.h"
#include "iterative/krylov/solver_pcg.h"
#include "iterative/linalg/smat.h"
#include "iterative/linalg/vec.h"
#include "iterative/multilevel/solver_smaggr.h"
#include "iterative/precon/precon.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

using vdx::bench::GeneratorParameters;
using vdx::bench::Problem;

struct Options {
  std::vector<int> laplace2d{200, 400, 1000};
  std::vector<int> poisson3d{20, 40, 60};
  std::string matrix;  // a Matrix Market file, run after the families
  int min_size = 1000;
  int max_levels = 5;
  double sparsify = 0.02;
  double base = 0.5;
  double omega = 2.0 / 3.0;
  int maxit = 100;
  std::string krylov;  // "", "pcg" or "gmres"
  int restart = 30;
  int bs = 1;  // block size of the aggregation
};

// One V-cycle from zero as the preconditioner of a Krylov method (the record's apply).
vec* apply_cycle(vec* x, precon* P, vec* b) {
  vec_set(x, 0.0);
  if (smaggr_solve_rec(static_cast<smaggr*>(P->M), 0, x, b) < 0.0) return nullptr;
  return x;
}

struct Line {
  std::string name;
  int n = 0;
  double setup = 0.0, solve = 0.0, residual = 0.0;
  int cycles = 0;
  std::string levels;
};

// The whole matrix, 0-based, general storage (the generators keep the upper triangle of the
// Laplacians: kind 11 asks for the whole matrix).
// generator "file": N is ignored and the matrix is o.matrix.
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
  smaggr* ml = smaggr_new();
  ml->min_size = o.min_size;
  ml->sparsify_fact = o.sparsify;
  ml->sparsify_base = o.base;
  ml->omega = o.omega;
  ml->max_levels = o.max_levels;
  // The better of two set-ups (the first one also pays for first touches of the allocator).
  int ok = 1;
  double setup = 1e300;
  for (int r = 0; r < 2 && ok == 1; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    ok = smaggr_setup_matrix(ml, A, o.bs);
    const auto t1 = std::chrono::steady_clock::now();
    setup = std::min(setup, std::chrono::duration<double>(t1 - t0).count());
  }
  if (ok != 1) {
    std::fprintf(stderr, "%s %d: set-up failed (%d)\n", generator.c_str(), N, ok);
    smaggr_free(ml);
    smat_free(A);
    return false;
  }
  // b = A (1, ..., 1), the right-hand side of vandrix_bench's runs (and of its PETSc peer).
  std::vector<double> ones(static_cast<std::size_t>(p.n), 1.0), b;
  vdx::bench::multiply(p, ones, b);
  vec* x = vec_new_zero(static_cast<std::uint32_t>(p.n), 0);
  vec* bv = vec_new_from(static_cast<std::uint32_t>(p.n), b.data());
  double nb = 0.0;
  for (double v : b) nb += v * v;
  nb = std::sqrt(nb);
  const auto t2 = std::chrono::steady_clock::now();
  if (o.krylov.empty()) {
    line.cycles = smaggr_solve(ml, x, bv, nullptr, o.maxit, 1e-8 * nb);
  } else {
    precon P{};
    std::snprintf(P.name, sizeof P.name, "SMAGGR");
    P.apply = apply_cycle;
    P.A = A;
    P.M = ml;
    // Criterion 0: the relative residual (PCG's recurrence residual, GMRES's preconditioned one).
    line.cycles = o.krylov == "pcg"
                      ? solve_pcg_param(A, x, nullptr, bv, &P, o.maxit, 1e-8, o.maxit, 0, nullptr)
                      : solve_gmres_param(A, x, nullptr, bv, &P, o.maxit, 1e-8, o.maxit, 0, o.restart, nullptr);
  }
  const auto t3 = std::chrono::steady_clock::now();
  const int mtype = 11;
  std::vector<double> y(static_cast<std::size_t>(p.n));
  double normb = 0.0, normr = 0.0;
  vandrix_residual(&mtype, &p.n, p.a.data(), p.ia.data(), p.ja.data(), b.data(), x->v, y.data(), &normb, &normr);
  line.name =
      (generator == "file" ? o.matrix.substr(o.matrix.find_last_of('/') + 1) : generator + " " + std::to_string(N)) +
      (o.krylov.empty() ? "" : " " + o.krylov);
  line.n = p.n;
  line.setup = setup;
  line.solve = std::chrono::duration<double>(t3 - t2).count();
  line.residual = normr / normb;
  for (int k = 0; k < ml->nlevels; ++k) {
    const smat* L = ml->levels[k].A;
    line.levels += (k ? "  " : "") + std::to_string(L->m) + "/" + std::to_string(L->ia[L->m]);
  }
  vec_free(x);
  _mork_free(bv);
  smaggr_free(ml);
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
        "smaggr %-15s n %8d  setup %8.3f s  %7.1f ns/unknown  ratio %5.2f (target 2)  cycles %3d  solve %8.3f s"
        "  res %.1e  levels (n/nnz) %s\n",
        l.name.c_str(), l.n, l.setup, 1e9 * l.setup / l.n, ratio, l.cycles, l.solve, l.residual, l.levels.c_str());
  }
  const Line& first = lines.front();
  const Line& last = lines.back();
  const double growth = static_cast<double>(last.cycles) / std::max(1, first.cycles);
  std::printf("smaggr cycles %s -> %s: %d -> %d (x%.2f over n x%.0f; target 2 over n x100)\n", first.name.c_str(),
              last.name.c_str(), first.cycles, last.cycles, growth, static_cast<double>(last.n) / first.n);
  return over;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  using vdx::bench::set_double;
  using vdx::bench::set_int;
  const std::vector<vdx::bench::Option> options = vdx::bench::with(
      vdx::bench::grid_options(o.laplace2d, o.poisson3d),
      {
          {"matrix", "FILE", "a Matrix Market file run after the grids", vdx::bench::set_string(o.matrix)},
          {"min-size", "M", "coarsest order (default 1000)", set_int(o.min_size)},
          {"max-levels", "L", "levels at most (default 5)", set_int(o.max_levels)},
          {"sparsify", "F", "sparsification factor (default 0.02)", set_double(o.sparsify)},
          {"base", "B", "sparsify_base (default 0.5)", set_double(o.base)},
          {"omega", "W", "smoother damping (default 2/3)", set_double(o.omega)},
          {"maxit", "K", "cycles or Krylov steps at most (default 100)", set_int(o.maxit)},
          {"krylov", "pcg|gmres", "the cycle as the preconditioner of PCG or GMRES (default: cycles alone)",
           [&o](const char* v) {
             o.krylov = v;
             if (o.krylov == "pcg" || o.krylov == "gmres") return true;
             std::fprintf(stderr, "--krylov wants pcg or gmres\n");
             return false;
           }},
          {"restart", "R", "GMRES restart (default 30)", set_int(o.restart)},
          {"bs", "B", "block size of the aggregation (default 1)", set_int(o.bs)},
      });
  if (!vdx::bench::parse_options(
          argc, argv, {"vandrix_smaggr_bench", "smoothed aggregation: set-up time per unknown, levels, cycle counts"},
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
