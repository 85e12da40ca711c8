// The standalone checker: every code and message on crafted matrices and vectors, the
// statistics lines, the name forms and null arguments, matrices of the test collection and
// broken copies of them, and random malformed input with exactly sized arrays (run under
// AddressSanitizer, an overread fails the test).
#include <gtest/gtest.h>
#include <vandrix.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driver/checker.h"
#include "support/test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <cstdint>
#endif

namespace {

using vdx::driver::GLOBALerrmsg;
using vdx::test::capture_fd;
using vdx::test::CsrMatrix;

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double inf_value = std::numeric_limits<double>::infinity();
// The largest finite double. The case that uses it puts it in both parts of one complex entry,
// where a modulus would overflow to infinity, so that case passes only while each part is tested
// by itself.
constexpr double largest = std::numeric_limits<double>::max();
// The text that observe() writes into GLOBALerrmsg before a call. It differs from the expected
// messages, so finding it afterwards proves that the call wrote nothing there, and finding an old
// message in its place cannot happen.
const char* const untouched = "untouched";

using MatrixForm = void (*)(const int*, const int*, const double*, const int*, const int*, int*) noexcept;
using VectorForm = void (*)(const int*, const int*, const double*, int*) noexcept;
using StatsForm = void (*)(const int*, const int*, const double*, const int*, const int*, const int*, const double*,
                           int*) noexcept;

// The exported spellings of one checker, which share a signature and so fit one table of function
// pointers. EveryNameFormGivesTheSameResult compares each entry with the plain lower-case name, so
// a new spelling is covered once it is added to the table of its family. The pointer types are
// noexcept, so an entry point that loses that promise no longer compiles here.
const MatrixForm real_matrix_forms[] = {vandrix_chkmatrix,   vandrix_chkmatrix_,   vandrix_chkmatrix__,
                                        VANDRIX_CHKMATRIX_,  VANDRIX_CHKMATRIX,    vandrix_chkmatrix_d,
                                        vandrix_chkmatrix_d_, vandrix_chkmatrix_d__, VANDRIX_CHKMATRIX_D_,
                                        VANDRIX_CHKMATRIX_D};
const MatrixForm complex_matrix_forms[] = {vandrix_chkmatrix_z, vandrix_chkmatrix_z_, vandrix_chkmatrix_z__,
                                           VANDRIX_CHKMATRIX_Z_, VANDRIX_CHKMATRIX_Z};
const VectorForm real_vector_forms[] = {vandrix_chkvec,    vandrix_chkvec_,    vandrix_chkvec__, VANDRIX_CHKVEC_,
                                        VANDRIX_CHKVEC,    vandrix_chkvec_D,   vandrix_chkvec_D_, vandrix_chkvec_D__,
                                        VANDRIX_CHKVEC_D_, VANDRIX_CHKVEC_D};
const VectorForm complex_vector_forms[] = {vandrix_chkvec_z, vandrix_chkvec_z_, vandrix_chkvec_z__, VANDRIX_CHKVEC_Z_,
                                           VANDRIX_CHKVEC_Z};
const StatsForm real_stats_forms[] = {vandrix_printstats,    vandrix_printstats_,    vandrix_printstats__,
                                      VANDRIX_PRINTSTATS,    VANDRIX_PRINTSTATS_,    vandrix_printstats_D,
                                      vandrix_printstats_D_, vandrix_printstats_D__, vandrix_printstats_d,
                                      vandrix_printstats_d_, vandrix_printstats_d__, VANDRIX_PRINTSTATS_D,
                                      VANDRIX_PRINTSTATS_D_};
const StatsForm complex_stats_forms[] = {vandrix_printstats_z, vandrix_printstats_z_, vandrix_printstats_z__,
                                         VANDRIX_PRINTSTATS_Z_, VANDRIX_PRINTSTATS_Z};

// Selects the entry point in the tables below and the layout of the values: one double per entry
// for real, two for complex. It is separate from mtype because several cases hand a kind to the
// checker of the other family on purpose.
enum class Values { real, complex };

// Interleaves real parts with zero imaginary parts.
std::vector<double> as_pairs(const std::vector<double>& re) {
  // {4, -1} becomes {4, 0, -1, 0}: entry p (0-based) has its real part at 2p and its imaginary
  // part at 2p + 1. The complex checker therefore has to report the same entry number as the real
  // one, not the position of the double.
  std::vector<double> z;
  for (double v : re) z.insert(z.end(), {v, 0.0});
  return z;
}

// What a call printed and returned. The buffer is primed before the call, so a call that
// finds no defect must leave it untouched.
struct Outcome {
  // A value that no expectation in this file uses, so an Outcome whose code was not assigned
  // cannot pass as success or as a known failure. The calls start their own error variables at the
  // same number or at -1 for the same reason.
  int code = -12345;
  std::string out, err, buffer;
};

// Runs one call with the message buffer primed and both output streams captured. The call is a
// closure returning its error code, which lets tests wrap entry points of any signature as well as
// the internal functions that return a code directly.
template <class Call>
Outcome observe(Call call) {
  std::snprintf(GLOBALerrmsg, sizeof GLOBALerrmsg, "%s", untouched);
  Outcome o;
  // The two captures are nested so that a single call supplies both streams: the inner one takes
  // descriptor 2 and the outer one descriptor 1. Running the call once per stream would prime the
  // buffer for the first run only and could hide a side effect.
  o.out = capture_fd(1, [&] { o.err = capture_fd(2, [&] { o.code = call(); }); });
  // GLOBALerrmsg is shared by the checkers and overwritten by the next failing call, so its text
  // is copied here before another observation can replace it.
  o.buffer = GLOBALerrmsg;
  return o;
}

// The line each checker prints for a message in its buffer.
std::string matrix_line(Values v, const std::string& buffer) {
  // The real checker prints its buffer as it stands, and the complex one puts a prefix before it.
  // Some messages of the real checker, such as the one for a wrong kind, already carry that prefix
  // inside the buffer, so adding it here too would double it.
  return v == Values::real ? buffer + "\n" : "[VANDRIX]: CHK " + buffer + "\n";
}
std::string vector_line(Values v, const std::string& buffer) {
  // The vector checkers both print a prefix, but the real one has a colon after CHK and the
  // complex one does not. Hosts may match these lines, so the tests pin the difference instead of
  // normalising it.
  return (v == Values::real ? "[VANDRIX]: CHK: " : "[VANDRIX]: CHK ") + buffer + "\n";
}

// Takes the scalars by value and passes their addresses, as the exported functions require. The
// arrays go through unchanged, so a null pointer reaches the checker as a missing argument.
Outcome check_matrix(Values v, int mtype, int n, const double* a, const int* ia, const int* ja) {
  return observe([&] {
    int error = -12345;
    (v == Values::real ? vandrix_chkmatrix : vandrix_chkmatrix_z)(&mtype, &n, a, ia, ja, &error);
    return error;
  });
}

// Ties the four results of an observation together. Standard output must be empty whatever the
// code. Code 0 also requires an empty standard error and the primed buffer, and then the buffer
// and line arguments are ignored; for other codes both texts must match to the last blank,
// including the one that ends several messages.
void expect_outcome(const Outcome& o, int code, const std::string& buffer, const std::string& line) {
  EXPECT_EQ(o.code, code);
  EXPECT_EQ(o.out, "");
  if (code == 0) {
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.buffer, untouched);
  } else {
    EXPECT_EQ(o.buffer, buffer);
    EXPECT_EQ(o.err, line);
  }
}

// ---------------------------------------------------------------------------------------
// Crafted matrices.

struct MatrixCase {
  const char* name;
  Values values;
  int mtype, n;
  std::vector<int> ia, ja;
  std::vector<double> a;  // pairs for the complex checker
  int code;
  std::string buffer;  // expected message ("" for code 0)
  // Explicit flags stand for a missing array because an empty vector does not do so reliably: its
  // data() may or may not be null. They also allow an array with contents to be withheld, so that
  // only the missing pointer can cause the failure.
  bool null_ia = false, null_ja = false, null_a = false;
};

// 3x3 tridiagonal: upper triangle and full pattern.
const std::vector<int> upper_ia{1, 3, 5, 6}, upper_ja{1, 2, 2, 3, 3};
const std::vector<int> full_ia{1, 3, 6, 8}, full_ja{1, 2, 1, 2, 3, 2, 3};
const std::vector<double> upper_a{4, -1, 4, -1, 4}, full_a{4, -1, -1, 4, -1, -1, 4};

