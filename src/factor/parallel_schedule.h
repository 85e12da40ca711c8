// The parallel schedules of the supernodal factorizations, written once over the operations
// on one supernode, so that the LU (every scalar type) and the Cholesky factorizations are
// instantiations of the same engines.
//
// The operations (an `Ops` type) that a factorization supplies:
//   Work& work(int t)                          the slices of thread t (0-based)
//   int load(int J)                            clear J's blocks and load the matrix entries
//   void begin(int J, Work&)                   relative index map of J's rows in the slice
//   int apply(int K, int R, int J, Work&, int& d)
//                                              source K, whose last R rows start inside J,
//                                              updates J; d := how many of those R rows are
//                                              columns of J (a source in the trailing Schur
//                                              block applies nothing but still yields d)
//   int finish(int J, Work&)                   J's diagonal step (nothing in the Schur block)
// Each returns 0 or the factorization's error code.
//
// Two schedules, and the fixed-order form of the second (run_fixed_order):
//
//   dataflow   every supernode is a task. Tasks are handed out one at a time, in the order
//              of a topological task list (every supernode after all of its sources), by an
//              atomic counter. A task loads its supernode, consumes its update queue in
//              arrival order (a spin wait on the next slot), factors it and posts itself into
//              the queues of its targets. Because the hand-out is in order, the earliest
//              unfinished task has all of its sources finished: no deadlock for any number of
//              threads, one included.
//   two-level  the analysis split the supernodes into D domains (contiguous ranges, each a
//              union of subtrees) and one separator at the end. All separator supernodes are
//              loaded first (then a barrier); domains are handed out one at a time and each
//              is factored by the thread that takes it with the left-looking link-list
//              algorithm, publishing after each supernode how far it has come; a thread that
//              finds no further domain turns to the separator at once. Separator supernodes
//              are claimed from a cyclic cursor; a claimed supernode applies the updates of
//              its per-part lists as far as their sources are finished (its index map built
//              only once one of them is ready), is given back when a source is not finished
//              yet (its list cursors keep what was applied), and is factored once every
//              update is in. Domain threads never wait, separator threads never hold a claim
//              while waiting: no deadlock either.
//
// Threads: every region runs on exactly `nthreads` threads (num_threads); thread t works only
// in slice t, and a team larger than the slices (impossible with num_threads, but checked)
// fails with kScheduleInternal. Errors: the first error wins (an atomic compare-and-exchange
// from 0); every thread tests the flag before each task or supernode and in every spin, so a
// failure ends all threads promptly. Spin waits pause, then yield.
//
// Tables: the dataflow target lists and queue starts, and the two-level per-part lists, are
// taken from the analysis when they have the shape and content the schedule needs, and
// otherwise derived here from the symbolic factor (one pass over the row lists). A two-level
// schedule is used only when the domain list describes independent domains; otherwise the
// dataflow schedule runs. The checks of the counts, the orders and the two-level lists run on
// the call's threads; the drivers make each thread's slices on that thread
// (for_each_thread_slot), so that nothing of size n·threads is written by one thread alone.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <new>
#include <span>
#include <thread>
#include <vector>

#include <omp.h>

#include "analysis/symbolic_factor.h"

namespace vdx::factor {

// Codes of the schedule itself (the operations bring their own).
inline constexpr int kScheduleOk = 0;
inline constexpr int kScheduleInvalidArgument = -3;  // tables or symbolic data inconsistent
inline constexpr int kScheduleOutOfMemory = -4;
inline constexpr int kScheduleInternal = -3;         // a team larger than its slices

enum class ScheduleKind { none, dataflow, two_level };

// What the caller knows of the schedule: the thread count of the call, the domain count and
// the two-level switch, and the tables the analysis built (any may be empty; numbering as in
// analysis/schedules.h).
struct ParallelSchedule {
  int nthreads = 1;
  int ndomains = 1;
  bool two_level = false;
  std::span<const int> ddist;                 // domain pairs (first, last), 1-based
  std::span<const std::int64_t> queue_start;  // dataflow form: nsuper + 1
  std::span<const std::int64_t> update_ptr;   // dataflow: nsuper + 1; two-level: lists + 1
  std::span<const int> update_list;
  std::span<const int> update_rows;

