// The ordering front end: the first step of every analysis. It builds the adjacency graph of
// the matrix pattern, computes the fill-reducing ordering that its control words ask for,
// moves the partial-solve rows or the trailing Schur block to the end, and produces the
// domain list that the two-level (domains, then separators) schedules use.
//
// Orderings by `preprocessing` (iparm(2)):
//   0  multiple minimum degree (mmd.h)
//   1  constrained minimum degree, interface vertices of an nproc-way split held back (cmd.h)
//   2  nested dissection with subdomain list by the nested-dissection services (metis_drivers.h)
//   3  nested dissection with subdomain list on METIS 5.1 (metis_drivers.h)
//   4  approximate minimum degree (AMD)
// With `user_perm_mode` > 0 the caller's permutation is taken instead (after checking that it
// is a bijection of 1..n). For the symmetric indefinite kinds with a symmetric matching
// (`matching` > 0) the ordering of the matching stage, left in `matching_perm` with its
// domain list already in `ddist`, is taken instead of computing one.
//
// Conventions: every index is 1-based; perm(k) is the input index placed at position k of
// the new order and invp(perm(k)) = k. The arrays are spans indexed from 0 (perm[k-1]).
//
// Domain list `ddist`: int32 pairs (first, last), inclusive ranges of positions.
//   single-level  pairs 1..D are the domains in increasing position order, pair D+1 the final
//                 separator from the position after the last domain to n (2D+2 entries);
//   default       one domain: (1, n-1, n, n);
//   two-level     G groups of P domains: per group its P domain pairs, then the pair of its
//                 group separator; then the final separator ending at n (G(P+1)+1 pairs).
// Entries beyond the layout keep what they held. A layout with a block of at most one
// column (first >= last) falls back to the default layout.
//
// Trailing block. With `nschur` = s >= 1 the input indices n-s+1..n end the order in
// increasing order, outside every domain. With a partial solve (`partial_solve_mode` > 0)
// the rows marked 1 in the caller's array end the order, in the order the ordering gave
// them, and the domain list is the default layout. A partial solve together with a Schur
// block is refused (the two cannot both be last).
//
// What comes next. The phase sequencer calls the symbolic initialisation (sfinit_vandrix_)
// right after this routine with what the context returns: n, adj_length (control words),
// `ndomains`, the ddist capacity, xadj/adjncy, ddist, perm, invp, the trailing size, the
// two-level flag and P, G. It then stores maxsup, nsuper, max_chain_length, lindx_length and
// l_nonzeros in the control block and adds the symbolic initialisation's time to times[2].
//
// Failures. A failed ordering never leaves a garbage permutation behind for the next step:
// the routine returns a nonzero internal code, which is also stored in the control words'
// `internal_error`; the sequencer reports it as the reordering error (-3). The caller's
// arrays (ia, ja, user_perm, matching_perm) are only read.
#pragma once

#include <cstdint>
#include <span>

#include "core/matrix_kind.h"

