// The parallel LDL^T driver (see ldlt_parallel.h).
#include "ldlt/ldlt_parallel.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>
#include <optional>
#include <vector>

#include "dense/blas.h"
#include "ldlt/ldlt_steps.h"

namespace vdx::ldlt {
namespace {

// The operations on one supernode (factor/parallel_schedule.h) for the LDL^T factorization.
template <class T, class Symmetry>
class LdltOps {
 public:
  using Work = LdltSupernodeSteps<T, Symmetry>;

  LdltOps(std::vector<Work>& work, std::vector<SupernodeStatistics>& statistics)
      : work_(work), statistics_(statistics) {}

  Work& work(int t) noexcept { return work_[static_cast<std::size_t>(t)]; }

  // Called by the thread that runs J; its own slices serve the load.
  int load(int J) noexcept {
    const int t = omp_get_thread_num();
    if (t < 0 || t >= static_cast<int>(work_.size())) return note(kLdltInvalidInput, J);
    return note(work_[static_cast<std::size_t>(t)].load(J), J);
  }
  void begin(int J, Work& w) noexcept { w.begin(J); }
  int apply(int K, int R, int J, Work& w, int& d) noexcept { return note(w.apply(K, R, J, d), J); }
  // J's statistics go to J's own entry: one writer per entry, summed after the region.
  int finish(int J, Work& w) noexcept {
    return note(w.finish(J, statistics_[static_cast<std::size_t>(J - 1)]), J);
  }

  // The first failure recorded by an operation: its code and supernode (0, 0 for none).
  int failure_code() const noexcept {
    return static_cast<int>(static_cast<std::int32_t>(first_.load(std::memory_order_acquire) & 0xffffffffu));
  }
  int failure_supernode() const noexcept {
    return static_cast<int>(first_.load(std::memory_order_acquire) >> 32);
  }

 private:
  int note(int code, int J) noexcept {
    if (code != 0) {
      const std::uint64_t packed = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(J)) << 32) |
                                   static_cast<std::uint32_t>(code);
      std::uint64_t expected = 0;
      first_.compare_exchange_strong(expected, packed, std::memory_order_acq_rel);
    }
    return code;
  }

  std::vector<Work>& work_;
  std::vector<SupernodeStatistics>& statistics_;
  std::atomic<std::uint64_t> first_{0};
};

// Entries of the trailing Schur supernodes (their lower trapezoids), in 64 bits.
std::int64_t schur_entry_count(const analysis::SymbolicFactorView& s, int nschur) noexcept {
  if (nschur < 1 || nschur > s.n) return 0;
  std::int64_t total = 0;
  for (int J = 1; J <= s.nsuper; ++J) {
    if (s.xsuper[static_cast<std::size_t>(J)] - 1 <= s.n - nschur) continue;
    const std::int64_t nc = s.xsuper[static_cast<std::size_t>(J)] - s.xsuper[static_cast<std::size_t>(J - 1)];
    const std::int64_t nr = s.xlindx[static_cast<std::size_t>(J)] - s.xlindx[static_cast<std::size_t>(J - 1)];
    total += nc * nr - nc * (nc - 1) / 2;
  }
  return total;
}

template <class T, class Symmetry>
int run(LdltContext<T>& ctx, factor::ParallelSchedule& schedule, bool exact_order) {
  const auto& s = ctx.symbolic;
  if (!LdltSupernodeSteps<T, Symmetry>::consistent(ctx)) return kLdltInvalidInput;
  const int nschur = (ctx.nschur >= 1 && ctx.nschur <= s.n) ? ctx.nschur : 0;
  if (!factor::schedule_symbolic_consistent(s, nschur, false)) return kLdltInvalidInput;
  // The Schur block's entries do not depend on the factorization: counted also after a failure.
  ctx.schur_entries = schur_entry_count(s, nschur);
  if (s.n == 0) return kLdltOk;
  const std::int64_t tmpsiz = ctx.tmpsiz > 0 ? ctx.tmpsiz : ldlt_work_size(s);
  const int nthreads = std::max(schedule.nthreads, 1);
  schedule.nthreads = nthreads;

  // Per-thread slices, sized for exactly the team the region runs on.
  if (schedule.fail_allocation) throw std::bad_alloc();
  // Each thread builds its own slices (their first touch), then the team's list takes them.
  std::vector<std::optional<LdltSupernodeSteps<T, Symmetry>>> made(static_cast<std::size_t>(nthreads));
  if (!factor::for_each_thread_slot(nthreads, [&](int t) { made[static_cast<std::size_t>(t)].emplace(ctx, tmpsiz); }))
    throw std::bad_alloc();
  std::vector<LdltSupernodeSteps<T, Symmetry>> work;
  work.reserve(static_cast<std::size_t>(nthreads));
  for (auto& m : made) work.push_back(std::move(*m));
  made.clear();
  std::vector<SupernodeStatistics> statistics(static_cast<std::size_t>(s.nsuper));

  LdltOps<T, Symmetry> ops(work, statistics);
  int code;
  {
    const dense::BlasThreadLimit serial(1);
    if (exact_order) {
      // The reproducible form needs the two-level split; without one the dataflow runs.
      factor::PreparedSchedule p;
      code = factor::prepare_schedule(s, schedule, p);
      if (code == kLdltOk) {
        schedule.used = p.kind;
        schedule.derived_tables = p.derived;
        code = p.kind == factor::ScheduleKind::two_level ? factor::run_fixed_order(ops, s, p, nthreads, schedule)
                                                         : factor::run_dataflow(ops, s, p, nthreads, schedule);
      }
    } else {
      code = factor::run_parallel_schedule(ops, s, schedule);
    }
  }

  // Totals in supernode order; after a failure they cover the factored supernodes.
  for (const SupernodeStatistics& st : statistics) {
    ctx.perturbed_pivots += st.perturbed;
    ctx.positive_pivots += st.positive;
    ctx.negative_pivots += st.negative;
    ctx.log_determinant += st.log_determinant;
  }
  if (code != kLdltOk && ops.failure_code() == code) ctx.failed_supernode = ops.failure_supernode();
  return code;
}

}  // namespace

