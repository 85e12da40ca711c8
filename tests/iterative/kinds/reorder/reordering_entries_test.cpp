// The by-address reordering entries as a host calls them (1-based arrays): the caller's ia and
// ja stay bit for bit, a changes only by the documented scaling, the output matrix equals the
// dense P S A S P^T, and refused input returns -1 with every array unchanged.
#include "iterative/kinds/reorder/reordering_entries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "iterative/records_fixture.h"
#include "support/generators.h"
#include "support/test_support.h"

namespace {

using vdx::test::CsrMatrix;

// These tests call the by-address entries with plain 1-based arrays, as a host program would, and
// compare what comes back with a dense recomputation. Host holds a matrix next to a copy of its
// arrays, so that after a call a test can tell whether the inputs changed. Return value 1 means
// success and -1 means refusal. Row pointers and columns count from 1, but the permutations and
// block numbers exchanged with the entries count from 0, and p[old] = new.
class ReorderingEntries : public vdx::test::MorkRecords {};

// The caller's arrays and their copies, to check they were left as they were.
struct Host {
  // Has to stay the first member: members are initialised in declaration order, and the copies
  // below read from A after m has been moved into it.
  CsrMatrix A;
  std::vector<int> ia0, ja0;
  std::vector<double> a0;
  explicit Host(CsrMatrix m) : A(std::move(m)), ia0(A.ia), ja0(A.ja), a0(A.values) {}
  int n() const { return A.n; }
  // Compares bytes, not numbers, so even a zero that changed sign counts as a change. Pass false
  // for an entry that is meant to scale the values in place.
  bool untouched(bool values_too = true) const {
    return std::memcmp(A.ia.data(), ia0.data(), ia0.size() * sizeof(int)) == 0 &&
           std::memcmp(A.ja.data(), ja0.data(), ja0.size() * sizeof(int)) == 0 &&
           (!values_too || std::memcmp(A.values.data(), a0.data(), a0.size() * sizeof(double)) == 0);
  }
};

CsrMatrix kkt() { return vdx::test::kkt_saddle_point(40, 25, 5, 0.0, vdx::test::Storage::upper); }

// Dense symmetric matrix of a 1-based upper triangle.
std::vector<std::vector<double>> dense_upper(int n, const int* ia, const int* ja, const double* a) {
  std::vector<std::vector<double>> D(n, std::vector<double>(n, 0.0));
  // The matrix is 1-based, so 1 is taken off the row bounds and the columns. Each entry goes to
  // both triangles, which lets the permuted comparison look up (p[i], p[j]) without asking which
  // of the two is larger.
  for (int i = 0; i < n; ++i)
    for (int k = ia[i] - 1; k < ia[i + 1] - 1; ++k) D[i][ja[k] - 1] = D[ja[k] - 1][i] = a[k];
  return D;
}

// out == P S A S P^T with p[old] = new, entry by entry; out's rows an upper triangle.
void expect_scaled_permuted(const Host& h, const std::vector<int>& ia_out, const std::vector<int>& ja_out,
                            const std::vector<double>& a_out, const std::vector<int>& p, const std::vector<double>& s) {
  const int n = h.n();
  ASSERT_EQ(ia_out[0], 1);
  // Equal end pointers mean the output holds as many entries as the input.
  ASSERT_EQ(ia_out[n], h.A.ia[n]);
  // Columns are 1-based, so row i of an upper triangle starts no earlier than column i + 1.
  for (int i = 0; i < n; ++i)
    for (int k = ia_out[i] - 1; k < ia_out[i + 1] - 1; ++k) ASSERT_GE(ja_out[k], i + 1);
  const auto A = dense_upper(n, h.A.ia.data(), h.A.ja.data(), h.A.values.data());
  const auto B = dense_upper(n, ia_out.data(), ja_out.data(), a_out.data());
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      // Row i and column i share the factor s[i], which keeps the scaled matrix symmetric.
      const double want = s[i] * A[i][j] * s[j];
      // The tolerance is relative, so where A has a zero it is zero too and the output must be
      // exactly zero there.
      EXPECT_NEAR(B[p[i]][p[j]], want, 1e-14 * std::fabs(want)) << i << ", " << j;
    }
}

