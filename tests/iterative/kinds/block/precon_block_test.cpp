// The block kinds BLOCKLU and BLOCKGS, made by name or by their exported constructors and
// run through the dispatch and the exported solver object: BLOCKLU with one block against
// ILUT on the whole matrix and as the exact solve of a block lower-triangular matrix; BLOCKGS
// "JAC" without the couplings, "SOR" at omega 1, "GS" and "SGS" as stationary iterations
// against a dense block reference, the symmetric backward sweep of "SGS"; GMRES preconditioned
// by both kinds to 1e-8 rechecked by the public residual; the refused set-ups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "iterative/kinds/block/precon_block_gs.h"
#include "iterative/kinds/block/precon_blocklu.h"
#include "iterative/kinds/ilu/precon_ilut.h"
#include "iterative/krylov/solver.h"
#include "iterative/krylov_fixture.h"
#include "iterative/records_fixture.h"
#include "support/alloc_injection.h"

namespace {

using vdx::test::krylov::System;
using vdx::test::krylov::Vec;
using DenseRows = std::vector<double>;  // row-major n x n

class BlockPrecon : public vdx::test::MorkRecords {};

struct Owned {
  precon* P;
  explicit Owned(precon* p) : P(p) {}
  ~Owned() { precon_free(P, -1); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
};

// A general system of the non-zeros of a dense row-major matrix (zeros are not stored, on
// the diagonal either).
void general_system(System& s, int n, const DenseRows& d) {
  s.n = n;
  s.sym = false;
  s.cpx = false;
  s.ia.assign(1, 0);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const double v = d[static_cast<std::size_t>(i) * n + j];
      if (v == 0.0) continue;
      s.ja.push_back(j);
      s.a.push_back(v);
    }
    s.ia.push_back(static_cast<std::int32_t>(s.ja.size()));
  }
  s.finish();
}

// Block starts of the given sizes.
std::vector<int> starts(const std::vector<int>& sizes) {
  std::vector<int> st{0};
  for (int s : sizes) st.push_back(st.back() + s);
  return st;
}

// A matrix of the given diagonal blocks with random entries (density about 0.35, values in
// [-1, 1]) and a diagonal making every row dominant; the couplings scaled by `coupling`.
// Symmetric when sym is set.
DenseRows block_matrix(const std::vector<int>& sizes, double coupling, unsigned seed, bool sym = false) {
  const std::vector<int> st = starts(sizes);
  const int n = st.back();
  std::uint64_t state = 0x2545f4914f6cdd1dull * (seed + 7);
  auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) / static_cast<double>(1ull << 53);
  };
  auto block_of = [&](int i) { return static_cast<int>(std::upper_bound(st.begin(), st.end(), i) - st.begin()) - 1; };
  DenseRows d(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = sym ? i + 1 : 0; j < n; ++j) {
      if (i == j || next() > 0.35) continue;
      const double v = (2.0 * next() - 1.0) * (block_of(i) == block_of(j) ? 1.0 : coupling);
      d[static_cast<std::size_t>(i) * n + j] = v;
      if (sym) d[static_cast<std::size_t>(j) * n + i] = v;
    }
  for (int i = 0; i < n; ++i) {
    double sum = 0.0;
    for (int j = 0; j < n; ++j) sum += std::fabs(d[static_cast<std::size_t>(i) * n + j]);
    d[static_cast<std::size_t>(i) * n + i] = sum + 1.0 + 0.1 * i;
  }
  return d;
}

