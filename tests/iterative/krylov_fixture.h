// Test systems for the Krylov methods and preconditioner kinds: 2D grid matrices (shifted
// Laplacian in upper-triangle storage, real or complex symmetric; convection-diffusion in
// general storage) kept both as the iterative library's 0-based smat and in the public
// interface's 1-based form, so that the public vandrix_residual checks what a method returns.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <vector>

#include "iterative/runtime/mork_runtime.h"
#include "iterative/linalg/smat.h"
#include "iterative/linalg/vec.h"
#include "support/test_support.h"
#include "vandrix.h"

namespace vdx::test::krylov {

// A square sparse system: 0-based arrays the smat wraps, and their 1-based copies.
struct System {
  int n = 0;
  bool sym = false;
  bool cpx = false;
  std::vector<std::int32_t> ia, ja;   // 0-based
  std::vector<double> a;              // values (pairs when complex)
  std::vector<std::int32_t> ia1, ja1; // 1-based
  smat* A = nullptr;

  System() = default;
  System(const System&) = delete;
  System& operator=(const System&) = delete;
  ~System() { _mork_free(A); }

  // The matrix kind of the public interface.
  int mtype() const { return sym ? (cpx ? 6 : -2) : 11; }
  int width() const { return cpx ? 2 : 1; }

  void finish() {
    ia1.resize(ia.size());
    ja1.resize(ja.size());
    for (std::size_t k = 0; k < ia.size(); ++k) ia1[k] = ia[k] + 1;
    for (std::size_t k = 0; k < ja.size(); ++k) ja1[k] = ja[k] + 1;
    ja.push_back(0);  // the record's room for nnz + 1 entries
    a.push_back(0.0);
    a.push_back(0.0);
    const int type = (sym ? 1 : 0) | (cpx ? 2 : 0);
    if (cpx)
      A = smat_new_from_cpx(n, n, ia.data(), ja.data(), a.data(), sym ? 1 : 0, 0);
    else
      A = smat_new_from(n, n, ia.data(), ja.data(), a.data(), type, 0);
  }

