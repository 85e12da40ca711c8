// The call front end and the input check: the lifecycle of the handle, every code of the
// input check, allocation failures, and malformed input that must never crash.
#include <gtest/gtest.h>
#include <omp.h>
#include <vandrix.h>

#include <cmath>
#include <climits>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "driver/control_block.h"
#include "driver/handle_memory.h"
#include "driver/input_check.h"
#include "driver/parameters.h"
#include "support/test_support.h"

namespace {

using namespace vdx::driver;

// Holds the arguments of a solver call as members, so a test changes one and calls `run` again;
// `pt` carries the handle from call to call. The matrix is 3 x 3 tridiagonal in 1-based CSR with
// both triangles stored, as kind 11 takes it: `ia` = 1, 3, 6, 8 gives row 2 entries 3 to 5, and 8
// - 1 = 7 entries in all.
struct Solver {
  void* pt[64] = {};
  int iparm[64] = {};
  double dparm[64] = {};
  int maxfct = 1, mnum = 1, mtype = 11, nrhs = 1, msglvl = 0;
  std::vector<int> ia = {1, 3, 6, 8}, ja = {1, 2, 1, 2, 3, 2, 3}, perm = {0, 0, 0};
  std::vector<double> a = {2, -1, -1, 2, -1, -1, 2}, b = {1, 1, 1}, x = {0, 0, 0};

