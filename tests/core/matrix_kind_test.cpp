// The decoding of the matrix kinds and the pair visit() hands to a template.
#include "core/matrix_kind.h"

#include <gtest/gtest.h>

#include <complex>
#include <string>
#include <type_traits>

namespace {

using vdx::core::FactorFamily;
using vdx::core::MatrixKind;

struct KindRow {
  int mtype;
  bool complex, symmetric_storage, hermitian, positive_definite;
  FactorFamily family;
  const char* pair;  // what visit() must call, single precision off
};

template <class T, class S>
std::string pair_name() {
  std::string t = std::is_same_v<T, double> ? "d" : std::is_same_v<T, float> ? "s" : "z";
  std::string s = std::is_same_v<S, vdx::core::General> ? "G" : std::is_same_v<S, vdx::core::Symmetric> ? "S" : "H";
  return t + s;
}

TEST(MatrixKind, EveryCodeDecodesToItsPropertiesAndPair) {
  const KindRow rows[] = {
      {1, false, false, false, false, FactorFamily::lu_partial, "dG"},
      {2, false, true, false, true, FactorFamily::cholesky, "dS"},
      {-2, false, true, false, false, FactorFamily::ldlt, "dS"},
      {11, false, false, false, false, FactorFamily::lu_complete, "dG"},
      {3, true, false, false, false, FactorFamily::lu_partial, "zG"},
      {4, true, true, true, true, FactorFamily::cholesky, "zH"},
      {-4, true, true, true, false, FactorFamily::ldlt, "zH"},
      {6, true, true, false, false, FactorFamily::ldlt, "zS"},
      {13, true, false, false, false, FactorFamily::lu_complete, "zG"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.mtype);
    const auto k = MatrixKind::decode(r.mtype);
    ASSERT_TRUE(k.has_value());
    EXPECT_EQ(k->mtype, r.mtype);
    EXPECT_EQ(k->complex, r.complex);
    EXPECT_EQ(k->symmetric_storage, r.symmetric_storage);
    EXPECT_EQ(k->hermitian, r.hermitian);
    EXPECT_EQ(k->positive_definite, r.positive_definite);
    EXPECT_EQ(k->family, r.family);
    EXPECT_EQ(k->values_per_entry(), r.complex ? 2 : 1);
    EXPECT_FALSE(k->single_precision);
    EXPECT_EQ(visit(*k, []<class T, class S>() { return pair_name<T, S>(); }), r.pair);
    EXPECT_EQ(visit_values(*k, []<class T, class S>() { return pair_name<T, S>(); }), r.pair);
  }
}

TEST(MatrixKind, SinglePrecisionOnlyForTheKindsThatHaveIt) {
  for (int mtype : {1, 11, -2, 2, 3, 4, -4, 6, 13}) {
    SCOPED_TRACE(mtype);
    const auto k = MatrixKind::decode(mtype, true);
    ASSERT_TRUE(k.has_value());
    const bool capable = mtype == 1 || mtype == 11 || mtype == -2;
    EXPECT_EQ(k->single_precision, capable);
    const std::string pair = visit(*k, []<class T, class S>() { return pair_name<T, S>(); });
    if (capable) {
      EXPECT_EQ(pair[0], 's');
    }
    // The call's values stay double whatever the factor holds.
    const std::string values = visit_values(*k, []<class T, class S>() { return pair_name<T, S>(); });
    EXPECT_NE(values[0], 's');
  }
}

TEST(MatrixKind, UnknownCodesDecodeToNothing) {
  for (int mtype : {0, 5, -1, -3, -6, 12, -11, 14, 1 << 30, -(1 << 30)}) EXPECT_FALSE(MatrixKind::decode(mtype));
}

// A record not yet given a kind holds none: it reads as no factor family and no property, so
// that it can never pass for one of the nine (the LU kind a zeroed record used to read as).
TEST(MatrixKind, TheDefaultIsNoKind) {
  const MatrixKind none{};
  EXPECT_FALSE(none.known());
  EXPECT_EQ(none.family, FactorFamily::none);
  EXPECT_EQ(none.mtype, 0);
  EXPECT_FALSE(none.is_lu() || none.is_ldlt() || none.is_cholesky() || none.general_pattern());
  EXPECT_FALSE(none.complex || none.symmetric_storage || none.hermitian || none.positive_definite);
  for (int mtype : {1, 2, -2, 3, 4, -4, 6, 11, 13}) EXPECT_TRUE(MatrixKind::decode(mtype)->known()) << mtype;
}

// The door decodes the code once; the single-precision factor of iparm(29) is added to that
// kind afterwards, for the capable kinds only, and the same as decoding with it.
TEST(MatrixKind, SinglePrecisionAddedToADecodedKind) {
  for (int mtype : {1, 2, -2, 3, 4, -4, 6, 11, 13}) {
    SCOPED_TRACE(mtype);
    for (bool on : {false, true}) {
      EXPECT_EQ(MatrixKind::decode(mtype)->with_single_precision(on), *MatrixKind::decode(mtype, on));
      EXPECT_EQ(MatrixKind::decode(mtype, true)->with_single_precision(on), *MatrixKind::decode(mtype, on));
    }
  }
}

}  // namespace
