// Symmetric matching with 2x2 pivot blocks and the orderings of the condensed graph:
// hand-checkable first orders (1-, 2-, 3- and 4-cycles, small and large diagonals), the whole
// matching on a tiny matrix with an exactly known result, the invariants of the result on
// saddle-point matrices of the collection and generated ones for every ordering choice
// (order a bijection, blocks adjacent and entries of A, pairs disjoint and covering, domain
// ranges in final positions), the padded 2x2 pattern and refused input.
#include "analysis/symmetric_matching.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "analysis/condensed_ordering.h"
#include "analysis/matching.h"
#include "support/generators.h"
#include "support/test_support.h"

namespace {

using vdx::analysis::SymmetricMatchingContext;
using vdx::test::CsrMatrix;

// A 0-based upper-triangle matrix.
struct Upper {
  // The one-element `ia` lets a builder append row ends by `push_back`, as general_from_dense
  // does; from_entries and from_csr replace it with a full array. Row i occupies `ia[i]` up to but
  // not including `ia[i + 1]`.
  int n = 0;
  std::vector<int> ia{0}, ja;
  std::vector<double> a;
};

// Sorting by (row, column) makes the append order agree with the row pointers and leaves columns
// ascending, which has_entry relies on. Rows are counted one slot to the right, then summed:
// entries (0,0), (0,1), (2,2) with n = 3 give counts 0,2,0,1 and pointers 0,2,2,3. Repeated
// positions are kept as separate entries, so callers must merge them first.
Upper from_entries(int n, std::vector<std::pair<std::pair<int, int>, double>> e) {
  std::sort(e.begin(), e.end());
  Upper u;
  u.n = n;
  u.ia.assign(n + 1, 0);
  for (const auto& [ij, v] : e) {
    ++u.ia[ij.first + 1];
    u.ja.push_back(ij.second);
    u.a.push_back(v);
  }
  for (int i = 0; i < n; ++i) u.ia[i + 1] += u.ia[i];
  return u;
}

// The generators and the reader deliver 1-based pointers and columns; both are shifted down by one
// here, while the values are taken over unchanged.
Upper from_csr(const CsrMatrix& m) {
  Upper u;
  u.n = m.n;
  u.ia.resize(m.ia.size());
  for (std::size_t i = 0; i < m.ia.size(); ++i) u.ia[i] = m.ia[i] - 1;
  for (int c : m.ja) u.ja.push_back(c - 1);
  u.a = m.values;
  return u;
}

// Only the upper triangle is stored, so (i, j) with i > j is looked up as (j, i). The binary
// search needs ascending columns within each row.
bool has_entry(const Upper& u, int i, int j) {
  if (i > j) std::swap(i, j);
  return std::binary_search(u.ja.begin() + u.ia[i], u.ja.begin() + u.ia[i + 1], j);
}

// The maximum-product matching of the full-storage expansion.
std::vector<int> full_matching(const Upper& u) {
  // Each off-diagonal entry is mirrored into its partner row, while a diagonal entry is added
  // once. Rows receive mirrored entries in the order of the source rows, so they are sorted again
  // before being written out as CSR.
  std::vector<std::vector<std::pair<int, double>>> rows(u.n);
  for (int i = 0; i < u.n; ++i)
    for (int p = u.ia[i]; p < u.ia[i + 1]; ++p) {
      rows[i].push_back({u.ja[p], u.a[p]});
      if (u.ja[p] != i) rows[u.ja[p]].push_back({i, u.a[p]});
    }
  std::vector<int> ia{0}, ja;
  std::vector<double> a;
  for (auto& r : rows) {
    std::sort(r.begin(), r.end());
    for (const auto& [c, v] : r) {
      ja.push_back(c);
      a.push_back(v);
    }
    ia.push_back(static_cast<int>(ja.size()));
  }
  std::vector<int> perm(u.n);
  std::vector<double> uu(u.n), vv(u.n);
  // A failed expectation does not end the function: the test is marked as failed and `perm` is
  // returned with whatever it holds.
  EXPECT_EQ(mps_vandrix(0, 0, 0, u.n, ia.data(), ja.data(), a.data(), perm.data(), uu.data(), vv.data(), 0), 0);
  return perm;
}

// Copies the marks into a plain vector so that they can be compared with literals and outlive the
// bit vector. The checks compare with 1, so a set bit has to read back as exactly 1.
std::vector<char> bits(const MORKVAND_bitvec* b) {
  std::vector<char> r(b->size);
  for (std::uint32_t k = 0; k < b->size; ++k) r[k] = static_cast<char>(MORKVAND_bitvec_is_set(b, k));
  return r;
}

// Everything a test inspects after a run, held by value, so nothing here depends on the context or
// the bit vector that run() releases.
struct Result {
  int status = 0;
  std::vector<int> order, ddist, sepmark;
  std::vector<char> one;
  int ndomains = 0;
};

// `matching` is taken by value because the routine overwrites it in place: it goes in as the
// matching and comes out as the final order. The caller's vector stays usable for the next choice.
Result run(const Upper& u, std::vector<int> matching, int choice, int nparts = 1, int domains = 1) {
  Result r;
  MORKVAND_bitvec* marks = MORKVAND_bitvec_new(static_cast<std::uint32_t>(u.n));
  // The -7 fill is a value no valid range contains, so a test can tell untouched entries from
  // written ones. The capacity is at least 32 integers, or one (first, last) pair for each of
  // `nparts` when that is larger.
  r.ddist.assign(std::max(32, 2 * nparts), -7);
  r.sepmark.assign(u.n + 2, -7);
  SymmetricMatchingContext ctx;
  ctx.n = u.n;
  ctx.ia = u.ia.data();
  ctx.ja = u.ja.data();
  ctx.a = u.a.data();
  ctx.choice = choice;
  ctx.nparts = nparts;
  ctx.matching = matching.data();
  ctx.marks = marks;
  ctx.ddist = r.ddist.data();
  ctx.ddist_capacity = static_cast<int>(r.ddist.size());
  ctx.domains = domains;
  ctx.sepmark = r.sepmark.data();
  r.status = MORKVAND_mps_sym_vandrix(ctx);
  // Must follow the call, since only then does the buffer hold the order. After a refusal it still
  // holds the input, which the refusal test checks.
  r.order = matching;
  r.one = bits(marks);
  r.ndomains = ctx.ndomains;
  MORKVAND_bitvec_free(marks);
  return r;
}

// The result's invariants: order a bijection; every clear mark k starts a block (k, k+1)
// that is an entry of A, blocks and 1x1 positions disjoint and covering 0..n-1; domain
// ranges inside 0..n-1, increasing, never cutting a block.
int check_result(const Upper& u, const Result& r) {
  EXPECT_EQ(r.status, vdx::analysis::kSymMatchOk);
  std::vector<int> seen(u.n, 0);
  for (int i : r.order) {
    EXPECT_TRUE(i >= 0 && i < u.n);
    if (i >= 0 && i < u.n) ++seen[i];
  }
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int s) { return s == 1; }));
  std::vector<int> block_of(u.n, -1);
  int blocks = 0, covered = 0;
  for (int k = 0; k < u.n;) {
    if (r.one[k]) {
      ++covered;
      ++k;
      continue;
    }
    EXPECT_LT(k + 1, u.n);
    // Stops before reading past the end of the marks. The coverage count then stays short of n, so
    // the check after the loop fails as well.
    if (k + 1 >= u.n) break;
    // Both positions of a block carry a clear mark. With marks 1,0,0,1 the walk takes position 0
    // alone, then 1 and 2 as a block, then 3 alone.
    EXPECT_FALSE(r.one[k + 1]) << "second position of a block at " << k + 1;
    EXPECT_TRUE(has_entry(u, r.order[k], r.order[k + 1])) << r.order[k] << "," << r.order[k + 1];
    block_of[k] = block_of[k + 1] = blocks++;
    covered += 2;
    k += 2;
  }
  EXPECT_EQ(covered, u.n);
  EXPECT_GE(r.ndomains, 1);
  int prev_last = -1;
  for (int d = 0; d < r.ndomains; ++d) {
    const int first = r.ddist[2 * d], last = r.ddist[2 * d + 1];
    // `first > prev_last` rules out overlap but allows gaps between consecutive ranges, since
    // separators need not belong to a domain.
    EXPECT_TRUE(first > prev_last && first <= last && last < u.n) << first << " " << last;
    if (first > 0 && first < u.n) {
      // Positions outside blocks hold -1, so the sign is tested first; otherwise two neighbouring
      // 1x1 pivots would compare equal and look like a block that was cut.
      EXPECT_TRUE(block_of[first] < 0 || block_of[first] != block_of[first - 1]);
    }
    if (last >= 0 && last + 1 < u.n) {
      EXPECT_TRUE(block_of[last] < 0 || block_of[last] != block_of[last + 1]);
    }
    prev_last = last;
  }
  return blocks;
}

