// A solver handle driven through the public entry `vandrix`: the arguments of one call (pt,
// iparm, dparm, the matrix, perm, right-hand sides and solution), run one phase at a time.
// The constructor calls vandrixinit for the kind and changes no iparm entry; the destructor
// releases everything with phase -1. Tests derive their fixtures from it and set the iparm
// entries and right-hand sides they need.
#pragma once

#include <vector>

#include "driver/analysis.h"
#include "driver/control_block.h"
#include "driver/factorization.h"
#include "support/test_support.h"

namespace vdx::test {

struct EntryHandle {
  void* pt[64] = {};
  int iparm[64] = {};
  double dparm[64] = {};
  int maxfct = 1, mnum = 1, mtype = 0, nrhs = 1, msglvl = 0, error = 12345;
  CsrMatrix m;
  std::vector<int> perm;
  std::vector<double> b, x;  // nrhs columns of n entries (two doubles each for a complex matrix)

  // b := 1, x := 0.
  EntryHandle(const CsrMatrix& matrix, int kind, int rhs = 1);
  EntryHandle(const EntryHandle&) = delete;
  EntryHandle& operator=(const EntryHandle&) = delete;
  ~EntryHandle();

  // Runs one phase; returns (and keeps in `error`) its error code.
  int run(int phase);
  // The backward error of x for b (the stored triangle completed as the kind says).
  double backward_error() const;
  // The analysis of phase 11 (handle slot 7).
  const driver::AnalysisStore& store() const;
  const driver::control_block& cb() const;
  driver::control_block& cb();
  // The options of iparm as the last call settled them.
  driver::CallOptions options() const;
  // The numeric factor of matrix mnum, or null when none is held.
  const driver::NumericFactor* factor() const;
  const driver::factor_slot& slot() const;
};

}  // namespace vdx::test
