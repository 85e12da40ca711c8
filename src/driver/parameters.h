// The parameter defaults and the set-up of one analysis.
//
// Two default sets exist. vandrixinit writes the caller's starting values of iparm (and of
// dparm when it chooses the iterative path) and clears the handle. The driver defaults are
// written into the caller's iparm by every analysis call that comes with iparm(1) = 0. They
// differ on purpose: vandrixinit gives iparm(10) = 12 for kinds 11 and 13 (the driver 13),
// iparm(11) = 1 and iparm(21) = 1 for -4 and 6 but iparm(21) = 0 for -2 (the driver:
// iparm(11) = 0 and iparm(21) = 1 for all three), and iparm(24) = iparm(25) = 1 (the driver 0).
#pragma once

#include <optional>

#include "core/matrix_kind.h"
#include "driver/control_block.h"
#include "driver/name_forms.h"

// vandrixinit(pt, mtype, solver, iparm, dparm, error): clears the 64 handle slots and writes
// the defaults of iparm for the kind; solver 1 or 11 with kind -2, 6 or 11 chooses the
// iterative path (iparm(32) = 1, its log started, dparm written); otherwise dparm is not
// touched. iparm(3) keeps the caller's value. A null pt, mtype, solver or iparm (or a null
// dparm when dparm would be written) gives error -1 and touches nothing else; with a null
// error nothing is done at all.
VANDRIX_DECLARE_BODY(vandrixinit_f_, VANDRIX_INIT_ARGS)

namespace vdx::driver {

// The driver defaults for the kind, written into iparm (64 entries); a code that names no kind
// gets the defaults every kind shares. iparm(1) stays 0; iparm(3), (15..17), (26), (27), (30),
// (32), (34..37), (39..49), (53), (54), (63) and (64) keep the caller's values.
void write_driver_defaults(int* iparm, const std::optional<core::MatrixKind>& kind) noexcept;

}  // namespace vdx::driver

// The set-up of one analysis, run on every call whose phase has tens digit 1 after the
// previous analysis and its factors were released (first_setup: the handle was set up by
// this call). pt is the handle, table the maxfct factor slots of handle slot 3, iparm the
// caller's 64 entries (it receives the driver defaults when iparm(1) = 0). It restarts the
// call counter, clears words 0..199 and the real block of the control block, sets every
// integer-block entry to unset_sentinel, copies the options the analysis needs from iparm
// and empties every factor slot. kind is the call's, decoded at the door (nothing for a code
// that names no kind, which the input check then refuses).
void ini_basic_fc_(void* pt, int msglvl, bool first_setup, int* iparm, vdx::driver::control_block& cb, int maxfct,
                   vdx::driver::factor_slot* table, const std::optional<vdx::core::MatrixKind>& kind) noexcept;
