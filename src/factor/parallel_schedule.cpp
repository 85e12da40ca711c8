// Choice and preparation of the parallel schedules (see parallel_schedule.h).
#include "factor/parallel_schedule.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "factor/factor_layout.h"

namespace vdx::factor {
namespace {

using Index = std::int64_t;

std::size_t at(Index k) { return static_cast<std::size_t>(k); }

// The task list: the analysis's pnlsch (|entries|) when it is a permutation in which every
// supernode comes after its children, else the leaves-first order of the supernodal tree.
void task_order(const analysis::SymbolicFactorView& s, std::vector<int>& order) {
  const int nsuper = s.nsuper;
  order.resize(at(nsuper));
  bool ok = s.pnlsch.size() >= at(nsuper);
  std::vector<int> position(at(nsuper), -1);
  for (int k = 0; k < nsuper && ok; ++k) {
    const int v = s.pnlsch[at(k)];
    const int J = v < 0 ? -v : v;
    if (J < 1 || J > nsuper || position[at(J - 1)] >= 0) {
      ok = false;
      break;
    }
    position[at(J - 1)] = k;
    order[at(k)] = J;
  }
  for (int J = 1; J <= nsuper && ok; ++J) {
    const int parent = s.sparent[at(J - 1)];
    if (parent != 0 && position[at(parent - 1)] < position[at(J - 1)]) ok = false;
  }
  if (ok) return;
  // Leaves first: a supernode is listed once all of its children are.
  std::vector<int> children(at(nsuper), 0);
  for (int J = 1; J <= nsuper; ++J)
    if (const int parent = s.sparent[at(J - 1)]; parent != 0) ++children[at(parent - 1)];
  std::size_t head = 0, tail = 0;
  for (int J = 1; J <= nsuper; ++J)
    if (children[at(J - 1)] == 0) order[tail++] = J;
  while (head < tail) {
    const int parent = s.sparent[at(order[head++] - 1)];
    if (parent != 0 && --children[at(parent - 1)] == 0) order[tail++] = parent;
  }
  for (std::size_t k = tail; k < order.size(); ++k) order[k] = 0;  // a cycle: refused below
}

// Calls f(T, R) for every distinct supernode T that source J updates, in increasing order,
// R being the rows of J from its first row inside T to its end.
template <class F>
void for_each_target(const analysis::SymbolicFactorView& s, int J, F&& f) {
  const Index begin = s.xlindx[at(J - 1)] - 1, end = s.xlindx[at(J)] - 1;
  const int nc = s.xsuper[at(J)] - s.xsuper[at(J - 1)];
  int previous = 0;
  for (Index p = begin + nc; p < end; ++p) {
    const int T = s.snode[at(s.lindx[at(p)] - 1)];
    if (T != previous) {
      f(T, static_cast<int>(end - p));
      previous = T;
    }
  }
}

// The analysis's dataflow tables, when their shape and content are what the schedule needs.
bool dataflow_tables_fit(const analysis::SymbolicFactorView& s, const ParallelSchedule& in) {
  const int nsuper = s.nsuper;
  if (in.queue_start.size() < at(nsuper) + 1 || in.update_ptr.size() < at(nsuper) + 1) return false;
  if (in.queue_start[0] != 1 || in.update_ptr[0] != 1) return false;
  for (int J = 1; J <= nsuper; ++J)
    if (in.queue_start[at(J)] != in.queue_start[at(J - 1)] + s.nmod[at(J - 1)] ||
        in.update_ptr[at(J)] < in.update_ptr[at(J - 1)])
      return false;
  const Index entries = in.update_ptr[at(nsuper)] - 1;
  if (static_cast<Index>(in.update_list.size()) < entries || static_cast<Index>(in.update_rows.size()) < entries)
    return false;
  // Every entry is the target that the row lists give, in order.
  for (int J = 1; J <= nsuper; ++J) {
    Index q = in.update_ptr[at(J - 1)] - 1;
    const Index end = in.update_ptr[at(J)] - 1;
    bool ok = true;
    for_each_target(s, J, [&](int T, int R) {
      if (!ok) return;
      if (q >= end || in.update_list[at(q)] != s.xsuper[at(T - 1)] || in.update_rows[at(q)] != R) ok = false;
      ++q;
    });
    if (!ok || q != end) return false;
  }
  return true;
}

// Dataflow tables derived from the row lists; false when the counts disagree with nmod.
bool derive_dataflow(const analysis::SymbolicFactorView& s, PreparedSchedule& p) {
  const int nsuper = s.nsuper;
  p.own_queue_start.assign(at(nsuper) + 1, 1);
  p.own_ptr.assign(at(nsuper) + 1, 1);
  std::vector<int> named(at(nsuper), 0);
  Index entries = 0;
  for (int J = 1; J <= nsuper; ++J)
    for_each_target(s, J, [&](int T, int) {
      ++named[at(T - 1)];
      ++entries;
    });
  for (int J = 1; J <= nsuper; ++J)
    if (named[at(J - 1)] != s.nmod[at(J - 1)]) return false;
  p.own_list.resize(at(std::max<Index>(entries, 1)));
  p.own_rows.resize(p.own_list.size());
  Index q = 0;
  for (int J = 1; J <= nsuper; ++J) {
    p.own_queue_start[at(J)] = p.own_queue_start[at(J - 1)] + s.nmod[at(J - 1)];
    for_each_target(s, J, [&](int T, int R) {
      p.own_list[at(q)] = s.xsuper[at(T - 1)];
      p.own_rows[at(q)] = R;
      ++q;
    });
    p.own_ptr[at(J)] = q + 1;
  }
  p.queue_start = p.own_queue_start;
  p.ptr = p.own_ptr;
  p.list = p.own_list;
  p.rows = p.own_rows;
  return true;
}

// The domain structure of ddist for D domains: contiguous ranges 1..Ls, then the separator
// Ls+1..nsuper, every domain supernode's parent in its own domain or in the separator, every
// separator supernode's parent in the separator. Fills p's domain ranges and firstsep.
bool domains_fit(const analysis::SymbolicFactorView& s, const ParallelSchedule& in, PreparedSchedule& p) {
  const int nsuper = s.nsuper, D = in.ndomains;
  if (!in.two_level || D < 2 || in.ddist.size() < 2 * at(D) + 2 || s.sparent.size() < at(nsuper)) return false;
  p.domain_first.assign(at(D), 1);
  p.domain_last.assign(at(D), 0);
  std::vector<int> part(at(nsuper), D);
  int next = 1;
  for (int d = 0; d < D; ++d) {
    const int first = in.ddist[2 * at(d)], last = in.ddist[2 * at(d) + 1];
    if (first > last) continue;  // an empty domain
    if (first != next || last > nsuper) return false;
    p.domain_first[at(d)] = first;
    p.domain_last[at(d)] = last;
    for (int J = first; J <= last; ++J) part[at(J - 1)] = d;
    next = last + 1;
  }
  const int sep_first = in.ddist[2 * at(D)], sep_last = in.ddist[2 * at(D) + 1];
  if (sep_first <= sep_last ? (sep_first != next || sep_last != nsuper) : next != nsuper + 1) return false;
  p.firstsep = next;
  for (int J = 1; J <= nsuper; ++J) {
    const int parent = s.sparent[at(J - 1)];
    if (parent == 0) continue;
    if (parent <= J || parent > nsuper) return false;
    const int pj = part[at(J - 1)], pp = part[at(parent - 1)];
    if (pp != pj && pp != D) return false;
  }
  p.ndomains = D;
  return true;
}

// Part (0-based, D = separator) of every supernode.
void parts_of(const analysis::SymbolicFactorView& s, const PreparedSchedule& p, std::vector<int>& part) {
  part.assign(at(s.nsuper), p.ndomains);
  for (int d = 0; d < p.ndomains; ++d)
    for (int J = p.domain_first[at(d)]; J <= p.domain_last[at(d)]; ++J) part[at(J - 1)] = d;
}

// The analysis's two-level lists, when they are the lists of this domain split: every entry
// of list (T, i) is a source of T in part i, with its R, in increasing order; since T has
// nmod(T) distinct sources (checked before), lists of T holding nmod(T) such entries in all
// hold each source once. The lists are checked independently, on nthreads threads; the row
// lists are strictly increasing (schedule_symbolic_consistent).
bool two_level_tables_fit(const analysis::SymbolicFactorView& s, const ParallelSchedule& in,
                          const PreparedSchedule& p, const std::vector<int>& part, int nthreads) {
  const int nsuper = s.nsuper, D = p.ndomains, nsep = nsuper - p.firstsep + 1;
  const Index parts = static_cast<Index>(D) + 1, lists = parts * nsep;
  if (!in.queue_start.empty() || static_cast<Index>(in.update_ptr.size()) != lists + 1) return false;
  if (in.update_ptr[0] != 1) return false;
  for (Index r = 0; r < lists; ++r)
    if (in.update_ptr[at(r + 1)] < in.update_ptr[at(r)]) return false;
  const Index entries = in.update_ptr[at(lists)] - 1;
  if (static_cast<Index>(in.update_list.size()) < entries || static_cast<Index>(in.update_rows.size()) < entries)
    return false;
  bool ok = true;
#pragma omp parallel for num_threads(nthreads) schedule(dynamic, 1) reduction(&& : ok)
  for (int j = 0; j < nsep; ++j) {
    const int T = p.firstsep + j;
    const int fT = s.xsuper[at(T - 1)], lT = s.xsuper[at(T)] - 1;
    if (in.update_ptr[at((j + 1) * parts)] - in.update_ptr[at(j * parts)] != s.nmod[at(T - 1)]) ok = false;
    for (Index i = 0; i < parts && ok; ++i) {
      const Index r = j * parts + i;
      int previous = 0;
      for (Index e = in.update_ptr[at(r)]; e < in.update_ptr[at(r + 1)] && ok; ++e) {
        const int S = in.update_list[at(e - 1)], R = in.update_rows[at(e - 1)];
        if (S <= previous || S >= T || part[at(S - 1)] != i) {
          ok = false;
          break;
        }
        previous = S;
        // S's first row inside T, after S's own columns.
        const int* first = s.lindx.data() + (s.xlindx[at(S - 1)] - 1);
        const int* last = s.lindx.data() + (s.xlindx[at(S)] - 1);
        const int* own_end = first + (s.xsuper[at(S)] - s.xsuper[at(S - 1)]);
        const int* row = std::lower_bound(own_end, last, fT);
        if (row == last || *row > lT || R != static_cast<int>(last - row)) ok = false;
      }
    }
  }
  return ok;
}

void derive_two_level(const analysis::SymbolicFactorView& s, PreparedSchedule& p, const std::vector<int>& part) {
  const int nsuper = s.nsuper, D = p.ndomains, nsep = nsuper - p.firstsep + 1;
  const Index lists = (static_cast<Index>(D) + 1) * nsep;
  p.own_ptr.assign(at(lists) + 1, 0);
  for (int J = 1; J <= nsuper; ++J)
    for_each_target(s, J, [&](int T, int) {
      if (T >= p.firstsep) ++p.own_ptr[at(static_cast<Index>(T - p.firstsep) * (D + 1) + part[at(J - 1)] + 1)];
    });
  p.own_ptr[0] = 1;
  for (Index r = 0; r < lists; ++r) p.own_ptr[at(r + 1)] += p.own_ptr[at(r)];
  const Index entries = p.own_ptr[at(lists)] - 1;
  p.own_list.assign(at(std::max<Index>(entries, 1)), 0);
  p.own_rows.assign(p.own_list.size(), 0);
  std::vector<Index> cursor(p.own_ptr.begin(), p.own_ptr.end() - 1);
  for (int J = 1; J <= nsuper; ++J)
    for_each_target(s, J, [&](int T, int R) {
      if (T < p.firstsep) return;
      Index& e = cursor[at(static_cast<Index>(T - p.firstsep) * (D + 1) + part[at(J - 1)])];
      p.own_list[at(e - 1)] = J;
      p.own_rows[at(e - 1)] = R;
      ++e;
    });
  p.ptr = p.own_ptr;
  p.list = p.own_list;
  p.rows = p.own_rows;
}

// The parents name supernodes (0 for a root) other than their children.
bool parents_valid(const analysis::SymbolicFactorView& s) {
  if (s.sparent.size() < at(s.nsuper)) return false;
  for (int J = 1; J <= s.nsuper; ++J)
    if (s.sparent[at(J - 1)] < 0 || s.sparent[at(J - 1)] > s.nsuper || s.sparent[at(J - 1)] == J) return false;
  return true;
}

// One pass over the targets of every source, on nthreads threads. counts: nmod agrees with
// the row lists for every supernode (the domain phase takes nmod sources from its lists).
// by_order: every source comes before each of its targets in the task order (so that the
// in-order hand-out cannot deadlock). by_number: every source has a smaller number than its
// targets (the two-level schedule runs domains in increasing order and a separator supernode
// waits only for earlier ones).
struct TargetSurvey {
  bool counts = false, by_order = false, by_number = false;
};

TargetSurvey survey_targets(const analysis::SymbolicFactorView& s, const std::vector<int>& order, int nthreads) {
  TargetSurvey result;
  const int nsuper = s.nsuper;
  std::vector<int> position(at(nsuper), -1);
  bool by_order = true;
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (order[k] < 1) {
      by_order = false;
      break;
    }
    position[at(order[k] - 1)] = static_cast<int>(k);
  }
  std::vector<int> named(at(nsuper), 0);
  bool by_number = true;
#pragma omp parallel for num_threads(nthreads) schedule(dynamic, 256) reduction(&& : by_order, by_number)
  for (int J = 1; J <= nsuper; ++J) {
    for_each_target(s, J, [&](int T, int) {
      std::atomic_ref<int>(named[at(T - 1)]).fetch_add(1, std::memory_order_relaxed);
      if (T <= J) by_number = false;
      if (position[at(T - 1)] <= position[at(J - 1)]) by_order = false;
    });
  }
  result.counts = true;
  for (int J = 1; J <= nsuper; ++J)
    if (named[at(J - 1)] != s.nmod[at(J - 1)]) result.counts = false;
  result.by_order = by_order;
  result.by_number = by_number;
  return result;
}

}  // namespace

