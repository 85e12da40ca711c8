#include "selinv/schur.h"

#include <algorithm>
#include <complex>
#include <cstdio>
#include <limits>
#include <type_traits>

#include "selinv/entry.h"

namespace vdx::selinv {
namespace {

using factor::FactorShape;
using factor::FactorView;
using factor::Position;

// Rows of a supernode handled together when the U part is added into T by columns.
constexpr int row_chunk = 64;
// Edge of the tiles in which the extraction turns the column-major L part into rows.
constexpr int tile = 32;

// The first trailing supernode: the lowest J whose first column exceeds d (nsuper + 1 when none).
int first_trailing_supernode(const FactorShape& shape, int d) noexcept {
  int J = shape.nsuper;
  while (J >= 1 && shape.first_column(J) > d) --J;
  return J + 1;
}

template <class T, class Storage>
constexpr T stored_value(T v) noexcept {
  if constexpr (std::is_same_v<Storage, core::Hermitian>) return core::scalar_traits<T>::conj(v);
  return v;
}

}  // namespace

std::int64_t schur_block_entries(const FactorShape& shape, int nr, bool lu_storage) noexcept {
  if (nr < 1 || nr > shape.n) return -1;
  const int d = shape.n - nr;
  const int J0 = first_trailing_supernode(shape, d);
  // No supernode may hold columns on both sides of the border.
  if (J0 > 1 && shape.last_column(J0 - 1) > d) return -1;
  if (J0 > shape.nsuper) return -1;
  std::int64_t count = 0;
  for (int J = J0; J <= shape.nsuper; ++J) {
    const std::int64_t nc = shape.columns(J), m = shape.rows(J);
    count += lu_storage ? nc * m + (m - nc) * nc : nc * m - nc * (nc - 1) / 2;
  }
  return count;
}

template <class T, class Storage>
int extract_schur(const FactorView<const T>& view, int nr, std::int64_t schur_entries, int* IS, int* JS,
                  T* S) noexcept {
  constexpr bool lu = std::is_same_v<Storage, core::General>;
  const FactorShape& shape = view.shape;
  const std::int64_t count = schur_block_entries(shape, nr, lu);
  if (count < 0) return schur_layout;
  if (count != schur_entries) return schur_count_mismatch;
  if (count >= std::numeric_limits<int>::max()) return schur_too_large;
  const int d = shape.n - nr;
  const int J0 = first_trailing_supernode(shape, d);

  if constexpr (!lu) {
    // Row i of the upper triangle is column d + i of the lower one from the diagonal down:
    // one run per column, S(pos..) := lnz(xlnz(j) + t ..), JS := lindx - d.
    Position pos = 0;
    IS[0] = 1;
    for (int J = J0; J <= shape.nsuper; ++J) {
      const std::span<const int> rows = shape.row_list(J);
      const int m = shape.rows(J);
      for (int j = shape.first_column(J); j <= shape.last_column(J); ++j) {
        const int t = j - shape.first_column(J);
        const T* col = view.lnz.data() + shape.column_offset(j);
        for (int s = t; s < m; ++s, ++pos) {
          S[pos] = stored_value<T, Storage>(col[s]);
          JS[pos] = rows[static_cast<std::size_t>(s)] - d;
        }
        // A Hermitian diagonal is real: rounding in the updates leaves no imaginary part.
        if constexpr (std::is_same_v<Storage, core::Hermitian>) S[pos - (m - t)] = T(core::scalar_traits<T>::real(col[t]));
        IS[j - d] = static_cast<int>(pos + 1);
      }
    }
    return 0;
  } else {
    // Counting pass: an own row of J gains m entries (nc of the diagonal block, m - nc of the
    // U part), a row of J's list beyond its columns nc (its part in J's columns).
    std::fill(IS, IS + nr + 1, 0);
    for (int J = J0; J <= shape.nsuper; ++J) {
      const std::span<const int> rows = shape.row_list(J);
      const int nc = shape.columns(J), m = shape.rows(J);
      for (int q = 0; q < nc; ++q) IS[rows[static_cast<std::size_t>(q)] - d] += m;
      for (int q = nc; q < m; ++q) IS[rows[static_cast<std::size_t>(q)] - d] += nc;
    }
    // IS(i + 1), 0-based IS[i], becomes the start of row i: the write cursor of row i. Once
    // every row is filled it holds the start of row i + 1, which is the row start it must keep.
    int start = 1;
    for (int i = 1; i <= nr; ++i) {
      const int c = IS[i];
      IS[i] = start;
      start += c;
    }
    IS[0] = 1;
    for (int J = J0; J <= shape.nsuper; ++J) {
      const std::span<const int> rows = shape.row_list(J);
      const int nc = shape.columns(J), m = shape.rows(J), fst = shape.first_column(J);
      // L part: row r of J's list gains its nc entries of J's columns as one run. The lnz
      // block is column-major, the rows are wanted: a tiled transpose, tile x tile entries at
      // a time, so that reads and writes each stay within a few pages.
      const T* block = view.lnz.data() + shape.column_offset(fst);
      for (int q0 = 0; q0 < m; q0 += tile) {
        const int q1 = std::min(m, q0 + tile);
        for (int j0 = 0; j0 < nc; j0 += tile) {
          const int j1 = std::min(nc, j0 + tile);
          for (int q = q0; q < q1; ++q) {
            const std::int64_t base = IS[rows[static_cast<std::size_t>(q)] - d] - 1;
            for (int jj = j0; jj < j1; ++jj) {
              S[base + jj] = block[q + static_cast<std::int64_t>(jj) * m];
              JS[base + jj] = fst - d + jj;
            }
          }
        }
        for (int q = q0; q < q1; ++q) IS[rows[static_cast<std::size_t>(q)] - d] += nc;
      }
      // U part: row j of U right of the diagonal block, one run per own row.
      if (m > nc) {
        for (int j = fst; j < fst + nc; ++j) {
          int& cursor = IS[j - d];
          const T* ucol = view.unz.data() + shape.u_column_offset(j);
          for (int q = nc; q < m; ++q) {
            JS[cursor - 1 + (q - nc)] = rows[static_cast<std::size_t>(q)] - d;
            S[cursor - 1 + (q - nc)] = ucol[q - nc];
          }
          cursor += m - nc;
        }
      }
    }
    return 0;
  }
}

template <class T, class Storage>
void add_schur(const FactorView<const T>& view, int nr, const SchurWindow& w,
               typename core::scalar_traits<T>::real_type alpha, typename core::scalar_traits<T>::real_type beta,
               T* t) noexcept {
  constexpr bool lu = std::is_same_v<Storage, core::General>;
  const FactorShape& shape = view.shape;
  const int d = shape.n - nr;
  const std::int64_t ldt = w.ldt;
  // T(k, l) of local row k and column l.
  auto at = [&](int k, int l) -> T& {
    return t[static_cast<std::int64_t>(k - w.row_first) + static_cast<std::int64_t>(l - w.col_first) * ldt];
  };
  for (int J = first_trailing_supernode(shape, d); J <= shape.nsuper; ++J) {
    const int fl = shape.first_column(J) - d;  // first local index of J: its rows are fl..nr
    const int nc = shape.columns(J);
    const int ll = fl + nc - 1;
    if (fl > std::max(w.row_last, w.col_last)) break;
    // L part: T(k, l) := alpha T(k, l) + beta S(k, l) for the own columns l of J, rows k from
    // l (symmetric storage: the lower triangle) or from fl.
    for (int l = std::max(fl, w.col_first); l <= std::min(ll, w.col_last); ++l) {
      const T* col = view.lnz.data() + shape.column_offset(d + l);
      const int k0 = std::max(lu ? fl : l, w.row_first), k1 = std::min(nr, w.row_last);
      if (k0 > k1) continue;
      T* __restrict tc = &at(k0, l);
      const T* __restrict sc = col + (k0 - fl);
      for (int i = 0; i <= k1 - k0; ++i) tc[i] = alpha * tc[i] + beta * sc[i];
    }
    // U part: T(l, k) := alpha T(l, k) + beta S(l, k) for the own rows l of J and the columns
    // k > ll; unz holds row l of S as a column, T by columns: tiles of rows keep both near.
    if constexpr (lu) {
      const int k0 = std::max(ll + 1, w.col_first), k1 = std::min(nr, w.col_last);
      const int l0 = std::max(fl, w.row_first), l1 = std::min(ll, w.row_last);
      for (int lt = l0; lt <= l1; lt += row_chunk) {
        const int lt1 = std::min(l1, lt + row_chunk - 1);
        for (int k = k0; k <= k1; ++k)
          for (int l = lt; l <= lt1; ++l)
            at(l, k) = alpha * at(l, k) + beta * view.unz[static_cast<std::size_t>(
                                                              shape.u_column_offset(d + l) + (k - ll - 1))];
      }
    }
  }
}

namespace {

// What both entries check on the factor before they read a value. On success `kind` is the
// factor's kind; nschur 0 passes (the callers then do nothing).
int check_source(const SchurSource& src, core::MatrixKind& kind) noexcept {
  if (!src.store || !src.factor) return schur_no_factor;
  const factor::NumericFactor& f = *src.factor;
  if (f.analysis != src.store) return schur_no_factor;
  kind = f.kind;
  if (!kind.known()) return schur_layout;
  if (f.selected_inverse) return schur_selected_inverse;
  if (f.single_precision && kind.complex) return schur_complex_single;
  if (f.nschur < 1) return 0;
  const analysis::SymbolicFactor& s = src.store->symbolic;
  const int n = src.n;
  if (f.nschur > n || s.nsuper < 1 || s.xsuper.size() < static_cast<std::size_t>(s.nsuper) + 1 ||
      s.xlindx.size() < static_cast<std::size_t>(s.nsuper) + 1 || s.xlnz.size() < static_cast<std::size_t>(n) + 1 ||
      (kind.is_lu() && s.xunz.size() < static_cast<std::size_t>(n) + 1) || s.xsuper[s.nsuper] != n + 1)
    return schur_layout;
  // Every value the layout names must be in memory: not out of core, no grouped layout, the
  // value arrays as long as the layout says.
  if (src.ooc_level >= 1) return schur_values_not_in_memory;
  for (const std::int64_t p : s.xlnz)
    if (p < 0) return schur_values_not_in_memory;
  const auto length = [n](const std::vector<std::int64_t>& x) { return factor::magnitude(x[n]) - 1; };
  const std::int64_t vpe = kind.complex ? 2 : 1;
  const auto held = [&](std::size_t doubles, std::size_t floats) -> std::int64_t {
    return f.single_precision ? static_cast<std::int64_t>(floats) : static_cast<std::int64_t>(doubles) / vpe;
  };
  if (held(f.lnz.size(), f.lnz32.size()) != length(s.xlnz)) return schur_values_not_in_memory;
  if (kind.is_lu() && held(f.unz.size(), f.unz32.size()) != length(s.xunz)) return schur_values_not_in_memory;
  return 0;
}

// Calls body.template operator()<T, Storage>() with the value type and storage policy of the factor.
template <class Body>
decltype(auto) dispatch(const core::MatrixKind& kind, bool single, Body&& body) {
  if (single) {
    if (kind.symmetric_storage) return body.template operator()<float, core::Symmetric>();
    return body.template operator()<float, core::General>();
  }
  if (!kind.complex) {
    if (kind.symmetric_storage) return body.template operator()<double, core::Symmetric>();
    return body.template operator()<double, core::General>();
  }
  using Z = std::complex<double>;
  if (kind.hermitian) return body.template operator()<Z, core::Hermitian>();
  if (kind.symmetric_storage) return body.template operator()<Z, core::Symmetric>();
  return body.template operator()<Z, core::General>();
}

}  // namespace

int vandrix_get_schurcomp1_(const SchurSource& src, void* S, int* IS, int* JS) noexcept {
  core::MatrixKind kind;
  if (const int code = check_source(src, kind)) return code;
  const factor::NumericFactor& f = *src.factor;
  const int nr = f.nschur;
  if (nr < 1) return 0;  // no Schur block: nothing is written
  if (!S || !IS || !JS) return schur_missing_array;
  return dispatch(kind, f.single_precision, [&]<class T, class Storage>() {
    const FactorView<const T> view = factor::factor_view<T>(*src.store, f, kind, f.bk_pivoting != 0, src.n);
    return extract_schur<T, Storage>(view, nr, f.schur_entries, IS, JS, static_cast<T*>(S));
  });
}

SchurResult vandrix_add_schurcomp1_(const SchurSource& src, const SchurWindow& w, const void* alpha,
                                    const void* beta, void* T) noexcept {
  core::MatrixKind kind;
  if (const int code = check_source(src, kind)) return {-1, code};
  const factor::NumericFactor& f = *src.factor;
  const int nr = f.nschur;
  if (nr < 1) return {};
  if (!alpha || !beta || !T) return {-1, schur_missing_array};
  if (w.row_first < 1 || w.row_first > w.row_last || w.row_last > nr || w.col_first < 1 ||
      w.col_first > w.col_last || w.col_last > nr)
    return {-1, schur_window};
  if (w.ldt < w.row_last - w.row_first + 1) return {-1, schur_leading_dimension};
  const std::int64_t n2 = static_cast<std::int64_t>(nr) * nr, tri = static_cast<std::int64_t>(nr) * (nr + 1) / 2;
  const std::int64_t full = kind.symmetric_storage ? tri : n2;
  const FactorShape shape = factor::factor_view<double>(*src.store, f, kind, false, src.n).shape;
  const std::int64_t count = schur_block_entries(shape, nr, kind.is_lu());
  if (count < 0) return {-1, schur_layout};
  if (count != f.schur_entries) return {-1, schur_count_mismatch};
  if (f.schur_entries != full) {
    std::printf(" *** error: SC not full, use vandrix_get_schurcomp\n");
    std::printf(" nnz_schur=%12lld nr**2=%12lld nr*(nr+1)/2=%12lld\n", static_cast<long long>(f.schur_entries),
                static_cast<long long>(n2), static_cast<long long>(tri));
    std::fflush(stdout);
    return {1, schur_not_full};
  }
  dispatch(kind, f.single_precision, [&]<class V, class Storage>() {
    using R = core::real_type_t<V>;
    const FactorView<const V> view = factor::factor_view<V>(*src.store, f, kind, f.bk_pivoting != 0, src.n);
    add_schur<V, Storage>(view, nr, w, *static_cast<const R*>(alpha), *static_cast<const R*>(beta),
                          static_cast<V*>(T));
  });
  // The block of a perturbed A11 is not the caller's Schur complement.
  if (f.perturbed_pivots > 0) return {kPerturbedPivots, schur_perturbed_pivots};
  return {};
}

const char* schur_refusal_text(int internal) noexcept {
  switch (internal) {
    case schur_no_analysis: return "the handle holds no analysis";
    case schur_slot_range: return "the matrix number is outside 1..maxfct";
    case schur_no_factor: return "the factor slot holds no factorization";
    case schur_selected_inverse: return "the factor slot holds a selected inverse, factor again";
    case schur_values_not_in_memory: return "the factor values are not held in memory";
    case schur_missing_array: return "an output array is missing";
    case schur_window: return "the window lies outside 1..nr";
    case schur_leading_dimension: return "the leading dimension is smaller than the window's rows";
    case schur_not_full: return "SC not full, use vandrix_get_schurcomp";
    case schur_count_mismatch: return "the Schur block's entries differ from the count of the factorization";
    case schur_complex_single: return "32bit complex not done yet";
    case schur_layout: return "the factor has no consistent trailing Schur block";
    case schur_too_large: return "the Schur block has too many entries for 32-bit row starts";
    case schur_perturbed_pivots: return "the leading block had perturbed pivots: the Schur block is that of the perturbed matrix";
    default: return nullptr;
  }
}

#define VANDRIX_SCHUR_INSTANCE_(T, Storage)                                                                  \
  template int extract_schur<T, Storage>(const FactorView<const T>&, int, std::int64_t, int*, int*, T*) noexcept; \
  template void add_schur<T, Storage>(const FactorView<const T>&, int, const SchurWindow&,                    \
                                      core::real_type_t<T>, core::real_type_t<T>, T*) noexcept;
VANDRIX_SCHUR_INSTANCE_(double, core::General)
VANDRIX_SCHUR_INSTANCE_(double, core::Symmetric)
VANDRIX_SCHUR_INSTANCE_(float, core::General)
VANDRIX_SCHUR_INSTANCE_(float, core::Symmetric)
VANDRIX_SCHUR_INSTANCE_(std::complex<double>, core::General)
VANDRIX_SCHUR_INSTANCE_(std::complex<double>, core::Symmetric)
VANDRIX_SCHUR_INSTANCE_(std::complex<double>, core::Hermitian)
#undef VANDRIX_SCHUR_INSTANCE_

}  // namespace vdx::selinv
