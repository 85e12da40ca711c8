// Tests of the entry-to-factor map: the row sort, the in-place transposition, and the maps of
// the symmetric-storage and LU kinds against a brute-force supernodal structure. Scattering
// the values of A through the map into zeroed factor storage and reading the supernodal
// blocks back must rebuild the permuted matrix exactly.
#include "analysis/entry_map.h"

#include <amd.h>
#include <gtest/gtest.h>
#include <metis.h>

#include <algorithm>
#include <cctype>
#include <complex>
#include <cstdint>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "analysis/symbolic.h"  // symbolic_factorize, for the cross-check
#include "support/brute_force_symbolic.h"
#include "support/test_support.h"

namespace vdx::analysis {
namespace {

using Index = std::int64_t;
using test::CsrMatrix;

// A test-name suffix: the matrix name with every other character than a letter or digit
// replaced, and the case number.
template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  std::string s = info.param.matrix;
  for (char& ch : s)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return s + "_" + std::to_string(info.index);
}

// ---------------------------------------------------------------------------------------
// Fixtures: graphs, orderings and a brute-force supernodal structure.

// Adjacency lists, 1-based vertices, no self loops, sorted.
using Lists = std::vector<std::vector<int>>;

Lists lists_of_pattern(int n, const std::vector<std::pair<int, int>>& entries) {
  std::vector<std::set<int>> s(static_cast<std::size_t>(n));
  for (auto [i, j] : entries)
    if (i != j) {
      s[i - 1].insert(j);
      s[j - 1].insert(i);
    }
  Lists l(static_cast<std::size_t>(n));
  for (int v = 0; v < n; ++v) l[v].assign(s[v].begin(), s[v].end());
  return l;
}

std::vector<std::pair<int, int>> entries_of(const CsrMatrix& a) {
  std::vector<std::pair<int, int>> e;
  for (int i = 1; i <= a.n; ++i)
    for (int p = a.ia[i - 1]; p < a.ia[i]; ++p) e.emplace_back(i, a.ja[p - 1]);
  return e;
}

void to_xadj(const Lists& l, std::vector<int>& xadj, std::vector<int>& adjncy, int base) {
  xadj.assign(1, base);
  adjncy.clear();
  for (const auto& row : l) {
    for (int v : row) adjncy.push_back(v - 1 + base);
    xadj.push_back(static_cast<int>(adjncy.size()) + base);
  }
}

enum class Order { identity, amd, metis, reverse, shuffle };

std::vector<int> ordering(const Lists& l, Order order) {
  const int n = static_cast<int>(l.size());
  std::vector<int> perm(static_cast<std::size_t>(n));
  std::iota(perm.begin(), perm.end(), 1);
  if (order == Order::reverse) std::reverse(perm.begin(), perm.end());
  if (order == Order::shuffle) std::shuffle(perm.begin(), perm.end(), std::mt19937(7));
  if (order == Order::amd) {
    std::vector<int> xadj, adjncy;
    to_xadj(l, xadj, adjncy, 0);
    std::vector<int> p(static_cast<std::size_t>(n));
    double control[AMD_CONTROL], info[AMD_INFO];
    amd_defaults(control);
    EXPECT_GE(amd_order(n, xadj.data(), adjncy.data(), p.data(), control, info), AMD_OK);
    for (int k = 0; k < n; ++k) perm[k] = p[k] + 1;
  }
  if (order == Order::metis && n > 1) {
    std::vector<int> xadj, adjncy;
    to_xadj(l, xadj, adjncy, 0);
    std::vector<idx_t> x(xadj.begin(), xadj.end()), a(adjncy.begin(), adjncy.end());
    std::vector<idx_t> p(static_cast<std::size_t>(n)), ip(static_cast<std::size_t>(n));
    idx_t nv = n, options[METIS_NOPTIONS];
    METIS_SetDefaultOptions(options);
    EXPECT_EQ(METIS_NodeND(&nv, x.data(), a.data(), nullptr, options, p.data(), ip.data()), METIS_OK);
    for (int k = 0; k < n; ++k) perm[k] = static_cast<int>(p[k]) + 1;
  }
  return perm;
}

using test::inverse_permutation;

// The supernodal structure by brute force (support/brute_force_symbolic.h), with the
// entry map's view of it.
struct Supernodal : test::BruteSymbolic {
  EntryMapSymbolic view() const {
    EntryMapSymbolic s;
    s.nsuper = nsuper;
    s.xsuper = xsuper;
    s.xlindx = xlindx;
    s.lindx = lindx;
    s.xlnz = xlnz;
    s.xunz = xunz;
    return s;
  }
  Index lnz_length() const { return xlnz.back() - 1; }
  Index unz_length() const { return xunz.back() - 1; }
};

Supernodal brute_symbolic(const Lists& graph, const std::vector<int>& perm, int maxsup) {
  return Supernodal{test::brute_force_symbolic(graph, perm, maxsup)};
}

// The same structure from the library's symbolic factorization, so that the map is also
// checked on what the analysis really produces; the map reads it through
// entry_map_symbolic(view).
Supernodal library_symbolic(const Lists& graph, const std::vector<int>& perm, int maxsup, bool lu) {
  std::vector<int> xadj, adjncy;
  to_xadj(graph, xadj, adjncy, 1);
  SymbolicOptions options;
  options.maxsup = maxsup;
  options.symmetric_storage = !lu;
  SymbolicFactor f;
  EXPECT_EQ(symbolic_factorize(static_cast<int>(graph.size()), xadj, adjncy, perm, options, f), kSymbolicOk);
  Supernodal s;
  s.n = f.n;
  s.nsuper = f.nsuper;
  s.xsuper = f.xsuper;
  s.snode = f.snode;
  s.lindx = f.lindx;
  s.xlindx = f.xlindx;
  s.xlnz = f.xlnz;
  s.xunz = f.xunz;
  const EntryMapSymbolic v = entry_map_symbolic(f.view());
  EXPECT_EQ(v.nsuper, s.nsuper);
  EXPECT_TRUE(std::equal(v.lindx.begin(), v.lindx.end(), s.lindx.begin(), s.lindx.end()));
  return s;
}

// A symmetric matrix given by its upper triangle: a grid Laplacian pattern (5-point).
CsrMatrix grid_upper(int nx, int ny, bool drop_some_diagonals = false) {
  CsrMatrix a;
  a.n = nx * ny;
  a.ia.push_back(1);
  for (int y = 0; y < ny; ++y)
    for (int x = 0; x < nx; ++x) {
      const int v = x + nx * y + 1;
      if (!(drop_some_diagonals && v % 3 == 0)) a.ja.push_back(v);
      if (x + 1 < nx) a.ja.push_back(v + 1);
      if (y + 1 < ny) a.ja.push_back(v + nx);
      a.ia.push_back(static_cast<int>(a.ja.size()) + 1);
    }
  a.values.assign(a.ja.size(), 1.0);
  return a;
}

// ---------------------------------------------------------------------------------------
// Row sorting.

TEST(EntryMapSort, ThresholdsFollowTheBreakEven) {
  const std::vector<std::pair<int, int>> table = {{10, 5},         {100, 40},        {1000, 260},
                                                  {10000, 2095},   {100000, 16775},  {1000000, 134216},
                                                  {1, 0}};
  for (auto [n, R] : table) {
    const SortThresholds t = entry_map_sort_thresholds(n);
    EXPECT_EQ(t.comparison_limit, R) << "n = " << n;
    EXPECT_EQ(t.clear_limit, n / 4) << "n = " << n;
  }
  EXPECT_EQ(entry_map_sort_thresholds(0).comparison_limit, 0);
  EXPECT_EQ(entry_map_sort_thresholds(-5).comparison_limit, 0);
}

TEST(EntryMapSort, MergeSortCarriesTheCompanion) {
  std::vector<int> keys = {5, 3, 2, 1, 4}, comp = {1, 2, 3, 4, 5}, wk(5), wc(5);
  kgiqsort_vandrix_(5, keys.data(), comp.data(), wk.data(), wc.data());
  EXPECT_EQ(keys, (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(comp, (std::vector<int>{4, 3, 2, 5, 1}));
}

TEST(EntryMapSort, MergeSortSortsEveryLength) {
  std::mt19937 rng(3);
  for (int m = 0; m <= 70; ++m) {
    for (int trial = 0; trial < 5; ++trial) {
      std::vector<int> keys(static_cast<std::size_t>(m));
      std::iota(keys.begin(), keys.end(), 10);
      if (trial == 1) std::reverse(keys.begin(), keys.end());
      if (trial >= 2) std::shuffle(keys.begin(), keys.end(), rng);
      std::vector<int> comp(keys.begin(), keys.end());
      for (int& c : comp) c = -c;
      std::vector<int> wk(static_cast<std::size_t>(m) + 1), wc(static_cast<std::size_t>(m) + 1);
      kgiqsort_vandrix_(m, keys.data(), comp.data(), wk.data(), wc.data());
      ASSERT_TRUE(std::is_sorted(keys.begin(), keys.end())) << "m = " << m;
      for (int k = 0; k < m; ++k) ASSERT_EQ(comp[k], -keys[k]);
    }
  }
}

TEST(EntryMapSort, MergeKeepsOrderedEndsAndTakesLeftOnTies) {
  // Runs (1 4 6 9) and (2 6 7 12): 1 and 12 stay, ties take the left 6 first.
  std::vector<int> keys = {1, 4, 6, 9, 2, 6, 7, 12}, comp = {0, 1, 2, 3, 4, 5, 6, 7}, wk(8, -1), wc(8, -1);
  kgjmerge_(4, 4, keys.data(), comp.data(), wk.data(), wc.data());
  EXPECT_EQ(keys, (std::vector<int>{1, 2, 4, 6, 6, 7, 9, 12}));
  EXPECT_EQ(comp, (std::vector<int>{0, 4, 1, 2, 5, 6, 3, 7}));
  // Already ordered runs are left alone without touching the works.
  std::vector<int> k2 = {1, 2, 3, 4}, c2 = {9, 8, 7, 6}, w2(4, -1), v2(4, -1);
  kgjmerge_(2, 2, k2.data(), c2.data(), w2.data(), v2.data());
  EXPECT_EQ(c2, (std::vector<int>{9, 8, 7, 6}));
  EXPECT_EQ(w2, (std::vector<int>(4, -1)));
}

TEST(EntryMapSort, RowSortByEveryRule) {
  // n = 100: R = 40. Lengths below R sort by comparison, R..n-1 by a scan, n by placement.
  const int n = 100;
  const int R = entry_map_sort_thresholds(n).comparison_limit;
  std::mt19937 rng(11);
  std::vector<int> marker(n, 0), wk(n), wv(n);
  for (int length : {0, 1, 2, 7, R - 1, R, 60, n - 1, n}) {
    std::vector<int> all(n);
    std::iota(all.begin(), all.end(), 1);
    std::shuffle(all.begin(), all.end(), rng);
    std::vector<int> cols(all.begin(), all.begin() + length), comp(cols);
    for (int& c : comp) c *= 3;
    ipermuted_row_vandrix_(length, n, R, cols.data(), comp.data(), wk.data(), wv.data(), marker.data());
    EXPECT_TRUE(std::is_sorted(cols.begin(), cols.end())) << length;
    for (int k = 0; k < length; ++k) EXPECT_EQ(comp[k], 3 * cols[k]);
    EXPECT_EQ(std::count(marker.begin(), marker.end(), 0), n) << "the marker is clear after every row";
  }
}

TEST(EntryMapTranspose, SwapsMirroredValuesAndRejectsAsymmetry) {
  // Pattern of a 3x3 arrow: rows (1: 1 2 3), (2: 1 2), (3: 1 3). Value 10 i + j at (i, j).
  std::vector<Index> start = {1, 4, 6, 8};
  std::vector<int> cols = {1, 2, 3, 1, 2, 1, 3};
  std::vector<int> vals = {11, 12, 13, 21, 22, 31, 33};
  std::vector<Index> cursor(4);
  ASSERT_TRUE(kgtransp_str_ia_vandrix_(3, start.data(), cols.data(), vals.data(), cursor.data()));
  EXPECT_EQ(vals, (std::vector<int>{11, 21, 31, 12, 22, 13, 33}));
  // Row 3 lacks column 2 while row 2 holds (2, 3).
  std::vector<Index> s2 = {1, 3, 5, 6};
  std::vector<int> c2 = {1, 2, 2, 3, 3}, v2 = {1, 2, 3, 4, 5};
  EXPECT_FALSE(kgtransp_str_ia_vandrix_(3, s2.data(), c2.data(), v2.data(), cursor.data()));
  // Row 2 holds (2, 1) but row 1 lacks (1, 2).
  std::vector<Index> s3 = {1, 2, 4};
  std::vector<int> c3 = {1, 1, 2}, v3 = {1, 2, 3};
  EXPECT_FALSE(kgtransp_str_ia_vandrix_(2, s3.data(), c3.data(), v3.data(), cursor.data()));
}

// ---------------------------------------------------------------------------------------
// Symmetric-storage kinds.

struct SymmetricMap {
  std::vector<int> map_ptr, map_entry, map_row;
  std::vector<Index> map_pos;
  int code = 0;
};

SymmetricMap run_symmetric(const CsrMatrix& a, const std::vector<int>& perm, const std::vector<int>& invp,
                           const Supernodal& s, bool scaling = true) {
  SymmetricMap m;
  const auto nnz = static_cast<std::size_t>(a.nnz());
  m.map_ptr.assign(static_cast<std::size_t>(a.n) + 1, -7);
  m.map_pos.assign(nnz, 0);
  m.map_entry.assign(nnz, 0);
  m.map_row.assign(scaling ? nnz : 0, 0);
  SymmetricMapContext c;
  c.n = a.n;
  c.ia = a.ia.data();
  c.ja = a.ja.data();
  c.perm = perm;
  c.invp = invp;
  c.symbolic = s.view();
  c.scaling = scaling;
  c.map_ptr = m.map_ptr;
  c.map_pos = m.map_pos;
  c.map_entry = m.map_entry;
  c.map_row = m.map_row;
  m.code = invs_perm_mod_vandrix_(c);
  return m;
}

// Scatters a Hermitian matrix given by its upper triangle (entry e has the value
// (e, e/2 + 1)) through the map and checks every position of every supernodal block against
// the lower triangle of P A P^T.
void check_symmetric_rebuild(const CsrMatrix& a, const std::vector<int>& perm, int maxsup, bool library = false) {
  const int n = a.n;
  const std::vector<int> invp = inverse_permutation(perm);
  const Lists graph = lists_of_pattern(n, entries_of(a));
  const Supernodal s = library ? library_symbolic(graph, perm, maxsup, false) : brute_symbolic(graph, perm, maxsup);
  const SymmetricMap m = run_symmetric(a, perm, invp, s);
  ASSERT_EQ(m.code, kEntryMapOk);

  auto value = [](int e) { return std::complex<double>(e, 0.5 * e + 1.0); };
  // The expected lower triangle of M = P A P^T and the row of every entry's slot.
  std::map<std::pair<int, int>, std::complex<double>> lower;
  std::vector<int> slot_row(static_cast<std::size_t>(a.nnz()) + 1);
  for (int o = 1; o <= n; ++o)
    for (int e = a.ia[o - 1]; e < a.ia[o]; ++e) {
      const int r = invp[o - 1], c = invp[a.ja[e - 1] - 1];
      if (r >= c) {
        lower[{r, c}] = value(e);
        slot_row[e] = r;
      } else {
        lower[{c, r}] = std::conj(value(e));
        slot_row[e] = c;
      }
    }

  std::vector<std::complex<double>> lnz(static_cast<std::size_t>(s.lnz_length()) + 1);
  std::vector<int> seen(static_cast<std::size_t>(a.nnz()) + 1, 0);
  ASSERT_EQ(m.map_ptr[0], 1);
  ASSERT_EQ(m.map_ptr[n], a.nnz() + 1);
  for (int t = 1; t <= n; ++t) {
    ASSERT_LE(m.map_ptr[t - 1], m.map_ptr[t]);
    Index previous = 0;
    for (int q = m.map_ptr[t - 1]; q < m.map_ptr[t]; ++q) {
      const Index pos = m.map_pos[q - 1];
      const int e = m.map_entry[q - 1];
      ASSERT_TRUE(e >= 1 && e <= a.nnz());
      ++seen[e];
      const Index at = pos > 0 ? pos : -pos;
      ASSERT_GT(at, previous) << "rows increase within a column";
      ASSERT_GE(at, s.xlnz[t - 1]);
      ASSERT_LT(at, s.xlnz[t]);
      previous = at;
      EXPECT_EQ(lnz[at], std::complex<double>(0.0)) << "one slot per position";
      lnz[at] = pos > 0 ? value(e) : std::conj(value(e));
      EXPECT_EQ(m.map_row[q - 1], perm[slot_row[e] - 1]);
    }
  }
  for (int e = 1; e <= a.nnz(); ++e) ASSERT_EQ(seen[e], 1) << "entry " << e;
  // Read every block back.
  for (int J = 1; J <= s.nsuper; ++J)
    for (int t = s.xsuper[J - 1]; t < s.xsuper[J]; ++t)
      for (Index q = s.xlindx[J - 1]; q < s.xlindx[J]; ++q) {
        const int r = s.lindx[q - 1];
        const auto got = lnz[s.xlnz[t - 1] + (q - s.xlindx[J - 1])];
        auto it = lower.find({r, t});
        const auto want = r >= t && it != lower.end() ? it->second : std::complex<double>(0.0);
        ASSERT_EQ(got, want) << "L(" << r << ", " << t << ")";
      }
}

struct SymmetricCase {
  std::string matrix;  // a matrix of the collection, or "grid" / "grid-no-diag"
  Order order;
  int maxsup;
};

class EntryMapSymmetric : public ::testing::TestWithParam<SymmetricCase> {};

TEST_P(EntryMapSymmetric, ScatterRebuildsPermutedMatrix) {
  const SymmetricCase& p = GetParam();
  CsrMatrix a;
  if (p.matrix == "grid")
    a = grid_upper(13, 9);
  else if (p.matrix == "grid-no-diag")
    a = grid_upper(8, 7, true);
  else
    a = test::read_matrix_market(test::matrix_path(p.matrix + ".mtx"), true);
  const Lists graph = lists_of_pattern(a.n, entries_of(a));
  check_symmetric_rebuild(a, ordering(graph, p.order), p.maxsup);
}

INSTANTIATE_TEST_SUITE_P(
    Matrices, EntryMapSymmetric,
    ::testing::Values(SymmetricCase{"grid", Order::identity, 128}, SymmetricCase{"grid", Order::metis, 4},
                      SymmetricCase{"grid", Order::shuffle, 128}, SymmetricCase{"grid-no-diag", Order::amd, 128},
                      SymmetricCase{"bcsstk01", Order::amd, 128}, SymmetricCase{"494_bus", Order::metis, 128},
                      SymmetricCase{"nos6", Order::amd, 2}, SymmetricCase{"sqd_qpcblend_2x2_it0", Order::metis, 128},
                      SymmetricCase{"c30up", Order::reverse, 128}, SymmetricCase{"qc324", Order::amd, 128},
                      SymmetricCase{"bcsstk16", Order::metis, 128}),
                         case_name<SymmetricCase>);

TEST(EntryMapSymmetricEdge, SingleEquationAndDiagonalMatrix) {
  // n = 1.
  CsrMatrix one;
  one.n = 1;
  one.ia = {1, 2};
  one.ja = {1};
  check_symmetric_rebuild(one, {1}, 128);
  // A diagonal matrix: one positive slot per column at the diagonal position.
  CsrMatrix d;
  d.n = 6;
  for (int i = 1; i <= 6; ++i) {
    d.ia.push_back(i);
    d.ja.push_back(i);
  }
  d.ia.push_back(7);
  const std::vector<int> perm = {3, 1, 6, 2, 5, 4};
  const Supernodal s = brute_symbolic(lists_of_pattern(6, entries_of(d)), perm, 128);
  const SymmetricMap m = run_symmetric(d, perm, inverse_permutation(perm), s);
  ASSERT_EQ(m.code, kEntryMapOk);
  for (int t = 1; t <= 6; ++t) {
    ASSERT_EQ(m.map_ptr[t] - m.map_ptr[t - 1], 1);
    EXPECT_EQ(m.map_pos[t - 1], s.xlnz[t - 1]);
    EXPECT_EQ(m.map_entry[t - 1], perm[t - 1]);
  }
}

TEST(EntryMapSymmetricEdge, SignFollowsTheNewOrder) {
  // 2x2 with one off-diagonal entry stored at (1, 2) (entry 2).
  CsrMatrix a;
  a.n = 2;
  a.ia = {1, 3, 4};
  a.ja = {1, 2, 2};
  const Lists g = lists_of_pattern(2, entries_of(a));
  for (const auto& perm : {std::vector<int>{1, 2}, std::vector<int>{2, 1}}) {
    const Supernodal s = brute_symbolic(g, perm, 128);
    const SymmetricMap m = run_symmetric(a, perm, inverse_permutation(perm), s, false);
    ASSERT_EQ(m.code, kEntryMapOk);
    ASSERT_EQ(m.map_ptr, (std::vector<int>{1, 3, 4}));  // column 1: diagonal and (2, 1)
    EXPECT_EQ(m.map_entry[1], 2);
    // Identity: invp(1) = 1 < invp(2) = 2, the slot in column 1 takes the transpose.
    // Reversed: invp(1) = 2 > invp(2) = 1, the stored entry itself.
    if (perm[0] == 1) {
      EXPECT_LT(m.map_pos[1], 0);
    } else {
      EXPECT_GT(m.map_pos[1], 0);
    }
  }
}

TEST(EntryMapSymmetricEdge, BadInputIsRefused) {
  const CsrMatrix a = grid_upper(4, 4);
  const Lists g = lists_of_pattern(a.n, entries_of(a));
  const std::vector<int> perm = ordering(g, Order::amd), invp = inverse_permutation(perm);
  const Supernodal s = brute_symbolic(g, perm, 128);
  // Lower entry, unsorted row, column out of range.
  for (int variant = 0; variant < 3; ++variant) {
    CsrMatrix b = a;
    if (variant == 0) b.ja[b.ia[5] - 1] = 1;                        // row 6 starts at column 1
    if (variant == 1) std::swap(b.ja[0], b.ja[1]);                 // row 1 out of order
    if (variant == 2) b.ja[b.ia[1] - 2] = 99;                      // column 99 in row 1
    EXPECT_EQ(run_symmetric(b, perm, invp, s).code, kEntryMapInvalidPattern) << variant;
  }
  // perm and invp that do not match.
  std::vector<int> bad_invp = invp;
  std::swap(bad_invp[0], bad_invp[1]);
  EXPECT_EQ(run_symmetric(a, perm, bad_invp, s).code, kEntryMapInvalidArgument);
  // A symbolic factor that lacks a row: the first supernode with off-diagonal rows loses its
  // last one (its block shrinks by one row in every column).
  Supernodal t = s;
  for (int J = 1; J <= t.nsuper; ++J) {
    if (t.xlindx[J] - t.xlindx[J - 1] > t.xsuper[J] - t.xsuper[J - 1]) {
      t.lindx.erase(t.lindx.begin() + (t.xlindx[J] - 2));
      for (int K = J + 1; K <= t.nsuper + 1; ++K) --t.xlindx[K - 1];
      break;
    }
  }
  EXPECT_EQ(run_symmetric(a, perm, invp, t).code, kEntryMapNotCovered);
  // Short outputs.
  SymmetricMapContext c;
  c.n = a.n;
  c.ia = a.ia.data();
  c.ja = a.ja.data();
  c.perm = perm;
  c.invp = invp;
  c.symbolic = s.view();
  std::vector<int> ptr(static_cast<std::size_t>(a.n)), entry(a.ja.size());
  std::vector<Index> pos(a.ja.size());
  c.map_ptr = ptr;
  c.map_pos = pos;
  c.map_entry = entry;
  EXPECT_EQ(invs_perm_mod_vandrix_(c), kEntryMapInvalidArgument);
  c.ia = nullptr;
  EXPECT_EQ(invs_perm_mod_vandrix_(c), kEntryMapInvalidArgument);
}

// The map as the rows sorted one by one give it: the rows of the permuted upper triangle
// gathered in input order, each sorted by ipermuted_row_vandrix_ (merge sort, scan or
// placement by its length), then the slots column by column through the offsets of every
// supernode's row list.
SymmetricMap per_row_sorted_map(const CsrMatrix& a, const std::vector<int>& perm, const std::vector<int>& invp,
                                const Supernodal& s) {
  const int n = a.n;
  SymmetricMap m;
  std::vector<std::vector<int>> columns(static_cast<std::size_t>(n)), entries(static_cast<std::size_t>(n));
  for (int o = 1; o <= n; ++o)
    for (int e = a.ia[o - 1]; e < a.ia[o]; ++e) {
      const int x = invp[o - 1], y = invp[a.ja[e - 1] - 1];
      columns[std::min(x, y) - 1].push_back(std::max(x, y));
      entries[std::min(x, y) - 1].push_back(x < y ? -e : e);
    }
  const int R = entry_map_sort_thresholds(n).comparison_limit;
  std::vector<int> marker(n, 0), wk(n), wv(n), offset(n, -1);
  m.map_ptr.push_back(1);
  for (int J = 1; J <= s.nsuper; ++J) {
    for (Index q = s.xlindx[J - 1]; q < s.xlindx[J]; ++q) offset[s.lindx[q - 1] - 1] = static_cast<int>(q - s.xlindx[J - 1]);
    const Index nr = s.xlindx[J] - s.xlindx[J - 1];
    for (int t = s.xsuper[J - 1]; t < s.xsuper[J]; ++t) {
      std::vector<int>& c = columns[t - 1];
      std::vector<int>& v = entries[t - 1];
      ipermuted_row_vandrix_(static_cast<int>(c.size()), n, R, c.data(), v.data(), wk.data(), wv.data(), marker.data());
      const Index base = s.xlnz[s.xsuper[J - 1] - 1] + nr * (t - s.xsuper[J - 1]);
      for (std::size_t k = 0; k < c.size(); ++k) {
        const Index position = base + offset[c[k] - 1];
        m.map_pos.push_back(v[k] > 0 ? position : -position);
        m.map_entry.push_back(v[k] > 0 ? v[k] : -v[k]);
        m.map_row.push_back(perm[c[k] - 1]);
      }
      m.map_ptr.push_back(static_cast<int>(m.map_entry.size()) + 1);
    }
  }
  return m;
}

// The map built by the two counting passes is the one of the per-row sort, array for array,
// on matrices whose permuted rows take every sorting rule: short rows, rows longer than the
// merge-sort limit R (sorted by a scan) and a row that holds every column (placement).
TEST(EntryMapSymmetricReference, EqualsThePerRowSort) {
  // n = 400 (R = 130): vertex 1 couples to every vertex, vertex 2 to every third, the rest
  // a path; ordered with the dense vertices first (their rows stay long) and shuffled.
  const int n = 400;
  CsrMatrix arrow;
  arrow.n = n;
  arrow.ia.push_back(1);
  for (int i = 1; i <= n; ++i) {
    for (int j = i; j <= n; ++j)
      if (i == 1 || j == i || (i == 2 && j % 3 == 0 && j > 2) || j == i + 1) arrow.ja.push_back(j);
    arrow.ia.push_back(static_cast<int>(arrow.ja.size()) + 1);
  }
  ASSERT_EQ(entry_map_sort_thresholds(n).comparison_limit, 130);  // row 2 (134 entries) is scanned
  std::vector<int> dense_first(static_cast<std::size_t>(n));
  std::iota(dense_first.begin(), dense_first.end(), 1);
  std::shuffle(dense_first.begin() + 2, dense_first.end(), std::mt19937(5));
  struct Run {
    CsrMatrix a;
    std::vector<int> perm;
  };
  std::vector<Run> runs;
  runs.push_back({arrow, dense_first});
  {
    std::vector<int> identity(static_cast<std::size_t>(n));
    std::iota(identity.begin(), identity.end(), 1);
    runs.push_back({arrow, identity});
  }
  for (const char* name : {"bcsstk16", "nos6"}) {
    CsrMatrix a = test::read_matrix_market(test::matrix_path(std::string(name) + ".mtx"), true);
    const Lists g = lists_of_pattern(a.n, entries_of(a));
    runs.push_back({a, ordering(g, Order::metis)});
    runs.push_back({a, ordering(g, Order::shuffle)});
  }
  for (std::size_t k = 0; k < runs.size(); ++k) {
    SCOPED_TRACE(k);
    const CsrMatrix& a = runs[k].a;
    const std::vector<int>& perm = runs[k].perm;
    const std::vector<int> invp = inverse_permutation(perm);
    const Supernodal s = library_symbolic(lists_of_pattern(a.n, entries_of(a)), perm, 128, false);
    const SymmetricMap got = run_symmetric(a, perm, invp, s);
    ASSERT_EQ(got.code, kEntryMapOk);
    const SymmetricMap want = per_row_sorted_map(a, perm, invp, s);
    EXPECT_EQ(got.map_ptr, want.map_ptr);
    EXPECT_EQ(got.map_pos, want.map_pos);
    EXPECT_EQ(got.map_entry, want.map_entry);
    EXPECT_EQ(got.map_row, want.map_row);
  }
}

// ---------------------------------------------------------------------------------------
// LU kinds.

struct LuCase {
  std::string matrix;  // a matrix of the collection or "grid"
  int mtype;
  bool matching;       // a non-identity matching permutation (kind 11 only)
  Order order;
  int maxsup;
};

struct LuMap {
  std::vector<int> l_map_ptr, u_map_ptr, map_entry, map_row;
  std::vector<Index> positions;
  LuMapContext ctx;
  int code = 0;
};

// A full matrix whose rows are those of a 2D grid operator (structurally symmetric).
CsrMatrix grid_full(int nx, int ny) {
  const CsrMatrix u = grid_upper(nx, ny);
  std::vector<std::set<int>> rows(static_cast<std::size_t>(u.n));
  for (auto [i, j] : entries_of(u)) {
    rows[i - 1].insert(j);
    rows[j - 1].insert(i);
  }
  CsrMatrix a;
  a.n = u.n;
  a.ia.push_back(1);
  for (const auto& r : rows) {
    a.ja.insert(a.ja.end(), r.begin(), r.end());
    a.ia.push_back(static_cast<int>(a.ja.size()) + 1);
  }
  return a;
}

void check_lu_rebuild(const LuCase& p, bool library = false) {
  const CsrMatrix a = p.matrix == "grid" ? grid_full(11, 7) : test::read_matrix_market(test::matrix_path(p.matrix + ".mtx"), false);
  const int n = a.n;
  // B = A with its rows in the order of the matching: row i of B is row mperm(i) of A.
  std::vector<int> mperm(static_cast<std::size_t>(n));
  std::iota(mperm.begin(), mperm.end(), 1);
  if (p.matching) std::shuffle(mperm.begin(), mperm.end(), std::mt19937(5));
  const std::vector<int> minv = inverse_permutation(mperm);
  std::vector<std::pair<int, int>> b_entries;  // (row of B, column) per entry of A
  std::vector<int> entry_row(static_cast<std::size_t>(a.nnz()) + 1);
  for (int o = 1; o <= n; ++o)
    for (int e = a.ia[o - 1]; e < a.ia[o]; ++e) {
      b_entries.emplace_back(minv[o - 1], a.ja[e - 1]);
      entry_row[e] = o;
    }
  const Lists graph = lists_of_pattern(n, b_entries);
  std::vector<int> xadj, adjncy;
  to_xadj(graph, xadj, adjncy, 1);
  const std::vector<int> perm = ordering(graph, p.order), invp = inverse_permutation(perm);
  const Supernodal s = library ? library_symbolic(graph, perm, p.maxsup, true) : brute_symbolic(graph, perm, p.maxsup);

  const auto nnz = static_cast<std::size_t>(a.nnz());
  std::vector<int> l_map_ptr(static_cast<std::size_t>(n) + 1), u_map_ptr(static_cast<std::size_t>(n) + 1);
  std::vector<int> map_entry(nnz), map_row(nnz);
  std::vector<Index> positions(nnz);
  LuMapContext c;
  c.n = n;
  c.kind = vdx::core::MatrixKind::decode(p.mtype).value();
  c.ia = a.ia.data();
  c.ja = a.ja.data();
  c.perm = perm;
  c.invp = invp;
  c.xadj = xadj;
  c.adjncy = adjncy;
  if (p.matching) c.matching_perm = mperm;
  c.symbolic = s.view();
  c.scaling = true;
  c.l_map_ptr = l_map_ptr;
  c.u_map_ptr = u_map_ptr;
  c.positions = positions;
  c.map_entry = map_entry;
  c.map_row = map_row;
  ASSERT_EQ(inv_perm_mod_mod_vandrix_(c), kEntryMapOk);
  ASSERT_EQ(c.l_count + c.u_count, a.nnz());
  EXPECT_EQ(c.l_count_even, (c.l_count + 1) / 2 * 2);
  const bool symmetric_full = a.nnz() == n + static_cast<int>(adjncy.size());
  EXPECT_EQ(c.pattern_rows, p.matching || !symmetric_full);

  // M = P B P^T: M(invp(i), invp(j)) = B(i, j) = a(e), entry e of A at (mperm(i), j).
  std::map<std::pair<int, int>, int> M;
  for (int o = 1; o <= n; ++o)
    for (int e = a.ia[o - 1]; e < a.ia[o]; ++e) M[{invp[minv[o - 1] - 1], invp[a.ja[e - 1] - 1]}] = e;
  auto at = [&](int r, int col) {
    auto it = M.find({r, col});
    return it == M.end() ? 0 : it->second;
  };

  std::vector<int> lnz(static_cast<std::size_t>(s.lnz_length()) + 1, 0), unz(static_cast<std::size_t>(s.unz_length()) + 2, 0);
  std::vector<int> seen(nnz + 1, 0);
  ASSERT_EQ(l_map_ptr[0], 1);
  ASSERT_EQ(l_map_ptr[n], c.l_count + 1);
  ASSERT_EQ(u_map_ptr[0], 1);
  ASSERT_EQ(u_map_ptr[n], c.u_count + 1);
  for (int i = 1; i <= n; ++i) {
    ASSERT_LE(l_map_ptr[i - 1], l_map_ptr[i]);
    for (int q = l_map_ptr[i - 1]; q < l_map_ptr[i]; ++q) {
      const Index pos = c.map_pos()[q - 1];
      const int e = map_entry[q - 1];
      ASSERT_GE(pos, s.xlnz[i - 1]);
      ASSERT_LT(pos, s.xlnz[i]);
      ASSERT_EQ(lnz[pos], 0);
      lnz[pos] = e;
      ++seen[e];
      EXPECT_EQ(map_row[q - 1], entry_row[e]);
    }
    ASSERT_LE(u_map_ptr[i - 1], u_map_ptr[i]);
    for (int q = u_map_ptr[i - 1]; q < u_map_ptr[i]; ++q) {
      const Index pos = c.u_map_pos()[q - 1];
      const int e = map_entry[c.l_count + q - 1];
      ASSERT_GE(pos, s.xunz[i - 1]);
      ASSERT_LT(pos, s.xunz[i]);
      ASSERT_EQ(unz[pos], 0);
      unz[pos] = e;
      ++seen[e];
      EXPECT_EQ(map_row[c.l_count + q - 1], entry_row[e]);
    }
  }
  for (std::size_t e = 1; e <= nnz; ++e) ASSERT_EQ(seen[e], 1) << "entry " << e;
  // Read every block back: the nr x nc block of lnz (column i, every row of J's list) and the
  // (nr - nc) x nc block of unz (row i, every off-diagonal row t).
  for (int J = 1; J <= s.nsuper; ++J) {
    const int f = s.xsuper[J - 1], nc = s.xsuper[J] - f;
    for (int i = f; i < s.xsuper[J]; ++i)
      for (Index q = s.xlindx[J - 1]; q < s.xlindx[J]; ++q) {
        const int r = s.lindx[q - 1];
        const Index off = q - s.xlindx[J - 1];
        ASSERT_EQ(lnz[s.xlnz[i - 1] + off], at(r, i)) << "L(" << r << ", " << i << ")";
        if (off >= nc) {
          ASSERT_EQ(unz[s.xunz[i - 1] + off - nc], at(i, r)) << "U(" << i << ", " << r << ")";
        }
      }
  }
}

class EntryMapLu : public ::testing::TestWithParam<LuCase> {};

TEST_P(EntryMapLu, ScatterRebuildsPermutedMatrix) { check_lu_rebuild(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Matrices, EntryMapLu,
    ::testing::Values(
        // Kind 1: structurally symmetric patterns (A's own rows), and an unsymmetric pattern,
        // which is loaded through the rows of the analysis graph.
        LuCase{"grid", 1, false, Order::metis, 128}, LuCase{"cage5", 1, false, Order::amd, 128},
        LuCase{"pde900", 1, false, Order::metis, 3}, LuCase{"west0479", 1, false, Order::amd, 128},
        // Kind 11 with the identity matching and with a non-identity one.
        LuCase{"grid", 11, false, Order::amd, 128}, LuCase{"grid", 11, true, Order::metis, 128},
        LuCase{"pores_1", 11, false, Order::identity, 128}, LuCase{"pores_1", 11, true, Order::amd, 128},
        LuCase{"fs_183_1", 11, true, Order::metis, 128}, LuCase{"impcol_a", 11, false, Order::amd, 4},
        LuCase{"west0479", 11, true, Order::amd, 128}, LuCase{"utm300", 11, false, Order::metis, 128},
        LuCase{"bp_1200", 11, true, Order::metis, 128}, LuCase{"watt_2", 11, true, Order::amd, 128},
        // Kind 13 reads the matching as kind 11 does; kind 3 ignores it.
        LuCase{"w156", 13, true, Order::amd, 128}, LuCase{"arrowc", 3, false, Order::reverse, 128}),
                         case_name<LuCase>);

TEST(EntryMapWithSymbolicFactorization, MapsFitTheLibraryStructure) {
  for (const char* name : {"bcsstk01", "sqd_qpcblend_2x2_it0"}) {
    const CsrMatrix a = test::read_matrix_market(test::matrix_path(std::string(name) + ".mtx"), true);
    check_symmetric_rebuild(a, ordering(lists_of_pattern(a.n, entries_of(a)), Order::amd), 8, true);
  }
  check_lu_rebuild(LuCase{"west0479", 11, true, Order::metis, 16}, true);
  check_lu_rebuild(LuCase{"pde900", 1, false, Order::amd, 128}, true);
}

TEST(EntryMapLuEdge, BadInputIsRefused) {
  const CsrMatrix a = grid_full(4, 3);
  const int n = a.n;
  const Lists graph = lists_of_pattern(n, entries_of(a));
  std::vector<int> xadj, adjncy;
  to_xadj(graph, xadj, adjncy, 1);
  const std::vector<int> perm = ordering(graph, Order::amd), invp = inverse_permutation(perm);
  const Supernodal s = brute_symbolic(graph, perm, 128);
  const auto nnz = static_cast<std::size_t>(a.nnz());
  std::vector<int> lp(static_cast<std::size_t>(n) + 1), up(static_cast<std::size_t>(n) + 1), entry(nnz);
  std::vector<Index> pos(nnz);
  auto run = [&](const CsrMatrix& b, std::span<const int> x, std::span<const int> adj, std::span<const int> mp,
                 int mtype) {
    LuMapContext c;
    c.n = n;
    c.kind = vdx::core::MatrixKind::decode(mtype).value();
    c.ia = b.ia.data();
    c.ja = b.ja.data();
    c.perm = perm;
    c.invp = invp;
    c.xadj = x;
    c.adjncy = adj;
    c.matching_perm = mp;
    c.symbolic = s.view();
    c.l_map_ptr = lp;
    c.u_map_ptr = up;
    c.positions = pos;
    c.map_entry = entry;
    return inv_perm_mod_mod_vandrix_(c);
  };
  EXPECT_EQ(run(a, xadj, adjncy, {}, 11), kEntryMapOk);
  EXPECT_EQ(run(a, xadj, adjncy, {}, 2), kEntryMapInvalidArgument);  // not an LU kind
  // A matching permutation that is not a bijection.
  std::vector<int> mp(static_cast<std::size_t>(n), 1);
  EXPECT_EQ(run(a, xadj, adjncy, mp, 11), kEntryMapInvalidArgument);
  // A graph that misses an edge of A: A's row leaves the pattern of the analysis.
  Lists g2 = graph;
  const int v = 1, w = g2[0].front();
  g2[v - 1].erase(g2[v - 1].begin());
  g2[w - 1].erase(std::find(g2[w - 1].begin(), g2[w - 1].end(), v));
  std::vector<int> x2, a2;
  to_xadj(g2, x2, a2, 1);
  EXPECT_EQ(run(a, x2, a2, {}, 11), kEntryMapNotCovered);
  // A graph with a self loop and one with a repeated neighbour.
  Lists g3 = graph;
  g3[0].push_back(1);
  to_xadj(g3, x2, a2, 1);
  EXPECT_EQ(run(a, x2, a2, {}, 1), kEntryMapInvalidArgument);
  // Out-of-range neighbour.
  std::vector<int> a4 = adjncy;
  a4[0] = n + 1;
  EXPECT_EQ(run(a, xadj, a4, {}, 1), kEntryMapInvalidArgument);
  // Columns out of order in the matrix.
  CsrMatrix b = a;
  std::swap(b.ja[0], b.ja[1]);
  EXPECT_EQ(run(b, xadj, adjncy, {}, 11), kEntryMapInvalidPattern);
}

}  // namespace
}  // namespace vdx::analysis
