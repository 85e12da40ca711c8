// The indexed update kernels: how the update that a finished source supernode K makes on a
// target supernode J reaches J's storage (factor_layout.h), in every supernodal
// factorization (LL^T, LU, LDL^T, in memory and out of core).
//
//   relative_index_map   indmap(row) for the rows of J                      (ldindx_vandrix_)
//   gather_relative      relind(i) = indmap(rows(i)) for K's rows in J      (igtr_vandrix_)
//   scatter_add          adds a dense update block into J's columns         (scatt_*)
//   indexed_update       rank-one update of a one-column source, in place   (mmpyi_*)
//   column_interchanges  column swaps of a panel by a pivot record          (lusp_*, luspym_*)
//
// Relative index. Within a target of nr rows, the row at 1-based position p of its row list
// has relative index nr - p: the last row 0, the first nr - 1, J's k-th own column nr - k.
// The entries of a stored column are contiguous and its last one sits at |xptr(jc+1)| - 1
// (xptr the column pointers of that storage, jc the column's number in it), so the entry of
// the row with relative index r is at position |xptr(jc+1)| - 1 - r. The rows of a column of
// unz are only J's nr - nc off-diagonal rows, whose relative indices nr - nc - 1 .. 0 are the
// same numbers, so one map serves lnz and unz. Pointer entries may be negative (a new storage
// group, factor_layout.h); the kernels use their magnitude.
//
// Conventions of the C++ forms. Counts are int; rows, columns and relative indices are the
// 1-based numbers of the analysis held in 0-based arrays (rows[0] is rows(1)); `indmap` is
// indexed by row number (indmap[row - 1]); positions are 1-based 64-bit and `values` points
// at the array they count from (values[pos - 1] is position pos). Dense blocks are
// column-major. A count of 0 or less writes nothing. The kernels check nothing else: the
// callers guarantee that every row and column named belongs to the target. No state, no
// lock, no allocation: any number of threads may run them on different data.
//
// The named routines keep the names the factorizations know them by and take typed values;
// each is one instantiation of the templates below:
//
//   family        member                    scalar           operation on values
//   scatter-add   scatt_vandrix_            double           += y
//                 scatt_32_vandrix_         float            += y
//                 c_scatt_vandrix_          complex<double>  += y (no conjugation)
//   indexed       mmpyi_vandrix_            double           -= x(i)·y(k)
//                 mmpyi_32_vandrix_         float            -= x(i)·y(k)
//                 c_mmpyi_vandrix_          complex<double>  -= x(i)·y(k)
//                 ch_mmpyi_vandrix_         complex<double>  -= x(i)·conj(y(k))
//   interchanges  lusp_ / luspym_vandrix_   double           p = |ipiv(i)|
//                 lusp_32_ / luspym_32_     float            p = |ipiv(i)|
//                 c_lusp_ / c_luspym_       complex<double>  p = ipiv(i) as it stands
#pragma once

#include <complex>
#include <cstdint>

#include "core/scalar_traits.h"

