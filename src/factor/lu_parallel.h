// Parallel supernodal LU factorization: the operations on one supernode of the sequential LU
// (lu_sequential.h: load through the entry-to-factor map, the update forms, the diagonal step
// with partial or complete pivoting, the panel solves, the trailing Schur block) run under the
// schedules of parallel_schedule.h (dataflow or two-level), on ctx.nthreads threads with
// single-threaded BLAS inside the region.
//
// The context is the sequential one; its nthreads is the thread count of the region. The
// work slices (relative indices, gathered indices, the update temporary of tmpsiz values) are
// allocated here, one set per thread of the region.
//
// The update of target J by source K with R remaining rows, d of them columns of J:
//   R = nr_J                      two direct products into J's blocks;
//   K has at most three columns   the indexed rank-one kernel, column by column;
//   the rows are one run of J's   direct products at an offset;
//   otherwise                     a product into temp (R·d <= tmpsiz, checked in 64 bits)
//                                 and a scatter-add.
// Floating-point results can differ in rounding from the sequential factor and from run to
// run (the dataflow schedule applies a supernode's updates in the order of their arrival).
//
// Selective refactorization (change marks in ctx.changed_columns): the supernodes without a
// changed entry in or below them (selective_refactor.h) keep the previous factor and their
// perturbation counts; every schedule still runs over them, skipping their load, updates and
// diagonal step.
//
// Results as the sequential driver: the factor, pivot and jpiv, the perturbed total, the Schur
// count and, after success and on request, the log-determinant. Errors: the first failure of
// any thread (kLuSingularBlock, kLuUpdateTooLarge), kLuInvalidArgument for inconsistent
// inputs, kLuOutOfMemory when the work slices cannot be allocated.
#pragma once

#include <complex>

#include "factor/lu_sequential.h"
#include "factor/parallel_schedule.h"

namespace vdx::factor {

template <class T>
int lu_factorize_parallel(LuSequentialContext<T>& ctx, ParallelSchedule& schedule) noexcept;

extern template int lu_factorize_parallel<double>(LuSequentialContext<double>&, ParallelSchedule&) noexcept;
extern template int lu_factorize_parallel<float>(LuSequentialContext<float>&, ParallelSchedule&) noexcept;
extern template int lu_factorize_parallel<std::complex<double>>(LuSequentialContext<std::complex<double>>&,
                                                                 ParallelSchedule&) noexcept;

}  // namespace vdx::factor

// The named parallel drivers: kinds 1 and 11 (double), 3 and 13 (double complex), 1 and 11
// into a single-precision factor. The pivoting is fixed by the name. Each returns ctx.error.
int blklu_risc_vandrix_(vdx::factor::LuSequentialContext<double>& ctx, vdx::factor::ParallelSchedule& s) noexcept;
int blklu_unsym_risc_vandrix_(vdx::factor::LuSequentialContext<double>& ctx,
                              vdx::factor::ParallelSchedule& s) noexcept;
int c_blklu_risc_vandrix_(vdx::factor::LuSequentialContext<std::complex<double>>& ctx,
                          vdx::factor::ParallelSchedule& s) noexcept;
int c_blklu_unsym_risc_vandrix_(vdx::factor::LuSequentialContext<std::complex<double>>& ctx,
                                vdx::factor::ParallelSchedule& s) noexcept;
int blklu_32_risc_vandrix_(vdx::factor::LuSequentialContext<float>& ctx, vdx::factor::ParallelSchedule& s) noexcept;
int blklu_32_unsym_risc_vandrix_(vdx::factor::LuSequentialContext<float>& ctx,
                                 vdx::factor::ParallelSchedule& s) noexcept;
