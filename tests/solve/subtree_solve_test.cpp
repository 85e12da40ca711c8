// The path of a one-column solve: the subtree tables of real analyses pass the independence
// checks, a table that breaks them falls back to the calling thread.
#include "solve/subtree_solve.h"

#include <gtest/gtest.h>

#include "driver/control_block.h"
#include "support/analysed_handle.h"
#include "support/generators.h"

namespace {

using vdx::test::AnalysedHandle;
using vdx::test::Storage;

vdx::factor::FactorShape shape_of(const vdx::analysis::SymbolicFactor& s) {
  vdx::factor::FactorShape shape;
  shape.n = s.n;
  shape.nsuper = s.nsuper;
  shape.xsuper = std::span<const int>(s.xsuper);
  shape.xlindx = std::span<const std::int64_t>(s.xlindx);
  shape.lindx = std::span<const int>(s.lindx);
  shape.xlnz = std::span<const std::int64_t>(s.xlnz);
  shape.xunz = std::span<const std::int64_t>(s.xunz);
  return shape;
}

TEST(SubtreeSolve, AnalysesWithSeveralThreadsGiveIndependentSubtrees) {
  struct Case {
    vdx::test::CsrMatrix m;
    int mtype;
  };
  const std::vector<Case> cases = {{vdx::test::laplacian_3d(9, 9, 9, Storage::upper), 2},
                                   {vdx::test::convection_diffusion_2d(24, 24, 0.5), 11}};
  for (const Case& c : cases) {
    AnalysedHandle h(c.m, c.mtype, 0, 8);
    ASSERT_EQ(h.error, 0);
    const auto* cb = vdx::driver::handle_control_block(h.pt);
    const auto& sym = h.store().symbolic;
    ASSERT_GT(cb->ndomains, 1);
    const auto shape = shape_of(sym);
    const vdx::solve::SubtreePlan plan = vdx::solve::plan_subtree_solve(shape, sym.view(), cb->ndomains, true, 3);
    EXPECT_TRUE(plan.tree_parallel) << c.mtype;
    EXPECT_EQ(plan.ndomains, cb->ndomains);
    EXPECT_EQ(plan.nproc, 3);
    EXPECT_EQ(plan.buffer_length(c.m.n), static_cast<std::size_t>(cb->ndomains) * c.m.n);
    // Switched off, or a single subtree: the calling thread.
    EXPECT_FALSE(vdx::solve::plan_subtree_solve(shape, sym.view(), cb->ndomains, false, 3).tree_parallel);
    EXPECT_FALSE(vdx::solve::plan_subtree_solve(shape, sym.view(), 1, true, 3).tree_parallel);
    // A subtree table whose separator counts are wrong, or whose ranges overlap.
    vdx::analysis::SymbolicFactor broken = sym;
    int J = broken.ddist[0];
    while (J <= broken.ddist[1] && broken.final_sep_rows[J - 1] == 0) ++J;
    if (J <= broken.ddist[1]) {
      broken.final_sep_rows[J - 1] -= 1;
      EXPECT_FALSE(vdx::solve::subtrees_independent(shape_of(broken), broken.view(), cb->ndomains));
    }
    broken = sym;
    broken.ddist[2] = broken.ddist[1];
    EXPECT_FALSE(vdx::solve::subtrees_independent(shape_of(broken), broken.view(), cb->ndomains));
  }
}

}  // namespace
