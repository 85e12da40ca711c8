// Constrained minimum degree and its domain decomposition: the held-back vertices come
// last (in decomposition order or by minimum degree), every vertex is ordered, one part
// gives the multiple minimum degree, and the interface separates the parts.
#include "analysis/cmd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "analysis/ddecomp.h"
#include "nd/mmd.h"
#include "support/graphs.h"

namespace vdx::analysis {
namespace {

using test::expect_inverse_permutations;
using test::from_edges;
using test::Graph;
using test::path;

struct Ordering {
  int rc = 0;
  std::vector<int> perm, invp;
};

Ordering cmd(const Graph& g, int nproc, int release, nd::MmdControl control = {}) {
  Ordering o;
  o.perm.assign(static_cast<std::size_t>(g.n), 0);
  o.invp.assign(static_cast<std::size_t>(g.n), 0);
  o.rc = constrained_minimum_degree_ordering(g.n, nproc, g.xadj, g.adjncy, control, release, o.perm, o.invp);
  return o;
}

Ordering mmd(const Graph& g, nd::MmdControl control = {}) {
  Ordering o;
  o.perm.assign(static_cast<std::size_t>(g.n), 0);
  o.invp.assign(static_cast<std::size_t>(g.n), 0);
  o.rc = nd::minimum_degree_ordering(g.n, g.xadj, g.adjncy, control, o.perm, o.invp);
  return o;
}

// The decomposition the ordering uses: the order (1-based) and the number of held-back nodes.
struct Decomposition {
  std::vector<int> order;
  int ncon = 0;
};

Decomposition decompose(const Graph& g, int nproc) {
  Decomposition d;
  d.order.assign(static_cast<std::size_t>(g.n), 0);
  std::vector<int> inverse(static_cast<std::size_t>(g.n), 0);
  int count = -1;
  EXPECT_EQ(ixddecomp_(nproc, g.n, count, g.xadj, g.adjncy, d.order, inverse), kDdecompOk);
  d.ncon = std::min(count, g.n);
  return d;
}

// Runs the constrained loop on a given decomposition order (bypassing the partitioner).
Ordering cmd_with_order(const Graph& g, const std::vector<int>& order, int ncon, int release) {
  const int n = g.n;
  Ordering o;
  o.perm = order;
  o.invp.assign(static_cast<std::size_t>(n), 0);
  std::vector<int> copy = g.adjncy, w(5 * static_cast<std::size_t>(n), 0);
  const std::span<int> ws(w);
  const nd::MmdWork work{ws.subspan(n, n), ws.subspan(2 * n, n), ws.subspan(3 * n, n), ws.subspan(4 * n, n)};
  nd::MmdState s = nd::make_mmd_state(n, g.xadj, copy, {}, o.invp, o.perm, work);
  s.constraint = ws.subspan(0, n);
  s.ncon = ncon;
  s.release = release;
  o.rc = cmd_vandrix_(s);
  return o;
}

std::set<int> tail_set(const std::vector<int>& v, int count) {
  return std::set<int>(v.end() - count, v.end());
}

TEST(Cmd, OneThreadGivesTheMultipleMinimumDegree) {
  for (const Graph& g : {test::grid_2d(11, 13), path(9), test::graph_of_matrix("nos6.mtx")}) {
    for (const int release : {0, 1}) {
      const Ordering c = cmd(g, 1, release);
      ASSERT_EQ(c.rc, nd::kMmdOk);
      EXPECT_EQ(c.perm, mmd(g).perm);
      EXPECT_EQ(c.invp, mmd(g).invp);
    }
  }
}

TEST(Cmd, DecompositionOrderKeepsItsHeldBackTailWithoutRelease) {
  const Graph g = test::grid_2d(20, 20);
  const Decomposition d = decompose(g, 4);
  ASSERT_GT(d.ncon, 2);  // a grid cut into four parts has interface vertices
  const Ordering o = cmd(g, 4, 0);
  ASSERT_EQ(o.rc, nd::kMmdOk);
  expect_inverse_permutations(o.perm, o.invp);
  // The last ncon positions are the constrained nodes in decomposition order.
  EXPECT_TRUE(std::equal(o.perm.end() - d.ncon, o.perm.end(), d.order.end() - d.ncon));
}

TEST(Cmd, ReleaseOrdersTheHeldBackNodesLast) {
  const Graph g = test::grid_2d(20, 20);
  const Decomposition d = decompose(g, 4);
  const Ordering o = cmd(g, 4, 1);
  ASSERT_EQ(o.rc, nd::kMmdOk);
  expect_inverse_permutations(o.perm, o.invp);
  EXPECT_EQ(tail_set(o.perm, d.ncon), tail_set(d.order, d.ncon));
  // Ordering the held-back block by minimum degree does not do worse than keeping the
  // decomposition order, and both stay well below the natural order's fill.
  const Ordering kept = cmd(g, 4, 0);
  const std::vector<int> natural = test::identity_order(g.n);
  EXPECT_LE(test::strict_lower_entries(g, o.perm), test::strict_lower_entries(g, kept.perm));
  EXPECT_LT(test::strict_lower_entries(g, o.perm), test::strict_lower_entries(g, natural));
}

TEST(Cmd, WithoutInterfaceTwoNodesAreStillHeldBack) {
  // An edgeless graph splits into parts without interface: ncon = 0 + 2.
  const Graph g = from_edges(6, {});
  const Decomposition d = decompose(g, 2);
  ASSERT_EQ(d.ncon, 2);
  const Ordering kept = cmd(g, 2, 0);
  ASSERT_EQ(kept.rc, nd::kMmdOk);
  expect_inverse_permutations(kept.perm, kept.invp);
  EXPECT_TRUE(std::equal(kept.perm.end() - 2, kept.perm.end(), d.order.end() - 2));
  const Ordering released = cmd(g, 2, 1);
  ASSERT_EQ(released.rc, nd::kMmdOk);
  expect_inverse_permutations(released.perm, released.invp);
  EXPECT_EQ(tail_set(released.perm, 2), tail_set(d.order, 2));
}

TEST(Cmd, HeldBackNodesWithoutFreeNeighbourAreOrdered) {
  // Path 1-2-3-4-5 plus isolated vertex 6; held back: 6, 4, 5. Vertex 5 has only a held-back
  // neighbour and 6 has none, so no element brings them back at the release.
  const Graph g = from_edges(6, {{1, 2}, {2, 3}, {3, 4}, {4, 5}});
  const std::vector<int> order{1, 2, 3, 6, 4, 5};
  for (const int release : {0, 1}) {
    SCOPED_TRACE(release);
    const Ordering o = cmd_with_order(g, order, 3, release);
    ASSERT_EQ(o.rc, nd::kMmdOk);
    expect_inverse_permutations(o.perm, o.invp);
    EXPECT_EQ(std::set<int>(o.perm.begin(), o.perm.begin() + 3), (std::set<int>{1, 2, 3}));
    if (release == 0) {
      EXPECT_EQ(std::vector<int>(o.perm.end() - 3, o.perm.end()), (std::vector<int>{6, 4, 5}));
    } else {
      EXPECT_EQ(tail_set(o.perm, 3), (std::set<int>{4, 5, 6}));
    }
  }
}

TEST(Cmd, EveryNodeHeldBack) {
  const Graph g = test::grid_2d(4, 3);
  std::vector<int> order(static_cast<std::size_t>(g.n));
  for (int k = 0; k < g.n; ++k) order[k] = g.n - k;
  const Ordering kept = cmd_with_order(g, order, g.n, 0);
  ASSERT_EQ(kept.rc, nd::kMmdOk);
  EXPECT_EQ(kept.perm, order);
  // Released at once: the plain minimum degree of the whole graph.
  const Ordering released = cmd_with_order(g, order, g.n, 1);
  ASSERT_EQ(released.rc, nd::kMmdOk);
  expect_inverse_permutations(released.perm, released.invp);
}

TEST(Cmd, TinyGraphsWithMorePartsThanInteriorVertices) {
  // n - interior + 2 exceeds n here; every vertex is then held back.
  for (const Graph& g : {from_edges(1, {}), path(2), path(3)}) {
    for (const int nproc : {2, 4, 8}) {
      for (const int release : {0, 1}) {
        const Ordering o = cmd(g, nproc, release);
        ASSERT_EQ(o.rc, nd::kMmdOk);
        expect_inverse_permutations(o.perm, o.invp);
      }
    }
  }
  std::vector<int> perm{-3}, invp{-4};
  const std::vector<int> xadj{1};
  EXPECT_EQ(constrained_minimum_degree_ordering(0, 4, xadj, {}, {}, 1, perm, invp), nd::kMmdOk);
  EXPECT_EQ(perm[0], -3);
}

TEST(Cmd, BadInputIsRefused) {
  // Asymmetric graph.
  const std::vector<int> xadj{1, 2, 3, 3}, adjncy{2, 3};
  std::vector<int> perm(3), invp(3);
  EXPECT_EQ(constrained_minimum_degree_ordering(3, 2, xadj, adjncy, {}, 1, perm, invp), nd::kMmdInvalidGraph);
  // A decomposition order that is not a permutation.
  const Graph g = path(4);
  EXPECT_EQ(cmd_with_order(g, {1, 2, 2, 4}, 2, 1).rc, nd::kMmdInconsistent);
  EXPECT_EQ(cmd_with_order(g, {1, 2, 3, 4}, 5, 1).rc, nd::kMmdInconsistent);
}

TEST(Ddecomp, InterfaceSeparatesTheParts) {
  const Graph g = test::grid_2d(18, 16);
  const int n = g.n;
  std::vector<int> xadj0(g.xadj), adj0(g.adjncy);
  for (int& x : xadj0) --x;
  for (int& x : adj0) --x;
  for (const int nparts : {2, 3, 4, 7}) {
    SCOPED_TRACE(nparts);
    std::vector<int> perm(n), iperm(n), counts(nparts + 1);
    int cut = -1;
    ASSERT_EQ(METIS41VANDRIX_ddecomp_(n, xadj0, adj0, nparts, perm, iperm, counts, cut), kDdecompOk);
    for (int k = 0; k < n; ++k) ASSERT_EQ(iperm[perm[k]], k);
    EXPECT_GT(cut, 0);
    ASSERT_EQ(counts[0], 0);
    for (int p = 0; p < nparts; ++p) ASSERT_LE(counts[p], counts[p + 1]);
    const int interior = counts[nparts];
    EXPECT_LT(interior, n);
    EXPECT_GT(interior, n / 2);
    // Part of every interior vertex; interior vertices of different parts are never adjacent.
    std::vector<int> part(n, -1);
    for (int p = 0; p < nparts; ++p)
      for (int k = counts[p]; k < counts[p + 1]; ++k) part[perm[k]] = p;
    for (int v = 0; v < n; ++v) {
      if (part[v] < 0) continue;
      for (int i = xadj0[v]; i < xadj0[v + 1]; ++i) {
        const int u = adj0[i];
        EXPECT_TRUE(part[u] < 0 || part[u] == part[v]) << v << " and " << u;
      }
    }
    // The same input gives the same decomposition.
    std::vector<int> perm2(n), iperm2(n), counts2(nparts + 1);
    int cut2 = -1;
    ASSERT_EQ(METIS41VANDRIX_ddecomp_(n, xadj0, adj0, nparts, perm2, iperm2, counts2, cut2), kDdecompOk);
    EXPECT_EQ(perm2, perm);
    EXPECT_EQ(cut2, cut);
  }
}

TEST(Ddecomp, DegenerateInputs) {
  // No edges: no cut, no interface.
  std::vector<int> xadj{0, 0, 0, 0, 0}, adj, perm(4), iperm(4), counts(3);
  int cut = -1;
  ASSERT_EQ(METIS41VANDRIX_ddecomp_(4, xadj, adj, 2, perm, iperm, counts, cut), kDdecompOk);
  EXPECT_EQ(cut, 0);
  EXPECT_EQ(counts[2], 4);
  // More parts than vertices: the surplus parts are empty.
  const std::vector<int> x2{0, 1, 2}, a2{1, 0};
  std::vector<int> p2(2), ip2(2), c2(6);
  ASSERT_EQ(METIS41VANDRIX_ddecomp_(2, x2, a2, 5, p2, ip2, c2, cut), kDdecompOk);
  EXPECT_EQ(ip2[p2[0]], 0);
  EXPECT_EQ(ip2[p2[1]], 1);
  // Bad arguments.
  EXPECT_EQ(METIS41VANDRIX_ddecomp_(2, x2, a2, 0, p2, ip2, c2, cut), kDdecompInvalidArgument);
  const std::vector<int> bad{0, 1, 2}, badadj{1, 5};
  EXPECT_EQ(METIS41VANDRIX_ddecomp_(2, bad, badadj, 2, p2, ip2, c2, cut), kDdecompInvalidArgument);
  // A one-sided pattern is symmetrised before partitioning.
  const std::vector<int> x3{0, 2, 2, 2}, a3{1, 2};
  std::vector<int> p3(3), ip3(3), c3(3);
  ASSERT_EQ(METIS41VANDRIX_ddecomp_(3, x3, a3, 2, p3, ip3, c3, cut), kDdecompOk);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(ip3[p3[k]], k);
}

class CmdThreaded : public ::testing::TestWithParam<const char*> {};

TEST_P(CmdThreaded, RealMatrixHonoursItsConstraints) {
  const Graph g = test::graph_of_matrix(GetParam());
  const Ordering free_order = mmd(g);
  for (const int nproc : {2, 4}) {
    SCOPED_TRACE(nproc);
    const Decomposition d = decompose(g, nproc);
    ASSERT_GE(d.ncon, 2);
    const Ordering kept = cmd(g, nproc, 0);
    ASSERT_EQ(kept.rc, nd::kMmdOk);
    expect_inverse_permutations(kept.perm, kept.invp);
    EXPECT_TRUE(std::equal(kept.perm.end() - d.ncon, kept.perm.end(), d.order.end() - d.ncon));
    const Ordering released = cmd(g, nproc, 1);
    ASSERT_EQ(released.rc, nd::kMmdOk);
    expect_inverse_permutations(released.perm, released.invp);
    EXPECT_EQ(tail_set(released.perm, d.ncon), tail_set(d.order, d.ncon));
    // Holding the interface back costs fill, but within a small factor of the free ordering.
    EXPECT_LE(test::strict_lower_entries(g, released.perm), 2 * test::strict_lower_entries(g, free_order.perm));
  }
}

INSTANTIATE_TEST_SUITE_P(Collection, CmdThreaded, ::testing::Values("bcsstk16.mtx", "1138_bus.mtx", "nos6.mtx"),
                         [](const auto& info) {
                           const std::string s = info.param;
                           return s.substr(0, s.find('.'));
                         });

}  // namespace
}  // namespace vdx::analysis
