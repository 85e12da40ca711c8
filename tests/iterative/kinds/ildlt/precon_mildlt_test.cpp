// The multilevel incomplete LDL^T kind MILDLT: its levels and apply on its own, and as the
// default preconditioner of the iterative path through vandrix (kinds -2 and 6 with SQMR).
#include <gtest/gtest.h>
#include <malloc.h>
#include <vandrix.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "iterative/kinds/ildlt/precon_mildlt.h"
#include "iterative/linalg/level_sets.h"
#include "iterative/krylov/solver.h"
#include "iterative/krylov_fixture.h"
#include "iterative/linalg/smat.h"
#include "iterative/linalg/vec.h"
#include "iterative/path/iterative_mork.h"
#include "iterative/precon/direct_solver.h"
#include "iterative/precon/precon.h"
#include "iterative/records_fixture.h"
#include "iterative/runtime/bitvec.h"
#include "iterative/runtime/mork_runtime.h"
#include "support/alloc_injection.h"
#include "support/dense_reference.h"
#include "support/generators.h"
#include "support/one_thread.h"
#include "support/temp_cwd.h"
#include "support/test_support.h"

namespace {

using vdx::test::CsrMatrix;
using vdx::test::Storage;
using vdx::test::krylov::System;
using vdx::test::krylov::Vec;

// Backward errors of an exact solve: below kBackward n eps.
constexpr double kBackward = 10.0;
constexpr double kEps = 2.220446049250313e-16;

// A 0-based copy of a generated upper-triangle matrix as the iterative library's record.
smat* to_smat(const CsrMatrix& m) {
  const int type = m.is_complex ? 3 : 1;
  smat* A = smat_new_nnz(static_cast<std::uint32_t>(m.n), static_cast<std::uint32_t>(m.n),
                         static_cast<std::uint32_t>(m.nnz()), type);
  const int w = m.is_complex ? 2 : 1;
  for (int i = 0; i <= m.n; ++i) A->ia[i] = m.ia[i] - 1;
  for (int p = 0; p < m.nnz(); ++p) A->ja[p] = m.ja[p] - 1;
  std::memcpy(A->a, m.values.data(), sizeof(double) * static_cast<std::size_t>(w * m.nnz()));
  return A;
}

double relative_residual(const CsrMatrix& m, const std::vector<double>& b, const std::vector<double>& x) {
  const int mtype = m.is_complex ? 6 : -2;
  std::vector<double> y(b.size());
  double normb = 0.0, normr = 0.0;
  vandrix_residual(&mtype, &m.n, m.values.data(), m.ia.data(), m.ja.data(), b.data(), x.data(), y.data(), &normb,
                   &normr);
  return normr / normb;
}

// With nothing dropped and no thinning, every level is exact and the apply is A^-1 b; the
// level structure adds up (nF + nC = n on each incomplete level, each next level of
// dimension nC, the coarse level last).
TEST(Mildlt, ExactLevelsSolveTheSystem) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const CsrMatrix m = vdx::test::laplacian_3d(8, 8, 8, Storage::upper, 1.2);
  for (int style : {0, 1, 3}) {
    precon* P = precon_mildlt_create_param(1, style, 5, 10, 1, 0, 1.5, 1000.0, 0.0, 0.0, 1e-8, 10.0, nullptr, 0,
                                           2, 1, 0, nullptr, nullptr);
    ASSERT_NE(P, nullptr);
    P->phase = 13;
    smat* A = to_smat(m);
    ASSERT_EQ(precon_mildlt_setup(P, A), 1) << style;
    const auto* d = static_cast<const mildlt_data*>(P->M);
    ASSERT_GE(d->nlevels, 2) << style;
    ASSERT_LE(d->nlevels, 5) << style;
    std::int32_t n = m.n;
    for (int i = 0; i < d->nlevels; ++i) {
      const mildlt_level& l = d->levels[i];
      EXPECT_EQ(l.n, n) << style << " level " << i;
      if (l.direct) {
        EXPECT_EQ(i, d->nlevels - 1);
        break;
      }
      EXPECT_EQ(l.nF + l.nC, l.n);
      n = l.nC;
    }
    EXPECT_EQ(precon_mildlt_ready(P), 1);
    EXPECT_EQ(P->ipar[10] + P->ipar[11], m.n) << style;
    EXPECT_GT(P->ipar[8], 0);
    EXPECT_TRUE(std::isfinite(P->dpar[32]));
    std::vector<double> b(static_cast<std::size_t>(m.n));
    for (int i = 0; i < m.n; ++i) b[static_cast<std::size_t>(i)] = std::sin(1.0 + i);
    vec* bv = vec_new_from(static_cast<std::uint32_t>(m.n), b.data());
    vec* x = precon_mildlt_apply(nullptr, P, bv);
    ASSERT_NE(x, nullptr);
    const std::vector<double> xs(x->v, x->v + m.n);
    EXPECT_LT(relative_residual(m, b, xs), 1e-10) << style;
    vec_release(x);
    _mork_free(bv);
    precon_mildlt_free(P, -1);
    smat_free(A);
  }
}

