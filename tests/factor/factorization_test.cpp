// The factorization stage from its typed inputs: the analysis, the decoded kind and the
// options read from the call. It computes the factor phase 22 keeps in its slot, bit for bit,
// and its result carries the statistics that phase 22 writes into the control block.
#include "factor/factorization.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/matrix_kind.h"
#include "driver/factorization.h"
#include "support/entry_handle.h"
#include "support/generators.h"
#include "support/test_support.h"

namespace {

using vdx::test::CsrMatrix;
using vdx::test::Storage;

bool same_bits(const vdx::core::LargeArray<double>& a, const vdx::core::LargeArray<double>& b) {
  return a.size() == b.size() && (a.size() == 0 || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

TEST(TypedFactorization, TypedInputsGiveTheFactorOfPhase22) {
  struct Case {
    std::string name;
    CsrMatrix m;
    int mtype;
  };
  const std::vector<Case> cases = {
      {"laplace3d", vdx::test::laplacian_3d(6, 6, 6, Storage::upper), 2},
      {"shifted", vdx::test::shifted_indefinite_laplacian_2d(12, 12, 1.3, Storage::upper), -2},
      {"convection", vdx::test::convection_diffusion_2d(12, 12, 0.7), 11},
      {"convection", vdx::test::convection_diffusion_2d(12, 12, 0.7), 1},
      {"cg20", vdx::test::read_matrix_market(vdx::test::matrix_path("cg20.mtx"), true), 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + ", kind " + std::to_string(c.mtype));
    vdx::test::EntryHandle h(c.m, c.mtype);
    h.iparm[0] = 1;
    h.iparm[2] = 1;   // one thread: the sequential drivers, whose order never changes
    h.iparm[32] = 1;  // log-determinant
    ASSERT_EQ(h.run(12), 0);
    const vdx::driver::NumericFactor* kept = h.factor();
    ASSERT_NE(kept, nullptr);
    const auto kind = vdx::core::MatrixKind::decode(c.mtype);
    ASSERT_TRUE(kind.has_value());

    vdx::factor::NumericFactor mine;
    const auto r =
        vdx::factor::factorize(h.store(), *kind, vdx::driver::factorization_options(h.cb(), h.store(), h.options()),
                               h.m.values.data(), h.m.ja.data(), mine);
    ASSERT_EQ(r.code, 0);
    EXPECT_TRUE(mine.complete);
    EXPECT_FALSE(mine.lnz.empty());
    EXPECT_TRUE(same_bits(mine.lnz, kept->lnz));
    EXPECT_TRUE(same_bits(mine.unz, kept->unz));
    EXPECT_EQ(mine.pivot, kept->pivot);
    EXPECT_EQ(mine.jpiv, kept->jpiv);
    EXPECT_EQ(r.perturbed_pivots, h.cb().perturbed_pivots);
    EXPECT_EQ(r.positive_pivots, h.cb().positive_pivots);
    EXPECT_EQ(r.negative_pivots, h.cb().negative_pivots);
    EXPECT_EQ(r.log_determinant, kept->log_determinant);
    EXPECT_EQ(r.log_determinant_phase, kept->log_determinant_phase);
  }
}

// An allocation failure of the factor's storage is the stage's memory code, and the factor is
// left incomplete.
TEST(TypedFactorization, AFailedAllocationIsTheStagesMemoryCode) {
  vdx::test::EntryHandle h(vdx::test::laplacian_3d(4, 4, 4, Storage::upper), 2);
  h.iparm[0] = 1;
  h.iparm[2] = 1;
  ASSERT_EQ(h.run(11), 0);
  vdx::factor::NumericFactor f;
  vdx::factor::testing::fail_next_factor_allocation();
  const auto r = vdx::factor::factorize(h.store(), *vdx::core::MatrixKind::decode(2),
                                        vdx::driver::factorization_options(h.cb(), h.store(), h.options()),
                                        h.m.values.data(), h.m.ja.data(), f);
  EXPECT_EQ(r.code, vdx::factor::factorization_out_of_memory);
  EXPECT_FALSE(f.complete);
}

}  // namespace
