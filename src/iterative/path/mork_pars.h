// The iterative path's parameter and result records and the operations that manage the
// parameter record. One library-wide instance of each (`morkPars`, `morkInfo`) is exported;
// hosts may also keep records of their own.
#pragma once

#include <cstdint>

#include "iterative/runtime/perm.h"

// Exported with protected visibility: the library's own references never bind to a host's
// symbol of the same name. (A host reads the exported records through its GOT, as code built
// with -fPIC does; a copy relocation of a protected object is refused by the linker.)
#define VANDRIX_MORK_EXPORT __attribute__((visibility("protected")))

extern "C" {

// Parameters of one iterative-path call, in this field order (hosts lay it out the same way).
struct MorkPars {
  std::int32_t method;                    // Krylov method: 0 PCG, 1 BiCGSTAB, 2 GMRES, 3 GMRES-DR, 4 QMR, 5 SQMR
  std::int32_t max_iter;                  // maximum number of iterations
  std::int32_t max_iters_no_improvement;  // non-improvement limit handed to the method
  std::int32_t restart;                   // restart length of GMRES and GMRES-DR
  double tolerance;                       // stopping tolerance
  std::int32_t stop_criterion;            // 0 relative residual, 1 residual, 2 residual reduction
  std::int32_t reserved_1;                // stored, no effect
  std::int32_t reserved_2;                // stored, no effect
  std::int32_t precon_type;               // preconditioner code
  double drop;                            // drop tolerance of the incomplete factorizations
  std::int32_t condest_strategy;          // estimate strategy of the multilevel LDL^T
  double bk_2x2_mode;                     // 2x2 mode of the tridiagonal-pivot LDL^T (truncated when used)
  double kappa;                           // bound on the estimated row norms of L^-1
  std::int32_t max_levels;                // maximum number of multilevel levels
  std::int32_t min_level_size;            // minimum multilevel level size
  double fill;                            // fill factor
  double schur_drop;                      // drop tolerance of the Schur complements
  double pivot_1x1;                       // 1x1 pivot threshold
  double pivot_2x2;                       // 2x2 pivot threshold
  std::int32_t fill_max_mode;             // must be 0
  std::int32_t verbosity;                 // message level of the iterative path
  ::perm* perm;                           // owned by the record; released by FreeMorkPars
  void* work;                             // owned by the record; released by FreeMorkPars
  std::int32_t* iparm;                    // the caller's iparm (64 entries)
  double* dparm;                          // the caller's dparm (64 entries)
};

// Results of one iterative-path call.
struct MorkInfo {
  std::int32_t iterations;       // the method's iteration count
  double rel_residual;           // ||b - A x|| / ||b|| of the returned x (||b - A x|| when b = 0)
  std::int64_t reserved_word_1;  // set to 0
  std::int64_t pm_pivot_count;   // pivot count of the permuted incomplete LDL^T (its code only)
  std::int64_t reserved_word_2;  // set to 0
  double memory_kb;              // estimated memory of the solve in KByte
};

// The library-wide records (zero at load).
VANDRIX_MORK_EXPORT extern MorkPars morkPars;
VANDRIX_MORK_EXPORT extern MorkInfo morkInfo;

// Writes every default of the record: flag 0 for the iterative path of the direct solver's
// entry, nonzero for tighter tolerances (1e-11, no dropping, preconditioner 4; the estimate
// strategy is kept). perm and work are set to none without releasing them. Returns 1.
VANDRIX_MORK_EXPORT int InitMorkPars(int flag, MorkPars* pars);

// Stores each argument into the field of the same name (fill converted to double); the
// other fields are untouched. Returns 1.
VANDRIX_MORK_EXPORT int SetMorkPars(MorkPars* pars, int method, int max_iter, int max_iters_no_improvement,
                                    int restart, double tolerance, int stop_criterion, int reserved_1,
                                    int reserved_2, int precon_type, double drop, int fill, int fill_max_mode,
                                    int verbosity);

// Releases perm and work when present and sets both to none. Returns 1.
VANDRIX_MORK_EXPORT int FreeMorkPars(MorkPars* pars);

}  // extern "C"
