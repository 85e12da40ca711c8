// Phase -22 through the public entry against the dense inverse: at every stored entry of A the
// caller's a receives the entry of A^-1 at that row and column, for every kind with a
// selected inversion, with and without matching and scaling, on several threads and domains.
#include <gtest/gtest.h>
#include <omp.h>
#include <vandrix.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/alloc_injection.h"
#include "support/bitwise.h"
#include "support/dense_reference.h"
#include "support/entry_handle.h"
#include "support/generators.h"
#include "support/temp_cwd.h"
#include "support/test_support.h"

namespace vdx::test {
namespace {

constexpr int at(int iparm_number) { return iparm_number - 1; }
constexpr double kInverseTolerance = 1e-10;  // relative to max |A^-1|

// The dense inverse of the matrix (LU solve on the identity).
template <class T>
DenseMatrix<T> dense_inverse(const CsrMatrix& m, int kind) {
  const DenseLu<T> f = lu_factor(dense_from_csr<T>(m, mirror_of(kind)));
  std::vector<T> identity(static_cast<std::size_t>(m.n) * static_cast<std::size_t>(m.n), T{});
  for (int i = 0; i < m.n; ++i) identity[static_cast<std::size_t>(i) * (m.n + 1)] = T{1};
  DenseMatrix<T> inv(m.n, m.n);
  inv.a = lu_solve(f, identity, m.n);
  return inv;
}

// max over the entries (i, j) of (ia, ja) of |a - A^-1(i, j)| / max |A^-1|, with A the matrix
// m of the kind and the entries of `a` read as T.
template <class T>
double inverse_error(const CsrMatrix& m, int kind, const std::vector<int>& ia, const std::vector<int>& ja,
                     const std::vector<double>& a) {
  const DenseMatrix<T> inv = dense_inverse<T>(m, kind);
  double scale = 0.0;
  for (const T& v : inv.a) scale = std::max(scale, std::abs(v));
  const T* got = reinterpret_cast<const T*>(a.data());
  double worst = 0.0;
  for (int i = 0; i < m.n; ++i)
    for (int k = ia[i] - 1; k < ia[i + 1] - 1; ++k) worst = std::max(worst, std::abs(got[k] - inv(i, ja[k] - 1)));
  return worst / scale;
}

// The same on A's own pattern.
double inverse_error(const CsrMatrix& m, int kind, const std::vector<double>& a) {
  return m.is_complex ? inverse_error<std::complex<double>>(m, kind, m.ia, m.ja, a)
                      : inverse_error<double>(m, kind, m.ia, m.ja, a);
}

// A complex unsymmetric matrix on a symmetric pattern: convection-diffusion with an
// imaginary part on every entry.
CsrMatrix complex_convection_diffusion(int nx, int ny, double wind) {
  return complex_convection_diffusion_2d(nx, ny, wind, 0.7, -0.2);
}

// The 7-point Laplacian minus shift·I (upper triangle): indefinite for a shift inside (0, 12).
CsrMatrix shifted_laplacian_3d(int nx, int ny, int nz, double shift) {
  CsrMatrix m = laplacian_3d(nx, ny, nz, Storage::upper);
  for (int i = 0; i < m.n; ++i) m.values[static_cast<std::size_t>(m.ia[i] - 1)] -= shift;
  return m;
}

// The n x n tridiagonal matrix whose trailing 2x2 block has a zero diagonal (a 2x2 pivot
// under Bunch-Kaufman), upper triangle.
CsrMatrix tridiagonal_with_trailing_2x2(int n) {
  std::vector<Triplet> t;
  for (int i = 1; i <= n; ++i) {
    t.push_back({i, i, i > n - 2 ? 0.0 : 4.0 + 0.01 * i});
    if (i < n) t.push_back({i, i + 1, i == n - 1 ? 3.0 : -1.0});
  }
  return csr_from_triplets(n, false, t, Storage::upper);
}

struct AccuracyCase {
  const char* name;
  int kind;
  std::function<CsrMatrix()> matrix;
  std::vector<std::pair<int, int>> iparm;  // (1-based index, value) over vandrixinit's
  bool natural_order = false;               // the caller's identity permutation (iparm(5) = 1)
  bool domain_split = false;                // the factor must come from the domain-split driver
};
void PrintTo(const AccuracyCase& c, std::ostream* os) { *os << c.name; }

class SelectedInversionAccuracyThreaded : public ::testing::TestWithParam<AccuracyCase> {};

TEST_P(SelectedInversionAccuracyThreaded, EntriesOfTheDenseInverse) {
  const AccuracyCase& c = GetParam();
  EntryHandle h(c.matrix(), c.kind);
  h.iparm[at(VANDRIX_IPARM_THREADS)] = 4;
  for (const auto& [k, v] : c.iparm) h.iparm[at(k)] = v;
  if (c.natural_order) {
    h.iparm[at(VANDRIX_IPARM_USER_PERM)] = 1;
    for (int i = 0; i < h.m.n; ++i) h.perm[static_cast<std::size_t>(i)] = i + 1;
  }
  const CsrMatrix pattern = h.m;
  ASSERT_EQ(h.run(12), 0);
  if (c.domain_split) {
    ASSERT_NE(h.factor(), nullptr);
    ASSERT_TRUE(h.factor()->domain_split) << "the analysis dropped the domain-split mode";
  }
  const auto& s = h.store().symbolic;
  int multi_column = 0;
  for (int J = 1; J <= s.nsuper; ++J) multi_column += s.xsuper[J] - s.xsuper[J - 1] > 1;
  if (!c.natural_order) {
    EXPECT_GE(h.cb().ndomains, 2);
    EXPECT_GE(multi_column, 3);
  } else {
    // Every supernode but the last has one column.
    for (int J = 1; J < s.nsuper; ++J) ASSERT_EQ(s.xsuper[J] - s.xsuper[J - 1], 1);
    ASSERT_GE(s.xsuper[s.nsuper] - s.xsuper[s.nsuper - 1], 2);
  }
  h.iparm[at(VANDRIX_IPARM_SELINV_MODE)] = 1;
  ASSERT_EQ(h.run(-22), 0) << "internal " << h.cb().internal_error;
  EXPECT_LE(inverse_error(pattern, c.kind, h.m.values), kInverseTolerance);
}

const AccuracyCase accuracy_cases[] = {
    {"ldlt_laplacian_2d", -2, [] { return shifted_indefinite_laplacian_2d(18, 17, 0.45, Storage::upper); },
     {{VANDRIX_IPARM_PIVOTING, 0}}},
    {"ldlt_laplacian_3d", -2, [] { return shifted_laplacian_3d(7, 7, 6, 1.3); }, {{VANDRIX_IPARM_PIVOTING, 0}}},
    {"ldlt_domain_split_two_groups", -2, [] { return shifted_laplacian_3d(8, 8, 8, 1.3); },
     {{VANDRIX_IPARM_PIVOTING, 0},
      {VANDRIX_IPARM_SCALING, 0},
      {VANDRIX_IPARM_MATCHING, 0},
      {VANDRIX_IPARM_THREADS, 2},
      {VANDRIX_IPARM_MPP_MODE, 2},
      {VANDRIX_IPARM_MPP_NODES, 2}},
     false,
     true},
    {"ldlt_domain_split_four_groups", -2, [] { return shifted_laplacian_3d(11, 11, 10, 1.3); },
     {{VANDRIX_IPARM_PIVOTING, 0},
      {VANDRIX_IPARM_SCALING, 0},
      {VANDRIX_IPARM_MATCHING, 0},
      {VANDRIX_IPARM_THREADS, 2},
      {VANDRIX_IPARM_MPP_MODE, 2},
      {VANDRIX_IPARM_MPP_NODES, 4}},
     false,
     true},
    {"ldlt_matching_1", -2, [] { return shifted_indefinite_laplacian_2d(16, 15, 0.45, Storage::upper); },
     {{VANDRIX_IPARM_PIVOTING, 0}, {VANDRIX_IPARM_SCALING, 1}, {VANDRIX_IPARM_MATCHING, 1}}},
    {"ldlt_matching_2_padded", -2, [] { return kkt_saddle_point(150, 60, 7, 0.0, Storage::upper); },
     {{VANDRIX_IPARM_PIVOTING, 0}, {VANDRIX_IPARM_SCALING, 1}, {VANDRIX_IPARM_MATCHING, 2}}},
    {"ldlt_bunch_kaufman_tridiagonal", -2, [] { return tridiagonal_with_trailing_2x2(40); },
     {{VANDRIX_IPARM_PIVOTING, 1}}, true},
    {"complex_symmetric_helmholtz", 6, [] { return helmholtz_2d(17, 16, 6.0, 0.05, Storage::upper); },
     {{VANDRIX_IPARM_PIVOTING, 0}}},
    {"lu_partial_real", 1, [] { return convection_diffusion_2d(18, 17, 1.2); }, {}},
    {"lu_partial_complex", 3, [] { return complex_convection_diffusion(17, 16, 1.2); }, {}},
    {"lu_complete_real_plain", 11, [] { return convection_diffusion_2d(18, 17, 1.2); }, {{VANDRIX_IPARM_MATCHING, 0}}},
    {"lu_complete_real_defaults", 11, [] { return convection_diffusion_2d(18, 17, 1.2); }, {}},
    {"lu_complete_complex_plain", 13, [] { return complex_convection_diffusion(17, 16, 1.2); },
     {{VANDRIX_IPARM_MATCHING, 0}}},
    {"lu_complete_complex_defaults", 13, [] { return complex_convection_diffusion(17, 16, 1.2); }, {}},
};

INSTANTIATE_TEST_SUITE_P(Table, SelectedInversionAccuracyThreaded, ::testing::ValuesIn(accuracy_cases),
                         [](const ::testing::TestParamInfo<AccuracyCase>& info) { return std::string(info.param.name); });

// Kinds 11 and 13 with the default matching and scaling on unsymmetric patterns: the row
// matching is not the identity, so many inverse entries at A's pattern lie outside the
// factor's pattern; every one of them is still the entry of A^-1, in every mode.
// The matched matrix of a weighted cyclic permutation is diagonal: the factor holds no
// off-diagonal position for A's entries.
CsrMatrix weighted_cycle(int n) {
  std::vector<Triplet> t;
  for (int i = 1; i <= n; ++i) t.push_back({i, i % n + 1, 2.0 + i});
  t.push_back({1, 1, 1e-3});
  return csr_from_triplets(n, false, t, Storage::full);
}

struct MatchedCase {
  const char* name;
  std::function<CsrMatrix()> matrix;
};
void PrintTo(const MatchedCase& c, std::ostream* os) { *os << c.name; }
CsrMatrix matrix_file(const char* name) { return read_matrix_market(matrix_path(name), false); }

class SelectedInversionMatched : public ::testing::TestWithParam<MatchedCase> {};

TEST_P(SelectedInversionMatched, EveryEntryOfTheDenseInverse) {
  const CsrMatrix m = GetParam().matrix();
  const int kind = m.is_complex ? 13 : 11;
  EntryHandle h(m, kind);
  h.iparm[at(VANDRIX_IPARM_THREADS)] = 2;
  ASSERT_EQ(h.run(12), 0);
  ASSERT_EQ(h.iparm[at(VANDRIX_IPARM_PERTURBED)], 0);
  // The default matching moves rows: the case needs inverse entries outside the factor.
  const std::vector<int>& matching = h.factor()->matching_perm;
  ASSERT_EQ(static_cast<int>(matching.size()), m.n);
  int moved = 0;
  for (int i = 0; i < m.n; ++i) moved += matching[static_cast<std::size_t>(i)] != i + 1;
  ASSERT_GT(moved, 0);
  ASSERT_FALSE(h.factor()->scaling_factors.empty());
  for (int mode : {1, 2, 0}) {  // 0 last: it consumes the factor
    SCOPED_TRACE("mode " + std::to_string(mode));
    const TemporaryWorkingDirectory cwd;
    h.m.values = m.values;
    h.iparm[at(VANDRIX_IPARM_SELINV_MODE)] = mode;
    ASSERT_EQ(h.run(-22), 0) << "internal " << h.cb().internal_error;
    EXPECT_LE(inverse_error(m, kind, h.m.values), kInverseTolerance);
  }
}

const MatchedCase matched_cases[] = {
    {"west0479", [] { return matrix_file("west0479.mtx"); }},
    {"pores_1", [] { return matrix_file("pores_1.mtx"); }},
    {"olm1000", [] { return matrix_file("olm1000.mtx"); }},
    {"c_west0067", [] { return matrix_file("c_west0067.mtx"); }},
    {"weighted_cycle", [] { return weighted_cycle(6); }},
};

INSTANTIATE_TEST_SUITE_P(Table, SelectedInversionMatched, ::testing::ValuesIn(matched_cases),
                         [](const ::testing::TestParamInfo<MatchedCase>& info) { return std::string(info.param.name); });

// iparm(37) = 1 on the symmetric kinds: 2 nnz - n entries, the full symmetric inverse.
TEST(SelectedInversionAccuracyThreaded, FullStorageHoldsTheWholeSymmetricInverse) {
  for (int kind : {-2, 6}) {
    SCOPED_TRACE("kind " + std::to_string(kind));
    const CsrMatrix upper = kind == 6 ? helmholtz_2d(12, 12, 5.0, 0.1, Storage::upper)
                                      : shifted_indefinite_laplacian_2d(13, 12, 0.45, Storage::upper);
    EntryHandle h(upper, kind);
    h.iparm[at(VANDRIX_IPARM_THREADS)] = 4;
    h.iparm[at(VANDRIX_IPARM_PIVOTING)] = 0;
    h.iparm[at(VANDRIX_IPARM_SELINV_FULL)] = 1;
    ASSERT_EQ(h.run(12), 0);
    const int n = h.m.n, nnz = h.m.nnz();
    h.m.ja.resize(static_cast<std::size_t>(2 * nnz - n));
    h.m.values.resize((kind == 6 ? 2 : 1) * h.m.ja.size());
    ASSERT_EQ(h.run(-22), 0);
    ASSERT_EQ(h.m.ia[static_cast<std::size_t>(n)] - 1, 2 * nnz - n);
    EXPECT_EQ(h.m.ia, expand_upper(upper, false).ia);
    const double error = kind == 6 ? inverse_error<std::complex<double>>(upper, kind, h.m.ia, h.m.ja, h.m.values)
                                   : inverse_error<double>(upper, kind, h.m.ia, h.m.ja, h.m.values);
    EXPECT_LE(error, kInverseTolerance);
  }
}

// The same bits in a on every thread count of the factorization and the inversion, and with
// more OpenMP threads available than iparm(3) says. One analysis (its domains depend on the
// thread count); the fixed-order factorization gives the same factor on every count.
TEST(SelectedInversionThreadsThreaded, SameBitsOnEveryThreadCount) {
  struct Case {
    int kind;
    CsrMatrix m;
  };
  const Case cases[] = {{-2, shifted_indefinite_laplacian_2d(16, 15, 0.45, Storage::upper)},
                        {6, helmholtz_2d(14, 14, 6.0, 0.05, Storage::upper)},
                        {1, convection_diffusion_2d(16, 15, 1.2)},
                        {13, complex_convection_diffusion(15, 15, 1.2)}};
  const int available = omp_get_max_threads();
  for (const Case& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind));
    EntryHandle h(c.m, c.kind);
    h.iparm[at(VANDRIX_IPARM_THREADS)] = 8;
    h.iparm[at(VANDRIX_IPARM_PIVOTING)] = 0;
    h.iparm[at(VANDRIX_IPARM_REPRODUCIBLE)] = 1;
    ASSERT_EQ(h.run(11), 0);
    std::vector<double> first_a, first_lnz;
    for (int threads : {8, 1, 3}) {
      for (int openmp : {threads, 16}) {
        omp_set_num_threads(openmp);
        h.m.values = c.m.values;
        h.iparm[at(VANDRIX_IPARM_THREADS)] = threads;
        ASSERT_EQ(h.run(22), 0);
        EXPECT_EQ(h.cb().nproc, threads);  // the count of the inversion's regions
        const std::vector<double> lnz(h.factor()->lnz.begin(), h.factor()->lnz.end());
        h.iparm[at(VANDRIX_IPARM_SELINV_MODE)] = 0;
        ASSERT_EQ(h.run(-22), 0);
        EXPECT_LE(inverse_error(c.m, c.kind, h.m.values), kInverseTolerance);
        if (first_a.empty()) {
          first_a = h.m.values;
          first_lnz = lnz;
        } else if (bitwise_equal(lnz, first_lnz)) {
          EXPECT_TRUE(bitwise_equal(h.m.values, first_a)) << threads << " threads, OpenMP " << openmp;
        } else {
          ADD_FAILURE() << "the factorization changed with " << threads << " threads, OpenMP " << openmp;
        }
      }
    }
  }
  omp_set_num_threads(available);
}

