// Parallel supernodal Cholesky factorization, A = L L^T (kind 2) and A = L L^H (kind 4): the
// operations on one supernode of the sequential driver (cholesky_sequential.h: load through
// the entry-to-factor map, optionally scaled; the four update forms; the diagonal block by
// the Cholesky kernel with its log-determinant; the solve of the rows below; the trailing
// Schur block) run under the schedules of parallel_schedule.h, the same engines as the
// parallel LU, on schedule.nthreads threads with single-threaded BLAS inside the region.
//
// The context is the sequential one. Its work spans are not used: every thread of the region
// gets its own slices (relative indices, gathered indices, tmpsiz values of temp), allocated
// here. Each thread sums ln(l_jj^2) of the blocks it factors; the sums are added in thread
// order after the region (the total can differ in its last bits from run to run, as the
// factor can: the dataflow schedule applies updates in arrival order). The Hermitian kind
// forms its log-determinant too (the diagonal of L is real).
//
// With exact_order (a reproducible factorization, iparm(34) = 1) the two-level split of the
// analysis runs in the fixed order of run_fixed_order, on any number of threads, one
// included: every sum of the factor then depends on the analysis alone, and the
// log-determinant is kept per supernode and summed in supernode order after the region, so
// that it too is the same for every thread count. Without a two-level split the sequential
// order runs on the calling thread (the same for every thread count as well).
//
// Selective refactorization (change marks in ctx.changed_columns): the supernodes without a
// changed entry in or below them (selective_refactor.h) keep the previous factor and add the
// log-determinant terms of their kept diagonal, each where its factorization would add it
// (with exact_order: to its own supernode's term), so that a selective refactorization after
// one of the same order gives bitwise the factor and log-determinant of a full one.
//
// Results and codes as the sequential driver: kCholeskyNotPositiveDefinite with
// failed_column (the failure recorded first wins), kCholeskyTempTooSmall,
// kCholeskyInvalidArgument, kCholeskyOutOfMemory; schur_entries also after a failure; a
// non-finite entry of the Schur block fails as in the sequential driver.
#pragma once

#include <complex>

#include "factor/cholesky_sequential.h"
#include "factor/parallel_schedule.h"

namespace vdx::factor {

template <class T>
int cholesky_parallel(CholeskyContext<T>& ctx, ParallelSchedule& schedule, bool exact_order = false) noexcept;

extern template int cholesky_parallel<double>(CholeskyContext<double>&, ParallelSchedule&, bool) noexcept;
extern template int cholesky_parallel<std::complex<double>>(CholeskyContext<std::complex<double>>&,
                                                             ParallelSchedule&, bool) noexcept;

}  // namespace vdx::factor

// The named parallel drivers: kinds 2 and 4.
int blkl_risc_vandrix_(vdx::factor::CholeskyContext<double>& ctx, vdx::factor::ParallelSchedule& s) noexcept;
int ch_blkl_risc_vandrix_(vdx::factor::CholeskyContext<std::complex<double>>& ctx,
                          vdx::factor::ParallelSchedule& s) noexcept;
