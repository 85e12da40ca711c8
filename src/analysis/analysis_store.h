// The result of the analysis (phase 11): the symbolic factor, the graph it was computed on,
// the entry-to-factor map, the update tables of the parallel factorization, the matching and
// scaling, and the fingerprint of the analysed pattern.
//
// It lives in handle slot 7 as one object, written by the analysis and read-only afterwards
// until the next analysis or phase -1; every factor slot of the handle refers to it.
//
// Numbering: every index array is 1-based, as the caller's. perm and invp (in `symbolic`)
// map between the input numbering and the factor's order; xadj/adjncy are the graph in the
// input numbering. The entry map (map_ptr, u_map_ptr, map_entry, map_row, map_pos) places
// every caller entry at its position in the factor values; entry_map.h gives its layout.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/symbolic_factor.h"

namespace vdx::analysis {

struct AnalysisStore {
  SymbolicFactor symbolic;  // perm, invp, supernodes, row lists, pointers, ...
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
};

}  // namespace vdx::analysis
