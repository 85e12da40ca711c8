// The smat record: constructors, copies, index base, checks, column index, printers and the
// matrix-vector products (see smat.h).
#include "iterative/linalg/smat.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "iterative/linalg/smat_internal.h"

namespace core = vdx::core;
using namespace vdx::mork::smat_detail;

namespace vdx::mork::smat_detail {

// Builds, copies, checks, prints and multiplies sparse matrices stored by rows, where row i takes
// positions ia[i] to ia[i + 1] - 1 of ja and a. Construction goes in layers: a zeroed record with
// its operator header, then ia, then ja, then the values, each layer freeing the earlier ones if
// it fails. Offsets are signed 32-bit numbers, so 64-bit entry counts from the structural
// algorithms are refused above 2^31 - 1 before they are narrowed. The products check their
// operands, ask for the run's twin and hand both to kernels for real or complex values.
std::uint32_t checked_count(std::int64_t count, const char* routine) {
  if (count < 0 || count > std::numeric_limits<std::int32_t>::max()) {
    _mork_print_error_msg("%s: %lld entries do not fit the matrix.", routine, static_cast<long long>(count));
    memory_failure("ERROR during memory allocation!");
  }
  return static_cast<std::uint32_t>(count);
}

// Does not return, so a caller holding raw storage has to free it first, as Lmat_new_nnz_with does
// before its second call.
[[noreturn]] void memory_failure(const char* message) {
  _mork_print_stat_msg("%s", message);
  print_trace();
  throw Failure(FailureKind::memory, kStatusMemory, message);
}

}  // namespace vdx::mork::smat_detail

namespace {

vec* gemv_op(void* data, const vec* x, vec* y, double alpha, double beta) {
  return smat_gemv(static_cast<const smat*>(data), x, y, alpha, beta);
}
vec* gemv_trans_op(void* data, const vec* x, vec* y, double alpha, double beta) {
  return smat_gemv_trans(static_cast<const smat*>(data), x, y, alpha, beta);
}

// data points back at the record, and the two callbacks above cast it to smat again. Code that
// copies a header from another matrix must reset data, or the copy's products would run on the
// source.
void init_header(smat* A) noexcept {
  A->linop.tag = kLinopTag;
  A->linop.m = static_cast<std::int32_t>(A->m);
  A->linop.n = static_cast<std::int32_t>(A->n);
  A->linop.data = A;
  A->linop.name = "new_mat";
  A->linop.gemv = gemv_op;
  A->linop.gemv_trans = gemv_trans_op;
}

// A zeroed record of the given type with its header; no arrays.
smat* new_record(std::uint32_t m, std::uint32_t n, int type) {
  VANDRIX_MORK_CHECK(type == 0 || type == 1 || type == 2 || type == 3);
  // Strictly below 2^31 - 1, so that m + 1, the length of ia, still fits a signed 32-bit number.
  VANDRIX_MORK_CHECK(m < static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()));
  VANDRIX_MORK_CHECK(n < static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max()));
  auto* A = static_cast<smat*>(_mork_calloc(1, sizeof(smat)));
  A->m = m;
  A->n = n;
  // Clearing bit 1 leaves the symmetry bit: types 1 and 3 are symmetric, 2 and 3 complex. Type 2
  // gives 2 & ~2 = 0, so it is general.
  A->sym = (type & ~2) != 0 ? 1 : 0;
  A->is_complex = type > 1 ? 1 : 0;
  init_header(A);
  return A;
}

