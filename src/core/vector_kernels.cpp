// The solver core's named vector kernels, each an instantiation of the templates in
// vector_kernels.h (threads, split and results are documented there).
#include "core/vector_kernels.h"

namespace core = vdx::core;
using cplx = std::complex<double>;
using std::int32_t;
using std::int64_t;

// With 4-byte elements the grain is 65536 / 4 = 16384, so n = 100000 with nproc = 8 gets 6
// threads, and fewer than 32768 elements stay on the calling thread.
void pvclri_(int64_t n, int32_t* x, int nproc) noexcept { core::vector_clear(n, x, nproc); }
void pvclrr_(int64_t n, double* x, int nproc) noexcept { core::vector_clear(n, x, nproc); }
void pvclrr_32_(int64_t n, float* x, int nproc) noexcept { core::vector_clear(n, x, nproc); }
void cclrr_(int64_t n, cplx* x, int nproc) noexcept { core::vector_clear(n, x, nproc); }

// Each block goes through memcpy, so x and y must be one array (which returns at once) or not
// overlap at all.
void pvmovxy_(int64_t n, const double* x, double* y, int nproc) noexcept { core::vector_copy(n, x, y, nproc); }
void pvmovxy_32_(int64_t n, const float* x, float* y, int nproc) noexcept { core::vector_copy(n, x, y, nproc); }
void cmovxy_(int64_t n, const cplx* x, cplx* y, int nproc) noexcept { core::vector_copy(n, x, y, nproc); }
void pimovxy_(int64_t n, const int64_t* x, int64_t* y, int nproc) noexcept { core::vector_copy(n, x, y, nproc); }
void pi4movxy_(int64_t n, const int32_t* x, int32_t* y, int nproc) noexcept { core::vector_copy(n, x, y, nproc); }
// Same template instance as pimovxy_, so a change to the 64-bit copy reaches both names.
void pjmovxy_(int64_t n, const int64_t* x, int64_t* y, int nproc) noexcept { core::vector_copy(n, x, y, nproc); }
void pj4movxy_(int64_t n, const int32_t* x, int32_t* y, int nproc) noexcept { core::vector_copy(n, x, y, nproc); }
void pimrvxy_(int64_t n, const int64_t* x, int64_t* y) noexcept { core::vector_copy_serial(n, x, y); }
void pi4mrvxy_(int64_t n, const int32_t* x, int32_t* y) noexcept { core::vector_copy_serial(n, x, y); }

void pvaxyry_(int64_t n, const double* x, double* y, int nproc) noexcept { core::vector_add(n, x, y, nproc); }
void pvsxyry_(int64_t n, const double* x, double* y, int nproc) noexcept { core::vector_subtract(n, x, y, nproc); }
// z may be x or y itself, since element i is computed from index i alone.
void pvaxyrz_(int64_t n, const double* x, const double* y, double* z, int nproc) noexcept {
  core::vector_sum(n, x, y, z, nproc);
}
void pvrmxay_(int64_t n, double a, const double* x, double* y, int nproc) noexcept {
  core::vector_axpy(n, a, x, y, nproc);
}
// The result lands in x, not in y as in pvrmxay_: with a = 2, x = 3, y = 5 both compute 11, but
// here y stays 5.
void pvrxayx_(int64_t n, double a, double* x, const double* y, int nproc) noexcept {
  core::vector_scale_add(n, a, x, y, nproc);
}

double pdscap1_(int64_t n, const double* x, const double* y, int nproc) noexcept {
  return core::vector_dot(n, x, y, nproc);
}
// With x = y = i this gives -1, where cnorm2_ gives 1, so it cannot stand in for a norm.
cplx zscap1_(int64_t n, const cplx* x, const cplx* y, int nproc) noexcept { return core::vector_dot(n, x, y, nproc); }
double pvnorm2_(int64_t n, const double* x, int nproc) noexcept { return core::vector_norm2_squared(n, x, nproc); }
double cnorm2_(int64_t n, const cplx* x, int nproc) noexcept { return core::vector_norm2_squared(n, x, nproc); }
