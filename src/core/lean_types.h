// Small typed records shared by the solver core and the iterative library: the bit vector,
// the permutation, the cycle decomposition of a permutation, the bounded index list and the
// addressable max-heap of indices, plus the integer sort. One header and one source per
// record: lean_bitvec, lean_perm, lean_permcycle, lean_jdxlist, lean_prioq, lean_sort, and
// their runtime in lean_runtime; this header includes them all.
//
// One implementation, two sets of names. Every operation is written once, in namespace
// vdx::core, and takes a TypesRuntime first: the runtime decides where memory comes from,
// where messages go and what a failed check does. The solver core uses the lean runtime
// (system allocator, messages on standard output, a failed check throws CheckFailure)
// through the `MORKVAND_` names at the end of each record's header; the iterative library
// names the same records and operations its own way (`bitvec`, `perm_invert`, ...) with a
// runtime of its own (logged messages, its allocator).
//
// Records (all indices 0-based; field order is part of the contract):
//   bitvec     size bits in nwords = ((size - 1) >> 5) + 1 words of 32 bits (none for size 0);
//              bit i is bit i mod 32 of word i / 32; owns = 1 when the words go with the record.
//   perm       n entries p[0..n-1]; what an entry means is set by its user (new position of
//              an old index, or old index at a new position). owns = 0 for a record that
//              wraps the caller's array: freeing the record then leaves that array alone.
//   permcycle  the cycles of a permutation: cycle k is elems[start[k] .. start[k+1]-1],
//              start[0] = 0, ncycles cycles.
//   jdxlist    entries[0..nentries-1] of capacity slots; users append through
//              jdxlist_append (or by writing entries[nentries] while there is room).
//   prioq      a max-heap on prio: oind[h] is the item at heap position h < size,
//              invperm->p[item] its position or -1 when absent; prio is indexed by item and
//              keeps an item's last priority after it leaves the heap.
//
// Sizes. The records keep 32-bit counts, as every user indexes them with int32; the
// constructors refuse nothing, but a byte count that overflows size_t is an allocation
// failure (std::bad_alloc from the lean runtime).
//
// Checks that guard memory (an index beyond a record, removal from an empty heap, insertion
// into a full one) are always made; the few checks of meaning only (a negative priority
// decremented) are made when the runtime is strict.
#pragma once

#include "core/lean_bitvec.h"
#include "core/lean_jdxlist.h"
#include "core/lean_perm.h"
#include "core/lean_permcycle.h"
#include "core/lean_prioq.h"
#include "core/lean_runtime.h"
#include "core/lean_sort.h"
