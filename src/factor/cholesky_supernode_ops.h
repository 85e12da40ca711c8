// The operations on one supernode that every supernodal Cholesky schedule shares (sequential
// and parallel): the check of the caller's spans, loading a supernode from the caller's
// values, applying one finished source supernode to a target, the diagonal step, the kept
// log-determinant of a supernode left alone, and the Schur totals after the last supernode.
// Internal to src/factor; the schedules differ only in the order in which they call these,
// in who calls them and in how they keep the lists of pending updates.
//
// Every operation reads the context (cholesky_sequential.h) and writes only the block of the
// supernode it is given, so that different threads may run them on different supernodes at
// once. The per-thread work (relative-index map, gathered indices, dense temporary) comes in
// as a CholeskyThreadSlices.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/scalar_traits.h"
#include "dense/blas.h"
#include "dense/cholesky.h"
#include "factor/cholesky_sequential.h"
#include "factor/update_kernels.h"

namespace vdx::factor::chol_ops {

template <class T>
inline constexpr bool kComplex = core::is_complex_v<T>;

template <class T>
bool finite(T v) noexcept {
  if constexpr (kComplex<T>)
    return std::isfinite(v.real()) && std::isfinite(v.imag());
  else
    return std::isfinite(v);
}

// Clears the results of a call before it starts.
template <class T>
void reset_results(CholeskyContext<T>& ctx) noexcept {
  ctx.error = kCholeskyOk;
  ctx.failed_column = 0;
  ctx.log_determinant = 0.0;
  ctx.schur_entries = 0;
}

// Checks the caller's value spans against a symbolic factor already checked: lnz long enough,
// map_ptr nondecreasing from 1, map_pos/map_entry (and map_row, scaling, perm when scaled)
// long enough for every slot.
template <class T>
bool spans_consistent(const CholeskyContext<T>& ctx) {
  const analysis::SymbolicFactorView& s = ctx.symbolic;
  const auto N = static_cast<std::size_t>(s.n);
  if (static_cast<std::int64_t>(ctx.lnz.size()) < s.xlnz[N] - 1) return false;
  if (ctx.map_ptr.size() < N + 1 || ctx.map_ptr[0] != 1) return false;
  for (std::size_t c = 0; c < N; ++c)
    if (ctx.map_ptr[c + 1] < ctx.map_ptr[c]) return false;
  const auto slots = static_cast<std::size_t>(ctx.map_ptr[N] - 1);
  if (ctx.map_pos.size() < slots || ctx.map_entry.size() < slots) return false;
  if (!ctx.scaling.empty() && (ctx.scaling.size() < N || ctx.map_row.size() < slots || s.perm.size() < N))
    return false;
  return true;
}

// The work of one thread: the relative-index map of the target (n), the gathered relative
// indices (n) and the dense temporary of temp_size entries.
template <class T>
struct CholeskyThreadSlices {
  int* indmap;
  int* relind;
  T* temp;
  std::int64_t temp_size;
};

template <class T>
class SupernodeOps {
 public:
  explicit SupernodeOps(CholeskyContext<T>& ctx) noexcept
      : c_(ctx), s_(ctx.symbolic), lnz_(ctx.lnz.data()), border_(s_.n - ctx.nschur) {}

  // Last column outside the trailing Schur block.
  int border() const noexcept { return border_; }
  // Supernode S is factored (it lies before the trailing Schur block).
  bool factored(int S) const noexcept { return s_.xsuper[S] - 1 <= border_; }

  // Clears J's block and loads A's entries of J's columns into it.
  int load(int J) const noexcept {
    const int fst = s_.xsuper[J - 1], lst = s_.xsuper[J] - 1;
    std::fill(at(s_.xlnz[fst - 1]), at(s_.xlnz[lst]), T{});
    const bool scaled = !c_.scaling.empty();
    const auto entries = static_cast<std::int64_t>(c_.a.size());
    for (int c = fst; c <= lst; ++c) {
      const std::int64_t lo = s_.xlnz[c - 1], hi = s_.xlnz[c];  // column c: [lo, hi)
      for (int k = c_.map_ptr[c - 1]; k < c_.map_ptr[c]; ++k) {
        const std::int64_t signed_pos = c_.map_pos[k - 1];
        const std::int64_t pos = signed_pos < 0 ? -signed_pos : signed_pos;
        const int e = c_.map_entry[k - 1];
        if (pos < lo || pos >= hi || e < 1 || e > entries) return kCholeskyInvalidArgument;
        T v = c_.a[static_cast<std::size_t>(e - 1)];
        // The Hermitian kind stores the conjugate of an entry that lands at its mirror.
        if constexpr (kComplex<T>)
          if (signed_pos < 0) v = core::scalar_traits<T>::conj(v);
        if (scaled) {
          const int row = c_.map_row[k - 1], col = s_.perm[c - 1];
          if (row < 1 || row > s_.n || col < 1 || col > s_.n) return kCholeskyInvalidArgument;
          v *= c_.scaling[row - 1] * c_.scaling[col - 1];
        }
        *at(pos) = v;
      }
    }
    return kCholeskyOk;
  }

