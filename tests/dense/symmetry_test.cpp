// The tiled transpose of the symmetry policies: every entry moved once to its mirror position,
// conjugated under the Hermitian policy only, across tile edges, and nothing outside the block
// written.
#include "dense/symmetry.h"

#include <gtest/gtest.h>

#include <complex>
#include <utility>
#include <vector>

namespace {

using C = std::complex<double>;

template <class S>
void check(int rows, int cols) {
  const int lds = rows + 3, ldd = cols + 2;
  std::vector<C> src(static_cast<std::size_t>(lds) * cols), dst(static_cast<std::size_t>(ldd) * rows + 5, C(-9.0, 9.0));
  for (int j = 0; j < cols; ++j)
    for (int i = 0; i < rows; ++i) src[static_cast<std::size_t>(i + j * lds)] = C(i + 1000.0 * j, 0.5 * i - j);
  vdx::dense::mirror_transpose<S>(rows, cols, src.data(), lds, dst.data(), ldd);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < ldd; ++j) {
      const C got = dst[static_cast<std::size_t>(j + i * ldd)];
      if (j >= cols) {
        EXPECT_EQ(got, C(-9.0, 9.0)) << "padding written at " << i << "," << j;
        continue;
      }
      const C want = src[static_cast<std::size_t>(i + j * lds)];
      EXPECT_EQ(got, vdx::dense::conjugates_v<S> ? std::conj(want) : want) << i << "," << j;
    }
}

TEST(MirrorTranspose, EveryEntryOnceConjugatedOnlyWhenHermitian) {
  for (const auto& [rows, cols] : {std::pair{0, 5}, std::pair{1, 1}, std::pair{31, 33}, std::pair{70, 3}, std::pair{2, 65}}) {
    SCOPED_TRACE(::testing::Message() << rows << " x " << cols);
    check<vdx::dense::Symmetric>(rows, cols);
    check<vdx::dense::Hermitian>(rows, cols);
  }
}

}  // namespace
