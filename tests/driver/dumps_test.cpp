// The matrix and solution dumps: which files the variables switch on, their names, counters
// and contents, and the refusal of targets that are not regular files.
#include "driver/dumps.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vandrix.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/entry_handle.h"
#include "support/generators.h"

namespace {

using vdx::driver::dump_counter;
using vdx::driver::dump_prefix;
using vdx::driver::DumpKind;
using vdx::core::MatrixKind;
using vdx::driver::DumpMatrix;
using vdx::driver::write_matrix_dumps;
using vdx::driver::write_schur_dump;
using vdx::driver::write_solution_dump;

// The order matters: SetUp stores the old value of variables[k] in saved_[k], and TearDown pairs
// them again by index.
constexpr const char* variables[] = {"VANDRIX_WRITE_MAT", "VANDRIX_WRITE_MTX", "VANDRIX_WRITE_SOL",
                                     "VANDRIX_WRITE_MAT_SCHUR", "VANDRIX_WRITE_PREFIX"};

// Each test runs in a fresh temporary directory with every dump variable unset; the
// directory and the variables are restored afterwards.
class Dumps : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    // mkdtemp overwrites the six X characters in place, so this has to be a writable array and not
    // a pointer to a literal.
    char tmpl[] = "/tmp/vandrix-dumps-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::filesystem::current_path(dir_);
    for (const char* v : variables) {
      const char* value = std::getenv(v);
      // An unset variable is kept apart from one set to the empty string, because an empty value
      // still switches a dump on.
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(v);
    }
  }
  // googletest runs this even after a fatal failure in SetUp. The loop goes by saved_ and not by
  // variables, so only what was really saved is put back.
  void TearDown() override {
    for (std::size_t k = 0; k < saved_.size(); ++k) {
      if (saved_[k])
        setenv(variables[k], saved_[k]->c_str(), 1);
      else
        unsetenv(variables[k]);
    }
    // The process leaves the temporary directory before it is deleted; otherwise later tests would
    // start in a working directory that no longer exists.
    std::filesystem::current_path(old_cwd_);
    std::filesystem::remove_all(dir_);
  }

  // Directory iteration has no defined order, so the names are sorted to allow comparison with a
  // sorted list of expected names.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::filesystem::path old_cwd_, dir_;
  // One entry for each element of variables, in the same order; nullopt means the variable was not
  // set.
  std::vector<std::optional<std::string>> saved_;
};

// A file that is missing gives an empty string and no error, so a dump that was not written fails
// a comparison with non-empty content.
std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Builds the name a dump is expected to have, relative to the current directory. Prefix
// mat-vandrix, counter 7, phase 13 and extension iajaa give mat-vandrix_007-phase-13.iajaa; a
// negative phase keeps its sign, as in phase--22.
std::string file_name(const std::string& prefix, int counter, int phase, const char* extension) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%s_%03d-phase-%02d.%s", prefix.c_str(), counter, phase, extension);
  return buf;
}

// Twenty-four digits after the point are more than a double needs to be read back exactly. The
// text is padded to 32 characters, so 1.5 takes two leading blanks and -2 takes one.
std::string real(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%32.24e\n", v);
  return buf;
}
// The tail is left to the caller because the line ends differ: complex matrix values end with a
// bare newline, complex right-hand sides and solutions with a blank before it.
std::string pair(double re, double im, const char* tail) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%32.24e %32.24e%s", re, im, tail);
  return buf;
}

// The stored upper triangle of a 5 x 5 kind -2 matrix: (1,1) (1,2) | (2,2) (2,5) | (3,3) |
// (4,4) (4,5) | (5,5).
struct Matrix {
  // Row starts count from 1, and row i covers the entries ia[i-1] to ia[i] - 1. Row 2 covers
  // entries 3 and 4, which are columns 2 and 5; the last value, 9, gives 8 entries in all.
  std::vector<int> ia = {1, 3, 5, 6, 8, 9};
  std::vector<int> ja = {1, 2, 2, 5, 3, 4, 5, 5};
  std::vector<double> a = {1.5, -2, 3.25, 4, 5, 6, 7, 8};
  std::vector<double> ac = {1, 0.5, 2, -1, 3, 0, 4, 2, 5, 0, 6, 0, 7, -3, 8, 0};  // complex pairs
  std::vector<double> b = {1, 2, 3, 4, 5};
  // Five complex numbers as real and imaginary parts in turn, so ten doubles for n = 5.
  std::vector<double> bc = {1, -1, 2, -2, 3, -3, 4, -4, 5, -5};