// The apply substitutes with the factors the set-up checked: a level whose factor record was
// changed since (its L or pivots replaced, its slot count or size changed) fails the apply and
// leaves x as it was; the record as set up applies as before.
TEST(Mildlt, ApplyRefusesAFactorChangedSinceTheSetUp) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const CsrMatrix m = vdx::test::laplacian_3d(6, 6, 6, Storage::upper, 1.2);
  struct Case {
    const char* what;
    void (*change)(mildlt_level&);
  };
  const Case cases[] = {
      {"none", [](mildlt_level&) {}},
      {"L replaced by a copy",
       [](mildlt_level& l) {
         smat* old = l.info->L;
         l.info->L = smat_copy(old);
         smat_free(old);
       }},
      {"a slot less in use", [](mildlt_level& l) { l.info->L->ia[l.info->L->m] -= 1; }},
      {"pivots replaced",
       [](mildlt_level& l) {
         vec* old = l.info->D;
         l.info->D = vec_copy(vec_new(static_cast<std::uint32_t>(old->n)), old);
         vec_release(old);
       }},
      {"a factored row more", [](mildlt_level& l) { l.nF += 1; }},
  };
  std::vector<double> b(static_cast<std::size_t>(m.n));
  for (int i = 0; i < m.n; ++i) b[static_cast<std::size_t>(i)] = std::cos(0.5 + i);
  for (const Case& c : cases) {
    precon* P = precon_mildlt_create_param(1, 3, 5, 10, 1, 0, 1.5, 1000.0, 0.0, 0.0, 1e-8, 10.0, nullptr, 0, 2, 1,
                                           0, nullptr, nullptr);
    ASSERT_NE(P, nullptr);
    P->phase = 13;
    smat* A = to_smat(m);
    ASSERT_EQ(precon_mildlt_setup(P, A), 1) << c.what;
    auto* d = static_cast<mildlt_data*>(P->M);
    ASSERT_GE(d->nlevels, 2) << c.what;
    ASSERT_NE(d->levels[0].info, nullptr) << c.what;
    c.change(d->levels[0]);
    vec* bv = vec_new_from(static_cast<std::uint32_t>(m.n), b.data());
    vec* x = vec_new(static_cast<std::uint32_t>(m.n));
    vec_set(x, 7.0);
    vec* r = precon_mildlt_apply(x, P, bv);
    if (std::string(c.what) == "none") {
      EXPECT_EQ(r, x);
      EXPECT_LT(relative_residual(m, b, std::vector<double>(x->v, x->v + m.n)), 1e-10);
    } else {
      EXPECT_EQ(r, nullptr) << c.what;
      for (int i = 0; i < m.n; ++i) ASSERT_EQ(x->v[i], 7.0) << c.what;
    }
    vec_release(x);
    _mork_free(bv);
    precon_mildlt_free(P, -1);
    smat_free(A);
  }
}

// A matrix in general storage and compensation by an eigenvector target fail the set-up.
TEST(Mildlt, RefusedSetUps) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const CsrMatrix m = vdx::test::laplacian_3d(4, 4, 4, Storage::full);
  smat* A = to_smat(m);
  A->sym = 0;
  precon* P = precon_mildlt_create_param(1, 3, 5, 10, 1, 0, 1.5, 10.0, 1e-2, 1e-2, 1e-8, 0.616, nullptr, 0, 2, 1, 0,
                                         nullptr, nullptr);
  P->phase = 13;
  EXPECT_EQ(precon_mildlt_setup(P, A), 0);
  EXPECT_EQ(precon_mildlt_ready(P), 0);
  smat_free(A);
  const CsrMatrix u = vdx::test::laplacian_3d(4, 4, 4, Storage::upper);
  A = to_smat(u);
  P->ipar[7] = 2;
  EXPECT_EQ(precon_mildlt_setup(P, A), 0);
  P->ipar[7] = 0;
  P->ipar[4] = 7;
  EXPECT_EQ(precon_mildlt_setup(P, A), 0);
  precon_mildlt_free(P, -1);
  smat_free(A);
}

// ---------------------------------------------------------------------------------------
// As a host makes it: by name (or by create_param, its phase left 0), set up through the
// dispatch and applied by SQMR through the solver object.

enum class Made { by_name, by_create_param };

struct ByNameCase {
  const char* name;
  int matrix;        // 0 shifted 2D Laplacian, 1 saddle point with a zero (2,2) block, 2 Helmholtz
  bool levels;       // incomplete levels before the coarse level (else all to the direct solver)
  int compensation;  // ipar[7]
  Made made;
};

class MildltByName : public vdx::test::MorkRecords, public ::testing::WithParamInterface<ByNameCase> {};
class MildltCompensation : public vdx::test::MorkRecords {};
class MildltRefusedAllocations : public MildltByName {};

// Indefinite matrices of order 40, upper triangle.
CsrMatrix by_name_matrix(int which) {
  switch (which) {
    case 0: return vdx::test::shifted_indefinite_laplacian_2d(8, 5, 2.1, Storage::upper);
    case 1: return vdx::test::kkt_saddle_point(28, 12, 5, 0.0, Storage::upper);
    default: return vdx::test::helmholtz_2d(8, 5, 9.0, 0.3, Storage::upper);
  }
}

// The record of a case, and its level parameters: at most three levels of order above 4, each
// factored without dropping, rows whose pivot is small or whose inverse estimate exceeds 1.5
// delayed to the next level (the coarse level takes what remains).
precon* by_name_record(const ByNameCase& c) {
  precon* P = c.made == Made::by_name
                  ? precon_new_by_name("MILDLT")
                  : precon_mildlt_create_param(0, 0, 0, 0, 1, 0, 0.0, 10.0, 1e-4, 0.0, 1e-4, 0.0, nullptr, 0, 0, 0, 0,
                                               nullptr, nullptr);
  if (!P) return nullptr;
  if (c.levels) {
    P->ipar[1] = 2;     // delay small pivots
    P->ipar[3] = 1;     // tridiagonal 2x2 pivots
    P->ipar[4] = 3;     // 2x2 matching, scaling and nested dissection
    P->ipar[5] = 3;
    P->ipar[6] = 4;
    P->dpar[0] = c.compensation ? 1e-2 : 0.0;
    P->dpar[2] = 100.0;
    P->dpar[3] = 1.5;
    P->dpar[4] = c.compensation ? 1e-2 : 0.0;
    P->dpar[5] = 0.616;
  }
  P->ipar[7] = c.compensation;
  return P;
}