// The table fixes the order of the checks as well as their messages, through cases that hold two
// defects: kind before missing arrays, dimension before missing values, pointers below 1 before
// decreasing ones, sorting before the diagonal, the diagonal before the triangle, structure before
// values, and NaN before infinity. A defect usually names its first place, but unsorted columns
// name the last such row: with repeats in rows 2 and 5 the message says 5.
std::vector<MatrixCase> matrix_cases() {
  const Values R = Values::real, C = Values::complex;
  return {
      {"real upper tridiagonal", R, 2, 3, upper_ia, upper_ja, upper_a, 0, ""},
      {"complex full tridiagonal", C, 13, 3, full_ia, full_ja, as_pairs(full_a), 0, ""},
      {"largest finite values pass", C, 6, 3, upper_ia, upper_ja, {largest, -largest, 1, 2, 3, 4, 5, 6, 7, 8}, 0, ""},
      // Kind not handled by the checker.
      {"complex kind to real checker", R, 13, 3, full_ia, full_ja, full_a, 10,
       "[VANDRIX]: CHK Given matrix type is not real: 13"},
      {"unknown kind to real checker", R, 0, 3, full_ia, full_ja, full_a, 10,
       "[VANDRIX]: CHK Given matrix type is not real: 0"},
      {"real kind to complex checker", C, 11, 3, full_ia, full_ja, as_pairs(full_a), 10,
       "Given matrix type is not complex: 11"},
      {"kind checked before the arrays", C, 2, 3, {}, {}, {}, 10, "Given matrix type is not complex: 2", true, true,
       true},
      // Missing arrays and dimension.
      {"real without ia", R, 11, 3, full_ia, full_ja, full_a, 10, "Invalid NULL pointer argument", true},
      {"complex without ja", C, 13, 3, full_ia, full_ja, as_pairs(full_a), 10, "Invalid NULL pointer argument", false,
       true},
      {"real without values", R, 11, 3, full_ia, full_ja, full_a, 10, "[VANDRIX]: CHK Invalid NULL pointer argument",
       false, false, true},
      {"complex without values", C, 13, 3, full_ia, full_ja, {}, 10, "Invalid NULL pointer argument", false, false,
       true},
      {"n zero", R, 11, 0, {1}, {1}, {1}, 10, "Invalid dimension argument: 0 (required: >1)"},
      {"n negative", C, 13, -5, {1}, {1}, {1, 0}, 10, "Invalid dimension argument: -5 (required: >1)"},
      {"structure checked before the values", R, 11, 0, {1}, {1}, {}, 10,
       "Invalid dimension argument: 0 (required: >1)", false, false, true},
      // Row pointers.
      {"first row pointer zero", R, 11, 3, {0, 2, 3, 4}, {1, 2, 3}, {1, 1, 1}, 100,
       "CSR pointer array entry not ge 1;first error at row index 1"},
      {"row pointer zero", R, 11, 3, {1, 3, 0, 6}, {1, 2, 1, 2, 3}, {1, 1, 1, 1, 1}, 100,
       "CSR pointer array entry not ge 1;first error at row index 3"},
      {"last row pointer negative", R, 11, 3, {1, 3, 5, -2}, {1}, {1}, 100,
       "CSR pointer array entry not ge 1;first error at row index 4"},
      {"row pointers decreasing", R, 11, 3, {1, 4, 2, 6}, {1, 2, 3, 1, 2}, {1, 1, 1, 1, 1}, 100,
       "CSR pointer array not monotonic; first error at row index 3"},
      {"pointer below 1 found before a decrease", C, 13, 3, {1, 4, 2, 0}, {1}, {1, 0}, 100,
       "CSR pointer array entry not ge 1;first error at row index 4"},
      {"huge pointer before the last", R, 11, 3, {1, INT_MAX, 3, 4}, {1, 2, 3}, {1, 1, 1}, 100,
       "CSR pointer array not monotonic; first error at row index 3"},
      // ja holds its 3 true entries; ia alone shows row 2 cannot be read.
      {"row longer than n", R, 11, 3, {1, 2, 2000000000, 2000000001}, {1, 2, 3}, {1, 1, 1}, 100,
       "CSR pointer array: row 2 holds more entries than the dimension"},
      // Column indices.
      {"column beyond n", R, 11, 3, full_ia, {1, 2, 1, 2, 4, 2, 3}, full_a, 101,
       "CSR column index out-of-bounds; first error at position 5 (index: 4)"},
      {"column zero", C, 13, 3, full_ia, {0, 2, 1, 2, 3, 2, 3}, as_pairs(full_a), 101,
       "CSR column index out-of-bounds; first error at position 1 (index: 0)"},
      {"column negative after unsorted row", R, 11, 3, full_ia, {2, 1, 1, 2, 3, 2, -7}, full_a, 101,
       "CSR column index out-of-bounds; first error at position 7 (index: -7)"},
      {"rows 2 and 5 with repeated columns", R, 11, 5, {1, 2, 4, 5, 6, 9}, {1, 2, 2, 3, 4, 1, 5, 5},
       {1, 1, 1, 1, 1, 1, 1, 1}, 200, "Column indices in row 5 not strictly increasing"},
      {"decreasing columns in row 1", C, 3, 3, full_ia, {2, 1, 1, 2, 3, 2, 3}, as_pairs(full_a), 200,
       "Column indices in row 1 not strictly increasing"},
      {"unsorted found before a missing diagonal", R, 1, 3, {1, 3, 5, 7}, {1, 2, 3, 1, 2, 3}, {1, 1, 1, 1, 1, 1}, 200,
       "Column indices in row 2 not strictly increasing"},
      // Diagonal and triangle.
      {"missing diagonal, structurally symmetric", R, 1, 3, {1, 3, 5, 7}, {1, 2, 1, 3, 2, 3}, {1, 1, 1, 1, 1, 1},
       201, "Missing diagonal element; first error in row 2"},
      {"missing diagonal allowed for unsymmetric", R, 11, 3, {1, 3, 5, 7}, {1, 2, 1, 3, 2, 3}, {1, 1, 1, 1, 1, 1}, 0,
       ""},
      {"empty row, symmetric", R, 2, 3, {1, 3, 3, 4}, {1, 2, 3}, {1, 1, 1}, 201,
       "Missing diagonal element; first error in row 2"},
      {"empty row allowed for unsymmetric complex", C, 13, 3, {1, 3, 3, 4}, {1, 2, 3}, as_pairs({1, 1, 1}), 0, ""},
      {"Hermitian without diagonal in row 3", C, -4, 3, {1, 3, 4, 5}, {1, 2, 2, 2}, as_pairs({1, 1, 1, 1}), 201,
       "Missing diagonal element; first error in row 3"},
      {"row 3 starts with column 2, symmetric", R, -2, 4, {1, 2, 3, 5, 6}, {1, 2, 2, 3, 4}, {1, 1, 1, 1, 1}, 202,
       "Matrix is not given in upper triangular form. First offending row: 3"},
      {"row 3 starts with column 2, unsymmetric", R, 11, 4, {1, 2, 3, 5, 6}, {1, 2, 2, 3, 4}, {1, 1, 1, 1, 1}, 0, ""},
      {"row 3 starts with column 2, structurally symmetric", R, 1, 4, {1, 2, 3, 5, 6}, {1, 2, 2, 3, 4},
       {1, 1, 1, 1, 1}, 0, ""},
      {"full pattern given as complex symmetric", C, 6, 3, full_ia, full_ja, as_pairs(full_a), 202,
       "Matrix is not given in upper triangular form. First offending row: 2"},
      {"lower entry and no diagonal: diagonal first", R, 2, 3, {1, 3, 4, 5}, {1, 2, 1, 3}, {1, 1, 1, 1}, 201,
       "Missing diagonal element; first error in row 2"},
      // Values.
      {"NaN at 4 and infinity at 2", R, 11, 3, full_ia, full_ja, {1, inf_value, 1, nan_value, 1, 1, 1}, 300,
       "Matrix contains NaN elements; first Nan at index 4 "},
      {"infinity at 2", R, 2, 3, upper_ia, upper_ja, {1, inf_value, 1, 1, 1}, 301,
       "Matrix contains inf elements; first inf at index 2 "},
      {"minus infinity at 5", R, -2, 3, upper_ia, upper_ja, {1, 1, 1, 1, -inf_value}, 301,
       "Matrix contains inf elements; first inf at index 5 "},
      {"complex NaN in an imaginary part", C, 4, 3, upper_ia, upper_ja, {1, 0, 1, 0, 1, nan_value, 1, 0, 1, 0}, 300,
       "Matrix contains NaN elements; first Nan at index 3 "},
      {"complex infinity in an imaginary part", C, 13, 3, full_ia, full_ja,
       {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, -inf_value}, 301,
       "Matrix contains inf elements; first inf at index 7 "},
      {"structure found before a NaN", R, 2, 3, full_ia, full_ja, {nan_value, 1, 1, 1, 1, 1, 1}, 202,
       "Matrix is not given in upper triangular form. First offending row: 2"},
      // No entries at all.
      {"no entries, unsymmetric", R, 11, 2, {1, 1, 1}, {99}, {nan_value}, 0, ""},
      {"no entries, values still required", C, 13, 2, {1, 1, 1}, {99}, {}, 10, "Invalid NULL pointer argument", false,
       false, true},
  };
}

