// Elimination trees, column counts and supernode partitions (see etree.h).
#include "analysis/etree.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include <omp.h>

#include "core/one_based.h"
#include "core/vector_kernels.h"

namespace vdx::analysis {
namespace {

using core::ConstRef1;
using core::Ref1;

// Climbs from r < i to the root of its current subtree, pointing every node passed at i; a
// root found there gets i as its parent.
inline void climb_to_root(int r, int i, const Ref1& parent, const Ref1& ancestor) noexcept {
  while (ancestor(r) != i) {
    const int s = ancestor(r);
    ancestor(r) = i;
    if (s == 0) {
      parent(r) = i;
      return;
    }
    r = s;
  }
}

// Climbs from j towards the root of the row subtree of row i: every node below i that row i
// reaches for the first time is marked and counted in its column. Returns how many.
template <class Marker, class Counts>
inline int walk_row_subtree(int j, int i, const Marker& marker, const Counts& colcnt,
                            const ConstRef1& parent) noexcept {
  int count = 0;
  while (j > 0 && j < i && marker(j) < i) {
    marker(j) = i;
    ++colcnt(j);
    ++count;
    j = parent(j);
  }
  return count;
}

}  // namespace

void etep_vandrix_(int n, std::span<const int> xadj_s, std::span<const int> adjncy_s, std::span<const int> perm_s,
                   std::span<const int> invp_s, std::span<int> parent_s, std::span<int> ancestor_s) noexcept {
  const ConstRef1 xadj{xadj_s.data()}, adjncy{adjncy_s.data()}, perm{perm_s.data()}, invp{invp_s.data()};
  const Ref1 parent{parent_s.data()}, ancestor{ancestor_s.data()};
  for (int i = 1; i <= n; ++i) {
    parent(i) = 0;
    ancestor(i) = 0;
    const int v = perm(i);
    for (int p = xadj(v); p < xadj(v + 1); ++p) {
      const int r = invp(adjncy(p));
      if (r < i) climb_to_root(r, i, parent, ancestor);
    }
  }
}

void etdr_vandrix_(int n, std::span<const int> xadj, std::span<const int> adjncy, std::span<const int> perm,
                   std::span<const int> invp, std::span<int> parent, std::span<int> fson, std::span<int> brother,
                   std::span<int> ancestor, int nproc) noexcept {
  etep_vandrix_(n, xadj, adjncy, perm, invp, parent, ancestor);
  betee_vandrix_(n, parent, fson, brother, nproc);
}

void betee_vandrix_(int n, std::span<const int> parent_s, std::span<int> fson_s, std::span<int> brother_s,
                    int nproc) noexcept {
  if (n <= 0) return;
  ::pvclri_(n, fson_s.data(), nproc);
  ::pvclri_(n, brother_s.data(), nproc);
  const ConstRef1 parent{parent_s.data()};
  const Ref1 fson{fson_s.data()}, brother{brother_s.data()};
  // Walking downwards and pushing each node in front of its parent's list leaves every list
  // in increasing order.
  int root = n;
  for (int v = n - 1; v >= 1; --v) {
    const int p = parent(v);
    if (p <= 0 || p == v) {
      brother(root) = v;
      root = v;
    } else {
      brother(v) = fson(p);
      fson(p) = v;
    }
  }
  brother(root) = 0;
}

std::int64_t lnnt_vandrix_(int n, std::span<const int> xadj_s, std::span<const int> adjncy_s,
                           std::span<const int> perm_s, std::span<const int> invp_s, std::span<const int> parent_s,
                           std::span<int> rowcnt_s, std::span<int> colcnt_s, std::span<int> marker_s) noexcept {
  if (n <= 0) return 0;
  const ConstRef1 xadj{xadj_s.data()}, adjncy{adjncy_s.data()}, perm{perm_s.data()}, invp{invp_s.data()},
      parent{parent_s.data()};
  const Ref1 rowcnt{rowcnt_s.data()}, colcnt{colcnt_s.data()}, marker{marker_s.data()};
  std::fill_n(rowcnt_s.data(), n, 0);
  std::fill_n(colcnt_s.data(), n, 0);
  std::fill_n(marker_s.data(), n, 0);
  std::int64_t total = 0;
  // Row i of L holds exactly the nodes of the row subtree: the union of the tree paths from
  // every j = invp(w) < i adjacent to perm(i) up to i (exclusive).
  for (int i = 2; i <= n; ++i) {
    const int v = perm(i);
    for (int p = xadj(v); p < xadj(v + 1); ++p)
      rowcnt(i) += walk_row_subtree(invp(adjncy(p)), i, marker, colcnt, parent);
    total += rowcnt(i);
  }
  for (int j = 1; j <= n; ++j) ++colcnt(j);
  return total + n;
}

std::int64_t lnnt_vandrix_(int n, std::span<const int> xadj_s, std::span<const int> adjncy_s,
                           std::span<const int> perm_s, std::span<const int> invp_s, std::span<const int> parent_s,
                           std::span<int> rowcnt_s, std::span<int> colcnt_s, std::span<int> marker_s,
                           int nproc) noexcept {
  // Every thread needs a marker and column counts of n entries of its own: below a few
  // thousand rows, or when those copies would pass 1 GiB, fewer threads (or one) do the walk.
  constexpr std::int64_t kCopyBytes = std::int64_t{1} << 30;
  const std::int64_t per_thread = 2 * static_cast<std::int64_t>(sizeof(int)) * std::max(n, 1);
  const int threads = static_cast<int>(std::min<std::int64_t>({nproc, kCopyBytes / per_thread, n / 4096}));
  if (threads < 2) return lnnt_vandrix_(n, xadj_s, adjncy_s, perm_s, invp_s, parent_s, rowcnt_s, colcnt_s, marker_s);
  std::vector<std::vector<int>> own_marker, own_colcnt;
  try {
    own_marker.resize(static_cast<std::size_t>(threads));
    own_colcnt.resize(static_cast<std::size_t>(threads));
    for (int t = 0; t < threads; ++t) {
      own_marker[static_cast<std::size_t>(t)].assign(static_cast<std::size_t>(n), 0);
      own_colcnt[static_cast<std::size_t>(t)].assign(static_cast<std::size_t>(n), 0);
    }
  } catch (const std::bad_alloc&) {
    return lnnt_vandrix_(n, xadj_s, adjncy_s, perm_s, invp_s, parent_s, rowcnt_s, colcnt_s, marker_s);
  }
  const ConstRef1 xadj{xadj_s.data()}, adjncy{adjncy_s.data()}, perm{perm_s.data()}, invp{invp_s.data()},
      parent{parent_s.data()};
  const Ref1 rowcnt{rowcnt_s.data()};
  rowcnt(1) = 0;
  std::int64_t total = 0;
  // The walk of row i reads only the marks of earlier rows, so each thread walks its rows in
  // increasing order (monotonic chunks) with a marker of its own; row counts belong to the
  // row, column counts are summed over the threads afterwards.
#pragma omp parallel num_threads(threads) reduction(+ : total)
  {
    const auto t = static_cast<std::size_t>(omp_get_thread_num());
    const Ref1 marker{own_marker[t].data()}, colcnt{own_colcnt[t].data()};
#pragma omp for schedule(monotonic : dynamic, 256)
    for (int i = 2; i <= n; ++i) {
      const int v = perm(i);
      int count = 0;
      for (int p = xadj(v); p < xadj(v + 1); ++p) count += walk_row_subtree(invp(adjncy(p)), i, marker, colcnt, parent);
      rowcnt(i) = count;
      total += count;
    }
#pragma omp for schedule(static)
    for (int j = 0; j < n; ++j) {
      int sum = 1;  // the diagonal
      for (int u = 0; u < threads; ++u) sum += own_colcnt[static_cast<std::size_t>(u)][static_cast<std::size_t>(j)];
      colcnt_s[static_cast<std::size_t>(j)] = sum;
    }
  }
  std::fill_n(marker_s.data(), n, 0);
  return total + n;
}

int lower_neighbours(int n, std::span<const int> xadj_s, std::span<const int> adjncy_s, std::span<const int> perm_s,
                     std::span<const int> invp_s, std::span<int> start, std::span<int> lower) noexcept {
  const ConstRef1 xadj{xadj_s.data()}, adjncy{adjncy_s.data()}, perm{perm_s.data()}, invp{invp_s.data()};
  int* out = lower.data();
  int k = 0;
  start[0] = 0;
  for (int i = 1; i <= n; ++i) {
    const int v = perm(i);
    // Every neighbour is written; only a lower one advances the end (no branch on the order).
    for (int p = xadj(v); p < xadj(v + 1); ++p) {
      const int j = invp(adjncy(p));
      out[k] = j;
      k += j < i;
    }
    start[static_cast<std::size_t>(i)] = k;
  }
  return k;
}

void etree_of_lower(int n, std::span<const int> start, std::span<const int> lower, std::span<int> parent_s,
                    std::span<int> ancestor_s) noexcept {
  const Ref1 parent{parent_s.data()}, ancestor{ancestor_s.data()};
  const int* low = lower.data();
  for (int i = 1; i <= n; ++i) {
    parent(i) = 0;
    ancestor(i) = 0;
    for (int q = start[static_cast<std::size_t>(i - 1)]; q < start[static_cast<std::size_t>(i)]; ++q) {
      climb_to_root(low[q], i, parent, ancestor);
    }
  }
}

std::int64_t column_counts_of_lower(int n, std::span<const int> start, std::span<const int> lower,
                                    std::span<const int> parent_s, std::span<int> rowcnt_s, std::span<int> colcnt_s,
                                    std::span<int> marker_s) noexcept {
  if (n <= 0) return 0;
  const ConstRef1 parent{parent_s.data()};
  const Ref1 rowcnt{rowcnt_s.data()}, colcnt{colcnt_s.data()}, marker{marker_s.data()};
  const int* low = lower.data();
  std::fill_n(colcnt_s.data(), n, 1);  // the diagonal
  std::fill_n(marker_s.data(), n, 0);
  rowcnt(1) = 0;
  std::int64_t total = 0;
  for (int i = 2; i <= n; ++i) {
    int count = 0;
    for (int q = start[static_cast<std::size_t>(i - 1)]; q < start[static_cast<std::size_t>(i)]; ++q)
      count += walk_row_subtree(low[q], i, marker, colcnt, parent);
    rowcnt(i) = count;
    total += count;
  }
  return total + n;
}

SupernodePartition fndspa_vandrix_(std::span<const int> parent_s, std::span<const int> colcnt_s, std::span<int> snode_s,
                                   int maxsup, int n, int t) noexcept {
  SupernodePartition out;
  if (n <= 0) return out;
  const ConstRef1 parent{parent_s.data()}, colcnt{colcnt_s.data()};
  const Ref1 snode{snode_s.data()};
  int nsuper = 1;
  snode(1) = 1;
  std::int64_t lindx_length = colcnt(1);
  int size = 1;     // columns of the current supernode
  int chain = 1;    // length of the current fundamental chain
  int longest = 1;  // longest chain closed so far
  bool trailing_split_done = (t == n);
  auto start_supernode = [&](int i) {
    longest = std::max(longest, chain);
    ++nsuper;
    snode(i) = nsuper;
    lindx_length += colcnt(i);
    size = 1;
  };
  for (int i = 2; i <= n; ++i) {
    const bool continues = parent(i - 1) == i && colcnt(i - 1) == colcnt(i) + 1;
    if (!continues) {
      start_supernode(i);
      chain = 1;
    } else if (i > n - t && !trailing_split_done) {
      // The trailing block begins a supernode of its own; the column split off here does
      // not count towards the chain.
      trailing_split_done = true;
      start_supernode(i);
    } else {
      ++chain;
      if (size < maxsup) {
        snode(i) = nsuper;
        ++size;
      } else {
        start_supernode(i);
      }
    }
  }
  out.nsuper = nsuper;
  out.lindx_length = lindx_length;
  out.max_chain_length = std::max(longest, chain);
  return out;
}

void fndspb_vandrix_(int nsuper, std::span<const int> snode_s, std::span<int> xsuper_s, int n) noexcept {
  const ConstRef1 snode{snode_s.data()};
  const Ref1 xsuper{xsuper_s.data()};
  int previous = nsuper + 1;
  xsuper(nsuper + 1) = n + 1;
  for (int i = n; i >= 1; --i) {
    if (snode(i) != previous) {
      xsuper(previous) = i + 1;
      previous = snode(i);
    }
  }
  xsuper(1) = 1;
}

void stree_vandrix_(int /*n*/, int nsuper, std::span<const int> xsuper_s, std::span<const int> snode_s,
                    std::span<const int> parent_s, std::span<int> fson_s, std::span<int> brother_s,
                    std::span<int> sparent_s) noexcept {
  if (nsuper <= 0) return;
  const ConstRef1 xsuper{xsuper_s.data()}, snode{snode_s.data()}, parent{parent_s.data()};
  const Ref1 fson{fson_s.data()}, brother{brother_s.data()}, sparent{sparent_s.data()};
  std::fill_n(fson_s.data(), nsuper, 0);
  std::fill_n(brother_s.data(), nsuper, 0);
  int root = 0;  // the last root found (roots are chained downwards, as in betee_vandrix_)
  for (int J = nsuper; J >= 1; --J) {
    const int p = parent(xsuper(J + 1) - 1);
    const int P = p > 0 ? snode(p) : 0;
    sparent(J) = P;
    if (P == 0) {
      if (root != 0) brother(root) = J;
      root = J;
    } else {
      brother(J) = fson(P);
      fson(P) = J;
    }
  }
}

int etst_vandrix_(int n, int root, std::span<const int> fson_s, std::span<const int> brother_s,
                  std::span<int> position_s, std::span<int> parent_s, std::span<int> stack_s, int nproc) noexcept {
  if (n <= 0) return 0;
  const ConstRef1 fson{fson_s.data()}, brother{brother_s.data()};
  const Ref1 position{position_s.data()}, parent{parent_s.data()};
  int* stack = stack_s.data();
  std::fill_n(position_s.data(), n, 0);
  auto valid = [n](int v) { return v >= 1 && v <= n; };
  // Depth-first walk: descend along first sons, number the node on top of the stack once
  // its children are done, then continue with its brother (for a root: the next root).
  int count = 0;
  int top = 0;
  int v = valid(root) ? root : 0;
  while (count < n) {
    while (valid(v) && top < n && position(v) == 0) {
      stack[top++] = v;
      v = fson(v);
    }
    if (top == 0) break;
    const int u = stack[--top];
    position(u) = ++count;
    v = brother(u);
  }
  // A forest that was not reached completely (or a list that is not a forest) leaves
  // parent as it was.
  if (count != n) return count;
  // parent of position(v) := position(parent(v)); roots keep their value.
  for (int w = 1; w <= n; ++w) {
    const int p = parent(w);
    stack[position(w) - 1] = valid(p) ? position(p) : p;
  }
  ::pi4movxy_(n, stack, parent_s.data(), nproc);
  return count;
}

int son_vandrix_(int n, std::span<const int> parent_s, std::span<int> xson_s, std::span<int> son_s,
                 std::span<int> order_s, std::span<int> counts_s) noexcept {
  if (n <= 0) {
    if (!xson_s.empty()) xson_s[0] = 1;
    return 0;
  }
  const ConstRef1 parent{parent_s.data()};
  const Ref1 xson{xson_s.data()}, son{son_s.data()}, order{order_s.data()}, counts{counts_s.data()};
  auto is_root = [&](int v) { return parent(v) <= 0 || parent(v) > n || parent(v) == v; };
  std::fill_n(counts_s.data(), n, 0);
  for (int v = 1; v <= n; ++v)
    if (!is_root(v)) ++counts(parent(v));
  xson(1) = 1;
  for (int v = 1; v <= n; ++v) xson(v + 1) = xson(v) + counts(v);
  for (int v = 1; v <= n; ++v) counts(v) = xson(v);
  for (int v = 1; v <= n; ++v)
    if (!is_root(v)) son(counts(parent(v))++) = v;
  // Breadth-first from the roots, taken from n downwards.
  int roots = 0;
  int tail = 0;
  for (int v = n; v >= 1; --v)
    if (is_root(v)) {
      order(++tail) = v;
      ++roots;
    }
  for (int head = 1; head <= tail; ++head) {
    const int v = order(head);
    for (int p = xson(v); p < xson(v + 1); ++p) order(++tail) = son(p);
  }
  return roots;
}

int treeht_vandrix_(int n, std::span<const int> parent_s, std::span<int> depth_s) noexcept {
  if (n <= 0) return 0;
  const ConstRef1 parent{parent_s.data()};
  const Ref1 depth{depth_s.data()};
  // parent(j) > j: every parent's depth is known before its children's.
  int height = 0;
  for (int j = n; j >= 1; --j) {
    const int p = parent(j);
    depth(j) = (p > j && p <= n) ? depth(p) + 1 : 0;
    height = std::max(height, depth(j));
  }
  return height;
}

void invinv_vandrix_(int n, std::span<int> p_s, std::span<const int> q_s, std::span<int> r_s, int nproc) noexcept {
  if (n <= 0) return;
  int* p = p_s.data();
  const int* q = q_s.data();
  int* r = r_s.data();
  core::for_each_block(n, nproc, core::grain_of<int>, [=](core::Count b, core::Count e) {
    for (core::Count i = b; i < e; ++i) p[i] = q[p[i] - 1];
  });
  core::for_each_block(n, nproc, core::grain_of<int>, [=](core::Count b, core::Count e) {
    for (core::Count i = b; i < e; ++i) r[p[i] - 1] = static_cast<int>(i + 1);
  });
}

void dcsort_vandrix_(std::span<const int> keys, int count, std::span<int> cum, std::span<int> out, int m) noexcept {
  if (m < 0) return;
  std::fill_n(cum.data(), m + 1, 0);
  for (int i = 0; i < count; ++i) {
    const int k = keys[i];
    if (k >= 1 && k <= m) ++cum[k];
  }
  for (int k = 1; k <= m; ++k) cum[k] += cum[k - 1];
  for (int i = 0; i < count; ++i) {
    const int k = keys[i];
    if (k >= 1 && k <= m) out[cum[k] - 1] = i + 1;
  }
}

}  // namespace vdx::analysis
