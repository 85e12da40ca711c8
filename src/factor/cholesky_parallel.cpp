// Parallel supernodal Cholesky (see cholesky_parallel.h).
#include "factor/cholesky_parallel.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <new>
#include <vector>

#include "dense/blas.h"
#include "factor/cholesky_supernode_ops.h"

namespace vdx::factor {
namespace {

template <class T>
struct CholeskyThreadWork {
  std::vector<int> indmap, relind;
  std::vector<T> temp;
  double logdet = 0.0;
};

// The operations of the schedules (parallel_schedule.h) over the supernode operations that
// every Cholesky schedule shares (cholesky_supernode_ops.h).
template <class T>
class CholeskyOps {
 public:
  using Work = CholeskyThreadWork<T>;

  CholeskyOps(CholeskyContext<T>& ctx, std::vector<Work>& work)
      : c_(ctx), ops_(ctx), work_(work) {}

  Work& work(int t) noexcept { return work_[static_cast<std::size_t>(t)]; }
  int failed_column() const noexcept { return failed_column_.load(std::memory_order_relaxed); }

  int load(int J) noexcept { return ops_.load(J); }

  void begin(int J, Work& w) noexcept { ops_.begin(J, w.indmap.data()); }

  // A_J := A_J - L_K(K's last m rows) L_K(those rows inside J)^H.
  int apply(int K, int m, int J, Work& w, int& q) noexcept {
    const chol_ops::CholeskyThreadSlices<T> slices{w.indmap.data(), w.relind.data(), w.temp.data(),
                                                   static_cast<std::int64_t>(w.temp.size())};
    return ops_.apply(K, m, J, ops_.factored(K), slices, q);
  }

  // The first failing column of all threads wins the record.
  int finish(int J, Work& w) noexcept {
    int column = 0;
    const int code = ops_.finish(J, c_.compute_log_determinant ? &w.logdet : nullptr, column);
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
  std::atomic<int> failed_column_{0};
};

}  // namespace

template <class T>
int cholesky_parallel(CholeskyContext<T>& ctx, ParallelSchedule& schedule) noexcept {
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
    const int nthreads = std::max(schedule.nthreads, 1);
    schedule.nthreads = nthreads;
    const std::int64_t per_thread = std::max<std::int64_t>(tmpsiz, 1);
    if (per_thread > std::numeric_limits<std::int64_t>::max() / nthreads / static_cast<std::int64_t>(sizeof(T)))
      return ctx.error = kCholeskyOutOfMemory;
    if (schedule.fail_allocation) throw std::bad_alloc();
    std::vector<CholeskyThreadWork<T>> work(static_cast<std::size_t>(nthreads));
    if (!for_each_thread_slot(nthreads, [&](int t) {
          CholeskyThreadWork<T>& w = work[static_cast<std::size_t>(t)];
          w.indmap.assign(static_cast<std::size_t>(s.n), 0);
          w.relind.assign(static_cast<std::size_t>(s.n), 0);
          w.temp.assign(static_cast<std::size_t>(per_thread), T{});
        }))
      throw std::bad_alloc();
    CholeskyOps<T> ops(ctx, work);
    int code;
    {
      const dense::BlasThreadLimit outer(1);
      code = run_parallel_schedule(ops, s, schedule);
    }
    if (code == kCholeskyNotPositiveDefinite) ctx.failed_column = ops.failed_column();
    if (code == kCholeskyOk)
      for (const auto& w : work) ctx.log_determinant += w.logdet;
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

template int cholesky_parallel<double>(CholeskyContext<double>&, ParallelSchedule&) noexcept;
template int cholesky_parallel<std::complex<double>>(CholeskyContext<std::complex<double>>&,
                                                      ParallelSchedule&) noexcept;

}  // namespace vdx::factor

int blkl_risc_vandrix_(vdx::factor::CholeskyContext<double>& ctx, vdx::factor::ParallelSchedule& s) noexcept {
  return vdx::factor::cholesky_parallel(ctx, s);
}
int ch_blkl_risc_vandrix_(vdx::factor::CholeskyContext<std::complex<double>>& ctx,
                          vdx::factor::ParallelSchedule& s) noexcept {
  return vdx::factor::cholesky_parallel(ctx, s);
}
