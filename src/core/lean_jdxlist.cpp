// Index lists, written once over a TypesRuntime (see lean_jdxlist.h).
#include "core/lean_jdxlist.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "core/lean_records_impl.h"

namespace vdx::core {

using records_impl::Owned;

// Keeps growable arrays of 32-bit indices whose storage comes from the runtime handed to each
// allocating call. A list starts empty and doubles when an append finds it full. Lookups scan from
// the front, and a removal moves the last entry into the gap, so insertion order survives only
// until the first removal.
JdxlistRecord* jdxlist_new(const TypesRuntime& rt, std::uint32_t capacity) {
  Owned<JdxlistRecord> l(rt, allocate_zeroed_array<JdxlistRecord>(rt, 1));
  l.p->capacity = capacity;
  l.p->nentries = 0;
  l.p->entries = allocate_array<std::uint32_t>(rt, capacity);
  return l.release();
}

void jdxlist_free(const TypesRuntime& rt, JdxlistRecord* l) noexcept {
  if (!l) return;
  rt.release(l->entries);
  rt.release(l);
}

void jdxlist_append(const TypesRuntime& rt, JdxlistRecord* l, std::uint32_t index) {
  if (static_cast<std::uint32_t>(l->nentries) >= l->capacity) {
    // Doubling in 64 bits cannot wrap. The limit keeps nentries within its signed type: 2^30 - 1
    // entries can still double, 2^30 cannot.
    const std::uint64_t grown = std::max<std::uint64_t>(1, 2 * static_cast<std::uint64_t>(l->nentries));
    if (grown > 0x7fffffffu) throw SizeOverflow("jdxlist_append: list longer than 2^31 - 1 entries");
    l->entries = reallocate_array(rt, l->entries, static_cast<std::size_t>(grown));
    l->capacity = static_cast<std::uint32_t>(grown);
  }
  l->entries[l->nentries++] = index;
}

void jdxlist_print_as_int(const JdxlistRecord* l) {
  std::fputs("[> ", stdout);
  for (std::int32_t k = 0; l && k < l->nentries; ++k)
    std::printf(k == 0 ? "%d" : ", %d", static_cast<int>(l->entries[k]));
  std::fputs(" >]\n", stdout);
}

int jdxlist_contains(const JdxlistRecord* l, std::uint32_t key) noexcept {
  for (std::int32_t k = 0; l && k < l->nentries; ++k)
    if (l->entries[k] == key) return 1;
  return 0;
}

int jdxlist_contains_remove(JdxlistRecord* l, std::uint32_t key) noexcept {
  for (std::int32_t k = 0; l && k < l->nentries; ++k) {
    if (l->entries[k] != key) continue;
    // Only the first match goes: removing 4 from [4, 7, 9] leaves [9, 7].
    l->entries[k] = l->entries[--l->nentries];
    return 1;
  }
  return 0;
}

}  // namespace vdx::core
