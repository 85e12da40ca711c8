// The operations on one supernode that every supernodal LU schedule shares (sequential,
// parallel, reproducible): the check of the inputs, loading a supernode from the caller's
// values, applying one finished source supernode to a target, the diagonal step, and the
// totals and log-determinant after the last supernode. Internal to src/factor; the
// schedules differ only in the order in which they call these and in who calls them.
//
// Every operation reads the context (lu_sequential.h) and writes only the blocks of the
// supernode it is given (the target's lnz/unz blocks; the diagonal step also J's pivot and
// jpiv entries), so that different threads may run them on different supernodes at once.
// The per-thread work (relative-index map, gathered indices, dense temporary) comes in as an
// LuThreadSlices.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <type_traits>

#include "dense/blas.h"
#include "dense/lu_complete_pivoting.h"
#include "dense/pivot_perturbation.h"
#include "factor/factor_layout.h"
#include "factor/lu_sequential.h"
#include "factor/update_kernels.h"

namespace vdx::factor::lu_ops {

using dense::Index;

// The real interchange kernels take |ipiv|, the complex ones the entry as it stands.
template <class T>
inline constexpr bool kAbsolutePivot = !core::is_complex_v<T>;

// Checks everything the drivers index with, in O(n + nnz + |lindx|). Returns false on the
// first fault.
template <class T>
bool inputs_consistent(const LuSequentialContext<T>& c) {
  const auto& s = c.symbolic;
  const int n = s.n, nsuper = s.nsuper;
  const auto N = static_cast<std::size_t>(n);
  const auto S = static_cast<std::size_t>(nsuper);
  if (n < 0 || nsuper < 0 || (n > 0) != (nsuper > 0) || c.tmpsiz < 0 || c.nschur < 0 || c.nschur > n) return false;
  if (n == 0) return true;
  if (s.snode.size() < N || s.nmod.size() < S || s.xunz.size() < N + 1) return false;
  FactorShape shape{n, nsuper, s.xsuper, s.xlindx, s.lindx, s.xlnz, s.xunz};
  if (s.xsuper.size() < S + 1 || s.xlindx.size() < S + 1 || s.xlnz.size() < N + 1) return false;
  if (!check_shape(shape, true).empty()) return false;
  for (std::size_t c1 = 0; c1 <= N; ++c1)
    if (s.xlnz[c1] < 1 || s.xunz[c1] < 1) return false;  // no grouped layout here
  const int border = n - c.nschur;
  for (int J = 1; J <= nsuper; ++J) {
    for (int col = s.xsuper[J - 1]; col < s.xsuper[J]; ++col)
      if (s.snode[static_cast<std::size_t>(col - 1)] != J) return false;
    // No supernode straddles the border of the trailing Schur block.
    if (s.xsuper[J - 1] <= border && s.xsuper[J] - 1 > border) return false;
  }
  for (std::size_t J = 0; J < S; ++J)
    if (s.nmod[J] < 0) return false;
  const std::int64_t lnz_len = s.xlnz[N] - 1, unz_len = s.xunz[N] - 1;
  if (static_cast<std::int64_t>(c.lnz.size()) < lnz_len || static_cast<std::int64_t>(c.unz.size()) < unz_len)
    return false;
  if (c.pivot.size() < N + S || (c.complete_pivoting && c.jpiv.size() < N)) return false;
  if (!c.changed_columns.empty() && c.changed_columns.size() < N) return false;
  // The map.
  if (c.map_ptr.size() < N + 1 || c.u_map_ptr.size() < N + 1) return false;
  if (c.map_ptr[0] != 1 || c.u_map_ptr[0] != 1) return false;
  for (std::size_t k = 0; k < N; ++k)
    if (c.map_ptr[k + 1] < c.map_ptr[k] || c.u_map_ptr[k + 1] < c.u_map_ptr[k]) return false;
  const std::int64_t L = c.map_ptr[N] - 1, U = c.u_map_ptr[N] - 1;
  const auto slots = static_cast<std::size_t>(L + U);
  if (c.map_pos.size() < slots || c.map_entry.size() < slots) return false;
  const bool scaled = c.complete_pivoting && !c.scaling.empty();
  if (scaled && (c.scaling.size() < 2 * N || c.map_row.size() < slots)) return false;
  const auto nnz = static_cast<std::int64_t>(c.values.size());
  if (scaled && static_cast<std::int64_t>(c.ja.size()) < nnz) return false;
  for (std::size_t k = 0; k < slots; ++k) {
    const int e = c.map_entry[k];
    if (e < 1 || e > nnz) return false;
    const std::int64_t p = c.map_pos[k];
    if (p < 1 || p > (static_cast<std::int64_t>(k) < L ? lnz_len : unz_len)) return false;
    if (scaled) {
      const int col = c.ja[static_cast<std::size_t>(e - 1)], row = c.map_row[k];
      if (col < 1 || col > n || row < 1 || row > n) return false;
    }
  }
  return true;
}

template <class T>
bool all_finite(const T* a, Index rows, Index cols, Index ld) {
  for (Index j = 0; j < cols; ++j)
    for (Index i = 0; i < rows; ++i)
      if (!dense::is_finite(a[i + j * ld])) return false;
  return true;
}

// The work of one thread: indmap and relind n entries each, temp `tmpsiz` values.
template <class T>
struct LuThreadSlices {
  int* indmap = nullptr;
  int* relind = nullptr;
  T* temp = nullptr;
  std::int64_t tmpsiz = 0;  // capacity of temp in values
};

// Geometry of supernode J.
template <class T>
struct Node {
  int J, fst, lst, nc, nr;
  const int* rows;  // J's row list (nr entries)
  T* l;             // nr x nc block, leading dimension nr
  T* u;             // (nr - nc) x nc block, leading dimension nr - nc
};

template <class T>
class SupernodeOps {
 public:
  explicit SupernodeOps(const LuSequentialContext<T>& c)
      : c_(c), s_(c.symbolic), n_(s_.n), border_(n_ - c.nschur), scaled_(c.complete_pivoting && !c.scaling.empty()),
        l_slots_(c.map_ptr[static_cast<std::size_t>(n_)] - 1) {}

