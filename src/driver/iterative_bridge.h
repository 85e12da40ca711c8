// The bridge from vandrix to the iterative path: a call with iparm(32) = 1 fills the
// library-wide morkPars from iparm, dparm and the message level, runs IterativeMorkScalar and
// copies its results into iparm and dparm. The handle is not used; no statistics report, no
// memory statistics and no solution dump.
#pragma once

#include "driver/sequencer.h"

namespace vdx::driver {

// The error code of an iterative-path call (phase -22 is answered before it).
int iterative_bridge(const Call& c);

}  // namespace vdx::driver
