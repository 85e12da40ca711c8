/*
 * Numbers the rows of a target supernode, swaps panel columns by a pivot record and stores the
 * input matrix values at their factor positions. The global routines after the namespace forward
 * to these functions and to the header's templates, with the scalar type, conjugation and
 * pivot-sign rule fixed. A caller fills indmap for one target, then gathers a source's relative
 * indices from it for scatter_add, or hands indmap itself to indexed_update. Nothing is kept
 * between calls, so the map must be rebuilt before work moves to another target. The two placing
 * functions split their loops over a thread team, while the other functions run on the calling
 * thread.
 */
#include "factor/update_kernels.h"

#include <omp.h>

#include "core/matrix_kind.h"
#include "core/vector_kernels.h"
#include "dense/blas.h"

namespace vdx::factor {

void relative_index_map(int count, const int* rows, int* indmap) noexcept {
  // For rows 4, 7, 9 this stores indmap[3] = 2, indmap[6] = 1 and indmap[8] = 0. Slots of other
  // rows still hold numbers from an earlier target, which is why lookups must stay within the
  // current target's rows.
  for (int i = 0; i < count; ++i) indmap[rows[i] - 1] = count - 1 - i;
}

void gather_relative(int count, const int* rows, const int* indmap, int* relind) noexcept {
  // With that same map, source rows 7 and 9 give relind 1 and 0. A row foreign to the target would
  // yield a leftover number without any sign of error.
  for (int i = 0; i < count; ++i) relind[i] = indmap[rows[i] - 1];
}

template <class T, bool AbsolutePivot>
void column_interchanges(int len, int count, T* a, int lda, const int* ipiv) noexcept {
  // The last pivot entry is not used, so a panel of one column has no swap to make and ipiv is not
  // read.
  if (len <= 0 || count <= 1) return;
  // The stride is 64-bit so that (p - 1) * ld cannot overflow int on a large panel.
  const std::int64_t ld = lda < 0 ? 0 : lda;
  // The order matters because each swap acts on the result of the ones before. Columns A B C with
  // ipiv 3, 3 become C B A after i = 1 and C A B after i = 2.
  for (int i = 1; i < count; ++i) {
    int p = ipiv[i - 1];
    // Without AbsolutePivot a negative entry stays negative and is dropped by the p < 1 test
    // below.
    if (AbsolutePivot && p < 0) p = -p;
    if (p == i || p < 1 || p > count) continue;
    // Columns i and p, unit stride.
    dense::swap(len, a + (i - 1) * ld, 1, a + (p - 1) * ld, 1);
  }
}

// The template body exists only in this source file, so a scalar and pivot-rule pair needs an
// instantiation here before other sources can link to it.
template void column_interchanges<double, true>(int, int, double*, int, const int*) noexcept;
template void column_interchanges<float, true>(int, int, float*, int, const int*) noexcept;
template void column_interchanges<std::complex<double>, false>(int, int, std::complex<double>*, int,
                                                               const int*) noexcept;
template void column_interchanges<std::complex<float>, false>(int, int, std::complex<float>*, int,
                                                              const int*) noexcept;

namespace {
// The default team of the runtime, split statically (the routines below have no thread count
// of their own).
int default_team() noexcept { return omp_get_max_threads(); }
}  // namespace

void place_complex_values(int nnz, const std::int64_t* map, const std::complex<double>* values,
                          std::complex<double>* dest, bool scaled, int n, const int* ia, const int* ja,
                          const double* colscale, const double* rowscale) noexcept {
  using C = std::complex<double>;
  // The unscaled form walks the entries directly and does not touch ia, ja or the scale arrays.
  if (!scaled) {
    // The blocks store into dest without synchronisation, so two entries must not share the same
    // nonzero |map| position.
    core::for_each_block(nnz, default_team(), core::grain_of<C>, [=](core::Count b, core::Count e) {
      for (core::Count k = b; k < e; ++k) {
        // The sign of the map entry is dropped here, while place_hermitian_values takes it as a
        // request to conjugate.
        const std::int64_t p = map[k] < 0 ? -map[k] : map[k];
        if (p != 0) dest[p - 1] = values[k];
      }
    });
    return;
  }
  // Scaled form: one block of rows per thread; the real factor is formed first.
  core::for_each_block(n, default_team(), core::Count{1} << 10, [=](core::Count b, core::Count e) {
    for (core::Count i = b; i < e; ++i) {
      // ia is 1-based: with ia = 1, 3, 4, row i = 0 covers k = 0 and 1, and row i = 1 covers k =
      // 2.
      for (int k = ia[i] - 1; k < ia[i + 1] - 1; ++k) {
        const std::int64_t p = map[k] < 0 ? -map[k] : map[k];
        if (p == 0) continue;
        // Multiplying the two scales first fixes the rounding; another grouping of the factors
        // could change the last bits of the stored value.
        const double s = colscale[ja[k] - 1] * rowscale[i];
        dest[p - 1] = C(values[k].real() * s, values[k].imag() * s);
      }
    }
  });
}

void place_hermitian_values(int nnz, const std::int64_t* map, const std::complex<double>* values,
                            std::complex<double>* dest) noexcept {
  using C = std::complex<double>;
  core::for_each_block(nnz, default_team(), core::grain_of<C>, [=](core::Count b, core::Count e) {
    for (core::Count k = b; k < e; ++k) {
      // A map entry of 5 stores the value in dest[4], and -5 stores its conjugate in the same
      // slot.
      if (map[k] > 0)
        dest[map[k] - 1] = values[k];
      else if (map[k] < 0)
        dest[-map[k] - 1] = std::conj(values[k]);
    }
  });
}

}  // namespace vdx::factor

