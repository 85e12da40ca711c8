// Phase -22 through the public entry: the modes, the factor files, the refusals, the
// full-storage output and the timing line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vandrix.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "selinv/entry.h"
#include "selinv/entry_files.h"
#include "selinv/full_storage.h"
#include "support/alloc_injection.h"
#include "support/bitwise.h"
#include "support/entry_handle.h"
#include "support/generators.h"
#include "support/temp_cwd.h"
#include "support/test_support.h"
#include "support/watchdog.h"

namespace vdx::test {
namespace {

// The 25-character seconds field: blanks, then either d.dddddddddddddddd E±ddd (one digit, 16
// after the point, a signed three-digit exponent) or digits.digits followed by five blanks.
bool is_seconds_field(const std::string& f) {
  const auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
  std::size_t i = 0;
  while (i < f.size() && f[i] == ' ') ++i;
  const std::string t = f.substr(i);
  if (t.size() == 23 && digit(t[0]) && t[1] == '.' && t[18] == 'E' && (t[19] == '-' || t[19] == '+')) {
    bool ok = true;
    for (std::size_t k = 2; k < 18; ++k) ok = ok && digit(t[k]);
    for (std::size_t k = 20; k < 23; ++k) ok = ok && digit(t[k]);
    if (ok) return true;
  }
  if (t.size() < 8 || t.substr(t.size() - 5) != "     ") return false;
  const std::string number = t.substr(0, t.size() - 5);
  const std::size_t point = number.find('.');
  if (point == std::string::npos || point == 0 || point + 1 == number.size()) return false;
  for (std::size_t k = 0; k < number.size(); ++k)
    if (k != point && !digit(number[k])) return false;
  return true;
}

namespace fs = std::filesystem;

constexpr int at(int iparm_number) { return iparm_number - 1; }

// A complex unsymmetric matrix on a symmetric pattern: convection-diffusion with an
// imaginary part on every entry.
CsrMatrix complex_convection_diffusion(int nx, int ny, double wind) {
  return complex_convection_diffusion_2d(nx, ny, wind, 0.5, 0.1);
}

// A matrix of each kind with several multi-column supernodes.
CsrMatrix matrix_of_kind(int kind) {
  switch (kind) {
    case -2: return shifted_indefinite_laplacian_2d(12, 11, 0.3, Storage::upper);
    case 6: return helmholtz_2d(11, 10, 3.0, 0.1, Storage::upper);
    case 1:
    case 11: return convection_diffusion_2d(12, 11, 0.8);
    case 3:
    case 13: return complex_convection_diffusion(12, 11, 0.8);
    case 2: return laplacian_2d(8, 8, Storage::upper);
    default: return hermitian_positive_definite_2d(8, 8, Storage::upper);  // 4, -4
  }
}

// A handle on one matrix that factors it and inverts it through `vandrix`.
struct Inverter : EntryHandle {
  std::vector<double> original;