// x := A^-1 b for a dense A by Gaussian elimination with partial pivoting.
std::vector<double> dense_solve(int n, DenseRows A, std::vector<double> b) {
  for (int k = 0; k < n; ++k) {
    int p = k;
    for (int i = k + 1; i < n; ++i)
      if (std::fabs(A[static_cast<std::size_t>(i) * n + k]) > std::fabs(A[static_cast<std::size_t>(p) * n + k])) p = i;
    for (int j = 0; j < n; ++j) std::swap(A[static_cast<std::size_t>(k) * n + j], A[static_cast<std::size_t>(p) * n + j]);
    std::swap(b[k], b[p]);
    for (int i = k + 1; i < n; ++i) {
      const double f = A[static_cast<std::size_t>(i) * n + k] / A[static_cast<std::size_t>(k) * n + k];
      for (int j = k; j < n; ++j) A[static_cast<std::size_t>(i) * n + j] -= f * A[static_cast<std::size_t>(k) * n + j];
      b[i] -= f * b[k];
    }
  }
  std::vector<double> x(static_cast<std::size_t>(n));
  for (int i = n - 1; i >= 0; --i) {
    double s = b[i];
    for (int j = i + 1; j < n; ++j) s -= A[static_cast<std::size_t>(i) * n + j] * x[j];
    x[i] = s / A[static_cast<std::size_t>(i) * n + i];
  }
  return x;
}

std::vector<double> dense_mul(int n, const DenseRows& A, const std::vector<double>& x) {
  std::vector<double> y(static_cast<std::size_t>(n), 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) y[i] += A[static_cast<std::size_t>(i) * n + j] * x[j];
  return y;
}

// The parts of A: the blocks with (block row, block column) kept by `keep`, the others zero.
DenseRows block_part(const DenseRows& A, const std::vector<int>& sizes, const std::function<bool(int, int)>& keep) {
  const std::vector<int> st = starts(sizes);
  const int n = st.back();
  DenseRows P(A.size(), 0.0);
  for (std::size_t I = 0; I < sizes.size(); ++I)
    for (std::size_t J = 0; J < sizes.size(); ++J) {
      if (!keep(static_cast<int>(I), static_cast<int>(J))) continue;
      for (int i = st[I]; i < st[I + 1]; ++i)
        for (int j = st[J]; j < st[J + 1]; ++j)
          P[static_cast<std::size_t>(i) * n + j] = A[static_cast<std::size_t>(i) * n + j];
    }
  return P;
}

// The dense block relaxations with exact diagonal solves: GS (D + L)^-1 r, the symmetric
// sweep (D + U)^-1 D (D + L)^-1 r, and the backward sweep as first written, which subtracts
// the forward value z_i from r_i: y_i := D_i^-1 (r_i - z_i - sum_{k>i} A_ik y_k).
struct DenseBlockReference {
  int n;
  std::vector<int> sizes;
  DenseRows A;
  std::vector<double> gs(const std::vector<double>& r) const {
    return dense_solve(n, block_part(A, sizes, [](int I, int J) { return J <= I; }), r);
  }
  std::vector<double> sgs(const std::vector<double>& r) const {
    const std::vector<double> z = gs(r);
    const std::vector<double> Dz = dense_mul(n, block_part(A, sizes, [](int I, int J) { return I == J; }), z);
    return dense_solve(n, block_part(A, sizes, [](int I, int J) { return J >= I; }), Dz);
  }
  std::vector<double> sgs_subtracting_forward_value(const std::vector<double>& r) const {
    const std::vector<int> st = starts(sizes);
    const int nb = static_cast<int>(sizes.size());
    std::vector<double> y = gs(r);
    for (int i = nb - 2; i >= 0; --i) {
      const int ni = sizes[static_cast<std::size_t>(i)];
      DenseRows Di(static_cast<std::size_t>(ni) * ni);
      std::vector<double> rhs(static_cast<std::size_t>(ni));
      for (int a = 0; a < ni; ++a) {
        const int row = st[i] + a;
        double s = r[row] - y[row];
        for (int j = st[i + 1]; j < n; ++j) s -= A[static_cast<std::size_t>(row) * n + j] * y[j];
        rhs[a] = s;
        for (int b = 0; b < ni; ++b) Di[static_cast<std::size_t>(a) * ni + b] = A[static_cast<std::size_t>(row) * n + st[i] + b];
      }
      const std::vector<double> yi = dense_solve(ni, Di, rhs);
      for (int a = 0; a < ni; ++a) y[st[i] + a] = yi[a];
    }
    return y;
  }
};

