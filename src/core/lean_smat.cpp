// The solver core's CSR matrix (see lean_smat.h).
#include "core/lean_smat.h"

#include "core/csr_algorithms.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace {

using vdx::core::CheckFailure;
using vdx::core::SizeOverflow;

// Builds, resizes, converts, checks and splits matrices in compressed row form: ia holds m + 1 row
// offsets, ja the column of each entry, and a its values or null for a bare pattern. The records
// draw on the lean runtime, and owns_arrays tells whether the three arrays belong to the record or
// to the caller. Routines that resize call make_owned first, so a caller's array is not
// reallocated. Larger structural work goes to the templates in vdx::core::csr, which reach this
// matrix type through CsrTraits. SmatGuard holds results under construction, so that a throw frees
// them.
const vdx::core::TypesRuntime& rt() noexcept { return vdx::core::lean_runtime(); }

[[noreturn]] void fail(const char* condition, const char* routine) { vdx::core::fail_check(rt(), condition, routine); }

// The do-while form makes the check a single statement, so it can stand under an unbraced if.
#define VANDRIX_SMAT_CHECK(cond, text, routine) \
  do {                                          \
    if (!(cond)) fail(text, routine);           \
  } while (0)

// Doubles per entry: a complex value takes two neighbouring doubles, so lengths and offsets in a
// are multiplied by this.
int width_of(const MORKVAND_smat* A) noexcept { return A->is_complex ? 2 : 1; }

template <class T>
T* alloc(std::size_t count) {
  return vdx::core::allocate_array<T>(rt(), count);
}
// If the reallocation throws, the old block stays valid; callers assign the result back only on
// success, so the record still points to live memory.
template <class T>
T* grow(T* p, std::size_t count) {
  return vdx::core::reallocate_array<T>(rt(), p, count);
}

// A count that must fit the int32 positions of ia.
std::uint32_t checked_count(std::int64_t count, const char* routine) {
  // The limit itself is accepted: 2147483647 entries pass, while 2147483648 throws before the
  // cast.
  if (count < 0 || count > std::numeric_limits<std::int32_t>::max())
    throw SizeOverflow(std::string(routine) + ": more than 2^31 - 1 entries");
  return static_cast<std::uint32_t>(count);
}

// Frees a record under construction when an allocation throws.
struct SmatGuard {
  MORKVAND_smat* A;
  explicit SmatGuard(MORKVAND_smat* p) : A(p) {}
  // The null test matters after release(), because MORKVAND_smat_free prints a message when given
  // null.
  ~SmatGuard() {
    if (A) MORKVAND_smat_free(A);
  }
  MORKVAND_smat* release() noexcept {
    MORKVAND_smat* p = A;
    A = nullptr;
    return p;
  }
  SmatGuard(const SmatGuard&) = delete;
  SmatGuard& operator=(const SmatGuard&) = delete;
};

MORKVAND_smat* new_record(std::uint32_t m, std::int32_t n, std::int32_t sym) {
  // Zeroed memory leaves ia, ja and a null, so the record can be freed at any point while its
  // arrays are still being allocated.
  auto* A = vdx::core::allocate_zeroed_array<MORKVAND_smat>(rt(), 1);
  A->m = m;
  A->n = n;
  A->sym = sym;
  // Set before any array exists, so that a guard's cleanup also frees the arrays attached so far.
  A->owns_arrays = 1;
  return A;
}

// Structure (and values of width w when wanted) of a new general or symmetric matrix.
MORKVAND_smat* new_with(std::uint32_t m, std::int32_t n, std::uint32_t nnz, std::int32_t sym, bool with_values,
                        int w) {
  SmatGuard g(new_record(m, n, sym));
  // Zeroed offsets describe m empty rows until the caller fills them in; ja and a are left
  // uninitialised. The extra element holds the end of the last row.
  g.A->ia = vdx::core::allocate_zeroed_array<std::int32_t>(rt(), std::size_t{m} + 1);
  g.A->ja = alloc<std::int32_t>(nnz);
  g.A->nnz = nnz;
  if (with_values) {
    g.A->a = alloc<double>(static_cast<std::size_t>(w) * nnz);
    // Set only along with values, so a bare pattern stays marked as real whatever w is.
    g.A->is_complex = w == 2 ? 1 : 0;
  }
  return g.release();
}

