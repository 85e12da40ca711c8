// The statistics report (golden texts on hand-filled control blocks), the operation count
// (against a direct enumeration of the supernodal updates).
#include "driver/statistics.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <vandrix.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "driver/control_block.h"
#include "driver/input_check.h"
#include "driver/utilities.h"
#include "support/test_support.h"

namespace {

using namespace vdx::driver;
using vdx::test::capture_fd;

// ---------------------------------------------------------------------------------------
// The report.

// A 5 x 5 matrix with 9 stored entries and an analysis of kind -2 that ran phase 13.
struct ReportFixture {
  // Value-initialised, so options the constructor leaves alone read as 0 and their report lines
  // stay out until a test switches them on.
  control_block cb{};
  int flags[stage_flag_count] = {};
  int iparm[iparm_length] = {};
  // One-based row pointers: the last minus the first, 10 - 1, gives the 9 entries that `nnz` also
  // records, and the differences give rows of 2, 2, 2, 2 and 1 entries.
  std::vector<int> ia = {1, 3, 5, 7, 9, 10};
  int phase = 13;
  int nrhs = 1;

  // The golden texts below are written by hand from these numbers, so a change here has to be
  // carried into the expected strings. Tests start from this state and alter only the fields they
  // are about.
  ReportFixture() {
    cb.n = 5;
    cb.nnz = 9;
    cb.mtype = VANDRIX_REAL_SYM_INDEF;
    cb.msglvl_flag = 1;
    // Selects the metis 5.1 lines of the report. The section cases overwrite it with 0, 1, 2 or 4
    // to reach the texts of the other orderings.
    cb.preprocessing = 3;
    cb.nproc = 4;
    cb.mpp_nodes = 1;
    cb.maxsup = 80;
    cb.cmd_release = 1;
    cb.nsuper = 3;
    cb.max_chain_length = 2;
    cb.perturbed_pivots = 2;
    cb.partial_rows[0] = 5;
    cb.single_precision = 1;
    // The two lengths are printed separately and as a sum, so 12 and 1 must appear as 13 in the
    // L+U line.
    cb.lnz_length.set(12);
    cb.unz_length.set(1);
    // Entry 0 switches on the lines about user options and entries 1 to 7 are the options listed.
    // The matching type 2 is printed as 2 in the metis 4 text but as 1 in the metis 5.1 text; the
    // other six print as stored in both.
    const int metis[8] = {1, 2, 1, 1, 0, 1, 0, 1};
    std::memcpy(cb.metis_options, metis, sizeof metis);
    double* rb = cb.real_block;
    // Powers of two and their sums are exact in binary, so the printed digits are predictable.
    // Entry 5 is the factorization time: 3.5 Gflop over 2.0 s gives the 1.750000 Gflop/s of the
    // golden text.
    rb[0] = 0.25, rb[1] = 0.5, rb[2] = 0.125, rb[4] = 0.0625, rb[5] = 2.0, rb[6] = 0.75;
    rb[real_operation_count] = 3.5;
    // Entries 3 and 7 stay 0, so the parlist and cgs lines must be missing. Entry 9, the total,
    // also stays 0 here because the call under test has to raise it itself.
    for (int j : {0, 1, 2, 4, 5, 6, 8}) flags[j] = 1;
    // The call began just now; its last stage boundary is now too.
    rb[timer_total] = rb[real_boundary_time] = timer_vandrix_();
  }

  // Reads the members as they stand at the time of the call, so a test changes the fixture first
  // and runs it afterwards. The call also writes back into `cb` and `flags`, which means a second
  // run on one fixture does not start from the constructor's clocks.
  std::string run() {
    StatisticsInput in;
    in.phase = phase;
    in.nrhs = nrhs;
    in.ia = ia;
    in.cb = &cb;
    in.stage_flags = flags;
    in.iparm = iparm;
    // Starts at a value that cannot equal `cb.n`, so the check below also fails if the call never
    // assigned a result.
    int n = -1;
    std::string out = capture_fd(1, [&] { n = statistics_fc_(in); });
    EXPECT_EQ(n, cb.n);
    return out;
  }

