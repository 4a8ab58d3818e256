#include "engine/OutputFile.h"
#include "support/Files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace dunmarrow {
namespace {

namespace fs = std::filesystem;
using test::FilesIn;

// Makes the temporary files named ones while it lives, as on a file system without
// unnamed files.
struct TNamedTempFiles {
  TNamedTempFiles() { TOutputFile::SetUnnamedTempFiles(false); }
  ~TNamedTempFiles() { TOutputFile::SetUnnamedTempFiles(true); }
};

// Makes the output's folder refuse new files with `err` while it lives, as a folder the
// user may not write into (root may write anywhere, so tests cannot rely on modes).
struct TBesideOutputFails {
  explicit TBesideOutputFails(int err = EACCES) { TOutputFile::SetBesideOutputError(err); }
  ~TBesideOutputFails() { TOutputFile::SetBesideOutputError(0); }
};

// Lowers the file-size limit of this process while it lives: a write past `bytes` fails
// with EFBIG (SIGXFSZ ignored), as on a full disk.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t bytes) {
    FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &FOld), 0);
    rlimit limited = FOld;
    limited.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  }
  ~TFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &FOld);
    std::signal(SIGXFSZ, FOldHandler);
  }
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

 private:
  rlimit FOld{};
  void (*FOldHandler)(int) = SIG_DFL;
};

// Makes `folder` the working folder while it lives.
class TWorkingFolder {
 public:
  explicit TWorkingFolder(const fs::path& folder) : FOld(fs::current_path()) { fs::current_path(folder); }
  ~TWorkingFolder() { fs::current_path(FOld); }
  TWorkingFolder(const TWorkingFolder&) = delete;
  TWorkingFolder& operator=(const TWorkingFolder&) = delete;

 private:
  fs::path FOld;
};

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
  static mode_t DescriptorMode(int fd) {
    struct stat st {};
    EXPECT_EQ(::fstat(fd, &st), 0);
    return st.st_mode & 07777;
  }
  static mode_t Mode(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  // A new folder in /dev/shm when that is another file system than the test's folder,
  // else empty. The test removes it.
  std::string FolderOnAnotherFileSystem() const {
    std::string folder = "/dev/shm/dunmarrow_output_XXXXXX";
    struct stat shm {
    }, here{};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(FDir.c_str(), &here) != 0 || shm.st_dev == here.st_dev ||
        ::mkdtemp(folder.data()) == nullptr)
      return {};
    return folder;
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
  EXPECT_EQ(DescriptorMode(file.Descriptor()), 0600u);  // owner-only while it is written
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
    // The cause is named too.
    EXPECT_EQ(error,
              "Unable to rename \"" + file.TempFileName() + "\" to \"" + unreachable + "\". " + std::strerror(ENOENT));
  }
  {
    TNamedTempFiles named;  // only a named file can go missing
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
  TBesideOutputFails besideFails;  // the output's folder takes no new file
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
    EXPECT_EQ(std::string(e.what()), "CreateDirectory failed. " + std::string(std::strerror(EPERM)) + ": \"" +
                                         privateFolder.string() + "\" can be written by other users");
  }
  try {
    TOutputFile file(Output(), Custom());
    ADD_FAILURE() << "a missing folder was used";
  } catch (const std::runtime_error& e) {
    // The cause and the folder.
    EXPECT_EQ(std::string(e.what()),
              "GetTempFileName failed. " + std::string(std::strerror(ENOENT)) + ": \"" + Custom() + "\"");
  }
}

// Both kinds of temporary file: an unnamed one shows nowhere until the commit links it
// into place, a named one carries the process id; neither is left behind.
TEST_F(TOutputFileTest, UnnamedAndNamedTemporaryFiles) {
  fs::create_directory(Custom());
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    std::optional<TNamedTempFiles> namedFiles;
    if (named) namedFiles.emplace();
    Put(Output(), "old");
    TOutputFile file(Output(), Custom());
    const std::string name = fs::path(file.TempFileName()).filename().string();
    EXPECT_EQ(name.rfind("dunmarrow-" + std::to_string(::getpid()) + "-", 0), 0u) << name;
    EXPECT_EQ(fs::exists(file.TempFileName()), named);
    EXPECT_EQ(file.Unnamed(), !named);
    EXPECT_EQ(FilesIn(Custom()).size(), named ? 1u : 0u);
    Write(file, "new");
    std::string error;
    ASSERT_TRUE(file.Commit(error)) << error;
    EXPECT_EQ(Read(Output()), "new");
    EXPECT_TRUE(fs::is_empty(Custom()));
  }
}

