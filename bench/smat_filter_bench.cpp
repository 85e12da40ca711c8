// Times the iterative library's compensated drop and prints one line per size with its
// target:
//
//   vandrix_smat_filter_bench [--repeat R]
//
// smat_sparsify_compens_sym with the target (1, ..., 1) on poisson3d upper storage whose
// off-diagonal values are scaled by random factors in [0.5, 2] (so that a threshold of 0.05
// drops about half of them), from about 10^5 to 10^7 stored entries: time per stored entry
// within 1.5x of the smallest. Best of R runs (default 3), each on a fresh copy.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_options.h"
#include "bench_problems.h"
#include "iterative/linalg/smat.h"
#include "iterative/linalg/smat_filter.h"
#include "iterative/linalg/vec.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

using vdx::bench::GeneratorParameters;
using vdx::bench::Problem;

struct Line {
  long long nnz;
  long long kept;
  double per_entry;
};

bool measure(int N, int repeat, Line& line) {
  Problem p;
  std::string why;
  if (!vdx::bench::generate("poisson3d", N, 2, GeneratorParameters{}, p, why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return false;
  }
  const std::int64_t nnz = p.nnz();
  std::vector<std::int32_t> ia(p.ia.begin(), p.ia.end()), ja(p.ja.begin(), p.ja.end());
  for (auto& v : ia) --v;
  for (auto& v : ja) --v;
  std::vector<double> a = p.a;
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> f(0.5, 2.0);
  for (int i = 0; i < p.n; ++i)
    for (std::int32_t k = ia[i]; k < ia[i + 1]; ++k)
      if (ja[k] != i) a[k] *= f(gen);
  vec* ones = vec_new(p.n);
  vec_set(ones, 1.0);
  double best = 1e300;
  long long kept = 0;
  for (int r = 0; r < repeat; ++r) {
    smat* A = smat_new_nnz(p.n, p.n, static_cast<std::uint32_t>(nnz), 1);
    std::memcpy(A->ia, ia.data(), ia.size() * sizeof(std::int32_t));
    std::memcpy(A->ja, ja.data(), ja.size() * sizeof(std::int32_t));
    std::memcpy(A->a, a.data(), a.size() * sizeof(double));
    const auto t0 = std::chrono::steady_clock::now();
    smat_sparsify_compens_sym(A, ones, 0.05);
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    kept = A->nnz;
    smat_free(A);
  }
  vec_free(ones);
  line = {static_cast<long long>(nnz), kept, best / static_cast<double>(nnz)};
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 3;
  const std::vector<vdx::bench::Option> options = {
      {"repeat", "R", "runs timed, the best kept (default 3)", vdx::bench::set_int(repeat, 1)},
  };
  if (!vdx::bench::parse_options(
          argc, argv, {"vandrix_smat_filter_bench", "the compensated drop: time per stored entry over sizes"}, options))
    return 2;
  mork_debug_set_level(0);
  // poisson3d upper storage holds about 4 n entries: N^3 ~ 2.5e4 .. 2.5e6.
  std::vector<Line> lines;
  for (int N : {29, 63, 136}) {
    Line l{};
    if (!measure(N, repeat, l)) return 1;
    lines.push_back(l);
  }
  double least = 1e300;
  for (const Line& l : lines) least = std::min(least, l.per_entry);
  int over = 0;
  for (const Line& l : lines) {
    const double ratio = l.per_entry / least;
    over += ratio > 1.5;
    std::printf("smat_sparsify_compens_sym nnz %9lld kept %9lld  %7.2f ns/entry  ratio %5.2f  target 1.5  %s\n", l.nnz,
                l.kept, l.per_entry * 1e9, ratio, ratio <= 1.5 ? "ok" : "OVER");
  }
  return over ? 1 : 0;
}
