// The iterative path through vandrix: the refused calls (inputs bit for bit unchanged), the
// mapping of iparm and dparm into morkPars, the preconditioners not built yet and the
// dumps the path does not write.
#include <gtest/gtest.h>
#include <vandrix.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "iterative/path/mork_pars.h"
#include "support/generators.h"
#include "support/temp_cwd.h"
#include "support/test_support.h"
#include "support/watchdog.h"

namespace {

// A call of the iterative path on a small system held by the fixture; vandrixinit with
// solver 1 writes the iterative defaults for kinds -2, 6 and 11.
struct IterativeCall {
  void* pt[64] = {};
  int iparm[64] = {};
  double dparm[64] = {};
  int maxfct = 1, mnum = 1, mtype, phase = 13, n, nrhs = 1, msglvl = 0, error = 12345;
  std::vector<int> ia, ja, perm;
  std::vector<double> a, b, x;

  IterativeCall(int mtype_, std::vector<int> ia_, std::vector<int> ja_, std::vector<double> a_)
      : mtype(mtype_), ia(std::move(ia_)), ja(std::move(ja_)), a(std::move(a_)) {
    n = static_cast<int>(ia.size()) - 1;
    const int width = mtype == 6 ? 2 : 1;
    perm.assign(static_cast<std::size_t>(n), 0);
    b.assign(static_cast<std::size_t>(2 * n * width), 1.0);
    x.assign(static_cast<std::size_t>(2 * n * width), 0.25);
    int solver = 1, err = 0;
    const int init_kind = mtype == 6 || mtype == 11 ? mtype : -2;  // the kinds with the iterative defaults
    vandrixinit(pt, &init_kind, &solver, iparm, dparm, &err);
  }
  int run() {
    vandrix(pt, &maxfct, &mnum, &mtype, &phase, &n, a.data(), ia.data(), ja.data(), perm.data(), &nrhs, iparm,
            &msglvl, b.data(), x.data(), &error, dparm);
    return error;
  }
};

// A 3 x 3 tridiagonal matrix: upper storage for the symmetric kinds, full for the others.
IterativeCall tridiagonal(int mtype) {
  const bool upper = mtype == -2 || mtype == 2 || mtype == 6 || mtype == 4 || mtype == -4;
  const bool complex = mtype == 3 || mtype == 4 || mtype == -4 || mtype == 6 || mtype == 13;
  std::vector<int> ia, ja;
  std::vector<double> a;
  if (upper) {
    ia = {1, 3, 5, 6};
    ja = {1, 2, 2, 3, 3};
    a = {2, -1, 2, -1, 2};
  } else {
    ia = {1, 3, 6, 8};
    ja = {1, 2, 1, 2, 3, 2, 3};
    a = {2, -1, -1, 2, -1, -1, 2};
  }
  if (complex) {
    std::vector<double> c;
    for (double v : a) c.insert(c.end(), {v, 0.5});
    a = c;
  }
  return IterativeCall(mtype, ia, ja, a);
}

// Everything the caller passed, to compare bit for bit after the call.
struct Snapshot {
  std::vector<int> ia, ja, iparm;
  std::vector<unsigned char> a, b, x, dparm;
  explicit Snapshot(const IterativeCall& c)
      : ia(c.ia), ja(c.ja), iparm(c.iparm, c.iparm + 64), a(bytes(c.a)), b(bytes(c.b)), x(bytes(c.x)),
        dparm(bytes(std::vector<double>(c.dparm, c.dparm + 64))) {}
  static std::vector<unsigned char> bytes(const std::vector<double>& v) {
    std::vector<unsigned char> out(v.size() * sizeof(double));
    if (!v.empty()) std::memcpy(out.data(), v.data(), out.size());
    return out;
  }
  bool operator==(const Snapshot&) const = default;
};

TEST(IterativeBridge, RefusedCallsReturnMinusOneAndChangeNothing) {
  const vdx::test::TemporaryWorkingDirectory cwd;  // the iterative path's log
  struct Case {
    const char* what;
    int mtype;
    void (*edit)(IterativeCall&);
  };
  const Case cases[] = {
      {"kind 1 (full storage)", 1, [](IterativeCall&) {}},
      {"kind 3", 3, [](IterativeCall&) {}},
      {"kind 4 (Hermitian)", 4, [](IterativeCall&) {}},
      {"kind -4 (Hermitian)", -4, [](IterativeCall&) {}},
      {"kind 13", 13, [](IterativeCall&) {}},
      {"phase 44", -2, [](IterativeCall& c) { c.phase = 44; }},
      {"phase 331", -2, [](IterativeCall& c) { c.phase = 331; }},
      {"phase -22 finds no analysis", -2, [](IterativeCall& c) { c.phase = -22; }},
      {"two right-hand sides", -2, [](IterativeCall& c) { c.nrhs = 2; }},
      {"complex system with BiCGSTAB", 6, [](IterativeCall& c) { c.iparm[VANDRIX_IPARM_KRYLOV - 1] = 1; }},
      {"ia(1) is not 1", -2, [](IterativeCall& c) { c.ia = {0, 2, 4, 5}; }},
      {"column out of range", -2, [](IterativeCall& c) { c.ja[1] = 4; }},
      {"entry below the diagonal", -2, [](IterativeCall& c) { c.ja[2] = 1; }},
      {"unsymmetric columns out of order", 11, [](IterativeCall& c) { std::swap(c.ja[0], c.ja[1]); }},
  };
  for (const Case& k : cases) {
    for (int msglvl : {0, 1}) {
      IterativeCall c = tridiagonal(k.mtype);
      c.iparm[VANDRIX_IPARM_ITERATIVE - 1] = 1;  // also for the kinds vandrixinit does not send there
      k.edit(c);
      c.msglvl = msglvl;
      const Snapshot before(c);
      vdx::test::capture_fd(1, [&] { c.run(); });
      EXPECT_EQ(c.error, VANDRIX_ERROR_INPUT) << k.what;
      EXPECT_TRUE(Snapshot(c) == before) << k.what << ": an input changed";
    }
  }
}

TEST(IterativeBridge, PhaseZeroAndAReleaseOfNothingSucceedWithoutChanges) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  for (int phase : {0, -1}) {
    IterativeCall c = tridiagonal(-2);
    c.phase = phase;
    const Snapshot before(c);
    EXPECT_EQ(c.run(), 0) << "phase " << phase;
    EXPECT_TRUE(Snapshot(c) == before) << "phase " << phase;
  }
}

