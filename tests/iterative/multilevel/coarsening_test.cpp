// The independent-set and coupling reorderings and the C/F splitting kit: the worked cases in
// one table, then the marks, the block forms and the refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "iterative/multilevel/aml_coarsen.h"
#include "iterative/multilevel/aml_norms.h"
#include "iterative/multilevel/indset_reorder.h"
#include "iterative/multilevel/aml_fixture.h"
#include "iterative/records_fixture.h"
#include "iterative/runtime/prioq.h"

namespace {

using vdx::test::multilevel::Csr;
using vdx::test::multilevel::entries;
using vdx::test::multilevel::laplace_1d;
using vdx::test::multilevel::laplace_2d;

struct PermFree {
  void operator()(perm* p) const noexcept { perm_free(p); }
};
using PermOwner = std::unique_ptr<perm, PermFree>;

class Coarsening : public vdx::test::MorkRecords {};

void diagonal(Csr& c, int n) {
  for (int i = 0; i < n; ++i) {
    c.add(i, 1.0 + i);
    c.end_row();
  }
  c.finish();
}

// The indices whose mark is `mark`.
std::vector<int> marked(const perm* marks, std::int32_t mark) {
  std::vector<int> out;
  for (std::uint32_t i = 0; i < marks->n; ++i)
    if (marks->p[i] == mark) out.push_back(static_cast<int>(i));
  return out;
}

struct WorkedCase {
  std::string name;
  std::function<void()> check;
};

TEST_F(Coarsening, WorkedCases) {
  const std::vector<WorkedCase> cases = {
      {"1D Laplacian of order 5: priorities 1,2,2,2,1, variable 1 first, C {1,3}, F {0,2,4}",
       [] {
         Csr c;
         laplace_1d(c, 5);
         std::vector<double> prio;
         for (int i = 0; i < 5; ++i) prio.push_back(static_cast<std::uint32_t>(c.ia[i + 1] - c.ia[i] - 1));
         EXPECT_EQ(prio, (std::vector<double>{1, 2, 2, 2, 1}));
         std::unique_ptr<prioq, void (*)(prioq*)> pq(pq_new_from_array(prio.data(), 5), [](prioq* q) { pq_free(q); });
         EXPECT_EQ(pq_get_max_index(pq.get()), 1);
         PermOwner marks(aml_coarsen_rs(c.A, 0.25));
         EXPECT_EQ(marked(marks.get(), kAmlCPoint), (std::vector<int>{1, 3}));
         EXPECT_EQ(marked(marks.get(), kAmlFPoint), (std::vector<int>{0, 2, 4}));
         std::uint32_t nc = 0;
         PermOwner p(aml_get_coarsening_permutation(marks.get(), &nc));
         EXPECT_EQ(nc, 2u);
         EXPECT_EQ(entries(p.get()), (std::vector<int>{0, 3, 1, 4, 2}));
         PermOwner cset(aml_get_coarse_set(marks.get()));
         EXPECT_EQ(entries(cset.get()), (std::vector<int>{1, 3}));
       }},
      {"a diagonal matrix: every variable a C-point; greedy set all (0 outside), blocks of one",
       [] {
         Csr c;
         diagonal(c, 6);
         PermOwner marks(aml_coarsen_rs(c.A, 0.25));
         EXPECT_EQ(marked(marks.get(), kAmlCPoint).size(), 6u);
         PermOwner p(perm_new(6));
         EXPECT_EQ(smat_reordering_indset_greedy(c.A, p.get()), 0u);
         EXPECT_TRUE(perm_is_ident(p.get()));
         EXPECT_EQ(smat_reordering_block_indset(c.A, p.get(), 4), 6u);
         EXPECT_TRUE(perm_is_ident(p.get()));
       }},
      {"greedy independent set of the tridiagonal upper triangle of order 5",
       [] {
         Csr c;
         laplace_1d(c, 5, /*upper=*/true);
         PermOwner p(perm_new(5));
         EXPECT_EQ(smat_reordering_indset_greedy(c.A, p.get()), 2u);
         EXPECT_EQ(entries(p.get()), (std::vector<int>{0, 3, 1, 4, 2}));
       }},
      {"equation regrouping, m = 7, ndof = 3",
       [] {
         Csr c;
         diagonal(c, 7);
         PermOwner p(perm_new(7));
         EXPECT_EQ(smat_reordering_equations(c.A, p.get(), 3), 0);
         EXPECT_EQ(entries(p.get()), (std::vector<int>{0, 2, 4, 1, 3, 5, 6}));
         const std::uint32_t order[3] = {2, 0, 1};
         EXPECT_EQ(smat_reordering_equations_expl(c.A, p.get(), 3, order), 0);
         // Component 2 first, then 0, then 1.
         EXPECT_EQ(entries(p.get()), (std::vector<int>{2, 4, 0, 3, 5, 1, 6}));
         Csr small;
         diagonal(small, 2);
         PermOwner q(perm_new(2));
         EXPECT_EQ(smat_reordering_equations(small.A, q.get(), 3), 0);
         EXPECT_TRUE(perm_is_ident(q.get())) << "m < ndof";
       }},
      {"block permutation with bs = 1 equals the point permutation; bs = 2 moves nodes",
       [] {
         Csr c;
         laplace_2d(c, 5);
         PermOwner marks(aml_coarsen_rs(c.A, 0.25));
         std::uint32_t nc = 0, nc1 = 0, nc2 = 0;
         PermOwner p(aml_get_coarsening_permutation(marks.get(), &nc));
         PermOwner b1(aml_get_block_coarsening_permutation(marks.get(), &nc1, 1));
         EXPECT_EQ(entries(p.get()), entries(b1.get()));
         EXPECT_EQ(nc, nc1);
         PermOwner b2(aml_get_block_coarsening_permutation(marks.get(), &nc2, 2));
         EXPECT_EQ(nc2, 2 * nc);
         for (int i = 0; i < 25; ++i)
           for (int j = 0; j < 2; ++j) EXPECT_EQ(b2->p[2 * i + j], 2 * p->p[i] + j);
         EXPECT_TRUE(perm_is_consistent(b2.get()));
       }},
  };
  for (const WorkedCase& w : cases) {
    SCOPED_TRACE(w.name);
    w.check();
  }
}

// Every variable ends as a C- or F-point and every F-point has a C neighbour on a 2D grid;
// the permutation puts the F-points first.
TEST_F(Coarsening, RugeStuebenSplittingCoversTheGrid) {
  Csr c;
  laplace_2d(c, 12);
  PermOwner marks(aml_coarsen_rs(c.A, 0.25));
  const std::vector<int> C = marked(marks.get(), kAmlCPoint), F = marked(marks.get(), kAmlFPoint);
  EXPECT_EQ(C.size() + F.size(), 144u);
  for (int f : F) {
    bool has_c = false;
    for (int k = c.ia[f]; k < c.ia[f + 1]; ++k) has_c |= marks->p[c.ja[k]] == kAmlCPoint;
    EXPECT_TRUE(has_c) << f;
  }
  std::uint32_t nc = 0;
  PermOwner p(aml_get_coarsening_permutation(marks.get(), &nc));
  EXPECT_EQ(nc, C.size());
  for (int f : F) EXPECT_LT(p->p[f], static_cast<int>(F.size()));
  EXPECT_TRUE(perm_is_consistent(p.get()));
  // Every stored coupling counts as strong: theta changes nothing.
  PermOwner other(aml_coarsen_rs(c.A, 0.9));
  EXPECT_EQ(entries(other.get()), entries(marks.get()));
}

// A mark neither F nor C: the error line and the permutation as far as it was filled.
TEST_F(Coarsening, PermutationOfABadMarkStopsWithItsError) {
  std::int32_t raw[4] = {kAmlFPoint, kAmlCPoint, kAmlUndecided, kAmlFPoint};
  perm marks{4, raw};
  std::uint32_t nc = 0;
  PermOwner p(aml_get_coarsening_permutation(&marks, &nc));
  EXPECT_EQ(entries(p.get()), (std::vector<int>{0, 2, -1, -1}));
  EXPECT_NE(log().find("Encountered something neither a C- nor a F-point!"), std::string::npos);
}

// The greedy set and the blocks are independent on a symmetric pattern: no stored entry joins
// two set members (two blocks); the set (the blocks) comes first.
TEST_F(Coarsening, IndependentSetsAreIndependent) {
  Csr c;
  laplace_2d(c, 9);
  const std::uint32_t n = 81;
  for (std::uint32_t bs : {0u, 1u, 3u, 5u, 100u}) {
    SCOPED_TRACE(bs);
    PermOwner p(perm_new(n));
    std::uint32_t fine;
    if (bs == 0)
      fine = n - smat_reordering_indset_greedy(c.A, p.get());
    else
      fine = smat_reordering_block_indset(c.A, p.get(), bs);
    ASSERT_TRUE(perm_is_consistent(p.get()));
    ASSERT_GT(fine, 0u);
    ASSERT_LT(fine, n);
    // Block of each fine variable: the greedy set is blocks of one; for the block set, blocks
    // are found again by growing from consecutive positions through stored entries.
    std::vector<int> block(n, -1);
    std::vector<int> old_of(n);
    for (std::uint32_t i = 0; i < n; ++i) old_of[p->p[i]] = static_cast<int>(i);
    int nb = 0;
    for (std::uint32_t pos = 0; pos < fine; ++pos) {
      const int v = old_of[pos];
      if (bs <= 1) {
        block[v] = nb++;
        continue;
      }
      // A variable joins the block of an earlier fine position it is coupled to, else starts one.
      int joined = -1;
      for (int k = c.ia[v]; k < c.ia[v + 1]; ++k) {
        const int w = c.ja[k];
        if (w != v && p->p[w] < static_cast<int>(pos) && block[w] >= 0) joined = block[w];
      }
      block[v] = joined >= 0 ? joined : nb++;
    }
    std::vector<int> size(nb, 0);
    for (std::uint32_t i = 0; i < n; ++i)
      if (block[i] >= 0) ++size[block[i]];
    for (int s : size) EXPECT_LE(s, static_cast<int>(bs <= 1 ? 1 : bs));
    // No stored entry couples two fine variables of different blocks.
    for (std::uint32_t i = 0; i < n; ++i)
      for (int k = c.ia[i]; k < c.ia[i + 1]; ++k) {
        const int j = c.ja[k];
        if (j == static_cast<int>(i) || block[i] < 0 || block[j] < 0) continue;
        EXPECT_EQ(block[i], block[j]) << i << " " << j;
      }
  }
}

// The block independent set grows a block through the start's row and then through its
// members' rows, the last found first.
TEST_F(Coarsening, BlockIndependentSetGrowsThroughMembers) {
  Csr c;
  laplace_1d(c, 8);
  PermOwner p(perm_new(8));
  // Row 0 gives {0, 1}; growing from 1 takes 2: block {0, 1, 2}; 3 excluded; then {4, 5, 6},
  // 7 excluded.
  EXPECT_EQ(smat_reordering_block_indset(c.A, p.get(), 3), 6u);
  EXPECT_EQ(entries(p.get()), (std::vector<int>{0, 1, 2, 6, 3, 4, 5, 7}));
  // bs = 1: single variables, each excluding its row's neighbours.
  EXPECT_EQ(smat_reordering_block_indset(c.A, p.get(), 1), 4u);
  EXPECT_EQ(entries(p.get()), (std::vector<int>{0, 4, 1, 5, 2, 6, 3, 7}));
  // An empty matrix.
  Csr empty;
  empty.finish();
  PermOwner e(perm_new(0));
  EXPECT_EQ(smat_reordering_indset_greedy(empty.A, e.get()), 0u);
  EXPECT_EQ(smat_reordering_block_indset(empty.A, e.get(), 5), 0u);
}

TEST_F(Coarsening, RefusalsRaiseTheLibrarysFailure) {
  Csr c;
  laplace_1d(c, 4);
  PermOwner p(perm_new(4)), shortp(perm_new(3));
  EXPECT_NE(vdx::test::expect_failure([&] { smat_reordering_block_indset(c.A, p.get(), 101); }).find("bs <= 100"),
            std::string::npos);
  EXPECT_NE(
      vdx::test::expect_failure([&] { smat_reordering_indset_greedy(c.A, shortp.get()); }).find("A->m == perm->n"),
      std::string::npos);
  EXPECT_EQ(smat_reordering_equations(c.A, p.get(), 0), -1);
  const std::uint32_t twice[2] = {0, 0};
  EXPECT_EQ(smat_reordering_equations_expl(c.A, p.get(), 2, twice), -1);
  EXPECT_EQ(smat_reordering_identity(c.A, shortp.get()), -1);
  EXPECT_EQ(smat_reordering_identity(c.A, p.get(), 7, "ignored"), 1);
  EXPECT_TRUE(perm_is_ident(p.get()));
}

// Block coupling: a column of a later block coupled strongly from an earlier block's row
// moves to that block; sizes not summing to the order are refused.
TEST_F(Coarsening, BlockCouplingMovesStronglyCoupledColumns) {
  // Blocks {0, 1}, {2, 3}, {4, 5}. Row 0 couples to 3 strongly (5.0) and to 2 weakly; row 2
  // couples to 5 strongly; row 1 couples to 4 above the threshold too.
  Csr c;
  const double rows[6][6] = {{4, 0, 0.1, 5, 0, 0}, {0, 4, 0, 0, 2, 0}, {0.1, 0, 4, 0, 0, 3},
                             {5, 0, 0, 4, 0, 0},   {0, 2, 0, 0, 4, 0}, {0, 0, 3, 0, 0, 4}};
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j)
      if (rows[i][j] != 0.0) c.add(j, rows[i][j]);
    c.end_row();
  }
  c.finish();
  const std::uint32_t sizes[3] = {2, 2, 2};
  std::uint32_t* new_sizes = nullptr;
  PermOwner p(perm_new(6));
  ASSERT_EQ(smat_reordering_block_coupling(c.A, 3, sizes, &new_sizes, p.get(), 1.0), 0);
  // Block 0: 0, 1, then attached 3, 4; block 1: 2, then attached 5; block 2: nothing.
  EXPECT_EQ(entries(p.get()), (std::vector<int>{0, 1, 4, 2, 3, 5}));
  ASSERT_NE(new_sizes, nullptr);
  EXPECT_EQ(std::vector<std::uint32_t>(new_sizes, new_sizes + 3), (std::vector<std::uint32_t>{4, 2, 0}));
  _mork_free(new_sizes);
  EXPECT_NE(log().find("block 0: 4"), std::string::npos);

  const std::uint32_t wrong[3] = {2, 2, 1};
  new_sizes = nullptr;
  EXPECT_EQ(smat_reordering_block_coupling(c.A, 3, wrong, &new_sizes, p.get(), 1.0), -1);
  EXPECT_EQ(new_sizes, nullptr);
  EXPECT_NE(log().find("out_ind == A->n"), std::string::npos);

  // Block-norm coupling: only three blocks.
  EXPECT_EQ(smat_reordering_blocknorm_coupling(c.A, 2, sizes, &new_sizes, p.get(), 0, 0, 0), -1);
  EXPECT_NE(log().find("num_blocks == 3"), std::string::npos);
  // With t1 = t2 huge nothing moves: the identity and the sizes kept.
  ASSERT_EQ(smat_reordering_blocknorm_coupling(c.A, 3, sizes, &new_sizes, p.get(), 1e9, 1e9, 0), 0);
  EXPECT_TRUE(perm_is_ident(p.get()));
  EXPECT_EQ(std::vector<std::uint32_t>(new_sizes, new_sizes + 3), (std::vector<std::uint32_t>{2, 2, 2}));
  _mork_free(new_sizes);
  // With t1 = 0, t2 = -inf-like and t3 = 0 every variable of blocks 1 and 2 with a coupling to
  // block 1 moves one block up: 2 and 3 (rows and columns in block 1) to block 0, 5 (coupled
  // to 2) to block 1; 4 has no coupling to block 1 and stays.
  ASSERT_EQ(smat_reordering_blocknorm_coupling(c.A, 3, sizes, &new_sizes, p.get(), 0.0, -1e9, 0.0), 0);
  EXPECT_EQ(std::vector<std::uint32_t>(new_sizes, new_sizes + 3), (std::vector<std::uint32_t>{4, 1, 1}));
  EXPECT_EQ(entries(p.get()), (std::vector<int>{0, 1, 2, 3, 5, 4}));
  _mork_free(new_sizes);
}

// The largest negative couplings by rows and by columns.
TEST_F(Coarsening, NegativeInfinityNorms) {
  Csr c;
  const double rows[3][3] = {{4, -1, 2}, {-3, 5, 0}, {0.5, 0, 1}};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j)
      if (rows[i][j] != 0.0) c.add(j, rows[i][j]);
    c.end_row();
  }
  c.finish();
  std::unique_ptr<vec, void (*)(vec*)> r(neg_row_inf_norms(c.A), vec_free), col(neg_col_inf_norms(c.A), vec_free);
  EXPECT_EQ(std::vector<double>(r->v, r->v + 3), (std::vector<double>{1, 3, 0}));
  EXPECT_EQ(std::vector<double>(col->v, col->v + 3), (std::vector<double>{3, 1, 0}));
}

}  // namespace
