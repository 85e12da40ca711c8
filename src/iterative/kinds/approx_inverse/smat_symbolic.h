// Pattern-only computations on sparse matrices: the fill pattern of a factorization, the
// pattern of the inverse of a triangular factor, and the pattern of its square. The
// factorized approximate inverses choose their row patterns from them. Every result is a new
// pattern-only smat (row pointers and column indices, no values) with the input's
// dimensions, rows sorted unless a form says otherwise, exactly as large as its entries.
//
// Marks are one bit per column, cleared word by word after each row. The row-merge
// factorization keeps, for every column not yet reached, the list of earlier rows waiting to
// be merged into it, and for every processed row its merge position (2147483647 once the row
// is exhausted).
#pragma once

#include <cstdint>
#include <vector>

#include "iterative/precon/precon.h"
#include "iterative/runtime/perm.h"

// Row-merge symbolic factorization of A's pattern (A square). For A stored as its upper
// triangle with its whole diagonal the rows of the result are the rows of the upper
// triangular factor. A matrix stored with both triangles goes through the same steps and
// keeps its entries left of the diagonal; a row is then only ever merged into later rows.
// The symmetric-storage flag is copied from A. Debug line "Symbolic factorization ...",
// statistics line "Symbolic factorization took %f secs.".
smat* gen_symbolic_fact(const smat* A);
// For a lower triangular L with its diagonal, the pattern of L^-1 row by row.
smat* gen_symbolic_inv(const smat* L);
// The pattern of L L row by row (for a lower triangular L with its diagonal it holds L's own
// pattern: the first two terms of the inverse's Neumann series).
smat* gen_symbolic_inv_approx(const smat* L);

extern "C" {

// The pattern of the upper triangular factor of P A P^T (new index = P[old]), rows in the new
// order, each row's diagonal first and its further columns increasing. A may be stored as
// one triangle (symmetric flag set) or with both. The result's symmetric flag is copied from
// A. Null after a refusal (a missing or non-square A, a P that is not a permutation of A's
// order; the failure is logged) or a refused allocation.
VANDRIX_MORK_API smat* smat_symbolic_fact(smat* A, perm* P);
// The same factorization in dense-block form: row e's first entry is the last column d of
// the dense run e, e+1, ..., d that the row holds, the further entries are its columns beyond
// d in the order they were collected.
VANDRIX_MORK_API smat* smat_symbolic_fact_dbc(smat* A, perm* P);
// The same factorization kept as range codes ((column << 2) | kind: 1 a single column, 0 the
// first and 2 the last column of a range) and returned expanded as a plain pattern with its
// symmetric flag set.
VANDRIX_MORK_API smat* smat_symbolic_fact_rc(smat* A, perm* P);

}  // extern "C"

namespace vdx::mork {

// The range codes of one row sorted and compressed: overlapping and nested ranges merge,
// singles inside a range are dropped, a single or range that continues the previous output
// extends it. A range is always a kind-0 code directly followed by a kind-2 code.
void compress_range(std::vector<std::uint32_t>& codes);

}  // namespace vdx::mork
