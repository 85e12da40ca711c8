// Permutations, written once over a TypesRuntime (see lean_perm.h).
#include "core/lean_perm.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/lean_bitvec.h"
#include "core/lean_records_impl.h"

namespace vdx::core {

using records_impl::Owned;

// Creates, copies, inverts, composes, checks and prints index arrays held as a length and a
// pointer. Functions that make a result go through perm_new, which leaves the entries unset, so
// each caller has to fill them before reading. Functions that use entries as subscripts test their
// range first, casting to unsigned so that one comparison also rejects negative values.
// perm_is_consistent is the full test, covering repeats as well, and build_permutation runs it on
// its own result.
PermRecord* perm_new(const TypesRuntime& rt, std::uint32_t n) {
  Owned<PermRecord> p(rt, allocate_zeroed_array<PermRecord>(rt, 1));
  p.p->n = n;
  p.p->p = allocate_array<std::int32_t>(rt, n);
  p.p->owns = 1;
  return p.release();
}

// The record only points at data, so the caller's array must outlive every use of it.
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

// No ownership flag is read here, so a record from perm_new_from must not come this way unless its
// array was allocated by rt.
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

PermFields* perm_copy(const TypesRuntime& rt, PermFields* dst, const PermFields* src) {
  VANDRIX_TYPES_CHECK(rt, src != nullptr, "src != NULL", "perm_copy");
  if (!dst) dst = perm_new(rt, src->n);
  VANDRIX_TYPES_CHECK(rt, dst->n >= src->n, "dst->n >= src->n", "perm_copy");
  // memmove allows the two arrays to overlap. A longer dst keeps its length and its entries past
  // src->n.
  if (src->n) std::memmove(dst->p, src->p, src->n * sizeof(std::int32_t));
  return dst;
}

namespace {
// dst[src[i]] := i; every entry must lie in 0..n-1 ("%d >= %d " before the check).
void invert_into(const TypesRuntime& rt, std::int32_t* dst, const std::int32_t* src, std::uint32_t n,
                 const char* condition, const char* routine) {
  // For src = [2, 0, 1] the writes are dst[2] = 0, dst[0] = 1, dst[1] = 2, giving [1, 2, 0]. Only
  // the range is tested, so src must hold no repeats if every slot of dst is to be written.
  for (std::uint32_t i = 0; i < n; ++i) {
    const auto e = static_cast<std::uint32_t>(src[i]);
    if (e >= n) {
      std::printf("%d >= %u ", src[i], n);
      fail_check(rt, condition, routine);
    }
    dst[e] = static_cast<std::int32_t>(i);
  }
}
}  // namespace

PermFields* perm_copy_invert(const TypesRuntime& rt, PermFields* dst, const PermFields* src) {
  VANDRIX_TYPES_CHECK(rt, src != nullptr, "src != NULL", "perm_copy_invert");
  // Remembered apart from dst, so that the error path frees only a record made here and never the
  // caller's.
  PermRecord* fresh = dst == nullptr ? perm_new(rt, src->n) : nullptr;
  if (fresh) dst = fresh;
  try {
    // The arrays must differ because inverting in place would overwrite entries of src that are
    // still to be read.
    VANDRIX_TYPES_CHECK(rt, dst->n >= src->n && dst->p != src->p, "dst->n >= src->n && dst != src",
                        "perm_copy_invert");
    invert_into(rt, dst->p, src->p, src->n, "((unsigned) src->p[i]) < (src->n)", "perm_copy_invert");
  } catch (...) {
    // fresh is null when the caller supplied dst, and perm_free then does nothing.
    perm_free(rt, fresh);
    throw;
  }
  return dst;
}

void perm_invert(const TypesRuntime& rt, PermFields* p) {
  VANDRIX_TYPES_CHECK(rt, p != nullptr, "src != NULL", "perm_invert");
  // The inversion reads from this copy while it overwrites p.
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
  // Reverses the positions, not the mapping: [2, 0, 1] becomes [1, 0, 2].
  if (p && p->n) std::reverse(p->p, p->p + p->n);
}

void perm_print(const PermFields* p) {
  std::fputs("[", stdout);
  if (p) {
    // Above 40 entries the first and last 20 cannot overlap: for n = 41 only entry 20 is left out.
    if (p->n <= 40) {
      for (std::uint32_t i = 0; i < p->n; ++i) std::printf("%ld ", static_cast<long>(p->p[i]));
    } else {
      for (std::uint32_t i = 0; i < 20; ++i) std::printf("%ld ", static_cast<long>(p->p[i]));
      std::fputs(" ... ", stdout);
      for (std::uint32_t i = p->n - 20; i < p->n; ++i) std::printf("%ld ", static_cast<long>(p->p[i]));
    }
  }
  std::fputs("]\n", stdout);
}

int perm_equal(const TypesRuntime& rt, const PermFields* p1, const PermFields* p2) {
  // Different lengths fail the check instead of returning 0, which also keeps std::equal within
  // p2.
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

void perm_permute(const TypesRuntime& rt, PermFields* p1, const PermFields* p2) {
  VANDRIX_TYPES_CHECK(rt, p1 != nullptr, "src != NULL", "perm_permute");
  VANDRIX_TYPES_CHECK(rt, p1->n == p2->n, "p1->n == p2->n", "perm_permute");
  // All entries are checked before the first one is replaced, so a failed check leaves p1
  // unchanged.
  for (std::uint32_t i = 0; i < p1->n; ++i)
    VANDRIX_TYPES_CHECK(rt, static_cast<std::uint32_t>(p1->p[i]) < p2->n, "(unsigned) p1->p[i] < p2->n",
                        "perm_permute");
  // With p1 = [2, 0, 1] and p2 = [1, 2, 0] the result is [0, 1, 2]. p2 must not share p1's array,
  // since replaced entries would then be read as input.
  for (std::uint32_t i = 0; i < p1->n; ++i) p1->p[i] = p2->p[p1->p[i]];
}

int perm_is_consistent(const TypesRuntime& rt, const PermFields* p) {
  // One bit per possible value. n entries that are all in range and all different must be a
  // permutation, so counting strays and repeats is enough.
  BitvecRecord* seen = bitvec_new(rt, p->n);
  std::int64_t out_of_range = 0, repeats = 0;
  std::uint32_t first_out = 0;
  std::int32_t first_repeat = 0;
  for (std::uint32_t i = 0; i < p->n; ++i) {
    const std::int32_t e = p->p[i];
    // Strays are skipped before the bit lookup, which would otherwise index outside the words.
    if (e < 0 || static_cast<std::uint32_t>(e) >= p->n) {
      if (out_of_range++ == 0) first_out = i;
      continue;
    }
    // The upper bits of e choose the 32-bit word and the low five the bit: e = 37 is bit 5 of word
    // 1.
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
  // Both kinds of error are counted over the whole array and reported separately, so one call
  // shows the full extent.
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

void perm_range(const PermFields* p, std::int32_t* min_out, std::int32_t* max_out) noexcept {
  // Starting from the opposite extremes lets the first entry replace both. A null p leaves them as
  // they are, as n = 0 does.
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
  // Rejects a length that bs does not divide: n = 7 with bs = 2 gives m = 3, and 6 is not 7.
  VANDRIX_TYPES_CHECK(rt, std::uint64_t{m} * bs == blocked->n, "po->n * bs == pi->n", "perm_copy_condense");
  for (std::uint32_t b = 0; bs > 1 && b < m; ++b) {
    const std::int32_t* block = blocked->p + std::size_t{b} * bs;
    for (std::uint32_t j = 0; j + 1 < bs; ++j) {
      // Compared in 64 bits, because adding 1 to INT32_MAX would overflow the entry type.
      if (static_cast<std::int64_t>(block[j + 1]) != static_cast<std::int64_t>(block[j]) + 1) {
        rt.message(MessageKind::error, "perm is not really blocked.");
        fail_check(rt, "pi->p[j + 1] == pi->p[j] + 1", "perm_copy_condense");
      }
    }
  }
  // In a permutation made of such runs, 0 can only open a block, then bs, and so on, so every
  // block starts at a multiple of bs and the division is exact. For bs = 2, [2, 3, 0, 1] condenses
  // to [1, 0].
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
  // These bounds keep the subscripts of start and next within nparts + 1 slots in the loops below.
  for (std::uint32_t i = 0; i < n; ++i)
    VANDRIX_TYPES_CHECK(rt, part->p[i] >= 0 && part->p[i] < nparts, "0 <= part->p[i] < nparts", "build_permutation");
  Owned<std::int32_t> start(rt, allocate_zeroed_array<std::int32_t>(rt, static_cast<std::size_t>(nparts) + 1));
  // part is both input and output, so the part numbers are copied before it is overwritten.
  Owned<std::int32_t> parts(rt, allocate_array<std::int32_t>(rt, n));
  Owned<std::int32_t> next(rt, allocate_array<std::int32_t>(rt, static_cast<std::size_t>(nparts) + 1));
  if (n) std::memcpy(parts.p, part->p, n * sizeof(std::int32_t));
  // Counts are stored one slot up, so the running sum turns them into first positions. Parts [1,
  // 0, 1] with nparts = 2 count to [0, 1, 2] and sum to [0, 1, 3].
  for (std::uint32_t i = 0; i < n; ++i) ++start.p[parts.p[i] + 1];
  for (std::int32_t q = 0; q < nparts; ++q) start.p[q + 1] += start.p[q];
  // next advances as elements are placed, while start stays intact for the caller.
  std::memcpy(next.p, start.p, (static_cast<std::size_t>(nparts) + 1) * sizeof(std::int32_t));
  // Continuing the example, element 0 goes to position 1, element 1 to position 0 and element 2 to
  // position 2, so part becomes [1, 0, 2].
  for (std::uint32_t i = 0; i < n; ++i) part->p[next.p[parts.p[i]]++] = static_cast<std::int32_t>(i);
  if (!perm_is_consistent(rt, part)) {
    rt.message(MessageKind::error, "perm is not consistent in build_permutation.");
    fail_check(rt, "perm_is_consistent(part)", "build_permutation");
  }
  if (start_out) *start_out = start.release();
}

void vec_copy_permute_dstsrc(const TypesRuntime& rt, double* dst, const double* src, const PermFields* p) {
  // Checking first means a bad entry leaves dst untouched.
  for (std::uint32_t i = 0; i < p->n; ++i)
    VANDRIX_TYPES_CHECK(rt, static_cast<std::uint32_t>(p->p[i]) < p->n, "(unsigned) p->p[i] < p->n",
                        "vec_copy_permute_dstsrc");
  // With p = [2, 0, 1], src (a, b, c) arrives as (b, c, a). dst and src must be separate arrays,
  // since a write could otherwise replace a value not yet read.
  for (std::uint32_t i = 0; i < p->n; ++i) dst[p->p[i]] = src[i];
}

}  // namespace vdx::core
