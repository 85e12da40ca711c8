// The iterative path's one table of what it serves: the phases of the public interface, the
// matrix kinds (with the storage they are read in and the defaults the direct solver's entry
// gives them), the preconditioner codes of `MorkPars::precon_type` and the method codes of
// `MorkPars::method`. Each code row names its row in the kind table (precon/preconditioners.h)
// or the method table (krylov/solver.h) and says how it is built or run; a code whose row has
// nothing to build or run with is known but not available. The entry (iterative_mork) and the
// driver's bridge look codes up here and branch on none: adding a code is one row.
#pragma once

#include <cstdint>

#include "iterative/path/mork_pars.h"

struct precon;
struct smat;
struct vec;

namespace vdx::mork::path {

// A phase of the public interface that the path serves.
struct PhaseRow {
  int phase;
  bool builds;    // builds (or keeps) the preconditioner: 11, 12, 13, 22, 23
  bool solves;    // runs the method: 13, 23, 33
  bool updates;   // 22, 23: a later phase on the same matrix
  bool releases;  // -1
};
const PhaseRow* find_phase(int phase) noexcept;

// A matrix kind (mtype) that the path serves.
struct ServedKind {
  int mtype;
  bool complex_values;  // complex symmetric (never conjugated)
  bool upper_storage;   // only the upper triangle is stored
  int matrix_type;      // the iterative library's smat type (0 general, 1 symmetric, 3 complex symmetric)
  int default_precon;   // the direct solver's entry: its preconditioner code
  int default_method;   // and its method code
};
const ServedKind* find_kind(int mtype) noexcept;
// The method code the direct solver's entry runs for iparm(42): 1 BiCGSTAB, 2 GMRES; 0 and any
// other value the kind's default.
int requested_method(const ServedKind& kind, int iparm42) noexcept;

// What phases 22 and 23 do with the current preconditioner.
enum class OnUpdate {
  keep,        // the current one stays as it is
  new_record,  // released and built again
  in_place,    // the current record is set up again
};

// A preconditioner code.
struct PreconCode {
  int code;
  const char* kind;   // the kind's name (its row of the kind table), null for none
  const char* title;  // how a "not available" line names it
  OnUpdate on_22, on_23;
  bool builds_nothing;                      // code 0: no preconditioner
  precon* (*create)(const MorkPars& pars);  // the creation with the record's parameters; null: not available
  bool serves_complex;
  bool transposed_solve;  // the kind solves with M^T too (none: the identity does)
  double (*memory)(const precon* P) = nullptr;           // the set-up record's term of the memory estimate
  void (*report)(const precon* P, MorkInfo& info) = nullptr;  // what the record adds to the call's results
  void (*announce)(const smat* A) = nullptr;  // statistics of the matrix logged before the creation
  // A kind set up again in place takes the record's new parameters before the set-up (null:
  // none); it reports inertia, log-determinant, perturbed pivots and factor size in ipar[10],
  // ipar[11], dpar[32], ipar[12] and ipar[8]; ready (null: always) says whether a record set up
  // can be applied (a phase-11 set-up may leave it unfinished).
  void (*update)(precon* P, const MorkPars& pars) = nullptr;
  bool reports_factor = false;
  int (*ready)(const precon* P) = nullptr;
  bool available() const noexcept { return builds_nothing || create != nullptr; }
  constexpr OnUpdate on_update(int phase) const noexcept { return phase == 23 ? on_23 : on_22; }
};
const PreconCode* find_precon(int code) noexcept;

// The operands of one run of a method.
struct MethodCall {
  smat* A;
  vec* x;      // the start vector, then the final iterate
  vec* best;   // the best iterate
  vec* b;
  precon* P;   // null: none
  MorkPars* pars;
  int status;  // the method's outcome: 0 when it met its test, -100..-103 when not, -1/-2 after a failure
};

// A method code.
struct MethodCode {
  int code;
  const char* method;                 // its row of the method table
  int (*run)(MethodCall& call);       // the steps taken; null: not available
  double (*memory)(int n, const MorkPars& pars);  // the method's memory term in bytes
  bool serves_complex;
  bool restarted;          // runs with the record's restart length, which must be at least 1
  bool transposed_solve;   // needs a preconditioner with a transposed solve
  bool available() const noexcept { return run != nullptr; }
};
const MethodCode* find_method(int code) noexcept;

// The status of a call of the path in words ("converged", "above the tolerance", ...).
const char* status_text(int status) noexcept;

}  // namespace vdx::mork::path
