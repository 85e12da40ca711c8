// Times the smoothed-aggregation hierarchy SMAGGR and counts its cycles:
//
//   vandrix_smaggr_bench [--laplace2d N1,N2,...] [--poisson3d N1,N2,...] [--min-size M]
//                        [--max-levels L] [--sparsify F] [--base B] [--maxit K]
//
// For every problem (laplace2d N: the 5-point Laplacian of N^2 unknowns, default 200,400,1000;
// poisson3d N: the 7-point one of N^3 unknowns, default 20,40,60), in general storage, one
// thread: the set-up time and its time per unknown (against the smallest of the family:
// target within 2x), the order and stored entries of every level, and the stand-alone
// iteration from x = 0 to ||b - A x|| <= 1e-8 ||b|| (at most K cycles, default 100): cycles,
// solve time and the residual rechecked by vandrix_residual. The cycle count of the largest
// problem of a family against its smallest: target at most 2x over a 100-fold growth of n.
// Parameters: min_size M (default 1000), max_levels L (default 5), sparsify_fact F (default
// 0.02: with the default 0.08 every coupling of these Laplacians is weak), sparsify_base B
// (default 0.5), the other defaults of smaggr_new. Times are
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

#include "bench_problems.h"
#include "iterative/linalg/smat.h"
#include "iterative/linalg/vec.h"
#include "iterative/multilevel/solver_smaggr.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

using vdx::bench::GeneratorParameters;
using vdx::bench::Problem;

struct Options {
  std::vector<int> laplace2d{200, 400, 1000};
  std::vector<int> poisson3d{20, 40, 60};
  int min_size = 1000;
  int max_levels = 5;
  double sparsify = 0.02;
  double base = 0.5;
  int maxit = 100;
};

struct Line {
  std::string name;
  int n = 0;
  double setup = 0.0, solve = 0.0, residual = 0.0;
  int cycles = 0;
  std::string levels;
};

std::vector<int> parse_list(const char* text) {
  std::vector<int> v;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) v.push_back(std::atoi(item.c_str()));
  return v;
}

// The whole matrix, 0-based, general storage (the generators keep the upper triangle of the
// Laplacians: kind 11 asks for the whole matrix).
bool run(const std::string& generator, int N, const Options& o, Line& line) {
  Problem p;
  std::string why;
  if (!vdx::bench::generate(generator, N, 11, GeneratorParameters{}, p, why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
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
  ml->max_levels = o.max_levels;
  const auto t0 = std::chrono::steady_clock::now();
  const int ok = smaggr_setup_matrix(ml, A, 1);
  const auto t1 = std::chrono::steady_clock::now();
  if (ok != 1) {
    std::fprintf(stderr, "%s %d: set-up failed (%d)\n", generator.c_str(), N, ok);
    smaggr_free(ml);
    smat_free(A);
    return false;
  }
  std::vector<double> b(static_cast<std::size_t>(p.n), 1.0);
  vec* x = vec_new_zero(static_cast<std::uint32_t>(p.n), 0);
  vec* bv = vec_new_from(static_cast<std::uint32_t>(p.n), b.data());
  const double nb = std::sqrt(static_cast<double>(p.n));
  const auto t2 = std::chrono::steady_clock::now();
  line.cycles = smaggr_solve(ml, x, bv, nullptr, o.maxit, 1e-8 * nb);
  const auto t3 = std::chrono::steady_clock::now();
  const int mtype = 11;
  std::vector<double> y(static_cast<std::size_t>(p.n));
  double normb = 0.0, normr = 0.0;
  vandrix_residual(&mtype, &p.n, p.a.data(), p.ia.data(), p.ja.data(), b.data(), x->v, y.data(), &normb, &normr);
  line.name = generator + " " + std::to_string(N);
  line.n = p.n;
  line.setup = std::chrono::duration<double>(t1 - t0).count();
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
    std::printf("smaggr %-15s n %8d  setup %8.3f s  %7.1f ns/unknown  ratio %5.2f (target 2)  cycles %3d  solve %8.3f s"
                "  res %.1e  levels (n/nnz) %s\n",
                l.name.c_str(), l.n, l.setup, 1e9 * l.setup / l.n, ratio, l.cycles, l.solve, l.residual,
                l.levels.c_str());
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
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "--laplace2d" && i + 1 < argc) {
      o.laplace2d = parse_list(argv[++i]);
    } else if (opt == "--poisson3d" && i + 1 < argc) {
      o.poisson3d = parse_list(argv[++i]);
    } else if (opt == "--min-size" && i + 1 < argc) {
      o.min_size = std::atoi(argv[++i]);
    } else if (opt == "--max-levels" && i + 1 < argc) {
      o.max_levels = std::atoi(argv[++i]);
    } else if (opt == "--base" && i + 1 < argc) {
      o.base = std::atof(argv[++i]);
    } else if (opt == "--sparsify" && i + 1 < argc) {
      o.sparsify = std::atof(argv[++i]);
    } else if (opt == "--maxit" && i + 1 < argc) {
      o.maxit = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr,
                   "usage: vandrix_smaggr_bench [--laplace2d N1,N2,...] [--poisson3d N1,N2,...] [--min-size M]"
                   " [--max-levels L] [--sparsify F] [--base B] [--maxit K]\n");
      return 2;
    }
  }
  mork_debug_set_level(0);
  int over = 0;
  for (const auto& family : {std::make_pair(std::string("laplace2d"), o.laplace2d),
                             std::make_pair(std::string("poisson3d"), o.poisson3d)}) {
    std::vector<Line> lines;
    for (int N : family.second) {
      Line l;
      if (!run(family.first, N, o, l)) return 1;
      lines.push_back(l);
    }
    over += report(lines);
  }
  return over ? 1 : 0;
}