// ---------------------------------------------------------------------------------------
// First order from the cycles.
struct FirstOrderCase {
  // One hand-computed case: `matching[i]` is the index that i is matched to, and `order` and `one`
  // are the expected permutation and marks by position.
  const char* name;
  int n;
  std::vector<int> matching;
  std::vector<double> diagonal;  // 0 means no stored diagonal entry
  std::vector<int> order;
  std::vector<char> one;
};

// Builds the smallest matrix that supports the given matching: the nonzero diagonals plus one
// entry of value 5 for each matched pair, folded into the upper triangle.
Upper diagonal_plus_cycles(const FirstOrderCase& c) {
  std::vector<std::pair<std::pair<int, int>, double>> e;
  for (int i = 0; i < c.n; ++i) {
    if (c.diagonal[i] != 0) e.push_back({{i, i}, c.diagonal[i]});
    const int j = c.matching[i];
    if (j != i) e.push_back({{std::min(i, j), std::max(i, j)}, 5.0});
  }
  // A 2-cycle produces its entry twice: matching {1, 0} pushes (0, 1) for i = 0 and again for i =
  // 1. `unique` removes only neighbours, so the sort has to come first, and it compares positions
  // alone.
  std::sort(e.begin(), e.end());
  e.erase(std::unique(e.begin(), e.end(), [](auto& x, auto& y) { return x.first == y.first; }), e.end());
  return from_entries(c.n, e);
}

