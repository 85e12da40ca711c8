// Bit vectors, permutations, cycle decompositions, index lists, the max-heap of indices and
// the integer sort, written once over a TypesRuntime (see lean_types.h).
#include "core/lean_types.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace vdx::core {

// ---------------------------------------------------------------------------------------
// The lean runtime.
namespace {

// A zero-byte request becomes one byte because std::malloc(0) may return null, which the next line
// would take for a failed allocation. An empty array therefore still has a non-null pointer that
// lean_release can free.
void* lean_allocate(std::size_t bytes) {
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (!p) throw std::bad_alloc();
  return p;
}
// std::calloc refuses a count times size product that overflows, so the two factors are passed on
// separately instead of multiplied here. Each factor is raised to at least 1 for the same reason
// as in lean_allocate.
void* lean_allocate_zeroed(std::size_t count, std::size_t size) {
  void* p = std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size);
  if (!p) throw std::bad_alloc();
  return p;
}
// Asks for at least one byte because std::realloc with size 0 may free p and return null, which
// would look like a failure while the record still held the freed pointer.
void* lean_reallocate(void* p, std::size_t bytes) {
  void* q = std::realloc(p, bytes == 0 ? 1 : bytes);
  if (!q) throw std::bad_alloc();  // p stays valid and owned by its record
  return q;
}
void lean_release(void* p) noexcept { std::free(p); }
// Drops the message kind and writes the text as it stands: fputs interprets no percent signs and
// adds no newline, so callers that want a line break must put it in the text.
void lean_message(MessageKind, const char* text) {
  std::fputs(text, stdout);
}
void lean_check_failed(const char* condition, const char* routine) { throw CheckFailure(condition, routine); }

// The initialisers are positional, so their order has to follow the field order of TypesRuntime.
// The three allocators and lean_release must stay together, since they all work on the C heap.
constexpr TypesRuntime kLeanRuntime{lean_allocate, lean_allocate_zeroed, lean_reallocate, lean_release,
                                    lean_message,  lean_check_failed,    false};

// Frees a pointer of the runtime on scope exit unless released.
template <class T>
struct Owned {
  const TypesRuntime& rt;
  // Null means that nothing is owned. Only this one block is released on scope exit, not what it
  // points to, so an inner array needs its own Owned until the record is complete.
  T* p = nullptr;
  Owned(const TypesRuntime& r, T* q) : rt(r), p(q) {}
  ~Owned() {
    if (p) rt.release(p);
  }
  // Clears p before returning it, so the destructor finds null and the caller becomes the sole
  // owner.
  T* release() noexcept {
    T* q = p;
    p = nullptr;
    return q;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
};

// The do/while(0) wrapper makes the check one statement, so it can be the whole body of an
// unbraced loop or if, as in perm_permute. The condition text is passed separately and is what the
// failure reports; it need not match the tested expression word for word.
#define VANDRIX_TYPES_CHECK(rt, cond, text, routine)         \
  do {                                                       \
    if (!(cond)) ::vdx::core::fail_check((rt), text, routine); \
  } while (0)

// Rounds up to whole 32-bit words: 32 bits give (31 >> 5) + 1 = 1 word and 33 give (32 >> 5) + 1 =
// 2. Size 0 is handled apart because size - 1 would wrap, and this form does not overflow for
// sizes near 2^32, where size + 31 would.
std::uint32_t words_for(std::uint32_t size) noexcept { return size == 0 ? 0 : ((size - 1) >> 5) + 1; }

}  // namespace

const TypesRuntime& lean_runtime() noexcept { return kLeanRuntime; }

// Control does not come back from here: the runtime's handler may throw its own exception, and if
// it returns, CheckFailure follows. The code after a check can therefore rely on the condition.
void fail_check(const TypesRuntime& rt, const char* condition, const char* routine) {
  rt.check_failed(condition, routine);
  throw CheckFailure(condition, routine);  // a handler that returned
}

// Ends in an exception on either path, from the allocator itself or from the throw below, so a
// caller needs no code for a return.
void refuse_allocation(const TypesRuntime& rt, std::size_t count, std::size_t size) {
  // The runtime's allocator refuses a product that overflows; a block it handed out anyway
  // goes straight back.
  rt.release(rt.allocate_zeroed(count, size));
  throw std::bad_alloc();
}

// ---------------------------------------------------------------------------------------
// Bit vectors.
BitvecRecord* bitvec_new(const TypesRuntime& rt, std::uint32_t size) {
  // The record is held by Owned while the words are allocated, so a refused second allocation
  // frees it again. The words start at zero, which means an empty set.
  Owned<BitvecRecord> bv(rt, allocate_zeroed_array<BitvecRecord>(rt, 1));
  bv.p->size = size;
  bv.p->nwords = words_for(size);
  bv.p->owns = 1;
  bv.p->words = allocate_zeroed_array<std::uint32_t>(rt, bv.p->nwords);
  return bv.release();
}

// Wraps the caller's words without copying. owns = 0 makes bitvec_free release the record only, so
// the array must hold at least words_for(size) words and outlive the record.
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
  if (bv->owns) rt.release(bv->words);
  rt.release(bv);
}

BitvecRecord* bitvec_copy(const TypesRuntime& rt, const BitvecRecord* src) {
  VANDRIX_TYPES_CHECK(rt, src != nullptr, "bv != NULL", "bitvec_copy");
  BitvecRecord* dst = bitvec_new(rt, src->size);
  if (dst->nwords) std::memcpy(dst->words, src->words, dst->nwords * sizeof(std::uint32_t));
  return dst;
}

// Equal sizes imply equal word counts through words_for, so one size check covers the copy. Two
// records may wrap the same words; the copy is then skipped, because memcpy must not be given
// overlapping ranges.
void bitvec_copy_to(const TypesRuntime& rt, BitvecRecord* dst, const BitvecRecord* src) {
  VANDRIX_TYPES_CHECK(rt, dst != nullptr, "dst != NULL", "bitvec_copy_to");
  VANDRIX_TYPES_CHECK(rt, src != nullptr, "src != NULL", "bitvec_copy_to");
  VANDRIX_TYPES_CHECK(rt, dst->size == src->size, "dst->size == src->size", "bitvec_copy_to");
  if (dst->nwords && dst->words != src->words)
    std::memcpy(dst->words, src->words, dst->nwords * sizeof(std::uint32_t));
}

void bitvec_clear(BitvecRecord* bv) noexcept {
  if (bv && bv->nwords) std::memset(bv->words, 0, bv->nwords * sizeof(std::uint32_t));
}

int bitvec_is_zero(const BitvecRecord* bv) noexcept {
  for (std::uint32_t w = 0; bv && w < bv->nwords; ++w)
    if (bv->words[w]) return 0;
  return 1;
}

void bitvec_invert(BitvecRecord* bv) noexcept {
  if (!bv) return;
  for (std::uint32_t w = 0; w < bv->nwords; ++w) bv->words[w] = ~bv->words[w];
}

