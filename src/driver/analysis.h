// The analysis of the phase sequencer: ordering (step 1), symbolic factorization (step 2),
// entry-to-factor map, update tables, operation count and work sizes (step 3).
//
// The result lives in handle slot 7 as one AnalysisStore object, read-only until the next
// analysis or phase -1, and shared by every factor slot of the handle.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/symbolic_factor.h"
#include "driver/control_block.h"

namespace vdx::driver {

struct AnalysisStore {
  analysis::SymbolicFactor symbolic;  // perm, invp, supernodes, row lists, pointers, ...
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
};

// What the analysis reads of the call.
struct AnalysisInput {
  int mtype = 0;
  int n = 0;
  const int* ia = nullptr;
  const int* ja = nullptr;
  const void* a = nullptr;             // the values (pairs of doubles for the complex kinds)
  const int* user_perm = nullptr;      // the caller's perm argument (permutation or marks)
  const int* matching_perm = nullptr;  // null: no matching
  int nrhs = 1;
  int* iparm = nullptr;                // iparm(18), iparm(19) are written
  int* caller_perm_out = nullptr;      // receives the ordering when iparm(5) < 0
};

// The matching and scaling stage before the ordering: for the unsymmetric kinds 11 and 13
// a maximum-product matching with row and column scaling (matching modes 1 and 2), or the
// identity with unit factors (matching 0). Returns 0 or the public error code (-6 when the
// matching fails, -1 for a mode this build does not offer) with the internal code in cb.
int run_matching_stage(const AnalysisInput& in, control_block& cb, AnalysisStore& store);

// Runs steps 1 to 3 into store. Returns 0, or the public error code of the failing step with
// the internal code left in cb.internal_error (-3 for the ordering and the symbolic steps,
// -8 for an index overflow, -2 when memory runs out).
int run_analysis(const AnalysisInput& in, control_block& cb, AnalysisStore& store);

}  // namespace vdx::driver
