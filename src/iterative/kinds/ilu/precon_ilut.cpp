// ILUT.
#include "iterative/kinds/ilu/precon_ilut.h"

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "iterative/kinds/ilu/ilu_mps.h"
#include "iterative/kinds/ilu/ldu.h"
#include "iterative/kinds/reorder/matching.h"
#include "iterative/precon/preconditioners.h"
#include "iterative/runtime/mork_runtime.h"

namespace {

// Builds an incomplete LU factorization row by row, limited by a drop tolerance and a row length,
// and applies it as a preconditioner. Set-up preprocesses the matrix, factors the result into two
// sets of separately allocated rows and keeps them in M, with the permutations and scalings in
// aux. Each row of U stores the reciprocal of its pivot in slot 0, and elimination, solve and
// entry count all rely on that. Columns within a row are in no particular order, which the solves
// tolerate. A failed set-up leaves M null and clears aux.
constexpr char kUnit[] = "src/MORK/corelib/precon_ilut";

namespace ilu = vdx::mork::ilu;
using vdx::mork::reorder::Owner;

ilut_rowset* rowset_new(std::int32_t n) {
  auto* R = static_cast<ilut_rowset*>(_mork_calloc(1, sizeof(ilut_rowset)));
  const std::size_t rows = n > 0 ? static_cast<std::size_t>(n) : 1;
  // The struct starts zeroed, so a pointer not yet allocated is null in the handler. nnz comes
  // last: if its allocation throws there is nothing of it to free.
  try {
    R->ja = static_cast<std::int32_t**>(_mork_calloc(rows, sizeof(std::int32_t*)));
    R->a = static_cast<double**>(_mork_calloc(rows, sizeof(double*)));
    R->nnz = static_cast<std::int32_t*>(_mork_calloc(rows, sizeof(std::int32_t)));
  } catch (...) {
    _mork_free(R->ja);
    _mork_free(R->a);
    _mork_free(R);
    throw;
  }
  return R;
}

// R may be null when a factor is torn down half built. Rows never stored still have the null
// pointers from the zeroed arrays.
void rowset_free(ilut_rowset* R, std::int32_t n) noexcept {
  if (!R) return;
  for (std::int32_t i = 0; i < n; ++i) {
    if (R->a) _mork_free(R->a[i]);
    if (R->ja) _mork_free(R->ja[i]);
  }
  _mork_free(R->ja);
  _mork_free(R->a);
  _mork_free(R->nnz);
  _mork_free(R);
}

// Row i of a part: count entries (col[k], val[k]) for k in order.
void store_row(ilut_rowset& R, std::int32_t i, std::int32_t count, const std::int32_t* col, const double* val) {
  // An empty row keeps its null pointers and count 0. Otherwise both arrays are allocated before
  // the row is entered, so a failed allocation leaves it empty. Call it once per row, since a
  // second call would lose the first arrays.
  if (count <= 0) return;
  auto* ja = static_cast<std::int32_t*>(_mork_malloc(static_cast<std::size_t>(count), sizeof(std::int32_t)));
  double* a;
  try {
    a = static_cast<double*>(_mork_malloc(static_cast<std::size_t>(count), sizeof(double)));
  } catch (...) {
    _mork_free(ja);
    throw;
  }
  for (std::int32_t k = 0; k < count; ++k) {
    ja[k] = col[k];
    a[k] = val[k];
  }
  R.ja[i] = ja;
  R.a[i] = a;
  R.nnz[i] = count;
}

struct FactorFree {
  void operator()(ilut_factor* F) const noexcept { ilu::ilut_factor_free(F); }
};

// The factorization of Â into F; false at an empty or all-zero row.
bool factor(const smat& H, ilut_factor& F, std::int32_t lfil, double tau) {
  const std::int32_t n = static_cast<std::int32_t>(H.m);
  // Both arrays serve two purposes. The first n slots hold the values and columns of the current
  // row; the second half holds omega, a mean modulus per finished row of U, and pos, the slot of
  // each column in the current row or -1 when it is absent.
  std::vector<double> w(2 * static_cast<std::size_t>(n), 0.0);
  std::vector<std::int32_t> jw(2 * static_cast<std::size_t>(n), -1);
  double* omega = w.data() + n;
  std::int32_t* pos = jw.data() + n;
  std::vector<std::int32_t> ucol(static_cast<std::size_t>(n) + 1);
  std::vector<double> uval(static_cast<std::size_t>(n) + 1);
  for (std::int32_t i = 0; i < n; ++i) {
    double rho = 0.0;
    const std::int32_t nu = H.ia[i + 1] - H.ia[i];
    for (std::int32_t e = H.ia[i]; e < H.ia[i + 1]; ++e) rho += std::fabs(H.a[e]);
    // Refusing such a row keeps the division by nu and the replacement of a zero pivot further
    // down meaningful.
    if (nu == 0 || rho == 0.0) {
      _mork_print_error_msg("ILUT: row %d of the preprocessed matrix is %s.", i, nu == 0 ? "empty" : "zero");
      return false;
    }
    // The working row: L at 0, 1, ..., the pivot at i, U at i + 1, ...
    std::int32_t lenl = 0, lenu = 1;
    w[static_cast<std::size_t>(i)] = 0.0;
    jw[static_cast<std::size_t>(i)] = i;
    pos[i] = i;
    for (std::int32_t e = H.ia[i]; e < H.ia[i + 1]; ++e) {
      const std::int32_t j = H.ja[e];
      if (j < i) {
        w[static_cast<std::size_t>(lenl)] = H.a[e];
        jw[static_cast<std::size_t>(lenl)] = j;
        pos[j] = lenl++;
      } else if (j == i) {
        w[static_cast<std::size_t>(i)] = H.a[e];
      } else {
        const std::int32_t at = i + lenu++;
        w[static_cast<std::size_t>(at)] = H.a[e];
        jw[static_cast<std::size_t>(at)] = j;
        pos[j] = at;
      }
    }
    // Elimination in increasing column order; kept multipliers reuse the front.
    std::int32_t kept = 0;
    // lenl can grow inside the loop through fill. Picking the smallest remaining column each time
    // is enough, because row j of U only touches columns beyond j, so no finished column is
    // changed again.
    for (std::int32_t jj = 0; jj < lenl; ++jj) {
      std::int32_t best = jj;
      for (std::int32_t c = jj + 1; c < lenl; ++c)
        if (jw[static_cast<std::size_t>(c)] < jw[static_cast<std::size_t>(best)]) best = c;
      if (best != jj) {
        std::swap(w[static_cast<std::size_t>(jj)], w[static_cast<std::size_t>(best)]);
        std::swap(jw[static_cast<std::size_t>(jj)], jw[static_cast<std::size_t>(best)]);
        // pos has to follow the swap, or later updates would hit the wrong slot.
        pos[jw[static_cast<std::size_t>(best)]] = best;
        pos[jw[static_cast<std::size_t>(jj)]] = jj;
      }
      const std::int32_t j = jw[static_cast<std::size_t>(jj)];
      pos[j] = -1;
      // Slot 0 is the reciprocal pivot, so this is a division by the pivot. A multiplier dropped
      // here also skips its whole update.
      const double l = w[static_cast<std::size_t>(jj)] * F.U->a[j][0];
      if (std::fabs(l) <= tau) continue;
      const std::int32_t* ucols = F.U->ja[j];
      const double* uvals = F.U->a[j];
      // Example: a working entry 3 over a pivot 2 gives l = 1.5. With 4 in column y of row j, s =
      // 6: an entry 10 at y becomes 4, and an absent one enters as -6.
      for (std::int32_t k = 1; k < F.U->nnz[j]; ++k) {
        const std::int32_t y = ucols[k];
        const double s = l * uvals[k];
        const std::int32_t at = pos[y];
        if (at >= 0) {
          w[static_cast<std::size_t>(at)] -= s;
        } else if (y < i) {
          w[static_cast<std::size_t>(lenl)] = -s;
          jw[static_cast<std::size_t>(lenl)] = y;
          pos[y] = lenl++;
        } else {
          const std::int32_t u = i + lenu++;
          w[static_cast<std::size_t>(u)] = -s;
          jw[static_cast<std::size_t>(u)] = y;
          pos[y] = u;
        }
      }
      // kept never exceeds jj, so this overwrites only slots already processed.
      w[static_cast<std::size_t>(kept)] = l;
      jw[static_cast<std::size_t>(kept)] = j;
      ++kept;
    }
    // Columns of the L part were reset during elimination; with these, pos is -1 throughout again,
    // as the next row requires.
    for (std::int32_t k = 0; k < lenu; ++k) pos[jw[static_cast<std::size_t>(i + k)]] = -1;
    // Row i of L: the lfil largest weighted multipliers.
    const std::int32_t kl = std::min(kept, lfil);
    // Ranks a multiplier by its effect through row col of U. The fallback 1 avoids a zero weight,
    // by which the values are divided again below. With tau = 0, a multiplier 0.5 with omega 2
    // ranks as 1 and beats 0.8 with omega 1.
    const auto weight = [&](std::int32_t col) {
      const double g = omega[col] + tau;
      return g > 0.0 ? g : 1.0;
    };
    for (std::int32_t k = 0; k < kept; ++k) w[static_cast<std::size_t>(k)] *= weight(jw[static_cast<std::size_t>(k)]);
    // qsplit_C moves columns along with values, so the weight undone afterwards belongs to the
    // right entry.
    if (kl < kept) ilu::qsplit_C(w.data(), jw.data(), kept, kl);
    for (std::int32_t k = 0; k < kl; ++k) w[static_cast<std::size_t>(k)] /= weight(jw[static_cast<std::size_t>(k)]);
    store_row(*F.L, i, kl, jw.data(), w.data());
    // Row i of U: the entries above tau |pivot|, at most lfil - 1 of them.
    const double pivot = w[static_cast<std::size_t>(i)];
    std::int32_t mu = 0;
    // Compacts in place: the write slot i + 1 + mu never passes the read slot i + k. A zero pivot
    // makes the threshold 0, and then every nonzero entry survives.
    for (std::int32_t k = 1; k < lenu; ++k) {
      const double v = w[static_cast<std::size_t>(i + k)];
      if (std::fabs(v) > tau * std::fabs(pivot)) {
        w[static_cast<std::size_t>(i + 1 + mu)] = v;
        jw[static_cast<std::size_t>(i + 1 + mu)] = jw[static_cast<std::size_t>(i + k)];
        ++mu;
      }
    }
    std::int32_t off = mu;
    // The pivot counts towards lfil. With lfil = 30, 40 survivors are cut to the 29 largest, while
    // 29 survivors stay as they are.
    if (mu >= lfil) {
      off = lfil - 1;
      ilu::qsplit_C(w.data() + i + 1, jw.data() + i + 1, mu, off);
    }
    double sum = std::fabs(pivot);
    for (std::int32_t k = 0; k < off; ++k) {
      ucol[static_cast<std::size_t>(k) + 1] = jw[static_cast<std::size_t>(i + 1 + k)];
      uval[static_cast<std::size_t>(k) + 1] = w[static_cast<std::size_t>(i + 1 + k)];
      sum += std::fabs(uval[static_cast<std::size_t>(k) + 1]);
    }
    // Uses the pivot before any replacement. A pivot 4 with one kept entry 2 gives 6/3 = 2.
    omega[i] = sum / (off + 2);
    // An exact zero is replaced by a small fraction of the row's mean modulus: rho = 6, nu = 3 and
    // tau = 1e-4 give 2 * 2e-4 = 4e-4.
    const double p = pivot == 0.0 ? rho / nu * (1e-4 + tau) : pivot;
    ucol[0] = i;
    uval[0] = 1.0 / p;
    store_row(*F.U, i, off + 1, ucol.data(), uval.data());
  }
  return true;
}

bool finite_factor(const ilut_factor& F) {
  for (std::int32_t i = 0; i < F.n; ++i) {
    for (std::int32_t k = 0; k < F.L->nnz[i]; ++k)
      if (!std::isfinite(F.L->a[i][k])) return false;
    for (std::int32_t k = 0; k < F.U->nnz[i]; ++k)
      if (!std::isfinite(F.U->a[i][k])) return false;
  }
  return true;
}

}  // namespace

