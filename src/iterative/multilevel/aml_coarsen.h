// The C/F splitting of the multilevel methods and the permutations and lists built from its
// marks. Marks are a perm of the level's order used as an array: -1 undecided, -2 F-point,
// -3 C-point. Results are new records owned by the caller; a violated condition raises the
// library's failure. Log lines name the unit "src/MORK/corelib/aml_coarsen".
#pragma once

#include <cstdint>

#include "iterative/linalg/smat.h"
#include "iterative/runtime/perm.h"

inline constexpr std::int32_t kAmlUndecided = -1;
inline constexpr std::int32_t kAmlFPoint = -2;
inline constexpr std::int32_t kAmlCPoint = -3;

// Ruge-Stueben splitting of square A (every stored coupling strong; theta is only logged).
// The priority of i is the number of entries stored in row i minus one (as an unsigned 32-bit
// number); the variable of highest priority (ties in heap order) becomes a C-point, its
// undecided row neighbours lose one priority, every undecided row storing an entry in its
// column becomes an F-point, and the undecided columns of those rows gain one. Every variable
// ends as a C- or F-point.
perm* aml_coarsen_rs(const smat* A, double theta);

// F-points first in increasing index, then C-points in increasing index (p[old] = new); *nc
// := the order minus the F-points. A mark neither -2 nor -3 logs the error "Encountered
// something neither a C- nor a F-point!" and gives the permutation as far as it was filled
// (the entries not reached -1).
perm* aml_get_coarsening_permutation(const perm* marks, std::uint32_t* nc);
// The same over nodes of bs variables (order bs m): every F node's variables, node by node
// and consecutive, then the C nodes'; *nc := bs m minus bs times the F-points.
perm* aml_get_block_coarsening_permutation(const perm* marks, std::uint32_t* nc, std::uint32_t bs);
// The indices of the C-points in increasing order (a perm of their number).
perm* aml_get_coarse_set(const perm* marks);
