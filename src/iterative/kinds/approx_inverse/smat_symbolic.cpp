// Symbolic factorizations and symbolic inverse patterns.
#include "iterative/kinds/approx_inverse/smat_symbolic.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "iterative/runtime/mork_runtime.h"

namespace {

constexpr char kUnit[] = "src/MORK/corelib/smat_symbolic";
constexpr std::int32_t kExhausted = 2147483647;

// One bit per column; after a row, the words of its collected columns are cleared whole.
class Marks {
 public:
  explicit Marks(std::uint32_t n) : words_((n + 31) / 32 + 1, 0u) {}
  // Marks c; true when it was clear.
  bool mark(std::int32_t c) {
    std::uint32_t& w = words_[static_cast<std::uint32_t>(c) >> 5];
    const std::uint32_t bit = 1u << (c & 31);
    if (w & bit) return false;
    w |= bit;
    return true;
  }
  bool is_set(std::int32_t c) const { return (words_[static_cast<std::uint32_t>(c) >> 5] >> (c & 31)) & 1u; }
  void clear(const std::vector<std::int32_t>& cols) {
    for (const std::int32_t c : cols) words_[static_cast<std::uint32_t>(c) >> 5] = 0u;
  }

 private:
  std::vector<std::uint32_t> words_;
};

// A pattern under construction: row pointers and columns.
struct Pattern {
  std::vector<std::int32_t> ia{0};
  std::vector<std::int32_t> ja;
  void append(const std::vector<std::int32_t>& row) {
    ja.insert(ja.end(), row.begin(), row.end());
    ia.push_back(static_cast<std::int32_t>(ja.size()));
  }
  std::int32_t begin(std::int32_t r) const { return ia[static_cast<std::size_t>(r)]; }
  std::int32_t end(std::int32_t r) const { return ia[static_cast<std::size_t>(r) + 1]; }
};

// The finished pattern as a structure-only smat of exactly its entries.
smat* to_smat(const Pattern& p, std::uint32_t m, std::uint32_t n, int type) {
  VANDRIX_MORK_CHECK(p.ja.size() < 2147483647u);
  smat* R = smat_new_nnz_struct(m, n, static_cast<std::uint32_t>(p.ja.size()), type);
  std::copy(p.ia.begin(), p.ia.end(), R->ia);
  std::copy(p.ja.begin(), p.ja.end(), R->ja);
  return R;
}

// The columns of a stored row, checked against the column count.
void check_pattern(const smat* A) {
  VANDRIX_MORK_CHECK(A != nullptr);
  VANDRIX_MORK_CHECK(A->ia != nullptr);
  VANDRIX_MORK_CHECK(A->ia[0] == 0);
  for (std::uint32_t i = 0; i < A->m; ++i) {
    VANDRIX_MORK_CHECK(A->ia[i] <= A->ia[i + 1]);
    for (std::int32_t q = A->ia[i]; q < A->ia[i + 1]; ++q)
      VANDRIX_MORK_CHECK(A->ja[q] >= 0 && static_cast<std::uint32_t>(A->ja[q]) < A->n);
  }
}

int type_of(const smat* A) { return A->sym ? 1 : 0; }

// Row k of the result moves on to its next column beyond row d (the last row processed) and
// joins that column's list; a row with no such column is exhausted. Columns not beyond d
// occur only in matrices stored with both triangles: a row merged into a column already
// processed would never be reached again (and its list entry now serves as a link).
void advance(const Pattern& R, std::vector<std::int32_t>& lists, std::vector<std::int32_t>& pos, std::int32_t k,
             std::int32_t d) {
  std::int32_t q = pos[static_cast<std::size_t>(k)];
  while (q < R.end(k) && R.ja[static_cast<std::size_t>(q)] <= d) ++q;
  if (q < R.end(k)) {
    const std::int32_t c = R.ja[static_cast<std::size_t>(q)];
    pos[static_cast<std::size_t>(k)] = q;
    lists[static_cast<std::size_t>(k)] = lists[static_cast<std::size_t>(c)];
    lists[static_cast<std::size_t>(c)] = k;
  } else {
    pos[static_cast<std::size_t>(k)] = kExhausted;
  }
}

// The full-structure matrix the P-forms work on, the inverse of P, and the checks.
struct Permuted {
  const smat* A;
  std::unique_ptr<smat, void (*)(smat*)> full{nullptr, smat_free};
  std::unique_ptr<perm, void (*)(perm*)> inv{nullptr, perm_free};
  Permuted(const smat* src, const perm* P) : A(src) {
    check_pattern(src);
    VANDRIX_MORK_CHECK(src->m == src->n);
    VANDRIX_MORK_CHECK(P != nullptr);
    VANDRIX_MORK_CHECK(P->n == src->m);
    VANDRIX_MORK_CHECK(perm_is_consistent(P) == 1);
    if (src->sym) {
      full.reset(smat_copy_full_structure(src, 0, nullptr));
      A = full.get();
    }
    inv.reset(perm_copy_invert(nullptr, P));
  }
  // The columns (new order) of row e (new order).
  template <class F>
  void row(const perm* P, std::int32_t e, F&& f) const {
    const std::int32_t r = inv->p[e];
    for (std::int32_t q = A->ia[r]; q < A->ia[r + 1]; ++q) f(P->p[A->ja[q]]);
  }
};

smat* symbolic_fact_plain(const smat* A0, const perm* P) {
  const Permuted W(A0, P);
  const auto m = static_cast<std::int32_t>(A0->m);
  Pattern R;
  std::vector<std::int32_t> head(static_cast<std::size_t>(m), -1), link(static_cast<std::size_t>(m), -1), coll;
  Marks marks(A0->m);
  for (std::int32_t e = 0; e < m; ++e) {
    coll.clear();
    for (std::int32_t k = head[static_cast<std::size_t>(e)]; k >= 0; k = link[static_cast<std::size_t>(k)])
      for (std::int32_t q = R.begin(k); q < R.end(k); ++q) {
        const std::int32_t c = R.ja[static_cast<std::size_t>(q)];
        if (c > e && marks.mark(c)) coll.push_back(c);
      }
    W.row(P, e, [&](std::int32_t c) {
      if (c > e && marks.mark(c)) coll.push_back(c);
    });
    std::sort(coll.begin(), coll.end());
    marks.clear(coll);
    const std::int32_t parent = coll.empty() ? m : coll.front();
    coll.insert(coll.begin(), e);
    R.append(coll);
    if (parent < m) {
      link[static_cast<std::size_t>(e)] = head[static_cast<std::size_t>(parent)];
      head[static_cast<std::size_t>(parent)] = e;
    }
  }
  return to_smat(R, A0->m, A0->n, type_of(A0));
}

smat* symbolic_fact_dbc(const smat* A0, const perm* P) {
  const Permuted W(A0, P);
  const auto m = static_cast<std::int32_t>(A0->m);
  Pattern R;
  std::vector<std::int32_t> head(static_cast<std::size_t>(m), -1), link(static_cast<std::size_t>(m), -1), coll, row;
  Marks marks(A0->m);
  for (std::int32_t e = 0; e < m; ++e) {
    coll.clear();
    std::int32_t f = e;
    for (std::int32_t k = head[static_cast<std::size_t>(e)]; k >= 0; k = link[static_cast<std::size_t>(k)]) {
      f = std::max(f, R.ja[static_cast<std::size_t>(R.begin(k))]);
      for (std::int32_t q = R.begin(k) + 1; q < R.end(k); ++q) {
        const std::int32_t c = R.ja[static_cast<std::size_t>(q)];
        if (c > f && marks.mark(c)) coll.push_back(c);
      }
    }
    W.row(P, e, [&](std::int32_t c) {
      if (c > f && marks.mark(c)) coll.push_back(c);
    });
    // The run: every column after f that is collected too.
    std::int32_t d = f;
    while (d + 1 < m && marks.is_set(d + 1)) ++d;
    row.assign(1, d);
    std::int32_t smallest = m;
    for (const std::int32_t c : coll)
      if (c > d) {
        row.push_back(c);
        smallest = std::min(smallest, c);
      }
    marks.clear(coll);
    R.append(row);
    const std::int32_t parent = e < d ? e + 1 : smallest;
    if (parent < m) {
      link[static_cast<std::size_t>(e)] = head[static_cast<std::size_t>(parent)];
      head[static_cast<std::size_t>(parent)] = e;
    }
  }
  return to_smat(R, A0->m, A0->n, type_of(A0));
}

constexpr std::uint32_t kRangeStart = 0, kSingle = 1, kRangeEnd = 2;
constexpr std::uint32_t code(std::int32_t c, std::uint32_t kind) { return (static_cast<std::uint32_t>(c) << 2) | kind; }
constexpr std::int32_t column(std::uint32_t c) { return static_cast<std::int32_t>(c >> 2); }
constexpr std::uint32_t kind(std::uint32_t c) { return c & 3u; }

smat* symbolic_fact_rc(const smat* A0, const perm* P) {
  const Permuted W(A0, P);
  const auto m = static_cast<std::int32_t>(A0->m);
  VANDRIX_MORK_CHECK(A0->m < (1u << 29));
  // Rows as codes; row e is e, the codes of its children beyond e, and its own columns.
  std::vector<std::int32_t> start{0};
  std::vector<std::uint32_t> codes, row;
  std::vector<std::int32_t> head(static_cast<std::size_t>(m), -1), link(static_cast<std::size_t>(m), -1);
  std::int64_t total = 0;
  for (std::int32_t e = 0; e < m; ++e) {
    row.assign(1, code(e, kSingle));
    for (std::int32_t k = head[static_cast<std::size_t>(e)]; k >= 0; k = link[static_cast<std::size_t>(k)]) {
      for (std::int32_t q = start[static_cast<std::size_t>(k)]; q < start[static_cast<std::size_t>(k) + 1]; ++q) {
        const std::uint32_t x = codes[static_cast<std::size_t>(q)];
        if (kind(x) == kSingle) {
          if (column(x) > e) row.push_back(x);
          continue;
        }
        // A range [s, t]: its kind-0 code is followed by its kind-2 code.
        const std::uint32_t y = codes[static_cast<std::size_t>(++q)];
        VANDRIX_MORK_CHECK(kind(x) == kRangeStart && kind(y) == kRangeEnd);
        const std::int32_t s = std::max(column(x), e + 1), t = column(y);
        if (t < s) continue;
        if (s == t) {
          row.push_back(code(s, kSingle));
        } else {
          row.push_back(code(s, kRangeStart));
          row.push_back(code(t, kRangeEnd));
        }
      }
    }
    W.row(P, e, [&](std::int32_t c) {
      if (c > e) row.push_back(code(c, kSingle));
    });
    vdx::mork::compress_range(row);
    // The parent: the smallest column beyond e (the second code's column).
    std::int32_t covered = 0;
    for (std::size_t q = 0; q < row.size(); ++q) {
      if (kind(row[q]) == kSingle) {
        ++covered;
      } else {
        covered += column(row[q + 1]) - column(row[q]) + 1;
        ++q;
      }
    }
    total += covered;
    codes.insert(codes.end(), row.begin(), row.end());
    start.push_back(static_cast<std::int32_t>(codes.size()));
    std::int32_t parent = m;
    if (row.size() > 1) parent = kind(row[0]) == kRangeStart ? e + 1 : column(row[1]);
    if (parent < m) {
      link[static_cast<std::size_t>(e)] = head[static_cast<std::size_t>(parent)];
      head[static_cast<std::size_t>(parent)] = e;
    }
  }
  // The plain pattern, ranges expanded.
  Pattern H;
  H.ja.reserve(static_cast<std::size_t>(total));
  std::vector<std::int32_t> cols;
  for (std::int32_t e = 0; e < m; ++e) {
    cols.clear();
    for (std::int32_t q = start[static_cast<std::size_t>(e)]; q < start[static_cast<std::size_t>(e) + 1]; ++q) {
      const std::uint32_t x = codes[static_cast<std::size_t>(q)];
      if (kind(x) == kSingle) {
        cols.push_back(column(x));
      } else {
        const std::int32_t t = column(codes[static_cast<std::size_t>(++q)]);
        for (std::int32_t c = column(x); c <= t; ++c) cols.push_back(c);
      }
    }
    H.append(cols);
  }
  VANDRIX_MORK_CHECK(static_cast<std::int64_t>(H.ja.size()) == total);
  return to_smat(H, A0->m, A0->n, 1);
}

// An exported P-form: the opening debug line, the work, the closing line (close(seconds));
// null after a failure.
template <class Body, class Close>
smat* exported(const char* start_text, Body&& body, Close&& close) {
  return vdx::mork::guarded<smat*>(nullptr, [&] {
    timeval t;
    start_timing(&t);
    vdx::mork::debug_line(kUnit, "%s", start_text);
    smat* R = body();
    close(get_time_span(&t));
    return R;
  });
}

}  // namespace

