/*
 * Expands a small printf-like format in one left-to-right pass, without rescanning inserted
 * arguments.
 */
#include "toolkit/FormatText.h"

namespace dunmarrow {

std::string FormatText(std::string_view format, std::initializer_list<TFormatArg> args) {
  std::string result;
  result.reserve(format.size());
  auto next = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c == '%' && i + 1 < format.size()) {
      const char conversion = format[i + 1];
      if (conversion == '%') {
        result += '%';
        ++i;
        continue;
      }
      // Once the arguments run out the specifier is copied literally: "%s of %d" with only 5 gives
      // "5 of %d".
      if ((conversion == 's' || conversion == 'd') && next != args.end()) {
        result += next->Text();
        ++next;
        ++i;
        continue;
      }
    }
    result += c;
  }
  return result;
}

}  // namespace dunmarrow
