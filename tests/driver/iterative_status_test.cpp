// The status of the iterative path through vandrix (iparm(32) = 1) matches the answer: a
// right-hand side whose squares underflow or overflow, a run that misses its test (the x
// handed back is never worse than the start), a right-hand side with a NaN or an infinity
// (refused before the build, nothing written), a singular system after its build, and a
// refused allocation anywhere in phase 13 (-2).
#include <gtest/gtest.h>
#include <vandrix.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "iterative/linalg/product_twin.h"
#include "support/alloc_injection.h"
#include "support/generators.h"
#include "support/temp_cwd.h"
#include "support/test_support.h"
#include "support/watchdog.h"

namespace {

using vdx::test::CsrMatrix;

// One handle on the iterative path with vandrixinit's iterative defaults for the kind (kind
// -2's for kind 2), the caller's matrix in `A` (upper storage for the symmetric kinds).
struct Host {
  void* pt[64] = {};
  int iparm[64] = {};
  double dparm[64] = {};
  int maxfct = 1, mnum = 1, mtype, n, nrhs = 1, msglvl = 0, error = 12345;
  CsrMatrix A;
  std::vector<int> perm;
  std::vector<double> b, x;

  Host(const CsrMatrix& m, int mtype_) : mtype(mtype_), n(m.n), A(m) {
    int solver = 1, err = 0;
    const int init_kind = mtype == 11 ? 11 : -2;
    vandrixinit(pt, &init_kind, &solver, iparm, dparm, &err);
    iparm[VANDRIX_IPARM_ITERATIVE - 1] = 1;
    perm.assign(static_cast<std::size_t>(n), 0);
    b.assign(static_cast<std::size_t>(n), 1.0);
    x.assign(static_cast<std::size_t>(n), 0.0);
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  ~Host() { call(-1); }
  int call(int phase) {
    vandrix(pt, &maxfct, &mnum, &mtype, &phase, &n, A.values.data(), A.ia.data(), A.ja.data(), perm.data(), &nrhs,
            iparm, &msglvl, b.data(), x.data(), &error, dparm);
    return error;
  }
  // b := s A t with t_i = 1, formed in long double so that the scale does not underflow or
  // overflow before the last rounding.
  void rhs_of_ones(double s) {
    const std::vector<long double> y = product(std::vector<long double>(static_cast<std::size_t>(n), 1.0L));
    for (int i = 0; i < n; ++i) b[i] = static_cast<double>(s * y[i]);
  }
  // A v for the caller's storage (the symmetric kinds store the upper triangle).
  std::vector<long double> product(const std::vector<long double>& v) const {
    std::vector<long double> y(static_cast<std::size_t>(n), 0.0L);
    const bool upper = mtype != 11;
    for (int i = 0; i < n; ++i)
      for (int k = A.ia[i] - 1; k < A.ia[i + 1] - 1; ++k) {
        const int j = A.ja[k] - 1;
        y[i] += static_cast<long double>(A.values[k]) * v[j];
        if (upper && j != i) y[j] += static_cast<long double>(A.values[k]) * v[i];
      }
    return y;
  }
  // ||b - A x|| / ||b|| in long double, whose range holds the squares of every double.
  double true_residual() const {
    std::vector<long double> xv(x.begin(), x.end());
    const std::vector<long double> y = product(xv);
    long double r2 = 0.0L, b2 = 0.0L;
    for (int i = 0; i < n; ++i) {
      const long double d = static_cast<long double>(b[i]) - y[i];
      r2 += d * d;
      b2 += static_cast<long double>(b[i]) * b[i];
    }
    return static_cast<double>(std::sqrt(r2 / b2));
  }
  double reported_residual() const { return dparm[VANDRIX_DPARM_RESIDUAL - 1]; }
};

// tridiag(-1, 4, -1) of order n: full storage for kind 11, the upper triangle otherwise.
CsrMatrix tridiagonal(int n, int mtype) {
  std::vector<vdx::test::Triplet> t;
  for (int i = 1; i <= n; ++i) {
    t.push_back({i, i, 4.0});
    if (i < n) {
      t.push_back({i, i + 1, -1.0});
      t.push_back({i + 1, i, -1.0});
    }
  }
  return vdx::test::csr_from_triplets(n, false, t,
                                      mtype == 11 ? vdx::test::Storage::full : vdx::test::Storage::upper);
}

bool same_bits(const std::vector<double>& u, const std::vector<double>& v) {
  return u.size() == v.size() && std::memcmp(u.data(), v.data(), u.size() * sizeof(double)) == 0;
}

// The outputs a refused call must leave as they were.
struct Outputs {
  std::vector<int> iparm;
  std::vector<double> dparm, x, b;
  explicit Outputs(const Host& h)
      : iparm(h.iparm, h.iparm + 64), dparm(h.dparm, h.dparm + 64), x(h.x), b(h.b) {}
  bool operator==(const Outputs& o) const {
    return iparm == o.iparm && same_bits(dparm, o.dparm) && same_bits(x, o.x) && same_bits(b, o.b);
  }
};

// b = s A 1 for scales whose squares underflow or overflow: the relative residual in
// dparm(34) is the true one of the x returned (never 0 for a nonzero b), and error 0 only
// when it meets the tolerance.
TEST(IterativeStatus, ExtremeScalesOfTheRightHandSideReportTheTrueResidual) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  for (int mtype : {11, -2}) {
    for (double scale : {1e-300, 1e-170, 1e170, 1e300}) {
      Host h(tridiagonal(30, mtype), mtype);
      h.rhs_of_ones(scale);
      const int error = h.call(13);
      const double truth = h.true_residual();
      ASSERT_TRUE(std::isfinite(truth)) << mtype << ", " << scale;
      EXPECT_NEAR(h.reported_residual(), truth, 1e-10 * std::max(1.0, truth)) << mtype << ", " << scale;
      EXPECT_GT(h.reported_residual(), 0.0) << mtype << ", " << scale;
      if (error == 0)
        EXPECT_LE(truth, h.dparm[VANDRIX_DPARM_TOLERANCE - 1] * (1 + 1e-10)) << mtype << ", " << scale;
      else
        EXPECT_GT(truth, h.dparm[VANDRIX_DPARM_TOLERANCE - 1]) << mtype << ", " << scale << ": error " << error;
      EXPECT_TRUE(error == 0 || error <= -100) << mtype << ", " << scale << ": error " << error;
    }
  }
}

// Runs that miss their test hand back the best x by the true residual, the start included:
// GMRES with ILUC on the circuit matrix rajat19 ends with an iterate 48 times worse than
// x = 0, so x = 0 comes back with its residual 1.
TEST(IterativeStatus, ARunThatMissesItsTestIsNeverWorseThanTheStart) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const CsrMatrix m = vdx::test::read_matrix_market(vdx::test::matrix_path("rajat19.mtx"), false);
  struct Case {
    const char* what;
    int krylov;    // iparm(42)
    double start;  // every entry of the start vector
  };
  const Case cases[] = {
      {"GMRES from 0", 2, 0.0},
      {"GMRES from 1", 2, 1.0},
      {"BiCGSTAB, 3 steps, from 0", 1, 0.0},
  };
  for (const Case& k : cases) {
    Host h(m, 11);
    h.iparm[VANDRIX_IPARM_KRYLOV - 1] = k.krylov;
    if (k.krylov == 1) h.dparm[VANDRIX_DPARM_MAX_ITER - 1] = 3;
    std::fill(h.x.begin(), h.x.end(), k.start);
    const double start_residual = h.true_residual();
    const int error = h.call(13);
    const double truth = h.true_residual();
    // The library's residual and the test's are two sums of rajat19's products, which cancel
    // where x has grown: they agree to about eps * ||A|| ||x|| / ||b||, not to the last digit.
    EXPECT_NEAR(h.reported_residual(), truth, 1e-9 * std::max(1.0, truth)) << k.what;
    if (error == 0) continue;
    EXPECT_LE(error, -100) << k.what;
    EXPECT_LE(truth, start_residual) << k.what;
  }
  // The first case, exactly: the start comes back bit for bit.
  Host h(m, 11);
  h.iparm[VANDRIX_IPARM_KRYLOV - 1] = 2;
  EXPECT_EQ(h.call(13), -100);
  EXPECT_TRUE(same_bits(h.x, std::vector<double>(h.x.size(), 0.0)));
  EXPECT_EQ(h.reported_residual(), 1.0);
}

