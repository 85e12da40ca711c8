// The matchings for preconditioners: the maximum-weight matching against a brute-force optimum
// (square, structurally singular and rectangular cost matrices) with its dual certificate, the
// maximum-product scalings on every real unsymmetric matrix of the collection, the warm start,
// the overflow guard of the log-scalings (entries spanning more than 2^512, a zero row), the
// symmetric matchings' involutions and the 1x1/2x2 order and padded pattern built from them.
#include "iterative/kinds/reorder/matching.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "iterative/kinds/reorder/reorder_fixture.h"
#include "iterative/linalg/smat_blocks.h"
#include "support/generators.h"

namespace {

using namespace vdx::test::reorder;

class Matching : public vdx::test::MorkRecords {};

// The best (largest matched count, then largest weight) assignment of rows to distinct
// columns over the entries of the dense cost table (NaN: no entry).
struct Best {
  int count = -1;
  double weight = 0.0;
};
void search(const std::vector<std::vector<double>>& c, std::size_t row, std::vector<char>& used, int count,
            double weight, Best& best) {
  if (row == c.size()) {
    if (count > best.count || (count == best.count && weight > best.weight)) best = {count, weight};
    return;
  }
  search(c, row + 1, used, count, weight, best);  // row left free
  for (std::size_t j = 0; j < c[row].size(); ++j)
    if (!used[j] && !std::isnan(c[row][j])) {
      used[j] = 1;
      search(c, row + 1, used, count + 1, weight + c[row][j], best);
      used[j] = 0;
    }
}

TEST_F(Matching, MaxmatchingReachesTheBruteForceOptimumWithFeasibleDuals) {
  struct Case {
    const char* name;
    int m, n;
    double density;
    int empty_column;  // -1: none
  };
  const Case cases[] = {
      {"dense 6x6", 6, 6, 1.0, -1},   {"sparse 6x6", 6, 6, 0.45, -1},       {"sparse 6x6 b", 6, 6, 0.35, -1},
      {"singular 6x6", 6, 6, 0.5, 2}, {"5 rows, 6 columns", 5, 6, 0.5, -1}, {"6 rows, 5 columns", 6, 5, 0.5, -1},
  };
  std::mt19937 rng(20261228);
  std::uniform_real_distribution<double> cost(-5.0, 5.0), coin(0.0, 1.0);
  for (const Case& c : cases) {
    for (int trial = 0; trial < 8; ++trial) {
      SCOPED_TRACE(std::string(c.name) + " trial " + std::to_string(trial));
      std::vector<std::vector<double>> table(c.m, std::vector<double>(c.n, NAN));
      std::vector<Entry> e;
      for (int i = 0; i < c.m; ++i)
        for (int j = 0; j < c.n; ++j)
          if (j != c.empty_column && coin(rng) < c.density) {
            table[i][j] = std::round(cost(rng) * 8.0) / 8.0;  // ties happen
            e.emplace_back(i, j, table[i][j]);
          }
      Smat G = from_entries(c.m, c.n, e, 0);
      Perm p = new_perm(c.n);
      Vec u = new_vec(c.m), v = new_vec(c.n);
      const int r = smat_maxmatching(G.get(), p.get(), u.get(), v.get(), 0);
      ASSERT_GE(r, 0);
      std::vector<char> used(c.n, 0);
      Best best;
      search(table, 0, used, 0, 0.0, best);
      int count = 0;
      double weight = 0.0;
      std::set<int> rows;
      for (int j = 0; j < c.n; ++j) {
        const int i = p->p[j];
        if (i < 0) continue;
        ASSERT_LT(i, c.m);
        EXPECT_TRUE(rows.insert(i).second) << "row " << i << " matched twice";
        if (!std::isnan(table[i][j])) {
          ++count;
          weight += table[i][j];
          EXPECT_NEAR(u->v[i] + v->v[j], table[i][j], 1e-12) << "matched entry not tight";
        }
      }
      EXPECT_EQ(count, best.count);
      EXPECT_EQ(r, best.count);
      EXPECT_NEAR(weight, best.weight, 1e-12) << "matched " << best.count;
      if (c.m == c.n) {
        EXPECT_TRUE(is_permutation(p.get()));
      }
      // Dual feasibility on every entry of a row the search matched.
      for (int i = 0; i < c.m; ++i)
        for (int j = 0; j < c.n; ++j) {
          if (!std::isnan(table[i][j]) && rows.count(i)) {
            EXPECT_GE(u->v[i] + v->v[j], table[i][j] - 1e-12);
          }
        }
    }
  }
}

TEST_F(Matching, MaxmatchingWarnsAboutStructurallySingularRowsAndRefusesSymmetricCosts) {
  // Rows 1 and 2 both only reach column 0.
  Smat G = from_entries(3, 3, {{0, 0, 1.0}, {0, 1, 1.0}, {1, 0, 2.0}, {2, 0, 3.0}}, 0);
  Perm p = new_perm(3);
  Vec u = new_vec(3), v = new_vec(3);
  EXPECT_EQ(smat_maxmatching(G.get(), p.get(), u.get(), v.get(), 0), 2);
  EXPECT_TRUE(is_permutation(p.get()));
  EXPECT_NE(log().find("Structurally singular matrix (row "), std::string::npos);
  G->sym = 1;
  EXPECT_EQ(smat_maxmatching(G.get(), p.get(), u.get(), v.get(), 0), -1);
  G->sym = 0;
  Perm short_p = new_perm(2);
  EXPECT_EQ(smat_maxmatching(G.get(), short_p.get(), u.get(), v.get(), 0), -1);
}

// |a_ij| e^{row_i} e^{col_j} <= 1 everywhere, = 1 on the matched entries, p a permutation.
void expect_scaled_matching(const smat* A, const perm* p, const vec* row, const vec* col) {
  ASSERT_TRUE(is_permutation(p));
  std::vector<char> matched_seen(A->n, 0);
  double worst = 0.0;
  for (std::uint32_t i = 0; i < A->m; ++i)
    for (std::int32_t k = A->ia[i]; k < A->ia[i + 1]; ++k) {
      const std::int32_t j = A->ja[k];
      const double x = std::fabs(A->a[k]) * std::exp(row->v[i] + col->v[j]);
      worst = std::max(worst, x);
      if (p->p[j] == static_cast<std::int32_t>(i) && A->a[k] != 0.0) {
        EXPECT_NEAR(x, 1.0, 1e-12) << "matched entry (" << i << ", " << j << ")";
        matched_seen[j] = 1;
      }
    }
  EXPECT_LE(worst, 1.0 + 1e-12);
  for (std::uint32_t j = 0; j < A->n; ++j) EXPECT_TRUE(matched_seen[j]) << "column " << j << " matched to no entry";
}

TEST_F(Matching, MaximumProductScalingsHoldOnEveryRealUnsymmetricMatrix) {
  const char* names[] = {"pores_1",  "arc130",  "fs_183_6", "fs_183_1", "impcol_a",      "utm300",
                         "west0479", "bp_1200", "olm1000",  "rajat19",  "adder_dcop_05", "watt_2"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    Smat A = read_matrix(name, false);
    Perm p = new_perm(A->m);
    Vec row = new_vec(A->m), col = new_vec(A->m);
    smat_unsym_reordering_mps_sr(A.get(), p.get(), row.get(), col.get());
    expect_scaled_matching(A.get(), p.get(), row.get(), col.get());
    // The matching by smat_maxmatching reaches the same product.
    Perm q = new_perm(A->m);
    Vec u = new_vec(A->m), v = new_vec(A->m);
    ASSERT_EQ(smat_unsym_reordering_mps_ps(A.get(), q.get(), u.get(), v.get(), 0, nullptr), 0);
    expect_scaled_matching(A.get(), q.get(), u.get(), v.get());
    const auto D = dense(A.get());
    double lp = 0.0, lq = 0.0;
    for (std::uint32_t j = 0; j < A->n; ++j) {
      lp += std::log(std::fabs(D[p->p[j]][j]));
      lq += std::log(std::fabs(D[q->p[j]][j]));
    }
    EXPECT_NEAR(lp, lq, 1e-9 * std::max(1.0, std::fabs(lp)));
  }
  EXPECT_NE(log().find("MPS_SR reordering took"), std::string::npos);
}

// A 2D Stokes matrix on the MAC grid of N x N cells (full storage): 5-point Laplacians (4 / -1)
// on the two face grids, the divergence (+1 / -1) coupling them with the cells, the first
// pressure pinned (diagonal 1) and explicit zeros on the other pressure diagonals. Every
// pressure row ties over its velocity columns and every velocity row over its diagonal and
// its pressure columns.
Smat stokes_2d(int N) {
  const int faces = (N - 1) * N, cells = N * N, n = 2 * faces + cells;
  const auto face = [&](int c, int x, int y) { return c == 0 ? y * (N - 1) + x : faces + y * N + x; };
  std::vector<Entry> e;
  const auto couple = [&](int f, int cell, double value) {
    if (cell == 0) return;  // the pinned pressure has no couplings
    e.emplace_back(f, 2 * faces + cell, value);
    e.emplace_back(2 * faces + cell, f, value);
  };
  for (int c = 0; c < 2; ++c) {
    const int nx = c == 0 ? N - 1 : N, ny = c == 0 ? N : N - 1;
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) {
        const int f = face(c, x, y);
        e.emplace_back(f, f, 4.0);
        if (x > 0) e.emplace_back(f, face(c, x - 1, y), -1.0);
        if (x + 1 < nx) e.emplace_back(f, face(c, x + 1, y), -1.0);
        if (y > 0) e.emplace_back(f, face(c, x, y - 1), -1.0);
        if (y + 1 < ny) e.emplace_back(f, face(c, x, y + 1), -1.0);
        // The face between cells (x, y) and (x + 1, y) (direction 0) or (x, y + 1) (direction 1).
        couple(f, y * N + x, 1.0);
        couple(f, c == 0 ? y * N + x + 1 : (y + 1) * N + x, -1.0);
      }
  }
  e.emplace_back(2 * faces, 2 * faces, 1.0);
  for (int cell = 1; cell < cells; ++cell) e.emplace_back(2 * faces + cell, 2 * faces + cell, 0.0);
  std::sort(e.begin(), e.end());
  return from_entries(n, n, e, 0);
}

