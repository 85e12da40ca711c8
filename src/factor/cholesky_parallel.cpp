// Parallel supernodal Cholesky (see cholesky_parallel.h).
#include "factor/cholesky_parallel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "core/scalar_traits.h"
#include "dense/blas.h"
#include "dense/cholesky.h"
#include "factor/update_kernels.h"

namespace vdx::factor {
namespace {

using dense::Index;

template <class T>
constexpr bool kComplex = core::is_complex_v<T>;

template <class T>
bool finite(T v) noexcept {
  if constexpr (kComplex<T>)
    return std::isfinite(v.real()) && std::isfinite(v.imag());
  else
    return std::isfinite(v);
}

template <class T>
struct CholeskyThreadWork {
  std::vector<int> indmap, relind;
  std::vector<T> temp;
  double logdet = 0.0;
};

// The operations on one supernode (parallel_schedule.h) for the Cholesky factorization.
template <class T>
class CholeskyOps {
 public:
  using Work = CholeskyThreadWork<T>;

  CholeskyOps(CholeskyContext<T>& ctx, std::vector<Work>& work)
      : c_(ctx), s_(ctx.symbolic), work_(work), lnz_(ctx.lnz.data()), border_(s_.n - ctx.nschur) {}

  Work& work(int t) noexcept { return work_[static_cast<std::size_t>(t)]; }
  int failed_column() const noexcept { return failed_column_.load(std::memory_order_relaxed); }

