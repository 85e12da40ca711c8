// The operations of the dense matrix `dmat` (dmat.h) that take a sparse `smat` (smat.h):
// the dense copy of a sparse matrix and the scalings by the value array of an smat.
#pragma once

#include "iterative/linalg/dmat.h"
#include "iterative/linalg/smat.h"

// D's values := the first m x n doubles of S's value array (S holds at least that many).
void smat_into_dmat(const smat* S, dmat* D);
// Clears D (pivots freed) and writes the general A into it: trans != 1 D is m x n with
// D(i, j) = a_ij; trans = 1 D is n x m with D(j, i) = a_ij.
void dmat_from_smat(dmat* D, const smat* A, int trans);
// a_ij *= d_i, and a_ij *= d_j, d the real value array of the smat D (at least A.m, resp.
// A.n values).
void dmat_smat_scale_left(dmat* A, const smat* D);
void dmat_smat_scale_right(dmat* A, const smat* D);
