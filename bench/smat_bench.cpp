// Times the iterative library's sparse matrix `smat` and prints one line per measurement
// with its target:
//
//   vandrix_smat_bench [--N N] [--repeat R]
//
// Products: smat_vecmul and smat_gemv on poisson3d N (general and upper-triangle storage)
// and convdiff3d N (general), one thread, against the solver core's product
// vdx::refine::matvec at threads[0] = 1 on the same matrix: GFLOP/s within 10% (time ratio
// at most 1.11), and no call of the library's allocator once the first call is done.
// Storage conversions: smat_copy_permute (the reversal, then a random symmetric permutation,
// whose scattered accesses measure the memory rather than the algorithm) and
// smat_to_full_structure of poisson3d upper storage from about 10^5 to 10^7 stored entries:
// time per stored entry within 1.5x of the smallest.
//
// Default N = 60 (n = 216,000), best of 5 runs.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench_options.h"
#include "bench_problems.h"
#include "bench_timing.h"
#include "iterative/linalg/smat.h"
#include "iterative/linalg/vec.h"
#include "iterative/runtime/perm.h"
#include "refine/matvec.h"

namespace {

using vdx::bench::GeneratorParameters;
using vdx::bench::Problem;
using vdx::bench::generate;

using vdx::bench::allocator_calls;
using vdx::bench::best_of;

// A 0-based copy of a problem as an smat (the problem's arrays stay as they are).
struct Wrapped {
  std::vector<std::int32_t> ia, ja;
  std::vector<double> a;
  smat* A = nullptr;
  explicit Wrapped(const Problem& p) : ia(p.ia.begin(), p.ia.end()), ja(p.ja.begin(), p.ja.end()), a(p.a) {
    for (auto& v : ia) --v;
    for (auto& v : ja) --v;
    A = smat_new_from(p.n, p.n, ia.data(), ja.data(), a.data(), p.upper ? 1 : 0, 0);
  }
  ~Wrapped() { std::free(A); }
  Wrapped(const Wrapped&) = delete;
  Wrapped& operator=(const Wrapped&) = delete;
};

bool make(const std::string& generator, int N, int mtype, Problem& p) {
  std::string why;
  if (!generate(generator, N, mtype, GeneratorParameters{}, p, why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return false;
  }
  return true;
}

void products(const std::string& generator, int N, int mtype, int repeat) {
  Problem p;
  if (!make(generator, N, mtype, p)) return;
  Wrapped w(p);
  const long long full_nnz = p.upper ? 2 * p.nnz() - p.n : p.nnz();
  const double flops = 2.0 * static_cast<double>(full_nnz);
  vec* x = vec_new(p.n);
  vec* y = vec_new_zero(p.n, 0);
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  for (int i = 0; i < p.n; ++i) x->v[i] = d(gen);
  std::vector<double> yr(p.n), acc(vdx::refine::accumulator_length(1, 1));
  const int threads[2] = {1, 1 << 30};
  const auto storage = p.upper ? vdx::refine::Storage::symmetric : vdx::refine::Storage::general;
  const auto reference = [&] {
    vdx::refine::matvec<double>(false, p.n, 1, storage, threads, p.ia.data(), p.ja.data(), p.a.data(), x->v,
                                yr.data(), acc.data());
  };
  const int inner = 20;
  struct Op {
    const char* name;
    std::function<void()> call;
  };
  const Op ops[] = {{"smat_vecmul", [&] { smat_vecmul(y, w.A, x); }},
                    {"smat_gemv", [&] { smat_gemv(w.A, x, y, 1.5, 0.5); }}};
  const char* form = p.upper ? "upper" : "general";
  for (const Op& op : ops) {
    op.call();  // the first call
    // Runs of the two products alternate, so that both see the same machine.
    double t = 1e300, t_ref = 1e300;
    long calls = 0;
    for (int r = 0; r < repeat; ++r) {
      calls += allocator_calls([&] {
        t = std::min(t, best_of(1, [&] {
                       for (int k = 0; k < inner; ++k) op.call();
                     }) / inner);
      });
      t_ref = std::min(t_ref, best_of(1, [&] {
                             for (int k = 0; k < inner; ++k) reference();
                           }) / inner);
    }
    const double ratio = t / t_ref;
    std::printf("%-12s %-14s %-7s n %7d  %6.3f GFLOP/s  matvec %6.3f GFLOP/s  ratio %5.2f  target 1.11  "
                "allocator calls %ld  %s\n",
                op.name, p.name.c_str(), form, p.n, flops / t * 1e-9, flops / t_ref * 1e-9, ratio, calls,
                ratio <= 1.11 && calls == 0 ? "ok" : "OVER");
  }
  vec_release(x);
  vec_release(y);
}

void conversions(int repeat, bool random_order) {
  // poisson3d upper storage holds about 4 n entries: N^3 ~ 2.5e4 .. 2.5e6.
  const int sizes[] = {29, 63, 136};
  struct Line {
    long long nnz;
    double permute, full;
  };
  std::vector<Line> lines;
  for (int N : sizes) {
    Problem p;
    if (!make("poisson3d", N, 2, p)) return;
    Wrapped w(p);
    perm* q = perm_new(p.n);
    std::iota(q->p, q->p + p.n, 0);
    if (random_order) {
      std::mt19937 gen(5);
      std::shuffle(q->p, q->p + p.n, gen);
    } else {
      std::reverse(q->p, q->p + p.n);
    }
    const int r = N > 100 ? std::max(1, repeat / 2) : repeat;
    smat* P = nullptr;
    const double t_perm = best_of(r, [&] { P = smat_copy_permute(w.A, q); }, [&] {
      if (P) smat_free(P);
      P = nullptr;
    });
    smat_free(P);
    smat* C = nullptr;
    const double t_full = best_of(r, [&] { smat_to_full_structure(C, 1, nullptr); }, [&] {
      if (C) smat_free(C);
      C = smat_copy(w.A);
    });
    smat_free(C);
    perm_free(q);
    lines.push_back({p.nnz(), t_perm / static_cast<double>(p.nnz()), t_full / static_cast<double>(p.nnz())});
  }
  double min_perm = 1e300, min_full = 1e300;
  for (const Line& l : lines) min_perm = std::min(min_perm, l.permute), min_full = std::min(min_full, l.full);
  for (const Line& l : lines) {
    const double rp = l.permute / min_perm, rf = l.full / min_full;
    std::printf("smat_copy_permute %-8s nnz %9lld  %7.2f ns/entry  ratio %5.2f  target 1.5  %s\n",
                random_order ? "random" : "reversed", l.nnz, l.permute * 1e9, rp, rp <= 1.5 ? "ok" : "OVER");
    std::printf("smat_to_full_structure   nnz %9lld  %7.2f ns/entry  ratio %5.2f  target 1.5  %s\n", l.nnz,
                l.full * 1e9, rf, rf <= 1.5 ? "ok" : "OVER");
  }
}

}  // namespace

int main(int argc, char** argv) {
  int N = 60, repeat = 5;
  const std::vector<vdx::bench::Option> options = {
      {"N", "N", "grid side of the problems, at least 2 (default 60)", vdx::bench::set_int(N, 2)},
      {"repeat", "R", "runs timed, the best kept (default 5)", vdx::bench::set_int(repeat, 1)},
  };
  if (!vdx::bench::parse_options(
          argc, argv,
          {"vandrix_smat_bench", "sparse products and storage conversions against the solver core's product"}, options))
    return 2;
  products("poisson3d", N, 11, repeat);
  products("poisson3d", N, 2, repeat);
  products("convdiff3d", N, 11, repeat);
  conversions(repeat, false);
  conversions(repeat, true);
  return 0;
}
