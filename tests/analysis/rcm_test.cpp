/*
 * Checks two orderings of sparse graphs, reverse Cuthill-McKee and nested dissection, along with
 * the level-structure routines that work on the same arrays. The wrappers rcm and
 * nested_dissection allocate the workspaces, call the library and return its status with a
 * permutation, which the tests compare with hand-derived ones or measure with bandwidth and
 * profile. Node numbers and the values in xadj and adjncy are 1-based, so they are lowered by one
 * before indexing a vector without a spare entry. The library gets writable pointers into the
 * graph, so several tests copy it before the call and compare afterwards.
 */
#include "analysis/rcm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "analysis/adjacency.h"
#include "support/graphs.h"

namespace {

using vdx::analysis::graph_invalid_pattern;
using vdx::analysis::graph_ok;

using namespace vdx::test;

// Result of one ordering call: perm[k - 1] is the node placed at position k. Both wrappers replace
// the initial status with the library's return code.
struct Ordering {
  int status = -1;
  std::vector<int> perm;
};

// The level starts get n + 1 entries because a graph can have as many levels as nodes, as a path
// does from its end, plus one closing pointer.
Ordering rcm(Graph& g) {
  Ordering o;
  o.perm.assign(static_cast<size_t>(g.n), 0);
  std::vector<int> mask(static_cast<size_t>(g.n)), level_start(static_cast<size_t>(g.n) + 1);
  o.status = genrcmvandrix_(g.n, g.xadj.data(), g.adjncy.data(), o.perm.data(), mask.data(), level_start.data());
  return o;
}

// Needs one more work array than rcm, with room for all n nodes listed level by level.
Ordering nested_dissection(Graph& g) {
  Ordering o;
  o.perm.assign(static_cast<size_t>(g.n), 0);
  std::vector<int> mask(static_cast<size_t>(g.n)), level_start(static_cast<size_t>(g.n) + 1),
      level_nodes(static_cast<size_t>(g.n));
  // Here mask comes before perm, the opposite of genrcmvandrix_. Both are int pointers, so
  // exchanging them would still compile.
  o.status = genndvandrix_(g.n, g.xadj.data(), g.adjncy.data(), mask.data(), o.perm.data(), level_start.data(),
                           level_nodes.data());
  return o;
}

// max |position(v) - position(w)| over the edges, positions from perm (identity without it).
int bandwidth(const Graph& g, const std::vector<int>* perm = nullptr) {
  std::vector<int> position(static_cast<size_t>(g.n) + 1);
  // Inverts the permutation: perm lists nodes by position, while the edge loop needs positions by
  // node. For {4, 2, 1, 3} this gives positions 3, 2, 4, 1 to nodes 1 to 4; on the path 1-2-3-4
  // the edge 3-4 then spans 4 - 1 = 3, the bandwidth. Entry 0 stays unused.
  for (int k = 1; k <= g.n; ++k) position[static_cast<size_t>(perm ? (*perm)[static_cast<size_t>(k) - 1] : k)] = k;
  int width = 0;
  for (int v = 1; v <= g.n; ++v)
    for (int k = g.xadj[static_cast<size_t>(v) - 1]; k < g.xadj[static_cast<size_t>(v)]; ++k)
      width = std::max(width, std::abs(position[static_cast<size_t>(v)] -
                                       position[static_cast<size_t>(g.adjncy[static_cast<size_t>(k) - 1])]));
  return width;
}

// The envelope: the sum over positions k of k - (the smallest position among the neighbours
// of the node at k), counting only neighbours placed before k.
std::int64_t profile(const Graph& g, const std::vector<int>* perm = nullptr) {
  std::vector<int> position(static_cast<size_t>(g.n) + 1);
  for (int k = 1; k <= g.n; ++k) position[static_cast<size_t>(perm ? (*perm)[static_cast<size_t>(k) - 1] : k)] = k;
  // The sum is 64-bit because it can grow to n(n - 1)/2, beyond int for large graphs.
  std::int64_t sum = 0;
  for (int v = 1; v <= g.n; ++v) {
    // Starting from the node's own position makes neighbours placed later, and nodes without
    // neighbours, contribute 0. On the path 1-2-3-4 with order {4, 2, 1, 3} the terms are 0, 0, 1
    // and 3, so the profile is 4, against 3 in natural order.
    int first = position[static_cast<size_t>(v)];
    for (int k = g.xadj[static_cast<size_t>(v) - 1]; k < g.xadj[static_cast<size_t>(v)]; ++k)
      first = std::min(first, position[static_cast<size_t>(g.adjncy[static_cast<size_t>(k) - 1])]);
    sum += position[static_cast<size_t>(v)] - first;
  }
  return sum;
}

// A star 1-{2,3,4} with a tail 2-5, and isolated nodes 6 and 7.
Graph star_with_tail() { return from_edges(7, {{1, 2}, {1, 3}, {1, 4}, {2, 5}}); }

// One graph with the exact permutations expected from the two orderings.
struct OrderCase {
  std::string name;
  Graph graph;
  std::vector<int> rcm, nd;
};

class LevelStructureOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(LevelStructureOrder, GivesTheExpectedPermutationAndRestoresTheGraph) {
  // The parameter is copied because it is shared and constant, while both orderings need a
  // writable graph.
  OrderCase c = GetParam();
  const Graph original = c.graph;
  const Ordering r = rcm(c.graph);
  ASSERT_EQ(r.status, graph_ok);
  EXPECT_EQ(r.perm, c.rcm);
  EXPECT_EQ(c.graph.xadj, original.xadj);
  // Runs on the graph that rcm has just used, so a pointer array left modified by the first
  // ordering would also disturb this one.
  const Ordering d = nested_dissection(c.graph);
  ASSERT_EQ(d.status, graph_ok);
  EXPECT_EQ(d.perm, c.nd);
  EXPECT_EQ(c.graph.xadj, original.xadj);
  EXPECT_EQ(c.graph.adjncy, original.adjncy);
}

// The two orderings reverse over different ranges. Reverse Cuthill-McKee reverses inside each
// component and leaves the components in order, so the edgeless graph gives {1, 2, 3}; nested
// dissection reverses the complete list, giving {3, 2, 1}. The last function turns the name field
// into the test name, so names must be unique and contain only characters valid there.
INSTANTIATE_TEST_SUITE_P(
    Graphs, LevelStructureOrder,
    ::testing::Values(
        // Node 1 already has as many levels as nodes: it stays the root; 1, 2, 3, 4 reversed.
        // Nested dissection: the middle level {3}, then {1, 2} and {4}, reversed.
        OrderCase{"path_of_4", path(4), {4, 3, 2, 1}, {4, 2, 1, 3}},
        // Separator {3} first, then {1, 2} and {4, 5} as a whole, all reversed.
        OrderCase{"path_of_5", path(5), {5, 4, 3, 2, 1}, {5, 4, 2, 1, 3}},
        // Components 1-3 and 2-4 and the isolated 5 keep their order (the component of node 1 first).
        OrderCase{"two_components_and_an_isolated_node",
                  from_edges(5, {{1, 3}, {2, 4}}),
                  {3, 1, 4, 2, 5},
                  {5, 4, 2, 3, 1}},
        OrderCase{"edgeless", from_edges(3, {}), {1, 2, 3}, {3, 2, 1}},
        // The root moves from 1 to the far end 5 (four levels); the candidate 3 of the last
        // level gives no more levels, so 5 stays. From 5: 5, 2, 1, then 3 and 4 (equal
        // degrees keep adjacency order), reversed; the isolated nodes follow. Nested dissection:
        // the middle level {1} of that structure, then {2, 5}, {3}, {4}, {6}, {7}, reversed.
        OrderCase{"star_with_tail", star_with_tail(), {4, 3, 1, 2, 5, 6, 7}, {7, 6, 4, 3, 5, 2, 1}}),
    [](const auto& info) { return info.param.name; });

// Nodes 6 and 7 are unreachable from the root, so only the first five entries of level_nodes are
// compared.
TEST(LevelStructure, RootedLevelsAndPseudoPeripheralRoot) {
  Graph g = star_with_tail();
  std::vector<int> mask(7, 1), level_start(8, 0), level_nodes(7, 0);
  int nlvl = 0;
  rootlsvandrix_(1, g.xadj.data(), g.adjncy.data(), mask.data(), nlvl, level_start.data(), level_nodes.data());
  EXPECT_EQ(nlvl, 3);
  // Level k occupies level_nodes from level_start(k) up to level_start(k + 1) - 1. The levels {1},
  // {2, 3, 4}, {5} therefore start at 1, 2 and 5, and the closing pointer is 6.
  EXPECT_EQ(std::vector<int>(level_start.begin(), level_start.begin() + 4), (std::vector<int>{1, 2, 5, 6}));
  EXPECT_EQ(std::vector<int>(level_nodes.begin(), level_nodes.begin() + 5), (std::vector<int>{1, 2, 3, 4, 5}));
  // The search must leave the mask as it found it; the next call reuses it and would miss nodes
  // still marked as visited.
  EXPECT_EQ(mask, std::vector<int>(7, 1));

  // The root is both input and output, and the returned levels belong to the final root. Node 5
  // gives {5}, {2}, {1}, {3, 4}, one level more than node 1.
  int root = 1;
  fnrootvandrix_(root, g.xadj.data(), g.adjncy.data(), mask.data(), nlvl, level_start.data(), level_nodes.data());
  EXPECT_EQ(root, 5);
  EXPECT_EQ(nlvl, 4);
  EXPECT_EQ(std::vector<int>(level_start.begin(), level_start.begin() + 5), (std::vector<int>{1, 2, 3, 4, 6}));
  EXPECT_EQ(std::vector<int>(level_nodes.begin(), level_nodes.begin() + 5), (std::vector<int>{5, 2, 1, 3, 4}));
  EXPECT_EQ(mask, std::vector<int>(7, 1));
}

TEST(LevelStructure, DegreesCountMaskedNeighboursOfTheComponent) {
  Graph g = star_with_tail();
  const std::vector<int> xadj = g.xadj;
  // Masking out node 3 lowers the degree of node 1 from 3 to 2. The -1 fill tells a node that was
  // never visited from one of degree 0: it survives for the masked node 3 and for 6 and 7, which
  // are unmasked but not connected to node 1.
  std::vector<int> mask{1, 1, 0, 1, 1, 1, 1}, deg(7, -1), level_nodes(7, 0);
  int ccsize = 0;
  degreevandrix_(1, g.xadj.data(), g.adjncy.data(), mask.data(), deg.data(), ccsize, level_nodes.data());
  EXPECT_EQ(ccsize, 4);  // node 3 is excluded
  EXPECT_EQ(std::vector<int>(level_nodes.begin(), level_nodes.begin() + 4), (std::vector<int>{1, 2, 4, 5}));
  EXPECT_EQ(deg, (std::vector<int>{2, 2, -1, 1, 1, -1, -1}));
  EXPECT_EQ(g.xadj, xadj);
}

// Rooted at node 1 the path has five levels of one node each, so the third level is the separator.
TEST(LevelStructure, SeparatorOfAPathIsItsMiddleNode) {
  Graph g = path(5);
  const std::vector<int> xadj = g.xadj;
  std::vector<int> mask(5, 1), sep(5, 0), level_start(6), level_nodes(5);
  int nsep = 0;
  fndsepvandrix_(1, g.xadj.data(), g.adjncy.data(), mask.data(), nsep, sep.data(), level_start.data(),
                 level_nodes.data());
  EXPECT_EQ(nsep, 1);
  EXPECT_EQ(sep[0], 3);
  // The separator node stays masked out while the others return to 1, which leaves {1, 2} and {4,
  // 5} as separate components for later searches.
  EXPECT_EQ(mask, (std::vector<int>{1, 1, 0, 1, 1}));
  EXPECT_EQ(g.xadj, xadj);
}

TEST(LevelStructure, ReverseAndSingleNodeComponent) {
  std::vector<int> perm{1, 2, 3, 4, 5};
  // Only the first four entries are reversed; the fifth shows that the length argument is
  // respected.
  revrsevandrix_(4, perm.data());
  EXPECT_EQ(perm, (std::vector<int>{4, 3, 2, 1, 5}));
  Graph g = from_edges(2, {});
  std::vector<int> mask(2, 1), out(2, 0), deg(2, 0);
  int ccsize = 0;
  // The component is written from the start of out, not at the index of its root, so node 2 lands
  // in out[0]. Numbered nodes have their mask cleared, unlike in rootlsvandrix_, and node 1 keeps
  // its 1 because it belongs to another component.
  rcmvandrix_(2, g.xadj.data(), g.adjncy.data(), mask.data(), out.data(), ccsize, deg.data());
  EXPECT_EQ(ccsize, 1);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(mask, (std::vector<int>{1, 0}));
}

TEST(ReverseCuthillMcKee, ReducesTheBandwidthOfAScrambledBandedMatrix) {
  // Before relabelling, node i is joined to i + 1 up to i + 4, so a numbering of bandwidth 4 is
  // known to exist.
  constexpr int n = 400, half_band = 4;
  std::vector<int> scramble(n);
  std::iota(scramble.begin(), scramble.end(), 1);
  std::shuffle(scramble.begin(), scramble.end(), std::mt19937(2024));
  std::vector<std::pair<int, int>> edges;
  for (int i = 1; i <= n; ++i)
    for (int j = i + 1; j <= std::min(n, i + half_band); ++j)
      edges.push_back({scramble[static_cast<size_t>(i) - 1], scramble[static_cast<size_t>(j) - 1]});
  Graph g = from_edges(n, edges);
  const int scrambled = bandwidth(g);
  const Ordering o = rcm(g);
  ASSERT_EQ(o.status, graph_ok);
  // This must stop the test on failure, since bandwidth uses the entries of perm as indices
  // without a range check.
  ASSERT_TRUE(vdx::test::is_bijection(o.perm));
  const int ordered = bandwidth(g, &o.perm);
  EXPECT_GT(scrambled, 10 * half_band);
  // Levels grown from an end of the band hold at most 4 nodes, and an edge joins nodes of the same
  // or adjacent levels. Two such levels cover 8 positions, which keeps the result within 2 *
  // half_band.
  EXPECT_LE(ordered, 2 * half_band) << "scrambled bandwidth " << scrambled;
}

TEST(LevelStructureOrders, GiveBijectionsOnRealMatrices) {
  for (const char* name : {"bcsstk16.mtx", "west0479.mtx"}) {
    Graph g = vdx::test::graph_of_matrix(name);
    // Taken before either ordering runs, so the comparisons at the end of the loop cover both
    // calls.
    const Graph original = g;
    const Ordering r = rcm(g);
    ASSERT_EQ(r.status, graph_ok) << name;
    EXPECT_TRUE(vdx::test::is_bijection(r.perm)) << name;
    // The envelope is below that of a random order.
    std::vector<int> random_order(static_cast<size_t>(g.n));
    std::iota(random_order.begin(), random_order.end(), 1);
    std::shuffle(random_order.begin(), random_order.end(), std::mt19937(99));
    EXPECT_LT(profile(g, &r.perm), profile(g, &random_order))
        << name << ": natural " << profile(g) << ", reverse Cuthill-McKee " << profile(g, &r.perm);
    const Ordering d = nested_dissection(g);
    ASSERT_EQ(d.status, graph_ok) << name;
    EXPECT_TRUE(vdx::test::is_bijection(d.perm)) << name;
    EXPECT_EQ(g.xadj, original.xadj) << name;
    EXPECT_EQ(g.adjncy, original.adjncy) << name;
  }
}

TEST(NestedDissection, FirstSeparatorOfAGridComesLastAndSplitsIt) {
  constexpr int side = 9, n = side * side;
  Graph g = vdx::test::grid_2d(side, side);
  const Ordering d = nested_dissection(g);
  ASSERT_EQ(d.status, graph_ok);
  ASSERT_TRUE(vdx::test::is_bijection(d.perm));
  // From corner 1 the pseudo-peripheral node is a corner; the middle level of its 17 levels is
  // an anti-diagonal of 9 nodes, which disconnects the grid.
  std::vector<char> removed(static_cast<size_t>(n) + 1, 0);
  // The whole order is reversed, so the separator found first fills the last 9 places, 0-based 72
  // to 80.
  for (int k = n - side; k < n; ++k) removed[static_cast<size_t>(d.perm[static_cast<size_t>(k)])] = 1;
  // The first node of the order cannot be in the separator, because perm is a bijection and index
  // 0 lies outside that tail.
  std::vector<int> stack{d.perm[0]};
  std::vector<char> seen(static_cast<size_t>(n) + 1, 0);
  seen[static_cast<size_t>(d.perm[0])] = 1;
  int reached = 0;
  while (!stack.empty()) {
    const int v = stack.back();
    stack.pop_back();
    ++reached;
    for (int k = g.xadj[static_cast<size_t>(v) - 1]; k < g.xadj[static_cast<size_t>(v)]; ++k) {
      const int w = g.adjncy[static_cast<size_t>(k) - 1];
      if (!removed[static_cast<size_t>(w)] && !seen[static_cast<size_t>(w)]) {
        // Marking on push rather than on pop puts a node on the stack once, so reached counts
        // nodes and not paths to them.
        seen[static_cast<size_t>(w)] = 1;
        stack.push_back(w);
      }
    }
  }
  // Without the separator 72 nodes remain, 36 on each side of the anti-diagonal. Reaching all 72
  // would mean the graph is still connected.
  EXPECT_LT(reached, n - side);
}

TEST(LevelStructureOrders, RejectABadGraphWithoutTouchingIt) {
  struct Bad {
    int n;
    std::vector<int> xadj, adjncy;
  };
  // In turn: pointers that start at 0 instead of 1, pointers that decrease from 3 to 2, a
  // neighbour 3 above n = 2, and a neighbour 0 below 1.
  for (Bad b : {Bad{2, {0, 2, 3}, {2, 1}}, Bad{2, {1, 3, 2}, {2, 1}}, Bad{2, {1, 2, 3}, {3, 1}},
                Bad{2, {1, 2, 3}, {0, 1}}}) {
    const Bad original = b;
    // The -9 fill shows any write to perm, which both calls share and which is checked after the
    // second.
    std::vector<int> perm(2, -9), mask(2, -9), level_start(3, -9), level_nodes(2, -9);
    EXPECT_EQ(genrcmvandrix_(b.n, b.xadj.data(), b.adjncy.data(), perm.data(), mask.data(), level_start.data()),
              graph_invalid_pattern);
    EXPECT_EQ(genndvandrix_(b.n, b.xadj.data(), b.adjncy.data(), mask.data(), perm.data(), level_start.data(),
                            level_nodes.data()),
              graph_invalid_pattern);
    EXPECT_EQ(perm, std::vector<int>(2, -9));
    EXPECT_EQ(b.xadj, original.xadj);
  }
  // An empty graph is valid and needs only the single pointer 1; the other arrays may be null.
  std::vector<int> xadj{1};
  EXPECT_EQ(genrcmvandrix_(0, xadj.data(), nullptr, nullptr, nullptr, nullptr), graph_ok);
}

}  // namespace
