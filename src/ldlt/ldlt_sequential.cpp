// The sequential supernodal LDL^T driver (see ldlt_sequential.h).
//
// Numbering inside: supernodes J, columns and rows are the 1-based numbers of the analysis;
// positions taken from xlnz and map_pos are 1-based and turned into 0-based offsets into lnz
// only where an element is addressed.
#include "ldlt/ldlt_sequential.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <type_traits>
#include <vector>

#include "core/scalar_traits.h"
#include "dense/blas.h"
#include "dense/bunch_kaufman.h"
#include "dense/bunch_kaufman_solve.h"
#include "dense/diagonal_pivoting.h"
#include "factor/selective_refactor.h"
#include "factor/update_kernels.h"
#include "ldlt/ldlt_steps.h"

namespace vdx::ldlt {

namespace {

using dense::Index;

template <class T>
bool finite(T x) noexcept {
  if constexpr (core::scalar_traits<T>::is_complex)
    return std::isfinite(x.real()) && std::isfinite(x.imag());
  else
    return std::isfinite(x);
}

// The read-only arrays of the symbolic factor, 1-based accessors.
struct Structure {
  const analysis::SymbolicFactorView& s;
  int xsuper(int J) const noexcept { return s.xsuper[J - 1]; }
  int snode(int j) const noexcept { return s.snode[j - 1]; }
  std::int64_t xlindx(int J) const noexcept { return s.xlindx[J - 1]; }
  int lindx(std::int64_t p) const noexcept { return s.lindx[static_cast<std::size_t>(p - 1)]; }
  std::int64_t xlnz(int j) const noexcept { return s.xlnz[j - 1]; }
  int nc(int J) const noexcept { return xsuper(J + 1) - xsuper(J); }
  int nr(int J) const noexcept { return static_cast<int>(xlindx(J + 1) - xlindx(J)); }
};

// Checks everything the driver indexes with, in O(n + nnz + nsuper + |lindx|).
template <class T>
bool consistent(const LdltContext<T>& c) noexcept {
  const auto& s = c.symbolic;
  const int n = s.n, ns = s.nsuper;
  if (n < 0 || ns < 0 || (n == 0) != (ns == 0)) return false;
  if (n == 0) return true;
  if (s.xsuper.size() < static_cast<std::size_t>(ns) + 1 || s.snode.size() < static_cast<std::size_t>(n) ||
      s.xlindx.size() < static_cast<std::size_t>(ns) + 1 || s.xlnz.size() < static_cast<std::size_t>(n) + 1 ||
      s.nmod.size() < static_cast<std::size_t>(ns) || s.perm.size() < static_cast<std::size_t>(n))
    return false;
  if (s.xsuper[0] != 1 || s.xsuper[ns] != n + 1 || s.xlindx[0] != 1) return false;
  if (static_cast<std::int64_t>(s.lindx.size()) < s.xlindx[ns] - 1) return false;
  const std::int64_t lnz_len = s.xlnz[n] - 1;
  if (lnz_len < 0 || static_cast<std::int64_t>(c.lnz.size()) < lnz_len) return false;
  if (c.pivot.size() < static_cast<std::size_t>(n)) return false;
  if (!c.changed_columns.empty() && c.changed_columns.size() < static_cast<std::size_t>(n)) return false;
  if (!c.perturbed_per_supernode.empty() && c.perturbed_per_supernode.size() < static_cast<std::size_t>(ns))
    return false;
  // A selective call needs the kept counts of the supernodes it leaves alone.
  if (!c.changed_columns.empty() && c.perturbed_per_supernode.empty()) return false;
  for (int J = 1; J <= ns; ++J) {
    const int f = s.xsuper[J - 1], l = s.xsuper[J] - 1;
    if (l < f) return false;
    const std::int64_t nr = s.xlindx[J] - s.xlindx[J - 1];
    if (nr < l - f + 1) return false;
    for (int j = f; j <= l; ++j) {
      if (s.snode[j - 1] != J || s.xlnz[j] - s.xlnz[j - 1] != nr || s.xlnz[j - 1] < 1) return false;
      if (s.lindx[static_cast<std::size_t>(s.xlindx[J - 1] - 1 + (j - f))] != j) return false;
    }
    int prev = l;
    for (std::int64_t p = s.xlindx[J - 1] + (l - f + 1); p < s.xlindx[J]; ++p) {
      const int r = s.lindx[static_cast<std::size_t>(p - 1)];
      if (r <= prev || r > n) return false;
      prev = r;
    }
  }
  // The map.
  const std::int64_t nnz = static_cast<std::int64_t>(c.a.size());
  if (c.map_ptr.size() < static_cast<std::size_t>(n) + 1 || c.map_ptr[0] != 1) return false;
  const std::int64_t slots = c.map_ptr[n] - 1;
  if (slots < 0 || static_cast<std::int64_t>(c.map_pos.size()) < slots ||
      static_cast<std::int64_t>(c.map_entry.size()) < slots)
    return false;
  const bool scaled = !c.scaling.empty();
  if (scaled && (c.scaling.size() < static_cast<std::size_t>(n) || static_cast<std::int64_t>(c.map_row.size()) < slots))
    return false;
  for (int j = 1; j <= n; ++j) {
    if (c.map_ptr[j] < c.map_ptr[j - 1]) return false;
    // Every slot of column j lies inside column j's storage.
    const std::int64_t lo = s.xlnz[j - 1], hi = s.xlnz[j] - 1;
    for (int k = c.map_ptr[j - 1]; k < c.map_ptr[j]; ++k) {
      const std::int64_t p = c.map_pos[k - 1] < 0 ? -c.map_pos[k - 1] : c.map_pos[k - 1];
      const int e = c.map_entry[k - 1];
      if (p < lo || p > hi || e < 1 || e > nnz) return false;
      if (scaled && (c.map_row[k - 1] < 1 || c.map_row[k - 1] > n)) return false;
    }
  }
  for (int j = 1; j <= n; ++j)
    if (s.perm[j - 1] < 1 || s.perm[j - 1] > n) return false;
  return true;
}

template <class T, class Symmetry>
class Driver {
 public:
  using R = core::real_type_t<T>;
  using In = input_value_t<T>;
  static constexpr bool kHermitian = dense::conjugates_v<Symmetry>;
  static constexpr bool kComplex = core::scalar_traits<T>::is_complex;
  static constexpr bool kInertia = !kComplex || kHermitian;
  template <class, class> friend class ::vdx::ldlt::LdltSupernodeSteps;  // the parallel schedules run these steps

