// The kit's priority queue of vertices keyed by integer gains, highest gain first.
//
// Two forms, chosen at set-up:
//  - bucket lists (maxgain <= 500 and at least 500 nodes): one doubly linked list per gain in
//    -maxgain..maxgain; a node goes to the head of its list, so among the highest gains the
//    node inserted or re-keyed last comes out first;
//  - a binary max-heap (otherwise): a new or raised key moves up only past strictly smaller
//    keys; a removal refills from the last element, which sinks preferring the left child
//    unless the right one is strictly larger.
// Storage comes from the control record's workspace (released in reverse order of taking by
// PQueueFree); the bucket form falls back to the system allocator when the workspace is short.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>

#include "nd/kit_graph.h"

namespace vdx::nd::kit {

struct PQueue {
  int type = 0;  // 1 buckets, 2 heap
  kidx nnodes = 0;
  kidx maxnodes = 0;
  // bucket form
  kidx pgainspan = 0, ngainspan = 0;
  kidx maxgain = 0;     // highest occupied gain
  kidx* next = nullptr;  // per node
  kidx* prev = nullptr;
  kidx* key = nullptr;   // per node: its gain (bucket form) / per heap slot (heap form)
  kidx* heads = nullptr; // per gain (offset by ngainspan)
  // heap form
  kidx* hval = nullptr;     // per heap slot: node
  kidx* locator = nullptr;  // per node: heap slot or -1
  std::int64_t wspace_taken = 0;     // workspace entries to give back
  std::unique_ptr<kidx[]> fallback;  // bucket storage outside the workspace
  bool in_queue(kidx node) const;
};

// Below this many nodes (or with a gain bound above 500) the queue is a heap, which does not
// read the gain bound.
inline constexpr kidx kPQueueHeapBelow = 500;
// A gain bound above this also makes the queue a heap.
inline constexpr kidx kPQueueBucketGains = 500;

// Sets the queue up for nodes 0..maxnodes-1 with gains within -maxgain..maxgain.
// 0, or kit_exhausted when the workspace (and, for buckets, the fallback) cannot hold it.
int PQueueInit(KitCtrl& ctrl, PQueue& q, kidx maxnodes, kidx maxgain);
// The same with the fills done in parallel on ctrl.nthreads threads.
int PQueueInit_parallel(KitCtrl& ctrl, PQueue& q, kidx maxnodes, kidx maxgain);
void PQueueReset(PQueue& q);
void PQueueReset_parallel(PQueue& q, int nthreads);
// Gives the queue's workspace back (call in reverse order of the workspace takes).
void PQueueFree(KitCtrl& ctrl, PQueue& q);
inline kidx PQueueGetSize(const PQueue& q) { return q.nnodes; }

// The operations on the queue's entries, inline: the refinement passes call them per move.
namespace detail {

// Heap: moves the entry (gain, node) up from slot i past strictly smaller keys.
inline void heap_up(PQueue& q, kidx i, kidx node, kidx gain) {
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
inline void heap_down(PQueue& q, kidx i, kidx node, kidx gain) {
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

inline void bucket_unlink(PQueue& q, kidx node) {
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

}  // namespace detail

inline void PQueueInsert(PQueue& q, kidx node, kidx gain) {
  if (q.type == 2) {
    ++q.nnodes;
    detail::heap_up(q, q.nnodes - 1, node, gain);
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

inline void PQueueDelete(PQueue& q, kidx node, kidx /*gain*/) {
  if (q.type == 2) {
    const kidx i = q.locator[node];
    q.locator[node] = -1;
    --q.nnodes;
    if (i == q.nnodes) return;
    const kidx lnode = q.hval[q.nnodes], lgain = q.key[q.nnodes];
    if (i > 0 && q.key[(i - 1) >> 1] < lgain)
      detail::heap_up(q, i, lnode, lgain);
    else
      detail::heap_down(q, i, lnode, lgain);
    return;
  }
  detail::bucket_unlink(q, node);
}

// Re-keys a queued node from oldgain to newgain (either direction).
inline void PQueueUpdate(PQueue& q, kidx node, kidx oldgain, kidx newgain) {
  if (oldgain == newgain) return;
  if (q.type == 2) {
    const kidx i = q.locator[node];
    if (newgain > oldgain)
      detail::heap_up(q, i, node, newgain);
    else
      detail::heap_down(q, i, node, newgain);
    return;
  }
  detail::bucket_unlink(q, node);
  PQueueInsert(q, node, newgain);
}

// Raises a queued node's key from oldgain to newgain >= oldgain.
inline void PQueueUpdateUp(PQueue& q, kidx node, kidx oldgain, kidx newgain) {
  PQueueUpdate(q, node, oldgain, newgain);
}

// Removes and returns the node of highest gain; -1 when empty.
inline kidx PQueueGetMax(PQueue& q) {
  if (q.nnodes == 0) return -1;
  if (q.type == 2) {
    const kidx top = q.hval[0];
    q.locator[top] = -1;
    --q.nnodes;
    if (q.nnodes > 0) detail::heap_down(q, 0, q.hval[q.nnodes], q.key[q.nnodes]);
    return top;
  }
  const kidx top = q.heads[q.maxgain + q.ngainspan];
  detail::bucket_unlink(q, top);
  return top;
}

// The node of highest gain without removing it; -1 when empty.
inline kidx PQueueSeeMax(const PQueue& q) {
  if (q.nnodes == 0) return -1;
  return q.type == 2 ? q.hval[0] : q.heads[q.maxgain + q.ngainspan];
}

// The highest gain (undefined when empty).
inline kidx PQueueSeeMaxGain(const PQueue& q) { return q.type == 2 ? q.key[0] : q.maxgain; }


}  // namespace vdx::nd::kit
