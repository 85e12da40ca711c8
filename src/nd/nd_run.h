// One nested-dissection run of a working graph inside its own ordering pool, and the option
// words both orderings read.
#pragma once

#include <cstdint>

#include <vector>

#include "nd/kit_graph.h"
#include "nd/nd_compress.h"
#include "nd/nd_dissect.h"

namespace vdx::nd {

// The kit's settings from the eight option words: word 0 = 0 selects the defaults (matching
// 3, initial partitioning 1, refinement 2, debug 0, ordering flags 1, pruning -1, one
// separator try); otherwise words 1..7 in this order, a separator count below 1 counts as 1.
struct NdOptions {
  int match_type = 3;
  int initpart_type = 1;
  int refine_type = 2;
  int debug_level = 0;
  int order_flags = 1;
  int pfactor = -1;
  int nseps = 1;
};
NdOptions nd_options_from_words(const int* words) noexcept;

// A control record for the options (coarsening target 100, node-separator ordering, leaves of
// leaf_size vertices ordered by minimum degree when leaf_mmd is 1).
void set_up_ctrl(kit::KitCtrl& ctrl, const NdOptions& o, int nthreads, int leaf_mmd, int leaf_size);

// Where the graph of one run comes from (0-based lists, vwgt null for unit weights, label
// null for the identity).
struct RunGraph {
  kit::kidx n = 0;
  const kit::kidx* xadj = nullptr;
  const kit::kidx* adjncy = nullptr;
  const kit::kidx* vwgt = nullptr;
  const kit::kidx* label = nullptr;
};

// The working graph of a sequential ordering and the way back to the input graph. `rg`
// points into the record's own vectors: the record is neither copied nor moved once built.
struct Working {
  WorkGraph pruned_graph, compressed;
  std::vector<kit::kidx> kept, pruned;  // pruning: kept and pruned input vertices
  Groups groups;                        // compression groups (of the pruned graph if pruned)
  bool is_pruned = false, is_compressed = false;
  kit::kidx base_n = 0;                 // vertices of the graph the groups refer to
  RunGraph rg;
  Working() = default;
  Working(const Working&) = delete;
  Working& operator=(const Working&) = delete;
};

// pfactor > 0: prune with 0.1 pfactor and then (compress_after_prune) compress; else
// ordering flag 1: compress, clearing the flag when fewer than 15% of the vertices merge and
// raising a separator count of 1 to 2 when the graph halves; else the input as it is.
// Compression is used only when it pays (compression_pays).
void build_working_graph(kit::kidx n, const kit::kidx* xadj, const kit::kidx* adjncy, NdOptions& o,
                         bool compress_after_prune, Working& w);

// The ordering of the working graph (winvp, isep by working vertex, may be null) back to the
// input's n vertices: groups expanded (and the ddist pairs with them), pruned vertices last
// with the lowest-numbered last and marked -1.
void working_to_input(const Working& w, kit::kidx n, const kit::kidx* winvp, const int* wsep, kit::kidx* invp,
                      int* isep, int* ddist, int npairs);

// Orders g into [end - n, end) with the recursion (ordering flag 2: piece by piece,
// MlevelNestedDissectionCC, without subdomains or marks), in a pool sized by the kit's estimates for
// the contraction ratios x (vertices and edges), with `compressed` the compression flag of the
// estimate. `pool_left` receives the pool entries still in use after the graph was released
// (0 when the bookkeeping is sound). With debug bit 1 the run's timers are added into
// `timers` (when given). 0, kit::kit_exhausted (retry with larger x), kit::kit_no_memory or
// kit::kit_bad_option.
int dissect_in_pool(const NdOptions& o, int nthreads, int leaf_mmd, int leaf_size, const RunGraph& g, int compressed,
                    double x, const DissectOut& out, kit::kidx end, int slot, int d, int k,
                    std::int64_t* pool_left, bool bisect_top = false, kit::KitTimers* timers = nullptr);

// The next contraction ratio after an exhausted pool: (3x + 1) / 4.
inline double next_ratio(double x) { return (3.0 * x + 1.0) / 4.0; }
// Attempts before the orderings give up on an exhausted pool (x reaches about 0.97).
inline constexpr int kMaxAttempts = 10;

// Packs the pairs with first != -1 of `slots` slots to the front; returns their number.
int pack_pairs(int* ddist, int slots);

}  // namespace vdx::nd
