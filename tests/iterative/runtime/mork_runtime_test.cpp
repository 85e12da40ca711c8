// The iterative library's runtime: the log file and its levels, the allocators, the library's
// failure and the check macro, timing. Every test runs in a fresh temporary working
// directory, where the log file is written.
#include "iterative/runtime/mork_runtime.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "iterative/linalg/vec.h"
#include "support/alloc_injection.h"
#include "support/temp_cwd.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using vdx::mork::Failure;
using vdx::mork::FailureKind;

// Reads the whole file as bytes. A file that cannot be opened also gives the empty string, so a
// test that must tell an empty log from a missing one checks existence separately.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The log level is global to the process, so SetUp saves it and TearDown restores it; a test that
// left it at 0 would silence the messages that later tests expect. The fixture sets no level
// itself: tests that do not call mork_debug_set_level depend on the level being 1 already.
class MorkRuntime : public ::testing::Test {
 protected:
  void SetUp() override { saved_level_ = mork_debug_get_level(); }
  void TearDown() override { mork_debug_set_level(saved_level_); }
  // symlink_status looks at the name itself, so a dangling symlink counts as existing; a plain
  // exists() would follow it and answer false.
  bool log_exists() const { return fs::exists(fs::symlink_status(vdx::mork::kLogFile)); }
  std::string log() const { return read_file(vdx::mork::kLogFile); }

  vdx::test::TemporaryWorkingDirectory cwd_;
  std::int32_t saved_level_ = 1;
};

TEST_F(MorkRuntime, TheLevelStartsAtOneAndIsTheExportedVariable) {
  EXPECT_EQ(saved_level_, 1);
  mork_debug_set_level(3);
  // The two checks go in opposite directions: a level set by the function is read from the
  // variable, then one written to the variable is read by the function. A cached copy on either
  // side would fail one of them.
  EXPECT_EQ(_mork_debug_level, 3);
  _mork_debug_level = 0;
  EXPECT_EQ(mork_debug_get_level(), 0);
}

