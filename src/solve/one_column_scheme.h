// The one-right-hand-side scheme shared by the LL^T, LDL^T and LU substitutions
// (llt_solve.h describes the passes, limits and the subtree path).
//
// A substitution hands in its supernode operations `ops`:
//   ops.forward_block(blk, x)   the in-block work of the forward step on the nc unknowns x
//                               of supernode blk (interchanges, the diagonal triangle);
//   ops.forward_rect(blk)       the rectangular block R whose product t = R x updates the
//                               rows below (nr - nc rows, all of the row list past the block);
//   ops.backward_rect(blk)      the block R of the backward step, x -= op(R)^T b(rows);
//   ops.backward_block(blk, x)  the in-block work of the backward step.
// The scheme does the rest (supernode_steps.h): the product with the gather or scatter of
// the rows, the routing into the subtree buffers, the Schur rows left out.
//
// Every step runs on one thread and calls BLAS on that thread alone, so the bits of a step do
// not depend on the number of threads; the subtree path (llt_solve.h) runs the subtrees on
// the team and the separator supernodes in turn on the calling thread.
#pragma once

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <span>

#include "core/work_teams.h"
#include "dense/blas.h"
#include "solve/llt_solve.h"
#include "solve/supernode_steps.h"

namespace vdx::solve::detail {

// What a substitution returns for its rectangular block.
template <class T>
struct StepRect {
  const T* r = nullptr;
  std::int64_t ldr = 0;
  bool conjugate = false;  // backward: op conjugates
};

// Factor entries each thread of the subtree path's team is given at least (a factor below
// twice that runs on the calling thread): one column through a factor of e entries is about
// 4 e operations, a fraction of a millisecond below a quarter of a million entries, while
// waking a team costs tens of microseconds on an idle machine and on a loaded one every thread
// of the team may have to wait for a core.
inline constexpr std::int64_t kTeamFactorEntriesPerThread = std::int64_t{1} << 17;

// The threads of the subtree path for a factor of `entries` entries on a call of nt threads.
inline int subtree_team(int nt, std::int64_t entries) noexcept {
  return core::team_for_work_units(nt, entries, kTeamFactorEntriesPerThread);
}

// The largest nr - nc of the supernodes (0 without supernodes).
int largest_off_diagonal_rows(const factor::FactorShape& shape) noexcept;

// Scratch vectors of the one-column steps: `count` vectors of `length` entries, or none when
// the memory cannot be had.
template <class T>
struct StepScratch {
  std::unique_ptr<T[]> data;
  std::size_t length = 0;
  bool reserve(int count, int entries) noexcept {
    length = static_cast<std::size_t>(std::max(entries, 1));
    data.reset(new (std::nothrow) T[length * static_cast<std::size_t>(std::max(count, 1))]);
    return data != nullptr;
  }
  T* of(int thread) const noexcept { return data.get() + static_cast<std::size_t>(thread) * length; }
};

// The steps of one supernode on the calling thread.
template <class T, class Ops>
struct OneColumnSteps {
  const Ops& ops;
  const factor::FactorView<const T>& f;

