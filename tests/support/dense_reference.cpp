/*
 * Computes reference results with dense LAPACK calls and plain loops. CSR input goes through
 * csr_values, which checks the value type, and is then expanded to a dense matrix or used directly
 * for products and errors. The factor functions take their matrix by value, factor it in place and
 * move it into the result together with info; the solve and determinant functions work from that
 * result. Neither lu_solve nor log_determinant reads info, so a caller that depends on a complete
 * factorization tests it first.
 */
#include "support/dense_reference.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "dense/blas.h"

namespace vdx::test {

namespace {

using Complex = std::complex<double>;

// Whatever is not double counts as complex, so the templates here fit only double and Complex.
template <class T>
constexpr bool is_complex_v = !std::is_same_v<T, double>;

template <class T>
T conj_of(T v) {
  if constexpr (is_complex_v<T>)
    return std::conj(v);
  else
    return v;
}

template <class T>
void require_square(const DenseMatrix<T>& a) {
  if (a.rows != a.cols) throw std::invalid_argument("the matrix is not square");
}

// Adds log |d| and the phase of d to r.
void accumulate(LogDeterminant& r, Complex d) {
  // Summing logarithms keeps a long product of pivots from overflowing or underflowing, and d / m
  // has modulus 1, so phase stays on the unit circle. For d = -4 this adds log 4 and flips the
  // sign of phase.
  const double m = std::abs(d);
  // Returning here avoids 0 / 0 in the phase. Later finite pivots leave log_abs at -infinity, and
  // singular is not reset.
  if (m == 0.0) {
    r.singular = true;
    r.log_abs = -std::numeric_limits<double>::infinity();
    return;
  }
  r.log_abs += std::log(m);
  r.phase *= d / m;
}

}  // namespace

// Kinds not listed, such as 1 or 11, are taken as full storage.
Mirror mirror_of(int mtype) {
  switch (mtype) {
    case 2:
    case -2:
    case 6: return Mirror::symmetric;
    case 4:
    case -4: return Mirror::hermitian;
    default: return Mirror::none;
  }
}

template <class T>
std::span<const T> csr_values(const CsrMatrix& m) {
  if (m.is_complex != is_complex_v<T>) throw std::invalid_argument("value type does not match the matrix");
  // std::complex<double> has the layout of two adjacent doubles, so the interleaved values can be
  // viewed without a copy. The span borrows from m and must not outlive its values.
  return {reinterpret_cast<const T*>(m.values.data()), static_cast<std::size_t>(m.nnz())};
}

template <class T>
DenseMatrix<T> dense_from_csr(const CsrMatrix& m, Mirror mirror) {
  const auto v = csr_values<T>(m);
  DenseMatrix<T> d(m.n, m.n);
  for (int i = 0; i < m.n; ++i)
    for (int k = m.ia[i] - 1; k < m.ia[i + 1] - 1; ++k) {
      const int j = m.ja[k] - 1;
      // Assignment keeps the last of several entries at one position, while csr_multiply adds them
      // up, so the two agree only for a matrix without duplicates.
      d(i, j) = v[k];
      if (mirror != Mirror::none && j != i) d(j, i) = mirror == Mirror::hermitian ? conj_of(v[k]) : v[k];
    }
  return d;
}

template <class T>
std::vector<T> csr_multiply(const CsrMatrix& m, Mirror mirror, std::span<const T> x, int nrhs) {
  const auto v = csr_values<T>(m);
  const std::size_t n = static_cast<std::size_t>(m.n);
  if (x.size() < n * nrhs) throw std::invalid_argument("x is too short");
  std::vector<T> y(n * nrhs, T{});
  for (int r = 0; r < nrhs; ++r) {
    const T* xr = x.data() + r * n;
    T* yr = y.data() + r * n;
    for (int i = 0; i < m.n; ++i)
      for (int k = m.ia[i] - 1; k < m.ia[i + 1] - 1; ++k) {
        const int j = m.ja[k] - 1;
        yr[i] += v[k] * xr[j];
        // A stored entry 3 at row 0, column 1 adds 3 x1 to y0 and 3 x0 to y1. The diagonal is left
        // out because its mirror image is itself and would count twice.
        if (mirror != Mirror::none && j != i) yr[j] += (mirror == Mirror::hermitian ? conj_of(v[k]) : v[k]) * xr[i];
      }
  }
  return y;
}

namespace {
double error_ratio(double residual, double denominator) {
  // Testing the residual first makes 0 / 0 come out as 0, not NaN.
  if (residual == 0.0) return 0.0;
  if (denominator == 0.0) return std::numeric_limits<double>::infinity();
  return residual / denominator;
}
template <class T>
double inf_norm(const T* x, std::size_t n) {
  double s = 0.0;
  for (std::size_t i = 0; i < n; ++i) s = std::max(s, static_cast<double>(std::abs(x[i])));
  return s;
}
}  // namespace

template <class T>
double backward_error(const CsrMatrix& m, Mirror mirror, std::span<const T> x, std::span<const T> b, int nrhs) {
  const auto v = csr_values<T>(m);
  const std::size_t n = static_cast<std::size_t>(m.n);
  if (b.size() < n * nrhs) throw std::invalid_argument("b is too short");
  std::vector<double> row_sum(n, 0.0);
  for (int i = 0; i < m.n; ++i)
    for (int k = m.ia[i] - 1; k < m.ia[i + 1] - 1; ++k) {
      const int j = m.ja[k] - 1;
      row_sum[i] += std::abs(v[k]);
      // The mirrored entry belongs to row j, and conjugation does not change its modulus, so both
      // mirrors share this line. Stored entries 4, 1 and 3 of a 2 x 2 upper triangle give row sums
      // 5 and 4, hence norm 5.
      if (mirror != Mirror::none && j != i) row_sum[j] += std::abs(v[k]);
    }
  // For n = 0, max_element returns the end iterator, which must not be dereferenced.
  const double norm_a = n == 0 ? 0.0 : *std::max_element(row_sum.begin(), row_sum.end());
  const std::vector<T> ax = csr_multiply(m, mirror, x, nrhs);
  double worst = 0.0;
  for (int r = 0; r < nrhs; ++r) {
    double res = 0.0;
    for (std::size_t i = 0; i < n; ++i) res = std::max(res, static_cast<double>(std::abs(b[r * n + i] - ax[r * n + i])));
    // Each column is scaled by its own norms, so a column with large values cannot hide a poor
    // solution in a small one.
    const double denominator = norm_a * inf_norm(x.data() + r * n, n) + inf_norm(b.data() + r * n, n);
    worst = std::max(worst, error_ratio(res, denominator));
  }
  return worst;
}

template <class T>
double backward_error(const DenseMatrix<T>& a, std::span<const T> x, std::span<const T> b, int nrhs) {
  require_square(a);
  const std::size_t n = static_cast<std::size_t>(a.rows);
  if (x.size() < n * nrhs || b.size() < n * nrhs) throw std::invalid_argument("x or b is too short");
  double norm_a = 0.0;
  for (int i = 0; i < a.rows; ++i) {
    double s = 0.0;
    for (int j = 0; j < a.cols; ++j) s += std::abs(a(i, j));
    norm_a = std::max(norm_a, s);
  }
  double worst = 0.0;
  for (int r = 0; r < nrhs; ++r) {
    double res = 0.0;
    for (int i = 0; i < a.rows; ++i) {
      // Starting from b and subtracting the products gives the residual directly, without a
      // separate product vector.
      T s = b[r * n + i];
      for (int j = 0; j < a.cols; ++j) s -= a(i, j) * x[r * n + j];
      res = std::max(res, static_cast<double>(std::abs(s)));
    }
    const double denominator = norm_a * inf_norm(x.data() + r * n, n) + inf_norm(b.data() + r * n, n);
    worst = std::max(worst, error_ratio(res, denominator));
  }
  return worst;
}

template <class T>
DenseLu<T> lu_factor(DenseMatrix<T> a) {
  DenseLu<T> f;
  f.ipiv.assign(static_cast<std::size_t>(std::min(a.rows, a.cols)), 0);
  // LAPACK requires a leading dimension of at least 1 even for an empty matrix, hence the max here
  // and in the calls below.
  f.info = dense::getrf(a.rows, a.cols, a.data(), std::max(1, a.rows), f.ipiv.data());
  // The move comes after getrf, which overwrites a with both factors; the unit diagonal of L is
  // not stored.
  f.lu = std::move(a);
  return f;
}

template <class T>
std::vector<T> lu_solve(const DenseLu<T>& f, std::vector<T> b, int nrhs) {
  require_square(f.lu);
  const int n = f.lu.rows;
  // getrs reports only invalid arguments through info; a zero pivot shows in f.info from lu_factor
  // instead.
  const int info = dense::getrs('N', n, nrhs, f.lu.data(), std::max(1, n), f.ipiv.data(), b.data(), std::max(1, n));
  if (info != 0) throw std::runtime_error("getrs failed");
  return b;
}

template <class T>
LogDeterminant log_determinant(const DenseLu<T>& f) {
  require_square(f.lu);
  LogDeterminant r;
  for (int i = 0; i < f.lu.rows; ++i) {
    accumulate(r, Complex(f.lu(i, i)));
    // ipiv is 1-based, and an entry equal to its own position means no interchange. Each real
    // interchange negates the determinant: {2, 2} has one, so the sign flips once.
    if (f.ipiv[i] != i + 1) r.phase = -r.phase;
  }
  return r;
}

template <class T>
DenseCholesky<T> cholesky_factor(DenseMatrix<T> a) {
  require_square(a);
  DenseCholesky<T> f;
  // Only the lower triangle is written; the part above the diagonal still holds the input, so f.l
  // is not a triangular matrix as it stands.
  f.info = dense::potrf('L', a.rows, a.data(), std::max(1, a.rows));
  f.l = std::move(a);
  return f;
}

template <class T>
LogDeterminant log_determinant(const DenseCholesky<T>& f) {
  // det A = prod l_ii conj(l_ii) = prod |l_ii|^2.
  LogDeterminant r;
  for (int i = 0; i < f.l.rows; ++i) {
    const double m = std::abs(f.l(i, i));
    // A diagonal entry 3 contributes log 9. The squared modulus is real and not negative, so phase
    // stays 1.
    accumulate(r, Complex(m * m));
  }
  return r;
}

template <class T>
DenseLdlt<T> ldlt_factor(DenseMatrix<T> a, bool hermitian) {
  require_square(a);
  DenseLdlt<T> f;
  f.hermitian = hermitian;
  const int n = a.rows;
  f.ipiv.assign(static_cast<std::size_t>(n), 0);
  T query{};
  // Length -1 asks only for the workspace size, returned in query as a value of type T; the matrix
  // is not factored yet.
  int info = hermitian ? dense::hetrf('L', n, a.data(), std::max(1, n), f.ipiv.data(), &query, -1)
                       : dense::sytrf('L', n, a.data(), std::max(1, n), f.ipiv.data(), &query, -1);
  if (info != 0) throw std::runtime_error("workspace query failed");
  std::vector<T> work(static_cast<std::size_t>(std::max(1.0, std::real(query))));
  const auto lwork = static_cast<dense::Index>(work.size());
  // A positive info marks an exactly zero block of D. It is kept in the result and not thrown, so
  // that the determinant of a singular matrix can still be taken.
  f.info = hermitian ? dense::hetrf('L', n, a.data(), std::max(1, n), f.ipiv.data(), work.data(), lwork)
                     : dense::sytrf('L', n, a.data(), std::max(1, n), f.ipiv.data(), work.data(), lwork);
  f.ld = std::move(a);
  return f;
}

template <class T>
LogDeterminant log_determinant(const DenseLdlt<T>& f) {
  // det A = det D: the interchanges enter twice and L is unit triangular.
  LogDeterminant r;
  const int n = f.ld.rows;
  for (int k = 0; k < n;) {
    // A positive pivot index marks a 1 x 1 block. A 2 x 2 block has negative indices at both k and
    // k + 1, so the loop must step over both.
    if (f.ipiv[k] > 0) {
      accumulate(r, Complex(f.ld(k, k)));
      ++k;
    } else {
      const T d11 = f.ld(k, k), d21 = f.ld(k + 1, k), d22 = f.ld(k + 1, k + 1);
      // Only d21 is stored, since the factorization used the lower triangle. With d11 = d22 = 0
      // and d21 = 2 the block has determinant -4, which adds log 4 and flips the phase.
      const T d12 = f.hermitian ? conj_of(d21) : d21;
      accumulate(r, Complex(d11 * d22 - d12 * d21));
      k += 2;
    }
  }
  return r;
}

template <class T>
LogDeterminant log_determinant(const DenseMatrix<T>& a) {
  // lu_factor receives a copy, so the caller's matrix is unchanged.
  return log_determinant(lu_factor(a));
}

template <class T>
DenseMatrix<T> schur_complement(const DenseMatrix<T>& a, int m) {
  require_square(a);
  const int n = a.rows, k = n - m;
  if (m < 0 || m > n) throw std::invalid_argument("bad Schur block size");
  DenseMatrix<T> s(m, m);
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < m; ++i) s(i, j) = a(k + i, k + j);
  // With k = 0 nothing is eliminated and S is A itself; with m = 0 it is empty. Neither case needs
  // a factorization.
  if (k == 0 || m == 0) return s;
  DenseMatrix<T> a11(k, k);
  for (int j = 0; j < k; ++j)
    for (int i = 0; i < k; ++i) a11(i, j) = a(i, j);
  std::vector<T> x(static_cast<std::size_t>(k) * m);  // A11^-1 A12
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < k; ++i) x[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * k] = a(i, k + j);
  // x starts as A12 and is overwritten by the solution; a itself stays intact because A21 is read
  // from it below.
  const DenseLu<T> f = lu_factor(std::move(a11));
  // The complement needs an invertible A11, which A being invertible does not guarantee.
  if (f.info != 0) throw std::runtime_error("singular leading block");
  x = lu_solve(f, std::move(x), m);
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < m; ++i) {
      T sum{};
      for (int l = 0; l < k; ++l) sum += a(k + i, l) * x[static_cast<std::size_t>(l) + static_cast<std::size_t>(j) * k];
      // For A = [4 2; 2 5] and m = 1, x is 0.5 and S is 5 - 2 * 0.5 = 4.
      s(i, j) -= sum;
    }
  return s;
}