  // ||b - A x|| / ||b|| by the public interface.
  double relative_residual(const vec* x, const vec* b) const {
    std::vector<double> y(static_cast<std::size_t>(n) * width());
    double normb = -1.0, normr = -1.0;
    int code = mtype(), nn = n;
    vandrix_residual(&code, &nn, a.data(), ia1.data(), ja1.data(), b->v, x->v, y.data(), &normb, &normr);
    if (std::isnan(normr)) return std::numeric_limits<double>::quiet_NaN();
    return normb > 0.0 ? normr / normb : normr;
  }
};

// The 5-point Laplacian of a g x g grid shifted by -shift (diagonal 4 - shift + i cshift),
// upper triangle. A shift above the smallest eigenvalue makes it indefinite.
inline void shifted_laplacian(System& s, int g, double shift, bool cpx, double cshift = 0.0) {
  s.n = g * g;
  s.sym = true;
  s.cpx = cpx;
  s.ia.assign(1, 0);
  auto add = [&](int col, double re, double im) {
    s.ja.push_back(col);
    s.a.push_back(re);
    if (cpx) s.a.push_back(im);
  };
  for (int i = 0; i < g; ++i)
    for (int j = 0; j < g; ++j) {
      const int r = i * g + j;
      add(r, 4.0 - shift, cpx ? cshift : 0.0);
      if (j + 1 < g) add(r + 1, -1.0, 0.0);
      if (i + 1 < g) add(r + g, -1.0, 0.0);
      s.ia.push_back(static_cast<std::int32_t>(s.ja.size()));
    }
  s.finish();
}

// -Laplace u + w du/dx + w du/dy on a g x g grid by central differences with h = 1/(g+1),
// scaled by h^2: each neighbour -1 -+ w h / 2. General storage.
inline void convection_diffusion(System& s, int g, double wind) {
  s.n = g * g;
  s.sym = false;
  s.cpx = false;
  const double c = wind / (g + 1) / 2.0;
  s.ia.assign(1, 0);
  auto add = [&](int col, double v) {
    s.ja.push_back(col);
    s.a.push_back(v);
  };
  for (int i = 0; i < g; ++i)
    for (int j = 0; j < g; ++j) {
      const int r = i * g + j;
      if (i > 0) add(r - g, -1.0 - c);
      if (j > 0) add(r - 1, -1.0 - c);
      add(r, 4.0);
      if (j + 1 < g) add(r + 1, -1.0 + c);
      if (i + 1 < g) add(r + g, -1.0 + c);
      s.ia.push_back(static_cast<std::int32_t>(s.ja.size()));
    }
  s.finish();
}

// A generated matrix (tests/support/generators.h) as a system: `sym` for the upper-triangle
// storage of the symmetric kinds, else general storage.
inline void from_generated(System& s, const vdx::test::CsrMatrix& m, bool sym) {
  s.n = m.n;
  s.sym = sym;
  s.cpx = m.is_complex;
  s.ia.assign(m.ia.begin(), m.ia.end());
  for (std::int32_t& v : s.ia) v -= 1;
  s.ja.assign(m.ja.begin(), m.ja.end());
  for (std::int32_t& v : s.ja) v -= 1;
  s.a = m.values;
  s.finish();
}

// A matrix of tests/data/matrices in upper storage, with an explicit zero for every diagonal
// entry the file leaves out (as the bridge's private copy stores them).
inline void from_file_with_diagonal(System& s, const char* name) {
  const vdx::test::CsrMatrix m = vdx::test::read_matrix_market(vdx::test::matrix_path(name), true);
  const int w = m.is_complex ? 2 : 1;
  vdx::test::CsrMatrix d = m;
  d.ia.assign(1, 1);
  d.ja.clear();
  d.values.clear();
  for (int i = 0; i < m.n; ++i) {
    const int b = m.ia[i] - 1, e = m.ia[i + 1] - 1;
    if (b == e || m.ja[b] != i + 1) {
      d.ja.push_back(i + 1);
      for (int c = 0; c < w; ++c) d.values.push_back(0.0);
    }
    for (int k = b; k < e; ++k) {
      d.ja.push_back(m.ja[k]);
      for (int c = 0; c < w; ++c) d.values.push_back(m.values[static_cast<std::size_t>(k) * w + c]);
    }
    d.ia.push_back(static_cast<int>(d.ja.size()) + 1);
  }
  from_generated(s, d, true);
}

// A small dense symmetric (upper) or general matrix given by rows, real or complex.
inline void dense_system(System& s, int n, bool sym, const std::vector<std::complex<double>>& rows, bool cpx) {
  s.n = n;
  s.sym = sym;
  s.cpx = cpx;
  s.ia.assign(1, 0);
  for (int i = 0; i < n; ++i) {
    for (int j = sym ? i : 0; j < n; ++j) {
      const std::complex<double> z = rows[static_cast<std::size_t>(i) * n + j];
      if (z == 0.0 && i != j) continue;
      s.ja.push_back(j);
      s.a.push_back(z.real());
      if (cpx) s.a.push_back(z.imag());
    }
    s.ia.push_back(static_cast<std::int32_t>(s.ja.size()));
  }
  s.finish();
}

// A vector owned by the test.
struct Vec {
  vec* v;
  Vec(int n, bool cpx, double fill = 0.0) : v(cpx ? vec_new_cpx(n) : vec_new(n)) {
    for (int k = 0; k < n * (cpx ? 2 : 1); ++k) v->v[k] = fill;
  }
  ~Vec() { vec_release(v); }
  Vec(const Vec&) = delete;
  Vec& operator=(const Vec&) = delete;
  operator vec*() const { return v; }
  vec* operator->() const { return v; }
};

// A right-hand side with entries in [-1, 1] from a fixed recurrence (complex: both parts).
inline void fill_rhs(vec* b, unsigned seed = 1) {
  std::uint64_t st = 0x9e3779b97f4a7c15ull * (seed + 1);
  const int count = b->n * (b->is_complex ? 2 : 1);
  for (int k = 0; k < count; ++k) {
    st = st * 6364136223846793005ull + 1442695040888963407ull;
    b->v[k] = static_cast<double>(st >> 11) / static_cast<double>(1ull << 53) * 2.0 - 1.0;
  }
}

}  // namespace vdx::test::krylov
