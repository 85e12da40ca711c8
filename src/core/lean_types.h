// Small typed records shared by the solver core and the iterative library: the bit vector,
// the permutation, the cycle decomposition of a permutation, the bounded index list and the
// addressable max-heap of indices, plus the integer sort.
//
// One implementation, two sets of names. Every operation is written once below, in
// namespace vdx::core, and takes a TypesRuntime first: the runtime decides where memory
// comes from, where messages go and what a failed check does. The solver core uses the
// lean runtime (system allocator, messages on standard output, a failed check throws
// CheckFailure) through the `MORKVAND_` names at the end of this header; the iterative
// library names the same records and operations its own way (`bitvec`, `perm_invert`, ...)
// with a runtime of its own (logged messages, its allocator).
//
// Records (all indices 0-based):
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

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

namespace vdx::core {

// ---------------------------------------------------------------------------------------
// Runtime of the records.
enum class MessageKind { error, statistics };

struct TypesRuntime {
  // Memory. allocate and allocate_zeroed never return null: they throw or end the process.
  // A request for 0 bytes returns a valid pointer.
  void* (*allocate)(std::size_t bytes);
  void* (*allocate_zeroed)(std::size_t count, std::size_t size);
  void* (*reallocate)(void* p, std::size_t bytes);
  void (*release)(void* p) noexcept;
  // One message, written as given (no newline is added).
  void (*message)(MessageKind kind, const char* text);
  // A failed check: condition text and routine name. It must not return (it throws or ends
  // the process); if it does, the operation throws CheckFailure.
  void (*check_failed)(const char* condition, const char* routine);
  // Also make the checks of meaning that the lean copy leaves out.
  bool strict;
};

// The lean runtime of the solver core: malloc/calloc/realloc/free (a failed allocation
// throws std::bad_alloc), messages on standard output, failed checks throw CheckFailure.
const TypesRuntime& lean_runtime() noexcept;

// A violated precondition of one of the record operations.
class CheckFailure : public std::logic_error {
 public:
  CheckFailure(const std::string& condition, const std::string& routine)
      : std::logic_error(routine + ": check \"" + condition + "\" failed"), condition_(condition),
        routine_(routine) {}
  const std::string& condition() const noexcept { return condition_; }
  const std::string& routine() const noexcept { return routine_; }

