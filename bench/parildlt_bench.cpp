// Times the partitioned incomplete LDL^T PARILDLT against the monolithic factorization with
// 1x1 pivots in the same order and small-pivot mode (ILDLT_SP without 2x2 trials), and prints
// one line per measurement:
//
//   vandrix_parildlt_bench [--N side] [--shift S] [--parts P] [--drop D] [--repeat R]
//
// The matrix is the 7-point Laplacian of a side^3 grid (default 60) plus shift on the diagonal
// (default -0.025: indefinite, seven negative eigenvalues at side 60), upper storage. The order
// and the tree of P parts (default 7) come from the nested dissection's partition-information
// ordering. Both factorizations use drop D (default 1e-3), fill 10, diag-based dropping,
// small-pivot mode 1. Lines: each part's set-up time (from the best PARILDLT run); the set-up
// time of both and their ratio (target 1.2); the apply time of both and their ratio (target
// 1.2); SQMR to 1e-8 with each (steps, relative residual); the largest difference of the two
// applies. One thread; best of R runs (default 3).
#include <fcntl.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_options.h"
#include "bench_timing.h"
#include "iterative/kinds/ildlt/precon_ildlt_sp.h"
#include "iterative/kinds/ildlt/precon_parildlt.h"
#include "iterative/krylov/solver.h"
#include "iterative/linalg/smat.h"
#include "iterative/linalg/vec.h"
#include "iterative/runtime/mork_runtime.h"
#include "nd/nd_partinf.h"

namespace {

using vdx::bench::best_of;

struct Grid {
  int n = 0;
  std::vector<std::int32_t> ia, ja;  // upper storage, 0-based
  std::vector<double> a;
  std::vector<int> xadj, adjncy;     // the graph, both directions
};

Grid laplacian(int side, double shift) {
  Grid g;
  g.n = side * side * side;
  g.ia.push_back(0);
  g.xadj.push_back(0);
  auto id = [side](int x, int y, int z) { return (z * side + y) * side + x; };
  for (int z = 0; z < side; ++z)
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        g.ja.push_back(id(x, y, z));
        g.a.push_back(6.0 + shift);
        const int up[3][3] = {{x + 1, y, z}, {x, y + 1, z}, {x, y, z + 1}};
        for (const auto& u : up)
          if (u[0] < side && u[1] < side && u[2] < side) {
            g.ja.push_back(id(u[0], u[1], u[2]));
            g.a.push_back(-1.0);
          }
        g.ia.push_back(static_cast<std::int32_t>(g.ja.size()));
        const int nb[6][3] = {{x - 1, y, z}, {x + 1, y, z}, {x, y - 1, z}, {x, y + 1, z}, {x, y, z - 1}, {x, y, z + 1}};
        for (const auto& u : nb)
          if (u[0] >= 0 && u[1] >= 0 && u[2] >= 0 && u[0] < side && u[1] < side && u[2] < side)
            g.adjncy.push_back(id(u[0], u[1], u[2]));
        g.xadj.push_back(static_cast<int>(g.adjncy.size()));
      }
  g.ja.push_back(0);
  g.a.push_back(0.0);
  return g;
}

int sqmr(smat* A, precon* P, vec* b, vec* x, double* rel) {
  for (int i = 0; i < x->n; ++i) x->v[i] = 0.0;
  solver* S = solver_new("SQMR");
  solver_set_maxiter(S, 1000);
  solver_set_epsilon(S, 1e-8);
  solver_set_precon(S, P);
  const int steps = solver_solve(S, A, x, b);
  *rel = S->rel_residual;
  solver_free(S);
  return steps;
}

}  // namespace

