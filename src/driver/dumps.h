// Matrix and solution dumps for debugging and for exchanging test problems.
//
// Each kind of dump is switched on by the presence of an environment variable, read on every
// call, so dumps can be switched on and off while a program runs:
//   VANDRIX_WRITE_MAT        the matrix (".iajaa" layout) at the start of a call
//   VANDRIX_WRITE_MTX        the matrix as coordinate lines (".mtx") at the start of a call
//   VANDRIX_WRITE_SOL        the first solution column at the end of a solving call
//   VANDRIX_WRITE_MAT_SCHUR  the leading block of a kind -2 matrix with a Schur block
//   VANDRIX_WRITE_PREFIX     file-name prefix of all dumps (at most 31 characters are used)
// The files are "<prefix>_<counter %03d>-phase-<phase %02d>.iajaa" (".mtx" for the coordinate
// dump), in the working directory unless the prefix names another place. Default prefixes:
// "mat-vandrix" (matrix dumps), "sol-vandrix" (solution), "mat-vandrix-schur" (Schur block);
// with a caller's prefix P the solution dump uses "P-sol" and the Schur dump "P-schur", so
// that no dump of a call replaces another one of the same call.
//
// The prefix is text from outside: it is copied with a bounded copy (a longer value is cut at
// 31 characters) and only ever passed to snprintf as an argument. A file is created with mode
// 0644 (less the umask) or replaced; a symbolic link, a FIFO or anything else that is not a
// regular file at the target name is refused and left alone. The dumps report nothing to the
// caller: a file that cannot be written is skipped.
//
// Each kind has its own library-wide counter, 0 at load and never reset. A dump takes its
// number when it begins (atomically, so concurrent calls never share a name), so a dump whose
// file was refused still uses up its number.
#pragma once

#include <optional>
#include <string>

#include "core/matrix_kind.h"

namespace vdx::driver {

// The matrix of a call as the caller passed it: 1-based CSR, values in storage order (real, or
// pairs of doubles for the complex kinds 3, 4, -4, 6, 13). Reads stay within ia(1..n+1) and the
// entries 1..ia(n+1)-1 of ja and a; a null array is not read (its part of the dump is left
// out), and nothing is written for n < 1 or a null ia. The dumps run before the input check:
// a code that names no kind has no kind here, and its matrix is written as a real one with its
// stored entries only.
struct DumpMatrix {
  std::optional<core::MatrixKind> kind;  // the call's kind, decoded at the door
  int phase = 0;              // the caller's phase; its units digit u selects the content
  int n = 0;
  const int* ia = nullptr;
  const int* ja = nullptr;
  const double* a = nullptr;  // written when |u| >= 2
  const double* b = nullptr;  // first right-hand-side column, written when u = 3
};

// The front end calls this first thing in every call whose phase has a nonzero tens digit
// (|phase| >= 10: 11..33 and -22), on the direct path before anything else and on the
// iterative path before the call is handed over; not for the calls the solver entry answers
// itself (queries, the diagonal fast path). Writes the ".iajaa" dump when VANDRIX_WRITE_MAT is
// set, then the ".mtx" dump when VANDRIX_WRITE_MTX is set. Does nothing for |phase| < 10.
void write_matrix_dumps(const DumpMatrix& m);

// The front end calls this at the very end of every call with phase 13, 23 or 33 on the
// direct path, after the error code is set (failed calls and calls answered by the input
// check's diagonal treatment included), with the caller's x. Writes x(1..n) when
// VANDRIX_WRITE_SOL is set (pairs of doubles for a complex kind). Does nothing for another
// phase, n < 1 or a null x.
void write_solution_dump(const std::optional<core::MatrixKind>& kind, int phase, int n, const double* x);

// The matching stage calls this for kind -2 when it runs the symmetric matching with
// nschur >= 1, with the caller's matrix (the stored upper triangle). Writes the leading
// m x m block, m = n - nschur, when VANDRIX_WRITE_MAT_SCHUR is set. Does nothing for another
// kind or nschur outside 1..n.
void write_schur_dump(const DumpMatrix& m, int nschur);

// While one is alive on a thread, that thread's calls write no dump: the library's own calls
// into its direct solver (the iterative library's adapter, for coarse levels and exact kinds)
// are not the caller's calls.
class InternalCallScope {
 public:
  InternalCallScope() noexcept;
  ~InternalCallScope();
  InternalCallScope(const InternalCallScope&) = delete;
  InternalCallScope& operator=(const InternalCallScope&) = delete;
};

// The kinds of dump and their counters (the number the next dump of that kind takes).
enum class DumpKind { matrix, coordinate, solution, schur };
int dump_counter(DumpKind kind);

// The prefix a dump of that kind uses now (VANDRIX_WRITE_PREFIX copied bounded, or the default).
std::string dump_prefix(DumpKind kind);

}  // namespace vdx::driver