template <class T>
std::vector<double> hermitian_eigenvalues(const DenseMatrix<T>& a) {
  require_square(a);
  const int n = a.rows;
  // The real symmetric matrix whose eigenvalues are wanted (complex: [Re -Im; Im Re]).
  const int nr = is_complex_v<T> ? 2 * n : n;
  DenseMatrix<double> r(nr, nr);
  for (int j = 0; j < n; ++j)
    for (int i = j; i < n; ++i) {
      if constexpr (is_complex_v<T>) {
        // Lower triangle of A, completed as Hermitian.
        const Complex v = a(i, j);
        // A Hermitian matrix has a real diagonal, so an imaginary part stored there is ignored.
        const Complex w = i == j ? Complex(v.real(), 0.0) : v;
        r(i, j) = w.real();
        r(j, i) = w.real();
        r(i + n, j + n) = w.real();
        r(j + n, i + n) = w.real();
        // For n = 2 and a(1, 0) = 1 + 2i, the real parts 1 go to (1, 0), (0, 1), (3, 2) and (2,
        // 3), the 2 to (3, 0) and (0, 3), and -2 to (2, 1) and (1, 2), which keeps r symmetric.
        r(i + n, j) = w.imag();
        r(j, i + n) = w.imag();
        r(j + n, i) = -w.imag();
        r(i, j + n) = -w.imag();
      } else {
        r(i, j) = a(i, j);
        r(j, i) = a(i, j);
      }
    }
  std::vector<double> w(static_cast<std::size_t>(std::max(1, nr)));
  std::vector<dense::blas_int> isuppz(static_cast<std::size_t>(2 * std::max(1, nr)));
  dense::Index found = 0;
  double wq = 0.0;
  dense::blas_int iq = 0;
  // The two lengths of -1 make this a size query for work and iwork. 'N' asks for no eigenvectors,
  // so their pointer may be null, and 'A' asks for the whole spectrum, so the range arguments are
  // unused.
  int info = dense::syevr('N', 'A', 'L', nr, r.data(), std::max(1, nr), 0, 0, 0, 0, 0.0, &found, w.data(), nullptr, 1,
                          isuppz.data(), &wq, -1, &iq, -1);
  if (info != 0) throw std::runtime_error("syevr query failed");
  std::vector<double> work(static_cast<std::size_t>(std::max(1.0, wq)));
  std::vector<dense::blas_int> iwork(static_cast<std::size_t>(std::max<dense::blas_int>(1, iq)));
  info = dense::syevr('N', 'A', 'L', nr, r.data(), std::max(1, nr), 0, 0, 0, 0, 0.0, &found, w.data(), nullptr, 1,
                      isuppz.data(), work.data(), static_cast<dense::Index>(work.size()), iwork.data(),
                      static_cast<dense::Index>(iwork.size()));
  if (info != 0) throw std::runtime_error("syevr failed");
  w.resize(static_cast<std::size_t>(found));
  if constexpr (is_complex_v<T>) {
    // Every eigenvalue appears twice, adjacent in the ascending list.
    std::vector<double> once;
    // Taking every second value turns {-1, -1, 3, 3} into {-1, 3}. This relies on the ascending
    // order that syevr delivers.
    for (std::size_t i = 0; i < w.size(); i += 2) once.push_back(w[i]);
    return once;
  } else {
    return w;
  }
}