// Doubles to allocate for nnz values. The extra one keeps the request above zero for an empty
// matrix; 3 complex entries ask for 7.
std::size_t value_room(std::uint32_t nnz, bool is_complex) noexcept {
  return is_complex ? 2 * std::size_t{nnz} + 1 : std::size_t{nnz} + 1;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The record's traits for the shared structural algorithms.
smat* core::csr::CsrTraits<smat>::make(std::int64_t m, std::int64_t n, std::int64_t nnz, int sym, bool with_values,
                                       int is_complex) {
  const std::uint32_t count = checked_count(nnz, "smat");
  const int type = type_of(is_complex != 0, sym != 0);
  smat* A = with_values ? smat_new_nnz(static_cast<std::uint32_t>(m), static_cast<std::uint32_t>(n), count, type)
                        : smat_new_nnz_struct(static_cast<std::uint32_t>(m), static_cast<std::uint32_t>(n), count, type);
  return A;
}

void core::csr::CsrTraits<smat>::destroy(smat* A) noexcept {
  _mork_free(A->ia);
  _mork_free(A->ja);
  _mork_free(A->a);
  _mork_free(A);
}

// w is the number of doubles per value, 2 for complex. A matrix without values stays without. nnz
// is set last, so when growth throws, the record keeps the old count, which both arrays still
// hold.
void core::csr::CsrTraits<smat>::resize(smat* A, std::int64_t nnz, int w) {
  const std::uint32_t count = checked_count(nnz, "smat_realloc");
  A->ja = static_cast<std::int32_t*>(_mork_realloc(A->ja, std::size_t{count} + 1, sizeof(std::int32_t)));
  if (A->a) A->a = static_cast<double*>(_mork_realloc(A->a, value_room(count, w == 2), sizeof(double)));
  A->nnz = count;
}

void core::csr::CsrTraits<smat>::fail(const char* condition, const char* routine) {
  vdx::mork::check_failed(condition, routine, "smat", 0);
}

// ---------------------------------------------------------------------------------------
// Constructors.
smat* smat_new(std::uint32_t m, std::uint32_t n, int type) {
  smat* A = new_record(m, n, type);
  try {
    // Zeroed offsets make the new matrix a valid one with m empty rows.
    A->ia = static_cast<std::int32_t*>(_mork_calloc(std::size_t{m} + 1, sizeof(std::int32_t)));
  } catch (...) {
    _mork_free(A);
    throw;
  }
  return A;
}

smat* smat_new_cpx(std::uint32_t m, std::uint32_t n, int sym) { return smat_new(m, n, sym ? 3 : 2); }

// nnz is recorded as the room in ja while ia is still all zero; the caller fills both, and until
// then the rows read as empty.
smat* smat_new_nnz_struct(std::uint32_t m, std::uint32_t n, std::uint32_t nnz, int type) {
  Owned g(smat_new(m, n, type));
  g.A->ja = static_cast<std::int32_t*>(_mork_malloc(std::size_t{nnz} + 1, sizeof(std::int32_t)));
  g.A->nnz = nnz;
  return g.release();
}

smat* smat_new_nnz(std::uint32_t m, std::uint32_t n, std::uint32_t nnz, int type) {
  Owned g(smat_new_nnz_struct(m, n, nnz, type));
  g.A->a = static_cast<double*>(_mork_malloc(value_room(nnz, g.A->is_complex), sizeof(double)));
  return g.release();
}

namespace {

// The C library reports failure with null instead of an exception, which the loop of
// Lmat_new_nnz_with needs to step down to a smaller size.
void* system_allocate(std::size_t bytes) { return std::malloc(bytes); }
void* system_reallocate(void* p, std::size_t bytes) { return std::realloc(p, bytes); }
void system_release(void* p) { std::free(p); }

}  // namespace

smat* Lmat_new_nnz(std::uint32_t m, std::uint32_t n, std::uint32_t nnz, int type) {
  static const LmatAllocator system{system_allocate, system_reallocate, system_release};
  return Lmat_new_nnz_with(m, n, nnz, type, system);
}

// Tries room for 15 times nnz entries, then 14 times and so on down to 1, and takes the first
// factor for which both arrays are granted. With nnz = 1000 and 12 the first factor to succeed,
// the matrix ends with room for 11000 entries, as one nnz is given back; factors 2 and 1 keep all
// they got.
smat* Lmat_new_nnz_with(std::uint32_t m, std::uint32_t n, std::uint32_t nnz, int type, const LmatAllocator& alloc) {
  const bool is_complex = type > 1;
  const std::size_t per_value = is_complex ? 2 : 1;
  for (std::int64_t f = 15; f >= 1; --f) {
    const std::int64_t cap = f * static_cast<std::int64_t>(nnz);
    std::int32_t* ja = nullptr;
    double* a = nullptr;
    // One below the largest 32-bit value, because cap + 1 slots are requested. A factor above the
    // limit counts as a failed try: with nnz = 200000000, factors 15 to 11 are passed over and 10
    // is the first to ask for memory.
    if (cap <= std::numeric_limits<std::int32_t>::max() - 1) {
      ja = static_cast<std::int32_t*>(alloc.allocate((static_cast<std::size_t>(cap) + 1) * sizeof(std::int32_t)));
      if (ja)
        a = static_cast<double*>(alloc.allocate(per_value * (static_cast<std::size_t>(cap) + 1) * sizeof(double)));
    }
    if (!ja || !a) {
      VANDRIX_SMAT_DEBUG("smat", "Trying to allocate matrix with fill-in of %d ... failed\n", static_cast<int>(f));
      // a is null whenever this branch runs, since it is requested only once ja is held; so ja
      // alone may need releasing.
      if (ja) alloc.release(ja);
      continue;
    }
    VANDRIX_SMAT_DEBUG("smat", "Trying to allocate matrix with fill-in of %d ... success\n", static_cast<int>(f));
    VANDRIX_SMAT_DEBUG("smat", "Re-allocate matrix with fill-in of %d ... \n", static_cast<int>(f));
    smat* A = nullptr;
    try {
      A = smat_new(m, n, type);
    } catch (...) {
      // No record holds the arrays yet, so smat_free could not reach them.
      alloc.release(ja);
      alloc.release(a);
      throw;
    }
    A->ja = ja;
    A->a = a;
    A->nnz = static_cast<std::uint32_t>(cap);
    if (f > 2) {
      // Leave one nnz of margin to the system.
      const std::int64_t kept = (f - 1) * static_cast<std::int64_t>(nnz);
      VANDRIX_SMAT_DEBUG("smat", "Re-allocate matrix with final fill-in of %d ... \n", static_cast<int>(f - 1));
      auto* ja2 = static_cast<std::int32_t*>(
          alloc.reallocate(A->ja, (static_cast<std::size_t>(kept) + 1) * sizeof(std::int32_t)));
      // Each new pointer is stored at once, since a successful reallocation ends the old block.
      // After a failed one the old block is still valid, and the record still points to it for
      // smat_free.
      if (ja2) A->ja = ja2;
      double* a2 = ja2 ? static_cast<double*>(alloc.reallocate(
                             A->a, per_value * (static_cast<std::size_t>(kept) + 1) * sizeof(double)))
                       : nullptr;
      if (a2) A->a = a2;
      if (!ja2 || !a2) {
        VANDRIX_SMAT_DEBUG("smat", "Trying to reallocate matrix will fill-in of %d ... failed\n",
                           static_cast<int>(f - 1));
        smat_free(A);
        memory_failure("ERROR during memory RE-allocation!");
      }
      A->nnz = static_cast<std::uint32_t>(kept);
    }
    return A;
  }
  memory_failure("ERROR during memory allocation!");
}

// Takes over the caller's arrays without copying them, so smat_free later frees them with the
// matrix, and base 1 input is shifted in place. The entry count comes from the last offset: ia[m]
// = 8 in base 1 means 7 entries.
smat* smat_new_from(std::uint32_t m, std::uint32_t n, std::int32_t* ia, std::int32_t* ja, double* a, int type,
                    int base_index) {
  VANDRIX_MORK_CHECK(base_index == 0 || base_index == 1);
  VANDRIX_MORK_CHECK(ia != NULL);
  VANDRIX_MORK_CHECK(ia[m] - base_index >= 0);
  smat* A = new_record(m, n, type);
  A->ia = ia;
  A->ja = ja;
  A->a = a;
  A->nnz = static_cast<std::uint32_t>(ia[m] - base_index);
  if (base_index == 1) {
    try {
      smat_to_c_indexing(A);
    } catch (...) {
      // Only the record is freed: the arrays remain the caller's when construction fails.
      _mork_free(A);
      throw;
    }
  }
  return A;
}

smat* smat_new_from_cpx(std::uint32_t m, std::uint32_t n, std::int32_t* ia, std::int32_t* ja, double* a, int sym,
                        int base_index) {
  return smat_new_from(m, n, ia, ja, a, sym ? 3 : 2, base_index);
}

// ---------------------------------------------------------------------------------------
// Copies and storage.
smat* smat_copy(const smat* A) {
  VANDRIX_MORK_CHECK(A != NULL);
  if (!A->a) {
    smat* S = smat_copy_structure(A);
    // The structure copy is made with a real type, so the complex flag has to be restored here.
    S->is_complex = A->is_complex;
    return S;
  }
  Owned g(smat_new_nnz(A->m, A->n, A->nnz, type_of(A)));
  smat* C = g.A;
  std::memcpy(C->ia, A->ia, (std::size_t{A->m} + 1) * sizeof(std::int32_t));
  // An empty matrix may have no ja, and memcpy must not get a null pointer even for zero bytes.
  if (A->nnz) std::memcpy(C->ja, A->ja, std::size_t{A->nnz} * sizeof(std::int32_t));
  if (A->nnz) std::memcpy(C->a, A->a, std::size_t{A->nnz} * width(A) * sizeof(double));
  // The header is copied whole, including a name or callbacks changed on A since it was made, and
  // then data is turned to the copy.
  C->linop = A->linop;
  C->linop.data = C;
  return g.release();
}

smat* smat_copy_structure(const smat* A) {
  VANDRIX_MORK_CHECK(A != NULL);
  Owned g(smat_new_nnz_struct(A->m, A->n, A->nnz, A->sym ? 1 : 0));
  smat* C = g.A;
  std::memcpy(C->ia, A->ia, (std::size_t{A->m} + 1) * sizeof(std::int32_t));
  if (A->nnz) std::memcpy(C->ja, A->ja, std::size_t{A->nnz} * sizeof(std::int32_t));
  C->linop = A->linop;
  C->linop.data = C;
  return g.release();
}

// Real parts sit at even positions: the stored doubles 3, 4, 0, 5 become the values 3 and 0. The
// pattern is kept, so an entry with a zero real part remains as a stored zero.
smat* smat_complex_to_real(const smat* A) {
  VANDRIX_MORK_CHECK(A != NULL && A->is_complex == 1 && A->a != NULL);
  Owned g(smat_new_nnz(A->m, A->n, A->nnz, A->sym ? 1 : 0));
  smat* C = g.A;
  std::memcpy(C->ia, A->ia, (std::size_t{A->m} + 1) * sizeof(std::int32_t));
  if (A->nnz) std::memcpy(C->ja, A->ja, std::size_t{A->nnz} * sizeof(std::int32_t));
  for (std::size_t k = 0; k < A->nnz; ++k) C->a[k] = A->a[2 * k];
  return g.release();
}

// Changes the room for entries and leaves ia alone. Shrinking below ia[m] would let rows reach
// past the arrays, so the caller has to settle the offsets.
void smat_realloc(smat* A, std::uint32_t nnz) {
  VANDRIX_MORK_CHECK(A != NULL);
  if (nnz == 0) {
    // Asks for a minimal size because a reallocation to zero bytes may free the block and return
    // null. Two doubles are enough for one complex value.
    A->ja = static_cast<std::int32_t*>(_mork_realloc(A->ja, 1, sizeof(std::int32_t)));
    A->a = static_cast<double*>(_mork_realloc(A->a, 2, sizeof(double)));
  } else {
    A->ja = static_cast<std::int32_t*>(_mork_realloc(A->ja, nnz, sizeof(std::int32_t)));
    if (A->a) A->a = static_cast<double*>(_mork_realloc(A->a, std::size_t{nnz} * width(A), sizeof(double)));
  }
  A->nnz = nnz;
}

void smat_free(smat* A) {
  if (!A) {
    _mork_print_warn_msg("Trying to free NULL matrix.");
    return;
  }
  core::csr::CsrTraits<smat>::destroy(A);
}

// Offsets go first: once shifted, ia[m] is the entry count and bounds the second loop. ia = {1, 3,
// 4} becomes {0, 2, 3}, and then ja[0] to ja[2] are lowered.
void smat_to_c_indexing(smat* mat) {
  VANDRIX_MORK_CHECK(mat->ia[0] == 1);
  for (std::uint32_t i = 0; i <= mat->m; ++i) --mat->ia[i];
  for (std::int64_t k = 0; k < mat->ia[mat->m]; ++k) --mat->ja[k];
  VANDRIX_MORK_CHECK(static_cast<std::int64_t>(mat->nnz) == mat->ia[mat->m]);
}

// The reverse order of smat_to_c_indexing: columns go first, while ia[m] still equals the entry
// count. With the offsets raised first, the column loop would run one entry too far.
void smat_to_fortran_indexing(smat* mat) {
  VANDRIX_MORK_CHECK(mat != NULL);
  VANDRIX_MORK_CHECK(mat->ia[0] == 0);
  for (std::int64_t k = 0; k < mat->ia[mat->m]; ++k) ++mat->ja[k];
  for (std::uint32_t i = 0; i <= mat->m; ++i) ++mat->ia[i];
  VANDRIX_MORK_CHECK(static_cast<std::int64_t>(mat->nnz) == mat->ia[mat->m] - 1);
}

// ---------------------------------------------------------------------------------------
// Checks.
namespace {

// Rows whose span lies inside the entries: the others are reported by smat_check_ia and
// skipped by the other checks.
bool row_in_range(const smat* A, std::int64_t i) noexcept {
  const std::int64_t b = A->ia[i], e = A->ia[i + 1];
  return b >= 0 && b <= e && e <= static_cast<std::int64_t>(A->nnz);
}

}  // namespace

// Equal offsets fail too, so a matrix with an empty row does not pass: ia = {0, 2, 2, 3} counts
// one bad row. The first bad row is described and the total given once, which keeps the log short
// for a badly damaged matrix.
int smat_check_ia(const smat* A) {
  int ok = 1;
  if (A->ia[0] != 0) {
    _mork_print_error_msg("ia[0] != 0");
    ok = 0;
  }
  std::int64_t bad = 0;
  for (std::uint32_t i = 1; i <= A->m; ++i) {
    if (A->ia[i - 1] >= A->ia[i]) {
      if (bad == 0) _mork_print_warn_msg("ia[%u] (%d) <= ia[%u] (%d)", i, A->ia[i], i - 1, A->ia[i - 1]);
      ++bad;
    }
  }
  if (bad) {
    _mork_print_warn_msg("Matrix has %lld non-increasing rows.", static_cast<long long>(bad));
    ok = 0;
  }
  if (static_cast<std::int64_t>(A->nnz) != A->ia[A->m]) {
    _mork_print_error_msg("Matrix nnz not consistent!");
    ok = 0;
  }
  return ok;
}

int smat_check_ja(const smat* A) {
  if (A->m == 0) return 1;
  std::int64_t order = 0, bounds = 0;
  for (std::int64_t i = 0; i < A->m; ++i) {
    if (!row_in_range(A, i)) continue;
    const std::int64_t e = A->ia[i + 1];
    for (std::int64_t k = A->ia[i]; k < e; ++k) {
      // Columns must increase strictly, so a duplicate is an order error: {1, 3, 3} counts one.
      // The test on k + 1 keeps the comparison inside the row.
      if (k + 1 < e && A->ja[k] >= A->ja[k + 1]) {
        if (order == 0)
          _mork_print_error_msg("ja[%lld] (%d) >= ja[%lld] (%d) in row %lld", static_cast<long long>(k), A->ja[k],
                                static_cast<long long>(k + 1), A->ja[k + 1], static_cast<long long>(i));
        ++order;
      }
      if (A->ja[k] < 0 || static_cast<std::uint32_t>(A->ja[k]) >= A->n) {
        if (bounds == 0)
          _mork_print_error_msg("ja[%lld] out of bounds: %d (>= %u)", static_cast<long long>(k), A->ja[k], A->n);
        ++bounds;
      }
    }
  }
  if (bounds) _mork_print_error_msg("Matrix has %lld out-of-bounds elements.", static_cast<long long>(bounds));
  if (order) _mork_print_error_msg("Matrix has %lld elements in wrong order.", static_cast<long long>(order));
  return bounds == 0 && order == 0 ? 1 : 0;
}

// A stored zero on the diagonal only draws a warning, while a missing diagonal entry fails the
// check. A row whose span is out of range is not read and counts as missing its entry.
int smat_check_diagonal(const smat* A) {
  if (A->m == 0) return 1;
  std::int64_t missing = 0, zero = 0, first_missing = -1, first_zero = -1;
  for (std::int64_t i = 0; i < A->m; ++i) {
    bool found = false;
    if (row_in_range(A, i)) {
      for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) {
        if (A->ja[k] != i) continue;
        found = true;
        if (A->a) {
          const bool is_zero = A->is_complex ? (A->a[2 * k] == 0.0 && A->a[2 * k + 1] == 0.0) : A->a[k] == 0.0;
          if (is_zero) {
            if (zero == 0) first_zero = i;
            ++zero;
          }
        }
      }
    }
    if (!found) {
      if (missing == 0) first_missing = i;
      ++missing;
    }
  }
  if (zero)
    _mork_print_warn_msg("Matrix has %lld zero diagonal elements (first: %lld).", static_cast<long long>(zero),
                         static_cast<long long>(first_zero));
  if (missing) {
    _mork_print_error_msg("Matrix has %lld missing diagonal elements (first: %lld).", static_cast<long long>(missing),
                          static_cast<long long>(first_missing));
    return 0;
  }
  return 1;
}

