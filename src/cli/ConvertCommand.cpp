#include <cstdio>

#include "cli/Commands.h"

namespace dunmarrow {

int RunConvertCommand(const std::vector<std::string>&) {
  std::fputs("dunmarrow convert: not built yet\n", stderr);
  return kExitFailure;
}

}  // namespace dunmarrow
