// The numerical factorization stage: routes a factorization by matrix kind to the supernodal
// drivers (LL^T for kinds 2 and 4, LDL^T for -2, -4 and 6, LU for 1, 3, 11 and 13) and keeps
// the factor in its slot.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "driver/analysis.h"
#include "driver/control_block.h"

namespace vdx::driver {

// What word 0 of a factor slot points to once a factorization succeeded.
struct NumericFactor {
  int mtype = 0;
  int values_per_entry = 1;
  std::vector<double> lnz;           // the factor values (complex: pairs of doubles)
  std::vector<double> unz;           // U stored transposed (LU kinds)
  std::vector<int> pivot;            // the pivot list (LDL^T: Bunch-Kaufman convention; LU:
                                     // interchanges, then the perturbations per supernode)
  std::vector<int> jpiv;             // column interchanges of complete pivoting (kinds 11, 13)
  std::int64_t perturbed_pivots = 0;
  std::int64_t positive_pivots = 0;
  std::int64_t negative_pivots = 0;
  double log_determinant = 0.0;
  double log_determinant_phase = 0.0;  // the complex kinds 3 and 13
  std::int64_t schur_entries = 0;
};

// Factors the caller's values a (pairs of doubles for the complex kinds) on the analysis.
// Returns 0 with the factor filled, a nonzero internal code of the driver on a failed
// factorization (the factor is then not to be used), or unavailable_direct_path for the
// kinds whose driver this build does not have. Writes the pivot counts, the log-determinant
// and the internal code into the control block.
// ja is the caller's column index array (read by the scaled loads of the LU kinds).
int factorize_vandrix_(const AnalysisStore& store, control_block& cb, const void* a, const int* ja,
                       NumericFactor& factor);

// Internal codes of the stage besides the drivers' own -1 (zero, non-positive or invalid
// pivot) and -2 (update block larger than the work block).
inline constexpr int factorization_inconsistent = -192;  // the analysis and the values disagree
inline constexpr int factorization_out_of_memory = -193; // a work array could not be allocated

// True for the kinds factorize_vandrix_ can factor in this build.
bool factorization_available(int mtype);

// Releases the factor of a slot (word 0) and empties the slot.
void release_factor(factor_slot& slot);

}  // namespace vdx::driver
