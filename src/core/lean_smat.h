// The solver core's compressed-sparse-row matrix and its structural operations: full
// storage from an upper triangle, the pattern of A + A^T, adjacency lists, symmetric
// permutation, transposition, diagonal, log-modulus copy, block split and row sorts. The
// matching stage, the symmetric matching with 2x2 blocks, the orderings of the condensed
// graph and the selected inversion build on it.
//
// Storage. Indices are 0-based inside the record: row i holds ja[ia[i] .. ia[i+1]-1] and,
// unless the matrix is structure-only (a == null), the values a[w*k .. w*k+w-1] of entry k,
// w = 2 for complex values (real part first), else 1. sym = 1 means that only entries with
// column >= row are stored (upper triangle); complex symmetric values are mirrored without
// conjugation. Operations on symmetric matrices expect each row's diagonal entry, where
// there is one, before its other entries (as sorted rows have it).
//
// Memory. Arrays come from the lean runtime of lean_types.h (the system allocator; a failed
// allocation throws std::bad_alloc) and a failed check throws vdx::core::CheckFailure; a
// count that does not fit the 32-bit fields throws vdx::core::SizeOverflow. A matrix made by
// MORKVAND_smat_new_from wraps the caller's arrays (owns_arrays = 0): freeing it frees the
// record only, and an operation that must resize an array first takes a private copy of
// the arrays, so the caller's storage is never reallocated or freed. Wrapping with base 1
// does convert the wrapped ia and ja to 0-based in place: wrap a copy when the caller's
// arrays must stay as they are.
//
// Arrays returned through out-arguments (adjacency lists) are allocated with std::malloc
// and released with std::free.
#pragma once

#include <cstdint>

#include "core/lean_types.h"

struct MORKVAND_smat {
  std::uint32_t m;         // rows
  std::int32_t n;          // columns
  std::uint32_t nnz;       // stored entries
  std::int32_t sym;        // 1: upper triangle only
  std::int32_t is_complex; // 1: two doubles per value
  std::int32_t* ia;        // m + 1
  std::int32_t* ja;        // nnz
  double* a;               // nnz (2 nnz when complex), or null for a structure-only matrix
  void* spare;             // left null by every operation here; the matching stage keeps the
                           // entry map of its padded matrix (map_o2f) there
  std::int32_t owns_arrays;  // 1: ia, ja and a are freed with the record
};

// Column index of a matrix: the entries of column j are row[col_start[j] .. col_start[j+1]-1]
// in increasing row order, pos[] their positions in the matrix's ja/a.
struct MORKVAND_smat_col_index {
  const MORKVAND_smat* A;
  std::int32_t* col_start;  // n + 1
  std::int32_t* row;        // nnz
  std::int32_t* pos;        // nnz
};

// ---------------------------------------------------------------------------------------
// Construction, copies, release.
MORKVAND_smat* MORKVAND_smat_new(std::uint32_t m, std::int32_t n, std::int32_t sym);  // ia of zeros
MORKVAND_smat* MORKVAND_smat_new_nnz_struct(std::uint32_t m, std::int32_t n, std::uint32_t nnz, std::int32_t sym);
MORKVAND_smat* MORKVAND_smat_new_nnz(std::uint32_t m, std::int32_t n, std::uint32_t nnz, std::int32_t sym);
// Values of 2 nnz + 2 doubles; is_complex stays 0 until the caller sets it.
MORKVAND_smat* smat_new_nnz_cpx(std::uint32_t m, std::int32_t n, std::uint32_t nnz, std::int32_t sym);
// nnz := nnz; ja resized to nnz entries, the values (when present) to nnz values.
void MORKVAND_smat_realloc(MORKVAND_smat* A, std::uint32_t nnz);
void smat_realloc_cpx(MORKVAND_smat* A, std::uint32_t nnz);  // values of 2 nnz doubles
// Wraps the caller's arrays (no copy); nnz := ia[m] - base; base 1 converts ia and ja to
// 0-based in place. Checks "base_index == 0 || base_index == 1".
MORKVAND_smat* MORKVAND_smat_new_from(std::uint32_t m, std::int32_t n, std::int32_t* ia, std::int32_t* ja, double* a,
                                      std::int32_t sym, std::int32_t base);
