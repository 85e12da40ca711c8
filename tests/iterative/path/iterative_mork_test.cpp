// The iterative path's parameter records and the checks of IterativeMorkScalar as a host
// calls it directly.
#include "iterative/path/iterative_mork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "iterative/krylov_fixture.h"
#include "iterative/krylov/solver.h"
#include "iterative/path/codes.h"
#include "iterative/path/mork_pars.h"
#include "iterative/runtime/mork_runtime.h"
#include "iterative/runtime/perm.h"
#include "iterative/precon/precon.h"
#include "iterative/precon/preconditioners.h"
#include "support/alloc_injection.h"
#include "support/temp_cwd.h"
#include "support/test_support.h"
#include "support/watchdog.h"

namespace {

// Appends the bytes of an array to a snapshot that bitwise comparisons read.
void append_bytes(std::vector<unsigned char>& s, const void* p, std::size_t bytes) {
  const auto* c = static_cast<const unsigned char*>(p);
  s.insert(s.end(), c, c + bytes);
}

TEST(MorkPars, InitWritesTheDefaultsOfEitherFlag) {
  MorkPars p;
  std::memset(&p, 0x5a, sizeof p);
  EXPECT_EQ(InitMorkPars(0, &p), 1);
  EXPECT_EQ(p.method, 5);
  EXPECT_EQ(p.max_iter, 190);
  EXPECT_EQ(p.max_iters_no_improvement, 25);
  EXPECT_EQ(p.restart, 100);
  EXPECT_EQ(p.tolerance, 1e-6);
  EXPECT_EQ(p.stop_criterion, 0);
  EXPECT_EQ(p.reserved_1, 0);
  EXPECT_EQ(p.reserved_2, 0);
  EXPECT_EQ(p.precon_type, 5);
  EXPECT_EQ(p.drop, 0.01);
  EXPECT_EQ(p.condest_strategy, 3);
  EXPECT_EQ(p.bk_2x2_mode, 1.0);
  EXPECT_EQ(p.kappa, 50.0);
  EXPECT_EQ(p.max_levels, 10);
  EXPECT_EQ(p.min_level_size, 5000);
  EXPECT_EQ(p.fill, 4.0);
  EXPECT_EQ(p.schur_drop, 0.01);
  EXPECT_EQ(p.pivot_1x1, 1e-8);
  EXPECT_EQ(p.pivot_2x2, 0.616);
  EXPECT_EQ(p.fill_max_mode, 0);
  EXPECT_EQ(p.verbosity, 2);
  EXPECT_EQ(p.perm, nullptr);
  EXPECT_EQ(p.work, nullptr);

  // A nonzero flag: tighter tolerance, no dropping, code 4; the estimate strategy is kept.
  p.condest_strategy = 7;
  EXPECT_EQ(InitMorkPars(2, &p), 1);
  EXPECT_EQ(p.tolerance, 1e-11);
  EXPECT_EQ(p.drop, 0.0);
  EXPECT_EQ(p.schur_drop, 0.0);
  EXPECT_EQ(p.precon_type, 4);
  EXPECT_EQ(p.condest_strategy, 7);
  EXPECT_EQ(p.method, 5);
  EXPECT_EQ(p.fill, 4.0);
}

TEST(MorkPars, SetStoresItsArgumentsAndFreeReleasesWhatTheRecordOwns) {
  MorkPars p;
  InitMorkPars(0, &p);
  EXPECT_EQ(SetMorkPars(&p, 1, 77, 9, 30, 1e-9, 2, 4, 5, 1, 0.25, 6, 0, 1), 1);
  EXPECT_EQ(p.method, 1);
  EXPECT_EQ(p.max_iter, 77);
  EXPECT_EQ(p.max_iters_no_improvement, 9);
  EXPECT_EQ(p.restart, 30);
  EXPECT_EQ(p.tolerance, 1e-9);
  EXPECT_EQ(p.stop_criterion, 2);
  EXPECT_EQ(p.reserved_1, 4);
  EXPECT_EQ(p.reserved_2, 5);
  EXPECT_EQ(p.precon_type, 1);
  EXPECT_EQ(p.drop, 0.25);
  EXPECT_EQ(p.fill, 6.0);
  EXPECT_EQ(p.fill_max_mode, 0);
  EXPECT_EQ(p.verbosity, 1);
  EXPECT_EQ(p.kappa, 50.0);  // untouched
  // The record's own permutation and buffer go back (the sanitized build sees a leak).
  p.perm = perm_new(4);
  p.work = _mork_malloc(16, 1);
  EXPECT_EQ(FreeMorkPars(&p), 1);
  EXPECT_EQ(p.perm, nullptr);
  EXPECT_EQ(p.work, nullptr);
  EXPECT_EQ(FreeMorkPars(&p), 1);  // nothing left: nothing happens
}

// The arguments of one direct call of the entry, with the outputs held here (the -7s show what
// the call wrote).
struct EntryArguments {
  MorkPars pars{};
  MorkInfo info{};
  int n, mtype, is_complex, phase = 13, solution_over_b = 0;
  std::vector<int> ia, ja;
  std::vector<double> a, b, x;
  int expected_neg = 0, n_perturbed = -7, n_pos = -7, n_neg = -7, factor_nnz = -7, iterations = -7;
  double log_det = -7, rel_residual = -7;

