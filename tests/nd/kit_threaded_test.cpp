// Every data-parallel form of the kit against its sequential form, entry for entry, at 1, 2,
// 4 and 8 threads: contraction (list order included), node-separator parameters and
// projection, queue set-up, gain bound, index kernels, and the whole node bisection.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "nd/kit.h"
#include "nd/kit_fixture.h"

namespace vdx::test {
namespace {

using namespace nd::kit;

// Holds p[0] to p[n-1] in a vector, so that EXPECT_EQ compares contents instead of pointers; n = 0
// gives an empty vector and reads nothing.
std::vector<kidx> copy_of(const kidx* p, std::int64_t n) { return std::vector<kidx>(p, p + n); }

// The sizes are asserted first, because a's and b's own counts set how much of each array is read
// below. Neighbour lists are compared in stored order, so the same edges in another order fail.
void expect_same_graph(const KitGraph& a, const KitGraph& b) {
  ASSERT_EQ(a.nvtxs, b.nvtxs);
  ASSERT_EQ(a.nedges, b.nedges);
  EXPECT_EQ(copy_of(a.xadj, a.nvtxs + 1), copy_of(b.xadj, b.nvtxs + 1));
  EXPECT_EQ(copy_of(a.adjncy, a.nedges), copy_of(b.adjncy, b.nedges));
  EXPECT_EQ(copy_of(a.adjwgt, a.nedges), copy_of(b.adjwgt, b.nedges));
  EXPECT_EQ(copy_of(a.vwgt, a.nvtxs), copy_of(b.vwgt, b.nvtxs));
  EXPECT_EQ(copy_of(a.adjwgt_total, a.nvtxs), copy_of(b.adjwgt_total, b.nvtxs));
}

// One coarsening level of l by random matching (then optionally one by sorted heavy-edge
// matching, on the weighted coarse graph) with the given thread count; returns the setup.
std::unique_ptr<KitSetup> coarsen_levels(const KitLists& l, int nthreads, int levels) {
  // The setup lives on the heap, so g, which points into it, stays valid through the loop, and a
  // caller can walk from s->graph along the coarser pointers for as long as it keeps the result.
  auto s = std::make_unique<KitSetup>(l, nthreads);
  EXPECT_EQ(s->status, 0);
  // 1048576 lies far above the 40000 vertices of the largest grid used here, so the weight limit
  // does not shape the matching.
  s->ctrl.maxvwgt = 1 << 20;
  KitGraph* g = &s->graph;
  for (int i = 0; i < levels; ++i) {
    EXPECT_EQ(i == 0 ? Match_RM_vandrix(s->ctrl, *g) : Match_SHEM_vandrix(s->ctrl, *g), 0);
    g = g->coarser;
  }
  return s;
}

// Builds the same chain of coarse graphs twice and compares it level by level. The finest graphs
// are skipped, since both come from the same lists l.
void contraction_case(const KitLists& l, int levels, int nthreads) {
  const auto seq = coarsen_levels(l, 1, levels);
  const auto par = coarsen_levels(l, nthreads, levels);
  const KitGraph* a = &seq->graph;
  const KitGraph* b = &par->graph;
  for (int i = 0; i < levels; ++i) {
    a = a->coarser;
    b = b->coarser;
    expect_same_graph(*a, *b);
  }
}

// A three-way labelling of a grid with a separator column band and isolated separator
// vertices, then the node parameters with the given thread count.
std::unique_ptr<KitSetup> labelled_grid(int k, int nthreads) {
  auto s = std::make_unique<KitSetup>(kit_grid_2d(k), nthreads);
  EXPECT_EQ(s->status, 0);
  // This has to come before the loop, which writes the labels into where.
  EXPECT_EQ(Allocate2WayNodePartitionMemory_vandrix(s->ctrl, s->graph), 0);
  for (kidx v = 0; v < k * k; ++v) {
    const kidx i = v % k;
    // For k = 50, columns 0 to 24 become part 0, column 25 the separator and columns 26 to 49 part
    // 1. The next statement then overrides vertices 0, 97, 194 and so on, whatever their column.
    s->graph.where[v] = i < k / 2 ? 0 : i == k / 2 ? 2 : 1;
    if (v % 97 == 0) s->graph.where[v] = 2;
  }
  // Runs last, because the part weights, boundary list and degrees are derived from the finished
  // labels.
  Compute2WayNodePartitionParams(s->ctrl, s->graph);
  return s;
}

void expect_same_node_params(const KitGraph& a, const KitGraph& b) {
  EXPECT_EQ(copy_of(a.pwgts, 3), copy_of(b.pwgts, 3));
  EXPECT_EQ(a.nbnd, b.nbnd);
  EXPECT_EQ(a.mincut, b.mincut);
  EXPECT_EQ(copy_of(a.where, a.nvtxs), copy_of(b.where, b.nvtxs));
  EXPECT_EQ(copy_of(a.bndind, a.nbnd), copy_of(b.bndind, b.nbnd));
  EXPECT_EQ(copy_of(a.bndptr, a.nvtxs), copy_of(b.bndptr, b.nvtxs));
  // edegrees is compared just for vertices on the boundary list, that is, those found through
  // bndind.
  for (kidx i = 0; i < a.nbnd; ++i) {
    const kidx v = a.bndind[i];
    EXPECT_EQ(a.nrinfo[v].edegrees[0], b.nrinfo[v].edegrees[0]);
    EXPECT_EQ(a.nrinfo[v].edegrees[1], b.nrinfo[v].edegrees[1]);
  }
}

std::vector<kidx> bisection_where(const KitLists& l, int nthreads, int nseps, int order_flags = 0) {
  KitSetup s(l, nthreads);
  EXPECT_EQ(s.status, 0);
  s.ctrl.nseps = nseps;
  s.ctrl.order_flags = order_flags;
  // The two targets add up to n even for odd n: 7 would give 3 and 4.
  const kidx tp[2] = {l.n / 2, l.n - l.n / 2};
  EXPECT_EQ(MlevelNodeBisectionMultiple_vandrix(s.ctrl, s.graph, tp, 1.1f), 0);
  // The labels are copied out because s, with its graph, is destroyed on return.
  return copy_of(s.graph.where, l.n);
}

// An ASSERT that fails inside run leaves just that lambda, so the cases after it are still tried.
struct ThreadedCase {
  const char* name;
  std::function<void(int)> run;
};

const std::vector<ThreadedCase>& cases() {
  static const std::vector<ThreadedCase> table = {
      {"contraction full table, 2D grid", [](int t) { contraction_case(kit_grid_2d(60), 1, t); }},
      {"contraction after sorted matching, weighted", [](int t) { contraction_case(kit_grid_2d(60), 2, t); }},
      {"contraction full table, 3D grid", [](int t) { contraction_case(kit_grid_3d(14), 2, t); }},
      {"contraction masked table", [](int t) { contraction_case(kit_grid_2d(200), 1, t); }},
      {"contraction of a small coarse graph (one block)", [](int t) { contraction_case(kit_grid_2d(16), 1, t); }},
      {"node parameters",
       [](int t) {
         const auto a = labelled_grid(50, 1);
         const auto b = labelled_grid(50, t);
         expect_same_node_params(a->graph, b->graph);
         // the explicit parallel form too
         Compute2WayNodePartitionParams_parallel(b->ctrl, b->graph);
         // The second computation starts from arrays that already hold results, so weights or list
         // entries that were added to instead of rebuilt would show up here.
         expect_same_node_params(a->graph, b->graph);
       }},
      {"balancing and one-sided refinement set-up",
       [](int t) {
         for (const int which : {0, 1}) {
           const auto a = labelled_grid(40, 1);
           const auto b = labelled_grid(40, t);
           // unbalance the labelling so that balancing has work
           for (const auto* s : {a.get(), b.get()})
             for (kidx v = 0; v < 1600; ++v)
               if (v % 40 < 14) s->graph.where[v] = 0;
               else if (v % 40 == 14) s->graph.where[v] = 2;
               else if (s->graph.where[v] != 2 || v % 97 != 0) s->graph.where[v] = 1;
           // The relabelling made the earlier parameters stale. On this 40 x 40 grid the labels
           // now weigh 560 (14 columns), 988 and 52: column 14 gives 40 separator vertices and 12
           // multiples of 97 to its right stay in the separator.
           Compute2WayNodePartitionParams(a->ctrl, a->graph);
           Compute2WayNodePartitionParams(b->ctrl, b->graph);
           if (which == 0) {
             ASSERT_EQ(FM_2WayNodeBalance(a->ctrl, a->graph, 1.1f), 0);
             ASSERT_EQ(FM_2WayNodeBalance_parallel(b->ctrl, b->graph, 1.1f), 0);
           } else {
             ASSERT_EQ(FM_2WayNodeRefine_OneSided(a->ctrl, a->graph, 8, 1.1f), 0);
             ASSERT_EQ(FM_2WayNodeRefine_OneSided_parallel(b->ctrl, b->graph, 8, 1.1f), 0);
           }
           EXPECT_EQ(copy_of(a->graph.where, 1600), copy_of(b->graph.where, 1600));
           EXPECT_EQ(copy_of(a->graph.pwgts, 3), copy_of(b->graph.pwgts, 3));
           EXPECT_EQ(copy_of(a->graph.bndind, a->graph.nbnd), copy_of(b->graph.bndind, b->graph.nbnd));
         }
       }},
      {"projection",
       [](int t) {
         std::vector<kidx> ref;
         for (const int nt : {1, t}) {
           auto s = std::make_unique<KitSetup>(kit_grid_2d(40), nt);
           s->ctrl.maxvwgt = 1 << 20;
           ASSERT_EQ(Match_RM_vandrix(s->ctrl, s->graph), 0);
           KitGraph& c = *s->graph.coarser;
           ASSERT_EQ(Allocate2WayNodePartitionMemory_vandrix(s->ctrl, c), 0);
           // Labels 0, 1, 2, 0, ... are arbitrary and form no real separator; what counts is that
           // both forms carry them down alike.
           for (kidx v = 0; v < c.nvtxs; ++v) c.where[v] = static_cast<kidx>(v % 3);
           ASSERT_EQ(nt == 1 ? Project2WayNodePartition_vandrix(s->ctrl, s->graph)
                             : Project2WayNodePartition_vandrix_parallel(s->ctrl, s->graph),
                     0);
           // The projection detaches the coarse graph, so c must not be used from here on.
           EXPECT_EQ(s->graph.coarser, nullptr);
           // Labels, three weights and the boundary list go into one vector, so a single
           // comparison covers them, and a different nbnd shows as a different length.
           std::vector<kidx> got = copy_of(s->graph.where, s->graph.nvtxs);
           got.insert(got.end(), s->graph.pwgts, s->graph.pwgts + 3);
           got.insert(got.end(), s->graph.bndind, s->graph.bndind + s->graph.nbnd);
           if (nt == 1)
             ref = got;
           else
             EXPECT_EQ(got, ref);
         }
       }},
      {"index kernels",
       [](int t) {
         std::vector<kidx> x(1003);
         // Values run from -50 to 50; i = 1 gives 7919 % 101 - 50 = 41 - 50 = -9. The cast comes
         // before the subtraction, which in unsigned size_t would wrap.
         for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<kidx>((i * 7919) % 101) - 50;
         // Covers no parts at all, uneven parts (1003 = 3 * 334 + 1) and more parts than elements.
         for (const int parts : {0, 1, 3, t, 2000})
           EXPECT_EQ(idxsum_parallel(1003, x.data(), parts, t), idxsum(1003, x.data()));
         std::vector<kidx> y(1003, 0), z(1003, 0);
         idxset_parallel(1003, 9, y.data(), t);
         EXPECT_EQ(y, std::vector<kidx>(1003, 9));
         // y holds nines and z zeros at this point, so they can only end up equal if a
         // last-but-one argument of 1 makes both forms refill the array before permuting.
         RandomPermute_parallel(1003, y.data(), 1, t);
         RandomPermute(1003, z.data(), 1);
         EXPECT_EQ(y, z);
         kidx* w = idxsmalloc_parallel(1003, -4, t);
         ASSERT_NE(w, nullptr);
         EXPECT_EQ(idxsum(1003, w), -4 * 1003);
         std::free(w);
         // One matching level gives merged vertices with larger weights, so the gain bound is not
         // tested on unit weights alone. s owns the graph c refers to and must outlive it.
         const auto s = coarsen_levels(kit_grid_2d(30), 1, 1);
         const KitGraph& c = *s->graph.coarser;
         EXPECT_EQ(ComputeMaxNodeGain_parallel(c.nvtxs, c.xadj, c.adjncy, c.vwgt, t, t), ComputeMaxNodeGain(c));
       }},
      {"queue set-up",
       [](int t) {
         for (const kidx nodes : {300, 900}) {
           std::vector<kidx> order[2];
           for (int form = 0; form < 2; ++form) {
             KitCtrl ctrl;
             ctrl.nthreads = t;
             ASSERT_EQ(AllocateWorkSpace(ctrl, 10000, 2), 0);
             PQueue q;
             ASSERT_EQ(form == 0 ? PQueueInit(ctrl, q, nodes, 40) : PQueueInit_parallel(ctrl, q, nodes, 40), 0);
             // The second round uses a queue emptied by the form's own reset, so state left behind
             // would change the second half of order.
             for (int round = 0; round < 2; ++round) {
               // Gains stay within -40 to 40, the bound of 40 given to the initialisation.
               for (kidx v = 0; v < nodes; v += 3) PQueueInsert(q, v, (v * 37) % 81 - 40);
               // Multiples of 9 are also multiples of 3, so each updated node is queued, and the
               // old gain repeats the insertion formula. Node 9 moves from -31 to -22.
               for (kidx v = 0; v < nodes; v += 9) PQueueUpdate(q, v, (v * 37) % 81 - 40, (v * 11) % 81 - 40);
               for (kidx h; (h = PQueueGetMax(q)) != -1;) order[form].push_back(h);
               if (form == 0)
                 PQueueReset(q);
               else
                 PQueueReset_parallel(q, t);
             }
             PQueueFree(ctrl, q);
           }
           // The full removal sequence is compared, ties between equal gains included: 200 entries
           // for 300 nodes, 100 per round.
           EXPECT_EQ(order[0], order[1]);
         }
       }},
      {"node bisection, 2D grid", [](int t) { EXPECT_EQ(bisection_where(kit_grid_2d(30), t, 1), bisection_where(kit_grid_2d(30), 1, 1)); }},
      {"node bisection, several tries",
       [](int t) { EXPECT_EQ(bisection_where(kit_grid_2d(32), t, 2, 1), bisection_where(kit_grid_2d(32), 1, 2, 1)); }},
      {"node bisection, 3D grid", [](int t) { EXPECT_EQ(bisection_where(kit_grid_3d(10), t, 1), bisection_where(kit_grid_3d(10), 1, 1)); }},
  };
  return table;
}

TEST(KitThreaded, ParallelFormsEqualSequentialForms) {
  for (const int t : {1, 2, 4, 8}) {
    for (const ThreadedCase& c : cases()) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(t) + " threads");
      c.run(t);
    }
  }
}

}  // namespace
}  // namespace vdx::test