void bitvec_set(const TypesRuntime& rt, BitvecRecord* bv, std::uint32_t bit) {
  VANDRIX_TYPES_CHECK(rt, bit < bv->size, "bit < bv->size", "bitvec_set");
  // The upper bits of the index choose the word and the low five the bit within it: bit 37 is word
  // 37 >> 5 = 1, bit 37 & 31 = 5.
  bv->words[bit >> 5] |= std::uint32_t{1} << (bit & 31u);
}

void bitvec_unset(const TypesRuntime& rt, BitvecRecord* bv, std::uint32_t bit) {
  VANDRIX_TYPES_CHECK(rt, bit < bv->size, "bit < bv->size", "bitvec_unset");
  bv->words[bit >> 5] &= ~(std::uint32_t{1} << (bit & 31u));
}

// Clears the whole 32-bit word around the bit, not just the bit: for bit 37, bits 32 to 63 all
// become 0. It suits resets where the neighbours are to be cleared anyway; elsewhere bitvec_unset
// is the one to use.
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
// Both masks include their own bit and keep the shift within 0..31, as a shift by 32 would be
// undefined. For bit 37, mask_from gives 0xFFFFFFE0 (bits 5 and up) and mask_to gives 0x3F (bits 0
// to 5).
std::uint32_t mask_to(std::uint32_t last) noexcept { return ~std::uint32_t{0} >> (31u - (last & 31u)); }

// Both ends are inclusive, so an empty range cannot be expressed and fails the check, as does each
// range on a vector of size 0.
void check_range(const TypesRuntime& rt, const BitvecRecord* bv, std::uint32_t first, std::uint32_t last,
                 const char* routine) {
  VANDRIX_TYPES_CHECK(rt, bv != nullptr, "bv != NULL", routine);
  VANDRIX_TYPES_CHECK(rt, first <= last && last < bv->size, "first <= last && last < bv->size", routine);
}

// Clear bits of w under mask, counted by clearing the lowest set bit of the complement.
std::uint32_t clear_bits(std::uint32_t w, std::uint32_t mask) noexcept {
  // With w = 1010 and mask = 1111 in binary, c is 0101 and the loop runs twice. The cost is one
  // round per clear bit, not per bit position.
  std::uint32_t c = ~w & mask, count = 0;
  for (; c; c &= c - 1) ++count;
  return count;
}
}  // namespace

// Same word: or with mask_from(first) & mask_to(last). Different words: the first word takes
// mask_from, the words between become all ones, the last word takes mask_to.
void bitvec_set_range(const TypesRuntime& rt, BitvecRecord* bv, std::uint32_t first, std::uint32_t last) {
  check_range(rt, bv, first, last, "bitvec_set_range");
  // For first = 30 and last = 65 the words are 0 and 2: word 0 gets bits 30 and 31, word 1 becomes
  // all ones, and word 2 gets bits 0 and 1.
  const std::uint32_t wf = first >> 5, wl = last >> 5;
  if (wf == wl) {
    bv->words[wf] |= mask_from(first) & mask_to(last);
    return;
  }
  bv->words[wf] |= mask_from(first);
  for (std::uint32_t w = wf + 1; w < wl; ++w) bv->words[w] = ~std::uint32_t{0};
  bv->words[wl] |= mask_to(last);
}

// Sets the same bits as bitvec_set_range and returns how many of them were clear before. Each word
// is counted before it is written, since afterwards the old bits are gone. Adding 3..6 to a vector
// that holds only bit 4 returns 3.
std::uint32_t bitvec_add_range(const TypesRuntime& rt, BitvecRecord* bv, std::uint32_t first, std::uint32_t last) {
  check_range(rt, bv, first, last, "bitvec_add_range");
  const std::uint32_t wf = first >> 5, wl = last >> 5;
  std::uint32_t added = 0;
  if (wf == wl) {
    const std::uint32_t mask = mask_from(first) & mask_to(last);
    added = clear_bits(bv->words[wf], mask);
    bv->words[wf] |= mask;
    return added;
  }
  added += clear_bits(bv->words[wf], mask_from(first));
  bv->words[wf] |= mask_from(first);
  for (std::uint32_t w = wf + 1; w < wl; ++w) {
    // A full word adds nothing and is skipped, so adding a range again that is mostly set costs
    // one comparison per inner word.
    if (bv->words[w] != ~std::uint32_t{0}) added += clear_bits(bv->words[w], ~std::uint32_t{0});
    bv->words[w] = ~std::uint32_t{0};
  }
  added += clear_bits(bv->words[wl], mask_to(last));
  bv->words[wl] |= mask_to(last);
  return added;
}

// Works on whole words, so bits outside the range that share its first or last word are cleared
// too: 40..70 clears bits 32 to 95. The bound is therefore checked against the word count and not
// against size.
void bitvec_unset_range_sloppily(const TypesRuntime& rt, BitvecRecord* bv, std::uint32_t first,
                                 std::uint32_t last) {
  VANDRIX_TYPES_CHECK(rt, bv != nullptr, "bv != NULL", "bitvec_unset_range_sloppily");
  const std::uint32_t wf = first >> 5, wl = last >> 5;
  // Only the word numbers are compared. A range whose last word lies before its first is a no-op,
  // while first > last within one word still clears that word.
  if (wl < wf) return;
  VANDRIX_TYPES_CHECK(rt, wl < bv->nwords, "last / 32 < bv->nwords", "bitvec_unset_range_sloppily");
  std::memset(bv->words + wf, 0, (std::size_t{wl} - wf + 1) * sizeof(std::uint32_t));
}

// Word by word: the first clear bit at or above `from` within [from, size).
std::uint32_t bitvec_first_zero(const BitvecRecord* bv, std::uint32_t from) noexcept {
  // A start at or past the end comes back unchanged, so the result can be larger than size.
  // Callers should test for result >= size, not for equality.
  if (!bv || from >= bv->size) return from;
  std::uint32_t w = from >> 5;
  // Bits below from are masked out in the first word only; later words count in full. The loop
  // leaves with clear non-zero, which __builtin_ctz needs, since its result for 0 is undefined.
  std::uint32_t clear = ~bv->words[w] & mask_from(from);
  while (!clear) {
    if (++w >= bv->nwords) return bv->size;
    clear = ~bv->words[w];
  }
  const std::uint32_t bit = (w << 5) + static_cast<std::uint32_t>(__builtin_ctz(clear));
  // The last word may have clear bits past the end, so the hit is capped. With size 40 and bits 0
  // to 39 set, word 1 is 0xFF, its first clear bit is 8, and 32 + 8 = 40 is returned as size.
  return bit < bv->size ? bit : bv->size;
}

void bitvec_print(const BitvecRecord* bv) {
  std::fputs("[", stdout);
  for (std::uint32_t i = 0; bv && i < bv->size; ++i) std::printf("%d", (bv->words[i >> 5] >> (i & 31u)) & 1u ? 1 : 0);
  std::fputs("]\n", stdout);
}