MORKVAND_smat* MORKVAND_smat_new_from_cpx(std::uint32_t m, std::int32_t n, std::int32_t* ia, std::int32_t* ja,
                                          double* a, std::int32_t sym, std::int32_t is_complex, std::int32_t base);
MORKVAND_smat* MORKVAND_smat_copy(const MORKVAND_smat* A);  // deep copy (values of A's width)
MORKVAND_smat* smat_copy_cpx(const MORKVAND_smat* A);
MORKVAND_smat* MORKVAND_smat_copy_structure(const MORKVAND_smat* A);  // no values
// Frees the arrays (when owned) and the record; null prints "Trying to free NULL matrix.".
void MORKVAND_smat_free(MORKVAND_smat* A) noexcept;
void MORKVAND_smat_to_c_indexing(MORKVAND_smat* A);        // 1-based -> 0-based in place
void MORKVAND_smat_to_fortran_indexing(MORKVAND_smat* A);  // 0-based -> 1-based in place

// ---------------------------------------------------------------------------------------
// Checks (silent; 1 = pass).
// ia[0] = 0, rows 0..m-2 non-empty, ia[m-1] <= ia[m] = nnz.
int MORKVAND_smat_check_ia(const MORKVAND_smat* A) noexcept;
// Columns strictly increasing within each row and all in 0..n-1.
int MORKVAND_smat_check_ja(const MORKVAND_smat* A) noexcept;
int MORKVAND_smat_check_diagonal(const MORKVAND_smat* A) noexcept;  // every row stores its diagonal
int MORKVAND_smat_check_symmetry(const MORKVAND_smat* A) noexcept;  // not sym, or nothing below the diagonal
int MORKVAND_smat_is_consistent(const MORKVAND_smat* A) noexcept;   // all four (all four run)