// The default preconditioner of vandrix for kinds -2 and 6 (multilevel incomplete LDL^T with
// SQMR): phase 13 solves, and so do phases 11 and 22 followed by 33; the real kind's inertia
// reaches iparm(22) and iparm(23).
TEST(IterativeBridge, DefaultPreconditionersSolve) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  for (int mtype : {-2, 6}) {
    for (const std::vector<int>& phases : {std::vector<int>{13}, std::vector<int>{11, 22, 33}}) {
      for (int msglvl : {0, 1}) {
        IterativeCall c = tridiagonal(mtype);
        ASSERT_EQ(c.iparm[VANDRIX_IPARM_ITERATIVE - 1], 1) << "vandrixinit chooses the iterative path";
        c.msglvl = msglvl;
        for (int phase : phases) {
          c.phase = phase;
          vdx::test::capture_fd(1, [&] { c.run(); });
          EXPECT_EQ(c.error, 0) << mtype << " phase " << phase;
        }
        if (mtype == -2) {
          EXPECT_EQ(c.iparm[21] + c.iparm[22], c.n);
        }
        EXPECT_LE(c.dparm[VANDRIX_DPARM_RESIDUAL - 1], c.dparm[1]) << mtype;
        c.phase = -1;
        c.run();
      }
    }
  }
}