int main(int argc, char** argv) {
  int side = 60, parts = 7, repeat = 3;
  double shift = -0.025, drop = 1e-3;
  using vdx::bench::set_double;
  using vdx::bench::set_int;
  const std::vector<vdx::bench::Option> options = {
      {"N", "N", "side of the 7-point Laplacian's grid (default 60)", set_int(side)},
      {"shift", "S", "added to the diagonal (default -0.025)", set_double(shift)},
      {"parts", "P", "parts of the nested dissection's tree (default 7)", set_int(parts)},
      {"drop", "D", "drop tolerance (default 1e-3)", set_double(drop)},
      {"repeat", "R", "set-ups timed, the best kept (default 3)", set_int(repeat)},
  };
  if (!vdx::bench::parse_options(
          argc, argv,
          {"vandrix_parildlt_bench", "PARILDLT against the monolithic incomplete LDL^T: set-up, apply, SQMR"}, options))
    return 2;
  omp_set_num_threads(1);
  Grid g = laplacian(side, shift);
  smat* A = smat_new_from(g.n, g.n, g.ia.data(), g.ja.data(), g.a.data(), 1, 0);
  int levels = 0;
  while ((1 << (levels + 1)) - 1 < parts) ++levels;
  std::vector<int> order(g.n), where(g.n), groups(4 * parts);
  if (METIS41VANDRIX_NodeND_partinf2(g.n, g.xadj.data(), g.adjncy.data(), 0, nullptr, order.data(), where.data(),
                                     groups.data(), levels) != 0) {
    std::fprintf(stderr, "the partition-information ordering failed\n");
    return 1;
  }
  perm* ddist = perm_new_copy_from(4 * parts, groups.data());
  perm* p = perm_new_copy_from(g.n, where.data());
  perm* q = perm_new_copy_from(g.n, where.data());

  // The prints of the set-up go to standard output: keep the benchmark's lines apart.
  std::fflush(stdout);
  const int saved = dup(1), null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, 1);
  precon* P = precon_parildlt_create_param(ddist, 0, 0, 1, 1, 0, drop, 1e-8, 0.1, 10.0, 1, p);
  std::vector<double> part_secs(parts, 1e300);
  const double t_par = best_of(repeat, [&] {
    precon_setup(P, A);
    const auto* F = static_cast<const parildlt_info*>(P->M);
    for (int j = 0; j < parts; ++j) part_secs[j] = std::min(part_secs[j], F->parts[j].secs);
  });
  precon* M = nullptr;
  const double t_mono = best_of(
      repeat,
      [&] {
        M = precon_ildlt_stpiv_create_param(0, 1, 1, 1, 0, nullptr, drop, 1e-8, 0.0, 10.0, q, 0);
        precon_setup(M, A);
      },
      [&] {
        if (M) precon_free(M, -1);
        for (int i = 0; i < g.n; ++i) q->p[i] = where[i];
      });
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(null_fd);

  const auto* F = static_cast<const parildlt_info*>(P->M);
  if (!F->parts || !M || !M->M || !static_cast<const ildlt_info*>(M->M)->L) {
    std::printf("a set-up failed\n");
    return 1;
  }
  for (int j = 0; j < parts; ++j)
    std::printf("part %d columns %d - %d (%d) L %d set-up %.4f s\n", j, F->parts[j].first, F->parts[j].end - 1,
                F->parts[j].end - F->parts[j].first, F->parts[j].nnz_L, part_secs[j]);
  std::printf("set-up n %d parts %d: PARILDLT %.4f s (L %d), monolithic %.4f s (L %d), ratio %.3f (target 1.2)\n",
              g.n, parts, t_par, P->ipar[7], t_mono, M->ipar[7], t_par / t_mono);
  vec* b = vec_new(g.n);
  vec* x = vec_new(g.n);
  vec* y = vec_new(g.n);
  for (int i = 0; i < g.n; ++i) b->v[i] = std::sin(0.001 * i) + 1.0;
  const double a_par = best_of(5 * repeat, [&] { precon_solve(x, P, b); });
  const double a_mono = best_of(5 * repeat, [&] { precon_solve(y, M, b); });
  double diff = 0, size = 0;
  for (int i = 0; i < g.n; ++i) {
    diff = std::max(diff, std::fabs(x->v[i] - y->v[i]));
    size = std::max(size, std::fabs(y->v[i]));
  }
  std::printf("apply: PARILDLT %.4f s, monolithic %.4f s, ratio %.3f (target 1.2); max difference %.2e of %.2e\n",
              a_par, a_mono, a_par / a_mono, diff, size);
  double r1 = 0, r2 = 0;
  const int s1 = sqmr(A, P, b, x, &r1), s2 = sqmr(A, M, b, y, &r2);
  std::printf("SQMR to 1e-8: PARILDLT %d steps (%.1e), monolithic %d steps (%.1e)\n", s1, r1, s2, r2);
  vec_release(b);
  vec_release(x);
  vec_release(y);
  precon_free(P, -1);
  precon_free(M, -1);
  perm_free(ddist);
  perm_free(p);
  perm_free(q);
  _mork_free(A);
  return 0;
}