TEST(Checker, EveryCodeAndMessageOnCraftedMatrices) {
  for (const MatrixCase& c : matrix_cases()) {
    // The trace adds the case name to a failure, since the expectations sit in a shared helper
    // whose own location would not tell which table row failed.
    SCOPED_TRACE(c.name);
    const Outcome o = check_matrix(c.values, c.mtype, c.n, c.null_a ? nullptr : c.a.data(),
                                   c.null_ia ? nullptr : c.ia.data(), c.null_ja ? nullptr : c.ja.data());
    expect_outcome(o, c.code, c.buffer, matrix_line(c.values, c.buffer));
  }
}

TEST(Checker, OneByOneMatrixPassesForEveryKindOfItsChecker) {
  const int ia[] = {1, 2}, ja[] = {1};
  const double real_value[] = {3.5}, complex_value[] = {3.5, -1.0};
  // The kinds are split between the two checkers, and each loop tests both sides: acceptance by
  // the right checker and code 10 from the other. The two refusals differ in the buffer, because
  // the real checker stores the prefix in it while the complex one adds the prefix only when
  // printing.
  for (int mtype : {1, 2, -2, 11}) {
    SCOPED_TRACE(mtype);
    expect_outcome(check_matrix(Values::real, mtype, 1, real_value, ia, ja), 0, "", "");
    expect_outcome(check_matrix(Values::complex, mtype, 1, complex_value, ia, ja), 10,
                   "Given matrix type is not complex: " + std::to_string(mtype),
                   "[VANDRIX]: CHK Given matrix type is not complex: " + std::to_string(mtype) + "\n");
  }
  for (int mtype : {3, 4, -4, 6, 13}) {
    SCOPED_TRACE(mtype);
    expect_outcome(check_matrix(Values::complex, mtype, 1, complex_value, ia, ja), 0, "", "");
    const std::string text = "[VANDRIX]: CHK Given matrix type is not real: " + std::to_string(mtype);
    expect_outcome(check_matrix(Values::real, mtype, 1, real_value, ia, ja), 10, text, text + "\n");
  }
}

TEST(Checker, StructuralCheckComposesWithoutPrinting) {
  // Calls the structural part alone. Kind 2 needs an upper triangle, and row 2 of the full pattern
  // is {1, 2, 3}: its diagonal is present, so the check goes on to the triangle and fails on
  // column 1. The message is in the buffer while standard error stays empty, so printing is left
  // to the caller.
  const Outcome o = observe([] { return vdx::driver::check_structural(2, 3, full_ia.data(), full_ja.data()); });
  EXPECT_EQ(o.code, vdx::driver::checker_lower_entry);
  EXPECT_EQ(o.buffer, "Matrix is not given in upper triangular form. First offending row: 2");
  EXPECT_EQ(o.err, "");
}

TEST(Checker, ExtremeIndexValuesAreFormattedWhole) {
  // The widest index value is printed whole and the buffer stays terminated.
  const int ia[] = {1, 2};
  // INT_MIN needs eleven characters, the most that a 32-bit int can take, and as a column index it
  // is out of range for any dimension.
  const int ja[] = {INT_MIN};
  const Outcome o = observe([&] { return vdx::driver::check_structural(11, 1, ia, ja); });
  EXPECT_EQ(o.buffer, "CSR column index out-of-bounds; first error at position 1 (index: -2147483648)");
  // strlen stops at the terminator, so a length below the size of the array shows that the
  // terminator lies inside it.
  EXPECT_LT(std::strlen(GLOBALerrmsg), sizeof GLOBALerrmsg);
}

// ---------------------------------------------------------------------------------------
// Vectors.

struct VectorCase {
  const char* name;
  Values values;
  int n, nrhs;
  // An empty vector here means that a null pointer is passed, unlike in MatrixCase, where a flag
  // decides. A case that needs an array which must not be read therefore still supplies at least
  // one value.
  std::vector<double> b;  // empty: no array
  int code;
  std::string buffer;
};

std::vector<double> flat(int count, int bad_position_1based, double bad, int second_position = 0,
                         double second = 0.0) {
  // Fills with ones and then plants up to two bad values. Positions are 1-based and 0 means none.
  // With n = 10, position 13 is vector (13 - 1) / 10 + 1 = 2 and row (13 - 1) % 10 + 1 = 3, which
  // is what the expected message says.
  std::vector<double> b(static_cast<size_t>(count), 1.0);
  if (bad_position_1based) b[bad_position_1based - 1] = bad;
  if (second_position) b[second_position - 1] = second;
  return b;
}

std::vector<VectorCase> vector_cases() {
  // The first cases fix the order of the early exits. No right-hand sides, or no array, gives code
  // 0 even when n is below 1; n is judged only when there is something to read, so n = 0 with an
  // array and one vector gives 10.
  const Values R = Values::real, C = Values::complex;
  std::vector<double> z_nan(12, 1.0);
  z_nan[9] = nan_value;  // imaginary part of complex entry 5: vector 2, row 2 (n = 3)
  std::vector<double> z_inf(12, 1.0);
  z_inf[0] = -inf_value;  // real part of entry 1
  return {
      {"no right-hand sides, n below 1", R, -1, 0, {1.0}, 0, ""},
      {"negative nrhs", C, 3, -3, {1.0, 0.0}, 0, ""},
      {"no array", R, 0, 2, {}, 0, ""},
      {"n zero", R, 0, 1, {1.0}, 10, "Invalid dimension: 0 (must be >=1)"},
      {"n negative, complex", C, -4, 2, {1.0, 0.0}, 10, "Invalid dimension: -4 (must be >=1)"},
      {"finite values", R, 10, 2, flat(20, 0, 0), 0, ""},
      {"infinity at flat position 13", R, 10, 2, flat(20, 13, inf_value), 301,
       "RHS contains inf elements; first inf in RHS 2 at index 3 "},
      {"NaN searched before infinity", R, 10, 2, flat(20, 1, inf_value, 20, nan_value), 300,
       "RHS contains NaN elements; first inf in RHS 2 at index 10 "},
      {"complex NaN in an imaginary part", C, 3, 2, z_nan, 300,
       "RHS contains NaN elements; first inf in RHS 2 at index 2 "},
      {"complex minus infinity", C, 3, 2, z_inf, 301, "RHS contains inf elements; first inf in RHS 1 at index 1 "},
  };
}

TEST(Checker, EveryCodeAndMessageOnVectors) {
  for (const VectorCase& c : vector_cases()) {
    SCOPED_TRACE(c.name);
    const Outcome o = observe([&] {
      int error = -12345;
      (c.values == Values::real ? vandrix_chkvec : vandrix_chkvec_z)(&c.n, &c.nrhs,
                                                                     c.b.empty() ? nullptr : c.b.data(), &error);
      return error;
    });
    expect_outcome(o, c.code, c.buffer, vector_line(c.values, c.buffer));
  }
}

// ---------------------------------------------------------------------------------------
// Statistics.

struct StatsCase {
  const char* name;
  Values values;
  int mtype, n;
  std::vector<int> ia, ja;
  std::vector<double> a;
  int nrhs;
  std::vector<double> b;  // empty: no array
  int code;
  // Both streams are stated in full for each case, because a failure must print its message on
  // standard error and leave standard output empty, without a partial set of statistics lines.
  std::string out;  // expected standard output
  std::string err;  // expected standard error
};

