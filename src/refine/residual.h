// Residual routines of the public residual entry: y := A x (or A^T x), the 2-norm of
// y - b and of b, for real and complex CSR matrices.
#pragma once

extern "C" {
// code -2 or 2: upper triangle stored, mirrored; 11: general rows; 111: transposed product.
__attribute__((visibility("hidden"))) void vandrix_residual_r_(const int* code, const int* n, const double* a,
                                                                const int* ia, const int* ja, const double* b,
                                                                const double* x, double* y, double* normr,
                                                                double* normb);
// code 6: upper triangle stored, mirrored (not conjugated); 13: general; 131: transposed.
// Values and vectors are pairs of doubles.
__attribute__((visibility("hidden"))) void vandrix_residual_c_(const int* code, const int* n, const double* a,
                                                                const int* ia, const int* ja, const double* b,
                                                                const double* x, double* y, double* normr,
                                                                double* normb);
}

namespace vdx::refine {
// True when ia/ja describe n rows of a 1-based CSR pattern that can be indexed safely:
// ia(1) = 1, ia non-decreasing, every column in 1..n.
bool csr_indexable(int n, const int* ia, const int* ja);
}  // namespace vdx::refine