  int run() {
    return IterativeMorkScalar(3, &pars, n, is_complex, mtype, ia.data(), ja.data(), a.data(), b.data(), phase,
                               solution_over_b, x.data(), &info, &expected_neg, &n_perturbed, &n_pos, &n_neg, &log_det,
                               &factor_nnz, &rel_residual, &iterations);
  }
  // The caller's matrix, as bytes.
  std::vector<unsigned char> matrix() const {
    std::vector<unsigned char> s;
    auto put = [&](const void* p, std::size_t bytes) { append_bytes(s, p, bytes); };
    put(ia.data(), ia.size() * sizeof(int));
    put(ja.data(), ja.size() * sizeof(int));
    put(a.data(), a.size() * sizeof(double));
    return s;
  }
};

// One direct call on a 3 x 3 tridiagonal system.
struct DirectCall : EntryArguments {
  explicit DirectCall(int mtype_) {
    mtype = mtype_;
    InitMorkPars(0, &pars);
    pars.precon_type = 0;
    pars.verbosity = 0;
    is_complex = mtype == 6 || mtype == 3 || mtype == 4 || mtype == -4 || mtype == 13 ? 1 : 0;
    const bool upper = mtype == -2 || mtype == 2 || mtype == 6 || mtype == 4 || mtype == -4;
    if (upper) {
      ia = {1, 3, 5, 6};
      ja = {1, 2, 2, 3, 3};
      a = {2, -1, 2, -1, 2};
    } else {
      ia = {1, 3, 6, 8};
      ja = {1, 2, 1, 2, 3, 2, 3};
      a = {2, -1, -1, 2, -1, -1, 2};
    }
    if (is_complex) {
      std::vector<double> c;
      for (double v : a) c.insert(c.end(), {v, 0.5});
      a = c;
    }
    n = static_cast<int>(ia.size()) - 1;
    b.assign(static_cast<std::size_t>(n * (1 + is_complex)), 1.0);
    x.assign(b.size(), 0.25);
  }
  // Everything the call may write, as bytes.
  std::vector<unsigned char> state() const {
    std::vector<unsigned char> s = matrix();
    auto put = [&](const void* p, std::size_t bytes) { append_bytes(s, p, bytes); };
    put(b.data(), b.size() * sizeof(double));
    put(x.data(), x.size() * sizeof(double));
    put(&info, sizeof info);
    for (const int* v : {&expected_neg, &n_perturbed, &n_pos, &n_neg, &factor_nnz, &iterations}) put(v, sizeof *v);
    put(&log_det, sizeof log_det);
    put(&rel_residual, sizeof rel_residual);
    return s;
  }
};

TEST(IterativeMorkScalar, RefusedCallsReturnMinusOneAndChangeNothing) {
  const vdx::test::TemporaryWorkingDirectory cwd;  // the log
  struct Case {
    const char* what;
    int mtype;
    void (*edit)(DirectCall&);
  };
  const Case cases[] = {
      {"kind 1", 1, [](DirectCall&) {}},
      {"kind 3", 3, [](DirectCall&) {}},
      {"kind 4", 4, [](DirectCall&) {}},
      {"kind -4", -4, [](DirectCall&) {}},
      {"kind 13", 13, [](DirectCall&) {}},
      {"kind 6 passed as real", 6, [](DirectCall& c) { c.is_complex = 0; }},
      {"phase 44", -2, [](DirectCall& c) { c.phase = 44; }},
      {"phase 331", -2, [](DirectCall& c) { c.phase = 331; }},
      {"phase 0", -2, [](DirectCall& c) { c.phase = 0; }},
      {"complex system with BiCGSTAB", 6, [](DirectCall& c) { c.pars.method = 1; }},
      {"ia(1) is not 1", -2,
       [](DirectCall& c) {
         c.ia = {0, 2, 4, 5};
       }},
      {"column out of range", -2, [](DirectCall& c) { c.ja[1] = 4; }},
      {"entry below the diagonal", -2, [](DirectCall& c) { c.ja[2] = 1; }},
      {"n of 0", -2, [](DirectCall& c) { c.n = 0; }},
      {"criterion 3", -2,
       [](DirectCall& c) { SetMorkPars(&c.pars, 5, 190, 25, 100, 1e-6, 3, 0, 0, 0, 0.01, 4, 0, 0); }},
      {"fill_max_mode 1", -2,
       [](DirectCall& c) { SetMorkPars(&c.pars, 5, 190, 25, 100, 1e-6, 0, 0, 0, 0, 0.01, 4, 1, 0); }},
      {"preconditioner code 4", -2,
       [](DirectCall& c) { SetMorkPars(&c.pars, 5, 190, 25, 100, 1e-6, 0, 0, 0, 4, 0.01, 4, 0, 0); }},
      {"method code 7", -2,
       [](DirectCall& c) { SetMorkPars(&c.pars, 7, 190, 25, 100, 1e-6, 0, 0, 0, 0, 0.01, 4, 0, 0); }},
      {"solution_over_b 2", -2, [](DirectCall& c) { c.solution_over_b = 2; }},
  };
  for (const Case& k : cases) {
    for (int verbosity : {0, 1}) {
      DirectCall c(k.mtype);
      k.edit(c);
      c.pars.verbosity = verbosity;
      const std::vector<unsigned char> before = c.state();
      int status = 0;
      vdx::test::capture_fd(1, [&] { status = c.run(); });
      EXPECT_EQ(status, -1) << k.what;
      EXPECT_TRUE(c.state() == before) << k.what << ": something changed";
    }
  }
  // The log level of the caller comes back after every call.
  mork_debug_set_level(1);
  DirectCall c(-2);
  c.phase = 44;
  c.pars.verbosity = 1;
  vdx::test::capture_fd(1, [&] { c.run(); });
  EXPECT_EQ(mork_debug_get_level(), 1);
}

// Codes the path's table does not hold are refused on every phase, phase 33 included; codes it
// holds as not available are refused where they would be built or run, and nothing changes.
TEST(IterativeMorkScalar, CodesTheTableDoesNotHoldOrHoldsAsUnavailableAreRefused) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  struct Case {
    const char* what;
    int precon, method, phase, expected;
  };
  const Case cases[] = {
      {"unknown preconditioner 4, phase 33", 4, 5, 33, -1},
      {"unknown preconditioner 12, phase 33", 12, 5, 33, -1},
      {"unknown preconditioner -1, phase 11", -1, 5, 11, -1},
      {"unknown preconditioner 7, phase 22", 7, 5, 22, -1},
      {"MILDLT at phase 33 builds nothing: runs", 5, 5, 33, 0},
      {"GMRES-DR, phase 13", 0, 3, 13, 0},
      {"PCG, phase 33", 0, 0, 33, 0},
      {"unknown method 6, phase 33", 0, 6, 33, -1},
      {"unknown method 6, phase 11, DIAG not built", 1, 6, 11, -1},
      {"unknown method -1, phase 12, DIAG not built", 1, -1, 12, -1},
      {"unknown method 7, phase 13, DIAG not built", 1, 7, 13, -1},
      {"unknown method 6, phase 22, DIAG not built", 1, 6, 22, -1},
      {"unknown method 99, phase 23, DIAG not built", 1, 99, 23, -1},
      {"a known method is not run on phase 11", 0, 3, 11, 0},
      {"DIAG with SQMR, phase 13", 1, 5, 13, 0},
  };
  for (const Case& k : cases) {
    DirectCall release(-2);
    release.phase = -1;
    ASSERT_EQ(release.run(), 0);
    DirectCall c(-2);
    c.pars.precon_type = k.precon;
    c.pars.method = k.method;
    c.phase = k.phase;
    const std::vector<unsigned char> before = c.state();
    EXPECT_EQ(c.run(), k.expected) << k.what;
    if (k.expected != 0) {
      EXPECT_TRUE(c.state() == before) << k.what << ": something changed";
      EXPECT_EQ(vdx::mork::current_preconditioner(), nullptr) << k.what;
    }
  }
  DirectCall release(-2);
  release.phase = -1;
  release.run();
}