// iparm(42) = 2 runs GMRES with the record's restart length (the log names it); where no method
// runs (phase -1) the call goes through.
TEST(IterativeBridge, IparmFortyTwoTwoRunsGmres) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  for (int mtype : {-2, 11}) {
    IterativeCall c = tridiagonal(mtype);
    c.iparm[VANDRIX_IPARM_KRYLOV - 1] = 2;
    c.phase = 33;
    c.msglvl = 1;
    std::filesystem::remove("vandrix-ml.out");
    vdx::test::capture_fd(1, [&] { c.run(); });
    EXPECT_EQ(c.error, 0) << mtype;
    std::ifstream in("vandrix-ml.out");
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("[GMRES (100) solving...]"), std::string::npos) << mtype;
    // The solution of the 3 x 3 system with b = (1, 1, 1): x = (1.5, 2, 1.5).
    EXPECT_NEAR(c.x[0], 1.5, 1e-6) << mtype;
    EXPECT_NEAR(c.x[1], 2.0, 1e-6) << mtype;
    EXPECT_NEAR(c.x[2], 1.5, 1e-6) << mtype;
    c.phase = -1;
    EXPECT_EQ(c.run(), 0) << mtype;
  }
}

// A host that leaves dparm at zero (vandrixinit with the direct solver, then iparm(32) = 1)
// has no step limit and no tolerance: phase 33 answers -1 and changes nothing, where it used
// to return 0 after no step. The same for every step limit below 1 or NaN and every tolerance
// that is not a positive number; kind 2, which vandrixinit never gives the path's starting
// values, solves once the host sets them.
TEST(IterativeBridge, StepLimitsAndTolerancesThatCannotBeMetAreRefused) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int mtype : {-2, 2, 11}) {
    IterativeCall c = tridiagonal(mtype);
    int solver = 0, err = 0;
    vandrixinit(c.pt, &c.mtype, &solver, c.iparm, c.dparm, &err);
    std::fill(std::begin(c.dparm), std::end(c.dparm), 0.0);
    c.iparm[VANDRIX_IPARM_ITERATIVE - 1] = 1;
    c.phase = 33;
    Snapshot before(c);
    vdx::test::capture_fd(1, [&] { c.run(); });
    EXPECT_EQ(c.error, VANDRIX_ERROR_INPUT) << "dparm left at zero, kind " << mtype;
    EXPECT_TRUE(Snapshot(c) == before) << mtype;

    struct Case {
      double max_iter, tol;
    };
    const Case bad[] = {{0, 1e-8}, {-3, 1e-8}, {0.5, 1e-8}, {nan, 1e-8}, {300, 0}, {300, -1e-6}, {300, nan}};
    for (const Case& k : bad) {
      for (int phase : {13, 33}) {
        c.dparm[VANDRIX_DPARM_MAX_ITER - 1] = k.max_iter;
        c.dparm[VANDRIX_DPARM_TOLERANCE - 1] = k.tol;
        c.phase = phase;
        const Snapshot snap(c);
        vdx::test::capture_fd(1, [&] { c.run(); });
        EXPECT_EQ(c.error, VANDRIX_ERROR_INPUT) << mtype << ": " << k.max_iter << ", " << k.tol;
        EXPECT_TRUE(Snapshot(c) == snap) << mtype;
      }
    }
    c.dparm[VANDRIX_DPARM_MAX_ITER - 1] = 300;
    c.dparm[VANDRIX_DPARM_TOLERANCE - 1] = 1e-10;
    c.phase = 33;
    vdx::test::capture_fd(1, [&] { c.run(); });
    EXPECT_EQ(c.error, 0) << mtype;
    EXPECT_LE(c.dparm[VANDRIX_DPARM_RESIDUAL - 1], 1e-10) << mtype;
  }
}

