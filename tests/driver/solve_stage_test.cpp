// The solve stage below the entry: a failure inside one column group is the failure of the
// call, and the phase codes a kind does not know are refused.
#include "driver/solve_stage.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/analysed_handle.h"
#include "support/generators.h"

namespace {

TEST(SolveStage, AFailureInsideAColumnGroupIsNotLost) {
  const vdx::test::CsrMatrix m = vdx::test::convection_diffusion_2d(10, 10, 0.5);
  vdx::test::AnalysedHandle h(m, 11, 0, 4);
  ASSERT_EQ(h.error, 0);
  const vdx::driver::control_block& cb = *vdx::driver::handle_control_block(h.pt);
  vdx::driver::CallOptions options = h.options();
  options.solve_phase = 0;
  // A factor whose value arrays do not fit the analysis: every group's substitution fails.
  vdx::driver::NumericFactor broken;
  broken.kind = *vdx::core::MatrixKind::decode(11);
  broken.values_per_entry = 1;
  broken.pivot.assign(static_cast<std::size_t>(m.n) + 64, 1);
  broken.jpiv = broken.pivot;
  for (int nproc : {1, 4}) {
    options.threads = nproc;
    for (int nrhs : {1, 2, 8}) {
      std::vector<double> b(static_cast<std::size_t>(m.n) * nrhs, 1.0), x(b.size(), 0.0);
      EXPECT_NE(vdx::driver::solve_vandrix_(h.store(), cb, options, broken, nrhs, b.data(), x.data()), 0)
          << "nproc " << nproc << " nrhs " << nrhs;
    }
  }
}

TEST(SolveStage, PhaseCodesByKind) {
  auto kind_of = [](int mtype) { return *vdx::core::MatrixKind::decode(mtype); };
  for (int mtype : {2, 4, -2, -4, 6}) {
    const auto kind = kind_of(mtype);
    for (int code : {0, 1, 2, -1, -2, -3, -12, -23}) EXPECT_TRUE(vdx::driver::solve_phase_code_known(kind, code));
  }
  for (int mtype : {1, 3, 11, 13}) {
    const auto kind = kind_of(mtype);
    for (int code : {0, 1, 2, -1, -2, -3}) EXPECT_TRUE(vdx::driver::solve_phase_code_known(kind, code));
    EXPECT_FALSE(vdx::driver::solve_phase_code_known(kind, -12));
    EXPECT_FALSE(vdx::driver::solve_phase_code_known(kind, -23));
  }
  for (int code : {3, -4, 12, 23, -13, 99}) EXPECT_FALSE(vdx::driver::solve_phase_code_known(kind_of(2), code));
}

}  // namespace