// SQMR through the solver object from zero with P on s to 1e-14: the backward error of the x it
// returns, and its step count in *steps.
double sqmr_backward_error(const System& s, const CsrMatrix& m, precon* P, int* steps) {
  Vec b(s.n, s.cpx), x(s.n, s.cpx);
  vdx::test::krylov::fill_rhs(b, 4);
  solver* S = solver_new("SQMR");
  solver_set_maxiter(S, 200);
  solver_set_epsilon(S, 1e-14);
  solver_set_precon(S, P);
  *steps = solver_solve(S, s.A, x, b);
  solver_free(S);
  const std::size_t values = static_cast<std::size_t>(s.n) * (s.cpx ? 2 : 1);
  if (!s.cpx) return vdx::test::backward_error<double>(m, vdx::test::Mirror::symmetric, {x->v, values}, {b->v, values});
  using cplx = std::complex<double>;
  return vdx::test::backward_error<cplx>(m, vdx::test::Mirror::symmetric,
                                         {reinterpret_cast<const cplx*>(x->v), values / 2},
                                         {reinterpret_cast<const cplx*>(b->v), values / 2});
}

// The record set up on each matrix analyses and factorizes its coarse level itself: the coarse
// level is the direct solver's, the record is ready, and SQMR through the solver object
// reaches a backward error of a few n eps (in one or two steps when nothing was dropped).
TEST_P(MildltByName, SetsUpAndSolves) {
  const ByNameCase& c = GetParam();
  const CsrMatrix m = by_name_matrix(c.matrix);
  System s;
  vdx::test::krylov::from_generated(s, m, true);
  precon* P = by_name_record(c);
  ASSERT_NE(P, nullptr);
  ASSERT_EQ(P->phase, 0);
  ASSERT_EQ(precon_setup(P, s.A), 1) << c.name;
  const auto* d = static_cast<const mildlt_data*>(P->M);
  ASSERT_GE(d->nlevels, 1);
  EXPECT_NE(d->levels[d->nlevels - 1].direct, nullptr) << "the coarse level is the direct solver's";
  if (c.levels) {
    EXPECT_GE(d->nlevels, 2) << c.name;
  }
  EXPECT_EQ(precon_mildlt_ready(P), 1);
  if (!m.is_complex) {
    EXPECT_EQ(P->ipar[10] + P->ipar[11], m.n);
  }
  int steps = 0;
  const double be = sqmr_backward_error(s, m, P, &steps);
  if (!c.levels || c.compensation == 0) {
    EXPECT_LE(steps, 2) << c.name;
  }
  EXPECT_LT(be, kBackward * m.n * kEps) << c.name << " after " << steps << " steps";
  precon_free(P, -1);
}

const ByNameCase kByName[] = {
    {"laplacian", 0, false, 0, Made::by_name},
    {"saddle_point", 1, false, 0, Made::by_name},
    {"helmholtz", 2, false, 0, Made::by_name},
    {"laplacian_compensation", 0, false, 1, Made::by_name},
    {"saddle_point_create_param", 1, false, 0, Made::by_create_param},
    {"laplacian_levels", 0, true, 0, Made::by_name},
    {"saddle_point_levels", 1, true, 0, Made::by_name},
    {"helmholtz_levels", 2, true, 0, Made::by_name},
    {"laplacian_levels_compensation", 0, true, 1, Made::by_name},
    {"saddle_point_levels_compensation", 1, true, 1, Made::by_name},
    {"helmholtz_levels_compensation", 2, true, 1, Made::by_name},
    {"saddle_point_levels_create_param", 1, true, 0, Made::by_create_param},
};
INSTANTIATE_TEST_SUITE_P(Mildlt, MildltByName, ::testing::ValuesIn(kByName),
                         [](const ::testing::TestParamInfo<ByNameCase>& i) { return std::string(i.param.name); });

// Compensation (ipar[7] = 1) without a target compensates for the vector of ones: a record
// made by name applies as one given that target, and otherwise than one without compensation.
TEST_F(MildltCompensation, WithoutATargetKeepsTheRowSums) {
  const CsrMatrix m = by_name_matrix(0);
  System s;
  vdx::test::krylov::from_generated(s, m, true);
  Vec ones(s.n, false, 1.0);
  // The coarse level's direct factorization on several threads may vary its update order from
  // run to run, so the applies are compared bit for bit on one.
  const vdx::test::OneThread one;
  std::vector<double> applied[3];
  for (int variant = 0; variant < 3; ++variant) {
    precon* P = by_name_record({"", 0, true, variant == 2 ? 0 : 1, Made::by_name});
    ASSERT_NE(P, nullptr);
    if (variant == 1) static_cast<mildlt_data*>(P->M)->compens_target = ones;
    ASSERT_EQ(precon_setup(P, s.A), 1) << variant;
    Vec b(s.n, false), x(s.n, false);
    vdx::test::krylov::fill_rhs(b, 2);
    ASSERT_NE(precon_solve(x, P, b), nullptr) << variant;
    applied[variant].assign(x->v, x->v + s.n);
    precon_free(P, -1);
  }
  EXPECT_EQ(std::memcmp(applied[0].data(), applied[1].data(), sizeof(double) * applied[0].size()), 0);
  EXPECT_NE(applied[0], applied[2]);
}

