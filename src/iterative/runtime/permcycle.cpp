// The iterative library's names for the shared cycle decomposition.
#include "iterative/runtime/permcycle.h"

#include "iterative/runtime/mork_runtime.h"

namespace core = vdx::core;

namespace {
// Binds the shared cycle routines to the iterative library's runtime. A permutation is decomposed
// by permcycle_new_from, cut by permcycle_split_2 and then turned into a partner map by
// permcycle_map_2_cycles.
const core::TypesRuntime& rt() noexcept { return mork_types_runtime(); }
}  // namespace

permcycle* permcycle_new(std::uint32_t n) { return core::permcycle_new(rt(), n); }
permcycle* permcycle_new_copy_from(std::uint32_t n, std::int32_t ncycles, const std::int32_t* elems,
                                   const std::int32_t* start) {
  return core::permcycle_new_copy_from(rt(), n, ncycles, elems, start);
}
permcycle* permcycle_new_from(const perm* p) { return core::permcycle_new_from(rt(), p); }
perm* permcycle_to_new_perm(const permcycle* cycles) { return core::permcycle_to_new_perm(rt(), cycles); }
// The 5-cycle (0 3 1 4 2) becomes (0)(3 1)(4 2), in a new record to be freed separately.
permcycle* permcycle_split_2(const permcycle* cycles) { return core::permcycle_split_2(rt(), cycles); }
// Longer cycles fail the check, so split them first.
void permcycle_map_2_cycles(const permcycle* cycles, perm* map, bitvec* mark_1x1) {
  core::permcycle_map_2_cycles(rt(), cycles, map, mark_1x1);
}
void permcycle_print_hist(const permcycle* cycles) { core::permcycle_print_hist(rt(), cycles); }
void permcycle_free(permcycle* cycles) noexcept { core::permcycle_free(rt(), cycles); }