// Gives A private copies of arrays it only wraps, so that they may be resized.
void make_owned(MORKVAND_smat* A) {
  // Calling this again on an owned matrix costs nothing and keeps its pointers.
  if (A->owns_arrays) return;
  const std::size_t w = static_cast<std::size_t>(width_of(A));
  std::int32_t* ia = alloc<std::int32_t>(std::size_t{A->m} + 1);
  std::int32_t* ja = nullptr;
  double* a = nullptr;
  // The new blocks are plain pointers without a guard, so a failed allocation must free the
  // earlier ones here. A itself is untouched until all copies are complete, and then still wraps
  // the caller's arrays.
  try {
    ja = alloc<std::int32_t>(A->nnz);
    if (A->a) a = alloc<double>(w * A->nnz);
  } catch (...) {
    rt().release(ia);
    rt().release(ja);
    throw;
  }
  std::memcpy(ia, A->ia, (std::size_t{A->m} + 1) * sizeof(std::int32_t));
  // With no entries the source may be null, and memcpy must not be given a null pointer even for
  // zero bytes.
  if (A->nnz) std::memcpy(ja, A->ja, A->nnz * sizeof(std::int32_t));
  if (a && A->nnz) std::memcpy(a, A->a, w * A->nnz * sizeof(double));
  // The old pointers are dropped without being freed, since they belong to the caller.
  A->ia = ia;
  A->ja = ja;
  A->a = a;
  A->owns_arrays = 1;
}

}  // namespace

template <>
struct vdx::core::csr::CsrTraits<MORKVAND_smat> {
  static MORKVAND_smat* make(std::int64_t m, std::int64_t n, std::int64_t nnz, int sym, bool with_values,
                             int is_complex) {
    MORKVAND_smat* A = new_with(static_cast<std::uint32_t>(m), static_cast<std::int32_t>(n),
                                checked_count(nnz, "smat"), sym, with_values, is_complex ? 2 : 1);
    // new_with sets the flag only when there are values, so a complex matrix made as a bare
    // pattern needs it set here.
    A->is_complex = is_complex ? 1 : 0;
    return A;
  }
  static MORKVAND_smat* copy_structure(const MORKVAND_smat* A) { return MORKVAND_smat_copy_structure(A); }
  static void destroy(MORKVAND_smat* A) noexcept { MORKVAND_smat_free(A); }
  static void resize(MORKVAND_smat* A, std::int64_t nnz, int w) {
    const std::uint32_t count = checked_count(nnz, "smat");
    // Must precede the reallocations below, which are valid only for blocks that came from this
    // runtime.
    make_owned(A);
    A->ja = grow(A->ja, count);
    if (A->a) A->a = grow(A->a, static_cast<std::size_t>(w) * count);
    // Updated last, so a throw in either reallocation leaves the old count in place.
    A->nnz = count;
  }
  static std::uint32_t count(std::int64_t c, const char* routine) { return checked_count(c, routine); }
  [[noreturn]] static void fail(const char* condition, const char* routine) { ::fail(condition, routine); }
};

