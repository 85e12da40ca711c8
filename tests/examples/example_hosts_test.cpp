// The example hosts build, run, and agree across the name forms they call.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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

TEST(ExampleHosts, BenchmarkSmokeRunPrintsOneLine) {
  int status = -1;
  const std::string out =
      run(std::string(VANDRIX_EXAMPLES_BIN_DIR) + "/../bench/vandrix_bench --laplace2d 4 --mtype 2", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("problem=laplace2d-4 n=16 nnz=40 mtype=2"), std::string::npos) << out;
}

}  // namespace
