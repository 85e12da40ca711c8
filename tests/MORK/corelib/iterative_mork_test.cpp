// The iterative path's parameter records and the checks of IterativeMorkScalar as a host
// calls it directly.
#include "MORK/corelib/iterative_mork.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MORK/corelib/mork_pars.h"
#include "MORK/corelib/perm.h"
#include "MORK/corelib/mork_runtime.h"
#include "support/temp_cwd.h"
#include "support/test_support.h"
#include "support/watchdog.h"

namespace {

TEST(MorkPars, InitWritesTheDefaultsOfEitherFlag) {
  MorkPars p;
  // A nonzero fill pattern, so that a field the initialization skips keeps garbage and fails its
  // comparison below, zero defaults and null pointers included.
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
  // The numbers mostly differ from each other and from the defaults, so an argument stored in the
  // wrong field shows: 77, 9 and 30 go to the iteration cap, the no-improvement limit and the
  // restart length.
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
  // Works only because the first call nulled both pointers; a stale one would be released twice
  // here.
  EXPECT_EQ(FreeMorkPars(&p), 1);  // nothing left: nothing happens
}

// One direct call on a 3 x 3 tridiagonal system, with the outputs held by the fixture.
struct DirectCall {
  MorkPars pars{};
  MorkInfo info{};
  // The three members without a value are set by the constructor; a test may then change any of
  // them before run().
  int n, mtype, is_complex, phase = 13, solution_over_b = 0;
  std::vector<int> ia, ja;
  std::vector<double> a, b, x;
  // -7 marks an output as unwritten: a refused call that stored even a 0 would change the bytes of
  // state().
  int expected_neg = 0, n_perturbed = -7, n_pos = -7, n_neg = -7, factor_nnz = -7, iterations = -7;
  double log_det = -7, rel_residual = -7;

