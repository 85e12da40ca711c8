#include "factor/lu_sequential.h"

#include <cmath>
#include <new>
#include <numbers>
#include <type_traits>
#include <vector>

#include "dense/blas.h"
#include "dense/lu_complete_pivoting.h"
#include "dense/pivot_perturbation.h"
#include "factor/factor_layout.h"
#include "factor/selective_refactor.h"
#include "factor/update_kernels.h"

namespace vdx::factor {
namespace {

using dense::Index;

template <class T>
constexpr bool kAbsolutePivot = !core::is_complex_v<T>;

// Checks everything the driver indexes with, in O(n + nnz + |lindx|). Returns false on the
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

template <class T>
class Driver {
 public:
  explicit Driver(LuSequentialContext<T>& c)
      : c_(c), s_(c.symbolic), n_(s_.n), nsuper_(s_.nsuper), border_(n_ - c.nschur),
        scaled_(c.complete_pivoting && !c.scaling.empty()), l_slots_(c.map_ptr[static_cast<std::size_t>(n_)] - 1),
        marks_(c.changed_columns) {
    indmap_.assign(static_cast<std::size_t>(n_), 0);
    relind_.assign(static_cast<std::size_t>(n_), 0);
    link_.assign(static_cast<std::size_t>(n_), 0);
    length_.assign(static_cast<std::size_t>(nsuper_), 0);
    temp_.assign(static_cast<std::size_t>(c.tmpsiz > 0 ? c.tmpsiz : 1), T{});
  }

  int run() {
    if (!marks_.selective())
      for (int J = 1; J <= nsuper_; ++J) c_.pivot[static_cast<std::size_t>(n_ + J - 1)] = 0;
    for (int J = 1; J <= nsuper_; ++J) {
      const int code = supernode(J);
      if (code != kLuOk) {
        c_.failed_supernode = J;
        return code;
      }
    }
    return kLuOk;
  }