  // The result points into this object's vectors, so it must not be used after the Matrix is gone.
  // complex_values has to agree with mtype, since a complex kind takes two doubles for each entry.
  DumpMatrix dump(int mtype, int phase, bool complex_values = false) const {
    DumpMatrix m;
    m.kind = MatrixKind::decode(mtype);
    m.phase = phase;
    m.n = 5;
    m.ia = ia.data();
    m.ja = ja.data();
    m.a = complex_values ? ac.data() : a.data();
    m.b = complex_values ? bc.data() : b.data();
    return m;
  }
};

// The part shared by the iajaa dumps of the full matrix: order, entry count, six row starts and
// eight column indices, one number to a line. The 5 and the 8 are fixed to the arrays of Matrix.
std::string structure_lines(const Matrix& m) {
  std::string s = "5\n8\n";
  for (int v : m.ia) s += std::to_string(v) + "\n";
  for (int v : m.ja) s += std::to_string(v) + "\n";
  return s;
}

TEST_F(Dumps, IajaaContentFollowsTheUnitsDigitOfThePhase) {
  setenv("VANDRIX_WRITE_MAT", "1", 1);
  const Matrix m;
  std::string values;
  for (double v : m.a) values += real(v);
  std::string rhs;
  for (double v : m.b) rhs += real(v);
  const std::string structure = structure_lines(m);
  // Units digit 1 gives the structure, 2 adds the values and 3 adds the right-hand side. The tens
  // digit changes nothing, as 12 and 22 show, and -22 is treated like 22.
  struct Case {
    int phase;
    std::string content;
  } cases[] = {{11, structure},          {12, structure + values}, {13, structure + values + rhs},
               {22, structure + values}, {23, structure + values + rhs}, {33, structure + values + rhs},
               {-22, structure + values}};
  for (const Case& c : cases) {
    // The counter runs on from dump to dump, so the file name can only be predicted from the
    // number read before the call.
    const int number = dump_counter(DumpKind::matrix);
    write_matrix_dumps(m.dump(VANDRIX_REAL_SYM_INDEF, c.phase));
    EXPECT_EQ(dump_counter(DumpKind::matrix), number + 1);
    EXPECT_EQ(read_file(file_name("mat-vandrix", number, c.phase, "iajaa")), c.content) << c.phase;
  }
  // Each case has a number of its own, so no file replaces another, and an extra file of any kind
  // would break the count.
  EXPECT_EQ(files().size(), std::size(cases));
}

TEST_F(Dumps, ComplexValuesAndRightHandSide) {
  setenv("VANDRIX_WRITE_MAT", "", 1);  // presence is enough
  const Matrix m;
  std::string expected = structure_lines(m);
  // The step of two takes a real and an imaginary part together, one complex number to a line.
  for (std::size_t k = 0; k < m.ac.size(); k += 2) expected += pair(m.ac[k], m.ac[k + 1], "\n");
  for (std::size_t k = 0; k < m.bc.size(); k += 2) expected += pair(m.bc[k], m.bc[k + 1], " \n");
  const int number = dump_counter(DumpKind::matrix);
  write_matrix_dumps(m.dump(VANDRIX_COMPLEX_SYM, 13, true));
  EXPECT_EQ(read_file(file_name("mat-vandrix", number, 13, "iajaa")), expected);
}

// The number of arguments picks the form of a coordinate line: two for the pattern alone, three
// for a real value, four for a complex one.
std::string line(int r, int c) { return std::to_string(r) + " " + std::to_string(c) + "\n"; }
std::string line(int r, int c, double v) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%d %d %32.24e\n", r, c, v);
  return buf;
}
std::string line(int r, int c, double re, double im) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%d %d %32.24e %32.24e\n", r, c, re, im);
  return buf;
}

