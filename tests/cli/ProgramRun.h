// Runs the real program (named by DUNMARROW_EXE) for the command-line tests: starts it
// with given arguments, environment, folder and standard streams, and collects its
// standard output, standard error and how it ended (exit status or signal).
//
// A fixture derives from TProgramTest, which skips the test when DUNMARROW_EXE is unset and
// gives every test a fresh folder, removed in TearDown. Every Start() must be matched by
// one Finish(), which closes the child's pipes and waits for it. TIsolatedProgramTest adds
// the layout of the tests that must not touch the user's settings or temporary folders.
//
//   TChild child = Start({"convert", "-", "-"}, TStartOptions::PipedInput());
//   ::kill(child.pid, SIGINT);
//   const TRunResult r = Finish(child, "{\"a\":1}\n");
#ifndef DUNMARROW_TESTS_CLI_PROGRAMRUN_H_
#define DUNMARROW_TESTS_CLI_PROGRAMRUN_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/Files.h"

extern char** environ;

namespace dunmarrow {

using test::FilesIn;
using test::ReadFile;
using test::WriteFile;

// Reads `fd` to its end (or its first error).
inline std::string ReadAllFrom(int fd) {
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

// Closes `fd` unless it is -1, and sets it to -1.
inline void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct TRunResult {
  int exitCode = -1;  // -1 when ended by a signal
  int signal = 0;     // the signal that ended it, or 0
  std::string out;
  std::string err;
};

// A started program. The descriptors are the parent's ends of its pipes (-1 where there is
// none); a test may read or write them, or close them with CloseFd, before Finish().
struct TChild {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
  int err = -1;
  std::filesystem::path outFile;  // read back by Finish() when output went to files
  std::filesystem::path errFile;
};

// How the standard streams are wired. By default standard input is /dev/null and standard
// output and error are pipes that Finish() reads.
struct TStartOptions {
  static TStartOptions PipedInput() { return TStartOptions().PipeInput(); }
  // Standard input is a pipe: TChild::in, fed and closed by Finish().
  TStartOptions& PipeInput() { return pipeInput = true, *this; }
  // Standard input reads the file at `path`.
  TStartOptions& InputFrom(std::string path) { return inputPath = std::move(path), *this; }
  // Standard output goes to `path` (created or emptied) and is not collected. `flags`
  // open it otherwise: O_WRONLY | O_APPEND for `>> path`, O_RDWR for `1<> path`.
  TStartOptions& StdoutTo(std::string path, int flags = O_WRONLY | O_CREAT | O_TRUNC) {
    stdoutFlags = flags;
    return stdoutPath = std::move(path), *this;
  }
  // Standard output and error go to the regular files "stdout" and "stderr" in `folder`,
  // as when a user redirects them, and Finish() reads them back.
  TStartOptions& CaptureInFiles(std::filesystem::path folder) { return captureFolder = std::move(folder), *this; }
  // Starts with SIGPIPE ignored, as some callers do.
  TStartOptions& IgnorePipeSignal(bool v) { return ignorePipeSignal = v, *this; }

  bool pipeInput = false;
  std::string inputPath = "/dev/null";
  std::string stdoutPath;
  int stdoutFlags = O_WRONLY | O_CREAT | O_TRUNC;
  std::filesystem::path captureFolder;
  bool ignorePipeSignal = false;
};

class TProgramTest : public ::testing::Test {
 protected:
  // `folderTag` names the test's folder in the temporary folder: dunmarrow_<tag>_XXXXXX.
  explicit TProgramTest(std::string folderTag = "cli") : FFolderTag(std::move(folderTag)) {}

  void SetUp() override {
    const char* exe = std::getenv("DUNMARROW_EXE");
    if (exe == nullptr || *exe == '\0') GTEST_SKIP() << "DUNMARROW_EXE is not set";
    FExe = exe;
    std::string dir = (std::filesystem::temp_directory_path() / ("dunmarrow_" + FFolderTag + "_XXXXXX")).string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    FDir = dir;
    FWorkDir = FDir;
  }

  void TearDown() override {
    std::error_code ec;
    if (!FDir.empty()) std::filesystem::remove_all(FDir, ec);
  }

  // Starts `dunmarrow ARGS...` in FWorkDir with the environment FEnv gives. SIGPIPE,
  // SIGINT and SIGTERM start with their default action (SIGPIPE as `options` says).
  TChild Start(const std::vector<std::string>& args, const TStartOptions& options = {}) {
    TChild child;
    int childIn = -1, childOut = -1, childErr = -1;
    const auto makePipe = [](int& readEnd, int& writeEnd) {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) return false;
      readEnd = fds[0];
      writeEnd = fds[1];
      return true;
    };
    const auto create = [](const std::filesystem::path& path, int& fd, int flags = O_WRONLY | O_CREAT | O_TRUNC) {
      fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
      return fd >= 0;
    };
    const bool toFiles = !options.captureFolder.empty();
    if (toFiles && options.stdoutPath.empty()) child.outFile = options.captureFolder / "stdout";
    if (toFiles) child.errFile = options.captureFolder / "stderr";
    bool ready = options.pipeInput ? makePipe(childIn, child.in)
                                   : (childIn = ::open(options.inputPath.c_str(), O_RDONLY | O_CLOEXEC)) >= 0;
    if (ready) {
      if (!options.stdoutPath.empty())
        ready = create(options.stdoutPath, childOut, options.stdoutFlags);
      else
        ready = toFiles ? create(child.outFile, childOut) : makePipe(child.out, childOut);
    }
    if (ready) ready = toFiles ? create(child.errFile, childErr) : makePipe(child.err, childErr);
    if (!ready) {
      ADD_FAILURE() << "cannot set up the standard streams: " << std::strerror(errno);
      for (int* fd : {&childIn, &childOut, &childErr, &child.in, &child.out, &child.err}) CloseFd(*fd);
      return {};
    }

    // Everything the child needs is built before fork(): between fork and exec only
    // async-signal-safe calls are made.
    std::vector<std::string> words = {FExe};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = Environment();
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::dup2(childIn, STDIN_FILENO) < 0 || ::dup2(childOut, STDOUT_FILENO) < 0 ||
          ::dup2(childErr, STDERR_FILENO) < 0 || ::chdir(FWorkDir.c_str()) != 0)
        ::_exit(126);
      ::signal(SIGPIPE, options.ignorePipeSignal ? SIG_IGN : SIG_DFL);
      ::signal(SIGINT, SIG_DFL);
      ::signal(SIGTERM, SIG_DFL);
      ::execve(FExe.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    for (int* fd : {&childIn, &childOut, &childErr}) CloseFd(*fd);
    child.pid = pid;
    if (pid < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
    return child;
  }

  // Feeds `input` to a piped standard input and closes it, collects what is left of the
  // output and waits for the program to end.
  TRunResult Finish(TChild& child, const std::string& input = {}) {
    TRunResult result;
    std::thread feeder;
    if (child.in >= 0) {
      feeder = std::thread([&child, &input] {
        // A program that ends before reading everything must not kill the test with
        // SIGPIPE; with the signal blocked here the write fails with EPIPE instead.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        std::string_view rest = input;
        while (!rest.empty()) {
          const ssize_t n = ::write(child.in, rest.data(), rest.size());
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
          rest.remove_prefix(static_cast<std::size_t>(n));
        }
        CloseFd(child.in);
      });
    }
    std::thread errReader;
    if (child.err >= 0) errReader = std::thread([&] { result.err = ReadAllFrom(child.err); });
    if (child.out >= 0) result.out = ReadAllFrom(child.out);
    if (errReader.joinable()) errReader.join();
    if (feeder.joinable()) feeder.join();
    CloseFd(child.out);
    CloseFd(child.err);
    int status = 0;
    if (child.pid <= 0 || ::waitpid(child.pid, &status, 0) != child.pid) {
      ADD_FAILURE() << "cannot wait for " << FExe;
      return result;
    }
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    if (!child.outFile.empty()) result.out = ReadFile(child.outFile);
    if (!child.errFile.empty()) result.err = ReadFile(child.errFile);
    return result;
  }

  TRunResult Run(const std::vector<std::string>& args, const TStartOptions& options = {}) {
    TChild child = Start(args, options);
    return Finish(child);
  }

  TRunResult RunWithInput(const std::vector<std::string>& args, const std::string& input) {
    TChild child = Start(args, TStartOptions::PipedInput());
    return Finish(child, input);
  }

  // The program's environment as NAME=value entries: FEnv over this process's environment,
  // or FEnv alone when FInheritEnvironment is false.
  std::vector<std::string> Environment() const {
    std::vector<std::string> env;
    if (FInheritEnvironment) {
      for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        if (!FEnv.contains(std::string(text.substr(0, text.find('='))))) env.emplace_back(text);
      }
    }
    for (const auto& [name, value] : FEnv) env.push_back(name + "=" + value);
    return env;
  }

  std::string FExe;
  std::filesystem::path FDir;      // the test's own folder
  std::filesystem::path FWorkDir;  // where the program runs; FDir unless a fixture moves it
  std::map<std::string, std::string> FEnv;
  bool FInheritEnvironment = true;

 private:
  std::string FFolderTag;
};

// Runs the program in <folder>/work with an environment of its own: HOME, XDG_CONFIG_HOME
// and TMPDIR inside the test's folder (plus the sanitizer options), so no settings or
// temporary file outside the folder is touched. Standard input, output and error are
// regular files in <folder>/io.
class TIsolatedProgramTest : public TProgramTest {
 protected:
  using TProgramTest::TProgramTest;