// A tolerance the run cannot reach in double precision is reported as such: -100, with the
// returned x's true relative residual in dparm(34).
TEST(IterativeBridge, ARunAboveItsToleranceIsNotASuccess) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  const vdx::test::CsrMatrix m = vdx::test::convection_diffusion_2d(15, 15, 1.0);
  IterativeCall c(11, m.ia, m.ja, m.values);
  c.phase = -1;
  ASSERT_EQ(c.run(), 0);
  c.dparm[VANDRIX_DPARM_MAX_ITER - 1] = 300;
  c.dparm[VANDRIX_DPARM_TOLERANCE - 1] = 1e-20;
  c.phase = 33;
  std::vector<double> b0(c.b.begin(), c.b.begin() + c.n);
  vdx::test::capture_fd(1, [&] { c.run(); });
  EXPECT_EQ(c.error, -100);
  std::vector<double> y(b0.size());
  double normb = 0, normr = 0;
  vandrix_residual(&c.mtype, &c.n, c.a.data(), c.ia.data(), c.ja.data(), b0.data(), c.x.data(), y.data(), &normb,
                   &normr);
  EXPECT_NEAR(c.dparm[VANDRIX_DPARM_RESIDUAL - 1], normr / normb, 1e-12);
  EXPECT_GT(c.dparm[VANDRIX_DPARM_RESIDUAL - 1], 1e-20);
  EXPECT_LT(c.dparm[VANDRIX_DPARM_RESIDUAL - 1], 1e-8) << "x is the best iterate";
}

// The library-wide morkPars after a call shows how iparm and dparm were read.
TEST(IterativeBridge, MorkParsMapsIparmAndDparm) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  struct Case {
    int mtype, krylov;
    double max_iter, drop, schur_drop, fill;
    int want_method, want_precon, want_max_iter;
    double want_schur_drop, want_fill;
  };
  const Case cases[] = {
      {-2, 0, 300.9, 0.01, 0.005, 10.7, 5, 5, 300, 0.005, 10.0},
      {-2, 0, 300.0, 0.01, 0.05, 4.0, 5, 5, 300, 0.01, 4.0},
      {6, 0, 50.0, 0.02, 0.05, 2.2, 5, 5, 50, 0.02, 2.0},
      {11, 0, 300.0, 0.01, 0.005, 10.7, 1, 9, 300, 0.005, 10.0},
      {11, 7, 300.0, 0.01, 0.005, 10.7, 1, 9, 300, 0.005, 10.0},
      {-2, 1, 300.0, 0.01, 0.005, 10.7, 1, 5, 300, 0.005, 10.0},
      {-2, 2, 300.0, 0.01, 0.005, 10.7, 2, 5, 300, 0.005, 10.0},
      {-2, 7, 300.0, 0.01, 0.005, 10.7, 5, 5, 300, 0.005, 10.0},
  };
  for (const Case& k : cases) {
    IterativeCall c = tridiagonal(k.mtype);
    c.phase = 11;
    c.msglvl = 0;
    c.iparm[VANDRIX_IPARM_KRYLOV - 1] = k.krylov;
    c.dparm[VANDRIX_DPARM_MAX_ITER - 1] = k.max_iter;
    c.dparm[VANDRIX_DPARM_DROP - 1] = k.drop;
    c.dparm[VANDRIX_DPARM_SCHUR_DROP - 1] = k.schur_drop;
    c.dparm[VANDRIX_DPARM_FILL - 1] = k.fill;
    c.dparm[VANDRIX_DPARM_MIN_LEVEL - 1] = 5000.5;
    c.dparm[VANDRIX_DPARM_MAX_LEVELS - 1] = 10.9;
    c.dparm[VANDRIX_DPARM_KAPPA - 1] = 500;
    c.dparm[VANDRIX_DPARM_NON_IMPROVEMENT - 1] = 25.5;
    c.dparm[VANDRIX_DPARM_TOLERANCE - 1] = 1e-9;
    c.run();
    const std::string at = "kind " + std::to_string(k.mtype) + " iparm(42) " + std::to_string(k.krylov);
    EXPECT_EQ(morkPars.method, k.want_method) << at;
    EXPECT_EQ(morkPars.precon_type, k.want_precon) << at;
    EXPECT_EQ(morkPars.max_iter, k.want_max_iter) << at;
    EXPECT_EQ(morkPars.schur_drop, k.want_schur_drop) << at;
    EXPECT_EQ(morkPars.fill, k.want_fill) << at;
    EXPECT_EQ(morkPars.drop, k.drop) << at;
    EXPECT_EQ(morkPars.min_level_size, 5000) << at;
    EXPECT_EQ(morkPars.max_levels, 10) << at;
    EXPECT_EQ(morkPars.kappa, 500.0) << at;
    EXPECT_EQ(morkPars.max_iters_no_improvement, 25) << at;
    EXPECT_EQ(morkPars.tolerance, 1e-9) << at;
    EXPECT_EQ(morkPars.verbosity, 0) << at;
    EXPECT_EQ(morkPars.restart, 100) << at;  // from InitMorkPars
    EXPECT_EQ(morkPars.stop_criterion, 0) << at;
    EXPECT_EQ(morkPars.iparm, c.iparm) << at;
    EXPECT_EQ(morkPars.dparm, c.dparm) << at;
  }
  // Out-of-range and NaN counts saturate instead of overflowing.
  IterativeCall c = tridiagonal(-2);
  c.phase = 11;
  c.dparm[VANDRIX_DPARM_MAX_ITER - 1] = 1e300;
  c.dparm[VANDRIX_DPARM_NON_IMPROVEMENT - 1] = std::nan("");
  c.run();
  EXPECT_EQ(morkPars.max_iter, 2147483647);
  EXPECT_EQ(morkPars.max_iters_no_improvement, 0);
}

