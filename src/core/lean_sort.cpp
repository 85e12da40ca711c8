// The integer sort and the sorts of factor rows by magnitude (see lean_sort.h).
#include "core/lean_sort.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vdx::core {

// Sorting. The quicksort, the selection and the insertion pass are written once over a
// sequence type that compares and moves the entries at two positions:
//   before(i, j)   entry i strictly precedes entry j in the order sorted for
//   swap(i, j)
//   hold(k), held_before(j), move(dst, src), put(q)   the insertion pass's moves
namespace {

thread_local int sort_high_water = 0;

// Keys ascending, with W doubles of payload per key moved along (values may be null).
template <int W>
struct KeysAscending {
  std::int32_t* a;
  double* v;
  std::int32_t held_key = 0;
  double held[W > 0 ? W : 1] = {};
  bool before(std::int64_t i, std::int64_t j) const noexcept { return a[i] < a[j]; }
  void swap(std::int64_t i, std::int64_t j) noexcept {
    std::swap(a[i], a[j]);
    if (W > 0 && v)
      for (int c = 0; c < W; ++c) std::swap(v[i * W + c], v[j * W + c]);
  }
  void hold(std::int64_t k) noexcept {
    held_key = a[k];
    if (W > 0 && v)
      for (int c = 0; c < W; ++c) held[c] = v[k * W + c];
  }
  bool held_before(std::int64_t j) const noexcept { return held_key < a[j]; }
  void move(std::int64_t dst, std::int64_t src) noexcept {
    a[dst] = a[src];
    if (W > 0 && v)
      for (int c = 0; c < W; ++c) v[dst * W + c] = v[src * W + c];
  }
  void put(std::int64_t q) noexcept {
    a[q] = held_key;
    if (W > 0 && v)
      for (int c = 0; c < W; ++c) v[q * W + c] = held[c];
  }
};

// Factor-row entries by decreasing magnitude: |x|, or sqrt(re^2 + im^2) for W = 2.
template <int W>
struct MagnitudeDescending {
  std::int32_t* idx;
  double* v;
  std::int32_t held_idx = 0;
  double held[W] = {};
  static double magnitude(const double* x) noexcept {
    if constexpr (W == 2)
      return std::sqrt(x[0] * x[0] + x[1] * x[1]);
    else
      return std::fabs(x[0]);
  }
  double mag(std::int64_t i) const noexcept { return magnitude(v + i * W); }
  bool before(std::int64_t i, std::int64_t j) const noexcept { return mag(i) > mag(j); }
  void swap(std::int64_t i, std::int64_t j) noexcept {
    std::swap(idx[i], idx[j]);
    for (int c = 0; c < W; ++c) std::swap(v[i * W + c], v[j * W + c]);
  }
  void hold(std::int64_t k) noexcept {
    held_idx = idx[k];
    for (int c = 0; c < W; ++c) held[c] = v[k * W + c];
  }
  bool held_before(std::int64_t j) const noexcept { return magnitude(held) > mag(j); }
  void move(std::int64_t dst, std::int64_t src) noexcept {
    idx[dst] = idx[src];
    for (int c = 0; c < W; ++c) v[dst * W + c] = v[src * W + c];
  }
  void put(std::int64_t q) noexcept {
    idx[q] = held_idx;
    for (int c = 0; c < W; ++c) v[q * W + c] = held[c];
  }
};

// One partition step on lo .. hi (at least 3 entries). Median of three: entry lo first, hi
// last, mid between; the pivot moves to hi (and the entry at hi to mid). Both scans stop at
// entries equal to the pivot; the pivot goes to its final place, which is returned.
template <class Seq>
std::int64_t partition_step(Seq& s, std::int64_t lo, std::int64_t hi) noexcept {
  const std::int64_t mid = lo + (hi - lo) / 2;
  if (s.before(mid, lo)) s.swap(lo, mid);
  if (s.before(hi, lo)) s.swap(lo, hi);
  if (s.before(hi, mid)) s.swap(mid, hi);
  s.swap(mid, hi);
  std::int64_t i = lo - 1, j = hi;
  for (;;) {
    while (s.before(i + 1, hi)) ++i;  // stops at hi, the pivot, at the latest
    --j;
    while (j > i + 1 && s.before(hi, j)) --j;
    if (i + 1 >= j) break;
    s.swap(i + 1, j);
    ++i;
  }
  const std::int64_t p = i + 1;
  s.swap(p, hi);
  return p;
}

// Partial quicksort: ranges of at most kSortCutoff entries are left alone. The larger part
// of a split is deferred, the smaller one processed next: depth <= log2(n).
template <class Seq>
void partial_quicksort(Seq& s, std::int64_t n) noexcept {
  sort_high_water = 0;
  if (n < kSortCutoff) return;
  struct Range {
    std::int64_t lo, hi;
  };
  Range stack[130];  // depth <= log2(n) < 64, one pending range per level
  int top = 0, deepest = 0;
  std::int64_t lo = 0, hi = n - 1;
  for (;;) {
    const std::int64_t p = partition_step(s, lo, hi);
    const std::int64_t left = p - lo, right = hi - p;
    const bool do_left = left > kSortCutoff, do_right = right > kSortCutoff;
    if (do_left && do_right) {
      if (left >= right) {
        stack[top++] = {lo, p - 1};
        lo = p + 1;
      } else {
        stack[top++] = {p + 1, hi};
        hi = p - 1;
      }
      deepest = std::max(deepest, top);
    } else if (do_left) {
      hi = p - 1;
    } else if (do_right) {
      lo = p + 1;
    } else {
      if (top == 0) break;
      --top;
      lo = stack[top].lo;
      hi = stack[top].hi;
    }
  }
  sort_high_water = deepest;
}

// Selection toward position k: goes on only into the part that holds k strictly inside and
// has more than 3 entries.
template <class Seq>
void partial_select(Seq& s, std::int64_t n, std::int64_t k) noexcept {
  if (n < 3) return;
  std::int64_t lo = 0, hi = n - 1;
  for (;;) {
    const std::int64_t p = partition_step(s, lo, hi);
    if (p - lo > 2 && lo < k && k < p)
      hi = p - 1;
    else if (hi - p > 2 && p < k && k < hi)
      lo = p + 1;
    else
      return;
  }
}

// Stable: an entry moves before its predecessor only when it strictly precedes it.
template <class Seq>
void insertion_pass(Seq& s, std::int64_t n) noexcept {
  for (std::int64_t k = 1; k < n; ++k) {
    if (!s.before(k, k - 1)) continue;
    s.hold(k);
    std::int64_t q = k;
    do {
      s.move(q, q - 1);
      --q;
    } while (q > 0 && s.held_before(q - 1));
    s.put(q);
  }
}

}  // namespace