  Node<T> node(int J) const {
    Node<T> b;
    b.J = J;
    b.fst = s_.xsuper[static_cast<std::size_t>(J - 1)];
    b.lst = s_.xsuper[static_cast<std::size_t>(J)] - 1;
    b.nc = b.lst - b.fst + 1;
    b.nr = static_cast<int>(xlnz(b.fst + 1) - xlnz(b.fst));
    b.rows = s_.lindx.data() + (s_.xlindx[static_cast<std::size_t>(J - 1)] - 1);
    b.l = c_.lnz.data() + (xlnz(b.fst) - 1);
    b.u = c_.unz.data() + (xunz(b.fst) - 1);
    return b;
  }
  std::int64_t xlnz(int col) const { return s_.xlnz[static_cast<std::size_t>(col - 1)]; }
  std::int64_t xunz(int col) const { return s_.xunz[static_cast<std::size_t>(col - 1)]; }
  int snode(int col) const { return s_.snode[static_cast<std::size_t>(col - 1)]; }
  int first_column(int J) const { return s_.xsuper[static_cast<std::size_t>(J - 1)]; }
  // A supernode whose last column passes n - nschur lies in the trailing Schur block: it
  // receives updates but is never factored and never contributes.
  bool in_schur(const Node<T>& b) const { return b.lst > border_; }

  // J's blocks := the entries of the matrix (zero where it stores none). Returns
  // kLuSingularBlock when a finite value is beyond the range of the factor's type (a
  // single-precision factor), kLuOk otherwise.
  int load(const Node<T>& b) const {
    bool overflow = false;
    std::fill(b.l, b.l + static_cast<std::int64_t>(b.nr) * b.nc, T{});
    std::fill(b.u, b.u + static_cast<std::int64_t>(b.nr - b.nc) * b.nc, T{});
    for (int col = b.fst; col <= b.lst; ++col) {
      const auto ci = static_cast<std::size_t>(col - 1);
      for (int k = c_.map_ptr[ci]; k < c_.map_ptr[ci + 1]; ++k) {
        const auto slot = static_cast<std::size_t>(k - 1);
        c_.lnz[static_cast<std::size_t>(c_.map_pos[slot] - 1)] = slot_value(slot, overflow);
      }
      for (int k = c_.u_map_ptr[ci]; k < c_.u_map_ptr[ci + 1]; ++k) {
        const auto slot = static_cast<std::size_t>(l_slots_ + k - 1);
        c_.unz[static_cast<std::size_t>(c_.map_pos[slot] - 1)] = slot_value(slot, overflow);
      }
    }
    return overflow ? kLuSingularBlock : kLuOk;
  }

