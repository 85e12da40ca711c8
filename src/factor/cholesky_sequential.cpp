// Sequential supernodal Cholesky (see cholesky_sequential.h for the method).
#include "factor/cholesky_sequential.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "core/scalar_traits.h"
#include "dense/blas.h"
#include "dense/cholesky.h"
#include "factor/factor_layout.h"
#include "factor/selective_refactor.h"
#include "factor/update_kernels.h"

namespace vdx::factor {
namespace {

template <class T>
constexpr bool kComplex = core::is_complex_v<T>;

template <class T>
bool finite(T v) noexcept {
  if constexpr (kComplex<T>)
    return std::isfinite(v.real()) && std::isfinite(v.imag());
  else
    return std::isfinite(v);
}

// Work arrays of the call: the caller's spans, or arrays of our own for the empty ones.
template <class T>
struct Workspace {
  std::vector<int> own_indmap, own_relind, own_link, own_length;
  std::vector<T> own_temp;
  CholeskyWork<T> w;

  // false when a given span is too short.
  bool prepare(const CholeskyWork<T>& given, int n, int nsuper, std::int64_t tmpsiz) {
    w = given;
    const auto take = [](std::span<int>& s, std::vector<int>& own, std::size_t size) {
      if (s.empty() && size > 0) {
        own.assign(size, 0);
        s = own;
      }
      return s.size() >= size;
    };
    const auto un = static_cast<std::size_t>(n);
    if (!take(w.indmap, own_indmap, un) || !take(w.relind, own_relind, un) || !take(w.link, own_link, un) ||
        !take(w.length, own_length, static_cast<std::size_t>(nsuper)))
      return false;
    if (w.temp.empty() && tmpsiz > 0) {
      own_temp.assign(static_cast<std::size_t>(tmpsiz), T{});
      w.temp = own_temp;
    }
    return static_cast<std::int64_t>(w.temp.size()) >= tmpsiz;
  }
};

// Checks everything the driver indexes with, in O(n + nsuper + |lindx| + map slots).
template <class T>
bool consistent(const CholeskyContext<T>& ctx, std::int64_t tmpsiz) {
  const analysis::SymbolicFactorView& s = ctx.symbolic;
  const int n = s.n, nsuper = s.nsuper;
  if (n < 0 || nsuper < 0 || (n > 0) != (nsuper > 0) || tmpsiz < 0) return false;
  if (ctx.nschur < 0 || ctx.nschur > n) return false;
  if (n == 0) return true;
  const auto un = static_cast<std::size_t>(n), us = static_cast<std::size_t>(nsuper);
  if (s.xsuper.size() < us + 1 || s.xlindx.size() < us + 1 || s.snode.size() < un || s.xlnz.size() < un + 1 ||
      s.nmod.size() < us)
    return false;
  for (std::size_t c = 0; c <= un; ++c)
    if (s.xlnz[c] < 1) return false;  // the grouped out-of-core layout is not factored here
  const FactorShape shape{n,
                          nsuper,
                          s.xsuper.first(us + 1),
                          s.xlindx.first(us + 1),
                          s.lindx,
                          s.xlnz.first(un + 1),
                          {}};
  if (!check_shape(shape, false).empty()) return false;
  for (int J = 1; J <= nsuper; ++J) {
    if (s.nmod[J - 1] < 0) return false;
    for (int c = s.xsuper[J - 1]; c < s.xsuper[J]; ++c)
      if (s.snode[c - 1] != J) return false;
  }
  if (static_cast<std::int64_t>(ctx.lnz.size()) < s.xlnz[un] - 1) return false;
  if (!ctx.changed_columns.empty() && ctx.changed_columns.size() < un) return false;
  if (ctx.map_ptr.size() < un + 1 || ctx.map_ptr[0] != 1) return false;
  for (std::size_t c = 0; c < un; ++c)
    if (ctx.map_ptr[c + 1] < ctx.map_ptr[c]) return false;
  const auto slots = static_cast<std::size_t>(ctx.map_ptr[un] - 1);
  if (ctx.map_pos.size() < slots || ctx.map_entry.size() < slots) return false;
  if (!ctx.scaling.empty() && (ctx.scaling.size() < un || ctx.map_row.size() < slots || s.perm.size() < un))
    return false;
  return true;
}

template <class T>
class CholeskyDriver {
 public:
  CholeskyDriver(CholeskyContext<T>& ctx, const CholeskyWork<T>& w, std::int64_t tmpsiz)
      : ctx_(ctx), s_(ctx.symbolic), w_(w), tmpsiz_(tmpsiz), lnz_(ctx.lnz.data()) {}

