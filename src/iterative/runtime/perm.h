// Permutations of the iterative library.
//
// perm: n entries p[0 .. n-1], 0-based. What an entry means is set by the operation that
// reads it: the scatter operations read p[old] as the new position of entry old, the gather
// operations p[new] as the old position of the entry that lands at new; perm_copy_invert
// turns one form into the other. The same record also serves as a plain array of n
// integers (part numbers, counters, block maps).
//
// The record has the two fields only, so that hosts can build it themselves; the library
// never reads anything else from a perm it did not make. perm_new, perm_new_copy_from and
// the operations that make a result own their entries, and perm_free frees entries and
// record. perm_new_from wraps the caller's array: free that record alone, with _mork_free.
//
// Every operation is the shared one of core/lean_types.h on the iterative library's
// runtime: memory from the _mork_ allocators, messages to the log, and a violated check
// logs its condition and raises vdx::mork::Failure. Operations that need no runtime are the
// shared functions themselves (using-declarations).
#pragma once

#include <cstdint>

#include "core/lean_types.h"

using perm = vdx::core::PermFields;

// Construction and copies; dst null: a new permutation of src's length.
perm* perm_new(std::uint32_t n);                                      // entries not initialised
perm* perm_new_from(std::uint32_t n, std::int32_t* entries);         // wraps, no copy
perm* perm_new_copy_from(std::uint32_t n, const std::int32_t* entries);
void perm_free(perm* p) noexcept;                                     // entries and record; null is ignored
perm* perm_set(perm* p, std::int32_t value);                          // every entry := value
void perm_clear(perm* p);                                             // every entry := 0
perm* perm_copy(perm* dst, const perm* src);                          // dst at least src's length
perm* perm_copy_invert(perm* dst, const perm* src);                   // dst[src[i]] := i
void perm_invert(perm* p);                                            // the same in place
using vdx::core::perm_mirror;                                         // entry i <-> entry n-1-i
void perm_ident(perm* p);                                             // p[i] := i
void perm_permute(perm* p1, const perm* p2);                          // p1[i] := p2[p1[i]]
// A permutation of m bs values in blocks of bs consecutive increasing values, condensed to
// the m blocks: result[i] = blocked[i bs] / bs. A record that is not blocked so logs
// "perm is not really blocked." and fails.
perm* perm_copy_condense(const perm* blocked, std::uint32_t bs);
// Part numbers (0 .. nparts-1) become the part-by-part permutation, written over part:
// part 0's elements in increasing order, then part 1's, ... *start_out gets the nparts + 1
// first positions of the parts (free it with _mork_free).
void build_permutation(std::int32_t nparts, perm* part, std::int32_t** start_out);

// Queries and printing.
int perm_equal(const perm* first, const perm* second);  // equal lengths
int perm_is_ident(const perm* p);
// 1 for a bijection of 0 .. n-1; otherwise the out-of-range entries and repeats go to the
// log as errors and the result is 0.
int perm_is_consistent(const perm* p);
// Smallest and largest entry; 2147483647 and -2147483648 for n = 0.
using vdx::core::perm_range;
// "[", the entries as "%d " (all for n <= 40, else the first 20, " ... ", the last 20), "]".
using vdx::core::perm_print;