  // The relative-index map of J's rows, which apply() reads.
  void begin(int J, int* indmap) const noexcept {
    const int fst = s_.xsuper[J - 1];
    relative_index_map(static_cast<int>(s_.xlnz[fst] - s_.xlnz[fst - 1]), s_.lindx.data() + (s_.xlindx[J - 1] - 1),
                       indmap);
  }

  // A_J := A_J - L_K(K's last m rows) L_K(those rows inside J)^H, the product only when
  // `source` (a Schur supernode updates nothing; a target left alone receives nothing).
  // q := how many of those m rows are J's columns.
  int apply(int K, int m, int J, bool source, const CholeskyThreadSlices<T>& w, int& q) const noexcept {
    const int fstcol = s_.xsuper[J - 1], lastcol = s_.xsuper[J] - 1, nc = lastcol - fstcol + 1;
    const int nr = static_cast<int>(s_.xlnz[fstcol] - s_.xlnz[fstcol - 1]);
    const int fk = s_.xsuper[K - 1];
    const int ncK = s_.xsuper[K] - fk;
    const int nrK = static_cast<int>(s_.xlnz[fk] - s_.xlnz[fk - 1]);
    if (m < 1 || m > nrK - ncK) return kCholeskyInvalidArgument;
    const std::int64_t o = s_.xlnz[fk] - m;  // K's first remaining row in its first column
    const int* srows = s_.lindx.data() + (s_.xlindx[K] - 1 - m);
    if (srows[0] < fstcol || srows[0] > lastcol) return kCholeskyInvalidArgument;
    const char trans = kComplex<T> ? 'C' : 'T';
    if (m == nr) {
      // K's remaining rows are J's rows: one product into J's whole block.
      q = nc;
      if (source && dense::gemm<T>('N', trans, nr, nc, ncK, T(-1), at(o), nrK, at(o), nrK, T(1),
                                   at(s_.xlnz[fstcol - 1]), nr) != 0)
        return kCholeskyInvalidArgument;
      return kCholeskyOk;
    }
    q = 0;
    while (q < m && srows[q] <= lastcol) ++q;
    if (!source) return kCholeskyOk;
    const int f = srows[0], g = srows[m - 1];
    int* indmap = w.indmap;
    if (ncK == 1) {
      // One column: L(i, k) -= l_i conj(l_k) straight into J.
      indexed_update<T, kComplex<T>>(m, q, srows, srows, at(o), at(o), s_.xlnz.data(), lnz_, indmap);
    } else if (m > indmap[f - 1] - indmap[g - 1]) {
      // The rows are one contiguous run of J's rows, starting at J's column f.
      if (dense::gemm<T>('N', trans, m, q, ncK, T(-1), at(o), nrK, at(o), nrK, T(1),
                         at(s_.xlnz[f - 1] + (f - fstcol)), nr) != 0)
        return kCholeskyInvalidArgument;
    } else {
      // Scattered rows: the block into temp part by part, each added at the relative indices.
      if (static_cast<std::int64_t>(q) * m > w.temp_size) return kCholeskyTempTooSmall;
      gather_relative(m, srows, indmap, w.relind);
      const T* lk = at(o);
      if (product_scatter_add(m, q, w.relind, w.relind, s_.xlnz.data() + (fstcol - 1), lnz_, nr, w.temp,
                              [&](int i0, int rows, T* c, std::int64_t ldc, bool add) {
                                return dense::gemm<T>('N', trans, rows, q, ncK, T(-1), lk + i0, nrK, lk, nrK,
                                                      add ? T(1) : T(0), c, static_cast<int>(ldc));
                              }) != 0)
        return kCholeskyInvalidArgument;
    }
    return kCholeskyOk;
  }

