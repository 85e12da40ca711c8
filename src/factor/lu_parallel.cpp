// Parallel supernodal LU (see lu_parallel.h).
#include "factor/lu_parallel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numbers>
#include <vector>

#include "dense/blas.h"
#include "dense/lu_complete_pivoting.h"
#include "dense/pivot_perturbation.h"
#include "factor/update_kernels.h"

namespace vdx::factor {
namespace {

using dense::Index;

template <class T>
constexpr bool kAbsolutePivot = !core::is_complex_v<T>;

// The slices of one thread.
template <class T>
struct LuWork {
  std::vector<int> indmap, relind;
  std::vector<T> temp;
};

// The operations on one supernode (parallel_schedule.h) for the LU factorization.
template <class T>
class LuOps {
 public:
  using Work = LuWork<T>;

  LuOps(LuSequentialContext<T>& c, std::vector<Work>& work)
      : c_(c), s_(c.symbolic), work_(work), n_(s_.n), border_(n_ - c.nschur),
        scaled_(c.complete_pivoting && !c.scaling.empty()), l_slots_(c.map_ptr[static_cast<std::size_t>(n_)] - 1) {}

  Work& work(int t) noexcept { return work_[static_cast<std::size_t>(t)]; }

  // J's blocks := the matrix entries of J's columns (zero where none is stored).
  int load(int J) noexcept {
    const Node b = node(J);
    std::fill(b.l, b.l + static_cast<Index>(b.nr) * b.nc, T{});
    std::fill(b.u, b.u + static_cast<Index>(b.nr - b.nc) * b.nc, T{});
    const std::int64_t l_lo = xlnz(b.fst), l_hi = xlnz(b.lst + 1), u_lo = xunz(b.fst), u_hi = xunz(b.lst + 1);
    const auto nnz = static_cast<std::int64_t>(c_.values.size());
    for (int col = b.fst; col <= b.lst; ++col) {
      const auto ci = static_cast<std::size_t>(col - 1);
      for (int k = c_.map_ptr[ci]; k < c_.map_ptr[ci + 1]; ++k) {
        const auto slot = static_cast<std::size_t>(k - 1);
        const std::int64_t pos = c_.map_pos[slot];
        if (pos < l_lo || pos >= l_hi || !entry_ok(slot, nnz)) return kLuInvalidArgument;
        c_.lnz[static_cast<std::size_t>(pos - 1)] = slot_value(slot);
      }
      for (int k = c_.u_map_ptr[ci]; k < c_.u_map_ptr[ci + 1]; ++k) {
        const auto slot = static_cast<std::size_t>(l_slots_ + k - 1);
        const std::int64_t pos = c_.map_pos[slot];
        if (pos < u_lo || pos >= u_hi || !entry_ok(slot, nnz)) return kLuInvalidArgument;
        c_.unz[static_cast<std::size_t>(pos - 1)] = slot_value(slot);
      }
    }
    return kLuOk;
  }

  void begin(int J, Work& w) noexcept {
    const Node b = node(J);
    relative_index_map(b.nr, b.rows, w.indmap.data());
  }

