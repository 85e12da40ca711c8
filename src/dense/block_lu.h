// LU factorization of one LU supernode panel with complete pivoting inside its diagonal block:
// the kernel behind the exported dblocklu_, sblocklu_ and zblocklu_ (nothing in the library
// calls it).
//
// The panel is the m x n column-major block A (leading dimension max(m, 0)): its top n x n
// square is the diagonal block, rows n+1..m the rows below it. B, (m - n) x n column-major
// with leading dimension max(m - n, 0), holds the upper part of the same rows beyond the
// diagonal block transposed: B(r, i) is the entry in row i, column n + r. The kernel computes
// P A Q = L U of the diagonal block, L below it (L21) and U beyond it (U12, kept transposed in B):
//
//   step i = 1..n:
//     pivot  the entry of largest magnitude (complex: modulus) among rows i..n and columns
//            i..n of A, scanned row by row (rows outer, columns inner), an equal entry
//            replacing the current maximum: the last maximal entry of the scan wins and a
//            block of zeros gives (n, n). The scan reads these entries before the step's own
//            eliminations (left-looking order: they have received none yet), so the choice
//            rests on the input values as moved by the earlier interchanges.
//     rows   ipiv(i) = p; rows i and p of A are exchanged over all n columns, columns i and p
//            of B over its m - n rows.
//     cols   jpiv(i) = q; columns i and q of A are exchanged over all m rows.
//     update with the earlier steps, each sum subtracting its terms in the order k = 1..i-1:
//            A(i, j) -= A(i, k) A(k, j) for j = i..n, A(r, i) -= A(r, k) A(k, i) for
//            r = i+1..m, B(r, i) -= A(i, k) B(r, k) for r = 1..m-n.
//     small  |A(i, i)| <= t: A(i, i) := r with the sign of A(i, i) (complex: the real value r
//            with the sign of the real part), counted in nperturbed. t = r = eps when eps is
//            nonzero (a NaN eps too, which then replaces nothing), t = 0 and r = 1e-8 (rounded
//            to float for single precision) when eps = 0.
//     scale  A(r, i) /= A(i, i) for r = i+1..m (complex: Smith's division).
//
// On return the top square holds U on and above the diagonal and L strictly below it (unit
// diagonal not stored), rows n+1..m hold L21, B holds the transposed U12 of the interchanged
// panel. The interchanges are recorded in step order, 1-based. No argument is checked: the
// caller keeps m >= n and sizes A, B, ipiv and jpiv as above. Reentrant, no allocation.
#pragma once

#include <complex>

namespace vdx::dense {

// Factors the panel (see above) and returns the number of replaced pivots; nothing is read or
// written when n < 1.
template <class T>
int block_lu(int n, int m, T* a, T* b, int* ipiv, int* jpiv, double eps) noexcept;

extern template int block_lu<double>(int, int, double*, double*, int*, int*, double) noexcept;
extern template int block_lu<float>(int, int, float*, float*, int*, int*, double) noexcept;
extern template int block_lu<std::complex<double>>(int, int, std::complex<double>*, std::complex<double>*, int*,
                                                   int*, double) noexcept;

// Floating-point operations of one panel of n columns and m rows with an (m - n)-row B
// (multiply-add counted as 2), for throughput reports.
double block_lu_operations(int n, int m) noexcept;

}  // namespace vdx::dense
