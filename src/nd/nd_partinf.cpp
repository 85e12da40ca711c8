/*
 * Orders a graph by sequential nested dissection and records where the two parts and the separator
 * of each upper tree node lie. The entry builds the working graph, then repeats the run with a
 * larger ratio while the pool is exhausted. Each run recurses from the root, right side before
 * left, and fills a node's four entries once both children are done. Recorded positions refer to
 * the working graph, so the entry widens them when vertices were grouped, and then turns the
 * ordering into the input's numbering.
 */
#include "nd/nd_partinf.h"

#include <algorithm>
#include <new>
#include <vector>

#include "nd/kit.h"
#include "nd/metis_interim.h"
#include "nd/nd_dissect.h"
#include "nd/nd_run.h"

namespace vdx::nd {

namespace {

using kit::kidx;

void release_graph_data(kit::KitCtrl& ctrl, kit::KitGraph& g) {
  kit::idxgraph_free(ctrl, g.label_size);
  kit::idxgraph_free(ctrl, g.gdata_size);
}

int partinf_recurse(kit::KitCtrl& ctrl, kit::KitGraph& graph, const DissectOut& out, kidx end, int* pinf, int nodes,
                    int node) {
  // The separator takes the last sep positions before end, the right part those before it and the
  // left part the rest.
  int rc = bisect_and_number(ctrl, graph, out, end, false);
  if (rc != kit::kit_ok) return rc;
  const kidx sep = graph.nbnd;
  // Nothing was cut off, so recursing would meet the same graph again. It is ordered as a leaf and
  // its entries keep their -1.
  if (sep == 0 && (graph.pwgts[0] == 0 || graph.pwgts[1] == 0)) {
    kit::release_rdata(ctrl, graph);
    return order_leaf(ctrl, graph, out.invp, end);
  }
  kit::KitGraph left, right;
  rc = SplitGraphOrder_vandrix(ctrl, graph, left, right);
  if (rc != kit::kit_ok) return rc;
  const kidx e = end - sep, r = right.nvtxs, l = left.nvtxs;
  const auto child = [&](kit::KitGraph& c, kidx cend, int cnode) {
    return c.nvtxs > ctrl.leaf_size ? partinf_recurse(ctrl, c, out, cend, pinf, nodes, cnode)
                                    : order_leaf(ctrl, c, out.invp, cend);
  };
  rc = child(right, e, 2 * node + 2);
  if (rc != kit::kit_ok) return rc;
  release_graph_data(ctrl, right);
  rc = child(left, e - r, 2 * node + 1);
  if (rc != kit::kit_ok) return rc;
  release_graph_data(ctrl, left);
  kit::release_rdata(ctrl, graph);
  // Deeper nodes are dissected but not recorded. With end 100, a separator of 6, 50 vertices right
  // and 44 left, e is 94 and the entries are 0, 44, 94, 99. An empty separator gives a last
  // position one below its first.
  if (node < nodes) {
    pinf[4 * node] = e - r - l;
    pinf[4 * node + 1] = e - r;
    pinf[4 * node + 2] = e;
    pinf[4 * node + 3] = e + sep - 1;
  }
  return kit::kit_ok;
}

// One run in a pool sized for ratio x.
int partinf_run(const NdOptions& o, const RunGraph& g, int compressed, double x, kidx* invp, int* pinf, int nodes,
                kit::KitTimers& timers) {
  // The root is bisected as soon as it has more than two vertices, even below the leaf size of 200
  // that governs its children.
  kit::KitCtrl ctrl;
  set_up_ctrl(ctrl, o, 1, 1, 200);
  const std::int64_t n = g.n, m = g.xadj[g.n];
  int rc = kit::allocate_memory(ctrl, n, m, 1, compressed, x, x);
  if (rc == kit::kit_ok)
    rc = kit::AllocateWorkSpace(ctrl, kit::estmem_local(n, m, 1) + n + 16, std::max<std::int64_t>(m, 1));
  kit::KitGraph graph;
  if (rc == kit::kit_ok) rc = kit::setup_pool_graph(ctrl, graph, g.n, g.xadj, g.adjncy, g.vwgt);
  DissectOut out{invp, nullptr, nullptr, 1.1f};
  // Ordering flag 2: the pieces ordered separately; the partition information stays -1.
  if (rc == kit::kit_ok && (o.order_flags & 2))
    rc = MlevelNestedDissectionCC(ctrl, graph, out, g.n);
  else if (rc == kit::kit_ok)
    rc = g.n > 2 ? partinf_recurse(ctrl, graph, out, g.n, pinf, nodes, 0) : order_leaf(ctrl, graph, invp, g.n);
  kit::FreeWorkSpace(ctrl);
  kit::free_memory(ctrl);
  kit::AddTimers(timers, ctrl);
  return rc;
}

}  // namespace

}  // namespace vdx::nd