  // Test hooks: the task of supernode fail_supernode fails with fail_code before it loads;
  // fail_allocation makes the allocation of the work slices fail.
  int fail_supernode = 0;
  int fail_code = 0;
  bool fail_allocation = false;

  // Result: the schedule that ran, and whether its tables were derived here.
  ScheduleKind used = ScheduleKind::none;
  bool derived_tables = false;
};

// The first error of a region wins.
class ErrorFlag {
 public:
  bool set() const noexcept { return code_.load(std::memory_order_relaxed) != 0; }
  int code() const noexcept { return code_.load(std::memory_order_acquire); }
  // Records code unless an error is already recorded; true when this call recorded it.
  bool raise(int code) noexcept {
    int expected = 0;
    return code != 0 && code_.compare_exchange_strong(expected, code, std::memory_order_acq_rel);
  }

 private:
  std::atomic<int> code_{0};
};

// A spin that pauses a little and then yields the core.
class Backoff {
 public:
  void pause() noexcept {
    if (++spins_ < 32) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    } else {
      std::this_thread::yield();
    }
  }
  void reset() noexcept { spins_ = 0; }

 private:
  int spins_ = 0;
};

// The tables one schedule runs on, 0-based spans over 1-based values.
struct PreparedSchedule {
  ScheduleKind kind = ScheduleKind::dataflow;
  bool derived = false;
  std::vector<int> order;  // task list: supernodes 1..nsuper in a topological order
  // Dataflow: queue of target T = slots queue_start(T)-1 .. queue_start(T)+nmod(T)-2
  // (0-based); targets of source J = entries ptr(J)-1 .. ptr(J+1)-2 with the target's first
  // column and R.
  std::span<const std::int64_t> queue_start, ptr;
  std::span<const int> list, rows;
  // Two-level: D domains, the separator firstsep..nsuper; the list of separator supernode J
  // and part i (0-based, i = D the separator) is entries ptr(r)-1 .. ptr(r+1)-2 with
  // r = (J - firstsep)(D + 1) + i (0-based), each a source supernode and its R.
  int ndomains = 0;
  int firstsep = 1;
  std::vector<int> domain_first, domain_last;  // D entries each
  std::int64_t queue_length = 0;
  // Own tables when derived.
  std::vector<std::int64_t> own_queue_start, own_ptr;
  std::vector<int> own_list, own_rows;
};

// Checks the symbolic arrays a schedule and the operations index with (sizes, supernode
// partition, row lists, pointers, nmod, no supernode across the border of a trailing Schur
// block of nschur columns; with_unz: xunz too). O(n + nsuper + |lindx|).
bool schedule_symbolic_consistent(const analysis::SymbolicFactorView& s, int nschur, bool with_unz) noexcept;

// Chooses the schedule and prepares its tables. Returns kScheduleOk, kScheduleInvalidArgument
// when the symbolic data cannot support any schedule, or kScheduleOutOfMemory.
int prepare_schedule(const analysis::SymbolicFactorView& s, const ParallelSchedule& in,
                     PreparedSchedule& out) noexcept;

// Runs make(t) for every thread slot t = 0 .. nthreads-1, slot t on thread t of a team of
// nthreads, so that each thread takes the first touch of the slices it will work in. False
// when a call threw (std::bad_alloc for a slice): the exception stays inside the region.
template <class F>
bool for_each_thread_slot(int nthreads, F&& make) noexcept {
  std::atomic<bool> ok{true};
#pragma omp parallel for num_threads(nthreads) schedule(static, 1)
  for (int t = 0; t < nthreads; ++t) {
    try {
      make(t);
    } catch (...) {
      ok.store(false, std::memory_order_relaxed);
    }
  }
  return ok.load();
}