  void run() {
    const int n = s_.n;
    border_ = n - ctx_.nschur;
    std::fill(w_.link.begin(), w_.link.begin() + n, 0);
    std::fill(w_.temp.begin(), w_.temp.begin() + tmpsiz_, T{});
    double* logdet = ctx_.compute_log_determinant ? &ctx_.log_determinant : nullptr;
    marks_ = SelectiveMarks(ctx_.changed_columns);
    for (int J = 1; J <= s_.nsuper && ctx_.error == kCholeskyOk; ++J) supernode(J, logdet);
  }

 private:
  // Position p (1-based) of lnz.
  T* at(std::int64_t p) const noexcept { return lnz_ + (p - 1); }
  // Last column of supernode S.
  int last_column(int S) const noexcept { return s_.xsuper[S] - 1; }
  // Supernode S is factored (it lies before the trailing Schur block).
  bool factored(int S) const noexcept { return last_column(S) <= border_; }
  // 0-based index in lindx of the first entry of S's row list.
  std::int64_t list_start(int S) const noexcept { return s_.xlindx[S - 1] - 1; }

  void fail(int code) noexcept {
    if (ctx_.error == kCholeskyOk) ctx_.error = code;
  }

  // Pushes supernode K (its first column) onto the list of the supernode holding row r.
  void push(int K, int r) noexcept {
    const int head = s_.xsuper[s_.snode[r - 1] - 1];
    w_.link[K - 1] = w_.link[head - 1];
    w_.link[head - 1] = K;
  }

  // Clears J's block and loads A's entries of J's columns into it.
  bool load(int fstcol, int lastcol) {
    std::fill(at(s_.xlnz[fstcol - 1]), at(s_.xlnz[lastcol]), T{});
    const bool scaled = !ctx_.scaling.empty();
    const auto entries = static_cast<std::int64_t>(ctx_.a.size());
    for (int c = fstcol; c <= lastcol; ++c) {
      const std::int64_t lo = s_.xlnz[c - 1], hi = s_.xlnz[c];  // column c: [lo, hi)
      for (int k = ctx_.map_ptr[c - 1]; k < ctx_.map_ptr[c]; ++k) {
        const std::int64_t signed_pos = ctx_.map_pos[k - 1];
        const std::int64_t pos = signed_pos < 0 ? -signed_pos : signed_pos;
        const int e = ctx_.map_entry[k - 1];
        if (pos < lo || pos >= hi || e < 1 || e > entries) return false;
        T v = ctx_.a[static_cast<std::size_t>(e - 1)];
        // The Hermitian kind stores the conjugate of an entry that lands at its mirror.
        if constexpr (kComplex<T>)
          if (signed_pos < 0) v = core::scalar_traits<T>::conj(v);
        if (scaled) {
          const int row = ctx_.map_row[k - 1], col = s_.perm[c - 1];
          if (row < 1 || row > s_.n || col < 1 || col > s_.n) return false;
          v *= ctx_.scaling[row - 1] * ctx_.scaling[col - 1];
        }
        *at(pos) = v;
      }
    }
    return true;
  }