double max_abs(const std::vector<double>& y) {
  double d = 0.0;
  for (double v : y) d = std::max(d, std::fabs(v));
  return d;
}

// M^-1 x through the dispatch.
std::vector<double> applied(precon* P, const std::vector<double>& x) {
  Vec b(static_cast<int>(x.size()), false), y(static_cast<int>(x.size()), false);
  std::copy(x.begin(), x.end(), b->v);
  EXPECT_NE(precon_solve(y, P, b), nullptr);
  return std::vector<double>(y->v, y->v + y->n);
}

// GMRES by the exported solver object to 1e-8, rechecked by the public residual; the steps.
int gmres_steps(const System& s, precon* P, const std::string& what) {
  Vec b(s.n, false), x(s.n, false);
  vdx::test::krylov::fill_rhs(b, 3);
  solver* S = solver_new("GMRES");
  solver_set_maxiter(S, 500);
  solver_set_epsilon(S, 1e-9);  // its own residual estimate; the true residual is rechecked
  solver_set_precon(S, P);
  const int result = solver_solve(S, s.A, x, b);
  const int steps = S->iterations;
  // The solver object's verdict is the true residual of x against 1e-9.
  EXPECT_EQ(result, S->rel_residual <= 1e-9 ? steps : -100) << what;
  solver_free(S);
  EXPECT_GT(steps, 0) << what;
  EXPECT_LT(s.relative_residual(x, b), 1e-8) << what << ": " << steps << " steps";
  ::testing::Test::RecordProperty(what, steps);
  return steps;
}

// ---------------------------------------------------------------------------------------
// BLOCKLU

// One block is the ILUT of the whole matrix with fill 300 and drop 1e-4: the same result to
// the last bit, by the constructor with parameters and by name with the parameters set.
TEST_F(BlockPrecon, BlockLuWithOneBlockIsTheIlutOfTheWholeMatrix) {
  System s;
  vdx::test::krylov::convection_diffusion(s, 20, 8.0);
  Owned ilut(precon_ilut_create_param(300, 1e-4));
  ASSERT_EQ(precon_setup(ilut.P, s.A), 1);
  const int size = s.n;
  Owned by_param(precon_blocklu_create_param(1, &size));
  ASSERT_NE(by_param.P, nullptr);
  Owned by_name(precon_new_by_name("BLOCKLU"));
  ASSERT_NE(by_name.P, nullptr);
  EXPECT_STREQ(by_name.P->name, "BLOCKLU");
  by_name.P->ipar[0] = 1;
  by_name.P->ipar[1] = s.n;
  for (precon* P : {by_param.P, by_name.P}) {
    ASSERT_EQ(precon_setup(P, s.A), 1);
    for (unsigned seed : {1u, 2u}) {
      Vec b(s.n, false), want(s.n, false), got(s.n, false);
      vdx::test::krylov::fill_rhs(b, seed);
      ASSERT_NE(precon_solve(want, ilut.P, b), nullptr);
      ASSERT_NE(precon_solve(got, P, b), nullptr);
      for (int k = 0; k < s.n; ++k) ASSERT_EQ(got->v[k], want->v[k]) << k;
    }
  }
}