std::string stats_head(const char* kind, int n, int nnz) {
  // The three lines common to the successful reports. The coefficient range is not part of them
  // because it is left out when the matrix has no entries.
  return std::string("[VANDRIX]: Matrix type      : ") + kind + "\n[VANDRIX]: Matrix dimension : " +
         std::to_string(n) + "\n[VANDRIX]: Matrix non-zeros : " + std::to_string(nnz) + "\n";
}

std::vector<StatsCase> stats_cases() {
  const Values R = Values::real, C = Values::complex;
  // Shared by the cases whose entries have magnitudes from 1 to 4000. One of them holds -4e3 as
  // its last value, so the maximum is right only if absolute values are compared. For complex
  // input the modulus counts: right-hand side entries -2i, 6 + 8i and 1 give a minimum of 1 and a
  // maximum of 10.
  const std::string range = "[VANDRIX]: Abs. coeff. range: min 1.00e+00  max 4.00e+03\n";
  return {
      {"two right-hand sides", R, 11, 3, full_ia, full_ja, {4, -1, -1, 4, -1, -1, -4e3}, 2, {1, -2, 3, 0, 5e-3, -7}, 0,
       stats_head("general real", 3, 7) + range + "[VANDRIX]: RHS no. 1:  min 1.00e+00  max 3.00e+00\n" +
           "[VANDRIX]: RHS no. 2:  min 0.00e+00  max 7.00e+00\n",
       ""},
      {"no right-hand sides", R, -2, 3, upper_ia, upper_ja, {4, -1, 4, -1, 4e3}, 0, {}, 0,
       stats_head("real symmetric", 3, 5) + range, ""},
      {"array but nrhs 0", R, 2, 3, upper_ia, upper_ja, {4, -1, 4, -1, 4e3}, 0, {nan_value}, 0,
       stats_head("real symmetric positive definite", 3, 5) + range, ""},
      {"complex moduli", C, 6, 3, upper_ia, upper_ja, {3, 4, 0, -1, 1, 0, 0, 0.5, 1e3, 0}, 1, {0, -2, 6, 8, 1, 0}, 0,
       stats_head("complex symmetric", 3, 5) + "[VANDRIX]: Abs. coeff. range: min 5.00e-01  max 1.00e+03\n" +
           "[VANDRIX]: RHS no. 1:  min 1.00e+00  max 1.00e+01\n",
       ""},
      {"no entries: no range line", C, 13, 2, {1, 1, 1}, {0}, {0, 0}, 1, {1, 0, 0, 2}, 0,
       stats_head("general complex", 2, 0) + "[VANDRIX]: RHS no. 1:  min 1.00e+00  max 2.00e+00\n", ""},
      {"matrix failure: no statistics, vectors not checked", R, 11, 3, full_ia, full_ja, {1, 1, 1, nan_value, 1, 1, 1},
       1, {nan_value, 1, 1}, 300, "", "Matrix contains NaN elements; first Nan at index 4 \n"},
      {"vector failure: no statistics", R, 11, 3, full_ia, full_ja, full_a, 1, {1, inf_value, 1}, 301, "",
       "[VANDRIX]: CHK: RHS contains inf elements; first inf in RHS 1 at index 2 \n"},
      {"complex vector failure", C, 13, 3, full_ia, full_ja, as_pairs(full_a), 1, {1, 0, 1, 0, nan_value, 0}, 300, "",
       "[VANDRIX]: CHK RHS contains NaN elements; first inf in RHS 1 at index 3 \n"},
      {"complex kind to the real statistics", R, 13, 3, full_ia, full_ja, full_a, 0, {}, 10, "",
       "[VANDRIX]: CHK Given matrix type is not real: 13\n"},
  };
}

TEST(Checker, StatisticsLinesAndFailures) {
  for (const StatsCase& c : stats_cases()) {
    SCOPED_TRACE(c.name);
    // The statistics call runs the matrix check and the vector check before it prints anything.
    // The case with a bad vector shows this: its matrix is valid, yet not even the matrix lines
    // appear. A bad matrix ends the call first, so the NaN in that case's vector is not reported.
    const Outcome o = observe([&] {
      int error = -12345;
      (c.values == Values::real ? vandrix_printstats : vandrix_printstats_z)(
          &c.mtype, &c.n, c.a.data(), c.ia.data(), c.ja.data(), &c.nrhs, c.b.empty() ? nullptr : c.b.data(), &error);
      return error;
    });
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
  }
}

TEST(Checker, StatisticsNameEveryKind) {
  const struct {
    int mtype;
    const char* name;
  } kinds[] = {{1, "real structurally symmetric"},
               {2, "real symmetric positive definite"},
               {-2, "real symmetric"},
               {3, "complex structurally symmetric"},
               {4, "complex Hermitian positive definite"},
               {-4, "complex Hermitian"},
               {6, "complex symmetric"},
               {11, "general real"},
               {13, "general complex"}};
  const int ia[] = {1, 2}, ja[] = {1}, n = 1, nrhs = 1;
  // Values chosen so that the printed number reveals how it was formed: -2.5 prints as 2.5, 3 + 4i
  // as its modulus 5, and the right-hand side -2i as 2. With a single entry the minimum equals the
  // maximum, so one number is enough for each line.
  const double real_value[] = {-2.5}, real_rhs[] = {0.5};
  const double complex_value[] = {3.0, 4.0}, complex_rhs[] = {0.0, -2.0};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.mtype);
    const bool cplx = k.mtype == 3 || k.mtype == 4 || k.mtype == -4 || k.mtype == 6 || k.mtype == 13;
    const Outcome o = observe([&] {
      int error = -12345;
      if (cplx)
        vandrix_printstats_z(&k.mtype, &n, complex_value, ia, ja, &nrhs, complex_rhs, &error);
      else
        vandrix_printstats(&k.mtype, &n, real_value, ia, ja, &nrhs, real_rhs, &error);
      return error;
    });
    EXPECT_EQ(o.code, 0);
    const std::string range = cplx ? "min 5.00e+00  max 5.00e+00" : "min 2.50e+00  max 2.50e+00";
    const std::string rhs = cplx ? "min 2.00e+00  max 2.00e+00" : "min 5.00e-01  max 5.00e-01";
    EXPECT_EQ(o.out, stats_head(k.name, 1, 1) + "[VANDRIX]: Abs. coeff. range: " + range + "\n" +
                         "[VANDRIX]: RHS no. 1:  " + rhs + "\n");
    // The statistics body prints the same lines for a kind it is handed directly.
    const std::string direct = capture_fd(1, [&] { vdx::driver::print_matrix_stats(k.mtype, 1, 0, 0.0, 0.0); });
    // The direct call passes 0 entries, so the range line is left out and the two zero bounds
    // given with it do not show. What remains is exactly the common head.
    EXPECT_EQ(direct, stats_head(k.name, 1, 0));
  }
}

// ---------------------------------------------------------------------------------------
// Name forms and null scalars.

