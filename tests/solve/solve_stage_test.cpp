// The solve stage on its typed input: what it reports tells the caller exactly which steps
// ran, so that a refused code or a failed substitution writes no times and no refinement
// words, and a failure inside the substitutions is never reported as success.
#include "solve/solve_stage.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/analysed_handle.h"
#include "support/generators.h"

namespace {

using vdx::solve::SolveStageInput;
using vdx::solve::SolveStageResult;

TEST(SolveStageTyped, ReportsOnlyTheStepsThatRan) {
  const vdx::test::CsrMatrix m = vdx::test::convection_diffusion_2d(8, 8, 0.5);
  vdx::test::AnalysedHandle h(m, 11, 0, 2);
  ASSERT_EQ(h.error, 0);
  // A factor whose value arrays do not fit the analysis: its substitutions fail.
  vdx::solve::NumericFactor broken;
  broken.kind = *vdx::core::MatrixKind::decode(11);
  broken.values_per_entry = 1;
  broken.pivot.assign(static_cast<std::size_t>(m.n) + 64, 1);
  broken.jpiv = broken.pivot;
  struct Row {
    int code;
    bool refused;  // the kind does not know the code
  };
  for (const Row row : {Row{-12, true}, Row{99, true}, Row{0, false}, Row{1, false}, Row{-3, false}}) {
    std::vector<double> b(static_cast<std::size_t>(m.n), 1.0), x(b.size(), 7.0);
    SolveStageInput in;
    in.store = &h.store();
    in.factor = &broken;
    in.kind = vdx::core::MatrixKind::decode(11).value();
    in.options.n = m.n;
    in.options.solve_phase_code = row.code;
    in.options.nproc = 2;
    in.options.refinement.max_steps = 2;
    in.vectors = {1, m.n, b.data(), x.data()};
    in.matrix = {m.ia.data(), m.ja.data(), m.values.data()};
    const SolveStageResult r = vdx::solve::run_solve_stage(in);
    SCOPED_TRACE("code " + std::to_string(row.code));
    EXPECT_NE(r.internal, 0);
    if (row.refused) {
      EXPECT_EQ(r.internal, vdx::solve::solve_code_refused);
      EXPECT_EQ(x, std::vector<double>(b.size(), 7.0));
    }
    EXPECT_FALSE(r.solved);
    EXPECT_FALSE(r.improvement_begun);
    EXPECT_FALSE(r.cap_set);
    EXPECT_FALSE(r.refine_timed);
    EXPECT_FALSE(r.acceleration_failed);
    EXPECT_FALSE(r.allocation_failed);
    EXPECT_EQ(r.outcome.steps, 0);
  }
}

}  // namespace