namespace vdx::factor {

// indmap(rows(i)) = count - i for i = 1..count; other entries of indmap keep their values.
void relative_index_map(int count, const int* rows, int* indmap) noexcept;

// relind(i) = indmap(rows(i)) for i = 1..count.
void gather_relative(int count, const int* rows, const int* indmap, int* relind) noexcept;

// Scatter-add of the nrows x ncols block y (leading dimension nrows): for j = 1..ncols, with
// jc = jlen - colind(j) and e = |xptr(jc+1)| - 1, and for i = 1..nrows:
//   values(e - rowind(i)) += y(i, j).
// The drivers pass xptr from J's first column (xptr(1) is the pointer of column xsuper(J))
// and jlen = nr, so that jc is the local column 1..nc. y is not changed.
template <class T>
void scatter_add(int nrows, int ncols, const T* y, const int* colind, const int* rowind, const std::int64_t* xptr,
                 T* values, int jlen) noexcept {
  if (nrows <= 0 || ncols <= 0) return;
  for (int j = 0; j < ncols; ++j) {
    const int jc = jlen - colind[j];
    const std::int64_t p = xptr[jc];  // xptr(jc + 1)
    const std::int64_t e = (p < 0 ? -p : p) - 1;
    const T* yj = y + static_cast<std::int64_t>(j) * nrows;
    for (int i = 0; i < nrows; ++i) values[e - rowind[i] - 1] += yj[i];
  }
}

// Rows of an update block formed and added at a time by product_scatter_add: a part of the
// dense temporary this tall (q <= 128 columns) stays in the second-level cache between the
// product that writes it and the scatter-add that reads it.
inline constexpr int kScatterChunkRows = 256;

// scatter_add for a block y of leading dimension ldy whose rows come in runs: rows whose
// relative indices fall by one from row to row are consecutive entries of every target
// column, and are added as one contiguous (vectorised) sweep. The runs are found once for
// all the columns, kScatterChunkRows rows at a time; where they are short the plain indexed
// loop is faster and is used instead. Same result, entry by entry, as scatter_add.
template <class T>
void scatter_add_runs(int nrows, int ncols, const T* y, std::int64_t ldy, const int* colind, const int* rowind,
                      const std::int64_t* xptr, T* values, int jlen) noexcept {
  int start[kScatterChunkRows + 1];
  for (int r0 = 0; r0 < nrows; r0 += kScatterChunkRows) {
    const int rn = nrows - r0 < kScatterChunkRows ? nrows - r0 : kScatterChunkRows;
    const int* ri = rowind + r0;
    int runs = 0;
    start[0] = 0;
    for (int i = 1; i < rn; ++i)
      if (ri[i] != ri[i - 1] - 1) start[++runs] = i;
    start[++runs] = rn;
    const bool long_runs = 4 * runs <= rn;
    for (int j = 0; j < ncols; ++j) {
      const std::int64_t p = xptr[jlen - colind[j]];
      T* column_end = values + ((p < 0 ? -p : p) - 2);  // values(e - r) is column_end[-r]
      const T* yj = y + static_cast<std::int64_t>(j) * ldy + r0;
      if (!long_runs) {
        for (int i = 0; i < rn; ++i) column_end[-ri[i]] += yj[i];
        continue;
      }
      for (int k = 0; k < runs; ++k) {
        const int a = start[k], len = start[k + 1] - a;
        T* dst = column_end - ri[a];
        const T* src = yj + a;
#pragma omp simd
        for (int t = 0; t < len; ++t) dst[t] += src[t];
      }
    }
  }
}

// Rows of a run written by the product straight into the target (no temporary, no
// scatter-add) when the target columns allow it.
inline constexpr int kDirectRunRows = 32;

// The scattered update of a target: the nrows x ncols block Y (row i with relative index
// rowind(i), column j the target column with relative index colind(j)) is added into the
// target. product(i0, rows, c, ldc, add) forms rows i0..i0+rows-1 of Y into c (leading
// dimension ldc), added to what c holds when add is true, over it otherwise, and returns
// nonzero on a fault.
//
// When the target columns are consecutive and equally spaced (a block of leading dimension
// ld), a run of at least kDirectRunRows rows with consecutive relative indices is one
// rectangle of that block: the product adds into it in place. The other rows are formed
// kScatterChunkRows at a time into temp and added by scatter_add_runs before the next part is
// formed (temp must hold min(nrows, kScatterChunkRows) x ncols entries). Either way every
// target entry receives Y's entry once. Returns the first nonzero of product (nothing more is
// formed after it), else 0.
template <class T, class Product>
int product_scatter_add(int nrows, int ncols, const int* colind, const int* rowind, const std::int64_t* xptr,
                        T* values, int jlen, T* temp, Product&& product) noexcept {
  if (nrows <= 0 || ncols <= 0) return 0;
  const auto column_end = [&](int j) {  // values(e - r) of target column j is column_end(j)[-r]
    const std::int64_t p = xptr[jlen - colind[j]];
    return (p < 0 ? -p : p) - 2;
  };
  const std::int64_t end0 = column_end(0);
  std::int64_t ld = ncols > 1 ? column_end(1) - end0 : (jlen > 1 ? jlen : 1);
  bool direct = ld >= 1;
  for (int j = 1; j < ncols && direct; ++j)
    direct = colind[j] == colind[j - 1] - 1 && column_end(j) - column_end(j - 1) == ld;
  // Rows pending..i-1 wait for the temporary.
  const auto flush = [&](int from, int to) {
    for (int i0 = from; i0 < to; i0 += kScatterChunkRows) {
      const int rows = to - i0 < kScatterChunkRows ? to - i0 : kScatterChunkRows;
      if (const int status = product(i0, rows, temp, static_cast<std::int64_t>(rows), false); status != 0)
        return status;
      scatter_add_runs(rows, ncols, temp, rows, colind, rowind + i0, xptr, values, jlen);
    }
    return 0;
  };
  if (!direct) return flush(0, nrows);
  int pending = 0;
  for (int i = 0; i < nrows;) {
    int r = i + 1;
    while (r < nrows && rowind[r] == rowind[r - 1] - 1) ++r;
    if (r - i >= kDirectRunRows) {
      if (const int status = flush(pending, i); status != 0) return status;
      if (const int status = product(i, r - i, values + (end0 - rowind[i]), ld, true); status != 0) return status;
      pending = r;
    }
    i = r;
  }
  return flush(pending, nrows);
}

// Indexed rank-one update by a source with one column: for k = 1..ncols, with
// e = |xptr(cols(k)+1)| - 1, and for i = 1..nrows:
//   values(e - indmap(rows(i))) -= x(i)·y(k)        (ConjugateY: x(i)·conj(y(k)))
// xptr is indexed by column number (the full xlnz or xunz). The product is formed first and
// then subtracted.
template <class T, bool ConjugateY>
void indexed_update(int nrows, int ncols, const int* rows, const int* cols, const T* x, const T* y,
                    const std::int64_t* xptr, T* values, const int* indmap) noexcept {
  if (nrows <= 0 || ncols <= 0) return;
  for (int k = 0; k < ncols; ++k) {
    const std::int64_t p = xptr[cols[k]];  // xptr(cols(k) + 1)
    const std::int64_t e = (p < 0 ? -p : p) - 1;
    const T yk = ConjugateY ? core::scalar_traits<T>::conj(y[k]) : y[k];
    for (int i = 0; i < nrows; ++i) {
      // The textbook product (no special-value recovery), as the BLAS forms it.
      const T prod = core::scalar_traits<T>::mul(x[i], yk);
      values[e - indmap[rows[i] - 1] - 1] -= prod;
    }
  }
}

// Column interchanges of the panel a (leading dimension lda; a negative lda counts as 0):
// for i = 1, 2, ..., count - 1 in this order, with p = |ipiv(i)| (AbsolutePivot) or
// p = ipiv(i), the first len elements of columns i and p are exchanged when p != i.
// ipiv(count) is not read. An entry that names no column of the panel (p < 1 or p > count)
// exchanges nothing.
template <class T, bool AbsolutePivot>
void column_interchanges(int len, int count, T* a, int lda, const int* ipiv) noexcept;

// Places complex matrix values at factor positions. Unscaled (every kind but 11 and 13):
// dest(|map(k)|) = values(k) for k = 1..nnz. Scaled (the general-pattern kinds 11 and 13):
// for every row i = 1..n and k = ia(i)..ia(i+1)-1, dest(|map(k)|) =
// values(k)·(colscale(ja(k))·rowscale(i)) (nnz is then not used). A zero map entry places
// nothing. One parallel region, static contiguous split of the loop.
void place_complex_values(int nnz, const std::int64_t* map, const std::complex<double>* values,
                          std::complex<double>* dest, bool scaled, int n, const int* ia, const int* ja,
                          const double* colscale, const double* rowscale) noexcept;

// Places Hermitian values: dest(map(k)) = values(k) for map(k) > 0, dest(-map(k)) =
// conj(values(k)) for map(k) < 0, k = 1..nnz; a zero map entry places nothing. One parallel
// region, static contiguous split.
void place_hermitian_values(int nnz, const std::int64_t* map, const std::complex<double>* values,
                            std::complex<double>* dest) noexcept;

}  // namespace vdx::factor