// Named leftovers of runs whose process is gone are removed from the private folder by
// the next run; those of live processes, other names and other kinds of entry stay.
TEST_F(TOutputFileTest, StaleTemporaryFilesOfDeadProcessesAreRemoved) {
  const fs::path privateFolder = FDir / "tmp" / "Brackwater";
  ASSERT_TRUE(fs::create_directory(privateFolder));
  ASSERT_EQ(::chmod(privateFolder.c_str(), 0700), 0);
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  const std::string deadName = "dunmarrow-" + std::to_string(dead) + "-aB3xYz.tmp";
  const std::string liveName = "dunmarrow-" + std::to_string(::getppid()) + "-aB3xYz.tmp";
  Put(privateFolder / deadName, std::string(4096, 'x'));
  Put(privateFolder / liveName, "x");
  Put(privateFolder / "notes.txt", "x");
  fs::create_directory(privateFolder / ("dunmarrow-" + std::to_string(dead) + "-folder.tmp"));
  { TOutputFile file(Output(), ""); }
  std::vector<std::string> kept = {"dunmarrow-" + std::to_string(dead) + "-folder.tmp", liveName, "notes.txt"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(FilesIn(privateFolder), kept);
}

// The private folder is used through one descriptor: a link in its place is refused,
// and a "Brackwater" of another user gives way to this user's own "Brackwater-<uid>".
TEST_F(TOutputFileTest, PrivateFolderOfAnotherUserOrALink) {
  const fs::path privateFolder = FDir / "tmp" / "Brackwater";
  TBesideOutputFails besideFails;  // the output's folder takes no new file
  const fs::path elsewhere = FDir / "elsewhere";
  fs::create_directory(elsewhere);
  fs::create_directory_symlink(elsewhere, privateFolder);
  try {
    TOutputFile file(Output(), "");
    ADD_FAILURE() << "a link was followed to " << file.TempFileName();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "CreateDirectory failed. " + std::string(std::strerror(ELOOP)) + ": \"" +
                                         privateFolder.string() + "\" is a symbolic link");
  }
  EXPECT_TRUE(fs::is_empty(elsewhere));
  fs::remove(privateFolder);

  if (::geteuid() != 0) GTEST_SKIP() << "another user's folder needs root to make";
  fs::create_directory(privateFolder);
  ASSERT_EQ(::chown(privateFolder.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(privateFolder.c_str(), 0700), 0);
  TOutputFile file(Output(), "");
  const fs::path own = FDir / "tmp" / ("Brackwater-" + std::to_string(::geteuid()));
  EXPECT_EQ(fs::path(file.TempFileName()).parent_path(), own);
  EXPECT_EQ(Mode(own), 0700u);
  Write(file, "x");
  std::string error;
  EXPECT_TRUE(file.Commit(error)) << error;
  EXPECT_EQ(Read(Output()), "x");
}

// Every refusal of the private folder names the folder, the system's cause and why: a
// plain file in its place, and both this user's folders owned by another user.
TEST_F(TOutputFileTest, RefusedPrivateFolderGivesTheCause) {
  const fs::path privateFolder = FDir / "tmp" / "Brackwater";
  const fs::path own = FDir / "tmp" / ("Brackwater-" + std::to_string(::geteuid()));
  const struct {
    const char* name;
    bool needsRoot;
    void (*prepare)(const fs::path& privateFolder, const fs::path& own);
    fs::path refused;
    int err;
    const char* why;
  } cases[] = {
      {"a plain file", false, [](const fs::path& folder, const fs::path&) { Put(folder, "x"); }, privateFolder, ENOTDIR,
       " exists and is not a directory"},
      {"both of another user", true,
       [](const fs::path& first, const fs::path& second) {
         for (const fs::path& f : {first, second}) {
           fs::create_directory(f);
           ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
           ASSERT_EQ(::chmod(f.c_str(), 0700), 0);
         }
       },
       own, EPERM, " belongs to another user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) continue;  // only root can give a folder away
    fs::remove_all(privateFolder);
    fs::remove_all(own);
    c.prepare(privateFolder, own);
    // Not needed while the output's folder takes the temporary file: left as it is.
    {
      TOutputFile file(Output(), "");
      EXPECT_TRUE(file.BesideOutput());
    }
    TBesideOutputFails besideFails;
    try {
      TOutputFile file(Output(), "");
      ADD_FAILURE() << "the folder was used: " << file.TempFileName();
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "CreateDirectory failed. " + std::string(std::strerror(c.err)) + ": \"" +
                                           c.refused.string() + "\"" + c.why);
    }
  }
}

// A symbolic link to a file that does not exist yet: the file is created where the link
// leads, relative to the link's own folder and through a chain of links, and the link
// stays a link. A loop of links is refused, naming the output.
TEST_F(TOutputFileTest, DanglingLinkCreatesTheFileItLeadsTo) {
  fs::create_directory(Custom());
  fs::create_directories(FDir / "links");
  fs::create_directories(FDir / "data");
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link (in FDir) -> target
    std::string created;                                     // in FDir
  } cases[] = {
      {"same folder", {{"out.csv", "new.csv"}}, "new.csv"},
      {"absolute", {{"out.csv", (FDir / "data" / "abs.csv").string()}}, "data/abs.csv"},
      {"relative to the link's folder", {{"links/out.csv", "../data/rel.csv"}}, "data/rel.csv"},
      {"chain", {{"out.csv", "links/mid"}, {"links/mid", "../data/end.csv"}}, "data/end.csv"},
  };
  {
    // Elsewhere, so that a target taken relative to the working folder would miss.
    fs::create_directories(FDir / "elsewhere" / "deeper");
    TWorkingFolder elsewhere(FDir / "elsewhere" / "deeper");
    for (const bool named : {false, true}) {
      std::optional<TNamedTempFiles> namedFiles;
      if (named) namedFiles.emplace();
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (named ? ", named" : ", unnamed"));
        for (const auto& [link, target] : c.links) fs::create_symlink(target, FDir / link);
        const fs::path output = FDir / c.links.front().first;
        {
          TOutputFile file(output.string(), Custom());
          Write(file, "new");
          std::string error;
          ASSERT_TRUE(file.Commit(error)) << error;
        }
        EXPECT_EQ(Read(FDir / c.created), "new");
        for (const auto& [link, target] : c.links) {
          EXPECT_TRUE(fs::is_symlink(FDir / link)) << link;
          EXPECT_EQ(fs::read_symlink(FDir / link).string(), target);
          fs::remove(FDir / link);
        }
        fs::remove(FDir / c.created);
        EXPECT_TRUE(fs::is_empty(Custom()));
      }
    }
  }

  fs::create_symlink("loop.csv", Output());
  fs::create_symlink("out.csv", FDir / "loop.csv");
  try {
    TOutputFile file(Output(), Custom());
    ADD_FAILURE() << "a loop of links was followed";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + Output() + "\". " + std::strerror(ELOOP));
  }
  EXPECT_TRUE(fs::is_symlink(Output()));
  EXPECT_TRUE(fs::is_empty(Custom()));
}

