// The bounded index list: entries[0..nentries-1] of capacity slots; users append through
// jdxlist_append (or by writing entries[nentries] while there is room).
#pragma once

#include <cstdint>

#include "core/lean_runtime.h"

namespace vdx::core {

// Field order is part of the contract. Field names: capacity, nentries, entries (elsewhere
// also called count and items).
struct JdxlistRecord {
  std::uint32_t capacity;
  std::int32_t nentries;
  std::uint32_t* entries;
};

JdxlistRecord* jdxlist_new(const TypesRuntime& rt, std::uint32_t capacity);
void jdxlist_free(const TypesRuntime& rt, JdxlistRecord* l) noexcept;  // null is ignored
// Appends; a full list grows to max(1, 2 nentries) slots.
void jdxlist_append(const TypesRuntime& rt, JdxlistRecord* l, std::uint32_t index);
void jdxlist_print_as_int(const JdxlistRecord* l);
int jdxlist_contains(const JdxlistRecord* l, std::uint32_t key) noexcept;
int jdxlist_contains_remove(JdxlistRecord* l, std::uint32_t key) noexcept;

}  // namespace vdx::core

// The solver core's names: the record and operations above on the lean runtime.
using MORKVAND_jdxlist = vdx::core::JdxlistRecord;

#define VANDRIX_LEAN ::vdx::core::lean_runtime()

inline MORKVAND_jdxlist* MORKVAND_jdxlist_new(std::uint32_t capacity) {
  return vdx::core::jdxlist_new(VANDRIX_LEAN, capacity);
}
inline void MORKVAND_jdxlist_free(MORKVAND_jdxlist* l) noexcept { vdx::core::jdxlist_free(VANDRIX_LEAN, l); }
inline void MORKVAND_jdxlist_append(MORKVAND_jdxlist* l, std::uint32_t index) {
  vdx::core::jdxlist_append(VANDRIX_LEAN, l, index);
}
inline void MORKVAND_jdxlist_print_as_int(const MORKVAND_jdxlist* l) { vdx::core::jdxlist_print_as_int(l); }
inline int MORKVAND_jdxlist_contains(const MORKVAND_jdxlist* l, std::uint32_t key) noexcept {
  return vdx::core::jdxlist_contains(l, key);
}
inline int MORKVAND_jdxlist_contains_remove(MORKVAND_jdxlist* l, std::uint32_t key) noexcept {
  return vdx::core::jdxlist_contains_remove(l, key);
}

#undef VANDRIX_LEAN
