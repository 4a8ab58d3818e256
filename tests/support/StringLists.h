// The lines of a string list as a vector, for comparing with an expected list.
#ifndef DUNMARROW_TESTS_SUPPORT_STRINGLISTS_H_
#define DUNMARROW_TESTS_SUPPORT_STRINGLISTS_H_

#include <string>
#include <vector>

#include "containers/StringList.h"

namespace dunmarrow {

inline std::vector<std::string> Lines(const TStringList& list) {
  std::vector<std::string> lines;
  for (int i = 0; i < list.Count(); ++i) lines.push_back(list.Strings(i));
  return lines;
}

}  // namespace dunmarrow

#endif  // DUNMARROW_TESTS_SUPPORT_STRINGLISTS_H_
