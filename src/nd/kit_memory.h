// Memory estimates of the multilevel ordering, in int32 entries.
//
// n and m are a graph's vertex and adjacency-entry counts, t a thread count, f the
// compression flag (1 for a compressed graph), x and y the assumed shares of vertices and of
// edges that one coarsening level keeps (vratio, eratio). "/" between integers divides toward
// zero; real results are truncated. All results are 64-bit.
#pragma once

#include <cstdint>

namespace vdx::nd::kit {

// One graph's arrays: 5n + 2m + n/10.
std::int64_t estmem_subgraph(std::int64_t n, std::int64_t m);
// Partition data: 5n + n/10.
std::int64_t estmem_rdata(std::int64_t n);
// Refinement queues: max(6n + 2000, 4n) + n/10.
std::int64_t estmem_pqueue(std::int64_t n);
// The top graph: 5n + 2m + n/10 when compressed, else 4n + m + n/10.
std::int64_t estmem_level1(std::int64_t n, std::int64_t m, int f);
// The coarsening hierarchy: 4n (1/(1-x) - 1) + 2m/(1-y) + n/10 + 1.
std::int64_t estmem_bisection(std::int64_t n, std::int64_t m, double x, double y);
// One bisection step: max(rdata(n) + 2 (5 (n/2) + 2 (m/2) + n/20), bisection) + n/10.
std::int64_t estmem_mlevelnesteddissection(std::int64_t n, std::int64_t m, double x, double y);
// One bisection step and a graph's arrays; t is not used.
std::int64_t estmem_graph(std::int64_t n, std::int64_t m, int t, double x, double y);
// The workspace of one control record with t threads (t below 1 counts as 1).
std::int64_t estmem_local(std::int64_t n, std::int64_t m, int t);
// The ordering pool: m + max(n t + level1(n, m, f), graph(n, m, t, x, y) + local(n, m, t)).
std::int64_t estmem_pool(std::int64_t n, std::int64_t m, int t, int f, double x, double y);

}  // namespace vdx::nd::kit
