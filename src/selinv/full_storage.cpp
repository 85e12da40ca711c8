/*
 * Expands a symmetric matrix from its 1-based upper triangle to both triangles within the caller's
 * arrays. The input check must pass first, because the expansion indexes through ia without
 * testing it. The expansion wraps copies of the arrays in a record, expands a second record made
 * from it, and only then writes the result back with 1-based indices. The named entry point runs
 * both steps in that order and drops their codes, so its caller sees a refusal only as unchanged
 * arrays.
 */
#include "selinv/full_storage.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "core/lean_smat.h"

namespace vdx::selinv {

int check_full_storage_input(int n, const int* ia, const int* ja) noexcept {
  if (n < 1 || !ia || !ja) return full_storage_row_empty;
  for (int i = 0; i < n; ++i) {
    if (ia[i + 1] <= ia[i]) return full_storage_row_empty;
    if (ja[ia[i] - 1] != i + 1) return full_storage_diagonal_not_first;
  }
  const std::int64_t nnz = static_cast<std::int64_t>(ia[n]) - 1;
  // The diagonal is not mirrored, hence the - n: 5 entries in 3 rows become 7. The product is
  // formed in 64 bits so the comparison itself cannot overflow.
  if (2 * nnz - n > 0x7fffffffLL) return full_storage_too_large;
  return 0;
}

namespace {

// Frees a record on every path.
struct RecordGuard {
  // Stays null until a record is assigned, so an exception before that frees nothing.
  MORKVAND_smat* p = nullptr;
  ~RecordGuard() {
    if (p) MORKVAND_smat_free(p);
  }
};

}  // namespace

int expand_to_full_storage(int n, int* ia, int* ja, double* a, bool complex) noexcept {
  try {
    const std::size_t nnz = static_cast<std::size_t>(ia[n] - 1);
    const std::size_t width = complex ? 2 : 1;
    // The record wraps copies: wrapping converts the indices to 0-based in place, and the
    // caller's arrays are written only once the result is complete.
    std::vector<std::int32_t> ia0(ia, ia + n + 1), ja0(ja, ja + nnz);
    std::vector<double> a0(a, a + width * nnz);
    RecordGuard wrapped, full;
    wrapped.p = complex ? MORKVAND_smat_new_from_cpx(static_cast<std::uint32_t>(n), n, ia0.data(), ja0.data(),
                                                     a0.data(), 1, 1, 1)
                        : MORKVAND_smat_new_from(static_cast<std::uint32_t>(n), n, ia0.data(), ja0.data(), a0.data(),
                                                 1, 1);
    full.p = complex ? smat_copy_cpx(wrapped.p) : MORKVAND_smat_copy(wrapped.p);
    if (complex)
      smat_to_full_structure_cpx(full.p, 1, nullptr);
    else
      MORKVAND_smat_to_full_structure(full.p, 1, nullptr);
    MORKVAND_smat* f = full.p;
    const std::size_t total = f->nnz;
    for (std::size_t k = 0; k < total; ++k) ja[k] = f->ja[k] + 1;
    std::memcpy(a, f->a, width * total * sizeof(double));
    for (int i = 0; i <= n; ++i) ia[i] = f->ia[i] + 1;
    return 0;
  } catch (const std::exception&) {
    return full_storage_out_of_memory;
  }
}

}  // namespace vdx::selinv

void symcsr_to_fullcsr_(const int* n, int* ia, int* ja, double* a, const int* code) {
  if (!n || vdx::selinv::check_full_storage_input(*n, ia, ja) != 0) return;
  vdx::selinv::expand_to_full_storage(*n, ia, ja, a, code && *code == 6);
}
