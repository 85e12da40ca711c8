// The library's one BLAS/LAPACK layer.
//
// 1. The Fortran prototypes of the routines the library uses, for the single (s), double (d),
//    single complex (c) and double complex (z) forms, with gfortran's hidden string lengths
//    (one std::size_t per character argument, after all other arguments). The linked BLAS is
//    LP64: its INTEGER is 32-bit (blas_int). No routine that returns a complex value
//    (cdotc, cdotu, zdotc, zdotu) is declared; dotu/dotc below compute those dots in C++.
//    Library code calls the typed overloads of section 2, not these prototypes.
//
// 2. Typed overloads in vdx::dense for float, double, std::complex<float> and
//    std::complex<double>, named after the routine without its type letter (dense::gemm,
//    dense::getrf, ...). Dimensions, leading dimensions and increments are 64-bit (Index);
//    characters are passed by value.
//
//    Status. The level-2, level-3 and LAPACK overloads return an int:
//      0    success;
//      -k   argument k (1-based, in the Fortran argument order) is invalid, or does not fit
//           the 32-bit Fortran integer: the call was not made and nothing was written;
//      > 0  LAPACK's own positive info (a zero pivot, a non-positive-definite minor, ...).
//    The arguments are checked here with the rules of the reference routines before the call,
//    so the BLAS error handler is never reached. Nothing throws.
//
//    The level-1 overloads (axpy, scal, copy, swap, rot, nrm2, iamax, dotu, dotc) accept any
//    64-bit count: longer vectors are processed in chunks of at most 2^31 - 1 elements.
//    They follow the reference conventions for negative or zero increments.
//
//    Real and complex forms share one name where the operation is the same: for real types
//    herk is syrk, her is syr, geru and gerc are ger, hetrf and hetri are sytrf and sytri,
//    scal_real is scal and lacgv does nothing; templates over the scalar type can call them
//    without branching.
//
// 3. BLAS threads (BlasThreadLimit, blas_serial): BLAS calls inside the library's own
//    parallel regions run single-threaded.
#pragma once

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

#include "core/scalar_traits.h"

namespace vdx::dense {
// The Fortran INTEGER of the linked BLAS and LAPACK.
using blas_int = std::int32_t;
// Dimensions, leading dimensions, increments and counts on the library side.
using Index = std::int64_t;
}  // namespace vdx::dense

// ------------------------------------------------------------------------------------------
// Fortran prototypes. T is the scalar type, R its real type, p the type letter.
// ------------------------------------------------------------------------------------------
#define VANDRIX_BLAS_TYPES(X)             \
  X(s, float, float)                      \
  X(d, double, double)                    \
  X(c, std::complex<float>, float)        \
  X(z, std::complex<double>, double)

#define VANDRIX_BLAS_COMPLEX_TYPES(X)     \
  X(c, std::complex<float>, float)        \
  X(z, std::complex<double>, double)

#define VANDRIX_BLAS_REAL_TYPES(X)        \
  X(s, float, float)                      \
  X(d, double, double)

using vandrix_fint_ = vdx::dense::blas_int;

// Routines of every type.
#define VANDRIX_DECLARE_ALL_(p, T, R)                                                                               \
  void p##gemm_(const char* transa, const char* transb, const vandrix_fint_* m, const vandrix_fint_* n,              \
                const vandrix_fint_* k, const T* alpha, const T* a, const vandrix_fint_* lda, const T* b,            \
                const vandrix_fint_* ldb, const T* beta, T* c, const vandrix_fint_* ldc, std::size_t, std::size_t);  \
  void p##trsm_(const char* side, const char* uplo, const char* transa, const char* diag, const vandrix_fint_* m,    \
                const vandrix_fint_* n, const T* alpha, const T* a, const vandrix_fint_* lda, T* b,                  \
                const vandrix_fint_* ldb, std::size_t, std::size_t, std::size_t, std::size_t);                       \
  void p##trmm_(const char* side, const char* uplo, const char* transa, const char* diag, const vandrix_fint_* m,    \
                const vandrix_fint_* n, const T* alpha, const T* a, const vandrix_fint_* lda, T* b,                  \
                const vandrix_fint_* ldb, std::size_t, std::size_t, std::size_t, std::size_t);                       \
  void p##syrk_(const char* uplo, const char* trans, const vandrix_fint_* n, const vandrix_fint_* k, const T* alpha, \
                const T* a, const vandrix_fint_* lda, const T* beta, T* c, const vandrix_fint_* ldc, std::size_t,    \
                std::size_t);                                                                                        \
  void p##gemv_(const char* trans, const vandrix_fint_* m, const vandrix_fint_* n, const T* alpha, const T* a,       \
                const vandrix_fint_* lda, const T* x, const vandrix_fint_* incx, const T* beta, T* y,                \
                const vandrix_fint_* incy, std::size_t);                                                             \
  void p##trsv_(const char* uplo, const char* trans, const char* diag, const vandrix_fint_* n, const T* a,           \
                const vandrix_fint_* lda, T* x, const vandrix_fint_* incx, std::size_t, std::size_t, std::size_t);   \
  void p##syr_(const char* uplo, const vandrix_fint_* n, const T* alpha, const T* x, const vandrix_fint_* incx,      \
               T* a, const vandrix_fint_* lda, std::size_t);                                                         \
  void p##axpy_(const vandrix_fint_* n, const T* alpha, const T* x, const vandrix_fint_* incx, T* y,                 \
                const vandrix_fint_* incy);                                                                          \
  void p##scal_(const vandrix_fint_* n, const T* alpha, T* x, const vandrix_fint_* incx);                            \
  void p##copy_(const vandrix_fint_* n, const T* x, const vandrix_fint_* incx, T* y, const vandrix_fint_* incy);     \
  void p##swap_(const vandrix_fint_* n, T* x, const vandrix_fint_* incx, T* y, const vandrix_fint_* incy);           \
  void p##getrf_(const vandrix_fint_* m, const vandrix_fint_* n, T* a, const vandrix_fint_* lda, vandrix_fint_* ipiv, \
                 vandrix_fint_* info);                                                                               \
  void p##getrs_(const char* trans, const vandrix_fint_* n, const vandrix_fint_* nrhs, const T* a,                   \
                 const vandrix_fint_* lda, const vandrix_fint_* ipiv, T* b, const vandrix_fint_* ldb,                \
                 vandrix_fint_* info, std::size_t);                                                                  \
  void p##getri_(const vandrix_fint_* n, T* a, const vandrix_fint_* lda, const vandrix_fint_* ipiv, T* work,         \
                 const vandrix_fint_* lwork, vandrix_fint_* info);                                                   \
  void p##potrf_(const char* uplo, const vandrix_fint_* n, T* a, const vandrix_fint_* lda, vandrix_fint_* info,      \
                 std::size_t);                                                                                       \
  void p##potf2_(const char* uplo, const vandrix_fint_* n, T* a, const vandrix_fint_* lda, vandrix_fint_* info,      \
                 std::size_t);                                                                                       \
  void p##sytrf_(const char* uplo, const vandrix_fint_* n, T* a, const vandrix_fint_* lda, vandrix_fint_* ipiv,      \
                 T* work, const vandrix_fint_* lwork, vandrix_fint_* info, std::size_t);                             \
  void p##sytri_(const char* uplo, const vandrix_fint_* n, T* a, const vandrix_fint_* lda,                           \
                 const vandrix_fint_* ipiv, T* work, vandrix_fint_* info, std::size_t);                              \
  void p##trtri_(const char* uplo, const char* diag, const vandrix_fint_* n, T* a, const vandrix_fint_* lda,         \
                 vandrix_fint_* info, std::size_t, std::size_t);                                                     \
  void p##laswp_(const vandrix_fint_* n, T* a, const vandrix_fint_* lda, const vandrix_fint_* k1,                    \
                 const vandrix_fint_* k2, const vandrix_fint_* ipiv, const vandrix_fint_* incx);                     \
  void p##lacpy_(const char* uplo, const vandrix_fint_* m, const vandrix_fint_* n, const T* a,                       \
                 const vandrix_fint_* lda, T* b, const vandrix_fint_* ldb, std::size_t);

