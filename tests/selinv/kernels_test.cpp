// The selected-inversion kernels on factors computed through the solver entry: the values they
// write at A's entries against the dense inverse, their independence of the thread count, and
// their refusals and memory failures, which leave the factor and `a` as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/matrix_kind.h"
#include "factor/numeric_factor.h"
#include "selinv/kernels.h"
#include "support/alloc_injection.h"
#include "support/bitwise.h"
#include "support/dense_reference.h"
#include "support/entry_handle.h"
#include "support/generators.h"

namespace vdx::test {
namespace {

using cplx = std::complex<double>;

// A kernel run on copies of a handle's factor values and of the matrix values.
template <class T>
struct KernelRun {
  selinv::InversionStatus status;
  std::vector<T> a, lnz, unz;
};

template <class T>
KernelRun<T> run_kernel(const EntryHandle& h, int nproc, int msglvl = 0,
                        const std::function<void(selinv::InversionInput<T>&)>& adjust = {}) {
  const factor::NumericFactor* f = h.factor();
  EXPECT_NE(f, nullptr);
  const auto kind = *core::MatrixKind::decode(h.mtype);
  const auto ro = factor::factor_view<T>(h.store(), *f, kind, f->bk_pivoting != 0, h.m.n);
  KernelRun<T> r;
  r.lnz.assign(ro.lnz.begin(), ro.lnz.end());
  r.unz.assign(ro.unz.begin(), ro.unz.end());
  std::vector<int> pivot(ro.pivot.begin(), ro.pivot.end()), jpiv(ro.jpiv.begin(), ro.jpiv.end());
  const auto values = csr_values<T>(h.m);
  r.a.assign(values.begin(), values.end());
  selinv::InversionInput<T> in;
  in.factor = factor::FactorView<T>{ro.shape, ro.kind, ro.hermitian, r.lnz, r.unz, pivot, jpiv};
  in.store = &h.store();
  in.kind = kind;
  in.n = h.m.n;
  in.nproc = nproc;
  in.msglvl = msglvl;
  in.scaling_factors = f->scaling_factors;
  in.matching_perm = f->matching_perm;
  in.a = r.a.data();
  in.ia = h.m.ia.data();
  in.ja = h.m.ja.data();
  if (adjust) adjust(in);
  if (kind.is_ldlt())
    r.status = selinv::invert_ldlt<T>(in);
  else if (kind.general_pattern())
    r.status = selinv::invert_lu_complete<T>(in);
  else
    r.status = selinv::invert_lu_partial<T>(in);
  return r;
}

// The dense inverse of the matrix of a handle (the stored triangle completed as the kind says).
template <class T>
DenseMatrix<T> dense_inverse(const EntryHandle& h) {
  const int n = h.m.n;
  const auto lu = lu_factor(dense_from_csr<T>(h.m, mirror_of(h.mtype)));
  std::vector<T> identity(static_cast<std::size_t>(n) * n, T(0));
  for (int i = 0; i < n; ++i) identity[static_cast<std::size_t>(i) * n + i] = T(1);
  DenseMatrix<T> z(n, n);
  z.a = lu_solve(lu, identity, n);
  return z;
}

// Largest difference between a and A^-1 at A's entries, relative to max |A^-1|.
template <class T>
double inverse_error(const EntryHandle& h, const std::vector<T>& a) {
  const DenseMatrix<T> z = dense_inverse<T>(h);
  double scale = 0.0, worst = 0.0;
  for (const T& v : z.a) scale = std::max(scale, std::abs(v));
  for (int i = 0; i < h.m.n; ++i)
    for (int e = h.m.ia[i]; e < h.m.ia[i + 1]; ++e)
      worst = std::max(worst, std::abs(a[e - 1] - z(i, h.m.ja[e - 1] - 1)));
  return worst / scale;
}

// Multi-column supernodes and several domains.
struct Case {
  const char* name;
  int mtype;
  std::function<CsrMatrix()> matrix;
  std::function<void(EntryHandle&)> options;
};

CsrMatrix complexified(CsrMatrix m) {
  CsrMatrix c = m;
  c.is_complex = true;
  c.values.assign(m.values.size() * 2, 0.0);
  for (int i = 0; i < m.n; ++i)
    for (int e = m.ia[i]; e < m.ia[i + 1]; ++e) {
      const cplx v = m.values[e - 1] * cplx(1.0, 0.3 * ((e % 5) - 2)) + (m.ja[e - 1] == i + 1 ? cplx(0, 0.5) : cplx(0));
      c.values[2 * (e - 1)] = v.real();
      c.values[2 * (e - 1) + 1] = v.imag();
    }
  return c;
}

// The 7-point Laplacian minus sigma·I (upper triangle): indefinite for sigma inside (0, 12).
CsrMatrix shifted_3d(int nx, int ny, int nz, double sigma) {
  CsrMatrix m = laplacian_3d(nx, ny, nz, Storage::upper);
  for (int i = 0; i < m.n; ++i)
    for (int e = m.ia[i]; e < m.ia[i + 1]; ++e)
      if (m.ja[e - 1] == i + 1) m.values[e - 1] -= sigma;
  return m;
}

void diagonal_pivoting(EntryHandle& h) { h.iparm[20] = 0; }
void no_scaling(EntryHandle& h) { h.iparm[12] = 0; }
void defaults(EntryHandle&) {}
void symmetric_matching(EntryHandle& h, int mode) {
  h.iparm[20] = 0;
  h.iparm[10] = 1;
  h.iparm[12] = mode;
}

const std::vector<Case>& cases() {
  static const std::vector<Case> list = {
      {"ShiftedLaplacian2d", -2, [] { return shifted_indefinite_laplacian_2d(18, 17, 0.35, Storage::upper); },
       diagonal_pivoting},
      {"ShiftedLaplacian3d", -2, [] { return shifted_3d(7, 7, 6, 1.3); },
       diagonal_pivoting},
      {"Laplacian3d", -2, [] { return laplacian_3d(7, 6, 6, Storage::upper); }, diagonal_pivoting},
      {"SymmetricMatchingScaled", -2, [] { return kkt_saddle_point(120, 40, 7u, 0.0, Storage::upper); },
       [](EntryHandle& h) { symmetric_matching(h, 1); }},
      {"SymmetricMatchingPadded", -2, [] { return kkt_saddle_point(120, 40, 7u, 0.0, Storage::upper); },
       [](EntryHandle& h) { symmetric_matching(h, 2); }},
      {"ComplexHelmholtz", 6, [] { return helmholtz_2d(16, 15, 9.0, 0.05, Storage::upper); }, diagonal_pivoting},
      {"ConvectionDiffusionKind1", 1, [] { return convection_diffusion_2d(17, 16, 1.2); }, defaults},
      {"ConvectionDiffusionKind3", 3, [] { return complexified(convection_diffusion_2d(15, 16, 0.9)); }, defaults},
      {"ConvectionDiffusionKind11Plain", 11, [] { return convection_diffusion_2d(17, 16, 1.2); }, no_scaling},
      {"ConvectionDiffusionKind11Defaults", 11, [] { return convection_diffusion_2d(17, 16, 1.5); }, defaults},
      {"ConvectionDiffusionKind13Plain", 13, [] { return complexified(convection_diffusion_2d(15, 16, 0.9)); },
       no_scaling},
      {"ConvectionDiffusionKind13Defaults", 13, [] { return complexified(convection_diffusion_2d(15, 16, 0.9)); },
       defaults},
  };
  return list;
}

class SelectedInversionKernel : public ::testing::TestWithParam<int> {};

template <class T>
void check_against_dense(const Case& c, int nproc) {
  EntryHandle h(c.matrix(), c.mtype);
  h.iparm[2] = nproc;
  c.options(h);
  ASSERT_EQ(h.run(12), 0) << c.name;
  const auto r = run_kernel<T>(h, h.cb().nproc);
  ASSERT_EQ(r.status.error, 0) << c.name << " internal " << r.status.internal;
  EXPECT_GE(r.status.domains, 2) << c.name;
  EXPECT_LT(inverse_error<T>(h, r.a), 1e-10) << c.name;
}

TEST_P(SelectedInversionKernel, MatchesTheDenseInverseAtTheEntriesOfA) {
  const Case& c = cases()[static_cast<std::size_t>(GetParam())];
  if (c.mtype == 3 || c.mtype == 6 || c.mtype == 13)
    check_against_dense<cplx>(c, 4);
  else
    check_against_dense<double>(c, 4);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SelectedInversionKernel, ::testing::Range(0, 12),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(cases()[static_cast<std::size_t>(info.param)].name);
                         });

// The values do not depend on the thread count of the kernel's regions.
TEST(SelectedInversionKernelThreaded, SameBitsForEveryThreadCount) {
  for (const int mtype : {-2, 11, 1}) {
    EntryHandle h(mtype == -2 ? laplacian_3d(8, 7, 6, Storage::upper) : convection_diffusion_2d(20, 19, 1.1), mtype);
    h.iparm[2] = 8;
    h.iparm[20] = 0;
    ASSERT_EQ(h.run(12), 0);
    const auto one = run_kernel<double>(h, 1);
    ASSERT_EQ(one.status.error, 0);
    for (const int nproc : {3, 8}) {
      const auto many = run_kernel<double>(h, nproc);
      ASSERT_EQ(many.status.error, 0);
      EXPECT_TRUE(bitwise_equal(one.a, many.a)) << "kind " << mtype << " threads " << nproc;
      EXPECT_TRUE(bitwise_equal(one.lnz, many.lnz)) << "kind " << mtype << " threads " << nproc;
    }
  }
}

// A tridiagonal matrix whose order keeps every supernode but the last at one column: the
// Bunch-Kaufman factor is inverted, with 2x2 pivots in the last supernode.
TEST(SelectedInversionKernel, BunchKaufmanWithOneColumnSupernodesBelowTheLast) {
  const int n = 40;
  std::vector<Triplet> t;
  for (int i = 1; i <= n; ++i) {
    t.push_back({i, i, i > n - 4 ? 1e-3 * i : 4.0 + 0.1 * i});
    if (i < n) t.push_back({i, i + 1, i >= n - 4 ? 2.5 : -1.0});
  }
  EntryHandle h(csr_from_triplets(n, false, t, Storage::upper), -2);
  h.iparm[20] = 1;
  h.iparm[1] = 0;  // minimum degree keeps the chain
  h.iparm[4] = 1;  // the caller's order: the identity
  h.perm.resize(n);
  for (int i = 0; i < n; ++i) h.perm[static_cast<std::size_t>(i)] = i + 1;
  ASSERT_EQ(h.run(12), 0);
  const auto& sym = h.store().symbolic;
  for (int J = 1; J < sym.nsuper; ++J) ASSERT_EQ(sym.xsuper[J] - sym.xsuper[J - 1], 1);
  ASSERT_GT(sym.xsuper[sym.nsuper] - sym.xsuper[sym.nsuper - 1], 1);
  const factor::NumericFactor* f = h.factor();
  ASSERT_TRUE(std::any_of(f->pivot.begin(), f->pivot.end(), [](int p) { return p < 0; })) << "no 2x2 pivot";
  const auto r = run_kernel<double>(h, 2);
  ASSERT_EQ(r.status.error, 0);
  EXPECT_LT(inverse_error<double>(h, r.a), 1e-10);
}

// Refusals leave the factor values and a bit for bit as they were.
TEST(SelectedInversionKernel, BunchKaufmanWithAMultiColumnSupernodeIsRefusedBeforeAnythingChanges) {
  EntryHandle h(shifted_indefinite_laplacian_2d(12, 12, 0.4, Storage::upper), -2);
  h.iparm[20] = 1;
  ASSERT_EQ(h.run(12), 0);
  const auto ro = factor::factor_view<double>(h.store(), *h.factor(), *core::MatrixKind::decode(-2), true, h.m.n);
  const std::vector<double> lnz(ro.lnz.begin(), ro.lnz.end());
  const auto r = run_kernel<double>(h, 2);
  EXPECT_EQ(r.status.error, -1);
  EXPECT_EQ(r.status.internal, selinv::kSelinvBunchKaufmanBlocks);
  EXPECT_TRUE(bitwise_equal(r.lnz, lnz));
  EXPECT_TRUE(bitwise_equal(r.a, h.m.values));
}

// Kind 11 with its default matching on a structurally unsymmetric matrix: the entries of the
// inverse at A's entries lie outside the pattern of the matched factor; the kernel computes
// them from the factor before the recurrence, so a holds A^-1 there (zero for a cyclic
// permutation, whose inverse sits on the transposed pattern), not A's own values.
TEST(SelectedInversionKernel, InverseEntryOutsideTheMatchedPatternIsComputed) {
  const int n = 6;
  std::vector<Triplet> t;
  for (int i = 1; i <= n; ++i) t.push_back({i, i % n + 1, 1.0 + i});  // a cyclic permutation
  EntryHandle h(csr_from_triplets(n, false, t, Storage::full), 11);
  ASSERT_EQ(h.run(12), 0);
  ASSERT_FALSE(h.factor()->matching_perm.empty());
  const auto r = run_kernel<double>(h, 2);
  EXPECT_EQ(r.status.error, 0);
  EXPECT_EQ(r.status.internal, 0);
  EXPECT_LT(inverse_error<double>(h, r.a), 1e-14);
  for (const double v : r.a) EXPECT_EQ(v, 0.0);
}

// An allocation failure at any of the kernel's work arrays returns -2 with nothing changed.
TEST(SelectedInversionKernel, AllocationFailureAtEveryWorkArrayChangesNothing) {
  for (const int mtype : {-2, 11}) {
    EntryHandle h(mtype == -2 ? laplacian_3d(6, 5, 5, Storage::upper) : convection_diffusion_2d(12, 11, 1.0), mtype);
    h.iparm[2] = 3;
    h.iparm[20] = 0;
    ASSERT_EQ(h.run(12), 0);
    const auto clean = run_kernel<double>(h, 3);
    ASSERT_EQ(clean.status.error, 0);
    const auto kind = *core::MatrixKind::decode(mtype);
    const auto ro = factor::factor_view<double>(h.store(), *h.factor(), kind, false, h.m.n);
    const std::vector<double> lnz(ro.lnz.begin(), ro.lnz.end()), unz(ro.unz.begin(), ro.unz.end());
    std::int64_t count = 0;
    {
      // The run's own copies are made before the counter is armed.
      const auto values = csr_values<double>(h.m);
      std::vector<double> a(values.begin(), values.end()), l = lnz, u = unz;
      std::vector<int> pivot(ro.pivot.begin(), ro.pivot.end()), jpiv(ro.jpiv.begin(), ro.jpiv.end());
      auto input = [&] {
        selinv::InversionInput<double> in;
        in.factor = factor::FactorView<double>{ro.shape, ro.kind, ro.hermitian, l, u, pivot, jpiv};
        in.store = &h.store();
        in.kind = kind;
        in.n = h.m.n;
        in.nproc = 3;
        in.scaling_factors = h.factor()->scaling_factors;
        in.matching_perm = h.factor()->matching_perm;
        in.a = a.data();
        in.ia = h.m.ia.data();
        in.ja = h.m.ja.data();
        return in;
      };
      auto run = [&](const selinv::InversionInput<double>& in) {
        return mtype == -2 ? selinv::invert_ldlt<double>(in) : selinv::invert_lu_complete<double>(in);
      };
      const auto in = input();
      {
        InjectedAllocationFailure counter;
        (void)run(in);
        count = counter.allocations();
      }
      ASSERT_GT(count, 0);
      for (std::int64_t k = 1; k <= count; ++k) {
        a.assign(values.begin(), values.end());
        l = lnz;
        u = unz;
        const auto again = input();
        selinv::InversionStatus s;
        {
          InjectedAllocationFailure fail(InjectionMode::once, k);
          s = run(again);
        }
        if (s.error == 0) {
          // A table the kernel can do without (the domain split) fell back.
          EXPECT_TRUE(bitwise_equal(a, clean.a)) << "allocation " << k;
          continue;
        }
        EXPECT_EQ(s.error, -2) << "allocation " << k;
        EXPECT_EQ(s.internal, selinv::kSelinvOutOfMemory);
        EXPECT_TRUE(bitwise_equal(l, lnz)) << "allocation " << k;
        EXPECT_TRUE(bitwise_equal(u, unz)) << "allocation " << k;
        EXPECT_TRUE(std::equal(a.begin(), a.end(), values.begin())) << "allocation " << k;
      }
    }
  }
}

// Inconsistent inputs are refused before anything is read out of range or changed.
TEST(SelectedInversionKernel, InconsistentInputsAreRefused) {
  EntryHandle h(convection_diffusion_2d(9, 9, 1.0), 11);
  ASSERT_EQ(h.run(12), 0);
  const std::vector<int> bad_ja_pattern = [&] {
    std::vector<int> ja = h.m.ja;
    ja.back() = h.m.n + 1;
    return ja;
  }();
  struct Refusal {
    const char* name;
    std::function<void(selinv::InversionInput<double>&)> adjust;
    int internal;
  };
  const std::vector<Refusal> refusals = {
      {"n", [](auto& in) { in.n -= 1; }, selinv::kSelinvInvalidFactor},
      {"ja", [&](auto& in) { in.ja = bad_ja_pattern.data(); }, selinv::kSelinvInvalidEntryMap},
      {"store", [](auto& in) { in.store = nullptr; }, selinv::kSelinvInvalidEntryMap},
      {"values", [](auto& in) { in.factor.lnz = in.factor.lnz.first(in.factor.lnz.size() - 1); },
       selinv::kSelinvInvalidFactor},
      {"pivot", [](auto& in) { in.factor.pivot[0] = 1000; }, selinv::kSelinvInvalidFactor},
      {"scaling", [](auto& in) { in.scaling_factors = in.scaling_factors.first(3); }, selinv::kSelinvInvalidEntryMap},
  };
  for (const auto& c : refusals) {
    std::vector<double> before_lnz;
    const auto r = run_kernel<double>(h, 2, 0, [&](auto& in) {
      c.adjust(in);
      before_lnz.assign(in.factor.lnz.begin(), in.factor.lnz.end());
    });
    EXPECT_EQ(r.status.error, -1) << c.name;
    EXPECT_EQ(r.status.internal, c.internal) << c.name;
    EXPECT_TRUE(bitwise_equal(r.a, h.m.values)) << c.name;
  }
}

// The LDL^T kernel's timing lines at message level 1, none otherwise; the values are the same.
TEST(SelectedInversionKernel, TimingLinesOnlyAtMessageLevelOne) {
  EntryHandle h(laplacian_3d(5, 5, 5, Storage::upper), -2);
  h.iparm[20] = 0;
  ASSERT_EQ(h.run(12), 0);
  testing::internal::CaptureStdout();
  const auto quiet = run_kernel<double>(h, 2, 0);
  const std::string none = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  const auto loud = run_kernel<double>(h, 2, 1);
  const std::string lines = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(none.empty()) << none;
  const auto p1 = lines.find(" [VANDRIX]: Time for inverse  preprocessing ");
  const auto p2 = lines.find(" [VANDRIX]: Time inverse factorization (nsup) ");
  const auto p3 = lines.find(" [VANDRIX]: Time inverse factorization  (dom) ");
  ASSERT_NE(p1, std::string::npos) << lines;
  ASSERT_NE(p2, std::string::npos) << lines;
  ASSERT_NE(p3, std::string::npos) << lines;
  EXPECT_LT(p1, p2);
  EXPECT_LT(p2, p3);
  EXPECT_TRUE(bitwise_equal(quiet.a, loud.a));
}

}  // namespace
}  // namespace vdx::test
