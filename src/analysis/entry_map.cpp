// The map from input entries to factor positions (see entry_map.h).
#include "analysis/entry_map.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace vdx::analysis {

namespace {

using Index = std::int64_t;

}  // namespace

// ---------------------------------------------------------------------------------------
// Row sorting.

SortThresholds entry_map_sort_thresholds(int n) noexcept {
  SortThresholds t;
  if (n <= 0) return t;
  // Break-even of the comparison sort (about 3 m ln m steps) against a scan of all columns
  // (about 5 n): shrink x by 0.8 until 3 x ln(x) + 1 <= 5 n. x = 1 always passes.
  int x = n;
  while (!(3.0 * x * std::log(static_cast<double>(x)) + 1.0 <= 5.0 * n))
    x = static_cast<int>(std::trunc(0.8f * static_cast<float>(x)));
  const float below = std::trunc(0.8f * static_cast<float>(x));
  t.comparison_limit = std::min(n, static_cast<int>(std::trunc(below / 0.8f)));
  t.clear_limit = static_cast<int>(std::trunc(0.25 * n));
  return t;
}

namespace {

inline void compare_swap(int* keys, int* companion, int a, int b) noexcept {
  if (keys[b] < keys[a]) {
    std::swap(keys[a], keys[b]);
    std::swap(companion[a], companion[b]);
  }
}

// Fixed comparison trees for 2, 3 and 4 entries.
void sort_small(int m, int* keys, int* companion) noexcept {
  switch (m) {
    case 2:
      compare_swap(keys, companion, 0, 1);
      break;
    case 3:
      compare_swap(keys, companion, 0, 1);
      compare_swap(keys, companion, 1, 2);
      compare_swap(keys, companion, 0, 1);
      break;
    case 4:
      compare_swap(keys, companion, 0, 1);
      compare_swap(keys, companion, 2, 3);
      compare_swap(keys, companion, 0, 2);
      compare_swap(keys, companion, 1, 3);
      compare_swap(keys, companion, 1, 2);
      break;
    default:
      break;
  }
}

}  // namespace

void kgjmerge_(int m1, int m2, int* keys, int* companion, int* work_keys, int* work_companion) noexcept {
  if (m1 <= 0 || m2 <= 0) return;
  int* left = keys;
  int* right = keys + m1;
  if (left[m1 - 1] <= right[0]) return;  // already in order
  // Right entries not smaller than the left run's last key stay: only right[0..e2) moves.
  const int e2 = static_cast<int>(std::lower_bound(right, right + m2, left[m1 - 1]) - right);
  // Left entries not greater than the right run's first key stay: only left[s1..m1) moves.
  const int s1 = static_cast<int>(std::upper_bound(left, left + m1, right[0]) - left);
  int i = s1, j = 0, o = 0;
  while (i < m1 && j < e2) {
    if (right[j] < left[i]) {
      work_keys[o] = right[j];
      work_companion[o++] = companion[m1 + j++];
    } else {
      work_keys[o] = left[i];
      work_companion[o++] = companion[i++];
    }
  }
  while (i < m1) {
    work_keys[o] = left[i];
    work_companion[o++] = companion[i++];
  }
  while (j < e2) {
    work_keys[o] = right[j];
    work_companion[o++] = companion[m1 + j++];
  }
  std::memcpy(keys + s1, work_keys, sizeof(int) * static_cast<std::size_t>(o));
  std::memcpy(companion + s1, work_companion, sizeof(int) * static_cast<std::size_t>(o));
}

