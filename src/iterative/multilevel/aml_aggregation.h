// Aggregation and prolongation for smoothed aggregation: the three-phase aggregation of a
// level's variables by strength of coupling, the piecewise-constant tentative prolongations
// (by variables and by blocks) and the prolongation smoothed by one damped Jacobi step of the
// thinned level matrix.
//
// Every operation works on real matrices in general storage, 0-based CSR, in the calling
// thread; a violated condition (or a refused allocation) raises vdx::mork::Failure and leaves
// nothing allocated. None of these names is exported.
//
// Strength: with d the diagonal of A (0 for a row that stores none), j is strongly coupled to
// i when j != i and a_ij^2 >= |eps d_i d_j| for a stored entry (i, j).
#pragma once

#include <cstdint>

#include "iterative/linalg/smat.h"
#include "iterative/linalg/vec.h"
#include "iterative/runtime/perm.h"

#pragma GCC visibility push(hidden)

// The aggregate map of A (entry i: the 0-based number of the aggregate of variable i) and, in
// *nagg, the number of aggregates, numbers handed out from 0 in creation order:
//   phase 1, rows in order, each not yet aggregated row i: its strongly coupled columns are
//     collected in stored order; a column already aggregated (strong or not) ends the walk and
//     nothing is formed; a row walked to its end with at least one strong column gives a new
//     aggregate of i and those columns (so no phase-1 aggregate touches an earlier one);
//   phase 2, each row still left: it joins the aggregate of its first aggregated, strongly
//     coupled column;
//   phase 3, each row still left: it and every column of its row not yet aggregated form a new
//     aggregate.
// Every variable ends in an aggregate (a row without a stored diagonal as well).
perm* aml_aggregate_vmb(const smat* A, std::int32_t* nagg, double eps);

// m x nagg: row i holds the single entry 1.0 in column agg[i] (agg of length m, entries in
// 0 .. nagg - 1).
smat* aml_build_tentative_prolong(std::uint32_t m, std::uint32_t nagg, const perm* agg);
// (m bs) x (nagg bs): row i bs + j (j = 0 .. bs - 1) holds the single entry 1.0 in column
// agg[i] bs + j.
smat* aml_build_tentative_block_prolong(std::uint32_t m, std::uint32_t nagg, const perm* agg, std::uint32_t bs);

// The smoothed prolongation (I - omega D^-1 A_eps) Pt, where A_eps is A thinned by
// smat_sparsify_thresh_diag(., 0, eps) and D its diagonal. Every row of A must store a nonzero
// diagonal (see aml_prolong_refusal).
smat* aml_build_aggregate_vmb_prolong(const smat* A, const smat* Pt, double eps, double omega);

// The first row of A that the prolongation smoothing cannot take (no stored diagonal, or a
// zero one), or -1 when every row has a nonzero diagonal; *zero tells which.
std::int64_t aml_prolong_refusal(const smat* A, bool* zero);

#pragma GCC visibility pop
