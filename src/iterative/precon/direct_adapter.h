// The iterative library's door to the library's own direct solver: a factorization of one
// matrix on a handle of the adapter's own (the direct solver's handle, iparm, dparm, kind and
// message level), for the coarse levels and the exact kinds. The iterative library declares
// the interface; the driver defines it on its internal entry (never through the exported
// symbol, which a host may define again), so nothing here includes the driver.
//
// The matrix is the direct solver's input: n rows in 1-based CSR (ia n+1 row starts, ja
// columns, a values; complex values as pairs; the upper triangle for the symmetric kinds).
// Every operation returns the direct solver's error code (0 for success, -1 bad input, -2
// memory, -4 a failed factorization, ...); none ends the process.
#pragma once

#include <cstdint>

namespace vdx::mork::direct {

// The adapter's handle (defined by the driver).
struct Handle;

struct Matrix {
  int mtype = 0;  // the direct solver's kind code (-2, 2, 6, 11, 13, ...)
  int n = 0;
  const double* a = nullptr;
  const std::int32_t* ia = nullptr;
  const std::int32_t* ja = nullptr;
};

// A new handle with the direct solver's defaults for the kind (vandrixinit), or null when
// memory is refused. iparm (64 entries, 1-based meaning as in the public interface) replaces
// the defaults when given; msglvl is the direct solver's message level.
Handle* create(int mtype, const int* iparm, int msglvl) noexcept;
// The handle's parameter arrays (64 entries each): settings before a phase, statistics after.
int* parameters(Handle* h) noexcept;
double* real_parameters(Handle* h) noexcept;

// Phase 11 (analysis). perm (n entries, 1-based) is handed to the analysis as the caller's
// permutation; the analysis reads it as the public interface says (iparm(5)).
int analyse(Handle* h, const Matrix& A, const int* perm = nullptr) noexcept;
// Phase 22 on the analysed pattern.
int factorize(Handle* h, const Matrix& A) noexcept;
// Phase 33: x := A^-1 b for nrhs right-hand sides of n entries each (2n doubles when complex).
int solve(Handle* h, const Matrix& A, int nrhs, const double* b, double* x) noexcept;
// Phase -1 and the handle itself; null is ignored.
void release(Handle* h) noexcept;

}  // namespace vdx::mork::direct