  void SetUp() override {
    TProgramTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    FWork = FDir / "work";
    FTmp = FDir / "tmp";
    FIo = FDir / "io";
    for (const std::filesystem::path& p : {FWork, FTmp, FIo, FDir / "home", FDir / "config"})
      std::filesystem::create_directory(p);
    FWorkDir = FWork;
    FInheritEnvironment = false;
    FEnv = {
        {"HOME", (FDir / "home").string()}, {"XDG_CONFIG_HOME", (FDir / "config").string()}, {"TMPDIR", FTmp.string()}};
    // A sanitizer build of the program still reads its options.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* value = std::getenv(name)) FEnv[name] = value;
  }

  // Runs `dunmarrow ARGS...`. Standard input reads `input` (nothing when not given);
  // standard output goes to `stdoutPath` when given.
  TRunResult Run(const std::vector<std::string>& args, const std::optional<std::string>& input = std::nullopt,
                 const std::string& stdoutPath = {}) {
    TStartOptions options = TStartOptions().CaptureInFiles(FIo);
    if (input) {
      WriteFile(FIo / "stdin", *input);
      options.InputFrom((FIo / "stdin").string());
    }
    if (!stdoutPath.empty()) options.StdoutTo(stdoutPath);
    return TProgramTest::Run(args, options);
  }

  std::filesystem::path Path(const std::string& name) const { return FWork / name; }
  // The private folder that holds the conversion's temporary files.
  std::filesystem::path Private() const { return FTmp / "Brackwater"; }

  std::filesystem::path FWork;
  std::filesystem::path FTmp;
  std::filesystem::path FIo;
};

}  // namespace dunmarrow

#endif  // DUNMARROW_TESTS_CLI_PROGRAMRUN_H_
