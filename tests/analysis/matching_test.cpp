// Maximum-product matching and scaling: hand-checkable cases of the cost matrix, the two
// cheap passes and the completion; optimality against enumeration of all permutations on
// random matrices of order <= 8; the scaling certificate (every scaled entry <= 1, matched
// entries = 1) on unsymmetric matrices of the collection with small or zero diagonals, real
// and complex; structurally singular input; refused input; the caller's arrays unchanged.
#include "analysis/matching.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "analysis/scaling.h"
#include "support/test_support.h"

namespace {

using cplx = std::complex<double>;
using vdx::analysis::max_product_matching;

constexpr double kScaleTol = 1e-12;  // on exp(u_i) |a_ij| exp(v_j)

// A 0-based CSR matrix with real or complex values.
template <class T>
struct Csr {
  int n = 0;
  std::vector<int> ia{0}, ja;
  std::vector<T> a;
};

template <class T>
Csr<T> from_rows(int n, const std::vector<std::vector<std::pair<int, T>>>& rows) {
  Csr<T> A;
  A.n = n;
  for (const auto& row : rows) {
    for (const auto& [j, v] : row) {
      A.ja.push_back(j);
      A.a.push_back(v);
    }
    A.ia.push_back(static_cast<int>(A.ja.size()));
  }
  return A;
}

template <class T>
Csr<T> load(const std::string& name) {
  const vdx::test::CsrMatrix M = vdx::test::read_matrix_market(vdx::test::matrix_path(name), false);
  Csr<T> A;
  A.n = M.n;
  A.ia.assign(M.ia.begin(), M.ia.end());
  for (int& p : A.ia) --p;
  A.ja.assign(M.ja.begin(), M.ja.end());
  for (int& c : A.ja) --c;
  const int nnz = A.ia.back();
  for (int k = 0; k < nnz; ++k) {
    if constexpr (std::is_same_v<T, cplx>)
      A.a.emplace_back(M.values[2 * k], M.is_complex ? M.values[2 * k + 1] : 0.0);
    else
      A.a.push_back(M.values[k]);
  }
  return A;
}

struct Result {
  int status = 0;
  std::vector<int> perm;
  std::vector<double> u, v;
};

template <class T>
Result run(const Csr<T>& A, int variant = 0) {
  Result r;
  r.perm.assign(static_cast<size_t>(A.n), -7);
  r.u.assign(static_cast<size_t>(A.n), -7.0);
  r.v.assign(static_cast<size_t>(A.n), -7.0);
  r.status = max_product_matching<T>(A.n, A.ia.data(), A.ja.data(), A.a.data(), r.perm.data(), r.u.data(),
                                     r.v.data(), variant);
  return r;
}

bool is_permutation(const std::vector<int>& p) {
  std::vector<char> seen(p.size(), 0);
  for (int x : p) {
    if (x < 0 || x >= static_cast<int>(p.size()) || seen[static_cast<size_t>(x)]) return false;
    seen[static_cast<size_t>(x)] = 1;
  }
  return true;
}

// |a_ij| of row i, column j (0 when not stored).
template <class T>
double entry_modulus(const Csr<T>& A, int i, int j) {
  for (int k = A.ia[i]; k < A.ia[i + 1]; ++k)
    if (A.ja[k] == j) return std::abs(A.a[k]);
  return 0.0;
}

// log of exp(u_i) |a_ij| exp(v_j) for every nonzero entry; the largest, and the entries of
// the matching (-inf where the matched entry is not a nonzero of A).
struct ScaledLogs {
  double max_entry = -std::numeric_limits<double>::infinity();
  std::vector<double> matched;
};

template <class T>
ScaledLogs scaled_logs(const Csr<T>& A, const std::vector<int>& perm, const std::vector<double>& u,
                       const std::vector<double>& v) {
  ScaledLogs s;
  for (int i = 0; i < A.n; ++i)
    for (int k = A.ia[i]; k < A.ia[i + 1]; ++k) {
      const double mod = std::abs(A.a[k]);
      if (mod == 0.0) continue;
      s.max_entry = std::max(s.max_entry, u[static_cast<size_t>(i)] + std::log(mod) + v[static_cast<size_t>(A.ja[k])]);
    }
  for (int j = 0; j < A.n; ++j) {
    const int i = perm[static_cast<size_t>(j)];
    const double mod = entry_modulus(A, i, j);
    s.matched.push_back(mod > 0.0 ? u[static_cast<size_t>(i)] + std::log(mod) + v[static_cast<size_t>(j)]
                                  : -std::numeric_limits<double>::infinity());
  }
  return s;
}

// The scaling certificate of a structurally nonsingular matrix: exp(u)|a|exp(v) <= 1 + tol
// everywhere and = 1 within tol on every matched entry.
template <class T>
void expect_certificate(const Csr<T>& A, const Result& r) {
  ASSERT_EQ(r.status, 0);
  ASSERT_TRUE(is_permutation(r.perm));
  const ScaledLogs s = scaled_logs(A, r.perm, r.u, r.v);
  EXPECT_LE(std::exp(s.max_entry), 1.0 + kScaleTol);
  int bad = 0;
  for (int j = 0; j < A.n; ++j)
    if (!(std::fabs(std::exp(s.matched[static_cast<size_t>(j)]) - 1.0) <= kScaleTol)) ++bad;
  EXPECT_EQ(bad, 0) << "matched entries whose scaled modulus is not 1";
}

// Largest number of columns that a matching can cover (augmenting paths from every row).
template <class T>
int structural_rank(const Csr<T>& A) {
  std::vector<int> col_row(static_cast<size_t>(A.n), -1);
  int rank = 0;
  for (int i0 = 0; i0 < A.n; ++i0) {
    std::vector<char> seen(static_cast<size_t>(A.n), 0);
    std::function<bool(int)> augment = [&](int i) {
      for (int k = A.ia[i]; k < A.ia[i + 1]; ++k) {
        const int j = A.ja[k];
        if (std::abs(A.a[k]) == 0.0 || seen[static_cast<size_t>(j)]) continue;
        seen[static_cast<size_t>(j)] = 1;
        if (col_row[static_cast<size_t>(j)] < 0 || augment(col_row[static_cast<size_t>(j)])) {
          col_row[static_cast<size_t>(j)] = i;
          return true;
        }
      }
      return false;
    };
    if (augment(i0)) ++rank;
  }
  return rank;
}

// Best sum of log|a_{p[j], j}| over all permutations p with only nonzero entries, and the
// largest number of nonzero entries a permutation can hit (n <= 8).
template <class T>
void brute_force(const Csr<T>& A, double& best_log, int& best_cover) {
  std::vector<int> p(static_cast<size_t>(A.n));
  std::iota(p.begin(), p.end(), 0);
  best_log = -std::numeric_limits<double>::infinity();
  best_cover = 0;
  do {
    double s = 0.0;
    int cover = 0;
    for (int j = 0; j < A.n; ++j) {
      const double mod = entry_modulus(A, p[static_cast<size_t>(j)], j);
      if (mod > 0.0) {
        s += std::log(mod);
        ++cover;
      }
    }
    best_cover = std::max(best_cover, cover);
    if (cover == A.n) best_log = std::max(best_log, s);
  } while (std::next_permutation(p.begin(), p.end()));
}

template <class T>
T random_value(std::mt19937& gen) {
  std::uniform_real_distribution<double> expo(-6.0, 6.0), sign(-1.0, 1.0);
  const double mag = std::pow(10.0, expo(gen));
  if constexpr (std::is_same_v<T, cplx>) {
    const double phi = 3.14159 * sign(gen);
    return {mag * std::cos(phi), mag * std::sin(phi)};
  } else {
    return sign(gen) < 0 ? -mag : mag;
  }
}

// Random n x n pattern of the given density, with small or zero diagonal entries now and
// then, stored rows in shuffled order.
template <class T>
Csr<T> random_matrix(std::mt19937& gen, int n, double density) {
  std::uniform_real_distribution<double> uni(0.0, 1.0);
  std::vector<std::vector<std::pair<int, T>>> rows(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      if (uni(gen) >= density) continue;
      T value = random_value<T>(gen);
      if (i == j && uni(gen) < 0.3) value *= T(1e-9);
      if (i == j && uni(gen) < 0.2) value = T(0);  // an explicit zero: no edge
      rows[static_cast<size_t>(i)].push_back({j, value});
    }
    std::shuffle(rows[static_cast<size_t>(i)].begin(), rows[static_cast<size_t>(i)].end(), gen);
  }
  return from_rows<T>(n, rows);
}

