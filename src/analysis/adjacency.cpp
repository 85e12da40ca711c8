#include "analysis/adjacency.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <new>
#include <vector>

namespace vdx::analysis {
namespace {

using Index = std::int64_t;

// xadj(n+1) = adj_length + 1 is an int32.
constexpr Index max_graph_length = Index{INT32_MAX} - 1;

// The first failure of a parallel phase wins; later ones are dropped.
void record_failure(std::atomic<int>& status, int code) {
  int expected = 0;
  status.compare_exchange_strong(expected, code);
}

// ia(1) = 1 and ia non-decreasing: every row range ia(i)..ia(i+1)-1 can be indexed.
bool row_starts_valid(int n, const int* ia) {
  if (ia[0] != 1) return false;
  for (int i = 0; i < n; ++i)
    if (ia[i + 1] < ia[i]) return false;
  return true;
}

// Whether row r (0-based) holds column c; the row's columns are increasing.
bool row_holds(const int* ia, const int* ja, int r, int c) {
  const int* first = ja + (ia[r] - 1);
  const int* last = ja + (ia[r + 1] - 1);
  const int* p = std::lower_bound(first, last, c);
  return p != last && *p == c;
}

// Which entries of the pattern make edges.
//   upper:          entries (i, j), j > i; an entry j < i is invalid (upper-triangle storage).
//   strictly_upper: entries (i, j), j > i; entries on or below the diagonal are ignored.
//   full:           entries (i, j), j != i; the pattern is taken as structurally symmetric,
//                   and an entry whose mirror is missing is mirrored explicitly.
enum class Form { upper, strictly_upper, full };

// The graph of a CSR pattern as the union of two parts per vertex v:
//   list(v) = [ i : entry (i, v) is "transposed" ]  (increasing i)
//          ++ [ j : entry (v, j) is "own" ]         (stored order)
// For the upper forms both parts come from the entries j > i; for the full form the own
// part is the row without its diagonal and the transposed part holds only the entries whose
// mirror is missing (none for a structurally symmetric pattern).
//
// Rows are cut into `ranges` contiguous ranges of about nnz/ranges entries. Range t counts its
// transposed entries per column in cursors[t][.]; the list of v gets them range after range
// (cursors[t][v] := xadj(v) + sum over s < t of the counts of range s), so every list holds
// its transposed part in increasing row order whatever the number of ranges, and the ranges
// fill disjoint positions concurrently. With one range this is the sequential algorithm.
int build_pattern_graph(Form form, int n, int nproc, const int* ia, const int* ja, int* xadj, int* adjncy,
                        Index adjncy_capacity, Index* adj_length) {
  if (n < 0 || !ia || !xadj) return graph_invalid_argument;
  if (!row_starts_valid(n, ia)) return graph_invalid_pattern;
  const Index nnz = Index{ia[n]} - 1;
  if (nnz > 0 && !ja) return graph_invalid_argument;
  if (n == 0) {
    xadj[0] = 1;
    if (adj_length) *adj_length = 0;
    return graph_ok;
  }

  const int threads = std::max(1, nproc);
  // One range per thread, but the cursor arrays (ranges x n) no larger than about the graph.
  int ranges = 1;
  if (threads > 1)
    ranges = static_cast<int>(std::min<Index>({Index{threads}, std::max<Index>(2, 2 * nnz / (n + 1)), Index{n}}));

  std::vector<int> range_first(static_cast<size_t>(ranges) + 1);
  std::vector<int> cursors, own_count;
  std::vector<Index> block_sum;
  try {
    cursors.assign(static_cast<size_t>(ranges) * static_cast<size_t>(n), 0);
    own_count.assign(static_cast<size_t>(n), 0);
    block_sum.assign(static_cast<size_t>(threads) + 1, 0);
  } catch (const std::bad_alloc&) {
    return graph_out_of_memory;
  }
  // First row (0-based) of range t: the first row whose entries start at or after t*nnz/ranges.
  for (int t = 0; t <= ranges; ++t) {
    const Index target = nnz * t / ranges;
    range_first[static_cast<size_t>(t)] =
        t == ranges ? n : static_cast<int>(std::lower_bound(ia, ia + n + 1, target + 1) - ia);
  }

  std::atomic<int> status{graph_ok};
  std::atomic<bool> any_transposed{false};
  Index needed = 0;
  const bool full = form == Form::full;
  const bool strict = form == Form::strictly_upper;

#pragma omp parallel num_threads(threads) if (threads > 1)
  {
    // Step 1: check the rows; count own entries per row and transposed entries per column.
#pragma omp for schedule(static)
    for (int t = 0; t < ranges; ++t) {
      int* count = cursors.data() + static_cast<Index>(t) * n;
      bool transposed_seen = false;
      for (int i = range_first[t]; i < range_first[t + 1] && status.load(std::memory_order_relaxed) == 0; ++i) {
        const int v = i + 1;
        int previous = 0, own = 0;
        for (Index p = Index{ia[i]} - 1; p < Index{ia[i + 1]} - 1; ++p) {
          const int j = ja[p];
          if (j < 1 || j > n || j <= previous || (j < v && form == Form::upper)) {
            record_failure(status, graph_invalid_pattern);
            break;
          }
          previous = j;
          if (j == v || (j < v && strict)) continue;
          ++own;
          if (!full || !row_holds(ia, ja, j - 1, v)) {
            ++count[j - 1];
            transposed_seen = true;
          }
        }
        own_count[static_cast<size_t>(i)] = own;
      }
      if (full && transposed_seen) any_transposed.store(true, std::memory_order_relaxed);
    }

    if (status.load() == graph_ok) {
      // Step 2: xadj(v+1) = xadj(v) + |list(v)|, a prefix sum over a static contiguous split of
      // the vertices (the first n mod T threads take one vertex more), summed in 64 bits.
      const int team = omp_get_num_threads();
      const int me = omp_get_thread_num();
      const int chunk = n / team, extra = n % team;
      const int lo = me * chunk + std::min(me, extra);
      const int hi = lo + chunk + (me < extra ? 1 : 0);
      Index sum = 0;
      for (int u = lo; u < hi; ++u) {
        Index length = own_count[static_cast<size_t>(u)];
        for (int t = 0; t < ranges; ++t) length += cursors[static_cast<size_t>(t) * n + u];
        xadj[u + 1] = static_cast<int>(length);  // a list length (< n) until the sum below
        sum += length;
      }
      block_sum[static_cast<size_t>(me) + 1] = sum;
#pragma omp barrier
#pragma omp single
      {
        for (int b = 0; b < team; ++b) block_sum[static_cast<size_t>(b) + 1] += block_sum[static_cast<size_t>(b)];
        const Index total = block_sum[static_cast<size_t>(team)];
        needed = total;
        if (total > max_graph_length)
          record_failure(status, graph_too_large);
        else if (total > adjncy_capacity || (total > 0 && !adjncy))
          record_failure(status, graph_short_array);
        xadj[0] = 1;
      }
      if (status.load() == graph_ok) {
        Index position = 1 + block_sum[static_cast<size_t>(me)];
        for (int u = lo; u < hi; ++u) {
          position += xadj[u + 1];
          xadj[u + 1] = static_cast<int>(position);
        }
#pragma omp barrier
        // Step 3: cursors[t][v] := xadj(v) + the transposed entries of v from ranges before t.
#pragma omp for schedule(static)
        for (int u = 0; u < n; ++u) {
          int position_u = xadj[u];
          for (int t = 0; t < ranges; ++t) {
            int& c = cursors[static_cast<size_t>(t) * n + u];
            const int count = c;
            c = position_u;
            position_u += count;
          }
        }
        // Step 4: each range fills its transposed entries at its own cursors and its rows' own
        // parts at the ends of their lists.
        const bool mirror_missing_possible = any_transposed.load();
#pragma omp for schedule(static)
        for (int t = 0; t < ranges; ++t) {
          int* cursor = cursors.data() + static_cast<Index>(t) * n;
          for (int i = range_first[t]; i < range_first[t + 1]; ++i) {
            const int v = i + 1;
            Index own_position = Index{xadj[i + 1]} - 1 - own_count[static_cast<size_t>(i)];
            for (Index p = Index{ia[i]} - 1; p < Index{ia[i + 1]} - 1; ++p) {
              const int j = ja[p];
              if (j == v || (j < v && strict)) continue;
              adjncy[own_position++] = j;
              if (!full || (mirror_missing_possible && !row_holds(ia, ja, j - 1, v))) adjncy[cursor[j - 1]++ - 1] = v;
            }
          }
        }
      }
    }
  }

  if (status.load() == graph_short_array && adj_length) *adj_length = needed;
  if (status.load() != graph_ok) return status.load();
  if (adj_length) *adj_length = Index{xadj[n]} - 1;
  return graph_ok;
}

// Graph of B + B^T without diagonal, built in place in adjncy.
//   room(v) = |row v| + |column v| (one less when every row holds its diagonal), laid out
//   one region after another; the transposed list of v (increasing rows) goes to the end of
//   its region. Then, for k = 1..n, the sorted row k and the transposed list of k are merged
//   without duplicates and without k itself and written right after the list of k-1.
// The merged output never overtakes the unread part of the transposed list: the compacted
// lists before k fit in the regions before k, and each output consumes a row entry (of which
// the region's head holds room) or a transposed entry (already read).
int diagonal_free_union(int n, const int* bptr, const int* bind, int* xadj, int* adjncy, Index adjncy_capacity,
                        bool every_row_has_diagonal, Index& adj_length) {
  if (n < 0 || !bptr || !xadj) return graph_invalid_argument;
  if (!row_starts_valid(n, bptr)) return graph_invalid_pattern;
  const Index nnz = Index{bptr[n]} - 1;
  if (nnz > 0 && !bind) return graph_invalid_argument;

  std::vector<int> column_count;
  std::vector<Index> region, transposed_cursor;
  try {
    column_count.assign(static_cast<size_t>(n), 0);
    region.assign(static_cast<size_t>(n) + 1, 0);
    transposed_cursor.assign(static_cast<size_t>(n), 0);
  } catch (const std::bad_alloc&) {
    return graph_out_of_memory;
  }
  for (int r = 0; r < n; ++r) {
    int previous = 0;
    bool diagonal = false;
    for (Index p = Index{bptr[r]} - 1; p < Index{bptr[r + 1]} - 1; ++p) {
      const int j = bind[p];
      if (j < 1 || j > n || j <= previous) return graph_invalid_pattern;
      previous = j;
      diagonal = diagonal || j == r + 1;
      ++column_count[j - 1];
    }
    if (every_row_has_diagonal && !diagonal) return graph_invalid_pattern;
  }
  for (Index u = 0; u < n; ++u) {
    const Index row_room = Index{bptr[u + 1]} - bptr[u] - (every_row_has_diagonal ? 1 : 0);
    region[u + 1] = region[u] + row_room + column_count[u];
    transposed_cursor[u] = region[u + 1] - column_count[u];
  }
  if (region[n] > adjncy_capacity || (region[n] > 0 && !adjncy)) {
    adj_length = region[n];
    return graph_short_array;
  }

  // The transposed pattern: row r goes to the list of every column s it holds.
  for (int r = 0; r < n; ++r)
    for (Index p = Index{bptr[r]} - 1; p < Index{bptr[r + 1]} - 1; ++p)
      adjncy[transposed_cursor[bind[p] - 1]++] = r + 1;

  Index written = 0;
  for (int u = 0; u < n; ++u) {
    const int k = u + 1;
    if (written > max_graph_length) return graph_too_large;
    xadj[u] = static_cast<int>(written + 1);
    Index a = Index{bptr[u]} - 1;
    const Index a_end = Index{bptr[u + 1]} - 1;
    Index b = region[u + 1] - column_count[u];
    const Index b_end = region[u + 1];
    while (a < a_end || b < b_end) {
      int x;
      if (b == b_end) {
        x = bind[a++];
      } else if (a == a_end) {
        x = adjncy[b++];
      } else {
        const int from_row = bind[a], from_column = adjncy[b];
        x = std::min(from_row, from_column);
        if (from_row <= from_column) ++a;
        if (from_column <= from_row) ++b;
      }
      if (x != k) adjncy[written++] = x;
    }
  }
  if (written > max_graph_length) return graph_too_large;
  xadj[n] = static_cast<int>(written + 1);
  adj_length = written;
  return graph_ok;
}

}  // namespace
}  // namespace vdx::analysis