// General storage passes unread. Symmetric storage holds each pair once, in the upper triangle, so
// an entry (2, 0) fails where (0, 2) would pass.
int smat_check_structural_symmetry(const smat* A) {
  if (!A->sym) return 1;
  std::int64_t lower = 0;
  for (std::int64_t i = 0; i < A->m; ++i) {
    if (!row_in_range(A, i)) continue;
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k)
      if (A->ja[k] < i) {
        if (lower == 0)
          _mork_print_error_msg("Symmetric matrix has element (%lld, %d) in lower part.", static_cast<long long>(i),
                                A->ja[k]);
        ++lower;
      }
  }
  if (lower) {
    _mork_print_error_msg("Symmetric matrix has %lld elements in lower part.", static_cast<long long>(lower));
    return 0;
  }
  return 1;
}

// Compares no values: it is the structural check under a second name.
int smat_check_symmetry(const smat* A) { return smat_check_structural_symmetry(A); }

int smat_is_consistent(const smat* A) {
  VANDRIX_SMAT_DEBUG("smat", "Checking consistency of matrix...\n");
  VANDRIX_SMAT_DEBUG("smat", "Dimension: %u\n", A->n);
  VANDRIX_SMAT_DEBUG("smat", "Nonzeros: %u\n", A->nnz);
  // Each check runs on its own before the results are joined; chaining the calls with && would
  // stop at the first failure and lose the messages of the later ones.
  const int ia_ok = smat_check_ia(A);
  const int ja_ok = smat_check_ja(A);
  int ok = ia_ok && ja_ok;
  if (A->sym) {
    const int lower_ok = smat_check_structural_symmetry(A);
    const int diag_ok = smat_check_diagonal(A);
    ok = ok && lower_ok && diag_ok;
  }
  return ok ? 1 : 0;
}

