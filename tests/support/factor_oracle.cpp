/*
 * Solves with a finished supernodal factor by entry-wise loops, and multiplies its blocks back
 * together into a dense matrix. A Supernode is wrapped around one block at a time; its left,
 * diagonal and right operators hide the factor kind, so the free functions have no switch on it. A
 * solve runs forward, diagonal and backward in that order on one vector, as each pass leaves in it
 * the input of the next. The expansion uses the matching apply operators and walks from the last
 * supernode to the first. Global rows and columns are 1-based, local ones 0-based.
 */
#include "support/factor_oracle.h"

#include <algorithm>
#include <complex>
#include <stdexcept>
#include <utility>

namespace vdx::test {

namespace {

using factor::FactorKind;
using factor::FactorView;

template <class T>
constexpr bool is_complex_v = std::is_same_v<T, std::complex<float>> || std::is_same_v<T, std::complex<double>>;

// The operators of one supernode's block factorization (see the header), on vectors of nc
// entries (z) or of the nr - nc off-diagonal rows (w).
template <class T>
class Supernode {
 public:
  // Keeps a reference to f, so the view must outlive this object. The first nc of the block's nr
  // rows belong to the diagonal block: nr = 5 and nc = 2 leave m = 3 off-diagonal rows.
  Supernode(const FactorView<const T>& f, int J) : f_(f), b_(f.block(J)), nc_(b_.nc), m_(b_.nr - b_.nc) {}

  int nc() const { return nc_; }
  int m() const { return m_; }
  int column(int j) const { return b_.fstcol + j; }    // global column of local column j
  int off_row(int k) const { return b_.rows[nc_ + k]; }  // global row of off-diagonal row k

  // z := Lb^-1 z
  void left_solve(T* z) const {
    switch (f_.kind) {
      case FactorKind::cholesky:
        for (int j = 0; j < nc_; ++j) {
          z[j] /= l(j, j);
          for (int i = j + 1; i < nc_; ++i) z[i] -= l(i, j) * z[j];
        }
        break;
      case FactorKind::ldlt_bunch_kaufman:
        for (int k = 0; k < nc_;) {
          // A positive pivot marks a 1x1 step, otherwise the step is 2x2 on k and k + 1; the
          // absolute value is the 1-based row to swap with. At k = 0, pivot 3 swaps z[0] and z[2],
          // while -3 swaps z[1] and z[2]. The swap comes right before its own elimination, as the
          // multipliers of earlier columns do not have later interchanges applied.
          const int p = b_.pivot[k];
          if (p > 0) {
            std::swap(z[k], z[p - 1]);
            for (int i = k + 1; i < nc_; ++i) z[i] -= l(i, k) * z[k];
            k += 1;
          } else {
            std::swap(z[k + 1], z[-p - 1]);
            // Starts at k + 2 because l(k + 1, k) is the off-diagonal entry of the 2x2 pivot, read
            // by diagonal(), and not a multiplier.
            for (int i = k + 2; i < nc_; ++i) z[i] -= l(i, k) * z[k] + l(i, k + 1) * z[k + 1];
            k += 2;
          }
        }
        break;
      default:  // LU, LDL^T with diagonal pivoting: z := L11^-1 P z
        factor::apply_interchanges(nc_, b_.pivot, z);
        for (int j = 0; j < nc_; ++j)
          for (int i = j + 1; i < nc_; ++i) z[i] -= l(i, j) * z[j];
    }
  }

  // z := Lb z
  void left_apply(T* z) const {
    switch (f_.kind) {
      case FactorKind::cholesky:
        // Runs from the last row up so that z[j] with j < i still holds its input value when row i
        // sums it.
        for (int i = nc_ - 1; i >= 0; --i) {
          T s = l(i, i) * z[i];
          for (int j = 0; j < i; ++j) s += l(i, j) * z[j];
          z[i] = s;
        }
        break;
      case FactorKind::ldlt_bunch_kaufman: {
        // W = P(1) L(1) P(2) L(2) ...: the last step acts first.
        const std::vector<int> starts = block_starts();
        for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
          const int k = *it, p = b_.pivot[k];
          if (p > 0) {
            for (int i = k + 1; i < nc_; ++i) z[i] += l(i, k) * z[k];
            std::swap(z[k], z[p - 1]);
          } else {
            for (int i = k + 2; i < nc_; ++i) z[i] += l(i, k) * z[k] + l(i, k + 1) * z[k + 1];
            std::swap(z[k + 1], z[-p - 1]);
          }
        }
        break;
      }
      default:  // z := P^T L11 z
        // The diagonal of L11 is an implied 1, so z[i] keeps its own value and gains the terms to
        // its left.
        for (int i = nc_ - 1; i >= 0; --i)
          for (int j = 0; j < i; ++j) z[i] += l(i, j) * z[j];
        factor::undo_interchanges(nc_, b_.pivot, z);
    }
  }

