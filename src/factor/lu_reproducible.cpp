#include "factor/lu_reproducible.h"

#include <omp.h>

#include <atomic>
#include <limits>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "dense/blas.h"
#include "factor/lu_supernode_ops.h"
#include "factor/update_kernels.h"

namespace vdx::factor {
namespace {

using lu_ops::LuThreadSlices;
using lu_ops::Node;
using Index = std::int64_t;

// Sources of at most this many columns go column by column through the indexed kernel: in
// the domain phase up to three, in the separator phases only one. Fixed, since the form of
// each update is part of what makes the sums reproducible.
constexpr int kDomainIndexedColumns = 3;
constexpr int kSeparatorIndexedColumns = 1;

// The derived layout: Ls the last domain supernode, separator supernodes Ls+1 .. nsuper.
struct Layout {
  int D = 0;
  int Ls = 0;
  int nsep = 0;
  int firstsepcol = 0;  // first column of the separator (n + 1 without one)
};

// Pair d (1-based) of the domain list.
inline int pair_first(const LuDomainSchedule& s, int d) { return s.ddist[static_cast<std::size_t>(2 * d - 2)]; }
inline int pair_last(const LuDomainSchedule& s, int d) { return s.ddist[static_cast<std::size_t>(2 * d - 1)]; }

bool layout_of(const analysis::SymbolicFactorView& f, const LuDomainSchedule& s, Layout& out) {
  const int D = s.ndomains;
  if (D < 1 || s.nproc < 1) return false;
  if (static_cast<Index>(s.ddist.size()) < 2 * (static_cast<Index>(D) + 1)) return false;
  // The domains cover 1 .. Ls in order; an empty one is any pair with first > last.
  int next = 1;
  for (int d = 1; d <= D; ++d) {
    const int first = pair_first(s, d), last = pair_last(s, d);
    if (first > last) continue;
    if (first != next || last > f.nsuper) return false;
    next = last + 1;
  }
  const int Ls = next - 1;
  // The update tables count the separator from the last entry of pair D.
  if (pair_last(s, D) != Ls) return false;
  out.D = D;
  out.Ls = Ls;
  out.nsep = f.nsuper - Ls;
  out.firstsepcol = Ls < f.nsuper ? f.xsuper[static_cast<std::size_t>(Ls)] : f.n + 1;
  return true;
}

// The domain of supernode J (0 for a separator supernode), by a table built once.
std::vector<int> domain_of_supernodes(const analysis::SymbolicFactorView& f, const LuDomainSchedule& s,
                                      const Layout& L) {
  std::vector<int> dom(static_cast<std::size_t>(f.nsuper) + 1, 0);
  for (int d = 1; d <= L.D; ++d)
    for (int J = pair_first(s, d); J <= pair_last(s, d); ++J) dom[static_cast<std::size_t>(J)] = d;
  return dom;
}

// Spin wait: pause for a few turns, then yield the processor each turn.
inline void relax(int turn) {
  if (turn < 64) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  } else {
    std::this_thread::yield();
  }
}

template <class T>
class ReproducibleDriver {
 public:
  ReproducibleDriver(LuSequentialContext<T>& c, const LuDomainSchedule& s, const Layout& L)
      : c_(c), s_(c.symbolic), sched_(s), L_(L), ops_(c), n_(s_.n), nproc_(s.nproc),
        domain_done_(static_cast<std::size_t>(L.D)), sep_finished_(static_cast<std::size_t>(L.nsep)) {
    // Per-thread slices for the nproc threads of each region, sized in 64 bits.
    const Index per_thread_int = n_;
    const Index tmp = std::max<Index>(c.tmpsiz, 1);
    constexpr Index limit_int = std::numeric_limits<Index>::max() / static_cast<Index>(sizeof(int));
    constexpr Index limit_val = std::numeric_limits<Index>::max() / static_cast<Index>(sizeof(T));
    if (per_thread_int > limit_int / nproc_ || tmp > limit_val / nproc_) throw std::bad_alloc();
    indmap_.assign(static_cast<std::size_t>(per_thread_int * nproc_), 0);
    relind_.assign(static_cast<std::size_t>(per_thread_int * nproc_), 0);
    temp_.assign(static_cast<std::size_t>(tmp * nproc_), T{});
    link_.assign(static_cast<std::size_t>(n_), 0);
    length_.assign(static_cast<std::size_t>(s_.nsuper), 0);
    for (auto& m : domain_done_) m.store(0, std::memory_order_relaxed);
    for (auto& m : sep_finished_) m.store(0, std::memory_order_relaxed);
  }