// Every code row of the path's table names a row of the kind table or of the method table
// (ILDLT_PM, which has no row in the kind table, excepted), and the rows agree on what exists.
TEST(IterativeMorkScalar, TheCodeTableNamesRowsOfTheKindAndMethodTables) {
  int precon_rows = 0;
  for (int code = -5; code < 40; ++code) {
    const vdx::mork::path::PreconCode* row = vdx::mork::path::find_precon(code);
    if (!row) continue;
    ++precon_rows;
    if (row->builds_nothing) continue;
    ASSERT_NE(row->kind, nullptr) << code;
    const vdx::mork::KindRow* kind = vdx::mork::find_kind(row->kind);
    if (std::string(row->kind) == "ILDLT_PM") {
      EXPECT_EQ(kind, nullptr);
      continue;
    }
    ASSERT_NE(kind, nullptr) << row->kind;
    if (row->available()) {
      EXPECT_TRUE(kind->available()) << row->kind;
      EXPECT_TRUE(!row->serves_complex || kind->serves(true)) << row->kind;
      // The row says what the kind's record has: a transposed solve or none.
      precon* made = precon_new_by_name(row->kind);
      ASSERT_NE(made, nullptr) << row->kind;
      EXPECT_EQ(made->apply_trans != nullptr, row->transposed_solve) << row->kind;
      precon_free(made, -1);
    }
  }
  EXPECT_EQ(precon_rows, 9);  // 0, 1, 2, 3, 5, 6, 8, 9, 11
  int method_rows = 0;
  for (int code = -5; code < 40; ++code) {
    const vdx::mork::path::MethodCode* row = vdx::mork::path::find_method(code);
    if (!row) continue;
    ++method_rows;
    bool named = false;
    for (const solver_method_row& m : methods) named = named || std::string(m.name) == row->method;
    EXPECT_TRUE(named) << row->method;
  }
  EXPECT_EQ(method_rows, 6);  // 0 PCG ... 5 SQMR
  for (int phase : {-1, 11, 12, 13, 22, 23, 33}) EXPECT_NE(vdx::mork::path::find_phase(phase), nullptr) << phase;
  for (int phase : {0, 1, 21, 31, 32, 44, -22}) EXPECT_EQ(vdx::mork::path::find_phase(phase), nullptr) << phase;
  for (int mtype : {-2, 2, 6, 11}) EXPECT_NE(vdx::mork::path::find_kind(mtype), nullptr) << mtype;
  for (int mtype : {1, 3, 4, -4, 13, 0}) EXPECT_EQ(vdx::mork::path::find_kind(mtype), nullptr) << mtype;
}

// A phase 22, 23 or 33 on a matrix of another size or kind than the current build is refused.
TEST(IterativeMorkScalar, LaterPhasesRefuseAnotherMatrixThanTheCurrentBuild) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  DirectCall built(-2);
  built.phase = 11;
  built.pars.precon_type = 1;
  ASSERT_EQ(built.run(), 0);  // DIAG for the 3 x 3 matrix
  const precon* diag = vdx::mork::current_preconditioner();
  ASSERT_NE(diag, nullptr);
  for (int phase : {22, 23, 33}) {
    DirectCall other(11);  // the same n, another kind
    other.phase = phase;
    const std::vector<unsigned char> before = other.state();
    EXPECT_EQ(other.run(), -1) << "kind, phase " << phase;
    EXPECT_TRUE(other.state() == before);
    DirectCall smaller(-2);
    smaller.ia = {1, 3, 4};
    smaller.ja = {1, 2, 2};
    smaller.a = {2, -1, 2};
    smaller.n = 2;
    smaller.phase = phase;
    EXPECT_EQ(smaller.run(), -1) << "n, phase " << phase;
    EXPECT_EQ(vdx::mork::current_preconditioner(), diag) << "the refusals keep the current preconditioner";
  }
  DirectCall release(-2);
  release.phase = -1;
  EXPECT_EQ(release.run(), 0);
  // With nothing built, a phase 22 on another matrix builds for it.
  DirectCall after(11);
  after.phase = 22;
  EXPECT_EQ(after.run(), 0);
  release.run();
}

