// The iterative library's loops run on the call's thread count (iparm(3) through vandrix, the
// OpenMP default for the solver object) and form every sum over blocks of a fixed size: a solve
// hands back the same iterate, bit for bit, and the same step count on 1, 2, 3 and 7 threads.
// The systems are large enough that every vector spans more blocks than the largest team, and
// that the symmetric and transposed products run over their row-wise twin on more than one
// thread (product_twin.h), which the cases check was used.
#include <gtest/gtest.h>
#include <omp.h>
#include <vandrix.h>

#include <cstring>
#include <string>
#include <vector>

#include "iterative/krylov/solver.h"
#include "iterative/krylov_fixture.h"
#include "iterative/linalg/product_twin.h"
#include "iterative/precon/precon.h"
#include "support/generators.h"
#include "support/temp_cwd.h"
#include "support/test_support.h"
#include "support/watchdog.h"

namespace {

using vdx::test::CsrMatrix;

constexpr int kThreadCounts[] = {1, 2, 3, 7};

// What a solve handed back: the iterate's bits, the error and the step count; and how many
// products ran over a twin.
struct Outcome {
  std::vector<double> x;
  int error = 0;
  double steps = 0.0;
  std::int64_t twin_products = 0;
};

// The twin is built on more than one thread only, and then serves every product of the run.
void expect_twin(const Outcome& o, bool scatters, int threads, const std::string& what) {
  if (scatters && threads > 1)
    EXPECT_GT(o.twin_products, 1) << what << ": the products did not run over the twin";
  else
    EXPECT_EQ(o.twin_products, 0) << what;
}

void expect_same(const Outcome& first, const Outcome& other, const std::string& what) {
  EXPECT_EQ(other.error, first.error) << what;
  EXPECT_EQ(other.steps, first.steps) << what;
  ASSERT_EQ(other.x.size(), first.x.size()) << what;
  EXPECT_EQ(std::memcmp(other.x.data(), first.x.data(), first.x.size() * sizeof(double)), 0)
      << what << ": the iterate differs";
}

// One build and solve (phase 13) of the default iterative path of the kind, on iparm(3) threads,
// then the release (phase -1).
Outcome path_solve(const CsrMatrix& m, int mtype, int threads) {
  void* pt[64] = {};
  int iparm[64] = {}, err = 0;
  double dparm[64] = {};
  const int solver = 1;
  vandrixinit(pt, &mtype, &solver, iparm, dparm, &err);
  EXPECT_EQ(err, 0);
  iparm[2] = threads;
  iparm[31] = 1;
  const std::size_t doubles = static_cast<std::size_t>(m.n) * (m.is_complex ? 2 : 1);
  std::vector<int> ia = m.ia, ja = m.ja, perm(static_cast<std::size_t>(m.n), 0);
  std::vector<double> a = m.values, b(doubles), x(doubles, 0.0);
  for (std::size_t i = 0; i < doubles; ++i) b[i] = 1.0 + static_cast<double>(i % 7) * 0.25;
  int maxfct = 1, mnum = 1, phase = 13, n = m.n, nrhs = 1, msglvl = 0, error = 12345;
  const std::int64_t twins = vdx::mork::smat_detail::twin_products();
  vandrix(pt, &maxfct, &mnum, &mtype, &phase, &n, a.data(), ia.data(), ja.data(), perm.data(), &nrhs, iparm, &msglvl,
          b.data(), x.data(), &error, dparm);
  Outcome o{x, error, dparm[VANDRIX_DPARM_ITERATIONS - 1], vdx::mork::smat_detail::twin_products() - twins};
  phase = -1;
  int released = 0;
  vandrix(pt, &maxfct, &mnum, &mtype, &phase, &n, a.data(), ia.data(), ja.data(), perm.data(), &nrhs, iparm, &msglvl,
          b.data(), x.data(), &released, dparm);
  EXPECT_EQ(released, 0);
  return o;
}

// Kind 11 (ILUC + BiCGSTAB), kinds -2 and 6 (MILDLT + SQMR, products in symmetric storage over
// the twin), 3 blocks of the sums and more.
TEST(IterativeThreadCounts, PathIteratesAreTheSameOnEveryThreadCount) {
  vdx::test::TemporaryWorkingDirectory cwd;  // the library's log
  vdx::test::under_watchdog(300, "the path on 1, 2, 3 and 7 threads", [] {
    struct Case {
      const char* name;
      int mtype;
      bool scatters;  // its products scatter (symmetric storage)
      CsrMatrix A;
    };
    const Case cases[] = {
        {"kind 11, convection-diffusion 240 x 240", 11, false, vdx::test::convection_diffusion_2d(240, 240, 1.0)},
        {"kind -2, Laplacian 240 x 240", -2, true, vdx::test::laplacian_2d(240, 240, vdx::test::Storage::upper)},
        {"kind 6, shifted Laplacian 160 x 160", 6, true,
         vdx::test::complex_shifted_laplacian_2d(160, 160, {0.1, 0.5}, vdx::test::Storage::upper)},
    };
    for (const Case& c : cases) {
      const Outcome first = path_solve(c.A, c.mtype, kThreadCounts[0]);
      EXPECT_EQ(first.error, 0) << c.name;
      EXPECT_GE(first.steps, 1.0) << c.name;
      expect_twin(first, c.scatters, kThreadCounts[0], c.name);
      for (const int t : kThreadCounts)
        if (t != kThreadCounts[0]) {
          const std::string what = std::string(c.name) + " on " + std::to_string(t) + " threads";
          const Outcome other = path_solve(c.A, c.mtype, t);
          expect_same(first, other, what);
          expect_twin(other, c.scatters, t, what);
        }
    }
  });
}

// The solver object on the OpenMP default count: GMRES (the fused Gram-Schmidt sweeps),
// BiCGSTAB and QMR (the transposed product, over the twin) on a general matrix, PCG, PCG2,
// MINRES and SQMR (the symmetric product, over the twin) on upper-storage ones; the DIAG preconditioner (applied
// within the methods' fused sweeps) or none (the sweeps around the apply).
TEST(IterativeThreadCounts, SolverObjectIteratesAreTheSameOnEveryThreadCount) {
  vdx::test::TemporaryWorkingDirectory cwd;
  vdx::test::under_watchdog(300, "the solver object on 1, 2, 3 and 7 threads", [] {
    using vdx::test::krylov::System;
    using vdx::test::krylov::Vec;
    struct Case {
      const char* method;
      const char* precon;  // null: none
      bool sym;
      bool scatters;  // its products scatter (symmetric storage, or a transposed product)
      CsrMatrix A;
    };
    const Case cases[] = {
        {"GMRES", "DIAG", false, false, vdx::test::convection_diffusion_2d(250, 250, 1.0)},
        {"QMR", nullptr, false, true, vdx::test::convection_diffusion_2d(150, 150, 1.0)},
        {"PCG", "DIAG", true, true, vdx::test::laplacian_2d(250, 250, vdx::test::Storage::upper)},
        {"SQMR", "DIAG", true, true, vdx::test::laplacian_2d(150, 150, vdx::test::Storage::upper)},
        {"BICGSTAB", "DIAG", false, false, vdx::test::convection_diffusion_2d(240, 240, 1.0)},
        {"PCG", nullptr, true, true, vdx::test::laplacian_2d(240, 240, vdx::test::Storage::upper)},
        {"PCG2", nullptr, true, true, vdx::test::laplacian_2d(240, 240, vdx::test::Storage::upper)},
        {"MINRES", nullptr, true, true, vdx::test::laplacian_2d(240, 240, vdx::test::Storage::upper)},
    };
    const int saved = omp_get_max_threads();
    for (const Case& c : cases) {
      System s;
      vdx::test::krylov::from_generated(s, c.A, c.sym);
      Vec b(s.n, false);
      vdx::test::krylov::fill_rhs(b, 5);
      auto solve = [&](int threads) {
        omp_set_num_threads(threads);
        precon* P = c.precon ? precon_new_by_name(c.precon) : nullptr;
        if (P) {
          EXPECT_EQ(precon_setup(P, s.A), 1);
        }
        Vec x(s.n, false);
        solver* S = solver_new(c.method);
        solver_set_maxiter(S, 3000);
        solver_set_epsilon(S, 1e-6);
        solver_set_precon(S, P);
        Outcome o;
        const std::int64_t twins = vdx::mork::smat_detail::twin_products();
        o.steps = solver_solve(S, s.A, x, b);
        o.twin_products = vdx::mork::smat_detail::twin_products() - twins;
        o.x.assign(x->v, x->v + s.n);
        solver_free(S);
        if (P) precon_free(P, -1);
        return o;
      };
      const Outcome first = solve(kThreadCounts[0]);
      EXPECT_GE(first.steps, 1.0) << c.method;
      expect_twin(first, c.scatters, kThreadCounts[0], c.method);
      for (const int t : kThreadCounts)
        if (t != kThreadCounts[0]) {
          const std::string what = std::string(c.method) + " on " + std::to_string(t) + " threads";
          const Outcome other = solve(t);
          expect_same(first, other, what);
          expect_twin(other, c.scatters, t, what);
        }
    }
    omp_set_num_threads(saved);
  });
}

}  // namespace
