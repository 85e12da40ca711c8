// The rurovADEZE saddle-point solver: set-up (block split, checks, factors of B and B^T, the
// dense Schur complement), the block elimination and the two by-address entries.
#include "iterative/multilevel/solver_vandrix.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "iterative/linalg/caller_csr.h"
#include "iterative/linalg/dmat.h"
#include "iterative/linalg/dmat_smat.h"
#include "iterative/linalg/smat.h"
#include "iterative/linalg/smat_blocks.h"
#include "iterative/linalg/vec.h"
#include "iterative/precon/direct_solver.h"
#include "iterative/runtime/mork_runtime.h"
#include "iterative/runtime/perm.h"

namespace {

constexpr char kUnit[] = "src/MORK/corelib/solver_vandrix";
using vdx::mork::CallerMatrix;
using vdx::mork::debug_line;

// The direct solver's count of perturbed pivots after a factorization (iparm(14)).
constexpr int kPerturbedPivots = 13;
// The result of a solve whose matrix holds values in the blocks the elimination does not read.
constexpr int kUnreadBlocks = 2;

struct Free {
  void operator()(smat* A) const noexcept { smat_free(A); }
  void operator()(dmat* A) const noexcept { dmat_free(A); }
  void operator()(vec* v) const noexcept { vec_free(v); }
  void operator()(perm* p) const noexcept { perm_free(p); }
  void operator()(direct_factorization* F) const noexcept { direct_free(F); }
};
template <class T>
using Owner = std::unique_ptr<T, Free>;

// What a set-up keeps for the solves: D, B, B^T and their factors, the LU factors of H'^T in
// H, J = B^-1 C and J^T, and (bounds variant) the rotation of the caller's order. The
// matrices B and B^T stay alive as long as their factorizations (the direct solver's client
// refers to them).
struct Setup {
  Owner<smat> D, B, BT;
  Owner<dmat> H, J, JT;
  Owner<direct_factorization> factor_B, factor_BT;
  Owner<perm> p;
  int n = 0, k = 0;
  // The caller's (1,2), (2,1) or (3,3) block holds a nonzero value, which the elimination does
  // not read: its solutions solve the system without them.
  bool unread_values = false;
};

// One kept set-up per entry. Plain pointers on purpose: nothing is released at process exit
// (phase -1 releases it), so no destructor runs after the direct solver's own statics.
struct Kept {
  Setup* setup = nullptr;
};
Kept kept_plain, kept_bounds;

void release(Kept& kept) noexcept {
  delete kept.setup;
  kept.setup = nullptr;
}

// The checks of the caller's arguments, O(n + nnz); false after an error line.
// b and x are needed only by a phase that solves (solves).
bool usable(const char* entry, int n, int k, const int* ia, const int* ja, const double* a, const double* b,
            const double* x, bool solves) {
  if (!ia || !a || (solves && (!b || !x))) {
    _mork_print_error_msg("%s: missing arguments.", entry);
    return false;
  }
  if (n < 0 || k < 0 || k > n) {
    _mork_print_error_msg("%s: n = %d and k = %d are not 0 <= k <= n.", entry, n, k);
    return false;
  }
  if ((n - k) % 2 != 0) {
    _mork_print_error_msg("%s: n - k = %d is odd; the first and the last block must have the same size.", entry, n - k);
    return false;
  }
  if (n - k == 0) {
    _mork_print_error_msg("%s: n - k = 0 leaves no constraint block.", entry);
    return false;
  }
  if (ia[0] != 1) {
    _mork_print_error_msg("%s: ia[0] must be 1.", entry);
    return false;
  }
  for (int i = 0; i < n; ++i)
    if (ia[i + 1] < ia[i]) {
      _mork_print_error_msg("%s: ia decreases at row %d.", entry, i + 1);
      return false;
    }
  if (ia[n] > 1 && !ja) {
    _mork_print_error_msg("%s: ja is missing.", entry);
    return false;
  }
  for (int i = 0; i < n; ++i)
    for (int q = ia[i] - 1; q < ia[i + 1] - 1; ++q) {
      const int c = ja[q];
      if (c < i + 1 || c > n || (q > ia[i] - 1 && c <= ja[q - 1])) {
        _mork_print_error_msg("%s: bad column %d in row %d (the upper triangle, columns increasing).", entry, c, i + 1);
        return false;
      }
    }
  return true;
}

std::int64_t stored(const smat* A) { return A->ia[A->m]; }

// The first row of the dense block inside the leading k + e rows: the first row that stores,
// after its first entry, an entry in a column below k + e (row 0 included: there the block
// starts at the first row); 0 when no row does.
int dense_block_start(const smat* A, int k, int e) {
  for (int i = 0; i < static_cast<int>(A->m); ++i)
    for (std::int32_t q = A->ia[i] + 1; q < A->ia[i + 1]; ++q)
      if (A->ja[q] < k + e) {
        _mork_print_stat_msg("Entry of first dense block is row %d and col %d", i, A->ja[q]);
        return i;
      }
  return 0;
}

// The rotation of [nD, k + e) that moves the dense block [nD, nD + k) to [e, e + k):
// new = p[old].
perm* rotation(int n, int k, int e, int nD) {
  Owner<perm> p(perm_new(static_cast<std::uint32_t>(n)));
  for (int j = 0; j < n; ++j) {
    if (j >= nD && j < nD + k)
      p->p[j] = e + (j - nD);
    else if (j >= nD + k && j < k + e)
      p->p[j] = nD + (j - nD - k);
    else
      p->p[j] = j;
  }
  return p.release();
}

// D: one nonzero entry in every row, on the diagonal. Every off-diagonal entry is reported.
bool diagonal_ok(const smat* D) {
  bool off_diagonal = false;
  double smallest = std::numeric_limits<double>::max();
  for (std::uint32_t i = 0; i < D->m; ++i) {
    bool diagonal = false;
    for (std::int32_t q = D->ia[i]; q < D->ia[i + 1]; ++q) {
      if (D->ja[q] != static_cast<std::int32_t>(i)) {
        std::printf("Matrix D is not diagonal in row %u and col %d\n", i, D->ja[q]);
        off_diagonal = true;
        continue;
      }
      diagonal = D->a[q] != 0.0;
      if (diagonal) smallest = std::fmin(smallest, std::fabs(D->a[q]));
    }
    if (!diagonal) {
      std::printf("Matrix element in D is zero row %u \n", i);
      std::fflush(stdout);
      return false;
    }
  }
  std::fflush(stdout);
  _mork_print_stat_msg("Minimal absolute matrix value of Diagonal matrix D is %e", smallest);
  return !off_diagonal;
}

bool dense(const smat* A, const char* name) {
  if (stored(A) == static_cast<std::int64_t>(A->m) * A->n) return true;
  std::printf("Matrix %s is not a dense matrix ... \n", name);
  std::fflush(stdout);
  return false;
}

bool any_nonzero(const smat* A) {
  for (std::int64_t q = 0; q < stored(A); ++q)
    if (A->a[q] != 0.0) return true;
  return false;
}

// D's diagonal value of row i (D passed the check: one entry per row).
double d_value(const smat* D, std::int32_t i) { return D->a[D->ia[i]]; }

direct_factorization* factorize(smat* A, const char* name) {
  _mork_print_stat_msg("Factorizing of Matrix %s with VANDRIX ...", name);
  int error = 0;
  Owner<direct_factorization> F(direct_factorize(A, &error));
  if (!F) {
    _mork_print_error_msg("The factorization of %s failed: the direct solver's error %d.", name, error);
    return nullptr;
  }
  // A perturbed pivot means the factors are those of another matrix: B is singular.
  const std::int32_t perturbed = F->state->iparm[kPerturbedPivots];
  if (perturbed != 0) {
    _mork_print_error_msg("Matrix %s is singular: the direct solver perturbed %d pivots.", name, perturbed);
    return nullptr;
  }
  return F.release();
}

// The set-up of A (the caller's upper triangle, 0-based); null after an error line.
Setup* set_up(const smat* A, int n, int k, bool bounds) {
  const int e = (n - k) / 2;
  auto s = std::make_unique<Setup>();
  s->n = n;
  s->k = k;
  Owner<smat> full(smat_copy_full_structure(A, 1, nullptr));
  if (bounds) {
    const int nD = dense_block_start(A, k, e);
    _mork_print_stat_msg("Size of submatrices is nD %d, n1 %d ", nD, e);
    if (nD > e) {
      _mork_print_error_msg("The dense block starting in row %d does not fit into the leading %d rows.", nD, k + e);
      return nullptr;
    }
    s->p.reset(rotation(n, k, e, nD));
    if (!perm_is_consistent(s->p.get())) {
      _mork_print_error_msg("The rotation of the dense block is not a permutation.");
      return nullptr;
    }
    smat_permute(full.get(), s->p.get());
  }
  smat *f = nullptr, *fc = nullptr, *cf = nullptr, *cc = nullptr;
  smat_fc_split(full.get(), static_cast<std::uint32_t>(e), &f, &fc, &cf, &cc);
  s->D.reset(f);
  Owner<smat> FC(fc), CF(cf), CC(cc);
  full.reset();
  if (!diagonal_ok(s->D.get())) return nullptr;

  smat *h = nullptr, *ct = nullptr, *c = nullptr, *rest = nullptr;
  smat_fc_split(CC.get(), static_cast<std::uint32_t>(k), &h, &ct, &c, &rest);
  Owner<smat> H(h), CT(ct), C(c), R(rest);
  CC.reset();
  s->unread_values = any_nonzero(R.get());
  R.reset();
  if (!dense(H.get(), "H")) return nullptr;
  if (!bounds && (!dense(C.get(), "C") || !dense(CT.get(), "CT"))) return nullptr;
  s->H.reset(dmat_new(k, k));
  dmat_from_smat(s->H.get(), H.get(), 0);
  // The right-hand sides of J^T = (B^-1 C)^T: the columns of C, the rows of C^T.
  Owner<dmat> T(dmat_new(k, e));
  if (bounds)
    dmat_from_smat(T.get(), CT.get(), 0);
  else
    dmat_from_smat(T.get(), C.get(), 1);
  H.reset();
  CT.reset();
  C.reset();

  smat *left = nullptr, *right = nullptr;
  smat_horiz_split(FC.get(), static_cast<std::uint32_t>(k), &left, &right);
  Owner<smat> unused(left);
  s->unread_values = s->unread_values || any_nonzero(unused.get());
  s->BT.reset(right);
  smat *top = nullptr, *bottom = nullptr;
  smat_vert_split(CF.get(), static_cast<std::uint32_t>(k), &top, &bottom);
  unused.reset(top);
  s->unread_values = s->unread_values || any_nonzero(unused.get());
  s->B.reset(bottom);
  unused.reset();
  FC.reset();
  CF.reset();
  if (!smat_is_consistent(s->BT.get())) {
    _mork_print_error_msg("Smat consistency failed for BT ...");
    return nullptr;
  }
  if (!smat_is_consistent(s->B.get())) {
    _mork_print_error_msg("Smat consistency failed for B ...");
    return nullptr;
  }

  _mork_print_stat_msg("%s", "");
  s->factor_B.reset(factorize(s->B.get(), "B"));
  if (!s->factor_B) return nullptr;
  s->factor_BT.reset(factorize(s->BT.get(), "BT"));
  if (!s->factor_BT) return nullptr;

  s->JT.reset(dmat_new(k, e));
  s->J.reset(dmat_new(e, k));
  if (k == 0) return s.release();
  const int error = direct_solve_multiple_rhs(s->factor_B.get(), k, s->JT->values, T->values);
  if (error != 0) {
    _mork_print_error_msg("The solves with B for J failed: the direct solver's error %d.", error);
    return nullptr;
  }
  dmat_copy_trans_to(s->J.get(), s->JT.get());

  // H' = H + (J^T D) J, kept as the LU factors of H'^T (the dense kit's LU solves with the
  // transpose of what it factors, so the solves use H' itself).
  Owner<dmat> JTD(dmat_copy(s->JT.get()));
  for (int i = 0; i < k; ++i)
    for (int j = 0; j < e; ++j) JTD->values[static_cast<std::size_t>(i) * e + j] *= d_value(s->D.get(), j);
  Owner<dmat> product(dmat_new(k, k));
  dmat_matmul(JTD.get(), s->J.get(), product.get());
  dmat_add(s->H.get(), product.get());
  dmat_trans(s->H.get());
  if (dmat_lu(s->H.get()) != 0) {
    _mork_print_error_msg("The Schur complement H + J^T D J is singular.");
    return nullptr;
  }
  return s.release();
}

// A view of entries [first, first + n) of v.
vec view(vec* v, int first, int n) {
  vec r;
  vec_init(&r, static_cast<std::uint32_t>(n));
  r.v = v->v + first;
  return r;
}

// The block elimination with s for b (caller's order) into x (written only on success);
// false after an error line.
bool solve(const Setup& s, const smat* A, const double* b, double* x) {
  const int n = s.n, k = s.k, e = (n - k) / 2;
  Owner<vec> bp(vec_new(static_cast<std::uint32_t>(n)));
  vec_copy_from(bp.get(), b);
  if (s.p) vec_permute(bp.get(), s.p.get());
  _mork_print_stat_msg("Norm of RHS before starting rurovadeze:  %e", vec_euclid_norm(bp.get()));
  Owner<vec> xp(vec_new_zero(static_cast<std::uint32_t>(n), 0));
  vec b1 = view(bp.get(), 0, e), b2 = view(bp.get(), e, k), b3 = view(bp.get(), e + k, e);
  vec x1 = view(xp.get(), 0, e), x2 = view(xp.get(), e, k), x3 = view(xp.get(), e + k, e);
  const smat* D = s.D.get();

  // v := B^-1 b3, w := b1 - D v.
  Owner<vec> v(vec_new(static_cast<std::uint32_t>(e)));
  int error = direct_solve(s.factor_B.get(), v.get(), &b3);
  if (error != 0) {
    _mork_print_error_msg("The solve with B failed: the direct solver's error %d.", error);
    return false;
  }
  Owner<vec> w(vec_new(static_cast<std::uint32_t>(e)));
  for (int i = 0; i < e; ++i) w->v[i] = b1.v[i] - d_value(D, i) * v->v[i];
  // x2 := H'^-1 (b2 - J^T w), x1 := v - J x2.
  vec_copy(&x1, v.get());
  if (k > 0) {
    dmat_gemv(0, s.JT.get(), w.get(), &x2, 1.0, 0.0);
    for (int i = 0; i < k; ++i) x2.v[i] = b2.v[i] - x2.v[i];
    if (dmat_lu_solve(s.H.get(), &x2) != 0) {
      _mork_print_error_msg("The solve with the Schur complement failed.");
      return false;
    }
    Owner<vec> Jx2(vec_new(static_cast<std::uint32_t>(e)));
    dmat_gemv(0, s.J.get(), &x2, Jx2.get(), 1.0, 0.0);
    for (int i = 0; i < e; ++i) x1.v[i] -= Jx2->v[i];
  }
  // x3 := B^-T (b1 - D x1).
  for (int i = 0; i < e; ++i) w->v[i] = b1.v[i] - d_value(D, i) * x1.v[i];
  error = direct_solve(s.factor_BT.get(), &x3, w.get());
  if (error != 0) {
    _mork_print_error_msg("The solve with BT failed: the direct solver's error %d.", error);
    return false;
  }
  if (s.p) vec_permute_inverse(xp.get(), s.p.get());
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(xp->v[i])) {
      _mork_print_error_msg("The solution is not finite (entry %d).", i);
      return false;
    }