int smat_is_mps_consistent(const smat* A) {
  VANDRIX_SMAT_DEBUG("smat", "Checking MPS consistency of matrix...\n");
  VANDRIX_SMAT_DEBUG("smat", "Dimension: %u\n", A->n);
  VANDRIX_SMAT_DEBUG("smat", "Nonzeros: %u\n", A->nnz);
  const int ia_ok = smat_check_ia(A);
  const int ja_ok = smat_check_ja(A);
  int values_ok = 1;
  if (A->a) {
    for (std::int64_t i = 0; i < A->m; ++i) {
      if (!row_in_range(A, i)) continue;
      for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) {
        const double v = A->a[k];
        const double mod = std::fabs(v);
        // The diagonal must have a magnitude from 0.998 to 1.001, the other entries at most 1.001.
        // A value of 0.95 therefore fails on the diagonal and passes elsewhere.
        const bool bad = A->ja[k] == i ? (mod > 1.001 || mod < 0.998) : mod > 1.001;
        if (bad) {
          _mork_print_stat_msg("MPS consistency failed for index (%lld, %d, %e) of matrix...",
                               static_cast<long long>(i), A->ja[k], v);
          values_ok = 0;
        }
      }
    }
  }
  return ia_ok && ja_ok && values_ok ? 1 : 0;
}