// Sum of log|a_{p[j], j}| over the columns of the general matrix B, each matched entry
// present and nonzero.
double matched_log_product(const smat* B, const perm* p) {
  double total = 0.0;
  std::vector<char> seen(B->n, 0);
  for (std::uint32_t i = 0; i < B->m; ++i)
    for (std::int32_t k = B->ia[i]; k < B->ia[i + 1]; ++k)
      if (p->p[B->ja[k]] == static_cast<std::int32_t>(i) && B->a[k] != 0.0) {
        total += std::log(std::fabs(B->a[k]));
        seen[B->ja[k]] = 1;
      }
  for (std::uint32_t j = 0; j < B->n; ++j) EXPECT_TRUE(seen[j]) << "column " << j << " matched to no entry";
  return total;
}

TEST_F(Matching, TheSymmetrisationsMatchingReachesTheDirectPathsProductWithDualScalings) {
  // smat_unsym_reordering_mps has a search of its own; its matching may differ among equal
  // products, but its product is the largest (that of mps_vandrix, reached here through
  // smat_unsym_reordering_mps_sr) and its scalings satisfy the dual conditions.
  std::vector<std::pair<std::string, Smat>> mats;
  for (const char* name : {"pores_1", "arc130", "fs_183_6", "fs_183_1", "impcol_a", "utm300", "west0479", "bp_1200",
                           "olm1000", "rajat19", "adder_dcop_05", "watt_2", "cage5", "pde900"})
    mats.emplace_back(name, read_matrix(name, false));
  for (const char* name : {"bcsstk01", "494_bus", "1138_bus", "lund_a", "nos6", "A_spd01", "sqd_cvxqp1_s_2x2_it0",
                           "sqd_dual1_2x2_it0", "sqd_ksip_2x2_it0", "sqd_qpcblend_2x2_it0", "tumorAntiAngiogenesis_2"})
    mats.emplace_back(name, read_matrix(name, true));
  mats.emplace_back("stokes 2d 12", stokes_2d(12));
  mats.emplace_back("stokes 2d 25", stokes_2d(25));
  mats.emplace_back("kkt", from_csr(vdx::test::kkt_saddle_point(120, 80, 7, 0.0, vdx::test::Storage::upper), 1));
  mats.emplace_back("kkt regularised", from_csr(vdx::test::kkt_saddle_point(90, 50, 3, 1e-4, vdx::test::Storage::full), 0));
  // Random patterns with values of four sizes only: many ties, and searches that meet them.
  for (std::uint32_t seed : {5u, 11u}) {
    Smat R = from_csr(vdx::test::random_unsymmetric(3000, 6, seed, false), 0);
    for (std::uint32_t k = 0; k < static_cast<std::uint32_t>(R->ia[R->m]); ++k)
      R->a[k] = std::ldexp(1.0, static_cast<int>(std::fabs(R->a[k]) * 1e3) % 4);
    mats.emplace_back("random ties " + std::to_string(seed), std::move(R));
  }
  for (const auto& [name, A] : mats) {
    SCOPED_TRACE(name);
    Smat B(A->sym ? smat_copy_full_structure(A.get(), 1, nullptr) : smat_copy(A.get()));
    Perm p = new_perm(A->m), q = new_perm(A->m);
    Vec row = new_vec(A->m), col = new_vec(A->m), row_d = new_vec(A->m), col_d = new_vec(A->m);
    smat_unsym_reordering_mps(A.get(), p.get(), col.get(), row.get());
    smat_unsym_reordering_mps_sr(A.get(), q.get(), row_d.get(), col_d.get());
    expect_scaled_matching(B.get(), p.get(), row.get(), col.get());
    const double lp = matched_log_product(B.get(), p.get()), lq = matched_log_product(B.get(), q.get());
    EXPECT_NEAR(lp, lq, 1e-12 * static_cast<double>(A->m) * std::max(1.0, std::fabs(lq)));
  }
  EXPECT_NE(log().find("Maximum matching took"), std::string::npos);
}

