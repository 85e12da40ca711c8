// The call front end: sets up or reuses the handle, checks the input and runs the stages of
// the requested phase. The body of the solver entry hands every call to it that it does not
// answer itself (queries and diagonal matrices).
#pragma once

#include <cstdint>

extern "C" __attribute__((visibility("hidden"))) void vandrix_ccc_(
    void* pt, const int* maxfct, const int* mnum, const int* mtype, const int* phase, const int* n, void* a,
    const int* ia, const int* ja, int* perm, const int* nrhs, int* iparm, const int* msglvl, void* b, void* x,
    int* error, double* dparm, const std::int64_t* unset_sentinel);
