// The preconditioner record of the iterative library, the table of kinds that can be made
// by name, and the dispatch through which every method applies a preconditioner.
//
// A kind is a template record (`<kind>_class`) holding its name, its operations and its
// default parameters; its constructor copies the template into a new record and attaches
// the kind's data. Methods never look inside a record: they call precon_solve (and
// precon_solve_trans), which stand in for the identity when there is no preconditioner. The
// one exception is the diagonal kind, whose inverted diagonal a method may apply within its
// own sweeps (precon_diag_inverse below, defined by the diagonal kind).
//
// The exported table holds the kinds the library builds, in the order of the full list of
// kinds (DUMMY, ..., DIAG, SOR, ...); a kind that is not built yet has no row, so its name
// answers as an unknown name. The table ends with rows whose name is empty. It is made from
// the kind table of preconditioners.h, which has a row for every kind.
//
// Preconditions are always checked (VANDRIX_MORK_CHECK): a violated one raises the library's
// failure, and so does precon_solve_trans on a kind without a transposed solve (after its
// error line); the exported operations answer their error value, the process goes on.
#pragma once

#include <complex>
#include <cstdint>

#include "iterative/linalg/smat.h"
#include "iterative/linalg/vec.h"
#include "iterative/runtime/mork_runtime.h"

// Names a host can link against leave the shared library with protected visibility, so that
// a host symbol of the same name never replaces the library's own.
#ifndef VANDRIX_MORK_API
#define VANDRIX_MORK_API __attribute__((visibility("protected")))
#endif

struct precon;
struct direct_factorization;  // the direct-solver handle of a kind that keeps one
struct mork_vandrix_state;    // its solver state

// x := M^-1 b (or M^-T b); returns x. Through precon_solve x is present and distinct from b.
using precon_apply_fn = vec* (*)(vec* x, precon* P, vec* b);
using precon_create_fn = precon* (*)();
// Builds the preconditioner for A: nonzero for success, 0 for failure.
using precon_setup_fn = int (*)(precon* P, smat* A);
// Releases the kind's data and the record; phase is the public interface's phase.
using precon_free_fn = void (*)(precon* P, int phase);

inline constexpr int kPreconParams = 64;

// The record, in this field order.
struct precon {
  char name[32];                      // the template's name, NUL-terminated
  precon_apply_fn apply;              // x = M^-1 b
  precon_apply_fn apply_trans;        // x = M^-T b, or null when the kind has none
  precon_create_fn create;            // the kind's constructor
  precon_setup_fn setup;              // null only for DUMMY
  precon_free_fn free;                // releases the kind's data and the record
  smat* A;                            // the matrix set up for (not owned)
  void* M;                            // the kind's own data (owned)
  double dpar[kPreconParams];         // real parameters and results, per kind
  std::int32_t ipar[kPreconParams];   // integer parameters and results, per kind
  std::int32_t is_complex;            // 1: works on complex vectors
  std::int32_t phase;                 // the public interface's phase of the set-up
  void* aux;                          // a second kind record (owned)
  std::int32_t* iparm;                // the caller's iparm, handed on (not owned)
  double* dparm;                      // the caller's dparm (not owned)
  direct_factorization* direct;       // direct-solver handle kept between phases
  mork_vandrix_state* direct_state;   // its solver state
};

// A row of the kind table: a name and the kind's constructor.
struct precon_kind {
  char name[32];
  precon_create_fn create;
};

extern "C" {

// Every exported operation catches the library's failure: a vector operation then returns
// null, a set-up 0, a method -1.

// The kind table of the kinds this build provides, ended by rows with an empty name and no
// constructor.
VANDRIX_MORK_API extern const precon_kind preconditioners[];

// The first row whose name equals `name` ignoring case: its constructor's result; null for
// an unknown name (no message).
VANDRIX_MORK_API precon* precon_new_by_name(const char* name);
// P's set-up for A, or 1 with the debug line "No setup necessary." when P has none.
VANDRIX_MORK_API int precon_setup(precon* P, smat* A);
// x := M^-1 b. No P: a copy of b (into x, or new). No x: a new zero vector of b's kind.
// x == b: solved through a temporary and copied back.
VANDRIX_MORK_API vec* precon_solve(vec* x, precon* P, vec* b);
// x := M^-T b; the kind decides what x == b means. A kind without a transposed solve logs the
// error "Preconditioner doesn't support transposed solution." and answers null (x unchanged).
VANDRIX_MORK_API vec* precon_solve_trans(vec* x, precon* P, vec* b);
// P's free with the phase; nothing for null.
VANDRIX_MORK_API void precon_free(precon* P, int phase);

}  // extern "C"

namespace vdx::mork {

// The dispatch as the library's own code calls it: the same operations, raising the library's
// failure instead of returning null (a kind's operation that answers null, having caught a
// failure of its own, is reported as one).
int setup_precon(precon* P, smat* A);
vec* solve_precon(vec* x, precon* P, const vec* b);
vec* solve_precon_trans(vec* x, precon* P, const vec* b);

// A debug line "[VANDRIX/ML]>> \t<unit>: <text>\n" (unit: the source unit's path under src/),
// written at debug level 2 and more.
void debug_line(const char* unit, const char* format, ...) noexcept __attribute__((format(printf, 2, 3)));

// A new record holding a copy of the template (the kinds' constructors).
precon* precon_from_template(const precon& templ);

// Runs body() for an exported entry: its result, or `fallback` after the library's failure
// (or any exception), which never crosses into the host; a memory failure leaves its note
// (note_caught_failure) for the library's own caller of the entry.
template <class R, class Body>
R guarded(R fallback, Body&& body) noexcept {
  try {
    return body();
  } catch (const Failure& f) {
    note_caught_failure(f.kind());
    return fallback;
  } catch (const std::bad_alloc&) {
    note_caught_failure(FailureKind::memory);
    return fallback;
  } catch (...) {
    return fallback;
  }
}
// P's inverted diagonal when P is a diagonal preconditioner (DIAG) that has been set up (its
// apply is precon_diag and it holds its data), else null. A method that sees one may apply it
// within its own sweeps over the vectors: entry i of M^-1 b is diag_times(m_i, b_i), as
// precon_diag forms it, and diag_apply_note() writes the line precon_diag writes at each
// apply. Defined by the diagonal kind (precon_diag.cpp).
const vec* precon_diag_inverse(const precon* P) noexcept;
void diag_apply_note() noexcept;

inline double diag_times(double m, double b) noexcept { return m * b; }
inline std::complex<double> diag_times(std::complex<double> m, std::complex<double> b) noexcept {
  return {b.real() * m.real() - b.imag() * m.imag(), b.real() * m.imag() + b.imag() * m.real()};
}

// The name a method prints for its preconditioner: P's name, or "none".
inline const char* precon_name(const precon* P) { return P ? P->name : "none"; }

}  // namespace vdx::mork
