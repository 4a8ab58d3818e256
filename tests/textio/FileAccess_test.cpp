/*
 * Checks opening a file for reading, copying a whole file into an open descriptor, and telling
 * pipes and devices from ordinary files, all with real entries in a temporary folder. The fixture
 * makes that folder before a test and deletes it afterwards, so the tests share no files of their
 * own. Refusals are expected as EFileError, whose text is compared with FileErrorText for the same
 * path and errno.
 */
#include "textio/FileAccess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/Files.h"
#include "textio/FileDescriptor.h"
#include "textio/FileError.h"

namespace dunmarrow {
namespace {

class FileAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "dunmarrow-access-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in templ, so FDir may be taken from it only
    // after this call.
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    FDir = templ;
  }
  void TearDown() override { std::filesystem::remove_all(FDir); }

  std::string WriteFile(const std::string& bytes, const std::string& name = "in.txt") {
    const std::string path = (FDir / name).string();
    test::WriteFile(path, bytes);
    return path;
  }

  std::filesystem::path FDir;
};

// A file opens; a missing name and a folder are refused with the file named and the cause.
TEST_F(FileAccessTest, OpenForReadingRefusesWhatCannotBeRead) {
  const std::string file = WriteFile("abc");
  const struct {
    std::string path;
    int err;  // 0: opens
  } cases[] = {
      {file, 0},
      {(FDir / "missing").string(), ENOENT},
      {FDir.string(), EISDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.err == 0) {
      const TFileDescriptor fd(OpenForReading(c.path));
      char buf[8];
      EXPECT_EQ(ReadSome(fd.Get(), buf, sizeof buf), 3);
      // With FD_CLOEXEC set, a program started by exec does not inherit the descriptor.
      EXPECT_EQ(::fcntl(fd.Get(), F_GETFD), FD_CLOEXEC);
      continue;
    }
    try {
      static_cast<void>(OpenForReading(c.path));
      ADD_FAILURE() << "opened";
    } catch (const EFileError& e) {
      EXPECT_EQ(e.what(), FileErrorText("Cannot open file", c.path, c.err));
    }
  }
}

// The copy goes after what the descriptor holds, longer than one piece of the copy.
TEST_F(FileAccessTest, CopyFileIntoAppendsTheWholeFile) {
  std::string bytes;
  // Numbered lines differ all along the file, so a piece dropped, repeated or out of order would
  // change the text.
  for (int i = 0; bytes.size() < 600 * 1024; ++i) bytes += std::to_string(i) + "\n";
  const std::string from = WriteFile(bytes);
  const std::string to = (FDir / "out.txt").string();
  {
    const TFileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(out);
    ASSERT_EQ(WriteAll(out.Get(), "old\n", 4), 0);
    CopyFileInto(from, out.Get(), to);
    try {
      // A missing source must fail without touching the destination: the comparison at the end
      // still expects just the first copy.
      CopyFileInto((FDir / "missing").string(), out.Get(), to);
      ADD_FAILURE() << "copied";
    } catch (const EFileError& e) {
      EXPECT_EQ(e.what(), FileErrorText("Cannot open file", (FDir / "missing").string(), ENOENT));
    }
  }
  EXPECT_EQ(test::ReadFile(to), "old\n" + bytes);
}

TEST_F(FileAccessTest, StreamFilesAreToldFromFiles) {
  const std::string file = WriteFile("a\n");
  const std::string fifo = (FDir / "pipe").string();
  // Nobody opens the other end, so a check that opened the pipe for plain blocking reading would
  // hang here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The link has to be followed, since it is its target that makes it a stream.
  std::filesystem::create_symlink(fifo, FDir / "link-to-pipe");
  const struct {
    std::string path;
    bool stream;
  } cases[] = {
      {file, false},
      {FDir.string(), false},
      {(FDir / "missing").string(), false},
      {fifo, true},
      {(FDir / "link-to-pipe").string(), true},
      {"/dev/null", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(IsStreamFile(c.path), c.stream);
  }
}

}  // namespace
}  // namespace dunmarrow