TEST(Checker, EveryNameFormGivesTheSameResult) {
  const int n = 3, nrhs = 1;
  // The NaN is entry 3, which lies within both the 7 entries of the full pattern and the 5 of the
  // upper one, so the same array serves both without changing which defect is found.
  const std::vector<double> bad_values{1, 1, nan_value, 1, 1, 1, 1}, bad_pairs = as_pairs(bad_values);
  const std::vector<double> rhs{1, inf_value, 1}, rhs_pairs = as_pairs(rhs);
  // The three kinds and two patterns make the forms agree on different exits. For the real
  // checker, kind 11 reaches the NaN (300), kind 13 is refused (10), and kind 2 fails on the full
  // pattern (202) but reaches the NaN on the upper one. A form bound to the wrong checker would
  // differ for at least one of them.
  for (int mtype : {11, 13, 2}) {
    for (const std::vector<int>* ja : {&full_ja, &upper_ja}) {
      // The row pointers must come from the same pattern as the columns. full_ia ends at 8 and so
      // claims 7 entries, while upper_ja holds 5, and a mixed pair would make the checker read
      // past the array.
      const std::vector<int>& ia = ja == &full_ja ? full_ia : upper_ia;
      const auto run_matrix = [&](MatrixForm f, const double* a) {
        return observe([&] {
          int e = -1;
          f(&mtype, &n, a, ia.data(), ja->data(), &e);
          return e;
        });
      };
      const auto run_stats = [&](StatsForm f, const double* a, const double* b) {
        return observe([&] {
          int e = -1;
          f(&mtype, &n, a, ia.data(), ja->data(), &nrhs, b, &e);
          return e;
        });
      };
      const Outcome real_ref = run_matrix(vandrix_chkmatrix, bad_values.data());
      for (MatrixForm f : real_matrix_forms) {
        const Outcome o = run_matrix(f, bad_values.data());
        EXPECT_EQ(o.code, real_ref.code);
        EXPECT_EQ(o.err, real_ref.err);
      }
      const Outcome complex_ref = run_matrix(vandrix_chkmatrix_z, bad_pairs.data());
      for (MatrixForm f : complex_matrix_forms) {
        const Outcome o = run_matrix(f, bad_pairs.data());
        EXPECT_EQ(o.code, complex_ref.code);
        EXPECT_EQ(o.err, complex_ref.err);
      }
      // The matrix values are finite here and the right-hand side holds the infinity, so where the
      // kind and pattern are accepted the call goes on to the vector check. Standard output is
      // compared as well, since the statistics forms are the ones that could print there.
      const Outcome real_stats_ref = run_stats(vandrix_printstats, full_a.data(), rhs.data());
      for (StatsForm f : real_stats_forms) {
        const Outcome o = run_stats(f, full_a.data(), rhs.data());
        EXPECT_EQ(o.code, real_stats_ref.code);
        EXPECT_EQ(o.out, real_stats_ref.out);
        EXPECT_EQ(o.err, real_stats_ref.err);
      }
      const std::vector<double> full_pairs = as_pairs(full_a);
      const Outcome complex_stats_ref = run_stats(vandrix_printstats_z, full_pairs.data(), rhs_pairs.data());
      for (StatsForm f : complex_stats_forms) {
        const Outcome o = run_stats(f, full_pairs.data(), rhs_pairs.data());
        EXPECT_EQ(o.code, complex_stats_ref.code);
        EXPECT_EQ(o.out, complex_stats_ref.out);
        EXPECT_EQ(o.err, complex_stats_ref.err);
      }
    }
  }
  for (int count : {1, 2}) {
    const auto run_vec = [&](VectorForm f, const double* b) {
      return observe([&] {
        int e = -1;
        f(&n, &count, b, &e);
        return e;
      });
    };
    // The bad value is the last entry of the last vector: position 3 for one vector and position 6
    // for two. A form that dropped or misread the number of vectors would miss it in the second
    // round and return 0. as_pairs keeps the infinity in the real part of that entry.
    const std::vector<double> b = flat(3 * count, 3 * count, inf_value), bz = as_pairs(b);
    const Outcome real_ref = run_vec(vandrix_chkvec, b.data());
    EXPECT_EQ(real_ref.code, 301);
    for (VectorForm f : real_vector_forms) {
      const Outcome o = run_vec(f, b.data());
      EXPECT_EQ(o.code, real_ref.code);
      EXPECT_EQ(o.err, real_ref.err);
    }
    const Outcome complex_ref = run_vec(vandrix_chkvec_z, bz.data());
    EXPECT_EQ(complex_ref.code, 301);
    for (VectorForm f : complex_vector_forms) {
      const Outcome o = run_vec(f, bz.data());
      EXPECT_EQ(o.code, complex_ref.code);
      EXPECT_EQ(o.err, complex_ref.err);
    }
  }
}

TEST(Checker, NullScalarsAreMissingArguments) {
  const int mtype = 11, n = 3, nrhs = 1;
  const double b[] = {1, 1, 1};
  // The buffer holds this bare text for each missing scalar, in all the checkers; only the prefix
  // in the printed line differs. That is unlike missing values in the real matrix check, whose
  // stored message includes the prefix.
  const std::string missing = "Invalid NULL pointer argument";
  struct NullCase {
    const char* name;
    std::function<void(int*)> call;
    std::string err;
  };
  // The complex case without n passes kind 11, which that checker would refuse, yet the expected
  // message is the one for a missing argument. Null scalars are therefore detected before the kind
  // is looked at, and necessarily before any of them is dereferenced.
  const std::vector<NullCase> cases = {
      {"matrix without mtype",
       [&](int* e) { vandrix_chkmatrix(nullptr, &n, full_a.data(), full_ia.data(), full_ja.data(), e); },
       missing + "\n"},
      {"complex matrix without n",
       [&](int* e) { vandrix_chkmatrix_z(&mtype, nullptr, full_a.data(), full_ia.data(), full_ja.data(), e); },
       "[VANDRIX]: CHK " + missing + "\n"},
      {"vectors without n", [&](int* e) { vandrix_chkvec(nullptr, &nrhs, b, e); }, "[VANDRIX]: CHK: " + missing + "\n"},
      {"complex vectors without nrhs", [&](int* e) { vandrix_chkvec_z(&n, nullptr, b, e); },
       "[VANDRIX]: CHK " + missing + "\n"},
      {"statistics without nrhs",
       [&](int* e) { vandrix_printstats(&mtype, &n, full_a.data(), full_ia.data(), full_ja.data(), nullptr, b, e); },
       missing + "\n"},
      {"complex statistics without mtype",
       [&](int* e) { vandrix_printstats_z(nullptr, &n, full_a.data(), full_ia.data(), full_ja.data(), &nrhs, b, e); },
       "[VANDRIX]: CHK " + missing + "\n"},
  };
  for (const NullCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = observe([&] {
      int e = -1;
      c.call(&e);
      return e;
    });
    EXPECT_EQ(o.code, 10);
    EXPECT_EQ(o.buffer, missing);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, "");
    // Without an error argument there is nowhere to report: nothing runs, nothing prints.
    const Outcome silent = observe([&] {
      c.call(nullptr);
      return 0;
    });
    EXPECT_EQ(silent.err, "");
    EXPECT_EQ(silent.buffer, untouched);
  }
  // With the error pointer null, the other arguments may be null too and nothing is printed. This
  // covers the bodies that take plain arguments as well as the exported wrapper.
  const Outcome silent = observe([&] {
    vandrix_chkmatrix(&mtype, &n, nullptr, nullptr, nullptr, nullptr);
    vandrix_chkmatrixCC(mtype, n, nullptr, nullptr, nullptr, nullptr);
    vandrix_printstats_zCC(mtype, n, nullptr, nullptr, nullptr, nrhs, nullptr, nullptr);
    return 0;
  });
  EXPECT_EQ(silent.err, "");
}

TEST(Checker, BodiesTakePlainArguments) {
  int error = -1;
  const Outcome o = observe([&] {
    // The temporary vectors live until the end of the full expression, so their data stays valid
    // for the whole call. Row 3 owns positions 3 and 4, columns 2 and 3: it has its diagonal but
    // starts left of it, which kind -2 refuses with 202.
    vandrix_chkmatrixCC(-2, 4, std::vector<double>(5, 1.0).data(), std::vector<int>{1, 2, 3, 5, 6}.data(),
                        std::vector<int>{1, 2, 2, 3, 4}.data(), &error);
    return error;
  });
  EXPECT_EQ(o.code, 202);
  EXPECT_EQ(o.err, "Matrix is not given in upper triangular form. First offending row: 3\n");
  const std::vector<double> b = flat(20, 13, inf_value);
  const Outcome v = observe([&] {
    vandrix_chkvecCC(10, 2, b.data(), &error);
    return error;
  });
  EXPECT_EQ(v.code, 301);
  EXPECT_EQ(v.buffer, "RHS contains inf elements; first inf in RHS 2 at index 3 ");
  EXPECT_EQ(v.err, "[VANDRIX]: CHK: RHS contains inf elements; first inf in RHS 2 at index 3 \n");
  // A count of 0 vectors returns before n = -1 or the null array matters. The call must write 0
  // over the 301 that error still holds from the previous check, so a call that left the variable
  // alone would fail here.
  vandrix_chkvecCC(-1, 0, nullptr, &error);
  EXPECT_EQ(error, 0);
}

// ---------------------------------------------------------------------------------------
// Matrices of the test collection and broken copies of them.

CsrMatrix load(const std::string& name, bool upper_only) {
  return vdx::test::read_matrix_market(vdx::test::matrix_path(name + ".mtx"), upper_only);
}