  explicit Driver(LdltContext<T>& c) : c_(c), st_{c.symbolic}, n_(c.symbolic.n), nsuper_(c.symbolic.nsuper) {}

  int run() {
    c_.error = kLdltOk;
    c_.failed_supernode = 0;
    c_.perturbed_pivots = c_.positive_pivots = c_.negative_pivots = 0;
    c_.log_determinant = 0.0;
    c_.schur_entries = 0;
    if (!consistent(c_)) return fail(kLdltInvalidInput, 0);
    schur_start_ = (c_.nschur >= 1 && c_.nschur <= n_) ? n_ - c_.nschur : n_;
    if (n_ == 0) return c_.error;
    tmpsiz_ = c_.tmpsiz > 0 ? c_.tmpsiz : ldlt_work_size(c_.symbolic);
    marks_ = factor::SelectiveMarks(c_.changed_columns);
    try {
      link_.assign(static_cast<std::size_t>(n_) + 1, 0);
      length_.assign(static_cast<std::size_t>(nsuper_) + 1, 0);
      indmap_.assign(static_cast<std::size_t>(n_), 0);
      relind_.assign(static_cast<std::size_t>(n_), 0);
      if (static_cast<std::int64_t>(c_.temp.size()) >= tmpsiz_) {
        temp_ = c_.temp.data();
      } else {
        own_temp_.assign(static_cast<std::size_t>(std::max<std::int64_t>(tmpsiz_, 1)), T{});
        temp_ = own_temp_.data();
      }
    } catch (const std::bad_alloc&) {
      return fail(kLdltOutOfMemory, 0);
    }
    for (int J = 1; J <= nsuper_ && c_.error == kLdltOk; ++J) supernode(J);
    // Entries of the Schur supernodes (the lower trapezoid), also after an error.
    for (int J = 1; J <= nsuper_; ++J) {
      if (st_.xsuper(J + 1) - 1 <= schur_start_) continue;
      const std::int64_t nc = st_.nc(J), nr = st_.nr(J);
      c_.schur_entries += nc * nr - nc * (nc - 1) / 2;
    }
    return c_.error;
  }

 private:
  int fail(int code, int J) noexcept {
    if (c_.error == kLdltOk) {
      c_.error = code;
      c_.failed_supernode = J;
    }
    return c_.error;
  }
  void keep_perturbed(int J, std::int64_t count) noexcept {
    if (!c_.perturbed_per_supernode.empty()) c_.perturbed_per_supernode[J - 1] = static_cast<int>(count);
  }
  bool schur_supernode(int J) const noexcept { return st_.xsuper(J + 1) - 1 > schur_start_; }
  T* block(int J) const noexcept { return c_.lnz.data() + (st_.xlnz(st_.xsuper(J)) - 1); }
  // Where an update writes the factor entry at offset p of lnz: lnz itself, or the target
  // array of a redirected update (target_[p - target_shift_]).
  T* written(std::int64_t p) const noexcept { return target_ ? target_ + (p - target_shift_) : c_.lnz.data() + p; }
  // The value array and column pointers the indexed kernels write through: lnz and xlnz, or
  // the target with the pointers shifted by the redirection.
  T* kernel_lnz() const noexcept { return target_ ? target_ : c_.lnz.data(); }
  const std::int64_t* kernel_xlnz() const noexcept {
    return target_ ? shifted_xlnz_.data() : c_.symbolic.xlnz.data();
  }

