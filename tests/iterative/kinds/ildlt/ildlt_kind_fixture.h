// The helpers of the tests of the kinds built on the incomplete LDL^T factorization: dense
// copies of smats, the factor's backward error against P A P^T, a record for the factorization
// itself, its exact arguments, and the test systems read from tests/data or given densely.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "iterative/kinds/ildlt/precon_ildlt_stpiv.h"
#include "iterative/kinds/ildlt/precon_ildlt_stpiv_factorize.h"
#include "iterative/krylov_fixture.h"
#include "iterative/runtime/mork_runtime.h"
#include "support/dense_reference.h"
#include "support/generators.h"
#include "support/test_support.h"

namespace vdx::test::ildlt_kind {

using cplx = std::complex<double>;
using vdx::test::krylov::System;

// A dense complex copy of a square smat (symmetric storage mirrored).
struct Dense {
  int n = 0;
  std::vector<cplx> a;
  explicit Dense(int size) : n(size), a(static_cast<std::size_t>(size) * size) {}
  cplx& at(int i, int j) { return a[static_cast<std::size_t>(i) * n + j]; }
  cplx at(int i, int j) const { return a[static_cast<std::size_t>(i) * n + j]; }
  double max_abs() const {
    double m = 0;
    for (const cplx& z : a) m = std::max(m, std::abs(z));
    return m;
  }
};

inline cplx value(const smat* A, std::int64_t s) {
  return A->is_complex ? cplx(A->a[2 * s], A->a[2 * s + 1]) : cplx(A->a[s], 0.0);
}

inline Dense dense_of(const smat* A) {
  Dense d(static_cast<int>(A->m));
  for (std::int64_t i = 0; i < A->m; ++i)
    for (std::int64_t s = A->ia[i]; s < A->ia[i + 1]; ++s) {
      const int j = A->ja[s];
      d.at(static_cast<int>(i), j) = value(A, s);
      if (A->sym) d.at(j, static_cast<int>(i)) = value(A, s);
    }
  return d;
}

inline Dense product(const Dense& X, const Dense& Y) {
  Dense Z(X.n);
  for (int i = 0; i < X.n; ++i)
    for (int k = 0; k < X.n; ++k) {
      const cplx x = X.at(i, k);
      if (x == 0.0) continue;
      for (int j = 0; j < X.n; ++j) Z.at(i, j) += x * Y.at(k, j);
    }
  return Z;
}

// The record's L D L^T against P A P^T: the largest entry of the difference over the largest
// entry of |L| |D| |L|^T (the size of the products the factor forms; at least max |A|).
// *growth receives that size over max |A|.
inline double factor_error(const ildlt_info* info, const smat* A, double* growth = nullptr) {
  smat* Lr = precon_ildlt_stpiv_get_L(info);
  smat* Dr = precon_ildlt_stpiv_get_D(info);
  const int n = static_cast<int>(A->m);
  Dense L(n), Lt(n), aL(n), aLt(n);
  for (int k = 0; k < n; ++k)
    for (std::int64_t s = Lr->ia[k]; s < Lr->ia[k + 1]; ++s) {
      L.at(Lr->ja[s], k) = value(Lr, s);
      Lt.at(k, Lr->ja[s]) = value(Lr, s);
      aL.at(Lr->ja[s], k) = std::abs(value(Lr, s));
      aLt.at(k, Lr->ja[s]) = std::abs(value(Lr, s));
    }
  const Dense D = dense_of(Dr);
  Dense aD(n);
  for (std::size_t q = 0; q < D.a.size(); ++q) aD.a[q] = std::abs(D.a[q]);
  const Dense LDLt = product(product(L, D), Lt);
  const double size = product(product(aL, aD), aLt).max_abs();
  const Dense Ad = dense_of(A);
  const std::int32_t* p = info->perm->p;
  double err = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) err = std::max(err, std::abs(LDLt.at(p[i], p[j]) - Ad.at(i, j)));
  smat_free(Lr);
  smat_free(Dr);
  const double scale = std::max(size, Ad.max_abs());
  if (growth) *growth = scale / Ad.max_abs();
  return err / scale;
}

