// Phases 12 and 22 end to end through the solver entry for the kinds whose factorization is
// built: the factor lands in its slot with the pivot counts and the log-determinant, and a
// failed factorization leaves the slot empty.
#include <gtest/gtest.h>
#include <vandrix.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "driver/control_block.h"
#include "driver/factorization.h"
#include "support/dense_reference.h"
#include "support/entry_handle.h"
#include "support/generators.h"
#include "support/test_support.h"

namespace {

using namespace vdx::driver;
using vdx::test::CsrMatrix;

struct Solver : vdx::test::EntryHandle {
  Solver(const CsrMatrix& matrix, int kind) : EntryHandle(matrix, kind) {
    iparm[32] = 1;  // log-determinant
  }
};

template <class T>
double dense_log_abs_determinant(const CsrMatrix& m, int mtype) {
  const auto dense = vdx::test::dense_from_csr<T>(m, vdx::test::mirror_of(mtype));
  return vdx::test::log_determinant(dense).log_abs;
}

TEST(FactorizationPhase, FactorsEveryBuiltKindWithInertiaAndLogDeterminant) {
  struct Case {
    std::string name;
    CsrMatrix m;
    int mtype;
  };
  using vdx::test::Storage;
  std::vector<Case> cases = {
      {"bcsstk01", vdx::test::read_matrix_market(vdx::test::matrix_path("bcsstk01.mtx"), true), 2},
      {"nos6", vdx::test::read_matrix_market(vdx::test::matrix_path("nos6.mtx"), true), 2},
      {"laplace3d", vdx::test::laplacian_3d(8, 8, 8, Storage::upper), 2},
      {"tumor", vdx::test::read_matrix_market(vdx::test::matrix_path("tumorAntiAngiogenesis_2.mtx"), true), -2},
      {"shifted", vdx::test::shifted_indefinite_laplacian_2d(12, 12, 1.3, Storage::upper), -2},
      {"c30up", vdx::test::read_matrix_market(vdx::test::matrix_path("c30up.mtx"), true), 4},
      {"c30up-indefinite", vdx::test::read_matrix_market(vdx::test::matrix_path("c30up.mtx"), true), -4},
      {"cg20", vdx::test::read_matrix_market(vdx::test::matrix_path("cg20.mtx"), true), 6},
      {"arc130", vdx::test::read_matrix_market(vdx::test::matrix_path("arc130.mtx"), false), 11},
      {"west0479", vdx::test::read_matrix_market(vdx::test::matrix_path("west0479.mtx"), false), 11},
      {"convection", vdx::test::convection_diffusion_2d(12, 12, 0.7), 11},
      {"pde900", vdx::test::read_matrix_market(vdx::test::matrix_path("pde900.mtx"), false), 1},
      {"c_west0067", vdx::test::read_matrix_market(vdx::test::matrix_path("c_west0067.mtx"), false), 13},
  };
  for (const Case& c : cases) {
    Solver s(c.m, c.mtype);
    ASSERT_EQ(s.run(12), 0) << c.name;
    EXPECT_TRUE(holds_factor(s.slot())) << c.name;
    const double reference = c.m.is_complex ? dense_log_abs_determinant<std::complex<double>>(c.m, c.mtype)
                                            : dense_log_abs_determinant<double>(c.m, c.mtype);
    if (s.iparm[13] == 0) {
      EXPECT_NEAR(s.dparm[32], reference, 1e-9 * std::max(1.0, std::abs(reference))) << c.name;
    }
    if (c.mtype == 2 || c.mtype == 4) {
      EXPECT_EQ(s.iparm[21], c.m.n) << c.name;
    }
    if (c.mtype == -2 && s.iparm[13] == 0) {
      const auto in = vdx::test::inertia(vdx::test::dense_from_csr<double>(c.m, vdx::test::Mirror::symmetric));
      EXPECT_EQ(s.iparm[21], in.positive) << c.name;
      EXPECT_EQ(s.iparm[22], in.negative) << c.name;
    }
    // Phase 22 factors again on the same analysis; phase 0 empties the slot.
    ASSERT_EQ(s.run(22), 0) << c.name;
    EXPECT_EQ(s.run(0), 0);
    EXPECT_FALSE(holds_factor(s.slot()));
  }
}

TEST(FactorizationPhase, AFailedFactorizationLeavesTheSlotEmpty) {
  using vdx::test::Storage;
  {
    // Not positive definite: the Cholesky kind reports a bad pivot.
    Solver s(vdx::test::shifted_indefinite_laplacian_2d(10, 10, 1.3, Storage::upper), 2);
    EXPECT_EQ(s.run(12), -4);
    EXPECT_FALSE(holds_factor(s.slot()));
  }
  for (int kind : {2, -2}) {
    // A NaN entry never yields success.
    CsrMatrix m = vdx::test::laplacian_2d(10, 10, Storage::upper);
    Solver s(m, kind);
    ASSERT_EQ(s.run(11), 0);
    s.m.values[7] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(s.run(22), -4) << kind;
    EXPECT_FALSE(holds_factor(s.slot()));
    // The next factorization with good values succeeds again.
    s.m.values[7] = m.values[7];
    EXPECT_EQ(s.run(22), 0) << kind;
  }
}

TEST(FactorizationPhase, ASolveOnAFactoredSlotKeepsTheFactor) {
  using vdx::test::Storage;
  Solver s(vdx::test::shifted_indefinite_laplacian_2d(6, 6, 1.3, Storage::upper), -2);
  EXPECT_EQ(s.run(13), 0);
  EXPECT_TRUE(holds_factor(s.slot()));
  EXPECT_EQ(s.run(33), 0);
}

}  // namespace