// The solution dump belongs to the direct path; the matrix dumps come first in every call.
TEST(IterativeBridge, NoSolutionDumpOnTheIterativePath) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  setenv("VANDRIX_WRITE_SOL", "1", 1);
  IterativeCall c = tridiagonal(-2);
  c.phase = 13;
  c.run();
  unsetenv("VANDRIX_WRITE_SOL");
  for (const auto& entry : std::filesystem::directory_iterator(cwd.path()))
    EXPECT_EQ(entry.path().filename().string().find("sol"), std::string::npos) << entry.path();
}

// A system solved through the iterative path with the Krylov method of iparm(42).
struct SolveCase {
  const char* what;
  int mtype;
  vdx::test::CsrMatrix m;
  int krylov;  // iparm(42)
};

// A call on the case's system after a release (phase -1): nothing is built.
IterativeCall released_call(const SolveCase& k) {
  IterativeCall c(k.mtype, k.m.ia, k.m.ja, k.m.values);
  c.iparm[VANDRIX_IPARM_KRYLOV - 1] = k.krylov;
  c.phase = -1;
  EXPECT_EQ(c.run(), 0) << k.what;
  return c;
}

// Phase 33 builds nothing, so it runs the kind's method with the current preconditioner (none
// here) even while the default preconditioners are not available: the results reach iparm
// and dparm as the iterative path gives them, the same at every message level, and a run
// that does not converge says so with how far it came.
TEST(IterativeBridge, PhaseThirtyThreeSolvesAndWritesItsResults) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  vdx::test::under_watchdog(120, "iterative bridge phase 33", [&] {
    using vdx::test::Storage;
    const SolveCase cases[] = {
        {"kind -2, SQMR", -2, vdx::test::laplacian_2d(15, 15, Storage::upper), 0},
        {"kind 6, SQMR", 6, vdx::test::complex_shifted_laplacian_2d(15, 15, {0.1, 0.5}, Storage::upper), 0},
        {"kind 11, BiCGSTAB", 11, vdx::test::convection_diffusion_2d(15, 15, 1.0), 0},
        {"kind -2, GMRES", -2, vdx::test::laplacian_2d(15, 15, Storage::upper), 2},
        {"kind 11, GMRES", 11, vdx::test::convection_diffusion_2d(15, 15, 1.0), 2},
    };
    for (const SolveCase& k : cases) {
      std::vector<std::vector<double>> xs, dparms;
      for (int msglvl : {0, 1}) {
        IterativeCall c = released_call(k);
        c.phase = 33;
        c.msglvl = msglvl;
        const int width = k.mtype == 6 ? 2 : 1;
        for (std::size_t i = 0; i < c.b.size(); ++i) c.b[i] = std::sin(0.37 * static_cast<double>(i) + 0.1);
        std::fill(c.x.begin(), c.x.end(), 0.0);
        const Snapshot before(c);
        const std::vector<double> b0(c.b.begin(), c.b.begin() + c.n * width);
        vdx::test::capture_fd(1, [&] { c.run(); });
        ASSERT_EQ(c.error, 0) << k.what;
        // Only x, dparm(34) and dparm(35) changed.
        Snapshot after(c);
        EXPECT_TRUE(after.ia == before.ia && after.ja == before.ja && after.a == before.a && after.b == before.b &&
                    after.iparm == before.iparm)
            << k.what;
        const double tol = c.dparm[VANDRIX_DPARM_TOLERANCE - 1];
        const double rel = c.dparm[VANDRIX_DPARM_RESIDUAL - 1], steps = c.dparm[VANDRIX_DPARM_ITERATIONS - 1];
        EXPECT_LT(rel, tol) << k.what;
        EXPECT_EQ(steps, std::floor(steps)) << k.what;
        EXPECT_GE(steps, 1.0) << k.what;
        EXPECT_LE(steps, c.dparm[VANDRIX_DPARM_MAX_ITER - 1]) << k.what;
        for (int i = 0; i < 64; ++i) {
          if (i == VANDRIX_DPARM_RESIDUAL - 1 || i == VANDRIX_DPARM_ITERATIONS - 1) continue;
          EXPECT_EQ(std::memcmp(&c.dparm[i], &before.dparm[i * sizeof(double)], sizeof(double)), 0)
              << k.what << ": dparm(" << i + 1 << ")";
        }
        std::vector<double> y(b0.size());
        double normb = 0, normr = 0;
        vandrix_residual(&c.mtype, &c.n, c.a.data(), c.ia.data(), c.ja.data(), b0.data(), c.x.data(), y.data(), &normb,
                         &normr);
        EXPECT_NEAR(rel, normr / normb, 1e-12) << k.what;
        xs.push_back(c.x);
        dparms.emplace_back(c.dparm, c.dparm + 64);

        // iparm(6) = 1: b receives the solution too.
        c.iparm[5] = 1;
        std::fill(c.x.begin(), c.x.end(), 0.0);
        c.run();
        EXPECT_EQ(c.error, 0) << k.what;
        EXPECT_EQ(std::memcmp(c.b.data(), c.x.data(), b0.size() * sizeof(double)), 0) << k.what;
        c.iparm[5] = 0;

        // Three steps are not enough.
        c.b.assign(b0.begin(), b0.end());
        c.b.resize(c.x.size(), 0.0);
        c.dparm[VANDRIX_DPARM_MAX_ITER - 1] = 3;
        std::fill(c.x.begin(), c.x.end(), 0.0);
        vdx::test::capture_fd(1, [&] { c.run(); });
        EXPECT_LE(c.error, -100) << k.what;
        EXPECT_GT(c.dparm[VANDRIX_DPARM_RESIDUAL - 1], tol) << k.what;
        EXPECT_GE(c.dparm[VANDRIX_DPARM_ITERATIONS - 1], 3.0) << k.what;
        EXPECT_LE(c.dparm[VANDRIX_DPARM_ITERATIONS - 1], 4.0) << k.what;
      }
      EXPECT_TRUE(Snapshot::bytes(xs[0]) == Snapshot::bytes(xs[1])) << k.what << ": x depends on the message level";
      EXPECT_TRUE(Snapshot::bytes(dparms[0]) == Snapshot::bytes(dparms[1])) << k.what;
    }
  });
}

}  // namespace