// On a block lower-triangular matrix with tridiagonal diagonal blocks (which ILUT factors
// exactly) BLOCKLU is the exact inverse: the blocks above the diagonal never enter, and the
// couplings below it enter exactly. A new vector when none is given.
TEST_F(BlockPrecon, BlockLuIsTheExactBlockForwardSubstitution) {
  const std::vector<int> sizes{5, 7, 4};
  const int n = 16;
  DenseRows full = block_matrix(sizes, 0.5, 21);
  DenseRows lower = block_part(full, sizes, [](int I, int J) { return J < I; });
  const std::vector<int> st = starts(sizes);
  for (std::size_t I = 0; I < sizes.size(); ++I)
    for (int i = st[I]; i < st[I + 1]; ++i) {
      lower[static_cast<std::size_t>(i) * n + i] = 4.0 + i;
      if (i + 1 < st[I + 1]) {
        lower[static_cast<std::size_t>(i) * n + i + 1] = -1.0;
        lower[static_cast<std::size_t>(i + 1) * n + i] = -1.5;
      }
    }
  // The same with blocks above the diagonal.
  DenseRows with_upper = lower;
  for (int i = 0; i < st[1]; ++i) with_upper[static_cast<std::size_t>(i) * n + n - 1 - i] = 2.5;
  Owned P(precon_blocklu_create_param(3, sizes.data()));
  for (const DenseRows* d : {&lower, &with_upper}) {
    System s;
    general_system(s, n, *d);
    ASSERT_EQ(precon_setup(P.P, s.A), 1);
    std::vector<double> x(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) x[k] = std::sin(1.0 + k);
    Vec b(n, false);
    std::copy(x.begin(), x.end(), b->v);
    vec* y = precon_solve(nullptr, P.P, b);
    ASSERT_NE(y, nullptr);
    const std::vector<double> Ay = dense_mul(n, lower, std::vector<double>(y->v, y->v + n));
    for (int k = 0; k < n; ++k) EXPECT_NEAR(Ay[k], x[k], 1e-12 * 20.0) << k;
    vec_release(y);
  }
}

// ---------------------------------------------------------------------------------------
// BLOCKGS

// "JAC" with ILUT is block Jacobi: two matrices with the same diagonal blocks and different
// couplings (one without any) give the same result to the last bit; "SOR" at omega 1 gives
// that result too, and at omega 1/2 the mean of it and x.
TEST_F(BlockPrecon, BlockJacobiIgnoresTheCouplingsAndSorAtOneIsJacobi) {
  const std::vector<int> sizes{6, 5, 7};
  const int n = 18;
  const DenseRows A1 = block_matrix(sizes, 0.3, 4);
  DenseRows A2 = block_part(A1, sizes, [](int I, int J) { return I == J; });
  const DenseRows A3 = block_matrix(sizes, 2.0, 99);
  DenseRows A4 = block_part(A3, sizes, [](int I, int J) { return I != J; });
  for (std::size_t k = 0; k < A4.size(); ++k) A4[k] += A2[k];  // A1's diagonal blocks, A3's couplings
  std::vector<double> x(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) x[k] = std::cos(0.5 + 3.0 * k);
  std::vector<std::vector<double>> results;
  for (const DenseRows* d : std::vector<const DenseRows*>{&A1, &A2, &A4}) {
    System s;
    general_system(s, n, *d);
    Owned jac(precon_block_gs_create_param(3, sizes.data(), 1, 1.0));
    ASSERT_NE(jac.P, nullptr);
    EXPECT_STREQ(jac.P->name, "BLOCK-JAC");
    jac.P->ipar[2] = 7;  // ILUT
    ASSERT_EQ(precon_setup(jac.P, s.A), 1);
    results.push_back(applied(jac.P, x));
    Owned sor(precon_block_gs_create_param(3, sizes.data(), 3, 1.0));
    EXPECT_STREQ(sor.P->name, "BLOCK-SOR");
    sor.P->ipar[2] = 7;
    ASSERT_EQ(precon_setup(sor.P, s.A), 1);
    EXPECT_EQ(applied(sor.P, x), results.back());
    sor.P->dpar[0] = 0.5;
    const std::vector<double> half = applied(sor.P, x);
    for (int k = 0; k < n; ++k) EXPECT_DOUBLE_EQ(half[k], 0.5 * results.back()[k] + 0.5 * x[k]);
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[0], results[2]);
}

