// The iterative library's names for the shared max-heap.
#include "iterative/runtime/prioq.h"

#include <limits>

#include "iterative/runtime/mork_runtime.h"

namespace core = vdx::core;

namespace {
// Forwards the queue operations to the shared heap, handing each the runtime that
// mork_types_runtime() returns. Only the two peeks at the maximum bypass it: they read the record
// directly and cannot raise a failure.
const core::TypesRuntime& rt() noexcept { return mork_types_runtime(); }
}  // namespace

prioq* prioq_new(std::uint32_t elems_prealloc) { return core::prioq_new(rt(), elems_prealloc); }
prioq* pq_new_from_array(const pq_prio_t* priorities, std::uint32_t n) {
  return core::pq_new_from_array(rt(), priorities, n);
}
void pq_free(prioq* pq) noexcept { core::pq_free(rt(), pq); }
void prioq_insert(prioq* pq, pq_idx_t index, pq_prio_t priority) { core::prioq_insert(rt(), pq, index, priority); }
int prioq_insert_replace_larger(prioq* pq, pq_idx_t index, pq_prio_t priority) {
  return core::prioq_insert_replace_larger(rt(), pq, index, priority);
}
// The signed 64-bit result keeps -1 apart from every 32-bit index, even 4294967295. A null queue
// reads as empty.
std::int64_t pq_get_max_index(const prioq* pq) noexcept {
  return pq && pq->size ? static_cast<std::int64_t>(pq->oind[0]) : -1;
}
// prio is indexed by element, not by heap position: with oind[0] = 3 the result is prio[3].
pq_prio_t pq_get_max_priority(const prioq* pq) noexcept {
  return pq && pq->size ? pq->prio[pq->oind[0]] : -std::numeric_limits<pq_prio_t>::infinity();
}
pq_idx_t pq_remove_max(prioq* pq) { return core::pq_remove_max(rt(), pq); }
void pq_heap_shiftup(prioq* pq, pq_idx_t pos) { core::pq_heap_shiftup(rt(), pq, pos); }
void pq_inc1(prioq* pq, pq_idx_t index) { core::pq_inc1(rt(), pq, index); }
void pq_dec1(prioq* pq, pq_idx_t index) { core::pq_dec1(rt(), pq, index); }
