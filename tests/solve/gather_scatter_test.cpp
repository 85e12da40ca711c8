// Gather of right-hand sides and scatter of solutions: the mapping and scaling
// tables, the copies of the split solves, the compact partial layout, chunked
// delivery and bad maps.
#include "solve/gather_scatter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <numeric>
#include <random>
#include <vector>

namespace {

using vdx::solve::first_marked_row;
using vdx::solve::gather;
using vdx::solve::gather_marked;
using vdx::solve::kSolveInvalidLayout;
using vdx::solve::kSolveOk;
using vdx::solve::scatter;
using vdx::solve::scatter_marked;
using vdx::solve::VectorMaps;

// Row numbers in these tables are 1-based, so lookups subtract one. scaling holds 2n weights: the
// expected values below read the first n by the row from perm and the second n by the row from
// mperm.
struct Maps {
  int n;
  std::vector<int> perm, mperm, shift;
  std::vector<double> scaling;
};

// The same n and seed rebuild identical tables within one run, which lets a test spoil one entry
// and then start again from a valid set. The shuffle may differ between standard libraries, so
// expected values are worked out from the tables, not written down as constants.
Maps make_maps(int n, unsigned seed) {
  Maps m{n, std::vector<int>(n), std::vector<int>(n), std::vector<int>(n, 0), std::vector<double>(2 * n)};
  std::mt19937 g(seed);
  std::iota(m.perm.begin(), m.perm.end(), 1);
  std::iota(m.mperm.begin(), m.mperm.end(), 1);
  std::shuffle(m.perm.begin(), m.perm.end(), g);
  std::shuffle(m.mperm.begin(), m.mperm.end(), g);
  // The exponent runs from -3 to 3, so the weights are powers of two from 0.125 to 8. Multiplying
  // by them does not round these small values, which is why the tests can compare with EXPECT_EQ
  // instead of a tolerance.
  for (double& s : m.scaling) s = std::ldexp(1.0, static_cast<int>(g() % 7) - 3);  // exact products
  return m;
}

// Leaves the partial-solve members and compact_shift alone; tests of the compact layout set them
// on the result.
VectorMaps view(const Maps& m, int mtype, bool transposed, int matching, int code, int target) {
  VectorMaps v;
  v.n = m.n;
  v.kind = vdx::core::MatrixKind::decode(mtype).value();
  v.transposed = transposed;
  v.perm = m.perm;
  v.matching_perm = m.mperm;
  v.scaling = m.scaling;
  v.matching = matching;
  v.solve_phase_code = code;
  v.solution_target = target;
  v.nproc = 3;
  return v;
}

// Entries differ between rows and columns as long as i stays below 10: i = 2, c = 1 gives 13, or
// (13, -2.5) for complex. The imaginary part is never zero, so losing it or flipping its sign
// would show.
template <class T>
T value(int i, int c) {
  if constexpr (std::is_same_v<T, double>) {
    return 10.0 * c + i + 1;
  } else {
    return {10.0 * c + i + 1, -(i + 0.5)};
  }
}

template <class T>
class GatherScatter : public ::testing::Test {};
using Types = ::testing::Types<double, std::complex<double>>;
TYPED_TEST_SUITE(GatherScatter, Types);

// The tables of gather_scatter.h, element by element, and the gather-scatter
// round trip.
TYPED_TEST(GatherScatter, TablesAndRoundTrip) {
  using T = TypeParam;
  const int n = 7, nrhs = 3;
  const Maps m = make_maps(n, 5);
  struct Row {
    int mtype;
    bool transposed;
    int matching;
  };
  // The rows cover both directions with the row map, a scaled kind below 11 that has no row map,
  // and two unscaled kinds.
  for (const Row row : {Row{11, false, 1}, Row{11, true, 1}, Row{2, false, 1}, Row{1, true, 0}, Row{13, false, 0}}) {
    const VectorMaps v = view(m, row.mtype, row.transposed, row.matching, 0, 1);
    std::vector<T> b(n * nrhs), x(n * nrhs), back(n * nrhs);
    for (int c = 0; c < nrhs; ++c)
      for (int i = 0; i < n; ++i) b[i + c * n] = value<T>(i, c);
    ASSERT_EQ(gather(v, nrhs, x.data(), b.data()), kSolveOk);
    const bool scaled = row.matching > 0, rowmap = scaled && row.mtype >= 11;
    for (int c = 0; c < nrhs; ++c)
      for (int i = 1; i <= n; ++i) {
        // Expected gather: only the untransposed solve with a row map goes on through mperm. There
        // k is replaced before the weight is read, so the weight belongs to the new row, in the
        // second half of scaling.
        int k = m.perm[i - 1];
        double w = 1;
        if (scaled && rowmap && !row.transposed)
          k = m.mperm[k - 1], w = m.scaling[n + k - 1];
        else if (scaled)
          w = m.scaling[k - 1];
        EXPECT_EQ(x[i - 1 + c * n], b[k - 1 + c * n] * w);
      }
    // Scatter into b (target 1) and through a buffer of one column (target 0)
    // agree.
    std::vector<T> y(x), buffer(n);
    // y was copied from x beforehand, so both deliveries start from the same internal solution.
    // With target 0 the result ends up in y itself, three columns passing through a buffer that
    // holds one.
    ASSERT_EQ(scatter(v, nrhs, x.data(), back.data(), static_cast<T*>(nullptr), 0), kSolveOk);
    VectorMaps v0 = v;
    v0.solution_target = 0;
    ASSERT_EQ(scatter(v0, nrhs, y.data(), static_cast<T*>(nullptr), buffer.data(), 1), kSolveOk);
    EXPECT_EQ(y, back);
    for (int c = 0; c < nrhs; ++c)
      for (int i = 1; i <= n; ++i) {
        // Scatter mirrors gather: here it is the transposed solve that goes through mperm and the
        // second half of scaling.
        int k = m.perm[i - 1];
        double w = 1;
        if (scaled && rowmap && row.transposed)
          k = m.mperm[k - 1], w = m.scaling[n + k - 1];
        else if (scaled)
          w = m.scaling[k - 1];
        EXPECT_EQ(back[k - 1 + c * n], x[i - 1 + c * n] * w);
      }
    // With scaling the round trip is not the identity. For type 2, for example, an entry is
    // multiplied by the same weight on the way in and again on the way out.
    if (!scaled) {
      EXPECT_EQ(back, b);  // a pure permutation comes back unchanged
    }
  }
}

TYPED_TEST(GatherScatter, SplitCodesCopyAndCompactLayout) {
  using T = TypeParam;
  const int n = 6;
  const Maps m = make_maps(n, 9);
  std::vector<T> b(n), x(n, T(0)), out(n, T(0));
  for (int i = 0; i < n; ++i) b[i] = value<T>(i, 0);
  // Matching is switched on here, yet these codes must give a plain copy with neither permutation
  // nor weights.
  for (int code : {-2, 2, -3, -23}) {
    ASSERT_EQ(gather(view(m, 11, false, 1, code, 1), 1, x.data(), b.data()), kSolveOk);
    EXPECT_EQ(x, b) << code;
  }
  for (int code : {-2, -12, -1, 1}) {
    // Cleared for every code, so a result left by the previous one cannot pass the check.
    std::fill(out.begin(), out.end(), T(0));
    ASSERT_EQ(scatter(view(m, 11, false, 1, code, 1), 1, x.data(), out.data(), static_cast<T*>(nullptr), 0), kSolveOk);
    EXPECT_EQ(out, x) << code;
  }
  // Compact layout, f = 3: the caller's marked rows perm(4..6) sit at k -
  // shift(k).
  Maps c = m;
  const int f = 3;
  std::vector<int> marked(c.perm.end() - f, c.perm.end());
  std::vector<int> sorted = marked;
  std::sort(sorted.begin(), sorted.end());
  // The shift turns a row number into its rank among the marked rows. Marked rows 2, 5, 6 get
  // shifts 1, 3, 3 and so sit at positions 1, 2, 3.
  for (int j = 0; j < f; ++j) c.shift[sorted[j] - 1] = sorted[j] - (j + 1);
  VectorMaps v = view(c, 2, false, 0, 0, 1);
  v.partial_solve_mode = 2;
  v.partial_rows = f;
  v.compact_shift = c.shift;
  std::vector<T> bc(f), xc(f), oc(f);
  for (int j = 0; j < f; ++j) bc[j] = value<T>(j, 2);
  ASSERT_EQ(gather(v, 1, xc.data(), bc.data()), kSolveOk);
  // The internal vector is compact as well: internal rows 4, 5, 6 are stored at indices 0, 1, 2.
  for (int i = n - f + 1; i <= n; ++i) {
    const int k = c.perm[i - 1];
    EXPECT_EQ(xc[i - (n - f) - 1], bc[k - c.shift[k - 1] - 1]);
  }
  ASSERT_EQ(scatter(v, 1, xc.data(), oc.data(), static_cast<T*>(nullptr), 0), kSolveOk);
  EXPECT_EQ(oc, bc);
}

TYPED_TEST(GatherScatter, BadMapsAreRefusedBeforeWriting) {
  using T = TypeParam;
  const int n = 5;
  Maps m = make_maps(n, 3);
  std::vector<T> b(n, T(1)), x(n, T(7)), buffer(n);
  // One past the largest valid row. The 7s in x would reveal a write made before the table was
  // checked.
  m.perm[2] = n + 1;
  EXPECT_EQ(gather(view(m, 2, false, 0, 0, 0), 1, x.data(), b.data()), kSolveInvalidLayout);
  EXPECT_EQ(x, std::vector<T>(n, T(7)));
  m = make_maps(n, 3);
  // Zero is below the 1-based range. Type 11 with matching is needed for mperm to take part, and
  // the rebuilt perm is valid, so mperm is the only bad table.
  m.mperm[0] = 0;
  EXPECT_EQ(gather(view(m, 11, false, 1, 0, 0), 1, x.data(), b.data()), kSolveInvalidLayout);
  const Maps fresh = make_maps(n, 3);
  VectorMaps v = view(fresh, 2, false, 0, 0, 0);
  EXPECT_EQ(scatter(v, 1, x.data(), b.data(), static_cast<T*>(nullptr), 1),
            kSolveInvalidLayout);  // no buffer
  v.partial_solve_mode = 2;
  v.partial_rows = 0;  // compact layout without rows
  EXPECT_EQ(gather(v, 1, x.data(), b.data()), kSolveInvalidLayout);
  v.partial_rows = 2;  // compact layout without compact_shift
  EXPECT_EQ(gather(v, 1, x.data(), b.data()), kSolveInvalidLayout);
  EXPECT_EQ(x, std::vector<T>(n, T(7)));
}

// Marked rows that the row map sends anywhere in the internal order: full-length internal
// vectors, the caller's compact (or full) layout, zeros for the unmarked rows, the marked
// solution entries delivered alone.
TYPED_TEST(GatherScatter, MarkedRowsSpreadOverTheInternalOrder) {
  using T = TypeParam;
  const int n = 8, f = 3, nrhs = 2;
  Maps c = make_maps(n, 21);
  std::vector<char> marked(n, 0);
  // Marks are indexed by caller row. With matching on, the side that goes through mperm can place
  // these rows anywhere, not just in the last f internal positions.
  for (int i = n - f + 1; i <= n; ++i) marked[c.perm[i - 1] - 1] = 1;
  int seen = 0;
  for (int k = 1; k <= n; ++k) {
    c.shift[k - 1] = marked[k - 1] ? k - (seen + 1) : 0;
    seen += marked[k - 1];
  }
  for (bool transposed : {false, true}) {
    VectorMaps v = view(c, 11, transposed, 1, 0, 1);
    v.partial_solve_mode = 2;
    v.partial_rows = f;
    v.compact_shift = c.shift;
    // Caller row and weight of internal row i on either side.
    auto source = [&](int i, bool gathering) {
      int k = c.perm[i - 1];
      if (gathering != transposed) return std::pair<int, double>(c.mperm[k - 1], c.scaling[n + c.mperm[k - 1] - 1]);
      return std::pair<int, double>(k, c.scaling[k - 1]);
    };
    for (bool gathering : {true, false}) {
      int first = n + 1;
      // Walking downwards leaves the smallest matching internal row in first.
      for (int i = n; i >= 1; --i)
        if (marked[source(i, gathering).first - 1]) first = i;
      EXPECT_EQ(first_marked_row(v, marked, gathering), first) << transposed << gathering;
    }
    // Filled with 5 so that the zeros expected for unmarked rows must really be written by the
    // gather.
    std::vector<T> bc(f * nrhs), inner(n * nrhs, T(5));
    for (int j = 0; j < f * nrhs; ++j) bc[j] = value<T>(j, 1);
    ASSERT_EQ(gather_marked(v, marked, nrhs, inner.data(), bc.data()), kSolveOk);
    for (int col = 0; col < nrhs; ++col)
      for (int i = 1; i <= n; ++i) {
        const auto [k, w] = source(i, true);
        const T want = marked[k - 1] ? bc[k - c.shift[k - 1] - 1 + col * f] * w : T(0);
        EXPECT_EQ(inner[i - 1 + col * n], want);
      }
    std::vector<T> out(f * nrhs, T(0));
    ASSERT_EQ(scatter_marked(v, marked, nrhs, inner.data(), out.data()), kSolveOk);
    for (int col = 0; col < nrhs; ++col)
      for (int i = 1; i <= n; ++i) {
        const auto [k, w] = source(i, false);
        if (marked[k - 1]) {
          EXPECT_EQ(out[k - c.shift[k - 1] - 1 + col * f], inner[i - 1 + col * n] * w);
        }
      }
    // Full-length caller vectors: the unmarked entries of the output stay as they were.
    VectorMaps full = v;
    // In this mode the caller's columns have length n again, and the marks alone decide which
    // entries are delivered.
    full.partial_solve_mode = 1;
    std::vector<T> whole(n * nrhs, T(3));
    ASSERT_EQ(scatter_marked(full, marked, nrhs, inner.data(), whole.data()), kSolveOk);
    for (int col = 0; col < nrhs; ++col)
      for (int k = 1; k <= n; ++k)
        if (!marked[k - 1]) {
          EXPECT_EQ(whole[k - 1 + col * n], T(3));
        }
    // Marks too short, or a marked row without a compact position: refused before writing.
    std::fill(inner.begin(), inner.end(), T(5));
    const std::vector<char> short_marks(n - 1, 1);
    EXPECT_EQ(gather_marked(v, short_marks, nrhs, inner.data(), bc.data()), kSolveInvalidLayout);
    // Internal rows count from 1, so 0 cannot be mistaken for a row and reports the refusal.
    EXPECT_EQ(first_marked_row(v, short_marks, true), 0);
    std::vector<char> extra = marked;
    // Only 3 of the 8 rows are marked, so the search stops at row 5 or higher, which is beyond the
    // 3 compact positions.
    int k_out = n;
    while (marked[k_out - 1]) --k_out;  // unmarked, beyond f: a shift of 0 puts it at k_out > f
    ASSERT_GT(k_out, f);
    extra[k_out - 1] = 1;
    EXPECT_EQ(gather_marked(v, extra, nrhs, inner.data(), bc.data()), kSolveInvalidLayout);
    // Snapshot of the earlier delivery, to show that the refused scatter did not deliver the valid
    // rows before meeting the bad one.
    const std::vector<T> delivered = out;
    EXPECT_EQ(scatter_marked(v, extra, nrhs, inner.data(), out.data()), kSolveInvalidLayout);
    EXPECT_EQ(out, delivered);
    EXPECT_EQ(inner, std::vector<T>(n * nrhs, T(5)));
  }
}

}  // namespace
