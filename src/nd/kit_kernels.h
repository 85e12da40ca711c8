// Data-parallel index kernels of the kit and consistency checks of graphs, partitions and
// coarse maps.
//
// Static partition: a loop over 0..n-1 on T threads gives thread t the contiguous share of
// q + 1 items starting at t (q + 1) when t < r, and q items starting at r + t q otherwise,
// with q = n / T and r = n mod T. Parts: part i of n items in P parts is [n i / P, n (i+1) / P).
// Every region runs on exactly the thread count it is given.
#pragma once

#include <cstdint>
#include <string>

#include "nd/kit_graph.h"

namespace vdx::nd::kit {

// [first, last) of thread t's share of 0..n-1 under the static partition over nthreads.
void static_share(std::int64_t n, int nthreads, int t, std::int64_t& first, std::int64_t& last);

// x[0..n-1] = value, in one region on nthreads threads.
void idxset_parallel(std::int64_t n, kidx value, kidx* x, int nthreads);
// Sum of x[0..n-1]: in the calling thread for nparts below 2, else as the sum of nparts part
// sums computed in one region on nthreads threads (integer sums: the result does not depend
// on the thread count).
std::int64_t idxsum_parallel(std::int64_t n, const kidx* x, int nparts, int nthreads);
// Sum of x[0..n-1] in the calling thread.
std::int64_t idxsum(std::int64_t n, const kidx* x);
// n ints from the system allocator filled with value in parallel; null for n = 0 or when the
// allocation fails (the caller reports it). Release with std::free.
kidx* idxsmalloc_parallel(std::int64_t n, kidx value, int nthreads);

// Checks xadj (non-decreasing, within 0..nedges) and adjncy (within 0..nvtxs-1). Returns 0, or
// 1 at the first violation with its description in *message (when given).
int TestGraph(const KitGraph& graph, const char* label, std::string* message = nullptr);
// Checks where (0..2) and that no vertex of part 0 or 1 has a neighbour in the other part.
int TestPartition(const KitGraph& graph, const char* label, std::string* message = nullptr);
// Checks cmap against 0..cnvtxs-1.
int TestCMap(const KitGraph& graph, kidx cnvtxs, const char* label, std::string* message = nullptr);

}  // namespace vdx::nd::kit
