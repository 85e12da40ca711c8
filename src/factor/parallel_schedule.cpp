// Choice and preparation of the parallel schedules (see parallel_schedule.h).
#include "factor/parallel_schedule.h"

#include <algorithm>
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

// Part (0-based, D = separator) of supernode J.
int part_of(const PreparedSchedule& p, int J) {
  for (int d = 0; d < p.ndomains; ++d)
    if (J >= p.domain_first[at(d)] && J <= p.domain_last[at(d)]) return d;
  return p.ndomains;
}

// The analysis's two-level lists, when they are the lists of this domain split.
bool two_level_tables_fit(const analysis::SymbolicFactorView& s, const ParallelSchedule& in,
                          const PreparedSchedule& p, const std::vector<int>& part) {
  const int nsuper = s.nsuper, D = p.ndomains, nsep = nsuper - p.firstsep + 1;
  const Index lists = (static_cast<Index>(D) + 1) * nsep;
  if (!in.queue_start.empty() || static_cast<Index>(in.update_ptr.size()) != lists + 1) return false;
  if (in.update_ptr[0] != 1) return false;
  for (Index r = 0; r < lists; ++r)
    if (in.update_ptr[at(r + 1)] < in.update_ptr[at(r)]) return false;
  const Index entries = in.update_ptr[at(lists)] - 1;
  if (static_cast<Index>(in.update_list.size()) < entries || static_cast<Index>(in.update_rows.size()) < entries)
    return false;
  // Every source that reaches a separator supernode is in its list, in order, with its R.
  std::vector<Index> cursor(in.update_ptr.begin(), in.update_ptr.begin() + static_cast<std::ptrdiff_t>(lists));
  for (int J = 1; J <= nsuper; ++J) {
    bool ok = true;
    for_each_target(s, J, [&](int T, int R) {
      if (!ok || T < p.firstsep) return;
      const Index r = static_cast<Index>(T - p.firstsep) * (D + 1) + part[at(J - 1)];
      Index& e = cursor[at(r)];
      if (e >= in.update_ptr[at(r + 1)] || in.update_list[at(e - 1)] != J || in.update_rows[at(e - 1)] != R)
        ok = false;
      ++e;
    });
    if (!ok) return false;
  }
  for (Index r = 0; r < lists; ++r)
    if (cursor[at(r)] != in.update_ptr[at(r + 1)]) return false;
  return true;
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

// Every domain supernode is updated only from its own domain, and nmod agrees with the row
// lists for every supernode (the domain phase takes nmod sources from its lists).
bool counts_agree(const analysis::SymbolicFactorView& s) {
  if (s.sparent.size() < at(s.nsuper)) return false;
  for (int J = 1; J <= s.nsuper; ++J)
    if (s.sparent[at(J - 1)] < 0 || s.sparent[at(J - 1)] > s.nsuper || s.sparent[at(J - 1)] == J) return false;
  std::vector<int> named(at(s.nsuper), 0);
  for (int J = 1; J <= s.nsuper; ++J) for_each_target(s, J, [&](int T, int) { ++named[at(T - 1)]; });
  for (int J = 1; J <= s.nsuper; ++J)
    if (named[at(J - 1)] != s.nmod[at(J - 1)]) return false;
  return true;
}

// Every source comes before each of its targets in the task order (so that the in-order
// hand-out cannot deadlock), and, for the two-level schedule, has a smaller number (domains
// run in increasing order; a separator supernode waits only for earlier ones).
bool sources_precede_targets(const analysis::SymbolicFactorView& s, const std::vector<int>& order, bool by_number) {
  std::vector<int> position(at(s.nsuper), -1);
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (order[k] < 1) return false;
    position[at(order[k] - 1)] = static_cast<int>(k);
  }
  for (int J = 1; J <= s.nsuper; ++J) {
    bool ok = true;
    for_each_target(s, J, [&](int T, int) {
      if (by_number ? T <= J : position[at(T - 1)] <= position[at(J - 1)]) ok = false;
    });
    if (!ok) return false;
  }
  return true;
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
    if (!counts_agree(s)) return kScheduleInvalidArgument;
    task_order(s, p.order);
    if (!sources_precede_targets(s, p.order, false)) return kScheduleInvalidArgument;
    if (domains_fit(s, in, p) && sources_precede_targets(s, p.order, true)) {
      p.kind = ScheduleKind::two_level;
      std::vector<int> part(at(s.nsuper));
      for (int J = 1; J <= s.nsuper; ++J) part[at(J - 1)] = part_of(p, J);
      if (two_level_tables_fit(s, in, p, part)) {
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