  void supernode(int J) {
    const int fstcol = st_.xsuper(J), lastcol = st_.xsuper(J + 1) - 1;
    const int nc = lastcol - fstcol + 1, nr = st_.nr(J);
    T* bj = block(J);
    const bool schur = schur_supernode(J);
    const bool recomputed = marks_.recompute(fstcol, lastcol);

    if (recomputed) load(fstcol, lastcol, nr, nc, bj);
    if (overflow_) return void(fail(kLdltInvalidPivot, J));  // a value the factor cannot hold
    // indmap(r) = nr - i for the i-th row r of J's list.
    const int* rows_j = &c_.symbolic.lindx[static_cast<std::size_t>(st_.xlindx(J) - 1)];
    factor::relative_index_map(nr, rows_j, indmap_.data());

    for (int u = 0; u < c_.symbolic.nmod[J - 1]; ++u) {
      if (!update_from_next_source(J, fstcol, lastcol, nr, nc, bj, recomputed)) return;
    }

    if (!schur) {
      if (recomputed) {
        if (!factor_block(J, fstcol, nr, nc, bj)) return;
      } else {
        // The kept factor enters the statistics as its factorization did.
        c_.perturbed_pivots += c_.perturbed_per_supernode[J - 1];
      }
      statistics(fstcol, nr, nc, bj);
    }

    // Pass J on to the supernode of its first row below the square.
    if (nr > nc) {
      const int r = rows_j[nc];
      length_[J] = nr - nc;
      const int T_ = st_.snode(r);
      if (recomputed) marks_.mark(st_.xsuper(T_));
      link_[fstcol] = link_[st_.xsuper(T_)];
      link_[st_.xsuper(T_)] = fstcol;
    } else {
      length_[J] = 0;
    }
  }

  // J's block := the mapped entries of A, scaled by s(perm(j)) s(row) when scaling is on.
  void load(int fstcol, int lastcol, int nr, int nc, T* bj) {
    std::fill(bj, bj + static_cast<std::int64_t>(nr) * nc, T{});
    const bool scaled = !c_.scaling.empty();
    for (int j = fstcol; j <= lastcol; ++j) {
      const double sj = scaled ? c_.scaling[c_.symbolic.perm[j - 1] - 1] : 1.0;
      for (int k = c_.map_ptr[j - 1]; k < c_.map_ptr[j]; ++k) {
        const std::int64_t p = c_.map_pos[k - 1];
        In v = c_.a[static_cast<std::size_t>(c_.map_entry[k - 1] - 1)];
        if constexpr (kHermitian) {
          if (p < 0) v = std::conj(v);
        }
        if (scaled) v *= sj * c_.scaling[c_.map_row[k - 1] - 1];
        const T stored = static_cast<T>(v);
        // A finite value beyond the range of a single-precision factor loads as an infinity.
        if constexpr (std::is_same_v<T, float>)
          if (!std::isfinite(stored) && std::isfinite(v)) overflow_ = true;
        c_.lnz[static_cast<std::size_t>((p < 0 ? -p : p) - 1)] = stored;
      }
    }
  }

  // W (m x ncK, leading dimension m) = the first m pending rows of L_K times D_K.
  void scale_source(int fK, int ncK, int nrK, const T* lk, const T* dk, int m, T* w) const noexcept {
    if (external_) return scale_external_source(fK, ncK, nrK, lk, m, w);
    auto L = [&](int i, int col) { return lk[i + static_cast<std::int64_t>(col) * nrK]; };
    auto D = [&](int i, int col) { return dk[i + static_cast<std::int64_t>(col) * nrK]; };
    auto diag = [&](int i) -> T {
      if constexpr (kHermitian)
        return T(core::scalar_traits<T>::real(D(i, i)));
      else
        return D(i, i);
    };
    for (int i = 0; i < ncK;) {
      T* wi = w + static_cast<std::int64_t>(i) * m;
      if (c_.bunch_kaufman && i + 1 < ncK && c_.pivot[fK - 1 + i] < 0) {
        // [d11 d21'; d21 d22]: W(:, i) = L_i d11 + L_{i+1} d21, W(:, i+1) = L_i d21' + L_{i+1} d22.
        const T d11 = diag(i), d22 = diag(i + 1), d21 = D(i + 1, i);
        const T d12 = dense::mirror<Symmetry>(d21);
        T* wi1 = wi + m;
        for (int r = 0; r < m; ++r) {
          const T a = L(r, i), b = L(r, i + 1);
          wi[r] = a * d11 + b * d21;
          wi1[r] = a * d12 + b * d22;
        }
        i += 2;
      } else {
        const T d = diag(i);
        for (int r = 0; r < m; ++r) wi[r] = L(r, i) * d;
        i += 1;
      }
    }
  }