// ---------------------------------------------------------------------------------------

TEST(MpsVandrix, OrderZeroReturnsSuccessAndWritesNothing) {
  int perm = 5;
  double u = 5.0, v = 5.0;
  const int ia[1] = {0};
  EXPECT_EQ(mps_vandrix(0, 0, 0, 0, ia, nullptr, nullptr, &perm, &u, &v, 0), 0);
  EXPECT_EQ(perm, 5);
  EXPECT_EQ(u, 5.0);
  EXPECT_EQ(v, 5.0);
}

TEST(MpsVandrix, AllZeroEntriesGiveTheIdentityAndZeroScalings) {
  const Csr<double> A = from_rows<double>(3, {{{1, 0.0}, {2, 0.0}}, {{0, 0.0}}, {{0, 0.0}, {2, 0.0}}});
  const Result r = run(A);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.perm, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(r.u, (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(r.v, (std::vector<double>{0, 0, 0}));
}

TEST(MpsVandrix, DominantDiagonalIsMatchedByTheFirstPass) {
  // Diagonal entries are the column maxima: identity, u = 0, v_j = -log|a_jj|.
  const Csr<double> A =
      from_rows<double>(3, {{{0, -4.0}, {1, 0.5}}, {{0, 1.0}, {1, 2.0}, {2, -1.0}}, {{1, 0.25}, {2, 8.0}}});
  const Result r = run(A);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.perm, (std::vector<int>{0, 1, 2}));
  for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(r.u[static_cast<size_t>(i)], 0.0);
  EXPECT_DOUBLE_EQ(r.v[0], -std::log(4.0));
  EXPECT_DOUBLE_EQ(r.v[1], -std::log(2.0));
  EXPECT_DOUBLE_EQ(r.v[2], -std::log(8.0));
}

TEST(MpsVandrix, TiesInTheFirstPassGoToTheLaterEntry) {
  // Row 0 has its largest cost twice: the later column (1) is taken, row 1 gets column 0
  // in the second pass.
  const Csr<double> A = from_rows<double>(2, {{{0, 1.0}, {1, 1.0}}, {{0, 1.0}, {1, 1.0}}});
  const Result r = run(A);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.perm, (std::vector<int>{1, 0}));
}