  // The times section as the report must print it, from the values it left in the block.
  std::string times() const {
    // Call this only after run(): before it the block holds the start stamps instead of elapsed
    // times, and the flag of the total is still 0, which would drop the last line.
    std::string s = "Times:\n======\n\n";
    static const char* names[] = {"fulladj:", "reorder:", "symbfct:", "parlist:", "A to LU:",
                                  "numfct :", "solve  :", "cgs    :", "malloc :", "total  :"};
    // Adds up the times of the flagged stages already listed, so the total line can show what they
    // leave unexplained. The fixture's six invented stage times alone come to 3.6875 s, far more
    // than the call really takes, so the printed difference is negative.
    double sum = 0;
    char buf[128];
    for (int j = 0; j < 10; ++j) {
      if (!flags[j]) continue;
      const double t = cb.real_block[j];
      // The refinement line breaks the pattern: it lacks the word "Time" and carries the iteration
      // count from `iparm[19]`.
      if (j == 7)
        std::snprintf(buf, sizeof buf, "      %s %f s cgx iterations %d\n", names[j], t, iparm[19]);
      else if (j == 9)
        std::snprintf(buf, sizeof buf, "      Time %s %f s total - sum: %f s\n", names[j], t, t - sum);
      else
        std::snprintf(buf, sizeof buf, "      Time %s %f s\n", names[j], t);
      s += buf;
      sum += t;
    }
    return s + "\n";
  }
};

const std::string banner_indef =
    "\n================  VANDRIX: solving a symmetric indef.  system  ================\n";

// Compares the whole output, so an extra, missing or reordered line fails. The density line is 9
// entries out of 5 * 5 positions, 36 %.
TEST(StatisticsReport, FullReportOfASolvingCall) {
  ReportFixture f;
  const std::string out = f.run();
  const std::string expected = banner_indef +
                               "\n\nSummary VANDRIX 7.0: ( reorder to solve )\n"
                               "=======================\n\n" +
                               f.times() +
                               "Statistics:\n"
                               "===========\n"
                               " < Parallel Direct Factorization with #cores: >              4\n"
                               " <                                and #nodes: >              1\n"
                               " < Using VANDRIX in 32-bit for factorization/solve >\n"
                               "\n"
                               " < Numerical Factorization with BLAS3 and O(n) synchronization >\n"
                               "\n"
                               " < Linear system Ax = b>\n"
                               "             #equations:                                     5\n"
                               "             #non-zeros in A:                                9\n"
                               "             non-zeros in A (%):                             36.000000\n"
                               "             #right-hand sides:                              1\n"
                               "\n"
                               "< Factors L and U >\n"
                               "             #columns for each panel:                        80\n"
                               "             # of independent subgraphs:                     0\n"
                               " < preprocessing with partitioning metis version 5.1 >\n"
                               " < using non-default user supplied values for metis 5.1>\n"
                               "             [METIS_OPTION_CTYPE] {matching type}            1\n"
                               "             [METIS_OPTION_PTYPE] {initial partitioning}     1\n"
                               "             [METIS_OPTION_RTYPE] {refinement}               1\n"
                               "             [METIS_OPTION_DBGLVL] {debugging}               0\n"
                               "             [METIS_OPTION_COMPRESS] {compression}           1\n"
                               "             [METIS_OPTION_PFACTOR] {dense columns}          0\n"
                               "             [METIS_OPTION_NSEPS] {number of separators}     1\n"
                               "             #supernodes:                                    3\n"
                               "             size of largest supernode:                      2\n"
                               "             number of nonzeros in L                         12\n"
                               "             number of nonzeros in U                         1\n"
                               "             number of nonzeros in L+U                       13\n"
                               "             number of perturbed pivots                      2\n"
                               "             number of nodes in solve                        5\n"
                               "             Gflop   for the numerical factorization:        3.500000\n"
                               "             Gflop/s for the numerical factorization:        1.750000\n";
  EXPECT_EQ(out, expected);
  EXPECT_EQ(f.flags[timer_total], 1);
}

// A release is reported with phase 0. A positive release value names the one slot that was freed,
// and the exact comparison shows that neither the times nor the statistics section follows.
TEST(StatisticsReport, ReleaseOfOneFactorSlotAndOfAllSlots) {
  ReportFixture f;
  f.cb.mtype = VANDRIX_COMPLEX_UNSYM;
  f.phase = 0;
  f.cb.release_value() = 2;
  EXPECT_EQ(f.run(),
            "\n================  VANDRIX: solving a  complex nonsym.  system  ================\n"
            "\n\nSummary VANDRIX 7.0: ( clean )\n=======================\n\n"
            " L&U for matrix number 2 deleted\n\n");
  // A negative value stands for the release of all slots, and its magnitude is the number of
  // factorizations deleted: -3 prints 3. Only a substring is checked in this second run.
  f.cb.release_value() = -3;
  const std::string out = f.run();
  EXPECT_NE(out.find("\n cleaned memory, deleted number of L&U-factorizations: 3\n\n"), std::string::npos) << out;
}

// Level 0 suppresses the text but not the bookkeeping: the flag of the total is raised and the
// clocks are written just as in a printing call. run() still checks the returned order.
TEST(StatisticsReport, SilentAtMessageLevelZeroButClosesTheClocks) {
  ReportFixture f;
  f.cb.msglvl_flag = 0;
  const double start = f.cb.real_block[timer_total];
  EXPECT_EQ(f.run(), "");
  EXPECT_EQ(f.flags[timer_total], 1);
  EXPECT_GE(f.cb.real_block[timer_total], 0.0);
  EXPECT_LT(f.cb.real_block[timer_total], start + 1.0);  // a run time, not a time stamp
  EXPECT_GE(f.cb.real_block[timer_malloc], 0.0);
}

// With every flag cleared the sum is 0, so the total and "total - sum" must print the same number.
// The flag of the total is cleared as well, which shows that its line does not depend on the
// caller setting it.
TEST(StatisticsReport, NoStageRanPrintsOnlyTheTotal) {
  ReportFixture f;
  std::fill(std::begin(f.flags), std::end(f.flags), 0);
  const std::string out = f.run();
  const auto begin = out.find("Times:\n======\n\n");
  ASSERT_NE(begin, std::string::npos);
  // Cuts out everything between the heading and "Statistics:", so a stray line of a stage that did
  // not run would break the equality.
  const std::string section = out.substr(begin, out.find("Statistics:") - begin);
  char expected[160];
  std::snprintf(expected, sizeof expected, "Times:\n======\n\n      Time total  : %f s total - sum: %f s\n\n",
                f.cb.real_block[timer_total], f.cb.real_block[timer_total]);
  EXPECT_EQ(section, expected);
}

// The fixture leaves this stage off, so the test switches it on. The second check compares the
// full section through times(), which also proves that the 0.5 s enters the sum subtracted in the
// total line.
TEST(StatisticsReport, CgsLineCarriesTheIterationCount) {
  ReportFixture f;
  f.flags[timer_cgs] = 1;
  f.cb.real_block[timer_cgs] = 0.5;
  f.iparm[19] = 7;
  const std::string out = f.run();
  EXPECT_NE(out.find("\n      cgs    : 0.500000 s cgx iterations 7\n"), std::string::npos) << out;
  EXPECT_NE(out.find(f.times()), std::string::npos);
}

// Lines from the first occurrence of `from` up to, not including, the line starting with `to`.
std::string section(const std::string& out, const std::string& from, const std::string& to) {
  const auto b = out.find(from);
  // A missing start yields a readable marker instead of an exception from substr, and the marker
  // cannot match an expected section.
  if (b == std::string::npos) return "<missing " + from + ">";
  // The newline in front ties `to` to the start of a line, while `from` may match anywhere.
  // Keeping e + 1 characters leaves in the newline that ends the last line; if `to` never follows,
  // the rest of the report is returned.
  const auto e = out.find("\n" + to, b);
  return out.substr(b, e == std::string::npos ? std::string::npos : e + 1 - b);
}

// `setup` changes a fresh fixture before the run, and `expected` is the exact text from `from` up
// to the line starting with `to`. Narrow bounds keep a case independent of report lines it is not
// about.
struct SectionCase {
  const char* name;
  std::function<void(ReportFixture&)> setup;
  const char* from;
  const char* to;
  std::string expected;
};

// These two lines come between the heading of the factors and the ordering text in the cases that
// use them; the 80 is the fixture's `maxsup`.
const std::string size_lines =
    "             #columns for each panel:                        80\n"
    "             # of independent subgraphs:                     0\n";

// Each case states only its difference from the fixture, whose ordering is metis 5.1 with user
// options. Clearing `ia` makes the entry count come from `cb.nnz`, where 10 of 25 positions is 40
// %. The large counts go beyond 32 bits: L and U print in full, while their sum 5000000000 +
// 3000000000 appears in short form as 8e+09.
std::vector<SectionCase> section_cases() {
  const std::string metis4_lines =
      " < preprocessing with state of the art partitioning metis 4.0.1>\n"
      " < using non-default user supplied values for metis 4.0.1>\n"
      "             user metis option[1] {matching type}             2\n"
      "             user metis option[2] {initial partitioning}      1\n"
      "             user metis option[3] {refinement}                1\n"
      "             user metis option[4] {debugging}                 0\n"
      "             user metis option[5] {compression}               1\n"
      "             user metis option[6] {dense columns}             0\n"
      "             user metis option[7] {number of separators}      1\n";
  return {
      {"MinimumDegreeWithInputPermutation",
       [](ReportFixture& f) { f.cb.preprocessing = 0, f.cb.user_perm_mode = 1; }, "< Factors L and U >",
       "             #supernodes",
       "< Factors L and U >\n"
       "< preprocessing with multiple minimum degree, tree height >\n"
       "< reduction for efficient parallel factorization >\n" +
           size_lines + " < preprocessing with input permutation >\n"},
      {"InputPermutationReplacesMetisLines",
       [](ReportFixture& f) { f.cb.preprocessing = 2, f.cb.user_perm_mode = 2; }, "< Factors L and U >",
       "             #supernodes",
       "< Factors L and U >\n" + size_lines + " < preprocessing with input permutation >\n"},
      {"ConstrainedMinimumDegreeWithSeparatorOrdering", [](ReportFixture& f) { f.cb.preprocessing = 1; },
       "             # of", "             #supernodes",
       "             # of independent subgraphs:                     0\n"
       " < preprocessing with multiple minimum degree with constraints >\n"
       " < with multiple minimum degree on the separator nodes         >\n"},
      {"ConstrainedMinimumDegreeWithoutSeparatorOrdering",
       [](ReportFixture& f) { f.cb.preprocessing = 1, f.cb.cmd_release = 0; }, "             # of",
       "             #supernodes",
       "             # of independent subgraphs:                     0\n"
       " < preprocessing with multiple minimum degree with constraints >\n"
       " <   no multiple minimum degree on the separator nodes         >\n"},
      {"ConstrainedMinimumDegreeOtherRelease",
       [](ReportFixture& f) { f.cb.preprocessing = 1, f.cb.cmd_release = 2; }, "             # of",
       "             #supernodes",
       "             # of independent subgraphs:                     0\n"
       " < preprocessing with multiple minimum degree with constraints >\n"},
      {"Metis4WithUserOptions", [](ReportFixture& f) { f.cb.preprocessing = 2; }, " < preprocessing",
       "             #supernodes", metis4_lines},
      {"Metis4ParallelHidesOptions",
       [](ReportFixture& f) { f.cb.preprocessing = 2, f.cb.parallel_metis = 1; }, " < preprocessing",
       "             #supernodes", " < preprocessing with state of the art partitioning metis 4.0.1>\n"},
      {"Metis5WithoutUserOptions",
       [](ReportFixture& f) { f.cb.metis_options[0] = 0; }, " < preprocessing", "             #supernodes",
       " < preprocessing with partitioning metis version 5.1 >\n"},
      {"Metis5UnknownMatchingTypeHasNoCtypeLine",
       [](ReportFixture& f) { f.cb.metis_options[1] = 7; }, " < using", "             [METIS_OPTION_PTYPE]",
       " < using non-default user supplied values for metis 5.1>\n"},
      {"ApproximateMinimumDegree", [](ReportFixture& f) { f.cb.preprocessing = 4; }, " < preprocessing",
       "             #supernodes", " < preprocessing with approximate minimum degree  >\n"},
      {"DistributedSchurBlockAndHybrid",
       [](ReportFixture& f) {
         // The options are combined because each touches its own line in this stretch. Clearing
         // `single_precision` must remove the 32-bit line, while the Schur size 3 and the block
         // size 4 must show up as numbers.
         f.cb.mpp_mode = 1, f.cb.mpp_nodes = 2, f.cb.single_precision = 0, f.cb.nschur = 3;
         f.cb.block_size = 4, f.cb.refine_method = 2, f.cb.transposed_solve = 1;
       },
       "Statistics", "             #equations",
       "Statistics (Distributed-Memory Version):\n"
       "===========\n"
       " < Parallel Direct Factorization with #cores: >              4\n"
       " <                                and #nodes: >              2\n"
       "< Using schur-complement factorization and #nodes: >         3\n"
       "\n"
       "< Using block-reordering acceleration #blocknodes >          4\n"
       "\n"
       " < Hybrid Solver VANDRIX with CGS/CG Iteration >\n"
       "\n"
       " < Linear system Ax = b> <transpose>\n"},
      {"SequentialFactorization", [](ReportFixture& f) { f.cb.sequential_mode = 1, f.cb.transposed_solve = 2; },
       " < Numerical", "             #equations",
       " < Numerical Factorization with Level-3 BLAS performance >\n\n < Linear system Ax = b> <transpose>\n"},
      {"SeparatorCountsAndCompressedSolve",
       [](ReportFixture& f) {
         // The separator counts 6 and 7 go between the L+U line and the perturbed pivots.
         // `iparm[30]` only changes the wording of the solve line; its count stays 5.
         f.cb.mpp_mode = 1, f.cb.group_separators_size = 6, f.cb.final_separator_size = 7, f.iparm[30] = 2;
       },
       "             number of nonzeros in L+U", "             Gflop   ",
       "             number of nonzeros in L+U                       13\n"
       "             number of local separator nodes                 6\n"
       "             number of global separator nodes                7\n"
       "             number of perturbed pivots                      2\n"
       "             number of (compressed) nodes in solve           5\n"},
      {"EntryCountFromTheRecordWithoutRowPointers",
       [](ReportFixture& f) { f.ia.clear(), f.cb.nnz = 10; }, "             #non-zeros", "             #right",
       "             #non-zeros in A:                                10\n"
       "             non-zeros in A (%):                             40.000000\n"},
      {"LargeFactorCounts",
       [](ReportFixture& f) { f.cb.lnz_length.set(5000000000LL), f.cb.unz_length.set(3000000000LL); },
       "             number of nonzeros in L ", "             number of perturbed",
       "             number of nonzeros in L                         5000000000\n"
       "             number of nonzeros in U                         3000000000\n"
       "             number of nonzeros in L+U                       8e+09\n"},
  };
}

// A new fixture for each case, since both the setup and the run modify it and options would
// otherwise leak into the next case.
TEST(StatisticsReport, SectionsFollowTheOptions) {
  for (const SectionCase& c : section_cases()) {
    ReportFixture f;
    c.setup(f);
    const std::string out = f.run();
    EXPECT_EQ(section(out, c.from, c.to), c.expected) << c.name << "\n" << out;
  }
}

// Where the report ends: the analysis stops after the Gflop line; later phases add Gflop/s
// for a positive factorization time and the entry-16 line when it is positive.
TEST(StatisticsReport, TailDependsOnPhaseAndTimes) {
  const std::string gflop = "             Gflop   for the numerical factorization:        3.500000\n";
  const std::string rate = "             Gflop/s for the numerical factorization:        1.750000\n";
  const std::string norm = "             ||A||                                          0.500000\n";
  // `tail` is the exact end of the report. Phase 11 has both values positive and still prints
  // neither extra line; a factorization time of 0 drops the rate, which would otherwise divide by
  // zero; an entry of 0 or -1 drops the norm line.
  struct Case {
    int phase;
    double factor_time, entry16;
    std::string tail;
  } cases[] = {{11, 2.0, 0.5, gflop}, {33, 0.0, 0.0, gflop}, {33, 0.0, 0.5, gflop + norm},
               {22, 2.0, 0.5, gflop + rate + norm}, {12, 2.0, -1.0, gflop + rate}};
  for (const Case& c : cases) {
    ReportFixture f;
    f.phase = c.phase;
    f.cb.real_block[real_factorization_time] = c.factor_time;
    // Despite its name, this index addresses the entry that the report prints as ||A||.
    f.cb.real_block[real_logdet_imag] = c.entry16;
    const std::string out = f.run();
    // Guards the subtraction in the next check: on a shorter output the unsigned difference would
    // wrap and substr would throw.
    ASSERT_GE(out.size(), c.tail.size());
    EXPECT_EQ(out.substr(out.size() - c.tail.size()), c.tail) << "phase " << c.phase << "\n" << out;
    // The first and last match coincide, so the operation count is printed once. The blanks after
    // "Gflop" keep the Gflop/s line from matching.
    EXPECT_EQ(out.find("Gflop   "), out.rfind("Gflop   "));
  }
}

// The tens digit of the phase picks the first stage and the units digit the last: 1 is reorder, 2
// factorize, 3 solve, so 23 reads "factorize to solve". Codes that do not split into such a pair,
// such as 7, 55 and 140, are shown as plain numbers.
TEST(StatisticsReport, SummaryNamesTheStagesOfThePhase) {
  struct Case {
    int phase;
    const char* summary;
  } cases[] = {{11, "( reorder to reorder )"}, {12, "( reorder to factorize )"}, {22, "( factorize to factorize )"},
               {23, "( factorize to solve )"}, {33, "( solve to solve )"},     {7, "( phase 7 )"},
               {55, "( phase 55 )"},           {140, "( phase 140 )"}};
  for (const Case& c : cases) {
    ReportFixture f;
    f.phase = c.phase;
    const std::string out = f.run();
    EXPECT_NE(out.find(std::string("\n\nSummary VANDRIX 7.0: ") + c.summary + "\n=======================\n\n"),
              std::string::npos)
        << out;
  }
}

TEST(StatisticsReport, BannerNamesEveryKind) {
  struct Case {
    int mtype;
    const char* name;
  } cases[] = {{2, "symm. posit. def."}, {-2, "symmetric indef. "}, {4, " Herm. pos. def. "},
               {-4, "Hermitian indef. "}, {6, "complex symmetr. "}, {1, "real struct. sym."},
               {3, "compl. str. sym. "}, {11, "real nonsymmetric"}, {13, " complex nonsym. "}};
  // The names are padded with blanks to 17 characters, so the banner has the same width for each
  // kind. These blanks are part of the expected text.
  for (const Case& c : cases) {
    control_block cb{};
    cb.msglvl_flag = 1;
    cb.mtype = c.mtype;
    EXPECT_EQ(capture_fd(1, [&] { print_info_vandrix_(cb); }),
              std::string("\n================  VANDRIX: solving a ") + c.name + " system  ================\n");
    cb.msglvl_flag = 0;
    EXPECT_EQ(capture_fd(1, [&] { print_info_vandrix_(cb); }), "");
  }
}

// Only thread 0 of a team writes; every thread still closes its own clocks.
TEST(StatisticsReportThreaded, OnlyThreadZeroWrites) {
  constexpr int team = 3;
  // One fixture per thread, because each call writes clocks and flags into its own block; sharing
  // one would be a data race.
  std::vector<ReportFixture> fixtures(team);
  std::vector<int> flags9(team, 0);
  // The capture encloses the whole team, since descriptor 1 belongs to the process. This is why
  // the threads build their input by hand instead of calling run(), which would redirect it once
  // per thread.
  const std::string out = capture_fd(1, [&] {
#pragma omp parallel num_threads(team)
    {
      ReportFixture& f = fixtures[static_cast<std::size_t>(omp_get_thread_num())];
      StatisticsInput in;
      in.phase = f.phase;
      in.nrhs = 1;
      in.ia = f.ia;
      in.cb = &f.cb;
      in.stage_flags = f.flags;
      in.iparm = f.iparm;
      statistics_fc_(in);
    }
  });
  std::size_t count = 0;
  for (auto p = out.find("Summary VANDRIX"); p != std::string::npos; p = out.find("Summary VANDRIX", p + 1)) ++count;
  EXPECT_EQ(count, 1u) << out;
  // Relies on the runtime granting all three threads: the fixture of a thread that never ran would
  // keep its flag at 0.
  for (const ReportFixture& f : fixtures) EXPECT_EQ(f.flags[timer_total], 1);
}

// ---------------------------------------------------------------------------------------
// The operation count.

// A symbolic factor built by dense elimination of a symmetric pattern (n small), with
// fundamental supernodes of at most maxsup columns, split where the Schur block begins.
struct Structure {
  // Indices and offsets are one-based, as the counter expects them. `xsuper`, `xlindx` and `xlnz`
  // carry one extra closing entry, so the extent of item J is entry J + 1 minus entry J. `nmod`
  // holds for each supernode how many earlier ones update it.
  int n = 0, nsuper = 0;
  std::vector<std::int32_t> xsuper, snode, lindx, nmod;
  std::vector<std::int64_t> xlindx, xlnz;
  std::vector<std::vector<int>> rows;  // row list of each supernode (1-based rows)

