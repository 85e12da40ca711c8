// The call front end: the body of the solver entry for every call it does not answer itself
// (queries and diagonal matrices). It writes the matrix dumps, runs the phase sequencer
// (sequencer.h) and writes the solution dump. The handle's life cycle below is what the
// sequencer's first step uses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "analysis/analysis_store.h"
#include "driver/control_block.h"

extern "C" __attribute__((visibility("hidden"))) void vandrix_ccc_(void* pt, const int* maxfct, const int* mnum,
                                                                   const int* mtype, const int* phase, const int* n,
                                                                   void* a, const int* ia, const int* ja, int* perm,
                                                                   const int* nrhs, int* iparm, const int* msglvl,
                                                                   void* b, void* x, int* error, double* dparm,
                                                                   const std::int64_t* unset_sentinel);

namespace vdx::driver {

// Frees every factor of the table and every analysis array of slots 4..19.
void release_analysis(void* pt, control_block* cb, std::int64_t maxfct);

// Sets an empty handle up: control block (slot 1) and factor table (slot 3).
// Returns 0 or the internal code of the allocation that failed; bytes receives its size.
int set_up_handle(void* pt, int maxfct, std::size_t& bytes, long long& kbytes_total);

// Kilobytes the analysis keeps in the handle.
long long analysis_kilobytes(const analysis::AnalysisStore& s);

// Kilobytes of the work areas the analysis steps use and free before the call goes on: the
// ordering arrays, the adjacency and its work copy, the symbolic structure and, with more
// than one thread, the scheduling temporary; bounds from the counts the analysis left in the
// control block. With what the analysis keeps, they make the analysis peak (iparm(15)).
long long analysis_work_kilobytes(const control_block& cb);

}  // namespace vdx::driver
