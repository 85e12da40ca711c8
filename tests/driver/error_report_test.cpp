// The error report, the line printers, xerbla and the answer of operations not built yet.
#include "driver/error_report.h"

#include <gtest/gtest.h>
#include <vandrix.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "core/matrix_kind.h"
#include "driver/unavailable.h"
#include "support/test_support.h"

namespace {

using vdx::driver::ErrorReportInput;
using vdx::driver::error_info_fc_;
using vdx::test::capture_fd;

// A failed call with distinct values in every field the report can print.
ErrorReportInput failed_call(int error, int internal) {
  // Leaves iparm, kind, init_failed and the memory sizes at whatever the type itself sets; the
  // tests that need them fill them in afterwards.
  ErrorReportInput in;
  in.error = error;
  in.internal = internal;
  in.msglvl = 1;
  // Pairs with analysis_maxfct: internal code 2 prints 3 as the new value and 2 as the old. Equal
  // values would hide a swap of the two fields.
  in.maxfct = 3;
  // Larger than maxfct, and internal code 3 prints the two side by side as 3 and 4.
  in.mnum = 4;
  in.mtype = 11;
  // The requested phase and the executed one differ because the lines use both: most input checks
  // print ido 23, while internal code 20 and the failed initialisation print 21.
  in.phase = 23;
  in.phase_executed = 21;
  in.n = 50;
  in.nrhs = 0;
  in.nnz_checked = 170;
  in.nnz_compared = 180;
  // The matching failure counts against this value, "17 neqns out of 40", and not against n, which
  // is 50.
  in.analysis_n = 40;
  in.analysis_mtype = 13;
  in.analysis_maxfct = 2;
  in.preprocessing = 7;
  in.nproc = 8;
  return in;
}

// The stage must arrive already padded to its 24 columns, since nothing is padded here; a missing
// blank would make the comparison fail.
std::string header(const std::string& stage, int internal) {
  return "[VANDRIX] *** error VANDRIX  (" + stage + ") error_num= " + std::to_string(internal) + "\n";
}

// One row holds the inputs that select the lines and the complete text expected on standard error,
// line order and final newline included.
struct ReportCase {
  int error, internal;
  int mtype;     // the call's kind
  int iparm20;   // CG/CGS outcome in iparm(20)
  // Equal to error in all rows but one: error -1 with internal -5 comes back as -7.
  int returned;  // the code the caller receives
  std::string expected;
};

// The trailing blank of these three names belongs to the text: it fills 23 characters up to the 24
// columns of the stage field.
const std::string input_stage = "sequence_ido,parameters ";
const std::string pivot_stage = "numerical_factorization ";
const std::string unclassified = "internal_error,unclass. ";

// Within error -4 the cause depends on more than the code pair. Internal -1 gives "A not spd" for
// kind 4 but plain "zero pivot" for kind -2. Internal -112 gives the pivot line for kind 2 with
// iparm(20) 0, and the cgs line for kind 11 with iparm(20) -31.
std::vector<ReportCase> report_cases() {
  // Prefix of the specific input checks. The fallback line, expected for internal codes such as 0,
  // 1, 14 and 902, places its blank differently, "[VANDRIX ]***", and is therefore spelled out in
  // its rows.
  const std::string ic = "[VANDRIX] *** Input check: ";
  return {
      {-1, 100000, 11, 0, -1, header(input_stage, 100000) + "[VANDRIX] *** error vandrix: clean impossible (ido?)\n"},
      {-1, 100, 11, 0, -1, header(input_stage, 100) + "[VANDRIX] *** error vandrix: wrong matrix number, clean 4\n"},
      {-1, 2, 11, 0, -1, header(input_stage, 2) + ic + "max_fac_store_new 3 _old 2 are incompatible\n"},
      {-1, 3, 11, 0, -1, header(input_stage, 3) + ic + "max_fac_store_in 3 matrix_number_in 4\n"},
      {-1, 4, 11, 0, -1, header(input_stage, 4) + ic + "matrix_number_new 4 ido 23 are incompatible\n"},
      {-1, 5, 11, 0, -1, header(input_stage, 5) + ic + "matrix_type_new 11 _old 13 are incompatible\n"},
      {-1, 6, 11, 0, -1, header(input_stage, 6) + ic + "neqns_new 50 _old 40 are incompatible\n"},
      {-1, 7, 11, 0, -1, header(input_stage, 7) + ic + "neqns_new 50\n"},
      {-1, 8, 11, 0, -1, header(input_stage, 8) + ic + "ia(neqns+1)_new 170 _old 180 are incompatible\n"},
      {-1, 9, 11, 0, -1, header(input_stage, 9) + ic + "nb_new  0  ido 23 are incompatible\n"},
      {-1, 10, 11, 0, -1, header(input_stage, 10) + ic + "iparam(6) 5 (out of bounds)\n"},
      {-1, 11, 11, 0, -1, header(input_stage, 11) + ic + "preprocessing 7 (out of bounds)\n"},
      {-1, 12, 11, 0, -1, header(input_stage, 12) + ic + "internal error, counted # threads 8\n"},
      {-1, 13, 11, 0, -1, header(input_stage, 13) + ic + "nproc 6 <> counted # threads 8\n"},
      {-1, 15, 11, 0, -1, header(input_stage, 15) + ic + "matrix_type_new 11 (out of bounds)\n"},
      {-1, 20, 11, 0, -1, header(input_stage, 20) + "*** wrong controlstep parameter ido 21\n"},
      {-1, 1, 11, 0, -1, header(input_stage, 1) + "[VANDRIX ]*** Input check: ido_new 23 (out of bounds)\n"},
      {-1, 0, 11, 0, -1, header(input_stage, 0) + "[VANDRIX ]*** Input check: ido_new 23 (out of bounds)\n"},
      {-1, 14, 11, 0, -1, header(input_stage, 14) + "[VANDRIX ]*** Input check: ido_new 23 (out of bounds)\n"},
      // A negative internal code names a diagonal row; the caller receives -7.
      {-1, -5, 11, 0, -7, header(input_stage, -5) + "*** something wrong with diagonal matrix row 5\n"},
      // The operations not built yet.
      {-1, 901, 11, 0, -1,
       header(input_stage, 901) + "[VANDRIX] *** unavailable in this build: Direct solver for non-diagonal matrices\n"},
      {-1, 902, 11, 0, -1, header(input_stage, 902) + "[VANDRIX ]*** Input check: ido_new 23 (out of bounds)\n"},
      {-1, 907, 11, 0, -1, header(input_stage, 907) + "[VANDRIX ]*** Input check: ido_new 23 (out of bounds)\n"},
      {-1, 910, 11, 0, -1, header(input_stage, 910) + "[VANDRIX ]*** Input check: ido_new 23 (out of bounds)\n"},
      // Analysis.
      {-3, -5, 11, 0, -3, header("reordering_phase        ", -5) + "*** error vandrix: reordering, symb. factorization\n"},
      {-8, -182, 11, 0, -8, header("32-bit overflow problem ", -182) + "*** error vandrix: reordering, symb. factorization\n"},
      // Numerical part: the refinement line comes first, then exactly one cause.
      {-4, -112, 2, 0, -4,
       header(pivot_stage, -112) +
           "[VANDRIX] *** error vandrix: iterative refinement contraction rate greater 0.9,\n"
           "[VANDRIX] *** error vandrix: zero or neg. pivot, A not spd\n"},
      {-4, -112, 11, -31, -4,
       header(pivot_stage, -112) +
           "[VANDRIX] *** error vandrix: iterative refinement contraction rate greater 0.9,\n"
           "[VANDRIX]*** error vandrix: cgs error iparam(20) -31\n"},
      {-4, -3, 11, -25, -4, header(pivot_stage, -3) + "[VANDRIX] *** error vandrix: cgs error iparam(20) -25\n"},
      {-4, -3, 2, 0, -4, header(pivot_stage, -3) + "[VANDRIX] *** error vandrix: cgs error iparam(20) 0\n"},
      {-4, -2, 11, 0, -4, header(pivot_stage, -2) + "*** error vandrix: internal error, insuff. memory factorization\n"},
      {-4, -1, 4, 0, -4, header(pivot_stage, -1) + "[VANDRIX] *** error vandrix: zero or neg. pivot, A not spd\n"},
      {-4, -1, -2, 0, -4, header(pivot_stage, -1) + "[VANDRIX] *** error vandrix: zero pivot\n"},
      {-4, 7, 13, 0, -4, header(pivot_stage, 7) + "[VANDRIX] *** error vandrix: zero pivot\n"},
      // Matching.
      {-6, -17, 11, 0, -6,
       header("prereordering_mtype11,13", -17) +
           "*** error vandrix: preordering failed after 17 neqns out of 40\n"
           "struct. sing. or input/parameter problem (matrixtype 11,13)\n"},
      // Header only.
      {-7, 0, 11, 0, -7, header(unclassified, 0)},
      {-5, 3, 11, 0, -5, header(unclassified, 3)},
      {-9, 0, 11, 0, -9, header(unclassified, 0)},
      {-10, 0, 11, 0, -10, header(unclassified, 0)},
      {-11, 0, 11, 0, -11, header(unclassified, 0)},
  };
}

TEST(ErrorReport, PrintsTheLinesOfEachCodePair) {
  for (const ReportCase& c : report_cases()) {
    // Declared inside the loop so that each row starts from zeros and no iparm(20) carries over
    // from the row before.
    int iparm[64] = {};
    // Differs from nproc 8 so that the line of internal code 13, "nproc 6 <> counted # threads 8",
    // shows which number comes from where.
    iparm[2] = 6;  // iparm(3)
    iparm[5] = 5;  // iparm(6)
    iparm[19] = c.iparm20;
    ErrorReportInput in = failed_call(c.error, c.internal);
    // The kind is decoded again from the row's mtype, because failed_call fixes mtype at 11 and
    // the two fields have to describe the same matrix.
    in.mtype = c.mtype;
    in.kind = vdx::core::MatrixKind::decode(c.mtype);
    in.iparm = iparm;
    int returned = 0;
    // The capture works on file descriptor 2, and the lambda hands the code out by reference, so
    // one call yields both the text and the result.
    const std::string err = capture_fd(2, [&] { returned = error_info_fc_(in); });
    SCOPED_TRACE("error " + std::to_string(c.error) + " internal " + std::to_string(c.internal));
    EXPECT_EQ(err, c.expected);
    EXPECT_EQ(returned, c.returned);
    // Every line fits the 80 columns and carries no trailing blank.
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
      // The limit is reached exactly: the "unavailable in this build" line of internal code 901 is
      // 80 characters long, so one more letter in that operation's name would fail here.
      EXPECT_LE(line.size(), 80u) << line;
      // The test for an empty line has to come first, since back() on an empty string is
      // undefined.
      EXPECT_TRUE(line.empty() || line.back() != ' ') << line;
    }
  }
}