// A refused allocation at any point of a set-up and apply of a record made by name (incomplete
// levels with compensation, a coarse level for the direct solver) fails the set-up (0) or the
// apply (null), or, where the refused storage has a fallback (a matching left out), gives a
// preconditioner with which SQMR solves; nothing is freed twice or kept (the sanitized build
// checks the heap).
TEST_P(MildltRefusedAllocations, FailTheSetUpOrSolve) {
  const ByNameCase& c = GetParam();
  const CsrMatrix m = by_name_matrix(c.matrix);
  System s;
  vdx::test::krylov::from_generated(s, m, true);
  Vec b(s.n, s.cpx), x(s.n, s.cpx);
  vdx::test::krylov::fill_rhs(b, 6);
  std::int64_t total = 0;
  int refused = 0;
  for (std::int64_t k = 0; k == 0 || k <= total; ++k) {
    precon* P = by_name_record(c);
    ASSERT_NE(P, nullptr);
    bool done = false;
    {
      vdx::test::InjectedAllocationFailure inject(k == 0 ? vdx::test::InjectionMode::count_only
                                                         : vdx::test::InjectionMode::once,
                                                  k);
      done = precon_setup(P, s.A) == 1 && precon_solve(x, P, b) != nullptr;
      if (k == 0) total = inject.allocations();
    }
    if (done) {
      int steps = 0;
      EXPECT_LT(sqmr_backward_error(s, m, P, &steps), kBackward * m.n * kEps) << "allocation " << k << " of " << total;
    } else {
      ASSERT_NE(k, 0) << "the fixture sets up";
      ++refused;
    }
    precon_free(P, -1);
  }
  EXPECT_GT(total, 0);
  EXPECT_GT(refused, 0);
}

