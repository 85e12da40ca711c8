// The diagonal (Jacobi) preconditioner DIAG: M = diag(A), real or complex. Its data M is a
// vec of the inverted diagonal; a zero (or unstored) diagonal entry becomes 1, so that the
// preconditioner leaves that entry as it is.
#pragma once

#include <complex>

#include "MORK/corelib/precon.h"

extern "C" {

// The template: name "DIAG", apply precon_diag, no transposed solve, set-up
// precon_diag_setup, free precon_diag_free.
VANDRIX_MORK_API extern const precon diag_class;

VANDRIX_MORK_API precon* precon_diag_create();
// P's A := A and M := the inverted diagonal (complex when A is); returns 1.
VANDRIX_MORK_API int precon_diag_setup(precon* P, smat* A);
// x := M .* b (complex products for a complex M); a new vector when x is null.
VANDRIX_MORK_API vec* precon_diag(vec* x, precon* P, vec* b);
VANDRIX_MORK_API void precon_diag_free(precon* P, int phase);

}  // extern "C"

namespace vdx::mork {

// P's inverted diagonal when P is a diagonal preconditioner that has been set up (its apply is
// precon_diag and it holds its data), else null. A method that sees one may apply it within
// its own sweeps over the vectors: entry i of M^-1 b is diag_times(m_i, b_i), as precon_diag
// forms it, and diag_apply_note() writes the line precon_diag writes at each apply.
const vec* precon_diag_inverse(const precon* P) noexcept;
void diag_apply_note() noexcept;

inline double diag_times(double m, double b) noexcept { return m * b; }
inline std::complex<double> diag_times(std::complex<double> m, std::complex<double> b) noexcept {
  return {b.real() * m.real() - b.imag() * m.imag(), b.real() * m.imag() + b.imag() * m.real()};
}

}  // namespace vdx::mork