TEST(SymmetricMatchingFirstOrder, CyclesGivePairsAndMarks) {
  const std::vector<FirstOrderCase> cases = {
      {"identity", 3, {0, 1, 2}, {1, 0, 2}, {0, 1, 2}, {1, 1, 1}},
      // 2-cycle (1, 4) with one tiny diagonal: a block; 3-cycle (2, 5, 3): 2 goes last, the
      // pair (5, 3) has two large diagonals and stays two 1x1 pivots.
      {"two_and_three", 6, {0, 4, 5, 2, 1, 3}, {1, 1, 3, 3, 1e-9, 2}, {0, 1, 4, 5, 3, 2}, {1, 0, 0, 1, 1, 1}},
      {"two_cycle_both_large", 2, {1, 0}, {1, 1}, {0, 1}, {1, 1}},
      {"two_cycle_missing_diagonal", 2, {1, 0}, {0, 1}, {0, 1}, {0, 0}},
      {"four_cycle", 4, {1, 2, 3, 0}, {0, 0, 0, 0}, {0, 1, 2, 3}, {0, 0, 0, 0}},
      // two odd cycles: their first elements take n-1 and then n-2.
      {"two_odd_cycles", 6, {1, 2, 0, 4, 5, 3}, {0, 0, 0, 0, 0, 0}, {1, 2, 4, 5, 3, 0}, {0, 0, 0, 0, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Upper u = diagonal_plus_cycles(c);
    // Starting from -1 makes a position that was never written show up as a mismatch.
    std::vector<int> order(c.n, -1);
    MORKVAND_bitvec* marks = MORKVAND_bitvec_new(c.n);
    EXPECT_EQ(vdx::analysis::MORKVAND_reordering_matching_sym2x2(c.n, u.ia.data(), u.ja.data(), u.a.data(),
                                                                 c.matching.data(), order.data(), marks),
              vdx::analysis::kSymMatchOk);
    EXPECT_EQ(order, c.order);
    EXPECT_EQ(bits(marks), c.one);
    MORKVAND_bitvec_free(marks);
  }
}

// The whole matching on the six-index example: the condensed graph has 5 nodes (< 9), so
// the dissection choice leaves it in order and the result is exactly the first order, with
// one domain (0, 5) closed by (6, 6).
TEST(SymmetricMatching, TinyExampleWithDissectionChoiceKeepsTheFirstOrder) {
  const FirstOrderCase c{"", 6, {0, 4, 5, 2, 1, 3}, {1, 1, 3, 3, 1e-9, 2}, {}, {}};
  const Upper u = diagonal_plus_cycles(c);
  // Choices 2 and 3 are the dissection ones. One block plus four single pivots gives the five
  // condensed nodes, so both must return the same untouched order.
  for (int choice : {2, 3}) {
    SCOPED_TRACE(choice);
    const Result r = run(u, c.matching, choice, 2, 2);
    ASSERT_EQ(r.status, 1);
    EXPECT_EQ(r.order, (std::vector<int>{0, 1, 4, 5, 3, 2}));
    EXPECT_EQ(r.one, (std::vector<char>{1, 0, 0, 1, 1, 1}));
    EXPECT_EQ(r.ndomains, 1);
    EXPECT_EQ(std::vector<int>(r.ddist.begin(), r.ddist.begin() + 4), (std::vector<int>{0, 5, 6, 6}));
    // With a single domain there is no separator, so the mark of each of the six positions is 0.
    // The two extra slots that run() allocates are not looked at.
    for (int k = 0; k < 6; ++k) EXPECT_EQ(r.sepmark[k], 0);
    check_result(u, r);
  }
}

// An identity matching consists of 1-cycles only, so there is nothing to pair, whichever ordering
// follows. The order itself may still change, which is why it is checked for being a bijection and
// not for its values.
TEST(SymmetricMatching, IdentityMatchingGivesOnlyOneByOnePivotsForEveryChoice) {
  const Upper u = from_csr(vdx::test::laplacian_2d(6, 5, vdx::test::Storage::upper));
  std::vector<int> identity(u.n);
  for (int i = 0; i < u.n; ++i) identity[i] = i;
  for (int choice = 0; choice <= 4; ++choice) {
    SCOPED_TRACE(choice);
    const Result r = run(u, identity, choice, 2);
    EXPECT_EQ(check_result(u, r), 0);
    EXPECT_TRUE(std::all_of(r.one.begin(), r.one.end(), [](char b) { return b == 1; }));
  }
}

// ---------------------------------------------------------------------------------------
// Saddle-point matrices: the invariants for every ordering choice and two domain requests.
Upper load(const std::string& name) {
  return from_csr(vdx::test::read_matrix_market(vdx::test::matrix_path(name + ".mtx"), true));
}

class SymmetricMatchingKkt : public ::testing::TestWithParam<std::string> {};

TEST_P(SymmetricMatchingKkt, BlocksAreAdjacentEntriesAndTheOrderIsABijection) {
  const std::string name = GetParam();
  // "generated" is not a file name: it selects a generated saddle-point matrix, while other
  // parameters are read from the collection.
  const Upper u = name == "generated" ? from_csr(vdx::test::kkt_saddle_point(60, 40, 7, 0.0, vdx::test::Storage::upper))
                                      : load(name);
  const std::vector<int> matching = full_matching(u);
  // Every 2-cycle of the matching whose diagonals are not both large must come out as a block.
  std::vector<std::pair<int, int>> small_two_cycles;
  // Columns ascend and only the upper triangle is stored, so a diagonal entry can only be the
  // first one of its row. An empty row or a first column other than i means a missing diagonal,
  // which counts as 0.
  auto diag = [&](int i) { return (u.ia[i] < u.ia[i + 1] && u.ja[u.ia[i]] == i) ? std::fabs(u.a[u.ia[i]]) : 0.0; };
  for (int j = 0; j < u.n; ++j) {
    const int i = matching[j];
    // `i > j` records each 2-cycle once and skips fixed points. Diagonals of 1 and 1e-9 qualify,
    // because one of them is not above 1e-8; two diagonals of 1 do not, since such a pair may be
    // split into two 1x1 pivots.
    if (i > j && matching[i] == j && !(diag(i) > 1e-8 && diag(j) > 1e-8)) small_two_cycles.push_back({j, i});
  }
  for (int choice = 0; choice <= 4; ++choice)
    for (int nparts : {1, 4}) {
      SCOPED_TRACE("choice " + std::to_string(choice) + " nparts " + std::to_string(nparts));
      // The same number serves as part count and as requested domains, so the dissection choices
      // are exercised with one domain and with four.
      const Result r = run(u, matching, choice, nparts, nparts);
      const int blocks = check_result(u, r);
      // The quasi-definite sqd matrices have no small diagonal: no blocks there.
      if (name == "tumorAntiAngiogenesis_2" || name == "generated") {
        EXPECT_GT(blocks, 0);
      }
      // Only a lower bound, because longer cycles also contribute blocks: a 4-cycle without
      // diagonals gives two.
      EXPECT_GE(blocks, static_cast<int>(small_two_cycles.size()));
      std::vector<int> pos(u.n);
      for (int k = 0; k < u.n; ++k) pos[r.order[k]] = k;
      for (const auto& [x, y] : small_two_cycles) {
        // `pos` is the inverse of the order, so the smaller position is where the block starts.
        // Adjacency alone would not be enough: two neighbouring 1x1 pivots pass it too, hence the
        // test of the mark.
        const int k = std::min(pos[x], pos[y]);
        EXPECT_EQ(std::abs(pos[x] - pos[y]), 1);
        EXPECT_FALSE(r.one[k]);
      }
      // Choices other than the dissection ones produce no splitting, so they report a single
      // domain even when four were requested.
      if (choice != 2 && choice != 3) {
        EXPECT_EQ(r.ndomains, 1);
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Matrices, SymmetricMatchingKkt,
                         ::testing::Values("sqd_qpcblend_2x2_it0", "sqd_cvxqp1_s_2x2_it0", "sqd_dual1_2x2_it0",
                                           "tumorAntiAngiogenesis_2", "generated"));

TEST(SymmetricMatching, ZeroDiagonalSaddlePointHasTwoByTwoBlocks) {
  const Upper u = from_csr(vdx::test::kkt_saddle_point(30, 20, 3, 0.0, vdx::test::Storage::upper));
  const Result r = run(u, full_matching(u), 0);
  EXPECT_GT(check_result(u, r), 0);
}

// ---------------------------------------------------------------------------------------
// Padded pattern.
std::set<std::pair<int, int>> pattern_of(const MORKVAND_smat* A) {
  std::set<std::pair<int, int>> s;
  for (std::uint32_t i = 0; i < A->m; ++i)
    for (int p = A->ia[i]; p < A->ia[i + 1]; ++p) s.insert({static_cast<int>(i), A->ja[p]});
  return s;
}

// Takes a mutable reference because the constructor is given writable pointers into the vectors.
// The callers keep `u` alive until the matrix is freed. The argument 1 goes with upper-triangle
// input; the general matrices further down pass 0.
MORKVAND_smat* wrap(Upper& u) { return MORKVAND_smat_new_from(u.n, u.n, u.ia.data(), u.ja.data(), u.a.data(), 1, 0); }

TEST(PaddedTwoByTwo, RowsOfABlockReceiveEachOthersColumns) {
  // Block (0, 1): row 0 also holds column 2, row 1 column 3; they share nothing else.
  Upper u =
      from_entries(4, {{{0, 0}, 1}, {{0, 1}, 1}, {{0, 2}, 1}, {{1, 1}, 1}, {{1, 3}, 1}, {{2, 2}, 1}, {{3, 3}, 1}});
  MORKVAND_smat* A = wrap(u);
  const std::vector<int> order{0, 1, 2, 3};
  MORKVAND_bitvec* marks = MORKVAND_bitvec_new(4);
  // Only positions 2 and 3 are set, which leaves 0 and 1 clear and thus a block. Row 0 then gains
  // column 3 and row 1 gains column 2; column 0 is not added to row 1, as it lies left of the
  // diagonal.
  MORKVAND_bitvec_set(marks, 2);
  MORKVAND_bitvec_set(marks, 3);
  MORKVAND_perm* map = MORKVAND_perm_new(A->nnz);
  MORKVAND_smat* Af = MORKVAND_build_padded_2x2_mat(A, order.data(), marks, map);
  ASSERT_NE(Af, nullptr);
  EXPECT_EQ(pattern_of(Af),
            (std::set<std::pair<int, int>>{{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 1}, {1, 2}, {1, 3}, {2, 2}, {3, 3}}));
  // Only a pattern is built. Values have to be carried over through `map`, where `map->p[k]` is
  // the position in the padded matrix of entry k of A.
  EXPECT_EQ(Af->a, nullptr);
  for (std::uint32_t k = 0; k < A->nnz; ++k) EXPECT_EQ(Af->ja[map->p[k]], A->ja[k]);
  // The call sets the marks of the blocks it handled, so the block structure is gone afterwards.
  // Code that still needs it must keep a copy.
  EXPECT_EQ(bits(marks), (std::vector<char>{1, 1, 1, 1}));
  MORKVAND_smat_free(Af);
  MORKVAND_perm_free(map);
  MORKVAND_bitvec_free(marks);
  MORKVAND_smat_free(A);
}

TEST(PaddedTwoByTwo, BlockCoupledOnlyToItselfGetsOnlyWhatItsPartnerHolds) {
  struct Case {
    const char* name;
    Upper u;
    std::set<std::pair<int, int>> padded;
  };
  const std::vector<Case> cases = {
      // Both rows hold {0, 1}: nothing to add.
      {"complete",
       from_entries(3, {{{0, 0}, 1}, {{0, 1}, 1}, {{1, 1}, 0.0}, {{2, 2}, 1}}),
       {{0, 0}, {0, 1}, {1, 1}, {2, 2}}},
      // Row 0 lacks its diagonal: it receives (0, 0) from row 1's pattern.
      {"missing_diagonal",
       from_entries(3, {{{0, 1}, 1}, {{1, 1}, 0.0}, {{2, 2}, 1}}),
       {{0, 0}, {0, 1}, {1, 1}, {2, 2}}},
  };
  // Copied on purpose: the cases are const, while wrap() needs a mutable matrix.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    MORKVAND_smat* A = wrap(c.u);
    // Position 0 is row 2 as a 1x1 pivot, and the block at positions 1 and 2 consists of rows 0
    // and 1. Marks count positions, so rows are found only through `order`.
    const std::vector<int> order{2, 0, 1};
    MORKVAND_bitvec* marks = MORKVAND_bitvec_new(3);
    MORKVAND_bitvec_set(marks, 0);
    MORKVAND_perm* map = MORKVAND_perm_new(A->nnz);
    MORKVAND_smat* Af = MORKVAND_build_padded_2x2_mat(A, order.data(), marks, map);
    ASSERT_NE(Af, nullptr);
    EXPECT_EQ(pattern_of(Af), c.padded);
    MORKVAND_smat_free(Af);
    MORKVAND_perm_free(map);
    MORKVAND_bitvec_free(marks);
    MORKVAND_smat_free(A);
  }
}

TEST(PaddedTwoByTwo, SaddlePointMapsEveryEntryOnceAndPadsEveryBlock) {
  for (const std::string name : {"tumorAntiAngiogenesis_2", "generated"}) {
    SCOPED_TRACE(name);
    Upper u = name == "generated" ? from_csr(vdx::test::kkt_saddle_point(60, 40, 7, 0.0, vdx::test::Storage::upper))
                                  : load(name);
    const Result r = run(u, full_matching(u), 4);
    // Fatal, because without a block the padding checks below would pass without testing anything.
    ASSERT_GT(check_result(u, r), 0);
    MORKVAND_smat* A = wrap(u);
    // run() has already freed its own bit vector, so the marks are rebuilt from the copied flags.
    MORKVAND_bitvec* marks = MORKVAND_bitvec_new(u.n);
    for (int k = 0; k < u.n; ++k)
      if (r.one[k]) MORKVAND_bitvec_set(marks, k);
    MORKVAND_perm* map = MORKVAND_perm_new(A->nnz);
    MORKVAND_smat* Af = MORKVAND_build_padded_2x2_mat(A, r.order.data(), marks, map);
    ASSERT_NE(Af, nullptr);
    EXPECT_EQ(MORKVAND_smat_is_consistent(Af), 1);
    // Counts how often each padded position is the target of an entry of A. The hits add up to A's
    // entry count, so finding that many positions with exactly one hit proves that no two entries
    // share a target. Positions with zero hits are the padding.
    std::vector<int> hits(Af->nnz, 0);
    for (int i = 0; i < u.n; ++i)
      for (int p = u.ia[i]; p < u.ia[i + 1]; ++p) {
        const int f = map->p[p];
        // An entry must stay in its own row; fatal, because `f` is used as an index next.
        ASSERT_TRUE(f >= Af->ia[i] && f < Af->ia[i + 1]);
        EXPECT_EQ(Af->ja[f], u.ja[p]);
        ++hits[f];
      }
    EXPECT_EQ(std::count(hits.begin(), hits.end(), 1), static_cast<long>(A->nnz));
    // Both rows of a block hold the union of their full patterns.
    const auto af = pattern_of(Af);
    int missing = 0;
    // Rebuilds each row's pattern over both triangles from the upper one. Diagonal entries are
    // inserted twice, which a set absorbs.
    std::vector<std::set<int>> full(u.n);
    for (int i = 0; i < u.n; ++i)
      for (int p = u.ia[i]; p < u.ia[i + 1]; ++p) {
        full[i].insert(u.ja[p]);
        full[u.ja[p]].insert(i);
      }
    // Walks blocks by position; the extra increment at the end of the body skips the second half,
    // whose mark is clear too and would otherwise be taken for the start of another block.
    for (int k = 0; k + 1 < u.n; ++k) {
      if (r.one[k]) continue;
      const int p = r.order[k], q = r.order[k + 1];
      // For a block of rows 5 and 2 with column 3 in the union, (2, 3) must exist, while row 5 is
      // skipped because 3 lies left of its diagonal.
      std::set<int> uni = full[p];
      uni.insert(full[q].begin(), full[q].end());
      // Upper storage: a row carries the columns at or right of its diagonal.
      for (int c : uni)
        for (int row : {p, q})
          if (c >= row && !af.count({row, c})) ++missing;
      ++k;
    }
    // Missing positions are counted and reported once instead of one failure for each of them.
    EXPECT_EQ(missing, 0);
    const std::vector<char> after = bits(marks);
    EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](char b) { return b == 1; }));
    MORKVAND_smat_free(Af);
    MORKVAND_perm_free(map);
    MORKVAND_bitvec_free(marks);
    MORKVAND_smat_free(A);
  }
}

