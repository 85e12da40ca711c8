// Permutations and their cycles in the iterative library: the worked cases, records that
// hosts build themselves (two fields, no ownership flag), the messages and failed checks in
// the log, and the constructions against brute-force references.
#include "iterative/runtime/perm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "iterative/runtime/bitvec.h"
#include "iterative/runtime/mork_runtime.h"
#include "iterative/runtime/permcycle.h"
#include "iterative/records_fixture.h"
#include "support/alloc_injection.h"
#include "support/test_support.h"

namespace {

using vdx::test::capture_fd;
using vdx::test::expect_failure;

// The inherited fixture sets level 1, without which the library's error messages would not reach
// the log these tests search.
class MorkPerm : public vdx::test::MorkRecords {};

std::vector<std::int32_t> entries(const perm* p) { return {p->p, p->p + p->n}; }
std::vector<std::int32_t> elems_of(const permcycle* pc) { return {pc->elems, pc->elems + pc->n}; }
// There is one more start than there are cycles: cycle k occupies elems[start[k]] up to but not
// including elems[start[k + 1]], and the last start equals n. A record without cycles therefore
// still has the single entry 0.
std::vector<std::int32_t> starts_of(const permcycle* pc) { return {pc->start, pc->start + pc->ncycles + 1}; }

// Shuffles the identity, so the result is a valid permutation for every n. The generator comes by
// reference, so successive calls continue one seeded sequence instead of repeating it.
std::vector<std::int32_t> random_permutation(std::uint32_t n, std::mt19937& gen) {
  std::vector<std::int32_t> p(n);
  std::iota(p.begin(), p.end(), 0);
  std::shuffle(p.begin(), p.end(), gen);
  return p;
}

TEST_F(MorkPerm, ConsistencyReportsOutOfRangeEntriesAndRepeatsInTheLog) {
  struct Case {
    std::vector<std::int32_t> p;
    int result;
    std::vector<std::string> lines;
  };
  const std::string e = "[VANDRIX/ML]>> ERROR: ";
  // In the first case n is 4, so the 5 at position 3 is out of range, while positions 1 and 2 both
  // hold 2, and the report names the later position of the pair. The range and repeat checks both
  // run, so one bad record can log several lines.
  for (const Case& c : {
           Case{{0, 2, 2, 5},
                0,
                {e + "Permutation contains 1 out-of-range elements (first:  3 -> 5)\n",
                 e + "Permutation contains 1 multiple element pairs (first: 2 -> 2)\n",
                 e + "Permutation is inconsistent!\n"}},
           Case{{-1, 0, 0}, 0,
                {e + "Permutation contains 1 out-of-range elements (first:  0 -> -1)\n",
                 e + "Permutation contains 1 multiple element pairs (first: 0 -> -1)\n"}},
           Case{{3, 1, 2, 0}, 1, {}},
           Case{{}, 1, {}},
       }) {
    std::vector<std::int32_t> data = c.p;
    // Only n and the entry pointer are filled in, so the functions called on such a record must
    // not depend on anything else in it. The array is a copy because the record needs writable
    // entries; the case keeps the original to show that checking changes nothing.
    perm host{static_cast<std::uint32_t>(data.size()), data.data()};  // a host's own record
    EXPECT_EQ(perm_is_consistent(&host), c.result);
    const std::string text = take_log();
    // A consistent permutation must be silent. Its list of lines is empty, so the search loop
    // alone would accept any log text.
    if (c.lines.empty()) {
      EXPECT_EQ(text, "");
    }
    for (const std::string& line : c.lines) EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(data, c.p);
  }
}

TEST_F(MorkPerm, RangeIdentityAndInversionOfHostRecords) {
  std::int32_t none = 0;
  perm empty{0, &none};
  std::int32_t lo = 0, hi = 0;
  perm_range(&empty, &lo, &hi);
  // An empty record gives the starting values of a minimum and maximum search, so lo is greater
  // than hi. A caller that computes hi - lo has to handle n == 0 first.
  EXPECT_EQ(lo, INT32_MAX);
  EXPECT_EQ(hi, INT32_MIN);
  EXPECT_EQ(perm_is_ident(&empty), 1);

  // The range function accepts arbitrary values, including negatives and repeats; it does not need
  // a permutation.
  std::int32_t data[5] = {3, -2, 7, 0, 7};
  perm values{5, data};
  perm_range(&values, &lo, &hi);
  EXPECT_EQ(lo, -2);
  EXPECT_EQ(hi, 7);

  std::mt19937 gen(5);
  for (std::uint32_t n : {1u, 2u, 17u, 300u}) {
    std::vector<std::int32_t> p = random_permutation(n, gen);
    perm host{n, p.data()};
    // A null destination makes the function allocate the result, which then belongs to the caller
    // and goes to perm_free.
    perm* inv = perm_copy_invert(nullptr, &host);
    for (std::uint32_t i = 0; i < n; ++i) EXPECT_EQ(inv->p[p[i]], static_cast<std::int32_t>(i));
    perm* composed = perm_copy(nullptr, &host);
    // Each entry is replaced by inv at that entry. For p = {2, 0, 1} the inverse is {1, 2, 0}, and
    // the entries become inv[2] = 0, inv[0] = 1 and inv[1] = 2, the identity.
    perm_permute(composed, inv);  // inv[p[i]] = i
    EXPECT_EQ(perm_is_ident(composed), 1);
    perm_invert(inv);
    EXPECT_EQ(perm_equal(inv, &host), 1);
    perm_mirror(inv);
    // Inverting twice has restored p, so after mirroring, which reverses the order of the entries,
    // the first one is the old last one.
    EXPECT_EQ(inv->p[0], p[n - 1]);
    // perm_set fills the whole record with one value and returns it. All zeros is the identity
    // only when there is a single entry.
    EXPECT_EQ(perm_is_ident(perm_set(inv, 0)), n == 1 ? 1 : 0);
    perm_free(inv);
    perm_free(composed);
  }
}

// An entry that is no position: the value and n go to standard output, the condition to
// the log, the library's failure is raised, and the destination given is left as it was.
TEST_F(MorkPerm, InversionOfANonPermutationFailsWithItsCondition) {
  // Cast to unsigned, -1 becomes 4294967295, so the single comparison with n rejects negative
  // entries as well as those that are too large. The printed text still shows the entry as signed.
  std::int32_t data[4] = {0, -1, 2, 3};
  perm host{4, data};
  std::string out = capture_fd(1, [&] { expect_failure([&] { perm_copy_invert(nullptr, &host); }); });
  EXPECT_EQ(out, "-1 >= 4 ");
  EXPECT_NE(take_log().find("check \"((unsigned) src->p[i]) < (src->n)\" failed"), std::string::npos);
  // Inverting in place overwrites entries that are still to be read, so it works from a temporary
  // copy, the tmp_perm named in the condition. The output is captured only to keep it off the
  // test's own output.
  capture_fd(1, [&] { expect_failure([&] { perm_invert(&host); }); });
  EXPECT_NE(take_log().find("((unsigned int) tmp_perm->p[i]) < (perm->n)"), std::string::npos);
  EXPECT_EQ(std::vector<std::int32_t>(data, data + 4), (std::vector<std::int32_t>{0, -1, 2, 3}));

  // Sizes 3 and 4 break all three conditions. Permuting and comparing need equal sizes, while the
  // copy only demands a destination at least as large as the source.
  perm* three = perm_new(3);
  EXPECT_NE(expect_failure([&] { perm_permute(three, &host); }).find("p1->n == p2->n"), std::string::npos);
  EXPECT_NE(expect_failure([&] { perm_equal(three, &host); }).find("perm1->n == perm2->n"), std::string::npos);
  EXPECT_NE(expect_failure([&] { perm_copy(three, &host); }).find("dst->n >= src->n"), std::string::npos);
  perm_free(three);
}

TEST_F(MorkPerm, BuildPermutationListsThePartsInOrder) {
  // Positions 1 and 3 belong to part 0 and positions 0 and 2 to part 1, so the array of part
  // numbers is overwritten with {1, 3, 0, 2}. The starts {0, 2, 4} delimit the parts. The start
  // array is allocated by the call and released by the caller with _mork_free.
  std::int32_t parts[4] = {1, 0, 1, 0};
  perm part{4, parts};
  std::int32_t* start = nullptr;
  build_permutation(2, &part, &start);
  EXPECT_EQ(std::vector<std::int32_t>(parts, parts + 4), (std::vector<std::int32_t>{1, 3, 0, 2}));
  EXPECT_EQ(std::vector<std::int32_t>(start, start + 3), (std::vector<std::int32_t>{0, 2, 4}));
  _mork_free(start);

  // Against a stable partition by part number, with empty parts.
  std::mt19937 gen(11);
  for (std::int32_t nparts : {1, 3, 9}) {
    std::vector<std::int32_t> p(257);
    // The second modulus keeps the highest part empty when nparts is above 1: for 3 parts the
    // values are only 0 and 1. The maximum with 1 avoids a modulus of zero for a single part.
    for (auto& x : p) x = static_cast<std::int32_t>(gen() % static_cast<unsigned>(nparts)) % std::max(1, nparts - 1);
    std::vector<std::int32_t> expected(p.size());
    std::iota(expected.begin(), expected.end(), 0);
    std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) { return p[a] < p[b]; });
    std::vector<std::int32_t> first(static_cast<std::size_t>(nparts) + 1, 0);
    // Counts go one slot to the right so that the running sum turns them directly into starts.
    // Part sizes 2 and 2 are counted as {0, 2, 2} and sum to {0, 2, 4}.
    for (std::int32_t x : p) ++first[static_cast<std::size_t>(x) + 1];
    std::partial_sum(first.begin(), first.end(), first.begin());
    perm rec{static_cast<std::uint32_t>(p.size()), p.data()};
    build_permutation(nparts, &rec, &start);
    EXPECT_EQ(p, expected) << nparts;
    EXPECT_EQ(std::vector<std::int32_t>(start, start + nparts + 1), first) << nparts;
    _mork_free(start);
  }

  // A part number out of range is refused before anything is written.
  std::int32_t bad[3] = {0, 2, 1};
  // With two parts only 0 and 1 are valid, so the 2 in the middle is refused although the entry
  // before it is fine.
  perm bad_part{3, bad};
  EXPECT_NE(expect_failure([&] { build_permutation(2, &bad_part, &start); }).find("part->p[i] < nparts"),
            std::string::npos);
  EXPECT_EQ(bad[1], 2);
}

