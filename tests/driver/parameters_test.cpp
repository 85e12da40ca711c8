// The parameter defaults of vandrixinit and of the driver, the analysis set-up, and the
// layout of the control block.
#include <gtest/gtest.h>
#include <vandrix.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "driver/control_block.h"
#include "driver/parameters.h"
#include "driver/utilities.h"
#include "support/temp_cwd.h"

namespace {

using namespace vdx::driver;

// Checks what start-up writes into the caller's arrays and into the control block. Memory is first
// filled with marker values, then run_init calls the public vandrixinit or Analysis calls
// ini_basic_fc_, and the entries are compared with tables of expected values, so both a missing
// write and a stray one show up. The two sets of defaults are kept in separate tables because they
// differ for some kinds. The closing tests check the control block itself: word offsets, 64-bit
// counts held in two words, range-checked stores, factor slot markers and one-based parameter
// access.
constexpr int kinds[] = {1, 2, -2, 3, 4, -4, 6, 11, 13};
// Neither marker occurs in the tables of expected values, so an entry that still holds one was not
// written.
constexpr int untouched_int = 4242;
constexpr double untouched_double = -7.25;

// Entries (1-based) that vandrixinit sets to a nonzero value, by kind; every other entry from
// 4 on is 0, entry 1 is 1, entry 2 is 2 and entry 3 keeps the caller's value.
std::map<int, int> init_nonzero(int mtype) {
  std::map<int, int> e = {{18, -1}, {19, -1}, {24, 1}, {25, 1}};
  // Kinds 2 and 4 take the default branch and keep just the four common entries. Kind 11 ends with
  // seven: 10, 11, 13, 18, 19, 24 and 25.
  switch (mtype) {
    case -4: case 6: e[21] = 1; e[10] = 8; e[11] = 1; break;
    case -2: e[10] = 8; break;
    case 1: case 3: e[10] = 13; break;
    case 11: case 13: e[13] = 1; e[10] = 12; e[11] = 1; break;
    default: break;
  }
  return e;
}

struct InitResult {
  void* pt[64];
  int iparm[64];
  double dparm[64];
  // Starts away from 0, so a reported success must have been written by the call.
  int error = 999;
};

InitResult run_init(int mtype, int solver) {
  InitResult r;
  for (auto& p : r.pt) p = &r;  // anything but 0
  std::fill(std::begin(r.iparm), std::end(r.iparm), untouched_int);
  std::fill(std::begin(r.dparm), std::end(r.dparm), untouched_double);
  vandrixinit(r.pt, &mtype, &solver, r.iparm, r.dparm, &r.error);
  return r;
}

TEST(ParameterDefaults, VandrixinitWritesTheDefaultsOfEveryKindAndSolver) {
  const vdx::test::TemporaryWorkingDirectory cwd;  // the iterative path starts its log here
  for (const int solver : {0, 1, 11}) {
    for (const int mtype : kinds) {
      SCOPED_TRACE(testing::Message() << "mtype " << mtype << " solver " << solver);
      const InitResult r = run_init(mtype, solver);
      EXPECT_EQ(r.error, 0);
      for (const void* p : r.pt) EXPECT_EQ(p, nullptr);

      // The iterative path needs both a nonzero solver and one of three kinds: kind 11 with solver
      // 1 takes it, kind 13 with solver 1 does not. It adds iparm(32) = 1 and is the only case
      // here in which dparm is written.
      const bool iterative = solver != 0 && (mtype == -2 || mtype == 6 || mtype == 11);
      std::map<int, int> expected = init_nonzero(mtype);
      if (iterative) expected[32] = 1;
      EXPECT_EQ(r.iparm[0], 1);
      EXPECT_EQ(r.iparm[1], 2);
      EXPECT_EQ(r.iparm[2], untouched_int) << "iparm(3) is the caller's";
      for (int k = 4; k <= 64; ++k) {
        const auto it = expected.find(k);
        EXPECT_EQ(r.iparm[k - 1], it == expected.end() ? 0 : it->second) << "iparm(" << k << ")";
      }

      if (!iterative) {
        // On the direct path the whole dparm array must keep its marker, so the tolerance checks
        // below do not apply.
        for (const double d : r.dparm) EXPECT_EQ(d, untouched_double);
        continue;
      }
      // The tolerances are exactly the single-precision roundings widened to double.
      const std::map<int, double> dexpected = {{1, 300.0},
                                               {2, 9.9999999747524271e-07},
                                               {3, 5000.0},
                                               {4, 10.0},
                                               {5, 0.0099999997764825821},
                                               {6, 0.004999999888241291},
                                               {7, 10.0},
                                               {8, 500.0},
                                               {9, 25.0}};
      for (int k = 1; k <= 64; ++k) {
        const auto it = dexpected.find(k);
        // Compared exactly: 0.01 rounded to single precision and widened is 0.0099999997764825821,
        // so a plain double 0.01 would fail. Entries 10 to 64 must be written as 0, since an
        // untouched one would still read -7.25.
        EXPECT_EQ(r.dparm[k - 1], it == dexpected.end() ? 0.0 : it->second) << "dparm(" << k << ")";
      }
    }
  }
}

TEST(ParameterDefaults, EveryNameFormOfVandrixinitWritesTheSameValues) {
  const vdx::test::TemporaryWorkingDirectory cwd;  // the iterative path starts its log here
  using InitForm = void (*)(void*, const int*, const int*, int*, double*, int*) noexcept;
  const InitForm forms[] = {vandrixinit,   vandrixinit_,   VANDRIXINIT,   VANDRIXINIT_,
                            vandrixinit_d, vandrixinit_d_, VANDRIXINIT_D, VANDRIXINIT_D_,
                            vandrixinit_z, vandrixinit_z_, VANDRIXINIT_Z, VANDRIXINIT_Z_};
  // Kind 11 with solver 1 takes the iterative path, so the comparison covers written values in
  // both iparm and dparm.
  const InitResult ref = run_init(11, 1);
  for (const InitForm form : forms) {
    InitResult r;
    // The fill must match the one in run_init: iparm(3) is never written, and its marker takes
    // part in the byte comparison.
    std::fill(std::begin(r.iparm), std::end(r.iparm), untouched_int);
    std::fill(std::begin(r.dparm), std::end(r.dparm), untouched_double);
    int mtype = 11, solver = 1;
    form(r.pt, &mtype, &solver, r.iparm, r.dparm, &r.error);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(0, std::memcmp(r.iparm, ref.iparm, sizeof r.iparm));
    EXPECT_EQ(0, std::memcmp(r.dparm, ref.dparm, sizeof r.dparm));
  }
}

TEST(ParameterDefaults, VandrixinitRefusesNullArgumentsWithoutTouchingAnything) {
  const vdx::test::TemporaryWorkingDirectory cwd;  // the iterative path starts its log here
  struct Case {
    const char* what;
    // Each flag tells whether the real argument or a null pointer is passed in that position.
    bool pt, mtype, solver, iparm, dparm;
    int mtype_value, solver_value;
    int expected_error;
  };
  const Case cases[] = {
      {"null pt", false, true, true, true, true, 11, 0, -1},
      {"null mtype", true, false, true, true, true, 11, 0, -1},
      {"null solver", true, true, false, true, true, 11, 0, -1},
      {"null iparm", true, true, true, false, true, 11, 0, -1},
      {"null dparm on the iterative path", true, true, true, true, false, 11, 1, -1},
      {"null dparm on the direct path is never read", true, true, true, true, false, 11, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    void* pt[64];
    // The array's own address serves as a recognisable nonzero value that a clearing loop would
    // destroy.
    for (auto& p : pt) p = &pt;
    int iparm[64];
    double dparm[64];
    std::fill(std::begin(iparm), std::end(iparm), untouched_int);
    std::fill(std::begin(dparm), std::end(dparm), untouched_double);
    int error = 999;
    vandrixinit(c.pt ? pt : nullptr, c.mtype ? &c.mtype_value : nullptr, c.solver ? &c.solver_value : nullptr,
                c.iparm ? iparm : nullptr, c.dparm ? dparm : nullptr, &error);
    EXPECT_EQ(error, c.expected_error);
    // The last case succeeds and therefore rewrites pt and iparm, so these are checked only for
    // refused calls.
    if (c.expected_error != 0) {
      for (void* p : pt) EXPECT_EQ(p, static_cast<void*>(&pt));
      for (int v : iparm) EXPECT_EQ(v, untouched_int);
    }
    // Holds for every case: the calls are either refused or on the direct path, which leaves dparm
    // alone.
    for (double d : dparm) EXPECT_EQ(d, untouched_double);
  }
  // Without an error cell nothing at all is done.
  void* pt[64];
  for (auto& p : pt) p = &pt;
  int iparm[64];
  std::fill(std::begin(iparm), std::end(iparm), untouched_int);
  const int mtype = 11, solver = 0;
  // A null dparm is accepted on the direct path, as the last case above shows, so the missing
  // error cell is the only reason for this call to do nothing.
  vandrixinit(pt, &mtype, &solver, iparm, nullptr, nullptr);
  for (void* p : pt) EXPECT_EQ(p, static_cast<void*>(&pt));
  for (int v : iparm) EXPECT_EQ(v, untouched_int);
}

// ---------------------------------------------------------------------------------------
// The analysis set-up.

struct Analysis {
  void* pt[64];
  int iparm[64];
  control_block cb;
  std::vector<factor_slot> table;

  // The size of the table doubles as the maxfct passed by run. Every slot of pt gets the address
  // of cb, and the byte fills make untouched memory recognisable: a control block word that was
  // not written reads 0x5a5a5a5a.
  explicit Analysis(int maxfct) : table(static_cast<std::size_t>(maxfct)) {
    for (auto& p : pt) p = &cb;
    std::fill(std::begin(iparm), std::end(iparm), untouched_int);
    std::memset(static_cast<void*>(&cb), 0x5a, sizeof cb);
    // An empty vector may return a null data pointer, which must not be given to memset.
    if (!table.empty()) std::memset(static_cast<void*>(table.data()), 0x33, table.size() * sizeof(factor_slot));
  }
  void run(int mtype, int msglvl = 0, bool first = true) {
    ini_basic_fc_(pt, msglvl, first, iparm, cb, static_cast<int>(table.size()), table.data(),
                  vdx::core::MatrixKind::decode(mtype));
  }
  // Views the control block as 32-bit words, so the tests can also check words by number rather
  // than by field name.
  const std::int32_t* words() const { return reinterpret_cast<const std::int32_t*>(&cb); }
};

// Entries (1-based) that the driver defaults set, by kind.
std::map<int, int> driver_defaults(int mtype) {
  // An entry missing from this map must stay untouched, unlike in init_nonzero, where a missing
  // entry means 0. Entry 3 is left out for that reason.
  std::map<int, int> e;
  e[2] = 2;
  for (int k = 4; k <= 14; ++k) e[k] = 0;
  e[18] = e[19] = -1;
  for (int k = 20; k <= 25; ++k) e[k] = 0;
  e[28] = e[29] = e[31] = e[33] = e[38] = e[50] = e[51] = 0;
  e[52] = 1;
  const int metis[8] = {0, 3, 1, 2, 0, 1, 0, 1};
  // Fills entries 55 to 62, for example iparm(56) = 3 and iparm(58) = 2.
  for (int k = 0; k < 8; ++k) e[55 + k] = metis[k];
  // Must come after the loops, because it replaces some of their zeros: entry 10 is first 0 and
  // then becomes 8 for kind -2 or 13 for kind 11.
  switch (mtype) {
    case -2: case -4: case 6: e[21] = 1; e[10] = 8; break;
    case 1: case 3: e[10] = 13; break;
    case 11: case 13: e[10] = 13; e[11] = 1; e[13] = 1; break;
    default: break;
  }
  return e;
}

TEST(ParameterDefaults, DriverDefaultsAreWrittenForEveryKindWhenIparm1IsZero) {
  for (const int mtype : kinds) {
    SCOPED_TRACE(testing::Message() << "mtype " << mtype);
    Analysis s(1);
    // A zero here asks the driver for its own defaults, and the entry itself must remain 0
    // afterwards.
    s.iparm[0] = 0;
    s.run(mtype);
    const std::map<int, int> expected = driver_defaults(mtype);
    EXPECT_EQ(s.iparm[0], 0);
    for (int k = 2; k <= 64; ++k) {
      const auto it = expected.find(k);
      EXPECT_EQ(s.iparm[k - 1], it == expected.end() ? untouched_int : it->second) << "iparm(" << k << ")";
    }
  }
  // With any other iparm(1) the caller's array is left as it is.
  for (const int user_values : {1, 2, -1}) {
    Analysis s(1);
    s.iparm[0] = user_values;
    s.run(11);
    EXPECT_EQ(s.iparm[0], user_values);
    for (int k = 2; k <= 64; ++k) EXPECT_EQ(s.iparm[k - 1], untouched_int) << "iparm(" << k << ")";
  }
}

TEST(ParameterDefaults, DriverDefaultsDifferFromThoseOfVandrixinitWhereIntended) {
  struct Diff {
    int mtype, entry, init, driver;
  };
  const Diff diffs[] = {
      {11, 10, 12, 13}, {13, 10, 12, 13}, {-4, 11, 1, 0}, {6, 11, 1, 0}, {-2, 21, 0, 1}, {-2, 24, 1, 0},
      {2, 25, 1, 0},    {-2, 11, 0, 0},   {-2, 13, 0, 0}, {-2, 52, 0, 1}, {2, 10, 0, 0},
  };
  // For kind 11, vandrixinit gives iparm(10) = 12 while the driver gives 13. Rows with two equal
  // values, such as iparm(13) for kind -2, pin entries on which both must agree.
  for (const Diff& d : diffs) {
    SCOPED_TRACE(testing::Message() << "mtype " << d.mtype << " iparm(" << d.entry << ")");
    const InitResult r = run_init(d.mtype, 0);
    EXPECT_EQ(r.iparm[d.entry - 1], d.init);
    Analysis s(1);
    s.iparm[0] = 0;
    s.run(d.mtype);
    EXPECT_EQ(s.iparm[d.entry - 1], d.driver);
  }
}

TEST(AnalysisSetUp, ClearsTheRecordAndWritesThePresets) {
  Analysis s(3);
  s.iparm[0] = 1;
  s.iparm[3 - 1] = 6;     // threads
  s.iparm[26 - 1] = 2;    // solve phase code
  s.iparm[33 - 1] = 1;    // log-determinant
  s.iparm[41 - 1] = 1;    // selective refactorization
  s.iparm[50 - 1] = -2;   // out-of-core level: ignored unless positive
  s.iparm[53 - 1] = 4;    // block size
  s.iparm[54 - 1] = 7;    // dense columns
  for (int k = 0; k < 8; ++k) s.iparm[55 - 1 + k] = 100 + k;
  // A nonzero counter is planted first, so the 0 read below proves a reset. The other 63 slots
  // must keep the address stored by the constructor.
  set_call_counter(s.pt, 41);
  s.run(2);

  EXPECT_EQ(get_call_counter(s.pt), 0);
  for (int k = 1; k < 64; ++k) EXPECT_EQ(s.pt[k], static_cast<void*>(&s.cb)) << "slot " << k;

  // Words 0..199: 0 but for the presets.
  std::map<int, std::int32_t> presets = {{8, 2147483647}, {9, 6},   {13, 2}, {14, 6},  {16, 1},  {23, 2},
                                         {24, 1},         {39, 10000}, {72, 2}, {98, 1}, {100, 4}, {101, 7},
                                         {102, 1}};
  // Maps iparm(55) to iparm(62) onto words 103 to 110, so metis_options[7], at word 110, ends up
  // as 107.
  for (int k = 0; k < 8; ++k) presets[103 + k] = 100 + k;
  // Words 120..133 hold the handle's settled options and carried state, checked by field below.
  const auto typed_record = [](int w) { return w >= 120 && w < 134; };
  // A word without a preset must have been cleared. This includes word 11, the mtype field: the
  // set-up is given kind 2 but does not store it there.
  for (int w = 0; w < control_block_cleared_words; ++w) {
    if (typed_record(w)) continue;
    const auto it = presets.find(w);
    EXPECT_EQ(s.words()[w], it == presets.end() ? 0 : it->second) << "word " << w;
  }
  EXPECT_EQ(s.cb.settled.refine_tolerance, 1e-12);
  EXPECT_EQ(s.cb.settled.divergence_bound, 10000);
  EXPECT_EQ(s.cb.settled.logdet_request, 1);
  for (const int v : {s.cb.settled.mpp_mode, s.cb.settled.two_level, s.cb.settled.exact_order, s.cb.settled.nschur,
                      s.cb.settled.partial_solve_mode, s.cb.settled.tree_parallel_solve, s.cb.carried.perturbed_pivots,
                      s.cb.carried.cgs_max_iter})
    EXPECT_EQ(v, 0);
  EXPECT_EQ(s.cb.carried.factorization_time, 0.0);
  // The named fields are those words.
  EXPECT_EQ(s.cb.mmd_maxint, 2147483647);
  // The two sixes have different sources: debug_unit is a constant, while nproc comes from the 6
  // put into iparm(3) above.
  EXPECT_EQ(s.cb.debug_unit, 6);
  EXPECT_EQ(s.cb.nproc, 6);
  // The requested level was -2, and only positive levels are copied, so the cleared 0 stays.
  EXPECT_EQ(s.cb.ooc_level, 0);
  EXPECT_EQ(s.cb.metis_options[7], 107);
  EXPECT_EQ(s.cb.independent_subgraphs, 0);
  EXPECT_EQ(s.cb.lnz_length.get(), 0);

  // The real block: 0 but for the four constants.
  for (int k = 0; k < real_block_length; ++k) {
    const double expected = k == 10 ? 10.0 : k == 11 ? 1.0 : k == 12 ? 1e-12 : k == 13 ? 1e-30 : 0.0;
    EXPECT_EQ(s.cb.real_block[k], expected) << "real entry " << k;
  }
  // The same tolerance is reachable in three ways, which must agree: the settled options, real
  // entry 12 and this accessor.
  EXPECT_EQ(s.cb.refine_tolerance(), 1e-12);
  // The integer block: every entry empty.
  for (const std::int64_t v : s.cb.integer_block) EXPECT_EQ(v, 777777777);
  // Behind the integer block nothing is touched.
  for (int w = 440; w < 640; ++w) EXPECT_EQ(s.words()[w], 0x5a5a5a5a) << "word " << w;
  // Every factor slot empty.
  for (const factor_slot& f : s.table) {
    EXPECT_EQ(f.values, 0);
    EXPECT_EQ(f.marker, 777777777);
    EXPECT_EQ(f.word2, 0);
    EXPECT_EQ(f.stored_values, 0);
    EXPECT_EQ(f.values_per_entry, 0);
    EXPECT_EQ(f.word5, 0);
    EXPECT_FALSE(holds_factor(f));
  }
}

TEST(AnalysisSetUp, CopiesMatchingScalingAndTransposedSolveForTheMatchingKinds) {
  struct Case {
    // The first line of fields holds the inputs and the second the expected control block values.
    // Scaling comes out as a 0 or 1 flag: option 2 with a largest supernode of 5 gives 1, with 0
    // it gives 0.
    int mtype, scaling_opt, matching_opt, max_supernode, transposed_opt, ooc;
    int matching, scaling, transposed_solve, ooc_level;
  };
  const Case cases[] = {
      {11, 1, 1, 0, 2, 0, 1, 1, 2, 0},   // matching with scaling
      {11, 1, 0, 0, 0, 0, 0, 0, 0, 0},   // scaling 1 needs the matching
      {13, 2, 0, 5, 1, 0, 0, 1, 1, 0},   // scaling 2 needs a largest supernode
      {13, 2, 2, 0, 0, 0, 2, 0, 0, 0},
      {-2, 0, 3, 0, 0, 1, 3, 0, 0, 1},   // matching without scaling; out-of-core level
      {-4, 1, 4, 0, 1, 0, 4, 1, 1, 0},   // copied as given (the input check clears it)
      {6, 1, -1, 0, 0, 0, 0, 0, 0, 0},   // a negative matching mode is not copied
      {2, 1, 1, 0, 1, 3, 0, 0, 0, 3},    // the other kinds do not match
      {1, 1, 1, 9, 1, 0, 0, 0, 0, 0},
      {4, 2, 1, 9, 1, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mtype " << c.mtype << " iparm(11) " << c.scaling_opt << " iparm(13) "
                                    << c.matching_opt);
    Analysis s(1);
    s.iparm[0] = 1;
    s.iparm[11 - 1] = c.scaling_opt;
    s.iparm[13 - 1] = c.matching_opt;
    // Must be set even when the case wants 0: the marker 4242 left by the constructor would count
    // as a largest supernode and switch on scaling option 2.
    s.iparm[30 - 1] = c.max_supernode;
    s.iparm[12 - 1] = c.transposed_opt;
    s.iparm[50 - 1] = c.ooc;
    s.run(c.mtype);
    EXPECT_EQ(s.cb.matching, c.matching);
    EXPECT_EQ(s.cb.scaling, c.scaling);
    // The transposed option follows the matching kinds only: an input of 1 gives 1 for kind 13 but
    // 0 for kind 2.
    EXPECT_EQ(s.cb.transposed_solve, c.transposed_solve);
    // The out-of-core level is copied whatever the kind, so kind 2 keeps its 3 although its
    // matching and scaling stay 0.
    EXPECT_EQ(s.cb.ooc_level, c.ooc_level);
  }
}

TEST(AnalysisSetUp, DriverDefaultsFeedTheMatchingOfTheUnsymmetricKinds) {
  Analysis s(2);
  // The defaults have to reach iparm before the control block is filled from it. Entries 11 and 13
  // both become 1, which yields matching and scaling, and iparm(56) = 3 arrives in
  // metis_options[1].
  s.iparm[0] = 0;
  s.run(11, /*msglvl=*/1, /*first=*/true);
  EXPECT_EQ(s.cb.matching, 1);
  EXPECT_EQ(s.cb.scaling, 1);
  EXPECT_EQ(s.cb.metis_options[1], 3);
  EXPECT_EQ(s.cb.nproc, untouched_int);  // iparm(3) is the caller's
}

TEST(AnalysisSetUp, AnEmptyFactorTableIsNotTouched) {
  Analysis s(0);
  s.iparm[0] = 1;
  ini_basic_fc_(s.pt, 0, false, s.iparm, s.cb, 0, nullptr, vdx::core::MatrixKind::decode(11));
  // A negative count has to act like 0. With a null table, a write to a slot would go through a
  // null pointer.
  ini_basic_fc_(s.pt, 0, false, s.iparm, s.cb, -3, nullptr, vdx::core::MatrixKind::decode(11));
  // Shows that the rest of the set-up still ran, since the constructor had filled this word with
  // 0x5a bytes.
  EXPECT_EQ(s.cb.debug_unit, 6);
}

// ---------------------------------------------------------------------------------------
// The layout of the control block (the word offsets are also checked at compile time).

TEST(ControlBlock, FieldsSitAtTheirWords) {
  control_block cb{};
  auto* w = reinterpret_cast<std::int32_t*>(&cb);
  // 640 words of 4 bytes.
  EXPECT_EQ(sizeof cb, 2560u);
  // Offsets count 32-bit words, so the entries of the real and integer blocks lie two apart:
  // real_block[19] is at 200 + 2 * 19 = 238, and integer_block[99] at 240 + 2 * 99 = 438.
  const std::pair<const void*, int> fields[] = {
      {&cb.n, 0},           {&cb.mtype, 11},         {&cb.nproc, 14},          {&cb.tmpsiz, 36},
      {&cb.maxfct, 48},     {&cb.internal_error, 49}, {&cb.ndomains, 59},      {&cb.perturbed_pivots, 61},
      {&cb.memory_kb[2], 76}, {&cb.partial_rows[1], 80}, {&cb.nschur, 99},   {&cb.metis_options[7], 110},
      {&cb.independent_subgraphs, 47}, {&cb.factor_failed, 111},
      {&cb.real_block[0], 200}, {&cb.real_block[19], 238}, {&cb.integer_block[0], 240},
      {&cb.integer_block[99], 438}, {&cb.tail_words[199], 639},
  };
  for (const auto& [address, word] : fields) EXPECT_EQ(address, static_cast<const void*>(w + word)) << word;
  // Both names refer to the same storage, so writing through one changes what the other reads. The
  // same holds for the three pairs below.
  EXPECT_EQ(&cb.mpp_work_size(), &cb.final_sep_lnz);
  EXPECT_EQ(&cb.schur_entries(), &cb.block_size);
  EXPECT_EQ(&cb.log_determinant(), &cb.real_block[17]);
  // The imaginary part lies in entry 16, just before the real part in 17, and not after it.
  EXPECT_EQ(&cb.log_determinant_imag(), &cb.real_block[16]);
}

TEST(ControlBlock, SixtyFourBitCountsUseTwoWordsEach) {
  control_block cb{};
  auto* w = reinterpret_cast<std::int32_t*>(&cb);
  // Equals 8589946937, too large for 32 bits, so a store that dropped one of the two words would
  // be noticed.
  const std::int64_t big = (std::int64_t{1} << 33) + 12345;
  struct Count {
    Int64Words* field;
    int word;
  };
  const Count counts[] = {{&cb.analysis_work_length, 44}, {&cb.lnz_length, 90}, {&cb.unz_length, 92},
                          {&cb.lindx_length, 94},         {&cb.l_nonzeros, 96}};
  std::int64_t v = big;
  for (const Count& c : counts) {
    c.field->set(v);
    // Writes through the field and reads through the raw words, then does the reverse with a
    // negative value. The two access paths must therefore agree on word order and on the sign.
    EXPECT_EQ(getj8_comi_(w + c.word), v);
    setj8_comi_(-v, w + c.word);
    EXPECT_EQ(c.field->get(), -v);
    // Gives each count its own value, so reading the words of another count would not match.
    v += 1000;
  }
  // Neighbouring words keep their values.
  EXPECT_EQ(cb.cgs_work_size, 0);
  EXPECT_EQ(cb.logdet_request, 0);
  EXPECT_EQ(cb.mpptest_mode, 0);
}

TEST(ControlBlock, CheckedStoresRefuseValuesThatDoNotFit) {
  std::int32_t word = 5;
  EXPECT_TRUE(store_int32_checked(word, 2147483647));
  EXPECT_EQ(word, 2147483647);
  // One above the largest int: the store reports failure and must leave the old value in place,
  // which is checked after the second refusal.
  EXPECT_FALSE(store_int32_checked(word, 2147483648LL));
  EXPECT_FALSE(store_int32_checked(word, -2147483649LL));
  EXPECT_EQ(word, 2147483647);
  EXPECT_TRUE(store_int32_checked(word, -2147483648LL));
  // Written as a subtraction because 2147483648 does not fit an int, so the literal would take a
  // wider type.
  EXPECT_EQ(word, -2147483647 - 1);
}

TEST(ControlBlock, FactorSlotHelpersMarkEmptyAndFilledSlots) {
  factor_slot slots[2];
  std::memset(static_cast<void*>(slots), 0, sizeof slots);
  // In a zeroed slot the marker equals the values word, so equality alone cannot mean that a
  // factor is held; the values word must also be nonzero.
  EXPECT_FALSE(holds_factor(slots[0]));  // a zeroed slot holds nothing either
  reset_factor_table(slots, 2);
  double values[4] = {};
  set_factor_values(slots[1], values);
  EXPECT_EQ(factor_values(slots[1]), values);
  // Storing the address is not enough, because the marker still carries the sentinel. The slot
  // counts as filled only once the marker equals the values word.
  EXPECT_FALSE(holds_factor(slots[1]));
  slots[1].marker = slots[1].values;
  EXPECT_TRUE(holds_factor(slots[1]));
  reset_factor_slot(slots[1]);
  EXPECT_EQ(factor_values(slots[1]), nullptr);
  EXPECT_EQ(slots[1].marker, unset_sentinel);
  EXPECT_TRUE(holds_sentinel(reinterpret_cast<void*>(static_cast<std::uintptr_t>(777777777))));
  // A null pointer and the sentinel are different states, and only the latter is recognised here.
  EXPECT_FALSE(holds_sentinel(nullptr));
}

TEST(ControlBlock, IparmAccessorsUseTheOneBasedEntryNumbers) {
  int iparm[64] = {};
  // Entry 13 is array index 12. The optional offset counts on from the named entry, so 55 + 7 is
  // entry 62 at index 61.
  iparm_ref(iparm, IparmIndex::matching) = 3;
  EXPECT_EQ(iparm[12], 3);
  iparm_ref(iparm, IparmIndex::metis_first, 7) = 9;
  EXPECT_EQ(iparm[61], 9);
  // Both ends are included: entries 4 to 64 are overwritten, while entry 3 at index 2 keeps its 0.
  iparm_fill(iparm, IparmIndex::refine_cgs, IparmIndex::last, -1);
  EXPECT_EQ(iparm[2], 0);
  EXPECT_EQ(iparm[3], -1);
  EXPECT_EQ(iparm[63], -1);
  double dparm[64] = {};
  dparm_ref(dparm, DparmIndex::logdet) = 2.5;
  EXPECT_EQ(dparm[32], 2.5);
  EXPECT_EQ(dparm_get(dparm, DparmIndex::logdet), 2.5);
}

}  // namespace
