// The iterative library's block CSR matrix `bmat`: a compressed-sparse-row pattern over
// block rows and block columns whose every stored block holds bn x bn doubles, row-major
// (entry (r, c) of block k at a[k bn2 + r bn + c]). Scalar entry (i, j) lies in block
// (i / bn, j / bn) at (i mod bn, j mod bn). It serves the block interpolation of the
// multigrid solver: conversion from and to smat, lookups, growth, checks, products.
//
// Symmetric storage (sym = 1): only blocks with block column >= block row are stored, the
// diagonal blocks full (both triangles), every block row beginning with its diagonal block;
// the products apply each off-diagonal block and its transpose.
//
// Ownership: a bmat owns ia, ja and a (bmat_free frees them with the record); bmat_new_from
// adopts the caller's arrays. The view of bmat_fake_smat shares ia and ja and owns nothing:
// free its record alone with _mork_free.
//
// Preconditions are always checked and raise vdx::mork::Failure; the check operations
// report to the log and return 0. Products and printers treat the matrix as square.
#pragma once

#include <cstdint>

#include "iterative/linalg/if_linop.h"
#include "iterative/linalg/smat.h"
#include "iterative/linalg/vec.h"

struct bmat {
  std::uint32_t m;          // block rows
  std::int32_t n;           // block columns
  std::uint32_t nzb;        // stored blocks (the capacity of ja and a while building)
  std::int32_t bn;          // block order
  std::int32_t bn2;         // bn * bn
  std::int32_t* ia;         // m + 1 block-row starts
  std::int32_t* ja;         // block column of every stored block, ascending within a row
  double* a;                // nzb * bn2 values, block after block
  std::int32_t sym;         // 1: upper block triangle (see above)
  std::int32_t is_complex;  // 0 for every constructor; 1 means interleaved pairs
  ::linop linop;            // data = this record, name "B"
};

// Construction, conversion, release.
bmat* bmat_new(std::uint32_t m, std::int32_t n, std::int32_t bn, int sym);  // ia zeroed, no blocks
bmat* bmat_new_nzb(std::uint32_t m, std::int32_t n, std::int32_t bn, std::uint32_t nzb, int sym);
bmat* bmat_new_from(std::uint32_t m, std::int32_t n, std::int32_t bn, std::int32_t* ia, std::int32_t* ja, double* a,
                    int sym);
void bmat_realloc(bmat* B, std::uint32_t nzb);  // 0 only warns and keeps the arrays
void bmat_free(bmat* B);
// Block form of a real scalar matrix with blocks of order bs (dividing its rows and
// columns); a symmetric A (upper triangle) gives symmetric storage, each block row led by its
// diagonal block (a zero one when A stores nothing there). Explicit zeros are kept.
bmat* bmat_new_from_smat(const smat* A, std::int32_t bs);
// Scalar form: with tol 0 every stored value, else only those with |value| > tol. A
// symmetric B gives upper-triangle storage (its diagonal blocks' upper triangles).
smat* bmat_to_smat(const bmat* B, double tol);
smat* bmat_fake_smat(const bmat* B);
// General B: returns B itself, so the caller must not free both. Symmetric B: a new general
// bmat of the full block pattern (both triangles), no values (with_values must be 0); map
// (room for 2 nzb) gets, per new block, the position of the block it copies.
bmat* bmat_copy_full_structure(bmat* B, int with_values, std::int32_t* map);

// y := alpha B x + beta y (beta exactly 0: y is not read), and the same with B^T; x and y
// have m bn entries; a null y gets a new vector. The linop's operations.
vec* bmat_gemv(const bmat* B, const vec* x, vec* y, double alpha, double beta);
vec* bmat_gemv_trans(const bmat* B, const vec* x, vec* y, double alpha, double beta);

// Access, scaling, comparison.
double* bmat_get_ij_block(const bmat* B, std::uint32_t bi, std::uint32_t bj);  // null: not stored
void bmat_get_ij_elem(const bmat* B, std::uint32_t i, std::uint32_t j, double* re, double* im);
vec* bmat_get_diag_scaling(const bmat* B);  // 1 / sqrt of the diagonal entries
void bmat_scale(bmat* B, const vec* rs, const vec* cs);
int bmat_equal(const bmat* B, const bmat* C);
int bmat_equal_smat(const bmat* B, const smat* S);

// Checks (1 pass, 0 fail).
int bmat_check_ia(const bmat* B);
int bmat_check_ja(const bmat* B);
int bmat_check_structural_symmetry(const bmat* B);

// Printers (standard output).
void bmat_print_raw(const bmat* B);
void bmat_print(const bmat* B);
void bmat_print_ij(const bmat* B);