TEST_F(MorkPerm, CondensingBlockedPermutations) {
  struct Case {
    std::vector<std::int32_t> blocked;
    std::uint32_t bs;
    std::vector<std::int32_t> condensed;  // empty: refused
    const char* text;                     // in the log or the failure
  };
  // In the first case entries 2 and 3 form block 1 and entries 0 and 1 form block 0, hence {1, 0}.
  // {2, 0, 3, 1} fails because the 2 that opens the first block must be followed by 3. Three
  // entries cannot be divided into blocks of two, and a block size of 0 is refused as well.
  for (const Case& c : {
           Case{{2, 3, 0, 1}, 2, {1, 0}, ""},
           Case{{3, 4, 5, 0, 1, 2}, 3, {1, 0}, ""},
           Case{{2, 0, 1}, 1, {2, 0, 1}, ""},
           Case{{2, 0, 3, 1}, 2, {}, "perm is not really blocked."},
           Case{{0, 1, 2}, 2, {}, "po->n * bs == pi->n"},
           Case{{0, 1}, 0, {}, "bs >= 1"},
       }) {
    std::vector<std::int32_t> data = c.blocked;
    perm in{static_cast<std::uint32_t>(data.size()), data.data()};
    if (!c.condensed.empty()) {
      perm* out = perm_copy_condense(&in, c.bs);
      EXPECT_EQ(entries(out), c.condensed);
      perm_free(out);
      continue;
    }
    const std::string what = expect_failure([&] { perm_copy_condense(&in, c.bs); });
    // Some refusals explain themselves in the failure text and others in the log, so both are
    // searched together.
    EXPECT_NE((what + take_log()).find(c.text), std::string::npos) << what;
  }
}

