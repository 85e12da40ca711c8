#include "nd/nd_compress.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <utility>

namespace vdx::nd {

using kit::kidx;

namespace {

using KeyEntry = std::pair<std::int64_t, kidx>;

// key(v) = v + the sum of v's neighbours, in 32-bit arithmetic wrapping as unsigned.
inline KeyEntry key_of(kidx v, const kidx* xadj, const kidx* adjncy) {
  kidx key = v;
  for (kidx p = xadj[v]; p < xadj[v + 1]; ++p)
    key = static_cast<kidx>(static_cast<std::uint32_t>(key) + static_cast<std::uint32_t>(adjncy[p]));
  return {key, v};
}

// Parts of the parallel sort this small are sorted by the thread that holds them.
constexpr std::int64_t kSortPart = 200;

// The task queue of the parallel sort: at most 2t - 1 parts wait, ordered by size, the
// largest last. Guarded by the named critical section keyiqst_critical.
struct SortQueue {
  std::vector<std::pair<std::int64_t, std::int64_t>> tasks;  // (first, last) of waiting parts
  std::size_t room = 1;
  std::atomic<int> busy{0};
};

}  // namespace

void keyiqst_vandrix_queue(KeyEntry* base, std::int64_t first, std::int64_t last, SortQueue& q);

// One part [first, last): median-of-three quicksort steps on the larger side, each smaller
// side handed to the queue (or sorted here when the queue is full or the side small); the
// last small piece sorted directly.
void keyiqst_vandrix(KeyEntry* base, std::int64_t first, std::int64_t last, SortQueue& q) {
  while (last - first > kSortPart) {
    KeyEntry* a = base + first;
    const std::int64_t len = last - first;
    // Median of three to the front, then a Hoare partition around it.
    KeyEntry* mid = a + len / 2;
    KeyEntry* end = a + len - 1;
    if (*mid < *a) std::swap(*mid, *a);
    if (*end < *a) std::swap(*end, *a);
    if (*end < *mid) std::swap(*end, *mid);
    std::swap(*a, *mid);
    const KeyEntry pivot = *a;
    std::int64_t i = 0, j = len;
    for (;;) {
      do ++i;
      while (i < len && a[i] < pivot);
      do --j;
      while (pivot < a[j]);
      if (i >= j) break;
      std::swap(a[i], a[j]);
    }
    std::swap(a[0], a[j]);
    // [first, first + j) below the pivot, [first + j + 1, last) above it.
    const std::int64_t l0 = first, l1 = first + j, r0 = first + j + 1, r1 = last;
    if (l1 - l0 < r1 - r0) {
      keyiqst_vandrix_queue(base, l0, l1, q);
      first = r0;
    } else {
      keyiqst_vandrix_queue(base, r0, r1, q);
      last = l1;
    }
  }
  std::sort(base + first, base + last);
}

void keyiqst_vandrix_queue(KeyEntry* base, std::int64_t first, std::int64_t last, SortQueue& q) {
  if (last - first > kSortPart) {
    bool queued = false;
#pragma omp critical(keyiqst_critical)
    {
      if (q.tasks.size() < q.room) {
        const std::int64_t size = last - first;
        auto at = q.tasks.begin();
        while (at != q.tasks.end() && at->second - at->first <= size) ++at;
        q.tasks.insert(at, {first, last});
        queued = true;
      }
    }
    if (queued) return;
  }
  keyiqst_vandrix(base, first, last, q);
}

void ikeysort_vandrix(std::int64_t n, KeyEntry* keys, int t) {
  if (n < 2) return;
  if (t < 2 || n <= kSortPart) {
    std::sort(keys, keys + n);
    return;
  }
  SortQueue q;
  q.room = static_cast<std::size_t>(2 * t - 1);
  q.tasks.reserve(q.room + 1);
  q.tasks.push_back({0, n});
#pragma omp parallel num_threads(t)
  {
    for (;;) {
      bool got = false;
      std::pair<std::int64_t, std::int64_t> part{0, 0};
      // Count this thread busy before it looks, so that an empty queue with no busy thread
      // means the sort is done.
      q.busy.fetch_add(1);
#pragma omp critical(keyiqst_critical)
      {
        if (!q.tasks.empty()) {
          part = q.tasks.back();
          q.tasks.pop_back();
          got = true;
        }
      }
      if (got) {
        keyiqst_vandrix(keys, part.first, part.second, q);
        q.busy.fetch_sub(1);
        continue;
      }
      const int still = q.busy.fetch_sub(1) - 1;
      bool empty = false;
#pragma omp critical(keyiqst_critical)
      empty = q.tasks.empty();
      if (empty && still == 0) {
        // Nobody sorts and nothing waits: a thread that is busy could still queue a part, so
        // look again only while some thread works.
        break;
      }
      std::this_thread::yield();
    }
  }
}

namespace {

// Groups of the sorted entries [lo, hi) (whole runs of equal keys): leaders and members in
// sorted order as the sequential walk finds them, with the chunk's own stamps in mark
// (stamp = sorted position + 1, 0 unmarked). cind gets the members, sizes the group sizes.
void group_range(const KeyEntry* keys, kidx lo, kidx hi, const kidx* xadj, const kidx* adjncy, kidx* map,
                 kidx* mark, std::vector<kidx>& cind, std::vector<kidx>& sizes) {
  for (kidx i = lo; i < hi; ++i) {
    const kidx v = keys[i].second;
    if (map[v] != -1) continue;
    map[v] = 1;
    const std::size_t before = cind.size();
    cind.push_back(v);
    bool marked = false;
    for (kidx j = i + 1; j < hi && keys[j].first == keys[i].first; ++j) {
      const kidx u = keys[j].second;
      if (map[u] != -1 || xadj[u + 1] - xadj[u] != xadj[v + 1] - xadj[v]) continue;
      if (!marked) {
        mark[v] = i + 1;
        for (kidx p = xadj[v]; p < xadj[v + 1]; ++p) mark[adjncy[p]] = i + 1;
        marked = true;
      }
      bool same = true;
      for (kidx p = xadj[u]; p < xadj[u + 1] && same; ++p) same = mark[adjncy[p]] == i + 1;
      if (same) {
        map[u] = 1;
        cind.push_back(u);
      }
    }
    sizes.push_back(static_cast<kidx>(cind.size() - before));
  }
}

// Entries past this count sort in parallel on a team; up to it (or on one thread) by the
// radix sort below, which needs no team.
constexpr kidx kRadixLimit = kidx{1} << 17;

// Sorts keys[v] = (key, v), v = 0..n-1 in vertex order, by (key, vertex): a stable least-
// significant-digit radix sort on the 32-bit key (11, 11 and 10 bits, sign bit flipped), which
// keeps equal keys in vertex order and so gives the comparison sort's order. A pass whose
// digit is the same for every entry is skipped.
void radix_sort_keys(kidx n, std::vector<KeyEntry>& keys) {
  if (n <= kSortPart) {
    std::sort(keys.begin(), keys.begin() + n);
    return;
  }
  std::vector<KeyEntry> other(static_cast<std::size_t>(n));
  KeyEntry* from = keys.data();
  KeyEntry* to = other.data();
  const auto bits = [](const KeyEntry& e) {
    return static_cast<std::uint32_t>(static_cast<kidx>(e.first)) ^ 0x80000000u;
  };
  constexpr int kShift[3] = {0, 11, 22};
  constexpr std::uint32_t kMask[3] = {0x7ffu, 0x7ffu, 0x3ffu};
  std::vector<kidx> count(2049);
  for (int pass = 0; pass < 3; ++pass) {
    const int shift = kShift[pass];
    const std::uint32_t mask = kMask[pass];
    std::fill(count.begin(), count.end(), 0);
    for (kidx i = 0; i < n; ++i) ++count[((bits(from[i]) >> shift) & mask) + 1];
    if (count[((bits(from[0]) >> shift) & mask) + 1] == n) continue;  // one digit throughout
    for (std::size_t d = 1; d < count.size(); ++d) count[d] += count[d - 1];
    for (kidx i = 0; i < n; ++i) to[count[(bits(from[i]) >> shift) & mask]++] = from[i];
    std::swap(from, to);
  }
  if (from != keys.data()) std::copy(from, from + n, keys.data());
}

int team_for(int nthreads, kidx n) {
  if (nthreads <= 1 || n <= 200) return 1;
  return std::max(1, std::min(nthreads, omp_get_max_threads()));
}

}  // namespace

Groups find_groups(kidx n, const kidx* xadj, const kidx* adjncy, int nthreads) {
  Groups g;
  const int t = team_for(nthreads, n);
  std::vector<KeyEntry> keys(static_cast<std::size_t>(n));
#pragma omp parallel for schedule(static) num_threads(t) if (t > 1)
  for (kidx v = 0; v < n; ++v) keys[v] = key_of(v, xadj, adjncy);
  if (t == 1 || n <= kRadixLimit)
    radix_sort_keys(n, keys);
  else
    ikeysort_vandrix(n, keys.data(), t);
  std::vector<kidx> map(static_cast<std::size_t>(n), -1);
  if (t == 1) {
    std::vector<kidx> mark(static_cast<std::size_t>(n), 0), sizes;
    g.cind.reserve(static_cast<std::size_t>(n));
    group_range(keys.data(), 0, n, xadj, adjncy, map.data(), mark.data(), g.cind, sizes);
    g.cptr.resize(sizes.size() + 1);
    for (std::size_t j = 0; j < sizes.size(); ++j) g.cptr[j + 1] = g.cptr[j] + sizes[j];
    return g;
  }
  // t chunks of the sorted entries, each boundary moved forward to the end of the run of
  // equal keys it falls into, so that every run (and so every group) lies in one chunk.
  std::vector<kidx> bound(static_cast<std::size_t>(t) + 1);
  bound[0] = 0;
  for (int c = 1; c <= t; ++c) {
    kidx b = static_cast<kidx>(static_cast<std::int64_t>(n) * c / t);
    b = std::max(b, bound[c - 1]);
    while (b > 0 && b < n && keys[b].first == keys[b - 1].first) ++b;
    bound[c] = b;
  }
  std::vector<std::vector<kidx>> cinds(static_cast<std::size_t>(t)), sizes(static_cast<std::size_t>(t));
  // One stamp array per thread, zeroed lazily by the system.
  std::unique_ptr<kidx[], kit::PoolDeleter> marks(
      static_cast<kidx*>(std::calloc(static_cast<std::size_t>(n) * t, sizeof(kidx))));
  if (!marks) throw std::bad_alloc();
  bool failed = false;
#pragma omp parallel num_threads(t)
  {
    const int me = omp_get_thread_num();
    try {
      cinds[me].reserve(static_cast<std::size_t>(bound[me + 1] - bound[me]));
      group_range(keys.data(), bound[me], bound[me + 1], xadj, adjncy, map.data(),
                  marks.get() + static_cast<std::size_t>(n) * me, cinds[me], sizes[me]);
    } catch (const std::bad_alloc&) {
#pragma omp atomic write
      failed = true;
    }
  }
  if (failed) throw std::bad_alloc();
  // The chunks' groups in chunk order are the sequential walk's groups.
  std::size_t groups = 0;
  for (int c = 0; c < t; ++c) groups += sizes[c].size();
  g.cptr.assign(groups + 1, 0);
  g.cind.resize(static_cast<std::size_t>(n));
  std::vector<std::size_t> goff(static_cast<std::size_t>(t) + 1, 0), moff(static_cast<std::size_t>(t) + 1, 0);
  for (int c = 0; c < t; ++c) {
    goff[c + 1] = goff[c] + sizes[c].size();
    moff[c + 1] = moff[c] + cinds[c].size();
  }
  g.cind.resize(moff[t]);
#pragma omp parallel for schedule(static, 1) num_threads(t)
  for (int c = 0; c < t; ++c) {
    std::copy(cinds[c].begin(), cinds[c].end(), g.cind.begin() + static_cast<std::ptrdiff_t>(moff[c]));
    kidx at = static_cast<kidx>(moff[c]);
    for (std::size_t j = 0; j < sizes[c].size(); ++j) {
      at += sizes[c][j];
      g.cptr[goff[c] + j + 1] = at;
    }
  }
  return g;
}

WorkGraph compress_graph(kidx n, const kidx* xadj, const kidx* adjncy, const Groups& groups, int nthreads) {
  const kidx c = groups.count();
  const int t = team_for(nthreads, n);
  std::vector<kidx> map(static_cast<std::size_t>(n));
#pragma omp parallel for schedule(static) num_threads(t) if (t > 1)
  for (kidx j = 0; j < c; ++j)
    for (kidx p = groups.cptr[j]; p < groups.cptr[j + 1]; ++p) map[groups.cind[p]] = j;
  WorkGraph w;
  w.n = c;
  w.xadj.assign(static_cast<std::size_t>(c) + 1, 0);
  w.vwgt.resize(static_cast<std::size_t>(c));
  // The list of group j: the leader's neighbours mapped to their groups, each once, never j
  // itself (stamps in a per-thread array, 0 unmarked). A count pass, then the fill.
  std::unique_ptr<kidx[], kit::PoolDeleter> marks(
      static_cast<kidx*>(std::calloc(static_cast<std::size_t>(std::max(c, 1)) * t, sizeof(kidx))));
  if (!marks) throw std::bad_alloc();
  auto list = [&](kidx j, kidx* mark, kidx* out) {
    // The count pass stamps j + 1, the fill pass -(j + 1): neither meets the other's marks.
    const kidx stamp = out ? -(j + 1) : j + 1;
    mark[j] = stamp;
    kidx len = 0;
    const kidx v = groups.cind[groups.cptr[j]];
    for (kidx p = xadj[v]; p < xadj[v + 1]; ++p) {
      const kidx q = map[adjncy[p]];
      if (mark[q] == stamp) continue;
      mark[q] = stamp;
      if (out) out[len] = q;
      ++len;
    }
    return len;
  };
#pragma omp parallel num_threads(t)
  {
    kidx* mark = marks.get() + static_cast<std::size_t>(c) * omp_get_thread_num();
#pragma omp for schedule(static)
    for (kidx j = 0; j < c; ++j) {
      w.vwgt[j] = groups.cptr[j + 1] - groups.cptr[j];
      w.xadj[j + 1] = list(j, mark, nullptr);
    }
  }
  for (kidx j = 0; j < c; ++j) w.xadj[j + 1] += w.xadj[j];
  w.adjncy.resize(static_cast<std::size_t>(w.xadj[c]));
#pragma omp parallel num_threads(t)
  {
    kidx* mark = marks.get() + static_cast<std::size_t>(c) * omp_get_thread_num();
#pragma omp for schedule(static)
    for (kidx j = 0; j < c; ++j) list(j, mark, w.adjncy.data() + w.xadj[j]);
  }
  return w;
}

bool prune_graph(kidx n, const kidx* xadj, const kidx* adjncy, double factor, WorkGraph& out,
                 std::vector<kidx>& kept, std::vector<kidx>& pruned) {
  kept.clear();
  pruned.clear();
  if (n <= 0) return false;
  const double threshold = factor * static_cast<double>(xadj[n]) / n;
  std::vector<kidx> number(static_cast<std::size_t>(n), -1);
  for (kidx v = 0; v < n; ++v) {
    if (static_cast<double>(xadj[v + 1] - xadj[v]) < threshold) {
      number[v] = static_cast<kidx>(kept.size());
      kept.push_back(v);
    } else {
      pruned.push_back(v);
    }
  }
  // Nothing pruned, or nothing left (a graph without edges): the graph is used whole.
  if (pruned.empty() || kept.empty()) {
    kept.clear();
    pruned.clear();
    return false;
  }
  out = WorkGraph{};
  out.n = static_cast<kidx>(kept.size());
  out.xadj.assign(kept.size() + 1, 0);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const kidx v = kept[i];
    for (kidx p = xadj[v]; p < xadj[v + 1]; ++p)
      if (number[adjncy[p]] >= 0) out.adjncy.push_back(number[adjncy[p]]);
    out.xadj[i + 1] = static_cast<kidx>(out.adjncy.size());
  }
  return true;
}