// The replaced output keeps its permission bits, but never set-user-ID, set-group-ID or
// sticky.
TEST_F(TOutputFileTest, ReplacedOutputDropsSpecialModeBits) {
  fs::create_directory(Custom());
  const struct {
    mode_t before;
    mode_t after;
  } cases[] = {{04755, 0755}, {02750, 0750}, {01644, 0644}, {07777, 0777}, {0640, 0640}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    Put(Output(), "old");
    ASSERT_EQ(::chmod(Output().c_str(), c.before), 0);
    ASSERT_EQ(Mode(Output()), c.before);
    TOutputFile file(Output(), Custom());
    Write(file, "new");
    std::string error;
    ASSERT_TRUE(file.Commit(error)) << error;
    EXPECT_EQ(Mode(Output()), c.after);
  }
}

// A FIFO (like a device) is written directly: no temporary file, no rename, and it is
// still a FIFO afterwards. A folder is refused, naming it.
TEST_F(TOutputFileTest, FifoIsWrittenDirectlyAndAFolderRefused) {
  const fs::path fifo = FDir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  {
    TOutputFile file(fifo.string(), "");
    EXPECT_TRUE(file.Direct());
    EXPECT_EQ(file.TempFileName(), fifo.string());
    Write(file, "a,b\n");
    std::string error;
    EXPECT_TRUE(file.Commit(error)) << error;
  }
  char buf[16] = {};
  EXPECT_EQ(::read(reader, buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf), "a,b\n");
  ::close(reader);
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_FALSE(fs::exists(FDir / "tmp" / "Brackwater"));  // no temporary file was needed
  EXPECT_TRUE(IsDirectOutput(fifo.string()));
  EXPECT_FALSE(IsDirectOutput(Output()));

  fs::create_directory(FDir / "folder");
  try {
    TOutputFile file((FDir / "folder").string(), "");
    ADD_FAILURE() << "a folder was taken as the output";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot create file \"" + (FDir / "folder").string() + "\". " + std::strerror(EISDIR));
  }
}