  // Applies the finished source K, whose last len rows lie in or below target b, to b:
  //   [L_J; U_J^T](rows of K) -= [L_K; U_K^T](K's remaining rows) * [U_K^T; L_K](J's columns)^T
  // and sets ncol to the number of those rows that are columns of J. b's relative-index map
  // must be in w.indmap. Sources of at most `indexed_columns` columns go column by column
  // through the indexed kernel; the others are applied as two direct products when their
  // rows are J's rows or one run of them, or through w.temp and a scatter-add. A source in
  // the trailing Schur block contributes no arithmetic (ncol is counted all the same).
  // Returns kLuOk, kLuUpdateTooLarge (len x ncol > w.tmpsiz, nothing written) or
  // kLuInvalidArgument (a BLAS argument fault).
  // With `arithmetic` false (a target that selective refactorization leaves alone) only ncol
  // is counted.
  int apply(const Node<T>& b, int K, int len, int indexed_columns, const LuThreadSlices<T>& w, int& ncol,
            bool arithmetic_wanted = true) const {
    const Node<T> k = node(K);
    const int kld_u = k.nr - k.nc;
    // K's remaining rows: the last len of its row list, and their values in K's blocks.
    const int* rows = k.rows + (k.nr - len);
    const T* lk = k.l + (k.nr - len);
    const T* uk = k.u + (kld_u - len);
    const bool arithmetic = !in_schur(k) && arithmetic_wanted;
    int status = 0;
    if (len == b.nr) {
      ncol = b.nc;
      if (!arithmetic) return kLuOk;
      // [L_J] -= L_K U_K (all of J's rows, diagonal block included)
      status |= dense::gemm<T>('N', 'T', b.nr, b.nc, k.nc, T(-1), lk, k.nr, uk, kld_u, T(1), b.l, b.nr);
      // U_J^T -= U_K^T(rows below J's columns) L_K(J's columns)^T
      if (b.nc < b.nr)
        status |= dense::gemm<T>('N', 'T', b.nr - b.nc, b.nc, k.nc, T(-1), uk + b.nc, kld_u, lk, k.nr, T(1), b.u,
                                 b.nr - b.nc);
      return status != 0 ? kLuInvalidArgument : kLuOk;
    }
    ncol = 0;
    while (ncol < len && rows[ncol] <= b.lst) ++ncol;
    if (!arithmetic) return kLuOk;
    const int r1 = rows[0], rl = rows[len - 1];
    if (k.nc <= indexed_columns) {
      // Column j of K: L rows times its U entries in J's columns, then the U rows below.
      for (int j = 0; j < k.nc; ++j) {
        const T* lj = lk + static_cast<std::int64_t>(j) * k.nr;
        const T* uj = uk + static_cast<std::int64_t>(j) * kld_u;
        indexed_update<T, false>(len, ncol, rows, rows, lj, uj, s_.xlnz.data(), c_.lnz.data(), w.indmap);
        if (ncol < len)
          indexed_update<T, false>(len - ncol, ncol, rows + ncol, rows, uj + ncol, lj, s_.xunz.data(), c_.unz.data(),
                                   w.indmap);
      }
    } else if (w.indmap[static_cast<std::size_t>(r1 - 1)] - w.indmap[static_cast<std::size_t>(rl - 1)] < len) {
      // One consecutive run of J's rows starting at J's column r1.
      T* ldst = c_.lnz.data() + (xlnz(r1) + (r1 - b.fst) - 1);
      status |= dense::gemm<T>('N', 'T', len, ncol, k.nc, T(-1), lk, k.nr, uk, kld_u, T(1), ldst, b.nr);
      if (ncol < len) {
        T* udst = c_.unz.data() + (xunz(r1) - 1);
        status |= dense::gemm<T>('N', 'T', len - ncol, ncol, k.nc, T(-1), uk + ncol, kld_u, lk, k.nr, T(1), udst,
                                 b.nr - b.nc);
      }
    } else {
      // The block size in 64 bits: len x ncol can pass 2^31 for large separators.
      if (static_cast<std::int64_t>(len) * ncol > w.tmpsiz) return kLuUpdateTooLarge;
      // The L rows, then the U rows below J's columns, each formed in temp part by part and
      // added at the relative indices.
      gather_relative(len, rows, w.indmap, w.relind);
      status |= product_scatter_add(len, ncol, w.relind, w.relind, s_.xlnz.data() + (b.fst - 1), c_.lnz.data(),
                                    b.nr, w.temp, [&](int i0, int nrows, T* c, std::int64_t ldc, bool add) {
                                      return dense::gemm<T>('N', 'T', nrows, ncol, k.nc, T(-1), lk + i0, k.nr, uk,
                                                            kld_u, add ? T(1) : T(0), c, static_cast<int>(ldc));
                                    });
      if (ncol < len)
        status |= product_scatter_add(len - ncol, ncol, w.relind, w.relind + ncol, s_.xunz.data() + (b.fst - 1),
                                      c_.unz.data(), b.nr, w.temp,
                                      [&](int i0, int nrows, T* c, std::int64_t ldc, bool add) {
                                        return dense::gemm<T>('N', 'T', nrows, ncol, k.nc, T(-1), uk + ncol + i0,
                                                              kld_u, lk, k.nr, add ? T(1) : T(0), c,
                                                              static_cast<int>(ldc));
                                      });
    }
    return status != 0 ? kLuInvalidArgument : kLuOk;
  }