  int run() {
    for (int J = 1; J <= s_.nsuper; ++J) c_.pivot[static_cast<std::size_t>(n_ + J - 1)] = 0;
    domain_region();
    separator_region();
    return error_.load(std::memory_order_acquire);
  }

  int failed_supernode() const { return failed_supernode_.load(std::memory_order_relaxed); }

 private:
  // --- Shared error flag: the first error wins -------------------------------------------
  void fail(int code, int J) {
    int expected = 0;
    if (error_.compare_exchange_strong(expected, code, std::memory_order_acq_rel))
      failed_supernode_.store(J, std::memory_order_relaxed);
  }
  bool failed() const { return error_.load(std::memory_order_relaxed) != 0; }

  // Waits until `mark` is set (true) or an error is recorded (false). The acquire load
  // orders the finished block's writes before this thread's reads of it.
  bool wait_for(const std::atomic<int>& mark) const {
    for (int turn = 0;; ++turn) {
      if (mark.load(std::memory_order_acquire) != 0) return true;
      if (failed()) return false;
      relax(turn);
    }
  }

  // Slice t (0-based) of the per-thread work. Every region runs num_threads(nproc), so its
  // team never has more than the nproc threads the slices exist for.
  LuThreadSlices<T> slices(int t) {
    const auto nt = static_cast<std::size_t>(t);
    const std::size_t tmp = temp_.size() / static_cast<std::size_t>(nproc_);
    return {indmap_.data() + nt * static_cast<std::size_t>(n_), relind_.data() + nt * static_cast<std::size_t>(n_),
            temp_.data() + nt * tmp, static_cast<Index>(c_.tmpsiz)};
  }

  // The thread's number in its region, in order of arrival.
  int draw_thread_number(int& counter) {
    int t;
#pragma omp critical(latch_blklu_risc0)
    t = counter++;
    return t;
  }

  int& link(int col) { return link_[static_cast<std::size_t>(col - 1)]; }

  // Links source K (first column kf) into the list of the supernode of `row` when that
  // supernode lies in a domain; a separator target takes K through the fixed lists.
  void forward(int kf, int row) {
    const int target = ops_.first_column(ops_.snode(row));
    if (target >= L_.firstsepcol) return;
    link(kf) = link(target);
    link(target) = kf;
  }

  // The list of separator supernode J and part i (1-based): its entries [begin, end) of
  // update_list / update_rows, 0-based.
  std::pair<Index, Index> list(int J, int i) const {
    const Index k = static_cast<Index>(J - L_.Ls - 1) * (L_.D + 1) + (i - 1);
    return {sched_.update_ptr[static_cast<std::size_t>(k)] - 1, sched_.update_ptr[static_cast<std::size_t>(k + 1)] - 1};
  }

  // --- Domain region ------------------------------------------------------------------------
  void domain_region() {
    int counter = 0;
    std::atomic<int> next_separator{0};
#pragma omp parallel num_threads(nproc_)
    {
      const dense::BlasThreadLimit one_thread(1);
      const int t = draw_thread_number(counter);
      const LuThreadSlices<T> w = slices(t);
      // Load phase: every separator supernode receives the matrix entries before any
      // domain contributes to it.
#pragma omp for schedule(dynamic, 1)
      for (int J = L_.Ls + 1; J <= s_.nsuper; ++J)
        if (const int code = ops_.load(ops_.node(J))) fail(code, J);
      // Domain phase: one domain per thread at a time.
#pragma omp for schedule(monotonic : dynamic, 1) nowait
      for (int d = 1; d <= L_.D; ++d) factor_domain(d, w);
      // Pre-update phase: every domain has been handed out; each separator supernode takes
      // the contributions of domains 1 .. D in this order from one thread.
      while (!failed()) {
        const int k = next_separator.fetch_add(1, std::memory_order_relaxed);
        if (k >= L_.nsep) break;
        pre_update(L_.Ls + 1 + k, w);
      }
    }
  }

