// The opening of the library's own files: a regular file opens (blocking, close-on-exec);
// a symbolic link, a FIFO without a writer or reader, a character device, a socket and a
// directory are refused at once, and nothing is done to them.
#include "core/private_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_cwd.h"
#include "support/watchdog.h"

namespace {

using vdx::core::create_regular_file;
using vdx::core::open_regular_file;

void expect_usable_regular(int fd) {
  ASSERT_GE(fd, 0);
  EXPECT_EQ(0, ::fcntl(fd, F_GETFL) & O_NONBLOCK) << "reads and writes block as usual";
  EXPECT_NE(0, ::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  ::close(fd);
}

TEST(PrivateFiles, ARegularFileOpensForReadingAndWriting) {
  const vdx::test::TemporaryWorkingDirectory dir;
  expect_usable_regular(create_regular_file("plain.dat", 0600));
  struct stat st {};
  ASSERT_EQ(0, ::stat("plain.dat", &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  { std::ofstream("plain.dat") << "text"; }
  expect_usable_regular(open_regular_file("plain.dat"));
  expect_usable_regular(create_regular_file("plain.dat", 0600));
  EXPECT_EQ(0, std::filesystem::file_size("plain.dat")) << "an existing regular file is truncated";
}

TEST(PrivateFiles, EveryOtherKindOfFileIsRefusedWithoutBlocking) {
  const vdx::test::TemporaryWorkingDirectory dir;
  { std::ofstream("target.txt") << "keep"; }
  std::filesystem::create_symlink("target.txt", "link");
  ASSERT_EQ(0, ::mkfifo("fifo", 0600));
  std::filesystem::create_directory("directory");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, "socket");
  ASSERT_EQ(0, ::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr));
  // /dev/zero itself stands for a planted character device: a read of it would never end.
  for (const char* path : {"link", "fifo", "directory", "socket", "/dev/zero"}) {
    SCOPED_TRACE(path);
    vdx::test::under_watchdog(60, path, [&] {
      EXPECT_EQ(-1, open_regular_file(path));
      EXPECT_EQ(-1, create_regular_file(path, 0600));
    });
  }
  std::ifstream in("target.txt");
  std::string text;
  in >> text;
  EXPECT_EQ("keep", text);
  struct stat st {};
  ASSERT_EQ(0, ::lstat("fifo", &st));
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ::close(sock);
}

}  // namespace