  // [L_J; U_J^T] -= [L_K; U_K^T](K's last R rows) [U_K^T; L_K](rows inside J)^T.
  int apply(int K, int R, int J, Work& w, int& d) noexcept {
    const Node k = node(K), b = node(J);
    const int len = R, kld_u = k.nr - k.nc;
    if (len < 1 || len > kld_u) return kLuInvalidArgument;
    const int* rows = k.rows + (k.nr - len);
    if (rows[0] < b.fst || rows[0] > b.lst) return kLuInvalidArgument;
    const T* lk = k.l + (k.nr - len);
    const T* uk = k.u + (kld_u - len);
    const bool arithmetic = k.lst <= border_;
    int status = 0;
    if (len == b.nr) {
      d = b.nc;
      if (!arithmetic) return kLuOk;
      status |= dense::gemm<T>('N', 'T', b.nr, b.nc, k.nc, T(-1), lk, k.nr, uk, kld_u, T(1), b.l, b.nr);
      if (b.nc < b.nr)
        status |= dense::gemm<T>('N', 'T', b.nr - b.nc, b.nc, k.nc, T(-1), uk + b.nc, kld_u, lk, k.nr, T(1), b.u,
                                 b.nr - b.nc);
      return status == 0 ? kLuOk : kLuInvalidArgument;
    }
    int q = 0;
    while (q < len && rows[q] <= b.lst) ++q;
    d = q;
    if (!arithmetic) return kLuOk;
    const int r1 = rows[0], rl = rows[len - 1];
    int* indmap = w.indmap.data();
    if (k.nc <= 3) {
      // Column by column, no temporary.
      for (int j = 0; j < k.nc; ++j) {
        const T* lj = lk + static_cast<Index>(j) * k.nr;
        const T* uj = uk + static_cast<Index>(j) * kld_u;
        indexed_update<T, false>(len, q, rows, rows, lj, uj, s_.xlnz.data(), c_.lnz.data(), indmap);
        if (q < len)
          indexed_update<T, false>(len - q, q, rows + q, rows, uj + q, lj, s_.xunz.data(), c_.unz.data(), indmap);
      }
    } else if (indmap[r1 - 1] - indmap[rl - 1] < len) {
      // One consecutive run of J's rows, starting at J's column r1.
      T* ldst = c_.lnz.data() + (xlnz(r1) + (r1 - b.fst) - 1);
      status |= dense::gemm<T>('N', 'T', len, q, k.nc, T(-1), lk, k.nr, uk, kld_u, T(1), ldst, b.nr);
      if (q < len)
        status |= dense::gemm<T>('N', 'T', len - q, q, k.nc, T(-1), uk + q, kld_u, lk, k.nr, T(1),
                                 c_.unz.data() + (xunz(r1) - 1), b.nr - b.nc);
    } else {
      if (static_cast<std::int64_t>(len) * q > static_cast<std::int64_t>(w.temp.size())) return kLuUpdateTooLarge;
      int* relind = w.relind.data();
      T* tmp = w.temp.data();
      gather_relative(len, rows, indmap, relind);
      status |= dense::gemm<T>('N', 'T', len, q, k.nc, T(-1), lk, k.nr, uk, kld_u, T(0), tmp, len);
      scatter_add(len, q, tmp, relind, relind, s_.xlnz.data() + (b.fst - 1), c_.lnz.data(), b.nr);
      if (q < len) {
        status |= dense::gemm<T>('N', 'T', len - q, q, k.nc, T(-1), uk + q, kld_u, lk, k.nr, T(0), tmp, len - q);
        scatter_add(len - q, q, tmp, relind, relind + q, s_.xunz.data() + (b.fst - 1), c_.unz.data(), b.nr);
      }
    }
    return status == 0 ? kLuOk : kLuInvalidArgument;
  }