TEST(MpsVandrix, ZeroDiagonalIsMovedOffTheDiagonal) {
  // [[0, 3], [2, 0]] with explicit zeros: the anti-diagonal.
  const Csr<double> A = from_rows<double>(2, {{{0, 0.0}, {1, 3.0}}, {{0, 2.0}, {1, 0.0}}});
  const Result r = run(A);
  expect_certificate(A, r);
  EXPECT_EQ(r.perm, (std::vector<int>{1, 0}));
}

TEST(MpsVandrix, LongAugmentingPathNeedsTheSearch) {
  // The cheap passes match a poor assignment first; only the shortest-path search finds the
  // product 10 * 10 * 10 instead of 1 * 1 * ...
  const Csr<double> A = from_rows<double>(
      3, {{{0, 10.0}, {1, 9.0}}, {{1, 10.0}, {2, 9.0}}, {{0, 9.5}, {2, 0.001}}});
  const Result r = run(A);
  expect_certificate(A, r);
  double best = 0.0;
  int cover = 0;
  brute_force(A, best, cover);
  double ours = 0.0;
  for (int j = 0; j < 3; ++j) ours += std::log(entry_modulus(A, r.perm[static_cast<size_t>(j)], j));
  EXPECT_NEAR(ours, best, 1e-12);
}

TEST(MpsVandrix, EmptyRowStillGivesAPermutationWithTheLargestDoubleAsItsScaling) {
  // Row 0 is empty; column 0 belongs to row 1, so row 0 closes the chain 0 -> 1 and keeps
  // the initial dual of an empty row.
  const Csr<double> A = from_rows<double>(2, {{}, {{0, 2.0}}});
  const Result r = run(A);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.perm, (std::vector<int>{1, 0}));
  EXPECT_EQ(r.u[0], std::numeric_limits<double>::max());
  EXPECT_DOUBLE_EQ(r.u[1] + std::log(2.0) + r.v[0], 0.0);
}

