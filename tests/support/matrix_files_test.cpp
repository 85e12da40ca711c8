// The test matrices the project carries (tests/data/matrices): every file has its row in the
// folder's README with the order and entry count the file gives, and the test program lists
// its cases without opening any of them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

struct Row {
  long n = 0;
  long nnz = 0;
};

// The table of the README: name -> (n, nnz of both triangles).
std::map<std::string, Row> readme_rows(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::map<std::string, Row> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("| ", 0) != 0 || line.rfind("| name ", 0) == 0) continue;
    std::vector<std::string> cells;
    std::stringstream s(line.substr(1));
    std::string cell;
    while (std::getline(s, cell, '|')) cells.push_back(cell.substr(1, cell.size() >= 2 ? cell.size() - 2 : 0));
    if (cells.size() < 4) continue;
    rows[cells[0]] = Row{std::stol(cells[2]), std::stol(cells[3])};
  }
  return rows;
}

TEST(TestMatrices, EveryFileIsDescribedAndReadsWithItsSize) {
  const std::string dir = VANDRIX_MATRICES_DIR;
  const std::map<std::string, Row> rows = readme_rows(dir + "/README.md");
  ASSERT_FALSE(rows.empty());
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".mtx") continue;
    ++files;
    const std::string name = entry.path().stem().string();
    SCOPED_TRACE(name);
    const auto row = rows.find(name);
    ASSERT_NE(row, rows.end()) << "no row in the README";
    const vdx::test::CsrMatrix m = vdx::test::read_matrix_market(entry.path().string(), false);
    EXPECT_EQ(m.n, row->second.n);
    EXPECT_EQ(m.nnz(), row->second.nnz);
  }
  EXPECT_EQ(files, static_cast<int>(rows.size())) << "a README row without its file";
}

TEST(TestMatrices, MissingFileIsAnErrorNamingIt) {
  const std::string path = VANDRIX_MATRICES_DIR "/no_such_matrix.mtx";
  try {
    vdx::test::read_matrix_market(path, false);
    ADD_FAILURE() << "no error for " << path;
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot open " + path);
  }
}

// Registering and listing the cases reads no matrix: with the matrix folder pointed at one
// that does not exist, the listing still succeeds and holds the cases over the matrices.
TEST(TestMatrices, CasesAreListedWithoutTheMatrices) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command =
      "VANDRIX_MATRICES_DIR=/nonexistent/vandrix-matrices '" + self + "' --gtest_list_tests 2>&1";
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buf[4096];
  while (size_t got = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, got);
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status)) << out.substr(0, 2000);
  EXPECT_EQ(WEXITSTATUS(status), 0) << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
  EXPECT_NE(out.find("GiveBijectionsWithFillCloseToAmd/bcsstk16"), std::string::npos);
  EXPECT_NE(out.find("TestMatrices."), std::string::npos);
}

}  // namespace
