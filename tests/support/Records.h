// Generated NDJSON for tests that need many lines of one shape.
#ifndef DUNMARROW_TESTS_SUPPORT_RECORDS_H_
#define DUNMARROW_TESTS_SUPPORT_RECORDS_H_

#include <string>

namespace dunmarrow::test {

// `count` generated records of about 90 bytes each, one a line.
inline std::string GenerateRecords(int count) {
  std::string text;
  text.reserve(static_cast<std::size_t>(count) * 96);
  for (int i = 0; i < count; ++i) {
    text += R"({"id":)" + std::to_string(i) + R"(,"name":"user )" + std::to_string(i) +
            R"(","tags":"a,b","nested":{"x":)" + std::to_string(i * 2) + R"(,"y":"zz"}})" + "\n";
  }
  return text;
}

}  // namespace dunmarrow::test

#endif  // DUNMARROW_TESTS_SUPPORT_RECORDS_H_