namespace vdx::mork::ilu {

// Partitions in place until the ncut entries largest in modulus come first, unordered, with ind
// following a. Each pass puts its key at mid, with larger moduli before it and the rest after; the
// range then shrinks but still contains ncut. For (1, -5, 3, 2) and ncut = 2 the first pass gives
// (2, -5, 3, 1), the second (3, -5, 2, 1). An ncut outside 0 to n - 1 changes nothing.
void qsplit_C(double* a, std::int32_t* ind, std::int32_t n, std::int32_t ncut) noexcept {
  if (ncut < 0 || ncut >= n) return;
  std::int32_t first = 0, last = n - 1;
  for (;;) {
    std::int32_t mid = first;
    const double key = std::fabs(a[mid]);
    for (std::int32_t j = first + 1; j <= last; ++j) {
      if (std::fabs(a[j]) > key) {
        ++mid;
        std::swap(a[mid], a[j]);
        std::swap(ind[mid], ind[j]);
      }
    }
    std::swap(a[mid], a[first]);
    std::swap(ind[mid], ind[first]);
    if (mid == ncut) return;
    if (mid > ncut)
      last = mid - 1;
    else
      first = mid + 1;
  }
}

// Returns null for an empty or all-zero row. The caller owns the result and releases it with
// ilut_factor_free.
ilut_factor* ilut_factorize(const smat& H, std::int32_t lfil, double tau) {
  VANDRIX_MORK_CHECK(H.sym == 0 && H.is_complex == 0 && H.a != nullptr && H.m == H.n && lfil >= 1);
  const std::int32_t n = static_cast<std::int32_t>(H.m);
  std::unique_ptr<ilut_factor, FactorFree> F(static_cast<ilut_factor*>(_mork_calloc(1, sizeof(ilut_factor))));
  // Set before the rows exist, because the deleter uses n to walk them if a later step fails.
  F->n = n;
  F->L = rowset_new(n);
  F->U = rowset_new(n);
  if (!factor(H, *F, lfil, tau)) return nullptr;
  return F.release();
}

void ilut_factor_free(ilut_factor* F) noexcept {
  if (!F) return;
  rowset_free(F->U, F->n);
  rowset_free(F->L, F->n);
  _mork_free(F);
}

}  // namespace vdx::mork::ilu