int METIS41VANDRIX_NodeND_partinf2(int n, const int* xadj, const int* adjncy, int numbering, const int* options,
                                   int* perm, int* invp, int* partinf, int L) noexcept {
  using namespace vdx::nd;
  const int base = numbering == 1 ? 1 : 0;
  // Rejected arguments return with no output written; later failures go through fail. The bound on
  // L keeps 4 * nodes within an int: L = 20 gives 8388604.
  if (n < 0 || L < 0 || L > 20 || !partinf || (n > 0 && (!xadj || !perm || !invp))) return nd_invalid_input;
  const int nodes = (1 << (L + 1)) - 1;
  std::fill(partinf, partinf + 4 * nodes, -1);
  auto fail = [&](int code) {
    for (int i = 0; i < n; ++i) perm[i] = invp[i] = i + base;
    std::fill(partinf, partinf + 4 * nodes, -1);
    return code;
  };
  try {
    SymmetricGraph g;
    const int status = make_symmetric_graph(n, xadj, adjncy, base, g);
    if (status != nd_ok) return fail(status);
    NdOptions o = nd_options_from_words(options);
    vdx::nd::kit::KitTimers timers;
    vdx::nd::kit::InitTimers(timers, o.debug_level);
    Working w;
    build_working_graph(n, g.xadj.data(), g.adjncy.data(), o, false, w);
    std::vector<vdx::nd::kit::kidx> winvp(static_cast<std::size_t>(w.rg.n), 0);
    int rc = 0;
    double x = 0.7;
    if (w.rg.n > 0)
      for (int attempt = 0; attempt < kMaxAttempts; ++attempt, x = next_ratio(x)) {
        // An exhausted attempt may already have filled some nodes, so each attempt starts from -1.
        std::fill(partinf, partinf + 4 * nodes, -1);
        rc = partinf_run(o, w.rg, w.is_compressed ? 1 : 0, x, winvp.data(), partinf, nodes, timers);
        // Only an exhausted pool is retried; if the last attempt still ends that way, the caller
        // gets nd_out_of_memory.
        if (rc != vdx::nd::kit::kit_exhausted) break;
      }
    if (rc == vdx::nd::kit::kit_bad_option) return fail(nd_invalid_input);
    if (rc != 0) return fail(nd_out_of_memory);
    // Pruning alone needs no mapping here, as pruned vertices take positions behind all others.
    if (w.is_compressed) {
      // Positions of the group graph to input positions: a first position to the first member
      // of the group there, the last position of a separator to the last member.
      const int c = w.rg.n;
      // The extra entry first[c] stays n: an empty separator at the very end starts at position c,
      // which belongs to no group.
      std::vector<int> first(static_cast<std::size_t>(c) + 1, n), last(static_cast<std::size_t>(c), -1);
      std::vector<int> at(static_cast<std::size_t>(c));
      for (int j = 0; j < c; ++j) at[winvp[j]] = j;
      int next = 0;
      for (int pos = 0; pos < c; ++pos) {
        const int j = at[pos];
        first[pos] = next;
        // Groups of sizes 2, 1, 3 in position order give first 0, 2, 3 and last 1, 2, 5, so a node
        // recorded as 0, 1, 2, 2 becomes 0, 2, 3, 5.
        next += w.groups.cptr[j + 1] - w.groups.cptr[j];
        last[pos] = next - 1;
      }
      for (int k = 0; k < nodes; ++k)
        for (int e = 0; e < 4; ++e) {
          int& v = partinf[4 * k + e];
          if (v < 0) continue;
          v = e < 3 ? first[std::min(v, c)] : last[v];
        }
    }
    std::vector<vdx::nd::kit::kidx> full(static_cast<std::size_t>(n));
    working_to_input(w, n, winvp.data(), nullptr, full.data(), nullptr, nullptr, 0);
    // perm is inverted while full is still 0-based, because its values serve as indexes; the base
    // is added afterwards. partinf stays 0-based.
    for (int v = 0; v < n; ++v) perm[full[v]] = v;
    for (int v = 0; v < n; ++v) {
      invp[v] = full[v] + base;
      perm[v] += base;
    }
    vdx::nd::kit::PrintTimers(timers, o.debug_level);
    return nd_ok;
  } catch (const std::bad_alloc&) {
    return fail(nd_out_of_memory);
  }
}