bool schedule_symbolic_consistent(const analysis::SymbolicFactorView& s, int nschur, bool with_unz) noexcept {
  try {
    const int n = s.n, nsuper = s.nsuper;
    if (n < 0 || nsuper < 0 || (n > 0) != (nsuper > 0) || nschur < 0 || nschur > n) return false;
    if (n == 0) return true;
    const auto N = at(n), S = at(nsuper);
    if (s.xsuper.size() < S + 1 || s.xlindx.size() < S + 1 || s.snode.size() < N || s.xlnz.size() < N + 1 ||
        s.nmod.size() < S || (with_unz && s.xunz.size() < N + 1))
      return false;
    for (std::size_t c = 0; c <= N; ++c)
      if (s.xlnz[c] < 1 || (with_unz && s.xunz[c] < 1)) return false;
    const FactorShape shape{n, nsuper, s.xsuper.first(S + 1), s.xlindx.first(S + 1), s.lindx, s.xlnz.first(N + 1),
                            with_unz ? s.xunz.first(N + 1) : std::span<const std::int64_t>{}};
    if (!check_shape(shape, with_unz).empty()) return false;
    const int border = n - nschur;
    for (int J = 1; J <= nsuper; ++J) {
      if (s.nmod[at(J - 1)] < 0) return false;
      for (int c = s.xsuper[at(J - 1)]; c < s.xsuper[at(J)]; ++c)
        if (s.snode[at(c - 1)] != J) return false;
      if (s.xsuper[at(J - 1)] <= border && s.xsuper[at(J)] - 1 > border) return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

int prepare_schedule(const analysis::SymbolicFactorView& s, const ParallelSchedule& in,
                     PreparedSchedule& p) noexcept {
  try {
    if (in.fail_allocation) throw std::bad_alloc();
    if (s.nsuper == 0) {
      p.kind = ScheduleKind::dataflow;
      p.queue_length = 0;
      p.own_queue_start.assign(1, 1);
      p.own_ptr.assign(1, 1);
      p.queue_start = p.own_queue_start;
      p.ptr = p.own_ptr;
      return kScheduleOk;
    }
    const int nthreads = std::max(in.nthreads, 1);
    if (!parents_valid(s)) return kScheduleInvalidArgument;
    task_order(s, p.order);
    const TargetSurvey survey = survey_targets(s, p.order, nthreads);
    if (!survey.counts || !survey.by_order) return kScheduleInvalidArgument;
    if (domains_fit(s, in, p) && survey.by_number) {
      p.kind = ScheduleKind::two_level;
      std::vector<int> part;
      parts_of(s, p, part);
      if (two_level_tables_fit(s, in, p, part, nthreads)) {
        p.ptr = in.update_ptr;
        p.list = in.update_list;
        p.rows = in.update_rows;
      } else {
        derive_two_level(s, p, part);
        p.derived = true;
      }
      return kScheduleOk;
    }
    p.kind = ScheduleKind::dataflow;
    if (dataflow_tables_fit(s, in)) {
      p.queue_start = in.queue_start;
      p.ptr = in.update_ptr;
      p.list = in.update_list;
      p.rows = in.update_rows;
    } else {
      if (!derive_dataflow(s, p)) return kScheduleInvalidArgument;
      p.derived = true;
    }
    p.queue_length = p.queue_start[at(s.nsuper)] - 1;
    return kScheduleOk;
  } catch (const std::bad_alloc&) {
    return kScheduleOutOfMemory;
  } catch (...) {
    return kScheduleInvalidArgument;
  }
}

}  // namespace vdx::factor
