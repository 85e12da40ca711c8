// Parallel supernodal LU (see lu_parallel.h).
#include "factor/lu_parallel.h"

#include <algorithm>
#include <limits>
#include <new>
#include <vector>

#include "dense/blas.h"
#include "factor/lu_supernode_ops.h"
#include "factor/selective_refactor.h"
#include "factor/update_kernels.h"

namespace vdx::factor {
namespace {

// The slices of one thread.
template <class T>
struct LuWork {
  std::vector<int> indmap, relind;
  std::vector<T> temp;
};

// The operations of the schedules (parallel_schedule.h) over the supernode operations that
// every LU schedule shares (lu_supernode_ops.h). A supernode that a selective
// refactorization leaves alone is neither loaded, updated nor factored.
template <class T>
class LuOps {
 public:
  using Work = LuWork<T>;

  LuOps(LuSequentialContext<T>& c, std::vector<Work>& work, RecomputedSet recompute)
      : ops_(c), s_(c.symbolic), work_(work), recompute_(recompute) {}

  Work& work(int t) noexcept { return work_[static_cast<std::size_t>(t)]; }

  int load(int J) noexcept { return recompute_.recompute(J) ? ops_.load(ops_.node(J)) : kLuOk; }

  void begin(int J, Work& w) noexcept {
    const lu_ops::Node<T> b = ops_.node(J);
    relative_index_map(b.nr, b.rows, w.indmap.data());
  }

  // Source K, whose last R rows start inside J, updates J; d := how many of them are J's
  // columns. Sources of up to three columns go column by column.
  int apply(int K, int R, int J, Work& w, int& d) noexcept {
    const lu_ops::Node<T> k = ops_.node(K), b = ops_.node(J);
    if (R < 1 || R > k.nr - k.nc) return kLuInvalidArgument;
    const int first_row = k.rows[k.nr - R];
    if (first_row < b.fst || first_row > b.lst) return kLuInvalidArgument;
    lu_ops::LuThreadSlices<T> slices{w.indmap.data(), w.relind.data(), w.temp.data(),
                                     static_cast<std::int64_t>(w.temp.size())};
    return ops_.apply(b, K, R, 3, slices, d, recompute_.recompute(J));
  }

  int finish(int J, Work&) noexcept { return recompute_.recompute(J) ? ops_.finish_supernode(ops_.node(J)) : kLuOk; }

 private:
  lu_ops::SupernodeOps<T> ops_;
  const analysis::SymbolicFactorView& s_;
  std::vector<Work>& work_;
  RecomputedSet recompute_;
};

}  // namespace

template <class T>
int lu_factorize_parallel(LuSequentialContext<T>& ctx, ParallelSchedule& schedule) noexcept {
  lu_ops::reset_results(ctx);
  schedule.used = ScheduleKind::none;
  schedule.derived_tables = false;
  const auto& s = ctx.symbolic;
  if (!schedule_symbolic_consistent(s, ctx.nschur, true) || !lu_ops::inputs_consistent(ctx))
    return ctx.error = kLuInvalidArgument;
  if (s.n == 0) return kLuOk;
  const int nthreads = std::max(schedule.nthreads, 1);
  schedule.nthreads = nthreads;
  int code = kLuOk;
  try {
    // The slices of every thread, sized in 64 bits.
    std::vector<LuWork<T>> work;
    const std::int64_t per_thread = static_cast<std::int64_t>(ctx.tmpsiz > 0 ? ctx.tmpsiz : 1);
    if (!make_thread_work<T>(work, nthreads, s.n, per_thread, schedule.fail_allocation))
      return ctx.error = kLuOutOfMemory;
    // Selective refactorization: the supernodes left alone keep their perturbation counts.
    const std::vector<char> recomputed =
        ctx.changed_columns.empty() ? std::vector<char>{} : recomputed_supernodes(s, ctx.changed_columns);
    const RecomputedSet recompute(recomputed);
    for (int J = 1; J <= s.nsuper; ++J)
      if (recompute.recompute(J)) ctx.pivot[static_cast<std::size_t>(s.n + J - 1)] = 0;
    LuOps<T> ops(ctx, work, recompute);
    // BLAS on one thread inside the region (each thread's own setting: set in the region).
    const dense::BlasThreadLimit outer(1);
    code = run_parallel_schedule(ops, s, schedule);
  } catch (const std::bad_alloc&) {
    return ctx.error = kLuOutOfMemory;
  } catch (...) {
    return ctx.error = kLuInvalidArgument;
  }
  // Totals, also after a failure.
  lu_ops::finish_totals(ctx, code);
  return code;
}

template int lu_factorize_parallel<double>(LuSequentialContext<double>&, ParallelSchedule&) noexcept;
template int lu_factorize_parallel<float>(LuSequentialContext<float>&, ParallelSchedule&) noexcept;
template int lu_factorize_parallel<std::complex<double>>(LuSequentialContext<std::complex<double>>&,
                                                          ParallelSchedule&) noexcept;

}  // namespace vdx::factor

namespace {
template <class T>
int named_parallel(vdx::factor::LuSequentialContext<T>& ctx, vdx::factor::ParallelSchedule& s,
                   bool complete) noexcept {
  ctx.complete_pivoting = complete;
  return vdx::factor::lu_factorize_parallel(ctx, s);
}
}  // namespace

int blklu_risc_vandrix_(vdx::factor::LuSequentialContext<double>& ctx, vdx::factor::ParallelSchedule& s) noexcept {
  return named_parallel(ctx, s, false);
}
int blklu_unsym_risc_vandrix_(vdx::factor::LuSequentialContext<double>& ctx,
                              vdx::factor::ParallelSchedule& s) noexcept {
  return named_parallel(ctx, s, true);
}
int c_blklu_risc_vandrix_(vdx::factor::LuSequentialContext<std::complex<double>>& ctx,
                          vdx::factor::ParallelSchedule& s) noexcept {
  return named_parallel(ctx, s, false);
}
int c_blklu_unsym_risc_vandrix_(vdx::factor::LuSequentialContext<std::complex<double>>& ctx,
                                vdx::factor::ParallelSchedule& s) noexcept {
  return named_parallel(ctx, s, true);
}
int blklu_32_risc_vandrix_(vdx::factor::LuSequentialContext<float>& ctx, vdx::factor::ParallelSchedule& s) noexcept {
  return named_parallel(ctx, s, false);
}
int blklu_32_unsym_risc_vandrix_(vdx::factor::LuSequentialContext<float>& ctx,
                                 vdx::factor::ParallelSchedule& s) noexcept {
  return named_parallel(ctx, s, true);
}
