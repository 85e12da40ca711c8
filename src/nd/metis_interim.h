// Nested-dissection orderings with a list of subdomains, over the public METIS 5.1 API.
//
// The library's own multilevel dissection (nd_sequential.h) serves the exported names; this
// layer holds what they share (the symmetric graph copy, the subdomain slots, the error
// words) and the METIS 5.1 dissection behind the analysis's METIS ordering choice:
//   - recursive bisection with METIS_ComputeVertexSeparator down to the requested number of
//     subdomains (a power of two P >= the request); the block of positions of every subgraph
//     reached at that level is one subdomain, given as a pair (first, last);
//   - METIS_NodeND on each subdomain, and a minimum degree (AMD) on the parts that become
//     small before the subdomain level (those parts are subdomains of their own);
//   - separators take the last positions of their subgraph, in separator order.
// Positions are laid out per subgraph as [left part][right part][separator], so the pairs
// come in increasing position order and every separator above the subdomain level lies
// outside all pairs. Vertices of very high degree can be pruned first and are placed last.
//
// Ordering convention: perm[k] is the vertex placed at position k, iperm[perm[k]] = k.
#pragma once

#include <metis.h>

#include <cstdint>
#include <vector>

namespace vdx::nd {

// Error word of the services (0 on success). The parallel service's value for a failed
// work-space allocation is nd_out_of_memory (1).
enum NdError : int {
  nd_ok = 0,
  nd_out_of_memory = 1,   // an allocation failed, here or inside METIS
  nd_invalid_input = 2,   // unusable graph arrays or arguments, a size beyond idx_t, or
                          // options that METIS rejects
  nd_metis_error = 3,     // METIS or AMD failed otherwise
};

// A graph in the form METIS takes: 0-based, symmetric, no self loops, no repeated neighbours.
struct SymmetricGraph {
  idx_t n = 0;
  std::vector<idx_t> xadj{0};
  std::vector<idx_t> adjncy;
};

// Copies the caller's graph (neighbour lists of n vertices, numbered from `base`, 0 or 1) into
// `g`: the pattern of G + G^T without self loops and repeated neighbours, so that METIS never
// sees an inconsistent graph. Returns nd_invalid_input when xadj does not start at `base`,
// decreases, or a neighbour is outside the vertex range, or when a size does not fit idx_t;
// nd_out_of_memory when a copy cannot be allocated. The caller's arrays are only read.
int make_symmetric_graph(std::int64_t n, const int* xadj, const int* adjncy, int base, SymmetricGraph& g) noexcept;

// How one dissection runs.
struct DissectionSettings {
  DissectionSettings() { METIS_SetDefaultOptions(options); }
  // Options for METIS_ComputeVertexSeparator and METIS_NodeND, METIS's defaults unless set.
  // Numbering, pruning and component ordering are set by the dissection itself.
  idx_t options[METIS_NOPTIONS];
  // > 0: before the dissection, every vertex whose degree is at least
  // trunc(prune_factor * (adjacency entries) / n) is removed and placed last, the
  // lowest-numbered last; pruned vertices are marked as separator vertices.
  double prune_factor = 0.0;
  // Whether the subdomain orderings still compress (COMPRESS) once vertices were pruned.
  bool compress_after_pruning = true;
  // Parts with at most this many vertices, or without edges, that appear above the subdomain
  // level are ordered by minimum degree and recorded as one subdomain.
  int leaf_size = 200;
  // Order the whole graph component by component (METIS_NodeND with CCORDER) and record the
  // single subdomain (0, n-1).
  bool component_order = false;
};

// Result of one dissection, 0-based.
struct Dissection {
  std::vector<idx_t> perm;   // position -> vertex
  std::vector<idx_t> iperm;  // vertex -> position
  std::vector<int> ddist;    // 2*P entries: nd packed pairs (first, last), then -1
  int nd = 0;                // number of pairs
  std::vector<int> sepmark;  // by vertex: -1 for a marked separator or a pruned vertex, else 0
};

// P: the smallest power of two >= request (1 for a request <= 1); -1 when it passes 2^30.
int domain_slots(int request) noexcept;

// Orders g by nested dissection into `slots` subdomain slots (a power of two). Separator
// vertices of the top floor(log2 levels) bisection levels are marked in `out.sepmark`.
// Returns an NdError.
int nested_dissection(const SymmetricGraph& g, const DissectionSettings& settings, int slots, int levels,
                      Dissection& out) noexcept;

// The settings that the eight METIS 4 option words ask for: word 0 = 0 selects the defaults
// (coarsening 3, initial partitioning 1, refinement 2, no debug output, ordering flags 1,
// pruning 0, one separator); otherwise words 1..7 are coarsening, initial partitioning,
// refinement, debug level, ordering flags, pruning factor and separator count. Mapped onto
// METIS 5.1: coarsening 1 = random matching, 2 or 3 = sorted heavy-edge matching; refinement
// 1 = two-sided, 2 = one-sided node refinement; ordering flag bit 1 = compression of the
// subdomain graphs, bit 2 = connected-component ordering; pruning factor f > 0 prunes degrees
// >= 0.1 f times the average; the separator count is at least 1. The initial partitioning and
// debug words have no METIS 5.1 counterpart and are not passed on. Imbalance 1.1, leaves of
// 200 vertices. Null `words` reads as the defaults.
DissectionSettings settings_from_metis4_words(const int* words) noexcept;

}  // namespace vdx::nd

// The library's own orderings under the exported names.
#include "nd/nd_sequential.h"