int check(const CsrMatrix& m, int mtype) {
  // The matrix itself selects the real or complex checker, so callers can pass a kind of the other
  // family to test the refusal. The printed line is captured only to keep the test output quiet;
  // callers read the message from GLOBALerrmsg and have to do so before the next failing check
  // replaces it.
  int error = -1;
  capture_fd(2, [&] {
    (m.is_complex ? vandrix_chkmatrix_z : vandrix_chkmatrix)(&mtype, &m.n, m.values.data(), m.ia.data(),
                                                             m.ja.data(), &error);
  });
  return error;
}

// First row (1-based) without its diagonal entry, 0 if every row has one.
int first_row_without_diagonal(const CsrMatrix& m) {
  for (int i = 0; i < m.n; ++i) {
    // Row pointers count from 1 and iterators from 0, hence the subtraction at both ends. An empty
    // row gives begin == end and so counts as lacking its diagonal, which agrees with the checker.
    const auto begin = m.ja.begin() + (m.ia[i] - 1), end = m.ja.begin() + (m.ia[i + 1] - 1);
    if (std::find(begin, end, i + 1) == end) return i + 1;
  }
  return 0;
}

// Removes entry p (0-based) of row `row` (0-based).
void erase_entry(CsrMatrix& m, int row, int p) {
  const int width = m.is_complex ? 2 : 1;
  m.ja.erase(m.ja.begin() + p);
  m.values.erase(m.values.begin() + static_cast<long>(p) * width, m.values.begin() + static_cast<long>(p + 1) * width);
  // The pointers after the row move down by one, including the final one at index n, or they would
  // claim an entry that no longer exists. Removing an entry of row 1 (0-based) turns {1, 3, 5, 6}
  // into {1, 3, 4, 5}. The entry p must belong to that row, otherwise the rows shift against their
  // columns.
  for (int i = row + 1; i <= m.n; ++i) --m.ia[i];
}

