// End-to-end sweep of the symmetric indefinite, complex symmetric and Hermitian kinds (and a
// few positive definite ones) through the solver entry: phase 13 with the defaults of
// vandrixinit and with 1x1 diagonal pivoting (iparm(21) = 0) and Bunch-Kaufman pivoting
// (iparm(21) = 1), one and eight right-hand sides. Each solution has a backward error below
// kBackwardErrorFactor n eps; the inertia of the real and Hermitian kinds equals the dense
// eigenvalue sign counts and the log-determinant the dense log|det A|. With a trailing Schur
// block the factor's trailing block is the dense Schur complement and the log-determinant
// that of the leading block.
#include <gtest/gtest.h>
#include <vandrix.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "dense/blas.h"
#include "driver/control_block.h"
#include "driver/factorization.h"
#include "support/dense_reference.h"
#include "support/entry_handle.h"
#include "support/generators.h"
#include "support/test_support.h"

namespace {

using namespace vdx::driver;
using vdx::test::CsrMatrix;
using vdx::test::Storage;
using C = std::complex<double>;

constexpr double kBackwardErrorFactor = 64.0;
constexpr double eps = std::numeric_limits<double>::epsilon();

struct Solver : vdx::test::EntryHandle {
  Solver(const CsrMatrix& matrix, int kind, int rhs) : EntryHandle(matrix, kind, rhs) {
    for (size_t k = 0; k < b.size(); ++k) b[k] = std::cos(0.61 * static_cast<double>(k) + 0.3);
    iparm[2] = 1;
    iparm[32] = 1;
  }
};

// A + sigma I for a matrix stored by its upper triangle (the diagonal first in each row).
CsrMatrix shift_diagonal(CsrMatrix m, double sigma) {
  const int w = m.is_complex ? 2 : 1;
  for (int r = 0; r < m.n; ++r)
    for (int e = m.ia[r] - 1; e < m.ia[r + 1] - 1; ++e)
      if (m.ja[e] == r + 1) m.values[static_cast<size_t>(e) * w] += sigma;
  return m;
}

struct Case {
  std::string name;
  CsrMatrix m;
  int mtype;
};

std::vector<Case> cases() {
  std::vector<Case> c;
  auto file = [&](const std::string& name, int mtype) {
    c.push_back({name, vdx::test::read_matrix_market(vdx::test::matrix_path(name + ".mtx"), true), mtype});
  };
  for (const char* name : {"tumorAntiAngiogenesis_2", "sqd_qpcblend_2x2_it0", "sqd_dual1_2x2_it0",
                           "sqd_cvxqp1_s_2x2_it0", "sqd_ksip_2x2_it0"})
    file(name, -2);
  file("bcsstk01", -2);  // positive definite, factored as indefinite
  file("lund_a", 2);
  file("qc324", 6);
  file("cg20", 6);
  for (const char* name : {"chol_c", "c4", "c30up"}) file(name, -4);
  c.push_back({"shifted_laplacian_2d", vdx::test::shifted_indefinite_laplacian_2d(20, 18, 1.7, Storage::upper), -2});
  c.push_back({"shifted_laplacian_3d", shift_diagonal(vdx::test::laplacian_3d(7, 6, 6, Storage::upper), -2.9), -2});
  c.push_back({"kkt_zero_block", vdx::test::kkt_saddle_point(150, 60, 17, 0.0, Storage::upper), -2});
  c.push_back({"helmholtz", vdx::test::helmholtz_2d(16, 15, 30.0, 0.05, Storage::upper), 6});
  // A magnetic Laplacian (complex hopping, real diagonal) shifted into its spectrum.
  c.push_back({"magnetic_laplacian", shift_diagonal(vdx::test::hermitian_positive_definite_2d(16, 15, Storage::upper), -4.5), -4});
  return c;
}

bool complex_kind(int mtype) { return mtype == -4 || mtype == 6; }

// The dense facts of a case, computed once.
struct Reference {
  vdx::test::Inertia inertia;
  double log_abs_det = 0.0;
};

template <class T>
Reference reference_of(const Case& k) {
  // Level-2 LAPACK on a threaded BLAS crawls on a busy machine: one thread.
  const vdx::dense::BlasThreadLimit one_thread(1);
  const auto dense = vdx::test::dense_from_csr<T>(k.m, vdx::test::mirror_of(k.mtype));
  Reference r;
  if (k.mtype != 6) r.inertia = vdx::test::inertia(dense, 1e-10);
  r.log_abs_det = vdx::test::log_determinant(dense).log_abs;
  return r;
}

template <class T>
void check_case(const Case& k, const Reference& ref, int pivoting, int nrhs) {
  Solver s(k.m, k.mtype, nrhs);
  if (pivoting >= 0) s.iparm[20] = pivoting;
  ASSERT_EQ(0, s.run(13));
  const auto mirror = vdx::test::mirror_of(k.mtype);
  const auto* xs = reinterpret_cast<const T*>(s.x.data());
  const auto* bs = reinterpret_cast<const T*>(s.b.data());
  const std::size_t count = static_cast<std::size_t>(k.m.n) * nrhs;
  const double berr = vdx::test::backward_error<T>(s.m, mirror, std::span<const T>(xs, count),
                                                   std::span<const T>(bs, count), nrhs);
  EXPECT_LT(berr, kBackwardErrorFactor * k.m.n * eps) << "perturbed " << s.iparm[13] << " steps " << s.iparm[6];
  if (k.mtype != 6) {
    ASSERT_EQ(0, ref.inertia.zero);
    EXPECT_EQ(ref.inertia.positive, s.iparm[21]);
    EXPECT_EQ(ref.inertia.negative, s.iparm[22]);
  } else {
    EXPECT_EQ(0, s.iparm[21]);
    EXPECT_EQ(0, s.iparm[22]);
  }
  // A perturbed pivot makes the factor that of a nearby matrix: its determinant is then not
  // A's (the inertia still is, the perturbations keeping the pivots' signs).
  if (s.iparm[13] != 0) return;
  EXPECT_NEAR(ref.log_abs_det, s.dparm[32], 1e-10 * std::max(1.0, std::fabs(ref.log_abs_det)));
}

template <class T>
void sweep(const Case& k) {
  const Reference ref = reference_of<T>(k);
  for (int pivoting : {-1, 0, 1}) {
    for (int nrhs : {1, 8}) {
      SCOPED_TRACE(k.name + " iparm(21) " + std::to_string(pivoting) + " nrhs " + std::to_string(nrhs));
      check_case<T>(k, ref, pivoting, nrhs);
    }
  }
}

TEST(IndefiniteSweep, PhaseThirteenSolvesWithTheDenseInertiaAndLogDeterminant) {
  for (const Case& k : cases()) {
    if (complex_kind(k.mtype))
      sweep<C>(k);
    else
      sweep<double>(k);
  }
}

// The trailing block of the factor, read in the input numbering: entry (i, j) of the
// trailing k x k block (i, j in 0..k-1) for every stored position of its lower part.
template <class T>
void expect_schur_block(const NumericFactor& f, int n, int k, const vdx::test::DenseMatrix<T>& expected,
                        double tolerance) {
  const auto& sym = f.analysis->symbolic;
  const T* lnz = reinterpret_cast<const T*>(f.lnz.data());
  double scale = 0.0;
  for (const T& v : expected.a) scale = std::max(scale, std::abs(v));
  int checked = 0;
  for (int J = 1; J <= sym.nsuper; ++J) {
    const int fst = sym.xsuper[J - 1], lst = sym.xsuper[J] - 1;
    if (lst <= n - k) continue;
    const int nr = static_cast<int>(sym.xlindx[J] - sym.xlindx[J - 1]);
    const int* rows = sym.lindx.data() + (sym.xlindx[J - 1] - 1);
    for (int c = fst; c <= lst; ++c) {
      for (int i = c - fst; i < nr; ++i) {
        const int r = rows[i];
        const int oi = sym.perm[r - 1] - 1 - (n - k), oj = sym.perm[c - 1] - 1 - (n - k);
        ASSERT_TRUE(oi >= 0 && oi < k && oj >= 0 && oj < k) << "a Schur column outside the trailing block";
        const T got = lnz[sym.xlnz[c - 1] - 1 + i];
        EXPECT_LE(std::abs(got - expected(oi, oj)), tolerance * scale) << "row " << oi << " column " << oj;
        ++checked;
      }
    }
  }
  EXPECT_GE(checked, k * (k + 1) / 2) << "the trailing block holds its lower triangle";
}

template <class T>
void check_schur(const Case& c, int k) {
  Solver s(c.m, c.mtype, 1);
  s.iparm[37] = k;
  ASSERT_EQ(0, s.run(12));
  const NumericFactor* f = s.factor();
  ASSERT_NE(f, nullptr);
  const int n = c.m.n;
  const vdx::dense::BlasThreadLimit one_thread(1);
  const auto dense = vdx::test::dense_from_csr<T>(c.m, vdx::test::mirror_of(c.mtype));
  const auto schur = vdx::test::schur_complement(dense, k);
  expect_schur_block<T>(*f, n, k, schur, 1e-12);
  // The log-determinant covers the factored columns only: log|det A11|.
  if (s.iparm[13] == 0) {
    vdx::test::DenseMatrix<T> a11(n - k, n - k);
    for (int j = 0; j < n - k; ++j)
      for (int i = 0; i < n - k; ++i) a11(i, j) = dense(i, j);
    const double expected = vdx::test::log_determinant(a11).log_abs;
    EXPECT_NEAR(expected, s.dparm[32], 1e-10 * std::max(1.0, std::fabs(expected)));
  }
}

TEST(IndefiniteSweep, ATrailingSchurBlockHoldsTheDenseSchurComplement) {
  std::vector<Case> c;
  c.push_back({"shifted_laplacian_2d", vdx::test::shifted_indefinite_laplacian_2d(14, 13, 1.7, Storage::upper), -2});
  c.push_back({"sqd_qpcblend_2x2_it0",
               vdx::test::read_matrix_market(vdx::test::matrix_path("sqd_qpcblend_2x2_it0.mtx"), true), -2});
  c.push_back({"lund_a", vdx::test::read_matrix_market(vdx::test::matrix_path("lund_a.mtx"), true), 2});
  c.push_back({"helmholtz", vdx::test::helmholtz_2d(12, 11, 30.0, 0.05, Storage::upper), 6});
  c.push_back({"magnetic_laplacian",
               shift_diagonal(vdx::test::hermitian_positive_definite_2d(12, 11, Storage::upper), -4.0), -4});
  for (const Case& k : c) {
    for (int size : {1, 12}) {
      SCOPED_TRACE(k.name + " schur " + std::to_string(size));
      if (complex_kind(k.mtype))
        check_schur<C>(k, size);
      else
        check_schur<double>(k, size);
    }
  }
}

}  // namespace
