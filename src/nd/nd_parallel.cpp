#include "nd/nd_parallel.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "nd/kit.h"
#include "nd/metis_interim.h"
#include "nd/nd_compress.h"
#include "nd/nd_sequential.h"

namespace vdx::nd {

namespace {

using kit::kidx;

// A top-level subgraph waiting for its thread: its lists, weights and labels, the end of its
// block, its first slot and its domain count.
struct Subgraph {
  std::vector<kidx> xadj, adjncy, vwgt, label;
  kidx end = 0;
  int slot = 0;
  int d = 0;
};

void keep_subgraph(const kit::KitGraph& g, kidx end, int slot, int d, std::vector<Subgraph>& subs) {
  Subgraph s;
  const std::size_t n = static_cast<std::size_t>(g.nvtxs);
  s.xadj.assign(g.xadj, g.xadj + n + 1);
  s.adjncy.assign(g.adjncy, g.adjncy + g.xadj[n]);
  s.vwgt.assign(g.vwgt, g.vwgt + n);
  s.label.assign(g.label, g.label + n);
  s.end = end;
  s.slot = slot;
  s.d = d;
  subs.push_back(std::move(s));
}

// What the branches of the top levels share: the settings, where they write, the first
// failure and the statistics.
struct TopLevels {
  NdOptions opts;
  int leaf_mmd = 1, leaf_size = 200, compressed = 0, kernel_threads = 1;
  double x = 0.7;
  DissectOut out;
  std::int64_t pool_limit = 0;
  std::atomic<int> status{0};
  std::atomic<int> subgraphs{0};
  std::atomic<std::int64_t> pool_left{0};
  // Debug bit 1: the subgraphs' timers, added in as each finishes, and those of the top
  // levels' own bisections and splits.
  std::mutex timer_mutex;
  kit::KitTimers subgraph_timers;
  kit::KitTimers level_timers;

