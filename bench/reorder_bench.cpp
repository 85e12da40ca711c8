// Times the matchings and reorderings for preconditioners against the kernels of the direct
// path that do the same work, and their growth with the matrix size; one line per measurement
// with its target:
//
//   vandrix_reorder_bench [--sizes N1,N2,...] [--repeat R]
//
// Ratios, on watt_2, adder_dcop_05 and sqd_ksip_2x2_it0 of the sample set and on convdiff3d
// and stokes3d of the largest size given:
//   mps_sr    smat_unsym_reordering_mps_sr against mps_vandrix on the same 0-based arrays
//             (the matching the direct path's matching stage runs): at most 1.2;
//   metis     smat_reordering_metis against ordering choice 3 (gepmetis51_vandrix_) on the
//             same graph: at most 1.2;
//   sym2x2    smat_symmetrize_combine_2x2_frr (maximum-product matching, METIS order of the
//             condensed matrix) against the direct path's symmetric matching kernels
//             (MORKVAND_smat_unsym_reordering_mps, then MORKVAND_mps_sym_vandrix with the
//             condensed ordering of choice 3): at most 2.
// Growth: the time per stored entry of mps_sr and metis on convdiff3d, and of sym2x2 on
// stokes3d (with its matching and a METIS order of the whole graph alone, to tell where the
// time goes), at every size, against the smallest: within 1.5.
//
// Defaults: sizes 24,53,112 (about 10^5, 10^6 and 10^7 entries of convdiff3d), stokes3d sizes
// scaled alike, best of 3 runs, one thread of the caller.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/condensed_ordering.h"
#include "analysis/matching.h"
#include "analysis/metis_drivers.h"
#include "analysis/symmetric_matching.h"
#include "bench_options.h"
#include "bench_problems.h"
#include "core/lean_smat.h"
#include "iterative/kinds/reorder/matching.h"
#include "iterative/kinds/reorder/ordering.h"
#include "iterative/kinds/reorder/sym2x2.h"
#include "iterative/linalg/smat.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

using vdx::bench::Problem;
using vdx::mork::reorder::Owner;