TEST_F(Matching, WarmStartFromEarlierColumnScalingsReachesTheSameProduct) {
  for (const char* name : {"pores_1", "west0479"}) {
    SCOPED_TRACE(name);
    Smat A = read_matrix(name, false);
    const std::uint32_t n = A->m;
    Perm p = new_perm(n), q = new_perm(n);
    Vec u = new_vec(n), v = new_vec(n), u2 = new_vec(n), v2 = new_vec(n);
    ASSERT_EQ(smat_unsym_reordering_mps_ps(A.get(), p.get(), u.get(), v.get(), 0, nullptr), 0);
    // Start from the column scalings found (the warm start takes them as they are).
    vec_copy(v2.get(), v.get());
    ASSERT_EQ(smat_unsym_reordering_mps_ps(A.get(), q.get(), u2.get(), v2.get(), 1, nullptr), 0);
    expect_scaled_matching(A.get(), q.get(), u2.get(), v2.get());
    const auto D = dense(A.get());
    double lp = 0.0, lq = 0.0;
    for (std::uint32_t j = 0; j < n; ++j) {
      lp += std::log(std::fabs(D[p->p[j]][j]));
      lq += std::log(std::fabs(D[q->p[j]][j]));
    }
    EXPECT_NEAR(lp, lq, 1e-9 * std::max(1.0, std::fabs(lp)));
  }
}

