// Value-dependent operations on the iterative library's `smat` (smat.h for the storage, the
// conventions and the checks): dropping small entries with or without compensation,
// scalings from norms and diagonals, block condensation, the size of a trailing
// constraint block, value profiles, the symmetric block-diagonal matrices with their
// inverses and inverse roots, dense diagonal blocks, the real 2x2 forms of complex matrices
// and the complex square root. Source smat_filter.cpp.
//
// Dropping works in place in one pass over the entries, rows packed to the front, the
// arrays shrunk to the kept count; only the diagonal is allocated. Every violated
// precondition raises vdx::mork::Failure (never ends the process).
#pragma once

#include <cstdint>

#include "iterative/runtime/bitvec.h"
#include "iterative/linalg/dmat.h"
#include "iterative/linalg/smat.h"
#include "iterative/linalg/vec.h"

// ---------------------------------------------------------------------------------------
// Dropping, in place.

// Keeps a_ij when abs(a_ij) > t (modulus for complex values) or j == i.
void smat_filter(smat* A, double t);
// Real A whose every row stores its diagonal: keeps an off-diagonal a_ij only when
// a_ij^2 >= t |a_ii| |a_jj|; diagonals always stay. compensate != 0 adds a row's dropped
// values to its diagonal.
void smat_sparsify_thresh_diag(smat* A, int compensate, double t);
// Symmetric A (real or complex) whose every row starts with its diagonal; target has m
// entries of A's kind. Drops a_kf (f > k) when a_kf^2 < t |a_kk| |a_ff| (complex:
// |a_kf| < t |a_kk| |a_ff|) and compensates it on both diagonals, a_kk += a_kf l and
// a_ff += a_kf / l with l = target_f / target_k, so that A target is kept. A zero target
// entry (or a zero l) at an entry to be dropped is refused; every check is made before
// anything is written, so a refused call leaves A unchanged.
void smat_sparsify_compens_sym(smat* A, const vec* target, double t);
// A new copy in which rows 0 .. m - size - 1 keep only their diagonal and their entries in
// columns >= m - size; the last size rows stay whole.
smat* smat_diagonalize_11(const smat* A, std::uint32_t size);
// Every diagonal value := 100, every other value := -1 (real).
void smat_simplify(smat* A);
// In rows 0 .. k - 1 every diagonal value := v, every other value := 0 (real).
void smat_simplify_ident(smat* A, std::uint32_t k, double v);

// ---------------------------------------------------------------------------------------
// Scalings and value queries.

// Square real A: a new vec of 1 / sqrt(max_j |a_ij|) per row.
vec* smat_get_inf_norm_scaling(const smat* A);
// Square real A: a new vec of 1 / sqrt(a_ii) per row (a negative diagonal gives NaN).
vec* smat_get_diag_scaling(const smat* A);
// The largest |a_k| over the stored values; 0 for an empty matrix (real).
double smat_maxval(const smat* A);
// Real A of m and n divisible by bs: the matrix of order m / bs (n / bs columns) whose entry
// (I, J) is the value of largest modulus, with its sign, of A's entries in block (I, J) (a
// later entry of equal modulus wins); a block of zeros gives no entry. A's sym.
smat* smat_block_condense_max(const smat* A, std::uint32_t bs);
// Size of a trailing zero constraint block: m - i for the first row i <= m - 2 whose first
// entry with column >= i is also its last and has modulus <= 1e-8; else 0.
std::uint32_t smat_guess_constraint_size(const smat* A);
// A new bitvec of m bits: bit i set when |a_ii| <= t and row i of the lower triangle (with
// its diagonal) holds between 1 and k entries. Every row's first entry with column >= row
// must be its diagonal.
bitvec* smat_get_precious_rows(const smat* A, std::uint32_t k, double t);
// Writes the value profile of a real A to the log: the largest and smallest diagonal and
// off-diagonal moduli, and a histogram of the off-diagonal moduli over 100 buckets.
// Returns b + 1 for the smallest number b of top buckets whose counts reach half of the
// stored entries (diagonals included in that count): 101 when even all 100 buckets do not
// suffice or are all needed, as when every off-diagonal modulus is the same (they then
// share the lowest bucket); 1 for a matrix without entries.
int smat_profile_matrix(const smat* A);

// ---------------------------------------------------------------------------------------
// Symmetric block-diagonal matrices.

// Symmetric A: the real symmetric matrix of A's diagonal blocks of 5 consecutive rows (the
// last one shorter): each row keeps its stored entries in order up to the first column at
// or past the end of its block.
smat* smat_get_sym_block_diag(const smat* A);
// Copy of BD with every diagonal block replaced by its inverse, and by the symmetric square
// root of its inverse. A block starts at row s (first 0) and ends at the first row e >= s
// whose last stored entry is its diagonal; row r of the block stores exactly columns
// r .. e, contiguously (the packed upper triangle). Blocks of any order are accepted.
smat* smat_inv_sym_block_diag(const smat* BD);
smat* smat_invroot_sym_block_diag(const smat* BD);

// A new zeroed dense size x size matrix with A's stored entries of rows and columns
// start .. start + size - 1 (rows sorted; no mirroring of symmetric storage).
dmat* dmat_get_diag_block_from_smat(const smat* A, std::uint32_t size, std::uint32_t start);

// ---------------------------------------------------------------------------------------
// Eigenvalues. No eigenvalue package is part of the library: both log their error and
// return -1, which their callers turn into an error.
[[nodiscard]] int smat_eigenvalues(const smat* A, std::int32_t k, const char* which, vec* values);
[[nodiscard]] int smat_eigenvalues_jdbsym(const smat* A, std::int32_t k, vec* values);

// ---------------------------------------------------------------------------------------
// Complex forms.

// Complex A: the real matrix of 2m rows and 2n columns, formulation 1 [Re -Im; Im Re],
// formulation 2 [Re Im; Im -Re], each block with A's pattern (explicit zeros included),
// A's sym. Another formulation logs "Unknown 2x2 real formulation." and returns null.
smat* smat_cpx_to_2x2(const smat* A, int formulation);
// The inverse of formulation 1: the complex m/2 x n/2 matrix with entry (i, j) =
// A(i, j) - i A(i, j + n/2), read from the top block row, whose right half must carry the
// pattern of the left half (an entry without its left partner is refused).
smat* smat_2x2_to_cpx(const smat* A);
// The principal square root of src (an interleaved pair) into dst (may be src).
void mork_cpx_sqrt(double* dst, const double* src);
