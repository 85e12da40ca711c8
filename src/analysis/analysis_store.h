// The result of the analysis (phase 11): the symbolic factor, the graph it was computed on,
// the entry-to-factor map, the update tables of the parallel factorization, the matching and
// scaling, and the fingerprint of the analysed pattern.
//
// Lifetime. One object in handle slot 7, made by the driver's front end for every analysis
// and filled by the driver's analysis run (driver/analysis.cpp) from the steps of this
// folder; read-only afterwards until the next analysis or phase -1. Every factor slot of the
// handle refers to it (factor/numeric_factor.h), and the solves read its permutations,
// scaling and partial-solve arrays. A failed analysis deletes it.
//
// Numbering. Every stored index, position and pointer is 1-based, as the caller's; the
// vectors are indexed from 0 (xadj(i) is xadj[i-1]). Sizes below: n the order of the
// matrix, nnz = ia(n+1) - 1 the caller's entries.
//
//   array            length                  written by             holds
//   symbolic         (symbolic_factor.h)     ordering, symbolic     perm/invp, supernodes, row
//                                            steps                  lists, pointers, counts
//   xadj             n + 1                   ordering step          the adjacency graph, both
//   adjncy           xadj(n+1) - 1                                  triangles, no diagonal, in
//                                                                   the input numbering (for
//                                                                   the LU kinds B + B^T)
//   partial_map      n                       ordering step          partial_map(i) = entries
//                                                                   j <= i with mark 0 (partial
//                                                                   solve mode >= 2), else 0
//   map_ptr          n + 1                   entry map              slots of column t
//   u_map_ptr        n + 1 (LU kinds)        entry map              slots of row t of U
//   map_entry        max(nnz, 1)             entry map              input entry of each slot
//   map_pos          max(nnz, 1)             entry map              position in lnz (or unz)
//   map_row          max(nnz, 1) or empty    entry map              with scaling: input row
//   queue_start      nsuper + 1 or empty     update tables          dataflow queue starts
//   update_ptr,      (schedules.h)           update tables          the update lists; all four
//   update_list,                                                    are empty with one thread
//   update_rows                                                     and one node
//   gflop            -                       after the tables       operation count, 10^9
//   matching_perm    n or empty              matching stage         see below
//   scaling_factors  2n or empty             matching stage,        see below
//                                            recomputed scaling
//   matching_ddist   pairs, then empty       matching stage         handed to the ordering
//   padded_ia,       n + 1, its entries,     matching stage         see below
//   padded_ja,       nnz (matching modes 2
//   padded_map_o2f   and 4 of kind -2)
//   pattern_nnz,     -                       front end              the analysed pattern
//   pattern_hash
//   group_size,      -                       ordering step          P and G of the grouped
//   groups                                                          layout (1, 1 otherwise)
//
// The entry map's layout (slots, signs of transposed slots, L then U) is in entry_map.h; with
// the padded pattern it is restricted to the caller's entries at the end of the analysis.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/symbolic_factor.h"

namespace vdx::analysis {

// The control words an analysis settled and ran with, as it ended: what the numerical phases
// on it read of the analysis (recorded by a successful analyse()).
struct AnalysisDecisions {
  int n = 0;                  // order of the matrix
  int nnz = 0;                // entries of the caller's pattern
  int ndomains = 1;           // domains of the layout
  int mpp_mode = 0;           // the domain-split mode as the matching left it
  int mpp_domains = 0;        // its domains (kind -2 with a matching)
  int mpptest_mode = 0;       // the domain-split layout kept (0: it was not)
  int matching = 0;           // the matching mode the analysis ran (0: none)
  int scaling = 0;            // 1 when the analysis formed scaling factors the phases apply
  int nsuper = 0;             // supernodes of the factor
  int tmpsiz = 0;             // the update buffer the factorization asks for
  int max_column_length = 0;  // the longest factor column
  int symmetric_storage = 0;  // 1: the kind stores one triangle
  int partial_rows[2] = {0, 0};  // the marked rows of a partial solve (f1, f2)
};

struct AnalysisStore {
  SymbolicFactor symbolic;            // perm, invp, supernodes, row lists, pointers, ...
  std::vector<int> xadj, adjncy;      // the graph of the analysis (input numbering)
  std::vector<int> partial_map;       // partial-solve position map
  // Entry-to-factor map: for every input entry its position in the factor values.
  std::vector<int> map_ptr, u_map_ptr, map_entry, map_row;
  std::vector<std::int64_t> map_pos;
  // Update tables of the parallel factorization (empty for one thread).
  std::vector<std::int64_t> queue_start, update_ptr;
  std::vector<int> update_list, update_rows;
  double gflop = 0.0;  // operation count of the factorization, in 10^9 operations
  // Matching and scaling of the unsymmetric kinds (empty otherwise): matching_perm(i) is the
  // row of A that becomes row i, scaling_factors holds the n column factors, then the n row
  // factors.
  std::vector<int> matching_perm;
  std::vector<double> scaling_factors;
  // The symmetric indefinite kinds with a matching: matching_perm holds the symmetric order
  // of the matching stage (entry k = input index at position k, a negative entry marking a
  // separator position in the domain-split mode) and scaling_factors the symmetric factors
  // (entry i = s(i), both halves used by the solves). The domain list the stage found
  // (1-based pairs) is handed to the ordering through matching_ddist (emptied afterwards).
  std::vector<int> matching_ddist;
  // The padded 2x2 pattern of matching modes 2 and 4 (kind -2): 1-based upper-triangle CSR
  // arrays in the input numbering, and for every caller entry e its entry number in the
  // padded pattern (map_o2f(e), 1-based). The analysis runs on this pattern; its entry map
  // is then restricted to the caller's entries, so the factorization loads the caller's
  // values directly (the padding entries stay the zeros they start as).
  std::vector<int> padded_ia, padded_ja, padded_map_o2f;
  // The caller's pattern as analysed (ia(n+1) - 1 and a hash of ia and ja): the numerical
  // phases refuse a call whose ia or ja differ from it.
  std::int64_t pattern_nnz = -1;
  std::uint64_t pattern_hash = 0;
  // iparm(50) of the analysis: its layout is the grouped out-of-core one when >= 1, and every
  // factorization on it must be out of core (and none of an in-core analysis).
  int ooc_level = 0;
  // The grouped layout of the two-level and domain-split modes as the ordering built it: P
  // domains per group (group_size) and G groups (1 and 1 without one). The domain list of
  // the symbolic factor holds G (P + 1) + 1 pairs in that layout.
  int group_size = 1;
  int groups = 1;
  AnalysisDecisions decided;  // the control words of the analysis as it ended
};

}  // namespace vdx::analysis