  // Clears J's block and loads A's entries of J's columns into it.
  int load(int J) noexcept {
    const int fst = s_.xsuper[J - 1], lst = s_.xsuper[J] - 1;
    std::fill(at(s_.xlnz[fst - 1]), at(s_.xlnz[lst]), T{});
    const bool scaled = !c_.scaling.empty();
    const auto entries = static_cast<std::int64_t>(c_.a.size());
    for (int c = fst; c <= lst; ++c) {
      const std::int64_t lo = s_.xlnz[c - 1], hi = s_.xlnz[c];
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

  void begin(int J, Work& w) noexcept {
    const int fst = s_.xsuper[J - 1];
    relative_index_map(static_cast<int>(s_.xlnz[fst] - s_.xlnz[fst - 1]), s_.lindx.data() + (s_.xlindx[J - 1] - 1),
                       w.indmap.data());
  }

  // A_J := A_J - L_K(K's last m rows) L_K(those rows inside J)^H.
  int apply(int K, int m, int J, Work& w, int& q) noexcept {
    const int fstcol = s_.xsuper[J - 1], lastcol = s_.xsuper[J] - 1, nc = lastcol - fstcol + 1;
    const int nr = static_cast<int>(s_.xlnz[fstcol] - s_.xlnz[fstcol - 1]);
    const int fk = s_.xsuper[K - 1];
    const int ncK = s_.xsuper[K] - fk;
    const int nrK = static_cast<int>(s_.xlnz[fk] - s_.xlnz[fk - 1]);
    if (m < 1 || m > nrK - ncK) return kCholeskyInvalidArgument;
    const std::int64_t o = s_.xlnz[fk] - m;  // K's first remaining row in its first column
    const int* srows = s_.lindx.data() + (s_.xlindx[K] - 1 - m);
    if (srows[0] < fstcol || srows[0] > lastcol) return kCholeskyInvalidArgument;
    const bool source = s_.xsuper[K] - 1 <= border_;  // a Schur supernode updates nothing
    const char trans = kComplex<T> ? 'C' : 'T';
    if (m == nr) {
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
    int* indmap = w.indmap.data();
    if (ncK == 1) {
      indexed_update<T, kComplex<T>>(m, q, srows, srows, at(o), at(o), s_.xlnz.data(), lnz_, indmap);
    } else if (m > indmap[f - 1] - indmap[g - 1]) {
      // One contiguous run of J's rows, starting at J's column f.
      if (dense::gemm<T>('N', trans, m, q, ncK, T(-1), at(o), nrK, at(o), nrK, T(1),
                         at(s_.xlnz[f - 1] + (f - fstcol)), nr) != 0)
        return kCholeskyInvalidArgument;
    } else {
      if (static_cast<std::int64_t>(q) * m > static_cast<std::int64_t>(w.temp.size())) return kCholeskyTempTooSmall;
      gather_relative(m, srows, indmap, w.relind.data());
      if (dense::gemm<T>('N', trans, m, q, ncK, T(-1), at(o), nrK, at(o), nrK, T(0), w.temp.data(), m) != 0)
        return kCholeskyInvalidArgument;
      scatter_add(m, q, w.temp.data(), w.relind.data(), w.relind.data(), s_.xlnz.data() + (fstcol - 1), lnz_, nr);
    }
    return kCholeskyOk;
  }

  // L11 L11^H = A11, then L21 = A21 L11^-H (nothing in the trailing Schur block).
  int finish(int J, Work& w) noexcept {
    const int fstcol = s_.xsuper[J - 1], lastcol = s_.xsuper[J] - 1, nc = lastcol - fstcol + 1;
    if (lastcol > border_) return kCholeskyOk;
    const int nr = static_cast<int>(s_.xlnz[fstcol] - s_.xlnz[fstcol - 1]);
    T* block = at(s_.xlnz[fstcol - 1]);
    const int info = dense::cholesky_factor<T>('L', nc, block, nr, c_.compute_log_determinant ? &w.logdet : nullptr);
    if (info > 0) {
      int expected = 0;
      failed_column_.compare_exchange_strong(expected, fstcol + info - 1, std::memory_order_relaxed);
      return kCholeskyNotPositiveDefinite;
    }
    if (info < 0) return kCholeskyInvalidArgument;
    const char trans = kComplex<T> ? 'C' : 'T';
    if (nr > nc && dense::trsm<T>('R', 'L', trans, 'N', nr - nc, nc, T(1), block, nr, block + nc, nr) != 0)
      return kCholeskyInvalidArgument;
    return kCholeskyOk;
  }

 private:
  T* at(std::int64_t p) const noexcept { return lnz_ + (p - 1); }

  CholeskyContext<T>& c_;
  const analysis::SymbolicFactorView& s_;
  std::vector<Work>& work_;
  T* lnz_;
  int border_;
  std::atomic<int> failed_column_{0};
};

bool spans_consistent(const analysis::SymbolicFactorView& s, std::span<const int> map_ptr, std::size_t map_pos,
                      std::size_t map_entry, std::size_t lnz, bool scaled, std::size_t scaling, std::size_t map_row) {
  const auto N = static_cast<std::size_t>(s.n);
  if (static_cast<std::int64_t>(lnz) < s.xlnz[N] - 1) return false;
  if (map_ptr.size() < N + 1 || map_ptr[0] != 1) return false;
  for (std::size_t c = 0; c < N; ++c)
    if (map_ptr[c + 1] < map_ptr[c]) return false;
  const auto slots = static_cast<std::size_t>(map_ptr[N] - 1);
  if (map_pos < slots || map_entry < slots) return false;
  if (scaled && (scaling < N || map_row < slots || s.perm.size() < N)) return false;
  return true;
}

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
int cholesky_parallel(CholeskyContext<T>& ctx, ParallelSchedule& schedule) noexcept {
  ctx.error = kCholeskyOk;
  ctx.failed_column = 0;
  ctx.log_determinant = 0.0;
  ctx.schur_entries = 0;
  schedule.used = ScheduleKind::none;
  schedule.derived_tables = false;
  const auto& s = ctx.symbolic;
  const std::int64_t tmpsiz = ctx.tmpsiz >= 0 ? ctx.tmpsiz : s.tmpsiz;
  try {
    if (tmpsiz < 0 || !schedule_symbolic_consistent(s, ctx.nschur, false) ||
        !spans_consistent(s, ctx.map_ptr, ctx.map_pos.size(), ctx.map_entry.size(), ctx.lnz.size(),
                          !ctx.scaling.empty(), ctx.scaling.size(), ctx.map_row.size()))
      return ctx.error = kCholeskyInvalidArgument;
    if (s.n == 0) return ctx.error;
    const int nthreads = std::max(schedule.nthreads, 1);
    schedule.nthreads = nthreads;
    const std::int64_t per_thread = std::max<std::int64_t>(tmpsiz, 1);
    if (per_thread > std::numeric_limits<std::int64_t>::max() / nthreads / static_cast<std::int64_t>(sizeof(T)))
      return ctx.error = kCholeskyOutOfMemory;
    if (schedule.fail_allocation) throw std::bad_alloc();
    std::vector<CholeskyThreadWork<T>> work(static_cast<std::size_t>(nthreads));
    for (auto& w : work) {
      w.indmap.assign(static_cast<std::size_t>(s.n), 0);
      w.relind.assign(static_cast<std::size_t>(s.n), 0);
      w.temp.assign(static_cast<std::size_t>(per_thread), T{});
    }
    CholeskyOps<T> ops(ctx, work);
    int code;
    {
      const dense::BlasThreadLimit outer(1);
      code = run_parallel_schedule(ops, s, schedule);
    }
    ctx.schur_entries = count_schur_entries(s, ctx.nschur);
    if (code == kCholeskyNotPositiveDefinite) ctx.failed_column = ops.failed_column();
    if (code == kCholeskyOk) {
      for (const auto& w : work) ctx.log_determinant += w.logdet;
      if (const int c = non_finite_schur_column(s, ctx.nschur, ctx.lnz.data()); c != 0) {
        ctx.failed_column = c;
        code = kCholeskyNotPositiveDefinite;
      }
    }
    if (code != kCholeskyOk) ctx.log_determinant = 0.0;
    ctx.error = code;
  } catch (const std::bad_alloc&) {
    ctx.error = kCholeskyOutOfMemory;
  } catch (...) {
    ctx.error = kCholeskyInvalidArgument;
  }
  return ctx.error;
}

template int cholesky_parallel<double>(CholeskyContext<double>&, ParallelSchedule&) noexcept;
template int cholesky_parallel<std::complex<double>>(CholeskyContext<std::complex<double>>&,
                                                      ParallelSchedule&) noexcept;

}  // namespace vdx::factor

int blkl_risc_vandrix_(vdx::factor::CholeskyContext<double>& ctx, vdx::factor::ParallelSchedule& s) noexcept {
  return vdx::factor::cholesky_parallel(ctx, s);
}
int ch_blkl_risc_vandrix_(vdx::factor::CholeskyContext<std::complex<double>>& ctx,
                          vdx::factor::ParallelSchedule& s) noexcept {
  return vdx::factor::cholesky_parallel(ctx, s);
}