// "GS" and "SGS" with the default inner LU as stationary iterations x := x + M^-1 (b - A x)
// on a block-diagonally dominant matrix: every iterate agrees with the dense block reference
// within 1e-12 (relative), and the iteration converges to 1e-10.
TEST_F(BlockPrecon, GaussSeidelSweepsAgreeWithTheDenseBlockReference) {
  const std::vector<int> sizes{6, 5, 7};
  const int n = 18;
  const DenseBlockReference ref{n, sizes, block_matrix(sizes, 0.6, 8)};
  System s;
  general_system(s, n, ref.A);
  std::vector<double> b(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) b[k] = 1.0 + std::sin(2.0 * k);
  for (const int method : {0, 2}) {
    Owned P(precon_block_gs_create_param(3, sizes.data(), method, 1.0));
    ASSERT_NE(P.P, nullptr);
    ASSERT_EQ(precon_setup(P.P, s.A), 1);
    std::vector<double> x(static_cast<std::size_t>(n), 0.0), x_ref = x;
    double rel = 1.0;
    int steps = 0;
    for (; steps < 60 && rel > 1e-10; ++steps) {
      std::vector<double> r = dense_mul(n, ref.A, x), r_ref = dense_mul(n, ref.A, x_ref);
      for (int k = 0; k < n; ++k) {
        r[k] = b[k] - r[k];
        r_ref[k] = b[k] - r_ref[k];
      }
      const std::vector<double> z = applied(P.P, r);
      const std::vector<double> z_ref = method == 0 ? ref.gs(r_ref) : ref.sgs(r_ref);
      for (int k = 0; k < n; ++k) {
        x[k] += z[k];
        x_ref[k] += z_ref[k];
      }
      double diff = 0.0;
      for (int k = 0; k < n; ++k) diff = std::max(diff, std::fabs(x[k] - x_ref[k]));
      ASSERT_LE(diff, 1e-12 * max_abs(x_ref)) << "method " << method << ", step " << steps;
      const std::vector<double> Ax = dense_mul(n, ref.A, x);
      double rn = 0.0, bn = 0.0;
      for (int k = 0; k < n; ++k) {
        rn += (b[k] - Ax[k]) * (b[k] - Ax[k]);
        bn += b[k] * b[k];
      }
      rel = std::sqrt(rn / bn);
    }
    EXPECT_LE(rel, 1e-10) << "method " << method << " after " << steps << " steps";
    RecordProperty(method == 0 ? "gs_steps" : "sgs_steps", steps);
  }
}

// The backward sweep of "SGS" on a symmetric 3-block matrix: the kind's operator equals the
// symmetric sweep (D + U)^-1 D (D + L)^-1, is itself symmetric, and differs from the sweep
// that subtracts the forward value of y_i again, whose operator is not symmetric.
TEST_F(BlockPrecon, SymmetricGaussSeidelBackwardSweepIsSymmetric) {
  const std::vector<int> sizes{3, 4, 3};
  const int n = 10;
  const DenseBlockReference ref{n, sizes, block_matrix(sizes, 0.8, 5, true)};
  System s;
  general_system(s, n, ref.A);
  Owned P(precon_block_gs_create_param(3, sizes.data(), 2, 1.0));
  EXPECT_STREQ(P.P->name, "BLOCK-SGS");
  ASSERT_EQ(precon_setup(P.P, s.A), 1);
  DenseRows K(static_cast<std::size_t>(n) * n), W(K.size());  // columns M^-1 e_j
  double forward_gap = 0.0;
  for (int j = 0; j < n; ++j) {
    std::vector<double> e(static_cast<std::size_t>(n), 0.0);
    e[j] = 1.0;
    const std::vector<double> y = applied(P.P, e), want = ref.sgs(e), other = ref.sgs_subtracting_forward_value(e);
    for (int i = 0; i < n; ++i) {
      EXPECT_NEAR(y[i], want[i], 1e-12 * std::max(1.0, max_abs(want))) << i << "," << j;
      forward_gap = std::max(forward_gap, std::fabs(y[i] - other[i]));
      K[static_cast<std::size_t>(i) * n + j] = y[i];
      W[static_cast<std::size_t>(i) * n + j] = other[i];
    }
  }
  double asym = 0.0, asym_other = 0.0, scale = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      asym = std::max(asym, std::fabs(K[static_cast<std::size_t>(i) * n + j] - K[static_cast<std::size_t>(j) * n + i]));
      asym_other =
          std::max(asym_other, std::fabs(W[static_cast<std::size_t>(i) * n + j] - W[static_cast<std::size_t>(j) * n + i]));
      scale = std::max(scale, std::fabs(K[static_cast<std::size_t>(i) * n + j]));
    }
  EXPECT_LE(asym, 1e-13 * scale);
  EXPECT_GT(asym_other, 1e-3 * scale);
  EXPECT_GT(forward_gap, 1e-3 * scale);
}