// Bit i of the source becomes bit perm->p[i] of the result. Only set bits are looked up, so
// entries of perm that belong to clear bits are not checked.
BitvecRecord* bitvec_copy_permute(const TypesRuntime& rt, const BitvecRecord* src, const PermFields* perm) {
  VANDRIX_TYPES_CHECK(rt, src->size == perm->n, "src->size == perm->n", "bitvec_copy_permute");
  BitvecRecord* dst = bitvec_new(rt, src->size);
  for (std::uint32_t i = 0; i < src->size; ++i) {
    if (!((src->words[i >> 5] >> (i & 31u)) & 1u)) continue;
    // The unsigned cast turns a negative entry into a value above any valid index, so a single
    // comparison rejects both ends. The new vector is freed before the check fails, because
    // fail_check leaves by exception.
    const auto target = static_cast<std::uint32_t>(perm->p[i]);
    if (target >= dst->size) {
      bitvec_free(rt, dst);
      fail_check(rt, "(unsigned) perm->p[i] < src->size", "bitvec_copy_permute");
    }
    dst->words[target >> 5] |= std::uint32_t{1} << (target & 31u);
  }
  return dst;
}

// Builds the permuted bits in a second vector, since moving them in place would overwrite bits
// still to be read. If the permutation is refused, bv is unchanged.
void bitvec_permute(const TypesRuntime& rt, BitvecRecord* bv, const PermFields* perm) {
  BitvecRecord* copy = bitvec_copy_permute(rt, bv, perm);
  if (bv->nwords) std::memcpy(bv->words, copy->words, bv->nwords * sizeof(std::uint32_t));
  bitvec_free(rt, copy);
}

// ---------------------------------------------------------------------------------------
// Permutations.
PermRecord* perm_new(const TypesRuntime& rt, std::uint32_t n) {
  Owned<PermRecord> p(rt, allocate_zeroed_array<PermRecord>(rt, 1));
  p.p->n = n;
  p.p->p = allocate_array<std::int32_t>(rt, n);
  p.p->owns = 1;
  return p.release();
}

// Takes the array as it is, without a copy or a range check. perm_free then leaves it alone,
// whereas perm_free_with_entries would release it in spite of owns = 0.
PermRecord* perm_new_from(const TypesRuntime& rt, std::uint32_t n, std::int32_t* data) {
  auto* p = allocate_zeroed_array<PermRecord>(rt, 1);
  p->n = n;
  p->p = data;
  p->owns = 0;
  return p;
}

PermRecord* perm_new_copy_from(const TypesRuntime& rt, std::uint32_t n, const std::int32_t* data) {
  PermRecord* p = perm_new(rt, n);
  if (n) std::memcpy(p->p, data, n * sizeof(std::int32_t));
  return p;
}

void perm_free(const TypesRuntime& rt, PermRecord* p) noexcept {
  if (!p) return;
  if (p->owns) rt.release(p->p);
  rt.release(p);
}

// Releases the entries without looking at an ownership flag, so they must come from the same
// runtime's allocator. pq_free relies on this for the queue's position table.
void perm_free_with_entries(const TypesRuntime& rt, PermFields* p) noexcept {
  if (!p) return;
  rt.release(p->p);
  rt.release(p);
}

void perm_set(const TypesRuntime& rt, PermFields* p, std::int32_t value) {
  VANDRIX_TYPES_CHECK(rt, p != nullptr, "perm != NULL", "perm_set");
  std::fill(p->p, p->p + p->n, value);
}

void perm_clear(const TypesRuntime& rt, PermFields* p) {
  VANDRIX_TYPES_CHECK(rt, p != nullptr, "perm != NULL", "perm_clear");
  std::fill(p->p, p->p + p->n, 0);
}

// A null dst asks for a new permutation. A longer dst is allowed: only its first src->n entries
// change and its own n stays. memmove permits the two arrays to overlap.
PermFields* perm_copy(const TypesRuntime& rt, PermFields* dst, const PermFields* src) {
  VANDRIX_TYPES_CHECK(rt, src != nullptr, "src != NULL", "perm_copy");
  if (!dst) dst = perm_new(rt, src->n);
  VANDRIX_TYPES_CHECK(rt, dst->n >= src->n, "dst->n >= src->n", "perm_copy");
  if (src->n) std::memmove(dst->p, src->p, src->n * sizeof(std::int32_t));
  return dst;
}

namespace {
// dst[src[i]] := i; every entry must lie in 0..n-1 ("%d >= %d " before the check).
void invert_into(const TypesRuntime& rt, std::int32_t* dst, const std::int32_t* src, std::uint32_t n,
                 const char* condition, const char* routine) {
  for (std::uint32_t i = 0; i < n; ++i) {
    const auto e = static_cast<std::uint32_t>(src[i]);
    if (e >= n) {
      std::printf("%d >= %u ", src[i], n);
      fail_check(rt, condition, routine);
    }
    // For src = {2, 0, 1} the writes are dst[2] = 0, dst[0] = 1 and dst[1] = 2, giving {1, 2, 0}.
    // A repeated value is not detected: the later i wins and some slot stays unwritten.
    dst[e] = static_cast<std::int32_t>(i);
  }
}
}  // namespace

PermFields* perm_copy_invert(const TypesRuntime& rt, PermFields* dst, const PermFields* src) {
  VANDRIX_TYPES_CHECK(rt, src != nullptr, "src != NULL", "perm_copy_invert");
  // Remembers whether the target was made here. On failure only that one is freed; perm_free
  // ignores the null that stands for a caller's own dst.
  PermRecord* fresh = dst == nullptr ? perm_new(rt, src->n) : nullptr;
  if (fresh) dst = fresh;
  try {
    // Source and target must be different arrays, because an inversion written over its source
    // would destroy entries not read yet. perm_invert does the in-place case through a temporary.
    VANDRIX_TYPES_CHECK(rt, dst->n >= src->n && dst->p != src->p, "dst->n >= src->n && dst != src",
                        "perm_copy_invert");
    invert_into(rt, dst->p, src->p, src->n, "((unsigned) src->p[i]) < (src->n)", "perm_copy_invert");
  } catch (...) {
    perm_free(rt, fresh);
    throw;
  }
  return dst;
}

void perm_invert(const TypesRuntime& rt, PermFields* p) {
  VANDRIX_TYPES_CHECK(rt, p != nullptr, "src != NULL", "perm_invert");
  std::vector<std::int32_t> tmp(p->p, p->p + p->n);
  // Check every entry before writing, so that a failed check leaves p as it was.
  for (std::uint32_t i = 0; i < p->n; ++i) {
    if (static_cast<std::uint32_t>(tmp[i]) >= p->n) {
      std::printf("%d >= %u ", tmp[i], p->n);
      fail_check(rt, "((unsigned int) tmp_perm->p[i]) < (perm->n)", "perm_invert");
    }
  }
  invert_into(rt, p->p, tmp.data(), p->n, "((unsigned int) tmp_perm->p[i]) < (perm->n)", "perm_invert");
}

void perm_mirror(PermFields* p) noexcept {
  if (p && p->n) std::reverse(p->p, p->p + p->n);
}

void perm_print(const PermFields* p) {
  std::fputs("[", stdout);
  if (p) {
    if (p->n <= 40) {
      for (std::uint32_t i = 0; i < p->n; ++i) std::printf("%ld ", static_cast<long>(p->p[i]));
    } else {
      for (std::uint32_t i = 0; i < 20; ++i) std::printf("%ld ", static_cast<long>(p->p[i]));
      std::fputs(" ... ", stdout);
      // Above 40 entries the first 20 and the last 20 are printed, so n - 20 cannot wrap below
      // zero and the two halves do not overlap.
      for (std::uint32_t i = p->n - 20; i < p->n; ++i) std::printf("%ld ", static_cast<long>(p->p[i]));
    }
  }
  std::fputs("]\n", stdout);
}