// A FIFO output with no reader yet is waited for, and a stop ends the wait at once
// instead of leaving the run stuck in it.
TEST_F(TOutputFileTest, FifoWithoutReaderIsWaitedForUntilAStop) {
  const fs::path fifo = FDir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
  });
  EXPECT_THROW(TOutputFile(fifo.string(), "", &stop), EOutputStopped);
  stopper.join();

  // A reader that comes later is found.
  stop = false;
  int reader = -1;
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  });
  {
    TOutputFile file(fifo.string(), "", &stop);
    late.join();
    ASSERT_GE(reader, 0);
    Write(file, "x\n");
  }
  char buf[8] = {};
  EXPECT_EQ(::read(reader, buf, sizeof buf), 2);
  ::close(reader);
}

// The output that is the source itself, by any name or link, is refused before anything
// is read; so are an empty name and a folder.
TEST_F(TOutputFileTest, CheckOutputFileRefusesTheSourceItself) {
  const fs::path source = FDir / "source.json";
  Put(source, "{\"a\":1}\n");
  fs::create_symlink(source, FDir / "link.json");
  fs::create_hard_link(source, FDir / "hard.json");
  fs::create_directory(FDir / "folder");
  Put(Output(), "old");
  const std::string cwd = fs::current_path().string();
  fs::current_path(FDir);
  const struct {
    const char* name;
    std::string output;
    TOutputProblem problem;
  } cases[] = {
      {"same name", source.string(), TOutputProblem::opIsSource},
      {"dot slash", "./source.json", TOutputProblem::opIsSource},
      {"relative", "source.json", TOutputProblem::opIsSource},
      {"symbolic link", (FDir / "link.json").string(), TOutputProblem::opIsSource},
      {"hard link", "hard.json", TOutputProblem::opIsSource},
      {"another file", Output(), TOutputProblem::opNone},
      {"missing file", "absent.csv", TOutputProblem::opNone},
      {"folder", "folder", TOutputProblem::opIsFolder},
      {"empty name", "", TOutputProblem::opEmptyName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error = "stale";
    EXPECT_EQ(CheckOutputFile(source.string(), c.output, error), c.problem);
    if (c.problem == TOutputProblem::opIsSource) {
      EXPECT_EQ(error, "The output file \"" + c.output + "\" is the source file \"" + source.string() +
                           "\"; writing it would destroy the source");
    } else if (c.problem == TOutputProblem::opNone) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_NE(error, "");
    }
  }
  // An open source (standard input) is compared by its descriptor.
  const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  std::string error;
  EXPECT_EQ(CheckOutputFile("", "link.json", error, fd), TOutputProblem::opIsSource);
  EXPECT_EQ(error,
            "The output file \"link.json\" is the source file \"standard input\"; writing it would "
            "destroy the source");
  ::close(fd);
  fs::current_path(cwd);
  EXPECT_EQ(Read(source), "{\"a\":1}\n");
}