// BLOCKGS by name (3 even blocks, "GS", inner LU) and every method by the constructor with
// parameters, with LU and with ILUT, precondition GMRES on a convection-diffusion matrix to
// 1e-8; BLOCKLU with three blocks too.
TEST_F(BlockPrecon, BlockKindsPreconditionGmres) {
  System s;
  vdx::test::krylov::convection_diffusion(s, 30, 5.0);
  {
    Owned P(precon_new_by_name("BLOCKGS"));
    ASSERT_NE(P.P, nullptr);
    EXPECT_STREQ(P.P->name, "BLOCKGS");
    ASSERT_EQ(precon_setup(P.P, s.A), 1);
    gmres_steps(s, P.P, "BLOCKGS");
  }
  for (const int inner : {10, 7})
    for (const int method : {0, 1, 2, 3}) {
      Owned P(precon_block_gs_create_param(4, nullptr, method, 1.0));
      P.P->ipar[2] = inner;
      ASSERT_EQ(precon_setup(P.P, s.A), 1);
      gmres_steps(s, P.P, std::string(P.P->name) + (inner == 10 ? "-LU" : "-ILUT"));
    }
  const int sizes[3] = {300, 300, 300};
  Owned L(precon_blocklu_create_param(3, sizes));
  ASSERT_EQ(precon_setup(L.P, s.A), 1);
  gmres_steps(s, L.P, "BLOCKLU");
}

// A matrix in symmetric storage is worked on as the full matrix it stands for: both kinds
// give on it what they give on its full-storage copy (the couplings below the diagonal come
// from the mirrored upper triangle). BLOCKGS solved in place (y the same vector as x) gives
// what it gives into another vector.
TEST_F(BlockPrecon, SymmetricStorageAndSolvingInPlace) {
  const std::vector<int> sizes{4, 6, 5};
  const int n = 15;
  const DenseRows d = block_matrix(sizes, 0.7, 13, true);
  System full;
  general_system(full, n, d);
  System upper;
  {
    std::vector<std::complex<double>> rows(d.begin(), d.end());
    vdx::test::krylov::dense_system(upper, n, true, rows, false);
  }
  std::vector<double> x(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) x[k] = 1.0 - 0.1 * k;
  std::vector<std::function<precon*()>> kinds = {
      [&] { return precon_blocklu_create_param(3, sizes.data()); },
      [&] { return precon_block_gs_create_param(3, sizes.data(), 0, 1.0); },
      [&] { return precon_block_gs_create_param(3, sizes.data(), 2, 1.0); },
      [&] {
        precon* P = precon_block_gs_create_param(3, sizes.data(), 2, 1.0);
        P->ipar[2] = 7;
        return P;
      },
  };
  for (std::size_t c = 0; c < kinds.size(); ++c) {
    Owned F(kinds[c]()), U(kinds[c]());
    ASSERT_EQ(precon_setup(F.P, full.A), 1) << c;
    ASSERT_EQ(precon_setup(U.P, upper.A), 1) << c;
    const std::vector<double> want = applied(F.P, x), got = applied(U.P, x);
    for (int k = 0; k < n; ++k) EXPECT_NEAR(got[k], want[k], 1e-13 * max_abs(want)) << c << ": " << k;
    Vec v(n, false);
    std::copy(x.begin(), x.end(), v->v);
    ASSERT_EQ(F.P->apply(v, F.P, v), v.v) << c;
    for (int k = 0; k < n; ++k) EXPECT_NEAR(v->v[k], want[k], 1e-13 * max_abs(want)) << c << ": " << k;
  }
}

