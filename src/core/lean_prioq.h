// The addressable max-heap of indices, ordered by prio: oind[h] is the item at heap position
// h < size, invperm->p[item] its position or -1 when absent; prio is indexed by item and
// keeps an item's last priority after it leaves the heap.
#pragma once

#include <cstdint>

#include "core/lean_perm.h"
#include "core/lean_runtime.h"

namespace vdx::core {

// Field order is part of the contract.
struct PrioqRecord {
  std::uint32_t* oind;   // elems_prealloc: item at each heap position
  double* prio;          // elems_prealloc: priority of each item
  PermFields* invperm;   // elems_prealloc: heap position of each item, -1 when absent (always
                         // made by the queue and freed with it)
  std::uint32_t elems_prealloc;
  std::int32_t owns;     // 1: oind and prio are freed with the queue
  std::uint32_t size;    // items in the heap
};

// Priority queue (max-heap). Ties: an entry rises only past a strictly smaller parent, and
// sinks only below a strictly greater child, the left child winning between equal children.
PrioqRecord* prioq_new(const TypesRuntime& rt, std::uint32_t n);
PrioqRecord* pq_new_from_array(const TypesRuntime& rt, const double* prio, std::uint32_t n);
void pq_free(const TypesRuntime& rt, PrioqRecord* pq) noexcept;  // null is ignored
// Sift up and down of the entry at heap position pos < size (not checked).
void pq_sift_up(PrioqRecord* pq, std::uint32_t pos) noexcept;
void pq_sift_down(PrioqRecord* pq, std::uint32_t pos) noexcept;
// Sift up after the caller raised the priority at heap position pos (checked: pos < size).
void pq_heap_shiftup(const TypesRuntime& rt, PrioqRecord* pq, std::uint32_t pos);
// Sorts n values ascending through a temporary queue.
void pq_heap_sort(const TypesRuntime& rt, double* values, std::uint32_t n);
std::uint32_t pq_get_max_index(const TypesRuntime& rt, const PrioqRecord* pq);
double pq_get_max_priority(const TypesRuntime& rt, const PrioqRecord* pq);
std::uint32_t pq_remove_max(const TypesRuntime& rt, PrioqRecord* pq);
void pq_inc1(const TypesRuntime& rt, PrioqRecord* pq, std::uint32_t index);
void pq_dec1(const TypesRuntime& rt, PrioqRecord* pq, std::uint32_t index);
void pq_print(const PrioqRecord* pq);
void prioq_insert(const TypesRuntime& rt, PrioqRecord* pq, std::uint32_t index, double priority);
int prioq_insert_replace_larger(const TypesRuntime& rt, PrioqRecord* pq, std::uint32_t index, double priority);
void prioq_clear(PrioqRecord* pq) noexcept;

}  // namespace vdx::core

// The solver core's names: the record and operations above on the lean runtime.
using MORKVAND_prioq = vdx::core::PrioqRecord;

#define VANDRIX_LEAN ::vdx::core::lean_runtime()

inline MORKVAND_prioq* MORKVAND_prioq_new(std::uint32_t n) { return vdx::core::prioq_new(VANDRIX_LEAN, n); }
inline MORKVAND_prioq* MORKVAND_pq_new_from_array(const double* prio, std::uint32_t n) {
  return vdx::core::pq_new_from_array(VANDRIX_LEAN, prio, n);
}
inline void MORKVAND_pq_free(MORKVAND_prioq* pq) noexcept { vdx::core::pq_free(VANDRIX_LEAN, pq); }
inline void MORKVAND_pq_heap_shiftup(MORKVAND_prioq* pq, std::uint32_t pos) noexcept {
  vdx::core::pq_sift_up(pq, pos);
}
inline void MORKVAND_pq_heap_sort(double* values, std::uint32_t n) { vdx::core::pq_heap_sort(VANDRIX_LEAN, values, n); }
inline std::uint32_t MORKVAND_pq_get_max_index(const MORKVAND_prioq* pq) {
  return vdx::core::pq_get_max_index(VANDRIX_LEAN, pq);
}
inline double MORKVAND_pq_get_max_priority(const MORKVAND_prioq* pq) {
  return vdx::core::pq_get_max_priority(VANDRIX_LEAN, pq);
}
inline std::uint32_t MORKVAND_pq_remove_max(MORKVAND_prioq* pq) { return vdx::core::pq_remove_max(VANDRIX_LEAN, pq); }
inline void MORKVAND_pq_inc1(MORKVAND_prioq* pq, std::uint32_t index) { vdx::core::pq_inc1(VANDRIX_LEAN, pq, index); }
inline void MORKVAND_pq_dec1(MORKVAND_prioq* pq, std::uint32_t index) { vdx::core::pq_dec1(VANDRIX_LEAN, pq, index); }
inline void MORKVAND_pq_print(const MORKVAND_prioq* pq) { vdx::core::pq_print(pq); }
inline void MORKVAND_prioq_insert(MORKVAND_prioq* pq, std::uint32_t index, double priority) {
  vdx::core::prioq_insert(VANDRIX_LEAN, pq, index, priority);
}
inline int MORKVAND_prioq_insert_replace_larger(MORKVAND_prioq* pq, std::uint32_t index, double priority) {
  return vdx::core::prioq_insert_replace_larger(VANDRIX_LEAN, pq, index, priority);
}
inline void MORKVAND_prioq_clear(MORKVAND_prioq* pq) noexcept { vdx::core::prioq_clear(pq); }

#undef VANDRIX_LEAN
