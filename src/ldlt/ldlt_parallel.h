// The parallel supernodal LDL^T factorization of the symmetric indefinite kinds: real
// symmetric (-2, factor in double or single precision), complex symmetric (6) and Hermitian
// indefinite (-4). The per-supernode steps of the sequential driver (ldlt_steps.h: load,
// relative row map, the four update forms with W = L_K D_K, Bunch-Kaufman or diagonal
// pivoting with perturbation, the solve of the rows below, the trailing Schur block) run
// under the schedules of factor/parallel_schedule.h, the engines of the parallel LU and
// Cholesky factorizations:
//
//   dataflow   (one domain, or two_level off) every supernode a task, handed out in the
//              order of the task list by an atomic counter; a task waits on its own update
//              queue, which its sources fill when they are finished;
//   two-level  (D > 1 independent domains and two_level on) the separator is loaded first,
//              each domain is factored by one thread with the left-looking lists, the
//              separator supernodes pull their updates from per-part lists as far as the
//              sources are finished, are given back when one is not, and are factored once
//              complete;
//   reproducible (two-level with exact_order) the same split, but every separator supernode
//              takes its updates in the fixed order of its per-part lists, waiting for each
//              source in turn: the factor does not depend on the timing or the thread count.
//
// The context is the sequential one; the schedule description carries the thread count,
// the domain list and the analysis's update tables (derived again when absent or built for
// another split). Every region runs on exactly schedule.nthreads threads; each thread has
// its own index maps and a work block of tmpsiz entries (the context's temp is not used),
// and BLAS runs single-threaded inside the region.
//
// Results as the sequential driver gives them: the perturbed pivots, the inertia and the
// log|det| (on request) are kept per supernode by the thread that factors it and summed in
// supernode order after the region, so the counts are exact and the log-determinant does not
// depend on the timing beyond the rounding of the factor itself. The factor equals the
// sequential one up to the order in which each supernode adds its updates (the dataflow
// schedule applies them in arrival order): the values agree to rounding, and so do the pivot
// choices and counts unless rounding decides a pivot test.
//
// Failure: the first error of any thread wins (kLdltInvalidPivot, kLdltWorkTooSmall, or
// kLdltInvalidInput / kLdltOutOfMemory for inconsistent data and failed allocations) and
// ends every thread at its next test; failed_supernode is the supernode of that error (0
// when the schedule itself failed). The statistics then cover the supernodes that were
// factored; schur_entries (64-bit) is counted also after a failure.
#pragma once

#include <complex>

#include "factor/parallel_schedule.h"
#include "ldlt/ldlt_sequential.h"

namespace vdx::ldlt {

// exact_order (iparm(34)) selects the reproducible form of the two-level schedule when the
// two-level schedule applies (with the dataflow schedule it has no effect).
template <class T, class Symmetry>
int ldlt_factorize_parallel(LdltContext<T>& ctx, factor::ParallelSchedule& schedule,
                            bool exact_order = false) noexcept;

#define VANDRIX_LDLT_PARALLEL_DECLARE_(T, S)                                                    \
  extern template int ldlt_factorize_parallel<T, S>(LdltContext<T>&, factor::ParallelSchedule&, \
                                                    bool) noexcept;
VANDRIX_SYMMETRIC_KIND_PAIRS(VANDRIX_LDLT_PARALLEL_DECLARE_)
#undef VANDRIX_LDLT_PARALLEL_DECLARE_

}  // namespace vdx::ldlt

// The named parallel drivers of the four factor kinds. Each returns ctx.error.
int blkldl_risc_vandrix_(vdx::ldlt::LdltContext<double>& ctx, vdx::factor::ParallelSchedule& s) noexcept;
int blkldl_32_risc_vandrix_(vdx::ldlt::LdltContext<float>& ctx, vdx::factor::ParallelSchedule& s) noexcept;
int c_blkldl_risc_vandrix_(vdx::ldlt::LdltContext<std::complex<double>>& ctx,
                           vdx::factor::ParallelSchedule& s) noexcept;
int ch_blkldl_risc_vandrix_(vdx::ldlt::LdltContext<std::complex<double>>& ctx,
                            vdx::factor::ParallelSchedule& s) noexcept;
// The same with exact_order set: the reproducible form.
int blkldl_exact_vandrix_(vdx::ldlt::LdltContext<double>& ctx, vdx::factor::ParallelSchedule& s) noexcept;
int blkldl_32_exact_vandrix_(vdx::ldlt::LdltContext<float>& ctx, vdx::factor::ParallelSchedule& s) noexcept;
int c_blkldl_exact_vandrix_(vdx::ldlt::LdltContext<std::complex<double>>& ctx,
                            vdx::factor::ParallelSchedule& s) noexcept;
int ch_blkldl_exact_vandrix_(vdx::ldlt::LdltContext<std::complex<double>>& ctx,
                             vdx::factor::ParallelSchedule& s) noexcept;
