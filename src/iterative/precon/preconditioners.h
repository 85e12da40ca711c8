// The table of preconditioner kinds: one row per kind the library knows, in the order of the
// exported kind table `preconditioners` (precon.h), with the kind's constructor, the value
// types it serves and whether this build provides it. Adding a kind is its file pair and its
// row here (preconditioners.cpp). The exported table and the lookup by name are made from
// these rows: a kind that is not available has no row there, so its name answers as unknown.
#pragma once

#include <span>

#include "iterative/precon/precon.h"

namespace vdx::mork {

// The value types a kind works on.
enum KindValues : unsigned {
  kRealValues = 1u,     // real matrices and vectors
  kComplexValues = 2u,  // complex (symmetric, never conjugated) matrices and vectors
  kAnyValues = 3u,
};

struct KindRow {
  const char* name;          // the row's name; lookups ignore case
  precon_create_fn create;   // the kind's constructor; null while the kind is not available
  unsigned values;           // KindValues the kind serves
  bool built;                // this build provides the kind (its constructor is set)
  constexpr bool available() const noexcept { return built; }
  constexpr bool serves(bool complex_values) const noexcept {
    return (values & (complex_values ? kComplexValues : kRealValues)) != 0;
  }
};

// Every row, available or not.
std::span<const KindRow> kind_table() noexcept;
// The row whose name equals `name` ignoring case (available or not), or null.
const KindRow* find_kind(const char* name) noexcept;
// The admission every kind's set-up runs first, one pass over A before it builds or releases
// anything, so that a refused set-up leaves the record (and an earlier set-up it holds) and A
// as they were: A's row starts rise from ia[0] = 0 to ia[m] <= nnz, every column index is in
// 0..n-1, and every stored value is finite (both parts of a complex one; a structure-only A
// has none to check). What a valid matrix may be is untouched: empty rows, symmetric storage,
// complex values and the order of the columns within a row are the kind's own business, and
// so is a missing record or matrix. false, with the error line "<name>: <finding>", when the
// set-up must refuse.
bool setup_admits(const precon* P, const smat* A) noexcept;

}  // namespace vdx::mork
