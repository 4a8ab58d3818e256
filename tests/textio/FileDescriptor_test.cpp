#include "textio/FileDescriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace dunmarrow {
namespace {

TEST(TFileDescriptor, OneOwnerClosesOnce) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[1]);
  {
    TFileDescriptor first(fds[0]);
    TFileDescriptor second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.Get(), fds[0]);
    TFileDescriptor third;
    third = std::move(second);
    EXPECT_EQ(third.Get(), fds[0]);
    EXPECT_EQ(::fcntl(fds[0], F_GETFD), FD_CLOEXEC);  // still open
  }
  EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1);  // closed by the last owner
  EXPECT_EQ(errno, EBADF);
}

// A write past the file-size limit fails with the cause instead of looping or being
// taken for done; the bytes before it are written.
TEST(WriteAll, FailsWithTheCauseAndReadSomeReadsWhatWasWritten) {
  char path[] = "/tmp/dunmarrow_fd_XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100, 100};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const std::string data(300, 'x');
    std::_Exit(WriteAll(fd, data.data(), data.size()) == EFBIG ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  char buf[400];
  EXPECT_EQ(ReadSome(fd, buf, sizeof buf, 0), 100);
  EXPECT_EQ(ReadSome(fd, buf, sizeof buf, 100), 0);
  ::close(fd);
  ::unlink(path);
}

}  // namespace
}  // namespace dunmarrow
