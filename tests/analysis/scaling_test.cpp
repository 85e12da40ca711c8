// Scaling factors from log-scalings (both layouts, Schur block, modes, clamps, aliasing),
// moduli of complex values, connected sets and the copy of the subdomain list.
#include "analysis/scaling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "analysis/matching.h"
#include "driver/analysis_adapters.h"

namespace {

using vdx::analysis::kScalingBound;
// Lower clamp of a factor, the reciprocal of the upper one.
constexpr double kLower = 1.0 / kScalingBound;

// With order 0 the inputs may be null in the modes tried here, and the value 7 must survive in
// both outputs.
TEST(ScalingFactors, OrderZeroWritesNothing) {
  int perm = 7;
  double sf = 7.0;
  rr33adcopy_(1, 0, nullptr, nullptr, &perm, &sf, 11, 0);
  rr33adcopy2_(1, 0, nullptr, nullptr, &sf, 11, 0);
  rr33adcopy_(-1, 0, nullptr, nullptr, &perm, &sf, 11, 0);
  EXPECT_EQ(perm, 7);
  EXPECT_EQ(sf, 7.0);
}

// Mode -1 means there is no matching, so match and logs may be null. The factor array holds 2n
// values, columns first and rows second, hence 8 entries for n = 4.
TEST(ScalingFactors, NoMatchingGivesTheIdentityAndUnitFactors) {
  std::vector<int> perm(4, 0);
  std::vector<double> sf(8, 0.0);
  rr33adcopy_(-1, 4, nullptr, nullptr, perm.data(), sf.data(), 11, 0);
  EXPECT_EQ(perm, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(sf, std::vector<double>(8, 1.0));
  std::vector<double> sf2(8, 3.0);
  // The second routine receives the permutation as input only: it resets the factors to 1 but must
  // leave this order alone.
  std::vector<int> kept{4, 3, 2, 1};
  rr33adcopy2_(-1, 4, kept.data(), nullptr, sf2.data(), 11, 0);
  EXPECT_EQ(sf2, std::vector<double>(8, 1.0));
  EXPECT_EQ(kept, (std::vector<int>{4, 3, 2, 1}));
}

TEST(ScalingFactors, MatchingWithoutScalingCopiesTheMatchingAndGivesOnes) {
  const std::vector<int> match{2, 3, 1};
  // Nonzero logs make the check meaningful: mode 0 has to ignore them, otherwise the factors would
  // differ from 1.
  const std::vector<double> logs{5, -4, 3, 2, -1, 0.5};
  std::vector<int> perm(3);
  std::vector<double> sf(6);
  rr33adcopy_(0, 3, match.data(), logs.data(), perm.data(), sf.data(), 11, 0);
  EXPECT_EQ(perm, match);
  EXPECT_EQ(sf, std::vector<double>(6, 1.0));
}

// Symmetric types store the geometric mean of the column and row factors in the first half, while
// the second half keeps the plain row factor. For index 1 the logs are 0.5 and -0.25: the
// unsymmetric column factor is exp(0.5), about 1.649, the symmetric one exp(0.125), about 1.133,
// and the row factor is exp(-0.25), about 0.779, in both layouts.
TEST(ScalingFactors, UnsymmetricAndSymmetricLayouts) {
  const std::vector<int> match{2, 1, 3};
  const std::vector<double> logs{0.5, -1.0, 2.0, -0.25, 0.75, 1.5};  // v then u
  struct Case {
    int mtype;
    bool symmetric;
  };
  for (const Case c : {Case{11, false}, Case{13, false}, Case{1, false}, Case{-2, true}, Case{-4, true},
                       Case{6, true}}) {
    SCOPED_TRACE(c.mtype);
    std::vector<int> perm(3);
    std::vector<double> sf(6);
    rr33adcopy_(1, 3, match.data(), logs.data(), perm.data(), sf.data(), c.mtype, 0);
    for (int i = 0; i < 3; ++i) {
      const double col = std::exp(logs[static_cast<size_t>(i)]), row = std::exp(logs[static_cast<size_t>(3 + i)]);
      EXPECT_DOUBLE_EQ(sf[static_cast<size_t>(i)], c.symmetric ? std::sqrt(col * row) : col);
      // The row factor stays at its own index i even though the matching swaps 1 and 2; with no
      // Schur block the factors are not permuted.
      EXPECT_DOUBLE_EQ(sf[static_cast<size_t>(3 + i)], row);
    }
  }
}

TEST(ScalingFactors, SchurBlockPositionsGetUnitFactors) {
  // n = 5, nschur = 2, matching (3, 1, 2, 4, 5): positions 1..3 from indices 1..3, positions
  // 4 and 5 equal to 1 in both halves.
  const std::vector<int> match{3, 1, 2, 4, 5};
  std::vector<double> logs(10);
  // All ten logs differ, so a factor taken from the wrong index or the wrong half shows up.
  for (int k = 0; k < 10; ++k) logs[static_cast<size_t>(k)] = 0.1 * (k + 1);
  std::vector<int> perm(5);
  std::vector<double> sf(10), sf2(10);
  rr33adcopy_(1, 5, match.data(), logs.data(), perm.data(), sf.data(), 11, 2);
  // Uses the perm written by the call above, so the order of these two calls matters. The results
  // must then agree bit for bit.
  rr33adcopy2_(1, 5, perm.data(), logs.data(), sf2.data(), 11, 2);
  EXPECT_EQ(perm, match);
  for (int p = 0; p < 3; ++p) {
    EXPECT_DOUBLE_EQ(sf[static_cast<size_t>(p)], std::exp(logs[static_cast<size_t>(p)]));
    EXPECT_DOUBLE_EQ(sf[static_cast<size_t>(5 + p)], std::exp(logs[static_cast<size_t>(5 + p)]));
  }
  for (int p = 3; p < 5; ++p) {
    EXPECT_EQ(sf[static_cast<size_t>(p)], 1.0);
    EXPECT_EQ(sf[static_cast<size_t>(5 + p)], 1.0);
  }
  EXPECT_EQ(sf, sf2);
}

// Covers overflow, underflow and NaN in the exponentials. Since exp(58) is about 1.5e25, the pair
// 58 and -58 lies just outside the bounds and is clamped, although neither exponential leaves the
// range of double.
TEST(ScalingFactors, FactorsAreClampedOnBothSidesAndNeverNaN) {
  // A NaN log must become the neutral factor 1. Comparisons with NaN are false, so range tests
  // alone would let it through.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double big = std::numeric_limits<double>::max();  // the log-scaling of an empty row
  struct Case {
    int mtype;
    double log_col, log_row;
    double first, second;
  };
  // For the symmetric pair 800 and -800, multiplying the separate exponentials would give infinity
  // times zero, a NaN. The expected mean of 1 follows from halving the sum of the logs first,
  // while the row factor alone still drops to the lower clamp.
  for (const Case c : {Case{11, 1000.0, -1000.0, kScalingBound, kLower}, Case{11, big, 0.0, kScalingBound, 1.0},
                       Case{11, nan, 0.0, 1.0, 1.0}, Case{11, 58.0, -58.0, kScalingBound, kLower},
                       // exp(800) overflows and exp(-800) underflows; their geometric mean is 1.
                       Case{-2, 800.0, -800.0, 1.0, kLower}, Case{-2, 1000.0, 1000.0, kScalingBound, kScalingBound},
                       Case{6, -1000.0, -1000.0, kLower, kLower}}) {
    SCOPED_TRACE(testing::Message() << c.mtype << ": " << c.log_col << ", " << c.log_row);
    const int match = 1;
    const std::vector<double> logs{c.log_col, c.log_row};
    int perm = 0;
    std::vector<double> sf(2);
    rr33adcopy_(1, 1, &match, logs.data(), &perm, sf.data(), c.mtype, 0);
    EXPECT_DOUBLE_EQ(sf[0], c.first);
    EXPECT_DOUBLE_EQ(sf[1], c.second);
  }
  // The bound is the single-precision 1e25 widened to double, which is not the same number as the
  // double literal 1e25.
  EXPECT_EQ(kScalingBound, static_cast<double>(1e25f));
}

TEST(ScalingFactors, InputAndOutputMayShareStorage) {
  std::vector<int> match{2, 1, 4, 3};
  const std::vector<double> logs{0.1, 0.2, 0.3, 0.4, -0.1, -0.2, -0.3, -0.4};
  std::vector<double> in_place = logs;
  // Permutation and factors overwrite their own inputs. In the symmetric layout the first half
  // needs both logs of an index, so the row log has to be read before its slot receives the row
  // factor.
  rr33adcopy_(1, 4, match.data(), in_place.data(), match.data(), in_place.data(), -2, 0);
  std::vector<int> perm(4);
  std::vector<double> separate(8);
  const std::vector<int> match_copy{2, 1, 4, 3};
  // Reference run with separate arrays; the in-place results must equal it exactly.
  rr33adcopy_(1, 4, match_copy.data(), logs.data(), perm.data(), separate.data(), -2, 0);
  EXPECT_EQ(match, match_copy);
  EXPECT_EQ(in_place, separate);
  // With a Schur block the positions shift down: still every log is read before its place
  // is written.
  std::vector<int> schur_match{3, 1, 2};
  std::vector<double> logs2{0.5, 0.6, 0.7, 1.5, 1.6, 1.7}, shared = logs2;
  // Index 1 is matched to row 3, above n - nschur = 2, so indices 2 and 3 move to positions 1 and
  // 2 and position 3 gets a 1. Writing that 1 on reaching index 1 would destroy the log 0.7 before
  // index 3 is read.
  rr33adcopy_(1, 3, schur_match.data(), shared.data(), schur_match.data(), shared.data(), 11, 1);
  std::vector<int> p2(3);
  std::vector<double> sep2(6);
  const std::vector<int> schur_copy{3, 1, 2};
  rr33adcopy_(1, 3, schur_copy.data(), logs2.data(), p2.data(), sep2.data(), 11, 1);
  EXPECT_EQ(shared, sep2);
  EXPECT_DOUBLE_EQ(sep2[0], std::exp(0.6));  // index 2 (row 1) takes position 1
  EXPECT_EQ(sep2[2], 1.0);                   // index 1 (row 3) is in the Schur block
}

TEST(ScalingFactors, MatchingAndScalingEndToEndGiveAUnitDiagonal) {
  // [[0, 4, 1], [2, 0, 0], [1, 1, 8]] (0-based CSR): match, scale, and check
  // diag(row factors) A diag(column factors) permuted has unit diagonal.
  const std::vector<int> ia{0, 2, 3, 6}, ja{1, 2, 0, 0, 1, 2};
  const std::vector<double> a{4, 1, 2, 1, 1, 8};
  std::vector<int> match(3);
  std::vector<double> logs(6);
  // The row logs go to the second half and the column logs to the first, matching the order in
  // which rr33adcopy_ reads them.
  ASSERT_EQ(mps_vandrix(0, 0, 0, 3, ia.data(), ja.data(), a.data(), match.data(), logs.data() + 3, logs.data(), 0),
            0);
  // The matching comes back 0-based, whereas rr33adcopy_ works with 1-based rows. The best product
  // is 2 * 4 * 8, so the result becomes {2, 1, 3}.
  for (int& m : match) ++m;
  std::vector<int> perm(3);
  std::vector<double> sf(6);
  rr33adcopy_(1, 3, match.data(), logs.data(), perm.data(), sf.data(), 11, 0);
  for (int j = 0; j < 3; ++j) {
    const int i = perm[static_cast<size_t>(j)] - 1;
    // Stays 0 if the matched position is not a stored entry, which makes the product 0 and fails
    // the check.
    double aij = 0.0;
    for (int k = ia[static_cast<size_t>(i)]; k < ia[static_cast<size_t>(i) + 1]; ++k)
      if (ja[static_cast<size_t>(k)] == j) aij = a[static_cast<size_t>(k)];
    EXPECT_NEAR(sf[static_cast<size_t>(3 + i)] * aij * sf[static_cast<size_t>(j)], 1.0, 1e-14);
  }
}

// Input is four pairs of real and imaginary parts, output four moduli.
TEST(ConvertToModuli, ModuliOfComplexPairsAlsoInPlace) {
  std::vector<double> z{3.0, 4.0, -5.0, 12.0, 0.0, -2.0, 1e200, 1e200};
  std::vector<double> r(4);
  convert2abs_(4, z.data(), r.data());
  EXPECT_DOUBLE_EQ(r[0], 5.0);
  EXPECT_DOUBLE_EQ(r[1], 13.0);
  EXPECT_DOUBLE_EQ(r[2], 2.0);
  EXPECT_DOUBLE_EQ(r[3], std::sqrt(2.0) * 1e200);  // no overflow in the squares
  // In place, the modulus of pair k goes to slot k while its parts sit in slots 2k and 2k + 1, so
  // going upwards overwrites nothing still unread. Only the first four slots hold results
  // afterwards.
  convert2abs_(4, z.data(), z.data());
  EXPECT_EQ(std::vector<double>(z.begin(), z.begin() + 4), r);
}

TEST(ConnectedSets, TwoBlocksOfTheSpecifiedExample) {
  // {1, 2} and {3, 4, 5}, full storage with diagonals, 1-based.
  const std::vector<int> ia{1, 3, 5, 8, 10, 12};
  const std::vector<int> ja{1, 2, 1, 2, 3, 4, 5, 3, 4, 3, 5};
  std::vector<int> mark(5), order(5), sizes(4, 0), starts(4, 0);
  // nsets carries the capacity of sizes and starts in and the number of sets out. Starting
  // incomplete at 9 proves that it is written.
  int nsets = 4, largest = 0, largest_size = 0, largest_end = 0, maxdeg = 0, incomplete = 9;
  connected_sets_fc_(5, ia.data(), ja.data(), mark.data(), order.data(), nsets, sizes.data(), starts.data(), largest,
                     largest_size, largest_end, maxdeg, incomplete);
  EXPECT_EQ(nsets, 2);
  EXPECT_EQ(sizes[0], 2);
  EXPECT_EQ(sizes[1], 3);
  EXPECT_EQ(starts[0], 1);
  EXPECT_EQ(starts[1], 3);
  EXPECT_EQ(largest, 2);
  EXPECT_EQ(largest_size, 3);
  // One past the last position of the largest set in order: start 3 plus size 3.
  EXPECT_EQ(largest_end, 6);
  // Stored entries are counted with the diagonal, so row 3 with columns 3, 4 and 5 gives 3.
  EXPECT_EQ(maxdeg, 3);
  EXPECT_EQ(incomplete, 0);
  EXPECT_EQ(mark, (std::vector<int>{1, 1, 2, 2, 2}));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(ConnectedSets, UpperTriangleReachesOnlyHigherNodesAndTiesGoToTheLowerSet) {
  // Upper-triangle storage of the path 1 - 2 - 3 with an isolated 4 and the edge 4 - 5...
  // as stored rows: 1: {1, 3}, 2: {2, 3}, 3: {3}, 4: {4, 5}, 5: {5}. From node 1 the search
  // reaches 3 but not 2 (2 -> 3 is stored in row 2 only).
  const std::vector<int> ia{1, 3, 5, 6, 8, 9};
  const std::vector<int> ja{1, 3, 2, 3, 3, 4, 5, 5};
  // sizes and starts have room for one set only; writing the second would run past their ends.
  std::vector<int> mark(5), order(5), sizes(1, 0), starts(1, 0);
  int nsets = 1, largest = 0, largest_size = 0, largest_end = 0, maxdeg = 0, incomplete = 0;
  connected_sets_fc_(5, ia.data(), ja.data(), mark.data(), order.data(), nsets, sizes.data(), starts.data(), largest,
                     largest_size, largest_end, maxdeg, incomplete);
  // Sets {1, 3}, {2}, {4, 5}; only the first fits the capacity of 1.
  EXPECT_EQ(nsets, 3);
  EXPECT_EQ(sizes[0], 2);
  EXPECT_EQ(starts[0], 1);
  // {1, 3} and {4, 5} both have two nodes, and the lower set number wins.
  EXPECT_EQ(largest, 1);
  EXPECT_EQ(largest_size, 2);
  EXPECT_EQ(largest_end, 3);
  // Order and marks cover all three sets, including those whose size and start were not stored.
  // Node 2 stands alone because 3 is already taken when its row is searched.
  EXPECT_EQ(order, (std::vector<int>{1, 3, 2, 4, 5}));
  EXPECT_EQ(mark, (std::vector<int>{1, 2, 1, 3, 3}));
  EXPECT_EQ(incomplete, 0);
}

// Column 7 in row 1 lies beyond n = 2. The search goes on without it, so both nodes still form
// their own sets, and the negative value reports the skipped index.
TEST(ConnectedSets, ColumnIndexOutsideTheGraphIsSkippedAndReported) {
  const std::vector<int> ia{1, 3, 4};
  const std::vector<int> ja{1, 7, 2};
  std::vector<int> mark(2), order(2), sizes(2), starts(2);
  int nsets = 2, largest = 0, largest_size = 0, largest_end = 0, maxdeg = 0, incomplete = 0;
  connected_sets_fc_(2, ia.data(), ja.data(), mark.data(), order.data(), nsets, sizes.data(), starts.data(), largest,
                     largest_size, largest_end, maxdeg, incomplete);
  EXPECT_EQ(nsets, 2);
  EXPECT_EQ(incomplete, -2);
}

TEST(SubdomainList, CopiedBehindTheSymbolicArraysOfTheIntegerWorkspace) {
  vdx::driver::control_block cb{};
  cb.n = 7;
  cb.ndomains = 2;
  cb.nproc = 3;
  const std::int64_t offset = ddist_workspace_offset(7);
  // For n = 7 the list starts at index 60.
  EXPECT_EQ(offset, 4 * 7 + 8 + 6 * 4);
  // Six values belong to the list; the trailing 99 must not be copied.
  const std::vector<std::int32_t> ddist{1, 3, 4, 5, 6, 7, 99};
  // The ten places from the offset on leave four behind the list, so the -5 fill exposes writes on
  // either side of it.
  std::vector<std::int32_t> iwork(static_cast<size_t>(offset) + 10, -5);
  ddist_init_vandrix_(cb, iwork.data(), ddist.data());
  for (std::int64_t k = 0; k < static_cast<std::int64_t>(iwork.size()); ++k) {
    const std::int64_t rel = k - offset;
    EXPECT_EQ(iwork[static_cast<size_t>(k)], rel >= 0 && rel < 6 ? ddist[static_cast<size_t>(rel)] : -5) << k;
  }
}

}  // namespace
