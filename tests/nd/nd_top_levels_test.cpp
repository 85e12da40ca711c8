// The top levels of the parallel dissection: the root bisected with the data-parallel
// kernels, the branches below it dissected concurrently, each in its own pool, and the split
// and pool moves they rest on.
#include "vandrix_nd.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <vector>

#include "nd/kit.h"
#include "nd/kit_fixture.h"
#include "nd/nd_dissect.h"
#include "nd/nd_parallel.h"
#include "nd/nd_sequential.h"
#include "support/graphs.h"
#include "support/watchdog.h"

namespace {

using namespace vdx::test;

struct Ordering {
  std::vector<int> perm, invp, ddist;
  int nd = -1, error = -1;
};

Ordering exported_parallel(const Graph& g, int nthreads) {
  Ordering o;
  const int n = g.n, numbering = 1;
  o.perm.assign(n, 0);
  o.invp.assign(n, 0);
  o.ddist.assign(2 * vdx::nd::parallel_slots(nthreads), 0);
  METIS41PARALLELVANDRIX_NodeND_vandrix(&n, g.xadj.data(), g.adjncy.data(), &numbering, nullptr, o.perm.data(),
                                        o.invp.data(), &nthreads, o.ddist.data(), &o.nd, &o.error);
  return o;
}

// A graph above the kernels' bound (the root takes the data-parallel forms), ordered through
// the exported entry with 8 top-level subgraphs: the same ordering and domains whatever the
// team, valid, with every subgraph a domain.
TEST(NdTopLevels, ThreadedOrderingIsTheSameForEveryTeam) {
  const Graph g = grid_3d(40, 40, 40);
  ASSERT_GT(g.n, vdx::nd::kTopParallelVertices);
  const int saved = omp_get_max_threads();
  Ordering reference;
  for (int team : {1, 2, 3, 8, saved}) {
    SCOPED_TRACE(team);
    omp_set_num_threads(team);
    Ordering o;
    under_watchdog(240, "parallel ordering", [&] { o = exported_parallel(g, 8); });
    ASSERT_EQ(o.error, 0);
    EXPECT_EQ(o.nd, 8);
    expect_inverse_permutations(o.perm, o.invp, 1);
    check_domains(g, o.invp, o.ddist.data(), o.nd);
    if (reference.nd < 0) {
      reference = o;
    } else {
      EXPECT_EQ(o.perm, reference.perm);
      EXPECT_EQ(o.ddist, reference.ddist);
    }
  }
  omp_set_num_threads(saved);
}

// The root's kernels on 1, 2 or all threads, the branches on the team: one ordering, also
// after a first attempt whose pool was too small.
TEST(NdTopLevels, ThreadedKernelThreadsAndRetriesChangeNothing) {
  const KitLists l = kit_grid_3d(38);
  auto run = [&](int top_threads, std::int64_t first_limit) {
    std::vector<int> perm(l.n), invp(l.n), ddist(2 * 16);
    int nd = 0;
    vdx::nd::ParallelStats stats;
    int rc = -9;
    under_watchdog(240, "parallel ordering", [&] {
      rc = vdx::nd::parallel_order(l.n, l.xadj.data(), l.adjncy.data(), vdx::nd::NdOptions{}, perm.data(),
                                   invp.data(), 16, ddist.data(), nd, 0.7, 1, &stats, first_limit, top_threads);
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(nd, 16);
    EXPECT_EQ(stats.subgraphs, 16);
    if (first_limit > 0) {
      EXPECT_GT(stats.attempts, 1);
    }
    return perm;
  };
  const std::vector<int> reference = run(1, 0);
  EXPECT_EQ(run(2, 0), reference);
  EXPECT_EQ(run(0, 0), reference);
  EXPECT_EQ(run(0, 100000), reference);
}

// One bisected grid split by the sequential and the parallel form: the same two subgraphs.
TEST(NdTopLevels, ThreadedParallelSplitEqualsTheSequentialOne) {
  using namespace vdx::nd::kit;
  const KitLists l = kit_grid_2d(60);
  for (int t : {2, 3, 8}) {
    SCOPED_TRACE(t);
    KitSetup s(l, t);
    ASSERT_EQ(s.status, 0);
    const kidx tp[2] = {l.n / 2, l.n - l.n / 2};
    s.ctrl.nthreads = 1;
    ASSERT_EQ(MlevelNodeBisectionMultiple_vandrix(s.ctrl, s.graph, tp, 1.1f), 0);
    const std::vector<kidx> bndptr(s.graph.bndptr, s.graph.bndptr + l.n);
    KitGraph a[2], b[2];
    ASSERT_EQ(vdx::nd::SplitGraphOrder_vandrix(s.ctrl, s.graph, a[0], a[1]), 0);
    std::copy(bndptr.begin(), bndptr.end(), s.graph.bndptr);
    s.ctrl.nthreads = t;
    ASSERT_EQ(vdx::nd::SplitGraphOrder_vandrix_parallel(s.ctrl, s.graph, b[0], b[1]), 0);
    for (int side = 0; side < 2; ++side) {
      const KitGraph &x = a[side], &y = b[side];
      ASSERT_EQ(x.nvtxs, y.nvtxs);
      ASSERT_EQ(x.nedges, y.nedges);
      ASSERT_GT(x.nvtxs, 0);
      EXPECT_TRUE(std::equal(x.xadj, x.xadj + x.nvtxs + 1, y.xadj));
      EXPECT_TRUE(std::equal(x.adjncy, x.adjncy + x.nedges, y.adjncy));
      EXPECT_TRUE(std::equal(x.adjwgt, x.adjwgt + x.nedges, y.adjwgt));
      EXPECT_TRUE(std::equal(x.vwgt, x.vwgt + x.nvtxs, y.vwgt));
      EXPECT_TRUE(std::equal(x.adjwgt_total, x.adjwgt_total + x.nvtxs, y.adjwgt_total));
      EXPECT_TRUE(std::equal(x.label, x.label + x.nvtxs, y.label));
    }
  }
}

// A graph moved down in the pool keeps its contents under the lowered pointers, by the
// sequential move (overlapping) and the parallel one (apart).
TEST(NdTopLevels, ThreadedMovedGraphKeepsItsContents) {
  using namespace vdx::nd::kit;
  const KitLists l = kit_grid_2d(40);
  KitSetup s(l, 4);
  ASSERT_EQ(s.status, 0);
  // A free gap below a copy of the graph: the copy is set up after a block that is then
  // given back by hand.
  const std::int64_t gap = round_even(4 * static_cast<std::int64_t>(l.n) + 1 + 2 * l.xadj[l.n]) +
                           round_even(l.n);
  for (std::int64_t k : {std::int64_t{6}, gap}) {
    SCOPED_TRACE(k);
    KitGraph g;
    ASSERT_EQ(vdx::nd::SetUpSplitGraph_vandrix(s.ctrl, g, l.n, l.xadj[l.n]), 0);
    std::copy(l.xadj.begin(), l.xadj.end(), g.xadj);
    std::copy(l.adjncy.begin(), l.adjncy.end(), g.adjncy);
    for (int v = 0; v < l.n; ++v) {
      g.vwgt[v] = v % 7 + 1;
      g.label[v] = 3 * v;
      g.adjwgt_total[v] = l.xadj[v + 1] - l.xadj[v];
    }
    for (int p = 0; p < l.xadj[l.n]; ++p) g.adjwgt[p] = p % 5;
    kidx* const old = g.gdata;
    if (k == gap)
      vdx::nd::MoveGraph_parallel(s.ctrl, g, k);
    else
      vdx::nd::MoveGraph(s.ctrl, g, k);
    EXPECT_EQ(g.gdata, old - k);
    EXPECT_TRUE(std::equal(l.xadj.begin(), l.xadj.end(), g.xadj));
    EXPECT_TRUE(std::equal(l.adjncy.begin(), l.adjncy.end(), g.adjncy));
    for (int v = 0; v < l.n; ++v) {
      ASSERT_EQ(g.vwgt[v], v % 7 + 1);
      ASSERT_EQ(g.label[v], 3 * v);
      ASSERT_EQ(g.adjwgt_total[v], l.xadj[v + 1] - l.xadj[v]);
    }
    for (int p = 0; p < l.xadj[l.n]; ++p) ASSERT_EQ(g.adjwgt[p], p % 5);
  }
}

}  // namespace
