// Ruge-Stueben C/F splitting and the F-first permutations.
#include "iterative/multilevel/aml_coarsen.h"

#include <memory>
#include <vector>

#include "iterative/precon/precon.h"
#include "iterative/runtime/mork_runtime.h"
#include "iterative/runtime/prioq.h"

namespace {

// Splits the variables of a square matrix into coarse and fine points and derives numberings and
// lists from the split. aml_coarsen_rs produces an array of marks, which the two permutation
// functions, both through fc_permutation, and aml_get_coarse_set then read. The marks are negative
// constants from the header, held in a perm that serves as a plain array. The caller owns each
// returned perm.
constexpr char kUnit[] = "src/MORK/corelib/aml_coarsen";
using vdx::mork::debug_line;

struct PermFree {
  void operator()(perm* p) const noexcept { perm_free(p); }
};
using PermOwner = std::unique_ptr<perm, PermFree>;

// The F-first permutation over nodes of bs variables; see the header.
perm* fc_permutation(const perm* marks, std::uint32_t* nc, std::uint32_t bs) {
  VANDRIX_MORK_CHECK(marks != nullptr);
  VANDRIX_MORK_CHECK(bs >= 1);
  const std::int64_t m = marks->n;
  std::int64_t nf = 0;
  for (std::int64_t i = 0; i < m; ++i) nf += marks->p[i] == kAmlFPoint;
  // Computed in 64 bits, then limited to what the 32-bit entries of a perm can hold.
  const std::int64_t order = m * bs;
  VANDRIX_MORK_CHECK(order <= INT32_MAX);
  PermOwner p(perm_new(static_cast<std::uint32_t>(order)));
  perm_set(p.get(), -1);
  // Derived from the F count alone, before the marks are checked, so a mark of neither kind is
  // counted as coarse here.
  if (nc) *nc = static_cast<std::uint32_t>(order - nf * bs);
  // Starting c at nf lets one pass fill both groups without gaps. Marks F C F with bs = 2 give nf
  // = 2, nodes 0 2 1, p = 0 1 4 5 2 3 and *nc = 2.
  std::int64_t f = 0, c = nf;
  for (std::int64_t i = 0; i < m; ++i) {
    std::int64_t node;
    if (marks->p[i] == kAmlFPoint) {
      node = f++;
    } else if (marks->p[i] == kAmlCPoint) {
      node = c++;
    } else {
      _mork_print_error_msg("Encountered something neither a C- nor a F-point!");
      return p.release();
    }
    for (std::int64_t j = 0; j < bs; ++j) p->p[i * bs + j] = static_cast<std::int32_t>(node * bs + j);
  }
  return p.release();
}

}  // namespace

perm* aml_coarsen_rs(const smat* A, double theta) {
  VANDRIX_MORK_CHECK(A != nullptr);
  VANDRIX_MORK_CHECK(A->m == A->n);
  debug_line(kUnit, "Ruge-Stueben coarsening (%.2e) ...", theta);
  timeval t;
  start_timing(&t);
  const std::int64_t m = A->m;
  std::vector<pq_prio_t> priority(static_cast<std::size_t>(m));
  for (std::int64_t i = 0; i < m; ++i)
    priority[i] = static_cast<pq_prio_t>(static_cast<std::uint32_t>(A->ia[i + 1] - A->ia[i] - 1));
  std::unique_ptr<prioq, void (*)(prioq*)> pq(pq_new_from_array(priority.data(), static_cast<std::uint32_t>(m)),
                                              [](prioq* q) { pq_free(q); });
  // CSR rows give the columns of i, but not the rows that store an entry in column i; this index
  // supplies those.
  std::unique_ptr<smat_col_index, void (*)(smat_col_index*)> ci(smat_col_index_new(const_cast<smat*>(A)),
                                                                smat_col_index_free);
  PermOwner marks(perm_new(A->m));
  perm_set(marks.get(), kAmlUndecided);
  std::int32_t* mark = marks->p;
  while (pq->size > 0) {
    const pq_idx_t i = pq_remove_max(pq.get());
    if (mark[i] == kAmlCPoint) {
      _mork_print_error_msg("Point %d is already a C-point!", static_cast<int>(i));
      continue;
    }
    // Becoming an F-point does not take a variable out of the queue, so it is dropped here when it
    // comes up.
    if (mark[i] == kAmlFPoint) continue;
    // The mark is set before the loops so that i's own diagonal entry does not pass their
    // undecided tests: i has already left the queue and its priority must not be touched.
    mark[i] = kAmlCPoint;
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k)
      if (mark[A->ja[k]] == kAmlUndecided) pq_dec1(pq.get(), static_cast<pq_idx_t>(A->ja[k]));
    for (std::int64_t e = ci->col_start[i]; e < ci->col_start[i + 1]; ++e) {
      const std::int64_t k = ci->row[e];
      // Marked before its row is scanned, so k does not raise its own priority. The scan runs for
      // each row with an entry in this column, including rows decided earlier.
      if (mark[k] == kAmlUndecided) mark[k] = kAmlFPoint;
      for (std::int64_t q = A->ia[k]; q < A->ia[k + 1]; ++q)
        if (mark[A->ja[q]] == kAmlUndecided) pq_inc1(pq.get(), static_cast<pq_idx_t>(A->ja[q]));
    }
  }
  _mork_print_stat_msg("Ruge-Stueben coarsening took %f secs.", get_time_span(&t));
  return marks.release();
}

perm* aml_get_coarsening_permutation(const perm* marks, std::uint32_t* nc) { return fc_permutation(marks, nc, 1); }

perm* aml_get_block_coarsening_permutation(const perm* marks, std::uint32_t* nc, std::uint32_t bs) {
  return fc_permutation(marks, nc, bs);
}

perm* aml_get_coarse_set(const perm* marks) {
  VANDRIX_MORK_CHECK(marks != nullptr);
  std::uint32_t n = 0;
  // The count comes first because the perm is allocated at its final length.
  for (std::uint32_t i = 0; i < marks->n; ++i) n += marks->p[i] == kAmlCPoint;
  perm* set = perm_new(n);
  std::uint32_t k = 0;
  for (std::uint32_t i = 0; i < marks->n; ++i)
    if (marks->p[i] == kAmlCPoint) set->p[k++] = static_cast<std::int32_t>(i);
  return set;
}
