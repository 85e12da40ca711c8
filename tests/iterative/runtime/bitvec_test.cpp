// Bit vectors and index lists of the iterative library: the range operations against a
// plain array of bools, the word-level edge cases, the failed checks, and list growth.
#include "iterative/runtime/bitvec.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "iterative/runtime/mork_runtime.h"
#include "iterative/records_fixture.h"
#include "support/test_support.h"

namespace {

using vdx::test::capture_fd;
using vdx::test::expect_failure;

class MorkBitvec : public vdx::test::MorkRecords {};

std::vector<bool> bits_of(const bitvec* bv) {
  std::vector<bool> b(bv->size);
  for (std::uint32_t i = 0; i < bv->size; ++i) b[i] = (bv->words[i / 32] >> (i % 32)) & 1u;
  return b;
}

// The range cases named for them, then random ranges over random contents: every operation
// against the same operation on a plain array of bools.
TEST_F(MorkBitvec, RangesAgreeWithAPlainArray) {
  struct Case {
    std::uint32_t size, first, last;
    std::vector<std::uint32_t> preset;
  };
  std::vector<Case> cases = {
      {64, 5, 5, {}},          {64, 30, 33, {}},          {200, 3, 190, {40, 64, 100}},
      {200, 0, 199, {0, 199}}, {96, 31, 32, {31}},        {33, 32, 32, {}},
      {128, 32, 95, {}},       {160, 10, 150, {}},  // three whole words in the middle, filled below
  };
  std::mt19937 gen(17);
  for (int r = 0; r < 300; ++r) {
    const std::uint32_t size = 1 + gen() % 300;
    std::uint32_t a = gen() % size, b = gen() % size;
    if (a > b) std::swap(a, b);
    std::vector<std::uint32_t> preset;
    for (std::uint32_t k = gen() % 40; k > 0; --k) preset.push_back(gen() % size);
    cases.push_back({size, a, b, preset});
  }
  for (std::size_t ci = 0; ci < cases.size(); ++ci) {
    const Case& c = cases[ci];
    SCOPED_TRACE(testing::Message() << "case " << ci << ": size " << c.size << " [" << c.first << ", " << c.last << "]");
    bitvec* bv = bitvec_new(c.size);
    std::vector<bool> ref(c.size, false);
    for (std::uint32_t i : c.preset) {
      bitvec_set(bv, i);
      ref[i] = true;
    }
    if (ci == 7) {  // whole words 1 .. 3 already full
      bitvec_set_range(bv, 32, 127);
      for (std::uint32_t i = 32; i < 128; ++i) ref[i] = true;
    }
    bitvec* before = bitvec_copy(bv);

    std::uint32_t clear = 0;
    for (std::uint32_t i = c.first; i <= c.last; ++i) clear += ref[i] ? 0 : 1;
    std::vector<bool> set_ref = ref;
    for (std::uint32_t i = c.first; i <= c.last; ++i) set_ref[i] = true;
    EXPECT_EQ(bitvec_add_range(bv, c.first, c.last), clear);
    EXPECT_EQ(bits_of(bv), set_ref);

    bitvec_copy_to(bv, before);
    bitvec_set_range(bv, c.first, c.last);
    EXPECT_EQ(bits_of(bv), set_ref);
    if (c.size % 32) {
      EXPECT_EQ(bv->words[bv->nwords - 1] >> (c.size % 32), 0u);  // nothing above size
    }

    // First clear bit from every start, on the original contents.
    bitvec_copy_to(bv, before);
    for (std::uint32_t from = 0; from <= c.size + 1; from += 1 + from / 8) {
      std::uint32_t expected = from >= c.size ? from : c.size;
      for (std::uint32_t i = from; i < c.size; ++i)
        if (!ref[i]) {
          expected = i;
          break;
        }
      EXPECT_EQ(bitvec_first_zero(bv, from), expected) << from;
    }

    // Sloppy clear: whole words first / 32 .. last / 32.
    bitvec_unset_range_sloppily(bv, c.first, c.last);
    std::vector<bool> sloppy = ref;
    for (std::uint32_t i = (c.first / 32) * 32; i < c.size && i / 32 <= c.last / 32; ++i) sloppy[i] = false;
    EXPECT_EQ(bits_of(bv), sloppy);
    bitvec_release(before);
    bitvec_release(bv);
  }
}

TEST_F(MorkBitvec, WordEdgeCases) {
  struct Sizes {
    std::uint32_t size, words;
  };
  for (const Sizes s : {Sizes{33, 2}, Sizes{32, 1}, Sizes{1, 1}, Sizes{0, 0}}) {
    bitvec* bv = bitvec_new(s.size);
    EXPECT_EQ(bv->nwords, s.words);
    EXPECT_EQ(bitvec_is_zero(bv), 1);
    EXPECT_EQ(bitvec_first_zero(bv, 0), s.size == 0 ? 0u : 0u);
    bitvec* copy = bitvec_copy(bv);
    EXPECT_EQ(copy->owns, 1);
    bitvec_release(copy);
    bitvec_release(bv);
  }

  bitvec* bv = bitvec_new(33);
  bitvec_invert(bv);  // the 31 bits above size in the second word are set too
  EXPECT_EQ(bitvec_is_zero(bv), 0);
  EXPECT_EQ(bv->words[1], 0xffffffffu);
  EXPECT_EQ(bitvec_first_zero(bv, 3), 33u);
  EXPECT_EQ(bitvec_first_zero(bv, 40), 40u);
  bitvec_release(bv);

  bitvec* two = bitvec_new(64);
  bitvec_set(two, 33);
  bitvec_set(two, 40);
  bitvec_set(two, 2);
  bitvec_unset_sloppily(two, 40);
  EXPECT_EQ(bitvec_is_set(two, 33), 0);
  EXPECT_EQ(bitvec_is_set(two, 2), 1);
  bitvec_unset(two, 2);
  EXPECT_EQ(bitvec_is_zero(two), 1);
  bitvec_unset_range_sloppily(two, 40, 3);  // last word before the first: nothing
  bitvec_set(two, 0);
  bitvec_set(two, 63);
  EXPECT_EQ(capture_fd(1, [&] { bitvec_print(two); }),
            "[1" + std::string(62, '0') + "1]\n");

  // Words of the caller stay the caller's; a copy of them owns its own.
  std::uint32_t words[2] = {0x5u, 0x1u};
  bitvec* wrapped = bitvec_new_from(33, words);
  EXPECT_EQ(wrapped->owns, 0);
  bitvec* own = bitvec_copy(wrapped);
  bitvec_clear(own);
  EXPECT_EQ(words[0], 0x5u);
  bitvec_copy_to(own, wrapped);
  EXPECT_EQ(bitvec_is_set(own, 32), 1);
  bitvec_release(own);
  bitvec_release(wrapped);
  EXPECT_EQ(words[1], 0x1u);
  bitvec_release(two);
  bitvec_release(nullptr);
}

// Checks that guard the words: each raises the library's failure with its condition in the
// log and leaves the set as it was.
TEST_F(MorkBitvec, OutOfRangeBitsAndRangesAreRefused) {
  bitvec* bv = bitvec_new(40);
  bitvec* other = bitvec_new(41);
  struct Case {
    const char* what;
    std::function<void()> op;
  };
  for (const Case& c : std::vector<Case>{
           {"bit < bv->size", [&] { bitvec_set(bv, 40); }},
           {"bit < bv->size", [&] { bitvec_unset(bv, 1000); }},
           {"bit < bv->size", [&] { bitvec_is_set(bv, 40); }},
           {"bit < bv->size", [&] { bitvec_unset_sloppily(bv, 64); }},
           {"first <= last && last < bv->size", [&] { bitvec_set_range(bv, 30, 40); }},
           {"first <= last && last < bv->size", [&] { bitvec_add_range(bv, 5, 4); }},
           {"last / 32 < bv->nwords", [&] { bitvec_unset_range_sloppily(bv, 0, 64); }},
           {"dst->size == src->size", [&] { bitvec_copy_to(bv, other); }},
           {"dst != NULL", [&] { bitvec_copy_to(nullptr, other); }},
       }) {
    expect_failure(c.op);
    EXPECT_NE(take_log().find(std::string("check \"") + c.what + "\" failed"), std::string::npos) << c.what;
    EXPECT_EQ(bitvec_is_zero(bv), 1);
  }
  bitvec_release(other);
  bitvec_release(bv);
}

TEST_F(MorkBitvec, IndexListsGrowSearchAndRemove) {
  jdxlist* l = jdxlist_new(5);
  for (std::uint32_t v : {7u, 8u, 9u}) jdxlist_append(l, v);
  EXPECT_EQ(jdxlist_contains(l, 9), 1);
  EXPECT_EQ(jdxlist_contains(l, 3), 0);
  EXPECT_EQ(jdxlist_contains_remove(l, 7), 1);  // the last entry moves into the first slot
  EXPECT_EQ(l->nentries, 2);
  EXPECT_EQ(l->entries[0], 9u);
  EXPECT_EQ(jdxlist_contains_remove(l, 7), 0);
  for (std::uint32_t v = 0; v < 3; ++v) jdxlist_append(l, v);
  EXPECT_EQ(l->capacity, 5u);
  jdxlist_append(l, 100);  // full at 5 entries: doubled
  EXPECT_EQ(l->capacity, 10u);
  EXPECT_EQ(capture_fd(1, [&] { jdxlist_print_as_int(l); }), "[> 9, 8, 0, 1, 2, 100 >]\n");
  jdxlist_free(l);

  jdxlist* empty = jdxlist_new(0);
  EXPECT_EQ(capture_fd(1, [&] { jdxlist_print_as_int(empty); }), "[>  >]\n");
  std::vector<std::uint32_t> capacities;
  for (std::uint32_t v = 0; v < 9; ++v) {
    jdxlist_append(empty, v);
    capacities.push_back(empty->capacity);
  }
  EXPECT_EQ(capacities, (std::vector<std::uint32_t>{1, 2, 4, 4, 8, 8, 8, 8, 16}));
  for (std::uint32_t v = 0; v < 9; ++v) EXPECT_EQ(empty->entries[v], v);
  jdxlist_free(empty);
  jdxlist_free(nullptr);
}

}  // namespace
