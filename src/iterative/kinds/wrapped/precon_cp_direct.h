// The constraint kind CP_DIRECT for saddle-point matrices [A11 B^T; B C] whose constraint
// rows come last: M = [diag(A11) B^T; B C], factorized exactly by the library's own direct
// solver, the apply being its solve. ipar[0] is the constraint size: negative (made by name)
// lets the set-up guess it (the trailing rows whose diagonal is zero and alone in the upper
// part of its row); 0 keeps only the diagonal of A. The set-up hands the record's iparm and
// dparm to the direct solver (null, or iparm(1) = 0: the direct solver's defaults for the
// matrix's kind) and keeps the factorization in `direct` (its state in `direct_state`) and in
// M; it owns the derived matrix the factorization was made of. Output: ipar[7] the entries of
// the factor (the direct solver's iparm(18)). No transposed solve.
//
// A set-up fails (0, after the direct solver's error line, nothing kept) when the direct
// solver refuses the matrix or its factorization, and for a constraint size above the order;
// a second set-up replaces the factorization. An apply before a successful set-up is refused
// (null).
#pragma once

#include "iterative/precon/precon.h"

extern "C" {

// The template: name "CP_DIRECT", apply precon_cp_direct, no transposed solve, ipar[0] = -1.
VANDRIX_MORK_API extern const precon cp_direct_class;

VANDRIX_MORK_API precon* precon_cp_direct_create();
// ipar[0] := size (negative: guessed at the set-up).
VANDRIX_MORK_API precon* precon_cp_direct_create_param(int size);
// The derived matrix of A (not owned) factorized; the factor's entry count (at least 1), or 0.
VANDRIX_MORK_API int precon_cp_direct_setup(precon* P, smat* A);
// x := M^-1 b; a new vector when x is null.
VANDRIX_MORK_API vec* precon_cp_direct(vec* x, precon* P, vec* b);
// The factorization, the derived matrix and the record; null is ignored.
VANDRIX_MORK_API void precon_cp_direct_free(precon* P, int phase);

}  // extern "C"
