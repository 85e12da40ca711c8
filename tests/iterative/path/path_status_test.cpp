// The status IterativeMorkScalar answers matches what the caller receives, as a host calling
// the exported entry sees it: a run that misses its test hands back the best of its iterates
// and the start vector by the true residual, a right-hand side with a NaN or an infinity is
// refused before anything is built, and extreme restart lengths keep the memory estimate
// finite.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "iterative/path/iterative_mork.h"
#include "iterative/path/mork_pars.h"
#include "support/alloc_injection.h"
#include "support/generators.h"
#include "support/temp_cwd.h"
#include "support/test_support.h"
#include "vandrix.h"

namespace {

using vdx::test::CsrMatrix;

bool same_bits(const void* u, const void* v, std::size_t bytes) { return std::memcmp(u, v, bytes) == 0; }

// One host's call of the entry on a real system of kind 11 (full storage) or -2 (upper), with
// its outputs preset to -7 so that a test sees what the call wrote.
struct HostCall {
  MorkPars pars{};
  MorkInfo info{};
  CsrMatrix A;
  int mtype, phase = 13;
  std::vector<double> b, x;
  int expected_neg = 0, n_perturbed = -7, n_pos = -7, n_neg = -7, factor_nnz = -7, iterations = -7;
  double log_det = -7, rel_residual = -7;

