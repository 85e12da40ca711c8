// The options of one numerical factorization, as plain values: what the dispatch, the route
// choice and the schedules read of the call's settings. The driver fills them from its record
// of the call; nothing here knows where they come from.
#pragma once

#include <cstdint>

namespace vdx::factor {

struct FactorizationOptions {
  int n = 0;                      // order of the matrix
  int nnz = 0;                    // stored entries of the analysed pattern
  int nproc = 1;                  // threads of the call
  int mpp_nodes = 1;              // processes of the distributed mode (1: none)
  int mpp_mode = 0;               // the domain-split mode (0: off)
  int ndomains = 1;               // domains of the two-level schedules
  int two_level = 0;              // the two-level switch (iparm(24))
  int exact_order = 0;            // reproducible factorization requested (iparm(34))
  int ooc_level = 0;              // out-of-core level (iparm(50))
  int selective_refactor = 0;     // selective refactorization (iparm(41))
  int bk_pivoting = 0;            // pivoting of the symmetric indefinite kinds (iparm(21))
  int perturbation_exponent = 0;  // pivot perturbation 10^-k (iparm(10))
  int scaling = 0;                // 1 when the analysis's scaling factors are applied
  int nschur = 0;                 // order of the trailing Schur block (0: none)
  int logdet_request = 0;         // 1: form the log-determinant (iparm(33))
  int tmpsiz = 0;                 // the update buffer asked for (the drivers take at least theirs)
  bool messages = false;          // a message level above 0: the route reports a refused request
  int mpptest_mode = 0;           // the analysis kept the domain-split layout (0: it did not)
  int sequential_mode = 0;        // 1: one thread and one process, the sequential drivers
};

}  // namespace vdx::factor