// The pivot threshold of the kinds that perturb pivots: 10^-|k| sqrt(M m), 0 for k = 0, with M
// the largest magnitude of the loaded matrix and m its smallest nonzero diagonal magnitude (M
// alone when the diagonal is zero), never below the smallest normal number; the kinds that
// perturb no pivot keep 10^-|k|.
TEST(FactorizationPhase, PivotThresholdFollowsTheExponentAndTheSizeOfTheMatrix) {
  // 2 x 2 matrices [d f; f d], 1-based CSR: the upper triangle row 1 (d, f), row 2 (d); the
  // full matrix of the LU kinds rows (d, f), (f, d).
  const int upper_ia[] = {1, 3, 4}, upper_ja[] = {1, 2, 2};
  const int full_ia[] = {1, 3, 5}, full_ja[] = {1, 2, 1, 2};
  struct Case {
    int mtype, k;
    double offdiag, expected;
    double diagonal = 3.0;
  };
  const double smallest_normal = std::numeric_limits<double>::min();
  const std::vector<Case> cases = {
      {-2, 8, 16.0, 1e-8 * 8.0, 4.0},          {-2, 8, 0.25, 1e-8 * 0.125, 0.0625},
      {-2, -8, 16.0, 1e-8 * 8.0, 4.0},         {-2, 8, 0.0, 1e-8 * 4.0, 4.0},
      {-2, 0, 4.0, 0.0},                       {6, 13, 16.0, 1e-13 * 4.0, 1.0},
      {-4, 13, 0.01, 1e-13 * 1e-3, 1e-4},      {2, 8, 4.0, 1e-8},
      {11, 13, 100.0, 1e-13 * 10.0, 1.0},      {11, 13, 1e-3, 1e-16, 1e-3},
      {13, 10, 1e-200, 1e-210, 1e-200},        {-2, 8, 1e-300, smallest_normal, 1e-300},
      {-2, 8, 0.0, 1e-8 * 1e-150, 1e-150},     {11, 13, 0.0, 1e-13 * 0.5, 0.5},
      {11, 13, 9.0, 1e-13 * 9.0, 0.0},         {-2, 8, 1.0, 1e-8, 1.0},
      {11, 0, 1e-3, 0.0},
  };
  for (const Case& c : cases) {
    vdx::driver::control_block cb{};
    cb.kind = *vdx::core::MatrixKind::decode(c.mtype);
    cb.mtype = c.mtype;
    cb.n = 2;
    cb.perturbation_exponent = c.k;
    const bool is_complex = c.mtype == 6 || c.mtype == -4 || c.mtype == 13;
    const bool upper = c.mtype != 11 && c.mtype != 13;
    const double d = c.diagonal, f = c.offdiag;
    // Complex off-diagonal entries of modulus |offdiag|: (0.6, 0.8) times it.
    const std::vector<double> real = upper ? std::vector<double>{d, f, d} : std::vector<double>{d, f, f, d};
    const std::vector<double> cplx = upper ? std::vector<double>{d, 0.0, 0.6 * f, 0.8 * f, d, 0.0}
                                           : std::vector<double>{d, 0.0, 0.6 * f, 0.8 * f, 0.6 * f, 0.8 * f, d, 0.0};
    const double eps = vdx::driver::pivot_threshold(cb, is_complex ? cplx.data() : real.data(),
                                                    upper ? upper_ia : full_ia, upper ? upper_ja : full_ja);
    EXPECT_NEAR(eps, c.expected, 1e-12 * c.expected) << "kind " << c.mtype << " k " << c.k << " F " << c.offdiag;
  }
}