template <class T>
Inertia inertia(const DenseMatrix<T>& a, double tolerance) {
  const std::vector<double> w = hermitian_eigenvalues(a);
  double largest = 0.0;
  for (double v : w) largest = std::max(largest, std::abs(v));
  Inertia r;
  for (double v : w) {
    // With tolerance 1e-12, {-2, 1e-14, 4} has the threshold 4e-12 and counts one of each sign
    // class. The comparison includes equality so that a zero matrix, whose threshold is 0, counts
    // as all zero.
    if (std::abs(v) <= tolerance * largest)
      ++r.zero;
    else if (v > 0)
      ++r.positive;
    else
      ++r.negative;
  }
  return r;
}

// The template bodies are visible only in this source file, so users link against these
// instantiations. A template added to the header needs a line here too.
#define VANDRIX_DENSE_REFERENCE_(T)                                                                            \
  template std::span<const T> csr_values<T>(const CsrMatrix&);                                                \
  template DenseMatrix<T> dense_from_csr<T>(const CsrMatrix&, Mirror);                                        \
  template std::vector<T> csr_multiply<T>(const CsrMatrix&, Mirror, std::span<const T>, int);                 \
  template double backward_error<T>(const CsrMatrix&, Mirror, std::span<const T>, std::span<const T>, int);   \
  template double backward_error<T>(const DenseMatrix<T>&, std::span<const T>, std::span<const T>, int);      \
  template DenseLu<T> lu_factor<T>(DenseMatrix<T>);                                                           \
  template std::vector<T> lu_solve<T>(const DenseLu<T>&, std::vector<T>, int);                                \
  template LogDeterminant log_determinant<T>(const DenseLu<T>&);                                              \
  template DenseCholesky<T> cholesky_factor<T>(DenseMatrix<T>);                                               \
  template LogDeterminant log_determinant<T>(const DenseCholesky<T>&);                                        \
  template DenseLdlt<T> ldlt_factor<T>(DenseMatrix<T>, bool);                                                 \
  template LogDeterminant log_determinant<T>(const DenseLdlt<T>&);                                            \
  template LogDeterminant log_determinant<T>(const DenseMatrix<T>&);                                          \
  template DenseMatrix<T> schur_complement<T>(const DenseMatrix<T>&, int);                                    \
  template std::vector<double> hermitian_eigenvalues<T>(const DenseMatrix<T>&);                               \
  template Inertia inertia<T>(const DenseMatrix<T>&, double);

VANDRIX_DENSE_REFERENCE_(double)
VANDRIX_DENSE_REFERENCE_(Complex)

#undef VANDRIX_DENSE_REFERENCE_

}  // namespace vdx::test
