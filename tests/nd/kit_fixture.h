// Test helpers of the partitioning kit: 0-based graphs, a control record with a pool and a
// workspace sized by the kit's own estimates, and the top graph set up in that pool.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "nd/kit.h"
#include "support/graphs.h"

namespace vdx::test {

struct KitLists {
  int n = 0;
  std::vector<nd::kit::kidx> xadj{0};
  std::vector<nd::kit::kidx> adjncy;
};

// The 0-based lists of a test graph.
inline KitLists kit_lists(const Graph& g) {
  KitLists l;
  l.n = g.n;
  l.xadj.assign(g.xadj.begin(), g.xadj.end());
  l.adjncy.assign(g.adjncy.begin(), g.adjncy.end());
  for (auto& x : l.xadj) x -= g.base;
  for (auto& a : l.adjncy) a -= g.base;
  return l;
}

inline KitLists kit_grid_2d(int k) { return kit_lists(grid_2d(k, k, 0)); }
inline KitLists kit_grid_3d(int k) { return kit_lists(grid_3d(k, k, k)); }

// Two k x k grids side by side (a graph of two components).
inline KitLists kit_two_grids(int k) {
  std::vector<std::vector<int>> lists;
  add_grid(lists, k, k);
  add_grid(lists, k, k);
  return kit_lists(from_lists(lists, 0));
}

// A control record with a pool for the graph and a workspace, and the graph set up in the pool.
struct KitSetup {
  nd::kit::KitCtrl ctrl;
  nd::kit::KitGraph graph{};
  int status = 0;

  explicit KitSetup(const KitLists& l, int nthreads = 1, double ratio = 0.7) {
    using namespace nd::kit;
    const std::int64_t m = l.xadj[l.n];
    ctrl.nthreads = nthreads;
    status = allocate_memory(ctrl, l.n, m, nthreads, 0, ratio, ratio);
    if (status == 0) status = AllocateWorkSpace(ctrl, estmem_local(l.n, m, nthreads), m);
    if (status == 0) status = setup_pool_graph(ctrl, graph, l.n, l.xadj.data(), l.adjncy.data(), nullptr);
  }
};

}  // namespace vdx::test