bool is_perm(const std::vector<int>& p) {
  std::vector<char> seen(p.size(), 0);
  for (int v : p) {
    // The range test comes first because it guards the index into seen. As many values as slots,
    // all in range and none repeated, can only be a permutation.
    if (v < 0 || v >= static_cast<int>(p.size()) || seen[v]) return false;
    seen[v] = 1;
  }
  return true;
}

TEST_F(ReorderingEntries, WsmpWritesTheScaledPermutedMatrixAndLeavesTheCallersArrays) {
  for (CsrMatrix m :
       {kkt(), vdx::test::read_matrix_market(vdx::test::matrix_path("tumorAntiAngiogenesis_2.mtx"), true)}) {
    Host h(std::move(m));
    const int n = h.n(), nnz = h.A.nnz();
    // Sizes the caller has to provide: n + 1 row pointers, as many columns and values as the input
    // has entries, and n each for order, scale and blocks.
    std::vector<int> ia_out(n + 1), ja_out(nnz), perm(n), blocks(n);
    std::vector<double> a_out(nnz), scale(n);
    // The last argument is keep. With 0 the entry computes perm and scale and writes them; with 1,
    // further down, it reads them as input.
    ASSERT_EQ(smat_reordering_vandrix_wsmp_(&n, h.A.ia.data(), h.A.ja.data(), h.A.values.data(), ia_out.data(),
                                            ja_out.data(), a_out.data(), perm.data(), scale.data(), blocks.data(), 0),
              1);
    EXPECT_TRUE(h.untouched());
    ASSERT_TRUE(is_perm(perm));
    expect_scaled_permuted(h, ia_out, ja_out, a_out, perm, scale);
    // Block numbers from 0 by position, one or two positions each.
    EXPECT_EQ(blocks[0], 0);
    int pairs = 0;
    for (int k = 1; k < n; ++k) {
      // Numbers may repeat or go up by one, so no block is skipped or split. A valid start is 0,
      // 0, 1, 2, 2: a pair, a single and another pair.
      EXPECT_TRUE(blocks[k] == blocks[k - 1] || blocks[k] == blocks[k - 1] + 1);
      if (blocks[k] == blocks[k - 1]) {
        ++pairs;
        // A third equal number in a row would be a block of three. For k = 1 there is no position
        // k - 2, so the test on k must come first.
        EXPECT_TRUE(k < 2 || blocks[k - 2] != blocks[k]);
      }
    }
    // Without this, an entry that only ever made single blocks would pass the checks above.
    EXPECT_GT(pairs, 0);
    // With keep the given order and scaling are applied; blocks is not touched.
    std::vector<int> given(n);
    std::iota(given.begin(), given.end(), 0);
    std::shuffle(given.begin(), given.end(), std::mt19937(11));
    std::vector<double> factors(n);
    // Factors run from 0.5 to 0.66 and differ between neighbouring rows, so leaving out a factor
    // or using that of the wrong row shows up in the values.
    for (int i = 0; i < n; ++i) factors[i] = 0.5 + 0.01 * (i % 17);
    // -5 is no block number, so any write to the array would be seen.
    std::vector<int> sentinel(n, -5);
    ASSERT_EQ(
        smat_reordering_vandrix_wsmp_(&n, h.A.ia.data(), h.A.ja.data(), h.A.values.data(), ia_out.data(), ja_out.data(),
                                      a_out.data(), given.data(), factors.data(), sentinel.data(), 1),
        1);
    EXPECT_TRUE(h.untouched());
    expect_scaled_permuted(h, ia_out, ja_out, a_out, given, factors);
    EXPECT_EQ(sentinel, std::vector<int>(n, -5));
  }
}

