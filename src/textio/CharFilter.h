// The character filter: removes from a text every UTF-16 code unit outside an allowed set,
// given in the notation of textio/AllowedChars.h. A filter is a value, fixed once made:
// share one (as a shared_ptr to const) between readers, checkers and threads freely, and
// give each conversion the one its options ask for.
//
//   auto filter = std::make_shared<const TCharFilter>("a-z0-9 ");
//   reader.SetCharFilter(filter);          // every line read from now on is filtered
//   std::int64_t removed = filter->RemoveRejectedChars(text);
#ifndef DUNMARROW_TEXTIO_CHARFILTER_H_
#define DUNMARROW_TEXTIO_CHARFILTER_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "textio/AllowedChars.h"

namespace dunmarrow {

class TCharFilter {
 public:
  // Removes every code unit outside the set `allowedChars` describes. An empty pattern
  // removes nothing; a pattern with a fault is read as far as it can be (see
  // ReadAllowedChars: the user was told when it was typed).
  explicit TCharFilter(std::string_view allowedChars);

  // True when the filter would remove anything from `line` (well-formed UTF-8).
  bool AnyRejected(std::string_view line) const;
  // Appends `line` (well-formed UTF-8) to `out` without the units removed; returns their
  // number. A supplementary character is two units, each judged alone: a half that stays
  // without its partner is written as U+FFFD.
  std::int64_t FilterInto(std::string_view line, std::string& out) const;
  // Filters `line` in place, repairing malformed UTF-8 first; returns the number of
  // units removed.
  std::int64_t RemoveRejectedChars(std::string& line) const;

 private:
  bool Rejects(char32_t unit) const { return FReject[unit] != 0; }

  std::array<unsigned char, 65536> FReject{};  // one flag per UTF-16 code unit: 1 removed
};

}  // namespace dunmarrow

#endif  // DUNMARROW_TEXTIO_CHARFILTER_H_