int perm_equal(const TypesRuntime& rt, const PermFields* p1, const PermFields* p2) {
  VANDRIX_TYPES_CHECK(rt, p1->n == p2->n, "perm1->n == perm2->n", "perm_equal");
  return std::equal(p1->p, p1->p + p1->n, p2->p) ? 1 : 0;
}

void perm_ident(const TypesRuntime& rt, PermFields* p) {
  VANDRIX_TYPES_CHECK(rt, p != nullptr, "perm", "perm_ident");
  for (std::uint32_t i = 0; i < p->n; ++i) p->p[i] = static_cast<std::int32_t>(i);
}

int perm_is_ident(const TypesRuntime& rt, const PermFields* p) {
  VANDRIX_TYPES_CHECK(rt, p != nullptr, "perm != NULL", "perm_is_ident");
  for (std::uint32_t i = 0; i < p->n; ++i)
    if (p->p[i] != static_cast<std::int32_t>(i)) return 0;
  return 1;
}

// Composes in place, p1 first and then p2: {1, 2, 0} followed by {0, 2, 1} gives {2, 1, 0}. The
// full check comes before the first write, so a failure leaves p1 intact. p2 must not share p1's
// array, since entries already replaced would be read again.
void perm_permute(const TypesRuntime& rt, PermFields* p1, const PermFields* p2) {
  VANDRIX_TYPES_CHECK(rt, p1 != nullptr, "src != NULL", "perm_permute");
  VANDRIX_TYPES_CHECK(rt, p1->n == p2->n, "p1->n == p2->n", "perm_permute");
  for (std::uint32_t i = 0; i < p1->n; ++i)
    VANDRIX_TYPES_CHECK(rt, static_cast<std::uint32_t>(p1->p[i]) < p2->n, "(unsigned) p1->p[i] < p2->n",
                        "perm_permute");
  for (std::uint32_t i = 0; i < p1->n; ++i) p1->p[i] = p2->p[p1->p[i]];
}

// With n entries, none out of range and none repeated, each of 0..n-1 occurs exactly once, so
// these two counts are enough to prove a bijection. An empty permutation passes.
int perm_is_consistent(const TypesRuntime& rt, const PermFields* p) {
  BitvecRecord* seen = bitvec_new(rt, p->n);
  std::int64_t out_of_range = 0, repeats = 0;
  std::uint32_t first_out = 0;
  std::int32_t first_repeat = 0;
  for (std::uint32_t i = 0; i < p->n; ++i) {
    const std::int32_t e = p->p[i];
    if (e < 0 || static_cast<std::uint32_t>(e) >= p->n) {
      if (out_of_range++ == 0) first_out = i;
      // An out-of-range entry has no bit in seen, so it is counted and skipped before the word
      // lookup; it does not count as a repeat.
      continue;
    }
    std::uint32_t& word = seen->words[static_cast<std::uint32_t>(e) >> 5];
    const std::uint32_t bit = std::uint32_t{1} << (static_cast<std::uint32_t>(e) & 31u);
    if (word & bit) {
      if (repeats++ == 0) first_repeat = e;
    } else {
      word |= bit;
    }
  }
  bitvec_free(rt, seen);
  char line[160];
  if (out_of_range) {
    std::snprintf(line, sizeof line, "Permutation contains %ld out-of-range elements (first:  %u -> %ld)",
                  static_cast<long>(out_of_range), first_out, static_cast<long>(p->p[first_out]));
    rt.message(MessageKind::error, line);
  }
  if (repeats) {
    std::snprintf(line, sizeof line, "Permutation contains %ld multiple element pairs (first: %d -> %ld)",
                  static_cast<long>(repeats), first_repeat, static_cast<long>(p->p[first_repeat]));
    rt.message(MessageKind::error, line);
  }
  if (out_of_range || repeats) {
    rt.message(MessageKind::error, "Permutation is inconsistent!");
    return 0;
  }
  return 1;
}

// An empty or null permutation leaves the start values, so min > max (INT32_MAX and INT32_MIN)
// tells the caller that there was nothing to scan. Either output pointer may be null.
void perm_range(const PermFields* p, std::int32_t* min_out, std::int32_t* max_out) noexcept {
  std::int32_t lo = INT32_MAX, hi = INT32_MIN;
  for (std::uint32_t i = 0; p && i < p->n; ++i) {
    lo = std::min(lo, p->p[i]);
    hi = std::max(hi, p->p[i]);
  }
  if (min_out) *min_out = lo;
  if (max_out) *max_out = hi;
}

// result[i] = blocked[i bs] / bs, after checking that every block of bs positions holds
// consecutive increasing values (blocked[j + 1] = blocked[j] + 1 inside a block).
PermRecord* perm_copy_condense(const TypesRuntime& rt, const PermFields* blocked, std::uint32_t bs) {
  VANDRIX_TYPES_CHECK(rt, blocked != nullptr, "pi != NULL", "perm_copy_condense");
  VANDRIX_TYPES_CHECK(rt, bs >= 1, "bs >= 1", "perm_copy_condense");
  const std::uint32_t m = blocked->n / bs;
  // The integer division drops a remainder, so multiplying back shows whether n is a multiple of
  // bs: 7 entries with bs = 2 give m = 3 and 6 != 7, which fails. The 64-bit product avoids
  // wrap-around.
  VANDRIX_TYPES_CHECK(rt, std::uint64_t{m} * bs == blocked->n, "po->n * bs == pi->n", "perm_copy_condense");
  for (std::uint32_t b = 0; bs > 1 && b < m; ++b) {
    const std::int32_t* block = blocked->p + std::size_t{b} * bs;
    for (std::uint32_t j = 0; j + 1 < bs; ++j) {
      // Compared in 64 bits because adding 1 to INT32_MAX would overflow a 32-bit int.
      if (static_cast<std::int64_t>(block[j + 1]) != static_cast<std::int64_t>(block[j]) + 1) {
        rt.message(MessageKind::error, "perm is not really blocked.");
        fail_check(rt, "pi->p[j + 1] == pi->p[j] + 1", "perm_copy_condense");
      }
    }
  }
  // Allocated after the checks, so a failure there has nothing to free. With bs = 2, {4, 5, 0, 1}
  // condenses to {4 / 2, 0 / 2} = {2, 0}.
  PermRecord* out = perm_new(rt, m);
  for (std::uint32_t i = 0; i < m; ++i)
    out->p[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(blocked->p[std::size_t{i} * bs]) / bs);
  return out;
}

