// The solving phases end to end through the solver entry: CGS/CG acceleration, split solve
// phase codes, partial right-hand sides, transposed solves, the subtree-parallel one-column
// solve, failed factorizations, and the backward error on real and generated matrices.
#include <gtest/gtest.h>
#include <omp.h>
#include <vandrix.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include "driver/control_block.h"
#include "driver/solve_runner.h"
#include "support/generators.h"

namespace {

using vdx::test::CsrMatrix;
using vdx::test::SolveRunner;
using vdx::test::Storage;
using C = std::complex<double>;

const double kEps = std::numeric_limits<double>::epsilon();
// Backward errors of a direct solve stay below this multiple of n eps.
constexpr double kBackward = 50.0;

CsrMatrix file(const char* name, bool upper) {
  return vdx::test::read_matrix_market(vdx::test::matrix_path(name), upper);
}

// A^T (or A^H) of a general-storage matrix.
CsrMatrix transposed(const CsrMatrix& a, bool conjugate) {
  std::vector<vdx::test::Triplet> t;
  const int w = a.is_complex ? 2 : 1;
  for (int i = 0; i < a.n; ++i)
    for (int p = a.ia[i] - 1; p < a.ia[i + 1] - 1; ++p) {
      vdx::test::Triplet e;
      e.row = a.ja[p];
      e.col = i + 1;
      if (a.is_complex) {
        e.value = C(a.values[2 * p], conjugate ? -a.values[2 * p + 1] : a.values[2 * p + 1]);
      } else {
        e.value = a.values[static_cast<std::size_t>(p) * w];
      }
      t.push_back(e);
    }
  return vdx::test::csr_from_triplets(a.n, a.is_complex, t, Storage::full);
}

template <class T>
double relative_difference(const std::vector<T>& u, const std::vector<T>& v) {
  double d = 0.0, s = 0.0;
  for (std::size_t i = 0; i < u.size(); ++i) d = std::max(d, std::abs(u[i] - v[i])), s = std::max(s, std::abs(v[i]));
  return s > 0 ? d / s : d;
}

// ---------------------------------------------------------------------------------------
// CGS/CG acceleration.

// S L S for the 2D Laplacian L (12 x 12 grid) and S = 1 except 1e-3 at a few nodes: symmetric
// positive definite, with a few pivots far below the others, which a coarse perturbation
// threshold replaces (a low-rank change of the factor).
CsrMatrix scaled_laplacian(bool upper) {
  CsrMatrix m = vdx::test::laplacian_2d(12, 12, upper ? Storage::upper : Storage::full);
  std::vector<double> s(static_cast<std::size_t>(m.n), 1.0);
  for (int k : {5, 30, 71, 100, 133}) s[k] = 1e-3;
  for (int i = 0; i < m.n; ++i)
    for (int p = m.ia[i] - 1; p < m.ia[i + 1] - 1; ++p) m.values[p] *= s[i] * s[m.ja[p] - 1];
  return m;
}

struct AccelRun {
  int error = 0, refine_steps = -1, perturbed = 0, iparm20 = 0;
  double berr = 1.0;
};

template <class T>
AccelRun accelerated(const CsrMatrix& m, int mtype, int iparm4, int iparm8, int iparm10, int nrhs,
                     bool matching_off, int pivoting = -1) {
  SolveRunner<T> r(m, mtype);
  // The stall and the recovery below were calibrated on ordering choice 3; with the minimum-
  // degree orderings and the own nested dissection CGS on kind -2 stalls too (iparm(20) < 0).
  r.ip(2) = 3;
  r.ip(4) = iparm4;
  r.ip(8) = iparm8;
  r.ip(10) = iparm10;
  if (matching_off) r.ip(11) = r.ip(13) = 0;
  if (pivoting >= 0) r.ip(21) = pivoting;
  std::vector<T> b = vdx::test::random_block<T>(m.n, nrhs, 11), x;
  const std::vector<T> b0 = b;
  AccelRun a;
  a.error = r.solve(13, nrhs, b, x);
  a.refine_steps = r.ip(7);
  a.perturbed = r.ip(14);
  a.iparm20 = r.ip(20);
  if (a.error == 0) a.berr = r.backward_error(x, b0, nrhs);
  return a;
}

constexpr int kIparm10 = 2;
TEST(SolveCapability, AccelerationRepairsAFactorThatRefinementCannot) {
  // iparm(10) = 2: the five tiny pivots (4e-6, in rows scaled by 1e-3) lie below the threshold
  // 1e-2 sqrt(F m) = 2e-5 and are perturbed; three refinement steps stall far from
  // the solution, CGS (iparm(4) = -1) and CG (-2) converge to rounding in a few iterations,
  // for the LDL^T (kind -2, diagonal pivoting) and the LU (kind 11, no matching) factors.
  for (int kind : {-2, 11}) {
    const CsrMatrix m = scaled_laplacian(kind == -2);
    const double bound = kBackward * m.n * kEps;
    for (int nrhs : {1, 3}) {
      const AccelRun plain = accelerated<double>(m, kind, 0, 3, kIparm10, nrhs, true, 0);
      ASSERT_EQ(plain.error, 0);
      EXPECT_EQ(plain.perturbed, 5);
      EXPECT_EQ(plain.refine_steps, 3);
      EXPECT_GT(plain.berr, 1e3 * bound) << "refinement alone was expected to stall";
      for (int iparm4 : {-1, -2}) {
        const AccelRun acc = accelerated<double>(m, kind, iparm4, 0, kIparm10, nrhs, true, 0);
        ASSERT_EQ(acc.error, 0) << kind << " iparm(4) " << iparm4 << " iparm(20) " << acc.iparm20;
        EXPECT_EQ(acc.perturbed, 5);
        EXPECT_GT(acc.iparm20, 1) << "iterations";
        EXPECT_LE(acc.iparm20, 20);
        EXPECT_EQ(acc.refine_steps, 0);
        EXPECT_LT(acc.berr, bound) << kind << " iparm(4) " << iparm4 << " nrhs " << nrhs;
      }
    }
  }
}

TEST(SolveCapability, AccelerationFailuresAreReportedNotTakenForConvergence) {
  // Complex CG does not exist: a failure with the outcome in iparm(20), never success.
  const CsrMatrix m = vdx::test::complex_shifted_laplacian_2d(8, 8, C(0.5, 0.5), Storage::full);
  const AccelRun r = accelerated<C>(m, 13, -2, 0, 13, 1, false);
  EXPECT_EQ(r.error, VANDRIX_ERROR_ZERO_PIVOT);
  EXPECT_LT(r.iparm20, 0);
  // A zero right-hand-side column beside a nonzero one: no division by its zero start.
  const CsrMatrix conv = vdx::test::convection_diffusion_2d(12, 12, 0.7);
  SolveRunner<double> s(conv, 11);
  s.ip(4) = -1;
  std::vector<double> b = vdx::test::random_block<double>(conv.n, 2, 5), x;
  for (int i = 0; i < conv.n; ++i) b[static_cast<std::size_t>(conv.n + i)] = 0.0;
  const std::vector<double> b0 = b;
  ASSERT_EQ(s.solve(13, 2, b, x), 0) << "iparm(20) " << s.ip(20);
  EXPECT_GE(s.ip(20), 0);
  for (int i = 0; i < conv.n; ++i) EXPECT_EQ(x[static_cast<std::size_t>(conv.n + i)], 0.0);
  EXPECT_LT(s.backward_error(x, b0, 2), kBackward * conv.n * kEps);
}

TEST(SolveCapability, ThreeRefinementStepsAreReported) {
  const CsrMatrix conv = vdx::test::convection_diffusion_2d(15, 15, 0.6);
  const AccelRun r = accelerated<double>(conv, 11, 0, 3, 13, 1, false);
  ASSERT_EQ(r.error, 0);
  EXPECT_EQ(r.refine_steps, 3);
  EXPECT_EQ(r.iparm20, 0);
  EXPECT_LT(r.berr, kBackward * conv.n * kEps);
}

// ---------------------------------------------------------------------------------------
// Split solve phase codes.

struct SplitCase {
  std::string name;
  CsrMatrix m;
  int mtype;
  int pivoting;  // iparm(21), -1 to keep the default
  std::vector<std::vector<int>> sequences;
};

template <class T>
void check_split(const SplitCase& c, int nrhs) {
  SolveRunner<T> r(c.m, c.mtype);
  if (c.pivoting >= 0) r.ip(21) = c.pivoting;
  ASSERT_EQ(r.phase(12, nrhs), 0) << c.name;
  const std::vector<T> b0 = vdx::test::random_block<T>(c.m.n, nrhs, 3);
  std::vector<T> b = b0, full;
  ASSERT_EQ(r.solve(33, nrhs, b, full), 0) << c.name;
  r.ip(6) = 1;  // each step leaves its result over b for the next
  for (const std::vector<int>& seq : c.sequences) {
    b = b0;
    std::vector<T> x;
    for (int code : seq) {
      r.ip(26) = code;
      ASSERT_EQ(r.solve(33, nrhs, b, x), 0) << c.name << " code " << code << " nrhs " << nrhs;
    }
    EXPECT_LT(relative_difference(b, full), 1e-10) << c.name << " sequence from " << seq.front() << " nrhs " << nrhs;
  }
  r.ip(26) = 0;
  r.ip(6) = 0;
}

TEST(SolveCapability, SplitCodesComposeToTheFullSolve) {
  const CsrMatrix lap = vdx::test::laplacian_2d(12, 12, Storage::upper);
  const std::vector<SplitCase> cases = {
      {"llt", lap, 2, -1, {{1, 2}, {-1, -2, -3}, {-12, -23}}},
      {"ldlt-diagonal", lap, -2, 0, {{1, 2}, {-1, -2, -3}, {-12, -23}}},
      {"ldlt-bk", vdx::test::shifted_indefinite_laplacian_2d(10, 10, 1.3, Storage::upper), -2, 1, {{1, 2}, {-1, -2, -3}}},
      {"lu", vdx::test::convection_diffusion_2d(12, 12, 0.5), 11, -1, {{1, 2}, {-1, -2, -3}}},
      {"lu-partial", file("pde900.mtx", false), 1, -1, {{1, 2}, {-1, -2, -3}}},
  };
  for (const SplitCase& c : cases)
    for (int nrhs : {1, 4}) check_split<double>(c, nrhs);
  const SplitCase hermitian{"hermitian-diagonal", vdx::test::hermitian_positive_definite_2d(8, 8, Storage::upper), -4, 0,
                            {{1, 2}, {-1, -2, -3}, {-12, -23}}};
  const SplitCase complex_lu{"complex-lu", vdx::test::complex_shifted_laplacian_2d(8, 8, C(0.3, 1.0), Storage::full), 13,
                             -1, {{1, 2}, {-1, -2, -3}}};
  for (int nrhs : {1, 3}) {
    check_split<C>(hermitian, nrhs);
    check_split<C>(complex_lu, nrhs);
  }
}

TEST(SolveCapability, UnknownCodesAndImpossibleSplitsAreRefused) {
  const CsrMatrix ind = vdx::test::shifted_indefinite_laplacian_2d(10, 10, 1.3, Storage::upper);
  SolveRunner<double> bk(ind, -2);
  bk.ip(21) = 1;
  ASSERT_EQ(bk.phase(12), 0);
  std::vector<double> b = vdx::test::random_block<double>(ind.n, 1, 1), x;
  const std::vector<double> b0 = b;
  for (int code : {7, -4, 3, -13}) {
    bk.ip(26) = code;
    x.assign(b.size(), 42.0);
    EXPECT_EQ(bk.call(33, 1, b.data(), x.data()), VANDRIX_ERROR_INPUT) << code;
    EXPECT_EQ(b, b0);
  }
  // The square-root split of a factor with 2x2 pivots, or with negative pivots.
  for (int pivoting : {1, 0}) {
    SolveRunner<double> r(ind, -2);
    r.ip(21) = pivoting;
    ASSERT_EQ(r.phase(12), 0);
    for (int code : {-12, -23}) {
      r.ip(26) = code;
      for (int nrhs : {1, 2}) {
        std::vector<double> bb = vdx::test::random_block<double>(ind.n, nrhs, 2), xx(bb.size());
        EXPECT_EQ(r.call(33, nrhs, bb.data(), xx.data()), VANDRIX_ERROR_INPUT) << pivoting << " " << code;
      }
    }
  }
  // The LU kinds have no symmetric split.
  const CsrMatrix conv = vdx::test::convection_diffusion_2d(8, 8, 0.5);
  SolveRunner<double> lu(conv, 11);
  lu.ip(26) = -12;
  std::vector<double> bl(conv.n, 1.0), xl(conv.n);
  EXPECT_EQ(lu.call(13, 1, bl.data(), xl.data()), VANDRIX_ERROR_INPUT);
}

// ---------------------------------------------------------------------------------------
// Partial right-hand sides.

TEST(SolveCapability, PartialSolvesGiveTheMarkedRowsOfTheFullSolve) {
  for (int kind : {2, -2, 11}) {
    const CsrMatrix m = kind == 11 ? vdx::test::convection_diffusion_2d(14, 14, 0.4)
                                   : vdx::test::shifted_indefinite_laplacian_2d(14, 14, kind == 2 ? -0.5 : 0.6,
                                                                                Storage::upper);
    const int n = m.n;
    std::vector<int> marks(static_cast<std::size_t>(n), 0);
    for (int i = 0; i < n; i += 7) marks[i] = 1;
    marks[n - 1] = 1;
    int f = 0;
    for (int v : marks) f += v;
    for (int nrhs : {1, 3}) {
      // The reference: right-hand sides nonzero on the marked rows only.
      std::vector<double> b(static_cast<std::size_t>(n) * nrhs, 0.0), full;
      for (int k = 0; k < nrhs; ++k)
        for (int i = 0; i < n; ++i)
          if (marks[i]) b[static_cast<std::size_t>(k) * n + i] = (1.0 + 0.1 * i) * (k + 1) * (k % 2 ? -1 : 1);
      {
        SolveRunner<double> ref(m, kind);
        std::vector<double> bb = b;
        ASSERT_EQ(ref.solve(13, nrhs, bb, full), 0);
      }
      auto close = [&](double v, std::size_t at) {
        EXPECT_NEAR(v, full[at], 1e-10 * std::abs(full[at]) + 1e-12) << "kind " << kind << " row " << at;
      };
      for (int mode : {1, 2}) {
        SolveRunner<double> r(m, kind);
        r.ip(31) = mode;
        r.perm = marks;
        if (mode == 1) {
          std::vector<double> bb = b, x;
          ASSERT_EQ(r.solve(13, nrhs, bb, x), 0) << kind << " mode " << mode;
          for (int k = 0; k < nrhs; ++k)
            for (int i = 0; i < n; ++i)
              if (marks[i]) close(x[static_cast<std::size_t>(k) * n + i], static_cast<std::size_t>(k) * n + i);
        } else {
          // Compact: b and x hold the f marked rows of each column, in their order.
          std::vector<double> bb, x;
          for (int k = 0; k < nrhs; ++k)
            for (int i = 0; i < n; ++i)
              if (marks[i]) bb.push_back(b[static_cast<std::size_t>(k) * n + i]);
          ASSERT_EQ(bb.size(), static_cast<std::size_t>(f) * nrhs);
          x.assign(bb.size(), 0.0);
          ASSERT_EQ(r.call(13, nrhs, bb.data(), x.data()), 0) << kind << " mode " << mode;
          std::size_t q = 0;
          for (int k = 0; k < nrhs; ++k)
            for (int i = 0; i < n; ++i)
              if (marks[i]) close(x[q++], static_cast<std::size_t>(k) * n + i);
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------------------
// Transposed and conjugate-transposed solves.

template <class T>
void check_transposed(const CsrMatrix& m, int mtype, int iparm12, int nrhs, bool symmetric_values = false) {
  SolveRunner<T> r(m, mtype);
  r.ip(12) = iparm12;
  std::vector<T> b = vdx::test::random_block<T>(m.n, nrhs, 9), x;
  const std::vector<T> b0 = b;
  ASSERT_EQ(r.solve(13, nrhs, b, x), 0) << mtype;
  const CsrMatrix at = transposed(m, iparm12 == 2);
  const double berr = vdx::test::backward_error<T>(at, vdx::test::Mirror::none, std::span<const T>(x),
                                                   std::span<const T>(b0), nrhs);
  EXPECT_LT(berr, kBackward * m.n * kEps) << "kind " << mtype << " iparm(12) " << iparm12 << " nrhs " << nrhs;
  // The plain solve of the same system differs (the matrices are not symmetric).
  r.ip(12) = 0;
  std::vector<T> y;
  b = b0;
  ASSERT_EQ(r.solve(33, nrhs, b, y), 0);
  if (!symmetric_values) {
    EXPECT_GT(relative_difference(y, x), 1e-6) << mtype;
  }
}

TEST(SolveCapability, TransposedSolvesSolveTheTransposedSystem) {
  const CsrMatrix conv = vdx::test::convection_diffusion_2d(12, 12, 0.9);
  const CsrMatrix west = file("west0479.mtx", false);
  const CsrMatrix cz = vdx::test::complex_shifted_laplacian_2d(9, 9, C(0.2, 0.8), Storage::full);
  const CsrMatrix cw = file("c_west0067.mtx", false);
  for (int nrhs : {1, 3}) {
    check_transposed<double>(conv, 1, 1, nrhs);
    check_transposed<double>(conv, 11, 1, nrhs);
    check_transposed<double>(west, 11, 1, nrhs);
    for (int t : {1, 2}) {
      check_transposed<C>(cz, 3, t, nrhs, t == 1);  // complex symmetric values: A^T = A
      check_transposed<C>(cw, 13, t, nrhs);
    }
  }
}

// ---------------------------------------------------------------------------------------
// One right-hand side over the subtrees: the same bits at every thread count.

TEST(SolveCapabilityThreaded, OneColumnSolveIsBitwiseTheSameAtEveryThreadCount) {
  struct Case {
    CsrMatrix m;
    int mtype;
  };
  const std::vector<Case> cases = {
      {vdx::test::laplacian_3d(9, 9, 9, Storage::upper), 2},
      {vdx::test::shifted_indefinite_laplacian_2d(24, 24, 0.7, Storage::upper), -2},
      {vdx::test::convection_diffusion_2d(24, 24, 0.5), 11},
      {vdx::test::convection_diffusion_2d(24, 24, 0.5), 1},
  };
  for (const Case& c : cases) {
    SolveRunner<double> r(c.m, c.mtype);
    r.ip(3) = 8;  // eight subtrees from the analysis
    r.ip(2) = 2;
    ASSERT_EQ(r.phase(12), 0);
    const auto* cb = vdx::driver::handle_control_block(r.pt);
    ASSERT_NE(cb, nullptr);
    EXPECT_GT(cb->ndomains, 1) << c.mtype;
    const std::vector<double> b0 = vdx::test::random_block<double>(c.m.n, 1, 17);
    const std::vector<double> x8 = r.solve_on_threads(8, b0);
    EXPECT_LT(r.backward_error(x8, b0, 1), kBackward * c.m.n * kEps) << c.mtype;
    for (int t : {1, 3, 8, 15}) EXPECT_EQ(r.solve_on_threads(t, b0), x8) << "kind " << c.mtype << " threads " << t;
    // iparm(25) = 0: the calling thread alone, the same solution up to rounding.
    r.ip(25) = 0;
    EXPECT_LT(relative_difference(r.solve_on_threads(8, b0), x8), 1e-10) << c.mtype;
    r.ip(25) = 1;
  }
  // Complex: the LU of kind 13 and the Hermitian LL^T of kind 4.
  const CsrMatrix cz = vdx::test::complex_shifted_laplacian_2d(20, 20, C(0.2, 0.8), Storage::full);
  SolveRunner<C> r(cz, 13);
  r.ip(3) = 8;
  r.ip(2) = 2;
  ASSERT_EQ(r.phase(12), 0);
  const std::vector<C> b0 = vdx::test::random_block<C>(cz.n, 1, 4);
  const std::vector<C> x8 = r.solve_on_threads(8, b0);
  EXPECT_LT(r.backward_error(x8, b0, 1), kBackward * cz.n * kEps);
  for (int t : {1, 3}) EXPECT_EQ(r.solve_on_threads(t, b0), x8) << t;
}

// A team of the machine's size around calls that ask for fewer threads: every work area is
// sized by the team that runs, so nothing is written out of bounds (the sanitizer build
// checks it).
TEST(SolveCapability, SmallThreadCountsInsideALargeDefaultTeam) {
  const int saved = omp_get_max_threads();
  omp_set_num_threads(15);
  const CsrMatrix conv = vdx::test::convection_diffusion_2d(16, 16, 0.6);
  const CsrMatrix lap = vdx::test::laplacian_2d(16, 16, Storage::upper);
  for (int threads : {1, 2, 8}) {
    for (int iparm4 : {0, -1}) {
      for (int nrhs : {1, 8}) {
        for (int kind : {11, 2}) {
          const CsrMatrix& m = kind == 11 ? conv : lap;
          SolveRunner<double> r(m, kind);
          r.ip(3) = threads;
          r.ip(4) = iparm4;
          r.ip(8) = 2;
          std::vector<double> b = vdx::test::random_block<double>(m.n, nrhs, 21), x;
          const std::vector<double> b0 = b;
          ASSERT_EQ(r.solve(13, nrhs, b, x), 0) << threads << " " << iparm4 << " " << nrhs << " " << kind;
          EXPECT_LT(r.backward_error(x, b0, nrhs), kBackward * m.n * kEps);
        }
      }
    }
  }
  omp_set_num_threads(saved);
}

// ---------------------------------------------------------------------------------------
// Failed and missing factors.

TEST(SolveCapability, AFailedFactorizationIsNeverUsedBySolves) {
  CsrMatrix m = vdx::test::laplacian_2d(8, 8, Storage::upper);
  SolveRunner<double> r(m, 2);
  ASSERT_EQ(r.phase(11), 0);
  // Phase 33 on a slot that was never factored factors first.
  std::vector<double> b = vdx::test::random_block<double>(m.n, 1, 8), x;
  const std::vector<double> b0 = b;
  ASSERT_EQ(r.solve(33, 1, b, x), 0);
  EXPECT_LT(r.backward_error(x, b0, 1), kBackward * m.n * kEps);
  // A NaN entry: the factorization fails, and the next solve does not use a broken factor.
  r.values[0] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(r.phase(22), VANDRIX_ERROR_ZERO_PIVOT);
  b = b0;
  x.assign(b.size(), 7.0);
  EXPECT_NE(r.call(33, 1, b.data(), x.data()), 0);
  EXPECT_EQ(b, b0);
  // With the values repaired, phase 33 factors again and solves.
  r.values = m.values;
  ASSERT_EQ(r.solve(33, 1, b, x), 0);
  EXPECT_LT(r.backward_error(x, b0, 1), kBackward * m.n * kEps);
}

// ---------------------------------------------------------------------------------------
// Phase 13 end to end on the shared and generated matrices.

TEST(SolveCapability, PhaseThirteenBackwardErrorOnRealAndGeneratedMatrices) {
  struct Case {
    std::string name;
    CsrMatrix m;
    int mtype;
  };
  const std::vector<Case> cases = {
      {"bcsstk01", file("bcsstk01.mtx", true), 2},
      {"nos6", file("nos6.mtx", true), 2},
      {"laplace3d", vdx::test::laplacian_3d(8, 8, 8, Storage::upper), 2},
      {"c30up", file("c30up.mtx", true), 4},
      {"hpd", vdx::test::hermitian_positive_definite_2d(12, 12, Storage::upper), 4},
      {"pde900", file("pde900.mtx", false), 1},
      {"convection-1", vdx::test::convection_diffusion_2d(18, 18, 0.5), 1},
      {"west0479", file("west0479.mtx", false), 11},
      {"utm300", file("utm300.mtx", false), 11},
      {"fs_183_6", file("fs_183_6.mtx", false), 11},
      {"convection-11", vdx::test::convection_diffusion_2d(18, 18, 0.9), 11},
  };
  for (const Case& c : cases) {
    for (int nrhs : {1, 8}) {
      double berr = 1.0;
      int error = 0;
      if (c.m.is_complex) {
        SolveRunner<C> r(c.m, c.mtype);
        std::vector<C> b = vdx::test::random_block<C>(c.m.n, nrhs, 31), x;
        const std::vector<C> b0 = b;
        error = r.solve(13, nrhs, b, x);
        if (error == 0) berr = r.backward_error(x, b0, nrhs);
      } else {
        SolveRunner<double> r(c.m, c.mtype);
        if (c.mtype == 11) {
          EXPECT_GT(r.ip(13), 0);  // matching on
        }
        std::vector<double> b = vdx::test::random_block<double>(c.m.n, nrhs, 31), x;
        const std::vector<double> b0 = b;
        error = r.solve(13, nrhs, b, x);
        if (error == 0) berr = r.backward_error(x, b0, nrhs);
      }
      ASSERT_EQ(error, 0) << c.name << " nrhs " << nrhs;
      EXPECT_LT(berr, kBackward * c.m.n * kEps) << c.name << " nrhs " << nrhs;
    }
  }
}

// vandrix_residual on real matrices against the dense product, for every code it takes.
TEST(SolveCapability, PublicResidualMatchesTheDenseReference) {
  struct Case {
    CsrMatrix m;
    int code;
  };
  const std::vector<Case> cases = {
      {file("bcsstk01.mtx", true), 2},  {file("bcsstk01.mtx", true), -2}, {file("west0479.mtx", false), 11},
      {file("west0479.mtx", false), 111}, {file("cg20.mtx", true), 6},  {file("c_west0067.mtx", false), 13},
      {file("c_west0067.mtx", false), 131},
  };
  for (const Case& c : cases) {
    const int n = c.m.n;
    const bool transpose = c.code == 111 || c.code == 131;
    const CsrMatrix ref = transpose ? transposed(c.m, false) : c.m;
    const vdx::test::Mirror mirror = (c.code == 2 || c.code == -2 || c.code == 6) ? vdx::test::Mirror::symmetric
                                                                                 : vdx::test::Mirror::none;
    auto run = [&](auto zero) {
      using T = decltype(zero);
      const std::vector<T> x = vdx::test::random_block<T>(n, 1, 3), b = vdx::test::random_block<T>(n, 1, 4);
      std::vector<T> y(static_cast<std::size_t>(n), T(99));
      double normb = -1, normr = -1;
      int code = c.code, nn = n;
      vandrix_residual(&code, &nn, c.m.values.data(), c.m.ia.data(), c.m.ja.data(), b.data(), x.data(), y.data(),
                       &normb, &normr);
      const std::vector<T> ax = vdx::test::csr_multiply<T>(ref, mirror, std::span<const T>(x), 1);
      double sb = 0, sr = 0, scale = 0;
      for (int i = 0; i < n; ++i) {
        EXPECT_LE(std::abs(y[i] - ax[i]), 1e-13 * (1.0 + std::abs(ax[i]))) << c.code << " row " << i;
        sb += std::norm(b[i]);
        sr += std::norm(ax[i] - b[i]);
        scale = std::max(scale, std::abs(ax[i]));
      }
      EXPECT_NEAR(normb, std::sqrt(sb), 1e-13 * std::sqrt(sb)) << c.code;
      EXPECT_NEAR(normr, std::sqrt(sr), 1e-12 * (std::sqrt(sr) + scale)) << c.code;
    };
    if (c.m.is_complex)
      run(C(0));
    else
      run(0.0);
  }
}

}  // namespace
