// The iterative library's names for the shared permutation.
#include "iterative/runtime/perm.h"

#include "iterative/runtime/mork_runtime.h"

namespace core = vdx::core;

namespace {
// Hands the iterative library's one constant runtime to the shared permutation routines, so
// allocation, logging and failed checks follow this library's rules. The functions below keep no
// state and add no checks of their own.
const core::TypesRuntime& rt() noexcept { return mork_types_runtime(); }
}  // namespace

perm* perm_new(std::uint32_t n) { return core::perm_new(rt(), n); }
perm* perm_new_from(std::uint32_t n, std::int32_t* entries) { return core::perm_new_from(rt(), n, entries); }
perm* perm_new_copy_from(std::uint32_t n, const std::int32_t* entries) {
  return core::perm_new_copy_from(rt(), n, entries);
}
// Entries go back through std::free along with the record, so a perm that wraps a caller's array
// must not come here.
void perm_free(perm* p) noexcept { core::perm_free_with_entries(rt(), p); }
perm* perm_set(perm* p, std::int32_t value) {
  core::perm_set(rt(), p, value);
  return p;
}
void perm_clear(perm* p) { core::perm_clear(rt(), p); }
perm* perm_copy(perm* dst, const perm* src) { return core::perm_copy(rt(), dst, src); }
perm* perm_copy_invert(perm* dst, const perm* src) { return core::perm_copy_invert(rt(), dst, src); }
void perm_invert(perm* p) { core::perm_invert(rt(), p); }
void perm_ident(perm* p) { core::perm_ident(rt(), p); }
void perm_permute(perm* p1, const perm* p2) { core::perm_permute(rt(), p1, p2); }
// With bs = 2, {4,5,0,1,2,3} condenses to {2,0,1}.
perm* perm_copy_condense(const perm* blocked, std::uint32_t bs) { return core::perm_copy_condense(rt(), blocked, bs); }
// For nparts = 2, part = {1,0,1,0} is overwritten with {1,3,0,2} and the starts are {0,2,4}; copy
// the part numbers first if they are still needed.
void build_permutation(std::int32_t nparts, perm* part, std::int32_t** start_out) {
  core::build_permutation(rt(), nparts, part, start_out);
}

int perm_equal(const perm* first, const perm* second) { return core::perm_equal(rt(), first, second); }
int perm_is_ident(const perm* p) { return core::perm_is_ident(rt(), p); }
int perm_is_consistent(const perm* p) { return core::perm_is_consistent(rt(), p); }
