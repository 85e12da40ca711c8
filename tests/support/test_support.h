// Shared helpers of the tests: reading the test matrices, backward error.
#pragma once
#include <complex>
#include <functional>
#include <cstdint>
#include <string>
#include <vector>

namespace vdx::test {

// A matrix in 1-based CSR form as the library takes it. Complex values are stored as
// interleaved pairs in `values` when `is_complex` is set.
struct CsrMatrix {
  int n = 0;
  bool is_complex = false;
  std::vector<int> ia, ja;
  std::vector<double> values;
  int nnz() const { return ia.empty() ? 0 : ia.back() - 1; }
};

// Folder of the test matrices: tests/data/matrices, or VANDRIX_MATRICES_DIR from the
// environment when that is set.
std::string matrices_dir();

// Path of a test matrix (a file name in matrices_dir()).
std::string matrix_path(const std::string& name);

// Reads a Matrix Market file (real, complex, integer or pattern; general, symmetric,
// hermitian or skew). With `upper_only`, symmetric files give their upper triangle (the
// storage of the symmetric kinds); otherwise the full pattern is expanded. Rows are sorted.
CsrMatrix read_matrix_market(const std::string& path, bool upper_only);

// Captures what a callable writes to the C stdout or stderr stream (fd 1 or 2).
std::string capture_fd(int fd, const std::function<void()>& body);

}  // namespace vdx::test