// Routines of the complex types only (syr above is LAPACK's csyr/zsyr for them).
#define VANDRIX_DECLARE_COMPLEX_(p, T, R)                                                                            \
  void p##herk_(const char* uplo, const char* trans, const vandrix_fint_* n, const vandrix_fint_* k, const R* alpha, \
                const T* a, const vandrix_fint_* lda, const R* beta, T* c, const vandrix_fint_* ldc, std::size_t,    \
                std::size_t);                                                                                        \
  void p##her_(const char* uplo, const vandrix_fint_* n, const R* alpha, const T* x, const vandrix_fint_* incx,      \
               T* a, const vandrix_fint_* lda, std::size_t);                                                         \
  void p##geru_(const vandrix_fint_* m, const vandrix_fint_* n, const T* alpha, const T* x,                          \
                const vandrix_fint_* incx, const T* y, const vandrix_fint_* incy, T* a, const vandrix_fint_* lda);   \
  void p##gerc_(const vandrix_fint_* m, const vandrix_fint_* n, const T* alpha, const T* x,                          \
                const vandrix_fint_* incx, const T* y, const vandrix_fint_* incy, T* a, const vandrix_fint_* lda);   \
  void p##rot_(const vandrix_fint_* n, T* x, const vandrix_fint_* incx, T* y, const vandrix_fint_* incy,             \
               const R* c, const T* s);                                                                              \
  void p##hetrf_(const char* uplo, const vandrix_fint_* n, T* a, const vandrix_fint_* lda, vandrix_fint_* ipiv,      \
                 T* work, const vandrix_fint_* lwork, vandrix_fint_* info, std::size_t);                             \
  void p##hetri_(const char* uplo, const vandrix_fint_* n, T* a, const vandrix_fint_* lda,                           \
                 const vandrix_fint_* ipiv, T* work, vandrix_fint_* info, std::size_t);                              \
  void p##laev2_(const T* a, const T* b, const T* c, R* rt1, R* rt2, R* cs1, T* sn1);

// Routines of the real types only.
#define VANDRIX_DECLARE_REAL_(p, T, R)                                                                               \
  void p##ger_(const vandrix_fint_* m, const vandrix_fint_* n, const T* alpha, const T* x, const vandrix_fint_* incx, \
               const T* y, const vandrix_fint_* incy, T* a, const vandrix_fint_* lda);                               \
  void p##rot_(const vandrix_fint_* n, T* x, const vandrix_fint_* incx, T* y, const vandrix_fint_* incy, const T* c, \
               const T* s);                                                                                          \
  void p##laev2_(const T* a, const T* b, const T* c, T* rt1, T* rt2, T* cs1, T* sn1);

extern "C" {
VANDRIX_BLAS_TYPES(VANDRIX_DECLARE_ALL_)
VANDRIX_BLAS_COMPLEX_TYPES(VANDRIX_DECLARE_COMPLEX_)
VANDRIX_BLAS_REAL_TYPES(VANDRIX_DECLARE_REAL_)

// Real functions (the gfortran ABI returns REAL as float, DOUBLE PRECISION as double).
float snrm2_(const vandrix_fint_* n, const float* x, const vandrix_fint_* incx);
double dnrm2_(const vandrix_fint_* n, const double* x, const vandrix_fint_* incx);
float scnrm2_(const vandrix_fint_* n, const std::complex<float>* x, const vandrix_fint_* incx);
double dznrm2_(const vandrix_fint_* n, const std::complex<double>* x, const vandrix_fint_* incx);
vandrix_fint_ isamax_(const vandrix_fint_* n, const float* x, const vandrix_fint_* incx);
vandrix_fint_ idamax_(const vandrix_fint_* n, const double* x, const vandrix_fint_* incx);
vandrix_fint_ icamax_(const vandrix_fint_* n, const std::complex<float>* x, const vandrix_fint_* incx);
vandrix_fint_ izamax_(const vandrix_fint_* n, const std::complex<double>* x, const vandrix_fint_* incx);
// Complex vector scaled by a real.
void csscal_(const vandrix_fint_* n, const float* alpha, std::complex<float>* x, const vandrix_fint_* incx);
void zdscal_(const vandrix_fint_* n, const double* alpha, std::complex<double>* x, const vandrix_fint_* incx);

// Double-precision routines of the iterative library's dense matrices.
void dsyevr_(const char* jobz, const char* range, const char* uplo, const vandrix_fint_* n, double* a,
             const vandrix_fint_* lda, const double* vl, const double* vu, const vandrix_fint_* il,
             const vandrix_fint_* iu, const double* abstol, vandrix_fint_* m, double* w, double* z,
             const vandrix_fint_* ldz, vandrix_fint_* isuppz, double* work, const vandrix_fint_* lwork,
             vandrix_fint_* iwork, const vandrix_fint_* liwork, vandrix_fint_* info, std::size_t, std::size_t,
             std::size_t);
void dgeev_(const char* jobvl, const char* jobvr, const vandrix_fint_* n, double* a, const vandrix_fint_* lda,
            double* wr, double* wi, double* vl, const vandrix_fint_* ldvl, double* vr, const vandrix_fint_* ldvr,
            double* work, const vandrix_fint_* lwork, vandrix_fint_* info, std::size_t, std::size_t);
void dggev_(const char* jobvl, const char* jobvr, const vandrix_fint_* n, double* a, const vandrix_fint_* lda,
            double* b, const vandrix_fint_* ldb, double* alphar, double* alphai, double* beta, double* vl,
            const vandrix_fint_* ldvl, double* vr, const vandrix_fint_* ldvr, double* work,
            const vandrix_fint_* lwork, vandrix_fint_* info, std::size_t, std::size_t);
void dgels_(const char* trans, const vandrix_fint_* m, const vandrix_fint_* n, const vandrix_fint_* nrhs, double* a,
            const vandrix_fint_* lda, double* b, const vandrix_fint_* ldb, double* work, const vandrix_fint_* lwork,
            vandrix_fint_* info, std::size_t);
void dgeqrf_(const vandrix_fint_* m, const vandrix_fint_* n, double* a, const vandrix_fint_* lda, double* tau,
             double* work, const vandrix_fint_* lwork, vandrix_fint_* info);
void dormqr_(const char* side, const char* trans, const vandrix_fint_* m, const vandrix_fint_* n,
             const vandrix_fint_* k, const double* a, const vandrix_fint_* lda, const double* tau, double* c,
             const vandrix_fint_* ldc, double* work, const vandrix_fint_* lwork, vandrix_fint_* info, std::size_t,
             std::size_t);

// Plane rotations and the safe hypotenuse (LAPACK auxiliaries without character arguments).
void slartv_(const vandrix_fint_* n, float* x, const vandrix_fint_* incx, float* y, const vandrix_fint_* incy,
             const float* c, const float* s, const vandrix_fint_* incc);
void dlartv_(const vandrix_fint_* n, double* x, const vandrix_fint_* incx, double* y, const vandrix_fint_* incy,
             const double* c, const double* s, const vandrix_fint_* incc);
void slartg_(const float* f, const float* g, float* cs, float* sn, float* r);
void dlartg_(const double* f, const double* g, double* cs, double* sn, double* r);
float slapy2_(const float* x, const float* y);
double dlapy2_(const double* x, const double* y);
}  // extern "C"

