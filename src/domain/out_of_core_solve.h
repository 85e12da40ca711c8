// The solve with an out-of-core LDL^T factor (out_of_core_factor.cpp): L D L^T X = B for
// nrhs columns in the factor's internal order, in place, the factor read back block by block
// from its files and D from the D files, every file checked against the factor's record
// before a value is used.
//
//   forward   over the blocks in order: per supernode the interchanges and unit steps of
//             its diagonal block (Bunch-Kaufman: LAPACK's lower order, interchange then
//             elimination step by step; 1x1 diagonal pivoting: all interchanges, then the
//             eliminations), each step carried into the rows below
//   diagonal  x(j) /= d(j); a 2x2 block in LAPACK's scaled form
//   backward  over the blocks in reverse order, the transposed steps, the interchanges
//             undone
// Each step runs only when asked for (forward, diagonal, backward), so that the split solve
// codes mean what they mean in memory; every block file read serves all columns. Complex
// symmetric factors: no conjugation anywhere.
//
// Returns 0, a file code of out_of_core_files.h, or kOutOfCoreSolveInvalid when the factor
// or its record does not describe an out-of-core factor of this symbolic factor, or
// kOutOfCoreSolveMemory.
#pragma once

#include <complex>
#include <cstddef>

#include "analysis/symbolic_factor.h"
#include "factor/numeric_factor.h"

namespace vdx::domain {

inline constexpr int kOutOfCoreSolveInvalid = -1020;
inline constexpr int kOutOfCoreSolveMemory = -1021;  // a block buffer cannot be allocated

struct OutOfCoreSteps {
  bool forward = true;
  bool diagonal = true;
  bool backward = true;
};

template <class T>
int out_of_core_solve(const analysis::SymbolicFactorView& s, const factor::NumericFactor& f, bool bunch_kaufman,
                      OutOfCoreSteps steps, int nrhs, std::size_t ld, T* x) noexcept;

}  // namespace vdx::domain

// The same under the names the solve stage calls (real and complex symmetric factors).
int blkldlslvs1ooc_vandrix_(const vdx::analysis::SymbolicFactorView& s, const vdx::factor::NumericFactor& f,
                            bool bunch_kaufman, vdx::domain::OutOfCoreSteps steps, int nrhs, std::size_t ld,
                            double* x) noexcept;
int c_blkldlslvs1ooc_vandrix_(const vdx::analysis::SymbolicFactorView& s, const vdx::factor::NumericFactor& f,
                              bool bunch_kaufman, vdx::domain::OutOfCoreSteps steps, int nrhs, std::size_t ld,
                              std::complex<double>* x) noexcept;
