/*
 * Supplies the index fills, sums and allocation used by parallel loops, and the checks that
 * validate a graph, its three-way vertex labelling and its coarse map. The parallel routines split
 * work through static_share, by elements in the fill and by whole parts in the sum, so threads
 * write disjoint ranges and meet only when adding to the total. The checks stop at the first
 * violation and leave through report. TestPartition follows xadj and adjncy without range checks,
 * so TestGraph should have passed first.
 */
#include "nd/kit_kernels.h"

#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/allocation_hook.h"

namespace vdx::nd::kit {

void static_share(std::int64_t n, int nthreads, int t, std::int64_t& first, std::int64_t& last) {
  // The first r threads absorb the remainder, so shares differ by at most one. With n = 10 and 4
  // threads, q = 2 and r = 2 give [0,3), [3,6), [6,8), [8,10).
  const std::int64_t q = n / nthreads, r = n % nthreads;
  if (t < r) {
    first = t * (q + 1);
    last = first + q + 1;
  } else {
    first = r + t * q;
    last = first + q;
  }
}

void idxset_parallel(std::int64_t n, kidx value, kidx* x, int nthreads) {
  if (n <= 0) return;
  nthreads = std::max(nthreads, 1);
#pragma omp parallel num_threads(nthreads)
  {
    std::int64_t first, last;
    // Shares come from the actual team size, not the requested one; otherwise a smaller team would
    // leave part of x unfilled.
    static_share(n, omp_get_num_threads(), omp_get_thread_num(), first, last);
    std::fill(x + first, x + last, value);
  }
}

std::int64_t idxsum(std::int64_t n, const kidx* x) {
  std::int64_t s = 0;
  for (std::int64_t i = 0; i < n; ++i) s += x[i];
  return s;
}

std::int64_t idxsum_parallel(std::int64_t n, const kidx* x, int nparts, int nthreads) {
  if (n <= 0) return 0;
  if (nparts < 2) return idxsum(n, x);
  std::int64_t total = 0;
#pragma omp parallel num_threads(std::max(nthreads, 1))
  {
    std::int64_t pf, pl;
    static_share(nparts, omp_get_num_threads(), omp_get_thread_num(), pf, pl);
    for (std::int64_t p = pf; p < pl; ++p) {
      // Each part ends where the next begins, so no element is missed or counted twice: n = 10 in
      // 4 parts has bounds 0, 2, 5, 7, 10. The products are 64-bit.
      const std::int64_t s = idxsum(n * (p + 1) / nparts - n * p / nparts, x + n * p / nparts);
#pragma omp critical
      total += s;
    }
  }
  return total;
}

kidx* idxsmalloc_parallel(std::int64_t n, kidx value, int nthreads) {
  // A refusal by the hook looks the same to the caller as a failed malloc.
  if (n <= 0 || core::allocation_refused()) return nullptr;
  kidx* x = static_cast<kidx*>(std::malloc(static_cast<std::size_t>(n) * sizeof(kidx)));
  if (x != nullptr) idxset_parallel(n, value, x, nthreads);
  return x;
}

namespace {

int report(std::string* message, const char* text) {
  if (message != nullptr) *message = text;
  return 1;
}

}  // namespace

int TestGraph(const KitGraph& g, const char* label, std::string* message) {
  char buf[512];
  const int head = std::snprintf(buf, sizeof buf, "%s: nvtxs: %i, nedges: %i\n", label, g.nvtxs, g.nedges);
  // The violation text is appended after the size line, so the message carries both.
  char* tail = buf + head;
  const std::size_t room = sizeof buf - static_cast<std::size_t>(head);
  // Runs through nvtxs inclusive because xadj has one more entry than there are vertices.
  for (kidx i = 0; i <= g.nvtxs; ++i) {
    if (g.xadj[i] > g.nedges) {
      std::snprintf(tail, room, "%s: xadj is inconsistent: i: %i, xadj[i]: %i, nedges: %i\n", label, i, g.xadj[i],
                    g.nedges);
      return report(message, buf);
    }
    if (g.xadj[i] < 0) {
      std::snprintf(tail, room, "%s: xadj is inconsistent: i: %i, xadj[i]: %i\n", label, i, g.xadj[i]);
      return report(message, buf);
    }
    if (i > 0 && g.xadj[i] < g.xadj[i - 1]) {
      std::snprintf(tail, room, "%s: xadj is inconsistent: i: %i, xadj[i]: %i, xadj[i-1]: %i\n", label, i, g.xadj[i],
                    g.xadj[i - 1]);
      return report(message, buf);
    }
  }
  for (kidx j = 0; j < g.nedges; ++j) {
    if (g.adjncy[j] >= g.nvtxs) {
      std::snprintf(tail, room, "%s: adjncy is inconsistent: i: %i, adjncy[i]: %i, nvtxs: %i\n", label, j,
                    g.adjncy[j], g.nvtxs);
      return report(message, buf);
    }
    if (g.adjncy[j] < 0) {
      std::snprintf(tail, room, "%s: adjncy is inconsistent: i: %i, adjncy[i]: %i\n", label, j, g.adjncy[j]);
      return report(message, buf);
    }
  }
  return 0;
}

int TestPartition(const KitGraph& g, const char* label, std::string* message) {
  char buf[256];
  for (kidx i = 0; i < g.nvtxs; ++i) {
    const kidx me = g.where[i];
    if (me < 0 || me > 2) {
      std::snprintf(buf, sizeof buf, "%s: graph partision is wrong!!! where[%i] = %i\n", label, i, me);
      return report(message, buf);
    }
    // Part 2 is the separator, whose vertices may touch either side.
    if (me == 2) continue;
    for (kidx j = g.xadj[i]; j < g.xadj[i + 1]; ++j) {
      const kidx k = g.adjncy[j];
      // An out-of-range label on k is caught here too, even before the outer loop reaches k.
      if (g.where[k] != 2 && g.where[k] != me) {
        std::snprintf(buf, sizeof buf, "%s: graph partition is wrong!!! i: %i, k: %i, mypart: %i\n", label, i, k, me);
        return report(message, buf);
      }
    }
  }
  return 0;
}

int TestCMap(const KitGraph& g, kidx cnvtxs, const char* label, std::string* message) {
  char buf[256];
  for (kidx i = 0; i < g.nvtxs; ++i) {
    if (g.cmap[i] < 0 || g.cmap[i] >= cnvtxs) {
      std::snprintf(buf, sizeof buf, "%s: cmap invalid: cmap[%i] = %i, cnvtxs: %i, nvtxs: %i\n", label, i, g.cmap[i],
                    cnvtxs, g.nvtxs);
      return report(message, buf);
    }
  }
  return 0;
}

}  // namespace vdx::nd::kit