// ---------------------------------------------------------------------------------------
// Column index.
smat_col_index* smat_col_index_new(smat* A) {
  VANDRIX_MORK_CHECK(A != NULL);
  VANDRIX_MORK_CHECK(A->m == A->n);
  // Comes before the first allocation, so a refusal here has nothing to free.
  core::csr::check_columns(A, "smat_col_index_new");
  auto* ci = static_cast<smat_col_index*>(_mork_calloc(1, sizeof(smat_col_index)));
  // Every stored slot must be an entry.
  const bool filled = static_cast<std::int64_t>(A->nnz) == A->ia[A->m];
  try {
    // The index refers to A and does not own it: A must outlive the index, and smat_col_index_free
    // leaves it alone.
    ci->A = A;
    ci->col_start = static_cast<std::int32_t*>(_mork_calloc(std::size_t{A->m} + 1, sizeof(std::int32_t)));
    ci->row = static_cast<std::int32_t*>(_mork_malloc(std::size_t{A->nnz} + 1, sizeof(std::int32_t)));
    ci->pos = static_cast<std::int32_t*>(_mork_malloc(std::size_t{A->nnz} + 1, sizeof(std::int32_t)));
    // The fill takes work storage of its own, which may be refused too.
    if (filled) core::csr::fill_col_index(A, A->m, ci->col_start, ci->row, ci->pos);
  } catch (...) {
    // The record started zeroed, so arrays not made yet are null here rather than undefined.
    smat_col_index_free(ci);
    throw;
  }
  // Stands outside the try block so that the index is freed once here and not again by the
  // handler. Spare room is enough to get here: nnz = 10 with ia[m] = 8 is refused.
  if (!filled) {
    smat_col_index_free(ci);
    vdx::mork::check_failed("A->nnz == ci->col_start[A->m]", "smat_col_index_new", __FILE__, __LINE__);
  }
  return ci;
}

