// The driver's side of the numerical factorization (factor/factorization.h): reads the
// control block into the stage's options, runs it on the handle's kind (cb.kind, decoded at
// the door), writes its results back into the control block, and keeps the factor in its slot.
#pragma once

#include <complex>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/matrix_kind.h"
#include "driver/analysis.h"
#include "driver/control_block.h"
#include "factor/factorization.h"
#include "factor/factorization_options.h"
#include "factor/numeric_factor.h"

namespace vdx::driver {

// The factor of a slot (factor/numeric_factor.h).
using factor::NumericFactor;

// The options of the factorization: what the analysis decided from its record in the store
// (order, entries, domains, scaling, update buffer, domain-split layout), the call's options
// as its input check settled them (threads, processes, out-of-core level, selective
// refactorization, pivoting, perturbation), the settings that outlive the call that made them
// from the handle's settled options (the domain-split mode, the two-level switch, the fixed
// order, the Schur block, the log-determinant request).
factor::FactorizationOptions factorization_options(const control_block& cb, const AnalysisStore& store,
                                                   const CallOptions& options) noexcept;

// Factors the caller's values a (pairs of doubles for the complex kinds) on the analysis, as
// the handle's kind cb.kind (with its single-precision factor). Returns 0 with the factor
// filled, a nonzero internal code of the driver on a failed factorization (the factor is then
// not to be used), or unavailable_direct_path for the kinds whose driver this build does not
// have (and for a control block that holds no kind). Writes the pivot counts, the log-determinant
// and the internal code into the control block.
// ja is the caller's column index array (read by the scaled loads of the LU kinds); with
// selective refactorization (cb.selective_refactor >= 1) it carries one change mark per
// stored entry after its nnz column indices, and the marks are cleared after a successful
// factorization (never after a failed one).
//
// `factor` may hold the previous factor of the slot: a selective refactorization keeps the
// supernodes without a changed entry when that factor is complete and was computed on the
// same analysis with the same options, scaling and matching; otherwise (and always with a
// matching and scaling that the numerical phases recompute, iparm(21) = 2 or 3) it factors in
// full. The statistics cover the whole factor in either case.
//
// Every configuration word of the control block is restored afterwards to its value before
// the call; only the internal code, the pivot counts and the real block (log-determinant)
// keep what the factorization produced.
int factorize_vandrix_(const AnalysisStore& store, control_block& cb, const CallOptions& options, const void* a,
                       const int* ja, NumericFactor& factor);

// Takes the factor out of a slot (the slot is left empty) for a refactorization into it;
// a new empty factor when the slot holds none, or null when that cannot be allocated. The
// caller owns the result.
NumericFactor* take_factor(factor_slot& slot);

// Internal codes of the stage besides the drivers' own -1 (zero, non-positive or invalid
// pivot) and -2 (update block larger than the work block).
using factor::factorization_inconsistent;   // the analysis and the values disagree
using factor::factorization_out_of_memory;  // a work array could not be allocated
using factor::factorization_invalid_layout;  // the domain-split layout cannot be run

// The pivot threshold of the drivers for the handle's kind and perturbation exponent
// (factor::pivot_threshold), for the caller's matrix loaded as it stands (no matching, no
// scaling).
double pivot_threshold(const control_block& cb, const void* a, const int* ia, const int* ja);

// The order in which the rows were eliminated, written into the caller's perm after a
// successful factorization when iparm(40) > 0 (factor::write_elimination_order).
void write_elimination_order(const AnalysisStore& store, const control_block& cb, const NumericFactor& factor,
                             int iparm40, int* perm);

namespace testing {
// Makes the allocation of the next factorization's factor storage fail, as a system without
// memory would (for the tests of the memory error route).
void fail_next_factor_allocation() noexcept;
}  // namespace testing

// Releases the factor of a slot (word 0) and empties the slot.
void release_factor(factor_slot& slot);

}  // namespace vdx::driver