TEST(Checker, CollectionMatricesPassForTheirKinds) {
  const struct {
    const char* name;
    bool upper;
    std::vector<int> kinds;
  } cases[] = {
      {"bcsstk01", true, {2, -2, 1, 11}},  {"lund_a", true, {2, -2, 11}},    {"pores_1", false, {11}},
      {"arc130", false, {11}},             {"west0479", false, {11}},       {"cage5", false, {1, 11}},
      {"c4", true, {4, -4, 6, 3, 13}},     {"c30up", true, {4, -4, 13}},    {"qc324", true, {6, 13}},
      {"cg20", true, {6, 13}},             {"ctina", false, {13}},          {"arrowc", false, {3, 13}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CsrMatrix m = load(c.name, c.upper);
    // The same data passes for several kinds because the checker looks at structure and finite
    // values, not at symmetry or definiteness. An upper triangle is also a valid general pattern,
    // so kinds 11 and 13 accept it.
    for (int mtype : c.kinds) EXPECT_EQ(check(m, mtype), 0) << "kind " << mtype;
    // A kind of the other checker is refused whatever the matrix.
    EXPECT_EQ(check(m, m.is_complex ? 11 : 13), 10);
  }
  // Unsymmetric matrices with structurally missing diagonal entries fail as structurally
  // symmetric kinds, at their first such row.
  for (const char* name : {"west0479", "ctina"}) {
    SCOPED_TRACE(name);
    const CsrMatrix m = load(name, false);
    // The expected row is computed from the loaded matrix instead of being written down. The
    // assertion after it makes sure that the matrix really lacks a diagonal entry; otherwise the
    // expected code 201 would rest on a wrong assumption about the data.
    const int row = first_row_without_diagonal(m);
    ASSERT_GT(row, 0);
    EXPECT_EQ(check(m, m.is_complex ? 3 : 1), 201);
    EXPECT_EQ(std::string(GLOBALerrmsg), "Missing diagonal element; first error in row " + std::to_string(row));
  }
}

TEST(Checker, BrokenCopiesOfCollectionMatrices) {
  for (const auto& [name, mtype] : {std::pair<const char*, int>{"bcsstk01", 2}, {"qc324", 6}, {"c30up", -4}}) {
    SCOPED_TRACE(name);
    const CsrMatrix good = load(name, true);
    // The intact matrix has to pass first, so that the failures below come from the single defect
    // planted in each copy.
    ASSERT_EQ(check(good, mtype), 0);
    const int width = good.is_complex ? 2 : 1;
    const int n = good.n;

    // Unsorted columns in two rows: the higher one is named.
    {
      CsrMatrix m = good;
      // The rows are 0-based here and 1-based in the message. For n = 48 they are 16 and 32, so
      // the checker must name row 33. Swapping the first two columns also moves the diagonal off
      // the front of the row, but sorting is checked earlier and decides the code.
      for (int row : {n / 3, 2 * n / 3}) {
        const int p = m.ia[row] - 1;
        ASSERT_GE(m.ia[row + 1] - m.ia[row], 2);
        std::swap(m.ja[p], m.ja[p + 1]);
      }
      EXPECT_EQ(check(m, mtype), 200);
      EXPECT_EQ(std::string(GLOBALerrmsg),
                "Column indices in row " + std::to_string(2 * n / 3 + 1) + " not strictly increasing");
    }
    // Out-of-range column index.
    {
      CsrMatrix m = good;
      const int p = m.nnz() / 2;
      m.ja[p] = n + 1;
      EXPECT_EQ(check(m, mtype), 101);
      EXPECT_EQ(std::string(GLOBALerrmsg), "CSR column index out-of-bounds; first error at position " +
                                               std::to_string(p + 1) + " (index: " + std::to_string(n + 1) + ")");
      // The same position is overwritten, so it is still the only defect, now below the range
      // instead of just above it.
      m.ja[p] = -1;
      EXPECT_EQ(check(m, mtype), 101);
    }
    // Missing diagonal entry (the first entry of each upper-triangle row is its diagonal).
    {
      CsrMatrix m = good;
      const int row = n / 2;
      ASSERT_EQ(m.ja[m.ia[row] - 1], row + 1);
      erase_entry(m, row, m.ia[row] - 1);
      EXPECT_EQ(check(m, mtype), 201);
      EXPECT_EQ(std::string(GLOBALerrmsg), "Missing diagonal element; first error in row " + std::to_string(row + 1));
      // The general kind accepts the very matrix that was refused, which shows that erase_entry
      // left pointers, columns and values consistent and that the missing diagonal alone caused
      // the 201.
      EXPECT_EQ(check(m, m.is_complex ? 13 : 11), 0);
    }
    // Lower-triangle entries: the full pattern given to an upper-triangle kind.
    {
      const CsrMatrix m = load(name, false);
      // Finds the first row whose leading column lies left of its diagonal. Columns are sorted
      // within a row, so the leading one is the smallest and is enough to decide. The loop stops
      // at the first hit because row doubles as its stop condition.
      int row = 0;
      for (int i = 0; i < n && !row; ++i)
        if (m.ja[m.ia[i] - 1] < i + 1) row = i + 1;
      ASSERT_GT(row, 0);
      EXPECT_EQ(check(m, mtype), 202);
      EXPECT_EQ(std::string(GLOBALerrmsg),
                "Matrix is not given in upper triangular form. First offending row: " + std::to_string(row));
      EXPECT_EQ(check(m, m.is_complex ? 13 : 11), 0);
    }
    // NaN and infinite values: NaN is searched first.
    {
      CsrMatrix m = good;
      // The infinity sits at a quarter of the entries and the NaN at two thirds, so a single pass
      // that stopped at the first bad value would report the infinity. Code 300 is right only if
      // the whole array is searched for NaN first.
      const int nan_at = 2 * m.nnz() / 3, inf_at = m.nnz() / 4;
      // width - 1 selects the imaginary part for complex matrices and the value itself for real
      // ones, while the infinity goes into the real part. The reported index stays that of the
      // entry in both cases.
      m.values[static_cast<size_t>(nan_at) * width + width - 1] = nan_value;
      m.values[static_cast<size_t>(inf_at) * width] = -inf_value;
      EXPECT_EQ(check(m, mtype), 300);
      EXPECT_EQ(std::string(GLOBALerrmsg),
                "Matrix contains NaN elements; first Nan at index " + std::to_string(nan_at + 1) + " ");
      // Any finite number will do here: the aim is only to remove the NaN so that the infinity
      // becomes the first defect found.
      m.values[static_cast<size_t>(nan_at) * width + width - 1] = 0.0;
      EXPECT_EQ(check(m, mtype), 301);
      EXPECT_EQ(std::string(GLOBALerrmsg),
                "Matrix contains inf elements; first inf at index " + std::to_string(inf_at + 1) + " ");
    }
  }
}

TEST(Checker, CollectionStatistics) {
  const CsrMatrix m = load("bcsstk01", true);
  double min = INFINITY, max = 0;
  for (double v : m.values) min = std::min(min, std::fabs(v)), max = std::max(max, std::fabs(v));
  const int mtype = 2, nrhs = 1;
  const std::vector<double> b(static_cast<size_t>(m.n), -1.5);
  int error = -1;
  const std::string out = capture_fd(1, [&] {
    vandrix_printstats(&mtype, &m.n, m.values.data(), m.ia.data(), m.ja.data(), &nrhs, b.data(), &error);
  });
  EXPECT_EQ(error, 0);
  char range[128];
  // The expected line is formatted from a minimum and maximum recomputed over the absolute values,
  // with two decimals in exponent form. A value such as 1.5 gives 1.50e+00, which exactly fills
  // the width of 8.
  std::snprintf(range, sizeof range, "[VANDRIX]: Abs. coeff. range: min %8.2e  max %8.2e\n", min, max);
  EXPECT_EQ(out, stats_head("real symmetric positive definite", 48, m.nnz()) + range +
                     "[VANDRIX]: RHS no. 1:  min 1.50e+00  max 1.50e+00\n");
}

// ---------------------------------------------------------------------------------------
// Random malformed input. Each array is allocated with exactly the entries the call claims
// (ia: n + 1, ja and a: ia(n+1) - 1), so any read beyond them is caught by AddressSanitizer;
// the code is compared with a plain, bounds-checked restatement of the conventions.

bool is_complex_kind(int mtype) { return mtype == -4 || mtype == 3 || mtype == 4 || mtype == 6 || mtype == 13; }
// Together the two predicates cover the nine known kinds without overlap. A value such as 0 or 7
// satisfies neither, so the model answers 10 for it whichever checker is called.
bool is_real_kind(int mtype) { return mtype == -2 || mtype == 1 || mtype == 2 || mtype == 11; }

// The model takes pointers to vectors so that a missing array can be told from an empty one. Its
// statements return in the order in which the checker must test, so moving one changes the
// expected code for input with several defects. The at() calls throw instead of reading outside an
// array, which keeps the model itself bounded on damaged input.
int expected_matrix_code(bool cplx, int mtype, int n, const std::vector<int>* ia, const std::vector<int>* ja,
                         const std::vector<double>* a) {
  if (!(cplx ? is_complex_kind(mtype) : is_real_kind(mtype))) return 10;
  if (!ia || !ja || n < 1) return 10;
  for (int i = 0; i <= n; ++i)
    if (ia->at(i) < 1) return 100;
  // Values below 1 are gone by now, so this rejects a first pointer above 1: {2, 3, 4} increases
  // properly but leaves position 1 outside every row.
  if (ia->at(0) != 1) return 100;
  for (int i = 0; i < n; ++i)
    if (ia->at(i + 1) < ia->at(i)) return 100;
  for (int i = 0; i < n; ++i)
    if (ia->at(i + 1) - ia->at(i) > n) return 100;
  // Computed only after the pointers are known to start at 1 and not to decrease. From then on the
  // last pointer bounds each row, so the position loops and the row slices below stay within ja.
  const long nnz = static_cast<long>(ia->at(n)) - 1;
  for (long p = 0; p < nnz; ++p)
    if (ja->at(p) < 1 || ja->at(p) > n) return 101;
  const auto row = [&](int i) {
    return std::vector<int>(ja->begin() + (ia->at(i) - 1), ja->begin() + (ia->at(i + 1) - 1));
  };
  for (int i = 0; i < n; ++i) {
    const auto r = row(i);
    // greater_equal makes a pair count when the left column is larger than or equal to the right
    // one, so a repeated column is a defect as well as a decrease: in {1, 2, 2, 3} the pair 2, 2
    // is found.
    if (std::adjacent_find(r.begin(), r.end(), std::greater_equal<int>()) != r.end()) return 200;
  }
  const bool upper = mtype == -4 || mtype == -2 || mtype == 2 || mtype == 4 || mtype == 6;
  if (upper || mtype == 1 || mtype == 3)
    for (int i = 0; i < n; ++i) {
      const auto r = row(i);
      if (std::find(r.begin(), r.end(), i + 1) == r.end()) return 201;
    }
  if (upper)
    for (int i = 0; i < n; ++i) {
      const auto r = row(i);
      // Rows are strictly increasing at this point, so the front holds the smallest column and
      // comparing it alone covers the whole row.
      if (!r.empty() && r.front() < i + 1) return 202;
    }
  // Missing values are considered only after the structure has passed, unlike missing ia or ja, so
  // a defect in the pattern wins over a null value array.
  if (!a) return 10;
  const int width = cplx ? 2 : 1;
  for (long p = 0; p < nnz * width; ++p)
    if (std::isnan(a->at(p))) return 300;
  for (long p = 0; p < nnz * width; ++p)
    if (std::isinf(a->at(p))) return 301;
  return 0;
}

template <class T>
std::unique_ptr<T[]> exact_copy(const std::vector<T>& v) {
  // The block has exactly v.size() elements, whereas a vector may own spare capacity in which an
  // overread would go unnoticed. A zero-size new still returns a non-null pointer, so an empty
  // array is not mistaken for a missing one.
  std::unique_ptr<T[]> copy(new T[v.size()]);  // a zero-size allocation for an empty vector
  std::copy(v.begin(), v.end(), copy.get());
  return copy;
}

TEST(Checker, RandomMalformedInputNeverReadsOutOfBounds) {
  // The seed is fixed, so a reported iteration number can be found again with the same standard
  // library. All draws share one generator; adding, removing or reordering a draw changes the
  // input that follows it, and with it the counts checked at the end.
  std::mt19937 rng(20240611);
  const auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const auto chance = [&](double p) { return std::bernoulli_distribution(p)(rng); };
  const int real_kinds[] = {-2, 1, 2, 11}, complex_kinds[] = {-4, 3, 4, 6, 13};
  const int other_kinds[] = {-4, -2, 1, 2, 3, 4, 6, 11, 13, 0, 7, INT_MIN};
  // Replacement values for pointers and columns: the extremes, zero and a negative number, and a
  // few small numbers that may be valid or not depending on n. The draws below index these tables
  // with fixed upper bounds, so those bounds must change with the length of a table.
  const int wild[] = {0, -1, INT_MIN, INT_MAX, INT_MAX - 1, 2, 5, 40};
  constexpr int max_entries = 64;
  std::map<int, int> seen;
  int mismatches = 0;
#if defined(__SANITIZE_ADDRESS__)
  // The checker's messages are captured below; a sanitizer report must still be seen.
  static const int report_fd = dup(2);
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(report_fd)));
#endif
  capture_fd(2, [&] {
    for (int iteration = 0; iteration < 6000; ++iteration) {
      const bool cplx = iteration % 2 == 1;
      // Mostly a kind of this checker, sometimes any other value.
      const int mtype = chance(0.1) ? other_kinds[uniform(0, 11)]
                        : cplx        ? complex_kinds[uniform(0, 4)]
                                      : real_kinds[uniform(0, 3)];
      const int n = chance(0.05) ? uniform(-2, 0) : uniform(1, 8);
      // Row pointers: a valid upper-triangle or general layout, then a few wild values.
      std::vector<int> ia(static_cast<size_t>(std::max(n + 1, 0)));
      std::vector<int> ja;
      if (n >= 1) {
        ia[0] = 1;
        // A general layout may start its columns at 1 and so fill the lower triangle, which
        // provokes 202 for the symmetric kinds. Otherwise columns start at the diagonal, as those
        // kinds require. Columns are appended in ascending order, so the layout is sorted before
        // it is damaged.
        const bool general = chance(0.4);
        for (int i = 0; i < n; ++i) {
          const int lo = general ? 1 : i + 1;
          std::vector<int> cols;
          for (int c = lo; c <= n; ++c)
            if ((c == i + 1 && chance(0.9)) || chance(0.25)) cols.push_back(c);
          if (ja.size() + cols.size() > max_entries) cols.clear();
          ja.insert(ja.end(), cols.begin(), cols.end());
          ia[i + 1] = ia[i] + static_cast<int>(cols.size());
        }
        // Half of the inputs get one to three damaged pointers, so the other half can get past the
        // pointer checks to the later ones. The first pointer is drawn more often than the rest
        // because it has a rule of its own.
        for (int k = chance(0.5) ? uniform(1, 3) : 0; k > 0; --k) {
          int& target = ia[chance(0.2) ? 0 : uniform(0, n)];
          // The sum is formed in 64 bits and clamped because the target may already hold an
          // extreme from an earlier round: INT_MAX + 2 would overflow an int and here becomes
          // INT_MAX again.
          const long long nudged =
              std::clamp<long long>(static_cast<long long>(target) + uniform(-2, 2), INT_MIN, INT_MAX);
          target = chance(0.5) ? wild[uniform(0, 7)] : static_cast<int>(nudged);
        }
        // The last pointer claims the size of ja and a; keep the claim allocatable.
        if (static_cast<long long>(ia[n]) - 1 > max_entries) ia[n] = uniform(-3, max_entries + 1);
      }
      // The size that the call claims is the last pointer minus 1, and none when that pointer is
      // below 1. The subtraction is done in 64 bits because INT_MIN - 1 does not fit an int.
      const int claimed = n >= 1 ? static_cast<int>(std::max(static_cast<long long>(ia[n]) - 1, 0LL)) : 0;
      // The column array is cut or padded with ones to the claimed size, not to the number of
      // entries generated. A damaged last pointer therefore changes the allocation too, and the
      // checker may read exactly as far as that pointer says.
      ja.resize(static_cast<size_t>(claimed), 1);
      for (int k = chance(0.3) ? uniform(1, 2) : 0; k > 0 && claimed > 0; --k) {
        const int p = uniform(0, claimed - 1);
        if (chance(0.5))
          ja[p] = chance(0.5) ? wild[uniform(0, 7)] : n + uniform(-1, 1);
        else
          std::swap(ja[p], ja[uniform(0, claimed - 1)]);
      }
      // Sized from the claim as well, with two doubles per entry for the complex checker. A bad
      // value may land in either part of an entry.
      std::vector<double> a(static_cast<size_t>(claimed) * (cplx ? 2 : 1));
      for (double& v : a) v = std::uniform_real_distribution<double>(-10, 10)(rng);
      if (!a.empty() && chance(0.2))
        a[uniform(0, static_cast<int>(a.size()) - 1)] = chance(0.5) ? nan_value : -inf_value;

      const bool no_ia = chance(0.02), no_ja = chance(0.02), no_a = chance(0.02);
      const auto ia_exact = exact_copy(ia);
      const auto ja_exact = exact_copy(ja);
      const auto a_exact = exact_copy(a);
      int error = -12345;
      (cplx ? vandrix_chkmatrix_z : vandrix_chkmatrix)(&mtype, &n, no_a ? nullptr : a_exact.get(),
                                                       no_ia ? nullptr : ia_exact.get(),
                                                       no_ja ? nullptr : ja_exact.get(), &error);
      const int expected =
          expected_matrix_code(cplx, mtype, n, no_ia ? nullptr : &ia, no_ja ? nullptr : &ja, no_a ? nullptr : &a);
      // Counts how often each code came up. The check after the loops needs this, because
      // agreement with the model would mean little if the damage sent nearly all inputs to the
      // same early exit.
      ++seen[error];
      // Mismatches are all counted, but only the first ten are written out, so a systematic error
      // does not flood the log with thousands of lines.
      if (error != expected && ++mismatches <= 10)
        ADD_FAILURE() << "iteration " << iteration << ": code " << error << ", expected " << expected;
    }
    // Vectors: b allocated with exactly n * nrhs entries.
    for (int iteration = 0; iteration < 1000; ++iteration) {
      const bool cplx = iteration % 2 == 1;
      const int n = uniform(-2, 6), nrhs = uniform(-1, 3);
      // If either number is below 1 the array is empty but still not null, which keeps that case
      // apart from the missing array chosen by no_b.
      const int count = n >= 1 && nrhs >= 1 ? n * nrhs : 0;
      std::vector<double> b(static_cast<size_t>(count) * (cplx ? 2 : 1), 1.0);
      int bad = -1;
      if (!b.empty() && chance(0.5))
        b[bad = uniform(0, static_cast<int>(b.size()) - 1)] = chance(0.5) ? nan_value : inf_value;
      const auto b_exact = exact_copy(b);
      const bool no_b = chance(0.05);
      int error = -12345;
      (cplx ? vandrix_chkvec_z : vandrix_chkvec)(&n, &nrhs, no_b ? nullptr : b_exact.get(), &error);
      // The order repeats that of the vector check: nothing to check, then a bad dimension, then
      // the values. At most one bad value is planted, so bad can point straight at it, and whether
      // NaN comes before infinity does not matter here.
      const int expected = (nrhs <= 0 || no_b) ? 0 : n < 1 ? 10 : bad < 0 ? 0 : std::isnan(b[bad]) ? 300 : 301;
      if (error != expected && ++mismatches <= 10)
        ADD_FAILURE() << "vectors " << iteration << ": code " << error << ", expected " << expected;
    }
  });
  EXPECT_EQ(mismatches, 0);
  // The random input reaches every code of the matrix check, each many times.
  for (int code : {0, 10, 100, 101, 200, 201, 202, 300, 301}) EXPECT_GE(seen[code], 100) << "code " << code;
}