extern "C" {

// The defaults are tau = 1e-4 in dpar[0] and lfil = 30 in ipar[0].
constinit const precon ilut_class = {"ILUT", precon_ilut, nullptr, precon_ilut_create, precon_ilut_setup,
                                     precon_ilut_free, nullptr, nullptr, {1e-4}, {30}, 0, 0, nullptr, nullptr,
                                     nullptr, nullptr, nullptr};

// Set-up insists on aux, so the object is made by the same helper as ILUC's and not by the plain
// template copy.
precon* precon_ilut_create() {
  return vdx::mork::guarded<precon*>(nullptr, [] { return ilu::mps_precon_from_template(ilut_class); });
}

precon* precon_ilut_create_param(int lfil, double drop) {
  precon* P = precon_ilut_create();
  if (!P) return nullptr;
  P->ipar[0] = lfil;
  P->dpar[0] = drop;
  return P;
}

int precon_ilut_setup(precon* P, smat* A) {
  if (!vdx::mork::setup_admits(P, A)) return 0;
  if (P) {
    ilu::ilut_factor_free(static_cast<ilut_factor*>(P->M));
    P->M = nullptr;
    if (P->aux) ilu::mps_info_clear(*static_cast<ilu_mps_info*>(P->aux));
  }
  const int result = vdx::mork::guarded(0, [&] {
    VANDRIX_MORK_CHECK(P != nullptr && P->aux != nullptr && A != nullptr);
    VANDRIX_MORK_CHECK(A->m == A->n);
    if (A->sym != 0) {
      _mork_print_warn_msg("ILUT needs full matrix structure!");
      return 0;
    }
    if (A->is_complex != 0 || A->a == nullptr) {
      _mork_print_error_msg("ILUT needs a real matrix.");
      return 0;
    }
    if (!ilu::finite_values(*A, "ILUT")) return 0;
    const std::int32_t lfil = P->ipar[0];
    const double tau = P->dpar[0];
    // lfil must leave room for the pivot; the negated comparison also refuses a NaN tolerance.
    if (lfil < 1 || !(tau >= 0.0)) {
      _mork_print_error_msg("ILUT needs lfil of at least 1 and a drop tolerance of at least 0 (%d, %e).", lfil, tau);
      return 0;
    }
    auto& info = *static_cast<ilu_mps_info*>(P->aux);
    Owner<smat> H(ilu::mps_preprocess(A, info, P->dpar + 12));
    const std::int32_t n = static_cast<std::int32_t>(H->m);
    vdx::mork::debug_line(kUnit, "[ILUT init (%e, %d).]", tau, lfil);
    _mork_print_stat_msg("[ILUT init (%e, %d).]", tau, lfil);
    timeval timer;
    start_timing(&timer);
    std::unique_ptr<ilut_factor, FactorFree> F(ilu::ilut_factorize(*H, lfil, tau));
    // A pivot so small that its reciprocal overflows is caught here too, since slot 0 is among the
    // values tested.
    if (!F || !finite_factor(*F)) {
      _mork_print_error_msg("ILUT: the factorization failed.");
      return 0;
    }
    long long stored = 0;
    // Pivots are included, as each row of U carries its own in slot 0.
    for (std::int32_t i = 0; i < n; ++i) stored += F->L->nnz[i] + F->U->nnz[i];
    _mork_print_stat_msg("[ILUT finished.  nnz: %lld  (mat: %d).]", stored, H->ia[n]);
    _mork_print_stat_msg("ILUT took %f secs.", get_time_span(&timer));
    P->ipar[7] = static_cast<std::int32_t>(stored);
    P->M = F.release();
    P->A = A;
    return 1;
  });
  // The preprocessing may have filled aux before the failure, so it is emptied here on every path
  // that returns 0.
  if (result == 0 && P && P->aux) ilu::mps_info_clear(*static_cast<ilu_mps_info*>(P->aux));
  return result;
}

vec* precon_ilut(vec* x, precon* P, vec* b) {
  return vdx::mork::guarded<vec*>(nullptr, [&] {
    const auto* F = P ? static_cast<const ilut_factor*>(P->M) : nullptr;
    return ilu::mps_apply(x, P, b, F != nullptr && F->n == b->n, [F](vec* out, const vec* t) {
      double* xv = out->v;
      const double* tv = t->v;
      // Forward sweep with an implied unit diagonal. For the rows (2 1) and (4 5), L holds 2 and U
      // holds 2, 1 and 3; t = (3, 9) gives 3 and 9 - 2*3 = 3.
      for (std::int32_t i = 0; i < F->n; ++i) {
        double s = tv[i];
        for (std::int32_t k = 0; k < F->L->nnz[i]; ++k) s -= F->L->a[i][k] * xv[F->L->ja[i][k]];
        xv[i] = s;
      }
      // Going down from the last row, each x needed is already final. The example continues with 3
      // * 1/3 = 1 and (3 - 1*1) * 1/2 = 1.
      for (std::int32_t i = F->n - 1; i >= 0; --i) {
        double s = xv[i];
        for (std::int32_t k = 1; k < F->U->nnz[i]; ++k) s -= F->U->a[i][k] * xv[F->U->ja[i][k]];
        xv[i] = s * F->U->a[i][0];
      }
    });
  });
}

// Releases factor, aux and the object itself, so P must not be used afterwards.
void precon_ilut_free(precon* P, int /*phase*/) {
  if (!P) return;
  ilu::ilut_factor_free(static_cast<ilut_factor*>(P->M));
  ilu::mps_info_free(static_cast<ilu_mps_info*>(P->aux));
  _mork_free(P);
}

}  // extern "C"