  SupernodalStructure view() const {
    // The initialisers are matched by position and their order differs from the declarations
    // above. `rows` is left out, as only the direct enumeration uses it.
    return {n, nsuper, xsuper, snode, xlindx, lindx, xlnz, nmod};
  }
};

// Works in four steps: fill the pattern, list the rows of each column, group columns into
// supernodes, then derive offsets and update counts. The pattern is taken by value because the
// fill is written into it.
Structure build_structure(int n, std::vector<std::vector<bool>> pattern, int maxsup, int nschur) {
  // Eliminating k joins all its later neighbours to each other. On the 4 x 4 grid, node 0 touches
  // 1 and 4, so position (4, 1) fills in. Columns must go in ascending order because later ones
  // build on this fill.
  for (int k = 0; k < n; ++k) {
    pattern[k][k] = true;
    for (int i = k + 1; i < n; ++i) {
      if (!pattern[i][k]) continue;
      for (int j = k + 1; j < n; ++j)
        if (pattern[j][k]) pattern[i][j] = pattern[j][i] = true;
    }
  }
  std::vector<std::vector<int>> col(n);  // 1-based rows of column k, diagonal first
  for (int k = 0; k < n; ++k)
    for (int i = k; i < n; ++i)
      if (pattern[i][k]) col[k].push_back(i + 1);
  Structure s;
  s.n = n;
  s.snode.assign(n, 0);
  int size = 0;
  for (int k = 0; k < n; ++k) {
    // The last condition starts a new supernode at the first Schur column, so no supernode lies on
    // both sides of the border. With `nschur` 0 the border is n, which k never reaches.
    bool joins = k > 0 && size < maxsup && k != n - nschur;
    if (joins) {  // column k continues column k-1: same rows below the diagonal
      // Dropping the diagonal of the previous column must leave exactly this column's rows: {3, 4,
      // 6} is continued by {4, 6} but not by {4, 5, 6}. A column with nothing below its diagonal
      // is never continued.
      std::vector<int> below(col[k - 1].begin() + 1, col[k - 1].end());
      joins = below == col[k];
    }
    if (!joins) {
      ++s.nsuper;
      s.xsuper.push_back(k + 1);
      size = 0;
    }
    ++size;
    s.snode[k] = s.nsuper;
  }
  // Closing entry, which gives the last supernode a width like the others.
  s.xsuper.push_back(n + 1);
  std::int64_t pos = 1, off = 1;
  s.xlnz.assign(n + 1, 0);
  for (int J = 0; J < s.nsuper; ++J) {
    const int fsc = s.xsuper[J];
    s.rows.push_back(col[fsc - 1]);
    s.xlindx.push_back(pos);
    for (int r : col[fsc - 1]) s.lindx.push_back(r);
    pos += static_cast<std::int64_t>(col[fsc - 1].size());
    for (int c = fsc; c < s.xsuper[J + 1]; ++c) {
      // Each column takes the full height of its supernode, including the places above the
      // diagonal. A first supernode of 2 columns and 3 rows starts its columns at 1 and 4, and the
      // next supernode at 7.
      s.xlnz[c - 1] = off;
      off += static_cast<std::int64_t>(col[fsc - 1].size());
    }
  }
  s.xlindx.push_back(pos);
  s.xlnz[n] = off;
  s.nmod.assign(s.nsuper, 0);
  for (int J = 0; J < s.nsuper; ++J) {
    const int t = s.xsuper[J + 1] - s.xsuper[J];
    int last = 0;
    // Starts behind the supernode's own t columns. The rows ascend, so those of one target are
    // adjacent and remembering the last target is enough: rows in supernodes 2, 2, 3 add one to
    // `nmod` of 2 and one to that of 3.
    for (std::size_t q = static_cast<std::size_t>(t); q < s.rows[J].size(); ++q) {
      const int target = s.snode[s.rows[J][q] - 1];
      if (target != last) ++s.nmod[target - 1];
      last = target;
    }
  }
  return s;
}

// The count from its definition: every pair (K, J) where K's rows meet J's columns, with L
// the rows of K from J's first column on and i those inside J's columns.
OperationCount enumerate(const Structure& s, int symmetric_storage, int mtype, int nschur) {
  double f = 0;
  std::int64_t product = 0, work = 0;
  // As a one-based number this is the last column before the Schur block. Supernodes never cross
  // it, so comparing their last column with it is enough.
  const int schur_start = s.n - nschur;
  for (int J = 0; J < s.nsuper; ++J) {
    const int fsc = s.xsuper[J], lsc = s.xsuper[J + 1] - 1;
    const std::int64_t t = lsc - fsc + 1, nr = static_cast<std::int64_t>(s.rows[J].size());
    for (int K = 0; K < J; ++K) {
      const int kt = s.xsuper[K + 1] - s.xsuper[K];
      std::vector<int> below;  // K's off-diagonal rows from fsc on
      for (std::size_t q = static_cast<std::size_t>(kt); q < s.rows[K].size(); ++q)
        if (s.rows[K][q] >= fsc) below.push_back(s.rows[K][q]);
      const std::int64_t L = static_cast<std::int64_t>(below.size());
      const std::int64_t i = std::count_if(below.begin(), below.end(), [&](int r) { return r <= lsc; });
      // No row of K inside J means no update, and a K within the Schur block is not eliminated and
      // so updates nothing. A Schur J is still updated by earlier supernodes.
      if (i == 0 || s.xsuper[K + 1] - 1 > schur_start) continue;
      // The update is an L by i block formed from kt columns, at two operations per multiply-add.
      // Without symmetric storage the upper part adds the (L - i) by i remainder. For L = 3, i =
      // 2, kt = 2 that is 24 + 8 = 32.
      f += 2.0 * static_cast<double>(L * i * kt);
      if (symmetric_storage == 0) f += 2.0 * static_cast<double>((L - i) * i * kt);
      // Sizes of the update buffers. K's rows from J on are a subset of J's rows, so equal counts
      // mean equal lists and the update covers all t columns. A single-column K needs L places,
      // and the general case kt * i.
      std::int64_t p, w;
      if (L == nr) {
        p = w = t * kt;
      } else if (kt == 1) {
        p = w = L;
      } else {
        p = w = kt * i;
        const auto at = [&](int r) { return std::find(s.rows[J].begin(), s.rows[J].end(), r) - s.rows[J].begin(); };
        // Measures K's rows by their position in J's list. Positions 0, 1, 2 span 2, less than L =
        // 3, and are contiguous; 0, 1, 3 span 3, so there is a gap and an L by i block is needed
        // on top.
        if (at(below.back()) - at(below.front()) >= L) w += L * i;
      }
      product = std::max(product, p);
      work = std::max(work, w);
    }
    // A Schur supernode receives the updates counted above but is not factorized, so its own cost
    // is left out.
    if (lsc > schur_start) continue;
    const std::int64_t r = nr - t;
    const double td = static_cast<double>(t);
    // The cost of the t by t diagonal block plus the r rows below it. The small corrections are
    // integer divisions and truncate: t = 5 gives 25 / 4 = 6 and 25 / 12 = 2. In floating point
    // they would miss the tolerance of the comparison.
    if (symmetric_storage == 1)
      f += td * td * td / 3.0 - static_cast<double>(t * t / 4) + static_cast<double>(5 * t / 12) +
           td * td * static_cast<double>(r);
    else
      f += 2.0 * td * td * td / 3.0 - static_cast<double>(t * t / 2) + static_cast<double>(5 * t / 6) +
           2.0 * td * td * static_cast<double>(r);
    if (r > 0) work = std::max(work, t * r);
  }
  // The width of the last supernode sets a lower bound of w * (w + 1) on the work block, even when
  // it belongs to the Schur block.
  const std::int64_t w = s.xsuper[s.nsuper] - s.xsuper[s.nsuper - 1];
  work = std::max(work, w * (w + 1));
  // Leaves 1, 2, -2 and 11 as the real kinds. The factor 4 for complex arithmetic applies to the
  // operations only; the two buffer sizes count entries.
  const bool complex_kind = (mtype > 2 || mtype < -2) && mtype != 11;
  return {f / 1e9 * (complex_kind ? 4.0 : 1.0), product, work};
}

// Five-point neighbours on a grid numbered row by row. Looking only right and to the next row
// visits each edge once, and both triangles are set.
std::vector<std::vector<bool>> grid_pattern(int nx, int ny) {
  const int n = nx * ny;
  std::vector<std::vector<bool>> p(n, std::vector<bool>(n, false));
  for (int y = 0; y < ny; ++y)
    for (int x = 0; x < nx; ++x) {
      const int k = y * nx + x;
      if (x + 1 < nx) p[k][k + 1] = p[k + 1][k] = true;
      if (y + 1 < ny) p[k][k + nx] = p[k + nx][k] = true;
    }
  return p;
}

// Density 0 gives no couplings at all, which is how the diagonal case is made; build_structure
// sets the diagonal. The fixed seed makes runs repeatable.
std::vector<std::vector<bool>> random_pattern(int n, double density, unsigned seed) {
  std::mt19937 gen(seed);
  std::bernoulli_distribution coin(density);
  std::vector<std::vector<bool>> p(n, std::vector<bool>(n, false));
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j)
      if (coin(gen)) p[i][j] = p[j][i] = true;
  return p;
}

