/*
 * Builds small adjacency graphs in compressed form and checks orderings computed on them. The
 * generators first collect an edge list or 0-based neighbour lists, then hand them to from_edges,
 * which symmetrizes, sorts and removes duplicates, or to from_lists, which copies and renumbers.
 * The resulting Graph feeds the AMD and METIS wrappers and the fill count, which assume 1-based
 * numbering, while the domain check follows the graph's own base. Orderings pass between these
 * functions as plain vectors holding the vertex at each position.
 */
#include "support/graphs.h"

#include <amd.h>
#include <gtest/gtest.h>
#include <metis.h>

#include <algorithm>
#include <cstdlib>
#include <set>

namespace vdx::test {

Graph from_edges(int n, const std::vector<std::pair<int, int>>& edges) {
  // Slot 0 stays empty so that vertices 1..n index directly; endpoints are not range-checked and
  // must lie in 1..n.
  std::vector<std::set<int>> lists(static_cast<std::size_t>(n) + 1);
  for (const auto& [a, b] : edges) {
    if (a == b) continue;
    lists[a].insert(b);
    lists[b].insert(a);
  }
  Graph g;
  g.n = n;
  for (int v = 1; v <= n; ++v) {
    g.adjncy.insert(g.adjncy.end(), lists[v].begin(), lists[v].end());
    // xadj already holds its leading 1 from the Graph default, so only list ends are appended:
    // edges (1,2), (2,3) with n = 3 give xadj 1, 2, 4, 5 and adjncy 2, 1, 3, 2.
    g.xadj.push_back(static_cast<int>(g.adjncy.size()) + 1);
  }
  return g;
}

Graph from_lists(const std::vector<std::vector<int>>& lists, int base) {
  Graph g;
  g.n = static_cast<int>(lists.size());
  g.base = base;
  // Replaces the default leading 1, which would be wrong for any other base.
  g.xadj.assign(1, base);
  for (const auto& l : lists) {
    for (int u : l) g.adjncy.push_back(u + base);
    g.xadj.push_back(static_cast<int>(g.adjncy.size()) + base);
  }
  return g;
}

void add_grid(std::vector<std::vector<int>>& lists, int nx, int ny) {
  // Must be read before the resize, since it is the number of the first new vertex.
  const int offset = static_cast<int>(lists.size());
  lists.resize(lists.size() + static_cast<std::size_t>(nx) * ny);
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      auto& l = lists[offset + i + nx * j];
      // Pushing below, left, right, above keeps the list increasing: with nx = 3 and offset 0,
      // vertex 4 gets 1, 3, 5, 7.
      if (j > 0) l.push_back(offset + i + nx * (j - 1));
      if (i > 0) l.push_back(offset + i - 1 + nx * j);
      if (i + 1 < nx) l.push_back(offset + i + 1 + nx * j);
      if (j + 1 < ny) l.push_back(offset + i + nx * (j + 1));
    }
}

Graph path(int n) {
  std::vector<std::pair<int, int>> e;
  for (int v = 1; v < n; ++v) e.emplace_back(v, v + 1);
  return from_edges(n, e);
}

Graph star(int n) {
  std::vector<std::pair<int, int>> e;
  for (int v = 2; v <= n; ++v) e.emplace_back(1, v);
  return from_edges(n, e);
}

Graph complete(int n) {
  std::vector<std::pair<int, int>> e;
  for (int a = 1; a <= n; ++a)
    for (int b = a + 1; b <= n; ++b) e.emplace_back(a, b);
  return from_edges(n, e);
}

Graph grid_2d(int nx, int ny, int base) {
  std::vector<std::vector<int>> lists;
  add_grid(lists, nx, ny);
  return from_lists(lists, base);
}