TEST_F(Matching, LogScalingsAtTheGuardAreNotUsed) {
  // Entries spanning more than 2^512: the scalings would reach 512 ln 2.
  Smat A = from_entries(2, 2, {{0, 0, 1e-160}, {0, 1, 1e-170}, {1, 1, 1e160}}, 0);
  Perm p = new_perm(2);
  Vec u = new_vec(2), v = new_vec(2);
  ASSERT_EQ(smat_unsym_reordering_mps_ps(A.get(), p.get(), u.get(), v.get(), 0, nullptr), 0);
  EXPECT_TRUE(is_permutation(p.get()));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(u->v[i], 0.0);
    EXPECT_EQ(v->v[i], 0.0);
  }
  EXPECT_NE(take_log().find("Large scaling factors from MPS: Don't scale."), std::string::npos);
  Vec row = new_vec(2), col = new_vec(2);
  smat_unsym_reordering_mps_sr(A.get(), p.get(), row.get(), col.get());
  for (int i = 0; i < 2; ++i) EXPECT_EQ(row->v[i] + col->v[i], 0.0);
  EXPECT_NE(take_log().find("Large scaling factors from MPS_SR: Don't scale."), std::string::npos);
}

TEST_F(Matching, ZeroRowGivesFiniteScalingsFromTheMaximumProductMatching) {
  // Row 1 stores only zeros.
  Smat A = from_entries(3, 3, {{0, 0, 2.0}, {0, 1, 1.0}, {1, 1, 0.0}, {1, 2, 0.0}, {2, 0, 1.0}, {2, 2, 4.0}}, 0);
  Perm p = new_perm(3);
  Vec col = new_vec(3), row = new_vec(3);
  smat_unsym_reordering_mps(A.get(), p.get(), col.get(), row.get());
  EXPECT_TRUE(is_permutation(p.get()));
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(std::isfinite(row->v[i]) && std::isfinite(col->v[i]));
    EXPECT_LT(std::fabs(row->v[i]), 354.891356446692);
  }
  // A symmetric scaling made from them stays finite.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isfinite(std::exp((row->v[i] + col->v[i]) / 2)));
}

