// The matching and scaling step of the analysis (the first step of analyse(), analyse.h), and
// its recomputation from new values before a numerical factorization.
//
// For the unsymmetric kinds 11 and 13 a maximum-product matching with row and column scaling
// (matching modes 1 and 2; 3 and 4 the saddle-point matching for kind 11), or the identity
// with unit factors (matching 0); for the symmetric indefinite kinds -2, -4, 6 the matching of
// the full-storage matrix (modes 1 and 2; modes 3 and 4 the saddle-point matching for kind -2,
// while the complex kinds take them as 1 and 2), then the symmetric matching with 2x2 pivot
// blocks that orders the condensed graph, and for kind -2 with modes 2 and 4 the padded 2x2
// pattern. Everything works on private 0-based copies: the caller's ia, ja and a are only
// read, on success as on failure.
//
// Results (AnalysisStore):
//   kinds 11, 13     matching_perm = the row matching (1-based), scaling_factors the column
//                    factors exp(v) then the row factors exp(u);
//   kinds -2, -4, 6  matching_perm = the symmetric order of the 2x2 matching,
//                    scaling_factors s(i) = sqrt(exp(v_i) exp(u_i)) and exp(u_i), the domain
//                    list in matching_ddist, and for kind -2 with modes 2 and 4 the padded
//                    pattern.
// With a trailing Schur block of nschur indices only the leading m = n - nschur block is
// matched; the Schur indices keep their own rows, unscaled, and end the symmetric order.
#pragma once

#include <functional>

#include "analysis/analysis_store.h"
#include "core/matrix_kind.h"

namespace vdx::analysis {

struct AnalysisControl;  // analyse.h

// How the matching and scaling ended.
struct MatchingOutcome {
  enum class End {
    ok,
    invalid_values,    // a NaN or infinite value
    unknown_mode,      // a matching mode above 4 of a real kind
    out_of_memory,     // a work array or the cost matrix could not be had
    index_overflow,    // a count that does not fit its 32-bit word
    preordering,       // the matching failed (internal: its code)
    reordering,        // the condensed ordering of the symmetric matching failed (internal)
    not_recomputable,  // the kind has no recomputation of its scaling
  };
  End end = End::ok;
  int internal = 0;
  bool ok() const noexcept { return end == End::ok; }
};

// Internal code of a failed symmetric matching, saddle-point matching or padded pattern.
inline constexpr int kMatchingFailed = 412;

// The matching and scaling of the call's matrix into store with the control words of w
// (matching, scaling, nschur, preprocessing, ndomains, parallel_metis, ddist_length,
// mpp_nodes; kind -2 settles mpp_mode, mpp_domains and mpptest_mode, the symmetric kinds
// ndomains). Every matching result of the store is cleared first, and again on a failure.
// leading_block_dump, when set, is called before a real symmetric indefinite matrix with a
// Schur block is matched (the dump of the block the matching works on).
MatchingOutcome match_and_scale(const core::MatrixKind& kind, int n, const int* ia, const int* ja, const void* a,
                                AnalysisControl& w, AnalysisStore& store,
                                const std::function<void()>& leading_block_dump);

// The scaling of new values of the analysed kind (iparm(21) = 2 or 3): scaling_factors is
// recomputed with the scaling mode `scaling`, matching_perm keeps the analysis's matching.
// Kinds 11 and 13 (on the leading block without the Schur block of nschur indices) and -2 (on
// the full-storage expansion); the other kinds end not_recomputable. Without the arrays of
// an analysis's scaling nothing is done (ran false).
struct ScalingRecomputation {
  MatchingOutcome outcome;
  bool ran = false;      // the factors were recomputed
  bool changed = false;  // and a factor changed
};
ScalingRecomputation recompute_scaling(const core::MatrixKind& kind, int n, int nschur, int scaling, const int* ia,
                                       const int* ja, const void* a, AnalysisStore& store);

}  // namespace vdx::analysis
