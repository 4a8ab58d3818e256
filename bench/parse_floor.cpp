// The parse floor: how fast one thread can merely read an NDJSON file with a fast JSON parser
// (simdjson On-Demand), visiting every member of every line, unescaping every key and every
// string value and reading every number, but writing nothing. bench/vs_floor.sh sets a
// conversion's time against this one.
//
//   parse_floor FILE
//
// Prints the SIMD kernel compiled in, the line count, invalid line count and a checksum over everything visited (so the
// compiler cannot drop the work) on standard output. Exit status 0 when every non-empty line
// parsed, 1 when some did not (they are counted and skipped), 2 on a usage or read error.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include <simdjson.h>

namespace {

namespace od = simdjson::ondemand;

#define DUNMARROW_STRINGIFY2(x) #x
#define DUNMARROW_STRINGIFY(x) DUNMARROW_STRINGIFY2(x)
// The kernel the header chose for the On-Demand code compiled here (the shared library's own
// choice may differ and does not matter).
constexpr const char* kKernel = DUNMARROW_STRINGIFY(SIMDJSON_BUILTIN_IMPLEMENTATION);

constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

struct Totals {
  std::uint64_t checksum = 0;
  std::uint64_t values = 0;

  void Add(std::uint64_t v) {
    checksum = (checksum ^ v) * 0x100000001b3ull;
    ++values;
  }
  void Add(std::string_view s) {
    Add(s.size() + (s.empty() ? 0u : static_cast<unsigned char>(s.back())));
  }
};

// Visits a value or a whole document (both offer the same calls); throws simdjson_error on
// malformed input.
template <typename V>
void Visit(V&& v, Totals& totals) {
  switch (v.type()) {
    case od::json_type::object:
      for (auto field : v.get_object()) {
        totals.Add(std::string_view(field.unescaped_key()));
        Visit(field.value(), totals);
      }
      break;
    case od::json_type::array:
      for (auto element : v.get_array()) Visit(element.value(), totals);
      break;
    case od::json_type::string:
      totals.Add(std::string_view(v.get_string()));
      break;
    case od::json_type::number: {
      od::number n = v.get_number();
      switch (n.get_number_type()) {
        case od::number_type::signed_integer:
          totals.Add(static_cast<std::uint64_t>(n.get_int64()));
          break;
        case od::number_type::unsigned_integer:
          totals.Add(n.get_uint64());
          break;
        default: {
          double d = n.get_double();
          std::uint64_t bits;
          std::memcpy(&bits, &d, sizeof bits);
          totals.Add(bits);
        }
      }
      break;
    }
    case od::json_type::boolean:
      totals.Add(static_cast<std::uint64_t>(bool(v.get_bool()) ? 3 : 5));
      break;
    case od::json_type::null:
      totals.Add(static_cast<std::uint64_t>(bool(v.is_null()) ? 7 : 11));
      break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: parse_floor FILE\n");
    return 2;
  }
  int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "parse_floor: cannot open %s: %s\n", argv[1], std::strerror(errno));
    return 2;
  }

  // Whole lines are parsed in place in the block; the bytes after the last full line move to
  // the front before the next read. SIMDJSON_PADDING readable bytes follow every line.
  std::vector<char> buffer(kBlockBytes + simdjson::SIMDJSON_PADDING);
  std::size_t filled = 0;
  od::parser parser;
  Totals totals;
  std::uint64_t lines = 0, invalid = 0, bytes = 0;
  bool at_end = false;

  auto parse_line = [&](const char* begin, std::size_t length, std::size_t capacity) {
    if (length > 0 && begin[length - 1] == '\r') --length;
    if (length == 0) return;
    ++lines;
    try {
      od::document doc = parser.iterate(begin, length, capacity);
      Visit(doc, totals);
    } catch (const simdjson::simdjson_error&) {
      ++invalid;
    }
  };

  while (!at_end) {
    if (buffer.size() - simdjson::SIMDJSON_PADDING - filled < kBlockBytes / 2) {
      buffer.resize(buffer.size() * 2);  // a line longer than the block: grow
    }
    ssize_t got = ::read(fd, buffer.data() + filled, buffer.size() - simdjson::SIMDJSON_PADDING - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "parse_floor: cannot read %s: %s\n", argv[1], std::strerror(errno));
      return 2;
    }
    at_end = got == 0;
    bytes += static_cast<std::uint64_t>(got);
    filled += static_cast<std::size_t>(got);
    char* data = buffer.data();
    char* end = data + filled;
    std::memset(end, ' ', simdjson::SIMDJSON_PADDING);
    char* line = data;
    const std::size_t padded_end = static_cast<std::size_t>(end - data) + simdjson::SIMDJSON_PADDING;
    while (char* nl = static_cast<char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)))) {
      parse_line(line, static_cast<std::size_t>(nl - line), padded_end - static_cast<std::size_t>(line - data));
      line = nl + 1;
    }
    if (at_end) {
      parse_line(line, static_cast<std::size_t>(end - line), padded_end - static_cast<std::size_t>(line - data));
      filled = 0;
    } else {
      filled = static_cast<std::size_t>(end - line);
      std::memmove(data, line, filled);
    }
  }
  ::close(fd);

  std::printf("kernel %s bytes %llu lines %llu invalid %llu values %llu checksum %016llx\n",
              kKernel,
              static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(lines),
              static_cast<unsigned long long>(invalid), static_cast<unsigned long long>(totals.values),
              static_cast<unsigned long long>(totals.checksum));
  return invalid == 0 ? 0 : 1;
}