  // Factors the supernodes of domain d in increasing order with the sequential algorithm.
  void factor_domain(int d, const LuThreadSlices<T>& w) {
    const int first = pair_first(sched_, d), last = pair_last(sched_, d);
    for (int J = first; J <= last; ++J) {
      // A failure elsewhere: the rest of the domain is skipped (nothing waits for it then).
      if (failed()) break;
      const Node<T> b = ops_.node(J);
      if (const int code = ops_.load(b)) return fail(code, J);
      relative_index_map(b.nr, b.rows, w.indmap);
      const int nmod = s_.nmod[static_cast<std::size_t>(J - 1)];
      for (int m = 0; m < nmod; ++m) {
        const int kf = link(b.fst);
        if (kf == 0) return fail(kLuInvalidArgument, J);  // fewer pending sources than nmod
        link(b.fst) = link(kf);
        if (failed()) return;
        const int K = ops_.snode(kf);
        const int len = length_[static_cast<std::size_t>(K - 1)];
        int ncol = 0;
        if (const int code = ops_.apply(b, K, len, kDomainIndexedColumns, w, ncol)) return fail(code, J);
        length_[static_cast<std::size_t>(K - 1)] = len - ncol;
        if (ncol < len) {
          const Node<T> k = ops_.node(K);
          forward(kf, k.rows[k.nr - len + ncol]);
        }
      }
      if (const int code = ops_.finish_supernode(b)) return fail(code, J);
      if (b.nc < b.nr) {
        length_[static_cast<std::size_t>(J - 1)] = b.nr - b.nc;
        forward(b.fst, b.rows[b.nc]);
      } else {
        length_[static_cast<std::size_t>(J - 1)] = 0;
      }
    }
    domain_done_[static_cast<std::size_t>(d - 1)].store(1, std::memory_order_release);
  }

  // Separator supernode J receives the contributions of every domain, domain by domain,
  // each list in increasing source order.
  void pre_update(int J, const LuThreadSlices<T>& w) {
    const Node<T> b = ops_.node(J);
    relative_index_map(b.nr, b.rows, w.indmap);
    for (int i = 1; i <= L_.D; ++i) {
      if (!wait_for(domain_done_[static_cast<std::size_t>(i - 1)])) return;
      const auto [begin, end] = list(J, i);
      for (Index q = begin; q < end; ++q) {
        const int S = sched_.update_list[static_cast<std::size_t>(q)];
        const int len = sched_.update_rows[static_cast<std::size_t>(q)];
        int ncol = 0;
        if (const int code = ops_.apply(b, S, len, kSeparatorIndexedColumns, w, ncol)) return fail(code, J);
      }
    }
  }

  // --- Separator region ---------------------------------------------------------------------
  void separator_region() {
    if (L_.nsep == 0 || failed()) return;
    int counter = 0;
#pragma omp parallel num_threads(nproc_)
    {
      const dense::BlasThreadLimit one_thread(1);
      const int t = draw_thread_number(counter);
      const LuThreadSlices<T> w = slices(t);
      // Increasing order: a thread holding J waits only for sources below J, so the oldest
      // unfinished supernode can always proceed.
#pragma omp for schedule(monotonic : dynamic, 1)
      for (int J = L_.Ls + 1; J <= s_.nsuper; ++J) separator_supernode(J, w);
    }
  }