// Elimination adds no fill here, as each column has only the last row below it. For n = 9, no
// Schur block and `maxsup` of at least 2, only columns 8 and 9 merge, which leaves 8 supernodes.
std::vector<std::vector<bool>> arrow_pattern(int n) {  // dense last row and column
  std::vector<std::vector<bool>> p(n, std::vector<bool>(n, false));
  for (int i = 0; i + 1 < n; ++i) p[i][n - 1] = p[n - 1][i] = true;
  return p;
}

// Whether values are complex follows from `mtype`, while the storage is passed separately, so
// tests can combine them freely. `mtype` must be a code that decode accepts, as the result is
// dereferenced unchecked.
OperationCount count(const Structure& s, int symmetric_storage, int mtype, int nschur,
                     OperationCountWork work = {}) {
  OperationCountInput in;
  in.s = s.view();
  in.symmetric_storage = symmetric_storage;
  in.complex_values = vdx::core::MatrixKind::decode(mtype)->complex;
  in.nschur = nschur;
  return flops_vandrix_(in, work);
}

void expect_same(const OperationCount& got, const OperationCount& want, const std::string& what) {
  // Relative tolerance for sums that may be rounded differently; the floor keeps it above zero for
  // tiny counts. The buffer sizes are integers and must agree exactly.
  EXPECT_NEAR(got.gflop, want.gflop, 1e-12 * std::max(1e-9, want.gflop)) << what;
  EXPECT_EQ(got.max_update_product, want.max_update_product) << what;
  EXPECT_EQ(got.max_work_block, want.max_work_block) << what;
}

