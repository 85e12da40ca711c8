// The standalone matrix and vector checker.
//
// A host may call it before (or instead of) the solver to learn whether its CSR matrix and
// right-hand sides follow the library's input conventions:
//   - n >= 1; ia holds n + 1 row pointers, all >= 1 and non-decreasing; nnz = ia(n+1) - 1;
//   - ja holds nnz column indices in 1..n, strictly increasing within each row;
//   - a holds nnz finite values (pairs of doubles for the complex kinds);
//   - kinds 1, 2, -2, 3, 4, -4, 6 store every diagonal entry; kinds 2, -2, 4, -4, 6 store the
//     upper triangle only (the first column of row i is at least i);
//   - nrhs right-hand sides of n entries are stored one after the other.
// The solver itself never calls the checker. Each defect gives a positive code and one
// message, composed in GLOBALerrmsg and printed on standard error; the statistics go to
// standard output. The checker never changes the caller's arrays and never reads beyond
// the sizes the caller's own ia and n describe.
#pragma once

#include <cstdint>

namespace vdx::driver {

// Result codes of the checker (0: no defect found).
enum CheckerCode : int {
  checker_ok = 0,
  checker_bad_argument = 10,       // kind not handled, missing array, n below 1
  checker_bad_row_pointer = 100,   // a row pointer below 1, or row pointers decreasing
  checker_column_range = 101,      // a column index outside 1..n
  checker_column_order = 200,      // columns of a row not strictly increasing
  checker_missing_diagonal = 201,  // a row without its diagonal entry (also an empty row)
  checker_lower_entry = 202,       // an entry below the diagonal for the upper-triangle kinds
  checker_nan_value = 300,         // a NaN value
  checker_inf_value = 301,         // an infinite value
};

// The last failure message of the checker (always NUL-terminated, truncated to the buffer).
constexpr int checker_message_capacity = 1024;
extern char GLOBALerrmsg[checker_message_capacity];

// The structural part shared by the real and the complex matrix check: pointers present,
// n >= 1, row pointers, column range, column order, diagonal entries, upper triangle. On a
// failure it composes the message in GLOBALerrmsg (without printing it) and returns the code.
// Reads ia(1..n+1) and ja(1..nnz) only, and ja only after ia has been found monotone.
int check_structural(int mtype, int n, const int* ia, const int* ja);

// Prints the kind name, the dimension, the number of entries and, when nnz > 0, the range of
// the magnitudes of the values on standard output.
void print_matrix_stats(int mtype, int n, int nnz, double max, double min);

}  // namespace vdx::driver

// Bodies with plain arguments; the exported by-address forms forward to them. `a` and `b`
// hold one double per value for the real checker and one pair of doubles per value for the
// complex (_z) checker. `error` receives the code; with a null `error` nothing is checked.
extern "C" {
__attribute__((visibility("hidden"))) void vandrix_chkmatrixCC(int mtype, int n, const double* a, const int* ia,
                                                               const int* ja, int* error) noexcept;
__attribute__((visibility("hidden"))) void vandrix_chkmatrix_zCC(int mtype, int n, const double* a, const int* ia,
                                                                 const int* ja, int* error) noexcept;
__attribute__((visibility("hidden"))) void vandrix_chkvecCC(int n, int nrhs, const double* b, int* error) noexcept;
__attribute__((visibility("hidden"))) void vandrix_chkvec_zCC(int n, int nrhs, const double* b, int* error) noexcept;
__attribute__((visibility("hidden"))) void vandrix_printstatsCC(int mtype, int n, const double* a, const int* ia,
                                                                const int* ja, int nrhs, const double* b,
                                                                int* error) noexcept;
__attribute__((visibility("hidden"))) void vandrix_printstats_zCC(int mtype, int n, const double* a, const int* ia,
                                                                  const int* ja, int nrhs, const double* b,
                                                                  int* error) noexcept;
}