// The slices of the threads of a parallel driver: for each of nthreads a Work with the index
// map and relative indices of n entries (indmap, relind) and an update buffer temp of
// per_thread >= 1 values of T, each made on its own thread (for_each_thread_slot). False,
// with nothing allocated, when the buffers of all threads cannot be counted in bytes in 64
// bits (the driver's out-of-memory code); std::bad_alloc when a slice cannot be had or
// fail_allocation (the tests' switch of the schedule) asks for that failure.
template <class T, class Work>
bool make_thread_work(std::vector<Work>& work, int nthreads, int n, std::int64_t per_thread, bool fail_allocation) {
  if (per_thread > std::numeric_limits<std::int64_t>::max() / nthreads / static_cast<std::int64_t>(sizeof(T)))
    return false;
  if (fail_allocation) throw std::bad_alloc();
  work = std::vector<Work>(static_cast<std::size_t>(nthreads));
  if (!for_each_thread_slot(nthreads, [&](int t) {
        Work& w = work[static_cast<std::size_t>(t)];
        w.indmap.assign(static_cast<std::size_t>(n), 0);
        w.relind.assign(static_cast<std::size_t>(n), 0);
        w.temp.assign(static_cast<std::size_t>(per_thread), T{});
      }))
    throw std::bad_alloc();
  return true;
}

namespace schedule_detail {

inline int thread_slot(int nslices, ErrorFlag& error) noexcept {
  const int t = omp_get_thread_num();
  if (t >= nslices || omp_get_num_threads() > nslices) {
    error.raise(kScheduleInternal);
    return -1;
  }
  return t;
}

}  // namespace schedule_detail

// The dataflow schedule. Returns the first error (0 on success).
template <class Ops>
int run_dataflow(Ops& ops, const analysis::SymbolicFactorView& s, const PreparedSchedule& p, int nthreads,
                 const ParallelSchedule& hooks) noexcept {
  const int nsuper = s.nsuper;
  ErrorFlag error;
  std::vector<std::atomic<int>> slot;  // posted source supernode, 0 while empty
  std::vector<int> slot_rows;
  std::vector<std::atomic<std::int64_t>> cursor;  // next free slot of each queue
  try {
    slot = std::vector<std::atomic<int>>(static_cast<std::size_t>(p.queue_length));
    slot_rows.assign(static_cast<std::size_t>(p.queue_length), 0);
    cursor = std::vector<std::atomic<std::int64_t>>(static_cast<std::size_t>(nsuper));
  } catch (...) {
    return kScheduleOutOfMemory;
  }
  for (auto& a : slot) a.store(0, std::memory_order_relaxed);
  for (int J = 1; J <= nsuper; ++J)
    cursor[static_cast<std::size_t>(J - 1)].store(p.queue_start[static_cast<std::size_t>(J - 1)] - 1,
                                                   std::memory_order_relaxed);
  std::atomic<int> next_task{0};

#pragma omp parallel num_threads(nthreads)
  {
    const int t = schedule_detail::thread_slot(nthreads, error);
    if (t >= 0) {
      auto& w = ops.work(t);
      for (;;) {
        const int k = next_task.fetch_add(1, std::memory_order_relaxed);
        if (k >= nsuper || error.set()) break;
        const int J = p.order[static_cast<std::size_t>(k)];
        if (J == hooks.fail_supernode && hooks.fail_code != 0) {
          error.raise(hooks.fail_code);
          break;
        }
        if (const int c = ops.load(J)) {
          error.raise(c);
          break;
        }
        ops.begin(J, w);
        std::int64_t pos = p.queue_start[static_cast<std::size_t>(J - 1)] - 1;
        const std::int64_t end = pos + s.nmod[static_cast<std::size_t>(J - 1)];
        Backoff wait;
        bool abandoned = false;
        while (pos < end) {
          const int K = slot[static_cast<std::size_t>(pos)].load(std::memory_order_acquire);
          if (K == 0) {
            if (error.set()) {
              abandoned = true;
              break;
            }
            wait.pause();
            continue;
          }
          wait.reset();
          int d = 0;
          if (const int c = ops.apply(K, slot_rows[static_cast<std::size_t>(pos)], J, w, d)) {
            error.raise(c);
            abandoned = true;
            break;
          }
          ++pos;
        }
        if (abandoned) break;
        if (const int c = ops.finish(J, w)) {
          error.raise(c);
          break;
        }
        // Post J into the queues of its targets.
        for (std::int64_t q = p.ptr[static_cast<std::size_t>(J - 1)]; q < p.ptr[static_cast<std::size_t>(J)]; ++q) {
          const int T = s.snode[static_cast<std::size_t>(p.list[static_cast<std::size_t>(q - 1)] - 1)];
          const std::int64_t at = cursor[static_cast<std::size_t>(T - 1)].fetch_add(1, std::memory_order_relaxed);
          const std::int64_t limit =
              p.queue_start[static_cast<std::size_t>(T - 1)] - 1 + s.nmod[static_cast<std::size_t>(T - 1)];
          if (at >= limit) {  // more posts than nmod(T): the tables were checked, never here
            error.raise(kScheduleInternal);
            break;
          }
          slot_rows[static_cast<std::size_t>(at)] = p.rows[static_cast<std::size_t>(q - 1)];
          slot[static_cast<std::size_t>(at)].store(J, std::memory_order_release);
        }
      }
    }
  }
  return error.code();
}