TEST_F(Dumps, CoordinateLinesMirrorTheStoredTriangle) {
  setenv("VANDRIX_WRITE_MTX", "1", 1);
  const Matrix m;
  // Each off-diagonal entry is followed at once by its mirror image, and the order of the stored
  // entries is kept. Eight stored entries with three off the diagonal make 11 lines, with no
  // header before them.
  const std::string sym_pattern = line(1, 1) + line(1, 2) + line(2, 1) + line(2, 2) + line(2, 5) + line(5, 2) +
                                  line(3, 3) + line(4, 4) + line(4, 5) + line(5, 4) + line(5, 5);
  // The unsymmetric kinds, the structurally symmetric one included, are written just as stored, so
  // the same arrays give 8 lines.
  const std::string plain_pattern =
      line(1, 1) + line(1, 2) + line(2, 2) + line(2, 5) + line(3, 3) + line(4, 4) + line(4, 5) + line(5, 5);
  const std::string sym_real = line(1, 1, 1.5) + line(1, 2, -2) + line(2, 1, -2) + line(2, 2, 3.25) + line(2, 5, 4) +
                               line(5, 2, 4) + line(3, 3, 5) + line(4, 4, 6) + line(4, 5, 7) + line(5, 4, 7) +
                               line(5, 5, 8);
  const std::string plain_real = line(1, 1, 1.5) + line(1, 2, -2) + line(2, 2, 3.25) + line(2, 5, 4) +
                                 line(3, 3, 5) + line(4, 4, 6) + line(4, 5, 7) + line(5, 5, 8);
  // Complex symmetric mirrors the value as it is; Hermitian mirrors its conjugate.
  auto complex_lines = [](bool mirror, double sign) {
    // sign acts on the imaginary part of the mirrored entries only. Entry (1,2) is 2 - i; its
    // mirror (2,1) stays 2 - i with sign 1 and becomes 2 + i with sign -1. Without mirror the sign
    // has no effect.
    return line(1, 1, 1, 0.5) + line(1, 2, 2, -1) + (mirror ? line(2, 1, 2, sign * -1) : "") + line(2, 2, 3, 0) +
           line(2, 5, 4, 2) + (mirror ? line(5, 2, 4, sign * 2) : "") + line(3, 3, 5, 0) + line(4, 4, 6, 0) +
           line(4, 5, 7, -3) + (mirror ? line(5, 4, 7, sign * -3) : "") + line(5, 5, 8, 0);
  };
  struct Case {
    int mtype, phase;
    bool complex_values;
    std::string content;
  } cases[] = {
      {VANDRIX_REAL_SYM_INDEF, 11, false, sym_pattern},
      {VANDRIX_COMPLEX_HPD, 11, true, sym_pattern},  // phase 11: no values for any kind
      {VANDRIX_REAL_UNSYM, 13, false, plain_real},
      {VANDRIX_REAL_STRUCT_SYM, 11, false, plain_pattern},
      {VANDRIX_REAL_SPD, 12, false, sym_real},
      {VANDRIX_REAL_SYM_INDEF, -22, false, sym_real},
      {VANDRIX_COMPLEX_SYM, 12, true, complex_lines(true, 1)},
      {VANDRIX_COMPLEX_HERM_INDEF, 23, true, complex_lines(true, -1)},
      {VANDRIX_COMPLEX_UNSYM, 33, true, complex_lines(false, 1)},
  };
  for (const Case& c : cases) {
    // Coordinate files take their numbers from a counter of their own, not from the one used for
    // iajaa files.
    const int number = dump_counter(DumpKind::coordinate);
    write_matrix_dumps(m.dump(c.mtype, c.phase, c.complex_values));
    EXPECT_EQ(read_file(file_name("mat-vandrix", number, c.phase, "mtx")), c.content)
        << "kind " << c.mtype << " phase " << c.phase;
  }
  EXPECT_EQ(files().size(), std::size(cases));  // no ".iajaa" without its variable
}

