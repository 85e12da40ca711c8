// Gather of right-hand sides into the factor's internal order and scatter of
// solutions back into the caller's order, for real (double) and complex
// vectors.
//
// Internal row i (1-based) of a column holds the caller's row k scaled by w:
//   gather   transposed  matching > 0  kind      k                       w
//            no          no            any       perm(i)                 1
//            no          yes           other     perm(i)                 scaling(k)
//            no          yes           11, 13    matching_perm(perm(i))  scaling(n + k)
//            yes         no            any       perm(i)                 1
//            yes         yes           any       perm(i)                 scaling(k)
//   scatter  no          no            any       perm(i)                 1
//            no          yes           any       perm(i)                 scaling(k)
//            yes         no            any       perm(i)                 1
//            yes         yes           11, 13    matching_perm(perm(i))  scaling(n + k)
//            yes         yes           other     perm(i)                 scaling(k)
// (the kinds other than 11 and 13 have two equal halves of scaling). Split solves keep the
// internal order between calls: the gather copies b into x unchanged for solve
// phase codes -2, 2, -3 and -23, the scatter copies x into b (solution_target
// 1) or leaves it in x (target 0) for -2, -12, -1 and 1.
//
// Layouts: nrhs columns. Full: n rows per column. Compact (partial_solve_mode
// >= 2): f = partial_rows rows per column; internal rows n - f + 1 .. n sit at
// positions 1 .. f of x, and the caller's row k at position k -
// compact_shift(k) of b.
//
// Delivery: solution_target 1 writes the solution into b and keeps the
// internal-order solution in x; target 0 places the solution into x in the
// caller's order, through the scatter buffer `chunk` columns at a time.
//
// Every index that the maps produce is checked before anything is written; a
// bad map, a compact layout with f outside 1..n, a missing scaling or buffer is
// kSolveInvalidLayout.
#pragma once

#include <complex>
#include <span>

#include "core/matrix_kind.h"

namespace vdx::solve {

// Internal codes of the solves (control block internal_error).
inline constexpr int kSolveOk = 0;
inline constexpr int kSolveAllocationFailed = 5014;  // as the solve driver reports it
inline constexpr int kSolveInvalidLayout = 5015;     // a map, layout or work area does not fit
inline constexpr int kSolveOutOfCore = 5016;         // an out-of-core factor met an LL^T or LU solve

// Whether the gather / the scatter keeps the internal order for a solve phase
// code.
constexpr bool gather_copies(int code) noexcept { return code == -2 || code == 2 || code == -3 || code == -23; }
constexpr bool scatter_copies(int code) noexcept { return code == -2 || code == -12 || code == -1 || code == 1; }

// What the gather and scatter read (all arrays 1-based values, spans indexed
// from 0).
struct VectorMaps {
  int n = 0;
  core::MatrixKind kind;  // the row map belongs to the general-pattern kinds (11, 13)
  bool transposed = false;
  std::span<const int> perm;           // n
  std::span<const int> matching_perm;  // n, read for kinds 11 and 13 with matching > 0
  std::span<const double> scaling;     // 2n, read with matching > 0
  int matching = 0;
  int solve_phase_code = 0;
  int partial_rows = 0;                // f (0 without a partial solve)
  std::span<const int> compact_shift;  // n, read in the compact layout
  int partial_solve_mode = 0;
  int solution_target = 0;  // 0: into x, 1: into b
  int nproc = 1;            // threads of the call (a region takes fewer for short vectors)

  bool compact() const noexcept { return partial_solve_mode >= 2; }
  // Rows per column of x and b.
  int rows() const noexcept { return compact() ? partial_rows : n; }
};

// x := the right-hand sides b in the internal order (or a copy, see above).
template <class T>
int gather(const VectorMaps& maps, int nrhs, T* x, const T* b) noexcept;

// The solution in x back into the caller's order: into b (target 1) or in place
// in x through `buffer` (target 0; chunk columns of rows() elements at a time,
// chunk >= 1).
template <class T>
int scatter(const VectorMaps& maps, int nrhs, T* x, T* b, T* buffer, int chunk) noexcept;

// Partial solves whose marked rows are not the last partial_rows rows of the internal order
// (a row matching of the kinds 11 and 13 sends a marked row of the right-hand side, or of the
// solution of a transposed solve, elsewhere). `marked` has n entries by the caller's row;
// the internal vectors `inner` hold all n rows (column stride n), while b and the solution
// keep the caller's layout of the call (rows() per column).

// The first internal row whose right-hand-side entry (gather) or solution entry (scatter)
// comes from a marked row of the caller's order; n + 1 when none, 0 when the maps do not
// fit.
int first_marked_row(const VectorMaps& maps, std::span<const char> marked, bool gather) noexcept;

// inner := the right-hand sides in the internal order, zero for every row whose caller's row
// is not marked (the right-hand side is taken as zero there).
template <class T>
int gather_marked(const VectorMaps& maps, std::span<const char> marked, int nrhs, T* inner, const T* b) noexcept;

// The solution entries of the marked rows from inner into out (the caller's layout); the
// other entries of out are left as they are.
template <class T>
int scatter_marked(const VectorMaps& maps, std::span<const char> marked, int nrhs, const T* inner, T* out) noexcept;

// The named members.
int psol_fwgath_vandrix_(const VectorMaps& maps, int nrhs, double* x, const double* b) noexcept;
int c_psol_fwgath_vandrix_(const VectorMaps& maps, int nrhs, std::complex<double>* x,
                           const std::complex<double>* b) noexcept;
int psol_bwscat_vandrix_(const VectorMaps& maps, int nrhs, double* x, double* b, double* buffer, int chunk) noexcept;
int c_psol_bwscat_vandrix_(const VectorMaps& maps, int nrhs, std::complex<double>* x, std::complex<double>* b,
                           std::complex<double>* buffer, int chunk) noexcept;

}  // namespace vdx::solve
