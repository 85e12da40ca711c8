// The max-heap of indices, written once over a TypesRuntime (see lean_prioq.h).
#include "core/lean_prioq.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/lean_records_impl.h"

namespace vdx::core {

using records_impl::Owned;

// Keeps a binary max-heap in which an item can be looked up by number and have its priority
// changed in place. The heap order lives in oind and its inverse in invperm, and both sifts update
// the two together, so that invperm->p[oind[h]] == h holds at each position h < size. Insertion,
// removal and priority changes write prio first and then sift: up after a raise, down after a
// drop. Their checks run before anything is altered, so a failed check leaves the queue as it was.
PrioqRecord* prioq_new(const TypesRuntime& rt, std::uint32_t n) {
  Owned<PrioqRecord> pq(rt, allocate_zeroed_array<PrioqRecord>(rt, 1));
  Owned<std::uint32_t> oind(rt, allocate_array<std::uint32_t>(rt, n));
  Owned<double> prio(rt, allocate_array<double>(rt, n));
  // Allocated last and held without a guard: nothing after this line can throw, so the three
  // guarded blocks are the only ones to free if it fails.
  PermRecord* invperm = perm_new(rt, n);
  // prioq_insert accepts an item only while its entry here is negative, so an empty queue must
  // start with -1 throughout.
  std::fill(invperm->p, invperm->p + n, -1);
  pq.p->oind = oind.release();
  pq.p->prio = prio.release();
  pq.p->invperm = invperm;
  pq.p->elems_prealloc = n;
  pq.p->owns = 1;
  pq.p->size = 0;
  return pq.release();
}

void pq_free(const TypesRuntime& rt, PrioqRecord* pq) noexcept {
  if (!pq) return;
  if (pq->owns) {
    rt.release(pq->oind);
    rt.release(pq->prio);
  }
  perm_free_with_entries(rt, pq->invperm);
  rt.release(pq);
}

// Sift up: the entry rises while its priority is strictly greater than its parent's.
void pq_sift_up(PrioqRecord* pq, std::uint32_t pos) noexcept {
  // The entry is held aside and smaller parents drop into the gap, so it is written once, at its
  // final position. With prio {5, 3, 9} and oind {0, 1, 2}, sifting position 2 gives oind {2, 1,
  // 0}.
  const std::uint32_t e = pq->oind[pos];
  const double x = pq->prio[e];
  std::uint32_t h = pos;
  while (h > 0) {
    const std::uint32_t parent = (h - 1) / 2;
    const std::uint32_t pe = pq->oind[parent];
    if (!(x > pq->prio[pe])) break;
    pq->oind[h] = pe;
    pq->invperm->p[pe] = static_cast<std::int32_t>(h);
    h = parent;
  }
  pq->oind[h] = e;
  pq->invperm->p[e] = static_cast<std::int32_t>(h);
}

void pq_heap_shiftup(const TypesRuntime& rt, PrioqRecord* pq, std::uint32_t pos) {
  VANDRIX_TYPES_CHECK(rt, pq != nullptr && pos < pq->size, "pos < pq->size", "pq_heap_shiftup");
  pq_sift_up(pq, pos);
}

// Sift down: take the larger child (the left one on ties); the entry sinks while that
// child's priority is strictly greater.
void pq_sift_down(PrioqRecord* pq, std::uint32_t pos) noexcept {
  const std::uint32_t s = pq->size;
  const std::uint32_t e = pq->oind[pos];
  const double x = pq->prio[e];
  // 64 bits keep 2 * h + 1 from wrapping: in 32 bits, h = 2^31 would give child 1.
  std::uint64_t h = pos;
  while (2 * h + 1 < s) {
    std::uint64_t child = 2 * h + 1;
    // The bound is tested first because the last parent may have a left child only.
    if (child + 1 < s && pq->prio[pq->oind[child + 1]] > pq->prio[pq->oind[child]]) ++child;
    const std::uint32_t ce = pq->oind[child];
    if (!(pq->prio[ce] > x)) break;
    pq->oind[h] = ce;
    pq->invperm->p[ce] = static_cast<std::int32_t>(h);
    h = child;
  }
  pq->oind[h] = e;
  pq->invperm->p[e] = static_cast<std::int32_t>(h);
}

PrioqRecord* pq_new_from_array(const TypesRuntime& rt, const double* prio, std::uint32_t n) {
  PrioqRecord* pq = prioq_new(rt, n);
  for (std::uint32_t i = 0; i < n; ++i) {
    pq->prio[i] = prio[i];
    pq->oind[i] = i;
    pq->invperm->p[i] = static_cast<std::int32_t>(i);
  }
  pq->size = n;
  // Runs from the last parent back to the root, since a sift down needs both subtrees to be heaps
  // already. For n = 5 it starts at (5 - 2) / 2 = 1; the signed counter lets the loop end below 0.
  if (n >= 2)
    for (std::int64_t h = (static_cast<std::int64_t>(n) - 2) / 2; h >= 0; --h)
      pq_sift_down(pq, static_cast<std::uint32_t>(h));
  return pq;
}

void pq_heap_sort(const TypesRuntime& rt, double* values, std::uint32_t n) {
  PrioqRecord* pq = pq_new_from_array(rt, values, n);
  std::vector<double> sorted(n);
  // Maxima leave in descending order and fill the result from the back: {2, 7, 5} stores 7 at 2, 5
  // at 1 and 2 at 0. The priority is still readable because removal leaves prio untouched.
  for (std::uint32_t k = n; k-- > 0;) sorted[k] = pq->prio[pq_remove_max(rt, pq)];
  pq_free(rt, pq);
  std::copy(sorted.begin(), sorted.end(), values);
}

std::uint32_t pq_get_max_index(const TypesRuntime& rt, const PrioqRecord* pq) {
  VANDRIX_TYPES_CHECK(rt, pq->size > 0, "pq->size > 0", "pq_get_max_index");
  return pq->oind[0];
}

double pq_get_max_priority(const TypesRuntime& rt, const PrioqRecord* pq) {
  VANDRIX_TYPES_CHECK(rt, pq->size > 0, "pq->size > 0", "pq_get_max_priority");
  return pq->prio[pq->oind[0]];
}

std::uint32_t pq_remove_max(const TypesRuntime& rt, PrioqRecord* pq) {
  VANDRIX_TYPES_CHECK(rt, pq->size > 0, "pq->size > 0", "pq_remove_max");
  const std::uint32_t top = pq->oind[0];
  pq->invperm->p[top] = -1;
  if (--pq->size == 0) return top;
  // size has already been lowered, so it now indexes the former last entry, which fills the gap at
  // the root.
  const std::uint32_t last = pq->oind[pq->size];
  pq->oind[0] = last;
  pq->invperm->p[last] = 0;
  pq_sift_down(pq, 0);
  return top;
}

namespace {
std::uint32_t heap_position(const TypesRuntime& rt, const PrioqRecord* pq, std::uint32_t index, const char* routine) {
  // The range test comes first, as it guards the read of invperm.
  VANDRIX_TYPES_CHECK(rt, index < pq->elems_prealloc && pq->invperm->p[index] >= 0, "index in the heap", routine);
  return static_cast<std::uint32_t>(pq->invperm->p[index]);
}
}  // namespace

void pq_inc1(const TypesRuntime& rt, PrioqRecord* pq, std::uint32_t index) {
  const std::uint32_t h = heap_position(rt, pq, index, "pq_inc1");
  pq->prio[index] += 1.0;
  // A raise cannot break the order towards the children, so sifting up is enough.
  pq_sift_up(pq, h);
}

void pq_dec1(const TypesRuntime& rt, PrioqRecord* pq, std::uint32_t index) {
  const std::uint32_t h = heap_position(rt, pq, index, "pq_dec1");
  // The lean runtime has strict set to false, so there a priority may fall below zero unchecked.
  if (rt.strict)
    VANDRIX_TYPES_CHECK(rt, pq->prio[pq->oind[h]] >= 0.0, "pq->prio[pq->oind[p_idx]] >= (pq_prio_t) 0", "pq_dec1");
  pq->prio[index] -= 1.0;
  pq_sift_down(pq, h);
}

void pq_print(const PrioqRecord* pq) {
  std::fputs("values:  (", stdout);
  for (std::uint32_t i = 0; i < pq->elems_prealloc; ++i) std::printf(i ? ", %.1f" : "%.1f", pq->prio[i]);
  std::fputs(")\ninvperm: (", stdout);
  for (std::uint32_t i = 0; i < pq->elems_prealloc; ++i)
    std::printf(i ? ", %2ld" : "%2ld", static_cast<long>(pq->invperm->p[i]));
  std::fputs(")\norg.ind: (", stdout);
  for (std::uint32_t i = 0; i < pq->size; ++i) std::printf(i ? ", %2ld" : "%2ld", static_cast<long>(pq->oind[i]));
  std::fputs(")\n\n", stdout);
}

void prioq_insert(const TypesRuntime& rt, PrioqRecord* pq, std::uint32_t index, double priority) {
  VANDRIX_TYPES_CHECK(rt, pq->size < pq->elems_prealloc, "pq->size < pq->elems_prealloc", "prioq_insert");
  // Also rejects an item that is already queued, which would otherwise occupy two positions with
  // only one recorded.
  VANDRIX_TYPES_CHECK(rt, index < pq->elems_prealloc && pq->invperm->p[index] < 0,
                      "idx < (pq_idx_t) pq->elems_prealloc", "prioq_insert");
  pq->prio[index] = priority;
  pq->oind[pq->size] = index;
  pq->invperm->p[index] = static_cast<std::int32_t>(pq->size);
  // Passes the new entry's position and counts it in the same step.
  pq_sift_up(pq, pq->size++);
}

int prioq_insert_replace_larger(const TypesRuntime& rt, PrioqRecord* pq, std::uint32_t index, double priority) {
  VANDRIX_TYPES_CHECK(rt, index < pq->elems_prealloc, "idx < (pq_idx_t) pq->elems_prealloc",
                      "prioq_insert_replace_larger");
  const std::int32_t h = pq->invperm->p[index];
  if (h < 0) {
    prioq_insert(rt, pq, index, priority);
    return 1;
  }
  // An equal or smaller offer changes nothing and returns 0: against a stored 3.0, 3.0 is refused
  // and 4.0 is taken.
  if (!(priority > pq->prio[index])) return 0;
  pq->prio[index] = priority;
  pq_sift_up(pq, static_cast<std::uint32_t>(h));
  return 1;
}

void prioq_clear(PrioqRecord* pq) noexcept {
  // Resets only the items present, so the cost follows size and not the capacity; this must
  // precede zeroing size.
  for (std::uint32_t h = 0; h < pq->size; ++h) pq->invperm->p[pq->oind[h]] = -1;
  pq->size = 0;
}

}  // namespace vdx::core
