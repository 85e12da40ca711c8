// Aggregation and prolongation for smoothed aggregation.
#include "iterative/multilevel/aml_aggregation.h"

#include <cmath>

#include "iterative/linalg/smat_filter.h"
#include "iterative/linalg/vec.h"
#include "iterative/multilevel/multilevel_hierarchy.h"
#include "iterative/precon/precon.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

// Turns a level matrix into aggregates and these into a prolongation. aml_aggregate_vmb maps each
// row to an aggregate number, the tentative builders turn such a map into a matrix with a single
// 1.0 per row, and aml_build_aggregate_vmb_prolong multiplies that matrix by a damped Jacobi
// matrix. The last step divides by the diagonal, so aml_prolong_refusal can be asked beforehand
// whether every row allows it. Results stay in an Owner until they are released to the caller,
// which covers failures on the way.
constexpr char kUnit[] = "src/MORK/corelib/aml_aggregation";

using vdx::mork::multilevel::Owner;

// General storage is required because the walks below read a row's neighbours from that row alone;
// with one stored triangle they would miss half of the couplings.
void check_level_matrix(const smat* A) {
  VANDRIX_MORK_CHECK(A != nullptr);
  VANDRIX_MORK_CHECK(A->m == A->n);
  VANDRIX_MORK_CHECK(A->sym == 0);
  VANDRIX_MORK_CHECK(A->is_complex == 0);
  VANDRIX_MORK_CHECK(A->a != nullptr);
}

// Strength of the stored entry v = a_ij (j != i) with the diagonals di, dj.
inline bool strong(double v, double eps, double di, double dj) { return v * v >= std::fabs(eps * di * dj); }

// The position of row i's diagonal entry, or -1.
std::int64_t diagonal_position(const smat* A, std::int64_t i) {
  // A linear scan, so the columns of a row need not be sorted.
  for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k)
    if (A->ja[k] == i) return k;
  return -1;
}

}  // namespace

perm* aml_aggregate_vmb(const smat* A, std::int32_t* nagg, double eps) {
  check_level_matrix(A);
  VANDRIX_MORK_CHECK(nagg != nullptr);
  vdx::mork::debug_line(kUnit, "Aggregating ...");
  const std::int64_t m = A->m;
  Owner<vec> diag(smat_get_diag(A));
  const double* d = diag->v;
  Owner<perm> agg(perm_new(A->m));
  std::int32_t* g = agg->p;
  for (std::int64_t i = 0; i < m; ++i) g[i] = -1;
  std::int32_t next = 0;

  // Phase 1: new aggregates of a row and its strong columns, away from every earlier one.
  for (std::int64_t i = 0; i < m; ++i) {
    // Example with five rows, diagonal 2, neighbours -1 and eps 0.08: 1 >= 0.32 makes each
    // coupling strong. Row 0 forms {0, 1}, row 2 touches column 1 and is passed over, row 3 forms
    // {2, 3, 4}. The map is 0 0 1 1 1 with two aggregates.
    if (g[i] >= 0) continue;
    bool touches = false, any_strong = false;
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) {
      const std::int64_t j = A->ja[k];
      if (g[j] >= 0) {
        touches = true;
        break;
      }
      if (j != i && strong(A->a[k], eps, d[i], d[j])) any_strong = true;
    }
    if (touches || !any_strong) continue;
    g[i] = next;
    // A second walk is needed because the first one must not write: a later column could still
    // have ruled the aggregate out.
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) {
      const std::int64_t j = A->ja[k];
      if (j != i && strong(A->a[k], eps, d[i], d[j])) g[j] = next;
    }
    ++next;
  }

  // Phase 2: a row left joins the aggregate of its first aggregated strong column.
  for (std::int64_t i = 0; i < m; ++i) {
    if (g[i] >= 0) continue;
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k) {
      const std::int64_t j = A->ja[k];
      // g changes during this phase, so a row that has just joined can pull in a later row coupled
      // to it.
      if (j != i && g[j] >= 0 && strong(A->a[k], eps, d[i], d[j])) {
        g[i] = g[j];
        break;
      }
    }
  }

  // Phase 3: a row still left and its columns not yet aggregated form a new aggregate.
  for (std::int64_t i = 0; i < m; ++i) {
    if (g[i] >= 0) continue;
    g[i] = next;
    // Strength plays no part here. A row whose columns are all taken becomes an aggregate of its
    // own.
    for (std::int64_t k = A->ia[i]; k < A->ia[i + 1]; ++k)
      if (g[A->ja[k]] < 0) g[A->ja[k]] = next;
    ++next;
  }
  *nagg = next;
  return agg.release();
}