void expand_groups(const Groups& groups, const kidx* invp_groups, kidx* invp, const int* isep_groups, int* isep,
                   int* ddist, int npairs) {
  const kidx c = groups.count();
  std::vector<kidx> at(static_cast<std::size_t>(c));  // group at each group position
  for (kidx j = 0; j < c; ++j) at[invp_groups[j]] = j;
  std::vector<kidx> first(static_cast<std::size_t>(c)), last(static_cast<std::size_t>(c));
  kidx next = 0;
  for (kidx pos = 0; pos < c; ++pos) {
    const kidx j = at[pos];
    first[pos] = next;
    for (kidx p = groups.cptr[j]; p < groups.cptr[j + 1]; ++p) {
      const kidx v = groups.cind[p];
      invp[v] = next++;
      if (isep && isep_groups) isep[v] = isep_groups[j];
    }
    last[pos] = next - 1;
  }
  for (int i = 0; i < npairs; ++i) {
    ddist[2 * i] = first[ddist[2 * i]];
    ddist[2 * i + 1] = last[ddist[2 * i + 1]];
  }
}

void perm_from_invp(kidx n, const kidx* invp, kidx* perm, int nthreads) {
#pragma omp parallel for schedule(static) num_threads(nthreads) if (nthreads > 1 && n > 200)
  for (kidx v = 0; v < n; ++v) perm[invp[v]] = v;
}

}  // namespace vdx::nd
