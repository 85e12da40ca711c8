// Coarsening by matching and contraction: conservation on every level, list invariants, a
// naive contraction entry for entry, and the pool back to empty after the release.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>
#include <vector>

#include "nd/kit.h"
#include "nd/kit_fixture.h"

namespace vdx::test {
namespace {

using namespace nd::kit;

// The visiting order of a level: identity for random matching, the stable sort by degree
// capped at 0.7 times the mean degree for sorted heavy-edge matching.
std::vector<kidx> visiting_order(const KitGraph& g, bool sorted) {
  std::vector<kidx> perm(static_cast<std::size_t>(g.nvtxs));
  std::iota(perm.begin(), perm.end(), 0);
  if (sorted) {
    const kidx avg = static_cast<kidx>(0.7 * (g.xadj[g.nvtxs] / g.nvtxs));
    std::stable_sort(perm.begin(), perm.end(), [&](kidx a, kidx b) {
      return std::min(g.xadj[a + 1] - g.xadj[a], avg) < std::min(g.xadj[b + 1] - g.xadj[b], avg);
    });
  }
  return perm;
}

struct Coarse {
  std::vector<kidx> xadj{0}, adjncy, adjwgt, vwgt, wsum;
};

// Contraction written plainly: coarse vertex q gathers its pair's lists (the member met first in
// the visiting order first), merging repeated neighbours and dropping the pair's own edges.
Coarse naive_contraction(const KitGraph& g, const std::vector<kidx>& perm, kidx cnvtxs) {
  std::vector<std::vector<kidx>> members(static_cast<std::size_t>(cnvtxs));
  for (kidx v : perm) members[static_cast<std::size_t>(g.cmap[v])].push_back(v);
  Coarse c;
  for (kidx q = 0; q < cnvtxs; ++q) {
    std::vector<kidx> list, wl;
    kidx vw = 0, ws = 0;
    for (kidx v : members[static_cast<std::size_t>(q)]) {
      vw += g.vwgt[v];
      for (kidx j = g.xadj[v]; j < g.xadj[v + 1]; ++j) {
        const kidx k = g.cmap[g.adjncy[j]];
        if (k == q) continue;
        const auto it = std::find(list.begin(), list.end(), k);
        if (it == list.end()) {
          list.push_back(k);
          wl.push_back(g.adjwgt[j]);
        } else {
          wl[static_cast<std::size_t>(it - list.begin())] += g.adjwgt[j];
        }
        ws += g.adjwgt[j];
      }
    }
    c.adjncy.insert(c.adjncy.end(), list.begin(), list.end());
    c.adjwgt.insert(c.adjwgt.end(), wl.begin(), wl.end());
    c.xadj.push_back(static_cast<kidx>(c.adjncy.size()));
    c.vwgt.push_back(vw);
    c.wsum.push_back(ws);
  }
  return c;
}

TEST(KitCoarsen, GridHierarchyConservesWeightsAndMatchesNaiveContraction) {
  KitSetup s(kit_grid_2d(200));
  ASSERT_EQ(s.status, 0);
  const std::int64_t used0 = s.ctrl.pool_used;
  s.ctrl.coarsen_target = 100;
  s.ctrl.maxvwgt = 600;
  s.ctrl.match_type = 3;
  int status = 0;
  KitGraph* coarsest = Coarsen2Way_vandrix(s.ctrl, s.graph, &status);
  ASSERT_EQ(status, 0);
  EXPECT_LE(coarsest->nvtxs, 100);
  EXPECT_EQ(s.ctrl.wspace.ccore, 0);
  int level = 0;
  for (KitGraph* f = &s.graph; f->coarser != nullptr; f = f->coarser, ++level) {
    const KitGraph& c = *f->coarser;
    SCOPED_TRACE(level);
    ASSERT_EQ(TestGraph(c, "coarse"), 0);
    ASSERT_EQ(TestCMap(*f, c.nvtxs, "cmap"), 0);
    EXPECT_EQ(idxsum(c.nvtxs, c.vwgt), idxsum(f->nvtxs, f->vwgt));
    std::int64_t collapsed = 0;
    for (kidx v = 0; v < f->nvtxs; ++v)
      for (kidx j = f->xadj[v]; j < f->xadj[v + 1]; ++j)
        if (f->cmap[v] == f->cmap[f->adjncy[j]]) collapsed += f->adjwgt[j];
    EXPECT_EQ(idxsum(c.nedges, c.adjwgt), idxsum(f->nedges, f->adjwgt) - collapsed);
    for (kidx q = 0; q < c.nvtxs; ++q) {
      std::set<kidx> seen;
      kidx ws = 0;
      for (kidx j = c.xadj[q]; j < c.xadj[q + 1]; ++j) {
        EXPECT_NE(c.adjncy[j], q);
        EXPECT_TRUE(seen.insert(c.adjncy[j]).second);
        ws += c.adjwgt[j];
      }
      EXPECT_EQ(c.adjwgt_total[q], ws);
    }
    const Coarse ref = naive_contraction(*f, visiting_order(*f, level > 0), c.nvtxs);
    EXPECT_TRUE(std::equal(ref.xadj.begin(), ref.xadj.end(), c.xadj));
    EXPECT_TRUE(std::equal(ref.adjncy.begin(), ref.adjncy.end(), c.adjncy));
    EXPECT_TRUE(std::equal(ref.adjwgt.begin(), ref.adjwgt.end(), c.adjwgt));
    EXPECT_TRUE(std::equal(ref.vwgt.begin(), ref.vwgt.end(), c.vwgt));
    EXPECT_TRUE(std::equal(ref.wsum.begin(), ref.wsum.end(), c.adjwgt_total));
  }
  EXPECT_GE(level, 5);
  release_coarser_graphs(s.ctrl, s.graph);
  EXPECT_EQ(s.ctrl.pool_used, used0);
  release_pool_graph(s.ctrl, s.graph);
  EXPECT_EQ(s.ctrl.pool_used, 0);
}

// Hand-checkable contraction: a path 0-1-2-3 with 1,2 matched and an extra pair {0,3} that is
// not adjacent.
TEST(KitCoarsen, PairsMergeEdgesAndNonAdjacentPairsKeepTheirSums) {
  // 0-1, 1-2, 2-3, 0-2 (so the pair {1,2} meets coarse neighbour {0,3} twice from vertex 2)
  const std::vector<std::vector<int>> lists = {{1, 2}, {0, 2}, {1, 3, 0}, {2}};
  KitSetup s(kit_lists(from_lists(lists, 0)));
  ASSERT_EQ(s.status, 0);
  const std::vector<kidx> match = {3, 2, 1, 0}, perm = {0, 1, 2, 3};
  s.graph.cmap[0] = s.graph.cmap[3] = 0;
  s.graph.cmap[1] = s.graph.cmap[2] = 1;
  ASSERT_EQ(CreateCoarseGraphNoMask_vandrix(s.ctrl, s.graph, 2, match.data(), perm.data()), 0);
  const KitGraph& c = *s.graph.coarser;
  EXPECT_EQ(c.nvtxs, 2);
  EXPECT_EQ(c.nedges, 2);
  EXPECT_EQ(c.adjncy[0], 1);
  EXPECT_EQ(c.adjwgt[0], 3);  // 0-1, 0-2, 3-2
  EXPECT_EQ(c.adjwgt_total[0], 3);  // no edge inside the non-adjacent pair
  EXPECT_EQ(c.adjncy[1], 0);
  EXPECT_EQ(c.adjwgt[1], 3);
  EXPECT_EQ(c.adjwgt_total[1], 3);  // 1-2 collapsed (twice, once from each side)
  EXPECT_EQ(c.vwgt[0], 2);
  EXPECT_EQ(c.vwgt[1], 2);
}

TEST(KitCoarsen, MaskedAndFullTablesAgree) {
  // 200 x 200 grid: one random matching gives at least 8 * 2047 coarse vertices
  const KitLists l = kit_grid_2d(200);
  KitSetup a(l), b(l);
  ASSERT_EQ(a.status, 0);
  ASSERT_EQ(b.status, 0);
  a.ctrl.maxvwgt = b.ctrl.maxvwgt = 100;
  ASSERT_EQ(Match_RM_vandrix(a.ctrl, a.graph), 0);  // masked through the size rule
  ASSERT_GE(a.graph.coarser->nvtxs, 16376);
  // the same matching, contracted with the full table
  std::vector<kidx> match(static_cast<std::size_t>(l.n)), perm(static_cast<std::size_t>(l.n));
  std::iota(perm.begin(), perm.end(), 0);
  std::vector<std::vector<kidx>> members(static_cast<std::size_t>(a.graph.coarser->nvtxs));
  for (kidx v = 0; v < l.n; ++v) members[static_cast<std::size_t>(a.graph.cmap[v])].push_back(v);
  for (const auto& m : members) {
    match[static_cast<std::size_t>(m.front())] = m.back();
    match[static_cast<std::size_t>(m.back())] = m.front();
  }
  std::copy(a.graph.cmap, a.graph.cmap + l.n, b.graph.cmap);
  ASSERT_EQ(CreateCoarseGraphNoMask_vandrix(b.ctrl, b.graph, a.graph.coarser->nvtxs, match.data(), perm.data()), 0);
  const KitGraph& ca = *a.graph.coarser;
  const KitGraph& cb = *b.graph.coarser;
  ASSERT_EQ(ca.nedges, cb.nedges);
  EXPECT_TRUE(std::equal(ca.xadj, ca.xadj + ca.nvtxs + 1, cb.xadj));
  EXPECT_TRUE(std::equal(ca.adjncy, ca.adjncy + ca.nedges, cb.adjncy));
  EXPECT_TRUE(std::equal(ca.adjwgt, ca.adjwgt + ca.nedges, cb.adjwgt));
}

// The sorted heavy-edge matching written plainly: vertices without neighbours first, each with
// the last unmatched vertex in the visiting order that has neighbours (a full search each time),
// then every unmatched vertex with its neighbour of strictly heaviest edge within the bound.
std::vector<kidx> naive_shem_cmap(const KitGraph& g, const std::vector<kidx>& perm, kidx maxvwgt, kidx& cnvtxs) {
  const kidx n = g.nvtxs;
  std::vector<kidx> match(static_cast<std::size_t>(n), -1), cmap(static_cast<std::size_t>(n), -1);
  const auto deg = [&](kidx v) { return g.xadj[v + 1] - g.xadj[v]; };
  const auto pair = [&](kidx a, kidx b) {
    cmap[static_cast<std::size_t>(a)] = cmap[static_cast<std::size_t>(b)] = cnvtxs++;
    match[static_cast<std::size_t>(a)] = b;
    match[static_cast<std::size_t>(b)] = a;
  };
  cnvtxs = 0;
  kidx ii = 0;
  for (; ii < n; ++ii) {
    const kidx i = perm[static_cast<std::size_t>(ii)];
    if (match[static_cast<std::size_t>(i)] != -1) continue;
    if (deg(i) > 0) break;
    kidx other = i;
    for (kidx j = n - 1; j > ii; --j) {
      const kidx k = perm[static_cast<std::size_t>(j)];
      if (match[static_cast<std::size_t>(k)] == -1 && deg(k) > 0) {
        other = k;
        break;
      }
    }
    pair(i, other);
  }
  for (; ii < n; ++ii) {
    const kidx i = perm[static_cast<std::size_t>(ii)];
    if (match[static_cast<std::size_t>(i)] != -1) continue;
    kidx best = i, bestw = 0;
    for (kidx j = g.xadj[i]; j < g.xadj[i + 1]; ++j) {
      const kidx k = g.adjncy[j];
      if (match[static_cast<std::size_t>(k)] == -1 && g.adjwgt[j] > bestw && g.vwgt[i] + g.vwgt[k] <= maxvwgt) {
        best = k;
        bestw = g.adjwgt[j];
      }
    }
    pair(i, best);
  }
  return cmap;
}

TEST(KitCoarsen, SortedHeavyEdgeMatchingPairsVerticesWithoutNeighbours) {
  // isolated vertices among a path and a triangle: more of them than vertices with neighbours,
  // then fewer (the last ones pair with themselves in the first case only)
  for (const int isolated : {3, 9, 14}) {
    SCOPED_TRACE(isolated);
    std::vector<std::vector<int>> lists;
    const auto add = [&](std::vector<int> l) { lists.push_back(std::move(l)); };
    for (int r = 0; r < isolated; ++r) add({});
    const int p = isolated;  // path p .. p+4, then a triangle
    add({p + 1});
    add({p, p + 2});
    add({p + 1, p + 3});
    add({p + 2, p + 4});
    add({p + 3});
    add({p + 6, p + 7});
    add({p + 5, p + 7});
    add({p + 5, p + 6});
    for (int r = 0; r < isolated; ++r) add({});
    KitSetup s(kit_lists(from_lists(lists, 0)));
    ASSERT_EQ(s.status, 0);
    s.ctrl.maxvwgt = 100;
    const std::vector<kidx> perm = visiting_order(s.graph, true);
    kidx cnvtxs = 0;
    const std::vector<kidx> want = naive_shem_cmap(s.graph, perm, s.ctrl.maxvwgt, cnvtxs);
    ASSERT_EQ(Match_SHEM_vandrix(s.ctrl, s.graph), 0);
    ASSERT_NE(s.graph.coarser, nullptr);
    EXPECT_EQ(s.graph.coarser->nvtxs, cnvtxs);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), s.graph.cmap));
  }
}

