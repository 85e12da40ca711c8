// Parallel supernodal Cholesky (see cholesky_parallel.h).
#include "factor/cholesky_parallel.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <new>
#include <span>
#include <vector>

#include "dense/blas.h"
#include "factor/cholesky_supernode_ops.h"
#include "factor/selective_refactor.h"

namespace vdx::factor {
namespace {

template <class T>
struct CholeskyThreadWork {
  std::vector<int> indmap, relind;
  std::vector<T> temp;
  double logdet = 0.0;
};

// The operations of the schedules (parallel_schedule.h) over the supernode operations that
// every Cholesky schedule shares (cholesky_supernode_ops.h). A supernode that a selective
// refactorization leaves alone is neither loaded, updated nor factored; its kept diagonal
// adds its log-determinant term where its factorization would have.
template <class T>
class CholeskyOps {
 public:
  using Work = CholeskyThreadWork<T>;

  // per_supernode (nsuper entries, or empty): where finish() adds each supernode's
  // log-determinant instead of the thread's sum.
  CholeskyOps(CholeskyContext<T>& ctx, std::vector<Work>& work, RecomputedSet recompute,
              std::span<double> per_supernode = {})
      : c_(ctx), ops_(ctx), work_(work), recompute_(recompute), per_supernode_(per_supernode) {}

  Work& work(int t) noexcept { return work_[static_cast<std::size_t>(t)]; }
  int failed_column() const noexcept { return failed_column_.load(std::memory_order_relaxed); }

  int load(int J) noexcept { return recompute_.recompute(J) ? ops_.load(J) : kCholeskyOk; }

  void begin(int J, Work& w) noexcept { ops_.begin(J, w.indmap.data()); }

  // A_J := A_J - L_K(K's last m rows) L_K(those rows inside J)^H.
  int apply(int K, int m, int J, Work& w, int& q) noexcept {
    const chol_ops::CholeskyThreadSlices<T> slices{w.indmap.data(), w.relind.data(), w.temp.data(),
                                                   static_cast<std::int64_t>(w.temp.size())};
    return ops_.apply(K, m, J, ops_.factored(K) && recompute_.recompute(J), slices, q);
  }

  // The first failing column of all threads wins the record.
  int finish(int J, Work& w) noexcept {
    int column = 0;
    double* logdet = nullptr;
    if (c_.compute_log_determinant)
      logdet = per_supernode_.empty() ? &w.logdet : &per_supernode_[static_cast<std::size_t>(J - 1)];
    if (!recompute_.recompute(J)) {
      if (logdet) ops_.add_kept_log_determinant(J, *logdet);
      return kCholeskyOk;
    }
    const int code = ops_.finish(J, logdet, column);
    if (code == kCholeskyNotPositiveDefinite) {
      int expected = 0;
      failed_column_.compare_exchange_strong(expected, column, std::memory_order_relaxed);
    }
    return code;
  }