Graph grid_3d(int nx, int ny, int nz) {
  std::vector<std::pair<int, int>> e;
  const auto id = [&](int i, int j, int l) { return i + nx * (j + ny * l) + 1; };
  for (int l = 0; l < nz; ++l)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        // Each edge is emitted once, from its lower end; from_edges adds the reverse direction.
        if (i + 1 < nx) e.emplace_back(id(i, j, l), id(i + 1, j, l));
        if (j + 1 < ny) e.emplace_back(id(i, j, l), id(i, j + 1, l));
        if (l + 1 < nz) e.emplace_back(id(i, j, l), id(i, j, l + 1));
      }
  return from_edges(nx * ny * nz, e);
}

Graph graph_of_matrix(const CsrMatrix& a) {
  std::vector<std::pair<int, int>> e;
  for (int i = 1; i <= a.n; ++i)
    for (int k = a.ia[i - 1]; k < a.ia[i]; ++k) e.emplace_back(i, a.ja[k - 1]);
  return from_edges(a.n, e);
}

Graph graph_of_matrix(const std::string& name) {
  return graph_of_matrix(read_matrix_market(matrix_path(name), false));
}

// Builds the elimination tree while counting, so no factor is stored. For the path 1-2-3 in the
// order 2, 1, 3, row 1 adds one entry and row 2 walks positions 0 and 1, giving 3: two edges plus
// one fill entry.
std::int64_t strict_lower_entries(const Graph& g, const std::vector<int>& perm) {
  const int n = g.n;
  std::vector<int> pos(static_cast<std::size_t>(n)), parent(static_cast<std::size_t>(n), -1),
      flag(static_cast<std::size_t>(n), -1);
  for (int k = 0; k < n; ++k) pos[std::abs(perm[k]) - 1] = k;
  std::int64_t count = 0;
  for (int k = 0; k < n; ++k) {
    flag[k] = k;
    const int v = std::abs(perm[k]);
    for (int p = g.xadj[v - 1]; p < g.xadj[v]; ++p)
      for (int i = pos[g.adjncy[p - 1] - 1]; i < k && flag[i] != k; i = parent[i]) {
        if (parent[i] == -1) parent[i] = k;
        flag[i] = k;
        ++count;
      }
  }
  return count;
}

std::int64_t factor_nonzeros(const Graph& g, const std::vector<int>& perm) {
  return g.n + strict_lower_entries(g, perm);
}

std::vector<int> identity_order(int n) {
  std::vector<int> p(static_cast<std::size_t>(std::max(n, 0)));
  for (int k = 0; k < n; ++k) p[k] = k + 1;
  return p;
}

std::vector<int> amd_reference_order(const Graph& g) {
  std::vector<int> ap(g.xadj), ai(g.adjncy), p(static_cast<std::size_t>(g.n));
  for (int& x : ap) --x;
  for (int& x : ai) --x;
  // AMD rejects a null index array, which an empty vector may supply; with no edges the
  // placeholder is not read.
  if (ai.empty()) ai.push_back(0);
  double control[AMD_CONTROL], info[AMD_INFO];
  amd_defaults(control);
  // AMD_OK also demands sorted lists without duplicates, as AMD reports jumbled input with a
  // different status.
  EXPECT_EQ(amd_order(g.n, ap.data(), ai.data(), p.data(), control, info), AMD_OK);
  for (int& x : p) ++x;
  return p;
}

std::vector<int> metis_nodend_order(const Graph& g) {
  // Copying converts to idx_t, whose width depends on the METIS build, and leaves the graph
  // untouched by the shift to 0-based.
  std::vector<idx_t> xadj(g.xadj.begin(), g.xadj.end()), adjncy(g.adjncy.begin(), g.adjncy.end());
  for (auto& x : xadj) --x;
  for (auto& x : adjncy) --x;
  idx_t n = g.n, options[METIS_NOPTIONS];
  METIS_SetDefaultOptions(options);
  std::vector<idx_t> perm(static_cast<std::size_t>(g.n)), iperm(static_cast<std::size_t>(g.n));
  EXPECT_EQ(METIS_NodeND(&n, xadj.data(), adjncy.data(), nullptr, options, perm.data(), iperm.data()), METIS_OK);
  std::vector<int> p(static_cast<std::size_t>(g.n));
  // METIS's perm, not iperm, gives the vertex at each position, matching the convention here.
  for (int i = 0; i < g.n; ++i) p[i] = static_cast<int>(perm[i]) + 1;
  return p;
}