// A refused allocation at any point of the set-ups of BLOCKLU and of BLOCKGS with either inner
// kind is a failed set-up with nothing kept (an apply is refused); a set-up that completes
// applies as one made without injection.
TEST_F(BlockPrecon, RefusedAllocationsFailTheSetUpCleanly) {
  System s;
  vdx::test::krylov::convection_diffusion(s, 6, 2.0);  // order 36
  const int sizes[3] = {10, 12, 14};
  std::vector<std::function<precon*()>> kinds = {
      [&] { return precon_blocklu_create_param(3, sizes); },
      [&] {
        precon* P = precon_block_gs_create_param(3, sizes, 2, 1.0);
        P->ipar[2] = 7;
        return P;
      },
      [&] { return precon_block_gs_create_param(3, nullptr, 0, 1.0); },
  };
  std::vector<double> x(static_cast<std::size_t>(s.n), 1.0);
  for (std::size_t c = 0; c < kinds.size(); ++c) {
    std::int64_t total = 0;
    std::vector<double> want;
    {
      Owned P(kinds[c]());
      total = vdx::test::count_allocations([&] { EXPECT_EQ(precon_setup(P.P, s.A), 1); });
      want = applied(P.P, x);
    }
    ASSERT_GT(total, 0);
    const std::int64_t step = std::max<std::int64_t>(1, total / 30);
    int refused = 0;
    for (std::int64_t at = 1; at <= total; at += step) {
      Owned P(kinds[c]());
      int result = -1;
      {
        vdx::test::InjectedAllocationFailure fail(vdx::test::InjectionMode::once, at);
        result = precon_setup(P.P, s.A);
      }
      Vec b(s.n, false, 1.0), y(s.n, false, 7.0);
      if (result == 0) {
        ++refused;
        EXPECT_EQ(P.P->apply(y, P.P, b), nullptr) << c << " at " << at;
      } else {
        ASSERT_EQ(result, 1);
        ASSERT_NE(P.P->apply(y, P.P, b), nullptr) << c << " at " << at;
        for (int k = 0; k < s.n; ++k) EXPECT_NEAR(y->v[k], want[k], 1e-12 * max_abs(want)) << c << " at " << at;
      }
    }
    EXPECT_GT(refused, 0) << c;
  }
}

// ---------------------------------------------------------------------------------------
// Refusals