// ---------------------------------------------------------------------------------------
// Condensed orderings.
TEST(CondensedOrdering, EveryChoiceGivesABijectionAndSmallMatricesOneDomain) {
  for (int nx : {2, 7}) {  // order 8 (not dissected) and 49
    Upper u = from_csr(vdx::test::laplacian_2d(nx, nx == 2 ? 4 : 7, vdx::test::Storage::upper));
    MORKVAND_smat* A = wrap(u);
    for (int choice = 0; choice <= 4; ++choice) {
      SCOPED_TRACE("n " + std::to_string(u.n) + " choice " + std::to_string(choice));
      std::vector<int> p(u.n, -1), ddist(32, -5), sep(u.n, -5);
      // Wraps the vector's memory without a separate allocation, so the order can be read directly
      // from `p` and the struct needs no freeing.
      MORKVAND_perm perm{static_cast<std::uint32_t>(u.n), p.data(), 0};
      vdx::analysis::CondensedDomains out;
      out.ddist = ddist.data();
      out.capacity = 32;
      out.sepmark = sep.data();
      int domains = 2;
      ASSERT_EQ(vdx::analysis::order_condensed(A, choice, 2, 0, &perm, out, domains), vdx::analysis::kCondensedOk);
      // A list of n integers is a bijection exactly when sorting it yields 0..n-1. A -1 left from
      // the initial fill would surface at the front.
      std::vector<int> sorted = p;
      std::sort(sorted.begin(), sorted.end());
      for (int k = 0; k < u.n; ++k) EXPECT_EQ(sorted[k], k);
      if (u.n == 8 && (choice == 2 || choice == 3)) {
        for (int k = 0; k < 8; ++k) EXPECT_EQ(p[k], k);
        // The length counts domains, not integers: one domain (0, 7), followed by a closing pair
        // (8, 8) that is not included in it.
        EXPECT_EQ(out.ddist_length, 1);
        EXPECT_EQ(std::vector<int>(ddist.begin(), ddist.begin() + 4), (std::vector<int>{0, 7, 8, 8}));
      }
    }
    MORKVAND_smat_free(A);
  }
}

