// The edge cases of GMRES, the CG forms, the Gauss-Seidel sweeps, QMR, SYMMLQ and MINRES, in one
// table; the outcomes of methods on problems they are not made for; and the refusals of bad
// operands by the exported methods.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "iterative/kinds/simple/precon_diag.h"
#include "iterative/krylov/solver.h"
#include "iterative/krylov/solver_gmres.h"
#include "iterative/krylov/solver_gs.h"
#include "iterative/krylov/solver_minres.h"
#include "iterative/krylov/solver_pcg.h"
#include "iterative/krylov/solver_pcg2.h"
#include "iterative/krylov/solver_qmr.h"
#include "iterative/krylov_fixture.h"
#include "iterative/records_fixture.h"
#include "support/alloc_injection.h"
#include "support/generators.h"
#include "support/test_support.h"
#include "support/watchdog.h"

namespace {

using vdx::test::Storage;
using vdx::test::krylov::System;
using vdx::test::krylov::Vec;

class KrylovEdges : public vdx::test::MorkRecords {};

bool same(const vec* u, const vec* v) {
  return u->n == v->n && std::memcmp(u->v, v->v, sizeof(double) * static_cast<std::size_t>(u->n)) == 0;
}

std::string log_text() {
  std::ifstream in(vdx::mork::kLogFile);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool all_finite(const vec* v) {
  for (int k = 0; k < v->n; ++k)
    if (!std::isfinite(v->v[k])) return false;
  return true;
}

void poisson(System& s, int g, bool upper = true) {
  vdx::test::krylov::from_generated(s, vdx::test::laplacian_2d(g, g, upper ? Storage::upper : Storage::full), upper);
}

// A test kind on the preconditioner record: the identity for its first apply (M^-1 b) and after
// the first cycle of GMRES(m), m = ipar[1]; 1e8 I for the m + 1 applies of that cycle (the start
// residual and the m steps). The cycle solves with M = 1e-8 I, so its estimates are 1e8 times
// the residual relative to b and do not meet the test, while the residual recomputed at the
// restart, with M = I, does.
vec* scale_first_cycle(vec* x, precon* P, vec* b) {
  const int call = ++P->ipar[0];
  const double c = call >= 2 && call <= P->ipar[1] + 2 ? 1e8 : 1.0;
  for (int k = 0; k < b->n; ++k) x->v[k] = c * b->v[k];
  return x;
}
// A test kind whose apply is not symmetric: x_i = b_i + b_{i+1} / 2.
vec* upper_bidiagonal(vec* x, precon*, vec* b) {
  for (int k = 0; k < b->n; ++k) x->v[k] = b->v[k] + (k + 1 < b->n ? 0.5 * b->v[k + 1] : 0.0);
  return x;
}
precon test_kind(const char* name, precon_apply_fn apply) {
  precon P{};
  std::snprintf(P.name, sizeof P.name, "%s", name);
  P.apply = apply;
  return P;
}

TEST_F(KrylovEdges, SelectedCases) {
  vdx::test::under_watchdog(120, "edge cases", [&] {
    struct Case {
      const char* what;
      std::function<void()> check;
    };
    const Case cases[] = {
        {"GMRES with maxiter 0 takes no step: 1, x unchanged",
         [] {
           System s;
           poisson(s, 10);
           Vec b(s.n, false), x(s.n, false, 0.5), x0(s.n, false, 0.5), best(s.n, false);
           vdx::test::krylov::fill_rhs(b);
           int status = 0;
           EXPECT_EQ(solve_gmres_param_status(s.A, x, best, b, nullptr, 0, 1e-8, 0, &status, 0, 10, nullptr), 1);
           EXPECT_TRUE(same(x, x0));
           EXPECT_TRUE(same(best, x0));
           EXPECT_EQ(status, -100);
         }},
        {"GMRES with restart length 1 (and below: taken as 1) converges",
         [] {
           System s;
           poisson(s, 6);
           for (int restart : {1, 0, -3}) {
             Vec b(s.n, false), x(s.n, false);
             vdx::test::krylov::fill_rhs(b);
             solver* S = solver_new("GMRES");
             int status = 1;
             const int steps =
                 solve_gmres_param_status(s.A, x, nullptr, b, nullptr, 5000, 1e-8, 5000, &status, 0, restart, S);
             EXPECT_EQ(status, 0) << restart;
             EXPECT_LT(steps, 5000) << restart;
             EXPECT_EQ(S->iterations, steps) << restart;
             EXPECT_LT(s.relative_residual(x, b), 1e-7) << restart;
             solver_free(S);
           }
         }},
        {"GMRES converging at a restart returns one more than its steps",
         [] {
           // diag(1, ..., 100): 40 steps reduce the residual to about 2e-5 of b.
           std::vector<vdx::test::Triplet> t;
           for (int i = 1; i <= 100; ++i) t.push_back({i, i, double(i)});
           System s;
           vdx::test::krylov::from_generated(s, vdx::test::csr_from_triplets(100, false, t, Storage::full), false);
           Vec b(s.n, false, 1.0), x(s.n, false), best(s.n, false);
           precon P = test_kind("SCALE", scale_first_cycle);
           P.ipar[1] = 40;
           int status = 1;
           mork_debug_set_level(2);
           const int steps = solve_gmres_param_status(s.A, x, best, b, &P, 200, 1e-3, 200, &status, 0, 40, nullptr);
           EXPECT_EQ(steps, 41);
           EXPECT_NE(log_text().find("GMRES exit, rel.-res.:"), std::string::npos);
           EXPECT_EQ(status, 0);
           EXPECT_TRUE(same(best, x));
           EXPECT_LT(s.relative_residual(x, b), 1e-3);
           mork_debug_set_level(1);
         }},
        {"GMRES from a zero residual returns at once with x unchanged",
         [] {
           // diag(1, ..., 50) with x = 1: b - A x is exactly zero.
           std::vector<vdx::test::Triplet> t;
           for (int i = 1; i <= 50; ++i) t.push_back({i, i, double(i)});
           System s;
           vdx::test::krylov::from_generated(s, vdx::test::csr_from_triplets(50, false, t, Storage::full), false);
           Vec x(s.n, false, 1.0), b(s.n, false), x0(s.n, false, 1.0), best(s.n, false, -1.0);
           smat_vecmul(b, s.A, x);
           int status = 1;
           EXPECT_EQ(solve_gmres_param_status(s.A, x, best, b, nullptr, 50, 1e-8, 50, &status, 0, 10, nullptr), 1);
           EXPECT_EQ(status, 0);
           EXPECT_TRUE(same(x, x0));
           EXPECT_TRUE(same(best, x0));
           Vec zb(s.n, false), zx(s.n, false);  // b = 0 from x = 0
           EXPECT_EQ(solve_gmres(s.A, zx, zb, nullptr, 50, nullptr, 1e-8), 1);
           EXPECT_TRUE(all_finite(zx));
         }},
        {"PCG with maxiter 1 takes no step, with maxiter 2 one",
         [] {
           System s;
           poisson(s, 10);
           Vec b(s.n, false), x(s.n, false), x0(s.n, false);
           vdx::test::krylov::fill_rhs(b);
           int status = 0;
           EXPECT_EQ(solve_pcg_param_status(s.A, x, nullptr, b, nullptr, 1, 1e-8, 10, &status, 0, nullptr), 1);
           EXPECT_TRUE(same(x, x0));
           EXPECT_EQ(status, -100);
           const double r0 = s.relative_residual(x, b);
           EXPECT_EQ(solve_pcg_param_status(s.A, x, nullptr, b, nullptr, 2, 1e-8, 10, &status, 0, nullptr), 2);
           EXPECT_EQ(status, -100);
           EXPECT_LT(s.relative_residual(x, b), r0);
           // b = 0 from x = 0: the start is the solution (no division by a zero curvature).
           Vec zb(s.n, false), zx(s.n, false);
           EXPECT_EQ(solve_pcg_param_status(s.A, zx, nullptr, zb, nullptr, 10, 1e-8, 10, &status, 0, nullptr), 1);
           EXPECT_EQ(status, 0);
           EXPECT_TRUE(all_finite(zx));
         }},
        {"PCG2 from a start below its threshold takes no step",
         [] {
           System s;
           poisson(s, 8);
           Vec x(s.n, false), b(s.n, false), x0(s.n, false);
           vdx::test::krylov::fill_rhs(x, 2);
           vec_copy(x0, x);
           smat_vecmul(b, s.A, x);
           EXPECT_EQ(solve_pcg2(s.A, x, b, nullptr, 100, nullptr, 1e-8), 0);
           EXPECT_TRUE(same(x, x0));
         }},
        {"solve_gs with maxiter 0 makes one sweep",
         [] {
           System s;
           poisson(s, 5, false);
           Vec b(s.n, false, 1.0), x(s.n, false), swept(s.n, false);
           ASSERT_EQ(gs_iter(s.A, swept, b), 0);
           int sweeps = 0;
           vdx::test::capture_fd(1, [&] { sweeps = solve_gs(s.A, x, b, nullptr, 0, nullptr, 1e-8); });
           EXPECT_EQ(sweeps, 1);
           EXPECT_TRUE(same(x, swept));
         }},
        {"sgs_iter on symmetric and on full storage of one matrix agree",
         [] {
           System upper, full;
           vdx::test::krylov::from_generated(
               upper, vdx::test::shifted_indefinite_laplacian_2d(12, 12, 0.3, Storage::upper), true);
           vdx::test::krylov::from_generated(
               full, vdx::test::shifted_indefinite_laplacian_2d(12, 12, 0.3, Storage::full), false);
           Vec b(upper.n, false), xu(upper.n, false), xf(upper.n, false);
           vdx::test::krylov::fill_rhs(b, 6);
           vdx::test::krylov::fill_rhs(xu, 8);
           vec_copy(xf, xu);
           for (int sweep = 0; sweep < 3; ++sweep) {
             ASSERT_EQ(sgs_iter(upper.A, xu, b), 0);
             ASSERT_EQ(sgs_iter(full.A, xf, b), 0);
           }
           double diff = 0.0, size = 0.0;
           for (int k = 0; k < upper.n; ++k) {
             diff = std::fmax(diff, std::fabs(xu->v[k] - xf->v[k]));
             size = std::fmax(size, std::fabs(xf->v[k]));
           }
           EXPECT_LT(diff, 1e-14 * size);
           EXPECT_GT(size, 0.0);
         }},
        {"gs_iter_from_to with from >= to changes nothing; a range sweeps only its rows",
         [] {
           System s;
           poisson(s, 5, false);
           Vec b(s.n, false, 1.0), x(s.n, false, 0.25), x0(s.n, false, 0.25);
           EXPECT_EQ(gs_iter_from_to(s.A, x, b, 7, 7), 0);
           EXPECT_EQ(gs_iter_from_to(s.A, x, b, 9, 3), 0);
           EXPECT_TRUE(same(x, x0));
           EXPECT_EQ(gs_iter_from_to(s.A, x, b, 3, 9), 0);
           for (int k = 0; k < s.n; ++k) EXPECT_EQ(x->v[k] != 0.25, k >= 3 && k < 9) << k;
           EXPECT_EQ(gs_iter_from_to(s.A, x, b, 0, static_cast<std::uint32_t>(s.n) + 1), -1);
         }},
        {"the sweeps on a zero and a missing diagonal stay finite",
         [] {
           // [[0 1 0], [1 2 1], [0 1 .]]: a stored zero in row 0, no diagonal in row 2.
           System g;
           vdx::test::krylov::from_generated(
               g, vdx::test::CsrMatrix{3, false, {1, 3, 6, 7}, {1, 2, 1, 2, 3, 2}, {0.0, 1.0, 1.0, 2.0, 1.0, 1.0}},
               false);
           System u;
           vdx::test::krylov::from_generated(
               u, vdx::test::CsrMatrix{3, false, {1, 3, 5, 5}, {1, 2, 2, 3}, {0.0, 1.0, 2.0, 1.0}}, true);
           Vec b(3, false, 1.0);
           for (int sweep : {0, 1, 2}) {
             Vec x(3, false, 0.5);
             System& s = sweep == 2 ? u : g;
             ASSERT_EQ(sweep == 0 ? gs_iter(s.A, x, b) : sgs_iter(s.A, x, b), 0);
             EXPECT_TRUE(all_finite(x)) << sweep;
             EXPECT_EQ(x->v[2], 0.0) << sweep;  // the missing diagonal
           }
           Vec x(3, false);
           vdx::test::capture_fd(1, [&] { solve_gs(g.A, x, b, nullptr, 5, nullptr, 1e-8); });
           EXPECT_TRUE(all_finite(x));
         }},
        {"QMR reaching its limit returns maxiter + 1 with status 1",
         [] {
           System s;
           vdx::test::krylov::from_generated(s, vdx::test::convection_diffusion_2d(20, 20, 1.0), false);
           Vec b(s.n, false), x(s.n, false);
           vdx::test::krylov::fill_rhs(b);
           int status = 0;
           mork_debug_set_level(2);
           EXPECT_EQ(solve_qmr_param_status(s.A, x, nullptr, b, nullptr, 5, 1e-8, 5, &status, 0, nullptr), 6);
           EXPECT_EQ(status, -100);
           mork_debug_set_level(1);
         }},
        {"SYMMLQ and MINRES with b = 0 end at once with row 1 and x = 0",
         [] {
           System s;
           poisson(s, 6);
           for (int m = 0; m < 2; ++m) {
             Vec b(s.n, false), x(s.n, false, 3.0);
             int row = -7;
             solver* S = solver_new(m == 0 ? "SYMMLQ" : "MINRES");
             const int its = m == 0 ? solve_symmlq_shift_row(s.A, x, b, nullptr, 100, S, 1e-8, 0.0, &row)
                                    : solve_minres_row(s.A, x, b, nullptr, 100, S, 1e-8, &row);
             EXPECT_EQ(its, 0) << m;
             EXPECT_EQ(row, 1) << m;
             for (int k = 0; k < s.n; ++k) ASSERT_EQ(x->v[k], 0.0) << m;
             EXPECT_EQ(S->iterations, 0) << m;
             EXPECT_EQ(S->rel_residual, 0.0) << m;
             solver_free(S);
           }
         }},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.what);
      k.check();
    }
  });
}

// Methods on problems they are not made for end without reaching the tolerance and say so.
TEST_F(KrylovEdges, OutcomesOutsideAMethodsDomainAreHonest) {
  vdx::test::under_watchdog(120, "honest outcomes", [&] {
    // PCG on a symmetric indefinite matrix.
    {
      System s;
      vdx::test::krylov::from_generated(s, vdx::test::shifted_indefinite_laplacian_2d(50, 50, 0.05, Storage::upper),
                                        true);
      Vec b(s.n, false), x(s.n, false);
      vdx::test::krylov::fill_rhs(b, 3);
      int status = 0;
      solve_pcg_param_status(s.A, x, nullptr, b, nullptr, 1000, 1e-8, 25, &status, 0, nullptr);
      EXPECT_EQ(status, -100);
      EXPECT_GT(s.relative_residual(x, b), 1e-8);
    }
    // MINRES with an unsymmetric A (row 7) and with a nonsymmetric preconditioner (row 8),
    // before any iteration and with x = 0.
    {
      System c, p;
      vdx::test::krylov::from_generated(c, vdx::test::convection_diffusion_2d(20, 20, 1.0), false);
      poisson(p, 20);
      precon M = test_kind("UPPER", upper_bidiagonal);
      struct Run {
        System& s;
        precon* P;
        int row;
      };
      for (const Run& r : {Run{c, nullptr, 7}, Run{p, &M, 8}}) {
        Vec b(r.s.n, false), x(r.s.n, false, 1.0);
        vdx::test::krylov::fill_rhs(b, 5);
        int row = -7;
        EXPECT_EQ(solve_minres_row(r.s.A, x, b, r.P, 100, nullptr, 1e-8, &row), 0);
        EXPECT_EQ(row, r.row);
        for (int k = 0; k < r.s.n; ++k) ASSERT_EQ(x->v[k], 0.0);
      }
      // The same symmetric preconditioner passes: DIAG on the Poisson matrix.
      precon* D = precon_diag_create();
      ASSERT_EQ(precon_setup(D, p.A), 1);
      Vec b(p.n, false), x(p.n, false);
      vdx::test::krylov::fill_rhs(b, 5);
      int row = -7;
      EXPECT_GT(solve_minres_row(p.A, x, b, D, 500, nullptr, 1e-10, &row), 0);
      EXPECT_EQ(row, 2);
      EXPECT_LT(p.relative_residual(x, b), 1e-8);
      precon_free(D, -1);
    }
    // SYMMLQ with a shift solves (A - shift I) x = b.
    {
      System a, shifted;
      vdx::test::krylov::from_generated(a, vdx::test::laplacian_2d(30, 30, Storage::upper), true);
      vdx::test::krylov::from_generated(shifted,
                                        vdx::test::shifted_indefinite_laplacian_2d(30, 30, 0.3, Storage::upper), true);
      Vec b(a.n, false), x(a.n, false);
      vdx::test::krylov::fill_rhs(b, 9);
      int row = -7;
      EXPECT_GT(solve_symmlq_shift_row(a.A, x, b, nullptr, 1000, nullptr, 1e-10, 0.3, &row), 0);
      EXPECT_TRUE(row == 2 || row == 3) << row;
      EXPECT_LT(shifted.relative_residual(x, b), 1e-8);
      EXPECT_GT(a.relative_residual(x, b), 1e-2);  // not the solution of the unshifted system
    }
  });
}

using Run = std::function<int(smat*, vec*, vec*, precon*)>;
struct Method {
  const char* name;
  Run run;
};
// Each exported method and sweep with a step limit of 10.
std::vector<Method> exported_methods() {
  return {
      {"GMRES", [](smat* A, vec* x, vec* b,
                   precon* P) { return solve_gmres_param(A, x, nullptr, b, P, 10, 1e-8, 10, 0, 5, nullptr); }},
      {"PCG", [](smat* A, vec* x, vec* b,
                 precon* P) { return solve_pcg_param(A, x, nullptr, b, P, 10, 1e-8, 10, 0, nullptr); }},
      {"PCG2", [](smat* A, vec* x, vec* b, precon* P) { return solve_pcg2(A, x, b, P, 10, nullptr, 1e-8); }},
      {"QMR", [](smat* A, vec* x, vec* b,
                 precon* P) { return solve_qmr_param(A, x, nullptr, b, P, 10, 1e-8, 10, 0, nullptr); }},
      {"SYMMLQ",
       [](smat* A, vec* x, vec* b, precon* P) { return solve_symmlq_shift(A, x, b, P, 10, nullptr, 1e-8, 0.0); }},
      {"MINRES", [](smat* A, vec* x, vec* b, precon* P) { return solve_minres(A, x, b, P, 10, nullptr, 1e-8); }},
      {"GS", [](smat* A, vec* x, vec* b, precon* P) { return solve_gs(A, x, b, P, 10, nullptr, 1e-8); }},
      {"sgs_iter", [](smat* A, vec* x, vec* b, precon*) { return sgs_iter(A, x, b); }},
  };
}

// The exported methods refuse operands they cannot take with -1 and x as it was, and QMR a
// preconditioner without a transposed solve.
TEST_F(KrylovEdges, BadOperandsAreRefused) {
  System s;
  poisson(s, 6);
  System c;
  vdx::test::krylov::shifted_laplacian(c, 6, 0.0, true);
  Vec b(s.n, false, 1.0), x(s.n, false, 0.5), x0(s.n, false, 0.5), shorter(s.n - 1, false, 1.0);
  Vec bc(c.n, true, 1.0), xc(c.n, true, 0.5);
  precon* D = precon_diag_create();
  ASSERT_EQ(precon_setup(D, s.A), 1);
  for (const Method& m : exported_methods()) {
    EXPECT_EQ(m.run(s.A, x, shorter, nullptr), -1) << m.name << ": b of another length";
    EXPECT_EQ(m.run(nullptr, x, b, nullptr), -1) << m.name << ": no matrix";
    EXPECT_TRUE(same(x, x0)) << m.name;
    EXPECT_EQ(m.run(c.A, xc, bc, nullptr), -1) << m.name << ": complex";
  }
  // General storage only for the forward sweeps.
  EXPECT_EQ(gs_iter(s.A, x, b), -1);
  EXPECT_EQ(gs_iter_from_to(s.A, x, b, 0, 3), -1);
  EXPECT_TRUE(same(x, x0));
  // QMR with DIAG, which has no transposed solve: refused before any work.
  int status = 0;
  EXPECT_EQ(solve_qmr_param_status(s.A, x, nullptr, b, D, 10, 1e-8, 10, &status, 0, nullptr), -1);
  EXPECT_EQ(status, -1);
  EXPECT_TRUE(same(x, x0));
  EXPECT_NE(take_log().find("Preconditioner doesn't support transposed solution."), std::string::npos);
  precon_free(D, -1);
}

}  // namespace

