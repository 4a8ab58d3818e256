// Whole-file reads and writes for tests that set up sources and check outputs.
#ifndef DUNMARROW_TESTS_SUPPORT_FILES_H_
#define DUNMARROW_TESTS_SUPPORT_FILES_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace dunmarrow::test {

// The bytes of `path`; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios_base::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces `path` with `content`; a failed write fails the test.
inline void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios_base::binary | std::ios_base::trunc);
  out << content;
  ASSERT_TRUE(out.good()) << path;
}

// Changes the file at `path` where it stands, as another program writing it would: its
// first bytes are overwritten and its modification time moves on (a clock that does not
// tick between the two writes would hide the change otherwise). Size and inode stay.
inline void RewriteInPlace(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  const bool written = ::pwrite(fd, "{\"z\":9}", 7, 0) == 7;
  const timespec later[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 100, 0}};
  const bool touched = ::futimens(fd, later) == 0;
  ::close(fd);
  ASSERT_TRUE(written && touched) << path;
}

// The names in `dir`, sorted; none when it does not exist.
inline std::vector<std::string> FilesIn(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace dunmarrow::test

#endif  // DUNMARROW_TESTS_SUPPORT_FILES_H_
