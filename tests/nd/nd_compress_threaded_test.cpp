// The parallel compression of identical vertices and the parallel key sort against their
// sequential forms: the same order, the same groups, the same compressed graph.
#include "vandrix_nd.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "nd/kit_fixture.h"
#include "nd/nd_compress.h"
#include "support/graphs.h"
#include "support/watchdog.h"

namespace {

using namespace vdx::test;
using vdx::nd::kit::kidx;
using Entry = std::pair<std::int64_t, kidx>;

std::vector<Entry> entries(std::int64_t n, int kind) {
  std::mt19937 rng(17 + kind);
  std::vector<Entry> e(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    std::int64_t key = 0;
    switch (kind) {
      case 0: key = static_cast<std::int64_t>(rng() % 50); break;        // many equal keys
      case 1: key = 7; break;                                             // all equal
      case 2: key = i; break;                                             // sorted
      case 3: key = n - i; break;                                         // reversed
      default: key = static_cast<std::int64_t>(rng()) - (1LL << 31); break;  // spread, negative too
    }
    e[static_cast<std::size_t>(i)] = {key, static_cast<kidx>((i * 7919) % std::max<std::int64_t>(n, 1))};
  }
  return e;
}

TEST(NdCompression, ThreadedKeySortEqualsTheSequentialSort) {
  for (std::int64_t n : {0, 1, 2, 200, 201, 5000, 200000})
    for (int kind = 0; kind < 5; ++kind) {
      const std::vector<Entry> input = entries(n, kind);
      std::vector<Entry> expected = input;
      std::sort(expected.begin(), expected.end());
      for (int t : {2, 3, 8}) {
        SCOPED_TRACE(testing::Message() << "n " << n << " kind " << kind << " t " << t);
        std::vector<Entry> got = input;
        under_watchdog(60, "key sort", [&] { vdx::nd::ikeysort_vandrix(n, got.data(), t); });
        ASSERT_EQ(got, expected);
      }
    }
}

// Graphs for the grouping: three copies of every node of a grid (groups of 3), a plain grid
// (no groups), a mirror matching (vertex i joined to n-1-i: every key equal, one run over all
// chunk boundaries, n/2 groups) beside a grid, and sizes on both sides of the 200-vertex bound.
std::vector<KitLists> grouping_graphs() {
  std::vector<KitLists> out;
  {
    const Graph base = grid_2d(30, 30);
    std::vector<std::vector<int>> lists(3 * base.n);
    for (int v = 0; v < base.n; ++v)
      for (int c = 0; c < 3; ++c) {
        auto& l = lists[3 * v + c];
        for (int d = 0; d < 3; ++d)
          if (d != c) l.push_back(3 * v + d);
        for (int p = base.xadj[v] - 1; p < base.xadj[v + 1] - 1; ++p)
          for (int d = 0; d < 3; ++d) l.push_back(3 * (base.adjncy[p] - 1) + d);
        std::sort(l.begin(), l.end());
      }
    out.push_back(kit_lists(from_lists(lists, 0)));
  }
  out.push_back(kit_grid_2d(50));
  for (int m : {200, 201, 3000}) {
    std::vector<std::vector<int>> lists(m);
    for (int i = 0; i < m; ++i)
      if (m - 1 - i != i) lists[i].push_back(m - 1 - i);
    add_grid(lists, 20, 20);
    out.push_back(kit_lists(from_lists(lists, 0)));
  }
  return out;
}

TEST(NdCompression, ThreadedGroupsAndCompressedGraphEqualTheSequentialOnes) {
  const std::vector<KitLists> graphs = grouping_graphs();
  for (std::size_t gi = 0; gi < graphs.size(); ++gi) {
    const KitLists& l = graphs[gi];
    const vdx::nd::Groups seq = vdx::nd::find_groups(l.n, l.xadj.data(), l.adjncy.data(), 1);
    const vdx::nd::WorkGraph wseq = vdx::nd::compress_graph(l.n, l.xadj.data(), l.adjncy.data(), seq, 1);
    if (gi == 0) {
      EXPECT_EQ(seq.count(), l.n / 3);
    }
    if (gi == 1) {
      EXPECT_EQ(seq.count(), l.n);
    }
    for (int t : {2, 3, 8}) {
      SCOPED_TRACE(testing::Message() << "graph " << gi << " t " << t);
      const int saved = omp_get_max_threads();
      omp_set_num_threads(t);
      const vdx::nd::Groups par = vdx::nd::find_groups(l.n, l.xadj.data(), l.adjncy.data(), t);
      const vdx::nd::WorkGraph wpar = vdx::nd::compress_graph(l.n, l.xadj.data(), l.adjncy.data(), par, t);
      omp_set_num_threads(saved);
      EXPECT_EQ(par.cptr, seq.cptr);
      EXPECT_EQ(par.cind, seq.cind);
      EXPECT_EQ(wpar.n, wseq.n);
      EXPECT_EQ(wpar.xadj, wseq.xadj);
      EXPECT_EQ(wpar.adjncy, wseq.adjncy);
      EXPECT_EQ(wpar.vwgt, wseq.vwgt);
    }
  }
}

// Through the exported parallel ordering: a graph with three identical vertices per node is
// compressed; with the compression and the key sort in parallel (teams of 3 and 8) or
// sequential (team 1), the ordering is the same, and each node's copies are consecutive.
TEST(NdCompression, ThreadedCompressedOrderingIsTheSameForEveryTeam) {
  const Graph base = grid_2d(40, 40);
  std::vector<std::vector<int>> lists(3 * base.n);
  for (int v = 0; v < base.n; ++v)
    for (int c = 0; c < 3; ++c) {
      auto& l = lists[3 * v + c];
      for (int d = 0; d < 3; ++d)
        if (d != c) l.push_back(3 * v + d);
      for (int p = base.xadj[v] - 1; p < base.xadj[v + 1] - 1; ++p)
        for (int d = 0; d < 3; ++d) l.push_back(3 * (base.adjncy[p] - 1) + d);
      std::sort(l.begin(), l.end());
    }
  const Graph g = from_lists(lists, 1);
  const int n = g.n, numbering = 1, nthreads = 8;
  const int saved = omp_get_max_threads();
  std::vector<int> reference;
  for (int team : {1, 3, 8}) {
    SCOPED_TRACE(team);
    omp_set_num_threads(team);
    std::vector<int> perm(n), invp(n), ddist(16);
    int nd = -1, error = -1;
    under_watchdog(120, "parallel ordering", [&] {
      METIS41PARALLELVANDRIX_NodeND_vandrix(&n, g.xadj.data(), g.adjncy.data(), &numbering, nullptr, perm.data(),
                                            invp.data(), &nthreads, ddist.data(), &nd, &error);
    });
    ASSERT_EQ(error, 0);
    expect_inverse_permutations(perm, invp, 1);
    for (int v = 0; v < base.n; ++v) {
      ASSERT_EQ(invp[3 * v + 1], invp[3 * v] + 1);
      ASSERT_EQ(invp[3 * v + 2], invp[3 * v] + 2);
    }
    if (reference.empty())
      reference = perm;
    else
      EXPECT_EQ(perm, reference);
  }
  omp_set_num_threads(saved);
}

}  // namespace
