// Symbolic factorization, elimination trees and supernode utilities: the structure against
// a brute-force symbolic elimination on real matrices and grids for the natural, AMD and
// METIS orders; supernode limits and splits; pointer layouts; update-block size, dependency
// counts and task order; domain ranges, partial solves and final-separator rows; packing into
// the symbolic workspace; error paths.
#include "analysis/symbolic.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "analysis/etree.h"
#include "analysis/symbolic_factor.h"
#include "driver/analysis_adapters.h"
#include "support/graphs.h"

namespace vdx::analysis {
namespace {

using test::Graph;

// ---------------------------------------------------------------------------------------
// Brute-force reference: eliminating column k joins its row set into the row set of every
// row below it, S_i |= S_k ∩ (i, n] for i in S_k. One bitset per column.

struct Reference {
  int n = 0;
  int words = 0;
  std::vector<std::uint64_t> bits;  // column j (1-based) at (j-1)*words
  std::vector<int> colcnt;          // with the diagonal
  std::vector<int> parent;          // 0 for a root
  std::int64_t nonzeros = 0;

  bool has(int j, int i) const { return (bits[(j - 1) * words + (i - 1) / 64] >> ((i - 1) % 64)) & 1; }
  std::vector<int> rows(int j) const {  // rows >= j of column j, diagonal included
    std::vector<int> r{j};
    for (int i = j + 1; i <= n; ++i)
      if (has(j, i)) r.push_back(i);
    return r;
  }
};

Reference brute_force(const Graph& g, const std::vector<int>& perm) {
  Reference r;
  const int n = g.n;
  r.n = n;
  r.words = (n + 63) / 64;
  r.bits.assign(static_cast<std::size_t>(n) * r.words, 0);
  std::vector<int> invp(n);
  for (int k = 0; k < n; ++k) invp[perm[k] - 1] = k + 1;
  auto set = [&](int j, int i) { r.bits[(j - 1) * r.words + (i - 1) / 64] |= std::uint64_t{1} << ((i - 1) % 64); };
  for (int j = 1; j <= n; ++j) {
    const int v = perm[j - 1];
    for (int p = g.xadj[v - 1]; p < g.xadj[v]; ++p) {
      const int i = invp[g.adjncy[p - 1] - 1];
      if (i > j) set(j, i);
    }
  }
  for (int k = 1; k <= n; ++k) {
    std::uint64_t* sk = &r.bits[(k - 1) * r.words];
    for (int i = k + 1; i <= n; ++i) {
      if (!r.has(k, i)) continue;
      std::uint64_t* si = &r.bits[(i - 1) * r.words];
      const int w0 = i / 64;  // word of row i + 1 (0-based bit i)
      if (w0 >= r.words) continue;
      const std::uint64_t first_mask = ~std::uint64_t{0} << (i % 64);
      si[w0] |= sk[w0] & first_mask;
      for (int w = w0 + 1; w < r.words; ++w) si[w] |= sk[w];
    }
  }
  r.colcnt.assign(n, 1);
  r.parent.assign(n, 0);
  for (int j = 1; j <= n; ++j) {
    int c = 0;
    for (int w = 0; w < r.words; ++w) c += std::popcount(r.bits[(j - 1) * r.words + w]);
    r.colcnt[j - 1] = c + 1;
    r.nonzeros += c + 1;
    for (int i = j + 1; i <= n; ++i)
      if (r.has(j, i)) {
        r.parent[j - 1] = i;
        break;
      }
  }
  return r;
}

// ---------------------------------------------------------------------------------------
// Checks of a symbolic factor against the reference.

struct Case {
  int maxsup = 128;
  int trailing = 0;
  bool symmetric = true;
};

// Column i continues the chain of column i-1 (same structure below it).
bool continues(const Reference& r, int i) {
  return r.parent[i - 2] == i && r.colcnt[i - 2] == r.colcnt[i - 1] + 1;
}

void expect_matches_reference(const SymbolicFactor& f, const Reference& r, const Case& c) {
  const int n = f.n;
  ASSERT_EQ(f.colcnt, r.colcnt);
  EXPECT_EQ(f.l_nonzeros, r.nonzeros);
  const auto v = f.view();
  const int nsuper = f.nsuper;
  ASSERT_GE(nsuper, n > 0 ? 1 : 0);
  ASSERT_EQ(f.xsuper.size(), static_cast<std::size_t>(nsuper) + 1);
  ASSERT_EQ(f.xsuper.front(), 1);
  ASSERT_EQ(f.xsuper.back(), n + 1);

  // Partition: at most maxsup columns, one structure per supernode, and every boundary
  // inside a chain is a maxsup split or the one split at the trailing block.
  int trailing_split = 0;
  if (c.trailing > 0 && c.trailing < n)
    for (int i = std::max(2, n - c.trailing + 1); i <= n; ++i)
      if (continues(r, i)) {
        trailing_split = i;
        break;
      }
  std::int64_t lindx_length = 0;
  for (int J = 1; J <= nsuper; ++J) {
    const int first = v.first_column(J), nc = v.columns(J);
    ASSERT_GE(nc, 1);
    EXPECT_LE(nc, std::max(c.maxsup, 1)) << "supernode " << J;
    for (int j = first; j < first + nc; ++j) {
      EXPECT_EQ(f.snode[j - 1], J);
      if (j > first) {
        EXPECT_TRUE(continues(r, j)) << "column " << j << " joins supernode " << J;
      }
    }
    if (J > 1 && continues(r, first)) {
      const bool at_maxsup = v.columns(J - 1) == c.maxsup;
      EXPECT_TRUE(at_maxsup || first == trailing_split) << "supernode " << J << " split without reason";
    }
    lindx_length += r.colcnt[first - 1];
  }
  EXPECT_EQ(f.lindx_length, lindx_length);
  if (c.trailing > 0 && c.trailing < n) {
    EXPECT_NE(f.snode[n - c.trailing - 1], f.snode[n - c.trailing]) << "no split at n - t";
  }

  // Row lists: the structure of the first column, which covers every column of the supernode.
  ASSERT_EQ(f.xlindx.size(), static_cast<std::size_t>(nsuper) + 1);
  EXPECT_EQ(f.xlindx.front(), 1);
  EXPECT_EQ(f.xlindx.back(), lindx_length + 1);
  for (int J = 1; J <= nsuper; ++J) {
    const auto rows = v.rows(J);
    const std::vector<int> expected = r.rows(v.first_column(J));
    ASSERT_EQ(std::vector<int>(rows.begin(), rows.end()), expected) << "supernode " << J;
    for (int j = v.first_column(J) + 1; j < v.first_column(J + 1); ++j) {
      std::vector<int> tail(rows.begin() + (j - v.first_column(J)), rows.end());
      EXPECT_EQ(tail, r.rows(j)) << "column " << j;
    }
  }

  // Pointers: nr entries per column of L, nr - nc per row of U, supernodes in column order.
  ASSERT_EQ(f.xlnz.size(), static_cast<std::size_t>(n) + 1);
  std::int64_t oL = 1, oU = 1;
  for (int J = 1; J <= nsuper; ++J) {
    const std::int64_t nr = v.row_count(J), nc = v.columns(J);
    for (int j = v.first_column(J); j < v.first_column(J + 1); ++j) {
      EXPECT_EQ(f.xlnz[j - 1], oL) << "column " << j;
      EXPECT_EQ(f.xunz[j - 1], oU) << "column " << j;
      oL += nr;
      oU += nr - nc;
    }
  }
  EXPECT_EQ(f.xlnz[n], oL);
  EXPECT_EQ(f.xunz[n], oU);
  EXPECT_EQ(f.lnz_length, oL - 1);
  EXPECT_EQ(f.unz_length, c.symmetric || oU == 1 ? 1 : oU - 1);
  EXPECT_EQ(f.max_group_unz, c.symmetric ? 1 : oU);
  std::int64_t longest = 0;
  for (int J = 1; J <= nsuper; ++J) longest = std::max(longest, v.row_count(J));
  EXPECT_EQ(f.max_column_length, longest);

  // Supernodal tree, dependency counts, update blocks.
  std::vector<int> nmod(nsuper, 0);
  std::int64_t largest_block = 0;
  for (int J = 1; J <= nsuper; ++J) {
    const int last = v.first_column(J + 1) - 1;
    const int p = r.parent[last - 1];
    EXPECT_EQ(f.sparent[J - 1], p > 0 ? f.snode[p - 1] : 0) << "supernode " << J;
    const auto rows = v.rows(J);
    const int nc = v.columns(J);
    const std::int64_t below = static_cast<std::int64_t>(rows.size()) - nc;
    largest_block = std::max(largest_block, below * nc);
    std::map<int, std::pair<std::int64_t, std::int64_t>> targets;  // T -> (m, w)
    for (std::int64_t k = nc; k < static_cast<std::int64_t>(rows.size()); ++k) {
      const int T = f.snode[rows[k] - 1];
      auto [it, fresh] = targets.try_emplace(T, static_cast<std::int64_t>(rows.size()) - k, 0);
      ++it->second.second;
      (void)fresh;
    }
    for (const auto& [T, mw] : targets) {
      ++nmod[T - 1];
      const auto [m, w] = mw;
      largest_block = std::max(largest_block, m * w - (w - 1) * w / 2);
    }
  }
  EXPECT_EQ(f.nmod, nmod);
  EXPECT_GE(f.tmpsiz, largest_block);
  EXPECT_GE(f.tmpsiz, 1);

  // Task order: every supernode once, leaves first (negative, increasing), each parent after
  // all of its children.
  std::vector<int> children(nsuper, 0);
  for (int J = 1; J <= nsuper; ++J)
    if (f.sparent[J - 1] > 0) ++children[f.sparent[J - 1] - 1];
  std::vector<int> place(nsuper, 0);
  int leaves = 0;
  for (int J = 1; J <= nsuper; ++J) leaves += children[J - 1] == 0;
  ASSERT_EQ(f.pnlsch.size(), static_cast<std::size_t>(nsuper));
  int previous_leaf = 0;
  for (int k = 1; k <= nsuper; ++k) {
    const int e = f.pnlsch[k - 1];
    const int J = std::abs(e);
    ASSERT_GE(J, 1);
    ASSERT_LE(J, nsuper);
    ASSERT_EQ(place[J - 1], 0) << "supernode " << J << " twice";
    place[J - 1] = k;
    EXPECT_EQ(e < 0, children[J - 1] == 0) << "supernode " << J;
    if (k <= leaves) {
      EXPECT_LT(e, 0);
      EXPECT_GT(J, previous_leaf);
      previous_leaf = J;
    }
  }
  for (int J = 1; J <= nsuper; ++J) {
    if (f.sparent[J - 1] > 0) {
      EXPECT_LT(place[J - 1], place[f.sparent[J - 1] - 1]) << "supernode " << J;
    }
  }
}

std::vector<int> natural(int n) { return test::identity_order(n); }

enum class Order { natural, amd, metis };
const char* order_name(Order o) { return o == Order::natural ? "natural" : o == Order::amd ? "amd" : "metis"; }

std::vector<int> make_order(const Graph& g, Order o) {
  switch (o) {
    case Order::amd: return test::amd_reference_order(g);
    case Order::metis: return test::metis_nodend_order(g);
    default: return natural(g.n);
  }
}

// The reference does not depend on maxsup or t: one elimination per ordering.
void run_cases(const Graph& g, Order order, std::initializer_list<Case> cases) {
  const std::vector<int> perm = make_order(g, order);
  const Reference r = brute_force(g, perm);
  for (const Case& c : cases) {
    SymbolicOptions options;
    options.maxsup = c.maxsup;
    options.trailing = c.trailing;
    options.symmetric_storage = c.symmetric;
    SymbolicFactor f;
    ASSERT_EQ(symbolic_factorize(g.n, g.xadj, g.adjncy, perm, options, f), kSymbolicOk);
    SCOPED_TRACE(std::string(order_name(order)) + " maxsup " + std::to_string(c.maxsup) + " t " +
                 std::to_string(c.trailing));
    expect_matches_reference(f, r, c);
    std::int64_t entries = 0;
    for (int J = 1; J <= f.nsuper; ++J)
      entries += (f.xlindx[J] - f.xlindx[J - 1]) * (f.xsuper[J] - f.xsuper[J - 1]);
    EXPECT_EQ(f.lnz_length, entries);
  }
}

// ---------------------------------------------------------------------------------------
// Real matrices and grids.

class SymbolicRealMatrix : public ::testing::TestWithParam<const char*> {};

TEST_P(SymbolicRealMatrix, MatchesBruteForceForEveryOrdering) {
  const Graph g = test::graph_of_matrix(GetParam());
  ASSERT_GT(g.n, 0);
  for (Order o : {Order::natural, Order::amd, Order::metis})
    run_cases(g, o, {Case{}, Case{16, std::max(1, g.n / 7), false}});
}

INSTANTIATE_TEST_SUITE_P(Collection, SymbolicRealMatrix,
                         ::testing::Values("bcsstk16.mtx", "1138_bus.mtx", "nos6.mtx", "west0479.mtx", "arc130.mtx"),
                         [](const auto& info) {
                           std::string s = info.param;
                           s = s.substr(0, s.find('.'));
                           for (char& ch : s)
                             if (ch == '-') ch = '_';
                           return s;
                         });

struct GridCase {
  const char* name;
  Graph (*make)();
  Case c;
};

Graph grid_40x40() { return test::grid_2d(40, 40); }
Graph grid_13x11x12() { return test::grid_3d(13, 11, 12); }
Graph grid_60x3() { return test::grid_2d(60, 3); }

class SymbolicGrid : public ::testing::TestWithParam<GridCase> {};

TEST_P(SymbolicGrid, MatchesBruteForceForEveryOrdering) {
  const GridCase& gc = GetParam();
  const Graph g = gc.make();
  for (Order o : {Order::natural, Order::amd, Order::metis}) run_cases(g, o, {gc.c});
}

INSTANTIATE_TEST_SUITE_P(Meshes, SymbolicGrid,
                         ::testing::Values(GridCase{"grid2d_default", grid_40x40, {}},
                                           GridCase{"grid2d_maxsup4_schur50", grid_40x40, {4, 50, false}},
                                           GridCase{"grid3d_default", grid_13x11x12, {}},
                                           GridCase{"grid3d_maxsup1", grid_13x11x12, {1, 0, true}},
                                           GridCase{"grid3d_maxsup7_schur200", grid_13x11x12, {7, 200, false}},
                                           GridCase{"band_schur_all", grid_60x3, {128, 180, true}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Edge cases with exact results.

SymbolicFactor factorize(const Graph& g, const std::vector<int>& perm, SymbolicOptions options = {}) {
  SymbolicFactor f;
  EXPECT_EQ(symbolic_factorize(g.n, g.xadj, g.adjncy, perm, options, f), kSymbolicOk);
  return f;
}

TEST(SymbolicFactorization, PatternWithoutOffDiagonalEntries) {
  const Graph g = test::from_edges(6, {});
  const SymbolicFactor f = factorize(g, natural(6));
  EXPECT_EQ(f.nsuper, 6);
  EXPECT_EQ(f.lindx_length, 6);
  EXPECT_EQ(f.lnz_length, 6);
  EXPECT_EQ(f.tmpsiz, 6);  // no update block at all: n
  EXPECT_EQ(f.nmod, std::vector<int>(6, 0));
  EXPECT_EQ(f.sparent, std::vector<int>(6, 0));
  EXPECT_EQ(f.pnlsch, (std::vector<int>{-1, -2, -3, -4, -5, -6}));
  EXPECT_EQ(f.max_chain_length, 1);
}

TEST(SymbolicFactorization, DensePatternIsOneSupernode) {
  const int n = 50;
  const SymbolicFactor f = factorize(test::complete(n), natural(n), SymbolicOptions{.maxsup = n});
  EXPECT_EQ(f.nsuper, 1);
  EXPECT_EQ(f.lindx_length, n);
  EXPECT_EQ(f.lnz_length, n * n);
  EXPECT_EQ(f.max_chain_length, n);
  EXPECT_EQ(f.max_column_length, n);
  EXPECT_EQ(f.pnlsch, (std::vector<int>{-1}));
}

TEST(SymbolicFactorization, MaxsupOneGivesOneColumnPerSupernode) {
  const int n = 20;
  const SymbolicFactor f = factorize(test::complete(n), natural(n), SymbolicOptions{.maxsup = 1});
  EXPECT_EQ(f.nsuper, n);
  EXPECT_EQ(f.max_chain_length, n);
  // A chain of supernodes: each one's parent is the next.
  for (int J = 1; J < n; ++J) EXPECT_EQ(f.sparent[J - 1], J + 1);
  EXPECT_EQ(f.pnlsch.front(), -1);
  for (int J = 2; J <= n; ++J) EXPECT_EQ(f.pnlsch[J - 1], J);
  for (int J = 2; J <= n; ++J) EXPECT_EQ(f.nmod[J - 1], J - 1);
}

TEST(SymbolicFactorization, ChainOf300SplitsAt128) {
  const int n = 300;
  const SymbolicFactor f = factorize(test::complete(n), natural(n), SymbolicOptions{.maxsup = 128});
  EXPECT_EQ(f.xsuper, (std::vector<int>{1, 129, 257, 301}));
  EXPECT_EQ(f.max_chain_length, 300);
}

TEST(SymbolicFactorization, TrailingBlockOfOneColumn) {
  const int n = 30;
  const SymbolicFactor f = factorize(test::complete(n), natural(n), SymbolicOptions{.maxsup = n, .trailing = 1});
  EXPECT_EQ(f.xsuper, (std::vector<int>{1, n, n + 1}));
  EXPECT_EQ(f.max_chain_length, n - 1);  // the column split off does not count
}

TEST(SymbolicFactorization, TrailingBlockOfAllColumnsSplitsNothing) {
  const int n = 30;
  const SymbolicFactor f = factorize(test::complete(n), natural(n), SymbolicOptions{.maxsup = n, .trailing = n});
  EXPECT_EQ(f.nsuper, 1);
}

TEST(SymbolicFactorization, TrailingBlockStartingAtASupernodeSplitsTheNextContinuation) {
  // Two dense blocks 1..5 and 6..10, every column of the first joined to column 10; with
  // t = 5 the trailing block
  // starts where a supernode starts anyway, so the first continuation after it (column 7) is
  // split off instead: supernodes 1..5 | 6 | 7..10.
  std::vector<std::pair<int, int>> e;
  for (int a = 1; a <= 5; ++a)
    for (int b = a + 1; b <= 5; ++b) e.emplace_back(a, b);
  for (int a = 6; a <= 10; ++a)
    for (int b = a + 1; b <= 10; ++b) e.emplace_back(a, b);
  for (int a = 1; a <= 5; ++a) e.emplace_back(a, 10);
  const Graph g = test::from_edges(10, e);
  const SymbolicFactor f = factorize(g, natural(10), SymbolicOptions{.maxsup = 64, .trailing = 5});
  EXPECT_EQ(f.xsuper, (std::vector<int>{1, 6, 7, 11}));
}

TEST(SymbolicFactorization, LuKindsCountTheUpperFactor) {
  const Graph g = test::grid_2d(7, 6);
  const SymbolicFactor sym = factorize(g, natural(g.n));
  const SymbolicFactor lu = factorize(g, natural(g.n), SymbolicOptions{.symmetric_storage = false});
  EXPECT_EQ(sym.unz_length, 1);
  EXPECT_EQ(sym.max_group_unz, 1);
  EXPECT_EQ(lu.unz_length, lu.xunz.back() - 1);
  EXPECT_EQ(lu.unz_length, lu.lnz_length - [&] {
    std::int64_t diag = 0;  // the diagonal blocks are in L only
    for (int J = 1; J <= lu.nsuper; ++J) {
      const std::int64_t nc = lu.xsuper[J] - lu.xsuper[J - 1];
      diag += nc * nc;
    }
    return diag;
  }());
}

// Two dense blocks 1..2 and 3..4 coupled through column 5.
Graph two_domains() { return test::from_edges(5, {{1, 2}, {1, 5}, {2, 5}, {3, 4}, {3, 5}, {4, 5}}); }

TEST(SymbolicFactorization, DomainListBecomesSupernodeRanges) {
  // Supernodes {1, 2} and {3, 4, 5}: the second domain's supernode reaches past its range and
  // belongs to the separator, so the second range comes out empty.
  const Graph g = two_domains();
  const std::vector<int> domains{1, 2, 3, 4};
  const SymbolicFactor f = factorize(g, natural(5), SymbolicOptions{.domains = domains});
  EXPECT_EQ(f.xsuper, (std::vector<int>{1, 3, 6}));
  EXPECT_EQ(f.ddist, (std::vector<int>{1, 1, 2, 1, 2, 2}));
}

TEST(SymbolicFactorization, DomainListLayouts) {
  const Graph g = test::grid_2d(9, 5);  // natural order: a band, supernodes of few columns
  const std::vector<int> perm = natural(g.n);
  SymbolicInit s;
  std::vector<int> invp(perm), colcnt(g.n), snode(g.n), xsuper(g.n + 1), work(4 * g.n);
  s.n = g.n;
  s.xadj = g.xadj;
  s.adjncy = g.adjncy;
  s.perm = perm;
  s.invp = invp;
  s.maxsup = 3;
  s.colcnt = colcnt;
  s.snode = snode;
  s.xsuper = xsuper;
  s.work = work;
  // Grouped: one group of two domains and its separator, then the closing pair.
  std::vector<int> ddist{1, 10, 11, 30, 31, 45, 0, 0, -7};
  s.ddist = ddist;
  s.two_level = 1;
  s.domains_per_group = 2;
  s.groups = 1;
  ASSERT_EQ(sfinit_vandrix_(s), kSymbolicOk);
  std::vector<int> expected;
  int last = 0;
  for (auto [fc, lc] : {std::pair{1, 10}, {11, 30}, {31, 45}}) {
    int a = 0;
    column_range_to_supernodes(g.n, s.nsuper, snode, fc, lc, a, last);
    expected.push_back(a);
    expected.push_back(last);
  }
  expected.push_back(last + 1);
  expected.push_back(s.nsuper);
  expected.push_back(-7);  // entries behind the closing pair keep their value
  EXPECT_EQ(ddist, expected);
  // Every translated range starts right after the previous one (the ranges tile).
  EXPECT_EQ(ddist[0], 1);
  EXPECT_EQ(ddist[2], ddist[1] + 1);
  EXPECT_EQ(ddist[4], ddist[3] + 1);
  EXPECT_EQ(ddist[5], s.nsuper);
  // No domain: the single pair (1, nsuper).
  std::vector<int> single{5, 5};
  s.ddist = single;
  s.two_level = 0;
  s.ndomains = 0;
  ASSERT_EQ(sfinit_vandrix_(s), kSymbolicOk);
  EXPECT_EQ(single, (std::vector<int>{1, s.nsuper}));
}

TEST(SymbolicFactorization, OutOfCoreGroupsRestartAtOne) {
  // Two domains of a METIS-like layout: columns 1..2 and 3..4, separator 5, in a graph
  // whose supernodes do not cross the ranges.
  const Graph g = test::from_edges(7, {{1, 2}, {1, 7}, {2, 7}, {3, 4}, {3, 6}, {4, 6}, {5, 6}, {5, 7}, {6, 7}});
  const std::vector<int> domains{1, 2, 3, 4};
  SymbolicOptions options{.maxsup = 64, .ooc_level = 1, .domains = domains};
  options.symmetric_storage = false;
  const SymbolicFactor ooc = factorize(g, natural(7), options);
  options.ooc_level = 0;
  const SymbolicFactor plain = factorize(g, natural(7), options);
  ASSERT_EQ(ooc.ddist.size(), 6u);
  // Group starts: the first supernode of every non-empty pair and of every gap.
  std::set<int> starts;
  for (int k = 0; k < 3; ++k)
    if (ooc.ddist[2 * k] <= ooc.ddist[2 * k + 1]) starts.insert(ooc.ddist[2 * k]);
  EXPECT_EQ(ooc.xlnz[0], -1);
  EXPECT_EQ(ooc.xunz[0], -1);
  std::int64_t groupL = 0, groupU = 0, maxL = 0, maxU = 0;
  std::int64_t previous_group_end = 1;
  for (int J = 1; J <= ooc.nsuper; ++J) {
    const int first = ooc.xsuper[J - 1];
    const std::int64_t nr = ooc.xlindx[J] - ooc.xlindx[J - 1], nc = ooc.xsuper[J] - first;
    if (starts.count(J) != 0) {
      if (J > 1) previous_group_end = 1 + groupL;
      maxL = std::max(maxL, 1 + groupL);
      maxU = std::max(maxU, 1 + groupU);
      groupL = groupU = 0;
      EXPECT_EQ(ooc.xlnz[first - 1], -previous_group_end) << "supernode " << J;
      EXPECT_GT(ooc.xlnz[first], 0);
      EXPECT_EQ(ooc.xlnz[first], 1 + nr) << "|xlnz| restarts at 1";
    } else {
      EXPECT_EQ(ooc.xlnz[first - 1], 1 + groupL) << "supernode " << J;
    }
    groupL += nr * nc;
    groupU += (nr - nc) * nc;
  }
  maxL = std::max(maxL, 1 + groupL);
  maxU = std::max(maxU, 1 + groupU);
  EXPECT_EQ(ooc.max_group_lnz, maxL);
  EXPECT_EQ(ooc.max_group_unz, maxU);
  EXPECT_EQ(plain.max_group_lnz, maxL);  // the groups are formed without out-of-core storage too
  EXPECT_GT(plain.xlnz[0], 0);
  EXPECT_EQ(ooc.lnz_length, groupL);  // the last group's values
  EXPECT_EQ(ooc.max_column_length, plain.max_column_length);
  EXPECT_GT(starts.size(), 1u);
}

TEST(SymbolicFactorization, FinalSeparatorRows) {
  const Graph g = test::grid_2d(8, 8);
  std::vector<int> perm = test::metis_nodend_order(g);
  // Use a single domain of the first half of the columns.
  const std::vector<int> domains{1, 40};
  const SymbolicFactor f = factorize(g, perm, SymbolicOptions{.maxsup = 8, .domains = domains});
  const int K = f.xsuper[f.ddist[1]];  // first column of the final separator
  for (int J = 1; J <= f.nsuper; ++J) {
    const auto rows = f.view().rows(J);
    int below = 0, tail = 0;
    for (int r : rows) below += r < K;
    for (auto it = rows.rbegin(); it != rows.rend() && *it >= K; ++it) ++tail;
    EXPECT_EQ(f.final_sep_rows[J - 1], below == 0 ? 0 : tail) << "supernode " << J;
  }
}

TEST(SymbolicFactorization, PartialSolveArrays) {
  const Graph g = test::grid_2d(5, 4);
  const int n = g.n, rows = 6;
  std::vector<int> map(n);
  for (int i = 0; i < n; ++i) map[i] = 100 + i;
  SymbolicOptions options{.maxsup = 4, .trailing = rows};
  options.partial_solve_mode = 1;
  options.partial_map = map;
  const std::vector<int> perm = test::amd_reference_order(g);
  const SymbolicFactor f = factorize(g, perm, options);
  EXPECT_EQ(f.solve_partial_map, map);
  for (int k = 1; k <= rows; ++k) EXPECT_EQ(f.partial_index[k - 1], perm[n - rows + k - 1]);
  for (int k = rows + 1; k <= n; ++k) EXPECT_EQ(f.partial_index[k - 1], kUnfilled);
  // Without a partial solve the map holds nothing.
  const SymbolicFactor g2 = factorize(g, perm, SymbolicOptions{.maxsup = 4});
  EXPECT_EQ(g2.solve_partial_map, std::vector<int>(n, kUnfilled));
}

// ---------------------------------------------------------------------------------------
// The step routines on their own: control block, failures.

struct Step {
  std::vector<int> perm, invp, colcnt, snode, xsuper, ddist, work, partial_map;
  std::vector<int> sparent, lindx, nmod, pnlsch, spm, pindex, fsr;
  std::vector<std::int64_t> xlindx, xlnz, xunz;
  driver::control_block cb{};
  SymbolicFactorization s;
  int nsuper = 0;
};

// Runs the initialisation and prepares the factorization step with a fresh control block.
void prepare(Step& st, const Graph& g, const std::vector<int>& perm, int maxsup, std::vector<int> ddist, int ndomains) {
  const int n = g.n;
  st.perm = perm;
  st.invp.assign(n, 0);
  for (int k = 0; k < n; ++k) st.invp[perm[k] - 1] = k + 1;
  st.colcnt.assign(n, 0);
  st.snode.assign(n, 0);
  st.xsuper.assign(n + 1, 0);
  st.ddist = std::move(ddist);
  st.work.assign(std::max<std::size_t>(4 * n, reorder2_work_length(n, n, 1)), 0);
  SymbolicInit init;
  init.n = n;
  init.xadj = g.xadj;
  init.adjncy = g.adjncy;
  init.perm = st.perm;
  init.invp = st.invp;
  init.ndomains = ndomains;
  init.maxsup = maxsup;
  init.ddist = st.ddist;
  init.colcnt = st.colcnt;
  init.snode = st.snode;
  init.xsuper = st.xsuper;
  init.work = st.work;
  ASSERT_EQ(sfinit_vandrix_(init), kSymbolicOk);
  st.nsuper = init.nsuper;
  const int ns = init.nsuper;
  st.cb.n = n;
  st.cb.nproc = 1;
  st.cb.nsuper = ns;
  st.cb.ndomains = ndomains;
  st.cb.symmetric_storage = 1;
  st.cb.mpp_domains = 1;
  st.cb.lindx_length.set(init.lindx_length);
  st.sparent.assign(ns, 0);
  st.xlindx.assign(ns + 1, 0);
  st.lindx.assign(init.lindx_length, 0);
  st.xlnz.assign(n + 1, 0);
  st.xunz.assign(n + 1, 0);
  st.nmod.assign(ns, 0);
  st.pnlsch.assign(ns, 0);
  st.spm.assign(n, 0);
  st.pindex.assign(n, 0);
  st.fsr.assign(ns, 0);
  st.partial_map.assign(n, 0);
  auto& s = st.s;
  s.analysis_times = st.cb.real_block;
  s.perm = st.perm;
  s.invp = st.invp;
  s.xadj = g.xadj;
  s.adjncy = g.adjncy;
  s.colcnt = st.colcnt;
  s.xsuper = std::span<const int>(st.xsuper.data(), ns + 1);
  s.snode = st.snode;
  s.ddist = st.ddist;
  s.partial_map = st.partial_map;
  s.sparent = st.sparent;
  s.xlindx = st.xlindx;
  s.lindx = st.lindx;
  s.xlnz = st.xlnz;
  s.xunz = st.xunz;
  s.nmod = st.nmod;
  s.pnlsch = st.pnlsch;
  s.solve_partial_map = st.spm;
  s.partial_index = st.pindex;
  s.final_sep_rows = st.fsr;
  s.work = st.work;
}

TEST(SymbolicFactorization, StepStoresItsResultsInTheControlBlock) {
  const Graph g = test::grid_2d(6, 6);
  Step st;
  prepare(st, g, test::amd_reference_order(g), 8, {1, 0}, 0);
  st.cb.real_block[2] = 1.5;
  st.cb.real_block[driver::real_operation_count] = 99.0;
  st.cb.internal_error = 77;
  ASSERT_EQ(reorder2_vandrix_(st.s, st.cb), kSymbolicOk);
  EXPECT_EQ(st.cb.internal_error, 0);
  EXPECT_EQ(st.cb.lnz_length.get(), st.xlnz.back() - 1);
  EXPECT_EQ(st.cb.unz_length.get(), 1);
  EXPECT_EQ(st.cb.max_group_unz, 1);
  EXPECT_EQ(st.cb.max_group_lnz, st.xlnz.back());
  EXPECT_EQ(st.cb.tmpsiz, st.s.tmpsiz);
  EXPECT_GT(st.cb.max_column_length, 0);
  EXPECT_GE(st.cb.real_block[2], 1.5);
  EXPECT_EQ(st.cb.real_block[driver::real_operation_count], 0.0);
}

TEST(SymbolicFactorization, OffsetGuardGivesIndexOverflow) {
  const Graph g = test::grid_2d(6, 6);
  Step st;
  prepare(st, g, natural(g.n), 8, {1, 0}, 0);
  st.cb.tmpsiz = 1234;
  st.s.offset_limit = 2 * g.n + 40;  // a synthetic bound a few columns into the factor
  EXPECT_EQ(reorder2_vandrix_(st.s, st.cb), kSymbolicIndexOverflow);
  EXPECT_EQ(st.cb.internal_error, kSymbolicIndexOverflow);
  EXPECT_EQ(st.cb.lnz_length.get(), 1);
  EXPECT_EQ(st.cb.unz_length.get(), 1);
  EXPECT_EQ(st.cb.tmpsiz, 1234);  // the later steps did not run
  EXPECT_GE(st.cb.max_group_lnz, 1);
}

TEST(SymbolicFactorization, InconsistentStructureIsAMismatch) {
  // Column counts of the grid with the adjacency of the grid plus one long edge.
  const Graph g = test::grid_2d(6, 6);
  Step st;
  prepare(st, g, natural(g.n), 8, {1, 0}, 0);
  std::vector<std::pair<int, int>> edges{{1, 36}};
  for (int v = 1; v <= g.n; ++v)
    for (int p = g.xadj[v - 1]; p < g.xadj[v]; ++p) edges.emplace_back(v, g.adjncy[p - 1]);
  const Graph h = test::from_edges(36, edges);
  st.s.xadj = h.xadj;
  st.s.adjncy = h.adjncy;
  st.cb.tmpsiz = 4321;
  EXPECT_EQ(reorder2_vandrix_(st.s, st.cb), kSymbolicStructureMismatch);
  EXPECT_EQ(st.cb.internal_error, kSymbolicStructureMismatch);
  EXPECT_EQ(st.cb.lnz_length.get(), 1);
  EXPECT_EQ(st.cb.unz_length.get(), 1);
  EXPECT_EQ(st.cb.tmpsiz, 4321);
}

TEST(SymbolicFactorization, DomainSplitTestModePositions) {
  // Supernodes {1, 2} and {3, 4, 5}; grouped list of one group with two domains:
  // (1,1) (2,1) (2,2) and the final pair (3,2).
  const Graph g = two_domains();
  Step st;
  prepare(st, g, natural(5), 64, {1, 1, 2, 1, 2, 2, 3, 2}, 0);
  st.cb.mpp_mode = 2;
  st.cb.mpptest_mode = 2;
  st.cb.mpp_domains = 1;
  st.cb.nproc = 2;
  // prepare() translated the single-pair default; put the grouped supernode list back.
  st.ddist = {1, 1, 2, 1, 2, 2, 3, 2};
  st.s.ddist = st.ddist;
  ASSERT_EQ(reorder2_vandrix_(st.s, st.cb), kSymbolicOk);
  // K = n + 1: every row is below it, the position is the end of each list.
  EXPECT_EQ(st.fsr, (std::vector<int>{4, 7}));
  // Group separator starts at column 3: supernode 1's rows {1, 2, 5} reach below it up to 2.
  EXPECT_EQ(st.spm[0], 3);
  EXPECT_EQ(st.spm[1], kUnfilled);
}

TEST(SymbolicFactorization, BadArgumentsAreRefused) {
  const Graph g = test::grid_2d(4, 4);
  const int n = g.n;
  std::vector<int> perm = natural(n), invp = natural(n), colcnt(n), snode(n), xsuper(n + 1), work(4 * n),
                   ddist{1, 0};
  SymbolicInit s;
  s.n = n;
  s.xadj = g.xadj;
  s.adjncy = g.adjncy;
  s.perm = perm;
  s.invp = invp;
  s.maxsup = 4;
  s.colcnt = colcnt;
  s.snode = snode;
  s.xsuper = xsuper;
  s.work = work;
  s.ddist = ddist;
  EXPECT_EQ(sfinit_vandrix_(s), kSymbolicOk);
  // Not a permutation.
  perm[3] = 1;
  EXPECT_EQ(sfinit_vandrix_(s), kSymbolicInvalidArgument);
  perm[3] = 4;
  // Short work array, trailing block beyond n, neighbour outside 1..n, short domain list.
  s.work = std::span<int>(work.data(), 4 * n - 1);
  EXPECT_EQ(sfinit_vandrix_(s), kSymbolicInvalidArgument);
  s.work = work;
  s.trailing = n + 1;
  EXPECT_EQ(sfinit_vandrix_(s), kSymbolicInvalidArgument);
  s.trailing = 0;
  std::vector<int> bad_adj(g.adjncy);
  bad_adj[0] = n + 1;
  s.adjncy = bad_adj;
  EXPECT_EQ(sfinit_vandrix_(s), kSymbolicInvalidArgument);
  s.adjncy = g.adjncy;
  std::vector<int> short_list{1, 3, 4};  // one range needs four entries
  s.ddist = short_list;
  s.ndomains = 1;
  EXPECT_EQ(sfinit_vandrix_(s), kSymbolicInvalidArgument);
  std::vector<int> bad_range{0, 3, 0, 0};
  s.ddist = bad_range;
  EXPECT_EQ(sfinit_vandrix_(s), kSymbolicInvalidArgument);

  // The factorization step checks its inputs before writing.
  Step st;
  prepare(st, g, natural(n), 4, {1, 0}, 0);
  st.cb.nsuper = n + 1;
  EXPECT_EQ(reorder2_vandrix_(st.s, st.cb), kSymbolicInvalidArgument);
  EXPECT_EQ(st.cb.internal_error, kSymbolicInvalidArgument);
  st.cb.nsuper = st.nsuper;
  st.s.work = std::span<int>(st.work.data(), 3);
  EXPECT_EQ(reorder2_vandrix_(st.s, st.cb), kSymbolicInvalidArgument);
  st.s.work = st.work;
  const int saved = st.colcnt[0];
  st.colcnt[0] = n + 5;
  EXPECT_EQ(reorder2_vandrix_(st.s, st.cb), kSymbolicInvalidArgument);
  st.colcnt[0] = saved;
  st.cb.partial_solve_mode = 1;
  st.cb.partial_rows[0] = n + 1;
  EXPECT_EQ(reorder2_vandrix_(st.s, st.cb), kSymbolicInvalidArgument);
  st.cb.partial_solve_mode = 0;
  st.s.control = nullptr;
  EXPECT_EQ(reorder2_vandrix_(st.s), kSymbolicInvalidArgument);

  SymbolicFactor f;
  EXPECT_EQ(symbolic_factorize(n, g.xadj, g.adjncy, std::vector<int>(n, 1), {}, f), kSymbolicInvalidArgument);
}

TEST(SymbolicFactorization, EmptyMatrix) {
  SymbolicFactor f;
  const std::vector<int> xadj{1};
  EXPECT_EQ(symbolic_factorize(0, xadj, {}, {}, {}, f), kSymbolicOk);
  EXPECT_EQ(f.nsuper, 0);
  EXPECT_EQ(f.lnz_length, 1);
}

// ---------------------------------------------------------------------------------------
// Parts.

TEST(SymbolicParts, TemporarySizeSearchOnAHandExample) {
  // Supernodes {1} | {2} | {3, 4} | {5, 6} with row lists {1, 3, 4, 6}, {2, 3}, {3, 4, 6},
  // {5, 6}.
  const std::vector<int> xsuper{1, 2, 3, 5, 7};
  const std::vector<int> snode{1, 2, 3, 3, 4, 4};
  const std::vector<std::int64_t> xlindx{1, 5, 7, 10, 12};
  const std::vector<int> lindx{1, 3, 4, 6, 2, 3, 3, 4, 6, 5, 6};
  // Supernode 1 sends m = 3 rows, w = 2 of them in supernode 3: 3*2 - 1 = 5 entries; its last
  // row alone is not evaluated (m = 1 then). Supernode 3 sends 1 entry; the blocks below the
  // diagonal blocks have 3, 1, 2 and 0 entries. Largest 5.
  EXPECT_EQ(fntz_vandrix_(4, xsuper, snode, xlindx, lindx), 5);
  std::vector<int> nmod(4, -1);
  fnpmod_vandrix_(4, xsuper, snode, xlindx, lindx, nmod, 1);
  EXPECT_EQ(nmod, (std::vector<int>{0, 0, 2, 2}));
}

TEST(SymbolicParts, TaskOrderEdgeCases) {
  std::vector<int> pnlsch(3), counters(3);
  const std::vector<int> single{0};
  ASSERT_TRUE(sched_vandrix_(1, single, std::span<int>(pnlsch.data(), 1), counters, 1));
  EXPECT_EQ(pnlsch[0], -1);
  ASSERT_TRUE(sched_vandrix_(3, std::vector<int>{2, 3, 0}, pnlsch, counters, 1));
  EXPECT_EQ(pnlsch, (std::vector<int>{-1, 2, 3}));
  ASSERT_TRUE(sched_vandrix_(3, std::vector<int>{3, 3, 0}, pnlsch, counters, 1));
  EXPECT_EQ(pnlsch, (std::vector<int>{-1, -2, 3}));
  EXPECT_FALSE(sched_vandrix_(3, std::vector<int>{1, 3, 0}, pnlsch, counters, 1));
}

TEST(EliminationTree, FirstSonBrotherListsOfAForest) {
  // parent: 1->3, 2->3, 3->0, 4->6, 5->6, 6->0, 7->0
  const std::vector<int> parent{3, 3, 0, 6, 6, 0, 0};
  std::vector<int> fson(7), brother(7);
  betee_vandrix_(7, parent, fson, brother, 1);
  EXPECT_EQ(fson, (std::vector<int>{0, 0, 1, 0, 0, 4, 0}));
  // Roots chained 7, 6, 3; children in increasing order: 1 -> 2, 4 -> 5.
  EXPECT_EQ(brother, (std::vector<int>{2, 0, 0, 5, 0, 3, 6}));
  std::vector<int> position(7), renumbered(parent), stack(7);
  EXPECT_EQ(etst_vandrix_(7, 7, fson, brother, position, renumbered, stack, 1), 7);
  // Postorder: 7, then 6's subtree (4, 5, 6), then 3's (1, 2, 3).
  EXPECT_EQ(position, (std::vector<int>{5, 6, 7, 2, 3, 4, 1}));
  EXPECT_EQ(renumbered, (std::vector<int>{0, 4, 4, 0, 7, 7, 0}));
}

TEST(EliminationTree, HeightChildrenAndPermutationUtilities) {
  std::vector<int> depth(6);
  EXPECT_EQ(treeht_vandrix_(6, std::vector<int>{2, 3, 4, 5, 6, 0}, depth), 5);
  EXPECT_EQ(treeht_vandrix_(6, std::vector<int>(6, 0), depth), 0);

  const std::vector<int> parent{3, 3, 0, 6, 6, 0, 0};
  std::vector<int> xson(8), son(7), order(7), counts(7);
  EXPECT_EQ(son_vandrix_(7, parent, xson, son, order, counts), 3);
  EXPECT_EQ(xson, (std::vector<int>{1, 1, 1, 3, 3, 3, 5, 5}));
  EXPECT_EQ(std::vector<int>(son.begin(), son.begin() + 4), (std::vector<int>{1, 2, 4, 5}));
  EXPECT_EQ(order, (std::vector<int>{7, 6, 3, 4, 5, 1, 2}));

  std::vector<int> cum(4), out(3);
  dcsort_vandrix_(std::vector<int>{3, 1, 2}, 3, cum, out, 3);
  EXPECT_EQ(out, (std::vector<int>{2, 3, 1}));
  EXPECT_EQ(cum, (std::vector<int>{0, 1, 2, 3}));

  std::vector<int> p{2, 3, 1}, r(3);
  invinv_vandrix_(3, p, std::vector<int>{3, 1, 2}, r, 1);
  EXPECT_EQ(p, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(r, (std::vector<int>{1, 2, 3}));
}

TEST(EliminationTree, TreeAndCountsOfAPath) {
  const Graph g = test::path(5);
  const std::vector<int> perm = natural(5), invp = natural(5);
  std::vector<int> parent(5), ancestor(5), fson(5), brother(5), rowcnt(5), colcnt(5), marker(5), snode(5),
      xsuper(6);
  etdr_vandrix_(5, g.xadj, g.adjncy, perm, invp, parent, fson, brother, ancestor, 1);
  EXPECT_EQ(parent, (std::vector<int>{2, 3, 4, 5, 0}));
  EXPECT_EQ(fson, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(lnnt_vandrix_(5, g.xadj, g.adjncy, perm, invp, parent, rowcnt, colcnt, marker), 9);
  EXPECT_EQ(colcnt, (std::vector<int>{2, 2, 2, 2, 1}));
  EXPECT_EQ(rowcnt, (std::vector<int>{0, 1, 1, 1, 1}));
  // Only the last column continues a chain (count 2 -> 1).
  const SupernodePartition part = fndspa_vandrix_(parent, colcnt, snode, 10, 5, 0);
  EXPECT_EQ(part.nsuper, 4);
  EXPECT_EQ(part.lindx_length, 8);
  EXPECT_EQ(part.max_chain_length, 2);
  fndspb_vandrix_(part.nsuper, snode, xsuper, 5);
  EXPECT_EQ(std::vector<int>(xsuper.begin(), xsuper.begin() + 5), (std::vector<int>{1, 2, 3, 4, 6}));
}

// The row walks shared among threads give the counts of the one-thread walk, on a grid large
// enough for several threads, in the natural order and in a scrambled one.
TEST(EliminationTreeThreaded, ColumnCountsEqualTheSequentialWalk) {
  const Graph g = test::grid_3d(24, 24, 24);
  const int n = 24 * 24 * 24;
  for (const bool scrambled : {false, true}) {
    std::vector<int> perm = natural(n);
    if (scrambled)  // blocks of 8 consecutive columns reversed
      for (int b = 0; b + 8 <= n; b += 8) std::reverse(perm.begin() + b, perm.begin() + b + 8);
    std::vector<int> invp(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) invp[static_cast<std::size_t>(perm[static_cast<std::size_t>(k)] - 1)] = k + 1;
    std::vector<int> parent(n), ancestor(n), rowcnt(n), colcnt(n), marker(n);
    etep_vandrix_(n, g.xadj, g.adjncy, perm, invp, parent, ancestor);
    const std::int64_t total = lnnt_vandrix_(n, g.xadj, g.adjncy, perm, invp, parent, rowcnt, colcnt, marker);
    for (const int threads : {2, 5, 16}) {
      SCOPED_TRACE(threads);
      std::vector<int> rowcnt_t(n, -1), colcnt_t(n, -1), marker_t(n, 7);
      EXPECT_EQ(lnnt_vandrix_(n, g.xadj, g.adjncy, perm, invp, parent, rowcnt_t, colcnt_t, marker_t, threads), total);
      EXPECT_EQ(rowcnt_t, rowcnt);
      EXPECT_EQ(colcnt_t, colcnt);
    }
  }
}

// The walks over the gathered lower neighbours give the tree and the counts of the walks
// over the whole graph, in the natural order, a scrambled one and a shuffled one.
TEST(EliminationTreeLower, TreeAndCountsEqualTheGraphWalks) {
  const Graph g = test::grid_3d(9, 8, 7);
  const int n = 9 * 8 * 7;
  for (int variant = 0; variant < 3; ++variant) {
    SCOPED_TRACE(variant);
    std::vector<int> perm = natural(n);
    if (variant == 1)
      for (int b = 0; b + 8 <= n; b += 8) std::reverse(perm.begin() + b, perm.begin() + b + 8);
    if (variant == 2) std::shuffle(perm.begin(), perm.end(), std::mt19937(11));
    std::vector<int> invp(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) invp[static_cast<std::size_t>(perm[static_cast<std::size_t>(k)] - 1)] = k + 1;
    std::vector<int> parent(n), ancestor(n), rowcnt(n), colcnt(n), marker(n);
    etep_vandrix_(n, g.xadj, g.adjncy, perm, invp, parent, ancestor);
    const std::int64_t total = lnnt_vandrix_(n, g.xadj, g.adjncy, perm, invp, parent, rowcnt, colcnt, marker);

    std::vector<int> start(static_cast<std::size_t>(n) + 1, -1), lower(g.xadj[n], -1);
    const int count = lower_neighbours(n, g.xadj, g.adjncy, perm, invp, start, lower);
    EXPECT_EQ(count, (g.xadj[n] - 1) / 2);  // every edge once, from its later end
    EXPECT_EQ(start[0], 0);
    EXPECT_EQ(start[n], count);
    std::vector<int> parent_l(n, -1), ancestor_l(n, -1), rowcnt_l(n, -1), colcnt_l(n, -1), marker_l(n, 7);
    etree_of_lower(n, start, lower, parent_l, ancestor_l);
    EXPECT_EQ(parent_l, parent);
    EXPECT_EQ(column_counts_of_lower(n, start, lower, parent_l, rowcnt_l, colcnt_l, marker_l), total);
    EXPECT_EQ(rowcnt_l, rowcnt);
    EXPECT_EQ(colcnt_l, colcnt);
  }
}

// ---------------------------------------------------------------------------------------
// Packing into the symbolic workspace.

TEST(SymbolicWorkspace, PackAndViewRoundTrip) {
  const Graph g = test::grid_2d(9, 7);
  SymbolicOptions options{.maxsup = 5, .symmetric_storage = false};
  const SymbolicFactor f = factorize(g, test::amd_reference_order(g), options);
  driver::control_block cb{};
  std::fill(std::begin(cb.integer_block), std::end(cb.integer_block), driver::unset_sentinel);
  store_symbolic_counts(f, cb);
  cb.n = f.n;
  cb.ddist_length = static_cast<int>(f.ddist.size());
  const SymbolicLayout layout = plan_symbolic_workspace(symbolic_sizes(cb));
  record_symbolic_layout(layout, cb.integer_block);
  EXPECT_EQ(cb.integer_block[driver::int_xsuper], layout.xsuper);
  EXPECT_EQ(cb.integer_block[driver::int_perm], 1);
  std::vector<std::int64_t> ws(static_cast<std::size_t>(layout.end - 1) + 3, 0);
  ASSERT_EQ(pack_symbolic_factor(f.view(), layout, ws.data(), static_cast<std::int64_t>(ws.size()), 2), kSymbolicOk);
  SymbolicFactorView v;
  ASSERT_EQ(view_symbolic_workspace(ws.data(), static_cast<std::int64_t>(ws.size()), cb, v), kSymbolicOk);
  auto same = [](auto a, const auto& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); };
  EXPECT_TRUE(same(v.perm, f.perm));
  EXPECT_TRUE(same(v.invp, f.invp));
  EXPECT_TRUE(same(v.xsuper, f.xsuper));
  EXPECT_TRUE(same(v.snode, f.snode));
  EXPECT_TRUE(same(v.xlindx, f.xlindx));
  EXPECT_TRUE(same(v.lindx, f.lindx));
  EXPECT_TRUE(same(v.xlnz, f.xlnz));
  EXPECT_TRUE(same(v.xunz, f.xunz));
  EXPECT_TRUE(same(v.sparent, f.sparent));
  EXPECT_TRUE(same(v.nmod, f.nmod));
  EXPECT_TRUE(same(v.pnlsch, f.pnlsch));
  EXPECT_TRUE(same(v.ddist, f.ddist));
  EXPECT_TRUE(same(v.final_sep_rows, f.final_sep_rows));
  EXPECT_TRUE(same(v.solve_partial_map, f.solve_partial_map));
  EXPECT_TRUE(same(v.partial_index, f.partial_index));
  EXPECT_EQ(v.tmpsiz, f.tmpsiz);
  EXPECT_EQ(v.lnz_length, f.lnz_length);
  EXPECT_EQ(v.unz_length, f.unz_length);
  EXPECT_EQ(v.lindx_length, f.lindx_length);
  EXPECT_EQ(v.l_nonzeros, f.l_nonzeros);
  // A workspace that is too short, and an absent array.
  EXPECT_EQ(pack_symbolic_factor(f.view(), layout, ws.data(), layout.end - 2, 1), kSymbolicInvalidArgument);
  EXPECT_EQ(view_symbolic_workspace(ws.data(), layout.end - 2, cb, v), kSymbolicInvalidArgument);
  cb.integer_block[entry_sparent] = driver::unset_sentinel;
  ASSERT_EQ(view_symbolic_workspace(ws.data(), static_cast<std::int64_t>(ws.size()), cb, v), kSymbolicOk);
  EXPECT_TRUE(v.sparent.empty());
}

// ---------------------------------------------------------------------------------------
// Threads: the results do not depend on the thread count.

TEST(SymbolicThreaded, SameResultForEveryThreadCount) {
  // Large enough for the clearing and copying kernels to form a team.
  const Graph g = test::grid_2d(230, 200);
  const std::vector<int> perm = test::metis_nodend_order(g);
  SymbolicOptions one{.maxsup = 16, .nproc = 1};
  SymbolicOptions many{.maxsup = 16, .nproc = std::max(2, omp_get_max_threads())};
  const SymbolicFactor a = factorize(g, perm, one);
  const SymbolicFactor b = factorize(g, perm, many);
  EXPECT_EQ(a.xsuper, b.xsuper);
  EXPECT_EQ(a.lindx, b.lindx);
  EXPECT_EQ(a.xlnz, b.xlnz);
  EXPECT_EQ(a.nmod, b.nmod);
  EXPECT_EQ(a.pnlsch, b.pnlsch);
  EXPECT_EQ(a.tmpsiz, b.tmpsiz);
  EXPECT_EQ(a.final_sep_rows, b.final_sep_rows);
  EXPECT_EQ(a.solve_partial_map, b.solve_partial_map);
  EXPECT_EQ(a.l_nonzeros, test::factor_nonzeros(g, perm));
  EXPECT_EQ(a.lnz_length, b.lnz_length);
}

}  // namespace
}  // namespace vdx::analysis
