// The solver core's small records (bit vector, permutation, cycles, index list, max-heap,
// integer sort) and its CSR matrix: the listed behaviours on hand-checkable fixtures, the
// messages, the checks that guard memory, and the operations against dense references.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/lean_smat.h"
#include "core/lean_types.h"
#include "support/test_support.h"

namespace {

using vdx::core::CheckFailure;
using vdx::test::capture_fd;

// ---------------------------------------------------------------------------------------
// Bit vectors.

TEST(LeanBitvec, WordCountsAndSingleBits) {
  // The word count is the size divided by 32, rounded up: 33 bits need 2 words, 32 need 1, and an
  // empty vector has none but still gets a record that must be freed.
  struct Case {
    std::uint32_t size, words;
  };
  for (const Case c : {Case{33, 2}, Case{32, 1}, Case{1, 1}, Case{0, 0}, Case{64, 2}, Case{65, 3}}) {
    MORKVAND_bitvec* bv = MORKVAND_bitvec_new(c.size);
    EXPECT_EQ(bv->nwords, c.words) << c.size;
    EXPECT_EQ(bv->owns, 1);
    for (std::uint32_t w = 0; w < bv->nwords; ++w) EXPECT_EQ(bv->words[w], 0u);
    MORKVAND_bitvec_free(bv);
  }
  // Bits 33 and 39 share the second word (its bits 1 and 7), while bit 2 lies in the first, so the
  // three tell word-wide effects from single-bit ones.
  MORKVAND_bitvec* bv = MORKVAND_bitvec_new(40);
  MORKVAND_bitvec_set(bv, 33);
  MORKVAND_bitvec_set(bv, 39);
  MORKVAND_bitvec_set(bv, 2);
  EXPECT_EQ(MORKVAND_bitvec_is_set(bv, 33), 1);
  EXPECT_EQ(MORKVAND_bitvec_is_set(bv, 34), 0);
  MORKVAND_bitvec_unset(bv, 39);
  EXPECT_EQ(MORKVAND_bitvec_is_set(bv, 39), 0);
  // Bit 39 is set again so that the coarse unset has a bit to clear. It zeroes word 39 / 32 = 1
  // entirely, taking bit 33 along, and bit 2 in word 0 survives.
  MORKVAND_bitvec_set(bv, 39);
  MORKVAND_bitvec_unset_sloppily(bv, 39);  // the whole second word
  EXPECT_EQ(MORKVAND_bitvec_is_set(bv, 33), 0);
  EXPECT_EQ(MORKVAND_bitvec_is_set(bv, 2), 1);
  // Index 40 would still fit in the second allocated word, so the check has to compare with the
  // size and not with the storage.
  EXPECT_THROW(MORKVAND_bitvec_set(bv, 40), CheckFailure);
  EXPECT_THROW(MORKVAND_bitvec_is_set(bv, 1000), CheckFailure);
  MORKVAND_bitvec_clear(bv);
  EXPECT_EQ(MORKVAND_bitvec_is_set(bv, 2), 0);
  // Only bits 32 to 39 of the second word belong to the vector, yet all 32 become ones. Code that
  // counts or compares whole words after an invert sees those extra bits.
  MORKVAND_bitvec_invert(bv);  // bits above size included
  EXPECT_EQ(bv->words[1], 0xffffffffu);
  MORKVAND_bitvec_free(bv);
  MORKVAND_bitvec_free(nullptr);
}

TEST(LeanBitvec, WrappedWordsStayWithTheCallerAndPrinting) {
  // The words live on the stack, so releasing them would be an error; the zero in owns is what
  // keeps the free away from them.
  std::uint32_t words[1] = {0b101u};
  MORKVAND_bitvec* bv = MORKVAND_bitvec_new_from(3, words);
  EXPECT_EQ(bv->owns, 0);
  EXPECT_EQ(capture_fd(1, [&] { MORKVAND_bitvec_print(bv); }), "[101]\n");
  MORKVAND_bitvec_free(bv);  // frees the record only
  EXPECT_EQ(words[0], 0b101u);
}

TEST(LeanBitvec, PermutedCopyMovesEverySetBit) {
  MORKVAND_bitvec* bv = MORKVAND_bitvec_new(4);
  MORKVAND_bitvec_set(bv, 0);
  MORKVAND_bitvec_set(bv, 3);
  std::int32_t p[4] = {2, 0, 3, 1};
  MORKVAND_perm* perm = MORKVAND_perm_new_from(4, p);
  MORKVAND_bitvec* moved = MORKVAND_bitvec_copy_permute(bv, perm);
  // Bit i moves to p[i]: bit 0 goes to 2 and bit 3 goes to 1, which gives the word 0b0110.
  EXPECT_EQ(moved->words[0], (1u << 2) | (1u << 1));
  MORKVAND_bitvec_permute(bv, perm);
  EXPECT_EQ(bv->words[0], moved->words[0]);
  // The permutation wraps this array without copying it, so the write changes perm itself.
  p[1] = 9;  // bit 1 of `moved` is set: its target is out of range
  EXPECT_THROW(MORKVAND_bitvec_free(MORKVAND_bitvec_copy_permute(moved, perm)), CheckFailure);
  MORKVAND_perm* short_perm = MORKVAND_perm_new_from(3, p);
  EXPECT_THROW(MORKVAND_bitvec_copy_permute(bv, short_perm), CheckFailure);
  MORKVAND_perm_free(short_perm);
  MORKVAND_bitvec_free(moved);
  MORKVAND_bitvec_free(bv);
  MORKVAND_perm_free(perm);
}

// ---------------------------------------------------------------------------------------
// Permutations.

TEST(LeanPerm, ConsistencyMessagesAndResult) {
  // Expected return value and exact text on standard output for one candidate array.
  struct Case {
    std::vector<std::int32_t> p;
    int result;
    std::string text;
  };
  // The range message comes before the duplicate message. In {0, 2, 2, 5} the 5 at position 3 lies
  // outside 0..3, and position 2 repeats the value 2 already seen at position 1. A negative entry
  // counts as out of range, and an empty permutation is consistent.
  for (const Case& c :
       {Case{{0, 2, 2}, 0, "Permutation contains 1 multiple element pairs (first: 2 -> 2)Permutation is inconsistent!"},
        Case{{0, 2, 2, 5}, 0,
             "Permutation contains 1 out-of-range elements (first:  3 -> 5)"
             "Permutation contains 1 multiple element pairs (first: 2 -> 2)Permutation is inconsistent!"},
        Case{{-1, 0}, 0, "Permutation contains 1 out-of-range elements (first:  0 -> -1)Permutation is inconsistent!"},
        Case{{1, 0, 2}, 1, ""}, Case{{}, 1, ""}}) {
    std::vector<std::int32_t> data = c.p;
    MORKVAND_perm* p = MORKVAND_perm_new_from(static_cast<std::uint32_t>(data.size()), data.data());
    // Starting from -1 keeps a call that never assigns the result from passing as either 0 or 1.
    int result = -1;
    EXPECT_EQ(capture_fd(1, [&] { result = MORKVAND_perm_is_consistent(p); }), c.text);
    EXPECT_EQ(result, c.result);
    MORKVAND_perm_free(p);
  }
}

TEST(LeanPerm, InversionCompositionAndCopies) {
  const std::int32_t data[4] = {2, 0, 3, 1};
  MORKVAND_perm* p = MORKVAND_perm_new_copy_from(4, data);
  // With a null destination the function allocates the result, so q and r below belong to the test
  // and are freed at its end.
  MORKVAND_perm* q = MORKVAND_perm_copy_invert(nullptr, p);
  // The inverse satisfies q[p[i]] = i: p[0] = 2 gives q[2] = 0, and p[3] = 1 gives q[1] = 3.
  EXPECT_EQ(std::vector<std::int32_t>(q->p, q->p + 4), (std::vector<std::int32_t>{1, 3, 0, 2}));
  MORKVAND_perm* r = MORKVAND_perm_copy(nullptr, p);
  MORKVAND_perm_invert(r);
  EXPECT_EQ(MORKVAND_perm_equal(q, r), 1);
  // Works in place on r, which holds the inverse {1, 3, 0, 2}; for example r[0] becomes p[1] = 0.
  MORKVAND_perm_permute(r, p);  // r[i] := p[q[i]] = i
  std::vector<std::int32_t> ident(4);
  std::iota(ident.begin(), ident.end(), 0);
  EXPECT_EQ(std::vector<std::int32_t>(r->p, r->p + 4), ident);
  MORKVAND_perm_mirror(r);
  EXPECT_EQ(std::vector<std::int32_t>(r->p, r->p + 4), (std::vector<std::int32_t>{3, 2, 1, 0}));
  MORKVAND_perm_ident(r);
  EXPECT_EQ(std::vector<std::int32_t>(r->p, r->p + 4), ident);
  // The value 7 is no valid target for length 4. The setter takes it without a range check, so r
  // is not a permutation until it is filled again.
  MORKVAND_perm_set(r, 7);
  EXPECT_EQ(r->p[3], 7);
  MORKVAND_perm_clear(r);
  EXPECT_EQ(r->p[2], 0);
  EXPECT_EQ(MORKVAND_perm_equal(r, p), 0);
  std::vector<double> src{10, 20, 30, 40}, dst(4);
  MORKVAND_vec_copy_permute_dstsrc(dst.data(), src.data(), p);
  // The copy scatters, dst[p[i]] = src[i]: 10 lands in dst[2] and 20 in dst[0]. Gathering with
  // src[p[i]] would give {30, 10, 40, 20} instead.
  EXPECT_EQ(dst, (std::vector<double>{20, 40, 10, 30}));
  MORKVAND_perm_free(p);
  MORKVAND_perm_free(q);
  MORKVAND_perm_free(r);
  MORKVAND_perm_free(nullptr);
}

TEST(LeanPerm, OutOfRangeEntriesFailTheirChecksWithoutWriting) {
  std::int32_t data[4] = {0, -1, 2, 3};
  MORKVAND_perm* p = MORKVAND_perm_new_from(4, data);
  std::string out;
  // The expectation sits inside the captured call, so the exception is caught there and the
  // capture still returns the text printed before the throw.
  out = capture_fd(1, [&] { EXPECT_THROW(MORKVAND_perm_free(MORKVAND_perm_copy_invert(nullptr, p)), CheckFailure); });
  EXPECT_EQ(out, "-1 >= 4 ");
  capture_fd(1, [&] { EXPECT_THROW(MORKVAND_perm_invert(p), CheckFailure); });
  // The in-place inversion has to reject the bad entry before it stores anything, or the caller's
  // array would be left half converted.
  EXPECT_EQ(std::vector<std::int32_t>(data, data + 4), (std::vector<std::int32_t>{0, -1, 2, 3}));
  // A permutation of length 3 against one of length 4: composing, copying and comparing each
  // refuse the mismatch.
  MORKVAND_perm* other = MORKVAND_perm_new(3);
  EXPECT_THROW(MORKVAND_perm_permute(p, other), CheckFailure);
  EXPECT_THROW(MORKVAND_perm_copy(other, p), CheckFailure);  // destination too short
  EXPECT_THROW(MORKVAND_perm_equal(p, other), CheckFailure);
  MORKVAND_perm_free(other);
  MORKVAND_perm_free(p);  // the wrapped array is the caller's: not freed
  EXPECT_EQ(data[2], 2);
}

TEST(LeanPerm, PrintShowsFortyEntriesOrTwentyAtEachEnd) {
  // 41 is the shortest length that is cut: entries 0 to 19 and 21 to 40 are shown, and only entry
  // 20 is replaced by the dots.
  std::vector<std::int32_t> data(41);
  std::iota(data.begin(), data.end(), 0);
  MORKVAND_perm* p40 = MORKVAND_perm_new_from(40, data.data());
  MORKVAND_perm* p41 = MORKVAND_perm_new_from(41, data.data());
  std::string all = "[", cut = "[";
  for (int i = 0; i < 40; ++i) all += std::to_string(i) + " ";
  for (int i = 0; i < 20; ++i) cut += std::to_string(i) + " ";
  // The dots bring their own leading space after the one that follows 19, so two spaces stand
  // before them in the output.
  cut += " ... ";
  for (int i = 21; i < 41; ++i) cut += std::to_string(i) + " ";
  EXPECT_EQ(capture_fd(1, [&] { MORKVAND_perm_print(p40); }), all + "]\n");
  EXPECT_EQ(capture_fd(1, [&] { MORKVAND_perm_print(p41); }), cut + "]\n");
  MORKVAND_perm_free(p40);
  MORKVAND_perm_free(p41);
}

// ---------------------------------------------------------------------------------------
// Cycles.

std::vector<std::int32_t> elems_of(const MORKVAND_permcycle* pc) { return {pc->elems, pc->elems + pc->n}; }
// There is one start more than there are cycles: cycle c covers elems[start[c]] up to but not
// including elems[start[c + 1]], and the last start equals n.
std::vector<std::int32_t> starts_of(const MORKVAND_permcycle* pc) {
  return {pc->start, pc->start + pc->ncycles + 1};
}

TEST(LeanPermcycle, DecompositionSplitAndRoundTrip) {
  // 0 and 1 swap and 2 stays, so there are two cycles. Fixed points are kept as cycles of length
  // 1, which makes elems hold every index once.
  std::int32_t d1[3] = {1, 0, 2};
  MORKVAND_perm* p = MORKVAND_perm_new_from(3, d1);
  MORKVAND_permcycle* pc = MORKVAND_permcycle_new_from(p);
  EXPECT_EQ(pc->ncycles, 2);
  EXPECT_EQ(elems_of(pc), (std::vector<std::int32_t>{0, 1, 2}));
  EXPECT_EQ(starts_of(pc), (std::vector<std::int32_t>{0, 2, 3}));
  EXPECT_EQ(capture_fd(1, [&] { MORKVAND_permcycle_print(pc); }), "(0 1) (2) \n");
  MORKVAND_permcycle_free(pc);
  MORKVAND_perm_free(p);

  // One 5-cycle (4 7 1 3 0) of 8 elements, and the remaining fixed points.
  const std::int32_t elems[8] = {4, 7, 1, 3, 0, 2, 5, 6};
  const std::int32_t start[5] = {0, 5, 6, 7, 8};
  MORKVAND_permcycle* five = MORKVAND_permcycle_new_copy_from(8, 4, elems, start);
  MORKVAND_permcycle* split = MORKVAND_permcycle_split_2(five);
  EXPECT_EQ(elems_of(split), (std::vector<std::int32_t>{4, 7, 1, 3, 0, 2, 5, 6}));
  // Splitting leaves the elements in place and only adds boundaries. The odd cycle gives up its
  // first element as a single and the rest pair up: (4) (7 1) (3 0), hence starts 0, 1, 3, 5; the
  // three fixed points follow unchanged.
  EXPECT_EQ(starts_of(split), (std::vector<std::int32_t>{0, 1, 3, 5, 6, 7, 8}));
  // Back to a permutation and again into cycles.
  MORKVAND_perm* back = MORKVAND_permcycle_to_new_perm(five);
  // Each element maps to the next one in its cycle, and the last maps back to the first, so 4 goes
  // to 7 and 0 goes to 4.
  EXPECT_EQ(back->p[4], 7);
  EXPECT_EQ(back->p[0], 4);
  EXPECT_EQ(back->p[2], 2);
  MORKVAND_permcycle* again = MORKVAND_permcycle_new_from(back);
  EXPECT_EQ(again->ncycles, 4);
  // The decomposition enters the cycle at its smallest index, so the same 5-cycle comes back
  // rotated to start at 0: 0, 4, 7, 1, 3.
  EXPECT_EQ(elems_of(again), (std::vector<std::int32_t>{0, 4, 7, 1, 3, 2, 5, 6}));
  EXPECT_EQ(capture_fd(1, [&] { MORKVAND_permcycle_print_hist(again); }), "Cycle lengths:  (len 1: 3) (len 5: 1) ");
  for (auto* c : {five, split, again}) MORKVAND_permcycle_free(c);
  MORKVAND_perm_free(back);
  MORKVAND_permcycle_free(nullptr);
}

TEST(LeanPermcycle, EvenCycleSplitsIntoPairsAndNonPermutationsFail) {
  std::int32_t d[4] = {1, 2, 3, 0};
  MORKVAND_perm* p = MORKVAND_perm_new_from(4, d);
  MORKVAND_permcycle* pc = MORKVAND_permcycle_new_from(p);
  MORKVAND_permcycle* split = MORKVAND_permcycle_split_2(pc);
  // An even cycle leaves no single: (0 1 2 3) becomes (0 1) (2 3).
  EXPECT_EQ(starts_of(split), (std::vector<std::int32_t>{0, 2, 4}));
  EXPECT_EQ(elems_of(split), (std::vector<std::int32_t>{0, 1, 2, 3}));
  MORKVAND_permcycle_free(pc);
  MORKVAND_permcycle_free(split);
  // The writes to d reach p because p wraps the array. Following this one from 0 runs 1, 2, 3, 1,
  // 2, 3 and never returns to 0, so a walk that waits only for its start would not end.
  d[3] = 1;  // 0 -> 1 -> 2 -> 3 -> 1: not a permutation
  EXPECT_THROW(MORKVAND_permcycle_new_from(p), CheckFailure);
  // Following the target 8 would read beyond the four entries, so the range has to be checked
  // before the step is taken.
  d[3] = 8;
  EXPECT_THROW(MORKVAND_permcycle_new_from(p), CheckFailure);
  MORKVAND_perm_free(p);
}

// ---------------------------------------------------------------------------------------
// Index lists.

TEST(LeanJdxlist, SearchRemovalGrowthAndPrinting) {
  MORKVAND_jdxlist* l = MORKVAND_jdxlist_new(5);
  for (std::uint32_t v : {7u, 8u, 9u}) MORKVAND_jdxlist_append(l, v);
  EXPECT_EQ(MORKVAND_jdxlist_contains(l, 8), 1);
  EXPECT_EQ(MORKVAND_jdxlist_contains(l, 3), 0);
  EXPECT_EQ(MORKVAND_jdxlist_contains_remove(l, 7), 1);
  EXPECT_EQ(l->nentries, 2);
  // Removal moves the last entry into the gap, so {7, 8, 9} without 7 is {9, 8}: the order of a
  // list does not survive a removal.
  EXPECT_EQ(l->entries[0], 9u);
  EXPECT_EQ(MORKVAND_jdxlist_contains_remove(l, 7), 0);
  EXPECT_EQ(capture_fd(1, [&] { MORKVAND_jdxlist_print_as_int(l); }), "[> 9, 8 >]\n");
  // Two entries remain, so these four make six. The last append finds the list full and triggers
  // the growth.
  for (std::uint32_t v = 0; v < 4; ++v) MORKVAND_jdxlist_append(l, v);
  EXPECT_EQ(l->capacity, 10u);  // full at 5 entries: doubled
  EXPECT_EQ(l->nentries, 6);
  MORKVAND_jdxlist_free(l);
  MORKVAND_jdxlist* empty = MORKVAND_jdxlist_new(0);
  EXPECT_EQ(capture_fd(1, [&] { MORKVAND_jdxlist_print_as_int(empty); }), "[>  >]\n");
  // Doubling alone would leave a capacity of 0 at 0, so this start needs its own case and goes to
  // 1.
  MORKVAND_jdxlist_append(empty, 4);  // a list of capacity 0 grows too
  EXPECT_EQ(empty->capacity, 1u);
  EXPECT_EQ(empty->entries[0], 4u);
  MORKVAND_jdxlist_free(empty);
}

// ---------------------------------------------------------------------------------------
// Priority queue.

TEST(LeanPrioq, HeapOrderWithLeftChildWinningTies) {
  const double prio[4] = {3, 5, 5, 1};
  MORKVAND_prioq* pq = MORKVAND_pq_new_from_array(prio, 4);
  std::vector<std::uint32_t> order;
  while (pq->size > 0) order.push_back(MORKVAND_pq_remove_max(pq));
  // Indices 1 and 2 tie at 5. The left child, index 1, rises to the top first and 2 follows, then
  // 0 with priority 3 and 3 with priority 1.
  EXPECT_EQ(order, (std::vector<std::uint32_t>{1, 2, 0, 3}));
  // invperm maps an index to its place in the heap, and -1 marks an index that is not queued. Each
  // removal has to restore that mark.
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(pq->invperm->p[i], -1);
  EXPECT_THROW(MORKVAND_pq_remove_max(pq), CheckFailure);
  EXPECT_THROW(MORKVAND_pq_get_max_index(pq), CheckFailure);
  MORKVAND_pq_free(pq);

  // A top whose two children have equal priority promotes the left child.
  MORKVAND_prioq* q = MORKVAND_prioq_new(4);
  MORKVAND_prioq_insert(q, 0, 9.0);
  MORKVAND_prioq_insert(q, 1, 4.0);
  MORKVAND_prioq_insert(q, 2, 4.0);
  MORKVAND_prioq_insert(q, 3, 1.0);
  EXPECT_EQ(MORKVAND_pq_remove_max(q), 0u);
  // Removing index 0 puts the last entry, index 3, on top. It sinks below the left child, so index
  // 1 takes place 0, index 3 takes place 1 and index 2 stays at place 2.
  EXPECT_EQ(q->oind[0], 1u);
  EXPECT_EQ(q->invperm->p[3], 1);
  EXPECT_EQ(q->invperm->p[2], 2);
  MORKVAND_pq_free(q);
}

TEST(LeanPrioq, InsertRaiseLowerClearAndCapacity) {
  MORKVAND_prioq* pq = MORKVAND_prioq_new(3);
  MORKVAND_prioq_insert(pq, 2, 1.0);
  MORKVAND_prioq_insert(pq, 0, 2.0);
  EXPECT_EQ(MORKVAND_pq_get_max_index(pq), 0u);
  EXPECT_EQ(MORKVAND_prioq_insert_replace_larger(pq, 2, 1.0), 0);  // equal: no change
  // Index 2 is already queued, so the call raises its priority from 1 to 5 instead of adding a
  // second entry, and 1 reports the change.
  EXPECT_EQ(MORKVAND_prioq_insert_replace_larger(pq, 2, 5.0), 1);
  EXPECT_EQ(MORKVAND_pq_get_max_index(pq), 2u);
  EXPECT_DOUBLE_EQ(MORKVAND_pq_get_max_priority(pq), 5.0);
  // Priorities are now 3 for index 0 and 5 for index 2; two decrements bring index 2 level with
  // index 0.
  MORKVAND_pq_inc1(pq, 0);
  MORKVAND_pq_dec1(pq, 2);
  MORKVAND_pq_dec1(pq, 2);  // 2 and 0 both at 3: no child is strictly greater, 2 stays on top
  EXPECT_EQ(MORKVAND_pq_get_max_index(pq), 2u);
  MORKVAND_pq_dec1(pq, 2);
  EXPECT_EQ(MORKVAND_pq_get_max_index(pq), 0u);
  // Index 1 is not queued yet, so there is nothing to compare with: it is inserted even at -4 and
  // takes the last of the three places.
  EXPECT_EQ(MORKVAND_prioq_insert_replace_larger(pq, 1, -4.0), 1);
  EXPECT_THROW(MORKVAND_prioq_insert(pq, 1, 0.0), CheckFailure);  // full
  EXPECT_THROW(MORKVAND_prioq_insert_replace_larger(pq, 3, 0.0), CheckFailure);
  // The values are listed by original index, not by heap place: 3 for index 0, -4 for index 1, 2
  // for index 2. In the heap, index 2 stands before index 1, which the other two lines show.
  EXPECT_EQ(capture_fd(1, [&] { MORKVAND_pq_print(pq); }),
            "values:  (3.0, -4.0, 2.0)\ninvperm: ( 0,  2,  1)\norg.ind: ( 0,  2,  1)\n\n");
  MORKVAND_prioq_clear(pq);
  EXPECT_EQ(pq->size, 0u);
  // Clearing has to reset these marks as well as the size, since a stale place would make an index
  // look queued to the next insert.
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(pq->invperm->p[i], -1);
  MORKVAND_prioq_insert(pq, 1, 0.0);  // can be inserted again
  // Lowering a negative priority is checked only by the strict runtime.
  MORKVAND_pq_dec1(pq, 1);
  MORKVAND_pq_dec1(pq, 1);
  EXPECT_DOUBLE_EQ(pq->prio[1], -2.0);
  // This is a local copy, so the strict flag applies only to the call that receives it. The
  // priority is already -2 at that point, and the same decrement passed above without the flag.
  vdx::core::TypesRuntime strict = vdx::core::lean_runtime();
  strict.strict = true;
  EXPECT_THROW(vdx::core::pq_dec1(strict, pq, 1), CheckFailure);
  MORKVAND_pq_free(pq);
  MORKVAND_pq_free(nullptr);
}

TEST(LeanPrioq, HeapSortSortsAscending) {
  // Negative values, a fraction and the repeated 7 make sure the sort relies on neither distinct
  // nor non-negative input.
  std::vector<double> v{3, -1, 7, 7, 0.5, -9, 2};
  std::vector<double> expected = v;
  std::sort(expected.begin(), expected.end());
  MORKVAND_pq_heap_sort(v.data(), static_cast<std::uint32_t>(v.size()));
  EXPECT_EQ(v, expected);
}

// ---------------------------------------------------------------------------------------
// Integer sort.

TEST(LeanSort, SmallArraysByInsertionAndLargeAdversarialArraysWithoutOverflow) {
  // 17 and 39 have no common factor, so this is a shuffled arrangement of 0 to 38 without repeats.
  std::vector<std::int32_t> small(39);
  for (int i = 0; i < 39; ++i) small[static_cast<size_t>(i)] = (i * 17) % 39;
  std::vector<std::int32_t> copy = small;
  // The quicksort leaves runs shorter than 40 as they are; the full sort depends on an insertion
  // pass to finish them.
  vdx::core::qsrec_int(small.data(), 39);  // below 40: nothing to do for the quicksort
  EXPECT_EQ(small, copy);
  MORKVAND_qsort_int(small.data(), 39);
  EXPECT_TRUE(std::is_sorted(small.begin(), small.end()));

  // At this length an unlucky choice of pivots could make the recursion about as deep as the array
  // is long and exhaust the stack. The five patterns are typical triggers for that.
  const std::int64_t n = 1000000;
  // The fixed seed makes the random input the same in each run.
  std::mt19937 gen(3);
  std::vector<std::vector<std::int32_t>> inputs(5, std::vector<std::int32_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    inputs[0][static_cast<size_t>(i)] = static_cast<std::int32_t>(i);                          // sorted
    inputs[1][static_cast<size_t>(i)] = static_cast<std::int32_t>(n - i);                      // reversed
    inputs[2][static_cast<size_t>(i)] = 5;                                                      // all equal
    inputs[3][static_cast<size_t>(i)] = static_cast<std::int32_t>(i < n / 2 ? i : n - i);      // organ pipe
    inputs[4][static_cast<size_t>(i)] = static_cast<std::int32_t>(gen() % 1000);               // many repeats
  }
  for (auto& a : inputs) {
    std::vector<std::int32_t> expected = a;
    std::sort(expected.begin(), expected.end());
    MORKVAND_qsort_int(a.data(), n);
    EXPECT_EQ(a, expected);
  }
}

TEST(LeanSort, RowKeysCarryRealAndComplexValues) {
  // 45 keys are more than the 40 from which the quicksort starts to work, so both passes take
  // part. Each key k carries the pair (k, -k), which shows at once if the two halves are separated
  // or exchanged.
  std::vector<std::int32_t> keys(45);
  std::vector<double> pairs(90);
  for (int k = 0; k < 45; ++k) {
    keys[static_cast<size_t>(k)] = 44 - k;
    pairs[static_cast<size_t>(2 * k)] = 44 - k;
    pairs[static_cast<size_t>(2 * k + 1)] = -(44 - k);
  }
  // The last argument is the number of doubles that travel with a key, 2 for complex values. The
  // quicksort may leave short runs unsorted, so the insertion pass has to come second.
  vdx::core::qsrec_row_keys(keys.data(), pairs.data(), 45, 2);
  vdx::core::insertion_sort_row_keys(keys.data(), pairs.data(), 45, 2);
  for (int k = 0; k < 45; ++k) {
    EXPECT_EQ(keys[static_cast<size_t>(k)], k);
    EXPECT_EQ(pairs[static_cast<size_t>(2 * k)], k);
    EXPECT_EQ(pairs[static_cast<size_t>(2 * k + 1)], -k);
  }
}

// ---------------------------------------------------------------------------------------
// CSR matrix.

// A matrix built from rows of (column, value); owns its arrays.
MORKVAND_smat* make(std::uint32_t m, std::int32_t n, std::int32_t sym,
                    const std::vector<std::vector<std::pair<int, double>>>& rows) {
  // The rows are stored exactly as given, unsorted or with repeated columns, which some of the
  // tests below depend on.
  std::uint32_t nnz = 0;
  for (const auto& r : rows) nnz += static_cast<std::uint32_t>(r.size());
  MORKVAND_smat* A = MORKVAND_smat_new_nnz(m, n, nnz, sym);
  std::uint32_t k = 0;
  for (std::uint32_t i = 0; i < m; ++i) {
    for (const auto& [j, v] : rows[i]) {
      A->ja[k] = j;
      A->a[k] = v;
      ++k;
    }
    // The end of row i is also the start of the next, so an empty row repeats the previous value.
    // ia[0] is not written here: the loop relies on the constructor having set it to 0.
    A->ia[i + 1] = static_cast<std::int32_t>(k);
  }
  return A;
}

// Rows as (column, value) lists.
std::vector<std::vector<std::pair<int, double>>> rows_of(const MORKVAND_smat* A) {
  // A matrix without values is reported with 0.0 for each entry, so pattern-only results can be
  // read too.
  std::vector<std::vector<std::pair<int, double>>> r(A->m);
  for (std::uint32_t i = 0; i < A->m; ++i)
    for (int k = A->ia[i]; k < A->ia[i + 1]; ++k) r[i].push_back({A->ja[k], A->a ? A->a[k] : 0.0});
  return r;
}

std::vector<std::vector<int>> pattern_of(const MORKVAND_smat* A) {
  std::vector<std::vector<int>> r(A->m);
  for (std::uint32_t i = 0; i < A->m; ++i)
    for (int k = A->ia[i]; k < A->ia[i + 1]; ++k) r[i].push_back(A->ja[k]);
  return r;
}

using Rows = std::vector<std::vector<std::pair<int, double>>>;
using Pattern = std::vector<std::vector<int>>;

TEST(LeanSmat, FullStorageOfTheUpperTriangleWithMap) {
  MORKVAND_smat* A = make(3, 3, 1, {{{0, 1.0}, {2, 2.0}}, {{1, 3.0}}, {{2, 4.0}}});
  // Eight places are twice the four stored entries, enough even if each had a mirror.
  std::vector<std::int32_t> map(8, -1);
  MORKVAND_smat_to_full_structure(A, 1, map.data());
  EXPECT_EQ(A->nnz, 5u);
  EXPECT_EQ(A->sym, 0);
  EXPECT_EQ(rows_of(A), (Rows{{{0, 1.0}, {2, 2.0}}, {{1, 3.0}}, {{0, 2.0}, {2, 4.0}}}));
  // map[k] is the old position of the value at new position k. Position 3 is (2, 0), the mirror of
  // (0, 2), so it refers to old entry 1, and a caller can refresh the values through the map
  // alone.
  EXPECT_EQ(std::vector<std::int32_t>(map.begin(), map.begin() + 5), (std::vector<std::int32_t>{0, 1, 2, 1, 3}));
  EXPECT_EQ(MORKVAND_smat_is_consistent(A), 1);
  MORKVAND_smat_free(A);
}

TEST(LeanSmat, FullStorageMirrorsARowWhoseDiagonalIsMissing) {
  // Row 0 holds only (0, 1); the mirror (1, 0) must not be lost.
  MORKVAND_smat* A = make(3, 3, 1, {{{1, 5.0}}, {{1, 1.0}, {2, 6.0}}, {}});
  MORKVAND_smat* F = MORKVAND_smat_copy_full_structure(A, 1, nullptr);
  // Two off-diagonal entries are doubled and one diagonal entry is not, which makes 5. The missing
  // diagonals of rows 0 and 2 are not filled in.
  EXPECT_EQ(rows_of(F), (Rows{{{1, 5.0}}, {{0, 5.0}, {1, 1.0}, {2, 6.0}}, {{1, 6.0}}}));
  EXPECT_EQ(F->nnz, 5u);
  EXPECT_EQ(A->sym, 1);  // the source is unchanged
  EXPECT_EQ(A->nnz, 3u);
  MORKVAND_smat_free(F);
  MORKVAND_smat_free(A);
}

TEST(LeanSmat, ComplexSymmetricValuesAreMirroredWithoutConjugation) {
  MORKVAND_smat* A = smat_new_nnz_cpx(2, 2, 3, 1);
  const std::int32_t ia[3] = {0, 2, 3}, ja[3] = {0, 1, 1};
  // Complex values are stored as real and imaginary part in turn, so three entries take six
  // doubles. The mirror of 2 - 3i has to stay 2 - 3i; a Hermitian fill would give 2 + 3i.
  const double a[6] = {1, 1, 2, -3, 4, 0};
  std::copy(ia, ia + 3, A->ia);
  std::copy(ja, ja + 3, A->ja);
  std::copy(a, a + 6, A->a);
  smat_to_full_structure_cpx(A, 1, nullptr);
  EXPECT_EQ(A->is_complex, 1);
  ASSERT_EQ(A->nnz, 4u);
  EXPECT_EQ(pattern_of(A), (Pattern{{0, 1}, {0, 1}}));
  EXPECT_EQ(std::vector<double>(A->a, A->a + 8), (std::vector<double>{1, 1, 2, -3, 2, -3, 4, 0}));
  MORKVAND_smat* C = smat_copy_cpx(A);
  EXPECT_EQ(std::vector<double>(C->a, C->a + 8), std::vector<double>(A->a, A->a + 8));
  // The diagonal of a complex matrix needs two doubles per row.
  double d[4] = {9, 9, 9, 9};
  MORKVAND_smat_get_diag(C, d);
  EXPECT_EQ(std::vector<double>(d, d + 4), (std::vector<double>{1, 1, 4, 0}));
  MORKVAND_smat_free(C);
  MORKVAND_smat_free(A);
}

TEST(LeanSmat, WrappedArraysAreConvertedButNeverResizedOrFreed) {
  std::vector<std::int32_t> ia{1, 3, 4}, ja{1, 2, 2};
  std::vector<double> a{2.0, 1.0, 3.0};
  // The last argument is the index base of the arrays. With base 1, one is subtracted from each
  // pointer and column, and nnz follows from the last pointer, 4 - 1 = 3.
  MORKVAND_smat* W = MORKVAND_smat_new_from(2, 2, ia.data(), ja.data(), a.data(), 1, 1);
  EXPECT_EQ(W->nnz, 3u);
  EXPECT_EQ(ia, (std::vector<std::int32_t>{0, 2, 3}));  // converted in place
  EXPECT_EQ(ja, (std::vector<std::int32_t>{0, 1, 1}));
  // The full matrix has 4 entries and the caller's arrays hold only 3, so expanding in place would
  // write past their end.
  MORKVAND_smat_to_full_structure(W, 1, nullptr);  // works on private copies
  EXPECT_EQ(rows_of(W), (Rows{{{0, 2.0}, {1, 1.0}}, {{0, 1.0}, {1, 3.0}}}));
  EXPECT_EQ(ia, (std::vector<std::int32_t>{0, 2, 3}));
  MORKVAND_smat_to_fortran_indexing(W);
  EXPECT_EQ(W->ia[0], 1);
  MORKVAND_smat_to_c_indexing(W);
  MORKVAND_smat_free(W);
  EXPECT_EQ(a, (std::vector<double>{2.0, 1.0, 3.0}));
  // These row pointers start at 0: base 2 is refused as such, and base 1 does not fit the first
  // pointer.
  std::vector<std::int32_t> bad{0, 1};
  EXPECT_THROW(MORKVAND_smat_new_from(1, 1, bad.data(), ja.data(), a.data(), 0, 2), CheckFailure);
  EXPECT_THROW(MORKVAND_smat_new_from(1, 1, bad.data(), ja.data(), a.data(), 0, 1), CheckFailure);  // ia[0] != 1
  EXPECT_EQ(capture_fd(1, [] { MORKVAND_smat_free(nullptr); }), "Trying to free NULL matrix.\n");
}

TEST(LeanSmat, Checks) {
  // One 3 by 3 matrix and the expected answer of each check: row pointers, columns, diagonal, and
  // storage of the upper triangle only.
  struct Case {
    std::vector<std::int32_t> ia, ja;
    std::int32_t sym;
    int ia_ok, ja_ok, diag_ok, sym_ok;
  };
  // The checks are independent of each other. The unsorted row {1, 0} fails the column check, yet
  // its diagonal is still found. Column 0 in row 1 is fine for general storage and wrong only
  // because that case is marked symmetric.
  for (const Case& c : {Case{{0, 1, 2, 2}, {0, 1}, 0, 1, 1, 0, 1},        // empty last row passes ia
                        Case{{0, 0, 1, 2}, {1, 2}, 0, 0, 1, 0, 1},        // empty first row fails
                        Case{{0, 2, 1, 2}, {0, 1}, 0, 0, 0, 0, 1},        // decreasing last pointer
                        Case{{0, 1, 2, 3}, {0, 1, 3}, 0, 1, 0, 0, 1},     // last column beyond n
                        Case{{0, 2, 3, 4}, {1, 0, 1, 2}, 0, 1, 0, 1, 1},  // unsorted row
                        Case{{0, 1, 3, 4}, {0, 0, 1, 2}, 1, 1, 1, 1, 0},  // below the diagonal
                        Case{{0, 1, 2, 3}, {0, 1, 2}, 1, 1, 1, 1, 1}}) {
    std::vector<std::int32_t> ia = c.ia, ja = c.ja;
    std::vector<double> a(ja.size(), 1.0);
    MORKVAND_smat* A = MORKVAND_smat_new_from(3, 3, ia.data(), ja.data(), a.data(), c.sym, 0);
    A->nnz = static_cast<std::uint32_t>(c.ja.size());
    EXPECT_EQ(MORKVAND_smat_check_ia(A), c.ia_ok);
    EXPECT_EQ(MORKVAND_smat_check_ja(A), c.ja_ok);
    EXPECT_EQ(MORKVAND_smat_check_diagonal(A), c.diag_ok);
    EXPECT_EQ(MORKVAND_smat_check_symmetry(A), c.sym_ok);
    // The overall verdict is 1 only if all four checks pass, so a general matrix with a missing
    // diagonal entry counts as inconsistent too.
    EXPECT_EQ(MORKVAND_smat_is_consistent(A), c.ia_ok && c.ja_ok && c.diag_ok && c.sym_ok);
    MORKVAND_smat_free(A);
  }
}

TEST(LeanSmat, SymmetrizedPatternAndAdjacency) {
  MORKVAND_smat* A = make(2, 2, 0, {{{1, 1.0}}, {{1, 2.0}}});
  MORKVAND_smat_symmetrize_structure(A);
  // Entry (0, 1) gains its partner (1, 0). The diagonal (0, 0) is absent before and after, because
  // symmetrizing does not add it.
  EXPECT_EQ(pattern_of(A), (Pattern{{1}, {0, 1}}));
  EXPECT_EQ(A->a, nullptr);  // values no longer match
  MORKVAND_smat_free(A);

  // Adjacency of A + A^T without the diagonal for a 4x4 unsymmetric pattern.
  MORKVAND_smat* B = make(4, 4, 0, {{{0, 1}, {3, 1}}, {{1, 1}, {0, 1}}, {{2, 1}}, {{3, 1}, {1, 1}}});
  std::int32_t* xadj = nullptr;
  std::int32_t* adjncy = nullptr;
  MORKVAND_smat_build_adjacency(B, &xadj, &adjncy);
  // Node 0 is joined to 1 and 3, node 1 to 0 and 3, node 3 to 0 and 1. Node 2 has only its
  // diagonal, so its range is empty, 4 to 4. The neighbours come out sorted although rows 1 and 3
  // are not.
  EXPECT_EQ(std::vector<std::int32_t>(xadj, xadj + 5), (std::vector<std::int32_t>{0, 2, 4, 4, 6}));
  EXPECT_EQ(std::vector<std::int32_t>(adjncy, adjncy + 6), (std::vector<std::int32_t>{1, 3, 0, 3, 0, 1}));
  EXPECT_EQ(B->nnz, 7u);  // unchanged
  // The two adjacency arrays pass to the caller, who releases them with free and not with delete.
  std::free(xadj);
  std::free(adjncy);
  MORKVAND_smat_free(B);
}

TEST(LeanSmat, PermutedCopies) {
  // Symmetric with the reversing permutation: (0,1) stays (0,1), diagonals swap.
  MORKVAND_smat* S = make(2, 2, 1, {{{0, 1.0}, {1, 2.0}}, {{1, 3.0}}});
  std::int32_t rev[2] = {1, 0};
  MORKVAND_perm* p = MORKVAND_perm_new_from(2, rev);
  MORKVAND_smat* P = MORKVAND_smat_copy_permute(S, p, 1);
  EXPECT_EQ(P->sym, 1);
  // Entry (0, 1) would move to (1, 0), below the diagonal, so the symmetric copy stores it as (0,
  // 1) again; the diagonals 1 and 3 change places.
  EXPECT_EQ(rows_of(P), (Rows{{{0, 3.0}, {1, 2.0}}, {{1, 1.0}}}));
  MORKVAND_smat* Q = MORKVAND_smat_copy_permute(S, p, 0);
  EXPECT_EQ(Q->a, nullptr);
  EXPECT_EQ(pattern_of(Q), (Pattern{{0, 1}, {1}}));
  MORKVAND_smat_free(P);
  MORKVAND_smat_free(Q);
  MORKVAND_perm_free(p);
  MORKVAND_smat_free(S);

  // Random matrices against dense references: entry (i, j) moves to (p[i], p[j]).
  std::mt19937 gen(11);
  for (int trial = 0; trial < 30; ++trial) {
    // Sizes run from 1 to 9, and odd trials use symmetric storage.
    const int n = 1 + trial % 9;
    const bool sym = trial % 2 == 1;
    Rows rows(static_cast<size_t>(n));
    std::map<std::pair<int, int>, double> dense;
    for (int i = 0; i < n; ++i)
      for (int j = sym ? i : 0; j < n; ++j)
        if (i == j || gen() % 3 == 0) {
          // The diagonal is kept in each row because the consistency check below demands it.
          // Values lie between 1 and 100, so a lost entry cannot pass for a stored zero.
          const double v = 1 + static_cast<double>(gen() % 100);
          rows[static_cast<size_t>(i)].push_back({j, v});
          dense[{i, j}] = v;
          if (sym) dense[{j, i}] = v;
        }
    MORKVAND_smat* A = make(static_cast<std::uint32_t>(n), n, sym, rows);
    std::vector<std::int32_t> pd(static_cast<size_t>(n));
    std::iota(pd.begin(), pd.end(), 0);
    std::shuffle(pd.begin(), pd.end(), gen);
    MORKVAND_perm* perm = MORKVAND_perm_new_from(static_cast<std::uint32_t>(n), pd.data());
    MORKVAND_smat* R = MORKVAND_smat_copy_permute(A, perm, 1);
    EXPECT_EQ(MORKVAND_smat_is_consistent(R), 1);
    std::map<std::pair<int, int>, double> got;
    for (int i = 0; i < n; ++i)
      for (int k = R->ia[i]; k < R->ia[i + 1]; ++k) {
        got[{i, R->ja[k]}] = R->a[k];
        // Only the upper triangle is stored, so the mirrored key is added to make the result
        // comparable with the full reference.
        if (sym) got[{R->ja[k], i}] = R->a[k];
      }
    std::map<std::pair<int, int>, double> expected;
    for (const auto& [ij, v] : dense) expected[{pd[static_cast<size_t>(ij.first)], pd[static_cast<size_t>(ij.second)]}] = v;
    EXPECT_EQ(got, expected) << "trial " << trial;
    MORKVAND_smat_free(R);
    MORKVAND_perm_free(perm);
    MORKVAND_smat_free(A);
  }
  // Both rows would go to row 0, so the array is no permutation and the copy has to refuse it.
  std::int32_t bad[2] = {0, 0};
  MORKVAND_smat* A = make(2, 2, 0, {{{0, 1.0}}, {{1, 1.0}}});
  MORKVAND_perm* not_perm = MORKVAND_perm_new_from(2, bad);
  EXPECT_THROW(MORKVAND_smat_copy_permute(A, not_perm, 1), CheckFailure);
  MORKVAND_perm_free(not_perm);
  MORKVAND_smat_free(A);
}

TEST(LeanSmat, TransposeDiagonalLogCopyAndConstraintBlock) {
  MORKVAND_smat* A = make(2, 3, 0, {{{2, 1.0}}, {{0, 2.0}}});
  MORKVAND_smat* T = MORKVAND_smat_copy_trans(A);
  EXPECT_EQ(T->m, 3u);
  EXPECT_EQ(T->n, 2);
  // Entry (0, 2) moves to (2, 0) and (1, 0) to (0, 1). Column 1 of the source is empty and becomes
  // an empty row.
  EXPECT_EQ(rows_of(T), (Rows{{{1, 2.0}}, {}, {{0, 1.0}}}));
  MORKVAND_smat_trans(A);
  EXPECT_EQ(rows_of(A), rows_of(T));
  MORKVAND_smat_free(T);
  MORKVAND_smat_free(A);

  MORKVAND_smat* S = make(3, 3, 1, {{{0, -2.0}, {1, 0.0}, {2, 4.0}}, {{1, 1.0}}, {{2, -8.0}}});
  double d[3] = {7, 7, 7};
  MORKVAND_smat_get_diag(S, d);
  EXPECT_EQ(std::vector<double>(d, d + 3), (std::vector<double>{-2, 1, -8}));
  MORKVAND_smat* L = MORKVAND_smat_copy_log_to_full(S);
  EXPECT_EQ(L->sym, 0);
  const Rows lrows = rows_of(L);
  // Five stored entries and two mirrors make 7, less the zero and its mirror. The diagonal 1.0
  // stays although its logarithm is 0: entries are dropped by their original value. Negative
  // values enter by magnitude, so -8 gives log(8).
  ASSERT_EQ(L->nnz, 5u);  // the explicit zero and its mirror dropped
  EXPECT_EQ(pattern_of(L), (Pattern{{0, 2}, {1}, {0, 2}}));
  EXPECT_DOUBLE_EQ(lrows[2][0].second, std::log(4.0));
  EXPECT_DOUBLE_EQ(lrows[2][1].second, std::log(8.0));
  MORKVAND_smat_free(L);
  MORKVAND_smat_free(S);

  // Rows 0 and 1 hold their diagonal and one coupling entry, rows 2 and 3 a zero diagonal.
  MORKVAND_smat* K = make(4, 4, 1, {{{0, 1.0}, {2, 1.0}}, {{1, 1.0}, {3, 1.0}}, {{2, 0.0}}, {{3, 0.0}}});
  EXPECT_EQ(MORKVAND_smat_guess_constraint_size(K), 2u);
  // Rows 0 and 1 hold two values each, so position 4 is the diagonal of row 2. Row 3 still has a
  // zero diagonal, yet the guess falls to 0 and not to 1.
  K->a[4] = 1.0;  // row 2's diagonal no longer small
  EXPECT_EQ(MORKVAND_smat_guess_constraint_size(K), 0u);
  MORKVAND_smat_free(K);
}

TEST(LeanSmat, BlockSplit) {
  MORKVAND_smat* A = make(3, 3, 0, {{{0, 1}, {2, 2}}, {{1, 3}, {2, 4}}, {{0, 5}, {2, 6}}});
  MORKVAND_smat *F = nullptr, *FC = nullptr, *CF = nullptr, *C = nullptr;
  MORKVAND_smat_fc_split(A, 2, &F, &FC, &CF, &C);
  EXPECT_EQ(rows_of(F), (Rows{{{0, 1}}, {{1, 3}}}));
  // Columns behind the split are renumbered from 0, so column 2 of the source is column 0 here.
  EXPECT_EQ(rows_of(FC), (Rows{{{0, 2}}, {{0, 4}}}));
  EXPECT_EQ(rows_of(CF), (Rows{{{0, 5}}}));
  EXPECT_EQ(rows_of(C), (Rows{{{0, 6}}}));
  EXPECT_EQ(F->nnz + FC->nnz + CF->nnz + C->nnz, A->nnz);
  EXPECT_EQ(FC->n, 1);
  for (auto* B : {F, FC, CF, C}) MORKVAND_smat_free(B);
  MORKVAND_smat *F2 = nullptr, *FC2 = nullptr;
  // Null outputs are allowed for blocks that are not wanted. With one leading row, column 2
  // becomes 2 - 1 = 1 in the right-hand block.
  MORKVAND_smat_fc_split(A, 1, &F2, &FC2, nullptr, nullptr);
  EXPECT_EQ(rows_of(FC2), (Rows{{{1, 2}}}));
  MORKVAND_smat_free(F2);
  MORKVAND_smat_free(FC2);
  MORKVAND_smat_free(A);
}

TEST(LeanSmat, RowSortsScalingColumnIndexAndZeroDiagonals) {
  // 45 entries in descending column order, enough for the quicksort to act before the row is
  // finished. Each value is 100 plus its column, so a value that lost its column shows.
  Rows one(1);
  for (int k = 0; k < 45; ++k) one[0].push_back({44 - k, 100.0 + (44 - k)});
  MORKVAND_smat* A = make(1, 45, 0, one);
  MORKVAND_sort_row_qs(A, 0, 1);
  for (int k = 0; k < 45; ++k) {
    EXPECT_EQ(A->ja[k], k);
    EXPECT_EQ(A->a[k], 100.0 + k);
  }
  MORKVAND_smat_free(A);

  MORKVAND_smat* B = make(2, 2, 0, {{{1, 2.0}, {0, 1.0}}, {{0, 4.0}}});
  MORKVAND_sort_row_insert(B, 0, 1);
  EXPECT_EQ(rows_of(B), (Rows{{{0, 1.0}, {1, 2.0}}, {{0, 4.0}}}));
  const double u[2] = {2.0, 3.0}, v[2] = {10.0, 100.0};
  MORKVAND_smat_scale(B, u, v);
  // Each entry is multiplied by its row factor and its column factor: 2 * 2 * 100 = 400 at (0, 1)
  // and 4 * 3 * 10 = 120 at (1, 0).
  EXPECT_EQ(rows_of(B), (Rows{{{0, 20.0}, {1, 400.0}}, {{0, 120.0}}}));
  const double lu[2] = {0.0, std::log(0.5)}, lv[2] = {0.0, 0.0};
  MORKVAND_smat_scale_exp(B, lu, lv);
  // These factors are given as logarithms: exp(log(0.5)) * exp(0) halves 120 to 60.
  EXPECT_DOUBLE_EQ(B->a[2], 60.0);
  MORKVAND_smat_col_index* ci = MORKVAND_smat_col_index_new(B);
  EXPECT_EQ(std::vector<std::int32_t>(ci->col_start, ci->col_start + 3), (std::vector<std::int32_t>{0, 2, 3}));
  EXPECT_EQ(std::vector<std::int32_t>(ci->row, ci->row + 3), (std::vector<std::int32_t>{0, 1, 0}));
  // pos points back into the row-wise arrays: column 0 holds rows 0 and 1 at positions 0 and 2,
  // and column 1 holds row 0 at position 1. Values can so be reached by column without a copy.
  EXPECT_EQ(std::vector<std::int32_t>(ci->pos, ci->pos + 3), (std::vector<std::int32_t>{0, 2, 1}));
  MORKVAND_smat_col_index_free(ci);
  MORKVAND_smat_free(B);

  // 2x2 with the single entry (0, 1): both diagonals are filled in.
  MORKVAND_smat* Z = make(2, 2, 0, {{{1, 5.0}}, {}});
  MORKVAND_smat_insert_zero_diags(Z);
  EXPECT_EQ(rows_of(Z), (Rows{{{0, 0.0}, {1, 5.0}}, {{1, 0.0}}}));
  EXPECT_EQ(Z->nnz, 3u);
  MORKVAND_smat_free(Z);
  // Repeated columns are merged by adding.
  MORKVAND_smat* D = make(1, 2, 0, {{{1, 2.0}, {0, 1.0}, {1, 3.0}}});
  MORKVAND_smat_insert_zero_diags(D);
  // The two entries of column 1 add up to 2 + 3 = 5 and the row comes out sorted; the existing
  // diagonal 1.0 is kept.
  EXPECT_EQ(rows_of(D), (Rows{{{0, 1.0}, {1, 5.0}}}));
  MORKVAND_smat_free(D);
  const double x[3] = {1.0, -7.0, 3.0};
  EXPECT_EQ(MORKVAND_vec_inf_norm(x, 3), 7.0);
  EXPECT_EQ(MORKVAND_vec_inf_norm(x, 0), 0.0);
}

TEST(LeanSmat, SavedIajaaFileIsOneBased) {
  // mkstemp writes the chosen name into this array, so it cannot be a string constant. The
  // descriptor is closed because the writer is given the name.
  char name[] = "/tmp/vandrix-iajaa-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::int32_t ia[3] = {0, 2, 3}, ja[3] = {0, 1, 1};
  const double a[3] = {1.5, -2.0, 4.0};
  ASSERT_EQ(MORKVAND_smat_save_iajaa(name, 2, ia, ja, a), 1);
  std::ifstream in(name);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // One line each for the size and the entry count, then three row pointers, three columns and
  // three values.
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[0], "2");
  EXPECT_EQ(lines[1], "3");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.begin() + 8),
            (std::vector<std::string>{"1", "3", "4", "1", "2", "2"}));
  EXPECT_DOUBLE_EQ(std::stod(lines[9]), -2.0);
  // This variant keeps the indices zero-based, and without values it writes 1 for each entry.
  ASSERT_EQ(smat_save_iajaa_zero_index(name, 2, ia, ja, nullptr), 1);
  std::ifstream in2(name);
  std::vector<std::string> l2;
  for (std::string line; std::getline(in2, line);) l2.push_back(line);
  ASSERT_EQ(l2.size(), 11u);
  EXPECT_EQ(l2[2], "0");
  EXPECT_DOUBLE_EQ(std::stod(l2[10]), 1.0);
  // A symlink at the target is refused.
  const std::string link = std::string(name) + ".lnk";
  ASSERT_EQ(symlink(name, link.c_str()), 0);
  EXPECT_EQ(MORKVAND_smat_save_iajaa(link.c_str(), 2, ia, ja, a), 0);
  unlink(link.c_str());
  unlink(name);
  // A file that cannot be opened is reported by a return value of 0, not by an exception.
  EXPECT_EQ(MORKVAND_smat_save_iajaa("/nonexistent-dir/x", 2, ia, ja, a), 0);
}

}  // namespace