  // scale_source for an external source: L_K with leading dimension ld, D_K from its arrays.
  void scale_external_source(int fK, int ncK, int ld, const T* lk, int m, T* w) const noexcept {
    const LdltExternalSource<T>& e = *external_;
    auto L = [&](int i, int col) { return lk[i + static_cast<std::int64_t>(col) * ld]; };
    for (int i = 0; i < ncK;) {
      T* wi = w + static_cast<std::int64_t>(i) * m;
      const int k = fK + i;  // 1-based column
      if (c_.bunch_kaufman && i + 1 < ncK && c_.pivot[k - 1] < 0) {
        const T d11 = e.diag[k - 1], d22 = e.diag[k], d21 = e.diag2[k - 1];
        const T d12 = dense::mirror<Symmetry>(d21);
        T* wi1 = wi + m;
        for (int r = 0; r < m; ++r) {
          const T a = L(r, i), b = L(r, i + 1);
          wi[r] = a * d11 + b * d21;
          wi1[r] = a * d12 + b * d22;
        }
        i += 2;
      } else {
        const T d = e.diag[k - 1];
        for (int r = 0; r < m; ++r) wi[r] = L(r, i) * d;
        i += 1;
      }
    }
  }

  // Applies the next source of J's list. False when the driver stops.
  bool update_from_next_source(int J, int fstcol, int lastcol, int nr, int nc, T* bj, bool recomputed) {
    const int h = link_[fstcol];
    if (h == 0) {
      fail(kLdltInvalidInput, J);  // J was promised more sources than its list holds
      return false;
    }
    link_[fstcol] = link_[h];
    const int K = st_.snode(h);
    const int fK = st_.xsuper(K), ncK = st_.nc(K);
    const int lenK = length_[K];
    const int* rows_k = &c_.symbolic.lindx[static_cast<std::size_t>(st_.xlindx(K + 1) - lenK - 1)];
    // nrK: the leading dimension of K's values (of an external source: its own).
    const int nrK = external_ ? static_cast<int>(external_->ld) : st_.nr(K);
    T* lk = external_ ? const_cast<T*>(external_->values) : c_.lnz.data() + (st_.xlnz(fK + 1) - lenK - 1);
    const T* dk = external_ ? nullptr : block(K);

    int m = nc;
    if (lenK != nr) {
      m = 0;
      while (m < lenK && rows_k[m] <= lastcol) ++m;
    }
    const char tr = dense::transpose_letter<Symmetry>;
    const T one(1), minus_one(-1), zero(0);

    // A Schur source updates nothing; a target that is not recomputed receives nothing.
    if (!schur_supernode(K) && recomputed) {
      if (lenK == nr) {
        // Same rows: J -= L_K W^T over the whole block.
        if (static_cast<std::int64_t>(ncK) * nc > tmpsiz_) return fail(kLdltWorkTooSmall, J), false;
        scale_source(fK, ncK, nrK, lk, dk, nc, temp_);
        if (dense::gemm<T>('N', tr, nr, nc, ncK, minus_one, lk, nrK, temp_, nc, one, bj, nr) != 0)
          return fail(kLdltInvalidPivot, J), false;
      } else if (ncK == 1) {
        // One column: entry by entry, x(i) = L(i), y(k) = L(k) d.
        if (lenK > tmpsiz_) return fail(kLdltWorkTooSmall, J), false;
        scale_source(fK, 1, nrK, lk, dk, m, temp_);  // y(k), k = 1..m, is all the kernel reads
        factor::indexed_update<T, kHermitian>(lenK, m, rows_k, rows_k, lk, temp_, kernel_xlnz(), kernel_lnz(),
                                              indmap_.data());
      } else if (indmap_[rows_k[0] - 1] - indmap_[rows_k[lenK - 1] - 1] < lenK) {
        // Contiguous: K's pending rows are consecutive rows of J starting at r1.
        if (static_cast<std::int64_t>(ncK) * m > tmpsiz_) return fail(kLdltWorkTooSmall, J), false;
        scale_source(fK, ncK, nrK, lk, dk, m, temp_);
        const int r1 = rows_k[0];
        T* target = written(st_.xlnz(r1) + (r1 - fstcol) - 1);
        if (dense::gemm<T>('N', tr, lenK, m, ncK, minus_one, lk, nrK, temp_, m, one, target, nr) != 0)
          return fail(kLdltInvalidPivot, J), false;
      } else {
        // Scattered: -L_K W^T formed part by part after W, each part added at the relative
        // positions of K's rows.
        const std::int64_t product = static_cast<std::int64_t>(lenK) * m;
        if (static_cast<std::int64_t>(ncK) * m + product > tmpsiz_) return fail(kLdltWorkTooSmall, J), false;
        factor::gather_relative(lenK, rows_k, indmap_.data(), relind_.data());
        T* w = temp_;
        scale_source(fK, ncK, nrK, lk, dk, m, w);
        T* part = temp_ + static_cast<std::int64_t>(ncK) * m;
        if (factor::product_scatter_add(lenK, m, relind_.data(), relind_.data(),
                                        kernel_xlnz() + (fstcol - 1), kernel_lnz(), nr, part,
                                        [&](int i0, int rows, T* c, std::int64_t ldc, bool add) {
                                          return dense::gemm<T>('N', tr, rows, m, ncK, minus_one, lk + i0, nrK, w, m,
                                                                add ? one : zero, c, static_cast<int>(ldc));
                                        }) != 0)
          return fail(kLdltInvalidPivot, J), false;
      }
    }

    // K's next pending row decides the next list it joins.
    length_[K] = lenK - m;
    if (lenK - m > 0) {
      const int T_ = st_.snode(rows_k[m]);
      link_[fK] = link_[st_.xsuper(T_)];
      link_[st_.xsuper(T_)] = fK;
    }
    return true;
  }