TEST_F(Dumps, EachKindCountsSeparately) {
  setenv("VANDRIX_WRITE_MAT", "1", 1);
  setenv("VANDRIX_WRITE_MTX", "1", 1);
  setenv("VANDRIX_WRITE_SOL", "1", 1);
  const Matrix m;
  // The three counters can stand at different values here, depending on what ran before, so each
  // is read by itself.
  const int mat = dump_counter(DumpKind::matrix), mtx = dump_counter(DumpKind::coordinate),
            sol = dump_counter(DumpKind::solution);
  for (int call = 0; call < 2; ++call) {
    write_matrix_dumps(m.dump(VANDRIX_REAL_SYM_INDEF, 13));
    write_solution_dump(MatrixKind::decode(VANDRIX_REAL_SYM_INDEF), 13, 5, m.b.data());
  }
  // Matrix and coordinate dumps share a prefix and may share a number; the extension keeps their
  // names apart.
  const std::vector<std::string> expected = {
      file_name("mat-vandrix", mat, 13, "iajaa"), file_name("mat-vandrix", mat + 1, 13, "iajaa"),
      file_name("mat-vandrix", mtx, 13, "mtx"),   file_name("mat-vandrix", mtx + 1, 13, "mtx"),
      file_name("sol-vandrix", sol, 13, "iajaa"), file_name("sol-vandrix", sol + 1, 13, "iajaa")};
  std::vector<std::string> sorted = expected;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(files(), sorted);
  // Two calls move each counter by exactly two, although three kinds were written in every round.
  EXPECT_EQ(dump_counter(DumpKind::matrix), mat + 2);
  EXPECT_EQ(dump_counter(DumpKind::coordinate), mtx + 2);
  EXPECT_EQ(dump_counter(DumpKind::solution), sol + 2);
}

TEST_F(Dumps, SolutionOfTheSolvingPhases) {
  setenv("VANDRIX_WRITE_SOL", "1", 1);
  const Matrix m;
  std::string real_x, complex_x;
  // The right-hand side arrays stand in for the solution, because the dump only prints the vector
  // it is given.
  for (double v : m.b) real_x += real(v);
  for (std::size_t k = 0; k < m.bc.size(); k += 2) complex_x += pair(m.bc[k], m.bc[k + 1], " \n");
  // None of these phases ends in a solve, so the variable being set is not enough to produce a
  // file.
  for (int phase : {11, 12, 22, 0, -1, -22}) write_solution_dump(MatrixKind::decode(VANDRIX_REAL_UNSYM), phase, 5, m.b.data());
  // Phase 13 would write, but an order of zero or a null solution leaves nothing to print. Neither
  // call may leave an empty file behind.
  write_solution_dump(MatrixKind::decode(VANDRIX_REAL_UNSYM), 13, 0, m.b.data());
  write_solution_dump(MatrixKind::decode(VANDRIX_REAL_UNSYM), 13, 5, nullptr);
  EXPECT_TRUE(files().empty());
  for (int phase : {13, 23, 33}) {
    const int number = dump_counter(DumpKind::solution);
    write_solution_dump(MatrixKind::decode(VANDRIX_REAL_UNSYM), phase, 5, m.b.data());
    EXPECT_EQ(read_file(file_name("sol-vandrix", number, phase, "iajaa")), real_x);
  }
  const int number = dump_counter(DumpKind::solution);
  // The length is still given as 5 for a complex kind: it counts unknowns, and ten doubles are
  // read.
  write_solution_dump(MatrixKind::decode(VANDRIX_COMPLEX_HERM_INDEF), 33, 5, m.bc.data());
  EXPECT_EQ(read_file(file_name("sol-vandrix", number, 33, "iajaa")), complex_x);
}

TEST_F(Dumps, SchurLeadingBlock) {
  setenv("VANDRIX_WRITE_MAT_SCHUR", "1", 1);
  const Matrix m;
  // nschur = 2: rows and columns 1..3 keep (1,1) (1,2) (2,2) (3,3).
  const std::string structure = "3\n4\n1\n3\n4\n5\n1\n2\n2\n3\n";
  struct Case {
    int phase;
    std::string content;
  } cases[] = {{11, structure}, {12, structure + real(1.5) + real(-2) + real(3.25) + real(5)}};
  // The values follow the same selection: 4, the value of the dropped entry (2,5), is skipped
  // between 3.25 and 5.
  for (const Case& c : cases) {
    const int number = dump_counter(DumpKind::schur);
    write_schur_dump(m.dump(VANDRIX_REAL_SYM_INDEF, c.phase), 2);
    EXPECT_EQ(read_file(file_name("mat-vandrix-schur", number, c.phase, "iajaa")), c.content);
  }
  // The whole matrix in the Schur block leaves an empty leading block.
  const int number = dump_counter(DumpKind::schur);
  // With 5 of 5 rows in the Schur block there are 0 rows and 0 entries, and the row starts shrink
  // to the single closing 1. A file is still written.
  write_schur_dump(m.dump(VANDRIX_REAL_SYM_INDEF, 13), 5);
  EXPECT_EQ(read_file(file_name("mat-vandrix-schur", number, 13, "iajaa")), "0\n0\n1\n");
  // The three calls below must add no file: a kind other than -2, a Schur size of zero, and a size
  // of 6 that exceeds n = 5.
  const std::size_t before = files().size();
  write_schur_dump(m.dump(VANDRIX_REAL_SPD, 11), 2);
  write_schur_dump(m.dump(VANDRIX_REAL_SYM_INDEF, 11), 0);
  write_schur_dump(m.dump(VANDRIX_REAL_SYM_INDEF, 11), 6);
  EXPECT_EQ(files().size(), before);
}