  void separator_supernode(int J, const LuThreadSlices<T>& w) {
    if (failed()) return;
    const Node<T> b = ops_.node(J);
    relative_index_map(b.nr, b.rows, w.indmap);
    const auto [begin, end] = list(J, L_.D + 1);
    for (Index q = begin; q < end; ++q) {
      const int S = sched_.update_list[static_cast<std::size_t>(q)];
      const int len = sched_.update_rows[static_cast<std::size_t>(q)];
      if (!wait_for(sep_finished_[static_cast<std::size_t>(S - L_.Ls - 1)])) return;
      int ncol = 0;
      if (const int code = ops_.apply(b, S, len, kSeparatorIndexedColumns, w, ncol)) return fail(code, J);
    }
    // A block whose contributions may be incomplete is never factored.
    if (failed()) return;
    if (const int code = ops_.finish_supernode(b)) return fail(code, J);
    sep_finished_[static_cast<std::size_t>(J - L_.Ls - 1)].store(1, std::memory_order_release);
  }

  LuSequentialContext<T>& c_;
  const analysis::SymbolicFactorView& s_;
  const LuDomainSchedule& sched_;
  const Layout L_;
  lu_ops::SupernodeOps<T> ops_;
  const int n_, nproc_;
  std::vector<int> indmap_, relind_, link_, length_;
  std::vector<T> temp_;
  std::vector<std::atomic<int>> domain_done_;   // domain d finished (release)
  std::vector<std::atomic<int>> sep_finished_;  // separator supernode factored (release)
  std::atomic<int> error_{0};
  std::atomic<int> failed_supernode_{0};
};

}  // namespace

int lu_domain_schedule_check(const analysis::SymbolicFactorView& f, const LuDomainSchedule& s) noexcept {
  Layout L;
  if (f.nsuper < 1 || !layout_of(f, s, L)) return kLuInvalidArgument;
  try {
    const std::vector<int> dom = domain_of_supernodes(f, s, L);
    // A domain supernode updates only supernodes of its own domain and the separator.
    for (int J = 1; J <= L.Ls; ++J) {
      const int d = dom[static_cast<std::size_t>(J)];
      if (d == 0) return kLuInvalidArgument;
      const auto rows = f.rows(J);
      for (std::size_t p = static_cast<std::size_t>(f.columns(J)); p < rows.size(); ++p) {
        const int T = f.snode[static_cast<std::size_t>(rows[p] - 1)];
        if (T <= L.Ls && dom[static_cast<std::size_t>(T)] != d) return kLuInvalidArgument;
      }
    }
    // The lists.
    const Index lists = static_cast<Index>(L.D + 1) * L.nsep;
    if (static_cast<Index>(s.update_ptr.size()) < lists + 1 || s.update_ptr[0] != 1) return kLuInvalidArgument;
    const Index entries = s.update_ptr[static_cast<std::size_t>(lists)] - 1;
    if (entries > static_cast<Index>(s.update_list.size()) || entries > static_cast<Index>(s.update_rows.size()))
      return kLuInvalidArgument;
    for (Index k = 0; k < lists; ++k)
      if (s.update_ptr[static_cast<std::size_t>(k + 1)] < s.update_ptr[static_cast<std::size_t>(k)]) return kLuInvalidArgument;
    for (int J = L.Ls + 1; J <= f.nsuper; ++J) {
      for (int i = 1; i <= L.D + 1; ++i) {
        const Index k = static_cast<Index>(J - L.Ls - 1) * (L.D + 1) + (i - 1);
        const Index begin = s.update_ptr[static_cast<std::size_t>(k)] - 1;
        const Index end = s.update_ptr[static_cast<std::size_t>(k + 1)] - 1;
        for (Index q = begin; q < end; ++q) {
          const int S = s.update_list[static_cast<std::size_t>(q)];
          const int len = s.update_rows[static_cast<std::size_t>(q)];
          if (S < 1 || S >= J) return kLuInvalidArgument;
          if (i <= L.D ? dom[static_cast<std::size_t>(S)] != i : S <= L.Ls) return kLuInvalidArgument;
          const Index off = f.row_count(S) - f.columns(S);
          if (len < 1 || len > off) return kLuInvalidArgument;
          // The first of the source's last len rows lies in J.
          const auto rows = f.rows(S);
          if (f.snode[static_cast<std::size_t>(rows[rows.size() - static_cast<std::size_t>(len)] - 1)] != J)
            return kLuInvalidArgument;
        }
      }
    }
  } catch (const std::bad_alloc&) {
    return kLuOutOfMemory;
  }
  return kLuOk;
}