  // z := D^-1 z (LDL^T kinds)
  void diagonal_solve(T* z) const { diagonal(z, true); }
  // z := D z (LDL^T kinds)
  void diagonal_apply(T* z) const { diagonal(z, false); }

  // z := R^-1 z
  void right_solve(T* z) const {
    switch (f_.kind) {
      case FactorKind::lu_partial:
      case FactorKind::lu_complete:
        // For LU the diagonal slots hold U11, hence the division here and none in left_solve.
        for (int j = nc_ - 1; j >= 0; --j) {
          z[j] /= l(j, j);
          for (int i = 0; i < j; ++i) z[i] -= l(i, j) * z[j];
        }
        if (f_.kind == FactorKind::lu_complete) factor::undo_interchanges(nc_, b_.jpiv, z);  // Q z
        break;
      case FactorKind::cholesky:
        for (int j = nc_ - 1; j >= 0; --j) {
          T s = z[j];
          for (int i = j + 1; i < nc_; ++i) s -= cj(l(i, j)) * z[i];
          z[j] = s / cj(l(j, j));
        }
        break;
      case FactorKind::ldlt_diagonal:
        for (int j = nc_ - 1; j >= 0; --j)
          for (int i = j + 1; i < nc_; ++i) z[j] -= cj(l(i, j)) * z[i];
        factor::undo_interchanges(nc_, b_.pivot, z);
        break;
      case FactorKind::ldlt_bunch_kaufman:
        for (int k = nc_ - 1; k >= 0;) {
          // Walking back, k is the second column of a 2x2 step, so this relies on both columns of
          // a pair holding the same negative pivot. The swap touches the same two entries as in
          // left_solve, but follows the elimination because the transpose reverses the order.
          const int p = b_.pivot[k];
          if (p > 0) {
            for (int i = k + 1; i < nc_; ++i) z[k] -= cj(l(i, k)) * z[i];
            std::swap(z[k], z[p - 1]);
            k -= 1;
          } else {
            // 2x2 block k-1, k.
            for (int i = k + 1; i < nc_; ++i) {
              z[k] -= cj(l(i, k)) * z[i];
              z[k - 1] -= cj(l(i, k - 1)) * z[i];
            }
            std::swap(z[k], z[-p - 1]);
            k -= 2;
          }
        }
        break;
    }
  }

  // z := R z
  void right_apply(T* z) const {
    switch (f_.kind) {
      case FactorKind::lu_partial:
      case FactorKind::lu_complete:
        if (f_.kind == FactorKind::lu_complete) factor::apply_interchanges(nc_, b_.jpiv, z);  // Q^T z
        // Runs upwards because row i needs the input values of z[j] for j >= i, which a downward
        // loop would already have overwritten.
        for (int i = 0; i < nc_; ++i) {
          T s{};
          for (int j = i; j < nc_; ++j) s += l(i, j) * z[j];
          z[i] = s;
        }
        break;
      case FactorKind::cholesky:
        for (int i = 0; i < nc_; ++i) {
          T s{};
          for (int j = i; j < nc_; ++j) s += cj(l(j, i)) * z[j];
          z[i] = s;
        }
        break;
      case FactorKind::ldlt_diagonal:
        factor::apply_interchanges(nc_, b_.pivot, z);
        for (int i = 0; i < nc_; ++i)
          for (int j = i + 1; j < nc_; ++j) z[i] += cj(l(j, i)) * z[j];
        break;
      case FactorKind::ldlt_bunch_kaufman:
        // W^T = ... L(2)^T P(2) L(1)^T P(1): the first step acts first.
        for (int k : block_starts()) {
          const int p = b_.pivot[k];
          if (p > 0) {
            std::swap(z[k], z[p - 1]);
            for (int i = k + 1; i < nc_; ++i) z[k] += cj(l(i, k)) * z[i];
          } else {
            std::swap(z[k + 1], z[-p - 1]);
            for (int i = k + 2; i < nc_; ++i) {
              z[k] += cj(l(i, k)) * z[i];
              z[k + 1] += cj(l(i, k + 1)) * z[i];
            }
          }
        }
        break;
    }
  }

  // Entries of the operators below and above the diagonal block.
  T l21(int k, int j) const { return l(nc_ + k, j); }  // L21(k, j)
  // For LU the U part is stored by off-diagonal row, so U'(j, k) is found at (k, j); the other
  // kinds take it from L21 transposed.
  T upper(int j, int k) const {                          // U'(j, k)
    return factor::is_lu(f_.kind) ? b_.u_at(k, j) : cj(l(nc_ + k, j));
  }