// The worked decompositions and splits, and the round trip back to the permutation.
TEST_F(MorkPerm, CycleDecompositionAndSplitIntoPairs) {
  struct Case {
    std::vector<std::int32_t> p;
    std::vector<std::int32_t> elems, starts;              // permcycle_new_from
    std::vector<std::int32_t> split_elems, split_starts;  // permcycle_split_2
    std::string printed;
  };
  // A cycle starts at the lowest index not yet visited and follows the entries: {2, 0, 1, 3} goes
  // 0, 2, 1, then 3 alone. Splitting keeps the element order and only adds starts. An odd cycle
  // gives up its first element as a single, so (0 2 1) becomes (0) (2 1), while an even one is cut
  // into pairs from its beginning.
  for (const Case& c : {
           Case{{2, 0, 1, 3}, {0, 2, 1, 3}, {0, 3, 4}, {0, 2, 1, 3}, {0, 1, 3, 4}, "(0 2 1) (3) \n"},
           Case{{1, 2, 3, 0}, {0, 1, 2, 3}, {0, 4}, {0, 1, 2, 3}, {0, 2, 4}, "(0 1 2 3) \n"},
           Case{{1, 2, 3, 4, 0}, {0, 1, 2, 3, 4}, {0, 5}, {0, 1, 2, 3, 4}, {0, 1, 3, 5}, "(0 1 2 3 4) \n"},
           Case{{}, {}, {0}, {}, {0}, "\n"},
       }) {
    std::vector<std::int32_t> data = c.p;
    perm host{static_cast<std::uint32_t>(data.size()), data.data()};
    permcycle* pc = permcycle_new_from(&host);
    EXPECT_EQ(elems_of(pc), c.elems);
    EXPECT_EQ(starts_of(pc), c.starts);
    EXPECT_EQ(capture_fd(1, [&] { permcycle_print(pc); }), c.printed);
    permcycle* split = permcycle_split_2(pc);
    EXPECT_EQ(elems_of(split), c.split_elems);
    EXPECT_EQ(starts_of(split), c.split_starts);
    // The round trip uses the unsplit cycles, because splitting discards the links between pairs
    // and the original permutation could not be rebuilt from them.
    perm* back = permcycle_to_new_perm(pc);
    EXPECT_EQ(entries(back), c.p);
    perm_free(back);
    permcycle_free(split);
    permcycle_free(pc);
  }

  std::mt19937 gen(3);
  for (std::uint32_t n : {1u, 64u, 1000u}) {
    std::vector<std::int32_t> p = random_permutation(n, gen);
    perm host{n, p.data()};
    permcycle* pc = permcycle_new_from(&host);
    perm* back = permcycle_to_new_perm(pc);
    EXPECT_EQ(entries(back), p);
    permcycle* split = permcycle_split_2(pc);
    // Only the lengths are checked for random input: whatever the cycle lengths were, nothing
    // longer than a pair may remain.
    for (std::int32_t k = 0; k < split->ncycles; ++k) {
      const std::int32_t len = split->start[k + 1] - split->start[k];
      EXPECT_TRUE(len == 1 || len == 2);
    }
    perm_free(back);
    permcycle_free(split);
    permcycle_free(pc);
  }
}