void kgiqsort_vandrix_(int m, int* keys, int* companion, int* work_keys, int* work_companion) noexcept {
  if (m <= 1) return;
  if (m <= 4) {
    sort_small(m, keys, companion);
    return;
  }
  // Blocks of four; a last shorter block is sorted and merged into the block before it.
  const int full = m / 4, rest = m % 4;
  for (int b = 0; b < full; ++b) sort_small(4, keys + 4 * b, companion + 4 * b);
  if (rest > 0) {
    sort_small(rest, keys + 4 * full, companion + 4 * full);
    kgjmerge_(4, rest, keys + 4 * (full - 1), companion + 4 * (full - 1), work_keys, work_companion);
  }
  // Runs of width w = 4, 8, 16, ... merged pairwise from the left; a last shorter run is
  // merged with the run before it.
  for (Index w = 4; w < m; w *= 2) {
    for (Index s = 0; s + w < m; s += 2 * w) {
      const int m2 = static_cast<int>(std::min<Index>(w, m - s - w));
      kgjmerge_(static_cast<int>(w), m2, keys + s, companion + s, work_keys, work_companion);
    }
  }
}

void ipermuted_row_vandrix_(int length, int n, int R, int* columns, int* companion, int* work_keys,
                            int* work_values, int* marker) noexcept {
  if (length <= 1) return;
  if (length < R) {
    kgiqsort_vandrix_(length, columns, companion, work_keys, work_values);
    return;
  }
  if (length == n) {
    // The columns are 1..n: each entry goes to its column.
    for (int k = 0; k < length; ++k) work_values[columns[k] - 1] = companion[k];
    for (int c = 0; c < n; ++c) {
      columns[c] = c + 1;
      companion[c] = work_values[c];
    }
    return;
  }
  // Scan: mark each column with its slot, then walk 1..n, clearing the marks on the way so
  // that the marker is clear again for the next row.
  for (int k = 0; k < length; ++k) {
    marker[columns[k] - 1] = k + 1;
    work_values[k] = companion[k];
  }
  int o = 0;
  for (int c = 1; c <= n && o < length; ++c) {
    const int k = marker[c - 1];
    if (k == 0) continue;
    marker[c - 1] = 0;
    columns[o] = c;
    companion[o++] = work_values[k - 1];
  }
}

