#include "engine/OutputFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

namespace dunmarrow {
namespace {

namespace fs = std::filesystem;

// Every test works in a folder of its own, which TMPDIR names for the private folder.
class TOutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir = (fs::temp_directory_path() / "dunmarrow_output_XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    FDir = dir;
    fs::create_directory(FDir / "tmp");
    if (const char* old = std::getenv("TMPDIR")) FOldTmpDir = old;
    ::setenv("TMPDIR", (FDir / "tmp").c_str(), 1);
  }
  void TearDown() override {
    if (FOldTmpDir) {
      ::setenv("TMPDIR", FOldTmpDir->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    std::error_code ec;
    fs::remove_all(FDir, ec);
  }

  static void Write(const TOutputFile& file, std::string_view text) {
    ASSERT_EQ(::write(file.Descriptor(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static void Put(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }
  static mode_t Mode(const fs::path& path) {
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  std::string Output() const { return (FDir / "out.csv").string(); }
  std::string Custom() const { return (FDir / "custom").string(); }

  fs::path FDir;
  std::optional<std::string> FOldTmpDir;
};

// Create, write through, commit: the old output is replaced at once, keeps its
// permissions, and no temporary file is left.
TEST_F(TOutputFileTest, CommitReplacesTheOutputKeepingItsMode) {
  fs::create_directory(Custom());
  Put(Output(), "old");
  ASSERT_EQ(::chmod(Output().c_str(), 0640), 0);
  TOutputFile file(Output(), Custom());
  EXPECT_EQ(fs::path(file.TempFileName()).parent_path(), fs::path(Custom()));
  EXPECT_EQ(Mode(file.TempFileName()), 0600u);  // owner-only while it is written
  Write(file, "a,b\r\n");
  EXPECT_EQ(Read(Output()), "old");
  std::string error = "stale";
  ASSERT_TRUE(file.Commit(error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(file.Descriptor(), -1);
  EXPECT_EQ(Read(Output()), "a,b\r\n");
  EXPECT_EQ(Mode(Output()), 0640u);
  EXPECT_TRUE(fs::is_empty(Custom()));
  file.Abandon();  // nothing left to abandon: the output stays
  EXPECT_EQ(Read(Output()), "a,b\r\n");
}

// Destroyed without a commit, or abandoned, or with a commit that failed: the
// temporary file is gone and the output untouched.
TEST_F(TOutputFileTest, WithoutCommitTheOutputIsUntouched) {
  fs::create_directory(Custom());
  Put(Output(), "old");
  std::string temp;
  {
    TOutputFile file(Output(), Custom());
    temp = file.TempFileName();
    Write(file, "new");
  }
  EXPECT_FALSE(fs::exists(temp));
  {
    TOutputFile file(Output(), Custom());
    Write(file, "new");
    file.Close();
    file.Abandon();
    EXPECT_TRUE(fs::is_empty(Custom()));
  }
  {
    const std::string unreachable = (FDir / "no" / "out.csv").string();
    TOutputFile file(unreachable, Custom());
    std::string error;
    EXPECT_FALSE(file.Commit(error));
    EXPECT_EQ(error, "Unable to rename \"" + file.TempFileName() + "\" to \"" + unreachable + "\"");
  }
  {
    TOutputFile file(Output(), Custom());
    const std::string path = file.TempFileName();
    ASSERT_EQ(::unlink(path.c_str()), 0);
    std::string error;
    EXPECT_FALSE(file.Commit(error));
    EXPECT_EQ(error, "File does not exist: \"" + path + "\"");
  }
  EXPECT_TRUE(fs::is_empty(Custom()));
  EXPECT_EQ(Read(Output()), "old");
}

// Without a chosen folder the file goes into the private folder, made owner-only; a
// folder that others could write into is refused, and so is a chosen folder that is
// missing.
TEST_F(TOutputFileTest, PrivateFolderAndCreateErrors) {
  const fs::path privateFolder = FDir / "tmp" / "Brackwater";
  {
    TOutputFile file(Output(), "");
    EXPECT_EQ(fs::path(file.TempFileName()).parent_path(), privateFolder);
    EXPECT_EQ(Mode(privateFolder), 0700u);
  }
  ASSERT_EQ(::chmod(privateFolder.c_str(), 0777), 0);
  try {
    TOutputFile file(Output(), "");
    ADD_FAILURE() << "an open private folder was used";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "CreateDirectory failed. \"" + privateFolder.string() + "\" can be written by other users");
  }
  try {
    TOutputFile file(Output(), Custom());
    ADD_FAILURE() << "a missing folder was used";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("GetTempFileName failed. ", 0), 0u) << e.what();
  }
}

}  // namespace
}  // namespace dunmarrow