  Owner<vec> bc(vec_new(static_cast<std::uint32_t>(n)));
  vec_copy_from(bc.get(), b);
  Owner<vec> r(smat_calc_residual(nullptr, A, xp.get(), bc.get()));
  const double normb = vec_euclid_norm(bc.get());
  _mork_print_stat_msg("%s", "");
  _mork_print_stat_msg("Norm of RHS after solution process in rurovadeze:  %e", normb);
  _mork_print_stat_msg("Residual against original matrix:  %e", normb > 0.0 ? vec_euclid_norm(r.get()) / normb : 0.0);
  _mork_print_stat_msg("%s", "");
  std::memcpy(x, xp->v, sizeof(double) * static_cast<std::size_t>(n));
  return true;
}

// One call of either entry.
int run(const char* entry, Kept& kept, bool bounds, const int* phase_in, const int* n_in, const int* k_in,
        const int* ia, const int* ja, const double* a, const double* b, double* x) {
  const std::lock_guard<std::recursive_mutex> lock(vdx::mork::iterative_path_mutex());
  if (!phase_in) {
    _mork_print_error_msg("%s: missing phase.", entry);
    return -1;
  }
  const int phase = *phase_in;
  _mork_print_stat_msg("%s", "");
  _mork_print_stat_msg("Initialize VOZERIVUZOV || phase = %d ", phase);
  _mork_print_stat_msg("...");
  if (phase == -1) {
    release(kept);
    return 1;
  }
  const bool sets_up = phase == 12 || phase == 13 || phase == 22 || phase == 23;
  const bool solves = phase == 13 || phase == 23 || phase == 33;
  if (!sets_up && !solves) {
    _mork_print_error_msg("%s: unknown phase %d.", entry, phase);
    return -1;
  }
  if (!n_in || !k_in) {
    _mork_print_error_msg("%s: missing arguments.", entry);
    return -1;
  }
  const int n = *n_in, k = *k_in;
  // e only for 0 <= k <= n (the arguments are refused below otherwise; n - k could overflow).
  _mork_print_stat_msg("Size of submatrices is n %d, k %d, and small n %d", n, k, k >= 0 && k <= n ? (n - k) / 2 : 0);
  if (!usable(entry, n, k, ia, ja, a, b, x, solves)) return -1;
  if (!sets_up && (!kept.setup || kept.setup->n != n || kept.setup->k != k)) {
    if (!kept.setup)
      _mork_print_error_msg("%s: phase 33 without a set-up.", entry);
    else
      _mork_print_error_msg("%s: phase 33 with n %d, k %d for the set-up of n %d, k %d.", entry, n, k, kept.setup->n,
                            kept.setup->k);
    return -1;
  }
  bool ok = false, unread = false;
  const int status = vdx::mork::run_guarded([&] {
    CallerMatrix A(n, ia, ja, a, true);
    if (sets_up) {
      release(kept);
      kept.setup = set_up(A.get(), n, k, bounds);
      if (!kept.setup) return;
      debug_line(kUnit, "Set-up of the saddle-point system done.");
    }
    ok = !solves || solve(*kept.setup, A.get(), b, x);
    if (ok && solves && kept.setup->unread_values) {
      _mork_print_warn_msg(
          "%s: the (1,2), (2,1) or (3,3) block holds nonzero values that the solver does not read; x solves the "
          "system without them.",
          entry);
      unread = true;
    }
  });
  if (status != 0) return status;
  if (!ok) return -1;
  return unread ? kUnreadBlocks : 1;
}

}  // namespace

extern "C" {

int xxzaroxxvozerivuzov_(const int* phase, const int* n, const int* k, const int* ia, const int* ja, const double* a,
                         const double* b, double* x) {
  return run("xxzaroxxvozerivuzov_", kept_plain, false, phase, n, k, ia, ja, a, b, x);
}

int xxzaroxxvozerivuzovbounds_(const int* phase, const int* n, const int* k, const int* ia, const int* ja,
                               const double* a, const double* b, double* x) {
  return run("xxzaroxxvozerivuzovbounds_", kept_bounds, true, phase, n, k, ia, ja, a, b, x);
}

}  // extern "C"
