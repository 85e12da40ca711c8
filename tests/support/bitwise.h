// Exact comparison of two arrays, bit for bit (the reproducible and selective factorizations
// promise identical bits, not only equal values: -0.0 and 0.0 differ, a NaN equals itself).
#pragma once

#include <cstring>
#include <vector>

namespace vdx::test {

template <class V, class A>
bool bitwise_equal(const std::vector<V, A>& a, const std::vector<V, A>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(V)) == 0);
}

}  // namespace vdx::test
