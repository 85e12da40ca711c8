// The iterative library's direct-solver adapter, defined by the driver on its internal entry:
// an SPD system analysed, factored and solved on a handle of the adapter's own.
#include "iterative/precon/direct_adapter.h"

#include <gtest/gtest.h>
#include <vandrix.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "support/generators.h"
#include "support/temp_cwd.h"

namespace {

namespace direct = vdx::mork::direct;

// ||b - A x||_inf / (||A||_inf ||x||_inf + ||b||_inf) for a real matrix in upper storage.
double backward_error_upper(const vdx::test::CsrMatrix& m, const std::vector<double>& x, const std::vector<double>& b) {
  // r starts as a copy of b and has A x subtracted entry by entry, so it ends as the residual.
  // row_sum collects the absolute values of each full row, and its largest entry is the infinity
  // norm of A.
  std::vector<double> r(b), row_sum(static_cast<std::size_t>(m.n), 0.0);
  for (int i = 0; i < m.n; ++i) {
    for (int p = m.ia[i] - 1; p < m.ia[i + 1] - 1; ++p) {
      const int j = m.ja[p] - 1;
      const double v = m.values[p];
      r[i] -= v * x[j];
      row_sum[i] += std::abs(v);
      // An off-diagonal entry is stored once but stands for (i,j) and (j,i), so it also acts on
      // row j. The diagonal stands for itself alone and would count twice without this test.
      if (j != i) {
        r[j] -= v * x[i];
        row_sum[j] += std::abs(v);
      }
    }
  }
  auto inf = [](const std::vector<double>& v) {
    double s = 0;
    for (double e : v) s = std::max(s, std::abs(e));
    return s;
  };
  return inf(r) / (inf(row_sum) * inf(x) + inf(b));
}

TEST(DirectAdapter, AnSpdSystemIsFactoredAndSolvedOnTheAdaptersHandle) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const vdx::test::CsrMatrix m = vdx::test::laplacian_2d(20, 20, vdx::test::Storage::upper);
  // A is built from pointers into m's arrays, so m has to stay alive and unchanged through
  // analysis, factorization and solve.
  const direct::Matrix A{2, m.n, m.values.data(), m.ia.data(), m.ja.data()};
  direct::Handle* h = direct::create(2, nullptr, 0);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(direct::analyse(h, A), 0);
  ASSERT_EQ(direct::factorize(h, A), 0);
  // The VANDRIX_IPARM constants count from 1 and the array from 0, hence the - 1. Elimination on a
  // grid fills in positions, so the factor must hold more entries than the stored triangle.
  EXPECT_GT(direct::parameters(h)[VANDRIX_IPARM_FACTOR_ENTRIES - 1], m.nnz()) << "the factor's statistics";
  const int nrhs = 2;
  std::vector<double> b(static_cast<std::size_t>(nrhs * m.n)), x(b.size(), 0.0);
  // The sine runs on through both columns, so the two right-hand sides differ and a mix-up of
  // columns would show in the errors below.
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::sin(0.3 * static_cast<double>(i) + 0.2);
  ASSERT_EQ(direct::solve(h, A, nrhs, b.data(), x.data()), 0);
  // The bound grows with the order: for 400 unknowns it is 50 * 400 * 2.2e-16, about 4.4e-12.
  const double tol = 50.0 * m.n * std::numeric_limits<double>::epsilon();
  for (int k = 0; k < nrhs; ++k) {
    const std::vector<double> xk(x.begin() + k * m.n, x.begin() + (k + 1) * m.n);
    const std::vector<double> bk(b.begin() + k * m.n, b.begin() + (k + 1) * m.n);
    EXPECT_LT(backward_error_upper(m, xk, bk), tol) << "right-hand side " << k;
  }
  direct::release(h);
}

// What the adapter cannot serve answers the direct solver's error code; nothing ends.
TEST(DirectAdapter, RefusalsAnswerErrorCodes) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const vdx::test::CsrMatrix m = vdx::test::laplacian_2d(4, 4, vdx::test::Storage::upper);
  const direct::Matrix A{2, m.n, m.values.data(), m.ia.data(), m.ja.data()};
  direct::Handle* h = direct::create(2, nullptr, 0);
  ASSERT_NE(h, nullptr);
  std::vector<double> b(static_cast<std::size_t>(m.n), 1.0), x(b.size(), 0.0);
  EXPECT_EQ(direct::factorize(h, A), VANDRIX_ERROR_INPUT) << "no analysis yet";
  EXPECT_EQ(direct::solve(h, A, 1, b.data(), x.data()), VANDRIX_ERROR_INPUT) << "no analysis yet";
  // The arrays are the same as A's and only the kind differs, 11 against the 2 given to create, so
  // the refusal can come from the kind alone.
  const direct::Matrix other{11, A.n, A.a, A.ia, A.ja};
  EXPECT_EQ(direct::analyse(h, other), VANDRIX_ERROR_INPUT) << "another kind than the handle's";
  std::vector<int> bad_ja(m.ja);
  // Columns count from 1 to n, so n + 5 lies past the last one. The copy leaves m intact for the
  // call after this.
  bad_ja[1] = m.n + 5;
  const direct::Matrix broken{2, A.n, A.a, A.ia, bad_ja.data()};
  EXPECT_EQ(direct::analyse(h, broken), VANDRIX_ERROR_INPUT) << "a column out of range";
  EXPECT_EQ(direct::analyse(nullptr, A), VANDRIX_ERROR_INPUT);
  direct::release(h);
  direct::release(nullptr);
}

}  // namespace
