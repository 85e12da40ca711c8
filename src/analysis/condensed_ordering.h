// Fill-reducing orderings of a lean CSR matrix: the five ordering choices of the ordering
// front end (0 multiple minimum degree, 1 constrained minimum degree, 2 and 3 nested
// dissection with a list of subdomains, 4 approximate minimum degree) run on a
// MORKVAND_smat. The symmetric matching with 2x2 pivot blocks orders its condensed graph
// (one node per 2x2 block) with them.
//
// Input: any pattern of order m (the condensed matrix is a symmetric upper triangle with its
// diagonal); the graph ordered is that of A + A^T without the diagonal. A is only read.
// Result: perm->p[v] = the new position (0-based) of node v, a bijection of 0..m-1.
//
// Domain list of the nested-dissection forms: `ddist` receives one (first, last) pair of new
// positions (0-based) per subdomain and `ddist_length` the number of ints written (twice the
// number of pairs). A matrix of order m < 9 is not dissected: perm is the identity, ddist is
// (0, m-1, m, m) and ddist_length is 1 (one domain). Separator marks (m ints, by node):
// nonzero for a node of a marked separator, else 0.
//
// Status: every routine returns kCondensedOk or a negative code; on failure perm holds
// nothing meaningful. Nothing here ends the process (an ordering library failure, which the
// routines this replaces answered by aborting, is kCondensedOrderingFailed).
#pragma once

#include <cstdint>

#include "core/lean_smat.h"
#include "core/lean_types.h"

namespace vdx::analysis {

inline constexpr int kCondensedOk = 0;
inline constexpr int kCondensedInvalidInput = -1;    // null or mis-sized arguments, bad pattern
inline constexpr int kCondensedNoMemory = -2;        // a work array could not be allocated
inline constexpr int kCondensedOrderingFailed = -3;  // the ordering itself reported a failure

// Where the nested-dissection forms leave their domain list.
struct CondensedDomains {
  std::int32_t* ddist = nullptr;  // room for `capacity` ints (at least 4 and 2 * P, P the
                                  // smallest power of two >= nparts)
  std::int32_t capacity = 0;
  std::int32_t ddist_length = 0;    // out: ints written (2 x pairs; 1 for the m < 9 case)
  std::int32_t* sepmark = nullptr;  // m ints, out
};

}  // namespace vdx::analysis

// Choice 0: multiple minimum degree (maxint 2147483647, delta 0).
int MORKVAND_smat_reordering_gepmmd(const MORKVAND_smat* A, MORKVAND_perm* perm) noexcept;

// Choice 1: constrained minimum degree with a domain decomposition into nparts parts.
int MORKVAND_smat_reordering_gepcmd(const MORKVAND_smat* A, MORKVAND_perm* perm, int nparts) noexcept;

// Choice 2: nested dissection into nparts subdomains. parallel = 1 selects the parallel
// service (no separator marks); otherwise `domains` (in/out, the separator-level count)
// decides: 1 gives zero marks, more asks the service for the marks. The METIS 4 option words
// are the defaults, or (1, 3, 1, 2, 0, 1, 200, 1) when the largest adjacency row has at
// least m / 8 entries.
int MORKVAND_smat_reordering_metis_ddist(const MORKVAND_smat* A, MORKVAND_perm* perm, int nparts,
                                         vdx::analysis::CondensedDomains& out, int parallel, int& domains) noexcept;

// Choice 3: the METIS 5.1 nested dissection (pruning factor 200 when the largest adjacency
// row has at least m / 8 entries); parallel is not read; the marks are all 0 and domains
// becomes 1.
int smat_reordering_metis51_ddist(const MORKVAND_smat* A, MORKVAND_perm* perm, int nparts,
                                  vdx::analysis::CondensedDomains& out, int parallel, int& domains) noexcept;

// Choice 4: approximate minimum degree with AMD's default controls (dense rows at 10 sqrt(m),
// aggressive absorption).
int MORKVAND_smat_reordering_amd(const MORKVAND_smat* A, MORKVAND_perm* perm) noexcept;

namespace vdx::analysis {

// The ordering of choice 0..4 in one call. For the choices without a domain list `out` is
// not touched. An unknown choice is kCondensedInvalidInput.
int order_condensed(const MORKVAND_smat* A, int choice, int nparts, int parallel, MORKVAND_perm* perm,
                    CondensedDomains& out, int& domains) noexcept;

}  // namespace vdx::analysis

// ---------------------------------------------------------------------------------------
// Maximum-weight bipartite matching on a cost matrix G (m rows, n columns, the cost c_ij in
// the values), maximising the sum of the matched costs.
//
// Duals: U (m, per row) and D (n, per column) with U_i + D_j >= c_ij on every entry and
// equality on the matched ones. The start is U_i = max_j (c_ij - D_j) with D = 0 (warm 0) or
// the caller's D (warm 1), and a greedy pass matches every row to the first free column of a
// tight entry (c_ij - D_j - U_i = 0 within 2.2e-16). Every row still free then gets a
// shortest augmenting path search (Dijkstra over the reduced costs U_r + D_j - c_rj >= 0 on a
// heap of columns); with L the length of the path found and d_j the distance of a settled
// column, g_r that of the column a scanned row holds (0 for the root),
//   D_j := D_j + (L - d_j),   U_r := U_r - (L - g_r),
// which keeps every reduced cost >= 0 and the path tight, and the path is flipped. When a
// row stays free the matching is recomputed with a private column of very low cost for every
// non-empty row, so that it is a largest matching of largest weight; rows left on their own
// column are free. For a square matrix the free columns then take the free rows in increasing
// order, so match is a permutation.
// match (n entries): match[j] = the row matched to column j, -1 for a free column of a
// rectangular matrix. Returns the number of columns matched by the search (before the
// completion), kCondensedInvalidInput for a non-finite cost or unusable arguments (then
// nothing is written), kCondensedNoMemory.
int MORKVAND_smat_maxmatching(const MORKVAND_smat* G, MORKVAND_perm* match, double* U, double* D, int warm) noexcept;

// Matching with log-scalings: the costs c_ij = log|a_ij| + S of the full-storage copy of A
// (zero entries dropped), S = ceil(sum over rows of max(0, max_j c_ij)) (warm: of
// max(0, max_j (v_j + log|a_ij|))), matched by MORKVAND_smat_maxmatching with v as the column
// duals; then u_i := S - u_i and v_j := -v_j. When the largest |u_i| or |v_j| reaches
// 354.891356446692 (512 ln 2) both vectors are set to 0 and the matching stays. u has one
// entry per row, v one per column. Returns the result of the matching (>= 0) or a negative
// code (nothing written).
int MORKVAND_smat_unsym_reordering_mps(const MORKVAND_smat* A, MORKVAND_perm* match, double* u, double* v,
                                       int warm) noexcept;
