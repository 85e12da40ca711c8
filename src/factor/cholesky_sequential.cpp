// Sequential supernodal Cholesky (see cholesky_sequential.h for the method).
#include "factor/cholesky_sequential.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "dense/blas.h"
#include "factor/cholesky_supernode_ops.h"
#include "factor/factor_layout.h"
#include "factor/selective_refactor.h"

namespace vdx::factor {
namespace {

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
  if (!ctx.changed_columns.empty() && ctx.changed_columns.size() < un) return false;
  return chol_ops::spans_consistent(ctx);
}

template <class T>
class CholeskyDriver {
 public:
  CholeskyDriver(CholeskyContext<T>& ctx, const CholeskyWork<T>& w, std::int64_t tmpsiz)
      : ctx_(ctx), s_(ctx.symbolic), w_(w), tmpsiz_(tmpsiz), ops_(ctx) {}

  void run() {
    const int n = s_.n;
    std::fill(w_.link.begin(), w_.link.begin() + n, 0);
    std::fill(w_.temp.begin(), w_.temp.begin() + tmpsiz_, T{});
    double* logdet = ctx_.compute_log_determinant ? &ctx_.log_determinant : nullptr;
    marks_ = SelectiveMarks(ctx_.changed_columns);
    for (int J = 1; J <= s_.nsuper && ctx_.error == kCholeskyOk; ++J) supernode(J, logdet);
  }

 private:
  void fail(int code) noexcept {
    if (ctx_.error == kCholeskyOk) ctx_.error = code;
  }

  // Pushes supernode K (its first column) onto the list of the supernode holding row r.
  void push(int K, int r) noexcept {
    const int head = s_.xsuper[s_.snode[r - 1] - 1];
    w_.link[K - 1] = w_.link[head - 1];
    w_.link[head - 1] = K;
  }

  // One step of the main loop: load, updates, diagonal block, rows below, link.
  void supernode(int J, double* logdet) {
    const int fstcol = s_.xsuper[J - 1], lastcol = s_.xsuper[J] - 1, nc = lastcol - fstcol + 1;
    const int nr = static_cast<int>(s_.xlnz[fstcol] - s_.xlnz[fstcol - 1]);
    const int* rows = s_.lindx.data() + (s_.xlindx[J - 1] - 1);
    const bool recomputed = marks_.recompute(fstcol, lastcol);
    if (recomputed && ops_.load(J) != kCholeskyOk) return fail(kCholeskyInvalidArgument);
    ops_.begin(J, w_.indmap.data());

    // A_J := A_J - L_S(rows of J) L_S(J's columns)^H for every descendant S of J.
    const chol_ops::CholeskyThreadSlices<T> slices{w_.indmap.data(), w_.relind.data(), w_.temp.data(), tmpsiz_};
    for (int taken = 0; taken < s_.nmod[J - 1]; ++taken) {
      const int K = w_.link[fstcol - 1];
      if (K < 1 || K > s_.n) return fail(kCholeskyInvalidArgument);  // the list ran empty
      const int S = s_.snode[K - 1];
      if (s_.xsuper[S - 1] != K || S >= J) return fail(kCholeskyInvalidArgument);
      w_.link[fstcol - 1] = w_.link[K - 1];
      const int m = w_.length[S - 1];
      // A Schur supernode updates nothing; a target that is not recomputed receives nothing.
      int q = 0;
      if (const int code = ops_.apply(S, m, J, ops_.factored(S) && recomputed, slices, q); code != kCholeskyOk)
        return fail(code);
      // S waits next for the supernode of its first row below J's columns.
      w_.length[S - 1] = m - q;
      if (m - q > 0) push(K, s_.lindx[static_cast<std::size_t>(s_.xlindx[S] - 1 - m + q)]);
    }

    if (!recomputed && logdet) ops_.add_kept_log_determinant(J, *logdet);
    if (recomputed) {
      if (const int code = ops_.finish(J, logdet, ctx_.failed_column); code != kCholeskyOk) return fail(code);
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
  chol_ops::SupernodeOps<T> ops_;
};

}  // namespace

template <class T>
int cholesky_sequential(CholeskyContext<T>& ctx) noexcept {
  chol_ops::reset_results(ctx);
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
    // A NaN or infinity that reached the Schur block met no pivot test.
    chol_ops::finish_schur(ctx, ctx.error);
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
