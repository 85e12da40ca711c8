// The matching permutation and scaling factors kept by the handle, and the small routines
// with which the matching stage prepares them; the connected sets of a matrix graph; the
// copy of the subdomain list into the analysis workspace.
//
// matching_perm (handle slot 12; n int32, 1-based): entry j is the row of the input matrix
// matched to column j, so that placing row matching_perm(j) at position j puts every matched
// entry on the diagonal. The identity when no matching is computed; the identity on a
// trailing Schur block of nschur indices, which stays out of the matching.
//
// scaling_factors (handle slot 13; 2n doubles):
//   unsymmetric kinds (all but -2, -4 and 6): entries 1..n the column factors exp(v_j),
//     entries n+1..2n the row factors exp(u_i); the scaled matrix is
//       diag(row factors) A diag(column factors);
//   symmetric kinds -2, -4 and 6: entry i is sqrt(exp(v_i) exp(u_i)), entry n+i exp(u_i);
//   all 1 without scaling or without matching, and on a trailing Schur block.
// Every factor lies in [1 / kScalingBound, kScalingBound]: a factor whose exponential or
// product overflows becomes the upper bound, one that underflows the lower bound (so no
// factor is 0 and no scaled matrix singular by scaling), and a NaN factor becomes 1.
//
// Log-scaling array `logs` (2n doubles) as the matching stage hands it over: logs(1..n) the
// column log-scalings v, logs(n+1..2n) the row log-scalings u (the v and u outputs of the
// matching), 0 on a trailing Schur block.
//
// Array arguments are pointers to the first element; positions in the comments are 1-based.
#pragma once

#include <cstdint>

#include "core/matrix_kind.h"

namespace vdx::analysis {

// The single-precision value of 1e25: the bound of every scaling factor.
inline constexpr double kScalingBound = 9.9999995620235262e24;

// Modes of rr33adcopy_ and rr33adcopy2_: -1 no matching (identity and unit factors), 0
// matching without scaling (unit factors), anything else matching with scaling.
inline constexpr int kScalingNoMatching = -1;
inline constexpr int kScalingMatchOnly = 0;

// True for the kinds whose scaling is symmetric (-2, -4, 6).
constexpr bool symmetric_scaling_kind(const core::MatrixKind& kind) noexcept { return kind.symmetric_indefinite(); }

// rr33adcopy_ and rr33adcopy2_ below with the symmetry of the scaling given
// (symmetric_scaling_kind of the call's kind); the named routines decode their code and call
// these.
void copy_matching_scaling(int mode, int n, const int* match, const double* logs, int* matching_perm,
                           double* scaling_factors, bool symmetric, int nschur) noexcept;
void copy_scaling_factors(int mode, int n, const int* matching_perm, const double* logs, double* scaling_factors,
                          bool symmetric, int nschur) noexcept;

}  // namespace vdx::analysis

// Writes matching_perm (n entries) from the 1-based matching `match` and scaling_factors (2n
// entries) from `logs`. Mode -1 writes the identity and unit factors and reads neither.
// Otherwise the factors of every index i whose matched row is at most n - nschur fill the
// next position (in increasing i), then every index matched into the Schur block gives the
// next position the factors (1, 1). match may be matching_perm and logs may be
// scaling_factors. n <= 0 writes nothing. mtype is the caller's code of the kind.
void rr33adcopy_(int mode, int n, const int* match, const double* logs, int* matching_perm, double* scaling_factors,
                 int mtype, int nschur) noexcept;

// The same computation of scaling_factors, reading matching_perm only for the Schur-block
// test; mode -1 writes unit factors only.
void rr33adcopy2_(int mode, int n, const int* matching_perm, const double* logs, double* scaling_factors, int mtype,
                  int nschur) noexcept;

// r_k := |z_k| for k = 1..n, z holding n complex values as pairs of doubles (real part first).
// r may be z (the moduli are then packed into its first n doubles).
void convert2abs_(std::int64_t n, const double* z, double* r) noexcept;

// Connected sets of the graph of a 1-based CSR pattern by breadth-first search over the
// stored entries of each row (so for upper-triangle storage a node reaches only higher
// nodes). mark (n) gets each node's set number, order (n) the nodes set after set in visit
// order. nsets carries in the capacity of sizes and starts and out the number of sets;
// starts(k) is the first node of set k, sizes(k) its node count (for k up to the capacity).
// largest is the first set of greatest size, largest_size its size, largest_end the position
// in order just after its last node; maxdeg the largest row length (diagonal included).
// incomplete is 0, or minus the number of nodes placed when the graph is inconsistent (a
// column index outside 1..n, which is skipped, or a node left out).
void connected_sets_fc_(int n, const int* ia, const int* ja, int* mark, int* order, int& nsets, int* sizes,
                        int* starts, int& largest, int& largest_size, int& largest_end, int& maxdeg,
                        int& incomplete) noexcept;

// Copies the 2 ndomains + 2 entries of the subdomain list ddist into the integer workspace
// iwork at the 0-based int32 offset 4n + 8 + 6 floor((n+1)/2), with the threaded copy
// kernel on nproc threads. The form that reads n, ndomains and nproc from the control block
// is the driver's (driver/analysis_adapters.h).
void ddist_init_vandrix_(int n, int ndomains, int nproc, std::int32_t* iwork, const std::int32_t* ddist) noexcept;

// Offset of the subdomain list in the integer workspace (0-based, int32 units).
constexpr std::int64_t ddist_workspace_offset(std::int64_t n) noexcept { return 4 * n + 8 + 6 * ((n + 1) / 2); }