// Paths are never cut: a temporary folder far longer than 259 characters holds the file.
TEST_F(TOutputFileTest, LongTemporaryFolderIsUsedWhole) {
  fs::path folder = FDir;
  while (folder.string().size() < 400) folder /= std::string(60, 'd');
  fs::create_directories(folder);
  TNamedTempFiles named;
  TOutputFile file(Output(), folder.string());
  EXPECT_EQ(fs::path(file.TempFileName()).parent_path(), folder);
  EXPECT_TRUE(fs::exists(file.TempFileName()));
  Write(file, "x");
  std::string error;
  EXPECT_TRUE(file.Commit(error)) << error;
  EXPECT_EQ(Read(Output()), "x");
  EXPECT_TRUE(fs::is_empty(folder));

  // A folder name the system refuses gives the system's error.
  const std::string tooLong = FDir.string() + "/" + std::string(300, 'n');
  try {
    TOutputFile refused(Output(), tooLong);
    ADD_FAILURE() << "a refused folder was used";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "GetTempFileName failed. " + std::string(std::strerror(ENAMETOOLONG)) + ": \"" + tooLong + "\"");
  }
}

// A temporary folder on another file system: the output is replaced all the same, and
// nothing is left beside it or in the folder. A copy there that fails (a file-size limit
// stands for a full disk) says so with the cause, not that a rename failed, and keeps the
// old output.
TEST_F(TOutputFileTest, CommitAcrossFileSystems) {
  const std::string shm = FolderOnAnotherFileSystem();
  if (shm.empty()) GTEST_SKIP() << "no second file system";
  for (const bool named : {false, true}) {
    for (const bool copyFails : {false, true}) {
      SCOPED_TRACE(std::string(named ? "named" : "unnamed") + (copyFails ? ", the copy fails" : ""));
      std::optional<TNamedTempFiles> namedFiles;
      if (named) namedFiles.emplace();
      Put(Output(), "old");
      ASSERT_EQ(::chmod(Output().c_str(), 0604), 0);
      TOutputFile file(Output(), shm);
      Write(file, std::string(3 << 20, 'z'));
      std::string error;
      if (copyFails) {
        {
          TFileSizeLimit limit(64 * 1024);
          EXPECT_FALSE(file.Commit(error));
        }
        EXPECT_EQ(error, "Unable to copy the temporary file to \"" + Output() + "\": " + std::strerror(EFBIG));
        file.Abandon();
        EXPECT_EQ(Read(Output()), "old");
      } else {
        EXPECT_TRUE(file.Commit(error)) << error;
        EXPECT_EQ(Read(Output()), std::string(3 << 20, 'z'));
      }
      EXPECT_EQ(Mode(Output()), 0604u);
      EXPECT_EQ(FilesIn(FDir), (std::vector<std::string>{"out.csv", "tmp"}));
      EXPECT_TRUE(fs::is_empty(shm));
    }
  }
  fs::remove_all(shm);
}

// The process id of a process that has ended.
pid_t DeadProcess() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  EXPECT_GT(pid, 0);
  EXPECT_EQ(::waitpid(pid, nullptr, 0), pid);
  return pid;
}

