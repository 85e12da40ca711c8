// Hand-built incomplete LDL^T factors for the tests of the factor record: a factor described
// column by column (1x1 columns and 2x2 blocks, values as complex numbers whose imaginary
// parts a real factor ignores), the record built from it in the library's layout, its dense
// L and D, and a dense solver for the references.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "iterative/kinds/ildlt/precon_ildlt_stpiv.h"
#include "iterative/linalg/smat_fixture.h"
#include "iterative/runtime/mork_runtime.h"

namespace vdx::test::ildlt {

using cplx = std::complex<double>;
using smat_ref::Dense;

struct Slot {
  int r;
  cplx v1;       // L(r, k)
  cplx v2 = 0;   // L(r, k+1) for a 2x2 block
};

struct FactorSpec {
  std::string name;
  bool cpx = false;
  int n = 0;
  std::vector<int> blocks;              // first rows of the 2x2 blocks
  std::vector<cplx> D;                  // n pivots
  std::vector<cplx> E;                  // n entries, read at the first row of a block
  std::vector<std::vector<Slot>> cols;  // the slots of each column (empty for a block's second row)
  int n_delayed = 0;

  bool first_of_block(int k) const { return std::find(blocks.begin(), blocks.end(), k) != blocks.end(); }
  bool in_block(int k) const { return first_of_block(k) || first_of_block(k - 1); }
};

inline void put(double* a, std::size_t k, cplx z, bool cpx) {
  if (cpx) {
    a[2 * k] = z.real();
    a[2 * k + 1] = z.imag();
  } else {
    a[k] = z.real();
  }
}

inline vec* new_vec(int n, bool cpx) {
  return cpx ? vec_new_cpx(static_cast<std::uint32_t>(n)) : vec_new(static_cast<std::uint32_t>(n));
}

inline vec* vec_of(const std::vector<cplx>& z, bool cpx) {
  vec* v = new_vec(static_cast<int>(z.size()), cpx);
  for (std::size_t i = 0; i < z.size(); ++i) put(v->v, i, z[i], cpx);
  return v;
}

// The record of a spec, every part made by the library's constructors; perm (owned by the
// record) when given.
inline ildlt_info* build(const FactorSpec& s, const std::vector<int>* perm_entries = nullptr) {
  ildlt_info* info = static_cast<ildlt_info*>(_mork_calloc(1, sizeof(ildlt_info)));
  const int n = s.n;
  info->is_complex = s.cpx ? 1 : 0;
  info->D = vec_of(s.D, s.cpx);
  std::vector<cplx> e(n);
  for (int k : s.blocks) e[k] = s.E[k];
  info->E = vec_of(e, s.cpx);
  std::size_t slots = 0;
  for (int k = 0; k < n; ++k) slots += s.cols[k].size() * (s.first_of_block(k) ? 2 : 1);
  smat* L = smat_new_nnz(n, n, static_cast<std::uint32_t>(std::max<std::size_t>(slots, 1)), s.cpx ? 2 : 0);
  std::size_t pos = 0;
  for (int k = 0; k < n; ++k) {
    for (const Slot& sl : s.cols[k]) {
      L->ja[pos] = sl.r;
      put(L->a, pos++, sl.v1, s.cpx);
      if (s.first_of_block(k)) {
        L->ja[pos] = kIldltFiller;
        put(L->a, pos++, sl.v2, s.cpx);
      }
    }
    L->ia[k + 1] = static_cast<std::int32_t>(pos);
  }
  info->L = L;
  info->is_2x2 = bitvec_new(static_cast<std::uint32_t>(n));
  for (int k : s.blocks) {
    bitvec_set(info->is_2x2, k);
    bitvec_set(info->is_2x2, k + 1);
  }
  info->n_delayed = s.n_delayed;
  info->y = new_vec(n, s.cpx);
  info->w = new_vec(n, s.cpx);
  if (perm_entries) {
    info->perm = perm_new_copy_from(static_cast<std::uint32_t>(n), perm_entries->data());
    info->own_perm = 1;
  }
  return info;
}

// The unit lower factor and the block diagonal as dense matrices.
inline Dense dense_L(const FactorSpec& s) {
  Dense L(s.n, s.n, s.cpx);
  for (int k = 0; k < s.n; ++k) {
    L.at(k, k) = 1.0;
    for (const Slot& sl : s.cols[k]) {
      L.at(sl.r, k) = sl.v1;
      if (s.first_of_block(k)) L.at(sl.r, k + 1) = sl.v2;
    }
  }
  return L;
}
inline Dense dense_D(const FactorSpec& s) {
  Dense D(s.n, s.n, s.cpx);
  for (int k = 0; k < s.n; ++k) D.at(k, k) = s.D[k];
  for (int k : s.blocks) D.at(k, k + 1) = D.at(k + 1, k) = s.E[k];
  return D;
}

inline Dense transpose(const Dense& A) {
  Dense T(A.n, A.m, A.cpx);
  for (int i = 0; i < A.m; ++i)
    for (int j = 0; j < A.n; ++j) T.at(j, i) = A.at(i, j);
  return T;
}

inline Dense product(const Dense& A, const Dense& B) {
  Dense C(A.m, B.n, A.cpx);
  for (int i = 0; i < A.m; ++i)
    for (int k = 0; k < A.n; ++k)
      for (int j = 0; j < B.n; ++j) C.at(i, j) += A.at(i, k) * B.at(k, j);
  return C;
}

// A^-1 b by Gaussian elimination with partial pivoting (A square, nonsingular).
inline std::vector<cplx> dense_solve(Dense A, std::vector<cplx> b) {
  const int n = A.m;
  for (int c = 0; c < n; ++c) {
    int piv = c;
    for (int i = c + 1; i < n; ++i)
      if (std::abs(A.at(i, c)) > std::abs(A.at(piv, c))) piv = i;
    if (piv != c) {
      for (int j = 0; j < n; ++j) std::swap(A.at(c, j), A.at(piv, j));
      std::swap(b[c], b[piv]);
    }
    for (int i = c + 1; i < n; ++i) {
      const cplx f = A.at(i, c) / A.at(c, c);
      if (f == cplx(0.0)) continue;
      for (int j = c; j < n; ++j) A.at(i, j) -= f * A.at(c, j);
      b[i] -= f * b[c];
    }
  }
  for (int i = n - 1; i >= 0; --i) {
    for (int j = i + 1; j < n; ++j) b[i] -= A.at(i, j) * b[j];
    b[i] /= A.at(i, i);
  }
  return b;
}

// dst[p[i]] = src[i], and the inverse.
inline std::vector<cplx> scatter(const std::vector<cplx>& src, const std::vector<int>* p) {
  if (!p) return src;
  std::vector<cplx> dst(src.size());
  for (std::size_t i = 0; i < src.size(); ++i) dst[(*p)[i]] = src[i];
  return dst;
}
inline std::vector<cplx> gather(const std::vector<cplx>& src, const std::vector<int>* p) {
  if (!p) return src;
  std::vector<cplx> dst(src.size());
  for (std::size_t i = 0; i < src.size(); ++i) dst[i] = src[(*p)[i]];
  return dst;
}

inline std::vector<int> shuffled(int n, unsigned seed) {
  std::vector<int> p(n);
  std::iota(p.begin(), p.end(), 0);
  std::mt19937 gen(seed);
  std::shuffle(p.begin(), p.end(), gen);
  return p;
}

inline double inf_norm(const std::vector<cplx>& v) {
  double m = 0.0;
  for (const cplx& z : v) m = std::max(m, std::abs(z));
  return m;
}

// ||got - want||_inf <= tol ||want||_inf.
inline void expect_relative(const std::vector<cplx>& got, const std::vector<cplx>& want, double tol,
                            const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  std::vector<cplx> d(got.size());
  for (std::size_t i = 0; i < got.size(); ++i) d[i] = got[i] - want[i];
  EXPECT_LE(inf_norm(d), tol * inf_norm(want)) << what;
}

// The factors of the tests.
// 1x1 pivots only; columns' slots in no particular order.
inline FactorSpec only_1x1() {
  FactorSpec s{"1x1 only", false, 5, {}, {4, -3, 2.5, 5, -2}, std::vector<cplx>(5), {}, 0};
  s.cols = {{{2, 0.5}, {1, -0.25}, {4, 0.75}}, {{3, 0.4}, {4, -0.6}}, {{4, 0.3}, {3, -0.2}}, {{4, 0.1}}, {}};
  return s;
}
// 2x2 blocks only, on 0-1, 2-3, 4-5.
inline FactorSpec only_2x2() {
  FactorSpec s{"2x2 only", false, 6, {0, 2, 4}, {1, -2, 3, 0.5, 2, 2}, {4, 0, -1.5, 0, 1, 0}, {}, 0};
  s.cols = {{{3, 0.5, -0.25}, {5, 0.0, 0.7}, {2, 0.2, 0.1}}, {}, {{4, -0.3, 0.4}, {5, 0.6, 0.0}}, {}, {}, {}};
  return s;
}
// 1x1, a block on 1-2, 1x1, a block on 4-5.
inline FactorSpec mixed() {
  FactorSpec s{"mixed", false, 6, {1, 4}, {2, 1, -1, 3, 0.5, -0.5}, {0, 2, 0, 0, 1, 0}, {}, 0};
  s.cols = {{{2, 0.5}, {4, -0.25}, {1, 0.3}}, {{5, 0.2, -0.4}, {3, -0.1, 0.6}}, {}, {{5, 0.3}, {4, -0.7}}, {}, {}};
  return s;
}
// Complex symmetric: pivots and an off-diagonal with |Im| = |Re| among others.
inline FactorSpec complex_mixed() {
  FactorSpec s{"complex", true, 5, {1}, {}, {}, {}, 0};
  s.D = {{2, 2}, {1, 0.5}, {-2, 1}, {-1, 1}, {0.5, -3}};
  s.E = {0, {1.5, -1.5}, 0, 0, 0};
  s.cols = {{{3, {0.5, 0.25}}, {1, {-0.2, 0.1}}, {4, {0.3, -0.3}}},
            {{4, {0.1, 0.2}, {-0.3, 0.05}}, {3, {0.4, 0.0}, {0.0, 0.0}}},
            {},
            {{4, {0.25, -0.5}}},
            {}};
  return s;
}
// The 4 x 4 factor with one 2x2 block and one delayed row: a block on 0-1, a 1x1 pivot at 2
// and row 3 left as the Schur part (its diagonal in D[3]); the slots in row 3 close their
// columns.
inline FactorSpec delayed_4x4(bool cpx = false) {
  FactorSpec s{cpx ? "delayed, complex" : "delayed", cpx, 4, {0}, {2, -1, 3, 1.5}, {1, 0, 0, 0}, {}, 1};
  s.cols = {{{2, 0.5, -0.5}, {3, 0.25, 0.75}}, {}, {{3, -0.4}}, {}};
  if (cpx) {
    s.D = {{2, 1}, {-1, 0.5}, {3, -1}, {1.5, 1.5}};
    s.E = {{1, -1}, 0, 0, 0};
    s.cols[0][1].v2 = {0.75, -0.25};
  }
  return s;
}
// A factor of 6 rows whose last two are delayed: 1x1 at 0, a block on 1-2, 1x1 at 3 factored;
// rows 4 and 5 the Schur part (D[4], D[5] and the slot (5, s54) in row 4).
inline FactorSpec delayed_6(bool cpx = false) {
  FactorSpec s{cpx ? "delayed 6, complex" : "delayed 6", cpx, 6, {1}, {2, 1, -1, 3, 4, -5}, {0, 2, 0, 0, 0, 0}, {}, 2};
  s.cols = {{{3, 0.5}, {1, -0.25}, {5, 0.125}, {4, 0.75}},
            {{3, 0.2, -0.4}, {5, 0.0, 0.6}, {4, -0.3, 0.0}},
            {},
            {{4, -0.7}},
            {{5, 1.25}},
            {}};
  if (cpx) {
    s.D = {{2, 1}, {1, -1}, {-1, 0.5}, {3, 3}, {4, -1}, {-5, 2}};
    s.E = {0, {2, 1}, 0, 0, 0, 0};
    s.cols[4][0].v1 = {1.25, -0.5};
  }
  return s;
}
// 1x1 pivots only, every row delayed (a Schur part of the whole matrix).
inline FactorSpec all_delayed() {
  FactorSpec s{"all delayed", false, 4, {}, {5, -4, 3, 6}, std::vector<cplx>(4), {}, 4};
  s.cols = {{{3, 1.5}, {1, -0.5}}, {{3, 0.25}, {2, 2.0}}, {}, {}};
  return s;
}

}  // namespace vdx::test::ildlt
