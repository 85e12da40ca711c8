// One measured run of one solver on one problem, and the solvers that can take it.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "bench_problems.h"
#include "bench_process.h"

namespace vdx::bench {

// What a run measures; printed as one line by print_run.
struct RunResult {
  std::string solver;
  int threads = 0;
  double analysis_s = 0, factor_s = 0, solve_s = 0;
  double factor_entries = 0;  // stored entries of the factors
  double operations = 0;      // operation count of the factorization known after the analysis
  double backward_error = NAN;
  std::vector<int> status;    // each phase's return code (0: success)
  std::string extra;          // fields of the solver, "key=value" separated by spaces
};

// Runs one peer solver on `p` (right-hand side b, solution into x, interleaved pairs when
// complex). Returns false when the peer was not built or does not take this kind.
bool run_peer(const std::string& solver, const Problem& p, int mtype, const std::vector<double>& b,
              std::vector<double>& x, RunResult& r);
// The peers this build holds, comma separated (empty when none).
std::string peers_built();
// True when `solver` can run kind `mtype` (and was built).
bool peer_takes(const std::string& solver, int mtype);

}  // namespace vdx::bench