namespace {

// The lines of a captured output that are not empty.
std::vector<std::string> printed_lines(const std::string& out) {
  std::vector<std::string> lines;
  std::string line;
  for (char ch : out + "\n") {
    if (ch != '\n') {
      line += ch;
      continue;
    }
    if (line.find_first_not_of(" \t") != std::string::npos) lines.push_back(line);
    line.clear();
  }
  return lines;
}

// What a call of the fixture prints on standard output and on standard error.
struct Printed {
  std::string out, err;
};
Printed run_printing(IterativeCall& c) {
  Printed p;
  p.err = vdx::test::capture_fd(2, [&] { p.out = vdx::test::capture_fd(1, [&] { c.run(); }); });
  return p;
}

}  // namespace

// Every refusal of the iterative path prints one line on standard output naming its fault at
// message level 1, and nothing at all at level 0: the faults the direct path's input check
// names (in its words), and those of the path's own.
TEST(IterativeBridge, EveryRefusalPrintsOneLineNamingItsFault) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  struct Case {
    const char* what;
    int mtype;
    void (*edit)(IterativeCall&);
    const char* names;  // a part of the line that names the fault
  };
  const Case cases[] = {
      {"columns out of order", 11, [](IterativeCall& c) { std::swap(c.ja[0], c.ja[1]); }, "not strictly increasing"},
      {"a repeated column", -2, [](IterativeCall& c) { c.ja[1] = 1; }, "not strictly increasing"},
      {"n = 0", -2, [](IterativeCall& c) { c.n = 0; }, "neqns_new 0"},
      {"0-based ia and ja", -2,
       [](IterativeCall& c) {
         c.ia = {0, 2, 4, 5};
         c.ja = {0, 1, 1, 2, 2};
       },
       "ia(1) is not 1"},
      {"a lower triangle", -2,
       [](IterativeCall& c) {
         c.ia = {1, 2, 4, 6};
         c.ja = {1, 1, 2, 2, 3};
       },
       "below the diagonal"},
      {"a column past n", -2, [](IterativeCall& c) { c.ja[1] = 4; }, "outside 1..neqns 3"},
      {"ia decreasing", 11, [](IterativeCall& c) { c.ia[2] = 2; }, "not monotonic"},
      {"a kind the path does not serve", 1, [](IterativeCall&) {}, "matrix_type 1 is not served"},
      {"a phase the path does not serve", -2, [](IterativeCall& c) { c.phase = 44; }, "ido_new 44"},
      {"no right-hand side", -2, [](IterativeCall& c) { c.nrhs = 0; }, "nb_new  0"},
      {"two right-hand sides", -2, [](IterativeCall& c) { c.nrhs = 2; }, "one right-hand side"},
      {"a complex system with BiCGSTAB", 6, [](IterativeCall& c) { c.iparm[VANDRIX_IPARM_KRYLOV - 1] = 1; },
       "SQMR only"},
      {"a step limit of 0", -2, [](IterativeCall& c) { c.dparm[VANDRIX_DPARM_MAX_ITER - 1] = 0; }, "step limit"},
      {"a tolerance of 0", 11, [](IterativeCall& c) { c.dparm[VANDRIX_DPARM_TOLERANCE - 1] = 0; }, "tolerance"},
      {"a NaN in b", -2, [](IterativeCall& c) { c.b[1] = std::numeric_limits<double>::quiet_NaN(); }, "NaN"},
  };
  for (const Case& k : cases) {
    for (int msglvl : {0, 1}) {
      IterativeCall c = tridiagonal(k.mtype);
      c.iparm[VANDRIX_IPARM_ITERATIVE - 1] = 1;
      k.edit(c);
      c.msglvl = msglvl;
      const Printed p = run_printing(c);
      EXPECT_EQ(c.error, VANDRIX_ERROR_INPUT) << k.what;
      EXPECT_EQ(p.err, "") << k.what;
      const std::vector<std::string> lines = printed_lines(p.out);
      if (msglvl == 0) {
        EXPECT_TRUE(lines.empty()) << k.what << ": " << p.out;
        continue;
      }
      ASSERT_EQ(lines.size(), 1u) << k.what << ": " << p.out;
      EXPECT_NE(lines[0].find(k.names), std::string::npos) << k.what << ": " << lines[0];
    }
  }
}