// Runs the same rows without an iparm array, so the returned code has to follow from the code pair
// alone.
TEST(ErrorReport, MessageLevelZeroPrintsNothingButMapsTheCode) {
  for (const ReportCase& c : report_cases()) {
    ErrorReportInput in = failed_call(c.error, c.internal);
    in.msglvl = 0;
    int returned = 0;
    const std::string err = capture_fd(2, [&] { returned = error_info_fc_(in); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(returned, c.returned) << c.error << " " << c.internal;
  }
  // A negative message level prints.
  ErrorReportInput in = failed_call(-7, 0);
  // Together with the loop above, this pins silence to level 0 exactly, not to all levels below 1.
  in.msglvl = -1;
  EXPECT_EQ(capture_fd(2, [&] { error_info_fc_(in); }), header(unclassified, 0));
}

TEST(ErrorReport, AllocationFailureNamesTheArea) {
  // Indexed by area number minus one, and each name is padded to eight characters. The order has
  // to match the numbering of MemoryArea, and the loop bound 13 is the number of names.
  const char* const areas[] = {"BASIC   ", "FACT_ADR", "LOC_INT1", "STRUC_S0", "WORK_I0 ", "STRUC_S1", "STRUC_S2",
                               "STRUC_FI", "LOC_INT2", "UP_UPLEN", "FACT_L&U", "WORK_R0 ", "CGS_ARR "};
  int iparm[64] = {};
  iparm[14] = 11;  // iparm(15..17)
  iparm[15] = 22;
  iparm[16] = 33;
  for (int k = 1; k <= 13; ++k) {
    // The lowest, the next and the highest position within an area. With k = 1 they give -100,
    // -101 and -199; a position of 100 would give -200, which is the first code of area 2.
    for (int j : {0, 1, 99}) {
      const int internal = vdx::driver::allocation_failure_code(static_cast<vdx::driver::MemoryArea>(k), j);
      EXPECT_EQ(internal, -100 * k - j);
      // The way back from code to area: -1199 must yield 11 again, whatever the position.
      EXPECT_EQ(vdx::driver::memory_area_of(internal), k);
      ErrorReportInput in = failed_call(-2, internal);
      in.iparm = iparm;
      in.alloc_bytes = 5000000000LL;  // past 2^32: printed in full
      // This is 2^32 + 1, so a value cut to 32 bits would print as 1.
      in.total_kbytes = 4294967297LL;
      int returned = 0;
      const std::string err = capture_fd(2, [&] { returned = error_info_fc_(in); });
      EXPECT_EQ(err, header("insufficient_memory     ", internal) + "*** error vandrix (memory allocation) " +
                         areas[k - 1] + ", size to allocate: 5000000000 bytes\n" +
                         "total memory wanted here: 4294967297 kbyte\n" +
                         "symbolic (max): 11 symbolic (permanent): 22 real(incl. 1 factor): 33\n");
      EXPECT_EQ(returned, -2);
    }
  }
  // A code outside the area range (the entry's last-resort -2 carries none) is reported
  // without reading outside the table.
  ErrorReportInput in = failed_call(-2, 0);
  // No iparm array and no sizes are set for this call, and the report is expected to print zeros
  // in their places.
  const std::string err = capture_fd(2, [&] { error_info_fc_(in); });
  EXPECT_NE(err.find("(memory allocation) UNKNOWN , size to allocate: 0 bytes\n"), std::string::npos) << err;
  EXPECT_NE(err.find("symbolic (max): 0 symbolic (permanent): 0 real(incl. 1 factor): 0\n"), std::string::npos);
  // One past the last area, and below the first: both get a name of the usual eight characters.
  EXPECT_EQ(vdx::driver::mem_name(14), "UNKNOWN ");
  EXPECT_EQ(vdx::driver::mem_name(-1), "UNKNOWN ");
}

// With init_failed set, the text no longer depends on the codes. Even the pair -1 and -5, which
// otherwise names diagonal row 5, gives only these two lines.
TEST(ErrorReport, FailedInitialisationPrintsOnlyTheHandleLines) {
  for (int error : {-1, -2, -4, -7}) {
    ErrorReportInput in = failed_call(error, -5);
    in.init_failed = true;
    int returned = 0;
    const std::string err = capture_fd(2, [&] { returned = error_info_fc_(in); });
    EXPECT_EQ(err,
              "[VANDRIX] *** error VANDRIX  (contradictory input, initialization failed)\n"
              "handle=0 ?? ido= 21\n");
    // The mapping of the code still applies: error -1 with internal -5 returns -7 here too.
    EXPECT_EQ(returned, vdx::driver::returned_code(error, -5));
  }
}

TEST(ErrorReport, CodeTables) {
  using namespace vdx::driver;
  // These three lines mark the edges of the mapping: it needs error -1 and an internal code below
  // zero, so internal 0 keeps -1 and error -4 stays -4.
  EXPECT_EQ(returned_code(-1, -1), -7);
  EXPECT_EQ(returned_code(-1, 0), -1);
  EXPECT_EQ(returned_code(-4, -1), -4);
  // Of the two analysis failures tried, -182 becomes the overflow error -8, while -3 stays the
  // general -3.
  EXPECT_EQ(analysis_failure_code(-182), -8);
  EXPECT_EQ(analysis_failure_code(-3), -3);
  // A constant width keeps the closing parenthesis and error_num of the header in the same column
  // for every stage.
  for (int code = -1; code >= -10; --code) EXPECT_EQ(stage_name(code).size(), 24u);
  EXPECT_EQ(stage_name(-6), "prereordering_mtype11,13");
  EXPECT_EQ(stage_name(0), "internal_error,unclass. ");
  // A null result means that the code names no missing operation. The report then falls back to
  // the ido_new line, as the rows for 902, 907 and 910 expect.
  EXPECT_NE(unavailable_operation(unavailable_direct_path), nullptr);
  EXPECT_EQ(unavailable_operation(902), nullptr);  // the iterative path is built
  for (int code : {903, 904, 905, 906}) EXPECT_EQ(unavailable_operation(code), nullptr);  // Schur and exports are built
  EXPECT_EQ(unavailable_operation(907), nullptr);  // selected inversion is built
  for (int code = unavailable_symmetric_matching; code <= unavailable_saddle_point_matching; ++code)
    EXPECT_NE(unavailable_operation(code), nullptr);
  // The codes just outside both ends of the range 901 to 909 must not be taken for operations.
  EXPECT_EQ(unavailable_operation(900), nullptr);
  EXPECT_EQ(unavailable_operation(910), nullptr);
}

TEST(ErrorReport, NegativePhaseLine) {
  // Unlike the error report, this line goes to standard output.
  EXPECT_EQ(capture_fd(1, [] { vdx::driver::print_negative_phase_error(); }), "*** error vandrix: internal error\n");
}

TEST(LinePrinters, ComposeCutsAtEightyColumnsAndTrims) {
  using vdx::driver::compose_line;
  EXPECT_EQ(compose_line({"ab   "}), "ab");
  EXPECT_EQ(compose_line({"     "}), "");
  EXPECT_EQ(compose_line({"a\t \n"}), "a");
  const std::string long_text(100, 'x');
  EXPECT_EQ(compose_line({long_text}), std::string(80, 'x'));
  // The cut comes first: blanks that end up at column 80 are trimmed with it.
  EXPECT_EQ(compose_line({std::string(70, 'y'), "  inner  ", "zzzz"}), std::string(70, 'y') + "  inner  z");
  // 75 letters and 2 blanks make 77 columns, the next 3 blanks fill up to 80 and "zz" is cut off.
  // Trimming then leaves the 75 letters. In the line before, 70 + 9 columns leave room for a
  // single z.
  EXPECT_EQ(compose_line({std::string(75, 'y'), "  ", "   zz"}), std::string(75, 'y'));
}

TEST(LinePrinters, PrintValuesOnTheirStreams) {
  struct Case {
    int fd;
    std::function<void()> call;
    std::string expected;
  };
  // Named constants, because the printers take their counts and single values by address.
  const int two = 2, five = 5, one = 1, zero = 0, three = 3;
  // Holds five values so that a count of 5 stays within the array. That case expects an empty
  // line, where counts 0 to 2 print the text.
  const int ints[] = {7, -8, 9, 10, 11};
  // 2^40 does not fit in 32 bits, so its full 13 digits show that the wide printer keeps all 64.
  const std::int64_t wide[] = {std::int64_t{1} << 40, -3};
  const double reals[] = {1.5, 0.25};
  const double half = 0.5;
  const int count_of_two = 2;
  // Two limits show up in these rows. A conversion without a value left prints nothing, so "than
  // %d values" keeps two blanks. A width of 999999999 is held to 99 columns, 98 blanks and the 7;
  // with the bar that makes 100, so these printers do not cut at column 80.
  const Case cases[] = {
      {2, [&] { print_ci_(&zero, "a %d b %d", &two, ints); }, "a 7 b -8\n"},
      {1, [&] { prints_ci_(&zero, "c %5d|%-4d|", &two, ints); }, "c     7|-8  |\n"},
      {1, [&] { prints_ci_(&zero, "more %d than %d values", &one, ints); }, "more 7 than  values\n"},
      {1, [&] { prints_ci_(&zero, "count five %d", &five, ints); }, "\n"},
      {1, [&] { prints_ci_(&zero, "no values", &zero, nullptr); }, "no values\n"},
      {1, [&] { prints_cj_(&zero, "%li and %d", &count_of_two, wide); }, "1099511627776 and -3\n"},
      {1, [&] { prints_cr_(&zero, "%f s, %g, %%", &count_of_two, reals); }, "1.500000 s, 0.25, %\n"},
      {1, [&] { prints_cri_(&zero, "%f s cgx iterations %d", &half, &three); }, "0.500000 s cgx iterations 3\n"},
      {1, [&] { newline_(); }, "\n"},
      // Sequences that are no numeric conversion are copied as text and consume no value.
      {1, [&] { prints_ci_(&zero, "%s %n %p %d", &one, ints); }, "%s %n %p 7\n"},
      {1, [&] { prints_ci_(&zero, "%999999999d|", &one, ints); },
       std::string(98, ' ') + "7|\n"},
      {1, [&] { prints_ci_(&zero, "tail %", &one, ints); }, "tail %\n"},
      {1, [&] { prints_ci_(&zero, nullptr, &one, ints); }, "\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(capture_fd(c.fd, c.call), c.expected);
}

TEST(LinePrinters, ValueTypesConvert) {
  using vdx::driver::format_line;
  using vdx::driver::LineValue;
  // The value is converted to suit the conversion: 2.75 under %d prints 2, and 3 under %.1f prints
  // 3.0. 1e300 is beyond any integer type and prints as a real even under %d.
  const LineValue values[] = {2.75, 3, 1e300};
  EXPECT_EQ(format_line("%d %.1f %d", values), "2 3.0 1e+300");
  // -1 prints as sixteen f digits because integers are held in 64 bits. The third conversion finds
  // no value and prints nothing, and the blank before it stays: format_line does not trim, unlike
  // compose_line.
  const LineValue negative[] = {-1, 255};
  EXPECT_EQ(format_line("%x %#x %+u", negative), "ffffffffffffffff 0xff ");
}

TEST(Xerbla, PrintsTheLineAndReturns) {
  // One digit and two, to show that the position is set right-aligned in two columns.
  const int pos = 3, pos_wide = 12;
  // Starts at a value other than 0 so that the later check proves the call returned 0.
  int result = -1;
  EXPECT_EQ(capture_fd(1, [&] { result = xerbla("DGEMM ", &pos); }),
            "** On entry to DGEMM , parameter number  3 had an illegal value\n");
  EXPECT_EQ(result, 0);
  // Five letters are right-aligned in the six columns of the name, while "DGEMM " above fills them
  // with its own trailing blank.
  EXPECT_EQ(capture_fd(1, [&] { xerbla("DTRSM", &pos_wide); }),
            "** On entry to  DTRSM, parameter number 12 had an illegal value\n");
  // A name is data, never a format; a null name or position prints blanks and 0.
  EXPECT_EQ(capture_fd(1, [&] { xerbla("%n%s", &pos); }),
            "** On entry to   %n%s, parameter number  3 had an illegal value\n");
  EXPECT_EQ(capture_fd(1, [&] { result = xerbla(nullptr, nullptr); }),
            "** On entry to       , parameter number  0 had an illegal value\n");
  EXPECT_EQ(result, 0);
}

TEST(ReportUnavailable, PrintsAtNonzeroLevelAndReturnsInputError) {
  int code = 0;
  EXPECT_EQ(capture_fd(1, [&] { code = vdx::driver::report_unavailable("Factor export", 1); }),
            "[VANDRIX] Factor export: this operation is not available in this build\n");
  EXPECT_EQ(code, -1);
  EXPECT_EQ(capture_fd(1, [&] { code = vdx::driver::report_unavailable("Factor export", -2); }),
            "[VANDRIX] Factor export: this operation is not available in this build\n");
  // Level 0 silences the line but not the result: the caller still gets -1.
  EXPECT_EQ(capture_fd(1, [&] { code = vdx::driver::report_unavailable("Factor export", 0); }), "");
  EXPECT_EQ(code, -1);
  // The name is printed as data.
  EXPECT_EQ(capture_fd(1, [&] { vdx::driver::report_unavailable("%s%n", 1); }),
            "[VANDRIX] %s%n: this operation is not available in this build\n");
}

}  // namespace