  // Factors the square of J and solves the rows below. False when the driver stops.
  bool factor_block(int J, int fstcol, int nr, int nc, T* bj) {
    int* ipiv = c_.pivot.data() + (fstcol - 1);
    const int o = nr - nc;
    T* below = bj + nc;
    if (c_.bunch_kaufman) {
      dense::BkCounts counts;
      const int info = dense::bunch_kaufman_factor<T, Symmetry>(nc, bj, nr, ipiv, c_.eps, false, counts, c_.pivot_size);
      c_.perturbed_pivots += counts.perturbed;
      keep_perturbed(J, counts.perturbed);
      if (info != 0) return fail(kLdltInvalidPivot, J), false;
      if (o > 0) {
        // L21^T = D^-1 W^-1 A21^T (Hermitian: ^H), on the transposed panel in temp.
        if (static_cast<std::int64_t>(nc) * o > tmpsiz_) return fail(kLdltWorkTooSmall, J), false;
        dense::mirror_transpose<Symmetry>(o, nc, below, nr, temp_, nc);
        if (dense::bunch_kaufman_solve<T, Symmetry>(dense::BkSolveStep::forward_with_d, nc, o, bj, nr, ipiv, temp_,
                                                    nc) != 0)
          return fail(kLdltInvalidPivot, J), false;
        dense::mirror_transpose<Symmetry>(nc, o, temp_, nc, below, nr);
      }
    } else {
      // The kernel reads the block in full: mirror the lower triangle into the upper one.
      for (int k = 0; k < nc; ++k)
        for (int i = k + 1; i < nc; ++i)
          bj[k + static_cast<std::int64_t>(i) * nr] = dense::mirror<Symmetry>(bj[i + static_cast<std::int64_t>(k) * nr]);
      dense::DiagonalPivotCounts counts;
      const int info = dense::diagonal_pivoting_factor<T, Symmetry>(nc, nc, bj, nr, ipiv, c_.eps, false, counts,
                                                                      c_.pivot_size);
      c_.perturbed_pivots += counts.perturbed;
      keep_perturbed(J, counts.perturbed);
      if (info != 0) return fail(kLdltInvalidPivot, J), false;
      if (o > 0) {
        // L21 = A21 P^T U^-1, U = D L11^T.
        factor::column_interchanges<T, !kComplex>(o, nc, below, nr, ipiv);
        if (dense::trsm<T>('R', 'U', 'N', 'N', o, nc, T(1), bj, nr, below, nr) != 0)
          return fail(kLdltInvalidPivot, J), false;
      }
    }
    // A NaN or infinity that reached the rows below (and no pivot) is a failure too.
    for (int k = 0; k < nc; ++k)
      for (int i = 0; i < o; ++i)
        if (!finite(below[i + static_cast<std::int64_t>(k) * nr])) return fail(kLdltInvalidPivot, J), false;
    return true;
  }

