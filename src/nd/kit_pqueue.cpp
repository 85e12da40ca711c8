#include "nd/kit_pqueue.h"

#include <algorithm>
#include <new>

#include "nd/kit_kernels.h"

namespace vdx::nd::kit {

namespace {

int init_common(KitCtrl& ctrl, PQueue& q, kidx maxnodes, kidx maxgain, int nthreads) {
  q = PQueue{};
  q.maxnodes = maxnodes;
  maxgain = std::max<kidx>(maxgain, 0);
  if (maxgain > kPQueueBucketGains || maxnodes < kPQueueHeapBelow) {
    q.type = 2;
    // heap: keys and values per slot, locator per node
    const std::int64_t need = 3 * round_even(maxnodes);
    kidx* block = idxwspacemalloc(ctrl, need);
    if (block == nullptr) return kit_exhausted;
    q.wspace_taken = need;
    q.key = block;
    q.hval = block + round_even(maxnodes);
    q.locator = q.hval + round_even(maxnodes);
    if (nthreads > 1)
      idxset_parallel(maxnodes, -1, q.locator, nthreads);
    else
      std::fill(q.locator, q.locator + maxnodes, -1);
    return kit_ok;
  }
  q.type = 1;
  q.pgainspan = q.ngainspan = maxgain;
  const std::int64_t nbuckets = 2 * static_cast<std::int64_t>(maxgain) + 1;
  const std::int64_t need = 3 * round_even(maxnodes) + round_even(nbuckets);
  kidx* block = nullptr;
  if (WspaceAvail(ctrl) >= need) {
    block = idxwspacemalloc(ctrl, need);
    q.wspace_taken = need;
  } else {
    block = new (std::nothrow) kidx[static_cast<std::size_t>(need)];
    if (block == nullptr) return kit_no_memory;
    q.fallback.reset(block);
  }
  q.next = block;
  q.prev = q.next + round_even(maxnodes);
  q.key = q.prev + round_even(maxnodes);
  q.heads = q.key + round_even(maxnodes);
  // prev = -2 marks a node that is not queued
  if (nthreads > 1)
    idxset_parallel(maxnodes, -2, q.prev, nthreads);
  else
    std::fill(q.prev, q.prev + maxnodes, -2);
  std::fill(q.heads, q.heads + nbuckets, -1);
  q.maxgain = -q.ngainspan;
  return kit_ok;
}

// Heap: moves the entry (gain, node) up from slot i past strictly smaller keys.
void heap_up(PQueue& q, kidx i, kidx node, kidx gain) {
  while (i > 0) {
    const kidx j = (i - 1) >> 1;
    if (q.key[j] < gain) {
      q.key[i] = q.key[j];
      q.hval[i] = q.hval[j];
      q.locator[q.hval[i]] = i;
      i = j;
    } else {
      break;
    }
  }
  q.key[i] = gain;
  q.hval[i] = node;
  q.locator[node] = i;
}

// Heap: sinks the entry (gain, node) from slot i, preferring the left child unless the right
// one is strictly larger.
void heap_down(PQueue& q, kidx i, kidx node, kidx gain) {
  const kidx n = q.nnodes;
  for (;;) {
    kidx j = 2 * i + 1;
    if (j >= n) break;
    if (q.key[j] > gain) {
      if (j + 1 < n && q.key[j + 1] > q.key[j]) ++j;
    } else if (j + 1 < n && q.key[j + 1] > gain) {
      ++j;
    } else {
      break;
    }
    q.key[i] = q.key[j];
    q.hval[i] = q.hval[j];
    q.locator[q.hval[i]] = i;
    i = j;
  }
  q.key[i] = gain;
  q.hval[i] = node;
  q.locator[node] = i;
}

void bucket_unlink(PQueue& q, kidx node) {
  const kidx g = q.key[node];
  const kidx p = q.prev[node], nx = q.next[node];
  if (p >= 0)
    q.next[p] = nx;
  else
    q.heads[g + q.ngainspan] = nx;
  if (nx >= 0) q.prev[nx] = p;
  q.prev[node] = -2;
  --q.nnodes;
  if (q.nnodes == 0) {
    q.maxgain = -q.ngainspan;
  } else if (g == q.maxgain && q.heads[g + q.ngainspan] < 0) {
    kidx m = g;
    while (m > -q.ngainspan && q.heads[m + q.ngainspan] < 0) --m;
    q.maxgain = m;
  }
}

}  // namespace

bool PQueue::in_queue(kidx node) const { return type == 2 ? locator[node] >= 0 : prev[node] != -2; }

int PQueueInit(KitCtrl& ctrl, PQueue& q, kidx maxnodes, kidx maxgain) {
  return init_common(ctrl, q, maxnodes, maxgain, 1);
}

int PQueueInit_parallel(KitCtrl& ctrl, PQueue& q, kidx maxnodes, kidx maxgain) {
  return init_common(ctrl, q, maxnodes, maxgain, ctrl.nthreads);
}

void PQueueReset(PQueue& q) { PQueueReset_parallel(q, 1); }

void PQueueReset_parallel(PQueue& q, int nthreads) {
  // Only the queued nodes carry a mark (a node taken out gets its mark cleared): when few are
  // queued, clearing just theirs leaves the same state as a fill of the whole array.
  const bool few = static_cast<std::int64_t>(q.nnodes) * 8 < q.maxnodes;
  if (q.type == 2) {
    if (few)
      for (kidx i = 0; i < q.nnodes; ++i) q.locator[q.hval[i]] = -1;
    else if (nthreads > 1)
      idxset_parallel(q.maxnodes, -1, q.locator, nthreads);
    else
      std::fill(q.locator, q.locator + q.maxnodes, -1);
  } else {
    const std::int64_t nbuckets = 2 * static_cast<std::int64_t>(q.ngainspan) + 1;
    if (few)
      for (std::int64_t b = 0; b < nbuckets; ++b)
        for (kidx v = q.heads[b]; v >= 0; v = q.next[v]) q.prev[v] = -2;
    else if (nthreads > 1)
      idxset_parallel(q.maxnodes, -2, q.prev, nthreads);
    else
      std::fill(q.prev, q.prev + q.maxnodes, -2);
    std::fill(q.heads, q.heads + nbuckets, -1);
    q.maxgain = -q.ngainspan;
  }
  q.nnodes = 0;
}

void PQueueFree(KitCtrl& ctrl, PQueue& q) {
  if (q.wspace_taken > 0) idxwspacefree(ctrl, q.wspace_taken);
  q.wspace_taken = 0;
  q.fallback.reset();
  q.type = 0;
  q.nnodes = 0;
}

void PQueueInsert(PQueue& q, kidx node, kidx gain) {
  if (q.type == 2) {
    ++q.nnodes;
    heap_up(q, q.nnodes - 1, node, gain);
    return;
  }
  gain = std::clamp(gain, -q.ngainspan, q.pgainspan);
  q.key[node] = gain;
  kidx& head = q.heads[gain + q.ngainspan];
  q.prev[node] = -1;
  q.next[node] = head;
  if (head >= 0) q.prev[head] = node;
  head = node;
  if (q.nnodes == 0 || gain > q.maxgain) q.maxgain = gain;
  ++q.nnodes;
}

void PQueueDelete(PQueue& q, kidx node, kidx /*gain*/) {
  if (q.type == 2) {
    const kidx i = q.locator[node];
    q.locator[node] = -1;
    --q.nnodes;
    if (i == q.nnodes) return;
    const kidx lnode = q.hval[q.nnodes], lgain = q.key[q.nnodes];
    if (i > 0 && q.key[(i - 1) >> 1] < lgain)
      heap_up(q, i, lnode, lgain);
    else
      heap_down(q, i, lnode, lgain);
    return;
  }
  bucket_unlink(q, node);
}

void PQueueUpdate(PQueue& q, kidx node, kidx oldgain, kidx newgain) {
  if (oldgain == newgain) return;
  if (q.type == 2) {
    const kidx i = q.locator[node];
    if (newgain > oldgain)
      heap_up(q, i, node, newgain);
    else
      heap_down(q, i, node, newgain);
    return;
  }
  bucket_unlink(q, node);
  PQueueInsert(q, node, newgain);
}

void PQueueUpdateUp(PQueue& q, kidx node, kidx oldgain, kidx newgain) { PQueueUpdate(q, node, oldgain, newgain); }

kidx PQueueGetMax(PQueue& q) {
  if (q.nnodes == 0) return -1;
  if (q.type == 2) {
    const kidx top = q.hval[0];
    q.locator[top] = -1;
    --q.nnodes;
    if (q.nnodes > 0) heap_down(q, 0, q.hval[q.nnodes], q.key[q.nnodes]);
    return top;
  }
  const kidx top = q.heads[q.maxgain + q.ngainspan];
  bucket_unlink(q, top);
  return top;
}

kidx PQueueSeeMax(const PQueue& q) {
  if (q.nnodes == 0) return -1;
  return q.type == 2 ? q.hval[0] : q.heads[q.maxgain + q.ngainspan];
}

kidx PQueueSeeMaxGain(const PQueue& q) { return q.type == 2 ? q.key[0] : q.maxgain; }

}  // namespace vdx::nd::kit
