/*
 * Joins action, quoted path and system error description into one message, in that order.
 */
#include "textio/FileError.h"

#include <cstring>

namespace dunmarrow {

std::string FileErrorText(std::string_view what, std::string_view path, int err) {
  std::string text(what);
  text += " \"";
  text += path;
  text += "\". ";
  text += std::strerror(err);
  return text;
}

}  // namespace dunmarrow
