// Generated NDJSON for tests that need many lines of one shape.
#ifndef DUNMARROW_TESTS_SUPPORT_RECORDS_H_
#define DUNMARROW_TESTS_SUPPORT_RECORDS_H_

#include <string>
#include <vector>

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

// `record` as pretty printers write an object: each top-level member on a line of its
// own, indented, and the closing brace on the last line; nested values stay as they are
// (their text may be written to the output). Anything but an object comes back as it is.
inline std::string PrettyObject(const std::string& record) {
  if (record.empty() || record[0] != '{') return record;
  std::string out;
  bool inString = false;
  int depth = 0;
  for (std::size_t i = 0; i < record.size(); ++i) {
    const char c = record[i];
    if (!inString && depth == 1 && c == '}' && i + 1 == record.size()) out += "\n";
    out += c;
    if (inString) {
      if (c == '\\' && i + 1 < record.size())
        out += record[++i];
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth == 1) out += "\n  ";
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == ',' && depth == 1) {
      out += "\n  ";
    }
  }
  return out;
}

// Compact JSON `value` as pretty printers write it all through: every member and element
// on a line of its own, indented by two spaces a level, ": " after names; empty objects
// and arrays stay "{}" and "[]". What is inside strings stays as it is.
inline std::string PrettyJson(const std::string& value) {
  std::string out;
  int depth = 0;
  auto breakLine = [&] { out += "\n" + std::string(2 * static_cast<std::size_t>(depth), ' '); };
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '"') {
      const std::size_t start = i++;
      while (i < value.size() && value[i] != '"') i += value[i] == '\\' ? 2 : 1;
      out.append(value, start, i - start + 1);
    } else if ((c == '{' || c == '[') && i + 1 < value.size() && (value[i + 1] == '}' || value[i + 1] == ']')) {
      out += c;
      out += value[++i];
    } else if (c == '{' || c == '[') {
      out += c;
      ++depth;
      breakLine();
    } else if (c == '}' || c == ']') {
      --depth;
      breakLine();
      out += c;
    } else if (c == ',') {
      out += c;
      breakLine();
    } else if (c == ':') {
      out += ": ";
    } else {
      out += c;
    }
  }
  return out;
}

// The same records as NDJSON lines, as a pretty array and as pretty documents.
struct TJsonShapes {
  std::string ndjson, array, documents;
};
inline TJsonShapes PrettyShapes(const std::vector<std::string>& records) {
  TJsonShapes shapes{"", "[\n", ""};
  for (std::size_t i = 0; i < records.size(); ++i) {
    shapes.ndjson += records[i] + "\n";
    shapes.array += (i > 0 ? ",\n" : "") + PrettyJson(records[i]);
    shapes.documents += PrettyJson(records[i]) + "\n";
  }
  shapes.array += "\n]\n";
  return shapes;
}

}  // namespace dunmarrow::test

#endif  // DUNMARROW_TESTS_SUPPORT_RECORDS_H_