// Counting sort of the elements by part: start[q] is the first position of part q, and the
// elements are placed in increasing order, each at the next free position of its part.
void build_permutation(const TypesRuntime& rt, std::int32_t nparts, PermFields* part, std::int32_t** start_out) {
  VANDRIX_TYPES_CHECK(rt, part != nullptr, "part", "build_permutation");
  VANDRIX_TYPES_CHECK(rt, nparts >= 0, "nparts >= 0", "build_permutation");
  const std::uint32_t n = part->n;
  // Each part number is used below as an index into start and next, so the range is checked before
  // anything is allocated or written.
  for (std::uint32_t i = 0; i < n; ++i)
    VANDRIX_TYPES_CHECK(rt, part->p[i] >= 0 && part->p[i] < nparts, "0 <= part->p[i] < nparts", "build_permutation");
  Owned<std::int32_t> start(rt, allocate_zeroed_array<std::int32_t>(rt, static_cast<std::size_t>(nparts) + 1));
  Owned<std::int32_t> parts(rt, allocate_array<std::int32_t>(rt, n));
  Owned<std::int32_t> next(rt, allocate_array<std::int32_t>(rt, static_cast<std::size_t>(nparts) + 1));
  // The result overwrites part, so the part numbers are read from this copy from here on.
  if (n) std::memcpy(parts.p, part->p, n * sizeof(std::int32_t));
  // Counts go one slot up, so that the running sum in the next loop turns start[q] into the number
  // of elements in parts before q, and start[nparts] into n.
  for (std::uint32_t i = 0; i < n; ++i) ++start.p[parts.p[i] + 1];
  for (std::int32_t q = 0; q < nparts; ++q) start.p[q + 1] += start.p[q];
  // next advances as elements are placed, while start has to keep the first positions for the
  // caller.
  std::memcpy(next.p, start.p, (static_cast<std::size_t>(nparts) + 1) * sizeof(std::int32_t));
  for (std::uint32_t i = 0; i < n; ++i) part->p[next.p[parts.p[i]]++] = static_cast<std::int32_t>(i);
  if (!perm_is_consistent(rt, part)) {
    rt.message(MessageKind::error, "perm is not consistent in build_permutation.");
    fail_check(rt, "perm_is_consistent(part)", "build_permutation");
  }
  // Ownership of start passes to the caller, who must release it through the same runtime. With a
  // null start_out the Owned guard frees it on return.
  if (start_out) *start_out = start.release();
}

// Scatters src[i] to dst[p[i]]. Each index is checked before the first write, so a failed check
// leaves dst untouched. dst and src must not overlap, because later sources could be overwritten.
void vec_copy_permute_dstsrc(const TypesRuntime& rt, double* dst, const double* src, const PermFields* p) {
  for (std::uint32_t i = 0; i < p->n; ++i)
    VANDRIX_TYPES_CHECK(rt, static_cast<std::uint32_t>(p->p[i]) < p->n, "(unsigned) p->p[i] < p->n",
                        "vec_copy_permute_dstsrc");
  for (std::uint32_t i = 0; i < p->n; ++i) dst[p->p[i]] = src[i];
}

// ---------------------------------------------------------------------------------------
// Cycle decompositions.
PermcycleRecord* permcycle_new(const TypesRuntime& rt, std::uint32_t n) {
  Owned<PermcycleRecord> pc(rt, allocate_zeroed_array<PermcycleRecord>(rt, 1));
  pc.p->n = n;
  pc.p->ncycles = 0;
  // The elements have their own guard until both arrays exist; if the second allocation throws,
  // the guards free the elements and the record. start has n + 1 slots, enough for n cycles of
  // length 1 plus the end mark, and start[0] is already 0.
  Owned<std::int32_t> elems(rt, allocate_zeroed_array<std::int32_t>(rt, n));
  pc.p->start = allocate_zeroed_array<std::int32_t>(rt, std::size_t{n} + 1);
  pc.p->elems = elems.release();
  return pc.release();
}

PermcycleRecord* permcycle_new_copy_from(const TypesRuntime& rt, std::uint32_t n, std::int32_t ncycles,
                                         const std::int32_t* elems, const std::int32_t* start) {
  // The bound keeps the copy of ncycles + 1 starts within the n + 1 slots of the new record. The
  // contents of elems and start are copied without being checked.
  VANDRIX_TYPES_CHECK(rt, ncycles >= 0 && static_cast<std::uint32_t>(ncycles) <= n, "0 <= ncycles <= n",
                      "permcycle_new_copy_from");
  PermcycleRecord* pc = permcycle_new(rt, n);
  pc->ncycles = ncycles;
  if (n) std::memcpy(pc->elems, elems, n * sizeof(std::int32_t));
  // Only the ncycles + 1 meaningful starts are read; the rest of the record stays 0.
  std::memcpy(pc->start, start, (static_cast<std::size_t>(ncycles) + 1) * sizeof(std::int32_t));
  return pc;
}

// Walks each cycle from its smallest element, and cycle k ends up in elems[start[k] ..
// start[k+1]-1]. For {2, 1, 0} the walks are 0 -> 2 and 1, so elems = {0, 2, 1} and start = {0, 2,
// 3}. A fixed point is a cycle of length 1.
PermcycleRecord* permcycle_new_from(const TypesRuntime& rt, const PermFields* perm) {
  VANDRIX_TYPES_CHECK(rt, perm != nullptr, "perm != NULL", "permcycle_new_from");
  // The strict runtime reports what is wrong with the input before the check fails.
  if (rt.strict && !perm_is_consistent(rt, perm)) fail_check(rt, "perm_is_consistent(perm)", "permcycle_new_from");
  const std::uint32_t n = perm->n;
  std::vector<char> visited(n, 0);  // before the record: a refused allocation leaves nothing
  PermcycleRecord* pc = permcycle_new(rt, n);
  std::uint32_t written = 0;
  for (std::uint32_t j = 0; j < n; ++j) {
    if (visited[j]) continue;
    std::uint32_t x = j;
    do {
      // A walk that leaves the range or meets an element of another cycle: not a permutation.
      if (x >= n || visited[x] || written >= n) {
        permcycle_free(rt, pc);
        fail_check(rt, "perm is a permutation", "permcycle_new_from");
      }
      visited[x] = 1;
      pc->elems[written++] = static_cast<std::int32_t>(x);
      // A negative entry becomes a large unsigned value here and is caught by x >= n on the next
      // round. The walk ends normally only by returning to j, which is why the visited test at the
      // top does not reject a proper cycle.
      x = static_cast<std::uint32_t>(perm->p[x]);
    } while (x != j);
    pc->start[++pc->ncycles] = static_cast<std::int32_t>(written);
  }
  return pc;
}

