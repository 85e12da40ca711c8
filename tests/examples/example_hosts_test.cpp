// The example hosts build, run, and agree across the name forms they call.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string run(const std::string& command, int* status) {
  std::string out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  while (size_t got = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, got);
  *status = pclose(pipe);
  return out;
}

// The exit code of a finished child, or -1 when it did not exit normally.
int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

std::string host(const char* name) { return std::string(VANDRIX_EXAMPLES_BIN_DIR) + "/" + name; }

// The sample systems beside the hosts (examples/*.mtx), listed when the test runs.
std::vector<std::string> sample_systems() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(VANDRIX_EXAMPLES_SOURCE_DIR))
    if (entry.path().extension() == ".mtx") files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(ExampleHosts, CHostSolvesTheBuiltInDiagonalSystem) {
  int status = -1;
  const std::string out = run(std::string(VANDRIX_EXAMPLES_BIN_DIR) + "/vandrix_c_host", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("phase -2 answers 18, iparm(1) = 23"), std::string::npos) << out;
  EXPECT_NE(out.find("phase -3 answers 700000"), std::string::npos) << out;
  EXPECT_NE(out.find("name forms vandrix and vandrix_ agree: yes"), std::string::npos) << out;
}

TEST(ExampleHosts, FortranHostReachesTheLibraryUnderTwoNameForms) {
  int status = -1;
  const std::string out = run(std::string(VANDRIX_EXAMPLES_BIN_DIR) + "/vandrix_fortran_host", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("phase -2 answers 18, iparm(1) = 23"), std::string::npos) << out;
  EXPECT_NE(out.find("defaults for mtype 11: iparm(1..13) = 1 2"), std::string::npos) << out;
}

// Both hosts on every sample system, with the default factorization (whose parallel update
// order may change the last bits: the two name forms agree to a tolerance) and with
// iparm(34) = 1 (the same bits): each run exits 0, both solves succeed and agree. The
// library honours iparm(34) on a sample this small only on one thread (the analysis finds a
// single domain), so the bit-for-bit runs take one thread.
TEST(ExampleHosts, ThreadedHostsExitZeroOnEverySampleSystem) {
  const std::vector<std::string> samples = sample_systems();
  ASSERT_GE(samples.size(), 2u) << "no sample systems in " << VANDRIX_EXAMPLES_SOURCE_DIR;
  const struct {
    const char* program;
    const char* arguments;  // after the matrix
    const char* agreement;
    const char* solved;
  } runs[] = {
      {"vandrix_c_host", "", "name forms vandrix and vandrix_ agree: yes (max |x1 - x2|", "vandrix_: phase 13 returned 0"},
      {"vandrix_c_host", " 0 1", "name forms vandrix and vandrix_ agree: yes (bit for bit",
       "vandrix_: phase 13 returned 0"},
      {"vandrix_fortran_host", "", "name forms vandrix_ and VANDRIX agree: yes (max |x1 - x2|",
       "VANDRIX:  phase 13 returned 0"},
      {"vandrix_fortran_host", " 1", "name forms vandrix_ and VANDRIX agree: yes (bit for bit",
       "VANDRIX:  phase 13 returned 0"},
  };
  for (const std::string& sample : samples)
    for (const auto& r : runs) {
      const bool bitwise = std::string(r.agreement).find("bit for bit") != std::string::npos;
      const std::string command =
          std::string(bitwise ? "OMP_NUM_THREADS=1 " : "") + host(r.program) + " '" + sample + "'" + r.arguments;
      SCOPED_TRACE(command);
      int status = -1;
      const std::string out = run(command, &status);
      EXPECT_EQ(exit_code(status), 0) << out;
      EXPECT_NE(out.find(r.solved), std::string::npos) << out;
      EXPECT_NE(out.find(r.agreement), std::string::npos) << out;
    }
}

// A host does not hide a failure behind exit 0: an unreadable file is exit 1, a solve that
// returns an error (here a matrix with an empty row) is exit 3.
TEST(ExampleHosts, HostsReportFailuresInTheirExitStatus) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vandrix_hosts_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string singular = (dir / "empty_row.mtx").string();
  {
    std::ofstream f(singular);
    f << "%%MatrixMarket matrix coordinate real general\n3 3 2\n1 1 1.0\n3 3 2.0\n";
  }
  const std::string missing = (dir / "missing.mtx").string();
  for (const char* program : {"vandrix_c_host", "vandrix_fortran_host"}) {
    int status = -1;
    std::string out = run(host(program) + " '" + missing + "'", &status);
    EXPECT_EQ(exit_code(status), 1) << program << "\n" << out;
    out = run(host(program) + " '" + singular + "'", &status);
    EXPECT_EQ(exit_code(status), 3) << program << "\n" << out;
  }
  std::filesystem::remove_all(dir);
}

TEST(ExampleHosts, BenchmarkSmokeRunPrintsOneLine) {
  int status = -1;
  const std::string out =
      run(std::string(VANDRIX_EXAMPLES_BIN_DIR) + "/../bench/vandrix_bench --laplace2d 4 --mtype 2", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("problem=laplace2d-4 n=16 nnz=40 mtype=2"), std::string::npos) << out;
}

// With CGS/CG the line ends with the iterations and the relative residual of the solution,
// below the tolerance 10^-L on success.
TEST(ExampleHosts, BenchmarkLineShowsTheAccelerationsIterationsAndResidual) {
  int status = -1;
  const std::string out = run(
      std::string(VANDRIX_EXAMPLES_BIN_DIR) + "/../bench/vandrix_bench --laplace2d 8 --mtype 2 --iparm 4=-82", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("errors=0,0,0"), std::string::npos) << out;
  EXPECT_NE(out.find(" cgs_iterations="), std::string::npos) << out;
  const auto at = out.find(" relative_residual=");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_LT(std::atof(out.c_str() + at + 19), 1e-8) << out;
}

}  // namespace
