// The storage of the large arrays: zeroed on both sides of the size at which arrays are mapped
// from the system, resize without a value keeps zeros, grows and shrinks keep the contents.
#include "core/large_array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <cstddef>

namespace {

template <class T>
bool all_zero(const vdx::core::LargeArray<T>& v) {
  return std::all_of(v.begin(), v.end(), [](const T& x) { return x == T{}; });
}

TEST(LargeArray, ZeroedSmallAndLargeAndKeepsContentsWhenGrown) {
  const std::size_t large = vdx::core::kLargeArrayBytes / sizeof(double) + 3;
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{1000}, large}) {
    SCOPED_TRACE(n);
    vdx::core::LargeArray<double> v;
    v.resize(n);
    ASSERT_EQ(v.size(), n);
    EXPECT_TRUE(all_zero(v));
    for (std::size_t i = 0; i < n; i += 4099) v[i] = static_cast<double>(i) + 1.0;
    v.resize(n + large);  // moves to a mapped array: the values so far are kept, the new ones zero
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(v[i], i % 4099 == 0 ? static_cast<double>(i) + 1.0 : 0.0);
    for (std::size_t i = n; i < v.size(); i += 997) ASSERT_EQ(v[i], 0.0);
    vdx::core::LargeArray<double>().swap(v);
    EXPECT_TRUE(v.empty());
  }
  vdx::core::LargeArray<std::complex<double>> c;
  c.resize(large);
  EXPECT_TRUE(all_zero(c));
  c.assign(10, std::complex<double>(1.0, -2.0));  // a given value is written as such
  EXPECT_EQ(c[9], std::complex<double>(1.0, -2.0));
}

}  // namespace