// The whole matrix to the direct solver (the defaults), and levels with and without
// compensation before the coarse level.
const ByNameCase kRefusedAllocations[] = {
    {"whole_matrix", 1, false, 0, Made::by_name},
    {"levels", 2, true, 0, Made::by_name},
    {"levels_compensation", 1, true, 1, Made::by_name},
};
INSTANTIATE_TEST_SUITE_P(Mildlt, MildltRefusedAllocations, ::testing::ValuesIn(kRefusedAllocations),
                         [](const ::testing::TestParamInfo<ByNameCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------
// The apply against the block solve written out with three sweeps per incomplete level:
//   t := P (s .* b); t_F := L^-1 t_F; x_F := L^-T D^-1 t_F; t_C := t_C + V^T t_F;
//   u_C := the next level's solve of t_C; x_F := x_F + L^-T (V u_C); x := s .* P^T x,
// the coarse level solved by its direct factorization. The reference reads the level records
// and forms every product by plain loops.

template <class T>
std::vector<T> entries(const double* v, std::int64_t n) {
  std::vector<T> out(static_cast<std::size_t>(n));
  if (n > 0) std::memcpy(static_cast<void*>(out.data()), v, sizeof(T) * static_cast<std::size_t>(n));
  return out;
}

template <class T>
struct LevelFactor {
  std::int64_t n;
  const std::int32_t* ia;
  const std::int32_t* ja;
  std::vector<T> a, D, E;
  const ildlt_info* info;
  explicit LevelFactor(const ildlt_info* i)
      : n(i->L->m), ia(i->L->ia), ja(i->L->ja), a(entries<T>(i->L->a, i->L->ia[i->L->m])), D(entries<T>(i->D->v, n)),
        E(entries<T>(i->E->v, n)), info(i) {}
  bool two(std::int64_t j) const { return bitvec_is_set(info->is_2x2, static_cast<std::uint32_t>(j)) != 0; }
  // y := L^-1 y
  void forward(std::vector<T>& y) const {
    for (std::int64_t j = 0; j < n;) {
      const bool pair = two(j);
      for (std::int32_t s = ia[j]; s < ia[j + 1]; s += pair ? 2 : 1)
        y[ja[s]] -= pair ? a[s] * y[j] + a[s + 1] * y[j + 1] : a[s] * y[j];
      j += pair ? 2 : 1;
    }
  }
  // y := D^-1 y
  void diagonal(std::vector<T>& y) const {
    for (std::int64_t j = 0; j < n;) {
      if (two(j)) {
        const T det = D[j] * D[j + 1] - E[j] * E[j];
        const T y1 = y[j], y2 = y[j + 1];
        y[j] = (D[j + 1] * y1 - E[j] * y2) / det;
        y[j + 1] = (D[j] * y2 - E[j] * y1) / det;
        j += 2;
      } else {
        y[j] /= D[j];
        j += 1;
      }
    }
  }
  // y := L^-T y
  void backward(std::vector<T>& y) const {
    for (std::int64_t j = n - 1; j >= 0;) {
      const std::int64_t h = two(j) ? j - 1 : j;
      const bool pair = h != j;
      for (std::int32_t s = ia[h]; s < ia[h + 1]; s += pair ? 2 : 1) {
        y[h] -= a[s] * y[ja[s]];
        if (pair) y[h + 1] -= a[s + 1] * y[ja[s]];
      }
      j = h - 1;
    }
  }
  bool has_2x2() const {
    for (std::int64_t j = 0; j < n; ++j)
      if (two(j)) return true;
    return false;
  }
};

template <class T>
std::vector<T> three_sweep_solve(const mildlt_data* d, int i, const std::vector<T>& b) {
  const mildlt_level& l = d->levels[i];
  std::vector<T> x(b.size());
  if (l.direct) {
    std::vector<T> bb = b;
    const int cpx = std::is_same_v<T, double> ? 0 : 1;
    vec bv{l.n, reinterpret_cast<double*>(bb.data()), 0, cpx};
    vec xv{l.n, reinterpret_cast<double*>(x.data()), 0, cpx};
    EXPECT_EQ(direct_solve(l.direct, &xv, &bv), 0);
    return x;
  }
  const LevelFactor<T> f(l.info);
  std::vector<T> t(b.size());
  for (std::int32_t k = 0; k < l.n; ++k) t[l.perm->p[k]] = (l.scaling ? l.scaling->v[k] : 1.0) * b[k];
  std::vector<T> tF(t.begin(), t.begin() + l.nF), tC(t.begin() + l.nF, t.end());
  f.forward(tF);
  std::vector<T> xF = tF;
  f.diagonal(xF);
  f.backward(xF);
  std::vector<T> u(static_cast<std::size_t>(l.n));
  if (i + 1 < d->nlevels && l.nC > 0) {
    const std::vector<T> v = entries<T>(l.V->a, l.V->ia[l.V->m]);
    for (std::int32_t r = 0; r < l.nF; ++r)
      for (std::int32_t s = l.V->ia[r]; s < l.V->ia[r + 1]; ++s) tC[l.V->ja[s]] += v[s] * tF[r];
    const std::vector<T> uC = three_sweep_solve<T>(d, i + 1, tC);
    std::vector<T> w(static_cast<std::size_t>(l.nF));
    for (std::int32_t r = 0; r < l.nF; ++r)
      for (std::int32_t s = l.V->ia[r]; s < l.V->ia[r + 1]; ++s) w[r] += v[s] * uC[l.V->ja[s]];
    f.backward(w);
    for (std::int32_t r = 0; r < l.nF; ++r) xF[r] += w[r];
    std::copy(uC.begin(), uC.end(), u.begin() + l.nF);
  }
  std::copy(xF.begin(), xF.end(), u.begin());
  for (std::int32_t k = 0; k < l.n; ++k) x[k] = (l.scaling ? l.scaling->v[k] : 1.0) * u[l.perm->p[k]];
  return x;
}

class MildltApply : public vdx::test::MorkRecords, public ::testing::WithParamInterface<int> {};

// The record by name with up to four incomplete levels (entries dropped, rows delayed by the
// inverse estimate) applies as the three-sweep formula to within n eps of its size, in
// max norm, on an indefinite 2D Laplacian (2x2 pivots among its levels' pivots) and a
// Helmholtz matrix.
TEST_P(MildltApply, EqualsTheThreeSweepBlockSolve) {
  constexpr double kApply = 1.0;
  const bool cpx = GetParam() == 1;
  const CsrMatrix m = cpx ? vdx::test::helmholtz_2d(30, 30, 9.0, 0.3, Storage::upper)
                          : vdx::test::shifted_indefinite_laplacian_2d(30, 30, 2.1, Storage::upper);
  System s;
  vdx::test::krylov::from_generated(s, m, true);
  precon* P = by_name_record({"", 0, true, 1, Made::by_name});
  ASSERT_NE(P, nullptr);
  P->ipar[5] = 5;
  P->ipar[6] = 10;
  ASSERT_EQ(precon_setup(P, s.A), 1);
  const auto* d = static_cast<const mildlt_data*>(P->M);
  int incomplete = 0;
  bool pairs = false;
  for (int i = 0; i < d->nlevels; ++i)
    if (!d->levels[i].direct) {
      ++incomplete;
      pairs = pairs || (cpx ? LevelFactor<std::complex<double>>(d->levels[i].info).has_2x2()
                            : LevelFactor<double>(d->levels[i].info).has_2x2());
    }
  ASSERT_GE(incomplete, 2);
  ASSERT_NE(d->levels[d->nlevels - 1].direct, nullptr);
  if (!cpx) {
    EXPECT_TRUE(pairs) << "the fixture has 2x2 pivots";
  }
  Vec b(s.n, cpx), x(s.n, cpx);
  vdx::test::krylov::fill_rhs(b, 3);
  ASSERT_NE(precon_solve(x, P, b), nullptr);
  auto compare = [&](auto zero) {
    using T = decltype(zero);
    const std::vector<T> ref = three_sweep_solve<T>(d, 0, entries<T>(b->v, s.n));
    const std::vector<T> got = entries<T>(x->v, s.n);
    double diff = 0.0, size = 0.0;
    for (int k = 0; k < s.n; ++k) {
      diff = std::max(diff, std::abs(got[k] - ref[k]));
      size = std::max(size, std::abs(ref[k]));
    }
    EXPECT_GT(size, 0.0);
    EXPECT_LE(diff, kApply * s.n * kEps * size) << diff / (s.n * kEps * size) << " n eps";
  };
  if (cpx)
    compare(std::complex<double>{});
  else
    compare(0.0);
  precon_free(P, -1);
}

INSTANTIATE_TEST_SUITE_P(Mildlt, MildltApply, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param ? "complex" : "real"; });

// The apply on 1, 2, 3 and 7 threads gives the same bits: the substitutions run by level sets on
// more than one thread (the width bound lowered so that these systems take them), the forward
// solve by rows. The record set up on two threads keeps its schedules from the set-up (its
// memory figure counts the factor by rows); the one set up on one thread makes them at its first
// apply on more. Each case has incomplete levels and a coarse level, which the direct solver
// solves on one thread. A pivot the apply cannot divide by fails it on every thread count.
class MildltThreads : public vdx::test::MorkRecords {};

TEST_F(MildltThreads, ApplyIsTheSameOnEveryThreadCount) {
  struct Case {
    const char* name;
    bool cpx;
    int setup_threads;
  };
  const Case cases[] = {{"indefinite Laplacian 200 x 200", false, 2},
                        {"indefinite Laplacian 200 x 200, set up on one thread", false, 1},
                        {"Helmholtz 150 x 150", true, 2}};
  const vdx::test::OneThread one;
  std::int64_t& width = vdx::mork::level_sets_min_width();
  const std::int64_t saved_width = width;
  width = 0;
  for (const Case& c : cases) {
    const CsrMatrix m = c.cpx ? vdx::test::helmholtz_2d(150, 150, 9.0, 0.3, Storage::upper)
                              : vdx::test::shifted_indefinite_laplacian_2d(200, 200, 0.05, Storage::upper);
    System s;
    vdx::test::krylov::from_generated(s, m, true);
    precon* P = by_name_record({"", 0, true, 1, Made::by_name});
    ASSERT_NE(P, nullptr);
    P->ipar[5] = 4;
    P->ipar[6] = 500;
    P->dpar[3] = 3.0;
    {
      const vdx::mork::ThreadCount setup_threads(c.setup_threads);
      ASSERT_EQ(precon_setup(P, s.A), 1) << c.name;
    }
    const auto* d = static_cast<const mildlt_data*>(P->M);
    ASSERT_GE(d->nlevels, 2) << c.name;
    ASSERT_NE(d->levels[d->nlevels - 1].direct, nullptr) << c.name;
    const mildlt_level& l0 = d->levels[0];
    ASSERT_NE(l0.info, nullptr) << c.name;
    EXPECT_EQ(l0.sweeps != nullptr, c.setup_threads > 1) << c.name;
    const double base =
        static_cast<double>(sizeof(mildlt_data)) + static_cast<double>(sizeof(mildlt_level)) * d->nlevels;
    EXPECT_EQ(precon_mildlt_get_mem(P), base) << c.name << ": the kind's figure counts no factor storage";
    const double by_rows = static_cast<double>(l0.info->L->ia[l0.info->L->m]) * (c.cpx ? 16.0 : 8.0);
    if (c.setup_threads > 1) {
      EXPECT_GT(mildlt_sweep_bytes(P), by_rows) << c.name << ": the factor by rows is made and counted";
    }
    Vec b(s.n, c.cpx);
    vdx::test::krylov::fill_rhs(b, 7);
    std::vector<double> first;
    for (const int t : {1, 2, 3, 7}) {
      Vec x(s.n, c.cpx);
      {
        const vdx::mork::ThreadCount apply_threads(t);
        ASSERT_NE(precon_solve(x, P, b), nullptr) << c.name << " on " << t << " threads";
      }
      if (t > 1) {
        EXPECT_NE(l0.sweeps, nullptr) << c.name;
        EXPECT_GT(mildlt_sweep_bytes(P), by_rows) << c.name;
        EXPECT_EQ(precon_mildlt_get_mem(P), base) << c.name;
      }
      const std::vector<double> got(x->v, x->v + s.n * (c.cpx ? 2 : 1));
      if (first.empty()) {
        first = got;
        EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](double v) { return std::isfinite(v); })) << c.name;
      } else {
        EXPECT_EQ(std::memcmp(got.data(), first.data(), sizeof(double) * first.size()), 0)
            << c.name << ": the apply on " << t << " threads differs";
      }
    }
    if (c.cpx) {
      // A complex pivot set to 0 since the set-up: the backward solve's division refuses it on
      // every thread count (a failed apply, null), a thread of the team included.
      std::uint32_t k = 0;
      while (bitvec_is_set(l0.info->is_2x2, k)) ++k;
      l0.info->D->v[2 * k] = l0.info->D->v[2 * k + 1] = 0.0;
      for (const int t : {1, 2, 7}) {
        Vec x(s.n, c.cpx);
        const vdx::mork::ThreadCount apply_threads(t);
        EXPECT_EQ(precon_solve(x, P, b), nullptr) << c.name << " on " << t << " threads";
      }
    }
    precon_free(P, -1);
  }
  width = saved_width;
}