inline vdx::test::DenseMatrix<double> reference_of(const smat* A) {
  const Dense d = dense_of(A);
  vdx::test::DenseMatrix<double> r(d.n, d.n);
  for (int i = 0; i < d.n; ++i)
    for (int j = 0; j < d.n; ++j) r(i, j) = d.at(i, j).real();
  return r;
}

// A record for the factorization itself.
struct Record {
  ildlt_info* info = static_cast<ildlt_info*>(_mork_calloc(1, sizeof(ildlt_info)));
  ~Record() { precon_ildlt_stpiv_fact_free(info, 0); }
  Record() = default;
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
};

inline ildlt_args exact_args() {
  ildlt_args a;
  a.drop = 0.0;
  a.fill = -1.0;  // n
  a.kappa = -1.0;
  return a;
}

// A test matrix in upper storage, with an explicit zero for every diagonal entry the file
// leaves out (as the bridge's private copy stores them).
inline void load(System& s, const char* name) { vdx::test::krylov::from_file_with_diagonal(s, name); }

inline void dense_system(System& s, int n, const std::vector<double>& rows) {
  std::vector<cplx> z(rows.begin(), rows.end());
  vdx::test::krylov::dense_system(s, n, true, z, false);
}

// A dense symmetric indefinite matrix of order n, row by row: entries multiples of 1/2 in
// [-4, 4] from a linear congruential sequence started at seed, a zero diagonal entry made 1/2.
inline std::vector<double> random_dense_symmetric(int n, unsigned seed) {
  std::vector<double> rows(static_cast<std::size_t>(n) * n, 0.0);
  unsigned x = seed;
  auto next = [&x] {
    x = x * 1664525u + 1013904223u;
    return std::round(8.0 * (static_cast<double>(x >> 8) / 8388608.0 - 1.0)) / 2.0;
  };
  for (int i = 0; i < n; ++i)
    for (int j = i; j < n; ++j)
      rows[static_cast<std::size_t>(i) * n + j] = rows[static_cast<std::size_t>(j) * n + i] = next();
  for (int i = 0; i < n; ++i)
    if (rows[static_cast<std::size_t>(i) * n + i] == 0.0) rows[static_cast<std::size_t>(i) * n + i] = 0.5;
  return rows;
}

// A 3 x 3 symmetric matrix whose row 1 has no diagonal entry.
inline void missing_diagonal(System& s) {
  s.n = 3;
  s.sym = true;
  s.ia = {0, 2, 3, 4};
  s.ja = {0, 1, 2, 2};
  s.a = {1, 1, 1, 2};
  s.finish();
}

// The inputs of a refused set-up: a shifted Laplacian on a 4 x 4 grid (real or complex) or the
// matrix without a diagonal entry, a target of ones (target_kind 1: one entry short, 2: its
// first entries zero) and the caller's order, reversed.
struct RefusalInputs {
  System s;
  vec* target = nullptr;
  std::vector<std::int32_t> order;
  perm* p = nullptr;
  std::vector<double> before;

  RefusalInputs(bool missing, bool cpx, int target_kind) {
    if (missing)
      missing_diagonal(s);
    else
      vdx::test::krylov::shifted_laplacian(s, 4, 0.5, cpx, 0.1);
    const int n = target_kind == 1 ? s.n - 1 : s.n;
    target = s.cpx ? vec_new_cpx(n) : vec_new(n);
    for (int k = 0; k < n * (s.cpx ? 2 : 1); ++k) target->v[k] = 1.0;
    if (target_kind == 2) target->v[0] = target->v[1] = 0.0;
    order.resize(s.n);
    for (int i = 0; i < s.n; ++i) order[i] = s.n - 1 - i;
    p = perm_new_copy_from(s.n, order.data());
    before = s.a;
  }
  ~RefusalInputs() {
    vec_release(target);
    perm_free(p);
  }
  RefusalInputs(const RefusalInputs&) = delete;
  RefusalInputs& operator=(const RefusalInputs&) = delete;

  // The caller's permutation and matrix are as they were.
  void expect_unchanged(const char* name) const {
    EXPECT_EQ(std::vector<std::int32_t>(p->p, p->p + s.n), order) << name;
    EXPECT_EQ(s.a, before) << name;
  }
};

}  // namespace vdx::test::ildlt_kind