TEST_F(Dumps, NothingWithoutVariablesOrUsableInput) {
  const Matrix m;
  // The input is complete here, so the missing variables are the only reason for writing nothing.
  write_matrix_dumps(m.dump(VANDRIX_REAL_SYM_INDEF, 13));
  write_solution_dump(MatrixKind::decode(VANDRIX_REAL_SYM_INDEF), 13, 5, m.b.data());
  write_schur_dump(m.dump(VANDRIX_REAL_SYM_INDEF, 13), 2);
  EXPECT_TRUE(files().empty());

  setenv("VANDRIX_WRITE_MAT", "1", 1);
  setenv("VANDRIX_WRITE_MTX", "1", 1);
  // Phases -2 and -3 end in digits that would select values or a right-hand side, yet they write
  // nothing, so the units digit alone does not decide.
  for (int phase : {0, -1, -2, -3, 5, 9, -9}) write_matrix_dumps(m.dump(VANDRIX_REAL_SYM_INDEF, phase));
  DumpMatrix no_rows = m.dump(VANDRIX_REAL_SYM_INDEF, 11);
  // A null row pointer and an order of zero are tried one at a time, each in an otherwise complete
  // dump.
  no_rows.ia = nullptr;
  write_matrix_dumps(no_rows);
  DumpMatrix empty = m.dump(VANDRIX_REAL_SYM_INDEF, 11);
  empty.n = 0;
  write_matrix_dumps(empty);
  EXPECT_TRUE(files().empty());
}

// Broken row pointers never make the dump read outside the entries 1..ia(n+1)-1: a pattern
// that fails the input check is not dumped at all (the call reports it as an input error).
TEST_F(Dumps, BrokenPatternsAreNotRead) {
  setenv("VANDRIX_WRITE_MTX", "1", 1);
  // The last start, 3, promises two entries, but row 1 begins at -3 and row 3 at 9. Following the
  // rows one by one would read before and behind the two stored entries.
  const std::vector<int> ia = {-3, 2, 9, 3};  // n = 3, nnz = 2
  const std::vector<int> ja = {1, 3};
  const std::vector<double> a = {1, 2};
  DumpMatrix d;
  d.kind = MatrixKind::decode(VANDRIX_REAL_UNSYM);
  d.phase = 12;
  d.n = 3;
  d.ia = ia.data();
  d.ja = ja.data();
  d.a = a.data();
  write_matrix_dumps(d);
  EXPECT_TRUE(files().empty());
  // A row longer than n, with ja of its true length: refused from ia alone.
  const std::vector<int> long_ia = {1, 2, 2147483000, 2147483001};
  // Row 2 now claims 2147482998 entries with n = 3, while d.ja still points at two values. The
  // refusal has to come before any column index is read.
  d.ia = long_ia.data();
  write_matrix_dumps(d);
  EXPECT_TRUE(files().empty());
}