 private:
  // Geometry of supernode J.
  struct Node {
    int fst, lst, nc, nr;
    const int* rows;
    T* l;  // nr x nc block, leading dimension nr
    T* u;  // (nr - nc) x nc block, leading dimension nr - nc
  };
  Node node(int J) const {
    Node b;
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
  int& link(int col) { return link_[static_cast<std::size_t>(col - 1)]; }
  int snode(int col) const { return s_.snode[static_cast<std::size_t>(col - 1)]; }

  // The value of map slot `slot` (0-based), scaled when asked, in the factor's type.
  T slot_value(std::size_t slot) {
    const int e = c_.map_entry[slot];
    auto v = c_.values[static_cast<std::size_t>(e - 1)];
    if (scaled_) {
      const double f = c_.scaling[static_cast<std::size_t>(c_.ja[static_cast<std::size_t>(e - 1)] - 1)] *
                       c_.scaling[static_cast<std::size_t>(n_ + c_.map_row[slot] - 1)];
      v *= f;
    }
    const T stored = static_cast<T>(v);
    // A finite value beyond the range of a single-precision factor loads as an infinity.
    if constexpr (std::is_same_v<T, float>)
      if (!dense::is_finite(stored) && dense::is_finite(v)) overflow_ = true;
    return stored;
  }

  // J's blocks := the entries of the matrix (zero where it stores none).
  void load(const Node& b) {
    std::fill(b.l, b.l + static_cast<std::int64_t>(b.nr) * b.nc, T{});
    std::fill(b.u, b.u + static_cast<std::int64_t>(b.nr - b.nc) * b.nc, T{});
    for (int col = b.fst; col <= b.lst; ++col) {
      const auto ci = static_cast<std::size_t>(col - 1);
      for (int k = c_.map_ptr[ci]; k < c_.map_ptr[ci + 1]; ++k) {
        const auto slot = static_cast<std::size_t>(k - 1);
        c_.lnz[static_cast<std::size_t>(c_.map_pos[slot] - 1)] = slot_value(slot);
      }
      for (int k = c_.u_map_ptr[ci]; k < c_.u_map_ptr[ci + 1]; ++k) {
        const auto slot = static_cast<std::size_t>(l_slots_ + k - 1);
        c_.unz[static_cast<std::size_t>(c_.map_pos[slot] - 1)] = slot_value(slot);
      }
    }
  }

  // Applies descendant K (first column kf) to J and forwards K to its next target.
  int apply_descendant(const Node& b, int kf, bool recomputed) {
    const int K = snode(kf);
    const Node k = node(K);
    const int len = length_[static_cast<std::size_t>(K - 1)];
    const int kld_u = k.nr - k.nc;
    // K's remaining rows: the last len of its row list, and their values in K's blocks.
    const int* rows = k.rows + (k.nr - len);
    const T* lk = k.l + (k.nr - len);
    const T* uk = k.u + (kld_u - len);
    const bool arithmetic = k.lst <= border_ && recomputed;
    int ncol;
    int status = 0;
    if (len == b.nr) {
      ncol = b.nc;
      if (arithmetic) {
        // [L_J] -= L_K U_K (all of J's rows, diagonal block included)
        status |= dense::gemm<T>('N', 'T', b.nr, b.nc, k.nc, T(-1), lk, k.nr, uk, kld_u, T(1), b.l, b.nr);
        // U_J^T -= U_K^T(rows below J's columns) L_K(J's columns)^T
        if (b.nc < b.nr)
          status |= dense::gemm<T>('N', 'T', b.nr - b.nc, b.nc, k.nc, T(-1), uk + b.nc, kld_u, lk, k.nr, T(1), b.u,
                                   b.nr - b.nc);
      }
    } else {
      ncol = 0;
      while (ncol < len && rows[ncol] <= b.lst) ++ncol;
      if (arithmetic) {
        const int r1 = rows[0], rl = rows[len - 1];
        if (k.nc == 1) {
          indexed_update<T, false>(len, ncol, rows, rows, lk, uk, s_.xlnz.data(), c_.lnz.data(), indmap_.data());
          if (ncol < len)
            indexed_update<T, false>(len - ncol, ncol, rows + ncol, rows, uk + ncol, lk, s_.xunz.data(),
                                     c_.unz.data(), indmap_.data());
        } else if (indmap_[static_cast<std::size_t>(r1 - 1)] - indmap_[static_cast<std::size_t>(rl - 1)] < len) {
          // One consecutive run of J's rows starting at J's column r1.
          T* ldst = c_.lnz.data() + (xlnz(r1) + (r1 - b.fst) - 1);
          status |= dense::gemm<T>('N', 'T', len, ncol, k.nc, T(-1), lk, k.nr, uk, kld_u, T(1), ldst, b.nr);
          if (ncol < len) {
            T* udst = c_.unz.data() + (xunz(r1) - 1);
            status |= dense::gemm<T>('N', 'T', len - ncol, ncol, k.nc, T(-1), uk + ncol, kld_u, lk, k.nr, T(1), udst,
                                     b.nr - b.nc);
          }
        } else {
          if (static_cast<std::int64_t>(len) * ncol > c_.tmpsiz) return kLuUpdateTooLarge;
          gather_relative(len, rows, indmap_.data(), relind_.data());
          T* tmp = temp_.data();
          status |= dense::gemm<T>('N', 'T', len, ncol, k.nc, T(-1), lk, k.nr, uk, kld_u, T(0), tmp, len);
          scatter_add(len, ncol, tmp, relind_.data(), relind_.data(), s_.xlnz.data() + (b.fst - 1), c_.lnz.data(),
                      b.nr);
          if (ncol < len) {
            status |= dense::gemm<T>('N', 'T', len - ncol, ncol, k.nc, T(-1), uk + ncol, kld_u, lk, k.nr, T(0), tmp,
                                     len - ncol);
            scatter_add(len - ncol, ncol, tmp, relind_.data(), relind_.data() + ncol, s_.xunz.data() + (b.fst - 1),
                        c_.unz.data(), b.nr);
          }
        }
      }
    }
    if (status != 0) return kLuInvalidArgument;
    // Forward K to the supernode of its next remaining row.
    length_[static_cast<std::size_t>(K - 1)] = len - ncol;
    if (ncol < len) {
      const int target = s_.xsuper[static_cast<std::size_t>(snode(rows[ncol]) - 1)];
      link(k.fst) = link(target);
      link(target) = k.fst;
    }
    return kLuOk;
  }

  // P A11 Q = L11 U11 in place, then L21 := A21 Q U11^-1 and U12^T := (P A12)^T L11^-T.
  int factor_diagonal(int J, const Node& b) {
    int* piv = c_.pivot.data() + (b.fst - 1);
    std::int64_t perturbed = 0;
    if (c_.complete_pivoting) {
      int* jp = c_.jpiv.data() + (b.fst - 1);
      if (dense::lu_complete_pivoting<T>(b.nc, b.l, b.nr, piv, jp, c_.eps, perturbed) != 0) return kLuSingularBlock;
    } else {
      // getrf reports an exactly zero pivot; a NaN or infinite entry is caught below.
      if (dense::getrf<T>(b.nc, b.nc, b.l, b.nr, piv) != 0) return kLuSingularBlock;
      if (!all_finite(b.l, b.nc, b.nc, b.nr)) return kLuSingularBlock;
    }
    c_.pivot[static_cast<std::size_t>(n_ + J - 1)] = static_cast<int>(perturbed);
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

  int supernode(int J) {
    const Node b = node(J);
    const bool recomputed = marks_.recompute(b.fst, b.lst);
    if (recomputed) {
      c_.pivot[static_cast<std::size_t>(n_ + J - 1)] = 0;
      load(b);
      if (overflow_) return kLuSingularBlock;  // a value the factor cannot hold
    }
    relative_index_map(b.nr, b.rows, indmap_.data());
    const int nmod = s_.nmod[static_cast<std::size_t>(J - 1)];
    for (int t = 0; t < nmod; ++t) {
      const int kf = link(b.fst);
      if (kf == 0) return kLuInvalidArgument;  // fewer pending descendants than nmod says
      link(b.fst) = link(kf);
      if (const int code = apply_descendant(b, kf, recomputed)) return code;
    }
    // A supernode that is not recomputed keeps its previous factor.
    if (recomputed && b.lst <= border_) {
      if (const int code = factor_diagonal(J, b)) return code;
    } else if (recomputed) {
      // Schur block: not factored, no interchange record.
      for (int col = b.fst; col <= b.lst; ++col) {
        c_.pivot[static_cast<std::size_t>(col - 1)] = 0;
        if (c_.complete_pivoting) c_.jpiv[static_cast<std::size_t>(col - 1)] = 0;
      }
    }
    // Forward J to its first target (its parent).
    if (b.nc < b.nr) {
      const int target = s_.xsuper[static_cast<std::size_t>(snode(b.rows[b.nc]) - 1)];
      length_[static_cast<std::size_t>(J - 1)] = b.nr - b.nc;
      if (recomputed) marks_.mark(target);
      link(b.fst) = link(target);
      link(target) = b.fst;
    } else {
      length_[static_cast<std::size_t>(J - 1)] = 0;
    }
    return kLuOk;
  }

  LuSequentialContext<T>& c_;
  const analysis::SymbolicFactorView& s_;
  int n_, nsuper_, border_;
  bool scaled_;
  std::int64_t l_slots_;
  SelectiveMarks marks_;
  bool overflow_ = false;
  std::vector<int> indmap_, relind_, link_, length_;
  std::vector<T> temp_;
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

}  // namespace

template <class T>
int lu_factorize_sequential(LuSequentialContext<T>& ctx) noexcept {
  ctx.error = kLuOk;
  ctx.failed_supernode = 0;
  ctx.perturbed = 0;
  ctx.schur_entries = 0;
  ctx.log_abs_det = 0.0;
  ctx.log_det_phase = 0.0;
  if (!inputs_consistent(ctx)) return ctx.error = kLuInvalidArgument;
  const auto& s = ctx.symbolic;
  if (s.n == 0) return kLuOk;
  int code = kLuOk;
  try {
    dense::BlasThreadLimit blas_threads(ctx.nthreads);
    Driver<T> driver(ctx);
    code = driver.run();
  } catch (const std::bad_alloc&) {
    return ctx.error = kLuOutOfMemory;
  }
  // Totals, also after a failure.
  for (int J = 1; J <= s.nsuper; ++J) {
    ctx.perturbed += ctx.pivot[static_cast<std::size_t>(s.n + J - 1)];
    const std::int64_t nc = s.xsuper[static_cast<std::size_t>(J)] - s.xsuper[static_cast<std::size_t>(J - 1)];
    const std::int64_t nr = s.xlindx[static_cast<std::size_t>(J)] - s.xlindx[static_cast<std::size_t>(J - 1)];
    if (ctx.nschur > 0 && s.xsuper[static_cast<std::size_t>(J)] - 1 > s.n - ctx.nschur)
      ctx.schur_entries += nc * nr + (nr - nc) * nc;
  }
  ctx.error = code;
  if (code == kLuOk && ctx.logdet) log_determinant(ctx);
  return code;
}

template int lu_factorize_sequential<double>(LuSequentialContext<double>&) noexcept;
template int lu_factorize_sequential<float>(LuSequentialContext<float>&) noexcept;
template int lu_factorize_sequential<std::complex<double>>(LuSequentialContext<std::complex<double>>&) noexcept;

}  // namespace vdx::factor

namespace {
template <class T>
int named_driver(vdx::factor::LuSequentialContext<T>& ctx, bool complete) noexcept {
  ctx.complete_pivoting = complete;
  return vdx::factor::lu_factorize_sequential(ctx);
}
}  // namespace

int blklu_vandrix_(vdx::factor::LuSequentialContext<double>& ctx) noexcept { return named_driver(ctx, false); }
int blklu_unsym_vandrix_(vdx::factor::LuSequentialContext<double>& ctx) noexcept { return named_driver(ctx, true); }
int c_blklu_vandrix_(vdx::factor::LuSequentialContext<std::complex<double>>& ctx) noexcept {
  return named_driver(ctx, false);
}
int c_blklu_unsym_vandrix_(vdx::factor::LuSequentialContext<std::complex<double>>& ctx) noexcept {
  return named_driver(ctx, true);
}
int blklu_32_vandrix_(vdx::factor::LuSequentialContext<float>& ctx) noexcept { return named_driver(ctx, false); }
int blklu_32_unsym_vandrix_(vdx::factor::LuSequentialContext<float>& ctx) noexcept {
  return named_driver(ctx, true);
}