TEST(CondensedOrdering, RefusesMisSizedArguments) {
  Upper u = from_csr(vdx::test::laplacian_2d(3, 3, vdx::test::Storage::upper));
  MORKVAND_smat* A = wrap(u);
  std::vector<int> p(u.n - 1);
  MORKVAND_perm short_perm{static_cast<std::uint32_t>(u.n - 1), p.data(), 0};
  // In turn: a permutation one element short, a null permutation, a dissection without a domain
  // array, and choice 7, which lies beyond the known range 0 to 4.
  EXPECT_EQ(MORKVAND_smat_reordering_gepmmd(A, &short_perm), vdx::analysis::kCondensedInvalidInput);
  EXPECT_EQ(MORKVAND_smat_reordering_amd(A, nullptr), vdx::analysis::kCondensedInvalidInput);
  std::vector<int> q(u.n);
  MORKVAND_perm perm{static_cast<std::uint32_t>(u.n), q.data(), 0};
  vdx::analysis::CondensedDomains none;  // no ddist
  int domains = 1;
  EXPECT_EQ(MORKVAND_smat_reordering_metis_ddist(A, &perm, 2, none, 0, domains), vdx::analysis::kCondensedInvalidInput);
  EXPECT_EQ(vdx::analysis::order_condensed(A, 7, 1, 0, &perm, none, domains), vdx::analysis::kCondensedInvalidInput);
  MORKVAND_smat_free(A);
}

