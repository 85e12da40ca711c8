// Ordering flag 2 (every connected piece ordered on its own), the equal-weight node
// refinement (refinement type 5) and the matching of graphs without edge weights.
#include "vandrix_nd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "nd/kit.h"
#include "nd/kit_fixture.h"
#include "support/graphs.h"

namespace {

using namespace vdx::test;

// count paths of len vertices, path p holding the vertices p*len .. p*len+len-1.
Graph paths(int count, int len) {
  std::vector<std::vector<int>> lists(count * len);
  for (int p = 0; p < count; ++p)
    for (int i = 0; i + 1 < len; ++i) {
      const int v = p * len + i;
      lists[v].push_back(v + 1);
      lists[v + 1].push_back(v);
    }
  for (auto& l : lists) std::sort(l.begin(), l.end());
  return from_lists(lists, 1);
}

// Paths whose vertices take consecutive positions.
int contiguous_paths(const std::vector<int>& invp, int count, int len) {
  int c = 0;
  for (int p = 0; p < count; ++p) {
    int lo = invp[p * len], hi = lo;
    for (int i = 1; i < len; ++i) {
      lo = std::min(lo, invp[p * len + i]);
      hi = std::max(hi, invp[p * len + i]);
    }
    c += hi - lo == len - 1;
  }
  return c;
}

// Ordering flag 2 orders the pieces one by one: a graph of 60 paths of 5 vertices keeps
// (nearly) every path in one block, where a minimum-degree leaf over many paths interleaves
// them. Through every exported ordering that reads the flag.
TEST(NdComponents, PiecesOrderedOneByOneThroughTheExportedEntries) {
  const int count = 60, len = 5;
  const Graph g = paths(count, len);
  const int n = g.n, numbering = 1;
  const int options[9] = {1, 3, 1, 2, 0, 2, 0, 1, 1};  // ordering flags 2, no compression
  enum Entry { kSequential, kParallel, kParallelOrd, kKit };
  for (const Entry e : {kSequential, kParallel, kParallelOrd, kKit}) {
    SCOPED_TRACE(static_cast<int>(e));
    std::vector<int> perm(n), invp(n), ddist(8, 0);
    int nd = -1, error = 0;
    if (e == kSequential) {
      int ndom = 4, k = 2;
      METIS41VANDRIX_NodeND_vandrix(&n, g.xadj.data(), g.adjncy.data(), &numbering, options, perm.data(),
                                    invp.data(), &ndom, ddist.data(), &nd, &error, &k);
    } else if (e == kParallel || e == kParallelOrd) {
      const int nthreads = 3, leaf_mmd = 1, leaf_size = 200;
      const float imbalance = 1.1f;
      if (e == kParallel)
        METIS41PARALLELVANDRIX_NodeND_vandrix(&n, g.xadj.data(), g.adjncy.data(), &numbering, options, perm.data(),
                                              invp.data(), &nthreads, ddist.data(), &nd, &error);
      else
        METIS41PARALLELVANDRIX_NodeND_vandrix_ord(&n, g.xadj.data(), g.adjncy.data(), &numbering, options,
                                                  perm.data(), invp.data(), &nthreads, ddist.data(), &nd, &leaf_mmd,
                                                  &leaf_size, &error, &imbalance);
    } else {
      METIS41PARALLELVANDRIX_NodeND(&n, g.xadj.data(), g.adjncy.data(), &numbering, options, perm.data(),
                                    invp.data());
    }
    ASSERT_EQ(error, 0);
    expect_inverse_permutations(perm, invp, 1, true);
    if (e != kKit) {
      // One domain covering every position.
      EXPECT_EQ(nd, 1);
      EXPECT_EQ(ddist[0], 1);
      EXPECT_EQ(ddist[1], n);
    }
    std::vector<int> pos(n);
    for (int v = 0; v < n; ++v) pos[v] = invp[v] - 1;
    EXPECT_GE(contiguous_paths(pos, count, len), count - 6);
  }
}

// Two grids joined by nothing and a graph of one piece: ordering flag 2 gives valid
// orderings with far less fill than the natural order.
TEST(NdComponents, PieceByPieceOrderingsReduceFill) {
  std::vector<std::vector<int>> lists;
  add_grid(lists, 25, 25);
  add_grid(lists, 18, 18);
  for (const Graph& g : {from_lists(lists, 1), grid_2d(30, 30)}) {
    const int n = g.n, numbering = 1;
    const int options[8] = {1, 3, 1, 2, 0, 2, 0, 1};
    std::vector<int> perm(n), invp(n), ddist(2);
    int nd = -1, error = -1, ndom = 1, k = 1;
    METIS41VANDRIX_NodeND_vandrix(&n, g.xadj.data(), g.adjncy.data(), &numbering, options, perm.data(), invp.data(),
                                  &ndom, ddist.data(), &nd, &error, &k);
    ASSERT_EQ(error, 0);
    expect_inverse_permutations(perm, invp, 1);
    EXPECT_LT(factor_nonzeros(g, perm), factor_nonzeros(g, identity_order(n)) / 2);
  }
}

// Refinement type 5 (the equal-weight refinement) is its own refinement: valid orderings
// through the entry, not the two-sided refinement's.
TEST(NdComponents, EqualWeightRefinementThroughTheEntry) {
  const Graph g = grid_3d(12, 12, 12);
  const int n = g.n, numbering = 1;
  auto order = [&](int refine) {
    const int options[8] = {1, 3, 1, refine, 0, 0, 0, 1};
    std::vector<int> perm(n), invp(n), ddist(8);
    int nd = -1, error = -1, ndom = 4, k = 1;
    METIS41VANDRIX_NodeND_vandrix(&n, g.xadj.data(), g.adjncy.data(), &numbering, options, perm.data(), invp.data(),
                                  &ndom, ddist.data(), &nd, &error, &k);
    EXPECT_EQ(error, 0);
    expect_inverse_permutations(perm, invp, 1);
    check_domains(g, invp, ddist.data(), nd);
    return perm;
  };
  const std::vector<int> eq = order(5), two = order(1);
  EXPECT_NE(eq, two);
  EXPECT_LT(factor_nonzeros(g, eq), factor_nonzeros(g, identity_order(n)) / 2);
}

// The equal-weight refinement on a grid with a poor separator: still a separator (no edge
// between the parts), no heavier than before, its weight and lists consistent.
TEST(NdComponents, EqualWeightRefinementKeepsASeparator) {
  using namespace vdx::nd::kit;
  const KitLists l = kit_grid_2d(20);
  KitSetup s(l);
  ASSERT_EQ(s.status, 0);
  KitGraph& g = s.graph;
  ASSERT_EQ(Allocate2WayNodePartitionMemory_vandrix(s.ctrl, g), 0);
  // Columns 0..5 part 0, columns 6 and 7 the separator, the rest part 1.
  for (int v = 0; v < g.nvtxs; ++v) {
    const int col = v % 20;
    g.where[v] = col < 6 ? 0 : col < 8 ? 2 : 1;
  }
  Compute2WayNodePartitionParams(s.ctrl, g);
  const kidx before = g.mincut;
  ASSERT_EQ(before, 40);
  ASSERT_EQ(FM_2WayNodeRefineEqWgt(s.ctrl, g, 8), 0);
  EXPECT_LT(g.mincut, before);
  kidx w[3] = {0, 0, 0};
  for (int v = 0; v < g.nvtxs; ++v) {
    ASSERT_TRUE(g.where[v] >= 0 && g.where[v] <= 2);
    w[g.where[v]] += g.vwgt[v];
    for (int p = g.xadj[v]; p < g.xadj[v + 1]; ++p) {
      if (g.where[v] != 2 && g.where[g.adjncy[p]] != 2) {
        ASSERT_EQ(g.where[v], g.where[g.adjncy[p]]);
      }
    }
  }
  EXPECT_EQ(w[0], g.pwgts[0]);
  EXPECT_EQ(w[1], g.pwgts[1]);
  EXPECT_EQ(w[2], g.pwgts[2]);
  EXPECT_EQ(g.mincut, g.pwgts[2]);
  EXPECT_EQ(g.nbnd, g.pwgts[2]);
  // The moves went into the lighter part: the parts end closer than they began (120 : 240).
  EXPECT_LT(std::abs(g.pwgts[0] - g.pwgts[1]), 120);
}

// A graph without edge weights is coarsened by the plain matching: pairs of neighbours in
// visiting order, vertex weights the pair sizes, merged edges weighted by their multiplicity.
TEST(NdComponents, MatchingWithoutEdgeWeights) {
  using namespace vdx::nd::kit;
  // The 4-cycle 0-1-2-3-0 and the path 4-5-6.
  KitLists l;
  l.n = 7;
  l.xadj = {0, 2, 4, 6, 8, 9, 11, 12};
  l.adjncy = {1, 3, 0, 2, 1, 3, 0, 2, 5, 4, 6, 5};
  KitSetup s(l);
  ASSERT_EQ(s.status, 0);
  KitGraph& g = s.graph;
  g.adjwgt = nullptr;
  ASSERT_EQ(Match_RM_NVW(s.ctrl, g), 0);
  ASSERT_NE(g.coarser, nullptr);
  const KitGraph& c = *g.coarser;
  // Pairs (0,1), (2,3), (4,5) and 6 alone.
  ASSERT_EQ(c.nvtxs, 4);
  EXPECT_EQ(std::vector<kidx>(g.cmap, g.cmap + 7), (std::vector<kidx>{0, 0, 1, 1, 2, 2, 3}));
  EXPECT_EQ(std::vector<kidx>(c.vwgt, c.vwgt + 4), (std::vector<kidx>{2, 2, 2, 1}));
  EXPECT_EQ(std::vector<kidx>(c.xadj, c.xadj + 5), (std::vector<kidx>{0, 1, 2, 3, 4}));
  EXPECT_EQ(std::vector<kidx>(c.adjncy, c.adjncy + 4), (std::vector<kidx>{1, 0, 3, 2}));
  // The two cycle edges between the pairs merge into one of weight 2.
  EXPECT_EQ(std::vector<kidx>(c.adjwgt, c.adjwgt + 4), (std::vector<kidx>{2, 2, 1, 1}));
  EXPECT_EQ(std::vector<kidx>(c.adjwgt_total, c.adjwgt_total + 4), (std::vector<kidx>{2, 2, 1, 1}));
  EXPECT_EQ(c.nedges, 4);
  // The coarsening driver takes this matching for such a graph instead of refusing it.
  release_coarser_graphs(s.ctrl, g);
  s.ctrl.coarsen_target = 2;
  s.ctrl.maxvwgt = 100;
  int status = 0;
  const KitGraph* cg = Coarsen2Way_vandrix(s.ctrl, g, &status);
  EXPECT_EQ(status, 0);
  ASSERT_NE(cg, nullptr);
  EXPECT_LT(cg->nvtxs, 7);
}

}  // namespace