  // Forward step of J on v (row r at v[r - off]); updates of the row-list entries from
  // nr - sep go to buf (row r at buf[r - 1]); the last `schur` entries are left out.
  void forward(int J, T* v, std::int64_t off, T* buf, int sep, int schur, T* t) const noexcept {
    const auto blk = f.block(J);
    T* x = v + (blk.fstcol - off);
    ops.forward_block(blk, x);
    const StepRect<T> R = ops.forward_rect(blk);
    product_scatter(R.r, R.ldr, blk.nr - blk.nc - schur, blk.nc, x, blk.rows.data() + blk.nc, v, off, buf,
                    blk.nr - blk.nc - sep, t);
  }
  void backward(int J, T* v, std::int64_t off, int schur, T* t) const noexcept {
    const auto blk = f.block(J);
    T* x = v + (blk.fstcol - off);
    const StepRect<T> R = ops.backward_rect(blk);
    gather_product(R.r, R.ldr, blk.nr - blk.nc - schur, blk.nc, R.conjugate, blk.rows.data() + blk.nc, v, off, x, t);
    ops.backward_block(blk, x);
  }
};

// Runs the one-column scheme with the supernode operations `ops` (see above). BLAS runs on
// the calling thread, so the bits of a step do not depend on the number of threads.
template <class T, class Ops>
int run_one_column(const SubstitutionContext<T>& ctx, T* b, std::span<T> work, const Ops& ops) noexcept {
  const factor::FactorShape& shape = ctx.factor.shape;
  const SolveSettings& s = ctx.settings;
  Limits lim;
  if (const int rc = prepare_limits(shape, s, lim); rc != kSolveOk) return rc;
  if (lim.nsuper < 1) return kSolveOk;
  if (b == nullptr) return kSolveInvalidLayout;
  const int n = lim.n, nsuper = lim.nsuper;
  const int D = s.ndomains;
  const bool subtrees = D > 1 && s.tree_parallel_solve && s.partial_solve_mode == 0;
  const int nt = subtrees ? std::max(1, s.nproc) : 1;
  StepScratch<T> scratch;
  if (!scratch.reserve(nt, largest_off_diagonal_rows(shape))) return kSolveAllocationFailed;
  T* const t0 = scratch.of(0);
  const OneColumnSteps<T, Ops> steps{ops, ctx.factor};
  // BLAS of the steps on the calling thread (its own threads would change the bits).
  dense::BlasThreadLimit serial_blas(1);

  if (!subtrees) {
    // The calling thread alone, with the partial and Schur limits.
    const std::int64_t off = lim.row_offset + 1;
    if (lim.forward) {
      for (int J = first_nonzero_supernode(shape, lim, 1, nsuper, b, 1); J <= nsuper; ++J) {
        const int lc = shape.last_column(J);
        if (lc <= n - lim.f1) continue;
        if (lc > lim.schur_from) break;
        steps.forward(J, b, off, static_cast<T*>(nullptr), 0, schur_rows(shape, lim, J), t0);
      }
    }
    if (!lim.backward) return kSolveOk;
    for (int J = nsuper; J >= 1; --J) {
      if (shape.last_column(J) > lim.schur_from) continue;
      steps.backward(J, b, off, schur_rows(shape, lim, J), t0);
      if (shape.first_column(J) <= n - lim.f2 + 1) break;
    }
    return kSolveOk;
  }

  if (!subtree_layout_ok(shape, ctx.symbolic, D, work.size())) return kSolveInvalidLayout;
  const std::span<const int> ddist = ctx.symbolic.ddist;
  const std::span<const int> sep_rows = ctx.symbolic.final_sep_rows;
  const int last_subtree = D >= 1 ? ddist[static_cast<std::size_t>(2 * D - 1)] : 0;
  const int sepcol = shape.xsuper[static_cast<std::size_t>(last_subtree)];  // xsuper(last + 1)
  // The Schur block lies in the separator part.
  if (sepcol - 1 > lim.schur_from) return kSolveInvalidLayout;
  const std::int64_t nn = n;
  // A factor this small is solved faster than a team wakes up, a small one on fewer threads
  // (the bits are the same: each subtree has its own buffer, summed in subtree order).
  const int nteam = subtree_team(nt, shape.lnz_length());
  const bool team = nteam > 1;

  if (lim.forward) {
    // Subtrees in parallel; separator-row updates into the subtree's own buffer.
#pragma omp parallel for schedule(dynamic, 1) num_threads(nteam) if (team)
    for (int d = 1; d <= D; ++d) {
      T* buf = work.data() + (d - 1) * nn;
      for (int r = sepcol; r <= n; ++r) buf[r - 1] = T(0);
      const int first = ddist[static_cast<std::size_t>(2 * d - 2)], last = ddist[static_cast<std::size_t>(2 * d - 1)];
      T* t = scratch.of(omp_get_thread_num());
      for (int J = first_nonzero_supernode(shape, lim, first, last, b, 1); J <= last; ++J)
        steps.forward(J, b, 1, buf, sep_rows[static_cast<std::size_t>(J - 1)], 0, t);
    }
    // b(r) = ((b(r) + buf_1(r)) + buf_2(r)) + ... in subtree order.
    for (int r = sepcol; r <= lim.schur_from; ++r) {
      T v = b[r - 1];
      for (int d = 1; d <= D; ++d) v += work[static_cast<std::size_t>((d - 1) * nn + r - 1)];
      b[r - 1] = v;
    }
    // The separator supernodes in turn on the calling thread: they form chains whose steps
    // depend on each other, and a team meeting at every step loses more than it gains once
    // the machine is shared.
    for (int J = last_subtree + 1; J <= nsuper; ++J) {
      if (shape.last_column(J) > lim.schur_from) break;
      steps.forward(J, b, 1, static_cast<T*>(nullptr), 0, schur_rows(shape, lim, J), t0);
    }
  }
  if (!lim.backward) return kSolveOk;
  for (int J = nsuper; J > last_subtree; --J) {
    if (shape.last_column(J) > lim.schur_from) continue;
    steps.backward(J, b, 1, schur_rows(shape, lim, J), t0);
  }
#pragma omp parallel for schedule(dynamic, 1) num_threads(nteam) if (team)
  for (int d = 1; d <= D; ++d) {
    const int first = ddist[static_cast<std::size_t>(2 * d - 2)], last = ddist[static_cast<std::size_t>(2 * d - 1)];
    T* t = scratch.of(omp_get_thread_num());
    for (int J = last; J >= first; --J) {
      if (shape.last_column(J) > lim.schur_from) continue;
      steps.backward(J, b, 1, schur_rows(shape, lim, J), t);
    }
  }
  return kSolveOk;
}

}  // namespace vdx::solve::detail