// Each writer at each level: what lands in the log (nothing at all: no file).
TEST_F(MorkRuntime, WritersHonourTheirLevelsAndPrefixes) {
  struct Case {
    const char* what;
    int level;
    std::function<void()> write;
    const char* expected;  // null: no file is created
  };
  // Level 0 writes nothing, level 1 lets statistics, errors and warnings through, and level 2 adds
  // iteration and debug messages. The "%s%n%d" case passes conversions as an argument, so they
  // must come out literally; formatting the text a second time would interpret them.
  const Case cases[] = {
      {"statistics at 0", 0, [] { _mork_print_stat_msg("hello"); }, nullptr},
      {"error at 0", 0, [] { _mork_print_error_msg("hello"); }, nullptr},
      {"debug at 0", 0, [] { _mork_print_debug_msg("hello"); }, nullptr},
      {"statistics at 1", 1, [] { _mork_print_stat_msg("hello"); }, "[VANDRIX/ML]>> hello\n"},
      {"error at 1", 1, [] { _mork_print_error_msg("hello"); }, "[VANDRIX/ML]>> ERROR: hello\n"},
      {"warning at 1", 1, [] { _mork_print_warn_msg("hello"); }, "[VANDRIX/ML]>> WARNING: hello\n"},
      {"iteration at 1", 1, [] { _mork_print_iter_msg("hello"); }, nullptr},
      {"debug at 1", 1, [] { _mork_print_debug_msg("hello"); }, nullptr},
      {"iteration at 2", 2, [] { _mork_print_iter_msg("it %d", 7); }, "[VANDRIX/ML]>> it 7\n"},
      {"debug at 2 has no prefix and no newline", 2, [] { _mork_print_debug_msg("raw"); }, "raw"},
      {"a conversion gets its argument", 1, [] { _mork_print_stat_msg("n = %d, x = %.2f", 42, 0.5); },
       "[VANDRIX/ML]>> n = 42, x = 0.50\n"},
      {"a text argument is never a format", 1, [] { _mork_print_error_msg("%s", "%s%n%d"); },
       "[VANDRIX/ML]>> ERROR: %s%n%d\n"},
      {"messages append", 1, [] { _mork_print_stat_msg("a"); _mork_print_warn_msg("b"); },
       "[VANDRIX/ML]>> a\n[VANDRIX/ML]>> WARNING: b\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, a log left by the previous case would make a silent writer look as if it had
    // created the file, and messages would pile up across cases.
    fs::remove(vdx::mork::kLogFile);
    mork_debug_set_level(c.level);
    c.write();
    if (!c.expected) {
      EXPECT_FALSE(log_exists());
    } else {
      ASSERT_TRUE(log_exists());
      EXPECT_EQ(log(), c.expected);
    }
  }
}

TEST_F(MorkRuntime, ALongMessageIsWrittenWhole) {
  // The trailing "|5" comes after 250000 characters, so a message cut at a fixed buffer size would
  // lose it and fail the comparison.
  const std::string text(250000, 'x');
  _mork_print_stat_msg("%s|%d", text.c_str(), 5);
  EXPECT_EQ(log(), "[VANDRIX/ML]>> " + text + "|5\n");
}

// A log file that cannot be opened sends every message to standard error, prefix included.
// (A read-only directory stops only a process that is not root; a directory or a symlink at
// the name stops everyone.)
TEST_F(MorkRuntime, AnUnopenableLogSendsMessagesToStandardError) {
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"directory at the name", [] { fs::create_directory(vdx::mork::kLogFile); }},
      {"symlink at the name", [] { fs::create_symlink("elsewhere", vdx::mork::kLogFile); }},
      {"read-only directory", [] { fs::permissions(".", fs::perms::owner_read | fs::perms::owner_exec); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case plants its obstacle in a directory of its own, so a directory or symlink at the
    // log's name cannot carry over into the next case.
    vdx::test::TemporaryWorkingDirectory inner;
    c.plant();
    // Only the read-only case plants nothing at the name, so a directory that is still writable
    // there means permissions do not bind this process and the case proves nothing. The symlink
    // dangles, hence symlink_status: a check that followed it would find nothing and skip that
    // case too.
    if (access(".", W_OK) == 0 && !fs::exists(fs::symlink_status(vdx::mork::kLogFile))) continue;  // root
    const std::string err = vdx::test::capture_fd(2, [] {
      _mork_print_stat_msg("stat %d", 1);
      _mork_print_error_msg("bad");
      _mork_print_warn_msg("careful");
    });
    EXPECT_EQ(err, "[VANDRIX/ML]>> stat 1\n[VANDRIX/ML]>> ERROR: bad\n[VANDRIX/ML]>> WARNING: careful\n");
    // Opening the dangling symlink with creation allowed would have made "elsewhere", so its
    // absence shows that the link was not used.
    EXPECT_FALSE(fs::exists("elsewhere")) << "the symlink was followed";
  }
}

TEST_F(MorkRuntime, LogInitStartsAnEmptyRegularFileAndNeverFollowsASymlink) {
  // Gives the log some content first, so that the size of 0 below shows the old text was dropped.
  _mork_print_stat_msg("old");
  mork_log_init();
  struct stat st;
  // lstat describes the entry at the name; stat would report the target of a symlink and could
  // pass for a regular file.
  ASSERT_EQ(lstat(vdx::mork::kLogFile, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);

  fs::remove(vdx::mork::kLogFile);
  { std::ofstream("target") << "keep"; }
  // The target exists and has content, so following the link would show up either as a truncated
  // file or as added text.
  fs::create_symlink("target", vdx::mork::kLogFile);
  const std::string out = vdx::test::capture_fd(1, [] { mork_log_init(); });
  EXPECT_EQ(out, "Error while opening file ./vandrix-ml.out");
  EXPECT_TRUE(fs::is_symlink(vdx::mork::kLogFile));
  EXPECT_EQ(fs::read_symlink(vdx::mork::kLogFile), "target");
  EXPECT_EQ(read_file("target"), "keep");
  // Nor does a message written afterwards.
  vdx::test::capture_fd(2, [] { _mork_print_stat_msg("later"); });
  EXPECT_EQ(read_file("target"), "keep");
}

// Several processes starting their logs in one working directory at the same moment: each
// finds a regular file at the name, none reports a failed creation, and none removes a
// symlink or writes through it.
TEST_F(MorkRuntime, ConcurrentLogStartsInOneDirectoryAllSucceed) {
  // Together the children make 8 x 400 = 3200 starts on one name, which gives removal and creation
  // in different processes many chances to interleave.
  constexpr int kProcesses = 8;
  constexpr int kStarts = 400;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each child sends its standard output to its own file, because that is where mork_log_init
      // reports a failed open. The parent can then tell which process complained.
      const std::string name = "out" + std::to_string(p);
      const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // Status 3 marks a failed redirection. The parent requires status 0, so an empty output file
      // further down cannot come from a child that never opened it.
      if (fd < 0 || dup2(fd, 1) < 0) _exit(3);
      for (int k = 0; k < kStarts; ++k) {
        mork_log_init();
        _mork_print_stat_msg("process %d start %d", p, k);
      }
      // _exit does not flush stdio buffers, so a buffered error report would be lost without this.
      // _exit is still needed: a normal return would run the rest of the test and the fixture's
      // cleanup in the child as well.
      std::fflush(stdout);
      _exit(0);
    }
    children.push_back(pid);
  }
  // All children must have ended before their output files and the final log entry are examined.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  for (int p = 0; p < kProcesses; ++p) EXPECT_EQ(read_file("out" + std::to_string(p)), "") << "process " << p;
  struct stat st;
  ASSERT_EQ(lstat(vdx::mork::kLogFile, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

// Violated preconditions, refused allocations and unavailable operations raise the
// library's failure; the guard of an exported entry turns it into its error code, the log
// holds the reason, and the next call on fresh data succeeds.
TEST_F(MorkRuntime, FailuresReachTheEntryGuardAsErrorCodesAndTheLibraryGoesOn) {
  // The lengths 3 and 4 differ, which breaks the vec_dot precondition. Vector a is used again at
  // the end to show that a failed call leaves its operand usable.
  vec* a = vec_new_zero(3, 0);
  vec* b = vec_new_zero(4, 0);
  EXPECT_EQ(vdx::mork::run_guarded([&] { vec_dot(a, b); }), -1);
  EXPECT_NE(log().find("[VANDRIX/ML]>> ERROR: vec_dot: check \"x->n == y->n\" failed"), std::string::npos) << log();
  vec_release(b);

  fs::remove(vdx::mork::kLogFile);
  vec* made = nullptr;
  {
    // Every allocation from the first one on fails while this object lives. The scope closes
    // before the log is read, since building the strings for that needs memory.
    vdx::test::InjectedAllocationFailure fail(vdx::test::InjectionMode::from_k_on, 1);
    EXPECT_EQ(vdx::mork::run_guarded([&] { made = vec_new(10); }), -2);
  }
  // The exception leaves vec_new before the assignment happens, so the pointer keeps its initial
  // null.
  EXPECT_EQ(made, nullptr);
  const std::string text = log();
  EXPECT_NE(text.find("[VANDRIX/ML]>> ERROR during memory allocation!\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[VANDRIX/ML]>> Obtained "), std::string::npos) << text;

  EXPECT_EQ(vdx::mork::run_guarded([] { mork_not_implemented(); }), -1);
  EXPECT_NE(log().find("[VANDRIX/ML]>> ERROR: Function not implemented.\n"), std::string::npos);

  // Starts at a value the product cannot have, so 0.0 afterwards shows that the guarded call
  // really stored its result.
  double dot = -1.0;
  vec* c = vec_new_zero(3, 0);
  EXPECT_EQ(vdx::mork::run_guarded([&] { dot = vec_dot(a, c); }), 0);
  EXPECT_EQ(dot, 0.0);
  vec_release(a);
  vec_release(c);
}

TEST_F(MorkRuntime, AllocatorsRefuseOverflowAndFailuresCarryTheirStatus) {
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* message;
  };
  // With a 64-bit size_t the first three products wrap to 0: 2^62 x 8 is 2^65, 2^62 x 16 is 2^66
  // and 2^63 x 2 is 2^64. Unchecked, they would turn into requests for zero bytes that could
  // succeed. The last case, 2^63 x 1, does not wrap but exceeds the largest possible object.
  const Case cases[] = {
      {"malloc count x size overflows", [] { _mork_malloc(std::size_t(1) << 62, 8); },
       "ERROR during memory allocation!"},
      {"calloc count x size overflows", [] { _mork_calloc(std::size_t(1) << 62, 16); },
       "ERROR during cleared memory allocation!"},
      {"realloc count x size overflows", [] { _mork_realloc(nullptr, std::size_t(1) << 63, 2); },
       "ERROR during memory RE-allocation!"},
      {"more than any object can hold", [] { _mork_malloc(std::size_t(-1) / 2 + 1, 1); },
       "ERROR during memory allocation!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.call();
      ADD_FAILURE() << "no failure";
    } catch (const Failure& f) {
      EXPECT_EQ(f.kind(), FailureKind::memory);
      // The status does not tell the kinds apart, since a function that is not implemented also
      // carries 7; the error code does, with -2 for memory and -1 for the other kinds tested here.
      EXPECT_EQ(f.status(), 7);
      EXPECT_EQ(f.error_code(), -2);
      EXPECT_STREQ(f.what(), c.message);
    }
  }
  try {
    VANDRIX_MORK_CHECK(1 + 1 == 3);
    ADD_FAILURE() << "the check let a false condition through";
  } catch (const Failure& f) {
    EXPECT_EQ(f.kind(), FailureKind::precondition);
    EXPECT_EQ(f.error_code(), -1);
    // The failure text quotes the condition as it is written in the source, so rewording a checked
    // expression changes messages that tests search for.
    EXPECT_NE(std::string(f.what()).find("1 + 1 == 3"), std::string::npos);
  }
  try {
    mork_not_implemented();
  } catch (const Failure& f) {
    EXPECT_EQ(f.kind(), FailureKind::not_implemented);
    EXPECT_EQ(f.status(), 7);
    EXPECT_EQ(f.error_code(), -1);
  }
}

TEST_F(MorkRuntime, AllocatorsGiveUsableBlocksAndAFailedReallocKeepsTheBlock) {
  auto* z = static_cast<unsigned char*>(_mork_calloc(100, 3));
  for (int k = 0; k < 300; ++k) ASSERT_EQ(z[k], 0);
  auto* p = static_cast<int*>(_mork_malloc(4, sizeof(int)));
  for (int k = 0; k < 4; ++k) p[k] = k + 1;
  {
    vdx::test::InjectedAllocationFailure fail(vdx::test::InjectionMode::from_k_on, 1);
    // The result is not assigned, so p still names the old block. That block must stay valid after
    // the failure, because it is read, grown and freed below.
    EXPECT_THROW(_mork_realloc(p, 1000, sizeof(int)), Failure);
  }
  for (int k = 0; k < 4; ++k) EXPECT_EQ(p[k], k + 1);
  p = static_cast<int*>(_mork_realloc(p, 1000, sizeof(int)));
  for (int k = 0; k < 4; ++k) EXPECT_EQ(p[k], k + 1);
  // A count of zero gives a real block rather than null, so callers need no special case for empty
  // arrays, and it has to be freed like the others.
  void* none = _mork_malloc(0, 8);
  EXPECT_NE(none, nullptr);
  _mork_free(none);
  _mork_free(p);
  _mork_free(z);
  _mork_free(nullptr);
}

// The typed records' runtime of the iterative library: its allocator, its messages in the
// log, strict checks that raise the failure.
TEST_F(MorkRuntime, TheTypesRuntimeUsesTheAllocatorsTheLogAndTheFailure) {
  const vdx::core::TypesRuntime& rt = mork_types_runtime();
  EXPECT_TRUE(rt.strict);
  // The callback takes finished text, not a format: "%s" must reach the log unchanged. The kind
  // selects the prefix, so the error gets "ERROR: " and the statistics message only the common
  // one.
  rt.message(vdx::core::MessageKind::error, "broken %s");
  rt.message(vdx::core::MessageKind::statistics, "histogram");
  EXPECT_EQ(log(), "[VANDRIX/ML]>> ERROR: broken %s\n[VANDRIX/ML]>> histogram\n");
  try {
    rt.check_failed("n > 0", "perm_new");
    ADD_FAILURE();
  } catch (const Failure& f) {
    EXPECT_EQ(f.kind(), FailureKind::precondition);
    EXPECT_NE(log().find("perm_new: check \"n > 0\" failed"), std::string::npos);
  }
  {
    vdx::test::InjectedAllocationFailure fail(vdx::test::InjectionMode::from_k_on, 1);
    // Both allocation callbacks must raise the memory failure instead of returning null, which the
    // guard would report as 0.
    EXPECT_EQ(vdx::mork::run_guarded([&] { rt.allocate(16); }), -2);
    EXPECT_EQ(vdx::mork::run_guarded([&] { rt.allocate_zeroed(2, 8); }), -2);
  }
  // A block of zero elements must be acceptable to reallocate, and the grown block to release, so
  // the three callbacks have to share one allocator.
  void* p = rt.allocate_zeroed(0, 8);
  p = rt.reallocate(p, 64);
  rt.release(p);
}

TEST_F(MorkRuntime, TimeSpansStartNearZeroAndGrow) {
  timeval t;
  start_timing(&t);
  const double first = get_time_span(&t);
  EXPECT_GE(first, 0.0);
  EXPECT_LT(first, 0.5);
  // The lower bound of 25 ms leaves some slack below the 30 ms sleep, while the upper bound is
  // wide for a busy machine. It also fixes the unit as seconds: a span in milliseconds would be
  // about 30 or more and fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const double later = get_time_span(&t);
  EXPECT_GE(later, 0.025);
  EXPECT_LT(later, 30.0);
}

}  // namespace