// The pending lists of the domain phase of the two-level split: link chains the sources
// (by first column) waiting for each domain supernode, length[S-1] counts the rows of S not
// yet applied; updates bound for a separator supernode (first column >= firstsepcol) are
// left to the separator phase.
struct DomainLists {
  std::vector<int> link, length;
  int firstsepcol = 0;

  // May throw std::bad_alloc.
  void assign(const analysis::SymbolicFactorView& s, const PreparedSchedule& p) {
    firstsepcol = p.firstsep <= s.nsuper ? s.xsuper[static_cast<std::size_t>(p.firstsep - 1)] : s.n + 1;
    link.assign(static_cast<std::size_t>(s.n), 0);
    length.assign(static_cast<std::size_t>(s.nsuper), 0);
  }
};

// Loads the separator supernodes firstsep .. firstsep + nsep - 1, handed out among the team
// by next_load, before any update reaches them. Stops at the first failure (raised on error).
template <class Ops>
void load_separators(Ops& ops, int firstsep, int nsep, std::atomic<int>& next_load, ErrorFlag& error) noexcept {
  for (;;) {
    const int j = next_load.fetch_add(1, std::memory_order_relaxed);
    if (j >= nsep || error.set()) break;
    if (const int c = ops.load(firstsep + j)) {
      error.raise(c);
      break;
    }
  }
}