  // L11 L11^H = A11, then L21 = A21 L11^-H (nothing in the trailing Schur block); adds
  // ln det of J's diagonal block to *logdet when logdet is given. On a pivot that is not
  // positive, failed_column := its column.
  int finish(int J, double* logdet, int& failed_column) const noexcept {
    const int fstcol = s_.xsuper[J - 1], lastcol = s_.xsuper[J] - 1, nc = lastcol - fstcol + 1;
    if (lastcol > border_) return kCholeskyOk;
    const int nr = static_cast<int>(s_.xlnz[fstcol] - s_.xlnz[fstcol - 1]);
    T* block = at(s_.xlnz[fstcol - 1]);
    const int info = dense::cholesky_factor<T>('L', nc, block, nr, logdet);
    if (info > 0) {
      failed_column = fstcol + info - 1;
      return kCholeskyNotPositiveDefinite;
    }
    if (info < 0) return kCholeskyInvalidArgument;
    const char trans = kComplex<T> ? 'C' : 'T';
    if (nr > nc && dense::trsm<T>('R', 'L', trans, 'N', nr - nc, nc, T(1), block, nr, block + nc, nr) != 0)
      return kCholeskyInvalidArgument;
    return kCholeskyOk;
  }

  // The factor kept for a supernode left alone adds ln(l_jj^2) as its factorization did
  // (nothing in the trailing Schur block).
  void add_kept_log_determinant(int J, double& logdet) const noexcept {
    const int fstcol = s_.xsuper[J - 1], lastcol = s_.xsuper[J] - 1, nc = lastcol - fstcol + 1;
    if (lastcol > border_) return;
    const int nr = static_cast<int>(s_.xlnz[fstcol] - s_.xlnz[fstcol - 1]);
    const T* block = at(s_.xlnz[fstcol - 1]);
    for (int j = 0; j < nc; ++j)
      logdet += 2.0 * std::log(static_cast<double>(
                          core::scalar_traits<T>::real(block[j + static_cast<std::int64_t>(j) * nr])));
  }

 private:
  // Position p (1-based) of lnz.
  T* at(std::int64_t p) const noexcept { return lnz_ + (p - 1); }

  CholeskyContext<T>& c_;
  const analysis::SymbolicFactorView& s_;
  T* lnz_;
  int border_;
};

// Sum over the Schur supernodes of their lower-trapezoid entries nr·nc - nc(nc-1)/2.
inline std::int64_t count_schur_entries(const analysis::SymbolicFactorView& s, int nschur) noexcept {
  std::int64_t total = 0;
  if (nschur <= 0) return 0;
  for (int J = s.nsuper; J >= 1 && s.xsuper[J] - 1 > s.n - nschur; --J) {
    const std::int64_t nc = s.xsuper[J] - s.xsuper[J - 1];
    const std::int64_t nr = s.xlnz[s.xsuper[J - 1]] - s.xlnz[s.xsuper[J - 1] - 1];
    total += nr * nc - nc * (nc - 1) / 2;
  }
  return total;
}

// The first non-finite entry of the lower part of the Schur blocks: its column, or 0.
template <class T>
int non_finite_schur_column(const analysis::SymbolicFactorView& s, int nschur, const T* lnz) noexcept {
  if (nschur <= 0) return 0;
  for (int J = s.nsuper; J >= 1 && s.xsuper[J] - 1 > s.n - nschur; --J) {
    const int fstcol = s.xsuper[J - 1];
    const std::int64_t nr = s.xlnz[fstcol] - s.xlnz[fstcol - 1];
    for (int c = fstcol; c < s.xsuper[J]; ++c) {
      const T* col = lnz + (s.xlnz[c - 1] - 1);
      for (std::int64_t i = c - fstcol; i < nr; ++i)
        if (!finite(col[i])) return c;
    }
  }
  return 0;
}

// After the last supernode: the entries of the Schur block, and on success the check that no
// NaN or infinity reached it (it met no pivot test), which turns code into a failure there.
template <class T>
void finish_schur(CholeskyContext<T>& ctx, int& code) noexcept {
  ctx.schur_entries = count_schur_entries(ctx.symbolic, ctx.nschur);
  if (code != kCholeskyOk) return;
  if (const int c = non_finite_schur_column(ctx.symbolic, ctx.nschur, ctx.lnz.data()); c != 0) {
    ctx.failed_column = c;
    code = kCholeskyNotPositiveDefinite;
  }
}

}  // namespace vdx::factor::chol_ops