TEST(MpsVandrix, StructurallySingularInputIsCompletedWithMaximumCardinality) {
  // Rows 0 and 1 reach only column 0, column 2 has no entry.
  const Csr<double> A = from_rows<double>(3, {{{0, 1.0}}, {{0, 5.0}, {1, 2.0}}, {{0, 3.0}, {1, 4.0}}});
  const Result r = run(A);
  ASSERT_EQ(r.status, 0);
  ASSERT_TRUE(is_permutation(r.perm));
  int covered = 0;
  for (int j = 0; j < 3; ++j) covered += entry_modulus(A, r.perm[static_cast<size_t>(j)], j) > 0.0;
  EXPECT_EQ(covered, 2);
  const ScaledLogs s = scaled_logs(A, r.perm, r.u, r.v);
  EXPECT_LE(std::exp(s.max_entry), 1.0 + kScaleTol);
}

TEST(MpsVandrix, NonFiniteValuesAndMalformedArraysAreRefusedWithoutWriting) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double bad : {nan, inf, -inf}) {
    const Csr<double> A = from_rows<double>(2, {{{0, 1.0}, {1, bad}}, {{0, 2.0}}});
    const Result r = run(A);
    EXPECT_EQ(r.status, vdx::analysis::kMpsInvalidInput);
    EXPECT_EQ(r.perm, (std::vector<int>{-7, -7}));
    EXPECT_EQ(r.u, (std::vector<double>{-7.0, -7.0}));
  }
  Csr<double> B = from_rows<double>(2, {{{0, 1.0}, {1, 1.0}}, {{0, 2.0}}});
  B.ja[1] = 2;  // column out of range
  EXPECT_EQ(run(B).status, vdx::analysis::kMpsInvalidInput);
  B.ja[1] = 1;
  B.ia[1] = 4;  // decreasing row pointers
  EXPECT_EQ(run(B).status, vdx::analysis::kMpsInvalidInput);
}

TEST(MpsVandrix, MatchedProductEqualsTheBruteForceOptimumOnRandomMatrices) {
  std::mt19937 gen(20240611);
  int nonsingular = 0, singular = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const int n = 1 + trial % 8;
    const double density = trial % 3 == 0 ? 0.25 : 0.5;
    const Csr<double> A = random_matrix<double>(gen, n, density);
    SCOPED_TRACE(testing::Message() << "trial " << trial << ", n = " << n);
    const Result r = run(A);
    ASSERT_EQ(r.status, 0);
    ASSERT_TRUE(is_permutation(r.perm));
    double best = 0.0;
    int cover = 0;
    brute_force(A, best, cover);
    int ours_cover = 0;
    double ours = 0.0;
    for (int j = 0; j < n; ++j) {
      const double mod = entry_modulus(A, r.perm[static_cast<size_t>(j)], j);
      if (mod > 0.0) {
        ++ours_cover;
        ours += std::log(mod);
      }
    }
    EXPECT_EQ(ours_cover, cover);
    const ScaledLogs s = scaled_logs(A, r.perm, r.u, r.v);
    if (A.ia.back() > 0) {
      EXPECT_LE(std::exp(s.max_entry), 1.0 + kScaleTol);
    }
    if (cover == n) {
      ++nonsingular;
      EXPECT_NEAR(ours, best, 1e-10 * std::max(1.0, std::fabs(best)));
      expect_certificate(A, r);
    } else {
      ++singular;
    }
  }
  EXPECT_GT(nonsingular, 100);
  EXPECT_GT(singular, 20);
}

