// Sorting routines of the iterative library: int arrays, the rows of a sparse matrix by
// column index (values moved along), and the rows of an incomplete factor by decreasing
// magnitude. All work in place, allocate nothing and use an explicit stack instead of
// recursion. The partial quicksorts stop at ranges of at most 40 entries, which one final
// insertion pass over the whole range finishes; the larger part of every split waits on
// the stack while the smaller one is processed, so the stack stays below log2 n.
//
// The algorithms are the ones of the shared typed records (core/lean_types.h); these are
// the iterative library's names for them.
#pragma once

#include <cstdint>

// Partial quicksort, ascending: every range of at most 40 entries holds exactly its values.
void qsrec_int(std::int32_t* a, std::int64_t n) noexcept;
// Complete ascending sort: qsrec_int, then one insertion pass.
void sort_int_array(std::int32_t* a, std::int64_t n) noexcept;
void qsort_int(std::int32_t* a, std::int64_t n) noexcept;  // the same as sort_int_array

// One matrix row: n column indices ja with their values a (one double each, or pairs when
// is_complex); the values move only when move_values is nonzero and a is given.
// Partial quicksort by column index.
void qsrec_row(std::int32_t* ja, double* a, std::int64_t n, int move_values, int is_complex) noexcept;
// Complete ascending sort of the row: qsrec_row for 40 entries or more, then the insertion
// pass (stable).
void sort_row_entries(std::int32_t* ja, double* a, std::int64_t n, int move_values, int is_complex) noexcept;
// Insertion pass alone.
void sort_row_entries_insert(std::int32_t* ja, double* a, std::int64_t n, int move_values, int is_complex) noexcept;

// Row i of a CSR matrix record (fields m, ia, ja, a, is_complex), by ascending column.
template <class Matrix>
void sort_row_qs(Matrix* A, std::uint32_t i, int move_values) noexcept {
  const std::int64_t first = A->ia[i];
  const int width = A->is_complex ? 2 : 1;
  sort_row_entries(A->ja + first, A->a ? A->a + first * width : nullptr, A->ia[i + 1] - first, move_values,
                   A->is_complex);
}
template <class Matrix>
void sort_row_insert(Matrix* A, std::uint32_t i, int move_values) noexcept {
  const std::int64_t first = A->ia[i];
  const int width = A->is_complex ? 2 : 1;
  sort_row_entries_insert(A->ja + first, A->a ? A->a + first * width : nullptr, A->ia[i + 1] - first,
                          move_values, A->is_complex);
}

// Factor rows: n indices idx with values val (one double each, or interleaved pairs when
// is_complex); magnitude |x| or sqrt(re^2 + im^2); indices and values move together.
// The k entries of largest magnitude to the front: a row of at most 15 entries is sorted by
// insertion (equal magnitudes keep their order), a longer one goes to the selection.
void split_factor_row_by_abs_value(std::int32_t* idx, double* val, std::int64_t n, std::int64_t k,
                                   int is_complex) noexcept;
void qssplit_row_by_largest_abs_value(std::int32_t* idx, double* val, std::int64_t n, std::int64_t k,
                                      int is_complex) noexcept;
// Complete sort by decreasing magnitude (k is not used).
void sort_factor_row_by_abs_value(std::int32_t* idx, double* val, std::int64_t n, std::int64_t k,
                                  int is_complex) noexcept;
void qsrec_row_by_largest_abs_value(std::int32_t* idx, double* val, std::int64_t n, int is_complex) noexcept;
