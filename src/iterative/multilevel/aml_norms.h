// The largest negative couplings of a real matrix by rows and by columns: the strength
// measures of the multilevel methods' coarsening and aggregation.
#pragma once

#include "iterative/linalg/smat.h"
#include "iterative/linalg/vec.h"

// Entry i: max(0, max_j -a_ij) over the entries stored in row i (the diagonal included), 0 for
// a row without a negative entry. Real A with values (as stored: a symmetric A's upper
// triangle); a new vector of length m. A violated condition raises the library's failure.
vec* neg_row_inf_norms(const smat* A);
// The same per column (length n).
vec* neg_col_inf_norms(const smat* A);