// The named routines (internal; typed values, arrays as above).
void ldindx_vandrix_(int count, const int* rows, int* indmap) noexcept;
void igtr_vandrix_(int count, const int* rows, const int* indmap, int* relind) noexcept;

void scatt_vandrix_(int nrows, int ncols, const double* y, const int* colind, const int* rowind,
                    const std::int64_t* xptr, double* values, int jlen) noexcept;
void scatt_32_vandrix_(int nrows, int ncols, const float* y, const int* colind, const int* rowind,
                       const std::int64_t* xptr, float* values, int jlen) noexcept;
void c_scatt_vandrix_(int nrows, int ncols, const std::complex<double>* y, const int* colind, const int* rowind,
                      const std::int64_t* xptr, std::complex<double>* values, int jlen) noexcept;

void mmpyi_vandrix_(int nrows, int ncols, const int* rows, const int* cols, const double* x, const double* y,
                    const std::int64_t* xptr, double* values, const int* indmap) noexcept;
void mmpyi_32_vandrix_(int nrows, int ncols, const int* rows, const int* cols, const float* x, const float* y,
                       const std::int64_t* xptr, float* values, const int* indmap) noexcept;
void c_mmpyi_vandrix_(int nrows, int ncols, const int* rows, const int* cols, const std::complex<double>* x,
                      const std::complex<double>* y, const std::int64_t* xptr, std::complex<double>* values,
                      const int* indmap) noexcept;
void ch_mmpyi_vandrix_(int nrows, int ncols, const int* rows, const int* cols, const std::complex<double>* x,
                       const std::complex<double>* y, const std::int64_t* xptr, std::complex<double>* values,
                       const int* indmap) noexcept;

// lusp_*: the row interchanges of a diagonal block on the transposed U panel (a row of U is a
// column of the panel); luspym_*: column interchanges (complete pivoting) or symmetric
// interchanges (diagonal pivoting) on the L rows below the block. Same operation.
void lusp_vandrix_(int len, int count, double* a, int lda, const int* ipiv) noexcept;
void luspym_vandrix_(int len, int count, double* a, int lda, const int* ipiv) noexcept;
void lusp_32_vandrix_(int len, int count, float* a, int lda, const int* ipiv) noexcept;
void luspym_32_vandrix_(int len, int count, float* a, int lda, const int* ipiv) noexcept;
void c_lusp_vandrix_(int len, int count, std::complex<double>* a, int lda, const int* ipiv) noexcept;
void c_luspym_vandrix_(int len, int count, std::complex<double>* a, int lda, const int* ipiv) noexcept;

void c_scat_cmplx_(int nnz, const std::int64_t* map, const std::complex<double>* values, std::complex<double>* dest,
                   int mtype, int n, const int* ia, const int* ja, const double* colscale,
                   const double* rowscale) noexcept;
void ch_scat_cmplx_(int nnz, const std::int64_t* map, const std::complex<double>* values,
                    std::complex<double>* dest) noexcept;
