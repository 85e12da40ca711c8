// Symbolic initialisation and supernodal symbolic factorization (see symbolic.h).
#include "analysis/symbolic.h"

#include <omp.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

#include "analysis/etree.h"
#include "core/vector_kernels.h"

namespace vdx::analysis {
namespace {

using Index = std::int64_t;

// 1-based views: a(i) is element i - 1.
template <class T>
struct Ref1 {
  T* p;
  T& operator()(Index i) const noexcept { return p[i - 1]; }
};
template <class T>
Ref1<T> ref1(std::span<T> s) noexcept {
  return Ref1<T>{s.data()};
}

bool holds(std::span<const int> s, Index m) noexcept { return m <= 0 || static_cast<Index>(s.size()) >= m; }
bool holds(std::span<int> s, Index m) noexcept { return m <= 0 || static_cast<Index>(s.size()) >= m; }
bool holds(std::span<std::int64_t> s, Index m) noexcept {
  return m <= 0 || static_cast<Index>(s.size()) >= m;
}

// perm and invp are inverse permutations of 1..n: invp(perm(k)) = k for every k (which
// makes perm injective, hence a bijection, and covers every entry of invp).
bool valid_ordering(int n, std::span<const int> perm, std::span<const int> invp) noexcept {
  if (!holds(perm, n) || !holds(invp, n)) return false;
  for (int k = 0; k < n; ++k) {
    const int v = perm[static_cast<std::size_t>(k)];
    if (v < 1 || v > n || invp[static_cast<std::size_t>(v - 1)] != k + 1) return false;
  }
  return true;
}

// xadj(1) = 1, xadj non-decreasing, and every neighbour in 1..n.
bool valid_graph(int n, std::span<const int> xadj, std::span<const int> adjncy) noexcept {
  if (n == 0) return true;
  if (!holds(xadj, Index{n} + 1) || xadj[0] != 1) return false;
  // Branch-free scans (they vectorise): the graph is read in full either way.
  const int* x = xadj.data();
  int bad = 0;
#pragma omp simd reduction(| : bad)
  for (int v = 0; v < n; ++v) bad |= static_cast<int>(x[v + 1] < x[v]);
  if (bad) return false;
  const Index length = Index{xadj[static_cast<std::size_t>(n)]} - 1;
  if (!holds(adjncy, length)) return false;
  const int* a = adjncy.data();
  const auto un = static_cast<unsigned>(n);
#pragma omp simd reduction(| : bad)
  for (Index p = 0; p < length; ++p) bad |= static_cast<int>(static_cast<unsigned>(a[p]) - 1u >= un);  // outside 1..n
  return bad == 0;
}

// xsuper(1) = 1, strictly increasing, xsuper(nsuper+1) = n + 1, and snode consistent.
bool valid_partition(int n, int nsuper, std::span<const int> xsuper, std::span<const int> snode) noexcept {
  if (!holds(xsuper, Index{nsuper} + 1) || !holds(snode, n)) return false;
  if (xsuper[0] != 1 || xsuper[static_cast<std::size_t>(nsuper)] != n + 1) return false;
  for (int J = 1; J <= nsuper; ++J) {
    const int f = xsuper[static_cast<std::size_t>(J - 1)];
    const int l = xsuper[static_cast<std::size_t>(J)];
    if (l <= f) return false;
    for (int j = f; j < l; ++j)
      if (snode[static_cast<std::size_t>(j - 1)] != J) return false;
  }
  return true;
}

// 1 <= colcnt(j) <= n - j + 1: a column never has more rows than remain below it.
bool valid_counts(int n, std::span<const int> colcnt) noexcept {
  if (!holds(colcnt, n)) return false;
  for (int j = 1; j <= n; ++j) {
    const int c = colcnt[static_cast<std::size_t>(j - 1)];
    if (c < 1 || c > n - j + 1) return false;
  }
  return true;
}

// Sets v := x on the first m entries, one parallel region.
void fill_parallel(Index m, int* v, int x, int nproc) noexcept {
  core::for_each_block(m, nproc, core::grain_of<int>, [=](core::Count b, core::Count e) { std::fill(v + b, v + e, x); });
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Symbolic initialisation.

void column_range_to_supernodes(int n, int nsuper, std::span<const int> snode, int f, int l, int& first,
                                int& last) noexcept {
  first = f > n ? nsuper + 1 : snode[static_cast<std::size_t>(f - 1)];
  if (l < 1) {
    last = 0;
    return;
  }
  last = snode[static_cast<std::size_t>(l - 1)];
  // A supernode that reaches past the end of the range belongs to what follows.
  if (l < n && snode[static_cast<std::size_t>(l)] == last) --last;
}

namespace {

// Number of column ranges the domain list holds on entry: D (single level), G (P + 1)
// (grouped), 0 for the single pair (1, nsuper); -1 for an impossible grouped layout.
Index domain_ranges(const SymbolicInit& s) noexcept {
  if (s.two_level < 1) return s.ndomains < 1 ? 0 : s.ndomains;
  if (s.domains_per_group < 1 || s.groups < 1) return -1;
  return Index{s.groups} * (Index{s.domains_per_group} + 1);
}

// The domain list holds the ranges and room for the closing pair, and every position lies
// where column_range_to_supernodes accepts it.
bool valid_domains(const SymbolicInit& s) noexcept {
  const Index ranges = domain_ranges(s);
  if (ranges < 0 || !holds(std::span<const int>(s.ddist), 2 * (ranges + 1))) return false;
  for (Index k = 0; k < 2 * ranges; k += 2) {
    const int f = s.ddist[static_cast<std::size_t>(k)];
    const int l = s.ddist[static_cast<std::size_t>(k) + 1];
    if (f < 1 || f > s.n + 1 || l < 0 || l > s.n) return false;
  }
  return true;
}

// The domain list in supernode ranges. Each range is translated in its own place (it
// reads nothing but itself), then the closing pair follows the last one.
void translate_domains(const SymbolicInit& s) noexcept {
  const Ref1<int> ddist = ref1(s.ddist);
  const Index ranges = domain_ranges(s);
  int last = 0;
  for (Index r = 1; r <= ranges; ++r) {
    int first = 0;
    column_range_to_supernodes(s.n, s.nsuper, s.snode, ddist(2 * r - 1), ddist(2 * r), first, last);
    ddist(2 * r - 1) = first;
    ddist(2 * r) = last;
  }
  ddist(2 * ranges + 1) = last + 1;
  ddist(2 * ranges + 2) = s.nsuper;
}

}  // namespace

int sfinit_vandrix_(SymbolicInit& s) noexcept {
  const int n = s.n;
  if (n < 0 || s.trailing < 0 || s.trailing > n) return kSymbolicInvalidArgument;
  if (!holds(s.colcnt, n) || !holds(s.snode, n) || !holds(s.xsuper, Index{n} + 1) ||
      !holds(s.work, sfinit_work_length(n)))
    return kSymbolicInvalidArgument;
  if (!valid_ordering(n, s.perm, s.invp) || !valid_graph(n, s.xadj, s.adjncy)) return kSymbolicInvalidArgument;
  // The domain list is checked before anything is written.
  if (!valid_domains(s)) return kSymbolicInvalidArgument;
  s.l_nonzeros = 0;
  s.lindx_length = 0;
  s.nsuper = 0;
  s.max_chain_length = 0;
  if (n == 0) {
    s.xsuper[0] = 1;
    translate_domains(s);
    return kSymbolicOk;
  }
  const std::size_t un = static_cast<std::size_t>(n);
  std::span<int> parent = s.work.subspan(0, un);
  std::span<int> marker = s.work.subspan(un, un);
  std::span<int> rowcnt = s.work.subspan(2 * un, un);
  std::span<int> ancestor = s.work.subspan(3 * un, un);

  // Column counts. The threaded walk copies its marker and counts per thread: a team is
  // woken only for at least 256 Ki graph edges per thread (the counts are the same for every
  // thread count).
  constexpr Index kEdgesPerThread = Index{1} << 18;
  const Index edges = Index{s.xadj[un]} - 1;
  const int count_threads = static_cast<int>(std::clamp<Index>(edges / kEdgesPerThread, 1, std::max(s.nproc, 1)));
  // On one thread the tree and the counts walk only the lower neighbours of every position,
  // gathered once: both walks then skip no neighbour (a skip is a branch the order makes
  // unpredictable). Without the memory for them, the walks read the graph itself.
  // (Both arrays are written before they are read: no clearing.)
  std::unique_ptr<int[]> lower_start, lower;
  if (count_threads == 1) {
    lower_start.reset(new (std::nothrow) int[un + 1]);
    lower.reset(new (std::nothrow) int[static_cast<std::size_t>(edges) + 1]);
  }
  if (lower_start && lower) {
    const std::span<int> start_s(lower_start.get(), un + 1), lower_s(lower.get(), static_cast<std::size_t>(edges) + 1);
    lower_neighbours(n, s.xadj, s.adjncy, s.perm, s.invp, start_s, lower_s);
    etree_of_lower(n, start_s, lower_s, parent, ancestor);
    s.l_nonzeros = column_counts_of_lower(n, start_s, lower_s, parent, rowcnt, s.colcnt, marker);
  } else {
    etep_vandrix_(n, s.xadj, s.adjncy, s.perm, s.invp, parent, ancestor);
    s.l_nonzeros = lnnt_vandrix_(n, s.xadj, s.adjncy, s.perm, s.invp, parent, rowcnt, s.colcnt, marker, count_threads);
  }
  // Supernodes.
  const SupernodePartition part = fndspa_vandrix_(parent, s.colcnt, s.snode, std::max(s.maxsup, 1), n, s.trailing);
  s.nsuper = part.nsuper;
  s.lindx_length = part.lindx_length;
  s.max_chain_length = part.max_chain_length;
  fndspb_vandrix_(s.nsuper, s.snode, s.xsuper, n);
  // Domain ranges.
  translate_domains(s);
  return kSymbolicOk;
}

// ---------------------------------------------------------------------------------------
// Factor pointers and row lists.

int symfct_vandrix_(SymfctArgs& a) noexcept {
  const int n = a.n;
  const int nsuper = a.nsuper;
  if (n < 1) {
    a.max_group_lnz = 0;
    a.max_group_unz = 0;
    return kSymfctOk;
  }
  a.max_group_lnz = 1;
  a.max_group_unz = 1;
  const std::size_t un = static_cast<std::size_t>(n);
  const std::size_t us = static_cast<std::size_t>(nsuper);
  const Ref1<const int> xadj = ref1(a.xadj), adjncy = ref1(a.adjncy), perm = ref1(a.perm), invp = ref1(a.invp),
                        colcnt = ref1(a.colcnt), xsuper = ref1(a.xsuper), snode = ref1(a.snode);
  const Ref1<std::int64_t> xlindx = ref1(a.xlindx), xlnz = ref1(a.xlnz), xunz = ref1(a.xunz);
  const Ref1<int> lindx = ref1(a.lindx);
  // Work: merge links (nsuper), row links over 0..n+1, marker (n), scratch (n).
  const Ref1<int> mrglnk = ref1(a.work.subspan(0, us));
  int* rchlnk = a.work.data() + us;  // rchlnk[i], i = 0..n+1
  const Ref1<int> marker = ref1(a.work.subspan(us + un + 2, un));
  int* scratch = a.work.data() + us + 2 * un + 2;
  std::fill_n(a.work.data(), us + 3 * un + 2, 0);

  // Column pointers, storage group after storage group. The group starts are marked in
  // the marker first: supernode 1, the first supernode of every non-empty pair of the domain
  // list, the first supernode after every pair that does not reach the next one; with the
  // domain list that the symbolic initialisation produces these are exactly the domains,
  // the in-between separators and the final separator.
  if (a.grouped) {
    marker(1) = 1;
    const Index pairs = Index{std::max(a.ndomains, 0)} + 1;
    for (Index k = 1; k <= pairs; ++k) {
      const int first = a.ddist[static_cast<std::size_t>(2 * k - 2)];
      const int last = a.ddist[static_cast<std::size_t>(2 * k - 1)];
      if (first <= last && first >= 1 && first <= nsuper) marker(first) = 1;
      const int next = last + 1;
      const int next_first = k < pairs ? a.ddist[static_cast<std::size_t>(2 * k)] : nsuper + 1;
      if (next >= 1 && next <= nsuper && next < next_first) marker(next) = 1;
    }
  }
  Index oL = 1, oU = 1;
  Index groupL = 0, groupU = 0;
  const Index guard = a.offset_limit - 2 * Index{n};
  int code = kSymfctOk;
  for (int J = 1; J <= nsuper && code == kSymfctOk; ++J) {
    bool group_start = J == 1 || (a.grouped && marker(J) != 0);
    if (group_start && J > 1) {
      a.max_group_lnz = std::max(a.max_group_lnz, 1 + groupL);
      a.max_group_unz = std::max(a.max_group_unz, 1 + groupU);
      groupL = groupU = 0;
    }
    const Index nr = colcnt(xsuper(J));
    const Index nu = Index{colcnt(xsuper(J + 1) - 1)} - 1;
    for (int j = xsuper(J); j < xsuper(J + 1); ++j) {
      if (group_start && a.grouped && a.out_of_core) {
        // The first column of a group stores the negated running offset; the group's
        // values start again at 1.
        xlnz(j) = -oL;
        xunz(j) = -oU;
        oL = 1;
        oU = 1;
      } else {
        xlnz(j) = oL;
        xunz(j) = oU;
      }
      group_start = false;
      oL += nr;
      oU += nu;
      groupL += nr;
      groupU += nu;
      if (oL >= guard || oU >= guard) {
        code = kSymfctOverflow;
        break;
      }
    }
  }
  a.max_group_lnz = std::max(a.max_group_lnz, 1 + groupL);
  a.max_group_unz = std::max(a.max_group_unz, 1 + groupU);
  if (code != kSymfctOk) return code;
  xlnz(Index{n} + 1) = oL;
  xunz(Index{n} + 1) = oU;
  std::fill_n(marker.p, un, 0);

  // Row lists. The structure of supernode J is the union of the off-diagonal rows of
  // the supernodes whose first off-diagonal row falls into J (its children in the
  // supernodal tree) and the rows below its first column f in the adjacency of perm(f):
  //   struct(J) = {f} u adj+(f) u U_{K child of J} offdiag(K).
  // It is built as a sorted linked list over rows 0..n (head 0, terminator n+1).
  xlindx(1) = 1;
  for (int J = 1; J <= nsuper; ++J) xlindx(J + 1) = xlindx(J) + colcnt(xsuper(J));
  const int end_of_list = n + 1;
  Index total = 0;
  for (int J = 1; J <= nsuper; ++J) {
    const int f = xsuper(J);
    const int nc = xsuper(J + 1) - f;
    const Index nr = colcnt(f);
    Index k = 0;
    rchlnk[0] = end_of_list;
    int K = mrglnk(J);
    if (K != 0) {
      // The first child's off-diagonal rows are already sorted: they form the list.
      const int ncK = xsuper(K + 1) - xsuper(K);
      int prev = 0;
      for (Index p = xlindx(K) + ncK; p < xlindx(K + 1); ++p) {
        const int i = lindx(p);
        rchlnk[prev] = i;
        prev = i;
        marker(i) = J;
        ++k;
      }
      rchlnk[prev] = end_of_list;
      // Every further child is merged in one forward walk.
      for (int K2 = mrglnk(K); K2 != 0 && k < nr; K2 = mrglnk(K2)) {
        const int ncK2 = xsuper(K2 + 1) - xsuper(K2);
        int cursor = 0;
        for (Index p = xlindx(K2) + ncK2; p < xlindx(K2 + 1); ++p) {
          const int i = lindx(p);
          while (rchlnk[cursor] < i) cursor = rchlnk[cursor];
          if (rchlnk[cursor] != i) {
            rchlnk[i] = rchlnk[cursor];
            rchlnk[cursor] = i;
            marker(i) = J;
            ++k;
          }
          cursor = i;
        }
      }
    }
    if (k < nr) {
      // The rows of the original matrix below f not yet present, sorted, merged in one walk.
      int fresh = 0;
      const int v = perm(f);
      for (int p = xadj(v); p < xadj(v + 1); ++p) {
        const int i = invp(adjncy(p));
        if (i > f && marker(i) != J) {
          marker(i) = J;
          scratch[fresh++] = i;
        }
      }
      std::sort(scratch, scratch + fresh);
      int cursor = 0;
      for (int q = 0; q < fresh; ++q) {
        const int i = scratch[q];
        while (rchlnk[cursor] < i) cursor = rchlnk[cursor];
        rchlnk[i] = rchlnk[cursor];
        rchlnk[cursor] = i;
        cursor = i;
        ++k;
      }
    }
    if (rchlnk[0] != f) {
      rchlnk[f] = rchlnk[0];
      rchlnk[0] = f;
      ++k;
    }
    total += k;
    if (total + 1 != xlindx(J + 1)) return kSymfctMismatch;
    {
      int i = rchlnk[0];
      for (Index p = xlindx(J); p < xlindx(J + 1); ++p) {
        lindx(p) = i;
        i = rchlnk[i];
      }
    }
    // The list must begin with the supernode's own columns; the merge links rely on it.
    for (int c = 0; c < nc; ++c)
      if (c >= nr || lindx(xlindx(J) + c) != f + c) return kSymfctMismatch;
    if (nc < nr) {
      const int P = snode(lindx(xlindx(J) + nc));
      if (P <= J) return kSymfctMismatch;
      mrglnk(J) = mrglnk(P);
      mrglnk(P) = J;
    }
  }
  return kSymfctOk;
}

// ---------------------------------------------------------------------------------------
// Update block size, dependency counts, task order.

std::int64_t fntz_vandrix_(int nsuper, std::span<const int> xsuper_s, std::span<const int> snode_s,
                           std::span<const std::int64_t> xlindx_s, std::span<const int> lindx_s) noexcept {
  const Ref1<const int> xsuper = ref1(xsuper_s), snode = ref1(snode_s), lindx = ref1(lindx_s);
  const Ref1<const std::int64_t> xlindx = ref1(xlindx_s);
  auto rows_of = [&](int T) { return xlindx(T + 1) - xlindx(T); };
  // Entries of a block of m rows and w columns whose first w rows form a triangle.
  auto block = [](Index m, Index w) { return m * w - (w - 1) * w / 2; };
  Index tmpsiz = 0;
  for (int K = nsuper; K >= 1; --K) {
    const int nc = xsuper(K + 1) - xsuper(K);
    const Index b = xlindx(K) + nc;
    const Index e = xlindx(K + 1) - 1;
    Index m = e - b + 1;
    if (m * (m + 1) / 2 <= tmpsiz) continue;
    int target = snode(lindx(b));
    Index target_rows = rows_of(target);
    Index w = 0;
    for (Index i = b; i <= e; ++i) {
      const int next = snode(lindx(i));
      if (next == target) {
        ++w;
        if (i == e && target_rows >= m) tmpsiz = std::max(tmpsiz, block(m, w));
      } else {
        if (target_rows >= m) tmpsiz = std::max(tmpsiz, block(m, w));
        m -= w;
        if (m * (m + 1) / 2 <= tmpsiz) break;
        target = next;
        target_rows = rows_of(target);
        w = 1;
      }
    }
  }
  // The block below the diagonal block of every supernode.
  for (int J = 1; J <= nsuper; ++J) {
    const Index nc = xsuper(J + 1) - xsuper(J);
    tmpsiz = std::max(tmpsiz, (rows_of(J) - nc) * nc);
  }
  return tmpsiz;
}

void fnpmod_vandrix_(int nsuper, std::span<const int> xsuper_s, std::span<const int> snode_s,
                     std::span<const std::int64_t> xlindx_s, std::span<const int> lindx_s, std::span<int> nmod_s,
                     int nproc) noexcept {
  if (nsuper <= 0) return;
  ::pvclri_(nsuper, nmod_s.data(), nproc);
  const Ref1<const int> xsuper = ref1(xsuper_s), snode = ref1(snode_s), lindx = ref1(lindx_s);
  const Ref1<const std::int64_t> xlindx = ref1(xlindx_s);
  const Ref1<int> nmod = ref1(nmod_s);
  for (int J = 1; J <= nsuper; ++J) {
    const int nc = xsuper(J + 1) - xsuper(J);
    int previous = J;
    for (Index p = xlindx(J) + nc; p < xlindx(J + 1); ++p) {
      const int T = snode(lindx(p));
      if (T != previous) {
        ++nmod(T);
        previous = T;
      }
    }
  }
}

bool sched_vandrix_(int nsuper, std::span<const int> sparent_s, std::span<int> pnlsch_s, std::span<int> counters_s,
                    int nproc) noexcept {
  if (nsuper <= 0) return true;
  fill_parallel(nsuper, pnlsch_s.data(), -1, nproc);
  ::pvclri_(nsuper, counters_s.data(), nproc);
  const Ref1<const int> sparent = ref1(sparent_s);
  const Ref1<int> pnlsch = ref1(pnlsch_s), counter = ref1(counters_s);
  for (int J = 1; J <= nsuper; ++J) {
    const int P = sparent(J);
    if (P != 0 && (P <= J || P > nsuper)) return false;
  }
  int tail = 0;
  for (int J = 1; J <= nsuper; ++J) {
    const int P = sparent(J);
    if (P != 0) ++counter(P);
    // Children are numbered below J, so J's count is complete here.
    if (counter(J) == 0) pnlsch(++tail) = -J;
  }
  for (int head = 1; head <= tail; ++head) {
    const int J = pnlsch(head) < 0 ? -pnlsch(head) : pnlsch(head);
    const int P = sparent(J);
    if (P != 0 && --counter(P) == 0) pnlsch(++tail) = P;
  }
  return tail == nsuper;
}

// ---------------------------------------------------------------------------------------
// The symbolic factorization step.

std::int64_t reorder2_work_length(int n, int nsuper, int /*nproc*/) noexcept {
  const Index un = std::max(n, 0);
  const Index us = std::max(nsuper, 0);
  return std::max({2 * un, un + 2 * us, us + 3 * un + 2});
}

namespace {

// The pairs of the domain list that the step reads, checked before anything is written:
// every entry in 0..nsuper+1.
bool valid_ddist_entries(std::span<const int> ddist, Index entries, int nsuper) noexcept {
  if (entries <= 0) return true;
  if (!holds(ddist, entries)) return false;
  for (Index k = 0; k < entries; ++k) {
    const int v = ddist[static_cast<std::size_t>(k)];
    if (v < 0 || v > nsuper + 1) return false;
  }
  return true;
}

// Position just after the last row of J below `bound` (xlindx(J) when none is).
Index position_after_rows_below(const Ref1<const std::int64_t>& xlindx, const Ref1<const int>& lindx, int J,
                                int bound) noexcept {
  Index p = xlindx(J + 1) - 1;
  while (p >= xlindx(J) && lindx(p) >= bound) --p;
  return p + 1;
}

}  // namespace

int reorder2_vandrix_(SymbolicFactorization& s) noexcept {
  SymbolicControl* ctl = s.control;
  if (ctl == nullptr || s.analysis_times == nullptr) return kSymbolicInvalidArgument;
  auto fail = [ctl](int code) {
    ctl->internal_error = code;
    return code;
  };
  const int n = ctl->n;
  const int nsuper = ctl->nsuper;
  const int nproc = std::max(ctl->nproc, 1);
  const bool symmetric = ctl->symmetric_storage == 1;
  const int ndomains = ctl->ndomains;
  const int mpp_mode = ctl->mpp_mode;
  const int mpptest_mode = ctl->mpptest_mode;
  const int partial_mode = ctl->partial_solve_mode;
  const int partial_rows = ctl->partial_rows;

  // Checks.
  if (n < 0 || nsuper < 0 || nsuper > n || (n > 0 && nsuper < 1)) return fail(kSymbolicInvalidArgument);
  if (!holds(s.colcnt, n) || !holds(s.sparent, nsuper) || !holds(s.xlindx, Index{nsuper} + 1) ||
      !holds(s.xlnz, Index{n} + 1) || !holds(s.xunz, Index{n} + 1) || !holds(s.nmod, nsuper) ||
      !holds(s.pnlsch, nsuper) || !holds(s.solve_partial_map, n) || !holds(s.partial_index, n) ||
      !holds(s.final_sep_rows, nsuper) || !holds(s.work, reorder2_work_length(n, nsuper, nproc)))
    return fail(kSymbolicInvalidArgument);
  if (!valid_ordering(n, s.perm, s.invp) || !valid_graph(n, s.xadj, s.adjncy) ||
      !valid_partition(n, nsuper, s.xsuper, s.snode) || !valid_counts(n, s.colcnt))
    return fail(kSymbolicInvalidArgument);
  Index lindx_needed = 0;
  for (int J = 1; J <= nsuper; ++J) lindx_needed += s.colcnt[static_cast<std::size_t>(s.xsuper[J - 1] - 1)];
  if (!holds(s.lindx, lindx_needed)) return fail(kSymbolicInvalidArgument);
  if (partial_mode >= 1 && (partial_rows < 0 || partial_rows > n || !holds(s.partial_map, n)))
    return fail(kSymbolicInvalidArgument);
  const int group_size = s.domains_per_group > 0 ? s.domains_per_group : nproc;
  const int group_count = s.groups > 0 ? s.groups : ctl->mpp_domains;
  const Index grouped_pairs = Index{std::max(group_count, 0)} * (Index{group_size} + 1);
  if (mpp_mode == 0 && !valid_ddist_entries(s.ddist, 2 * (Index{std::max(ndomains, 0)} + 1), nsuper))
    return fail(kSymbolicInvalidArgument);
  if (mpptest_mode <= 1 && ndomains >= 1 && !valid_ddist_entries(s.ddist, 2 * Index{ndomains}, nsuper))
    return fail(kSymbolicInvalidArgument);
  if (mpptest_mode >= 2 && !valid_ddist_entries(s.ddist, 2 * (grouped_pairs + 1), nsuper))
    return fail(kSymbolicInvalidArgument);

  const double start = omp_get_wtime();
  const std::size_t un = static_cast<std::size_t>(n);
  const std::size_t us = static_cast<std::size_t>(nsuper);
  // The clears and fills below share a team only when the arrays are long: about 1 Mi
  // entries per thread (a team woken for less costs more than it saves on a loaded machine;
  // the arrays hold the same values for every thread count).
  const Index cleared = static_cast<Index>(s.work.size()) + lindx_needed + 6 * Index{n};
  const int clear_threads = static_cast<int>(std::clamp<Index>(cleared >> 20, 1, nproc));

  // Clear the outputs of the pointer and row-list passes. The work array is not cleared
  // here: every part of it is written or cleared by the step that uses it (the tree copy,
  // the supernodal tree's lists, the task order's counters, the row-list pass's links).
  core::vector_clear<std::int64_t>(Index{nsuper} + 1, s.xlindx.data(), clear_threads);
  ::pvclri_(lindx_needed, s.lindx.data(), clear_threads);
  core::vector_clear<std::int64_t>(Index{n} + 1, s.xlnz.data(), clear_threads);
  core::vector_clear<std::int64_t>(Index{n} + 1, s.xunz.data(), clear_threads);

  // The elimination tree: the symbolic initialisation's when the caller kept it, else
  // computed again (it did not survive the ordering step).
  std::span<int> parent = s.work.subspan(0, un);
  if (holds(s.parent, n))
    std::copy_n(s.parent.data(), un, parent.data());
  else
    etep_vandrix_(n, s.xadj, s.adjncy, s.perm, s.invp, parent, s.work.subspan(un, un));
  // Supernodal tree (it writes every entry of sparent).
  stree_vandrix_(n, nsuper, s.xsuper, s.snode, parent, s.work.subspan(un, us), s.work.subspan(un + us, us),
                 s.sparent);
  // Task order.
  if (!sched_vandrix_(nsuper, s.sparent, s.pnlsch, s.work.subspan(0, us), clear_threads))
    return fail(kSymbolicStructureMismatch);  // sparent(J) > J always holds for a valid tree

  // Pointers and row lists.
  SymfctArgs f;
  f.n = n;
  f.nsuper = nsuper;
  f.xadj = s.xadj;
  f.adjncy = s.adjncy;
  f.perm = s.perm;
  f.invp = s.invp;
  f.colcnt = s.colcnt;
  f.xsuper = s.xsuper;
  f.snode = s.snode;
  f.ddist = s.ddist;
  f.ndomains = ndomains;
  f.grouped = mpp_mode == 0;
  f.out_of_core = ctl->ooc_level != 0;
  f.xlindx = s.xlindx;
  f.lindx = s.lindx;
  f.xlnz = s.xlnz;
  f.xunz = s.xunz;
  f.work = s.work;
  f.offset_limit = s.offset_limit;
  const int code = symfct_vandrix_(f);

  // Sizes.
  Index lnz_length = 1, unz_length = 1;
  if (code == kSymfctOk && n > 0) {
    lnz_length = s.xlnz[un] - 1;
    unz_length = s.xunz[un] - 1;
  }
  if (symmetric || unz_length == 0) unz_length = 1;
  ctl->lnz_length = lnz_length;
  ctl->unz_length = unz_length;
  s.max_group_lnz = f.max_group_lnz;
  s.max_group_unz = symmetric ? 1 : f.max_group_unz;
  ctl->max_group_lnz = static_cast<int>(std::min<Index>(s.max_group_lnz, INT32_MAX));
  ctl->max_group_unz = static_cast<int>(std::min<Index>(s.max_group_unz, INT32_MAX));
  if (code != kSymfctOk) return fail(code == kSymfctOverflow ? kSymbolicIndexOverflow : kSymbolicStructureMismatch);
  // Out-of-core storage holds one group at a time in a buffer sized by the group maxima.
  if (ctl->ooc_level != 0 && (s.max_group_lnz > INT32_MAX || s.max_group_unz > INT32_MAX))
    return fail(kSymbolicIndexOverflow);

  const Ref1<const std::int64_t> xlindx = ref1(std::span<const std::int64_t>(s.xlindx));
  const Ref1<const int> lindx = ref1(std::span<const int>(s.lindx));
  const Ref1<const int> xsuper = ref1(s.xsuper);

  // Update block size.
  Index tmpsiz = fntz_vandrix_(nsuper, s.xsuper, s.snode, s.xlindx, s.lindx);
  if (tmpsiz == 0) tmpsiz = n;
  s.tmpsiz = tmpsiz;
  if (tmpsiz > INT32_MAX) return fail(kSymbolicIndexOverflow);
  ctl->tmpsiz = static_cast<int>(tmpsiz);

  // Clear the dependency counts and the auxiliary arrays (one parallel region).
  core::for_each_block(nsuper, clear_threads, core::grain_of<int>, [&](core::Count b, core::Count e) {
    std::fill(s.nmod.data() + b, s.nmod.data() + e, 0);
    std::fill(s.final_sep_rows.data() + b, s.final_sep_rows.data() + e, 0);
    std::fill(s.solve_partial_map.data() + b, s.solve_partial_map.data() + e, kUnfilled);
    std::fill(s.partial_index.data() + b, s.partial_index.data() + e, kUnfilled);
  });
  // The entries of partial_index beyond nsuper hold nothing either.
  if (n > nsuper) fill_parallel(n - nsuper, s.partial_index.data() + nsuper, kUnfilled, clear_threads);

  // Partial solve.
  if (partial_mode < 1) {
    fill_parallel(n, s.solve_partial_map.data(), kUnfilled, clear_threads);
  } else {
    ::pi4movxy_(n, s.partial_map.data(), s.solve_partial_map.data(), clear_threads);
    for (int k = 1; k <= partial_rows; ++k)
      s.partial_index[static_cast<std::size_t>(k - 1)] = s.perm[static_cast<std::size_t>(n - partial_rows + k - 1)];
  }

  // Dependency counts.
  fnpmod_vandrix_(nsuper, s.xsuper, s.snode, s.xlindx, s.lindx, s.nmod, clear_threads);

  // Where every row list enters the final separator.
  const Ref1<const int> ddist = ref1(s.ddist);
  if (mpptest_mode <= 1) {
    // K: the first column of the final separator (column 1 when there is no domain pair).
    const int K = ndomains >= 1 ? xsuper(std::min(ddist(2 * Index{ndomains}), nsuper) + 1) : 1;
    for (int J = 1; J <= nsuper; ++J) {
      const Index after = position_after_rows_below(xlindx, lindx, J, K);
      s.final_sep_rows[static_cast<std::size_t>(J - 1)] =
          after == xlindx(J) ? 0 : static_cast<int>(xlindx(J + 1) - after);
    }
  } else {
    // Positions into lindx are kept in int32 arrays here.
    if (lindx_needed + 1 > INT32_MAX) return fail(kSymbolicIndexOverflow);
    auto first_column_of = [&](Index pair) { return xsuper(std::max(ddist(2 * pair - 1), 1)); };
    const int K = first_column_of(grouped_pairs + 1);
    for (int J = 1; J <= nsuper; ++J)
      s.final_sep_rows[static_cast<std::size_t>(J - 1)] =
          static_cast<int>(position_after_rows_below(xlindx, lindx, J, K));
    const Index per_group = Index{group_size} + 1;
    for (Index g = 1; g <= group_count; ++g) {
      const Index first_pair = (g - 1) * per_group + 1;
      const Index separator_pair = g * per_group;
      const int L = first_column_of(separator_pair);
      const int from = std::max(ddist(2 * first_pair - 1), 1);
      const int to = std::min(ddist(2 * (separator_pair - 1)), nsuper);
      for (int J = from; J <= to; ++J)
        s.solve_partial_map[static_cast<std::size_t>(J - 1)] =
            static_cast<int>(position_after_rows_below(xlindx, lindx, J, L));
    }
  }

  // Largest column length (every column of J holds nr entries, in every layout), the
  // operation count slot, the stage time.
  s.analysis_times[kOperationCountEntry] = 0.0;
  Index longest = 0;
  for (int J = 1; J <= nsuper; ++J) longest = std::max(longest, xlindx(J + 1) - xlindx(J));
  ctl->max_column_length = static_cast<int>(longest);
  s.analysis_times[kSymbfctTimeEntry] += omp_get_wtime() - start;
  ctl->internal_error = kSymbolicOk;
  return kSymbolicOk;
}

// ---------------------------------------------------------------------------------------
// Convenience form.

int symbolic_factorize(int n, std::span<const int> xadj, std::span<const int> adjncy, std::span<const int> perm,
                       const SymbolicOptions& options, SymbolicFactor& out) {
  out = SymbolicFactor{};
  if (n < 0 || !holds(perm, n)) return kSymbolicInvalidArgument;
  const std::size_t un = static_cast<std::size_t>(n);
  out.n = n;
  out.perm.assign(perm.begin(), perm.begin() + static_cast<std::ptrdiff_t>(un));
  out.invp.assign(un, 0);
  for (int k = 1; k <= n; ++k) {
    const int v = out.perm[static_cast<std::size_t>(k - 1)];
    if (v < 1 || v > n || out.invp[static_cast<std::size_t>(v - 1)] != 0) return kSymbolicInvalidArgument;
    out.invp[static_cast<std::size_t>(v - 1)] = k;
  }
  const int ndomains = static_cast<int>(options.domains.size() / 2);
  std::vector<int> ddist(static_cast<std::size_t>(2 * (ndomains + 1)), 0);
  std::copy_n(options.domains.data(), 2 * ndomains, ddist.data());
  std::vector<int> work(static_cast<std::size_t>(
      std::max(sfinit_work_length(n), reorder2_work_length(n, n, options.nproc))));

  SymbolicInit init;
  init.n = n;
  init.xadj = xadj;
  init.adjncy = adjncy;
  init.perm = out.perm;
  init.invp = out.invp;
  init.ndomains = ndomains;
  init.maxsup = options.maxsup;
  init.trailing = options.trailing;
  init.nproc = options.nproc;
  init.ddist = ddist;
  out.colcnt.assign(un, 0);
  out.snode.assign(un, 0);
  out.xsuper.assign(un + 1, 0);
  init.colcnt = out.colcnt;
  init.snode = out.snode;
  init.xsuper = out.xsuper;
  init.work = work;
  if (const int rc = sfinit_vandrix_(init); rc != kSymbolicOk) return rc;
  const int nsuper = init.nsuper;
  const std::size_t us = static_cast<std::size_t>(nsuper);
  out.nsuper = nsuper;
  out.xsuper.resize(us + 1);
  out.l_nonzeros = init.l_nonzeros;
  out.lindx_length = init.lindx_length;
  out.max_chain_length = init.max_chain_length;
  out.ddist.assign(ddist.begin(), ddist.begin() + 2 * (ndomains + 1));

  SymbolicControl ctl;
  ctl.n = n;
  ctl.nproc = options.nproc;
  ctl.symmetric_storage = options.symmetric_storage ? 1 : 0;
  ctl.nsuper = nsuper;
  ctl.ndomains = ndomains;
  ctl.ooc_level = options.ooc_level;
  ctl.partial_solve_mode = options.partial_solve_mode;
  ctl.partial_rows = options.partial_solve_mode >= 1 ? options.trailing : n;
  ctl.mpp_domains = 1;

  out.sparent.assign(us, 0);
  out.xlindx.assign(us + 1, 0);
  out.lindx.assign(static_cast<std::size_t>(init.lindx_length), 0);
  out.xlnz.assign(un + 1, 0);
  out.xunz.assign(un + 1, 0);
  out.nmod.assign(us, 0);
  out.pnlsch.assign(us, 0);
  out.solve_partial_map.assign(un, 0);
  out.partial_index.assign(un, 0);
  out.final_sep_rows.assign(us, 0);
  std::vector<int> partial_map;
  if (options.partial_solve_mode >= 1) {
    if (!holds(options.partial_map, n)) return kSymbolicInvalidArgument;
    partial_map.assign(options.partial_map.begin(), options.partial_map.begin() + static_cast<std::ptrdiff_t>(un));
  }

  SymbolicFactorization sf;
  double times[20] = {};
  sf.control = &ctl;
  sf.analysis_times = times;
  sf.perm = out.perm;
  sf.invp = out.invp;
  sf.xadj = xadj;
  sf.adjncy = adjncy;
  sf.colcnt = out.colcnt;
  sf.xsuper = out.xsuper;
  sf.snode = out.snode;
  sf.ddist = out.ddist;
  sf.partial_map = partial_map;
  sf.sparent = out.sparent;
  sf.xlindx = out.xlindx;
  sf.lindx = out.lindx;
  sf.xlnz = out.xlnz;
  sf.xunz = out.xunz;
  sf.nmod = out.nmod;
  sf.pnlsch = out.pnlsch;
  sf.solve_partial_map = out.solve_partial_map;
  sf.partial_index = out.partial_index;
  sf.final_sep_rows = out.final_sep_rows;
  sf.work = std::span<int>(work.data(), static_cast<std::size_t>(reorder2_work_length(n, nsuper, options.nproc)));
  const int rc = reorder2_vandrix_(sf);
  out.lnz_length = ctl.lnz_length;
  out.unz_length = ctl.unz_length;
  out.max_group_lnz = sf.max_group_lnz;
  out.max_group_unz = sf.max_group_unz;
  out.tmpsiz = ctl.tmpsiz;
  out.max_column_length = ctl.max_column_length;
  return rc;
}

}  // namespace vdx::analysis
