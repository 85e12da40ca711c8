// Matchings and 2x2 pivot orders shared by the lean matrix and the iterative library's smat.
#include "analysis/pivot_blocks.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

namespace vdx::analysis::pivots {
namespace {

constexpr double kTight = 2.220446049250313e-16;
constexpr double kHuge = 1.7976931348623157e308;
constexpr double kSmallDiagonal = 1e-8;

// |a_ii| > 1e-8 for a stored diagonal entry of row i (rows sorted: the diagonal comes first).
// A missing entry, or no values at all, counts as small; so does NaN.
bool large_diagonal(const CsrView& A, Index i) {
  if (!A.a || A.ia[i] == A.ia[i + 1] || A.ja[A.ia[i]] != i) return false;
  return std::fabs(A.a[A.ia[i]]) > kSmallDiagonal;
}

// The greedy start and the searches on the costs c of an m x n pattern: u, d (d holds the
// start duals of the columns), col_row and row_col (all -1 on entry) receive the duals and the
// matching; the non-empty rows no search could match are appended to `unmatched`. Returns the
// number of matched columns.
int assign(int m, int n, const Index* ia, const Index* ja, const double* c, std::vector<double>& u,
           std::vector<double>& d, std::vector<Index>& col_row, std::vector<Index>& row_col,
           std::vector<Index>& unmatched) {
  int matched = 0;
  // Greedy pass over tight entries.
  for (int i = 0; i < m; ++i) {
    u[i] = -kHuge;
    Index best = -1;
    for (Index p = ia[i]; p < ia[i + 1]; ++p)
      if (c[p] - d[ja[p]] > u[i]) {
        u[i] = c[p] - d[ja[p]];
        best = p;
      }
    if (best < 0) continue;
    for (Index p = best; p < ia[i + 1]; ++p) {
      const Index j = ja[p];
      if (col_row[j] < 0 && std::fabs(c[p] - d[j] - u[i]) < kTight) {
        col_row[j] = i;
        row_col[i] = j;
        ++matched;
        break;
      }
    }
  }

  // Shortest augmenting paths for the rows still free.
  ColumnSearch search(n);
  std::vector<Index> scanned_rows;
  for (int root = 0; root < m; ++root) {
    if (row_col[root] >= 0 || ia[root] == ia[root + 1]) continue;
    search.start();
    scanned_rows.clear();
    Index r = root, end = -1;
    double g = 0.0;
    while (true) {
      scanned_rows.push_back(r);
      for (Index p = ia[r]; p < ia[r + 1]; ++p) {
        const Index j = ja[p];
        if (!search.settled(j)) search.relax(j, g + std::max(0.0, u[r] + d[j] - c[p]), r);
      }
      const Index next = search.next([](Index) { return true; });
      if (next < 0) break;  // no augmenting path from this root
      g = search.dist(next);
      if (col_row[next] < 0) {
        end = next;
        break;
      }
      r = col_row[next];
    }
    if (end < 0) {
      unmatched.push_back(root);
      continue;
    }
    // Duals, then the path flipped from its free end back to the root.
    const double length = g;
    for (Index j : search.settled_columns()) d[j] += length - search.dist(j);
    for (Index s : scanned_rows) {
      const double gs = s == root ? 0.0 : search.dist(row_col[s]);
      u[s] -= length - gs;
    }
    for (Index j = end; j >= 0;) {
      const Index row = search.pred(j);
      const Index previous = row_col[row];
      col_row[j] = row;
      row_col[row] = j;
      j = previous;
    }
    ++matched;
  }
  return matched;
}

}  // namespace

ColumnSearch::ColumnSearch(int ncols)
    : dist_(static_cast<std::size_t>(ncols), kHuge),
      pred_(static_cast<std::size_t>(ncols), -1),
      settled_(static_cast<std::size_t>(ncols), 0) {}

void ColumnSearch::start() {
  for (Index j : touched_) {
    dist_[j] = kHuge;
    settled_[j] = 0;
    pred_[j] = -1;
  }
  touched_.clear();
  settled_cols_.clear();
  heap_.clear();
}

void ColumnSearch::relax(Index j, double h, Index r) {
  if (!(h < dist_[j])) return;
  if (dist_[j] == kHuge) touched_.push_back(j);
  dist_[j] = h;
  pred_[j] = r;
  heap_.push_back({h, j});
  std::push_heap(heap_.begin(), heap_.end(), later);
}

bool is_permutation(int n, const Index* p) {
  std::vector<char> seen(static_cast<std::size_t>(n), 0);
  for (int i = 0; i < n; ++i) {
    if (p[i] < 0 || p[i] >= n || seen[p[i]]) return false;
    seen[p[i]] = 1;
  }
  return true;
}

int max_weight_matching(const CsrView& G, Index* match, double* U, double* D, int warm,
                        std::vector<Index>* unmatched_rows) noexcept {
  if (G.m < 0 || G.n < 0 || G.m > 0x7ffffffe || G.n > 0x7ffffffe) return kInvalid;
  const int m = static_cast<int>(G.m), n = static_cast<int>(G.n);
  if ((m > 0 && (!U || !G.ia)) || (n > 0 && (!D || !match))) return kInvalid;
  const Index* ia = G.ia;
  const Index* ja = G.ja;
  const double* c = G.a;
  if (m > 0 && ia[0] != 0) return kInvalid;
  if (m > 0 && ia[m] > 0 && (!ja || !c)) return kInvalid;
  double lo = 0.0, hi = 0.0;
  for (int i = 0; i < m; ++i) {
    if (ia[i + 1] < ia[i]) return kInvalid;
    for (Index p = ia[i]; p < ia[i + 1]; ++p) {
      if (ja[p] < 0 || ja[p] >= n || !std::isfinite(c[p])) return kInvalid;
      lo = p == 0 ? c[p] : std::min(lo, c[p]);
      hi = p == 0 ? c[p] : std::max(hi, c[p]);
    }
  }
  if (warm)
    for (int j = 0; j < n; ++j)
      if (!std::isfinite(D[j])) return kInvalid;
  try {
    std::vector<double> u(static_cast<std::size_t>(m)), d(static_cast<std::size_t>(n), 0.0);
    if (warm) std::copy(D, D + n, d.begin());
    std::vector<Index> col_row(static_cast<std::size_t>(n), -1), row_col(static_cast<std::size_t>(m), -1);
    std::vector<Index> unmatched;
    int matched = assign(m, n, ia, ja, c, u, d, col_row, row_col, unmatched);

    if (!unmatched.empty()) {
      // Fewer matches than rows: which rows stay free decides the weight. Every non-empty row
      // gets a column of its own with a cost so low that a matching with one more real entry
      // always weighs more; a search then matches every row, and the result is a largest
      // matching of largest weight. The rows left on their own column are the unmatched ones.
      const double range = hi - lo;
      const double low = lo - (static_cast<double>(std::min(m, n)) + 1.0) * range - 1.0;
      std::vector<Index> xia(static_cast<std::size_t>(m) + 1, 0), xja;
      std::vector<double> xc;
      xja.reserve(static_cast<std::size_t>(ia[m]) + m);
      xc.reserve(xja.capacity());
      for (int i = 0; i < m; ++i) {
        for (Index p = ia[i]; p < ia[i + 1]; ++p) {
          xja.push_back(ja[p]);
          xc.push_back(c[p]);
        }
        if (ia[i + 1] > ia[i]) {
          xja.push_back(n + i);
          xc.push_back(low);
        }
        xia[i + 1] = static_cast<Index>(xja.size());
      }
      std::vector<double> xd(static_cast<std::size_t>(n) + m, 0.0);
      if (warm) std::copy(D, D + n, xd.begin());
      std::vector<Index> xcol_row(static_cast<std::size_t>(n) + m, -1), xrow_col(static_cast<std::size_t>(m), -1);
      unmatched.clear();
      assign(m, n + m, xia.data(), xja.data(), xc.data(), u, xd, xcol_row, xrow_col, unmatched);
      matched = 0;
      std::fill(col_row.begin(), col_row.end(), -1);
      std::fill(row_col.begin(), row_col.end(), -1);
      for (int i = 0; i < m; ++i) {
        const Index j = xrow_col[i];
        if (j >= 0 && j < n) {
          row_col[i] = j;
          col_row[j] = i;
          ++matched;
        } else if (ia[i + 1] > ia[i]) {
          unmatched.push_back(i);
        }
      }
      std::copy(xd.begin(), xd.begin() + n, d.begin());
    }

    // Completion of a square matrix: free columns take the free rows in increasing order.
    if (m == n && matched < n) {
      Index row = 0;
      for (int j = 0; j < n; ++j) {
        if (col_row[j] >= 0) continue;
        while (row_col[row] >= 0) ++row;
        col_row[j] = row;
        row_col[row] = j;
      }
    }
    if (unmatched_rows) unmatched_rows->swap(unmatched);
    std::copy(col_row.begin(), col_row.end(), match);
    std::copy(u.begin(), u.end(), U);
    std::copy(d.begin(), d.end(), D);
    return matched;
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

int log_scaled_matching(const CsrView& W, double* costs, Index* match, double* u, double* v, int warm, bool* dropped,
                        std::vector<Index>* unmatched_rows) noexcept {
  if (W.m < 0 || W.n < 0 || W.m > 0x7ffffffe || W.n > 0x7ffffffe) return kInvalid;
  const int m = static_cast<int>(W.m), n = static_cast<int>(W.n);
  if ((m > 0 && !u) || (n > 0 && !v) || (m > 0 && !W.ia)) return kInvalid;
  const std::int64_t nnz = m > 0 ? W.ia[m] : 0;
  if (nnz > 0 && (!costs || costs != W.a)) return kInvalid;
  for (std::int64_t p = 0; p < nnz; ++p)
    if (!std::isfinite(costs[p])) return kInvalid;
  if (warm)
    for (int j = 0; j < n; ++j)
      if (!std::isfinite(v[j])) return kInvalid;
  try {
    double s = 0.0;
    for (int i = 0; i < m; ++i) {
      double best = 0.0;
      for (Index p = W.ia[i]; p < W.ia[i + 1]; ++p) {
        if (W.ja[p] < 0 || W.ja[p] >= n) return kInvalid;
        best = std::max(best, warm ? v[W.ja[p]] + costs[p] : costs[p]);
      }
      s += best;
    }
    s = std::ceil(s);
    for (std::int64_t p = 0; p < nnz; ++p) costs[p] += s;
    std::vector<double> uu(static_cast<std::size_t>(m)), vv(v, v + n);
    const int matched = max_weight_matching(W, match, uu.data(), vv.data(), warm, unmatched_rows);
    if (matched < 0) return matched;
    double largest = 0.0;
    for (int i = 0; i < m; ++i) {
      uu[i] = s - uu[i];
      largest = std::max(largest, std::fabs(uu[i]));
    }
    for (int j = 0; j < n; ++j) {
      vv[j] = -vv[j];
      largest = std::max(largest, std::fabs(vv[j]));
    }
    const bool too_large = !(largest < kLogScalingLimit);
    if (too_large) {
      std::fill(uu.begin(), uu.end(), 0.0);
      std::fill(vv.begin(), vv.end(), 0.0);
    }
    if (dropped) *dropped = too_large;
    std::copy(uu.begin(), uu.end(), u);
    std::copy(vv.begin(), vv.end(), v);
    return matched;
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

void cycle_pivot_order(int n, const Index* matching, bool fixed_points_first, const CsrView* split_large,
                       std::vector<Index>& order, std::vector<char>& one, std::vector<Index>* cycle_lengths) {
  order.assign(static_cast<std::size_t>(n), -1);
  one.assign(static_cast<std::size_t>(n), 1);
  if (cycle_lengths) cycle_lengths->clear();
  std::vector<char> seen(static_cast<std::size_t>(n), 0);
  std::vector<Index> cycle;
  int next = 0;
  if (fixed_points_first)
    for (int i = 0; i < n; ++i)
      if (matching[i] == i) {
        seen[i] = 1;
        order[next++] = i;
        if (cycle_lengths) cycle_lengths->push_back(1);
      }
  int tail = n - 1;
  for (int s = 0; s < n; ++s) {
    if (seen[s]) continue;
    cycle.clear();
    for (Index e = s; !seen[e]; e = matching[e]) {
      seen[e] = 1;
      cycle.push_back(e);
    }
    if (cycle_lengths) cycle_lengths->push_back(static_cast<Index>(cycle.size()));
    if (cycle.size() == 1) {
      order[next++] = cycle[0];
      continue;
    }
    std::size_t k = 0;
    if (cycle.size() % 2 == 1) {
      order[tail--] = cycle[0];
      k = 1;
    }
    for (; k + 1 < cycle.size(); k += 2) {
      const Index x = cycle[k], y = cycle[k + 1];
      const bool keep_apart = split_large && large_diagonal(*split_large, x) && large_diagonal(*split_large, y);
      one[next] = one[next + 1] = keep_apart ? 1 : 0;
      order[next++] = x;
      order[next++] = y;
    }
  }
}

bool condense_blocks(int n, const Index* bia, const Index* bja, const std::vector<char>& one, Condensed& K) {
  K.node_of.assign(static_cast<std::size_t>(n), -1);
  K.first.clear();
  for (int k = 0; k < n;) {
    const Index node = static_cast<Index>(K.first.size());
    K.first.push_back(k);
    K.node_of[k] = node;
    if (!one[k]) {
      if (k + 1 >= n) return false;  // a block cannot start at the last position
      K.node_of[k + 1] = node;
      k += 2;
    } else {
      k += 1;
    }
  }
  K.m = static_cast<int>(K.first.size());
  K.ia.assign(static_cast<std::size_t>(K.m) + 1, 0);
  K.ja.clear();
  std::vector<Index> row;
  for (int v = 0; v < K.m; ++v) {
    const Index k = K.first[v];
    const Index last = (k + 1 < n && K.node_of[k + 1] == v) ? k + 1 : k;
    row.assign(1, v);
    for (Index r = k; r <= last; ++r)
      for (Index p = bia[r]; p < bia[r + 1]; ++p) {
        const Index c = K.node_of[bja[p]];
        if (c < v) return false;  // the mapped columns of an upper row never fall below it
        row.push_back(c);
      }
    std::sort(row.begin(), row.end());
    row.erase(std::unique(row.begin(), row.end()), row.end());
    K.ja.insert(K.ja.end(), row.begin(), row.end());
    K.ia[v + 1] = static_cast<Index>(K.ja.size());
  }
  return true;
}

void expand_condensed(int n, const Condensed& K, const std::vector<char>& one, const Index* node_position,
                      std::vector<Index>& at, std::vector<Index>& first_at) {
  const int m = K.m;
  std::vector<Index> node_at(static_cast<std::size_t>(m));
  for (int v = 0; v < m; ++v) node_at[node_position[v]] = v;
  at.assign(static_cast<std::size_t>(n), -1);
  first_at.assign(static_cast<std::size_t>(m) + 1, n);
  Index q = 0;
  for (int c = 0; c < m; ++c) {
    const Index k = K.first[node_at[c]];
    first_at[c] = q;
    at[q++] = k;
    if (!one[k]) at[q++] = k + 1;
  }
}

int padded_2x2_pattern(int n, const Index* ia, const Index* ja, const Index* order, const std::vector<char>& one,
                       bool mirror_pads, std::vector<Index>& afia, std::vector<Index>& afja, std::vector<Index>& map) {
  // Full pattern of every row (both triangles, sorted): the transposed strict upper part
  // (columns i < j), then the row's own entries.
  std::vector<Index> fptr(static_cast<std::size_t>(n) + 1, 0);
  for (int i = 0; i < n; ++i) {
    fptr[i + 1] += ia[i + 1] - ia[i];
    for (Index p = ia[i]; p < ia[i + 1]; ++p)
      if (ja[p] > i) ++fptr[ja[p] + 1];
  }
  for (int i = 0; i < n; ++i) fptr[i + 1] += fptr[i];
  std::vector<Index> fcol(static_cast<std::size_t>(fptr[n]));
  std::vector<Index> fill(fptr.begin(), fptr.end() - 1);
  for (int i = 0; i < n; ++i)
    for (Index p = ia[i]; p < ia[i + 1]; ++p)
      if (ja[p] > i) fcol[fill[ja[p]]++] = i;  // rows i ascending: sorted
  for (int i = 0; i < n; ++i)
    for (Index p = ia[i]; p < ia[i + 1]; ++p) fcol[fill[i]++] = ja[p];

  // Every block (p, q) = (order[k], order[k+1]): a column of one row's pattern that the
  // other lacks becomes an extra (explicit zero) entry of the other. With mirror_pads the
  // patterns merged are the current ones (pads of earlier blocks included) and a pad (r, c)
  // also stands for (c, r).
  std::vector<std::vector<Index>> extra(static_cast<std::size_t>(n));
  std::vector<Index> cur_p, cur_q;
  const auto current = [&](Index r, std::vector<Index>& out) {
    out.assign(fcol.begin() + fptr[r], fcol.begin() + fptr[r + 1]);
    if (!mirror_pads || extra[r].empty()) return;
    out.insert(out.end(), extra[r].begin(), extra[r].end());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  };
  const auto pad = [&](Index r, Index c) {
    extra[r].push_back(c);
    if (mirror_pads && c != r) extra[c].push_back(r);
  };
  for (int k = 0; k < n;) {
    if (one[k]) {
      ++k;
      continue;
    }
    if (k + 1 >= n) return kInvalid;  // a block cannot start at the last position
    const Index p = order[k], q = order[k + 1];
    current(p, cur_p);
    current(q, cur_q);
    std::size_t s = 0, t = 0;
    while (s < cur_p.size() || t < cur_q.size()) {
      if (t >= cur_q.size() || (s < cur_p.size() && cur_p[s] < cur_q[t])) {
        pad(q, cur_p[s++]);
      } else if (s >= cur_p.size() || cur_q[t] < cur_p[s]) {
        pad(p, cur_q[t++]);
      } else {
        ++s;
        ++t;
      }
    }
    k += 2;
  }

  // Row by row: own entries merged with the extra columns at or right of the diagonal.
  const std::size_t nnz = static_cast<std::size_t>(n > 0 ? ia[n] : 0);
  afia.assign(static_cast<std::size_t>(n) + 1, 0);
  afja.clear();
  afja.reserve(nnz);
  map.assign(nnz, 0);
  for (int i = 0; i < n; ++i) {
    std::vector<Index>& x = extra[i];
    x.erase(std::remove_if(x.begin(), x.end(), [i](Index c) { return c < i; }), x.end());
    std::sort(x.begin(), x.end());
    x.erase(std::unique(x.begin(), x.end()), x.end());
    Index p = ia[i];
    std::size_t e = 0;
    while (p < ia[i + 1] || e < x.size()) {
      if (e >= x.size() || (p < ia[i + 1] && ja[p] <= x[e])) {
        if (e < x.size() && ja[p] == x[e]) ++e;
        map[p] = static_cast<Index>(afja.size());
        afja.push_back(ja[p++]);
      } else {
        afja.push_back(x[e++]);
      }
    }
    afia[i + 1] = static_cast<Index>(afja.size());
  }
  return kOk;
}

}  // namespace vdx::analysis::pivots
