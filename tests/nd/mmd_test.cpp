// Multiple minimum degree: hand-checkable orders, bijection, fill against the natural order
// and AMD on small graphs and real matrices, bad graphs.
#include "nd/mmd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/graphs.h"

namespace vdx::nd {
namespace {

using test::complete;
using test::expect_inverse_permutations;
using test::from_edges;
using test::Graph;
using test::path;
using test::star;

// Two paths, a triangle and two isolated vertices.
Graph disconnected() {
  // Vertices are numbered from 1. The paths are 1-4 and 6-10, the triangle is 11-13, and 5 and 14
  // stay isolated, which makes 3 + 4 + 3 = 10 edges.
  return from_edges(14, {{1, 2}, {2, 3}, {3, 4}, {6, 7}, {7, 8}, {8, 9}, {9, 10}, {11, 12}, {12, 13}, {11, 13}});
}

// perm lists the nodes in elimination order and invp gives each node's position, both counted from
// 1: perm = 3, 1, 2 goes with invp = 2, 3, 1.
struct Ordering {
  int rc = 0;
  std::vector<int> perm, invp;
};

Ordering order(const Graph& g, MmdControl control = {}) {
  Ordering o;
  o.perm.assign(static_cast<std::size_t>(g.n), 0);
  o.invp.assign(static_cast<std::size_t>(g.n), 0);
  o.rc = minimum_degree_ordering(g.n, g.xadj, g.adjncy, control, o.perm, o.invp);
  return o;
}

TEST(Mmd, EdgelessGraphIsTakenFromTheBucketHead) {
  const Ordering o = order(from_edges(5, {}));
  ASSERT_EQ(o.rc, kMmdOk);
  // With no edges, each node has degree 0 and shares one bucket; the highest node stands at its
  // head, so the order runs downwards.
  EXPECT_EQ(o.perm, (std::vector<int>{5, 4, 3, 2, 1}));
  expect_inverse_permutations(o.perm, o.invp);
}

TEST(Mmd, PathOfThreeEliminatesBothEndsInOnePass) {
  const Ordering o = order(path(3));
  ASSERT_EQ(o.rc, kMmdOk);
  // Ends 1 and 3 both have degree 1 and are not adjacent, so one pass can take both, 3 first from
  // the bucket head. Node 2 is left for last.
  EXPECT_EQ(o.perm, (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(o.invp, (std::vector<int>{2, 3, 1}));
}

TEST(Mmd, CompleteGraphIsMassEliminatedAfterItsFirstNode) {
  // Node 4 heads the bucket; its element holds 1, 2, 3, which have no other neighbour and are
  // merged into it, numbered right after it in increasing node order.
  const Ordering o = order(complete(4));
  ASSERT_EQ(o.rc, kMmdOk);
  EXPECT_EQ(o.perm, (std::vector<int>{4, 1, 2, 3}));
}

TEST(Mmd, SingleVertexAndEmptyGraph) {
  const Ordering one = order(from_edges(1, {}));
  ASSERT_EQ(one.rc, kMmdOk);
  EXPECT_EQ(one.perm, std::vector<int>{1});
  EXPECT_EQ(one.invp, std::vector<int>{1});

  // n = 0 writes nothing.
  const std::vector<int> xadj{1};
  // perm and invp are one element longer than n = 0 needs, so that a stray write would replace a
  // marker value.
  std::vector<int> adj, perm{-7}, invp{-9};
  EXPECT_EQ(minimum_degree_ordering(0, xadj, adj, {}, perm, invp), kMmdOk);
  EXPECT_EQ(perm[0], -7);
  EXPECT_EQ(invp[0], -9);
}

struct SmallCase {
  const char* name;
  Graph graph;
  // Largest accepted number of entries of L; -1: at most 0.8 x the natural order's.
  std::int64_t max_entries;
};

// The parameter is an index into small_cases(), so the graphs are built when a test runs and not
// at registration.
class MmdSmallGraphs : public ::testing::TestWithParam<int> {};

// Without fill, L has one entry per edge, hence 29 for the path of 30, 15 for the star and 9 * 8 /
// 2 = 36 for the complete graph.
std::vector<SmallCase> small_cases() {
  // Trees, cliques and disjoint unions of them are eliminated without fill.
  return {
      {"path", path(30), 29},
      {"star", star(16), 15},
      {"complete", complete(9), 36},
      {"disconnected", disconnected(), disconnected().edges()},
      {"isolated", from_edges(7, {}), 0},
      {"single", from_edges(1, {}), 0},
      {"grid10x10", test::grid_2d(10, 10), -1},
  };
}

TEST_P(MmdSmallGraphs, BijectionAndFillBound) {
  const SmallCase c = small_cases()[GetParam()];
  SCOPED_TRACE(c.name);
  // With delta > 0 nodes up to mindeg + delta share a pass, so a tree may get some fill;
  // the bound is then doubled.
  for (const int delta : {-1, 0, 1, 4}) {
    SCOPED_TRACE(delta);
    MmdControl control;
    control.delta = delta;
    const Ordering o = order(c.graph, control);
    ASSERT_EQ(o.rc, kMmdOk);
    expect_inverse_permutations(o.perm, o.invp);
    const std::int64_t l = test::strict_lower_entries(c.graph, o.perm);
    if (c.max_entries >= 0) {
      // For the path the limit is 29 at delta -1 and 0, and 58 at 1 and 4. A limit of 0 stays 0
      // when doubled.
      EXPECT_LE(l, delta > 0 ? 2 * c.max_entries : c.max_entries);
    } else {
      const std::int64_t nat = test::strict_lower_entries(c.graph, test::identity_order(c.graph.n));
      const std::int64_t ref = test::strict_lower_entries(c.graph, test::amd_reference_order(c.graph));
      // Ratios are tested in integers: l * 10 <= nat * 8 means at most 0.8 times the natural
      // order, and the next check allows at most 1.3 times AMD.
      EXPECT_LE(l * 10, nat * 8) << "mmd " << l << " natural " << nat;
      EXPECT_LE(l * 10, ref * 13) << "mmd " << l << " amd " << ref;
    }
  }
}

// The range is half open, 0 to 6, and must match the seven rows of small_cases(); a new row is not
// run until the bound grows.
INSTANTIATE_TEST_SUITE_P(Cases, MmdSmallGraphs, ::testing::Range(0, 7));

TEST(Mmd, TagResetsDoNotChangeTheOrdering) {
  // A tag bound just above n forces many marker resets; they must be invisible.
  for (const Graph& g : {test::grid_2d(9, 12), disconnected(), complete(6)}) {
    const Ordering reference = order(g);
    MmdControl tight;
    // n + 2 is the tightest bound these tests expect to be accepted; n + 1 is refused in
    // BadArgumentsAreRefused. The 9 x 12 grid has 108 nodes and so gets 110.
    tight.maxint = g.n + 2;
    const Ordering o = order(g, tight);
    ASSERT_EQ(o.rc, kMmdOk);
    EXPECT_EQ(o.perm, reference.perm);
  }
}

TEST(Mmd, UnsortedListsGiveTheOrderingOfTheSortedGraph) {
  const Graph g = test::grid_2d(8, 7);
  Graph shuffled = g;
  // xadj counts from 1, so v's list occupies the zero-based half-open range xadj[v-1] - 1 to
  // xadj[v] - 1. Reversing it changes the order of the entries but not the graph.
  for (int v = 1; v <= g.n; ++v)
    std::reverse(shuffled.adjncy.begin() + (g.xadj[v - 1] - 1), shuffled.adjncy.begin() + (g.xadj[v] - 1));
  EXPECT_EQ(order(shuffled).perm, order(g).perm);
}

TEST(Mmd, WorkCopyIsTheOnlyArrayWritten) {
  const Graph g = test::grid_2d(6, 5);
  const int n = g.n;
  // The elimination overwrites the adjacency it is given, so it works on a copy and g stays intact
  // for the comparison with order(g) at the end.
  std::vector<int> copy = g.adjncy;
  // One block of 4n entries is cut into four disjoint spans of n. The -5 filling makes a result
  // that depended on zeroed work space stand out.
  std::vector<int> w(4 * static_cast<std::size_t>(n), -5), perm(n), invp(n);
  const std::vector<int> xadj = g.xadj;
  const std::span<int> ws(w);
  const MmdWork work{ws.subspan(0, n), ws.subspan(n, n), ws.subspan(2 * n, n), ws.subspan(3 * n, n)};
  // This entry takes invp before perm, the reverse of minimum_degree_ordering; both are int spans,
  // so the compiler would not notice a swap.
  ASSERT_EQ(gepmmd_vandrix_(n, xadj, copy, {}, invp, perm, work), kMmdOk);
  EXPECT_EQ(xadj, g.xadj);
  expect_inverse_permutations(perm, invp);
  EXPECT_EQ(perm, order(g).perm);
}

TEST(Mmd, RandomGraphsGiveValidOrderings) {
  // Random sparse graphs with a few dense vertices and planted cliques exercise the storage
  // reuse of absorbed elements, mass elimination and supernode merging.
  std::uint64_t state = 12345;
  // A linear congruential step modulo 2^64, where unsigned wrap-around is well defined. The low
  // bits of such a generator repeat quickly, so the upper 31 are used. The result lies in 0 to
  // bound - 1, and bound must be positive. The fixed seed makes a failing trial repeatable.
  auto next = [&state](int bound) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<int>((state >> 33) % static_cast<std::uint64_t>(bound));
  };
  for (int trial = 0; trial < 60; ++trial) {
    const int n = 1 + next(150);
    std::vector<std::pair<int, int>> e;
    const int m = next(3 * n + 1);
    // Pairs may repeat or join a vertex to itself. The ordering refuses such lists, so from_edges
    // has to drop them for rc to be kMmdOk. The two arguments may be evaluated in either order,
    // which merely swaps the ends of an undirected edge.
    for (int k = 0; k < m; ++k) e.emplace_back(1 + next(n), 1 + next(n));
    for (int d = next(3); d > 0; --d) {
      const int hub = 1 + next(n);
      // Steps of 1 to 3 join the hub to roughly half of the vertices.
      for (int v = 1; v <= n; v += 1 + next(3)) e.emplace_back(hub, v);
    }
    for (int c = next(3); c > 0; --c) {
      const int first = 1 + next(n);
      const int size = 2 + next(6);
      // A clique of 2 to 7 nodes is cut off at n: with n = 10, first = 9 and size = 5, just the
      // edge 9-10 is added.
      for (int a = first; a < first + size && a <= n; ++a)
        for (int b = a + 1; b < first + size && b <= n; ++b) e.emplace_back(a, b);
    }
    const Graph g = from_edges(n, e);
    for (const int delta : {-1, 0, 2}) {
      MmdControl control;
      control.delta = delta;
      // Even trials use the default tag bound, odd ones the tight bound that forces marker resets.
      control.maxint = (trial % 2 == 0) ? kMmdMaxint : n + 2;
      const Ordering o = order(g, control);
      ASSERT_EQ(o.rc, kMmdOk) << "trial " << trial;
      expect_inverse_permutations(o.perm, o.invp);
    }
  }
}

struct BadGraph {
  const char* name;
  int n;
  std::vector<int> xadj, adjncy;
  int expected;
};

TEST(Mmd, BadGraphsAreRefused) {
  // The first row is asymmetric because 1 lists 2 and 2 lists 3, with neither listed back. The
  // last two rows fail on the arguments themselves: n = 3 needs four xadj entries and gets two,
  // and n = -1 is no size.
  const std::vector<BadGraph> cases = {
      {"asymmetric", 3, {1, 2, 3, 3}, {2, 3}, kMmdInvalidGraph},
      {"self loop", 2, {1, 3, 4}, {1, 2, 1}, kMmdInvalidGraph},
      {"out of range", 2, {1, 2, 3}, {3, 1}, kMmdInvalidGraph},
      {"zero entry", 2, {1, 2, 3}, {0, 1}, kMmdInvalidGraph},
      {"repeated neighbour", 2, {1, 3, 5}, {2, 2, 1, 1}, kMmdInvalidGraph},
      {"xadj(1) != 1", 2, {0, 1, 2}, {2, 1}, kMmdInvalidGraph},
      {"decreasing xadj", 3, {1, 3, 2, 4}, {2, 3, 1}, kMmdInvalidGraph},
      {"xadj beyond adjncy", 2, {1, 2, 9}, {2, 1}, kMmdInvalidGraph},
      {"3-cycle one way", 3, {1, 2, 3, 4}, {2, 3, 1}, kMmdInvalidGraph},
      {"short xadj", 3, {1, 1}, {}, kMmdInvalidArgument},
      {"negative n", -1, {1}, {}, kMmdInvalidArgument},
  };
  for (const BadGraph& c : cases) {
    SCOPED_TRACE(c.name);
    // Converting n = -1 directly to size_t would request an enormous vector, so it is clamped to 0
    // first.
    const std::size_t m = static_cast<std::size_t>(std::max(c.n, 0));
    std::vector<int> perm(m, 0), invp(m, 0);
    EXPECT_EQ(minimum_degree_ordering(c.n, c.xadj, c.adjncy, {}, perm, invp), c.expected);
  }
}

TEST(Mmd, BadArgumentsAreRefused) {
  const Graph g = path(6);
  const int n = g.n;
  std::vector<int> perm(n), invp(n), copy = g.adjncy, w(4 * n);
  const std::span<int> ws(w);
  const MmdWork work{ws.subspan(0, n), ws.subspan(n, n), ws.subspan(2 * n, n), ws.subspan(3 * n, n)};
  MmdControl small_tag;
  // For the path of 6 this is 7, one below the smallest bound accepted elsewhere in these tests.
  small_tag.maxint = n + 1;
  EXPECT_EQ(gepmmd_vandrix_(n, g.xadj, copy, small_tag, invp, perm, work), kMmdInvalidArgument);
  const MmdWork short_work{ws.subspan(0, n - 1), ws.subspan(n, n), ws.subspan(2 * n, n), ws.subspan(3 * n, n)};
  EXPECT_EQ(gepmmd_vandrix_(n, g.xadj, copy, {}, invp, perm, short_work), kMmdInvalidArgument);
  EXPECT_EQ(gepmmd_vandrix_(n, g.xadj, copy, {}, std::span<int>(invp).first(n - 1), perm, work), kMmdInvalidArgument);
}

TEST(Mmd, NumberingRefusesAnIncompleteElimination) {
  // Node 2 was never numbered (invp(2) >= 0): no permutation can be formed.
  std::vector<int> perm(3, 0), invp{-1, 0, -2};
  const std::vector<int> size{1, 1, 1};
  EXPECT_FALSE(mmdnum_vandrix_(3, perm, invp, size));
  // A merged node takes the number after its representative's.
  std::vector<int> p2(3, 0), q2{-2, -1, -3};
  // Size 0 marks node 1 as merged, and its entry -2 names node 2 as representative. Node 2 has
  // size 2 and number 1, so node 1 takes number 2, and node 3 keeps number 3.
  const std::vector<int> s2{0, 2, 1};
  ASSERT_TRUE(mmdnum_vandrix_(3, p2, q2, s2));
  EXPECT_EQ(p2, (std::vector<int>{2, 1, 3}));
  EXPECT_EQ(q2, (std::vector<int>{2, 1, 3}));
}

struct RealCase {
  const char* file;
  // The natural order of bcsstk16 is already a good banded order; the others are not.
  bool beats_natural;
};

class MmdRealMatrices : public ::testing::TestWithParam<RealCase> {};

TEST_P(MmdRealMatrices, FillWithinAFactorOfAmd) {
  const RealCase c = GetParam();
  const Graph g = test::graph_of_matrix(c.file);
  const std::int64_t ref = test::strict_lower_entries(g, test::amd_reference_order(g));
  const std::int64_t nat = test::strict_lower_entries(g, test::identity_order(g.n));
  for (const int delta : {0, 3}) {
    SCOPED_TRACE(delta);
    MmdControl control;
    control.delta = delta;
    const Ordering o = order(g, control);
    ASSERT_EQ(o.rc, kMmdOk);
    expect_inverse_permutations(o.perm, o.invp);
    const std::int64_t l = test::strict_lower_entries(g, o.perm);
    // At most 1.3 times the entries of AMD, for both delta values and for each matrix.
    EXPECT_LE(l * 10, ref * 13) << "mmd " << l << " amd " << ref;
    if (c.beats_natural) {
      EXPECT_LE(l * 2, nat) << "mmd " << l << " natural " << nat;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Collection, MmdRealMatrices,
                         ::testing::Values(RealCase{"bcsstk16.mtx", false}, RealCase{"1138_bus.mtx", true},
                                           RealCase{"nos6.mtx", true}),
                         [](const auto& info) {
                           // The part before the dot becomes the test name, such as nos6 for
                           // nos6.mtx, because GoogleTest accepts only letters, digits and
                           // underscores there.
                           const std::string s = info.param.file;
                           return s.substr(0, s.find('.'));
                         });

}  // namespace
}  // namespace vdx::nd