// ---------------------------------------------------------------------------------------
// Refused input leaves the caller's arrays alone.
TEST(SymmetricMatching, RefusedInputLeavesTheArraysUnchanged) {
  const FirstOrderCase c{"", 6, {0, 4, 5, 2, 1, 3}, {1, 1, 3, 3, 1e-9, 2}, {}, {}};
  Upper u = diagonal_plus_cycles(c);
  {
    // Index 0 appears twice and 4 is absent. Both the matching and the domain array must come back
    // as they went in, so validation has to precede the first write.
    const Result r = run(u, {0, 0, 5, 2, 1, 3}, 0);  // not a permutation
    EXPECT_EQ(r.status, vdx::analysis::kSymMatchInvalidInput);
    EXPECT_EQ(r.order, (std::vector<int>{0, 0, 5, 2, 1, 3}));
    EXPECT_TRUE(std::all_of(r.ddist.begin(), r.ddist.end(), [](int d) { return d == -7; }));
  }
  EXPECT_EQ(run(u, c.matching, 5).status, vdx::analysis::kSymMatchInvalidInput);  // unknown choice
  {
    Upper bad = u;
    // Row 1 holds columns 1 and 4; after the swap it reads 4, 1. The values stay in place, since
    // only the column order matters here.
    std::swap(bad.ja[bad.ia[1]], bad.ja[bad.ia[1] + 1]);  // columns out of order
    EXPECT_EQ(run(bad, c.matching, 0).status, vdx::analysis::kSymMatchInvalidInput);
  }
  std::vector<int> m = c.matching;
  std::vector<int> ddist(8);
  // Filled by hand because run() always supplies marks. One buffer serves both `ddist` and
  // `sepmark`, which is enough for a call expected to be refused.
  SymmetricMatchingContext ctx;
  ctx.n = u.n;
  ctx.ia = u.ia.data();
  ctx.ja = u.ja.data();
  ctx.a = u.a.data();
  ctx.matching = m.data();
  ctx.ddist = ddist.data();
  ctx.ddist_capacity = 8;
  ctx.sepmark = ddist.data();
  EXPECT_EQ(MORKVAND_mps_sym_vandrix(ctx), vdx::analysis::kSymMatchInvalidInput);  // no marks

  // Padded pattern: a block at the last position, and a map of the wrong length.
  MORKVAND_smat* A = wrap(u);
  const std::vector<int> order{0, 1, 2, 3, 4, 5};
  MORKVAND_bitvec* marks = MORKVAND_bitvec_new(6);
  // Position 5 is the only clear one, so its block would need a position 6 that does not exist.
  for (int k = 0; k < 5; ++k) MORKVAND_bitvec_set(marks, k);
  MORKVAND_perm* map = MORKVAND_perm_new(A->nnz);
  EXPECT_EQ(MORKVAND_build_padded_2x2_mat(A, order.data(), marks, map), nullptr);
  // Setting the last mark makes the block structure valid, so the short map is the only remaining
  // reason for the null result.
  MORKVAND_bitvec_set(marks, 5);
  MORKVAND_perm* short_map = MORKVAND_perm_new(A->nnz - 1);
  EXPECT_EQ(MORKVAND_build_padded_2x2_mat(A, order.data(), marks, short_map), nullptr);
  MORKVAND_perm_free(short_map);
  MORKVAND_perm_free(map);
  MORKVAND_bitvec_free(marks);
  MORKVAND_smat_free(A);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Maximum-weight matching and the matching with log-scalings.
namespace {

// Entry (i, j) is at `c[i * n + j]`, with m rows and n columns. Missing entries are marked by NaN
// and not by 0, because 0 is a legitimate weight.
struct Dense {
  int m, n;
  std::vector<double> c;  // row-major; NaN marks a missing entry
};

// Only the row count fits into `Upper`, so callers pass the column count on separately. Columns
// are scanned in ascending order, so no sorting is needed.
Upper general_from_dense(const Dense& g) {  // reuses Upper as a plain 0-based CSR
  Upper u;
  u.n = g.m;
  for (int i = 0; i < g.m; ++i) {
    for (int j = 0; j < g.n; ++j)
      if (!std::isnan(g.c[i * g.n + j])) {
        u.ja.push_back(j);
        u.a.push_back(g.c[i * g.n + j]);
      }
    u.ia.push_back(static_cast<int>(u.ja.size()));
  }
  return u;
}

// Reference answer for square matrices only: `p[j]` is the row given to column j, and each
// permutation is tried. With n up to 6 that is at most 720. Starting from the identity matters,
// since `next_permutation` enumerates everything only from the sorted order. Without a perfect
// matching the result stays -1e300.
double brute_force_best(const Dense& g) {
  std::vector<int> p(g.n);
  for (int j = 0; j < g.n; ++j) p[j] = j;
  double best = -1e300;
  do {
    double s = 0;
    bool ok = true;
    for (int j = 0; j < g.n && ok; ++j) {
      const double x = g.c[p[j] * g.n + j];
      ok = !std::isnan(x);
      // A missing entry turns the sum into NaN, which does no harm: `ok` is false by then, the
      // loop ends and the sum is discarded.
      s += x;
    }
    if (ok) best = std::max(best, s);
  } while (std::next_permutation(p.begin(), p.end()));
  return best;
}

}  // namespace

TEST(CondensedMaxMatching, OptimalWithFeasibleDualsOnRandomSquareCases) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> value(-3.0, 3.0);
  std::uniform_int_distribution<int> coin(0, 3);
  for (int trial = 0; trial < 40; ++trial) {
    // Sizes cycle through 2 to 6, eight trials each, and the fixed seed keeps the sequence of
    // draws the same from run to run with a given standard library.
    const int n = 2 + trial % 5;
    Dense g{n, n, std::vector<double>(n * n)};
    for (int k = 0; k < n * n; ++k) g.c[k] = coin(rng) == 0 ? std::nan("") : value(rng);
    // Fills a shifted diagonal after the random holes: with n = 3 and trial = 1, columns 0, 1, 2
    // get rows 1, 2, 0. These rows are distinct, so a full matching of size n is guaranteed.
    for (int j = 0; j < n; ++j) g.c[((j + trial) % n) * n + j] = value(rng);  // one perfect matching exists
    Upper csr = general_from_dense(g);
    MORKVAND_smat* G = MORKVAND_smat_new_from(n, n, csr.ia.data(), csr.ja.data(), csr.a.data(), 0, 0);
    std::vector<int> mp(n);
    MORKVAND_perm match{static_cast<std::uint32_t>(n), mp.data(), 0};
    std::vector<double> U(n), D(n);
    ASSERT_EQ(MORKVAND_smat_maxmatching(G, &match, U.data(), D.data(), 0), n);
    double sum = 0;
    std::vector<int> row_seen(n, 0);
    for (int j = 0; j < n; ++j) {
      ASSERT_FALSE(std::isnan(g.c[mp[j] * n + j]));
      sum += g.c[mp[j] * n + j];
      ++row_seen[mp[j]];
      // Matched entries are tight, and the loop further down shows that no entry exceeds U + D.
      // Together they prove optimality: the sum of all U and D bounds any perfect matching and
      // equals the one found. The brute-force comparison confirms this independently.
      EXPECT_NEAR(U[mp[j]] + D[j], g.c[mp[j] * n + j], 1e-12);
    }
    EXPECT_TRUE(std::all_of(row_seen.begin(), row_seen.end(), [](int s) { return s == 1; }));
    EXPECT_NEAR(sum, brute_force_best(g), 1e-12);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        if (!std::isnan(g.c[i * n + j])) {
          EXPECT_GE(U[i] + D[j], g.c[i * n + j] - 1e-12);
        }
    MORKVAND_smat_free(G);
  }
}