void smat_col_index_free(smat_col_index* ci) {
  if (!ci) return;
  _mork_free(ci->col_start);
  _mork_free(ci->row);
  _mork_free(ci->pos);
  _mork_free(ci);
}

// ---------------------------------------------------------------------------------------
// Printers.
namespace {

constexpr double kAbsentMarker = 2.2250738585072014e-308;

void print_picture(const smat* A) {
  for (std::int64_t i = 0; i < A->m; ++i) {
    for (std::int64_t j = 0; j < A->n; ++j) {
      std::int64_t r = i, c = j;
      // Symmetric storage lacks the lower half, so place (3, 1) is looked up as (1, 3).
      if (A->sym && j < i) std::swap(r, c);
      std::int64_t found = -1;
      if (r < A->m)
        for (std::int64_t k = A->ia[r]; k < A->ia[r + 1] && A->ja[k] <= c; ++k)
          if (A->ja[k] == c) found = k;
      // A dot marks an absent place, a star a stored one in a matrix without values.
      if (found < 0 || !A->a) {
        std::fputs(found < 0 ? "  .    " : "  *    ", stdout);
        continue;
      }
      const double re = A->is_complex ? A->a[2 * found] : A->a[found];
      const double im = A->is_complex ? A->a[2 * found + 1] : 0.0;
      // Has to precede the zero test: the marker is smaller than 1e-16 and would otherwise print
      // as 0.
      if (A->is_complex && re == kAbsentMarker && im == kAbsentMarker) {
        std::fputs("  .    ", stdout);
      } else if (std::fabs(static_cast<float>(re)) < 1e-16) {
        std::fputs("  0    ", stdout);
      } else {
        std::printf("% 6.2f ", re);
        std::printf("% 6.2f ", im);
      }
    }
    std::fputs("\n", stdout);
  }
  std::fputs("\n", stdout);
}

template <class T>
void print_array(const char* head, const T* v, std::int64_t count, const char* first_format,
                 const char* next_format) {
  std::fputs(head, stdout);
  // Up to 40 values print in full. Of 100 values, 0-19 and 80-99 are shown with dots between; 3
  // values split into one from the first loop and two from the second.
  const std::int64_t k = std::min<std::int64_t>(count, 40);
  const std::int64_t front = k / 2;
  bool first = true;
  auto one = [&](std::int64_t i) {
    // A flag and not the index picks the format without a comma: with a single value, front is 0
    // and the second loop prints first.
    std::printf(first ? first_format : next_format, v[i]);
    first = false;
  };
  for (std::int64_t i = 0; i < front; ++i) one(i);
  if (count > 40) std::fputs(", ...", stdout);
  for (std::int64_t i = count - (k - front); i < count; ++i) one(i);
  std::fputs(" }\n", stdout);
}

}  // namespace