bool is_bijection(const std::vector<int>& perm, int base) {
  const int n = static_cast<int>(perm.size());
  std::vector<char> seen(perm.size(), 0);
  for (int x : perm) {
    // The range tests must precede the lookup in seen. With n values in range and no repeats,
    // every value is hit, so no final scan is needed.
    if (x < base || x >= base + n || seen[x - base]) return false;
    seen[x - base] = 1;
  }
  return true;
}

bool is_inverse(const std::vector<int>& perm, const std::vector<int>& invp, int base) {
  // The bijection test comes first because the loop below uses perm's entries as indices into
  // invp.
  if (invp.size() != perm.size() || !is_bijection(perm, base)) return false;
  for (std::size_t k = 0; k < perm.size(); ++k)
    if (invp[perm[k] - base] != static_cast<int>(k) + base) return false;
  return true;
}

void expect_inverse_permutations(const std::vector<int>& perm, const std::vector<int>& invp, int base,
                                 bool signed_entries) {
  const int n = static_cast<int>(perm.size());
  // A failed ASSERT leaves only this function; the caller carries on unless it checks for fatal
  // failures.
  ASSERT_EQ(invp.size(), perm.size());
  std::vector<char> seen(perm.size(), 0);
  for (int k = 0; k < n; ++k) {
    const int v = (signed_entries ? std::abs(perm[k]) : perm[k]) - base;
    ASSERT_GE(v, 0) << "position " << k + base;
    ASSERT_LT(v, n) << "position " << k + base;
    ASSERT_FALSE(seen[v]) << "vertex " << v + base << " placed twice";
    seen[v] = 1;
    ASSERT_EQ(invp[v], k + base) << "vertex " << v + base;
  }
}

// Uses EXPECT because ASSERT cannot be used in a function returning a value. invp is used as an
// index unchecked, so it must already be a valid inverse permutation.
std::vector<int> check_domains(const Graph& g, const std::vector<int>& invp, const int* ddist, int nd) {
  const int n = g.n, base = g.base;
  std::vector<int> domain_of_pos(static_cast<std::size_t>(n), -1);
  int previous_last = -1;
  for (int d = 0; d < nd; ++d) {
    // With base 1, pairs (1,2), (4,5) become positions 0-1 and 3-4, leaving position 2 at -1 as a
    // separator.
    const int first = ddist[2 * d] - base, last = ddist[2 * d + 1] - base;
    EXPECT_LE(first, last) << "pair " << d;
    EXPECT_GT(first, previous_last) << "pair " << d;
    EXPECT_GE(first, 0);
    EXPECT_LT(last, n);
    // Stops before writing outside domain_of_pos; the result is then only partly filled.
    if (first < 0 || last >= n) return domain_of_pos;
    for (int p = first; p <= last; ++p) domain_of_pos[p] = d;
    previous_last = last;
  }
  for (int v = 0; v < n; ++v) {
    const int pv = invp[v] - base, dv = domain_of_pos[pv];
    for (int q = g.xadj[v] - base; q < g.xadj[v + 1] - base; ++q) {
      const int u = g.adjncy[q] - base, pu = invp[u] - base, du = domain_of_pos[pu];
      if (dv >= 0 && du >= 0) {
        EXPECT_EQ(dv, du) << "edge " << v << "-" << u << " joins two domains";
      }
      // Testing from the domain side suffices, since the graph stores both directions of an edge.
      // The separator must follow the domain's last position, not just vertex v.
      if (dv >= 0 && du < 0) {
        EXPECT_GT(pu, ddist[2 * dv + 1] - base) << "separator before its domain";
      }
    }
  }
  return domain_of_pos;
}

}  // namespace vdx::test
