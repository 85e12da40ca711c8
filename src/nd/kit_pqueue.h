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
void PQueueInsert(PQueue& q, kidx node, kidx gain);
void PQueueDelete(PQueue& q, kidx node, kidx gain);
// Re-keys a queued node from oldgain to newgain (either direction).
void PQueueUpdate(PQueue& q, kidx node, kidx oldgain, kidx newgain);
// Raises a queued node's key from oldgain to newgain >= oldgain.
void PQueueUpdateUp(PQueue& q, kidx node, kidx oldgain, kidx newgain);
// Removes and returns the node of highest gain; -1 when empty.
kidx PQueueGetMax(PQueue& q);
// The node of highest gain without removing it; -1 when empty.
kidx PQueueSeeMax(const PQueue& q);
// The highest gain (undefined when empty).
kidx PQueueSeeMaxGain(const PQueue& q);
inline kidx PQueueGetSize(const PQueue& q) { return q.nnodes; }

}  // namespace vdx::nd::kit
