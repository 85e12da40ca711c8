// Multilevel node bisection of grids: a valid partition, a small separator, the imbalance
// bound, bit-identical repeats, and the empty separator of two fitting components.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "nd/kit.h"
#include "nd/kit_fixture.h"

namespace vdx::test {
namespace {

using namespace nd::kit;

// The results are copied out of the graph here, so they outlive the KitSetup that bisect builds
// locally. After a failure only status is meaningful and the other members stay empty or zero.
struct BisectionResult {
  int status = 0;
  std::vector<kidx> where;
  kidx pwgts[3] = {0, 0, 0};
  kidx nbnd = 0;
  kidx mincut = 0;
};

// Runs one bisection on a fresh KitSetup and checks what must hold for any graph, so the tests
// below only add their own bounds. It returns a value, so the checks are EXPECT and a failing
// status is handed back for the caller to assert.
BisectionResult bisect(const KitLists& l, int nthreads, int nseps = 1, int order_flags = 0) {
  KitSetup s(l, nthreads);
  BisectionResult r;
  if ((r.status = s.status) != 0) return r;
  s.ctrl.nseps = nseps;
  s.ctrl.order_flags = order_flags;
  // Taken after the setup, so the comparison below sees only what the bisection itself leaves in
  // the pool.
  const std::int64_t used = s.ctrl.pool_used;
  const kidx total = static_cast<kidx>(idxsum(l.n, s.graph.vwgt));
  // An odd total gives part 1 the extra unit: 2025 becomes 1012 and 1013.
  const kidx tp[2] = {total / 2, total - total / 2};
  r.status = MlevelNodeBisectionMultiple_vandrix(s.ctrl, s.graph, tp, 1.1f);
  if (r.status != 0) return r;
  EXPECT_EQ(s.ctrl.wspace.ccore, 0);
  EXPECT_EQ(s.graph.coarser, nullptr);
  // only the graph's node block remains above the graph
  EXPECT_EQ(s.ctrl.pool_used, used + round_even(node_block_size(l.n)));
  std::string msg;
  EXPECT_EQ(TestPartition(s.graph, "bisection", &msg), 0) << msg;
  r.where.assign(s.graph.where, s.graph.where + l.n);
  for (int k = 0; k < 3; ++k) r.pwgts[k] = s.graph.pwgts[k];
  r.nbnd = s.graph.nbnd;
  r.mincut = s.graph.mincut;
  // the parameters are consistent with where
  kidx w[3] = {0, 0, 0};
  for (kidx v = 0; v < l.n; ++v) w[r.where[static_cast<std::size_t>(v)]] += s.graph.vwgt[v];
  for (int k = 0; k < 3; ++k) EXPECT_EQ(w[k], r.pwgts[k]);
  // In a node bisection mincut is the weight of the separator (part 2), not a number of cut edges.
  EXPECT_EQ(r.mincut, r.pwgts[2]);
  // bndind lists separator vertices and bndptr is its inverse, so position b must lead to a vertex
  // and back to b.
  for (kidx b = 0; b < r.nbnd; ++b) {
    EXPECT_EQ(s.graph.where[s.graph.bndind[b]], 2);
    EXPECT_EQ(s.graph.bndptr[s.graph.bndind[b]], b);
  }
  return r;
}

// The limit is taken from the whole weight, separator included: a 20 x 20 grid allows 1.1 * 400 /
// 2 = 220 per side. The second check rejects a split that leaves one side empty.
void expect_balanced(const BisectionResult& r) {
  const double total = r.pwgts[0] + r.pwgts[1] + r.pwgts[2];
  EXPECT_LE(std::max(r.pwgts[0], r.pwgts[1]), 1.1 * total / 2.0);
  EXPECT_GT(std::min(r.pwgts[0], r.pwgts[1]), 0);
}

class KitGridBisection : public ::testing::TestWithParam<int> {};

TEST_P(KitGridBisection, SmallBalancedReproducibleSeparator) {
  const int k = GetParam();
  const KitLists l = kit_grid_2d(k);
  const BisectionResult r = bisect(l, 1);
  ASSERT_EQ(r.status, 0);
  // A straight grid line separates with k vertices, so the bound allows half as many again: 30 for
  // k = 20.
  EXPECT_LE(r.pwgts[2], 1.5 * k) << "separator of the " << k << " x " << k << " grid";
  expect_balanced(r);
  const BisectionResult again = bisect(l, 1);
  ASSERT_EQ(again.status, 0);
  EXPECT_EQ(r.where, again.where);
}

INSTANTIATE_TEST_SUITE_P(KitSizes, KitGridBisection, ::testing::Values(20, 45, 100, 300));

TEST(KitBisection, CubeGrid) {
  const int k = 30;
  const KitLists l = kit_grid_3d(k);
  const BisectionResult r = bisect(l, 1);
  ASSERT_EQ(r.status, 0);
  // One plane of the cube has 900 vertices, so up to 1350 are accepted.
  EXPECT_LE(r.pwgts[2], 1.5 * k * k);
  expect_balanced(r);
  EXPECT_EQ(bisect(l, 1).where, r.where);
}

TEST(KitBisection, SeveralTriesKeepTheBest) {
  const KitLists l = kit_grid_2d(60);  // 3600 vertices: both multi-try branches
  for (const int flags : {0, 1}) {
    SCOPED_TRACE(flags);
    const BisectionResult one = bisect(l, 1, 1, flags);
    const BisectionResult three = bisect(l, 1, 3, flags);
    ASSERT_EQ(one.status, 0);
    ASSERT_EQ(three.status, 0);
    EXPECT_LE(three.pwgts[2], 1.5 * 60);
    expect_balanced(three);
    EXPECT_EQ(bisect(l, 1, 3, flags).where, three.where);
  }
}

TEST(KitBisection, TwoFittingComponentsGiveAnEmptySeparator) {
  for (const int k : {12, 40}) {
    SCOPED_TRACE(k);
    // Each part's target is half of 2 * k * k, exactly one component, so no vertex has to be spent
    // on a separator.
    const BisectionResult r = bisect(kit_two_grids(k), 1);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.pwgts[2], 0);
    EXPECT_EQ(r.nbnd, 0);
    EXPECT_EQ(r.pwgts[0], k * k);
    EXPECT_EQ(r.pwgts[1], k * k);
  }
}

TEST(KitBisection, RefinementTypesAndUnknownInitialPartition) {
  const KitLists l = kit_grid_2d(40);
  for (const int rt : {1, 2, 3, 4, 15}) {
    SCOPED_TRACE(rt);
    KitSetup s(l);
    ASSERT_EQ(s.status, 0);
    s.ctrl.refine_type = rt;
    const kidx tp[2] = {800, 800};
    ASSERT_EQ(MlevelNodeBisection_vandrix(s.ctrl, s.graph, tp, 1.1f), 0);
    EXPECT_EQ(TestPartition(s.graph, "r"), 0);
    // Type 15 is held only to a valid partition; the others must also stay within 1.5 * 40 = 60
    // separator vertices.
    if (rt != 15) {
      EXPECT_LE(s.graph.pwgts[2], 60);
    }
  }
  KitSetup s(l);
  // An unknown initial partition type must come back as an error code.
  s.ctrl.initpart_type = 9;
  const kidx tp[2] = {800, 800};
  EXPECT_EQ(MlevelNodeBisection_vandrix(s.ctrl, s.graph, tp, 1.1f), kit_bad_option);
  for (const int ip : {2, 3}) {
    SCOPED_TRACE(ip);
    KitSetup t(l);
    t.ctrl.initpart_type = ip;
    const std::int64_t used = t.ctrl.pool_used;
    EXPECT_EQ(MlevelNodeBisection_vandrix(t.ctrl, t.graph, tp, 1.1f), 0);
    EXPECT_EQ(TestPartition(t.graph, "r"), 0);
    EXPECT_LE(t.graph.pwgts[2], 60);
    EXPECT_EQ(t.ctrl.pool_used, used + round_even(node_block_size(1600)));
  }
}

TEST(KitBisection, TinyGraphs) {
  for (const int n : {0, 1, 2, 3}) {
    SCOPED_TRACE(n);
    // path(1) stands in for n = 0, since the empty graph is tested separately below. Only the
    // status is checked: with a single vertex one side is bound to be empty, which expect_balanced
    // would reject.
    const BisectionResult r = bisect(kit_lists(path(n == 0 ? 1 : n)), 1);
    ASSERT_EQ(r.status, 0);
  }
  KitLists empty;
  KitSetup s(empty);
  ASSERT_EQ(s.status, 0);
  const kidx tp[2] = {0, 0};
  EXPECT_EQ(MlevelNodeBisection_vandrix(s.ctrl, s.graph, tp, 1.1f), 0);
  EXPECT_EQ(s.graph.nbnd, 0);
}

TEST(KitBisection, HeavyStartVertexIsDrainedAndBalancingFillsPartZero) {
  const KitLists l = kit_lists(path(10));
  std::vector<kidx> vwgt(10, 1);
  // 154320986 % 10 is 6, so vertex 6 weighs 100 of the total 109. Moving it to part 0 would leave
  // part 1 with 9, far below its target of 55, so it has to stay in part 1. By the rule in
  // grown_by_scan its neighbours are then never queued and growth ends with part 0 empty, which
  // leaves the filling to the balancing.
  vwgt[154320986 % 10] = 100;  // the start vertex
  KitCtrl ctrl;
  // The 9 edges of the path are stored in both directions, hence 18 adjacency entries.
  ASSERT_EQ(allocate_memory(ctrl, 10, 18, 1, 0, 0.7, 0.7), 0);
  ASSERT_EQ(AllocateWorkSpace(ctrl, estmem_local(10, 18, 1), 18), 0);
  KitGraph g;
  ASSERT_EQ(setup_pool_graph(ctrl, g, 10, l.xadj.data(), l.adjncy.data(), vwgt.data()), 0);
  const kidx tp[2] = {54, 55};
  ASSERT_EQ(GrowBisection_vandrix(ctrl, g, tp, 1.1f), 0);
  EXPECT_EQ(g.where[6], 1);
  EXPECT_GT(g.pwgts[0], 0);
  EXPECT_LE(g.pwgts[0], 54);
  EXPECT_EQ(g.pwgts[0] + g.pwgts[1], 109);
  EXPECT_EQ(ctrl.wspace.ccore, 0);
}

// The growth restarts in an untouched component whenever its queue drains, at the
// (154320986 mod nleft)-th untouched vertex. Reference: that rule by a scan from vertex 0,
// then the same balancing and refinement; a graph of many small components of uneven
// sizes restarts many times.
std::vector<kidx> grown_by_scan(KitCtrl& ctrl, KitGraph& g, const kidx* tp, float ubfactor) {
  const kidx n = g.nvtxs;
  // Growth moves weight out of part 1 until it is at most maxpwgt1 and never lets it fall below
  // minpwgt1. Both are truncated: a target of 3 with factor 1.1 gives the window 2 to 3.
  const kidx maxpwgt1 = static_cast<kidx>(ubfactor * static_cast<float>(tp[1]));
  const kidx minpwgt1 = static_cast<kidx>((1.0 / ubfactor) * tp[1]);
  std::vector<kidx> queue(static_cast<std::size_t>(n)), touched(static_cast<std::size_t>(n), 0);
  std::fill(g.where, g.where + n, 1);
  // Part 1 starts with the whole weight, and nleft counts the untouched vertices, already without
  // the start vertex.
  kidx pwgt1 = tp[0] + tp[1], first = 0, last = 0, nleft = n - 1;
  const kidx s0 = static_cast<kidx>(kGrowSeed % n);
  queue[last++] = s0;
  touched[s0] = 1;
  for (;;) {
    const kidx i = queue[first++];
    // A vertex too heavy to move stays in part 1 for the rest of the growth, and its neighbours
    // are not queued from here. If it was the last in the queue, growth stops instead of
    // restarting in another component.
    if (pwgt1 - g.vwgt[i] < minpwgt1) {
      if (first == last) break;
      continue;
    }
    g.where[i] = 0;
    pwgt1 -= g.vwgt[i];
    if (pwgt1 <= maxpwgt1) break;
    for (kidx j = g.xadj[i]; j < g.xadj[i + 1]; ++j)
      if (touched[g.adjncy[j]] == 0) {
        // Vertices are marked when queued, not when moved, so none enters twice and n queue
        // entries are enough.
        queue[last++] = g.adjncy[j];
        touched[g.adjncy[j]] = 1;
        --nleft;
      }
    if (first == last) {
      if (nleft == 0) break;
      // Counts down over untouched vertices in index order: with nleft = 5 the remainder is 1,
      // which picks the second one. Since nleft is above zero here, the scan always finds a vertex
      // before n.
      kidx drain = static_cast<kidx>(kGrowSeed % nleft), k = 0;
      for (; k < n; ++k)
        if (touched[k] == 0) {
          if (drain == 0) break;
          --drain;
        }
      queue[last++] = k;
      touched[k] = 1;
      --nleft;
    }
  }
  // The loop has written only where, so the partition parameters must be computed before balancing
  // and refinement use them.
  Compute2WayPartitionParams(ctrl, g);
  EXPECT_EQ(Balance2Way(ctrl, g, tp, ubfactor), 0);
  EXPECT_EQ(FM_2WayEdgeRefine(ctrl, g, tp, 4), 0);
  return std::vector<kidx>(g.where, g.where + n);
}

TEST(KitBisection, GrowthOverManyComponentsRestartsWhereTheScanWould) {
  // 300 paths of 1 to 7 vertices, one heavy vertex per tenth path.
  std::vector<std::vector<int>> lists;
  std::vector<kidx> vwgt;
  for (int c = 0; c < 300; ++c) {
    // The lengths run 1, 6, 4, 2, 7, 5, 3 and repeat, so neighbouring components differ in size.
    // base is the index of the path's first vertex.
    const int len = 1 + (c * 5) % 7, base = static_cast<int>(lists.size());
    for (int k = 0; k < len; ++k) {
      std::vector<int> nb;
      if (k > 0) nb.push_back(base + k - 1);
      if (k + 1 < len) nb.push_back(base + k + 1);
      lists.push_back(nb);
      vwgt.push_back(c % 10 == 0 && k == 0 ? 9 : 1);
    }
  }
  const KitLists l = kit_lists(from_lists(lists, 0));
  const kidx total = std::accumulate(vwgt.begin(), vwgt.end(), kidx{0});
  // The total weight is 1441, so part 0 aims at 720, 288 and 1438. The last target makes the
  // growth take in nearly all components.
  for (const kidx part0 : {total / 2, total / 5, total - 3}) {
    const kidx tp[2] = {part0, total - part0};
    std::vector<kidx> reference, grown;
    // Each pass builds its own control block and graph, so the second growth cannot start from
    // anything the reference left behind.
    for (int pass = 0; pass < 2; ++pass) {
      KitCtrl ctrl;
      ASSERT_EQ(allocate_memory(ctrl, l.n, l.xadj[l.n], 1, 0, 0.7, 0.7), 0);
      ASSERT_EQ(AllocateWorkSpace(ctrl, estmem_local(l.n, l.xadj[l.n], 1), l.xadj[l.n]), 0);
      KitGraph g;
      ASSERT_EQ(setup_pool_graph(ctrl, g, l.n, l.xadj.data(), l.adjncy.data(), vwgt.data()), 0);
      ASSERT_EQ(Allocate2WayPartitionMemory_vandrix(ctrl, g), 0);
      if (pass == 0) {
        reference = grown_by_scan(ctrl, g, tp, 1.1f);
      } else {
        ASSERT_EQ(grow_edge_bisection(ctrl, g, tp, 1.1f), 0);
        grown.assign(g.where, g.where + l.n);
        EXPECT_EQ(ctrl.wspace.ccore, 0);
      }
    }
    EXPECT_EQ(grown, reference) << "part 0 target " << part0;
  }
}

TEST(KitBisection, NodeBlockSizeKeepsNeighbourRecordsEven) {
  EXPECT_EQ(node_block_size(2), 14);  // 3n + 3 = 9 odd: one extra entry
  // Here 3n + 3 = 12 is already even and gets no extra entry. What remains is 2n in both cases: 14
  // - 10 = 4 and 18 - 12 = 6.
  EXPECT_EQ(node_block_size(3), 18);
}

TEST(KitBisection, SeparatorConstructionKeepsVerticesWithoutNeighbours) {
  // a 4 x 4 grid and two vertices without edges (16 and 17)
  std::vector<std::vector<int>> lists;
  add_grid(lists, 4, 4);
  lists.push_back({});
  lists.push_back({});
  KitSetup s(kit_lists(from_lists(lists, 0)));
  ASSERT_EQ(s.status, 0);
  ASSERT_EQ(Allocate2WayPartitionMemory_vandrix(s.ctrl, s.graph), 0);
  // Columns 0 and 1 of the grid go to part 0, columns 2 and 3 to part 1, and the two isolated
  // vertices to one part each. Each of the four rows crosses the cut once, hence mincut 4.
  for (kidx v = 0; v < 18; ++v) s.graph.where[v] = v < 16 ? (v % 4 < 2 ? 0 : 1) : v - 16;
  Compute2WayPartitionParams(s.ctrl, s.graph);
  EXPECT_EQ(s.graph.mincut, 4);
  EXPECT_EQ(s.graph.nbnd, 10);  // 8 vertices at the cut and the two without edges
  ASSERT_EQ(ConstructSeparator_vandrix(s.ctrl, s.graph, 1.1f), 0);
  EXPECT_EQ(s.graph.where[16], 0);
  EXPECT_EQ(s.graph.where[17], 1);
  EXPECT_EQ(TestPartition(s.graph, "s"), 0);
  // The four cut edges share no vertex, so one end of each is enough to cover them.
  EXPECT_LE(s.graph.pwgts[2], 4);
  EXPECT_EQ(s.ctrl.wspace.ccore, 0);
}

TEST(KitBisection, EmptySeparatorLeavesRefinementIdle) {
  KitSetup s(kit_two_grids(5));
  ASSERT_EQ(s.status, 0);
  ASSERT_EQ(Allocate2WayNodePartitionMemory_vandrix(s.ctrl, s.graph), 0);
  // The partition is set by hand, one 25-vertex grid per part, so no edge crosses and the boundary
  // is empty.
  for (kidx v = 0; v < 50; ++v) s.graph.where[v] = v < 25 ? 0 : 1;
  Compute2WayNodePartitionParams(s.ctrl, s.graph);
  EXPECT_EQ(s.graph.nbnd, 0);
  EXPECT_EQ(s.graph.mincut, 0);
  // With no separator vertex to move, all three routines must still return 0 and leave the part
  // weights as they were.
  ASSERT_EQ(FM_2WayNodeBalance(s.ctrl, s.graph, 1.1f), 0);
  ASSERT_EQ(FM_2WayNodeRefine_OneSided(s.ctrl, s.graph, 8, 1.1f), 0);
  ASSERT_EQ(FM_2WayNodeRefine(s.ctrl, s.graph, 1.1f, 8), 0);
  EXPECT_EQ(s.graph.pwgts[0], 25);
  EXPECT_EQ(s.graph.pwgts[2], 0);
}

}  // namespace
}  // namespace vdx::test