  // Fills `iparm` for kind 11 before any `run`, so tests override single options on top of these
  // values. A test that changes `mtype` afterwards would keep the parameters of kind 11.
  Solver() {
    int solver = 0, error = 0;
    vandrixinit(pt, &mtype, &solver, iparm, dparm, &error);
  }
  // Releases even when an assertion leaves the test early. Tests that have already run phase -1
  // rely on a repeated release being harmless.
  ~Solver() { run(-1); }
  int run(int phase) {
    // `n` follows from `ia`, so the two cannot disagree. The odd start value of `error` exposes a
    // call that returns without writing its code; a start of 0 would pass as success.
    int n = static_cast<int>(ia.size()) - 1, error = 12345;
    vandrix(pt, &maxfct, &mnum, &mtype, &phase, &n, a.data(), ia.data(), ja.data(), perm.data(), &nrhs, iparm,
            &msglvl, b.data(), x.data(), &error, dparm);
    return error;
  }
  // Looks the block up in `pt` each time instead of keeping a pointer, because a release empties
  // the handle and a kept pointer would dangle.
  control_block* cb() { return handle_control_block(pt); }
};

TEST(FrontEnd, FirstCallSetsTheHandleUpAndReleaseAllEmptiesIt) {
  Solver s;
  EXPECT_EQ(s.run(11), 0);
  ASSERT_NE(s.cb(), nullptr);
  EXPECT_NE(handle_slot(s.pt, slot_symbolic), nullptr);
  EXPECT_NE(handle_factor_table(s.pt), nullptr);
  // One `run` gives 1, so the initialization in the constructor does not count as a call.
  EXPECT_EQ(get_call_counter(s.pt), 1);
  EXPECT_EQ(s.cb()->n, 3);
  EXPECT_EQ(s.cb()->mtype, 11);
  EXPECT_EQ(s.cb()->internal_error, 0);
  EXPECT_EQ(s.run(13), 0);
  // Factor slots are numbered from 1 in `mnum` and from 0 in the table, so `mnum` = 1 is entry 0.
  EXPECT_TRUE(holds_factor(handle_factor_table(s.pt)[0]));
  EXPECT_EQ(s.run(-1), 0);
  for (int k = 0; k < 64; ++k) EXPECT_EQ(s.pt[k], nullptr) << "slot " << k;
  // A second release, and a release of slot 1, on the emptied handle.
  EXPECT_EQ(s.run(-1), 0);
  EXPECT_EQ(s.run(0), 0);
  for (int k = 0; k < 64; ++k) EXPECT_EQ(s.pt[k], nullptr) << "slot " << k;
}

// The null check after both releases also shows that `vandrixinit` leaves nothing in `pt`.
TEST(FrontEnd, ReleasesOnAHandleNeverSetUpAllocateNothing) {
  Solver s;
  EXPECT_EQ(s.run(0), 0);
  EXPECT_EQ(s.run(-1), 0);
  for (int k = 0; k < 64; ++k) EXPECT_EQ(s.pt[k], nullptr);
}

TEST(FrontEnd, NumericalPhasesAndSelectedInversionNeedAnAnalysis) {
  for (int phase : {22, 23, 33, -22}) {
    // Each phase needs a new handle, since a rejected positive phase still leaves a control block
    // behind. `msglvl` is 1 because the test also reads the message on descriptor 2.
    Solver s;
    s.msglvl = 1;
    const std::string err = vdx::test::capture_fd(2, [&] { EXPECT_EQ(s.run(phase), -1) << "phase " << phase; });
    // The release -22 is held only to its return code; the control block and the message are
    // checked for the numerical phases alone.
    if (phase > 0) {
      ASSERT_NE(s.cb(), nullptr);
      EXPECT_EQ(s.cb()->internal_error, 100000);
      EXPECT_NE(err.find("clean impossible"), std::string::npos) << err;
    }
  }
}

TEST(FrontEnd, ReleaseOfASlotOutsideTheTableIsAnInputError) {
  Solver s;
  s.run(11);
  // `maxfct` is still 1, so slot 2 lies outside the table. The caller sees -1 while the control
  // block keeps the finer code 100, and the release of slot 1 afterwards shows that the refused
  // call left the handle usable.
  s.mnum = 2;
  EXPECT_EQ(s.run(0), -1);
  EXPECT_EQ(s.cb()->internal_error, 100);
  s.mnum = 1;
  EXPECT_EQ(s.run(0), 0);
}

TEST(FrontEnd, NegativePhasesOtherThanTheReleasesReportAnInternalError) {
  Solver s;
  s.run(11);
  // `msglvl` is 0 here, so this message appears even in silent mode, and on descriptor 1 rather
  // than 2. The comparison covers the whole output, so any extra line fails the test.
  const std::string out = vdx::test::capture_fd(1, [&] { EXPECT_EQ(s.run(-5), -1); });
  EXPECT_EQ(out, "*** error vandrix: internal error\n");
}

TEST(FrontEnd, AllocationFailuresReturnMinusTwoWithTheAreaName) {
  struct Case {
    int k;
    const char* area;
  };
  // The number selects the allocation that fails, which ties this list to the order in which phase
  // 13 allocates its areas: a new or moved allocation shifts the names. Area names are padded with
  // blanks to eight characters.
  for (const Case& c : {Case{1, "BASIC   "}, Case{2, "FACT_ADR"}, Case{3, "STRUC_S0"}, Case{4, "STRUC_S2"},
                        Case{5, "STRUC_FI"}}) {
    Solver s;
    s.msglvl = 1;
    vdx::driver::testing::fail_allocation_at(c.k);
    const std::string err = vdx::test::capture_fd(2, [&] { EXPECT_EQ(s.run(13), -2); });
    // The failure setting belongs to no handle, so it is switched off before the release and
    // before the next case builds its own solver.
    vdx::driver::testing::fail_allocation_at(0);
    EXPECT_NE(err.find(std::string("(memory allocation) ") + c.area), std::string::npos) << err;
    // Whatever was allocated is released by phase -1 (the leak checker watches this).
    EXPECT_EQ(s.run(-1), 0);
  }
}

TEST(FrontEnd, ANewAnalysisWithMoreFactorSlotsGrowsTheTable) {
  Solver s;
  s.run(11);
  s.maxfct = 4;
  s.mnum = 4;
  EXPECT_EQ(s.run(11), 0);
  EXPECT_EQ(s.cb()->maxfct, 4);
  // Fetched after the second analysis, because growing the table may move it. The slots must all
  // read as unset, the new ones included.
  factor_slot* table = handle_factor_table(s.pt);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(table[k].marker, unset_sentinel);
  EXPECT_EQ(s.run(0), 0);
}

// ---------------------------------------------------------------------------------------
// The input check, call by call.

struct CheckFixture {
  // Everything `check_input_fc_` reads or writes is kept here, so the check runs without the
  // solver entry and its internal code can be compared directly.
  void* pt[64] = {};
  int iparm[64] = {};
  control_block cb{};
  factor_slot table[4];
  std::vector<int> ia = {1, 3, 6, 8}, ja = {1, 2, 1, 2, 3, 2, 3}, perm = {0, 0, 0};
  std::vector<double> a = {2, -1, -1, 2, -1, -1, 2}, b = {1, 1, 1}, x = {0, 0, 0};
  CallArguments args;
  CallCopies copies;
  int flags[stage_flag_count];

