// Drivers of the nested-dissection and approximate-minimum-degree orderings (ordering
// choices 2, 3 and 4): they prepare the option words, call the ordering on a copy of the
// adjacency graph and return the ordering with its list of subdomains.
//
// Graph: xadj (n+1 row starts) and adjncy, 1-based, both triangles, no diagonal. Ordering:
// perm(k) = the vertex placed at position k, invp(perm(k)) = k, 1-based. Domain list `ddist`:
// int32 pairs (first, last) of positions, 1-based. The caller's graph is never changed.
//
// Status of the METIS drivers: METIS_OK (1) on success, else METIS_ERROR_INPUT (-2: unusable
// arguments, a graph that does not fit 32-bit indices, options METIS rejects),
// METIS_ERROR_MEMORY (-3) or METIS_ERROR (-4). The AMD step returns the AMD status. A failed
// ordering is the public error -3 with the internal code of ordering_internal_code().
#pragma once

#include <metis.h>

#include <array>
#include <cstdint>

namespace vdx::analysis {

// Internal codes of a failed ordering (public code -3), kept in the control block's
// `internal_error`: 3000 + 10 * ordering choice + cause, cause 1 unusable input, 2 memory,
// 3 failure inside the ordering library.
enum OrderingInternalCode : int {
  ordering_metis4_input = 3021,
  ordering_metis4_memory = 3022,
  ordering_metis4_failed = 3023,
  ordering_metis51_input = 3031,
  ordering_metis51_memory = 3032,
  ordering_metis51_failed = 3033,
  ordering_amd_input = 3041,
  ordering_amd_memory = 3042,
  ordering_amd_failed = 3043,
};

// 0 when `status` (a METIS status for choices 2 and 3, an AMD status for choice 4) reports
// success, else the internal code of the failure.
int ordering_internal_code(int choice, int status) noexcept;

// The largest row length of the graph, at least 1 (1 when n <= 0).
int max_degree(int n, const int* xadj) noexcept;

// The eight METIS 4 option words of ordering choice 2. User words (iparm(55..62)) count as
// set when their first word is nonzero: they are used unless the parallel ordering is
// selected, which then gets eight zeros. Without user words: eight zeros when
// n / 8 > max degree, else (1, 3, 1, 2, 0, 1, 200, 1).
std::array<int, 8> metis4_option_words(int n, const int* xadj, const int* user_words, int parallel_metis) noexcept;

// The METIS 5.1 options of ordering choice 3: the library defaults with 1-based numbering;
// with user words set, CTYPE := RM for word 2 = 1, SHEM for 2 or 3; PTYPE, RTYPE and DBGLVL :=
// words 3, 4 and 5; COMPRESS := 1 when word 6 is nonzero; PFACTOR and NSEPS := words 7 and 8
// (words numbered from 1). Without user words PFACTOR := 200 when max degree >= n / 8.
void metis51_options(int n, const int* xadj, const int* user_words, idx_t options[METIS_NOPTIONS]) noexcept;

// What the METIS drivers read.
struct MetisDriverInput {
  int n = 0;
  const int* xadj = nullptr;
  const int* adjncy = nullptr;
  int ndom_request = 1;               // requested number of subdomains
  std::int64_t ddist_length = 0;      // capacity of ddist in ints; must hold 2 * P, P = the
                                      // smallest power of two >= the request
  const int* metis_options = nullptr; // the eight user words, or null
  int parallel_metis = 0;             // 1: the parallel nested-dissection ordering
};

}  // namespace vdx::analysis

// Ordering choice 2: nested dissection by the sequential (or, with parallel_metis = 1, the
// parallel) service with subdomain list. perm may carry negated entries (the separator
// vertices of the top log2(k) levels and pruned dense vertices, sequential service only);
// invp is the plain inverse. k (in/out) is set to 1 when the
// sequential service reorders with fewer subdomains; the parallel one leaves it.
int gepmetis_vandrix_(const vdx::analysis::MetisDriverInput& in, int* invp, int* perm, int& nd, int* ddist,
                      int& k) noexcept;

// Ordering choice 3: METIS 5.1 options, then METIS51VANDRIX_NodeND_vandrix. perm has no
// negated entries; k is 1 on return.
int gepmetis51_vandrix_(const vdx::analysis::MetisDriverInput& in, int* invp, int* perm, int& nd, int* ddist,
                        int& k) noexcept;

// Nested dissection with METIS 5.1 and the list of subdomains: the METIS_NodeND contract
// (options[METIS_OPTION_NUMBERING] = 1: 1-based arrays and results) plus the request, the
// domain list (2 * P entries: nd packed pairs, then -1) and k (in/out, 1 on return). Built on
// the public API: recursive vertex separators down to P subdomains, METIS_NodeND on each,
// minimum degree on parts of at most 120 vertices reached before that level, pruning of
// dense vertices (PFACTOR) for the whole graph, compression (COMPRESS) inside the subdomains.
// Returns a METIS status.
int METIS51VANDRIX_NodeND_vandrix(int n, const int* xadj, const int* adjncy, const idx_t* options, int* perm,
                                  int* iperm, int ndom_request, int* ddist, int& nd, int& k) noexcept;

// Name forms of the METIS 5.1 ordering.
inline constexpr auto& METIS51VANDRIX_NODEND_VANDRIX = METIS51VANDRIX_NodeND_vandrix;
inline constexpr auto& metis51vandrix_nodend_vandrix = METIS51VANDRIX_NodeND_vandrix;
inline constexpr auto& metis51vandrix_nodend_vandrix_ = METIS51VANDRIX_NodeND_vandrix;
inline constexpr auto& metis51vandrix_nodend_vandrix__ = METIS51VANDRIX_NodeND_vandrix;

// The nested-dissection services for 64-bit integer arrays: copies the graph into 32-bit
// arrays (a value that does not fit is error 2, not a wrap), calls the parallel service
// when `parallel` is 1 and the sequential one otherwise, with numbering 1, and copies perm,
// iperm, the option words, ddist (ddist_length entries at most), nd, the error word and k
// back. `options` holds 8 words (null: defaults).
void i8metis_(std::int64_t n, std::int64_t adj_length, const std::int64_t* xadj, const std::int64_t* adjncy,
              std::int64_t* options, std::int64_t* perm, std::int64_t* iperm, std::int64_t& ndom_request,
              std::int64_t ddist_length, std::int64_t* ddist, std::int64_t& nd, std::int64_t& error,
              std::int64_t parallel, std::int64_t& k) noexcept;

namespace vdx::analysis {

// Ordering choice 4: approximate minimum degree (amd_defaults, amd_order: dense rows at
// 10 sqrt(n), aggressive absorption) on 0-based copies of the graph. perm(k) = P(k) + 1,
// invp its inverse, both 1-based. `info` (AMD_INFO doubles, may be null) receives AMD's
// statistics. Returns the AMD status (AMD_OK or AMD_OK_BUT_JUMBLED on success;
// AMD_INVALID also for arrays that cannot be copied safely, AMD_OUT_OF_MEMORY).
int amd_ordering(int n, const int* xadj, const int* adjncy, int* perm, int* invp, double* info) noexcept;

}  // namespace vdx::analysis