bool kgtransp_str_ia_vandrix_(int n, const std::int64_t* start, const int* columns, int* values,
                              std::int64_t* cursor) noexcept {
  if (n <= 0) return true;
  for (int i = 0; i <= n; ++i) cursor[i] = start[i];
  // Rows in increasing order: the entries (t, i') with i' < t of row t are met in increasing
  // i', so cursor(t) always points at (t, i) when row i asks for it.
  for (int i = 1; i <= n; ++i) {
    for (Index p = start[i - 1]; p < start[i]; ++p) {
      const int t = columns[p - 1];
      if (t <= i) continue;
      const Index q = cursor[t - 1];
      if (q >= start[t] || columns[q - 1] != i) return false;
      std::swap(values[p - 1], values[q - 1]);
      cursor[t - 1] = q + 1;
    }
  }
  // Every entry left of the diagonal must have been met.
  for (int t = 1; t <= n; ++t) {
    const Index q = cursor[t - 1];
    if (q < start[t] && columns[q - 1] < t) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Checks and the row positions of a supernode.

EntryMapSymbolic entry_map_symbolic(const SymbolicFactorView& f) noexcept {
  EntryMapSymbolic s;
  s.nsuper = f.nsuper;
  s.xsuper = f.xsuper;
  s.xlindx = f.xlindx;
  s.lindx = f.lindx;
  s.xlnz = f.xlnz;
  s.xunz = f.xunz;
  return s;
}

namespace {

// The CSR arrays: ia(1) = 1, non-decreasing, columns in 1..n strictly increasing, and with
// `upper` no column below the row.
int check_csr(int n, const int* ia, const int* ja, bool upper) noexcept {
  if (!ia) return kEntryMapInvalidArgument;
  if (ia[0] != 1) return kEntryMapInvalidPattern;
  for (int i = 0; i < n; ++i)
    if (ia[i + 1] < ia[i]) return kEntryMapInvalidPattern;
  if (ia[n] > 1 && !ja) return kEntryMapInvalidArgument;
  // Branch-free scans over the whole pattern, which vectorise (it is read in full either
  // way): every column in 1..n; the rows are strictly increasing when the only places where
  // a column does not exceed the one before it are the starts of rows; with `upper` a row's
  // first column bounds the rest, since they increase.
  const auto un = static_cast<unsigned>(n);
  const int nnz = ia[n] - 1;
  int bad = 0;
#pragma omp simd reduction(| : bad)
  for (int p = 0; p < nnz; ++p) bad |= static_cast<int>(static_cast<unsigned>(ja[p]) - 1u >= un);
  int descents = 0;
#pragma omp simd reduction(+ : descents)
  for (int p = 1; p < nnz; ++p) descents += static_cast<int>(ja[p] <= ja[p - 1]);
  for (int i = 1; i <= n; ++i) {
    const int begin = ia[i - 1];
    if (begin == ia[i]) continue;
    if (begin > 1) descents -= static_cast<int>(ja[begin - 1] <= ja[begin - 2]);
    if (upper) bad |= static_cast<int>(ja[begin - 1] < i);
  }
  bad |= static_cast<int>(descents != 0);
  return bad ? kEntryMapInvalidPattern : kEntryMapOk;
}

// perm and invp are inverse permutations of 1..n.
bool check_permutation(int n, std::span<const int> perm, std::span<const int> invp) noexcept {
  const auto un = static_cast<std::size_t>(n);
  if (perm.size() < un || invp.size() < un) return false;
  for (int k = 1; k <= n; ++k) {
    const int p = perm[k - 1];
    if (p < 1 || p > n || invp[p - 1] != k) return false;
  }
  return true;
}

// The symbolic arrays the maps index with: xsuper a partition of 1..n, xlindx starting at 1
// with at least nc rows per supernode, lindx long enough, xlnz (and xunz) of n + 1 entries.
// The row indices are checked when a supernode's rows are loaded.
bool check_symbolic(int n, const EntryMapSymbolic& s, bool need_xunz) noexcept {
  const int ns = s.nsuper;
  if (ns < 0 || (n > 0 && ns < 1)) return false;
  const auto us = static_cast<std::size_t>(ns);
  if (s.xsuper.size() < us + 1 || s.xlindx.size() < us + 1) return false;
  if (s.xsuper[0] != 1 || s.xsuper[us] != n + 1 || s.xlindx[0] != 1) return false;
  for (std::size_t J = 0; J < us; ++J) {
    if (s.xsuper[J + 1] <= s.xsuper[J]) return false;
    if (s.xlindx[J + 1] - s.xlindx[J] < s.xsuper[J + 1] - s.xsuper[J]) return false;
  }
  if (static_cast<Index>(s.lindx.size()) < s.xlindx[us] - 1) return false;
  const auto un = static_cast<std::size_t>(n);
  if (s.xlnz.size() < un + 1) return false;
  if (need_xunz && s.xunz.size() < un + 1) return false;
  return true;
}

// The offset of every row of one supernode within its row list, with a stamp that tells
// which supernode the offset belongs to (no clearing between supernodes).
class SupernodeRows {
 public:
  explicit SupernodeRows(int n) : offset_(static_cast<std::size_t>(n), 0), owner_(static_cast<std::size_t>(n), 0) {}

  // Loads supernode J; false when a row index lies outside 1..n.
  bool load(const EntryMapSymbolic& s, int J, int n) noexcept {
    const Index begin = s.xlindx[J - 1], end = s.xlindx[J];
    for (Index p = begin; p < end; ++p) {
      const int r = s.lindx[p - 1];
      if (r < 1 || r > n) return false;
      offset_[r - 1] = static_cast<int>(p - begin);
      owner_[r - 1] = J;
    }
    return true;
  }
  // Offset of row r in the row list of supernode J, or -1 when J has no row r.
  int offset(int J, int r) const noexcept { return owner_[r - 1] == J ? offset_[r - 1] : -1; }

 private:
  std::vector<int> offset_;
  std::vector<int> owner_;
};

// Start of column (row) j of a supernodal block: a negated out-of-core group start is 1.
inline Index block_start(std::span<const std::int64_t> x, int j) noexcept { return std::max<Index>(x[j - 1], 1); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Map of the symmetric-storage kinds.

int invs_perm_mod_vandrix_(SymmetricMapContext& c) noexcept {
  const int n = c.n;
  if (n < 0) return kEntryMapInvalidArgument;
  if (int code = check_csr(n, c.ia, c.ja, true); code != kEntryMapOk) return code;
  if (!check_permutation(n, c.perm, c.invp)) return kEntryMapInvalidArgument;
  if (!check_symbolic(n, c.symbolic, false)) return kEntryMapInvalidArgument;
  const int nnz = c.ia[n] - 1;
  const auto un = static_cast<std::size_t>(n), unnz = static_cast<std::size_t>(nnz);
  if (c.map_ptr.size() < un + 1 || c.map_pos.size() < unnz || c.map_entry.size() < unnz) return kEntryMapInvalidArgument;
  if (c.scaling && c.map_row.size() < unnz) return kEntryMapInvalidArgument;
  c.map_ptr[0] = 1;
  if (n == 0) return kEntryMapOk;

  const int* ia = c.ia;
  const int* ja = c.ja;
  std::span<const int> perm = c.perm, invp = c.invp;
  const EntryMapSymbolic& s = c.symbolic;
  try {
    // The upper triangle of the permuted matrix, row by row with columns increasing. The
    // entry e stored at (o, j) lies at row min(a, b), column max(a, b) with a = invp(o),
    // b = invp(j); it is the transposed slot (-e) when a < b, the diagonal and the entries
    // below it are +e. Two counting passes, by column and then by row in column order,
    // leave every row sorted, so no row needs a comparison sort.
    std::vector<Index> start(un + 1, 0), by_column(un + 1, 0);
    for (int o = 1; o <= n; ++o) {
      const int a = invp[o - 1];
      for (int e = ia[o - 1]; e < ia[o]; ++e) {
        const int b = invp[ja[e - 1] - 1];
        ++start[static_cast<std::size_t>(std::min(a, b))];
        ++by_column[static_cast<std::size_t>(std::max(a, b))];
      }
    }
    start[0] = 1;
    by_column[0] = 1;
    for (std::size_t k = 1; k <= un; ++k) {
      start[k] += start[k - 1];
      by_column[k] += by_column[k - 1];
    }
    // Every slot of these arrays is written once before it is read: no clearing.
    const std::unique_ptr<int[]> column_rows(new int[unnz]), column_entries(new int[unnz]);
    {
      std::vector<Index> cursor(by_column.begin(), by_column.end() - 1);
      for (int o = 1; o <= n; ++o) {
        const int a = invp[o - 1];
        for (int e = ia[o - 1]; e < ia[o]; ++e) {
          const int b = invp[ja[e - 1] - 1];
          const Index at = cursor[static_cast<std::size_t>(std::max(a, b) - 1)]++;
          column_rows[static_cast<std::size_t>(at - 1)] = std::min(a, b);
          column_entries[static_cast<std::size_t>(at - 1)] = a < b ? -e : e;
        }
      }
    }
    const std::unique_ptr<int[]> columns(new int[unnz]), entries(new int[unnz]);
    {
      std::vector<Index> cursor(start.begin(), start.end() - 1);
      for (int k = 1; k <= n; ++k)
        for (Index p = by_column[k - 1]; p < by_column[k]; ++p) {
          const int r = column_rows[static_cast<std::size_t>(p - 1)];
          const Index at = cursor[static_cast<std::size_t>(r - 1)]++;
          columns[static_cast<std::size_t>(at - 1)] = k;
          entries[static_cast<std::size_t>(at - 1)] = column_entries[static_cast<std::size_t>(p - 1)];
        }
    }

    // Slots, column by column: the entries (t, r) with r >= t of row t, rows increasing, each
    // at its offset in the nr x nc block of its supernode.
    SupernodeRows rows(n);
    Index slot = 0;  // slots filled
    for (int J = 1; J <= s.nsuper; ++J) {
      if (!rows.load(s, J, n)) return kEntryMapInvalidArgument;
      const int f = s.xsuper[J - 1], l = s.xsuper[J] - 1;
      const Index nr = s.xlindx[J] - s.xlindx[J - 1];
      Index base = block_start(s.xlnz, f);
      for (int t = f; t <= l; ++t) {
        for (Index p = start[t - 1]; p < start[t]; ++p) {
          const int r = columns[p - 1];
          const int off = rows.offset(J, r);
          if (off < 0) return kEntryMapNotCovered;
          const int e = entries[p - 1];
          const Index position = base + off;
          c.map_pos[slot] = e > 0 ? position : -position;
          c.map_entry[slot] = e > 0 ? e : -e;
          if (c.scaling) c.map_row[slot] = perm[r - 1];
          ++slot;
        }
        base += nr;
        c.map_ptr[t] = static_cast<int>(slot + 1);
      }
    }
    if (slot != nnz) return kEntryMapNotCovered;
  } catch (const std::bad_alloc&) {
    return kEntryMapOutOfMemory;
  } catch (...) {
    return kEntryMapOutOfMemory;
  }
  return kEntryMapOk;
}

// ---------------------------------------------------------------------------------------
// Map of the LU kinds.

int inv_perm_mod_mod_vandrix_(LuMapContext& c) noexcept {
  const int n = c.n;
  if (n < 0) return kEntryMapInvalidArgument;
  if (!c.kind.is_lu()) return kEntryMapInvalidArgument;
  if (int code = check_csr(n, c.ia, c.ja, false); code != kEntryMapOk) return code;
  if (!check_permutation(n, c.perm, c.invp)) return kEntryMapInvalidArgument;
  if (!check_symbolic(n, c.symbolic, true)) return kEntryMapInvalidArgument;
  const auto un = static_cast<std::size_t>(n);
  // The analysis graph: xadj(1) = 1, non-decreasing, neighbours in 1..n (simplicity is checked
  // while the rows are built).
  if (c.xadj.size() < un + 1 || c.xadj[0] != 1) return kEntryMapInvalidArgument;
  for (std::size_t v = 0; v < un; ++v)
    if (c.xadj[v + 1] < c.xadj[v]) return kEntryMapInvalidArgument;
  const Index adj_length = c.xadj[un] - 1;
  if (static_cast<Index>(c.adjncy.size()) < adj_length) return kEntryMapInvalidArgument;
  for (Index p = 0; p < adj_length; ++p)
    if (c.adjncy[p] < 1 || c.adjncy[p] > n) return kEntryMapInvalidArgument;
  // The matching permutation (kinds 11 and 13 only): a bijection, or absent for the identity.
  const bool matching_kind = c.kind.general_pattern();
  bool matched = false;
  if (matching_kind && !c.matching_perm.empty()) {
    if (c.matching_perm.size() < un) return kEntryMapInvalidArgument;
    std::vector<char> seen;
    try {
      seen.assign(un, 0);
    } catch (...) {
      return kEntryMapOutOfMemory;
    }
    for (std::size_t i = 0; i < un; ++i) {
      const int m = c.matching_perm[i];
      if (m < 1 || m > n || seen[m - 1]) return kEntryMapInvalidArgument;
      seen[m - 1] = 1;
      if (m != static_cast<int>(i) + 1) matched = true;
    }
  }
  const int nnz = c.ia[n] - 1;
  const auto unnz = static_cast<std::size_t>(nnz);
  if (c.l_map_ptr.size() < un + 1 || c.u_map_ptr.size() < un + 1) return kEntryMapInvalidArgument;
  if (c.positions.size() < unnz || c.map_entry.size() < unnz) return kEntryMapInvalidArgument;
  if (c.scaling && c.map_row.size() < unnz) return kEntryMapInvalidArgument;
  c.l_map_ptr[0] = 1;
  c.u_map_ptr[0] = 1;
  c.l_count = c.u_count = 0;
  c.l_count_even = 0;
  if (n == 0) return kEntryMapOk;

  const int* ia = c.ia;
  const int* ja = c.ja;
  std::span<const int> perm = c.perm, invp = c.invp;
  const EntryMapSymbolic& s = c.symbolic;
  // Row i of B is row b_row(i) of A.
  auto b_row = [&](int i) { return matched ? c.matching_perm[i - 1] : i; };
  try {
    // Rows of M = P B P^T in the new order, each position with the entry of A it holds (0:
    // none). A's own rows serve when its pattern already is the symmetric pattern with the
    // whole diagonal; otherwise the rows of the analysis graph with the diagonal inserted.
    c.pattern_rows = matched || static_cast<Index>(nnz) != n + adj_length;
    std::vector<Index> start(un + 1, 0);
    start[0] = 1;
    for (int k = 1; k <= n; ++k) {
      const int v = perm[k - 1];
      const Index length = c.pattern_rows ? c.xadj[v] - c.xadj[v - 1] + 1 : ia[v] - ia[v - 1];
      start[static_cast<std::size_t>(k)] = start[k - 1] + length;
    }
    const auto total = static_cast<std::size_t>(start[un] - 1);
    std::vector<int> columns(total), values(total);
    std::vector<int> input_row(un);  // the input row of A behind row k of M
    if (!c.pattern_rows) {
      for (int k = 1; k <= n; ++k) {
        const int o = perm[k - 1];
        input_row[k - 1] = o;
        Index at = start[k - 1];
        for (int e = ia[o - 1]; e < ia[o]; ++e, ++at) {
          columns[at - 1] = invp[ja[e - 1] - 1];
          values[at - 1] = e;
        }
      }
    } else {
      // held(c) = the entry of A's row at column c; placed(c) = k once row k holds column c.
      std::vector<int> held(un, 0), placed(un, 0);
      for (int k = 1; k <= n; ++k) {
        const int v = perm[k - 1];
        const int o = b_row(v);
        input_row[k - 1] = o;
        for (int e = ia[o - 1]; e < ia[o]; ++e) held[ja[e - 1] - 1] = e;
        Index at = start[k - 1];
        int found = 0;
        auto put = [&](int col) {
          if (placed[col - 1] == k) return false;  // a repeated neighbour or a self loop
          placed[col - 1] = k;
          const int e = held[col - 1];
          if (e != 0) ++found;
          columns[at - 1] = invp[col - 1];
          values[at - 1] = e;
          ++at;
          return true;
        };
        bool simple = put(v);
        for (Index p = c.xadj[v - 1]; p < c.xadj[v] && simple; ++p) simple = put(c.adjncy[p - 1]);
        for (int e = ia[o - 1]; e < ia[o]; ++e) held[ja[e - 1] - 1] = 0;
        if (!simple) return kEntryMapInvalidArgument;
        if (found != ia[o] - ia[o - 1]) return kEntryMapNotCovered;  // A's row leaves the graph
      }
    }

    // Sort every row by column, carrying the entry numbers: the entries go to buckets by
    // column in row order and come back to their rows in column order (a row never holds a
    // column twice), two linear passes in place of a comparison sort per row.
    {
      std::vector<Index> by_column(un + 1, 0);
      for (std::size_t q = 0; q < total; ++q) ++by_column[static_cast<std::size_t>(columns[q])];
      for (std::size_t k = 1; k <= un; ++k) by_column[k] += by_column[k - 1];
      const std::unique_ptr<int[]> bucket_rows(new int[total]), bucket_values(new int[total]);
      std::vector<Index> cursor(by_column.begin(), by_column.end() - 1);
      for (int k = 1; k <= n; ++k)
        for (Index p = start[k - 1]; p < start[k]; ++p) {
          const Index at = cursor[static_cast<std::size_t>(columns[p - 1] - 1)]++;
          bucket_rows[static_cast<std::size_t>(at)] = k;
          bucket_values[static_cast<std::size_t>(at)] = values[p - 1];
        }
      std::copy(start.begin(), start.end() - 1, cursor.begin());
      for (int col = 1; col <= n; ++col)
        for (Index at = by_column[col - 1]; at < by_column[col]; ++at) {
          const Index q = cursor[static_cast<std::size_t>(bucket_rows[static_cast<std::size_t>(at)] - 1)]++;
          columns[q - 1] = col;
          values[q - 1] = bucket_values[static_cast<std::size_t>(at)];
        }
    }

    SupernodeRows rows(n);
    // U part: row i of supernode J takes the entries (i, t) right of J's diagonal block, at
    // their offsets among J's off-diagonal rows in the (nr - nc) x nc block of unz. They are
    // written to the front of positions / map_entry / map_row and moved behind the L part.
    Index u = 0;
    for (int J = 1; J <= s.nsuper; ++J) {
      if (!rows.load(s, J, n)) return kEntryMapInvalidArgument;
      const int f = s.xsuper[J - 1], l = s.xsuper[J] - 1;
      const int nc = l - f + 1;
      const Index nr = s.xlindx[J] - s.xlindx[J - 1];
      Index base = block_start(s.xunz, f);
      for (int i = f; i <= l; ++i) {
        for (Index p = start[i - 1]; p < start[i]; ++p) {
          const int t = columns[p - 1];
          if (t <= l) continue;  // diagonal block or left of it: the L part
          const int e = values[p - 1];
          if (e == 0) continue;
          const int off = rows.offset(J, t) - nc;
          if (off < 0) return rows.offset(J, t) < 0 ? kEntryMapNotCovered : kEntryMapInvalidArgument;
          c.positions[u] = base + off;
          c.map_entry[u] = e;
          if (c.scaling) c.map_row[u] = input_row[i - 1];
          ++u;
        }
        base += nr - nc;
        c.u_map_ptr[i] = static_cast<int>(u + 1);
      }
    }
    const Index L = nnz - u;
    if (L < 0) return kEntryMapNotCovered;
    std::memmove(c.positions.data() + L, c.positions.data(), sizeof(std::int64_t) * static_cast<std::size_t>(u));
    std::memmove(c.map_entry.data() + L, c.map_entry.data(), sizeof(int) * static_cast<std::size_t>(u));
    if (c.scaling) std::memmove(c.map_row.data() + L, c.map_row.data(), sizeof(int) * static_cast<std::size_t>(u));

    // Row i now carries, at column r, the entry of position (r, i): column i of M.
    {
      std::vector<Index> cursor(un + 1);
      if (!kgtransp_str_ia_vandrix_(n, start.data(), columns.data(), values.data(), cursor.data()))
        return kEntryMapInvalidArgument;  // the rows do not form a symmetric pattern
    }

    // L part: column i of supernode J takes the entries (r, i) with r >= f, the whole
    // diagonal block and everything below, at their offsets in the nr x nc block of lnz.
    Index slot = 0;
    for (int J = 1; J <= s.nsuper; ++J) {
      if (!rows.load(s, J, n)) return kEntryMapInvalidArgument;
      const int f = s.xsuper[J - 1], l = s.xsuper[J] - 1;
      const Index nr = s.xlindx[J] - s.xlindx[J - 1];
      Index base = block_start(s.xlnz, f);
      for (int i = f; i <= l; ++i) {
        for (Index p = start[i - 1]; p < start[i]; ++p) {
          const int r = columns[p - 1];
          if (r < f) continue;  // above the block: the U part of an earlier supernode
          const int e = values[p - 1];
          if (e == 0) continue;
          const int off = rows.offset(J, r);
          if (off < 0) return kEntryMapNotCovered;
          if (slot >= L) return kEntryMapNotCovered;
          c.positions[slot] = base + off;
          c.map_entry[slot] = e;
          if (c.scaling) c.map_row[slot] = input_row[r - 1];
          ++slot;
        }
        base += nr;
        c.l_map_ptr[i] = static_cast<int>(slot + 1);
      }
    }
    if (slot != L) return kEntryMapNotCovered;
    c.l_count = static_cast<int>(L);
    c.u_count = static_cast<int>(u);
    c.l_count_even = static_cast<int>((L + 1) / 2 * 2);
  } catch (const std::bad_alloc&) {
    return kEntryMapOutOfMemory;
  } catch (...) {
    return kEntryMapOutOfMemory;
  }
  return kEntryMapOk;
}

}  // namespace vdx::analysis