 private:
  CholeskyContext<T>& c_;
  chol_ops::SupernodeOps<T> ops_;
  std::vector<Work>& work_;
  RecomputedSet recompute_;
  std::span<double> per_supernode_;
  std::atomic<int> failed_column_{0};
};

// The fixed order of the two-level split p. The log-determinant of each supernode is summed
// in supernode order after the region.
template <class T>
int run_exact_order(CholeskyContext<T>& ctx, std::vector<CholeskyThreadWork<T>>& work, const PreparedSchedule& p,
                    ParallelSchedule& schedule, int nthreads, RecomputedSet recompute) {
  const auto& s = ctx.symbolic;
  std::vector<double> per_supernode(ctx.compute_log_determinant ? static_cast<std::size_t>(s.nsuper) : 0, 0.0);
  CholeskyOps<T> ops(ctx, work, recompute, std::span<double>(per_supernode));
  const int code = run_fixed_order(ops, s, p, nthreads, schedule);
  if (code == kCholeskyNotPositiveDefinite) ctx.failed_column = ops.failed_column();
  if (code == kCholeskyOk)
    for (const double v : per_supernode) ctx.log_determinant += v;
  return code;
}

}  // namespace

template <class T>
int cholesky_parallel(CholeskyContext<T>& ctx, ParallelSchedule& schedule, bool exact_order) noexcept {
  chol_ops::reset_results(ctx);
  schedule.used = ScheduleKind::none;
  schedule.derived_tables = false;
  const auto& s = ctx.symbolic;
  const std::int64_t tmpsiz = ctx.tmpsiz >= 0 ? ctx.tmpsiz : s.tmpsiz;
  try {
    if (tmpsiz < 0 || !schedule_symbolic_consistent(s, ctx.nschur, false) ||
        !chol_ops::spans_consistent(ctx))
      return ctx.error = kCholeskyInvalidArgument;
    if (s.n == 0) return ctx.error;
    // The fixed order needs the two-level split; without one the sequential driver, whose
    // order never changes either, runs on the calling thread.
    PreparedSchedule exact;
    if (exact_order) {
      if (const int c = prepare_schedule(s, schedule, exact); c != kScheduleOk)
        return ctx.error = c == kScheduleOutOfMemory ? kCholeskyOutOfMemory : kCholeskyInvalidArgument;
      if (exact.kind != ScheduleKind::two_level) return cholesky_sequential<T>(ctx);
      schedule.used = exact.kind;
      schedule.derived_tables = exact.derived;
    }
    const int nthreads = std::max(schedule.nthreads, 1);
    schedule.nthreads = nthreads;
    std::vector<CholeskyThreadWork<T>> work;
    if (!make_thread_work<T>(work, nthreads, s.n, std::max<std::int64_t>(tmpsiz, 1), schedule.fail_allocation))
      return ctx.error = kCholeskyOutOfMemory;
    // Selective refactorization: the supernodes to recompute, decided before the region.
    const std::vector<char> recomputed =
        ctx.changed_columns.empty() ? std::vector<char>{} : recomputed_supernodes(s, ctx.changed_columns);
    const RecomputedSet recompute(recomputed);
    int code;
    if (exact_order) {
      const dense::BlasThreadLimit outer(1);
      code = run_exact_order(ctx, work, exact, schedule, nthreads, recompute);
    } else {
      CholeskyOps<T> ops(ctx, work, recompute);
      {
        const dense::BlasThreadLimit outer(1);
        code = run_parallel_schedule(ops, s, schedule);
      }
      if (code == kCholeskyNotPositiveDefinite) ctx.failed_column = ops.failed_column();
      if (code == kCholeskyOk)
        for (const auto& w : work) ctx.log_determinant += w.logdet;
    }
    chol_ops::finish_schur(ctx, code);
    if (code != kCholeskyOk) ctx.log_determinant = 0.0;
    ctx.error = code;
  } catch (const std::bad_alloc&) {
    ctx.error = kCholeskyOutOfMemory;
  } catch (...) {
    ctx.error = kCholeskyInvalidArgument;
  }
  return ctx.error;
}

template int cholesky_parallel<double>(CholeskyContext<double>&, ParallelSchedule&, bool) noexcept;
template int cholesky_parallel<std::complex<double>>(CholeskyContext<std::complex<double>>&,
                                                      ParallelSchedule&, bool) noexcept;

}  // namespace vdx::factor

int blkl_risc_vandrix_(vdx::factor::CholeskyContext<double>& ctx, vdx::factor::ParallelSchedule& s) noexcept {
  return vdx::factor::cholesky_parallel(ctx, s);
}
int ch_blkl_risc_vandrix_(vdx::factor::CholeskyContext<std::complex<double>>& ctx,
                          vdx::factor::ParallelSchedule& s) noexcept {
  return vdx::factor::cholesky_parallel(ctx, s);
}
