// The domain-split LDL^T solve (see domain_split_solve.h).
#include "domain/domain_split_solve.h"

#include <omp.h>

#include <algorithm>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "dense/blas.h"
#include "dense/bunch_kaufman_solve.h"
#include "dense/symmetry.h"
#include "factor/factor_layout.h"

namespace vdx::domain {

namespace {

using Index = std::int64_t;

class Solve;
// One domain's pass after its subdomains (forward: the slices summed and its separator;
// otherwise its D step and separator backward) and the top separator's (the pairwise sum
// of the buffers, its forward, D and backward steps).
void blkldlslvs1_mppl_(Solve& solve, int i, bool forward, bool diagonal, bool backward);
void blkldlslvs1_mppg_(Solve& solve, bool forward, bool diagonal, bool backward);

class Solve {
 public:
  Solve(const DomainSplitSolveInput& in, double* x) : in_(in), s_(in.symbolic), x_(x) {}

  int run() {
    const int k = in_.layout.k, D = in_.layout.D;
    const int code = in_.code;
    const bool forward = code == -1 || code == 0 || code == 1;
    const bool diagonal = code == 0 || code == 2 || code == -2;
    const bool backward = code == 0 || code == 2 || code == -3;
    const Index top = Index{D} * (k + 1) + 1;
    const int t_first = first(top);
    const int fc = t_first <= s_.nsuper ? xsuper(t_first) : s_.n + 1;
    ns_ = s_.n - fc + 1;
    fc_ = fc;
    for (int J = 1; J <= s_.nsuper; ++J) {
      const Block b = block(J);
      max_rows_ = std::max<Index>(max_rows_, b.nr - b.nc);
    }
    // Every thread's scratch vector starts on the same alignment as the first (the kernels'
    // sums do not change with the thread that runs them).
    max_rows_ = (max_rows_ + 7) / 8 * 8;
    try {
      scratch_.resize(static_cast<std::size_t>(max_rows_) * static_cast<std::size_t>(std::max(in_.nthreads, 1)));
      if (forward) {
        // Not cleared here: each task clears the rows it uses (the pages of the other rows
        // are never touched).
        slices_ = std::make_unique_for_overwrite<double[]>(static_cast<std::size_t>(s_.n) * static_cast<std::size_t>(k) *
                                                           static_cast<std::size_t>(D));
        buffers_.assign(static_cast<std::size_t>(ns_) * static_cast<std::size_t>(D), 0.0);
      }
    } catch (const std::bad_alloc&) {
      return ldlt::kLdltOutOfMemory;
    }
    if (forward) {
      forward_subdomains();
      // The domains are independent until their buffers are summed.
#pragma omp parallel for num_threads(in_.nthreads) schedule(monotonic : dynamic, 1) if (D > 1)
      for (int i = 1; i <= D; ++i) blkldlslvs1_mppl_(*this, i, true, false, false);
    }
    blkldlslvs1_mppg_(*this, forward, diagonal, backward);
    if (diagonal || backward) {
      // Each domain's D step and separator write only its own rows.
#pragma omp parallel for num_threads(in_.nthreads) schedule(monotonic : dynamic, 1) if (D > 1)
      for (int i = 1; i <= D; ++i) blkldlslvs1_mppl_(*this, i, false, diagonal, backward);
      // A subdomain reads only its own rows and the separators' (final by now): the D·k
      // subdomains of every domain run in one region.
      if (backward) {
#pragma omp parallel for num_threads(in_.nthreads) schedule(monotonic : dynamic, 1)
        for (Index task = 0; task < Index{D} * k; ++task) {
          const Index p = pair(static_cast<int>(task / k) + 1, static_cast<int>(task % k) + 1);
          for (int J = last(p); J >= first(p); --J) backward_step(J);
        }
      }
    }
    return 0;
  }

 private:
  friend void blkldlslvs1_mppl_(Solve& solve, int i, bool forward, bool diagonal, bool backward);
  friend void blkldlslvs1_mppg_(Solve& solve, bool forward, bool diagonal, bool backward);

  // The top separator: forward (the D buffers summed pairwise into block 1, added to x over
  // its rows, then its supernodes), D step and backward.
  void top_part(bool forward, bool diagonal, bool backward) {
    const int D = in_.layout.D;
    const int t_first = first(Index{D} * (in_.layout.k + 1) + 1);
    if (forward) {
      for (int h = 1; h < D; h *= 2)
        for (int b = 1; b + h <= D; b += 2 * h) add(buffer(b + h), buffer(b), ns_);
      if (D >= 1) add(buffer(1), x_ + (fc_ - 1), ns_);
      for (int J = t_first; J <= s_.nsuper; ++J) forward_step(J, s_.n + 1, nullptr);
    }
    if (diagonal)
      for (int J = t_first; J <= s_.nsuper; ++J) diagonal_step(J);
    if (backward)
      for (int J = s_.nsuper; J >= t_first; --J) backward_step(J);
  }