// Where the open descriptor `fd` leads, as the system shows it.
std::string DescriptorPath(int fd) {
  std::error_code ec;
  return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

// Without a chosen folder the temporary file is made in the output's folder (TMPDIR does
// not move it): unnamed, it shows nowhere; named, it is hidden, owner-only and carries the
// process id. The commit renames the very file written over the output; an abandoned
// run leaves the folder as it was.
TEST_F(TOutputFileTest, TemporaryFileIsBesideTheOutput) {
  for (const bool named : {false, true}) {
    for (const bool commit : {true, false}) {
      SCOPED_TRACE(std::string(named ? "named" : "unnamed") + (commit ? ", committed" : ", abandoned"));
      std::optional<TNamedTempFiles> namedFiles;
      if (named) namedFiles.emplace();
      Put(Output(), "old");
      TOutputFile file(Output(), "");
      EXPECT_TRUE(file.BesideOutput());
      EXPECT_EQ(file.Unnamed(), !named);
      const fs::path temp = file.TempFileName();
      EXPECT_EQ(temp.parent_path(), FDir);
      const std::string name = temp.filename().string();
      EXPECT_EQ(name.rfind(".out.csv.dunmarrow-" + std::to_string(::getpid()) + "-", 0), 0u) << name;
      EXPECT_EQ(DescriptorPath(file.Descriptor()).rfind((FDir / "").string(), 0), 0u)
          << DescriptorPath(file.Descriptor());
      EXPECT_EQ(DescriptorMode(file.Descriptor()), 0600u);
      std::vector<std::string> inFolder = {"out.csv", "tmp"};
      if (named) inFolder.insert(inFolder.begin(), name);
      EXPECT_EQ(FilesIn(FDir), inFolder);
      struct stat written {};
      ASSERT_EQ(::fstat(file.Descriptor(), &written), 0);
      Write(file, "new");
      if (commit) {
        std::string error;
        ASSERT_TRUE(file.Commit(error)) << error;
        EXPECT_EQ(Read(Output()), "new");
        struct stat out {};
        ASSERT_EQ(::stat(Output().c_str(), &out), 0);
        EXPECT_EQ(out.st_ino, written.st_ino);  // renamed, not copied
      } else {
        file.Abandon();
        EXPECT_EQ(Read(Output()), "old");
      }
      EXPECT_EQ(FilesIn(FDir), (std::vector<std::string>{"out.csv", "tmp"}));
      EXPECT_TRUE(fs::is_empty(FDir / "tmp"));  // no private folder was needed
    }
  }
}

// The temporary folder holds the file when the user chose it, and when the output's
// folder refuses a new file (no right to write there, a read-only file system): nothing
// is made beside the output then, and the commit still replaces it.
TEST_F(TOutputFileTest, TemporaryFolderWhenChosenOrWhenTheOutputFolderRefuses) {
  fs::create_directory(Custom());
  const fs::path privateFolder = FDir / "tmp" / "Brackwater";
  const struct {
    const char* name;
    bool chosen;
    int refusal;  // of a new file in the output's folder
  } cases[] = {
      {"chosen folder", true, 0},
      {"not allowed", false, EACCES},
      {"not permitted", false, EPERM},
      {"read-only", false, EROFS},
  };
  for (const bool named : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (named ? ", named" : ", unnamed"));
      std::optional<TNamedTempFiles> namedFiles;
      if (named) namedFiles.emplace();
      std::optional<TBesideOutputFails> refused;
      if (c.refusal != 0) refused.emplace(c.refusal);
      Put(Output(), "old");
      TOutputFile file(Output(), c.chosen ? Custom() : "");
      EXPECT_FALSE(file.BesideOutput());
      EXPECT_EQ(fs::path(file.TempFileName()).parent_path(), c.chosen ? fs::path(Custom()) : privateFolder);
      EXPECT_EQ(FilesIn(FDir), (std::vector<std::string>{"custom", "out.csv", "tmp"}));
      Write(file, "new");
      std::string error;
      ASSERT_TRUE(file.Commit(error)) << error;
      EXPECT_EQ(Read(Output()), "new");
      EXPECT_TRUE(fs::is_empty(Custom()));
      if (fs::exists(privateFolder)) {
        EXPECT_TRUE(fs::is_empty(privateFolder));
      }
    }
  }
}