// p an involution whose pairs are entries of A, and `pairs` marking exactly the paired rows.
void expect_symmetric_matching(const smat* A, const perm* p, const bitvec* pairs) {
  ASSERT_TRUE(is_permutation(p));
  const auto D = dense(A);
  for (std::uint32_t i = 0; i < p->n; ++i) {
    const std::uint32_t j = static_cast<std::uint32_t>(p->p[i]);
    EXPECT_EQ(p->p[j], static_cast<std::int32_t>(i)) << "not an involution at " << i;
    EXPECT_EQ(bitvec_is_set(pairs, i) != 0, j != i);
    if (j != i) {
      EXPECT_NE(D[i][j], 0.0) << "pair (" << i << ", " << j << ") is no entry";
    }
  }
}

TEST_F(Matching, SymmetricMatchingsReturnInvolutionsOfEntries) {
  std::vector<std::pair<std::string, Smat>> mats;
  mats.emplace_back("tumorAntiAngiogenesis_2", read_matrix("tumorAntiAngiogenesis_2", true));
  mats.emplace_back("sqd_cvxqp1_s_2x2_it0", read_matrix("sqd_cvxqp1_s_2x2_it0", true));
  mats.emplace_back("kkt", from_csr(vdx::test::kkt_saddle_point(60, 40, 7, 0.0, vdx::test::Storage::upper), 1));
  mats.emplace_back("diagonal", from_entries(4, 4, {{0, 0, 1.0}, {1, 1, -2.0}, {2, 2, 3.0}, {3, 3, 4.0}}, 1));
  for (auto& [name, A] : mats) {
    SCOPED_TRACE(name);
    const std::uint32_t n = A->m;
    for (int form = 0; form < 3; ++form) {
      SCOPED_TRACE(form);
      Perm p = new_perm(n);
      Bits pairs = new_bits(n);
      Vec s = new_vec(n);
      vec_set(s.get(), 1.0);  // the backward form leaves a bad row's factor as it is
      int r = 0;
      if (form == 0) r = smat_symmatch_greedy(A.get(), p.get(), pairs.get(), s.get());
      if (form == 1) r = smat_symmatch_greedy2(A.get(), p.get(), pairs.get(), s.get());
      if (form == 2) r = smat_symmatch_mps(A.get(), p.get(), pairs.get(), s.get());
      ASSERT_EQ(r, 1);
      expect_symmetric_matching(A.get(), p.get(), pairs.get());
      for (std::uint32_t i = 0; i < n; ++i) EXPECT_TRUE(std::isfinite(s->v[i]) && s->v[i] > 0.0);
      if (name == "diagonal") {
        EXPECT_TRUE(perm_is_ident(p.get()));
      }
      // The 1x1/2x2 order of the involution puts every pair side by side.
      Perm q = new_perm(n);
      Bits x1 = new_bits(n);
      ASSERT_EQ(build_diag22_reordering(p.get(), pairs.get(), q.get(), x1.get()), 0);
      ASSERT_TRUE(is_permutation(q.get()));
      for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t j = static_cast<std::uint32_t>(p->p[i]);
        if (j == i) {
          EXPECT_TRUE(bitvec_is_set(x1.get(), q->p[i]));
        } else {
          EXPECT_EQ(std::abs(q->p[i] - q->p[j]), 1);
          EXPECT_FALSE(bitvec_is_set(x1.get(), q->p[i]));
        }
      }
    }
  }
  EXPECT_NE(log().find("Cycle lengths:  (len 1: 4) (len 2: 0)"), std::string::npos);
}

