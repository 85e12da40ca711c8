// The left-looking column engine of the incomplete LDL^T kinds ILDLT_BK and ILDLT_PM.
//
// L is kept by columns: row k of the smat L lists column k of the factor (row indices in ja,
// values in a, positions ia[k] .. ia[k+1]-1), without the unit diagonal. A 2x2 pivot on
// (k, k+1) stores both columns in the range of column k as interleaved pairs (slot 2t holds
// l(i,k) with index i, slot 2t+1 holds l(i,k+1) with the index INT_MAX) and leaves the range of
// column k+1 empty. Column k is assembled as row k of the matrix minus the updates of the
// earlier columns that have an entry in row k; these are found through per-row lists that
// hold, for each row, the columns whose next pending entry lies in that row (firstL[j] is the
// position of column j's next pending entry). Because a column's entries are stored in
// increasing row order, the next row a column updates is always its entry at firstL.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

#include "iterative/linalg/smat.h"
#include "iterative/precon/precon.h"
#include "iterative/runtime/mork_runtime.h"

namespace vdx::mork::ildlt {

// A dense work column with a marker: entry i belongs to the column when stamp[i] == tag.
struct WorkColumn {
  std::vector<double> w;
  std::vector<std::int32_t> stamp;
  std::vector<std::int32_t> list;  // the marked indices after the pivot, in the order met
  std::int32_t tag = -1;
  explicit WorkColumn(std::uint32_t n) : w(n, 0.0), stamp(n, -1) { list.reserve(n); }
  // Starts column k: only k is marked, with value 0.
  void begin(std::int32_t k) {
    tag = k;
    list.clear();
    stamp[k] = k;
    w[k] = 0.0;
  }
  bool marked(std::int32_t i) const { return stamp[i] == tag; }
  // w[i] := v; i joins the list when it was not marked.
  void set(std::int32_t i, double v) {
    if (!marked(i)) {
      stamp[i] = tag;
      list.push_back(i);
    }
    w[i] = v;
  }
  void add(std::int32_t i, double v) {
    if (marked(i)) {
      w[i] += v;
    } else {
      stamp[i] = tag;
      list.push_back(i);
      w[i] = v;
    }
  }
  double value(std::int32_t i) const { return marked(i) ? w[i] : 0.0; }
};

// The factor under construction and the row lists.
class Columns {
 public:
  // L with room for `room` entries; D and E of n entries (E null: 1x1 pivots only); pair22[j]
  // nonzero marks the first index of a 2x2 pivot.
  Columns(smat* L, double* D, const double* E, const std::vector<char>* pair22)
      : L_(L), D_(D), E_(E), pair22_(pair22), head_(L->m, -1), next_(L->m, -1), firstL_(L->m, INT_MAX) {}

  // Subtracts from column k (into w, k already marked) the updates of every column linked to
  // row k, and moves each of them to the row of its next pending entry.
  void update(std::int32_t k, WorkColumn& w) {
    std::int32_t j = head_[k];
    head_[k] = -1;
    const std::int32_t* ja = L_->ja;
    const double* a = L_->a;
    while (j != -1) {
      const std::int32_t following = next_[j];
      const std::int32_t l = firstL_[j];
      VANDRIX_MORK_CHECK(ja[l] == k);
      const std::int32_t end = L_->ia[j + 1];
      if (pair22_ && (*pair22_)[j]) {
        const double p = a[l], q = a[l + 1];
        const double s1 = D_[j] * p + E_[j] * q, s2 = D_[j + 1] * q + E_[j] * p;
        for (std::int32_t t = l; t < end; t += 2) w.add(ja[t], -(a[t] * s1 + a[t + 1] * s2));
        firstL_[j] = l + 2;
      } else {
        const double m = -(D_[j] * a[l]);
        for (std::int32_t t = l; t < end; ++t) w.add(ja[t], a[t] * m);
        firstL_[j] = l + 1;
      }
      link(j);
      j = following;
    }
  }

  // Column j (finished, or consumed up to firstL[j]) joins the list of the row of its next
  // pending entry, or is closed when it has none.
  void open(std::int32_t j) {
    firstL_[j] = L_->ia[j];
    link(j);
  }

 private:
  void link(std::int32_t j) {
    if (firstL_[j] < L_->ia[j + 1]) {
      const std::int32_t r = L_->ja[firstL_[j]];
      next_[j] = head_[r];
      head_[r] = j;
    } else {
      firstL_[j] = INT_MAX;
    }
  }

  smat* L_;
  const double* D_;
  const double* E_;
  const std::vector<char>* pair22_;
  std::vector<std::int32_t> head_, next_, firstL_;
};

// Makes room in L for `need` more entries after position pos: grows the capacity to
// pos + max(step, need) when pos + need reaches it.
inline void reserve_entries(smat* L, std::int64_t pos, std::int64_t need, std::int64_t step) {
  if (pos + need < static_cast<std::int64_t>(L->nnz)) return;
  const std::int64_t room = pos + std::max<std::int64_t>(step, need) + 1;
  VANDRIX_MORK_CHECK(room < INT32_MAX);
  smat_realloc(L, static_cast<std::uint32_t>(room));
}

// A fill bound as a count of entries: 0 for a bound that is not positive (or NaN), the
// 32-bit limit for one beyond it.
inline std::int64_t fill_limit(double bound) {
  if (!(bound > 0.0)) return 0;
  return bound >= 2147483647.0 ? 2147483647 : static_cast<std::int64_t>(bound);
}

// The fill limit of a column by fill strategy: 1, one limit for every column from the average
// row length of A's full structure (a symmetric A stores one triangle), fill·nnz_full/n; 2, a
// limit per column, set by the factorization (max_fill stays 0). Logs which; an unknown strategy
// is an error line and false.
inline bool column_fill_limit(int strategy, double fill, const smat& A, const char* unit, std::int64_t& max_fill) {
  const std::int64_t n = A.m, nnz = A.ia[A.m];
  max_fill = 0;
  if (strategy == 1) {
    const std::int64_t full = A.sym != 0 ? 2 * nnz - n : nnz;
    max_fill = n > 0 ? fill_limit(std::trunc(fill * static_cast<double>(full) / static_cast<double>(n))) : 0;
    debug_line(unit, "  - Determine max_fill on avg. row length (max: %lld).", static_cast<long long>(max_fill));
    return true;
  }
  if (strategy == 2) {
    debug_line(unit, "  - Determine max_fill per col.");
    return true;
  }
  _mork_print_error_msg("Max fill strategy %d unknown.", strategy);
  return false;
}

}  // namespace vdx::mork::ildlt