// Factors domain d (0-based) left-looking in increasing supernode order with work w, storing
// each finished supernode in progress. The schedules that use the two-level split share it.
// False after a failure (raised on error).
template <class Ops, class Work>
bool run_domain(Ops& ops, const analysis::SymbolicFactorView& s, const PreparedSchedule& p, int d, Work& w,
                DomainLists& lists, std::atomic<int>& progress, ErrorFlag& error,
                const ParallelSchedule& hooks) noexcept {
  std::vector<int>& link = lists.link;
  std::vector<int>& length = lists.length;
  auto snode = [&](int col) { return s.snode[static_cast<std::size_t>(col - 1)]; };
  auto first_col = [&](int J) { return s.xsuper[static_cast<std::size_t>(J - 1)]; };
  auto row_list = [&](int J) { return s.lindx.data() + (s.xlindx[static_cast<std::size_t>(J - 1)] - 1); };
  auto nrows = [&](int J) {
    return static_cast<int>(s.xlindx[static_cast<std::size_t>(J)] - s.xlindx[static_cast<std::size_t>(J - 1)]);
  };
  // Pushes source S (first column fs) onto the pending list of supernode T.
  auto push = [&](int fs, int T) {
    const int head = first_col(T);
    link[static_cast<std::size_t>(fs - 1)] = link[static_cast<std::size_t>(head - 1)];
    link[static_cast<std::size_t>(head - 1)] = fs;
  };
  for (int K = p.domain_first[static_cast<std::size_t>(d)]; K <= p.domain_last[static_cast<std::size_t>(d)]; ++K) {
    if (error.set()) return false;
    if (K == hooks.fail_supernode && hooks.fail_code != 0) return error.raise(hooks.fail_code), false;
    if (const int c = ops.load(K)) return error.raise(c), false;
    ops.begin(K, w);
    const int fk = first_col(K);
    for (int taken = 0; taken < s.nmod[static_cast<std::size_t>(K - 1)]; ++taken) {
      const int fs = link[static_cast<std::size_t>(fk - 1)];
      if (fs == 0) return error.raise(kScheduleInvalidArgument), false;  // list ran empty
      link[static_cast<std::size_t>(fk - 1)] = link[static_cast<std::size_t>(fs - 1)];
      if (error.set()) return false;
      const int S = snode(fs);
      const int len = length[static_cast<std::size_t>(S - 1)];
      int dd = 0;
      if (const int c = ops.apply(S, len, K, w, dd)) return error.raise(c), false;
      length[static_cast<std::size_t>(S - 1)] = len - dd;
      if (dd < len) {
        const int T = snode(row_list(S)[nrows(S) - len + dd]);
        if (first_col(T) < lists.firstsepcol) push(fs, T);
      }
    }
    if (const int c = ops.finish(K, w)) return error.raise(c), false;
    const int nc = first_col(K + 1) - fk, nr = nrows(K);
    if (nr > nc) {
      length[static_cast<std::size_t>(K - 1)] = nr - nc;
      const int T = snode(row_list(K)[nc]);
      if (first_col(T) < lists.firstsepcol) push(fk, T);
    } else {
      length[static_cast<std::size_t>(K - 1)] = 0;
    }
    progress.store(K, std::memory_order_release);
  }
  return true;
}