int sort_stack_high_water() noexcept { return sort_high_water; }

void qsrec_int(std::int32_t* a, std::int64_t n) noexcept {
  KeysAscending<0> s{a, nullptr};
  partial_quicksort(s, n);
}
void insertion_sort_int(std::int32_t* a, std::int64_t n) noexcept {
  KeysAscending<0> s{a, nullptr};
  insertion_pass(s, n);
}
void sort_int_array(std::int32_t* a, std::int64_t n) noexcept {
  qsrec_int(a, n);
  insertion_sort_int(a, n);
}

void qsrec_row_keys(std::int32_t* keys, double* values, std::int64_t n, int width) noexcept {
  if (width == 2) {
    KeysAscending<2> s{keys, values};
    partial_quicksort(s, n);
  } else {
    KeysAscending<1> s{keys, values};
    partial_quicksort(s, n);
  }
}
void insertion_sort_row_keys(std::int32_t* keys, double* values, std::int64_t n, int width) noexcept {
  if (width == 2) {
    KeysAscending<2> s{keys, values};
    insertion_pass(s, n);
  } else {
    KeysAscending<1> s{keys, values};
    insertion_pass(s, n);
  }
}

namespace {
// Runs op on the magnitude sequence of the row's kind.
template <class Op>
void on_magnitudes(std::int32_t* idx, double* val, int is_complex, Op op) noexcept {
  if (is_complex) {
    MagnitudeDescending<2> s{idx, val};
    op(s);
  } else {
    MagnitudeDescending<1> s{idx, val};
    op(s);
  }
}
}  // namespace

void split_factor_row_by_abs_value(std::int32_t* idx, double* val, std::int64_t n, std::int64_t k,
                                   int is_complex) noexcept {
  if (n <= 15)
    on_magnitudes(idx, val, is_complex, [&](auto& s) { insertion_pass(s, n); });
  else
    qssplit_row_by_largest_abs_value(idx, val, n, k, is_complex);
}

void qssplit_row_by_largest_abs_value(std::int32_t* idx, double* val, std::int64_t n, std::int64_t k,
                                      int is_complex) noexcept {
  on_magnitudes(idx, val, is_complex, [&](auto& s) { partial_select(s, n, k); });
}

void sort_factor_row_by_abs_value(std::int32_t* idx, double* val, std::int64_t n, int is_complex) noexcept {
  on_magnitudes(idx, val, is_complex, [&](auto& s) {
    partial_quicksort(s, n);
    insertion_pass(s, n);
  });
}

void qsrec_row_by_largest_abs_value(std::int32_t* idx, double* val, std::int64_t n, int is_complex) noexcept {
  on_magnitudes(idx, val, is_complex, [&](auto& s) { partial_quicksort(s, n); });
}

}  // namespace vdx::core