class MildltLog : public vdx::test::MorkRecords {};

// The Level Summary of a set-up with three incomplete levels and a coarse level, and of an
// analysis alone (the coarse level counted without its factor), times masked. The levels'
// sizes, entry counts and the inertia are the record's: nF + nC on each level, ipar[8] the
// total, ipar[10] and ipar[11] the eigenvalue counts.
TEST_F(MildltLog, LevelSummaryMatchesItsGoldenText) {
  const CsrMatrix m = vdx::test::laplacian_3d(8, 8, 8, Storage::upper, 1.2);
  std::string texts[2];
  std::int32_t totals[2] = {}, inertia[2] = {};
  const int phases[2] = {13, 11};
  for (int run = 0; run < 2; ++run) {
    precon* P = precon_mildlt_create_param(1, 0, 5, 10, 1, 0, 1.5, 1000.0, 0.0, 0.0, 1e-8, 10.0, nullptr, 0, 2, 1,
                                           0, nullptr, nullptr);
    ASSERT_NE(P, nullptr);
    P->phase = phases[run];
    smat* A = to_smat(m);
    take_log();
    ASSERT_EQ(precon_mildlt_setup(P, A), 1);
    const std::string log_text = vdx::test::mask_times(take_log());
    const std::size_t from = log_text.find("[VANDRIX/ML]>> MILDLT took");
    ASSERT_NE(from, std::string::npos) << log_text;
    texts[run] = log_text.substr(from);
    totals[run] = P->ipar[8];
    if (run == 0) {
      inertia[0] = P->ipar[10];
      inertia[1] = P->ipar[11];
    }
    precon_mildlt_free(P, -1);
    smat_free(A);
  }
  const std::string golden13 =
      "[VANDRIX/ML]>> MILDLT took <t> secs (4 levels).\n"
      "[VANDRIX/ML]>> \n"
      "[VANDRIX/ML]>>  Level Summary:\n"
      "[VANDRIX/ML]>>  ==============\n"
      "[VANDRIX/ML]>>   Level 0:     512 (100%),  nnz(fact+V):     35820 (1929.96%)\n"
      "[VANDRIX/ML]>>   Level 1:      90 ( 18%),  nnz(fact+V):      3418 ( 184.16%)\n"
      "[VANDRIX/ML]>>   Level 2:      34 (  7%),  nnz(fact+V):       506 (  27.26%)\n"
      "[VANDRIX/ML]>>   Level 3:      10 (  2%),  nnz(fact+V):       101 (   5.44%)\n"
      "[VANDRIX/ML]>>                               tot. nnz.:     39845 (2146.82%)\n"
      "[VANDRIX/ML]>> \n"
      "[VANDRIX/ML]>> Total number of positive eig.:          505\n"
      "[VANDRIX/ML]>> Total number of negative eig.:            7\n"
      "[VANDRIX/ML]>> Total number of perturbed_pivot.:            0\n";
  const std::string golden11 =
      "[VANDRIX/ML]>> MILDLT took <t> secs (4 levels).\n"
      "[VANDRIX/ML]>> \n"
      "[VANDRIX/ML]>>  Level Summary (without incomplete factorization):\n"
      "[VANDRIX/ML]>>  =================================================\n"
      "[VANDRIX/ML]>>   Level 0:     512 (100%),  nnz(fact+V):     35820 (1929.96%)\n"
      "[VANDRIX/ML]>>   Level 1:      90 ( 18%),  nnz(fact+V):      3418 ( 184.16%)\n"
      "[VANDRIX/ML]>>   Level 2:      34 (  7%),  nnz(fact+V):       506 (  27.26%)\n"
      "[VANDRIX/ML]>>   Level 3:      10 (  2%),  nnz(fact+V):         0 (   0.00%)\n"
      "[VANDRIX/ML]>>                               tot. nnz.:     39744 (2141.38%)\n";
  EXPECT_EQ(texts[0], golden13);
  EXPECT_EQ(texts[1], golden11);
  // The record's outputs are the summary's: the total and the inertia of phase 13.
  EXPECT_EQ(totals[0], 39845);
  EXPECT_EQ(inertia[0], 505);
  EXPECT_EQ(inertia[1], 7);
}