// A NaN or an infinity in b is refused before anything is built: -1 with x, b, iparm and dparm
// bit for bit as they were (no inertia, factor size or log-determinant written), on the
// default preconditioners of kinds -2 (MILDLT) and 11 (ILUC), phases 13, 23 and 33.
TEST(IterativeStatus, ANonFiniteRightHandSideIsRefusedBeforeTheBuild) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity()};
  for (int mtype : {-2, 11}) {
    for (int phase : {13, 23, 33}) {
      for (double v : bad) {
        Host h(tridiagonal(40, mtype), mtype);
        if (phase == 33) {
          ASSERT_EQ(h.call(11), 0);
        }
        h.b[7] = v;
        for (int k : {13, 17, 21, 22}) h.iparm[k] = -77;
        h.dparm[VANDRIX_DPARM_LOGDET - 1] = -77.0;
        h.dparm[VANDRIX_DPARM_RESIDUAL - 1] = -77.0;
        h.dparm[VANDRIX_DPARM_ITERATIONS - 1] = -77.0;
        const Outputs before(h);
        EXPECT_EQ(h.call(phase), VANDRIX_ERROR_INPUT) << mtype << ", phase " << phase << ", " << v;
        EXPECT_TRUE(Outputs(h) == before) << mtype << ", phase " << phase << ", " << v << ": something was written";
      }
    }
  }
}