// The two-level schedule. Returns the first error (0 on success).
template <class Ops>
int run_two_level(Ops& ops, const analysis::SymbolicFactorView& s, const PreparedSchedule& p, int nthreads,
                  const ParallelSchedule& hooks) noexcept {
  const int nsuper = s.nsuper, D = p.ndomains, firstsep = p.firstsep;
  const int nsep = nsuper - firstsep + 1;
  const std::int64_t parts = static_cast<std::int64_t>(D) + 1;
  ErrorFlag error;
  DomainLists lists;                              // pending lists of the domain phase
  std::vector<std::atomic<int>> progress;         // last finished supernode of each domain
  std::vector<std::atomic<int>> sepstat;          // 0 free, -1 claimed, 1 finished
  std::vector<std::int64_t> list_cursor;          // next entry of each list not yet applied
  try {
    lists.assign(s, p);
    progress = std::vector<std::atomic<int>>(static_cast<std::size_t>(D));
    sepstat = std::vector<std::atomic<int>>(static_cast<std::size_t>(nsep));
    list_cursor.assign(p.ptr.begin(), p.ptr.begin() + static_cast<std::ptrdiff_t>(parts * nsep + 1));
  } catch (...) {
    return kScheduleOutOfMemory;
  }
  for (auto& a : progress) a.store(0, std::memory_order_relaxed);
  for (auto& a : sepstat) a.store(0, std::memory_order_relaxed);
  std::atomic<int> next_load{0}, next_domain{0}, sepdone{0};
  std::atomic<std::int64_t> sepcursor{0};

#pragma omp parallel num_threads(nthreads)
  {
    const int t = schedule_detail::thread_slot(nthreads, error);
    auto* w = t >= 0 ? &ops.work(t) : nullptr;
    // Separator load.
    if (w) load_separators(ops, firstsep, nsep, next_load, error);
#pragma omp barrier
    // Domain phase: no barrier after it.
    if (w) {
      for (;;) {
        const int d = next_domain.fetch_add(1, std::memory_order_relaxed);
        if (d >= D || error.set()) break;
        if (!run_domain(ops, s, p, d, *w, lists, progress[static_cast<std::size_t>(d)], error, hooks)) break;
      }
    }
    // Separator phase.
    Backoff idle;
    while (w && !error.set() && sepdone.load(std::memory_order_acquire) < nsep) {
      const int J = firstsep + static_cast<int>(sepcursor.fetch_add(1, std::memory_order_relaxed) % nsep);
      auto& state = sepstat[static_cast<std::size_t>(J - firstsep)];
      int expected = 0;
      if (!state.compare_exchange_strong(expected, -1, std::memory_order_acquire)) {
        idle.pause();
        continue;
      }
      if (J == hooks.fail_supernode && hooks.fail_code != 0) {
        error.raise(hooks.fail_code);
        break;
      }
      // J's index map is built only once an update of this claim is ready: most claims
      // late in the phase find nothing to apply.
      bool begun = false, blocked = false, failed = false, applied = false;
      for (std::int64_t i = 0; i < parts && !failed; ++i) {
        const std::int64_t r = static_cast<std::int64_t>(J - firstsep) * parts + i;
        std::int64_t& e = list_cursor[static_cast<std::size_t>(r)];
        for (; e < p.ptr[static_cast<std::size_t>(r + 1)]; ++e) {
          const int S = p.list[static_cast<std::size_t>(e - 1)];
          const bool ready =
              i < D ? S <= progress[static_cast<std::size_t>(i)].load(std::memory_order_acquire)
                    : sepstat[static_cast<std::size_t>(S - firstsep)].load(std::memory_order_acquire) == 1;
          if (!ready) {
            blocked = true;
            break;
          }
          if (!begun) {
            ops.begin(J, *w);
            begun = true;
          }
          applied = true;
          int dd = 0;
          if (const int c = ops.apply(S, p.rows[static_cast<std::size_t>(e - 1)], J, *w, dd)) {
            error.raise(c);
            failed = true;
            break;
          }
        }
      }
      if (failed) break;
      if (blocked) {
        state.store(0, std::memory_order_release);
        if (applied)
          idle.reset();
        else
          idle.pause();
        continue;
      }
      if (!begun) ops.begin(J, *w);
      if (const int c = ops.finish(J, *w)) {
        error.raise(c);
        break;
      }
      state.store(1, std::memory_order_release);
      sepdone.fetch_add(1, std::memory_order_acq_rel);
      idle.reset();
    }
  }
  return error.code();
}