double best_of(int repeat, const std::function<void()>& body) {
  double best = 1e300;
  for (int r = 0; r < repeat; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    body();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

// 0-based copies of a problem's arrays, wrapped as an smat and as the lean matrix.
struct Wrapped {
  std::vector<std::int32_t> ia, ja;
  std::vector<double> a;
  smat* A = nullptr;
  MORKVAND_smat* L = nullptr;
  explicit Wrapped(const Problem& p) : ia(p.ia.begin(), p.ia.end()), ja(p.ja.begin(), p.ja.end()), a(p.a) {
    for (auto& v : ia) --v;
    for (auto& v : ja) --v;
    A = smat_new_from(p.n, p.n, ia.data(), ja.data(), a.data(), p.upper ? 1 : 0, 0);
    L = MORKVAND_smat_new_from(p.n, p.n, ia.data(), ja.data(), a.data(), p.upper ? 1 : 0, 0);
  }
  ~Wrapped() {
    std::free(A);
    MORKVAND_smat_free(L);
  }
  Wrapped(const Wrapped&) = delete;
  Wrapped& operator=(const Wrapped&) = delete;
};

double time_mps_sr(const Wrapped& w, int repeat) {
  Owner<perm> p(perm_new(w.A->m));
  Owner<vec> r(vec_new(w.A->m)), c(vec_new(w.A->m));
  return best_of(repeat, [&] { smat_unsym_reordering_mps_sr(w.A, p.get(), r.get(), c.get()); });
}

// The maximum-product matching of the 2x2 symmetrisation (a symmetric A expanded first).
double time_mps(const Wrapped& w, int repeat) {
  Owner<perm> p(perm_new(w.A->m));
  Owner<vec> r(vec_new(w.A->m)), c(vec_new(w.A->m));
  return best_of(repeat, [&] { smat_unsym_reordering_mps(w.A, p.get(), c.get(), r.get()); });
}

double time_mps_vandrix(const Wrapped& w, int repeat) {
  const int n = static_cast<int>(w.A->m);
  std::vector<int> p(n);
  std::vector<double> u(n), v(n);
  return best_of(
      repeat, [&] { mps_vandrix(n, n, n, n, w.ia.data(), w.ja.data(), w.a.data(), p.data(), u.data(), v.data(), 0); });
}

double time_metis(const Wrapped& w, int repeat) {
  Owner<perm> p(perm_new(w.A->m));
  return best_of(repeat, [&] { smat_reordering_metis(w.A, p.get()); });
}

double time_choice3(const Wrapped& w, int repeat) {
  std::int32_t* xadj = nullptr;
  std::int32_t* adjncy = nullptr;
  smat_build_adjacency(w.A, &xadj, &adjncy);
  const int n = static_cast<int>(w.A->m);
  std::vector<int> x(xadj, xadj + n + 1), adj(adjncy, adjncy + std::max(xadj[n], 1));
  _mork_free(xadj);
  _mork_free(adjncy);
  for (auto& v : x) ++v;
  for (auto& v : adj) ++v;
  std::vector<int> perm(n), invp(n), ddist(4, -1);
  vdx::analysis::MetisDriverInput in;
  in.n = n;
  in.xadj = x.data();
  in.adjncy = adj.data();
  in.ddist_length = 4;
  return best_of(repeat, [&] {
    int nd = 0, k = 1;
    gepmetis51_vandrix_(in, invp.data(), perm.data(), nd, ddist.data(), k);
  });
}

double time_sym2x2(const Wrapped& w, int repeat) {
  const std::uint32_t n = w.A->m;
  Owner<perm> q(perm_new(n));
  Owner<vec> s(vec_new(n));
  Owner<bitvec> x1(bitvec_new(n));
  return best_of(repeat, [&] {
    smat_symmetrize_combine_2x2_frr(w.A, q.get(), s.get(), smat_unsym_reordering_mps, smat_reordering_metis, x1.get(),
                                    nullptr);
  });
}

double time_direct_symmetric_matching(const Wrapped& w, int repeat) {
  const int n = static_cast<int>(w.A->m);
  std::vector<double> u(n), v(n);
  std::vector<std::int32_t> match(n), sep(n), ddist(8);
  MORKVAND_perm* m = MORKVAND_perm_new(n);
  MORKVAND_bitvec* marks = MORKVAND_bitvec_new(n);
  const double t = best_of(repeat, [&] {
    MORKVAND_smat_unsym_reordering_mps(w.L, m, u.data(), v.data(), 0);
    std::copy(m->p, m->p + n, match.begin());
    vdx::analysis::SymmetricMatchingContext ctx;
    ctx.n = n;
    ctx.ia = w.ia.data();
    ctx.ja = w.ja.data();
    ctx.a = w.a.data();
    ctx.choice = 3;
    ctx.matching = match.data();
    ctx.marks = marks;
    ctx.ddist = ddist.data();
    ctx.ddist_capacity = static_cast<std::int32_t>(ddist.size());
    ctx.sepmark = sep.data();
    MORKVAND_mps_sym_vandrix(ctx);
  });
  MORKVAND_perm_free(m);
  MORKVAND_bitvec_free(marks);
  return t;
}

void ratio_line(const char* what, const std::string& problem, long long nnz, double t, double t_ref, double target) {
  std::printf("%s problem=%s nnz=%lld time=%.4f reference=%.4f ratio=%.2f target=%.1f %s\n", what, problem.c_str(), nnz,
              t, t_ref, t / t_ref, target, t / t_ref <= target ? "ok" : "MISSED");
}

bool load(const std::string& source, int N, int mtype, Problem& p) {
  std::string why;
  bool ok = N > 0 ? vdx::bench::generate(source, N, mtype, vdx::bench::GeneratorParameters{}, p, why)
                  : vdx::bench::read_matrix_market(std::string(VANDRIX_REORDER_MATRICES) + "/" + source + ".mtx", mtype,
                                                   p, why);
  if (!ok) std::fprintf(stderr, "%s: %s\n", source.c_str(), why.c_str());
  if (N > 0)
    p.name = source + " " + std::to_string(N);
  else
    p.name = source;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes = {24, 53, 112};
  int repeat = 3;
  const std::vector<vdx::bench::Option> options = {
      {"repeat", "R", "runs timed, the best kept (default 3)", vdx::bench::set_int(repeat, 1)},
      {"sizes", "N1,N2,...", "grid sizes of the growth lines, each at least 2 (default 24,53,112)",
       [&sizes](const char* v) {
         sizes = vdx::bench::int_list(v);
         for (int& N : sizes) N = std::max(2, N);
         return !sizes.empty();
       }},
  };
  if (!vdx::bench::parse_options(
          argc, argv,
          {"vandrix_reorder_bench", "matchings and reorderings for preconditioners against the direct path's kernels"},
          options))
    return 2;
  mork_debug_set_level(0);
  const int largest = *std::max_element(sizes.begin(), sizes.end());
  // stokes3d N has about 4 N^3 rows: a third of the convdiff3d size gives entries alike.
  const auto stokes_size = [](int N) { return std::max(2, N * 2 / 3); };

  struct Item {
    std::string source;
    int N, mtype;
  };
  const Item ratio_items[] = {{"watt_2", 0, 11},
                              {"adder_dcop_05", 0, 11},
                              {"sqd_ksip_2x2_it0", 0, -2},
                              {"convdiff3d", largest, 11},
                              {"stokes3d", stokes_size(largest), -2}};
  for (const Item& item : ratio_items) {
    Problem p;
    if (!load(item.source, item.N, item.mtype, p)) continue;
    Wrapped w(p);
    if (!p.upper) ratio_line("mps_sr", p.name, p.nnz(), time_mps_sr(w, repeat), time_mps_vandrix(w, repeat), 1.2);
    ratio_line("metis", p.name, p.nnz(), time_metis(w, repeat), time_choice3(w, repeat), 1.2);
    if (p.upper)
      ratio_line("sym2x2", p.name, p.nnz(), time_sym2x2(w, repeat), time_direct_symmetric_matching(w, repeat), 2.0);
  }

  // Growth of the time per stored entry.
  struct Growth {
    const char* what;
    const char* generator;
    int mtype;
    double (*time)(const Wrapped&, int);
  };
  const Growth growths[] = {{"mps_sr", "convdiff3d", 11, time_mps_sr},
                            {"metis", "convdiff3d", 11, time_metis},
                            {"sym2x2", "stokes3d", -2, time_sym2x2},
                            {"sym2x2:matching", "stokes3d", -2, time_mps},
                            {"sym2x2:metis", "stokes3d", -2, time_metis}};
  for (const Growth& g : growths) {
    double first = 0.0;
    for (int N : sizes) {
      Problem p;
      const int size = g.mtype == -2 ? stokes_size(N) : N;
      if (!load(g.generator, size, g.mtype, p)) continue;
      Wrapped w(p);
      const double per_entry = g.time(w, repeat) / static_cast<double>(p.nnz());
      if (first == 0.0) first = per_entry;
      std::printf("growth %s problem=%s nnz=%lld ns_per_entry=%.2f ratio=%.2f target=1.5 %s\n", g.what, p.name.c_str(),
                  p.nnz(), 1e9 * per_entry, per_entry / first, per_entry / first <= 1.5 ? "ok" : "MISSED");
    }
  }
  return 0;
}
