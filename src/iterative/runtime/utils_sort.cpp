// The iterative library's names of the shared sorts (see utils_sort.h).
#include "iterative/runtime/utils_sort.h"

#include "core/lean_types.h"

// Hands each sort to its shared counterpart, working in place on the caller's arrays. For matrix
// rows the two flags are translated on the way: move_values decides whether the value pointer is
// passed at all, and is_complex becomes the number of doubles per entry. The factor-row sorts pass
// is_complex on unchanged.
void qsrec_int(std::int32_t* a, std::int64_t n) noexcept { vdx::core::qsrec_int(a, n); }
void sort_int_array(std::int32_t* a, std::int64_t n) noexcept { vdx::core::sort_int_array(a, n); }
void qsort_int(std::int32_t* a, std::int64_t n) noexcept { vdx::core::sort_int_array(a, n); }

namespace {
// A null result makes the shared sorts reorder the column indices alone, as for a row without
// values.
double* moved_values(double* a, int move_values) noexcept { return move_values ? a : nullptr; }
}  // namespace

void qsrec_row(std::int32_t* ja, double* a, std::int64_t n, int move_values, int is_complex) noexcept {
  vdx::core::qsrec_row_keys(ja, moved_values(a, move_values), n, is_complex ? 2 : 1);
}

void sort_row_entries(std::int32_t* ja, double* a, std::int64_t n, int move_values, int is_complex) noexcept {
  // The quicksort leaves short ranges unordered, so the insertion pass below must run in either
  // case; a row of 12 entries is sorted by that pass alone.
  if (n >= vdx::core::kSortCutoff) qsrec_row(ja, a, n, move_values, is_complex);
  sort_row_entries_insert(ja, a, n, move_values, is_complex);
}

void sort_row_entries_insert(std::int32_t* ja, double* a, std::int64_t n, int move_values, int is_complex) noexcept {
  // With width 2, entry i owns a[2i] and a[2i+1], which must travel together.
  vdx::core::insertion_sort_row_keys(ja, moved_values(a, move_values), n, is_complex ? 2 : 1);
}

void split_factor_row_by_abs_value(std::int32_t* idx, double* val, std::int64_t n, std::int64_t k,
                                   int is_complex) noexcept {
  vdx::core::split_factor_row_by_abs_value(idx, val, n, k, is_complex);
}

void qssplit_row_by_largest_abs_value(std::int32_t* idx, double* val, std::int64_t n, std::int64_t k,
                                      int is_complex) noexcept {
  vdx::core::qssplit_row_by_largest_abs_value(idx, val, n, k, is_complex);
}

// The unnamed fourth argument is k: the whole row is sorted whatever its value.
void sort_factor_row_by_abs_value(std::int32_t* idx, double* val, std::int64_t n, std::int64_t,
                                  int is_complex) noexcept {
  vdx::core::sort_factor_row_by_abs_value(idx, val, n, is_complex);
}

void qsrec_row_by_largest_abs_value(std::int32_t* idx, double* val, std::int64_t n, int is_complex) noexcept {
  vdx::core::qsrec_row_by_largest_abs_value(idx, val, n, is_complex);
}