  // Diagonal step of a supernode outside the Schur block: P A11 Q = L11 U11 in place, then
  //   L21 := A21 Q U11^-1,   U12^T := (P A12)^T L11^-T,
  // and pivot(n+J) := the number of perturbed pivots of the block.
  int factor_diagonal(const Node<T>& b) const {
    int* piv = c_.pivot.data() + (b.fst - 1);
    std::int64_t perturbed = 0;
    if (c_.complete_pivoting) {
      int* jp = c_.jpiv.data() + (b.fst - 1);
      if (dense::lu_complete_pivoting<T>(b.nc, b.l, b.nr, piv, jp, c_.eps, perturbed, c_.pivot_size) != 0) return kLuSingularBlock;
    } else {
      // getrf reports an exactly zero pivot; a NaN or infinite entry is caught below.
      if (dense::getrf<T>(b.nc, b.nc, b.l, b.nr, piv) != 0) return kLuSingularBlock;
      if (!all_finite(b.l, b.nc, b.nc, b.nr)) return kLuSingularBlock;
    }
    c_.pivot[static_cast<std::size_t>(n_ + b.J - 1)] = static_cast<int>(perturbed);
    const int m = b.nr - b.nc;
    if (m > 0) {
      int status = 0;
      if (c_.complete_pivoting)
        column_interchanges<T, kAbsolutePivot<T>>(m, b.nc, b.l + b.nc, b.nr, c_.jpiv.data() + (b.fst - 1));
      status |= dense::trsm<T>('R', 'U', 'N', 'N', m, b.nc, T(1), b.l, b.nr, b.l + b.nc, b.nr);
      column_interchanges<T, kAbsolutePivot<T>>(m, b.nc, b.u, m, piv);
      status |= dense::trsm<T>('R', 'L', 'T', 'U', m, b.nc, T(1), b.l, b.nr, b.u, m);
      if (status != 0) return kLuInvalidArgument;
    }
    return kLuOk;
  }

  // A supernode of the Schur block is not factored and has no interchange record.
  void clear_schur_pivots(const Node<T>& b) const {
    for (int col = b.fst; col <= b.lst; ++col) {
      c_.pivot[static_cast<std::size_t>(col - 1)] = 0;
      if (c_.complete_pivoting) c_.jpiv[static_cast<std::size_t>(col - 1)] = 0;
    }
  }