// The fixed-order form of the two-level schedule, the one reproducible schedule of the
// library (the LDL^T and the LU factorizations run it): the same split, but every separator
// supernode takes its updates in the fixed order of its per-part lists (domain 1 first, the
// separator last, ascending sources within a part), waiting for each source in turn; the
// separator supernodes are handed out in increasing order by an atomic counter, so the
// earliest unfinished one always has its separator sources finished (no deadlock), and the
// domains are factored by one thread each with the left-looking lists, whose order is fixed
// too. The sums of every supernode, and so the factor, do not depend on the timing or on the
// number of threads, provided the operations' results depend on their operands only (BLAS on
// one thread). The operations may tell the phases apart by the target: a target at or after
// p.firstsep is a separator supernode. Returns the first error (0 on success).
template <class Ops>
int run_fixed_order(Ops& ops, const analysis::SymbolicFactorView& s, const PreparedSchedule& p,
                     int nthreads, const ParallelSchedule& hooks) noexcept {
  const int nsuper = s.nsuper, D = p.ndomains, firstsep = p.firstsep;
  const int nsep = nsuper - firstsep + 1;
  const std::int64_t parts = static_cast<std::int64_t>(D) + 1;
  ErrorFlag error;
  DomainLists lists;                     // pending lists of the domain phase
  std::vector<std::atomic<int>> progress;        // last finished supernode of each domain
  std::vector<std::atomic<int>> finished;        // per separator supernode: 1 when factored
  try {
    lists.assign(s, p);
    progress = std::vector<std::atomic<int>>(static_cast<std::size_t>(D));
    finished = std::vector<std::atomic<int>>(static_cast<std::size_t>(std::max(nsep, 0)));
  } catch (...) {
    return kScheduleOutOfMemory;
  }
  for (auto& a : progress) a.store(0, std::memory_order_relaxed);
  for (auto& a : finished) a.store(0, std::memory_order_relaxed);
  std::atomic<int> next_load{0}, next_domain{0}, next_sep{0};

#pragma omp parallel num_threads(nthreads)
  {
    const int t = schedule_detail::thread_slot(nthreads, error);
    auto* w = t >= 0 ? &ops.work(t) : nullptr;
    // The separator blocks are loaded before any update reaches them.
    if (w) load_separators(ops, firstsep, nsep, next_load, error);
#pragma omp barrier
    while (w) {
      const int d = next_domain.fetch_add(1, std::memory_order_relaxed);
      if (d >= D || error.set() ||
          !run_domain(ops, s, p, d, *w, lists, progress[static_cast<std::size_t>(d)], error, hooks))
        break;
    }
    // Separator supernodes in increasing order, each source awaited in list order.
    while (w && !error.set()) {
      const int j = next_sep.fetch_add(1, std::memory_order_relaxed);
      if (j >= nsep) break;
      const int J = firstsep + j;
      if (J == hooks.fail_supernode && hooks.fail_code != 0) {
        error.raise(hooks.fail_code);
        break;
      }
      ops.begin(J, *w);
      bool failed = false;
      for (std::int64_t i = 0; i < parts && !failed; ++i) {
        const std::int64_t r = static_cast<std::int64_t>(j) * parts + i;
        for (std::int64_t e = p.ptr[static_cast<std::size_t>(r)]; e < p.ptr[static_cast<std::size_t>(r + 1)]; ++e) {
          const int S = p.list[static_cast<std::size_t>(e - 1)];
          Backoff wait;
          while (!(i < D ? S <= progress[static_cast<std::size_t>(i)].load(std::memory_order_acquire)
                         : finished[static_cast<std::size_t>(S - firstsep)].load(std::memory_order_acquire) == 1)) {
            if (error.set()) break;
            wait.pause();
          }
          if (error.set()) {
            failed = true;
            break;
          }
          int m = 0;
          if (const int c = ops.apply(S, p.rows[static_cast<std::size_t>(e - 1)], J, *w, m)) {
            error.raise(c);
            failed = true;
            break;
          }
        }
      }
      if (failed) break;
      if (const int c = ops.finish(J, *w)) {
        error.raise(c);
        break;
      }
      finished[static_cast<std::size_t>(j)].store(1, std::memory_order_release);
    }
  }
  return error.code();
}

// Prepares and runs the schedule. Returns the first error; sets hooks.used/derived_tables.
template <class Ops>
int run_parallel_schedule(Ops& ops, const analysis::SymbolicFactorView& s, ParallelSchedule& in) noexcept {
  PreparedSchedule p;
  if (const int c = prepare_schedule(s, in, p)) return c;
  in.used = p.kind;
  in.derived_tables = p.derived;
  const int nthreads = in.nthreads < 1 ? 1 : in.nthreads;
  return p.kind == ScheduleKind::two_level ? run_two_level(ops, s, p, nthreads, in)
                                           : run_dataflow(ops, s, p, nthreads, in);
}

}  // namespace vdx::factor