  // Inertia and log|det| of J's D; the scaling term of J's columns.
  void statistics(int fstcol, int nr, int nc, const T* bj) {
    auto at = [&](int i, int k) { return bj[i + static_cast<std::int64_t>(k) * nr]; };
    const int* ipiv = c_.pivot.data() + (fstcol - 1);
    for (int k = 0; k < nc;) {
      if (c_.bunch_kaufman && k + 1 < nc && ipiv[k] < 0) {
        const T d11 = at(k, k), d21 = at(k + 1, k), d22 = at(k + 1, k + 1);
        if constexpr (kInertia) {
          // det = d11 d22 - |d21|^2 (real d11, d22 for Hermitian blocks).
          const double a11 = static_cast<double>(core::scalar_traits<T>::real(d11));
          const double a22 = static_cast<double>(core::scalar_traits<T>::real(d22));
          const double det = a11 * a22 - static_cast<double>(core::scalar_traits<T>::abs2(d21));
          if (det < 0) {
            ++c_.positive_pivots;
            ++c_.negative_pivots;
          } else if (a11 > 0) {
            c_.positive_pivots += 2;
          } else {
            c_.negative_pivots += 2;
          }
        }
        if (c_.logdet_request) {
          // ln|d11 d22 - d21 d21'| = 2 ln|d21| + ln|(d11/d21')(d22/d21) - 1|, free of overflow.
          using C = std::conditional_t<kComplex, std::complex<double>, double>;
          const C e = static_cast<C>(d21), e1 = static_cast<C>(dense::mirror<Symmetry>(d21));
          const C q = core::divide(static_cast<C>(d11), e1), u = core::divide(static_cast<C>(d22), e);
          c_.log_determinant += 2.0 * std::log(std::abs(e)) + std::log(std::abs(q * u - C(1)));
        }
        k += 2;
      } else {
        const T d = at(k, k);
        const double re = static_cast<double>(core::scalar_traits<T>::real(d));
        if constexpr (kInertia) {
          if (re > 0)
            ++c_.positive_pivots;
          else
            ++c_.negative_pivots;
        }
        if (c_.logdet_request) c_.log_determinant += std::log(kHermitian ? std::abs(re) : static_cast<double>(std::abs(d)));
        k += 1;
      }
    }
    if (c_.logdet_request && !c_.scaling.empty()) {
      for (int j = fstcol; j < fstcol + nc; ++j) {
        const double t = c_.scaling[c_.symbolic.perm[j - 1] - 1];
        c_.log_determinant -= std::log(t * t);
      }
    }
  }

  LdltContext<T>& c_;
  Structure st_;
  int n_, nsuper_;
  int schur_start_ = 0;
  std::int64_t tmpsiz_ = 0;
  factor::SelectiveMarks marks_;
  bool overflow_ = false;
  const LdltExternalSource<T>* external_ = nullptr;  // the source of the current apply, if external
  std::vector<int> link_, length_, indmap_, relind_;
  std::vector<T> own_temp_;
  T* temp_ = nullptr;
  T* target_ = nullptr;  // a redirected update's target (LdltSupernodeSteps), else lnz
  std::int64_t target_shift_ = 0;
  std::vector<std::int64_t> shifted_xlnz_;  // xlnz - target_shift_ (kept for the last shift)
  std::int64_t shifted_for_ = -1;
};

}  // namespace

std::int64_t ldlt_work_size(const analysis::SymbolicFactorView& s) noexcept {
  if (s.nsuper <= 0 || s.xsuper.size() < static_cast<std::size_t>(s.nsuper) + 1 ||
      s.xlindx.size() < static_cast<std::size_t>(s.nsuper) + 1)
    return 0;
  const Structure st{s};
  std::int64_t need = 0;
  for (int K = 1; K <= s.nsuper; ++K) {
    const std::int64_t ncK = st.nc(K), nrK = st.nr(K);
    need = std::max(need, ncK * (nrK - ncK));  // the solve below the square
    // Walk K's rows below its square target by target, as the updates consume them: len
    // pending rows, m of them in the target's columns; the same capacity tests as the driver.
    std::int64_t p = st.xlindx(K) + ncK;
    const std::int64_t end = st.xlindx(K + 1);
    while (p < end) {
      const int T_ = st.snode(st.lindx(p));
      const int last = st.xsuper(T_ + 1) - 1;
      const std::int64_t len = end - p;
      std::int64_t m = 0;
      while (p + m < end && st.lindx(p + m) <= last) ++m;
      if (len == st.nr(T_)) {
        need = std::max(need, ncK * st.nc(T_));
      } else if (ncK == 1) {
        need = std::max(need, len);
      } else {
        // Contiguous when K's first and last pending rows are len - 1 apart in T's list.
        const int* rows = &s.lindx[static_cast<std::size_t>(st.xlindx(T_) - 1)];
        const int* rows_end = rows + st.nr(T_);
        const auto first = std::lower_bound(rows, rows_end, st.lindx(p));
        const auto lastr = std::lower_bound(rows, rows_end, st.lindx(end - 1));
        const bool contiguous = lastr - first < len;
        need = std::max(need, contiguous ? ncK * m : ncK * m + len * m);
      }
      p += m;
    }
  }
  return need;
}

template <class T, class Symmetry>
int ldlt_factorize_sequential(LdltContext<T>& ctx) noexcept {
  try {
    Driver<T, Symmetry> d(ctx);
    return d.run();
  } catch (...) {
    ctx.error = kLdltOutOfMemory;
    return ctx.error;
  }
}

#define VANDRIX_LDLT_INSTANTIATE_(T, S) template int ldlt_factorize_sequential<T, S>(LdltContext<T>&) noexcept;
VANDRIX_SYMMETRIC_KIND_PAIRS(VANDRIX_LDLT_INSTANTIATE_)
#undef VANDRIX_LDLT_INSTANTIATE_

}  // namespace vdx::ldlt

