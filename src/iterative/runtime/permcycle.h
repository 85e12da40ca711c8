// Permutation cycles of the iterative library.
//
// permcycle: a permutation of n elements as its disjoint cycles, cycle k being
// elems[start[k] .. start[k+1]-1] (start[0] = 0, ncycles cycles). In a decomposition made
// by permcycle_new_from each element is followed by its image and the last element's image
// is the first; cycles come in the order of their smallest elements, each beginning with
// it, and a fixed point is a cycle of length 1. A record owns both arrays.
//
// The shared records and operations of core/lean_types.h on the iterative library's
// runtime (see perm.h).
#pragma once

#include <cstdint>

#include "iterative/runtime/bitvec.h"
#include "iterative/runtime/perm.h"
#include "core/lean_types.h"

using permcycle = vdx::core::PermcycleRecord;

permcycle* permcycle_new(std::uint32_t n);  // no cycles, arrays zero-filled
// Copies of n elements and of the ncycles + 1 starts.
permcycle* permcycle_new_copy_from(std::uint32_t n, std::int32_t ncycles, const std::int32_t* elems,
                                   const std::int32_t* start);
// The cycle decomposition; the input is checked with perm_is_consistent first (a
// non-permutation is reported in the log and fails).
permcycle* permcycle_new_from(const perm* p);
// p[e] := the element after e in its cycle (the last maps to the first).
perm* permcycle_to_new_perm(const permcycle* cycles);
// Every cycle cut into cycles of length 1 and 2: an odd cycle gives its first element alone,
// then consecutive pairs; an even cycle consecutive pairs.
permcycle* permcycle_split_2(const permcycle* cycles);
// For a record of 1- and 2-cycles only (checked): map[a] := b and map[b] := a for every
// 2-cycle (a b), bit a of mark_1x1 set for every 1-cycle (a).
void permcycle_map_2_cycles(const permcycle* cycles, perm* map, bitvec* mark_1x1);
// "(%d" and " %d" ... ") " for every cycle, then a newline, on standard output.
using vdx::core::permcycle_print;
// One statistics message: "Cycle lengths:  " and "(len %d: %d) " for every length that
// occurs, shortest first.
void permcycle_print_hist(const permcycle* cycles);
void permcycle_free(permcycle* cycles) noexcept;  // null is ignored
