// The bit vector: size bits in nwords = ((size - 1) >> 5) + 1 words of 32 bits (none for
// size 0); bit i is bit i mod 32 of word i / 32; owns = 1 when the words go with the record.
#pragma once

#include <cstdint>

#include "core/lean_perm.h"
#include "core/lean_runtime.h"

namespace vdx::core {

// Field order is part of the contract.
struct BitvecRecord {
  std::uint32_t size;
  std::uint32_t nwords;
  std::int32_t owns;
  std::uint32_t* words;
};

BitvecRecord* bitvec_new(const TypesRuntime& rt, std::uint32_t size);
BitvecRecord* bitvec_new_from(const TypesRuntime& rt, std::uint32_t size, std::uint32_t* words);
void bitvec_free(const TypesRuntime& rt, BitvecRecord* bv) noexcept;  // null is ignored
// New owning vector with the words of src (src may wrap the caller's words).
BitvecRecord* bitvec_copy(const TypesRuntime& rt, const BitvecRecord* src);
// Copies src's words into dst; both must have the same size.
void bitvec_copy_to(const TypesRuntime& rt, BitvecRecord* dst, const BitvecRecord* src);
void bitvec_clear(BitvecRecord* bv) noexcept;
int bitvec_is_zero(const BitvecRecord* bv) noexcept;  // every word 0 (a set of size 0 is zero)
void bitvec_invert(BitvecRecord* bv) noexcept;  // the bits above size included
void bitvec_set(const TypesRuntime& rt, BitvecRecord* bv, std::uint32_t bit);
void bitvec_unset(const TypesRuntime& rt, BitvecRecord* bv, std::uint32_t bit);
void bitvec_unset_sloppily(const TypesRuntime& rt, BitvecRecord* bv, std::uint32_t bit);  // whole word
int bitvec_is_set(const TypesRuntime& rt, const BitvecRecord* bv, std::uint32_t bit);
// Bits first .. last inclusive, first <= last < size (checked).
void bitvec_set_range(const TypesRuntime& rt, BitvecRecord* bv, std::uint32_t first, std::uint32_t last);
// Sets bits first .. last and returns how many of them were clear before.
std::uint32_t bitvec_add_range(const TypesRuntime& rt, BitvecRecord* bv, std::uint32_t first, std::uint32_t last);
// Clears the whole words first / 32 .. last / 32 (nothing when last / 32 < first / 32); the
// last word must lie in the set (checked).
void bitvec_unset_range_sloppily(const TypesRuntime& rt, BitvecRecord* bv, std::uint32_t first,
                                 std::uint32_t last);
// The smallest index >= from whose bit is clear; size when there is none; from when from >= size.
std::uint32_t bitvec_first_zero(const BitvecRecord* bv, std::uint32_t from) noexcept;
void bitvec_print(const BitvecRecord* bv);
// New owning vector with bit perm.p[i] set for every set bit i of src.
BitvecRecord* bitvec_copy_permute(const TypesRuntime& rt, const BitvecRecord* src, const PermFields* perm);
void bitvec_permute(const TypesRuntime& rt, BitvecRecord* bv, const PermFields* perm);

}  // namespace vdx::core

// The solver core's names: the record and operations above on the lean runtime.
using MORKVAND_bitvec = vdx::core::BitvecRecord;

#define VANDRIX_LEAN ::vdx::core::lean_runtime()

inline MORKVAND_bitvec* MORKVAND_bitvec_new(std::uint32_t size) { return vdx::core::bitvec_new(VANDRIX_LEAN, size); }
inline MORKVAND_bitvec* MORKVAND_bitvec_new_from(std::uint32_t size, std::uint32_t* words) {
  return vdx::core::bitvec_new_from(VANDRIX_LEAN, size, words);
}
inline void MORKVAND_bitvec_free(MORKVAND_bitvec* bv) noexcept { vdx::core::bitvec_free(VANDRIX_LEAN, bv); }
inline void MORKVAND_bitvec_clear(MORKVAND_bitvec* bv) noexcept { vdx::core::bitvec_clear(bv); }
inline void MORKVAND_bitvec_invert(MORKVAND_bitvec* bv) noexcept { vdx::core::bitvec_invert(bv); }
inline void MORKVAND_bitvec_set(MORKVAND_bitvec* bv, std::uint32_t bit) { vdx::core::bitvec_set(VANDRIX_LEAN, bv, bit); }
inline void MORKVAND_bitvec_unset(MORKVAND_bitvec* bv, std::uint32_t bit) {
  vdx::core::bitvec_unset(VANDRIX_LEAN, bv, bit);
}
inline void MORKVAND_bitvec_unset_sloppily(MORKVAND_bitvec* bv, std::uint32_t bit) {
  vdx::core::bitvec_unset_sloppily(VANDRIX_LEAN, bv, bit);
}
inline int MORKVAND_bitvec_is_set(const MORKVAND_bitvec* bv, std::uint32_t bit) {
  return vdx::core::bitvec_is_set(VANDRIX_LEAN, bv, bit);
}
inline void MORKVAND_bitvec_print(const MORKVAND_bitvec* bv) { vdx::core::bitvec_print(bv); }
inline MORKVAND_bitvec* MORKVAND_bitvec_copy_permute(const MORKVAND_bitvec* src, const MORKVAND_perm* perm) {
  return vdx::core::bitvec_copy_permute(VANDRIX_LEAN, src, perm);
}
inline void MORKVAND_bitvec_permute(MORKVAND_bitvec* bv, const MORKVAND_perm* perm) {
  vdx::core::bitvec_permute(VANDRIX_LEAN, bv, perm);
}

#undef VANDRIX_LEAN
