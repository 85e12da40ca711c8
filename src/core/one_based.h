// 1-based views of an int array, for the algorithms written with the 1-based indices of
// their arrays (elimination trees, minimum degree): a(i) is element i - 1.
#pragma once

namespace vdx::core {

struct Ref1 {
  int* p;
  int& operator()(int i) const noexcept { return p[i - 1]; }
};
struct ConstRef1 {
  const int* p;
  int operator()(int i) const noexcept { return p[i - 1]; }
};

}  // namespace vdx::core
