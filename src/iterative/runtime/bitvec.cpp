// The iterative library's names for the shared bit vector and index list.
#include "iterative/runtime/bitvec.h"

#include "iterative/runtime/mork_runtime.h"

namespace core = vdx::core;

namespace {
// Forwards bit vector and index list calls to their vdx::core counterparts, putting the runtime
// from mork_types_runtime() in front of the caller's arguments. The wrappers keep no state and
// test nothing themselves, so bounds, null pointers and growth are the core's to handle. Creation
// and release both fetch the runtime here, which keeps the two ends of an object's life on the
// same source.
const core::TypesRuntime& rt() noexcept { return mork_types_runtime(); }
}  // namespace

bitvec* bitvec_new(std::uint32_t size) { return core::bitvec_new(rt(), size); }
bitvec* bitvec_new_from(std::uint32_t size, std::uint32_t* words) { return core::bitvec_new_from(rt(), size, words); }
// Being noexcept, this ends the process if the core raises, where bitvec_new would let the
// exception through.
void bitvec_release(bitvec* bv) noexcept { core::bitvec_free(rt(), bv); }
bitvec* bitvec_copy(const bitvec* bv) { return core::bitvec_copy(rt(), bv); }
void bitvec_copy_to(bitvec* dst, const bitvec* src) { core::bitvec_copy_to(rt(), dst, src); }
void bitvec_set(bitvec* bv, std::uint32_t bit) { core::bitvec_set(rt(), bv, bit); }
void bitvec_unset(bitvec* bv, std::uint32_t bit) { core::bitvec_unset(rt(), bv, bit); }
void bitvec_unset_sloppily(bitvec* bv, std::uint32_t bit) { core::bitvec_unset_sloppily(rt(), bv, bit); }
int bitvec_is_set(const bitvec* bv, std::uint32_t bit) { return core::bitvec_is_set(rt(), bv, bit); }
// Both bounds pass through unadjusted, so the core alone decides whether last belongs to the
// range.
void bitvec_set_range(bitvec* bv, std::uint32_t first, std::uint32_t last) {
  core::bitvec_set_range(rt(), bv, first, last);
}
std::uint32_t bitvec_add_range(bitvec* bv, std::uint32_t first, std::uint32_t last) {
  return core::bitvec_add_range(rt(), bv, first, last);
}
void bitvec_unset_range_sloppily(bitvec* bv, std::uint32_t first, std::uint32_t last) {
  core::bitvec_unset_range_sloppily(rt(), bv, first, last);
}

jdxlist* jdxlist_new(std::uint32_t capacity) { return core::jdxlist_new(rt(), capacity); }
void jdxlist_free(jdxlist* list) noexcept { core::jdxlist_free(rt(), list); }
// The pointer goes by value, so an append cannot change which list the caller's variable points
// to.
void jdxlist_append(jdxlist* list, std::uint32_t index) { core::jdxlist_append(rt(), list, index); }
