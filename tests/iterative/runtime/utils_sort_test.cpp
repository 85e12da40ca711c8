// The iterative library's sorts: integer arrays against std::sort (including inputs built
// to defeat a median-of-three pivot, with the stack depth bounded by log2 n), matrix rows
// with their values attached on both sides of the 40-entry threshold, and factor rows by
// decreasing magnitude.
#include "iterative/runtime/utils_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "core/lean_types.h"

namespace {

std::vector<std::int32_t> random_ints(std::size_t n, unsigned seed, std::int32_t range) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<std::int32_t> d(-range, range);
  std::vector<std::int32_t> a(n);
  for (auto& x : a) x = d(gen);
  return a;
}

TEST(UtilsSort, IntArraysComeOutAsStdSortLeavesThem) {
  for (std::size_t n : {0u, 1u, 2u, 39u, 40u, 41u, 100u, 1000u, 5000u})
    for (std::int32_t range : {3, 1000000}) {
      SCOPED_TRACE(testing::Message() << "n = " << n << " range " << range);
      std::vector<std::int32_t> a = random_ints(n, static_cast<unsigned>(n + range), range), want = a, b = a;
      std::sort(want.begin(), want.end());
      sort_int_array(a.data(), static_cast<std::int64_t>(n));
      EXPECT_EQ(a, want);
      qsort_int(b.data(), static_cast<std::int64_t>(n));
      EXPECT_EQ(b, want);
    }
}

// The partial sort leaves every value within its own block of at most 40 entries: after it,
// each entry is at most 40 places from where the complete sort puts a value equal to it.
TEST(UtilsSort, ThePartialQuicksortLeavesOnlyShortRangesUnordered) {
  std::vector<std::int32_t> a = random_ints(10000, 3, 1 << 30), want = a;
  std::sort(want.begin(), want.end());
  qsrec_int(a.data(), static_cast<std::int64_t>(a.size()));
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lo = std::lower_bound(want.begin(), want.end(), a[i]) - want.begin();
    const auto hi = std::upper_bound(want.begin(), want.end(), a[i]) - want.begin() - 1;
    const auto pos = static_cast<std::ptrdiff_t>(i);
    EXPECT_TRUE(pos >= lo - 40 && pos <= hi + 40) << "entry " << i;
  }
  std::vector<std::int32_t> small = {5, 3, 1, 4, 2};  // below 40 entries nothing moves
  qsrec_int(small.data(), 5);
  EXPECT_EQ(small, (std::vector<std::int32_t>{5, 3, 1, 4, 2}));
}

TEST(UtilsSort, AdversarialMillionsSortWithALogarithmicStack) {
  const std::int64_t n = 1000000;
  struct Input {
    const char* name;
    std::vector<std::int32_t> a;
  };
  std::vector<Input> inputs;
  std::vector<std::int32_t> v(n);
  for (std::int64_t i = 0; i < n; ++i) v[i] = static_cast<std::int32_t>(std::min(i, n - 1 - i));
  inputs.push_back({"organ pipe", v});
  inputs.push_back({"all equal", std::vector<std::int32_t>(n, 7)});
  std::iota(v.begin(), v.end(), 0);
  inputs.push_back({"sorted", v});
  std::reverse(v.begin(), v.end());
  inputs.push_back({"reversed", v});
  // Median-of-three killer: the pivot of every range comes out as its second smallest.
  for (std::int64_t i = 0; i < n; ++i) v[i] = static_cast<std::int32_t>(i % 2 == 0 ? i / 2 : n / 2 + i / 2);
  inputs.push_back({"interleaved halves", v});
  const int bound = static_cast<int>(std::floor(std::log2(static_cast<double>(n))));
  for (Input& in : inputs) {
    SCOPED_TRACE(in.name);
    std::vector<std::int32_t> want = in.a;
    std::sort(want.begin(), want.end());
    sort_int_array(in.a.data(), n);
    EXPECT_EQ(in.a, want);
    EXPECT_LE(vdx::core::sort_stack_high_water(), bound);
  }
}

// Rows of 39 entries take the insertion pass alone, rows of 40 and more the quicksort first:
// both come out ascending with every value (or value pair) still on its column.
TEST(UtilsSort, MatrixRowsSortWithTheirValuesOnBothPaths) {
  for (int n : {39, 40, 41, 200})
    for (int is_complex : {0, 1}) {
      SCOPED_TRACE(testing::Message() << n << " entries, complex " << is_complex);
      const int w = is_complex ? 2 : 1;
      std::vector<std::int32_t> ja(static_cast<std::size_t>(n));
      std::vector<double> a(static_cast<std::size_t>(n * w));
      for (int k = 0; k < n; ++k) {
        ja[k] = 3 * (n - k);  // descending columns
        for (int j = 0; j < w; ++j) a[k * w + j] = ja[k] + 0.25 * j;
      }
      std::vector<std::int32_t> moved_keys = ja;
      std::vector<double> kept = a;
      sort_row_entries(ja.data(), a.data(), n, 1, is_complex);
      for (int k = 0; k < n; ++k) {
        EXPECT_EQ(ja[k], 3 * (k + 1));
        for (int j = 0; j < w; ++j) EXPECT_EQ(a[k * w + j], ja[k] + 0.25 * j);
      }
      // Without move_values the values stay where they are.
      sort_row_entries(moved_keys.data(), kept.data(), n, 0, is_complex);
      EXPECT_TRUE(std::is_sorted(moved_keys.begin(), moved_keys.end()));
      EXPECT_EQ(kept[0], 3.0 * n);
    }
}

