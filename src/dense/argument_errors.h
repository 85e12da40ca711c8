// Reporter for invalid arguments of the library's own dense kernels, in the form of the
// BLAS/LAPACK error handler: it prints
//
//   ** On entry to DPOTF2, parameter number  1 had an illegal value
//
// on standard output and returns, and the kernel then returns its negative info. It never
// ends the process (the reference handler of a BLAS/LAPACK build does).
#pragma once

namespace vdx::dense {

// routine: the name to print (at most 64 characters of it are used, as data, never as a
// format); position: 1-based position of the invalid argument.
void report_argument_error(const char* routine, int position) noexcept;

}  // namespace vdx::dense
