// The least-squares approximate inverses SPAIONE and SPAINDIAG: M ~ A^-1 built column by
// column, column j minimising ||A m_j - e_j|| over a pattern J, and applied as x := M b.
//
// SPAIONE: J is the pattern of column j of A. The sparse set-up runs LSQR on the submatrix
// A[rows touched, J] (at most half the largest column length of steps, at least one, to
// tolerances 1e-3); the dense set-up solves each column's small dense problem by QR. The
// record's transposed apply multiplies by M^T.
// SPAINDIAG: J is the band of 2 n_diag + 1 columns around j (ipar[0] = n_diag, default 1),
// each column solved densely; coefficients of modulus at most 1e-16 are not stored. A
// matrix of order below 2 n_diag + 1 is refused.
//
// A may be stored as one triangle (symmetric flag) or with both; the set-ups work on the full
// matrix. M (the kind data) is a real general-storage smat of A's order. A set-up that
// refuses its input logs its error, returns 0 and leaves the record as it was.
#pragma once

#include "iterative/precon/precon.h"

extern "C" {

// The templates: "SPAIONE" (apply and transposed apply precon_spaione_apply and
// precon_spaione_apply_trans, set-up precon_spaione_setup_sparse) and "SPAINDIAG" (apply
// precon_spaindiag, no transposed solve, set-up precon_spaindiag_setup, ipar[0] = 1).
VANDRIX_MORK_API extern const precon spaione_class;
VANDRIX_MORK_API extern const precon spaindiag_class;

VANDRIX_MORK_API precon* precon_spaione_create();
// M by LSQR per column; returns 1 (0 after a refusal).
VANDRIX_MORK_API int precon_spaione_setup_sparse(precon* P, smat* A);
// M by a dense least-squares solution per column; returns 1 (0 after a refusal). A column
// whose own row lies outside the rows its pattern touches (a structurally unsymmetric A)
// keeps zero coefficients, with a warning.
VANDRIX_MORK_API int precon_spaione_setup_dense(precon* P, smat* A);
// x := M b (a new vector when x is null).
VANDRIX_MORK_API vec* precon_spaione_apply(vec* x, precon* P, vec* b);
// x := M^T b (a new vector when x is null).
VANDRIX_MORK_API vec* precon_spaione_apply_trans(vec* x, precon* P, vec* b);
VANDRIX_MORK_API void precon_spaione_free(precon* P, int phase);

VANDRIX_MORK_API precon* precon_spaindiag_create();
VANDRIX_MORK_API precon* precon_spaindiag_create_param(int n_diag);
VANDRIX_MORK_API int precon_spaindiag_setup(precon* P, smat* A);
VANDRIX_MORK_API vec* precon_spaindiag(vec* x, precon* P, vec* b);
VANDRIX_MORK_API void precon_spaindiag_free(precon* P, int phase);

}  // extern "C"
