// The example hosts build, run, and agree across the name forms they call; the README's quick
// start and a host of the iterative library build against the installed tree as a user builds
// them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <vandrix.h>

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

// ---------------------------------------------------------------------------------------
// The installed tree: the library installed once (cmake --install) into a folder of its own,
// far from the configured prefix, and hosts built against it the ways the README gives.

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

// The first fenced block of the given language in text (empty when there is none).
std::string fenced_block(const std::string& text, const std::string& language) {
  const std::string open = "```" + language + "\n";
  const auto begin = text.find(open);
  if (begin == std::string::npos) return {};
  const auto end = text.find("\n```", begin + open.size());
  return end == std::string::npos ? std::string() : text.substr(begin + open.size(), end + 1 - begin - open.size());
}

class InstalledTree : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                      ("vandrix_installed_" + std::to_string(getpid())));
    std::filesystem::remove_all(*root_);
    std::filesystem::create_directories(*root_);
    int status = -1;
    install_log_ = new std::string(run("'" VANDRIX_CMAKE_COMMAND "' --install '" VANDRIX_BUILD_DIR "' --prefix '" +
                                           prefix() + "'",
                                       &status));
    installed_ = exit_code(status) == 0;
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*root_);
    delete root_;
    delete install_log_;
  }
  static std::string prefix() { return (*root_ / "prefix").string(); }
  // A shell command with pkg-config pointed at the installed tree only.
  static std::string with_pkg_config(const std::string& command) {
    return "cd '" + root_->string() + "' && export PKG_CONFIG_PATH='" + prefix() +
           "/lib/pkgconfig' PKG_CONFIG_LIBDIR= && " + command;
  }
  // Compiles sources (in the test's folder) with compiler and the pkg-config line of the
  // README, runs the program and returns its output; status receives its exit code.
  static std::string build_and_run(const std::string& compiler, const std::string& sources, const std::string& program,
                                   int* status) {
    const std::string compile = with_pkg_config(
        compiler + " " VANDRIX_HOST_FLAGS " " + sources +
        " $(pkg-config --cflags --libs vandrix) -Wl,-rpath,$(pkg-config --variable=libdir vandrix) -lm -o " + program);
    int built = -1;
    const std::string log = run(compile, &built);
    if (exit_code(built) != 0) {
      *status = -1;
      return compile + "\n" + log;
    }
    const std::string out = run("cd '" + root_->string() + "' && OMP_NUM_THREADS=2 ./" + program, status);
    *status = exit_code(*status);
    return out;
  }
  static std::filesystem::path* root_;
  static std::string* install_log_;
  static bool installed_;
};
std::filesystem::path* InstalledTree::root_ = nullptr;
std::string* InstalledTree::install_log_ = nullptr;
bool InstalledTree::installed_ = false;

// The README's C quick start is the example's file, and it builds and runs through pkg-config
// and through its CMake lines; the relocated vandrix.pc answers the header's version.
TEST_F(InstalledTree, ReadmeQuickStartBuildsThroughPkgConfigAndCMake) {
  ASSERT_TRUE(installed_) << *install_log_;
  const std::string readme = read_file(VANDRIX_SOURCE_DIR "/README.md");
  const std::string program = fenced_block(readme, "c");
  const std::string cmake_lines = fenced_block(readme, "cmake");
  ASSERT_FALSE(program.empty()) << "no C block in README.md";
  ASSERT_FALSE(cmake_lines.empty()) << "no CMake block in README.md";
  EXPECT_EQ(program, read_file(VANDRIX_EXAMPLES_SOURCE_DIR "/quickstart.c"));
  write_file(*root_ / "quickstart.c", program);

  int status = -1;
  std::string out = run(with_pkg_config("pkg-config --modversion vandrix"), &status);
  EXPECT_EQ(out, std::string(VANDRIX_VERSION_STRING) + "\n");

  out = build_and_run("cc", "quickstart.c", "quickstart", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("error 0, x = 1 1 1 1 1, relative residual"), std::string::npos) << out;

  const std::filesystem::path project = *root_ / "cmake_project";
  std::filesystem::create_directories(project);
  write_file(project / "CMakeLists.txt", cmake_lines);
  write_file(project / "quickstart.c", program);
  const std::string build = (project / "build").string();
  out = run("'" VANDRIX_CMAKE_COMMAND "' -S '" + project.string() + "' -B '" + build + "' -DCMAKE_PREFIX_PATH='" +
                prefix() + "' -DCMAKE_C_FLAGS='" VANDRIX_HOST_FLAGS "' && '" VANDRIX_CMAKE_COMMAND "' --build '" +
                build + "' && OMP_NUM_THREADS=2 '" + build + "/quickstart'",
            &status);
  EXPECT_EQ(exit_code(status), 0) << out;
  EXPECT_NE(out.find("error 0, x = 1 1 1 1 1, relative residual"), std::string::npos) << out;
}

// A C host of the iterative library built with a plain -lvandrix against the installed
// vandrix_iterative.h (the path through vandrix, the solver object on the host's own smat),
// and a C++ host of both headers reading the library-wide records.
TEST_F(InstalledTree, IterativeHostBuildsAgainstTheInstalledHeader) {
  ASSERT_TRUE(installed_) << *install_log_;
  std::filesystem::copy_file(VANDRIX_EXAMPLES_SOURCE_DIR "/iterative_host.c", *root_ / "iterative_host.c",
                             std::filesystem::copy_options::overwrite_existing);
  int status = -1;
  std::string out = build_and_run("cc -std=c99 -Wall -Wextra -pedantic -Werror", "iterative_host.c", "iterative_host",
                                  &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("kind  11: error 0"), std::string::npos) << out;
  EXPECT_NE(out.find("kind  -2: error 0"), std::string::npos) << out;
  EXPECT_NE(out.find("solver object, BICGSTAB with ILUT"), std::string::npos) << out;

  write_file(*root_ / "records.cpp", R"(#include <cstdio>
#include <cstring>
#include <vandrix.h>
#include <vandrix_iterative.h>
int main() {
  MorkPars pars;
  InitMorkPars(0, &pars);
  solver* S = solver_new("GMRES");
  const bool ok = S != nullptr && std::strcmp(methods[0].name, "GS") == 0 && preconditioners[0].create != nullptr &&
                  morkPars.max_iter >= 0 && precon == nullptr;
  std::printf("records %s, default method %d\n", ok ? "read" : "wrong", pars.method);
  solver_free(S);
  FreeMorkPars(&pars);
  return ok ? 0 : 1;
}
)");
  out = build_and_run("c++ -std=c++11 -Wall -Wextra -pedantic -Werror", "records.cpp", "records", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("records read"), std::string::npos) << out;
}

}  // namespace
