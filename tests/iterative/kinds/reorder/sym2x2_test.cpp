// Symmetric 1x1/2x2 orders: the cycle orders of matchings (fixed points, a 3-cycle, a 4-cycle,
// a mix) with their histogram line, the condensation and expansion keeping pairs adjacent, the
// 2x2 symmetrisation on saddle-point matrices (zero diagonals paired, pairs adjacent, scaled
// entries at most 1) and on a diagonal matrix, the order repairs and the removal of variables.
#include "iterative/kinds/reorder/sym2x2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "iterative/kinds/reorder/matching.h"
#include "iterative/kinds/reorder/ordering.h"
#include "iterative/kinds/reorder/reorder_fixture.h"
#include "support/generators.h"

namespace {

using namespace vdx::test::reorder;

// Gives the suite its own name; the log calls in the tests come with the base.
class Sym2x2 : public vdx::test::MorkRecords {};

// Entry i of the vector becomes p[i]. The tests read such an order as "element i goes to position
// p[i]".
Perm perm_of(const std::vector<std::int32_t>& v) { return Perm(perm_new_copy_from(v.size(), v.data())); }

// Lists the marked positions in ascending order, so a bit vector can be compared with a literal
// list.
std::vector<int> set_bits(const bitvec* b) {
  std::vector<int> out;
  for (std::uint32_t k = 0; k < b->size; ++k)
    if (bitvec_is_set(b, k)) out.push_back(static_cast<int>(k));
  return out;
}

// Passes an entry for every diagonal element, a 0.0 included, and marks the matrix as symmetric.
Smat diagonal_matrix(const std::vector<double>& d) {
  std::vector<Entry> e;
  for (std::size_t i = 0; i < d.size(); ++i) e.emplace_back(i, i, d[i]);
  return from_entries(d.size(), d.size(), e, 1);
}

// An order q maps an element to its position, while x1 marks positions. In the 3-cycle, q = {2, 0,
// 1} puts elements 1 and 2 at positions 0 and 1 as a pair and leaves element 0 at position 2 as
// the 1x1, hence the single bit 2. In "mixed", the leftover element 1 of the cycle 1, 2, 3 goes to
// position 5, behind the pairs (2, 3) and (4, 5).
TEST_F(Sym2x2, CycleOrdersOfMatchings) {
  struct Case {
    const char* name;
    std::vector<std::int32_t> matching, q;
    std::vector<int> one_by_one;
    const char* histogram;
  };
  const Case cases[] = {
      {"fixed points", {0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3}, "Cycle lengths:  (len 1: 4) \n"},
      {"3-cycle", {1, 2, 0}, {2, 0, 1}, {2}, "Cycle lengths:  (len 3: 1) \n"},
      {"4-cycle", {1, 2, 3, 0}, {0, 1, 2, 3}, {}, "Cycle lengths:  (len 4: 1) \n"},
      {"mixed", {0, 2, 3, 1, 5, 4}, {0, 5, 1, 2, 3, 4}, {0, 5}, "Cycle lengths:  (len 1: 1) (len 2: 1) (len 3: 1) \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t n = c.matching.size();
    // All diagonal entries are equal, so no value favours one element of an odd cycle.
    Smat A = diagonal_matrix(std::vector<double>(n, 1.0));
    Perm m = perm_of(c.matching), q = new_perm(n);
    Bits x1 = new_bits(n);
    take_log();
    smat_reordering_matching_sym2(A.get(), m.get(), q.get(), x1.get());
    EXPECT_EQ(std::vector<std::int32_t>(q->p, q->p + n), c.q);
    EXPECT_EQ(set_bits(x1.get()), c.one_by_one);
    EXPECT_NE(log().find(c.histogram), std::string::npos) << log();
  }
}

// The elements of every pair of the cycle order q2 (positions k, k+1 not marked in x1) stand
// side by side in q.
void expect_pairs_adjacent(const perm* q2, const bitvec* x1, const perm* q) {
  const std::uint32_t n = q2->n;
  // The inverse of q2: at[k] is the element that the cycle order puts at position k. It is needed
  // because x1 speaks of positions while q is indexed by elements.
  std::vector<std::int32_t> at(n);
  for (std::uint32_t i = 0; i < n; ++i) at[q2->p[i]] = static_cast<std::int32_t>(i);
  for (std::uint32_t k = 0; k < n;) {
    if (bitvec_is_set(x1, k)) {
      ++k;
      continue;
    }
    // An unmarked position must have a partner behind it; an unmarked last position would read
    // past the end of at.
    ASSERT_LT(k + 1, n);
    EXPECT_EQ(std::abs(q->p[at[k]] - q->p[at[k + 1]]), 1) << "pair at " << k;
    k += 2;
  }
}

// 80 unknowns and 50 constraints with a zero (2,2) block, as an upper triangle flagged symmetric,
// so the constraint rows need partners off the diagonal.
Smat kkt() { return from_csr(vdx::test::kkt_saddle_point(80, 50, 3, 0.0, vdx::test::Storage::upper), 1); }

TEST_F(Sym2x2, CompressThenExpandKeepsPairsAdjacent) {
  Smat A = kkt();
  const std::uint32_t n = A->m;
  Perm m = new_perm(n);
  Vec c1 = new_vec(n), c2 = new_vec(n);
  smat_unsym_reordering_mps(A.get(), m.get(), c1.get(), c2.get());
  Perm q = new_perm(n);
  Bits x1 = new_bits(n);
  smat_reordering_matching_sym2(A.get(), m.get(), q.get(), x1.get());
  ASSERT_LT(set_bits(x1.get()).size(), n);  // there are pairs
  // The compression below shrinks its argument, so it works on a permuted copy; A is needed whole
  // for the single call at the end.
  Smat B(smat_copy_permute(A.get(), q.get()));
  Perm cnd = new_perm(n);
  compress_2x2_blocks(B.get(), x1.get(), cnd.get());
  const std::uint32_t k = B->m;
  // The unmarked positions come in twos and each pair becomes one node. With 30 marked positions
  // out of 130, 100 elements form 50 pairs and k would be 80.
  EXPECT_EQ(k, n - (n - set_bits(x1.get()).size()) / 2);
  Perm o = new_perm(k);
  smat_reordering_metis(B.get(), o.get());
  // expand_cond_perm overwrites o with its inverse; the copy keeps the original for the check
  // below.
  Perm o_copy(perm_copy(nullptr, o.get()));
  Perm e(expand_cond_perm(x1.get(), cnd.get(), o.get()));
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(is_permutation(e.get()));
  for (std::uint32_t c = 0; c < k; ++c) EXPECT_EQ(o->p[o_copy->p[c]], static_cast<std::int32_t>(c));  // inverted
  // Positions of a pair stay adjacent after the expansion; so do the pairs' elements after q.
  Perm final_q(perm_copy(nullptr, q.get()));
  // e is an order of the positions that q gave, not of A's rows, so it has to be chained behind q.
  // A copy is permuted because q itself still defines the pairs.
  perm_permute(final_q.get(), e.get());
  ASSERT_TRUE(is_permutation(final_q.get()));
  expect_pairs_adjacent(q.get(), x1.get(), final_q.get());
  // The same three steps in one call.
  Perm cm(condense_metis_perm(A.get(), x1.get(), q.get()));
  ASSERT_NE(cm, nullptr);
  ASSERT_TRUE(is_permutation(cm.get()));
  // condense_metis_perm also returns an order relative to q and is chained in the same way.
  Perm final_cm(perm_copy(nullptr, q.get()));
  perm_permute(final_cm.get(), cm.get());
  expect_pairs_adjacent(q.get(), x1.get(), final_cm.get());
}

// The bits in x1 refer to positions of the cycle order, which the combined call does not hand out:
// its q is already the final order. The second call, on the same matrix with the same matching,
// supplies that cycle order as q2.
TEST_F(Sym2x2, SymmetrisationPairsZeroDiagonalsAdjacentlyWithScaledEntriesAtMostOne) {
  std::vector<std::pair<std::string, Smat>> mats;
  mats.emplace_back("sqd_cvxqp1_s_2x2_it0", read_matrix("sqd_cvxqp1_s_2x2_it0", true));
  mats.emplace_back("tumorAntiAngiogenesis_2", read_matrix("tumorAntiAngiogenesis_2", true));
  mats.emplace_back("kkt_saddle_point", kkt());
  for (auto& [name, A] : mats) {
    SCOPED_TRACE(name);
    const std::uint32_t n = A->m;
    Perm q = new_perm(n), q2 = new_perm(n);
    Vec s = new_vec(n), s2 = new_vec(n);
    Bits x1 = new_bits(n), x2 = new_bits(n);
    ASSERT_EQ(smat_symmetrize_combine_2x2_frr(A.get(), q.get(), s.get(), smat_unsym_reordering_mps,
                                              smat_reordering_metis, x1.get(), nullptr),
              1);
    ASSERT_EQ(smat_symmetrize_scaling_frr(A.get(), q2.get(), s2.get(), smat_unsym_reordering_mps, smat_reordering_metis,
                                          x2.get()),
              1);
    ASSERT_TRUE(is_permutation(q.get()));
    // Equal marks are what allow x1 to be read together with q2 in the checks that follow.
    EXPECT_EQ(set_bits(x1.get()), set_bits(x2.get()));
    expect_pairs_adjacent(q2.get(), x1.get(), q.get());
    // Every row with a zero diagonal is in a pair of the cycle order.
    const auto D = dense(A.get());
    // Counted so that the loop cannot pass without having met a zero diagonal.
    int zero_rows = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      if (D[i][i] != 0.0) continue;
      ++zero_rows;
      EXPECT_FALSE(bitvec_is_set(x1.get(), q2->p[i])) << "zero diagonal row " << i << " is a 1x1 pivot";
    }
    if (name != "sqd_cvxqp1_s_2x2_it0") {  // quasi-definite: no zero diagonal
      EXPECT_GT(zero_rows, 0);
    }
    // One factor per variable scales both its row and its column, so looking at the stored
    // triangle covers the whole matrix.
    double worst = 0.0;
    for (std::uint32_t i = 0; i < n; ++i)
      for (std::int32_t k = A->ia[i]; k < A->ia[i + 1]; ++k)
        worst = std::max(worst, std::fabs(s->v[i] * A->a[k] * s->v[A->ja[k]]));
    EXPECT_LE(worst, 1.0 + 1e-12);
  }
}

TEST_F(Sym2x2, DiagonalMatrixGivesTheIdentityWithTheWarning) {
  Smat A = diagonal_matrix({4.0, -1.0, 9.0, 0.25});
  Perm q = new_perm(4);
  Vec s = new_vec(4);
  Bits x1 = new_bits(4);
  ASSERT_EQ(smat_symmetrize_combine_2x2_frr(A.get(), q.get(), s.get(), smat_unsym_reordering_mps, smat_reordering_metis,
                                            x1.get(), nullptr),
            1);
  EXPECT_TRUE(perm_is_ident(q.get()));
  EXPECT_EQ(set_bits(x1.get()), (std::vector<int>{0, 1, 2, 3}));
  // Each factor is 1 / sqrt(|d|): 4 gives 0.5, -1 gives 1, 9 gives 1/3 and 0.25 gives 2, which
  // scales every diagonal entry to modulus 1.
  const double expected[] = {0.5, 1.0, 1.0 / 3.0, 2.0};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(s->v[i], expected[i], 1e-15);
  EXPECT_NE(log().find("Permutation is the identical permutation!"), std::string::npos);
}

TEST_F(Sym2x2, ZeroRowAndHugeSpanGiveFiniteSymmetricScalings) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    bool guarded;  // the matching's scalings reach 512 ln 2
  };
  // In the first case row and column 1 hold only stored zeros. In the second the values run from
  // 1e-170 to 1e160; ln(1e160) is about 368, above 512 ln 2, which is about 355.
  const Case cases[] = {
      {"zero row and column", {{0, 0, 2.0}, {0, 1, 0.0}, {1, 1, 0.0}, {2, 2, 5.0}}, false},
      {"entries spanning 2^1000", {{0, 0, 1e-160}, {0, 1, 1e-170}, {1, 1, 1e160}, {2, 2, 5.0}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Smat A = from_entries(3, 3, c.entries, 1);
    Perm q = new_perm(3);
    Vec s = new_vec(3);
    Bits x1 = new_bits(3);
    take_log();
    ASSERT_EQ(smat_symmetrize_combine_2x2_frr(A.get(), q.get(), s.get(), smat_unsym_reordering_mps,
                                              smat_reordering_metis, x1.get(), nullptr),
              1);
    EXPECT_TRUE(is_permutation(q.get()));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isfinite(s->v[i]) && s->v[i] > 0.0) << i;
    const bool warned = log().find("Large scaling factors from MPS: Don't scale.") != std::string::npos;
    // Checked both ways: the zero row must not raise the warning.
    EXPECT_EQ(warned, c.guarded);
    if (c.guarded) {
      // Compared exactly, since the guard replaces the whole scaling by ones and does not merely
      // limit it.
      for (int i = 0; i < 3; ++i) EXPECT_EQ(s->v[i], 1.0);
    }
  }
}