TEST(MpsVandrix, ComplexMatricesAreMatchedOnTheirModuli) {
  std::mt19937 gen(77);
  for (int trial = 0; trial < 120; ++trial) {
    const int n = 1 + trial % 7;
    const Csr<cplx> A = random_matrix<cplx>(gen, n, 0.6);
    const Result rc = run(A);
    // The same matching through the moduli and the real routine.
    std::vector<double> moduli(A.a.size());
    convert2abs_(static_cast<std::int64_t>(A.a.size()), reinterpret_cast<const double*>(A.a.data()), moduli.data());
    Csr<double> M;
    M.n = A.n;
    M.ia = A.ia;
    M.ja = A.ja;
    M.a = moduli;
    const Result rr = run(M);
    ASSERT_EQ(rc.status, 0);
    ASSERT_EQ(rr.status, 0);
    EXPECT_EQ(rc.perm, rr.perm);
    EXPECT_EQ(rc.u, rr.u);
    EXPECT_EQ(rc.v, rr.v);
    double best = 0.0;
    int cover = 0;
    brute_force(A, best, cover);
    if (cover == n) expect_certificate(A, rc);
  }
}

TEST(MpsVandrix, TransposedVariantGivesTheSameProductWithRowScalingsInMatchingOrder) {
  std::mt19937 gen(5);
  for (int trial = 0; trial < 100; ++trial) {
    const int n = 2 + trial % 7;
    const Csr<double> A = random_matrix<double>(gen, n, 0.55);
    double best = 0.0;
    int cover = 0;
    brute_force(A, best, cover);
    if (cover < n) continue;
    const Result r = run(A, 1);
    ASSERT_EQ(r.status, 0);
    ASSERT_TRUE(is_permutation(r.perm));
    // u[j] belongs to row perm[j]: put it back by row.
    std::vector<double> u_by_row(static_cast<size_t>(n));
    for (int j = 0; j < n; ++j) u_by_row[static_cast<size_t>(r.perm[static_cast<size_t>(j)])] = r.u[static_cast<size_t>(j)];
    Result by_row = r;
    by_row.u = u_by_row;
    expect_certificate(A, by_row);
    double ours = 0.0;
    for (int j = 0; j < n; ++j) ours += std::log(entry_modulus(A, r.perm[static_cast<size_t>(j)], j));
    EXPECT_NEAR(ours, best, 1e-10 * std::max(1.0, std::fabs(best)));
  }
}

// Matrices of the collection: unsymmetric with small or zero diagonals, and two symmetric
// positive definite ones in full storage (where the diagonal is already a good matching).
class MpsCollection : public testing::TestWithParam<const char*> {};

TEST_P(MpsCollection, ScaledMatrixHasUnitMatchedEntriesAndNoEntryAboveOne) {
  const Csr<double> A = load<double>(GetParam());
  const Csr<double> copy = A;
  const Result r = run(A);
  expect_certificate(A, r);
  // The caller's arrays are only read.
  EXPECT_EQ(A.ia, copy.ia);
  EXPECT_EQ(A.ja, copy.ja);
  EXPECT_EQ(std::memcmp(A.a.data(), copy.a.data(), A.a.size() * sizeof(double)), 0);
  // The transposed variant finds a matching of the same product.
  const Result t = run(A, 1);
  ASSERT_EQ(t.status, 0);
  double s0 = 0.0, s1 = 0.0;
  for (int j = 0; j < A.n; ++j) {
    s0 += std::log(entry_modulus(A, r.perm[static_cast<size_t>(j)], j));
    s1 += std::log(entry_modulus(A, t.perm[static_cast<size_t>(j)], j));
  }
  EXPECT_NEAR(s0, s1, 1e-9 * std::max(1.0, std::fabs(s0)));
}

INSTANTIATE_TEST_SUITE_P(Unsymmetric, MpsCollection,
                         testing::Values("west0479.mtx", "impcol_a.mtx", "arc130.mtx", "bp_1200.mtx", "rajat19.mtx",
                                         "utm300.mtx", "fs_183_1.mtx", "adder_dcop_05.mtx", "lund_a.mtx",
                                         "lund_b.mtx"));

TEST(MpsCollectionComplex, ComplexUnsymmetricMatricesOnTheirModuli) {
  for (const char* name : {"c_west0067.mtx", "w156.mtx", "ctina.mtx"}) {
    SCOPED_TRACE(name);
    const Csr<cplx> A = load<cplx>(name);
    expect_certificate(A, run(A));
  }
}