void smat_print(const smat* A) {
  if (A->n > 40) return;
  print_picture(A);
}

void smat_print_named(const smat* A, const char* name) {
  std::printf("Matrix %s (%ux%u):\n", name ? name : "", A->m, A->n);
  if (A->n <= 40) print_picture(A);
}

void smat_print_structure(const smat* A) {
  if (A->m > 90) return;
  for (std::int64_t i = 0; i < A->m; ++i) {
    // k only moves forward along with j, so one pass over the row serves the whole line, given
    // increasing columns. Symmetric storage shows just the stored half here, unlike in
    // print_picture.
    std::int64_t k = A->ia[i];
    for (std::int64_t j = 0; j < A->n; ++j) {
      while (k < A->ia[i + 1] && A->ja[k] < j) ++k;
      std::fputs(k < A->ia[i + 1] && A->ja[k] == j ? "[]" : " .", stdout);
    }
    std::fputs("\n", stdout);
  }
  std::fputs("\n", stdout);
}

void smat_print_raw(const smat* A) {
  std::printf("*A     = { %u, %u, %u, %s };\n", A->m, A->n, A->nnz, A->sym ? "symmetric" : "non-symmetric");
  if (A->ia) print_array("*A->ia = { ", A->ia, std::int64_t{A->m} + 1, "%d", ", %d");
  if (A->ja) print_array("*A->ja = { ", A->ja, A->nnz, "%d", ", %d");
  if (A->a) print_array("*A->a = { ", A->a, A->nnz, "%e", ", %e");
  std::fputs("\n", stdout);
}

// ---------------------------------------------------------------------------------------
// Products.
namespace {

// The operands of a product y := op(A) x; a null y (a result still to be made) passes, so that
// the products check everything before they make one and a refusal loses nothing.
void check_operands(const smat* A, const vec* x, const vec* y) {
  VANDRIX_MORK_CHECK(A != NULL);
  VANDRIX_MORK_CHECK(A->a != NULL);
  VANDRIX_MORK_CHECK(x != NULL);
  VANDRIX_MORK_CHECK(x->is_complex == A->is_complex);
  if (!y) return;
  VANDRIX_MORK_CHECK(y->is_complex == A->is_complex);
  // The kernels write y while x is still being read, so one array for both would feed results back
  // into the product.
  VANDRIX_MORK_CHECK(y->v != x->v);
}

// The specialisations view the same stored doubles as real numbers or as interleaved complex ones,
// which lets one template serve both products.
template <class S>
const S* values_of(const smat* A);
template <>
const double* values_of<double>(const smat* A) {
  return A->a;
}
template <>
const std::complex<double>* values_of<std::complex<double>>(const smat* A) {
  return as_complex(A->a);
}
template <class S>
S* entries_of(vec* v);
template <>
double* entries_of<double>(vec* v) {
  return v->v;
}
template <>
std::complex<double>* entries_of<std::complex<double>>(vec* v) {
  return as_complex(v->v);
}

template <class S>
void gemv_of(const smat* A, const vec* x, vec* y, double alpha, double beta) {
  const S* a = values_of<S>(A);
  // entries_of takes a mutable vector; the cast is for that alone, and x is only read.
  const S* xs = entries_of<S>(const_cast<vec*>(x));
  S* ys = entries_of<S>(y);
  // Asked for the plain product, twin_of gives general storage null, so a twin can turn up here
  // for symmetric storage only.
  const Twin* T = twin_of(A, false);
  // With beta = 0 the product overwrites y instead of scaling it, so old contents do not matter; 0
  // times a NaN left in y would otherwise stay NaN.
  if (beta == 0.0) {
    product(A, a, xs, ys, T);
    if (alpha != 1.0)
      for (std::int64_t i = 0; i < A->m; ++i) ys[i] = alpha * ys[i];
  } else {
    product_update(A, a, xs, ys, alpha, beta, T);
  }
  if (T) count_twin_product();
}

template <class S>
void gemv_trans_of(const smat* A, const vec* x, vec* y, double alpha, double beta) {
  // smat_gemv_trans sends symmetric matrices elsewhere, so the twin here is the whole of a general
  // matrix transposed. Without one, the kernel gets null and scatters the terms itself.
  const Twin* T = twin_of(A, true);
  product_trans_update(A, values_of<S>(A), entries_of<S>(const_cast<vec*>(x)), entries_of<S>(y), alpha, beta, T);
  if (T) count_twin_product();
}

}  // namespace

