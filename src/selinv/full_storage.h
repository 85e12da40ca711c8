// Full storage of a symmetric matrix given by its upper triangle: the caller's ia, ja and a
// rewritten in place with both triangles, through the lean CSR record of core/lean_smat.h.
//
// Input (1-based): n rows, every row non-empty with its diagonal first and increasing columns,
// nnz = ia(n+1) - 1 entries. Output: 2 nnz - n entries; row r holds first the mirrored
// entries (r, q) of the rows q < r that store column r, in increasing q, then its own entries
// in their former order. A mirrored value is the source's value unchanged (complex values are
// not conjugated). ja and a must have room for 2 nnz - n entries.
#pragma once

#include <cstdint>

namespace vdx::selinv {

// 0 when the arrays satisfy the input description and the result fits 32-bit counts;
// otherwise one of the codes below. Reads ia(1..n+1) and ja(1..nnz) only.
int check_full_storage_input(int n, const int* ia, const int* ja) noexcept;

inline constexpr int full_storage_row_empty = 1;
inline constexpr int full_storage_diagonal_not_first = 2;
inline constexpr int full_storage_too_large = 3;
inline constexpr int full_storage_out_of_memory = 4;

// The expansion. complex: a holds pairs of doubles. Returns 0, or full_storage_out_of_memory
// with the caller's arrays unchanged (every array is made before the caller's are written).
// The input must have passed check_full_storage_input.
int expand_to_full_storage(int n, int* ia, int* ja, double* a, bool complex) noexcept;

}  // namespace vdx::selinv

// The named form: code -2 for real values, 6 for complex values.
void symcsr_to_fullcsr_(const int* n, int* ia, int* ja, double* a, const int* code);