  HostCall(const CsrMatrix& m, int mtype_, int method, int precon_type, int max_iter, double tol)
      : A(m), mtype(mtype_), b(static_cast<std::size_t>(m.n), 1.0), x(static_cast<std::size_t>(m.n), 0.0) {
    InitMorkPars(0, &pars);
    SetMorkPars(&pars, method, max_iter, 25, 100, tol, 0, 0, 0, precon_type, 0.01, 4, 0, 0);
    info.iterations = -7;
  }
  int run() {
    return IterativeMorkScalar(3, &pars, A.n, 0, mtype, A.ia.data(), A.ja.data(), A.values.data(), b.data(), phase, 0,
                               x.data(), &info, &expected_neg, &n_perturbed, &n_pos, &n_neg, &log_det, &factor_nnz,
                               &rel_residual, &iterations);
  }
  // ||b - A x|| / ||b|| by the public residual.
  double public_residual() {
    std::vector<double> y(x.size());
    double normb = 0, normr = 0;
    int kind = mtype, order = A.n;
    vandrix_residual(&kind, &order, A.values.data(), A.ia.data(), A.ja.data(), b.data(), x.data(), y.data(), &normb,
                     &normr);
    return normr / normb;
  }
  // Everything the call may write, as bytes.
  std::vector<unsigned char> state() const {
    std::vector<unsigned char> s;
    auto put = [&](const void* p, std::size_t bytes) {
      const auto* c = static_cast<const unsigned char*>(p);
      s.insert(s.end(), c, c + bytes);
    };
    put(b.data(), b.size() * sizeof(double));
    put(x.data(), x.size() * sizeof(double));
    put(&info, sizeof info);
    for (const int* v : {&n_perturbed, &n_pos, &n_neg, &factor_nnz, &iterations}) put(v, sizeof *v);
    put(&log_det, sizeof log_det);
    put(&rel_residual, sizeof rel_residual);
    return s;
  }
};

class PathStatus : public ::testing::Test {
 protected:
  void TearDown() override { release(); }
  static void release() {
    MorkPars p;
    InitMorkPars(0, &p);
    p.verbosity = 0;
    IterativeMorkScalar(3, &p, 0, 0, -2, nullptr, nullptr, nullptr, nullptr, -1, 0, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  vdx::test::TemporaryWorkingDirectory cwd_;
};

// Runs whose every iterate is worse than the start by the true residual (a strongly convective
// operator, a circuit matrix; preconditioners whose factors blow up, or none) hand back the
// start bit for bit with its residual and -100 (SQMR: its own -101); a run whose best iterate
// is better hands that back. Never worse than the start, and the residual is the public one.
TEST_F(PathStatus, ARunThatMissesItsTestHandsBackTheStartWhenEveryIterateIsWorse) {
  const CsrMatrix convective = vdx::test::convection_diffusion_2d(30, 30, 30.0);
  const CsrMatrix circuit = vdx::test::read_matrix_market(vdx::test::matrix_path("rajat19.mtx"), false);
  struct Case {
    const char* what;
    const CsrMatrix* m;
    int method, precon_type;
    double start;
    bool start_back;  // every iterate is worse than the start
  };
  const Case cases[] = {
      {"GMRES with ILUT, convection, from 0", &convective, 2, 8, 0.0, true},
      {"GMRES with ILUT, convection, from 1", &convective, 2, 8, 1.0, true},
      {"BiCGSTAB with ILUT, convection, from 1", &convective, 1, 8, 1.0, true},
      {"SQMR with ILUC, convection, from 0", &convective, 5, 9, 0.0, false},
      {"GMRES with DIAG, circuit, from 1", &circuit, 2, 1, 1.0, true},
      {"BiCGSTAB without, circuit, from 0", &circuit, 1, 0, 0.0, true},
      {"GMRES without, convection, from 0", &convective, 2, 0, 0.0, false},
  };
  for (const Case& k : cases) {
    HostCall c(*k.m, 11, k.method, k.precon_type, 50, 1e-8);
    std::fill(c.x.begin(), c.x.end(), k.start);
    const std::vector<double> x0 = c.x;
    const double start_residual = c.public_residual();
    const int status = c.run();
    EXPECT_LE(status, -100) << k.what;
    const double returned = c.public_residual();
    EXPECT_NEAR(c.rel_residual, returned, 1e-12 * std::max(1.0, returned)) << k.what;
    EXPECT_LE(returned, start_residual) << k.what;
    if (k.start_back) {
      EXPECT_TRUE(same_bits(c.x.data(), x0.data(), x0.size() * sizeof(double))) << k.what;
      EXPECT_EQ(c.rel_residual, start_residual) << k.what;
    } else {
      EXPECT_LT(returned, start_residual) << k.what;
    }
    release();
  }
}

// A NaN or an infinity in b is refused before anything is built or run: -1, every output, x,
// b and the current preconditioner as they were (phase 13 builds nothing; phases 23 and 33
// keep the DIAG an earlier phase 11 built).
TEST_F(PathStatus, ANonFiniteRightHandSideIsRefusedBeforeAnythingIsBuilt) {
  const CsrMatrix unsym = vdx::test::convection_diffusion_2d(10, 10, 1.0);
  const CsrMatrix sym = vdx::test::laplacian_2d(10, 10, vdx::test::Storage::upper);
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    const CsrMatrix* m;
    int mtype, method, precon_type, phase;
    double value;
  };
  const Case cases[] = {
      {"SQMR with DIAG, NaN", &sym, -2, 5, 1, 13, nan},
      {"SQMR with MILDLT, Inf", &sym, -2, 5, 5, 13, inf},
      {"BiCGSTAB with DIAG, NaN", &unsym, 11, 1, 1, 13, nan},
      {"BiCGSTAB with ILUC, -Inf", &unsym, 11, 1, 9, 13, -inf},
      {"GMRES without, NaN", &unsym, 11, 2, 0, 13, nan},
      {"GMRES-DR with DIAG, Inf", &unsym, 11, 3, 1, 13, inf},
      {"PCG with DIAG, NaN, phase 23", &sym, -2, 0, 1, 23, nan},
      {"QMR without, NaN, phase 33", &unsym, 11, 4, 0, 33, nan},
  };
  for (const Case& k : cases) {
    const precon* before_call = nullptr;
    if (k.phase != 13) {
      HostCall build(*k.m, k.mtype, k.method, 1, 100, 1e-8);
      build.phase = 11;
      ASSERT_EQ(build.run(), 0) << k.what;
      before_call = vdx::mork::current_preconditioner();
      ASSERT_NE(before_call, nullptr) << k.what;
    }
    HostCall c(*k.m, k.mtype, k.method, k.precon_type, 100, 1e-8);
    c.phase = k.phase;
    c.b[17] = k.value;
    const std::vector<unsigned char> before = c.state();
    EXPECT_EQ(c.run(), -1) << k.what;
    EXPECT_TRUE(c.state() == before) << k.what << ": something was written";
    EXPECT_EQ(vdx::mork::current_preconditioner(), before_call) << k.what;
    release();
  }
}

// GMRES and GMRES-DR with the restart length INT_MAX run (their storage is for the columns a
// run fills) and the memory estimate, 8((n+3)(r+1) + r(r+1) + 5n + 29) bytes for the method,
// stays the finite number it is.
TEST_F(PathStatus, TheLargestRestartLengthRunsWithAFiniteMemoryEstimate) {
  const CsrMatrix m = vdx::test::convection_diffusion_2d(8, 8, 1.0);
  for (int method : {2, 3}) {
    HostCall c(m, 11, method, 1, 200, 1e-8);
    c.pars.restart = INT_MAX;
    EXPECT_EQ(c.run(), 0) << method;
    EXPECT_LE(c.public_residual(), 1e-8) << method;
    const double n = m.n, r = INT_MAX;
    const double bytes = 32.0 * (n + 3.0) + 8.0 * ((n + 3.0) * (r + 1.0) + r * (r + 1.0) + 5.0 * n + 29.0);
    EXPECT_TRUE(std::isfinite(c.info.memory_kb)) << method;
    EXPECT_DOUBLE_EQ(c.info.memory_kb, bytes / 1024.0) << method;
    release();
  }
}

// An allocation refused anywhere in a phase 13 of each preconditioner code (its set-up, its
// apply inside the method, the path's own copies and residuals) answers -2 with x and every
// output as they were; the next call works.
TEST_F(PathStatus, ARefusedAllocationInAnyCodeAnswersMinusTwo) {
  const CsrMatrix sym = vdx::test::shifted_indefinite_laplacian_2d(6, 6, 0.01, vdx::test::Storage::upper);
  const CsrMatrix kkt = vdx::test::kkt_saddle_point(24, 8, 3, 0.0, vdx::test::Storage::upper);
  const CsrMatrix unsym = vdx::test::convection_diffusion_2d(6, 6, 1.0);
  struct Case {
    const CsrMatrix* m;
    int mtype, precon_type, method;
    // MILDLT: its coarse level on the direct solver, whose optional buffers have a fallback when
    // refused, and its factor's figures reported when its set-up ends.
    bool multilevel;
  };
  // (MILDLT, code 5, is also swept through vandrix, tests/driver/iterative_status_test.cpp.)
  const Case cases[] = {{&sym, -2, 2, 5, false},   {&sym, -2, 3, 5, false},   {&sym, -2, 5, 5, true},
                        {&kkt, -2, 6, 5, false},   {&unsym, 11, 8, 2, false}, {&unsym, 11, 9, 1, false},
                        {&unsym, 11, 11, 1, false}};
  for (const Case& k : cases) {
    std::int64_t count = 0;
    {
      HostCall c(*k.m, k.mtype, k.method, k.precon_type, 200, 1e-8);
      count = vdx::test::count_allocations([&] { EXPECT_EQ(c.run(), 0) << "code " << k.precon_type; });
      release();
    }
    ASSERT_GT(count, 5) << "code " << k.precon_type;
    for (std::int64_t at = 1; at <= count; ++at) {
      HostCall c(*k.m, k.mtype, k.method, k.precon_type, 200, 1e-8);
      const std::vector<unsigned char> before = c.state();
      const std::vector<double> x0 = c.x, b0 = c.b;
      int status = 0;
      {
        const vdx::test::InjectedAllocationFailure fail(vdx::test::InjectionMode::once, at);
        status = c.run();
      }
      if (k.multilevel && status == 0) {
        // A refused optional buffer of the coarse level's direct solver: the call rightly
        // succeeds, and its answer meets the test.
        EXPECT_LE(c.public_residual(), 1e-8) << "code " << k.precon_type << ": allocation " << at;
      } else if (k.multilevel) {
        // MILDLT reports its factor's figures (inertia, log-determinant) when its set-up ends;
        // a refusal after that leaves them, and x and b as they were.
        EXPECT_EQ(status, -2) << "code " << k.precon_type << ": allocation " << at << " of " << count;
        EXPECT_EQ(c.x, x0) << "code " << k.precon_type << ": allocation " << at;
        EXPECT_EQ(c.b, b0) << "code " << k.precon_type << ": allocation " << at;
      } else {
        EXPECT_EQ(status, -2) << "code " << k.precon_type << ": allocation " << at << " of " << count;
        EXPECT_TRUE(c.state() == before) << "code " << k.precon_type << ": allocation " << at;
      }
      release();
    }
    HostCall again(*k.m, k.mtype, k.method, k.precon_type, 200, 1e-8);
    EXPECT_EQ(again.run(), 0) << "code " << k.precon_type;
    release();
  }
}

}  // namespace
