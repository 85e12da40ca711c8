// The iterative library's compressed-sparse-row matrix `smat` and its operations: record,
// constructors and checks (smat.cpp), products and arithmetic (smat.cpp, smat_utils.cpp,
// complex kernels in smat_cpx.cpp), transposition, storage forms and permutations
// (smat_utils.cpp).
//
// Storage. 0-based: row i holds ja[ia[i] .. ia[i+1]-1], columns increasing within a row;
// values a[w k .. w k + w - 1] of entry k, w = 2 for complex values (real part first, never
// conjugated: complex symmetric means symmetric, not Hermitian), else 1; a == null for a
// structure-only matrix. sym = 1: only the upper triangle is stored, an entry (i, j) with
// j > i also standing for (j, i). Wherever a kernel needs a row's diagonal it finds it by
// its column (j == i), wherever it stands in the row; a row without one has diagonal 0.
//
// Type codes: 0 real general, 1 real symmetric, 2 complex general, 3 complex symmetric
// (sym = type with bit 1 cleared != 0, is_complex = type > 1).
//
// Conventions. An operation that produces a vector or matrix takes its destination first
// and makes a new one when it is null. Preconditions are always checked and a violated one
// raises vdx::mork::Failure (the exported entries turn it into an error code); so does a
// refused allocation (status 7). Consistency checks of outside input report to the log and
// return 0. Counts that can pass 2^31 are computed in 64 bits and refused when they do not
// fit the record's 32-bit fields. Messages go through the log writers of mork_runtime.h.
//
// The structural algorithms (full storage, A + A^T pattern, transposition, permuted copy,
// column index, inserted diagonals) are the ones of the solver core's MORKVAND_smat, written
// once in core/csr_algorithms.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "iterative/linalg/if_linop.h"
#include "iterative/runtime/perm.h"
#include "iterative/linalg/vec.h"

// The record, in this field order. npos, nneg and nperturbed (the inertia words) are
// written only by the direct-solver adapter of the iterative path after a factorization;
// nothing here reads them and copies start them at 0. (The solvers' description of this
// record also lists a log-determinant between nneg and nperturbed; the record has none.)
struct smat {
  std::uint32_t m;           // rows
  std::uint32_t n;           // columns
  std::int32_t npos;         // positive eigenvalues found by a factorization
  std::int32_t nneg;         // negative eigenvalues
  std::int32_t nperturbed;   // perturbed pivots
  std::uint32_t nnz;         // stored entries (the capacity of ja and a)
  std::int32_t sym;          // 1: upper triangle only
  std::int32_t is_complex;   // 1: two doubles per value
  std::int32_t* ia;          // m + 1 row starts
  std::int32_t* ja;          // room for nnz + 1 column indices
  double* a;                 // room for nnz + 1 (complex 2 nnz + 1) doubles, or null
  ::linop linop;             // data = this record, name "new_mat"
};

// Column index of a square matrix: the entries of column j are row[col_start[j] ..
// col_start[j+1]-1] in increasing row order, pos[] their positions in A's ja/a.
struct smat_col_index {
  smat* A;                   // not owned
  std::int32_t* col_start;   // m + 1
  std::int32_t* row;         // nnz + 1
  std::int32_t* pos;         // nnz + 1
};

// ---------------------------------------------------------------------------------------
// Constructors, copies, release (smat.cpp).
smat* smat_new(std::uint32_t m, std::uint32_t n, int type);          // ia zeroed, no entries
smat* smat_new_cpx(std::uint32_t m, std::uint32_t n, int sym);
smat* smat_new_nnz_struct(std::uint32_t m, std::uint32_t n, std::uint32_t nnz, int type);  // no values
smat* smat_new_nnz(std::uint32_t m, std::uint32_t n, std::uint32_t nnz, int type);
// A matrix for an incomplete factor: the largest capacity f nnz, f = 15 down to 1, that the
// system allocator grants, kept at (f - 1) nnz when f > 2; nnz holds the capacity. No fill
// factor at all is a memory failure (status 7).
smat* Lmat_new_nnz(std::uint32_t m, std::uint32_t n, std::uint32_t nnz, int type);
// The same on the given allocator (malloc/realloc/free forms), for tests.
struct LmatAllocator {
  void* (*allocate)(std::size_t bytes);
  void* (*reallocate)(void* p, std::size_t bytes);
  void (*release)(void* p);
};
smat* Lmat_new_nnz_with(std::uint32_t m, std::uint32_t n, std::uint32_t nnz, int type, const LmatAllocator& alloc);
// Wraps the caller's arrays (no copy): nnz = ia[m] - base; base 1 converts ia and ja to
// 0-based in place (smat_to_fortran_indexing gives them back). Free such a record with
// _mork_free alone.
smat* smat_new_from(std::uint32_t m, std::uint32_t n, std::int32_t* ia, std::int32_t* ja, double* a, int type,
                    int base_index);
smat* smat_new_from_cpx(std::uint32_t m, std::uint32_t n, std::int32_t* ia, std::int32_t* ja, double* a, int sym,
                        int base_index);
smat* smat_copy(const smat* A);            // a structure-only A gives its structure
smat* smat_copy_structure(const smat* A);  // real, no values
smat* smat_complex_to_real(const smat* A); // real parts
void smat_realloc(smat* A, std::uint32_t nnz);
void smat_free(smat* A);                   // null warns "Trying to free NULL matrix."
void smat_to_c_indexing(smat* A);
void smat_to_fortran_indexing(smat* A);

// Checks (1 pass, 0 fail; findings go to the log).
int smat_check_ia(const smat* A);
int smat_check_ja(const smat* A);
int smat_check_diagonal(const smat* A);
int smat_check_structural_symmetry(const smat* A);
int smat_check_symmetry(const smat* A);  // the same as smat_check_structural_symmetry
int smat_is_consistent(const smat* A);
int smat_is_mps_consistent(const smat* A);