TEST_F(Sym2x2, ZeroOneByOneDiagonalsGoToTheEnd) {
  // Rows 0, 2 and 4 have a zero diagonal; positions 4 and 5 form a pair.
  Smat A = diagonal_matrix({0.0, 2.0, 0.0, 3.0, 0.0, 1.0});
  Perm p = new_perm(6);
  perm_ident(p.get());
  Bits x1 = new_bits(6);
  // The upper bound is inclusive: positions 0 to 3 are marked, 4 and 5 are not.
  bitvec_set_range(x1.get(), 0, 3);
  ASSERT_EQ(put_zero_1x1s_to_end(A.get(), p.get(), x1.get()), 0);
  // The nonzero 1x1s 1 and 3 move up to positions 0 and 1, the pair follows at 2 and 3, and the
  // zeros come last in reverse, 2 at position 4 and 0 at 5. Row 4 keeps its place in the pair
  // despite its zero diagonal, so the count is 2, and x1 is rewritten to match the new positions.
  EXPECT_EQ(std::vector<std::int32_t>(p->p, p->p + 6), (std::vector<std::int32_t>{5, 0, 4, 1, 2, 3}));
  EXPECT_EQ(set_bits(x1.get()), (std::vector<int>{0, 1, 4, 5}));
  EXPECT_NE(log().find("Number of 1x1 zero diagonals put to end:  2"), std::string::npos);
  // Nothing to move: the order stays.
  Smat B = diagonal_matrix({1.0, 2.0, 3.0});
  // Not the identity, so a call that reset the order would be noticed.
  Perm r = perm_of({2, 0, 1});
  Bits all = new_bits(3);
  bitvec_set_range(all.get(), 0, 2);
  ASSERT_EQ(put_zero_1x1s_to_end(B.get(), r.get(), all.get()), 0);
  EXPECT_EQ(std::vector<std::int32_t>(r->p, r->p + 3), (std::vector<std::int32_t>{2, 0, 1}));
  EXPECT_NE(log().find("Number of 1x1 zero diagonals put to end:  0"), std::string::npos);
  // A general matrix is refused.
  B->sym = 0;
  EXPECT_EQ(put_zero_1x1s_to_end(B.get(), r.get(), all.get()), -1);
}

