// vandrixinit on the iterative path starts the iterative library's log file in the working
// directory, safely, and never fails because of it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vandrix.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_cwd.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Returns the error of a vandrixinit call with solver 1; it starts at 99, so a call that leaves it
// unset cannot pass for success.
int init_iterative() {
  void* pt[64];
  int iparm[64] = {}, mtype = -2, solver = 1, error = 99;
  double dparm[64] = {};
  vandrixinit(pt, &mtype, &solver, iparm, dparm, &error);
  return error;
}

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// catches a missing file.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(IterativeLog, VandrixinitLeavesAnEmptyRegularLogFile) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  { std::ofstream("vandrix-ml.out") << "from an earlier run\n"; }
  EXPECT_EQ(init_iterative(), 0);
  struct stat st;
  // lstat does not follow links, so a symlink left under this name would fail the regular-file
  // check.
  ASSERT_EQ(lstat("vandrix-ml.out", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);
  // The umask can only be read by setting it, so the lambda puts it back at once; umask 027 gives
  // 0640.
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~[] { const mode_t m = umask(0); umask(m); return m; }());
}

TEST(IterativeLog, VandrixinitLeavesAPlantedSymlinkAndItsTargetAlone) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  { std::ofstream("target") << "precious"; }
  fs::create_symlink("target", "vandrix-ml.out");
  vdx::test::capture_fd(1, [] { EXPECT_EQ(init_iterative(), 0); });
  EXPECT_TRUE(fs::is_symlink("vandrix-ml.out"));
  EXPECT_EQ(fs::read_symlink("vandrix-ml.out"), "target");
  EXPECT_EQ(read_file("target"), "precious");
}

TEST(IterativeLog, VandrixinitSucceedsWhereNoLogCanBeWritten) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  fs::create_directory("vandrix-ml.out");  // stops even a process that may write anywhere
  // Comes after create_directory, because without the write bit an ordinary user could no longer
  // add an entry here.
  fs::permissions(".", fs::perms::owner_read | fs::perms::owner_exec);
  const std::string out = vdx::test::capture_fd(1, [] { EXPECT_EQ(init_iterative(), 0); });
  // The exact match also fails on a trailing newline or any other output on descriptor 1.
  EXPECT_EQ(out, "Error while opening file ./vandrix-ml.out");
  EXPECT_TRUE(fs::is_directory("vandrix-ml.out"));
}

TEST(IterativeLog, TheDirectPathWritesNoLog) {
  const vdx::test::TemporaryWorkingDirectory cwd;
  void* pt[64];
  int iparm[64] = {}, mtype = -2, solver = 0, error = 99;
  double dparm[64] = {};
  vandrixinit(pt, &mtype, &solver, iparm, dparm, &error);
  EXPECT_EQ(error, 0);
  // symlink_status keeps a dangling link from counting as absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status("vandrix-ml.out")));
}

}  // namespace