TEST_F(MorkPerm, CyclesOfANonPermutationAreReportedAndRefused) {
  // Positions 0 and 3 both lead to 1, and nothing leads back to 0. Following the entries from 0
  // gives 1, 2, 3, 1, 2, 3 without end, which is why consistency must be checked before any cycle
  // is walked.
  std::int32_t data[4] = {1, 2, 3, 1};
  perm host{4, data};
  expect_failure([&] { permcycle_new_from(&host); });
  const std::string text = take_log();
  EXPECT_NE(text.find("Permutation contains 1 multiple element pairs"), std::string::npos) << text;
  EXPECT_NE(text.find("perm_is_consistent(perm)"), std::string::npos) << text;
}

// The 2-cycles of a split matching become pairs of the map, the 1-cycles marks; a record
// with a longer cycle is refused before anything is written.
TEST_F(MorkPerm, TwoCyclesMapToPartnersAndOneCyclesToMarks) {
  std::int32_t matching[6] = {3, 1, 4, 0, 5, 2};  // (0 3) (1) (2 4 5)
  perm host{6, matching};
  permcycle* pc = permcycle_new_from(&host);
  permcycle* split = permcycle_split_2(pc);  // (0 3) (1) (2) (4 5)
  // The value -1 stands for no partner, and the mapping writes only the entries that belong to
  // pairs, so the map must be filled beforehand.
  perm* map = perm_set(perm_new(6), -1);
  bitvec* marks = bitvec_new(6);
  permcycle_map_2_cycles(split, map, marks);
  // The pairs are entered in both directions: 0 with 3 and 4 with 5. Elements 1 and 2 are single,
  // so they keep -1 in the map and set bits 1 and 2 of the marks.
  EXPECT_EQ(entries(map), (std::vector<std::int32_t>{3, -1, -1, 0, 5, 4}));
  EXPECT_EQ(marks->words[0], (1u << 1) | (1u << 2));

  // Back to the initial state, so that anything written by the refused calls below would be
  // visible.
  perm_set(map, -1);
  bitvec_clear(marks);
  // The unsplit record still holds the cycle (2 4 5) of length 3. The pair (0 3) comes before it,
  // so map->p[0] would already be 3 if the lengths were checked only while writing.
  EXPECT_NE(expect_failure([&] { permcycle_map_2_cycles(pc, map, marks); }).find("cycle length 1 or 2"),
            std::string::npos);
  EXPECT_EQ(perm_is_ident(map), 0);
  EXPECT_EQ(map->p[0], -1);
  EXPECT_EQ(bitvec_is_zero(marks), 1);
  expect_failure([&] { permcycle_map_2_cycles(split, nullptr, marks); });
  // Marks for a single element do not match the six elements of the cycles, and this too is
  // refused before the map is touched.
  bitvec* small = bitvec_new(1);
  expect_failure([&] { permcycle_map_2_cycles(split, map, small); });
  EXPECT_EQ(map->p[0], -1);

  // The histogram goes to the log as a statistics message, not to standard output. It is searched
  // for rather than compared, because the failures above have left their own lines in the same
  // log.
  permcycle_print_hist(pc);
  EXPECT_NE(log().find("[VANDRIX/ML]>> Cycle lengths:  (len 1: 1) (len 2: 1) (len 3: 1) \n"), std::string::npos)
      << log();
  bitvec_release(small);
  bitvec_release(marks);
  perm_free(map);
  permcycle_free(split);
  permcycle_free(pc);
}