TEST(MpsCollectionComplex, SingularComplexMatrixReachesItsStructuralRank) {
  const Csr<cplx> A = load<cplx>("GD99_cc.mtx");
  const Result r = run(A);
  ASSERT_EQ(r.status, 0);
  ASSERT_TRUE(is_permutation(r.perm));
  int covered = 0;
  for (int j = 0; j < A.n; ++j) covered += entry_modulus(A, r.perm[static_cast<size_t>(j)], j) > 0.0;
  EXPECT_EQ(covered, structural_rank(A));
  const ScaledLogs s = scaled_logs(A, r.perm, r.u, r.v);
  EXPECT_LE(std::exp(s.max_entry), 1.0 + kScaleTol);
}

// ---------------------------------------------------------------------------------------
// The building blocks.

TEST(MpsPieces, HeapRemovalKeepsTheSmallestKeyOnTopAndReportsAnEmptyHeap) {
  std::vector<double> key{5.0, 1.0, 4.0, 1.0, 3.0};
  std::vector<std::int32_t> heap{1, 3, 2, 0, 4}, pos{3, 0, 2, 1, 4};  // a valid min-heap
  std::int32_t size = 5;
  std::vector<std::int32_t> order;
  for (std::int32_t j; (j = vdx::analysis::pq_remove(&size, heap.data(), pos.data(), key.data())) >= 0;)
    order.push_back(j);
  EXPECT_EQ(size, 0);
  ASSERT_EQ(order.size(), 5u);
  for (size_t q = 1; q < order.size(); ++q) EXPECT_LE(key[static_cast<size_t>(order[q - 1])], key[static_cast<size_t>(order[q])]);
  EXPECT_EQ(vdx::analysis::pq_remove(&size, heap.data(), pos.data(), key.data()), -1);
}

TEST(MpsPieces, CompletionClosesChainsAndPairsTheRestWithThemselves) {
  struct Case {
    std::vector<std::int32_t> match, expected;
    std::int32_t added;
  };
  for (const Case& c : {Case{{1, -1, 3, -1}, {1, 0, 3, 2}, 2}, Case{{1, 0, -1}, {1, 0, 2}, 1},
                        Case{{-1, -1}, {0, 1}, 2}, Case{{2, -1, -1}, {2, 1, 0}, 2}}) {
    std::vector<std::int32_t> match = c.match;
    const auto m = static_cast<std::int32_t>(match.size());
    std::vector<double> U(match.size(), 9.0), D(match.size(), 9.0);
    EXPECT_EQ(vdx::analysis::expand_matching(m, match.data(), U.data(), D.data()), c.added);
    EXPECT_EQ(match, c.expected);
    for (std::int32_t i = 0; i < m; ++i) {
      const bool self = c.match[static_cast<size_t>(i)] == -1 && c.expected[static_cast<size_t>(i)] == i;
      EXPECT_EQ(U[static_cast<size_t>(i)], self ? 0.0 : 9.0) << i;
    }
  }
}

TEST(MpsPieces, CostMatrixRecordAndDirectMatching) {
  vdx::analysis::csr* G = vdx::analysis::csr_new(2, 3);
  ASSERT_NE(G, nullptr);
  EXPECT_EQ(G->m, 2);
  EXPECT_EQ(G->nnz, 3);
  // Costs (log scale, <= 0): row 0 {0: 0, 1: -1}, row 1 {0: -0.5}.
  G->ia[0] = 0, G->ia[1] = 2, G->ia[2] = 3;
  G->ja[0] = 0, G->ja[1] = 1, G->ja[2] = 0;
  G->a[0] = 0.0, G->a[1] = -1.0, G->a[2] = -0.5;
  std::vector<std::int32_t> match(2);
  std::vector<double> U(2), D(2);
  EXPECT_EQ(vdx::analysis::kuhn_munkres(*G, match.data(), U.data(), D.data(), 3.0), 2);
  EXPECT_EQ(match, (std::vector<std::int32_t>{1, 0}));
  // Tight on the matched entries, feasible on the others.
  EXPECT_NEAR(U[1] + D[0], -0.5, 1e-15);
  EXPECT_NEAR(U[0] + D[1], -1.0, 1e-15);
  EXPECT_GE(U[0] + D[0], 0.0 - 1e-15);
  vdx::analysis::csr_free(G);
  EXPECT_EQ(vdx::analysis::csr_new(-1, 0), nullptr);
}

}  // namespace