namespace vdx::mork {

void compress_range(std::vector<std::uint32_t>& codes) {
  std::sort(codes.begin(), codes.end());
  std::vector<std::uint32_t> out;
  out.reserve(codes.size());
  int in_range = 0;
  std::int32_t h = -2;
  for (const std::uint32_t x : codes) {
    const std::int32_t c = column(x);
    switch (kind(x)) {
      case kSingle:
        // Inside a range, or a column already covered: nothing new.
        if (in_range > 0 || c <= h) break;
        if (c == h + 1 && !out.empty()) {
          if (kind(out.back()) == kSingle) {
            out.back() = code(h, kRangeStart);
            out.push_back(code(c, kRangeEnd));
          } else {
            out.back() = code(c, kRangeEnd);
          }
        } else {
          out.push_back(x);
        }
        h = c;
        break;
      case kRangeStart:
        if (in_range == 0) out.push_back(x);
        ++in_range;
        break;
      default:
        VANDRIX_MORK_CHECK(in_range > 0);
        if (--in_range == 0) {
          out.push_back(x);
          h = c;
        }
        break;
    }
  }
  VANDRIX_MORK_CHECK(in_range == 0);
  codes.swap(out);
}

}  // namespace vdx::mork

smat* gen_symbolic_fact(const smat* A) {
  check_pattern(A);
  VANDRIX_MORK_CHECK(A->m == A->n);
  timeval t;
  start_timing(&t);
  vdx::mork::debug_line(kUnit, "Symbolic factorization ...");
  const auto m = static_cast<std::int32_t>(A->m);
  Pattern R;
  // lists[c]: the head of column c's list while c is not processed; lists[k]: the link of a
  // processed row k. pos[k]: row k's merge position in R.
  std::vector<std::int32_t> lists(static_cast<std::size_t>(m), -1), pos(static_cast<std::size_t>(m), kExhausted), coll;
  Marks marks(A->n);
  for (std::int32_t d = 0; d < m; ++d) {
    std::int32_t h = lists[static_cast<std::size_t>(d)];
    coll.clear();
    for (std::int32_t q = A->ia[d]; q < A->ia[d + 1]; ++q)
      if (marks.mark(A->ja[q])) coll.push_back(A->ja[q]);
    while (h >= 0) {
      const std::int32_t k = h;
      h = lists[static_cast<std::size_t>(k)];
      for (std::int32_t q = pos[static_cast<std::size_t>(k)]; q < R.end(k); ++q) {
        const std::int32_t c = R.ja[static_cast<std::size_t>(q)];
        if (marks.mark(c)) coll.push_back(c);
      }
      ++pos[static_cast<std::size_t>(k)];
      advance(R, lists, pos, k, d);
    }
    std::sort(coll.begin(), coll.end());
    marks.clear(coll);
    R.append(coll);
    pos[static_cast<std::size_t>(d)] = R.begin(d) + 1;
    advance(R, lists, pos, d, d);
  }
  smat* S = to_smat(R, A->m, A->n, type_of(A));
  _mork_print_stat_msg("Symbolic factorization took %f secs.", get_time_span(&t));
  return S;
}

