/*
 * Converts between byte counts and the short texts people type or read, using integer arithmetic
 * only.
 */
#include "textio/ByteSize.h"

#include <utility>

namespace dunmarrow {

std::string ByteSizeText(std::int64_t bytes) {
  static constexpr std::pair<std::int64_t, std::string_view> kUnits[] = {{std::int64_t{1} << 40, " TiB"},
                                                                         {std::int64_t{1} << 30, " GiB"},
                                                                         {std::int64_t{1} << 20, " MiB"},
                                                                         {1024, " KiB"}};
  // Largest unit first, so the first exact fit wins: 1048576 gives "1 MiB", but 1536 is a multiple
  // of no unit and gives "1536 bytes".
  for (const auto& [unit, name] : kUnits)
    if (bytes >= unit && bytes % unit == 0) return std::to_string(bytes / unit) + std::string(name);
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

bool ParseByteSize(std::string_view text, std::int64_t& bytes) {
  int shift = 0;
  if (!text.empty()) {
    switch (text.back()) {
      case 'K':
      case 'k':
        shift = 10;
        break;
      case 'M':
      case 'm':
        shift = 20;
        break;
      case 'G':
      case 'g':
        shift = 30;
        break;
      default:
        break;
    }
    if (shift != 0) text.remove_suffix(1);
  }
  if (text.empty()) return false;
  // The limit before shifting: with G it is 2^32, so n << 30 is at most 2^62.
  const std::int64_t most = std::int64_t{1} << (62 - shift);
  std::int64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const int digit = c - '0';
    // Tested before multiplying, so n * 10 + digit can neither pass most nor overflow.
    if (n > (most - digit) / 10) return false;
    n = n * 10 + digit;
  }
  if (n == 0) return false;
  bytes = n << shift;
  return true;
}

}  // namespace dunmarrow