  // Domain i after its subdomains' forward passes, or before their backward passes.
  void domain_part(int i, bool forward, bool diagonal, bool backward) {
    if (forward) {
      forward_domain(i);
      return;
    }
    const int k = in_.layout.k;
    const int d_first = first(pair(i, 1)), d_last = last(Index{i} * (k + 1));
    if (diagonal)
      for (int J = d_first; J <= d_last; ++J) diagonal_step(J);
    if (backward)
      for (int J = d_last; J >= first(Index{i} * (k + 1)); --J) backward_step(J);
  }

  Index pair(int i, int t) const noexcept { return Index{i - 1} * (in_.layout.k + 1) + t; }
  int first(Index p) const noexcept { return in_.layout.ddist[static_cast<std::size_t>(2 * p - 2)]; }
  int last(Index p) const noexcept { return in_.layout.ddist[static_cast<std::size_t>(2 * p - 1)]; }
  int xsuper(int J) const noexcept { return s_.xsuper[static_cast<std::size_t>(J - 1)]; }
  double* buffer(int i) noexcept { return buffers_.data() + static_cast<std::size_t>(ns_) * (i - 1); }
  // The slice of subdomain t of domain i: n values, of which only the rows outside the
  // domain (its separator's and the top separator's) are cleared and read.
  double* slice(int i, int t) noexcept {
    return slices_.get() + static_cast<std::size_t>(s_.n) * static_cast<std::size_t>(pair(i, t) - i);
  }

  // to[e] += from[e], e < m, split statically over the team (one addition per entry: the
  // split does not change the sums; short vectors are added by the calling thread).
  void add(const double* from, double* to, Index m) {
#pragma omp parallel for num_threads(in_.nthreads) schedule(static) if (m >= kParallelAdd)
    for (Index e = 0; e < m; ++e) to[e] += from[e];
  }
  static constexpr Index kParallelAdd = 1 << 15;

  struct Block {
    int fst, nc, nr;
    const int* rows;
    const double* l;  // nr x nc, leading dimension nr
    const int* pivot;
    double at(int i, int j) const noexcept { return l[i + static_cast<Index>(j) * nr]; }
  };
  Block block(int J) const noexcept {
    Block b;
    b.fst = xsuper(J);
    b.nc = xsuper(J + 1) - b.fst;
    b.nr = static_cast<int>(s_.xlindx[static_cast<std::size_t>(J)] - s_.xlindx[static_cast<std::size_t>(J - 1)]);
    b.rows = &s_.lindx[static_cast<std::size_t>(s_.xlindx[static_cast<std::size_t>(J - 1)] - 1)];
    b.l = in_.lnz.data() + (s_.xlnz[static_cast<std::size_t>(b.fst - 1)] - 1);
    b.pivot = in_.pivot.data() + (b.fst - 1);
    return b;
  }

  // Forward(J): the block's own step on x, then the rows below: a row before `split`
  // (a column number) from x, a later row r from y[r - 1 - y_shift]; y null: x.
  void forward_step(int J, int split, double* y, Index y_shift = 0) const noexcept {
    const Block b = block(J);
    double* xb = x_ + (b.fst - 1);
    auto update = [&](int j, int from, double v) {
      for (int q = from; q < b.nc; ++q) xb[q] -= b.at(q, j) * v;
    };
    if (!in_.bunch_kaufman) {
      factor::apply_interchanges(b.nc, b.pivot, xb);
      for (int j = 0; j < b.nc; ++j) update(j, j + 1, xb[j]);
    } else {
      for (int j = 0; j < b.nc;) {
        const int p = b.pivot[j];
        if (p > 0 || j + 1 >= b.nc) {
          if (p > 0 && p - 1 != j && p <= b.nc) std::swap(xb[j], xb[p - 1]);
          update(j, j + 1, xb[j]);
          ++j;
        } else {
          if (-p >= 1 && -p - 1 != j + 1 && -p <= b.nc) std::swap(xb[j + 1], xb[-p - 1]);
          update(j, j + 2, xb[j]);
          update(j + 1, j + 2, xb[j + 1]);
          j += 2;
        }
      }
    }
    // t := R xb over the rows below the diagonal block, then scattered.
    const int m = b.nr - b.nc;
    if (m <= 0) return;
    double* t = scratch();
    product(b, m, xb, t);
    for (int q = 0; q < m; ++q) {
      const int r = b.rows[b.nc + q];
      if (y && r >= split)
        y[r - 1 - y_shift] -= t[q];
      else
        x_[r - 1] -= t[q];
    }
  }