  // One step of the main loop: load, updates, diagonal block, rows below, link.
  void supernode(int J, double* logdet) {
    const int fstcol = s_.xsuper[J - 1], lastcol = s_.xsuper[J] - 1, nc = lastcol - fstcol + 1;
    const std::int64_t p = list_start(J);
    const int nr = static_cast<int>(s_.xlnz[fstcol] - s_.xlnz[fstcol - 1]);
    const int* rows = s_.lindx.data() + p;
    const bool recomputed = marks_.recompute(fstcol, lastcol);
    if (recomputed && !load(fstcol, lastcol)) return fail(kCholeskyInvalidArgument);
    relative_index_map(nr, rows, w_.indmap.data());

    // A_J := A_J - L_S(rows of J) L_S(J's columns)^H for every descendant S of J.
    const char trans = kComplex<T> ? 'C' : 'T';
    const T minus_one = T(-1), one = T(1), zero = T(0);
    for (int taken = 0; taken < s_.nmod[J - 1]; ++taken) {
      const int K = w_.link[fstcol - 1];
      if (K < 1 || K > s_.n) return fail(kCholeskyInvalidArgument);  // the list ran empty
      const int S = s_.snode[K - 1];
      if (s_.xsuper[S - 1] != K || S >= J) return fail(kCholeskyInvalidArgument);
      w_.link[fstcol - 1] = w_.link[K - 1];
      const int ncK = s_.xsuper[S] - K;
      const int nrK = static_cast<int>(s_.xlnz[K] - s_.xlnz[K - 1]);
      const int m = w_.length[S - 1];
      if (m < 1 || m > nrK) return fail(kCholeskyInvalidArgument);
      const std::int64_t o = s_.xlnz[K] - m;  // S's first remaining row in its first column
      const int* srows = s_.lindx.data() + (s_.xlindx[S] - 1 - m);
      if (srows[0] < fstcol || srows[0] > lastcol) return fail(kCholeskyInvalidArgument);
      // A Schur supernode updates nothing; a target that is not recomputed receives nothing.
      const bool source = factored(S) && recomputed;
      int q;
      if (m == nr) {
        // S's remaining rows are J's rows: one product into J's whole block.
        q = nc;
        if (source && dense::gemm<T>('N', trans, nr, nc, ncK, minus_one, at(o), nrK, at(o), nrK, one,
                                     at(s_.xlnz[fstcol - 1]), nr) != 0)
          return fail(kCholeskyInvalidArgument);
      } else {
        q = 0;
        while (q < m && srows[q] <= lastcol) ++q;
        if (source) {
          const int f = srows[0], g = srows[m - 1];
          if (ncK == 1) {
            // One column: L(i, k) -= l_i conj(l_k) straight into J.
            indexed_update<T, kComplex<T>>(m, q, srows, srows, at(o), at(o), s_.xlnz.data(), lnz_,
                                           w_.indmap.data());
          } else if (m > w_.indmap[f - 1] - w_.indmap[g - 1]) {
            // The rows are one contiguous run of J's rows, starting at J's column f.
            if (dense::gemm<T>('N', trans, m, q, ncK, minus_one, at(o), nrK, at(o), nrK, one,
                               at(s_.xlnz[f - 1] + (f - fstcol)), nr) != 0)
              return fail(kCholeskyInvalidArgument);
          } else {
            // Scattered rows: the block into temp, then added at the relative indices.
            if (static_cast<std::int64_t>(q) * m > tmpsiz_) return fail(kCholeskyTempTooSmall);
            gather_relative(m, srows, w_.indmap.data(), w_.relind.data());
            if (dense::gemm<T>('N', trans, m, q, ncK, minus_one, at(o), nrK, at(o), nrK, zero, w_.temp.data(), m) !=
                0)
              return fail(kCholeskyInvalidArgument);
            scatter_add(m, q, w_.temp.data(), w_.relind.data(), w_.relind.data(), s_.xlnz.data() + (fstcol - 1),
                        lnz_, nr);
          }
        }
      }
      // S waits next for the supernode of its first row below J's columns.
      w_.length[S - 1] = m - q;
      if (m - q > 0) push(K, srows[q]);
    }

    if (!recomputed && lastcol <= border_ && logdet) {
      // The kept factor adds ln(l_jj^2) as its factorization did.
      const T* block = at(s_.xlnz[fstcol - 1]);
      for (int j = 0; j < nc; ++j)
        *logdet += 2.0 * std::log(static_cast<double>(core::scalar_traits<T>::real(block[j + static_cast<std::int64_t>(j) * nr])));
    }
    if (recomputed && lastcol <= border_) {
      // L11 L11^H = A11, then L21 = A21 L11^-H.
      T* block = at(s_.xlnz[fstcol - 1]);
      const int info = dense::cholesky_factor<T>('L', nc, block, nr, logdet);
      if (info > 0) {
        ctx_.failed_column = fstcol + info - 1;
        return fail(kCholeskyNotPositiveDefinite);
      }
      if (info < 0) return fail(kCholeskyInvalidArgument);
      if (nr > nc && dense::trsm<T>('R', 'L', trans, 'N', nr - nc, nc, one, block, nr, block + nc, nr) != 0)
        return fail(kCholeskyInvalidArgument);
    }

    // J waits for the supernode of its first off-diagonal row (Schur supernodes too: their
    // list bookkeeping runs as for the others).
    if (nr > nc) {
      w_.length[J - 1] = nr - nc;
      if (recomputed) marks_.mark(s_.xsuper[s_.snode[rows[nc] - 1] - 1]);
      push(fstcol, rows[nc]);
    } else {
      w_.length[J - 1] = 0;
    }
  }

