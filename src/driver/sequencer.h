// The phase sequencer: the road of one call of the direct path, from the handle and the input
// check through the matching and analysis, the factorization, the solve with its refinement,
// to the statistics written back to the caller.
#pragma once

#include <optional>

#include "core/matrix_kind.h"

namespace vdx::driver {

// The caller's arguments of one call of the solver entry, as it received them (the scalars
// by address, phase and msglvl read), and the kind of its code, decoded once at the door.
struct Call {
  void* pt;
  const int* maxfct;
  const int* mnum;
  const int* mtype;
  int phase;
  const int* n;
  void* a;
  const int* ia;
  const int* ja;
  int* perm;
  const int* nrhs;
  int* iparm;
  int msglvl;
  void* b;
  void* x;
  double* dparm;
  std::optional<core::MatrixKind> kind;  // *mtype decoded; nothing for a null mtype or a code that names no kind
};

// Runs the call and returns its public error code; the reports of a failed call are printed
// at a nonzero message level.
int sequence_call(const Call& c);

}  // namespace vdx::driver
