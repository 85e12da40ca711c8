// Bit vectors and index lists of the iterative library.
//
// bitvec: a fixed set of `size` bits in nwords 32-bit words, bit i being bit i mod 32 of
// word i / 32 (nwords = ((size - 1) / 32) + 1, none for size 0); owns = 0 for a set over the
// caller's words. The bits of the last word above size are kept zero, except by
// bitvec_invert.
// jdxlist: a growable list of indices, entries[0 .. nentries - 1] of capacity slots; an
// append to a full list doubles the capacity (a list of capacity 0 grows to 1).
//
// The records and every operation are the shared ones of core/lean_types.h on the
// iterative library's runtime: memory from the _mork_ allocators, and a violated check
// (a bit index not below size, a range beyond the set, sizes that differ) logs its
// condition and raises vdx::mork::Failure. Operations that need no runtime are the shared
// functions themselves (using-declarations).
#pragma once

#include <cstdint>

#include "core/lean_types.h"

using bitvec = vdx::core::BitvecRecord;
using jdxlist = vdx::core::JdxlistRecord;

bitvec* bitvec_new(std::uint32_t size);                           // all clear, owns 1
bitvec* bitvec_new_from(std::uint32_t size, std::uint32_t* words);  // over the caller's words, owns 0
void bitvec_release(bitvec* bv) noexcept;                         // words too when owned; null is ignored
bitvec* bitvec_copy(const bitvec* bv);                            // owning copy
void bitvec_copy_to(bitvec* dst, const bitvec* src);              // equal sizes
using vdx::core::bitvec_clear;
using vdx::core::bitvec_is_zero;
using vdx::core::bitvec_invert;
void bitvec_set(bitvec* bv, std::uint32_t bit);
void bitvec_unset(bitvec* bv, std::uint32_t bit);
// Clears the whole word holding the bit (its 31 neighbours too).
void bitvec_unset_sloppily(bitvec* bv, std::uint32_t bit);
int bitvec_is_set(const bitvec* bv, std::uint32_t bit);
// Bits first .. last inclusive; first <= last < size.
void bitvec_set_range(bitvec* bv, std::uint32_t first, std::uint32_t last);
// Sets bits first .. last and returns how many of them were clear before.
std::uint32_t bitvec_add_range(bitvec* bv, std::uint32_t first, std::uint32_t last);
// Clears every whole word from first / 32 to last / 32 (nothing when last / 32 < first / 32).
void bitvec_unset_range_sloppily(bitvec* bv, std::uint32_t first, std::uint32_t last);
// Smallest index >= from with a clear bit; size when there is none; from when from >= size.
using vdx::core::bitvec_first_zero;
// "[", 0 or 1 for every bit, "]" and a newline on standard output.
using vdx::core::bitvec_print;

jdxlist* jdxlist_new(std::uint32_t capacity);  // capacity slots, none in use
void jdxlist_free(jdxlist* list) noexcept;     // null is ignored
void jdxlist_append(jdxlist* list, std::uint32_t index);
using vdx::core::jdxlist_contains;
// Removes the first entry equal to key by moving the last entry into its slot.
using vdx::core::jdxlist_contains_remove;
// "[> ", the entries as "%d" and ", %d", " >]" and a newline on standard output.
using vdx::core::jdxlist_print_as_int;
