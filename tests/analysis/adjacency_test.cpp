/*
 * Checks the builders that turn a 1-based CSR pattern into an undirected graph without self loops,
 * held as list starts in xadj and neighbours in adjncy. Hand-made patterns are compared with exact
 * lists, while random and real ones are reduced to sets of directed pairs and compared with a
 * simple set-based reference. Two wrappers size the output arrays, call a builder and trim the
 * result, and tests of array room or of the lower-level builders call those directly. Threaded
 * results are held to the sequential ones element by element, so the order inside a list counts as
 * well as its content.
 */
#include "analysis/adjacency.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/graphs.h"

namespace {

// The builders' results: graph_ok, graph_invalid_pattern, ...
using namespace vdx::analysis;

// A 1-based CSR pattern.
struct Pattern {
  // The row starts hold n + 1 values and the last is one past the final entry, so nnz() needs a
  // non-empty ia. An empty matrix is therefore ia = {1}, not an empty vector.
  int n = 0;
  std::vector<int> ia, ja;
  std::int64_t nnz() const { return ia.back() - 1; }
};

// The pattern of the listed (row, column) entries, rows sorted.
Pattern pattern_of(int n, std::vector<std::pair<int, int>> entries) {
  // Sorting the pairs orders them by row and then by column, so the columns can be appended
  // straight to ja. Repeated entries are kept.
  std::sort(entries.begin(), entries.end());
  Pattern p;
  p.n = n;
  p.ia.assign(static_cast<size_t>(n) + 1, 0);
  for (auto [r, c] : entries) {
    // The 1-based row r is counted at index r, the slot for the start of row r + 1, so the running
    // sum needs no shift. Entries in rows 1, 1, 2 with n = 2 give {0, 2, 1}, which becomes {1, 3,
    // 4}.
    ++p.ia[static_cast<size_t>(r)];
    p.ja.push_back(c);
  }
  // The first start must be set before the sum, which carries this 1 into every later row start.
  p.ia[0] = 1;
  for (int i = 0; i < n; ++i) p.ia[static_cast<size_t>(i) + 1] += p.ia[static_cast<size_t>(i)];
  return p;
}

Pattern pattern_of(const vdx::test::CsrMatrix& m) { return {m.n, m.ia, m.ja}; }

// One builder result. The status and length start at -1 so that a value never set stands out.
// Equality leaves out adj_length, but a successful graph has adjncy cut to that length, so a
// difference shows there.
struct Graph {
  int status = -1;
  std::vector<int> xadj, adjncy;
  std::int64_t adj_length = -1;
  bool operator==(const Graph& o) const { return status == o.status && xadj == o.xadj && adjncy == o.adjncy; }
};

using EdgeSet = std::set<std::pair<int, int>>;

// Reference: the directed pairs (i, j) and (j, i) of every off-diagonal entry (i, j) of B,
// where row i of B is row rowperm(i) of the pattern (the identity without rowperm).
EdgeSet reference_edges(const Pattern& p, const std::vector<int>* rowperm = nullptr) {
  EdgeSet edges;
  for (int i = 1; i <= p.n; ++i) {
    // The row r is where the entries are read, while i is the row number in B. The diagonal test
    // has to use i: after a permutation the entry that stood on the diagonal of the pattern is
    // usually an edge, and another entry may take its place.
    const int r = rowperm ? (*rowperm)[static_cast<size_t>(i) - 1] : i;
    for (int k = p.ia[static_cast<size_t>(r) - 1]; k < p.ia[static_cast<size_t>(r)]; ++k) {
      const int j = p.ja[static_cast<size_t>(k) - 1];
      if (j == i) continue;
      // Both directions go in, and the set absorbs the second copy when the pattern holds (i, j)
      // and (j, i) itself.
      edges.insert({i, j});
      edges.insert({j, i});
    }
  }
  return edges;
}

// The graph as directed pairs (v, w); a self loop or a repeated neighbour fails the test.
EdgeSet edges_of(const Graph& g) {
  EdgeSet edges;
  const int n = static_cast<int>(g.xadj.size()) - 1;
  EXPECT_EQ(g.xadj.front(), 1);
  for (int v = 1; v <= n; ++v) {
    for (int k = g.xadj[static_cast<size_t>(v) - 1]; k < g.xadj[static_cast<size_t>(v)]; ++k) {
      const int w = g.adjncy[static_cast<size_t>(k) - 1];
      EXPECT_NE(w, v) << "self loop at " << v;
      // The set alone would hide a repeated neighbour, so the result of the insertion is checked.
      EXPECT_TRUE(edges.insert({v, w}).second) << "neighbour " << w << " repeated in the list of " << v;
    }
  }
  return edges;
}

// Equal neighbours in a row pass this test; edges_of is what detects repeats.
bool lists_sorted(const Graph& g) {
  for (size_t v = 0; v + 1 < g.xadj.size(); ++v)
    if (!std::is_sorted(g.adjncy.begin() + (g.xadj[v] - 1), g.adjncy.begin() + (g.xadj[v + 1] - 1))) return false;
  return true;
}

// Graph of a symmetric or structurally symmetric kind; adjncy gets `room` entries (default:
// twice the entries, the most any pattern needs).
Graph symmetric_graph(const Pattern& p, int nproc, bool symmetric_storage, std::int64_t room = -1) {
  Graph g;
  // A negative room means the default. Tests pass an explicit value to find the exact limit at
  // which the builder gives up.
  if (room < 0) room = 2 * p.nnz();
  g.xadj.assign(static_cast<size_t>(p.n) + 1, -7);
  // The fill value -7 is no valid start or vertex, so a slot the builder skipped fails the
  // comparison. At least one element is allocated, so that a pattern without entries still hands
  // over a real array.
  g.adjncy.assign(static_cast<size_t>(std::max<std::int64_t>(room, 1)), -7);
  g.status = ladj_mod_vandrix_(p.n, nproc, p.ia.data(), p.ja.data(), g.xadj.data(), g.adjncy.data(), room,
                               symmetric_storage, &g.adj_length);
  // On success the unused tail is dropped, so that whole vectors can be compared. On failure
  // adj_length is left as the builder reported it, which may be the length it would need.
  if (g.status == graph_ok) g.adjncy.resize(static_cast<size_t>(g.adj_length));
  return g;
}

// Row i of B is row rowperm(i) of the pattern. The pattern of B comes back through bptr and bind
// when the caller passes them; otherwise it is dropped.
Graph unsymmetric_graph(const Pattern& p, const std::vector<int>& rowperm, std::vector<int>* bptr = nullptr,
                        std::vector<int>* bind = nullptr) {
  Graph g;
  const std::int64_t room = 2 * p.nnz();
  g.xadj.assign(static_cast<size_t>(p.n) + 1, -7);
  g.adjncy.assign(static_cast<size_t>(std::max<std::int64_t>(room, 1)), -7);
  std::vector<int> b_ptr(static_cast<size_t>(p.n) + 1), b_ind(static_cast<size_t>(std::max<std::int64_t>(p.nnz(), 1)));
  g.status = ladjun_vandrix_(p.n, p.ia.data(), p.ja.data(), rowperm.data(), g.xadj.data(), g.adjncy.data(), room,
                             b_ptr.data(), b_ind.data(), g.adj_length);
  if (g.status == graph_ok) g.adjncy.resize(static_cast<size_t>(g.adj_length));
  // Reordering rows keeps the number of entries, so B has as many as the pattern, and this removes
  // the one spare element of an empty pattern.
  b_ind.resize(static_cast<size_t>(p.nnz()));
  if (bptr) *bptr = b_ptr;
  if (bind) *bind = b_ind;
  return g;
}

// Hand-made patterns of the symmetric kinds with their exact graphs.
struct SymmetricCase {
  std::string name;
  int n;
  std::vector<std::pair<int, int>> entries;
  bool symmetric_storage;
  std::vector<int> xadj, adjncy;
};

// The table is a local static, built on first use, so it is ready when the suite below asks for it
// during static initialisation. The names become test names and must be unique and made of
// letters, digits and underscores.
const std::vector<SymmetricCase>& symmetric_cases() {
  static const std::vector<SymmetricCase> cases = {
      {"diagonal_upper", 4, {{1, 1}, {2, 2}, {3, 3}, {4, 4}}, true, {1, 1, 1, 1, 1}, {}},
      {"diagonal_full", 3, {{1, 1}, {2, 2}, {3, 3}}, false, {1, 1, 1, 1}, {}},
      // Entries (1,2) and (1,3): the list of 3 is (1), the list of 1 is (2, 3).
      {"two_entries_upper", 3, {{1, 1}, {1, 2}, {1, 3}, {2, 2}, {3, 3}}, true, {1, 3, 4, 5}, {2, 3, 1, 1}},
      // Lists: lower part (rows above holding v, increasing), then the row after its diagonal.
      {"upper",
       4,
       {{1, 1}, {1, 2}, {1, 4}, {2, 2}, {2, 3}, {3, 3}, {3, 4}, {4, 4}},
       true,
       {1, 3, 5, 7, 9},
       {2, 4, 1, 3, 2, 4, 1, 3}},
      {"upper_rows_without_diagonal",
       4,
       {{1, 2}, {1, 4}, {2, 3}, {3, 3}, {3, 4}},
       true,
       {1, 3, 5, 7, 9},
       {2, 4, 1, 3, 2, 4, 1, 3}},
      {"full_with_diagonals",
       4,
       {{1, 1}, {1, 2}, {1, 4}, {2, 1}, {2, 2}, {2, 3}, {3, 2}, {3, 3}, {3, 4}, {4, 1}, {4, 3}, {4, 4}},
       false,
       {1, 3, 5, 7, 9},
       {2, 4, 1, 3, 2, 4, 1, 3}},
      {"full_without_some_diagonals",
       4,
       {{1, 2}, {1, 4}, {2, 1}, {2, 2}, {2, 3}, {3, 2}, {3, 4}, {4, 1}, {4, 3}},
       false,
       {1, 3, 5, 7, 9},
       {2, 4, 1, 3, 2, 4, 1, 3}},
      // Structurally unsymmetric full storage: an entry without its mirror is mirrored, in front.
      {"full_unsymmetric",
       3,
       {{1, 1}, {1, 2}, {2, 2}, {2, 3}, {3, 1}, {3, 3}},
       false,
       {1, 3, 5, 7},
       {3, 2, 1, 3, 2, 1}},
  };
  return cases;
}

class SymmetricGraph : public ::testing::TestWithParam<SymmetricCase> {};

// The thread counts go past the order of these small matrices, so some runs have more threads than
// rows. The expected lists are the same for all of them.
TEST_P(SymmetricGraph, GivesTheExactListsAtEveryThreadCount) {
  const SymmetricCase& c = GetParam();
  const Pattern p = pattern_of(c.n, c.entries);
  for (int nproc : {1, 2, 3, 8}) {
    const Graph g = symmetric_graph(p, nproc, c.symmetric_storage);
    ASSERT_EQ(g.status, graph_ok) << "nproc " << nproc;
    EXPECT_EQ(g.xadj, c.xadj) << "nproc " << nproc;
    EXPECT_EQ(g.adjncy, c.adjncy) << "nproc " << nproc;
    EXPECT_EQ(g.adj_length, static_cast<std::int64_t>(c.adjncy.size()));
    EXPECT_EQ(edges_of(g), reference_edges(p));
  }
}

INSTANTIATE_TEST_SUITE_P(Patterns, SymmetricGraph, ::testing::ValuesIn(symmetric_cases()),
                         [](const auto& info) { return info.param.name; });

// With no rows the graph still has its one closing start, xadj = {1}.
TEST(SymmetricGraphSizes, EmptyMatrixGivesAnEmptyGraph) {
  const Pattern p = pattern_of(0, {});
  const Graph g = symmetric_graph(p, 3, true);
  EXPECT_EQ(g.status, graph_ok);
  EXPECT_EQ(g.xadj, std::vector<int>{1});
  EXPECT_EQ(g.adj_length, 0);
}

TEST(SymmetricGraphSizes, FitsExactlyTheComputedLength) {
  // Edges 1-2 and 1-3 each appear in two lists, so four places are needed: room 4 succeeds and
  // room 3 fails.
  const Pattern p = pattern_of(3, {{1, 1}, {1, 2}, {1, 3}, {2, 2}, {3, 3}});
  EXPECT_EQ(symmetric_graph(p, 1, true, 4).status, graph_ok);
  for (int nproc : {1, 4}) {
    const Graph g = symmetric_graph(p, nproc, true, 3);
    EXPECT_EQ(g.status, graph_short_array);
    EXPECT_EQ(g.adj_length, 4);  // what adjncy needs
  }
}

// Bad patterns give an error, never a write outside the arrays.
struct BadPattern {
  std::string name;
  int n;
  std::vector<int> ia, ja;
  bool symmetric_storage;
  int expected;
};

class SymmetricGraphRejects : public ::testing::TestWithParam<BadPattern> {};

TEST_P(SymmetricGraphRejects, BadPattern) {
  const BadPattern& c = GetParam();
  const Pattern p{c.n, c.ia, c.ja};
  for (int nproc : {1, 3}) {
    // The order may be -1 here, so it is clamped before it sizes xadj. The 64 places of adjncy are
    // far more than these patterns need, so a rejection cannot come from lack of room.
    std::vector<int> xadj(static_cast<size_t>(std::max(c.n, 0)) + 1), adjncy(64);
    EXPECT_EQ(ladj_mod_vandrix_(c.n, nproc, p.ia.data(), p.ja.data(), xadj.data(), adjncy.data(), 64,
                                c.symmetric_storage),
              c.expected)
        << "nproc " << nproc;
  }
}

// Most cases break one rule of the input: starts begin at 1 and do not decrease, and columns lie
// in 1..n and strictly increase. The last one depends on the storage: row 2 = {1, 2} is refused
// because upper storage allows nothing left of the diagonal.
INSTANTIATE_TEST_SUITE_P(
    Patterns, SymmetricGraphRejects,
    ::testing::Values(BadPattern{"negative_order", -1, {1}, {}, true, graph_invalid_argument},
                      BadPattern{"first_row_start_not_one", 2, {0, 2, 3}, {1, 2}, true, graph_invalid_pattern},
                      BadPattern{"decreasing_row_starts", 2, {1, 3, 2}, {1, 2}, true, graph_invalid_pattern},
                      BadPattern{"column_zero", 2, {1, 3, 4}, {0, 1, 2}, false, graph_invalid_pattern},
                      BadPattern{"column_beyond_n", 2, {1, 3, 4}, {1, 3, 2}, true, graph_invalid_pattern},
                      BadPattern{"repeated_column", 2, {1, 3, 4}, {2, 2, 2}, true, graph_invalid_pattern},
                      BadPattern{"decreasing_columns", 3, {1, 3, 4, 5}, {3, 2, 2, 3}, false, graph_invalid_pattern},
                      BadPattern{"entry_below_diagonal", 2, {1, 2, 4}, {1, 1, 2}, true, graph_invalid_pattern}),
    [](const auto& info) { return info.param.name; });

// Entries (1,2) and (2,1) each ask for the same edge, and the builder must merge them: one
// neighbour per list, not two.
TEST(UnsymmetricGraph, EntriesBothWaysGiveOneEdgeInEachList) {
  const Pattern p = pattern_of(2, {{1, 1}, {1, 2}, {2, 1}, {2, 2}});
  const Graph g = unsymmetric_graph(p, vdx::test::identity_order(2));
  ASSERT_EQ(g.status, graph_ok);
  EXPECT_EQ(g.xadj, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(g.adjncy, (std::vector<int>{2, 1}));
  EXPECT_EQ(g.adj_length, 2);
}

TEST(UnsymmetricGraph, RowPermutationAndRowsWithoutDiagonal) {
  // A: row 1 {1, 3}, row 2 {2}, row 3 {1, 2}; with rowperm (3, 1, 2) B has rows {1, 2}, {1, 3},
  // {2}: its diagonal (1, 1) is no graph entry and rows 2 and 3 lack their diagonal.
  const Pattern p = pattern_of(3, {{1, 1}, {1, 3}, {2, 2}, {3, 1}, {3, 2}});
  const std::vector<int> rowperm{3, 1, 2};
  std::vector<int> bptr, bind;
  const Graph g = unsymmetric_graph(p, rowperm, &bptr, &bind);
  ASSERT_EQ(g.status, graph_ok);
  EXPECT_EQ(bptr, (std::vector<int>{1, 3, 5, 6}));
  EXPECT_EQ(bind, (std::vector<int>{1, 2, 1, 3, 2}));
  // The entries of B off its diagonal are (1,2), (2,1), (2,3) and (3,2), so the edges are 1-2 and
  // 2-3 and the lists have lengths 1, 2 and 1.
  EXPECT_EQ(g.xadj, (std::vector<int>{1, 2, 4, 5}));
  EXPECT_EQ(g.adjncy, (std::vector<int>{2, 1, 3, 2}));
  EXPECT_EQ(edges_of(g), reference_edges(p, &rowperm));
}

TEST(UnsymmetricGraph, RandomPatternsMatchTheReference) {
  std::mt19937 rng(12345);
  for (int trial = 0; trial < 40; ++trial) {
    // The orders run from 1 to 9 and about 30 percent of the positions are filled, so small cases
    // with empty rows or missing diagonals are likely. The fixed seed makes a failing trial
    // repeatable.
    const int n = 1 + trial % 9;
    std::vector<std::pair<int, int>> entries;
    std::bernoulli_distribution keep(0.3);
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j)
        if (keep(rng)) entries.push_back({i, j});
    const Pattern p = pattern_of(n, entries);
    std::vector<int> rowperm = vdx::test::identity_order(n);
    std::shuffle(rowperm.begin(), rowperm.end(), rng);
    const Graph g = unsymmetric_graph(p, rowperm);
    ASSERT_EQ(g.status, graph_ok);
    EXPECT_TRUE(lists_sorted(g));
    EXPECT_EQ(edges_of(g), reference_edges(p, &rowperm)) << "trial " << trial;
    // The full-storage symmetric builder also gives the graph of A + A^T.
    const Graph s = symmetric_graph(p, 1 + trial % 4, false);
    ASSERT_EQ(s.status, graph_ok);
    EXPECT_EQ(edges_of(s), reference_edges(p)) << "trial " << trial;
  }
}

TEST(UnsymmetricGraph, RejectsAnInvalidRowPermutation) {
  const Pattern p = pattern_of(3, {{1, 1}, {2, 2}, {3, 3}});
  // The three vectors fail in different ways: a row used twice, an index below 1 and an index
  // above n.
  for (const std::vector<int>& rowperm :
       {std::vector<int>{1, 1, 2}, std::vector<int>{0, 1, 2}, std::vector<int>{1, 2, 4}}) {
    EXPECT_EQ(unsymmetric_graph(p, rowperm).status, graph_invalid_permutation);
  }
}

TEST(UnsymmetricGraph, RejectsUnsortedRowsAndShortArrays) {
  const Pattern unsorted{2, {1, 3, 4}, {2, 1, 2}};
  EXPECT_EQ(unsymmetric_graph(unsorted, vdx::test::identity_order(2)).status, graph_invalid_pattern);
  const Pattern p = pattern_of(2, {{1, 2}, {2, 1}});
  std::vector<int> xadj(3), adjncy(4);
  std::int64_t length = -1;
  // The room is judged before merging: two off-diagonal entries, each as (i, j) and (j, i), ask
  // for 4 places, so 3 is refused although the finished graph fills only 2.
  EXPECT_EQ(kg_diafree_adjnodia_vandrix_(2, p.ia.data(), p.ja.data(), xadj.data(), adjncy.data(), 3, length),
            graph_short_array);
  EXPECT_EQ(length, 4);  // room for the row and column entries of both vertices
  EXPECT_EQ(kg_diafree_adjnodia_vandrix_(2, p.ia.data(), p.ja.data(), xadj.data(), adjncy.data(), 4, length),
            graph_ok);
  // After merging, each vertex has the other as its single neighbour, so the length returned on
  // success is smaller than the room demanded.
  EXPECT_EQ(length, 2);
}

TEST(DiagonalFreeGraph, EveryRowWithItsDiagonalMatchesTheGeneralForm) {
  const Pattern p = pattern_of(4, {{1, 1}, {1, 3}, {2, 2}, {3, 3}, {3, 4}, {4, 1}, {4, 4}});
  // Seven entries, four of them diagonal, give 2 * 7 - 4 = 10 places. The general form is given
  // the full 14, since it cannot count on a diagonal in each row.
  const std::int64_t room = 2 * p.nnz() - p.n;  // the diagonals need no room
  std::vector<int> xadj(5), adjncy(static_cast<size_t>(room)), xadj2(5), adjncy2(static_cast<size_t>(2 * p.nnz()));
  std::int64_t length = -1, length2 = -1;
  ASSERT_EQ(kg_diafree_adj_vandrix_(4, p.ia.data(), p.ja.data(), xadj.data(), adjncy.data(), room, length), graph_ok);
  ASSERT_EQ(kg_diafree_adjnodia_vandrix_(4, p.ia.data(), p.ja.data(), xadj2.data(), adjncy2.data(), 2 * p.nnz(),
                                         length2),
            graph_ok);
  // Vertex 2 has just its diagonal entry, so its list is empty and two neighbouring starts are
  // both 3.
  EXPECT_EQ(xadj, (std::vector<int>{1, 3, 3, 5, 7}));
  EXPECT_EQ(xadj, xadj2);
  // This has to stop the test on a mismatch, because the comparison below reads length elements
  // from a vector of six.
  ASSERT_EQ(length, 6);
  EXPECT_EQ(length, length2);
  EXPECT_TRUE(std::equal(adjncy.begin(), adjncy.begin() + length, adjncy2.begin()));
  EXPECT_TRUE(std::equal(adjncy.begin(), adjncy.begin() + length, std::vector<int>{3, 4, 1, 4, 1, 3}.begin()));
}

// Row 2 holds only column 1. The room of 8 exceeds twice the three entries, so the missing
// diagonal is what causes the rejection.
TEST(DiagonalFreeGraph, RowWithoutDiagonalIsRejectedWhereEveryRowMustHoldOne) {
  const Pattern p = pattern_of(2, {{1, 1}, {1, 2}, {2, 1}});
  std::vector<int> xadj(3), adjncy(8);
  std::int64_t length = -1;
  EXPECT_EQ(kg_diafree_adj_vandrix_(2, p.ia.data(), p.ja.data(), xadj.data(), adjncy.data(), 8, length),
            graph_invalid_pattern);
}

TEST(RowPermutedPattern, CopiesRowsInTheGivenOrderOnlyWithFlagOne) {
  const Pattern p = pattern_of(3, {{1, 1}, {1, 3}, {2, 2}, {3, 1}, {3, 2}});
  const std::vector<int> rowperm{2, 3, 1};
  std::vector<int> ia2(4, -5), ja2(5, -5);
  // With flag 0 the call succeeds but leaves both outputs alone, so the -5 fill must survive; a
  // caller cannot take graph_ok as a sign that they were written.
  EXPECT_EQ(perm_str_vandrix_(3, p.ia.data(), p.ja.data(), ia2.data(), ja2.data(), 0, rowperm.data()), graph_ok);
  EXPECT_EQ(ia2, std::vector<int>(4, -5));
  EXPECT_EQ(ja2, std::vector<int>(5, -5));
  EXPECT_EQ(perm_str_vandrix_(3, p.ia.data(), p.ja.data(), ia2.data(), ja2.data(), 1, rowperm.data()), graph_ok);
  // B takes rows 2, 3 and 1 of the pattern, that is {2}, {1, 2} and {1, 3}; lengths 1, 2 and 2
  // give the starts 1, 2, 4, 6.
  EXPECT_EQ(ia2, (std::vector<int>{1, 2, 4, 6}));
  EXPECT_EQ(ja2, (std::vector<int>{2, 1, 2, 1, 3}));
}

TEST(StrictlyUpperGraph, MirrorsOnlyTheEntriesAboveTheDiagonal) {
  // Entries (2,1) and (3,1) and the diagonal are ignored; (1,2) and (2,3) give edges 1-2, 2-3.
  const Pattern p = pattern_of(3, {{1, 1}, {1, 2}, {2, 1}, {2, 3}, {3, 1}, {3, 3}});
  std::vector<int> xadj(4), adjncy(12);
  std::int64_t length = -1;
  // Unlike the upper-storage builder, which rejects an entry below the diagonal, this one accepts
  // such a pattern and skips the entry.
  ASSERT_EQ(ladj_vandrix_(3, p.ia.data(), p.ja.data(), xadj.data(), adjncy.data(), 12, &length), graph_ok);
  EXPECT_EQ(xadj, (std::vector<int>{1, 2, 4, 5}));
  adjncy.resize(static_cast<size_t>(length));
  EXPECT_EQ(adjncy, (std::vector<int>{2, 1, 3, 2}));
}

// Real matrices: the threaded builders give exactly the sequential graph.
TEST(AdjacencyThreaded, UpperStorageEqualsSequentialOnBcsstk16) {
  const Pattern p = pattern_of(vdx::test::read_matrix_market(vdx::test::matrix_path("bcsstk16.mtx"), true));
  const Graph sequential = symmetric_graph(p, 1, true);
  ASSERT_EQ(sequential.status, graph_ok);
  EXPECT_TRUE(lists_sorted(sequential));
  EXPECT_EQ(edges_of(sequential), reference_edges(p));
  // The comparison covers the order within the lists too, so a threaded build that found the right
  // edges in another order would fail.
  for (int nproc : {3, 8}) EXPECT_TRUE(symmetric_graph(p, nproc, true) == sequential) << "nproc " << nproc;
  // The full pattern of the same matrix gives the same graph.
  const Pattern full = pattern_of(vdx::test::read_matrix_market(vdx::test::matrix_path("bcsstk16.mtx"), false));
  for (int nproc : {1, 3, 8}) EXPECT_TRUE(symmetric_graph(full, nproc, false) == sequential) << "nproc " << nproc;
}

TEST(AdjacencyThreaded, FullStorageOfAnUnsymmetricPatternEqualsSequentialOnWest0479) {
  const Pattern p = pattern_of(vdx::test::read_matrix_market(vdx::test::matrix_path("west0479.mtx"), false));
  // The lists are not tested for sorting here: an entry without its mirror puts its neighbour in
  // front of the row's own columns, as in the hand-made full_unsymmetric case, where the list of 1
  // is (3, 2).
  const Graph sequential = symmetric_graph(p, 1, false);
  ASSERT_EQ(sequential.status, graph_ok);
  EXPECT_EQ(edges_of(sequential), reference_edges(p));
  for (int nproc : {3, 8}) EXPECT_TRUE(symmetric_graph(p, nproc, false) == sequential) << "nproc " << nproc;
  // The unsymmetric builder with a row permutation gives the graph of B + B^T.
  std::vector<int> rowperm = vdx::test::identity_order(p.n);
  std::shuffle(rowperm.begin(), rowperm.end(), std::mt19937(7));
  const Graph g = unsymmetric_graph(p, rowperm);
  ASSERT_EQ(g.status, graph_ok);
  // The unsymmetric builder, in contrast, must deliver increasing lists even for a pattern without
  // symmetry.
  EXPECT_TRUE(lists_sorted(g));
  EXPECT_EQ(edges_of(g), reference_edges(p, &rowperm));
}

}  // namespace
