// The notation of the character filter's allowed set, read in one place: by the filter
// when it is made (textio/CharFilter.h), and by the command line and the settings dialog
// when they check a pattern the user typed.
//
// A pattern lists items, each one character or a range "lo-hi"; an end is a character,
// or a backslash and the character after it, where \n, \r and \t stand for LF, CR and
// TAB and a backslash before any other character stands for that character (so "\-" is
// the minus sign). A "-" that is the last character of the pattern is an item of its own.
// Characters are UTF-16 code units.
//
//   std::string error;
//   if (!CheckAllowedChars("z-a", error)) ...   // error: the range "z-a" is reversed ...
#ifndef DUNMARROW_TEXTIO_ALLOWEDCHARS_H_
#define DUNMARROW_TEXTIO_ALLOWEDCHARS_H_

#include <array>
#include <string>
#include <string_view>

namespace dunmarrow {

// One flag per UTF-16 code unit: 1 allowed.
using TAllowedCharSet = std::array<unsigned char, 65536>;

// Reads `pattern` into `allowed` (cleared first) and returns true when every item is
// sound. Otherwise returns false with `error` saying what is wrong, having read it as the
// filter always has: a reversed range adds nothing, and a backslash with nothing after
// it ends the reading (the items before it count). `allowed` may be null to only check.
bool ReadAllowedChars(std::string_view pattern, TAllowedCharSet* allowed, std::string& error);

// True when `pattern` is sound; otherwise false with `error`. A reversed range ("z-a"),
// or a range or escape cut off at the end ("a-\", "\") allows nothing by mistake.
inline bool CheckAllowedChars(std::string_view pattern, std::string& error) {
  return ReadAllowedChars(pattern, nullptr, error);
}

}  // namespace dunmarrow

#endif  // DUNMARROW_TEXTIO_ALLOWEDCHARS_H_