TEST_F(Dumps, PrefixIsACopiedFileName) {
  setenv("VANDRIX_WRITE_MAT", "1", 1);
  setenv("VANDRIX_WRITE_SOL", "1", 1);
  const Matrix m;
  const std::string overlong(40, 'p');
  // The value is copied as plain text, so percent signs survive, and it is cut to 31 characters
  // before the suffix is added: 40 letters give a 31-letter matrix prefix and a 35-character
  // solution prefix. An empty value counts as unset.
  struct Case {
    const char* value;
    std::string matrix_prefix, solution_prefix;
  } cases[] = {{"case", "case", "case-sol"},
               {"%n%s%x%d", "%n%s%x%d", "%n%s%x%d-sol"},
               {overlong.c_str(), overlong.substr(0, 31), overlong.substr(0, 31) + "-sol"},
               {"", "mat-vandrix", "sol-vandrix"}};
  for (const Case& c : cases) {
    setenv("VANDRIX_WRITE_PREFIX", c.value, 1);
    // Matrix and coordinate files use the same prefix; only solution and Schur files add a suffix
    // to it.
    EXPECT_EQ(dump_prefix(DumpKind::matrix), c.matrix_prefix);
    EXPECT_EQ(dump_prefix(DumpKind::coordinate), c.matrix_prefix);
    EXPECT_EQ(dump_prefix(DumpKind::solution), c.solution_prefix);
    const int mat = dump_counter(DumpKind::matrix), sol = dump_counter(DumpKind::solution);
    write_matrix_dumps(m.dump(VANDRIX_REAL_SYM_INDEF, 13));
    write_solution_dump(MatrixKind::decode(VANDRIX_REAL_SYM_INDEF), 13, 5, m.b.data());
    EXPECT_TRUE(std::filesystem::is_regular_file(file_name(c.matrix_prefix, mat, 13, "iajaa"))) << c.value;
    EXPECT_TRUE(std::filesystem::is_regular_file(file_name(c.solution_prefix, sol, 13, "iajaa"))) << c.value;
  }
  setenv("VANDRIX_WRITE_PREFIX", "x", 1);
  // The Schur suffix is added to the default prefix as well, whereas the default solution prefix
  // is a name of its own and not mat-vandrix with a suffix.
  EXPECT_EQ(dump_prefix(DumpKind::schur), "x-schur");
  unsetenv("VANDRIX_WRITE_PREFIX");
  EXPECT_EQ(dump_prefix(DumpKind::schur), "mat-vandrix-schur");
  // Each case wrote one matrix and one solution file. Asking for a prefix creates nothing, so the
  // schur queries add no file.
  EXPECT_EQ(files().size(), 2 * std::size(cases));
}

TEST_F(Dumps, SymbolicLinkAtTheTargetIsRefused) {
  setenv("VANDRIX_WRITE_MAT", "1", 1);
  const Matrix m;
  { std::ofstream("victim") << "keep"; }
  // The links are placed under the names the next two dumps will use, which is why the counter is
  // read first.
  const int number = dump_counter(DumpKind::matrix);
  const std::string link1 = file_name("mat-vandrix", number, 11, "iajaa");
  const std::string link2 = file_name("mat-vandrix", number + 1, 11, "iajaa");
  ASSERT_EQ(symlink("victim", link1.c_str()), 0);
  ASSERT_EQ(symlink("ghost", link2.c_str()), 0);  // dangling: the open must not create "ghost"
  write_matrix_dumps(m.dump(VANDRIX_REAL_SYM_INDEF, 11));
  write_matrix_dumps(m.dump(VANDRIX_REAL_SYM_INDEF, 11));
  EXPECT_EQ(read_file("victim"), "keep");
  // symlink_status looks at the name itself and follows no link, so this tells whether a file
  // called ghost was created.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status("ghost")));
  EXPECT_TRUE(std::filesystem::is_symlink(link1));
  EXPECT_TRUE(std::filesystem::is_symlink(link2));
  // The refused numbers are used up; the next dump writes normally.
  write_matrix_dumps(m.dump(VANDRIX_REAL_SYM_INDEF, 11));
  // Two refused dumps used two numbers, so the third takes number + 2.
  EXPECT_EQ(read_file(file_name("mat-vandrix", number + 2, 11, "iajaa")), structure_lines(m));
}