#undef VANDRIX_DECLARE_ALL_
#undef VANDRIX_DECLARE_COMPLEX_
#undef VANDRIX_DECLARE_REAL_

namespace vdx::dense {

using core::Scalar;
using core::scalar_traits;
template <class T>
using real_t = core::real_type_t<T>;
// A parameter that takes part in no template deduction (the pointer arguments fix T; a
// literal 1.0 then converts to T).
template <class T>
using same_t = std::type_identity_t<T>;

namespace detail {

// Table of the Fortran routines by scalar type (complex-only and real-only names are
// reached only in the matching `if constexpr` branch).
template <class T>
struct fortran;

#define VANDRIX_FORTRAN_ALL_(p)              \
  static constexpr auto gemm = &p##gemm_;    \
  static constexpr auto trsm = &p##trsm_;    \
  static constexpr auto trmm = &p##trmm_;    \
  static constexpr auto syrk = &p##syrk_;    \
  static constexpr auto gemv = &p##gemv_;    \
  static constexpr auto trsv = &p##trsv_;    \
  static constexpr auto syr = &p##syr_;      \
  static constexpr auto axpy = &p##axpy_;    \
  static constexpr auto scal = &p##scal_;    \
  static constexpr auto copy = &p##copy_;    \
  static constexpr auto swap = &p##swap_;    \
  static constexpr auto rot = &p##rot_;      \
  static constexpr auto laev2 = &p##laev2_;  \
  static constexpr auto getrf = &p##getrf_;  \
  static constexpr auto getrs = &p##getrs_;  \
  static constexpr auto getri = &p##getri_;  \
  static constexpr auto potrf = &p##potrf_;  \
  static constexpr auto potf2 = &p##potf2_;  \
  static constexpr auto sytrf = &p##sytrf_;  \
  static constexpr auto sytri = &p##sytri_;  \
  static constexpr auto trtri = &p##trtri_;  \
  static constexpr auto laswp = &p##laswp_;  \
  static constexpr auto lacpy = &p##lacpy_;

template <>
struct fortran<float> {
  VANDRIX_FORTRAN_ALL_(s)
  static constexpr auto ger = &sger_;
  static constexpr auto nrm2 = &snrm2_;
  static constexpr auto iamax = &isamax_;
};
template <>
struct fortran<double> {
  VANDRIX_FORTRAN_ALL_(d)
  static constexpr auto ger = &dger_;
  static constexpr auto nrm2 = &dnrm2_;
  static constexpr auto iamax = &idamax_;
};
template <>
struct fortran<std::complex<float>> {
  VANDRIX_FORTRAN_ALL_(c)
  static constexpr auto herk = &cherk_;
  static constexpr auto her = &cher_;
  static constexpr auto geru = &cgeru_;
  static constexpr auto gerc = &cgerc_;
  static constexpr auto hetrf = &chetrf_;
  static constexpr auto hetri = &chetri_;
  static constexpr auto nrm2 = &scnrm2_;
  static constexpr auto iamax = &icamax_;
  static constexpr auto scal_real = &csscal_;
};
template <>
struct fortran<std::complex<double>> {
  VANDRIX_FORTRAN_ALL_(z)
  static constexpr auto herk = &zherk_;
  static constexpr auto her = &zher_;
  static constexpr auto geru = &zgeru_;
  static constexpr auto gerc = &zgerc_;
  static constexpr auto hetrf = &zhetrf_;
  static constexpr auto hetri = &zhetri_;
  static constexpr auto nrm2 = &dznrm2_;
  static constexpr auto iamax = &izamax_;
  static constexpr auto scal_real = &zdscal_;
};
#undef VANDRIX_FORTRAN_ALL_

inline constexpr Index int_max = std::numeric_limits<blas_int>::max();

constexpr bool fits(Index v) noexcept {
  return v >= std::numeric_limits<blas_int>::min() && v <= std::numeric_limits<blas_int>::max();
}
// A dimension: 0 <= v <= 2^31 - 1.
constexpr bool dim_ok(Index v) noexcept { return v >= 0 && v <= int_max; }
// A leading dimension of an array with `rows` rows: max(1, rows) <= ld <= 2^31 - 1.
constexpr bool ld_ok(Index ld, Index rows) noexcept { return ld >= std::max<Index>(1, rows) && ld <= int_max; }
// An increment of a level-2 routine: non-zero and representable.
constexpr bool inc_ok(Index inc) noexcept { return inc != 0 && fits(inc); }
constexpr char upper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
// Whether c is one of the (upper-case) letters of `set`, in either case.
constexpr bool one_of(char c, const char* set) noexcept {
  for (; *set; ++set)
    if (upper(c) == *set) return true;
  return false;
}
inline blas_int to_int(Index v) noexcept { return static_cast<blas_int>(v); }

// Largest count of one level-1 call.
inline constexpr Index level1_chunk = int_max;

// Pointer to logical element s of an n-element strided vector (reference convention: with a
// negative increment the elements are stored from the end), viewed as the first element of the
// len-element chunk [s, s + len).
template <class P>
constexpr P chunk_start(P x, Index n, Index inc, Index s, Index len) noexcept {
  return inc >= 0 ? x + s * inc : x + (n - s - len) * (-inc);
}

// Calls f(s, len, incx, incy) for consecutive chunks of [0, n) of at most `chunk` elements,
// with the increments as Fortran integers. Increments that do not fit are handled one
// element at a time (a one-element call ignores its increment).
template <class F>
void for_each_chunk(Index n, Index incx, Index incy, Index chunk, F&& f) {
  const bool fit = fits(incx) && fits(incy);
  const Index step = fit ? std::max<Index>(1, chunk) : 1;
  for (Index s = 0; s < n; s += step) {
    const Index len = std::min(step, n - s);
    f(s, len, fit ? to_int(incx) : 1, fit ? to_int(incy) : 1);
  }
}

template <Scalar T>
void axpy(Index n, T alpha, const T* x, Index incx, T* y, Index incy, Index chunk) {
  for_each_chunk(n, incx, incy, chunk, [&](Index s, Index len, blas_int ix, blas_int iy) {
    const blas_int l = to_int(len);
    fortran<T>::axpy(&l, &alpha, chunk_start(x, n, incx, s, len), &ix, chunk_start(y, n, incy, s, len), &iy);
  });
}

template <Scalar T>
void copy(Index n, const T* x, Index incx, T* y, Index incy, Index chunk) {
  for_each_chunk(n, incx, incy, chunk, [&](Index s, Index len, blas_int ix, blas_int iy) {
    const blas_int l = to_int(len);
    fortran<T>::copy(&l, chunk_start(x, n, incx, s, len), &ix, chunk_start(y, n, incy, s, len), &iy);
  });
}

template <Scalar T>
void swap(Index n, T* x, Index incx, T* y, Index incy, Index chunk) {
  for_each_chunk(n, incx, incy, chunk, [&](Index s, Index len, blas_int ix, blas_int iy) {
    const blas_int l = to_int(len);
    fortran<T>::swap(&l, chunk_start(x, n, incx, s, len), &ix, chunk_start(y, n, incy, s, len), &iy);
  });
}

// x := alpha x; like the reference routine, nothing happens for incx <= 0.
template <Scalar T, class S>
void scal(Index n, S alpha, T* x, Index incx, Index chunk) {
  if (incx <= 0) return;
  for_each_chunk(n, incx, 1, chunk, [&](Index s, Index len, blas_int ix, blas_int) {
    const blas_int l = to_int(len);
    if constexpr (std::is_same_v<S, T>)
      fortran<T>::scal(&l, &alpha, x + s * incx, &ix);
    else
      fortran<T>::scal_real(&l, &alpha, x + s * incx, &ix);
  });
}

template <Scalar T>
void rot(Index n, T* x, Index incx, T* y, Index incy, real_t<T> c, T s, Index chunk) {
  for_each_chunk(n, incx, incy, chunk, [&](Index b, Index len, blas_int ix, blas_int iy) {
    const blas_int l = to_int(len);
    fortran<T>::rot(&l, chunk_start(x, n, incx, b, len), &ix, chunk_start(y, n, incy, b, len), &iy, &c, &s);
  });
}

// 2-norm; the norms of the chunks combine as hypot. 0 for n < 1 or incx < 1.
template <Scalar T>
real_t<T> nrm2(Index n, const T* x, Index incx, Index chunk) {
  using R = real_t<T>;
  if (n < 1 || incx < 1) return R(0);
  R norm(0);
  for_each_chunk(n, incx, 1, chunk, [&](Index s, Index len, blas_int ix, blas_int) {
    const blas_int l = to_int(len);
    norm = std::hypot(norm, static_cast<R>(fortran<T>::nrm2(&l, x + s * incx, &ix)));
  });
  return norm;
}

// 1-based index of the first entry of largest |x| (complex: |Re| + |Im|); 0 for n < 1 or
// incx < 1.
template <Scalar T>
Index iamax(Index n, const T* x, Index incx, Index chunk) {
  if (n < 1 || incx < 1) return 0;
  Index best = 0;
  real_t<T> best_value(-1);
  for_each_chunk(n, incx, 1, chunk, [&](Index s, Index len, blas_int ix, blas_int) {
    const blas_int l = to_int(len);
    const Index k = fortran<T>::iamax(&l, x + s * incx, &ix);  // 1-based within the chunk
    if (k < 1) return;
    const real_t<T> v = scalar_traits<T>::abs1(x[(s + k - 1) * incx]);
    if (best == 0 || v > best_value) {
      best = s + k;
      best_value = v;
    }
  });
  return best;
}

}  // namespace detail

// ---------------------------------------------------------------------------- level 1 ----

// y := alpha x + y
template <Scalar T>
void axpy(Index n, same_t<T> alpha, const T* x, Index incx, T* y, Index incy) {
  detail::axpy(n, alpha, x, incx, y, incy, detail::level1_chunk);
}
// x := alpha x (nothing for incx <= 0)
template <Scalar T>
void scal(Index n, same_t<T> alpha, T* x, Index incx) {
  detail::scal(n, alpha, x, incx, detail::level1_chunk);
}
// x := alpha x with a real alpha (csscal/zdscal for complex x)
template <Scalar T>
void scal_real(Index n, real_t<T> alpha, T* x, Index incx) {
  detail::scal(n, alpha, x, incx, detail::level1_chunk);
}
// y := x
template <Scalar T>
void copy(Index n, const T* x, Index incx, T* y, Index incy) {
  detail::copy(n, x, incx, y, incy, detail::level1_chunk);
}
// x <-> y
template <Scalar T>
void swap(Index n, T* x, Index incx, T* y, Index incy) {
  detail::swap(n, x, incx, y, incy, detail::level1_chunk);
}
// Plane rotation (x, y) := (c x + s y, c y - conj(s) x), c real (drot, srot, crot, zrot).
template <Scalar T>
void rot(Index n, T* x, Index incx, T* y, Index incy, real_t<T> c, same_t<T> s) {
  detail::rot(n, x, incx, y, incy, c, s, detail::level1_chunk);
}
// ||x||_2
template <Scalar T>
real_t<T> nrm2(Index n, const T* x, Index incx) {
  return detail::nrm2(n, x, incx, detail::level1_chunk);
}
// 1-based index of the first entry of largest |x| (complex: |Re| + |Im|), 0 when n < 1.
template <Scalar T>
Index iamax(Index n, const T* x, Index incx) {
  return detail::iamax(n, x, incx, detail::level1_chunk);
}

namespace detail {
template <bool Conjugate, Scalar T>
T dot(Index n, const T* x, Index incx, const T* y, Index incy) noexcept {
  T s{};
  if (n < 1) return s;
  const T* px = incx >= 0 ? x : x + (n - 1) * (-incx);
  const T* py = incy >= 0 ? y : y + (n - 1) * (-incy);
  for (Index i = 0; i < n; ++i, px += incx, py += incy) {
    const T xi = Conjugate ? scalar_traits<T>::conj(*px) : *px;
    s += scalar_traits<T>::mul(xi, *py);
  }
  return s;
}
}  // namespace detail

// sum x_i y_i (unconjugated), computed in C++ (no Fortran function returns a complex value here).
template <Scalar T>
T dotu(Index n, const T* x, Index incx, const T* y, Index incy) noexcept {
  return detail::dot<false>(n, x, incx, y, incy);
}
// sum conj(x_i) y_i, computed in C++.
template <Scalar T>
T dotc(Index n, const T* x, Index incx, const T* y, Index incy) noexcept {
  return detail::dot<true>(n, x, incx, y, incy);
}
// x := conj(x) (nothing for real types).
template <Scalar T>
void lacgv(Index n, T* x, Index incx) noexcept {
  if constexpr (core::is_complex_v<T>) {
    if (n < 1) return;
    T* px = incx >= 0 ? x : x + (n - 1) * (-incx);
    for (Index i = 0; i < n; ++i, px += incx) *px = scalar_traits<T>::conj(*px);
  }
}

// ---------------------------------------------------------------------------- level 2 ----

// y := alpha op(A) x + beta y, A m x n, op = N, T or C.
template <Scalar T>
[[nodiscard]] int gemv(char trans, Index m, Index n, same_t<T> alpha, const T* a, Index lda, const T* x, Index incx,
                       same_t<T> beta, T* y, Index incy) noexcept {
  using namespace detail;
  if (!one_of(trans, "NTC")) return -1;
  if (!dim_ok(m)) return -2;
  if (!dim_ok(n)) return -3;
  if (!ld_ok(lda, m)) return -6;
  if (!inc_ok(incx)) return -8;
  if (!inc_ok(incy)) return -11;
  const blas_int m_ = to_int(m), n_ = to_int(n), lda_ = to_int(lda), ix = to_int(incx), iy = to_int(incy);
  fortran<T>::gemv(&trans, &m_, &n_, &alpha, a, &lda_, x, &ix, &beta, y, &iy, 1);
  return 0;
}

// x := op(A)^-1 x, A n x n triangular.
template <Scalar T>
[[nodiscard]] int trsv(char uplo, char trans, char diag, Index n, const T* a, Index lda, T* x, Index incx) noexcept {
  using namespace detail;
  if (!one_of(uplo, "UL")) return -1;
  if (!one_of(trans, "NTC")) return -2;
  if (!one_of(diag, "UN")) return -3;
  if (!dim_ok(n)) return -4;
  if (!ld_ok(lda, n)) return -6;
  if (!inc_ok(incx)) return -8;
  const blas_int n_ = to_int(n), lda_ = to_int(lda), ix = to_int(incx);
  fortran<T>::trsv(&uplo, &trans, &diag, &n_, a, &lda_, x, &ix, 1, 1, 1);
  return 0;
}

namespace detail {
template <Scalar T, class F>
int rank1(F routine, Index m, Index n, T alpha, const T* x, Index incx, const T* y, Index incy, T* a, Index lda) {
  if (!dim_ok(m)) return -1;
  if (!dim_ok(n)) return -2;
  if (!inc_ok(incx)) return -5;
  if (!inc_ok(incy)) return -7;
  if (!ld_ok(lda, m)) return -9;
  const blas_int m_ = to_int(m), n_ = to_int(n), ix = to_int(incx), iy = to_int(incy), lda_ = to_int(lda);
  routine(&m_, &n_, &alpha, x, &ix, y, &iy, a, &lda_);
  return 0;
}
}  // namespace detail

// A := alpha x y^T + A (ger for real types).
template <Scalar T>
[[nodiscard]] int geru(Index m, Index n, same_t<T> alpha, const T* x, Index incx, const T* y, Index incy, T* a,
                       Index lda) noexcept {
  if constexpr (core::is_complex_v<T>)
    return detail::rank1(detail::fortran<T>::geru, m, n, alpha, x, incx, y, incy, a, lda);
  else
    return detail::rank1(detail::fortran<T>::ger, m, n, alpha, x, incx, y, incy, a, lda);
}
// A := alpha x y^H + A (ger for real types).
template <Scalar T>
[[nodiscard]] int gerc(Index m, Index n, same_t<T> alpha, const T* x, Index incx, const T* y, Index incy, T* a,
                       Index lda) noexcept {
  if constexpr (core::is_complex_v<T>)
    return detail::rank1(detail::fortran<T>::gerc, m, n, alpha, x, incx, y, incy, a, lda);
  else
    return detail::rank1(detail::fortran<T>::ger, m, n, alpha, x, incx, y, incy, a, lda);
}

// A := alpha x x^T + A on the uplo triangle (complex: the symmetric form, LAPACK's csyr/zsyr).
template <Scalar T>
[[nodiscard]] int syr(char uplo, Index n, same_t<T> alpha, const T* x, Index incx, T* a, Index lda) noexcept {
  using namespace detail;
  if (!one_of(uplo, "UL")) return -1;
  if (!dim_ok(n)) return -2;
  if (!inc_ok(incx)) return -5;
  if (!ld_ok(lda, n)) return -7;
  const blas_int n_ = to_int(n), ix = to_int(incx), lda_ = to_int(lda);
  fortran<T>::syr(&uplo, &n_, &alpha, x, &ix, a, &lda_, 1);
  return 0;
}
// A := alpha x x^H + A on the uplo triangle, alpha real (syr for real types).
template <Scalar T>
[[nodiscard]] int her(char uplo, Index n, real_t<T> alpha, const T* x, Index incx, T* a, Index lda) noexcept {
  using namespace detail;
  if constexpr (!core::is_complex_v<T>) {
    return syr(uplo, n, alpha, x, incx, a, lda);
  } else {
    if (!one_of(uplo, "UL")) return -1;
    if (!dim_ok(n)) return -2;
    if (!inc_ok(incx)) return -5;
    if (!ld_ok(lda, n)) return -7;
    const blas_int n_ = to_int(n), ix = to_int(incx), lda_ = to_int(lda);
    fortran<T>::her(&uplo, &n_, &alpha, x, &ix, a, &lda_, 1);
    return 0;
  }
}

// ---------------------------------------------------------------------------- level 3 ----

// C := alpha op(A) op(B) + beta C, C m x n, op(A) m x k.
template <Scalar T>
[[nodiscard]] int gemm(char transa, char transb, Index m, Index n, Index k, same_t<T> alpha, const T* a, Index lda,
                       const T* b, Index ldb, same_t<T> beta, T* c, Index ldc) noexcept {
  using namespace detail;
  if (!one_of(transa, "NTC")) return -1;
  if (!one_of(transb, "NTC")) return -2;
  if (!dim_ok(m)) return -3;
  if (!dim_ok(n)) return -4;
  if (!dim_ok(k)) return -5;
  if (!ld_ok(lda, upper(transa) == 'N' ? m : k)) return -8;
  if (!ld_ok(ldb, upper(transb) == 'N' ? k : n)) return -10;
  if (!ld_ok(ldc, m)) return -13;
  const blas_int m_ = to_int(m), n_ = to_int(n), k_ = to_int(k);
  const blas_int lda_ = to_int(lda), ldb_ = to_int(ldb), ldc_ = to_int(ldc);
  fortran<T>::gemm(&transa, &transb, &m_, &n_, &k_, &alpha, a, &lda_, b, &ldb_, &beta, c, &ldc_, 1, 1);
  return 0;
}

namespace detail {
template <Scalar T, class F>
int triangular3(F routine, char side, char uplo, char transa, char diag, Index m, Index n, T alpha, const T* a,
                Index lda, T* b, Index ldb) {
  if (!one_of(side, "LR")) return -1;
  if (!one_of(uplo, "UL")) return -2;
  if (!one_of(transa, "NTC")) return -3;
  if (!one_of(diag, "UN")) return -4;
  if (!dim_ok(m)) return -5;
  if (!dim_ok(n)) return -6;
  if (!ld_ok(lda, upper(side) == 'L' ? m : n)) return -9;
  if (!ld_ok(ldb, m)) return -11;
  const blas_int m_ = to_int(m), n_ = to_int(n), lda_ = to_int(lda), ldb_ = to_int(ldb);
  routine(&side, &uplo, &transa, &diag, &m_, &n_, &alpha, a, &lda_, b, &ldb_, 1, 1, 1, 1);
  return 0;
}
}  // namespace detail

// B := alpha op(A)^-1 B (side L) or alpha B op(A)^-1 (side R), B m x n, A triangular.
template <Scalar T>
[[nodiscard]] int trsm(char side, char uplo, char transa, char diag, Index m, Index n, same_t<T> alpha, const T* a,
                       Index lda, T* b, Index ldb) noexcept {
  return detail::triangular3(detail::fortran<T>::trsm, side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb);
}
// B := alpha op(A) B (side L) or alpha B op(A) (side R), A triangular.
template <Scalar T>
[[nodiscard]] int trmm(char side, char uplo, char transa, char diag, Index m, Index n, same_t<T> alpha, const T* a,
                       Index lda, T* b, Index ldb) noexcept {
  return detail::triangular3(detail::fortran<T>::trmm, side, uplo, transa, diag, m, n, alpha, a, lda, b, ldb);
}

// C := alpha A A^T + beta C (trans N) or alpha A^T A + beta C (trans T) on the uplo triangle
// of the n x n matrix C; for complex types A^T is the plain transpose.
template <Scalar T>
[[nodiscard]] int syrk(char uplo, char trans, Index n, Index k, same_t<T> alpha, const T* a, Index lda,
                       same_t<T> beta, T* c, Index ldc) noexcept {
  using namespace detail;
  if (!one_of(uplo, "UL")) return -1;
  if (!one_of(trans, core::is_complex_v<T> ? "NT" : "NTC")) return -2;
  if (!dim_ok(n)) return -3;
  if (!dim_ok(k)) return -4;
  if (!ld_ok(lda, upper(trans) == 'N' ? n : k)) return -7;
  if (!ld_ok(ldc, n)) return -10;
  const blas_int n_ = to_int(n), k_ = to_int(k), lda_ = to_int(lda), ldc_ = to_int(ldc);
  fortran<T>::syrk(&uplo, &trans, &n_, &k_, &alpha, a, &lda_, &beta, c, &ldc_, 1, 1);
  return 0;
}
// C := alpha A A^H + beta C (trans N) or alpha A^H A + beta C (trans C), alpha and beta real
// (syrk for real types, where trans T and C are the same).
template <Scalar T>
[[nodiscard]] int herk(char uplo, char trans, Index n, Index k, real_t<T> alpha, const T* a, Index lda,
                       real_t<T> beta, T* c, Index ldc) noexcept {
  using namespace detail;
  if constexpr (!core::is_complex_v<T>) {
    return syrk(uplo, trans, n, k, alpha, a, lda, beta, c, ldc);
  } else {
    if (!one_of(uplo, "UL")) return -1;
    if (!one_of(trans, "NC")) return -2;
    if (!dim_ok(n)) return -3;
    if (!dim_ok(k)) return -4;
    if (!ld_ok(lda, upper(trans) == 'N' ? n : k)) return -7;
    if (!ld_ok(ldc, n)) return -10;
    const blas_int n_ = to_int(n), k_ = to_int(k), lda_ = to_int(lda), ldc_ = to_int(ldc);
    fortran<T>::herk(&uplo, &trans, &n_, &k_, &alpha, a, &lda_, &beta, c, &ldc_, 1, 1);
    return 0;
  }
}

// ----------------------------------------------------------------------------- LAPACK ----
// Pivot arrays are Fortran integers (1-based row numbers). A workspace length of -1 asks for
// the optimal length, returned in work[0].

// A = P L U of the m x n matrix A; ipiv has min(m, n) entries.
template <Scalar T>
[[nodiscard]] int getrf(Index m, Index n, T* a, Index lda, blas_int* ipiv) noexcept {
  using namespace detail;
  if (!dim_ok(m)) return -1;
  if (!dim_ok(n)) return -2;
  if (!ld_ok(lda, m)) return -4;
  const blas_int m_ = to_int(m), n_ = to_int(n), lda_ = to_int(lda);
  blas_int info = 0;
  fortran<T>::getrf(&m_, &n_, a, &lda_, ipiv, &info);
  return info;
}

// B := op(A)^-1 B with the factors of getrf.
template <Scalar T>
[[nodiscard]] int getrs(char trans, Index n, Index nrhs, const T* a, Index lda, const blas_int* ipiv, T* b,
                        Index ldb) noexcept {
  using namespace detail;
  if (!one_of(trans, "NTC")) return -1;
  if (!dim_ok(n)) return -2;
  if (!dim_ok(nrhs)) return -3;
  if (!ld_ok(lda, n)) return -5;
  if (!ld_ok(ldb, n)) return -8;
  const blas_int n_ = to_int(n), nrhs_ = to_int(nrhs), lda_ = to_int(lda), ldb_ = to_int(ldb);
  blas_int info = 0;
  fortran<T>::getrs(&trans, &n_, &nrhs_, a, &lda_, ipiv, b, &ldb_, &info, 1);
  return info;
}

// A := A^-1 from the factors of getrf; lwork >= max(1, n) or -1.
template <Scalar T>
[[nodiscard]] int getri(Index n, T* a, Index lda, const blas_int* ipiv, T* work, Index lwork) noexcept {
  using namespace detail;
  if (!dim_ok(n)) return -1;
  if (!ld_ok(lda, n)) return -3;
  if (lwork != -1 && !ld_ok(lwork, n)) return -6;
  const blas_int n_ = to_int(n), lda_ = to_int(lda), lwork_ = to_int(lwork);
  blas_int info = 0;
  fortran<T>::getri(&n_, a, &lda_, ipiv, work, &lwork_, &info);
  return info;
}

namespace detail {
template <Scalar T, class F>
int cholesky(F routine, char uplo, Index n, T* a, Index lda) {
  if (!one_of(uplo, "UL")) return -1;
  if (!dim_ok(n)) return -2;
  if (!ld_ok(lda, n)) return -4;
  const blas_int n_ = to_int(n), lda_ = to_int(lda);
  blas_int info = 0;
  routine(&uplo, &n_, a, &lda_, &info, 1);
  return info;
}
template <Scalar T, class F>
int bunch_kaufman(F routine, char uplo, Index n, T* a, Index lda, blas_int* ipiv, T* work, Index lwork) {
  if (!one_of(uplo, "UL")) return -1;
  if (!dim_ok(n)) return -2;
  if (!ld_ok(lda, n)) return -4;
  if (lwork != -1 && !ld_ok(lwork, 1)) return -7;
  const blas_int n_ = to_int(n), lda_ = to_int(lda), lwork_ = to_int(lwork);
  blas_int info = 0;
  routine(&uplo, &n_, a, &lda_, ipiv, work, &lwork_, &info, 1);
  return info;
}
template <Scalar T, class F>
int bunch_kaufman_inverse(F routine, char uplo, Index n, T* a, Index lda, const blas_int* ipiv, T* work) {
  if (!one_of(uplo, "UL")) return -1;
  if (!dim_ok(n)) return -2;
  if (!ld_ok(lda, n)) return -4;
  const blas_int n_ = to_int(n), lda_ = to_int(lda);
  blas_int info = 0;
  routine(&uplo, &n_, a, &lda_, ipiv, work, &info, 1);
  return info;
}
}  // namespace detail

// A = U^H U or L L^H (blocked).
template <Scalar T>
[[nodiscard]] int potrf(char uplo, Index n, T* a, Index lda) noexcept {
  return detail::cholesky(detail::fortran<T>::potrf, uplo, n, a, lda);
}
// A = U^H U or L L^H (unblocked).
template <Scalar T>
[[nodiscard]] int potf2(char uplo, Index n, T* a, Index lda) noexcept {
  return detail::cholesky(detail::fortran<T>::potf2, uplo, n, a, lda);
}
// A = U D U^T or L D L^T with Bunch-Kaufman pivoting (complex: symmetric, not Hermitian);
// lwork >= 1 or -1.
template <Scalar T>
[[nodiscard]] int sytrf(char uplo, Index n, T* a, Index lda, blas_int* ipiv, T* work, Index lwork) noexcept {
  return detail::bunch_kaufman(detail::fortran<T>::sytrf, uplo, n, a, lda, ipiv, work, lwork);
}
// A = U D U^H or L D L^H with Bunch-Kaufman pivoting (sytrf for real types).
template <Scalar T>
[[nodiscard]] int hetrf(char uplo, Index n, T* a, Index lda, blas_int* ipiv, T* work, Index lwork) noexcept {
  if constexpr (core::is_complex_v<T>)
    return detail::bunch_kaufman(detail::fortran<T>::hetrf, uplo, n, a, lda, ipiv, work, lwork);
  else
    return detail::bunch_kaufman(detail::fortran<T>::sytrf, uplo, n, a, lda, ipiv, work, lwork);
}
// A := A^-1 from the factors of sytrf; work has n entries (complex: 2n).
template <Scalar T>
[[nodiscard]] int sytri(char uplo, Index n, T* a, Index lda, const blas_int* ipiv, T* work) noexcept {
  return detail::bunch_kaufman_inverse(detail::fortran<T>::sytri, uplo, n, a, lda, ipiv, work);
}
// A := A^-1 from the factors of hetrf; work has n entries (sytri for real types).
template <Scalar T>
[[nodiscard]] int hetri(char uplo, Index n, T* a, Index lda, const blas_int* ipiv, T* work) noexcept {
  if constexpr (core::is_complex_v<T>)
    return detail::bunch_kaufman_inverse(detail::fortran<T>::hetri, uplo, n, a, lda, ipiv, work);
  else
    return detail::bunch_kaufman_inverse(detail::fortran<T>::sytri, uplo, n, a, lda, ipiv, work);
}
// A := A^-1 for a triangular A.
template <Scalar T>
[[nodiscard]] int trtri(char uplo, char diag, Index n, T* a, Index lda) noexcept {
  using namespace detail;
  if (!one_of(uplo, "UL")) return -1;
  if (!one_of(diag, "UN")) return -2;
  if (!dim_ok(n)) return -3;
  if (!ld_ok(lda, n)) return -5;
  const blas_int n_ = to_int(n), lda_ = to_int(lda);
  blas_int info = 0;
  fortran<T>::trtri(&uplo, &diag, &n_, a, &lda_, &info, 1, 1);
  return info;
}
// Row interchanges of the n columns of A: for k = k1..k2 (in reverse order for incx < 0) swap
// rows k and ipiv(k1 + (k - k1)|incx|) (1-based, as the reference routine reads them). Every
// row touched must lie in 1..lda (checked: -6 otherwise). Nothing happens for incx = 0 or
// k2 < k1.
template <Scalar T>
[[nodiscard]] int laswp(Index n, T* a, Index lda, Index k1, Index k2, const blas_int* ipiv, Index incx) noexcept {
  using namespace detail;
  if (!dim_ok(n)) return -1;
  if (!ld_ok(lda, 1)) return -3;
  if (k1 < 1 || !fits(k1)) return -4;
  if (!fits(k2)) return -5;
  if (!fits(incx)) return -7;
  if (incx == 0 || k2 < k1) return 0;
  const Index step = incx < 0 ? -incx : incx;
  if (!fits(k1 + (k2 - k1) * step)) return -7;
  if (k2 > lda) return -6;
  for (Index k = k1; k <= k2; ++k) {
    const Index p = ipiv[k1 - 1 + (k - k1) * step];
    if (p < 1 || p > lda) return -6;
  }
  const blas_int n_ = to_int(n), lda_ = to_int(lda), k1_ = to_int(k1), k2_ = to_int(k2), ix = to_int(incx);
  fortran<T>::laswp(&n_, a, &lda_, &k1_, &k2_, ipiv, &ix);
  return 0;
}
// B := A on the upper (U) or lower (L) triangle, else the whole m x n matrix.
template <Scalar T>
[[nodiscard]] int lacpy(char uplo, Index m, Index n, const T* a, Index lda, T* b, Index ldb) noexcept {
  using namespace detail;
  if (!dim_ok(m)) return -2;
  if (!dim_ok(n)) return -3;
  if (!ld_ok(lda, m)) return -5;
  if (!ld_ok(ldb, m)) return -7;
  const blas_int m_ = to_int(m), n_ = to_int(n), lda_ = to_int(lda), ldb_ = to_int(ldb);
  fortran<T>::lacpy(&uplo, &m_, &n_, a, &lda_, b, &ldb_, 1);
  return 0;
}
// Eigen-decomposition of the 2 x 2 symmetric (complex: Hermitian) matrix [a b; conj(b) c]:
// rt1 the eigenvalue of larger modulus, rt2 the other, (cs1, sn1) the unit eigenvector of rt1.
template <Scalar T>
void laev2(same_t<T> a, same_t<T> b, same_t<T> c, real_t<T>* rt1, real_t<T>* rt2, real_t<T>* cs1, T* sn1) noexcept {
  detail::fortran<T>::laev2(&a, &b, &c, rt1, rt2, cs1, sn1);
}

// Double-precision routines of the iterative library's dense matrices. Arguments as in
// LAPACK; the result is info (or -k when argument k does not fit or is negative).
[[nodiscard]] int syevr(char jobz, char range, char uplo, Index n, double* a, Index lda, double vl, double vu,
                        Index il, Index iu, double abstol, Index* m, double* w, double* z, Index ldz,
                        blas_int* isuppz, double* work, Index lwork, blas_int* iwork, Index liwork) noexcept;
[[nodiscard]] int geev(char jobvl, char jobvr, Index n, double* a, Index lda, double* wr, double* wi, double* vl,
                       Index ldvl, double* vr, Index ldvr, double* work, Index lwork) noexcept;
[[nodiscard]] int ggev(char jobvl, char jobvr, Index n, double* a, Index lda, double* b, Index ldb, double* alphar,
                       double* alphai, double* beta, double* vl, Index ldvl, double* vr, Index ldvr, double* work,
                       Index lwork) noexcept;
[[nodiscard]] int gels(char trans, Index m, Index n, Index nrhs, double* a, Index lda, double* b, Index ldb,
                       double* work, Index lwork) noexcept;
[[nodiscard]] int geqrf(Index m, Index n, double* a, Index lda, double* tau, double* work, Index lwork) noexcept;
[[nodiscard]] int ormqr(char side, char trans, Index m, Index n, Index k, const double* a, Index lda,
                        const double* tau, double* c, Index ldc, double* work, Index lwork) noexcept;

// ------------------------------------------------------------------- plane rotations ----
// Real types only. lartv applies n rotations: (x_i, y_i) := (c_i x_i + s_i y_i, c_i y_i - s_i x_i),
// the vectors x, y and the cosines c and sines s each with a positive increment (status as
// above: -1 for n, -3, -5, -8 for an increment). lartg generates the rotation (cs, sn) with
// cs f + sn g = r, -sn f + cs g = 0. lapy2 is sqrt(x^2 + y^2) without needless overflow.
namespace detail {
template <class T, class F>
int plane_rotations(F routine, Index n, T* x, Index incx, T* y, Index incy, const T* c, const T* s, Index incc) {
  if (!dim_ok(n)) return -1;
  if (incx < 1 || !fits(incx)) return -3;
  if (incy < 1 || !fits(incy)) return -5;
  if (incc < 1 || !fits(incc)) return -8;
  // The last element each array is read at must be addressable in the Fortran integers.
  if (n > 0 && (!fits(1 + (n - 1) * incx) || !fits(1 + (n - 1) * incy) || !fits(1 + (n - 1) * incc))) return -1;
  const blas_int n_ = to_int(n), ix = to_int(incx), iy = to_int(incy), ic = to_int(incc);
  routine(&n_, x, &ix, y, &iy, c, s, &ic);
  return 0;
}
}  // namespace detail

[[nodiscard]] inline int lartv(Index n, float* x, Index incx, float* y, Index incy, const float* c, const float* s,
                               Index incc) noexcept {
  return detail::plane_rotations(slartv_, n, x, incx, y, incy, c, s, incc);
}
[[nodiscard]] inline int lartv(Index n, double* x, Index incx, double* y, Index incy, const double* c,
                               const double* s, Index incc) noexcept {
  return detail::plane_rotations(dlartv_, n, x, incx, y, incy, c, s, incc);
}
inline void lartg(float f, float g, float* cs, float* sn, float* r) noexcept { slartg_(&f, &g, cs, sn, r); }
inline void lartg(double f, double g, double* cs, double* sn, double* r) noexcept { dlartg_(&f, &g, cs, sn, r); }
inline float lapy2(float x, float y) noexcept { return slapy2_(&x, &y); }
inline double lapy2(double x, double y) noexcept { return dlapy2_(&x, &y); }

// ------------------------------------------------------------------------ BLAS threads ----
//
// The linked OpenBLAS is its OpenMP build. A call made inside an active parallel region runs
// on the calling thread alone; any other call uses omp_get_max_threads() threads of the
// calling task. Inside a team of one thread (num_threads(1), not active) a call would
// therefore open a nested team of the default size. BlasThreadLimit sets the calling task's
// thread count (omp_set_num_threads, an ICV of the calling task only, so the threads of a
// region do not disturb each other) for its scope and restores it afterwards.
// openblas_set_num_threads is not used: it changes one process-wide count under every
// thread of every caller.

class BlasThreadLimit {
 public:
  explicit BlasThreadLimit(int nthreads) noexcept : saved_(omp_get_max_threads()) {
    omp_set_num_threads(nthreads < 1 ? 1 : nthreads);
  }
  ~BlasThreadLimit() { omp_set_num_threads(saved_); }
  BlasThreadLimit(const BlasThreadLimit&) = delete;
  BlasThreadLimit& operator=(const BlasThreadLimit&) = delete;

 private:
  int saved_;
};

// Runs f() with the BLAS calls it makes on the calling thread alone: the form for BLAS calls
// inside the library's parallel regions.
template <class F>
decltype(auto) blas_serial(F&& f) {
  BlasThreadLimit one(1);
  return std::forward<F>(f)();
}

// Threading model of the linked BLAS as OpenBLAS reports it (openblas_get_parallel).
enum class BlasThreading { unknown, sequential, pthreads, openmp };
BlasThreading blas_threading() noexcept;

// Starts a team of nthreads in which every thread runs one small product at the same time,
// so that the BLAS has its per-thread work buffers before a parallel schedule, whose threads
// wait for each other, depends on every thread. False when the runtime could not start the
// whole team (where nothing asks for a smaller one: the nesting limit, a thread limit,
// dynamic team sizes) or a thread's operands could not be allocated. A BLAS that cannot map
// its buffer at all still stalls here, inside its own call, but with no thread of a schedule
// waiting for it.
bool prepare_blas_team(int nthreads) noexcept;

}  // namespace vdx::dense