// ---------------------------------------------------------------------------------------
// Concurrent calls serialise on the shared buffer: every code is right and the buffer always
// holds one whole message.

TEST(Checker, ConcurrentCallsKeepWholeMessages) {
  const std::vector<MatrixCase> cases = matrix_cases();
  // The texts that the buffer may hold at the end: one whole message from the table, or the primed
  // text. A passing call leaves the buffer alone, so what remains comes from some earlier failing
  // call, and which one depends on the scheduling.
  std::set<std::string> messages{untouched};
  for (const MatrixCase& c : cases)
    if (c.code) messages.insert(c.buffer);
  int wrong = 0;
  std::mutex wrong_lock;
  // The capture surrounds the threads as a whole because it redirects a descriptor that belongs to
  // the process; separate captures inside the threads would disturb each other.
  const std::string err = capture_fd(2, [&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
      threads.emplace_back([&, t] {
        for (int k = 0; k < 300; ++k) {
          // Each thread starts seven cases after the previous one and then walks round the table,
          // so the threads are mostly busy with different messages at the same moment. Torn or
          // mixed text can be recognised only if the messages differ. The 300 steps take each
          // thread through the full table more than once.
          const MatrixCase& c = cases[(static_cast<size_t>(t) * 7 + k) % cases.size()];
          int error = -1;
          (c.values == Values::real ? vandrix_chkmatrix : vandrix_chkmatrix_z)(
              &c.mtype, &c.n, c.null_a ? nullptr : c.a.data(), c.null_ia ? nullptr : c.ia.data(),
              c.null_ja ? nullptr : c.ja.data(), &error);
          if (error != c.code) {
            std::lock_guard<std::mutex> guard(wrong_lock);
            ++wrong;
          }
        }
      });
    }
    // The join has to happen inside the capture, or late lines would go to the real standard
    // error. It also makes it valid to read wrong without the lock afterwards.
    for (std::thread& th : threads) th.join();
  });
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(messages.count(GLOBALerrmsg)) << GLOBALerrmsg;
  std::set<std::string> lines;
  for (const MatrixCase& c : cases)
    if (c.code) lines.insert(matrix_line(c.values, c.buffer));
  // Splits the captured text after each newline and looks up the complete line, prefix included.
  // Two calls whose prints were interleaved would produce a line that is not in the set.
  size_t start = 0;
  while (start < err.size()) {
    const size_t end = err.find('\n', start);
    // A last line without a newline means a message was cut off. The assertion also protects the
    // loop: with npos, end + 1 would wrap to 0 and the scan would start again from the beginning.
    ASSERT_NE(end, std::string::npos);
    EXPECT_TRUE(lines.count(err.substr(start, end - start + 1))) << err.substr(start, end - start + 1);
    start = end + 1;
  }
}

}  // namespace