bool lu_domain_schedule_consistent(const analysis::SymbolicFactorView& f, const LuDomainSchedule& s) noexcept {
  return lu_domain_schedule_check(f, s) == kLuOk;
}

template <class T>
int lu_factorize_reproducible(LuSequentialContext<T>& ctx, const LuDomainSchedule& schedule) noexcept {
  lu_ops::reset_results(ctx);
  if (!lu_ops::inputs_consistent(ctx)) return ctx.error = kLuInvalidArgument;
  const auto& s = ctx.symbolic;
  if (s.n == 0) return kLuOk;
  Layout L;
  if (!layout_of(s, schedule, L)) return ctx.error = kLuInvalidArgument;
  if (const int rc = lu_domain_schedule_check(s, schedule); rc != kLuOk) return ctx.error = rc;
  int code = kLuOk;
  try {
    ReproducibleDriver<T> driver(ctx, schedule, L);
    code = driver.run();
    ctx.failed_supernode = driver.failed_supernode();
  } catch (const std::bad_alloc&) {
    return ctx.error = kLuOutOfMemory;
  }
  lu_ops::finish_totals(ctx, code);
  return code;
}

template int lu_factorize_reproducible<double>(LuSequentialContext<double>&, const LuDomainSchedule&) noexcept;
template int lu_factorize_reproducible<float>(LuSequentialContext<float>&, const LuDomainSchedule&) noexcept;
template int lu_factorize_reproducible<std::complex<double>>(LuSequentialContext<std::complex<double>>&,
                                                             const LuDomainSchedule&) noexcept;

}  // namespace vdx::factor

int blklu_exact_vandrix_(vdx::factor::LuSequentialContext<double>& ctx,
                         const vdx::factor::LuDomainSchedule& schedule) noexcept {
  ctx.complete_pivoting = false;
  return vdx::factor::lu_factorize_reproducible(ctx, schedule);
}

int blklu_unsym_exact_vandrix_(vdx::factor::LuSequentialContext<double>& ctx,
                               const vdx::factor::LuDomainSchedule& schedule) noexcept {
  ctx.complete_pivoting = true;
  return vdx::factor::lu_factorize_reproducible(ctx, schedule);
}

int c_blklu_exact_vandrix_(vdx::factor::LuSequentialContext<std::complex<double>>& ctx,
                           const vdx::factor::LuDomainSchedule& schedule) noexcept {
  ctx.complete_pivoting = false;
  return vdx::factor::lu_factorize_reproducible(ctx, schedule);
}

int c_blklu_unsym_exact_vandrix_(vdx::factor::LuSequentialContext<std::complex<double>>& ctx,
                                 const vdx::factor::LuDomainSchedule& schedule) noexcept {
  ctx.complete_pivoting = true;
  return vdx::factor::lu_factorize_reproducible(ctx, schedule);
}

int blklu_32_exact_vandrix_(vdx::factor::LuSequentialContext<float>& ctx,
                            const vdx::factor::LuDomainSchedule& schedule) noexcept {
  ctx.complete_pivoting = false;
  return vdx::factor::lu_factorize_reproducible(ctx, schedule);
}

int blklu_32_unsym_exact_vandrix_(vdx::factor::LuSequentialContext<float>& ctx,
                                  const vdx::factor::LuDomainSchedule& schedule) noexcept {
  ctx.complete_pivoting = true;
  return vdx::factor::lu_factorize_reproducible(ctx, schedule);
}