// An output reached through a symbolic link: the temporary file goes beside the file the
// link leads to (or will lead to), and the link stays.
TEST_F(TOutputFileTest, LinkedOutputGetsItsTemporaryFileBesideTheTarget) {
  fs::create_directories(FDir / "links");
  fs::create_directories(FDir / "data");
  Put(FDir / "data" / "real.csv", "old");
  fs::create_symlink("../data/real.csv", FDir / "links" / "out.csv");
  fs::create_symlink("../data/new.csv", FDir / "links" / "new.csv");
  for (const bool named : {false, true}) {
    for (const char* link : {"out.csv", "new.csv"}) {
      SCOPED_TRACE(std::string(link) + (named ? ", named" : ", unnamed"));
      std::optional<TNamedTempFiles> namedFiles;
      if (named) namedFiles.emplace();
      TOutputFile file((FDir / "links" / link).string(), "");
      EXPECT_TRUE(file.BesideOutput());
      EXPECT_EQ(fs::canonical(fs::path(file.TempFileName()).parent_path()), fs::canonical(FDir / "data"));
      EXPECT_EQ(FilesIn(FDir / "links"), (std::vector<std::string>{"new.csv", "out.csv"}));
      Write(file, link);
      std::string error;
      ASSERT_TRUE(file.Commit(error)) << error;
      EXPECT_EQ(Read(FDir / "data" / (std::string(link) == "out.csv" ? "real.csv" : "new.csv")), link);
      EXPECT_TRUE(fs::is_symlink(FDir / "links" / link));
    }
    fs::remove(FDir / "data" / "new.csv");
    EXPECT_EQ(FilesIn(FDir / "data"), std::vector<std::string>{"real.csv"});
  }
}

// An output on another file system than the temporary folder: the data is written on the
// output's file system and renamed into place, never copied there at the end.
TEST_F(TOutputFileTest, OutputOnAnotherFileSystemIsNotCopied) {
  const std::string shm = FolderOnAnotherFileSystem();
  if (shm.empty()) GTEST_SKIP() << "no second file system";
  const std::string output = shm + "/out.csv";
  for (const bool named : {false, true}) {
    SCOPED_TRACE(named ? "named" : "unnamed");
    std::optional<TNamedTempFiles> namedFiles;
    if (named) namedFiles.emplace();
    Put(output, "old");
    TOutputFile file(output, "");
    struct stat written {};
    ASSERT_EQ(::fstat(file.Descriptor(), &written), 0);
    struct stat there {};
    ASSERT_EQ(::stat(shm.c_str(), &there), 0);
    EXPECT_EQ(written.st_dev, there.st_dev);
    Write(file, std::string(1 << 20, 'z'));
    std::string error;
    ASSERT_TRUE(file.Commit(error)) << error;
    struct stat out {};
    ASSERT_EQ(::stat(output.c_str(), &out), 0);
    EXPECT_EQ(out.st_ino, written.st_ino);
    EXPECT_EQ(out.st_size, 1 << 20);
    EXPECT_EQ(FilesIn(shm), std::vector<std::string>{"out.csv"});
  }
  EXPECT_TRUE(fs::is_empty(FDir / "tmp"));
  fs::remove_all(shm);
}