 private:
  std::string condition_;
  std::string routine_;
};

// A count that does not fit the 32-bit fields of a record or of the solver core's arrays.
class SizeOverflow : public std::length_error {
 public:
  explicit SizeOverflow(const std::string& what) : std::length_error(what) {}
};

// Reports a failed check through the runtime; never returns.
[[noreturn]] void fail_check(const TypesRuntime& rt, const char* condition, const char* routine);

// A request of count x size bytes that overflows: handed to rt.allocate_zeroed, which
// receives both factors and refuses the product in the runtime's own way (the lean runtime
// throws std::bad_alloc, the iterative library raises its memory failure). Never returns.
[[noreturn]] void refuse_allocation(const TypesRuntime& rt, std::size_t count, std::size_t size);

// Arrays of the records, from the runtime's allocator (count 0 gives a valid pointer).
template <class T>
T* allocate_array(const TypesRuntime& rt, std::size_t count) {
  if (count > static_cast<std::size_t>(-1) / sizeof(T)) refuse_allocation(rt, count, sizeof(T));
  return static_cast<T*>(rt.allocate(count * sizeof(T)));
}
template <class T>
T* allocate_zeroed_array(const TypesRuntime& rt, std::size_t count) {
  return static_cast<T*>(rt.allocate_zeroed(count == 0 ? 1 : count, sizeof(T)));
}
template <class T>
T* reallocate_array(const TypesRuntime& rt, T* p, std::size_t count) {
  if (count > static_cast<std::size_t>(-1) / sizeof(T)) refuse_allocation(rt, count, sizeof(T));
  return static_cast<T*>(rt.reallocate(p, count == 0 ? sizeof(T) : count * sizeof(T)));
}

// ---------------------------------------------------------------------------------------
// Records. Field order is part of the contract.
struct BitvecRecord {
  std::uint32_t size;
  std::uint32_t nwords;
  std::int32_t owns;
  std::uint32_t* words;
};

// The two fields every permutation has. The iterative library's `perm` is exactly this
// record (hosts build it themselves), so the operations below take PermFields and never read
// an ownership flag from a record they did not make.
struct PermFields {
  std::uint32_t n;
  std::int32_t* p;
};

// The solver core's permutation: the two fields and whether p goes with the record. Every
// constructor below makes one of these (owns 1, or 0 for perm_new_from); the base subobject
// sits at the start of the record, so a PermRecord handed out as PermFields is freed through
// the same address.
struct PermRecord : PermFields {
  std::int32_t owns;  // 0: p belongs to the caller and is not freed with the record
};

struct PermcycleRecord {
  std::uint32_t n;
  std::int32_t ncycles;
  std::int32_t* elems;  // n
  std::int32_t* start;  // n + 1
};

// Field names: capacity, nentries, entries (elsewhere also called count and items).
struct JdxlistRecord {
  std::uint32_t capacity;
  std::int32_t nentries;
  std::uint32_t* entries;
};

struct PrioqRecord {
  std::uint32_t* oind;   // elems_prealloc: item at each heap position
  double* prio;          // elems_prealloc: priority of each item
  PermFields* invperm;   // elems_prealloc: heap position of each item, -1 when absent (always
                         // made by the queue and freed with it)
  std::uint32_t elems_prealloc;
  std::int32_t owns;     // 1: oind and prio are freed with the queue
  std::uint32_t size;    // items in the heap
};

// ---------------------------------------------------------------------------------------
// Bit vectors.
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

// ---------------------------------------------------------------------------------------
// Permutations. Constructors make a PermRecord; every other operation reads and writes only
// the two fields, so it serves both record forms.
PermRecord* perm_new(const TypesRuntime& rt, std::uint32_t n);
PermRecord* perm_new_from(const TypesRuntime& rt, std::uint32_t n, std::int32_t* data);  // wraps, owns 0
PermRecord* perm_new_copy_from(const TypesRuntime& rt, std::uint32_t n, const std::int32_t* data);
void perm_free(const TypesRuntime& rt, PermRecord* p) noexcept;  // null is ignored; p->p only when owned
// Frees the entries and the record, whoever made the entries; null is ignored. For records
// without an ownership flag (the iterative library's, the heap positions of a queue).
void perm_free_with_entries(const TypesRuntime& rt, PermFields* p) noexcept;
void perm_set(const TypesRuntime& rt, PermFields* p, std::int32_t value);
void perm_clear(const TypesRuntime& rt, PermFields* p);
PermFields* perm_copy(const TypesRuntime& rt, PermFields* dst, const PermFields* src);  // dst null: new
PermFields* perm_copy_invert(const TypesRuntime& rt, PermFields* dst, const PermFields* src);
void perm_invert(const TypesRuntime& rt, PermFields* p);
void perm_mirror(PermFields* p) noexcept;
void perm_print(const PermFields* p);
int perm_equal(const TypesRuntime& rt, const PermFields* p1, const PermFields* p2);
void perm_ident(const TypesRuntime& rt, PermFields* p);
int perm_is_ident(const TypesRuntime& rt, const PermFields* p);
void perm_permute(const TypesRuntime& rt, PermFields* p1, const PermFields* p2);  // p1[i] := p2[p1[i]]
int perm_is_consistent(const TypesRuntime& rt, const PermFields* p);
// Smallest and largest entry; INT32_MAX and INT32_MIN for n = 0.
void perm_range(const PermFields* p, std::int32_t* min_out, std::int32_t* max_out) noexcept;
// A permutation of n = m bs values in which every block of bs positions holds bs consecutive
// values in increasing order, condensed to the permutation of the m blocks:
// result[i] = blocked[i bs] / bs. A record that is not blocked so fails its check.
PermRecord* perm_copy_condense(const TypesRuntime& rt, const PermFields* blocked, std::uint32_t bs);
// Part numbers part[i] in 0 .. nparts-1 become the part-by-part permutation, written over
// part: the elements of part 0 in increasing order, then those of part 1, ... (part[new] =
// old). start (nparts + 1 entries, from the runtime's allocator, the caller frees it with
// rt.release) gets the first position of every part, start[nparts] = n; start_out may be
// null.
void build_permutation(const TypesRuntime& rt, std::int32_t nparts, PermFields* part, std::int32_t** start_out);
// dst[p[i]] := src[i] for the p->n doubles of plain arrays.
void vec_copy_permute_dstsrc(const TypesRuntime& rt, double* dst, const double* src, const PermFields* p);

// ---------------------------------------------------------------------------------------
// Cycle decompositions.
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

// ---------------------------------------------------------------------------------------
// Index lists.
JdxlistRecord* jdxlist_new(const TypesRuntime& rt, std::uint32_t capacity);
void jdxlist_free(const TypesRuntime& rt, JdxlistRecord* l) noexcept;  // null is ignored
// Appends; a full list grows to max(1, 2 nentries) slots.
void jdxlist_append(const TypesRuntime& rt, JdxlistRecord* l, std::uint32_t index);
void jdxlist_print_as_int(const JdxlistRecord* l);
int jdxlist_contains(const JdxlistRecord* l, std::uint32_t key) noexcept;
int jdxlist_contains_remove(JdxlistRecord* l, std::uint32_t key) noexcept;

// ---------------------------------------------------------------------------------------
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

// ---------------------------------------------------------------------------------------
// Sorting. The partial quicksorts leave ranges of at most 40 elements to one insertion pass
// over the whole array (they do nothing below 40 elements). The larger part of a split is
// deferred on an explicit stack and the smaller one processed first, so the stack depth
// stays below log2(n) and never overflows.
inline constexpr std::int64_t kSortCutoff = 40;

void qsrec_int(std::int32_t* a, std::int64_t n) noexcept;
void insertion_sort_int(std::int32_t* a, std::int64_t n) noexcept;
void sort_int_array(std::int32_t* a, std::int64_t n) noexcept;  // complete: qsrec_int + insertion
// One row of a CSR matrix: column keys with `width` doubles of value per entry (1 real,
// 2 complex; values may be null, then only the keys move). Keys must be distinct for the
// quicksort to be meaningful; the insertion pass is stable.
void qsrec_row_keys(std::int32_t* keys, double* values, std::int64_t n, int width) noexcept;
void insertion_sort_row_keys(std::int32_t* keys, double* values, std::int64_t n, int width) noexcept;

// Rows of an incomplete factor by decreasing magnitude: n indices idx with their values
// (one double each, or interleaved pairs when is_complex; magnitude |x| or sqrt(re^2 + im^2)).
// Indices and values always move together.
//
// Brings the entries of largest magnitude to the front: n <= 15 sorts the whole row by
// insertion (equal magnitudes keep their order, k is not used); a longer row goes to the
// selection below.
void split_factor_row_by_abs_value(std::int32_t* idx, double* val, std::int64_t n, std::int64_t k,
                                   int is_complex) noexcept;
// Selection that stops early: partitions around a median of three, larger magnitudes first,
// and goes on only into the part holding position k while that part has more than 3
// entries and k is strictly inside it. Afterwards every entry before the last range lo..hi
// is at least as large as the range, every entry after it at most as large.
void qssplit_row_by_largest_abs_value(std::int32_t* idx, double* val, std::int64_t n, std::int64_t k,
                                      int is_complex) noexcept;
// Complete sort by decreasing magnitude: the partial quicksort below, then an insertion pass.
void sort_factor_row_by_abs_value(std::int32_t* idx, double* val, std::int64_t n, int is_complex) noexcept;
// The partial quicksort of the integer sort with the order reversed and magnitudes as keys.
void qsrec_row_by_largest_abs_value(std::int32_t* idx, double* val, std::int64_t n, int is_complex) noexcept;

// The largest number of ranges the explicit stack of the last partial quicksort on the
// calling thread held at once (0 when it split nothing); at most log2(n).
int sort_stack_high_water() noexcept;

}  // namespace vdx::core