  // The calling thread's scratch vector (room for every block's rows below its diagonal).
  // Outside this solve's own regions (the caller may itself run in a team) slot 0.
  double* scratch() const noexcept {
    const int slot = omp_get_level() > level_ ? omp_get_thread_num() : 0;
    return scratch_.data() + static_cast<std::size_t>(slot) * static_cast<std::size_t>(max_rows_);
  }

  // Entries of a block from which BLAS runs its products (on the calling thread alone, so
  // the sums do not depend on the team).
  static constexpr Index kBlasBlock = 384;

  // t := R x, R the m rows of b below its diagonal block.
  static void product(const Block& b, int m, const double* x, double* t) noexcept {
    const double* r = b.l + b.nc;
    if (Index{m} * b.nc >= kBlasBlock) {
      dense::BlasThreadLimit one(1);
      (void)dense::gemv<double>('N', m, b.nc, 1.0, r, b.nr, x, 1, 0.0, t, 1);
      return;
    }
    for (int q = 0; q < m; ++q) t[q] = 0.0;
    for (int j = 0; j < b.nc; ++j) {
      const double v = x[j];
      const double* col = r + static_cast<Index>(j) * b.nr;
      for (int q = 0; q < m; ++q) t[q] += col[q] * v;
    }
  }

  // x -= R^T t, R the m rows of b below its diagonal block.
  static void transposed_product(const Block& b, int m, const double* t, double* x) noexcept {
    const double* r = b.l + b.nc;
    if (Index{m} * b.nc >= kBlasBlock) {
      dense::BlasThreadLimit one(1);
      (void)dense::gemv<double>('T', m, b.nc, -1.0, r, b.nr, t, 1, 1.0, x, 1);
      return;
    }
    for (int j = 0; j < b.nc; ++j) {
      double s = x[j];
      const double* col = r + static_cast<Index>(j) * b.nr;
      for (int q = 0; q < m; ++q) s -= col[q] * t[q];
      x[j] = s;
    }
  }

  void diagonal_step(int J) const noexcept {
    const Block b = block(J);
    double* xb = x_ + (b.fst - 1);
    if (in_.bunch_kaufman) {
      // The block and its record come from the factorization; the status is not examined.
      (void)dense::bunch_kaufman_solve<double, dense::Symmetric>(dense::BkSolveStep::diagonal, b.nc, 1, b.l, b.nr,
                                                                 b.pivot, xb, b.nc);
    } else {
      for (int i = 0; i < b.nc; ++i) xb[i] /= b.at(i, i);
    }
  }

  // Backward(J): the rows below (read from x), then the block's transposed step.
  void backward_step(int J) const noexcept {
    const Block b = block(J);
    double* xb = x_ + (b.fst - 1);
    const int m = b.nr - b.nc;
    if (m > 0) {
      double* t = scratch();
      for (int q = 0; q < m; ++q) t[q] = x_[b.rows[b.nc + q] - 1];
      transposed_product(b, m, t, xb);
    }
    auto sum = [&](int j, int from, double s) {
      for (int q = from; q < b.nc; ++q) s -= b.at(q, j) * xb[q];
      return s;
    };
    if (!in_.bunch_kaufman) {
      for (int j = b.nc - 1; j >= 0; --j) xb[j] = sum(j, j + 1, xb[j]);
      factor::undo_interchanges(b.nc, b.pivot, xb);
      return;
    }
    for (int j = b.nc - 1; j >= 0;) {
      const int p = b.pivot[j];
      if (p > 0 || j == 0) {
        xb[j] = sum(j, j + 1, xb[j]);
        if (p > 0 && p - 1 != j && p <= b.nc) std::swap(xb[j], xb[p - 1]);
        --j;
      } else {
        // The 2x2 pivot at j-1, j.
        xb[j] = sum(j, j + 1, xb[j]);
        xb[j - 1] = sum(j - 1, j + 1, xb[j - 1]);
        if (-p >= 1 && -p - 1 != j && -p <= b.nc) std::swap(xb[j], xb[-p - 1]);
        j -= 2;
      }
    }
  }

  // The first supernode of [from, to] with a nonzero (or NaN) entry of x in its columns.
  int first_nonzero(int from, int to) const noexcept {
    for (int J = from; J <= to; ++J)
      for (int c = xsuper(J); c < xsuper(J + 1); ++c)
        if (!(x_[c - 1] == 0.0)) return J;
    return to + 1;
  }