// Each refusal is a failed set-up (0, its message in the log, nothing kept: an apply is
// refused after it) and the record is released cleanly; the constructors refuse their
// arguments with null.
TEST_F(BlockPrecon, RefusedSetUps) {
  System s;
  vdx::test::krylov::convection_diffusion(s, 4, 1.0);  // order 16
  System cpx;
  vdx::test::krylov::shifted_laplacian(cpx, 3, 0.0, true);
  // A 2-block matrix whose second diagonal block is empty, and one with a zero row inside
  // its first block.
  System saddle, zero_row;
  {
    DenseRows d(16, 0.0);
    d[0] = 2.0;
    d[1 * 4 + 1] = 3.0;
    d[0 * 4 + 2] = d[2 * 4 + 0] = 1.0;
    d[1 * 4 + 3] = d[3 * 4 + 1] = 1.0;
    general_system(saddle, 4, d);
    DenseRows z(16, 0.0);
    z[0] = 1.0;
    z[2 * 4 + 2] = z[3 * 4 + 3] = 1.0;
    z[3 * 4 + 1] = 1.0;
    general_system(zero_row, 4, z);  // row 1 holds no entry
  }
  struct Case {
    const char* what;
    std::function<precon*()> make;
    const System* sys;
    const char* message;
  };
  const int three[3] = {5, 5, 5}, two[2] = {8, 8}, zero[2] = {16, 0}, halves[2] = {2, 2};
  auto gs = [](int nb, const int* sizes, int method) { return precon_block_gs_create_param(nb, sizes, method, 1.0); };
  const std::vector<Case> cases = {
      {"BLOCKLU sizes not summing to the order", [&] { return precon_blocklu_create_param(3, three); }, &s,
       "sum to 15"},
      {"BLOCKLU block of size 0", [&] { return precon_blocklu_create_param(2, zero); }, &s, "has size 0"},
      {"BLOCKLU by name without sizes", [] { return precon_new_by_name("BLOCKLU"); }, &s, "has size 0"},
      {"BLOCKLU 64 blocks",
       [] {
         precon* P = precon_new_by_name("BLOCKLU");
         P->ipar[0] = 64;
         return P;
       },
       &s, "64 blocks"},
      {"BLOCKLU complex matrix", [&] { return precon_blocklu_create_param(1, three); }, &cpx, "real square"},
      {"BLOCKLU zero row in a block", [&] { return precon_blocklu_create_param(2, halves); }, &zero_row,
       "could not be set up"},
      {"BLOCKGS unknown method",
       [&] {
         precon* P = gs(2, two, 0);
         P->ipar[1] = 4;
         return P;
       },
       &s, "Unknown method."},
      {"BLOCKGS inner kind AUGBLOCK",
       [&] {
         precon* P = gs(2, two, 0);
         P->ipar[2] = 3;
         return P;
       },
       &s, "Preconditioner AUGBLOCK not supported."},
      {"BLOCKGS inner kind out of the table",
       [&] {
         precon* P = gs(2, two, 0);
         P->ipar[2] = 99;
         return P;
       },
       &s, "Preconditioner unknown not supported."},
      {"BLOCKGS more blocks than rows", [&] { return gs(17, nullptr, 0); }, &s, "17 blocks"},
      {"BLOCKGS sizes of another count",
       [&] {
         precon* P = gs(2, two, 0);
         P->ipar[0] = 3;
         return P;
       },
       &s, "do not cut 3 blocks"},
      {"BLOCKGS empty diagonal block", [&] { return gs(2, halves, 2); }, &saddle, "diagonal block 1 has no entries"},
      {"BLOCKGS ILUT refusing a block",
       [&] {
         precon* P = gs(2, halves, 0);
         P->ipar[2] = 7;
         return P;
       },
       &zero_row, "the ILUT of block 0"},
      {"BLOCKGS complex matrix", [] { return precon_new_by_name("BLOCKGS"); }, &cpx, "real square"},
  };
  for (const Case& c : cases) {
    take_log();
    Owned P(c.make());
    ASSERT_NE(P.P, nullptr) << c.what;
    EXPECT_EQ(precon_setup(P.P, c.sys->A), 0) << c.what;
    const std::string text = log();
    EXPECT_NE(text.find(c.message), std::string::npos) << c.what << "\n" << text;
    Vec b(c.sys->n, c.sys->cpx, 1.0), x(c.sys->n, c.sys->cpx, 7.0);
    EXPECT_EQ(P.P->apply(x, P.P, b), nullptr) << c.what << ": nothing is kept";
    EXPECT_EQ(x->v[0], 7.0) << c.what;
  }
  const int five[5] = {1, 1, 1, 1, 12};
  EXPECT_EQ(precon_blocklu_create_param(5, five), nullptr);
  EXPECT_EQ(precon_blocklu_create_param(0, five), nullptr);
  EXPECT_EQ(precon_blocklu_create_param(2, nullptr), nullptr);
  EXPECT_EQ(precon_block_gs_create_param(0, nullptr, 0, 1.0), nullptr);
  EXPECT_EQ(precon_block_gs_create_param(2, nullptr, 4, 1.0), nullptr);
}

}  // namespace