TEST(KitCoarsen, SortedHeavyEdgeMatchingFollowsTheDegreeOrder) {
  // a clique, a path, a star and isolated vertices: capped degrees 0 to 2 spread over the quarters of
  // the vertex order (n = 33, not a multiple of four)
  std::vector<std::vector<int>> lists;
  const auto vertex = [&]() {
    lists.emplace_back();
    return static_cast<int>(lists.size()) - 1;
  };
  const auto edge = [&](int a, int b) {
    lists[static_cast<std::size_t>(a)].push_back(b);
    lists[static_cast<std::size_t>(b)].push_back(a);
  };
  std::vector<int> path, clique;
  for (int r = 0; r < 5; ++r) path.push_back(vertex());
  const int iso0 = vertex();
  for (int r = 0; r < 12; ++r) clique.push_back(vertex());
  for (int r = 0; r < 5; ++r) path.push_back(vertex());
  const int center = vertex();
  std::vector<int> leaves;
  for (int r = 0; r < 6; ++r) leaves.push_back(vertex());
  vertex();
  vertex();
  vertex();
  for (std::size_t a = 0; a < clique.size(); ++a)
    for (std::size_t b = a + 1; b < clique.size(); ++b) edge(clique[a], clique[b]);
  for (std::size_t a = 0; a + 1 < path.size(); ++a) edge(path[a], path[a + 1]);
  for (int l : leaves) edge(center, l);
  for (auto& l : lists) std::sort(l.begin(), l.end());
  ASSERT_EQ(lists.size(), 33u);
  ASSERT_TRUE(lists[static_cast<std::size_t>(iso0)].empty());
  KitSetup s(kit_lists(from_lists(lists, 0)));
  ASSERT_EQ(s.status, 0);
  ASSERT_EQ(static_cast<kidx>(0.7 * (s.graph.xadj[s.graph.nvtxs] / s.graph.nvtxs)), 2);
  for (const kidx maxvwgt : {100, 1}) {
    SCOPED_TRACE(maxvwgt);
    KitSetup t(kit_lists(from_lists(lists, 0)));
    t.ctrl.maxvwgt = maxvwgt;
    const std::vector<kidx> perm = visiting_order(t.graph, true);
    kidx cnvtxs = 0;
    const std::vector<kidx> want = naive_shem_cmap(t.graph, perm, maxvwgt, cnvtxs);
    ASSERT_EQ(Match_SHEM_vandrix(t.ctrl, t.graph), 0);
    ASSERT_NE(t.graph.coarser, nullptr);
    EXPECT_EQ(t.graph.coarser->nvtxs, cnvtxs);
    EXPECT_TRUE(std::equal(want.begin(), want.end(), t.graph.cmap));
    // the coarse vertices come in the order of their first member in the visiting order
    const Coarse c = naive_contraction(t.graph, perm, cnvtxs);
    const KitGraph& cg = *t.graph.coarser;
    EXPECT_TRUE(std::equal(c.xadj.begin(), c.xadj.end(), cg.xadj));
    EXPECT_TRUE(std::equal(c.adjncy.begin(), c.adjncy.end(), cg.adjncy));
    EXPECT_TRUE(std::equal(c.adjwgt.begin(), c.adjwgt.end(), cg.adjwgt));
    EXPECT_TRUE(std::equal(c.vwgt.begin(), c.vwgt.end(), cg.vwgt));
  }
}

