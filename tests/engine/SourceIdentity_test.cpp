// The source file's identity in the conversion job: an output descriptor that is the
// source itself is refused before anything is read, and a regular file read through a
// descriptor (standard input) that changes during the run fails it, as a named one does.
#include "engine/SourceIdentity.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/NDJSONAction.h"
#include "engine/NDJSONUtils.h"
#include "support/Files.h"
#include "support/Records.h"

namespace dunmarrow {
namespace {

namespace fs = std::filesystem;

using test::FilesIn;
using test::ReadFile;
using test::WriteFile;

// An open descriptor, closed when the test is done with it.
class TFd {
 public:
  TFd(const fs::path& path, int flags) : FFd(::open(path.c_str(), flags | O_CLOEXEC, 0600)) {}
  ~TFd() {
    if (FFd >= 0) ::close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }

 private:
  int FFd;
};

class TSourceIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir = (fs::temp_directory_path() / "dunmarrow_identity_XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    FDir = dir;
    FTmp = FDir / "tmp";
    fs::create_directory(FTmp);
    FProgress.SetTerminated(false);
    FJob.WriteOptions().tempDirectory = FTmp.string();
    FJob.SetSourceFileName(Source().string());
    FJob.SetOutputFileName(Output().string());
    FAction.SetChecked(true);
    FAction.ActionTypes().CheckActionType(TNDJActionType::atConvertToCSV, true);
  }

  void TearDown() override {
    std::error_code ec;
    if (!FDir.empty()) fs::remove_all(FDir, ec);
  }

  fs::path Source() const { return FDir / "source.json"; }
  fs::path Output() const { return FDir / "out.csv"; }

  bool Run(std::string& text) {
    FJob.BeginActions();
    const bool ok = FJob.PerformAction(FAction, text);
    FJob.EndActions();
    return ok;
  }

  fs::path FDir;
  fs::path FTmp;
  TProgressState FProgress;
  TNDJUtils FJob{FProgress};
  TNDJAction FAction;
};

const std::string kRecords = "{\"id\":1}\n{\"id\":2}\n";

// An output descriptor redirected into the source (`>> source`, `1<> source`, `> source`)
// fails the job before it reads a byte, whether the source is named or itself read
// through a descriptor; the file is left as it was. Another file is written as before.
TEST_F(TSourceIdentityTest, OutputDescriptorThatIsTheSourceIsRefused) {
  const struct {
    const char* name;
    bool sourceByDescriptor;
    int outputFlags;
    std::string shownSource;  // empty: the source's path
  } cases[] = {
      {"AppendingToANamedSource", false, O_WRONLY | O_APPEND, ""},
      {"ReadWriteOverANamedSource", false, O_RDWR, ""},
      {"AppendingToTheSourceDescriptor", true, O_WRONLY | O_APPEND, "standard input"},
      {"EmptiedSourceDescriptor", true, O_WRONLY | O_TRUNC, "standard input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Source(), kRecords);
    const TFd input(Source(), O_RDONLY);
    const TFd output(Source(), c.outputFlags);
    ASSERT_GE(output.Get(), 0);
    FJob.SetSourceDescriptor(c.sourceByDescriptor ? input.Get() : -1);
    FJob.SetOutputDescriptor(output.Get());
    const std::string left = ReadFile(Source());
    std::string text;
    EXPECT_FALSE(Run(text));
    EXPECT_EQ(text, "Standard output is the source file \"" +
                        (c.shownSource.empty() ? Source().string() : c.shownSource) +
                        "\"; writing it would destroy the source");
    EXPECT_EQ(ReadFile(Source()), left);
  }
  WriteFile(Source(), kRecords);
  const TFd other(FDir / "other.csv", O_WRONLY | O_CREAT | O_TRUNC);
  FJob.SetSourceDescriptor(-1);
  FJob.SetOutputDescriptor(other.Get());
  std::string text;
  EXPECT_TRUE(Run(text)) << text;
  EXPECT_EQ(ReadFile(FDir / "other.csv"), "1\r\n2\r\n");
}

// A regular file read through a descriptor that is truncated or rewritten during the run
// fails it, and the old output stays; before, the run succeeded with what it had read.
// With no name to look at, a file whose name is removed meanwhile still holds the data
// read, and the run succeeds. The change is made between discovery and the rows.
TEST_F(TSourceIdentityTest, DescriptorSourceChangedDuringTheRunFails) {
  const std::string records = test::GenerateRecords(2000);
  std::string ids;  // the output of the first column, "id"
  for (int i = 0; i < 2000; ++i) ids += std::to_string(i) + "\r\n";
  const struct {
    const char* name;
    std::function<void(const fs::path&)> change;
    bool fails;
  } cases[] = {
      {"Truncated", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) / 2); }, true},
      {"Appended",
       [](const fs::path& p) {
         const TFd fd(p, O_WRONLY | O_APPEND);
         ASSERT_EQ(::write(fd.Get(), "{\"id\":9}\n", 9), 9);
       },
       true},
      {"RewrittenInPlace", test::RewriteInPlace, true},
      {"NameRemoved", [](const fs::path& p) { fs::remove(p); }, false},
      {"Unchanged", [](const fs::path&) {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Source(), records);
    WriteFile(Output(), "old\n");
    const TFd input(Source(), O_RDONLY);
    FJob.SetSourceDescriptor(input.Get());
    FJob.ReadOptions().discoverLines = 10;
    FJob.SetSelectColumnsHook([&](const TColumnDiscovery&, TNDJColumnList& selection, std::string&) {
      selection.AddColumn(0, true);
      c.change(Source());
      return true;
    });
    std::string text;
    const bool ok = Run(text);
    EXPECT_EQ(ok, !c.fails) << text;
    if (c.fails) {
      EXPECT_EQ(text, "The source file changed during the conversion: \"standard input\".");
      EXPECT_EQ(ReadFile(Output()), "old\n");
    } else {
      EXPECT_EQ(text, "2000 rows converted.");
      EXPECT_EQ(ReadFile(Output()), ids);
    }
    EXPECT_EQ(FilesIn(FTmp), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace dunmarrow
