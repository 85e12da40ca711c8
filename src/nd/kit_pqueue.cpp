/*
 * Sets up, empties and gives back the storage behind the gain queue. One block is carved into the
 * arrays of the chosen form, and every node starts with a "not queued" mark, which in_queue tests
 * and the insert and remove operations maintain. A reset restores those marks and keeps the
 * storage, so a queue can serve several passes between one init and one free.
 */
#include "nd/kit_pqueue.h"

#include <algorithm>
#include <new>

#include "nd/kit_kernels.h"

namespace vdx::nd::kit {

namespace {

int init_common(KitCtrl& ctrl, PQueue& q, kidx maxnodes, kidx maxgain, int nthreads) {
  // Forgets any workspace the queue still holds, so a queue in use must go through PQueueFree
  // first.
  q = PQueue{};
  q.maxnodes = maxnodes;
  maxgain = std::max<kidx>(maxgain, 0);
  // 600 nodes with bound 40 get buckets; 499 nodes, or a bound of 501, get a heap.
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
  // For 600 nodes and bound 40 there are 81 lists, from gain -40 at index 0 to gain 40 at index
  // 80, and need is 1800 + 82 = 1882.
  const std::int64_t need = 3 * round_even(maxnodes) + round_even(nbuckets);
  kidx* block = nullptr;
  if (WspaceAvail(ctrl) >= need) {
    block = idxwspacemalloc(ctrl, need);
    q.wspace_taken = need;
  } else {
    block = new (std::nothrow) kidx[static_cast<std::size_t>(need)];
    if (block == nullptr) return kit_no_memory;
    // wspace_taken stays 0 here, so PQueueFree returns nothing to the workspace and just drops
    // this array.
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

}  // namespace

// The head of a bucket list has prev = -1 and is queued, so the bucket test compares with -2
// rather than checking the sign.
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
  // With maxnodes = 600, up to 74 queued nodes count as few (592 < 600); 75 already take the full
  // fill.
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
    // The heads are cleared only now because the walk above starts from them.
    std::fill(q.heads, q.heads + nbuckets, -1);
    q.maxgain = -q.ngainspan;
  }
  // Zeroed last, since the choice of method and the heap loop read the old count.
  q.nnodes = 0;
}

void PQueueFree(KitCtrl& ctrl, PQueue& q) {
  if (q.wspace_taken > 0) idxwspacefree(ctrl, q.wspace_taken);
  // Makes a second call harmless to the workspace; the queue needs a new init before further use.
  q.wspace_taken = 0;
  q.fallback.reset();
  q.type = 0;
  q.nnodes = 0;
}

}  // namespace vdx::nd::kit