  // Forward over every subdomain of every domain in one region: a subdomain writes x only
  // in its own rows and sends the rest to its own slice, cleared here over the rows outside
  // its domain.
  void forward_subdomains() {
    const int k = in_.layout.k, D = in_.layout.D;
#pragma omp parallel for num_threads(in_.nthreads) schedule(monotonic : dynamic, 1)
    for (Index task = 0; task < Index{D} * k; ++task) {
      const int i = static_cast<int>(task / k) + 1, t = static_cast<int>(task % k) + 1;
      const Index sp = Index{i} * (k + 1);
      const int s_first = first(sp), s_last = last(sp);
      const int c_first = s_first <= s_last ? xsuper(s_first) : 0;
      const int c_last = s_first <= s_last ? xsuper(s_last + 1) - 1 : -1;
      const int split = s_first <= s_last ? c_first : fc_;
      double* y = slice(i, t);
      for (int c = c_first; c <= c_last; ++c) y[c - 1] = 0.0;
      for (int c = fc_; c <= s_.n; ++c) y[c - 1] = 0.0;
      const Index p = pair(i, t);
      const int start = in_.skip_leading_zeros ? first_nonzero(first(p), last(p)) : first(p);
      for (int J = start; J <= last(p); ++J) forward_step(J, split, y);
    }
  }

  // Domain i after its subdomains: the slices added in order 1..k to x over the domain
  // separator's rows and to the domain's buffer over the top separator's, then the domain
  // separator, its top-separator rows into the buffer.
  void forward_domain(int i) {
    const int k = in_.layout.k;
    const Index sp = Index{i} * (k + 1);
    const int s_first = first(sp), s_last = last(sp);
    const int c_first = s_first <= s_last ? xsuper(s_first) : 0, c_last = s_first <= s_last ? xsuper(s_last + 1) - 1 : -1;
    double* bi = buffer(i);
    for (int t = 1; t <= k; ++t) {
      const double* y = slice(i, t);
      for (int c = c_first; c <= c_last; ++c) x_[c - 1] += y[c - 1];
      for (Index e = 0; e < ns_; ++e) bi[e] += y[fc_ - 1 + e];
    }
    for (int J = s_first; J <= s_last; ++J) forward_step(J, fc_, bi, fc_ - 1);
  }

  const DomainSplitSolveInput& in_;
  const analysis::SymbolicFactorView& s_;
  double* x_;
  Index ns_ = 0;
  int fc_ = 1;
  std::unique_ptr<double[]> slices_;
  std::vector<double> buffers_;
  mutable std::vector<double> scratch_;
  Index max_rows_ = 0;
  int level_ = omp_get_level();  // the caller's nesting level
};

void blkldlslvs1_mppl_(Solve& solve, int i, bool forward, bool diagonal, bool backward) {
  solve.domain_part(i, forward, diagonal, backward);
}
void blkldlslvs1_mppg_(Solve& solve, bool forward, bool diagonal, bool backward) {
  solve.top_part(forward, diagonal, backward);
}

bool layout_fits(const DomainSplitSolveInput& in) noexcept {
  const auto& s = in.symbolic;
  if (s.nsuper < 1 || s.xsuper.size() < static_cast<std::size_t>(s.nsuper) + 1 ||
      s.xlindx.size() < static_cast<std::size_t>(s.nsuper) + 1 || s.xlnz.size() < static_cast<std::size_t>(s.n) + 1)
    return false;
  if (in.lnz.size() < static_cast<std::size_t>(s.xlnz[static_cast<std::size_t>(s.n)] - 1) ||
      in.pivot.size() < static_cast<std::size_t>(s.n))
    return false;
  const int k = in.layout.k, D = in.layout.D;
  if (k < 1 || D < 1) return false;
  const Index pairs = Index{D} * (k + 1) + 1;
  if (static_cast<Index>(in.layout.ddist.size()) < 2 * pairs) return false;
  int next = 1;
  for (Index p = 1; p <= pairs; ++p) {
    const int f = in.layout.ddist[static_cast<std::size_t>(2 * p - 2)], l = in.layout.ddist[static_cast<std::size_t>(2 * p - 1)];
    if (f != next || l < f - 1) return false;
    next = l + 1;
  }
  return next == s.nsuper + 1;
}

}  // namespace

int domain_split_solve(const DomainSplitSolveInput& in, double* x) noexcept {
  if (x == nullptr || !layout_fits(in)) return kDomainSplitInvalidLayout;
  DomainSplitSolveInput own = in;
  own.nthreads = std::max(1, testing::team_size(in.nthreads));
  try {
    Solve s(own, x);
    return s.run();
  } catch (...) {
    return ldlt::kLdltOutOfMemory;
  }
}

}  // namespace vdx::domain

int blkldlslvs1_mpptest_vandrix_(const vdx::domain::DomainSplitSolveInput& in, double* x) noexcept {
  return vdx::domain::domain_split_solve(in, x);
}
