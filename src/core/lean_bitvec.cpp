// Bit vectors, written once over a TypesRuntime (see lean_bitvec.h).
#include "core/lean_bitvec.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/lean_records_impl.h"

namespace vdx::core {

using records_impl::Owned;

namespace {
// Rounds up without forming size + 31, which would wrap near the top of the range: size 32 gives
// (31 >> 5) + 1 = 1 and size 33 gives 2. Size 0 needs its own case because size - 1 would wrap to
// a huge count.
std::uint32_t words_for(std::uint32_t size) noexcept { return size == 0 ? 0 : ((size - 1) >> 5) + 1; }
}  // namespace

BitvecRecord* bitvec_new(const TypesRuntime& rt, std::uint32_t size) {
  // The record stays in the Owned guard across the second allocation and leaves it only through
  // release(), once the vector is complete.
  Owned<BitvecRecord> bv(rt, allocate_zeroed_array<BitvecRecord>(rt, 1));
  bv.p->size = size;
  bv.p->nwords = words_for(size);
  bv.p->owns = 1;
  bv.p->words = allocate_zeroed_array<std::uint32_t>(rt, bv.p->nwords);
  return bv.release();
}

// Wraps the caller's array as it is: nothing is cleared, it must hold words_for(size) words, and
// it must outlive the record.
BitvecRecord* bitvec_new_from(const TypesRuntime& rt, std::uint32_t size, std::uint32_t* words) {
  auto* bv = allocate_zeroed_array<BitvecRecord>(rt, 1);
  bv->size = size;
  bv->nwords = words_for(size);
  bv->owns = 0;
  bv->words = words;
  return bv;
}

void bitvec_free(const TypesRuntime& rt, BitvecRecord* bv) noexcept {
  if (!bv) return;
  // The words go first, since their pointer is read from the record; wrapped words are left to the
  // caller.
  if (bv->owns) rt.release(bv->words);
  rt.release(bv);
}

BitvecRecord* bitvec_copy(const TypesRuntime& rt, const BitvecRecord* src) {
  VANDRIX_TYPES_CHECK(rt, src != nullptr, "bv != NULL", "bitvec_copy");
  BitvecRecord* dst = bitvec_new(rt, src->size);
  if (dst->nwords) std::memcpy(dst->words, src->words, dst->nwords * sizeof(std::uint32_t));
  return dst;
}

void bitvec_copy_to(const TypesRuntime& rt, BitvecRecord* dst, const BitvecRecord* src) {
  VANDRIX_TYPES_CHECK(rt, dst != nullptr, "dst != NULL", "bitvec_copy_to");
  VANDRIX_TYPES_CHECK(rt, src != nullptr, "src != NULL", "bitvec_copy_to");
  VANDRIX_TYPES_CHECK(rt, dst->size == src->size, "dst->size == src->size", "bitvec_copy_to");
  // Two records can wrap one array, and memcpy must not be given overlapping ranges.
  if (dst->nwords && dst->words != src->words)
    std::memcpy(dst->words, src->words, dst->nwords * sizeof(std::uint32_t));
}

void bitvec_clear(BitvecRecord* bv) noexcept {
  if (bv && bv->nwords) std::memset(bv->words, 0, bv->nwords * sizeof(std::uint32_t));
}

// Bits above size count too: with size 40, setting bits 0..39 and then inverting leaves 0xFFFFFF00
// in word 1, so the answer is 0.
int bitvec_is_zero(const BitvecRecord* bv) noexcept {
  for (std::uint32_t w = 0; bv && w < bv->nwords; ++w)
    if (bv->words[w]) return 0;
  return 1;
}

void bitvec_invert(BitvecRecord* bv) noexcept {
  if (!bv) return;
  for (std::uint32_t w = 0; w < bv->nwords; ++w) bv->words[w] = ~bv->words[w];
}

// bv must not be null, as the check itself reads bv->size. Bit 37 is bit 5 of word 1.
void bitvec_set(const TypesRuntime& rt, BitvecRecord* bv, std::uint32_t bit) {
  VANDRIX_TYPES_CHECK(rt, bit < bv->size, "bit < bv->size", "bitvec_set");
  bv->words[bit >> 5] |= std::uint32_t{1} << (bit & 31u);
}

void bitvec_unset(const TypesRuntime& rt, BitvecRecord* bv, std::uint32_t bit) {
  VANDRIX_TYPES_CHECK(rt, bit < bv->size, "bit < bv->size", "bitvec_unset");
  bv->words[bit >> 5] &= ~(std::uint32_t{1} << (bit & 31u));
}

// Clearing bit 37 also clears the rest of bits 32..63, so it suits callers for whom those
// neighbours may go too.
void bitvec_unset_sloppily(const TypesRuntime& rt, BitvecRecord* bv, std::uint32_t bit) {
  VANDRIX_TYPES_CHECK(rt, bit < bv->size, "bit < bv->size", "bitvec_unset_sloppily");
  bv->words[bit >> 5] = 0;
}

int bitvec_is_set(const TypesRuntime& rt, const BitvecRecord* bv, std::uint32_t bit) {
  VANDRIX_TYPES_CHECK(rt, bit < bv->size, "bit < bv->size", "bitvec_is_set");
  return (bv->words[bit >> 5] >> (bit & 31u)) & 1u ? 1 : 0;
}

namespace {
// The bits at and above `first` in its word, and the bits at and below `last` in its word.
std::uint32_t mask_from(std::uint32_t first) noexcept { return ~std::uint32_t{0} << (first & 31u); }
// Both masks keep the shift count within 0..31, as a shift by 32 would be undefined. For bit 37,
// mask_from gives 0xFFFFFFE0 and mask_to gives 0x3F.
std::uint32_t mask_to(std::uint32_t last) noexcept { return ~std::uint32_t{0} >> (31u - (last & 31u)); }

void check_range(const TypesRuntime& rt, const BitvecRecord* bv, std::uint32_t first, std::uint32_t last,
                 const char* routine) {
  VANDRIX_TYPES_CHECK(rt, bv != nullptr, "bv != NULL", routine);
  // With last < size, both word indices are below nwords, so the range functions index without
  // further tests.
  VANDRIX_TYPES_CHECK(rt, first <= last && last < bv->size, "first <= last && last < bv->size", routine);
}

// Clear bits of w under mask, counted by clearing the lowest set bit of the complement.
std::uint32_t clear_bits(std::uint32_t w, std::uint32_t mask) noexcept {
  // With w = 1010 and mask = 1111 (binary), c starts as 0101, then becomes 0100 and 0, so the
  // count is 2.
  std::uint32_t c = ~w & mask, count = 0;
  for (; c; c &= c - 1) ++count;
  return count;
}
}  // namespace

// Same word: or with mask_from(first) & mask_to(last). Different words: the first word takes
// mask_from, the words between become all ones, the last word takes mask_to.
void bitvec_set_range(const TypesRuntime& rt, BitvecRecord* bv, std::uint32_t first, std::uint32_t last) {
  check_range(rt, bv, first, last, "bitvec_set_range");
  const std::uint32_t wf = first >> 5, wl = last >> 5;
  if (wf == wl) {
    // The masks must be intersected here; applied one after the other they would fill the whole
    // word. Bits 3..5 give 0x38.
    bv->words[wf] |= mask_from(first) & mask_to(last);
    return;
  }
  bv->words[wf] |= mask_from(first);
  for (std::uint32_t w = wf + 1; w < wl; ++w) bv->words[w] = ~std::uint32_t{0};
  bv->words[wl] |= mask_to(last);
}

std::uint32_t bitvec_add_range(const TypesRuntime& rt, BitvecRecord* bv, std::uint32_t first, std::uint32_t last) {
  check_range(rt, bv, first, last, "bitvec_add_range");
  const std::uint32_t wf = first >> 5, wl = last >> 5;
  std::uint32_t added = 0;
  if (wf == wl) {
    const std::uint32_t mask = mask_from(first) & mask_to(last);
    // Counting has to precede the or, which erases the difference between old and new bits.
    added = clear_bits(bv->words[wf], mask);
    bv->words[wf] |= mask;
    return added;
  }
  // On an empty vector, the range 30..65 adds 2 + 32 + 2 = 36.
  added += clear_bits(bv->words[wf], mask_from(first));
  bv->words[wf] |= mask_from(first);
  for (std::uint32_t w = wf + 1; w < wl; ++w) {
    // The counting loop runs once per clear bit; a full word adds nothing and is skipped.
    if (bv->words[w] != ~std::uint32_t{0}) added += clear_bits(bv->words[w], ~std::uint32_t{0});
    bv->words[w] = ~std::uint32_t{0};
  }
  added += clear_bits(bv->words[wl], mask_to(last));
  bv->words[wl] |= mask_to(last);
  return added;
}

void bitvec_unset_range_sloppily(const TypesRuntime& rt, BitvecRecord* bv, std::uint32_t first,
                                 std::uint32_t last) {
  VANDRIX_TYPES_CHECK(rt, bv != nullptr, "bv != NULL", "bitvec_unset_range_sloppily");
  const std::uint32_t wf = first >> 5, wl = last >> 5;
  if (wl < wf) return;
  // Compares words, not bits: with size 40, last may be as high as 63.
  VANDRIX_TYPES_CHECK(rt, wl < bv->nwords, "last / 32 < bv->nwords", "bitvec_unset_range_sloppily");
  std::memset(bv->words + wf, 0, (std::size_t{wl} - wf + 1) * sizeof(std::uint32_t));
}

// Word by word: the first clear bit at or above `from` within [from, size).
std::uint32_t bitvec_first_zero(const BitvecRecord* bv, std::uint32_t from) noexcept {
  if (!bv || from >= bv->size) return from;
  std::uint32_t w = from >> 5;
  // Masks out clear bits below from, which would otherwise be found first.
  std::uint32_t clear = ~bv->words[w] & mask_from(from);
  while (!clear) {
    if (++w >= bv->nwords) return bv->size;
    clear = ~bv->words[w];
  }
  // clear is nonzero here, as __builtin_ctz requires.
  const std::uint32_t bit = (w << 5) + static_cast<std::uint32_t>(__builtin_ctz(clear));
  // Unused bits of the last word can look free: with size 40 and all bits set, the search finds
  // bit 40 and returns size.
  return bit < bv->size ? bit : bv->size;
}

void bitvec_print(const BitvecRecord* bv) {
  std::fputs("[", stdout);
  // Bit 0 is printed first; a null vector prints as [].
  for (std::uint32_t i = 0; bv && i < bv->size; ++i) std::printf("%d", (bv->words[i >> 5] >> (i & 31u)) & 1u ? 1 : 0);
  std::fputs("]\n", stdout);
}

BitvecRecord* bitvec_copy_permute(const TypesRuntime& rt, const BitvecRecord* src, const PermFields* perm) {
  VANDRIX_TYPES_CHECK(rt, src->size == perm->n, "src->size == perm->n", "bitvec_copy_permute");
  BitvecRecord* dst = bitvec_new(rt, src->size);
  for (std::uint32_t i = 0; i < src->size; ++i) {
    if (!((src->words[i >> 5] >> (i & 31u)) & 1u)) continue;
    const auto target = static_cast<std::uint32_t>(perm->p[i]);
    // A negative entry becomes a large unsigned value, so this one comparison rejects both ends.
    // Repeated targets are not detected; their bits merge.
    if (target >= dst->size) {
      // No guard holds dst, so it is freed before the failure is reported.
      bitvec_free(rt, dst);
      fail_check(rt, "(unsigned) perm->p[i] < src->size", "bitvec_copy_permute");
    }
    dst->words[target >> 5] |= std::uint32_t{1} << (target & 31u);
  }
  return dst;
}

void bitvec_permute(const TypesRuntime& rt, BitvecRecord* bv, const PermFields* perm) {
  // Building the result apart keeps unread source bits from being overwritten, and a bad entry is
  // reported before bv changes.
  BitvecRecord* copy = bitvec_copy_permute(rt, bv, perm);
  if (bv->nwords) std::memcpy(bv->words, copy->words, bv->nwords * sizeof(std::uint32_t));
  bitvec_free(rt, copy);
}

}  // namespace vdx::core
