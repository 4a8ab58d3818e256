// Message texts from a printf-like format, for message boxes and labels:
//
//   FormatText("Cannot open %s (%d).", {fileName, 5})
//
// Only "%s" and "%d" take arguments, and both write the argument as it is; there is no
// width, precision or locale.
#ifndef DUNMARROW_TOOLKIT_FORMATTEXT_H_
#define DUNMARROW_TOOLKIT_FORMATTEXT_H_

#include <concepts>
#include <initializer_list>
#include <string>
#include <string_view>

namespace dunmarrow {

// One argument of a format: a text, or an integer written in decimal.
class TFormatArg {
 public:
  TFormatArg(std::string_view text) : FText(text) {}
  TFormatArg(const char* text) : FText(text != nullptr ? text : "") {}
  TFormatArg(const std::string& text) : FText(text) {}
  // Characters and flags are no numbers: "%d" with 'x' or true would be a slip.
  template <std::integral T>
  requires(!std::same_as<T, char> && !std::same_as<T, bool>) TFormatArg(T value) : FText(std::to_string(value)) {}

  const std::string& Text() const { return FText; }

 private:
  std::string FText;
};

// Builds a message from a printf-like format: each "%s" or "%d" takes the next argument
// (a text or an integer, written as it is), "%%" writes one "%". A specifier without an
// argument left stays as it is, and every other character is copied.
std::string FormatText(std::string_view format, std::initializer_list<TFormatArg> args);

}  // namespace dunmarrow

#endif  // DUNMARROW_TOOLKIT_FORMATTEXT_H_