// The matching holds the couples (0, 3) and (1, 4) and the fixed point 2. Elements 0 and 3 have
// tiny diagonals and are brought side by side, 3 first because 2e-7 exceeds 1e-8. Elements 1 and
// 4, with diagonals 5 and 4, stay apart and are counted as two untouched elements.
TEST_F(Sym2x2, TwoByTwoBlockingPlacesEachCoupleTogetherLargerFirst) {
  Smat A = diagonal_matrix({1e-8, 5.0, 3.0, 2e-7, 4.0});
  Perm m = perm_of({3, 4, 2, 0, 1});
  permcycle* cyc = permcycle_new_from(m.get());
  Perm p = new_perm(5);
  perm_ident(p.get());
  EXPECT_EQ(enforce_2x2_blocking_order(A.get(), p.get(), cyc), 0);
  permcycle_free(cyc);
  EXPECT_EQ(std::vector<std::int32_t>(p->p, p->p + 5), (std::vector<std::int32_t>{3, 0, 1, 2, 4}));
  const std::string text = log();
  EXPECT_NE(text.find("1x1 elements:            1"), std::string::npos);
  EXPECT_NE(text.find("2x2 couples:             1"), std::string::npos);
  EXPECT_NE(text.find("Untouched 2-c elements:  2"), std::string::npos);
}