// With `maxsup` equal to t the dense matrix is a single supernode, so there are no updates and
// only the factorization term remains. For t = 5 the LU count is 250/3 - 12 + 4 and the Cholesky
// count 125/3 - 6 + 2; complex kinds cost four times that.
TEST(OperationCount, DenseSupernodeClosedForm) {
  for (int t : {1, 2, 5, 12, 13}) {
    std::vector<std::vector<bool>> dense(t, std::vector<bool>(t, true));
    const Structure s = build_structure(t, dense, t, 0);
    ASSERT_EQ(s.nsuper, 1);
    const double td = t;
    const double lu = 2 * td * td * td / 3 - (t * t / 2) + (5 * t / 6);
    const double chol = td * td * td / 3 - (t * t / 4) + (5 * t / 12);
    EXPECT_DOUBLE_EQ(count(s, 0, 11, 0).gflop, lu / 1e9) << t;
    EXPECT_DOUBLE_EQ(count(s, 0, 13, 0).gflop, 4 * lu / 1e9) << t;
    EXPECT_DOUBLE_EQ(count(s, 1, 2, 0).gflop, chol / 1e9) << t;
    EXPECT_DOUBLE_EQ(count(s, 1, -4, 0).gflop, 4 * chol / 1e9) << t;
    EXPECT_EQ(count(s, 1, 2, 0).max_work_block, static_cast<std::int64_t>(t) * (t + 1));
    EXPECT_EQ(count(s, 1, 2, 0).max_update_product, 0);
  }
}

