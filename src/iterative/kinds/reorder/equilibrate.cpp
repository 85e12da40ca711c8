// Symmetric equilibration scalings for the preconditioners.
#include "iterative/kinds/reorder/equilibrate.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "iterative/kinds/reorder/matching.h"
#include "iterative/linalg/smat_blocks.h"
#include "iterative/runtime/mork_runtime.h"

// Unlike the exported operations below, this one lets a Failure reach its caller. The caller owns
// the returned vector.
vec* smat_equilibrate(const smat* A) {
  VANDRIX_MORK_CHECK(A != nullptr && A->a != nullptr);
  VANDRIX_MORK_CHECK(A->m == A->n);
  _mork_print_stat_msg("Equilibration of symmetric matrix.");
  if (!A->sym) _mork_print_warn_msg("Use only for really symmetric matrices.");
  // The dual pass works on logarithms, where the product s_i |a_ij| s_j becomes a sum. A itself is
  // left unchanged.
  smat* G = smat_copy_log(A);
  vec* s = nullptr;
  try {
    s = vec_new(A->m);
    vdx::mork::reorder::sym_dual(G, s);
  } catch (...) {
    // Both temporaries are plain pointers, so they are released by hand before the exception goes
    // on.
    smat_free(G);
    if (s) vec_free(s);
    throw;
  }
  smat_free(G);
  // The duals satisfy d_i + d_j >= log|a_ij|, hence s_i |a_ij| s_j <= 1. A lone diagonal entry 4
  // gives d = log(4)/2 and s = 1/2, and 1/2 * 4 * 1/2 = 1.
  for (std::int32_t i = 0; i < s->n; ++i) s->v[i] = std::exp(-s->v[i]);
  return s;
}