TEST(CondensedMaxMatching, RectangularConstraintBlockMatchesDistinctRows) {
  // 2 rows, 3 columns: the best two columns get the two rows, one column stays free.
  const Dense g{2, 3, {1.0, 5.0, std::nan(""), 4.0, std::nan(""), 2.0}};
  Upper csr = general_from_dense(g);
  MORKVAND_smat* G = MORKVAND_smat_new_from(2, 3, csr.ia.data(), csr.ja.data(), csr.a.data(), 0, 0);
  std::vector<int> mp(3);
  MORKVAND_perm match{3, mp.data(), 0};
  std::vector<double> U(2), D(3);
  EXPECT_EQ(MORKVAND_smat_maxmatching(G, &match, U.data(), D.data(), 0), 2);
  // Indexed by column, with -1 for an unmatched one. Column 0 takes row 1 and column 1 takes row 0
  // for 4 + 5 = 9; using column 2 gives at most 5 + 2 = 7. The return value 2 counts matched
  // pairs.
  EXPECT_EQ(mp, (std::vector<int>{1, 0, -1}));
  MORKVAND_smat_free(G);
}

TEST(CondensedMaxMatching, DiagonalMatrixScalingsAreMinusLogDiagonalUnlessTooLarge) {
  struct Case {
    std::vector<double> diagonal;
    bool reset;
  };
  // In the first case the scalings are about -0.693, 0.693 and -2.079. In the second, -log(1e-200)
  // is about 460.5, which is too large, and the expected scalings are all 0.
  for (const Case& c : std::vector<Case>{{{2.0, 0.5, 8.0}, false}, {{1e-200, 1.0, 1.0}, true}}) {
    Upper u = from_entries(3, {{{0, 0}, c.diagonal[0]}, {{1, 1}, c.diagonal[1]}, {{2, 2}, c.diagonal[2]}});
    MORKVAND_smat* A = MORKVAND_smat_new_from(3, 3, u.ia.data(), u.ja.data(), u.a.data(), 1, 0);
    std::vector<int> mp(3);
    MORKVAND_perm match{3, mp.data(), 0};
    std::vector<double> uu(3), vv(3, 0.0);
    EXPECT_EQ(MORKVAND_smat_unsym_reordering_mps(A, &match, uu.data(), vv.data(), 0), 3);
    EXPECT_EQ(mp, (std::vector<int>{0, 1, 2}));
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(uu[i], c.reset ? 0.0 : -std::log(c.diagonal[i]), 1e-12);
      EXPECT_EQ(vv[i], 0.0);
    }
    MORKVAND_smat_free(A);
  }
}

TEST(CondensedMaxMatching, NonFiniteCostsAreRefusedWithoutWriting) {
  // from_entries stores the NaN as a real entry, unlike general_from_dense, which would drop it as
  // missing. That is how a non-finite cost reaches the routine.
  Upper u = from_entries(2, {{{0, 0}, 1.0}, {{0, 1}, std::nan("")}, {{1, 1}, 1.0}});
  MORKVAND_smat* G = MORKVAND_smat_new_from(2, 2, u.ia.data(), u.ja.data(), u.a.data(), 0, 0);
  // Recognisable start values: the matching and the row duals must still hold them after the
  // refusal.
  std::vector<int> mp{-5, -5};
  MORKVAND_perm match{2, mp.data(), 0};
  std::vector<double> U{7, 7}, D{7, 7};
  EXPECT_EQ(MORKVAND_smat_maxmatching(G, &match, U.data(), D.data(), 0), vdx::analysis::kCondensedInvalidInput);
  EXPECT_EQ(mp, (std::vector<int>{-5, -5}));
  EXPECT_EQ(U, (std::vector<double>{7, 7}));
  MORKVAND_smat_free(G);
}
