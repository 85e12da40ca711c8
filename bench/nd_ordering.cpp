// Times the parallel nested-dissection ordering (the analysis's ordering choice 2 with the
// parallel ordering switched on) through its exported entry on the graph of a 3D Poisson
// problem (7-point stencil on a k x k x k grid), and prints one line per run:
//   nd_ordering k=K n=N threads=T subgraphs=S seconds=X hash=H
// The thread-count argument is the OpenMP team (OMP_NUM_THREADS), as the analysis passes it.
//   vandrix_nd_ordering [k] [repeats]
#include <omp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_options.h"
#include "vandrix_nd.h"

int main(int argc, char** argv) {
  std::vector<std::string> operands;
  const vdx::bench::Usage usage = {"vandrix_nd_ordering",
                                   "the parallel nested-dissection ordering of a k x k x k Poisson graph",
                                   "[k (2..1200, default 100)] [repeats (default 3)]"};
  if (!vdx::bench::parse_options(argc, argv, usage, {}, &operands)) return 2;
  const int k = operands.size() > 0 ? std::atoi(operands[0].c_str()) : 100;
  const int repeats = operands.size() > 1 ? std::atoi(operands[1].c_str()) : 3;
  if (k < 2 || k > 1200 || repeats < 1 || operands.size() > 2) {
    vdx::bench::print_usage(stderr, usage, {});
    return 2;
  }
  const int n = k * k * k;
  std::vector<int> xadj(1, 1), adjncy;
  adjncy.reserve(static_cast<std::size_t>(6) * n);
  for (int z = 0; z < k; ++z)
    for (int y = 0; y < k; ++y)
      for (int x = 0; x < k; ++x) {
        const int v = (z * k + y) * k + x + 1;
        if (z > 0) adjncy.push_back(v - k * k);
        if (y > 0) adjncy.push_back(v - k);
        if (x > 0) adjncy.push_back(v - 1);
        if (x + 1 < k) adjncy.push_back(v + 1);
        if (y + 1 < k) adjncy.push_back(v + k);
        if (z + 1 < k) adjncy.push_back(v + k * k);
        xadj.push_back(static_cast<int>(adjncy.size()) + 1);
      }
  const int threads = omp_get_max_threads(), numbering = 1;
  std::vector<int> perm(n), invp(n), ddist(2 * 128);
  int status = 0;
  for (int r = 0; r < repeats; ++r) {
    int nd = 0, error = 0;
    const auto t0 = std::chrono::steady_clock::now();
    METIS41PARALLELVANDRIX_NodeND_vandrix(&n, xadj.data(), adjncy.data(), &numbering, nullptr, perm.data(),
                                          invp.data(), &threads, ddist.data(), &nd, &error);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    unsigned long long hash = 0;
    for (int i = 0; i < n; ++i) hash = hash * 1000003ULL + static_cast<unsigned>(perm[i]);
    std::printf("nd_ordering k=%d n=%d threads=%d subgraphs=%d seconds=%.3f hash=%llx error=%d\n", k, n, threads, nd,
                s, hash, error);
    if (error != 0) status = 1;
  }
  return status;
}
