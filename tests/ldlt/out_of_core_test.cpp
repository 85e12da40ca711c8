// Which kinds the out-of-core LDL^T driver takes: the real double (-2 without a
// single-precision factor) and complex symmetric (6) kinds.
#include "ldlt/out_of_core.h"

#include <gtest/gtest.h>

#include "core/matrix_kind.h"

namespace {

TEST(OutOfCoreKind, OnlyTheRealDoubleAndComplexSymmetricKinds) {
  struct Case {
    int mtype;
    bool single;
    bool taken;
  };
  const Case cases[] = {{-2, false, true},  {-2, true, false},  {6, false, true},  {6, true, true},  {-4, false, false},
                        {2, false, false},  {4, false, false},  {1, false, false}, {1, true, false}, {3, false, false},
                        {11, false, false}, {13, false, false}, {0, false, false}, {5, false, false}};
  for (const Case& c : cases) {
    // A code that names no kind decodes to nothing and is not taken either.
    const auto kind = vdx::core::MatrixKind::decode(c.mtype, c.single);
    EXPECT_EQ(kind && vdx::ldlt::out_of_core_kind(*kind), c.taken) << c.mtype << " single " << c.single;
  }
}

}  // namespace