// Every solving phase prints one summary line at message level 1 (kind, preconditioner, method,
// times, steps, the true relative residual, the status in words) and no step lines; level 2
// adds a monitor line per step, numbered from 1.
TEST(IterativeBridge, SolvingPhasesPrintASummaryAndLevelTwoAStepMonitor) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  vdx::test::under_watchdog(120, "iterative bridge summary", [&] {
    using vdx::test::Storage;
    struct Case {
      SolveCase system;
      int phase;           // 13 builds the default preconditioner; 33 after -1 runs with none
      const char* precon;  // as the summary names it
      const char* method;
    };
    const Case cases[] = {
        {{"kind -2, SQMR", -2, vdx::test::laplacian_2d(12, 12, Storage::upper), 0}, 33, "none", "SQMR"},
        {{"kind 11, BiCGSTAB", 11, vdx::test::convection_diffusion_2d(12, 12, 1.0), 0}, 33, "none", "BICGSTAB"},
        {{"kind -2, GMRES", -2, vdx::test::laplacian_2d(12, 12, Storage::upper), 2}, 33, "none", "GMRES"},
        {{"kind 11, ILUC and BiCGSTAB", 11, vdx::test::convection_diffusion_2d(12, 12, 1.0), 0},
         13,
         "ILUC",
         "BICGSTAB"},
        {{"kind -2, MILDLT and SQMR", -2, vdx::test::laplacian_2d(12, 12, Storage::upper), 0}, 13, "MILDLT", "SQMR"},
    };
    for (const Case& k : cases) {
      const char* what = k.system.what;
      for (int msglvl : {1, 2}) {
        IterativeCall c = released_call(k.system);
        c.phase = k.phase;
        c.msglvl = msglvl;
        const Printed p = run_printing(c);
        ASSERT_EQ(c.error, 0) << what;
        EXPECT_EQ(p.err, "") << what;
        const int steps = static_cast<int>(c.dparm[VANDRIX_DPARM_ITERATIONS - 1]);
        std::vector<std::string> summaries;
        int monitored = 0;
        for (const std::string& line : printed_lines(p.out)) {
          if (line.rfind("[VANDRIX] iterative solve:", 0) == 0) summaries.push_back(line);
          const std::string step = std::string("[VANDRIX] ") + k.method + " step " + std::to_string(monitored + 1) +
                                   ": relative residual estimate ";
          if (line.rfind(step, 0) == 0) ++monitored;
        }
        ASSERT_EQ(summaries.size(), 1u) << what << ":\n" << p.out;
        const std::string& s = summaries[0];
        for (const std::string& field :
             {"kind " + std::to_string(k.system.mtype) + ",", std::string("preconditioner ") + k.precon + ",",
              std::string("method ") + k.method + ",", std::string(" s, solve "),
              " s, steps " + std::to_string(steps) + ",", std::string("status 0 (converged)")})
          EXPECT_NE(s.find(field), std::string::npos) << what << ": no \"" << field << "\" in " << s;
        const std::size_t at = s.find("relative residual ");
        ASSERT_NE(at, std::string::npos) << s;
        const double printed = std::stod(s.substr(at + 18));
        EXPECT_NEAR(printed, c.dparm[VANDRIX_DPARM_RESIDUAL - 1], 1e-3 * c.dparm[VANDRIX_DPARM_RESIDUAL - 1] + 1e-300)
            << what;
        if (msglvl == 1)
          EXPECT_EQ(monitored, 0) << what;
        else
          EXPECT_EQ(monitored, steps) << what;
      }
    }
  });
}
