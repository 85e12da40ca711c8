// The nested-dissection services with subdomain lists: ordering, domain pairs, separator
// marks, the second run with fewer subdomains, option words and degenerate graphs.
#include "nd/metis_interim.h"
#include "nd/nd_sequential.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <vector>

#include "support/graphs.h"

namespace {

using vdx::nd::nd_invalid_input;
using vdx::nd::nd_ok;

using namespace vdx::test;

auto seq_sep() { return &::METIS41VANDRIX_NodeND_vandrix_sep; }
auto par() { return &::METIS41PARALLELVANDRIX_NodeND_vandrix; }

struct Result {
  std::vector<int> perm, iperm, ddist, sepmarks;
  int nd = -1, error = -1, request = 0, k = 0, status = -1;
};

Result run_sequential(const Graph& g, int request, int k, const int* options = nullptr) {
  Result r;
  r.request = request;
  r.k = k;
  r.perm.assign(g.n, 0);
  r.iperm.assign(g.n, 0);
  r.sepmarks.assign(g.n, 7);
  r.ddist.assign(2 * std::max(1, vdx::nd::domain_slots(request)) + 1, 555);  // one guard entry
  r.status = seq_sep()(g.n, g.xadj.data(), g.adjncy.data(), g.base, options, r.perm.data(),
                                               r.iperm.data(), r.request, r.ddist.data(), r.nd, r.error, r.k,
                                               r.sepmarks.data());
  return r;
}

// perm and iperm are inverse bijections of base..base+n-1 (perm read as absolute values).
void expect_inverse_bijection(const Result& r, int n, int base) {
  ASSERT_EQ(static_cast<int>(r.perm.size()), n);
  vdx::test::expect_inverse_permutations(r.perm, r.iperm, base, true);
}

// The domain pairs of the result (see vdx::test::check_domains).
std::vector<int> check_domains(const Graph& g, const Result& r) {
  return vdx::test::check_domains(g, r.iperm, r.ddist.data(), r.nd);
}

// Entries behind the packed pairs are -1 up to 2*P; the guard entry behind stays.
void expect_packed_tail(const Result& r, int slots) {
  for (int i = 2 * r.nd; i < 2 * slots; ++i) EXPECT_EQ(r.ddist[i], -1) << "entry " << i;
  EXPECT_EQ(r.ddist[2 * slots], 555) << "written past 2*P entries";
}

TEST(MetisContract, GridDomainPairsAreConsistent) {
  const Graph g = vdx::test::grid_2d(30, 30);
  for (int request : {2, 4, 8}) {
    SCOPED_TRACE(request);
    const Result r = run_sequential(g, request, 1);
    EXPECT_EQ(r.status, nd_ok);
    EXPECT_EQ(r.error, nd_ok);
    EXPECT_EQ(r.k, 1);
    EXPECT_EQ(r.request, request);  // k = 1: no second run
    expect_inverse_bijection(r, g.n, 1);
    EXPECT_GE(r.nd, 2);
    EXPECT_LE(r.nd, request);
    check_domains(g, r);
    expect_packed_tail(r, request);
  }
}

// With k equal to the request the marked separators are exactly the vertices between and
// after the domains; with numbering 1 perm carries them negated.
TEST(MetisContract, SeparatorMarksAreTheVerticesOutsideTheDomains) {
  const Graph g = vdx::test::grid_2d(40, 40);
  for (int request : {2, 4, 8}) {
    SCOPED_TRACE(request);
    const Result r = run_sequential(g, request, request);
    ASSERT_EQ(r.status, nd_ok);
    ASSERT_EQ(r.nd, request);  // no second run
    EXPECT_EQ(r.k, request);
    expect_inverse_bijection(r, g.n, 1);
    const std::vector<int> domain_of_pos = check_domains(g, r);
    int outside = 0;
    for (int pos = 0; pos < g.n; ++pos) {
      const int v = std::abs(r.perm[pos]) - 1;
      const bool in_domain = domain_of_pos[pos] >= 0;
      outside += !in_domain;
      EXPECT_EQ(r.sepmarks[v] != 0, !in_domain) << "position " << pos;
      EXPECT_EQ(r.perm[pos] < 0, !in_domain) << "position " << pos;
    }
    EXPECT_GT(outside, 0);
    EXPECT_LT(outside, g.n / 4);
  }
}

// 20 x 20: the first bisection gives halves of at most 200 vertices, which become the only
// domains. Asking for 8 with k = 2 gives 2 pairs, so the ordering runs again with the request
// min(2, 8 / 2) = 2 and k = 1, which marks nothing.
TEST(MetisContract, FewerDomainsThanRequestedRunsAgainWithSmallerRequest) {
  const Graph g = vdx::test::grid_2d(20, 20);
  const Result again = run_sequential(g, 8, 2);
  ASSERT_EQ(again.status, nd_ok);
  EXPECT_EQ(again.nd, 2);
  EXPECT_EQ(again.request, 2);
  EXPECT_EQ(again.k, 1);
  expect_inverse_bijection(again, g.n, 1);
  check_domains(g, again);
  expect_packed_tail(again, 8);
  for (int pos = 0; pos < g.n; ++pos) EXPECT_GT(again.perm[pos], 0);
  for (int v = 0; v < g.n; ++v) EXPECT_EQ(again.sepmarks[v], 0);

  // k = 1: the result stands even though it has fewer pairs than asked for.
  const Result once = run_sequential(g, 8, 1);
  EXPECT_EQ(once.nd, 2);
  EXPECT_EQ(once.request, 8);
  EXPECT_EQ(once.k, 1);

  // k = 0 divides as 1 instead of by zero.
  const Result zero = run_sequential(g, 8, 0);
  EXPECT_EQ(zero.status, nd_ok);
  EXPECT_EQ(zero.request, 2);
  EXPECT_EQ(zero.k, 1);
}

TEST(MetisContract, RequestsOfOneAndThree) {
  const Graph g = vdx::test::grid_2d(30, 30);
  const Result one = run_sequential(g, 1, 1);
  ASSERT_EQ(one.status, nd_ok);
  ASSERT_EQ(one.nd, 1);
  EXPECT_EQ(one.ddist[0], 1);
  EXPECT_EQ(one.ddist[1], g.n);
  expect_packed_tail(one, 1);

  const Result three = run_sequential(g, 3, 1);  // four slots
  ASSERT_EQ(three.status, nd_ok);
  EXPECT_LE(three.nd, 4);
  check_domains(g, three);
  expect_packed_tail(three, 4);
}

// Degenerate graphs through both services: n = 1, isolated vertices only, two grids with
// isolated vertices beside them, a path of two vertices.
TEST(MetisContract, DegenerateGraphs) {
  std::vector<std::vector<int>> disconnected;
  add_grid(disconnected, 12, 12);
  disconnected.resize(disconnected.size() + 5);  // isolated vertices
  add_grid(disconnected, 15, 15);
  const struct {
    const char* name;
    Graph g;
  } cases[] = {
      {"n=1", from_lists({{}})},
      {"isolated", from_lists(std::vector<std::vector<int>>(10))},
      {"disconnected", from_lists(disconnected)},
      {"pair", from_lists({{1}, {0}})},
  };
  for (const auto& c : cases) {
    for (int request : {1, 2, 4}) {
      SCOPED_TRACE(std::string(c.name) + " request " + std::to_string(request));
      const Result r = run_sequential(c.g, request, 1);
      ASSERT_EQ(r.status, nd_ok);
      expect_inverse_bijection(r, c.g.n, 1);
      EXPECT_GE(r.nd, 1);
      check_domains(c.g, r);
      expect_packed_tail(r, request);

      Result p;
      p.perm.assign(c.g.n, 0);
      p.iperm.assign(c.g.n, 0);
      p.ddist.assign(2 * request + 1, 555);
      p.status = par()(c.g.n, c.g.xadj.data(), c.g.adjncy.data(), 1, nullptr,
                                                       p.perm.data(), p.iperm.data(), request, p.ddist.data(), p.nd,
                                                       p.error);
      ASSERT_EQ(p.status, nd_ok);
      EXPECT_EQ(p.error, nd_ok);
      expect_inverse_bijection(p, c.g.n, 1);
      check_domains(c.g, p);
      expect_packed_tail(p, request);
    }
  }
  // n = 1 is its own single domain (1, 1).
  const Result single = run_sequential(from_lists({{}}), 1, 1);
  EXPECT_EQ(single.perm, std::vector<int>{1});
  EXPECT_EQ(single.ddist[0], 1);
  EXPECT_EQ(single.ddist[1], 1);

  // n = 0: nothing to order.
  Graph empty;
  const Result none = run_sequential(empty, 2, 1);
  EXPECT_EQ(none.status, nd_ok);
  EXPECT_EQ(none.nd, 0);
}

TEST(MetisContract, ParallelServiceHasNoMarksAndKeepsTheRequest) {
  const Graph g = vdx::test::grid_2d(40, 40);
  const int words[8] = {1, 3, 1, 2, 0, 1, 200, 1};
  for (int request : {1, 4}) {
    Result r;
    r.perm.assign(g.n, 0);
    r.iperm.assign(g.n, 0);
    r.ddist.assign(2 * request + 1, 555);
    r.status = par()(g.n, g.xadj.data(), g.adjncy.data(), 1, words, r.perm.data(),
                                                     r.iperm.data(), request, r.ddist.data(), r.nd, r.error);
    ASSERT_EQ(r.status, nd_ok);
    EXPECT_EQ(r.nd, request);
    expect_inverse_bijection(r, g.n, 1);
    check_domains(g, r);
    for (int x : r.perm) EXPECT_GT(x, 0);
  }
}

TEST(MetisContract, ZeroBasedNumberingHasNoNegatedEntries) {
  const Graph g = vdx::test::grid_2d(40, 40, 0);
  const Result r = run_sequential(g, 4, 4);
  ASSERT_EQ(r.status, nd_ok);
  ASSERT_EQ(r.nd, 4);
  expect_inverse_bijection(r, g.n, 0);
  const std::vector<int> domain_of_pos = check_domains(g, r);
  EXPECT_EQ(r.ddist[0], 0);
  int marked = 0;
  for (int pos = 0; pos < g.n; ++pos) {
    EXPECT_GE(r.perm[pos], 0);
    marked += r.sepmarks[r.perm[pos]] != 0;
    EXPECT_EQ(r.sepmarks[r.perm[pos]] != 0, domain_of_pos[pos] < 0);
  }
  EXPECT_GT(marked, 0);
}

TEST(MetisContract, CallerGraphIsNotChanged) {
  const Graph g = vdx::test::grid_2d(25, 25);
  const Graph copy = g;
  const Result r = run_sequential(g, 4, 4);
  EXPECT_EQ(r.status, nd_ok);
  EXPECT_EQ(g.xadj, copy.xadj);
  EXPECT_EQ(g.adjncy, copy.adjncy);
}

// A vertex joined to every other has a degree far beyond 20 times the average once pruning
// factor 200 is asked for: it is placed last and marked, even with k = 1.
TEST(MetisContract, PruningPlacesDenseVerticesLast) {
  std::vector<std::vector<int>> lists;
  add_grid(lists, 30, 30);
  const int hub = static_cast<int>(lists.size());
  lists.emplace_back();
  for (int v = 0; v < hub; ++v) {
    lists[v].push_back(hub);
    lists[hub].push_back(v);
  }
  const Graph g = from_lists(lists);
  const int words[8] = {1, 3, 1, 2, 0, 1, 200, 1};
  const Result r = run_sequential(g, 2, 1, words);
  ASSERT_EQ(r.status, nd_ok);
  expect_inverse_bijection(r, g.n, 1);
  EXPECT_EQ(r.perm[g.n - 1], -(hub + 1));
  EXPECT_EQ(r.sepmarks[hub], -1);
  EXPECT_EQ(r.nd, 2);  // the hub no longer joins the halves
  for (int d = 0; d < r.nd; ++d) EXPECT_LT(r.ddist[2 * d + 1], g.n);

  // Without pruning (defaults) the hub is an ordinary vertex of the dissection.
  const Result plain = run_sequential(g, 2, 1);
  ASSERT_EQ(plain.status, nd_ok);
  EXPECT_EQ(plain.sepmarks[hub], 0);
}

TEST(MetisContract, OptionWords) {
  using vdx::nd::settings_from_metis4_words;
  const int zero[8] = {0, 9, 9, 9, 9, 9, 9, 9};  // first word 0: the rest is ignored
  const int defaults[8] = {1, 3, 1, 2, 0, 1, 0, 1};
  const int pruning[8] = {1, 3, 1, 2, 0, 1, 200, 1};
  for (const int* words : {static_cast<const int*>(nullptr), zero, defaults}) {
    const auto s = settings_from_metis4_words(words);
    EXPECT_EQ(s.options[METIS_OPTION_CTYPE], METIS_CTYPE_SHEM);
    EXPECT_EQ(s.options[METIS_OPTION_RTYPE], METIS_RTYPE_SEP1SIDED);
    EXPECT_EQ(s.options[METIS_OPTION_COMPRESS], 1);
    EXPECT_EQ(s.options[METIS_OPTION_NSEPS], 1);
    EXPECT_EQ(s.prune_factor, 0.0);
    EXPECT_FALSE(s.component_order);
    EXPECT_EQ(s.leaf_size, 200);
  }
  EXPECT_DOUBLE_EQ(settings_from_metis4_words(pruning).prune_factor, 20.0);

  const struct {
    int words[8];
    idx_t ctype, rtype, compress, nseps;
    bool components;
  } table[] = {
      {{1, 1, 1, 1, 0, 0, 0, 3}, METIS_CTYPE_RM, METIS_RTYPE_SEP2SIDED, 0, 3, false},
      {{1, 2, 1, 2, 0, 2, 0, 0}, METIS_CTYPE_SHEM, METIS_RTYPE_SEP1SIDED, 0, 1, true},
      {{1, 7, 1, 7, 0, 3, 0, -2}, -1, -1, 1, 1, true},
  };
  for (const auto& row : table) {
    const auto s = settings_from_metis4_words(row.words);
    EXPECT_EQ(s.options[METIS_OPTION_CTYPE], row.ctype);
    EXPECT_EQ(s.options[METIS_OPTION_RTYPE], row.rtype);
    EXPECT_EQ(s.options[METIS_OPTION_COMPRESS], row.compress);
    EXPECT_EQ(s.options[METIS_OPTION_NSEPS], row.nseps);
    EXPECT_EQ(s.component_order, row.components);
  }
}

// Ordering flag 2: connected components ordered separately, one pair (1, n).
TEST(MetisContract, ComponentOrderRecordsOneDomain) {
  std::vector<std::vector<int>> lists;
  add_grid(lists, 20, 20);
  add_grid(lists, 10, 30);
  const Graph g = from_lists(lists);
  const int words[8] = {1, 3, 1, 2, 0, 2, 0, 1};
  const Result r = run_sequential(g, 4, 1, words);
  ASSERT_EQ(r.status, nd_ok);
  expect_inverse_bijection(r, g.n, 1);
  ASSERT_EQ(r.nd, 1);
  EXPECT_EQ(r.ddist[0], 1);
  EXPECT_EQ(r.ddist[1], g.n);
  expect_packed_tail(r, 4);
}

TEST(MetisContract, UnusableInputIsAnErrorWithIdentityOrder) {
  const Graph good = vdx::test::grid_2d(5, 5);
  Graph decreasing = good;
  decreasing.xadj[3] = decreasing.xadj[2] - 1;
  Graph out_of_range = good;
  out_of_range.adjncy[4] = good.n + 1;
  Graph zero_neighbour = good;
  zero_neighbour.adjncy[0] = 0;
  Graph bad_start = good;
  bad_start.xadj[0] = 0;
  for (const Graph* g : {&decreasing, &out_of_range, &zero_neighbour, &bad_start}) {
    const Result r = run_sequential(*g, 2, 1);
    EXPECT_EQ(r.status, nd_invalid_input);
    EXPECT_EQ(r.error, nd_invalid_input);
    EXPECT_EQ(r.nd, 0);
    for (int i = 0; i < g->n; ++i) EXPECT_EQ(r.perm[i], i + 1);
  }
  Graph numbering = good;
  numbering.base = 2;
  EXPECT_EQ(run_sequential(numbering, 2, 1).status, nd_invalid_input);
  EXPECT_EQ(run_sequential(good, (1 << 30) + 1, 1).status, nd_invalid_input);
}

// The clean copy is G + G^T without self loops or repeated neighbours.
TEST(MetisContract, SymmetricGraphCopy) {
  const std::vector<int> xadj{0, 4, 4, 5}, adjncy{1, 1, 0, 2, 0};  // 0: {1, 1, 0, 2}, 1: {}, 2: {0}
  vdx::nd::SymmetricGraph g;
  ASSERT_EQ(vdx::nd::make_symmetric_graph(3, xadj.data(), adjncy.data(), 0, g), nd_ok);
  ASSERT_EQ(g.n, 3);
  const auto list = [&](int v) {
    return std::set<idx_t>(g.adjncy.begin() + g.xadj[v], g.adjncy.begin() + g.xadj[v + 1]);
  };
  EXPECT_EQ(g.xadj.back(), 4);
  EXPECT_EQ(list(0), (std::set<idx_t>{1, 2}));
  EXPECT_EQ(list(1), (std::set<idx_t>{0}));
  EXPECT_EQ(list(2), (std::set<idx_t>{0}));
}

// The copy keeps the list order of G + G^T built entry by entry (each entry (v, u) adds u
// to list v and v to list u, a repeat is dropped at its second occurrence), whether or not
// the graph already is symmetric with sorted lists: the ordering depends on that order.
TEST(MetisContract, SymmetricGraphCopyKeepsListOrder) {
  const auto reference = [](int n, const std::vector<int>& xadj, const std::vector<int>& adjncy, int base) {
    std::vector<std::vector<idx_t>> lists(static_cast<std::size_t>(n));
    for (int v = 0; v < n; ++v)
      for (int p = xadj[v] - base; p < xadj[v + 1] - base; ++p) {
        const int u = adjncy[p] - base;
        if (u == v) continue;
        lists[v].push_back(u);
        lists[u].push_back(v);
      }
    std::vector<idx_t> out_xadj{0}, out_adjncy;
    for (auto& l : lists) {
      std::vector<idx_t> kept;
      for (idx_t u : l)
        if (std::find(kept.begin(), kept.end(), u) == kept.end()) kept.push_back(u);
      out_adjncy.insert(out_adjncy.end(), kept.begin(), kept.end());
      out_xadj.push_back(static_cast<idx_t>(out_adjncy.size()));
    }
    return std::make_pair(out_xadj, out_adjncy);
  };
  const struct {
    const char* what;
    int n, base;
    std::vector<int> xadj, adjncy;
  } table[] = {
      // path 0-1-2-3, symmetric and sorted
      {"sorted symmetric path", 4, 0, {0, 1, 3, 5, 6}, {1, 0, 2, 1, 3, 2}},
      {"sorted symmetric path, 1-based", 4, 1, {1, 2, 4, 6, 7}, {2, 1, 3, 2, 4, 3}},
      // the same path with list 1 unsorted
      {"unsorted list", 4, 0, {0, 1, 3, 5, 6}, {1, 2, 0, 1, 3, 2}},
      // 0-1 only in list 0, 1-2 both ways
      {"one-sided entry", 3, 0, {0, 1, 2, 3}, {1, 2, 1}},
      // star around 0 with a self loop at 2
      {"self loop", 4, 0, {0, 3, 4, 6, 7}, {1, 2, 3, 0, 0, 2, 0}},
      // symmetric and sorted except for a repeated neighbour
      {"repeated neighbour", 3, 0, {0, 2, 4, 5}, {1, 2, 0, 0, 0}},
      // an upper entry whose partner list lacks it although the counts agree
      {"crossed entries", 4, 0, {0, 1, 2, 3, 4}, {2, 3, 1, 0}},
      {"isolated vertices", 3, 0, {0, 0, 0, 0}, {}},
  };
  for (const auto& row : table) {
    vdx::nd::SymmetricGraph g;
    ASSERT_EQ(vdx::nd::make_symmetric_graph(row.n, row.xadj.data(), row.adjncy.data(), row.base, g), nd_ok)
        << row.what;
    const auto [xadj, adjncy] = reference(row.n, row.xadj, row.adjncy, row.base);
    EXPECT_EQ(g.n, row.n) << row.what;
    EXPECT_EQ(g.xadj, xadj) << row.what;
    EXPECT_EQ(g.adjncy, adjncy) << row.what;
  }
}

TEST(MetisContract, DomainSlots) {
  const struct {
    int request, slots;
  } table[] = {{-3, 1}, {0, 1}, {1, 1}, {2, 2}, {3, 4}, {8, 8}, {9, 16}, {1 << 30, 1 << 30}, {(1 << 30) + 1, -1}};
  for (const auto& row : table) EXPECT_EQ(vdx::nd::domain_slots(row.request), row.slots) << row.request;
}

}  // namespace
