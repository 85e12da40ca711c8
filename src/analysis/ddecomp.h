// Domain decomposition of a graph for the constrained minimum degree: a k-way partition
// (METIS_PartGraphKway) and the interface vertices that separate its parts.
#pragma once

#include <span>

namespace vdx::analysis {

inline constexpr int kDdecompOk = 0;
inline constexpr int kDdecompInvalidArgument = -1;  // sizes, nparts < 1, bad graph arrays
inline constexpr int kDdecompPartitionFailed = -2;  // the k-way partitioning reported an error

// Partitions the graph (n vertices, 0-based xadj/adjncy; the pattern is symmetrised, self
// loops and repeated entries are ignored) into nparts parts and marks interface vertices:
// every vertex with a neighbour in another part starts as one; visiting them in a fixed
// pseudo-random order, a vertex stays only when it has a neighbour in another part that is
// not (or no longer) an interface vertex at that moment. Every edge between two parts thus
// keeps an interface end, and the interior vertices of different parts are never adjacent.
//
// Results (0-based): perm(position) = vertex, listing the interior vertices part by part and
// then the interface vertices part by part (increasing vertex order inside each block);
// iperm(vertex) = position; counts (nparts + 1 entries): counts(p) the start of the interior
// block of part p, counts(nparts) the number of interior vertices; edgecut the number of
// edges between parts. With nparts > n the parts beyond n are empty. The result depends only
// on the input. Returns kDdecompOk or a negative code (outputs undefined).
int METIS41VANDRIX_ddecomp_(int n, std::span<const int> xadj, std::span<const int> adjncy, int nparts,
                            std::span<int> perm, std::span<int> iperm, std::span<int> counts, int& edgecut);

}  // namespace vdx::analysis