smat_col_index* smat_col_index_new(smat* A);
void smat_col_index_free(smat_col_index* ci);

// Printers (standard output).
void smat_print(const smat* A);
void smat_print_named(const smat* A, const char* name);
void smat_print_structure(const smat* A);
void smat_print_raw(const smat* A);

// ---------------------------------------------------------------------------------------
// Products (smat.cpp, complex kernels smat_cpx.cpp). x and y have A's complex flag; y is
// never x. None allocates when the caller gives y.
vec* smat_vecmul(vec* y, const smat* A, const vec* x);        // y := A x
vec* smat_vecmul_cpx(vec* y, const smat* A, const vec* x);    // complex A
// y := alpha A x + beta y; beta exactly 0: y is not read. The linop's gemv.
vec* smat_gemv(const smat* A, const vec* x, vec* y, double alpha, double beta);
// y := alpha A^T x + beta y (x m entries, y n entries). The linop's gemv_trans.
vec* smat_gemv_trans(const smat* A, const vec* x, vec* y, double alpha, double beta);
vec* smat_vecaddmul(vec* y, const smat* A, const vec* x);        // y := y + A x
vec* smat_vecaddmul_trans(vec* y, const smat* A, const vec* x);  // y := y + A^T x (null y: zero)
vec* smat_vecmul_trans(vec* y, const smat* A, const vec* x);     // y := A^T x

// Matrix products of general matrices (smat_utils.cpp).
smat* smat_matmul(const smat* A, const smat* B);
smat* smat_matmul3(const smat* A, const smat* B, const smat* C);       // A (B C)
smat* smat_matmul3_ABCt(const smat* A, const smat* B, const smat* C);  // A B C^T
vec* smat_matmul_diag_BBt(const smat* B);
vec* smat_matmul_diag_BBt_kkt(const smat* B, std::uint32_t k);

// Elements.
int smat_get_ij_elem(const smat* A, std::uint32_t i, std::uint32_t j, double* re, double* im);
int smat_get_ij_elem_ex(const smat* A, std::uint32_t i, std::uint32_t j, double* re, double* im);
vec* smat_get_diag(const smat* A);  // 0 for a row without a stored diagonal

// Sums (merged sorted rows).
smat* smat_add(const smat* A, const smat* B);  // both symmetric or both general
smat* smat_sub(const smat* A, const smat* B);  // general; a symmetric operand is expanded

// Scalings, in place.
void smat_scale_scalar(smat* A, double s);
void smat_scale(smat* A, const vec* u, const vec* v);
void smat_scale_exp(smat* A, const vec* u, const vec* v);
void smat_scale_left(smat* A, const vec* u);
void smat_add_r2(smat* A, const vec* u, const vec* v);
void smat_scale_diag(smat* A, double s);
void smat_scale_diag_matrix(smat* A, const smat* D);
void smat_add_diag(smat* A, double s);
void smat_add_diag_vec(smat* A, const vec* v, std::uint32_t ind, double s);
smat* smat_invert_diag(const smat* A);

// Norms.
double smat_frobenius_norm(const smat* A);
vec* smat_col_1_norms(const smat* A);
double smat_1_norm(const smat* A);
vec* smat_col_inf_norms(const smat* A);
// General: the largest absolute row sum; symmetric storage: the largest modulus.
double smat_inf_norm(const smat* A);
vec* smat_row_1_norms(const smat* A);
vec* smat_row_inf_norms(const smat* A);
// Sum over the rows of |signed row sum| (general storage).
double smat_row_sum_norm(const smat* A);

int smat_equal(const smat* A, const smat* B);
int smat_equal_structure(const smat* A, const smat* B);

// Residuals and a damped Jacobi sweep.
vec* smat_calc_residual(vec* r, const smat* A, const vec* x, const vec* b);  // r := b - A x
double print_residual(const smat* A, const vec* x, const vec* b);
void smat_damped_jacobi(const smat* A, vec* x, const vec* b, double omega);

double vec_euclid_norm_cpx(const vec* x);  // |sum x_k^2|, unconjugated

// ---------------------------------------------------------------------------------------
// Transposition, storage forms, permutations (smat_utils.cpp). p[old] = new.
smat* smat_copy_trans(const smat* A);  // a symmetric A is copied
void smat_trans(smat* A);
// In place: a symmetric A becomes full storage; map (room for 2 nnz) gets map[new] = old.
void smat_to_full_structure(smat* A, int with_values, std::int32_t* map);
smat* smat_copy_full_structure(const smat* A, int with_values, std::int32_t* map);
void smat_symmetrize_structure(smat* A);  // pattern of A + A^T; values no longer match
void smat_to_symmetric_structure(smat* A);
smat* smat_sym_trans_pta(const smat* A, std::int32_t* map);
void smat_permute_columns(smat* A, const perm* p);
smat* smat_copy_permute_rows(const smat* A, const perm* p);
smat* smat_copy_permute(const smat* A, const perm* p);  // P A P^T
void smat_permute(smat* A, const perm* p);
void smat_column_sort(smat* A);
void smat_eliminate_double_entries(smat* A);
void smat_insert_zero_diags(smat* A);
void smat_insert_zero_diags_cpx(smat* A);
perm* smat_get_row_nnzs(const smat* A);
perm* smat_get_row_nnzs_L(const smat* A);
perm* smat_get_row_nnzs_U(const smat* A);
std::uint32_t smat_get_num_diag_dominant_rows(const smat* A);
std::uint32_t smat_get_num_diag_dominant_cols(const smat* A);
