// iparm(40) > 0: after a successful factorization the caller's perm receives the elimination
// order: the fill-reducing order, and for kind -2 with iparm(40) = 1 that order with the
// interchanges inside each diagonal block applied.
#include <gtest/gtest.h>
#include <vandrix.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/control_block.h"
#include "driver/factorization.h"
#include "support/generators.h"
#include "support/test_support.h"

namespace {

using namespace vdx::driver;
using vdx::test::CsrMatrix;
using vdx::test::Storage;

// Copies of what is needed from one factorization, taken while the handle still owns it, so the
// checks can run after the release.
struct Result {
  std::vector<int> perm;           // what the call wrote
  std::vector<int> fill_order;     // the analysis's order
  std::vector<int> xsuper;
  int interchanges = 0;            // local pivot entries that are not the identity
};

// Initialises a handle, runs phase 12, copies the orders out of the factor and releases the
// handle. A negative pivoting keeps the value set by vandrixinit.
Result factor_with_order(const CsrMatrix& matrix, int mtype, int pivoting) {
  void* pt[64] = {};
  int iparm[64] = {};
  double dparm[64] = {};
  // 12345 is only a marker: a call that never sets error would fail the check for 0.
  int maxfct = 1, mnum = 1, nrhs = 1, msglvl = 0, error = 12345, solver = 0, err = 0;
  CsrMatrix m = matrix;
  std::vector<int> perm(m.n, 0);
  std::vector<double> b(m.n, 1.0), x(m.n, 0.0);
  vandrixinit(pt, &mtype, &solver, iparm, dparm, &err);
  iparm[2] = 1;
  if (pivoting >= 0) iparm[20] = pivoting;
  iparm[39] = 1;
  int phase = 12;
  vandrix(pt, &maxfct, &mnum, &mtype, &phase, &m.n, m.values.data(), m.ia.data(), m.ja.data(), perm.data(), &nrhs,
          iparm, &msglvl, b.data(), x.data(), &error, dparm);
  EXPECT_EQ(0, error);
  Result r;
  r.perm = perm;
  // The first row of the handle's table keeps the factor's address as an integer. The pointer is
  // good only until the phase -1 call; if it is null, the orders in the result stay empty.
  const auto* f = reinterpret_cast<const NumericFactor*>(
      static_cast<std::uintptr_t>(handle_factor_table(pt)[0].values));
  if (f) {
    r.fill_order = f->perm;
    r.xsuper = f->analysis->symbolic.xsuper;
    // Pivot entries count from 1 inside their own block. For a block starting at column 5, column
    // 7 has the identity entry 7 - 5 + 1 = 3, and any other value is an interchange.
    if (mtype == -2)
      for (int J = 1; J + 1 <= static_cast<int>(r.xsuper.size()); ++J)
        for (int c = r.xsuper[J - 1]; c < r.xsuper[J]; ++c)
          if (f->pivot[c - 1] != c - r.xsuper[J - 1] + 1) ++r.interchanges;
  }
  phase = -1;
  vandrix(pt, &maxfct, &mnum, &mtype, &phase, &m.n, m.values.data(), m.ia.data(), m.ja.data(), perm.data(), &nrhs,
          iparm, &msglvl, b.data(), x.data(), &error, dparm);
  return r;
}

TEST(EliminationOrder, PositiveDefiniteKindsGetTheFillReducingOrder) {
  const Result r = factor_with_order(vdx::test::laplacian_2d(9, 9, Storage::upper), 2, -1);
  // No block interchanges apply to kind 2, so the two orders must agree entry by entry.
  EXPECT_EQ(r.fill_order, r.perm);
}

TEST(EliminationOrder, SymmetricIndefiniteOrderHoldsTheBlockInterchanges) {
  const CsrMatrix a = vdx::test::kkt_saddle_point(50, 20, 5, 0.0, Storage::upper);
  for (int pivoting : {0, 1}) {
    SCOPED_TRACE(pivoting);
    const Result r = factor_with_order(a, -2, pivoting);
    ASSERT_FALSE(r.xsuper.empty());
    EXPECT_GT(r.interchanges, 0) << "the fixture pivots inside its blocks";
    // A bijection of 1..n that keeps every supernode's set of rows.
    std::vector<int> sorted = r.perm;
    // Sorted, a bijection of 1..n reads 1, 2, 3 and so on; a duplicate or a missing index breaks
    // the sequence.
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < a.n; ++i) ASSERT_EQ(i + 1, sorted[i]);
    for (std::size_t J = 0; J + 1 < r.xsuper.size(); ++J) {
      // xsuper counts from 1 and gives the first column of each block, so starts 5 and 8 select
      // positions 4 to 6 of the vector. Both slices are sorted because only the set of rows must
      // match.
      std::vector<int> got(r.perm.begin() + r.xsuper[J] - 1, r.perm.begin() + r.xsuper[J + 1] - 1);
      std::vector<int> plain(r.fill_order.begin() + r.xsuper[J] - 1, r.fill_order.begin() + r.xsuper[J + 1] - 1);
      std::sort(got.begin(), got.end());
      std::sort(plain.begin(), plain.end());
      EXPECT_EQ(plain, got);
    }
    // Interchanges were counted above, so an unchanged order would mean they had not been applied
    // to perm.
    EXPECT_NE(r.fill_order, r.perm);
  }
}

}  // namespace