  // P A11 Q = L11 U11 in place, then L21 := A21 Q U11^-1 and U12^T := (P A12)^T L11^-T; a
  // supernode of the trailing Schur block keeps its updated values and no interchanges.
  int finish(int J, Work&) noexcept {
    const Node b = node(J);
    if (b.lst > border_) {
      for (int col = b.fst; col <= b.lst; ++col) {
        c_.pivot[static_cast<std::size_t>(col - 1)] = 0;
        if (c_.complete_pivoting) c_.jpiv[static_cast<std::size_t>(col - 1)] = 0;
      }
      return kLuOk;
    }
    int* piv = c_.pivot.data() + (b.fst - 1);
    std::int64_t perturbed = 0;
    if (c_.complete_pivoting) {
      int* jp = c_.jpiv.data() + (b.fst - 1);
      if (dense::lu_complete_pivoting<T>(b.nc, b.l, b.nr, piv, jp, c_.eps, perturbed) != 0) return kLuSingularBlock;
    } else {
      // getrf reports an exactly zero pivot; a NaN or infinite entry is caught below.
      if (dense::getrf<T>(b.nc, b.nc, b.l, b.nr, piv) != 0) return kLuSingularBlock;
      for (int j = 0; j < b.nc; ++j)
        for (int i = 0; i < b.nc; ++i)
          if (!dense::is_finite(b.l[i + static_cast<Index>(j) * b.nr])) return kLuSingularBlock;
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

 private:
  struct Node {
    int fst, lst, nc, nr;
    const int* rows;
    T* l;  // nr x nc, leading dimension nr
    T* u;  // (nr - nc) x nc, leading dimension nr - nc
  };
  Node node(int J) const noexcept {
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
  std::int64_t xlnz(int col) const noexcept { return s_.xlnz[static_cast<std::size_t>(col - 1)]; }
  std::int64_t xunz(int col) const noexcept { return s_.xunz[static_cast<std::size_t>(col - 1)]; }

  bool entry_ok(std::size_t slot, std::int64_t nnz) const noexcept {
    const int e = c_.map_entry[slot];
    if (e < 1 || e > nnz) return false;
    if (!scaled_) return true;
    const int col = c_.ja[static_cast<std::size_t>(e - 1)], row = c_.map_row[slot];
    return col >= 1 && col <= n_ && row >= 1 && row <= n_;
  }
  // The value of map slot `slot`, scaled when asked, in the factor's type.
  T slot_value(std::size_t slot) const noexcept {
    const int e = c_.map_entry[slot];
    auto v = c_.values[static_cast<std::size_t>(e - 1)];
    if (scaled_)
      v *= c_.scaling[static_cast<std::size_t>(c_.ja[static_cast<std::size_t>(e - 1)] - 1)] *
           c_.scaling[static_cast<std::size_t>(n_ + c_.map_row[slot] - 1)];
    return static_cast<T>(v);
  }

  LuSequentialContext<T>& c_;
  const analysis::SymbolicFactorView& s_;
  std::vector<Work>& work_;
  int n_, border_;
  bool scaled_;
  std::int64_t l_slots_;
};

// The spans of the context that the operations index with.
template <class T>
bool spans_consistent(const LuSequentialContext<T>& c) {
  const auto& s = c.symbolic;
  const auto N = static_cast<std::size_t>(s.n), S = static_cast<std::size_t>(s.nsuper);
  if (c.tmpsiz < 0) return false;
  if (static_cast<std::int64_t>(c.lnz.size()) < s.xlnz[N] - 1 || static_cast<std::int64_t>(c.unz.size()) < s.xunz[N] - 1)
    return false;
  if (c.pivot.size() < N + S || (c.complete_pivoting && c.jpiv.size() < N)) return false;
  if (c.map_ptr.size() < N + 1 || c.u_map_ptr.size() < N + 1 || c.map_ptr[0] != 1 || c.u_map_ptr[0] != 1)
    return false;
  for (std::size_t k = 0; k < N; ++k)
    if (c.map_ptr[k + 1] < c.map_ptr[k] || c.u_map_ptr[k + 1] < c.u_map_ptr[k]) return false;
  const auto slots = static_cast<std::size_t>(c.map_ptr[N] - 1) + static_cast<std::size_t>(c.u_map_ptr[N] - 1);
  if (c.map_pos.size() < slots || c.map_entry.size() < slots) return false;
  if (c.complete_pivoting && !c.scaling.empty() &&
      (c.scaling.size() < 2 * N || c.map_row.size() < slots || c.ja.size() < c.values.size()))
    return false;
  return true;
}

// log|det| and the phase of the factored leading block (as the sequential driver forms it).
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
int lu_factorize_parallel(LuSequentialContext<T>& ctx, ParallelSchedule& schedule) noexcept {
  ctx.error = kLuOk;
  ctx.failed_supernode = 0;
  ctx.perturbed = 0;
  ctx.schur_entries = 0;
  ctx.log_abs_det = 0.0;
  ctx.log_det_phase = 0.0;
  schedule.used = ScheduleKind::none;
  schedule.derived_tables = false;
  const auto& s = ctx.symbolic;
  if (!schedule_symbolic_consistent(s, ctx.nschur, true) || !spans_consistent(ctx))
    return ctx.error = kLuInvalidArgument;
  if (s.n == 0) return kLuOk;
  const int nthreads = std::max(schedule.nthreads, 1);
  schedule.nthreads = nthreads;
  int code = kLuOk;
  try {
    // The slices of every thread, sized in 64 bits.
    const std::int64_t per_thread = static_cast<std::int64_t>(ctx.tmpsiz > 0 ? ctx.tmpsiz : 1);
    if (per_thread > std::numeric_limits<std::int64_t>::max() / nthreads / static_cast<std::int64_t>(sizeof(T)))
      return ctx.error = kLuOutOfMemory;
    if (schedule.fail_allocation) throw std::bad_alloc();
    std::vector<LuWork<T>> work(static_cast<std::size_t>(nthreads));
    for (auto& w : work) {
      w.indmap.assign(static_cast<std::size_t>(s.n), 0);
      w.relind.assign(static_cast<std::size_t>(s.n), 0);
      w.temp.assign(static_cast<std::size_t>(per_thread), T{});
    }
    for (int J = 1; J <= s.nsuper; ++J) ctx.pivot[static_cast<std::size_t>(s.n + J - 1)] = 0;
    LuOps<T> ops(ctx, work);
    // BLAS on one thread inside the region (each thread's own setting: set in the region).
    const dense::BlasThreadLimit outer(1);
    code = run_parallel_schedule(ops, s, schedule);
  } catch (const std::bad_alloc&) {
    return ctx.error = kLuOutOfMemory;
  } catch (...) {
    return ctx.error = kLuInvalidArgument;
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

template int lu_factorize_parallel<double>(LuSequentialContext<double>&, ParallelSchedule&) noexcept;
template int lu_factorize_parallel<float>(LuSequentialContext<float>&, ParallelSchedule&) noexcept;
template int lu_factorize_parallel<std::complex<double>>(LuSequentialContext<std::complex<double>>&,
                                                          ParallelSchedule&) noexcept;

}  // namespace vdx::factor

namespace {
template <class T>
int named_parallel(vdx::factor::LuSequentialContext<T>& ctx, vdx::factor::ParallelSchedule& s,
                   bool complete) noexcept {
  ctx.complete_pivoting = complete;
  return vdx::factor::lu_factorize_parallel(ctx, s);
}
}  // namespace

int blklu_risc_vandrix_(vdx::factor::LuSequentialContext<double>& ctx, vdx::factor::ParallelSchedule& s) noexcept {
  return named_parallel(ctx, s, false);
}
int blklu_unsym_risc_vandrix_(vdx::factor::LuSequentialContext<double>& ctx,
                              vdx::factor::ParallelSchedule& s) noexcept {
  return named_parallel(ctx, s, true);
}
int c_blklu_risc_vandrix_(vdx::factor::LuSequentialContext<std::complex<double>>& ctx,
                          vdx::factor::ParallelSchedule& s) noexcept {
  return named_parallel(ctx, s, false);
}
int c_blklu_unsym_risc_vandrix_(vdx::factor::LuSequentialContext<std::complex<double>>& ctx,
                                vdx::factor::ParallelSchedule& s) noexcept {
  return named_parallel(ctx, s, true);
}
int blklu_32_risc_vandrix_(vdx::factor::LuSequentialContext<float>& ctx, vdx::factor::ParallelSchedule& s) noexcept {
  return named_parallel(ctx, s, false);
}
int blklu_32_unsym_risc_vandrix_(vdx::factor::LuSequentialContext<float>& ctx,
                                 vdx::factor::ParallelSchedule& s) noexcept {
  return named_parallel(ctx, s, true);
}
