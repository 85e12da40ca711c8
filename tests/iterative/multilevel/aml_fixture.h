// Small sparse matrices for the multilevel tests: 0-based CSR arrays kept by the test and
// wrapped (without a copy) by an smat, built from dense rows or by generators.
#pragma once

#include <cstdint>
#include <vector>

#include "iterative/linalg/smat.h"
#include "iterative/runtime/mork_runtime.h"
#include "iterative/runtime/perm.h"

namespace vdx::test::multilevel {

struct Csr {
  int n = 0;
  std::vector<std::int32_t> ia{0}, ja;
  std::vector<double> a;
  smat* A = nullptr;

  Csr() = default;
  Csr(const Csr&) = delete;
  Csr& operator=(const Csr&) = delete;
  ~Csr() { _mork_free(A); }

  void add(int col, double v) {
    ja.push_back(col);
    a.push_back(v);
  }
  void end_row() { ia.push_back(static_cast<std::int32_t>(ja.size())); }
  // Wraps the arrays (type 0 general, 1 upper triangle).
  smat* finish(int type = 0) {
    n = static_cast<int>(ia.size()) - 1;
    ja.push_back(0);
    a.push_back(0.0);
    A = smat_new_from(n, n, ia.data(), ja.data(), a.data(), type, 0);
    ja.pop_back();
    a.pop_back();
    return A;
  }
};

// The tridiagonal matrix (-1, 2, -1) of order n, full pattern or upper triangle.
inline void laplace_1d(Csr& c, int n, bool upper = false) {
  for (int i = 0; i < n; ++i) {
    if (i > 0 && !upper) c.add(i - 1, -1.0);
    c.add(i, 2.0);
    if (i + 1 < n) c.add(i + 1, -1.0);
    c.end_row();
  }
  c.finish(upper ? 1 : 0);
}

// The 5-point Laplacian of a g x g grid in general storage (optionally plus shift on the
// diagonal and a wind making it unsymmetric).
inline void laplace_2d(Csr& c, int g, double shift = 0.0, double wind = 0.0) {
  for (int i = 0; i < g; ++i)
    for (int j = 0; j < g; ++j) {
      const int r = i * g + j;
      if (i > 0) c.add(r - g, -1.0 - wind);
      if (j > 0) c.add(r - 1, -1.0 - wind);
      c.add(r, 4.0 + shift);
      if (j + 1 < g) c.add(r + 1, -1.0 + wind);
      if (i + 1 < g) c.add(r + g, -1.0 + wind);
      c.end_row();
    }
  c.finish();
}

// The 7-point Laplacian of a g^3 grid in general storage.
inline void laplace_3d(Csr& c, int g) {
  for (int i = 0; i < g; ++i)
    for (int j = 0; j < g; ++j)
      for (int k = 0; k < g; ++k) {
        const int r = (i * g + j) * g + k;
        if (i > 0) c.add(r - g * g, -1.0);
        if (j > 0) c.add(r - g, -1.0);
        if (k > 0) c.add(r - 1, -1.0);
        c.add(r, 6.0);
        if (k + 1 < g) c.add(r + 1, -1.0);
        if (j + 1 < g) c.add(r + g, -1.0);
        if (i + 1 < g) c.add(r + g * g, -1.0);
        c.end_row();
      }
  c.finish();
}

inline std::vector<int> entries(const perm* p) { return std::vector<int>(p->p, p->p + p->n); }

}  // namespace vdx::test::multilevel
