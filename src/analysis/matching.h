// Maximum-product matching with row and column scaling.
//
// For a square sparse matrix A of order n the matching pairs every column j with a row
// perm[j] so that the product of |a_{perm[j], j}| over all columns is as large as possible,
// and the scaling exp(u_i) |a_ij| exp(v_j) <= 1 holds for every entry with equality on the
// matched ones. Placing row perm[j] at position j then puts the matched entries on the
// diagonal, and D_r A D_c (D_r = diag(exp(u)), D_c = diag(exp(v))) has unit diagonal and no
// entry above 1 in modulus.
//
// Method. With the column maxima M_j = max_i |a_ij| and L_j = log M_j, the costs
//   c_ij = log|a_ij| - L_j <= 0
// turn the problem into a maximum-weight perfect assignment (a zero entry has no cost: it
// is not an edge). Row duals U and column duals D with
//   U_i + D_j >= c_ij  for every entry,  U_i + D_j = c_ij  on the matched ones
// certify optimality, and u_i = -U_i, v_j = -D_j - L_j give the scaling, since
//   exp(u_i) |a_ij| exp(v_j) = exp(c_ij - U_i - D_j).
// The assignment starts from U_i = max_j c_ij, D = 0 and two linear passes (a tight entry
// per row, then alternating paths of length two over tight entries); only the rows they
// leave unmatched get a shortest augmenting path search (Dijkstra over the reduced costs
// U_r + D_j - c_rj >= 0, a binary heap of columns, zero-cost steps settled without the heap,
// only the touched entries reset after each search).
//
// Structurally singular matrices. Rows that no search can match are left unmatched and the
// matching is completed into a permutation: every chain of columns j -> perm[j] -> ... that
// ends at an unmatched column is closed into a cycle, and every index that takes part in no
// assignment is paired with itself (with u_i = v_i = 0). The routine still returns success;
// only the entries of matched rows then satisfy the equality.
//
// Conventions. 0-based CSR input (ia[0] = 0, columns 0..n-1, rows need not be sorted); the
// caller's arrays are only read. Outputs are written only on success.
#pragma once

#include <complex>
#include <cstdint>

namespace vdx::analysis {

inline constexpr int kMpsOk = 0;
inline constexpr int kMpsInvalidInput = -1;  // NaN or infinite value, or a malformed ia/ja
inline constexpr int kMpsNoMemory = -2;      // cost matrix or work arrays could not be allocated

// The cost matrix: m rows in CSR form with one cost per entry.
struct csr {
  std::int32_t m;    // number of rows
  std::int32_t nnz;  // entries allocated
  std::int32_t* ia;  // m + 1 row starts
  std::int32_t* ja;  // column of each entry
  double* a;         // cost of each entry
};

// The record with room for nnz entries; null when an allocation fails (nothing is kept).
csr* csr_new(std::int32_t m, std::int32_t nnz) noexcept;
void csr_free(csr* G) noexcept;

// Maximum-weight matching of the square cost matrix G by shortest augmenting paths.
// match[j] := the row matched to column j or -1; U (per row) and D (per column) := the
// duals; bound caps the growth of one search's distance (-(m+1) times the smallest cost).
// Returns the number of matched columns, or kMpsNoMemory when the work arrays cannot be
// allocated.
std::int32_t kuhn_munkres(const csr& G, std::int32_t* match, double* U, double* D, double bound) noexcept;

// Completes a partial matching (match[j] = -1 for a free column) of m indices into a
// permutation; the indices paired with themselves get U = D = 0. Returns the number of
// assignments added, or kMpsNoMemory.
std::int32_t expand_matching(std::int32_t m, std::int32_t* match, double* U, double* D) noexcept;

// Removes the top of the binary min-heap heap[0..*size-1] of columns keyed by key[] (pos[]
// their heap positions) and returns it, or -1 when the heap is empty; *size decreases. The
// pos entry of the returned column is left as it was.
std::int32_t pq_remove(std::int32_t* size, std::int32_t* heap, std::int32_t* pos, const double* key) noexcept;

// The matching and scaling of A (real values, or complex values by their moduli).
// variant 0: perm[j] = row matched to column j, u per row, v per column. Any other variant
// works on A^T (costs normalised by the row maxima, matching from the columns' side) and
// returns perm the same way with v per column and u in the order of the permutation: u[j]
// is the log-scaling of row perm[j].
// Returns kMpsOk (n <= 0 writes nothing), kMpsInvalidInput or kMpsNoMemory; on failure
// perm, u and v are untouched.
template <class T>
int max_product_matching(std::int32_t n, const std::int32_t* ia, const std::int32_t* ja, const T* a,
                         std::int32_t* perm, double* u, double* v, int variant) noexcept;

extern template int max_product_matching<double>(std::int32_t, const std::int32_t*, const std::int32_t*,
                                                 const double*, std::int32_t*, double*, double*, int) noexcept;
extern template int max_product_matching<std::complex<double>>(std::int32_t, const std::int32_t*,
                                                               const std::int32_t*, const std::complex<double>*,
                                                               std::int32_t*, double*, double*, int) noexcept;

}  // namespace vdx::analysis

// The matching of a real matrix: the first three arguments are not read (callers pass 0 or
// n), then the order, the 0-based CSR arrays, the outputs and the variant (0 at every call
// site). Returns 0, -1 for a non-finite value or malformed arrays, -2 when memory runs out.
int mps_vandrix(int unused1, int unused2, int unused3, int n, const int* ia, const int* ja, const double* a, int* perm,
                double* u, double* v, int variant) noexcept;