TEST(OperationCount, MatchesEnumerationOfTheUpdates) {
  struct Case {
    const char* name;
    std::vector<std::vector<bool>> pattern;
  };
  std::vector<Case> cases = {{"grid 4x4", grid_pattern(4, 4)},   {"grid 5x3", grid_pattern(5, 3)},
                             {"arrow 9", arrow_pattern(9)},      {"random 20", random_pattern(20, 0.12, 7)},
                             {"random 30", random_pattern(30, 0.08, 11)}, {"random 25 dense", random_pattern(25, 0.3, 3)},
                             {"diagonal 6", random_pattern(6, 0.0, 1)}};
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.pattern.size());
    // 1 makes each column its own supernode, and 64 exceeds each n used here, so only the
    // structure and the Schur border split columns.
    for (int maxsup : {1, 2, 3, 64})
      for (int nschur : {0, 1, 4}) {
        const Structure s = build_structure(n, c.pattern, maxsup, nschur);
        for (int sym : {0, 1})
          for (int mtype : {11, 2, 6, 13}) {
            const std::string what = std::string(c.name) + " maxsup " + std::to_string(maxsup) + " nschur " +
                                     std::to_string(nschur) + " sym " + std::to_string(sym) + " mtype " +
                                     std::to_string(mtype);
            expect_same(count(s, sym, mtype, nschur), enumerate(s, sym, mtype, nschur), what);
          }
      }
  }
}