  CholeskyContext<T>& ctx_;
  const analysis::SymbolicFactorView& s_;
  CholeskyWork<T> w_;
  std::int64_t tmpsiz_;
  SelectiveMarks marks_;
  T* lnz_;
  int border_ = 0;
};

// Sum over the Schur supernodes of their lower-trapezoid entries nr·nc - nc(nc-1)/2.
std::int64_t count_schur_entries(const analysis::SymbolicFactorView& s, int nschur) noexcept {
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

}  // namespace

template <class T>
int cholesky_sequential(CholeskyContext<T>& ctx) noexcept {
  ctx.error = kCholeskyOk;
  ctx.failed_column = 0;
  ctx.log_determinant = 0.0;
  ctx.schur_entries = 0;
  const std::int64_t tmpsiz = ctx.tmpsiz >= 0 ? ctx.tmpsiz : ctx.symbolic.tmpsiz;
  try {
    if (!consistent(ctx, tmpsiz)) return ctx.error = kCholeskyInvalidArgument;
    if (ctx.symbolic.n == 0) return ctx.error;
    Workspace<T> work;
    if (!work.prepare(ctx.work, ctx.symbolic.n, ctx.symbolic.nsuper, tmpsiz))
      return ctx.error = kCholeskyInvalidArgument;
    {
      // The BLAS of a sequential factorization may use the call's threads.
      dense::BlasThreadLimit threads(ctx.nthreads);
      CholeskyDriver<T>(ctx, work.w, tmpsiz).run();
    }
    ctx.schur_entries = count_schur_entries(ctx.symbolic, ctx.nschur);
    if (ctx.error == kCholeskyOk) {
      // A NaN or infinity that reached the Schur block met no pivot test.
      if (const int c = non_finite_schur_column(ctx.symbolic, ctx.nschur, ctx.lnz.data()); c != 0) {
        ctx.failed_column = c;
        ctx.error = kCholeskyNotPositiveDefinite;
      }
    }
  } catch (const std::bad_alloc&) {
    ctx.error = kCholeskyOutOfMemory;
  } catch (...) {
    ctx.error = kCholeskyInvalidArgument;
  }
  return ctx.error;
}

template int cholesky_sequential<double>(CholeskyContext<double>&) noexcept;
template int cholesky_sequential<std::complex<double>>(CholeskyContext<std::complex<double>>&) noexcept;

}  // namespace vdx::factor

int blkl_vandrix_(vdx::factor::CholeskyContext<double>& ctx) noexcept {
  return vdx::factor::cholesky_sequential(ctx);
}
int ch_blkl_vandrix_(vdx::factor::CholeskyContext<std::complex<double>>& ctx) noexcept {
  return vdx::factor::cholesky_sequential(ctx);
}