using vdx::analysis::Form;
using vdx::analysis::Index;

int ladj_mod_vandrix_(int n, int nproc, const int* ia, const int* ja, int* xadj, int* adjncy, Index adjncy_capacity,
                      bool symmetric_storage, Index* adj_length) {
  return vdx::analysis::build_pattern_graph(symmetric_storage ? Form::upper : Form::full, n, nproc, ia, ja, xadj,
                                            adjncy, adjncy_capacity, adj_length);
}

int ladj_vandrix_(int n, const int* ia, const int* ja, int* xadj, int* adjncy, Index adjncy_capacity,
                  Index* adj_length) {
  return vdx::analysis::build_pattern_graph(Form::strictly_upper, n, 1, ia, ja, xadj, adjncy, adjncy_capacity,
                                            adj_length);
}

int kg_diafree_adjnodia_vandrix_(int n, const int* bptr, const int* bind, int* xadj, int* adjncy,
                                 Index adjncy_capacity, Index& adj_length) {
  return vdx::analysis::diagonal_free_union(n, bptr, bind, xadj, adjncy, adjncy_capacity, false, adj_length);
}

int kg_diafree_adj_vandrix_(int n, const int* ia, const int* ja, int* xadj, int* adjncy, Index adjncy_capacity,
                            Index& adj_length) {
  return vdx::analysis::diagonal_free_union(n, ia, ja, xadj, adjncy, adjncy_capacity, true, adj_length);
}

