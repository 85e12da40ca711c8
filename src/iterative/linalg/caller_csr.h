// A caller's 1-based CSR matrix as an smat for the by-address entries of the iterative
// library: 0-based copies of ia and ja (the caller's arrays are never written), the values
// read through the caller's a. The arrays must have been checked (ia[0] = 1, non-decreasing,
// columns in range) before the wrapper is made.
#pragma once

#include <cstdint>
#include <vector>

#include "iterative/linalg/smat.h"
#include "iterative/runtime/mork_runtime.h"

namespace vdx::mork {

class CallerMatrix {
 public:
  // n x n, real; symmetric: the upper triangle is stored (type 1), else general (type 0).
  CallerMatrix(int n, const int* ia, const int* ja, const double* a, bool symmetric)
      : ia_(ia, ia + n + 1), ja_(ja, ja + (ia[n] - 1)) {
    for (auto& v : ia_) --v;
    for (auto& v : ja_) --v;
    A_ = smat_new_from(static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(n), ia_.data(), ja_.data(),
                       const_cast<double*>(a), symmetric ? 1 : 0, 0);
  }
  ~CallerMatrix() { _mork_free(A_); }
  CallerMatrix(const CallerMatrix&) = delete;
  CallerMatrix& operator=(const CallerMatrix&) = delete;
  const smat* get() const { return A_; }

 private:
  std::vector<std::int32_t> ia_, ja_;
  smat* A_ = nullptr;
};

}  // namespace vdx::mork
