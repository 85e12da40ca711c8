// The analysis steps as one typed entry: a complete analysis, and a failed allocation in each
// step reported with the step it struck, the control words of a compressed analysis restored.
#include "analysis/analyse.h"

#include <gtest/gtest.h>

#include <new>

#include "support/generators.h"

namespace {

using vdx::analysis::AnalysisResult;
using vdx::analysis::AnalysisStep;

// The upper triangle of a grid Laplacian with every entry a full 2 x 2 block: the shape that
// the structure compression with block size 2 takes.
vdx::test::CsrMatrix blocked_laplacian() {
  const vdx::test::CsrMatrix a = vdx::test::laplacian_2d(12, 12, vdx::test::Storage::upper);
  vdx::test::CsrMatrix b;
  b.n = 2 * a.n;
  b.ia.push_back(1);
  for (int i = 0; i < a.n; ++i)
    for (int r = 0; r < 2; ++r) {
      for (int k = a.ia[i] - 1; k < a.ia[i + 1] - 1; ++k)
        for (int c = 0; c < 2; ++c)
          if (a.ja[k] - 1 > i || c >= r) b.ja.push_back(2 * (a.ja[k] - 1) + c + 1);
      b.ia.push_back(static_cast<int>(b.ja.size()) + 1);
    }
  b.values.assign(b.ja.size(), 1.0);
  return b;
}

struct Problem {
  vdx::test::CsrMatrix m = blocked_laplacian();
  vdx::analysis::AnalysisStore store;
  vdx::analysis::AnalysisOptions options;
  vdx::analysis::AnalysisInputs inputs;
  double times[20] = {};

  explicit Problem(int block_size) {
    vdx::analysis::AnalysisControl& w = options.control;
    w.preprocessing = 0;  // minimum degree
    w.nproc = 1;
    w.mmd_maxint = 2147483647;
    w.cmd_release = 1;
    w.symmetric_storage = 1;
    w.mpp_nodes = 1;
    w.block_size = block_size;
    w.n = m.n;
    w.nnz = m.nnz();
    w.maxsup = 80;
    w.ndomains = 1;
    w.ddist_length = 16;
    inputs.kind = *vdx::core::MatrixKind::decode(2);
    inputs.n = m.n;
    inputs.ia = m.ia.data();
    inputs.ja = m.ja.data();
    inputs.store = &store;
    inputs.analysis_times = times;
  }
};

TEST(Analyse, AllStepsFillTheStoreAndTheControlWords) {
  for (int block_size : {0, 2}) {
    SCOPED_TRACE(block_size);
    Problem p(block_size);
    const AnalysisResult r = vdx::analysis::analyse(p.options, p.inputs);
    ASSERT_TRUE(r.ok()) << r.internal;
    EXPECT_TRUE(r.symbolic_done);
    EXPECT_TRUE(r.counted);
    EXPECT_EQ(r.step, AnalysisStep::maps);
    EXPECT_EQ(r.control.internal_error, 0);
    // The scalar structure after the compressed steps.
    EXPECT_EQ(r.control.n, p.m.n);
    EXPECT_EQ(r.control.maxsup, 80);
    EXPECT_EQ(p.store.symbolic.n, p.m.n);
    EXPECT_GT(r.control.nsuper, 0);
    EXPECT_EQ(r.control.nsuper, p.store.symbolic.nsuper);
    EXPECT_EQ(r.control.lnz_length, p.store.symbolic.lnz_length);
    EXPECT_GE(r.control.lnz_length, p.m.nnz());
    EXPECT_EQ(p.store.map_entry.size(), static_cast<std::size_t>(p.m.nnz()));
    EXPECT_GT(p.store.gflop, 0.0);
    EXPECT_GT(r.control.tmpsiz, p.m.n);
    EXPECT_GT(r.control.work_size, r.control.tmpsiz);
  }
}

TEST(Analyse, AFailedAllocationNamesItsStepAndRestoresTheControlWords) {
  struct Case {
    int block_size;
    AnalysisStep strikes;
    bool symbolic_done;
  };
  const Case cases[] = {{2, AnalysisStep::compression, false},
                        {2, AnalysisStep::symbolic, false},
                        {0, AnalysisStep::symbolic, false},
                        {2, AnalysisStep::maps, false},
                        {0, AnalysisStep::maps, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "block " << c.block_size << " step " << static_cast<int>(c.strikes));
    Problem p(c.block_size);
    p.inputs.enter_step = [&](AnalysisStep s) {
      if (s == c.strikes) throw std::bad_alloc();
    };
    const AnalysisResult r = vdx::analysis::analyse(p.options, p.inputs);
    EXPECT_EQ(r.failure, AnalysisResult::Failure::out_of_memory);
    EXPECT_EQ(r.step, c.strikes);
    EXPECT_EQ(r.symbolic_done, c.symbolic_done);
    EXPECT_FALSE(r.counted);
    // A compressed analysis that ends early leaves n and maxsup as the call gave them.
    EXPECT_EQ(r.control.n, p.m.n);
    EXPECT_EQ(r.control.maxsup, 80);
  }
}

}  // namespace
