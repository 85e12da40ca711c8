// The constraint kind SCHILDERS for saddle-point matrices K = [A B^T; B C] whose n - s
// constraint rows come last (A of order s, B of m = n - s rows and s columns, C ignored): a
// constraint preconditioner that needs a factorization of one m x m block of B alone.
//
// Set-up. K is split at s; a maximum-product matching of B gives each constraint row a
// leading column of its own, and B's columns are permuted so that the matched ones come
// first, in the order of their rows: B = [B1 B2] (B1 square, the matched entries on its
// diagonal; B2 the other leading columns in increasing order). B1 is factorized by the
// library's own direct solver (the record's iparm and dparm handed on, as CP_DIRECT does);
// B2, the column order and D2 (the diagonal of A on B2's columns, a zero or missing entry
// taken as 1) are kept.
//
// Apply. In the permuted variables (x1 the columns of B1, x2 those of B2, y the constraint
// rows) M = [0 0 B1^T; 0 D2 B2^T; B1 B2 0], solved as
//   z_y = B1^-T r1,   z2 = D2^-1 (r2 - B2^T z_y),   z1 = B1^-1 (r_y - B2 z2):
// one solve with B1 and one with B1^T per apply. M is symmetric, so the transposed apply is
// the apply.
//
// The split size: create_param(size) gives s; 0 (made by name) lets the set-up guess it as n
// minus the trailing rows whose diagonal is zero and alone in the upper part of their row (the
// guess of CP_DIRECT). A set-up refuses (0, after its error line, nothing kept) a complex
// matrix, a malformed pattern or non-finite values, a split outside n/2 <= s < n, and a B
// without full row rank (a row the matching leaves without a column, or a B1 the direct
// solver finds singular: a perturbed pivot); a second set-up replaces the first. An apply
// before a successful set-up is refused (null).
#pragma once

#include <cstdint>

#include "iterative/linalg/smat.h"
#include "iterative/precon/precon.h"

// The kind's data, zeroed at creation: the leading square block of the permuted B, its
// factorization and the split size asked for, then what the set-up keeps beside them.
struct schilders_data {
  smat* B1;                      // m x m, the matched columns of B (owned)
  direct_factorization* direct;  // the direct solver's factorization of B1
  std::int32_t size;             // the split size asked for (0: guessed at the set-up)
  std::int32_t split;            // s of the set-up
  smat* B2;                      // m x (s - m), the other leading columns of B, or null when s = m
  perm* order;                   // s entries: order[k] = the leading column at position k of [B1 B2]
  vec* d2_inv;                   // s - m entries: 1 / D2
  vec* work[4];                  // the apply's vectors: r1, z_y, r_y (m entries), r2 (s - m)
};

extern "C" {

// The template: name "SCHILDERS", apply and transposed apply precon_schilders_apply.
VANDRIX_MORK_API extern const precon schilders_class;

VANDRIX_MORK_API precon* precon_schilders_create();
// The split size := size (0: guessed at the set-up).
VANDRIX_MORK_API precon* precon_schilders_create_param(int size);
// The preconditioner of A (not kept): 1, or 0 after its error line.
VANDRIX_MORK_API int precon_schilders_setup(precon* P, smat* A);
// x := M^-1 b; a new vector when x is null; null when refused.
VANDRIX_MORK_API vec* precon_schilders_apply(vec* x, precon* P, vec* b);
// The kind's data and the record; null is ignored.
VANDRIX_MORK_API void precon_schilders_free(precon* P, int phase);

}  // extern "C"
