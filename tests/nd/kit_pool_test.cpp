// Records, pool and workspace, memory estimates, queue order rules, index kernels and checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nd/kit.h"
#include "nd/kit_fixture.h"

namespace vdx::test {
namespace {

using namespace nd::kit;

// Sixteen entries are walked to the end by tracking pool_used after each call. The requests depend
// on each other: changing one size shifts the expected addresses and totals below it.
TEST(KitPool, AllocationsRoundToEvenAndFailPastTheEnd) {
  std::vector<kidx> block(16);
  KitCtrl ctrl;
  set_pool(ctrl, block.data(), 16);
  kidx* p0 = idxgraph_malloc(ctrl, 0);
  EXPECT_EQ(p0, block.data());  // 0 entries: the current top, nothing taken
  EXPECT_EQ(ctrl.pool_used, 0);
  EXPECT_EQ(idxgraph_malloc(ctrl, 3), block.data());
  EXPECT_EQ(ctrl.pool_used, 4);
  EXPECT_EQ(idxgraph_malloc(ctrl, 4), block.data() + 4);
  EXPECT_EQ(ctrl.pool_used, 8);
  idxgraph_free(ctrl, 3);  // releasing 3 returns 4
  EXPECT_EQ(ctrl.pool_used, 4);
  // A byte request becomes bytes / 4 + 1 entries, then rounds up to even: 0 bytes give 1, hence 2,
  // and the top goes from 4 to 6.
  EXPECT_NE(graph_malloc(ctrl, 0), nullptr);  // 0 bytes take two entries
  EXPECT_EQ(ctrl.pool_used, 6);
  graph_free(ctrl, 0);  // nothing
  EXPECT_EQ(ctrl.pool_used, 6);
  EXPECT_NE(graph_malloc(ctrl, 20), nullptr);  // 20/4 + 1 = 6 entries
  EXPECT_EQ(ctrl.pool_used, 12);
  EXPECT_EQ(idxgraph_malloc(ctrl, 4), block.data() + 12);  // ends exactly at pool_size
  EXPECT_EQ(ctrl.pool_used, 16);
  // One entry rounds to 2, so the top passes the 16 entries of the block and reaches 18. A null
  // result therefore does not mean that pool_used is unchanged.
  EXPECT_EQ(idxgraph_malloc(ctrl, 1), nullptr);  // exhausted; the top stays raised
  EXPECT_EQ(ctrl.pool_used, 18);
}

// Unlike the pool, a refused workspace request leaves the counter where it was: 5 rounds to 6, and
// a second 6 would need 12 of the 10 entries.
TEST(KitPool, WorkspaceExhaustionIsAStatusNotAnExit) {
  KitCtrl ctrl;
  ASSERT_EQ(AllocateWorkSpace(ctrl, 10, 4), kit_ok);
  kidx* a = idxwspacemalloc(ctrl, 5);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(ctrl.wspace.ccore, 6);
  EXPECT_EQ(idxwspacemalloc(ctrl, 5), nullptr);
  EXPECT_EQ(ctrl.wspace.ccore, 6);
  idxwspacefree(ctrl, 5);
  EXPECT_EQ(ctrl.wspace.ccore, 0);

  // a bisection whose workspace is too small reports kit_exhausted and ends normally
  KitSetup s(kit_grid_2d(30));
  ASSERT_EQ(s.status, 0);
  // KitSetup has already made a workspace sized by the estimates; this call puts a far smaller one
  // in its place, while the graph stays in the pool.
  ASSERT_EQ(AllocateWorkSpace(s.ctrl, 100, 10), kit_ok);
  const kidx tp[2] = {450, 450};
  EXPECT_EQ(MlevelNodeBisection_vandrix(s.ctrl, s.graph, tp, 1.1f), kit_exhausted);
}

TEST(KitPool, PoolExhaustionIsReportedToTheCaller) {
  KitSetup s(kit_grid_2d(40));
  ASSERT_EQ(s.status, 0);
  // The limit is lowered after setup, so the top graph is already stored and the failure has to
  // arise inside the bisection. The targets of 800 are half of the 40 x 40 vertices.
  s.ctrl.pool_size = s.ctrl.pool_used + 500;  // room for the top graph only
  const kidx tp[2] = {800, 800};
  EXPECT_EQ(MlevelNodeBisection_vandrix(s.ctrl, s.graph, tp, 1.1f), kit_exhausted);
}

TEST(KitPool, InitGraphClearsTheRecord) {
  // The caller owns the record and releases it with delete. Counts start at -1, which tells "not
  // set" from a real zero, whereas the pool bookkeeping starts at 0.
  KitGraph* g = CreateGraph();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->nvtxs, -1);
  EXPECT_EQ(g->nedges, -1);
  EXPECT_EQ(g->mincut, -1);
  EXPECT_EQ(g->ncon, -1);
  EXPECT_EQ(g->xadj, nullptr);
  EXPECT_EQ(g->coarser, nullptr);
  EXPECT_EQ(g->gdata_size, 0);
  EXPECT_EQ(g->pool_owned, 0);
  delete g;
}

TEST(KitMemory, EstimatesReproduceTheStatedValues) {
  // The queue values used in this test agree with 2000 + 6n + n / 10 in integer division: 2061 for
  // n = 10, 2152 for 25 and 2610 for 100.
  EXPECT_EQ(estmem_pqueue(0), 2000);
  EXPECT_EQ(estmem_pqueue(10), 2061);
  EXPECT_EQ(estmem_bisection(100, 300, 0.7, 0.7), 2944);
  EXPECT_EQ(estmem_subgraph(100, 300), 500 + 600 + 10);
  EXPECT_EQ(estmem_rdata(100), 510);
  EXPECT_EQ(estmem_level1(100, 300, 1), 1110);
  // Clearing the last argument lowers the estimate by 400, which is n + m for this graph.
  EXPECT_EQ(estmem_level1(100, 300, 0), 710);
  // max(510 + 2 (250 + 300 + 5), 2944) + 10
  EXPECT_EQ(estmem_mlevelnesteddissection(100, 300, 0.7, 0.7), 2954);
  EXPECT_EQ(estmem_graph(100, 300, 4, 0.7, 0.7), 2954 + 1110);
  // 300 + max(2 * 2610 + 700, 630) + 10 + 1
  EXPECT_EQ(estmem_local(100, 300, 1), 6231);
  // L = 500 + max(2 (2610 + 100), 400) + 300 + 10 = 6230; 4 local(25, 75, 1) = 4 * 4348
  EXPECT_EQ(estmem_local(25, 75, 1), 75 + 2 * 2152 + 175 + 2 + 1);
  EXPECT_EQ(estmem_local(100, 300, 4), 4 * estmem_local(25, 75, 1) + 1);
  EXPECT_EQ(estmem_local(0, 0, 1), estmem_local(1, 0, 1));
  // pool size: m + max(n t + level1, graph + local)
  EXPECT_EQ(estmem_pool(100, 300, 1, 0, 0.7, 0.7), 300 + std::max<std::int64_t>(100 + 710, 4064 + 6231));
}

TEST(KitMemory, EstimatesGrowAlongTheRetrySequence) {
  double x = 0.7;
  std::int64_t prev_b = 0, prev_p = 0;
  for (int retry = 0; retry < 6; ++retry) {
    const std::int64_t b = estmem_bisection(50000000, 300000000, x, x);
    const std::int64_t p = estmem_pool(50000000, 300000000, 4, 1, x, x);
    EXPECT_GT(b, prev_b);
    EXPECT_GT(p, prev_p);
    prev_b = b;
    prev_p = p;
    // The gap between x and 1 shrinks by a quarter per retry: 0.7, 0.775, 0.83125 and so on. The
    // ratio stays below 1, yet both estimates must grow strictly.
    x = (3.0 * x + 1.0) / 4.0;
  }
  EXPECT_GT(prev_p, std::int64_t{1} << 31);  // sizes pass 2^31 without wrapping
}

TEST(KitQueue, HeapAndBucketOrderRules) {
  // The two sizes lie on either side of the 500-node limit, so the same operations run on both
  // queue types.
  for (const kidx nodes : {10, 600}) {
    KitCtrl ctrl;
    ASSERT_EQ(AllocateWorkSpace(ctrl, 10000, 2), kit_ok);
    PQueue q;
    ASSERT_EQ(PQueueInit(ctrl, q, nodes, 20), kit_ok);
    EXPECT_EQ(q.type, nodes < 500 ? 2 : 1);
    PQueueInsert(q, 1, 5);
    PQueueInsert(q, 2, 7);
    PQueueInsert(q, 3, 5);
    PQueueInsert(q, 4, -3);
    // An update takes the old gain as well as the new one. Vertex 4 moves from last to first,
    // giving the order 4, 2, then the tie of 1 and 3.
    PQueueUpdate(q, 4, -3, 9);
    EXPECT_EQ(PQueueSeeMaxGain(q), 9);
    EXPECT_EQ(PQueueGetMax(q), 4);
    EXPECT_EQ(PQueueGetMax(q), 2);
    const kidx a = PQueueGetMax(q), b = PQueueGetMax(q);
    if (q.type == 1) {
      EXPECT_EQ(a, 3);  // buckets: the last inserted of equal gains first
    }
    // The heap may return the tied vertices in either order, so the sum is checked: 1 + 3 = 4.
    EXPECT_EQ(a + b, 4);
    EXPECT_EQ(PQueueGetMax(q), -1);
    PQueueInsert(q, 7, 1);
    PQueueDelete(q, 7, 1);
    EXPECT_EQ(PQueueGetSize(q), 0);
    PQueueFree(ctrl, q);
    EXPECT_EQ(ctrl.wspace.ccore, 0);
  }
}

TEST(KitKernels, EdgeCases) {
  EXPECT_EQ(idxsum_parallel(0, nullptr, 4, 4), 0);
  idxset_parallel(0, 5, nullptr, 4);
  EXPECT_EQ(idxsmalloc_parallel(0, 1, 2), nullptr);
  const std::vector<kidx> x = {1, 2, 3};
  EXPECT_EQ(idxsum_parallel(3, x.data(), 8, 2), 6);  // more parts than items
  kidx* y = idxsmalloc_parallel(5, 7, 2);
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(idxsum(5, y), 35);
  std::free(y);
  std::int64_t f, l;
  // Shares are half-open ranges [f, l). Ten items in four parts leave a remainder of 2, so the
  // first part takes three items, 0 to 2, and the last takes two, 8 and 9.
  static_share(10, 4, 0, f, l);
  EXPECT_EQ(f, 0);
  EXPECT_EQ(l, 3);
  static_share(10, 4, 3, f, l);
  EXPECT_EQ(f, 8);
  EXPECT_EQ(l, 10);
}

TEST(KitKernels, ChecksReportTheFirstViolation) {
  KitSetup s(kit_grid_2d(4));
  ASSERT_EQ(s.status, 0);
  std::string msg;
  EXPECT_EQ(TestGraph(s.graph, "g", &msg), 0);
  // Valid neighbours are 0 to 15 in this 16-vertex graph, so 16 is the first value out of range.
  s.graph.adjncy[3] = 16;
  EXPECT_EQ(TestGraph(s.graph, "g", &msg), 1);
  EXPECT_NE(msg.find("adjncy is inconsistent: i: 3, adjncy[i]: 16, nvtxs: 16"), std::string::npos) << msg;
  s.graph.adjncy[3] = 1;
  // Vertex 1 now has a list that ends before it starts, breaking the rule that xadj never
  // decreases.
  s.graph.xadj[2] = s.graph.xadj[1] - 1;
  EXPECT_EQ(TestGraph(s.graph, "g", &msg), 1);
  EXPECT_NE(msg.find("xadj[i-1]"), std::string::npos) << msg;

  // partition: a separator vertex is never reported, a 0-1 edge is
  KitSetup t(kit_grid_2d(3));
  std::vector<kidx> where = {0, 2, 1, 0, 2, 1, 0, 2, 1};
  // The graph borrows the vector's storage, so the later writes to where are seen by the check,
  // and the vector must not be resized meanwhile. The middle column, part 2, separates parts 0 and
  // 1.
  t.graph.where = where.data();
  EXPECT_EQ(TestPartition(t.graph, "p", &msg), 0);
  where[4] = 0;
  // The centre vertex has left the separator for part 0 and now touches vertex 5 in part 1.
  EXPECT_EQ(TestPartition(t.graph, "p", &msg), 1);
  EXPECT_NE(msg.find("graph partition is wrong!!!"), std::string::npos) << msg;
  where[4] = 2;
  where[0] = 3;
  EXPECT_EQ(TestPartition(t.graph, "p", &msg), 1);
  EXPECT_NE(msg.find("where[0] = 3"), std::string::npos) << msg;
  std::vector<kidx> cmap(9, 0);
  cmap[5] = 2;
  t.graph.cmap = cmap.data();
  // A coarse index must be below the count passed in: 2 is valid among 3 coarse vertices but not
  // among 2.
  EXPECT_EQ(TestCMap(t.graph, 3, "c", &msg), 0);
  EXPECT_EQ(TestCMap(t.graph, 2, "c", &msg), 1);
  EXPECT_NE(msg.find("cmap invalid: cmap[5] = 2, cnvtxs: 2"), std::string::npos) << msg;
}

TEST(KitPool, SequentialAllocatorsAndSort) {
  EXPECT_EQ(imalloc(0), nullptr);
  EXPECT_EQ(GKmalloc(0), nullptr);
  EXPECT_EQ(fmalloc(0), nullptr);
  kidx* a = ismalloc(3, 7);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a[0] + a[1] + a[2], 21);
  a[0] = 9;
  a[1] = -2147483647 - 1;
  a[2] = 2147483647;
  // Comparing by subtraction would fail here, since -2147483648 - 9 does not fit in 32 bits.
  iincsort(3, a);  // extreme values compare without overflow
  EXPECT_EQ(a[0], -2147483647 - 1);
  EXPECT_EQ(a[1], 9);
  EXPECT_EQ(a[2], 2147483647);
  std::free(a);
  kidx* z = idxmalloc(4);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z[3], 0);
  std::free(z);
}

TEST(KitRandom, FixedSeedsGiveAFixedSequence) {
  KitRandom a, b;
  // Seeding with -1 must give the same state as a freshly constructed generator.
  b.seed(-1);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(a.next(), b.next());
  std::vector<kidx> p = {5, 5, 5};
  // With flag 0 the existing contents are permuted, so three equal values look the same in
  // whatever order. Flag 1 below overwrites them with 0, 1, 2, and three entries come back in that
  // order.
  RandomPermute(3, p.data(), 0);
  EXPECT_EQ(p[0], 5);
  RandomPermute(3, p.data(), 1);
  EXPECT_EQ(p, (std::vector<kidx>{0, 1, 2}));
}

}  // namespace
}  // namespace vdx::test