// A singular system whose b is not in the range, on MILDLT (whose coarse solve fails inside the
// method) and ILUC: once built, the run that cannot meet its test answers -100, not the -1 of
// a refused call, with the true residual of the x it returns.
TEST(IterativeStatus, ASingularSystemAfterItsBuildIsARunThatMissedItsTest) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  for (int mtype : {-2, 11}) {
    for (int n : {3, 40, 200}) {
      CsrMatrix m = tridiagonal(n, mtype);
      // Row and column n/2 become zero.
      for (int i = 0; i < n; ++i)
        for (int k = m.ia[i] - 1; k < m.ia[i + 1] - 1; ++k)
          if (i == n / 2 || m.ja[k] - 1 == n / 2) m.values[k] = 0.0;
      Host h(m, mtype);
      const int error = h.call(13);
      EXPECT_LE(error, -100) << mtype << ", n " << n;
      const double truth = h.true_residual();
      EXPECT_NEAR(h.reported_residual(), truth, 1e-12 * std::max(1.0, truth)) << mtype << ", n " << n;
      EXPECT_LE(truth, 1.0) << mtype << ", n " << n;
    }
  }
}

// An allocation refused anywhere in phase 13 (the check, the copies, the preconditioner's
// set-up and the direct solver of its coarse level, the method, the preconditioner's apply,
// the products' row-wise twin on two threads, the final residuals) answers -2 with x unchanged,
// and the handle works afterwards. The sanitized build sees any block the failure leaves behind.
TEST(IterativeStatus, ARefusedAllocationInPhaseThirteenAnswersMinusTwo) {
  vdx::test::under_watchdog(900, "iterative path allocation sweep", [] {
    const vdx::test::TemporaryWorkingDirectory cwd;
    struct Case {
      const char* what;
      int mtype;
      CsrMatrix m;
      double min_level;  // dparm(3); 0: vandrixinit's
      int threads;       // iparm(3), with the twin built at any size; 0: vandrixinit's
    };
    const Case cases[] = {
        {"kind 11, ILUC with BiCGSTAB", 11, vdx::test::convection_diffusion_2d(6, 6, 1.0), 0, 0},
        {"kind -2, MILDLT with SQMR, two levels", -2,
         vdx::test::shifted_indefinite_laplacian_2d(8, 8, 0.01, vdx::test::Storage::upper), 20, 0},
        {"kind -2, MILDLT with SQMR, two levels, the products over their twin", -2,
         vdx::test::shifted_indefinite_laplacian_2d(8, 8, 0.01, vdx::test::Storage::upper), 20, 2},
    };
    namespace twin = vdx::mork::smat_detail;
    struct Threshold {
      std::int64_t saved = twin::twin_min_rows();
      ~Threshold() { twin::set_twin_min_rows(saved); }
    } const threshold;
    for (const Case& c : cases) {
      twin::set_twin_min_rows(c.threads > 0 ? 1 : threshold.saved);
      const auto prepare = [&c](Host& h) {
        if (c.min_level > 0) h.dparm[VANDRIX_DPARM_MIN_LEVEL - 1] = c.min_level;
        if (c.threads > 0) h.iparm[2] = c.threads;
      };
      std::int64_t count = 0;
      {
        Host h(c.m, c.mtype);
        prepare(h);
        const std::int64_t before = twin::twin_products();
        count = vdx::test::count_allocations([&] { ASSERT_EQ(h.call(13), 0) << c.what; });
        EXPECT_EQ(twin::twin_products() > before, c.threads > 0) << c.what;
      }
      ASSERT_GT(count, 10) << c.what;
      for (std::int64_t k = 1; k <= count; ++k) {
        Host h(c.m, c.mtype);
        prepare(h);
        const std::vector<double> x0 = h.x;
        int error = 0;
        {
          const vdx::test::InjectedAllocationFailure fail(vdx::test::InjectionMode::once, k);
          error = h.call(13);
        }
        EXPECT_EQ(error, VANDRIX_ERROR_MEMORY) << c.what << ": allocation " << k << " of " << count;
        EXPECT_TRUE(same_bits(h.x, x0)) << c.what << ": allocation " << k;
        EXPECT_EQ(h.call(-1), 0) << c.what << ": allocation " << k;
        if (k % 16 == 1) {
          EXPECT_EQ(h.call(13), 0) << c.what << ": after allocation " << k;
        }
      }
    }
  });
}

}  // namespace