namespace {

// Row i of the result: every column k of row i of L and, with `approx`, every column of row k
// of L (the pattern of L L); otherwise, for k < i, every column of the result's own row k (the
// pattern of L^-1).
smat* inverse_pattern(const smat* L, bool approx) {
  check_pattern(L);
  VANDRIX_MORK_CHECK(L->m == L->n);
  Pattern R;
  std::vector<std::int32_t> coll;
  Marks marks(L->n);
  auto take = [&](std::int32_t c) {
    if (marks.mark(c)) coll.push_back(c);
  };
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(L->m); ++i) {
    coll.clear();
    for (std::int32_t q = L->ia[i]; q < L->ia[i + 1]; ++q) {
      const std::int32_t k = L->ja[q];
      take(k);
      if (approx) {
        for (std::int32_t r = L->ia[k]; r < L->ia[k + 1]; ++r) take(L->ja[r]);
      } else if (k < i) {
        for (std::int32_t r = R.begin(k); r < R.end(k); ++r) take(R.ja[static_cast<std::size_t>(r)]);
      }
    }
    std::sort(coll.begin(), coll.end());
    marks.clear(coll);
    R.append(coll);
  }
  return to_smat(R, L->m, L->n, type_of(L));
}

}  // namespace

smat* gen_symbolic_inv(const smat* L) { return inverse_pattern(L, false); }

smat* gen_symbolic_inv_approx(const smat* L) { return inverse_pattern(L, true); }

extern "C" {

smat* smat_symbolic_fact(smat* A, perm* P) {
  return exported(
      "Symbolic factorization ...", [&] { return symbolic_fact_plain(A, P); },
      [](double s) { _mork_print_stat_msg("Symbolic factorization took %f secs.", s); });
}

smat* smat_symbolic_fact_dbc(smat* A, perm* P) {
  return exported(
      "Symbolic factorization (DBC) ...", [&] { return symbolic_fact_dbc(A, P); },
      [](double s) { vdx::mork::debug_line(kUnit, "Symbolic factorization (DBC) took %f secs.", s); });
}

smat* smat_symbolic_fact_rc(smat* A, perm* P) {
  return exported(
      "Symbolic RC factorization ...", [&] { return symbolic_fact_rc(A, P); },
      [](double s) { _mork_print_stat_msg("Symbolic RC factorization took %f secs.", s); });
}

}  // extern "C"
