// Factor export: the numerical factor of one slot handed to the caller.
//
//   export_factor_csc       the lower factor in compressed columns with the diagonal split off:
//                           Lp (n + 1, 1-based starts), Li (1-based rows in factor numbering,
//                           the diagonal first in every column), Lx (values, the diagonal
//                           position holding exactly 1), Dx (the n diagonal values), Dp = 1..n+1,
//                           Di = 1..n, and copies of perm, pivot (n entries), xsuper and nsuper.
//   export_inverse_csc      the same walk with the values as they stand (after phase -22 in
//                           mode 0 the selected inverse on the pattern of L), Vp counted from 0,
//                           Vi from 1, no diagonal split, and a copy of perm.
//   factor_pointers         the library's own arrays (values, xsuper, xlnz, xlindx, lindx, perm)
//                           and nsuper, without copying; real kinds 1 and 2.
//
// The walk. For every supernode J (nc columns, a row list of m_J rows, its own columns first)
// and each of its columns at offset t, the rows of list positions t .. m_J - 1: the diagonal,
// then the rows below in ascending order; the values are read in storage order, the t values
// above the diagonal skipped. nnz_x = sum over J of nc m_J - nc (nc - 1) / 2, at most the
// number of values the factor stores (iparm(18)). Supernodes of a trailing Schur block are
// exported as stored. Scaling and matching are not undone: the factor is that of the matrix as
// the factorization loaded it (perm maps factor position j to row and column perm(j) of it).
//
// Values: double for the real kinds, complex (pairs of doubles) for 3, 4, -4, 6, 13 — in Lx,
// Dx and Vx alike (Vx then holds 2 nnz_x doubles). A single-precision factor is widened to
// double by the copying exports and refused by the pointer export (its 4-byte values cannot
// be handed out as doubles). pivot: the stored interchange record (LU: the row interchanges
// of the diagonal blocks, jpiv not exported; LDL^T: the Bunch-Kaufman convention); LL^T
// stores none and exports the local identity (column j of J gets j - xsuper(J) + 1).
//
// Every routine checks before it writes anything: an analysis, a factor computed on it, values
// held in memory (an out-of-core factor keeps them in files), no selected inverse in place of
// the factor (except for the inverse export, whose purpose that is), no output array absent.
// A refusal returns its internal code and leaves every output as it was.
#pragma once

#include <cstdint>

#include "analysis/analysis_store.h"
#include "factor/numeric_factor.h"

namespace vdx::selinv {

enum ExportCode : int {
  export_no_analysis = 2481,           // the handle holds no analysis
  export_slot_range = 2482,            // mnum outside 1..maxfct
  export_no_factor = 2483,             // the slot holds no factor (none yet, released or failed)
  export_stale_factor = 2484,          // the factor was computed on another analysis
  export_values_not_in_memory = 2485,  // the factor's values live in files (out of core)
  export_selected_inverse = 2486,      // the slot holds a selected inverse, not a factor
  export_single_precision = 2487,      // pointer export of a single-precision factor
  export_missing_array = 2488,         // an output array is absent
};

// One line of text naming a refusal ("" for 0 or an unknown code).
const char* export_refusal_text(int code) noexcept;

// What the driver unpacked from the handle (store or factor null: refused).
struct ExportSource {
  const analysis::AnalysisStore* store = nullptr;
  const factor::NumericFactor* factor = nullptr;
  int n = 0;          // the analysed order
  int ooc_level = 0;  // iparm(50) of the factorization: its values live in files
};

// Entries of the exported lower structure (nnz_x).
std::int64_t exported_entries(const analysis::SymbolicFactor& s) noexcept;

// The factor export (see above). Lx and Dx are double or complex by the factor's kind. A kind
// the library does not know leaves everything unchanged and returns 0.
int export_factor_csc(const ExportSource& src, void* Lx, int* Lp, int* Li, void* Dx, int* Dp, int* Di, int* perm,
                      int* pivot, int* xsuper, int* nsuper) noexcept;

// The inverse export (see above).
int export_inverse_csc(const ExportSource& src, double* Vx, int* Vp, int* Vi, int* perm) noexcept;

// The pointer export.
struct FactorPointers {
  int nsuper = 0;
  const double* values = nullptr;
  const int* xsuper = nullptr;
  const std::int64_t* xlnz = nullptr;
  const std::int64_t* xlindx = nullptr;
  const int* lindx = nullptr;
  const int* perm = nullptr;
};
// Kinds 1 and 2: fills out and returns 0 (applies = true). Other kinds: applies = false, out
// untouched, 0. A refusal: its code.
int factor_pointers(const ExportSource& src, FactorPointers& out, bool& applies) noexcept;

}  // namespace vdx::selinv
