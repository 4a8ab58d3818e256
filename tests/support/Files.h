// Whole-file reads and writes for tests that set up sources and check outputs.
#ifndef DUNMARROW_TESTS_SUPPORT_FILES_H_
#define DUNMARROW_TESTS_SUPPORT_FILES_H_

#include <gtest/gtest.h>

#include <algorithm>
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
