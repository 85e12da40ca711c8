// Blocks of an smat and their assembly: the F/C split at an index, row and column splits,
// the split into a grid of blocks, column and row appends, the overwrite of a block window,
// the identity, construction from coordinates and from a vector, and the copies with the
// logarithms or moduli of the values (the cost matrices of the matchings).
//
// Results are new matrices owned by the caller, written through the out-references; the
// appends change A in place. Values move with their entries (two doubles each when complex);
// a structure-only A gives structure-only parts. Preconditions are always checked and raise
// vdx::mork::Failure (see smat.h).
#pragma once

#include <cstdint>

#include "iterative/linalg/smat.h"
#include "iterative/linalg/vec.h"

// Square A split at nf: F = A(0:nf, 0:nf) and CC = A(nf:m, nf:m) with A's storage,
// FC = A(0:nf, nf:m) and CF = A(nf:m, 0:nf) general, columns renumbered from the block's
// first column. CF and CC are made only when both references are given. For symmetric A
// the CF block is empty and FC holds the coupling.
void smat_fc_split(const smat* A, std::uint32_t nf, smat** F, smat** FC, smat** CF, smat** CC);
// Rows 0..k-1 and rows k..m-1 of a general A, all columns.
void smat_vert_split(const smat* A, std::uint32_t k, smat** top, smat** bottom);
// Columns 0..k-1 (m x k) and columns k..n-1 renumbered from 0 (m x (n - k)) of a general A.
// (The saddle-point description elsewhere speaks of parts of n - a rows; the constraint
// block B = [B1 B2] is split here by columns, B1 square at k = the rows of B.)
void smat_horiz_split(const smat* A, std::uint32_t k, smat** left, smat** right);
// The nb x nb grid of square A cut by sizes (rows and columns alike, summing to the order):
// blocks[I nb + J] is block (I, J), general, or null when it holds no stored entry. A's
// entries are taken as stored (a symmetric A gives its stored upper part).
void smat_split(const smat* A, std::uint32_t nb, const std::int32_t* sizes, smat** blocks);

// A := [A B] and A := [A; B] (general A and B of the same value kind).
void smat_append_col(smat* A, const smat* B);
void smat_append_row(smat* A, const smat* B);
// A copy of general A whose window of rows r..r+B.m-1 and columns c..c+B.n-1 holds B's
// entries (B's (i, j) at (r + i, c + j), columns reaching A.n dropped) instead of A's.
smat* smat_insert_at(const smat* A, const smat* B, std::uint32_t r, std::uint32_t c);
smat* smat_ident(std::uint32_t n);  // general n x n identity

// n x n matrix from nnz triplets (rows, cols in base 0 or 1; im given: complex). Only lower
// and diagonal triplets: stored as the upper triangle (transposed); only upper and diagonal:
// symmetric as given; both sides: general. Rows sorted; duplicates stay separate entries.
smat* smat_new_from_coord(std::uint32_t n, std::uint32_t nnz, const std::int32_t* rows, const std::int32_t* cols,
                          const double* re, const double* im, int base);
// Symmetric real diag(v).
smat* vec_trans_matrix(const vec* v);

// Real copies with A's pattern and storage, values log|a_ij| or |a_ij| (complex: the
// modulus); entries of modulus 0 (or NaN) dropped.
smat* smat_copy_log(const smat* A);
smat* smat_copy_abs(const smat* A);
// Full-storage general real copy with values log|a_ij|, entries of modulus 0 dropped.
smat* smat_copy_log_to_full(const smat* A);
