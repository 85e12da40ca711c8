// k-way domain decomposition with interface vertices, over the public METIS API.
#include "analysis/ddecomp.h"

#include <metis.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace vdx::analysis {
namespace {

// The symmetrised simple graph in METIS's index type.
struct MetisGraph {
  std::vector<idx_t> xadj;
  std::vector<idx_t> adjncy;
};

// Pattern of G + G^T without self loops and without repeated neighbours.
MetisGraph symmetrise(int n, std::span<const int> xadj, std::span<const int> adjncy) {
  std::vector<std::int64_t> count(static_cast<std::size_t>(n) + 1, 0);
  for (int v = 0; v < n; ++v)
    for (int i = xadj[v]; i < xadj[v + 1]; ++i) {
      const int u = adjncy[i];
      if (u == v) continue;
      ++count[v + 1];
      ++count[u + 1];
    }
  for (int v = 0; v < n; ++v) count[v + 1] += count[v];
  std::vector<idx_t> both(static_cast<std::size_t>(count[n]));
  std::vector<std::int64_t> cursor(count.begin(), count.end() - 1);
  for (int v = 0; v < n; ++v)
    for (int i = xadj[v]; i < xadj[v + 1]; ++i) {
      const int u = adjncy[i];
      if (u == v) continue;
      both[cursor[v]++] = u;
      both[cursor[u]++] = v;
    }

  // Drop repeated neighbours with a marker (each list keeps its first occurrences).
  MetisGraph g;
  g.xadj.assign(static_cast<std::size_t>(n) + 1, 0);
  g.adjncy.reserve(both.size());
  std::vector<int> seen(static_cast<std::size_t>(n), -1);
  for (int v = 0; v < n; ++v) {
    for (std::int64_t i = count[v]; i < count[v + 1]; ++i) {
      const idx_t u = both[i];
      if (seen[u] == v) continue;
      seen[u] = v;
      g.adjncy.push_back(u);
    }
    g.xadj[v + 1] = static_cast<idx_t>(g.adjncy.size());
  }
  return g;
}

bool arrays_valid(int n, std::span<const int> xadj, std::span<const int> adjncy) {
  if (xadj.size() < static_cast<std::size_t>(n) + 1 || xadj[0] != 0) return false;
  for (int v = 0; v < n; ++v)
    if (xadj[v + 1] < xadj[v]) return false;
  if (static_cast<std::size_t>(xadj[n]) > adjncy.size()) return false;
  for (int i = 0; i < xadj[n]; ++i)
    if (adjncy[i] < 0 || adjncy[i] >= n) return false;
  return true;
}

}  // namespace

int METIS41VANDRIX_ddecomp_(int n, std::span<const int> xadj, std::span<const int> adjncy, int nparts,
                            std::span<int> perm, std::span<int> iperm, std::span<int> counts, int& edgecut) {
  edgecut = 0;
  if (n < 0 || nparts < 1) return kDdecompInvalidArgument;
  const std::size_t un = static_cast<std::size_t>(n);
  if (perm.size() < un || iperm.size() < un || counts.size() < static_cast<std::size_t>(nparts) + 1)
    return kDdecompInvalidArgument;
  if (!arrays_valid(n, xadj, adjncy)) return kDdecompInvalidArgument;
  std::fill(counts.begin(), counts.begin() + nparts + 1, 0);
  if (n == 0) return kDdecompOk;

  // The symmetrised pattern has at most 2 xadj(n) entries; METIS indexes them with idx_t.
  if (2 * static_cast<std::int64_t>(xadj[n]) > 2147483647) return kDdecompInvalidArgument;
  MetisGraph g = symmetrise(n, xadj, adjncy);
  std::vector<idx_t> part(un, 0);
  const int used_parts = std::min(nparts, n);
  if (used_parts > 1 && !g.adjncy.empty()) {
    idx_t nvtxs = n;
    idx_t ncon = 1;
    idx_t np = used_parts;
    idx_t objval = 0;
    idx_t options[METIS_NOPTIONS];
    METIS_SetDefaultOptions(options);
    options[METIS_OPTION_NUMBERING] = 0;
    const int rc = METIS_PartGraphKway(&nvtxs, &ncon, g.xadj.data(), g.adjncy.data(), nullptr, nullptr,
                                       nullptr, &np, nullptr, nullptr, options, &objval, part.data());
    if (rc != METIS_OK) return kDdecompPartitionFailed;
    for (int v = 0; v < n; ++v)
      if (part[v] < 0 || part[v] >= used_parts) return kDdecompPartitionFailed;
  } else if (used_parts > 1) {
    // No edges: any split is a partition without cut; take contiguous balanced blocks.
    for (int v = 0; v < n; ++v)
      part[v] = static_cast<idx_t>(static_cast<std::int64_t>(v) * used_parts / n);
  }

  // Interface vertices, visited in a fixed pseudo-random order (Fisher-Yates shuffle driven
  // by the minimal standard generator, whose sequence the C++ standard fixes).
  std::vector<int> order(un);
  for (int v = 0; v < n; ++v) order[v] = v;
  std::minstd_rand generator(20240607u);
  for (int i = n - 1; i > 0; --i) {
    const int j = static_cast<int>(generator() % static_cast<unsigned>(i + 1));
    std::swap(order[i], order[j]);
  }
  // Every vertex with a neighbour in another part starts in the interface; in visiting order
  // a vertex stays there only while some neighbour in another part is outside it at that
  // moment. Of two adjacent border vertices the one visited first thus leaves the interface
  // and the second stays, so every edge between parts keeps an interface end.
  std::vector<char> interface(un, 0);
  for (int v = 0; v < n; ++v)
    for (idx_t i = g.xadj[v]; i < g.xadj[v + 1] && !interface[v]; ++i)
      interface[v] = part[g.adjncy[i]] != part[v];
  for (const int v : order) {
    if (!interface[v]) continue;
    bool stays = false;
    for (idx_t i = g.xadj[v]; i < g.xadj[v + 1] && !stays; ++i) {
      const idx_t u = g.adjncy[i];
      stays = part[u] != part[v] && !interface[u];
    }
    interface[v] = stays;
  }

  std::int64_t cut = 0;
  for (int v = 0; v < n; ++v)
    for (idx_t i = g.xadj[v]; i < g.xadj[v + 1]; ++i)
      if (g.adjncy[i] > v && part[g.adjncy[i]] != part[v]) ++cut;
  edgecut = static_cast<int>(std::min<std::int64_t>(cut, 2147483647));

  // Interior blocks part by part, then the interface blocks part by part.
  std::vector<int> interior_size(static_cast<std::size_t>(nparts), 0);
  std::vector<int> interface_size(static_cast<std::size_t>(nparts), 0);
  for (int v = 0; v < n; ++v) ++(interface[v] ? interface_size : interior_size)[part[v]];
  std::vector<int> interior_at(static_cast<std::size_t>(nparts), 0);
  std::vector<int> interface_at(static_cast<std::size_t>(nparts), 0);
  int position = 0;
  for (int p = 0; p < nparts; ++p) {
    counts[p] = position;
    interior_at[p] = position;
    position += interior_size[p];
  }
  counts[nparts] = position;
  for (int p = 0; p < nparts; ++p) {
    interface_at[p] = position;
    position += interface_size[p];
  }
  for (int v = 0; v < n; ++v) {
    const int k = interface[v] ? interface_at[part[v]]++ : interior_at[part[v]]++;
    perm[k] = v;
    iperm[v] = k;
  }
  return kDdecompOk;
}

}  // namespace vdx::analysis