// A record the library made is freed with its entries; one over the caller's array is freed
// as a record alone; the shared record keeps the two fields at its start.
TEST_F(MorkPerm, OwnershipOfLibraryAndHostRecords) {
  // The temporary vector is gone when this statement ends, so the record has to hold a copy of the
  // entries by then.
  perm* made = perm_new_copy_from(3, std::vector<std::int32_t>{2, 1, 0}.data());
  auto* shared = static_cast<vdx::core::PermRecord*>(made);
  // Compares the addresses as void pointers, since comparing typed pointers would apply the base
  // conversion and hide an offset between the record and its shared part.
  EXPECT_EQ(static_cast<void*>(shared), static_cast<void*>(made));
  perm_free(made);
  perm_free(nullptr);

  std::int32_t data[2] = {1, 0};
  perm* wrapped = perm_new_from(2, data);
  perm_invert(wrapped);
  // Releases the record alone, because its entries live in the local array and must not be passed
  // to an allocator. The inversion before it worked directly on that array, and {1, 0} is its own
  // inverse.
  _mork_free(wrapped);
  EXPECT_EQ(data[0], 1);

  // A refused allocation reaches the entry guard as a memory error, and the next call works.
  perm* none = nullptr;
  {
    vdx::test::InjectedAllocationFailure fail(vdx::test::InjectionMode::from_k_on, 1);
    EXPECT_EQ(vdx::mork::run_guarded([&] { none = perm_new(10); }), -2);
  }
  EXPECT_EQ(none, nullptr);
  EXPECT_NE(log().find("ERROR during "), std::string::npos) << log();
  // The injection ended with its scope, so the same call now gets its memory and returns 0, which
  // shows that the refusal left no lasting state behind.
  EXPECT_EQ(vdx::mork::run_guarded([&] { none = perm_new(10); }), 0);
  perm_free(none);
}

}  // namespace