TEST_F(Dumps, FifoAtTheTargetIsRefusedWithoutBlocking) {
  setenv("VANDRIX_WRITE_SOL", "1", 1);
  const Matrix m;
  const std::string target = file_name("sol-vandrix", dump_counter(DumpKind::solution), 33, "iajaa");
  // Opening a FIFO for writing normally waits for a reader. None exists here, so a blocking open
  // would hang the test instead of failing it.
  ASSERT_EQ(mkfifo(target.c_str(), 0644), 0);
  write_solution_dump(MatrixKind::decode(VANDRIX_REAL_UNSYM), 33, 5, m.b.data());  // no reader: the open fails at once
  struct stat st;
  // lstat reports on the name as it stands: the FIFO must still be there and must not have been
  // replaced by a regular file.
  ASSERT_EQ(lstat(target.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // With a reader the open succeeds, and the dump still refuses a target that is no regular file.
  const std::string next = file_name("sol-vandrix", dump_counter(DumpKind::solution), 33, "iajaa");
  ASSERT_EQ(mkfifo(next.c_str(), 0644), 0);
  // O_NONBLOCK lets the reading end open before any writer exists, and it keeps the read below
  // from waiting for data.
  const int reader = open(next.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  write_solution_dump(MatrixKind::decode(VANDRIX_REAL_UNSYM), 33, 5, m.b.data());
  char buf[16];
  // read gives 0 when no writer holds the pipe and -1 when one does but has sent nothing. Only a
  // positive count would mean that dump text arrived.
  EXPECT_LE(read(reader, buf, sizeof buf), 0);  // nothing was written into the pipe
  close(reader);
}

TEST_F(Dumps, ReplacesAnOlderFileWithMode0644) {
  setenv("VANDRIX_WRITE_MAT", "1", 1);
  const Matrix m;
  const int number = dump_counter(DumpKind::matrix);
  // The older file is filled with 4096 bytes, far more than the new content, so leftovers would
  // show if the dump wrote over it without dropping the old text.
  const std::string target = file_name("mat-vandrix", number, 11, "iajaa");
  { std::ofstream(target) << std::string(4096, 'z'); }
  // umask sets the new mask and returns the old one, which is put back right after the dump so
  // that the rest of the process is not affected.
  const mode_t mask = umask(022);
  write_matrix_dumps(m.dump(VANDRIX_REAL_SYM_INDEF, 11));
  umask(mask);
  EXPECT_EQ(read_file(target), structure_lines(m));
  // The mode is checked on a name that did not exist before, so it comes from the dump's own
  // creation of the file. A mask of 022 takes nothing away from 0644.
  const std::string fresh = file_name("mat-vandrix", number + 1, 11, "iajaa");
  umask(022);
  write_matrix_dumps(m.dump(VANDRIX_REAL_SYM_INDEF, 11));
  umask(mask);
  struct stat st;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  // st_mode also holds the file type, so the permission bits are masked out before the comparison.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

}  // namespace

namespace {

// The analysis of a kind -2 matrix with a Schur block and the symmetric matching writes the
// leading block's dump from the matching stage, as a host's call makes it.
TEST_F(Dumps, SchurBlockDumpComesFromTheAnalysis) {
  setenv("VANDRIX_WRITE_MAT_SCHUR", "1", 1);
  const vdx::test::CsrMatrix m =
      vdx::test::kkt_saddle_point(8, 4, 2, 0.0, vdx::test::Storage::upper);  // n = 12
  vdx::test::EntryHandle h(m, VANDRIX_REAL_SYM_INDEF);
  // Array index k is iparm(k + 1), so the matching is iparm(13) and the Schur size iparm(38).
  h.iparm[0] = 1;
  h.iparm[2] = 1;
  h.iparm[12] = 1;   // symmetric matching
  h.iparm[37] = 3;   // Schur block of the last three indices
  // The number is read before the analysis, because the file is written inside the run below.
  const int number = dump_counter(DumpKind::schur);
  ASSERT_EQ(h.run(11), 0);
  const std::string dump = read_file(file_name("mat-vandrix-schur", number, 11, "iajaa"));
  // m, the entry count of the leading 9 x 9 block, its 10 row starts and its column indices.
  int leading = 0;
  // The leading block has 12 - 3 = 9 rows. An entry of those rows counts only if its column is at
  // most 9 too; the others belong to the coupling with the Schur block.
  for (int i = 0; i < 9; ++i)
    for (int p = m.ia[static_cast<std::size_t>(i)] - 1; p < m.ia[static_cast<std::size_t>(i) + 1] - 1; ++p)
      if (m.ja[static_cast<std::size_t>(p)] <= 9) ++leading;
  std::istringstream in(dump);
  int first = 0, count = 0;
  in >> first >> count;
  // If no file was written the text is empty and the extraction leaves 0, so a missing dump fails
  // here.
  EXPECT_EQ(first, 9);
  EXPECT_EQ(count, leading);
}

}  // namespace