// The value 10 i + j + 1 tells where an entry came from, for example 22 for row 2, column 1. R
// gets the removed columns 1 and 3 of the kept rows below the bound 3, here [0 0; 22 0]; the 44 of
// row 4, column 3 appears in neither result.
TEST_F(Sym2x2, RemovedVariablesLeaveTheSubmatrixAndTheirColumnsInR) {
  std::vector<Entry> e;
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j)
      if ((i + j) % 2 == 0 || i == j + 1) e.emplace_back(i, j, 10.0 * i + j + 1);
  Smat A = from_entries(5, 5, e, 0);
  // Taken first because the removal shrinks A in place.
  const auto before = dense(A.get());
  Vec x = new_vec(5);
  for (int i = 0; i < 5; ++i) x->v[i] = i;
  jdxlist* removed = jdxlist_new(2);
  jdxlist_append(removed, 1);
  jdxlist_append(removed, 3);
  smat* R = nullptr;
  ASSERT_EQ(smat_remove_vars(A.get(), x.get(), 3, removed, &R), 0);
  jdxlist_free(removed);
  // Takes ownership before the next assertion, so R is released even if the test returns early.
  Smat R_owner(R);
  const int kept[] = {0, 2, 4}, gone[] = {1, 3};
  ASSERT_EQ(A->m, 3u);
  const auto after = dense(A.get());
  for (int i = 0; i < 3; ++i) {
    // x started as x[i] = i, so the shortened vector must read 0, 2, 4.
    EXPECT_EQ(x->v[i], kept[i]);
    for (int j = 0; j < 3; ++j) EXPECT_EQ(after[i][j], before[kept[i]][kept[j]]);
  }
  ASSERT_NE(R, nullptr);
  ASSERT_EQ(R->m, 2u);  // the kept rows among the first three: 0 and 2
  ASSERT_EQ(R->n, 2u);
  const auto r = dense(R);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) EXPECT_EQ(r[i][j], before[kept[i]][gone[j]]);
}

}  // namespace