// A matrix record as the sparse matrix keeps it: row 1 of three rows.
TEST(UtilsSort, RowOfAMatrixRecord) {
  struct Csr {
    std::uint32_t m;
    std::int32_t* ia;
    std::int32_t* ja;
    double* a;
    std::int32_t is_complex;
  };
  std::int32_t ia[] = {0, 2, 5, 6};
  std::int32_t ja[] = {1, 0, 4, 2, 3, 9};
  double a[] = {10, 11, 24, 22, 23, 39};
  Csr A{3, ia, ja, a, 0};
  sort_row_qs(&A, 1, 1);
  EXPECT_EQ(std::vector<std::int32_t>(ja, ja + 6), (std::vector<std::int32_t>{1, 0, 2, 3, 4, 9}));
  EXPECT_EQ(std::vector<double>(a, a + 6), (std::vector<double>{10, 11, 22, 23, 24, 39}));
  sort_row_insert(&A, 0, 1);
  EXPECT_EQ(ja[0], 0);
  EXPECT_EQ(a[0], 11);
}

double magnitude(const std::vector<double>& v, int k, int is_complex) {
  return is_complex ? std::hypot(v[2 * k], v[2 * k + 1]) : std::fabs(v[k]);
}

TEST(UtilsSort, FactorRowsBringTheLargestMagnitudesToTheFront) {
  // The worked case: magnitudes 1, 3, 3, 2 give 3, 3, 2, 1 with the two 3s in input order.
  std::vector<std::int32_t> idx = {10, 11, 12, 13};
  std::vector<double> val = {1.0, -3.0, 3.0, 2.0};
  split_factor_row_by_abs_value(idx.data(), val.data(), 4, 2, 0);
  EXPECT_EQ(idx, (std::vector<std::int32_t>{11, 12, 13, 10}));
  EXPECT_EQ(val, (std::vector<double>{-3.0, 3.0, 2.0, 1.0}));

  for (int n : {15, 16, 100, 1000})
    for (int is_complex : {0, 1})
      for (int k : {0, 1, 5, 14}) {
        SCOPED_TRACE(testing::Message() << n << " entries, complex " << is_complex << ", k " << k);
        const int w = is_complex ? 2 : 1;
        std::mt19937 gen(static_cast<unsigned>(n * 7 + k + is_complex));
        std::uniform_int_distribution<int> d(-6, 6);  // many equal magnitudes
        std::vector<std::int32_t> id(static_cast<std::size_t>(n));
        std::vector<double> v(static_cast<std::size_t>(n * w));
        std::iota(id.begin(), id.end(), 0);
        for (double& x : v) x = d(gen);
        const std::vector<double> original = v;
        split_factor_row_by_abs_value(id.data(), v.data(), n, k, is_complex);
        // Index and values moved together, as a permutation of the row.
        std::vector<std::int32_t> seen = id;
        std::sort(seen.begin(), seen.end());
        for (int i = 0; i < n; ++i) {
          EXPECT_EQ(seen[i], i);
          for (int j = 0; j < w; ++j) EXPECT_EQ(v[i * w + j], original[id[i] * w + j]);
        }
        if (n <= 15) {
          // Insertion by decreasing magnitude, equal magnitudes in input order.
          for (int i = 1; i < n; ++i) {
            const double prev = magnitude(v, i - 1, is_complex), cur = magnitude(v, i, is_complex);
            EXPECT_TRUE(prev > cur || (prev == cur && id[i - 1] < id[i])) << "at " << i;
          }
        } else if (k > 0) {
          // The first k are at least as large as every entry after position k + 3.
          double smallest_front = INFINITY;
          for (int i = 0; i < k; ++i) smallest_front = std::min(smallest_front, magnitude(v, i, is_complex));
          for (int i = k + 3; i < n; ++i) EXPECT_GE(smallest_front, magnitude(v, i, is_complex)) << "at " << i;
        }

        // The complete sort orders everything by decreasing magnitude.
        std::vector<std::int32_t> id2(id);
        std::vector<double> v2(original);
        std::iota(id2.begin(), id2.end(), 0);
        sort_factor_row_by_abs_value(id2.data(), v2.data(), n, k, is_complex);
        for (int i = 1; i < n; ++i) EXPECT_GE(magnitude(v2, i - 1, is_complex), magnitude(v2, i, is_complex));
        for (int i = 0; i < n; ++i)
          for (int j = 0; j < w; ++j) EXPECT_EQ(v2[i * w + j], original[id2[i] * w + j]);
      }
}

}  // namespace