// The counts do not depend on where the work arrays come from or what they held, nor on the
// storage groups of the column pointers.
TEST(OperationCount, WorkArraysAndStorageGroupsDoNotChangeTheCount) {
  const Structure s = build_structure(16, grid_pattern(4, 4), 3, 0);
  const OperationCount plain = count(s, 0, 11, 0);
  // Filled with values that are neither zero nor meaningful, so a counter relying on cleared
  // arrays would give a different result. The first two have one entry per column, the third one
  // per supernode.
  std::vector<std::int32_t> relind(16, 99), link(16, 5), length(s.nsuper, -4);
  expect_same(count(s, 0, 11, 0, {relind, link, length}), plain, "given work");

  // Groups start at supernodes 1 and 3: their first column stores the negated running offset
  // and starts again at 1.
  Structure grouped = s;
  std::int64_t off = 1;
  for (int J = 0; J < s.nsuper; ++J) {
    const std::int64_t nr = static_cast<std::int64_t>(s.rows[J].size());
    for (int c = s.xsuper[J]; c < s.xsuper[J + 1]; ++c) {
      if (c == s.xsuper[J] && (J == 0 || J == 2)) {
        // The sign marks the start of a group and the magnitude keeps the offset reached in the
        // previous one. The first three columns have 3, 4 and 5 rows, so offsets 1, 4, 8, 13
        // become -1, 4, -8, 6.
        grouped.xlnz[c - 1] = -off;
        off = 1;
      } else {
        grouped.xlnz[c - 1] = off;
      }
      off += nr;
    }
  }
  grouped.xlnz[16] = off;
  expect_same(count(grouped, 0, 11, 0), plain, "grouped");
}

// One `nmod` entry too few must give a zero count instead of a read past the end. The default
// structure goes further: its arrays are empty and lack even the closing entries.
TEST(OperationCount, ShortArraysCountNothing) {
  Structure s = build_structure(16, grid_pattern(4, 4), 3, 0);
  s.nmod.pop_back();
  const OperationCount c = count(s, 1, 2, 0);
  EXPECT_EQ(c.gflop, 0.0);
  EXPECT_EQ(c.max_work_block, 0);
  Structure empty;
  EXPECT_EQ(count(empty, 1, 2, 0).gflop, 0.0);
}

}  // namespace
