// The iterative library's priority queue: an addressable binary max-heap of element indices
// keyed by double priorities.
//
// prioq fields: oind[h] is the element at heap position h < size; prio[e] the priority of
// element e (kept after e leaves the heap); invperm->p[e] the heap position of e, -1 when
// absent; elems_prealloc slots each, which bounds the element indices; owns = 1 when oind
// and prio go with the queue. Invariant: prio[oind[h]] <= prio[oind[(h-1)/2]].
//
// Ties: an element rises only past a strictly smaller parent and sinks only below a
// strictly greater child, the left child winning between equal children. Insertion,
// removal of the maximum and priority changes cost O(log size) and allocate nothing.
//
// The shared record and operations of core/lean_types.h on the iterative library's runtime:
// a removal from an empty queue, an insertion into a full one, an index beyond the queue or
// not in it, and the decrement of a negative priority log their condition and raise
// vdx::mork::Failure.
#pragma once

#include <cstdint>

#include "iterative/runtime/perm.h"
#include "core/lean_types.h"

using prioq = vdx::core::PrioqRecord;
using pq_idx_t = std::uint32_t;
using pq_prio_t = double;

prioq* prioq_new(std::uint32_t elems_prealloc);  // empty queue
// Full queue of the n elements with copies of their priorities, heapified in linear time.
prioq* pq_new_from_array(const pq_prio_t* priorities, std::uint32_t n);
void pq_free(prioq* pq) noexcept;  // null is ignored
void prioq_insert(prioq* pq, pq_idx_t index, pq_prio_t priority);  // index not in the heap
// Inserts an absent index (1); raises a present one to a strictly larger priority (1);
// otherwise changes nothing (0).
int prioq_insert_replace_larger(prioq* pq, pq_idx_t index, pq_prio_t priority);
// The element of highest priority and its priority; -1 and -infinity for an empty queue.
std::int64_t pq_get_max_index(const prioq* pq) noexcept;
pq_prio_t pq_get_max_priority(const prioq* pq) noexcept;
pq_idx_t pq_remove_max(prioq* pq);
// Restores the heap after the caller raised the priority at heap position pos < size.
void pq_heap_shiftup(prioq* pq, pq_idx_t pos);
void pq_inc1(prioq* pq, pq_idx_t index);  // priority + 1
void pq_dec1(prioq* pq, pq_idx_t index);  // priority - 1; the priority must not be negative
// Empties the queue (every element absent, priorities kept), in time of its size.
using vdx::core::prioq_clear;
// "values:  (...)", "invperm: (...)", "org.ind: (...)" and an empty line on standard output.
using vdx::core::pq_print;
// pq_heap_sort, the heap sort of a vector's values, is declared with the vector (linalg/vec.h).
