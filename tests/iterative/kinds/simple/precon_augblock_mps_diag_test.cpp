// The augmentation kind AUGBLOCK and the matching-diagonal kind MPS_DIAG: made by name, what
// their set-up builds and what their apply returns.
#include <gtest/gtest.h>

#include <strings.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "iterative/kinds/reorder/reorder_fixture.h"
#include "iterative/kinds/simple/precon_augblock.h"
#include "iterative/kinds/simple/precon_mps_diag.h"
#include "iterative/precon/precon.h"
#include "iterative/records_fixture.h"
#include "support/generators.h"

namespace {

using namespace vdx::test::reorder;

class BlockAndMatchingKinds : public vdx::test::MorkRecords {};

struct PreconFree {
  void operator()(precon* P) const { precon_free(P, -1); }
};
using Precon = std::unique_ptr<precon, PreconFree>;

// The kinds of the bridge that the table makes by name.
TEST_F(BlockAndMatchingKinds, TheKindsAreMadeByName) {
  for (const char* name : {"ILDLT_BK", "ildlt_bk", "AUGBLOCK", "MPS_DIAG", "mps_diag"}) {
    Precon P(precon_new_by_name(name));
    ASSERT_NE(P, nullptr) << name;
    EXPECT_EQ(strcasecmp(P->name, name), 0) << name;
    EXPECT_EQ(P->apply, P->apply_trans) << name;
  }
}

// On a permuted diagonal MPS_DIAG is the exact inverse; a symmetric matrix in upper storage is
// matched on its full structure, and gives what its full storage gives.
TEST_F(BlockAndMatchingKinds, MpsDiagMatchesTheFullStructureOfSymmetricStorage) {
  Smat upper(from_entries(3, 3, {{0, 0, 0.0}, {0, 1, 5.0}, {1, 1, 0.0}, {2, 2, -4.0}}, 1));
  Smat general(from_entries(3, 3, {{0, 0, 0.0}, {0, 1, 5.0}, {1, 0, 5.0}, {1, 1, 0.0}, {2, 2, -4.0}}, 0));
  for (smat* A : {upper.get(), general.get()}) {
    Precon P(precon_mps_diag_create());
    ASSERT_NE(precon_setup(P.get(), A), 0);
    Vec x(vec_new_zero(3, 0)), y(vec_new_zero(3, 0));
    x->v[0] = 1.0;
    x->v[1] = 2.0;
    x->v[2] = 8.0;
    ASSERT_NE(precon_solve(y.get(), P.get(), x.get()), nullptr);
    EXPECT_NEAR(y->v[0], 0.4, 1e-15);
    EXPECT_NEAR(y->v[1], 0.2, 1e-15);
    EXPECT_NEAR(y->v[2], -2.0, 1e-15);
  }
}

// Complex values are multiplied in complex arithmetic, unconjugated.
TEST_F(BlockAndMatchingKinds, MpsDiagMultipliesComplexValuesUnconjugated) {
  using cplx = std::complex<double>;
  const cplx a01(1.0, 2.0), a10(3.0, -1.0);
  Smat A(smat_new_nnz(2, 2, 2, 2));
  A->ia[0] = 0;
  A->ia[1] = 1;
  A->ia[2] = 2;
  A->ja[0] = 1;
  A->ja[1] = 0;
  A->a[0] = a01.real();
  A->a[1] = a01.imag();
  A->a[2] = a10.real();
  A->a[3] = a10.imag();
  Precon P(precon_mps_diag_create());
  ASSERT_NE(precon_setup(P.get(), A.get()), 0);
  const cplx x0(1.0, 1.0), x1(2.0, -1.0);
  Vec x(vec_new_zero_cpx(2)), y(vec_new_zero_cpx(2));
  x->v[0] = x0.real();
  x->v[1] = x0.imag();
  x->v[2] = x1.real();
  x->v[3] = x1.imag();
  ASSERT_NE(precon_solve(y.get(), P.get(), x.get()), nullptr);
  const cplx y0 = x1 / a10, y1 = x0 / a01;  // the inverse of [0 a01; a10 0]
  EXPECT_NEAR(y->v[0], y0.real(), 1e-15);
  EXPECT_NEAR(y->v[1], y0.imag(), 1e-15);
  EXPECT_NEAR(y->v[2], y1.real(), 1e-15);
  EXPECT_NEAR(y->v[3], y1.imag(), 1e-15);
}

// A row left with a zero diagonal after the matching gets the factor 1; an apply before the
// set-up is refused with y untouched.
TEST_F(BlockAndMatchingKinds, MpsDiagZeroDiagonalGivesOneAndApplyNeedsASetUp) {
  Precon P(precon_mps_diag_create());
  Vec x(vec_new_zero(2, 0)), y(vec_new_zero(2, 0));
  x->v[0] = 4.0;
  x->v[1] = 3.0;
  vec_set(y.get(), 9.0);
  EXPECT_EQ(precon_mps_diag(y.get(), P.get(), x.get()), nullptr);
  EXPECT_EQ(y->v[0], 9.0);
  Smat A(from_entries(2, 2, {{0, 0, 2.0}, {0, 1, 1.0}, {1, 1, 0.0}}, 0));
  ASSERT_NE(precon_setup(P.get(), A.get()), 0);
  ASSERT_NE(precon_solve(y.get(), P.get(), x.get()), nullptr);
  const auto* info = static_cast<const mps_diag_info*>(P->aux);
  const auto* d = static_cast<const vec*>(P->M);
  // Row 1 holds no nonzero: its factor is 1 wherever the matching put it.
  int ones = 0;
  for (int i = 0; i < 2; ++i) ones += d->v[i] == 1.0 ? 1 : 0;
  EXPECT_GE(ones, 1);
  EXPECT_NE(info->perm, nullptr);
}

// AUGBLOCK's apply leaves the constraint part equal to x's divided by gamma = 1 and solves the
// augmented block A + B^T B to the inner tolerance.
TEST_F(BlockAndMatchingKinds, AugblockApplySolvesTheAugmentedBlock) {
  const vdx::test::CsrMatrix kkt = vdx::test::kkt_saddle_point(60, 20, 3, 0.0, vdx::test::Storage::upper);
  Smat A(from_csr(kkt, 1));
  Precon P(precon_augblock_create_param());
  ASSERT_EQ(precon_setup(P.get(), A.get()), 1);
  const auto* I = static_cast<const augblock_info*>(P->M);
  ASSERT_EQ(I->nC, 20);
  const std::uint32_t n = A->m, nF = n - 20;
  Vec x(vec_new_zero(n, 0)), y(vec_new_zero(n, 0));
  for (std::uint32_t i = 0; i < n; ++i) x->v[i] = std::sin(1.0 + i);
  ASSERT_NE(precon_solve(y.get(), P.get(), x.get()), nullptr);
  for (std::uint32_t i = nF; i < n; ++i) EXPECT_EQ(y->v[i], x->v[i]);
  // The leading part solves the augmented block.
  Vec yf(vec_new_zero(nF, 0)), xf(vec_new_zero(nF, 0)), r(vec_new_zero(nF, 0));
  for (std::uint32_t i = 0; i < nF; ++i) {
    yf->v[i] = y->v[i];
    xf->v[i] = x->v[i];
  }
  smat_calc_residual(r.get(), I->augmented, yf.get(), xf.get());
  EXPECT_LE(vec_euclid_norm(r.get()) / vec_euclid_norm(xf.get()), 1e-5);
  EXPECT_GT(vdx::mork::augblock_memory(P.get()), 12.0 * I->augmented->ia[nF]);
}

// A coupling block of zeros logs "Norm of B is ZERO!!" and the augmented block is the leading
// block itself.
TEST_F(BlockAndMatchingKinds, AugblockWithAZeroCouplingBlock) {
  std::vector<Entry> e;
  for (int i = 0; i < 5; ++i) {
    e.emplace_back(i, i, 4.0);
    if (i < 4) e.emplace_back(i, i + 1, -1.0);
  }
  e.emplace_back(2, 5, 0.0);
  e.emplace_back(5, 5, 0.0);
  e.emplace_back(6, 6, 0.0);
  Smat A(from_entries(7, 7, e, 1));
  take_log();
  Precon P(precon_augblock_create());
  ASSERT_EQ(precon_setup(P.get(), A.get()), 1);
  EXPECT_NE(take_log().find("Norm of B is ZERO!!"), std::string::npos);
  const auto* I = static_cast<const augblock_info*>(P->M);
  ASSERT_EQ(I->nC, 2);
  const auto want = dense(I->A), got = dense(I->augmented);
  EXPECT_EQ(got, want);
  Vec x(vec_new_zero(7, 0)), y(vec_new_zero(7, 0));
  vec_set(x.get(), 3.0);
  ASSERT_NE(precon_solve(y.get(), P.get(), x.get()), nullptr);
  EXPECT_EQ(y->v[5], 3.0);
  EXPECT_EQ(y->v[6], 3.0);
}

}  // namespace
