/*
 * Checks that a file is replaced as a whole or not at all: new contents go to a temporary file
 * beside the target, and only Commit puts them in the target's place. The order is Create, Write,
 * Commit, with an errno value or 0 from each; after a failure FailedStep tells where it happened,
 * and Abandon or the destructor removes the temporary file. The tests run real files in a folder
 * of their own and provoke failures through a file-size limit, a directory in the way and a
 * missing folder. CurrentUmask is checked on its own, as the mask shapes the mode of the finished
 * file.
 */
#include "textio/FileReplacement.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/Files.h"

namespace dunmarrow {
namespace {

namespace fs = std::filesystem;
using test::FilesIn;
using test::ReadFile;
using test::WriteFile;
using TStep = TFileReplacement::TStep;

class TFileReplacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "dunmarrow-replace-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    FDir = pattern;
  }
  void TearDown() override { fs::remove_all(FDir); }

  std::string PathOf(const std::string& name) const { return (FDir / name).string(); }

  fs::path FDir;
};

// Writes beyond `bytes` bytes fail with EFBIG while the object lives.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t bytes) {
    // The default action of SIGXFSZ ends the process; with the signal ignored, the write returns
    // EFBIG instead. It stays ignored after the object is gone.
    std::signal(SIGXFSZ, SIG_IGN);
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &FSaved), 0);
    rlimit limited = FSaved;
    // Only the soft limit is lowered, since an unprivileged process could not raise a lowered hard
    // limit again in the destructor.
    limited.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  }
  ~TFileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &FSaved); }

 private:
  rlimit FSaved{};
};

// Reading the umask must not change it, even for a moment: other threads create files.
TEST(CurrentUmask, ReadsEachMaskWithoutChangingIt) {
  const mode_t saved = ::umask(022);
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{027}, mode_t{077}, mode_t{0777}}) {
    ::umask(mask);
    EXPECT_EQ(CurrentUmask(), mask);
    // umask returns the mask that was in force until the call, so a value left behind by
    // CurrentUmask would show here.
    EXPECT_EQ(::umask(mask), mask) << "the mask was changed";
  }
  ::umask(saved);
}

TEST_F(TFileReplacementTest, CommitReplacesTheTargetWithTheUsualModeAndLeavesNoTemporaryFile) {
  // The X's are a pattern to be filled with a unique name, while ".tmp" is used as it stands; both
  // must end the same way.
  for (const char* suffix : {".XXXXXX", ".tmp"}) {
    SCOPED_TRACE(suffix);
    const std::string target = PathOf("list.ini");
    WriteFile(target, "old contents that are longer than the new ones\n");
    // The mask stays in force until after Commit, so it covers whichever step sets the mode: 0666
    // & ~027 = 0640.
    const mode_t previous = ::umask(027);
    TFileReplacement file;
    ASSERT_EQ(file.Create(target, suffix), 0);
    EXPECT_TRUE(file.Active());
    // The target and the temporary file; sharing a folder keeps both on one file system, which a
    // rename needs.
    EXPECT_EQ(FilesIn(FDir).size(), 2u);
    EXPECT_EQ(file.Write("new=1\n"), 0);
    EXPECT_EQ(file.Commit(), 0);
    ::umask(previous);
    EXPECT_FALSE(file.Active());
    EXPECT_EQ(ReadFile(target), "new=1\n");
    EXPECT_EQ(FilesIn(FDir), std::vector<std::string>{"list.ini"});
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);  // 0666 less the umask, not mkstemp's 0600
  }
}