 private:
  T l(int i, int j) const { return b_.at(i, j); }
  // Conjugates only when the view is Hermitian, so complex symmetric factors get plain transposes.
  // The compile-time branch keeps std::conj away from real T, where it would return a complex
  // number.
  T cj(T v) const {
    if constexpr (is_complex_v<T>)
      return f_.hermitian ? std::conj(v) : v;
    else
      return v;
  }
  // A 1x1 pivot of a Hermitian factor is read by its real part.
  T pivot_value(int k) const {
    if constexpr (is_complex_v<T>)
      if (f_.hermitian) return T(l(k, k).real(), 0);
    return l(k, k);
  }
  // First column of each pivot step, so that the steps can also be walked backwards. Pivots 1, -3,
  // -3, 4 give 0, 1, 3.
  std::vector<int> block_starts() const {
    std::vector<int> s;
    for (int k = 0; k < nc_; k += b_.pivot[k] > 0 ? 1 : 2) s.push_back(k);
    return s;
  }
  void diagonal(T* z, bool solve) const {
    // LU and LL^T have no D: z stays as it is, and callers can run this pass whatever the kind.
    if (!factor::is_ldlt(f_.kind)) return;
    for (int k = 0; k < nc_;) {
      // The kind is tested before the sign, because with diagonal pivoting D has 1x1 blocks only.
      if (f_.kind == FactorKind::ldlt_diagonal || b_.pivot[k] > 0) {
        z[k] = solve ? z[k] / pivot_value(k) : z[k] * pivot_value(k);
        k += 1;
        continue;
      }
      // D = [d11 d12; d21 d22], d12 = d21 (Hermitian: conj(d21)).
      const T d11 = l(k, k), d21 = l(k + 1, k), d22 = l(k + 1, k + 1), d12 = cj(d21);
      const T z1 = z[k], z2 = z[k + 1];
      if (solve) {
        // Inverts the 2x2 block by its determinant. With d11 = d22 = 1, d21 = 2 and z = (5, 4),
        // det is -3 and the result is (1, 2). z1 and z2 are copies because z[k] is overwritten
        // before z[k + 1] is computed.
        const T det = d11 * d22 - d12 * d21;
        z[k] = (d22 * z1 - d12 * z2) / det;
        z[k + 1] = (d11 * z2 - d21 * z1) / det;
      } else {
        z[k] = d11 * z1 + d12 * z2;
        z[k + 1] = d21 * z1 + d22 * z2;
      }
      k += 2;
    }
  }

  const FactorView<const T>& f_;
  factor::SupernodeBlock<const T> b_;
  int nc_, m_;
};

// Throws before a pass touches the vector. A pointer of zero or less means grouped storage, which
// the loops here cannot read; has_unz is tested first so that xunz is indexed only for kinds that
// have it.
template <class T>
void require_complete(const FactorView<const T>& f, std::size_t length) {
  if (length < static_cast<std::size_t>(f.shape.n)) throw std::invalid_argument("vector shorter than n");
  for (int c = 1; c <= f.shape.n; ++c)
    if (f.shape.xlnz[c - 1] <= 0 || (factor::has_unz(f.kind) && f.shape.xunz[c - 1] <= 0))
      throw std::invalid_argument("grouped storage is not supported");
}

}  // namespace

// Increasing order matters: by the time J is solved, the earlier supernodes have subtracted their
// share from its entries. z points into b, so the solve works in place.
template <class T>
void oracle_forward(const FactorView<const T>& f, std::span<T> b) {
  require_complete(f, b.size());
  for (int J = 1; J <= f.shape.nsuper; ++J) {
    const Supernode<T> s(f, J);
    T* z = b.data() + (s.column(0) - 1);
    s.left_solve(z);
    // b_below -= L21 z
    for (int k = 0; k < s.m(); ++k) {
      T sum{};
      for (int j = 0; j < s.nc(); ++j) sum += s.l21(k, j) * z[j];
      b[static_cast<std::size_t>(s.off_row(k) - 1)] -= sum;
    }
  }
}

// The order of supernodes is free here, since each one changes its own columns only.
template <class T>
void oracle_diagonal(const FactorView<const T>& f, std::span<T> b) {
  require_complete(f, b.size());
  for (int J = 1; J <= f.shape.nsuper; ++J) {
    const Supernode<T> s(f, J);
    s.diagonal_solve(b.data() + (s.column(0) - 1));
  }
}