// An allocation that fails anywhere in phase -22 (mode 0) gives -2 with the factor and a
// unchanged, or the call succeeds with the inverse; never anything else. pores_1 under the
// default matching also has the solves for entries outside the factor's pattern.
TEST(SelectedInversionMemory, EveryFailedAllocationLeavesTheFactor) {
  const std::pair<int, CsrMatrix> cases[] = {
      {-2, shifted_indefinite_laplacian_2d(10, 9, 0.45, Storage::upper)},
      {11, convection_diffusion_2d(10, 9, 1.2)},
      {6, helmholtz_2d(9, 9, 5.0, 0.1, Storage::upper)},
      {11, read_matrix_market(matrix_path("pores_1.mtx"), false)},
  };
  for (const auto& [kind, m] : cases) {
    SCOPED_TRACE("kind " + std::to_string(kind) + ", n " + std::to_string(m.n));
    EntryHandle h(m, kind);
    h.iparm[at(VANDRIX_IPARM_THREADS)] = 1;
    h.iparm[at(VANDRIX_IPARM_PIVOTING)] = 0;
    ASSERT_EQ(h.run(12), 0);
    std::int64_t count = 0;
    {
      InjectedAllocationFailure counter;
      h.run(-22);
      count = counter.allocations();
    }
    ASSERT_EQ(h.error, 0);
    ASSERT_GE(count, 1);
    int refused = 0;
    for (std::int64_t k = 1; k <= count; ++k) {
      SCOPED_TRACE("allocation " + std::to_string(k));
      h.m.values = m.values;
      ASSERT_EQ(h.run(22), 0);
      const std::vector<double> lnz(h.factor()->lnz.begin(), h.factor()->lnz.end());
      const std::vector<double> unz(h.factor()->unz.begin(), h.factor()->unz.end());
      int error = 0;
      {
        InjectedAllocationFailure fail(InjectionMode::once, k);
        error = h.run(-22);
      }
      if (error == VANDRIX_ERROR_MEMORY) {
        ++refused;
        EXPECT_TRUE(bitwise_equal(h.m.values, m.values));
        EXPECT_TRUE(bitwise_equal(std::vector<double>(h.factor()->lnz.begin(), h.factor()->lnz.end()), lnz));
        EXPECT_TRUE(bitwise_equal(std::vector<double>(h.factor()->unz.begin(), h.factor()->unz.end()), unz));
      } else {
        ASSERT_EQ(error, 0);
        EXPECT_LE(inverse_error(m, kind, h.m.values), kInverseTolerance);
      }
    }
    EXPECT_GE(refused, 1);
  }
}

}  // namespace
}  // namespace vdx::test