vec* smat_vecmul(vec* y, const smat* A, const vec* x) {
  VANDRIX_MORK_CHECK(A != NULL);
  // Complex matrices leave here, so the code below can pass the plain double arrays on directly.
  if (A->is_complex) return smat_vecmul_cpx(y, A, x);
  VANDRIX_MORK_CHECK(x != NULL);
  VANDRIX_MORK_CHECK(A->n == (unsigned)x->n);
  check_operands(A, x, y);
  if (!y) y = vec_new(A->m);
  VANDRIX_MORK_CHECK(A->m == (unsigned)y->n);
  const Twin* T = twin_of(A, false);
  product(A, A->a, x->v, y->v, T);
  if (T) count_twin_product();
  return y;
}

// y must exist, as there is no way to make one here: with a beta other than 0 its old contents are
// part of the result.
vec* smat_gemv(const smat* A, const vec* x, vec* y, double alpha, double beta) {
  VANDRIX_MORK_CHECK(A != NULL);
  VANDRIX_MORK_CHECK(x != NULL);
  VANDRIX_MORK_CHECK(y != NULL);
  VANDRIX_MORK_CHECK(A->n == (unsigned)x->n);
  VANDRIX_MORK_CHECK(A->m == (unsigned)y->n);
  check_operands(A, x, y);
  if (A->is_complex)
    gemv_of<std::complex<double>>(A, x, y, alpha, beta);
  else
    gemv_of<double>(A, x, y, alpha, beta);
  return y;
}

vec* smat_gemv_trans(const smat* A, const vec* x, vec* y, double alpha, double beta) {
  VANDRIX_MORK_CHECK(A != NULL);
  VANDRIX_MORK_CHECK(x != NULL);
  VANDRIX_MORK_CHECK(y != NULL);
  // A symmetric matrix equals its transpose, so the plain product serves, and smat_gemv does the
  // size checks.
  if (A->sym) return smat_gemv(A, x, y, alpha, beta);
  // The lengths trade places against smat_gemv: a 2 x 3 matrix takes an x of length 2 and a y of
  // length 3.
  VANDRIX_MORK_CHECK(A->m == (unsigned)x->n);
  VANDRIX_MORK_CHECK(A->n == (unsigned)y->n);
  check_operands(A, x, y);
  if (A->is_complex)
    gemv_trans_of<std::complex<double>>(A, x, y, alpha, beta);
  else
    gemv_trans_of<double>(A, x, y, alpha, beta);
  return y;
}

// Adds to y, which therefore has to exist; smat_vecaddmul_trans makes a missing one.
vec* smat_vecaddmul(vec* y, const smat* A, const vec* x) { return smat_gemv(A, x, y, 1.0, 1.0); }

vec* smat_vecaddmul_trans(vec* y, const smat* A, const vec* x) {
  VANDRIX_MORK_CHECK(A != NULL);
  VANDRIX_MORK_CHECK(x != NULL);
  VANDRIX_MORK_CHECK(A->m == (unsigned)x->n);
  check_operands(A, x, y);
  // A new y must start at zero, because beta = 1 below adds to what it holds. x is checked by now,
  // so a refused x leaves no new vector without an owner.
  if (!y) y = vec_new_zero(A->n, A->is_complex);
  VANDRIX_MORK_CHECK(A->n == (unsigned)y->n);
  return smat_gemv_trans(A, x, y, 1.0, 1.0);
}

vec* smat_vecmul_trans(vec* y, const smat* A, const vec* x) {
  VANDRIX_MORK_CHECK(A != NULL);
  VANDRIX_MORK_CHECK(x != NULL);
  VANDRIX_MORK_CHECK(A->m == (unsigned)x->n);
  check_operands(A, x, y);
  if (!y) y = vec_new_zero(A->n, A->is_complex);
  VANDRIX_MORK_CHECK(A->n == (unsigned)y->n);
  // Differs from smat_vecaddmul_trans in beta alone: 0 replaces the contents of y, where 1 adds to
  // them.
  return smat_gemv_trans(A, x, y, 1.0, 0.0);
}
