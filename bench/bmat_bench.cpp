// Times the iterative library's block CSR matrix `bmat` and the F/C split of `smat`, one
// line per measurement with its target:
//
//   vandrix_bmat_bench [--N N] [--repeat R]
//
// Products: bmat_gemv with blocks of order 5 (the unrolled path) on the 7-point coupling of
// an N^3 grid with five unknowns per node (dense 5 x 5 blocks; N = 59 gives about 10^6
// rows) against smat_gemv on the same matrix in scalar CSR, one thread: at least as fast
// (target 1.5x).
// F/C split: smat_fc_split at half the order of the 7-point Laplacian from about 10^5 to
// 10^7 stored entries: time per stored entry within 1.5x of the smallest.
//
// Default N = 59, best of 5 runs.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "bench_options.h"
#include "bench_timing.h"
#include "iterative/linalg/bmat.h"
#include "iterative/linalg/smat.h"
#include "iterative/linalg/smat_blocks.h"
#include "iterative/linalg/vec.h"

namespace {

using vdx::bench::best_of;

// The 7-point coupling of an N^3 grid with bs unknowns per node, every coupling a dense
// bs x bs block of random values, in scalar CSR (general storage, rows sorted).
smat* grid_matrix(int N, int bs, unsigned seed) {
  const std::int64_t nodes = static_cast<std::int64_t>(N) * N * N;
  std::vector<std::int64_t> nb;
  auto neighbours = [&](std::int64_t p) {
    nb.clear();
    const std::int64_t x = p % N, y = (p / N) % N, z = p / (static_cast<std::int64_t>(N) * N);
    const std::int64_t plane = static_cast<std::int64_t>(N) * N;
    if (z > 0) nb.push_back(p - plane);
    if (y > 0) nb.push_back(p - N);
    if (x > 0) nb.push_back(p - 1);
    nb.push_back(p);
    if (x + 1 < N) nb.push_back(p + 1);
    if (y + 1 < N) nb.push_back(p + N);
    if (z + 1 < N) nb.push_back(p + plane);
  };
  std::int64_t blocks = 0;
  for (std::int64_t p = 0; p < nodes; ++p) {
    neighbours(p);
    blocks += static_cast<std::int64_t>(nb.size());
  }
  const std::int64_t nnz = blocks * bs * bs;
  smat* A = smat_new_nnz(static_cast<std::uint32_t>(nodes * bs), static_cast<std::uint32_t>(nodes * bs),
                         static_cast<std::uint32_t>(nnz), 0);
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> v(-1.0, 1.0);
  std::int64_t k = 0;
  for (std::int64_t p = 0; p < nodes; ++p) {
    neighbours(p);
    for (int r = 0; r < bs; ++r) {
      for (std::int64_t q : nb)
        for (int c = 0; c < bs; ++c) {
          A->ja[k] = static_cast<std::int32_t>(q * bs + c);
          A->a[k] = q == p && r == c ? 8.0 : v(g);
          ++k;
        }
      A->ia[p * bs + r + 1] = static_cast<std::int32_t>(k);
    }
  }
  return A;
}

}  // namespace

int main(int argc, char** argv) {
  int N = 59, repeat = 5;
  const std::vector<vdx::bench::Option> options = {
      {"N", "N", "grid side of the block product's problem, N >= 2 (default 59)", vdx::bench::set_int(N)},
      {"repeat", "R", "runs timed, the best kept, R >= 1 (default 5)", vdx::bench::set_int(repeat)},
  };
  const vdx::bench::Usage usage = {"vandrix_bmat_bench",
                                   "block CSR product against the scalar one; F/C split time per entry"};
  if (!vdx::bench::parse_options(argc, argv, usage, options)) return 2;
  if (N < 2 || repeat < 1) {
    vdx::bench::print_usage(stderr, usage, options);
    return 2;
  }

  {
    smat* A = grid_matrix(N, 5, 1);
    bmat* B = bmat_new_from_smat(A, 5);
    const std::uint32_t n = A->m;
    vec* x = vec_new(n);
    vec* ys = vec_new(n);
    vec* yb = vec_new(n);
    std::mt19937 g(2);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    for (std::uint32_t i = 0; i < n; ++i) x->v[i] = d(g);
    const double ts = best_of(repeat, [&] { smat_gemv(A, x, ys, 1.0, 0.0); });
    const double tb = best_of(repeat, [&] { bmat_gemv(B, x, yb, 1.0, 0.0); });
    double diff = 0.0, scale = 0.0;
    for (std::uint32_t i = 0; i < n; ++i) {
      diff = std::max(diff, std::abs(ys->v[i] - yb->v[i]));
      scale = std::max(scale, std::abs(ys->v[i]));
    }
    const double flops = 2.0 * static_cast<double>(A->ia[n]);
    std::printf("bmat_gemv bs=5 grid %d^3 rows %u nnz %d: smat_gemv %.4f s (%.2f GFLOP/s), bmat_gemv %.4f s "
                "(%.2f GFLOP/s), speed-up %.2fx (target >= 1, aim 1.5) %s; max |difference| / max |y| %.1e\n",
                N, n, A->ia[n], ts, flops / ts * 1e-9, tb, flops / tb * 1e-9, ts / tb, ts / tb >= 1.0 ? "ok" : "MISSED",
                scale > 0 ? diff / scale : diff);
    vec_release(x);
    vec_release(ys);
    vec_release(yb);
    bmat_free(B);
    smat_free(A);
  }

  {
    double first = 0.0;
    for (int M : {24, 52, 112}) {
      smat* A = grid_matrix(M, 1, 3);
      const std::int64_t nnz = A->ia[A->m];
      const double t = best_of(repeat, [&] {
        smat *F, *FC, *CF, *CC;
        smat_fc_split(A, A->m / 2, &F, &FC, &CF, &CC);
        for (smat* P : {F, FC, CF, CC}) smat_free(P);
      });
      const double per = t / static_cast<double>(nnz) * 1e9;
      if (first == 0.0) first = per;
      std::printf("smat_fc_split laplace3d %d nnz %lld: %.4f s, %.2f ns per entry, %.2fx the smallest "
                  "(target <= 1.5) %s\n",
                  M, static_cast<long long>(nnz), t, per, per / first, per / first <= 1.5 ? "ok" : "MISSED");
      smat_free(A);
    }
  }
  return 0;
}
