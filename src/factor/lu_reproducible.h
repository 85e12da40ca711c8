// Reproducible parallel supernodal LU: the LU factorization of lu_sequential.h (real double,
// complex double and the single-precision factor alike) run on many
// threads in an order of floating-point operations that the analysis alone fixes, so that
// two factorizations of the same values on the same analysis give bitwise identical lnz,
// unz, pivot and jpiv whatever the number of threads and their timing.
//
// The analysis splits the supernodes into D domains (independent subtrees, pairs 1..D of the
// domain list ddist, in supernode ranges) and the separator (pair D+1: every supernode after
// the last domain), and lists for every separator supernode J and every part i (i = 1..D the
// domains, D+1 the separator) the sources of part i that update J, in increasing order
// (analysis/schedules.h, single-level form). The factorization runs the fixed-order engine of
// parallel_schedule.h (run_fixed_order, the one the LDL^T factorization runs too) on these
// lists:
//
//   the separator supernodes are loaded (barrier); each domain is factored by one thread with
//   the sequential algorithm, its pending lists linking only to targets inside the domain;
//   then the separator supernodes in increasing order, each by one thread: the contributions
//   of domain 1's list, domain 2's, ..., domain D's and of its separator list, each list in
//   increasing source order and each source waited for, then its diagonal step.
//
// Every operation, its operands and the order of every sum depend on the analysis only (the
// update form chosen depends on the structure; sources of up to three columns go column by
// column through the indexed kernel in the domain phase, one-column sources only in the
// separator phases); no supernode is written by two threads. The dense kernels run on one
// thread each inside the regions (BLAS single-threaded), which makes their results depend on
// their operands only. The factor agrees with the sequential one up to rounding.
//
// Threads: the region runs on exactly `nproc` threads (num_threads); the per-thread slices of
// the relative-index map, the gathered indices and the update temporary are allocated before
// it for nproc threads (sizes in 64 bits), thread t working in slice t. Waits spin on atomic
// marks with a pause and, after a few turns, a yield, and also watch the error flag, so a
// failure never hangs.
//
// Failures: the first error wins (an atomic compare-and-exchange from 0): a diagonal block
// that cannot be factored (kLuSingularBlock), an update block larger than tmpsiz
// (kLuUpdateTooLarge), an inconsistent domain list or update table (kLuInvalidArgument,
// checked before anything is written). After a failure no thread starts new work, no
// separator supernode is factored unless all of its contributions were applied, and every
// wait ends; the totals are formed as in the sequential driver and the factor is not to be used.
// Selective refactorization (change marks in ctx.changed_columns): the supernodes without a
// changed entry in or below them (selective_refactor.h) keep the previous factor and their
// perturbation counts and are neither loaded nor factored; when that factor came from this
// driver on the same analysis, the result is bitwise the full factorization of the values.
#pragma once

#include <complex>
#include <cstdint>
#include <span>

#include "factor/lu_sequential.h"

namespace vdx::factor {

// The domain layout and the fixed update lists of the analysis.
struct LuDomainSchedule {
  int nproc = 1;     // threads of each region
  int ndomains = 1;  // D >= 2
  // 2 (D + 1) entries: pairs (first, last) of supernodes, pair d = domain d (first > last:
  // empty), pair D + 1 the separator. The domains cover 1 .. Ls in order (Ls = last
  // supernode of pair D), the separator Ls + 1 .. nsuper.
  std::span<const int> ddist;
  // Lists of the single-level form: list k = (J - Ls - 1) (D + 1) + (i - 1) (0-based) of
  // separator supernode J and part i holds the entries update_ptr(k+1) .. update_ptr(k+2)-1
  // (1-based) of update_list (the source supernodes) and update_rows (the number of the
  // source's rows from its first row inside J to the end of its row list).
  std::span<const std::int64_t> update_ptr;  // (D + 1) (nsuper - Ls) + 1
  std::span<const int> update_list;
  std::span<const int> update_rows;
};

// Factors the matrix of ctx (as lu_factorize_sequential does; ctx.nthreads is not read) on
// the schedule. Returns ctx.error. Never throws.
template <class T>
int lu_factorize_reproducible(LuSequentialContext<T>& ctx, const LuDomainSchedule& schedule) noexcept;

extern template int lu_factorize_reproducible<double>(LuSequentialContext<double>&, const LuDomainSchedule&) noexcept;
extern template int lu_factorize_reproducible<float>(LuSequentialContext<float>&, const LuDomainSchedule&) noexcept;
extern template int lu_factorize_reproducible<std::complex<double>>(LuSequentialContext<std::complex<double>>&,
                                                                    const LuDomainSchedule&) noexcept;

// True when the schedule can be read by the driver: D >= 2, nproc >= 1, a domain list that
// covers the leading supernodes in order with domains that update only themselves and the
// separator, and update lists whose sources lie in their part and before their target and
// whose row counts reach into the target. O(n + |lindx| + entries of the lists).
bool lu_domain_schedule_consistent(const analysis::SymbolicFactorView& s, const LuDomainSchedule& schedule) noexcept;
// The same check with its reason: kLuOk, kLuInvalidArgument, or kLuOutOfMemory when its work
// array cannot be allocated.
int lu_domain_schedule_check(const analysis::SymbolicFactorView& s, const LuDomainSchedule& schedule) noexcept;

}  // namespace vdx::factor

// The named reproducible drivers: kinds 1 and 3 (partial pivoting inside the blocks) and
// kinds 11 and 13 (complete pivoting with perturbation); the pivoting is fixed by the name.
// c_ members factor complex values, _32_ members a single-precision factor of kinds 1, 11.
int blklu_exact_vandrix_(vdx::factor::LuSequentialContext<double>& ctx,
                         const vdx::factor::LuDomainSchedule& schedule) noexcept;
int blklu_unsym_exact_vandrix_(vdx::factor::LuSequentialContext<double>& ctx,
                               const vdx::factor::LuDomainSchedule& schedule) noexcept;
int c_blklu_exact_vandrix_(vdx::factor::LuSequentialContext<std::complex<double>>& ctx,
                           const vdx::factor::LuDomainSchedule& schedule) noexcept;
int c_blklu_unsym_exact_vandrix_(vdx::factor::LuSequentialContext<std::complex<double>>& ctx,
                                 const vdx::factor::LuDomainSchedule& schedule) noexcept;
int blklu_32_exact_vandrix_(vdx::factor::LuSequentialContext<float>& ctx,
                            const vdx::factor::LuDomainSchedule& schedule) noexcept;
int blklu_32_unsym_exact_vandrix_(vdx::factor::LuSequentialContext<float>& ctx,
                                  const vdx::factor::LuDomainSchedule& schedule) noexcept;
