// Helpers of the tests of the matchings and reorderings for preconditioners: smat, vec, perm
// and bitvec records that free themselves, matrices from entry lists and from the test
// matrices, and small checks.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "iterative/linalg/smat.h"
#include "iterative/linalg/vec.h"
#include "iterative/records_fixture.h"
#include "iterative/runtime/bitvec.h"
#include "iterative/runtime/mork_runtime.h"
#include "iterative/runtime/perm.h"
#include "support/test_support.h"

namespace vdx::test::reorder {

struct SmatFree {
  void operator()(smat* A) const { smat_free(A); }
};
struct VecFree {
  void operator()(vec* v) const { vec_free(v); }
};
struct PermFree {
  void operator()(perm* p) const { perm_free(p); }
};
struct BitvecFree {
  void operator()(bitvec* b) const { bitvec_release(b); }
};
using Smat = std::unique_ptr<smat, SmatFree>;
using Vec = std::unique_ptr<vec, VecFree>;
using Perm = std::unique_ptr<perm, PermFree>;
using Bits = std::unique_ptr<bitvec, BitvecFree>;

using Entry = std::tuple<int, int, double>;  // 0-based row, column, value

// An m x n matrix of the given type (0 general, 1 symmetric: give the upper entries) from its
// entries, rows sorted.
inline Smat from_entries(int m, int n, std::vector<Entry> e, int type) {
  std::sort(e.begin(), e.end());
  Smat A(smat_new_nnz(m, n, static_cast<std::uint32_t>(e.size()), type));
  std::fill(A->ia, A->ia + m + 1, 0);
  for (std::size_t k = 0; k < e.size(); ++k) {
    ++A->ia[std::get<0>(e[k]) + 1];
    A->ja[k] = std::get<1>(e[k]);
    A->a[k] = std::get<2>(e[k]);
  }
  for (int i = 0; i < m; ++i) A->ia[i + 1] += A->ia[i];
  return A;
}

// A 0-based real copy of a library-form (1-based) matrix; type 1 for an upper triangle.
inline Smat from_csr(const CsrMatrix& c, int type) {
  Smat A(smat_new_nnz(c.n, c.n, static_cast<std::uint32_t>(c.nnz()), type));
  for (int i = 0; i <= c.n; ++i) A->ia[i] = c.ia[i] - 1;
  for (int k = 0; k < c.nnz(); ++k) {
    A->ja[k] = c.ja[k] - 1;
    A->a[k] = c.values[k];
  }
  return A;
}

inline Smat read_matrix(const std::string& name, bool symmetric) {
  return from_csr(read_matrix_market(matrix_path(name + ".mtx"), symmetric), symmetric ? 1 : 0);
}

// Dense copy (both triangles of a symmetric A).
inline std::vector<std::vector<double>> dense(const smat* A) {
  std::vector<std::vector<double>> D(A->m, std::vector<double>(A->n, 0.0));
  for (std::uint32_t i = 0; i < A->m; ++i)
    for (std::int32_t k = A->ia[i]; k < A->ia[i + 1]; ++k) {
      D[i][A->ja[k]] = A->a[k];
      if (A->sym) D[A->ja[k]][i] = A->a[k];
    }
  return D;
}

inline bool is_permutation(const perm* p) {
  std::vector<char> seen(p->n, 0);
  for (std::uint32_t i = 0; i < p->n; ++i) {
    if (p->p[i] < 0 || static_cast<std::uint32_t>(p->p[i]) >= p->n || seen[p->p[i]]) return false;
    seen[p->p[i]] = 1;
  }
  return true;
}

inline Perm new_perm(std::uint32_t n) { return Perm(perm_new(n)); }
inline Vec new_vec(std::uint32_t n) { return Vec(vec_new_zero(n, 0)); }
inline Bits new_bits(std::uint32_t n) { return Bits(bitvec_new(n)); }

}  // namespace vdx::test::reorder