smat* aml_build_tentative_block_prolong(std::uint32_t m, std::uint32_t nagg, const perm* agg, std::uint32_t bs) {
  VANDRIX_MORK_CHECK(agg != nullptr);
  VANDRIX_MORK_CHECK(agg->n >= m);
  VANDRIX_MORK_CHECK(bs >= 1);
  // The products are formed in 64 bits so that the next check sees the true size; 70000 * 70000
  // would wrap in 32 bits. The limit is the largest index that ia and ja can hold.
  const std::uint64_t rows = static_cast<std::uint64_t>(m) * bs, cols = static_cast<std::uint64_t>(nagg) * bs;
  VANDRIX_MORK_CHECK(rows <= 2147483647u && cols <= 2147483647u);
  for (std::uint32_t i = 0; i < m; ++i)
    VANDRIX_MORK_CHECK(agg->p[i] >= 0 && static_cast<std::uint32_t>(agg->p[i]) < nagg);
  Owner<smat> P(smat_new_nnz(static_cast<std::uint32_t>(rows), static_cast<std::uint32_t>(cols),
                             static_cast<std::uint32_t>(rows), 0));
  for (std::uint64_t r = 0; r < rows; ++r) {
    // With bs = 3, row 7 is variable 1 of node 2; if agg[2] = 4, its entry goes to column 4 * 3 +
    // 1 = 13.
    const std::uint64_t i = r / bs, j = r % bs;
    P->ia[r] = static_cast<std::int32_t>(r);
    P->ja[r] = static_cast<std::int32_t>(static_cast<std::uint64_t>(agg->p[i]) * bs + j);
    P->a[r] = 1.0;
  }
  P->ia[rows] = static_cast<std::int32_t>(rows);
  return P.release();
}

smat* aml_build_tentative_prolong(std::uint32_t m, std::uint32_t nagg, const perm* agg) {
  return aml_build_tentative_block_prolong(m, nagg, agg, 1);
}

std::int64_t aml_prolong_refusal(const smat* A, bool* zero) {
  check_level_matrix(A);
  for (std::int64_t i = 0; i < A->m; ++i) {
    const std::int64_t k = diagonal_position(A, i);
    if (k < 0 || A->a[k] == 0.0) {
      // True for a stored zero, false for a missing diagonal. *zero is left unwritten when no row
      // is refused.
      if (zero) *zero = k >= 0;
      return i;
    }
  }
  return -1;
}

smat* aml_build_aggregate_vmb_prolong(const smat* A, const smat* Pt, double eps, double omega) {
  check_level_matrix(A);
  VANDRIX_MORK_CHECK(Pt != nullptr);
  VANDRIX_MORK_CHECK(Pt->m == A->n);
  VANDRIX_MORK_CHECK(aml_prolong_refusal(A, nullptr) < 0);
  // Thinning and scaling work in place, so they are done on a copy and A keeps its values.
  Owner<smat> S(smat_copy(A));
  smat_sparsify_thresh_diag(S.get(), 0, eps);
  _mork_print_stat_msg("\tSparsified A:  %.2f%%  (factor:  %.2e)",
                       A->nnz ? 100.0 * static_cast<double>(S->ia[S->m]) / static_cast<double>(A->ia[A->m]) : 100.0,
                       eps);
  // The damped Jacobi matrix I - omega D^-1 S, row by row.
  for (std::int64_t i = 0; i < S->m; ++i) {
    // Looked up in S, since dropping entries can shift positions relative to A.
    const std::int64_t p = diagonal_position(S.get(), i);
    VANDRIX_MORK_CHECK(p >= 0);
    // f must be taken before the loop, which scales the diagonal too; that entry is then
    // overwritten. With omega = 0.5 and diagonal 4, f = -0.125: an entry -1 becomes 0.125 and the
    // diagonal 0.5.
    const double f = -omega / S->a[p];
    for (std::int64_t k = S->ia[i]; k < S->ia[i + 1]; ++k) S->a[k] *= f;
    S->a[p] = 1.0 - omega;
  }
  return smat_matmul(S.get(), Pt);
}