int perm_str_vandrix_(int n, const int* ia, const int* ja, int* ia2, int* ja2, int flag, const int* rowperm) {
  using namespace vdx::analysis;
  if (flag != 1) return graph_ok;
  if (n < 0 || !ia || !ia2 || (n > 0 && !rowperm)) return graph_invalid_argument;
  if (!row_starts_valid(n, ia)) return graph_invalid_pattern;
  if (ia[n] > 1 && (!ja || !ja2)) return graph_invalid_argument;
  std::vector<char> seen;
  try {
    seen.assign(static_cast<size_t>(n), 0);
  } catch (const std::bad_alloc&) {
    return graph_out_of_memory;
  }
  for (int i = 0; i < n; ++i) {
    const int r = rowperm[i];
    if (r < 1 || r > n || seen[static_cast<size_t>(r - 1)]) return graph_invalid_permutation;
    seen[static_cast<size_t>(r - 1)] = 1;
  }
  // Row i of the result is row rowperm(i): ia2(i+1) = ia2(i) + length of that row.
  ia2[0] = 1;
  for (int i = 0; i < n; ++i) {
    const int r = rowperm[i] - 1;
    const int* first = ja + (ia[r] - 1);
    std::copy(first, ja + (ia[r + 1] - 1), ja2 + (ia2[i] - 1));
    ia2[i + 1] = ia2[i] + (ia[r + 1] - ia[r]);
  }
  return graph_ok;
}

int ladjun_vandrix_(int n, const int* ia, const int* ja, const int* rowperm, int* xadj, int* adjncy,
                    Index adjncy_capacity, int* bptr, int* bind, Index& adj_length) {
  const int status = perm_str_vandrix_(n, ia, ja, bptr, bind, 1, rowperm);
  if (status != vdx::analysis::graph_ok) return status;
  return kg_diafree_adjnodia_vandrix_(n, bptr, bind, xadj, adjncy, adjncy_capacity, adj_length);
}