// ---------------------------------------------------------------------------------------
// Structure operations.
//
// Full storage from the upper triangle, in place (a general A is left alone): every stored
// entry (i, j) with j > i is mirrored to (j, i), in front of row j's own entries and in
// increasing i, so sorted rows stay sorted; nnz becomes nnz + (number of mirrored entries),
// which is 2 nnz - m when every row stores its diagonal. values != 0 moves the values along;
// map (optional, room for the new nnz <= 2 nnz entries) receives map[new] = old position.
void MORKVAND_smat_to_full_structure(MORKVAND_smat* A, int values, std::int32_t* map);
void smat_to_full_structure_cpx(MORKVAND_smat* A, int values, std::int32_t* map);  // is_complex := 1
// The same into a new matrix (A unchanged); a general A gives a copy and map[k] = k.
MORKVAND_smat* MORKVAND_smat_copy_full_structure(const MORKVAND_smat* A, int values, std::int32_t* map);
// Pattern of A + A^T in place, rows sorted, no repeated column; the values no longer match
// the pattern and are released (a = null). A symmetric A is expanded to full storage.
void MORKVAND_smat_symmetrize_structure(MORKVAND_smat* A);
// Adjacency of a structurally symmetric full-storage A: row i's columns without the diagonal
// in adjncy[xadj[i] .. xadj[i+1]-1], 0-based. An out-argument holding null gets a new array
// (xadj m + 1 entries, adjncy nnz entries); otherwise the caller's array is filled.
void MORKVAND_smat_build_sym_adjacency(const MORKVAND_smat* A, std::int32_t** xadj, std::int32_t** adjncy);
// Adjacency of the pattern of A + A^T without the diagonal (A unchanged).
void MORKVAND_smat_build_adjacency(const MORKVAND_smat* A, std::int32_t** xadj, std::int32_t** adjncy);
// P A P^T with perm.p[i] = new index of old index i (a bijection, checked); rows sorted; a
// symmetric A gives the upper triangle of the permuted matrix. values = 0: structure only.
MORKVAND_smat* MORKVAND_smat_copy_permute(const MORKVAND_smat* A, const MORKVAND_perm* perm, int values);
// Transposed copy (n rows, m columns), rows sorted, values when A has them; a symmetric A
// is copied.
MORKVAND_smat* MORKVAND_smat_copy_trans(const MORKVAND_smat* A);
void MORKVAND_smat_trans(MORKVAND_smat* A);
// d[i] := the value of row i's first entry in column i (w doubles per row); rows without
// one leave d[i] as it was.
void MORKVAND_smat_get_diag(const MORKVAND_smat* A, double* d);
// Full-storage real copy with values log|a_ij|; entries whose modulus is not > 0 dropped.
MORKVAND_smat* MORKVAND_smat_copy_log_to_full(const MORKVAND_smat* A);
// Size of a trailing constraint block: m - i for the first row i <= m-2 whose first entry
// with column >= i is its last entry and has modulus <= 1e-8; else 0.
std::uint32_t MORKVAND_smat_guess_constraint_size(const MORKVAND_smat* A);
// F = A(0:k, 0:k), FC = A(0:k, k:n) and, when CF and C are both given, CF = A(k:m, 0:k),
// C = A(k:m, k:n): stored entries in storage order, columns shifted by k where the block
// starts at column k, general (sym 0), values when A has them.
void MORKVAND_smat_fc_split(const MORKVAND_smat* A, std::uint32_t k, MORKVAND_smat** F, MORKVAND_smat** FC,
                            MORKVAND_smat** CF, MORKVAND_smat** C);
double MORKVAND_vec_inf_norm(const double* x, std::int64_t n) noexcept;  // 0 for n <= 0

// Row sorts by column (values moved along when `values` is set and A has values).
void MORKVAND_sort_row_qs(MORKVAND_smat* A, std::uint32_t i, int values);
void MORKVAND_sort_row_insert(MORKVAND_smat* A, std::uint32_t i, int values);
void MORKVAND_sort_row(MORKVAND_smat* A, std::uint32_t i, int values);
// Partial quicksort of one row's (column, real value) pairs; flag != 0 moves the values.
void MORKVAND_qsrec_row(std::int32_t* columns, double* values, std::int64_t len, int flag) noexcept;

// a_ij := v_j u_i a_ij, and a_ij := exp(u_i + v_j) a_ij, over the stored entries.
void MORKVAND_smat_scale(MORKVAND_smat* A, const double* u, const double* v);
void MORKVAND_smat_scale_exp(MORKVAND_smat* A, const double* u, const double* v);

MORKVAND_smat_col_index* MORKVAND_smat_col_index_new(const MORKVAND_smat* A);
void MORKVAND_smat_col_index_free(MORKVAND_smat_col_index* ci) noexcept;

// Real A: sorts every row, adds an explicit zero (i, i) to each row without a diagonal entry,
// merges entries of equal column by adding their values.
void MORKVAND_smat_insert_zero_diags(MORKVAND_smat* A);

// Writes m, nnz, the 1-based row pointers and column indices, and the values ("%24.16e",
// 1 for each entry when a is null); ia may be 0- or 1-based (ia[0] tells). Returns 1, or 0
// when the file cannot be written. The file is opened without following a symlink.
int MORKVAND_smat_save_iajaa(const char* file_name, std::int64_t m, const std::int32_t* ia, const std::int32_t* ja,
                             const double* a);
// The same with ia and ja written as they are.
int smat_save_iajaa_zero_index(const char* file_name, std::int64_t m, const std::int32_t* ia,
                               const std::int32_t* ja, const double* a);