  explicit CheckFixture(int mtype = 11) {
    int solver = 0, error = 0;
    double dparm[64];
    vandrixinit(pt, &mtype, &solver, iparm, dparm, &error);
    cb = control_block{};
    // Sets the control block up for one factor slot; the lines after it describe a valid phase 11
    // call, so a test states only how it departs from that. `args.nnz` is a plain number, not
    // derived from `ia`, and must be set along with a matrix of another size.
    ini_basic_fc_(pt, 0, true, iparm, cb, 1, table, vdx::core::MatrixKind::decode(mtype));
    args.maxfct = 1, args.mnum = 1, args.mtype = mtype, args.phase = 11, args.n = 3, args.nrhs = 1;
    args.nnz = 7;
    refresh();
  }
  // `args` holds raw pointers into the vectors, and assigning a whole vector may move its storage,
  // so this must follow such an assignment. Changing single elements in place does not need it. It
  // also restores a pointer that a test has set to null.
  void refresh() {
    args.ia = ia.data(), args.ja = ja.data(), args.a = a.data(), args.b = b.data(), args.x = x.data();
    args.perm = perm.data();
  }
  // The handle's kind as an earlier call left it.
  void analysed(int mtype) { cb.kind = *vdx::core::MatrixKind::decode(mtype), cb.mtype = mtype; }
  // The code decoded as the door decodes it, then the check.
  int check() {
    // Decoding on every check lets a test change `args.mtype` alone; a kind left from the last
    // check would hide the change.
    args.kind = vdx::core::MatrixKind::decode(args.mtype);
    return check_input_fc_(pt, args, copies, iparm, cb, flags);
  }
};

TEST(InputCheck, EveryCodeForACraftedCall) {
  struct Case {
    const char* name;
    int expected;
    std::function<void(CheckFixture&)> setup;
  };
  // Case names count `iparm` from 1 and the code from 0, so iparm(4) is `iparm[3]`. Some cases set
  // a second value to keep another rule from answering first: phase 21 sets `cb.nnz` to 7 to match
  // the call's count. The symmetric case needs only `mtype` = -2, because the stored full pattern
  // has column 1 in row 2.
  const Case cases[] = {
      {"valid analysis", 0, [](CheckFixture&) {}},
      {"phase above 33", 1, [](CheckFixture& f) { f.args.phase = 34; }},
      {"phase below -1", 1, [](CheckFixture& f) { f.args.phase = -2; }},
      {"maxfct above the analysis", 2, [](CheckFixture& f) { f.cb.maxfct = 1, f.args.maxfct = 2; }},
      {"mnum above maxfct", 3, [](CheckFixture& f) { f.args.mnum = 2; }},
      {"mnum 0 in phase 22", 4, [](CheckFixture& f) { f.args.mnum = 0, f.args.phase = 22; }},
      {"mnum 0 in phase 12", 4, [](CheckFixture& f) { f.args.mnum = 0, f.args.phase = 12; }},
      {"kind 13 after 11", 5, [](CheckFixture& f) { f.analysed(11), f.args.mtype = 13; }},
      {"kind 2 after 3", 5, [](CheckFixture& f) { f.analysed(3), f.args.mtype = 2; }},
      {"kind 4 after 2", 5, [](CheckFixture& f) { f.analysed(2), f.args.mtype = 4; }},
      {"n changed", 6, [](CheckFixture& f) { f.cb.n = 4; }},
      {"n below 1", 7, [](CheckFixture& f) { f.args.n = 0; }},
      {"fewer entries than rows", 8, [](CheckFixture& f) { f.args.nnz = 2; }},
      {"entry count changed in phase 22", 8, [](CheckFixture& f) { f.cb.nnz = 9, f.args.phase = 22; }},
      {"no right-hand side in phase 13", 9, [](CheckFixture& f) { f.args.phase = 13, f.args.nrhs = 0; }},
      {"iparm(6) = 2", 10, [](CheckFixture& f) { f.iparm[5] = 2; }},
      {"ordering choice 5", 11, [](CheckFixture& f) { f.iparm[1] = 5; }},
      {"ordering choice 5 with iparm(30) set", 11, [](CheckFixture& f) { f.iparm[1] = 5, f.iparm[29] = 64; }},
      {"kind 5", 15, [](CheckFixture& f) { f.args.mtype = 5; }},
      {"kind -11", 15, [](CheckFixture& f) { f.args.mtype = -11; }},
      {"phase 21", 20, [](CheckFixture& f) { f.args.phase = 21, f.cb.nnz = 7; }},
      {"ia(1) = 0", 21, [](CheckFixture& f) { f.ia[0] = 0; }},
      {"ia decreasing", 22, [](CheckFixture& f) { f.ia[2] = 2; }},
      {"column 4 of 3", 23, [](CheckFixture& f) { f.ja[6] = 4; }},
      {"column 0", 23, [](CheckFixture& f) { f.ja[0] = 0; }},
      {"repeated column", 24, [](CheckFixture& f) { f.ja[1] = 1; }},
      {"unsorted columns", 24, [](CheckFixture& f) { std::swap(f.ja[2], f.ja[3]); }},
      {"lower entry of a symmetric kind", 25, [](CheckFixture& f) { f.args.mtype = -2; }},
      {"perm not a bijection", 26, [](CheckFixture& f) { f.iparm[4] = 1, f.perm = {1, 1, 3}, f.refresh(); }},
      {"perm out of range", 26, [](CheckFixture& f) { f.iparm[4] = 1, f.perm = {1, 2, 4}, f.refresh(); }},
      {"partial-solve mark 2", 27, [](CheckFixture& f) { f.iparm[30] = 1, f.perm = {0, 2, 1}, f.refresh(); }},
      {"partial solve with a Schur block", 30,
       [](CheckFixture& f) { f.iparm[30] = 1, f.iparm[37] = 1, f.perm = {0, 1, 0}, f.refresh(); }},
      {"missing ja", 28, [](CheckFixture& f) { f.args.ja = nullptr; }},
      {"missing values", 28, [](CheckFixture& f) { f.args.a = nullptr; }},
      // ia alone says the row is longer than n: ja (7 entries) is not read past its end.
      {"row longer than n", 42, [](CheckFixture& f) { f.ia = {1, 3, 2000000000, 2000000002}, f.refresh(); }},
      {"iparm(4) = INT_MIN", 40, [](CheckFixture& f) { f.iparm[3] = INT_MIN; }},
      {"iparm(8) = INT_MIN", 40, [](CheckFixture& f) { f.iparm[7] = INT_MIN; }},
      {"iparm(10) = INT_MIN", 40, [](CheckFixture& f) { f.iparm[9] = INT_MIN; }},
      {"iparm(52) = 0 in the domain-split mode", 40,
       [](CheckFixture& f) { f.iparm[0] = 1, f.iparm[2] = 2, f.iparm[50] = 1, f.iparm[51] = 0; }},
  };
  for (const Case& c : cases) {
    CheckFixture f;
    c.setup(f);
    EXPECT_EQ(f.check(), c.expected) << c.name;
  }
}

TEST(InputCheck, DiagonalMatricesAreSolvedHereWhenTheEntryDidNotTakeThem) {
  CheckFixture f(-2);
  f.ia = {1, 2, 3, 4}, f.ja = {1, 2, 3}, f.a = {4, -2, 0.5}, f.b = {8, 8, 8};
  f.refresh();
  f.args.nnz = 3, f.args.phase = 13;
  // The code 99 reports a system already solved, and `x` holds b / a row by row: 8 / 4 = 2, 8 / -2
  // = -4, 8 / 0.5 = 16. A zero diagonal entry gives the negated row number instead.
  EXPECT_EQ(f.check(), 99);
  EXPECT_EQ(f.iparm[11], -1);
  EXPECT_EQ(f.x, (std::vector<double>{2, -4, 16}));
  f.a[1] = 0.0;
  EXPECT_EQ(f.check(), -2);  // row 2 is unusable
  // One entry per row off the diagonal is not a diagonal matrix.
  CheckFixture g(11);
  // `ia` is the same as for the diagonal matrix above; only the columns 2, 3, 1 tell the two
  // apart, so counting entries per row is not enough.
  g.ia = {1, 2, 3, 4}, g.ja = {2, 3, 1}, g.a = {1, 1, 1};
  g.refresh();
  g.args.nnz = 3;
  EXPECT_EQ(g.check(), 0);
}

// The check records the call's kind in the handle (with the single-precision factor of
// iparm(29) = 1 where the kind has one) and writes the mtype word from it; a refused code
// leaves the handle's kind as it was.
TEST(InputCheck, TheCallsKindIsTheHandlesRecord) {
  struct Case {
    int mtype, iparm29;
    bool single;
  };
  // Kind 13 with iparm(29) = 1 is the case where the request is made but the recorded kind stays
  // double precision.
  for (const Case c : {Case{11, 0, false}, Case{11, 1, true}, Case{-2, 1, true}, Case{13, 1, false}, Case{2, 0, false}}) {
    SCOPED_TRACE(c.mtype);
    CheckFixture f(c.mtype);
    f.iparm[0] = 1, f.iparm[28] = c.iparm29;
    // The fixture's full pattern would be refused with code 25 for these kinds, so the lower
    // entries are dropped and the count falls from 7 to 5.
    if (c.mtype == 2 || c.mtype == -2) {
      // The upper triangle of the same matrix.
      f.ia = {1, 3, 5, 6}, f.ja = {1, 2, 2, 3, 3}, f.a = {2, -1, 2, -1, 2}, f.args.nnz = 5;
      f.refresh();
    }
    ASSERT_EQ(f.check(), 0);
    EXPECT_EQ(f.copies.kind, *vdx::core::MatrixKind::decode(c.mtype, c.single));
    EXPECT_EQ(f.cb.kind, f.copies.kind);
    EXPECT_EQ(f.cb.mtype, c.mtype);
    // A copy, so that the comparison after the refused call is against the earlier value and not
    // against the field itself.
    const vdx::core::MatrixKind recorded = f.cb.kind;
    f.args.mtype = 5;
    EXPECT_EQ(f.check(), 15);
    EXPECT_EQ(f.cb.kind, recorded);
    EXPECT_EQ(f.cb.mtype, c.mtype);
  }
}

TEST(InputCheck, OptionsReachTheControlBlock) {
  {
    CheckFixture f;
    // The last digit is the method and the digits before it the exponent of the tolerance, with
    // the sign going to the method: -32 gives method -2 and 10^-3.
    f.iparm[3] = -32;
    ASSERT_EQ(f.check(), 0);
    EXPECT_EQ(f.cb.refine_method, -2);
    EXPECT_NEAR(f.cb.real_block[real_refine_tolerance], 1e-3, 1e-15);
  }
  {
    CheckFixture f;
    f.iparm[2] = 4;
    ASSERT_EQ(f.check(), 0);
    EXPECT_EQ(f.cb.maxsup, 128);
    EXPECT_EQ(f.cb.sequential_mode, 0);
    // The supernode limit is rounded down to a multiple of the block: 128 / 24 = 5 whole blocks,
    // and 5 * 24 = 120. For a block of 200 the quotient would be 0, so one whole block is used and
    // the limit becomes 200.
    f.iparm[52] = 24;
    ASSERT_EQ(f.check(), 0);
    EXPECT_EQ(f.cb.maxsup, 120);
    f.iparm[52] = 200;  // a block larger than the supernode never makes it 0
    ASSERT_EQ(f.check(), 0);
    EXPECT_EQ(f.cb.maxsup, 200);
  }
  {
    CheckFixture f;
    // With 8 threads the starting limit is 112, against 128 with 4.
    f.iparm[2] = 8;
    ASSERT_EQ(f.check(), 0);
    EXPECT_EQ(f.cb.maxsup, 112);
  }
  {
    CheckFixture f;
    // Four nodes switch the split mode on, and the check writes mode 2 back over the caller's 1.
    // The requests for single precision and a partial solve are valid but give way to this mode,
    // so both fields end at 0.
    f.iparm[0] = 1, f.iparm[50] = 1, f.iparm[51] = 4, f.iparm[2] = 2, f.iparm[28] = 1, f.iparm[30] = 1;
    f.perm = {0, 1, 0};
    f.refresh();
    ASSERT_EQ(f.check(), 0);
    EXPECT_EQ(f.iparm[50], 2);
    EXPECT_EQ(f.cb.mpp_mode, 2);
    EXPECT_EQ(f.cb.mpp_nodes, 4);
    EXPECT_EQ(f.cb.two_level, 1);
    EXPECT_EQ(f.cb.tree_parallel_solve, 1);
    EXPECT_EQ(f.cb.single_precision, 0);
    EXPECT_EQ(f.cb.partial_solve_mode, 0);
  }
  {
    CheckFixture f;
    // With one node and one thread the requested mode is dropped, and the caller's `iparm[50]` is
    // cleared to match the control block.
    f.iparm[0] = 1, f.iparm[2] = 1, f.iparm[51] = 1, f.iparm[50] = 2;
    ASSERT_EQ(f.check(), 0);
    EXPECT_EQ(f.cb.mpp_mode, 0);
    EXPECT_EQ(f.iparm[50], 0);
    EXPECT_EQ(f.cb.sequential_mode, 1);
  }
}

TEST(InputCheckThreaded, CountsTheThreadsWhenTheCallerGivesNone) {
  CheckFixture f;
  // A count of 0 is replaced by the OpenMP maximum, in the caller's array as well as in the
  // control block; a count the caller gives, such as 3, is kept.
  f.iparm[2] = 0;
  ASSERT_EQ(f.check(), 0);
  EXPECT_EQ(f.iparm[2], omp_get_max_threads());
  EXPECT_EQ(f.cb.nproc, omp_get_max_threads());
  f.iparm[2] = 3;
  ASSERT_EQ(f.check(), 0);
  EXPECT_EQ(f.iparm[2], 3);
}

// ---------------------------------------------------------------------------------------
// Malformed input through the solver entry: every call returns a code, none crashes or
// reads outside the arrays (the sanitizer build watches the reads).
TEST(FrontEndFuzz, RandomMalformedCallsReturnErrorCodes) {
  // The fixed seed makes a failing trial repeatable with the same standard library. Every value
  // comes from this one stream, so adding or removing a `pick` changes all later trials.
  std::mt19937 rng(20261226);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // Both lists have 13 entries, which the bounds `pick(0, 12)` below rely on; a longer or shorter
  // list needs new bounds.
  const int kinds[] = {1, 2, -2, 3, 4, -4, 6, 11, 13, 0, 5, -11, 7};
  const int phases[] = {11, 12, 13, 22, 23, 33, 0, -1, -22, 21, 34, -5, 99};
  int errors = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    const int n = pick(-1, 12);
    const int rows = std::max(n, 0);
    std::vector<int> ia(static_cast<size_t>(rows) + 1);
    ia[0] = pick(0, 3) == 0 ? pick(-2, 3) : 1;
    for (int i = 1; i <= rows; ++i) ia[i] = ia[i - 1] + (pick(0, 9) == 0 ? pick(-3, 3) : pick(0, 4));
    // `ja` is sized by the last row pointer alone, while the pointers before it may be larger.
    // With `ia` = 1, 5, 3 row 1 claims four entries and `ja` has two, so a check that trusts a
    // row's own bounds reads past the end.
    const int nnz = std::max(ia[rows] - 1, 0);
    std::vector<int> ja(static_cast<size_t>(nnz));
    for (int& j : ja) j = pick(0, 9) == 0 ? pick(-5, 20) : pick(1, std::max(rows, 1));
    const int mtype = kinds[pick(0, 12)];
    // Complex kinds store two doubles per entry, so `a`, `b` and `x` double in length.
    const int width = (mtype == 3 || mtype == 4 || mtype == -4 || mtype == 6 || mtype == 13) ? 2 : 1;
    std::vector<double> a(static_cast<size_t>(nnz * width));
    for (double& v : a) v = pick(0, 30) == 0 ? std::numeric_limits<double>::quiet_NaN() : pick(-3, 3);
    int nrhs = pick(-1, 3);
    // The extra element keeps `data()` valid when there are no rows or right-hand sides. `ja` and
    // `a` have none, so an empty matrix may also pass null pointers.
    std::vector<double> b(static_cast<size_t>(rows * std::max(nrhs, 0) * width) + 1, 1.0), x(b.size(), 0.0);
    std::vector<int> perm(static_cast<size_t>(rows) + 1);
    for (int& p : perm) p = pick(-1, rows + 1);
    void* pt[64] = {};
    int iparm[64] = {}, solver = 0, error = 0;
    double dparm[64] = {};
    // Initialization gets a valid kind whatever `mtype` was drawn, so the malformed kind first
    // meets the solver in `vandrix`.
    int init_kind = 11;
    vandrixinit(pt, &init_kind, &solver, iparm, dparm, &error);
    iparm[1] = pick(-1, 5), iparm[4] = pick(0, 2), iparm[30] = pick(0, 1), iparm[31] = pick(0, 9) == 0 ? 2 : 0;
    iparm[5] = pick(0, 2), iparm[37] = pick(-1, 4);
    int maxfct = pick(0, 2), mnum = pick(0, 3), msglvl = 0;
    // Three calls share one handle, so a phase also meets the state left by an earlier call,
    // failed or not.
    for (int call = 0; call < 3; ++call) {
      int phase = phases[pick(0, 12)];
      error = 12345;
      vandrix(pt, &maxfct, &mnum, &mtype, &phase, &n, a.data(), ia.data(), ja.data(), perm.data(), &nrhs, iparm,
              &msglvl, b.data(), x.data(), &error, dparm);
      EXPECT_NE(error, 12345);
      errors += error != 0;
    }
    // The final release gets the same malformed arguments and must still return 0, so phase -1 may
    // not refuse a call because of them.
    int release = -1;
    vandrix(pt, &maxfct, &mnum, &mtype, &release, &n, a.data(), ia.data(), ja.data(), perm.data(), &nrhs, iparm,
            &msglvl, b.data(), x.data(), &error, dparm);
    EXPECT_EQ(error, 0);
  }
  // A loose floor over 9000 calls: it fails if the generator drifts towards input that is mostly
  // valid and the test stops exercising the error paths.
  EXPECT_GT(errors, 1000);
}

}  // namespace
