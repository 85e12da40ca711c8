// The text files of the out-of-core factor: the line formats are printf's, every value reads
// back to the same bits, and a reader checks the record before a value is used.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "domain/out_of_core_files.h"
#include "support/temp_cwd.h"

namespace {

using vdx::domain::LineFormat;

// Binary mode keeps every byte, so the comparison covers spaces and line ends too; a file that
// cannot be opened reads as an empty string.
std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Values that go wrong easily in text: both zeros, the largest and the smallest magnitudes,
// three-digit exponents, and the neighbour of 1.0 that only 17 significant digits tell apart from
// it.
std::vector<double> awkward_values() {
  return {0.0,
          -0.0,
          1.0,
          -1.0,
          0.1,
          -2.5e-300,
          1.7976931348623157e308,
          std::numeric_limits<double>::denorm_min(),
          -std::numeric_limits<double>::min(),
          123456789.123456789,
          9.999999999999999e22,
          1e-5,
          std::nextafter(1.0, 2.0),
          -3.0e100 / 7.0};
}

// The expected text is built with snprintf and compared byte for byte, then the same files are
// read back through the record that the writes left in `files`.
TEST(OutOfCoreFiles, LinesArePrintfsFormatsAndReadBackBitForBit) {
  const vdx::test::TemporaryWorkingDirectory dir;
  vdx::factor::OutOfCoreFiles files;
  files.owner = vdx::domain::new_owner();
  const std::vector<double> real = awkward_values();
  std::vector<std::complex<double>> complex;
  // Pairing the list with its own reverse puts each value once in a real part and once in an
  // imaginary part.
  for (std::size_t i = 0; i < real.size(); ++i) complex.emplace_back(real[i], real[real.size() - 1 - i]);

  std::string expected_real, expected_plain, expected_coupling;
  // The longest line is 24 + 1 + 24 + 1 + 1 = 51 characters and the terminator, well within the
  // buffer.
  char line[128];
  for (double v : real) {
    std::snprintf(line, sizeof line, "%24.16e\n", v);
    expected_real += line;
  }
  for (const auto& c : complex) {
    std::snprintf(line, sizeof line, "%24.16e %24.16e\n", c.real(), c.imag());
    expected_plain += line;
    // A coupling line has one more space before the line end: 50 characters where the plain
    // complex line has 49.
    std::snprintf(line, sizeof line, "%24.16e %24.16e \n", c.real(), c.imag());
    expected_coupling += line;
  }
  const std::string r = vdx::domain::in_working_directory("real.mat");
  const std::string p = vdx::domain::in_working_directory("plain.mat");
  const std::string c = vdx::domain::in_working_directory("coupling.mat");
  ASSERT_EQ(0, vdx::domain::write_values<double>(r, real, LineFormat::plain, files));
  ASSERT_EQ(0, vdx::domain::write_values<std::complex<double>>(p, complex, LineFormat::plain, files));
  ASSERT_EQ(0, vdx::domain::write_values<std::complex<double>>(c, complex, LineFormat::coupling, files));
  EXPECT_EQ(expected_real, read_file("real.mat"));
  EXPECT_EQ(expected_plain, read_file("plain.mat"));
  EXPECT_EQ(expected_coupling, read_file("coupling.mat"));

  // 7.0 is not among the values, so an entry the reader left untouched would show.
  std::vector<double> back(real.size(), 7.0);
  ASSERT_EQ(0, vdx::domain::read_values<double>(r, back, files));
  for (std::size_t i = 0; i < real.size(); ++i) {
    // 0.0 == -0.0 holds, so the sign of a zero needs its own check.
    EXPECT_EQ(std::signbit(real[i]), std::signbit(back[i])) << i;
    EXPECT_EQ(real[i], back[i]) << i;
  }
  for (const std::string& path : {p, c}) {
    std::vector<std::complex<double>> cb(complex.size());
    ASSERT_EQ(0, vdx::domain::read_values<std::complex<double>>(path, cb, files));
    EXPECT_EQ(complex, cb);
  }
  // A reader asking for another count, or a file without a record, is refused.
  std::vector<double> short_read(real.size() - 1);
  // The record has 14 values and the reader asks for 13.
  EXPECT_EQ(vdx::domain::kOocFileMismatch, vdx::domain::read_values<double>(r, short_read, files));
  vdx::factor::OutOfCoreFiles other;
  EXPECT_EQ(vdx::domain::kOocFileUnknown, vdx::domain::read_values<double>(r, back, other));
  vdx::domain::remove_files(files);
  EXPECT_TRUE(files.files.empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Two owners write the same path in turn. The record of the first then no longer matches the
// content, so its read is refused and its removal must pass the file by.
TEST(OutOfCoreFiles, AFileWrittenOverByAnotherFactorizationIsLeftToIt) {
  const vdx::test::TemporaryWorkingDirectory dir;
  vdx::factor::OutOfCoreFiles first, second;
  first.owner = vdx::domain::new_owner();
  second.owner = vdx::domain::new_owner();
  const std::string path = vdx::domain::in_working_directory("shared.mat");
  const std::vector<double> a = {1.0, 2.0}, b = {3.0, 4.0};
  ASSERT_EQ(0, vdx::domain::write_values<double>(path, a, LineFormat::plain, first));
  ASSERT_EQ(0, vdx::domain::write_values<double>(path, b, LineFormat::plain, second));
  std::vector<double> v(2);
  EXPECT_EQ(vdx::domain::kOocFileMismatch, vdx::domain::read_values<double>(path, v, first))
      << "the same size, another checksum";
  vdx::domain::remove_files(first);
  // This read succeeds only if the removal for the first owner left the file in place.
  ASSERT_EQ(0, vdx::domain::read_values<double>(path, v, second));
  EXPECT_EQ(b, v);
  vdx::domain::remove_files(second);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
