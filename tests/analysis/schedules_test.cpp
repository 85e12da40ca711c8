// Tests of the update tables of the parallel factorization (dataflow, single-level and grouped
// forms) against a brute-force list of (source, target, rows) on nested-dissection-ordered
// matrices, and of the task order they go with.
#include "analysis/schedules.h"

#include <gtest/gtest.h>
#include <metis.h>
#include <omp.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/symbolic.h"  // sched_vandrix_, symbolic_factorize
#include "driver/analysis_adapters.h"
#include "support/brute_force_symbolic.h"
#include "support/test_support.h"

namespace vdx::analysis {
namespace {

using Index = std::int64_t;

// A test-name suffix: the matrix name with every other character than a letter or digit
// replaced, and the case number.
template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  std::string s = info.param.matrix;
  for (char& ch : s)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return s + "_" + std::to_string(info.index);
}

// ---------------------------------------------------------------------------------------
// Fixtures.

// Adjacency lists, 1-based vertices, no self loops, sorted.
using Lists = std::vector<std::vector<int>>;

Lists grid_graph(int nx, int ny) {
  Lists l(static_cast<std::size_t>(nx) * ny);
  for (int y = 0; y < ny; ++y)
    for (int x = 0; x < nx; ++x) {
      auto& v = l[x + nx * y];
      if (y > 0) v.push_back(x + nx * (y - 1) + 1);
      if (x > 0) v.push_back(x - 1 + nx * y + 1);
      if (x + 1 < nx) v.push_back(x + 1 + nx * y + 1);
      if (y + 1 < ny) v.push_back(x + nx * (y + 1) + 1);
    }
  return l;
}

Lists graph_of(const test::CsrMatrix& a) {
  std::vector<std::set<int>> s(static_cast<std::size_t>(a.n));
  for (int i = 1; i <= a.n; ++i)
    for (int p = a.ia[i - 1]; p < a.ia[i]; ++p) {
      const int j = a.ja[p - 1];
      if (i == j) continue;
      s[i - 1].insert(j);
      s[j - 1].insert(i);
    }
  Lists l(static_cast<std::size_t>(a.n));
  for (int v = 0; v < a.n; ++v) l[v].assign(s[v].begin(), s[v].end());
  return l;
}

using test::inverse_permutation;

// METIS_NodeND's order (1-based).
std::vector<int> nodend_order(const Lists& l) {
  const int n = static_cast<int>(l.size());
  std::vector<idx_t> xadj(1, 0), adjncy;
  for (const auto& row : l) {
    for (int v : row) adjncy.push_back(v - 1);
    xadj.push_back(static_cast<idx_t>(adjncy.size()));
  }
  std::vector<idx_t> p(static_cast<std::size_t>(n)), ip(static_cast<std::size_t>(n));
  idx_t nv = n, options[METIS_NOPTIONS];
  METIS_SetDefaultOptions(options);
  EXPECT_EQ(METIS_NodeND(&nv, xadj.data(), adjncy.data(), nullptr, options, p.data(), ip.data()), METIS_OK);
  std::vector<int> perm(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) perm[k] = static_cast<int>(p[k]) + 1;
  return perm;
}

// A nested-dissection order with an explicit domain list: METIS splits the graph into G x P
// parts; a vertex with a neighbour in a lower group joins the final separator, then a vertex
// (not in it) with a neighbour of its group in a lower part joins the group separator. The
// order lists, per group, its P domains and then its group separator, and the final separator
// last; each block keeps the natural order of its vertices. With G = 1 and no group separator
// (single level) the domains are followed directly by the final separator.
struct DomainOrder {
  std::vector<int> perm;
  std::vector<std::pair<int, int>> ranges;  // column ranges in order (the final one last)
};

DomainOrder domain_order(const Lists& l, int groups, int per_group, bool group_separators) {
  const int n = static_cast<int>(l.size());
  const int parts = groups * per_group;
  std::vector<idx_t> xadj(1, 0), adjncy;
  for (const auto& row : l) {
    for (int v : row) adjncy.push_back(v - 1);
    xadj.push_back(static_cast<idx_t>(adjncy.size()));
  }
  std::vector<idx_t> part(static_cast<std::size_t>(n));
  idx_t nv = n, ncon = 1, np = parts, cut = 0, options[METIS_NOPTIONS];
  METIS_SetDefaultOptions(options);
  options[METIS_OPTION_SEED] = 1;
  EXPECT_EQ(METIS_PartGraphKway(&nv, &ncon, xadj.data(), adjncy.data(), nullptr, nullptr, nullptr, &np, nullptr,
                                nullptr, options, &cut, part.data()),
            METIS_OK);
  auto group_of = [&](int v) { return static_cast<int>(part[v - 1]) / per_group; };
  // Labels: 0..parts-1 domains, parts + g group separator g, 2 parts + 1 the final separator.
  const int final_label = 2 * parts + 1;
  std::vector<int> label(static_cast<std::size_t>(n));
  for (int v = 1; v <= n; ++v) {
    label[v - 1] = static_cast<int>(part[v - 1]);
    for (int u : l[v - 1])
      if (group_of(u) < group_of(v)) label[v - 1] = final_label;
  }
  for (int v = 1; v <= n; ++v) {
    if (label[v - 1] == final_label) continue;
    for (int u : l[v - 1])
      if (label[u - 1] != final_label && group_of(u) == group_of(v) && part[u - 1] < part[v - 1])
        label[v - 1] = group_separators ? parts + group_of(v) : final_label;
  }
  DomainOrder d;
  auto block = [&](int lab) {
    const int first = static_cast<int>(d.perm.size()) + 1;
    for (int v = 1; v <= n; ++v)
      if (label[v - 1] == lab) d.perm.push_back(v);
    d.ranges.emplace_back(first, static_cast<int>(d.perm.size()));
  };
  for (int g = 0; g < groups; ++g) {
    for (int b = 0; b < per_group; ++b) block(g * per_group + b);
    if (group_separators) block(parts + g);
  }
  block(final_label);
  EXPECT_EQ(static_cast<int>(d.perm.size()), n);
  return d;
}

// The symbolic factor by elimination with sets (support/brute_force_symbolic.h).
using Supernodal = test::BruteSymbolic;

Supernodal brute_symbolic(const Lists& graph, const std::vector<int>& perm, int maxsup) {
  return test::brute_force_symbolic(graph, perm, maxsup);
}

// Column ranges to supernode ranges: (f, l) -> (snode(f), snode(l)), less one when column
// l + 1 belongs to the same supernode; the final range runs to nsuper.
std::vector<int> supernode_ranges(const Supernodal& s, const std::vector<std::pair<int, int>>& ranges) {
  std::vector<int> d;
  for (std::size_t k = 0; k < ranges.size(); ++k) {
    const auto [f, l] = ranges[k];
    if (k + 1 == ranges.size()) {
      d.push_back(d.empty() ? 1 : d.back() + 1);
      d.push_back(s.nsuper);
      break;
    }
    if (f > l) {  // an empty column range: an empty supernode range after the previous one
      const int next = d.empty() ? 1 : d.back() + 1;
      d.push_back(next);
      d.push_back(next - 1);
      continue;
    }
    int L = s.snode[l - 1];
    if (l < s.n && s.snode[l] == L) --L;
    d.push_back(s.snode[f - 1]);
    d.push_back(L);
  }
  return d;
}

// One entry of a list: source (or the first column of the target in the dataflow form), rows.
using Entry = std::pair<int, int>;

// For source J: every target supernode T != J of its rows, in increasing order, with the rows
// of J from the first one inside T to the end.
std::vector<std::pair<int, int>> targets_of(const Supernodal& s, int J) {
  std::vector<std::pair<int, int>> out;
  for (Index q = s.xlindx[J - 1]; q < s.xlindx[J]; ++q) {
    const int T = s.snode[s.lindx[q - 1] - 1];
    if (T == J || (!out.empty() && out.back().first == T)) continue;
    out.emplace_back(T, static_cast<int>(s.xlindx[J] - q));
  }
  return out;
}

struct Tables {
  std::vector<Index> queue_start, update_ptr;
  std::vector<int> update_list, update_rows;
  UpdateTableContext ctx;
};

// Builds the tables of a context whose symbolic arrays and control words are set.
int build(const Supernodal& s, const std::vector<int>& ddist, Tables& t) {
  UpdateTableContext& c = t.ctx;
  c.nsuper = s.nsuper;
  c.xsuper = s.xsuper;
  c.snode = s.snode;
  c.xlindx = s.xlindx;
  c.lindx = s.lindx;
  c.xlnz = s.xlnz;
  c.nmod = s.nmod;
  c.ddist = ddist;
  UpdateTableShape shape;
  if (int code = update_table_shape(c, shape); code != kUpdateTablesOk) return code;
  t.queue_start.assign(static_cast<std::size_t>(shape.queue_start_length), -9);
  t.update_ptr.assign(static_cast<std::size_t>(shape.update_ptr_length), -9);
  t.update_list.assign(static_cast<std::size_t>(shape.list_capacity), -9);
  t.update_rows.assign(static_cast<std::size_t>(shape.list_capacity), -9);
  c.queue_start = t.queue_start;
  c.update_ptr = t.update_ptr;
  c.update_list = t.update_list;
  c.update_rows = t.update_rows;
  return reorder3_vandrix_(c);
}

// The list of slot k (0-based).
std::vector<Entry> list_of(const Tables& t, Index k) {
  std::vector<Entry> out;
  for (Index p = t.update_ptr[k]; p < t.update_ptr[k + 1]; ++p)
    out.emplace_back(t.update_list[p - 1], t.update_rows[p - 1]);
  return out;
}

// ---------------------------------------------------------------------------------------
// Dataflow form.

struct MatrixCase {
  std::string matrix;  // a matrix of the collection, or "grid"
  int maxsup;
};

Lists load_graph(const std::string& name) {
  if (name == "grid") return grid_graph(17, 13);
  if (name == "grid3") return grid_graph(31, 29);
  return graph_of(test::read_matrix_market(test::matrix_path(name + ".mtx"), true));
}

class UpdateTablesDataflow : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(UpdateTablesDataflow, EqualBruteForceOnNestedDissection) {
  const Lists g = load_graph(GetParam().matrix);
  const Supernodal s = brute_symbolic(g, nodend_order(g), GetParam().maxsup);
  Tables t;
  t.ctx.ndomains = 1;
  t.ctx.two_level = 1;
  ASSERT_EQ(build(s, {}, t), kUpdateTablesOk);
  const UpdateTableContext& c = t.ctx;
  EXPECT_EQ(c.form, UpdateTableForm::dataflow);
  Index entries = 0;
  for (int J = 1; J <= s.nsuper; ++J) {
    std::vector<Entry> want;
    for (auto [T, rows] : targets_of(s, J)) want.emplace_back(s.xsuper[T - 1], rows);
    ASSERT_EQ(list_of(t, J - 1), want) << "source " << J;
    entries += static_cast<Index>(want.size());
  }
  EXPECT_EQ(t.update_ptr[0], 1);
  EXPECT_EQ(c.update_count, entries + 1);
  // queue_start(J) = 1 + sum of nmod(K), 2 <= K < J.
  Index q = 1;
  EXPECT_EQ(t.queue_start[0], 1);
  for (int J = 2; J <= s.nsuper + 1; ++J) {
    ASSERT_EQ(t.queue_start[J - 1], q) << J;
    if (J <= s.nsuper) q += s.nmod[J - 1];
  }
  EXPECT_EQ(c.queue_length, q);
  EXPECT_EQ(c.queue_length - 1, entries) << "every update has a queue slot";
  EXPECT_EQ(c.sep_supernodes, 1);
  EXPECT_EQ(c.max_block_size, -1);
}

INSTANTIATE_TEST_SUITE_P(Matrices, UpdateTablesDataflow,
                         ::testing::Values(MatrixCase{"grid", 128}, MatrixCase{"grid", 2}, MatrixCase{"bcsstk01", 128},
                                           MatrixCase{"494_bus", 128}, MatrixCase{"nos6", 4},
                                           MatrixCase{"sqd_dual1_2x2_it0", 128}, MatrixCase{"bcsstk16", 128}),
                         case_name<MatrixCase>);

TEST(UpdateTablesDataflowEdge, ThreeTargetsWithTheirHeights) {
  // Supernode 1 (column 1) has rows 1, 2, 3, 4, 5, 6 where columns 2, (3, 4), (5, 6) are three
  // later supernodes: three targets with 5, 4 and 2 rows.
  Supernodal s;
  s.n = 6;
  s.nsuper = 4;
  s.xsuper = {1, 2, 3, 5, 7};
  s.snode = {1, 2, 3, 3, 4, 4};
  s.lindx = {1, 2, 3, 4, 5, 6, /*2*/ 2, 3, 5, /*3*/ 3, 4, 5, 6, /*4*/ 5, 6};
  s.xlindx = {1, 7, 10, 14, 16};
  s.xlnz = {1, 7, 10, 14, 18, 20, 22};
  s.nmod = {0, 1, 2, 3};
  Tables t;
  ASSERT_EQ(build(s, {}, t), kUpdateTablesOk);
  EXPECT_EQ(list_of(t, 0), (std::vector<Entry>{{2, 5}, {3, 4}, {5, 2}}));
  EXPECT_EQ(list_of(t, 1), (std::vector<Entry>{{3, 2}, {5, 1}}));
  EXPECT_EQ(list_of(t, 2), (std::vector<Entry>{{5, 2}}));
  EXPECT_TRUE(list_of(t, 3).empty());
  EXPECT_EQ(t.ctx.update_count, 7);
  EXPECT_EQ(t.queue_start, (std::vector<Index>{1, 1, 2, 4, 7}));
  EXPECT_EQ(t.ctx.queue_length, 7);
}

// ---------------------------------------------------------------------------------------
// Single-level two-level form.

struct LevelCase {
  std::string matrix;
  int domains;
  int maxsup;
};

class UpdateTablesSingleLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(UpdateTablesSingleLevel, EqualBruteForceOnNestedDissection) {
  const LevelCase& p = GetParam();
  const Lists g = load_graph(p.matrix);
  const DomainOrder order = domain_order(g, 1, p.domains, false);
  const Supernodal s = brute_symbolic(g, order.perm, p.maxsup);
  const std::vector<int> ddist = supernode_ranges(s, order.ranges);
  const int D = p.domains;
  ASSERT_EQ(static_cast<int>(ddist.size()), 2 * (D + 1));
  Tables t;
  t.ctx.ndomains = D;
  t.ctx.two_level = 1;
  t.ctx.mpp_mode = 0;
  ASSERT_EQ(build(s, ddist, t), kUpdateTablesOk);
  EXPECT_EQ(t.ctx.form, UpdateTableForm::single_level);
  const int Ls = ddist[2 * D - 1];
  const int S = s.nsuper - Ls;
  ASSERT_GT(S, 0);
  EXPECT_EQ(t.ctx.sep_supernodes, S);
  EXPECT_EQ(t.ctx.queue_length, 1);
  // Brute force: slot (T - Ls - 1)(D + 1) + (d - 1) lists the sources J of part d with a row
  // in separator supernode T, in increasing J.
  std::map<Index, std::vector<Entry>> want;
  Index entries = 0;
  for (int d = 1; d <= D + 1; ++d)
    for (int J = ddist[2 * d - 2]; J <= ddist[2 * d - 1]; ++J)
      for (auto [T, rows] : targets_of(s, J))
        if (T > Ls) {
          want[static_cast<Index>(T - Ls - 1) * (D + 1) + (d - 1)].emplace_back(J, rows);
          ++entries;
        }
  ASSERT_EQ(static_cast<Index>(t.update_ptr.size()), static_cast<Index>(D + 1) * S + 1);
  for (Index k = 0; k < static_cast<Index>(D + 1) * S; ++k) ASSERT_EQ(list_of(t, k), want[k]) << "slot " << k;
  EXPECT_EQ(t.ctx.update_count, entries);
  EXPECT_GT(entries, 0);
  // A separator supernode is a source only in part D + 1.
  for (Index k = 0; k < static_cast<Index>(D + 1) * S; ++k)
    for (auto [J, rows] : list_of(t, k)) EXPECT_EQ(J > Ls, k % (D + 1) == D);
}

INSTANTIATE_TEST_SUITE_P(Matrices, UpdateTablesSingleLevel,
                         ::testing::Values(LevelCase{"grid", 2, 128}, LevelCase{"grid", 4, 3}, LevelCase{"grid3", 8, 128},
                                           LevelCase{"494_bus", 4, 128}, LevelCase{"nos6", 3, 128},
                                           LevelCase{"bcsstk16", 8, 128}),
                         case_name<LevelCase>);

// ---------------------------------------------------------------------------------------
// Grouped form (domain-split mode).

struct GroupCase {
  std::string matrix;
  int groups;
  int per_group;   // P of the layout
  int nproc;
  int domains_per_group;  // what the context is told (0: nproc)
  int mpp_mode;
  int maxsup;
};

class UpdateTablesGrouped : public ::testing::TestWithParam<GroupCase> {};

TEST_P(UpdateTablesGrouped, EqualBruteForceOnNestedDissection) {
  const GroupCase& p = GetParam();
  const Lists g = load_graph(p.matrix);
  const DomainOrder order = domain_order(g, p.groups, p.per_group, true);
  const Supernodal s = brute_symbolic(g, order.perm, p.maxsup);
  const std::vector<int> ddist = supernode_ranges(s, order.ranges);
  const int P1 = p.per_group + 1, G = p.groups;
  const Index N = static_cast<Index>(G) * P1;
  ASSERT_EQ(static_cast<Index>(ddist.size()), 2 * (N + 1));
  Tables t;
  t.ctx.ndomains = G * p.per_group;
  t.ctx.two_level = 1;
  t.ctx.mpp_mode = p.mpp_mode;
  t.ctx.mpp_domains = G;
  t.ctx.nproc = p.nproc;
  t.ctx.domains_per_group = p.domains_per_group;
  ASSERT_EQ(build(s, ddist, t), kUpdateTablesOk);
  EXPECT_EQ(t.ctx.form, UpdateTableForm::grouped);
  auto pair = [&](Index k) { return std::pair<int, int>(ddist[2 * k - 2], ddist[2 * k - 1]); };
  auto size = [](std::pair<int, int> r) { return std::max(0, r.second - r.first + 1); };
  const auto fin = pair(N + 1);
  Index W = size(fin);
  for (int gg = 1; gg <= G; ++gg) W = std::max<Index>(W, size(pair(static_cast<Index>(P1) * gg)));
  EXPECT_EQ(t.ctx.max_block_size, W);
  EXPECT_EQ(t.ctx.sep_supernodes, size(fin));
  ASSERT_EQ(static_cast<Index>(t.update_ptr.size()), W + 2 * N * W + 1);

  std::map<Index, std::vector<Entry>> want;
  Index entries = 0;
  for (int gg = 1; gg <= G; ++gg) {
    const auto sep = pair(static_cast<Index>(P1) * gg);
    for (int b = 1; b <= P1; ++b) {
      const auto part = pair(static_cast<Index>(gg - 1) * P1 + b);
      for (int J = part.first; J <= part.second; ++J)
        for (auto [T, rows] : targets_of(s, J)) {
          if (T >= fin.first && T <= fin.second)
            want[N * W + (gg - 1) * W * P1 + static_cast<Index>(T - fin.first) * P1 + (b - 1)].emplace_back(J, rows);
          else if (T >= sep.first && T <= sep.second)
            want[(gg - 1) * W * P1 + static_cast<Index>(T - sep.first) * P1 + (b - 1)].emplace_back(J, rows);
          else
            continue;
          ++entries;
        }
    }
  }
  for (int J = fin.first; J <= fin.second; ++J)
    for (auto [T, rows] : targets_of(s, J)) {
      want[2 * N * W + (T - fin.first)].emplace_back(J, rows);
      ++entries;
    }
  for (Index k = 0; k < W + 2 * N * W; ++k) ASSERT_EQ(list_of(t, k), want[k]) << "slot " << k;
  EXPECT_EQ(t.ctx.update_count, entries);
  // Every region has lists: group separators (A), the final separator from the groups (B)
  // and from itself (C).
  Index in_a = 0, in_b = 0, in_c = 0;
  for (const auto& [k, list] : want) (k < N * W ? in_a : k < 2 * N * W ? in_b : in_c) += static_cast<Index>(list.size());
  EXPECT_GT(in_a, 0);
  EXPECT_GT(in_b, 0);
  EXPECT_GT(in_c, 0);
  // The entries of L of the final separator, in the domain-split test mode.
  if (p.mpp_mode == 2) {
    Index lnz = 0;
    for (int J = fin.first; J <= fin.second; ++J)
      lnz += (s.xsuper[J] - s.xsuper[J - 1]) * (s.xlindx[J] - s.xlindx[J - 1]);
    EXPECT_EQ(t.ctx.final_sep_lnz, lnz);
  }
}

INSTANTIATE_TEST_SUITE_P(Matrices, UpdateTablesGrouped,
                         ::testing::Values(GroupCase{"grid3", 2, 2, 2, 0, 1, 4}, GroupCase{"grid3", 2, 4, 4, 0, 2, 3},
                                           GroupCase{"grid3", 2, 4, 3, 4, 2, 8}, GroupCase{"494_bus", 2, 2, 2, 0, 2, 2},
                                           GroupCase{"bcsstk16", 4, 2, 2, 0, 1, 16}),
                         case_name<GroupCase>);

// ---------------------------------------------------------------------------------------
// On the library's symbolic factorization, read through bind_symbolic(view).

TEST(UpdateTablesWithSymbolicFactorization, TablesFitTheLibraryStructure) {
  const Lists g = load_graph("494_bus");
  const DomainOrder order = domain_order(g, 1, 4, false);
  std::vector<int> xadj(1, 1), adjncy;
  for (const auto& row : g) {
    adjncy.insert(adjncy.end(), row.begin(), row.end());
    xadj.push_back(static_cast<int>(adjncy.size()) + 1);
  }
  std::vector<int> domains;
  for (std::size_t d = 0; d + 1 < order.ranges.size(); ++d) {
    domains.push_back(order.ranges[d].first);
    domains.push_back(order.ranges[d].second);
  }
  SymbolicOptions options;
  options.maxsup = 6;
  options.domains = domains;
  SymbolicFactor f;
  ASSERT_EQ(symbolic_factorize(static_cast<int>(g.size()), xadj, adjncy, order.perm, options, f), kSymbolicOk);
  Supernodal s;
  s.n = f.n;
  s.nsuper = f.nsuper;
  s.xsuper = f.xsuper;
  s.snode = f.snode;
  s.lindx = f.lindx;
  s.xlindx = f.xlindx;
  s.xlnz = f.xlnz;
  s.nmod = f.nmod;
  const int D = 4;
  ASSERT_GE(static_cast<int>(f.ddist.size()), 2 * (D + 1));
  const std::vector<int> ddist(f.ddist.begin(), f.ddist.begin() + 2 * (D + 1));
  EXPECT_EQ(ddist, supernode_ranges(s, order.ranges));
  for (int two_level : {0, 1}) {
    UpdateTableContext c;
    bind_symbolic(c, f.view());
    c.ndomains = D;
    c.two_level = two_level;
    UpdateTableShape shape;
    ASSERT_EQ(update_table_shape(c, shape), kUpdateTablesOk);
    std::vector<Index> qs(static_cast<std::size_t>(shape.queue_start_length)), ptr(static_cast<std::size_t>(shape.update_ptr_length));
    std::vector<int> list(static_cast<std::size_t>(shape.list_capacity)), rows(list.size());
    c.queue_start = qs;
    c.update_ptr = ptr;
    c.update_list = list;
    c.update_rows = rows;
    ASSERT_EQ(reorder3_vandrix_(c), kUpdateTablesOk);
    Tables t;
    t.update_ptr = ptr;
    t.update_list = list;
    t.update_rows = rows;
    if (two_level == 0) {
      for (int J = 1; J <= s.nsuper; ++J) {
        std::vector<Entry> want;
        for (auto [T, r] : targets_of(s, J)) want.emplace_back(s.xsuper[T - 1], r);
        ASSERT_EQ(list_of(t, J - 1), want) << "source " << J;
      }
      Index q = 1;
      for (int J = 2; J <= s.nsuper; ++J) q += s.nmod[J - 1];
      EXPECT_EQ(c.queue_length, q);
      EXPECT_EQ(c.queue_length, c.update_count) << "one queue slot per update";
    } else {
      const int Ls = ddist[2 * D - 1];
      std::map<Index, std::vector<Entry>> want;
      for (int d = 1; d <= D + 1; ++d)
        for (int J = ddist[2 * d - 2]; J <= ddist[2 * d - 1]; ++J)
          for (auto [T, r] : targets_of(s, J))
            if (T > Ls) want[static_cast<Index>(T - Ls - 1) * (D + 1) + (d - 1)].emplace_back(J, r);
      for (Index k = 0; k + 1 < static_cast<Index>(ptr.size()); ++k) ASSERT_EQ(list_of(t, k), want[k]) << "slot " << k;
    }
  }
}

// ---------------------------------------------------------------------------------------
// The control-block form, and refused input.

TEST(UpdateTablesControlBlock, ReadsAndStoresTheControlWords) {
  const Lists g = grid_graph(12, 10);
  const DomainOrder order = domain_order(g, 1, 2, false);
  const Supernodal s = brute_symbolic(g, order.perm, 128);
  const std::vector<int> ddist = supernode_ranges(s, order.ranges);
  auto cb = std::make_unique<driver::control_block>();
  cb->ndomains = 2;
  cb->two_level = 1;
  cb->nproc = 2;
  cb->mpp_domains = 1;
  cb->mpp_mode = 0;
  cb->max_block_size = 77;
  cb->internal_error = 5;
  Tables t;
  t.ctx.ndomains = 2;
  t.ctx.two_level = 1;
  ASSERT_EQ(build(s, ddist, t), kUpdateTablesOk);  // sizes the tables
  ASSERT_EQ(reorder3_vandrix_(t.ctx, *cb), kUpdateTablesOk);
  EXPECT_EQ(cb->internal_error, 0);
  EXPECT_EQ(cb->queue_length, 1);
  EXPECT_EQ(cb->update_count, t.ctx.update_count);
  EXPECT_EQ(cb->sep_supernodes, s.nsuper - ddist[3]);
  EXPECT_EQ(cb->max_block_size, -1);
  // The dataflow form with two_level = 0.
  cb->two_level = 0;
  Tables d;
  d.ctx.ndomains = 2;
  ASSERT_EQ(build(s, ddist, d), kUpdateTablesOk);
  ASSERT_EQ(reorder3_vandrix_(d.ctx, *cb), kUpdateTablesOk);
  EXPECT_EQ(cb->sep_supernodes, 1);
  EXPECT_EQ(cb->queue_length, d.ctx.queue_length);
  EXPECT_EQ(cb->update_count, d.ctx.update_count);
}

TEST(UpdateTablesRefused, InconsistentInputWritesNothing) {
  const Lists g = grid_graph(8, 8);
  const DomainOrder order = domain_order(g, 1, 2, false);
  const Supernodal s = brute_symbolic(g, order.perm, 128);
  const std::vector<int> ddist = supernode_ranges(s, order.ranges);
  auto expect_refused = [&](const Supernodal& bad, const std::vector<int>& dd, int ndomains) {
    Tables t;
    t.ctx.ndomains = ndomains;
    t.ctx.two_level = 1;
    EXPECT_EQ(build(bad, dd, t), kUpdateTablesInvalidArgument);
  };
  // A domain list beyond nsuper, one too short for its domains.
  std::vector<int> d1 = ddist;
  d1[1] = s.nsuper + 3;
  expect_refused(s, d1, 2);
  expect_refused(s, std::vector<int>(ddist.begin(), ddist.begin() + 4), 2);
  // A row index out of range; snode that disagrees with xsuper.
  Supernodal s1 = s;
  s1.lindx[1] = s.n + 1;
  expect_refused(s1, ddist, 1);
  Supernodal s2 = s;
  std::swap(s2.snode.front(), s2.snode.back());
  expect_refused(s2, ddist, 2);
  // Tables too short.
  Tables t;
  t.ctx.ndomains = 2;
  t.ctx.two_level = 1;
  ASSERT_EQ(build(s, ddist, t), kUpdateTablesOk);
  std::vector<Index> short_ptr(t.update_ptr.size() - 1, -9);
  t.ctx.update_ptr = short_ptr;
  EXPECT_EQ(reorder3_vandrix_(t.ctx), kUpdateTablesInvalidArgument);
  EXPECT_EQ(std::count(short_ptr.begin(), short_ptr.end(), -9), static_cast<long>(short_ptr.size()));
  // The control-block form keeps its words and records the failure.
  auto cb = std::make_unique<driver::control_block>();
  cb->ndomains = 2;
  cb->two_level = 1;
  cb->update_count = 42;
  EXPECT_EQ(reorder3_vandrix_(t.ctx, *cb), kUpdateTablesInvalidArgument);
  EXPECT_EQ(cb->internal_error, kUpdateTablesInvalidArgument);
  EXPECT_EQ(cb->update_count, 42);
}

// ---------------------------------------------------------------------------------------
// Task order (built with the symbolic factorization, used by the dataflow schedule).

std::vector<int> task_order(const std::vector<int>& sparent, int nproc) {
  const int ns = static_cast<int>(sparent.size());
  std::vector<int> pnlsch(static_cast<std::size_t>(ns)), counters(static_cast<std::size_t>(ns));
  EXPECT_TRUE(sched_vandrix_(ns, sparent, pnlsch, counters, nproc));
  return pnlsch;
}

TEST(TaskOrderThreaded, LeavesFirstThenParents) {
  const int nproc = omp_get_max_threads();
  EXPECT_EQ(task_order({0}, nproc), (std::vector<int>{-1}));
  EXPECT_EQ(task_order({2, 3, 0}, nproc), (std::vector<int>{-1, 2, 3}));
  EXPECT_EQ(task_order({3, 3, 0}, nproc), (std::vector<int>{-1, -2, 3}));
  // The supernodal trees of nested-dissection orders: a topological order, leaves first in
  // increasing order, each parent right after its last child has been passed.
  for (const char* name : {"grid", "494_bus", "bcsstk16"}) {
    const Lists g = load_graph(name);
    const Supernodal s = brute_symbolic(g, nodend_order(g), 128);
    const std::vector<int> pnlsch = task_order(s.sparent, nproc);
    std::vector<int> position(static_cast<std::size_t>(s.nsuper) + 1, 0), children(static_cast<std::size_t>(s.nsuper) + 1, 0);
    for (int J = 1; J <= s.nsuper; ++J)
      if (s.sparent[J - 1]) ++children[s.sparent[J - 1]];
    int leaves = 0;
    for (int k = 1; k <= s.nsuper; ++k) {
      const int e = pnlsch[k - 1], J = std::abs(e);
      ASSERT_EQ(position[J], 0) << "each supernode once";
      position[J] = k;
      EXPECT_EQ(e < 0, children[J] == 0) << name << " " << J;
      if (e < 0) {
        EXPECT_EQ(k, ++leaves) << "leaves come first";
        if (k > 1) {
          EXPECT_LT(std::abs(pnlsch[k - 2]), J);
        }
      }
    }
    for (int J = 1; J <= s.nsuper; ++J)
      if (s.sparent[J - 1]) {
        EXPECT_LT(position[J], position[s.sparent[J - 1]]);
      }
  }
}

}  // namespace
}  // namespace vdx::analysis
