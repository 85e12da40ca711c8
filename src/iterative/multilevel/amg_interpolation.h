// The interpolations of AMG: from the C-points to the F-points of a level whose permuted
// matrix is [A_ff A_fc; A_cf A_cc]. Each returns a new general nf x nc matrix W (nf = the
// rows of A_ff, nc = the columns of A_fc), owned by the caller; w holds the strength
// measure of every F row (of every F block row for the block interpolation), at least nf
// (nf / bs) entries. A violated condition raises the library's failure. Debug lines name the
// unit "src/MORK/corelib/amg_interpolation".
#pragma once

#include <cstdint>

#include "iterative/linalg/smat.h"
#include "iterative/linalg/vec.h"

// An F row or block row the interpolation cannot divide by: its index (the failure's text
// names it too). Thrown by the scalar interpolation for a zero diagonal d and by the block
// interpolation for a diagonal block that cannot be inverted.
struct AmgSingularRow {
  std::uint32_t row;
};

// Ruge-Stueben standard interpolation; w_j is row j's largest negative coupling. For F row j:
// over row j of A_fc, negative g add to the negative total (and to the strong negative sum
// when -g > theta_neg w_j), g >= 0 to the positive total (and to the strong positive sum when
// g > theta_pos w_j); over row j of A_ff the diagonal gives d, the other negative values add to
// the negative total, the others to the positive total. Without a strong positive sum
// d += the positive total; alpha := negative total / strong negative sum (1 without strong
// negative couplings). W(j, .) in A_fc's order: -alpha g / d for a strong negative coupling,
// an explicit 0 for a strong positive one, nothing for the others. A zero d of a row with
// entries throws AmgSingularRow.
smat* rs_standard_interpolation(const smat* A_ff, const smat* A_fc, const vec* w, double theta_neg, double theta_pos);

// Interpolation exact for constants: for F row j, s := the sum of the couplings g of row j of
// A_fc with -g > theta w_j; each of them gets g / s (the row sums to 1), the others nothing.
// Only A_ff's row count is read.
smat* exact_constant_interpolation(const smat* A_ff, const smat* A_fc, const vec* w, double theta);

// Block interpolation with bs x bs blocks (nf and nc multiples of bs). For F block row e, a
// block of row e of A_ff (off the diagonal) or of A_fc is strong when its infinity norm is at
// least theta w_e, weak otherwise. The weak blocks are lumped into the diagonal block:
// D_e := A_ee + sum of the weak blocks, inverted (dmat_invert; a nonzero status throws
// AmgSingularRow). Every block k of row e of A_fc gives one block of W in the same block
// column: -D_e^-1 A_ek when it is strong, a zero block when it is weak (its coupling is in
// D_e). A block row of A_fc without blocks gives one zero block in block column 0, after the
// warning "No interpolation block in row %3d.". The patterns of the block matrix and of its
// scalar form are validated. w2 is not read.
smat* amg_block_interpolation(const smat* A_ff, const smat* A_fc, const vec* w, int bs, const vec* w2, double theta);
