#include "factor/lu_sequential.h"

#include <new>
#include <vector>

#include "dense/blas.h"
#include "factor/lu_supernode_ops.h"
#include "factor/selective_refactor.h"
#include "factor/update_kernels.h"

namespace vdx::factor {
namespace {

using lu_ops::LuThreadSlices;
using lu_ops::Node;

// The sequential schedule: supernodes in increasing order, pending updates in linked lists.
template <class T>
class Driver {
 public:
  explicit Driver(LuSequentialContext<T>& c)
      : c_(c), ops_(c), s_(c.symbolic), n_(s_.n), nsuper_(s_.nsuper), marks_(c.changed_columns) {
    indmap_.assign(static_cast<std::size_t>(n_), 0);
    relind_.assign(static_cast<std::size_t>(n_), 0);
    link_.assign(static_cast<std::size_t>(n_), 0);
    length_.assign(static_cast<std::size_t>(nsuper_), 0);
    temp_.assign(static_cast<std::size_t>(c.tmpsiz > 0 ? c.tmpsiz : 1), T{});
    slices_ = LuThreadSlices<T>{indmap_.data(), relind_.data(), temp_.data(), c.tmpsiz};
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
  int& link(int col) { return link_[static_cast<std::size_t>(col - 1)]; }

  // Pushes supernode K (first column kf) onto the list of the supernode of row `row`.
  void forward(int kf, int row) {
    const int target = ops_.first_column(ops_.snode(row));
    link(kf) = link(target);
    link(target) = kf;
  }

  // Applies descendant K (first column kf) to J and forwards K to its next target. The
  // sequential schedule takes only one-column sources through the indexed kernel.
  // A target that is not recomputed only forwards its descendants.
  int apply_descendant(const Node<T>& b, int kf, bool recomputed) {
    const int K = ops_.snode(kf);
    const int len = length_[static_cast<std::size_t>(K - 1)];
    int ncol = 0;
    if (const int code = ops_.apply(b, K, len, 1, slices_, ncol, recomputed)) return code;
    length_[static_cast<std::size_t>(K - 1)] = len - ncol;
    if (ncol < len) {
      const Node<T> k = ops_.node(K);
      forward(kf, k.rows[k.nr - len + ncol]);
    }
    return kLuOk;
  }

  int supernode(int J) {
    const Node<T> b = ops_.node(J);
    // Selective refactorization: a supernode none of whose columns is marked keeps its
    // previous factor, its perturbation count included.
    const bool recomputed = marks_.recompute(b.fst, b.lst);
    if (recomputed) {
      c_.pivot[static_cast<std::size_t>(n_ + J - 1)] = 0;
      if (const int code = ops_.load(b)) return code;  // a value the factor cannot hold
    }
    relative_index_map(b.nr, b.rows, indmap_.data());
    const int nmod = s_.nmod[static_cast<std::size_t>(J - 1)];
    for (int t = 0; t < nmod; ++t) {
      const int kf = link(b.fst);
      if (kf == 0) return kLuInvalidArgument;  // fewer pending descendants than nmod says
      link(b.fst) = link(kf);
      if (const int code = apply_descendant(b, kf, recomputed)) return code;
    }
    if (recomputed)
      if (const int code = ops_.finish_supernode(b)) return code;
    // Forward J to its first target (its parent), which a recomputed J marks.
    if (b.nc < b.nr) {
      length_[static_cast<std::size_t>(J - 1)] = b.nr - b.nc;
      if (recomputed) marks_.mark(ops_.first_column(ops_.snode(b.rows[b.nc])));
      forward(b.fst, b.rows[b.nc]);
    } else {
      length_[static_cast<std::size_t>(J - 1)] = 0;
    }
    return kLuOk;
  }

  LuSequentialContext<T>& c_;
  lu_ops::SupernodeOps<T> ops_;
  const analysis::SymbolicFactorView& s_;
  int n_, nsuper_;
  SelectiveMarks marks_;
  std::vector<int> indmap_, relind_, link_, length_;
  std::vector<T> temp_;
  LuThreadSlices<T> slices_;
};

}  // namespace

template <class T>
int lu_factorize_sequential(LuSequentialContext<T>& ctx) noexcept {
  lu_ops::reset_results(ctx);
  if (!lu_ops::inputs_consistent(ctx)) return ctx.error = kLuInvalidArgument;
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
  lu_ops::finish_totals(ctx, code);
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