template <class T, class Symmetry>
int ldlt_factorize_parallel(LdltContext<T>& ctx, factor::ParallelSchedule& schedule, bool exact_order) noexcept {
  ctx.error = kLdltOk;
  ctx.failed_supernode = 0;
  ctx.perturbed_pivots = ctx.positive_pivots = ctx.negative_pivots = 0;
  ctx.log_determinant = 0.0;
  ctx.schur_entries = 0;
  schedule.used = factor::ScheduleKind::none;
  schedule.derived_tables = false;
  int code;
  try {
    code = run<T, Symmetry>(ctx, schedule, exact_order);
  } catch (const std::bad_alloc&) {
    code = kLdltOutOfMemory;
  } catch (...) {
    code = kLdltOutOfMemory;  // a length error of a work allocation
  }
  // The schedule's own codes coincide with the driver's (-3 inconsistent tables, -4 memory).
  ctx.error = code;
  return ctx.error;
}

#define VANDRIX_LDLT_PARALLEL_INSTANTIATE_(T, S) \
  template int ldlt_factorize_parallel<T, S>(LdltContext<T>&, factor::ParallelSchedule&, bool) noexcept;
VANDRIX_SYMMETRIC_KIND_PAIRS(VANDRIX_LDLT_PARALLEL_INSTANTIATE_)
#undef VANDRIX_LDLT_PARALLEL_INSTANTIATE_

}  // namespace vdx::ldlt

int blkldl_risc_vandrix_(vdx::ldlt::LdltContext<double>& ctx, vdx::factor::ParallelSchedule& s) noexcept {
  return vdx::ldlt::ldlt_factorize_parallel<double, vdx::dense::Symmetric>(ctx, s);
}
int blkldl_32_risc_vandrix_(vdx::ldlt::LdltContext<float>& ctx, vdx::factor::ParallelSchedule& s) noexcept {
  return vdx::ldlt::ldlt_factorize_parallel<float, vdx::dense::Symmetric>(ctx, s);
}
int c_blkldl_risc_vandrix_(vdx::ldlt::LdltContext<std::complex<double>>& ctx,
                           vdx::factor::ParallelSchedule& s) noexcept {
  return vdx::ldlt::ldlt_factorize_parallel<std::complex<double>, vdx::dense::Symmetric>(ctx, s);
}
int ch_blkldl_risc_vandrix_(vdx::ldlt::LdltContext<std::complex<double>>& ctx,
                            vdx::factor::ParallelSchedule& s) noexcept {
  return vdx::ldlt::ldlt_factorize_parallel<std::complex<double>, vdx::dense::Hermitian>(ctx, s);
}
int blkldl_exact_vandrix_(vdx::ldlt::LdltContext<double>& ctx, vdx::factor::ParallelSchedule& s) noexcept {
  return vdx::ldlt::ldlt_factorize_parallel<double, vdx::dense::Symmetric>(ctx, s, true);
}
int blkldl_32_exact_vandrix_(vdx::ldlt::LdltContext<float>& ctx, vdx::factor::ParallelSchedule& s) noexcept {
  return vdx::ldlt::ldlt_factorize_parallel<float, vdx::dense::Symmetric>(ctx, s, true);
}
int c_blkldl_exact_vandrix_(vdx::ldlt::LdltContext<std::complex<double>>& ctx,
                            vdx::factor::ParallelSchedule& s) noexcept {
  return vdx::ldlt::ldlt_factorize_parallel<std::complex<double>, vdx::dense::Symmetric>(ctx, s, true);
}
int ch_blkldl_exact_vandrix_(vdx::ldlt::LdltContext<std::complex<double>>& ctx,
                             vdx::factor::ParallelSchedule& s) noexcept {
  return vdx::ldlt::ldlt_factorize_parallel<std::complex<double>, vdx::dense::Hermitian>(ctx, s, true);
}
