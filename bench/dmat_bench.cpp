// Times the iterative library's dense LU, dmat_lu followed by dmat_lu_solve, against the
// dense layer's getrf on the same matrix in the same run, and prints one line:
//
//   vandrix_dmat_bench [--n N] [--repeat R]
//
// Defaults: a 1000 x 1000 matrix, best of 5 runs of each, the runs alternating so that both
// see the same machine. Rates count 2/3 n^3 flops for getrf and 2/3 n^3 + 2 n^2 for the
// factorization and the solve. Target: the dmat rate at least 80% of the getrf rate. The
// threads are those of the BLAS (OMP_NUM_THREADS); the line also gives the machine's load
// average and the backward error of the solve.
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_options.h"
#include "dense/blas.h"
#include "iterative/linalg/dmat.h"
#include "iterative/linalg/vec.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one.empty() ? "?" : one;
}

}  // namespace

int main(int argc, char** argv) {
  int n = 1000, repeat = 5;
  const std::vector<vdx::bench::Option> options = {
      {"n", "N", "order of the dense matrix (default 1000)", vdx::bench::set_int(n, 1)},
      {"repeat", "R", "runs timed, the best kept (default 5)", vdx::bench::set_int(repeat, 1)},
  };
  if (!vdx::bench::parse_options(argc, argv, {"vandrix_dmat_bench", "dmat_lu + dmat_lu_solve against getrf"}, options))
    return 2;
  const std::size_t count = static_cast<std::size_t>(n) * n;
  std::vector<double> a(count), b(n);
  std::mt19937 gen(1);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  for (double& v : a) v = d(gen);
  for (double& v : b) v = d(gen);

  std::vector<double> work(count);
  std::vector<vdx::dense::blas_int> ipiv(n);
  dmat* A = dmat_new(n, n);
  vec* x = vec_new(static_cast<std::uint32_t>(n));
  double best_getrf = 1e300, best_dmat = 1e300;
  for (int r = 0; r < repeat; ++r) {
    work = a;
    auto t0 = std::chrono::steady_clock::now();
    if (vdx::dense::getrf<double>(n, n, work.data(), n, ipiv.data()) != 0) {
      std::fprintf(stderr, "getrf failed\n");
      return 1;
    }
    best_getrf = std::min(best_getrf, seconds_since(t0));

    std::copy(a.begin(), a.end(), A->values);
    std::copy(b.begin(), b.end(), x->v);
    t0 = std::chrono::steady_clock::now();
    if (dmat_lu(A) != 0 || dmat_lu_solve(A, x) != 0) {
      std::fprintf(stderr, "dmat_lu failed\n");
      return 1;
    }
    best_dmat = std::min(best_dmat, seconds_since(t0));
  }

  // The row-major A^T x = b: residual_i = b_i - sum_k a(k, i) x_k.
  double residual = 0.0, norm_a = 0.0, norm_x = 0.0, norm_b = 0.0;
  std::vector<double> r(b);
  std::vector<double> column_sums(n, 0.0);
  for (int k = 0; k < n; ++k)
    for (int i = 0; i < n; ++i) {
      r[i] -= a[static_cast<std::size_t>(k) * n + i] * x->v[k];
      column_sums[i] += std::fabs(a[static_cast<std::size_t>(k) * n + i]);
    }
  for (int i = 0; i < n; ++i) {
    residual = std::max(residual, std::fabs(r[i]));
    norm_a = std::max(norm_a, column_sums[i]);
    norm_x = std::max(norm_x, std::fabs(x->v[i]));
    norm_b = std::max(norm_b, std::fabs(b[i]));
  }
  const double backward = residual / (norm_a * norm_x + norm_b);

  const double nd = n;
  const double getrf_gflops = 2.0 / 3.0 * nd * nd * nd / best_getrf * 1e-9;
  const double dmat_gflops = (2.0 / 3.0 * nd * nd * nd + 2.0 * nd * nd) / best_dmat * 1e-9;
  const double share = dmat_gflops / getrf_gflops;
  std::printf(
      "dmat_lu+dmat_lu_solve n=%d threads=%d load=%s dmat_ms=%.3f dmat_gflops=%.2f getrf_ms=%.3f "
      "getrf_gflops=%.2f share=%.2f target>=0.80 %s backward_error=%.1e\n",
      n, omp_get_max_threads(), load_average().c_str(), best_dmat * 1e3, dmat_gflops, best_getrf * 1e3,
      getrf_gflops, share, share >= 0.8 ? "ok" : "UNDER", backward);
  vec_release(x);
  dmat_free(A);
  return 0;
}
