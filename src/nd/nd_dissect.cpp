#include "nd/nd_dissect.h"

#include <omp.h>

#include <algorithm>
#include <vector>

#include "nd/kit.h"
#include "nd/nd_leaf.h"

namespace vdx::nd {

using kit::kidx;

int SetUpSplitGraph_vandrix(kit::KitCtrl& ctrl, kit::KitGraph& sub, kidx n, std::int64_t m) {
  kit::InitGraph(sub);
  sub.nvtxs = n;
  sub.nedges = static_cast<kidx>(m);
  sub.ncon = 1;
  sub.gdata_size = 4 * static_cast<std::int64_t>(n) + 1 + 2 * m;
  sub.gdata = kit::idxgraph_malloc(ctrl, sub.gdata_size);
  if (sub.gdata == nullptr) return kit::kit_exhausted;
  sub.label_size = n;
  sub.label = kit::idxgraph_malloc(ctrl, n);
  if (sub.label == nullptr && n > 0) return kit::kit_exhausted;
  sub.pool_owned = 1;
  sub.xadj = sub.gdata;
  sub.vwgt = sub.xadj + n + 1;
  sub.adjwgt_total = sub.vwgt + n;
  sub.cmap = sub.adjwgt_total + n;
  sub.adjncy = sub.cmap + n;
  sub.adjwgt = sub.adjncy + m;
  return kit::kit_ok;
}

namespace {

void release_graph_data(kit::KitCtrl& ctrl, kit::KitGraph& g) {
  kit::idxgraph_free(ctrl, g.label_size);
  kit::idxgraph_free(ctrl, g.gdata_size);
  g.label_size = g.gdata_size = 0;
}

// Steps shared by both splits: the rename array (every vertex the next number of its side,
// from the workspace), both subgraphs set up, and bndptr = 1 on every neighbour of a
// separator vertex. Returns the rename array (null on failure, rc set).
kidx* prepare_split(kit::KitCtrl& ctrl, kit::KitGraph& graph, kit::KitGraph& left, kit::KitGraph& right, int& rc) {
  const kidx n = graph.nvtxs;
  kidx* rename = kit::idxwspacemalloc(ctrl, n);
  if (rename == nullptr && n > 0) {
    rc = kit::kit_exhausted;
    return nullptr;
  }
  kidx count[2] = {0, 0};
  std::int64_t degsum[2] = {0, 0};
  for (kidx v = 0; v < n; ++v) {
    const kidx side = graph.where[v];
    if (side > 1) continue;
    rename[v] = count[side]++;
    degsum[side] += graph.xadj[v + 1] - graph.xadj[v];
  }
  rc = SetUpSplitGraph_vandrix(ctrl, left, count[0], degsum[0]);
  if (rc == kit::kit_ok) rc = SetUpSplitGraph_vandrix(ctrl, right, count[1], degsum[1]);
  if (rc != kit::kit_ok) {
    kit::idxwspacefree(ctrl, n);
    return nullptr;
  }
  // Vertices next to the separator keep only the neighbours of their own side.
  for (kidx i = 0; i < graph.nbnd; ++i) {
    const kidx s = graph.bndind[i];
    for (kidx p = graph.xadj[s]; p < graph.xadj[s + 1]; ++p) graph.bndptr[graph.adjncy[p]] = 1;
  }
  return rename;
}

// The lists, weights and labels of the vertices of one side, in index order (adjncy still
// in the graph's numbers).
void fill_side(const kit::KitGraph& graph, kidx side, kit::KitGraph& s) {
  const kidx n = graph.nvtxs;
  kidx at = 0;
  std::int64_t fill = 0;
  s.xadj[0] = 0;
  for (kidx v = 0; v < n; ++v) {
    if (graph.where[v] != side) continue;
    const std::int64_t before = fill;
    for (kidx p = graph.xadj[v]; p < graph.xadj[v + 1]; ++p) {
      const kidx u = graph.adjncy[p];
      if (graph.bndptr[v] == -1 || graph.where[u] == side) s.adjncy[fill++] = u;
    }
    const kidx i = at++;
    s.vwgt[i] = graph.vwgt[v];
    s.adjwgt_total[i] = static_cast<kidx>(fill - before);
    s.label[i] = graph.label[v];
    s.xadj[i + 1] = static_cast<kidx>(fill);
  }
  s.nedges = static_cast<kidx>(fill);
}

// The two sides of a bisected graph in one sweep of its vertices.
int split_in_one_sweep(kit::KitCtrl& ctrl, kit::KitGraph& graph, kit::KitGraph& left, kit::KitGraph& right) {
  int rc = kit::kit_ok;
  kidx* rename = prepare_split(ctrl, graph, left, right, rc);
  if (rc != kit::kit_ok) return rc;
  // Both sides in one sweep of the vertices, neighbours renamed as they are copied (the same
  // lists fill_side and the renaming give).
  kit::KitGraph* sub[2] = {&left, &right};
  const kidx n = graph.nvtxs;
  const kidx* xadj = graph.xadj;
  const kidx* adjncy = graph.adjncy;
  const kidx* where = graph.where;
  const kidx* bndptr = graph.bndptr;
  kidx at[2] = {0, 0};
  kidx fill[2] = {0, 0};
  left.xadj[0] = right.xadj[0] = 0;
  for (kidx v = 0; v < n; ++v) {
    const kidx side = where[v];
    if (side > 1) continue;
    kit::KitGraph& s = *sub[side];
    kidx f = fill[side];
    const kidx before = f;
    if (bndptr[v] == -1) {
      for (kidx p = xadj[v]; p < xadj[v + 1]; ++p) s.adjncy[f++] = rename[adjncy[p]];
    } else {
      for (kidx p = xadj[v]; p < xadj[v + 1]; ++p) {
        const kidx u = adjncy[p];
        if (where[u] == side) s.adjncy[f++] = rename[u];
      }
    }
    const kidx i = at[side]++;
    s.vwgt[i] = graph.vwgt[v];
    s.adjwgt_total[i] = f - before;
    s.label[i] = graph.label[v];
    s.xadj[i + 1] = f;
    fill[side] = f;
  }
  for (int side = 0; side < 2; ++side) {
    kit::KitGraph& s = *sub[side];
    s.nedges = fill[side];
    std::fill(s.adjwgt, s.adjwgt + fill[side], 1);
  }
  kit::idxwspacefree(ctrl, graph.nvtxs);
  return kit::kit_ok;
}

}  // namespace

int SplitGraphOrder_vandrix(kit::KitCtrl& ctrl, kit::KitGraph& graph, kit::KitGraph& left, kit::KitGraph& right) {
  const bool timed = (ctrl.debug_level & kit::dbg_time) != 0;
  const double t0 = timed ? kit::kit_seconds() : 0.0;
  const int rc = kit::use_parallel_forms(ctrl, graph.nvtxs) ? SplitGraphOrder_vandrix_parallel(ctrl, graph, left, right)
                                                            : split_in_one_sweep(ctrl, graph, left, right);
  if (timed) ctrl.timers[kit::timer_split] += kit::kit_seconds() - t0;
  return rc;
}

int SplitGraphOrder_vandrix_parallel(kit::KitCtrl& ctrl, kit::KitGraph& graph, kit::KitGraph& left,
                                     kit::KitGraph& right) {
  int rc = kit::kit_ok;
  kidx* rename = prepare_split(ctrl, graph, left, right, rc);
  if (rc != kit::kit_ok) return rc;
  kit::KitGraph* sub[2] = {&left, &right};
  const int t = std::max<int>(ctrl.nthreads, 1);
  // Two threads build the two sides at once (one builds both below two threads).
#pragma omp parallel num_threads(std::min(t, 2))
  {
    const int me = omp_get_thread_num(), team = omp_get_num_threads();
    for (int side = 0; side < 2; ++side)
      if (side % team == me) fill_side(graph, side, *sub[side]);
  }
  for (int side = 0; side < 2; ++side) {
    kit::KitGraph& s = *sub[side];
    const std::int64_t m = s.nedges;
    kit::idxset_parallel(m, 1, s.adjwgt, t);
#pragma omp parallel num_threads(t)
    {
      std::int64_t lo, hi;
      kit::static_share(m, omp_get_num_threads(), omp_get_thread_num(), lo, hi);
      for (std::int64_t p = lo; p < hi; ++p) s.adjncy[p] = rename[s.adjncy[p]];
    }
  }
  kit::idxwspacefree(ctrl, graph.nvtxs);
  return kit::kit_ok;
}

namespace {

// Copies the graph's block [gdata, label + label_size) k entries down and lowers every
// array pointer of the record by k.
void lower_pointers(kit::KitGraph& g, std::int64_t k) {
  auto low = [k](kidx*& p) {
    if (p != nullptr) p -= k;
  };
  low(g.gdata);
  low(g.xadj);
  low(g.vwgt);
  low(g.adjwgt_total);
  low(g.cmap);
  low(g.adjncy);
  low(g.adjwgt);
  low(g.label);
  if (g.nvwgt != nullptr) g.nvwgt = reinterpret_cast<float*>(reinterpret_cast<kidx*>(g.nvwgt) - k);
}

std::int64_t graph_span(const kit::KitGraph& g) { return (g.label + g.label_size) - g.gdata; }

}  // namespace

void MoveGraph(kit::KitCtrl&, kit::KitGraph& g, std::int64_t k) {
  if (k <= 0) return;
  const std::int64_t len = graph_span(g);
  kidx* src = g.gdata;
  // Ascending copy: the destination lies below the source.
  for (std::int64_t i = 0; i < len; ++i) src[i - k] = src[i];
  lower_pointers(g, k);
}

void MoveGraph_parallel(kit::KitCtrl& ctrl, kit::KitGraph& g, std::int64_t k) {
  if (k <= 0) return;
  const std::int64_t len = graph_span(g);
  if (k < len || !kit::use_parallel_forms(ctrl, static_cast<kidx>(std::min<std::int64_t>(len, 1 << 30)))) {
    MoveGraph(ctrl, g, k);
    return;
  }
  kidx* src = g.gdata;
  // Source and destination do not overlap (k >= len): any split of the copy is the same.
#pragma omp parallel num_threads(std::max<int>(ctrl.nthreads, 1))
  {
    std::int64_t lo, hi;
    kit::static_share(len, omp_get_num_threads(), omp_get_thread_num(), lo, hi);
    std::copy(src + lo, src + hi, src + lo - k);
  }
  lower_pointers(g, k);
}

int order_leaf(kit::KitCtrl& ctrl, kit::KitGraph& graph, kidx* invp, kidx end) {
  if (graph.nvtxs <= 0) return 0;
  return ctrl.leaf_mmd == 1 ? MMDOrder_vandrix(ctrl, graph, invp, end) : RCMOrder(ctrl, graph, invp, end);
}

int bisect_and_number(kit::KitCtrl& ctrl, kit::KitGraph& graph, const DissectOut& out, kidx end, bool mark) {
  const std::int64_t w = kit::idxsum(graph.nvtxs, graph.vwgt);
  const kidx tpwgts[2] = {static_cast<kidx>(w / 2), static_cast<kidx>(w - w / 2)};
  const int rc = kit::MlevelNodeBisectionMultiple_vandrix(ctrl, graph, tpwgts, out.ubfactor);
  if (rc != kit::kit_ok) return rc;
  for (kidx i = 0; i < graph.nbnd; ++i) {
    const kidx v = graph.label[graph.bndind[i]];
    out.invp[v] = end - i - 1;
    if (mark && out.isep) out.isep[v] = -1;
  }
  return kit::kit_ok;
}

int MlevelNestedDissection_vandrix(kit::KitCtrl& ctrl, kit::KitGraph& graph, const DissectOut& out, kidx end,
                                   int slot, int d, int k, bool bisect_top) {
  const kidx n = graph.nvtxs;
  int h = d / 2;
  if (d == 1 && n > 0) {
    set_pair(out.ddist, slot, end - n, end - 1);
    h = 0;
  }
  if (n <= ctrl.leaf_size && !(bisect_top && n >= 2)) {
    const int rc = order_leaf(ctrl, graph, out.invp, end);
    if (rc == 0 && h > 0 && n > 0) set_pair(out.ddist, slot, end - n, end - 1);
    return rc;
  }
  const kidx depth = ctrl.depth++;
  int rc = bisect_and_number(ctrl, graph, out, end, k >= 2);
  if (rc != kit::kit_ok) return rc;
  if (k >= 2) k /= 2;
  const kidx sep = graph.nbnd;
  if (graph.pwgts[0] + graph.pwgts[1] == 0 || (sep == 0 && (graph.pwgts[0] == 0 || graph.pwgts[1] == 0))) {
    // No progress (a graph the bisection cannot cut): the block is one leaf.
    kit::release_rdata(ctrl, graph);
    rc = order_leaf(ctrl, graph, out.invp, end);
    if (rc == 0 && h > 0) set_pair(out.ddist, slot, end - n, end - 1);
    ctrl.depth = depth;
    return rc;
  }
  kit::KitGraph left, right;
  rc = SplitGraphOrder_vandrix(ctrl, graph, left, right);
  if (rc != kit::kit_ok) return rc;
  const kidx e = end - sep;
  rc = MlevelNestedDissection_vandrix(ctrl, right, out, e, slot + h, h, k);
  if (rc != kit::kit_ok) return rc;
  release_graph_data(ctrl, right);
  rc = MlevelNestedDissection_vandrix(ctrl, left, out, e - right.nvtxs, slot, h, k);
  if (rc != kit::kit_ok) return rc;
  release_graph_data(ctrl, left);
  kit::release_rdata(ctrl, graph);
  ctrl.depth = depth;
  return kit::kit_ok;
}

int FindComponents(const kit::KitGraph& graph, std::vector<kidx>& cptr, std::vector<kidx>& cind) {
  const kidx n = graph.nvtxs;
  cptr.assign(1, 0);
  cind.clear();
  cind.reserve(static_cast<std::size_t>(n));
  std::vector<char> seen(static_cast<std::size_t>(n), 0);
  for (kidx s = 0; s < n; ++s) {
    if (seen[s] || graph.where[s] == 2) continue;
    // Breadth-first from the lowest unvisited vertex; cind itself is the queue.
    std::size_t head = cind.size();
    cind.push_back(s);
    seen[s] = 1;
    for (; head < cind.size(); ++head) {
      const kidx v = cind[head];
      for (kidx p = graph.xadj[v]; p < graph.xadj[v + 1]; ++p) {
        const kidx u = graph.adjncy[p];
        if (seen[u] || graph.where[u] == 2) continue;
        seen[u] = 1;
        cind.push_back(u);
      }
    }
    cptr.push_back(static_cast<kidx>(cind.size()));
  }
  return static_cast<int>(cptr.size()) - 1;
}

namespace {

// The subgraph of the vertices cind[first, last) of graph (one connected piece of the graph
// without its separator) in the pool, vertices in cind order; rename maps graph vertices
// to subgraph vertices.
int set_up_component(kit::KitCtrl& ctrl, const kit::KitGraph& graph, const kidx* cind, kidx first, kidx last,
                     std::vector<kidx>& rename, kit::KitGraph& sub) {
  std::int64_t m = 0;
  for (kidx i = first; i < last; ++i) {
    const kidx v = cind[i];
    rename[v] = i - first;
    for (kidx p = graph.xadj[v]; p < graph.xadj[v + 1]; ++p) m += graph.where[graph.adjncy[p]] != 2;
  }
  const int rc = SetUpSplitGraph_vandrix(ctrl, sub, last - first, m);
  if (rc != kit::kit_ok) return rc;
  std::int64_t fill = 0;
  sub.xadj[0] = 0;
  for (kidx i = first; i < last; ++i) {
    const kidx v = cind[i], j = i - first;
    for (kidx p = graph.xadj[v]; p < graph.xadj[v + 1]; ++p) {
      const kidx u = graph.adjncy[p];
      if (graph.where[u] == 2) continue;
      sub.adjncy[fill] = rename[u];
      sub.adjwgt[fill] = 1;
      ++fill;
    }
    sub.vwgt[j] = graph.vwgt[v];
    sub.label[j] = graph.label[v];
    sub.xadj[j + 1] = static_cast<kidx>(fill);
    sub.adjwgt_total[j] = sub.xadj[j + 1] - sub.xadj[j];
  }
  return kit::kit_ok;
}

}  // namespace

int MlevelNestedDissectionCC(kit::KitCtrl& ctrl, kit::KitGraph& graph, const DissectOut& out, kidx end) {
  const kidx n = graph.nvtxs;
  if (n <= 0) return kit::kit_ok;
  if (n == 1) return order_leaf(ctrl, graph, out.invp, end);
  const kidx depth = ctrl.depth++;
  int rc = bisect_and_number(ctrl, graph, out, end, false);
  if (rc != kit::kit_ok) return rc;
  const kidx sep = graph.nbnd;
  std::vector<kidx> cptr, cind, rename(static_cast<std::size_t>(n), -1);
  const int ncmps = FindComponents(graph, cptr, cind);
  if (ncmps == 1 && sep == 0) {
    // The bisection made no progress on a connected graph: the block is one leaf.
    kit::release_rdata(ctrl, graph);
    ctrl.depth = depth;
    return order_leaf(ctrl, graph, out.invp, end);
  }
  // Piece i takes the block that ends where the pieces before it begin (the first piece
  // last), below the separator.
  kidx e = end - sep;
  for (int c = 0; c < ncmps && rc == kit::kit_ok; ++c) {
    kit::KitGraph sub;
    rc = set_up_component(ctrl, graph, cind.data(), cptr[c], cptr[c + 1], rename, sub);
    if (rc != kit::kit_ok) break;
    if (sub.nvtxs > ctrl.leaf_size && sub.nedges > 0)
      rc = MlevelNestedDissectionCC(ctrl, sub, out, e);
    else
      rc = order_leaf(ctrl, sub, out.invp, e);
    e -= sub.nvtxs;
    kit::idxgraph_free(ctrl, sub.label_size);
    kit::idxgraph_free(ctrl, sub.gdata_size);
  }
  if (rc != kit::kit_ok) return rc;
  kit::release_rdata(ctrl, graph);
  ctrl.depth = depth;
  return kit::kit_ok;
}

}  // namespace vdx::nd