// ---------------------------------------------------------------------------------------
// Through vandrix.

struct Call {
  void* pt[64] = {};
  int iparm[64] = {};
  double dparm[64] = {};
  int maxfct = 1, mnum = 1, mtype, phase = 13, n, nrhs = 1, msglvl = 0, error = 12345;
  CsrMatrix m;
  std::vector<int> perm;
  std::vector<double> b, x;

  Call(int mtype_, CsrMatrix matrix) : mtype(mtype_), m(std::move(matrix)) {
    n = m.n;
    const int w = m.is_complex ? 2 : 1;
    perm.assign(static_cast<std::size_t>(n), 0);
    b.resize(static_cast<std::size_t>(w * n));
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = 1.0 + std::sin(0.37 * static_cast<double>(i));
    x.assign(b.size(), 0.0);
    int solver = 1, err = 0;
    vandrixinit(pt, &mtype, &solver, iparm, dparm, &err);
    dparm[1] = 1e-8;
  }
  int run(int ph) {
    phase = ph;
    vandrix(pt, &maxfct, &mnum, &mtype, &phase, &n, m.values.data(), m.ia.data(), m.ja.data(), perm.data(), &nrhs,
            iparm, &msglvl, b.data(), x.data(), &error, dparm);
    return error;
  }
  void release() { run(-1); }
  // New values on the same pattern: the diagonal moved by `shift` times its value's scale.
  void perturb_values(double factor) {
    const int w = m.is_complex ? 2 : 1;
    for (int i = 0; i < n; ++i) {
      const int p = m.ia[static_cast<std::size_t>(i)] - 1;
      m.values[static_cast<std::size_t>(w * p)] *= factor;
    }
  }
};

CsrMatrix matrix_of(std::string name) {
  if (const auto cut = name.find("_kappa"); cut != std::string::npos) name.resize(cut);
  if (name == "laplace3d")
    return vdx::test::laplacian_3d(16, 16, 16, Storage::upper, 0.15);
  if (name == "helmholtz")
    return vdx::test::helmholtz_2d(100, 100, 4.0, 0.5, Storage::upper);
  return vdx::test::read_matrix_market(vdx::test::matrix_path(name + ".mtx"), true);
}

void expect_solved(Call& c, const std::string& what) {
  EXPECT_EQ(c.error, 0) << what;
  EXPECT_LT(c.dparm[33], 1e-8) << what;
  EXPECT_LT(relative_residual(c.m, c.b, c.x), 1e-8) << what;
  EXPECT_LE(c.dparm[34], 150.0) << what;
  if (!c.m.is_complex) {
    EXPECT_EQ(c.iparm[21] + c.iparm[22], c.n) << what;
  }
  EXPECT_GT(c.iparm[17], 0) << what;
  EXPECT_TRUE(std::isfinite(c.dparm[32])) << what;
}

// The levels of the iterative path's current preconditioner (a MILDLT record).
int levels_in_use() {
  const precon* P = vdx::mork::current_preconditioner();
  if (!P || std::strcmp(P->name, "MILDLT") != 0) return 0;
  return static_cast<const mildlt_data*>(P->M)->nlevels;
}

// The dimension of the current MILDLT record's coarse level (0 when it has none).
int coarse_size() {
  const precon* P = vdx::mork::current_preconditioner();
  if (!P || std::strcmp(P->name, "MILDLT") != 0) return 0;
  const auto* d = static_cast<const mildlt_data*>(P->M);
  for (int i = 0; i < d->nlevels; ++i)
    if (d->levels[i].direct) return d->levels[i].n;
  return 0;
}

struct EndToEnd {
  const char* name;
  int mtype;
  double min_level;  // dparm(3): low enough for at least two levels
  double kappa;      // dparm(8): low enough for delayed rows (0: the default)
};

class MildltThroughVandrix : public ::testing::TestWithParam<EndToEnd> {};

// Every phase sequence builds the levels and solves to the tolerance within 150 steps; phase
// 33 after phase 11 alone (coarse level only analysed) is refused with x untouched.
TEST_P(MildltThroughVandrix, PhaseSequencesSolve) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const EndToEnd& e = GetParam();
  const CsrMatrix m = matrix_of(e.name);
  // Phases 22 and 23 without an earlier build build one as phases 12 and 13 would.
  const std::vector<std::vector<int>> sequences = {{11, 22, 33}, {13}, {12, 33}, {11, 22, 23, 33}, {22, 33}, {23}};
  for (const auto& seq : sequences) {
    Call c(e.mtype, m);
    c.dparm[2] = e.min_level;
    if (e.kappa > 0.0) c.dparm[7] = e.kappa;
    std::string what = e.name;
    for (int ph : seq) {
      what += " " + std::to_string(ph);
      if (ph == 23) c.perturb_values(1.01);
      c.run(ph);
      ASSERT_EQ(c.error, 0) << what;
    }
    expect_solved(c, what);
    if (e.kappa > 0.0) {
      EXPECT_GE(levels_in_use(), 2) << what;
    }
    c.release();
  }
  Call c(e.mtype, m);
  c.dparm[2] = e.min_level;
  ASSERT_EQ(c.run(11), 0);
  const std::vector<double> x0 = c.x;
  EXPECT_EQ(c.run(33), -1);
  EXPECT_EQ(c.x, x0);
  c.release();
}

