// The parallel nested-dissection ordering: one attempt at given contraction ratios, and the
// ordering with the retry over ever larger estimates (see nd_sequential.h for the entry).
#pragma once

#include <cstdint>
#include <vector>

#include "nd/nd_run.h"

namespace vdx::nd {

// The top levels: the root is bisected in the caller's thread, with the kit's data-parallel
// kernels on at most t, the team and kTopLevelThreads threads (0: no further bound); from
// there every branch is a task with a pool of its own, so the two sides of a separator are
// dissected at once, and the graphs reached log2(S) levels down (or leaves) are ordered by
// the per-thread recursion in the same tasks. The kernels' results are the sequential ones
// for every count, and each branch writes only its own positions and slots: the ordering
// does not depend on the team size or the schedule. Two kernel threads: a region's start and
// barriers weigh little against a large graph's work even on a loaded machine, where a wide
// team's barriers wait for every thread to be scheduled (100^3 grid under a load of 45 on
// 15 cores: 31 s with 15 kernel threads, 2.6 s with 2).
inline constexpr int kTopLevelThreads = 2;
// In the top levels the data-parallel forms run only on graphs of more vertices than this.
inline constexpr int kTopParallelVertices = 50000;

// What an ordering run reports beside its result.
struct ParallelStats {
  int attempts = 0;            // attempts run
  double ratio = 0.0;          // contraction ratio of the last attempt
  int subgraphs = 0;           // top-level subgraphs of the last attempt
  std::int64_t pool_left = 0;  // largest pool use left after a successful attempt (0)
  // Debug bit 1: the timers of the attempts' runs (the dissection without top levels, or the
  // top levels' bisections and, when there is only one, their subgraph), added in.
  kit::KitTimers timers;
};

// One attempt on a 0-based symmetric graph (pool_limit > 0 caps the top pool at that many
// entries): 0, kit::kit_exhausted, kit::kit_no_memory or
// kit::kit_bad_option. perm/invp get n entries, ddist 2 * parallel_slots(t) entries with
// the packed pairs (0-based), nd their number.
int NodeND_vandrix_2(int n, const int* xadj, const int* adjncy, const NdOptions& o, int* perm, int* invp,
                     double x, float ubfactor, int t, int* ddist, int& nd, int leaf_mmd, int leaf_size,
                     bool keyed, ParallelStats* stats, std::int64_t pool_limit = 0,
                     int top_threads = kTopLevelThreads);

// The retry: attempts from ratio x0 on, x := (3x + 1) / 4 after an exhausted pool, at most
// kMaxAttempts. 0-based like NodeND_vandrix_2; returns its last status. first_pool_limit > 0
// caps the top pool of the first attempt at that many entries (a forced small estimate);
// top_threads as kTopLevelThreads.
int parallel_order(int n, const int* xadj, const int* adjncy, const NdOptions& o, int* perm, int* invp, int t,
                   int* ddist, int& nd, double x0, int leaf_mmd, ParallelStats* stats,
                   std::int64_t first_pool_limit = 0, int top_threads = kTopLevelThreads, int leaf_size = 200,
                   float ubfactor = 1.1f, bool keyed = true);

// The parallel entry with its leaf rule, imbalance and compression switch (options[8]) given:
// numbering, checks and the retry as METIS41PARALLELVANDRIX_NodeND_vandrix. leaf_size >= 1
// and a finite imbalance >= 1 are required (else nd_invalid_input).
int parallel_entry(int n, const int* xadj, const int* adjncy, int numbering, const int* options, bool keyed,
                   int* perm, int* iperm, int ndom_request, int* ddist, int& nd, int leaf_mmd, int leaf_size,
                   float ubfactor, int& error) noexcept;

}  // namespace vdx::nd