// Each element maps to the next one in its cycle and the last one maps to the first, which undoes
// permcycle_new_from. The cycles must cover all n elements, because perm_new leaves the entries
// unset.
PermRecord* permcycle_to_new_perm(const TypesRuntime& rt, const PermcycleRecord* pc) {
  PermRecord* p = perm_new(rt, pc->n);
  for (std::int32_t k = 0; k < pc->ncycles; ++k) {
    const std::int32_t b = pc->start[k], e = pc->start[k + 1];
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
  // One counter per possible length 0..n. A cycle whose length falls outside that range is left
  // out of the histogram and does not index past the end.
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

// Cuts each cycle into pieces of length 2, with a single element first when the length is odd: (a
// b c d e) becomes (a)(b c)(d e). The pieces have the lengths permcycle_map_2_cycles accepts.
// Every piece holds at least one element, so the new count of pieces cannot exceed n.
PermcycleRecord* permcycle_split_2(const TypesRuntime& rt, const PermcycleRecord* pc) {
  PermcycleRecord* out = permcycle_new(rt, pc->n);
  std::int32_t written = 0;
  auto emit = [&](std::int32_t b, std::int32_t len) {
    for (std::int32_t q = 0; q < len; ++q) out->elems[written++] = pc->elems[b + q];
    out->start[++out->ncycles] = written;
  };
  for (std::int32_t k = 0; k < pc->ncycles; ++k) {
    std::int32_t b = pc->start[k];
    const std::int32_t e = pc->start[k + 1];
    const std::int32_t len = e - b;
    if (len <= 0) continue;
    // b++ hands the old position to emit and leaves b on the next element, so an even number of
    // elements remains for the pairs. A cycle of length 1 ends here.
    if (len % 2 == 1) emit(b++, 1);
    for (; b + 1 < e; b += 2) emit(b, 2);
  }
  return out;
}

// Pairs are written into map in both directions, singles are set as bits in mark_1x1. Map entries
// of singles and bits of paired elements are left as they were, so the caller has to initialise
// both beforehand.
void permcycle_map_2_cycles(const TypesRuntime& rt, const PermcycleRecord* pc, PermFields* map,
                            BitvecRecord* mark_1x1) {
  VANDRIX_TYPES_CHECK(rt, pc != nullptr, "pc", "permcycle_map_2_cycles");
  VANDRIX_TYPES_CHECK(rt, map != nullptr, "map", "permcycle_map_2_cycles");
  VANDRIX_TYPES_CHECK(rt, mark_1x1 != nullptr, "mark_1x1", "permcycle_map_2_cycles");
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
      // Which bound applies depends on the length: a single indexes mark_1x1, a pair indexes map.
      // The two may therefore have different sizes.
      VANDRIX_TYPES_CHECK(rt, e - b == 1 ? x < mark_1x1->size : x < map->n,
                          "element within map->n and mark_1x1->size", "permcycle_map_2_cycles");
    }
  }
  for (std::int32_t k = 0; k < pc->ncycles; ++k) {
    const std::int32_t b = pc->start[k];
    if (pc->start[k + 1] - b == 1) {
      const auto a = static_cast<std::uint32_t>(pc->elems[b]);
      mark_1x1->words[a >> 5] |= std::uint32_t{1} << (a & 31u);
    } else {
      const std::int32_t a = pc->elems[b], c = pc->elems[b + 1];
      map->p[a] = c;
      map->p[c] = a;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Index lists.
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
    // Doubles the length when the list is full: capacities go 0, 1, 2, 4, 8, so appending costs
    // constant time on average. The max gives a list that starts with capacity 0 its first slot.
    const std::uint64_t grown = std::max<std::uint64_t>(1, 2 * static_cast<std::uint64_t>(l->nentries));
    if (grown > 0x7fffffffu) throw SizeOverflow("jdxlist_append: list longer than 2^31 - 1 entries");
    // The pointer is stored first and the capacity after it, so if the reallocation throws, the
    // record still describes the old block and its entries.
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
    // The last entry fills the gap, so the order of the list is not kept: removing 5 from {5, 7,
    // 9} leaves {9, 7}. Only the first match goes, and the capacity stays. Code that loops over
    // the list while removing must look at the same position again.
    l->entries[k] = l->entries[--l->nentries];
    return 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------
// Priority queue.
PrioqRecord* prioq_new(const TypesRuntime& rt, std::uint32_t n) {
  Owned<PrioqRecord> pq(rt, allocate_zeroed_array<PrioqRecord>(rt, 1));
  Owned<std::uint32_t> oind(rt, allocate_array<std::uint32_t>(rt, n));
  Owned<double> prio(rt, allocate_array<double>(rt, n));
  // Allocated last, because nothing after it can throw; the guards above cover a failure up to
  // this point.
  PermRecord* invperm = perm_new(rt, n);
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
  // The position table is released even when owns is 0, because the flag governs only oind and
  // prio.
  perm_free_with_entries(rt, pq->invperm);
  rt.release(pq);
}

// Sift up: the entry rises while its priority is strictly greater than its parent's.
void pq_sift_up(PrioqRecord* pq, std::uint32_t pos) noexcept {
  const std::uint32_t e = pq->oind[pos];
  const double x = pq->prio[e];
  // h is a gap that moves upward: smaller parents are pulled down into it and e is written once at
  // the end. Each pulled entry gets its new position at once, so invperm stays in step. Equal
  // priorities stop the climb.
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
  // Held in 64 bits so that 2 * h + 1 cannot wrap for heaps of more than 2^31 entries, which would
  // send the walk back toward the root.
  std::uint64_t h = pos;
  while (2 * h + 1 < s) {
    std::uint64_t child = 2 * h + 1;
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
  // Builds the heap bottom-up in linear time, starting at the last entry that has a child: with n
  // = 5 that is position (5 - 2) / 2 = 1, then 0. Children must be heaps before their parent
  // sinks. The counter is signed so that the loop can end below 0.
  if (n >= 2)
    for (std::int64_t h = (static_cast<std::int64_t>(n) - 2) / 2; h >= 0; --h)
      pq_sift_down(pq, static_cast<std::uint32_t>(h));
  return pq;
}

void pq_heap_sort(const TypesRuntime& rt, double* values, std::uint32_t n) {
  PrioqRecord* pq = pq_new_from_array(rt, values, n);
  std::vector<double> sorted(n);
  // The maximum comes out first and goes to the last slot, so the values end up ascending. The
  // priority may be read after the removal because pq_remove_max changes positions but leaves prio
  // alone.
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
  // The index is marked as absent first, so the early return for a heap that becomes empty already
  // leaves it in order. After that the last entry takes the root and sinks; size is already
  // reduced, so the vacated slot is not considered as a child.
  pq->invperm->p[top] = -1;
  if (--pq->size == 0) return top;
  const std::uint32_t last = pq->oind[pq->size];
  pq->oind[0] = last;
  pq->invperm->p[last] = 0;
  pq_sift_down(pq, 0);
  return top;
}

namespace {
// Turns an index into its heap position and fails when the index is out of range or not in the
// heap, so pq_inc1 and pq_dec1 do not touch a priority without an entry.
std::uint32_t heap_position(const TypesRuntime& rt, const PrioqRecord* pq, std::uint32_t index, const char* routine) {
  VANDRIX_TYPES_CHECK(rt, index < pq->elems_prealloc && pq->invperm->p[index] >= 0, "index in the heap", routine);
  return static_cast<std::uint32_t>(pq->invperm->p[index]);
}
}  // namespace

void pq_inc1(const TypesRuntime& rt, PrioqRecord* pq, std::uint32_t index) {
  const std::uint32_t h = heap_position(rt, pq, index, "pq_inc1");
  pq->prio[index] += 1.0;
  // A larger priority can only break the order toward the parent, so sifting up is enough; pq_dec1
  // sifts down for the opposite reason. The priority must be changed before the sift, which reads
  // it from prio.
  pq_sift_up(pq, h);
}

void pq_dec1(const TypesRuntime& rt, PrioqRecord* pq, std::uint32_t index) {
  const std::uint32_t h = heap_position(rt, pq, index, "pq_dec1");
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

// Each index may be in the heap once: a second insert fails the invperm test. An index that was
// removed can be inserted again, since its position is then -1.
void prioq_insert(const TypesRuntime& rt, PrioqRecord* pq, std::uint32_t index, double priority) {
  VANDRIX_TYPES_CHECK(rt, pq->size < pq->elems_prealloc, "pq->size < pq->elems_prealloc", "prioq_insert");
  VANDRIX_TYPES_CHECK(rt, index < pq->elems_prealloc && pq->invperm->p[index] < 0,
                      "idx < (pq_idx_t) pq->elems_prealloc", "prioq_insert");
  pq->prio[index] = priority;
  pq->oind[pq->size] = index;
  pq->invperm->p[index] = static_cast<std::int32_t>(pq->size);
  // The old size is the new entry's position, and size grows in the same expression. The index and
  // its position were written just before, because the sift reads oind at that position.
  pq_sift_up(pq, pq->size++);
}

// Returns 1 when the heap changed and 0 when the index was already there with a priority at least
// as large. With 2.0 stored, 2.0 gives 0 and 2.5 replaces it and gives 1. Since a stored priority
// can only grow here, sifting up suffices.
int prioq_insert_replace_larger(const TypesRuntime& rt, PrioqRecord* pq, std::uint32_t index, double priority) {
  VANDRIX_TYPES_CHECK(rt, index < pq->elems_prealloc, "idx < (pq_idx_t) pq->elems_prealloc",
                      "prioq_insert_replace_larger");
  const std::int32_t h = pq->invperm->p[index];
  if (h < 0) {
    prioq_insert(rt, pq, index, priority);
    return 1;
  }
  if (!(priority > pq->prio[index])) return 0;
  pq->prio[index] = priority;
  pq_sift_up(pq, static_cast<std::uint32_t>(h));
  return 1;
}

void prioq_clear(PrioqRecord* pq) noexcept {
  // Resets only the indices still in the heap; removed ones are already -1. Clearing therefore
  // costs time in proportion to size and not to the capacity, which helps when one queue is reused
  // many times.
  for (std::uint32_t h = 0; h < pq->size; ++h) pq->invperm->p[pq->oind[h]] = -1;
  pq->size = 0;
}

// ---------------------------------------------------------------------------------------
// Sorting. The quicksort, the selection and the insertion pass are written once over a
// sequence type that compares and moves the entries at two positions:
//   before(i, j)   entry i strictly precedes entry j in the order sorted for
//   swap(i, j)
//   hold(k), held_before(j), move(dst, src), put(q)   the insertion pass's moves
namespace {

// Kept per thread, so sorts running in parallel do not disturb one another's reading. Each partial
// quicksort overwrites it, including calls too short to split.
thread_local int sort_high_water = 0;

// Keys ascending, with W doubles of payload per key moved along (values may be null).
template <int W>
struct KeysAscending {
  std::int32_t* a;
  double* v;
  std::int32_t held_key = 0;
  // Has one element even for W = 0, since C++ has no arrays of length zero. It holds the lifted
  // entry's values between hold and put.
  double held[W > 0 ? W : 1] = {};
  bool before(std::int64_t i, std::int64_t j) const noexcept { return a[i] < a[j]; }
  void swap(std::int64_t i, std::int64_t j) noexcept {
    std::swap(a[i], a[j]);
    if (W > 0 && v)
      for (int c = 0; c < W; ++c) std::swap(v[i * W + c], v[j * W + c]);
  }
  void hold(std::int64_t k) noexcept {
    held_key = a[k];
    if (W > 0 && v)
      for (int c = 0; c < W; ++c) held[c] = v[k * W + c];
  }
  bool held_before(std::int64_t j) const noexcept { return held_key < a[j]; }
  void move(std::int64_t dst, std::int64_t src) noexcept {
    a[dst] = a[src];
    if (W > 0 && v)
      for (int c = 0; c < W; ++c) v[dst * W + c] = v[src * W + c];
  }
  void put(std::int64_t q) noexcept {
    a[q] = held_key;
    if (W > 0 && v)
      for (int c = 0; c < W; ++c) v[q * W + c] = held[c];
  }
};

// Factor-row entries by decreasing magnitude: |x|, or sqrt(re^2 + im^2) for W = 2.
template <int W>
struct MagnitudeDescending {
  std::int32_t* idx;
  double* v;
  std::int32_t held_idx = 0;
  double held[W] = {};
  // For W = 2 the pair (3, -4) has magnitude sqrt(9 + 16) = 5. Signs and phases play no part in
  // the order, so -5 and 5 count as equal.
  static double magnitude(const double* x) noexcept {
    if constexpr (W == 2)
      return std::sqrt(x[0] * x[0] + x[1] * x[1]);
    else
      return std::fabs(x[0]);
  }
  double mag(std::int64_t i) const noexcept { return magnitude(v + i * W); }
  // Uses > where KeysAscending uses <, which is all it takes to make the shared algorithms sort in
  // decreasing order. It must stay strict: with >= the forward scan in partition_step would not
  // stop at the pivot.
  bool before(std::int64_t i, std::int64_t j) const noexcept { return mag(i) > mag(j); }
  void swap(std::int64_t i, std::int64_t j) noexcept {
    std::swap(idx[i], idx[j]);
    for (int c = 0; c < W; ++c) std::swap(v[i * W + c], v[j * W + c]);
  }
  void hold(std::int64_t k) noexcept {
    held_idx = idx[k];
    for (int c = 0; c < W; ++c) held[c] = v[k * W + c];
  }
  bool held_before(std::int64_t j) const noexcept { return magnitude(held) > mag(j); }
  void move(std::int64_t dst, std::int64_t src) noexcept {
    idx[dst] = idx[src];
    for (int c = 0; c < W; ++c) v[dst * W + c] = v[src * W + c];
  }
  void put(std::int64_t q) noexcept {
    idx[q] = held_idx;
    for (int c = 0; c < W; ++c) v[q * W + c] = held[c];
  }
};

// One partition step on lo .. hi (at least 3 entries). Median of three: entry lo first, hi
// last, mid between; the pivot moves to hi (and the entry at hi to mid). Both scans stop at
// entries equal to the pivot; the pivot goes to its final place, which is returned.
template <class Seq>
std::int64_t partition_step(Seq& s, std::int64_t lo, std::int64_t hi) noexcept {
  // For {3, 1, 2} the three comparisons give {1, 2, 3} and the next swap {1, 3, 2} with pivot 2 at
  // the end. The forward scan passes 1 and stops at 3, the scans meet at position 1, and the final
  // swap yields {1, 2, 3} and returns 1.
  const std::int64_t mid = lo + (hi - lo) / 2;
  if (s.before(mid, lo)) s.swap(lo, mid);
  if (s.before(hi, lo)) s.swap(lo, hi);
  if (s.before(hi, mid)) s.swap(mid, hi);
  s.swap(mid, hi);
  std::int64_t i = lo - 1, j = hi;
  for (;;) {
    while (s.before(i + 1, hi)) ++i;  // stops at hi, the pivot, at the latest
    // The step before the scan skips the pivot on the first round and the entry just swapped on
    // later rounds; without it a pair of entries equal to the pivot would be swapped forever.
    --j;
    while (j > i + 1 && s.before(hi, j)) --j;
    if (i + 1 >= j) break;
    s.swap(i + 1, j);
    ++i;
  }
  // At this point the entries before p do not follow the pivot and those from p on do not precede
  // it, so swapping the pivot into p splits the range correctly.
  const std::int64_t p = i + 1;
  s.swap(p, hi);
  return p;
}

// Partial quicksort: ranges of at most kSortCutoff entries are left alone. The larger part
// of a split is deferred, the smaller one processed next: depth <= log2(n).
template <class Seq>
void partial_quicksort(Seq& s, std::int64_t n) noexcept {
  sort_high_water = 0;
  // Exactly 40 entries still get one partition step, after which both parts are below the cutoff
  // and the loop ends. Since each range worked on has at least 40 entries, partition_step gets the
  // three it needs.
  if (n < kSortCutoff) return;
  struct Range {
    std::int64_t lo, hi;
  };
  Range stack[130];  // depth <= log2(n) < 64, one pending range per level
  int top = 0, deepest = 0;
  std::int64_t lo = 0, hi = n - 1;
  for (;;) {
    const std::int64_t p = partition_step(s, lo, hi);
    const std::int64_t left = p - lo, right = hi - p;
    const bool do_left = left > kSortCutoff, do_right = right > kSortCutoff;
    if (do_left && do_right) {
      // With 200 entries and p = 120 the left part has 120 and the right 79, so 0..119 is stored
      // and work goes on in 121..199. The part worked on next is at most half of the range, which
      // bounds the depth. When only one part is long enough, nothing is stored.
      if (left >= right) {
        stack[top++] = {lo, p - 1};
        lo = p + 1;
      } else {
        stack[top++] = {p + 1, hi};
        hi = p - 1;
      }
      deepest = std::max(deepest, top);
    } else if (do_left) {
      hi = p - 1;
    } else if (do_right) {
      lo = p + 1;
    } else {
      if (top == 0) break;
      --top;
      lo = stack[top].lo;
      hi = stack[top].hi;
    }
  }
  sort_high_water = deepest;
}

// Selection toward position k: goes on only into the part that holds k strictly inside and
// has more than 3 entries.
template <class Seq>
void partial_select(Seq& s, std::int64_t n, std::int64_t k) noexcept {
  if (n < 3) return;
  std::int64_t lo = 0, hi = n - 1;
  for (;;) {
    const std::int64_t p = partition_step(s, lo, hi);
    // With 20 entries, k = 5 and p = 12, the left part has 12 entries and holds 5 strictly inside,
    // so the range shrinks to 0..11. When k equals p or an end of the range the selection stops,
    // and the neighbours of k are left unsorted.
    if (p - lo > 2 && lo < k && k < p)
      hi = p - 1;
    else if (hi - p > 2 && p < k && k < hi)
      lo = p + 1;
    else
      return;
  }
}

// Stable: an entry moves before its predecessor only when it strictly precedes it.
template <class Seq>
void insertion_pass(Seq& s, std::int64_t n) noexcept {
  for (std::int64_t k = 1; k < n; ++k) {
    if (!s.before(k, k - 1)) continue;
    // The entry is lifted out once and its larger predecessors shift up by one, which takes one
    // move per step where repeated swaps would take three. After a partial quicksort an entry has
    // to move only within its own short range.
    s.hold(k);
    std::int64_t q = k;
    do {
      // The first shift needs no test, as the check above already showed that entry k precedes k -
      // 1. q > 0 is tested before q - 1 is read.
      s.move(q, q - 1);
      --q;
    } while (q > 0 && s.held_before(q - 1));
    s.put(q);
  }
}

}  // namespace

int sort_stack_high_water() noexcept { return sort_high_water; }

void qsrec_int(std::int32_t* a, std::int64_t n) noexcept {
  KeysAscending<0> s{a, nullptr};
  partial_quicksort(s, n);
}
void insertion_sort_int(std::int32_t* a, std::int64_t n) noexcept {
  KeysAscending<0> s{a, nullptr};
  insertion_pass(s, n);
}
void sort_int_array(std::int32_t* a, std::int64_t n) noexcept {
  // The quicksort leaves ranges of at most 40 entries unsorted but in the right order relative to
  // one another, and the insertion pass finishes them. The insertion pass alone would give the
  // same result; running it first would lose the speed.
  qsrec_int(a, n);
  insertion_sort_int(a, n);
}

void qsrec_row_keys(std::int32_t* keys, double* values, std::int64_t n, int width) noexcept {
  // Any width other than 2 is treated as 1, so complex rows must pass exactly 2 for their pairs to
  // move together.
  if (width == 2) {
    KeysAscending<2> s{keys, values};
    partial_quicksort(s, n);
  } else {
    KeysAscending<1> s{keys, values};
    partial_quicksort(s, n);
  }
}
void insertion_sort_row_keys(std::int32_t* keys, double* values, std::int64_t n, int width) noexcept {
  if (width == 2) {
    KeysAscending<2> s{keys, values};
    insertion_pass(s, n);
  } else {
    KeysAscending<1> s{keys, values};
    insertion_pass(s, n);
  }
}

namespace {
// Runs op on the magnitude sequence of the row's kind.
template <class Op>
void on_magnitudes(std::int32_t* idx, double* val, int is_complex, Op op) noexcept {
  // The width is a template parameter, so the two cases are separate types and op has to be
  // callable with both, which is why callers pass lambdas taking auto&. s holds pointers only,
  // apart from its one lifted entry, so the caller's arrays are sorted in place.
  if (is_complex) {
    MagnitudeDescending<2> s{idx, val};
    op(s);
  } else {
    MagnitudeDescending<1> s{idx, val};
    op(s);
  }
}
}  // namespace

void split_factor_row_by_abs_value(std::int32_t* idx, double* val, std::int64_t n, std::int64_t k,
                                   int is_complex) noexcept {
  // A short row is sorted completely, which meets the selection's promise for any k. From 16
  // entries on, only the region around k is narrowed down and the order inside the two sides is
  // left open.
  if (n <= 15)
    on_magnitudes(idx, val, is_complex, [&](auto& s) { insertion_pass(s, n); });
  else
    qssplit_row_by_largest_abs_value(idx, val, n, k, is_complex);
}

void qssplit_row_by_largest_abs_value(std::int32_t* idx, double* val, std::int64_t n, std::int64_t k,
                                      int is_complex) noexcept {
  on_magnitudes(idx, val, is_complex, [&](auto& s) { partial_select(s, n, k); });
}

void sort_factor_row_by_abs_value(std::int32_t* idx, double* val, std::int64_t n, int is_complex) noexcept {
  on_magnitudes(idx, val, is_complex, [&](auto& s) {
    partial_quicksort(s, n);
    insertion_pass(s, n);
  });
}

void qsrec_row_by_largest_abs_value(std::int32_t* idx, double* val, std::int64_t n, int is_complex) noexcept {
  on_magnitudes(idx, val, is_complex, [&](auto& s) { partial_quicksort(s, n); });
}

}  // namespace vdx::core