  void fail(int rc) {
    int expected = 0;
    status.compare_exchange_strong(expected, rc);
  }
};

// A subgraph of the top levels (levels left 0, or a leaf) ordered by the per-thread
// recursion in its own pool.
void order_subgraph(TopLevels& top, const RunGraph& g, kidx end, int slot, int d) {
  std::int64_t left = 0;
  kit::KitTimers timers;
  const int rc = dissect_in_pool(top.opts, 1, top.leaf_mmd, top.leaf_size, g, top.compressed, top.x, top.out, end,
                                 slot, d, 0, &left, false, &timers);
  if (top.opts.debug_level & kit::dbg_time) {
    const std::lock_guard<std::mutex> lock(top.timer_mutex);
    kit::AddTimers(top.subgraph_timers, timers);
  }
  top.subgraphs.fetch_add(1);
  std::int64_t seen = top.pool_left.load();
  while (left > seen && !top.pool_left.compare_exchange_weak(seen, left)) {
  }
  if (rc != kit::kit_ok) top.fail(rc);
}

}  // namespace

// One node of the top levels, for a graph with d domain slots from `slot` on and e levels
// left: bisect it in its own pool (with the data-parallel kernels when it runs in the
// caller's thread, the root), number the separator, split it, and hand the two sides on as
// concurrent tasks, right side first; below the top levels, or at a leaf, the per-thread
// recursion orders the graph. Every branch writes its own block of invp and its own slots of
// ddist, so the result does not depend on the team or the schedule. The first failure is
// kept in top.status and stops the branches not yet started.
void top_level_node(TopLevels& top, const RunGraph& g, kidx end, int slot, int d, int e, bool root);

void MlevelNestedDissection_vandrix_parallel(TopLevels& top, const RunGraph& g, kidx end, int slot, int d, int e,
                                             bool root) {
  // No exception leaves a task: an allocation failure is the branch's status.
  try {
    top_level_node(top, g, end, slot, d, e, root);
  } catch (const std::bad_alloc&) {
    top.fail(kit::kit_no_memory);
  }
}

// Debug bit 1: the timers of a top-level node's bisection and split, into the top levels'.
void keep_level_timers(TopLevels& top, const kit::KitCtrl& ctrl) {
  if ((ctrl.debug_level & kit::dbg_time) == 0) return;
  const std::lock_guard<std::mutex> lock(top.timer_mutex);
  kit::AddTimers(top.level_timers, ctrl);
}

void top_level_node(TopLevels& top, const RunGraph& g, kidx end, int slot, int d, int e, bool root) {
  if (top.status.load() != kit::kit_ok) return;
  const kidx n = g.n;
  if (e == 0 || n <= top.leaf_size) return order_subgraph(top, g, end, slot, d);
  kit::KitCtrl ctrl;
  set_up_ctrl(ctrl, top.opts, root ? top.kernel_threads : 1, top.leaf_mmd, top.leaf_size);
  ctrl.parallel_vertices = kTopParallelVertices;
  ctrl.vratio = ctrl.eratio = top.x;
  ctrl.depth = 0;
  const std::int64_t m = g.xadj[n];
  int rc = kit::allocate_memory(ctrl, n, m, ctrl.nthreads, top.compressed, top.x, top.x);
  if (root && top.pool_limit > 0) ctrl.pool_size = std::min(ctrl.pool_size, top.pool_limit);
  if (rc == kit::kit_ok)
    rc = kit::AllocateWorkSpace(ctrl, kit::estmem_local(n, m, ctrl.nthreads) + n + 16, std::max<std::int64_t>(m, 1));
  kit::KitGraph graph;
  if (rc == kit::kit_ok) rc = kit::setup_pool_graph(ctrl, graph, n, g.xadj, g.adjncy, g.vwgt);
  if (rc == kit::kit_ok && g.label) std::copy(g.label, g.label + n, graph.label);
  int h = d / 2;
  if (d == 1 && n > 0) {
    set_pair(top.out.ddist, slot, end - n, end - 1);
    h = 0;
  }
  if (rc == kit::kit_ok) rc = bisect_and_number(ctrl, graph, top.out, end, false);
  if (rc != kit::kit_ok) return top.fail(rc);
  const kidx sep = graph.nbnd;
  if (sep == 0 && (graph.pwgts[0] == 0 || graph.pwgts[1] == 0)) {
    // No cut: the per-thread recursion takes the graph as it is.
    keep_level_timers(top, ctrl);
    kit::FreeWorkSpace(ctrl);
    kit::free_memory(ctrl);
    return order_subgraph(top, g, end, slot, d);
  }
  kit::KitGraph left, right;
  rc = SplitGraphOrder_vandrix(ctrl, graph, left, right);
  keep_level_timers(top, ctrl);
  if (rc != kit::kit_ok) return top.fail(rc);
  // The sides leave the pool for the heap, so that each branch can take a pool of its own.
  auto sides = std::make_shared<std::vector<Subgraph>>();
  keep_subgraph(right, end - sep, slot + h, h, *sides);
  keep_subgraph(left, end - sep - right.nvtxs, slot, h, *sides);
  kit::FreeWorkSpace(ctrl);
  kit::free_memory(ctrl);
  auto branch = [&top, sides, e](int i) {
    const Subgraph& s = (*sides)[i];
    const RunGraph sg{static_cast<kidx>(s.label.size()), s.xadj.data(), s.adjncy.data(), s.vwgt.data(),
                      s.label.data()};
    MlevelNestedDissection_vandrix_parallel(top, sg, s.end, s.slot, s.d, e - 1, false);
  };
  if (root && omp_get_max_threads() > 1 && !omp_in_parallel()) {
#pragma omp parallel num_threads(std::max(omp_get_max_threads(), 1))
#pragma omp single
    {
#pragma omp task
      branch(0);
#pragma omp task
      branch(1);
    }
  } else if (omp_in_parallel()) {
#pragma omp task
    branch(0);
#pragma omp task
    branch(1);
#pragma omp taskwait
  } else {
    branch(0);
    branch(1);
  }
}

namespace {

int levels_of(int slots) {
  int g = 0;
  while ((1 << g) < slots) ++g;
  return g;
}

}  // namespace

int NodeND_vandrix_2(int n, const int* xadj, const int* adjncy, const NdOptions& o, int* perm, int* invp,
                     double x, float ubfactor, int t, int* ddist, int& nd, int leaf_mmd, int leaf_size, bool keyed,
                     ParallelStats* stats, std::int64_t pool_limit, int top_threads) {
  t = std::max(t, 1);
  const int slots = parallel_slots(t);
  const int g = levels_of(slots);
  std::fill(ddist, ddist + 2 * slots, -1);
  nd = 0;
  NdOptions opts = o;
  opts.pfactor = 0;

  // The working graph: compressed when that pays.
  Groups groups;
  WorkGraph compressed;
  bool is_compressed = false;
  if (keyed && n > 0) {
    groups = find_groups(n, xadj, adjncy, t);
    is_compressed = compression_pays(n, groups.count());
  }
  RunGraph rg{n, xadj, adjncy, nullptr, nullptr};
  if (is_compressed) {
    compressed = compress_graph(n, xadj, adjncy, groups, t);
    rg = RunGraph{compressed.n, compressed.xadj.data(), compressed.adjncy.data(), compressed.vwgt.data(), nullptr};
    if (groups.count() < n / 2 && opts.nseps == 1) opts.nseps = 2;
  } else {
    opts.order_flags &= ~1;
  }
  std::vector<kidx> winvp(static_cast<std::size_t>(rg.n), 0);
  DissectOut out{winvp.data(), ddist, nullptr, ubfactor};
  const bool one_domain = (o.order_flags & 2) != 0;
  std::int64_t pool_left = 0;
  int subgraphs = 0;
  int rc = kit::kit_ok;
  if (rg.n > 0 && one_domain) {
    rc = dissect_in_pool(opts, 1, leaf_mmd, leaf_size, rg, is_compressed, x, out, rg.n, 0, 1, 0, &pool_left, false,
                         stats ? &stats->timers : nullptr);
    subgraphs = 1;
  } else if (rg.n > 0) {
    TopLevels top;
    top.opts = opts;
    top.leaf_mmd = leaf_mmd;
    top.leaf_size = leaf_size;
    top.compressed = is_compressed ? 1 : 0;
    // The kit's data-parallel kernels give the sequential result for every thread count, so
    // the root uses no more threads than t, the runtime's team and top_threads allow.
    const int team = std::max(omp_get_max_threads(), 1);
    top.kernel_threads = std::min({t, team, top_threads > 0 ? top_threads : team});
    top.x = x;
    top.out = out;
    top.pool_limit = pool_limit;
    MlevelNestedDissection_vandrix_parallel(top, rg, rg.n, 0, slots, g, true);
    rc = top.status.load();
    subgraphs = top.subgraphs.load();
    pool_left = top.pool_left.load();
    // Timers of several subgraphs ran side by side: only a single subgraph's are the call's.
    // The top levels' bisections are the call's in every case (below the root those of one
    // level run side by side too, and their sum is the top levels' work).
    if (stats) {
      kit::AddTimers(stats->timers, top.level_timers);
      if (subgraphs == 1) kit::AddTimers(stats->timers, top.subgraph_timers);
    }
  }
  if (rc != kit::kit_ok) return rc;
  nd = pack_pairs(ddist, slots);
  if (is_compressed) {
    expand_groups(groups, winvp.data(), invp, nullptr, nullptr, ddist, nd);
  } else {
    std::copy(winvp.begin(), winvp.end(), invp);
  }
  if (one_domain && n > 0) {
    std::fill(ddist, ddist + 2 * slots, -1);
    ddist[0] = 0;
    ddist[1] = n - 1;
    nd = 1;
  }
  perm_from_invp(n, invp, perm, t);
  if (stats) {
    stats->subgraphs = subgraphs;
    stats->pool_left = pool_left;
  }
  return kit::kit_ok;
}

int parallel_order(int n, const int* xadj, const int* adjncy, const NdOptions& o, int* perm, int* invp, int t,
                   int* ddist, int& nd, double x0, int leaf_mmd, ParallelStats* stats,
                   std::int64_t first_pool_limit, int top_threads, int leaf_size, float ubfactor, bool keyed) {
  double x = x0;
  int rc = kit::kit_exhausted;
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt, x = next_ratio(x)) {
    if (stats) {
      stats->attempts = attempt;
      stats->ratio = x;
    }
    rc = NodeND_vandrix_2(n, xadj, adjncy, o, perm, invp, x, ubfactor, t, ddist, nd, leaf_mmd, leaf_size, keyed, stats,
                          attempt == 1 ? first_pool_limit : 0, top_threads);
    if (rc != kit::kit_exhausted) break;
  }
  return rc;
}