  Inverter(const CsrMatrix& matrix, int kind, int threads = 0) : EntryHandle(matrix, kind), original(matrix.values) {
    iparm[at(VANDRIX_IPARM_THREADS)] = threads;
    // The same factor on every factorization and thread count, so that results compare bit
    // for bit.
    iparm[at(VANDRIX_IPARM_REPRODUCIBLE)] = 1;
    if (kind == -2 || kind == 6) iparm[at(VANDRIX_IPARM_PIVOTING)] = 0;  // diagonal pivoting
  }
  // Phase 12 on the caller's values.
  int analyse_and_factor() {
    m.values = original;
    return run(12);
  }
  int refactor() {
    m.values = original;
    return run(22);
  }
  int invert(int mode) {
    iparm[at(VANDRIX_IPARM_SELINV_MODE)] = mode;
    return run(-22);
  }
  // Phase 33 on the caller's values (the refinement reads them); the solution.
  std::vector<double> solve() {
    std::vector<double> kept = m.values;
    m.values = original;
    std::fill(x.begin(), x.end(), 0.0);
    run(33);
    m.values = kept;
    return x;
  }
  std::vector<double> lnz() const { return factor() ? std::vector<double>(factor()->lnz.begin(), factor()->lnz.end()) : std::vector<double>{}; }
  std::vector<double> unz() const { return factor() ? std::vector<double>(factor()->unz.begin(), factor()->unz.end()) : std::vector<double>{}; }
  std::uint64_t values_count() const { return factor() ? factor()->lnz.size() : 0; }
};

std::string inverse_file_of(int kind) { return (kind == -2 || kind == 6) ? "vandrix_inverse.dat" : "vandrix_inverse_L.dat"; }

std::vector<unsigned char> file_bytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::int32_t marker_at(const std::vector<unsigned char>& bytes, std::size_t offset) {
  std::uint32_t u = 0;
  for (int k = 0; k < 4; ++k) u |= static_cast<std::uint32_t>(bytes[offset + static_cast<std::size_t>(k)]) << (8 * k);
  return static_cast<std::int32_t>(u);
}

// ---------------------------------------------------------------------------------------
// Modes 0, 1 and 2 return the same bits in a; 1 and 2 keep the factor (the solve afterwards
// gives the same bits), 0 consumes it until phase 22.

class SelectedInversionModesThreaded : public ::testing::TestWithParam<int> {};

TEST_P(SelectedInversionModesThreaded, ModesAgreeAndOnlyModeZeroConsumesTheFactor) {
  const int kind = GetParam();
  TemporaryWorkingDirectory cwd;
  Inverter h(matrix_of_kind(kind), kind);
  ASSERT_EQ(h.analyse_and_factor(), 0);
  const std::vector<double> lnz = h.lnz(), unz = h.unz();
  const std::vector<double> x = h.solve();
  ASSERT_EQ(h.error, 0);

  std::vector<double> results[3];
  for (int mode : {1, 2, 0}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    h.m.values = h.original;
    ASSERT_EQ(h.invert(mode), 0);
    results[mode] = h.m.values;
    EXPECT_FALSE(bitwise_equal(results[mode], h.original));
    if (mode != 0) {
      EXPECT_TRUE(bitwise_equal(h.lnz(), lnz));
      EXPECT_TRUE(bitwise_equal(h.unz(), unz));
      EXPECT_TRUE(bitwise_equal(h.solve(), x));
      EXPECT_EQ(h.error, 0);
    }
  }
  EXPECT_TRUE(bitwise_equal(results[0], results[1]));
  EXPECT_TRUE(bitwise_equal(results[0], results[2]));

  // After mode 0 the slot holds the selected inverse: no solve, no second inversion.
  h.solve();
  EXPECT_EQ(h.error, VANDRIX_ERROR_INPUT);
  EXPECT_EQ(h.cb().internal_error, selinv::selinv_solve_on_inverse);
  h.m.values = h.original;
  EXPECT_EQ(h.invert(0), VANDRIX_ERROR_INPUT);
  EXPECT_EQ(h.cb().internal_error, selinv::selinv_already_inverted);
  EXPECT_TRUE(bitwise_equal(h.m.values, h.original));
  // Phase 22 makes the slot usable again, with the same factor as before.
  ASSERT_EQ(h.refactor(), 0);
  EXPECT_TRUE(bitwise_equal(h.lnz(), lnz));
  EXPECT_TRUE(bitwise_equal(h.solve(), x));
  EXPECT_EQ(h.error, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SelectedInversionModesThreaded, ::testing::Values(-2, 6, 1, 3, 11, 13));

// A mode other than 0, 1 and 2 is refused before the full-storage output too: ia, ja and a
// stay the caller's upper triangle (the kinds and mode values: SelectedInversionModeRange).
TEST(SelectedInversionModes, OtherModesLeaveTheUpperTriangle) {
  Inverter h(matrix_of_kind(-2), -2);
  ASSERT_EQ(h.analyse_and_factor(), 0);
  const CsrMatrix upper = h.m;
  const int nnz = h.m.nnz();
  h.m.ja.resize(static_cast<std::size_t>(2 * nnz - h.m.n), 0);
  h.m.values.resize(h.m.ja.size(), 0.0);
  const CsrMatrix before = h.m;
  h.iparm[at(VANDRIX_IPARM_SELINV_FULL)] = 1;
  EXPECT_EQ(h.invert(3), VANDRIX_ERROR_INPUT);
  EXPECT_EQ(h.cb().internal_error, selinv::selinv_mode_range);
  EXPECT_EQ(h.m.ia, upper.ia);
  EXPECT_EQ(h.m.ja, before.ja);
  EXPECT_TRUE(bitwise_equal(h.m.values, before.values));
}

// ---------------------------------------------------------------------------------------
// Factor files.

TEST(SelectedInversionFiles, RecordLayoutModeAndRemoval) {
  for (int kind : {-2, 6, 11, 3}) {
    SCOPED_TRACE("kind " + std::to_string(kind));
    TemporaryWorkingDirectory cwd;
    const bool lu = kind != -2 && kind != 6;
    const std::size_t width = (kind == 6 || kind == 3) ? 16 : 8;
    {
      Inverter h(matrix_of_kind(kind), kind);
      ASSERT_EQ(h.analyse_and_factor(), 0);
      ASSERT_EQ(h.invert(2), 0);
      const std::vector<std::pair<std::string, std::size_t>> files =
          lu ? std::vector<std::pair<std::string, std::size_t>>{{"vandrix_inverse_L.dat", h.factor()->lnz.size()},
                                                                {"vandrix_inverse_U.dat", h.factor()->unz.size()}}
             : std::vector<std::pair<std::string, std::size_t>>{{"vandrix_inverse.dat", h.factor()->lnz.size()}};
      for (const auto& [name, doubles] : files) {
        SCOPED_TRACE(name);
        const std::size_t m = doubles * 8 / width;
        const std::vector<unsigned char> bytes = file_bytes(name);
        ASSERT_EQ(bytes.size(), 4 + width * m + 4);
        EXPECT_EQ(marker_at(bytes, 0), static_cast<std::int32_t>(width * m));
        EXPECT_EQ(marker_at(bytes, bytes.size() - 4), static_cast<std::int32_t>(width * m));
        // The data are the factor values in storage order.
        const std::vector<double> values = name == "vandrix_inverse_U.dat" ? h.unz() : h.lnz();
        EXPECT_EQ(std::memcmp(bytes.data() + 4, values.data(), width * m), 0);
        struct stat st {};
        ASSERT_EQ(::stat(name.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
      }
      // Phase 0 of the slot removes them.
      ASSERT_EQ(h.run(0), 0);
      for (const auto& f : files) EXPECT_FALSE(fs::exists(f.first)) << f.first;
      // And phase -1 (the handle's end), after a second round trip.
      ASSERT_EQ(h.analyse_and_factor(), 0);
      ASSERT_EQ(h.invert(2), 0);
      EXPECT_TRUE(fs::exists(files[0].first));
      // Refactoring removes them too.
      ASSERT_EQ(h.refactor(), 0);
      EXPECT_FALSE(fs::exists(files[0].first));
      ASSERT_EQ(h.invert(2), 0);
      EXPECT_TRUE(fs::exists(files[0].first));
    }
    EXPECT_TRUE(fs::is_empty(cwd.path()));
  }
}

// A file kept from an earlier run under another mode is made private again.
TEST(SelectedInversionFiles, ExistingFileIsTruncatedAndMadePrivate) {
  TemporaryWorkingDirectory cwd;
  {
    std::ofstream out("vandrix_inverse.dat");
    out << std::string(100000, 'x');
  }
  ::chmod("vandrix_inverse.dat", 0644);
  Inverter h(matrix_of_kind(-2), -2);
  ASSERT_EQ(h.analyse_and_factor(), 0);
  ASSERT_EQ(h.invert(2), 0);
  struct stat st {};
  ASSERT_EQ(::stat("vandrix_inverse.dat", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(static_cast<std::size_t>(st.st_size), 8 + 8 * h.factor()->lnz.size());
}

// Something that is not ours at the file name (a symlink, a directory) is refused before
// anything changes: -10, the target untouched, the factor and a as they were.
TEST(SelectedInversionFiles, SymlinkOrDirectoryAtTheNameIsRefused) {
  for (int kind : {-2, 11}) {
    for (bool directory : {false, true}) {
      SCOPED_TRACE("kind " + std::to_string(kind) + (directory ? " directory" : " symlink"));
      TemporaryWorkingDirectory cwd;
      const std::string name = kind == 11 ? "vandrix_inverse_U.dat" : "vandrix_inverse.dat";
      {
        std::ofstream out("target.txt");
        out << "keep me";
      }
      if (directory)
        fs::create_directory(name);
      else
        fs::create_symlink("target.txt", name);
      Inverter h(matrix_of_kind(kind), kind);
      ASSERT_EQ(h.analyse_and_factor(), 0);
      const std::vector<double> lnz = h.lnz(), unz = h.unz(), x = h.solve();
      EXPECT_EQ(h.invert(2), VANDRIX_ERROR_OOC_FILE);
      EXPECT_EQ(h.cb().internal_error, selinv::selinv_file_create);
      EXPECT_TRUE(bitwise_equal(h.m.values, h.original));
      EXPECT_TRUE(bitwise_equal(h.lnz(), lnz));
      EXPECT_TRUE(bitwise_equal(h.unz(), unz));
      EXPECT_TRUE(bitwise_equal(h.solve(), x));
      EXPECT_EQ(file_bytes("target.txt").size(), 7u);
      // The L file of the LU kinds, written before the U file was refused, is gone.
      EXPECT_FALSE(fs::exists("vandrix_inverse_L.dat"));
    }
  }
}

// A file changed between the write and the read-back is never taken for the factor: -10,
// and the slot is emptied (a holds the inverse).
std::function<void()> file_change;
void run_file_change() {
  if (file_change) file_change();
}

TEST(SelectedInversionFiles, FileChangedBeforeReadBackGivesOocError) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
    int internal;
  };
  const Case cases[] = {
      {"truncated", [](const std::string& f) { ASSERT_EQ(::truncate(f.c_str(), 100), 0); }, selinv::selinv_file_read},
      {"one byte altered",
       [](const std::string& f) {
         const int fd = ::open(f.c_str(), O_RDWR);
         unsigned char c = 0;
         ASSERT_EQ(::pread(fd, &c, 1, 21), 1);
         c ^= 0x10;
         ASSERT_EQ(::pwrite(fd, &c, 1, 21), 1);
         ::close(fd);
       },
       selinv::selinv_file_changed},
      {"marker altered",
       [](const std::string& f) {
         const int fd = ::open(f.c_str(), O_RDWR);
         const unsigned char c = 0x7f;
         ASSERT_EQ(::pwrite(fd, &c, 1, 3), 1);
         ::close(fd);
       },
       selinv::selinv_file_read},
      {"removed", [](const std::string& f) { fs::remove(f); }, selinv::selinv_file_open},
      {"replaced by a symlink",
       [](const std::string& f) {
         fs::rename(f, "moved.dat");
         fs::create_symlink("moved.dat", f);
       },
       selinv::selinv_file_open},
      // A FIFO would block an open or a read for ever, a device of /dev/zero's kind give
      // zeros for ever: both are refused at once.
      {"replaced by a FIFO",
       [](const std::string& f) {
         fs::remove(f);
         ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
       },
       selinv::selinv_file_open},
      {"replaced by a character device",
       [](const std::string& f) {
         fs::remove(f);
         // As root, as in CI; otherwise the name is left missing, refused the same way.
         (void)::mknod(f.c_str(), S_IFCHR | 0600, makedev(1, 5));
       },
       selinv::selinv_file_open},
  };
  for (const Case& c : cases)
    for (int kind : {-2, 13}) {
      SCOPED_TRACE(std::string(c.name) + ", kind " + std::to_string(kind));
      TemporaryWorkingDirectory cwd;
      Inverter h(matrix_of_kind(kind), kind);
      ASSERT_EQ(h.analyse_and_factor(), 0);
      const std::string name = kind == 13 ? "vandrix_inverse_U.dat" : "vandrix_inverse.dat";
      file_change = [&] { c.change(name); };
      selinv::testing::set_file_round_trip_hook(run_file_change);
      int error = 0;
      vdx::test::under_watchdog(60, c.name, [&] { error = h.invert(2); });
      selinv::testing::set_file_round_trip_hook(nullptr);
      file_change = nullptr;
      EXPECT_EQ(error, VANDRIX_ERROR_OOC_FILE);
      EXPECT_EQ(h.cb().internal_error, c.internal);
      EXPECT_EQ(h.factor(), nullptr);
      // The slot is empty: phase 22 refactors it.
      EXPECT_EQ(h.refactor(), 0);
      EXPECT_NE(h.factor(), nullptr);
    }
}

// Records of more data than one subrecord holds are framed as consecutive subrecords.
TEST(SelectedInversionFiles, LongRecordsAreWrittenAsSubrecords) {
  TemporaryWorkingDirectory cwd;
  Inverter h(matrix_of_kind(6), 6);
  ASSERT_EQ(h.analyse_and_factor(), 0);
  const std::vector<double> lnz = h.lnz(), x = h.solve();
  selinv::testing::set_subrecord_bytes(1000);  // rounded down to 125 doubles
  const int error = h.invert(2);
  const std::vector<unsigned char> bytes = file_bytes("vandrix_inverse.dat");
  selinv::testing::set_subrecord_bytes(0);
  ASSERT_EQ(error, 0);
  const std::size_t data = 8 * lnz.size();
  std::size_t offset = 0, seen = 0;
  while (offset < bytes.size()) {
    const std::int32_t len = marker_at(bytes, offset);
    ASSERT_EQ(len, static_cast<std::int32_t>(std::min<std::size_t>(1000, data - seen)));
    ASSERT_LE(offset + 8 + static_cast<std::size_t>(len), bytes.size());
    EXPECT_EQ(marker_at(bytes, offset + 4 + static_cast<std::size_t>(len)), len);
    EXPECT_EQ(std::memcmp(bytes.data() + offset + 4, reinterpret_cast<const unsigned char*>(lnz.data()) + seen,
                          static_cast<std::size_t>(len)),
              0);
    seen += static_cast<std::size_t>(len);
    offset += 8 + static_cast<std::size_t>(len);
  }
  EXPECT_EQ(seen, data);
  EXPECT_GT(data, 1000u);
  EXPECT_TRUE(bitwise_equal(h.lnz(), lnz));
  EXPECT_TRUE(bitwise_equal(h.solve(), x));
}

// A copy that cannot be made sends mode 1 through the files, which succeed.
TEST(SelectedInversionFiles, FailedCopyFallsBackToTheFiles) {
  for (int kind : {-2, 1}) {
    SCOPED_TRACE("kind " + std::to_string(kind));
    TemporaryWorkingDirectory cwd;
    Inverter reference(matrix_of_kind(kind), kind);
    ASSERT_EQ(reference.analyse_and_factor(), 0);
    ASSERT_EQ(reference.invert(1), 0);
    EXPECT_FALSE(fs::exists(inverse_file_of(kind)));

    Inverter h(matrix_of_kind(kind), kind);
    ASSERT_EQ(h.analyse_and_factor(), 0);
    const std::vector<double> lnz = h.lnz(), x = h.solve();
    int error = 0;
    {
      InjectedAllocationFailure fail(InjectionMode::once, 1);
      error = h.invert(1);
      EXPECT_EQ(fail.failures(), 1);
    }
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(fs::exists(inverse_file_of(kind)));
    EXPECT_TRUE(bitwise_equal(h.m.values, reference.m.values));
    EXPECT_TRUE(bitwise_equal(h.lnz(), lnz));
    EXPECT_TRUE(bitwise_equal(h.solve(), x));
  }
}

// ---------------------------------------------------------------------------------------
// Refusals: -1 before anything changes (factor values, a), the solve afterwards as before.

struct CallArguments {
  int mtype, n;
  std::vector<int> ia, ja;
};

struct RefusalCase {
  const char* name;
  int kind;
  int internal;
  std::function<void(Inverter&)> configure;  // before the factorization
  std::function<void(CallArguments&)> change;  // of the phase -22 call
  std::function<CsrMatrix()> matrix;           // instead of matrix_of_kind
};

class SelectedInversionRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SelectedInversionRefusals, LeaveFactorAndValuesUnchanged) {
  const RefusalCase& c = GetParam();
  TemporaryWorkingDirectory cwd;
  Inverter h(c.matrix ? c.matrix() : matrix_of_kind(c.kind), c.kind);
  if (c.configure) c.configure(h);
  ASSERT_EQ(h.analyse_and_factor(), 0);
  const std::vector<double> lnz = h.lnz(), unz = h.unz(), x = h.solve();
  ASSERT_EQ(h.error, 0);
  CallArguments args{h.mtype, h.m.n, h.m.ia, h.m.ja};
  if (c.change) c.change(args);
  std::vector<double> a = h.m.values;
  // Room for a full-storage output.
  args.ja.resize(2 * args.ja.size() + 16, 0);
  a.resize(2 * a.size() + 32, 0.0);
  const std::vector<double> a_before = a;
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    h.iparm[at(VANDRIX_IPARM_SELINV_MODE)] = mode;
    const int phase = -22;
    int error = 0;
    vandrix(h.pt, &h.maxfct, &h.mnum, &args.mtype, &phase, &args.n, a.data(), args.ia.data(), args.ja.data(),
            h.perm.data(), &h.nrhs, h.iparm, &h.msglvl, h.b.data(), h.x.data(), &error, h.dparm);
    EXPECT_EQ(error, VANDRIX_ERROR_INPUT);
    EXPECT_EQ(h.cb().internal_error, c.internal);
    EXPECT_TRUE(bitwise_equal(a, a_before));
    EXPECT_TRUE(bitwise_equal(h.lnz(), lnz));
    EXPECT_TRUE(bitwise_equal(h.unz(), unz));
    EXPECT_FALSE(fs::exists(inverse_file_of(c.kind)));
  }
  EXPECT_TRUE(bitwise_equal(h.solve(), x));
  EXPECT_EQ(h.error, 0);
}

// The upper triangle of an indefinite Laplacian with the diagonal entry of one row left out
// (the analysis accepts such a row).
CsrMatrix upper_without_diagonal_in_row(int row) {
  const CsrMatrix upper = shifted_indefinite_laplacian_2d(6, 6, 0.3, Storage::upper);
  CsrMatrix m;
  m.n = upper.n;
  m.ia.push_back(1);
  for (int i = 0; i < upper.n; ++i) {
    for (int k = upper.ia[i] - 1; k < upper.ia[i + 1] - 1; ++k)
      if (!(i == row && upper.ja[k] == row + 1)) {
        m.ja.push_back(upper.ja[k]);
        m.values.push_back(upper.values[k]);
      }
    m.ia.push_back(static_cast<int>(m.ja.size()) + 1);
  }
  return m;
}

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

const RefusalCase refusal_cases[] = {
    {"kind_2", 2, selinv::selinv_kind_unavailable, nullptr, nullptr, nullptr},
    {"kind_4", 4, selinv::selinv_kind_unavailable, nullptr, nullptr, nullptr},
    {"kind_minus_4", -4, selinv::selinv_kind_unavailable, nullptr, nullptr, nullptr},
    {"other_kind_in_the_call", -2, selinv::selinv_kind_changed, nullptr, [](CallArguments& a) { a.mtype = 2; }, nullptr},
    {"other_n", 11, selinv::selinv_n_changed, nullptr, [](CallArguments& a) { a.n -= 1; }, nullptr},
    {"stale_ia_count", -2, selinv::selinv_entries_changed, nullptr, [](CallArguments& a) { a.ia.back() += 1; }, nullptr},
    {"decreasing_ia", 1, selinv::selinv_entries_changed, nullptr, [](CallArguments& a) { a.ia[3] = a.ia[5] + 1; }, nullptr},
    {"column_out_of_range", 6, selinv::selinv_column_range, nullptr, [](CallArguments& a) { a.ja[7] = a.n + 1; }, nullptr},
    {"rows_moved", 13, selinv::selinv_pattern_changed, nullptr, [](CallArguments& a) { a.ia[1] += 1; }, nullptr},
    {"single_precision", -2, selinv::selinv_single_precision,
     [](Inverter& h) { h.iparm[at(VANDRIX_IPARM_SINGLE)] = 1; }, nullptr, nullptr},
    {"single_precision_lu", 11, selinv::selinv_single_precision,
     [](Inverter& h) { h.iparm[at(VANDRIX_IPARM_SINGLE)] = 1; }, nullptr, nullptr},
    {"schur_block", -2, selinv::selinv_schur_block,
     [](Inverter& h) { h.iparm[at(VANDRIX_IPARM_SCHUR_SIZE)] = 5; }, nullptr, nullptr},
    {"schur_block_lu", 11, selinv::selinv_schur_block,
     [](Inverter& h) { h.iparm[at(VANDRIX_IPARM_SCHUR_SIZE)] = 5; }, nullptr, nullptr},
    {"bunch_kaufman_multi_column_supernode", -2, 2410,
     [](Inverter& h) { h.iparm[at(VANDRIX_IPARM_PIVOTING)] = 1; }, nullptr, nullptr},
    // Kind 6 as vandrixinit sets it up pivots by Bunch-Kaufman: refused the same way.
    {"kind_6_default_pivoting", 6, 2410,
     [](Inverter& h) {
       const EntryHandle defaults(h.m, 6);
       h.iparm[at(VANDRIX_IPARM_PIVOTING)] = defaults.iparm[at(VANDRIX_IPARM_PIVOTING)];
     },
     nullptr, nullptr},
    {"full_storage_without_diagonal", -2, selinv::selinv_full_storage_input,
     [](Inverter& h) { h.iparm[at(VANDRIX_IPARM_SELINV_FULL)] = 1; }, nullptr, [] { return upper_without_diagonal_in_row(7); }},
};

INSTANTIATE_TEST_SUITE_P(Table, SelectedInversionRefusals, ::testing::ValuesIn(refusal_cases),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// A mode the call cannot honour (iparm(36) outside 0..2) runs no kernel: -1 with its own
// internal code, a, the factor and the working directory as they were; the factor then
// inverts and solves as before. Every kind that inverts, and a diagonal matrix (which the
// driver inverts itself).
class SelectedInversionModeRange : public ::testing::TestWithParam<int> {};

TEST_P(SelectedInversionModeRange, ModeOutsideZeroToTwoIsRefused) {
  const int kind = GetParam();
  TemporaryWorkingDirectory cwd;
  Inverter h(matrix_of_kind(kind), kind);
  ASSERT_EQ(h.analyse_and_factor(), 0);
  const std::vector<double> lnz = h.lnz(), unz = h.unz(), x = h.solve();
  ASSERT_EQ(h.error, 0);
  for (int mode : {-1, 3, 2147483647, -2147483647 - 1}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    h.m.values = h.original;
    EXPECT_EQ(h.invert(mode), VANDRIX_ERROR_INPUT);
    EXPECT_EQ(h.cb().internal_error, selinv::selinv_mode_range);
    EXPECT_TRUE(bitwise_equal(h.m.values, h.original));
    EXPECT_TRUE(bitwise_equal(h.lnz(), lnz));
    EXPECT_TRUE(bitwise_equal(h.unz(), unz));
    EXPECT_TRUE(fs::is_empty(cwd.path()));
  }
  EXPECT_TRUE(bitwise_equal(h.solve(), x));
  EXPECT_EQ(h.error, 0);
  h.m.values = h.original;
  EXPECT_EQ(h.invert(1), 0);
  EXPECT_FALSE(bitwise_equal(h.m.values, h.original));
}

INSTANTIATE_TEST_SUITE_P(Kinds, SelectedInversionModeRange, ::testing::Values(-2, 6, 1, 3, 11, 13),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "kind_" + std::string(info.param < 0 ? "minus_" : "") + std::to_string(std::abs(info.param));
                         });

// A factor with perturbed pivots is the factor of a perturbed matrix: a is still filled (the
// same bits in every mode) but the call answers VANDRIX_PERTURBED_PIVOTS with its own
// internal code, and prints one line saying so when messages are on. The matrix has a zero
// row and column (its diagonal stored), so every kind with a pivot perturbation perturbs it.
struct PerturbedCase {
  int kind;
  std::vector<std::pair<int, int>> iparm;  // (1-based index, value) over vandrixinit's
};
void PrintTo(const PerturbedCase& c, std::ostream* os) { *os << "kind " << c.kind; }

class SelectedInversionPerturbed : public ::testing::TestWithParam<PerturbedCase> {};

TEST_P(SelectedInversionPerturbed, FilledButNotAnsweredAsSuccess) {
  const PerturbedCase& c = GetParam();
  const bool symmetric = c.kind == -2 || c.kind == 6;
  const bool complex = c.kind == 6 || c.kind == 13;
  TemporaryWorkingDirectory cwd;
  Inverter h(decoupled_index_1d(40, 9, 0, complex, symmetric ? Storage::upper : Storage::full), c.kind);
  for (const auto& [k, v] : c.iparm) h.iparm[at(k)] = v;
  ASSERT_EQ(h.analyse_and_factor(), 0);
  ASSERT_GT(h.iparm[at(VANDRIX_IPARM_PERTURBED)], 0);
  std::vector<double> first;
  for (int mode : {1, 2, 0}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    h.m.values = h.original;
    h.msglvl = mode == 1 ? 1 : 0;
    const std::string out = capture_fd(1, [&] { h.invert(mode); });
    EXPECT_EQ(h.error, VANDRIX_PERTURBED_PIVOTS);
    EXPECT_EQ(h.cb().internal_error, selinv::selinv_perturbed_pivots);
    if (mode == 1) {
      const std::string line = "perturbed pivots, a holds the inverse of the perturbed matrix";
      const std::size_t at_line = out.find(line);
      EXPECT_NE(at_line, std::string::npos) << out;
      EXPECT_EQ(out.find(line, at_line + 1), std::string::npos) << out;
    } else {
      EXPECT_TRUE(out.empty()) << out;
    }
    // Filled: not A's values, all finite, the same bits whatever the mode.
    EXPECT_FALSE(bitwise_equal(h.m.values, h.original));
    for (const double v : h.m.values) ASSERT_TRUE(std::isfinite(v));
    if (first.empty()) {
      first = h.m.values;
    } else {
      EXPECT_TRUE(bitwise_equal(h.m.values, first));
    }
  }
}

const PerturbedCase perturbed_cases[] = {
    {-2, {}},
    {6, {}},
    {11, {{VANDRIX_IPARM_MATCHING, 0}, {VANDRIX_IPARM_SCALING, 0}}},
    {13, {{VANDRIX_IPARM_MATCHING, 0}, {VANDRIX_IPARM_SCALING, 0}}},
};

INSTANTIATE_TEST_SUITE_P(Kinds, SelectedInversionPerturbed, ::testing::ValuesIn(perturbed_cases),
                         [](const ::testing::TestParamInfo<PerturbedCase>& info) {
                           const int k = info.param.kind;
                           return "kind_" + std::string(k < 0 ? "minus_" : "") + std::to_string(std::abs(k));
                         });

TEST(SelectedInversionModeRange, DiagonalMatrixKeepsItsValues) {
  CsrMatrix d;
  d.n = 5;
  for (int i = 0; i < d.n; ++i) {
    d.ia.push_back(i + 1);
    d.ja.push_back(i + 1);
    d.values.push_back(2.0 + i);
  }
  d.ia.push_back(d.n + 1);
  EntryHandle h(d, 11);
  h.iparm[at(VANDRIX_IPARM_SELINV_MODE)] = 3;
  EXPECT_EQ(h.run(-22), VANDRIX_ERROR_INPUT);
  EXPECT_TRUE(bitwise_equal(h.m.values, d.values));
  h.iparm[at(VANDRIX_IPARM_SELINV_MODE)] = 0;
  EXPECT_EQ(h.run(-22), 0);
  EXPECT_EQ(h.m.values[1], 1.0 / 3.0);
}

// ---------------------------------------------------------------------------------------
// Full storage (iparm(37) = 1): both triangles on the mirrored pattern; the LU kinds, which
// store both already, keep theirs.

TEST(SelectedInversionFullStorage, SymmetricKindsReturnBothTriangles) {
  for (int kind : {-2, 6}) {
    SCOPED_TRACE("kind " + std::to_string(kind));
    Inverter plain(matrix_of_kind(kind), kind);
    ASSERT_EQ(plain.analyse_and_factor(), 0);
    ASSERT_EQ(plain.invert(1), 0);
    Inverter h(matrix_of_kind(kind), kind);
    h.iparm[at(VANDRIX_IPARM_SELINV_FULL)] = 1;
    ASSERT_EQ(h.analyse_and_factor(), 0);
    const int n = h.m.n, nnz = h.m.nnz();
    const std::size_t width = kind == 6 ? 2 : 1;
    h.m.ja.resize(static_cast<std::size_t>(2 * nnz - n));
    h.m.values.resize(width * h.m.ja.size());
    ASSERT_EQ(h.invert(1), 0);
    EXPECT_EQ(h.m.ia[static_cast<std::size_t>(n)] - 1, 2 * nnz - n);
    // The upper entries of the result are those of the plain call; each lower entry is its
    // mirror, unconjugated.
    CsrMatrix upper = plain.m;
    const CsrMatrix want = expand_upper(upper, false);
    ASSERT_EQ(h.m.ia, want.ia);
    for (int i = 0; i < n; ++i) {
      std::vector<std::pair<int, std::vector<double>>> got, expected;
      for (int k = h.m.ia[i] - 1; k < h.m.ia[i + 1] - 1; ++k)
        got.push_back({h.m.ja[k], std::vector<double>(h.m.values.begin() + width * k, h.m.values.begin() + width * (k + 1))});
      for (int k = want.ia[i] - 1; k < want.ia[i + 1] - 1; ++k)
        expected.push_back({want.ja[k], std::vector<double>(want.values.begin() + width * k, want.values.begin() + width * (k + 1))});
      std::sort(got.begin(), got.end());
      std::sort(expected.begin(), expected.end());
      ASSERT_EQ(got, expected) << "row " << i + 1;
    }
  }
  // LU kinds: the arrays keep their pattern.
  Inverter lu(matrix_of_kind(11), 11);
  lu.iparm[at(VANDRIX_IPARM_SELINV_FULL)] = 1;
  ASSERT_EQ(lu.analyse_and_factor(), 0);
  const std::vector<int> ia = lu.m.ia, ja = lu.m.ja;
  ASSERT_EQ(lu.invert(1), 0);
  EXPECT_EQ(lu.m.ia, ia);
  EXPECT_EQ(lu.m.ja, ja);
}

// ---------------------------------------------------------------------------------------
// Messages: msglvl = 1 prints the kind's timing line last; 0 prints nothing; a is the same.

TEST(SelectedInversionMessages, TimingLineOnlyAtMessageLevelOne) {
  struct Case {
    int kind;
    const char* text;
  };
  for (const Case& c : {Case{-2, "[VANDRIX]: Time inverse inversion           "},
                        Case{6, "[VANDRIX]: Time inverse inversion           "},
                        Case{11, "[VANDRIX]: Time selected inversion           "},
                        Case{3, "[VANDRIX]: Time selected inversion           "}}) {
    SCOPED_TRACE("kind " + std::to_string(c.kind));
    std::vector<double> results[3];
    std::string printed[3];
    for (int level : {0, 1, 2}) {
      Inverter h(matrix_of_kind(c.kind), c.kind);
      ASSERT_EQ(h.analyse_and_factor(), 0);
      h.msglvl = level;
      printed[level] = capture_fd(1, [&] { h.invert(1); });
      EXPECT_EQ(h.error, 0);
      results[level] = h.m.values;
      h.msglvl = 0;
    }
    EXPECT_EQ(printed[0], "");
    EXPECT_EQ(printed[2].find("Time"), std::string::npos) << printed[2];
    // The last line is the entry's: a blank, the text, a blank, the 25-character field.
    const std::string& out = printed[1];
    ASSERT_FALSE(out.empty());
    const std::size_t start = out.rfind('\n', out.size() - 2);
    const std::string last = out.substr(start == std::string::npos ? 0 : start + 1);
    const std::string head = " " + std::string(c.text) + " ";
    ASSERT_EQ(last.size(), head.size() + 25 + 1) << "[" << last << "]";
    EXPECT_EQ(last.substr(0, head.size()), head);
    const std::string field = last.substr(head.size(), 25);
    EXPECT_TRUE(is_seconds_field(field)) << "[" << field << "]";
    EXPECT_TRUE(bitwise_equal(results[0], results[1]));
    EXPECT_TRUE(bitwise_equal(results[0], results[2]));
  }
}

}  // namespace
}  // namespace vdx::test