// ---------------------------------------------------------------------------------------
// The solver core's names: the records and operations above on the lean runtime.
using MORKVAND_bitvec = vdx::core::BitvecRecord;
using MORKVAND_perm = vdx::core::PermRecord;
using MORKVAND_permcycle = vdx::core::PermcycleRecord;
using MORKVAND_jdxlist = vdx::core::JdxlistRecord;
using MORKVAND_prioq = vdx::core::PrioqRecord;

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

inline MORKVAND_perm* MORKVAND_perm_new(std::uint32_t n) { return vdx::core::perm_new(VANDRIX_LEAN, n); }
inline MORKVAND_perm* MORKVAND_perm_new_from(std::uint32_t n, std::int32_t* data) {
  return vdx::core::perm_new_from(VANDRIX_LEAN, n, data);
}
inline MORKVAND_perm* MORKVAND_perm_new_copy_from(std::uint32_t n, const std::int32_t* data) {
  return vdx::core::perm_new_copy_from(VANDRIX_LEAN, n, data);
}
inline void MORKVAND_perm_free(MORKVAND_perm* p) noexcept { vdx::core::perm_free(VANDRIX_LEAN, p); }
inline void MORKVAND_perm_set(MORKVAND_perm* p, std::int32_t value) { vdx::core::perm_set(VANDRIX_LEAN, p, value); }
inline void MORKVAND_perm_clear(MORKVAND_perm* p) { vdx::core::perm_clear(VANDRIX_LEAN, p); }
// The result is dst, or a new PermRecord when dst is null.
inline MORKVAND_perm* MORKVAND_perm_copy(MORKVAND_perm* dst, const MORKVAND_perm* src) {
  return static_cast<MORKVAND_perm*>(vdx::core::perm_copy(VANDRIX_LEAN, dst, src));
}
inline MORKVAND_perm* MORKVAND_perm_copy_invert(MORKVAND_perm* dst, const MORKVAND_perm* src) {
  return static_cast<MORKVAND_perm*>(vdx::core::perm_copy_invert(VANDRIX_LEAN, dst, src));
}
inline void MORKVAND_perm_invert(MORKVAND_perm* p) { vdx::core::perm_invert(VANDRIX_LEAN, p); }
inline void MORKVAND_perm_mirror(MORKVAND_perm* p) noexcept { vdx::core::perm_mirror(p); }
inline void MORKVAND_perm_print(const MORKVAND_perm* p) { vdx::core::perm_print(p); }
inline int MORKVAND_perm_equal(const MORKVAND_perm* p1, const MORKVAND_perm* p2) {
  return vdx::core::perm_equal(VANDRIX_LEAN, p1, p2);
}
inline void MORKVAND_perm_ident(MORKVAND_perm* p) { vdx::core::perm_ident(VANDRIX_LEAN, p); }
inline void MORKVAND_perm_permute(MORKVAND_perm* p1, const MORKVAND_perm* p2) {
  vdx::core::perm_permute(VANDRIX_LEAN, p1, p2);
}
inline int MORKVAND_perm_is_consistent(const MORKVAND_perm* p) { return vdx::core::perm_is_consistent(VANDRIX_LEAN, p); }
inline void MORKVAND_vec_copy_permute_dstsrc(double* dst, const double* src, const MORKVAND_perm* p) {
  vdx::core::vec_copy_permute_dstsrc(VANDRIX_LEAN, dst, src, p);
}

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

// Ascending sort of n int32 values.
inline void MORKVAND_qsort_int(std::int32_t* a, std::int64_t n) noexcept { vdx::core::sort_int_array(a, n); }

#undef VANDRIX_LEAN