TEST_F(ReorderingEntries, MatchRcmPrintsItsLinesAndWritesTheMatrixItself) {
  Host h(kkt());
  const int n = h.n(), nnz = h.A.nnz();
  std::vector<int> ia_out(n + 1), ja_out(nnz), perm(n), blocks(n);
  std::vector<double> a_out(nnz), scale(n);
  int r = 0;
  // The lines go to standard output, not to the log, so file descriptor 1 is captured around the
  // call. The result is carried out through r and asserted afterwards.
  const std::string out = vdx::test::capture_fd(1, [&] {
    r = smat_reordering_match_rcm_(&n, h.A.ia.data(), h.A.ja.data(), h.A.values.data(), ia_out.data(), ja_out.data(),
                                   a_out.data(), perm.data(), scale.data(), blocks.data());
  });
  ASSERT_EQ(r, 1);
  const std::string line =
      "Returning Symmetric Weighted Matching Ordering + Reverse Cuthill-McKee + Scaling reordering ... ";
  EXPECT_NE(out.find(line + std::to_string(n) + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Set scaling to one e\n"), std::string::npos);
  EXPECT_TRUE(h.untouched());
  // Despite the names in the printed line, this entry returns the identity order and unit scaling,
  // so the output matrix must equal the input exactly.
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(perm[i], i);
    EXPECT_EQ(scale[i], 1.0);
  }
  EXPECT_EQ(ia_out, h.A.ia);
  EXPECT_EQ(ja_out, h.A.ja);
  EXPECT_EQ(a_out, h.A.values);
}

TEST_F(ReorderingEntries, ScalingScalesTheValuesInPlaceAndLeavesThePattern) {
  Host h(vdx::test::read_matrix_market(vdx::test::matrix_path("sqd_cvxqp1_s_2x2_it0.mtx"), true));
  const int n = h.n();
  std::vector<int> perm(n);
  std::vector<double> scale(n);
  ASSERT_EQ(smat_reordering_scaling_(&n, h.A.ia.data(), h.A.ja.data(), h.A.values.data(), perm.data(), scale.data()),
            1);
  // Only ia and ja are compared here, since changing the values is the purpose of this entry.
  EXPECT_TRUE(h.untouched(false));
  ASSERT_TRUE(is_perm(perm));
  double worst = 0.0;
  for (int i = 0; i < n; ++i)
    for (int k = h.A.ia[i] - 1; k < h.A.ia[i + 1] - 1; ++k) {
      // Compared exactly, so the grouping matters: a * (si * sj) and (a * si) * sj can round
      // differently. The factors are indexed by the original row and column, not through perm.
      EXPECT_EQ(h.A.values[k], h.a0[k] * (scale[i] * scale[h.A.ja[k] - 1]));
      worst = std::max(worst, std::fabs(h.A.values[k]));
    }
  // After scaling no entry may exceed 1 in magnitude, apart from rounding.
  EXPECT_LE(worst, 1.0 + 1e-12);
}

TEST_F(ReorderingEntries, SpikeRcmOrdersAGeneralMatrix) {
  Host h(vdx::test::read_matrix_market(vdx::test::matrix_path("west0479.mtx"), false));
  const int n = h.n();
  // Filled with -1, which is_perm rejects, so a slot the entry leaves unwritten fails the test.
  std::vector<int> perm(n, -1);
  ASSERT_EQ(smat_reordering_spikercm_(&n, h.A.ia.data(), h.A.ja.data(), h.A.values.data(), perm.data()), 1);
  EXPECT_TRUE(h.untouched());
  EXPECT_TRUE(is_perm(perm));
}

TEST_F(ReorderingEntries, RefusedInputLeavesEveryArrayAsItWas) {
  // 3 x 3 upper triangle: rows {1, 2}, {2, 3}, {3}.
  const std::vector<int> ia = {1, 3, 5, 6}, ja = {1, 2, 2, 3, 3};
  const std::vector<double> a = {4.0, 1.0, 4.0, 1.0, 4.0};
  struct Case {
    const char* name;
    int n;
    std::vector<int> ia, ja;
    // Cases that leave this out pass the address of their own n.
    bool null_n = false;
  };
  // Each case breaks one rule and keeps the rest intact. In the decreasing one, row 2 would run
  // from 4 to 3; in the one below the diagonal, row 2 holds column 1.
  const Case cases[] = {
      {"n < 0", -1, ia, ja},
      {"null n", 3, ia, ja, true},
      {"ia[0] != 1", 3, {0, 2, 4, 5}, {1, 2, 2, 3, 3}},
      {"ia decreasing", 3, {1, 4, 3, 6}, ja},
      {"column beyond n", 3, ia, {1, 2, 2, 4, 3}},
      {"column 0", 3, ia, {0, 2, 2, 3, 3}},
      {"entry below the diagonal", 3, ia, {1, 2, 1, 3, 3}},
      {"columns not increasing", 3, ia, {2, 1, 2, 3, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sized for n = 3 and 5 entries. The inputs are fresh copies, and -9 in the outputs is a value
    // no successful call would leave in an order or a row pointer.
    std::vector<int> cia = c.ia, cja = c.ja, ia_out(4, -9), ja_out(5, -9), perm(3, -9), blocks(3, -9);
    std::vector<double> ca = a, a_out(5, -9.0), scale(3, -9.0);
    const int* n = c.null_n ? nullptr : &c.n;
    EXPECT_EQ(smat_reordering_vandrix_wsmp_(n, cia.data(), cja.data(), ca.data(), ia_out.data(), ja_out.data(),
                                            a_out.data(), perm.data(), scale.data(), blocks.data(), 0),
              -1);
    EXPECT_EQ(smat_reordering_match_rcm_(n, cia.data(), cja.data(), ca.data(), ia_out.data(), ja_out.data(),
                                         a_out.data(), perm.data(), scale.data(), blocks.data()),
              -1);
    EXPECT_EQ(smat_reordering_scaling_(n, cia.data(), cja.data(), ca.data(), perm.data(), scale.data()), -1);
    if (std::string(c.name) != "entry below the diagonal") {  // a general matrix may hold it
      EXPECT_EQ(smat_reordering_spikercm_(n, cia.data(), cja.data(), ca.data(), perm.data()), -1);
    }
    EXPECT_EQ(cia, c.ia);
    EXPECT_EQ(cja, c.ja);
    // Also covers the scaling entry, which works in place: it has to refuse before it changes the
    // first value.
    EXPECT_EQ(ca, a);
    EXPECT_EQ(ia_out, std::vector<int>(4, -9));
    EXPECT_EQ(perm, std::vector<int>(3, -9));
    EXPECT_EQ(scale, std::vector<double>(3, -9.0));
  }
  // A given order that is no permutation, a scale that is not finite, missing outputs.
  const int n = 3;
  std::vector<int> cia = ia, cja = ja, ia_out(4), ja_out(5), blocks(3);
  std::vector<double> ca = a, a_out(5);
  // 0 appears twice and 1 is missing, while every value is in range, so a range check alone would
  // not catch it.
  std::vector<int> twice = {0, 0, 2};
  std::vector<double> ones(3, 1.0), nan_scale = {1.0, std::numeric_limits<double>::quiet_NaN(), 1.0};
  // A valid order, so in the next two calls the refusal can only come from the scale that is not a
  // number or from the null row pointer output.
  std::vector<int> good = {2, 0, 1};
  EXPECT_EQ(smat_reordering_vandrix_wsmp_(&n, cia.data(), cja.data(), ca.data(), ia_out.data(), ja_out.data(),
                                          a_out.data(), twice.data(), ones.data(), blocks.data(), 1),
            -1);
  EXPECT_EQ(smat_reordering_vandrix_wsmp_(&n, cia.data(), cja.data(), ca.data(), ia_out.data(), ja_out.data(),
                                          a_out.data(), good.data(), nan_scale.data(), blocks.data(), 1),
            -1);
  EXPECT_EQ(smat_reordering_vandrix_wsmp_(&n, cia.data(), cja.data(), ca.data(), nullptr, ja_out.data(), a_out.data(),
                                          good.data(), ones.data(), blocks.data(), 1),
            -1);
  // For this entry the order is the only output, so a null one leaves it nothing to write.
  EXPECT_EQ(smat_reordering_spikercm_(&n, cia.data(), cja.data(), ca.data(), nullptr), -1);
  EXPECT_EQ(cia, ia);
  EXPECT_EQ(cja, ja);
  EXPECT_EQ(ca, a);
  // A refusal is reported in the log under the name of the entry, as well as by the return value.
  EXPECT_NE(log().find("ERROR: smat_reordering_vandrix_wsmp_"), std::string::npos);
}

}  // namespace