int blkldl_vandrix_(vdx::ldlt::LdltContext<double>& ctx) noexcept {
  return vdx::ldlt::ldlt_factorize_sequential<double, vdx::dense::Symmetric>(ctx);
}
int blkldl_32_vandrix_(vdx::ldlt::LdltContext<float>& ctx) noexcept {
  return vdx::ldlt::ldlt_factorize_sequential<float, vdx::dense::Symmetric>(ctx);
}
int c_blkldl_vandrix_(vdx::ldlt::LdltContext<std::complex<double>>& ctx) noexcept {
  return vdx::ldlt::ldlt_factorize_sequential<std::complex<double>, vdx::dense::Symmetric>(ctx);
}
int ch_blkldl_vandrix_(vdx::ldlt::LdltContext<std::complex<double>>& ctx) noexcept {
  return vdx::ldlt::ldlt_factorize_sequential<std::complex<double>, vdx::dense::Hermitian>(ctx);
}

// The steps of one supernode for the parallel schedules (ldlt_steps.h): a Driver over a
// private copy of the context, whose update list holds exactly the one source to apply.
namespace vdx::ldlt {

template <class T, class Symmetry>
struct LdltSupernodeSteps<T, Symmetry>::Impl {
  LdltContext<T> ctx;
  Driver<T, Symmetry> driver;
  explicit Impl(const LdltContext<T>& c) : ctx(c), driver(ctx) {}
};

template <class T, class Symmetry>
bool LdltSupernodeSteps<T, Symmetry>::consistent(const LdltContext<T>& ctx) noexcept {
  return vdx::ldlt::consistent(ctx);
}

template <class T, class Symmetry>
LdltSupernodeSteps<T, Symmetry>::LdltSupernodeSteps(const LdltContext<T>& ctx, std::int64_t tmpsiz)
    : impl_(std::make_unique<Impl>(ctx)) {
  auto& d = impl_->driver;
  const int n = ctx.symbolic.n;
  d.schur_start_ = (ctx.nschur >= 1 && ctx.nschur <= n) ? n - ctx.nschur : n;
  d.tmpsiz_ = tmpsiz;
  d.link_.assign(static_cast<std::size_t>(n) + 1, 0);
  d.length_.assign(static_cast<std::size_t>(ctx.symbolic.nsuper) + 1, 0);
  d.indmap_.assign(static_cast<std::size_t>(n), 0);
  d.relind_.assign(static_cast<std::size_t>(n), 0);
  d.own_temp_.assign(static_cast<std::size_t>(std::max<std::int64_t>(tmpsiz, 1)), T{});
  d.temp_ = d.own_temp_.data();
}

template <class T, class Symmetry>
LdltSupernodeSteps<T, Symmetry>::~LdltSupernodeSteps() = default;
template <class T, class Symmetry>
LdltSupernodeSteps<T, Symmetry>::LdltSupernodeSteps(LdltSupernodeSteps&&) noexcept = default;
template <class T, class Symmetry>
LdltSupernodeSteps<T, Symmetry>& LdltSupernodeSteps<T, Symmetry>::operator=(LdltSupernodeSteps&&) noexcept = default;

template <class T, class Symmetry>
int LdltSupernodeSteps<T, Symmetry>::load(int J) noexcept {
  auto& d = impl_->driver;
  impl_->ctx.error = kLdltOk;
  const int fstcol = d.st_.xsuper(J), lastcol = d.st_.xsuper(J + 1) - 1;
  d.load(fstcol, lastcol, d.st_.nr(J), lastcol - fstcol + 1, d.block(J));
  if (d.overflow_) return kLdltInvalidPivot;  // a value the factor cannot hold
  return impl_->ctx.error;
}

template <class T, class Symmetry>
void LdltSupernodeSteps<T, Symmetry>::begin(int J) noexcept {
  auto& d = impl_->driver;
  const int* rows_j = &impl_->ctx.symbolic.lindx[static_cast<std::size_t>(d.st_.xlindx(J) - 1)];
  factor::relative_index_map(d.st_.nr(J), rows_j, d.indmap_.data());
}

template <class T, class Symmetry>
int LdltSupernodeSteps<T, Symmetry>::apply(int K, int lenK, int J, int& m) noexcept {
  auto& d = impl_->driver;
  auto& c = impl_->ctx;
  c.error = kLdltOk;
  m = 0;
  const int fstcol = d.st_.xsuper(J), lastcol = d.st_.xsuper(J + 1) - 1;
  if (K < 1 || K >= J || lenK < 1 || lenK > d.st_.nr(K) - d.st_.nc(K)) return kLdltInvalidInput;
  const int fK = d.st_.xsuper(K);
  // J's list holds K alone, with lenK pending rows; the driver pops it, applies it and
  // relinks it into this private list, which is not used again.
  d.link_[fstcol] = fK;
  d.link_[fK] = 0;
  d.length_[K] = lenK;
  if (!d.update_from_next_source(J, fstcol, lastcol, d.st_.nr(J), lastcol - fstcol + 1,
                                 d.written(d.st_.xlnz(fstcol) - 1), true))
    return c.error != kLdltOk ? c.error : kLdltInvalidInput;
  m = lenK - d.length_[K];
  return kLdltOk;
}

template <class T, class Symmetry>
int LdltSupernodeSteps<T, Symmetry>::apply(int K, int lenK, int J, int& m,
                                           const LdltExternalSource<T>& source) noexcept {
  auto& d = impl_->driver;
  m = 0;
  if (!source.values || !source.diag || (impl_->ctx.bunch_kaufman && !source.diag2) || source.ld < lenK ||
      source.ld > 2147483647)
    return kLdltInvalidInput;
  d.external_ = &source;
  const int rc = apply(K, lenK, J, m);
  d.external_ = nullptr;
  return rc;
}

template <class T, class Symmetry>
int LdltSupernodeSteps<T, Symmetry>::apply(int K, int lenK, int J, int& m, T* target, std::int64_t shift) noexcept {
  auto& d = impl_->driver;
  if (shift != d.shifted_for_ || d.shifted_xlnz_.empty()) {
    const auto& xlnz = impl_->ctx.symbolic.xlnz;
    d.shifted_xlnz_.resize(xlnz.size());
    for (std::size_t c = 0; c < xlnz.size(); ++c) d.shifted_xlnz_[c] = xlnz[c] - shift;
    d.shifted_for_ = shift;
  }
  d.target_ = target;
  d.target_shift_ = shift;
  const int code = apply(K, lenK, J, m);
  d.target_ = nullptr;
  d.target_shift_ = 0;
  return code;
}

template <class T, class Symmetry>
int LdltSupernodeSteps<T, Symmetry>::finish(int J, SupernodeStatistics& statistics) noexcept {
  auto& d = impl_->driver;
  auto& c = impl_->ctx;
  statistics = SupernodeStatistics{};
  if (d.schur_supernode(J)) return kLdltOk;
  c.error = kLdltOk;
  c.perturbed_pivots = c.positive_pivots = c.negative_pivots = 0;
  c.log_determinant = 0.0;
  const int fstcol = d.st_.xsuper(J), nc = d.st_.nc(J), nr = d.st_.nr(J);
  T* bj = d.block(J);
  if (!d.factor_block(J, fstcol, nr, nc, bj)) return c.error != kLdltOk ? c.error : kLdltInvalidPivot;
  d.statistics(fstcol, nr, nc, bj);
  statistics.perturbed = c.perturbed_pivots;
  statistics.positive = c.positive_pivots;
  statistics.negative = c.negative_pivots;
  statistics.log_determinant = c.log_determinant;
  return kLdltOk;
}

#define VANDRIX_LDLT_STEPS_INSTANTIATE_(T, S) template class LdltSupernodeSteps<T, S>;
VANDRIX_SYMMETRIC_KIND_PAIRS(VANDRIX_LDLT_STEPS_INSTANTIATE_)
#undef VANDRIX_LDLT_STEPS_INSTANTIATE_

}  // namespace vdx::ldlt