TEST(IterativeMorkScalar, ReleaseOfNothingAndTheCallersArraysStayAsTheyWere) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  DirectCall c(-2);
  c.phase = -1;
  const std::vector<unsigned char> before = c.state();
  EXPECT_EQ(c.run(), 0);
  EXPECT_TRUE(c.state() == before);
  // A build phase leaves the caller's 1-based arrays as they were and writes no output.
  c.phase = 11;
  EXPECT_EQ(c.run(), 0);
  EXPECT_TRUE(c.state() == before);
  c.phase = -1;
  EXPECT_EQ(c.run(), 0);
  EXPECT_EQ(
      IterativeMorkScalar(3, nullptr, 3, 0, -2, c.ia.data(), c.ja.data(), c.a.data(), c.b.data(), 13, 0, c.x.data(),
                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
      -1);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Solving calls on generated systems.

namespace {

using vdx::test::krylov::System;

enum class Problem { laplacian, complex_laplacian, convection_diffusion };

// The mildly indefinite shifted Laplacian of a g x g grid (a shift of 0.05 leaves 8 of its
// eigenvalues below zero for g = 50), its complex symmetric counterpart, and a
// convection-diffusion matrix with the given wind.
void make(System& s, Problem p, int g, double shift_or_wind) {
  switch (p) {
    case Problem::laplacian:
      vdx::test::krylov::shifted_laplacian(s, g, shift_or_wind, false);
      break;
    case Problem::complex_laplacian:
      vdx::test::krylov::shifted_laplacian(s, g, shift_or_wind, true, 0.02);
      break;
    case Problem::convection_diffusion:
      vdx::test::krylov::convection_diffusion(s, g, shift_or_wind);
      break;
  }
}

std::vector<double> rhs(const System& s, unsigned seed) {
  std::vector<double> b(static_cast<std::size_t>(s.n) * s.width());
  vec* w = s.cpx ? vec_new_from_cpx(s.n, b.data()) : vec_new_from(s.n, b.data());
  vdx::test::krylov::fill_rhs(w, seed);
  _mork_free(w);
  return b;
}

// A direct call of the entry on a generated system, with the caller's 1-based arrays.
struct EntryRun : EntryArguments {
  EntryRun(const System& s, int method, int precon_type, int max_iter, double tol, unsigned seed = 1) {
    n = s.n;
    mtype = s.mtype();
    is_complex = s.cpx ? 1 : 0;
    ia = s.ia1;
    ja = s.ja1;
    a.assign(s.a.begin(), s.a.begin() + static_cast<std::ptrdiff_t>(s.ia1.back() - 1) * s.width());
    b = rhs(s, seed);
    x.assign(b.size(), 0.0);
    InitMorkPars(0, &pars);
    SetMorkPars(&pars, method, max_iter, 25, 100, tol, 0, 0, 0, precon_type, 0.01, 4, 0, 0);
  }
  // ||rhs - A x|| / ||rhs|| of the caller's matrix by the public residual (NaN stays NaN).
  double public_residual(const std::vector<double>& rhs_values) const {
    std::vector<double> y(x.size());
    double normb = -1.0, normr = -1.0;
    int kind = mtype, order = n;
    vandrix_residual(&kind, &order, a.data(), ia.data(), ja.data(), rhs_values.data(), x.data(), y.data(), &normb,
                     &normr);
    if (std::isnan(normr)) return std::numeric_limits<double>::quiet_NaN();
    return normb > 0.0 ? normr / normb : normr;
  }
};

bool same_bits(const std::vector<double>& u, const std::vector<double>& v) {
  return u.size() == v.size() && std::memcmp(u.data(), v.data(), u.size() * sizeof(double)) == 0;
}

// The memory estimate of a solving call in KByte (GMRES with restart length r).
double memory_kb(int method, int n, double r = 100.0) {
  const double base = 32.0 * (n + 3);
  double term = 0.0;
  switch (method) {
    case 0: term = 32.0 * (n + 6); break;
    case 1: term = 72.0 * n + 344.0; break;
    case 2: term = 8.0 * ((n + 3) * (r + 1) + r * (r + 1) + 5.0 * n + 29); break;
    case 4: term = 112.0 * n + 512.0; break;
    default: term = 64.0 * n + 368.0; break;
  }
  return (base + term) / 1024.0;
}

class IterativeSolve : public ::testing::Test {
 protected:
  void TearDown() override {
    // Nothing stays built for the next test.
    MorkPars p;
    InitMorkPars(0, &p);
    p.verbosity = 0;
    IterativeMorkScalar(3, &p, 0, 0, -2, nullptr, nullptr, nullptr, nullptr, -1, 0, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  vdx::test::TemporaryWorkingDirectory cwd_;  // the log of the calls at message level 1
};

// SQMR with DIAG on the indefinite real and complex symmetric Laplacians and BiCGSTAB with
// DIAG on convection-diffusion reach 1e-8; the returned residual is the public one of the
// returned x. Phase 33 solves a new right-hand side with the same preconditioner, also over
// b, and phase -1 releases it. The caller's matrix never changes.
TEST_F(IterativeSolve, DiagPreconditionedMethodsConvergeAndPhase33ReusesThePreconditioner) {
  vdx::test::under_watchdog(240, "iterative entry convergence", [&] {
    struct Case {
      const char* what;
      Problem problem;
      double parameter;
      int method;
    };
    const Case cases[] = {
        {"SQMR, shifted Laplacian", Problem::laplacian, 0.05, 5},
        {"SQMR, complex symmetric shifted Laplacian", Problem::complex_laplacian, 0.05, 5},
        {"BiCGSTAB, convection-diffusion", Problem::convection_diffusion, 1.0, 1},
    };
    for (const Case& k : cases) {
      System s;
      make(s, k.problem, 50, k.parameter);
      EntryRun r(s, k.method, 1, 1500, 1e-8);
      const std::vector<unsigned char> matrix = r.matrix();
      const std::vector<double> b0 = r.b;
      ASSERT_EQ(r.run(), 0) << k.what;
      EXPECT_TRUE(same_bits(r.b, b0)) << k.what << ": b changed";
      EXPECT_LT(r.rel_residual, 1e-8) << k.what;
      EXPECT_NEAR(r.rel_residual, r.public_residual(b0), 1e-12) << k.what;
      EXPECT_GT(r.iterations, 1) << k.what;
      EXPECT_LE(r.iterations, 1500) << k.what;
      EXPECT_EQ(r.info.iterations, r.iterations) << k.what;
      EXPECT_EQ(r.info.rel_residual, r.rel_residual) << k.what;
      EXPECT_DOUBLE_EQ(r.info.memory_kb, memory_kb(k.method, s.n)) << k.what;
      // Only a factorizing kind reports inertia, log-determinant and factor size.
      EXPECT_EQ(r.n_pos, -7);
      EXPECT_EQ(r.factor_nnz, -7);
      EXPECT_EQ(r.log_det, -7.0);
      if (k.method == 1) {
        EXPECT_EQ(r.pars.max_iters_no_improvement, 20000);
      }
      const precon* built = vdx::mork::current_preconditioner();
      ASSERT_NE(built, nullptr);
      EXPECT_STREQ(built->name, "DIAG");

      // A new right-hand side with the preconditioner of phase 13.
      r.phase = 33;
      r.b = rhs(s, 7);
      const std::vector<double> b1 = r.b;
      r.x.assign(r.x.size(), 0.0);
      r.iterations = -7;
      ASSERT_EQ(r.run(), 0) << k.what;
      EXPECT_EQ(vdx::mork::current_preconditioner(), built) << k.what;
      EXPECT_LT(r.rel_residual, 1e-8) << k.what;
      EXPECT_NEAR(r.rel_residual, r.public_residual(b1), 1e-12) << k.what;
      EXPECT_GT(r.iterations, 1) << k.what;
      // The solution over b: both receive it.
      r.solution_over_b = 1;
      r.b = rhs(s, 9);
      const std::vector<double> b2 = r.b;
      r.x.assign(r.x.size(), 0.0);
      ASSERT_EQ(r.run(), 0) << k.what;
      EXPECT_TRUE(same_bits(r.b, r.x)) << k.what;
      EXPECT_NEAR(r.rel_residual, r.public_residual(b2), 1e-12) << k.what;
      EXPECT_LT(r.rel_residual, 1e-8) << k.what;

      r.phase = -1;
      EXPECT_EQ(r.run(), 0);
      EXPECT_EQ(vdx::mork::current_preconditioner(), nullptr);
      EXPECT_TRUE(r.matrix() == matrix) << k.what << ": the caller's matrix changed";
    }
  });
}

// Method codes 0 (PCG), 2 (GMRES) and 4 (QMR) with preconditioner codes 0 and 1 on the
// matrices they fit reach 1e-8 with status 0; the returned residual is the public one of the
// returned x, and the memory estimate holds the method's term.
TEST_F(IterativeSolve, PcgGmresAndQmrConverge) {
  vdx::test::under_watchdog(240, "iterative entry PCG GMRES QMR", [&] {
    struct Case {
      const char* what;
      Problem problem;
      double parameter;
      int method, precon_type, restart;
    };
    const Case cases[] = {
        {"PCG, Laplacian", Problem::laplacian, 0.0, 0, 0, 100},
        {"PCG with DIAG, Laplacian", Problem::laplacian, 0.0, 0, 1, 100},
        {"GMRES, Laplacian", Problem::laplacian, 0.0, 2, 0, 100},
        {"GMRES with DIAG, convection-diffusion", Problem::convection_diffusion, 1.0, 2, 1, 100},
        {"GMRES(30), convection-diffusion", Problem::convection_diffusion, 1.0, 2, 0, 30},
        {"QMR, convection-diffusion", Problem::convection_diffusion, 1.0, 4, 0, 100},
        {"QMR, indefinite Laplacian", Problem::laplacian, 0.05, 4, 0, 100},
    };
    for (const Case& k : cases) {
      System s;
      make(s, k.problem, 30, k.parameter);
      EntryRun r(s, k.method, k.precon_type, 1500, 1e-8);
      r.pars.restart = k.restart;
      const std::vector<double> b0 = r.b;
      ASSERT_EQ(r.run(), 0) << k.what;
      EXPECT_LT(r.rel_residual, 1e-8) << k.what;
      EXPECT_NEAR(r.rel_residual, r.public_residual(b0), 1e-12) << k.what;
      EXPECT_GT(r.iterations, 1) << k.what;
      EXPECT_LE(r.iterations, 1500) << k.what;
      EXPECT_DOUBLE_EQ(r.info.memory_kb, memory_kb(k.method, s.n, k.restart)) << k.what;
      // Phase 33 with the preconditioner of phase 13 and a new right-hand side.
      r.phase = 33;
      r.b = rhs(s, 7);
      const std::vector<double> b1 = r.b;
      r.x.assign(r.x.size(), 0.0);
      ASSERT_EQ(r.run(), 0) << k.what;
      EXPECT_LT(r.public_residual(b1), 1e-8) << k.what;
      r.phase = -1;
      EXPECT_EQ(r.run(), 0);
    }
  });
}

// A restart length below 1 (GMRES, GMRES-DR) and QMR with a preconditioner that has no
// transposed solve (DIAG built now, or kept from an earlier phase) are refused before any
// work: -1, the caller's arrays and the current preconditioner unchanged.
TEST_F(IterativeSolve, RestartBelowOneAndQmrWithoutATransposedSolveAreRefused) {
  System s;
  make(s, Problem::convection_diffusion, 10, 1.0);
  struct Case {
    const char* what;
    int method, precon_type, restart, phase;
    bool diag_built;  // DIAG built by a phase 11 before the call
  };
  const Case cases[] = {
      {"GMRES, restart 0", 2, 0, 0, 13, false},
      {"GMRES, restart -5, phase 33", 2, 0, -5, 33, false},
      {"GMRES-DR, restart 0", 3, 0, 0, 13, false},
      {"QMR with DIAG, phase 13", 4, 1, 100, 13, false},
      {"QMR with DIAG, phase 23", 4, 1, 100, 23, true},
      {"QMR after DIAG, phase 33", 4, 0, 100, 33, true},
      {"QMR keeping DIAG, phase 23", 4, 0, 100, 23, true},
  };
  for (const Case& k : cases) {
    EntryRun r(s, k.method, k.precon_type, 100, 1e-8);
    const precon* before_call = nullptr;
    if (k.diag_built) {
      EntryRun build(s, 1, 1, 100, 1e-8);
      build.phase = 11;
      ASSERT_EQ(build.run(), 0) << k.what;
      before_call = vdx::mork::current_preconditioner();
      ASSERT_NE(before_call, nullptr);
    }
    r.pars.restart = k.restart;
    r.phase = k.phase;
    r.x = rhs(s, 3);
    const std::vector<double> x0 = r.x, b0 = r.b;
    const std::vector<unsigned char> matrix = r.matrix();
    EXPECT_EQ(r.run(), -1) << k.what;
    EXPECT_TRUE(same_bits(r.x, x0)) << k.what;
    EXPECT_TRUE(same_bits(r.b, b0)) << k.what;
    EXPECT_TRUE(r.matrix() == matrix) << k.what;
    EXPECT_EQ(r.iterations, -7) << k.what;
    EXPECT_EQ(vdx::mork::current_preconditioner(), before_call) << k.what;
    EntryRun release(s, 5, 0, 100, 1e-8);
    release.phase = -1;
    EXPECT_EQ(release.run(), 0);
  }
  // The same restart length through GMRES of the method table, and QMR with none, run.
  EntryRun ok(s, 4, 0, 500, 1e-8);
  EXPECT_EQ(ok.run(), 0);
}

// A run the host's termination hook ends met the host's own test: BiCGSTAB and SQMR on the
// path answer 0 with the true residual of x in dparm(34), though the tolerance is not met;
// without the hook the same runs answer -100.
int path_hook_from_two(int, double*, double*, int iter, double, double) { return iter >= 2 ? 1 : 0; }

TEST_F(IterativeSolve, ARunTheTerminationHookEndsAnswersZero) {
  vdx::test::under_watchdog(120, "iterative entry termination hook", [&] {
    struct Case {
      const char* what;
      Problem problem;
      double parameter;
      int method;
    };
    const Case cases[] = {{"BiCGSTAB, DIAG", Problem::convection_diffusion, 1.0, 1},
                          {"SQMR, DIAG", Problem::laplacian, 0.0, 5}};
    for (const Case& k : cases) {
      for (const bool hooked : {true, false}) {
        System s;
        make(s, k.problem, 30, k.parameter);
        EntryRun r(s, k.method, 1, 50, 1e-12);
        const std::vector<double> b0 = r.b;
        SetIpoptCallbackFunction(hooked ? path_hook_from_two : nullptr);
        const int status = r.run();
        SetIpoptCallbackFunction(nullptr);
        const double pub = r.public_residual(b0);
        EXPECT_GT(pub, 1e-12) << k.what;
        EXPECT_NEAR(r.rel_residual, pub, 1e-12 * std::max(1.0, pub)) << k.what;
        if (hooked) {
          EXPECT_EQ(status, 0) << k.what;
          EXPECT_LE(r.iterations, 2) << k.what;
        } else {
          EXPECT_EQ(status, -100) << k.what;
        }
      }
    }
  });
}

// Runs that cannot meet their test say so: SQMR on a strongly unsymmetric matrix with 50
// steps, PCG on an indefinite matrix, each method with 3 steps (GMRES-DR with 30), every method
// on a matrix with a NaN (a NaN matrix under DIAG fails its build, -4). A right-hand side with a
// NaN is refused before the build, below.
TEST_F(IterativeSolve, RunsThatDoNotConvergeNeverReportSuccess) {
  vdx::test::under_watchdog(120, "iterative entry failures", [&] {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
      const char* what;
      Problem problem;
      int grid;
      double parameter;
      int method, precon_type, max_iter;
      int nan_entry;  // -1: none; else the value index made NaN
      bool nan_rhs;
    };
    const Case cases[] = {
        {"SQMR on strong convection", Problem::convection_diffusion, 50, 90.0, 5, 1, 50, -1, false},
        {"BiCGSTAB with 3 steps", Problem::laplacian, 50, 0.0, 1, 0, 3, -1, false},
        {"BiCGSTAB with 3 steps, DIAG", Problem::laplacian, 50, 0.0, 1, 1, 3, -1, false},
        {"SQMR, NaN entry", Problem::laplacian, 10, 0.0, 5, 0, 200, 3, false},
        {"SQMR, NaN entry, DIAG", Problem::laplacian, 10, 0.0, 5, 1, 200, 3, false},
        {"SQMR, NaN diagonal, DIAG", Problem::laplacian, 10, 0.0, 5, 1, 200, 0, false},
        {"complex SQMR, NaN entry, DIAG", Problem::complex_laplacian, 10, 0.0, 5, 1, 200, 3, false},
        {"BiCGSTAB, NaN entry", Problem::convection_diffusion, 10, 1.0, 1, 0, 200, 3, false},
        {"BiCGSTAB, NaN entry, DIAG", Problem::convection_diffusion, 10, 1.0, 1, 1, 200, 3, false},
        {"PCG on the indefinite Laplacian", Problem::laplacian, 50, 0.05, 0, 0, 1500, -1, false},
        {"PCG with 3 steps, DIAG", Problem::laplacian, 50, 0.0, 0, 1, 3, -1, false},
        {"GMRES with 3 steps", Problem::convection_diffusion, 50, 1.0, 2, 0, 3, -1, false},
        {"QMR with 3 steps", Problem::convection_diffusion, 50, 1.0, 4, 0, 3, -1, false},
        {"PCG, NaN entry", Problem::laplacian, 10, 0.0, 0, 1, 200, 3, false},
        {"GMRES, NaN entry", Problem::convection_diffusion, 10, 1.0, 2, 1, 200, 3, false},
        {"QMR, NaN entry", Problem::convection_diffusion, 10, 1.0, 4, 0, 200, 3, false},
        {"GMRES-DR with 30 steps, DIAG", Problem::laplacian, 50, 0.0, 3, 1, 30, -1, false},
        {"GMRES-DR, NaN entry, DIAG (restarts on NaN)", Problem::laplacian, 10, 0.0, 3, 1, 200, 3, false},
    };
    for (const Case& k : cases) {
      System s;
      make(s, k.problem, k.grid, k.parameter);
      EntryRun r(s, k.method, k.precon_type, k.max_iter, 1e-8);
      if (k.nan_entry >= 0) r.a[static_cast<std::size_t>(k.nan_entry) * s.width()] = nan;
      if (k.nan_rhs) r.b[5] = nan;
      const std::vector<double> b0 = r.b;
      const int status = r.run();
      EXPECT_NE(status, 0) << k.what;
      // A NaN in the matrix under a preconditioner: its set-up refuses the matrix, so the
      // build fails before any method runs.
      if (k.nan_entry >= 0 && k.precon_type != 0) {
        EXPECT_EQ(status, -4) << k.what;
        EXPECT_EQ(r.iterations, -7) << k.what;
        continue;
      }
      EXPECT_LE(status, -100) << k.what;
      EXPECT_GE(r.iterations, 0) << k.what;
      EXPECT_TRUE(std::isnan(r.rel_residual) || r.rel_residual > 1e-8) << k.what << ": " << r.rel_residual;
      const double pub = r.public_residual(b0);
      if (std::isnan(r.rel_residual))
        EXPECT_TRUE(std::isnan(pub)) << k.what;
      else
        EXPECT_NEAR(r.rel_residual, pub, 1e-12 * std::max(1.0, pub)) << k.what;
    }
  });
}

// The message level changes what is written to the log and the step monitor (level 2), never
// what the caller receives:
// converged runs, and runs stopped by the step limit (where BiCGSTAB's last iterate is not
// its best).
TEST_F(IterativeSolve, ResultsAreBitwiseTheSameAtEveryMessageLevel) {
  vdx::test::under_watchdog(120, "iterative entry message levels", [&] {
    struct Case {
      Problem problem;
      double parameter;
      int method, max_iter;
    };
    const Case cases[] = {
        {Problem::laplacian, 0.05, 5, 1500},           {Problem::complex_laplacian, 0.05, 5, 1500},
        {Problem::convection_diffusion, 1.0, 1, 1500}, {Problem::laplacian, 0.05, 5, 20},
        {Problem::convection_diffusion, 20.0, 1, 7},
    };
    for (const Case& k : cases) {
      System s;
      make(s, k.problem, 30, k.parameter);
      std::vector<std::vector<double>> xs, bs;
      std::vector<std::vector<unsigned char>> outs;
      for (int verbosity : {0, 1, 2}) {
        EntryRun r(s, k.method, 1, k.max_iter, 1e-8);
        r.pars.verbosity = verbosity;
        r.solution_over_b = 1;
        r.x = rhs(s, 4);  // a start vector of its own
        int status = 0;
        vdx::test::capture_fd(1, [&] { status = r.run(); });
        std::vector<unsigned char> out(sizeof(int) * 2 + sizeof(double) + sizeof(MorkInfo));
        std::memcpy(out.data(), &status, sizeof(int));
        std::memcpy(out.data() + sizeof(int), &r.iterations, sizeof(int));
        std::memcpy(out.data() + 2 * sizeof(int), &r.rel_residual, sizeof(double));
        std::memcpy(out.data() + 2 * sizeof(int) + sizeof(double), &r.info, sizeof(MorkInfo));
        xs.push_back(r.x);
        bs.push_back(r.b);
        outs.push_back(out);
      }
      for (std::size_t level = 1; level < xs.size(); ++level) {
        EXPECT_TRUE(same_bits(xs[0], xs[level])) << "method " << k.method << " max_iter " << k.max_iter;
        EXPECT_TRUE(same_bits(bs[0], bs[level])) << "method " << k.method << " max_iter " << k.max_iter;
        EXPECT_TRUE(outs[0] == outs[level]) << "method " << k.method << " max_iter " << k.max_iter;
      }
    }
    // Level 1 wrote the log; level 0 wrote nothing more.
    EXPECT_TRUE(std::filesystem::exists(vdx::mork::kLogFile));
  });
}

// A method that returns at once hands back the start vector itself, never other memory.
TEST_F(IterativeSolve, AMethodThatReturnsAtOnceGivesBackTheStartVector) {
  System s;
  make(s, Problem::convection_diffusion, 10, 1.0);
  // A step limit of 0 runs nothing: refused, the start vector and b as they were.
  for (int precon_type : {0, 1}) {
    EntryRun r(s, 1, precon_type, 0, 1e-8);
    r.x.assign(r.x.size(), 1234.5);
    const std::vector<double> start = r.x;
    r.solution_over_b = 1;
    const std::vector<double> b0 = r.b;
    EXPECT_EQ(r.run(), -1);
    EXPECT_TRUE(same_bits(r.x, start));
    EXPECT_TRUE(same_bits(r.b, b0));
    EXPECT_EQ(r.rel_residual, -7) << "not written";
  }
  // One step that cannot reach the tolerance: the best iterate, its residual, no success.
  for (int precon_type : {0, 1}) {
    EntryRun r(s, 1, precon_type, 1, 1e-8);
    const std::vector<double> b0 = r.b;
    EXPECT_EQ(r.run(), -100);
    EXPECT_NEAR(r.rel_residual, r.public_residual(b0), 1e-12 * r.rel_residual);
    EXPECT_GT(r.rel_residual, 1e-8);
  }
  // A zero right-hand side: SQMR gives x = 0 at once, with success.
  System l;
  make(l, Problem::laplacian, 10, 0.0);
  EntryRun z(l, 5, 1, 100, 1e-8);
  z.b.assign(z.b.size(), 0.0);
  z.x.assign(z.x.size(), 1234.5);
  EXPECT_EQ(z.run(), 0);
  EXPECT_TRUE(same_bits(z.x, std::vector<double>(z.x.size(), 0.0)));
  EXPECT_EQ(z.rel_residual, 0.0);
}

// Success means the x returned meets the caller's test, judged on the residual the entry
// recomputes, not on the method's recurrences: a tolerance below what double precision
// reaches, and a preconditioner that cannot help (a zero diagonal), end with a failure status,
// x the best iterate with its true residual reported.
TEST_F(IterativeSolve, SuccessMeansTheReturnedXMeetsTheTolerance) {
  vdx::test::under_watchdog(120, "iterative entry success rule", [&] {
    struct Case {
      const char* what;
      Problem problem;
      double parameter;
      int method, precon, max_iter;
      double tol;
      int criterion;
    };
    const Case cases[] = {
        {"BiCGSTAB asked for 1e-20", Problem::convection_diffusion, 1.0, 1, 1, 400, 1e-20, 0},
        {"SQMR asked for 1e-20", Problem::laplacian, 0.05, 5, 1, 400, 1e-20, 0},
        {"SQMR, residual criterion 1e-300", Problem::laplacian, 0.05, 5, 0, 400, 1e-300, 1},
        {"BiCGSTAB, reduction criterion 1e-20", Problem::convection_diffusion, 1.0, 1, 0, 400, 1e-20, 2},
        {"BiCGSTAB, 3 steps", Problem::convection_diffusion, 1.0, 1, 1, 3, 1e-10, 0},
    };
    for (const Case& k : cases) {
      System s;
      make(s, k.problem, 20, k.parameter);
      EntryRun r(s, k.method, k.precon, k.max_iter, k.tol);
      r.pars.stop_criterion = k.criterion;
      const std::vector<double> b0 = r.b;
      const int status = r.run();
      EXPECT_LE(status, -100) << k.what;
      EXPECT_GE(status, -103) << k.what;
      EXPECT_NEAR(r.rel_residual, r.public_residual(b0), 1e-12 * std::max(1.0, r.rel_residual)) << k.what;
      EXPECT_TRUE(std::isfinite(r.rel_residual)) << k.what;
    }
    // A saddle-point matrix whose diagonal is zero in its second block: DIAG leaves those rows
    // as they are and SQMR stalls well above the tolerance.
    {
      System s;
      vdx::test::krylov::shifted_laplacian(s, 6, 0.0, false);
      EntryRun r(s, 5, 1, 50, 1e-10);
      const int n = s.n;
      // Zero the diagonal of every other row (upper storage: the diagonal is a row's first entry).
      for (int i = 0; i < n; i += 2) r.a[static_cast<std::size_t>(r.ia[i] - 1)] = 0.0;
      const std::vector<double> b0 = r.b;
      const int status = r.run();
      if (status == 0) {
        EXPECT_LE(r.public_residual(b0), 1e-10) << "success only at the tolerance";
      } else {
        EXPECT_LE(status, -100);
        EXPECT_NEAR(r.rel_residual, r.public_residual(b0), 1e-12 * std::max(1.0, r.rel_residual));
      }
    }
  });
}

// A step limit below 1 or a tolerance that is not a positive number is an input error on
// every solving phase: -1, nothing changed.
TEST_F(IterativeSolve, BadStepLimitsAndTolerancesAreRefused) {
  System s;
  make(s, Problem::laplacian, 8, 0.05);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    int max_iter;
    double tol;
  };
  const Case cases[] = {{0, 1e-8}, {-3, 1e-8}, {100, 0.0}, {100, -1e-6}, {100, nan}};
  for (const Case& k : cases) {
    for (int phase : {13, 23, 33}) {
      EntryRun r(s, 5, 1, k.max_iter, k.tol);
      r.phase = phase;
      const std::vector<double> b0 = r.b, x0 = r.x;
      EXPECT_EQ(r.run(), -1) << k.max_iter << " " << k.tol << " phase " << phase;
      EXPECT_TRUE(same_bits(r.b, b0) && same_bits(r.x, x0));
      EXPECT_EQ(r.iterations, -7);
    }
    // A building phase does not read them.
    EntryRun build(s, 5, 1, k.max_iter, k.tol);
    build.phase = 11;
    EXPECT_EQ(build.run(), 0);
  }
}

// Rows of symmetric storage without a stored diagonal (the zero block of a saddle-point
// matrix left out) are served: the private copy stores the zeros, the operator is the same.
TEST_F(IterativeSolve, UnstoredDiagonalsAreServed) {
  vdx::test::under_watchdog(60, "unstored diagonals", [&] {
    System s;
    make(s, Problem::laplacian, 12, 0.0);
    EntryRun r(s, 5, 1, 1500, 1e-10);
    // Drop the diagonal of every third row (making those rows' diagonal zero).
    std::vector<int> ia{1}, ja;
    std::vector<double> a;
    for (int i = 0; i < r.n; ++i) {
      for (int p = r.ia[i] - 1; p < r.ia[i + 1] - 1; ++p) {
        if (r.ja[p] == i + 1 && i % 3 == 0) continue;
        ja.push_back(r.ja[p]);
        a.push_back(r.a[p]);
      }
      ia.push_back(static_cast<int>(ja.size()) + 1);
    }
    r.ia = ia;
    r.ja = ja;
    r.a = a;
    const std::vector<unsigned char> matrix = r.matrix();
    const std::vector<double> b0 = r.b;
    ASSERT_EQ(r.run(), 0);
    EXPECT_LT(r.rel_residual, 1e-10);
    EXPECT_NEAR(r.rel_residual, r.public_residual(b0), 1e-12);
    EXPECT_TRUE(r.matrix() == matrix);
  });
}

// 100 cycles of build, solve, solve again and release (the sanitized build sees any leak).
TEST_F(IterativeSolve, RepeatedCyclesOfBuildSolveAndRelease) {
  vdx::test::under_watchdog(120, "iterative entry cycles", [&] {
    System s;
    make(s, Problem::laplacian, 10, 0.05);
    for (int cycle = 0; cycle < 100; ++cycle) {
      EntryRun r(s, cycle % 2 == 0 ? 5 : 1, 1, 500, 1e-10, static_cast<unsigned>(cycle));
      for (int phase : {11, 13, 33, -1}) {
        r.phase = phase;
        r.x.assign(r.x.size(), 0.0);
        ASSERT_EQ(r.run(), 0) << "cycle " << cycle << " phase " << phase;
        if (phase == 13 || phase == 33) {
          ASSERT_LT(r.public_residual(r.b), 1e-10) << "cycle " << cycle;
        }
      }
      ASSERT_EQ(vdx::mork::current_preconditioner(), nullptr);
    }
  });
}

// Two threads calling the entry at once on different matrices each get their own answer.
TEST_F(IterativeSolve, TwoThreadsAtOnceGetTheirOwnAnswers) {
  vdx::test::under_watchdog(180, "iterative entry threads", [&] {
    System s1, s2;
    make(s1, Problem::laplacian, 30, 0.05);
    make(s2, Problem::convection_diffusion, 20, 1.0);
    for (int round = 0; round < 5; ++round) {
      EntryRun r1(s1, 5, 1, 1500, 1e-9, static_cast<unsigned>(round)),
          r2(s2, 1, 1, 1500, 1e-9, static_cast<unsigned>(round + 10));
      int status1 = 1, status2 = 1;
      std::thread t1([&] { status1 = r1.run(); });
      std::thread t2([&] { status2 = r2.run(); });
      t1.join();
      t2.join();
      EXPECT_EQ(status1, 0);
      EXPECT_EQ(status2, 0);
      EXPECT_LT(r1.public_residual(r1.b), 1e-9);
      EXPECT_LT(r2.public_residual(r2.b), 1e-9);
      EXPECT_NEAR(r1.rel_residual, r1.public_residual(r1.b), 1e-12);
      EXPECT_NEAR(r2.rel_residual, r2.public_residual(r2.b), 1e-12);
    }
  });
}

// An allocation refused anywhere in a solving call (the preconditioner's set-up and apply
// included) gives the memory error -2 with nothing written; the next call works.
TEST_F(IterativeSolve, RefusedAllocationsFailCleanly) {
  vdx::test::under_watchdog(120, "iterative entry allocation failures", [&] {
    System s;
    make(s, Problem::laplacian, 6, 0.05);
    System spd;  // for PCG
    make(spd, Problem::laplacian, 6, 0.0);
    for (int method : {5, 1, 0, 2, 4}) {
      // QMR with none (DIAG has no transposed solve).
      const System& m = method == 0 ? spd : s;
      const int precon_type = method == 4 ? 0 : 1;
      std::int64_t count = 0;
      {
        EntryRun r(m, method, precon_type, 200, 1e-10);
        count = vdx::test::count_allocations([&] { r.run(); });
      }
      ASSERT_GT(count, 3);
      for (std::int64_t k = 1; k <= count; ++k) {
        EntryRun r(m, method, precon_type, 200, 1e-10);
        const std::vector<double> x0 = r.x, b0 = r.b;
        int status = 0;
        {
          const vdx::test::InjectedAllocationFailure fail(vdx::test::InjectionMode::once, k);
          status = r.run();
        }
        EXPECT_EQ(status, -2) << "allocation " << k;
        EXPECT_TRUE(same_bits(r.x, x0)) << "allocation " << k;
        EXPECT_EQ(r.iterations, -7) << "allocation " << k;
        r.phase = -1;
        EXPECT_EQ(r.run(), 0);
      }
    }
    // And a clean call afterwards.
    EntryRun r(s, 5, 1, 200, 1e-10);
    EXPECT_EQ(r.run(), 0);
  });
}

}  // namespace