const EndToEnd kEndToEnd[] = {
    {"laplace3d", -2, 200.0, 0.0},     {"laplace3d_kappa_3", -2, 100.0, 3.0},
    {"sqd_ksip_2x2_it0", -2, 50.0, 0.0}, {"sqd_ksip_2x2_it0_kappa_3", -2, 20.0, 3.0},
    {"sqd_dual1_2x2_it0", -2, 50.0, 0.0}, {"sqd_dual1_2x2_it0_kappa_3", -2, 20.0, 3.0},
    {"helmholtz", 6, 500.0, 0.0},     {"helmholtz_kappa_3", 6, 500.0, 3.0},
};
INSTANTIATE_TEST_SUITE_P(Mildlt, MildltThroughVandrix, ::testing::ValuesIn(kEndToEnd),
                         [](const ::testing::TestParamInfo<EndToEnd>& i) { return std::string(i.param.name); });

// dparm(4) = 1, or a matrix not larger than dparm(3), sends the whole matrix to the direct
// solver: SQMR converges at once.
TEST(MildltThroughVandrix, WholeMatrixToTheDirectSolver) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const CsrMatrix m = vdx::test::laplacian_3d(10, 10, 10, Storage::upper, 0.3);
  for (int variant = 0; variant < 2; ++variant) {
    Call c(-2, m);
    if (variant == 0) {
      c.dparm[2] = 10.0;
      c.dparm[3] = 1.0;
    } else {
      c.dparm[2] = 1000.0;
    }
    c.run(13);
    expect_solved(c, "variant " + std::to_string(variant));
    EXPECT_LE(c.dparm[34], 2.0);
    c.release();
  }
}

// Twenty phase-22 calls with new values keep the heap in use constant once the first has
// run; values that change the coarse size converge too; iparm and dparm keep every entry
// but the documented outputs.
TEST(MildltThroughVandrix, RepeatedFactorizationsKeepTheHeap) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  Call c(-2, vdx::test::laplacian_3d(12, 12, 12, Storage::upper, 0.2));
  c.dparm[2] = 100.0;
  c.dparm[7] = 3.0;
  ASSERT_EQ(c.run(11), 0);
  std::vector<int> iparm0(c.iparm, c.iparm + 64);
  std::vector<double> dparm0(c.dparm, c.dparm + 64);
  std::size_t in_use_after_first = 0;
  for (int k = 0; k < 20; ++k) {
    c.perturb_values(k % 2 == 0 ? 1.001 : 1.0 / 1.001);
    ASSERT_EQ(c.run(22), 0) << k;
    if (k == 1) in_use_after_first = mallinfo2().uordblks;
  }
  const std::size_t in_use = mallinfo2().uordblks;
  EXPECT_LE(in_use, in_use_after_first + 64 * 1024) << "heap grows over repeated phase 22";
  // Values that move the spectrum change how many rows are delayed, so the coarse level
  // changes size and is analysed again.
  const int coarse_before = coarse_size();
  EXPECT_GT(coarse_before, 0);
  c.perturb_values(0.98);
  ASSERT_EQ(c.run(22), 0);
  EXPECT_NE(coarse_size(), coarse_before);
  ASSERT_EQ(c.run(33), 0);
  expect_solved(c, "new coarse size");
  for (int i = 0; i < 64; ++i) {
    if (i == 13 || i == 17 || i == 21 || i == 22) continue;
    EXPECT_EQ(c.iparm[i], iparm0[static_cast<std::size_t>(i)]) << "iparm(" << i + 1 << ")";
  }
  for (int i = 0; i < 64; ++i) {
    if (i == 32 || i == 33 || i == 34) continue;
    EXPECT_EQ(std::memcmp(&c.dparm[i], &dparm0[static_cast<std::size_t>(i)], sizeof(double)), 0)
        << "dparm(" << i + 1 << ")";
  }
  c.release();
}

// A refused allocation anywhere in a phase-13 call (the coarse factorization and its solves
// included) returns a nonzero code, never 0 without the solution, and the process lives.
TEST(MildltThroughVandrix, AllocationFailuresAreReported) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const CsrMatrix m = vdx::test::laplacian_3d(8, 8, 8, Storage::upper, 1.2);
  std::int64_t total = 0;
  {
    Call c(-2, m);
    c.dparm[2] = 20.0;
    c.dparm[7] = 1.5;
    {
      vdx::test::InjectedAllocationFailure count;
      c.run(13);
      total = count.allocations();
    }
    ASSERT_EQ(c.error, 0);
    ASSERT_GT(coarse_size(), 0) << "the fixture has a coarse level";
    c.release();
  }
  ASSERT_GT(total, 0);
  const std::int64_t step = total > 60 ? total / 60 : 1;
  int failures = 0;
  for (std::int64_t k = 1; k <= total; k += step) {
    Call c(-2, m);
    c.dparm[2] = 20.0;
    c.dparm[7] = 1.5;
    {
      vdx::test::InjectedAllocationFailure fail(vdx::test::InjectionMode::once, k);
      c.run(13);
    }
    if (c.error != 0)
      ++failures;
    else
      EXPECT_LT(relative_residual(c.m, c.b, c.x), 1e-8) << "allocation " << k;
    c.release();
  }
  EXPECT_GT(failures, 0);
}

}  // namespace