// Decreasing order matters: the off-diagonal rows belong to later supernodes, so b already holds
// the solution there. Their share is subtracted before right_solve, which overwrites and may
// permute z.
template <class T>
void oracle_backward(const FactorView<const T>& f, std::span<T> b) {
  require_complete(f, b.size());
  for (int J = f.shape.nsuper; J >= 1; --J) {
    const Supernode<T> s(f, J);
    T* z = b.data() + (s.column(0) - 1);
    // z -= U' x_below
    for (int j = 0; j < s.nc(); ++j) {
      T sum{};
      for (int k = 0; k < s.m(); ++k) sum += s.upper(j, k) * b[static_cast<std::size_t>(s.off_row(k) - 1)];
      z[j] -= sum;
    }
    s.right_solve(z);
  }
}

// Columns are packed n apart: n = 3 and nrhs = 2 need 6 entries, the second column starting at
// b[3]. Entries past n x nrhs are left alone.
template <class T>
void oracle_solve(const FactorView<const T>& f, std::span<T> b, int nrhs) {
  const std::size_t n = static_cast<std::size_t>(f.shape.n);
  if (b.size() < n * static_cast<std::size_t>(nrhs)) throw std::invalid_argument("b shorter than n x nrhs");
  for (int r = 0; r < nrhs; ++r) {
    const std::span<T> col = b.subspan(r * n, n);
    oracle_forward(f, col);
    oracle_diagonal(f, col);
    oracle_backward(f, col);
  }
}

template <class T>
std::vector<T> oracle_expand(const FactorView<const T>& f) {
  require_complete(f, static_cast<std::size_t>(f.shape.n));
  const std::size_t n = static_cast<std::size_t>(f.shape.n);
  std::vector<T> a(n * n, T{});
  const auto at = [&](int i, int j) -> T& { return a[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * n]; };
  // From the last supernode back: before J's part is added, the trailing rows and columns
  // hold S, the matrix left after eliminating supernodes 1..J.
  for (int J = f.shape.nsuper; J >= 1; --J) {
    const Supernode<T> s(f, J);
    const int nc = s.nc(), m = s.m();
    std::vector<T> v(static_cast<std::size_t>(nc));
    // Columns of J: A11 e_j = Lb D R e_j, A21 e_j = L21 D R e_j.
    for (int j = 0; j < nc; ++j) {
      std::fill(v.begin(), v.end(), T{});
      v[static_cast<std::size_t>(j)] = T(1);
      s.right_apply(v.data());
      s.diagonal_apply(v.data());
      // A21 must be formed before left_apply, because it needs D R e_j and left_apply overwrites
      // v.
      for (int k = 0; k < m; ++k) {
        T sum{};
        for (int i = 0; i < nc; ++i) sum += s.l21(k, i) * v[static_cast<std::size_t>(i)];
        at(s.off_row(k), s.column(j)) = sum;
      }
      s.left_apply(v.data());
      for (int i = 0; i < nc; ++i) at(s.column(i), s.column(j)) = v[static_cast<std::size_t>(i)];
    }
    // Off-diagonal columns: A12 e_k = Lb D U' e_k, A22 += L21 D U' e_k.
    for (int k = 0; k < m; ++k) {
      for (int i = 0; i < nc; ++i) v[static_cast<std::size_t>(i)] = s.upper(i, k);
      s.diagonal_apply(v.data());
      for (int r = 0; r < m; ++r) {
        T sum{};
        for (int i = 0; i < nc; ++i) sum += s.l21(r, i) * v[static_cast<std::size_t>(i)];
        // Adds, while the blocks in J's own rows and columns are assigned: later supernodes have
        // already written to this trailing part but never to J's rows or columns.
        at(s.off_row(r), s.off_row(k)) += sum;
      }
      s.left_apply(v.data());
      for (int i = 0; i < nc; ++i) at(s.column(i), s.off_row(k)) = v[static_cast<std::size_t>(i)];
    }
  }
  return a;
}

// The templates are defined in this source file, so a new oracle function or scalar type must be
// added to these explicit instantiations to link from the tests.
#define VANDRIX_FACTOR_ORACLE_(T)                                                            \
  template void oracle_forward<T>(const FactorView<const T>&, std::span<T>);                \
  template void oracle_diagonal<T>(const FactorView<const T>&, std::span<T>);               \
  template void oracle_backward<T>(const FactorView<const T>&, std::span<T>);               \
  template void oracle_solve<T>(const FactorView<const T>&, std::span<T>, int);             \
  template std::vector<T> oracle_expand<T>(const FactorView<const T>&);

VANDRIX_FACTOR_ORACLE_(float)
VANDRIX_FACTOR_ORACLE_(double)
VANDRIX_FACTOR_ORACLE_(std::complex<float>)
VANDRIX_FACTOR_ORACLE_(std::complex<double>)

#undef VANDRIX_FACTOR_ORACLE_

}  // namespace vdx::test