// Hidden leftovers beside the output of runs whose process is gone are removed by the
// next run into that folder; those of live processes, those still locked by a run (a
// process id seen from elsewhere says nothing), other names and other kinds stay.
TEST_F(TOutputFileTest, StaleHiddenLeftoversBesideTheOutputAreRemoved) {
  const std::string dead = std::to_string(DeadProcess());
  const std::string live = std::to_string(::getppid());
  const std::vector<std::string> removed = {".out.csv.dunmarrow-" + dead + "-aB3xYz.tmp",
                                            ".other.csv.dunmarrow-" + dead + "-Qx7pLm.tmp"};
  std::vector<std::string> kept = {".out.csv.dunmarrow-" + live + "-aB3xYz.tmp",
                                   ".locked.csv.dunmarrow-" + dead + "-aB3xYz.tmp",
                                   "out.csv.dunmarrow-" + dead + "-aB3xYz.tmp",
                                   "dunmarrow-" + dead + "-aB3xYz.tmp",
                                   ".folder.dunmarrow-" + dead + "-aB3xYz.tmp",
                                   "notes.txt",
                                   "out.csv",
                                   "tmp"};
  for (const std::string& name : removed) Put(FDir / name, "partial");
  for (const std::string& name : kept) {
    if (name == "tmp") continue;
    if (name.rfind(".folder", 0) == 0) {
      fs::create_directory(FDir / name);
    } else {
      Put(FDir / name, "x");
    }
  }
  const int locked = ::open((FDir / kept[1]).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(locked, 0);
  ASSERT_EQ(::flock(locked, LOCK_EX), 0);
  {
    TOutputFile file(Output(), "");
    EXPECT_TRUE(file.BesideOutput());
  }
  ::close(locked);
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(FilesIn(FDir), kept);
}

// An output name near the longest a name may be: the hidden temporary name is shortened
// to fit, never inside a character.
TEST_F(TOutputFileTest, LongOutputNameGivesAShortenedHiddenName) {
  std::string leaf;
  while (leaf.size() < 246) leaf += "\xC3\xA9";  // é
  leaf += ".csv";
  const fs::path output = FDir / leaf;
  TNamedTempFiles named;
  TOutputFile file(output.string(), "");
  EXPECT_TRUE(file.BesideOutput());
  const std::string name = fs::path(file.TempFileName()).filename().string();
  EXPECT_LE(name.size(), static_cast<std::size_t>(NAME_MAX));
  const std::string tail = ".dunmarrow-" + std::to_string(::getpid()) + "-";
  const auto at = name.rfind(tail);
  ASSERT_NE(at, std::string::npos) << name;
  const std::string stem = name.substr(1, at - 1);
  EXPECT_EQ(leaf.rfind(stem, 0), 0u);
  EXPECT_EQ(stem.size() % 2, 0u) << "cut inside a character";
  Write(file, "x");
  std::string error;
  ASSERT_TRUE(file.Commit(error)) << error;
  EXPECT_EQ(Read(output), "x");
  EXPECT_EQ(FilesIn(FDir), (std::vector<std::string>{"tmp", leaf}));
}

// What the page cache holds of a stretch of an open file (Linux 6.5 on).
struct TCacheStat {
  std::uint64_t cached = 0, dirty = 0, writeback = 0, evicted = 0, recentlyEvicted = 0;
};
std::optional<TCacheStat> CacheStat(int fd, std::uint64_t offset, std::uint64_t length) {
#ifndef SYS_cachestat
  constexpr long SYS_cachestat = 451;
#endif
  struct {
    std::uint64_t offset, length;
  } range{offset, length};
  TCacheStat stat;
  if (::syscall(SYS_cachestat, fd, &range, &stat, 0) != 0) return std::nullopt;
  return stat;
}

// Each stretch written is handed to the disk as the run goes, so the final sync finds
// little left to write: the written stretch holds no dirty page any more, where without
// being told it still would.
TEST_F(TOutputFileTest, WrittenStretchesGoToDiskWhileWriting) {
  struct statfs fsInfo {};
  ASSERT_EQ(::statfs(FDir.c_str(), &fsInfo), 0);
  if (fsInfo.f_type == 0x01021994) GTEST_SKIP() << "tmpfs has no disk to write to";
  const std::string piece(1 << 20, 'w');
  const std::size_t pieces = TOutputFile::kWriteBackStretch / piece.size() + 1;
  for (const bool told : {false, true}) {
    SCOPED_TRACE(told ? "told" : "not told");
    TOutputFile file(Output(), "");
    for (std::size_t i = 0; i < pieces; ++i) {
      Write(file, piece);
      if (told) file.Wrote(piece.size());
    }
    const auto cache = CacheStat(file.Descriptor(), 0, TOutputFile::kWriteBackStretch);
    if (!cache) GTEST_SKIP() << "the system cannot tell the dirty pages of a file";
    if (!told) {
      if (cache->dirty == 0) GTEST_SKIP() << "the system wrote the pages on its own";
      continue;
    }
    EXPECT_EQ(cache->dirty, 0u);
    std::string error;
    ASSERT_TRUE(file.Commit(error)) << error;
    EXPECT_EQ(fs::file_size(Output()), pieces * piece.size());
  }
}

}  // namespace
}  // namespace dunmarrow