namespace vdx::analysis {

// Internal codes of a failed ordering step (public code -3). The orderings report
// 3000 + 10 * choice + cause (metis_drivers.h: cause 1 unusable input, 2 memory, 3 failure
// inside the ordering; here also 4: the ordering returned something that is not a
// permutation, or a domain list outside 1..n). The front end's own causes are 31xx.
enum OrderingFrontCode : int {
  ordering_mmd_input = 3001,
  ordering_mmd_failed = 3003,
  ordering_cmd_input = 3011,
  ordering_cmd_failed = 3013,
  ordering_user_perm_invalid = 3101,   // the caller's permutation is not a bijection of 1..n
  ordering_marks_invalid = 3102,       // partial-solve marks other than 0 and 1
  ordering_partial_with_schur = 3103,  // a partial solve together with a Schur block
  ordering_arguments = 3104,           // a missing array, an array too short, n < 0
  ordering_graph_invalid = 3105,       // the pattern cannot be turned into a graph
  ordering_memory = 3106,              // a work array could not be allocated
  ordering_matching_invalid = 3107,    // the matching ordering or its domain list is unusable
  ordering_choice_unknown = 3108,      // `preprocessing` outside 0..4
};

// 3000 + 10 * choice + 4: ordering `choice` returned no permutation of 1..n.
constexpr int ordering_result_invalid(int choice) noexcept { return 3000 + 10 * choice + 4; }

// Whether a code of the ordering step names a failed allocation (the front end's own, or
// cause 2 of an ordering): the driver reports it as a memory failure (-2), not as -3.
constexpr bool ordering_out_of_memory(int code) noexcept {
  return code == ordering_memory || (code >= 3000 && code < 3100 && code % 10 == 2);
}

// Entries adjncy must hold for any pattern with ia(n+1) - 1 entries: every off-diagonal
// entry gives at most two list entries.
std::int64_t ordering_adjacency_capacity(int n, const int* ia) noexcept;

// The control words of the ordering front end. The driver copies them from its control
// block before the run and back after it (driver/analysis_adapters.h); the names are those
// of the control-block fields.
struct OrderingControl {
  // --- Read -----------------------------------------------------------------------------
  core::MatrixKind kind;       // mtype, decoded
  int preprocessing = 0;       // the ordering choice (table above)
  int nproc = 1;
  int mmd_maxint = 0;
  int mmd_delta = 0;
  int cmd_release = 0;
  int user_perm_mode = 0;
  int matching = 0;
  int ooc_level = 0;
  int parallel_metis = 0;
  int partial_solve_mode = 0;
  int mpp_nodes = 0;
  int nschur = 0;
  int metis_options[8] = {};
  // --- Read and written -------------------------------------------------------------------
  int ndomains = 0;            // the request on entry, D of the layout on return
  int mpp_mode = 0;            // 0 when the domain-split mode is dropped
  int mpp_domains = 0;
  int mpptest_mode = 0;
  // --- Written (left as they were where the run does not reach them) ----------------------
  int adj_length = 0;          // entries of adjncy
  int internal_error = 0;      // the result, as reorder1_vandrix_ returns it
  int partial_rows[2] = {0, 0};
  int group_separators_size = 0;
  int final_separator_size = 0;
  int max_block_size = 0;
};

// What the ordering front end reads and writes.
struct OrderingContext {
  // --- Input (read only) -------------------------------------------------------------
  int n = 0;                           // order of the (possibly compressed) matrix
  const int* ia = nullptr;             // n+1 row starts of the pattern
  const int* ja = nullptr;             // column indices
  const int* user_perm = nullptr;      // n entries: the caller's permutation (user_perm_mode
                                       // > 0) or partial-solve marks; may be null otherwise
  const int* matching_perm = nullptr;  // n entries or null: the rows of the graph for kinds 11
                                       // and 13 (null: identity), the ordering of the symmetric
                                       // matching for kinds -2, -4, 6 with `matching` > 0
  OrderingControl control;             // the control words

  // --- Output arrays, owned by the caller ---------------------------------------------
  std::span<int> perm;                  // n
  std::span<int> invp;                  // n
  std::span<int> ddist;                 // the domain list; its size is the allocated length
                                        // (ddist_length, at least 4). On the matching path it
                                        // holds the matching stage's list on entry.
  std::span<int> partial_map;           // n: partial_map(i) = number of j <= i with mark 0
                                        // (partial_solve_mode >= 2), zeros otherwise
  std::span<int> perm_before_symbolic;  // n: a copy of perm
  std::span<int> xadj;                  // n+1: the adjacency graph (both triangles, no diagonal)
  std::span<int> adjncy;                // ordering_adjacency_capacity(n, ia) entries suffice

  // --- Results for the symbolic initialisation -----------------------------------------
  std::int64_t nnz = 0;   // ia(n+1) - 1
  int ndomains = 1;       // D of the layout (also stored in the control words)
  int trailing_size = 0;  // columns of the trailing block: nschur, the partial rows, or 0
  int two_level = 0;      // `mpp_mode` as it now stands (>= 1: two-level layout)
  int group_size = 1;     // P, domains per group of the two-level layout (1 otherwise)
  int groups = 1;         // G, groups of the two-level layout (1 otherwise)
  double times[3] = {0.0, 0.0, 0.0};  // seconds: graph, ordering, domain list and trailing block
};

}  // namespace vdx::analysis

// Runs the ordering front end on the context. Returns 0 on success, else the internal code
// (also in control.internal_error); on failure perm, invp and ddist hold nothing meaningful and
// must not be used. Never throws.
int reorder1_vandrix_(vdx::analysis::OrderingContext& ctx) noexcept;