namespace {

void copy_value(double* dst, std::int64_t d, const double* src, std::int64_t s, int w) noexcept {
  // d and s count entries, not doubles: with w = 2, entry 3 occupies doubles 6 and 7.
  for (int c = 0; c < w; ++c) dst[d * w + c] = src[s * w + c];
}

void sort_range(MORKVAND_smat* A, std::int64_t b, std::int64_t e, bool with_values, bool quick) {
  vdx::core::csr::sort_range(A, b, e, with_values, quick);
}

void check_columns(const MORKVAND_smat* A, const char* routine) { vdx::core::csr::check_columns(A, routine); }

void expand_full(MORKVAND_smat* A, bool with_values, std::int32_t* map, int w, const char* routine) {
  // A general matrix already stores its full pattern. It is left alone, and map is not written in
  // that case.
  if (!A->sym) return;
  vdx::core::csr::expand_full(A, with_values, map, w, routine);
}

// Entries of rows r0..r1-1 with columns c0..c1-1, columns shifted by c0, general.
MORKVAND_smat* extract_block(const MORKVAND_smat* A, std::int64_t r0, std::int64_t r1, std::int64_t c0,
                             std::int64_t c1) {
  return vdx::core::csr::extract_block(A, r0, r1, c0, c1, 0);
}

int write_iajaa(const char* file_name, std::int64_t m, const std::int32_t* ia, const std::int32_t* ja,
                const double* a, bool to_one_based) {
  if (!file_name || m < 0 || !ia) return 0;
  // An existing file is truncated, and O_NOFOLLOW makes the open fail if the last path component
  // is a symbolic link.
  const int fd = ::open(file_name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  std::FILE* f = ::fdopen(fd, "w");
  // fdopen takes over the descriptor only on success, so on failure it has to be closed here.
  if (!f) {
    ::close(fd);
    return 0;
  }
  // The first offset reveals the index base of the input, and the entry count follows from it: ia
  // = {1, 3, 4} has base 1 and 4 - 1 = 3 entries.
  const std::int64_t base = ia[0] != 0 ? 1 : 0;
  const std::int64_t nnz = ia[m] - base;
  // Converting to 1-based adds 1 to 0-based input and 0 to input that is 1-based already. Without
  // conversion the indices are written as stored.
  const std::int64_t shift = to_one_based ? 1 - base : 0;
  std::fprintf(f, "%ld\n", static_cast<long>(m));
  std::fprintf(f, "%d\n", static_cast<int>(nnz));
  for (std::int64_t i = 0; i <= m; ++i) std::fprintf(f, "%ld\n", static_cast<long>(ia[i] + shift));
  for (std::int64_t k = 0; k < nnz; ++k) std::fprintf(f, "%ld\n", static_cast<long>(ja[k] + shift));
  // A null a writes 1.0 for each entry, so a bare pattern still gives a complete file. Seventeen
  // significant digits let a double be read back exactly.
  for (std::int64_t k = 0; k < nnz; ++k) std::fprintf(f, "%24.16e\n", a ? a[k] : 1.0);
  const bool ok = std::ferror(f) == 0;
  // Buffered output may fail only when it is flushed, so the result of fclose counts too. It is
  // evaluated first, which closes the file even after an earlier write error.
  return std::fclose(f) == 0 && ok ? 1 : 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Construction, copies, release.
MORKVAND_smat* MORKVAND_smat_new(std::uint32_t m, std::int32_t n, std::int32_t sym) {
  // Only ia is allocated: nnz is 0, and ja and a stay null until they are attached or the matrix
  // is resized.
  SmatGuard g(new_record(m, n, sym));
  g.A->ia = vdx::core::allocate_zeroed_array<std::int32_t>(rt(), std::size_t{m} + 1);
  return g.release();
}

MORKVAND_smat* MORKVAND_smat_new_nnz_struct(std::uint32_t m, std::int32_t n, std::uint32_t nnz, std::int32_t sym) {
  return new_with(m, n, nnz, sym, false, 1);
}

MORKVAND_smat* MORKVAND_smat_new_nnz(std::uint32_t m, std::int32_t n, std::uint32_t nnz, std::int32_t sym) {
  return new_with(m, n, nnz, sym, true, 1);
}

MORKVAND_smat* smat_new_nnz_cpx(std::uint32_t m, std::int32_t n, std::uint32_t nnz, std::int32_t sym) {
  SmatGuard g(MORKVAND_smat_new_nnz_struct(m, n, nnz, sym));
  g.A->a = alloc<double>(2 * std::size_t{nnz} + 2);
  return g.release();
}

void MORKVAND_smat_realloc(MORKVAND_smat* A, std::uint32_t nnz) {
  // After this call the arrays may have moved, so pointers to ja or a taken earlier are no longer
  // usable.
  make_owned(A);
  A->ja = grow(A->ja, nnz);
  // A bare pattern stays one, as values are resized only where they exist.
  if (A->a) A->a = grow(A->a, static_cast<std::size_t>(width_of(A)) * nnz);
  A->nnz = nnz;
}

void smat_realloc_cpx(MORKVAND_smat* A, std::uint32_t nnz) {
  make_owned(A);
  A->ja = grow(A->ja, nnz);
  // Unlike MORKVAND_smat_realloc, this also creates the value array when there is none, because
  // reallocating a null pointer allocates.
  A->a = grow(A->a, 2 * std::size_t{nnz});
  A->nnz = nnz;
}

MORKVAND_smat* MORKVAND_smat_new_from_cpx(std::uint32_t m, std::int32_t n, std::int32_t* ia, std::int32_t* ja,
                                          double* a, std::int32_t sym, std::int32_t is_complex, std::int32_t base) {
  VANDRIX_SMAT_CHECK(base == 0 || base == 1, "base_index == 0 || base_index == 1", "smat_new_from");
  // ia[m] gives the entry count once the base is removed, so ia must be filled in before the call.
  VANDRIX_SMAT_CHECK(ia != nullptr && ia[m] - base >= 0, "ia[m] - base_index >= 0", "smat_new_from");
  MORKVAND_smat* A = new_record(m, n, sym);
  A->ia = ia;
  A->ja = ja;
  A->a = a;
  A->is_complex = is_complex ? 1 : 0;
  A->nnz = static_cast<std::uint32_t>(ia[m] - base);
  // The record only borrows the arrays: MORKVAND_smat_free leaves them alone, and the caller must
  // keep them alive while A wraps them.
  A->owns_arrays = 0;
  if (base == 1) {
    try {
      // The shift happens in place, so the caller's own ia and ja become 0-based as well.
      MORKVAND_smat_to_c_indexing(A);
    } catch (...) {
      // owns_arrays is 0 here, so this frees the record and not the caller's arrays.
      MORKVAND_smat_free(A);
      throw;
    }
  }
  return A;
}

MORKVAND_smat* MORKVAND_smat_new_from(std::uint32_t m, std::int32_t n, std::int32_t* ia, std::int32_t* ja, double* a,
                                      std::int32_t sym, std::int32_t base) {
  return MORKVAND_smat_new_from_cpx(m, n, ia, ja, a, sym, 0, base);
}

MORKVAND_smat* MORKVAND_smat_copy(const MORKVAND_smat* A) {
  const int w = width_of(A);
  SmatGuard g(new_with(A->m, A->n, A->nnz, A->sym, A->a != nullptr, w));
  // new_with derives the flag from the values, so a complex matrix without values would otherwise
  // lose it.
  g.A->is_complex = A->is_complex;
  std::memcpy(g.A->ia, A->ia, (std::size_t{A->m} + 1) * sizeof(std::int32_t));
  if (A->nnz) std::memcpy(g.A->ja, A->ja, A->nnz * sizeof(std::int32_t));
  if (A->a && A->nnz) std::memcpy(g.A->a, A->a, static_cast<std::size_t>(w) * A->nnz * sizeof(double));
  return g.release();
}

MORKVAND_smat* smat_copy_cpx(const MORKVAND_smat* A) { return MORKVAND_smat_copy(A); }

MORKVAND_smat* MORKVAND_smat_copy_structure(const MORKVAND_smat* A) {
  // The result is a bare pattern that owns its arrays, also when A wraps its own, and it is marked
  // as real even if A is complex.
  SmatGuard g(new_with(A->m, A->n, A->nnz, A->sym, false, 1));
  std::memcpy(g.A->ia, A->ia, (std::size_t{A->m} + 1) * sizeof(std::int32_t));
  if (A->nnz) std::memcpy(g.A->ja, A->ja, A->nnz * sizeof(std::int32_t));
  return g.release();
}

void MORKVAND_smat_free(MORKVAND_smat* A) noexcept {
  if (!A) {
    std::fputs("Trying to free NULL matrix.\n", stdout);
    return;
  }
  if (A->owns_arrays) {
    rt().release(A->ia);
    rt().release(A->ja);
    // a is null for a bare pattern, which the runtime's release accepts because it calls free.
    rt().release(A->a);
  }
  rt().release(A);
}

void MORKVAND_smat_to_c_indexing(MORKVAND_smat* A) {
  VANDRIX_SMAT_CHECK(A->ia[0] == 1, "mat->ia[0] == 1", "smat_to_c_indexing");
  // The offsets go first, so that ia[m] is the plain entry count when the next loop uses it as its
  // bound. For example, ia {1, 3, 4} and ja {1, 2, 2} become {0, 2, 3} and {0, 1, 1}.
  for (std::uint32_t i = 0; i <= A->m; ++i) --A->ia[i];
  for (std::int64_t k = 0; k < A->ia[A->m]; ++k) --A->ja[k];
  VANDRIX_SMAT_CHECK(static_cast<std::int64_t>(A->nnz) == A->ia[A->m], "(pint) mat->nnz == mat->ia[mat->m]",
                     "smat_to_c_indexing");
}

void MORKVAND_smat_to_fortran_indexing(MORKVAND_smat* A) {
  VANDRIX_SMAT_CHECK(A->ia[0] == 0, "mat->ia[0] == 0", "smat_to_fortran_indexing");
  // Reverse order of MORKVAND_smat_to_c_indexing: ja is shifted while ia[m] is still the 0-based
  // entry count. Raising ia first would carry the loop one entry past the end.
  for (std::int64_t k = 0; k < A->ia[A->m]; ++k) ++A->ja[k];
  for (std::uint32_t i = 0; i <= A->m; ++i) ++A->ia[i];
  VANDRIX_SMAT_CHECK(static_cast<std::int64_t>(A->nnz) == A->ia[A->m] - 1, "(pint) mat->nnz == mat->ia[mat->m]-1",
                     "smat_to_fortran_indexing");
}

// ---------------------------------------------------------------------------------------
// Checks.
int MORKVAND_smat_check_ia(const MORKVAND_smat* A) noexcept {
  if (!A || !A->ia || A->ia[0] != 0) return 0;
  // Rows 0..m-2 must not be empty; the last row may be.
  for (std::uint32_t j = 1; j < A->m; ++j)
    if (!(A->ia[j - 1] < A->ia[j])) return 0;
  // The last row may be empty but not negative: with three rows, {0, 2, 3, 3} passes, while {0, 2,
  // 2, 3} has already failed above on its empty middle row.
  if (A->m >= 1 && A->ia[A->m - 1] > A->ia[A->m]) return 0;
  return static_cast<std::int64_t>(A->ia[A->m]) == static_cast<std::int64_t>(A->nnz) ? 1 : 0;
}

int MORKVAND_smat_check_ja(const MORKVAND_smat* A) noexcept {
  if (!A || !A->ia) return 0;
  for (std::uint32_t i = 0; i < A->m; ++i) {
    const std::int64_t b = A->ia[i], e = A->ia[i + 1];
    // Offsets are validated before they index ja, so a damaged ia yields 0 instead of a read
    // outside the array.
    if (b < 0 || e < b || e > static_cast<std::int64_t>(A->nnz)) return 0;
    for (std::int64_t k = b; k < e; ++k) {
      if (A->ja[k] < 0 || A->ja[k] >= A->n) return 0;
      // The strict comparison demands ascending columns and thereby rules out duplicates within a
      // row; an empty row passes.
      if (k + 1 < e && !(A->ja[k] < A->ja[k + 1])) return 0;
    }
  }
  return 1;
}

int MORKVAND_smat_check_diagonal(const MORKVAND_smat* A) noexcept {
  if (!A || !A->ia) return 0;
  for (std::uint32_t i = 0; i < A->m; ++i) {
    const std::int64_t b = A->ia[i], e = A->ia[i + 1];
    if (b < 0 || e < b || e > static_cast<std::int64_t>(A->nnz)) return 0;
    bool found = false;
    // Scans the whole row if need be, so the columns need not be sorted. A stored zero counts as
    // present, since only the pattern is examined.
    for (std::int64_t k = b; k < e && !found; ++k) found = A->ja[k] == static_cast<std::int32_t>(i);
    if (!found) return 0;
  }
  return 1;
}

int MORKVAND_smat_check_symmetry(const MORKVAND_smat* A) noexcept {
  if (!A || !A->ia) return 0;
  // A general matrix passes at once: the test concerns only the symmetric storage, which keeps
  // entries on or above the diagonal. In row 2, columns 2 and 5 are allowed and column 1 is not.
  if (!A->sym) return 1;
  for (std::uint32_t i = 0; i < A->m; ++i) {
    const std::int64_t b = A->ia[i], e = A->ia[i + 1];
    if (b < 0 || e < b || e > static_cast<std::int64_t>(A->nnz)) return 0;
    for (std::int64_t k = b; k < e; ++k)
      if (A->ja[k] < static_cast<std::int32_t>(i)) return 0;
  }
  return 1;
}

int MORKVAND_smat_is_consistent(const MORKVAND_smat* A) noexcept {
  // Each check handles null itself, so a null matrix gives 0 here too.
  const int ia_ok = MORKVAND_smat_check_ia(A);
  const int ja_ok = MORKVAND_smat_check_ja(A);
  const int diag_ok = MORKVAND_smat_check_diagonal(A);
  const int sym_ok = MORKVAND_smat_check_symmetry(A);
  return ia_ok && ja_ok && diag_ok && sym_ok ? 1 : 0;
}

// ---------------------------------------------------------------------------------------
// Structure operations.
void MORKVAND_smat_to_full_structure(MORKVAND_smat* A, int values, std::int32_t* map) {
  expand_full(A, values != 0, map, width_of(A), "smat_to_full_structure");
}

void smat_to_full_structure_cpx(MORKVAND_smat* A, int values, std::int32_t* map) {
  // The width is fixed at 2 and not read from is_complex, which is set only after the expansion. A
  // general matrix keeps its arrays and only has the flag set.
  expand_full(A, values != 0, map, 2, "smat_to_full_structure_cpx");
  A->is_complex = 1;
}

MORKVAND_smat* MORKVAND_smat_copy_full_structure(const MORKVAND_smat* A, int values, std::int32_t* map) {
  // Without wanted or existing values only the pattern is copied. A itself is not changed, as the
  // expansion works on the copy.
  SmatGuard g(values && A->a ? MORKVAND_smat_copy(A) : MORKVAND_smat_copy_structure(A));
  if (!A->sym) {
    // Nothing moves in a general matrix, so the map is the identity and callers can use it in both
    // cases.
    if (map)
      for (std::uint32_t k = 0; k < A->nnz; ++k) map[k] = static_cast<std::int32_t>(k);
    return g.release();
  }
  expand_full(g.A, values != 0, map, width_of(g.A), "smat_copy_full_structure");
  return g.release();
}

void MORKVAND_smat_symmetrize_structure(MORKVAND_smat* A) {
  if (A->sym) {
    expand_full(A, false, nullptr, width_of(A), "smat_symmetrize_structure");
  } else {
    // The values no longer match the pattern: dropped first, so that only the pattern moves.
    make_owned(A);
    rt().release(A->a);
    A->a = nullptr;
    vdx::core::csr::symmetrize_pattern(A, "smat_symmetrize_structure");
  }
  rt().release(A->a);
  A->a = nullptr;
}

void MORKVAND_smat_build_sym_adjacency(const MORKVAND_smat* A, std::int32_t** xadj, std::int32_t** adjncy) {
  const std::size_t m = A->m;
  // A non-null pointer passed in is used as the output buffer and must be large enough; a null one
  // is replaced by a new block. New blocks come from malloc, so the caller frees them with free.
  std::int32_t* x = *xadj;
  std::int32_t* adj = *adjncy;
  bool new_x = false;
  if (!x) {
    x = static_cast<std::int32_t*>(std::malloc((m + 1) * sizeof(std::int32_t)));
    if (!x) throw std::bad_alloc();
    new_x = true;
  }
  if (!adj) {
    // nnz is an upper bound, since diagonal entries are skipped. At least one element is
    // requested, so that a null result can only mean failure.
    adj = static_cast<std::int32_t*>(std::malloc(std::max<std::size_t>(A->nnz, 1) * sizeof(std::int32_t)));
    if (!adj) {
      // Only a block made here is freed; a buffer supplied by the caller stays with the caller.
      if (new_x) std::free(x);
      throw std::bad_alloc();
    }
  }
  std::int64_t pos = 0;
  x[0] = 0;
  for (std::size_t i = 0; i < m; ++i) {
    // Drops the diagonal and keeps the order of the other entries. With ia {0, 2, 4} and ja {0, 1,
    // 0, 1}, the result is x {0, 1, 2} and adj {1, 0}. The pattern must be full already, because
    // no mirrored entries are added.
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k)
      if (A->ja[k] != static_cast<std::int32_t>(i)) adj[pos++] = A->ja[k];
    x[i + 1] = static_cast<std::int32_t>(pos);
  }
  *xadj = x;
  *adjncy = adj;
}

void MORKVAND_smat_build_adjacency(const MORKVAND_smat* A, std::int32_t** xadj, std::int32_t** adjncy) {
  // Symmetrizing changes its argument and drops its values, so it runs on a temporary copy of the
  // pattern. A buffer supplied for adjncy must fit the symmetrized pattern, which can have more
  // entries than A.
  SmatGuard copy(MORKVAND_smat_copy_structure(A));
  MORKVAND_smat_symmetrize_structure(copy.A);
  MORKVAND_smat_build_sym_adjacency(copy.A, xadj, adjncy);
}

MORKVAND_smat* MORKVAND_smat_copy_permute(const MORKVAND_smat* A, const MORKVAND_perm* perm, int values) {
  // One permutation is applied, so the matrix must be square and of the same order as perm.
  VANDRIX_SMAT_CHECK(A->m == perm->n, "src->m == perm->n", "smat_copy_permute");
  VANDRIX_SMAT_CHECK(static_cast<std::uint32_t>(A->n) == perm->n, "src->n == perm->n", "smat_copy_permute");
  return vdx::core::csr::copy_permute(A, perm->p, values != 0, "smat_copy_permute");
}

MORKVAND_smat* MORKVAND_smat_copy_trans(const MORKVAND_smat* A) {
  // A symmetric matrix equals its transpose, so a copy suffices, and it keeps the triangular
  // storage.
  if (A->sym) return MORKVAND_smat_copy(A);
  return vdx::core::csr::copy_trans(A, "smat_copy_trans");
}

void MORKVAND_smat_trans(MORKVAND_smat* A) {
  // The transpose is completed before anything of A is freed, so a throw leaves A intact.
  MORKVAND_smat* T = MORKVAND_smat_copy_trans(A);
  if (A->owns_arrays) {
    rt().release(A->ia);
    rt().release(A->ja);
    rt().release(A->a);
  }
  A->m = T->m;
  A->n = T->n;
  A->nnz = T->nnz;
  A->sym = T->sym;
  A->is_complex = T->is_complex;
  A->ia = T->ia;
  A->ja = T->ja;
  A->a = T->a;
  // A now owns the arrays of T even if it wrapped a caller's before; those stay with the caller,
  // no longer referenced.
  A->owns_arrays = 1;
  // Frees the record alone, as its arrays now belong to A; MORKVAND_smat_free would release them
  // as well.
  rt().release(T);
}

void MORKVAND_smat_get_diag(const MORKVAND_smat* A, double* d) {
  // Without values d stays unchanged, and so does the slot of any row that has no diagonal entry;
  // callers who need zeros there must set them beforehand. For a complex matrix d takes two
  // doubles per row.
  if (!A->a) return;
  const int w = width_of(A);
  for (std::int64_t i = 0; i < A->m; ++i)
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k)
      if (A->ja[k] == i) {
        copy_value(d, i, A->a, k, w);
        break;
      }
}

MORKVAND_smat* MORKVAND_smat_copy_log_to_full(const MORKVAND_smat* A) {
  // Needed because the full copy below would otherwise fall back to a bare pattern without values
  // to convert.
  VANDRIX_SMAT_CHECK(A->a != nullptr, "A->a != NULL", "smat_copy_log_to_full");
  SmatGuard g(MORKVAND_smat_copy_full_structure(A, 1, nullptr));
  MORKVAND_smat* F = g.A;
  vdx::core::csr::compact_to_log_modulus(F);
  return g.release();
}

std::uint32_t MORKVAND_smat_guess_constraint_size(const MORKVAND_smat* A) {
  return static_cast<std::uint32_t>(vdx::core::csr::constraint_size(A));
}

void MORKVAND_smat_fc_split(const MORKVAND_smat* A, std::uint32_t k, MORKVAND_smat** F, MORKVAND_smat** FC,
                            MORKVAND_smat** CF, MORKVAND_smat** C) {
  VANDRIX_SMAT_CHECK(k <= A->m && static_cast<std::int64_t>(k) <= A->n, "k <= A->m && k <= A->n", "smat_fc_split");
  VANDRIX_SMAT_CHECK(F != nullptr && FC != nullptr, "F != NULL && FC != NULL", "smat_fc_split");
  check_columns(A, "smat_fc_split");
  // Cuts A after row and column k. For a 5 x 5 matrix and k = 2, F is 2 x 2, FC 2 x 3, CF 3 x 2
  // and C 3 x 3.
  SmatGuard f(extract_block(A, 0, k, 0, k));
  SmatGuard fc(extract_block(A, 0, k, k, A->n));
  // The lower blocks are built only when both are wanted. No output pointer is written until all
  // requested blocks exist, so a throw leaves the caller's pointers unchanged.
  if (CF && C) {
    SmatGuard cf(extract_block(A, k, A->m, 0, k));
    SmatGuard c(extract_block(A, k, A->m, k, A->n));
    *CF = cf.release();
    *C = c.release();
  }
  *F = f.release();
  *FC = fc.release();
}

double MORKVAND_vec_inf_norm(const double* x, std::int64_t n) noexcept {
  // Starting from zero makes the norm of an empty vector 0.
  double r = 0.0;
  for (std::int64_t i = 0; i < n; ++i) r = std::max(r, std::fabs(x[i]));
  return r;
}

void MORKVAND_sort_row_qs(MORKVAND_smat* A, std::uint32_t i, int values) {
  VANDRIX_SMAT_CHECK(i < A->m, "i < A->m", "sort_row_qs");
  // The last argument selects the quick sort; MORKVAND_sort_row_insert passes false for the other
  // method. Only row i is reordered, so ia stays valid.
  sort_range(A, A->ia[i], A->ia[i + 1], values != 0, true);
}

void MORKVAND_sort_row_insert(MORKVAND_smat* A, std::uint32_t i, int values) {
  VANDRIX_SMAT_CHECK(i < A->m, "i < A->m", "sort_row_insert");
  sort_range(A, A->ia[i], A->ia[i + 1], values != 0, false);
}

void MORKVAND_sort_row(MORKVAND_smat* A, std::uint32_t i, int values) { MORKVAND_sort_row_insert(A, i, values); }

void MORKVAND_qsrec_row(std::int32_t* columns, double* values, std::int64_t len, int flag) noexcept {
  // With flag 0 the values stay where they are, and only the columns are passed on for sorting.
  vdx::core::qsrec_row_keys(columns, flag ? values : nullptr, len, 1);
}

void MORKVAND_smat_scale(MORKVAND_smat* A, const double* u, const double* v) {
  vdx::core::csr::scale(A, u, v);
}

void MORKVAND_smat_scale_exp(MORKVAND_smat* A, const double* u, const double* v) {
  vdx::core::csr::scale_exp(A, u, v);
}

MORKVAND_smat_col_index* MORKVAND_smat_col_index_new(const MORKVAND_smat* A) {
  VANDRIX_SMAT_CHECK(A != nullptr, "A != NULL", "smat_col_index_new");
  check_columns(A, "smat_col_index_new");
  auto* ci = vdx::core::allocate_zeroed_array<MORKVAND_smat_col_index>(rt(), 1);
  try {
    // The index refers to A without owning it: freeing the index leaves the matrix alone, and A
    // must outlive any use through this pointer.
    ci->A = A;
    ci->col_start = vdx::core::allocate_zeroed_array<std::int32_t>(rt(), static_cast<std::size_t>(A->n) + 1);
    ci->row = alloc<std::int32_t>(A->nnz);
    ci->pos = alloc<std::int32_t>(A->nnz);
  } catch (...) {
    // The record was zeroed, so arrays not yet allocated are null and can be released along with
    // the others.
    MORKVAND_smat_col_index_free(ci);
    throw;
  }
  vdx::core::csr::fill_col_index(A, A->n, ci->col_start, ci->row, ci->pos);
  if (static_cast<std::int64_t>(A->nnz) != ci->col_start[A->n]) {
    // Freed before fail, which does not return and would leave the index without an owner.
    MORKVAND_smat_col_index_free(ci);
    fail("A->nnz == (unsigned) ci->col_start[A->m]", "smat_col_index_new");
  }
  return ci;
}

void MORKVAND_smat_col_index_free(MORKVAND_smat_col_index* ci) noexcept {
  if (!ci) return;
  rt().release(ci->col_start);
  rt().release(ci->row);
  rt().release(ci->pos);
  rt().release(ci);
}

void MORKVAND_smat_insert_zero_diags(MORKVAND_smat* A) {
  // Only real matrices are accepted, so an inserted diagonal takes a single double.
  VANDRIX_SMAT_CHECK(!A->is_complex, "!A->is_complex", "smat_insert_zero_diags");
  vdx::core::csr::insert_zero_diags(A, true, true, "smat_insert_zero_diags");
}

int MORKVAND_smat_save_iajaa(const char* file_name, std::int64_t m, const std::int32_t* ia, const std::int32_t* ja,
                             const double* a) {
  // Writes 1-based indices whichever base the input has, and returns 1 on success and 0 on
  // failure.
  return write_iajaa(file_name, m, ia, ja, a, true);
}

int smat_save_iajaa_zero_index(const char* file_name, std::int64_t m, const std::int32_t* ia,
                               const std::int32_t* ja, const double* a) {
  return write_iajaa(file_name, m, ia, ja, a, false);
}