extern "C" {

// The duals are returned as logarithms; turning them into factors with e^{-d} is left to the
// caller.
int smat_sym_dual(const smat* G, vec* d) {
  return vdx::mork::run_guarded([&] { vdx::mork::reorder::sym_dual(G, d); });
}

vec* smat_equilibrate_ts(const smat* A, perm* p) {
  return vdx::mork::guarded<vec*>(nullptr, [&]() -> vec* {
    VANDRIX_MORK_CHECK(A != nullptr && A->a != nullptr && A->is_complex == 0);
    VANDRIX_MORK_CHECK(A->m == A->n);
    const std::uint32_t n = A->m;
    if (p) VANDRIX_MORK_CHECK(p->n == n);
    _mork_print_stat_msg("Equilibration of symmetric matrix ...");
    if (!A->sym) _mork_print_warn_msg("Use only for really symmetric matrices.");
    timeval t;
    start_timing(&t);
    // The diagonal of every row: its first entry with column >= row.
    std::vector<std::int32_t> diag(n);
    std::vector<double> d0(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      std::int32_t k = A->ia[i];
      while (k < A->ia[i + 1] && A->ja[k] < static_cast<std::int32_t>(i)) ++k;
      // Every row must store its diagonal, even when its value is zero; otherwise the call fails
      // and returns null.
      VANDRIX_MORK_CHECK(k < A->ia[i + 1] && A->ja[k] == static_cast<std::int32_t>(i));
      diag[i] = k;
      d0[i] = A->a[k];
    }
    // Entries (k, i), k < i, of every column i, in increasing k.
    std::vector<std::int32_t> cstart(n + 1, 0), crow, cpos;
    // Counts go one slot too high, so the running sum below turns cstart[i] into the start of
    // column i.
    for (std::uint32_t i = 0; i < n; ++i)
      for (std::int32_t k = diag[i] + 1; k < A->ia[i + 1]; ++k) ++cstart[A->ja[k] + 1];
    for (std::uint32_t i = 0; i < n; ++i) cstart[i + 1] += cstart[i];
    crow.resize(cstart[n]);
    cpos.resize(cstart[n]);
    std::vector<std::int32_t> fill(cstart.begin(), cstart.end() - 1);
    for (std::uint32_t i = 0; i < n; ++i)
      for (std::int32_t k = diag[i] + 1; k < A->ia[i + 1]; ++k) {
        const std::int32_t c = A->ja[k];
        crow[fill[c]] = static_cast<std::int32_t>(i);
        cpos[fill[c]++] = k;
      }
    // Scaling is done on this copy; A keeps its values.
    std::vector<double> b(A->a, A->a + A->ia[n]);
    std::vector<double> s(n, 0.0);
    std::vector<std::int32_t> partner(n);
    // s_i is the larger of sqrt|b_ii| and the largest entry above the diagonal in column i, which
    // already carries the factors of earlier rows. For a_00 = 4, a_01 = 6, a_11 = 1: s_0 = 2 makes
    // b_01 = 3, then s_1 = 3 makes it 1, with row 0 as partner of row 1.
    for (std::uint32_t i = 0; i < n; ++i) {
      s[i] = std::sqrt(std::fabs(b[diag[i]]));
      partner[i] = static_cast<std::int32_t>(i);
      for (std::int32_t e = cstart[i]; e < cstart[i + 1]; ++e)
        if (std::fabs(b[cpos[e]]) > s[i]) {
          s[i] = std::fabs(b[cpos[e]]);
          partner[i] = crow[e];
        }
      if (s[i] == 0.0) continue;
      for (std::int32_t k = diag[i]; k < A->ia[i + 1]; ++k) b[k] /= s[i];
      // The diagonal takes the factor twice, once for its row and once for its column.
      b[diag[i]] /= s[i];
      for (std::int32_t e = cstart[i]; e < cstart[i + 1]; ++e) b[cpos[e]] /= s[i];
    }
    // Rows left at 0 have a zero diagonal and nothing above it, so they use their entries to the
    // right, already divided by the later rows' factors. With only a_01 = 4 nonzero, s_1 = 4 comes
    // first and then s_0 = 1.
    for (std::uint32_t i = 0; i < n; ++i) {
      if (s[i] != 0.0) continue;
      for (std::int32_t k = diag[i] + 1; k < A->ia[i + 1]; ++k)
        if (std::fabs(b[k]) > s[i]) {
          s[i] = std::fabs(b[k]);
          partner[i] = A->ja[k];
        }
      if (s[i] != 0.0) {
        for (std::int32_t k = diag[i] + 1; k < A->ia[i + 1]; ++k) b[k] /= s[i];
      } else {
        _mork_print_error_msg("matrix has null row (%u).", i);
        s[i] = 1.0;
      }
    }
    vec* out = vec_new(n);
    // No s_i is 0 here, since null rows were set to 1. The result holds multipliers, while s holds
    // divisors.
    for (std::uint32_t i = 0; i < n; ++i) out->v[i] = 1.0 / s[i];
    if (p) {
      // -1 marks a row without a partner; rows still at -1 after the loop become their own
      // partner.
      perm_set(p, -1);
      std::uint32_t paired = 0;
      for (std::uint32_t i = n; i-- > 0;) {
        const std::int32_t j = partner[i];
        if (j == static_cast<std::int32_t>(i)) continue;
        const bool both_free = p->p[i] == -1 && p->p[j] == -1;
        const std::int32_t k = p->p[j] == -1 ? p->p[i] : p->p[j];
        if (both_free || (k >= 0 && std::fabs(d0[partner[k]] * d0[k]) > 0.0)) {
          p->p[i] = j;
          p->p[j] = static_cast<std::int32_t>(i);
          ++paired;
        }
      }
      for (std::uint32_t i = 0; i < n; ++i)
        if (p->p[i] == -1) p->p[i] = static_cast<std::int32_t>(i);
      _mork_print_stat_msg("Cycles (len 1: %u) (len 2: %u).", n - paired, paired);
    }
    _mork_print_stat_msg("Equilibration took %f secs.", get_time_span(&t));
    return out;
  });
}

// Indices start at 1, so rows[0] and d[0] are not touched. The factors in d are divisors, not the
// reciprocals the sparse versions return.
void symequil(double** rows, int np1, double* d) {
  const int n = np1 - 1;
  if (n < 1 || !rows || !d) return;
  // d_i, then row i left of the diagonal, the diagonal and column i below it, once each.
  bool null_row = false;
  for (int i = 1; i <= n; ++i) {
    double di = std::sqrt(std::fabs(rows[i][i]));
    for (int j = 1; j <= i - 2; ++j) di = std::max(di, std::fabs(rows[i][j]));
    if (di == 0.0) {  // no nonzero entry to scale by: the factor 1
      null_row = true;
      di = 1.0;
    }
    d[i] = di;
    for (int j = 1; j < i; ++j) rows[i][j] /= di;
    rows[i][i] /= di;
    // Later rows find these entries already scaled when their own factor is taken, so the rows
    // must be handled in increasing order.
    for (int k = i + 1; k <= n; ++k) rows[k][i] /= di;
  }
  // One warning covers the call, however many null rows there were.
  if (null_row) _mork_print_warn_msg("matrix has a null row");
}

}  // extern "C"
