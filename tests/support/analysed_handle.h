// A handle that has run phase 11 through the solver entry on one matrix; it keeps the
// analysis (handle slot 7) until it is destroyed, which releases it with phase -1. The
// factorization and solve tests build their factors on its AnalysisStore.
#pragma once

#include <vector>

#include "driver/analysis.h"
#include "support/test_support.h"

namespace vdx::test {

struct AnalysedHandle {
  void* pt[64] = {};
  int iparm[64] = {};
  double dparm[64] = {};
  int maxfct = 1, mnum = 1, mtype = 0, nrhs = 1, msglvl = 0;
  int error = 12345;  // of phase 11; -999 when it returned 0 without a supernodal analysis
  CsrMatrix m;
  std::vector<int> perm;
  std::vector<double> b, x;

  // nschur >= 1 asks for a trailing Schur block, nproc >= 1 for that thread count.
  AnalysedHandle(const CsrMatrix& matrix, int kind, int nschur = 0, int nproc = 0);
  AnalysedHandle(const AnalysedHandle&) = delete;
  AnalysedHandle& operator=(const AnalysedHandle&) = delete;
  ~AnalysedHandle();

  const driver::AnalysisStore& store() const;
  // The options of iparm as phase 11 settled them.
  driver::CallOptions options() const;
  // The work block size the phase driver settles for the factorization.
  int tmpsiz() const;
  // The perturbation threshold of the exponent iparm(10).
  double eps() const;
};

}  // namespace vdx::test