  explicit DirectCall(int mtype_) : mtype(mtype_) {
    InitMorkPars(0, &pars);
    // Replaces the default code 5, so the calls of these tests start without a preconditioner.
    pars.precon_type = 0;
    pars.verbosity = 0;
    is_complex = mtype == 6 || mtype == 3 || mtype == 4 || mtype == -4 || mtype == 13 ? 1 : 0;
    // These kinds store the upper triangle alone: 5 entries, where the full pattern of the other
    // kinds has 7. In ia = {1, 3, 5, 6} row 1 owns entries 1 and 2, and row 3 only entry 5.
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
      // Each value v becomes the pair (v, 0.5), so 5 entries take 10 doubles; ia and ja count
      // entries and stay as they are.
      for (double v : a) c.insert(c.end(), {v, 0.5});
      a = c;
    }
    n = static_cast<int>(ia.size()) - 1;
    b.assign(static_cast<std::size_t>(n * (1 + is_complex)), 1.0);
    // A start value that no solution can be mistaken for: the real system with b all ones has x =
    // (1.5, 2, 1.5).
    x.assign(b.size(), 0.25);
  }
  // Passes the members as they stand now, so edits made after construction reach the call. The
  // sizes of the arrays are not passed, and an edit of n alone leaves them unchanged.
  int run() {
    return IterativeMorkScalar(3, &pars, n, is_complex, mtype, ia.data(), ja.data(), a.data(), b.data(), phase,
                               solution_over_b, x.data(), &info, &expected_neg, &n_perturbed, &n_pos, &n_neg,
                               &log_det, &factor_nnz, &rel_residual, &iterations);
  }
  // Everything the call may write, as bytes.
  std::vector<unsigned char> state() const {
    // Comparing bytes instead of values also catches a change from 0.0 to -0.0. The parameter
    // record is left out, and so are n, phase and the other arguments passed by value.
    std::vector<unsigned char> s;
    auto put = [&](const void* p, std::size_t bytes) {
      const auto* c = static_cast<const unsigned char*>(p);
      s.insert(s.end(), c, c + bytes);
    };
    put(ia.data(), ia.size() * sizeof(int));
    put(ja.data(), ja.size() * sizeof(int));
    put(a.data(), a.size() * sizeof(double));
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
  // Each row departs from the fixture in one respect. The edits through SetMorkPars repeat the
  // fixture's settings except for the argument under test. The index edits are small: column 4
  // exceeds n = 3, and ja[2] is the first entry of row 2, so column 1 there lies below the
  // diagonal.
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
      {"ia(1) is not 1", -2, [](DirectCall& c) { c.ia = {0, 2, 4, 5}; }},
      {"column out of range", -2, [](DirectCall& c) { c.ja[1] = 4; }},
      {"entry below the diagonal", -2, [](DirectCall& c) { c.ja[2] = 1; }},
      {"n of 0", -2, [](DirectCall& c) { c.n = 0; }},
      {"criterion 3", -2, [](DirectCall& c) { SetMorkPars(&c.pars, 5, 190, 25, 100, 1e-6, 3, 0, 0, 0, 0.01, 4, 0, 0); }},
      {"fill_max_mode 1", -2,
       [](DirectCall& c) { SetMorkPars(&c.pars, 5, 190, 25, 100, 1e-6, 0, 0, 0, 0, 0.01, 4, 1, 0); }},
      {"preconditioner code 4", -2,
       [](DirectCall& c) { SetMorkPars(&c.pars, 5, 190, 25, 100, 1e-6, 0, 0, 0, 4, 0.01, 4, 0, 0); }},
      {"method code 7", -2, [](DirectCall& c) { SetMorkPars(&c.pars, 7, 190, 25, 100, 1e-6, 0, 0, 0, 0, 0.01, 4, 0, 0); }},
      {"solution_over_b 2", -2, [](DirectCall& c) { c.solution_over_b = 2; }},
  };
  for (const Case& k : cases) {
    for (int verbosity : {0, 1}) {
      DirectCall c(k.mtype);
      k.edit(c);
      // Has to follow the edit, because SetMorkPars stores a verbosity of its own and would undo
      // the choice of the loop.
      c.pars.verbosity = verbosity;
      const std::vector<unsigned char> before = c.state();
      int status = 0;
      // The captured text is dropped; capturing only keeps messages on standard output away from
      // the test's own output.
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

// A phase 22, 23 or 33 on a matrix of another size or kind than the current build is refused.
TEST(IterativeMorkScalar, LaterPhasesRefuseAnotherMatrixThanTheCurrentBuild) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  // The build outlives the call and belongs to no DirectCall: the objects created below are
  // measured against what this one recorded, until a phase -1 releases it.
  DirectCall built(-2);
  built.phase = 11;
  ASSERT_EQ(built.run(), 0);  // code 0: no preconditioner, the build is recorded
  for (int phase : {22, 23, 33}) {
    DirectCall other(11);  // the same n, another kind
    other.phase = phase;
    const std::vector<unsigned char> before = other.state();
    EXPECT_EQ(other.run(), -1) << "kind, phase " << phase;
    EXPECT_TRUE(other.state() == before);
    // Both the arrays and n are replaced, since the constructor has already set n to 3. The result
    // is a valid 2 x 2 upper triangle of the same kind, so the size is what differs from the
    // build. b and x keep 3 entries, more than needed.
    DirectCall smaller(-2);
    smaller.ia = {1, 3, 4};
    smaller.ja = {1, 2, 2};
    smaller.a = {2, -1, 2};
    smaller.n = 2;
    smaller.phase = phase;
    EXPECT_EQ(smaller.run(), -1) << "n, phase " << phase;
  }
  DirectCall release(-2);
  release.phase = -1;
  EXPECT_EQ(release.run(), 0);
  // With nothing built, a phase 22 on another matrix builds for it.
  DirectCall after(11);
  // The same kind and phase were refused in the loop above; the release in between is what makes
  // this call succeed.
  after.phase = 22;
  EXPECT_EQ(after.run(), 0);
  // Drops the build that the phase 22 call made, so that it does not reach the tests that follow
  // in this process.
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
  // The snapshot taken before the release still serves, because the phase is not part of state().
  EXPECT_TRUE(c.state() == before);
  c.phase = -1;
  EXPECT_EQ(c.run(), 0);
  // A null parameter record is refused with the same -1, here with the info record and the output
  // pointers null as well, so the refusal must come before any of them is written.
  EXPECT_EQ(IterativeMorkScalar(3, nullptr, 3, 0, -2, c.ia.data(), c.ja.data(), c.a.data(), c.b.data(), 13, 0,
                                c.x.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr),
            -1);
}

}  // namespace