TEST_F(Matching, GreedyMatchingTakesTheEarlierOfTiedEntries) {
  // Row 0 ties between columns 2 and 3; the forward form takes column 2; the backward form
  // takes each row's first free column after the diagonal.
  Smat A = from_entries(4, 4, {{0, 0, 0.0}, {0, 2, 5.0}, {0, 3, 5.0}, {1, 1, 1.0}, {2, 2, 0.0}, {3, 3, 0.0}}, 1);
  Perm p = new_perm(4);
  Bits pairs = new_bits(4);
  Vec s = new_vec(4);
  ASSERT_EQ(smat_symmatch_greedy(A.get(), p.get(), pairs.get(), s.get()), 1);
  EXPECT_EQ(p->p[0], 2);
  EXPECT_EQ(p->p[3], 3);
  EXPECT_DOUBLE_EQ(s->v[0], 0.2);
  EXPECT_EQ(s->v[3], 1.0);  // a bad 1x1 row
  EXPECT_NE(log().find("Bad diagonal matched in 3."), std::string::npos);
}

// The backward form pairs a row with the first free column after its diagonal, visiting the
// rows from the last: a row it visited without a partner stays free for an earlier row. Its
// pairs scale by 1/|a_ij| only when |a_ij| > 1, its 1x1 rows by 1/sqrt|a_ii|.
TEST_F(Matching, BackwardGreedyMatchingPairsEachRowWithItsFirstFreeColumn) {
  struct Case {
    const char* name;
    int n;
    std::vector<Entry> upper;
    std::vector<std::int32_t> p;
    std::vector<double> s;
  };
  const Case cases[] = {
      {"antidiagonal", 2, {{0, 0, 0.0}, {0, 1, 1.0}, {1, 1, 0.0}}, {1, 0}, {1.0, 1.0}},
      // Rows 3 and 1 find no free column after them; rows 2 and 0 take them.
      {"tridiagonal",
       4,
       {{0, 0, 4.0}, {0, 1, 0.5}, {1, 1, 4.0}, {1, 2, 2.0}, {2, 2, 4.0}, {2, 3, 4.0}, {3, 3, 4.0}},
       {1, 0, 3, 2},
       {1.0, 1.0, 0.25, 0.25}},
      // Row 1, visited before row 0, takes column 3; row 0 passes over the paired column 1 to
      // take column 2; row 4 stays 1x1.
      {"first_free_after_the_diagonal",
       5,
       {{0, 0, 1.0}, {0, 1, 9.0}, {0, 2, 3.0}, {1, 1, 1.0}, {1, 3, 0.5}, {2, 2, 1.0}, {3, 3, 1.0}, {4, 4, 9.0}},
       {2, 3, 0, 1, 4},
       {1.0 / 3.0, 1.0, 1.0 / 3.0, 1.0, 1.0 / 3.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Smat A = from_entries(c.n, c.n, c.upper, 1);
    Perm p = new_perm(c.n);
    Bits pairs = new_bits(c.n);
    Vec s = new_vec(c.n);
    ASSERT_EQ(smat_symmatch_greedy2(A.get(), p.get(), pairs.get(), s.get()), 1);
    EXPECT_EQ(std::vector<std::int32_t>(p->p, p->p + c.n), c.p);
    for (int i = 0; i < c.n; ++i) EXPECT_DOUBLE_EQ(s->v[i], c.s[i]) << i;
    expect_symmetric_matching(A.get(), p.get(), pairs.get());
  }
  // The forward form on the antidiagonal matrix pairs the two rows as well.
  Smat A = from_entries(2, 2, cases[0].upper, 1);
  Perm p = new_perm(2);
  Bits pairs = new_bits(2);
  Vec s = new_vec(2);
  ASSERT_EQ(smat_symmatch_greedy(A.get(), p.get(), pairs.get(), s.get()), 1);
  EXPECT_EQ(std::vector<std::int32_t>(p->p, p->p + 2), (std::vector<std::int32_t>{1, 0}));
}

// On a matrix of the collection both greedy forms pair rows, and a row the backward form leaves
// 1x1 has no free column after its diagonal.
TEST_F(Matching, BothGreedyMatchingsPairRowsOfACollectionMatrix) {
  Smat A = read_matrix("tumorAntiAngiogenesis_2", true);
  const std::uint32_t n = A->m;
  std::uint32_t paired[2] = {0, 0};
  for (int form = 0; form < 2; ++form) {
    Perm p = new_perm(n);
    Bits pairs = new_bits(n);
    Vec s = new_vec(n);
    vec_set(s.get(), 1.0);
    ASSERT_EQ(form == 0 ? smat_symmatch_greedy(A.get(), p.get(), pairs.get(), s.get())
                        : smat_symmatch_greedy2(A.get(), p.get(), pairs.get(), s.get()),
              1);
    for (std::uint32_t i = 0; i < n; ++i) paired[form] += p->p[i] != static_cast<std::int32_t>(i);
    for (std::uint32_t i = 0; form == 1 && i < n; ++i) {
      if (p->p[i] != static_cast<std::int32_t>(i)) continue;
      for (std::int32_t k = A->ia[i]; k < A->ia[i + 1]; ++k) {
        if (A->ja[k] > static_cast<std::int32_t>(i)) {
          EXPECT_NE(p->p[A->ja[k]], A->ja[k]) << i;
        }
      }
    }
  }
  EXPECT_GT(paired[0], 0u);
  EXPECT_GT(paired[1], 0u);
}

TEST_F(Matching, PaddedPatternGivesEachRowOfABlockItsPartnersColumns) {
  Smat A = read_matrix("sqd_cvxqp1_s_2x2_it0", true);
  const std::uint32_t n = A->m;
  Perm p = new_perm(n);
  Bits pairs = new_bits(n);
  Vec s = new_vec(n);
  ASSERT_EQ(smat_symmatch_greedy(A.get(), p.get(), pairs.get(), s.get()), 1);
  Perm q = new_perm(n);
  Bits x1 = new_bits(n);
  ASSERT_EQ(build_diag22_reordering(p.get(), pairs.get(), q.get(), x1.get()), 0);
  Perm map = new_perm(A->ia[n]);
  Smat Af(build_padded_2x2_mat(A.get(), q.get(), x1.get(), map.get()));
  ASSERT_NE(Af, nullptr);
  EXPECT_TRUE(Af->sym);
  // Every entry of A is mapped to its column.
  for (std::uint32_t i = 0; i < n; ++i)
    for (std::int32_t k = A->ia[i]; k < A->ia[i + 1]; ++k) {
      ASSERT_GE(map->p[k], Af->ia[i]);
      ASSERT_LT(map->p[k], Af->ia[i + 1]);
      EXPECT_EQ(Af->ja[map->p[k]], A->ja[k]);
    }
  // Each row of a block holds the other's columns (full patterns, both triangles).
  const auto full_of = [n](const smat* M) {
    std::vector<std::set<int>> full(n);
    for (std::uint32_t i = 0; i < n; ++i)
      for (std::int32_t k = M->ia[i]; k < M->ia[i + 1]; ++k) {
        full[i].insert(M->ja[k]);
        full[M->ja[k]].insert(i);
      }
    return full;
  };
  const auto before = full_of(A.get()), after = full_of(Af.get());
  int blocks = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint32_t j = p->p[i];
    if (j == i) continue;
    ++blocks;
    for (int c : before[j]) EXPECT_TRUE(after[i].count(c)) << "row " << i << " lacks column " << c;
  }
  EXPECT_GT(blocks, 0);
  for (std::uint32_t k = 0; k < n; ++k) EXPECT_TRUE(bitvec_is_set(x1.get(), k));
}

}  // namespace
