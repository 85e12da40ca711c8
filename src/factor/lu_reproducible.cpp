#include "factor/lu_reproducible.h"

#include <omp.h>

#include <atomic>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "dense/blas.h"
#include "factor/lu_supernode_ops.h"
#include "factor/parallel_schedule.h"
#include "factor/selective_refactor.h"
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

// The prepared form of the fixed-order schedule (parallel_schedule.h) for the domain list and
// the single-level update lists: the lists of separator supernode J and part i are those of
// LuDomainSchedule, in the same numbering.
PreparedSchedule fixed_order_tables(const LuDomainSchedule& s, const Layout& L) {
  PreparedSchedule p;
  p.kind = ScheduleKind::two_level;
  p.ndomains = L.D;
  p.firstsep = L.Ls + 1;
  p.domain_first.resize(static_cast<std::size_t>(L.D));
  p.domain_last.resize(static_cast<std::size_t>(L.D));
  for (int d = 1; d <= L.D; ++d) {
    p.domain_first[static_cast<std::size_t>(d - 1)] = pair_first(s, d);
    p.domain_last[static_cast<std::size_t>(d - 1)] = pair_last(s, d);
  }
  p.ptr = s.update_ptr;
  p.list = s.update_list;
  p.rows = s.update_rows;
  return p;
}

// The operations of the fixed-order schedule over the LU supernode operations: a domain
// target takes sources of up to kDomainIndexedColumns columns column by column, a separator
// target those of kSeparatorIndexedColumns. The first failure is kept with its supernode. A
// supernode that a selective refactorization leaves alone is neither loaded, updated nor
// factored: it keeps the values of the previous factorization in the same order, which are
// those the fixed order gives for its unchanged subtree.
template <class T>
class FixedOrderOps {
 public:
  using Work = LuThreadSlices<T>;

  FixedOrderOps(LuSequentialContext<T>& c, std::vector<Work>& work, const Layout& L, RecomputedSet recompute)
      : ops_(c), work_(work), Ls_(L.Ls), recompute_(recompute) {}

  Work& work(int t) noexcept { return work_[static_cast<std::size_t>(t)]; }
  int load(int J) noexcept { return recompute_.recompute(J) ? note(ops_.load(ops_.node(J)), J) : kLuOk; }
  void begin(int J, Work& w) noexcept {
    const Node<T> b = ops_.node(J);
    relative_index_map(b.nr, b.rows, w.indmap);
  }
  int apply(int K, int R, int J, Work& w, int& d) noexcept {
    const int indexed = J <= Ls_ ? kDomainIndexedColumns : kSeparatorIndexedColumns;
    return note(ops_.apply(ops_.node(J), K, R, indexed, w, d, recompute_.recompute(J)), J);
  }
  int finish(int J, Work&) noexcept {
    return recompute_.recompute(J) ? note(ops_.finish_supernode(ops_.node(J)), J) : kLuOk;
  }

  // The first failure of an operation: its code and supernode (0, 0 for none).
  int failure_code() const noexcept {
    return static_cast<int>(static_cast<std::int32_t>(first_.load(std::memory_order_acquire) & 0xffffffffu));
  }
  int failure_supernode() const noexcept { return static_cast<int>(first_.load(std::memory_order_acquire) >> 32); }

 private:
  int note(int code, int J) noexcept {
    if (code != 0) {
      const std::uint64_t packed =
          (static_cast<std::uint64_t>(static_cast<std::uint32_t>(J)) << 32) | static_cast<std::uint32_t>(code);
      std::uint64_t expected = 0;
      first_.compare_exchange_strong(expected, packed, std::memory_order_acq_rel);
    }
    return code;
  }

  lu_ops::SupernodeOps<T> ops_;
  std::vector<Work>& work_;
  const int Ls_;
  RecomputedSet recompute_;
  std::atomic<std::uint64_t> first_{0};
};

// Runs the fixed-order schedule on the slices of nproc threads. Returns the first error and
// the supernode of a failed operation.
template <class T>
int run_fixed_order_lu(LuSequentialContext<T>& c, const LuDomainSchedule& sched, const Layout& L,
                       int& failed_supernode) {
  const analysis::SymbolicFactorView& s = c.symbolic;
  const Index n = s.n;
  const int nproc = sched.nproc;
  // Per-thread slices for the nproc threads of the region, sized in 64 bits.
  const Index tmp = std::max<Index>(c.tmpsiz, 1);
  constexpr Index limit_int = std::numeric_limits<Index>::max() / static_cast<Index>(sizeof(int));
  constexpr Index limit_val = std::numeric_limits<Index>::max() / static_cast<Index>(sizeof(T));
  if (n > limit_int / nproc || tmp > limit_val / nproc) throw std::bad_alloc();
  std::vector<int> indmap(static_cast<std::size_t>(n * nproc), 0), relind(static_cast<std::size_t>(n * nproc), 0);
  std::vector<T> temp(static_cast<std::size_t>(tmp * nproc), T{});
  std::vector<LuThreadSlices<T>> work;
  work.reserve(static_cast<std::size_t>(nproc));
  for (int t = 0; t < nproc; ++t) {
    const auto nt = static_cast<std::size_t>(t);
    work.push_back({indmap.data() + nt * static_cast<std::size_t>(n), relind.data() + nt * static_cast<std::size_t>(n),
                    temp.data() + nt * static_cast<std::size_t>(tmp), static_cast<Index>(c.tmpsiz)});
  }
  // Selective refactorization: the supernodes left alone keep their perturbation counts.
  const std::vector<char> recomputed =
      c.changed_columns.empty() ? std::vector<char>{} : recomputed_supernodes(s, c.changed_columns);
  const RecomputedSet recompute(recomputed);
  for (int J = 1; J <= s.nsuper; ++J)
    if (recompute.recompute(J)) c.pivot[static_cast<std::size_t>(n + J - 1)] = 0;
  const PreparedSchedule p = fixed_order_tables(sched, L);
  FixedOrderOps<T> ops(c, work, L, recompute);
  const ParallelSchedule no_hooks;
  int code;
  {
    // BLAS on one thread inside the region: the threads inherit the setting.
    const dense::BlasThreadLimit one_thread(1);
    code = run_fixed_order(ops, s, p, nproc, no_hooks);
  }
  if (code != 0 && ops.failure_code() == code) failed_supernode = ops.failure_supernode();
  return code;
}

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
    int failed_supernode = 0;
    code = run_fixed_order_lu(ctx, schedule, L, failed_supernode);
    ctx.failed_supernode = failed_supernode;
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