int parallel_entry(int n, const int* xadj, const int* adjncy, int numbering, const int* options, bool keyed,
                   int* perm, int* iperm, int ndom_request, int* ddist, int& nd, int leaf_mmd, int leaf_size,
                   float ubfactor, int& error) noexcept {
  nd = 0;
  const int base = numbering == 1 ? 1 : 0;
  const int slots = parallel_slots(ndom_request);
  auto fail = [&](int code) {
    if (n > 0 && perm && iperm)
      for (int i = 0; i < n; ++i) perm[i] = iperm[i] = i + base;
    if (ddist) std::fill(ddist, ddist + 2 * slots, -1);
    nd = 0;
    error = code;
    return code;
  };
  if (n < 0 || !ddist || (n > 0 && (!xadj || !perm || !iperm))) return fail(nd_invalid_input);
  // A leaf must hold a vertex, and an imbalance below 1 (or not a number) leaves no balanced cut.
  if (leaf_size < 1 || !(ubfactor >= 1.0f && ubfactor <= 1.0e6f)) return fail(nd_invalid_input);
  try {
    SymmetricGraph g;
    const int status = make_symmetric_graph(n, xadj, adjncy, base, g);
    if (status != nd_ok) return fail(status);
    const NdOptions o = nd_options_from_words(options);
    ParallelStats stats;
    kit::InitTimers(stats.timers, o.debug_level);
    const int rc = parallel_order(n, g.xadj.data(), g.adjncy.data(), o, perm, iperm, ndom_request, ddist, nd, 0.7,
                                  leaf_mmd, &stats, 0, kTopLevelThreads, leaf_size, ubfactor, keyed);
    if (rc == kit::kit_bad_option) return fail(nd_invalid_input);
    if (rc != kit::kit_ok) return fail(nd_out_of_memory);
    if (base == 1) {
      for (int i = 0; i < n; ++i) {
        ++perm[i];
        ++iperm[i];
      }
      for (int i = 0; i < 2 * nd; ++i) ++ddist[i];
    }
    kit::PrintTimers(stats.timers, o.debug_level);
    error = nd_ok;
    return nd_ok;
  } catch (const std::bad_alloc&) {
    return fail(nd_out_of_memory);
  }
}

}  // namespace vdx::nd

int METIS41PARALLELVANDRIX_NodeND_vandrix(int n, const int* xadj, const int* adjncy, int numbering,
                                          const int* options, int* perm, int* iperm, int ndom_request, int* ddist,
                                          int& nd, int& error) noexcept {
  return vdx::nd::parallel_entry(n, xadj, adjncy, numbering, options, true, perm, iperm, ndom_request, ddist, nd, 1,
                                 200, 1.1f, error);
}

int METIS41PARALLELVANDRIX_NodeND_vandrix_ord(int n, const int* xadj, const int* adjncy, int numbering,
                                              const int* options, int* perm, int* iperm, int ndom_request,
                                              int* ddist, int& nd, int leaf_mmd, int leaf_size, int& error,
                                              float ubfactor) noexcept {
  // options[8] switches the keyed compression (null options: the defaults, compression on).
  const bool keyed = options == nullptr || options[8] != 0;
  return vdx::nd::parallel_entry(n, xadj, adjncy, numbering, options, keyed, perm, iperm, ndom_request, ddist, nd,
                                 leaf_mmd, leaf_size, ubfactor, error);
}
