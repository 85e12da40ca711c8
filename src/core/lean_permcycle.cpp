// Cycle decompositions of permutations, written once over a TypesRuntime (see
// lean_permcycle.h).
#include "core/lean_permcycle.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/lean_records_impl.h"

namespace vdx::core {

using records_impl::Owned;

// Turns permutations into lists of cycles and back, and cuts long cycles into pieces of one or two
// elements. permcycle_new supplies zeroed arrays, so start[0] = 0 holds from the beginning; a
// builder then appends a cycle by writing its elements and storing the end position in the next
// start slot. The usual path runs from permcycle_new_from through permcycle_split_2 to
// permcycle_map_2_cycles, which accepts only the short cycles that the split produces.
PermcycleRecord* permcycle_new(const TypesRuntime& rt, std::uint32_t n) {
  Owned<PermcycleRecord> pc(rt, allocate_zeroed_array<PermcycleRecord>(rt, 1));
  pc.p->n = n;
  pc.p->ncycles = 0;
  Owned<std::int32_t> elems(rt, allocate_zeroed_array<std::int32_t>(rt, n));
  pc.p->start = allocate_zeroed_array<std::int32_t>(rt, std::size_t{n} + 1);
  pc.p->elems = elems.release();
  return pc.release();
}

PermcycleRecord* permcycle_new_copy_from(const TypesRuntime& rt, std::uint32_t n, std::int32_t ncycles,
                                         const std::int32_t* elems, const std::int32_t* start) {
  // The upper bound keeps the ncycles + 1 copied starts within the n + 1 slots. start must have at
  // least one entry even when n = 0.
  VANDRIX_TYPES_CHECK(rt, ncycles >= 0 && static_cast<std::uint32_t>(ncycles) <= n, "0 <= ncycles <= n",
                      "permcycle_new_copy_from");
  PermcycleRecord* pc = permcycle_new(rt, n);
  pc->ncycles = ncycles;
  if (n) std::memcpy(pc->elems, elems, n * sizeof(std::int32_t));
  // Only the ncycles + 1 meaningful starts are read; the rest of the record stays 0.
  std::memcpy(pc->start, start, (static_cast<std::size_t>(ncycles) + 1) * sizeof(std::int32_t));
  return pc;
}

PermcycleRecord* permcycle_new_from(const TypesRuntime& rt, const PermFields* perm) {
  VANDRIX_TYPES_CHECK(rt, perm != nullptr, "perm != NULL", "permcycle_new_from");
  // The strict runtime reports what is wrong with the input before the check fails.
  if (rt.strict && !perm_is_consistent(rt, perm)) fail_check(rt, "perm_is_consistent(perm)", "permcycle_new_from");
  const std::uint32_t n = perm->n;
  std::vector<char> visited(n, 0);  // before the record: a refused allocation leaves nothing
  PermcycleRecord* pc = permcycle_new(rt, n);
  std::uint32_t written = 0;
  // For perm = [2, 1, 0, 4, 3] the walks give (0 2), (1) and (3 4), so elems = [0, 2, 1, 3, 4] and
  // start begins 0, 2, 3, 5.
  for (std::uint32_t j = 0; j < n; ++j) {
    if (visited[j]) continue;
    std::uint32_t x = j;
    // A proper cycle ends by returning to j, which stops the loop before the test sees a visited
    // element. In [1, 1] the walk goes 0, 1, 1 and never returns to 0, so the test fails it. A
    // negative entry turns into a large unsigned x and is caught by the range test, which must
    // come before visited[x].
    do {
      // A walk that leaves the range or meets an element of another cycle: not a permutation.
      if (x >= n || visited[x] || written >= n) {
        // pc is a plain pointer here, so it has to be freed before the check fails.
        permcycle_free(rt, pc);
        fail_check(rt, "perm is a permutation", "permcycle_new_from");
      }
      visited[x] = 1;
      pc->elems[written++] = static_cast<std::int32_t>(x);
      x = static_cast<std::uint32_t>(perm->p[x]);
    } while (x != j);
    pc->start[++pc->ncycles] = static_cast<std::int32_t>(written);
  }
  return pc;
}

PermRecord* permcycle_to_new_perm(const TypesRuntime& rt, const PermcycleRecord* pc) {
  PermRecord* p = perm_new(rt, pc->n);
  for (std::int32_t k = 0; k < pc->ncycles; ++k) {
    const std::int32_t b = pc->start[k], e = pc->start[k + 1];
    // Each element maps to its successor and the last wraps to the first: (0 2 3) gives p[0] = 2,
    // p[2] = 3, p[3] = 0. Elements in no cycle get no entry, so the cycles must cover all n.
    for (std::int32_t q = b; q < e; ++q) p->p[pc->elems[q]] = pc->elems[q + 1 < e ? q + 1 : b];
  }
  return p;
}

void permcycle_print(const PermcycleRecord* pc) {
  for (std::int32_t k = 0; pc && k < pc->ncycles; ++k) {
    const std::int32_t b = pc->start[k], e = pc->start[k + 1];
    if (b >= e) continue;
    std::printf("(%d", pc->elems[b]);
    for (std::int32_t q = b + 1; q < e; ++q) std::printf(" %d", pc->elems[q]);
    std::fputs(") ", stdout);
  }
  std::fputs("\n", stdout);
}

void permcycle_print_hist(const TypesRuntime& rt, const PermcycleRecord* pc) {
  // Lengths are used directly as subscripts, hence n + 1 counters; a length outside 0..n is left
  // out of the count.
  std::vector<std::int64_t> count(std::size_t{pc->n} + 1, 0);
  for (std::int32_t k = 0; k < pc->ncycles; ++k) {
    const std::int32_t len = pc->start[k + 1] - pc->start[k];
    if (len >= 0 && static_cast<std::uint32_t>(len) <= pc->n) ++count[static_cast<std::size_t>(len)];
  }
  std::string line = "Cycle lengths:  ";
  char part[80];
  for (std::size_t len = 0; len < count.size(); ++len) {
    if (!count[len]) continue;
    std::snprintf(part, sizeof part, "(len %d: %ld) ", static_cast<int>(len), static_cast<long>(count[len]));
    line += part;
  }
  rt.message(MessageKind::statistics, line.c_str());
}

void permcycle_free(const TypesRuntime& rt, PermcycleRecord* pc) noexcept {
  if (!pc) return;
  rt.release(pc->elems);
  rt.release(pc->start);
  rt.release(pc);
}

PermcycleRecord* permcycle_split_2(const TypesRuntime& rt, const PermcycleRecord* pc) {
  PermcycleRecord* out = permcycle_new(rt, pc->n);
  std::int32_t written = 0;
  // Appends one piece to out. Every piece holds at least one element, so cycles that together have
  // at most n elements cannot overrun elems or start.
  auto emit = [&](std::int32_t b, std::int32_t len) {
    for (std::int32_t q = 0; q < len; ++q) out->elems[written++] = pc->elems[b + q];
    out->start[++out->ncycles] = written;
  };
  for (std::int32_t k = 0; k < pc->ncycles; ++k) {
    std::int32_t b = pc->start[k];
    const std::int32_t e = pc->start[k + 1];
    const std::int32_t len = e - b;
    if (len <= 0) continue;
    // b++ passes the old position and leaves an even remainder for the pairs: (0 1 2 3 4) becomes
    // (0), (1 2), (3 4).
    if (len % 2 == 1) emit(b++, 1);
    for (; b + 1 < e; b += 2) emit(b, 2);
  }
  return out;
}

void permcycle_map_2_cycles(const TypesRuntime& rt, const PermcycleRecord* pc, PermFields* map,
                            BitvecRecord* mark_1x1) {
  VANDRIX_TYPES_CHECK(rt, pc != nullptr, "pc", "permcycle_map_2_cycles");
  VANDRIX_TYPES_CHECK(rt, map != nullptr, "map", "permcycle_map_2_cycles");
  VANDRIX_TYPES_CHECK(rt, mark_1x1 != nullptr, "mark_1x1", "permcycle_map_2_cycles");
  // Bounding ncycles by n keeps start[k + 1] inside its n + 1 slots in both loops.
  VANDRIX_TYPES_CHECK(rt, pc->ncycles >= 0 && static_cast<std::uint32_t>(pc->ncycles) <= pc->n && pc->start[0] == 0,
                      "0 <= pc->ncycles <= pc->n", "permcycle_map_2_cycles");
  // Everything is checked before the first write, so a failed check changes nothing.
  for (std::int32_t k = 0; k < pc->ncycles; ++k) {
    const std::int32_t b = pc->start[k], e = pc->start[k + 1];
    VANDRIX_TYPES_CHECK(rt, e - b == 1 || e - b == 2, "cycle length 1 or 2", "permcycle_map_2_cycles");
    VANDRIX_TYPES_CHECK(rt, b >= 0 && static_cast<std::uint32_t>(e) <= pc->n, "pc->start[k + 1] <= pc->n",
                        "permcycle_map_2_cycles");
    for (std::int32_t q = b; q < e; ++q) {
      const auto x = static_cast<std::uint32_t>(pc->elems[q]);
      // The bound depends on the length because a 1-cycle touches only mark_1x1 and a 2-cycle only
      // map.
      VANDRIX_TYPES_CHECK(rt, e - b == 1 ? x < mark_1x1->size : x < map->n,
                          "element within map->n and mark_1x1->size", "permcycle_map_2_cycles");
    }
  }
  for (std::int32_t k = 0; k < pc->ncycles; ++k) {
    const std::int32_t b = pc->start[k];
    if (pc->start[k + 1] - b == 1) {
      const auto a = static_cast<std::uint32_t>(pc->elems[b]);
      // Sets the bit without clearing others, so marks already present stay. The map entry of a
      // 1-cycle is not written; a caller that reads it must fill it beforehand.
      mark_1x1->words[a >> 5] |= std::uint32_t{1} << (a & 31u);
    } else {
      const std::int32_t a = pc->elems[b], c = pc->elems[b + 1];
      map->p[a] = c;
      map->p[c] = a;
    }
  }
}

}  // namespace vdx::core
