// The cycle decomposition of a permutation: cycle k is elems[start[k] .. start[k+1]-1],
// start[0] = 0, ncycles cycles (indices 0-based).
#pragma once

#include <cstdint>

#include "core/lean_bitvec.h"
#include "core/lean_perm.h"
#include "core/lean_runtime.h"

namespace vdx::core {

// Field order is part of the contract.
struct PermcycleRecord {
  std::uint32_t n;
  std::int32_t ncycles;
  std::int32_t* elems;  // n
  std::int32_t* start;  // n + 1
};

PermcycleRecord* permcycle_new(const TypesRuntime& rt, std::uint32_t n);
// Copies n elements and the ncycles + 1 starts of the caller's arrays.
PermcycleRecord* permcycle_new_copy_from(const TypesRuntime& rt, std::uint32_t n, std::int32_t ncycles,
                                         const std::int32_t* elems, const std::int32_t* start);
// Cycles in the order of their smallest elements, each starting with it; a fixed point is a
// 1-cycle. The input must be a permutation (a check fails otherwise; a strict runtime first
// reports what perm_is_consistent finds).
PermcycleRecord* permcycle_new_from(const TypesRuntime& rt, const PermFields* perm);
PermRecord* permcycle_to_new_perm(const TypesRuntime& rt, const PermcycleRecord* pc);
void permcycle_print(const PermcycleRecord* pc);
void permcycle_print_hist(const TypesRuntime& rt, const PermcycleRecord* pc);
void permcycle_free(const TypesRuntime& rt, PermcycleRecord* pc) noexcept;  // null is ignored
// 1-cycles stay; an odd cycle gives its first element as a 1-cycle, then consecutive pairs;
// an even cycle gives consecutive pairs.
PermcycleRecord* permcycle_split_2(const TypesRuntime& rt, const PermcycleRecord* pc);
// For a record of 1- and 2-cycles (as permcycle_split_2 makes): map[a] := b and map[b] := a
// for every 2-cycle (a b), bit a of mark_1x1 set for every 1-cycle (a). Every cycle length
// and element is checked before anything is written.
void permcycle_map_2_cycles(const TypesRuntime& rt, const PermcycleRecord* pc, PermFields* map,
                            BitvecRecord* mark_1x1);

}  // namespace vdx::core

// The solver core's names: the record and operations above on the lean runtime.
using MORKVAND_permcycle = vdx::core::PermcycleRecord;

#define VANDRIX_LEAN ::vdx::core::lean_runtime()

inline MORKVAND_permcycle* MORKVAND_permcycle_new(std::uint32_t n) { return vdx::core::permcycle_new(VANDRIX_LEAN, n); }
inline MORKVAND_permcycle* MORKVAND_permcycle_new_copy_from(std::uint32_t n, std::int32_t ncycles,
                                                            const std::int32_t* elems, const std::int32_t* start) {
  return vdx::core::permcycle_new_copy_from(VANDRIX_LEAN, n, ncycles, elems, start);
}
inline MORKVAND_permcycle* MORKVAND_permcycle_new_from(const MORKVAND_perm* perm) {
  return vdx::core::permcycle_new_from(VANDRIX_LEAN, perm);
}
inline MORKVAND_perm* MORKVAND_permcycle_to_new_perm(const MORKVAND_permcycle* pc) {
  return vdx::core::permcycle_to_new_perm(VANDRIX_LEAN, pc);
}
inline void MORKVAND_permcycle_print(const MORKVAND_permcycle* pc) { vdx::core::permcycle_print(pc); }
inline void MORKVAND_permcycle_print_hist(const MORKVAND_permcycle* pc) {
  vdx::core::permcycle_print_hist(VANDRIX_LEAN, pc);
}
inline void MORKVAND_permcycle_free(MORKVAND_permcycle* pc) noexcept { vdx::core::permcycle_free(VANDRIX_LEAN, pc); }
inline MORKVAND_permcycle* MORKVAND_permcycle_split_2(const MORKVAND_permcycle* pc) {
  return vdx::core::permcycle_split_2(VANDRIX_LEAN, pc);
}

#undef VANDRIX_LEAN
