#include "nd/nd_compress.h"

#include <algorithm>
#include <utility>

namespace vdx::nd {

using kit::kidx;

Groups find_groups(kidx n, const kidx* xadj, const kidx* adjncy) {
  Groups g;
  std::vector<std::pair<std::int64_t, kidx>> keys(static_cast<std::size_t>(n));
  for (kidx v = 0; v < n; ++v) {
    kidx key = v;  // the 32-bit sum of the vertex and its neighbours, wrapping as unsigned
    for (kidx p = xadj[v]; p < xadj[v + 1]; ++p)
      key = static_cast<kidx>(static_cast<std::uint32_t>(key) + static_cast<std::uint32_t>(adjncy[p]));
    keys[v] = {key, v};
  }
  std::sort(keys.begin(), keys.end());
  std::vector<kidx> map(static_cast<std::size_t>(n), -1), mark(static_cast<std::size_t>(n), -1);
  g.cind.reserve(static_cast<std::size_t>(n));
  g.cptr.reserve(static_cast<std::size_t>(n) + 1);
  kidx groups = 0;
  for (kidx i = 0; i < n; ++i) {
    const kidx v = keys[i].second;
    if (map[v] != -1) continue;
    map[v] = groups;
    g.cind.push_back(v);
    bool marked = false;
    for (kidx j = i + 1; j < n && keys[j].first == keys[i].first; ++j) {
      const kidx u = keys[j].second;
      if (map[u] != -1 || xadj[u + 1] - xadj[u] != xadj[v + 1] - xadj[v]) continue;
      if (!marked) {
        mark[v] = i;
        for (kidx p = xadj[v]; p < xadj[v + 1]; ++p) mark[adjncy[p]] = i;
        marked = true;
      }
      bool same = true;
      for (kidx p = xadj[u]; p < xadj[u + 1] && same; ++p) same = mark[adjncy[p]] == i;
      if (same) {
        map[u] = groups;
        g.cind.push_back(u);
      }
    }
    ++groups;
    g.cptr.push_back(static_cast<kidx>(g.cind.size()));
  }
  return g;
}

WorkGraph compress_graph(kidx n, const kidx* xadj, const kidx* adjncy, const Groups& groups) {
  const kidx c = groups.count();
  std::vector<kidx> map(static_cast<std::size_t>(n));
  for (kidx j = 0; j < c; ++j)
    for (kidx p = groups.cptr[j]; p < groups.cptr[j + 1]; ++p) map[groups.cind[p]] = j;
  WorkGraph w;
  w.n = c;
  w.xadj.assign(static_cast<std::size_t>(c) + 1, 0);
  w.vwgt.resize(static_cast<std::size_t>(c));
  std::vector<kidx> mark(static_cast<std::size_t>(c), -1);
  for (kidx j = 0; j < c; ++j) {
    w.vwgt[j] = groups.cptr[j + 1] - groups.cptr[j];
    mark[j] = j;
    const kidx v = groups.cind[groups.cptr[j]];
    for (kidx p = xadj[v]; p < xadj[v + 1]; ++p) {
      const kidx q = map[adjncy[p]];
      if (mark[q] == j) continue;
      mark[q] = j;
      w.adjncy.push_back(q);
    }
    w.xadj[j + 1] = static_cast<kidx>(w.adjncy.size());
  }
  return w;
}

bool prune_graph(kidx n, const kidx* xadj, const kidx* adjncy, double factor, WorkGraph& out,
                 std::vector<kidx>& kept, std::vector<kidx>& pruned) {
  kept.clear();
  pruned.clear();
  if (n <= 0) return false;
  const double threshold = factor * static_cast<double>(xadj[n]) / n;
  std::vector<kidx> number(static_cast<std::size_t>(n), -1);
  for (kidx v = 0; v < n; ++v) {
    if (static_cast<double>(xadj[v + 1] - xadj[v]) < threshold) {
      number[v] = static_cast<kidx>(kept.size());
      kept.push_back(v);
    } else {
      pruned.push_back(v);
    }
  }
  // Nothing pruned, or nothing left (a graph without edges): the graph is used whole.
  if (pruned.empty() || kept.empty()) {
    kept.clear();
    pruned.clear();
    return false;
  }
  out = WorkGraph{};
  out.n = static_cast<kidx>(kept.size());
  out.xadj.assign(kept.size() + 1, 0);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const kidx v = kept[i];
    for (kidx p = xadj[v]; p < xadj[v + 1]; ++p)
      if (number[adjncy[p]] >= 0) out.adjncy.push_back(number[adjncy[p]]);
    out.xadj[i + 1] = static_cast<kidx>(out.adjncy.size());
  }
  return true;
}

void expand_groups(const Groups& groups, const kidx* invp_groups, kidx* invp, const int* isep_groups, int* isep,
                   int* ddist, int npairs) {
  const kidx c = groups.count();
  std::vector<kidx> at(static_cast<std::size_t>(c));  // group at each group position
  for (kidx j = 0; j < c; ++j) at[invp_groups[j]] = j;
  std::vector<kidx> first(static_cast<std::size_t>(c)), last(static_cast<std::size_t>(c));
  kidx next = 0;
  for (kidx pos = 0; pos < c; ++pos) {
    const kidx j = at[pos];
    first[pos] = next;
    for (kidx p = groups.cptr[j]; p < groups.cptr[j + 1]; ++p) {
      const kidx v = groups.cind[p];
      invp[v] = next++;
      if (isep && isep_groups) isep[v] = isep_groups[j];
    }
    last[pos] = next - 1;
  }
  for (int i = 0; i < npairs; ++i) {
    ddist[2 * i] = first[ddist[2 * i]];
    ddist[2 * i + 1] = last[ddist[2 * i + 1]];
  }
}

void perm_from_invp(kidx n, const kidx* invp, kidx* perm, int nthreads) {
#pragma omp parallel for schedule(static) num_threads(nthreads) if (nthreads > 1 && n > 200)
  for (kidx v = 0; v < n; ++v) perm[invp[v]] = v;
}

}  // namespace vdx::nd