namespace {

// A refused allocation anywhere in a run of an exported method gives -2 with x as it was, or
// a complete run; nothing leaks (the sanitized build sees it).
TEST_F(KrylovEdges, RefusedAllocationsFailCleanly) {
  vdx::test::under_watchdog(120, "method allocation failures", [&] {
    System s;
    poisson(s, 5, false);
    precon* D = precon_diag_create();
    ASSERT_EQ(precon_setup(D, s.A), 1);
    for (const Method& m : exported_methods()) {
      precon* P = std::string(m.name) == "QMR" ? nullptr : D;
      std::int64_t count = 0;
      {
        Vec b(s.n, false, 1.0), x(s.n, false, 0.5);
        vdx::test::capture_fd(1, [&] { count = vdx::test::count_allocations([&] { m.run(s.A, x, b, P); }); });
      }
      // Every run makes its work vectors (the general symmetric sweep needs none).
      if (std::string(m.name) != "sgs_iter") {
        EXPECT_GT(count, 0) << m.name;
      }
      for (std::int64_t k = 1; k <= count; ++k) {
        Vec b(s.n, false, 1.0), x(s.n, false, 0.5), x0(s.n, false, 0.5);
        int result = 0;
        vdx::test::capture_fd(1, [&] {  // GS's step lines
          const vdx::test::InjectedAllocationFailure fail(vdx::test::InjectionMode::once, k);
          result = m.run(s.A, x, b, P);
        });
        if (result < 0) {
          EXPECT_EQ(result, -2) << m.name << ", allocation " << k;
          EXPECT_TRUE(same(x, x0)) << m.name << ", allocation " << k;
        }
      }
    }
    precon_free(D, -1);
  });
}

}  // namespace
