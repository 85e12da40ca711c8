// iparm(50) >= 1 (out of core) through the solver entry: only the real double and complex
// symmetric LDL^T factorizations have an out-of-core form (tests/domain/ checks it in
// depth); every other kind, the Hermitian kind and a single-precision factor are refused
// with -1 by the input check, before anything is analysed or factored.
#include <gtest/gtest.h>
#include <vandrix.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/control_block.h"
#include "driver/factorization.h"
#include "support/analysed_handle.h"
#include "support/generators.h"
#include "support/temp_cwd.h"
#include "support/test_support.h"

namespace {

using namespace vdx::driver;
using vdx::test::CsrMatrix;
using vdx::test::Storage;

// Drives the solver on small generated matrices and checks which calls end in a factor, which are
// refused and what a failed allocation leaves behind. Two tests go through run_out_of_core, which
// makes one call with iparm(50) = 1, records the outcome and only then releases the handle. The
// other two work closer to the factorization: one takes a single handle through analysis, a forced
// failure, a retry and release, the other calls factorize_vandrix_ on an analysed handle and
// compares the whole control block before and after.
struct Outcome {
  int error;
  std::string output;
  bool holds_factor;
};

// Works on a copy of the matrix because the entry point takes its arrays through non-const
// pointers. A complex right-hand side needs two doubles per row, so n = 40 gives 80 values instead
// of 40.
Outcome run_out_of_core(const CsrMatrix& matrix, int mtype, int phase, bool single) {
  void* pt[64] = {};
  int iparm[64] = {};
  double dparm[64] = {};
  // The start value 12345 is neither 0 nor an expected error code, so a call that never writes its
  // error cell cannot pass a check.
  int maxfct = 1, mnum = 1, nrhs = 1, msglvl = 1, error = 12345, solver = 0, err = 0;
  CsrMatrix m = matrix;
  std::vector<int> perm(m.n, 0);
  std::vector<double> b(static_cast<size_t>(m.n) * (m.is_complex ? 2 : 1), 1.0), x(b.size(), 0.0);
  vandrixinit(pt, &mtype, &solver, iparm, dparm, &err);
  // These overrides must follow vandrixinit, which resets entries 29 and 50 to 0. Entry 3 is the
  // one it leaves alone, so it needs a value from here in any case.
  iparm[0] = 1;
  iparm[2] = 1;
  iparm[28] = single ? 1 : 0;
  iparm[49] = 1;
  Outcome out;
  // The report of the input check goes to standard error, the "not available" line to
  // standard output.
  std::string out1;
  // The captures are nested, standard error outside and standard output inside, so that a single
  // solver call yields both texts.
  const std::string out2 = vdx::test::capture_fd(2, [&] {
    out1 = vdx::test::capture_fd(1, [&] {
      vandrix(pt, &maxfct, &mnum, &mtype, &phase, &m.n, m.values.data(), m.ia.data(), m.ja.data(), perm.data(),
              &nrhs, iparm, &msglvl, b.data(), x.data(), &error, dparm);
      // Flushing inside the lambda pushes buffered text out while the descriptor is still
      // redirected; later it would miss the captured string.
      std::fflush(stdout);
    });
    std::fflush(stderr);
  });
  out.output = out1 + out2;
  out.error = error;
  // Read before the release below, which would otherwise hide whether a factor was made. A null
  // table short-circuits to false, so the slot is not dereferenced.
  out.holds_factor = handle_factor_table(pt) && holds_factor(handle_factor_table(pt)[0]);
  // The release reuses the local error variable, which is why the result of the tested call has
  // already been copied to out.error.
  int release = -1, quiet = 0;
  vandrix(pt, &maxfct, &mnum, &mtype, &release, &m.n, m.values.data(), m.ia.data(), m.ja.data(), perm.data(), &nrhs,
          iparm, &quiet, b.data(), x.data(), &error, dparm);
  return out;
}

// A matrix, its kind and whether the factor is to be single precision.
struct Case {
  std::string name;
  CsrMatrix m;
  int mtype;
  bool single;
};

TEST(OutOfCoreRouting, KindsWithoutAnOutOfCoreFormAreRefusedByTheInputCheck) {
  const std::vector<Case> cases = {
      {"spd_2", vdx::test::laplacian_2d(6, 6, Storage::upper), 2, false},
      {"hpd_4", vdx::test::hermitian_positive_definite_2d(6, 6, Storage::upper), 4, false},
      {"structsym_1", vdx::test::convection_diffusion_2d(6, 6, 0.5), 1, false},
      {"unsym_11", vdx::test::random_unsymmetric(40, 3, 2, false), 11, false},
      {"complex_3", vdx::test::expand_upper(vdx::test::helmholtz_2d(6, 6, 3.0, 0.1, Storage::upper), false), 3, false},
      {"complex_13", vdx::test::random_unsymmetric(40, 3, 2, true), 13, false},
      {"hermitian_m4", vdx::test::hermitian_positive_definite_2d(6, 6, Storage::upper), -4, false},
      {"single_m2", vdx::test::shifted_indefinite_laplacian_2d(6, 6, 1.1, Storage::upper), -2, true},
  };
  for (const Case& k : cases) {
    // Two phases that ask for different amounts of work must be refused alike.
    for (int phase : {11, 13}) {
      SCOPED_TRACE(k.name + " phase " + std::to_string(phase));
      const Outcome o = run_out_of_core(k.m, k.mtype, phase, k.single);
      EXPECT_EQ(VANDRIX_ERROR_INPUT, o.error);
      // The error code alone could come from another failed input check; the text ties the refusal
      // to the out-of-core request.
      EXPECT_NE(std::string::npos, o.output.find("out-of-core")) << "[" << o.output << "]";
      EXPECT_FALSE(o.holds_factor);
    }
  }
}

TEST(OutOfCoreRouting, TheLdltKindsAreFactoredOutOfCoreAndLeaveNoFileBehind) {
  struct Case {
    std::string name;
    CsrMatrix m;
    int mtype;
  };
  const std::vector<Case> cases = {
      {"real_m2", vdx::test::shifted_indefinite_laplacian_2d(6, 6, 1.1, Storage::upper), -2},
      {"complex_symmetric_6", vdx::test::helmholtz_2d(6, 6, 3.0, 0.1, Storage::upper), 6},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Entered before the solver runs and renewed for each case, so files left in the working
    // directory by one kind are not blamed on the next.
    const vdx::test::TemporaryWorkingDirectory dir;
    const Outcome o = run_out_of_core(k.m, k.mtype, 12, false);
    EXPECT_EQ(0, o.error) << o.output;
    EXPECT_TRUE(o.holds_factor);
    // By now run_out_of_core has already made its phase -1 call, so this looks at the directory
    // after the release.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "phase -1 removed the factor's files";
  }
}

TEST(FactorizationStage, AnAllocationFailureInsideADriverReturnsMinusTwo) {
  const std::vector<Case> cases = {
      {"spd_2", vdx::test::laplacian_2d(6, 6, Storage::upper), 2, false},
      {"indefinite_m2", vdx::test::shifted_indefinite_laplacian_2d(6, 6, 1.1, Storage::upper), -2, false},
      {"single_m2", vdx::test::shifted_indefinite_laplacian_2d(6, 6, 1.1, Storage::upper), -2, true},
      {"unsym_11", vdx::test::random_unsymmetric(40, 3, 2, false), 11, false},
      {"hermitian_m4", vdx::test::hermitian_positive_definite_2d(6, 6, Storage::upper), -4, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    void* pt[64] = {};
    int iparm[64] = {};
    double dparm[64] = {};
    int maxfct = 1, mnum = 1, nrhs = 1, msglvl = 0, error = 12345, solver = 0, err = 0, mtype = k.mtype;
    CsrMatrix m = k.m;
    std::vector<int> perm(m.n, 0);
    std::vector<double> b(static_cast<size_t>(m.n) * (m.is_complex ? 2 : 1), 1.0), x(b.size(), 0.0);
    vandrixinit(pt, &mtype, &solver, iparm, dparm, &err);
    iparm[0] = 1;
    iparm[2] = 1;
    iparm[28] = k.single ? 1 : 0;
    // Captures by reference, so successive phases share one handle and one error cell, and each
    // call continues from the state the previous one left.
    auto call = [&](int phase) {
      vandrix(pt, &maxfct, &mnum, &mtype, &phase, &m.n, m.values.data(), m.ia.data(), m.ja.data(), perm.data(),
              &nrhs, iparm, &msglvl, b.data(), x.data(), &error, dparm);
      return error;
    };
    ASSERT_EQ(0, call(11));
    // Armed only after the analysis has succeeded, so the failure falls in phase 22. The later
    // phase 23 call on the same handle must then succeed without a new analysis.
    vdx::driver::testing::fail_next_factor_allocation();
    EXPECT_EQ(VANDRIX_ERROR_MEMORY, call(22));
    EXPECT_FALSE(holds_factor(handle_factor_table(pt)[0]));
    EXPECT_EQ(0, call(23)) << "the next factorization succeeds";
    EXPECT_EQ(0, call(-1));
  }
}

TEST(FactorizationStage, RestoresEveryConfigurationWordAndKeepsTheResults) {
  const CsrMatrix a = vdx::test::shifted_indefinite_laplacian_2d(7, 7, 1.2, Storage::upper);
  vdx::test::AnalysedHandle h(a, -2);
  ASSERT_EQ(0, h.error);
  control_block& cb = *handle_control_block(h.pt);
  // The request is changed and written through before the snapshot is taken, so it counts as
  // configuration and not as a difference made by the factorization.
  cb.settled.logdet_request = 1;
  write_settled_words(cb);
  const control_block before = cb;
  NumericFactor f;
  ASSERT_EQ(0, factorize_vandrix_(h.store(), cb, h.options(), h.m.values.data(), h.m.ja.data(), f));
  // Starts from the snapshot and takes over only the result fields from cb. A change to another
  // word then shows up in the byte comparison, while internal_error has to end as 0.
  control_block expected = before;
  expected.internal_error = 0;
  expected.perturbed_pivots = cb.perturbed_pivots;
  expected.positive_pivots = cb.positive_pivots;
  expected.negative_pivots = cb.negative_pivots;
  for (int k = 0; k < real_block_length; ++k) expected.real_block[k] = cb.real_block[k];
  EXPECT_EQ(0, std::memcmp(&expected, &cb, sizeof cb));
  EXPECT_GT(cb.positive_pivots + cb.negative_pivots, 0);
  // Each of the n pivots must be counted exactly once, as positive or as negative.
  EXPECT_EQ(a.n, cb.positive_pivots + cb.negative_pivots);
  EXPECT_EQ(f.log_determinant, cb.real_block[real_log_determinant]);
}

}  // namespace
