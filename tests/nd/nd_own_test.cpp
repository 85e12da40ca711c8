// The library's own nested-dissection orderings on the partitioning kit: leaf orderings,
// compression, the sequential ordering's domain lists and separator marks, the parallel
// ordering's subgraph counts, retry and team independence, and the orderings end to end.
#include <gtest/gtest.h>
#include <omp.h>
#include <vandrix.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include "analysis/ddecomp.h"
#include "nd/mmd.h"
#include "driver/solve_runner.h"
#include "nd/kit.h"
#include "nd/metis_interim.h"
#include "nd/nd_compress.h"
#include "nd/nd_leaf.h"
#include "nd/nd_parallel.h"
#include "nd/nd_partinf.h"
#include "nd/nd_sequential.h"
#include "support/generators.h"
#include "support/graphs.h"
#include "support/test_support.h"

namespace {

using namespace vdx::nd;
using vdx::nd::kit::kidx;
using vdx::test::Graph;

// 0-based copies of a test graph.
struct Lists {
  int n = 0;
  std::vector<int> xadj, adjncy;
};
Lists zero_based(const Graph& g) {
  Lists l{g.n, g.xadj, g.adjncy};
  for (int& x : l.xadj) x -= g.base;
  for (int& a : l.adjncy) a -= g.base;
  return l;
}

// Every vertex of the grid replaced by `dof` vertices coupled to each other and to all
// degrees of freedom of the neighbouring nodes (1-based).
Graph with_dofs(const Graph& g, int dof) {
  std::vector<std::vector<int>> lists(static_cast<std::size_t>(g.n) * dof);
  for (int v = 0; v < g.n; ++v)
    for (int a = 0; a < dof; ++a) {
      auto& l = lists[static_cast<std::size_t>(v) * dof + a];
      for (int b = 0; b < dof; ++b)
        if (b != a) l.push_back(v * dof + b);
      for (int p = g.xadj[v] - 1; p < g.xadj[v + 1] - 1; ++p)
        for (int b = 0; b < dof; ++b) l.push_back((g.adjncy[p] - 1) * dof + b);
      std::sort(l.begin(), l.end());
    }
  return vdx::test::from_lists(lists, 0);
}

void expect_permutation_pair(const std::vector<int>& perm, const std::vector<int>& invp, int base) {
  const int n = static_cast<int>(perm.size());
  std::vector<int> seen(n, 0);
  for (int i = 0; i < n; ++i) {
    const int v = std::abs(perm[i]) - base;
    ASSERT_GE(v, 0);
    ASSERT_LT(v, n);
    ++seen[v];
    EXPECT_EQ(invp[v] - base, i);
  }
  for (int v = 0; v < n; ++v) EXPECT_EQ(seen[v], 1);
}

// ---- leaves -----------------------------------------------------------------------------

TEST(NdLeaf, ReverseCuthillMcKeeCases) {
  const struct {
    const char* name;
    Graph g;
    std::vector<kidx> perm;
  } cases[] = {
      {"path from 0", vdx::test::path(3), {2, 1, 0}},
      {"isolated", vdx::test::from_lists(std::vector<std::vector<int>>(4)), {0, 1, 2, 3}},
      {"one vertex", vdx::test::from_lists({{}}), {0}},
      // 0 - 1, 0 - 2 (both of degree 1): start at 1 (first of smallest degree), then 0, 2.
      {"star of three", vdx::test::from_lists({{1, 2}, {0}, {0}}, 0), {2, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Lists l = zero_based(c.g);
    std::vector<kidx> perm(l.n, -1);
    ASSERT_TRUE(metis_rcm_impl(l.n, l.xadj.data(), l.adjncy.data(), perm.data()));
    EXPECT_EQ(perm, c.perm);
  }
}

TEST(NdLeaf, QuicksortKeepsEqualKeysReversed) {
  std::vector<kidx> keys{3, 2, 2, 1}, values{10, 20, 30, 40};
  metis_quicksort_int_int(keys.data(), values.data(), 0, 3);
  EXPECT_EQ(keys, (std::vector<kidx>{1, 2, 2, 3}));
  std::vector<kidx> k2{2, 2}, v2{5, 6};
  metis_quicksort_int_int(k2.data(), v2.data(), 0, 1);
  EXPECT_EQ(v2, (std::vector<kidx>{6, 5}));
}

// The leaf minimum degree is the analysis's: same positions as minimum_degree_ordering
// with delta 1, shifted into the block [end - n, end).
TEST(NdLeaf, MinimumDegreeLeafMatchesTheAnalysisOrdering) {
  using namespace vdx::nd::kit;
  const Graph g = vdx::test::grid_2d(9, 7);
  const Lists l = zero_based(g);
  KitCtrl ctrl;
  ASSERT_EQ(allocate_memory(ctrl, l.n, l.xadj[l.n], 1, 0, 0.7, 0.7), 0);
  ASSERT_EQ(AllocateWorkSpace(ctrl, estmem_local(l.n, l.xadj[l.n], 1), l.xadj[l.n]), 0);
  KitGraph graph;
  ASSERT_EQ(setup_pool_graph(ctrl, graph, l.n, l.xadj.data(), l.adjncy.data(), nullptr), 0);
  const int end = l.n + 10;
  std::vector<kidx> invp(end, -1);
  ASSERT_EQ(MMDOrder_vandrix(ctrl, graph, invp.data(), end), 0);
  EXPECT_EQ(ctrl.wspace.ccore, 0);
  vdx::nd::MmdControl control;
  control.delta = 1;
  control.maxint = 1073741824;
  std::vector<int> perm(l.n), iperm(l.n);
  ASSERT_EQ(vdx::nd::minimum_degree_ordering(l.n, g.xadj, g.adjncy, control, perm, iperm), 0);
  for (int v = 0; v < l.n; ++v) EXPECT_EQ(invp[v], end - l.n + iperm[v] - 1);
  release_pool_graph(ctrl, graph);
  EXPECT_EQ(ctrl.pool_used, 0);
}

// ---- compression ------------------------------------------------------------------------

TEST(NdCompress, GroupsOfIdenticalVertices) {
  // 0 - 1 adjacent twins (both also adjacent to 2); 3 and 4 have the same neighbour 2 but
  // are not adjacent: different keys, they stay apart.
  const Graph g = vdx::test::from_lists({{1, 2}, {0, 2}, {0, 1, 3, 4}, {2}, {2}}, 0);
  const Lists l = zero_based(g);
  const Groups gr = find_groups(l.n, l.xadj.data(), l.adjncy.data());
  EXPECT_EQ(gr.count(), 4);
  const WorkGraph w = compress_graph(l.n, l.xadj.data(), l.adjncy.data(), gr);
  int weight2 = 0;
  for (kidx wt : w.vwgt) weight2 += wt == 2;
  EXPECT_EQ(weight2, 1);
  for (kidx j = 0; j < w.n; ++j)
    for (kidx p = w.xadj[j]; p < w.xadj[j + 1]; ++p) EXPECT_NE(w.adjncy[p], j);
  EXPECT_TRUE(compression_pays(l.n, gr.count()));  // 4 groups of 5 vertices: below 85%
  EXPECT_FALSE(compression_pays(20, 17));
}

// Three degrees of freedom per node: both orderings compress and give every node's group
// consecutive positions.
TEST(NdCompress, ThreeDofsPerNodeTakeConsecutivePositions) {
  const Graph g = with_dofs(vdx::test::grid_2d(24, 24), 3);
  for (bool parallel : {false, true}) {
    SCOPED_TRACE(parallel);
    std::vector<int> perm(g.n), invp(g.n), ddist(8, -1);
    int nd = 0, error = -1, request = 4, k = 1;
    if (parallel)
      METIS41PARALLELVANDRIX_NodeND_vandrix(g.n, g.xadj.data(), g.adjncy.data(), 0, nullptr, perm.data(), invp.data(),
                                            4, ddist.data(), nd, error);
    else
      METIS41VANDRIX_NodeND_vandrix(g.n, g.xadj.data(), g.adjncy.data(), 0, nullptr, perm.data(), invp.data(), request,
                                    ddist.data(), nd, error, k);
    ASSERT_EQ(error, 0);
    expect_permutation_pair(perm, invp, 0);
    for (int node = 0; node < g.n / 3; ++node) {
      const int a = invp[3 * node], b = invp[3 * node + 1], c = invp[3 * node + 2];
      EXPECT_EQ(std::max({a, b, c}) - std::min({a, b, c}), 2) << "node " << node;
    }
  }
}

// ---- sequential ordering ----------------------------------------------------------------

struct SeqResult {
  std::vector<int> perm, invp, ddist, isep;
  int nd = 0, error = -1, request = 0, k = 0;
};
SeqResult run_seq(const Graph& g, int request, int k) {
  SeqResult r;
  r.request = request;
  r.k = k;
  r.perm.assign(g.n, 0);
  r.invp.assign(g.n, 0);
  r.isep.assign(g.n, 9);
  r.ddist.assign(2 * domain_slots(request), 77);
  METIS41VANDRIX_NodeND_vandrix_sep(g.n, g.xadj.data(), g.adjncy.data(), 1, nullptr, r.perm.data(), r.invp.data(),
                                    r.request, r.ddist.data(), r.nd, r.error, r.k, r.isep.data());
  return r;
}

// The sign marks sit on the positions of the marked separator vertices: perm(i) < 0 exactly
// when the vertex at position i is marked; invp is never negated. The marked vertices
// separate the domains: no edge joins two different domains.
TEST(NdSequential, SeparatorMarksSitOnTheSeparatorVertices) {
  const Graph g = vdx::test::grid_3d(14, 14, 14);
  for (int request : {2, 4, 8}) {
    SCOPED_TRACE(request);
    const SeqResult r = run_seq(g, request, request);
    ASSERT_EQ(r.error, 0);
    ASSERT_EQ(r.nd, request);
    expect_permutation_pair(r.perm, r.invp, 1);
    std::vector<int> domain(g.n, -1);  // by position
    for (int d = 0; d < r.nd; ++d) {
      if (d > 0) {
        EXPECT_GT(r.ddist[2 * d], r.ddist[2 * d - 1]);
      }
      for (int p = r.ddist[2 * d] - 1; p <= r.ddist[2 * d + 1] - 1; ++p) domain[p] = d;
    }
    int marked = 0;
    for (int i = 0; i < g.n; ++i) {
      const int v = std::abs(r.perm[i]) - 1;
      EXPECT_GT(r.invp[v], 0);
      EXPECT_EQ(r.perm[i] < 0, r.isep[v] == -1) << "position " << i;
      EXPECT_EQ(r.isep[v] == -1, domain[i] < 0) << "position " << i;
      marked += r.perm[i] < 0;
    }
    EXPECT_GT(marked, 0);
    for (int v = 0; v < g.n; ++v)
      for (int p = g.xadj[v] - 1; p < g.xadj[v + 1] - 1; ++p) {
        const int u = g.adjncy[p] - 1;
        const int dv = domain[r.invp[v] - 1], du = domain[r.invp[u] - 1];
        if (dv >= 0 && du >= 0) {
          EXPECT_EQ(dv, du) << v << " - " << u;
        }
      }
  }
}

TEST(NdSequential, RequestOfThreeUsesFourSlotsAndSecondRunHalves) {
  const Graph big = vdx::test::grid_2d(40, 40);
  const SeqResult three = run_seq(big, 3, 1);
  ASSERT_EQ(three.error, 0);
  EXPECT_EQ(three.ddist.size(), 8u);
  EXPECT_EQ(three.nd, 4);  // k = 1: the four slots of P = 4 stand
  EXPECT_EQ(three.request, 3);
  // 625 vertices: two levels reach leaves of at most 200 vertices, so a request of 8 finds
  // 4 pairs; with k = 2 the ordering runs again with min(4, 8 / 2) = 4 and k = 1.
  const SeqResult again = run_seq(vdx::test::grid_2d(25, 25), 8, 2);
  ASSERT_EQ(again.error, 0);
  EXPECT_EQ(again.request, 4);
  EXPECT_EQ(again.k, 1);
  EXPECT_EQ(again.nd, 4);
  for (int v : again.isep) EXPECT_EQ(v, 0);
  for (int p : again.perm) EXPECT_GT(p, 0);
}

TEST(NdSequential, CallerGraphStaysAndZeroBasedHasNoSigns) {
  const Graph g = vdx::test::grid_3d(9, 9, 9);
  const Graph copy = g;
  std::vector<int> perm(g.n), invp(g.n), ddist(8);
  int nd = 0, error = -1, request = 4, k = 4;
  const Lists l = zero_based(g);
  const Lists lcopy = l;
  METIS41VANDRIX_NodeND_vandrix(l.n, l.xadj.data(), l.adjncy.data(), 0, nullptr, perm.data(), invp.data(), request,
                                ddist.data(), nd, error, k);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(l.xadj, lcopy.xadj);
  EXPECT_EQ(l.adjncy, lcopy.adjncy);
  for (int i = 0; i < g.n; ++i) EXPECT_GE(perm[i], 0);
  expect_permutation_pair(perm, invp, 0);
  // Unusable input is an error, never a stop.
  std::vector<int> bad = g.adjncy;
  bad[3] = g.n + 5;
  request = 2;
  k = 1;
  EXPECT_NE(METIS41VANDRIX_NodeND_vandrix(g.n, g.xadj.data(), bad.data(), 1, nullptr, perm.data(), invp.data(),
                                          request, ddist.data(), nd, error, k),
            0);
  EXPECT_EQ(nd, 0);
  EXPECT_EQ(copy.adjncy, g.adjncy);
}

// ---- parallel ordering ------------------------------------------------------------------

struct ParResult {
  std::vector<int> perm, invp, ddist;
  int nd = 0, status = -99;
  ParallelStats stats;
};
ParResult run_par(const Lists& l, int t, double x0 = 0.7, std::int64_t first_limit = 0, int top_threads = 1) {
  ParResult r;
  r.perm.assign(l.n, 0);
  r.invp.assign(l.n, 0);
  r.ddist.assign(2 * parallel_slots(t), 5);
  r.status = parallel_order(l.n, l.xadj.data(), l.adjncy.data(), NdOptions{}, r.perm.data(), r.invp.data(), t,
                            r.ddist.data(), r.nd, x0, 1, &r.stats, first_limit, top_threads);
  return r;
}

TEST(NdParallel, OneThreadGivesOnePairAndAnEmptyPool) {
  const Lists l = zero_based(vdx::test::grid_3d(12, 12, 12));
  const ParResult r = run_par(l, 1);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.nd, 1);
  EXPECT_EQ(r.ddist[0], 0);
  EXPECT_EQ(r.ddist[1], l.n - 1);
  EXPECT_EQ(r.stats.subgraphs, 1);
  EXPECT_EQ(r.stats.pool_left, 0);
  expect_permutation_pair(r.perm, r.invp, 0);
  // Through the entry with numbering 1: (1, n).
  const Graph g = vdx::test::grid_3d(12, 12, 12);
  std::vector<int> perm(g.n), invp(g.n), ddist(2);
  int nd = 0, error = -1;
  METIS41PARALLELVANDRIX_NodeND_vandrix(g.n, g.xadj.data(), g.adjncy.data(), 1, nullptr, perm.data(), invp.data(), 1,
                                        ddist.data(), nd, error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(nd, 1);
  EXPECT_EQ(ddist[0], 1);
  EXPECT_EQ(ddist[1], g.n);
}

TEST(NdParallel, SmallFirstEstimateRetriesToTheSameOrdering) {
  const Lists l = zero_based(vdx::test::grid_3d(16, 16, 16));
  // A first pool far below what the graph needs: the attempt runs out of pool and the
  // ordering retries at x = (3 * 0.7 + 1) / 4.
  const ParResult retried = run_par(l, 4, 0.7, 4000);
  ASSERT_EQ(retried.status, 0);
  EXPECT_EQ(retried.stats.attempts, 2);
  EXPECT_DOUBLE_EQ(retried.stats.ratio, 0.775);
  EXPECT_EQ(retried.stats.pool_left, 0);
  const ParResult direct = run_par(l, 4, retried.stats.ratio);
  ASSERT_EQ(direct.status, 0);
  EXPECT_EQ(direct.stats.attempts, 1);
  EXPECT_EQ(direct.perm, retried.perm);
  EXPECT_EQ(direct.ddist, retried.ddist);
}

TEST(NdParallel, PairCountsFollowTheThreadCountTable) {
  // 128 subgraphs need parts above 200 vertices six levels down.
  const Lists small = zero_based(vdx::test::grid_2d(60, 60));
  const Lists large = zero_based(vdx::test::grid_2d(140, 140));
  const struct {
    int t, slots;
    const Lists* l;
  } cases[] = {{2, 2, &small}, {3, 4, &small}, {8, 8, &small}, {65, 128, &large}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(parallel_slots(c.t), c.slots);
    const Lists& l = *c.l;
    const ParResult r = run_par(l, c.t);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.nd, c.slots);
    EXPECT_EQ(r.stats.pool_left, 0);
    expect_permutation_pair(r.perm, r.invp, 0);
    for (int d = 0; d < r.nd; ++d) {
      EXPECT_LE(r.ddist[2 * d], r.ddist[2 * d + 1]);
      if (d > 0) {
        EXPECT_GT(r.ddist[2 * d], r.ddist[2 * d - 1]);
      }
    }
  }
  EXPECT_EQ(parallel_slots(1), 1);
  EXPECT_EQ(parallel_slots(0), 1);
  EXPECT_EQ(parallel_slots(500), 128);
}

TEST(NdParallel, ThreadedOrderingDoesNotDependOnTheTeam) {
  const Lists l = zero_based(vdx::test::grid_3d(14, 14, 14));
  const int saved = omp_get_max_threads();
  std::vector<int> reference;
  for (int team : {1, 2, 4, 8}) {
    SCOPED_TRACE(team);
    omp_set_num_threads(team);
    // Top levels by the kit's sequential and data-parallel kernels: the same ordering.
    const ParResult r = run_par(l, 8, 0.7, 0, team % 2 == 0 ? 4 : 1);
    ASSERT_EQ(r.status, 0);
    if (reference.empty()) {
      reference = r.perm;
    } else {
      EXPECT_EQ(r.perm, reference);
    }
  }
  omp_set_num_threads(saved);
}

// ---- domain decomposition ---------------------------------------------------------------

TEST(NdDdecomp, InteriorsOfDifferentPartsAreNeverAdjacent) {
  const Graph g = vdx::test::grid_2d(30, 30);
  const Lists l = zero_based(g);
  for (int parts : {2, 4, 7}) {
    SCOPED_TRACE(parts);
    std::vector<int> perm(l.n), invp(l.n), counts(parts + 1, 0);
    int cut = 0;
    ASSERT_EQ(vdx::analysis::METIS41VANDRIX_ddecomp_(l.n, l.xadj, l.adjncy, parts, perm, invp, counts, cut), 0);
    std::vector<int> part(l.n, -1);  // interior part by vertex, -1 interface
    for (int p = 0; p < parts; ++p)
      for (int pos = counts[p]; pos < (p + 1 < parts ? counts[p + 1] : counts[parts]); ++pos) part[perm[pos]] = p;
    for (int v = 0; v < l.n; ++v)
      for (int q = l.xadj[v]; q < l.xadj[v + 1]; ++q) {
        const int u = l.adjncy[q];
        if (part[v] >= 0 && part[u] >= 0) {
          EXPECT_EQ(part[v], part[u]) << v << " - " << u;
        }
      }
  }
}

// ---- end to end -------------------------------------------------------------------------

struct SolveOutcome {
  int error = -1;
  long long lnz = 0;
  double berr = 1.0;
};
SolveOutcome solve_with(const vdx::test::CsrMatrix& m, int choice, int parallel = 0) {
  vdx::test::SolveRunner<double> r(m, 2);
  if (choice >= 0) r.ip(2) = choice;
  r.ip(28) = parallel;
  r.ip(18) = -1;
  SolveOutcome o;
  std::vector<double> b = vdx::test::random_block<double>(m.n, 1, 3), x;
  const std::vector<double> b0 = b;
  o.error = r.solve(13, 1, b, x);
  o.lnz = r.ip(18);
  if (o.error == 0) o.berr = r.backward_error(x, b0, 1);
  return o;
}

TEST(NdEndToEnd, DefaultOrderingSolvesAndFillsLikeTheReference) {
  using vdx::test::Storage;
  const double eps = std::numeric_limits<double>::epsilon();
  struct Case {
    const char* name;
    vdx::test::CsrMatrix m;
    bool mesh3d;
  };
  auto file = [](const char* f) { return vdx::test::read_matrix_market(vdx::test::matrix_path(f), true); };
  const std::vector<Case> cases = {
      {"laplace3d 20", vdx::test::laplacian_3d(20, 20, 20, Storage::upper), true},
      {"1138_bus", file("1138_bus.mtx"), false},
      {"nos6", file("nos6.mtx"), false},
      {"A_spd01", file("A_spd01.mtx"), false},
      {"lund_a", file("lund_a.mtx"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SolveOutcome own = solve_with(c.m, -1);  // vandrixinit's default: choice 2
    ASSERT_EQ(own.error, 0);
    EXPECT_LT(own.berr, 50.0 * c.m.n * eps);
    const SolveOutcome metis = solve_with(c.m, 3);
    ASSERT_EQ(metis.error, 0);
    EXPECT_LE(static_cast<double>(own.lnz), 1.25 * static_cast<double>(metis.lnz));
    if (c.mesh3d) {
      const SolveOutcome amd = solve_with(c.m, 4);
      ASSERT_EQ(amd.error, 0);
      EXPECT_LE(own.lnz, amd.lnz);
    }
    const SolveOutcome par = solve_with(c.m, 2, 1);
    ASSERT_EQ(par.error, 0);
    EXPECT_LT(par.berr, 50.0 * c.m.n * eps);
  }
}

TEST(NdEndToEnd, ConstrainedMinimumDegreeOnDomainDecompositionSolves) {
  const auto m = vdx::test::laplacian_3d(12, 12, 12, vdx::test::Storage::upper);
  const SolveOutcome o = solve_with(m, 1);
  ASSERT_EQ(o.error, 0);
  EXPECT_LT(o.berr, 50.0 * m.n * std::numeric_limits<double>::epsilon());
}

}  // namespace

namespace {

// ---- partition information ---------------------------------------------------------------

TEST(NdPartinf, TreeNodesDescribeTheirParts) {
  const Graph g = vdx::test::grid_2d(30, 30);
  for (int L : {0, 2}) {
    SCOPED_TRACE(L);
    const int nodes = (1 << (L + 1)) - 1;
    std::vector<int> perm(g.n), invp(g.n), pinf(4 * nodes + 1, 99);
    ASSERT_EQ(METIS41VANDRIX_NodeND_partinf2(g.n, g.xadj.data(), g.adjncy.data(), 1, nullptr, perm.data(),
                                             invp.data(), pinf.data(), L),
              0);
    expect_permutation_pair(perm, invp, 1);
    EXPECT_EQ(pinf[4 * nodes], 99);
    // Root: left part from 0, separator at the end.
    EXPECT_EQ(pinf[0], 0);
    EXPECT_EQ(pinf[3], g.n - 1);
    for (int k = 0; k < nodes; ++k) {
      if (pinf[4 * k] < 0) {
        for (int e = 1; e < 4; ++e) EXPECT_EQ(pinf[4 * k + e], -1);
        continue;
      }
      EXPECT_LE(pinf[4 * k], pinf[4 * k + 1]);
      EXPECT_LE(pinf[4 * k + 1], pinf[4 * k + 2]);
      EXPECT_LE(pinf[4 * k + 2], pinf[4 * k + 3] + 1);
      // The separator's vertices are adjacent to no pair of vertices on different sides:
      // no edge joins the left and the right part.
      for (int v = 0; v < g.n; ++v)
        for (int p = g.xadj[v] - 1; p < g.xadj[v + 1] - 1; ++p) {
          const int pv = invp[v] - 1, pu = invp[g.adjncy[p] - 1] - 1;
          const bool v_left = pv >= pinf[4 * k] && pv < pinf[4 * k + 1];
          const bool u_right = pu >= pinf[4 * k + 1] && pu < pinf[4 * k + 2];
          EXPECT_FALSE(v_left && u_right);
        }
    }
    // 900 vertices: the children of the root have about 435 vertices and are bisected; their
    // children (about 210) are too, their grandchildren are leaves.
    if (L == 2) {
      EXPECT_GE(pinf[4 * 1], 0);
      EXPECT_GE(pinf[4 * 2], 0);
    }
  }
}

// Reverse Cuthill-McKee leaves through the parallel ordering give a valid ordering.
TEST(NdParallel, ReverseCuthillMcKeeLeaves) {
  const Lists l = zero_based(vdx::test::grid_3d(10, 10, 10));
  std::vector<int> perm(l.n), invp(l.n), ddist(4);
  int nd = 0;
  ASSERT_EQ(parallel_order(l.n, l.xadj.data(), l.adjncy.data(), NdOptions{}, perm.data(), invp.data(), 2,
                           ddist.data(), nd, 0.7, 0, nullptr),
            0);
  EXPECT_EQ(nd, 2);
  expect_permutation_pair(perm, invp, 0);
}

}  // namespace

namespace {

// Two adjacent vertices in different parts with no other neighbours: one of them stays in the
// interface, the other becomes interior.
TEST(NdDdecomp, OneOfTwoAdjacentBorderVerticesStays) {
  // Two triangles joined by the edge 2 - 3: the parts are the triangles.
  const Graph g = vdx::test::from_lists({{1, 2}, {0, 2}, {0, 1, 3}, {2, 4, 5}, {3, 5}, {3, 4}}, 0);
  const Lists l = zero_based(g);
  std::vector<int> perm(6), invp(6), counts(3, 0);
  int cut = 0;
  ASSERT_EQ(vdx::analysis::METIS41VANDRIX_ddecomp_(l.n, l.xadj, l.adjncy, 2, perm, invp, counts, cut), 0);
  ASSERT_EQ(cut, 1);
  EXPECT_EQ(counts[2], 5);  // five interior vertices, one of 2 and 3 in the interface
  EXPECT_TRUE(perm[5] == 2 || perm[5] == 3);
}

}  // namespace