TEST(KitCoarsen, UnknownMatchTypeIsAnOptionError) {
  KitSetup s(kit_grid_2d(10));
  ASSERT_EQ(s.status, 0);
  s.ctrl.match_type = 7;
  int status = 0;
  Coarsen2Way_vandrix(s.ctrl, s.graph, &status);
  EXPECT_EQ(status, kit_bad_option);
}

TEST(KitCoarsen, TableAndBlockRules) {
  KitGraph g;
  InitGraph(g);
  g.nvtxs = 40000;
  g.nedges = 160000;
  EXPECT_FALSE(contraction_uses_mask(g, 16375));
  EXPECT_TRUE(contraction_uses_mask(g, 16376));
  g.nedges = 16 * 40000;  // mean degree above 15: full table
  EXPECT_FALSE(contraction_uses_mask(g, 20000));
  EXPECT_EQ(contraction_blocks(3, 120), 1);  // 12, 6, 3, 1
  EXPECT_EQ(contraction_blocks(4, 1000), 16);
  EXPECT_EQ(contraction_blocks(1, 100), 2);  // 4, then 2 (50 per block)
}

TEST(KitCoarsen, BucketSortIsStable) {
  KitCtrl ctrl;
  ASSERT_EQ(AllocateWorkSpace(ctrl, 64, 2), 0);
  const std::vector<kidx> keys = {2, 0, 1, 0, 2}, tperm = {4, 3, 2, 1, 0};
  std::vector<kidx> perm(5);
  ASSERT_EQ(BucketSortKeysInc_ctrl(ctrl, 5, 2, keys.data(), tperm.data(), perm.data()), 0);
  EXPECT_EQ(perm, (std::vector<kidx>{3, 1, 2, 4, 0}));
  EXPECT_EQ(ctrl.wspace.ccore, 0);
}

}  // namespace
}  // namespace vdx::test