// A link planted under a fixed temporary name is removed, not followed.
TEST_F(TFileReplacementTest, FixedTemporaryNameNeverFollowsALinkPlantedThere) {
  const std::string target = PathOf("out.csv");
  const std::string elsewhere = PathOf("elsewhere");
  WriteFile(elsewhere, "keep\n");
  fs::create_symlink(elsewhere, target + ".tmp");
  TFileReplacement file;
  ASSERT_EQ(file.Create(target, ".tmp"), 0);
  EXPECT_EQ(file.Write("new\n"), 0);
  EXPECT_EQ(file.Commit(), 0);
  EXPECT_EQ(ReadFile(target), "new\n");
  EXPECT_EQ(ReadFile(elsewhere), "keep\n");
  EXPECT_EQ(FilesIn(FDir), (std::vector<std::string>{"elsewhere", "out.csv"}));
}

// Whatever step fails, the caller gets the cause and the step, the old target stays as it
// was and no temporary file is left.
TEST_F(TFileReplacementTest, FailedStepKeepsTheOldFileAndSaysTheCause) {
  enum class TFault { fWrite, fRename, fCreate };
  const struct {
    const char* name;
    TFault fault;
    TStep step;
    int cause;
  } kCases[] = {
      {"a write past the file-size limit", TFault::fWrite, TStep::fsWrite, EFBIG},
      {"a rename over a folder", TFault::fRename, TStep::fsRename, EISDIR},
      {"a folder that does not exist", TFault::fCreate, TStep::fsCreate, ENOENT},
  };
  for (const auto& c : kCases) {
    for (const char* suffix : {".XXXXXX", ".tmp"}) {
      SCOPED_TRACE(std::string(c.name) + ", suffix " + suffix);
      // Each pass starts from an empty folder, so the listing taken below holds only what this
      // case puts there.
      fs::remove_all(FDir);
      fs::create_directory(FDir);
      std::string target = PathOf("settings.ini");
      if (c.fault == TFault::fRename) {
        // A file cannot be renamed over a directory, so Create and Write succeed and the fault
        // shows only in Commit.
        target = PathOf("taken");
        fs::create_directory(target);
        WriteFile(target + "/inside", "x");
      } else if (c.fault == TFault::fCreate) {
        target = PathOf("missing/settings.ini");
      } else {
        WriteFile(target, "old=1\n");
      }
      const std::vector<std::string> before = FilesIn(FDir);
      TFileReplacement file;
      int err = file.Create(target, suffix);
      if (err == 0) {
        const std::string data(4096, 'x');
        if (c.fault == TFault::fWrite) {
          // The limit of 64 bytes against 4096 of data lives for this one call, so the error has
          // to come out of Write itself and not later from Commit.
          const TFileSizeLimit limit(64);
          err = file.Write(data);
        } else {
          err = file.Write(data);
        }
      }
      // A failed step ends the sequence, so err and FailedStep() speak of the same step.
      if (err == 0) err = file.Commit();
      EXPECT_EQ(err, c.cause);
      EXPECT_EQ(file.FailedStep(), c.step);
      // This is reached after a failed Create as well, so Abandon must also work where no
      // temporary file was made.
      file.Abandon();
      EXPECT_FALSE(file.Active());
      EXPECT_EQ(FilesIn(FDir), before);
      if (c.fault == TFault::fWrite) {
        EXPECT_EQ(ReadFile(target), "old=1\n");
      }
      if (c.fault == TFault::fRename) {
        EXPECT_EQ(ReadFile(target + "/inside"), "x");
      }
    }
  }
}

// Destroyed without a commit (the writing was abandoned on the way), the replacement
// removes its file and the target stays.
TEST_F(TFileReplacementTest, DestroyedWithoutCommitLeavesTheTarget) {
  const std::string target = PathOf("settings.ini");
  WriteFile(target, "old=1\n");
  {
    TFileReplacement file;
    ASSERT_EQ(file.Create(target, ".XXXXXX"), 0);
    // No Commit follows; the end of the block runs the destructor, which has to discard these
    // bytes.
    EXPECT_EQ(file.Write("partial"), 0);
  }
  EXPECT_EQ(ReadFile(target), "old=1\n");
  EXPECT_EQ(FilesIn(FDir), std::vector<std::string>{"settings.ini"});
}

}  // namespace
}  // namespace dunmarrow