using vdx::factor::column_interchanges;
using vdx::factor::indexed_update;
using vdx::factor::scatter_add;
using Complex = std::complex<double>;

void ldindx_vandrix_(int count, const int* rows, int* indmap) noexcept {
  vdx::factor::relative_index_map(count, rows, indmap);
}
void igtr_vandrix_(int count, const int* rows, const int* indmap, int* relind) noexcept {
  vdx::factor::gather_relative(count, rows, indmap, relind);
}

void scatt_vandrix_(int nrows, int ncols, const double* y, const int* colind, const int* rowind,
                    const std::int64_t* xptr, double* values, int jlen) noexcept {
  scatter_add(nrows, ncols, y, colind, rowind, xptr, values, jlen);
}
void scatt_32_vandrix_(int nrows, int ncols, const float* y, const int* colind, const int* rowind,
                       const std::int64_t* xptr, float* values, int jlen) noexcept {
  scatter_add(nrows, ncols, y, colind, rowind, xptr, values, jlen);
}
void c_scatt_vandrix_(int nrows, int ncols, const Complex* y, const int* colind, const int* rowind,
                      const std::int64_t* xptr, Complex* values, int jlen) noexcept {
  scatter_add(nrows, ncols, y, colind, rowind, xptr, values, jlen);
}

void mmpyi_vandrix_(int nrows, int ncols, const int* rows, const int* cols, const double* x, const double* y,
                    const std::int64_t* xptr, double* values, const int* indmap) noexcept {
  indexed_update<double, false>(nrows, ncols, rows, cols, x, y, xptr, values, indmap);
}
void mmpyi_32_vandrix_(int nrows, int ncols, const int* rows, const int* cols, const float* x, const float* y,
                       const std::int64_t* xptr, float* values, const int* indmap) noexcept {
  indexed_update<float, false>(nrows, ncols, rows, cols, x, y, xptr, values, indmap);
}
void c_mmpyi_vandrix_(int nrows, int ncols, const int* rows, const int* cols, const Complex* x, const Complex* y,
                      const std::int64_t* xptr, Complex* values, const int* indmap) noexcept {
  indexed_update<Complex, false>(nrows, ncols, rows, cols, x, y, xptr, values, indmap);
}
void ch_mmpyi_vandrix_(int nrows, int ncols, const int* rows, const int* cols, const Complex* x, const Complex* y,
                       const std::int64_t* xptr, Complex* values, const int* indmap) noexcept {
  indexed_update<Complex, true>(nrows, ncols, rows, cols, x, y, xptr, values, indmap);
}

void lusp_vandrix_(int len, int count, double* a, int lda, const int* ipiv) noexcept {
  column_interchanges<double, true>(len, count, a, lda, ipiv);
}
void luspym_vandrix_(int len, int count, double* a, int lda, const int* ipiv) noexcept {
  column_interchanges<double, true>(len, count, a, lda, ipiv);
}
void lusp_32_vandrix_(int len, int count, float* a, int lda, const int* ipiv) noexcept {
  column_interchanges<float, true>(len, count, a, lda, ipiv);
}
void luspym_32_vandrix_(int len, int count, float* a, int lda, const int* ipiv) noexcept {
  column_interchanges<float, true>(len, count, a, lda, ipiv);
}
void c_lusp_vandrix_(int len, int count, Complex* a, int lda, const int* ipiv) noexcept {
  column_interchanges<Complex, false>(len, count, a, lda, ipiv);
}
void c_luspym_vandrix_(int len, int count, Complex* a, int lda, const int* ipiv) noexcept {
  column_interchanges<Complex, false>(len, count, a, lda, ipiv);
}

void c_scat_cmplx_(int nnz, const std::int64_t* map, const Complex* values, Complex* dest, int mtype, int n,
                   const int* ia, const int* ja, const double* colscale, const double* rowscale) noexcept {
  // The general-pattern kinds (11, 13) are placed scaled; every other code as it stands.
  const auto kind = vdx::core::MatrixKind::decode(mtype);
  // kind is tested before it is dereferenced, so a code that decode does not accept takes the
  // unscaled path.
  vdx::factor::place_complex_values(nnz, map, values, dest, kind && kind->general_pattern(), n, ia, ja, colscale,
                                    rowscale);
}
void ch_scat_cmplx_(int nnz, const std::int64_t* map, const Complex* values, Complex* dest) noexcept {
  vdx::factor::place_hermitian_values(nnz, map, values, dest);
}
