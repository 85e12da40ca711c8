// Symmetric equilibrations: the bound |s_i a_ij s_j| <= 1 on symmetric matrices of the
// collection for both sparse forms, the factor 1 and the warning for an empty row, the pairing
// of the second form, and the dense form with a null row.
#include "iterative/kinds/reorder/equilibrate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "iterative/kinds/reorder/reorder_fixture.h"
#include "support/generators.h"

namespace {

using namespace vdx::test::reorder;

class Equilibrate : public vdx::test::MorkRecords {};

double largest_scaled(const smat* A, const vec* s) {
  double worst = 0.0;
  for (std::uint32_t i = 0; i < A->m; ++i)
    for (std::int32_t k = A->ia[i]; k < A->ia[i + 1]; ++k)
      worst = std::max(worst, std::fabs(s->v[i] * A->a[k] * s->v[A->ja[k]]));
  return worst;
}

TEST_F(Equilibrate, ScaledEntriesAreAtMostOne) {
  const char* names[] = {"bcsstk01", "nos6", "tumorAntiAngiogenesis_2", "sqd_cvxqp1_s_2x2_it0", "sqd_dual1_2x2_it0"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    Smat A = read_matrix(name, true);
    Vec s(smat_equilibrate(A.get()));
    EXPECT_LE(largest_scaled(A.get(), s.get()), 1.0 + 1e-12);
    for (std::int32_t i = 0; i < s->n; ++i) EXPECT_TRUE(std::isfinite(s->v[i]) && s->v[i] > 0.0);
    // The second form needs every diagonal stored.
    smat_insert_zero_diags(A.get());
    Perm p = new_perm(A->m);
    Vec t(smat_equilibrate_ts(A.get(), p.get()));
    ASSERT_NE(t, nullptr) << log();
    EXPECT_LE(largest_scaled(A.get(), t.get()), 1.0 + 1e-12);
    ASSERT_TRUE(is_permutation(p.get()));
    for (std::uint32_t i = 0; i < p->n; ++i) EXPECT_EQ(p->p[p->p[i]], static_cast<std::int32_t>(i));
  }
  EXPECT_NE(log().find("Equilibration of symmetric matrix."), std::string::npos);
}

TEST_F(Equilibrate, EmptyRowKeepsTheFactorOneWithTheWarning) {
  // Row and column 2 hold nothing.
  Smat A = from_entries(3, 3, {{0, 0, 4.0}, {0, 1, 2.0}, {1, 1, 9.0}}, 1);
  Vec s(smat_equilibrate(A.get()));
  EXPECT_EQ(s->v[2], 1.0);
  EXPECT_LE(largest_scaled(A.get(), s.get()), 1.0 + 1e-12);
  EXPECT_NE(log().find("1 zero rows."), std::string::npos);
  // The second form needs every diagonal: a null row gets 1 and the error line.
  Smat B = from_entries(3, 3, {{0, 0, 4.0}, {1, 1, 0.0}, {2, 2, 9.0}}, 1);
  Vec t(smat_equilibrate_ts(B.get(), nullptr));
  ASSERT_NE(t, nullptr);
  EXPECT_DOUBLE_EQ(t->v[0], 0.5);
  EXPECT_EQ(t->v[1], 1.0);
  EXPECT_NE(log().find("matrix has null row (1)."), std::string::npos);
  // A row without its diagonal is refused.
  Smat C = from_entries(2, 2, {{0, 1, 1.0}, {1, 1, 1.0}}, 1);
  EXPECT_EQ(smat_equilibrate_ts(C.get(), nullptr), nullptr);
}

TEST_F(Equilibrate, DenseFormScalesTheLowerTriangleAndGivesANullRowTheFactorOne) {
  // 1-based rows of a 3 x 3 matrix; row 2 is null.
  double storage[4][4] = {{0, 0, 0, 0}, {0, 4.0, 0, 0}, {0, 0, 0, 0}, {0, 2.0, 0, 9.0}};
  double* rows[4] = {storage[0], storage[1], storage[2], storage[3]};
  double d[4] = {0, 0, 0, 0};
  symequil(rows, 4, d);
  EXPECT_DOUBLE_EQ(d[1], 2.0);
  EXPECT_EQ(d[2], 1.0);
  EXPECT_DOUBLE_EQ(d[3], 3.0);
  EXPECT_DOUBLE_EQ(storage[3][1], 2.0 / (2.0 * 3.0));
  EXPECT_NE(log().find("matrix has a null row"), std::string::npos);
  symequil(rows, 1, d);  // n = 0: nothing
}

}  // namespace
