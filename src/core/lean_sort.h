// The integer sort of the solver core and the iterative library: keys ascending (with the
// values of a CSR row along) and the rows of an incomplete factor by decreasing magnitude.
#pragma once

#include <cstdint>

namespace vdx::core {

// Sorting. The partial quicksorts leave ranges of at most 40 elements to one insertion pass
// over the whole array (they do nothing below 40 elements). The larger part of a split is
// deferred on an explicit stack and the smaller one processed first, so the stack depth
// stays below log2(n) and never overflows.
inline constexpr std::int64_t kSortCutoff = 40;

void qsrec_int(std::int32_t* a, std::int64_t n) noexcept;
void insertion_sort_int(std::int32_t* a, std::int64_t n) noexcept;
void sort_int_array(std::int32_t* a, std::int64_t n) noexcept;  // complete: qsrec_int + insertion
// One row of a CSR matrix: column keys with `width` doubles of value per entry (1 real,
// 2 complex; values may be null, then only the keys move). Keys must be distinct for the
// quicksort to be meaningful; the insertion pass is stable.
void qsrec_row_keys(std::int32_t* keys, double* values, std::int64_t n, int width) noexcept;
void insertion_sort_row_keys(std::int32_t* keys, double* values, std::int64_t n, int width) noexcept;

// Rows of an incomplete factor by decreasing magnitude: n indices idx with their values
// (one double each, or interleaved pairs when is_complex; magnitude |x| or sqrt(re^2 + im^2)).
// Indices and values always move together.
//
// Brings the entries of largest magnitude to the front: n <= 15 sorts the whole row by
// insertion (equal magnitudes keep their order, k is not used); a longer row goes to the
// selection below.
void split_factor_row_by_abs_value(std::int32_t* idx, double* val, std::int64_t n, std::int64_t k,
                                   int is_complex) noexcept;
// Selection that stops early: partitions around a median of three, larger magnitudes first,
// and goes on only into the part holding position k while that part has more than 3
// entries and k is strictly inside it. Afterwards every entry before the last range lo..hi
// is at least as large as the range, every entry after it at most as large.
void qssplit_row_by_largest_abs_value(std::int32_t* idx, double* val, std::int64_t n, std::int64_t k,
                                      int is_complex) noexcept;
// Complete sort by decreasing magnitude: the partial quicksort below, then an insertion pass.
void sort_factor_row_by_abs_value(std::int32_t* idx, double* val, std::int64_t n, int is_complex) noexcept;
// The partial quicksort of the integer sort with the order reversed and magnitudes as keys.
void qsrec_row_by_largest_abs_value(std::int32_t* idx, double* val, std::int64_t n, int is_complex) noexcept;

// The largest number of ranges the explicit stack of the last partial quicksort on the
// calling thread held at once (0 when it split nothing); at most log2(n).
int sort_stack_high_water() noexcept;

}  // namespace vdx::core

// The solver core's name: ascending sort of n int32 values.
inline void MORKVAND_qsort_int(std::int32_t* a, std::int64_t n) noexcept { vdx::core::sort_int_array(a, n); }
