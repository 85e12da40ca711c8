// Matrices of the multilevel tests in the iterative library's form, and the residual check
// through the public residual entry.
#pragma once

#include <vandrix.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "iterative/linalg/smat.h"
#include "iterative/linalg/vec.h"
#include "iterative/multilevel/solver_smaggr.h"
#include "iterative/runtime/perm.h"
#include "support/generators.h"
#include "support/test_support.h"

namespace vdx::test::multilevel {

// Records released at the end of their scope.
struct Free {
  void operator()(smat* A) const { smat_free(A); }
  void operator()(perm* p) const { perm_free(p); }
  void operator()(vec* v) const { vec_free(v); }
  void operator()(smaggr* ml) const { smaggr_free(ml); }
};
using SmatPtr = std::unique_ptr<smat, Free>;
using PermPtr = std::unique_ptr<perm, Free>;
using VecPtr = std::unique_ptr<vec, Free>;
using SmaggrPtr = std::unique_ptr<smaggr, Free>;

// A 0-based real copy of a generated matrix (full storage: type 0; upper triangle: type 1).
inline SmatPtr to_smat(const CsrMatrix& m, int type = 0) {
  smat* A = smat_new_nnz(static_cast<std::uint32_t>(m.n), static_cast<std::uint32_t>(m.n),
                         static_cast<std::uint32_t>(m.nnz()), type);
  for (int i = 0; i <= m.n; ++i) A->ia[i] = m.ia[i] - 1;
  for (int p = 0; p < m.nnz(); ++p) A->ja[p] = m.ja[p] - 1;
  std::memcpy(A->a, m.values.data(), sizeof(double) * static_cast<std::size_t>(m.nnz()));
  return SmatPtr(A);
}

// A real general matrix of order n from 0-based triplets (row, column, value).
struct Entry {
  int row, col;
  double value;
};
inline SmatPtr from_entries(int n, const std::vector<Entry>& entries) {
  std::vector<Triplet> t;
  for (const Entry& e : entries) t.push_back({e.row + 1, e.col + 1, e.value});
  CsrMatrix m = csr_from_triplets(n, false, t, Storage::full);
  // csr_from_triplets stores every diagonal: drop the explicit zeros the entries did not ask for.
  std::vector<int> ia{1}, ja;
  std::vector<double> v;
  for (int i = 0; i < n; ++i) {
    for (int p = m.ia[i] - 1; p < m.ia[i + 1] - 1; ++p) {
      bool given = false;
      for (const Entry& e : entries) given = given || (e.row == i && e.col == m.ja[p] - 1);
      if (!given) continue;
      ja.push_back(m.ja[p]);
      v.push_back(m.values[p]);
    }
    ia.push_back(static_cast<int>(ja.size()) + 1);
  }
  m.ia = ia;
  m.ja = ja;
  m.values = v;
  return to_smat(m);
}

// ||b - A x|| / ||b|| of a real general matrix (full storage) by vandrix_residual.
inline double relative_residual(const CsrMatrix& m, const double* b, const double* x) {
  const int mtype = 11;
  std::vector<double> y(static_cast<std::size_t>(m.n));
  double normb = 0.0, normr = 0.0;
  vandrix_residual(&mtype, &m.n, m.values.data(), m.ia.data(), m.ja.data(), b, x, y.data(), &normb, &normr);
  return normr / normb;
}

// The dense copy of A (row-major, m x n).
inline std::vector<double> dense(const smat* A) {
  std::vector<double> d(static_cast<std::size_t>(A->m) * A->n, 0.0);
  for (std::uint32_t i = 0; i < A->m; ++i)
    for (std::int32_t k = A->ia[i]; k < A->ia[i + 1]; ++k) d[static_cast<std::size_t>(i) * A->n + A->ja[k]] += A->a[k];
  return d;
}

}  // namespace vdx::test::multilevel