  // The diagonal step or, in the Schur block, its replacement.
  int finish_supernode(const Node<T>& b) const {
    if (in_schur(b)) {
      clear_schur_pivots(b);
      return kLuOk;
    }
    return factor_diagonal(b);
  }

 private:
  // The value of map slot `slot` (0-based), scaled when asked, in the factor's type; a
  // finite value beyond the range of a single-precision factor loads as an infinity and
  // sets `overflow`.
  T slot_value(std::size_t slot, bool& overflow) const {
    const int e = c_.map_entry[slot];
    auto v = c_.values[static_cast<std::size_t>(e - 1)];
    if (scaled_) {
      const double f = c_.scaling[static_cast<std::size_t>(c_.ja[static_cast<std::size_t>(e - 1)] - 1)] *
                       c_.scaling[static_cast<std::size_t>(n_ + c_.map_row[slot] - 1)];
      v *= f;
    }
    const T stored = static_cast<T>(v);
    if constexpr (std::is_same_v<T, float>)
      if (!dense::is_finite(stored) && dense::is_finite(v)) overflow = true;
    return stored;
  }

  const LuSequentialContext<T>& c_;
  const analysis::SymbolicFactorView& s_;
  int n_, border_;
  bool scaled_;
  std::int64_t l_slots_;
};

// log|det| and the phase of the factored leading block.
template <class T>
void log_determinant(LuSequentialContext<T>& c) {
  const auto& s = c.symbolic;
  const int border = s.n - c.nschur;
  double log_abs = 0.0, phase = 0.0;
  for (int J = 1; J <= s.nsuper; ++J) {
    const int fst = s.xsuper[static_cast<std::size_t>(J - 1)], lst = s.xsuper[static_cast<std::size_t>(J)] - 1;
    if (lst > border) break;
    for (int col = fst; col <= lst; ++col) {
      const int i = col - fst + 1;
      const auto u = c.lnz[static_cast<std::size_t>(s.xlnz[static_cast<std::size_t>(col - 1)] - 1 + (i - 1))];
      if constexpr (core::is_complex_v<T>) {
        const std::complex<double> z(u.real(), u.imag());
        log_abs += std::log(std::abs(z));
        phase += std::arg(z);
      } else {
        const double x = u;
        log_abs += std::log(std::fabs(x));
        if (x < 0) phase += std::numbers::pi;
      }
      if (c.pivot[static_cast<std::size_t>(col - 1)] != i) phase += std::numbers::pi;
      if (c.complete_pivoting && c.jpiv[static_cast<std::size_t>(col - 1)] != i) phase += std::numbers::pi;
    }
  }
  c.log_abs_det = log_abs;
  c.log_det_phase = phase;
}

// Clears the results of the context before a factorization.
template <class T>
void reset_results(LuSequentialContext<T>& ctx) {
  ctx.error = kLuOk;
  ctx.failed_supernode = 0;
  ctx.perturbed = 0;
  ctx.schur_entries = 0;
  ctx.log_abs_det = 0.0;
  ctx.log_det_phase = 0.0;
}

// Totals after the schedule, also after a failure: the perturbed total (the sum of
// pivot(n+J)) and the stored entries of the Schur block; the log-determinant only after
// success and when asked.
template <class T>
void finish_totals(LuSequentialContext<T>& ctx, int code) {
  const auto& s = ctx.symbolic;
  for (int J = 1; J <= s.nsuper; ++J) {
    ctx.perturbed += ctx.pivot[static_cast<std::size_t>(s.n + J - 1)];
    const std::int64_t nc = s.xsuper[static_cast<std::size_t>(J)] - s.xsuper[static_cast<std::size_t>(J - 1)];
    const std::int64_t nr = s.xlindx[static_cast<std::size_t>(J)] - s.xlindx[static_cast<std::size_t>(J - 1)];
    if (ctx.nschur > 0 && s.xsuper[static_cast<std::size_t>(J)] - 1 > s.n - ctx.nschur)
      ctx.schur_entries += nc * nr + (nr - nc) * nc;
  }
  ctx.error = code;
  if (code == kLuOk && ctx.logdet) log_determinant(ctx);
}

}  // namespace vdx::factor::lu_ops
